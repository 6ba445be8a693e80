// Windows across processes: plvwinclient starts plvwinapp, waits until it
// is idle, finds its message-only window, sends it WM_COPYDATA (and answers
// the copy sent back meanwhile), has it show a scripted message box and
// closes it; a program of another user is refused, root gets through; a
// program started at low integrity reaches a window only through its
// message filter, and the window sees it low.
#include "security/security.h"
#include "win32/win32.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class WindowsAcrossProcessesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Other users' programs reach the shared window folder, as on a
        // machine whose users share one root.
        ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
        ASSERT_EQ(mkdir((Root() + "/win").c_str(), 01777), 0);
        ASSERT_EQ(chmod((Root() + "/win").c_str(), 01777), 0);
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
    // Its sockets lie in its own folder, which only it may list.
    struct stat Info;
    ASSERT_EQ(stat((Root() + "/win/" + std::to_string(Second->pw_uid)).c_str(), &Info), 0);
    EXPECT_EQ(Info.st_uid, Second->pw_uid);
    EXPECT_EQ(Info.st_mode & 0777, 0711u);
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
}
