// List views: columns, items with sub-item texts, images (ids), item data
// and states (selection, focus, the check box as state image 1 or 2). A
// change of an item's state asks LVN_ITEMCHANGING (TRUE refuses) and
// tells LVN_ITEMCHANGED, for the program's changes as for a person's.
#include "dialogint.h"

namespace {
// Holds the columns, rows and states of a list view and answers its messages without drawing or
// scrolling. Ctl_ListViewProc makes one ListView for the window at WM_NCCREATE, checks indexes and
// passes the work to the helpers. State changes on existing rows run through SetState, which asks
// the parent first and tells it afterwards. The parent may delete rows while it handles a
// notification, so indexes are checked again after one. PartRect works out where the parts of a
// row lie; ClickOn uses it to place the cursor, and HitTest to find what lies under a point. The
// WIN32_USER_ messages play a person's actions.
struct Column {
    std::u16string Text;
    int Width = 0;
    int Format = LVCFMT_LEFT;
};

// Texts holds at least the item's own text from insertion on, which is why Texts[0] is read
// without a check. Sub-item texts are added when first set, so a reader must compare the index
// with the size.
struct Row {
    std::vector<std::u16string> Texts;    // [0] the item's, then the sub-items'
    int Image = 0;
    LPARAM Param = 0;
    UINT State = 0;
    int Indent = 0;
};

struct ListView : WinExtension {
    std::vector<Column> Columns;
    std::vector<Row> Rows;
    DWORD ExStyle = 0;
    // Indexed by the LVSIL_ codes: normal 0, small 1, state 2.
    HIMAGELIST Images[3] = {};
    // Background, text and text background colours, as last set.
    DWORD Colors[3] = {0xFFFFFF, 0x000000, 0xFFFFFF};

    bool Valid(int i) const { return i >= 0 && i < (int)Rows.size(); }
};

void CopyOut(const std::u16string& Text, LPWSTR Buffer, int Room)
{
    if (Buffer == nullptr || Room <= 0)
        return;
    // Keeps one place for the terminator: "abcdef" with room for 4 gives "abc".
    size_t Count = std::min<size_t>(Text.size(), (size_t)Room - 1);
    memcpy(Buffer, Text.data(), Count * sizeof(WCHAR));
    Buffer[Count] = 0;
}

// Sends the row's Param along, so the parent can tell the item without looking it up. The row is
// read before the parent is called, so R need not survive the call. Returns the parent's answer.
LRESULT Notify(HWND Hwnd, UINT Code, int Item, const Row* R, UINT NewState = 0, UINT OldState = 0,
               UINT Changed = 0)
{
    NMLISTVIEW N = {};
    N.hdr.code = Code;
    N.iItem = Item;
    N.uNewState = NewState;
    N.uOldState = OldState;
    N.uChanged = Changed;
    N.lParam = R != nullptr ? R->Param : 0;
    return Ctl_Notify(Hwnd, &N.hdr);
}

// Where the first item's line begins: below a report view's column header.
int FirstLineTop(HWND Hwnd)
{
    DWORD Style = (DWORD)GetWindowLongW(Hwnd, GWL_STYLE);
    return (Style & LVS_TYPEMASK) == LVS_REPORT && !(Style & LVS_NOCOLUMNHEADER) ? ListViewLineHeight : 0;
}

// Sets the bits of Mask in an item's state, asking and telling the parent.
void SetState(HWND Hwnd, ListView& L, int i, UINT State, UINT Mask)
{
    // The index must be valid on entry; the callers check it.
    UINT Old = L.Rows[i].State;
    // Bits outside Mask are kept: 0x1003 with State 0x2000 and Mask 0xF000 becomes 0x2003, so
    // checking a box leaves selection and focus alone.
    UINT New = (Old & ~Mask) | (State & Mask);
    // A change that alters nothing is neither asked nor told.
    if (New == Old)
        return;
    if (Notify(Hwnd, LVN_ITEMCHANGING, i, &L.Rows[i], New, Old, LVIF_STATE))
        return;
    // The parent may have deleted rows while it was asked.
    if (!L.Valid(i))
        return;
    // Stored before LVN_ITEMCHANGED, so a handler that reads the state finds the new one.
    L.Rows[i].State = New;
    Notify(Hwnd, LVN_ITEMCHANGED, i, &L.Rows[i], New, Old, LVIF_STATE);
}

// A selection or focus given to one item leaves the others where only one
// may hold it.
void SetStateOf(HWND Hwnd, ListView& L, int i, UINT State, UINT Mask)
{
    bool Single = (GetWindowLongW(Hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
    // Only bits being switched on are exclusive. Focus always is; selection only with
    // LVS_SINGLESEL. Clearing a bit gives 0 here and skips the pass over the other rows.
    UINT Exclusive = (Mask & State & LVIS_FOCUSED) | (Single ? (Mask & State & LVIS_SELECTED) : 0);
    if (Exclusive != 0)
        for (int Other = 0; Other < (int)L.Rows.size(); Other++)
            if (Other != i && (L.Rows[Other].State & Exclusive))
                SetState(Hwnd, L, Other, 0, Exclusive);
    if (i == -1) {
        // The row count is read anew each turn because a notification may shorten the list.
        for (int Each = 0; Each < (int)L.Rows.size(); Each++)
            SetState(Hwnd, L, Each, State, Mask);
    } else if (L.Valid(i)) {
        SetState(Hwnd, L, i, State, Mask);
    }
}

void SetItem(HWND Hwnd, ListView& L, const LVITEMW& I)
{
    // The caller must have checked iItem and iSubItem.
    Row& R = L.Rows[I.iItem];
    if (I.mask & LVIF_TEXT) {
        // Setting sub-item 3 of a row with one text grows it to four; sub-items 1 and 2 read as
        // empty.
        if (R.Texts.size() <= (size_t)I.iSubItem)
            R.Texts.resize(I.iSubItem + 1);
        R.Texts[I.iSubItem] = I.pszText != nullptr ? std::u16string(I.pszText) : std::u16string();
    }
    // Image, data, indent and state belong to the whole item; a sub-item has only its text.
    if (I.iSubItem != 0)
        return;
    if (I.mask & LVIF_IMAGE)
        R.Image = I.iImage;
    if (I.mask & LVIF_PARAM)
        R.Param = I.lParam;
    if (I.mask & LVIF_INDENT)
        R.Indent = I.iIndent;
    // Comes last because it calls the parent, which may delete rows and leave R dangling.
    if (I.mask & LVIF_STATE)
        SetStateOf(Hwnd, L, I.iItem, I.state, I.stateMask);
}

// Returns the index where the row landed, which in a sorted list need not be the one asked for, or
// -1 for a sub-item. An index out of range is brought to the nearest end.
int Insert(HWND Hwnd, ListView& L, const LVITEMW& I)
{
    if (I.iSubItem != 0)
        return -1;
    int At = std::clamp(I.iItem, 0, (int)L.Rows.size());
    Row R;
    R.Texts.push_back((I.mask & LVIF_TEXT) && I.pszText != nullptr ? std::u16string(I.pszText) : u"");
    LONG Style = GetWindowLongW(Hwnd, GWL_STYLE);
    if (Style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        // After the items that sort before it or equal it.
        bool Descending = !(Style & LVS_SORTASCENDING);
        std::u16string Key = Win_FoldName(R.Texts[0]);
        // The sort position replaces the one asked for. Ascending, "b" among "A", "B", "C" passes
        // the first two and lands at 2.
        At = 0;
        while (At < (int)L.Rows.size() &&
               (Descending ? Win_FoldName(L.Rows[At].Texts[0]) >= Key : Win_FoldName(L.Rows[At].Texts[0]) <= Key))
            At++;
    }
    R.Image = (I.mask & LVIF_IMAGE) ? I.iImage : 0;
    R.Param = (I.mask & LVIF_PARAM) ? I.lParam : 0;
    R.Indent = (I.mask & LVIF_INDENT) ? I.iIndent : 0;
    // The first state is stored directly, without LVN_ITEMCHANGING or LVN_ITEMCHANGED; the parent
    // hears of the new row through LVN_INSERTITEM.
    R.State = ((I.mask & LVIF_STATE) ? I.state & I.stateMask : 0);
    // State image 1 is the empty check box. A row inserted with a state image of its own keeps it.
    if ((L.ExStyle & LVS_EX_CHECKBOXES) && !(R.State & LVIS_STATEIMAGEMASK))
        R.State |= INDEXTOSTATEIMAGEMASK(1);
    L.Rows.insert(L.Rows.begin() + At, R);
    Notify(Hwnd, LVN_INSERTITEM, At, &L.Rows[At]);
    return At;
}

// Fills only the fields named in the mask. A sub-item whose text was not set reads as empty.
LRESULT GetItem(const ListView& L, LVITEMW& I)
{
    if (!L.Valid(I.iItem))
        return FALSE;
    const Row& R = L.Rows[I.iItem];
    if (I.mask & LVIF_TEXT)
        CopyOut((size_t)I.iSubItem < R.Texts.size() ? R.Texts[I.iSubItem] : u"", I.pszText, I.cchTextMax);
    if (I.mask & LVIF_IMAGE)
        I.iImage = R.Image;
    if (I.mask & LVIF_PARAM)
        I.lParam = R.Param;
    if (I.mask & LVIF_STATE)
        I.state = R.State & I.stateMask;
    if (I.mask & LVIF_INDENT)
        I.iIndent = R.Indent;
    return TRUE;
}

// Pixels taken by a state image, by an icon and by one step of indent.
constexpr int ImageWidth = 16;
// PartRect's code of the state image's own area, beside the LVIR_ codes.
constexpr int StateImagePart = 100;

// The left edge of a column and its end.
int ColumnLeft(const ListView& L, int Column)
{
    int X = 0;
    // With widths 50, 80 and 40, column 2 starts at 130. A column past the last gives the sum of
    // the widths, the right end of the columns.
    for (int c = 0; c < Column && c < (int)L.Columns.size(); c++)
        X += L.Columns[c].Width;
    return X;
}

// The parts of a row's line: its state image, icon, label and a column's cell.
RECT PartRect(HWND Hwnd, const ListView& L, int i, int Part, int Column = 0)
{
    RECT Client;
    GetClientRect(Hwnd, &Client);
    // No scroll offset enters here: a row's place depends only on its index and the header.
    int Top = FirstLineTop(Hwnd) + i * ListViewLineHeight;
    RECT R = {0, Top, Client.right, Top + ListViewLineHeight};
    // Columns after the first have a single cell, so Part does not matter for them.
    if (Column > 0) {
        R.left = ColumnLeft(L, Column);
        R.right = R.left + (Column < (int)L.Columns.size() ? L.Columns[Column].Width : 0);
        return R;
    }
    // The parts follow one another from the indent. With indent 1 and both image lists set, the
    // state image spans 16 to 32, the icon 32 to 48, and the label starts at 48. A missing image
    // list gives its part no width.
    int X = L.Rows[i].Indent * ImageWidth;
    int StateRight = X + (L.Images[LVSIL_STATE] != NULL ? ImageWidth : 0);
    int IconRight = StateRight + (L.Images[LVSIL_SMALL] != NULL ? ImageWidth : 0);
    // Without columns the label runs to the right edge of the client area. A first column narrower
    // than the images gives an empty label, as max keeps the right side from falling left of the
    // left side.
    int End = L.Columns.empty() ? Client.right : L.Columns[0].Width;
    if (Part == LVIR_ICON)
        return {StateRight, Top, IconRight, Top + ListViewLineHeight};
    if (Part == LVIR_LABEL)
        return {IconRight, Top, std::max(IconRight, End), Top + ListViewLineHeight};
    if (Part == StateImagePart)
        return {X, Top, StateRight, Top + ListViewLineHeight};
    return R;
}

// The row, column and part under a point of the client area.
void HitTest(HWND Hwnd, const ListView& L, LVHITTESTINFO& H)
{
    int Line = H.pt.y - FirstLineTop(Hwnd);
    // A negative line is caught before the division, which rounds toward zero and would count a
    // point just above the first row as row 0.
    int Item = Line < 0 ? -1 : Line / ListViewLineHeight;
    H.iItem = L.Valid(Item) ? Item : -1;
    H.iSubItem = 0;
    H.flags = LVHT_NOWHERE;
    if (H.iItem < 0)
        return;
    // The last column that starts at or before the point wins, so a point right of all columns
    // counts as the last one.
    for (int c = 1; c < (int)L.Columns.size(); c++)
        if (H.pt.x >= ColumnLeft(L, c))
            H.iSubItem = c;
    if (H.iSubItem > 0) {
        H.flags = LVHT_ONITEMLABEL;
        return;
    }
    RECT State = PartRect(Hwnd, L, H.iItem, StateImagePart), Icon = PartRect(Hwnd, L, H.iItem, LVIR_ICON);
    // The right edge is outside the part, so a part without width cannot be hit. What is neither
    // state image nor icon counts as label, the indent included.
    H.flags = H.pt.x >= State.left && H.pt.x < State.right ? LVHT_ONITEMSTATEICON
              : H.pt.x >= Icon.left && H.pt.x < Icon.right ? LVHT_ONITEMICON
                                                           : LVHT_ONITEMLABEL;
}

// A person's click puts the cursor over the cell and selects its row alone.
POINT ClickOn(HWND Hwnd, ListView& L, int i, int Column, bool StateImage)
{
    // In the first column the cursor goes to the label and not the middle of the line, unless the
    // state image is asked for.
    RECT Cell = PartRect(Hwnd, L, i, StateImage ? StateImagePart : Column > 0 ? LVIR_BOUNDS : LVIR_LABEL, Column);
    POINT At = {(Cell.left + Cell.right) / 2, (Cell.top + Cell.bottom) / 2};
    // The cursor needs screen coordinates, while the caller reports the point in client
    // coordinates, so both are kept.
    POINT Screen = At;
    ClientToScreen(Hwnd, &Screen);
    SetCursorPos(Screen.x, Screen.y);
    // The other rows lose selection and focus whatever the style, since a plain click leaves one
    // row selected even in a list that allows several. This runs the parent's handlers, so callers
    // check their index again afterwards.
    for (int Other = 0; Other < (int)L.Rows.size(); Other++)
        if (Other != i && (L.Rows[Other].State & (LVIS_SELECTED | LVIS_FOCUSED)))
            SetState(Hwnd, L, Other, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetState(Hwnd, L, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return At;
}

void DeleteRow(HWND Hwnd, ListView& L, int i)
{
    // Told while the row still exists, so a handler can read it. The check after it covers a
    // handler that deleted rows itself.
    Notify(Hwnd, LVN_DELETEITEM, i, &L.Rows[i]);
    if (L.Valid(i))
        L.Rows.erase(L.Rows.begin() + i);
}
}

LRESULT Ctl_ListViewProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<ListView>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<ListView>());
    auto L = Win_ExtensionOf<ListView>(Hwnd);
    if (L == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    // The item or column index in most messages below; those that carry something else in WParam
    // do not use it.
    int i = (int)WParam;
    switch (Msg) {
    case WM_DESTROY:
        // The list owns the image lists it was given unless they are shared.
        if (!(GetWindowLongW(Hwnd, GWL_STYLE) & LVS_SHAREIMAGELISTS))
            for (HIMAGELIST& Images : L->Images)
                if (Images != NULL) {
                    ImageList_Destroy(Images);
                    Images = NULL;
                }
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    case LVM_INSERTCOLUMNW: {
        auto* C = (const LVCOLUMNW*)LParam;
        if (C == nullptr || i < 0)
            return -1;
        Column New;
        New.Text = (C->mask & LVCF_TEXT) && C->pszText != nullptr ? C->pszText : u"";
        New.Width = (C->mask & LVCF_WIDTH) ? C->cx : 0;
        New.Format = (C->mask & LVCF_FMT) ? C->fmt : LVCFMT_LEFT;
        // An index past the end appends the column.
        int At = std::min(i, (int)L->Columns.size());
        L->Columns.insert(L->Columns.begin() + At, New);
        return At;
    }
    case LVM_SETCOLUMNW:
    case LVM_GETCOLUMNW: {
        auto* C = (LVCOLUMNW*)LParam;
        if (C == nullptr || i < 0 || i >= (int)L->Columns.size())
            return FALSE;
        Column& Col = L->Columns[i];
        if (Msg == LVM_SETCOLUMNW) {
            if ((C->mask & LVCF_TEXT) && C->pszText != nullptr)
                Col.Text = C->pszText;
            if (C->mask & LVCF_WIDTH)
                Col.Width = C->cx;
            if (C->mask & LVCF_FMT)
                Col.Format = C->fmt;
        } else {
            if (C->mask & LVCF_TEXT)
                CopyOut(Col.Text, C->pszText, C->cchTextMax);
            if (C->mask & LVCF_WIDTH)
                C->cx = Col.Width;
            if (C->mask & LVCF_FMT)
                C->fmt = Col.Format;
        }
        return TRUE;
    }
    case LVM_DELETECOLUMN:
        if (i < 0 || i >= (int)L->Columns.size())
            return FALSE;
        L->Columns.erase(L->Columns.begin() + i);
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        return i >= 0 && i < (int)L->Columns.size() ? L->Columns[i].Width : 0;
    case LVM_SETCOLUMNWIDTH:
        if (i < 0 || i >= (int)L->Columns.size())
            return FALSE;
        L->Columns[i].Width = (int)(short)LOWORD(LParam);
        return TRUE;
    case LVM_INSERTITEMW:
        return LParam != 0 ? Insert(Hwnd, *L, *(const LVITEMW*)LParam) : -1;
    case LVM_SETITEMW: {
        auto* I = (const LVITEMW*)LParam;
        if (I == nullptr || !L->Valid(I->iItem) || I->iSubItem < 0)
            return FALSE;
        SetItem(Hwnd, *L, *I);
        return TRUE;
    }
    case LVM_GETITEMW:
        return LParam != 0 ? GetItem(*L, *(LVITEMW*)LParam) : FALSE;
    case LVM_SETITEMTEXTW: {
        auto* I = (const LVITEMW*)LParam;
        if (I == nullptr || !L->Valid(i) || I->iSubItem < 0)
            return FALSE;
        // LVM_SETITEMTEXTW takes the item from WParam and only the text from the structure. The
        // copy has its mask cut down to the text, so other fields the caller left in it have no
        // effect.
        LVITEMW Text = *I;
        Text.mask = LVIF_TEXT;
        Text.iItem = i;
        SetItem(Hwnd, *L, Text);
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto* I = (LVITEMW*)LParam;
        if (I == nullptr || !L->Valid(i))
            return 0;
        const Row& R = L->Rows[i];
        const std::u16string Empty;
        const std::u16string& Text = (size_t)I->iSubItem < R.Texts.size() ? R.Texts[I->iSubItem] : Empty;
        CopyOut(Text, I->pszText, I->cchTextMax);
        // The number of characters that were copied, without the terminator, so a cut text reports
        // the cut length.
        return I->cchTextMax > 0 ? (LRESULT)std::min<size_t>(Text.size(), I->cchTextMax - 1) : 0;
    }
    case LVM_SETITEMSTATE: {
        auto* I = (const LVITEMW*)LParam;
        // -1 is let through and means every row.
        if (I == nullptr || (i != -1 && !L->Valid(i)))
            return FALSE;
        SetStateOf(Hwnd, *L, i, I->state, I->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return L->Valid(i) ? (LRESULT)(L->Rows[i].State & (UINT)LParam) : 0;
    case LVM_GETNEXTITEM: {
        // Other search flags are dropped. A row must have both states when both are asked for;
        // with neither, the next row matches. The search starts after i, and -1 starts at the top.
        UINT Flags = (UINT)LParam & (LVNI_FOCUSED | LVNI_SELECTED);
        for (int Next = i < 0 ? 0 : i + 1; Next < (int)L->Rows.size(); Next++)
            if ((L->Rows[Next].State & Flags) == Flags)
                return Next;
        return -1;
    }
    case LVM_GETITEMRECT: {
        auto* R = (RECT*)LParam;
        // On entry the caller's rectangle carries the wanted part in left, so it is read before
        // the result overwrites it. Codes other than icon and label get the whole line.
        if (R == nullptr || !L->Valid(i))
            return FALSE;
        *R = PartRect(Hwnd, *L, i, R->left == LVIR_ICON || R->left == LVIR_LABEL ? R->left : LVIR_BOUNDS);
        return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
        auto* R = (RECT*)LParam;
        // On entry top is the column and left the part. Taking at least 1 lets column 0 be asked
        // for in a list without columns.
        if (R == nullptr || !L->Valid(i) || R->top < 0 || R->top >= (int)std::max<size_t>(1, L->Columns.size()))
            return FALSE;
        *R = R->top == 0 ? PartRect(Hwnd, *L, i, R->left) : PartRect(Hwnd, *L, i, LVIR_BOUNDS, R->top);
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* H = (LVHITTESTINFO*)LParam;
        if (H == nullptr)
            return -1;
        HitTest(Hwnd, *L, *H);
        // The plain hit test knows items only, so the column found is dropped.
        if (Msg == LVM_HITTEST)
            H->iSubItem = 0;
        return H->iItem;
    }
    case LVM_GETITEMCOUNT:
        return (LRESULT)L->Rows.size();
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(L->Rows.begin(), L->Rows.end(), [](const Row& R) { return R.State & LVIS_SELECTED; });
    case LVM_DELETEITEM:
        if (!L->Valid(i))
            return FALSE;
        DeleteRow(Hwnd, *L, i);
        return TRUE;
    case LVM_DELETEALLITEMS: {
        // TRUE to LVN_DELETEALLITEMS spares the parent one LVN_DELETEITEM each.
        bool Each = !Notify(Hwnd, LVN_DELETEALLITEMS, -1, nullptr);
        // Runs from the last row back, so the index sent with each LVN_DELETEITEM is right at that
        // moment and the remaining rows need not move.
        while (!L->Rows.empty()) {
            if (Each)
                DeleteRow(Hwnd, *L, (int)L->Rows.size() - 1);
            else
                L->Rows.pop_back();
        }
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD Old = L->ExStyle;
        // A mask of 0 means all bits. With mask 0x4 and value 0, a style of 0x24 becomes 0x20.
        DWORD Mask = WParam != 0 ? (DWORD)WParam : 0xFFFFFFFF;
        L->ExStyle = (Old & ~Mask) | ((DWORD)LParam & Mask);
        // When check boxes are switched on, rows without a state image get the empty box, with no
        // notification. Later rows get theirs in Insert.
        if ((L->ExStyle & LVS_EX_CHECKBOXES) && !(Old & LVS_EX_CHECKBOXES))
            for (Row& R : L->Rows)
                if (!(R.State & LVIS_STATEIMAGEMASK))
                    R.State |= INDEXTOSTATEIMAGEMASK(1);
        return Old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return L->ExStyle;
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR:
        L->Colors[Msg == LVM_SETBKCOLOR ? 0 : Msg == LVM_SETTEXTCOLOR ? 1 : 2] = (DWORD)LParam;
        return TRUE;
    case LVM_GETBKCOLOR:
        return L->Colors[0];
    case LVM_GETTEXTCOLOR:
        return L->Colors[1];
    case LVM_GETTEXTBKCOLOR:
        return L->Colors[2];
    case LVM_SETIMAGELIST: {
        if (i < 0 || i > 2)
            return 0;
        // The replaced image list goes back to the caller and is not destroyed here; WM_DESTROY
        // deals only with the lists still set.
        HIMAGELIST Old = L->Images[i];
        L->Images[i] = (HIMAGELIST)LParam;
        return (LRESULT)Old;
    }
    case LVM_ENSUREVISIBLE:
        // There is nothing to scroll, so a valid index is all it takes.
        return L->Valid(i);
    case LVM_FINDITEMW: {
        auto* F = (const LVFINDINFOW*)LParam;
        if (F == nullptr)
            return -1;
        // The search starts after i and ends at the last row; it does not wrap round as the list
        // box search does.
        for (int Next = i < 0 ? 0 : i + 1; Next < (int)L->Rows.size(); Next++) {
            const Row& R = L->Rows[Next];
            // LVFI_PARAM takes precedence: the text is then not looked at, even when one is given.
            if (F->flags & LVFI_PARAM) {
                if (R.Param == F->lParam)
                    return Next;
            } else if (F->psz != nullptr) {
                std::u16string Key = Win_FoldName(F->psz);
                std::u16string Text = Win_FoldName(R.Texts[0]);
                if ((F->flags & LVFI_PARTIAL) ? Text.compare(0, Key.size(), Key) == 0 : Text == Key)
                    return Next;
            }
        }
        return -1;
    }
    case WIN32_USER_CHOOSE: {
        // A click on the item selects and focuses it alone.
        if (!L->Valid(i))
            return FALSE;
        for (int Other = 0; Other < (int)L->Rows.size(); Other++)
            if (Other != i && (L->Rows[Other].State & (LVIS_SELECTED | LVIS_FOCUSED)))
                SetState(Hwnd, *L, Other, 0, LVIS_SELECTED | LVIS_FOCUSED);
        SetState(Hwnd, *L, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // The state notifications may have removed the row, and the click is told only for one
        // that is still there.
        if (L->Valid(i))
            Notify(Hwnd, NM_CLICK, i, &L->Rows[i]);
        return TRUE;
    }
    case WIN32_USER_CLICKCELL: {
        int Column = LOWORD(LParam);
        // Column 0 may be clicked even in a list without columns.
        if (!L->Valid(i) || Column >= (int)std::max<size_t>(1, L->Columns.size()))
            return FALSE;
        NMITEMACTIVATE N = {};
        N.ptAction = ClickOn(Hwnd, *L, i, Column, (LParam & WIN32_CLICK_STATEIMAGE) != 0);
        // The row's data is read below, so the index is checked again after the notifications that
        // ClickOn caused.
        if (!L->Valid(i))
            return FALSE;
        N.hdr.code = (LParam & WIN32_CLICK_DOUBLE) ? NM_DBLCLK : NM_CLICK;
        N.iItem = i;
        N.iSubItem = Column;
        N.lParam = L->Rows[i].Param;
        Ctl_Notify(Hwnd, &N.hdr);
        return TRUE;
    }
    case WIN32_USER_EDITLABEL: {
        if (!L->Valid(i) || !(GetWindowLongW(Hwnd, GWL_STYLE) & LVS_EDITLABELS))
            return FALSE;
        NMLVDISPINFOW D = {};
        D.hdr.code = LVN_BEGINLABELEDITW;
        D.item.mask = LVIF_TEXT | LVIF_PARAM;
        D.item.iItem = i;
        D.item.lParam = L->Rows[i].Param;
        // A copy, so the text the parent is shown stays put even if its handler changes or deletes
        // the row.
        std::u16string Was = L->Rows[i].Texts[0];
        D.item.pszText = Was.data();
        // The program refusing the edit is no failure of the person's.
        if (Ctl_Notify(Hwnd, &D.hdr) || !L->Valid(i))
            return TRUE;
        std::u16string Typed = LParam != 0 ? std::u16string((const WCHAR*)LParam) : u"";
        D.hdr.code = LVN_ENDLABELEDITW;
        // An LParam of 0 plays an edit given up: the parent gets a null text, and the row keeps
        // its old one whatever the answer.
        D.item.pszText = LParam != 0 ? Typed.data() : NULL;
        // The typed text is taken over only when the parent answers TRUE.
        if (Ctl_Notify(Hwnd, &D.hdr) && LParam != 0 && L->Valid(i))
            L->Rows[i].Texts[0] = Typed;
        return TRUE;
    }
    case WIN32_USER_BEGINDRAG: {
        if (!L->Valid(i))
            return FALSE;
        // A drag begins with a press on the row, so the row is selected and the cursor placed
        // before the parent hears of the drag. A nonzero LParam stands for the right button.
        ClickOn(Hwnd, *L, i, 0, false);
        if (L->Valid(i))
            Notify(Hwnd, LParam ? LVN_BEGINRDRAG : LVN_BEGINDRAG, i, &L->Rows[i]);
        return TRUE;
    }
    case WIN32_USER_CHECKITEM:
        if (!L->Valid(i) || !(L->ExStyle & LVS_EX_CHECKBOXES))
            return FALSE;
        // State image 2 is the checked box and 1 the empty one. Going through SetState lets the
        // parent refuse the change; the answer is TRUE even then.
        SetState(Hwnd, *L, i, INDEXTOSTATEIMAGEMASK(LParam ? 2 : 1), LVIS_STATEIMAGEMASK);
        return TRUE;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
