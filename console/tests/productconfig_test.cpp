// The per-user configuration over the real registry and C:: which run each
// configuration gets from Install's recorded results and build, the drive
// folders of a full run and the quick repair, the administrator settings
// copied (the first map's proxy, the drive-mount delay, the option words),
// the interactive check-in applications' names, and the Explorer-integration
// hand-over of the tray icon.
#include "console/productconfig.h"

#include "console/tests/logframe.h"
#include "console/tests/registryvalues.h"
#include "console/windowparts.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

const WCHAR Location64[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
const WCHAR MrxParameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
// The tests use this path under HKEY_LOCAL_MACHINE and, for InstallTime, under HKEY_CURRENT_USER
// as well.
const WCHAR MachineInstaller[] = u"Software\\Pelam\\Lumavault Client\\Installer";
const WCHAR MachineApps[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\InteractiveCheckinApps";
const WCHAR DesktopIntegration[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration";
// It is the default for reading numbers, so it stands for a value that is not there. No test may
// store this number as a real value.
constexpr DWORD Missing = 0xBADF00D;

// The frame with the driver parameters it was asked to send.
class ParamFrame : public LogFrame {
public:
    HRESULT UpdateMrxParam(ULONG Id, ULONG, ULONG Value, const void*) override
    {
        // The parameter is recorded in call order as id and value and is not passed on to a
        // driver; the other arguments are dropped.
        Params.emplace_back(Id, Value);
        return S_OK;
    }
    std::vector<std::pair<ULONG, ULONG>> Params;
};

// Only the calls of ShowIntegrationIcon are kept; the rest are fixed answers that let a
// configuration run pass.
class TrayRecord : public DriveUiTrayPart {
public:
    BOOL Create(HWND, SysTrayContextMenuExtraItems*) override { return TRUE; }
    void Show(UINT) override {}
    void SetState(int) override {}
    void ShowBalloon(const WCHAR*, const WCHAR*, const BYTE*) override {}
    BOOL CanShowCollectedAlert() override { return TRUE; }
    LRESULT OnNotify(HWND, WPARAM, LPARAM) override { return 0; }
    void OnMenuSelect(HWND, LPARAM, WORD, WORD) override {}
    BOOL OnMenuPopup(HWND, WPARAM, WORD, WORD, BOOL) override { return FALSE; }
    BOOL OnCopyData(HWND, HWND, ULONG_PTR, DWORD, const void*) override { return FALSE; }
    void OnTimer() override {}
    void End() override {}
    void ShowIntegrationIcon(BOOL Shown) override { Calls.push_back(Shown); }
    std::vector<BOOL> Calls;
};

class ProductConfigTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        WCHAR User[256];
        DWORD Size = 256;
        ASSERT_TRUE(GetUserNameW(User, &Size));
        std::u16string Name = User;
        // The name is narrowed character by character, so the fixture expects a user name of plain
        // ASCII.
        Profile = "Users/" + std::string(Name.begin(), Name.end());
        // The full run puts its LVDrive folder below AppData\Local, so that parent has to be there
        // first.
        std::filesystem::create_directories(Local(Profile + "/AppData/Local"));
        std::filesystem::create_directories(Local("temp"));
        // Windows looks at TMP first when it is asked for the temporary folder, so the TempFiles
        // location becomes C:\temp\LVDrive on any machine.
        ASSERT_TRUE(SetEnvironmentVariableW(u"TMP", u"C:\\temp"));
    }
    void TearDown() override
    {
        // The environment belongs to the whole process. NULL deletes the variable, so later tests
        // do not inherit a folder of a root that is gone.
        SetEnvironmentVariableW(u"TMP", NULL);
        PlvRootTest::TearDown();
    }
    // Gives the host's path for a path on the test's C:, for use with std::filesystem.
    std::string Local(const std::string& Relative) const { return Root() + "/C/" + Relative; }
    static DWORD Preference(const WCHAR* Sub, const WCHAR* Name)
    {
        return PreferencesKey(Sub).QueryDword(Name, Missing);
    }
    static std::u16string PreferenceText(const WCHAR* Sub, const WCHAR* Name)
    {
        WCHAR Buffer[300] = {};
        // An absent value gives "(none)", which a stored empty string would not, so the two stay
        // apart.
        if (PreferencesKey(Sub).QueryString(Name, 300, Buffer) != ERROR_SUCCESS)
            return u"(none)";
        return Buffer;
    }
    static DWORD Installed(const WCHAR* Name) { return ProductKey(u"Install").QueryDword(Name, Missing); }
    static std::u16string Location(const WCHAR* Name)
    {
        WCHAR Buffer[300] = {};
        if (RegistryKey(HKEY_CURRENT_USER, Location64).QueryString(Name, 300, Buffer) != ERROR_SUCCESS)
            return u"(none)";
        return Buffer;
    }
    // This build's recorded state, the drive result as given.
    static void Configured(DWORD DriveResult)
    {
        // Together these values describe a finished configuration. A result of 0 leads to a quick
        // run, while a failed result, or another build written afterwards, leads to a full one.
        ProductKey(u"Install").WriteDword(u"ProductVersion", ProductConfigVersion);
        ProductKey(u"Install").WriteDword(u"Build", ProductConfigBuild);
        ProductKey(u"Install").WriteDword(u"LVDriveConfigResult", DriveResult);
    }
    static void ClearPreferences()
    {
        // The Install key lies beside Preferences and is kept, so the recorded results and build
        // survive this.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences");
    }

    std::string Profile;
    ParamFrame Frame;
};

TEST_F(ProductConfigTest, TheRecordedResultsAndBuildChooseFullOrQuickRuns)
{
    struct Case {
        const char* Name;
        // It runs after the user's product key has been deleted, so each case records its whole
        // starting state itself.
        std::function<void()> Arrange;
        bool Full;
    };
    const Case Cases[] = {
        {"nothing recorded", [] {}, true},
        {"drive result 0", [] { Configured(0); }, false},
        {"drive result failed", [] { Configured((DWORD)E_FAIL); }, true},
        {"drive result a string",
         [] {
             Configured(0);
             // The text replaces the number written just before. A result that is not a number is
             // not taken as a failure, so the run stays quick.
             ProductKey(u"Install").WriteString(u"LVDriveConfigResult", u"0");
         },
         false},
        {"an older build",
         [] {
             Configured(0);
             // Both results are 0 here, so the differing build alone is what makes the run full.
             ProductKey(u"Install").WriteDword(u"Build", 29);
             ProductKey(u"Install").WriteDword(u"LVClientConfigResult", 0);
         },
         true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The preferences go as well as the Install values. Otherwise the SafeSave value of an
        // earlier full run would make a quick one look full.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive");
        C.Arrange();
        ConfigProductPerUser(&Frame, nullptr, nullptr);
        // Only a full run copies the check-in defaults.
        EXPECT_EQ(Preference(u"Checkin", u"SafeSave"), C.Full ? 1u : Missing);
        // Both kinds of run record the current version and build, so an older build leads to a
        // full run only once.
        EXPECT_EQ(Installed(u"ProductVersion"), ProductConfigVersion);
        EXPECT_EQ(Installed(u"Build"), ProductConfigBuild);
        if (C.Full) {
            EXPECT_EQ(Installed(u"LVDriveConfigResult"), 0u);
            EXPECT_NE(Installed(u"LVDriveConfigTime"), Missing);
            // The client library's run is full too and records its failure
            // (no machine locations here).
            EXPECT_EQ(Installed(u"LVClientConfigResult"), (DWORD)E_FAIL);
        } else {
            // Configured writes no time, so a value here could only come from a full run.
            EXPECT_EQ(Installed(u"LVDriveConfigTime"), Missing);
        }
    }
}

TEST_F(ProductConfigTest, AFullRunMakesTheDriveFoldersAndAQuickRunOnlyRepairsThem)
{
    TestRegistry_SetNumber(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\DirQuery", u"RefreshInterval", 45);
    // The last argument chooses the run: FALSE is the full one, TRUE the quick repair.
    EXPECT_EQ(ConfigLVDrivePerUser(&Frame, nullptr, FALSE), S_OK);
    const std::string Base = Profile + "/AppData/Local/LVDrive";
    // Profile uses the host's slashes; the loop below turns them round, giving
    // C:\Users\name\AppData\Local\LVDrive as the registry holds it.
    std::u16string Expected = u"C:\\" + std::u16string(Profile.begin(), Profile.end()) + u"\\AppData\\Local\\LVDrive";
    for (WCHAR& C : Expected)
        if (C == u'/')
            C = u'\\';
    EXPECT_EQ(Location(u"LVDrive"), Expected);
    for (const char* Name : {"WorkFiles", "OfflineFiles", "SubmissionBoxes"}) {
        EXPECT_TRUE(std::filesystem::is_directory(Local(Base + "/" + Name))) << Name;
        std::u16string Wide(Name, Name + strlen(Name));
        EXPECT_EQ(Location(Wide.c_str()), Expected + u"\\" + Wide);
    }
    DWORD Attributes = GetFileAttributesW((Expected + u"\\WorkFiles").c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first comparison a missing folder
    // would pass as hidden.
    EXPECT_TRUE(Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Location(u"TempFiles"), u"C:\\temp\\LVDrive");
    EXPECT_TRUE(std::filesystem::is_directory(Local("temp/LVDrive")));
    // The interval 45 stored at the start is sent as the value of parameter 95, and the full run
    // sends nothing else.
    EXPECT_EQ(Frame.Params, (std::vector<std::pair<ULONG, ULONG>>{{95, 45}}));

    // Present folders are left alone; the refresh interval is sent again.
    TestRegistry_SetText(HKEY_CURRENT_USER, Location64, u"LVDrive", u"C:\\elsewhere");
    // The location was changed by hand to show whether the repair rewrites it. As the work folder
    // still exists, the changed path stays.
    EXPECT_EQ(ConfigLVDrivePerUser(&Frame, nullptr, TRUE), S_OK);
    EXPECT_EQ(Location(u"LVDrive"), u"C:\\elsewhere");
    EXPECT_TRUE(Frame.Logged("WorkFiles folder OK: '" + std::string(Expected.begin(), Expected.end()) + "\\WorkFiles'"))
        << Frame.Log();
    // One entry comes from the full run and one from this quick run.
    EXPECT_EQ(Frame.Params.size(), 2u);
    // A missing work folder brings them back, and nothing else of a full run.
    ClearPreferences();
    std::filesystem::remove_all(Local(Base + "/WorkFiles"));
    // With WorkFiles gone the repair makes the folder and puts the location back from C:\elsewhere
    // to the expected path.
    EXPECT_EQ(ConfigLVDrivePerUser(&Frame, nullptr, TRUE), S_OK);
    EXPECT_EQ(Location(u"LVDrive"), Expected);
    EXPECT_TRUE(std::filesystem::is_directory(Local(Base + "/WorkFiles")));
    // The preferences were cleared before the repair, so a SafeSave found here would mean that it
    // had copied the defaults of a full run.
    EXPECT_EQ(Preference(u"Checkin", u"SafeSave"), Missing);
}

TEST_F(ProductConfigTest, TheFirstMapsProxyBecomesTheUsersProxySetting)
{
    struct Case {
        const char16_t* Address;    // nullptr: missing
        DWORD Type;
        const char16_t* Host;
        const char16_t* Port;
    };
    // The scheme is matched in any case while the host keeps its spelling. "http:proxy" lacks the
    // two slashes and counts as no address. A port that is refused costs only the port: type 1 and
    // the host remain.
    const Case Cases[] = {
        {u"http://proxy:8080/path/x", 1, u"proxy", u"8080"},
        {u"HTTPS://PROXY/", 1, u"PROXY", u"(none)"},
        {u"http://proxy", 1, u"proxy", u"(none)"},
        {u"http:proxy", 2, u"(none)", u"(none)"},
        {u"NONE", 0, u"(none)", u"(none)"},
        {u"?", 2, u"(none)", u"(none)"},
        {u"Auto-Detect", 2, u"(none)", u"(none)"},
        {u"direct", 2, u"(none)", u"(none)"},
        {nullptr, 2, u"(none)", u"(none)"},
        // A port the network cannot use is not kept.
        {u"http://proxy:99999/", 1, u"proxy", u"(none)"},
        {u"http://proxy:0/", 1, u"proxy", u"(none)"},
        {u"http://proxy:80x/", 1, u"proxy", u"(none)"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Address ? std::string(C.Address, C.Address + std::u16string(C.Address).size()) : "missing");
        // Without this the host and port of the previous case would still be there when a case
        // expects none.
        ClearPreferences();
        HKEY Key = NULL;
        // The call opens the key or makes it, so the first case finds one too. The value is
        // deleted without a check because it may not exist.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, MrxParameters, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL), 0);
        RegDeleteValueW(Key, u"FirstMap.ProxyAddress");
        RegCloseKey(Key);
        if (C.Address)
            TestRegistry_SetText(HKEY_LOCAL_MACHINE, MrxParameters, u"FirstMap.ProxyAddress", C.Address);
        ConfigLVDrivePerUser(&Frame, nullptr, FALSE);
        EXPECT_EQ(Preference(u"Network", u"ProxyType"), C.Type);
        EXPECT_EQ(PreferenceText(u"Network", u"ProxyHost"), C.Host);
        EXPECT_EQ(PreferenceText(u"Network", u"ProxyPort"), C.Port);
    }
}

TEST_F(ProductConfigTest, TheAdministratorsSettingsAreCopied)
{
    // A delay of 30 switches the alert on with 30 seconds. A delay of 1 also switches it on but is
    // stored as 0xFFFFFFFF, and 0 stores 0 for both. Without the value neither preference is
    // written.
    struct Case {
        DWORD Delay;    // Missing: no value
        DWORD Alert, Seconds;
    };
    const Case Cases[] = {{1, 1, 0xFFFFFFFF}, {30, 1, 30}, {0, 0, 0}, {Missing, Missing, Missing}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Delay);
        ClearPreferences();
        // The whole key goes, so the case without a value does not find the previous delay.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, DesktopIntegration);
        if (C.Delay != Missing)
            TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, DesktopIntegration, u"DelayDriveMount", C.Delay);
        ConfigLVDrivePerUser(&Frame, nullptr, FALSE);
        EXPECT_EQ(Preference(u"Console", u"StartDelayAlert"), C.Alert);
        EXPECT_EQ(Preference(u"Console", u"StartDelaySeconds"), C.Seconds);
    }
    // Without GeneralOptions the check-in deferral takes the driver's
    // default, the certificate option the plain 0.
    EXPECT_EQ(Preference(u"Checkin", u"DeferCheckin"), 1u);
    // These checks look at the run of the last case, in which the DesktopIntegration key had been
    // deleted and no other administrator value was set.
    EXPECT_EQ(Preference(u"Network", u"IgnoreTempSSLCert"), 0u);
    EXPECT_EQ(Preference(u"Network", u"LogonMode"), 5u);
    EXPECT_EQ(Preference(u"Console", u"CanFlushFileCache"), 1u);
    // This preference is absent and not 0 when no administrator value asks for it.
    EXPECT_EQ(Preference(u"Console", u"CanUpdateDirCache"), Missing);

    ClearPreferences();
    // One option word feeds two preferences: with it present, DeferCheckin changes from the
    // default 1 to 0 and IgnoreTempSSLCert from 0 to 1.
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MrxParameters, u"GeneralOptions", 0x100000);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MrxParameters, u"DirectoryCacheLevel", 2);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, DesktopIntegration, u"ReflectLogin", 2);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, DesktopIntegration, u"ShellMenuOptions", 0x20000);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"CacheControl", 1);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LibrariesIntegration",
              0x10001);
    // It has to be a full run, since the quick repair copies no settings. The preferences were
    // cleared above, so each value below was written by this call.
    ConfigLVDrivePerUser(&Frame, nullptr, FALSE);
    EXPECT_EQ(Preference(u"Checkin", u"DeferCheckin"), 0u);
    EXPECT_EQ(Preference(u"Network", u"IgnoreTempSSLCert"), 1u);
    EXPECT_EQ(Preference(u"Console", u"CanUpdateDirCache"), 1u);
    EXPECT_EQ(Preference(u"Network", u"WWWLoginCanInterrupt"), 0u);
    EXPECT_EQ(Preference(u"Network", u"LVLoginCanInterrupt"), 1u);
    // The word arrives with its bit unchanged, as the value that was set for ShellMenuOptions.
    EXPECT_EQ(Preference(u"General", u"ShellIntegrationOptions"), 0x20000u);
    EXPECT_EQ(Preference(u"Console", u"CanFlushFileCache"), 0u);
    EXPECT_EQ(Preference(u"OfflineFiles", u"RedirectCheckout"), 1u);
}

TEST_F(ProductConfigTest, InteractiveApplicationsGetAnExtensionWhereTheyHaveNone)
{
    // With ".exe" the name would have 257 characters; it is expected to be left out and not cut.
    const std::u16string TooLong(253, u'a');
    struct Value {
        std::u16string Name;
        DWORD Number;
    };
    // Only a real extension at the end counts. "x.com" has one and is kept. The dot in "my app.new
    // beta" is followed by text with a space, the one in "ends." by nothing, and the one in
    // "dir.d" belongs to a folder, so all three names get ".exe"; "ends." becomes "ends..exe".
    const Value Values[] = {{u"notepad", 1}, {u"my app.new beta", 2}, {u"ends.", 3}, {u"C:\\Tools\\x.com", 4},
                            {u"C:\\dir.d\\tool", 5}, {TooLong, 6}};
    for (const Value& V : Values)
        TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MachineApps, V.Name.c_str(), V.Number);
    TestRegistry_SetText(HKEY_LOCAL_MACHINE, MachineApps, u"astext", u"1");
    // The result is 0 although two of the entries are passed over.
    EXPECT_EQ(ReInitInteractiveCheckinApps(), 0u);
    const Value Expected[] = {{u"notepad.exe", 1}, {u"my app.new beta.exe", 2}, {u"ends..exe", 3},
                              {u"C:\\Tools\\x.com", 4}, {u"C:\\dir.d\\tool.exe", 5}};
    for (const Value& V : Expected)
        EXPECT_EQ(Preference(u"Checkin\\InteractiveApps", V.Name.c_str()), V.Number)
            << std::string(V.Name.begin(), V.Name.end());
    HKEY Key = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin\\InteractiveApps",
                            0, KEY_READ, &Key),
              0);
    DWORD Count = 0;
    WCHAR Name[300];
    // RegEnumValueW takes the buffer's size in Chars and returns the name's length in it. It is
    // set back to 300 on each pass; otherwise a name longer than the one before would not fit, and
    // the count would end too early.
    for (DWORD Chars = 300; RegEnumValueW(Key, Count, Name, &Chars, NULL, NULL, NULL, NULL) == ERROR_SUCCESS; Chars = 300)
        Count++;
    RegCloseKey(Key);
    // The string and the name that cannot take ".exe" are passed over.
    EXPECT_EQ(Count, 5u);
}

TEST_F(ProductConfigTest, OnlyExplorerIntegrationHandsTheTrayOver)
{
    // With the client library's result recorded as 0 as well, both configurations are in their
    // finished state before the first run.
    Configured(0);
    ProductKey(u"Install").WriteDword(u"LVClientConfigResult", 0);
    TestRegistry_SetNumber(HKEY_CURRENT_USER, MachineInstaller, u"InstallTime", 7);
    TrayRecord Tray;
    ConfigProductPerUser(&Frame, nullptr, &Tray);
    // ExplorerIntegration does not exist yet, so none of the three flags may be set and the tray
    // must not be called.
    EXPECT_EQ(Frame.GetFlags() & (DRVUIFLAG_DESKTOPINTEGRATION | DRVUIFLAG_DESKTOPSTATE2 | DRVUIFLAG_DESKTOPSTATE3), 0u);
    EXPECT_TRUE(Tray.Calls.empty());

    // Present with 0 still counts; the desktop-integration program is not
    // there, so the console keeps its icon in the integration look.
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MachineInstaller, u"ExplorerIntegration", 0);
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MachineInstaller, u"WIPFolder", 0);
    ConfigProductPerUser(&Frame, nullptr, &Tray);
    EXPECT_EQ(Frame.GetFlags() & (DRVUIFLAG_DESKTOPINTEGRATION | DRVUIFLAG_DESKTOPSTATE2 | DRVUIFLAG_DESKTOPSTATE3),
              (DWORD)(DRVUIFLAG_DESKTOPINTEGRATION | DRVUIFLAG_DESKTOPSTATE2 | DRVUIFLAG_DESKTOPSTATE3));
    // The list covers both runs, so the single TRUE comes from the second one.
    EXPECT_EQ(Tray.Calls, std::vector<BOOL>{TRUE});
    EXPECT_EQ(StartVEKConsole(NULL), E_INVALIDARG);
    EXPECT_EQ(InitLVPlaces(), 5);
}

TEST_F(ProductConfigTest, TheIntegrationStampIsConsumedOnce)
{
    Configured(0);
    ProductKey(u"Install").WriteDword(u"LVClientConfigResult", 0);
    // The number itself is not compared anywhere in this test; it is the value's presence that the
    // run uses up.
    ProductKey(u"Install").WriteDword(u"LVVEKConfigured", 1234);
    ConfigProductPerUser(&Frame, nullptr, nullptr);
    EXPECT_EQ(Installed(u"LVVEKConfigured"), Missing);
    // Without the stamp the run ends before the integration flags.
    TestRegistry_SetNumber(HKEY_LOCAL_MACHINE, MachineInstaller, u"ExplorerIntegration", 0);
    // ExplorerIntegration is written only after the first run, so the flag cannot stem from there.
    // Unlike the test before, this one records no InstallTime for the user.
    ConfigProductPerUser(&Frame, nullptr, nullptr);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION, 0u);
}

}
