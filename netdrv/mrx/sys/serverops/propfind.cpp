// PROPFIND of the user session and of workers. A send that fails before a
// reply keeps its transport status and skips the reply evaluation; a 401 or
// 407 is answered at most three times, and the web credentials get one
// further try.
#include "propfind.h"

#include "nt/ntfsrtl.h"

#include "httpdump.h"
#include "logname.h"
#include "pool.h"
#include "request.h"
#include "response.h"
#include "savedconn.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "xmlbody.h"

namespace {

constexpr ULONG AuthPassesMax = 3;

NTSTATUS MapPropfindStatus(LONG HttpStatus)
{
    if (HttpStatus == 404)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return HttpStatus >= 500 ? STATUS_INVALID_NETWORK_RESPONSE : STATUS_UNEXPECTED_NETWORK_ERROR;
}

NTSTATUS CopyRawReply(PlvHttpResponse* Response, PVOID* Results)
{
    PCSTR Body;
    ULONG Length;
    if (!PlvHttpResponse_GetMemoryBody(Response, &Body, &Length) || Body == NULL)
        return STATUS_SUCCESS;
    PlvRawReply* Raw = (PlvRawReply*)Pool_Alloc(offsetof(PlvRawReply, Data) + Length + 1, PLV_TAG_MISC);
    if (Raw == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Raw->Data, Body, Length);
    Raw->Buffer.Data = Raw->Data;
    Raw->Buffer.Used = Raw->Buffer.Capacity = Length;
    *Results = Raw;
    return STATUS_SUCCESS;
}

// The first "." cuts the text; the rest is compared.
ANSI_STRING UpToDot(PCSTR Text)
{
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    LONG Dot = AnsiStr_FindChar(&View, '.');
    if (Dot >= 0)
        View.Length = (USHORT)Dot;
    return View;
}

}

PCSTR PlvHttp_NRExPropfindBody(ULONG QueryFlags, BOOLEAN HasTarget, BOOLEAN SiteInfo)
{
    if (QueryFlags == PLV_QUERY_NAME_PARENTS)
        return PlvXmlBody_Text(PLV_BODY_NAME_PARENTS);
    if (!HasTarget)
        return PlvXmlBody_Text(PLV_BODY_FOLDER);
    if (SiteInfo)
        return PlvXmlBody_Text(PLV_BODY_SITE_INFO);
    return PlvXmlBody_Text((QueryFlags & PLV_QUERY_WITH_PARENTS) != 0 ? PLV_BODY_ITEM_PARENTS : PLV_BODY_ITEM);
}

NTSTATUS PlvHttp_NRExPropfind(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    ULONG Depth = Op->RequestBits;
    if (Depth > 1)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN SiteInfo = Depth == 0 && Op->Target[0] == 0;
    if (SiteInfo)
        RtlCopyMemory(Op->Target, PLV_SITE_INFO_TARGET, sizeof PLV_SITE_INFO_TARGET);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExPropfind started: Target=%s; Depth=%d (NestLevel=%d, QueryFlags=%X)",
                  Op->Target[0] != 0 ? Op->Target : "(ROOT)", Depth, Op->NestLevel, Op->QueryFlags);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, "POST", "PROPFIND", SiteInfo ? PLV_SETUP_SITE_INFO : 0,
                                           Op, &Exchange);
    ULONG QueryFlags = Op->QueryFlags;
    ULONG Method = 0;
    if (Status == STATUS_SUCCESS) {
        HttpConnectParams* Params = Exchange.ConnectParams;
        Method = Params->AuthParams != NULL ? Params->AuthParams->AuthMethod : 0;
        PlvRequest_SetTlsVersion(Params, Session);
        if (QueryFlags & PLV_QUERY_RESTRICT_NAME) {
            Exchange.Request->Flags |= HTTP_REQUEST_RSC;
            QueryFlags &= ~PLV_QUERY_RESTRICT_NAME;
        }
        if (HeaderSet_SetInt(Exchange.RequestHeaders, "Depth", (LONG)Depth) != 0 ||
            !AString_Assign(&Exchange.RequestBody->ContentType, "text/xml", -1) ||
            PlvHttpRequest_AppendBody(Exchange.Request, PlvHttp_NRExPropfindBody(QueryFlags, Op->Target[0] != 0, SiteInfo)) != 0)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG AuthCounter = 0;
    for (ULONG Pass = 0; Status == STATUS_SUCCESS && Pass <= AuthPassesMax; Pass++) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "Submitting RequestURI=%Z", &Exchange.Request->Headers->Command);
        Status = PlvHttp_SendForSession(Session, &Exchange);
        if ((PlvEventLogOptions & EVENTLOG_HTTP_DUMPS) != 0)
            PlvHttpDump_Write(&Exchange);
        HttpHeaderSet* Reply = Exchange.Response->Headers;
        if ((Status != STATUS_SUCCESS && Status != STATUS_RECEIVE_PARTIAL) || Reply == NULL || !Reply->Complete) {
            if (Status == STATUS_SUCCESS)
                Status = STATUS_UNSUCCESSFUL;
            Op->Result.Status = Status;
            goto Exit;
        }
        BOOLEAN Again = FALSE;
        LONG Code = Reply->StatusCode;
        if (Code == 207) {
            UNICODE_STRING Target{};
            UString Wide{};
            if (SiteInfo) {
                Status = CopyRawReply(Exchange.Response, &Op->Results);
            } else if (!UString_AssignUtf8(&Wide, Op->Target, -1)) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                Target = {Wide.Length, Wide.MaximumLength, Wide.Buffer};
                PtrVector* Entries = NULL;
                Status = Depth == 1 ? PlvHttp_NRExParsePropfindChildrenResponse(State, Session, Depth, QueryFlags, &Target,
                                                                                 Op->UserId, Exchange.Response, &Entries)
                                    : PlvHttp_NRExParsePropfindResponse(State, Session, Depth, QueryFlags, &Target,
                                                                        Op->UserId, Exchange.Response, &Entries);
                Op->Results = Entries;
            }
            AString_Free(&Wide);
        } else if (Code == 401 || Code == 407) {
            Status = STATUS_LOGON_FAILURE;
            ULONG Offered = HttpAuth_ParseChallenge(Exchange.Response, Session, State);
            if ((Method & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0) {
                if (Offered != 0)
                    Status = STATUS_NETWORK_SESSION_EXPIRED;
            } else if ((Offered & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0 && Pass < AuthPassesMax) {
                PlvRequest_SetupAuth(Exchange.ConnectParams, State, Session, FALSE);
                Method = Exchange.ConnectParams->AuthParams != NULL ? Exchange.ConnectParams->AuthParams->AuthMethod : 0;
                PlvHttpResponse_ResetForConnectionRetry(Exchange.Response);
                Again = Method != 0;
            }
            if (!Again && PlvHttp_AddAuthorizationHeader(State, Session, &Exchange, &AuthCounter))
                Again = TRUE;
        } else {
            Status = MapPropfindStatus(Code);
        }
        if (Again) {
            Status = STATUS_SUCCESS;
            continue;
        }
        Status = PlvHttp_ProcessServerResponse("PROPFIND", 0, Status, &Exchange, Op);
        break;
    }
    Op->Result.Status = Status;
Exit:
    PlvHttp_FreeRequest(&Exchange);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExPropfind stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

BOOLEAN PlvHttp_NameMatchesPattern(PlvServerOp* Op, PCSTR Name)
{
    if (Name == NULL || Op->NamePattern == NULL || Op->NamePattern[0] == 0)
        return FALSE;
    if (Op->QueryFlags & PLV_QUERY_WILDCARD) {
        UString Expression{}, Text{};
        BOOLEAN Match = UString_AssignAnsi(&Expression, Op->NamePattern, -1) && UString_AssignAnsi(&Text, Name, -1);
        if (Match) {
            UString_Upcase(&Expression);
            UNICODE_STRING E{Expression.Length, Expression.MaximumLength, Expression.Buffer};
            UNICODE_STRING N{Text.Length, Text.MaximumLength, Text.Buffer};
            Match = FsRtlIsNameInExpression(&E, &N, TRUE, NULL);
        }
        AString_Free(&Expression);
        AString_Free(&Text);
        return Match;
    }
    if ((Op->QueryFlags & (PLV_QUERY_RESTRICT_NAME | PLV_QUERY_RESTRICT_BASE)) == PLV_QUERY_RESTRICT_NAME) {
        ANSI_STRING A = UpToDot(Name), B = UpToDot(Op->NamePattern);
        return AnsiStr_Equal(&A, &B, TRUE);
    }
    return Str_Compare(Name, Op->NamePattern, TRUE) == 0;
}
