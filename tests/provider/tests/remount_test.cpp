// The console's remount of the user's drive maps through the router and
// PLVNP, on the real mount: with the desktop integration a map the store
// holds (and the registry list does not) is found by the provider, and the
// remount loads every map without mounting a letter; a map of the store with its drive letter becomes that
// drive, which reads the server's bytes; a second remount leaves it alone,
// and the uninstallation's disconnect removes it; a map whose letter
// another share holds waits and says why (WNet error 85), and the map
// command then opens the map's UNC path instead; a letter whose
// connection went with the user's unregistration is connected again.
#include "providertest.h"

#include "console/mrxman.h"
#include "console/networkdrive.h"
#include "console/userconfig.h"
#include "console/tests/logframe.h"
#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <filesystem>

namespace {

class RemountTest : public ProviderTest {
protected:
    void SetUp() override
    {
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({PLV_REGSVR, "LVSvrMap.dll"}, &Status, {"PLV_ROOT=" + Root()}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        ProviderTest::TearDown();
    }
    // A drive map "demo" of the server on Letter, saved in the user's store.
    void AddDriveMap(LONG Id, const WCHAR* Name, WCHAR Letter, LvComPtr<IServer>* Out = nullptr)
    {
        LvComPtr<IStore> Store;
        ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put()), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        LvComPtr<IServer> Map;
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)Map.Put()), S_OK);
        std::string Url = ServerUrl();
        std::u16string Address(Url.begin(), Url.end());
        Map->put_Options(0x800000);
        Put(Map.Get(), &IServer::put_Name, Name);
        Map->put_Options(0);
        Put(Map.Get(), &IServer::put_Name, Name);
        Put(Map.Get(), &IServer::put_LumavaultAddress, Address.c_str());
        Put(Map.Get(), &IServer::put_UserName, u"alice");
        Map->put_InstanceId(Id);
        Map->put_FolderType(1);
        ASSERT_EQ(Map->put_ConnectionParam(31, Letter), S_OK);
        ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        ASSERT_EQ(Status, 0);
        ASSERT_EQ(Store->Save(&Status), S_OK);
        if (Out != nullptr)
            *Out = Map;
    }
    static void Put(IServer* Map, HRESULT (IServer::*Putter)(BSTR), const WCHAR* Text)
    {
        LvBstr Value(Text);
        EXPECT_EQ((Map->*Putter)(Value.Get()), S_OK);
    }
    static std::u16string ConnectionOf(const WCHAR* Local)
    {
        WCHAR Remote[256] = {};
        DWORD Chars = 256;
        return WNetGetConnectionW(Local, Remote, &Chars) == 0 ? std::u16string(Remote) : std::u16string();
    }

    // The console's frame, its messages kept.
    struct MessageFrame : LogFrame {
        int ShowMessage(const WCHAR* Text, UINT) override
        {
            Messages.push_back(Text != NULL ? Text : u"");
            return 0;
        }
        std::vector<std::u16string> Messages;
    };
    MessageFrame Frame;
};

// With the desktop integration on, the provider takes its maps from the
// store alone.
TEST_F(RemountTest, TheProviderFindsAMapOnlyTheStoreHolds)
{
    DWORD On = 1;
    HKEY Options = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options");
    ASSERT_EQ(RegSetValueExW(Options, u"DesktopIntegration", 0, REG_DWORD, (const BYTE*)&On, sizeof On), ERROR_SUCCESS);
    RegCloseKey(Options);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers");
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7703, u"demo", u'T'));
    // The store wrote its map into the registry list as well; without that
    // copy only the store (its block, which a loaded store keeps) can name
    // the map to the provider.
    LvComPtr<IStore> Store;
    ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put()), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers");
    EXPECT_EQ(Connect(u"T:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    EXPECT_EQ(Read(u"T:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    WNetCancelConnection2W(u"T:", CONNECT_UPDATE_PROFILE, TRUE);
}

TEST_F(RemountTest, TheStoresDriveMapBecomesItsDriveOfTheRealMount)
{
    // The user's logon to the server, as the provider's prompt would make
    // it: the session the console's connection then uses.
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7701, u"demo", u'Q'));

    DriveMappingState State(&Frame);
    EXPECT_EQ(RemountNetworkDrives(&Frame, State, NULL), S_OK) << Frame.Log();
    EXPECT_EQ(ConnectionOf(u"Q:"), u"\\\\PLV@demo\\Home") << Frame.Log();
    EXPECT_EQ(Read(u"Q:\\Projects\\Harbour bridge\\Plan.txt"), PlanText) << Frame.Log();
    EXPECT_EQ(PlvTest_ReadFile(UserMount() + "/PLV@demo/Home/Projects/Harbour bridge/Plan.txt"), PlanText);
    // The letter is a link of the user's own logon session.
    std::string Link = Root() + "/drives/" + std::to_string(getuid()) + "/Q:";
    EXPECT_TRUE(std::filesystem::is_symlink(Link)) << Link;
    EXPECT_TRUE(Frame.Logged("Drive mount succeeded")) << Frame.Log();
    EXPECT_TRUE(Frame.Messages.empty());
    EXPECT_TRUE(Frame.GetFlags() & DRVUIFLAG_DRIVESRESTORED);

    // A second remount finds the drive in place.
    LogFrame Again;
    EXPECT_EQ(RemountNetworkDrives(&Again, State, NULL), S_OK);
    EXPECT_TRUE(Again.Logged("PLV@demo\\Home has already been mounted as Drive Q:")) << Again.Log();
    EXPECT_FALSE(Again.Logged("Drive mount succeeded")) << Again.Log();
    EXPECT_EQ(Read(u"Q:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);

    // Uninstallation disconnects the drive of every map.
    EXPECT_EQ(DisconnectNetworkDrives(&Again), S_OK);
    EXPECT_EQ(ConnectionOf(u"Q:"), u"");
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), (UINT)DRIVE_NO_ROOT_DIR);
}

TEST_F(RemountTest, ALetterAnotherShareHoldsIsReportedAndTheMapWaits)
{
    ASSERT_EQ(Connect(u"R:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7702, u"second", u'R'));

    DriveMappingState State(&Frame);
    RemountNetworkDrives(&Frame, State, NULL);
    EXPECT_TRUE(Frame.Logged("WNetAddConnection3 failed: RES=55")) << Frame.Log();
    ASSERT_EQ(Frame.Messages.size(), 1u);
    EXPECT_NE(Frame.Messages[0].find(u"Laufwerk: R:"), std::u16string::npos);
    EXPECT_NE(Frame.Messages[0].find(u"WNet-Fehler: 85"), std::u16string::npos);
    // The other share keeps its letter; not every drive is up.
    EXPECT_EQ(ConnectionOf(u"R:"), u"\\\\PLV@demo\\Home");
    EXPECT_FALSE(Frame.GetFlags() & DRVUIFLAG_DRIVESRESTORED);
    EXPECT_EQ(WNetCancelConnection2W(u"R:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
}

// In the desktop integration the remount loads every drive map into the
// driver and mounts no letter; in the normal mode a map without a letter
// is skipped and makes the remount's result E_UNEXPECTED.
TEST_F(RemountTest, TheDesktopIntegrationLoadsTheMapsWithoutDrives)
{
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7706, u"demo", u'V'));
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7707, u"lettered", 0));
    const struct {
        DWORD Flags;
        HRESULT Result;
        bool LetterlessLoaded;
    } Modes[] = {
        {DRVUIFLAG_DESKTOPINTEGRATION, S_OK, true},
        {0, E_UNEXPECTED, false},
    };
    for (const auto& Mode : Modes) {
        SCOPED_TRACE(Mode.Flags);
        MessageFrame Remount;
        Remount.ModifyFlags(0, Mode.Flags);
        DriveMappingState State(&Remount);
        EXPECT_EQ(RemountNetworkDrives(&Remount, State, NULL), Mode.Result) << Remount.Log();
        EXPECT_EQ(Remount.Logged("MrxLoadServer: WNetOpenEnum=0; \\\\PLV@lettered\\Home"), Mode.LetterlessLoaded)
            << Remount.Log();
        EXPECT_EQ(Remount.Logged("Mounting net share '\\\\PLV@demo\\Home' as drive V:"), Mode.Flags == 0)
            << Remount.Log();
        EXPECT_EQ(ConnectionOf(u"V:"), Mode.Flags == 0 ? u"\\\\PLV@demo\\Home" : u"") << Remount.Log();
        EXPECT_TRUE(Remount.Messages.empty());
    }
    WNetCancelConnection2W(u"V:", CONNECT_UPDATE_PROFILE, TRUE);
}

// The map command's half: the map loaded and mounted on its letter; the
// disconnect command's half: the letter and the share's own connection go.
TEST_F(RemountTest, AMapIsMountedOnItsLetterAndDisconnectedAgain)
{
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
    LvComPtr<IServer> Map;
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7704, u"demo", u'U', &Map));
    DriveMappingState State(&Frame);
    EXPECT_EQ(MapServerToMrx(&Frame, State, Map.Get()), 0u) << Frame.Log();
    EXPECT_EQ(ConnectionOf(u"U:"), u"\\\\PLV@demo\\Home");
    EXPECT_EQ(Read(u"U:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    EXPECT_TRUE(Frame.Logged("MappedDrive=85")) << Frame.Log();

    // The letter's connection was the only one: the share's own cancel
    // finds none (2250), which is no message.
    EXPECT_EQ(DisconnectServerFromMrx(&Frame, Map.Get()), (DWORD)ERROR_NOT_CONNECTED) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("Disconnect result from WNetCancelConnection2: 0; U:")) << Frame.Log();
    EXPECT_EQ(ConnectionOf(u"U:"), u"");
    EXPECT_EQ(GetDriveTypeW(u"U:\\"), (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_TRUE(Frame.Messages.empty());
    // A second disconnect finds nothing to cancel, and says nothing.
    EXPECT_EQ(DisconnectServerFromMrx(&Frame, Map.Get()), (DWORD)ERROR_NOT_CONNECTED);
    EXPECT_TRUE(Frame.Messages.empty());
}

// The map command opens the new map's folder at its letter only when the
// letter was mounted; after a failed mount it opens the UNC path, never the
// letter another share holds.
TEST_F(RemountTest, TheMapCommandOpensTheLetterOnlyWhenItWasMounted)
{
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
    struct OpeningFrame : MessageFrame {
        int OpenServerItem(IServer*, BOOL Result, const WCHAR* Path) override
        {
            Opened.push_back({Result, Path});
            return 0;
        }
        std::vector<std::pair<BOOL, std::u16string>> Opened;
    };
    const struct {
        const char* What;
        LONG Id;
        const WCHAR* Name;
        WCHAR Letter;
        DWORD Result;
        std::u16string Opened;
    } Rows[] = {
        {"mounted on its letter", 0x7708, u"demo", u'W', 0, u"W:\\"},
        {"the letter the first map's share holds", 0x7709, u"second", u'W', ERROR_ALREADY_ASSIGNED,
         u"\\\\PLV@second\\Home"},
        {"without a letter", 0x770A, u"third", 0, 0, u"\\\\PLV@third\\Home"},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.What);
        LvComPtr<IServer> Map;
        ASSERT_NO_FATAL_FAILURE(AddDriveMap(Row.Id, Row.Name, Row.Letter, &Map));
        OpeningFrame Command;
        DriveMappingState State(&Command);
        EXPECT_EQ(MapServerToMrx(&Command, State, Map.Get()), Row.Result) << Command.Log();
        ASSERT_EQ(Command.Opened.size(), 1u);
        EXPECT_EQ(Command.Opened[0], std::make_pair((BOOL)Row.Result, Row.Opened)) << Command.Log();
    }
    EXPECT_EQ(ConnectionOf(u"W:"), u"\\\\PLV@demo\\Home") << "the first map keeps its letter";
    WNetCancelConnection2W(u"W:", CONNECT_UPDATE_PROFILE, TRUE);
}

// The console's exit unregisters the user, and the driver drops his
// connections; the letter's link stays. When he is set up again, a new
// connection on the same letter must take it (not fail as held, 85) and
// read the server's bytes through it.
TEST_F(RemountTest, AfterTheUserIsUnregisteredHisLetterIsConnectedAgain)
{
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
    ASSERT_NO_FATAL_FAILURE(AddDriveMap(0x7705, u"demo", u'S'));
    ASSERT_EQ(MrxMan(&Frame).MrxRegisterSysuser(TRUE), 0u) << Frame.Log();
    DriveMappingState State(&Frame);
    ASSERT_EQ(RemountNetworkDrives(&Frame, State, NULL), S_OK) << Frame.Log();
    ASSERT_EQ(ConnectionOf(u"S:"), u"\\\\PLV@demo\\Home") << Frame.Log();

    ASSERT_EQ(MrxMan(&Frame).MrxRegisterSysuser(FALSE), 0u) << Frame.Log();
    EXPECT_EQ(ConnectionOf(u"S:"), u"");
    EXPECT_NE(Read(u"S:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);

    // The restarted console sets him up through the driver, as its window
    // does, and registers him; his logon to the server went with him, so
    // the connection gives it again.
    struct ConsoleFrame : MessageFrame {
        HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void* Data) override
        {
            return MrxMan(this).UpdateMrxParam(Id, Type, Value, Data);
        }
    } Restarted;
    LogonAccount Account;
    ASSERT_EQ(UpdateMrxUserConfig(&Restarted, Account), 0u) << Restarted.Log();
    EXPECT_EQ(Connect(u"S:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    EXPECT_EQ(ConnectionOf(u"S:"), u"\\\\PLV@demo\\Home");
    EXPECT_EQ(Read(u"S:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    EXPECT_EQ(PlvTest_ReadFile(UserMount() + "/PLV@demo/Home/Projects/Harbour bridge/Plan.txt"), PlanText);
    EXPECT_EQ(WNetCancelConnection2W(u"S:", CONNECT_UPDATE_PROFILE, TRUE), 0u);
}

}  // namespace
