// A window's standard scroll bars: range, page, position and whether they
// are shown or disabled, kept with the window. Nothing is drawn; what a
// person does to a bar reaches the window as WM_HSCROLL and WM_VSCROLL.
#include "win32test.h"
#include "windowint.h"

namespace {
// The position within the range less the page, as Windows clamps it.
int Clamp(const WinScrollBar& Bar, int Pos)
{
    int Span = Bar.Page > 0 ? (int)Bar.Page - 1 : 0;
    int Highest = std::max(Bar.Min, Bar.Max - Span);
    return std::min(std::max(Pos, Bar.Min), Highest);
}

void Apply(WinScrollBar& Bar, const SCROLLINFO& Info)
{
    if (Info.fMask & SIF_RANGE) {
        Bar.Min = Info.nMin;
        Bar.Max = std::max(Info.nMin, Info.nMax);
    }
    if (Info.fMask & SIF_PAGE)
        Bar.Page = Info.nPage;
    Bar.Page = std::min<UINT>(Bar.Page, (UINT)(Bar.Max - Bar.Min + 1));
    if (Info.fMask & SIF_POS)
        Bar.Pos = Info.nPos;
    Bar.Pos = Clamp(Bar, Bar.Pos);
}

// Runs Change on the window's bar under WinLock; FALSE for a window that is
// not this process's or a bar that is neither SB_HORZ nor SB_VERT.
template <typename F> BOOL WithBar(HWND Window, int Bar, F Change)
{
    if (Bar != SB_HORZ && Bar != SB_VERT)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Window);
    if (W == nullptr)
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    Change(W->Scroll[Bar]);
    return TRUE;
}
}

int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw)
{
    if (lpsi == nullptr || lpsi->cbSize != sizeof(SCROLLINFO)) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int Pos = 0;
    WithBar(hwnd, nBar, [&](WinScrollBar& Bar) {
        Apply(Bar, *lpsi);
        Pos = Bar.Pos;
    });
    return Pos;
}

BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi)
{
    if (lpsi == nullptr || lpsi->cbSize != sizeof(SCROLLINFO))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    return WithBar(hwnd, nBar, [&](WinScrollBar& Bar) {
        if (lpsi->fMask & SIF_RANGE) {
            lpsi->nMin = Bar.Min;
            lpsi->nMax = Bar.Max;
        }
        if (lpsi->fMask & SIF_PAGE)
            lpsi->nPage = Bar.Page;
        if (lpsi->fMask & SIF_POS)
            lpsi->nPos = Bar.Pos;
        if (lpsi->fMask & SIF_TRACKPOS)
            lpsi->nTrackPos = Bar.TrackPos;
    });
}

BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw)
{
    SCROLLINFO Info = {sizeof Info, SIF_RANGE, nMinPos, nMaxPos, 0, 0, 0};
    return WithBar(hWnd, nBar, [&](WinScrollBar& Bar) { Apply(Bar, Info); });
}

int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw)
{
    int Previous = 0;
    WithBar(hWnd, nBar, [&](WinScrollBar& Bar) {
        Previous = Bar.Pos;
        Bar.Pos = Clamp(Bar, nPos);
    });
    return Previous;
}

int GetScrollPos(HWND hWnd, int nBar)
{
    int Pos = 0;
    WithBar(hWnd, nBar, [&](WinScrollBar& Bar) { Pos = Bar.Pos; });
    return Pos;
}

BOOL ShowScrollBar(HWND hWnd, int wBar, BOOL bShow)
{
    if (wBar == SB_BOTH)
        return ShowScrollBar(hWnd, SB_HORZ, bShow) && ShowScrollBar(hWnd, SB_VERT, bShow);
    return WithBar(hWnd, wBar, [&](WinScrollBar& Bar) { Bar.Shown = bShow != FALSE; });
}

BOOL EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows)
{
    if (wSBflags == SB_BOTH)
        return EnableScrollBar(hWnd, SB_HORZ, wArrows) && EnableScrollBar(hWnd, SB_VERT, wArrows);
    return WithBar(hWnd, (int)wSBflags, [&](WinScrollBar& Bar) { Bar.Disabled = wArrows == ESB_DISABLE_BOTH; });
}

BOOL Win32Test_ScrollBar(HWND Window, int Bar, WIN32TEST_SCROLLBAR* State)
{
    return State != nullptr && WithBar(Window, Bar, [&](WinScrollBar& B) {
               *State = {B.Min, B.Max, B.Page, B.Pos, B.Shown, B.Disabled};
           });
}
