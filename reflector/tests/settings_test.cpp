// The reflector's settings as the frame flags and the authentication
// options show them.
#include "reflector/k2uwindow.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

namespace {

// Writes registry values, lets a k2uWindow read them, and compares the resulting frame flags or
// m_authOptions. A new window has already loaded its settings, so the values must be in place
// before it is built. Later changes show only after LoadSettings, which takes NULL, the name of
// one value, or a DialogOption text that carries its own new state.
const WCHAR Installer[] = u"SOFTWARE\\Pelam\\Lumavault Client\\Installer";
const WCHAR Parameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR Reflector[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";

class SettingsTest : public PlvRootTest {};

TEST_F(SettingsTest, EachValueSetsItsFrameFlag)
{
    struct Case {
        const char* What;
        HKEY Root;
        const WCHAR* Path;
        const WCHAR* Name;
        DWORD Value;
        // The complete flag word, compared for equality, so a stray extra flag fails the case too.
        DWORD Flags;
    };
    // Values are read by bit: 3 has bit 0 and sets the Explorer flag, 2 lacks it and gives 0.
    // EnableLog 0x10001 sets bit 0 for the log and bit 16 for the verbose log.
    const Case Cases[] = {
        {"ExplorerIntegration", HKEY_LOCAL_MACHINE, Installer, u"ExplorerIntegration", 3, K2UFRAME_EXPLORERINTEGRATION},
        {"ExplorerIntegration without bit 0", HKEY_LOCAL_MACHINE, Installer, u"ExplorerIntegration", 2, 0},
        {"SupportLibrary", HKEY_LOCAL_MACHINE, Installer, u"SupportLibrary", 1, K2UFRAME_SUPPORTLIBRARY},
        {"AdminOptions 0x2000", HKEY_LOCAL_MACHINE, Parameters, u"AdminOptions", 0x2000, K2UFRAME_HOMESHARENOTIFY},
        {"CanAlertRefreshStop", HKEY_CURRENT_USER, Reflector, u"CanAlertRefreshStop", 1, K2UFRAME_ALERTREFRESHSTOP},
        {"EnableLog 1", HKEY_CURRENT_USER, Reflector, u"EnableLog", 1, K2UFRAME_ENABLELOG},
        {"EnableLog 0x10001", HKEY_CURRENT_USER, Reflector, u"EnableLog", 0x10001,
         K2UFRAME_ENABLELOG | K2UFRAME_VERBOSELOG},
        {"DialogOptions 7", HKEY_CURRENT_USER, Reflector, u"DialogOptions", 7,
         K2UFRAME_NOPARENT | K2UFRAME_NOACTIVATE | K2UFRAME_ENABLEAUTOCHECKIN},
        {"RelaxSSLCertMatch without AdminOptions", HKEY_CURRENT_USER, Reflector, u"RelaxSSLCertMatch", 1, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Clears what the previous case wrote, under all three paths, so the flags can come from
        // this case's value alone.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Parameters);
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam");
        RegistryKey(C.Root, C.Path).SetDword(C.Name, C.Value);
        // Built inside the loop, after the value is written, since the constructor's load is what
        // is tested.
        k2uWindow Window;
        EXPECT_EQ(Window.GetFlags(), C.Flags);
    }
}

TEST_F(SettingsTest, RelaxedCertificateMatchNeedsAdminOptions)
{
    RegistryKey(HKEY_CURRENT_USER, Reflector).SetDword(u"RelaxSSLCertMatch", 1);
    // AdminOptions is 0 and the flag still appears: the value only has to exist. In the table
    // above, the same setting without it gives no flag.
    RegistryKey(HKEY_LOCAL_MACHINE, Parameters).SetDword(u"AdminOptions", 0);
    k2uWindow Window;
    EXPECT_EQ(Window.GetFlags(), (DWORD)K2UFRAME_RELAXSSLCERTMATCH);
    RegistryKey(HKEY_CURRENT_USER, Reflector).SetDword(u"RelaxSSLCertMatch", 2);
    // The AuthOptions section covers RelaxSSLCertMatch as well, so the new 2 is read here and the
    // flag goes.
    Window.LoadSettings(u"AuthOptions");
    EXPECT_EQ(Window.GetFlags(), 0u);
}

TEST_F(SettingsTest, ASectionReadsOnlyItsOwnValue)
{
    RegistryKey Key(HKEY_CURRENT_USER, Reflector);
    Key.SetDword(u"AuthOptions", 1);
    Key.SetDword(u"EnableLog", 1);
    k2uWindow Window;
    EXPECT_EQ(Window.m_authOptions, 1u);
    Key.SetDword(u"AuthOptions", 5);
    Key.SetDword(u"EnableLog", 0);
    // Section names match in any letter case. EnableLog is already 0 in the registry, yet its flag
    // stays until its own section is loaded.
    Window.LoadSettings(u"authoptions");
    EXPECT_EQ(Window.m_authOptions, 5u);
    EXPECT_EQ(Window.GetFlags(), (DWORD)K2UFRAME_ENABLELOG);
    Window.LoadSettings(u"EnableLog");
    EXPECT_EQ(Window.GetFlags(), 0u);
}

TEST_F(SettingsTest, AMissingInstallerValueLeavesItsFlag)
{
    RegistryKey(HKEY_LOCAL_MACHINE, Installer).SetDword(u"ExplorerIntegration", 1);
    k2uWindow Window;
    // A missing value is not the same as 0: after the deletion the reload keeps the flag, and only
    // the explicit 0 below clears it.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam");
    Window.LoadSettings(NULL);
    EXPECT_EQ(Window.GetFlags(), (DWORD)K2UFRAME_EXPLORERINTEGRATION);
    RegistryKey(HKEY_LOCAL_MACHINE, Installer).SetDword(u"ExplorerIntegration", 0);
    Window.LoadSettings(NULL);
    EXPECT_EQ(Window.GetFlags(), 0u);
}

TEST_F(SettingsTest, DialogOptionSectionsChangeOneFlag)
{
    struct Case {
        const WCHAR* Section;
        DWORD Flags;
    };
    // The rows build on each other, so their order matters. After the first two set NOACTIVATE and
    // NOPARENT, the values "yes" and "10" and the unknown name change nothing; "=0" then removes
    // NOACTIVATE alone.
    const Case Cases[] = {
        {u"DialogOption.NoActivate=1", K2UFRAME_NOACTIVATE},
        {u"dialogoption.NOPARENT=1", K2UFRAME_NOACTIVATE | K2UFRAME_NOPARENT},
        {u"DialogOption.NoActivate=yes", K2UFRAME_NOACTIVATE | K2UFRAME_NOPARENT},
        {u"DialogOption.NoActivate=10", K2UFRAME_NOACTIVATE | K2UFRAME_NOPARENT},
        {u"DialogOption.Unknown=1", K2UFRAME_NOACTIVATE | K2UFRAME_NOPARENT},
        {u"DialogOption.NoActivate=0", K2UFRAME_NOPARENT},
        {u"DialogOption.EnableAutoCheckin=1", K2UFRAME_NOPARENT | K2UFRAME_ENABLEAUTOCHECKIN},
    };
    // One window serves all rows, to carry the flags from each section to the next.
    k2uWindow Window;
    for (const Case& C : Cases) {
        Window.LoadSettings(C.Section);
        EXPECT_EQ(Window.GetFlags(), C.Flags) << (const char*)WString(C.Section).GetNarrow();
    }
}

}  // namespace
