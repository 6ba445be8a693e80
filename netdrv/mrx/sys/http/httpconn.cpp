// One HTTP connection of the driver: preparing the record, opening it
// (socket options, time-outs, TLS, connect), sending a request with its body
// (the NTLM upload's first header block waits for the server's answer),
// receiving into the response, and the decision after a complete reply to
// send again, keep the connection or close it. The file part of an upload is
// sent by the senders in httpupload.cpp.
#include "plvhttpclient.h"

#include "devstate.h"
#include "eventlog.h"
#include "pool.h"
#include "textutil.h"
#include "settings.h"
#include "trace.h"
#include "tracedump.h"
#include "uploadjob.h"

namespace {

// The connect-parameter bit that a 417 reply withdraws before the headers
// go out again.
constexpr ULONG ConnectFlagWithdrawnBy417 = 0x4;
// Bytes of stack an exchange needs below its connection set-up.
constexpr ULONG_PTR StackReserve = 4095;
// Status bits of HttpAuthParams.AuthMethod that mark an NTLM handshake
// still running with a proxy.
constexpr ULONG NtlmHandshakeBits = HTTP_AUTH_NTLM | HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_PROXY;


BOOLEAN IsOpen(SOCKET Socket) { return Socket != INVALID_SOCKET && Socket != 0; }

BOOLEAN EnsureRecvBuffer(HttpClientSocket* Connection)
{
    if (Connection->RecvBuffer == NULL)
        Connection->RecvBuffer = (PUCHAR)Pool_Alloc(HTTP_RECV_BUFFER_BYTES, PLV_TAG_MISC);
    return Connection->RecvBuffer != NULL;
}

// Reads the option into *Before, then switches it on; *Before becomes 1
// when the switch succeeded.
void SwitchOn(SOCKET Socket, int Level, int Option, PUCHAR Before)
{
    int Value = 0;
    int Length = sizeof Value;
    if (getsockopt(Socket, Level, Option, (char*)&Value, &Length) == 0)
        *Before = Value != 0;
    Value = 1;
    if (setsockopt(Socket, Level, Option, (const char*)&Value, sizeof Value) == 0)
        *Before = 1;
}

// Tells the credentials which connection they are used on.
void NoteConnection(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpConnectParams* Params = Request->ConnectParams;
    if (Params != NULL && Params->AuthParams != NULL)
        Params->AuthParams->ConnectionId = (ULONGLONG)Connection->Socket;
}

BOOLEAN IsRetryHost(const AString* Host)
{
    if (PlvSocketConnectRetryHosts == NULL || !ValueList_HasItems(PlvSocketConnectRetryHosts) ||
        Host->Buffer == NULL || Host->Length == 0)
        return FALSE;
    return ValueList_Find(PlvSocketConnectRetryHosts, Host->Buffer, 0) >= 0;
}

BOOLEAN IsHttps(const AString* Scheme)
{
    return Scheme->Buffer != NULL && Scheme->Length == 8 && _strnicmp(Scheme->Buffer, "https://", 8) == 0;
}

// The bytes of a body held in memory, at most Limit of them.
PCVOID BodyBytes(HttpBody* Body, ULONGLONG Limit, PULONG Length)
{
    *Length = 0;
    if (Body == NULL || Body->Stream == NULL || Body->Stream->Buffer.Data == NULL)
        return NULL;
    ULONG Used = Body->Stream->Buffer.Used;
    *Length = Limit < Used ? (ULONG)Limit : Used;
    return Body->Stream->Buffer.Data;
}

BOOLEAN SendAll(HttpClientSocket* Connection, PCVOID Data, ULONG Length)
{
    if (Length == 0)
        return TRUE;
    return HttpSocket_Send(Connection, Data, Length) == (LONG)Length;
}

// The header block, built anew for every round of the NTLM upload. A body
// in memory that fits behind it goes out in the same send (*BodySent): a
// second small send would wait for the acknowledgement of the first, which
// the peer delays while it waits for the rest of the request.
BOOLEAN SendHeaders(HttpClientSocket* Connection, PlvHttpRequest* Request, PCVOID Body, ULONG BodyLength,
                    PBOOLEAN BodySent)
{
    *BodySent = FALSE;
    AString Text;
    AString_Init(&Text);
    if (PlvHttpRequest_BuildHeaders(Request, Connection->AuthParams, &Text) != S_OK) {
        AString_Free(&Text);
        Connection->LastError = WSAENOBUFS;
        return FALSE;
    }
    Log_HttpHeaderText(3, "SENDING CLIENT REQUEST", Text.Buffer, Text.Length);
    ULONG HeaderLength = Text.Length;
    if (BodyLength != 0 && AString_Append(&Text, (PCSTR)Body, (LONG)BodyLength))
        *BodySent = TRUE;
    if (IsOpen(Connection->Socket))
        PSOCK_Record(Connection->Socket)->BoundedNextSend = 1;
    BOOLEAN Sent = SendAll(Connection, Text.Buffer, *BodySent ? Text.Length : HeaderLength);
    AString_Free(&Text);
    return Sent;
}

enum InterimResult { InterimContinue, InterimSendAgain, InterimFailed };

// The answer to the first NTLM header block of an upload (announced with a
// length of 0): ContinueReceiveTimeout1 for the first bytes, then
// ContinueReceiveTimeout2 after each block that brought some.
InterimResult ReceiveInterimReply(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    PlvHttpResponse* Reply = PlvHttpResponse_New();
    if (Reply == NULL) {
        Connection->LastError = WSAENOBUFS;
        return InterimFailed;
    }
    InterimResult Result = InterimFailed;
    LONGLONG Deadline = Time_Now() + PlvContinueReceiveTimeout1;
    BOOLEAN Complete = FALSE;
    while (!(Complete = PlvHttpResponse_IsComplete(Reply) != 0)) {
        if (HttpClientSocket_Receive(Connection, Reply)) {
            Deadline = Time_Now() + PlvContinueReceiveTimeout2;
            continue;
        }
        // A failed receive, or a peer that closed: nothing more will come.
        if (Connection->LastRecv == 0 && Connection->Tls == NULL) {
            HttpSocket_Close(Connection);
            Connection->LastError = WSAECONNRESET;
            break;
        }
        if (Connection->LastRecv != 0 && Connection->LastError != 0)
            break;
        if (Time_Now() > Deadline) {
            HttpSocket_Close(Connection);
            Connection->LastError = WSAETIMEDOUT;
            break;
        }
    }
    if (Complete) {
        HttpHeaderSet* Headers = Reply->Headers;
        LONG Status = Headers != NULL ? Headers->StatusCode : 0;
        PlvLog_Printf(TRACE_TRANSPORT, 1, "RECEIVED HTTP RESPONSE: %d\n", Status);
        if (Headers != NULL && Headers->Got100) {
            Result = InterimContinue;
        } else if (Headers != NULL && Headers->Got417) {
            if (Request->ConnectParams != NULL)
                Request->ConnectParams->Flags &= ~ConnectFlagWithdrawnBy417;
            Result = InterimSendAgain;
        } else if ((Status == 401 || Status == 407) && HttpClientSocket_HandleAuthReply(Connection, Reply) == 0) {
            Result = InterimSendAgain;
        }
    }
    PlvHttpResponse_Release(Reply);
    return Result;
}

}

ULONG_PTR Stack_GetLimits()
{
    ULONG_PTR Low, High;
    IoGetStackLimits(&Low, &High);
    volatile UCHAR Here = 0;
    ULONG_PTR Current = (ULONG_PTR)&Here;
    return Current > Low && Current <= High ? Current - Low : 0;
}

BOOLEAN HttpClientSocket_Init(HttpClientSocket* Connection, BOOLEAN Keep)
{
    ULONG_PTR StackLeft = Stack_GetLimits();
    if (Keep) {
        HttpSocket_ResetKeep(Connection);
        EnsureRecvBuffer(Connection);
    } else {
        RtlZeroMemory(Connection, sizeof *Connection);
        Connection->Socket = INVALID_SOCKET;
    }
    if (StackLeft > StackReserve)
        return TRUE;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_Init detected low stack size (%p)\n", (PVOID)StackLeft);
    UNICODE_STRING Routine;
    RtlInitUnicodeString(&Routine, u"HttpClientSocket_Init");
    SysLog_WriteEntry(0, PLVMSG_LOW_STACK, 0, STATUS_STACK_BUFFER_OVERRUN, 0, 0, 0, 0, &StackLeft, sizeof StackLeft,
                      &Routine);
    return FALSE;
}

BOOLEAN HttpClientSocket_StartTls(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpClientConfig* Config = Request->Config;
    if (!IsHttps(&Config->Server.Scheme))
        return TRUE;
    Connection->Tls = TlsSession_New(Connection->TlsVersion, &Request->UserKey, &Config->Server, &Config->Proxy);
    if (Connection->Tls == NULL)
        return FALSE;
    if (Config->Proxy.Url.Length != 0)
        TlsSession_SetTunnelTarget(Connection->Tls, &Config->Server);
    return TRUE;
}

BOOLEAN HttpClientSocket_Open(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpClientConfig* Config = Request->Config;
    if (PlvTransport_Has(PLV_TRANSPORT_KEEP_ALIVE))
        SwitchOn(Connection->Socket, SOL_SOCKET, SO_KEEPALIVE, &Connection->KeepAliveOption);
    if (PlvTransport_Has(PLV_TRANSPORT_NO_DELAY))
        SwitchOn(Connection->Socket, IPPROTO_TCP, TCP_NODELAY, &Connection->NoDelayOption);
    if (!EnsureRecvBuffer(Connection)) {
        Connection->LastError = WSAENOBUFS;
        return FALSE;
    }
    HttpSocket_SetTimeouts(Connection, Config->ReadTimeout, 0, 1);
    HttpSocket_SetTimeouts(Connection, Config->WriteTimeout, 0, 2);
    NoteConnection(Connection, Request);
    Connection->SockRetry = IsRetryHost(&Config->Server.Host);

    BOOLEAN Proxy = Config->Proxy.Url.Length != 0;
    if (!HttpClientSocket_StartTls(Connection, Request))
        return FALSE;
    const URLString* Target = Proxy ? &Config->Proxy : &Config->Server;
    BOOLEAN Tunnel = Connection->Tls != NULL && Proxy && PlvTransport_Has(PLV_TRANSPORT_TUNNEL_AUTH);
    if (Tunnel) {
        HttpObject_AddRef(Request);
        Connection->TunnelRequest = Request;
    }
    ULONG Connected = HttpSocket_Connect(Connection, Target->Host.Buffer, Target->Port);
    if (Tunnel) {
        Connection->TunnelRequest = NULL;
        PlvHttpRequest_Release(Request);
    }
    // A connect retry runs on a fresh socket.
    NoteConnection(Connection, Request);
    return Connected != 0;
}

BOOLEAN HttpClientSocket_Send(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpUploadBody* Upload = Request->UploadBody;
    UPLOADTHREADPARAMS* Job = Upload != NULL ? Upload->Job : NULL;
    if (Job != NULL)
        UploadJob_RaiseStatus(Job, UPLOAD_JOB_SENDING_HEADERS);

    for (;;) {
        ULONGLONG ContentLength = PlvHttpRequest_GetContentLength(Request);
        ULONG Length = 0;
        PCVOID Bytes = ContentLength != 0 && Upload == NULL ? BodyBytes(Request->Body, ContentLength, &Length) : NULL;
        BOOLEAN BodySent;
        if (!SendHeaders(Connection, Request, Bytes, Length, &BodySent))
            return FALSE;
        if (ContentLength == 0)
            return TRUE;
        if (Upload == NULL) {
            HttpBody* Body = Request->Body;
            Log_HttpBody(TRACE_TRANSPORT, 1, 1, Body->MaskInLog, &Body->ContentType, "SENDING DATA", Bytes, Length);
            return BodySent || SendAll(Connection, Bytes, Length);
        }
        if ((Request->Flags & HTTP_REQUEST_EMPTY_CONTENT) == 0)
            break;
        Request->Flags &= ~HTTP_REQUEST_EMPTY_CONTENT;
        InterimResult Interim = ReceiveInterimReply(Connection, Request);
        if (Interim == InterimFailed)
            return FALSE;
        if (Interim == InterimContinue)
            break;
    }

    ULONG Length;
    PCVOID Metadata = BodyBytes(Request->Body, (ULONGLONG)-1, &Length);
    Log_DataDump(TRACE_TRANSPORT, 3, 1, "SENDING METADATA", Metadata, Length);
    if (Job != NULL && (UploadJob_Flags(Job) & UPLOAD_JOB_WORK_FILE) != 0)
        return HttpClientSocket_SeqSendWorkFile(Connection, Request, Metadata, Length);
    if (!SendAll(Connection, Metadata, Length))
        return FALSE;
    Upload->TotalSent = Length;

    if (Job != NULL && (UploadJob_Flags(Job) & UPLOAD_JOB_BLOCK_FILES) != 0)
        return HttpClientSocket_SeqSendBufferedFile(Connection, Request);
    if (Job != NULL)
        return HttpClientSocket_SeqSendFile(Connection, Request);
    return HttpClientSocket_SendFile(Connection, Request);
}

BOOLEAN HttpClientSocket_Receive(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    if (!EnsureRecvBuffer(Connection)) {
        Connection->LastError = WSAENOBUFS;
        return FALSE;
    }
    BOOLEAN Received = FALSE;
    Connection->Received = 0;
    for (;;) {
        // A body streaming into a prefetch buffer is received into it: a
        // copy of every byte less, and as much as has arrived at each
        // receive (a receive gives what is there without waiting for more).
        ULONG Room = HTTP_RECV_IN_PLACE_BYTES;
        PUCHAR Into = PlvHttpResponse_BodyRoom(Response, &Room);
        if (Into == NULL) {
            Into = Connection->RecvBuffer;
            Room = HTTP_RECV_BUFFER_BYTES;
        }
        LONG Count = HttpSocket_Recv(Connection, Into, Room, 0);
        Connection->LastRecv = (ULONG)Count;
        if (Count == 0)
            break;
        if (Count < 0)
            return FALSE;
        Received = TRUE;
        Connection->Received += (ULONG)Count;
        HRESULT Result = PlvHttpResponse_ProcessReceived(Response, Into, (ULONG)Count);
        if (Result < 0) {
            Connection->LastError = Result == PLV_E_ABORTED ? WSAECONNABORTED : WSAENOBUFS;
            return FALSE;
        }
        // A full buffer may mean more is waiting, but a receive after the
        // last byte of a kept-alive reply would block until the socket
        // layer's time-out.
        if ((ULONG)Count < Room || PlvHttpResponse_IsComplete(Response))
            break;
    }
    return Received;
}

ULONG HttpClientSocket_HandleAuthReply(HttpClientSocket* Connection, PlvHttpResponse* Response)
{
    if (!IsOpen(Connection->Socket))
        return 1;
    HttpHeaderSet* Headers = Response != NULL ? Response->Headers : NULL;
    if (Headers != NULL && Headers->Complete) {
        Log_HeaderSet(Headers, "RECEIVED SERVER RESPONSE");
        if (Headers->CloseAfter)
            Connection->KeepAlive = 0;
        LONG Status = Headers->StatusCode;
        if (Status == 401 || Status == 407) {
            if (HttpAuth_SelectMethod(Connection, Response) == STATUS_RETRY) {
                PlvHttpResponse_ResetForConnectionRetry(Response);
                return 0;
            }
        } else if (Connection->AuthParams != NULL) {
            HttpAuthParams* Auth = Connection->AuthParams;
            if ((Auth->AuthMethod & HTTP_AUTH_FROM_SERVER) == 0 && (Auth->AuthMethod & HTTP_AUTH_NTLM) != 0 &&
                (Auth->AuthMethod & (HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_PROXY)) != 0)
                Auth->AuthMethod &= ~NtlmHandshakeBits;
        }
        PsockSocket* Record = PSOCK_Record(Connection->Socket);
        if (Connection->KeepAlive && Status >= 200 && Status <= 299 && PSOCK_Connected(Record)) {
            Record->KeptTlsSession = Connection->Tls;
            Connection->Tls = NULL;
            Record->KeptSince = Time_Now();
            return 1;
        }
    }
    HttpSocket_Close(Connection);
    return 1;
}

void HttpClientSocket_Free(HttpClientSocket* Connection)
{
    if (Connection->Tls != NULL) {
        TlsSession_Free(Connection->Tls);
        Connection->Tls = NULL;
    }
    if (Connection->RecvBuffer != NULL) {
        Pool_Free(Connection->RecvBuffer);
        Connection->RecvBuffer = NULL;
    }
    if (Connection->AuthParams != NULL) {
        HttpAuthParams_Release(Connection->AuthParams);
        Connection->AuthParams = NULL;
    }
    ByteBuffer_Free(&Connection->Buffer);
}

SOCKET HttpClientSocket_GetHandle(HttpClientSocket* Connection) { return Connection->Socket; }
