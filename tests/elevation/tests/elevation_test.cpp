// Elevation by consent: plvelevate serves the test's root as root, and a
// program of an administrator (plvtest2) re-runs itself through "runas";
// with the scripted consent it runs as root, starts the driver service (the
// real plvmrxd with the driver module, which plvioctl then reaches) and
// stops it again. A refused consent starts nothing; an ordinary user
// (plvtest3) is refused without a prompt, and so is a request that names
// anything but a program of the system's images. An ordinary user's idle
// connections neither take the administrator's turn nor are kept long.
#include "security/elevateframe.h"
#include "svc/svc.h"
#include "svc/svctest.h"

#include "testing/hosttest.h"
#include "testing/peers.h"

#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {
class ElevationTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        // User() hands out pointers into this vector. Room for two keeps Admin valid when Standard
        // is added; a third user needs a larger reserve.
        Users.reserve(2);
        if (!CanMount())
            GTEST_SKIP() << "needs root and /dev/fuse";
        Admin = User("plvtest2");
        Standard = User("plvtest3");
        if (Admin == nullptr || Standard == nullptr)
            GTEST_SKIP() << "needs the users plvtest2 and plvtest3 (tools/setup)";
        if (!AnAdministrator("plvtest2")) {
            if (PlvTest_InCi())
                FAIL() << "CI has plvtest2 in the group plvadmins (tools/setup)";
            GTEST_SKIP() << "needs plvtest2 in the group plvadmins (tools/setup)";
        }
        // The users' programs reach the root, its registry and window folder.
        ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
        // mkdir's mode is cut by the umask, so chmod sets it again. The sticky bit lets each user
        // create files here without removing another's.
        ASSERT_EQ(mkdir((Root() + "/win").c_str(), 01777), 0);
        ASSERT_EQ(chmod((Root() + "/win").c_str(), 01777), 0);
        Boxes = Root() + "/boxes";
        ASSERT_EQ(mkdir(Boxes.c_str(), 0777), 0);
        ASSERT_EQ(chmod(Boxes.c_str(), 0777), 0);
        Script = Boxes + "/consent";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(SetParameter());
        // Start 3 is a demand start: the service stays stopped until a test asks for it.
        SvcTest_SetValue(u"Type", SERVICE_KERNEL_DRIVER);
        SvcTest_SetValue(u"Start", 3);
        std::string PidFile = Root() + "/plvelevate.pid";
        // The shell writes its own pid and exec keeps it, so the file names the broker itself, and
        // TearDown's signal reaches it directly.
        ASSERT_TRUE(Broker.Start({"/bin/sh", "-c", "echo $$ > " + PidFile + "; exec " + PLV_ELEVATE + " --root " + Root()},
                                 {"PLV_MESSAGEBOX_SCRIPT=" + Script}, -1, -1, true));
        std::string Line;
        ASSERT_TRUE(PlvTest_WaitForFileLine(PidFile, 20, &Line));
        BrokerPid = (pid_t)std::stol(Line);
        std::string Socket = Root() + "/plvelevate.sock";
        // The pid is written before plvelevate even begins, so it says nothing about readiness.
        // The socket's appearance does; 200 tries of 25 ms allow it about 5 s.
        for (int I = 0; I < 200 && access(Socket.c_str(), F_OK) != 0; I++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(access(Socket.c_str(), F_OK), 0) << "plvelevate did not serve";
    }

    void TearDown() override
    {
        // The service's process id is read before the broker and the base fixture are taken down.
        // An id of 0 means no process and is stored as -1.
        Host = (pid_t)SvcTest_Status().dwProcessId;
        if (Host == 0)
            Host = -1;
        // TearDown also runs after a skipped SetUp, when BrokerPid is still -1; kill with -1 would
        // signal every process root can reach.
        if (BrokerPid > 0) {
            kill(BrokerPid, SIGTERM);
            int Exit;
            Broker.Finish(&Exit);
        }
        PlvHostTest::TearDown();
    }

    static bool AnAdministrator(const char* Name)
    {
        // gr_mem lists only the members named in the group's entry: a user who has plvadmins
        // merely as his primary group is not found. A missing group gives false.
        const group* Admins = getgrnam("plvadmins");
        for (char** Member = Admins != nullptr ? Admins->gr_mem : nullptr; Member != nullptr && *Member != nullptr;
             Member++)
            if (strcmp(*Member, Name) == 0)
                return true;
        return false;
    }

    const passwd* User(const char* Name)
    {
        const passwd* P = getpwnam(Name);
        if (P == nullptr) {
            if (PlvTest_InCi())
                ADD_FAILURE() << "CI runs with the user " << Name << " (tools/setup)";
            return nullptr;
        }
        // getpwnam reuses its storage on the next call, hence the copy. It is shallow: rely on the
        // numeric ids only, since the string pointers still lead into that storage.
        Users.push_back(*P);
        return &Users.back();
    }

    // plvsvctest as the user, with the consent Answer in the script.
    std::string Run(const passwd* As, const std::vector<std::string>& Args, const char* Answer = "YES",
                    const std::vector<std::string>& Extra = {})
    {
        // The temporary stream closes at the end of the statement, so the answer is on disk before
        // the program starts. Each run replaces the previous answer.
        std::ofstream(Script) << Answer << "\n";
        chmod(Script.c_str(), 0644);
        std::vector<std::string> Argv = {PLV_SVCTEST};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        std::vector<std::string> Env = {"PLV_ROOT=" + Root()};
        Env.insert(Env.end(), Extra.begin(), Extra.end());
        int Exit = 0;
        // The exit status is dropped: the tests compare the printed output, which carries the
        // elevated program's own exit code.
        return PlvTest_RunProgram(Argv, &Exit, Env, (int)As->pw_uid, (int)As->pw_gid);
    }

    // The log beside the consent script, which grows over a test's runs. Tests take an empty
    // result as proof that nobody was asked.
    std::string Prompts() { return PlvTest_ReadFile(Script + ".log"); }

    PlvClientProgram Broker;
    pid_t BrokerPid = -1;
    std::vector<passwd> Users;
    const passwd* Admin = nullptr;
    const passwd* Standard = nullptr;
    std::string Boxes, Script;
};

TEST_F(ElevationTest, AConsentedRerunStartsAndStopsTheDriverService)
{
    EXPECT_EQ(Run(Admin, {"scm"}), "scm 5\n");
    // By ShellExecute's convention a result above 32 is success, so 33 means the program was
    // started; its own exit code follows on the next line.
    EXPECT_EQ(Run(Admin, {"runas", "admin"}), "runas 1 error 0 result 33\nexit 0\n");
    // The prompt showed in the caller's session, naming the program and him.
    std::string Shown = Prompts();
    EXPECT_NE(Shown.find("Elevation\t"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("plvsvctest.exe"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("plvtest2"), std::string::npos) << Shown;
    // Nothing of the caller's environment reaches the elevated program.
    EXPECT_EQ(Run(Admin, {"runas", "env", "PLV_CALLERS_OWN"}, "YES", {"PLV_CALLERS_OWN=1"}),
              "runas 1 error 0 result 33\nexit 0\n");

    EXPECT_EQ(Run(Admin, {"runas", "sc", "start"}), "runas 1 error 0 result 33\nexit 0\n");
    // Kept from before the stop, because the process id is needed at the end to see that this very
    // process is gone.
    SERVICE_STATUS_PROCESS Running = SvcTest_Status();
    ASSERT_EQ(Running.dwCurrentState, (DWORD)SERVICE_RUNNING);
    struct stat Info;
    // The owner of /proc/<pid> is the process's effective user, so uid 0 shows that the service
    // runs as root.
    ASSERT_EQ(stat(("/proc/" + std::to_string(Running.dwProcessId)).c_str(), &Info), 0);
    EXPECT_EQ(Info.st_uid, 0u);
    // The real host answers the user's control calls.
    int Exit = 0;
    // Sent as the administrator without elevation. Only the 17 characters of the status are
    // compared, whatever data follows them.
    std::string Reply = PlvTest_RunProgram({PLV_IOCTL, "GETLIST", "--out", "26"}, &Exit, {"PLV_ROOT=" + Root()},
                                           (int)Admin->pw_uid, (int)Admin->pw_gid);
    EXPECT_EQ(Reply.substr(0, 17), "status 0x00000000") << Reply;

    EXPECT_EQ(Run(Admin, {"runas", "sc", "stop"}), "runas 1 error 0 result 33\nexit 0\n");
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_TRUE(SvcTest_Ended(Running.dwProcessId));
}

TEST_F(ElevationTest, ARefusedConsentStartsNothing)
{
    // 1223 is ERROR_CANCELLED, and result 5 is ShellExecute's access denied. The prompt must have
    // been shown, unlike for an ordinary user.
    EXPECT_EQ(Run(Admin, {"runas", "sc", "start"}, "NO"), "runas 0 error 1223 result 5\n");
    EXPECT_NE(Prompts().find("Elevation\t"), std::string::npos);
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
}

TEST_F(ElevationTest, AnOrdinaryUserIsRefusedWithoutAPrompt)
{
    // The script would answer YES, so the refusal cannot come from the consent. Error 5, access
    // denied, sets it apart from a cancelled prompt's 1223.
    EXPECT_EQ(Run(Standard, {"runas", "sc", "start"}), "runas 0 error 5 result 5\n");
    EXPECT_EQ(Prompts(), "");
    EXPECT_EQ(SvcTest_Status().dwCurrentState, (DWORD)SERVICE_STOPPED);
}

TEST_F(ElevationTest, AnotherUsersIdleConnectionsTakeNoTurnAndEndSoon)
{
    constexpr int Idle = 20;
    std::string Path = Root() + "/plvelevate.sock";
    // Ready carries bytes from child to parent, Go from parent to child. The order is: all
    // connections open, administrator's run, Go, then the child's count of ended connections.
    int Ready[2], Go[2];
    ASSERT_EQ(pipe(Ready), 0);
    ASSERT_EQ(pipe(Go), 0);
    pid_t Child = fork();
    // The child gives up its group before its user, since without root it could no longer change
    // the group. It leaves through _exit, so that the test program's exit handlers do not run
    // twice.
    if (Child == 0) {
        // plvtest3 connects again and again and says nothing.
        if (setgid(Standard->pw_gid) != 0 || setuid(Standard->pw_uid) != 0)
            _exit(90);
        std::vector<int> Held;
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
        for (int I = 0; I < Idle; I++) {
            int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (connect(Fd, (const sockaddr*)&Address, sizeof Address) != 0)
                _exit(91);
            Held.push_back(Fd);
        }
        char Byte = 'r';
        // Blocking on Go keeps all 20 connections open while the administrator's run takes place.
        if (write(Ready[1], &Byte, 1) != 1 || read(Go[0], &Byte, 1) != 1)
            _exit(92);
        // Each one is answered (refused) and ended by the broker.
        char Ended = 0;
        for (int Fd : Held) {
            pollfd P = {Fd, POLLIN, 0};
            ElevateReply R;
            // Replies are drained until recv reports the end or an error. If poll waits 10 s in
            // vain, revents stays 0 and the connection is not counted.
            while (poll(&P, 1, 10000) == 1 && recv(Fd, &R, sizeof R, 0) > 0) {
            }
            Ended += (char)(P.revents != 0);
        }
        _exit(write(Ready[1], &Ended, 1) == 1 ? 0 : 93);
    }
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    EXPECT_EQ(Run(Admin, {"runas", "admin"}), "runas 1 error 0 result 33\nexit 0\n");
    ASSERT_EQ(write(Go[1], &Byte, 1), 1);
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    // All 20 must have ended; a smaller count means the broker left some open.
    EXPECT_EQ(Byte, Idle);
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    for (int Fd : {Ready[0], Ready[1], Go[0], Go[1]})
        close(Fd);
}

// The broker itself takes only a program's name from the image table,
// whatever a caller sends it.
TEST_F(ElevationTest, TheBrokerStartsOnlyTheSystemsPrograms)
{
    // A path is refused even when it ends in plvsvctest.exe, the program the other tests elevate
    // by consent.
    struct Case {
        const char16_t* Image;
        uint32_t Error;
    } Cases[] = {
        {u"/bin/sh", ERROR_FILE_NOT_FOUND},
        {u"C:\\Program Files\\Pelam\\LVDrive\\plvsvctest.exe", ERROR_FILE_NOT_FOUND},
        {u"PLVNP.dll", ERROR_FILE_NOT_FOUND},
        {u"nosuchprogram.exe", ERROR_FILE_NOT_FOUND},
    };
    // Consent would be given if asked, so a refusal below comes from the broker's own checks.
    std::ofstream(Script) << "YES\n";
    std::string Path = Root() + "/plvelevate.sock";
    // Each request has its own connection. SOCK_SEQPACKET keeps message boundaries, so one send is
    // one whole frame and one recv one whole reply.
    auto Ask = [&](const std::string& Frame) {
        ElevateReply R = {};
        int Fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
        EXPECT_EQ(connect(Fd, (const sockaddr*)&Address, sizeof Address), 0);
        EXPECT_EQ(send(Fd, Frame.data(), Frame.size(), 0), (ssize_t)Frame.size());
        EXPECT_EQ(recv(Fd, &R, sizeof R, 0), (ssize_t)sizeof R);
        close(Fd);
        return R;
    };
    for (const Case& C : Cases) {
        std::u16string Image = C.Image;
        // The header gives the name's length in UTF-16 units, while the bytes appended are twice
        // that: "/bin/sh" is announced as 7 and adds 14 bytes.
        ElevateRequest Q = {ElevateFrameMagic, SW_HIDE, (uint16_t)Image.size(), 0, 0};
        std::string Frame((const char*)&Q, sizeof Q);
        Frame.append((const char*)Image.data(), Image.size() * 2);
        ElevateReply R = Ask(Frame);
        EXPECT_EQ(R.Kind, (uint32_t)ElevateReplyKind::Refused);
        EXPECT_EQ(R.Value, C.Error);
    }
    // A frame whose lengths disagree is refused too.
    ElevateRequest Q = {ElevateFrameMagic, SW_HIDE, 40, 0, 0};
    // The header announces 40 units but no name follows. The error is the invalid parameter, not
    // the file not found of an unknown name.
    ElevateReply R = Ask(std::string((const char*)&Q, sizeof Q));
    EXPECT_EQ(R.Kind, (uint32_t)ElevateReplyKind::Refused);
    EXPECT_EQ(R.Value, (uint32_t)ERROR_INVALID_PARAMETER);
    // One check for all five requests: none of them got as far as a prompt.
    EXPECT_EQ(Prompts(), "");
}
}
