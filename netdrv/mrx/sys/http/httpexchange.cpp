// The synchronous exchange: connects (or takes over a saved connection),
// sends the request, reads the reply until it is complete, answers 401 and
// 407 challenges on the same connection, steps the TLS version down when the
// server refuses it, and maps socket errors to NT status codes. Everything
// runs on the calling thread; the reply stays in the exchange's response.
#include "textutil.h"
#include "plvhttpclient.h"

#include "devstate.h"
#include "eventlog.h"
#include "settings.h"
#include "trace.h"

namespace {

constexpr ULONG TRACE_LEVEL_FAILURE = 3;
// Two TLS steps down from the first version, so three attempts at most.
constexpr USHORT TLS_RETRIES_MAX = 1;

struct SocketErrorStatus {
    ULONG Error;  // Winsock numbering
    NTSTATUS Status;
};

const SocketErrorStatus ConnectErrors[] = {
    {10051, STATUS_NETWORK_UNREACHABLE},     // WSAENETUNREACH
    {10022, STATUS_HOST_UNREACHABLE},        // WSAEINVAL: the host name did not resolve
    {10065, STATUS_HOST_UNREACHABLE},        // WSAEHOSTUNREACH
    {10004, STATUS_IO_TIMEOUT},              // WSAEINTR: the socket layer's connect time-out
    {10060, STATUS_IO_TIMEOUT},              // WSAETIMEDOUT
    {10061, STATUS_CONNECTION_REFUSED},      // WSAECONNREFUSED
    {10054, STATUS_CONNECTION_RESET},        // WSAECONNRESET
    {10039, STATUS_ADDRESS_NOT_ASSOCIATED},  // WSAEDESTADDRREQ
    {10049, STATUS_ADDRESS_NOT_ASSOCIATED},  // WSAEADDRNOTAVAIL
    {10055, STATUS_INSUFFICIENT_RESOURCES},  // WSAENOBUFS
    {8, STATUS_INSUFFICIENT_RESOURCES},      // WSA_NOT_ENOUGH_MEMORY
    {10053, STATUS_CONNECTION_ABORTED},      // WSAECONNABORTED
};

const SocketErrorStatus ReceiveErrors[] = {
    {10054, STATUS_REMOTE_DISCONNECT},
    {10060, STATUS_IO_TIMEOUT},
    // WSAEWOULDBLOCK: the socket layer's receive time-out expired, which is
    // a reply that did not come in time, not a malformed one.
    {10035, STATUS_IO_TIMEOUT},
    {10053, STATUS_CONNECTION_ABORTED},
};

template <ULONG Count>
NTSTATUS MapSocketError(const SocketErrorStatus (&Table)[Count], ULONG Error, NTSTATUS Otherwise)
{
    for (const SocketErrorStatus& Row : Table)
        if (Row.Error == Error)
            return Row.Status;
    return Otherwise;
}

// The connection record is prepared; FALSE when the stack is too low and the
// configuration does not let the exchange go on regardless.
BOOLEAN PrepareConnection(HttpClientSocket* Connection, BOOLEAN Keep)
{
    if (HttpClientSocket_Init(Connection, Keep))
        return TRUE;
    return PlvTransport_Has(PLV_TRANSPORT_IGNORE_LOW_STACK);
}

void ReportSocketFailure(ULONG Error, NTSTATUS Status, PCWSTR Routine)
{
    SysLog_WriteEntryWide2(0, PLVMSG_SOCKET_ROUTINE_FAILED, Error, Status, 0, 0, 0, 0, NULL, Routine);
}

// Connect loop of a new connection, with the TLS version stepped down while
// the TLS layer asks for it.
NTSTATUS OpenConnection(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpConnectParams* Params = Request->ConnectParams;
    if (Params->TlsVersion == 0)
        Params->TlsVersion = (USHORT)PlvDefaultSSLVersion;
    Params->HttpRetryCount = 0;
    for (;;) {
        if (!PrepareConnection(Connection, Connection->KeepAlive))
            return STATUS_STACK_BUFFER_OVERRUN;
        Connection->HttpRetry = 0;
        if (!HttpSocket_Create(Connection))
            return STATUS_NETWORK_UNREACHABLE;
        Connection->TlsVersion = Params->TlsVersion;
        if (HttpClientSocket_Open(Connection, Request))
            return STATUS_SUCCESS;
        if (Connection->Tls != NULL || Connection->HttpRetry)
            PlvLog_Printf(TRACE_TRANSPORT, TRACE_LEVEL_FAILURE,
                          "HttpClientSocket_Connect failed: error=%d; SockRetry=%d (%d retries); HTTPRetry=%d "
                          "(%d retries), SSLProtocolVersion=%X",
                          Connection->LastError, Connection->SockRetry, Connection->ConnectRetries,
                          Connection->HttpRetry, Params->HttpRetryCount, Connection->TlsVersion);
        else
            PlvLog_Printf(TRACE_TRANSPORT, TRACE_LEVEL_FAILURE,
                          "HttpClientSocket_Connect failed: error=%d; SockRetry=%d (%d retries)",
                          Connection->LastError, Connection->SockRetry, Connection->ConnectRetries);
        if (Connection->HttpRetry && Params->HttpRetryCount++ <= TLS_RETRIES_MAX) {
            Params->TlsVersion = Connection->TlsVersion;
            HttpSocket_Close(Connection);
            // The next attempt starts from a cleared record unless it is kept.
            if (!Connection->KeepAlive)
                HttpClientSocket_Free(Connection);
            continue;
        }
        NTSTATUS Status = MapSocketError(ConnectErrors, Connection->LastError, STATUS_NETWORK_ACCESS_DENIED);
        HttpSocket_Close(Connection);
        return Status;
    }
}

// The receive that just failed saw the peer close the connection: a receive
// of 0 bytes, a TLS close notification, or the socket layer refusing to receive because the peer's
// disconnect has already been indicated.
BOOLEAN PeerClosed(const HttpClientSocket* Connection)
{
    // A TLS peer's close notification ends the stream in order; a bare TCP
    // close under TLS may be a cut and stays a failure.
    if (Connection->Tls != NULL && Tls_PeerClosed(Connection->Tls))
        return TRUE;
    if (Connection->LastRecv == 0)
        return Connection->Tls == NULL;
    if (Connection->LastError != 10051 || Connection->Socket == INVALID_SOCKET || Connection->Socket == 0)
        return FALSE;
    return !PSOCK_Record(Connection->Socket)->Connected;
}

NTSTATUS FailReceive(HttpClientSocket* Connection, PlvHttpResponse* Response, ULONG Error, NTSTATUS Status)
{
    HttpClientSocket_HandleAuthReply(Connection, Response);
    ReportSocketFailure(Error, Status, u"HttpClientSocket_Receive");
    return Status;
}

// The whole reply's deadline from Start: the first bytes' time-out plus the
// bytes the request expects at the slowest rate still taken.
LONGLONG ReplyDeadline(const PlvHttpResponse* Response, LONGLONG Start)
{
    ULONGLONG Expected = Response->BodyLimit != 0      ? Response->BodyLimit
                         : Response->CacheCapacity != 0 ? Response->CacheCapacity
                                                        : PlvReplyExpectedBytes;
    ULONG Rate = PlvReplyBytesPerSecondMin != 0 ? PlvReplyBytesPerSecondMin : 1;
    return Start + PlvSocketReceiveTimeout1 + (LONGLONG)(Expected / Rate + 1) * PLV_TICKS_PER_SECOND;
}

// The socket layer's own receive time-out is far longer than the
// exchange's: each receive waits only until the nearer deadline.
void BoundNextReceive(HttpClientSocket* Connection, LONGLONG Deadline)
{
    if (Connection->Socket == INVALID_SOCKET || Connection->Socket == 0)
        return;
    LONGLONG Left = Deadline - Time_Now();
    ULONG Ms = Left <= 0 ? 1 : Left / 10000 >= MAXULONG ? MAXULONG : (ULONG)(Left / 10000) + 1;
    PSOCK_Record(Connection->Socket)->ReceiveWaitMs = Ms;
}

NTSTATUS ReplyTimedOut(HttpClientSocket* Connection, PlvHttpResponse* Response, LONGLONG Elapsed)
{
    PlvLog_Printf(TRACE_TRANSPORT, TRACE_LEVEL_FAILURE, "HTTPSTATE_TIMEOUT: %I64d hnsec elapsed", Elapsed);
    Connection->KeepAlive = 0;
    HttpClientSocket_HandleAuthReply(Connection, Response);
    return STATUS_IO_TIMEOUT;
}

// Reads until the reply is complete, within SocketReceiveTimeout1 for the
// first bytes and SocketReceiveTimeout2 after every block, and the whole
// reply within its deadline (ReplyDeadline); a reply that trickles in too
// slowly ends too (HttpProgress_Count). No receive waits past these.
NTSTATUS ReceiveLoop(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    LONGLONG Start = Time_Now();
    LONGLONG Since = Start;
    LONGLONG Deadline = Since + PlvSocketReceiveTimeout1;
    LONGLONG Whole = ReplyDeadline(Response, Start);
    HttpProgress Progress{};
    while (!PlvHttpResponse_IsComplete(Response)) {
        BoundNextReceive(Connection, Deadline < Whole ? Deadline : Whole);
        if (HttpClientSocket_Receive(Connection, Response)) {
            Since = Time_Now();
            Deadline = Since + PlvSocketReceiveTimeout2;
            if (PlvHttpResponse_IsComplete(Response))
                continue;
            if (!HttpProgress_Count(&Progress, Since, Connection->Received)) {
                Connection->KeepAlive = 0;
                return STATUS_IO_TIMEOUT;
            }
            if (Since > Whole)
                return ReplyTimedOut(Connection, Response, Since - Start);
            continue;
        }
        if (PeerClosed(Connection)) {
            // Nothing more can arrive: the body ends here or the reply is cut.
            Connection->KeepAlive = 0;
            if (PlvHttpResponse_EndsAtClose(Response))
                return STATUS_SUCCESS;
            return FailReceive(Connection, Response, Connection->LastError, STATUS_REMOTE_DISCONNECT);
        }
        if (Connection->LastError != 0) {
            ULONG Error = Connection->LastError;
            return FailReceive(Connection, Response, Error,
                               MapSocketError(ReceiveErrors, Error, STATUS_INVALID_NETWORK_RESPONSE));
        }
        LONGLONG Now = Time_Now();
        if (Now > Deadline || Now > Whole)
            return ReplyTimedOut(Connection, Response, Now - Start);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReceiveReply(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    NTSTATUS Status = ReceiveLoop(Connection, Response);
    if (Connection->Socket != INVALID_SOCKET && Connection->Socket != 0)
        PSOCK_Record(Connection->Socket)->ReceiveWaitMs = 0;
    return Status;
}

}

BOOLEAN HttpProgress_Count(HttpProgress* Progress, LONGLONG Now, ULONG Bytes)
{
    if (Progress->WindowStart == 0) {
        Progress->WindowStart = Now;
        Progress->WindowBytes = Bytes;
        return TRUE;
    }
    Progress->WindowBytes += Bytes;
    if (Now - Progress->WindowStart < PlvResponseProgressWindow)
        return TRUE;
    if (Progress->WindowBytes < PlvResponseProgressBytes) {
        PlvLog_Printf(TRACE_TRANSPORT, TRACE_LEVEL_FAILURE, "HTTPSTATE_TIMEOUT: %I64d bytes in %I64d hnsec, too slow",
                      Progress->WindowBytes, Now - Progress->WindowStart);
        return FALSE;
    }
    Progress->WindowStart = Now;
    Progress->WindowBytes = 0;
    return TRUE;
}

NTSTATUS HttpClientSocket_Connect(HttpClientSocket* Connection, HttpExchange* Exchange)
{
    if (PlvTransportOff)
        return STATUS_NETWORK_ACCESS_DENIED;
    PlvHttpRequest* Request = Exchange->Request;
    PlvHttpResponse* Response = Exchange->Response;
    if (Connection->Reused) {
        if (!PrepareConnection(Connection, TRUE))
            return STATUS_STACK_BUFFER_OVERRUN;
        HttpAuthParams* Auth = Request->ConnectParams->AuthParams;
        if (Auth != NULL && Auth->AuthMethod == HTTP_AUTH_NTLM)
            Request->Flags |= HTTP_REQUEST_AUTHENTICATED;
    } else {
        NTSTATUS Status = OpenConnection(Connection, Request);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    for (;;) {
        if (!HttpClientSocket_Send(Connection, Request)) {
            ULONG Error = Connection->LastError;
            HttpClientSocket_HandleAuthReply(Connection, Response);
            ReportSocketFailure(Error, STATUS_UNEXPECTED_NETWORK_ERROR, u"HttpClientSocket_Send");
            return STATUS_UNEXPECTED_NETWORK_ERROR;
        }
        NTSTATUS Status = ReceiveReply(Connection, Response);
        if (Status != STATUS_SUCCESS)
            return Status;
        if (HttpClientSocket_HandleAuthReply(Connection, Response) != 0)
            break;
    }
    HttpBody* Body = Response->Body;
    if (Body != NULL && Body->Chunked && !Body->ChunkState.Done)
        return STATUS_RECEIVE_PARTIAL;
    return STATUS_SUCCESS;
}

NTSTATUS HttpClient_Exchange(HttpExchange* Exchange)
{
    HttpClientSocket Connection;
    RtlZeroMemory(&Connection, sizeof Connection);
    Connection.Socket = INVALID_SOCKET;
    NTSTATUS Status = HttpClientSocket_Connect(&Connection, Exchange);
    HttpSocket_Close(&Connection);
    HttpClientSocket_Free(&Connection);
    return Status;
}

PCSTR PlvHttp_MethodName(ULONG Method)
{
    switch (Method) {
    case 0x21: return "GET";
    case 0x22: return "POST";
    default: return NULL;
    }
}
