// The console log view on screen: its lines in their colours, the scroll
// bars, the keys, wheel and mouse that move it, its popup menu and the find
// dialog with the found text highlighted.
#include "console/logview.h"

#include "gdi/gdi.h"
#include "win32/win32case.h"
#include "win32/win32dialog.h"

#include <algorithm>
#include <string>

namespace {
// Bit 31 of the type, which AddLine keeps in the stored line.
constexpr DWORD ShowAtOnceBit = 0x80000000;
// Grey for a line whose type has no entry in the table.
constexpr COLORREF Unlisted = 0xA0A0A0;
// A COLORREF holds blue, green and red from the high byte down, so this is red and FoundColour is
// blue.
constexpr COLORREF SelectedColour = 0x0000FF;
constexpr COLORREF FoundColour = 0xFF0000;
constexpr WORD FindTextCharacters = 256;
constexpr int WheelNotch = 120;

// Line colours by type: with time, without time.
struct TypeColour {
    DWORD Type;
    COLORREF Timed, Plain;
};
constexpr TypeColour TypeColours[] = {
    {1, 0xFF0000, 0xDE9696},      {4, 0xFF0000, 0xDE9696},      {2, 0x196432, 0x96DE96},
    {8, 0x641932, 0xC86E82},      {0x4000, 0x1E3278, 0x9696DE}, {0x8000, 0x000000, 0x808080},
};

// 0 without a window or when the call fails; the view then counts no line as visible.
int ClientHeight(HWND Window)
{
    RECT Client = {};
    if (Window == NULL || !GetClientRect(Window, &Client))
        return 0;
    return Client.bottom - Client.top;
}

int ClientWidth(HWND Window)
{
    RECT Client = {};
    if (Window == NULL || !GetClientRect(Window, &Client))
        return 0;
    return Client.right - Client.left;
}

bool ControlDown() { return GetKeyState(VK_CONTROL) < 0; }

// CharUpperBuffW converts in place and keeps the length, so a position found in the result is also
// the position in the original text. Paint relies on this to place the highlight.
std::u16string Upper(const WCHAR* Text, size_t Length)
{
    std::u16string Out(Text, Length);
    if (!Out.empty())
        CharUpperBuffW(Out.data(), (DWORD)Out.size());
    return Out;
}

// The find dialog tells its owner's view the dialog's window as it starts.
UINT_PTR FindHook(HWND Dialog, UINT Message, WPARAM, LPARAM lParam)
{
    // 0 leaves the other messages to the dialog's own handling.
    if (Message != WM_INITDIALOG)
        return 0;
    // With WM_INITDIALOG, lParam is the FINDREPLACEW given to FindTextW, and lCustData is the
    // owner that FindText stored there.
    auto* Data = (FINDREPLACEW*)lParam;
    auto* Owner = (DataViewOwner*)Data->lCustData;
    if (Owner != NULL)
        Owner->SetFindWindow(Dialog);
    // TRUE lets the common dialog go on and show itself.
    return TRUE;
}
}

int DriveUiView::VisibleLines(HWND Window) const
{
    // Whole lines only: a height of 410 with lines of 16 gives 25. Callers that page by this
    // number raise it to at least 1, as a very low window gives 0.
    return m_lineHeight > 0 ? ClientHeight(Window) / m_lineHeight : 0;
}

int DriveUiView::PageColumns(HWND Window) const
{
    return m_charWidth > 0 ? ClientWidth(Window) / m_charWidth : 0;
}

void DriveUiView::ShowScrollBars(HWND Window)
{
    if (Window == NULL)
        return;
    // One structure serves both bars: the vertical one counts lines, the horizontal one
    // characters. Only range, page and position are changed between the two calls.
    SCROLLINFO Info = {sizeof Info};
    Info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    Info.nMin = 0;
    Info.nMax = (int)m_lines.size();
    Info.nPage = (UINT)VisibleLines(Window);
    Info.nPos = m_first;
    SetScrollInfo(Window, SB_VERT, &Info, TRUE);
    Info.nMax = LogViewColumns;
    Info.nPage = (UINT)PageColumns(Window);
    Info.nPos = m_offset;
    SetScrollInfo(Window, SB_HORZ, &Info, TRUE);
    ShowScrollBar(Window, SB_BOTH, TRUE);
}

void DriveUiView::Refresh(HWND Window)
{
    // Most position changes end here, so that the bars and the drawn lines show the same place.
    if (Window == NULL)
        return;
    ShowScrollBars(Window);
    InvalidateRect(Window, NULL, TRUE);
}

void DriveUiView::Size(HWND Window, int, int)
{
    // A taller window shows more of the last page.
    m_first = std::min(m_first, std::max(0, (int)m_lines.size() - VisibleLines(Window)));
    Refresh(Window);
}

void DriveUiView::ContextMenu(HWND Window, int, int)
{
    HMENU Menu = LoadMenuW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(LogViewMenu));
    if (Menu == NULL)
        return;
    POINT At = {};
    GetCursorPos(&At);
    // The resource loads as a menu bar, and the popup to show is its first submenu. The chosen
    // command reaches Window as WM_COMMAND.
    if (HMENU Popup = GetSubMenu(Menu, 0))
        TrackPopupMenu(Popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, At.x, At.y, 0, Window, NULL);
    // This also destroys the submenu, which belongs to the loaded menu.
    DestroyMenu(Menu);
}

void DriveUiView::Select(HWND Window, int Line)
{
    // LastLine is -1 for an empty log; the inner max keeps the upper bound from falling below the
    // lower, which std::clamp requires.
    Line = std::clamp(Line, 0, std::max(0, LastLine()));
    m_selected = Line;
    int Visible = std::max(1, VisibleLines(Window));
    if (Line < m_first)
        m_first = Line;
    else if (Line >= m_first + Visible)
        m_first = std::max(0, Line - Visible + 1);
    // Selecting the first line stops the view from following new lines, and selecting the last one
    // resumes it. In a log of one line both tests hold and the second wins, so the view follows.
    if (Line == 0)
        m_hold = TRUE;
    if (Line == LastLine())
        m_hold = FALSE;
    Refresh(Window);
}

void DriveUiView::ScrollTo(HWND Window, int Line)
{
    // The last page starts at line count minus visible lines, or at 0 when everything fits.
    // Callers may pass a Line outside that range.
    int Last = std::max(0, (int)m_lines.size() - VisibleLines(Window));
    m_first = std::clamp(Line, 0, Last);
    Refresh(Window);
}

void DriveUiView::SetOffset(HWND Window, int Offset)
{
    Offset = std::clamp(Offset, 0, LogViewColumns);
    // Compared after clamping, so a step past either edge counts as no move and beeps.
    if (Offset == m_offset) {
        MessageBeep(0);
        return;
    }
    m_offset = Offset;
    Refresh(Window);
}

void DriveUiView::LButtonDown(HWND Window, int Y)
{
    if (m_lines.empty() || m_lineHeight == 0)
        return;
    m_selected = std::min(m_first + std::max(0, Y) / m_lineHeight, LastLine());
    Refresh(Window);
}

void DriveUiView::KeyDown(HWND Window, WPARAM Key)
{
    const int Page = std::max(1, VisibleLines(Window));
    const int Columns = std::max(1, PageColumns(Window));
    const bool Control = ControlDown();
    // Moves the selection by Step lines, stopping at the ends. It beeps when nothing changes;
    // otherwise Select brings the line into sight and updates the hold.
    auto Move = [&](int Step) {
        int Target = std::clamp(m_selected + Step, 0, std::max(0, LastLine()));
        if (m_lines.empty() || Target == m_selected)
            MessageBeep(0);
        else
            Select(Window, Target);
    };
    switch (Key) {
    case VK_UP:
        Move(-1);
        break;
    case VK_DOWN:
        Move(1);
        break;
    case VK_PRIOR:
        // Control turns the page keys from lines to columns.
        if (Control)
            SetOffset(Window, m_offset - Columns);
        else
            Move(-Page);
        break;
    case VK_NEXT:
        if (Control)
            SetOffset(Window, m_offset + Columns);
        else
            Move(Page);
        break;
    case VK_LEFT:
        SetOffset(Window, m_offset - 1);
        break;
    case VK_RIGHT:
        SetOffset(Window, m_offset + 1);
        break;
    case VK_HOME:
        // Home and End alone move sideways; with Control they go to the first or last line.
        if (!Control) {
            SetOffset(Window, 0);
            break;
        }
        m_selected = 0;
        // Held, so that lines added later do not pull the view away from the top.
        m_hold = TRUE;
        ScrollTo(Window, 0);
        break;
    case VK_END:
        if (!Control) {
            SetOffset(Window, LogViewColumns);
            break;
        }
        m_selected = std::max(0, LastLine());
        m_hold = FALSE;
        // The line count lies past the last page; ScrollTo cuts it back.
        ScrollTo(Window, (int)m_lines.size());
        break;
    }
}

void DriveUiView::Scroll(HWND Window, int Bar, int Code, int Position)
{
    const int Page = std::max(1, VisibleLines(Window));
    // The highest first line, at which the last page is shown.
    const int Last = std::max(0, (int)m_lines.size() - VisibleLines(Window));
    if (Bar == SB_HORZ) {
        const int Columns = std::max(1, PageColumns(Window));
        switch (Code) {
        case SB_LINELEFT:
            SetOffset(Window, m_offset - 1);
            break;
        case SB_LINERIGHT:
            SetOffset(Window, m_offset + 1);
            break;
        case SB_PAGELEFT:
            SetOffset(Window, m_offset - Columns);
            break;
        case SB_PAGERIGHT:
            SetOffset(Window, m_offset + Columns);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            SetOffset(Window, Position);
            break;
        case SB_LEFT:
            SetOffset(Window, 0);
            break;
        case SB_RIGHT:
            SetOffset(Window, LogViewColumns);
            break;
        }
        return;
    }
    switch (Code) {
    case SB_LINEUP:
        // At the top there is nothing to scroll, but the hold is still set, so the view stays
        // there as lines arrive.
        if (m_first == 0) {
            MessageBeep(0);
            m_hold = TRUE;
            break;
        }
        if (--m_first == 0)
            m_hold = TRUE;
        Refresh(Window);
        break;
    case SB_LINEDOWN:
        // A further step down at the end releases the hold, and the view follows new lines again.
        if (m_first >= Last) {
            MessageBeep(0);
            m_hold = FALSE;
            break;
        }
        m_first++;
        Refresh(Window);
        break;
    case SB_PAGEUP:
        // A page up holds the view at once, while a line up does so only on reaching the top.
        m_hold = TRUE;
        if (m_first == 0) {
            MessageBeep(0);
            break;
        }
        ScrollTo(Window, m_first - Page);
        break;
    case SB_PAGEDOWN:
        if (m_first >= Last) {
            MessageBeep(0);
            m_hold = FALSE;
            break;
        }
        ScrollTo(Window, m_first + Page);
        if (m_first >= Last)
            m_hold = FALSE;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
    case SB_TOP:
    case SB_BOTTOM: {
        int Target = Code == SB_TOP ? 0 : Code == SB_BOTTOM ? (int)m_lines.size() : Position;
        m_first = std::clamp(Target, 0, Last);
        m_selected = std::min(m_first + Page / 2, std::max(0, LastLine()));
        Refresh(Window);
        break;
    }
    }
}

void DriveUiView::MouseWheel(HWND Window, WPARAM Keys, int Delta)
{
    const int Page = std::max(1, VisibleLines(Window));
    const int Step = (Keys & MK_CONTROL) ? Page : 1;
    // A Delta of 240 makes 2 notches, -120 one notch downwards. Each notch moves one line, or a
    // page with Control.
    for (int Notches = std::abs(Delta) / WheelNotch; Notches > 0; Notches--) {
        const int Last = std::max(0, (int)m_lines.size() - VisibleLines(Window));
        if (Delta > 0) {
            // Paging up holds the view from the first notch, as the scroll bar's page up does.
            if (Step > 1)
                m_hold = TRUE;
            if (m_first == 0) {
                MessageBeep(0);
                m_hold = TRUE;
                // Leaving the loop gives one beep at the edge however many notches are left.
                break;
            }
            m_first = std::max(0, m_first - Step);
            if (m_first == 0)
                m_hold = TRUE;
        } else {
            if (m_first >= Last) {
                MessageBeep(0);
                m_hold = FALSE;
                break;
            }
            m_first = std::min(Last, m_first + Step);
            if (m_first >= Last)
                m_hold = FALSE;
        }
    }
    // One repaint serves all notches.
    Refresh(Window);
}

int DriveUiView::LineColor(size_t Index, COLORREF* Colour)
{
    if (Index >= m_lines.size())
        return 0;
    const DriveUiLogEntry& Line = *m_lines[Index];
    // The table lists types without bit 31, so it is masked out for the comparison.
    const DWORD Type = Line.Type & ~ShowAtOnceBit;
    const bool Timed = Line.Time.wYear != 0;
    int Found = 0;
    for (const TypeColour& T : TypeColours)
        if (T.Type == Type) {
            *Colour = Timed ? T.Timed : T.Plain;
            Found = 1;
            break;
        }
    // A line shown at once loses the red of its colour.
    if (Found && (Line.Type & ShowAtOnceBit))
        *Colour &= 0xFFFF00;
    // Tested last, so the selection's colour replaces the type's and also gives a colour to a line
    // whose type has none.
    if ((int)Index == m_selected) {
        *Colour = SelectedColour;
        Found = 1;
    }
    return Found;
}

void DriveUiView::Paint(HWND Window)
{
    PAINTSTRUCT Ps;
    HDC Dc = BeginPaint(Window, &Ps);
    if (Dc == NULL)
        return;
    m_painting = TRUE;
    // Without a font of its own the view draws in the context's default font.
    HGDIOBJ OldFont = m_font != NULL ? SelectObject(Dc, m_font) : NULL;
    const int Height = ClientHeight(Window);
    const WCHAR* Needle = m_findText != nullptr ? m_findText.get() : u"";
    const size_t NeedleLength = std::char_traits<char16_t>::length(Needle);
    const bool MatchCase = (m_find.Flags & FR_MATCHCASE) != 0;
    int Y = 0;
    // Drawing runs until Y passes the bottom, so a last line that is only partly visible is drawn
    // too. The check of the line height matters because Y would not advance with a height of 0.
    for (size_t i = (size_t)std::max(0, m_first); i < m_lines.size() && m_lineHeight > 0 && Y < Height;
         i++, Y += m_lineHeight) {
        const WCHAR* Text = m_lines[i]->GetDisplayText();
        // What is left of the line after the horizontal offset. A line that ends before it leaves
        // an empty row, as the loop header still advances Y.
        const int Length = (int)std::char_traits<char16_t>::length(Text) - m_offset;
        if (Length <= 0)
            continue;
        const WCHAR* Shown = Text + m_offset;
        // Set beforehand, because LineColor does not touch the colour of an unlisted type.
        COLORREF Colour = Unlisted;
        LineColor(i, &Colour);
        SetTextColor(Dc, Colour);
        size_t At = std::u16string::npos;
        // Only the line of the last hit is searched, and only its shown part: a match that begins
        // left of the horizontal offset gets no highlight. The first match in the line is the one
        // coloured.
        if ((int)i == m_highlight && NeedleLength != 0) {
            std::u16string Hay = MatchCase ? std::u16string(Shown, Length) : Upper(Shown, Length);
            std::u16string Find = MatchCase ? std::u16string(Needle, NeedleLength) : Upper(Needle, NeedleLength);
            At = Hay.find(Find);
        }
        if (At == std::u16string::npos) {
            TextOutW(Dc, 0, Y, Shown, Length);
        } else {
            // Before the find text, the text in its colour, the rest.
            SIZE Before = {}, Match = {};
            // Both widths are measured in the selected font and give the starting points of the
            // match and of the rest.
            GetTextExtentPoint32W(Dc, Shown, (int)At, &Before);
            GetTextExtentPoint32W(Dc, Shown + At, (int)NeedleLength, &Match);
            if (At > 0)
                TextOutW(Dc, 0, Y, Shown, (int)At);
            SetTextColor(Dc, FoundColour);
            TextOutW(Dc, Before.cx, Y, Shown + At, (int)NeedleLength);
            SetTextColor(Dc, Colour);
            int Rest = Length - (int)(At + NeedleLength);
            if (Rest > 0)
                TextOutW(Dc, Before.cx + Match.cx, Y, Shown + At + NeedleLength, Rest);
        }
        SetTextColor(Dc, 0);
    }
    // The font is taken out of the context before painting ends, so that the destructor can delete
    // it.
    if (OldFont != NULL)
        SelectObject(Dc, OldFont);
    EndPaint(Window, &Ps);
    m_painting = FALSE;
}

void DriveUiView::ResetFindHighlight() { m_highlight = -1; }

void DriveUiView::FindText(HWND Window)
{
    if (m_owner != NULL && m_owner->GetFindWindow() != NULL) {
        MessageBeep(0);
        SetForegroundWindow(m_owner->GetFindWindow());
        return;
    }
    // The dialog is modeless and goes on using this buffer and m_find after FindTextW has
    // returned, so both are members. The buffer is kept between dialogs, so the last text is
    // offered again.
    if (m_findText == nullptr)
        m_findText.reset(new WCHAR[FindTextCharacters]());
    m_find = {};
    m_find.lStructSize = sizeof m_find;
    m_find.hwndOwner = Window;
    m_find.hInstance = GetModuleHandleW(NULL);
    // The choices of direction and whole word are hidden, as FindNext searches downwards only and
    // matches any part of a line.
    m_find.Flags = FR_DOWN | FR_ENABLEHOOK | FR_HIDEUPDOWN | FR_HIDEWHOLEWORD;
    m_find.lpstrFindWhat = m_findText.get();
    m_find.wFindWhatLen = FindTextCharacters;
    // Passed on to FindHook, which reports the dialog's window to this owner.
    m_find.lCustData = (LPARAM)m_owner;
    m_find.lpfnHook = FindHook;
    // The highlight of an earlier search goes before a new one begins.
    ResetFindHighlight();
    FindTextW(&m_find);
}

void DriveUiView::FindMessage(HWND Window, FINDREPLACEW* Data)
{
    // The base handles the dialog's end by clearing the owner's find window, after which FindText
    // can open a new dialog.
    ProtoView::FindMessage(Window, Data);
    if (Data != NULL && (Data->Flags & FR_FINDNEXT))
        FindNext(Window);
}

void DriveUiView::FindNext(HWND Window)
{
    const WCHAR* Needle = m_findText != nullptr ? m_findText.get() : u"";
    const size_t NeedleLength = std::char_traits<char16_t>::length(Needle);
    const bool MatchCase = (m_find.Flags & FR_MATCHCASE) != 0;
    const std::u16string Find = MatchCase ? std::u16string(Needle, NeedleLength) : Upper(Needle, NeedleLength);
    // The search starts below the selection and does not wrap, so selecting an earlier line, or
    // the first with Control and Home, searches from there. An empty text skips the loop and ends
    // in the message below.
    for (int i = m_selected + 1; i <= LastLine() && NeedleLength != 0; i++) {
        const WCHAR* Text = m_lines[i]->GetDisplayText();
        size_t Length = std::char_traits<char16_t>::length(Text);
        std::u16string Hay = MatchCase ? std::u16string(Text, Length) : Upper(Text, Length);
        if (Hay.find(Find) == std::u16string::npos)
            continue;
        // Selecting the hit makes the next search go on from the line after it; m_highlight tells
        // Paint where to mark the text.
        m_highlight = m_selected = i;
        m_first = std::max(0, i - VisibleLines(Window) / 2);
        Refresh(Window);
        return;
    }
    // The message box belongs to the find dialog while that is open, otherwise to the view's
    // window.
    HWND Owner = m_owner != NULL && m_owner->GetFindWindow() != NULL ? m_owner->GetFindWindow() : Window;
    MessageBoxW(Owner, Needle, u"Text Not Found", MB_OK);
}
