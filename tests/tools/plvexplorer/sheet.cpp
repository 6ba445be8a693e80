/*
 * Shows the property sheet of the first selected item and plays scripted steps on it.
 * ShowProperties gathers a General page of its own and the pages of the registered handlers, which
 * arrive through the AddPage callback in a Pages array. It then registers Play for the sheet's
 * caption and opens the sheet modally, so the steps run while PropertySheetW has not yet returned.
 * Each step acts on the dialog or records what it shows.
 */
#include "sheet.h"

#include "record.h"
#include "hostres.h"

#include "gdi/gdi.h"
#include "shell/shellext.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <cstdlib>

namespace {
// Includes the host's General page, which leaves room for 31 pages from handlers.
constexpr UINT MostPages = 32;

struct Pages {
    HPROPSHEETPAGE Made[MostPages];
    UINT Count = 0;
};

// Called back by a handler's AddPages, with LParam carrying the Pages that ShowProperties passed.
// FALSE tells the handler that the array is full and the page was not taken.
BOOL AddPage(HPROPSHEETPAGE Page, LPARAM LParam)
{
    auto* P = (Pages*)LParam;
    if (P->Count == MostPages)
        return FALSE;
    P->Made[P->Count++] = Page;
    return TRUE;
}

INT_PTR GeneralPageProc(HWND Page, UINT Message, WPARAM, LPARAM LParam)
{
    if (Message != WM_INITDIALOG)
        return FALSE;
    // For a property page, LParam of WM_INITDIALOG points to the page's PROPSHEETPAGEW, whose own
    // lParam is the selected item set in ShowProperties.
    auto* Item = (const SelectedItem*)((PROPSHEETPAGEW*)LParam)->lParam;
    SetDlgItemTextW(Page, IDC_GENERAL_NAME, Item->Name.c_str());
    // Cuts the name off the end of the path. "C:\Work\a.txt" leaves "C:\Work\", shown as
    // "C:\Work"; "C:\a.txt" leaves "C:\", whose three characters keep the backslash that makes it
    // a root.
    std::u16string Location = Item->Path.substr(0, Item->Path.size() - Item->Name.size());
    if (Location.size() > 3 && Location.back() == u'\\')
        Location.pop_back();
    SetDlgItemTextW(Page, IDC_GENERAL_LOCATION, Location.c_str());
    return TRUE;
}

// Turns a script's word for a button into its id. Other words are read as a decimal id, and one
// that is no number gives 0.
int ControlId(const std::string& Word)
{
    if (Word == "apply")
        return IDD_PROPSHEET_APPLY;
    if (Word == "ok")
        return IDOK;
    if (Word == "cancel")
        return IDCANCEL;
    if (Word == "yes")
        return IDYES;
    if (Word == "no")
        return IDNO;
    return atoi(Word.c_str());
}

// An ended modal sheet is hidden until its loop takes it away.
bool Ended(Win32TestDialog& D) { return !IsWindow(D.Window()) || !IsWindowVisible(D.Window()); }

// Runs the steps in order and stops as soon as one has ended the sheet, leaving the rest unplayed.
// A step with an unknown action or the wrong number of fields is recorded as a bad step, and play
// goes on.
void Play(Win32TestDialog& D, const std::vector<SheetStep>& Steps)
{
    std::string Tabs;
    for (const std::u16string& Tab : D.Items(IDD_PROPSHEET_TAB))
        Tabs += (Tabs.empty() ? "" : ",") + Utf8(Tab);
    Record({"sheet", Utf8(D.Caption()), Tabs});
    for (const SheetStep& S : Steps) {
        const std::string& Action = S.empty() ? std::string() : S[0];
        if (Action == "tab" && S.size() == 2) {
            D.Choose(IDD_PROPSHEET_TAB, Wide(S[1]));
            Record({"sheet", "tab", Utf8(D.Caption()), std::to_string(D.Selected(IDD_PROPSHEET_TAB))});
        } else if (Action == "type" && S.size() == 3)
            D.Type(ControlId(S[1]), Wide(S[2]));
        else if (Action == "press" && S.size() == 2)
            D.Press(ControlId(S[1]));
        else if (Action == "read" && S.size() == 2)
            Record({"sheet", "read", S[1], Utf8(D.Text(ControlId(S[1])))});
        else if (Action == "answer" && (S.size() == 2 || S.size() == 3))
            Win32Test_AnswerMessageBox(ControlId(S[1]), S.size() == 3 ? Wide(S[2]).c_str() : nullptr);
        else if (Action == "dialog" && S.size() == 3) {
            // The next dialog the page opens: the text typed into the
            // control, then OK.
            int Id = ControlId(S[1]);
            std::u16string Text = Wide(S[2]);
            // Id and Text are captured by value, because the next dialog opens after this step's
            // locals are gone.
            Win32Test_Play([Id, Text](Win32TestDialog& Next) {
                Next.Type(Id, Text);
                Next.Press(IDOK);
            });
        } else if (Action == "boxes" && S.size() == 1) {
            for (const WIN32TEST_MESSAGEBOX& Box : Win32Test_MessageBoxes())
                Record({"sheet", "box", Utf8(Box.Caption), Utf8(Box.Text), std::to_string(Box.Answer)});
        } else if (Action == "shown" && S.size() == 2) {
            // The texts the control draws, from the top.
            HWND Control = D.Control(ControlId(S[1]));
            // Has the control paint itself before its drawn texts are read.
            SendMessageW(Control, WM_PAINT, 0, 0);
            std::string Shown;
            for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(Control))
                Shown += (Shown.empty() ? "" : "\t") + Utf8(Run.Text);
            Record({"sheet", "shown", S[1], Shown});
        } else if (Action == "snapshot" && S.size() == 2) {
            Record({"sheet", "snapshot", S[1], D.Snapshot(S[1]) ? "written" : "failed"});
        } else if (Action == "choose" && S.size() == 3)
            D.Choose(ControlId(S[1]), Wide(S[2]));
        else if (Action == "editor" && (S.size() == 2 || S.size() == 3)) {
            // The editor a control opened in itself (its first child).
            HWND Editor = GetWindow(D.Control(ControlId(S[1])), GW_CHILD);
            if (Editor == NULL)
                Record({"sheet", "editor", S[1], "none"});
            else if (S.size() == 3)
                D.Choose(GetDlgCtrlID(Editor), Wide(S[2]));
            else {
                // Its text, or the item chosen in a list of choices.
                int Id = GetDlgCtrlID(Editor);
                std::u16string Text = D.Text(Id);
                std::vector<std::u16string> Items = D.Items(Id);
                // A control without text of its own is taken for a list, and its chosen item
                // stands in. With nothing chosen the recorded text stays empty.
                int Chosen = Text.empty() ? D.Selected(Id) : -1;
                if (Chosen >= 0 && (size_t)Chosen < Items.size())
                    Text = Items[(size_t)Chosen];
                Record({"sheet", "editor", S[1], Utf8(Text)});
            }
        }
        else
            Record({"sheet", "bad step", Action});
        if (Ended(D))
            return;
    }
    // A sheet the steps leave open is closed as a person leaves it.
    D.Press(IDCANCEL);
}
}

void ShowProperties(const FolderView& View, const std::vector<SheetStep>& Steps)
{
    const std::vector<SelectedItem>& Items = View.Selection();
    if (Items.empty()) {
        Record({"PropertySheet", "nothing selected"});
        return;
    }
    const SelectedItem& First = Items.front();
    Pages P;
    PROPSHEETPAGEW General = {};
    General.dwSize = sizeof General;
    General.hInstance = GetModuleHandleW(NULL);
    General.pszTemplate = MAKEINTRESOURCEW(IDD_GENERAL);
    General.pfnDlgProc = GeneralPageProc;
    // The page keeps only this pointer, so the view's selection must not change while the sheet is
    // open.
    General.lParam = (LPARAM)&First;
    P.Made[P.Count++] = CreatePropertySheetPageW(&General);

    std::vector<std::u16string> Classes = ClassesOf(First.Path, First.Attributes);
    IDataObject* Data = NULL;
    // A failure here is recorded but does not stop the sheet; the General page is shown in any
    // case.
    HRESULT DataHr = View.SelectionData(&Data);
    if (FAILED(DataHr))
        Record({"PropertySheet", "no data object", HrText(DataHr)});
    HKEY ClassKey = NULL;
    RegOpenKeyExW(HKEY_CLASSES_ROOT, Classes.front().c_str(), 0, KEY_READ, &ClassKey);
    for (const Handler& H : HandlersOf(Classes, u"PropertySheetHandlers")) {
        std::string Name = GuidText(H.Class);
        IShellExtInit* Init = NULL;
        HRESULT Hr = CoCreateInstance(H.Class, NULL, CLSCTX_INPROC_SERVER, IID_IShellExtInit, (void**)&Init);
        Record({"load", "PropertySheetHandlers", Name, Utf8(H.Key), HrText(Hr)});
        if (FAILED(Hr))
            continue;
        // Property-sheet handlers get the selection alone, no folder.
        Hr = Init->Initialize(NULL, Data, ClassKey);
        Record({"Initialize", Name, Utf8(View.Path()), Utf8(Classes.front()), HrText(Hr)});
        IShellPropSheetExt* Sheet = NULL;
        if (SUCCEEDED(Hr))
            Hr = Init->QueryInterface(IID_IShellPropSheetExt, (void**)&Sheet);
        Init->Release();
        if (FAILED(Hr))
            continue;
        // Remembered so that the record can tell this handler's pages from the earlier ones: 1
        // before and 3 after means it added 2.
        UINT Before = P.Count;
        Hr = Sheet->AddPages(AddPage, (LPARAM)&P);
        // As the shell does, the handler goes once it has added its pages:
        // they keep it alive as long as they need it.
        Sheet->Release();
        Record({"AddPages", Name, HrText(Hr), std::to_string(P.Count - Before)});
    }
    // The key and the data object are let go before the sheet opens. A page that still needs the
    // data must hold its own reference.
    if (ClassKey != NULL)
        RegCloseKey(ClassKey);
    if (Data != NULL)
        Data->Release();

    PROPSHEETHEADERW Header = {};
    Header.dwSize = sizeof Header;
    // Without PSH_PROPSHEETPAGE the header takes page handles through phpage, which is what P.Made
    // holds.
    Header.dwFlags = PSH_PROPTITLE;
    Header.hwndParent = View.Window();
    Header.pszCaption = First.Name.c_str();
    Header.nPages = P.Count;
    Header.phpage = P.Made;
    std::u16string Caption = First.Name + u" Properties";
    // Must come before PropertySheetW, which is modal and returns only once the sheet has gone.
    // That also keeps Steps, captured by reference, alive while Play runs.
    Win32Test_Play([&](Win32TestDialog& D) { Play(D, Steps); }, Caption.c_str());
    INT_PTR Result = PropertySheetW(&Header);
    Record({"PropertySheet", std::to_string((long long)Result)});
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    // A record is one line, so line breaks within the text become spaces.
    for (char& C : Failures)
        if (C == '\n')
            C = ' ';
    if (!Failures.empty())
        Record({"failure", Failures});
}
