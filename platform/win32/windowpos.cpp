// Where windows are and which one the user works in: rectangles and
// positions, the window order, enabling, the thread's focus and active
// window, and the thread's cursor. The model has no frames: a window's
// client area is its whole rectangle.
#include "dialogint.h"

#include <atomic>

namespace {
// Geometry, order and style are read from a window table shared by the threads and guarded by
// WinLock, while focus, capture, active window and cursor shape are plain per-thread handles.
// Rectangles are stored relative to the parent, so the screen and client queries and the point
// mapping go through ScreenRect, which adds up the parents' origins. The calls that change a
// window or the focus do so first, leave the lock, and then send the messages, because a handler
// may call back into these functions and WinLock cannot be taken twice by one thread.
const HWND Desktop = (HWND)(ULONG_PTR)0x0001000C;
constexpr LONG ScreenWidth = 1920;
constexpr LONG ScreenHeight = 1080;

// These handles are not cleared when their window goes away; GetFocus, GetCapture and
// GetActiveWindow drop a dead one when next asked.
thread_local HWND Focus = nullptr;
thread_local HWND Capture = nullptr;
thread_local HWND Active = nullptr;
// A system cursor's handle is its id.
thread_local HCURSOR Cursor = (HCURSOR)IDC_ARROW;
// Nobody moves a mouse: the position is where the program last put it.
std::atomic<LONGLONG> CursorPosition{0};

// The window's rectangle and its parent's origin on the screen.
bool ScreenRect(HWND Hwnd, RECT& Rect)
{
    // The desktop is answered from constants and needs no entry in the table.
    if (Hwnd == Desktop) {
        Rect = {0, 0, ScreenWidth, ScreenHeight};
        return true;
    }
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Hwnd);
    if (W == nullptr)
        return false;
    Rect = W->Rect;
    // Each ancestor's origin is added in turn: a child at {10, 10, 60, 40} in a top-level parent
    // at (100, 200) gives {110, 210, 160, 240}. A parent no longer found ends the walk and keeps
    // the sum so far.
    for (DWORD Parent = W->Parent; Parent != 0;) {
        auto P = Win_Find(Win_HandleOf(Parent));
        if (P == nullptr)
            break;
        OffsetRect(&Rect, P->Rect.left, P->Rect.top);
        Parent = P->Parent;
    }
    return true;
}

// The window's own style bits, 0 for none.
DWORD StyleOf(HWND Hwnd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Hwnd);
    return W != nullptr ? W->Style : 0;
}
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy)
{
    if (lprc == nullptr)
        return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

HWND GetDesktopWindow() { return Desktop; }

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(hWnd);
    if (W == nullptr) {
        Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto& All = Win_AllWindows();
    // Siblings share the parent and the message-only mark, so message-only windows never mix with
    // ordinary ones in a walk. Windows being destroyed are passed over.
    auto Sibling = [&](const WinWindow& Other) {
        return !Other.Destroying && Other.Parent == W->Parent && Other.MessageOnly == W->MessageOnly;
    };
    switch (uCmd) {
    case GW_CHILD:
        for (auto& [Order, C] : All)
            if (C->Parent == W->Value && !C->Destroying)
                return Win_HandleOf(C->Value);
        return nullptr;
    case GW_OWNER:
        return Win_HandleOf(W->Owner);
    case GW_HWNDNEXT:
        // The map is sorted by Order, so upper_bound starts just past this window, and the first
        // sibling met is the next one.
        for (auto It = All.upper_bound(W->Order); It != All.end(); ++It)
            if (Sibling(*It->second))
                return Win_HandleOf(It->second->Value);
        return nullptr;
    case GW_HWNDPREV: {
        HWND Found = nullptr;
        // Walks up from the start and keeps overwriting Found, which leaves the nearest sibling
        // before this window, or null if it is the first.
        for (auto It = All.begin(); It != All.end() && It->first < W->Order; ++It)
            if (Sibling(*It->second))
                Found = Win_HandleOf(It->second->Value);
        return Found;
    }
    case GW_HWNDFIRST:
    case GW_HWNDLAST: {
        // One loop serves both ends: FIRST stops at the first match, LAST runs on and keeps the
        // final one.
        HWND Found = nullptr;
        for (auto& [Order, C] : All)
            if (Sibling(*C)) {
                Found = Win_HandleOf(C->Value);
                if (uCmd == GW_HWNDFIRST)
                    break;
            }
        return Found;
    }
    }
    Win32_Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(hWnd);
    // Climbs from hWnd towards the top, so deeper descendants count too, but a window is not its
    // own child. The depth limit ends the walk even if the parent links form a loop.
    for (int Depth = 0; W != nullptr && W->Parent != 0 && Depth < 1000; Depth++) {
        if (W->Parent == Win_ValueOf(hWndParent))
            return TRUE;
        W = Win_Find(Win_HandleOf(W->Parent));
    }
    return FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    bool WasDisabled;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        if (W == nullptr)
            return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        WasDisabled = (W->Style & WS_DISABLED) != 0;
        if (bEnable)
            W->Style &= ~(DWORD)WS_DISABLED;
        else
            W->Style |= WS_DISABLED;
    }
    // Equality here means the state changed: a disabled window (true) being enabled (true), or an
    // enabled one (false) being disabled (false). Repeating the current state sends nothing.
    if (WasDisabled == (bEnable != 0)) {
        // A disabled window cannot hold the focus, nor may a descendant keep it. Only the calling
        // thread's focus is looked at.
        if (!bEnable && (Focus == hWnd || IsChild(hWnd, Focus)))
            SetFocus(nullptr);
        SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    return WasDisabled ? TRUE : FALSE;
}

// IsWindow must be asked as well, since StyleOf gives 0 for an unknown window, which alone would
// read as enabled.
BOOL IsWindowEnabled(HWND hWnd) { return IsWindow(hWnd) && !(StyleOf(hWnd) & WS_DISABLED); }

HWND SetFocus(HWND hWnd)
{
    if (hWnd != nullptr) {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        // Focus belongs to a thread, so a window owned by another thread's queue is refused.
        if (W == nullptr || W->Queue->ThreadId != Win32_CurrentThreadId()) {
            Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (W->Style & WS_DISABLED)
            return nullptr;
    }
    HWND Old = Focus;
    if (Old == hWnd)
        return Old;
    // Set before the messages go out, so a WM_KILLFOCUS handler that calls GetFocus already sees
    // the new window.
    Focus = hWnd;
    if (Old != nullptr && IsWindow(Old))
        SendMessageW(Old, WM_KILLFOCUS, (WPARAM)hWnd, 0);
    // The WM_KILLFOCUS handler may itself have moved the focus; then this window no longer has it
    // and must not be told that it does.
    if (hWnd != nullptr && Focus == hWnd)
        SendMessageW(hWnd, WM_SETFOCUS, (WPARAM)Old, 0);
    return Old;
}

HWND GetFocus()
{
    if (Focus != nullptr && !IsWindow(Focus))
        Focus = nullptr;
    return Focus;
}

HWND SetCapture(HWND hWnd)
{
    HWND Old = GetCapture();
    // A handle that is no window releases the capture, just as null does.
    Capture = hWnd != nullptr && IsWindow(hWnd) ? hWnd : nullptr;
    return Old;
}

BOOL ReleaseCapture()
{
    Capture = nullptr;
    return TRUE;
}

HWND GetCapture()
{
    if (Capture != nullptr && !IsWindow(Capture))
        Capture = nullptr;
    return Capture;
}

HWND SetActiveWindow(HWND hWnd)
{
    HWND Old = GetActiveWindow();
    if (hWnd != nullptr && !IsWindow(hWnd)) {
        Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Active = hWnd;
    return Old;
}

HWND GetActiveWindow()
{
    if (Active != nullptr && !IsWindow(Active))
        Active = nullptr;
    return Active;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// SetActiveWindow returns null both on failure and when no window was active before, so the second
// test tells these apart.
BOOL SetForegroundWindow(HWND hWnd) { return SetActiveWindow(hWnd) != nullptr || GetActiveWindow() == hWnd; }

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    if (lpRect == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    return ScreenRect(hWnd, *lpRect) ? TRUE : Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    RECT R;
    if (lpRect == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (!ScreenRect(hWnd, R))
        return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
    *lpRect = {0, 0, R.right - R.left, R.bottom - R.top};
    return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    RECT Old;
    RECT New;
    {
        std::lock_guard<std::mutex> Guard(WinLock);
        auto W = Win_Find(hWnd);
        if (W == nullptr)
            return Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        Old = W->Rect;
        New = Old;
        // Moving keeps the old size: {10, 20, 110, 70} moved to (50, 60) becomes {50, 60, 150,
        // 110}. Sizing then works from the new corner, so 200 by 100 gives {50, 60, 250, 160}; a
        // negative size counts as 0.
        if (!(uFlags & SWP_NOMOVE))
            New = {X, Y, X + (Old.right - Old.left), Y + (Old.bottom - Old.top)};
        if (!(uFlags & SWP_NOSIZE)) {
            New.right = New.left + std::max(cx, 0);
            New.bottom = New.top + std::max(cy, 0);
        }
        W->Rect = New;
        // There is no z-order to keep; only the topmost mark is.
        if (!(uFlags & SWP_NOZORDER) && hWndInsertAfter == HWND_TOPMOST)
            W->ExStyle |= WS_EX_TOPMOST;
        else if (!(uFlags & SWP_NOZORDER) && hWndInsertAfter == HWND_NOTOPMOST)
            W->ExStyle &= ~WS_EX_TOPMOST;
    }
    // Old and New are local copies, so the comparisons hold without the lock. Only a real change
    // is announced, the move before the size.
    if (New.left != Old.left || New.top != Old.top)
        SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(New.left, New.top));
    if (New.right - New.left != Old.right - Old.left || New.bottom - New.top != Old.bottom - Old.top)
        SendMessageW(hWnd, WM_SIZE, 0, MAKELPARAM(New.right - New.left, New.bottom - New.top));
    if (uFlags & SWP_SHOWWINDOW)
        ShowWindow(hWnd, SW_SHOW);
    if (uFlags & SWP_HIDEWINDOW)
        ShowWindow(hWnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints)
{
    // A null window stands for the screen, whose origin is (0, 0).
    RECT From = {0, 0, 0, 0};
    RECT To = {0, 0, 0, 0};
    if ((hWndFrom != nullptr && !ScreenRect(hWndFrom, From)) || (hWndTo != nullptr && !ScreenRect(hWndTo, To))) {
        Win32_Fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // With From at (100, 50) and To at (30, 20) the shift is (70, 30), so the point (5, 5) becomes
    // (75, 35).
    LONG Dx = From.left - To.left;
    LONG Dy = From.top - To.top;
    for (UINT i = 0; i < cPoints && lpPoints != nullptr; i++) {
        lpPoints[i].x += Dx;
        lpPoints[i].y += Dy;
    }
    // A shift of (0, 0) also returns 0, so the cleared error is what lets MapPoint tell success
    // from failure.
    SetLastError(ERROR_SUCCESS);
    return MAKELONG((WORD)(short)Dx, (WORD)(short)Dy);
}

namespace {
BOOL MapPoint(HWND From, HWND To, LPPOINT Point)
{
    // With both windows null there is nothing to map between; this is how ScreenToClient and
    // ClientToScreen refuse a null window.
    if (Point == nullptr || (From == nullptr && To == nullptr))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    MapWindowPoints(From, To, Point, 1);
    return GetLastError() == ERROR_SUCCESS;
}
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) { return MapPoint(nullptr, hWnd, lpPoint); }

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) { return MapPoint(hWnd, nullptr, lpPoint); }

HCURSOR SetCursor(HCURSOR hCursor)
{
    HCURSOR Old = Cursor;
    Cursor = hCursor;
    return Old;
}

HCURSOR GetCursor() { return Cursor; }

BOOL GetCursorPos(LPPOINT lpPoint)
{
    if (lpPoint == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // A single load yields x and y from the same SetCursorPos call, even while another thread
    // moves the cursor.
    LONGLONG Position = CursorPosition.load();
    lpPoint->x = (LONG)(Position >> 32);
    lpPoint->y = (LONG)(DWORD)Position;
    return TRUE;
}

BOOL SetCursorPos(int X, int Y)
{
    // X goes in the high half and Y in the low. The DWORD cast keeps a negative Y from spreading
    // its sign over X: -5 is stored as 0xFFFFFFFB and read back as -5.
    CursorPosition.store(((LONGLONG)X << 32) | (DWORD)Y);
    return TRUE;
}
