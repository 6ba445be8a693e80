// Request set-up: one exchange per server command, built from the operation
// (its copies of the map's texts) and the map session (authentication, TLS
// version, identity).
#include "request.h"

#include "altcred.h"
#include "devstate.h"
#include "settings.h"
#include "pathutil.h"
#include "textutil.h"
#include "userconfig.h"

namespace {

constexpr USHORT TlsVersionLowest = 0x300;
// The range runs from 0x300 (SSL 3.0) to 0x303 (TLS 1.2), in the protocol's own numbering.
constexpr USHORT TlsVersionHighest = 0x303;
// Major version in the high word, minor in the low one.
constexpr ULONG HttpVersion11 = 0x10001;

BOOLEAN IsEmptyWide(const UString& Text) { return Text.Buffer == NULL || Text.Length == 0; }

// The URL parser takes narrow text, so the UTF-16 text goes through a temporary UTF-8 copy, freed
// on success and failure alike. Empty text is not skipped here; the optional proxy address is
// tested by the caller.
BOOLEAN AssignUrl(URLString* Url, const UString& Text)
{
    AString Narrow{};
    BOOLEAN Done = AString_AssignUniStrUtf8(&Narrow, (PCUNICODE_STRING)&Text) && URLString_Assign(Url, (PCANSI_STRING)&Narrow);
    AString_Free(&Narrow);
    return Done;
}

BOOLEAN AssignUtf8(AString* Target, const UString& Text)
{
    // Freed first so that empty text, which counts as success, leaves the target empty and not
    // with its former value.
    AString_Free(Target);
    return IsEmptyWide(Text) || AString_AssignUniStrUtf8(Target, (PCUNICODE_STRING)&Text);
}

// A UTF-16 field of the server map (NUL-padded) as UTF-8, or ANSI.
BOOLEAN AssignField(AString* Target, const WCHAR* Field, ULONG Chars, BOOLEAN Ansi)
{
    // A slot filled to its last character need not end in a NUL, so the length comes from the
    // slot's size.
    UNICODE_STRING View = UniStr_SlotView(Field, Chars);
    AString_Free(Target);
    if (View.Length == 0)
        return TRUE;
    return Ansi ? AString_AssignUniStr(Target, &View) : AString_AssignUniStrUtf8(Target, &View);
}

// The order of the tests is the priority when several bits are set: NTLM and basic together give
// HTTP_AUTH_NTLM. 0 means that no known method is set.
ULONG MethodFromAccess(ULONG Access)
{
    if (Access & SERVERMAP_ACCESS_NTLM)
        return HTTP_AUTH_NTLM;
    if (Access & SERVERMAP_ACCESS_BASIC)
        return HTTP_AUTH_BASIC;
    if (Access & SERVERMAP_ACCESS_DIGEST)
        return HTTP_AUTH_DIGEST;
    if (Access & SERVERMAP_ACCESS_KERBEROS)
        return HTTP_AUTH_KERBEROS;
    if (Access & SERVERMAP_ACCESS_SITEMINDER_FORM)
        return HTTP_AUTH_SITEMINDER_FORM;
    return 0;
}

// Splits a handle such as "File-123" into its number, 123. Number has a meaning for the caller
// just when this returns TRUE.
BOOLEAN IsFileHandle(PCSTR Target, PULONG Number)
{
    if (Str_CompareN(Target, "File-", 5, FALSE) != 0)
        return FALSE;
    ANSI_STRING Digits;
    RtlInitAnsiString(&Digits, Target + 5);
    return Str_ToIntChecked(&Digits, Number);
}

}

// Fills Exchange step by step and does not clean up on failure: what was created stays in
// Exchange, for PlvHttp_FreeRequest to release. Op has to outlive the exchange and keep its cookie
// text in place, because the request points into it.
NTSTATUS PlvHttp_SetupRequest(PlvDeviceState* State, PlvMapSession* Session, PCSTR Method, PCSTR Command, ULONG Flags,
                              PlvServerOp* Op, HttpExchange* Exchange)
{
    // Makes members that are not reached NULL after an early return. An exchange still holding a
    // request must not be passed in, since its pointers would be lost here.
    RtlZeroMemory(Exchange, sizeof *Exchange);
    Exchange->Config = HttpClientConfig_New();
    Exchange->ConnectParams = HttpConnectParams_New();
    Exchange->Response = PlvHttpResponse_New();
    if (Exchange->Config == NULL || Exchange->ConnectParams == NULL || Exchange->Response == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Built on the two objects above, so it can't be created together with them.
    Exchange->Request = PlvHttpRequest_New(Exchange->Config, Exchange->ConnectParams);
    if (Exchange->Request == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    HttpClientConfig* Config = Exchange->Config;
    HttpConnectParams* Params = Exchange->ConnectParams;
    PlvHttpRequest* Request = Exchange->Request;
    Config->ReadTimeout = PLV_READ_TIMEOUT_SECONDS;
    Config->WriteTimeout = PLV_WRITE_TIMEOUT_SECONDS;
    Params->HttpVersion = HttpVersion11;
    Params->ServerVersion = PLV_PROTOCOL_VERSION;

    // Three sources of authentication: the caller sets it later (then the TLS version is left
    // alone too), the operation brings its own, or it comes from the session's server map.
    if ((Flags & PLV_SETUP_CALLER_AUTH) == 0) {
        PlvRequest_SetTlsVersion(Params, Session);
        if (Flags & PLV_SETUP_OWN_AUTH)
            HttpAuthParams_Assign(&Params->AuthParams, Op->AuthParams);
        else
            PlvRequest_SetupAuth(Params, State, Session, FALSE);
    }
    // The steps are chained through Ok, so the first failure skips the rest and ends at the common
    // return below.
    BOOLEAN Ok = (IsEmptyWide(Op->ProxyAddress) || AssignUrl(&Config->Proxy, Op->ProxyAddress)) &&
                 AssignUrl(&Config->Server, Op->ServerUrl) && AssignUtf8(&Config->UserName, Op->UserName);
    if (Ok && (Flags & PLV_SETUP_LOGIN) != 0)
        Ok = AssignUtf8(&Config->Domain, Op->LoginDomain) && AssignUtf8(&Config->Password, Op->Password);
    // With both names the path is built now; without a command just the header set, and for a POST
    // the body, is fetched. A command without a method takes neither branch and leaves both
    // members NULL.
    if (Ok && Method != NULL && Command != NULL) {
        if ((Flags & PLV_SETUP_NO_PREFIX) == 0)
            Params->Flags |= HTTP_CONNECT_LVCGI;
        Ok = PlvHttp_BuildObjectPath(Method, Command, Flags, Op, Exchange) &&
             ((Flags & PLV_SETUP_FILE_AS_DOCUMENT) == 0 ||
              AString_Assign(&Request->UserAgent, HTTP_USER_AGENT_NONE, -1));
    } else if (Ok && Command == NULL) {
        // A request of the user session: its path and fields come later from user mode.
        HttpRequestHeaderSet* Set = NULL;
        HttpBody* Body = NULL;
        Ok = PlvHttpRequest_GetHeaders(Request, &Set) == 0;
        Exchange->RequestHeaders = Set;
        if (Ok && Op->Kind == PLVOP_HTTP_POST) {
            Ok = PlvHttpRequest_GetBody(Request, &Body) == 0;
            Exchange->RequestBody = Body;
        }
    }
    if (!Ok)
        return STATUS_INSUFFICIENT_RESOURCES;

    // The request only views the operation's cookie text.
    Request->CookieText.Buffer = Op->CookieText.Buffer;
    Request->CookieText.Length = Op->CookieText.Length;
    Request->CookieText.MaximumLength = Op->CookieText.MaximumLength;
    // An empty name leaves the request's own key as it was created.
    if (Op->SysuserId.Name[0] != 0)
        Request->UserKey = Op->SysuserId;
    if (State != NULL)
        UserConfig_GetAcceptLanguage(State, &Op->SysuserId, &Request->AcceptLanguage);
    return STATUS_SUCCESS;
}

NTSTATUS PlvHttp_SetupRequestForContext(PRX_CONTEXT RxContext, PCSTR Method, PCSTR Command, ULONG Flags,
                                        PlvServerOp* Op, HttpExchange* Exchange)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL) {
        // Cleared on this path as well, so the caller can pass the exchange to PlvHttp_FreeRequest
        // after any failure.
        RtlZeroMemory(Exchange, sizeof *Exchange);
        return STATUS_INTERNAL_ERROR;
    }
    return PlvHttp_SetupRequest(PlvDevice, Session, Method, Command, Flags, Op, Exchange);
}

// Builds "Command/Target", with "/ExtraPath" behind it when the flag asks. For target "File-12"
// and extra path "a", PLV_SETUP_FILE_AS_DOCUMENT gives "Command/Document-12/a", and without that
// flag "Command/File-12/a". A FALSE result can leave a partly built path.
BOOLEAN PlvHttp_BuildObjectPath(PCSTR Method, PCSTR Command, ULONG Flags, PlvServerOp* Op, HttpExchange* Exchange)
{
    HttpRequestHeaderSet* Set = NULL;
    HttpBody* Body = NULL;
    if (PlvHttpRequest_GetHeaders(Exchange->Request, &Set) != 0)
        return FALSE;
    // Stored before the body is fetched, so the exchange knows the headers even if the next step
    // fails.
    Exchange->RequestHeaders = Set;
    if (PlvHttpRequest_GetBody(Exchange->Request, &Body) != 0)
        return FALSE;
    Exchange->RequestBody = Body;
    if (!AString_Assign(&Set->Method, Method, -1) || !AString_Assign(&Set->Command, Command, -1))
        return FALSE;
    // Returns before the extra path as well: without a target, ExtraPath is ignored.
    if ((Flags & PLV_SETUP_NO_TARGET) != 0 || Op->Target[0] == 0)
        return TRUE;
    ULONG Number = 0;
    BOOLEAN Ok = AString_Append(&Set->Command, "/", 1);
    // A target that is no file handle, or has number 0, is sent unchanged even with the flag:
    // "File-0" stays "File-0".
    if ((Flags & PLV_SETUP_FILE_AS_DOCUMENT) != 0 && IsFileHandle(Op->Target, &Number) && Number != 0) {
        // "Document-", at most ten digits and the NUL need 20 bytes.
        CHAR Document[32];
        RtlStringCbPrintfA(Document, sizeof Document, "Document-%u", Number);
        Ok = Ok && AString_Append(&Set->Command, Document, -1);
    } else {
        Ok = Ok && AString_Append(&Set->Command, Op->Target, -1);
    }
    if ((Flags & PLV_SETUP_EXTRA_PATH) != 0 && Op->ExtraPath != NULL && Op->ExtraPath[0] != 0)
        Ok = Ok && AString_Append(&Set->Command, "/", 1) && AString_Append(&Set->Command, Op->ExtraPath, -1);
    return Ok;
}

void PlvHttp_FreeRequest(HttpExchange* Exchange)
{
    HttpExchange_Free(Exchange);
}

void PlvRequest_SetTlsVersion(HttpConnectParams* Params, PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    // A version outside the range, 0 included, leaves Params as it is, so the connection is not
    // tied to it.
    if (Map != NULL && Map->TlsVersion >= TlsVersionLowest && Map->TlsVersion <= TlsVersionHighest)
        Params->TlsVersion = Map->TlsVersion;
}

// The reverse of PlvRequest_SetTlsVersion: the version in Params goes back to the map, where later
// requests find it. If the map has 0x301 and Params 0x303, the map becomes 0x303 and is updated
// once; after that the two are equal and nothing is written.
void PlvRequest_AttachServerMap(HttpConnectParams* Params, PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Params == NULL || Map == NULL || Params->TlsVersion == 0 || Params->TlsVersion == Map->TlsVersion)
        return;
    Map->TlsVersion = Params->TlsVersion;
    if (State != NULL)
        ServerMap_Update(State, Map, SERVERMAP_UPDATE_TLS);
}

void PlvRequest_AttachServerMapForContext(HttpConnectParams* Params, PRX_CONTEXT RxContext)
{
    PlvRequest_AttachServerMap(Params, PlvDevice, RxContext_GetMapSession(RxContext));
}

// Fills the authentication from the server map, creating the parameters when there are none. The
// password comes from Cred_GetForServer first and from the map if that left it empty;
// UseWebPassword skips the lookup and takes the map's.
void PlvRequest_SetupAuth(HttpConnectParams* Params, PlvDeviceState* State, PlvMapSession* Session,
                          BOOLEAN UseWebPassword)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Map == NULL || (Map->AccessFlags & SERVERMAP_ACCESS_AUTH_MASK) == 0)
        return;
    HttpAuthParams* Auth = Params->AuthParams;
    if (Auth != NULL) {
        // Emptied before the early return for NTLM below, so reused parameters don't carry the
        // previous name and password into it.
        AString_Free(&Auth->ServerUrl);
        AString_Free(&Auth->Realm);
        AString_Free(&Auth->Domain);
        AString_Free(&Auth->User);
        AString_Free(&Auth->Password);
    } else {
        ULONG Method = MethodFromAccess(Map->AccessFlags);
        // Returns without attaching anything, so the request goes out without authentication
        // parameters.
        if (Method == 0 || (Auth = HttpAuthParams_New()) == NULL)
            return;
        Auth->AuthMethod = Method;
        Params->AuthParams = Auth;
    }
    Auth->UserKey = Map->SysuserId;
    // The logged-on user's own identity answers NTLM then.
    if ((Map->AccessFlags & SERVERMAP_ACCESS_NTLM) != 0 && (PlvAdminOptions & PLV_ADMIN_NO_STORED_PROXY_CREDS) != 0)
        return;
    AssignField(&Auth->ServerUrl, Map->ServerAddress, RTL_NUMBER_OF(Map->ServerAddress), TRUE);
    AssignField(&Auth->Realm, Map->WwwAuthRealm, RTL_NUMBER_OF(Map->WwwAuthRealm), FALSE);
    AssignField(&Auth->Domain, Map->WwwAuthDomain, RTL_NUMBER_OF(Map->WwwAuthDomain), FALSE);
    AssignField(&Auth->User, Map->WwwAuthUserName, RTL_NUMBER_OF(Map->WwwAuthUserName), FALSE);
    // Runs after address, realm, domain and user are filled in, since it is handed the same
    // parameters.
    if (!UseWebPassword && State != NULL)
        Cred_GetForServer(State, &Map->SysuserId, Auth);
    if (UseWebPassword || Auth->Password.Length == 0)
        AssignField(&Auth->Password, Map->WwwAuthPassword, RTL_NUMBER_OF(Map->WwwAuthPassword), FALSE);
}

void PlvRequest_SetupAuthForContext(HttpConnectParams* Params, PRX_CONTEXT RxContext)
{
    PlvRequest_SetupAuth(Params, PlvDevice, RxContext_GetMapSession(RxContext), FALSE);
}

// Prepares one repeat of a request the server answered with a challenge; TRUE tells the caller to
// send it again. Counter belongs to the caller and has to start at 0: it is raised on success, and
// a second call then returns FALSE.
BOOLEAN PlvHttp_AddAuthorizationHeader(PlvDeviceState* State, PlvMapSession* Session, HttpExchange* Exchange,
                                       PULONG Counter)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (*Counter != 0 || Map == NULL)
        return FALSE;
    // The challenge records what it offers in the same byte that says what
    // was tried: take the tried method first. The next try is an offered
    // method not tried yet (NTLM first), else an offered one.
    ULONG Tried = Map->AccessFlags & SERVERMAP_ACCESS_AUTH_MASK;
    ULONG Challenge = HttpAuth_ParseChallenge(Exchange->Response, Session, State);
    ULONG Offered = ((Challenge & HTTP_AUTH_NTLM) != 0 ? SERVERMAP_ACCESS_NTLM : 0) |
                    ((Challenge & HTTP_AUTH_BASIC) != 0 ? SERVERMAP_ACCESS_BASIC : 0);
    // NTLM and basic are the two methods this repeat can answer; a challenge with neither ends it.
    if (Offered == 0)
        return FALSE;
    // Tried NTLM, offered both: basic is chosen. Tried basic, offered both: NTLM. Tried NTLM,
    // offered NTLM alone: NTLM again.
    ULONG Choice = (Offered & ~Tried) != 0 ? Offered & ~Tried : Offered;
    ULONG Method = (Choice & SERVERMAP_ACCESS_NTLM) != 0 ? SERVERMAP_ACCESS_NTLM : SERVERMAP_ACCESS_BASIC;
    // Leaves exactly one method bit in the map. This stays even when the missing name or password
    // below prevents the repeat, so later requests start with the chosen method.
    Map->AccessFlags = (Map->AccessFlags & ~SERVERMAP_ACCESS_AUTH_MASK) | Method;
    if (WStr_SlotLength(Map->WwwAuthUserName, RTL_NUMBER_OF(Map->WwwAuthUserName)) == 0 ||
        WStr_SlotLength(Map->WwwAuthPassword, RTL_NUMBER_OF(Map->WwwAuthPassword)) == 0)
        return FALSE;
    // TRUE makes it use the map's password, the one just checked to be present, and not a
    // looked-up one.
    PlvRequest_SetupAuth(Exchange->ConnectParams, State, Session, TRUE);
    // The header of the rejected attempt would otherwise go out again with the repeat, and the
    // response still holds the challenge until it is reset.
    HeaderSet_Remove(Exchange->Request->Headers, "Authorization");
    PlvHttpResponse_ResetForConnectionRetry(Exchange->Response);
    (*Counter)++;
    return TRUE;
}
