// plvmrxd as a process: with the test driver module as its driver image it
// answers the control device to other processes, as other users, mounts the
// redirector's namespace for each user while he is connected, and exits 0
// on SIGTERM with its socket and its mounts gone. Under the sanitizer build a leak left
// after unload fails the host's exit status.
#include "iomgr/ctlserver.h"
#include "iomgr/ioframe.h"
#include "nt/nt.h"
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* SecondUser = "plvtest2";
constexpr const char* WhoAmI = "142404";        // the test driver's TEST_IOCTL_WHOAMI
constexpr const char* Connect = "14241C";       // TEST_IOCTL_CONNECT
constexpr const char* Disconnect = "142420";    // TEST_IOCTL_DISCONNECT

class HostTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_TEST_DRIVER);
    }

    // Runs Program with Args, its errors in its output; its wait status in
    // *Status. Uid >= 0 runs it as that user.
    static std::string Run(const std::vector<std::string>& Args, int* Status, int Uid = -1, int Gid = -1)
    {
        return PlvTest_RunProgram(Args, Status, {}, Uid, Gid, true);
    }

    void StartHost(const std::string& MountPoint = "") { PlvHostTest::StartHost(PLV_HOST, MountPoint); }

    // A control call with no input or output, as Uid: the client's line.
    std::string Call(const char* Code, int Uid = -1, int Gid = -1)
    {
        int Status;
        return Run({PLV_DEVCLIENT, Code, "", "0"}, &Status, Uid, Gid);
    }
    // Whether Done holds within 10 s (an unmount ends on a thread of its own).
    static bool Eventually(const std::function<bool()>& Done)
    {
        for (int I = 0; I < 200 && !Done(); I++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Done();
    }

    // The uid the driver saw for a WHOAMI from a client run as Uid.
    std::string WhoAmIAs(int Uid, int Gid)
    {
        int Status;
        std::string Out = Run({PLV_DEVCLIENT, WhoAmI, "", "24"}, &Status, Uid, Gid);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
        // "ok 24 " then the identity record: its first u32 is the uid.
        if (Out.size() < 14)
            return Out;
        unsigned Bytes[4];
        for (int i = 0; i < 4; i++)
            sscanf(Out.c_str() + 6 + 2 * i, "%2x", &Bytes[i]);
        return std::to_string(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | Bytes[3] << 24);
    }

    // The type of the mount on Folder in the mount table ("" when none).
    static std::string MountTypeAt(const std::string& Folder)
    {
        char Resolved[PATH_MAX];
        std::string Point = realpath(Folder.c_str(), Resolved) != nullptr ? Resolved : Folder;
        std::ifstream Table("/proc/self/mountinfo");
        std::string Line;
        while (std::getline(Table, Line)) {
            std::istringstream Fields(Line);
            std::string Id, Parent, Dev, Root, At, Field, Type;
            Fields >> Id >> Parent >> Dev >> Root >> At;
            while (Fields >> Field && Field != "-") {
            }
            Fields >> Type;
            if (At == Point)
                return Type;
        }
        return "";
    }

    bool HaveFuse()
    {
        if (access("/dev/fuse", R_OK | W_OK) == 0)
            return true;
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI needs /dev/fuse (tools/setup loads the fuse module)";
        return false;
    }

    void StopHost()
    {
        int Status;
        ASSERT_EQ(kill(Host, SIGTERM), 0);
        ASSERT_EQ(waitpid(Host, &Status, 0), Host);
        Host = -1;
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    }
};

TEST_F(HostTest, ServesOtherProcessesAsTheirUsersAndStopsCleanly)
{
    StartHost();
    EXPECT_EQ(WhoAmIAs(-1, -1), std::to_string(getuid()));

    passwd* Other = getpwnam(SecondUser);
    if (getuid() == 0 && Other != nullptr) {
        // The second user reaches the socket through the test root.
        chmod(Root().c_str(), 0711);
        EXPECT_EQ(WhoAmIAs((int)Other->pw_uid, (int)Other->pw_gid), std::to_string(Other->pw_uid));
    } else if (PlvTest_InCi()) {
        ADD_FAILURE() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
    } else {
        std::printf("skipped: a client as a second user needs root and the user %s (tools/setup)\n", SecondUser);
    }

    // A second host on the same root is refused.
    int Status;
    std::string Out = Run({PLV_HOST, "--root", Root(), "--foreground"}, &Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0);
    EXPECT_NE(Out.find("another host already serves"), std::string::npos) << Out;

    ASSERT_EQ(kill(Host, SIGTERM), 0);
    ASSERT_EQ(waitpid(Host, &Status, 0), Host);
    Host = -1;
    EXPECT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_NE(access(IoHost_ControlSocketPath().c_str(), F_OK), 0) << "the socket is left behind";
}

TEST_F(HostTest, UnusableRootAndUnknownOptionsFailWithAMessage)
{
    std::string File = Root() + "/file";
    close(open(File.c_str(), O_CREAT | O_WRONLY, 0600));
    int Status;
    std::string Out = Run({PLV_HOST, "--root", File, "--foreground"}, &Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0);
    EXPECT_NE(Out.find("is not usable"), std::string::npos) << Out;

    Out = Run({PLV_HOST, "--bogus"}, &Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 2);
    EXPECT_NE(Out.find("Usage"), std::string::npos) << Out;
    Out = Run({PLV_HOST, "--help"}, &Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

TEST_F(HostTest, DetachesOnceServingAndStopsOnRequestOfItsOwnUser)
{
    int Status;
    std::string Out = Run({PLV_HOST, "--root", Root()}, &Status);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    EXPECT_EQ(access(IoHost_ControlSocketPath().c_str(), F_OK), 0);
    EXPECT_EQ(WhoAmIAs(-1, -1), std::to_string(getuid()));
    // A stop request on the socket, from the host's own user.
    int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::string Path = IoHost_ControlSocketPath();
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    ASSERT_EQ(connect(Fd, (sockaddr*)&Address, sizeof Address), 0);
    IoFrameHead Stop{sizeof(IoFrameHead), IoFrameStop, 0, 1};
    ASSERT_EQ(send(Fd, &Stop, sizeof Stop, 0), (ssize_t)sizeof Stop);
    IoFrameHead Head{};
    IoFrameReplyBody Reply{};
    EXPECT_EQ(recv(Fd, &Head, sizeof Head, MSG_WAITALL), (ssize_t)sizeof Head);
    EXPECT_EQ(recv(Fd, &Reply, sizeof Reply, MSG_WAITALL), (ssize_t)sizeof Reply);
    EXPECT_EQ(Reply.Status, STATUS_SUCCESS);
    close(Fd);
    for (int i = 0; i < 200 && access(IoHost_ControlSocketPath().c_str(), F_OK) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(access(IoHost_ControlSocketPath().c_str(), F_OK), 0) << Out;
}

}  // namespace

// A user's namespace is mounted at his logon's first connection and goes
// with its last one; a killed host's mounts are cleared at the next start.
TEST_F(HostTest, MountsEachUsersNamespaceWhileHeIsConnected)
{
    if (!HaveFuse())
        GTEST_SKIP() << "skipped: the mount needs a usable /dev/fuse";
    std::string Mine = Root() + "/mount/" + std::to_string(getuid());
    StartHost();
    EXPECT_EQ(MountTypeAt(Mine), "");
    ASSERT_EQ(Call(Connect), "ok 0 \n");
    EXPECT_EQ(MountTypeAt(Mine), "fuse.plvmrx");
    struct stat Info;
    ASSERT_EQ(stat(Mine.c_str(), &Info), 0) << strerror(errno);
    EXPECT_TRUE(S_ISDIR(Info.st_mode));

    // Another user's connection mounts his own, which answers him alone.
    passwd* Other = getpwnam(SecondUser);
    if (getuid() == 0 && Other != nullptr) {
        chmod(Root().c_str(), 0711);
        int Uid = (int)Other->pw_uid, Gid = (int)Other->pw_gid;
        std::string His = Root() + "/mount/" + std::to_string(Uid);
        ASSERT_EQ(Call(Connect, Uid, Gid), "ok 0 \n");
        EXPECT_EQ(MountTypeAt(His), "fuse.plvmrx");
        int Status;
        EXPECT_EQ(Run({"/usr/bin/stat", "-c", "%F", His}, &Status, Uid, Gid), "directory\n");
        EXPECT_EQ(stat(His.c_str(), &Info), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(Run({"/usr/bin/stat", Mine}, &Status, Uid, Gid).find("Permission denied"), std::string::npos);
        ASSERT_EQ(Call(Disconnect, Uid, Gid), "ok 0 \n");
        EXPECT_TRUE(Eventually([&] { return MountTypeAt(His).empty(); })) << "his mount stayed";
        EXPECT_EQ(MountTypeAt(Mine), "fuse.plvmrx");
    } else if (PlvTest_InCi()) {
        ADD_FAILURE() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
    }

    // Killed, the host leaves a dead mount (once what the kernel keeps of
    // the mount's root has expired); the next start clears it.
    kill(Host, SIGKILL);
    waitpid(Host, nullptr, 0);
    Host = -1;
    EXPECT_TRUE(Eventually([&] { return stat(Mine.c_str(), &Info) == -1 && errno == ENOTCONN; }))
        << strerror(errno);
    // The dead host's socket too, so the wait below sees the new host's.
    unlink(IoHost_ControlSocketPath().c_str());
    StartHost();
    EXPECT_EQ(MountTypeAt(Mine), "");
    ASSERT_EQ(stat(Mine.c_str(), &Info), 0) << strerror(errno);
    ASSERT_EQ(Call(Connect), "ok 0 \n");
    EXPECT_EQ(MountTypeAt(Mine), "fuse.plvmrx");
    StopHost();
    EXPECT_EQ(MountTypeAt(Mine), "");

    // --mount moves the users' mounts.
    std::string Elsewhere = Root() + "/elsewhere/" + std::to_string(getuid());
    StartHost(Root() + "/elsewhere");
    ASSERT_EQ(Call(Connect), "ok 0 \n");
    EXPECT_EQ(MountTypeAt(Elsewhere), "fuse.plvmrx");
    EXPECT_EQ(MountTypeAt(Mine), "");
    StopHost();
    EXPECT_EQ(MountTypeAt(Elsewhere), "");
}
