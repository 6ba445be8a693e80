// The library's message box, answered by the test's script: on the
// caller's thread with the answer given back, and on a detached worker
// that outlives the object that started it.
#include "support/msgbox.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"
#include "win32/win32window.h"

#include <chrono>
#include <string>
#include <thread>

namespace {
class MessageBoxRoutineTest : public PlvRootTest {
protected:
    // The boxes shown so far, once count of them are there (they may come from another thread).
    std::vector<WIN32TEST_MESSAGEBOX> BoxesOnce(size_t count)
    {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<WIN32TEST_MESSAGEBOX> Boxes;
        while ((Boxes = Win32Test_MessageBoxes()).size() < count && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::yield();
        return Boxes;
    }
};

TEST_F(MessageBoxRoutineTest, ShowsTextAndCaptionWithTheFlagsAndGivesTheAnswer)
{
    struct Case {
        UINT Style;
        int Answer;
        const WCHAR* Caption;
        std::u16string ShownCaption;
    } Cases[] = {
        {MB_YESNO | MB_ICONQUESTION, IDNO, u"Lumavault-Client", u"Lumavault-Client"},
        {MB_OKCANCEL | MB_TOPMOST, IDCANCEL, u"Lumavault-Client", u"Lumavault-Client"},
        {MB_OK, IDOK, NULL, u"Error"},    // no caption: the system's
    };
    for (const auto& C : Cases) {
        Win32Test_AnswerMessageBox(C.Answer, u"veraltete Datendatei");
        LvsupMessageBox Box(NULL, C.Style, u"Das Programm hat eine veraltete Datendatei entdeckt.", C.Caption);
        EXPECT_EQ(Box.Show(), C.Answer);
        auto Boxes = Win32Test_MessageBoxes();
        ASSERT_FALSE(Boxes.empty());
        EXPECT_EQ(Boxes.back().Caption, C.ShownCaption);
        EXPECT_EQ(Boxes.back().Text, u"Das Programm hat eine veraltete Datendatei entdeckt.");
        EXPECT_EQ(Boxes.back().Type, C.Style);
    }
    // The texts are the box's own copies, not the caller's buffers.
    std::u16string Text = u"Erster Text";
    LvsupMessageBox Copied(NULL, MB_OK, Text.c_str(), u"Titel");
    Text = u"Anderer Text";
    Win32Test_AnswerMessageBox(IDOK, u"Erster Text");
    EXPECT_EQ(Copied.Show(), IDOK);
    EXPECT_EQ(Win32Test_MessageBoxes().back().Text, u"Erster Text");
}

TEST_F(MessageBoxRoutineTest, WorkerShowsTheBoxAfterItsStarterIsGone)
{
    Win32Test_AnswerMessageBox(IDOK, u"Ordnerhierarchie");
    auto* Box = new LvsupMessageBoxThread(NULL, MB_TOPMOST | MB_OK, u"Informationen zur Lumavault Ordnerhierarchie",
                                          u"Lumavault-Client");
    ASSERT_EQ(Box->Start(), S_OK);
    // The starter goes at once; the worker holds its own copies.
    delete Box;
    auto Boxes = BoxesOnce(1);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, u"Informationen zur Lumavault Ordnerhierarchie");
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault-Client");
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_TOPMOST | MB_OK));
    EXPECT_EQ(Boxes[0].Answer, IDOK);

    // Started once: the texts went to the first worker, a second start has none to give.
    LvsupMessageBoxThread Twice(NULL, MB_OK, u"einmal", u"Titel");
    Win32Test_AnswerMessageBox(IDOK, u"einmal");
    ASSERT_EQ(Twice.Start(), S_OK);
    EXPECT_EQ(Twice.Start(), E_UNEXPECTED);
    EXPECT_EQ(BoxesOnce(2).size(), 2u);
}
}
