// The socket operations of an HTTP connection: creation, name resolution and
// connect with retries, sends in bounded pieces, receives, the closes of a
// held and of a kept socket, and the asynchronous twins of the request
// engine. Each records the socket layer's last error in the connection.
#include "plvhttpclient.h"

#include "eventlog.h"
#include "psockselect.h"
#include "settings.h"
#include "trace.h"

namespace {

constexpr ULONG SelectRead = 1;
constexpr ULONG SelectWrite = 2;
// Counts connect calls, not repeats: the first attempt plus at most two more.
constexpr ULONG MaxConnects = 3;
// SocketConnectTimeout values (100 ms units) under ten seconds: a connect
// time-out that short is worth another try.
constexpr USHORT RetryTimeoutMin = 1;
// Both ends count as short, so 1 to 99 means 0.1 to 9.9 seconds; a setting of 0 lies outside the
// range and gets no retry.
constexpr USHORT RetryTimeoutMax = 99;

// Zero counts as no socket too, because that is what a zeroed connection record holds before
// INVALID_SOCKET is stored.
BOOLEAN IsOpen(SOCKET Socket) { return Socket != INVALID_SOCKET && Socket != 0; }

void EmptyBuffer(ByteBuffer* Buffer)
{
    if (Buffer->Data != NULL)
        ByteBuffer_SetLength(Buffer, 0);
}

// A dotted address is taken as it stands and never looked up.
ULONG ResolveHost(PCSTR Host)
{
    // The result is already in network byte order, so callers store it in sin_addr unchanged.
    // INADDR_NONE doubles as the failure value.
    ULONG Address = inet_addr(Host);
    if (Address != INADDR_NONE)
        return Address;
    hostent* Entry = gethostbyname(Host);
    if (Entry == NULL || Entry->h_addr_list == NULL || Entry->h_addr_list[0] == NULL)
        return INADDR_NONE;
    // Only the first address of the entry is used; further addresses of the same host are not
    // tried.
    RtlCopyMemory(&Address, Entry->h_addr_list[0], sizeof Address);
    return Address;
}

// Linger switched on with a time of zero asks for a hard close: closesocket drops unsent data and
// resets the connection instead of finishing it in the background.
void SetZeroLinger(SOCKET Socket)
{
    linger Linger = {1, 0};
    setsockopt(Socket, SOL_SOCKET, SO_LINGER, (const char*)&Linger, sizeof Linger);
}

// Leaves the connection without a socket, and without a TLS session if the socket was open, so
// another attempt has to set both up again.
void ReportNoAddress(HttpClientSocket* Connection, PCSTR Host)
{
    Connection->SkipLinger = 1;
    HttpSocket_Close(Connection);
    Connection->LastError = WSAEINVAL;
    SysLog_WriteEntryText(0, PLVMSG_CONNECT_NO_ADDRESS, WSAEINVAL, 0, 0, 0, 0, 0, NULL, 0, Host);
}

// An unreachable network is retried whatever the time-out setting. WSAEINTR is retried only under
// a short one: with 50 (5 seconds) it is, with 0 or 100 it is not.
BOOLEAN IsRetryable(HttpClientSocket* Connection, int Error)
{
    if (!Connection->SockRetry)
        return FALSE;
    if (Error == WSAENETUNREACH)
        return TRUE;
    return Error == WSAEINTR && PlvSocketConnectTimeout >= RetryTimeoutMin &&
           PlvSocketConnectTimeout <= RetryTimeoutMax;
}

// A socket whose connect failed is unusable (a connect cut short by its
// time-out leaves the transport endpoint closed), so a retry connects on a
// fresh one. The TLS session of the connection stays for the handshake.
BOOLEAN RenewSocket(HttpClientSocket* Connection)
{
    // Calls closesocket directly because HttpSocket_Close would also clear Tls, and
    // HttpSocket_Connect would then take the connection for a plain one and skip the handshake.
    closesocket(Connection->Socket);
    Connection->Socket = INVALID_SOCKET;
    return HttpSocket_Create(Connection);
}

// The connection's side of a TLS call, and what the call reports back.
TlsLink LinkOf(const HttpClientSocket* Connection)
{
    // The link is a copy, so what a TLS call changes in it reaches the connection only through
    // TakeLink.
    return {Connection->Socket, Connection->LastError, Connection->TlsVersion, Connection->HttpRetry};
}

// Runs after failed TLS calls as well, since the error code comes back in the link. The socket is
// not copied back.
void TakeLink(HttpClientSocket* Connection, const TlsLink* Link)
{
    Connection->LastError = Link->LastError;
    Connection->TlsVersion = Link->TlsVersion;
    Connection->HttpRetry = Link->Retry;
}

}  // namespace

void HttpSocket_Reset(HttpClientSocket* Connection)
{
    // Clears just the fields declared before Buffer, so the buffer keeps its storage. The order of
    // the structure matters here: a field placed after Buffer keeps its old value.
    RtlZeroMemory(Connection, offsetof(HttpClientSocket, Buffer));
    // The old handle is overwritten, not closed, so an open socket has to be closed before the
    // reset.
    Connection->Socket = INVALID_SOCKET;
    EmptyBuffer(&Connection->Buffer);
}

// The lighter reset for a connection that goes on being used: an open socket and the other fields
// stay, and only buffered bytes are dropped.
void HttpSocket_ResetKeep(HttpClientSocket* Connection)
{
    if (Connection->Socket == 0)
        Connection->Socket = INVALID_SOCKET;
    EmptyBuffer(&Connection->Buffer);
}

void HttpSocket_SetTimeouts(HttpClientSocket* Connection, ULONG Seconds, ULONG Microseconds, ULONG Which)
{
    HttpSocketTimeout* Timeout = NULL;
    if (Which == SelectRead)
        Timeout = &Connection->ReadTimeout;
    else if (Which == SelectWrite)
        Timeout = &Connection->WriteTimeout;
    if (Timeout == NULL)
        return;
    Timeout->Seconds = Seconds;
    Timeout->Microseconds = Microseconds;
}

// Returns 1 when the socket is ready and 0 on a time-out or an error; LastError is nonzero
// whenever the result is 0.
ULONG HttpSocket_Select(HttpClientSocket* Connection, ULONG Which)
{
    fd_set Set = {};
    Set.fd_count = 1;
    Set.fd_array[0] = Connection->Socket;
    timeval Wait = {};
    int Ready = 0;
    if (Which == SelectRead) {
        Wait = {(LONG)Connection->ReadTimeout.Seconds, (LONG)Connection->ReadTimeout.Microseconds};
        Ready = PSOCK_select(0, &Set, NULL, NULL, &Wait);
    } else if (Which == SelectWrite) {
        Wait = {(LONG)Connection->WriteTimeout.Seconds, (LONG)Connection->WriteTimeout.Microseconds};
        Ready = PSOCK_select(0, NULL, &Set, NULL, &Wait);
    }
    if (Ready > 0) {
        Connection->LastError = 0;
        return 1;
    }
    // A wait that ends without an error of its own is recorded as WSAETIMEDOUT, so callers can
    // tell it from success by LastError alone.
    Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
    if (Connection->LastError != 0)
        PlvLog_Printf(TRACE_TRANSPORT, 2, "HttpSocket_Select failed (error %d)\n", Connection->LastError);
    else
        Connection->LastError = WSAETIMEDOUT;
    return 0;
}

ULONG HttpSocket_Create(HttpClientSocket* Connection)
{
    int Type = SOCK_STREAM | (Connection->AsyncSocket ? PSOCK_TYPE_ASYNC : 0);
    Connection->Socket = socket(AF_INET, Type, IPPROTO_TCP);
    if (Connection->Socket == INVALID_SOCKET) {
        Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
        return 0;
    }
    SOCKADDR_IN Local = {};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(INADDR_ANY);
    Local.sin_port = 0;
    if (bind(Connection->Socket, (const sockaddr*)&Local, sizeof Local) != 0) {
        // The error is read before the close, whose own socket calls could replace it.
        Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
        HttpSocket_Close(Connection);
        return 0;
    }
    return 1;
}

// Needs a socket from HttpSocket_Create. Returns 1 only when the connect and, with a TLS session,
// the handshake succeeded. An empty host returns 0 with LastError 0 and leaves the socket as it
// was.
ULONG HttpSocket_Connect(HttpClientSocket* Connection, PCSTR Host, ULONG Port)
{
    Connection->LastError = 0;
    Connection->SendCount = 0;
    Connection->RecvCount = 0;
    if (Host == NULL || Host[0] == 0)
        return 0;
    // Resolved once, before the loop, so each retry goes to the same address.
    ULONG Address = ResolveHost(Host);
    if (Address == INADDR_NONE) {
        ReportNoAddress(Connection, Host);
        return 0;
    }
    SOCKADDR_IN Remote = {};
    Remote.sin_family = AF_INET;
    Remote.sin_addr.s_addr = Address;
    Remote.sin_port = htons((USHORT)Port);
    Connection->ConnectRetries = 0;

    int Error = 0;
    BOOLEAN Connected = FALSE;
    for (;;) {
        if (connect(Connection->Socket, (const sockaddr*)&Remote, sizeof Remote) == 0) {
            Connected = TRUE;
            break;
        }
        Error = PSOCK_WSAGetLastError();
        // The counter moves only for retryable errors. Three unreachable results in a row raise it
        // to 1, 2 and 3: the first two lead to a fresh socket, the third ends the loop.
        if (!IsRetryable(Connection, Error) || ++Connection->ConnectRetries >= MaxConnects)
            break;
        if (!RenewSocket(Connection)) {
            // The failure to make a new socket replaces the connect error, so the log and the
            // event name what finally stopped the attempts.
            Error = (int)Connection->LastError;
            break;
        }
    }

    if (!Connected) {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "CONNECT failed (sin_addr=%X, sin_port=%X, error=%d, retries=%d)\n",
                      Remote.sin_addr.s_addr, (ULONG)Remote.sin_port, Error, (ULONG)Connection->ConnectRetries);
        // The socket never connected, so the close leaves out the linger option.
        Connection->SkipLinger = 1;
        HttpSocket_Close(Connection);
        Connection->LastError = (ULONG)Error;
        SysLog_WriteEntryText(0, PLVMSG_CONNECT_FAILED, (ULONG)Error, 0, 0, Connection->ConnectRetries, 0, 0, NULL, 0,
                              Host);
        return 0;
    }
    // Error still holds the code of the last failed attempt here, which is what the event reports
    // although the connect succeeded.
    if (Connection->ConnectRetries != 0)
        SysLog_WriteEntryText(0, PLVMSG_CONNECT_RETRIED, (ULONG)Error, 0, 0, Connection->ConnectRetries,
                              PlvSocketConnectTimeout, 0, NULL, 0, Host);
    if (Connection->Tls == NULL)
        return 1;
    return HttpSocket_Handshake(Connection, Host);
}

// Needs a TLS session. On failure it returns 0 without closing the socket, unlike a failed
// connect.
ULONG HttpSocket_Handshake(HttpClientSocket* Connection, PCSTR Host)
{
    // A proxy stands between: the tunnel to the real server comes first.
    if (Connection->Tls->TunnelTarget != NULL && !HttpProxy_ConnectTunnelVariant(Connection))
        return 0;
    // Copied only after the tunnel step, so the link starts from the state that step left in the
    // connection.
    TlsLink Link = LinkOf(Connection);
    ULONG Done = Tls_Handshake(Connection->Tls, &Link, Host);
    TakeLink(Connection, &Link);
    return Done;
}

// Returns the bytes sent, or -1. Without TLS a success means the whole Length went out, and a
// failure midway returns -1 without telling how much had already gone.
LONG HttpSocket_Send(HttpClientSocket* Connection, PCVOID Data, ULONG Length)
{
    if (Connection->Tls != NULL) {
        ULONG Sent = 0;
        TlsLink Link = LinkOf(Connection);
        ULONG Done = Tls_Send(Connection->Tls, &Link, Data, Length, &Sent);
        TakeLink(Connection, &Link);
        if (!Done)
            return -1;
        return (LONG)Sent;
    }
    const char* Next = (const char*)Data;
    ULONG Remaining = Length;
    LONG Total = 0;
    while (Remaining > 0) {
        ULONG Piece = Remaining < HTTP_SEND_PIECE_MAX ? Remaining : HTTP_SEND_PIECE_MAX;
        // Each piece waits anew, so the write time-out bounds one piece and not the whole send.
        if (!HttpSocket_Select(Connection, SelectWrite))
            return -1;
        Connection->SendCount++;
        int Sent = send(Connection->Socket, Next, (int)Piece, 0);
        Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
        // A send that takes nothing would be retried for ever.
        if (Sent == 0 && Connection->LastError == 0)
            Connection->LastError = WSAECONNABORTED;
        if (Sent <= 0) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "SEND failed (sendLen=%d, sendCount=%d, error=%d)\n", Piece,
                          (ULONG)Connection->SendCount, Connection->LastError);
            return -1;
        }
        if ((ULONG)Sent < Piece)
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpSocket_Send rewinding %d\n", Piece - (ULONG)Sent);
        // After a short send only the accepted bytes are skipped: if 600 of a 1000-byte piece were
        // taken, the next piece starts at byte 600.
        Next += Sent;
        Remaining -= (ULONG)Sent;
        Total += Sent;
    }
    return Total;
}

LONG HttpSocket_Recv(HttpClientSocket* Connection, PVOID Buffer, ULONG Length, ULONG Flags)
{
    if (Connection->Tls != NULL) {
        ULONG Received = 0;
        TlsLink Link = LinkOf(Connection);
        ULONG Done = Tls_Recv(Connection->Tls, &Link, Buffer, Length, &Received);
        TakeLink(Connection, &Link);
        if (!Done)
            return -1;
        return (LONG)Received;
    }
    // A wait that fails or times out returns 0, the same value recv gives when the peer has
    // closed; LastError is nonzero after the failed wait. TLS failures return -1 instead.
    if (!HttpSocket_Select(Connection, SelectRead))
        return 0;
    Connection->RecvCount++;
    int Received = recv(Connection->Socket, (char*)Buffer, (int)Length, (int)Flags);
    Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
    if (Received == -1)
        PlvLog_Printf(TRACE_TRANSPORT, 3, "RECV failed (bufferLen=%d, error=%d)\n", Length, Connection->LastError);
    return Received;
}

void HttpSocket_Close(HttpClientSocket* Connection)
{
    if (!IsOpen(Connection->Socket))
        return;
    // The TLS session ends first, while the socket is still open to carry its closing message.
    HttpSocket_CloseTls(Connection);
    if (!Connection->SkipLinger)
        SetZeroLinger(Connection->Socket);
    closesocket(Connection->Socket);
    // Makes a second close return at once.
    Connection->Socket = INVALID_SOCKET;
}

ULONG HttpSocket_CloseTls(HttpClientSocket* Connection)
{
    if (Connection == NULL)
        return 0;
    if (Connection->Tls != NULL) {
        Tls_Close(Connection->Tls, FALSE);
        // With Tls cleared, HttpSocket_Send and HttpSocket_Recv take the plain path, so no
        // encrypted traffic can follow on this connection.
        Connection->Tls = NULL;
    }
    return 1;
}

// Works from the handle alone, for a socket no longer tied to a connection record; its TLS session
// is found in the socket's own record.
void HttpSocket_CloseHandle(SOCKET Handle, BOOLEAN Abortive)
{
    if (!IsOpen(Handle))
        return;
    PsockSocket* Record = PSOCK_Record(Handle);
    if (Record->KeptTlsSession != NULL) {
        // The close-notify must not wait longer than a send may.
        Record->BoundedNextSend = 1;
        Tls_Close((TlsSession*)Record->KeptTlsSession, Abortive);
        Record->KeptTlsSession = NULL;
    }
    // Marked after the TLS close and before closesocket, and only on a connected socket.
    if (PSOCK_Connected(Record) && Abortive)
        Record->AbortiveClose = 1;
    closesocket(Handle);
}

// Only the connect itself is asynchronous: the name lookup blocks the caller. There is no retry,
// and a connection with a TLS session is refused before anything is touched.
NTSTATUS HttpSocket_ConnectAsync(HttpClientSocket* Connection, PCSTR Host, ULONG Port, PsockControlBlock* Control)
{
    Connection->LastError = 0;
    if (Host == NULL || Host[0] == 0)
        return STATUS_ADDRESS_NOT_ASSOCIATED;
    if (Connection->Tls != NULL)
        return STATUS_NOT_IMPLEMENTED;
    ULONG Address = ResolveHost(Host);
    if (Address == INADDR_NONE) {
        ReportNoAddress(Connection, Host);
        return STATUS_ADDRESS_NOT_ASSOCIATED;
    }
    SOCKADDR_IN Remote = {};
    Remote.sin_family = AF_INET;
    Remote.sin_addr.s_addr = Address;
    Remote.sin_port = htons((USHORT)Port);
    NTSTATUS Status = PSOCK_ConnectAsync(Connection->Socket, (const sockaddr*)&Remote, sizeof Remote, Control);
    // STATUS_PENDING passes this test as well, so the code below handles only a connect refused at
    // once.
    if (NT_SUCCESS(Status))
        return Status;
    int Error = PSOCK_WSAGetLastError();
    PlvLog_Printf(TRACE_TRANSPORT, 3, "CONNECT failed (sin_addr=%X, sin_port=%X, error=%d)\n", Remote.sin_addr.s_addr,
                  (ULONG)Remote.sin_port, Error);
    Connection->SkipLinger = 1;
    HttpSocket_Close(Connection);
    Connection->LastError = (ULONG)Error;
    SysLog_WriteEntryText(0, PLVMSG_CONNECT_FAILED, (ULONG)Error, Status, 0, 0, 0, 0, NULL, 0, Host);
    return Status;
}

NTSTATUS HttpSocket_SendAsync(HttpClientSocket* Connection, PsockControlBlock* Control)
{
    // Counted before the call, because afterwards the connection may already be in use by the
    // completion.
    Connection->SendCount++;
    // Resumes where earlier sends stopped: SendLength 5000 with SendDone 3000 leaves 2000. The
    // comparison keeps the unsigned subtraction from wrapping. One call sends at most one piece
    // and does not advance SendDone itself.
    ULONGLONG Left = (ULONGLONG)Control->SendLength > Control->SendDone
                         ? (ULONGLONG)Control->SendLength - Control->SendDone
                         : 0;
    ULONG Piece = Left < HTTP_SEND_PIECE_MAX ? (ULONG)Left : HTTP_SEND_PIECE_MAX;
    NTSTATUS Status =
        PSOCK_SendAsync(Connection->Socket, (PUCHAR)Control->SendPointer + Control->SendDone, Piece, 0, Control);
    // A send that went out belongs to its completion, which may already
    // drive the request on (and abort the connection) on another thread:
    // only a call refused before that records its error.
    if (Status != STATUS_PENDING && Status != STATUS_SUCCESS)
        Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
    return Status;
}

NTSTATUS HttpSocket_RecvAsync(HttpClientSocket* Connection, PVOID Buffer, ULONG Length, ULONG Flags,
                              PsockControlBlock* Control)
{
    // Counted before the receive starts. LastError is not updated here; the returned status is the
    // only report of a refused call.
    Connection->RecvCount++;
    return PSOCK_RecvAsync(Connection->Socket, Buffer, Length, Flags, Control);
}

// Starts the disconnect but keeps the handle and the TLS session in the connection, so the socket
// still has to be closed afterwards.
NTSTATUS HttpSocket_DisconnectAsync(HttpClientSocket* Connection, PsockControlBlock* Control)
{
    if (!IsOpen(Connection->Socket))
        return STATUS_INTERNAL_ERROR;
    if (!Connection->SkipLinger)
        SetZeroLinger(Connection->Socket);
    return PSOCK_DisconnectAsync(Connection->Socket, Control);
}

NTSTATUS HttpSocket_Abort(HttpClientSocket* Connection, PsockControlBlock* Control)
{
    UNREFERENCED_PARAMETER(Control);
    if (Connection == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = PSOCK_Abort(Connection->Socket);
    // Forgotten whatever the abort returned, so a later HttpSocket_Close does nothing; the TLS
    // session, if there is one, is left in place.
    Connection->Socket = INVALID_SOCKET;
    Connection->LastError = (ULONG)PSOCK_WSAGetLastError();
    return Status;
}
