// Column headers: items in order, each a text and a width, laid side by
// side from the left; a change of an item asks the parent first
// (HDN_ITEMCHANGINGW, non-zero refuses) and tells it after
// (HDN_ITEMCHANGEDW). The snapshot shows the titles as the window's text.
#include "dialogint.h"

namespace {
struct HeaderItem {
    std::u16string Text;
    int Width = 0;
    int Format = 0;
    LPARAM Param = 0;
};

struct Header : WinExtension {
    std::vector<HeaderItem> Items;
};

// The parent gets the caller's own HDITEMW, so what it alters there during HDN_ITEMCHANGINGW is
// what Apply then stores.
LRESULT NotifyItem(HWND Hwnd, UINT Code, int Index, HDITEMW* Item)
{
    NMHEADERW N = {};
    N.hdr.code = Code;
    N.iItem = Index;
    N.pitem = Item;
    return Ctl_Notify(Hwnd, &N.hdr);
}

// Takes over only the fields whose mask bit is set; the others keep their value, which for a new
// item is the default. A null text pointer leaves the old text, and a negative width becomes 0.
void Apply(HeaderItem& Into, const HDITEMW& From)
{
    if ((From.mask & HDI_TEXT) && From.pszText != nullptr)
        Into.Text = From.pszText;
    if (From.mask & HDI_WIDTH)
        Into.Width = From.cxy < 0 ? 0 : From.cxy;
    if (From.mask & HDI_FORMAT)
        Into.Format = From.fmt;
    if (From.mask & HDI_LPARAM)
        Into.Param = From.lParam;
}

// The titles as one text, so that the snapshot and the player read them.
void ShowTitles(HWND Hwnd, const Header& H)
{
    // Items "Name" and "Size" give "Name | Size"; a header without items gives an empty text.
    std::u16string Titles;
    for (const HeaderItem& Item : H.Items)
        Titles += (Titles.empty() ? u"" : u" | ") + Item.Text;
    DefWindowProcW(Hwnd, WM_SETTEXT, 0, (LPARAM)Titles.c_str());
}
}

LRESULT Ctl_HeaderProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The state is attached at WM_NCCREATE, and that message still goes on to DefWindowProcW at
    // the end. Without state a message gets only the default handling.
    if (Msg == WM_NCCREATE && Win_ExtensionOf<Header>(Hwnd) == nullptr)
        Win_SetExtension(Hwnd, std::make_shared<Header>());
    auto H = Win_ExtensionOf<Header>(Hwnd);
    if (H == nullptr)
        return DefWindowProcW(Hwnd, Msg, WParam, LParam);
    switch (Msg) {
    case HDM_GETITEMCOUNT:
        return (LRESULT)H->Items.size();
    case HDM_INSERTITEMW: {
        auto* From = (const HDITEMW*)LParam;
        if (From == nullptr)
            return -1;
        // An index past the end appends: with 3 items, 10 becomes 3. A negative index turns into a
        // huge unsigned value and appends too. The position really used is returned.
        size_t At = std::min<size_t>((size_t)WParam, H->Items.size());
        HeaderItem Item;
        Apply(Item, *From);
        H->Items.insert(H->Items.begin() + (long)At, Item);
        ShowTitles(Hwnd, *H);
        return (LRESULT)At;
    }
    case HDM_GETITEMW: {
        auto* Out = (HDITEMW*)LParam;
        // WParam is unsigned, so this one comparison also turns away negative indexes.
        if (Out == nullptr || WParam >= H->Items.size())
            return FALSE;
        const HeaderItem& Item = H->Items[WParam];
        if (Out->mask & HDI_WIDTH)
            Out->cxy = Item.Width;
        if (Out->mask & HDI_FORMAT)
            Out->fmt = Item.Format;
        if (Out->mask & HDI_LPARAM)
            Out->lParam = Item.Param;
        if ((Out->mask & HDI_TEXT) && Out->pszText != nullptr && Out->cchTextMax > 0) {
            // cchTextMax counts the terminator: a buffer of 5 gets "File" of "Filename" and then
            // the 0.
            size_t Count = std::min<size_t>(Item.Text.size(), (size_t)Out->cchTextMax - 1);
            memcpy(Out->pszText, Item.Text.data(), Count * sizeof(WCHAR));
            Out->pszText[Count] = 0;
        }
        return TRUE;
    }
    case HDM_SETITEMW: {
        auto* From = (HDITEMW*)LParam;
        if (From == nullptr || WParam >= H->Items.size())
            return FALSE;
        // Asked before anything is stored, so a refusal leaves the item and the shown titles as
        // they were.
        if (NotifyItem(Hwnd, (UINT)HDN_ITEMCHANGINGW, (int)WParam, From) != 0)
            return FALSE;
        // The parent may have changed the header while it was asked.
        H = Win_ExtensionOf<Header>(Hwnd);
        if (H == nullptr || WParam >= H->Items.size())
            return FALSE;
        Apply(H->Items[WParam], *From);
        ShowTitles(Hwnd, *H);
        // Sent only once the item and titles are updated, so a parent that reads the item back
        // here sees the new values.
        NotifyItem(Hwnd, (UINT)HDN_ITEMCHANGEDW, (int)WParam, From);
        return TRUE;
    }
    case HDM_GETITEMRECT: {
        auto* Out = (RECT*)LParam;
        if (Out == nullptr || WParam >= H->Items.size())
            return FALSE;
        RECT Client;
        GetClientRect(Hwnd, &Client);
        // The left edge is the sum of the widths before the item: with widths 50, 80 and 30, item
        // 2 spans 130 to 160. Each rectangle has the full client height.
        int Left = 0;
        for (size_t I = 0; I < WParam; I++)
            Left += H->Items[I].Width;
        *Out = {Left, 0, Left + H->Items[WParam].Width, Client.bottom};
        return TRUE;
    }
    }
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}
