// The search connector's sockets (searchsockets.h).
#include "console/searchsockets.h"

#include "console/searchworker.h"

namespace {

// Turns Winsock's window messages into calls on the owner, for one listener and the client sockets
// it accepts. Create selects the events and binds, Listen opens the port, and Accept passes a new
// socket to a client's Attach, which selects that client's own message number. OnSocketMessage of
// either class answers whether the message was its own and sorts it by event. Incoming bytes pass
// through the receive buffer to Request; outgoing ones wait in m_unsent until the socket takes
// them.
constexpr DWORD BufferStep = 4096;
constexpr LONG ListenerEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr LONG ClientEvents = FD_READ | FD_WRITE | FD_CLOSE;

// A zero-timeout readability check: TRUE when readable; a failed select
// stores its error.
BOOL Readable(SOCKET socket, DWORD* lastError)
{
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(socket, &Set);
    timeval Zero = {0, 0};
    int Ready = select(0, &Set, NULL, NULL, &Zero);
    if (Ready == SOCKET_ERROR) {
        *lastError = (DWORD)WSAGetLastError();
        return FALSE;
    }
    return Ready > 0 && FD_ISSET(socket, &Set);
}

}  // namespace

BYTE* PlvDataBuffer::Grow(DWORD count)
{
    if (Data == NULL) {
        // Always more than count: 0 gives 4096, 4096 gives 8192. Near the top of a DWORD the
        // product wraps to a small number, which the next test catches.
        DWORD NewCapacity = (count / BufferStep + 1) * BufferStep;
        if (NewCapacity < count)
            return NULL;
        Data = (BYTE*)malloc((size_t)NewCapacity + Reserve);
        if (Data == NULL)
            return NULL;
        Capacity = NewCapacity;
    } else if (Capacity < count) {
        DWORD Step = ((count - Capacity) / BufferStep + 1) * BufferStep;
        if (Capacity + Step < count)
            return NULL;
        // A separate pointer keeps Data valid and owned when realloc fails.
        BYTE* Grown = (BYTE*)realloc(Data, (size_t)Capacity + Reserve + Step);
        if (Grown == NULL)
            return NULL;
        Data = Grown;
        Capacity += Step;
    }
    // Length is still that of the last read here, so those bytes stay and the rest, Reserve
    // included, is zeroed.
    DWORD From = Length < Capacity ? Length : Capacity;
    memset(Data + From, 0, (size_t)Capacity + Reserve - From);
    Free = Capacity - Length;
    return Data;
}

BOOL PlvListenerSocket::Create(PlvSocketConnector* owner, USHORT port, const char* address)
{
    m_owner = owner;
    NotifyWindow = owner->GetNotifyWindow();
    MessageNumber = DRVUI_SEARCHLISTENER;
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    if (Socket == INVALID_SOCKET) {
        LastError = (DWORD)WSAGetLastError();
        return FALSE;
    }
    if (WSAAsyncSelect(Socket, NotifyWindow, MessageNumber, ListenerEvents) == SOCKET_ERROR) {
        LastError = (DWORD)WSAGetLastError();
        return FALSE;
    }
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = inet_addr(address);
    Address.sin_port = htons(port);
    if (bind(Socket, (sockaddr*)&Address, sizeof Address) == SOCKET_ERROR) {
        LastError = (DWORD)WSAGetLastError();
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL PlvListenerSocket::Listen()
{
    if (listen(Socket, 5) == SOCKET_ERROR) {
        LastError = (DWORD)WSAGetLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL PlvListenerSocket::Accept(PlvClientSocket* client)
{
    // Winsock gives the accepted socket the listener's event selection. Attach replaces it, and
    // closes the socket itself if that fails.
    SOCKET Accepted = accept(Socket, NULL, NULL);
    if (Accepted == INVALID_SOCKET) {
        LastError = (DWORD)WSAGetLastError();
        return FALSE;
    }
    if (!client->Attach(Accepted)) {
        LastError = client->LastError;
        return FALSE;
    }
    return TRUE;
}

void PlvListenerSocket::Close()
{
    if (Socket != INVALID_SOCKET)
        closesocket(Socket);
    Socket = INVALID_SOCKET;
}

BOOL PlvListenerSocket::OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != DRVUI_SEARCHLISTENER || MessageNumber != DRVUI_SEARCHLISTENER)
        return FALSE;
    // A notification posted before its socket was closed can still arrive. It counts as handled
    // but reaches nobody.
    if ((wParam == 0 && lParam == 0) || (SOCKET)wParam != Socket || Socket == INVALID_SOCKET)
        return TRUE;
    int Error = WSAGETSELECTERROR(lParam);
    switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ:
        if (Readable(Socket, &LastError) || LastError != 0)
            m_owner->OnListnerReceive(Error);
        break;
    case FD_WRITE:
        m_owner->OnListnerSend(Error);
        break;
    case FD_OOB:
        m_owner->OnListnerOutOfBandData(Error);
        break;
    case FD_ACCEPT:
        m_owner->OnListnerAccept(Error);
        break;
    case FD_CONNECT:
        m_owner->OnListnerConnect(Error);
        break;
    case FD_CLOSE:
        m_owner->OnListnerClose(Error);
        break;
    }
    return TRUE;
}

// n counts from 0, so n = 2 listens for message 1298. Close sets the number to 0 and nothing here
// sets it again, so an object serves one connection.
PlvClientSocket::PlvClientSocket(PlvSocketConnector* owner, int n)
    : NotifyWindow(owner->GetNotifyWindow()), MessageNumber(DRVUI_SEARCHCLIENT0 + (UINT)n), m_owner(owner)
{
}

PlvClientSocket::~PlvClientSocket() { Close(); }

BOOL PlvClientSocket::Attach(SOCKET socket)
{
    if (WSAAsyncSelect(socket, NotifyWindow, MessageNumber, ClientEvents) == SOCKET_ERROR) {
        LastError = (DWORD)WSAGetLastError();
        closesocket(socket);
        return FALSE;
    }
    Socket = socket;
    return TRUE;
}

BOOL PlvClientSocket::Send(const char* text) { return Send(std::string(text)); }

BOOL PlvClientSocket::Send(const std::string& text)
{
    // Appending first keeps the order when part of an earlier answer still waits.
    m_unsent += text;
    return SendRest();
}

BOOL PlvClientSocket::SendRest()
{
    // send may take only a part: of 10 bytes with 4 taken, 6 stay for the next round. The loop
    // must run until all is gone or WSAEWOULDBLOCK comes, because only after that error does
    // Winsock post another FD_WRITE.
    while (!m_unsent.empty()) {
        int Sent = send(Socket, m_unsent.data(), (int)m_unsent.size(), 0);
        if (Sent == SOCKET_ERROR) {
            int Error = WSAGetLastError();
            // The rest goes on FD_WRITE.
            if (Error == WSAEWOULDBLOCK)
                return TRUE;
            LastError = (DWORD)Error;
            // Dropped so that SendPending turns FALSE and no later FD_WRITE tries again.
            m_unsent.clear();
            return FALSE;
        }
        m_unsent.erase(0, (size_t)Sent);
    }
    return TRUE;
}

void PlvClientSocket::Close()
{
    if (Socket != INVALID_SOCKET) {
        closesocket(Socket);
        Socket = INVALID_SOCKET;
        MessageNumber = 0;
    }
    m_unsent.clear();
    // Stop waits for the worker's thread, so Close can block while a gateway call is still
    // returning.
    if (Worker) {
        Worker->Stop();
        Worker.reset();
    }
}

BOOL PlvClientSocket::OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (MessageNumber == 0 || message != MessageNumber)
        return FALSE;
    if ((wParam == 0 && lParam == 0) || (SOCKET)wParam != Socket)
        return TRUE;
    int Error = WSAGETSELECTERROR(lParam);
    switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ:
        Read(Error);
        break;
    case FD_WRITE:
        // The rest goes out before the owner is told, so the owner can ask SendPending whether the
        // answer is complete.
        if (!SendRest())
            Error = (int)LastError;
        m_owner->OnClientSend(this, Error);
        break;
    case FD_CLOSE:
        m_owner->OnClientClose(this, Error);
        break;
    }
    return TRUE;
}

void PlvClientSocket::Read(int error)
{
    if (!Readable(Socket, &LastError) && LastError == 0)
        return;
    u_long Pending = 0;
    if (ioctlsocket(Socket, FIONREAD, &Pending) == SOCKET_ERROR) {
        error = WSAGetLastError();
        LastError = (DWORD)error;
    } else if (ReceiveBuffer.Grow(Pending) == NULL) {
        error = ERROR_OUTOFMEMORY;
        LastError = (DWORD)error;
    } else {
        int Received = recv(Socket, (char*)ReceiveBuffer.Data, (int)Pending, 0);
        if (Received == SOCKET_ERROR) {
            error = WSAGetLastError();
            LastError = (DWORD)error;
        } else {
            ReceiveBuffer.PreviousLength = ReceiveBuffer.Length;
            ReceiveBuffer.Length = (DWORD)Received;
            ReceiveBuffer.Free = ReceiveBuffer.Capacity - (DWORD)Received;
            // Each recv writes from the start of the buffer, so this piece must be handed on
            // before the next read overwrites it.
            Request.Feed((const char*)ReceiveBuffer.Data, (DWORD)Received);
        }
    }
    // Also called after a failure, then with the error.
    m_owner->OnClientReceive(this, error);
}
