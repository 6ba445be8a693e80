// The pages of a standard user's own settings as he changes them: File,
// Offline, Network and Display values reach his Preferences key and the
// driver's values for him, while the machine's and another user's stay; a
// port out of range is refused and writes nothing. The refresh rate and the
// troubleshooting switch of an elevated run reach the driver and the
// console's messaging window, else its main window.
#include "prefsground.h"

#include "support/productkeys.h"

namespace {
class PerUserSettingsTest : public PlvPrefsTest {};

TEST_F(PerUserSettingsTest, AStandardUsersChangesReachHisKeyAndTheDriver)
{
    passwd Standard;
    if (!TestUser("plvtest3", false, Standard))
        GTEST_SKIP() << "needs plvtest3 outside plvadmins (tools/setup)";
    passwd Other;
    if (!TestUser("plvtest2", true, Other))
        GTEST_SKIP() << "needs plvtest2 (tools/setup)";
    DWORD One = 1;
    ASSERT_NO_FATAL_FAILURE(SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options",
                                            u"LibrariesIntegration", REG_DWORD, &One, sizeof One));
    // The other user's own interval and folder pictures' switch.
    ASSERT_TRUE(SetUserParam(Other, 95, 2, 1800));
    ASSERT_TRUE(SetUserParam(Other, 93, 1, 0));
    std::string Out;
    // A search port out of range: refused with a message, nothing of the page written.
    EXPECT_EQ(RunPrefs(Standard, "Eigenschaften\tchoose 12320 Netzwerk\tcheck 1091\ttype 1074 70000\tpress 12321\tpress 2\n",
                       "OK 65535\n", {}, &Out),
              0)
        << Out;
    EXPECT_EQ(Seen(BoxLog, "1 bis 65535"), 1u) << PlvTest_ReadFile(BoxLog);
    EXPECT_EQ(UserPreference(Standard, u"Network", u"IgnoreTempSSLCert"), 0xDEADu);
    EXPECT_EQ(UserPreference(Standard, u"Search", u"Port"), 0xDEADu);
    EXPECT_EQ(UserParam(Standard, 28), 0u);

    // The display and network values the driver keeps for him; the
    // machine's beforehand, which his choices differ from.
    const struct {
        ULONG Param, Chosen;
    } Driver[] = {{85, 1}, {86, 1}, {88, 0}, {93, 1}, {95, 60}, {108, 1}};
    ULONG Machine[std::size(Driver)];
    for (size_t i = 0; i < std::size(Driver); i++) {
        Machine[i] = MachineParam(Driver[i].Param);
        EXPECT_EQ(UserParam(Standard, Driver[i].Param), Machine[i]) << Driver[i].Param;
        EXPECT_NE(Machine[i], Driver[i].Chosen) << Driver[i].Param;
    }

    // The sheet opens on the page shown last, the Network page.
    const std::string Changes = "Eigenschaften"
                                "\tchoose 12320 Online-Dateien\tcheck 1062\tuncheck 1054"
                                "\tchoose 12320 Offline-Bibliothek-Dateien\tuncheck 1095\tcheck 1096"
                                "\tchoose 12320 Netzwerk\tcheck 1091\tcheck 1084\ttype 1074 8090\tuncheck 1061"
                                "\tchoose 12320 Anzeige\tcheck 401\tcheck 404\tcheck 402\tcheck 403"
                                "\tchoose 1127 jede Minute"
                                "\tpress 1\n";
    EXPECT_EQ(RunPrefs(Standard, Changes, "", {}, &Out), 0) << Out;
    const struct {
        const char16_t* Key;
        const char16_t* Name;
        ULONG Value;
        ULONG Param;    // 0: the driver keeps none of his
        ULONG ParamValue;
    } Expected[] = {
        {u"Checkin", u"InteractiveCheckin", 1, 4, 1},
        {u"Checkin", u"IncludeCommdlgApps", 0, 13, 0},
        {u"OfflineFiles", u"DisableAutoSync", 1, 18, 1},
        {u"OfflineFiles", u"ExcludeSubfolders", 1, 0, 0},
        {u"Network", u"IgnoreTempSSLCert", 1, 28, 1},
        {u"Network", u"LogonMode", 1, 32, 0},
        {u"Network", u"UseClientCert", 0, 88, 0},
        {u"Search", u"Port", 8090, 0, 0},
        {u"DirQuery", u"AddLVHandle", 1, 85, 1},
        {u"DirQuery", u"ExtendAddLVHandle", 1, 108, 1},
        {u"DirQuery", u"AutoRefresh", 1, 86, 1},
        {u"DirQuery", u"DenyFolderIconQuery", 1, 93, 1},
        {u"DirQuery", u"RefreshInterval", 60, 95, 60},
    };
    for (const auto& E : Expected) {
        SCOPED_TRACE(std::string(E.Name, E.Name + std::char_traits<char16_t>::length(E.Name)));
        EXPECT_EQ(UserPreference(Standard, E.Key, E.Name), E.Value);
        if (E.Param != 0) {
            EXPECT_EQ(UserParam(Standard, E.Param), E.ParamValue);
        }
    }
    // His values are his alone: the machine's stay, and so do the other
    // user's, his own where he set them, else the machine's.
    for (size_t i = 0; i < std::size(Driver); i++) {
        SCOPED_TRACE(Driver[i].Param);
        EXPECT_EQ(MachineParam(Driver[i].Param), Machine[i]);
        ULONG OthersOwn = Driver[i].Param == 95 ? 1800 : Driver[i].Param == 93 ? 0 : Machine[i];
        EXPECT_EQ(UserParam(Other, Driver[i].Param), OthersOwn);
    }
    // His console's start-up send of the check-in switch (87) is his own too.
    ULONG MachineCheckin = MachineParam(87);
    ASSERT_NE(MachineCheckin, 0xDEADu);
    ULONG Own = MachineCheckin == 0 ? 1 : 0;
    ASSERT_TRUE(SetUserParam(Standard, 87, 1, Own));
    EXPECT_EQ(UserParam(Standard, 87), Own);
    EXPECT_EQ(MachineParam(87), MachineCheckin);
    EXPECT_EQ(UserParam(Other, 87), MachineCheckin);
}

// An elevated run: the rate and troubleshooting reach the driver and are
// announced to the console's messaging window, or its main window when it
// has none.
TEST_F(PerUserSettingsTest, TheRefreshRateAndTroubleshootingAreAnnouncedToTheConsole)
{
    passwd Self = *getpwuid(0);
    LogOn(&Self);
    std::string Folder = Root() + "/console";
    std::filesystem::create_directories(Folder);
    for (bool Messaging : {true, false}) {
        SCOPED_TRACE(Messaging ? "messaging window" : "main window");
        std::string Record = Folder + (Messaging ? "/messaging" : "/main");
        PlvClientProgram Console;
        std::vector<std::string> Argv = {PLV_CONSOLEPROBE, Record};
        if (Messaging)
            Argv.push_back("messaging");
        ASSERT_TRUE(Console.Start(Argv, {"PLV_ROOT=" + Root()}));
        std::string First;
        ASSERT_TRUE(PlvTest_WaitForFileLine(Record, 10, &First) && First == "ready");
        std::string Rate = Messaging ? "jede Minute" : "alle 2 Minuten";
        std::string Log = Messaging ? "\ttype 1105 C:\\logs\tcheck 1104" : "\tuncheck 1104";
        std::string Out;
        EXPECT_EQ(RunPrefs(Self, "Eigenschaften\tchoose 12320 Anzeige\tcheck 402\tchoose 1127 " + Rate +
                                     "\tchoose 12320 Erweitert" + Log + "\tpress 1\n",
                           "", {}, &Out),
                  0)
            << Out;
        std::string Window = Messaging ? "messaging 5 " : "ui 5 ";
        std::string Seconds = Messaging ? "3c00" : "7800";
        std::string Notices = PlvTest_ReadFile(Record);
        EXPECT_NE(Notices.find(Window + "0700000078000000" + Seconds + "0000" + "00000000"), std::string::npos)
            << Notices;
        EXPECT_NE(Notices.find(Window + (Messaging ? "05" : "06") + "0000000000000000000000"), std::string::npos)
            << Notices;
        EXPECT_EQ(UserParam(Self, 95), Messaging ? 60u : 120u);
        EXPECT_EQ(MachineParam(23), Messaging ? 0x82120002u : 0u);
        PostMessageW(FindWindowW(u"LumavaultDriveUI", NULL), WM_CLOSE, 0, 0);
        int Status = 0;
        Console.Finish(&Status);
    }
}
}
