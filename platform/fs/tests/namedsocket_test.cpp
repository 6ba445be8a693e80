// A named local socket: a caller that finds its name is never refused, a
// socket left behind under the name is replaced, every user may connect,
// and a failure leaves nothing in the folder.
#include "fs/namedsocket.h"

#include "testing/plvtest.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class NamedSocketTest : public PlvRootTest {
protected:
    int Connect(const std::string& Path)
    {
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
        int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Fd >= 0 && connect(Fd, (sockaddr*)&Address, sizeof Address) == 0)
            return Fd;
        int Error = errno;
        if (Fd >= 0)
            close(Fd);
        errno = Error;
        return -1;
    }
    // The folder's names other than the dot entries.
    std::vector<std::string> Names()
    {
        std::vector<std::string> Found;
        for (const auto& Entry : std::filesystem::directory_iterator(Root()))
            Found.push_back(Entry.path().filename().string());
        std::sort(Found.begin(), Found.end());
        return Found;
    }
};

// A caller that polls for the name connects the moment it appears; a
// socket bound under its name before it listens refuses such a caller now
// and then.
TEST_F(NamedSocketTest, ACallerThatFindsTheNameIsNeverRefused)
{
    std::string Path = Root() + "/server.sock";
    for (int Round = 0; Round < 200; Round++) {
        std::atomic<bool> Stop{false};
        int Result = 0;
        std::thread Caller([&] {
            while (!Stop && access(Path.c_str(), F_OK) != 0)
                std::this_thread::yield();
            if (Stop)
                return;
            int Fd = Connect(Path);
            Result = Fd >= 0 ? 0 : errno;
            if (Fd >= 0)
                close(Fd);
        });
        int Listener = plvfs::ListenNamedSocket(Path, SOCK_STREAM, 4);
        int Error = errno;
        if (Listener < 0)
            Stop = true;
        Caller.join();
        ASSERT_GE(Listener, 0) << strerror(Error);
        close(Listener);
        unlink(Path.c_str());
        ASSERT_EQ(Result, 0) << "round " << Round << ": " << strerror(Result);
    }
}

TEST_F(NamedSocketTest, ASocketLeftBehindIsReplacedAndEveryUserMayConnect)
{
    std::string Path = Root() + "/server.sock";
    int Old = plvfs::ListenNamedSocket(Path, SOCK_STREAM, 4);
    ASSERT_GE(Old, 0);
    close(Old);    // its process is gone: the name refuses
    ASSERT_LT(Connect(Path), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    int Listener = plvfs::ListenNamedSocket(Path, SOCK_SEQPACKET, 4);
    ASSERT_GE(Listener, 0) << strerror(errno);
    struct stat Info;
    ASSERT_EQ(lstat(Path.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISSOCK(Info.st_mode));
    EXPECT_EQ(Info.st_mode & 0666, 0666u);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(Fd, (sockaddr*)&Address, sizeof Address), 0) << strerror(errno);
    close(Fd);
    close(Listener);
    EXPECT_EQ(Names(), std::vector<std::string>{"server.sock"});
}

TEST_F(NamedSocketTest, AFailureLeavesNothing)
{
    struct Case {
        std::string Path;
        int Error;
    } Cases[] = {
        {Root() + "/" + std::string(sizeof(sockaddr_un::sun_path), 'n'), ENAMETOOLONG},
        // The hidden name it binds first is longer than the name itself.
        {Root() + "/" + std::string(sizeof(sockaddr_un::sun_path) - Root().size() - 4, 'n'), ENAMETOOLONG},
        {Root() + "/missing/server.sock", ENOENT},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        errno = 0;
        EXPECT_EQ(plvfs::ListenNamedSocket(C.Path, SOCK_STREAM, 4), -1);
        EXPECT_EQ(errno, C.Error);
        EXPECT_TRUE(Names().empty());
    }
}

}  // namespace
