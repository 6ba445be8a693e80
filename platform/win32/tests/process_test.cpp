/*
 * Starts a small helper program through CreateProcessW and the shell calls, and checks what both
 * sides see: the starter its handles, exit codes and errors, the helper its command line,
 * directory and environment. The helper's first argument tells it what to do, such as exit with a
 * code, wait, go idle or write a report to drive C:. Tests start it with the fixture's Start and
 * mostly finish with ExitCodeOf, which waits for the end and closes both handles, so it comes
 * after other uses of them. Reports are read after the helper has ended. Later tests open
 * processes by id, among them ones made with fork, which Win32 calls did not start.
 */
#include "win32/win32.h"

#include "testing/plvtest.h"
#include "win32/tests/inchild.h"

#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class ProcessTest : public PlvRootTest {
protected:
    // Starts the test program with Line; fails the test when it cannot.
    PROCESS_INFORMATION Start(const std::u16string& Line, LPCWSTR Directory = NULL, STARTUPINFOW* Startup = NULL,
                              LPVOID Environment = NULL, DWORD Flags = 0)
    {
        // Used when the caller gives no startup data; its first member must hold the structure's
        // size.
        STARTUPINFOW Plain = {sizeof(STARTUPINFOW)};
        // CreateProcessW takes a command line it may write to, so it gets a copy and not the
        // caller's string.
        std::u16string Copy = Line;
        // Zeroed so that a failed start leaves a null process handle, which callers can test for.
        PROCESS_INFORMATION Info = {};
        EXPECT_TRUE(CreateProcessW(NULL, Copy.data(), NULL, NULL, FALSE, Flags, Environment, Directory,
                                   Startup != NULL ? Startup : &Plain, &Info))
            << GetLastError();
        return Info;
    }

    DWORD ExitCodeOf(PROCESS_INFORMATION& Info)
    {
        // The wait is bounded, so a helper that hangs fails the test instead of blocking it.
        EXPECT_EQ(WaitForSingleObject(Info.hProcess, 20000), WAIT_OBJECT_0);
        // A value no test here expects, so that a query which fails without writing a code cannot
        // pass for a real one.
        DWORD Code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(Info.hProcess, &Code));
        // Both handles are closed here, and Info still holds their old values, so the caller must
        // not use them again.
        CloseHandle(Info.hProcess);
        CloseHandle(Info.hThread);
        return Code;
    }

    // The report the program wrote into the drive file C:\<Name>, by key.
    std::map<std::string, std::string> ReportOf(const std::string& Name)
    {
        // The root's folder C is what the programs see as drive C:.
        std::ifstream In(Root() + "/C/" + Name);
        std::map<std::string, std::string> Values;
        std::string Line;
        while (std::getline(In, Line)) {
            // The line is split at its first equals sign, so a value may contain more of them.
            // Lines without one are skipped. A missing file gives an empty map, and looking up a
            // key in it yields an empty string.
            size_t Eq = Line.find('=');
            if (Eq != std::string::npos)
                Values[Line.substr(0, Eq)] = Line.substr(Eq + 1);
        }
        return Values;
    }
};

// The whole 32-bit code reaches the starter, whichever way the program ends.
TEST_F(ProcessTest, ExitCodesReachTheStarter)
{
    // A Linux exit status keeps 8 bits, which would turn 0x12345678 into 0x78, so the large codes
    // show that the full value travels some other way. The crash has to arrive as 0xC0000005, the
    // Windows code for an access violation.
    struct Case {
        const char16_t* Line;
        DWORD Code;
    } Cases[] = {
        {u"plvtestchild.exe exit 0", 0},
        {u"plvtestchild.exe exit 7", 7},
        {u"plvtestchild.exe exit 0x12345678", 0x12345678},
        {u"plvtestchild.exe exit 0xC0000135", 0xC0000135},
        {u"plvtestchild.exe crash", 0xC0000005},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
        PROCESS_INFORMATION Info = Start(C.Line);
        // The rest of the loop works with the handles, so a failed start ends the test here.
        ASSERT_NE(Info.hProcess, nullptr);
        EXPECT_NE(Info.dwProcessId, 0u);
        EXPECT_EQ(GetProcessId(Info.hProcess), Info.dwProcessId);
        // The thread handle is signalled by the program's end as well. This has to be checked
        // before ExitCodeOf closes it.
        EXPECT_EQ(WaitForSingleObject(Info.hThread, 20000), WAIT_OBJECT_0);
        EXPECT_EQ(ExitCodeOf(Info), C.Code);
    }
}

TEST_F(ProcessTest, TerminateGivesItsCode)
{
    PROCESS_INFORMATION Info = Start(u"plvtestchild wait");
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeProcess(Info.hProcess, &Code));
    EXPECT_EQ(Code, (DWORD)STILL_ACTIVE);
    HANDLE Both[] = {Info.hProcess, Info.hThread};
    // With FALSE either handle would end the wait, so the timeout shows that neither is signalled
    // yet. The later wait passes TRUE and needs both.
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(Info.hProcess, 42));
    EXPECT_EQ(WaitForMultipleObjects(2, Both, TRUE, 20000), WAIT_OBJECT_0);
    // A process that has ended cannot be ended again: the call is refused, and the exit code read
    // below is still 42, not 43.
    EXPECT_FALSE(TerminateProcess(Info.hProcess, 43));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ExitCodeOf(Info), 42u);
    EXPECT_FALSE(GetExitCodeProcess(Info.hThread, &Code));
}

// The program gets the command line, directory, show command and
// environment it was started with, and knows its own installed path.
TEST_F(ProcessTest, ProgramSeesWhatItWasStartedWith)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", NULL));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
    // The test makes no folder "Any Folder"; the helper is found by its file name, in capitals
    // here, and reports its installed path as its module. The line itself is kept as written in
    // "full", while "cmdline" has the program's name taken off.
    PROCESS_INFORMATION Info = Start(u"\"C:\\Any Folder\\PLVTESTCHILD.EXE\" report C:\\first.txt");
    EXPECT_EQ(ExitCodeOf(Info), 0u);
    auto First = ReportOf("first.txt");
    EXPECT_EQ(First["cmdline"], "report C:\\first.txt");
    EXPECT_EQ(First["full"], "\"C:\\Any Folder\\PLVTESTCHILD.EXE\" report C:\\first.txt");
    // No show command was given with the start, so the helper is told the default one.
    EXPECT_EQ(First["show"], std::to_string(SW_SHOWDEFAULT));
    EXPECT_EQ(First["cwd"], "C:\\Work");    // the starter's
    EXPECT_EQ(First["module"], "C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe");
    EXPECT_EQ(First["var"], "-");
    EXPECT_EQ(First["start"], "-");    // taken out of the environment
    EXPECT_EQ(First["argv"], "[report][C:\\first.txt]");

    STARTUPINFOW Startup = {sizeof(STARTUPINFOW)};
    // wShowWindow counts only when this flag is set.
    Startup.dwFlags = STARTF_USESHOWWINDOW;
    Startup.wShowWindow = SW_HIDE;
    // Each string in the block ends with a zero and the block with one more, which is the
    // literal's own terminator.
    const char16_t Block[] = u"PLV_CHILD_VAR=gr\u00FC\u00DFe\0OTHER=1\0";
    ASSERT_TRUE(CreateDirectoryW(u"C:\\There", NULL));
    // The arguments try the Windows quoting rules: a backslash before a quote makes it literal
    // (c"d), a doubled quote inside quotes gives one (e"f), and two backslashes before a quote
    // become one while the quote still opens a quoted part (g\h i).
    Info = Start(u"plvtestchild report C:\\second.txt \"a b\" c\\\"d \"e\"\"f\" g\\\\\"h i\"", u"C:\\There",
                 &Startup, (LPVOID)Block, CREATE_UNICODE_ENVIRONMENT);
    EXPECT_EQ(ExitCodeOf(Info), 0u);
    auto Second = ReportOf("second.txt");
    EXPECT_EQ(Second["show"], std::to_string(SW_HIDE));
    EXPECT_EQ(Second["cwd"], "C:\\There");
    // The report is in UTF-8. The literal is split before the last letter because "e" would
    // otherwise be read as another hex digit of \x9F.
    EXPECT_EQ(Second["var"], "gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(Second["argv"], "[report][C:\\second.txt][a b][c\"d][e\"f][g\\h i]");

    // An ANSI block is in the ANSI code page.
    const char Ansi[] = "PLV_CHILD_VAR=caf\xE9\0";
    // Without CREATE_UNICODE_ENVIRONMENT the block is read as bytes: 0xE9 is é in the code page
    // and comes back as the two UTF-8 bytes C3 A9.
    Info = Start(u"plvtestchild report C:\\third.txt", NULL, NULL, (LPVOID)Ansi);
    EXPECT_EQ(ExitCodeOf(Info), 0u);
    EXPECT_EQ(ReportOf("third.txt")["var"], "caf\xC3\xA9");
}

TEST_F(ProcessTest, ImagesResolveOrFailByName)
{
    // An empty file with a program's name: it is found, so the failure must be about its format
    // and not about a missing file.
    HANDLE Text = CreateFileW(u"C:\\text.exe", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(Text, INVALID_HANDLE_VALUE);
    CloseHandle(Text);
    // In the last row the application name is the bad file while the line names a good program;
    // the error shows that the application name decides.
    struct Case {
        const char16_t* Application;
        const char16_t* Line;
        LPCWSTR Directory;
        DWORD Flags;
        DWORD Error;
    } Cases[] = {
        {nullptr, u"nosuch.exe exit 1", NULL, 0, ERROR_FILE_NOT_FOUND},
        {nullptr, u"nosuch exit 1", NULL, 0, ERROR_FILE_NOT_FOUND},
        {nullptr, u"C:\\missing.exe", NULL, 0, ERROR_FILE_NOT_FOUND},
        {nullptr, u"C:\\text.exe", NULL, 0, ERROR_BAD_EXE_FORMAT},
        {nullptr, u"plvtestchild exit 1", u"C:\\NoFolder", 0, ERROR_DIRECTORY},
        {nullptr, u"plvtestchild exit 1", NULL, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {nullptr, u"", NULL, 0, ERROR_INVALID_PARAMETER},
        {u"C:\\text.exe", u"plvtestchild exit 1", NULL, 0, ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Line, C.Line + std::char_traits<char16_t>::length(C.Line)));
        STARTUPINFOW Startup = {sizeof(STARTUPINFOW)};
        PROCESS_INFORMATION Info = {};
        std::u16string Line = C.Line;
        // Cleared so that the error checked below comes from this call and not from the case
        // before.
        SetLastError(0);
        EXPECT_FALSE(CreateProcessW(C.Application, Line.data(), NULL, NULL, FALSE, C.Flags, NULL, C.Directory,
                                    &Startup, &Info));
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_EQ(Info.hProcess, nullptr);
    }
    // The application name wins over the command line's first token.
    STARTUPINFOW Startup = {sizeof(STARTUPINFOW)};
    // "whatever" is no program, yet the start succeeds since the image is named separately; the
    // line still supplies the arguments, hence exit code 12.
    PROCESS_INFORMATION Info = {};
    std::u16string Line = u"whatever exit 12";
    ASSERT_TRUE(CreateProcessW(u"plvtestchild.exe", Line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &Startup, &Info));
    EXPECT_EQ(ExitCodeOf(Info), 12u);
}

TEST_F(ProcessTest, WaitForInputIdle)
{
    PROCESS_INFORMATION Idle = Start(u"plvtestchild idle PlvChildGo");
    EXPECT_EQ(WaitForInputIdle(Idle.hProcess, 20000), 0u);
    EXPECT_EQ(WaitForSingleObject(Idle.hProcess, 0), WAIT_TIMEOUT);    // idle, not ended
    // Once the helper has gone idle, asking again succeeds at once, even with no time to wait.
    EXPECT_EQ(WaitForInputIdle(Idle.hProcess, 0), 0u);
    // The helper was given this event name. ERROR_ALREADY_EXISTS shows that it had created the
    // event by the time it was idle, so both sides hold the same one, and setting it lets the
    // helper end with 5.
    HANDLE Go = CreateEventW(NULL, TRUE, FALSE, u"PlvChildGo");
    ASSERT_NE(Go, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    SetEvent(Go);
    EXPECT_EQ(ExitCodeOf(Idle), 5u);
    CloseHandle(Go);

    PROCESS_INFORMATION Busy = Start(u"plvtestchild wait");
    // This helper does not go idle, so the wait runs out while it lives and fails once it has been
    // ended.
    EXPECT_EQ(WaitForInputIdle(Busy.hProcess, 50), WAIT_TIMEOUT);
    TerminateProcess(Busy.hProcess, 1);
    EXPECT_EQ(WaitForInputIdle(Busy.hProcess, 20000), WAIT_FAILED);    // it ended without going idle
    EXPECT_EQ(ExitCodeOf(Busy), 1u);

    // The event is created signalled, so an ordinary wait on it would succeed; the call must
    // refuse it for not being a process.
    HANDLE Event = CreateEventW(NULL, TRUE, TRUE, NULL);
    EXPECT_EQ(WaitForInputIdle(Event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(Event);
}

TEST_F(ProcessTest, ShellExecuteStartsPrograms)
{
    SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
    // The first flag hands back a process handle, which the caller then has to close; the second
    // makes the call return only after the helper has gone idle.
    Info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_WAITFORINPUTIDLE;
    Info.lpVerb = u"open";
    Info.lpFile = u"plvtestchild.exe";
    Info.lpParameters = u"idle PlvShellGo";
    Info.nShow = SW_SHOW;
    ASSERT_TRUE(ShellExecuteExW(&Info)) << GetLastError();
    // For the shell calls a value above 32 means success; errors are the small SE_ERR codes.
    EXPECT_EQ((LONG_PTR)Info.hInstApp, 33);
    ASSERT_NE(Info.hProcess, nullptr);
    EXPECT_EQ(WaitForInputIdle(Info.hProcess, 0), 0u);    // the shell waited for it
    // OpenEventW does not create anything, so it works only because the helper made its event
    // before the shell returned.
    HANDLE Go = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"PlvShellGo");
    ASSERT_NE(Go, nullptr);
    SetEvent(Go);
    EXPECT_EQ(WaitForSingleObject(Info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeProcess(Info.hProcess, &Code));
    EXPECT_EQ(Code, 5u);
    CloseHandle(Info.hProcess);
    CloseHandle(Go);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Here", NULL));
    SHELLEXECUTEINFOW Report = {sizeof(SHELLEXECUTEINFOW)};
    Report.fMask = SEE_MASK_NOCLOSEPROCESS;
    // The path has spaces and is passed without quotes; the helper's full command line below shows
    // that the shell adds them.
    Report.lpFile = u"C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe";
    Report.lpParameters = u"report C:\\shell.txt";
    Report.lpDirectory = u"C:\\Here";
    Report.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&Report));
    EXPECT_EQ(WaitForSingleObject(Report.hProcess, 20000), WAIT_OBJECT_0);
    CloseHandle(Report.hProcess);
    auto Values = ReportOf("shell.txt");
    EXPECT_EQ(Values["full"], "\"C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe\" report C:\\shell.txt");
    EXPECT_EQ(Values["cwd"], "C:\\Here");
    EXPECT_EQ(Values["show"], std::to_string(SW_SHOWNORMAL));

    // A failure is told twice, as the last error and as an SE_ERR code in hInstApp, and both must
    // agree. "print" fails even for an existing program, since no association offers that verb.
    struct Case {
        const char16_t* Verb;
        const char16_t* File;
        DWORD Error;
        LONG_PTR Code;
    } Cases[] = {
        {u"open", u"C:\\letter.txt", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {u"print", u"plvtestchild.exe", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {nullptr, u"nosuch.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
    };
    for (const Case& C : Cases) {
        SHELLEXECUTEINFOW Bad = {sizeof(SHELLEXECUTEINFOW)};
        Bad.fMask = SEE_MASK_NOCLOSEPROCESS;
        Bad.lpVerb = C.Verb;
        Bad.lpFile = C.File;
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&Bad));
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_EQ((LONG_PTR)Bad.hInstApp, C.Code);
        EXPECT_EQ(Bad.hProcess, nullptr);
    }
}

// ShellExecuteW gives ShellExecuteExW's code; "runas" of an elevated caller
// is "open", and one who is not elevated needs the broker, which this root
// does not run.
TEST_F(ProcessTest, ShellExecuteGivesTheShellsCode)
{
    struct Case {
        const char16_t* Verb;
        const char16_t* File;
        LONG_PTR Code;
    } Cases[] = {
        {nullptr, u"plvtestchild.exe", 33},
        {u"open", u"nosuch.exe", SE_ERR_FNF},
        {u"runas", u"nosuch.exe", SE_ERR_FNF},
        {u"runas", u"plvtestchild.exe", getuid() == 0 ? 33 : SE_ERR_ACCESSDENIED},
    };
    // All cases pass "exit 0", so a program that does start ends by itself; ShellExecuteW gives
    // back no handle to wait on or close.
    for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++)
        EXPECT_EQ((LONG_PTR)ShellExecuteW(nullptr, Cases[I].Verb, Cases[I].File, u"exit 0", nullptr, SW_HIDE),
                  Cases[I].Code)
            << "case " << I;
    // The last case is "runas", so for a caller who is not root the last error is still that
    // call's. A Win32 call put between the loop and this check could overwrite it.
    if (getuid() != 0) {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    }
    // Run as root, the loop covers just the elevated side. The other side is tried under a second
    // account where the machine has one, and left out otherwise.
    const passwd* Other = getuid() == 0 ? getpwnam("plvtest2") : nullptr;
    if (Other == nullptr)
        return;
    EXPECT_EQ(Win32Test_InChild(
                  [] {
                      return (LONG_PTR)ShellExecuteW(nullptr, u"runas", u"plvtestchild.exe", u"exit 0", nullptr,
                                                     SW_HIDE) == SE_ERR_ACCESSDENIED &&
                             GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
                  },
                  (int)Other->pw_uid, (int)Other->pw_gid),
              0);
}

// The image an opened handle tells, in full; empty when it tells none.
std::u16string ImageOf(HANDLE Process)
{
    WCHAR Buffer[MAX_PATH];
    DWORD Size = MAX_PATH;
    if (!QueryFullProcessImageNameW(Process, 0, Buffer, &Size))
        return u"";
    // On return Size is the length without the closing zero.
    EXPECT_EQ(Size, std::char_traits<char16_t>::length(Buffer));
    return Buffer;
}

// A process opened by id that this one started shares the start's state:
// running, then the code it was ended with, and its installed path.
TEST_F(ProcessTest, AnOpenedChildShowsItsRunAndItsEnd)
{
    PROCESS_INFORMATION Info = Start(u"plvtestchild wait");
    HANDLE Opened = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, Info.dwProcessId);
    // The helper still waits at this point, so its id is certain to name it.
    ASSERT_NE(Opened, nullptr) << GetLastError();
    EXPECT_EQ(GetProcessId(Opened), Info.dwProcessId);
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeProcess(Opened, &Code));
    EXPECT_EQ(Code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(Opened, 20), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(ImageOf(Opened), u"C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe");

    WCHAR Small[8];
    // Eight characters cannot hold the path, so the call must fail without cutting it short.
    DWORD Size = 8;
    EXPECT_FALSE(QueryFullProcessImageNameW(Opened, 0, Small, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    Size = MAX_PATH;
    WCHAR Buffer[MAX_PATH];
    EXPECT_FALSE(QueryFullProcessImageNameW(Opened, 1, Buffer, &Size));    // native paths are not offered
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // Ended through the starter's handle but observed through the opened one: both have to show
    // the same end and the same code.
    EXPECT_TRUE(TerminateProcess(Info.hProcess, 0x1234));
    EXPECT_EQ(WaitForSingleObject(Opened, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(Opened, &Code));
    EXPECT_EQ(Code, 0x1234u);
    EXPECT_EQ(ImageOf(Opened), u"C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe") << "kept while the handle is";
    CloseHandle(Opened);
    EXPECT_EQ(ExitCodeOf(Info), 0x1234u);
}

// The process id is kept after the first question; a forked child is
// another process and is told its own.
TEST_F(ProcessTest, AForkedChildHasItsOwnProcessId)
{
    // Asked before the fork on purpose, so that an id kept from this call is there for the child
    // to inherit wrongly.
    ASSERT_EQ(GetCurrentProcessId(), (DWORD)getpid());
    pid_t Child = fork();
    ASSERT_NE(Child, -1);
    // The child answers through its exit status and leaves with _exit, so it does not run on into
    // the rest of the test or the fixture's cleanup.
    if (Child == 0)
        _exit(GetCurrentProcessId() == (DWORD)getpid() && GetCurrentProcessId() != (DWORD)getppid() ? 0 : 1);
    int Status = -1;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
}

// A process started some other way is watched through Linux: running while
// it runs, signalled and no longer STILL_ACTIVE once it ended, with the
// program it ran (here the test's own, which has no Windows path).
TEST_F(ProcessTest, AStrangerIsWatchedUntilItEnds)
{
    // The pipe keeps the child alive for as long as the test wants: its read blocks until a byte
    // arrives.
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    if (Child == 0) {
        char Byte;
        // With its own copy of the write end closed, the child gets end of file if the test goes
        // away, and exits with 4 instead of blocking for good.
        close(Pipe[1]);
        _exit(read(Pipe[0], &Byte, 1) == 1 ? 3 : 4);
    }
    close(Pipe[0]);
    HANDLE Opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)Child);
    ASSERT_NE(Opened, nullptr) << GetLastError();
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeProcess(Opened, &Code));
    EXPECT_EQ(Code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(Opened, 20), (DWORD)WAIT_TIMEOUT);
    char Exe[4096];
    // readlink writes no closing zero, so the string is built from the returned length. The forked
    // child runs the same program as the test, so the test's own path is the one expected.
    ssize_t N = readlink("/proc/self/exe", Exe, sizeof Exe - 1);
    ASSERT_GT(N, 0);
    std::string Own(Exe, (size_t)N);
    EXPECT_EQ(ImageOf(Opened), std::u16string(Own.begin(), Own.end()));

    ASSERT_EQ(write(Pipe[1], "x", 1), 1);
    close(Pipe[1]);
    // The child has not been reaped yet, so its id still exists on Linux; the wait must go by its
    // state and not by whether the id is there.
    EXPECT_EQ(WaitForSingleObject(Opened, 20000), WAIT_OBJECT_0) << "a zombie has ended too";
    EXPECT_TRUE(GetExitCodeProcess(Opened, &Code));
    // The child left with 3, but the check asks just for a code that no longer says it is running.
    EXPECT_NE(Code, (DWORD)STILL_ACTIVE);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // Reaping removes the process from Linux, and the open handle must still count as signalled.
    EXPECT_EQ(WaitForSingleObject(Opened, 0), WAIT_OBJECT_0);
    CloseHandle(Opened);

    // The reaped child's id names no process now (unless Linux gave it out
    // again at once, which it does not do while ids remain).
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)Child), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The system process opens for nobody, whatever runs as 4 on Linux.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 4), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, UserName)
{
    // The effective user is the one expected, taken from the system's account list.
    std::string Expected = getpwuid(geteuid())->pw_name;
    WCHAR Wide[64];
    DWORD Size = 64;
    ASSERT_TRUE(GetUserNameW(Wide, &Size));
    // The size returned counts the closing zero: a name of 8 letters gives 9.
    EXPECT_EQ(Size, Expected.size() + 1);
    EXPECT_EQ(std::u16string(Wide), std::u16string(Expected.begin(), Expected.end()));
    char Narrow[64];
    Size = 64;
    ASSERT_TRUE(GetUserNameA(Narrow, &Size));
    EXPECT_EQ(std::string(Narrow), Expected);

    Size = (DWORD)Expected.size();    // no room for the zero
    EXPECT_FALSE(GetUserNameW(Wide, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    // On failure Size is set to what is needed, so a caller can enlarge the buffer and ask again.
    EXPECT_EQ(Size, Expected.size() + 1);
    Size = 0;
    // A null buffer of size 0 is a plain question for the needed size and must not be written to.
    EXPECT_FALSE(GetUserNameA(NULL, &Size));
    EXPECT_EQ(Size, Expected.size() + 1);
}
}
