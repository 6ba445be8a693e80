/*
 * Ties a C++ object to a window through the window's GWLP_USERDATA slot, which WindowProc fills at
 * WM_NCCREATE and DialogProc at WM_INITDIALOG. Later messages fetch the object from the slot and
 * go to its virtual operations; messages that arrive before it is filled get default handling. A
 * plain window offers a message to OnMessage first, while a dialog uses its three-argument
 * OnMessage as the fallback. m_window holds the handle until OnDestroy forgets it, so an override
 * of OnDestroy has to clear it too. Derived classes must leave the slot alone.
 */
#include "support/mywnd.h"

#include <cwchar>

CMyWnd::CMyWnd() : m_window(NULL) {}

CMyWnd::~CMyWnd()
{
    // The derived part of the object is already gone here, so the WM_DESTROY sent by this call
    // reaches CMyWnd::OnDestroy and no override. A class that needs its own OnDestroy must call
    // Destroy from its own destructor.
    if (m_window != NULL && IsWindow(m_window))
        DestroyWindow(m_window);
}

BOOL CMyWnd::Create(HWND Parent, UINT Id)
{
    // One class per module: the support library is linked into each, and a
    // class must not outlive the module whose procedure it names.
    static WCHAR ClassName[40];
    // Marks that registration is done. The value 1 stands for a class that already existed;
    // windows are created by ClassName, so the atom itself is not used.
    static ATOM Class = 0;
    HINSTANCE Module = Win32_ModuleOfAddress((const void*)&CMyWnd::WindowProc);
    if (Class == 0) {
        _snwprintf(ClassName, 40, u"PlvMyWnd.%p", (const void*)&CMyWnd::WindowProc);
        WNDCLASSEXW Info = {};
        Info.cbSize = sizeof Info;
        Info.lpfnWndProc = WindowProc;
        Info.hInstance = Module;
        Info.lpszClassName = ClassName;
        Class = RegisterClassExW(&Info);
        if (Class == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return FALSE;
        Class = Class != 0 ? Class : 1;
    }
    // HWND_MESSAGE is a special value and not a real parent, so it gets no WS_CHILD. The menu
    // argument carries the id for a child window only.
    DWORD Style = Parent != NULL && Parent != HWND_MESSAGE ? WS_CHILD : WS_OVERLAPPED;
    HMENU Menu = Style & WS_CHILD ? (HMENU)(UINT_PTR)Id : NULL;
    if (CreateWindowExW(0, ClassName, NULL, Style, 0, 0, 0, 0, Parent, Menu, Module, this) != NULL)
        return TRUE;
    // WM_NCCREATE may have stored the handle before the creation failed, for instance when
    // OnCreate answered FALSE.
    m_window = NULL;
    return FALSE;
}

void CMyWnd::Destroy()
{
    if (m_window != NULL)
        DestroyWindow(m_window);
    // The base OnDestroy has already cleared the handle during DestroyWindow; this covers an
    // override that does not.
    m_window = NULL;
}

BOOL CMyWnd::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT& Result) { return FALSE; }
BOOL CMyWnd::OnCreate() { return TRUE; }
void CMyWnd::OnClose() { Destroy(); }
void CMyWnd::OnDestroy() { m_window = NULL; }
BOOL CMyWnd::OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
void CMyWnd::OnTimer(UINT_PTR Id) {}

LRESULT CMyWnd::WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_NCCREATE) {
        // This is the pointer Create passed as its last argument. Storing the handle now, before
        // CreateWindowExW returns, lets OnCreate use m_window.
        auto* Self = (CMyWnd*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        Self->m_window = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
    }
    auto* Self = (CMyWnd*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    if (Self == NULL)
        return DefWindowProcW(Window, Message, wParam, lParam);
    try {
        LRESULT Result = 0;
        if (Self->OnMessage(Message, wParam, lParam, Result))
            return Result;
        switch (Message) {
        case WM_CREATE:
            // The answer -1 makes the system destroy the window and CreateWindowExW return NULL.
            return Self->OnCreate() ? 0 : -1;
        case WM_CLOSE:
            Self->OnClose();
            return 0;
        case WM_DESTROY:
            Self->OnDestroy();
            return 0;
        case WM_NCDESTROY:
            // Cuts the link at the window's last message, so that nothing arriving afterwards can
            // reach an object that may be gone.
            SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
            break;
        case WM_COMMAND:
            if (Self->OnCommand(wParam, lParam))
                return 0;
            break;
        case WM_TIMER:
            Self->OnTimer(wParam);
            return 0;
        }
    } catch (...) {
        // No exception leaves a window procedure: the message counts as not handled.
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

HWND (*CMyDialog::ModuleHelp)(HWND Owner, int Topic) = NULL;

CMyDialog::CMyDialog(UINT TemplateId, HINSTANCE Instance, HWND Parent)
    : m_instance(NULL), m_parent(NULL), m_templateId(0), m_reserved(0), m_cursor(NULL)
{
    // A virtual call in a constructor stops at this class: an override of init in a derived class
    // does not run here.
    init(Instance, TemplateId, Parent);
}

CMyDialog::~CMyDialog() = default;

void CMyDialog::init(HINSTANCE Instance, UINT TemplateId, HWND Parent)
{
    m_instance = Instance;
    m_templateId = TemplateId;
    m_parent = Parent;
}

BOOL CMyDialog::EndDialog(INT_PTR Code) { return ::EndDialog(m_window, Code); }
INT_PTR CMyDialog::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) { return FALSE; }
BOOL CMyDialog::OnPaint() { return FALSE; }
BOOL CMyDialog::OnInitDialog() { return TRUE; }
void CMyDialog::OnDestroy() { m_window = NULL; }

BOOL CMyDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        break;
    case IDCANCEL:
        OnCancel();
        break;
    case IDHELP:
        OnHelp();
        break;
    }
    // TRUE for other ids as well, so WM_COMMAND reaches OnMessage only when an override answers
    // FALSE.
    return TRUE;
}

LRESULT CMyDialog::OnNotify(NMHDR* Header) { return 0; }
void CMyDialog::OnOK() { EndDialog(1); }
void CMyDialog::OnCancel() { EndDialog(2); }
void CMyDialog::OnTimer(UINT_PTR Id) {}
void CMyDialog::OnSize(UINT Type, int Width, int Height) {}
void CMyDialog::OnContextMenu(HWND Window, int X, int Y) {}
BOOL CMyDialog::OnDropFiles(HDROP Drop) { return TRUE; }

void CMyDialog::OnHelp()
{
    if (ModuleHelp != NULL)
        ModuleHelp(m_window, 0);
}

BOOL CMyDialog::OnSetCursor(HWND Window, UINT HitTest, UINT Message)
{
    if (m_cursor == NULL)
        return FALSE;
    SetCursor(m_cursor);
    return TRUE;
}

// With 0, DialogProc reports the message as not handled and the system erases the background
// itself.
LRESULT CMyDialog::OnEraseBkgnd(HDC Dc) { return 0; }

INT_PTR CMyDialog::DoModal()
{
    return DialogBoxParamW(m_instance, MAKEINTRESOURCEW(m_templateId), m_parent, DialogProc, (LPARAM)this);
}

void CMyDialog::CenterOnDesktop()
{
    RECT Desktop;
    RECT Own;
    if (!GetWindowRect(GetDesktopWindow(), &Desktop) || !GetWindowRect(m_window, &Own))
        return;
    // Half the spare room goes on each side: a 400 pixel wide dialog on a desktop from 0 to 1920
    // gets X = 0 + (1920 - 400) / 2 = 760.
    int X = Desktop.left + ((Desktop.right - Desktop.left) - (Own.right - Own.left)) / 2;
    int Y = Desktop.top + ((Desktop.bottom - Desktop.top) - (Own.bottom - Own.top)) / 2;
    SetWindowPos(m_window, NULL, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
INT_PTR Answer(HWND Window, LRESULT Result)
{
    // A dialog procedure's return value only says whether the message was handled; the result the
    // sender sees must be put in DWLP_MSGRESULT.
    SetWindowLongPtrW(Window, DWLP_MSGRESULT, Result);
    return TRUE;
}
}

INT_PTR CMyDialog::DialogProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_INITDIALOG) {
        auto* Self = (CMyDialog*)lParam;
        Self->m_window = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
        try {
            return Self->OnInitDialog();
        } catch (...) {
            // Not left half initialised: the dialog ends with 0.
            ::EndDialog(Window, 0);
            return TRUE;
        }
    }
    auto* Self = (CMyDialog*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    if (Self == NULL)
        return FALSE;
    try {
        switch (Message) {
        case WM_DESTROY:
            // The slot is not emptied here, so WM_NCDESTROY still reaches OnMessage, and the
            // object must outlive the window. DoModal ensures this by returning only after the
            // dialog has ended.
            Self->OnDestroy();
            return TRUE;
        case WM_SIZE:
            Self->OnSize((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_PAINT:
            return Self->OnPaint() ? TRUE : Self->OnMessage(Message, wParam, lParam);
        case WM_ERASEBKGND: {
            LRESULT Result = Self->OnEraseBkgnd((HDC)wParam);
            SetWindowLongPtrW(Window, DWLP_MSGRESULT, Result);
            return (INT_PTR)Result;
        }
        case WM_SETCURSOR:
            if (Self->OnSetCursor((HWND)wParam, LOWORD(lParam), HIWORD(lParam)))
                return Answer(Window, TRUE);
            return Self->OnMessage(Message, wParam, lParam);
        case WM_NOTIFY:
            return Answer(Window, Self->OnNotify((NMHDR*)lParam));
        case WM_CONTEXTMENU:
            // The casts keep the sign: screen coordinates are negative on a monitor left of or
            // above the primary one, and the keyboard sends -1, -1.
            Self->OnContextMenu((HWND)wParam, (short)LOWORD(lParam), (short)HIWORD(lParam));
            return TRUE;
        case WM_COMMAND:
            if (Self->OnCommand(wParam, lParam))
                return Answer(Window, TRUE);
            return Self->OnMessage(Message, wParam, lParam);
        case WM_TIMER:
            Self->OnTimer(wParam);
            return TRUE;
        case WM_DROPFILES:
            if (Self->OnDropFiles((HDROP)wParam))
                return Answer(Window, 0);
            return Self->OnMessage(Message, wParam, lParam);
        default:
            return Self->OnMessage(Message, wParam, lParam);
        }
    } catch (...) {
        // No exception leaves a dialog procedure: the message counts as not handled.
        return FALSE;
    }
}
