// The service control manager over the driver service PLVMRX, its host
// plvmrxd running the test driver: what callers of each kind may open, a
// start that returns once the control device answers, the state every
// process sees, and a stop that ends the host.
#include "svc/svc.h"
#include "svc/svctest.h"

#include "testing/hosttest.h"
#include "testing/peers.h"
#include "win32/tests/inchild.h"

#include <pwd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {
// Registers PLVMRX with the test driver in the test's root. The tests start the host through the
// service manager, not through StartHost, so Host stays -1 until TearDown asks the service for its
// process id.
class ScmTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        if (getuid() != 0) {
            if (PlvTest_InCi())
                FAIL() << "CI runs as root";
            GTEST_SKIP() << "the service control manager starts its host as root";
        }
        // Other users reach the registry and the state, as on a machine.
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        // The ASSERTs in RegisterDriver return only from RegisterDriver itself; the wrapper makes
        // SetUp stop too, so no test body runs on a half-written registration.
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_TEST_DRIVER));
        SvcTest_SetValue(u"Type", SERVICE_KERNEL_DRIVER);
        SvcTest_SetValue(u"Start", 3);
    }

    // The process id has to be read before the base's TearDown, which kills and reaps Host only
    // when it is above 0. A stopped service reports 0, which becomes the -1 of a fixture without a
    // host.
    void TearDown() override
    {
        // A host a failed test left running goes with the test.
        Host = (pid_t)SvcTest_Status().dwProcessId;
        if (Host == 0)
            Host = -1;
        PlvHostTest::TearDown();
    }

    // Waits (bounded) for the host to end after a stop.
    static DWORD AwaitStopped()
    {
        // Up to 400 naps of 25 ms, about 10 seconds. A host that is still there afterwards yields
        // its last state rather than an error, so the caller's comparison shows it.
        for (int I = 0; I < 400 && SvcTest_Status().dwCurrentState != SERVICE_STOPPED; I++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return SvcTest_Status().dwCurrentState;
    }

    // True when the control device can be opened through its link \\.\PLVMRXDN. No request is
    // sent, so this shows only that the open succeeds.
    static bool DeviceAnswers()
    {
        HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (Device == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(Device);
        return true;
    }

    // Gives the owner's uid and the permission bits, both in decimal: root's folder with mode 0755
    // is "0 493", root's file with 0644 is "0 420".
    static std::string OwnerOf(const std::string& Path)
    {
        struct stat Info;
        return stat(Path.c_str(), &Info) == 0 ? std::to_string(Info.st_uid) + " " + std::to_string(Info.st_mode & 0777)
                                              : "none";
    }
};

TEST_F(ScmTest, StartsTheHostUntilItAnswersAndStopsIt)
{
    if (!CanMount())
        GTEST_SKIP() << "the host mounts: needs root and /dev/fuse";
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(Manager, nullptr) << GetLastError();
    // Clears the last error so that the code checked below must come from the failed open.
    SetLastError(0);
    EXPECT_EQ(OpenServiceW(Manager, u"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
    // The service is registered as PLVMRX; the lower-case spelling checks that names match without
    // regard to case.
    SC_HANDLE Service = OpenServiceW(Manager, u"plvmrx", SERVICE_ALL_ACCESS);
    ASSERT_NE(Service, nullptr) << GetLastError();
    SERVICE_STATUS S = {};
    ASSERT_TRUE(QueryServiceStatus(Service, &S));
    EXPECT_EQ(S.dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_EQ(S.dwServiceType, (DWORD)SERVICE_KERNEL_DRIVER);
    EXPECT_FALSE(ControlService(Service, SERVICE_CONTROL_STOP, &S));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_FALSE(DeviceAnswers());

    ASSERT_TRUE(StartServiceW(Service, 0, nullptr)) << GetLastError() << "\n"
                                                     << PlvTest_ReadFile(Root() + "/services/PLVMRX.log");
    // Returned once the device answers.
    EXPECT_TRUE(DeviceAnswers());
    SERVICE_STATUS_PROCESS Running = SvcTest_Status();
    EXPECT_EQ(Running.dwCurrentState, (DWORD)SERVICE_RUNNING);
    EXPECT_EQ(Running.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
    ASSERT_NE(Running.dwProcessId, 0u);
    // The space ends the uid, so the first two characters match for uid 0 only; 1000 would give
    // "10".
    EXPECT_EQ(OwnerOf("/proc/" + std::to_string(Running.dwProcessId)).substr(0, 2), "0 ");
    std::ifstream Comm("/proc/" + std::to_string(Running.dwProcessId) + "/comm");
    std::string Name;
    std::getline(Comm, Name);
    EXPECT_EQ(Name, "plvmrxd");
    // The state is root's, one for every process.
    EXPECT_EQ(OwnerOf(Root() + "/services"), "0 493");
    EXPECT_EQ(OwnerOf(Root() + "/services/PLVMRX"), "0 420");
    EXPECT_FALSE(StartServiceW(Service, 0, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
    // Another user's process sees the same host running.
    if (const passwd* Other = getpwnam("plvtest2")) {
        DWORD Pid = Running.dwProcessId;
        // The state is read in a process with the other user's uid and gid, and the lambda's true
        // comes back as 0.
        EXPECT_EQ(Win32Test_InChild(
                      [Pid] {
                          SERVICE_STATUS_PROCESS Seen = SvcTest_Status();
                          return Seen.dwCurrentState == SERVICE_RUNNING && Seen.dwProcessId == Pid;
                      },
                      (int)Other->pw_uid, (int)Other->pw_gid),
                  0);
    } else if (PlvTest_InCi()) {
        ADD_FAILURE() << "CI has the user plvtest2 (tools/setup)";
    }

    ASSERT_TRUE(ControlService(Service, SERVICE_CONTROL_STOP, &S)) << GetLastError();
    // The host may end before ControlService returns or after it, so both states are right here;
    // the wait below settles it.
    EXPECT_TRUE(S.dwCurrentState == SERVICE_STOP_PENDING || S.dwCurrentState == SERVICE_STOPPED)
        << S.dwCurrentState;
    EXPECT_EQ(AwaitStopped(), (DWORD)SERVICE_STOPPED);
    EXPECT_TRUE(SvcTest_Ended(Running.dwProcessId));
    EXPECT_EQ(SvcTest_Status().dwProcessId, 0u);
    EXPECT_FALSE(DeviceAnswers());
    EXPECT_FALSE(ControlService(Service, SERVICE_CONTROL_STOP, &S));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_NOT_ACTIVE);

    // And again, as a console starts it anew.
    ASSERT_TRUE(StartServiceW(Service, 0, nullptr)) << GetLastError();
    // A second host has to be a new process; the old id here would mean stale state.
    EXPECT_NE(SvcTest_Status().dwProcessId, Running.dwProcessId);
    ASSERT_TRUE(ControlService(Service, SERVICE_CONTROL_STOP, &S));
    EXPECT_EQ(AwaitStopped(), (DWORD)SERVICE_STOPPED);
    EXPECT_TRUE(CloseServiceHandle(Service));
    EXPECT_TRUE(CloseServiceHandle(Manager));
    EXPECT_FALSE(CloseServiceHandle(Manager));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(ScmTest, AServiceThatCannotRunIsRefused)
{
    // One reason for a refused start: either a registry value (Value, Data) or, with BadImage, a
    // module path that does not exist. A null Value leaves the values set by the loop in place.
    struct Case {
        const char* What;
        LPCWSTR Value;
        DWORD Data;
        bool BadImage;
        DWORD Error;
    } Cases[] = {
        {"disabled", u"Start", SERVICE_DISABLED, false, ERROR_SERVICE_DISABLED},
        {"own process", u"Type", 0x10, false, ERROR_NOT_SUPPORTED},
        {"no driver module", nullptr, 0, true, ERROR_PROCESS_ABORTED},
    };
    for (const Case& C : Cases) {
        // Each round writes the whole registration anew, since the rounds share one root. Without
        // it the first round's SERVICE_DISABLED would still stand when the second expects
        // ERROR_NOT_SUPPORTED.
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(C.BadImage ? Root() + "/no-such-module.so" : PLV_TEST_DRIVER));
        SvcTest_SetValue(u"Type", SERVICE_KERNEL_DRIVER);
        SvcTest_SetValue(u"Start", 3);
        if (C.Value != nullptr)
            SvcTest_SetValue(C.Value, C.Data);
        SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE Service = OpenServiceW(Manager, u"PLVMRX", SERVICE_ALL_ACCESS);
        ASSERT_NE(Service, nullptr);
        EXPECT_FALSE(StartServiceW(Service, 0, nullptr)) << C.What;
        EXPECT_EQ(GetLastError(), C.Error) << C.What;
        EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED) << C.What;
        CloseServiceHandle(Service);
        CloseServiceHandle(Manager);
    }
}

TEST_F(ScmTest, OnlyAnElevatedCallerGetsMoreThanQueries)
{
    const passwd* P = getpwnam("plvtest2");
    if (P == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI has the user plvtest2 (tools/setup)";
        GTEST_SKIP() << "needs the user plvtest2";
    }
    // Runs in the child as the other user and answers with one bool, so it stops at the first
    // access that differs from the expected one.
    auto Probe = [] {
        SetLastError(0);
        if (OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (Manager == nullptr || OpenServiceW(Manager, u"PLVMRX", SERVICE_ALL_ACCESS) != nullptr ||
            GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        // A missing service is reported as missing even to this caller, not hidden behind
        // ERROR_ACCESS_DENIED.
        if (OpenServiceW(Manager, u"NoSuchService", SERVICE_QUERY_STATUS) != nullptr ||
            GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
            return false;
        SC_HANDLE Service = OpenServiceW(Manager, u"PLVMRX", SERVICE_QUERY_STATUS);
        SERVICE_STATUS S = {};
        // With a query-only handle the state can be read and a start is denied.
        return Service != nullptr && QueryServiceStatus(Service, &S) && S.dwCurrentState == SERVICE_STOPPED &&
               !StartServiceW(Service, 0, nullptr) && GetLastError() == ERROR_ACCESS_DENIED;
    };
    EXPECT_EQ(Win32Test_InChild(Probe, (int)P->pw_uid, (int)P->pw_gid), 0);
}
}
