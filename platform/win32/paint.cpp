// Painting: an invalidated window waits for WM_PAINT, which its queue gives
// when no posted message is left and which stays until the window is
// painted. The update region is always the whole client area, so
// BeginPaint starts the window's picture anew.
#include "windowint.h"

#include "gdi/gdiint.h"

namespace {
// Marks or clears a window of this process; FALSE for none.
BOOL SetNeedsPaint(HWND Window, bool Needs)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Window);
    if (W == nullptr)
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    W->NeedsPaint = Needs;
    if (Needs)
        W->Queue->Wake(QS_PAINT);
    return TRUE;
}
}

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL)
{
    // NULL on Windows repaints every window; nothing here draws them.
    return hWnd == nullptr || SetNeedsPaint(hWnd, true);
}

BOOL ValidateRect(HWND hWnd, const RECT*)
{
    return SetNeedsPaint(hWnd, false);
}

BOOL UpdateWindow(HWND hWnd)
{
    bool Paint;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        if (W == nullptr)
            return IsWindow(hWnd);
        Paint = W->NeedsPaint && W->Queue == Win_CurrentQueue();
    }
    if (Paint)
        SendMessageW(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT*, HRGN, UINT flags)
{
    if ((flags & RDW_INVALIDATE) && !SetNeedsPaint(hWnd, true))
        return FALSE;
    if ((flags & RDW_VALIDATE) && !SetNeedsPaint(hWnd, false))
        return FALSE;
    return (flags & RDW_UPDATENOW) ? UpdateWindow(hWnd) : TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    if (lpPaint == nullptr || !SetNeedsPaint(hWnd, false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    *lpPaint = {};
    GetClientRect(hWnd, &lpPaint->rcPaint);
    {
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        Gdi_ForgetWindow(hWnd);
    }
    lpPaint->hdc = Gdi_WindowDc(hWnd);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    return lpPaint != nullptr && ReleaseDC(hWnd, lpPaint->hdc) == 1;
}
