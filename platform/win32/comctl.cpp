// The small common controls and image lists: tabs (a person's choice, by
// click or by the Left and Right keys, asks TCN_SELCHANGING, TRUE refuses,
// and tells TCN_SELCHANGE; the program's TCM_SETCURSEL tells nothing; the
// tab row is TabRowHeight pixels high above a display area inset by
// TabInset), progress bars, and image lists of icon ids.
#include "dialogint.h"

struct _IMAGELIST {
    std::vector<HICON> Icons;
    // Indexed by overlay number, with -1 for not set; slot 0 stays unused because the functions
    // below accept 1 to 15 only.
    int Overlays[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

namespace {
struct TabItem {
    std::u16string Text;
    int Image = -1;
    LPARAM Param = 0;
};

struct Tabs : WinExtension {
    std::vector<TabItem> Items;
    // -1 when no tab is selected, otherwise a valid index into Items; inserting and deleting shift
    // it so that it stays on the same tab.
    int Current = -1;
    HIMAGELIST Images = nullptr;
    bool Valid(int i) const { return i >= 0 && i < (int)Items.size(); }
};

struct Progress : WinExtension {
    int Low = 0;
    int High = 100;
    int Pos = 0;
    int Step = 10;

    // Returns the old position, which PBM_SETPOS and PBM_DELTAPOS pass on. std::max is there
    // because std::clamp needs low <= high: with Low 10 and High 5 the position becomes 10.
    int SetPos(int New)
    {
        int Old = Pos;
        Pos = std::clamp(New, Low, std::max(Low, High));
        return Old;
    }
};

std::mutex ImageListLock;

constexpr int TabRowHeight = 22;
constexpr int TabInset = 4;

// A person's choice of the tab: asked first, told after.
LRESULT ChooseTab(HWND hwnd, Tabs& tabs, int i)
{
    // Arrow keys pass Current - 1 or Current + 1 without checking, so this line stops them at both
    // ends.
    if (!tabs.Valid(i))
        return FALSE;
    if (i == tabs.Current)
        return TRUE;
    NMHDR Changing = {};
    Changing.code = (UINT)TCN_SELCHANGING;
    // A nonzero answer keeps the old tab, yet the result is still TRUE, so the return value does
    // not tell whether the selection moved.
    if (Ctl_Notify(hwnd, &Changing))
        return TRUE;
    // Set before TCN_SELCHANGE goes out, so that a handler asking TCM_GETCURSEL gets the new tab.
    tabs.Current = i;
    NMHDR Change = {};
    Change.code = (UINT)TCN_SELCHANGE;
    Ctl_Notify(hwnd, &Change);
    return TRUE;
}

void SetTab(TabItem& Item, const TCITEMW& I)
{
    // Only the parts named in mask are changed, so TCM_SETITEMW can replace the image and leave
    // text and param alone.
    if ((I.mask & TCIF_TEXT) && I.pszText != nullptr)
        Item.Text = I.pszText;
    if (I.mask & TCIF_IMAGE)
        Item.Image = I.iImage;
    if (I.mask & TCIF_PARAM)
        Item.Param = I.lParam;
}
}

LRESULT Ctl_TabProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The state is attached at WM_NCCREATE, once; messages that arrive before it find none and go
    // to DefWindowProcW.
    if (Msg == WM_NCCREATE && Win_ExtensionOf<Tabs>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<Tabs>());
    auto T = Win_ExtensionOf<Tabs>(Hwnd);
    if (T == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    int i = (int)WParam;
    switch (Msg) {
    case TCM_INSERTITEMW: {
        if (LParam == 0 || i < 0)
            return -1;
        TabItem Item;
        SetTab(Item, *(const TCITEMW*)LParam);
        // An index past the end appends. With tab 1 of three selected, an insert at 0 or 1 moves
        // Current to 2, and an insert at 2 leaves it; with nothing selected, tab 0 becomes current
        // without a notification.
        int At = std::min(i, (int)T->Items.size());
        T->Items.insert(T->Items.begin() + At, Item);
        if (T->Current >= At)
            T->Current++;
        else if (T->Current < 0)
            T->Current = 0;
        return At;
    }
    case TCM_SETITEMW:
        if (!T->Valid(i) || LParam == 0)
            return FALSE;
        SetTab(T->Items[i], *(const TCITEMW*)LParam);
        return TRUE;
    case TCM_GETITEMW: {
        auto* I = (TCITEMW*)LParam;
        if (!T->Valid(i) || I == nullptr)
            return FALSE;
        const TabItem& Item = T->Items[i];
        if ((I->mask & TCIF_TEXT) && I->pszText != nullptr && I->cchTextMax > 0) {
            // One unit is kept for the terminator: with cchTextMax 4, General comes back as Gen.
            size_t Count = std::min<size_t>(Item.Text.size(), (size_t)I->cchTextMax - 1);
            memcpy(I->pszText, Item.Text.data(), Count * sizeof(WCHAR));
            I->pszText[Count] = 0;
        }
        if (I->mask & TCIF_IMAGE)
            I->iImage = Item.Image;
        if (I->mask & TCIF_PARAM)
            I->lParam = Item.Param;
        return TRUE;
    }
    case TCM_DELETEITEM:
        if (!T->Valid(i))
            return FALSE;
        T->Items.erase(T->Items.begin() + i);
        // Deleting the selected tab leaves none selected; deleting one before it moves Current
        // down by one, so 2 becomes 1 and the same tab stays selected.
        if (T->Current == i)
            T->Current = -1;
        else if (T->Current > i)
            T->Current--;
        return TRUE;
    case TCM_DELETEALLITEMS:
        T->Items.clear();
        T->Current = -1;
        return TRUE;
    case TCM_GETITEMCOUNT:
        return (LRESULT)T->Items.size();
    case TCM_GETCURSEL:
        return T->Current;
    case TCM_SETCURSEL: {
        int Old = T->Current;
        if (!T->Valid(i))
            return -1;
        T->Current = i;
        return Old;
    }
    case TCM_SETIMAGELIST: {
        HIMAGELIST Old = T->Images;
        T->Images = (HIMAGELIST)LParam;
        return (LRESULT)Old;
    }
    case WIN32_USER_CHOOSE:
        return ChooseTab(Hwnd, *T, i);
    case WM_KEYDOWN:
        // The keys are consumed even when the tab cannot move. With no selection, Right goes to
        // tab 0 and Left does nothing.
        if (WParam == VK_LEFT || WParam == VK_RIGHT) {
            ChooseTab(Hwnd, *T, T->Current + (WParam == VK_LEFT ? -1 : 1));
            return 0;
        }
        break;
    case TCM_ADJUSTRECT: {
        auto* R = (RECT*)LParam;
        if (R == nullptr)
            return 0;
        // WParam 0 turns the window rectangle into the display area, nonzero does the reverse: 0,
        // 0, 200, 100 becomes 4, 26, 196, 96, and back again.
        int Sign = WParam ? -1 : 1;
        R->left += Sign * TabInset;
        R->top += Sign * (TabRowHeight + TabInset);
        R->right -= Sign * TabInset;
        R->bottom -= Sign * TabInset;
        return 0;
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

LRESULT Ctl_ProgressProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_NCCREATE && Win_ExtensionOf<Progress>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<Progress>());
    auto P = Win_ExtensionOf<Progress>(Hwnd);
    if (P == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT Old = MAKELONG(P->Low, P->High);
        P->Low = Msg == PBM_SETRANGE ? LOWORD(LParam) : (int)WParam;
        P->High = Msg == PBM_SETRANGE ? HIWORD(LParam) : (int)LParam;
        // Brings the position into the new range: 80 becomes 50 when the range shrinks to 0 to 50.
        P->SetPos(P->Pos);
        return Old;
    }
    case PBM_GETRANGE:
        if (LParam != 0) {
            ((PBRANGE*)LParam)->iLow = P->Low;
            ((PBRANGE*)LParam)->iHigh = P->High;
        }
        return WParam ? P->Low : P->High;
    case PBM_SETPOS:
        return P->SetPos((int)WParam);
    case PBM_DELTAPOS:
        return P->SetPos(P->Pos + (int)WParam);
    case PBM_SETSTEP: {
        int Old = P->Step;
        P->Step = (int)WParam;
        return Old;
    }
    case PBM_STEPIT: {
        // Stepping past the end starts again from the low end.
        int Old = P->Pos;
        // From 95 with step 10 and range 0 to 100, Next is 105 and the position 5. Landing on 100
        // exactly stays there until the next step.
        int Next = P->Pos + P->Step;
        P->Pos = Next > P->High ? P->Low + (Next - P->High) : Next;
        return Old;
    }
    case PBM_GETPOS:
        return P->Pos;
    case PBM_SETMARQUEE:
        return TRUE;
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) { return picce != nullptr; }

void InitCommonControls() {}

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int)
{
    // The size is checked but not stored, since the list holds icon handles and no pixels.
    if (cx <= 0 || cy <= 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new _IMAGELIST();
}

BOOL ImageList_Destroy(HIMAGELIST himl)
{
    if (himl == nullptr)
        return FALSE;
    // Only the list is freed; the icons it names are left alone.
    delete himl;
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon)
{
    if (himl == nullptr || hicon == nullptr)
        return -1;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    if (i == -1) {
        himl->Icons.push_back(hicon);
        return (int)himl->Icons.size() - 1;
    }
    if (i < 0 || i >= (int)himl->Icons.size())
        return -1;
    himl->Icons[i] = hicon;
    return i;
}

int ImageList_GetImageCount(HIMAGELIST himl)
{
    if (himl == nullptr)
        return 0;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    return (int)himl->Icons.size();
}

BOOL ImageList_Remove(HIMAGELIST himl, int i)
{
    if (himl == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    if (i == -1) {
        himl->Icons.clear();
        return TRUE;
    }
    if (i < 0 || i >= (int)himl->Icons.size())
        return FALSE;
    // Later icons move down by one, so indexes the caller kept above i now name a different icon.
    himl->Icons.erase(himl->Icons.begin() + i);
    return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST himl, int iImage, int iOverlay)
{
    if (himl == nullptr || iOverlay < 1 || iOverlay > 15)
        return FALSE;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    if (iImage < 0 || iImage >= (int)himl->Icons.size())
        return FALSE;
    himl->Overlays[iOverlay] = iImage;
    return TRUE;
}

int ImageList_GetOverlayImage(HIMAGELIST himl, int iOverlay)
{
    if (himl == nullptr || iOverlay < 1 || iOverlay > 15)
        return -1;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    return himl->Overlays[iOverlay];
}

HICON ImageList_GetIcon(HIMAGELIST himl, int i, UINT)
{
    if (himl == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> Guard(ImageListLock);
    return i >= 0 && i < (int)himl->Icons.size() ? himl->Icons[i] : nullptr;
}
