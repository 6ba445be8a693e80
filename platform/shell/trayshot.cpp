// The picture of the notification area: one row per icon, its image and
// its tip, and under an icon whose last balloon is shown the balloon's
// title and text, laid out as statics of a dialog so that tools/uishot
// renders and checks it like any other snapshot.
#include "shell/notifyicon.h"

#include "win32/snapshotint.h"

#include <fstream>

namespace {
constexpr int Width = 420;
constexpr int TextLeft = 32;
constexpr int TextWidth = Width - TextLeft - 8;
constexpr int LineHeight = 15;
// Characters of a line at the 8-point font's average width, kept short so
// that a line of wide letters fits too.
constexpr size_t LineCharacters = 50;

// The lines a text takes in a box of TextWidth, at least one.
int LinesOf(const std::u16string& Text)
{
    int Lines = 0;
    size_t Start = 0;
    for (;;) {
        size_t End = Text.find(u'\n', Start);
        size_t Length = (End == std::u16string::npos ? Text.size() : End) - Start;
        Lines += (int)std::max<size_t>(1, (Length + LineCharacters - 1) / LineCharacters);
        if (End == std::u16string::npos)
            return Lines;
        Start = End + 1;
    }
}

// A text static breaks its lines; the icon's does not.
std::string Static(int Id, DWORD Style, int X, int Y, int Cx, int Cy, const std::string& Inner,
                   const std::string& Css = "")
{
    return Snapshot_Static(Id, Style, X, Y, Cx, Cy, (Style & 0x1F) == 0 ? " wrap" : "", Inner, Css);
}
}

bool ShellTest_TraySnapshot(const std::string& File, DWORD Uid)
{
    constexpr DWORD Shown = 0x50000000;    // WS_CHILD | WS_VISIBLE
    constexpr DWORD IconStyle = Shown | 0x3;    // SS_ICON
    constexpr DWORD NoPrefix = Shown | 0x80;    // SS_LEFT | SS_NOPREFIX
    std::string Controls;
    int Y = 8;
    int Id = 100;
    for (const SHELLTEST_TRAYICON& Icon : ShellTest_TrayIcons(Uid)) {
        if (Icon.Data.dwState & NIS_HIDDEN)
            continue;
        std::u16string Tip = Icon.Data.szTip;
        int TipHeight = LinesOf(Tip) * LineHeight + 2;
        Controls += Static(Id++, IconStyle, 8, Y, 16, 16, Snapshot_IconImage(Icon.IconFile, 16));
        Controls += Static(Id++, NoPrefix, TextLeft, Y, TextWidth, TipHeight,
                           Tip.empty() ? "(no tip)" : Snapshot_Escape(Tip));
        Y += std::max(TipHeight, 16) + 6;
        if (Icon.Balloons.empty() || Icon.Balloons.back().Text.empty())
            continue;
        const SHELLTEST_BALLOON& B = Icon.Balloons.back();
        if (!B.Title.empty()) {
            Controls += Static(Id++, NoPrefix, TextLeft, Y, TextWidth, LinesOf(B.Title) * LineHeight + 2,
                               Snapshot_Escape(B.Title), ";font-weight:bold");
            Y += LinesOf(B.Title) * LineHeight + 4;
        }
        int TextHeight = LinesOf(B.Text) * LineHeight + 2;
        Controls += Static(Id++, NoPrefix, TextLeft, Y, TextWidth, TextHeight, Snapshot_Escape(B.Text),
                           ";background:#ffffe1;border:1px solid #767676");
        Y += TextHeight + 6;
    }
    int Height = std::max(Y + 2, 32);
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Notification area</title><style>"
        << Snapshot_Style << "</style></head>\n<body><div class=\"dialog tray\" data-width=\"" << Width
        << "\" data-height=\"" << Height << "\" data-caption-height=\"0\" style=\"width:" << Width
        << "px;height:" << Height << "px;font-size:8pt;line-height:" << LineHeight << "px\">\n"
        << "<div class=\"client\" style=\"width:" << Width << "px;height:" << Height << "px\">\n"
        << Controls << "</div></div></body></html>\n";
    return Out.good();
}
