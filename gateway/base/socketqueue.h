// Socket notifications held back while a request hands received data and
// progress to callbacks that may pump messages or show a modal dialog, so
// the socket is not read underneath the callback.
#pragma once

#include "support/objlist.h"
#include "win32/win32.h"

// The socket notifications are WM_SOCKET_NOTIFY (socketmodule.h).


// A copy of one window message as it was queued.
struct Win32Messagegram {
    HWND Window;
    UINT Message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD Time;
    POINT Cursor;
};

class GatewaySocketSelectBuffer {
public:
    // The lock is the module's, which guards the flag and the list.
    explicit GatewaySocketSelectBuffer(CRITICAL_SECTION* moduleLock) : m_lock(*moduleLock) {}

    // TRUE when the message was kept: the queue is active and it is a
    // socket notification of neither FD_CONNECT nor FD_WRITE. FALSE also when
    // the record could not be kept, so the caller hands it over at once.
    BOOL Queue(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void Activate();
    // Clears the flag; with repost, the first kept FD_READ and the first
    // kept FD_CLOSE are posted again to their windows; every record goes.
    void Release(BOOL repost);

    BOOL IsActive();
    int GetCount();

private:
    CRITICAL_SECTION& m_lock;
    CppObjList<Win32Messagegram> m_messages;
    BOOL m_active = FALSE;
};
