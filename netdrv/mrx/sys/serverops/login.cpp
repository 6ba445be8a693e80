// The Login command of a file-system request and of the user session.
#include "login.h"

#include "altcred.h"
#include "authparams.h"
#include "credcache.h"
#include "devstate.h"
#include "logname.h"
#include "request.h"
#include "response.h"
#include "savedconn.h"
#include "sessionstate.h"
#include "textutil.h"
#include "trace.h"
#include "userlogin.h"
#include "xmlbody.h"

namespace {

// No target; the operation's own authentication; LoginDomain and Password
// into the configuration.
constexpr ULONG LoginSetupFlags = PLV_SETUP_NO_TARGET | PLV_SETUP_OWN_AUTH | PLV_SETUP_LOGIN;
// The state a successful login leaves in the stored map.
constexpr ULONG LoginStateMask = 0x1043FF;

// Guards PlvLogin_StatusFromReply, which follows Response and Headers without testing them. Both
// logins call this before they look at a reply.
BOOLEAN IsParsed(const HttpExchange* Exchange)
{
    return Exchange->Response != NULL && Exchange->Response->Headers != NULL && Exchange->Response->Headers->Complete;
}

// The login body of the configuration's texts; its password is masked in
// every trace of the body.
NTSTATUS AttachBody(HttpExchange* Exchange)
{
    HttpClientConfig* Config = Exchange->Config;
    AString Body{};
    NTSTATUS Status = PlvXmlBody_BuildLogin(Config->UserName.Buffer, Config->Password.Buffer, Config->Domain.Buffer,
                                            &Body);
    if (NT_SUCCESS(Status)) {
        HttpBody* Request = Exchange->RequestBody;
        // Set before any text is appended, so the body is marked for masking from its first byte.
        Request->MaskInLog = 1;
        if (!AString_Assign(&Request->ContentType, "text/xml", -1) ||
            RequestBody_Append(Request, Body.Buffer, Body.Length) != 0)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The built XML contains the password, so it is wiped before its memory goes back. The test is
    // needed because a failed build may leave no buffer.
    if (Body.Buffer != NULL)
        RtlZeroMemory(Body.Buffer, Body.Length);
    AString_Free(&Body);
    return Status;
}

BOOLEAN IsEmpty(const AString& Text) { return Text.Buffer == NULL || Text.Length == 0; }

}  // namespace

// A challenge that offers NTLM and Basic gives 0x1 alone. At most one bit is returned, so a caller
// can put it in place of the old method in AccessFlags.
ULONG PlvLogin_AccessForChallenge(ULONG AuthMethod)
{
    if (AuthMethod & HTTP_AUTH_NTLM)
        return SERVERMAP_ACCESS_NTLM;
    if (AuthMethod & HTTP_AUTH_BASIC)
        return SERVERMAP_ACCESS_BASIC;
    if (AuthMethod & HTTP_AUTH_SITEMINDER_FORM)
        return SERVERMAP_ACCESS_SITEMINDER_FORM;
    return 0;
}

NTSTATUS PlvLogin_StatusFromReply(HttpExchange* Exchange, PlvServerOp* Op)
{
    HttpHeaderSet* Reply = Exchange->Response->Headers;
    switch (Reply->StatusCode) {
    case 200:
        return STATUS_SUCCESS;
    case 401:
    case 407:
        // The challenge moves to the operation because the reply's headers go away with the
        // exchange. PlvHttp_NRExLogin builds its next attempt from it; a reply without parameters
        // leaves ChallengeAuth as it was.
        if (Reply->AuthParams != NULL)
            HttpAuthParams_Take(&Op->ChallengeAuth, &Reply->AuthParams);
        return STATUS_LOGON_FAILURE;
    case 503:
        return STATUS_SERVER_DISABLED;
    default:
        return STATUS_NETWORK_CREDENTIAL_CONFLICT;
    }
}

// Sends the login once. A challenge ends up in Op->ChallengeAuth and the caller gets the failure
// status; nothing is answered here.
NTSTATUS PlvHttp_Login(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    PlvLog_Text(TRACE_TRANSPORT, 2, "PlvHttp_Login started");
    // Has no initializer, and the end of the function uses it even after a failed setup, so the
    // setup has to fill it on each of its paths.
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "POST", "Login", LoginSetupFlags, Op, &Exchange);
    if (Status == STATUS_SUCCESS)
        Status = AttachBody(&Exchange);
    if (Status == STATUS_SUCCESS) {
        Status = HttpClient_Exchange(&Exchange);
        // A partly received reply still counts when its headers are complete, because the HTTP
        // status and the login headers can then be read.
        if ((Status == STATUS_SUCCESS || Status == STATUS_RECEIVE_PARTIAL) && IsParsed(&Exchange)) {
            Status = PlvHttp_ProcessServerResponse("Login", PLV_REPLY_LOGIN, PlvLogin_StatusFromReply(&Exchange, Op),
                                                   &Exchange, Op);
            AString Page{};
            // For this one outcome the page itself becomes the error text. The old text is freed
            // first, as the move puts the page's buffer in its place.
            if (Status == STATUS_INSUFFICIENT_LOGON_INFO && Op->ReasonCode == PLV_REASON_SITEMINDER_PAGE &&
                PlvHttp_GetResponseBody(&Exchange, &Page) == 0) {
                AString_Free(&Op->Result.ErrorText);
                AString_MoveOwned(&Page, &Op->Result.ErrorText);
            }
            AString_Free(&Page);
        } else if (Status == STATUS_SUCCESS) {
            // An exchange that succeeded without complete headers must not pass for a login. Any
            // other status is kept.
            Status = STATUS_UNSUCCESSFUL;
        }
    }
    PlvRequest_AttachServerMapForContext(Exchange.ConnectParams, RxContext);
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(&Exchange);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_Login stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

// Each round of the loop sends the same exchange once and either ends or prepares it for another
// try with new credentials. Unlike PlvHttp_Login, it stores the outcome in the session and its
// map.
NTSTATUS PlvHttp_NRExLogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    PlvLog_Text(TRACE_TRANSPORT, 2, "PlvHttp_NRExLogin started");
    HttpExchange Exchange;
    // Counts the answered challenges. Op->AuthParams cannot do that, since each new challenge
    // replaces it.
    HttpAuthParams* Tracking = NULL;
    ULONG Access = 0;
    ULONG Attempt = 0;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, "POST", "Login", LoginSetupFlags, Op, &Exchange);
    if (Status == STATUS_SUCCESS) {
        PlvRequest_LoadCredentials(Op, State, Session);
        if (Op->AuthParams != NULL)
            HttpAuthParams_Assign(&Exchange.ConnectParams->AuthParams, Op->AuthParams);
        else
            PlvRequest_SetupAuth(Exchange.ConnectParams, State, Session, TRUE);
        PlvRequest_SetTlsVersion(Exchange.ConnectParams, Session);
        // Basic and NTLM parameters known beforehand start the count here; otherwise it starts
        // with a copy of the first challenge.
        if (Op->AuthParams != NULL && (Op->AuthParams->AuthMethod & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0)
            Status = HttpAuthParams_Clone(Op->AuthParams, &Tracking);
    }
    if (Status == STATUS_SUCCESS)
        Status = AttachBody(&Exchange);
    while (Status == STATUS_SUCCESS) {
        // A session with a saved connection mode sends over its own connections; the others use a
        // plain exchange.
        Status = Session->SavedConnections.Mode != 0 ? PlvHttp_SendWithSavedConnection(Session, &Exchange)
                                                     : HttpClient_Exchange(&Exchange);
        if ((Status != STATUS_SUCCESS && Status != STATUS_RECEIVE_PARTIAL) || !IsParsed(&Exchange)) {
            if (Status == STATUS_SUCCESS)
                Status = STATUS_UNSUCCESSFUL;
            break;
        }
        Status = PlvHttp_ProcessServerResponse("Login", PLV_REPLY_LOGIN, PlvLogin_StatusFromReply(&Exchange, Op),
                                               &Exchange, Op);
        PlvServerMap* Map = Session->ServerMap;
        if (Status == STATUS_SUCCESS) {
            // The reply goes into the session first, then the login result into the map, and last
            // the map's state becomes connected.
            PlvSession_StoreLoginReply(Op, Session);
            PlvServerMap_StoreLoginResult(State, Session);
            ServerMap_SetState(State, LoginStateMask, SERVERMAP_STATE_CONNECTED, Map);
            break;
        }
        // Only a logon failure that brought a challenge is worth another try. An error text with
        // "Login failed" ends the loop even then, as other HTTP credentials would not change that
        // answer.
        if (Status != STATUS_LOGON_FAILURE || Op->ChallengeAuth == NULL ||
            AString_FindOffset(&Op->Result.ErrorText, "Login failed") >= 0)
            break;
        // Once the tracking step reaches 3 no method is chosen, and the loop ends with the logon
        // failure still in Status.
        ULONG Chosen = Tracking == NULL || Tracking->Step < PLV_LOGIN_CHALLENGE_STEPS
                           ? PlvLogin_AccessForChallenge(Op->ChallengeAuth->AuthMethod)
                           : 0;
        if (Chosen == 0)
            break;
        // The copy has to be made before HttpAuthParams_Take moves the challenge away.
        if (Tracking == NULL && !NT_SUCCESS(HttpAuthParams_Clone(Op->ChallengeAuth, &Tracking)))
            break;
        Op->ChallengeAuth->Step = ++Tracking->Step;
        HttpAuthParams_Take(&Op->AuthParams, &Op->ChallengeAuth);
        // The old method bits are cleared first, so a map set to NTLM (0x1) that is challenged for
        // Basic ends up with 0x10, not 0x11.
        Map->AccessFlags = (Map->AccessFlags & ~SERVERMAP_ACCESS_AUTH_MASK) | Chosen;
        Access = Chosen;
        // Attempt starts at 0, so with a limit of 5 the fifth reply finds Attempt at 4 and leaves.
        // No credentials are asked for that could not be sent.
        if (Attempt + 1 >= PLV_LOGIN_ATTEMPTS)
            break;
        HttpAuthParams* Auth = Op->AuthParams;
        // The logon identity is tried for the first challenge only; later rounds pass FALSE to
        // Cred_GetOrPrompt as well.
        if (Attempt == 0)
            Auth->RequestFlags |= HTTP_AUTH_TRY_LOGON_IDENTITY;
        if (IsEmpty(Auth->ServerUrl)) {
            UNICODE_STRING Address = UniStr_SlotView(Map->ServerAddress, RTL_NUMBER_OF(Map->ServerAddress));
            AString_AssignUniStr(&Auth->ServerUrl, &Address);
        }
        if (!NT_SUCCESS(Cred_GetOrPrompt(State, Session, Auth, Attempt == 0))) {
            Status = STATUS_LOGON_FAILURE;
            break;
        }
        PlvServerMap_StoreWebAuthCredentials(State, Session, Auth, 0);
        ServerMap_Update(State, Session->ServerMap, 0);
        // The parameters start the new request at step 0, while Tracking keeps the running count.
        Auth->Step = 0;
        HttpAuthParams_Assign(&Exchange.ConnectParams->AuthParams, Auth);
        // The request headers are reused, so the answers to the last challenge must go or they
        // would be sent again beside the new credentials.
        HeaderSet_Remove(Exchange.RequestHeaders, "Proxy-Authorization");
        HeaderSet_Remove(Exchange.RequestHeaders, "Authorization");
        PlvHttpResponse_ResetForConnectionRetry(Exchange.Response);
        Attempt++;
        // Status still holds the logon failure here, and the loop runs on only while it is
        // STATUS_SUCCESS.
        Status = STATUS_SUCCESS;
    }
    PlvRequest_AttachServerMap(Exchange.ConnectParams, State, Session);
    Op->Result.Status = Status;
    // Credentials are saved only after a login that succeeded with an answered challenge. A
    // success on the first request leaves Attempt at 0 and saves nothing here.
    if (Status == STATUS_SUCCESS && Attempt > 0 && Access != 0 && Session->ServerMap != NULL) {
        Cred_StoreFromMap(State, Session->ServerMap);
        SysUser_FindForMap(State, Session->ServerMap);
    }
    PlvHttp_FreeRequest(&Exchange);
    HttpAuthParams_Release(Tracking);
    // PlvNetworkConnectionBrokeRecently reads this: a disconnected map counts as broken for a
    // session whose last status is not 0.
    Session->LastStatus = Status;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExLogin stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}
