// The full login of a map session and the express login.
#include "userlogin.h"

#include "altcred.h"
#include "authparams.h"
#include "devstate.h"
#include "driveconn.h"
#include "eventlog.h"
#include "k2u.h"
#include "login.h"
#include "logingate.h"
#include "logname.h"
#include "mappassword.h"
#include "netconn.h"
#include "pool.h"
#include "relogin.h"
#include "servermap.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"

namespace {

constexpr ULONG LoginTrace = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// Cleared before every Login request.
constexpr ULONG AttemptFlags = PLV_NETSTATUS_CONNECT_FAILED | PLV_NETSTATUS_PARTIAL_RECEIVE | PLV_NETSTATUS_BAD_RESPONSE |
                               PLV_NETSTATUS_PASSWORD;
constexpr ULONG ServerQueryLoginKind = 10;
// The ReasonCode for which ActOnOutcome adds PLV_NETSTATUS_OTHER_LOGIN to the password flag.
constexpr ULONG ReasonOtherLogin = 7;
// StateFlags that the express login of kind 2 clears before a dialog.
constexpr ULONG ExpressPromptClear = 0x38;
// RequestFlags of credentials the login dialog just gave.
constexpr ULONG AuthAfterDialog = 0x1;

void Trace(PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    PLVLOGPRINTF(LoginTrace, 2, Format, Args);
    va_end(Args);
}

// Trace lines show only whether a secret is set, as "***" or "nil", so neither its text nor its
// length reaches the log. Anything new traced from a password field needs the same treatment.
PCSTR Secret(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars) != 0 ? "***" : "nil"; }
#define SECRET(Field) Secret(Field, RTL_NUMBER_OF(Field))
// The wide form is for %S, which reads a wide string inside a narrow format; the "WWWAuth failed"
// and "LVAuth failed" traces use it.
PCWSTR SecretWide(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars) != 0 ? u"***" : u"nil"; }
#define SECRET_WIDE(Field) SecretWide(Field, RTL_NUMBER_OF(Field))
// The kept product password is scrambled: its emptiness is the whole field's.
#define PASSWORD_SECRET(Map) (ServerMap_HasPassword(Map) ? "***" : "nil")
#define PASSWORD_SECRET_WIDE(Map) (ServerMap_HasPassword(Map) ? u"***" : u"nil")
// A field's text for %wZ: fields are NUL-padded, not always terminated.
class SlotView {
public:
    // N is deduced from the array, so a plain pointer does not compile and the field size cannot
    // be given wrongly.
    template <ULONG N>
    explicit SlotView(const WCHAR (&Field)[N]) : m_view(UniStr_SlotView(Field, N)) {}
    PCUNICODE_STRING Ptr() const { return &m_view; }

private:
    UNICODE_STRING m_view;
};
// The SlotView is a temporary that lives until the end of the full expression. The pointer may
// therefore be an argument of the call it stands in, but must not be kept in a variable.
#define SLOT(Field) (SlotView(Field).Ptr())
ULONG SlotChars(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars); }
#define CHARS(Field) SlotChars(Field, RTL_NUMBER_OF(Field))

// A missing buffer and a zero length both count as empty, so callers need no null test of their
// own.
BOOLEAN IsEmpty(const AString& Text) { return Text.Buffer == NULL || Text.Length == 0; }

// The lengths must match before the characters are compared, so a prefix is no match: a field
// holding "Guest1" has 6 characters against the 5 of "Guest" and fails at once.
BOOLEAN SlotIs(const WCHAR* Field, ULONG Chars, PCWSTR Text)
{
    ULONG Length = WStr_Length(Text);
    return WStr_SlotLength(Field, Chars) == Length && WStr_CompareN(Field, Text, Length, FALSE) == 0;
}
#define SLOT_IS(Field, Text) SlotIs(Field, RTL_NUMBER_OF(Field), Text)

// Builds a view into the copy's text block instead of a string of its own. It dies with Copy, so
// GatherCredentials must be done with it before the block is wiped and freed.
ANSI_STRING ConnectionText(const PlvConnectionCopy* Copy, ULONG Slot)
{
    ANSI_STRING View;
    View.Buffer = (PCHAR)Copy->Texts + Copy->Offsets[Slot];
    View.Length = View.MaximumLength = Copy->Lengths[Slot];
    return View;
}

// Zeroing the whole field first keeps the tail of a longer old text from surviving behind a
// shorter new one, and makes an empty Text clear the field. Sizes go to the conversion in bytes: a
// field of 64 WCHARs is passed as 128. A text that fills the field leaves no terminator, which is
// why fields are read by slot length.
void StoreField(WCHAR* Field, ULONG Chars, const AString& Text)
{
    RtlZeroMemory(Field, Chars * sizeof(WCHAR));
    ULONG Written = 0;
    if (!IsEmpty(Text))
        RtlUTF8ToUnicodeN(Field, Chars * sizeof(WCHAR), &Written, Text.Buffer, Text.Length);
}
#define STORE(Field, Text) StoreField(Field, RTL_NUMBER_OF(Field), Text)

// Mask names the bits an outcome may replace and Value the ones it sets, so stale results go out
// in the same call that writes the new one.
void SetStoredState(PlvDeviceState* State, PlvMapSession* Session, ULONG Mask, ULONG Value)
{
    ServerMap_SetState(State, Mask, Value, Session->ServerMap);
}

// These statuses mean the credentials or the session were turned down, not that the server was out
// of reach. The express login opens its dialog for these alone, and RunLoginLoop logs them with 0
// where other failures get 1.
BOOLEAN IsAuthenticationStatus(NTSTATUS Status)
{
    return Status == STATUS_LOGON_FAILURE || Status == STATUS_PASSWORD_EXPIRED ||
           Status == STATUS_PASSWORD_MUST_CHANGE || Status == STATUS_NETWORK_SESSION_EXPIRED;
}

// ActOnOutcome turns these into PLV_NETSTATUS_CONNECT_FAILED; a status missing here ends up in its
// last branch as a bad response.
BOOLEAN IsUnreachable(NTSTATUS Status)
{
    return Status == STATUS_SERVER_DISABLED || Status == STATUS_IO_TIMEOUT || Status == STATUS_NETWORK_ACCESS_DENIED ||
           Status == STATUS_CONNECTION_REFUSED || Status == STATUS_NETWORK_UNREACHABLE ||
           Status == STATUS_HOST_UNREACHABLE;
}

// What credential gathering decided.
enum class Next { Login, Ask, End };

// Credentials from the map or from the user's drive connection (step by
// step as the header of the module says); End leaves *Status as the result.
Next GatherCredentials(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TokenLogin, PNTSTATUS Status)
{
    PlvServerMap* Map = Session->ServerMap;
    BOOLEAN HasUser = CHARS(Map->UserName) != 0, HasPassword = ServerMap_HasPassword(Map);
    // A web-cookie map with a user name goes to the login without a password. The test stands
    // before the others because they would send such a map to the drive connection or the dialog.
    if ((Map->AccessFlags & PLV_SERVERMAP_ACCESS_WEB_COOKIE) != 0 && HasUser && !HasPassword) {
        Trace("PlvNetDoUserLogin: LV-auto-login detected for %wZ", SLOT(Map->UserName));
        return Next::Login;
    }
    // A complete pair is used unless it was refused before. Without the refused bit in this test,
    // each new login would repeat the pair the server had just turned down.
    if (HasUser && HasPassword && (Map->StateFlags & PLV_SERVERMAP_STATE_CREDENTIALS_REFUSED) == 0)
        return Next::Login;
    *Status = STATUS_LOGON_FAILURE;
    // A token login skips the drive connection and goes to user mode.
    if (TokenLogin)
        return Next::Ask;
    PlvConnectionCopy* Copy = NULL;
    NTSTATUS Lookup = Connection_GetUser(State, Map, 0, &Copy);
    // With no drive connection the map's name decides: "Guest" becomes the guest identity without
    // a request, any other name is tried as it stands, even without a password, and no name leads
    // to the dialog.
    if (Lookup == STATUS_OBJECT_NAME_NOT_FOUND) {
        if (SLOT_IS(Map->UserName, u"Guest")) {
            *Status = PlvServerMap_SetGuestIdentity(State, Session);
            return Next::End;
        }
        return HasUser ? Next::Login : Next::Ask;
    }
    if (!NT_SUCCESS(Lookup)) {
        *Status = Lookup;
        return Next::End;
    }
    // Ask stands when no branch below fits, for instance when map and connection name different
    // users or the connection's name cannot be converted.
    Next Result = Next::Ask;
    ANSI_STRING User = ConnectionText(Copy, ConnSlot_UserName);
    UString Wide{};
    // A connection that already has a user handle or cookie text goes straight to the login,
    // whatever names are set.
    if (Copy->Lengths[ConnSlot_UserHandle] != 0 || Copy->Lengths[ConnSlot_CookieText] != 0) {
        Result = Next::Login;
    } else if (User.Length == 0 && !HasUser) {
        // Neither side has a name, so the login ends with the STATUS_LOGON_FAILURE stored above,
        // and no dialog is shown.
        Result = Next::End;
    } else if (AnsiStr_EqualStr(&User, "Guest", FALSE) && (!HasUser || SLOT_IS(Map->UserName, u"Guest")) &&
               Copy->Lengths[ConnSlot_Password] == 0) {
        // Guest is the guest identity only without a connection password. With one, the name runs
        // through the branches below like any other user.
        PlvServerMap_CopyConnectionTexts(State, Session, Copy, PLV_COPY_KEEP_PASSWORD);
        *Status = PlvServerMap_SetGuestIdentity(State, Session);
        Result = Next::End;
    } else if (User.Length != 0 && (!HasUser || (Map->StateFlags & PLV_SERVERMAP_STATE_CREDENTIALS_REFUSED) != 0)) {
        // The map has no user, or its pair was refused, so the connection's texts are taken with
        // no keep flag and replace the user too.
        PlvServerMap_CopyConnectionTexts(State, Session, Copy, 0);
        Result = Next::Login;
    } else if (UString_AssignUtf8UniStr(&Wide, &User)) {
        // The map keeps its own user here and borrows the rest only if the connection belongs to
        // the same one. Map "user1" without a password and connection "user1" with one leads to a
        // login; connection "user2" leads to the dialog. The connection's UTF-8 name is widened
        // first, since the map's is UTF-16.
        UNICODE_STRING MapUser = UniStr_SlotView(Map->UserName, RTL_NUMBER_OF(Map->UserName));
        // Borrows the buffer of Wide, which must stay allocated until the comparison is done.
        UNICODE_STRING ConnUser{Wide.Length, Wide.MaximumLength, Wide.Buffer};
        if (UniStr_Equal(&MapUser, &ConnUser, FALSE)) {
            PlvServerMap_CopyConnectionTexts(State, Session, Copy, PLV_COPY_KEEP_USER);
            Result = Next::Login;
        }
    }
    AString_Free(&Wide);
    // The texts can include the connection's password, so they are wiped before the pool gets the
    // memory back. The offset at ConnSlot_Count serves as the size of the whole block, and it
    // lives in Copy, so the wipe has to come before the free.
    RtlZeroMemory(Copy->Texts, Copy->Offsets[ConnSlot_Count]);
    Pool_Free(Copy);
    return Result;
}

// User mode supplies the credentials; End leaves *Status as the result.
Next AskUserMode(PlvDeviceState* State, PlvMapSession* Session, PNTSTATUS Status)
{
    // While user mode is not ready no dialog can be answered. The map is marked as waiting, and
    // the login ends without a request.
    if (PlvTransport_IsOn(State, PLV_TRANSPORT_WAIT_FOR_USER_MODE) && PlvUserModeReady == 0) {
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_USER_MODE_WAIT, PLV_SERVERMAP_STATE_USER_MODE_WAIT);
        // With this option the caller sees success although nothing was sent and no user handle
        // was obtained; only the wait bit in the map tells the difference.
        if (PlvTransport_IsOn(State, PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE)) {
            *Status = STATUS_SUCCESS;
        } else {
            Trace("ReflectLogin off: returning STATUS_LOGON_FAILURE");
            *Status = STATUS_LOGON_FAILURE;
        }
        return Next::End;
    }
    if (PlvReflectLogin == 0) {
        *Status = STATUS_LOGON_FAILURE;
        return Next::End;
    }
    NTSTATUS Dialog = PlvK2U_LoginDlg(State, Session);
    if (NT_SUCCESS(Dialog))
        return Next::Login;
    // A cancelled dialog is renamed before the log entry is written, so both the log and the
    // caller see STATUS_CONNECTION_ABORTED.
    if (Dialog == STATUS_CANCELLED)
        Dialog = STATUS_CONNECTION_ABORTED;
    // Read after the dialog, so a map that was exchanged or dropped while the user was typing is
    // not reached through an old pointer.
    PlvServerMap* Map = Session->ServerMap;
    // One value carries both lengths, the password's in the upper 16 bits: 8 password characters
    // and 5 of the user name give 0x80005.
    if (Map != NULL)
        SysLog_WriteEntryData(0, PLVMSG_LOGON_FAILED, MapPassword_Chars(Map) << 16 | CHARS(Map->UserName), Dialog, 0, 0, 2,
                              0, &Map->AccessFlags, sizeof Map->AccessFlags, FieldText(Map->ServerName).Text);
    // Translated after the log entry, which therefore keeps the dialog's own STATUS_NOT_FOUND
    // while the caller gets STATUS_INTERNAL_ERROR.
    if (Dialog == STATUS_NOT_FOUND) {
        Dialog = STATUS_INTERNAL_ERROR;
    } else if (Dialog == STATUS_CONNECTION_DISCONNECTED) {
        // A lost connection is the one dialog failure recorded as a failed login in the map and as
        // a connect failure in the session.
        SetStoredState(State, Session, SERVERMAP_STATE_OUTCOMES, SERVERMAP_STATE_LOGIN_FAILED);
        Session->NetworkStatusFlags |= PLV_NETSTATUS_CONNECT_FAILED;
    }
    *Status = Dialog;
    return Next::End;
}

// What the attempts of one RunLoginLoop call share. RunLoginLoop creates it on its stack and gives
// up both Op and Tracking at the end; the helpers may replace what they point to but do not free
// them.
struct LoginRun {
    PlvDeviceState* State;
    PlvMapSession* Session;
    PlvServerOp* Op;
    // A private clone that outlives the exchange of Op->AuthParams at each challenge, so its Step
    // counts the challenges of the whole run. NULL means no Basic or NTLM credentials were loaded
    // and no challenge has been answered.
    HttpAuthParams* Tracking;
    // Repeated requests so far, shared by challenge answers and single-sign-on re-logins: using up
    // one kind leaves less for the other.
    ULONG Counter;
};

// The answer to a challenge: TRUE to send again with new credentials.
BOOLEAN AnswerLogonFailure(LoginRun* Run)
{
    PlvDeviceState* State = Run->State;
    PlvMapSession* Session = Run->Session;
    PlvServerOp* Op = Run->Op;
    PlvServerMap* Map = Session->ServerMap;
    PlvNetworkState_PostEvent(State, Session, STATUS_LOGON_FAILURE);
    // The access bits for the challenge's method. Zero means there is nothing to answer, and the
    // code falls through to the refusal at the end.
    ULONG Kind = 0;
    // A 401 with a reason code concerns the product login itself, so a web challenge beside it is
    // not looked at and Kind stays 0.
    if (Op->Result.Status == STATUS_LOGON_FAILURE && Op->Result.HttpStatus == 401 && Op->ReasonCode != 0) {
        Trace("Response.ResponseProcessError: ResponseProcessError=%d; LV user=%wZ\\%wZ (%s)", Op->ReasonCode,
              SLOT(Map->Domain), SLOT(Map->UserName), PASSWORD_SECRET(Map));
    } else if (Op->ChallengeAuth != NULL) {
        HttpAuthParams* Challenge = Op->ChallengeAuth;
        Trace("Response.AuthParams after Failed Login: RetryCount=%d, AuthMethod=%X; %s|%s\\%s (%s)",
              Run->Tracking != NULL ? Run->Tracking->Step : 0, Challenge->AuthMethod, Challenge->Realm.Buffer,
              Challenge->Domain.Buffer, Challenge->User.Buffer, IsEmpty(Challenge->Password) ? "nil" : "***");
        // Without Tracking this is the first challenge and it passes; afterwards the step count
        // ends a server that keeps on challenging.
        if (Run->Tracking == NULL || Run->Tracking->Step < PLV_LOGIN_CHALLENGE_STEPS)
            Kind = PlvLogin_AccessForChallenge(Challenge->AuthMethod);
    }
    if (Kind != 0 && (Run->Tracking != NULL || NT_SUCCESS(HttpAuthParams_Clone(Op->ChallengeAuth, &Run->Tracking)))) {
        // The count is kept in Tracking and copied to the new challenge, which does not know how
        // many came before it.
        Op->ChallengeAuth->Step = ++Run->Tracking->Step;
        // The challenge takes the place of the credentials that failed, and from here on it is
        // what the next request sends. Op->ChallengeAuth must not be used after this.
        HttpAuthParams_Take(&Op->AuthParams, &Op->ChallengeAuth);
        // Only the authentication kind is exchanged; the web-cookie, guest and other access bits
        // outside the mask stay.
        Map->AccessFlags = (Map->AccessFlags & ~SERVERMAP_ACCESS_AUTH_MASK) | Kind;
        HttpAuthParams* Auth = Op->AuthParams;
        // Tested here and raised later in ActOnOutcome: with a limit of 5, Counter values 0 to 4
        // may still answer, so challenges alone allow five repeats after the first request.
        if (Run->Counter < PLV_LOGIN_RETRIES) {
            if (Run->Counter == 0)
                Auth->RequestFlags |= HTTP_AUTH_TRY_LOGON_IDENTITY;
            // The map's address fills in for a challenge without a URL, and has to be there before
            // the credentials are looked up with Auth.
            if (IsEmpty(Auth->ServerUrl)) {
                UNICODE_STRING Address = UniStr_SlotView(Map->ServerAddress, RTL_NUMBER_OF(Map->ServerAddress));
                AString_AssignUniStr(&Auth->ServerUrl, &Address);
            }
            if (NT_SUCCESS(Cred_GetOrPrompt(State, Session, Auth, Run->Counter == 0))) {
                // Read again because the lookup works on the session and may take a while in a
                // prompt.
                Map = Session->ServerMap;
                PlvServerMap_StoreWebAuthCredentials(State, Session, Auth, 0);
                ServerMap_Update(State, Map, 0);
                // Resets the step in the parameters to be sent, not in Tracking, so the limit on
                // challenges still holds.
                Auth->Step = 0;
                return TRUE;
            }
            Map = Session->ServerMap;
        }
    }
    // Reached when there was no usable challenge, the clone failed, the repeats were used up or no
    // credentials were given.
    Session->NetworkStatusFlags |= PLV_NETSTATUS_PASSWORD;
    // A challenge that was answered keeps the product password: the web
    // credentials failed, not it.
    if (Kind != 0 || Run->Tracking != NULL) {
        Trace("WWWAuth failed: cached user creds; %wZ\\%wZ (%S); %wZ\\%wZ (%S)", SLOT(Map->Domain), SLOT(Map->UserName),
              PASSWORD_SECRET_WIDE(Map), SLOT(Map->WwwAuthDomain), SLOT(Map->WwwAuthUserName),
              SECRET_WIDE(Map->WwwAuthPassword));
    } else {
        Trace("LVAuth failed: cleared LV password; %wZ\\%wZ (%S); %wZ\\%wZ (%S)", SLOT(Map->Domain), SLOT(Map->UserName),
              PASSWORD_SECRET_WIDE(Map), SLOT(Map->WwwAuthDomain), SLOT(Map->WwwAuthUserName),
              SECRET_WIDE(Map->WwwAuthPassword));
        // No web authentication was involved, so the product password is what failed. With the
        // field empty, GatherCredentials cannot take the pair from the map again.
        RtlZeroMemory(Map->Password, sizeof Map->Password);
    }
    SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK,
                   PLV_SERVERMAP_STATE_CREDENTIALS_REFUSED | SERVERMAP_STATE_LOGIN_FAILED);
    return FALSE;
}

// After a single-sign-on re-login: TRUE to send again.
BOOLEAN ReloginAndRetry(LoginRun* Run, NTSTATUS Status)
{
    // The order matters: the re-login must ask for a retry, its new cookie must reach the
    // operation, and then the count is raised. As it is raised before the test, a start at 0
    // allows four repeats (1 to 4), and the fifth re-login gives 5 and stops.
    return PlvDevUpdateServerMapAndReloginOnLogonFailure(Run->State, Run->Session, Status, PLV_RELOGIN_BY_USER_FLAG) ==
               STATUS_RETRY &&
           PlvServerOp_SetUserHandleCookie(Run->Op, Run->Session) && ++Run->Counter < PLV_LOGIN_RETRIES;
}

// One Login outcome: TRUE to send again.
BOOLEAN ActOnOutcome(LoginRun* Run, NTSTATUS Status)
{
    PlvDeviceState* State = Run->State;
    PlvMapSession* Session = Run->Session;
    PlvServerOp* Op = Run->Op;
    PlvServerMap* Map = Session->ServerMap;
    // Taken before any branch runs, because a re-login can change the map and its access bits.
    BOOLEAN SingleSignOn = (Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0;
    if (Status == STATUS_SUCCESS) {
        // The reply goes into the session first, since PlvServerMap_StoreLoginResult is handed
        // just the session and takes the result from there.
        PlvSession_StoreLoginReply(Op, Session);
        HttpAuthParams* Auth = Op->AuthParams;
        // Basic credentials that passed after a challenge are kept in the map, but only if it has
        // no web user yet and both name and password are there, so a configured web user is not
        // overwritten.
        if (Run->Tracking != NULL && Run->Tracking->Step > 0 && Auth != NULL && (Auth->AuthMethod & HTTP_AUTH_BASIC) &&
            CHARS(Map->WwwAuthUserName) == 0 && !IsEmpty(Auth->User) && !IsEmpty(Auth->Password))
            PlvServerMap_StoreWebAuthCredentials(State, Session, Auth, 0);
        PlvNetworkState_PostEvent(State, Session, Status);
        PlvServerMap_StoreLoginResult(State, Session);
        // The mask 0x1043FF includes the refused (0x4000), SSO password (0x100000), session ended
        // (0x100) and user-mode wait (0x2) bits, so a success also removes what earlier failures
        // left.
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_CONNECTED);
    } else if (Status == STATUS_RECEIVE_PARTIAL || Status == STATUS_UNEXPECTED_NETWORK_ERROR) {
        PlvNetworkState_PostEvent(State, Session, Status);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_LOGIN_FAILED);
        Session->NetworkStatusFlags |= PLV_NETSTATUS_PARTIAL_RECEIVE;
    } else if (Status == STATUS_LOGON_FAILURE) {
        if (AnswerLogonFailure(Run)) {
            // Raised after the answer was accepted, which is why AnswerLogonFailure tests the old
            // value.
            Run->Counter++;
            return TRUE;
        }
    } else if (Status == STATUS_PASSWORD_EXPIRED || Status == STATUS_PASSWORD_MUST_CHANGE) {
        if (SingleSignOn && ReloginAndRetry(Run, Status))
            return TRUE;
        // Tells an expired single-sign-on password from an expired product password. The bit goes
        // into both the session's map and the stored state.
        ULONG Bit = SingleSignOn ? PLV_SERVERMAP_STATE_SSO_PASSWORD : SERVERMAP_STATE_LOGON_FAILURE;
        Session->ServerMap->StateFlags |= Bit;
        PlvNetworkState_PostEvent(State, Session, Status);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, Bit);
        Session->NetworkStatusFlags |= PLV_NETSTATUS_PASSWORD;
    } else if (IsUnreachable(Status)) {
        PlvNetworkState_PostEvent(State, Session, Status);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_LOGIN_FAILED);
        Session->NetworkStatusFlags |= PLV_NETSTATUS_CONNECT_FAILED;
    } else if (Status == STATUS_NETWORK_CREDENTIAL_CONFLICT || Status == STATUS_INSUFFICIENT_LOGON_INFO) {
        // The refused bit makes the next GatherCredentials pass over the map's pair. The reason
        // code then adds a hint: a single-sign-on page, another kind of login (7), or nothing
        // beyond the password flag.
        Map->StateFlags |= PLV_SERVERMAP_STATE_CREDENTIALS_REFUSED;
        Session->NetworkStatusFlags |= PLV_NETSTATUS_PASSWORD |
                                       (Op->ReasonCode == PLV_REASON_SITEMINDER_PAGE ? PLV_NETSTATUS_SSO_PAGE
                                        : Op->ReasonCode == ReasonOtherLogin          ? PLV_NETSTATUS_OTHER_LOGIN
                                                                                      : 0);
        PlvSession_StoreLoginReply(Op, Session);
        Trace("LVAuth failed to return a user handle: HTTP %d (ERROR %X); LV=%wZ\\%wZ (%s); NET=%wZ\\%wZ (%s)",
              Op->Result.HttpStatus, Op->ReasonCode, SLOT(Map->Domain), SLOT(Map->UserName), PASSWORD_SECRET(Map),
              SLOT(Map->WwwAuthDomain), SLOT(Map->WwwAuthUserName), SECRET(Map->WwwAuthPassword));
    } else if (Status == STATUS_NETWORK_SESSION_EXPIRED) {
        if (SingleSignOn && ReloginAndRetry(Run, Status))
            return TRUE;
        // Goes through Session->ServerMap and not Map, as the re-login just tried may have changed
        // the session's map.
        Session->ServerMap->StateFlags |= PLV_SERVERMAP_STATE_SESSION_ENDED;
        PlvNetworkState_PostEvent(State, Session, Status);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK,
                       PLV_SERVERMAP_STATE_SESSION_ENDED | SERVERMAP_STATE_LOGIN_FAILED);
    } else {
        // Whatever no branch above knows counts as a bad response and is not repeated.
        PlvNetworkState_PostEvent(State, Session, Status);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_LOGIN_FAILED);
        Session->NetworkStatusFlags |= PLV_NETSTATUS_BAD_RESPONSE;
    }
    return FALSE;
}

// Also used after a failed PlvServerOp_InitForLogin, so the initialisation must leave both
// parameter pointers null or valid even then. The block itself goes last because the calls before
// it read from it.
void FreeOperation(PlvServerOp* Op)
{
    if (Op == NULL)
        return;
    PlvServerOp_Free(Op);
    PlvServerOp_FreeStrings(&Op->Result);
    HttpAuthParams_Release(Op->AuthParams);
    HttpAuthParams_Release(Op->ChallengeAuth);
    Pool_Free(Op);
}

// The login loop of a session whose credentials are gathered.
NTSTATUS RunLoginLoop(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext)
{
    LoginRun Run{State, Session, NULL, NULL, 0};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    Run.Op = static_cast<PlvServerOp*>(Pool_Alloc(sizeof(PlvServerOp), PLV_TAG_MISC));
    if (Run.Op == NULL)
        return Status;
    if (!PlvServerOp_InitForLogin(PLVOP_LOGIN, Run.Op, Session, NULL)) {
        FreeOperation(Run.Op);
        return Status;
    }
    PlvServerOp* Op = Run.Op;
    if (MapSession_HasUserFlag(State, Session, PLV_USER_SERVER_QUERY_EVENTS))
        ServerOpHooks_PostForServerQuery(State, Session, NULL, NULL, NULL, ServerQueryLoginKind, 1, 0, 0);
    PlvRequest_LoadCredentials(Op, State, Session);
    // With Basic or NTLM credentials Tracking exists from the first request. AnswerLogonFailure
    // then counts steps in it from the start, and a final refusal leaves the product password in
    // place.
    if (Op->AuthParams != NULL && (Op->AuthParams->AuthMethod & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0)
        HttpAuthParams_Clone(Op->AuthParams, &Run.Tracking);
    Session->ServerMap->StateFlags &= ~(SERVERMAP_STATE_TOKEN | SERVERMAP_STATE_CREDENTIALS);
    do {
        // Flags and reply strings of the previous attempt go first, so after the loop they
        // describe the last request. The single-sign-on page and other-login flags are not part of
        // AttemptFlags and stay.
        Session->NetworkStatusFlags &= ~AttemptFlags;
        PlvServerOp_FreeStrings(&Op->Result);
        Status = PlvHttp_Login(RxContext, Op);
        Session->LastStatus = Status;
    } while (ActOnOutcome(&Run, Status));
    Session->Time = Time_Now();
    // One entry for the whole run, written after the last attempt; failures that led to a repeat
    // are not logged here.
    if (!NT_SUCCESS(Status)) {
        PlvServerMap* Map = Session->ServerMap;
        SysLog_WriteEntryData(0, PLVMSG_LOGON_FAILED, Op->Result.HttpStatus, Status, 0,
                              Run.Tracking != NULL ? Run.Tracking->Step : 0, IsAuthenticationStatus(Status) ? 0 : 1, 0,
                              &Session->NetworkStatusFlags, sizeof Session->NetworkStatusFlags,
                              FieldText(Map->ServerName).Text);
    }
    FreeOperation(Op);
    // Tracking is a clone of its own, not one of the two objects FreeOperation releases.
    HttpAuthParams_Release(Run.Tracking);
    return Status;
}

}  // namespace

BOOLEAN PlvLogin_EnterSession(PlvMapSession* Session)
{
    if (InterlockedCompareExchange((LONG volatile*)&Session->LoginWait, 1, 0) != 0)
        return FALSE;
    // Only the thread that took the word gets here, so a second caller cannot reset the event
    // under a running login.
    KeResetEvent(&Session->LoginEvent);
    return TRUE;
}

void PlvLogin_LeaveSession(PlvMapSession* Session)
{
    // The word is given back before the event is set, so a woken thread can take it at once. A
    // call without the word held changes nothing and wakes nobody.
    if (InterlockedCompareExchange((LONG volatile*)&Session->LoginWait, 0, 1) == 1)
        KeSetEvent(&Session->LoginEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS PlvLogin_WaitForSession(PlvMapSession* Session)
{
    LARGE_INTEGER Timeout;
    // The kernel reads a negative value as a relative time in units of 100 ns, so -300000000 would
    // be 30 seconds; a positive one is an absolute system time.
    Timeout.QuadPart = PlvUserLoginTimeout;
    return KeWaitForSingleObject(&Session->LoginEvent, Executive, KernelMode, FALSE, &Timeout);
}

// Two waits guard the login: first the session's wait word, then the gate shared with other
// sessions of the same user and server. Once the word is taken, every exit must go through Leave,
// or later callers wait until their timeout.
NTSTATUS PlvNetDoUserLogin(PRX_CONTEXT RxContext, PlvMapSession* Session)
{
    PlvDeviceState* State = PlvDevice;
    Trace("PlvNetDoUserLogin Start: WaitUntilUserModeIsReady=%d, UserModeReady=%d, ReflectLogin=%d, "
          "NetworkStatusFlags=%X",
          PlvTransport_IsOn(State, PLV_TRANSPORT_WAIT_FOR_USER_MODE), PlvUserModeReady, PlvReflectLogin,
          Session->NetworkStatusFlags);
    if (Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    if (PlvSession_TakeOverStored(State, Session))
        return STATUS_SUCCESS;
    // Read before either wait, so GatherCredentials decides on the bit as it stood when the login
    // was requested; RunLoginLoop clears it later.
    BOOLEAN TokenLogin = (Session->ServerMap->StateFlags & SERVERMAP_STATE_TOKEN) != 0;
    if (!PlvLogin_EnterSession(Session)) {
        Trace("PlvNetDoUserLogin: Login wait started");
        NTSTATUS Wait = PlvLogin_WaitForSession(Session);
        // STATUS_TIMEOUT is a success code to NT_SUCCESS, so it needs its own comparison and is
        // passed on as STATUS_RETRY.
        if (Wait == STATUS_TIMEOUT)
            return STATUS_RETRY;
        if (Wait != STATUS_SUCCESS)
            return STATUS_INTERNAL_ERROR;
        Trace("PlvNetDoUserLogin: Login wait stopped (GatewayStatus=%X, UserHandleLength=%d, HTTPCookieLength=%d)",
              Session->LoginStatus, Session->UserHandle.Length, Session->CookieText.Length);
        // A waiter sends no request. It succeeds if the session now has both handle and cookie,
        // and otherwise returns the owner's status. A guest login that sets just the handle still
        // gives STATUS_SUCCESS that way.
        return !IsEmpty(Session->UserHandle) && !IsEmpty(Session->CookieText) ? STATUS_SUCCESS
                                                                                : (NTSTATUS)Session->LoginStatus;
    }
    NTSTATUS Status = STATUS_SUCCESS;
    PlvLoginGate* Gate;
    // No gate with STATUS_SUCCESS means another login has finished: its session is taken over, or,
    // if that fails, the loop tries for the gate again. Any other status ends the login. The jumps
    // to Leave pass over LoginGate_Leave because no gate is held.
    while ((Gate = LoginGate_Enter(State, Session->ServerMap, &Status)) == NULL) {
        // Another session of this user and map logged in meanwhile.
        if (Status == STATUS_SUCCESS && PlvSession_TakeOverStored(State, Session))
            goto Leave;
        if (Status != STATUS_SUCCESS) {
            if (Status == STATUS_TIMEOUT)
                Status = STATUS_RETRY;
            goto Leave;
        }
    }
    {
        // The enclosing braces are needed: without them the jumps to Leave would cross the
        // initialisation of Step, which C++ does not allow.
        Next Step = GatherCredentials(State, Session, TokenLogin, &Status);
        if (Step == Next::Ask)
            Step = AskUserMode(State, Session, &Status);
        if (Step == Next::Login)
            Status = RunLoginLoop(State, Session, RxContext);
    }
    LoginGate_Leave(State, Gate, Status);
Leave:
    // Waiters of this session read the outcome here.
    Session->LoginStatus = (ULONG)Status;
    // LoginStatus has to be in place before this wakes the waiters, who may return it as their own
    // result.
    PlvLogin_LeaveSession(Session);
    Trace("PlvNetDoUserLogin Stop: Status=%s (%X), NetworkStatusFlags=%X", Log_NtStatusName(Status), Status,
          Session->NetworkStatusFlags);
    return Status;
}

// Takes neither the wait word nor a login gate, and does not go through ActOnOutcome: a failure
// comes back as the status and in LastStatus, with no event posted.
NTSTATUS PlvNetNRExDoUserLoginExpress(ULONG Kind, PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL)
        return STATUS_BAD_NETWORK_NAME;
    Trace("PlvNetNRExDoUserLoginExpress Start: %wZ\\%wZ; %wZ (%s) (NetworkStatus=%X)", SLOT(Map->Domain),
          SLOT(Map->UserName), SLOT(Map->ServerName), PASSWORD_SECRET(Map), Session->NetworkStatusFlags);
    if (ServerMap_UpdateState(State, Map) == STATUS_SUCCESS)
        PlvNetworkState_ProxyChanged(Map);
    PlvServerOp* Op = static_cast<PlvServerOp*>(Pool_Alloc(sizeof(PlvServerOp), PLV_TAG_MISC));
    if (Op == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    ULONG Counter = 0;
    if (PlvServerOp_InitForLogin(Kind, Op, Session, NULL)) {
        for (;;) {
            Session->NetworkStatusFlags &= ~AttemptFlags;
            PlvServerOp_FreeStrings(&Op->Result);
            Status = PlvHttp_NRExLogin(State, Session, Op);
            Session->LastStatus = Status;
            // Other kinds get a single request. For PLVOP_LOGIN2CHECKIN the count is raised after
            // each dialog, so a limit of 5 allows five dialogs and at most six requests.
            if (Kind != PLVOP_LOGIN2CHECKIN || !IsAuthenticationStatus(Status) || Counter >= PLV_LOGIN_RETRIES)
                break;
            Map = Session->ServerMap;
            // Clears 0x38 (bits 0x8, 0x10 and 0x20) before setting the new result. An expired
            // password or session counts as a failed login here, but does not set the
            // logon-refused bit.
            Map->StateFlags = (Map->StateFlags & ~ExpressPromptClear) | SERVERMAP_STATE_LOGIN_FAILED |
                              (Status == STATUS_LOGON_FAILURE ? PLV_SERVERMAP_STATE_LOGON_REFUSED : 0);
            NTSTATUS Dialog = PlvK2U_LoginDlg(State, Session);
            // The dialog changes the session, not the operation, so the new credentials must be
            // copied over before the next request. STATUS_RETRY is the sign to go on; anything
            // else replaces the server's status as the result.
            if (NT_SUCCESS(Dialog))
                Dialog = PlvServerOp_RefreshCredentials(Op, Session) ? STATUS_RETRY : STATUS_INSUFFICIENT_RESOURCES;
            if (Dialog != STATUS_RETRY) {
                Status = Dialog;
                break;
            }
            Counter++;
            // Set after the refresh, on the parameters the next request will send.
            if (Op->AuthParams != NULL && (Op->AuthParams->AuthMethod & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0)
                Op->AuthParams->RequestFlags |= AuthAfterDialog;
        }
    }
    if (Status == STATUS_SUCCESS) {
        PlvNetworkState_PostEvent(State, Session, STATUS_RETRY);
        SetStoredState(State, Session, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_CONNECTED);
    }
    // Read again since dialogs may have run in between, and tested because the session may no
    // longer have a map.
    Map = Session->ServerMap;
    if ((PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && Map != NULL)
        PLVSYSLOGPRINTF(u"UserLoginExpress", Status, Map->Handle, Kind, Counter, 0, 0, "ST=%X AC=%X; %wZ; %wZ\\%wZ; %wZ\\%wZ",
                        Map->StateFlags, Map->AccessFlags, SLOT(Map->ServerName), SLOT(Map->Domain),
                        SLOT(Map->UserName), SLOT(Map->WwwAuthDomain), SLOT(Map->WwwAuthUserName));
    FreeOperation(Op);
    return Status;
}

// With no keep flag, each empty text in Auth clears its field, so old web credentials do not mix
// with new ones. A missing map or Auth changes nothing and still returns success.
NTSTATUS PlvServerMap_StoreWebAuthCredentials(PlvDeviceState*, PlvMapSession* Session, const HttpAuthParams* Auth,
                                              ULONG Flags)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL || Auth == NULL)
        return STATUS_SUCCESS;
    // Realm and domain share one bit. Flags 0x300, for example, keeps realm, domain and user and
    // writes the password alone.
    if ((Flags & PLV_WEBCRED_KEEP_REALM) == 0) {
        STORE(Map->WwwAuthRealm, Auth->Realm);
        STORE(Map->WwwAuthDomain, Auth->Domain);
    }
    if ((Flags & PLV_WEBCRED_KEEP_USER) == 0)
        STORE(Map->WwwAuthUserName, Auth->User);
    if ((Flags & PLV_WEBCRED_KEEP_PASSWORD) == 0)
        STORE(Map->WwwAuthPassword, Auth->Password);
    return STATUS_SUCCESS;
}

NTSTATUS PlvServerMap_SetGuestIdentity(PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    RtlZeroMemory(Map->Password, sizeof Map->Password);
    Map->AccessFlags |= PLV_SERVERMAP_ACCESS_GUEST;
    AString_Free(&Session->UserHandle);
    AString_Assign(&Session->UserHandle, PLV_GUEST_USER_HANDLE, -1);
    // Handle and status are put into the session before PlvServerMap_StoreLoginResult, which gets
    // its data from there. No request is sent for a guest, so this takes the place of a server
    // reply.
    Session->LoginStatus = STATUS_SUCCESS;
    PlvServerMap_StoreLoginResult(State, Session);
    SetStoredState(State, Session, SERVERMAP_STATE_OUTCOMES, SERVERMAP_STATE_CONNECTED);
    return STATUS_SUCCESS;
}
