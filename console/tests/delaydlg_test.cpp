// The start-up delay dialog as the user sees it: the seconds counted every
// half second, the indefinite delay, the cancel question, and the start
// command it sends the main window.
#include "console/delaydlg.h"

#include "console/drivewindow.h"
#include "console/startupparts.h"
#include "console/tests/dialogviewer.h"
#include "console/tests/uiframe.h"
#include "nt/nttest.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

namespace {

// One millisecond in the 100-nanosecond units of NT time. A tick of 500 milliseconds is thus
// 5,000,000 units.
constexpr LONGLONG Milliseconds = 10000;
// The viewer finds the dialog by this title, so it must match the dialog's own text exactly.
const char16_t Caption[] = u"Delaying Lumavault Drive Mount";

// The start commands the main window got: their lParam.
std::vector<LPARAM> Received;

// Takes the place of the main window and notes each start command. It runs on the test's thread,
// when that thread dispatches messages, so Received needs no lock.
LRESULT MainProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == DRVUI_COMMAND) {
        EXPECT_EQ(wParam, 5u);
        Received.push_back(lParam);
        return 0;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

class DelayTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The list is shared by the tests of this file, so commands from an earlier test have to
        // go.
        Received.clear();
        // Made on the test's thread, because a thread can take messages just for its own windows.
        // The frame gets the handle afterwards, so the dialog has somewhere to post its command.
        Main = std::make_unique<TestWindow>(u"DelayOwner", MainProc, u"Lumavault Drive");
        Frame.Window = Main->Get();
        ASSERT_NE(Frame.Window, nullptr);
    }
    void TearDown() override
    {
        Main.reset();
        PlvRootTest::TearDown();
    }
    void Set(int Seconds, int Elapsed)
    {
        // Both values change under one hold of the lock, so a reader that takes it cannot see a
        // new delay with an old elapsed time.
        std::lock_guard<std::mutex> Guard(Frame.DelayLock);
        Frame.DelaySeconds = Seconds;
        Frame.Elapsed = Elapsed;
    }
    std::vector<int> DelaysSet()
    {
        std::lock_guard<std::mutex> Guard(Frame.DelayLock);
        return Frame.DelaysSet;
    }
    // The next text the dialog shows is Text (a tick comes at once).
    bool Shows(DialogViewer& Person, const std::u16string& Text)
    {
        // Moves the test clock by one half-second tick. Call Set before this, as the tick shows
        // the values it finds at that moment.
        NtTest_AdvanceClock(500 * Milliseconds);
        return PlvTest_WaitFor([&] {
            auto T = Person.Texts();
            return !T.empty() && T.back() == Text;
        });
    }
    // The start commands the dialog posted to the main window: their lParam.
    std::vector<LPARAM> StartCommands()
    {
        MSG Message;
        // Posted commands reach MainProc when they are dispatched here, or earlier while Shown or
        // Gone was waiting. The result therefore covers everything since SetUp, not just what is
        // new.
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&Message);
        return Received;
    }

    std::unique_ptr<TestWindow> Main;
    UiFrame Frame;
};

TEST_F(DelayTest, AnIndefiniteDelayCountsSinceStartupAndStartNowStartsAtOnce)
{
    // A delay of -1 means waiting without end, so the text counts up and names no time left.
    Set(-1, 12);
    // The viewer must exist before the dialog starts, since its constructor registers the player
    // that will sit in front of it.
    DialogViewer Person(Caption, DelayText);
    StartupDelayAlertDlg Dialog(&Frame);
    ASSERT_EQ(Dialog.Start(), S_OK);
    // A second start while the dialog is running is refused with S_FALSE and opens no second
    // dialog.
    EXPECT_EQ(Dialog.Start(), S_FALSE);
    ASSERT_TRUE(Person.Shown());
    ASSERT_TRUE(Shows(Person, u"12 seconds passed since startup."));
    std::string File = Root() + "/delay2305.html";
    Person.Do([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Checked(DelayIndefinitely), (UINT)BST_CHECKED);
        // The delay was indefinite from the start, so there is no countdown to go back to and the
        // box cannot be unchecked.
        EXPECT_FALSE(D.Enabled(DelayIndefinitely));
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
    });
    Set(-1, 13);
    ASSERT_TRUE(Shows(Person, u"13 seconds passed since startup.")) << "no end to the count";
    Person.Do([](Win32TestDialog& D) { D.Press(IDOK); });
    ASSERT_TRUE(Person.Gone());
    EXPECT_EQ(Person.Texts().back(), u"13 seconds passed; Starting the drive mount...");
    // An lParam of 0 starts the mount. Cancelling sends 1 instead.
    EXPECT_EQ(StartCommands(), std::vector<LPARAM>{0});
    EXPECT_TRUE(DelaysSet().empty());
    Dialog.Stop();
}

TEST_F(DelayTest, TheBoxHoldsTheCountdownAndUncheckingItResumesFromTheElapsedTime)
{
    Set(30, 10);
    DialogViewer Person(Caption, DelayText);
    StartupDelayAlertDlg Dialog(&Frame);
    ASSERT_EQ(Dialog.Start(), S_OK);
    ASSERT_TRUE(Person.Shown());
    // 30 seconds of delay less 10 elapsed leave 20.
    ASSERT_TRUE(Shows(Person, u"10 seconds passed; 20 seconds to auto-start"));
    Person.Do([](Win32TestDialog& D) {
        EXPECT_TRUE(D.Enabled(DelayIndefinitely));
        D.Check(DelayIndefinitely, BST_CHECKED);
    });
    // Checking the box holds the countdown by setting the delay to -1. The dialog has to remember
    // the 30 for later.
    EXPECT_EQ(DelaysSet(), std::vector<int>{-1});
    Set(-1, 15);
    ASSERT_TRUE(Shows(Person, u"15 seconds passed since startup."));
    Person.Do([](Win32TestDialog& D) { D.Check(DelayIndefinitely, BST_UNCHECKED); });
    EXPECT_EQ(DelaysSet(), (std::vector<int>{-1, 30}));
    // Unchecking gives back the full delay of 30, not the 20 that were left when it was held. With
    // 15 seconds elapsed by now, 15 remain.
    ASSERT_TRUE(Shows(Person, u"15 seconds passed; 15 seconds to auto-start"));

    // Held past the saved delay: nothing to go back to, the box stays.
    Person.Do([](Win32TestDialog& D) { D.Check(DelayIndefinitely, BST_CHECKED); });
    // 31 seconds are more than the remembered 30, so a restored countdown would already be over.
    Set(-1, 31);
    ASSERT_TRUE(Shows(Person, u"31 seconds passed since startup."));
    Person.Do([](Win32TestDialog& D) {
        EXPECT_EQ(D.Checked(DelayIndefinitely), (UINT)BST_CHECKED);
        EXPECT_FALSE(D.Enabled(DelayIndefinitely));
    });
    EXPECT_TRUE(StartCommands().empty());

    // The main window goes: the dialog ends without starting anything.
    Dialog.Stop();
    // HasLeft looks once and does not wait, so this holds only if Stop returns after the dialog
    // has ended.
    EXPECT_TRUE(Person.HasLeft());
    EXPECT_FALSE(Dialog.DialogActive);
    EXPECT_TRUE(StartCommands().empty());
}

TEST_F(DelayTest, NoToTheCancelQuestionRestoresTheDelayAndItsRunningOutStartsTheMount)
{
    Set(30, 5);
    // The answer has to be in place before Escape is pressed, because the question opens while
    // that key is being handled.
    Win32Test_AnswerMessageBox(IDNO, u"Are you sure you want to stop?");
    DialogViewer Person(Caption, DelayText);
    StartupDelayAlertDlg Dialog(&Frame);
    ASSERT_EQ(Dialog.Start(), S_OK);
    ASSERT_TRUE(Person.Shown());
    Person.Do([](Win32TestDialog& D) { D.Key(VK_ESCAPE); });
    EXPECT_EQ(DelaysSet(), (std::vector<int>{-1, 30})) << "held while the question was open, then restored";
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Mounting Lumavault Network Drive(s)");
    EXPECT_EQ(Boxes[0].Text, u"Are you sure you want to stop?\n\nChoose Yes to stop the wait and cancel the drive "
                             u"mounting. Use the Restore Drives menu command to resume when you become ready again.");
    EXPECT_EQ(Boxes[0].Type & 0xF, (UINT)MB_YESNO);
    EXPECT_FALSE(Person.HasLeft());

    // Elapsed time reaches the restored delay, so the next tick finds no time left and starts the
    // mount.
    Set(30, 30);
    // Not done through Shows, because this tick ends the dialog. The last text is read after it
    // has gone.
    NtTest_AdvanceClock(500 * Milliseconds);
    ASSERT_TRUE(Person.Gone());
    EXPECT_EQ(Person.Texts().back(), u"30 seconds passed; Starting the drive mount...");
    EXPECT_EQ(StartCommands(), std::vector<LPARAM>{0});
    Dialog.Stop();
}

TEST_F(DelayTest, YesToTheCancelQuestionCancelsTheMount)
{
    Set(30, 7);
    Win32Test_AnswerMessageBox(IDYES, u"Are you sure you want to stop?");
    DialogViewer Person(Caption, DelayText);
    StartupDelayAlertDlg Dialog(&Frame);
    ASSERT_EQ(Dialog.Start(), S_OK);
    ASSERT_TRUE(Person.Shown());
    // Closing the window asks the same question as Escape does in the test before.
    Person.Do([](Win32TestDialog& D) { D.Close(); });
    ASSERT_TRUE(Person.Gone());
    EXPECT_TRUE(Dialog.MountCancelled);
    EXPECT_EQ(Person.Texts().back(), u"7 seconds passed; Canceling the drive mount...");
    // The main window is told of the cancellation too, with an lParam of 1 in the same command.
    EXPECT_EQ(StartCommands(), std::vector<LPARAM>{1});
    EXPECT_EQ(DelaysSet(), std::vector<int>{-1}) << "the delay stays held";
    Dialog.Stop();
}

TEST_F(DelayTest, TheWindowsDelayPartRunsTheDialog)
{
    // Elapsed time equals the delay from the start, so the test does not have to move the clock.
    Set(20, 20);
    DialogViewer Person(Caption, DelayText);
    // Runs the dialog through the part that the main window uses, to check that its Start and Stop
    // reach the dialog.
    auto Part = CreateStartupDelayPart(&Frame);
    ASSERT_TRUE(Part->Start(Frame.Window));
    ASSERT_TRUE(Person.Gone()) << "a delay already over starts the mount at the first tick";
    EXPECT_EQ(StartCommands(), std::vector<LPARAM>{0});
    Part->Stop();
}

} // namespace
