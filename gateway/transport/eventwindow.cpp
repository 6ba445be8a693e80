/*
 * Receives the messages of a hidden dialog window and hands them to the client named by the
 * window's property. DialogProc ties the window to its object at WM_INITDIALOG,
 * ProcessWindowMessage sorts the messages, and RunningClient looks the client up anew each time,
 * so a client that has removed its property gets nothing more. Exceptions from client handlers
 * stop here and do not reach the message loop.
 */
#include "gateway/transport/eventwindow.h"

#include "gateway/transport/eventclient.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/socketmodule.h"

EventWindow::~EventWindow()
{
    // The window may have been destroyed by other means, which leaves m_window set to a dead
    // handle.
    if (m_window != NULL && IsWindow(m_window))
        DestroyWindow(m_window);
}

HWND EventWindow::Create(HINSTANCE resources)
{
    m_window = CreateDialogParamW(resources, MAKEINTRESOURCEW(EventWindowTemplate), NULL, DialogProc, (LPARAM)this);
    return m_window;
}

INT_PTR EventWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        ((EventWindow*)lParam)->m_window = window;
    }
    // A dialog gets messages such as WM_SETFONT before WM_INITDIALOG; the slot is still 0 then,
    // and they take the default processing.
    auto* Self = (EventWindow*)GetWindowLongPtrW(window, DWLP_USER);
    if (Self == NULL)
        return FALSE;
    LRESULT Result = 0;
    BOOL Handled = FALSE;
    try {
        Handled = Self->ProcessWindowMessage(message, wParam, lParam, Result);
    } catch (...) {
        // A client's handler that throws leaves the message unhandled
        // rather than unwinding through the message loop.
        return FALSE;
    }
    if (!Handled)
        return FALSE;
    // WM_INITDIALOG's result is the procedure's own return value; for the other messages handled
    // here it goes into DWLP_MSGRESULT and TRUE only says "handled".
    if (message == WM_INITDIALOG)
        return (INT_PTR)Result;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, Result);
    return TRUE;
}

BOOL EventWindow::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    EventWindowClient* Client;
    switch (message) {
    case WM_DESTROY:
        result = 1;
        return TRUE;
    case WM_INITDIALOG:
        result = 0;
        return TRUE;
    case WM_COMMAND:
        // Enter and Escape would end the dialog and with it the handler's window.
        if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL)
            return FALSE;
        result = 0;
        return TRUE;
    case WM_SOCKET_NOTIFY:
        result = OnSocketMessage(wParam, lParam);
        return TRUE;
    case EventWindowClientStep:
        result = OnClientStep(wParam, lParam);
        return TRUE;
    case EventWindowAbort:
        Client = RunningClient();
        if (Client != NULL)
            Client->OnAbortMessage();
        result = Client != NULL;
        return TRUE;
    case EventWindowHostResolved:
        Client = RunningClient();
        if (Client != NULL)
            Client->OnHostResolved((HANDLE)wParam, (DWORD)lParam);
        result = Client != NULL;
        return TRUE;
    case EventWindowExternalSocket:
        Client = RunningClient();
        if (Client != NULL)
            Client->OnWorkerSocketEvent((int)wParam, (int)lParam);
        result = Client != NULL;
        return TRUE;
    default:
        return FALSE;
    }
}

EventWindowClient* EventWindow::RunningClient() const
{
    return (EventWindowClient*)GetPropW(m_window, EVENTWINDOW_CLIENT_PROPERTY);
}

LRESULT EventWindow::OnSocketMessage(WPARAM wParam, LPARAM lParam)
{
    // A notification the queue takes counts as handled and is not delivered to the client here.
    if (GatewayApp.SocketQueue().Queue(m_window, WM_SOCKET_NOTIFY, wParam, lParam))
        return 1;
    EventWindowClient* Client = RunningClient();
    return Client != NULL && Client->OnSocketNotification(wParam, lParam);
}

LRESULT EventWindow::OnClientStep(WPARAM wParam, LPARAM lParam)
{
    EventWindowClient* Client = RunningClient();
    // lParam names the client the step was posted for. A step left over from an earlier client
    // must not run on its successor, so a mismatch is dropped with 0.
    if (Client == NULL || (LPARAM)Client != lParam)
        return 0;
    try {
        return Client->RunStep((UINT)wParam);
    } catch (...) {
        // A synchronous wait sees the flag and ends the request itself.
        if (!GatewayApp.IsSyncWaitRunning())
            PostMessageW(m_window, EventWindowClientStep, EventWindowCloseStep, lParam);
        // Set in both cases, whether or not the closing step was posted; that step carries the
        // same lParam and so passes the client check above.
        GatewayApp.SetStepFailed(TRUE);
        return 0;
    }
}
