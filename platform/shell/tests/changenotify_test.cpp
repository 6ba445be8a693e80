/*
 * Tests shell change notices across process boundaries. The fixture makes a small folder tree and
 * starts listener programs, each of which publishes its window handle in one drive file and
 * appends what it hears to another. The tests send notices with SHChangeNotify and compare those
 * files with the expected lines: at once after a flushed notice, by polling after a posted one.
 * Further tests cover a listener of another user, links planted in the shared folders, and
 * arguments that registration and locking must refuse.
 */
#include "shell/namespace.h"
#include "shell/shell.h"

#include "fs/sharedfolder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/tests/inchild.h"
#include "win32/win32int.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// SHCNE_ATTRIBUTES is left out on purpose of the case below that sends it for a file in the
// watched folder: only the event mask keeps that notice away.
constexpr LONG Heard = SHCNE_CREATE | SHCNE_DELETE | SHCNE_UPDATEDIR | SHCNE_UPDATEITEM;

class ChangeNotifyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Gone.txt, which a case below reports as deleted, is not made here, so that notice has to
        // carry a path to an item that does not exist.
        for (const char* File : {"C/Data/Sub/New.txt", "C/Data/Sub/Deep/Inner.txt", "C/Data/Other.txt"}) {
            std::filesystem::path Path = Root() + "/" + File;
            std::filesystem::create_directories(Path.parent_path());
            std::ofstream(Path) << "text";
        }
    }
    void TearDown() override
    {
        // Listeners are ended before the base class tears down the root they write into. One that
        // has already exited stays in the list, and its process handle still has to be closed.
        for (PROCESS_INFORMATION& P : m_listeners) {
            TerminateProcess(P.hProcess, 1);
            CloseHandle(P.hProcess);
        }
        PlvRootTest::TearDown();
    }
    // A listener in a process of its own; its window once it listens.
    HWND StartListener(const std::string& Name, const std::string& Folder, bool Recursive, LONG Events)
    {
        // The listener splits its command line at single blanks, so Name and Folder must not
        // contain any. For "folder", C:\Data\Sub, false and Heard the arguments are C:\folder.hwnd
        // C:\folder.txt C:\Data\Sub 0 12294, the last being 2 + 4 + 4096 + 8192.
        std::u16string Line = u"plvchangelisten.exe C:\\" + Win32_Widen(Name) + u".hwnd C:\\" + Win32_Widen(Name) +
                              u".txt " + Win32_Widen(Folder) + (Recursive ? u" 1 " : u" 0 ") +
                              Win32_Widen(std::to_string(Events));
        STARTUPINFOW Start = {sizeof Start};
        PROCESS_INFORMATION Info = {};
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer.
        if (!CreateProcessW(NULL, Line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &Start, &Info)) {
            ADD_FAILURE() << "no listener: " << GetLastError();
            return NULL;
        }
        CloseHandle(Info.hThread);
        m_listeners.push_back(Info);
        std::string HandleFile = Root() + "/C/" + Name + ".hwnd";
        // The listener writes this file only after it has registered, so a readable handle means
        // that no later notice is missed. The file is reopened each round, as it may be missing or
        // still empty; 2000 rounds of 10 ms give it about 20 seconds.
        for (int I = 0; I < 2000; I++) {
            std::ifstream In(HandleFile);
            unsigned long Handle = 0;
            if (In >> std::hex >> Handle)
                return (HWND)(ULONG_PTR)Handle;
            DWORD Code = STILL_ACTIVE;
            // A listener that has exited will never write its handle, so its exit code is reported
            // at once instead of waiting out the loop; 4, for example, means that registration
            // failed.
            if (GetExitCodeProcess(Info.hProcess, &Code) && Code != STILL_ACTIVE) {
                ADD_FAILURE() << "the listener ended with " << Code;
                return NULL;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the listener did not start listening";
        return NULL;
    }
    std::vector<std::string> HeardBy(const std::string& Name)
    {
        std::vector<std::string> Lines;
        std::ifstream In(Root() + "/C/" + Name + ".txt");
        std::string Line;
        while (std::getline(In, Line))
            Lines.push_back(Line);
        return Lines;
    }
    std::vector<PROCESS_INFORMATION> m_listeners;
};

// Notices by path and by id list reach the windows of other processes whose
// events and folders they match, with their items as id lists; a flushed
// notice has been handled when SHChangeNotify returns.
TEST_F(ChangeNotifyTest, NoticesReachListenersInOtherProcesses)
{
    // This listener must be started first, because the end of the test finds its process as
    // m_listeners[0].
    HWND Folder = StartListener("folder", "C:\\Data\\Sub", false, Heard);
    HWND Everything = StartListener("everything", "desktop", true, SHCNE_ALLEVENTS);
    ASSERT_NE(Folder, nullptr);
    ASSERT_NE(Everything, nullptr);

    LPITEMIDLIST Sub = NULL;
    ASSERT_EQ(SHParseDisplayName(u"C:\\Data\\Sub", NULL, &Sub, 0, NULL), S_OK);
    struct Case {
        LONG Event;
        UINT Flags;
        // A wide path or an id list, as Flags says.
        const void* Item;
        const char* Line;    // as the listeners write it
        // Whether the listener on C:\Data\Sub must hear it; the one on the desktop must hear every
        // case.
        bool InFolder;
    } Cases[] = {
        {SHCNE_CREATE, SHCNF_PATHW, u"C:\\Data\\Sub\\New.txt", "2\tC:\\Data\\Sub\\New.txt\t-", true},
        {SHCNE_DELETE, SHCNF_PATHW, u"C:\\Data\\Sub\\Gone.txt", "4\tC:\\Data\\Sub\\Gone.txt\t-", true},
        {SHCNE_CREATE, SHCNF_PATHW, u"C:\\Data\\Sub\\Deep\\Inner.txt", "2\tC:\\Data\\Sub\\Deep\\Inner.txt\t-", false},
        {SHCNE_CREATE, SHCNF_PATHW, u"C:\\Data\\Other.txt", "2\tC:\\Data\\Other.txt\t-", false},
        {SHCNE_ATTRIBUTES, SHCNF_PATHW, u"C:\\Data\\Sub\\New.txt", "2048\tC:\\Data\\Sub\\New.txt\t-", false},
        {SHCNE_UPDATEDIR, SHCNF_IDLIST, Sub, "4096\tC:\\Data\\Sub\t-", true},
    };
    std::vector<std::string> InFolder, All, Recorded;
    for (const Case& C : Cases) {
        SHChangeNotify(C.Event, C.Flags | SHCNF_FLUSH, C.Item, nullptr);
        if (C.InFolder)
            InFolder.push_back(C.Line);
        All.push_back(C.Line);
        std::string Line = C.Line;
        // The record has the flags after the event and an empty second item where the listener
        // writes "-". The text from the first tab up to the last is the path with its leading tab,
        // so the first case becomes 2, the flags, the path and a final tab.
        Recorded.push_back(std::to_string(C.Event) + "\t" + std::to_string(C.Flags | SHCNF_FLUSH) +
                           Line.substr(Line.find('\t'), Line.rfind('\t') - Line.find('\t')) + "\t");
    }
    ILFree(Sub);
    EXPECT_EQ(HeardBy("folder"), InFolder);
    EXPECT_EQ(HeardBy("everything"), All);
    EXPECT_EQ(ShellTest_Changes(), Recorded);

    // A posted notice arrives in its own time; a closed listener is gone
    // with its registration.
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, u"C:\\Data\\Sub\\New.txt", nullptr);
    // Nothing was flushed, so this waits for the file to grow by one line, for about 20 seconds at
    // most; the comparison below reports a notice that never came.
    for (int I = 0; I < 2000 && HeardBy("folder").size() == InFolder.size(); I++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    InFolder.push_back("8192\tC:\\Data\\Sub\\New.txt\t-");
    EXPECT_EQ(HeardBy("folder"), InFolder);
    ASSERT_TRUE(PostMessageW(Folder, WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitForSingleObject(m_listeners[0].hProcess, 20000), WAIT_OBJECT_0);
    DWORD Code = 1;
    EXPECT_TRUE(GetExitCodeProcess(m_listeners[0].hProcess, &Code));
    EXPECT_EQ(Code, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(Root() + "/shell/notices"));
    // Two listeners registered and one has closed, so one entry must be left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root() + "/shell/listeners"),
                            std::filesystem::directory_iterator()),
              1);
}

// Root's notice reaches another user's listener through the shared
// folders, whose modes root's umask does not narrow; the links a third user
// planted there for root's next notices and record are not written through.
TEST_F(ChangeNotifyTest, RootsNoticeReachesAUserAndNoPlantedLinkIsWrittenThrough)
{
    // getpwnam may reuse its result for the next call, so each entry is copied before the other is
    // looked up. A user that does not exist leaves pw_uid at 0, which the check below takes as
    // missing.
    passwd Second = {}, Third = {};
    passwd* Found = getpwnam("plvtest2");
    if (Found != nullptr)
        Second = *Found;
    Found = getpwnam("plvtest3");
    if (Found != nullptr)
        Third = *Found;
    if (getuid() != 0 || Second.pw_uid == 0 || Third.pw_uid == 0) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the users plvtest2 and plvtest3";
        GTEST_SKIP() << "needs root and the users plvtest2 and plvtest3";
    }
    // Under 022 a folder made with mode 0777 ends up as 0755, which would shut the other users
    // out, so the mode check below fails unless the modes are set in spite of the umask.
    mode_t Umask = umask(022);
    // The other users must be able to pass through the root, and the second user's listener has to
    // create its two files in C.
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((Root() + "/C").c_str(), 0777), 0);
    ASSERT_EQ(plvfs::PrepareUserFolders(Second.pw_uid), STATUS_SUCCESS);
    PlvClientProgram Listener;
    ASSERT_TRUE(Listener.Start({PLV_CHANGELISTENER, "C:\\second.hwnd", "C:\\second.txt", "C:\\Data\\Sub", "0",
                                std::to_string(Heard)},
                               {"PLV_ROOT=" + Root()}, (int)Second.pw_uid, (int)Second.pw_gid));
    std::string Handle;
    ASSERT_TRUE(PlvTest_WaitForFileLine(Root() + "/C/second.hwnd", 30, &Handle));
    for (const char* Folder : {"/shell", "/shell/listeners", "/shell/notices"}) {
        struct stat St;
        ASSERT_EQ(stat((Root() + Folder).c_str(), &St), 0);
        // The mask drops the file type and keeps the sticky bit along with the permissions.
        EXPECT_EQ(St.st_mode & 07777, 01777u) << Folder;
    }

    std::string Target = Root() + "/root-only";
    std::ofstream(Target) << "kept\n";
    // With mode 0600 the third user cannot change the target himself, so changed text could only
    // come from root writing through a link.
    ASSERT_EQ(chmod(Target.c_str(), 0600), 0);
    // The names begin with the id of the sending process, so it is taken here and not inside the
    // lambda, which runs in a child.
    std::string Notices = Root() + "/shell/notices/" + std::to_string(getpid()) + ".";
    ASSERT_EQ(Win32Test_InChild(
                  [&] {
                      // The first link stands in for the record file, and the loop adds two names
                      // for each of 200 ids, so the coming notice meets a link whichever of those
                      // ids it gets. One failed symlink makes the whole result false.
                      bool Planted = symlink(Target.c_str(), (Root() + "/shell/changes").c_str()) == 0;
                      for (int Id = 1; Id <= 200; Id++)
                          for (const char* End : {"", ".new"})
                              Planted = Planted &&
                                        symlink(Target.c_str(), (Notices + std::to_string(Id) + End).c_str()) == 0;
                      return Planted;
                  },
                  (int)Third.pw_uid, (int)Third.pw_gid),
              0);
    // What the send prints to stderr is captured and dropped; the test judges by the files alone.
    testing::internal::CaptureStderr();
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, u"C:\\Data\\Sub\\New.txt", nullptr);
    testing::internal::GetCapturedStderr();
    // Restored only after the send, so that whatever the notice creates is made under 022 too.
    umask(Umask);
    EXPECT_EQ(HeardBy("second"), std::vector<std::string>{"2\tC:\\Data\\Sub\\New.txt\t-"});
    std::ifstream In(Target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()), "kept\n");
}

// A registration needs a window and an entry; a notice handle that names
// nothing locks nothing.
TEST_F(ChangeNotifyTest, RegistrationsAndLocksCheckWhatTheyAreGiven)
{
    LPITEMIDLIST Desktop = NULL;
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DESKTOP, &Desktop), S_OK);
    SHChangeNotifyEntry Entry = {Desktop, TRUE};
    // The entry is valid here, so the handle that names no window is the reason for the refusal.
    EXPECT_EQ(SHChangeNotifyRegister((HWND)(ULONG_PTR)0x1234, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, WM_USER, 1, &Entry),
              0u);
    ILFree(Desktop);
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvNoticeTest";
    ASSERT_NE(RegisterClassExW(&Class), 0);
    HWND Window = CreateWindowExW(0, u"PlvNoticeTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    // Now the window is real, and the entry count of 0 is what must be refused.
    EXPECT_EQ(SHChangeNotifyRegister(Window, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, WM_USER, 0, &Entry), 0u);
    DestroyWindow(Window);
    LPITEMIDLIST* Lists = NULL;
    LONG Event = 0;
    EXPECT_EQ(SHChangeNotification_Lock((HANDLE)(ULONG_PTR)77, GetCurrentProcessId(), &Lists, &Event), nullptr);
    EXPECT_FALSE(SHChangeNotification_Unlock(NULL));
    EXPECT_FALSE(SHChangeNotifyDeregister(99));
}
}  // namespace
