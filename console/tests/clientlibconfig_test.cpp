// The client library's per-user key over the real registry and C: the
// quick repair (nothing without the product's folder, a home in another
// letter case left alone, one elsewhere registered anew), the full run
// with and without the update option, and the machine locations copied
// without their trailing backslash unless they are roots.
#include "console/clientlibconfig.h"

#include "console/tests/logframe.h"
#include "console/tests/registryvalues.h"
#include "support/regkey.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>

namespace {

// The same key paths serve both hives: the machine's values are the source and the user's are the
// copies that the tests check. Location64 is a subkey of Location.
const WCHAR Location64[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
const WCHAR Location[] = u"Software\\Pelam\\Lumavault Client\\Location";
const WCHAR Support[] = u"Software\\Pelam\\Lumavault Client\\LVSUP\\Settings";

// Sets up a machine with its locations registered and real folders behind them, but no values for
// the user. Each test adds the user's LVDrive when it wants the product's folder to be found.
class ClientLibConfigTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        for (const char* Folder : {"programs", "programs86", "data", "drive"})
            std::filesystem::create_directories(Root() + "/C/" + Folder);
        // One location has a trailing backslash and the other has none, so both forms go through
        // the copying.
        SetMachine(Location64, u"Programs", u"C:\\programs\\");
        SetMachine(Location64, u"Data", u"C:\\data");
        // The plain key gets no Data of its own, so a Data value that later turns up in the user's
        // plain key came from the x64 one.
        SetMachine(Location, u"Programs", u"C:\\programs86");
    }
    static void SetMachine(const WCHAR* Key, const WCHAR* Name, const std::u16string& Text)
    {
        TestRegistry_SetText(HKEY_LOCAL_MACHINE, Key, Name, Text);
    }
    static void SetUser(const WCHAR* Key, const WCHAR* Name, const std::u16string& Text)
    {
        TestRegistry_SetText(HKEY_CURRENT_USER, Key, Name, Text);
    }
    // The user's value, "(none)" when it is missing.
    static std::u16string User(const WCHAR* Key, const WCHAR* Name)
    {
        // Any failed read counts as missing, so "(none)" also stands for a key that does not
        // exist.
        WCHAR Buffer[300] = {};
        if (RegistryKey(HKEY_CURRENT_USER, Key).QueryString(Name, 300, Buffer) != ERROR_SUCCESS)
            return u"(none)";
        return Buffer;
    }
    // 0xFFFF marks a missing number, so a stored 0 can be told from one never written.
    static DWORD UserNumber(const WCHAR* Key, const WCHAR* Name)
    {
        return RegistryKey(HKEY_CURRENT_USER, Key).QueryDword(Name, 0xFFFF);
    }
    bool Exists(const std::string& Path) { return std::filesystem::is_directory(Root() + "/C/" + Path); }

    LogFrame Frame;
};

// The quick run (TRUE) is made three times on the same registry: without LVDrive, with everything
// in place, and with a home that does not match LVDrive. Each step builds on the values the one
// before left.
TEST_F(ClientLibConfigTest, AQuickRunRepairsOnlyWhatIsMissingOrMoved)
{
    // Without the product's folder nothing is written.
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, TRUE, nullptr), E_UNEXPECTED);
    EXPECT_EQ(User(Location64, u"Programs"), u"(none)");
    EXPECT_TRUE(Frame.Logged("USERHOME folder not found: RES=2")) << Frame.Log();

    // The home is there and registered in another letter case; the
    // locations are there too: nothing changes.
    std::filesystem::create_directories(Root() + "/C/drive/LVClient");
    SetUser(Location64, u"LVDrive", u"C:\\drive");
    // The home expected is LVDrive plus LVClient, here C:\drive\LVClient. This text differs from
    // it in letter case alone.
    SetUser(Location64, u"UserHome", u"c:\\DRIVE\\lvclient");
    SetUser(Location64, u"Programs", u"C:\\programs");
    SetUser(Location64, u"Data", u"C:\\data");
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, TRUE, nullptr), S_OK);
    EXPECT_EQ(User(Location64, u"UserHome"), u"c:\\DRIVE\\lvclient");
    // Work is missing both as a value and as a folder, yet it is not repaired: a matching home
    // ends the check of the user's folders.
    EXPECT_EQ(User(Location, u"Work"), u"(none)");
    EXPECT_FALSE(Exists("drive/LVClient/Work"));
    EXPECT_EQ(User(Location, u"Programs"), u"(none)") << "the locations were there";

    // A home registered elsewhere: all four values anew in both keys, the
    // folders made.
    SetUser(Location64, u"UserHome", u"C:\\elsewhere");
    // The last argument is optional; the runs above pass null.
    ClientLibraryFolders Folders;
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, TRUE, &Folders), S_OK);
    for (const WCHAR* Key : {Location64, Location}) {
        EXPECT_EQ(User(Key, u"UserHome"), u"C:\\drive\\LVClient");
        EXPECT_EQ(User(Key, u"Work"), u"C:\\drive\\LVClient\\Work");
        EXPECT_EQ(User(Key, u"Cache"), u"C:\\drive\\LVClient\\Cache");
        EXPECT_EQ(User(Key, u"Logs"), u"C:\\drive\\LVClient\\Logs");
    }
    for (const char* Folder : {"Work", "Cache", "Logs"})
        EXPECT_TRUE(Exists(std::string("drive/LVClient/") + Folder)) << Folder;
    EXPECT_TRUE(Frame.Logged("Re-register USERHOME: RES=0 (CreateDir=0)")) << Frame.Log();
}

// Two full runs (FALSE) on the same registry: the first with LVClientUpdate 1, which copies the
// locations but leaves out the folders, the second with 0, which makes them too.
TEST_F(ClientLibConfigTest, AFullRunCopiesTheLocationsAndMakesTheFoldersUnlessItIsAnUpdate)
{
    // The trailing backslash must not be doubled: the second run has to give C:\drive\LVClient.
    SetUser(Location64, u"LVDrive", u"C:\\drive\\");
    DWORD Update = 1;
    TestRegistry_Set(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LVClientUpdate", REG_DWORD,
        &Update, sizeof Update);
    SetMachine(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network", u"LangTag", u"de-CH");
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, FALSE, nullptr), S_OK);
    EXPECT_EQ(User(Location64, u"Programs"), u"C:\\programs") << "without its backslash";
    EXPECT_EQ(User(Location64, u"Data"), u"C:\\data");
    // Programs comes from the machine key of the same path, hence programs86 in the plain key, but
    // Data is the x64 value in both.
    EXPECT_EQ(User(Location, u"Data"), u"C:\\data");
    EXPECT_EQ(User(Location, u"Programs"), u"C:\\programs86");
    EXPECT_EQ(User(Location64, u"UserHome"), u"(none)") << "an update keeps the user's folders";
    EXPECT_FALSE(Exists("drive/LVClient"));
    EXPECT_EQ(UserNumber(Support, u"UseCryptor"), 0xFFFFu) << "no CipherKit.dll";
    EXPECT_EQ(User(u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings", u"LangTag"), u"de-CH");
    // The 0 was written by the run; a missing value would read as 0xFFFF.
    EXPECT_EQ(UserNumber(u"Software\\Pelam\\Lumavault Client\\LVKVT\\RootFolder", u"LogonMode"), 0u);

    // A new installation: the folders, the log folder's switch, the
    // cryptor beside the programs; a root location keeps its backslash.
    Update = 0;
    TestRegistry_Set(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LVClientUpdate", REG_DWORD,
        &Update, sizeof Update);
    SetMachine(Location64, u"Programs", u"C:\\");
    // Programs is now C:\, so the module belongs in the root of the drive. Its content is plain
    // text: the file's presence is enough to switch UseCryptor on.
    std::ofstream(Root() + "/C/CipherKit.dll") << "module";
    ClientLibraryFolders Folders;
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, FALSE, &Folders), S_OK);
    EXPECT_EQ(User(Location64, u"Programs"), u"C:\\");
    EXPECT_EQ(UserNumber(Support, u"UseCryptor"), 1u);
    EXPECT_EQ(User(Location64, u"UserHome"), u"C:\\drive\\LVClient");
    EXPECT_EQ(User(Location, u"Logs"), u"C:\\drive\\LVClient\\Logs");
    EXPECT_EQ(UserNumber(Support, u"PrivateLogDir"), 1u);
    // The caller gets the same paths that went into the registry, without a trailing backslash.
    EXPECT_EQ(Folders.Work, u"C:\\drive\\LVClient\\Work");
    EXPECT_EQ(Folders.Cache, u"C:\\drive\\LVClient\\Cache");
    EXPECT_TRUE(Exists("drive/LVClient/Cache"));
}

// Shows the order of a full run: the x64 locations are copied first, then the plain key's
// Programs, then the user's folders. A failure returns at once and does not undo what is already
// written.
TEST_F(ClientLibConfigTest, AMissingMachineProgramsLocationFailsThere)
{
    SetUser(Location64, u"LVDrive", u"C:\\drive");
    HKEY Opened = NULL;
    // Only the plain key loses its Programs; the x64 value stays, so the run fails in the middle
    // and not at its start.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Location, 0, KEY_ALL_ACCESS, &Opened), ERROR_SUCCESS);
    RegDeleteValueW(Opened, u"Programs");
    RegCloseKey(Opened);
    EXPECT_EQ(ConfigLVClientLibraryPerUser(&Frame, nullptr, FALSE, nullptr), E_FAIL);
    EXPECT_EQ(User(Location64, u"Programs"), u"C:\\programs") << "the steps before it ran";
    EXPECT_EQ(User(Location64, u"UserHome"), u"(none)") << "the steps behind it did not";
}

}
