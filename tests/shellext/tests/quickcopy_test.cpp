// Quick copy into the real drive: many small files through four workers
// reach the server whole; a target the server refuses ends the job with
// that file named, and the sources stay as they were.
#include "shelldrive.h"

#include "shellext/dropmenu.h"
#include "shellext/quickcopy.h"

#include "shell/progressdialog.h"
#include "win32/win32test.h"
#include "win32/win32window.h"

#include <filesystem>
#include <fstream>

namespace {

// Runs the drop menu's copy job against the mounted share and checks both ends of it. SetUp points
// a menu at the Projects folder, Drop writes a source on the local drive and adds its path to the
// menu's list, and each test then hands that menu to PlvFileCopyWorkerMan::Run. The outcome is
// read from the report Run fills, from the server's own content and from the recorded progress
// dialogs or console messages. Sources, expected message box answers and the console window must
// be in place before Run.
class QuickCopyTest : public ShellDriveTest {
protected:
    void SetUp() override
    {
        ShellDriveTest::SetUp();
        // The return of a skipped or failed base SetUp leaves only the base, so the state is asked
        // again here.
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Root() + "/C/Drops");
        Menu.Attach(new PLvFolderDropMenuImpl);
        Menu->targetFolder.Assign(u"\\\\PLV@srv\\Home\\Projects");
    }
    // C:\Drops\Name with Content, dropped.
    void Drop(const std::string& Name, const std::string& Content)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // any copy starts.
        std::ofstream(Root() + "/C/Drops/" + Name, std::ios::binary) << Content;
        // Widened char by char, which holds for ASCII names only.
        Menu->droppedItems.push_back(u"C:\\Drops\\" + std::u16string(Name.begin(), Name.end()));
    }
    static std::string Content(int I)
    {
        std::string Text = "file " + std::to_string(I) + "\n";
        // Sizes vary with I: 7 gives only its line of 7 bytes, 13 gives 8 + 6 * 1013 = 6086 bytes.
        // The number in the first line tells swapped files apart.
        for (int J = 0; J < I % 7; J++)
            Text += std::string(1000 + I, (char)('a' + J));
        return Text;
    }

    LvComPtr<PLvFolderDropMenuImpl> Menu;
};

TEST_F(QuickCopyTest, TwoHundredFilesThroughFourWorkersReachTheServerWhole)
{
    char Name[32];
    for (int I = 0; I < 200; I++) {
        snprintf(Name, sizeof Name, "f%03d.txt", I);
        Drop(Name, Content(I));
    }
    PlvFileCopyWorkerMan Report;
    ASSERT_EQ(PlvFileCopyWorkerMan::Run(*Menu.Get(), &Report), S_OK);
    EXPECT_EQ(Report.totalItems, 200u);
    EXPECT_EQ(Report.completedItems, 200u);
    // Counted per file, not per parallel worker.
    EXPECT_EQ(Report.startedWorkers, 200u);
    EXPECT_EQ(Report.conflicts, 0u);
    EXPECT_TRUE(Report.failedPath.empty());
    for (int I = 0; I < 200; I++) {
        snprintf(Name, sizeof Name, "f%03d.txt", I);
        std::string Expected = "1\n" + Content(I);
        std::string Held = ServerItem(std::string("Projects/") + Name, Expected);
        // Compared as a bool so that a mismatch prints a size, not kilobytes of text.
        EXPECT_TRUE(Held == Expected) << Name << " holds " << Held.size() << " bytes";
    }
    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Title, u"Kopieren von Dateien nach Lumavault");
    EXPECT_EQ(Shown[0].Lines[0], u"Kopieren in Sammlung 'Projects'");
    EXPECT_EQ(Shown[0].Lines[1], u"Finished copying all 200 files.");
    EXPECT_TRUE(Shown[0].Stopped);
}

TEST_F(QuickCopyTest, ATargetTheServerRefusesEndsTheJobWithThatFileNamed)
{
    Drop("first.txt", "first\n");
    // bob holds the lock of the server's Plan.txt.
    Drop("Plan.txt", "not mine to write\n");
    Drop("last.txt", "last\n");
    // Set before the attributes are recorded, so the later comparison also covers a read-only
    // source.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Drops\\first.txt", FILE_ATTRIBUTE_READONLY));
    std::vector<DWORD> Before;
    for (const std::u16string& Path : Menu->droppedItems)
        Before.push_back(GetFileAttributesW(Path.c_str()));
    Win32Test_AnswerMessageBox(IDOK, u"C:\\Drops\\Plan.txt");
    PlvFileCopyWorkerMan Report;
    HRESULT Hr = PlvFileCopyWorkerMan::Run(*Menu.Get(), &Report);
    EXPECT_TRUE(FAILED(Hr)) << std::hex << Hr;
    // The result wraps the reported Win32 error: 5 would come back as 0x80070005.
    EXPECT_EQ(Hr, HRESULT_FROM_WIN32(Report.failedError));
    EXPECT_EQ(Report.failedPath, u"C:\\Drops\\Plan.txt");
    EXPECT_EQ(Report.conflicts, 1u);
    for (size_t I = 0; I < Before.size(); I++)
        EXPECT_EQ(GetFileAttributesW(Menu->droppedItems[I].c_str()), Before[I]) << I;
    EXPECT_EQ(ServerItem("Projects/Plan.txt", "1\nPlan v1\n"), "1\nPlan v1\n");
    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_TRUE(Shown[0].Stopped);
}

TEST_F(QuickCopyTest, AFolderIsMadeFirstAndItsFilesFollowAsTheConsoleIsTold)
{
    std::filesystem::create_directories(Root() + "/C/Drops/Folder");
    for (const char* Name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(Root() + "/C/Drops/Folder/" + Name) << Name;
    // Only the folder is dropped; the job has to find the three files itself, which makes 4 items.
    Menu->droppedItems.push_back(u"C:\\Drops\\Folder");
    Menu->copyJobId = 7;
    // The console's window, and its switch for the copy messages.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"LumavaultDriveUI";
    ASSERT_NE(RegisterClassW(&Class), 0);
    HWND Console = CreateWindowExW(0, u"LumavaultDriveUI", u"", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    ASSERT_NE(Console, nullptr);
    HKEY ConnMon;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvOstra\\ConnMon", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &ConnMon, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    RegSetValueExW(ConnMon, u"Enable", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
    RegCloseKey(ConnMon);

    PlvFileCopyWorkerMan Report;
    ASSERT_EQ(PlvFileCopyWorkerMan::Run(*Menu.Get(), &Report), S_OK);
    EXPECT_EQ(Report.totalItems, 4u);
    EXPECT_EQ(Report.completedItems, 4u);
    for (const char* Name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ServerItem(std::string("Projects/Folder/") + Name, std::string("1\n") + Name),
                  std::string("1\n") + Name);
    std::vector<LPARAM> Phases;
    MSG Message;
    // Messages wait in this thread's queue, so they are drained here before DestroyWindow;
    // PeekMessageW returns zero once none is left.
    while (PeekMessageW(&Message, Console, DRVUI_COPYPROGRESS, DRVUI_COPYPROGRESS, PM_REMOVE)) {
        EXPECT_EQ(Message.wParam, 7u);
        Phases.push_back(Message.lParam);
    }
    DestroyWindow(Console);
    // The high word is the phase, the low word a count: 0x10002 is phase 1, item 2. The folder's
    // 0x10001 and 0x20001 both come before the first file's 0x10002, and 0x30004 closes the job
    // with all 4.
    EXPECT_EQ(Phases, (std::vector<LPARAM>{0, 0x10001, 0x20001, 0x10002, 0x10003, 0x10004, 0x20002, 0x20003, 0x20004,
                                           0x30004}));
}

}  // namespace
