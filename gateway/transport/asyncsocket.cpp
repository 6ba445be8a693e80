/*
 * Wraps the Winsock calls on m_hSocket and reports failure as -1 or 0, with the Winsock code kept
 * in m_lastError when a send, receive, control or shutdown call fails. Window messages enter
 * through DispatchNotification, which picks the virtual handler that a derived class overrides.
 * The destructor runs CloseHandle, so an open socket does not outlive its object.
 */
#include "gateway/transport/asyncsocket.h"

#include <cstring>

MyAsyncSocket::~MyAsyncSocket() { CloseHandle(); }

int MyAsyncSocket::Send(const void* data, int length, DWORD flags)
{
    int Sent = send(m_hSocket, (const char*)data, length, (int)(flags & ~SocketFlag_WaitReady));
    if (Sent == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        return -1;
    }
    return Sent;
}

int MyAsyncSocket::Receive(void* buffer, int size, DWORD flags)
{
    int Received = recv(m_hSocket, (char*)buffer, size, (int)(flags & ~SocketFlag_WaitReady));
    if (Received == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        return -1;
    }
    // With a nonzero size, 0 is the peer's orderly close and no failure; m_lastError keeps its
    // earlier value.
    return Received;
}

int MyAsyncSocket::IOCtl(LONG command, u_long* argument)
{
    if (ioctlsocket(m_hSocket, command, argument) == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        return 0;
    }
    return 1;
}

void MyAsyncSocket::DispatchNotification(WPARAM socket, LPARAM event)
{
    // Drops a notification still queued for a socket number this object no longer uses.
    if (socket != NotifiedSocket())
        return;
    int Error = WSAGETSELECTERROR(event);
    switch (WSAGETSELECTEVENT(event)) {
    case FD_READ:
        OnReceive(Error);
        break;
    case FD_WRITE:
        OnSend(Error);
        break;
    case FD_CONNECT:
        OnConnect(Error);
        break;
    case FD_CLOSE:
        OnClose(Error);
        break;
    }
}

int MyAsyncSocket::GetLocalAddress(u_short* port, char* text)
{
    sockaddr_in Address;
    int Size = sizeof Address;
    if (getsockname(m_hSocket, (sockaddr*)&Address, &Size) == SOCKET_ERROR)
        return 0;
    *port = ntohs(Address.sin_port);
    strcpy(text, inet_ntoa(Address.sin_addr));
    return 1;
}

void MyAsyncSocket::CloseHandle()
{
    // Makes a second call do nothing, such as the destructor's after an explicit close.
    if (m_hSocket == INVALID_SOCKET)
        return;
    // Lingering for 0 seconds makes closesocket discard data not yet sent.
    linger Reset = {1, 0};
    setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, (const char*)&Reset, sizeof Reset);
    closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
}

int MyAsyncSocket::ShutDown(int how)
{
    if (shutdown(m_hSocket, how) == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        return 0;
    }
    return 1;
}
