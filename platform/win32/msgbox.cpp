// Message boxes, answered by the test's script. A test queues answers
// (Win32Test_AnswerMessageBox); a program a test runs reads them from the
// file that PLV_MESSAGEBOX_SCRIPT names, one line per box, "ANSWER" or
// "ANSWER TEXT" (the box's text must contain TEXT, UTF-8), ANSWER a button
// name (OK, CANCEL, ABORT, RETRY, IGNORE, YES, NO, TRYAGAIN, CONTINUE) or
// its number, and appends every box it shows to that file's ".log" sibling.
// A box no scripted answer fits goes to the test's player (win32player.h)
// when a step waits for its caption: it is then a dialog with its text
// (a static, id 0xFFFF) and one push button per answer, the id the answer.
// A box that neither answers is recorded with its caption, text and buttons
// and gives 0 at once, so a test fails on it instead of hanging.
#include "answerscript.h"
#include "dialogint.h"
#include "win32test.h"

#include "nt/nttest.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>

namespace {
struct Answer {
    int Id;
    std::u16string Contains;
};

struct Button {
    int Id;
    const char* Name;    // in scripts and logs
    const char16_t* Label;    // on the box
};
constexpr Button Buttons[] = {{IDOK, "OK", u"OK"},
                              {IDCANCEL, "CANCEL", u"Cancel"},
                              {IDABORT, "ABORT", u"&Abort"},
                              {IDRETRY, "RETRY", u"&Retry"},
                              {IDIGNORE, "IGNORE", u"&Ignore"},
                              {IDYES, "YES", u"&Yes"},
                              {IDNO, "NO", u"&No"},
                              {IDTRYAGAIN, "TRYAGAIN", u"&Try Again"},
                              {IDCONTINUE, "CONTINUE", u"&Continue"}};

std::mutex BoxLock;
std::deque<Answer> Answers;
bool ScriptRead = false;
std::vector<WIN32TEST_MESSAGEBOX> Shown;
std::string Failures;
ULONG Beeps = 0;

void ResetBoxes()
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    Beeps = 0;
    Answers.clear();
    Shown.clear();
    Failures.clear();
    ScriptRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetBoxes), true);

std::string Utf8(const std::u16string& Text)
{
    if (Text.empty())
        return std::string();
    int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), (int)Text.size(), nullptr, 0, nullptr, nullptr);
    std::string Out(Size > 0 ? Size : 0, '\0');
    if (Size > 0)
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), Size, nullptr, nullptr);
    return Out;
}

std::u16string Utf16(const std::string& Text)
{
    if (Text.empty())
        return std::u16string();
    int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), (int)Text.size(), nullptr, 0);
    std::u16string Out(Size > 0 ? Size : 0, u'\0');
    if (Size > 0)
        MultiByteToWideChar(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), Size);
    return Out;
}

// The buttons of a box type, empty for a type that is none.
std::vector<int> ButtonsOf(UINT Type)
{
    switch (Type & MB_TYPEMASK) {
    case MB_OK:
        return {IDOK};
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    }
    return {};
}

std::string NameOf(int Id)
{
    for (const Button& B : Buttons)
        if (B.Id == Id)
            return B.Name;
    return std::to_string(Id);
}

int IdOf(const std::string& Word)
{
    for (const Button& B : Buttons)
        if (Word == B.Name)
            return B.Id;
    char* End = nullptr;
    long Id = strtol(Word.c_str(), &End, 10);
    return End != nullptr && *End == 0 && !Word.empty() ? (int)Id : 0;
}

const char ScriptVariable[] = "PLV_MESSAGEBOX_SCRIPT";

// Under BoxLock: a program's script joins the answers once.
void ReadScript()
{
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        if (Line.empty())
            continue;
        size_t Space = Line.find(' ');
        std::string Word = Line.substr(0, Space);
        int Id = IdOf(Word);
        if (Id == 0) {
            Failures += "message box script: no answer in \"" + Line + "\"\n";
            continue;
        }
        Answers.push_back({Id, Space == std::string::npos ? std::u16string() : Utf16(Line.substr(Space + 1))});
    }
}

std::string Escaped(const std::u16string& Text)
{
    std::string Out;
    for (char C : Utf8(Text)) {
        if (C == '\n')
            Out += "\\n";
        else if (C == '\r')
            Out += "\\r";
        else if (C == '\t')
            Out += "\\t";
        else
            Out += C;
    }
    return Out;
}

// The box as a dialog the player answers: its buttons end it.
INT_PTR BoxProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM)
{
    if (Msg == WM_INITDIALOG)
        return TRUE;
    if (Msg == WM_COMMAND && HIWORD(WParam) == BN_CLICKED) {
        // The title bar's close answers IDCANCEL only where the box has it.
        if (GetDlgItem(Dialog, LOWORD(WParam)) == nullptr)
            return TRUE;
        EndDialog(Dialog, LOWORD(WParam));
        return TRUE;
    }
    return FALSE;
}

// The lines a text takes in a static Width dialog units wide, broken as
// DrawText breaks them: at line ends, between words, and inside a word
// longer than a line. An average character is 4 units wide; the count
// wraps at seven eighths of the width, so that a line of wider letters
// still fits.
int LinesOf(const std::u16string& Text, int Width)
{
    const size_t PerLine = (size_t)std::max(1, Width * 7 / 8 / 4);
    int Lines = 0;
    size_t Start = 0;
    while (true) {
        size_t End = Text.find(u'\n', Start);
        std::u16string Line = Text.substr(Start, End == std::u16string::npos ? End : End - Start);
        if (!Line.empty() && Line.back() == u'\r')
            Line.pop_back();
        size_t Used = 0;
        Lines++;
        for (size_t At = 0; At < Line.size();) {
            size_t Space = Line.find(u' ', At);
            size_t Word = (Space == std::u16string::npos ? Line.size() : Space) - At;
            if (Used != 0 && Used + Word > PerLine) {
                Lines++;
                Used = 0;
            }
            for (; Word > PerLine; Word -= PerLine)
                Lines++;
            Used += Word + 1;
            At += (Space == std::u16string::npos ? Line.size() : Space + 1) - At;
        }
        if (End == std::u16string::npos)
            return Lines;
        Start = End + 1;
    }
}

int ShowToPlayer(HWND Owner, const std::u16string& Caption, const std::u16string& Text,
                 const std::vector<int>& Choices, UINT Type)
{
    std::vector<LPCWSTR> Names;
    for (int Id : Choices)
        for (const Button& B : Buttons)
            if (B.Id == Id)
                Names.push_back(B.Label);
    std::vector<WIN32_DIALOG_ITEM> Items;
    // The text as tall as its lines, at least five; the buttons below it.
    short TextHeight = (short)(8 * std::max(5, LinesOf(Text, 200)));
    WIN32_DIALOG_ITEM Static = {u"Static", Text.c_str(), 0xFFFF, (DWORD)(WS_CHILD | WS_VISIBLE | SS_LEFT), 0, 0, 7, 7, 200,
                                TextHeight};
    Items.push_back(Static);
    short X = 7;
    short Y = (short)(TextHeight + 14);
    for (size_t i = 0; i < Choices.size(); i++) {
        DWORD Kind = (int)i == (int)((Type & MB_DEFMASK) >> 8) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        WIN32_DIALOG_ITEM Item = {u"Button", Names[i], (WORD)Choices[i],
                                    (DWORD)(WS_CHILD | WS_VISIBLE | WS_TABSTOP | Kind), 0, 0, X, Y, 50, 14};
        Items.push_back(Item);
        X += 55;
    }
    WIN32_DIALOG_TEMPLATE Box = {};
    Box.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    Box.Cx = (short)std::max<int>(214, X + 2);
    Box.Cy = (short)(Y + 21);
    Box.Caption = Caption.c_str();
    Box.FontName = u"MS Shell Dlg";
    Box.FontSize = 8;
    Box.Items = Items.data();
    Box.ItemCount = (UINT)Items.size();
    INT_PTR Answer = DialogBoxIndirectParamW(nullptr, &Box, Owner, BoxProc, 0);
    return Answer > 0 ? (int)Answer : 0;
}

void WriteLog(const std::u16string& Caption, const std::u16string& Text, const std::string& ButtonNames,
              const std::string& Outcome)
{
    Win32_LogToAnswerScript(ScriptVariable,
                            Escaped(Caption) + '\t' + Escaped(Text) + '\t' + ButtonNames + '\t' + Outcome);
}
}

BOOL MessageBeep(UINT)
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    Beeps++;
    return TRUE;
}

ULONG Win32Test_Beeps()
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    return Beeps;
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    std::vector<int> Choices = ButtonsOf(uType);
    if (Choices.empty()) {
        Win32_Fail(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    std::u16string Text = lpText != nullptr ? lpText : u"";
    std::u16string Caption = lpCaption != nullptr ? lpCaption : u"Error";
    std::string ButtonNames;
    for (int Id : Choices)
        ButtonNames += (ButtonNames.empty() ? "" : ", ") + NameOf(Id);

    std::unique_lock<std::mutex> Guard(BoxLock);
    ReadScript();
    int Chosen = 0;
    for (auto It = Answers.begin(); It != Answers.end(); ++It) {
        if (!It->Contains.empty() && Text.find(It->Contains) == std::u16string::npos)
            continue;
        if (std::find(Choices.begin(), Choices.end(), It->Id) != Choices.end())
            Chosen = It->Id;
        else
            Failures += "message box answered " + NameOf(It->Id) + ", which is none of its buttons:";
        Answers.erase(It);
        break;
    }
    if (Chosen == 0 && Failures.empty() && Player_HasStepFor(Caption)) {
        Guard.unlock();
        Chosen = ShowToPlayer(hWnd, Caption, Text, Choices, uType);
        Guard.lock();
        Shown.push_back({Caption, Text, uType, Chosen});
        WriteLog(Caption, Text, ButtonNames, Chosen != 0 ? NameOf(Chosen) : "UNANSWERED");
        if (Chosen == 0)
            Win32_Fail(ERROR_CANCELLED);
        return Chosen;
    }
    Shown.push_back({Caption, Text, uType, Chosen});
    if (Chosen == 0) {
        std::string Dump = " caption \"" + Escaped(Caption) + "\", text \"" + Escaped(Text) + "\", buttons " +
                           ButtonNames + "\n";
        if (Failures.empty() || Failures.back() != ':')
            Failures += "message box not answered:";
        Failures += Dump;
        fprintf(stderr, "message box not answered:%s", Dump.c_str());
        WriteLog(Caption, Text, ButtonNames, "UNANSWERED");
        Win32_Fail(ERROR_CANCELLED);
        return 0;
    }
    WriteLog(Caption, Text, ButtonNames, NameOf(Chosen));
    return Chosen;
}

void Win32Test_AnswerMessageBox(int Answer, LPCWSTR TextContains)
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    Answers.push_back({Answer, TextContains != nullptr ? TextContains : u""});
}

std::vector<WIN32TEST_MESSAGEBOX> Win32Test_MessageBoxes()
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    return Shown;
}

void Win32_RecordUiFailure(const std::string& Line)
{
    std::lock_guard<std::mutex> Guard(BoxLock);
    Failures += Line;
    if (!Failures.empty() && Failures.back() != '\n')
        Failures += '\n';
}

std::string Win32Test_TakeMessageBoxFailures()
{
    std::string Leftovers = Player_TakeLeftovers();
    std::lock_guard<std::mutex> Guard(BoxLock);
    std::string Out;
    Out.swap(Failures);
    Out += Leftovers;
    for (const Answer& A : Answers)
        Out += "message box answer " + NameOf(A.Id) + (A.Contains.empty() ? "" : " for \"" + Utf8(A.Contains) + "\"") +
               " was never used\n";
    Answers.clear();
    return Out;
}
