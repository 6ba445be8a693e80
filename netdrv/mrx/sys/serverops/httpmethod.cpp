/*
 * Sends a single GET or POST described by an operation, answers login challenges on the way and
 * leaves the reply in that operation. The exchange is set up once; each pass then builds the
 * headers, sends, and either ends or adds credentials for another pass. Afterwards the result is
 * recorded and the reply copied out, which has to happen before the exchange is freed.
 */
#include "httpmethod.h"

#include "logname.h"
#include "pool.h"
#include "request.h"
#include "response.h"
#include "savedconn.h"
#include "textutil.h"
#include "trace.h"

namespace {

// A challenge is answered at most this often before the reply stands.
constexpr ULONG AuthPassesMax = 3;

// Redirects and other 3xx codes count as success. 404 and 500 both become STATUS_UNSUCCESSFUL; the
// exact code is kept in Op->Result.HttpStatus.
NTSTATUS MapHttpStatus(LONG Code)
{
    if (Code >= 200 && Code <= 399)
        return STATUS_SUCCESS;
    if (Code == 401 || Code == 407)
        return STATUS_LOGON_FAILURE;
    return Code == 503 ? STATUS_SERVER_DISABLED : STATUS_UNSUCCESSFUL;
}

ULONG AuthMethod(HttpConnectParams* Params)
{
    return Params != NULL && Params->AuthParams != NULL ? Params->AuthParams->AuthMethod : 0;
}

// The reply's header lines into Results, its body into ReplyBody or, when it
// went to ReplyFile, its length.
NTSTATUS KeepReply(HttpExchange* Exchange, PlvServerOp* Op)
{
    AString Lines{};
    if (HeaderSet_Format(Exchange->Response->Headers, &Lines) != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    // One byte more than the text for the terminator, since Results carries no length: 12 bytes of
    // header lines take 13.
    PCHAR Text = (PCHAR)Pool_Alloc(Lines.Length + 1, PLV_TAG_MISC);
    if (Text != NULL) {
        RtlCopyMemory(Text, Lines.Buffer, Lines.Length);
        Text[Lines.Length] = 0;
    }
    AString_Free(&Lines);
    if (Text == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Op->Results = Text;
    HttpBody* Body = Exchange->Response->Body;
    // The body already went to the file through the sink, so only its length is recorded.
    if (Op->ReplyFile != NULL) {
        Op->ReplyBodyLength = Body != NULL && Body->Stream != NULL ? (ULONGLONG)DataStream_GetLength(Body->Stream) : 0;
        return STATUS_SUCCESS;
    }
    PCSTR Data;
    ULONG Length;
    // A reply without a body is still a kept reply; ReplyBody is then left untouched.
    if (!PlvHttpResponse_GetMemoryBody(Exchange->Response, &Data, &Length) || Length == 0)
        return STATUS_SUCCESS;
    Op->ReplyBody = (PUCHAR)Pool_Alloc(Length, PLV_TAG_MISC);
    if (Op->ReplyBody == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Op->ReplyBody, Data, Length);
    Op->ReplyBodyLength = Length;
    return STATUS_SUCCESS;
}

}

NTSTATUS PlvHttp_DoHTTPMethod(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    PCSTR Method = Op->Kind == PLVOP_HTTP_GET ? "GET" : Op->Kind == PLVOP_HTTP_POST ? "POST" : NULL;
    if (Method == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN Post = Op->Kind == PLVOP_HTTP_POST;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_DoHTTPMethod started: %s", Method);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, Method, NULL, 0, Op, &Exchange);
    ULONG MethodWord = 0;
    LONG Code = 0;
    if (Status == STATUS_SUCCESS) {
        // The sink has to be in place before the first send, or the body would be collected in
        // memory.
        if (Op->ReplyFile != NULL)
            PlvHttpResponse_SetBodySink(Exchange.Response, Op->ReplyFile);
        if (Op->RequestBits & PLV_HTTP_USER_HEADERS)
            Exchange.Request->Flags |= HTTP_REQUEST_USER_HEADERS;
        // Remembers whether the request already carries Basic or NTLM credentials, which decides
        // below what a 401 means.
        MethodWord = AuthMethod(Exchange.ConnectParams);
        PlvRequest_SetTlsVersion(Exchange.ConnectParams, Session);
        // Appended once ahead of the loop; inside it each further pass would add the body again.
        if (Post && Op->BodyLength != 0 && RequestBody_Append(Exchange.RequestBody, Op->Body, Op->BodyLength) != 0)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG Pass = 0; Status == STATUS_SUCCESS && Pass < AuthPassesMax; Pass++) {
        ANSI_STRING HeaderText;
        RtlInitAnsiString(&HeaderText, Op->ExtraPath);
        if (PlvHttpRequest_BuildPreparedHeaders(Exchange.Request, Method, Op->NamePattern, &HeaderText, NULL, NULL) != 0) {
            Status = STATUS_INVALID_PARAMETER;
            break;
        }
        Status = PlvHttp_SendForSession(Session, &Exchange);
        HttpHeaderSet* Reply = Exchange.Response->Headers;
        // Without a complete header set there is no HTTP code to judge: Code stays 0 and the
        // transport status stands. A partial receive with complete headers goes on and is judged
        // by its code.
        if ((Status != STATUS_SUCCESS && Status != STATUS_RECEIVE_PARTIAL) || Reply == NULL || !Reply->Complete)
            break;
        Code = Reply->StatusCode;
        Status = MapHttpStatus(Code);
        if (Code != 401 && Code != 407)
            break;
        ULONG Offered = HttpAuth_ParseChallenge(Exchange.Response, Session, State);
        // The credentials were sent and refused, so sending them again is pointless. With a
        // challenge in the reply the status becomes STATUS_NETWORK_SESSION_EXPIRED, without one it
        // stays STATUS_LOGON_FAILURE.
        if ((MethodWord & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0) {
            if (Offered != 0)
                Status = STATUS_NETWORK_SESSION_EXPIRED;
            break;
        }
        // No usable method was offered, or this is the last pass (Pass 2 of 0 to 2); the 401 or
        // 407 stands as the result.
        if ((Offered & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) == 0 || Pass + 1 == AuthPassesMax)
            break;
        PlvRequest_SetupAuth(Exchange.ConnectParams, State, Session, FALSE);
        MethodWord = AuthMethod(Exchange.ConnectParams);
        PlvHttpResponse_ResetForConnectionRetry(Exchange.Response);
        // The old code is dropped, so that a failed resend is not recorded with the 401 of the
        // pass before; the success status keeps the loop running.
        Code = 0;
        Status = STATUS_SUCCESS;
    }
    if (Exchange.Response != NULL) {
        Status = PlvHttp_ProcessServerResponse(Method, 0, Status, &Exchange, Op);
        PlvRequest_AttachServerMap(Exchange.ConnectParams, State, Session);
        Op->Result.HttpStatus = (USHORT)Code;
        Op->Result.Status = Status;
        // Session and operation keep the outcome of the request itself, before KeepReply replaces
        // Status.
        Session->LastStatus = Status;
        // From here the return value tells only whether the reply was kept. A 404 can thus return
        // STATUS_SUCCESS, and callers have to read Op->Result for the outcome.
        if (Status != STATUS_INSUFFICIENT_RESOURCES && Code != 0)
            Status = KeepReply(&Exchange, Op);
    }
    PlvHttp_FreeRequest(&Exchange);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_DoHTTPMethod stopped: Method=%s; Status=%s (%X)", Method,
                  Log_NtStatusName(Status), Status);
    return Status;
}
