// The main window made of doubles: its creation and start-up as the
// settings say, its log and its filter, the records other programs send
// it, the commands of a second instance and its timers.
#include "partsdouble.h"
#include "tempcachefolders.h"

#include "console/serverstore.h"
#include "outside.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/wstring.h"

#include "nt/nttest.h"
#include "shell/shell.h"
#include "testing/messagewindow.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace {

// Drives one DriveUiWindow whose parts are doubles made by DoubleParts, and checks it by its
// flags, its log lines and the counters in the PartsRecord. A test writes registry settings first,
// since the window reads them while it is created, then calls Create, sends commands or records,
// and looks at what changed. SendMessageW runs its handler before it returns, so such results can
// be checked at once; posted work, such as the automatic start of the drives, needs PumpUntil or
// Pump first. TearDown ends the window before the test's root goes.
class WindowTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // Window is null when a test never made one, hence the first half of the check. The native
        // window must go while its object still lives, because its messages are handled by that
        // object.
        if (Window && Window->GetWindow())
            DestroyWindow(Window->GetWindow());
        Window.reset();
        // Last on purpose: a window's end still writes settings, for example CanFlushFileCache,
        // and these belong in this test's registry.
        PlvRootTest::TearDown();
    }

    // The ASSERT here returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. It can be called again after
    // DestroyWindow: the assignment builds the new object first and then deletes the old one.
    void Create()
    {
        Window = std::make_unique<DriveUiWindow>(DoubleParts(R));
        ASSERT_TRUE(Window->Create());
    }

    // Runs the thread's messages until Done holds (at most ten seconds).
    bool PumpUntil(const std::function<bool()>& Done) { return PlvMessageWindow::PumpUntil(Done, 10); }
    // Runs what is queued now.
    void Pump()
    {
        // Unlike PumpUntil this never waits: it stops at the first moment the queue is empty, and
        // also runs what handlers post meanwhile. That makes it the right tool before checking
        // that something did not happen, such as ReflectorStarts still being 0.
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }

    // Returns copies, so the result stays valid when the view's log grows or is cleared. A line
    // whose text is null becomes an empty string, because a u16string cannot be built from a null
    // pointer.
    std::vector<std::u16string> Lines()
    {
        std::vector<std::u16string> Out;
        DriveUiView& View = Window->GetView();
        for (size_t i = 0; i < View.LineCount(); i++)
            Out.push_back(View.Line(i).GetText() ? View.Line(i).GetText() : u"");
        return Out;
    }
    // Matches any part of any line now in the log, old ones included. To prove that a line is new,
    // or that one is absent after a step, clear the log first with menu command 130, as the file
    // cache test does.
    bool Logged(const std::u16string& Text)
    {
        for (const auto& Line : Lines())
            if (Line.find(Text) != std::u16string::npos)
                return true;
        return false;
    }

    // Declared before Window so that it is destroyed after it: the doubles inside the window keep
    // using this record, and changes a test makes to it after Create still take effect.
    PartsRecord R;
    std::unique_ptr<DriveUiWindow> Window;
};

// The notifier's module is not registered in this root, which is why creation logs that it is
// missing; NotifierEventsGiveKvtEventLinesAndAreHandedBack registers it and expects the line to be
// absent.
TEST_F(WindowTest, WithoutTheChangeNotifierTheWindowRunsOnAndStartsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_TRUE(Logged(u"Change notifier not available"));
    EXPECT_EQ(R.Shows, 1);
    // No delay and an automatic service start: the mount command is posted.
    ASSERT_TRUE(PumpUntil([&] { return (Window->GetFlags() & DRVUIFLAG_DRIVESSTARTED) != 0; }));
    EXPECT_EQ(R.ReflectorStarts, 1);
    EXPECT_EQ(R.UserConfigs, 1);
    EXPECT_TRUE(Logged(u"OnStartup"));
    EXPECT_TRUE(Logged(u"DoStartupConfig: AppState=0x"));
    // These flags hold only while start-up or a driver call runs. A DRVUIFLAG_DRIVERCALL left
    // behind would keep DrainMessageQueue from ever logging a queued record.
    EXPECT_EQ(Window->GetFlags() & (DRVUIFLAG_INSTARTUP | DRVUIFLAG_DRIVERCALL | DRVUIFLAG_COLLECTALERTS), 0u);
}

TEST_F(WindowTest, ATrayThatCannotBeMadeFailsTheCreation)
{
    R.TrayCreates = FALSE;
    // Built by hand, since the fixture's Create asserts success and would fail the test here.
    Window = std::make_unique<DriveUiWindow>(DoubleParts(R));
    EXPECT_FALSE(Window->Create());
}

TEST_F(WindowTest, ADemandStartServiceWaitsForTheMountCommand)
{
    // Start value 3 is SERVICE_DEMAND_START. Other tests set it too, to keep the window from
    // starting the drives by itself, so that their counters move only through the commands they
    // send.
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_TRUE(Logged(u"Delaying initialization until mount command."));
    DWORD Flags = Window->GetFlags();
    EXPECT_TRUE(Flags & DRVUIFLAG_DRIVERUNAVAILABLE);
    EXPECT_TRUE(Flags & DRVUIFLAG_STARTDELAYED);
    // -1 stands for a delay without end: the status call then answers FALSE and gives -1 as the
    // seconds left, however much time has passed.
    EXPECT_EQ(Window->GetStartDelaySeconds(), -1);
    int Left = 0, Elapsed = 0;
    EXPECT_FALSE(Window->GetStartDelayStatus(&Left, &Elapsed));
    EXPECT_EQ(Left, -1);
    Pump();
    EXPECT_EQ(R.ReflectorStarts, 0);
    // With the driver marked not running the mount command starts the service.
    SendMessageW(Window->GetWindow(), DRVUI_COMMAND, 5, 0);
    // Command 5 took the service branch because DRVUIFLAG_DRIVERUNAVAILABLE was set. The reflector
    // must not start yet, as its count of 0 shows; it waits for the word that the service runs.
    EXPECT_EQ(R.ServiceStarts, 1);
    EXPECT_EQ(R.ReflectorStarts, 0);
    // The elevated instance's word: the start-up follows.
    Window->ModifyFlags(DRVUIFLAG_DRIVERUNAVAILABLE, 0);
    // Command 9 with argument 1 reports the service as started. The unavailable flag is cleared
    // just before, so the start-up that follows finds a usable driver and goes on to the
    // reflector.
    SendMessageW(Window->GetWindow(), DRVUI_COMMAND, 9, 1);
    EXPECT_TRUE(Logged(u"Mrx started"));
    EXPECT_EQ(R.ReflectorStarts, 1);
}

TEST_F(WindowTest, ADelayStartsTheDrivesAtTheTickAfterIt)
{
    PreferencesKey(u"Console").SetDword(u"StartDelaySeconds", 30);
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_TRUE(Logged(u"Delaying initialization by 30 seconds."));
    // The clock counts in units of 100 nanoseconds, 10000000 to the second, so this is 15 seconds.
    // Of the 30 configured, 15 are left, which is the number the tick logs.
    NtTest_AdvanceClock(15LL * 10000000);
    Window->OnStatusTick();
    Pump();
    EXPECT_EQ(R.ReflectorStarts, 0);
    EXPECT_TRUE(Logged(u"Initialization delayed 15 seconds"));
    // While the drives wait the delay can be changed, and 45 is read back at once. It goes back to
    // 30 before the clock moves again, so that 15 + 15 seconds reach exactly the end of the delay
    // and the next tick starts the drives.
    Window->SetStartDelay(45);
    EXPECT_EQ(Window->GetStartDelaySeconds(), 45);
    Window->SetStartDelay(30);
    NtTest_AdvanceClock(15LL * 10000000);
    Window->OnStatusTick();
    ASSERT_TRUE(PumpUntil([&] { return R.ReflectorStarts == 1; }));
    // Once started the delay stays as it was.
    Window->SetStartDelay(60);
    // SetStartDelay(60) was ignored: the value stays at the 30 that was in force when the drives
    // started.
    EXPECT_EQ(Window->GetStartDelaySeconds(), 30);
    // The tick keeps the tray's state: the drives are up.
    Window->OnStatusTick();
    EXPECT_EQ(R.State, 0);
}

TEST_F(WindowTest, TheTrayStateFollowsTheFlags)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    // The demand start leaves this flag set. It is cleared so that the cases below differ only in
    // the three flags of their table.
    Window->ModifyFlags(DRVUIFLAG_STARTDELAYED, 0);
    struct Case {
        DWORD Flags;
        int State;
    };
    // State 2 goes before the others: an unavailable driver gives 2 even with the drives marked as
    // started. State 1 covers both drives not started and a refused configuration, and 0 remains
    // for started drives with neither fault.
    const Case Cases[] = {
        {DRVUIFLAG_DRIVERUNAVAILABLE | DRVUIFLAG_DRIVESSTARTED, 2},
        {0, 1},
        {DRVUIFLAG_DRIVESSTARTED | DRVUIFLAG_CONFIGREFUSED, 1},
        {DRVUIFLAG_DRIVESSTARTED, 0},
    };
    for (const Case& C : Cases) {
        // ModifyFlags clears its first argument's bits and then sets its second's, so a bit named
        // in both ends up set. Clearing all three first keeps one case's flags out of the next.
        Window->ModifyFlags(DRVUIFLAG_DRIVERUNAVAILABLE | DRVUIFLAG_DRIVESSTARTED | DRVUIFLAG_CONFIGREFUSED, C.Flags);
        Window->OnStatusTick();
        EXPECT_EQ(R.State, C.State) << std::hex << C.Flags;
    }
}

TEST_F(WindowTest, StartupConfigurationWritesTheLogonModeBackAndSetsTheDriverSwitches)
{
    // The mask needs its 0x80000000 bit to let events carrying that bit into the log; with plain
    // 0xFFFF they are dropped, as TheLogFilterFollowsTheMask shows.
    PreferencesKey(u"Console").SetDword(u"LogEventMask", 0x8000FFFF);
    PreferencesKey(u"Network").SetDword(u"LogonMode", 3);
    PreferencesKey(u"Network").SetDword(u"LVLoginCanInterrupt", 1);
    PreferencesKey(u"Volume").SetDword(u"WriteRestrictionLevel", 0);
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(PumpUntil([&] { return (Window->GetFlags() & DRVUIFLAG_DRIVESSTARTED) != 0; }));
    // The stored 3 does not stay: start-up turns it into 5, writes that back to the Network key,
    // copies it to the client's RootFolder key and sets DRVUIFLAG_LOGONMODE5. All these places
    // have to agree.
    EXPECT_EQ(PreferencesKey(u"Network").QueryDword(u"LogonMode", 0), 5u);
    EXPECT_TRUE(Window->GetFlags() & DRVUIFLAG_LOGONMODE5);
    EXPECT_TRUE(Window->GetFlags() & DRVUIFLAG_QUERYADMINCFG);
    LVClientRegistryKey RootFolder(u"LVKVT\\RootFolder");
    EXPECT_EQ(RootFolder.QueryDword(u"LogonMode", 0), 5u);
    // Each parameter is sent as a flag; the driver's answers (none here) are logged.
    for (const char16_t* Line : {u"UpdateMrxParam: ID=3; IVAL=1", u"UpdateMrxParam: ID=20; IVAL=1",
                                 u"UpdateMrxParam: ID=F; IVAL=0", u"UpdateMrxParam: ID=E; IVAL=0",
                                 u"UpdateMrxParam: ID=10; IVAL=0", u"UpdateMrxParam: ID=1; IVAL=1"})
        EXPECT_TRUE(Logged(Line)) << std::string(Line, Line + std::char_traits<char16_t>::length(Line));
    // The semicolon matters: without it the text would also be found in the line for ID=20, which
    // is expected above.
    EXPECT_FALSE(Logged(u"UpdateMrxParam: ID=2;"));
    // No driver call leaves its flag behind.
    EXPECT_FALSE(Window->GetFlags() & DRVUIFLAG_DRIVERCALL);
}

TEST_F(WindowTest, ARefusedReflectorIsAlertedAndMarksTheDriverUnavailable)
{
    R.ReflectorResult = 2;
    ASSERT_NO_FATAL_FAILURE(Create());
    // Both conditions are needed. The reflector's count rises in the middle of start-up, while the
    // alert and the flags checked below are complete only once DRVUIFLAG_INSTARTUP has been
    // cleared.
    ASSERT_TRUE(PumpUntil([&] { return R.ReflectorStarts == 1 && !(Window->GetFlags() & DRVUIFLAG_INSTARTUP); }));
    EXPECT_TRUE(Window->GetFlags() & DRVUIFLAG_DRIVERUNAVAILABLE);
    EXPECT_TRUE(Logged(u"ALERT"));
    // An ASSERT, because the next check reads the first balloon and would run off an empty list.
    ASSERT_FALSE(R.Balloons.empty());
    EXPECT_NE(R.Balloons[0].find(u"Code: 2"), std::u16string::npos);
}

TEST_F(WindowTest, ARefusedConfigurationWithoutASystemTextIsAlertedByItsWholeNumber)
{
    // Bit 0x20000000 marks codes defined by applications, so the system has no message text for
    // this one. In decimal it is 536870912 + 65535 = 536936447; a code cut to its low 16 bits
    // would show as 65535 and fail the test.
    R.UserConfigResult = 0x2000FFFF;
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(PumpUntil([&] { return R.UserConfigs == 1 && !(Window->GetFlags() & DRVUIFLAG_INSTARTUP); }));
    // The number may stand in the log or in a balloon; either place is enough.
    bool Whole = Logged(u"536936447");
    for (const std::u16string& Balloon : R.Balloons)
        Whole = Whole || Balloon.find(u"536936447") != std::u16string::npos;
    EXPECT_TRUE(Whole);
}

TEST_F(WindowTest, TheLogFilterFollowsTheMask)
{
    struct Case {
        DWORD Mask;
        DWORD Event;
        bool Logged;
    };
    // The table fits one rule: a line is logged when all bits of its event are in the mask. Event
    // 0x90008000 against 0x8000FFFF lacks 0x10000000 and is dropped; against 0x9000FFFF it passes.
    // Event 0x8000 against 0x0FFF fails on the low half alone.
    const Case Cases[] = {
        {0xFFFF, 0x80008000, false},     {0x8000FFFF, 0x80008000, true}, {0xFFFF, 0x8000, true},
        {0x0FFF, 0x8000, false},         {0xFFFF, 0x10008000, false},    {0x1000FFFF, 0x10008000, true},
        {0x8000FFFF, 0x90008000, false}, {0x9000FFFF, 0x90008000, true},
    };
    OpenMrxServiceKey().SetDword(u"Start", 3);
    for (const Case& C : Cases) {
        // Set before Create because the window takes its mask at creation. Each case therefore
        // gets a window of its own, with a fresh log in which an earlier case's probe line cannot
        // be found.
        PreferencesKey(u"Console").SetDword(u"LogEventMask", C.Mask);
        ASSERT_NO_FATAL_FAILURE(Create());
        Window->LogText(C.Event, u"probe line");
        Window->LogFormat(C.Event, u"probe %s", u"format");
        EXPECT_EQ(Logged(u"probe line"), C.Logged) << std::hex << C.Mask << " " << C.Event;
        EXPECT_EQ(Logged(u"probe format"), C.Logged) << std::hex << C.Mask << " " << C.Event;
        DestroyWindow(Window->GetWindow());
        Window.reset();
    }
    // While logging is suppressed nothing is logged.
    PreferencesKey(u"Console").SetDword(u"LogEventMask", 0xFFFF);
    ASSERT_NO_FATAL_FAILURE(Create());
    // Event 0x8000 passes the mask 0xFFFF, as the table's third case shows, so only this flag can
    // be what holds the line back.
    Window->ModifyFlags(0, DRVUIFLAG_NOLOG);
    Window->LogText(0x8000, u"probe suppressed");
    EXPECT_FALSE(Logged(u"probe suppressed"));
}

TEST_F(WindowTest, QuietModeShowsNoMessageBox)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    Window->ModifyFlags(0, DRVUIFLAG_QUIET);
    // The answer 1 is IDOK: in quiet mode a caller goes on as if the user had agreed, and no box
    // is opened.
    EXPECT_EQ(Window->ShowMessage(u"nobody sees this", MB_OK), 1);
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());
}

TEST_F(WindowTest, RemoteCommands)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    // These three codes are passed on as tray commands: 21 with argument 2 arrives as 302, 28 with
    // 4 as 204, and 15 with 9 as 2, in the order sent.
    SendMessageW(Main, DRVUI_COMMAND, 21, 2);
    SendMessageW(Main, DRVUI_COMMAND, 28, 4);
    SendMessageW(Main, DRVUI_COMMAND, 15, 9);
    EXPECT_EQ(R.TrayCommands, (std::vector<UINT>{302, 204, 2}));
    SendMessageW(Main, DRVUI_COMMAND, 16, 0);
    EXPECT_EQ(R.LogSaves, 1);
    // Argument 1 of the other codes shows the tray icon.
    SendMessageW(Main, DRVUI_COMMAND, 10, 1);
    EXPECT_TRUE(Logged(u"Mrx stopped"));
    // Creation showed the icon once; argument 1 of code 10 brings the count to 2.
    EXPECT_EQ(R.Shows, 2);
    // The close box only hides the window.
    SendMessageW(Main, DRVUI_COMMAND, 3, 0);
    EXPECT_TRUE(IsWindowVisible(Main));
    // The window is hidden but not destroyed, so the program runs on with its tray icon and a
    // later command can show the same window again.
    SendMessageW(Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindowVisible(Main));
    EXPECT_TRUE(IsWindow(Main));
    // Code 3 with argument 2 shows the window and then closes it.
    SendMessageW(Main, DRVUI_COMMAND, 3, 2);
    EXPECT_TRUE(IsWindowVisible(Main));
    // The closing comes through the message queue: the window is still visible when the command
    // returns, and goes only when messages are pumped.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(Main); }));
    EXPECT_EQ(R.ReflectorStops, 1);
    // The log lives in the DriveUiWindow object, not in the native window, so it can still be read
    // after the handle has become invalid.
    EXPECT_TRUE(Logged(u"OnShutdown"));
}

TEST_F(WindowTest, SetupsSwitchesAndThePerUserMenuRunInstallAndUninstall)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    // Re-initialise, then remove only.
    SendMessageW(Main, WM_COMMAND, 144, 0);
    SendMessageW(Main, WM_COMMAND, 145, 0);
    // Command 144 gives the first two steps and 145 the last. An install that did not remove first
    // would leave the older set-up's state in place, so the order is part of the check.
    EXPECT_EQ(R.SetupSteps, (std::vector<std::string>{"uninstall", "install", "uninstall"}));
    // The switches' remote commands: quiet only while they run; uninstalled stays.
    SendMessageW(Main, DRVUI_COMMAND, 7, 0);
    // Remote code 7 runs the install and leaves none of the three flags set; quiet in particular
    // must end with the command, or later message boxes would be answered without being shown.
    EXPECT_EQ(Window->GetFlags() & (DRVUIFLAG_INSTALLING | DRVUIFLAG_QUIET | DRVUIFLAG_UNINSTALLED), 0u);
    SendMessageW(Main, DRVUI_COMMAND, 8, 0);
    EXPECT_EQ(Window->GetFlags() & (DRVUIFLAG_INSTALLING | DRVUIFLAG_QUIET | DRVUIFLAG_UNINSTALLED),
              (DWORD)DRVUIFLAG_UNINSTALLED);
    // The record keeps adding up over the test: three steps from the menu commands, then one from
    // each remote code.
    EXPECT_EQ(R.SetupSteps, (std::vector<std::string>{"uninstall", "install", "uninstall", "install", "uninstall"}));
}

TEST_F(WindowTest, TheMenuBarsWindowCommands)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    // Hide: a visible window goes, a hidden one comes back.
    ShowWindow(Main, SW_SHOW);
    // The menu command toggles, so the test first makes the window visible; the starting state
    // decides what the first send does.
    EXPECT_EQ(SendMessageW(Main, WM_COMMAND, 11, 0), 0);
    EXPECT_FALSE(IsWindowVisible(Main));
    SendMessageW(Main, WM_COMMAND, 11, 0);
    EXPECT_TRUE(IsWindowVisible(Main));
    // The detail lines' opt-in bit, both ways.
    SendMessageW(Main, WM_COMMAND, 27, 0);
    EXPECT_TRUE(Logged(u"EventMask=8000FFFF")) << "with the default mask";
    // The second toggle takes bit 0x80000000 out again, from 8000FFFF back to FFFF. Logged cannot
    // confuse the two lines, because the digits directly after the equals sign differ.
    SendMessageW(Main, WM_COMMAND, 27, 0);
    EXPECT_TRUE(Logged(u"EventMask=FFFF"));
    SendMessageW(Main, WM_COMMAND, 173, 0);
    SendMessageW(Main, WM_COMMAND, 173, 0);
    EXPECT_TRUE(Logged(u"UpdateDirCache=ON"));
    EXPECT_TRUE(Logged(u"UpdateDirCache=OFF"));
    // The reflector and the driver service.
    int Reflectors = R.ReflectorStarts, Stops = R.ReflectorStops, Services = R.ServiceStarts;
    // One start and one stop for the reflector, and the same for the service. The checks compare
    // with the counts taken before, since earlier steps may already have raised them.
    SendMessageW(Main, WM_COMMAND, 140, 0);
    SendMessageW(Main, WM_COMMAND, 141, 0);
    SendMessageW(Main, WM_COMMAND, 142, 0);
    SendMessageW(Main, WM_COMMAND, 143, 0);
    EXPECT_EQ(R.ReflectorStarts, Reflectors + 1);
    EXPECT_EQ(R.ReflectorStops, Stops + 1);
    EXPECT_EQ(R.ServiceStarts, Services + 1);
    EXPECT_EQ(R.ServiceStops, 1);
    // Clear empties the log.
    SendMessageW(Main, WM_COMMAND, 130, 0);
    EXPECT_TRUE(Lines().empty());
    // The start-up again, with the drives' flag cleared first.
    int Configs = R.UserConfigs;
    // The flag is set by hand so that command 165 meets a window that counts as started; the user
    // configuration must still run once more.
    Window->ModifyFlags(0, DRVUIFLAG_DRIVESSTARTED);
    SendMessageW(Main, WM_COMMAND, 165, 0);
    EXPECT_EQ(R.UserConfigs, Configs + 1);
    // The first map's dialog only when the set-up has one; 166 answers 0.
    EXPECT_EQ(Window->OnCommand(166, 0), 0);
    R.FirstMapDue = true;
    EXPECT_EQ(Window->OnCommand(166, 0), 0);
    EXPECT_EQ(R.FirstMapDialogs, 1);
    // The allocation monitor on and off (this driver has no counters), the
    // details asked of a driver that is not there.
    SendMessageW(Main, WM_COMMAND, 171, 0);
    EXPECT_TRUE(Logged(u"Allocation Monitor started"));
    // The timer is called directly instead of waiting for it. It answers 1 even though the driver
    // gives no counters.
    EXPECT_EQ(Window->OnTimer(DRVUITIMER_ALLOCMONITOR), 1);
    SendMessageW(Main, WM_COMMAND, 171, 0);
    EXPECT_TRUE(Logged(u"Allocation Monitor stopped"));
    SendMessageW(Main, WM_COMMAND, 172, 0);
    EXPECT_TRUE(Logged(u"OnShowDriverAllocDetails started"));
    EXPECT_TRUE(Logged(u"OnShowDriverAllocDetails stopped: HR=0x"));
    // The go-to-URL history out to the uninstall folder and back.
    TempAndCacheFolders Folders;
    // Points TEMP at the test's own C:\temp before the export runs, as the uninstall folder is
    // made below it. Restore puts the cache folder and the variables back at the end.
    Folders.Set(Root());
    PreferencesKey(u"GotoUrl").SetString(u"https://harbour.example/lvweb/View/Collection-9", u"URL-0");
    PreferencesKey(u"GotoUrl").SetDword(u"Count", 1);
    SendMessageW(Main, WM_COMMAND, 800, 0);
    EXPECT_TRUE(Logged(u"GotoUrlMaps::Export: HR=0x0"));
    EXPECT_TRUE(std::filesystem::exists(Root() + "/C/temp/LVDriveUninstall/gotourl.xml"));
    // With the key gone, the address read after the import can only have come from the exported
    // file. Without this step the check would pass even if the import did nothing.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\GotoUrl");
    SendMessageW(Main, WM_COMMAND, 801, 0);
    EXPECT_TRUE(Logged(u"GotoUrlMaps::Import: HR=0x0"));
    WCHAR Address[300] = {};
    PreferencesKey(u"GotoUrl").QueryStringOrEmpty(u"URL-0", 300, Address);
    EXPECT_EQ(std::u16string(Address), u"https://harbour.example/lvweb/View/Collection-9");
    Folders.Restore();

    // Exit asks first: Cancel keeps the window; while a question is on
    // screen no second one comes; OK ends the window.
    Win32Test_AnswerMessageBox(IDCANCEL, u"Programm wirklich beenden?");
    // Cancel gives 0, keeps the window and clears DRVUIFLAG_EXITCONFIRM again, so that a later
    // exit can ask anew.
    EXPECT_EQ(Window->ConfirmExit(), 0);
    EXPECT_TRUE(IsWindow(Main));
    EXPECT_EQ(Window->GetFlags() & DRVUIFLAG_EXITCONFIRM, 0u);
    // Stands for a question already on screen. ConfirmExit then answers 0 without asking, which is
    // why the number of boxes stays at 1.
    Window->ModifyFlags(0, DRVUIFLAG_EXITCONFIRM);
    EXPECT_EQ(Window->ConfirmExit(), 0);
    ASSERT_EQ(Win32Test_MessageBoxes().size(), 1u);
    Window->ModifyFlags(DRVUIFLAG_EXITCONFIRM, 0);
    Win32Test_AnswerMessageBox(IDOK, u"Programm wirklich beenden?");
    SendMessageW(Main, WM_COMMAND, 1, 0);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    // Only these two style bits are compared; an icon or other style in the box's type does not
    // matter.
    EXPECT_EQ(Boxes[1].Type & (MB_OKCANCEL | MB_SYSTEMMODAL), (UINT)(MB_OKCANCEL | MB_SYSTEMMODAL));
    // Unlike remote code 3 with argument 2, a confirmed exit has destroyed the window by the time
    // SendMessageW returns, so nothing is pumped here.
    EXPECT_FALSE(IsWindow(Main));
}

// The menu bar's popups show the window's switches and the settings they change.
TEST_F(WindowTest, TheMenuBarsPopupsShowTheSwitchesAndSettings)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    ShowWindow(Main, SW_SHOW);
    // Stands in for one popup of the menu bar, holding just the item ids the window is to set. It
    // owns its menu handle and destroys it at the end of its scope, so it must not be copied.
    struct Popup {
        explicit Popup(std::initializer_list<UINT> Ids) : Menu(CreatePopupMenu())
        {
            for (UINT Id : Ids)
                AppendMenuW(Menu, MF_STRING, Id, u"item");
        }
        ~Popup() { DestroyMenu(Menu); }
        // GetMenuState answers -1 for an item that does not exist, which would read as both
        // checked and greyed. Ask only for ids that were given to the constructor.
        bool Checked(UINT Id) { return (GetMenuState(Menu, Id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
        bool Greyed(UINT Id, UINT By = MF_BYCOMMAND) { return (GetMenuState(Menu, Id, By) & MF_GRAYED) != 0; }
        HMENU Menu;
    };
    const UINT InitMenuPopup = 0x0117;
    // The message carries the menu in wParam, the popup's position in the low word of lParam and
    // the system menu's mark in the high word. A WORD position leaves that mark 0, meaning a popup
    // of the menu bar.
    auto Open = [&](Popup& P, WORD Position) {
        return SendMessageW(Main, InitMenuPopup, (WPARAM)P.Menu, Position);
    };

    // Per-user configuration: each switch flipped by its command shows as checked.
    Popup PerUser{144, 145, 173, 6, 137};
    EXPECT_EQ(Open(PerUser, 2), 1);
    EXPECT_FALSE(PerUser.Checked(173));
    EXPECT_FALSE(PerUser.Checked(6));
    SendMessageW(Main, WM_COMMAND, 173, 0);
    SendMessageW(Main, WM_COMMAND, 6, 0);
    Open(PerUser, 2);
    EXPECT_TRUE(PerUser.Checked(173));
    EXPECT_TRUE(PerUser.Checked(6));
    // Command 6 is stored as bit 0x20000 of ShellIntegrationOptions; only this bit is compared, so
    // the other options may hold anything.
    EXPECT_EQ(PreferencesKey(u"General").QueryDword(u"ShellIntegrationOptions", 0) & 0x20000, 0x20000u);
    Popup Integration{6};
    EXPECT_EQ(Open(Integration, 7), 1);
    EXPECT_TRUE(Integration.Checked(6));

    // View: the detail lines' switch; the unused capture items greyed.
    Popup ViewMenu{130, 22, 23, 24, 25, 26, 27};
    SendMessageW(Main, WM_COMMAND, 27, 0);
    EXPECT_EQ(Open(ViewMenu, 1), 1);
    EXPECT_TRUE(ViewMenu.Checked(27));
    EXPECT_FALSE(ViewMenu.Greyed(130));
    for (UINT Item : {23, 24, 25, 26})
        EXPECT_TRUE(ViewMenu.Greyed(Item)) << Item;

    // Tools: its entries follow the machine's EnableToolsMenu.
    Popup Tools{1000, 1001, 1002, 1003, 1004, 1005, 1006};
    // Sent with position 2 like the per-user popup above, yet each gets its own items set. The
    // entries are asked by position here, counted from 0.
    EXPECT_EQ(Open(Tools, 2), 1);
    EXPECT_TRUE(Tools.Greyed(0, MF_BYPOSITION));
    EXPECT_TRUE(Tools.Greyed(5, MF_BYPOSITION));
    EXPECT_FALSE(Tools.Greyed(6, MF_BYPOSITION));
    CommonSettingsKey(u"Console").SetDword(u"EnableToolsMenu", 1);
    // The setting was changed after Create, and opening the popup again is enough to free the
    // entries: it is read at each opening, so no restart is needed.
    Open(Tools, 2);
    EXPECT_FALSE(Tools.Greyed(0, MF_BYPOSITION));

    // Work files: the clean-up flags as stored.
    struct Flags {
        DWORD Value;
        bool Before, Periodic;
    } Cases[] = {{0, true, false}, {0x1, false, false}, {0x10001, false, true}, {0x10000, true, true}};
    Popup Work{196, 197};
    // Bit 0x1 works the other way round: set, it unchecks item 197. Bit 0x10000 checks item 196.
    // So 0 shows only 197 checked, 0x10001 only 196, and 0x10000 both.
    for (const Flags& C : Cases) {
        PreferencesKey(u"Console").SetDword(u"WorkareaCleanupFlags", C.Value);
        EXPECT_EQ(Open(Work, 8), 1);
        EXPECT_EQ(Work.Checked(197), C.Before) << C.Value;
        EXPECT_EQ(Work.Checked(196), C.Periodic) << C.Value;
    }
    // The system menu is left to the default handling.
    EXPECT_EQ(SendMessageW(Main, InitMenuPopup, (WPARAM)Work.Menu, MAKELPARAM(8, 1)), 0);
}

// Without a driver that flushes its file cache the flush counts as on but
// runs no timer; the window's end keeps its state for the next start.
TEST_F(WindowTest, TheFileCacheFlushSwitchWithoutTheDriversFlush)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    PreferencesKey(u"Console").SetDword(u"FileCacheExpirySeconds", 90);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    EXPECT_TRUE(Logged(u"FlushFileCache=OFF")) << "CanFlushFileCache is 0";
    // Empties the log so that the checks after command 137 see only the lines it writes.
    SendMessageW(Main, WM_COMMAND, 130, 0);
    SendMessageW(Main, WM_COMMAND, 137, 0);
    EXPECT_TRUE(Logged(u"FlushFileCache=DISABLED"));
    EXPECT_FALSE(Logged(u"FlushFileCache=ON"));
    DestroyWindow(Main);
    // The default 7 is neither state, so a value that was never written would not pass for a
    // stored 0 or 1.
    EXPECT_EQ(PreferencesKey(u"Console").QueryDword(u"CanFlushFileCache", 7), 1u);

    ASSERT_NO_FATAL_FAILURE(Create());
    // The old handle died with the first window; the new window has one of its own.
    Main = Window->GetWindow();
    EXPECT_TRUE(Logged(u"FlushFileCache=DISABLED")) << "the saved state comes back";
    SendMessageW(Main, WM_COMMAND, 130, 0);
    SendMessageW(Main, WM_COMMAND, 137, 0);
    // The switch was on, restored from the stored 1, so the same command now turns it off, and the
    // second window's end stores 0.
    EXPECT_TRUE(Logged(u"FlushFileCache=OFF"));
    DestroyWindow(Main);
    EXPECT_EQ(PreferencesKey(u"Console").QueryDword(u"CanFlushFileCache", 7), 0u);
}

TEST_F(WindowTest, TheWindowAnswersTheTrayMenus)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Main = Window->GetWindow();
    // The tray must have been given this very window as the source of its extra items. The cast
    // matters because a base class's pointer can differ from the object's own.
    ASSERT_EQ(R.TrayItems, static_cast<SysTrayContextMenuExtraItems*>(Window.get()));
    // Remote code 20 is tray command 11: the window shown, then hidden.
    ShowWindow(Main, SW_HIDE);
    EXPECT_EQ(SendMessageW(Main, DRVUI_COMMAND, 20, 0), 1);
    EXPECT_TRUE(IsWindowVisible(Main));
    EXPECT_EQ(SendMessageW(Main, DRVUI_COMMAND, 20, 0), 1);
    EXPECT_FALSE(IsWindowVisible(Main));
    // Tray command 16 starts the driver service while it is marked not
    // running, else it restores the drives (the reflector first).
    int Starts = R.ServiceStarts, Reflectors = R.ReflectorStarts;
    Window->ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
    EXPECT_EQ(SendMessageW(Main, DRVUI_COMMAND, 25, 0), 1);
    // While the driver is marked unavailable only the service is started. The second try, with the
    // flag cleared, moves only the reflector's count; the two paths never run together.
    EXPECT_EQ(R.ServiceStarts, Starts + 1);
    EXPECT_EQ(R.ReflectorStarts, Reflectors);
    Window->ModifyFlags(DRVUIFLAG_DRIVERUNAVAILABLE, 0);
    EXPECT_EQ(Window->OnTrayCommand(16, 0), TRUE);
    EXPECT_EQ(R.ServiceStarts, Starts + 1);
    EXPECT_EQ(R.ReflectorStarts, Reflectors + 1);
    // Tray command 3021 is the window's too: without the client namespace
    // on this desktop the shell is given the namespace's class name.
    size_t Executions = ShellTest_Executions().size();
    EXPECT_EQ(Window->OnTrayCommand(3021, 0), TRUE);
    std::vector<std::string> Shell = ShellTest_Executions();
    ASSERT_EQ(Shell.size(), Executions + 1);
    // The record's fields are separated by tabs, and the first one, the verb, is empty here.
    // Searching from index 1 skips the leading tab and so cuts after the second field, the
    // namespace's class name.
    EXPECT_EQ(Shell.back().substr(0, Shell.back().find('\t', 1)), "\t::{A0483504-A25D-11D1-BDB2-000086139E6F}");
    // The record ends in a tab, so the search starts before it and finds the tab in front of the
    // last field. That field is the shell's result, where 2 is file not found; a value above 32,
    // like the 33 further down, means success.
    EXPECT_EQ(Shell.back().substr(Shell.back().rfind('\t', Shell.back().size() - 2)), "\t2\t") << "not found";
    // With the class registered the shell opens its namespace folder.
    HKEY Class;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}", 0,
                              NULL, 0, KEY_ALL_ACCESS, NULL, &Class, NULL),
              ERROR_SUCCESS);
    RegCloseKey(Class);
    EXPECT_EQ(Window->OnTrayCommand(3021, 0), TRUE);
    EXPECT_EQ(ShellTest_Executions().back(), "\t::{A0483504-A25D-11D1-BDB2-000086139E6F}\t\t1\t33\t");
    // None of these commands was passed on to the tray's record, in contrast to the 302, 204 and 2
    // of RemoteCommands.
    EXPECT_TRUE(R.TrayCommands.empty());
    // The menu mode follows the flags.
    DWORD Flags = Window->GetFlags();
    // Passing the whole flag word as the first argument clears all of it, so each mode below
    // follows from the flag set for it: none gives the full menu, a delayed start gives none, a
    // refused configuration its own.
    Window->ModifyFlags(Flags, 0);
    EXPECT_EQ(Window->GetTrayMenuMode(), (DWORD)TRAYMENU_FULL);
    Window->ModifyFlags(0, DRVUIFLAG_STARTDELAYED);
    EXPECT_EQ(Window->GetTrayMenuMode(), (DWORD)TRAYMENU_NONE);
    Window->ModifyFlags(DRVUIFLAG_STARTDELAYED, DRVUIFLAG_CONFIGREFUSED);
    EXPECT_EQ(Window->GetTrayMenuMode(), (DWORD)TRAYMENU_CONFIGSTOPPED);
    // Balloon commands go to the later layers.
    BYTE Record[BalloonCommandSize] = {7};
    // The record's first byte is the command, the rest is zero. 7 is passed on, while 3, further
    // down, is kept by the window and must not appear in the record's list.
    Window->OnBalloonCommand(Record);
    EXPECT_EQ(R.BalloonCommands, (std::vector<BYTE>{7}));
    // But the discard of the alerts waiting for a balloon is the window's.
    Window->ModifyFlags(0, DRVUIFLAG_COLLECTALERTS);
    Window->Alert(u"first", u"Lumavault Drive", NULL);
    Window->Alert(u"second", u"Lumavault Drive", NULL);
    Window->ModifyFlags(DRVUIFLAG_COLLECTALERTS, 0);
    // Ending the collecting does not drop what was collected: both alerts still wait until the
    // discard command comes.
    ASSERT_EQ(Window->CollectedAlertCount(), 2u);
    BYTE Discard[BalloonCommandSize] = {3};
    Window->OnBalloonCommand(Discard);
    EXPECT_EQ(Window->CollectedAlertCount(), 0u);
    EXPECT_EQ(R.BalloonCommands, (std::vector<BYTE>{7}));
}

// A mapped server's item opens in the shell, or with the desktop
// integration through its namespace (none here: nothing is opened).
TEST_F(WindowTest, AServerItemOpensInTheShellOrThroughTheNamespace)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Maps", NULL));
    // Counted after creation, so that only the executions caused by opening the item are compared.
    size_t Seen = ShellTest_Executions().size();
    EXPECT_EQ(Window->OpenServerItem(NULL, TRUE, u"C:\\Maps"), 0);
    std::vector<std::string> Shell = ShellTest_Executions();
    ASSERT_EQ(Shell.size(), Seen + 1);
    // The verb "open" takes indexes 0 to 3 and its tab index 4. Searching from 5 finds the tab
    // behind the path, so verb and path are compared together.
    EXPECT_EQ(Shell.back().substr(0, Shell.back().find('\t', 5)), "open\tC:\\Maps");
    EXPECT_TRUE(Logged(u"Path=C:\\Maps"));

    Window->ModifyFlags(0, DRVUIFLAG_DESKTOPINTEGRATION);
    // With the integration on, a missing namespace is returned as an error. There is no falling
    // back to the shell, as the unchanged number of executions confirms.
    EXPECT_EQ(Window->OpenServerItem(NULL, TRUE, u"C:\\Maps"), E_NOINTERFACE);
    EXPECT_TRUE(Logged(u"OpenLVVEK"));
    EXPECT_EQ(ShellTest_Executions().size(), Seen + 1);
}

TEST_F(WindowTest, ProductEventsFromBelowMediumIntegrityPassOnlyInTheFirstTwoCategories)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    // Each poster posts its event and then category 1 as a marker, and
    // stays until the window took both.
    const struct {
        const char* Category;
        bool Low;
        std::vector<WPARAM> Taken;
    } Posts[] = {
        {"1", true, {1, 1}},   {"2", true, {2, 1}}, {"3", true, {1}},
        {"65540", true, {1}},  // category 4 of another class
        {"3", false, {3, 1}},
    };
    // Gives each poster a release file of its own name. A name used twice would already exist, and
    // the next poster could leave before the window had looked at its messages.
    int Round = 0;
    // To the main window and to the messaging window, which hands them on.
    for (HWND Target : {Window->GetWindow(), Window->GetMessaging().GetHandle()}) {
        for (const auto& Post : Posts) {
            char Hex[32];
            snprintf(Hex, sizeof Hex, "%llx", (unsigned long long)(ULONG_PTR)Target);
            std::string Release = Root() + "/release" + std::to_string(++Round);
            std::vector<std::string> Env = {"PLV_ROOT=" + Root()};
            if (Post.Low)
                Env.push_back("PLV_INTEGRITY=low");
            PlvClientProgram Poster;
            ASSERT_TRUE(Poster.Start({PLV_WINCLIENT, "post", Hex, std::to_string(DRVUI_EVENT), Release, Post.Category, "1"},
                                     Env));
            // The poster may already have posted, but its messages wait in the queue until this
            // thread pumps, so clearing here loses nothing of this round.
            R.ProductEvents.clear();
            // The closing 1 alone is not enough: when the event is itself of category 1, the first
            // 1 looks just like the marker. Waiting for the expected count as well makes it wait
            // for both.
            EXPECT_TRUE(PumpUntil([&] { return !R.ProductEvents.empty() && R.ProductEvents.back() == 1 &&
                                               R.ProductEvents.size() >= Post.Taken.size(); }));
            std::ofstream(Release) << "\n";
            int Status;
            // Both posts succeed even for a refused event, so the refusal happens in the window's
            // handling and the sender is not told of it.
            EXPECT_EQ(Poster.Finish(&Status), "posted 1 error 0\nposted 1 error 0\n");
            EXPECT_EQ(R.ProductEvents, Post.Taken) << Post.Category << (Post.Low ? " low" : "") << " to " << Hex;
        }
    }
}

TEST_F(WindowTest, NotifierEventsGiveKvtEventLinesAndAreHandedBack)
{
    int Exit = -1;
    // Has to come before Create, because the window looks for the notifier while it is being
    // created.
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_FALSE(Logged(u"Change notifier not available"));
    // Another announcer of this process, as the item library is one.
    LvComPtr<IIpcChangeNotifier> Announcer;
    ASSERT_EQ(CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                               Announcer.PutVoid()),
              S_OK);
    const std::u16string Path = u"\\\\PLV@demo\\Home\\a.doc";
    const struct {
        DWORD Code, Detail;
        const char16_t* Names;
    } Events[] = {
        {0x10, 0x20, u"CONTUPDATED-ITEMPROPCHG"},
        {0x1, 0x30000, u"COLLUPDATED-PREUPDATED|AUTOREFRESHED"},
        {0x2000, 0x100, u"UNK_00002000-ITEMMOVED"},
        {0x100, 1, u"SERVUPDATED-LOGON"},
        {0x8000, 1, u"SYSCONFIGCHANGE-WIPMOVED"},
        {0x40, 7, u"CONTREMOVED-UNK_00000007"},
        {0x4000, 0, u"UNK_00004000-UNK_00000000"},
    };
    for (const auto& E : Events)
        ASSERT_EQ(Announcer->Notify(E.Code, E.Detail, 0x3000007, 0, Path.c_str()), S_OK);
    // Seven messages, each announcing what is pending: the first takes all
    // seven in their order, the later ones find none.
    size_t Before = Lines().size();
    // Waiting for the seventh event's line means the first message has been handled; the Pump
    // after it runs the remaining messages, which must add no lines.
    ASSERT_TRUE(PumpUntil([&] { return Logged(std::u16string(u"KVTEVENT ") + Events[6].Names); }));
    Pump();
    std::vector<std::u16string> All = Lines(), Added(All.begin() + (long)Before, All.end());
    ASSERT_EQ(Added.size(), 7u);
    // The event word is the notifier's own number of the event.
    DWORD First = (DWORD)std::stoul(std::string(Added[0].begin() + (long)Added[0].find(u':') + 2,
                                                 Added[0].begin() + (long)Added[0].find(u',')), nullptr, 16);
    for (size_t i = 0; i < 7; i++) {
        WString Line;
        Line.Format(u"KVTEVENT %s: %08X, %s", Events[i].Names, First + (DWORD)i, Path.c_str());
        EXPECT_EQ(Added[i], Line.GetText());
    }
    LvComPtr<IIpcChangeEvents> Left;
    // Asks for what is still pending for this process and window. Events not handed back by the
    // window would be counted here.
    ASSERT_EQ(Announcer->GetEvents(GetCurrentProcessId(), (DWORD)(ULONG_PTR)Window->GetWindow(), 0, Left.Put()), S_OK);
    LONG Count = -1;
    Left->GetCount(&Count);
    EXPECT_EQ(Count, 0) << "every event was handed back";

    // lParam 0 asks the notifier nothing: the pending event stays for the
    // notifier's own message.
    ASSERT_EQ(Announcer->Notify(0x20000, 0, 0x3000007, 0, u"b.doc"), S_OK);
    // With lParam 0 the handler must not fetch anything. Had it done so, the event would be logged
    // now and the wait below would find nothing.
    SendMessageW(Window->GetWindow(), DRVUI_KVTEVENT, (WPARAM)(ULONG_PTR)Window->GetWindow(), 0);
    EXPECT_FALSE(Logged(u"FILEUNLOCKED"));
    ASSERT_TRUE(PumpUntil([&] { return Logged(u"KVTEVENT FILEUNLOCKED-UNK_00000000: "); }));
    EXPECT_TRUE(Logged(u", b.doc"));
}

TEST_F(WindowTest, AServerWhoseFolderCouldNotBeListedIsMovedOfflineOnce)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    LvComPtr<IStore> Store;
    ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
    LONG Result = -1;
    ASSERT_EQ(Store->Load(&Result), S_OK);
    LvComPtr<IServer> Map;
    ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Map.PutVoid()), S_OK);
    Map->put_InstanceId(0x120001);
    Map->put_FolderType(1);
    // Chooses which name the next put_Name stores. With this option "srv" goes in as the server's
    // name; after put_Options(0) the second call stores the title. The log line and get_Name below
    // show that both are kept.
    Map->put_Options(0x800000);
    LvBstr Name(u"srv");
    Map->put_Name(Name.Get());
    Map->put_Options(0);
    LvBstr Title(u"Server srv");
    Map->put_Name(Title.Get());
    LvBstr Address(u"http://srv/"), User(u"alice");
    Map->put_LumavaultAddress(Address.Get());
    Map->put_UserName(User.Get());
    ASSERT_EQ(Store->Add(Map.Get(), &Result), S_OK);
    ASSERT_EQ(Result, 0);
    // Saved before Create, so that the window and OpenServerByMapHandle find the server in the
    // store.
    ASSERT_EQ(Store->Save(&Result), S_OK);
    ASSERT_EQ(Result, 0);

    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    // The tray's server item: its http bitmap, or with six bitmaps its grey
    // one once the server is offline.
    HBITMAP Bitmaps[6] = {};
    // Made-up handles from 0x10 to 0x15. They are only compared, never drawn, and being distinct
    // they tell which entry of the array was chosen.
    for (ULONG_PTR i = 0; i < 6; i++)
        Bitmaps[i] = (HBITMAP)(0x10 + i);
    // Builds a fresh popup with one placeholder item, lets the window fill the list from id 200
    // on, and reads back the first item's bitmap. It gives NULL if the item cannot be read, which
    // matches none of the bitmaps.
    auto ItemBitmap = [&](int Count) {
        HMENU Popup = CreatePopupMenu();
        AppendMenuW(Popup, MF_STRING, 200, u"(Keine)");
        Window->UpdateServerListMenu(Popup, 200, Bitmaps, Count);
        MENUITEMINFOW Info = {sizeof Info};
        Info.fMask = MIIM_BITMAP;
        HBITMAP Shown = GetMenuItemInfoW(Popup, 200, FALSE, &Info) ? Info.hbmpItem : NULL;
        DestroyMenu(Popup);
        return Shown;
    };
    EXPECT_FALSE(Window->IsDriveMountDeferred(Map.Get()));
    EXPECT_EQ(ItemBitmap(6), Bitmaps[0]);
    // A server without an id is listed as 0, which names no server: neither
    // it nor another id-less one counts as deferred.
    LvComPtr<IServer> Unnamed[2];
    for (LvComPtr<IServer>& S : Unnamed) {
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, S.PutVoid()), S_OK);
        S->put_InstanceId(0);
    }
    // Defers a server whose id is 0. If 0 were kept as an ordinary id, the second id-less server
    // would count as deferred too.
    Window->DeferDriveMount(Unnamed[0].Get(), 5);
    for (LvComPtr<IServer>& S : Unnamed)
        EXPECT_FALSE(Window->IsDriveMountDeferred(S.Get()));
    EXPECT_EQ(ItemBitmap(6), Bitmaps[0]);
    for (int i = 0; i < 2; i++)
        Window->MoveServerToOfflineList(0x120001);
    Window->MoveServerToOfflineList(0x990000);
    EXPECT_TRUE(Window->IsDriveMountDeferred(Map.Get()));
    // The grey bitmap sits three places behind the ordinary one, here index 0 + 3. With only three
    // bitmaps index 3 would lie outside the array, so the ordinary one stays.
    EXPECT_EQ(ItemBitmap(6), Bitmaps[3]);
    EXPECT_EQ(ItemBitmap(3), Bitmaps[0]) << "no grey bitmap among three";
    size_t Moved = 0;
    for (const auto& Line : Lines())
        Moved += Line == u"Moved Server 'srv' to Offline List";
    EXPECT_EQ(Moved, 1u) << "once, by its server name; an unknown server changes nothing";
    // The map's own options are back as they were.
    LvComPtr<IServer> Stored;
    ASSERT_EQ(OpenServerByMapHandle(0x120001, Stored.Put()), S_OK);
    LvBstr Read;
    Stored->get_Name(Read.Put());
    EXPECT_EQ(std::u16string(Read.Get()), u"Server srv");
}

// Records as other programs send them.
std::string LogRecord(DWORD Event, WORD Flags, WORD DataLength, const std::u16string& Text, size_t Pad)
{
    // Layout: the event at byte 0, the flags at 4, the data length at 6 and the text from 8. No
    // terminator is added; Pad supplies it, or leaves it out. DataLength is written as given, so a
    // record can claim more than it carries.
    std::string Record(8, '\0');
    std::memcpy(&Record[0], &Event, 4);
    std::memcpy(&Record[4], &Flags, 2);
    std::memcpy(&Record[6], &DataLength, 2);
    Record.append((const char*)Text.data(), Text.size() * 2);
    Record.append(Pad, '\0');
    return Record;
}

std::string NotifyRecord(DWORD Code, DWORD Size, DWORD Handle, const std::u16string& Name, size_t Bytes)
{
    // Bytes is the record's real size and Size only what it claims, so the two can disagree. The
    // code is at 0, the size at 4, the handle at 12 and the name from 16, cut at the record's end.
    // A full notice has 8 bytes more than its Size: 120 and 128, or 124 and 132.
    std::string Record(Bytes, '\0');
    std::memcpy(&Record[0], &Code, 4);
    std::memcpy(&Record[4], &Size, 4);
    if (Bytes >= 16)
        std::memcpy(&Record[12], &Handle, 4);
    if (Bytes > 16)
        std::memcpy(&Record[16], Name.data(), std::min(Name.size() * 2, Bytes - 16));
    return Record;
}

std::string AlertRecord(const std::u16string& Caption, const std::u16string& Text, bool Terminated)
{
    // A head of 24 zero bytes, the caption with its terminator, then the text, whose own
    // terminator is optional so that a text running to the record's very end can be tried.
    std::string Record(24, '\0');
    Record.append((const char*)Caption.data(), Caption.size() * 2);
    Record.append(2, '\0');
    Record.append((const char*)Text.data(), Text.size() * 2);
    if (Terminated)
        Record.append(2, '\0');
    return Record;
}

TEST_F(WindowTest, CopyDataRecordsAreReadOnlyWithinTheirSize)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    // 2100 characters are 4200 bytes; with the 8 byte head and 4 of padding that is 4212, above
    // the limit of 4096.
    std::u16string Long(2100, u'x');
    // 56 characters are 112 bytes and fill a notice of 128 from byte 16 to its end, which leaves
    // no room for a terminator.
    std::u16string Name56(56, u'n');
    struct Case {
        const char* What;
        ULONG_PTR Code;
        std::string Data;
        std::vector<std::u16string> Expected;    // lines after the ones before
    };
    // A refused record adds no line of its own, though a notice still logs NOTIFYCHANGE first. In
    // the hex dump case the record claims 64 bytes but carries 24 behind its label: the heading
    // repeats the claim, while only one row of 16 bytes is printed.
    const Case Cases[] = {
        {"log line", 1, LogRecord(0x8000, 0, 0, u"hello there", 4), {u"hello there"}},
        {"log line shorter than its head", 1, LogRecord(0x8000, 0, 0, u"", 3), {}},
        {"log line of 11 bytes", 1, LogRecord(0x8000, 0, 0, u"a", 1), {}},
        {"log line without its NUL", 1, LogRecord(0x8000, 0, 0, u"abcd", 0) + "ef", {}},
        {"log line over 4096 bytes", 1, LogRecord(0x8000, 0, 0, Long, 4), {}},
        {"hex dump of what was carried", 1,
         LogRecord(0x8000, 4, 64, std::u16string(u"lbl") + u'\0', 0) + std::string(20, 'A') + std::string(4, '\0'),
         {u"Data of lbl (64 bytes):", u"  00000000  41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  AAAAAAAAAAAAAAAA"}},
        {"hex dump whose label has no NUL", 1, LogRecord(0x8000, 4, 64, u"lbl", 0), {}},
        {"alert", 3, AlertRecord(u"Cap", u"Some\ttext", true), {u"ALERT", u"MSG: Cap; Sometext"}},
        {"alert of 31 bytes", 3, AlertRecord(u"C", u"", false).substr(0, 27) + "1234", {}},
        {"alert whose text has no NUL", 3, AlertRecord(u"Cap", u"Text", false), {}},
        {"alert whose caption has no NUL", 3, std::string(24, '\0') + "c\0a\0p\0x\0", {}},
        {"notice of 11 bytes", 5, NotifyRecord(2, 120, 7, u"srv", 11), {u"NOTIFYCHANGE"}},
        {"notice of code 0", 5, NotifyRecord(0, 120, 7, u"srv", 128), {u"NOTIFYCHANGE"}},
        {"notice of code 8", 5, NotifyRecord(8, 120, 7, u"srv", 128), {u"NOTIFYCHANGE"}},
        {"password expired", 5, NotifyRecord(2, 120, 7, u"srv", 128),
         {u"NOTIFYCHANGE", u"K2U_PASSWORDEXPIRED: srv (Handle=7)"}},
        {"auto logout", 5, NotifyRecord(3, 120, 9, u"srv", 128), {u"NOTIFYCHANGE", u"K2U_AUTOLOGOUT: srv (Handle=9)"}},
        {"notice shorter than its size", 5, NotifyRecord(2, 120, 7, u"srv", 100), {u"NOTIFYCHANGE"}},
        {"notice whose name has no NUL", 5, NotifyRecord(4, 120, 7, Name56, 128), {u"NOTIFYCHANGE"}},
        {"notice of another size", 5, NotifyRecord(4, 116, 7, u"srv", 128), {u"NOTIFYCHANGE"}},
        {"auto refresh per server", 5, NotifyRecord(7, 124, 5, u"srv", 132),
         {u"NOTIFYCHANGE", u"PREFS_AUTOREFRESH: 0; 0x0; PER SERVER 'srv' (0x5)"}},
        {"auto refresh", 5, NotifyRecord(7, 120, 5, u"srv", 128), {u"NOTIFYCHANGE", u"PREFS_AUTOREFRESH: 0; 0x0"}},
        {"reflector ended", 5, NotifyRecord(1, 120, 0, u"", 12), {u"NOTIFYCHANGE", u"K2U_TERMINATED"}},
    };
    ASSERT_NO_FATAL_FAILURE(Create());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        size_t Before = Window->GetView().LineCount();
        COPYDATASTRUCT Copy{C.Code, (DWORD)C.Data.size(), (PVOID)C.Data.data()};
        // The answer is 1 for refused records too, so a sender cannot tell from it whether its
        // record was used.
        EXPECT_EQ(SendMessageW(Window->GetWindow(), WM_COPYDATA, 0, (LPARAM)&Copy), 1);
        std::vector<std::u16string> All = Lines(), Added(All.begin() + Before, All.end());
        EXPECT_EQ(Added, C.Expected);
    }
    // Only the two complete notices left a mark: handle 7 for the expired password and 9 for the
    // logout. The cut or misfitting notices, which also carry handle 7, must not mark a server.
    EXPECT_EQ(R.Marks, (std::vector<std::pair<ULONG, DWORD>>{{7, 0x2}, {9, 0x8}}));
    EXPECT_EQ(Window->GetFlags() & (DRVUIFLAG_DRIVERUNAVAILABLE | DRVUIFLAG_DRIVESSTARTED),
              (DWORD)DRVUIFLAG_DRIVERUNAVAILABLE);
    // Other codes are the tray's.
    COPYDATASTRUCT Copy{16, 0, NULL};
    SendMessageW(Window->GetWindow(), WM_COPYDATA, 0, (LPARAM)&Copy);
    EXPECT_EQ(R.TrayCopyCodes, (std::vector<ULONG_PTR>{16}));
}

TEST_F(WindowTest, TheMessagingWindowQueuesRecordsUntilNoDriverCallRuns)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    HWND Messaging = FindWindowExW(HWND_MESSAGE, NULL, u"LumavaultDriveMessagingWindow", NULL);
    // Other programs find this message-only window by its class name, so the name has to lead to
    // the same handle the window itself uses.
    ASSERT_EQ(Messaging, Window->GetMessaging().GetHandle());
    for (const char16_t* Text : {u"first", u"second"}) {
        std::string Data = LogRecord(0x8000, 0, 0, Text, 4);
        COPYDATASTRUCT Copy{1, (DWORD)Data.size(), (PVOID)Data.data()};
        // The record is answered at once but only queued. Its bytes belong to the sender and are
        // gone after the send, as Data is here at the end of each round, so the queue has to hold
        // a copy.
        EXPECT_EQ(SendMessageW(Messaging, WM_COPYDATA, 0, (LPARAM)&Copy), 1);
    }
    COPYDATASTRUCT Empty{1, 0, NULL};
    // A record without data and with a null pointer is accepted as well and must not disturb the
    // two queued ones.
    EXPECT_EQ(SendMessageW(Messaging, WM_COPYDATA, 0, (LPARAM)&Empty), 1);
    EXPECT_FALSE(Logged(u"first"));
    Window->ModifyFlags(0, DRVUIFLAG_DRIVERCALL);
    // Draining during a driver call does nothing and loses nothing: the records stay queued and
    // come out at the next drain after the flag is cleared.
    Window->DrainMessageQueue();
    EXPECT_FALSE(Logged(u"first"));
    Window->ModifyFlags(DRVUIFLAG_DRIVERCALL, 0);
    Window->DrainMessageQueue();
    std::vector<std::u16string> All = Lines();
    auto First = std::find(All.begin(), All.end(), u"first");
    ASSERT_NE(First, All.end());
    // Checked before the next line is read, since "first" could be the last line of the log.
    ASSERT_NE(First + 1, All.end());
    EXPECT_EQ(*(First + 1), u"second");
    EXPECT_EQ(Window->GetMessaging().GetNextMessage(), nullptr);
}

TEST_F(WindowTest, AFullQueueDropsRecordsAndSaysHowMany)
{
    OpenMrxServiceKey().SetDword(u"Start", 3);
    ASSERT_NO_FATAL_FAILURE(Create());
    PlvMessagingWindow& Messaging = Window->GetMessaging();
    std::string Data = LogRecord(0x8000, 0, 0, u"queued", 4);
    COPYDATASTRUCT Copy{1, (DWORD)Data.size(), (PVOID)Data.data()};
    // Calls the handler directly and pumps nothing in between, so no record leaves the queue while
    // it fills; exactly the last 3 find it full.
    for (size_t i = 0; i < PlvMessagingWindow::MaxQueued + 3; i++)
        Messaging.OnCopyData(NULL, &Copy);
    Window->DrainMessageQueue();
    EXPECT_TRUE(Logged(u"PlvMessagingWindow: 3 records dropped, the queue was full"));
    size_t Queued = 0;
    for (const auto& Line : Lines())
        Queued += Line == u"queued";
    // The records queued before it was full are all kept and logged; the newest ones are dropped,
    // not the oldest pushed out.
    EXPECT_EQ(Queued, PlvMessagingWindow::MaxQueued);
}

}
