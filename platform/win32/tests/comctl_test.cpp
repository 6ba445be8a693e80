// The list-like controls and menus: what the program puts in, what a person
// chooses, and the notifications the parent gets on the way.
#include "gdi/gdi.h"
#include "win32/win32.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testtemplate.h"
#include "testing/plvtest.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// These numbers open the recorded lines, so "201 -2" is a click in the list and "205 command 1" a
// new selection in the list box.
enum : WORD { IdList = 201, IdTree = 202, IdTabs = 203, IdBar = 204, IdBox = 205, IdCombo = 206 };

// The notifications the dialog got: the control, the code and the item.
struct Heard {
    // One line for each WM_COMMAND or WM_NOTIFY, in the order they arrive; the tests compare this
    // order, so clear it once the controls are filled.
    std::vector<std::string> Codes;
    // The refusals are read at the moment a notification comes in, so a test can switch one on
    // between two choices.
    bool RefuseTreeChange = false;
    bool RefuseTabChange = false;
    bool RefuseItem3 = false;
    bool RefuseLabelEdit = false;
};

// Cuts each UTF-16 unit down to one char, which is right for ASCII alone. The labels that pass
// through here are ASCII; the German texts are compared as UTF-16 instead.
std::string Narrow(const WCHAR* Text) { return std::string(Text, Text + std::char_traits<WCHAR>::length(Text)); }

// Writes down what the dialog hears and answers it as the flags in Heard say. The Heard belongs to
// the test and is reached through a pointer in the window, so it has to outlive the dialog; the
// tests destroy the dialog before they return.
INT_PTR ListenProc(HWND Dialog, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // Null until WM_INITDIALOG has stored the pointer, so messages sent while the dialog is still
    // being built are left to the default handling.
    auto* H = (Heard*)GetWindowLongPtrW(Dialog, GWLP_USERDATA);
    if (Msg == WM_INITDIALOG) {
        SetWindowLongPtrW(Dialog, GWLP_USERDATA, LParam);
        return TRUE;
    }
    if (H == nullptr)
        return FALSE;
    if (Msg == WM_COMMAND) {
        H->Codes.push_back(std::to_string(LOWORD(WParam)) + " command " + std::to_string(HIWORD(WParam)));
        if (LOWORD(WParam) == IDOK)
            EndDialog(Dialog, IDOK);
        return TRUE;
    }
    if (Msg != WM_NOTIFY)
        return FALSE;
    auto* N = (NMHDR*)LParam;
    // The codes are negative numbers in an unsigned field; without the cast LVN_ITEMCHANGING would
    // be written as 4294967196 and not as -100.
    std::string Line = std::to_string(N->idFrom) + " " + std::to_string((int)N->code);
    LRESULT Answer = 0;
    if (N->idFrom == IdList && (N->code == (UINT)LVN_ITEMCHANGING || N->code == (UINT)LVN_ITEMCHANGED)) {
        auto* L = (NMLISTVIEW*)LParam;
        Line += " item " + std::to_string(L->iItem) + " " + std::to_string(L->uOldState) + ">" +
                std::to_string(L->uNewState);
        // A nonzero answer forbids the change. It is given to the "changing" code alone, because
        // "changed" arrives when the change is already made.
        Answer = H->RefuseItem3 && L->iItem == 3 && N->code == (UINT)LVN_ITEMCHANGING;
    }
    if (N->code == (UINT)LVN_BEGINLABELEDITW || N->code == (UINT)LVN_ENDLABELEDITW) {
        auto* E = (NMLVDISPINFOW*)LParam;
        Line += " item " + std::to_string(E->item.iItem) + " " +
                (E->item.pszText != NULL ? Narrow(E->item.pszText) : std::string("(cancelled)"));
        // The two codes read the answer in opposite ways: nonzero forbids an edit at its beginning
        // but accepts the new text at its end. A cancelled edit has no text and so nothing to
        // accept.
        Answer = N->code == (UINT)LVN_BEGINLABELEDITW ? H->RefuseLabelEdit : E->item.pszText != NULL;
    }
    // The list that Make builds lacks this style, so its clicks stay plain lines such as "201 -2";
    // the cell details appear for the list with editable labels.
    bool Editable = (GetWindowLongW(N->hwndFrom, GWL_STYLE) & LVS_EDITLABELS) != 0;
    if (Editable && (N->code == (UINT)NM_CLICK || N->code == (UINT)NM_DBLCLK)) {
        auto* A = (NMITEMACTIVATE*)LParam;
        LVHITTESTINFO Hit = {};
        // The cell is worked out a second time from the cursor, which shows that the mouse really
        // stands over the item the notification names. A hit test wants client coordinates, hence
        // the conversion from the screen.
        GetCursorPos(&Hit.pt);
        ScreenToClient(N->hwndFrom, &Hit.pt);
        SendMessageW(N->hwndFrom, LVM_SUBITEMHITTEST, 0, (LPARAM)&Hit);
        Line += " cell " + std::to_string(A->iItem) + "," + std::to_string(A->iSubItem) + " cursor over " +
                std::to_string(Hit.iItem) + "," + std::to_string(Hit.iSubItem) + " part " + std::to_string(Hit.flags);
    }
    if (N->idFrom == IdTree && N->code == (UINT)TVN_SELCHANGINGW) {
        auto* T = (NMTREEVIEWW*)LParam;
        // Action 1 is a choice made by mouse. The param is the number the test gave the item on
        // insertion, so the line names the item without its text.
        Line += " action " + std::to_string(T->action) + " param " + std::to_string(T->itemNew.lParam);
        Answer = H->RefuseTreeChange;
    }
    if (N->idFrom == IdTabs && N->code == (UINT)TCN_SELCHANGING)
        Answer = H->RefuseTabChange;
    H->Codes.push_back(Line);
    // A dialog procedure's return value just says that the message was handled; the answer a
    // control reads travels in DWLP_MSGRESULT. It is set last, since messages handled in between,
    // such as the hit test above, could replace it.
    SetWindowLongPtrW(Dialog, DWLP_MSGRESULT, Answer);
    return TRUE;
}

class CommonControlTest : public PlvRootTest {
protected:
    // Makes the dialog with one of each control and passes H to ListenProc as the parameter of
    // WM_INITDIALOG. The dialog is modeless, so the call returns at once and the test drives it by
    // sending messages.
    HWND Make(Heard& H)
    {
        m_template.Add(WC_LISTVIEWW, nullptr, IdList, LVS_REPORT | LVS_SINGLESEL, 5, 5, 150, 60)
            .Add(WC_TREEVIEWW, nullptr, IdTree, TVS_HASLINES, 160, 5, 80, 60)
            .Add(WC_TABCONTROLW, nullptr, IdTabs, 0, 5, 70, 150, 14)
            .Add(PROGRESS_CLASSW, nullptr, IdBar, 0, 5, 90, 150, 10)
            .Add(u"ListBox", nullptr, IdBox, LBS_NOTIFY | LBS_SORT, 160, 70, 80, 40)
            .Add(u"ComboBox", nullptr, IdCombo, CBS_DROPDOWN, 5, 105, 80, 50)
            .Add(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON, 200, 120, 40, 14);
        return CreateDialogIndirectParamW(nullptr, m_template.Record(), nullptr, ListenProc, (LPARAM)&H);
    }
    TestTemplate m_template{400, u"Listen", 250, 140};
};

// Adds a row with its second column. At may lie past the end, in which case the row goes last.
void AddRow(HWND List, int At, const char16_t* Name, const char16_t* Size, LPARAM Param)
{
    LVITEMW Item = {};
    Item.mask = LVIF_TEXT | LVIF_PARAM;
    Item.iItem = At;
    Item.pszText = (LPWSTR)Name;
    Item.lParam = Param;
    // The index that comes back is used for the second column, not At: a row asked for at 99 may
    // really stand at 2.
    int Index = (int)SendMessageW(List, LVM_INSERTITEMW, 0, (LPARAM)&Item);
    LVITEMW Sub = {};
    Sub.iSubItem = 1;
    Sub.pszText = (LPWSTR)Size;
    SendMessageW(List, LVM_SETITEMTEXTW, Index, (LPARAM)&Sub);
}

TEST_F(CommonControlTest, ListViewRowsSelectionAndCheckBoxes)
{
    Heard H;
    HWND Dialog = Make(H);
    ASSERT_NE(Dialog, nullptr);
    HWND List = GetDlgItem(Dialog, IdList);
    // There are no rows yet, so both columns ask for position 5, which is past the end and appends
    // them in this order.
    for (const char16_t* Title : {u"Name", u"Größe"}) {
        LVCOLUMNW Col = {};
        Col.mask = LVCF_TEXT | LVCF_WIDTH;
        Col.pszText = (LPWSTR)Title;
        Col.cx = 80;
        SendMessageW(List, LVM_INSERTCOLUMNW, SendMessageW(List, LVM_GETITEMCOUNT, 0, 0) + 5, (LPARAM)&Col);
    }
    // Switched on before the rows are added, so that each starts with the unchecked state image,
    // 0x1000 or 4096; a checked row has 0x2000 or 8192.
    SendMessageW(List, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    // Two insertions at 0 put a.doc in front of b.doc; the two at 99 are appended.
    AddRow(List, 0, u"b.doc", u"2 KB", 20);
    AddRow(List, 0, u"a.doc", u"1 KB", 10);
    AddRow(List, 99, u"c.doc", u"3 KB", 30);
    AddRow(List, 99, u"d.doc", u"4 KB", 40);

    Win32TestDialog D(Dialog);
    EXPECT_EQ(D.Columns(IdList), (std::vector<std::u16string>{u"Name", u"Größe"}));
    EXPECT_EQ(D.Rows(IdList), (std::vector<std::vector<std::u16string>>{
                                  {u"a.doc", u"1 KB"}, {u"b.doc", u"2 KB"}, {u"c.doc", u"3 KB"}, {u"d.doc", u"4 KB"}}));
    EXPECT_EQ(ListView_GetCheckState(List, 0), 0u);
    // Drops what the insertions caused, so the expected list below starts with the first choice.
    H.Codes.clear();
    // Found although the row is written b.doc: texts are matched without regard to case.
    D.Choose(IdList, u"B.DOC");
    D.Choose(IdList, u"c.doc");
    D.CheckItem(IdList, 0, true);
    H.RefuseItem3 = true;
    EXPECT_EQ(D.Selected(IdList), 2);
    EXPECT_EQ(SendMessageW(List, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    // The click leaves item 2, but the parent refuses item 3 its selection.
    D.ChooseIndex(IdList, 3);
    // The old selection was given up before the new one was refused, so nothing is selected now.
    EXPECT_EQ(D.Selected(IdList), -1);
    EXPECT_TRUE(D.ItemChecked(IdList, 0));
    LVITEMW Read = {};
    Read.mask = LVIF_PARAM;
    // The search starts after the given index: from 1 it finds row 2, whose param is 30.
    Read.iItem = (int)SendMessageW(List, LVM_GETNEXTITEM, 1, LVNI_ALL);
    SendMessageW(List, LVM_GETITEMW, 0, (LPARAM)&Read);
    EXPECT_EQ(Read.lParam, 30);
    LVFINDINFOW Find = {LVFI_PARAM, nullptr, 40};
    // A start of -1 searches from the first row on.
    EXPECT_EQ(SendMessageW(List, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&Find), 3);

    // Selected and focused (3) on item 1 and its check image (0x1000) unchanged; then the move to item 2.
    const std::string Id = std::to_string(IdList) + " ";
    // An accepted change is a pair, -100 before and -101 after, followed by the click, -2.
    // Checking the box of item 0 changes its image without a click or a selection. For the refused
    // item 3 there is a -100 with no -101, but the click is still told.
    std::vector<std::string> Expected = {
        Id + "-100 item 1 4096>4099", Id + "-101 item 1 4096>4099", Id + "-2",
        Id + "-100 item 1 4099>4096", Id + "-101 item 1 4099>4096",
        Id + "-100 item 2 4096>4099", Id + "-101 item 2 4096>4099", Id + "-2",
        Id + "-100 item 0 4096>8192", Id + "-101 item 0 4096>8192",
        Id + "-100 item 2 4099>4096", Id + "-101 item 2 4099>4096",
        Id + "-100 item 3 4096>4099", Id + "-2"};
    EXPECT_EQ(H.Codes, Expected);
    DestroyWindow(Dialog);
}

TEST_F(CommonControlTest, ListViewColoursStartAsTheWindowsAndShowInThePicture)
{
    Heard H;
    HWND Dialog = Make(H);
    ASSERT_NE(Dialog, nullptr);
    HWND List = GetDlgItem(Dialog, IdList);
    EXPECT_EQ((COLORREF)SendMessageW(List, LVM_GETBKCOLOR, 0, 0), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ((COLORREF)SendMessageW(List, LVM_GETTEXTCOLOR, 0, 0), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ((COLORREF)SendMessageW(List, LVM_GETTEXTBKCOLOR, 0, 0), GetSysColor(COLOR_WINDOW));
    EXPECT_TRUE(SendMessageW(List, LVM_SETBKCOLOR, 0, RGB(0x10, 0x20, 0x30)));
    EXPECT_TRUE(SendMessageW(List, LVM_SETTEXTCOLOR, 0, RGB(0x40, 0x50, 0x60)));
    // CLR_NONE leaves the text without a background of its own, so the first picture has a bare
    // table tag; once a colour is set, the second picture carries it on the table.
    EXPECT_TRUE(SendMessageW(List, LVM_SETTEXTBKCOLOR, 0, CLR_NONE));
    EXPECT_EQ((COLORREF)SendMessageW(List, LVM_GETTEXTCOLOR, 0, 0), RGB(0x40, 0x50, 0x60));
    EXPECT_EQ((COLORREF)SendMessageW(List, LVM_GETTEXTBKCOLOR, 0, 0), CLR_NONE);
    std::string File = Root() + "/colours.html";
    ASSERT_TRUE(Win32TestDialog(Dialog).Snapshot(File));
    std::ifstream In(File);
    std::string Html((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A COLORREF keeps red in its lowest byte while HTML writes red first, so RGB(0x10, 0x20,
    // 0x30) has to appear as #102030 and not as #302010.
    EXPECT_NE(Html.find(";background:#102030;color:#405060\"><table><tr>"), std::string::npos) << Html;
    SendMessageW(List, LVM_SETTEXTBKCOLOR, 0, RGB(0xFF, 0xFF, 0xE0));
    ASSERT_TRUE(Win32TestDialog(Dialog).Snapshot(File));
    // A second stream is opened because the first has been read to its end and the picture was
    // written anew.
    std::ifstream Again(File);
    Html.assign((std::istreambuf_iterator<char>(Again)), std::istreambuf_iterator<char>());
    EXPECT_NE(Html.find("<table style=\"background:#ffffe0\">"), std::string::npos) << Html;
    DestroyWindow(Dialog);
}

TEST_F(CommonControlTest, TreeTabProgressAndListsTellWhatAPersonChose)
{
    Heard H;
    HWND Dialog = Make(H);
    ASSERT_NE(Dialog, nullptr);
    HWND Tree = GetDlgItem(Dialog, IdTree);
    auto Insert = [&](HTREEITEM Parent, const char16_t* Text, LPARAM Param, HTREEITEM After) {
        TVINSERTSTRUCTW I = {};
        I.hParent = Parent;
        I.hInsertAfter = After;
        I.item.mask = TVIF_TEXT | TVIF_PARAM;
        I.item.pszText = (LPWSTR)Text;
        I.item.lParam = Param;
        return (HTREEITEM)SendMessageW(Tree, TVM_INSERTITEMW, 0, (LPARAM)&I);
    };
    // Server is the only root item until Lokal is put in front of it. Archiv is added after
    // Projekte but sorted before it.
    HTREEITEM Server = Insert(TVI_ROOT, u"Server", 1, TVI_LAST);
    Insert(Server, u"Projekte", 3, TVI_SORT);
    Insert(Server, u"Archiv", 2, TVI_SORT);
    Insert(TVI_ROOT, u"Lokal", 4, TVI_FIRST);
    HWND Tabs = GetDlgItem(Dialog, IdTabs);
    for (const char16_t* Text : {u"Allgemein", u"Details"}) {
        TCITEMW Tab = {};
        Tab.mask = TCIF_TEXT;
        Tab.pszText = (LPWSTR)Text;
        // Position 9 is past the end, so the tabs keep the order of the loop.
        SendMessageW(Tabs, TCM_INSERTITEMW, 9, (LPARAM)&Tab);
    }
    for (const char16_t* Text : {u"Zeta", u"alpha", u"Mitte"})
        SendDlgItemMessageW(Dialog, IdBox, LB_ADDSTRING, 0, (LPARAM)Text);

    Win32TestDialog D(Dialog);
    // The items come parent before children, and those under the still collapsed Server are listed
    // as well.
    EXPECT_EQ(D.Items(IdTree), (std::vector<std::u16string>{u"Lokal", u"Server", u"Archiv", u"Projekte"}));
    // The sorted list box ignores case: by plain character codes alpha would come last, after
    // Zeta.
    EXPECT_EQ(D.Items(IdBox), (std::vector<std::u16string>{u"alpha", u"Mitte", u"Zeta"}));
    H.Codes.clear();
    D.Choose(IdTree, u"Archiv");
    H.RefuseTreeChange = true;
    D.Choose(IdTree, u"Lokal");
    D.Choose(IdTabs, u"Details");
    H.RefuseTabChange = true;
    D.Choose(IdTabs, u"Allgemein");
    D.Choose(IdBox, u"mitte");
    D.Type(IdCombo, u"neu");
    // The refused move to Lokal left the caret where it was, on Archiv, the first child of Server.
    EXPECT_EQ(SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_CARET, 0),
              SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)Server));
    EXPECT_EQ(D.Selected(IdTabs), 1);
    EXPECT_EQ(D.Selected(IdBox), 1);
    EXPECT_EQ(D.Text(IdCombo), u"neu");

    // In the tree -454 and -455 frame the opening of an item and -450 and -451 a change of
    // selection; in the tabs -552 comes before a change and -551 after it. The refused choices
    // therefore show their first code alone.
    const std::string Tr = std::to_string(IdTree) + " ";
    const std::string Tb = std::to_string(IdTabs) + " ";
    const std::string Lb = std::to_string(IdBox) + " command ";
    const std::string Cb = std::to_string(IdCombo) + " command ";
    // The collapsed Server opens to show Archiv before it is chosen.
    std::vector<std::string> Expected = {Tr + "-454", Tr + "-455", Tr + "-450 action 1 param 2", Tr + "-451", Tr + "-2",
                                         Tr + "-450 action 1 param 4", Tb + "-552", Tb + "-551", Tb + "-552",
                                         Lb + "1", Cb + "3"};
    // Typing "neu" sends a pair for each of its three letters, after the 3 that tells of the
    // focus.
    for (int Letter = 0; Letter < 3; Letter++) {
        Expected.push_back(Cb + std::to_string(CBN_EDITUPDATE));
        Expected.push_back(Cb + std::to_string(CBN_EDITCHANGE));
    }
    EXPECT_EQ(H.Codes, Expected);

    HWND Bar = GetDlgItem(Dialog, IdBar);
    SendMessageW(Bar, PBM_SETRANGE32, 0, 40);
    SendMessageW(Bar, PBM_SETSTEP, 15, 0);
    SendMessageW(Bar, PBM_STEPIT, 0, 0);
    SendMessageW(Bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(Bar, PBM_GETPOS, 0, 0), 30);
    // PBM_SETPOS returns the position it replaces: two steps of 15 from 0 make 30.
    EXPECT_EQ(SendMessageW(Bar, PBM_SETPOS, 99, 0), 30);
    EXPECT_EQ(SendMessageW(Bar, PBM_GETPOS, 0, 0), 40);    // held inside the range
    DestroyWindow(Dialog);
}

TEST_F(CommonControlTest, ComboAndListBoxFindItemsAndKeepTheirData)
{
    Heard H;
    HWND Dialog = Make(H);
    ASSERT_NE(Dialog, nullptr);
    HWND Combo = GetDlgItem(Dialog, IdCombo);
    // Each item's data is the third letter of its text: 'r' for Berlin and Bern, 'n' for Bonn.
    for (const char16_t* Text : {u"Berlin", u"Bern", u"Bonn"})
        SendMessageW(Combo, CB_SETITEMDATA, SendMessageW(Combo, CB_ADDSTRING, 0, (LPARAM)Text), Text[2]);
    // The search begins behind Start and wraps round: for "ber", 0 finds Bern at 1, while 1 looks
    // at Bonn, wraps and finds Berlin at 0. The exact form wants the whole text, so "Ber" fails.
    struct Case {
        UINT Msg;
        int Start;
        const char16_t* Text;
        LRESULT Found;
    } Cases[] = {
        {CB_FINDSTRINGEXACT, -1, u"bern", 1}, {CB_FINDSTRINGEXACT, -1, u"Ber", CB_ERR},
        {CB_FINDSTRING, -1, u"ber", 0},       {CB_FINDSTRING, 0, u"ber", 1},
        {CB_FINDSTRING, 1, u"ber", 0},        {CB_FINDSTRING, -1, u"x", CB_ERR},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(SendMessageW(Combo, C.Msg, C.Start, (LPARAM)C.Text), C.Found) << (int)(&C - Cases);
    // Returns the number of items left, and the later items move up: Bern is 0 now and Bonn 1.
    EXPECT_EQ(SendMessageW(Combo, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageW(Combo, CB_GETITEMDATA, 0, 0), u'r');
    EXPECT_EQ(SendMessageW(Combo, CB_GETITEMDATA, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(Combo, CB_SETCURSEL, 1, 0), 1);
    WCHAR Text[32];
    GetWindowTextW(Combo, Text, 32);
    EXPECT_EQ(std::u16string(Text), u"Bonn");
    // Taking the selection away answers CB_ERR although it worked, so this result does not tell
    // success from failure.
    EXPECT_EQ(SendMessageW(Combo, CB_SETCURSEL, (WPARAM)-1, 0), CB_ERR);

    // The edit's selection: focus takes the whole text, typing replaces the
    // selection, a start of -1 removes it and an end of -1 runs to the end.
    DWORD Start = 9, End = 9;
    auto Selection = [&] {
        SendMessageW(Combo, CB_GETEDITSEL, (WPARAM)&Start, (LPARAM)&End);
        return std::make_pair(Start, End);
    };
    SetWindowTextW(Combo, u"Bonn");
    SetFocus(Combo);
    EXPECT_EQ(Selection(), std::make_pair(0u, 4u));
    EXPECT_EQ(SendMessageW(Combo, CB_SETEDITSEL, 0, MAKELPARAM(-1, -1)), TRUE);
    EXPECT_EQ(Selection(), std::make_pair(4u, 4u));
    // The text goes from "Bonn" to "Bonnx"; positions 1 to 3 hold "on", which 'e' replaces to give
    // "Benx"; the backspace then removes the 'e' and leaves "Bnx" with the caret at 1.
    SendMessageW(Combo, WM_CHAR, u'x', 0);
    EXPECT_EQ(SendMessageW(Combo, CB_SETEDITSEL, 0, MAKELPARAM(1, 3)), TRUE);
    SendMessageW(Combo, WM_CHAR, u'e', 0);
    SendMessageW(Combo, WM_CHAR, VK_BACK, 0);
    GetWindowTextW(Combo, Text, 32);
    EXPECT_EQ(std::u16string(Text), u"Bnx");
    EXPECT_EQ(Selection(), std::make_pair(1u, 1u));
    SendMessageW(Combo, CB_SETEDITSEL, 0, MAKELPARAM(2, -1));
    EXPECT_EQ(Selection(), std::make_pair(2u, 3u));
    DestroyWindow(Dialog);
}

TEST_F(CommonControlTest, PopupMenuIsBuiltChangedAndChosenFrom)
{
    HMENU Menu = CreatePopupMenu();
    HMENU Sub = CreatePopupMenu();
    AppendMenuW(Sub, MF_STRING, 31, u"&Neu\tStrg+N");
    AppendMenuW(Sub, MF_STRING | MF_GRAYED, 32, u"Löschen");
    AppendMenuW(Menu, MF_STRING, 10, u"Ö&ffnen");
    AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(Menu, MF_POPUP, (UINT_PTR)Sub, u"&Ordner");
    // Inserts before the item whose command is 10, so Vorschau becomes the first item and moves
    // Öffnen to position 1, where the next line changes it and its command to 11.
    InsertMenuW(Menu, 10, MF_BYCOMMAND | MF_STRING, 9, u"Vorschau");
    ModifyMenuW(Menu, 1, MF_BYPOSITION | MF_STRING, 11, u"Ö&ffnen mit");
    // Command 31 stands in the submenu; a search by command goes down into it from the menu given.
    CheckMenuItem(Menu, 31, MF_BYCOMMAND | MF_CHECKED);

    EXPECT_EQ(GetMenuItemCount(Menu), 4);
    EXPECT_EQ(GetMenuItemID(Menu, 0), 9u);
    // An item that opens a submenu has no command number and answers -1.
    EXPECT_EQ(GetMenuItemID(Menu, 3), (UINT)-1);
    EXPECT_EQ(GetSubMenu(Menu, 3), Sub);
    WCHAR Text[64];
    // The count includes the ampersand that marks the access key, but not the terminator.
    EXPECT_EQ(GetMenuStringW(Menu, 1, Text, 64, MF_BYPOSITION), 11);
    EXPECT_EQ(std::u16string(Text), u"Ö&ffnen mit");
    EXPECT_EQ(GetMenuStringW(Menu, 31, Text, 4, MF_BYCOMMAND), 3);    // found in the submenu, cut to the room
    EXPECT_EQ(std::u16string(Text), u"&Ne");
    EXPECT_EQ(GetMenuState(Menu, 31, MF_BYCOMMAND), (UINT)MF_CHECKED);
    // For a submenu the low byte holds the flags and the next byte the number of its items, here
    // 2, so the value is 0x210.
    EXPECT_EQ(GetMenuState(Menu, 3, MF_BYPOSITION), (UINT)(MF_POPUP | (2 << 8)));

    // The choices are queued and taken in order, one by each menu that is tracked. A path names
    // items without the ampersand and the shortcut behind the tab; a null dismisses the menu.
    Win32Test_ChooseMenuItem(u"Ordner\\Neu");
    Win32Test_ChooseMenuItem(u"Ordner\\Löschen");
    Win32Test_ChooseMenuItem(nullptr);
    // Of four tracked menus just the first gives a command. A disabled item, a dismissal and an
    // empty queue all return 0; the first and last of these are told apart by the failure texts
    // read below.
    EXPECT_EQ(TrackPopupMenu(Menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, nullptr, nullptr), 31);
    EXPECT_EQ(TrackPopupMenu(Menu, TPM_RETURNCMD, 10, 10, 0, nullptr, nullptr), 0);
    EXPECT_EQ(TrackPopupMenuEx(Menu, TPM_RETURNCMD, 10, 10, nullptr, nullptr), 0);    // dismissed
    EXPECT_EQ(TrackPopupMenuEx(Menu, TPM_RETURNCMD, 10, 10, nullptr, nullptr), 0);    // nobody answers
    auto Shown = Win32Test_MenusShown();
    ASSERT_EQ(Shown.size(), 4u) << "each tracked menu, answered or not";
    EXPECT_EQ(Shown[0], "\"Vorschau\" 9\n\"Ö&ffnen mit\" 11\n----\n\"&Ordner\"\n  \"&Neu\tStrg+N\" 31 checked\n"
                        "  \"Löschen\" 32 disabled\n");
    std::string Failures = Win32Test_TakeMessageBoxFailures();
    EXPECT_NE(Failures.find("menu item \"Löschen\" is disabled"), std::string::npos) << Failures;
    EXPECT_NE(Failures.find("popup menu not answered:\n  \"Vorschau\" 9\n  \"Ö&ffnen mit\" 11\n  ----\n"
                            "  \"&Ordner\"\n    \"&Neu\tStrg+N\" 31 checked\n    \"Löschen\" 32 disabled\n"),
              std::string::npos)
        << Failures;

    EXPECT_TRUE(DeleteMenu(Menu, 3, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(Sub));    // went with its item
    EXPECT_TRUE(DestroyMenu(Menu));
    EXPECT_FALSE(DestroyMenu(Menu));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MENU_HANDLE);
}

// A program a test runs takes its menu choices from its menu script, after
// the test's own, and records each menu it showed with the choice made.
TEST_F(CommonControlTest, AProgramsMenuScriptChoosesAndRecordsEachMenuShown)
{
    HMENU Menu = CreatePopupMenu();
    HMENU Sub = CreatePopupMenu();
    AppendMenuW(Sub, MF_STRING, 401, u"Editor - Plan.txt (File-20)");
    AppendMenuW(Menu, MF_POPUP, (UINT_PTR)Sub, u"Einchecken");
    AppendMenuW(Menu, MF_STRING, 7, u"&Hilfe");
    std::string Script = Root() + "/menus";
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the first menu is shown. The comment and the empty line use up no choice.
    std::ofstream(Script) << "# the tray's menus\nEinchecken\\Editor - Plan.txt (File-20)\n\nhilfe\n";
    setenv("PLV_MENU_SCRIPT", Script.c_str(), 1);
    Win32Test_ChooseMenuItem(nullptr);
    std::vector<UINT> Chosen;
    for (int i = 0; i < 3; i++)
        Chosen.push_back((UINT)TrackPopupMenu(Menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
    // Removed again so that later tests in the same process do not take their choices from this
    // file.
    unsetenv("PLV_MENU_SCRIPT");
    // The queued dismissal gives 0, then the script gives 401 and 7; "hilfe" finds "&Hilfe"
    // without its ampersand and its capital.
    EXPECT_EQ(Chosen, (std::vector<UINT>{0, 401, 7}));
    std::ifstream Log(Script + ".log");
    std::string Recorded((std::istreambuf_iterator<char>(Log)), std::istreambuf_iterator<char>());
    const std::string Items = "  \"Einchecken\"\n    \"Editor - Plan.txt (File-20)\" 401\n  \"&Hilfe\" 7\n";
    // The log stands beside the script under its name with ".log" added. A dismissed menu is
    // recorded with an empty choice.
    EXPECT_EQ(Recorded,
              "MENU \n" + Items + "MENU Einchecken\\Editor - Plan.txt (File-20)\n" + Items + "MENU hilfe\n" + Items);
    EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
    DestroyMenu(Menu);
}

TEST_F(CommonControlTest, MenuItemsKeepTheirBitmapStateAndDataAndMenusTheirStyle)
{
    HMENU Menu = CreatePopupMenu();
    HMENU Sub = CreatePopupMenu();
    AppendMenuW(Sub, MF_STRING, 31, u"Neu");
    AppendMenuW(Menu, MF_STRING, 10, u"Öffnen");
    AppendMenuW(Menu, MF_POPUP, (UINT_PTR)Sub, u"&Ordner");
    // A made-up handle: the test looks just at whether the same value comes back.
    HBITMAP Picture = (HBITMAP)(ULONG_PTR)0x1234;

    MENUITEMINFOW Set = {sizeof Set};
    Set.fMask = MIIM_BITMAP | MIIM_STATE | MIIM_DATA;
    Set.hbmpItem = Picture;
    Set.fState = MFS_GRAYED;
    Set.dwItemData = 77;
    ASSERT_TRUE(SetMenuItemInfoW(Menu, 31, FALSE, &Set)) << "by command, found in the submenu";
    // The record is used again, but the mask now names the text alone, so the bitmap, state and
    // data still in it must not reach this item; the null bitmap read back below proves that.
    Set.fMask = MIIM_STRING;
    Set.dwTypeData = (LPWSTR)u"Öffnen mit";
    ASSERT_TRUE(SetMenuItemInfoW(Menu, 0, TRUE, &Set));
    Win32Test_ChooseMenuItem(nullptr);
    TrackPopupMenu(Menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr);
    auto Shown = Win32Test_MenusShown();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_NE(Shown[0].find("\"Neu\" 31 disabled bitmap"), std::string::npos) << Shown[0];

    MENUITEMINFOW Got = {sizeof Got};
    Got.fMask = MIIM_BITMAP | MIIM_STATE | MIIM_DATA | MIIM_ID;
    ASSERT_TRUE(GetMenuItemInfoW(Sub, 0, TRUE, &Got));
    EXPECT_EQ(Got.hbmpItem, Picture);
    EXPECT_EQ(Got.fState, (UINT)MFS_GRAYED);
    EXPECT_EQ(Got.dwItemData, 77u);
    EXPECT_EQ(Got.wID, 31u);
    // MFS_GRAYED is 3, the two older flags together.
    EXPECT_EQ(GetMenuState(Menu, 31, MF_BYCOMMAND), (UINT)(MF_GRAYED | MF_DISABLED));
    WCHAR Text[8];
    Got.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_BITMAP;
    Got.dwTypeData = Text;
    // On the way in cch is the room, with the terminator, so seven characters fit; on the way out
    // it is the length of the whole text.
    Got.cch = 8;
    ASSERT_TRUE(GetMenuItemInfoW(Menu, 0, TRUE, &Got));
    EXPECT_EQ(std::u16string(Text), u"Öffnen ") << "cut to the room";
    EXPECT_EQ(Got.cch, 10u) << "the whole text's length";
    EXPECT_EQ(Got.hSubMenu, nullptr);
    EXPECT_EQ(Got.hbmpItem, nullptr);
    ASSERT_TRUE(GetMenuItemInfoW(Menu, 1, TRUE, &Got));
    EXPECT_EQ(Got.hSubMenu, Sub);

    // Not there, or a record of another size.
    EXPECT_FALSE(SetMenuItemInfoW(Menu, 99, FALSE, &Set));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MENU_ITEM_NOT_FOUND);
    MENUITEMINFOW Old = {48};
    Old.fMask = MIIM_BITMAP;
    EXPECT_FALSE(SetMenuItemInfoW(Menu, 0, TRUE, &Old));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // The style and background go to the submenus too when asked.
    HBRUSH White = (HBRUSH)(ULONG_PTR)0x99;
    MENUINFO Info = {sizeof Info};
    Info.fMask = MIM_APPLYTOSUBMENUS | MIM_STYLE | MIM_BACKGROUND;
    Info.dwStyle = MNS_CHECKORBMP;
    Info.hbrBack = White;
    ASSERT_TRUE(SetMenuInfo(Menu, &Info));
    for (HMENU Each : {Menu, Sub}) {
        MENUINFO Read = {sizeof Read};
        Read.fMask = MIM_STYLE | MIM_BACKGROUND;
        ASSERT_TRUE(GetMenuInfo(Each, &Read));
        EXPECT_EQ(Read.dwStyle, (DWORD)MNS_CHECKORBMP);
        EXPECT_EQ(Read.hbrBack, White);
    }
    // The mask leaves out the submenus and the background, so the style is cleared on Menu alone.
    Info.fMask = MIM_STYLE;
    Info.dwStyle = 0;
    ASSERT_TRUE(SetMenuInfo(Menu, &Info));
    MENUINFO Read = {sizeof Read};
    Read.fMask = MIM_STYLE;
    ASSERT_TRUE(GetMenuInfo(Sub, &Read));
    EXPECT_EQ(Read.dwStyle, (DWORD)MNS_CHECKORBMP) << "without MIM_APPLYTOSUBMENUS the submenu keeps its own";
    EXPECT_TRUE(DestroyMenu(Menu));
}
TEST_F(CommonControlTest, ListViewRowsIndentHitTestEditAndDrag)
{
    // A dialog of its own, because this list needs editable labels; the style also makes
    // ListenProc add the cell details to clicks.
    TestTemplate Rows{400, u"Rows", 250, 140};
    Rows.Add(WC_LISTVIEWW, nullptr, IdList, LVS_REPORT | LVS_EDITLABELS, 5, 5, 240, 100);
    Heard H;
    HWND Dialog = CreateDialogIndirectParamW(nullptr, Rows.Record(), nullptr, ListenProc, (LPARAM)&H);
    ASSERT_NE(Dialog, nullptr);
    HWND List = GetDlgItem(Dialog, IdList);
    for (const char16_t* Title : {u"Versions", u"Comment"}) {
        LVCOLUMNW Col = {};
        Col.mask = LVCF_TEXT | LVCF_WIDTH;
        Col.pszText = (LPWSTR)Title;
        Col.cx = 100;
        SendMessageW(List, LVM_INSERTCOLUMNW, 9, (LPARAM)&Col);
    }
    HIMAGELIST Small = ImageList_Create(16, 16, ILC_MASK, 4, 4), States = ImageList_Create(16, 16, ILC_MASK, 4, 4);
    HICON Icon = LoadIconW(NULL, IDI_APPLICATION);
    // The icon is added twice, giving images 0 and 1. Image 1 can thus become overlay 1, while
    // there is no image 2 to name.
    ImageList_AddIcon(Small, Icon);
    ImageList_AddIcon(Small, Icon);
    EXPECT_TRUE(ImageList_SetOverlayImage(Small, 1, 1));
    EXPECT_FALSE(ImageList_SetOverlayImage(Small, 2, 1)) << "no such image";
    EXPECT_EQ(ImageList_GetOverlayImage(Small, 1), 1);
    ImageList_AddIcon(States, Icon);
    SendMessageW(List, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)Small);
    SendMessageW(List, LVM_SETIMAGELIST, LVSIL_STATE, (LPARAM)States);
    AddRow(List, 0, u"Version 1", u"first", 1);
    AddRow(List, 1, u"Rendition", u"", 2);
    LVITEMW Set = {};
    Set.mask = LVIF_INDENT | LVIF_STATE;
    Set.iItem = 1;
    Set.iIndent = 1;
    Set.state = INDEXTOOVERLAYMASK(1);
    // The mask limits the change to the overlay bits; the row's other state, such as its
    // selection, is left alone.
    Set.stateMask = LVIS_OVERLAYMASK;
    ASSERT_TRUE(SendMessageW(List, LVM_SETITEMW, 0, (LPARAM)&Set));
    LVITEMW Read = {};
    Read.mask = LVIF_INDENT | LVIF_STATE;
    Read.iItem = 1;
    Read.stateMask = LVIS_OVERLAYMASK;
    ASSERT_TRUE(SendMessageW(List, LVM_GETITEMW, 0, (LPARAM)&Read));
    EXPECT_EQ(Read.iIndent, 1);
    EXPECT_EQ(Read.state, (UINT)INDEXTOOVERLAYMASK(1));

    // The indented row's state image and icon move right by one step.
    struct Case {
        int Row, Part, Left, Right;
    };
    // The state image takes 0 to 16 and the icon 16 to 32. One step of indent is an icon's width,
    // 16, so the icon of row 1 lies at 32 to 48 and its label runs from 48 to the column's end at
    // 100.
    for (const Case& C : {Case{0, LVIR_ICON, 16, 32}, Case{1, LVIR_ICON, 32, 48}, Case{1, LVIR_LABEL, 48, 100}}) {
        // The rectangle carries the question in: left holds the wanted part and is overwritten by
        // the answer.
        RECT R = {C.Part, 0, 0, 0};
        ASSERT_TRUE(SendMessageW(List, LVM_GETITEMRECT, C.Row, (LPARAM)&R));
        EXPECT_EQ(R.left, C.Left) << C.Row << " " << C.Part;
        EXPECT_EQ(R.right, C.Right) << C.Row << " " << C.Part;
    }
    // Here left holds the part and top the column; column 1 begins where the first, 100 wide,
    // ends.
    RECT Cell = {LVIR_BOUNDS, 1, 0, 0};
    ASSERT_TRUE(SendMessageW(List, LVM_GETSUBITEMRECT, 0, (LPARAM)&Cell));
    EXPECT_EQ(Cell.left, 100);
    EXPECT_EQ(Cell.right, 200);

    Win32TestDialog D(Dialog);
    H.Codes.clear();
    D.ClickCell(IdList, 1, 0, false, true);
    D.ClickCell(IdList, 0, 1, true);
    D.EditLabel(IdList, 0, 0, u"Version one");
    // A refusal at the beginning leaves a -175 without a -176, whereas the cancelled edit further
    // down gets both, the second with no text.
    H.RefuseLabelEdit = true;
    D.EditLabel(IdList, 1, 0, u"refused");
    H.RefuseLabelEdit = false;
    D.EditLabel(IdList, 1, 0, nullptr);
    D.Drag(IdList, 1);
    const std::string Id = std::to_string(IdList) + " ";
    // Looks for the line anywhere in the record, so these checks say nothing about order or about
    // further lines in between.
    auto Has = [&](const std::string& Line) {
        return std::find(H.Codes.begin(), H.Codes.end(), Id + Line) != H.Codes.end();
    };
    EXPECT_TRUE(Has("-2 cell 1,0 cursor over 1,0 part 8")) << "a click on the state image";
    EXPECT_TRUE(Has("-3 cell 0,1 cursor over 0,1 part 4")) << "a double click in the second column";
    EXPECT_TRUE(Has("-175 item 0 Version 1"));
    EXPECT_TRUE(Has("-176 item 0 Version one"));
    EXPECT_TRUE(Has("-175 item 1 Rendition"));
    EXPECT_FALSE(Has("-176 item 1 refused")) << "a refused edit does not end";
    EXPECT_TRUE(Has("-176 item 1 (cancelled)"));
    EXPECT_TRUE(Has("-109")) << "the drag";
    // The accepted edit changed the text; the refused and the cancelled one left Rendition as it
    // was.
    EXPECT_EQ(D.Items(IdList), (std::vector<std::u16string>{u"Version one", u"Rendition"}));
    EXPECT_EQ(D.Selected(IdList), 1);
    DestroyWindow(Dialog);
}

}  // namespace
