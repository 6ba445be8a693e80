// Windows across processes: plvwinclient starts plvwinapp, waits until it
// is idle, finds its message-only window, sends it WM_COPYDATA (and answers
// the copy sent back meanwhile), has it show a scripted message box and
// closes it; a program of another user is refused, root gets through; a
// program started at low integrity reaches a window only through its
// message filter, and the window sees it low. A socket that poses as a
// user's window server, in a folder another user made under the user's name
// or in the user's own folder under his process's name, gets no byte. A
// flood of idle connections leaves the window's own user his share and
// ends within a request's time; a send to a stopped program times out.
#include "fs/sharedfolder.h"
#include "security/security.h"
#include "win32/win32.h"
#include "win32/win32test.h"
#include "win32/winframe.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class WindowsAcrossProcessesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Other users' programs reach the shared folders, as on a machine
        // whose users share one root, where the system made each user's.
        ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
        ASSERT_EQ(plvfs::PrepareUserFolders(0), STATUS_SUCCESS);
        for (const char* Name : {"plvtest2", "plvtest3"}) {
            const passwd* P = getpwnam(Name);
            if (P != nullptr) {
                ASSERT_EQ(plvfs::PrepareUserFolders(P->pw_uid), STATUS_SUCCESS);
            }
        }
        Boxes = Root() + "/boxes";
        ASSERT_EQ(mkdir(Boxes.c_str(), 0777), 0);
        ASSERT_EQ(chmod(Boxes.c_str(), 0777), 0);
        Script = Boxes + "/script";
        std::ofstream(Script) << "YES ersetzt\n";
    }

    // A test user (getpwnam's record is overwritten by the next call, so a
    // copy), or none: the test is skipped, or failed under CI.
    struct Who {
        uid_t pw_uid;
        gid_t pw_gid;
    };
    std::vector<Who> Users;
    const Who* User(const char* Name)
    {
        const passwd* P = getpwnam(Name);
        if (P == nullptr) {
            if (PlvTest_InCi())
                ADD_FAILURE() << "CI runs with the user " << Name << " (tools/setup)";
            return nullptr;
        }
        Users.reserve(4);
        Users.push_back({P->pw_uid, P->pw_gid});
        return &Users.back();
    }

    std::vector<std::string> Env() const { return {"PLV_ROOT=" + Root(), "PLV_MESSAGEBOX_SCRIPT=" + Script}; }

    std::string Client(const std::vector<std::string>& Args, const Who* As, int* Exit, bool Low = false)
    {
        std::vector<std::string> Argv = {PLV_WINCLIENT};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        int Status = 0;
        std::vector<std::string> Environment = Env();
        if (Low)
            Environment.push_back("PLV_INTEGRITY=low");
        std::string Out = PlvTest_RunProgram(Argv, &Status, Environment, As != nullptr ? (int)As->pw_uid : -1,
                                             As != nullptr ? (int)As->pw_gid : -1);
        *Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        return Out;
    }

    // plvwinapp started by the test as As; its window's handle in hexadecimal.
    std::string StartApp(PlvClientProgram& App, const Who* As)
    {
        std::string HandleFile = Boxes + "/handle." + std::to_string(As != nullptr ? As->pw_uid : 0);
        EXPECT_TRUE(App.Start({PLV_WINAPP, HandleFile}, Env(), As != nullptr ? (int)As->pw_uid : -1,
                              As != nullptr ? (int)As->pw_gid : -1));
        std::string Handle;
        EXPECT_TRUE(PlvTest_WaitForFileLine(HandleFile, 30, &Handle)) << "plvwinapp made no window";
        return Handle;
    }

    std::string Boxes;
    std::string Script;
};

// A socket of the test's that poses as a window server at Path: bound
// under another name and renamed there, as a planted socket would be. It
// counts the connections made to it and the bytes they sent.
class PosingServer {
public:
    ~PosingServer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Listen(const std::string& Path)
    {
        sockaddr_un Address = {};
        Address.sun_family = AF_UNIX;
        std::string Making = Path + ".posing";
        if (Making.size() >= sizeof Address.sun_path)
            return false;
        memcpy(Address.sun_path, Making.c_str(), Making.size() + 1);
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        return m_fd >= 0 && bind(m_fd, (const sockaddr*)&Address, sizeof Address) == 0 &&
               chmod(Making.c_str(), 0666) == 0 && listen(m_fd, 64) == 0 && rename(Making.c_str(), Path.c_str()) == 0;
    }
    // Takes every connection waiting and what it sent.
    void Take()
    {
        for (int Fd; (Fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            Connections++;
            char Buffer[65536];
            ssize_t Got;
            while ((Got = recv(Fd, Buffer, sizeof Buffer, MSG_DONTWAIT)) > 0)
                Bytes += (size_t)Got;
            close(Fd);
        }
    }
    int Connections = 0;
    size_t Bytes = 0;

private:
    int m_fd = -1;
};

const char* const Unreached = "find none\n"
                              "send 0 error 5\n"
                              "copydata 0 error 5 back none\n"
                              "post 0 error 5\n";

const char* const StartedAndClosed = "idle 0\n"
                                     "top-level none\n"
                                     "message-only found\n"
                                     "copydata 4186 error 0 back reversed\n"
                                     "messagebox 6\n"
                                     "close 1\n"
                                     "exit 23 after 0\n"
                                     "gone yes\n";

TEST_F(WindowsAcrossProcessesTest, AProgramStartsAnotherAndTalksToItsMessageOnlyWindow)
{
    int Exit = -1;
    EXPECT_EQ(Client({"start"}, nullptr, &Exit), StartedAndClosed);
    EXPECT_EQ(Exit, 0);
    EXPECT_EQ(PlvTest_ReadFile(Script + ".log"), "Plv Test App\tSoll die Datei ersetzt werden?\tYES, NO\tYES\n");
}

TEST_F(WindowsAcrossProcessesTest, TwoProgramsOfAnotherUserTalkAlike)
{
    const Who* Second = User("plvtest2");
    if (Second == nullptr)
        GTEST_SKIP() << "no user plvtest2";
    int Exit = -1;
    EXPECT_EQ(Client({"start"}, Second, &Exit), StartedAndClosed);
    EXPECT_EQ(Exit, 0);
    // Its sockets lie in its own folder, which only it may enter.
    struct stat Info;
    ASSERT_EQ(stat((Root() + "/win/" + std::to_string(Second->pw_uid)).c_str(), &Info), 0);
    EXPECT_EQ(Info.st_uid, Second->pw_uid);
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
}

TEST_F(WindowsAcrossProcessesTest, AnotherUsersSenderIsRefusedAndRootGetsThrough)
{
    const Who* Second = User("plvtest2");
    const Who* Third = User("plvtest3");
    if (Second == nullptr || Third == nullptr)
        GTEST_SKIP() << "no users plvtest2 and plvtest3";
    const char* Refused = "find none\n"
                          "send 0 error 5\n"
                          "copydata 0 error 5 back none\n"
                          "post 0 error 5\n";
    const char* Through = "find found\n"
                          "send 42 error 0\n"
                          "copydata 4186 error 0 back reversed\n"
                          "post 1 error 0\n";
    // Root reaches the user's program, which may not send back to root's.
    const char* ThroughOneWay = "find found\n"
                                "send 42 error 0\n"
                                "copydata 4186 error 0 back none\n"
                                "post 1 error 0\n";
    int Exit = -1;

    // plvwinapp of root: plvtest2 is refused.
    {
        PlvClientProgram App;
        std::string Handle = StartApp(App, nullptr);
        EXPECT_EQ(Client({"send", Handle}, Second, &Exit), Refused);
        EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit), Through);
        HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
        EXPECT_TRUE(PostMessageW(Window, WM_CLOSE, 0, 0)) << GetLastError();
        int Status = 0;
        App.Finish(&Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 23) << Status;
    }
    // plvwinapp of plvtest2: root gets through, plvtest3 is refused.
    {
        PlvClientProgram App;
        std::string Handle = StartApp(App, Second);
        EXPECT_EQ(Client({"send", Handle}, Third, &Exit), Refused);
        EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit), ThroughOneWay);
        HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
        EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"PlvTestAppWnd", u"Plv Test App"), Window);
        EXPECT_EQ(FindWindowW(u"PlvTestAppWnd", nullptr), nullptr);
        WCHAR Class[32];
        EXPECT_EQ(GetClassNameW(Window, Class, 32), 13);
        EXPECT_EQ(SendMessageW(Window, WM_USER + 21, 1, 2), 3);
        EXPECT_TRUE(PostMessageW(Window, WM_CLOSE, 0, 0)) << GetLastError();
        int Status = 0;
        App.Finish(&Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 23) << Status;
        EXPECT_FALSE(IsWindow(Window));
    }
}

TEST_F(WindowsAcrossProcessesTest, ALowSendersMessagesPassOnlyTheFilterAndItIsSeenLow)
{
    PlvClientProgram App;
    std::string Handle = StartApp(App, nullptr);
    HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
    const UINT Add = WM_USER + 21;
    auto Filter = [&](UINT Message, DWORD Action) { return SendMessageW(Window, WM_USER + 22, Message, Action); };
    int Exit = -1;
    // Found, but every message dropped.
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit, true), "find found\n"
                                                              "send 0 error 5\n"
                                                              "copydata 0 error 5 back none\n"
                                                              "post 0 error 5\n");
    EXPECT_EQ(Client({"level", Handle}, nullptr, &Exit, true), "level 0 error 5\n");
    // The window lets one message through, and the one that asks the level.
    EXPECT_EQ(Filter(Add, MSGFLT_ALLOW), 16 + MSGFLTINFO_NONE);
    EXPECT_EQ(Filter(Add, MSGFLT_ALLOW), 16 + MSGFLTINFO_ALREADYALLOWED_FORWND);
    EXPECT_EQ(Filter(WM_USER + 23, MSGFLT_ALLOW), 16 + MSGFLTINFO_NONE);
    const char* Through = "find found\n"
                          "send 42 error 0\n"
                          "copydata 0 error 5 back none\n"
                          "post 1 error 0\n";
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit, true), Through);
    EXPECT_EQ(Client({"level", Handle}, nullptr, &Exit, true), "level 4096 error 0\n");
    // Another sender is seen at the level of its user (root's high, a user's medium).
    EXPECT_EQ(Client({"level", Handle}, nullptr, &Exit),
              "level " + std::to_string(getuid() == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID) +
                  " error 0\n");
    // The window's own choice stands over the process's.
    EXPECT_EQ(SendMessageW(Window, WM_USER + 24, Add, MSGFLT_ADD), 1);
    EXPECT_EQ(Filter(Add, MSGFLT_DISALLOW), 16 + MSGFLTINFO_ALLOWED_HIGHER);
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit, true), "find found\n"
                                                              "send 0 error 5\n"
                                                              "copydata 0 error 5 back none\n"
                                                              "post 0 error 5\n");
    // Reset, the process's filter lets it through again; removed, nothing does.
    EXPECT_EQ(Filter(0, MSGFLT_RESET), 16 + MSGFLTINFO_NONE);
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit, true), Through);
    EXPECT_EQ(SendMessageW(Window, WM_USER + 24, Add, MSGFLT_REMOVE), 1);
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit, true), "find found\n"
                                                              "send 0 error 5\n"
                                                              "copydata 0 error 5 back none\n"
                                                              "post 0 error 5\n");
    // A sender of the window's own level is not filtered.
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit), "find found\n"
                                                        "send 42 error 0\n"
                                                        "copydata 4186 error 0 back reversed\n"
                                                        "post 1 error 0\n");
    EXPECT_TRUE(PostMessageW(Window, WM_CLOSE, 0, 0)) << GetLastError();
    int Status = 0;
    App.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 23) << Status;
}

TEST_F(WindowsAcrossProcessesTest, AFolderAnotherUserMadeUnderAUsersNameIsReportedAndGetsNothing)
{
    const Who* Second = User("plvtest2");
    const Who* Third = User("plvtest3");
    if (Second == nullptr || Third == nullptr)
        GTEST_SKIP() << "no users plvtest2 and plvtest3";
    // plvtest3 made plvtest2's folder first, where the window folder was
    // open to all, and put a socket of his in it under plvtest2's program's name.
    std::string Squatted = Root() + "/win/" + std::to_string(Second->pw_uid);
    ASSERT_EQ(rmdir(Squatted.c_str()), 0);
    ASSERT_EQ(mkdir(Squatted.c_str(), 0777), 0);
    ASSERT_EQ(chown(Squatted.c_str(), Third->pw_uid, Third->pw_gid), 0);
    ASSERT_EQ(chmod(Squatted.c_str(), 0777), 0);
    PlvClientProgram App;
    std::string Handle = StartApp(App, Second);
    int Pid = App.Pid();
    PosingServer Posing;
    ASSERT_TRUE(Posing.Listen(Squatted + "/" + std::to_string(Pid)));
    ASSERT_EQ(lchown((Squatted + "/" + std::to_string(Pid)).c_str(), Third->pw_uid, Third->pw_gid), 0);
    // Root's program and plvtest2's own do not use the folder, and say why.
    int Exit = -1;
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit), Unreached);
    int Status = 0;
    std::string Said = PlvTest_RunProgram({PLV_WINCLIENT, "send", Handle}, &Status, Env(), (int)Second->pw_uid,
                                          (int)Second->pw_gid, true);
    EXPECT_NE(Said.find(Squatted + " belongs to user " + std::to_string(Third->pw_uid)), std::string::npos) << Said;
    Posing.Take();
    EXPECT_EQ(Posing.Connections, 0);
    EXPECT_EQ(Posing.Bytes, 0u);
}

TEST_F(WindowsAcrossProcessesTest, ASocketInAUsersFolderServedByAnotherProcessGetsNoByte)
{
    const Who* Second = User("plvtest2");
    if (Second == nullptr)
        GTEST_SKIP() << "no user plvtest2";
    PlvClientProgram App;
    std::string Handle = StartApp(App, Second);
    int Pid = App.Pid();
    // The program's socket is replaced by one served by another process.
    std::string Socket = Root() + "/win/" + std::to_string(Second->pw_uid) + "/" + std::to_string(Pid);
    PosingServer Posing;
    ASSERT_TRUE(Posing.Listen(Socket));
    int Exit = -1;
    EXPECT_EQ(Client({"send", Handle}, nullptr, &Exit), Unreached);
    std::string Said = Client({"send", Handle}, Second, &Exit);
    EXPECT_EQ(Said, Unreached);
    Posing.Take();
    EXPECT_GE(Posing.Connections, 2);
    EXPECT_EQ(Posing.Bytes, 0u);
}

TEST_F(WindowsAcrossProcessesTest, AFloodOfIdleConnectionsLeavesTheUserHisShareAndEndsSoon)
{
    const Who* Second = User("plvtest2");
    if (Second == nullptr)
        GTEST_SKIP() << "no user plvtest2";
    PlvClientProgram App;
    std::string Handle = StartApp(App, Second);
    std::string Socket = Root() + "/win/" + std::to_string(Second->pw_uid) + "/" + std::to_string(App.Pid());
    // Root's connections each announce 64 KiB of WM_COPYDATA and send none.
    WinRequest Q = {};
    Q.Magic = WinFrameMagic;
    Q.Kind = (uint32_t)WinFrameKind::Send;
    Q.Window = (uint32_t)std::stoul(Handle, nullptr, 16);
    Q.Message = WM_COPYDATA;
    Q.CopyDataSize = 64 * 1024;
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    ASSERT_LT(Socket.size(), sizeof Address.sun_path);
    memcpy(Address.sun_path, Socket.c_str(), Socket.size() + 1);
    std::vector<int> Flood;
    for (int I = 0; I < 70; I++) {
        int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(Fd, 0);
        Flood.push_back(Fd);
        if (connect(Fd, (const sockaddr*)&Address, sizeof Address) == 0)
            send(Fd, &Q, sizeof Q, MSG_NOSIGNAL);
    }
    int Exit = -1;
    EXPECT_EQ(Client({"send", Handle}, Second, &Exit), "find found\n"
                                                       "send 42 error 0\n"
                                                       "copydata 4186 error 0 back reversed\n"
                                                       "post 1 error 0\n");
    // Every one of them is ended by the server within a request's time.
    auto AllEnded = [&] {
        for (int Fd : Flood) {
            pollfd P = {Fd, POLLIN, 0};
            char Byte;
            if (poll(&P, 1, 0) == 1 && recv(Fd, &Byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0)
                continue;
            if (P.revents == 0)
                return false;
            // An answer came first: read it, the end follows.
            char Buffer[256];
            recv(Fd, Buffer, sizeof Buffer, MSG_DONTWAIT);
            return false;
        }
        return true;
    };
    EXPECT_TRUE(PlvTest_WaitFor(AllEnded, 15));
    for (int Fd : Flood)
        close(Fd);
}

TEST_F(WindowsAcrossProcessesTest, ASendToAStoppedProgramTimesOut)
{
    PlvClientProgram App;
    std::string Handle = StartApp(App, nullptr);
    HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
    EXPECT_EQ(SendMessageW(Window, WM_USER + 21, 1, 2), 3);
    ASSERT_EQ(kill(App.Pid(), SIGSTOP), 0);
    Win32Test_SetRemoteSendTimeout(500);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SendMessageW(Window, WM_USER + 21, 1, 2), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
    Win32Test_SetRemoteSendTimeout(30000);
    ASSERT_EQ(kill(App.Pid(), SIGCONT), 0);
    EXPECT_EQ(SendMessageW(Window, WM_USER + 21, 1, 2), 3);
    EXPECT_TRUE(PostMessageW(Window, WM_CLOSE, 0, 0)) << GetLastError();
    int Status = 0;
    App.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 23) << Status;
}
}
