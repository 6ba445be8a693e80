// List views: columns, items with sub-item texts, images (ids), item data
// and states (selection, focus, the check box as state image 1 or 2). A
// change of an item's state asks LVN_ITEMCHANGING (TRUE refuses) and
// tells LVN_ITEMCHANGED, for the program's changes as for a person's.
#include "dialogint.h"

namespace {
struct Column {
    std::u16string Text;
    int Width = 0;
    int Format = LVCFMT_LEFT;
};

struct Row {
    std::vector<std::u16string> Texts;    // [0] the item's, then the sub-items'
    int Image = 0;
    LPARAM Param = 0;
    UINT State = 0;
};

struct ListView : WinExtension {
    std::vector<Column> Columns;
    std::vector<Row> Rows;
    DWORD ExStyle = 0;
    HIMAGELIST Images[3] = {};

    bool Valid(int i) const { return i >= 0 && i < (int)Rows.size(); }
};

void CopyOut(const std::u16string& Text, LPWSTR Buffer, int Room)
{
    if (Buffer == nullptr || Room <= 0)
        return;
    size_t Count = std::min<size_t>(Text.size(), (size_t)Room - 1);
    memcpy(Buffer, Text.data(), Count * sizeof(WCHAR));
    Buffer[Count] = 0;
}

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
    UINT Old = L.Rows[i].State;
    UINT New = (Old & ~Mask) | (State & Mask);
    if (New == Old)
        return;
    if (Notify(Hwnd, LVN_ITEMCHANGING, i, &L.Rows[i], New, Old, LVIF_STATE))
        return;
    if (!L.Valid(i))
        return;
    L.Rows[i].State = New;
    Notify(Hwnd, LVN_ITEMCHANGED, i, &L.Rows[i], New, Old, LVIF_STATE);
}

// A selection or focus given to one item leaves the others where only one
// may hold it.
void SetStateOf(HWND Hwnd, ListView& L, int i, UINT State, UINT Mask)
{
    bool Single = (GetWindowLongW(Hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
    UINT Exclusive = (Mask & State & LVIS_FOCUSED) | (Single ? (Mask & State & LVIS_SELECTED) : 0);
    if (Exclusive != 0)
        for (int Other = 0; Other < (int)L.Rows.size(); Other++)
            if (Other != i && (L.Rows[Other].State & Exclusive))
                SetState(Hwnd, L, Other, 0, Exclusive);
    if (i == -1) {
        for (int Each = 0; Each < (int)L.Rows.size(); Each++)
            SetState(Hwnd, L, Each, State, Mask);
    } else if (L.Valid(i)) {
        SetState(Hwnd, L, i, State, Mask);
    }
}

void SetItem(HWND Hwnd, ListView& L, const LVITEMW& I)
{
    Row& R = L.Rows[I.iItem];
    if (I.mask & LVIF_TEXT) {
        if (R.Texts.size() <= (size_t)I.iSubItem)
            R.Texts.resize(I.iSubItem + 1);
        R.Texts[I.iSubItem] = I.pszText != nullptr ? std::u16string(I.pszText) : std::u16string();
    }
    if (I.iSubItem != 0)
        return;
    if (I.mask & LVIF_IMAGE)
        R.Image = I.iImage;
    if (I.mask & LVIF_PARAM)
        R.Param = I.lParam;
    if (I.mask & LVIF_STATE)
        SetStateOf(Hwnd, L, I.iItem, I.state, I.stateMask);
}

int Insert(HWND Hwnd, ListView& L, const LVITEMW& I)
{
    if (I.iSubItem != 0)
        return -1;
    int At = std::clamp(I.iItem, 0, (int)L.Rows.size());
    Row R;
    R.Texts.push_back((I.mask & LVIF_TEXT) && I.pszText != nullptr ? std::u16string(I.pszText) : u"");
    if (GetWindowLongW(Hwnd, GWL_STYLE) & LVS_SORTASCENDING) {
        std::u16string Key = Win_FoldName(R.Texts[0]);
        At = 0;
        while (At < (int)L.Rows.size() && Win_FoldName(L.Rows[At].Texts[0]) <= Key)
            At++;
    }
    R.Image = (I.mask & LVIF_IMAGE) ? I.iImage : 0;
    R.Param = (I.mask & LVIF_PARAM) ? I.lParam : 0;
    R.State = ((I.mask & LVIF_STATE) ? I.state & I.stateMask : 0);
    if ((L.ExStyle & LVS_EX_CHECKBOXES) && !(R.State & LVIS_STATEIMAGEMASK))
        R.State |= INDEXTOSTATEIMAGEMASK(1);
    L.Rows.insert(L.Rows.begin() + At, R);
    Notify(Hwnd, LVN_INSERTITEM, At, &L.Rows[At]);
    return At;
}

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
    return TRUE;
}

void DeleteRow(HWND Hwnd, ListView& L, int i)
{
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
        return I->cchTextMax > 0 ? (LRESULT)std::min<size_t>(Text.size(), I->cchTextMax - 1) : 0;
    }
    case LVM_SETITEMSTATE: {
        auto* I = (const LVITEMW*)LParam;
        if (I == nullptr || (i != -1 && !L->Valid(i)))
            return FALSE;
        SetStateOf(Hwnd, *L, i, I->state, I->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return L->Valid(i) ? (LRESULT)(L->Rows[i].State & (UINT)LParam) : 0;
    case LVM_GETNEXTITEM: {
        UINT Flags = (UINT)LParam & (LVNI_FOCUSED | LVNI_SELECTED);
        for (int Next = i < 0 ? 0 : i + 1; Next < (int)L->Rows.size(); Next++)
            if ((L->Rows[Next].State & Flags) == Flags)
                return Next;
        return -1;
    }
    case LVM_GETITEMRECT: {
        auto* R = (RECT*)LParam;
        if (R == nullptr || !L->Valid(i))
            return FALSE;
        RECT Client;
        GetClientRect(Hwnd, &Client);
        int Top = FirstLineTop(Hwnd) + i * ListViewLineHeight;
        *R = {0, Top, Client.right, Top + ListViewLineHeight};
        return TRUE;
    }
    case LVM_HITTEST: {
        auto* H = (LVHITTESTINFO*)LParam;
        if (H == nullptr)
            return -1;
        int Line = H->pt.y - FirstLineTop(Hwnd);
        int Item = Line < 0 ? -1 : Line / ListViewLineHeight;
        H->iItem = L->Valid(Item) ? Item : -1;
        H->iSubItem = 0;
        H->flags = H->iItem < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL;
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
        DWORD Mask = WParam != 0 ? (DWORD)WParam : 0xFFFFFFFF;
        L->ExStyle = (Old & ~Mask) | ((DWORD)LParam & Mask);
        if ((L->ExStyle & LVS_EX_CHECKBOXES) && !(Old & LVS_EX_CHECKBOXES))
            for (Row& R : L->Rows)
                if (!(R.State & LVIS_STATEIMAGEMASK))
                    R.State |= INDEXTOSTATEIMAGEMASK(1);
        return Old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return L->ExStyle;
    case LVM_SETIMAGELIST: {
        if (i < 0 || i > 2)
            return 0;
        HIMAGELIST Old = L->Images[i];
        L->Images[i] = (HIMAGELIST)LParam;
        return (LRESULT)Old;
    }
    case LVM_ENSUREVISIBLE:
        return L->Valid(i);
    case LVM_FINDITEMW: {
        auto* F = (const LVFINDINFOW*)LParam;
        if (F == nullptr)
            return -1;
        for (int Next = i < 0 ? 0 : i + 1; Next < (int)L->Rows.size(); Next++) {
            const Row& R = L->Rows[Next];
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
        if (L->Valid(i))
            Notify(Hwnd, NM_CLICK, i, &L->Rows[i]);
        return TRUE;
    }
    case WIN32_USER_CHECKITEM:
        if (!L->Valid(i) || !(L->ExStyle & LVS_EX_CHECKBOXES))
            return FALSE;
        SetState(Hwnd, *L, i, INDEXTOSTATEIMAGEMASK(LParam ? 2 : 1), LVIS_STATEIMAGEMASK);
        return TRUE;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
