// The product's key holders: their roots and paths, with and without a
// sub-key; reads of a missing key give the default and create nothing.
#include "support/productkeys.h"

#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {
class ProductKeysTest : public PlvRootTest {};

TEST_F(ProductKeysTest, PathsAndRoots)
{
    ProductKey Product;
    ProductKey Install(u"Install");
    PreferencesKey Reflector(u"Reflector");
    CommonSettingsKey Common;
    OpenInstallerOptionsKey Options;
    OpenMrxServiceKey Parameters(u"Parameters");
    // The first argument, the user's SID, becomes a level inside the path, below REGISTRY\USER,
    // and the second names the key under Preferences.
    LowIntegrityPreferencesKey LowPrefs(u"S-1-5-21-1", u"General");
    LowIntegrityClientKey LowClient(u"S-1-5-21-1");
    // Pointers to the common base let one loop check holders of different classes. The expected
    // path is the whole one below the root, so a changed prefix or a lost backslash shows up here.
    std::pair<RegistryKeyHolder*, std::pair<HKEY, std::u16string>> Cases[] = {
        {&Product, {HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive"}},
        {&Install, {HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Install"}},
        {&Reflector, {HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector"}},
        {&Common, {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings"}},
        {&Options, {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options"}},
        {&Parameters, {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters"}},
        {&LowPrefs,
         {HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\InternetRegistry\\REGISTRY\\USER\\S-1-5-21-1"
                             u"\\Software\\Pelam\\LumavaultDrive\\Preferences\\General"}},
        {&LowClient,
         {HKEY_CURRENT_USER, u"Software\\Microsoft\\Internet Explorer\\InternetRegistry\\REGISTRY\\USER\\S-1-5-21-1"
                             u"\\Software\\Pelam\\Lumavault Client"}},
    };
    for (auto& C : Cases) {
        EXPECT_EQ(C.first->GetRoot(), C.second.first);
        EXPECT_EQ(std::u16string(C.first->GetPath()), C.second.second);
    }
}

TEST_F(ProductKeysTest, AMissingKeyGivesTheDefaultAndStaysMissing)
{
    {
        // 0x55 can only come from the default argument, as nothing has been written yet. The block
        // destroys the holder before the registry is looked at directly.
        PreferencesKey General(u"General");
        EXPECT_EQ(General.QueryDword(u"ShellIntegrationOptions", 0x55), 0x55u);
    }
    HKEY Key;
    // Opening with the plain API, which never creates a key, shows whether the read above left one
    // behind.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\General", 0, KEY_READ,
                            &Key),
              ERROR_FILE_NOT_FOUND);
    {
        // The writer is gone before the next holder reads, so the value has to come from the
        // registry and not from anything the writer kept.
        PreferencesKey General(u"General");
        General.SetDword(u"ShellIntegrationOptions", 0x20000);
    }
    // Here the key exists, and the stored value wins over the default of 0.
    PreferencesKey General(u"General");
    EXPECT_EQ(General.QueryDword(u"ShellIntegrationOptions", 0), 0x20000u);
    General.Close();
    // The second Close in a row finds nothing open and still reports success, so callers need not
    // track whether the key is open.
    EXPECT_EQ(General.Close(), ERROR_SUCCESS);
}

// The writes that report their result make the key and store the value whole.
TEST_F(ProductKeysTest, WritesCreateTheKeyAndReportTheirResult)
{
    // Every call uses a temporary holder that is destroyed at the end of its statement, so the
    // reads further down open the key anew and see only what was stored.
    EXPECT_EQ(PreferencesKey(u"Checkin").WriteDword(u"DisableVersionDrop", 1), ERROR_SUCCESS);
    EXPECT_EQ(OpenMrxServiceKey(u"Parameters").WriteString(u"LogFolder", u"C:\\Logs\\PLV"), ERROR_SUCCESS);
    EXPECT_EQ(PreferencesKey(u"Checkin").QueryDword(u"DisableVersionDrop", 0), 1u);
    WCHAR Text[32] = {};
    // The capacity is given in characters and matches the size of Text; the stored string fits
    // with its terminator, so it comes back whole.
    EXPECT_EQ(OpenMrxServiceKey(u"Parameters").QueryString(u"LogFolder", 32, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"C:\\Logs\\PLV");
}
}
