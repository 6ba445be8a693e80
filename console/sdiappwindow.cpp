/*
 * Wraps one top-level window in an object and turns its messages into calls of handler methods.
 * Create passes the object to the window, WM_CREATE stores it in the window's user data, and
 * WindowProc fetches it from there for later messages. A handler that returns 0 leaves the message
 * to the system's default handling; a nonzero return ends it. The handlers here do little beyond
 * keeping the size and position and ending the message loop when the window is destroyed.
 */
#include "console/sdiappwindow.h"

#include "win32/win32dialog.h"

namespace {

constexpr UINT WmMouseWheel = 0x020A;

// The cast to short keeps the sign: 0xFFF6 is -10, not 65526. Coordinates are negative on a
// monitor left of or above the primary one.
int SignedLow(LPARAM Value)
{
    return (short)(Value & 0xFFFF);
}

int SignedHigh(LPARAM Value)
{
    return (short)((Value >> 16) & 0xFFFF);
}

}

SDIAppWindow::SDIAppWindow()
    : m_window(NULL), m_modelessDialog(NULL), m_exitCode(0), m_width(0), m_height(0), m_x(0), m_y(0)
{
}

SDIAppWindow::~SDIAppWindow()
{
    if (m_window && IsWindow(m_window)) {
        // Detached first, so that the messages sent during destruction go to the default handling
        // and not to an object being torn down. OnDestroy is therefore not called on this path and
        // no quit message is posted.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

BOOL SDIAppWindow::Create()
{
    HINSTANCE Instance = GetModuleHandleW(NULL);
    WNDCLASSEXW Existing = {};
    Existing.cbSize = sizeof Existing;
    if (!GetClassInfoExW(Instance, ClassName(), &Existing)) {
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.style = CS_HREDRAW | CS_VREDRAW;
        Class.lpfnWndProc = WindowProc;
        Class.hInstance = Instance;
        Class.lpszClassName = ClassName();
        FillClass(Class);
        // A class that already exists is no failure, since the window can be made from it.
        if (!RegisterClassExW(&Class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return FALSE;
    }
    // A position or size of 0 counts as not set and lets the system choose.
    auto OrDefault = [](int Value) { return Value == 0 ? CW_USEDEFAULT : Value; };
    // The last argument reaches WM_CREATE as lpCreateParams. That message sets m_window before
    // this call returns, so the handle is only tested here.
    HWND Made = CreateWindowExW(0, ClassName(), Title(), WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, OrDefault(m_x),
                                OrDefault(m_y), OrDefault(m_width), OrDefault(m_height), NULL, NULL, Instance, this);
    return Made != NULL;
}

void SDIAppWindow::Destroy()
{
    if (m_window)
        DestroyWindow(m_window);
    m_window = NULL;
}

// Returns 1 after WM_QUIT and 0 if fetching a message failed. The -1 needs its own test, because
// as a plain truth value it would pass for a message.
int SDIAppWindow::RunMessageLoop()
{
    MSG Message;
    for (;;) {
        BOOL Got = GetMessageW(&Message, NULL, 0, 0);
        if (Got == 0)
            return 1;
        if (Got == -1)
            return 0;
        // Gives the modeless dialog its Tab, arrow and Enter keys. A message it has handled must
        // not be dispatched a second time.
        if (m_modelessDialog && IsDialogMessageW(m_modelessDialog, &Message))
            continue;
        TranslateMessage(&Message);
        DispatchMessageW(&Message);
    }
}

BOOL SDIAppWindow::OnCreate()
{
    return TRUE;
}

void SDIAppWindow::OnDestroy()
{
    // Makes GetMessageW return 0, which ends RunMessageLoop.
    PostQuitMessage(m_exitCode);
    m_window = NULL;
}

int SDIAppWindow::OnClose()
{
    // With 0 the default handling goes on to destroy the window; a nonzero return keeps it open.
    return 0;
}

void SDIAppWindow::OnSetFocus() {}

void SDIAppWindow::OnKillFocus() {}

void SDIAppWindow::OnSize(WPARAM Type, int Width, int Height)
{
    m_width = Width;
    m_height = Height;
}

void SDIAppWindow::OnMove(int X, int Y)
{
    m_x = X;
    m_y = Y;
}

int SDIAppWindow::OnPaint()
{
    // With 0 the default handling validates the window; a handler that returns nonzero must do so
    // itself, or WM_PAINT keeps coming.
    return 0;
}

int SDIAppWindow::OnCommand(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

int SDIAppWindow::OnNotify(NMHDR* Header, LRESULT* Result)
{
    return 0;
}

int SDIAppWindow::OnTimer(UINT_PTR Id)
{
    return 0;
}

void SDIAppWindow::OnContextMenu(HWND Window, int X, int Y) {}

int SDIAppWindow::OnLButtonDown(WPARAM Keys, int X, int Y, LRESULT* Result)
{
    return 0;
}

int SDIAppWindow::OnLButtonDblClk(WPARAM Keys, int X, int Y, LRESULT* Result)
{
    return 0;
}

int SDIAppWindow::OnMouseWheel(WPARAM Keys, int Delta, int X, int Y, LRESULT* Result)
{
    return 0;
}

int SDIAppWindow::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT* Result)
{
    return 0;
}

LRESULT SDIAppWindow::WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_CREATE) {
        auto* Self = (SDIAppWindow*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
        Self->m_window = Window;
        // The -1 makes the system destroy the new window and CreateWindowExW return NULL, so
        // Create reports FALSE.
        return Self->OnCreate() ? 0 : -1;
    }
    auto* Self = (SDIAppWindow*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    // Messages sent before WM_CREATE, such as WM_NCCREATE, and those after WM_DESTROY find no
    // object.
    if (!Self)
        return DefWindowProcW(Window, Message, wParam, lParam);
    LRESULT Result = 0;
    switch (Message) {
    case WM_DESTROY:
        Self->OnDestroy();
        // Cleared only after OnDestroy has run, so the messages that still follow no longer reach
        // the object.
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        break;
    case WM_MOVE:
        Self->OnMove(SignedLow(lParam), SignedHigh(lParam));
        break;
    case WM_SIZE:
        Self->OnSize(wParam, (int)(lParam & 0xFFFF), (int)((lParam >> 16) & 0xFFFF));
        break;
    case WM_SETFOCUS:
        Self->OnSetFocus();
        break;
    case WM_KILLFOCUS:
        Self->OnKillFocus();
        break;
    case WM_PAINT:
        if (Self->OnPaint())
            return 0;
        break;
    case WM_CLOSE:
        if (Self->OnClose())
            return 0;
        break;
    case WM_COMMAND:
        if (Self->OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_TIMER:
        // A timer with a routine of its own is not the window's.
        if (lParam != 0)
            break;
        if (Self->OnTimer(wParam))
            return 0;
        break;
    case WM_CONTEXTMENU:
        // A menu opened from the keyboard has an lParam of -1, which arrives as the position -1,
        // -1.
        Self->OnContextMenu((HWND)wParam, SignedLow(lParam), SignedHigh(lParam));
        return 0;
    case WM_NOTIFY:
        if (Self->OnNotify((NMHDR*)lParam, &Result))
            return Result;
        break;
    case WM_LBUTTONDOWN:
        if (Self->OnLButtonDown(wParam, SignedLow(lParam), SignedHigh(lParam), &Result))
            return Result;
        break;
    case WM_LBUTTONDBLCLK:
        if (Self->OnLButtonDblClk(wParam, SignedLow(lParam), SignedHigh(lParam), &Result))
            return Result;
        break;
    case WmMouseWheel:
        // The wheel's delta is the signed high word of wParam: 0xFF88 is -120, one notch towards
        // the user.
        if (Self->OnMouseWheel(wParam, (short)(wParam >> 16), SignedLow(lParam), SignedHigh(lParam), &Result))
            return Result;
        break;
    default:
        if (Self->OnMessage(Message, wParam, lParam, &Result))
            return Result;
        break;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}
