// plvk2u against the driver in plvmrxd, as the user it serves: its workers
// park their calls, a second start and "-k" find the running one, and the
// driver's end ends it.
#include "reflectorhost.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

class ReflectorProcessTest : public PlvReflectorHostTest {
protected:
    void SetUp() override
    {
        PlvReflectorHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        User = ReflectorUser();
        if (User == nullptr)
            GTEST_SKIP() << "needs root and the user " << PlvReflectorUser << " (tools/setup)";
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
    }

    passwd* User = nullptr;
};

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
