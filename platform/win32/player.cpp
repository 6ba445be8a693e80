// The user a test plays (win32player.h): the queued steps and menu
// choices, the steps of a program's dialog script, the dumps of what a
// dialog shows, and the actions, each sent as the messages a person's
// input would cause.
#include "answerscript.h"
#include "dialogint.h"
#include "snapshotint.h"
#include "win32player.h"

#include "nt/nttest.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {
// One turn of the played user, used up by the dialog that takes it. Caption is a part of the title
// the dialog must show; empty fits any dialog.
struct Step {
    std::function<void(Win32TestDialog&)> Act;
    std::u16string Caption;
};

// Guards the two queues and the two flags below. A step's actions run after the lock is released,
// because they pump messages and may open another dialog that asks for its own step.
std::mutex PlayerLock;
std::deque<Step> Steps;
std::deque<std::u16string> MenuChoices;
// Each script is read at its first need and not again until ResetPlayer clears the flag. Emptying
// the queues alone does not bring its steps back.
bool ScriptRead = false;
bool MenuScriptRead = false;

const char ScriptVariable[] = "PLV_DIALOG_SCRIPT";

void ResetPlayer()
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    Steps.clear();
    MenuChoices.clear();
    ScriptRead = false;
    MenuScriptRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetPlayer), true);

// Escapes line ends and quotes, so that a control with several lines of text still takes one line
// of the dump.
std::string Utf8(const std::u16string& Text)
{
    std::string Out;
    for (char C : Win32_Narrow(Text)) {
        if (C == '\n')
            Out += "\\n";
        else if (C == '\r')
            Out += "\\r";
        else if (C == '"')
            Out += "\\\"";
        else
            Out += C;
    }
    return Out;
}

std::string Hex(DWORD Value)
{
    char Buffer[16];
    snprintf(Buffer, sizeof Buffer, "0x%08X", Value);
    return Buffer;
}

std::u16string WindowText(HWND Hwnd)
{
    int Length = GetWindowTextLengthW(Hwnd);
    // One extra place for the terminator; the resize then cuts to what was really copied, which
    // can be less than the length announced.
    std::u16string Text(Length + 1, u'\0');
    Text.resize(GetWindowTextW(Hwnd, Text.data(), Length + 1));
    return Text;
}

std::u16string CaptionOf(HWND Dialog) { return WindowText(Dialog); }

// The match is by substring and minds case.
bool Fits(const Step& S, const std::u16string& Caption)
{
    return S.Caption.empty() || Caption.find(S.Caption) != std::u16string::npos;
}

std::u16string Utf16(const std::string& Text)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is room enough. Empty
    // or failed conversions give an empty string.
    std::u16string Out(Text.size(), u'\0');
    int Chars = MultiByteToWideChar(CP_UTF8, 0, Text.data(), (int)Text.size(), Out.data(), (int)Out.size());
    Out.resize(Chars > 0 ? Chars : 0);
    return Out;
}

// One action of a script line: a word, a control id and the text after it.
struct ScriptAction {
    std::string Word;
    int Id = 0;
    std::u16string Text;
};

// Reads "word id text", or "close" alone. False means that the action cannot be played: no id, an
// id with other characters after the number, or an unknown word. Text after an action that has no
// use for it is accepted and ignored.
bool ParseAction(const std::string& Part, ScriptAction& Out)
{
    std::vector<std::string> Words = Win32_SplitScriptLine(Part, ' ');
    Out.Word = Words[0];
    if (Out.Word == "close")
        return Words.size() == 1;
    if (Words.size() < 2)
        return false;
    char* End = nullptr;
    // Base 0 takes decimal, 0x hex and, after a leading 0, octal: "010" is control 8.
    Out.Id = (int)strtol(Words[1].c_str(), &End, 0);
    if (End == nullptr || *End != 0)
        return false;
    // The text is cut from the whole part, not put together from Words, so its own spaces survive.
    // In "type 1001 a b" it starts at 4 + 1 + 4 + 1 = 10 and is "a b".
    size_t TextAt = Words[0].size() + 1 + Words[1].size() + 1;
    Out.Text = TextAt < Part.size() ? Utf16(Part.substr(TextAt)) : u"";
    return Out.Word == "press" || Out.Word == "check" || Out.Word == "uncheck" || Out.Word == "key" ||
           Out.Word == "type" || Out.Word == "choose";
}

// For "key" the id is a virtual key code, not a control: "key 13" presses Return.
void RunAction(Win32TestDialog& D, const ScriptAction& A)
{
    if (A.Word == "press")
        D.Press(A.Id);
    else if (A.Word == "check")
        D.Check(A.Id, BST_CHECKED);
    else if (A.Word == "uncheck")
        D.Check(A.Id, BST_UNCHECKED);
    else if (A.Word == "key")
        D.Key((WPARAM)A.Id);
    else if (A.Word == "type")
        D.Type(A.Id, A.Text);
    else if (A.Word == "choose")
        D.Choose(A.Id, A.Text);
    else if (A.Word == "close")
        D.Close();
}

// Under PlayerLock: the program's script joins the steps once.
void ReadScript()
{
    if (ScriptRead)
        return;
    ScriptRead = true;
    for (const std::string& Line : Win32_AnswerScriptLines(ScriptVariable)) {
        if (Line.empty() || Line[0] == '#')
            continue;
        // A line is a caption and its actions, parted by tabs. Empty lines and those starting with
        // # are skipped.
        std::vector<std::string> Parts = Win32_SplitScriptLine(Line, '\t');
        std::vector<ScriptAction> Actions;
        for (size_t i = 1; i < Parts.size(); i++) {
            ScriptAction A;
            // One bad action drops the whole line, so a step is not played halfway. The failure is
            // recorded, and the empty list makes the check below pass over the line.
            if (!ParseAction(Parts[i], A)) {
                Win32_RecordUiFailure("dialog script: no action in \"" + Parts[i] + "\"\n");
                Actions.clear();
                break;
            }
            Actions.push_back(A);
        }
        if (Actions.empty())
            continue;
        std::string Caption = Parts[0];
        // The step outlives this loop, so it holds copies of the actions and the caption. It logs
        // the script's caption beside the dialog's real one before it acts.
        Steps.push_back({[Actions, Caption](Win32TestDialog& D) {
                             Win32_LogToAnswerScript(ScriptVariable, "STEP " + Caption + "\t" + Win32_Narrow(D.Caption()));
                             for (const ScriptAction& A : Actions)
                                 RunAction(D, A);
                         },
                         Utf16(Caption)});
    }
}

// A step fitting the caption, taken off the queue.
bool TakeStep(const std::u16string& Caption, Step& Out)
{
    // Takes the first step that fits, which need not be the front one; steps meant for other
    // dialogs keep their place. Script steps join at the first look, behind those the test has
    // queued by then.
    std::lock_guard<std::mutex> Guard(PlayerLock);
    ReadScript();
    for (auto It = Steps.begin(); It != Steps.end(); ++It)
        if (Fits(*It, Caption)) {
            // Moved out before the erase, which destroys the element.
            Out = std::move(*It);
            Steps.erase(It);
            return true;
        }
    return false;
}

DWORD StyleOf(HWND Hwnd) { return (DWORD)GetWindowLongW(Hwnd, GWL_STYLE); }

// The automatic and the manual variant of a button get the same word, since they look alike to a
// person. Types not listed are plain "button".
std::u16string ButtonKind(DWORD Style)
{
    switch (Style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
        return u"push";
    case BS_DEFPUSHBUTTON:
        return u"default push";
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        return u"check";
    case BS_3STATE:
    case BS_AUTO3STATE:
        return u"three-state";
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return u"radio";
    case BS_GROUPBOX:
        return u"group";
    }
    return u"button";
}

// Items of a tree, depth first.
void TreeItems(HWND Tree, HTREEITEM Item, std::vector<std::u16string>& Out, std::vector<HTREEITEM>* Handles)
{
    for (; Item != nullptr; Item = (HTREEITEM)SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)Item)) {
        Out.push_back(Ctl_TreeItemText(Tree, Item));
        // Handles grows in step with Out, so an index into the texts also finds the tree item;
        // ChooseIndex relies on that.
        if (Handles != nullptr)
            Handles->push_back(Item);
        TreeItems(Tree, (HTREEITEM)SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)Item), Out, Handles);
    }
}

// The texts of a control's entries in index order, empty for a class not handled here. Handles is
// filled for trees alone and stays empty otherwise, which is how ChooseIndex tells them apart.
std::vector<std::u16string> ItemsOf(HWND C, std::vector<HTREEITEM>* Handles = nullptr)
{
    std::vector<std::u16string> Out;
    std::u16string Class = Ctl_ClassOf(C);
    WCHAR Buffer[1024];
    if (Class == u"COMBOBOX" || Class == u"LISTBOX") {
        bool Combo = Class == u"COMBOBOX";
        int Count = (int)SendMessageW(C, Combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
        for (int i = 0; i < Count; i++) {
            int Length = (int)SendMessageW(C, Combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0);
            // A failed length query answers a negative number, which counts as 0 here; the extra
            // place is for the terminator.
            std::u16string Text(std::max(Length, 0) + 1, u'\0');
            SendMessageW(C, Combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)Text.data());
            Text.resize(std::max(Length, 0));
            Out.push_back(Text);
        }
    } else if (Class == u"SYSTABCONTROL32") {
        int Count = (int)SendMessageW(C, TCM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < Count; i++) {
            TCITEMW I = {};
            I.mask = TCIF_TEXT;
            I.pszText = Buffer;
            I.cchTextMax = 1024;
            // Cleared for each tab, so that one that gives no text does not repeat the text before
            // it.
            Buffer[0] = 0;
            SendMessageW(C, TCM_GETITEMW, i, (LPARAM)&I);
            Out.push_back(Buffer);
        }
    } else if (Class == u"SYSTREEVIEW32") {
        TreeItems(C, (HTREEITEM)SendMessageW(C, TVM_GETNEXTITEM, TVGN_ROOT, 0), Out, Handles);
    } else if (Class == u"SYSLISTVIEW32") {
        int Count = (int)SendMessageW(C, LVM_GETITEMCOUNT, 0, 0);
        for (int i = 0; i < Count; i++) {
            // iSubItem stays 0, so a list view row is known by its first column; Rows reads the
            // others.
            LVITEMW I = {};
            I.pszText = Buffer;
            I.cchTextMax = 1024;
            SendMessageW(C, LVM_GETITEMTEXTW, i, (LPARAM)&I);
            Out.push_back(Buffer);
        }
    }
    return Out;
}

int ColumnCount(HWND ListView)
{
    int Count = 0;
    // Asks for column after column until one is refused. The structure is set up afresh each time
    // because the call writes into it.
    for (LVCOLUMNW Col = {LVCF_WIDTH}; SendMessageW(ListView, LVM_GETCOLUMNW, Count, (LPARAM)&Col); Col = {LVCF_WIDTH})
        Count++;
    return Count;
}

// The index of the selection, negative when there is none or the class has no such notion. With
// several list view rows selected it is the first.
int SelectedOf(HWND C)
{
    std::u16string Class = Ctl_ClassOf(C);
    if (Class == u"COMBOBOX")
        return (int)SendMessageW(C, CB_GETCURSEL, 0, 0);
    if (Class == u"LISTBOX")
        return (int)SendMessageW(C, LB_GETCURSEL, 0, 0);
    if (Class == u"SYSTABCONTROL32")
        return (int)SendMessageW(C, TCM_GETCURSEL, 0, 0);
    if (Class == u"SYSLISTVIEW32")
        return (int)SendMessageW(C, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
    return -1;
}

// One line of a dump for a control.
std::string DescribeControl(HWND C)
{
    std::u16string Class = Ctl_ClassOf(C);
    DWORD Style = StyleOf(C);
    std::string Line = "  [" + std::to_string(GetDlgCtrlID(C)) + "] ";
    WCHAR Name[64];
    Line += Win32_Narrow(std::u16string(Name, GetClassNameW(C, Name, 64)));
    if (Class == u"BUTTON") {
        Line += " " + Win32_Narrow(ButtonKind(Style));
        // The check state is asked for only where it means something, not for push buttons and
        // group boxes.
        DWORD Type = Style & BS_TYPEMASK;
        if (Type != BS_PUSHBUTTON && Type != BS_DEFPUSHBUTTON && Type != BS_GROUPBOX)
            Line += " checked=" + std::to_string(SendMessageW(C, BM_GETCHECK, 0, 0));
    }
    // A password shows as stars, which give away its length but keep the text out of logs and
    // failure reports.
    if (Class == u"EDIT" && (Style & ES_PASSWORD))
        Line += " password \"" + std::string(WindowText(C).size(), '*') + "\"";
    else
        Line += " \"" + Utf8(WindowText(C)) + "\"";
    if (Class == u"SYSLISTVIEW32") {
        Line += " rows:";
        // Rows belongs to the dialog view and finds its control by id, so a view is made on the
        // list's parent.
        Win32TestDialog View(GetParent(C));
        for (auto& Row : View.Rows(GetDlgCtrlID(C))) {
            Line += " (";
            for (size_t i = 0; i < Row.size(); i++)
                Line += (i ? ", \"" : "\"") + Utf8(Row[i]) + "\"";
            Line += ")";
        }
    } else {
        std::vector<std::u16string> Items = ItemsOf(C);
        if (!Items.empty()) {
            Line += " items:";
            for (auto& Item : Items)
                Line += " \"" + Utf8(Item) + "\"";
        }
    }
    int Selected = SelectedOf(C);
    if (Selected >= 0)
        Line += " selected=" + std::to_string(Selected);
    if (Class == u"MSCTLS_PROGRESS32")
        Line += " pos=" + std::to_string(SendMessageW(C, PBM_GETPOS, 0, 0));
    if (Style & WS_DISABLED)
        Line += " disabled";
    if (!(Style & WS_VISIBLE))
        Line += " hidden";
    if (GetFocus() == C)
        Line += " focused";
    return Line + "\n";
}

std::string DumpOne(HWND Dialog)
{
    std::string Out = "dialog \"" + Utf8(CaptionOf(Dialog)) + "\"";
    if (const WIN32_DIALOG_TEMPLATE* T = Dlg_TemplateOf(Dialog))
        Out += " template " + std::to_string(T->Id) + ", " + std::to_string(T->Cx) + " x " + std::to_string(T->Cy) +
               " units, style " + Hex(T->Style) + ", " + std::to_string(T->ItemCount) + " controls";
    Out += "\n";
    // Children that are dialogs themselves are left out; Player_Dump adds the current page of a
    // property sheet on its own.
    for (HWND C = GetWindow(Dialog, GW_CHILD); C != nullptr; C = GetWindow(C, GW_HWNDNEXT))
        if (Dlg_TemplateOf(C) == nullptr)
            Out += DescribeControl(C);
    return Out;
}

// Records an action a person could not take.
void Refuse(const Win32TestDialog& D, const std::string& What)
{
    std::string Line = "dialog player: " + What + " in\n" + D.Dump();
    fprintf(stderr, "%s", Line.c_str());
    Win32_RecordUiFailure(Line);
}
}

// Plays one step on the dialog; false means that none fits and nothing was done. The step leaves
// the queue before it runs, so a dialog opened by its actions cannot take it a second time.
bool Player_Act(HWND Dialog)
{
    Step S;
    if (!TakeStep(CaptionOf(Dialog), S))
        return false;
    Win32TestDialog View(Dialog);
    S.Act(View);
    View.Settle();
    return true;
}

void Player_Unanswered(HWND Dialog)
{
    std::string Line = "dialog not answered: " + Player_Dump(Dialog);
    fprintf(stderr, "%s", Line.c_str());
    Win32_RecordUiFailure(Line);
}

// Looks without taking, and reads the script first so that its steps count too.
bool Player_HasStepFor(const std::u16string& Caption)
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    ReadScript();
    for (const Step& S : Steps)
        if (Fits(S, Caption))
            return true;
    return false;
}

std::string Player_Dump(HWND Dialog)
{
    std::string Out = DumpOne(Dialog);
    if (HWND Page = Sheet_CurrentPage(Dialog))
        Out += "current page: " + DumpOne(Page);
    return Out;
}

bool Player_TakeMenuChoice(std::u16string& Text)
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    // A program's menu script joins the choices once, after the test's own.
    if (!MenuScriptRead) {
        MenuScriptRead = true;
        for (const std::string& Line : Win32_AnswerScriptLines(Win32_MenuScriptVariable))
            if (!Line.empty() && Line[0] != '#')
                MenuChoices.push_back(Utf16(Line));
    }
    if (MenuChoices.empty())
        return false;
    // Choices go strictly in order; unlike steps they are not matched against anything here.
    Text = MenuChoices.front();
    MenuChoices.pop_front();
    return true;
}

void Win32Test_Play(std::function<void(Win32TestDialog&)> Step, LPCWSTR CaptionContains)
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    Steps.push_back({std::move(Step), CaptionContains != nullptr ? CaptionContains : u""});
}

void Win32Test_ChooseMenuItem(LPCWSTR Text)
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    MenuChoices.push_back(Text != nullptr ? Text : u"");
}

// The player's leftovers, for the failures the fixture reads (msgbox.cpp).
std::string Player_TakeLeftovers()
{
    // The queues are emptied as they are reported, so a leftover is reported once. A script that
    // was not yet read is not read for this, and its steps are not listed.
    std::lock_guard<std::mutex> Guard(PlayerLock);
    std::string Out;
    for (const Step& S : Steps)
        Out += "dialog step" + (S.Caption.empty() ? std::string() : " for \"" + Win32_Narrow(S.Caption) + "\"") +
               " was never used\n";
    for (const std::u16string& Choice : MenuChoices)
        Out += "menu choice \"" + Win32_Narrow(Choice) + "\" was never used\n";
    Steps.clear();
    MenuChoices.clear();
    return Out;
}

// The current page for a property sheet, the dialog itself for any other.
HWND Win32TestDialog::Page() const
{
    HWND Page = Sheet_CurrentPage(m_dialog);
    return Page != nullptr ? Page : m_dialog;
}

std::u16string Win32TestDialog::Caption() const { return CaptionOf(m_dialog); }

const WIN32_DIALOG_TEMPLATE* Win32TestDialog::Template() const { return Dlg_TemplateOf(Page()); }

WORD Win32TestDialog::TemplateId() const
{
    const WIN32_DIALOG_TEMPLATE* T = Template();
    return T != nullptr ? T->Id : 0;
}

namespace {
// A control of a hosted control (an ActiveX control's window, its editors):
// the first window of the id below the dialog's own controls, depth first.
HWND Descendant(HWND Parent, int Id)
{
    // A window is tested before those inside it, and its whole subtree before its next sibling;
    // with a repeated id that order decides.
    for (HWND C = GetWindow(Parent, GW_CHILD); C != nullptr; C = GetWindow(C, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(C) == Id)
            return C;
        if (HWND Found = Descendant(C, Id))
            return Found;
    }
    return nullptr;
}
}

HWND Win32TestDialog::Control(int Id) const
{
    // A failed GetDlgItem changes the last error. It is put back so that looking for a control
    // does not disturb what the program under test may still read.
    DWORD Saved = GetLastError();
    HWND Found = nullptr;
    // The current page goes first, so its control wins over one of the same id on the sheet. The
    // search through deeper windows is the last resort.
    if (HWND P = Sheet_CurrentPage(m_dialog))
        Found = GetDlgItem(P, Id);
    if (Found == nullptr)
        Found = GetDlgItem(m_dialog, Id);
    if (Found == nullptr)
        Found = Descendant(m_dialog, Id);
    SetLastError(Saved);
    return Found;
}

// For actions: a missing control is recorded as a failure with a dump, and with Usable also one
// that is disabled or hidden, which a person could not operate. The caller gets nullptr and must
// stop.
HWND Win32TestDialog::Find(int Id, bool Usable) const
{
    HWND C = Control(Id);
    if (C == nullptr) {
        Refuse(*this, "no control " + std::to_string(Id));
        return nullptr;
    }
    if (Usable && (!IsWindowEnabled(C) || !IsWindowVisible(C))) {
        Refuse(*this, "control " + std::to_string(Id) + " is disabled or hidden");
        return nullptr;
    }
    return C;
}

// The state queries use Control, not Find, so a missing control reads as false or empty and
// records no failure. A test can therefore ask whether a control is there.
bool Win32TestDialog::Enabled(int Id) const
{
    HWND C = Control(Id);
    return C != nullptr && IsWindowEnabled(C);
}

bool Win32TestDialog::Visible(int Id) const
{
    HWND C = Control(Id);
    return C != nullptr && IsWindowVisible(C);
}

std::u16string Win32TestDialog::Text(int Id) const
{
    HWND C = Control(Id);
    return C != nullptr ? WindowText(C) : std::u16string();
}

UINT Win32TestDialog::Checked(int Id) const
{
    HWND C = Control(Id);
    // A date picker has no BM_GETCHECK; its box counts as cleared when it reports no date. One
    // without a box reads as checked while it holds a date.
    if (C != nullptr && Ctl_ClassOf(C) == u"SYSDATETIMEPICK32") {
        SYSTEMTIME Ignored;
        return SendMessageW(C, DTM_GETSYSTEMTIME, 0, (LPARAM)&Ignored) == GDT_NONE ? BST_UNCHECKED : BST_CHECKED;
    }
    return C != nullptr ? (UINT)SendMessageW(C, BM_GETCHECK, 0, 0) : BST_UNCHECKED;
}

std::vector<std::u16string> Win32TestDialog::Items(int Id) const
{
    HWND C = Control(Id);
    return C != nullptr ? ItemsOf(C) : std::vector<std::u16string>();
}

std::vector<std::vector<std::u16string>> Win32TestDialog::Rows(int Id) const
{
    std::vector<std::vector<std::u16string>> Out;
    HWND C = Control(Id);
    if (C == nullptr)
        return Out;
    // A list without columns still has item texts, so at least column 0 is read.
    int Columns = std::max(ColumnCount(C), 1);
    int Count = (int)SendMessageW(C, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < Count; i++) {
        std::vector<std::u16string> Row;
        for (int Sub = 0; Sub < Columns; Sub++) {
            WCHAR Buffer[1024] = {};
            LVITEMW I = {};
            I.iSubItem = Sub;
            I.pszText = Buffer;
            I.cchTextMax = 1024;
            SendMessageW(C, LVM_GETITEMTEXTW, i, (LPARAM)&I);
            Row.push_back(Buffer);
        }
        Out.push_back(Row);
    }
    return Out;
}

std::vector<std::u16string> Win32TestDialog::Columns(int Id) const
{
    std::vector<std::u16string> Out;
    HWND C = Control(Id);
    if (C == nullptr)
        return Out;
    int Count = ColumnCount(C);
    for (int i = 0; i < Count; i++) {
        WCHAR Buffer[256] = {};
        LVCOLUMNW Col = {};
        Col.mask = LVCF_TEXT;
        Col.pszText = Buffer;
        Col.cchTextMax = 256;
        SendMessageW(C, LVM_GETCOLUMNW, i, (LPARAM)&Col);
        Out.push_back(Buffer);
    }
    return Out;
}

int Win32TestDialog::Selected(int Id) const
{
    HWND C = Control(Id);
    return C != nullptr ? SelectedOf(C) : -1;
}

bool Win32TestDialog::ItemChecked(int Id, int Index) const
{
    HWND C = Control(Id);
    // The macro answers 1 for checked, 0 for unchecked and -1 for an item without a check box, so
    // comparing with 1 keeps the last from counting as checked.
    return C != nullptr && ListView_GetCheckState(C, Index) == 1;
}

// Replaces the control's text by keystrokes, so the program gets the notifications that real
// typing causes.
void Win32TestDialog::Type(int Id, const std::u16string& Text)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    SetFocus(C);
    if (Ctl_ClassOf(C) == u"EDIT") {
        if (StyleOf(C) & ES_READONLY) {
            Refuse(*this, "edit " + std::to_string(Id) + " is read-only");
            return;
        }
        // With everything selected the first character typed replaces the old text. Empty text has
        // no such character, so a backspace deletes the selection.
        SendMessageW(C, EM_SETSEL, 0, -1);
        if (Text.empty())
            SendMessageW(C, WM_CHAR, VK_BACK, 0);
    } else {
        // Other classes may not know EM_SETSEL, so the old text goes by one backspace for each
        // character it had at the start.
        for (int Left = GetWindowTextLengthW(C); Left > 0; Left--)
            SendMessageW(C, WM_CHAR, VK_BACK, 0);
    }
    for (char16_t Char : Text)
        SendMessageW(C, WM_CHAR, Char, 0);
    Settle();
}

void Win32TestDialog::Press(int Id)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    // BM_CLICK is understood by buttons alone; another control gets the release of the mouse
    // button as its click.
    if (Ctl_ClassOf(C) == u"BUTTON")
        SendMessageW(C, BM_CLICK, 0, 0);
    else
        SendMessageW(C, WM_LBUTTONUP, 0, 0);
    Settle();
}

void Win32TestDialog::Check(int Id, UINT State)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    // A date picker's "no value" box is switched by a click on it.
    if (Ctl_ClassOf(C) == u"SYSDATETIMEPICK32") {
        // Clicks only if the state differs, as a click toggles. The point 2, 2 lies at the left
        // edge, where the box is.
        if (Checked(Id) != State)
            SendMessageW(C, WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
        Settle();
        if (IsWindow(C) && Checked(Id) != State)
            Refuse(*this, "date picker " + std::to_string(Id) + " has no check box");
        return;
    }
    // Three clicks bring any check box round to every state it has.
    for (int Clicks = 0; Clicks < 3 && IsWindow(C) && SendMessageW(C, BM_GETCHECK, 0, 0) != State; Clicks++) {
        // For a three-state box going unchecked, checked, indeterminate, the way from
        // indeterminate to checked takes two clicks. IsWindow is asked each time because a click
        // can close the dialog.
        SendMessageW(C, BM_CLICK, 0, 0);
        Settle();
    }
    if (IsWindow(C) && SendMessageW(C, BM_GETCHECK, 0, 0) != State)
        Refuse(*this, "button " + std::to_string(Id) + " does not take state " + std::to_string(State));
}

void Win32TestDialog::Choose(int Id, const std::u16string& Item)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    std::vector<std::u16string> Items = ItemsOf(C);
    // Both sides are folded the same way before they are compared. The first match wins, and in a
    // list view the first column is what counts.
    std::u16string Key = Win_FoldName(Item);
    for (size_t i = 0; i < Items.size(); i++)
        if (Win_FoldName(Items[i]) == Key) {
            ChooseIndex(Id, (int)i);
            return;
        }
    Refuse(*this, "control " + std::to_string(Id) + " has no item \"" + Win32_Narrow(Item) + "\"");
}

void Win32TestDialog::ChooseIndex(int Id, int Index)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    std::vector<HTREEITEM> Handles;
    std::vector<std::u16string> Items = ItemsOf(C, &Handles);
    if (Index < 0 || Index >= (int)Items.size()) {
        Refuse(*this, "control " + std::to_string(Id) + " has no item " + std::to_string(Index));
        return;
    }
    // A tree is told the item's handle, the other controls the index. Tree indexes count depth
    // first through all levels: with A, its child A1, then B, index 2 is B.
    SendMessageW(C, WIN32_USER_CHOOSE, Handles.empty() ? (WPARAM)Index : (WPARAM)Handles[Index], 0);
    Settle();
}

void Win32TestDialog::ClickCell(int Id, int Row, int Column, bool Double, bool StateImage)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    // The column shares one LPARAM with the click flags, so it must stay below their bits.
    LPARAM How = (LPARAM)(Column | (Double ? WIN32_CLICK_DOUBLE : 0) | (StateImage ? WIN32_CLICK_STATEIMAGE : 0));
    if (!SendMessageW(C, WIN32_USER_CLICKCELL, Row, How))
        Refuse(*this, "list view " + std::to_string(Id) + " has no cell " + std::to_string(Row) + ", " +
                          std::to_string(Column));
    Settle();
}

void Win32TestDialog::EditLabel(int Id, int Row, int Column, const WCHAR* Text)
{
    ClickCell(Id, Row, Column);
    // Looked up again because the click before it may have closed the dialog or disabled the list.
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    if (!SendMessageW(C, WIN32_USER_EDITLABEL, Row, (LPARAM)Text))
        Refuse(*this, "list view " + std::to_string(Id) + " does not edit the label of row " + std::to_string(Row));
    Settle();
}

void Win32TestDialog::Drag(int Id, int Row, bool RightButton)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    if (!SendMessageW(C, WIN32_USER_BEGINDRAG, Row, RightButton))
        Refuse(*this, "list view " + std::to_string(Id) + " has no row " + std::to_string(Row));
    Settle();
}

void Win32TestDialog::CheckItem(int Id, int Index, bool Checked)
{
    HWND C = Find(Id, true);
    if (C == nullptr)
        return;
    if (!SendMessageW(C, WIN32_USER_CHECKITEM, Index, Checked))
        Refuse(*this, "list view " + std::to_string(Id) + " has no check box for item " + std::to_string(Index));
    Settle();
}

void Win32TestDialog::Key(WPARAM VirtualKey)
{
    // Keys go where the focus is, but only inside this dialog; otherwise the page gets them.
    HWND Focus = GetFocus();
    if (Focus == nullptr || (Focus != m_dialog && !IsChild(m_dialog, Focus)))
        Focus = Page();
    MSG Msg = {};
    Msg.hwnd = Focus;
    Msg.message = WM_KEYDOWN;
    Msg.wParam = VirtualKey;
    // As in a message loop, the dialog sees the key first and may use it to move the focus or
    // press a button. The control gets it directly only when the dialog declines.
    if (!IsDialogMessageW(m_dialog, &Msg))
        SendMessageW(Focus, WM_KEYDOWN, VirtualKey, 0);
    Settle();
}

void Win32TestDialog::Close()
{
    // The same command as the title bar's close button, so the dialog can still handle or refuse
    // it.
    SendMessageW(m_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    Settle();
}

// Lets posted messages take effect before the next action looks at the dialog. The action may have
// destroyed the window, so it is passed only while it exists.
void Win32TestDialog::Settle() { Dlg_Pump(IsWindow(m_dialog) ? m_dialog : nullptr); }

bool Win32TestDialog::Ended() const
{
    auto D = Win_ExtensionOf<WinDialog>(m_dialog);
    // A window that is gone has no dialog data left and counts as ended.
    return D == nullptr || D->Ended;
}

std::string Win32TestDialog::Dump() const { return Player_Dump(m_dialog); }

void Snapshot_KeepForGallery(const std::string& File)
{
    // Named by the program and the file; a copy that cannot be made leaves
    // the test alone.
    std::error_code Ignored;
    std::filesystem::create_directories(PLV_TEST_SNAPSHOTS, Ignored);
    // The program's name in front keeps two programs apart: "dlg.png" from program "tests" is kept
    // as "tests.dlg.png". The folder of File is dropped, so equal file names within one program
    // replace each other.
    std::filesystem::copy_file(File,
                               std::string(PLV_TEST_SNAPSHOTS) + "/" + program_invocation_short_name + "." +
                                   std::filesystem::path(File).filename().string(),
                               std::filesystem::copy_options::overwrite_existing, Ignored);
}

bool Win32TestDialog::Snapshot(const std::string& File) const
{
    // The result speaks for the picture alone; trouble with the gallery copy does not turn it
    // false.
    if (!Win32Test_Snapshot(m_dialog, File))
        return false;
    Snapshot_KeepForGallery(File);
    return true;
}
