// A TCP socket whose events arrive as window messages and become virtual
// calls (connect, read, write, close), the base of every connection
// socket of the transport.
#pragma once

#include "winsock/winsock.h"

class MyAsyncSocket {
public:
    MyAsyncSocket() = default;
    virtual ~MyAsyncSocket();
    MyAsyncSocket(const MyAsyncSocket&) = delete;
    MyAsyncSocket& operator=(const MyAsyncSocket&) = delete;

    // Bit 31 of flags is the synchronous sockets' "wait for readiness
    // first"; it never reaches Winsock. -1 with the last error stored.
    virtual int Send(const void* data, int length, DWORD flags);
    virtual int Receive(void* buffer, int size, DWORD flags);
    // 1, or 0 with the last error stored.
    virtual int IOCtl(LONG command, u_long* argument);
    virtual void OnConnect(int error) {}
    virtual void OnReceive(int error) {}
    virtual void OnSend(int error) {}
    virtual void OnClose(int error) {}

    // A socket notification (wParam, lParam of its message) for this
    // socket becomes the handler of its event, with the error of its high
    // word; others are ignored.
    void DispatchNotification(WPARAM socket, LPARAM event);
    // The socket number its notifications carry.
    virtual SOCKET NotifiedSocket() const { return m_hSocket; }
    // The local port (host order) and dotted address (16 bytes); 0 when
    // the socket has none.
    int GetLocalAddress(u_short* port, char* text);
    // A hard close: the connection is reset, not shut down.
    void CloseHandle();
    // 1, or 0 with the last error stored.
    int ShutDown(int how);

    SOCKET m_hSocket = INVALID_SOCKET;
    HWND m_hWnd = NULL;
    // A Winsock error, or a security status of a failed TLS step; 0 when none.
    DWORD m_lastError = 0;
};

// Bit 31 of Send's and Receive's flags.
constexpr DWORD SocketFlag_WaitReady = 0x80000000;
