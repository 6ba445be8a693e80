// Message boxes answered by a script: the test's own answers, a program's
// script file, and the failures a box no answer fits leaves.
#include "win32/win32.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
class MessageBoxTest : public PlvRootTest {
protected:
    // The variable lives in the test process's environment, so it is removed here, before the base
    // class tears down, or a later test would still be pointed at this test's script.
    void TearDown() override
    {
        unsetenv("PLV_MESSAGEBOX_SCRIPT");
        PlvRootTest::TearDown();
    }
};

TEST_F(MessageBoxTest, AnswersAreTakenInOrderByText)
{
    // This answer fits a box whose text contains the phrase; the next one names no text and fits
    // whatever box comes. The first box lacks the phrase, so it passes over NO and takes OK,
    // though NO was queued earlier.
    Win32Test_AnswerMessageBox(IDNO, u"wirklich beenden");
    Win32Test_AnswerMessageBox(IDOK);
    // The first answer that fits the box is taken, not the first queued.
    EXPECT_EQ(MessageBoxW(nullptr, u"Protokolldatei konnte nicht erstellt werden.", u"Lumavault Drive", MB_OK), IDOK);
    // The queued NO fits by its text, but MB_OKCANCEL has no such button. The call then returns 0
    // and records a failure instead of handing the program an answer it could not have got.
    EXPECT_EQ(MessageBoxW(nullptr, u"Programm wirklich beenden?", u"Lumavault Drive",
                          MB_OKCANCEL | MB_ICONQUESTION),
              0);    // NO is none of its buttons
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    EXPECT_NE(Failures.find("NO, which is none of its buttons"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("\"Programm wirklich beenden?\", buttons OK, CANCEL"), std::string::npos) << Failures;

    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Drive");
    EXPECT_EQ(Boxes[0].Answer, IDOK);
    // The type is kept as passed, icon bits included, not cut down to the button set.
    EXPECT_EQ(Boxes[1].Type, (UINT)(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(Boxes[1].Answer, 0);
}

TEST_F(MessageBoxTest, EachTypeOffersItsButtons)
{
    struct Case {
        // Some types carry icon, default-button or topmost flags besides the button set, to show
        // that these do not change which answers are accepted.
        UINT Type;
        std::vector<int> Offered;
        int NotOffered;
    } Cases[] = {
        {MB_OK, {IDOK}, IDCANCEL},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDYES},
        {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, IDOK},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDOK},
        {MB_YESNO | MB_ICONWARNING | MB_TOPMOST, {IDYES, IDNO}, IDCANCEL},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDIGNORE},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDRETRY},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        for (int Id : C.Offered) {
            Win32Test_AnswerMessageBox(Id);
            EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", C.Type), Id);
        }
        // A fitting answer with a button the type lacks gives 0 and a failure. Taking the failures
        // inside the loop keeps one case's text out of the next.
        Win32Test_AnswerMessageBox(C.NotOffered);
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", C.Type), 0);
        EXPECT_FALSE(Win32Test_TakeMessageBoxFailures().empty());
    }
    // Button sets run from 0 to MB_CANCELTRYCONTINUE, which is 6, so 7 is the first invalid one.
    // It is refused for its style, not reported as unanswered.
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", 7), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MSGBOX_STYLE);
}

TEST_F(MessageBoxTest, AnUnansweredBoxFailsAtOnceWithWhatItShowed)
{
    SetLastError(0);
    // A null caption shows as "Error". The two newlines come back escaped in the failure, which
    // keeps it on one line.
    EXPECT_EQ(MessageBoxW(nullptr, u"Soll es ersetzt werden?\n\nDatei: a.txt", nullptr, MB_YESNO), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    EXPECT_EQ(Failures,
              "message box not answered: caption \"Error\", text \"Soll es ersetzt werden?\\n\\nDatei: a.txt\", "
              "buttons YES, NO\n");
    // Taking the failures also clears them, so a second call finds nothing.
    EXPECT_TRUE(Win32Test_TakeMessageBoxFailures().empty());

    Win32Test_AnswerMessageBox(IDYES, u"never shown");
    EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "message box answer YES for \"never shown\" was never used\n");
}

TEST_F(MessageBoxTest, AProgramReadsItsScriptAndLogsEveryBox)
{
    std::string Script = Root() + "/boxes";
    // The carriage return is dropped and the blank line skipped. "CANCEL" has no text and so fits
    // the first box, which does not contain "Überschreiben"; YES waits for the second. The third
    // box is left with "2x", which is no answer. The temporary stream closes at the end of this
    // statement, so the file is complete before a box reads it.
    std::ofstream(Script) << "YES Überschreiben\r\n\nCANCEL\n2x\n";
    setenv("PLV_MESSAGEBOX_SCRIPT", Script.c_str(), 1);
    EXPECT_EQ(MessageBoxW(nullptr, u"Ordner löschen?", u"Frage", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"Datei Überschreiben?", u"Frage", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxW(nullptr, u"Noch eine", u"Frage", MB_OK), 0);
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    EXPECT_NE(Failures.find("no answer in \"2x\""), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("not answered: caption \"Frage\", text \"Noch eine\", buttons OK"), std::string::npos)
        << Failures;
    // The log has a line for each of the three boxes, with caption, text, buttons and answer
    // between tabs; the box without an answer is logged too.
    EXPECT_EQ(PlvTest_ReadFile(Script + ".log"), "Frage\tOrdner löschen?\tOK, CANCEL\tCANCEL\n"
                                                 "Frage\tDatei Überschreiben?\tYES, NO\tYES\n"
                                                 "Frage\tNoch eine\tOK\tUNANSWERED\n");
}
}
