// Dialogs driven as a person would: the player types, chooses, checks and
// presses, the dialog procedure sees the messages Windows sends, and a
// dialog nobody answers fails with its dump instead of hanging.
#include "win32/win32.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testtemplate.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Some tests repeat these numbers as text: the script's "type 0x65" is IdName (101), and the dump
// and snapshot tests look for "[104]" or data-id="105". Renumbering here means changing those
// strings too.
enum : WORD {
    IdName = 101,
    IdCity = 102,
    IdSync = 103,
    IdModeOnline = 104,
    IdModeOffline = 105,
    IdPin = 106,
    IdNotes = 107,
    IdSecret = 108,
    IdLocked = 109,
    IdPlain = 110,
};

// What the dialog procedure saw, one line per message, and what it read
// when OK was pressed.
struct Seen {
    std::vector<std::string> Log;
    std::u16string Name;
    // Starts at -1, the value CB_GETCURSEL gives for no selection, so a form that was cancelled
    // does not look like one with the first city chosen.
    LRESULT City = -1;
    LPARAM CityData = 0;
    UINT Sync = 0;
    bool Offline = false;
    LPARAM InitParam = 0;
};

// The low word of WPARAM is the control's id and the high word the notification code, so pressing
// OK gives "WM_COMMAND 1 0". The log and the expected lines are both built here and so cannot
// differ in form.
std::string CommandLine(WPARAM W)
{
    return "WM_COMMAND " + std::to_string(LOWORD(W)) + " " + std::to_string(HIWORD(W));
}

// Records each command in the test's Seen, and on OK reads the controls before ending the dialog,
// because they are gone once the modal call returns. Some tests use it with templates that have no
// combo box or radio buttons, so nothing here may depend on those being there.
INT_PTR FormProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Null until WM_INITDIALOG has stored the pointer; commands that controls send before that are
    // left unhandled.
    Seen* S = (Seen*)GetWindowLongPtrW(Dialog, GWLP_USERDATA);
    switch (Msg) {
    case WM_INITDIALOG: {
        S = (Seen*)LParam;
        SetWindowLongPtrW(Dialog, GWLP_USERDATA, (LONG_PTR)S);
        S->InitParam = LParam;
        S->Log.push_back("WM_INITDIALOG");
        HWND City = GetDlgItem(Dialog, IdCity);
        for (const char16_t* Name : {u"Köln", u"Berlin", u"Aachen"}) {
            // The box sorts, so the index returned is where the string landed, not how many were
            // added: each of the three lands at 0 and pushes the earlier ones down. The data must
            // go to that index; it then moves with its string, so Köln keeps 1000 + 'K' = 1075.
            LRESULT At = SendMessageW(City, CB_ADDSTRING, 0, (LPARAM)Name);
            SendMessageW(City, CB_SETITEMDATA, At, 1000 + Name[0]);
        }
        // Checks the third id given and unchecks the others in the range from the first to the
        // second, so the two radio ids must stay next to each other.
        CheckRadioButton(Dialog, IdModeOnline, IdModeOffline, IdModeOnline);
        SetDlgItemTextW(Dialog, IdName, u"Gast");
        S->Log.clear();    // the program's own setting-up is not what the person did
        S->Log.push_back("WM_INITDIALOG");
        return TRUE;
    }
    case WM_COMMAND:
        if (S == nullptr)
            return FALSE;
        S->Log.push_back(CommandLine(WParam));
        if (LOWORD(WParam) == IDOK) {
            WCHAR Buffer[64];
            GetDlgItemTextW(Dialog, IdName, Buffer, 64);
            S->Name = Buffer;
            // The index read here is used to fetch the item's data on the next line, so the two
            // must stay in this order.
            S->City = SendDlgItemMessageW(Dialog, IdCity, CB_GETCURSEL, 0, 0);
            S->CityData = SendDlgItemMessageW(Dialog, IdCity, CB_GETITEMDATA, S->City, 0);
            S->Sync = IsDlgButtonChecked(Dialog, IdSync);
            S->Offline = IsDlgButtonChecked(Dialog, IdModeOffline) == BST_CHECKED;
            EndDialog(Dialog, IDOK);
        } else if (LOWORD(WParam) == IDCANCEL) {
            EndDialog(Dialog, IDCANCEL);
        }
        return TRUE;
    }
    return FALSE;
}

// The controls' order is the tab order that the keyboard test follows. WS_GROUP on "Online" starts
// the radio group and WS_GROUP on "OK" ends it. Places are in dialog units, and the dump and
// snapshot tests expect the numbers that follow from them.
TestTemplate FormTemplate()
{
    TestTemplate T(200, u"Verbindung", 220, 150);
    T.Add(u"Static", u"&Name:", 0xFFFF, SS_LEFT, 7, 9, 40, 8)
        .Add(u"Edit", nullptr, IdName, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 50, 7, 100, 12)
        .Add(u"ComboBox", nullptr, IdCity, WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, 50, 22, 100, 60)
        .Add(u"Button", u"&Abgleichen", IdSync, WS_TABSTOP | BS_AUTO3STATE, 7, 40, 100, 10)
        .Add(u"Button", u"Online", IdModeOnline, WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 7, 55, 60, 10)
        .Add(u"Button", u"Offline", IdModeOffline, BS_AUTORADIOBUTTON, 70, 55, 60, 10)
        .Add(u"Button", u"OK", IDOK, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 109, 129, 50, 14)
        .Add(u"Button", u"Abbrechen", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 163, 129, 50, 14);
    return T;
}

class DialogTest : public PlvRootTest {};

TEST_F(DialogTest, PersonFillsInAFormAndTheProcedureSeesEachStepInOrder)
{
    TestTemplate T = FormTemplate();
    Seen S;
    // The step has to be queued before the dialog opens: DialogBoxIndirectParamW returns only when
    // the dialog has ended, and the step runs in the meantime.
    Win32Test_Play(
        [](Win32TestDialog& D) {
            EXPECT_EQ(D.Caption(), u"Verbindung");
            EXPECT_EQ(D.TemplateId(), 200);
            EXPECT_EQ(D.Text(IdName), u"Gast");
            // The items come back sorted, although FormProc added Köln first. This is why the
            // index read at OK is 2.
            EXPECT_EQ(D.Items(IdCity), (std::vector<std::u16string>{u"Aachen", u"Berlin", u"Köln"}));
            EXPECT_EQ(D.Selected(IdCity), -1);
            EXPECT_EQ(D.Checked(IdModeOnline), (UINT)BST_CHECKED);
            D.Type(IdName, u"Anna");
            // The item is found without regard to case: "köln" selects "Köln".
            D.Choose(IdCity, u"köln");
            D.Check(IdSync, BST_INDETERMINATE);
            D.Check(IdModeOffline);
            EXPECT_EQ(D.Checked(IdModeOnline), (UINT)BST_UNCHECKED);
            EXPECT_EQ(D.Text(IdCity), u"Köln");
            D.Press(IDOK);
        },
        u"Verbindung");
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S), IDOK);

    EXPECT_EQ(S.Name, u"Anna");
    EXPECT_EQ(S.City, 2);
    // 1075 shows that the data stayed with its string while the box sorted the others in before
    // it.
    EXPECT_EQ(S.CityData, 1000 + u'K');
    EXPECT_EQ(S.Sync, (UINT)BST_INDETERMINATE);
    EXPECT_TRUE(S.Offline);
    std::vector<std::string> Expected = {"WM_INITDIALOG"};
    // Selecting the old text and typing four letters: the first replaces it.
    for (int Letter = 0; Letter < 4; Letter++) {
        // Two notices for each of the four letters, eight lines in all. Removing the old "Gast"
        // adds none of its own.
        Expected.push_back(CommandLine(MAKEWPARAM(IdName, EN_UPDATE)));
        Expected.push_back(CommandLine(MAKEWPARAM(IdName, EN_CHANGE)));
    }
    // The lists are compared as wholes, so the order of these four codes is part of what is
    // tested.
    for (WORD Code : {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP})
        Expected.push_back(CommandLine(MAKEWPARAM(IdCity, Code)));
    // Unchecked to checked to indeterminate takes two clicks.
    Expected.push_back(CommandLine(MAKEWPARAM(IdSync, BN_CLICKED)));
    Expected.push_back(CommandLine(MAKEWPARAM(IdSync, BN_CLICKED)));
    Expected.push_back(CommandLine(MAKEWPARAM(IdModeOffline, BN_CLICKED)));
    Expected.push_back(CommandLine(MAKEWPARAM(IDOK, BN_CLICKED)));
    // The focus changes of the edit and the combo box come between.
    std::vector<std::string> Filtered;
    // Only the focus notices of these two controls are dropped; any other command that was not
    // expected still fails the comparison.
    for (auto& Line : S.Log)
        if (Line != CommandLine(MAKEWPARAM(IdName, EN_SETFOCUS)) && Line != CommandLine(MAKEWPARAM(IdName, EN_KILLFOCUS)) &&
            Line != CommandLine(MAKEWPARAM(IdCity, CBN_SETFOCUS)) && Line != CommandLine(MAKEWPARAM(IdCity, CBN_KILLFOCUS)))
            Filtered.push_back(Line);
    EXPECT_EQ(Filtered, Expected);
    EXPECT_EQ(S.InitParam, (LPARAM)&S);
}

// A program a test runs plays its steps from the dialog script.
TEST_F(DialogTest, AProgramsDialogScriptFillsInTheFormByCaption)
{
    std::string Script = Root() + "/dialogs";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the dialog reads it. Each line is the start of a caption and then its actions,
    // separated by tabs. 0x65 is 101, IdName, so ids may be written in hexadecimal; "check"
    // without a state checks the box.
    std::ofstream(Script) << "# the connection form\n"
                          << "Nirgends\tpress 2\n"
                          << "Verbind\ttype 0x65 Anna\tchoose 102 köln\tcheck 103\tpress 1\n";
    setenv("PLV_DIALOG_SCRIPT", Script.c_str(), 1);
    TestTemplate T = FormTemplate();
    Seen S;
    INT_PTR Result = DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S);
    // Unset before the first check, because an ASSERT that fails leaves the function and would
    // otherwise leave the script set for later tests.
    unsetenv("PLV_DIALOG_SCRIPT");
    EXPECT_EQ(Result, IDOK);
    EXPECT_EQ(S.Name, u"Anna");
    EXPECT_EQ(S.City, 2);
    EXPECT_EQ(S.Sync, (UINT)BST_CHECKED);
    std::ifstream Log(Script + ".log");
    std::string Line;
    ASSERT_TRUE(std::getline(Log, Line));
    // The log names the caption the script gave and then the caption of the dialog that it
    // matched.
    EXPECT_EQ(Line, "STEP Verbind\tVerbindung");
    // The step for another caption is left, as a test's own would be.
    EXPECT_NE(Win32Test_TakeMessageBoxFailures().find("dialog step for \"Nirgends\" was never used"), std::string::npos);
}

TEST_F(DialogTest, UnansweredDialogFailsWithItsDumpInsteadOfHanging)
{
    TestTemplate T = FormTemplate();
    Seen S;
    // No step is queued, so the call has to come back by itself, with -1 and ERROR_CANCELLED, a
    // result that none of the buttons can give.
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    // The size is in dialog units, as in the template, and not in pixels.
    EXPECT_NE(Failures.find("dialog not answered: dialog \"Verbindung\" template 200, 220 x 150 units"),
              std::string::npos)
        << Failures;
    EXPECT_NE(Failures.find("[101] Edit \"Gast\""), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("[102] ComboBox \"\" items: \"Aachen\" \"Berlin\" \"Köln\""), std::string::npos)
        << Failures;
    // Online is checked because FormProc did so in WM_INITDIALOG: the dump shows the controls'
    // present state and not the template's.
    EXPECT_NE(Failures.find("[104] Button radio checked=1"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("[1] Button default push \"OK\""), std::string::npos) << Failures;
    // The dialog is gone with its controls.
    EXPECT_EQ(FindWindowW(nullptr, u"Verbindung"), nullptr);
}

TEST_F(DialogTest, StepUnusedAndActionsAPersonCannotTakeFailTheTest)
{
    TestTemplate T(300, u"Nur lesen", 100, 60);
    T.Add(u"Edit", u"fest", IdLocked, ES_READONLY, 5, 5, 60, 12)
        .Add(u"Button", u"Aus", IdPlain, WS_DISABLED | BS_PUSHBUTTON, 5, 20, 40, 14)
        .Add(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON, 50, 40, 40, 14);
    // None of the first four actions can be taken: a read-only edit, a disabled button, a button
    // asked for a list item and an id that does not exist. Each is reported and the step goes on,
    // so the last line still closes the dialog.
    Win32Test_Play([](Win32TestDialog& D) {
        D.Type(IdLocked, u"neu");
        D.Press(IdPlain);
        D.Choose(IDOK, u"x");
        D.Press(999);
        EXPECT_EQ(D.Text(IdLocked), u"fest");
        D.Press(IDOK);
    });
    // No dialog here has this caption, so the step is still waiting at the end and must be
    // reported as unused.
    Win32Test_Play([](Win32TestDialog&) {}, u"niemals");
    Seen S;
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S), IDOK);
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    EXPECT_NE(Failures.find("edit 109 is read-only"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("control 110 is disabled or hidden"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("control 1 has no item \"x\""), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("no control 999"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("dialog step for \"niemals\" was never used"), std::string::npos) << Failures;
}

// Edits: what a person's typing leaves in each kind.
TEST_F(DialogTest, EditsTakeWhatTheirStyleAllows)
{
    TestTemplate T(301, u"Felder", 200, 100);
    T.Add(u"Edit", nullptr, IdPin, ES_NUMBER, 5, 5, 60, 12)
        .Add(u"Edit", nullptr, IdNotes, ES_MULTILINE | ES_WANTRETURN, 5, 20, 100, 40)
        .Add(u"Edit", nullptr, IdSecret, ES_PASSWORD, 5, 65, 60, 12)
        .Add(u"Edit", nullptr, IdName, 0, 70, 65, 60, 12)
        .Add(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON, 150, 80, 40, 14);
    // The controls exist only while the step runs, so it copies what they hold into R, and the
    // checks follow after the dialog has ended.
    struct Result {
        std::u16string Pin, Notes, Secret, Limited;
        LRESULT Lines = 0, PasswordChar = 0;
        std::string Dump;
    } R;
    Win32Test_Play([&](Win32TestDialog& D) {
        // The limit has to be set before the typing: EM_LIMITTEXT holds back further input but
        // does not shorten text that is already there. With 3, "abcdef" leaves "abc".
        SendMessageW(D.Control(IdName), EM_LIMITTEXT, 3, 0);
        // ES_NUMBER refuses the letter and the hyphen one by one and still takes the digits after
        // them, which leaves "1234".
        D.Type(IdPin, u"12a3-4");
        // ES_WANTRETURN makes Enter a line break, kept as a carriage return and a line feed.
        // Without it Enter would press the default button and end the step's dialog too early.
        D.Type(IdNotes, u"eins\rzwei");
        D.Type(IdSecret, u"geheim");
        D.Type(IdName, u"abcdef");
        R.Pin = D.Text(IdPin);
        R.Notes = D.Text(IdNotes);
        R.Secret = D.Text(IdSecret);
        R.Limited = D.Text(IdName);
        R.Lines = SendMessageW(D.Control(IdNotes), EM_GETLINECOUNT, 0, 0);
        R.PasswordChar = SendMessageW(D.Control(IdSecret), EM_GETPASSWORDCHAR, 0, 0);
        R.Dump = D.Dump();
        // Enter in a single-line edit presses the default button.
        D.Type(IdName, u"");
        // The focus must not be in IdNotes here, as that edit would take Enter as a new line and
        // the dialog would stay open.
        D.Key(VK_RETURN);
    });
    Seen S;
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S), IDOK);
    EXPECT_EQ(R.Pin, u"1234");
    EXPECT_EQ(R.Notes, u"eins\r\nzwei");
    EXPECT_EQ(R.Lines, 2);
    EXPECT_EQ(R.Secret, u"geheim");    // the program reads what was typed
    // The black circle that is drawn for each character; it changes what is shown and not what the
    // program reads.
    EXPECT_EQ(R.PasswordChar, 0x25CF);
    EXPECT_EQ(R.Limited, u"abc");
    // A dump never shows a password.
    EXPECT_EQ(R.Dump.find("geheim"), std::string::npos) << R.Dump;
    // One asterisk for each of the six letters of "geheim", so the dump gives the length but not
    // the text.
    EXPECT_NE(R.Dump.find("password \"******\""), std::string::npos) << R.Dump;
}

TEST_F(DialogTest, KeyboardMovesFocusAndEscapeCancels)
{
    TestTemplate T = FormTemplate();
    Seen S;
    std::vector<int> Focused;
    Win32Test_Play([&](Win32TestDialog& D) {
        // WM_INITDIALOG's TRUE focused the first tab stop.
        Focused.push_back(GetDlgCtrlID(GetFocus()));
        // Four steps lead from IdName to OK. Offline is passed over because it has no WS_TABSTOP:
        // inside a radio group the arrow keys move, not Tab.
        for (int i = 0; i < 4; i++) {
            D.Key(VK_TAB);
            Focused.push_back(GetDlgCtrlID(GetFocus()));
        }
        D.Key(VK_ESCAPE);
    });
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S), IDCANCEL);
    EXPECT_EQ(Focused, (std::vector<int>{IdName, IdCity, IdSync, IdModeOnline, IDOK}));
    // Escape reaches the procedure as the command that a click on the Cancel button would send, so
    // FormProc needs no code for the key.
    EXPECT_EQ(S.Log.back(), CommandLine(MAKEWPARAM(IDCANCEL, BN_CLICKED)));
}

TEST_F(DialogTest, DialogItemNumbersAndButtons)
{
    // WS_POPUP is given in place of the template's usual style, and WS_VISIBLE is left out with
    // it, so the dialog is created hidden.
    TestTemplate T(302, u"Zahlen", 100, 60, WS_POPUP);
    T.Add(u"Edit", nullptr, IdPin, 0, 5, 5, 60, 12)
        .Add(u"Button", u"Zwei", IdSync, BS_CHECKBOX, 5, 20, 60, 10)
        .Add(u"Button", u"Drei", IdPlain, BS_3STATE, 5, 32, 60, 10);
    Seen S;
    // A modeless dialog: the call returns at once, so the test works on the controls directly and
    // needs no step, but must destroy the window itself.
    HWND Dialog = CreateDialogIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S);
    ASSERT_NE(Dialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(Dialog));    // no WS_VISIBLE in the template

    // The rows sit on the edges of 32 bits: 4294967295 is the largest unsigned value and one more
    // fails; signed, 2147483648 is one too many while -2147483648 still fits. A text that cannot
    // be read whole, such as "12x", gives 0 and FALSE.
    struct Case {
        const char16_t* Text;
        BOOL Signed;
        BOOL Translated;
        UINT Value;
    } Cases[] = {
        {u"42", FALSE, TRUE, 42},          {u"  7 ", FALSE, TRUE, 7},           {u"-5", TRUE, TRUE, (UINT)-5},
        {u"-5", FALSE, FALSE, 0},          {u"4294967295", FALSE, TRUE, 0xFFFFFFFF},
        {u"4294967296", FALSE, FALSE, 0},  {u"2147483648", TRUE, FALSE, 0},     {u"-2147483648", TRUE, TRUE, 0x80000000},
        {u"12x", FALSE, FALSE, 0},         {u"", FALSE, FALSE, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(&C - Cases);
        SetDlgItemTextW(Dialog, IdPin, C.Text);
        // 2 is neither TRUE nor FALSE, so a call that leaves the flag untouched fails the check.
        BOOL Translated = 2;
        EXPECT_EQ(GetDlgItemInt(Dialog, IdPin, &Translated, C.Signed), C.Value);
        EXPECT_EQ(Translated, C.Translated);
    }
    // The last argument makes the value signed. Taken as unsigned, the same bits would be written
    // as 4294967284.
    SetDlgItemInt(Dialog, IdPin, (UINT)-12, TRUE);
    WCHAR Buffer[16];
    GetDlgItemTextW(Dialog, IdPin, Buffer, 16);
    EXPECT_EQ(std::u16string(Buffer), u"-12");

    // A plain check box takes no indeterminate state; a three-state one does.
    CheckDlgButton(Dialog, IdSync, BST_INDETERMINATE);
    CheckDlgButton(Dialog, IdPlain, BST_INDETERMINATE);
    EXPECT_EQ(IsDlgButtonChecked(Dialog, IdSync), (UINT)BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Dialog, IdPlain), (UINT)BST_INDETERMINATE);
    // A non-automatic check box does not change when clicked; it tells the parent.
    SendDlgItemMessageW(Dialog, IdSync, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(Dialog, IdSync), (UINT)BST_CHECKED);
    EXPECT_EQ(GetDlgItem(Dialog, 4711), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
    // EndDialog leaves a modeless dialog to the program.
    EXPECT_TRUE(EndDialog(Dialog, 5));
    // Only a modal dialog is taken down after EndDialog; this one has to live until DestroyWindow.
    EXPECT_TRUE(IsWindow(Dialog));
    EXPECT_TRUE(DestroyWindow(Dialog));
}

// A dialog procedure returns only whether it handled a message; the answer itself goes into
// DWLP_MSGRESULT. Code 77 is handled and answers 1234. For other codes 99 is stored but FALSE
// returned, so the sender must get 0 and not the 99.
INT_PTR AnswerProc(HWND Dialog, UINT Msg, WPARAM, LPARAM LParam)
{
    if (Msg == WM_NOTIFY && ((NMHDR*)LParam)->code == 77) {
        SetWindowLongPtrW(Dialog, DWLP_MSGRESULT, 1234);
        return TRUE;
    }
    if (Msg == WM_NOTIFY)
        SetWindowLongPtrW(Dialog, DWLP_MSGRESULT, 99);    // not handled: not the answer
    return Msg == WM_INITDIALOG;
}

TEST_F(DialogTest, HandledMessagesAnswerThroughTheMessageResult)
{
    TestTemplate T(303, u"Antwort", 100, 60, WS_POPUP);
    HWND Dialog = CreateDialogIndirectParamW(nullptr, T.Record(), nullptr, AnswerProc, 0);
    ASSERT_NE(Dialog, nullptr);
    // The members are the sender, its id and the code, so only the last one differs between the
    // two.
    NMHDR Handled = {Dialog, 0, 77};
    NMHDR Other = {Dialog, 0, 78};
    EXPECT_EQ(SendMessageW(Dialog, WM_NOTIFY, 0, (LPARAM)&Handled), 1234);
    EXPECT_EQ(SendMessageW(Dialog, WM_NOTIFY, 0, (LPARAM)&Other), 0);
    EXPECT_EQ(GetWindowLongPtrW(Dialog, DWLP_DLGPROC), (LONG_PTR)AnswerProc);
    DestroyWindow(Dialog);
}

TEST_F(DialogTest, PlacesFollowTheTemplateFontAndMoves)
{
    // DS_SETFONT gives the dialog a font of its own, from which the base units in the checks below
    // follow.
    TestTemplate T(304, u"Orte", 200, 100, WS_POPUP | DS_SETFONT);
    T.Add(u"Button", u"OK", IDOK, BS_PUSHBUTTON, 10, 16, 50, 14);
    HWND Dialog = CreateDialogIndirectParamW(nullptr, T.Record(), nullptr, AnswerProc, 0);
    ASSERT_NE(Dialog, nullptr);
    // 8 points: base units 6 x 13, so 4 horizontal units are 6 pixels and 8 vertical ones 13.
    RECT R = {4, 8, 200, 100};
    EXPECT_TRUE(MapDialogRect(Dialog, &R));
    EXPECT_EQ(R.left, 6);
    EXPECT_EQ(R.top, 13);
    EXPECT_EQ(R.right, 300);
    // 100 units are 100 * 13 / 8 = 162.5 pixels, rounded up to 163.
    EXPECT_EQ(R.bottom, 163);
    RECT Client;
    GetClientRect(Dialog, &Client);
    // The template's 200 x 100 units are the size of the client area, so it matches the mapped
    // rectangle above.
    EXPECT_EQ(Client.right, 300);
    EXPECT_EQ(Client.bottom, 163);

    // SWP_NOSIZE makes the two zeros after the position count for nothing; without it the dialog
    // would shrink.
    EXPECT_TRUE(SetWindowPos(Dialog, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    RECT Button;
    GetWindowRect(GetDlgItem(Dialog, IDOK), &Button);
    // The button's 10 and 16 units are 15 and 26 pixels. A control's window rectangle is in screen
    // coordinates, so the dialog's new origin is added, which shows that the controls moved along.
    EXPECT_EQ(Button.left, 100 + 15);
    EXPECT_EQ(Button.top, 50 + 26);
    // 50 units wide, which is 50 * 6 / 4 = 75 pixels.
    EXPECT_EQ(Button.right - Button.left, 75);
    POINT P = {Button.left, Button.top};
    ScreenToClient(Dialog, &P);
    EXPECT_EQ(P.x, 15);
    EXPECT_EQ(P.y, 26);

    // Only the topmost mark of the z-order is kept, and SWP_NOZORDER keeps it.
    EXPECT_TRUE(SetWindowPos(Dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_NE(GetWindowLongW(Dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // With SWP_NOZORDER the second argument is ignored, so the dialog stays topmost. The same call
    // without that flag, two lines on, takes the mark away.
    EXPECT_TRUE(SetWindowPos(Dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_NE(GetWindowLongW(Dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(SetWindowPos(Dialog, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(GetWindowLongW(Dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    GetWindowRect(GetDlgItem(Dialog, IDOK), &Button);
    EXPECT_EQ(Button.left, 100 + 15) << "the position stays";
    DestroyWindow(Dialog);
}

TEST_F(DialogTest, MessageBoxGoesToThePlayerWhenNoScriptedAnswerFits)
{
    std::u16string Text;
    std::vector<std::u16string> Buttons;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            // 0xFFFF is the id of the static control that holds the message; labels that nobody
            // refers to commonly share it.
            Text = D.Text(0xFFFF);
            for (int Id : {IDYES, IDNO, IDCANCEL})
                Buttons.push_back(D.Text(Id));
            D.Press(IDNO);
        },
        u"Speichern");
    EXPECT_EQ(MessageBoxW(nullptr, u"Änderungen speichern?", u"Speichern", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(Text, u"Änderungen speichern?");
    // The mnemonic marks stay in the texts that are read back. Cancel has none, since Escape
    // already stands for it.
    EXPECT_EQ(Buttons, (std::vector<std::u16string>{u"&Yes", u"&No", u"Cancel"}));
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Answer, IDNO);
    // The scripted answer still comes first.
    Win32Test_AnswerMessageBox(IDOK);
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    // An answer and a step are both waiting. The first box uses up the scripted OK and leaves the
    // step alone; the second finds no answer left and goes to the player, who presses Cancel.
    EXPECT_EQ(MessageBoxW(nullptr, u"Weiter?", u"Frage", MB_OKCANCEL), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, u"Weiter?", u"Frage", MB_OKCANCEL), IDCANCEL);
}

TEST_F(DialogTest, SnapshotShowsTheDialogAtItsSizeWithEachControlsState)
{
    TestTemplate T = FormTemplate();
    Seen S;
    std::string File = Root() + "/form.html";
    Win32Test_Play([&](Win32TestDialog& D) {
        // The text has characters that HTML reserves, so that the page shows whether they were
        // escaped.
        D.Type(IdName, u"<Anna & Ben>");
        D.Check(IdModeOffline);
        // Must come before the press, which ends the dialog and leaves nothing to draw.
        EXPECT_TRUE(D.Snapshot(File));
        D.Press(IDCANCEL);
    });
    DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, FormProc, (LPARAM)&S);
    std::ifstream In(File);
    std::stringstream Html;
    Html << In.rdbuf();
    std::string Page = Html.str();
    // 220 x 150 units at 6 x 13: 330 x 244 pixels.
    EXPECT_NE(Page.find("data-template=\"200\" data-width=\"330\" data-height=\"244\""), std::string::npos) << Page;
    EXPECT_NE(Page.find("<div class=\"caption\">Verbindung</div>"), std::string::npos);
    EXPECT_NE(Page.find("data-id=\"101\" data-class=\"Edit\""), std::string::npos);
    EXPECT_NE(Page.find("&lt;Anna &amp; Ben&gt;"), std::string::npos);
    // The place comes from 70, 55, 60, 10 units. The edges are rounded, not the height: top 89.375
    // gives 89, bottom 65 * 13 / 8 = 105.625 gives 106, so the height is 17 although 10 units are
    // 16.25 pixels. The style is WS_CHILD and WS_VISIBLE with 9, BS_AUTORADIOBUTTON.
    EXPECT_NE(Page.find("class=\"control button radio\" data-id=\"105\" data-class=\"Button\" data-style=\"0x50000009\" "
                        "data-checked=\"1\" data-x=\"105\" data-y=\"89\" data-cx=\"90\" data-cy=\"17\""),
              std::string::npos)
        << Page;
    // The mnemonic mark is not shown.
    EXPECT_NE(Page.find(">Abgleichen<"), std::string::npos) << Page;
}

// Templates made for what a picture must show, each shown and looked at:
// a fault is reported in uishot --lint's words; a sound template has none,
// and its picture is the dialog's size however short the dialog is.
TEST_F(DialogTest, PicturesOfTemplatesShowTheirFaults)
{
    static const char16_t Message[] = u"Die Datei konnte aufgrund eines Fehlers nicht eingecheckt werden. Sie bleibt "
                                      u"im lokalen Ordner, bis der Server sie wieder annimmt.";
    // Adds the default button that a sound dialog needs. A case that leaves it out does so to be
    // reported.
    auto Ok = [](TestTemplate& T, short X, short Y) {
        T.Add(u"Button", u"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, X, Y, 50, 14);
    };
    struct Case {
        const char* Name;
        // In dialog units, like the places that Make passes; the findings give sizes in pixels.
        short Cx, Cy;
        std::function<void(TestTemplate&)> Make;
        // An empty list marks a sound template, and only those are also turned into a picture and
        // measured.
        std::vector<std::string> Findings;    // what each line of the report says, in order
    } Cases[] = {
        {"several statics, each beside its field", 200, 80,
         [&](TestTemplate& T) {
             T.Add(u"Static", u"&Server:", 0xFFFF, SS_LEFT, 7, 9, 50, 8)
                 .Add(u"Edit", nullptr, 1001, WS_TABSTOP | WS_BORDER, 60, 7, 133, 12)
                 .Add(u"Static", u"&Benutzer:", 0xFFFF, SS_LEFT, 7, 25, 50, 8)
                 .Add(u"Edit", nullptr, 1002, WS_TABSTOP | WS_BORDER, 60, 23, 133, 12)
                 .Add(u"Static", u"&Kennwort:", 0xFFFF, SS_LEFT, 7, 41, 50, 8)
                 .Add(u"Edit", nullptr, 1003, WS_TABSTOP | WS_BORDER | ES_PASSWORD, 60, 39, 133, 12);
             Ok(T, 143, 59);
         },
         {}},
        {"a long message wrapped in its box", 214, 70,
         [&](TestTemplate& T) {
             // 32 units are 52 pixels, four lines of 13. The next case has the same text in 8
             // units, one line, so its box is reported as 300 x 13.
             T.Add(u"Static", Message, 0xFFFF, SS_LEFT, 7, 7, 200, 32);
             Ok(T, 157, 49);
         },
         {}},
        {"the same message in a box of one line", 214, 40,
         [&](TestTemplate& T) {
             T.Add(u"Static", Message, 0xFFFF, SS_LEFT, 7, 7, 200, 8);
             Ok(T, 157, 19);
         },
         {"control 65535 (Static) \"Die Datei konnte aufgrund eines Fehlers\xE2\x80\xA6\" does not fit its box of "
          "300 x 13"}},
        {"a path longer than a line, broken inside it", 150, 50,
         [&](TestTemplate& T) {
             // The path has no spaces to wrap at, so it fits only if it is broken within the word.
             T.Add(u"Static", u"C:\\Benutzer\\anna\\Dokumente\\Projekte\\Bericht-2026-endg\u00fcltig.docx", 0xFFFF,
                   SS_LEFT, 7, 4, 136, 24);
             Ok(T, 93, 31);
         },
         {}},
        {"a dialog 60 pixels tall", 150, 37,
         [&](TestTemplate& T) {
             // The height of 37 units is 60.125 pixels, rounded to 60.
             T.Add(u"Static", u"Verbindung wird hergestellt.", 0xFFFF, SS_CENTER, 7, 4, 136, 8);
             Ok(T, 50, 18);
         },
         {}},
        {"a label cut at its right edge", 150, 40,
         [&](TestTemplate& T) {
             // 30 units are 45 pixels, too narrow for the word. The finding quotes the text
             // without its mnemonic mark.
             T.Add(u"Static", u"&Benutzername:", 0xFFFF, SS_LEFT, 7, 7, 30, 8);
             Ok(T, 93, 20);
         },
         {"control 65535 (Static) \"Benutzername:\" does not fit its box of 45 x 13"}},
        {"a line that does not wrap", 150, 40,
         [&](TestTemplate& T) {
             // The box is 26 pixels high, enough for two lines, but this style keeps the text on
             // one, so the width alone decides.
             T.Add(u"Static", u"Nicht umbrochen, zu lang", 0xFFFF, SS_LEFTNOWORDWRAP, 7, 7, 60, 16);
             Ok(T, 93, 20);
         },
         {"control 65535 (Static) \"Nicht umbrochen, zu lang\" does not fit its box of 90 x 26"}},
        {"an empty button", 150, 40,
         [&](TestTemplate& T) {
             T.Add(u"Button", u"", 3, WS_TABSTOP | BS_PUSHBUTTON, 7, 20, 50, 14);
             Ok(T, 93, 20);
         },
         {"control 3 (Button) is a button without text"}},
        {"OK that is not the default button", 150, 40,
         [&](TestTemplate& T) { T.Add(u"Button", u"OK", IDOK, WS_TABSTOP | BS_PUSHBUTTON, 93, 20, 50, 14); },
         {"the dialog has an OK button and no default button"}},
        {"two fields of one id", 150, 40,
         [&](TestTemplate& T) {
             T.Add(u"Edit", nullptr, 1001, WS_BORDER, 7, 5, 60, 12).Add(u"Edit", nullptr, 1001, WS_BORDER, 7, 21, 60, 12);
             Ok(T, 93, 20);
         },
         {"control 1001 (Edit) and control 1001 (Edit) have the same id"}},
    };
    // Closing the dialog reaches it as IDCANCEL, also in templates without a Cancel button, and
    // this ends the modal call.
    DLGPROC Proc = [](HWND Dialog, UINT Message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (Message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
            EndDialog(Dialog, IDCANCEL);
        return Message == WM_INITDIALOG || Message == WM_COMMAND;
    };
    for (size_t n = 0; n < std::size(Cases); n++) {
        const Case& C = Cases[n];
        SCOPED_TRACE(C.Name);
        TestTemplate T(400, u"Bild", C.Cx, C.Cy);
        C.Make(T);
        std::string File = Root() + "/picture" + std::to_string(n) + ".html", Faults;
        Win32Test_Play([&](Win32TestDialog& D) {
            Faults = PlvTest_PictureFaults(D, File, C.Findings.empty());
            D.Close();
        });
        // IDCANCEL shows that the step ran and closed the dialog; a dialog that nobody answered
        // would give -1.
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, T.Record(), nullptr, Proc, 0), IDCANCEL);
        std::vector<std::string> Lines;
        // The stream has its own copy of the report, so Faults can serve again as the buffer for
        // each line.
        for (std::istringstream In(Faults); std::getline(In, Faults);)
            Lines.push_back(Faults);
        // Has to stop the test when the counts differ, because the loop below uses the index of a
        // line to look up its finding.
        ASSERT_EQ(Lines.size(), C.Findings.size()) << ::testing::PrintToString(Lines);
        // Only the start of the finding is given, after the file's name, so a report line may say
        // more behind it.
        for (size_t i = 0; i < Lines.size(); i++)
            EXPECT_NE(Lines[i].find(File + ": " + C.Findings[i]), std::string::npos) << Lines[i];

        if (!C.Findings.empty())
            continue;
        int Status = 0;
        std::string Picture = Root() + "/picture" + std::to_string(n) + ".png";
        std::string Said = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"-o", Picture, File}, &Status);
        ASSERT_EQ(Status, 0) << Said;
        // A PNG file starts with 8 bytes of signature and the 8-byte head of its first chunk; the
        // width follows at 16 and the height at 20, so 24 bytes are enough. Zeroed, so that an
        // unreadable picture gives a size of 0 and fails.
        unsigned char Head[24] = {};
        std::ifstream(Picture, std::ios::binary).read((char*)Head, sizeof Head);
        // PNG numbers have their highest byte first, so they are put together byte by byte and not
        // copied into an int.
        auto Big = [&](int At) { return (Head[At] << 24) | (Head[At + 1] << 16) | (Head[At + 2] << 8) | Head[At + 3]; };
        // Dialog units at 6 x 13 pixels, and the caption's 20.
        EXPECT_EQ(Big(16), (C.Cx * 6 + 2) / 4);
        // Adding half the divisor rounds to the nearest pixel: for the height of 37 units, (481 +
        // 4) / 8 = 60, and the caption makes it 80.
        EXPECT_EQ(Big(20), (C.Cy * 13 + 4) / 8 + 20);
    }
}
}
