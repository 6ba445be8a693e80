// The console's control of the driver service against the service control
// manager, which runs the real plvmrxd with the driver module: started and
// stopped (the stop awaited) by an elevated caller; refused to plvtest2, an
// administrator without elevation, and re-run elevated through plvelevate
// with the scripted consent; refused without a re-run to plvtest3. With
// the service up, the driver's text encryption round-trips, its allocation
// details are answered "not implemented", and a token hand-over with too
// long a password is refused before anything is sent.
#include "console/driverservice.h"
#include "console/tests/logframe.h"
#include "elevationbroker.h"

#include "svc/svc.h"
#include "svc/svctest.h"

#include "support/narrowstring.h"
#include "support/texthelpers.h"

#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/waitfor.h"
#include "win32/tests/inchild.h"

#include <pwd.h>

namespace {
class DriverServiceTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        if (!CanMount())
            GTEST_SKIP() << "needs root and /dev/fuse";
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((Root() + "/win").c_str(), 01777), 0);
        ASSERT_EQ(chmod((Root() + "/win").c_str(), 01777), 0);
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(SetParameter());
        SvcTest_SetValue(u"Type", SERVICE_KERNEL_DRIVER);
        SvcTest_SetValue(u"Start", 3);
    }

    void TearDown() override
    {
        Host = (pid_t)SvcTest_Status().dwProcessId;
        if (Host == 0)
            Host = -1;
        Broker.Stop();
        PlvHostTest::TearDown();
    }

    // The user Name (PlvTest_ConsoleUser).
    bool User(const char* Name, bool Administrator, passwd& Out)
    {
        return PlvTest_ConsoleUser(Name, Administrator, Out);
    }

    static BOOL RerunAsTheTestProgram(const WCHAR* Parameters)
    {
        // The console re-runs itself; here the service test program plays
        // the elevated console's "-a -sc start" and "-a -sc stop".
        std::u16string Command = wcsstr(Parameters, u"stop") != NULL ? u"sc stop" : u"sc start";
        return (INT_PTR)ShellExecuteW(NULL, u"runas", u"plvsvctest.exe", Command.c_str(), NULL, SW_SHOWNORMAL) > 32;
    }

    PlvElevationBroker Broker;
};

TEST_F(DriverServiceTest, AnElevatedCallerStartsTheServiceAndTheDriverAnswers)
{
    LogFrame Frame;
    Frame.ModifyFlags(0, DRVUIFLAG_DRIVERUNAVAILABLE);
    DriverServiceControl Control(&Frame);
    ASSERT_EQ(Control.StartMrxService(), 0u) << Frame.Log() << PlvTest_ReadFile(Root() + "/services/PLVMRX.log");
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_RUNNING);
    EXPECT_TRUE(Frame.Logged("Starting PLVMRX.")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("StartService succeeded.")) << Frame.Log();
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERUNAVAILABLE, 0u);
    EXPECT_EQ(Frame.Startups, 1);
    EXPECT_TRUE(Frame.Elevations.empty());
    // Already running: the manager's error, logged with its text.
    EXPECT_EQ(Control.StartMrxService(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_NE(Frame.Log().find("StartService failed: code 1056; "), std::string::npos) << Frame.Log();

    // Texts of 1 to 5 bytes go through the driver and back.
    for (const char16_t* Text : {u"a", u"ab", u"abc", u"abcd", u"abcde", u"\u00e4"}) {
        AString Encrypted, Decrypted;
        ASSERT_EQ(MrxEncryptText(Text, Encrypted), S_OK) << std::string(Text, Text + wcslen(Text));
        EXPECT_NE(strcmp(Encrypted.GetText(), ""), 0);
        std::u16string Wide(Encrypted.GetText(), Encrypted.GetText() + strlen(Encrypted.GetText()));
        ASSERT_EQ(MrxDecryptText(Wide.c_str(), Decrypted), S_OK);
        std::string Utf8 = Wide_ToUtf8(Text);
        EXPECT_EQ(std::string(Decrypted.GetText()), Utf8);
    }
    // An empty text is refused (an invalid device request) and the output
    // left alone.
    AString Kept("kept");
    EXPECT_EQ(MrxEncryptText(u"", Kept), (HRESULT)0x80070001);
    EXPECT_STREQ(Kept.GetText(), "kept");

    // The driver keeps no allocation details: not implemented, which
    // reaches user mode as ERROR_INVALID_FUNCTION.
    Control.OnShowDriverAllocDetails();
    EXPECT_TRUE(Frame.Logged("OnShowDriverAllocDetails started")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("OnShowDriverAllocDetails stopped: HR=0x80070001")) << Frame.Log();
    EXPECT_EQ(Frame.Log().find("ALLOCATION DETAILS"), std::string::npos);
    BYTE Stats[160];
    EXPECT_EQ(Control.MrxGetAllocStats(Stats), (HRESULT)0x80070001);
    EXPECT_EQ(Frame.GetFlags() & DRVUIFLAG_DRIVERCALL, 0u);

    // A password of 40 characters is refused before anything is sent; the
    // log holds neither it nor the token.
    std::u16string Password(40, u'p');
    EXPECT_EQ(Control.SaveLVAuthToken(7, u"demo", Password.c_str(), "TOKEN-SECRET"), 87u);
    EXPECT_TRUE(Frame.Logged("SaveLVAuthToken: RES=87")) << Frame.Log();
    EXPECT_EQ(Frame.Log().find("TOKEN-SECRET"), std::string::npos);
    EXPECT_EQ(Frame.Log().find("pppp"), std::string::npos);

    // The stop returns once the host has ended.
    DWORD Pid = SvcTest_Status().dwProcessId;
    EXPECT_EQ(Control.StopMrxService(), 0u) << Frame.Log();
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_TRUE(SvcTest_Ended(Pid));
    EXPECT_EQ(Frame.Shutdowns, 1);
    // The reply carries the state the stop had reached: pending, or already
    // stopped when the host ended before the manager answered.
    EXPECT_TRUE(Frame.Logged("SERVICE_CONTROL_STOP succeeded (status code 3).") ||
                Frame.Logged("SERVICE_CONTROL_STOP succeeded (status code 1)."))
        << Frame.Log();
    // Without the driver the calls answer the open's error.
    AString Out;
    EXPECT_EQ(MrxEncryptText(u"abc", Out), (HRESULT)0x80070002);
}

// The program's switches: "-encrypt" prints the driver's text and
// "-decrypt" of that text prints the original, exit code 0 both; without
// the driver "-encrypt" prints the open's error, the exit code its low byte.
TEST_F(DriverServiceTest, TheProgramsTextSwitchesRoundTripThroughTheDriver)
{
    auto Drive = [&](const std::vector<std::string>& Args, std::string& Out) {
        std::vector<std::string> Argv = {PLV_DRIVE};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        int Status = -1;
        Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()});
        return WIFEXITED(Status) ? (int)WEXITSTATUS(Status) : -1000;
    };
    std::string Out;
    EXPECT_EQ(Drive({"-encrypt", "abc"}, Out), 2) << Out;
    EXPECT_NE(Out.find("Encryption failed: error code 0x80070002"), std::string::npos) << Out;

    LogFrame Frame;
    DriverServiceControl Control(&Frame);
    ASSERT_EQ(Control.StartMrxService(), 0u) << Frame.Log();
    for (const char* Text : {"a", "ab", "abc", "abcd", "abcde"}) {
        SCOPED_TRACE(Text);
        ASSERT_EQ(Drive({"-encrypt", Text}, Out), 0) << Out;
        ASSERT_FALSE(Out.empty());
        ASSERT_EQ(Out.back(), '\n');
        std::string Encrypted = Out.substr(0, Out.size() - 1);
        EXPECT_EQ(Encrypted.find_first_of(" \r\n"), std::string::npos) << Out;
        EXPECT_NE(Encrypted, Text);
        ASSERT_EQ(Drive({"-decrypt", Encrypted}, Out), 0) << Out;
        EXPECT_EQ(Out, std::string(Text) + "\n");
    }
    EXPECT_EQ(Control.StopMrxService(), 0u) << Frame.Log();
}

TEST_F(DriverServiceTest, AFilteredAdministratorIsRerunElevated)
{
    passwd Admin;
    if (!User("plvtest2", true, Admin))
        GTEST_SKIP() << "needs plvtest2 in plvadmins (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "YES"));
    auto Start = [] {
        LogFrame Frame;
        Frame.Elevate = RerunAsTheTestProgram;
        DriverServiceControl Control(&Frame);
        bool Ok = (Frame.GetFlags() & DRVUIFLAG_ADMINNOTELEVATED) != 0 && Control.StartMrxService() == 0 &&
                  Frame.Elevations == std::vector<std::u16string>{u"-a -sc start"} &&
                  Frame.Log().find("OpenSCManager failed: code 5; ") != std::string::npos &&
                  Frame.Logged("RunAsAdmin: executing -sc start") &&
                  Frame.Logged("StartService (as admin) succeeded.") && Frame.Startups == 1;
        if (!Ok)
            fprintf(stderr, "%s", Frame.Log().c_str());
        return Ok;
    };
    EXPECT_EQ(Win32Test_InChild(Start, (int)Admin.pw_uid, (int)Admin.pw_gid), 0);
    EXPECT_TRUE(PlvTest_WaitFor([] { return SvcTest_Status().dwCurrentState == SERVICE_RUNNING; }, 20));
    EXPECT_NE(PlvTest_ReadFile(Broker.Script() + ".log").find("Elevation\t"), std::string::npos);

    // The stop is refused the same way and re-run.
    auto Stop = [] {
        LogFrame Frame;
        Frame.Elevate = RerunAsTheTestProgram;
        DriverServiceControl Control(&Frame);
        bool Ok = Control.StopMrxService() == 0 && Frame.Logged("RunAsAdmin: executing -sc stop") &&
                  Frame.Elevations == std::vector<std::u16string>{u"-a -sc stop"};
        if (!Ok)
            fprintf(stderr, "%s", Frame.Log().c_str());
        return Ok;
    };
    EXPECT_EQ(Win32Test_InChild(Stop, (int)Admin.pw_uid, (int)Admin.pw_gid), 0);
    EXPECT_TRUE(PlvTest_WaitFor([] { return SvcTest_Status().dwCurrentState == SERVICE_STOPPED; }, 20));
}

TEST_F(DriverServiceTest, ARefusedConsentOrAnOrdinaryUserStartsNothing)
{
    passwd Admin, Standard;
    if (!User("plvtest2", true, Admin) || !User("plvtest3", false, Standard))
        GTEST_SKIP() << "needs plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "NO"));
    auto Refused = [] {
        LogFrame Frame;
        Frame.Elevate = RerunAsTheTestProgram;
        DriverServiceControl Control(&Frame);
        bool Ok = Control.StartMrxService() == ERROR_ACCESS_DENIED && Frame.Elevations.size() == 1 &&
                  !Frame.Logged("StartService (as admin) succeeded.") && Frame.Startups == 0;
        if (!Ok)
            fprintf(stderr, "%s", Frame.Log().c_str());
        return Ok;
    };
    EXPECT_EQ(Win32Test_InChild(Refused, (int)Admin.pw_uid, (int)Admin.pw_gid), 0);
    EXPECT_NE(PlvTest_ReadFile(Broker.Script() + ".log").find("Elevation\t"), std::string::npos);
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);

    // plvtest3 is no administrator: no re-run is tried.
    auto Ordinary = [] {
        LogFrame Frame;
        Frame.Elevate = RerunAsTheTestProgram;
        DriverServiceControl Control(&Frame);
        bool Ok = Control.StartMrxService() == ERROR_ACCESS_DENIED && Frame.Elevations.empty() &&
                  Frame.Log().find("; UAC=0\n") != std::string::npos && Control.StopMrxService() == ERROR_ACCESS_DENIED &&
                  Frame.Elevations.empty() && Frame.Shutdowns == 0;
        if (!Ok)
            fprintf(stderr, "%s", Frame.Log().c_str());
        return Ok;
    };
    EXPECT_EQ(Win32Test_InChild(Ordinary, (int)Standard.pw_uid, (int)Standard.pw_gid), 0);
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
}
}
