// One send of a content or change command and the reply codes they share.
#include "commandsend.h"

#include "propfinddump.h"
#include "savedconn.h"
#include "servermap.h"
#include "settings.h"
#include "trace.h"

PlvSendOutcome PlvCommand_Send(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvCommandSender Sender,
                               HttpExchange* Exchange, NTSTATUS* Status, PLONG Code)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "Submitting RequestURI=%Z", &Exchange->Request->Headers->Command);
    NTSTATUS Sent;
    switch (Sender) {
    case PLV_SENDER_CONTEXT: Sent = PlvHttp_SendForContext(RxContext, Exchange); break;
    case PLV_SENDER_SESSION: Sent = PlvHttp_SendForSession(Session, Exchange); break;
    default: Sent = HttpClient_Exchange(Exchange); break;
    }
    if ((PlvEventLogOptions & EVENTLOG_HTTP_DUMPS) != 0)
        PlvHttpDump_Write(Exchange);
    // The response may be absent even after the send, and only a complete header set with a
    // non-zero status code counts as a reply.
    HttpHeaderSet* Reply = Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
    BOOLEAN StatusLine = Reply != NULL && Reply->Complete && Reply->StatusCode != 0;
    *Code = StatusLine ? Reply->StatusCode : 0;
    *Status = Sent;
    // *Code is 0 here. A send error is passed on, while a send that reported success becomes
    // STATUS_UNSUCCESSFUL, so the caller can't mistake it for an answered command.
    if (!StatusLine) {
        if (Sent == STATUS_SUCCESS)
            *Status = STATUS_UNSUCCESSFUL;
        return PLV_SEND_NO_REPLY;
    }
    // A failed send can still have a status code in *Code; the outcome tells it apart from a
    // normal reply.
    return Sent == STATUS_SUCCESS ? PLV_SEND_REPLY : PLV_SEND_FAILED;
}

NTSTATUS PlvCommand_OtherCode(LONG Code)
{
    if (Code == 407)
        return STATUS_LOGON_FAILURE;
    // For example, 503 gives STATUS_ACCESS_DENIED and 404 gives STATUS_UNEXPECTED_NETWORK_ERROR.
    return Code >= 500 ? STATUS_ACCESS_DENIED : STATUS_UNEXPECTED_NETWORK_ERROR;
}

NTSTATUS PlvCommand_RefusedStatus(PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Map != NULL && (Map->StateFlags & SERVERMAP_STATE_CONNECTED) != 0)
        return STATUS_PRIVILEGE_NOT_HELD;
    return STATUS_LOGON_FAILURE;
}

BOOLEAN PlvCommand_TakeHeader(HttpExchange* Exchange, PCSTR Name, AString* Text)
{
    // Freed first, so that a missing response doesn't leave the previous text behind.
    AString_Free(Text);
    HttpHeaderSet* Reply = Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
    return Reply != NULL && HeaderSet_GetValue(Reply, Name, Text) == 0;
}
