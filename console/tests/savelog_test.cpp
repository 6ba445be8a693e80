/*
 * Saves a small log view to a file through the file dialog and checks the bytes written, what the
 * dialog proposed and the message boxes shown on failure. The fixture fills the view with two
 * lines. Each test queues its answers first, because the dialog and the message boxes are answered
 * while SaveLogAs runs, and reads back what was shown afterwards.
 */
#include "logframe.h"

#include "console/savelog.h"
#include "shell/filedialog.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class SaveLogTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        View.Create(NULL);
        View.AddLine(NULL, 0x8000, u"StartService (as admin) succeeded.", FALSE);
        View.AddLine(NULL, 0x8000, u"K2U started (12msec)", FALSE);
    }

    LogFrame Frame;
    DriveUiView View;
};

TEST_F(SaveLogTest, TheLogIsWrittenAsUtf8WithItsMark)
{
    std::string Folder = Root() + "/C/logs";
    std::filesystem::create_directories(Folder);
    ShellTest_ChooseFile(u"C:\\logs\\saved.log");
    SaveLogAs(&Frame, View);
    std::ifstream In(Folder + "/saved.log", std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    EXPECT_EQ(Text.str(), "\xEF\xBB\xBF" "StartService (as admin) succeeded.\r\nK2U started (12msec)\r\n");
    // The dialog proposed a name of the time and offered the log files first.
    std::vector<SHELLTEST_FILEDIALOG> Shown = ShellTest_FileDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    // Only the nine characters of the fixed prefix are compared, as the rest of the name changes
    // with the clock.
    EXPECT_EQ(Shown[0].FileName.substr(0, 9), u"plvdrive-");
    EXPECT_EQ(Shown[0].DefaultExtension, u"log");
    ASSERT_FALSE(Shown[0].Types.empty());
    EXPECT_EQ(Shown[0].Types[0].second, u"*.log");
}

TEST_F(SaveLogTest, AFileThatCannotBeMadeIsShownWithTheReason)
{
    // The chosen name is a link into a folder that is not there: the file
    // cannot be made.
    std::filesystem::create_directories(Root() + "/C/logs");
    // The link itself exists, so the overwrite question comes first and has to be answered with
    // yes before the creation is tried and fails. That is why two boxes are expected and the
    // second one is examined.
    std::filesystem::create_symlink(Root() + "/C/gone/saved.log", Root() + "/C/logs/saved.log");
    ShellTest_ChooseFile(u"C:\\logs\\saved.log");
    Win32Test_AnswerMessageBox(IDYES, u"saved.log already exists.");
    Win32Test_AnswerMessageBox(IDOK, u"Protokolldatei konnte nicht erstellt werden.");
    SaveLogAs(&Frame, View);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[1].Caption, u"Lumavault Drive");
    EXPECT_NE(Boxes[1].Text.find(u"Fehler: "), std::u16string::npos);
    EXPECT_NE(Boxes[1].Text.find(u"Datei: C:\\logs\\saved.log"), std::u16string::npos);
}

}
