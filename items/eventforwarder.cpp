#include "items/eventforwarder.h"

#include "win32/win32window.h"

namespace {

const WCHAR ClassName[] = u"LVCLIENT.MSGWND";
const WCHAR ThisPtr[] = u"ThisPtr";
constexpr int BackgroundBrush = 5;

}  // namespace

EventForwarder::EventForwarder(CItemObj* callerItem) : m_parent(NULL), m_item(callerItem) { m_item->AddRef(); }

EventForwarder::~EventForwarder()
{
    Destroy();
    m_item->Release();
}

BOOL EventForwarder::Create(HWND Parent, UINT Id)
{
    // The class is made by the first forwarder of the process; the others
    // find it registered.
    HINSTANCE Module = Win32_ModuleOfAddress((const void*)&EventForwarder::WindowProc);
    WNDCLASSEXW Info = {};
    Info.cbSize = sizeof Info;
    Info.lpfnWndProc = WindowProc;
    Info.hInstance = Module;
    Info.hbrBackground = (HBRUSH)(INT_PTR)BackgroundBrush;
    Info.lpszClassName = ClassName;
    if (RegisterClassExW(&Info) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return FALSE;
    m_parent = Parent;
    return CreateWindowExW(0, ClassName, u"", WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           Parent, (HMENU)(UINT_PTR)Id, Module, this) != NULL;
}

void EventForwarder::Destroy()
{
    if (m_window != NULL)
        DestroyWindow(m_window);
    m_window = NULL;
}

BOOL EventForwarder::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam, LRESULT& Result)
{
    switch (Message) {
    case ItemMsgClose:
        m_item->RaiseClose((LONG)wParam, (LONG)lParam);
        Result = 0;
        return TRUE;
    case ItemMsgTerminate:
        m_item->RaiseTerminate((LONG)wParam);
        Result = 0;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL EventForwarder::OnCreate() { return TRUE; }
void EventForwarder::OnClose() { Destroy(); }
void EventForwarder::OnDestroy() { m_window = NULL; }
BOOL EventForwarder::OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
void EventForwarder::OnTimer(UINT_PTR Id) {}

LRESULT EventForwarder::WindowProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_CREATE) {
        auto* Self = (EventForwarder*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        SetPropW(Window, ThisPtr, (HANDLE)Self);
        Self->m_window = Window;
        return Self->OnCreate() ? 0 : -1;
    }
    auto* Self = (EventForwarder*)GetPropW(Window, ThisPtr);
    if (Self == NULL)
        return DefWindowProcW(Window, Message, wParam, lParam);
    switch (Message) {
    case WM_DESTROY:
        Self->OnDestroy();
        RemovePropW(Window, ThisPtr);
        return 0;
    case WM_CLOSE:
        Self->OnClose();
        return 0;
    case WM_COMMAND:
        if (Self->OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_TIMER:
        if (lParam == 0) {
            Self->OnTimer(wParam);
            return 0;
        }
        break;
    default: {
        LRESULT Result = 0;
        if (Self->OnMessage(Message, wParam, lParam, Result))
            return Result;
    }
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}
