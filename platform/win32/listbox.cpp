// List boxes and combo boxes: one list of texts with item data, kept
// sorted when the style asks (case ignored, a new text after its equals),
// searched by prefix or exactly (case ignored) from the item after a start
// and round to it. A combo box's edit keeps a selection: focus selects the
// whole text, typing replaces the selection.
#include "dialogint.h"

namespace {
// Keeps the items and selection of a list box or combo box and answers the window messages that
// change or read them. Each window gets one ItemList at WM_NCCREATE, and both window procedures
// fetch it for every message and hand over to DefWindowProcW when there is none or the message is
// not theirs. ItemList does the inserting, deleting and searching for both kinds. A combo box also
// keeps its window text and edit selection in step with the current item, while a list box marks
// selected items one by one. Messages from the program change the state quietly for the most part;
// typing and WIN32_USER_CHOOSE stand for a person and notify the parent.
struct Item {
    std::u16string Text;
    LPARAM Data = 0;
    bool Selected = false;
};

struct ItemList : WinExtension {
    std::vector<Item> Items;
    // Index of the current item, -1 for none. Insert and Delete shift it so that it goes on naming
    // the same item.
    int Current = -1;
    bool Dropped = false;
    // The edit's selection; a new text puts the caret at its end.
    DWORD SelStart = 0, SelEnd = 0;

    // Returns the index of the new item, or -1 when At lies beyond the end. Sorted ignores At and
    // goes past every item that folds to the same or a smaller key: "b" put into "A", "B", "C"
    // lands at 2. Unsorted, a negative At appends.
    int Insert(int At, const std::u16string& Text, bool Sorted)
    {
        if (Sorted) {
            std::u16string Key = Win_FoldName(Text);
            At = 0;
            while (At < (int)Items.size() && Win_FoldName(Items[At].Text) <= Key)
                At++;
        } else if (At < 0 || At > (int)Items.size()) {
            if (At > (int)Items.size())
                return -1;
            At = (int)Items.size();
        }
        Items.insert(Items.begin() + At, Item{Text});
        // With no current item, Current is -1 and stays below any At, so it is not moved.
        if (Current >= At)
            Current++;
        return At;
    }

    // Returns the number of items left, or -1 for a bad index. Deleting the current item leaves
    // none current; deleting one before it moves Current down by one.
    int Delete(int At)
    {
        if (At < 0 || At >= (int)Items.size())
            return -1;
        Items.erase(Items.begin() + At);
        if (Current == At)
            Current = -1;
        else if (Current > At)
            Current--;
        return (int)Items.size();
    }

    // Start itself is tried last. With 4 items and Start 2 the order is 3, 0, 1, 2; a Start of -1
    // or out of range begins at 0. An empty list gives -1 because the loop does not run.
    int Find(int Start, LPCWSTR Text, bool Exact) const
    {
        if (Text == nullptr)
            return -1;
        std::u16string Key = Win_FoldName(Text);
        int Count = (int)Items.size();
        int First = Start < 0 || Start >= Count ? 0 : Start + 1;
        for (int Step = 0; Step < Count; Step++) {
            int i = (First + Step) % Count;
            std::u16string Folded = Win_FoldName(Items[i].Text);
            // compare clips to the item's length, so an item shorter than the key does not match
            // as a prefix. An empty key matches the first item tried.
            if (Exact ? Folded == Key : Folded.compare(0, Key.size(), Key) == 0)
                return i;
        }
        return -1;
    }

    // The cast turns a WPARAM of -1 into a negative index, which is refused.
    bool Valid(WPARAM At) const { return (int)At >= 0 && (int)At < (int)Items.size(); }
};

// Null until WM_NCCREATE has come. The caller holds the shared pointer while it handles the
// message, so the list outlives a parent that destroys the window from inside a notification.
std::shared_ptr<ItemList> ListOf(HWND Hwnd, UINT Msg)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<ItemList>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<ItemList>());
    return Win_ExtensionOf<ItemList>(Hwnd);
}

DWORD StyleOf(HWND Hwnd) { return (DWORD)GetWindowLongW(Hwnd, GWL_STYLE); }

// Copies the terminator too but returns the length without it. The buffer must have room for
// length + 1 characters, which the caller learns from the text-length message.
LRESULT CopyText(const Item& I, LPARAM Buffer)
{
    if (Buffer != 0) {
        memcpy((void*)Buffer, I.Text.c_str(), (I.Text.size() + 1) * sizeof(WCHAR));
    }
    return (LRESULT)I.Text.size();
}

// The low two bits of the style are a number and not separate flags: simple is 1, drop-down 2 and
// drop-down list 3, so they are compared as a whole.
bool DropDownList(HWND Hwnd) { return (StyleOf(Hwnd) & 3) == CBS_DROPDOWNLIST; }

void SetEditText(HWND Hwnd, ItemList& List, const std::u16string& Text)
{
    // Goes straight to DefWindowProcW. Sending WM_SETTEXT to the window would reach the handler
    // below, which for a drop-down list calls ShowSelection and so would come back here.
    DefWindowProcW(Hwnd, WM_SETTEXT, 0, (LPARAM)Text.c_str());
    List.SelStart = List.SelEnd = (DWORD)Text.size();
}

// A combo box's text follows its selection.
void ShowSelection(HWND Hwnd, ItemList& List)
{
    SetEditText(Hwnd, List, List.Current >= 0 ? List.Items[List.Current].Text : std::u16string());
}
}

LRESULT Ctl_ComboBoxProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto List = ListOf(Hwnd, Msg);
    if (List == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    const bool Sorted = (StyleOf(Hwnd) & CBS_SORT) != 0;
    switch (Msg) {
    case CB_ADDSTRING:
        return LParam != 0 ? List->Insert(-1, (LPCWSTR)LParam, Sorted) : CB_ERR;
    case CB_INSERTSTRING:
        // An insert at a position ignores the sort style; only CB_ADDSTRING sorts.
        return LParam != 0 ? List->Insert((int)WParam, (LPCWSTR)LParam, false) : CB_ERR;
    case CB_DELETESTRING:
        return List->Delete((int)WParam);
    case CB_RESETCONTENT:
        List->Items.clear();
        List->Current = -1;
        // A drop-down list's text is its selected item, so it is emptied with the list. The other
        // kinds keep what stands in their edit.
        if (DropDownList(Hwnd))
            ShowSelection(Hwnd, *List);
        return CB_OKAY;
    case CB_GETCOUNT:
        return (LRESULT)List->Items.size();
    case CB_GETCURSEL:
        return List->Current;
    case CB_SETCURSEL:
        // An index out of range, -1 included, clears the selection and the text and then answers
        // CB_ERR. The parent is not notified of a selection set by message.
        List->Current = List->Valid(WParam) ? (int)WParam : -1;
        ShowSelection(Hwnd, *List);
        return List->Current >= 0 ? List->Current : CB_ERR;
    case CB_GETLBTEXT:
        return List->Valid(WParam) ? CopyText(List->Items[WParam], LParam) : CB_ERR;
    case CB_GETLBTEXTLEN:
        return List->Valid(WParam) ? (LRESULT)List->Items[WParam].Text.size() : CB_ERR;
    case CB_GETITEMDATA:
        return List->Valid(WParam) ? List->Items[WParam].Data : CB_ERR;
    case CB_SETITEMDATA:
        if (!List->Valid(WParam))
            return CB_ERR;
        List->Items[WParam].Data = LParam;
        return CB_OKAY;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        return List->Find((int)WParam, (LPCWSTR)LParam, Msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
        int Found = List->Find((int)WParam, (LPCWSTR)LParam, false);
        // Without a match the old selection and text stay.
        if (Found >= 0) {
            List->Current = Found;
            ShowSelection(Hwnd, *List);
        }
        return Found;
    }
    case CB_SHOWDROPDOWN:
        // Only a real change notifies, so opening an open list is silent. Dropped is set first, so
        // a parent that asks during the notification gets the new state.
        if ((WParam != 0) != List->Dropped) {
            List->Dropped = WParam != 0;
            Ctl_Command(Hwnd, List->Dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
        }
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return List->Dropped;
    case CB_LIMITTEXT:
        return TRUE;
    case WM_SETTEXT:
        // A drop-down list cannot hold free text: setting its text selects the item that equals
        // it, case ignored, and fails when there is none or the text is null.
        if (DropDownList(Hwnd)) {
            int Found = List->Find(-1, (LPCWSTR)LParam, true);
            if (Found < 0)
                return CB_ERR;
            List->Current = Found;
            ShowSelection(Hwnd, *List);
            return TRUE;
        }
        SetEditText(Hwnd, *List, LParam != 0 ? std::u16string((LPCWSTR)LParam) : std::u16string());
        return TRUE;
    case CB_GETEDITSEL:
        if (DropDownList(Hwnd))
            return CB_ERR;
        if (WParam != 0)
            *(DWORD*)WParam = List->SelStart;
        if (LParam != 0)
            *(DWORD*)LParam = List->SelEnd;
        // The pointers receive the full positions; the packed result has 16 bits for each, so a
        // position of 70000 is reported as 65535 instead of wrapping.
        return MAKELONG(std::min<DWORD>(List->SelStart, 0xFFFF), std::min<DWORD>(List->SelEnd, 0xFFFF));
    case CB_SETEDITSEL: {
        // Start -1 removes the selection, leaving the caret; end -1 runs to
        // the text's end.
        if (DropDownList(Hwnd))
            return CB_ERR;
        DWORD Length = (DWORD)GetWindowTextLengthW(Hwnd);
        // Read as signed halves, so that 0xFFFF arrives as -1.
        short Start = (short)LOWORD(LParam), End = (short)HIWORD(LParam);
        if (Start < 0) {
            List->SelStart = List->SelEnd;
            return TRUE;
        }
        DWORD From = std::min<DWORD>((DWORD)Start, Length);
        DWORD To = End < 0 ? Length : std::min<DWORD>((DWORD)End, Length);
        // A reversed range is put in order: 5 to 2 in a text of 10 is stored as 2 to 5. The typing
        // code relies on the start not lying past the end.
        List->SelStart = std::min(From, To);
        List->SelEnd = std::max(From, To);
        return TRUE;
    }
    case WM_CHAR:
        // The edit of a drop-down or simple combo box: typing replaces the
        // selection, a backspace without one the character before the caret.
        if (!DropDownList(Hwnd) && IsWindowEnabled(Hwnd)) {
            WCHAR Buffer[1024];
            int Length = GetWindowTextW(Hwnd, Buffer, 1024);
            std::u16string Text(Buffer, Length);
            // Clamping the end to the text and then the start to the end gives Start <= End <=
            // Length, which erase and replace need.
            DWORD End = std::min<DWORD>(List->SelEnd, (DWORD)Length);
            DWORD Start = std::min<DWORD>(List->SelStart, End);
            if (WParam == VK_BACK) {
                // "abc" with the caret at 3 widens to the range 2 to 3 and loses the "c". At the
                // start of the text the range stays empty and nothing is erased.
                if (Start == End && Start > 0)
                    Start--;
                Text.erase(Start, End - Start);
            } else if (WParam >= 0x20) {
                Text.replace(Start, End - Start, 1, (WCHAR)WParam);
                Start++;
            } else {
                // Other control characters change nothing and send no notification.
                return 0;
            }
            // SetEditText would put the caret at the end of the text; typing in the middle must
            // leave it after the new character.
            DefWindowProcW(Hwnd, WM_SETTEXT, 0, (LPARAM)Text.c_str());
            List->SelStart = List->SelEnd = Start;
            // The current item follows the typed text: the item that equals it, or none. It is set
            // before the notifications so that the parent sees it.
            List->Current = List->Find(-1, Text.c_str(), true);
            Ctl_Command(Hwnd, CBN_EDITUPDATE);
            Ctl_Command(Hwnd, CBN_EDITCHANGE);
        }
        return 0;
    case WM_CREATE:
        // A drop-down combo box's window is its closed field, 13 dialog
        // units high; the template's height counts the dropped list.
        if ((StyleOf(Hwnd) & 3) != CBS_SIMPLE) {
            // MapDialogRect turns dialog units into pixels using the parent's font. When it fails,
            // the field gets a fixed 21 pixels.
            RECT Field = {0, 0, 0, 13};
            if (!MapDialogRect(GetParent(Hwnd), &Field))
                Field.bottom = 21;
            RECT Now;
            GetClientRect(Hwnd, &Now);
            SetWindowPos(Hwnd, nullptr, 0, 0, Now.right, Field.bottom, SWP_NOMOVE | SWP_NOZORDER);
        }
        return 0;
    case WM_SETFOCUS:
        List->SelStart = 0;
        List->SelEnd = (DWORD)GetWindowTextLengthW(Hwnd);
        Ctl_Command(Hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        Ctl_Command(Hwnd, CBN_KILLFOCUS);
        return 0;
    case WIN32_USER_CHOOSE:
        // Opening the list, picking the item and the list closing again.
        if (!List->Valid(WParam))
            return FALSE;
        SendMessageW(Hwnd, CB_SHOWDROPDOWN, TRUE, 0);
        // Picking the item that is already current sends no CBN_SELCHANGE, though the list still
        // opens and closes and CBN_SELENDOK is sent. For a new item the text changes first, so a
        // handler reads the new one.
        if (List->Current != (int)WParam) {
            List->Current = (int)WParam;
            ShowSelection(Hwnd, *List);
            Ctl_Command(Hwnd, CBN_SELCHANGE);
        }
        Ctl_Command(Hwnd, CBN_SELENDOK);
        SendMessageW(Hwnd, CB_SHOWDROPDOWN, FALSE, 0);
        return TRUE;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

LRESULT Ctl_ListBoxProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto List = ListOf(Hwnd, Msg);
    if (List == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    const DWORD Style = StyleOf(Hwnd);
    const bool Multiple = (Style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    switch (Msg) {
    case LB_ADDSTRING:
        return LParam != 0 ? List->Insert(-1, (LPCWSTR)LParam, (Style & LBS_SORT) != 0) : LB_ERR;
    case LB_INSERTSTRING:
        return LParam != 0 ? List->Insert((int)WParam, (LPCWSTR)LParam, false) : LB_ERR;
    case LB_DELETESTRING:
        return List->Delete((int)WParam);
    case LB_RESETCONTENT:
        List->Items.clear();
        List->Current = -1;
        return 0;
    case LB_GETCOUNT:
        return (LRESULT)List->Items.size();
    case LB_GETCURSEL:
        return List->Current;
    case LB_SETCURSEL:
        if (Multiple)
            return LB_ERR;
        // The Selected marks and Current must agree in a single-selection list, so all marks are
        // cleared before the one is set. A bad index leaves nothing selected and answers LB_ERR.
        for (auto& I : List->Items)
            I.Selected = false;
        List->Current = List->Valid(WParam) ? (int)WParam : -1;
        if (List->Current >= 0)
            List->Items[List->Current].Selected = true;
        return List->Current >= 0 ? List->Current : LB_ERR;
    case LB_SETSEL:
        // lParam -1: every item.
        if (!Multiple)
            return LB_ERR;
        // An index that matches no item changes nothing, yet the answer is still 0.
        for (size_t i = 0; i < List->Items.size(); i++)
            if ((int)LParam == -1 || (int)i == (int)LParam)
                List->Items[i].Selected = WParam != 0;
        return 0;
    case LB_GETSEL:
        return List->Valid(WParam) ? (LRESULT)List->Items[WParam].Selected : LB_ERR;
    case LB_GETSELCOUNT:
        if (!Multiple)
            return LB_ERR;
        return std::count_if(List->Items.begin(), List->Items.end(), [](const Item& I) { return I.Selected; });
    case LB_GETSELITEMS: {
        if (!Multiple)
            return LB_ERR;
        int Written = 0;
        // WParam is the room in the caller's array. With items 0, 2 and 5 selected and room for 2,
        // it writes 0 and 2 and returns 2.
        for (size_t i = 0; i < List->Items.size() && Written < (int)WParam; i++)
            if (List->Items[i].Selected)
                ((int*)LParam)[Written++] = (int)i;
        return Written;
    }
    case LB_GETTEXT:
        return List->Valid(WParam) ? CopyText(List->Items[WParam], LParam) : LB_ERR;
    case LB_GETTEXTLEN:
        return List->Valid(WParam) ? (LRESULT)List->Items[WParam].Text.size() : LB_ERR;
    case LB_GETITEMDATA:
        return List->Valid(WParam) ? List->Items[WParam].Data : LB_ERR;
    case LB_SETITEMDATA:
        if (!List->Valid(WParam))
            return LB_ERR;
        List->Items[WParam].Data = LParam;
        return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
        return List->Find((int)WParam, (LPCWSTR)LParam, Msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
        int Found = List->Find((int)WParam, (LPCWSTR)LParam, false);
        // In a list of several selections the item is only found and its index returned; no mark
        // changes.
        if (Found >= 0 && !Multiple)
            SendMessageW(Hwnd, LB_SETCURSEL, Found, 0);
        return Found;
    }
    case WIN32_USER_CHOOSE:
        // A click on the item: it alone is selected, or in a list of several
        // selections it turns over.
        if (!List->Valid(WParam))
            return FALSE;
        // LB_SETCURSEL refuses a list of several selections, so the mark is turned over directly
        // here.
        if (Multiple)
            List->Items[WParam].Selected = !List->Items[WParam].Selected;
        else
            SendMessageW(Hwnd, LB_SETCURSEL, WParam, 0);
        // In a list of several selections Current is the item last clicked, whether the click
        // selected or cleared it.
        List->Current = (int)WParam;
        // Without LBS_NOTIFY the parent hears nothing. With it, a click on the item already
        // selected notifies too, unlike in the combo box.
        if (Style & LBS_NOTIFY)
            Ctl_Command(Hwnd, LBN_SELCHANGE);
        return TRUE;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
