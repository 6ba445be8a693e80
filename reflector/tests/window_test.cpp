// The reflector's message window: found only among message-only windows,
// its workers started as the settings say, its commands, the records it
// takes, and what it sends the console.
#include "consolewindows.h"
#include "parkingdevice.h"

#include "reflector/k2usupport.h"
#include "reflector/k2uwindow.h"
#include "support/senderidentity.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const WCHAR Reflector[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector";

// The window with the events it hands on kept.
class TestWindow : public k2uWindow {
public:
    // Keeps the numbers and not the pointers, because the tests look at them after the message
    // that brought the event has been handled. The base class is not called, so the event goes no
    // further than this list.
    void HandleEvent(ULONG Kind, const PlvK2UEvent* Event, const PlvServerMap* Map) override
    {
        Events.push_back({Kind, Event->Kind, Map->Handle});
    }
    struct Seen {
        ULONG Kind;
        // The event's own code, not the kind handed on beside it: a record with 0x401 arrives here
        // as Kind 5 or 6 and ChangeCode 0x401.
        ULONG ChangeCode;
        ULONG MapHandle;
    };
    std::vector<Seen> Events;
};

class WindowTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        // The device and the console have to run before Create, because the window starts its
        // workers and sends its reports to the driver while it is being created.
        ASSERT_TRUE(Device.Start());
        ASSERT_TRUE(Console.Start());
        RegistryKey(HKEY_CURRENT_USER, Reflector).SetDword(u"EnableLog", 0x10001);
    }
    void TearDown() override
    {
        // The window goes while the device still runs, since its workers have calls parked there.
        // After a failed SetUp the pointer is empty and the reset does nothing.
        Window.reset();
        Device.Stop();
        PlvRootTest::TearDown();
    }

    // A separate step from SetUp, so that a test can write its settings first; the window reads
    // them as it is created. Callers wrap it in ASSERT_NO_FATAL_FAILURE, because the assertion
    // here ends only this method.
    void Create()
    {
        Window = std::make_unique<TestWindow>();
        ASSERT_TRUE(Window->Create(HWND_MESSAGE, 0));
    }

    // Runs the thread's messages until Done holds (at most ten seconds).
    bool PumpUntil(const std::function<bool()>& Done)
    {
        auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Done is asked before the clock and the queue, so a condition that already holds returns
        // true without a message being dispatched.
        while (!Done()) {
            if (std::chrono::steady_clock::now() > Until)
                return false;
            MSG Message;
            while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
                // PeekMessageW hands out WM_QUIT like any other message and removes it, so it has
                // to be remembered here. The flag is not cleared again within a test.
                QuitSeen = QuitSeen || Message.message == WM_QUIT;
                TranslateMessage(&Message);
                DispatchMessageW(&Message);
            }
            Sleep(5);
        }
        return true;
    }

    // SendMessageW returns after the window has handled the record, so Data need only live for the
    // call and results can be checked at once. The size is in bytes and counts no terminating NUL;
    // a test that wants one puts it into Data.
    BOOL Send(ULONG_PTR Kind, const std::string& Data)
    {
        COPYDATASTRUCT Copy{Kind, (DWORD)Data.size(), (PVOID)Data.data()};
        return (BOOL)SendMessageW(Window->GetHandle(), WM_COPYDATA, 0, (LPARAM)&Copy);
    }

    ParkingDevice Device;
    ConsoleWindows Console;
    std::unique_ptr<TestWindow> Window;
    bool QuitSeen = false;
};

TEST_F(WindowTest, TheWindowIsFoundOnlyAmongMessageOnlyWindows)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, NULL, K2U_WINDOW_CLASS, K2U_WINDOW_TITLE), Window->GetHandle());
    // FindWindowW searches the top-level windows, and a message-only window is not among them. A
    // program looking for the reflector must therefore name HWND_MESSAGE as the parent, as above.
    EXPECT_EQ(FindWindowW(K2U_WINDOW_CLASS, K2U_WINDOW_TITLE), nullptr);
}

TEST_F(WindowTest, TheWorkersStartAsTheSettingsSay)
{
    struct Case {
        const char* What;
        DWORD Integration;    // ExplorerIntegration, or ~0 for none
        DWORD Count;          // InitialReflectorCount, or ~0 for none
        size_t Workers;
    };
    // The default is 4 workers. Bit 0 of ExplorerIntegration makes it 8, so the value 1 counts and
    // the value 2 does not. An InitialReflectorCount wins over both: with integration 1 and count
    // 2 there are 2 workers.
    const Case Cases[] = {
        {"no settings", ~0u, ~0u, 4},
        {"explorer integration", 1, ~0u, 8},
        {"explorer integration without bit 0", 2, ~0u, 4},
        {"a count of its own", 1, 2, 2},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The integration value lives under HKEY_LOCAL_MACHINE and the count under
        // HKEY_CURRENT_USER. Both trees are cleared, or a case with ~0 would still find the value
        // of the case before it.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam");
        RegistryKey Preferences(HKEY_CURRENT_USER, Reflector);
        RegDeleteTreeW(HKEY_CURRENT_USER, Reflector);
        Preferences.SetDword(u"EnableLog", 0x10001);
        if (C.Integration != ~0u)
            RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\Lumavault Client\\Installer")
                .SetDword(u"ExplorerIntegration", C.Integration);
        if (C.Count != ~0u)
            Preferences.SetDword(u"InitialReflectorCount", C.Count);
        ASSERT_NO_FATAL_FAILURE(Create());
        // The workers park on their own threads, so the device is given time to see them before
        // the list and the flag are checked.
        EXPECT_TRUE(Device.AwaitParked(C.Workers));
        EXPECT_EQ(Window->m_reflectors.GetCount(), (int)C.Workers);
        EXPECT_TRUE(Window->GetFlags() & K2UFRAME_REFLECTORSRUNNING);
        Window.reset();
        // Checked without waiting: destroying the window must have ended the parked calls by the
        // time it returns.
        EXPECT_EQ(Device.ParkedCount(), 0u);
    }
}

TEST_F(WindowTest, CommandsStopAndStartTheWorkers)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(Device.AwaitParked(4));
    HWND Handle = Window->GetHandle();
    // With lParam 0 only the workers stop. The window stays and the console gets no NOTIFYCHANGE
    // record. The command is sent, not posted, so the parked calls must be gone when it returns.
    SendMessageW(Handle, WM_COMMAND, K2UCMD_STOPREFLECTORS, 0);
    EXPECT_EQ(Device.ParkedCount(), 0u);
    EXPECT_FALSE(Window->GetFlags() & K2UFRAME_REFLECTORSRUNNING);
    EXPECT_TRUE(IsWindow(Handle));
    EXPECT_TRUE(Console.Records(NOTIFYCHANGE).empty());
    // The stopped workers stay listed; new ones join them.
    SendMessageW(Handle, WM_COMMAND, K2UCMD_STARTREFLECTORS, 0);
    EXPECT_TRUE(Device.AwaitParked(4));
    // Four stopped workers and four new ones: the list holds 8 while the device has only 4 parked
    // calls.
    EXPECT_EQ(Window->m_reflectors.GetCount(), 8);
    // One line comes from Create and one from the command, so the line is written per start of the
    // whole set and not per worker.
    EXPECT_EQ(Console.CountLog(u"StartReflector"), 2u);
    EXPECT_EQ(Console.CountLog(u"StopReflector"), 1u);

    // With lParam 1 the console hears of the end and the window closes.
    SendMessageW(Handle, WM_COMMAND, K2UCMD_STOPREFLECTORS, 1);
    std::vector<ConsoleWindows::Record> Ends = Console.Records(NOTIFYCHANGE);
    ASSERT_EQ(Ends.size(), 1u);
    // Twelve bytes, a little-endian 1 followed by zeros. The length is passed because the literal
    // contains NULs and would otherwise end after its first byte.
    EXPECT_EQ(Ends[0].Data, std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(Ends[0].Sender, (WPARAM)Handle);
    // The window closes and the thread's loop is told to quit through messages that still have to
    // be pumped. Handle was saved earlier because the window is gone by then.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(Handle) && QuitSeen; }));
}

TEST_F(WindowTest, TheRequestsOfTheDriverAreAnnouncedToTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(Device.AwaitParked(4));
    Window->NotifyConsoleOfRequest(PLV_K2U_LOGIN_DLG, 42);
    EXPECT_TRUE(PumpUntil([&] { return !Console.PostedMessages().empty(); }));
    std::vector<ConsoleWindows::Posted> Posted = Console.PostedMessages();
    ASSERT_EQ(Posted.size(), 1u);
    EXPECT_EQ(Posted[0].Message, 1328u);
    // The high word carries the request's type and the low word 8; the map's handle, 42, travels
    // alone in lParam. The message is posted, hence the pumping before the check.
    EXPECT_EQ(Posted[0].wParam, (WPARAM)((PLV_K2U_LOGIN_DLG << 16) + 8));
    EXPECT_EQ(Posted[0].lParam, 42);
}

TEST_F(WindowTest, TheInteractiveApplicationsAreToldTheDriverAnew)
{
    const WCHAR Apps[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Preferences\\Checkin\\InteractiveApps";
    RegistryKey Key(HKEY_CURRENT_USER, Apps);
    // Of these three values only WINWORD.EXE is to be reported: a DWORD of 1 counts, while a DWORD
    // of 2 and a string value do not. Two reports follow, the reset and one application.
    Key.SetDword(u"WINWORD.EXE", 1);
    Key.SetDword(u"notepad.exe", 2);
    Key.SetString(u"1", u"EXCEL.EXE");
    ASSERT_NO_FATAL_FAILURE(Create());
    std::vector<std::string> Reports = Device.Reports();
    ASSERT_EQ(Reports.size(), 2u);
    SysuserId Key2{};
    // Gives the user's key as the window itself fills it in, to compare with the 32 bytes at
    // offset 32 of the application's report.
    Window->FillSetupRequest(&Key2);
    // The empty record of kind 4 resets the list.
    ASSERT_EQ(Reports[0].size(), 96u);
    EXPECT_EQ(Reports[0].substr(0, 8), std::string("\x60\0\0\0\x04\0\0\0", 8));
    ASSERT_EQ(Reports[1].size(), 616u);
    // The size comes first, little-endian: 0x268 is 616, as 0x60 is 96 in the reset. The kind, 9,
    // follows, and then a zero.
    EXPECT_EQ(Reports[1].substr(0, 12), std::string("\x68\x02\0\0\x09\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(Reports[1].substr(32, 32), std::string(Key2.Name, 32));
    std::u16string Name = u"WINWORD.EXE";
    // The name starts at offset 88. WINWORD.EXE has 11 characters, so 22 bytes and a NUL of two
    // bytes make the 24 compared.
    EXPECT_EQ(Reports[1].substr(88, 24), std::string((const char*)Name.data(), 22) + std::string(2, '\0'));

    // Command 512 tells them again.
    Key.SetDword(u"notepad.exe", 1);
    SendMessageW(Window->GetHandle(), WM_COMMAND, K2UCMD_RELOADAPPS, 0);
    Reports = Device.Reports();
    // The two reports from Create and three new ones: the reset again, then WINWORD.EXE and
    // notepad.exe, whose value is now 1.
    ASSERT_EQ(Reports.size(), 5u);
    EXPECT_EQ(Reports[2].size(), 96u);
    EXPECT_EQ(Reports[3].size(), 616u);
    EXPECT_EQ(Reports[4].size(), 616u);
}

// A shell extension's alert record: a map, then an event with its path.
std::string AlertRecord(DWORD Size, ULONG ChangeCode, const std::u16string& Path)
{
    // The record starts as zeros, so the bytes that the path does not reach read as its NUL. The
    // event lies at 1248 and its path 88 bytes further, at 1336. A path too long for Size is cut,
    // and Size must not be below 1336 or the subtraction wraps round.
    std::string Record(Size, '\0');
    PlvServerMap Map{};
    Map.Handle = 33;
    PlvK2UEvent Event{};
    // The size the event claims depends on the path alone and not on the record: "a.doc" gives 96
    // + 10 = 106, so the event ends at 1248 + 106 = 1354.
    Event.Size = (ULONG)(96 + 2 * Path.size());
    Event.Kind = ChangeCode;
    Event.MapHandle = 33;
    memcpy(Record.data(), &Map, sizeof Map);
    memcpy(Record.data() + 1248, &Event, sizeof Event);
    memcpy(Record.data() + 1336, Path.data(), std::min(Path.size() * 2, (size_t)Size - 1336));
    return Record;
}

TEST_F(WindowTest, AlertRecordsAreTakenOnlyWhole)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    struct Case {
        const char* What;
        std::string Record;
        int Kind;    // the event kind handed on, or 0 for none
    };
    // A record must be longer than 1344 bytes and hold the path's whole NUL. With 1345 bytes nine
    // remain from 1336 on: "abcd" takes eight and leaves half a NUL. "a.doc" in 1346 bytes ends
    // exactly at the record's end and has none, while 1354 bytes leave room for it.
    const Case Cases[] = {
        {"1344 bytes", AlertRecord(1344, 0x401, u""), 0},
        {"1345 bytes, the path empty", AlertRecord(1345, 0x401, u""), 5},
        {"1345 bytes, four characters and half a NUL", AlertRecord(1345, 0x401, u"abcd"), 0},
        {"a path and its NUL as the shell extension sends them", AlertRecord(1344 + 2 * 5, 0x401, u"a.doc"), 5},
        {"a path up to the record's end", AlertRecord(1336 + 2 * 5, 0x401, u"a.doc"), 0},
        {"an editor's path", AlertRecord(1344 + 2 * 1, 0x401, u"*"), 6},
        {"change code without bit 0", AlertRecord(1346, 0x400, u""), 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Window->Events.clear();
        // The answer is TRUE for refused records too, so the sender cannot tell from it whether
        // the event was taken.
        EXPECT_TRUE(Send(COPYDATA_K2UALERT, C.Record));
        if (C.Kind == 0) {
            EXPECT_TRUE(Window->Events.empty());
            continue;
        }
        ASSERT_EQ(Window->Events.size(), 1u);
        EXPECT_EQ(Window->Events[0].Kind, (ULONG)C.Kind);
        EXPECT_EQ(Window->Events[0].ChangeCode, 0x401u);
        EXPECT_EQ(Window->Events[0].MapHandle, 33u);
    }
}

// A process of its own (sleep), as User or with a low integrity level.
pid_t StartProcess(uid_t User, bool Low)
{
    pid_t Pid = fork();
    if (Pid == 0) {
        // Set before execl, which hands the environment on to the program.
        if (Low)
            setenv("PLV_INTEGRITY", "low", 1);
        if (User != getuid() && setuid(User) != 0)
            _exit(126);
        execl("/bin/sleep", "sleep", "30", (char*)nullptr);
        _exit(127);
    }
    // Its environment is read once the program runs.
    std::string Name = "/proc/" + std::to_string(Pid) + "/comm";
    // Until execl has run, the child is a copy of the test with the test's name and environment,
    // and its level would be read wrongly. The name "sleep" shows that the exchange is done.
    EXPECT_TRUE(PlvTest_WaitFor([&Name] { return PlvTest_ReadFile(Name) == "sleep\n"; }));
    return Pid;
}

TEST_F(WindowTest, OnlyTheUsersOwnProcessesAtMediumLevelMaySendAlerts)
{
    EXPECT_TRUE(SenderIdentity_IsOwnUser(GetCurrentProcessId()));
    EXPECT_FALSE(SenderIdentity_IsOwnUser(0));
    pid_t Low = StartProcess(getuid(), true);
    ASSERT_GT(Low, 0);
    pid_t Medium = StartProcess(getuid(), false);
    ASSERT_GT(Medium, 0);
    EXPECT_FALSE(SenderIdentity_IsOwnUser((DWORD)Low));
    EXPECT_TRUE(SenderIdentity_IsOwnUser((DWORD)Medium));
    passwd* Other = getpwnam("plvtest2");
    // Only root can start a process as another user. Elsewhere this part is left out silently, but
    // in CI its absence counts as a failure.
    if (getuid() == 0 && Other != nullptr) {
        pid_t Foreign = StartProcess(Other->pw_uid, false);
        ASSERT_GT(Foreign, 0);
        EXPECT_FALSE(SenderIdentity_IsOwnUser((DWORD)Foreign));
        kill(Foreign, SIGKILL);
        waitpid(Foreign, nullptr, 0);
    } else if (PlvTest_InCi()) {
        ADD_FAILURE() << "CI runs as root with the user plvtest2 (tools/setup)";
    }
    for (pid_t Pid : {Low, Medium}) {
        kill(Pid, SIGKILL);
        // A killed child stays as a zombie under its number until it is waited for.
        waitpid(Pid, nullptr, 0);
    }
}

TEST_F(WindowTest, AReloadRecordReadsItsSection)
{
    ASSERT_NO_FATAL_FAILURE(Create());
    std::u16string Yes = u"DialogOption.NoActivate=1";
    std::u16string Word = u"DialogOption.NoActivate=yes";
    // This record carries the new value in its text, so nothing is written to the registry first.
    EXPECT_TRUE(Send(COPYDATA_K2URELOAD, std::string((const char*)Yes.data(), Yes.size() * 2)));
    EXPECT_TRUE(Window->GetFlags() & K2UFRAME_NOACTIVATE);
    EXPECT_EQ(Console.CountLog(u"Handled configuration change 'DialogOption.NoActivate=1'"), 1u);
    // Without its NUL, and cut at the record's end.
    EXPECT_TRUE(Send(COPYDATA_K2URELOAD, std::string((const char*)Word.data(), Word.size() * 2)));
    // The flag is still set from the record before: a value that is not understood is logged and
    // changes nothing.
    EXPECT_TRUE(Window->GetFlags() & K2UFRAME_NOACTIVATE);
    EXPECT_EQ(Console.CountLog(u"Unhandled configuration change 'DialogOption.NoActivate=yes'"), 1u);
    RegistryKey(HKEY_CURRENT_USER, Reflector).SetDword(u"AuthOptions", 3);
    std::u16string Auth = u"AuthOptions";
    // This record ends with its NUL, unlike the two above, and both forms must be read. It names
    // only the setting; the 3 comes from the registry value written just before.
    Auth.push_back(0);
    EXPECT_TRUE(Send(COPYDATA_K2URELOAD, std::string((const char*)Auth.data(), Auth.size() * 2)));
    EXPECT_EQ(Window->m_authOptions, 3u);
}

}  // namespace
