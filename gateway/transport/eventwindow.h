// The hidden window that drives a handler's requests: socket notifications,
// the steps of the HTTP client's state machine, host-lookup replies and
// aborts are messages posted to it, each handed to the client running on
// the window and to no other.
#pragma once

#include "win32/win32.h"

constexpr WORD EventWindowTemplate = 2368;
constexpr UINT EventWindowClientStep = WM_USER + 123;
constexpr UINT EventWindowAbort = WM_USER + 124;
constexpr UINT EventWindowHostResolved = WM_USER + 125;
constexpr UINT EventWindowExternalSocket = WM_USER + 126;
// The step that closes a request, posted when a step failed.
constexpr UINT EventWindowCloseStep = 107;

class EventWindowClient;

class EventWindow {
public:
    EventWindow() = default;
    virtual ~EventWindow();
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;

    // The window from the dialog template of the module's resources, without
    // owner and not shown; NULL when it cannot be made.
    HWND Create(HINSTANCE resources);
    HWND GetHandle() const { return m_window; }

    // The message map: TRUE with the result when the message is the
    // window's, FALSE for the default dialog processing.
    virtual BOOL ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    EventWindowClient* RunningClient() const;
    LRESULT OnSocketMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnClientStep(WPARAM wParam, LPARAM lParam);

    HWND m_window = NULL;
};
