// The progress dialog made through its registered class: what it shows,
// the person's cancel after a number of updates, the cancel message, and a
// program's script of cancels with its log.
#include "shell/progressdialog.h"
#include "shellclassestest.h"

#include "ole32/ole32.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
class ProgressDialogTest : public ShellClassesTest {
protected:
    // Creates the dialog the way a program does, through COM. On failure it notes the error and
    // returns null, so callers check the pointer; on success they own the reference and release
    // it.
    static IProgressDialog* NewDialog()
    {
        IProgressDialog* Dialog = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ProgressDialog, NULL, CLSCTX_INPROC_SERVER, IID_IProgressDialog,
                                   (void**)&Dialog),
                  S_OK);
        return Dialog;
    }
    // The dialog's window while it runs: the one top-level window of its title.
    static HWND WindowOf(LPCWSTR Title) { return FindWindowW(nullptr, Title); }
};

TEST_F(ProgressDialogTest, ShowsTitleLinesAndProgressUntilStopped)
{
    IProgressDialog* Dialog = NewDialog();
    ASSERT_NE(Dialog, nullptr);
    ASSERT_EQ(Dialog->SetTitle(u"'Plan' einchecken"), S_OK);
    ASSERT_EQ(Dialog->StartProgressDialog(NULL, NULL, PROGDLG_NOTIME, NULL), S_OK);
    // A dialog that is already running can't be started again.
    EXPECT_EQ(Dialog->StartProgressDialog(NULL, NULL, PROGDLG_NOTIME, NULL), E_UNEXPECTED);
    EXPECT_EQ(Dialog->SetLine(1, u"Vergleichen von Offline-Dateien mit Serverdateien.", FALSE, NULL), S_OK);
    // The run of 60 letters makes the path too long for its line. With TRUE as the third argument
    // the text is shortened: the drive and the last parts stay, and the middle becomes "...".
    std::u16string Long = u"C:\\Users\\alice\\Offline\\" + std::u16string(60, u'x') + u"\\Projects\\Plan.txt";
    EXPECT_EQ(Dialog->SetLine(2, Long.c_str(), TRUE, NULL), S_OK);
    EXPECT_EQ(Dialog->SetLine(4, u"no such line", FALSE, NULL), E_INVALIDARG);
    // Both numbers lie above 32 bits, and their low halves are zero, so cutting them to a DWORD
    // would lose the ratio. Three quarters is 750 on a bar of 1000 steps, as read below.
    EXPECT_EQ(Dialog->SetProgress64(3ull << 32, 4ull << 32), S_OK);

    HWND Window = WindowOf(u"'Plan' einchecken");
    ASSERT_NE(Window, nullptr);
    Win32TestDialog Seen(Window);
    EXPECT_EQ(Seen.Text(PROGDLG_IDC_LINE1), u"Vergleichen von Offline-Dateien mit Serverdateien.");
    EXPECT_EQ(Seen.Text(PROGDLG_IDC_LINE2), u"C:\\...\\Projects\\Plan.txt");
    EXPECT_EQ(SendMessageW(Seen.Control(PROGDLG_IDC_BAR), PBM_GETPOS, 0, 0), 750);
    EXPECT_TRUE(Seen.Enabled(IDCANCEL));
    EXPECT_FALSE(Dialog->HasUserCancelled());

    ASSERT_EQ(Dialog->StopProgressDialog(), S_OK);
    EXPECT_EQ(WindowOf(u"'Plan' einchecken"), nullptr);
    // The records outlive the window, so a stopped dialog can still be examined.
    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Flags, (DWORD)PROGDLG_NOTIME);
    EXPECT_EQ(Shown[0].Lines[1], u"C:\\...\\Projects\\Plan.txt");
    EXPECT_EQ(Shown[0].Completed, 3ull << 32);
    EXPECT_EQ(Shown[0].Total, 4ull << 32);
    EXPECT_TRUE(Shown[0].Stopped);
    EXPECT_FALSE(Shown[0].Cancelled);
    Dialog->Release();
}

TEST_F(ProgressDialogTest, ThePersonCancelsTheDialogOfHisTitleAfterItsUpdates)
{
    // Arranged before the dialogs start: the second update cancels the dialog whose title begins
    // with this text. "Sperren" doesn't match and has to run on.
    ShellTest_CancelProgress(2, u"Kopieren");
    IProgressDialog* Other = NewDialog();
    IProgressDialog* Dialog = NewDialog();
    ASSERT_TRUE(Other != nullptr && Dialog != nullptr);
    Other->SetTitle(u"Sperren");
    ASSERT_EQ(Other->StartProgressDialog(NULL, NULL, PROGDLG_NOTIME, NULL), S_OK);
    Dialog->SetTitle(u"Kopieren in Sammlung");
    ASSERT_EQ(Dialog->StartProgressDialog(NULL, NULL, PROGDLG_AUTOTIME, NULL), S_OK);
    Dialog->SetCancelMsg(u"Abbrechen...", NULL);
    Dialog->SetLine(1, u"Datei 1", FALSE, NULL);

    for (DWORD Done = 0; Done < 2; Done++) {
        Other->SetProgress(Done, 5);
        // The question is put before the update, so it is asked after 0 and after 1 updates, both
        // too few. The second update comes at the end of the last round, and the check after the
        // loop sees its effect.
        EXPECT_FALSE(Dialog->HasUserCancelled());
        Dialog->SetProgress(Done, 5);
    }
    EXPECT_TRUE(Dialog->HasUserCancelled());
    EXPECT_FALSE(Other->HasUserCancelled());
    Win32TestDialog Seen(WindowOf(u"Kopieren in Sammlung"));
    EXPECT_EQ(Seen.Text(PROGDLG_IDC_LINE1), u"Abbrechen...");
    EXPECT_FALSE(Seen.Enabled(IDCANCEL));
    Dialog->Release();
    Other->Release();

    std::vector<SHELLTEST_PROGRESS> Shown = ShellTest_ProgressDialogs();
    ASSERT_EQ(Shown.size(), 2u);
    // Other was created and started first, so it is entry 0.
    EXPECT_FALSE(Shown[0].Cancelled);
    EXPECT_TRUE(Shown[1].Cancelled);
    EXPECT_EQ(Shown[1].Updates, 2u);
    // The last reference stops a dialog left running.
    EXPECT_TRUE(Shown[0].Stopped && Shown[1].Stopped);
}

TEST_F(ProgressDialogTest, AProgramsScriptCancelsAndLogsItsDialogs)
{
    std::string Script = Root() + "/progress.script";
    std::ofstream(Script) << "CANCEL 1 Sperren\n";
    // The variable must be set before the dialog is made and run. The script line holds the number
    // of updates and the beginning of the title.
    setenv("PLV_PROGRESS_SCRIPT", Script.c_str(), 1);
    IProgressDialog* Dialog = NewDialog();
    ASSERT_NE(Dialog, nullptr);
    Dialog->SetTitle(u"Sperren von Dateien");
    ASSERT_EQ(Dialog->StartProgressDialog(NULL, NULL, PROGDLG_NOTIME, NULL), S_OK);
    // One update reaches the count in the script, so the next question is answered with a cancel.
    Dialog->SetProgress(0, 3);
    EXPECT_TRUE(Dialog->HasUserCancelled());
    Dialog->StopProgressDialog();
    Dialog->Release();
    // The environment belongs to the whole process, so the script would otherwise reach the
    // dialogs of later tests.
    unsetenv("PLV_PROGRESS_SCRIPT");

    std::ifstream Log(Script + ".log");
    // The extra parentheses keep this from being read as the declaration of a function.
    std::string Text((std::istreambuf_iterator<char>(Log)), {});
    // The STOP line ends with the last progress, done and total, parted by tabs: 0 of 3.
    EXPECT_EQ(Text, "START Sperren von Dateien\nCANCEL Sperren von Dateien\nSTOP Sperren von Dateien\t0\t3\n");
}
}  // namespace
