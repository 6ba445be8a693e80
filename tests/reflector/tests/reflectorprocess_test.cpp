// plvk2u against the driver in plvmrxd, as the user it serves: its workers
// park their calls, a second start and "-k" find the running one, and the
// driver's end ends it. Another user's window of the reflector's name,
// which root's search finds, neither stops root's reflector nor is closed
// by it.
#include "reflectorhost.h"

#include "testing/waitfor.h"
#include "win32/win32.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using ReflectorProcessTest = PlvReflectorGroundTest;

TEST_F(ReflectorProcessTest, FourWorkersParkAndASecondStartLeavesThemAlone)
{
    size_t First = StartReflector(User);
    ASSERT_TRUE(AwaitParkedWorkers(4)) << "parked: " << CountLines(u"IoctlSetupRequestCall Pending");
    EXPECT_EQ(CountLines(u"StartReflector"), 1u);
    // The driver took each call for the user's key.
    EXPECT_EQ(CountLines(u"Request SysuserId=54564C50"), 4u);

    std::string Out;
    EXPECT_EQ(RunReflector(User, {}, &Out), -2) << Out;
    EXPECT_EQ(CountLines(u"StartReflector"), 1u);

    EXPECT_EQ(RunReflector(User, {"-k"}, &Out), 0) << Out;
    EXPECT_EQ(FinishReflector(First, &Out), 0) << Out;
    // Nothing runs any more.
    EXPECT_EQ(RunReflector(User, {"-k"}, &Out), -2) << Out;
}

TEST_F(ReflectorProcessTest, AnotherUsersWindowOfTheReflectorsNameStopsNoReflector)
{
    const passwd* Found = getpwnam("plvtest3");
    if (Found == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs with the user plvtest3 (tools/setup)";
        GTEST_SKIP() << "needs the user plvtest3 (tools/setup)";
    }
    passwd Third = *Found, Self = *getpwuid(0);
    ASSERT_EQ(plvfs::PrepareUserFolders(Third.pw_uid), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(LogOn(&Self));
    std::string Folder = Root() + "/posing";
    ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(Folder.c_str(), Third.pw_uid, Third.pw_gid), 0);
    PlvClientProgram Posing;
    ASSERT_TRUE(Posing.Start({PLV_WINAPP, Folder + "/handle"},
                             {"PLV_ROOT=" + Root(), "PLV_WINAPP_CLASS=PLVK2UMessageWnd",
                              "PLV_WINAPP_TITLE=Lumavault Drive Reflector"},
                             (int)Third.pw_uid, (int)Third.pw_gid));
    std::string Handle;
    ASSERT_TRUE(PlvTest_WaitForFileLine(Folder + "/handle", 30, &Handle));
    HWND Posed = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
    ASSERT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector"), Posed);

    // Root has no reflector running: "-k" finds none and closes nothing.
    std::string Out;
    EXPECT_EQ(RunReflector(&Self, {"-k"}, &Out), -2) << Out;
    EXPECT_EQ(SendMessageW(Posed, WM_USER + 21, 1, 2), 3);
    // Root's reflector starts beside it, and "-k" ends that one alone.
    size_t Reflector = StartReflector(&Self);
    auto Own = [&] {
        HWND At = nullptr;
        while ((At = FindWindowExW(HWND_MESSAGE, At, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector")) != nullptr)
            if (At != Posed)
                return true;
        return false;
    };
    ASSERT_TRUE(PlvTest_WaitFor(Own, 20)) << "root's reflector made no window";
    EXPECT_EQ(RunReflector(&Self, {"-k"}, &Out), 0) << Out;
    EXPECT_EQ(FinishReflector(Reflector, &Out), 0) << Out;
    EXPECT_EQ(SendMessageW(Posed, WM_USER + 21, 1, 2), 3);
    EXPECT_TRUE(PostMessageW(Posed, WM_CLOSE, 0, 0));
    int Status = 0;
    Posing.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 23) << Status;
}

TEST_F(ReflectorProcessTest, TheDriversEndEndsTheReflector)
{
    size_t Reflector = StartReflector(User);
    ASSERT_TRUE(AwaitParkedWorkers(4));
    ASSERT_EQ(kill(Host, SIGTERM), 0);
    std::string Out;
    EXPECT_EQ(FinishReflector(Reflector, &Out), 0) << Out;
    EXPECT_GE(CountLines(u"Driver canceled the call"), 1u);
    EXPECT_EQ(CountLines(u"StopReflector"), 1u);
    EXPECT_EQ(CountLines(u"Stopping Reflector"), 4u);
    // The console heard of the end: NOTIFYCHANGE code 1, the rest zero.
    std::ifstream In(ConsoleRecord);
    std::string Line;
    size_t Terminated = 0;
    while (std::getline(In, Line))
        Terminated += Line == "messaging 5 010000000000000000000000";
    EXPECT_EQ(Terminated, 1u);
}

TEST_F(ReflectorProcessTest, WithoutItsChangeNotifierItSaysWhyAndFails)
{
    int Status;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "-u", "PlvOutsideObjects.dll"}, &Status, {}, -1, -1, true);
    ASSERT_EQ(Status, 0) << Out;
    EXPECT_EQ(RunReflector(User, {}, &Out), 1) << Out;
    EXPECT_NE(Out.find("PLVK2U.WinMain: Create failed\nplvk2u: cannot start: the change notifier is not available"),
              std::string::npos)
        << Out;
    EXPECT_EQ(CountLines(u"StartReflector"), 0u);

    EXPECT_EQ(RunReflector(User, {"--help"}, &Out), 0) << Out;
    EXPECT_EQ(Out.rfind("usage: plvk2u [-k]\n", 0), 0u) << Out;
}

// The shell extension's alert record of a checked-out file: a map, an
// event of change code 0x401 and its path.
std::string CheckoutAlertHex()
{
    std::u16string Path = u"a.doc";
    std::string Record(1344 + 2 * Path.size(), '\0');
    PlvK2UEvent Event{};
    Event.Size = (ULONG)(96 + 2 * Path.size());
    Event.Kind = 0x401;
    memcpy(Record.data() + sizeof(PlvServerMap), &Event, sizeof Event);
    memcpy(Record.data() + 1336, Path.data(), 2 * Path.size());
    std::string Hex;
    char Pair[3];
    for (unsigned char C : Record) {
        snprintf(Pair, sizeof Pair, "%02x", C);
        Hex += Pair;
    }
    return Hex;
}

TEST_F(ReflectorProcessTest, AlertsAreTakenOnlyFromTheUsersOwnPrograms)
{
    size_t Reflector = StartReflector(User);
    ASSERT_TRUE(AwaitParkedWorkers(4));
    std::vector<std::string> Send = {PLV_COPYDATA, "PLVK2UMessageWnd", "Lumavault Drive Reflector", "5",
                                     CheckoutAlertHex()};
    // A send returns once the reflector has handled the record, and its
    // log line reached the console before that.
    for (int Round = 1; Round <= 2; Round++) {
        SCOPED_TRACE(Round);
        int Status;
        // Root reaches every user's windows, but his record is not taken.
        std::string Out = PlvTest_RunProgram(Send, &Status, {"PLV_ROOT=" + Root()});
        EXPECT_EQ(Out, "sent 1\n");
        EXPECT_EQ(CountLines(u"Checked out file."), (size_t)Round - 1);
        Out = PlvTest_RunProgram(Send, &Status, {"PLV_ROOT=" + Root()}, (int)User->pw_uid, (int)User->pw_gid);
        EXPECT_EQ(Out, "sent 1\n");
        EXPECT_EQ(CountLines(u"Checked out file."), (size_t)Round);
    }
    std::string Out;
    EXPECT_EQ(RunReflector(User, {"-k"}, &Out), 0) << Out;
    EXPECT_EQ(FinishReflector(Reflector, &Out), 0) << Out;
}

TEST_F(ReflectorProcessTest, WithoutTheDriverTheReflectorRunsWithoutWorkers)
{
    ASSERT_EQ(kill(Host, SIGTERM), 0);
    waitpid(Host, nullptr, 0);
    Host = -1;
    size_t Reflector = StartReflector(User);
    ASSERT_TRUE(AwaitLines(u"Redirector Not Found (2)", 1));
    EXPECT_EQ(CountLines(u"Connecting to driver"), 1u);
    std::string Out;
    EXPECT_EQ(RunReflector(User, {"-k"}, &Out), 0) << Out;
    EXPECT_EQ(FinishReflector(Reflector, &Out), 0) << Out;
}

}  // namespace
