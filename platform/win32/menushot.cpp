// The picture of a popup menu as a person sees it opened: each item a row
// of its bitmap or check mark, its text with the mnemonic underlined (bold
// for the default item, grey when it cannot be chosen) and the arrow of a
// submenu; separators as lines; every submenu opened beside the menu at
// its item's row. Laid out as statics of pages of a dialog so that
// tools/uishot renders and checks it like any other snapshot.
#include "gdi/gdi.h"
#include "snapshotint.h"
#include "win32player.h"

#include <fstream>

namespace {
constexpr int ItemHeight = 22;
constexpr int SeparatorHeight = 9;
constexpr int TextLeft = 28;
constexpr int ArrowWidth = 16;
// A generous average for the 8-point face, so that wide letters fit too.
constexpr int CharacterWidth = 7;
constexpr int Gap = 6;

constexpr DWORD Shown = WS_CHILD | WS_VISIBLE;
// The page's background, #f2f2f2.
constexpr COLORREF MenuColour = RGB(0xF2, 0xF2, 0xF2);

struct Layout {
    std::string Pages;
    int Right = 0;
    int Bottom = 0;
    int NextId = 100;
};

// An item's text as drawn: "&&" an ampersand, a lone '&' underlines the
// letter after it.
std::string Marked(const std::u16string& Text)
{
    std::string Out;
    for (size_t i = 0; i < Text.size(); i++) {
        if (Text[i] == u'&' && i + 1 < Text.size()) {
            i++;
            if (Text[i] != u'&') {
                Out += "<u>" + Snapshot_Escape(Text.substr(i, 1)) + "</u>";
                continue;
            }
        }
        Out += Snapshot_Escape(Text.substr(i, 1));
    }
    return Out;
}

struct Item {
    MENUITEMINFOW Info;
    std::u16string Text;
};

std::vector<Item> ItemsOf(HMENU Menu)
{
    std::vector<Item> Items;
    int Count = GetMenuItemCount(Menu);
    for (int i = 0; i < Count; i++) {
        Item I = {};
        I.Info.cbSize = sizeof I.Info;
        I.Info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_BITMAP | MIIM_STRING;
        if (!GetMenuItemInfoW(Menu, (UINT)i, TRUE, &I.Info))
            continue;
        I.Text.assign(I.Info.cch + 1, u'\0');
        I.Info.dwTypeData = I.Text.data();
        I.Info.cch = (UINT)I.Text.size();
        GetMenuItemInfoW(Menu, (UINT)i, TRUE, &I.Info);
        I.Text.resize(I.Text.size() - 1);
        Items.push_back(I);
    }
    return Items;
}

// Lays out Menu as a page at X, Y, then each submenu to the right of all
// pages so far, at its item's row, so that no two overlap.
void Place(HMENU Menu, int X, int Y, Layout& L)
{
    std::vector<Item> Items = ItemsOf(Menu);
    int TextWidth = 4 * CharacterWidth;
    int Height = 4;
    for (const Item& I : Items) {
        bool Default = (I.Info.fState & MFS_DEFAULT) != 0;
        // A bold text is wider.
        TextWidth = std::max(TextWidth, (int)I.Text.size() * CharacterWidth * (Default ? 6 : 5) / 5);
        Height += (I.Info.fType & MFT_SEPARATOR) ? SeparatorHeight : ItemHeight;
    }
    int Width = TextLeft + TextWidth + ArrowWidth + 8;
    std::string Controls;
    std::vector<std::pair<HMENU, int>> Submenus;
    int Row = 2;
    for (const Item& I : Items) {
        if (I.Info.fType & MFT_SEPARATOR) {
            Controls += Snapshot_Static(L.NextId++, Shown | SS_ETCHEDHORZ, TextLeft, Row + SeparatorHeight / 2,
                               Width - TextLeft - 4, 1, "", "", ";border-top:1px solid #d7d7d7");
            Row += SeparatorHeight;
            continue;
        }
        bool Checked = (I.Info.fState & MFS_CHECKED) != 0;
        std::string Grey = (I.Info.fState & MFS_GRAYED) ? " disabled" : "";
        COLORREF Behind = Checked ? RGB(0xCC, 0xE8, 0xFF) : MenuColour;
        if (I.Info.hbmpItem != nullptr)
            Controls += Snapshot_Static(L.NextId++, Shown | SS_BITMAP, 4, Row + 3, 16, 16, "",
                               Snapshot_BitmapImage(I.Info.hbmpItem, &Behind),
                               Checked ? ";outline:1px solid #0078d7;background:#cce8ff" : "");
        else if (Checked)
            Controls += Snapshot_Static(L.NextId++, Shown | SS_CENTER | SS_NOPREFIX, 4, Row, 16, ItemHeight, Grey,
                               "&#x2713;", ";line-height:22px");
        Controls += Snapshot_Static(L.NextId++, Shown | SS_LEFTNOWORDWRAP, TextLeft, Row, TextWidth, ItemHeight, Grey,
                           I.Text.empty() ? "(no text)" : Marked(I.Text),
                           std::string(";line-height:22px") + ((I.Info.fState & MFS_DEFAULT) ? ";font-weight:bold" : ""));
        if (I.Info.hSubMenu != nullptr) {
            Controls += Snapshot_Static(L.NextId++, Shown | SS_CENTER | SS_NOPREFIX, TextLeft + TextWidth + 4, Row, ArrowWidth,
                               ItemHeight, Grey, "&#x25B8;", ";line-height:22px");
            Submenus.emplace_back(I.Info.hSubMenu, Row);
        }
        Row += ItemHeight;
    }
    char Head[256];
    snprintf(Head, sizeof Head,
             "<div class=\"page\" data-x=\"%d\" data-y=\"%d\" data-cx=\"%d\" data-cy=\"%d\" style=\"left:%dpx;top:%dpx;"
             "width:%dpx;height:%dpx;background:#f2f2f2;outline:1px solid #a0a0a0;outline-offset:-1px\">\n",
             X, Y, Width, Height, X, Y, Width, Height);
    L.Pages += Head + Controls + "</div>\n";
    L.Right = std::max(L.Right, X + Width);
    L.Bottom = std::max(L.Bottom, Y + Height);
    for (auto [Submenu, At] : Submenus)
        Place(Submenu, L.Right + Gap, Y + At, L);
}
}

bool Win32Test_MenuSnapshot(HMENU Menu, const std::string& File)
{
    if (!IsMenu(Menu))
        return false;
    Layout L;
    Place(Menu, Gap, Gap, L);
    int Width = L.Right + Gap;
    int Height = L.Bottom + Gap;
    {
        std::ofstream Out(File, std::ios::binary | std::ios::trunc);
        Out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Menu</title><style>" << Snapshot_Style
            << "</style></head>\n<body><div class=\"dialog menu\" data-width=\"" << Width << "\" data-height=\""
            << Height << "\" data-caption-height=\"0\" style=\"width:" << Width << "px;height:" << Height
            << "px;background:#fff;font-size:8pt\">\n<div class=\"client\" style=\"width:" << Width
            << "px;height:" << Height << "px\">\n"
            << L.Pages << "</div></div></body></html>\n";
        if (!Out.good())
            return false;
    }
    Snapshot_KeepForGallery(File);
    return true;
}
