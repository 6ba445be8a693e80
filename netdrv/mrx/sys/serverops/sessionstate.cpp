// Server operations and session state: every operation starts from a copy
// of its session's map, and every reply's texts end up in the session.
#include "sessionstate.h"


#include "devstate.h"
#include "driveconn.h"
#include "mappassword.h"
#include "objhandle.h"
#include "openrules.h"
#include "pathutil.h"
#include "pool.h"
#include "servermap.h"
#include "textutil.h"

namespace {

// StateFlags that end a session: any of these, or the token-login end bit.
constexpr ULONG StateSessionEnded = 0x1001C0;
// Kept apart from StateSessionEnded because it also ends the session but leaves the
// session-expired network flag set.
constexpr ULONG StateTokenEnded = 0x200000;
// 0x100 and 0x40, both part of StateSessionEnded. Clearing them leaves its other two bits, 0x80
// and 0x100000, as they were.
constexpr ULONG StateCredentialBits = 0x140;
// The web credentials of the map were refused.
constexpr ULONG StateWwwCredentialsRefused = 0x100;
// Three bits, 0x20000000, 0x200 and 0x8. With one of them set, a taken-over session needs a
// password or a usable cookie to count.
constexpr ULONG TakeOverBlockingStates = 0x20000208;
// Saved-record commands: the text slot in the low bits, 0x100 logged on,
// 0x200 a network error, 0x80000000 the record made when missing.
constexpr ULONG SaveCookieLoggedOn = CONNSAVE_CREATE | CONNSAVE_LOGIN_OK | ConnSlot_CookieText;
constexpr ULONG SaveCookieNetworkError = CONNSAVE_CREATE | CONNSAVE_NETWORK_FAILURE | ConnSlot_CookieText;
constexpr ULONG SaveCookieFailed = CONNSAVE_CREATE | ConnSlot_CookieText;
// Has no CONNSAVE_CREATE: the cookie is saved first and makes the record this one writes to.
constexpr ULONG SaveUserHandle = ConnSlot_UserHandle;
// Counts the terminator, so the longest name is 79 characters.
constexpr ULONG WorkFileNameMaxChars = 80;
// sizeof does not evaluate its operand, so the null pointer is never read.
constexpr ULONG PasswordFieldBytes = sizeof(((PlvServerMap*)0)->Password);

struct StatusFlag {
    NTSTATUS Status;
    ULONG Flag;
};
// Several statuses share one flag. A status without a row adds no flag.
const StatusFlag NetworkStatusFlags[] = {
    {STATUS_RECEIVE_PARTIAL, PLV_NETSTATUS_PARTIAL_RECEIVE},
    {STATUS_PASSWORD_EXPIRED, PLV_NETSTATUS_PASSWORD},
    {STATUS_PASSWORD_MUST_CHANGE, PLV_NETSTATUS_PASSWORD},
    {STATUS_SERVER_DISABLED, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_IO_TIMEOUT, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_NETWORK_ACCESS_DENIED, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_CONNECTION_REFUSED, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_NETWORK_UNREACHABLE, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_HOST_UNREACHABLE, PLV_NETSTATUS_CONNECT_FAILED},
    {STATUS_INVALID_NETWORK_RESPONSE, PLV_NETSTATUS_BAD_RESPONSE},
    {STATUS_UNEXPECTED_NETWORK_ERROR, PLV_NETSTATUS_BAD_RESPONSE},
    {STATUS_REMOTE_DISCONNECT, PLV_NETSTATUS_BAD_RESPONSE},
};

// Frees the old text first, so Target must be zeroed or hold a valid text, and the same operation
// can be filled again. An empty field succeeds and leaves Target empty.
BOOLEAN CopySlot(UString* Target, const WCHAR* Field, ULONG Chars)
{
    AString_Free(Target);
    UNICODE_STRING View = UniStr_SlotView(Field, Chars);
    return View.Length == 0 || UString_AssignUniStr(Target, &View);
}

// The login's own copy of the map's password, opened from its kept form.
BOOLEAN CopyPassword(PlvServerOp* Op, const PlvServerMap* Map)
{
    WCHAR Plain[MAP_PASSWORD_CHARS];
    BOOLEAN Done = NT_SUCCESS(MapPassword_Open(Map, Plain)) && CopySlot(&Op->Password, Plain, RTL_NUMBER_OF(Plain));
    // The opened password is wiped from the stack whether or not the copy succeeded.
    RtlZeroMemory(Plain, sizeof Plain);
    return Done;
}

BOOLEAN CopyLoginDomain(PlvServerOp* Op, const PlvServerMap* Map)
{
    if (WStr_SlotLength(Map->Domain, RTL_NUMBER_OF(Map->Domain)) != 0)
        return CopySlot(&Op->LoginDomain, Map->Domain, RTL_NUMBER_OF(Map->Domain));
    AString_Free(&Op->LoginDomain);
    return UString_Assign(&Op->LoginDomain, PLV_DEFAULT_LOGIN_DOMAIN, -1);
}

BOOLEAN IsEmpty(const AString& Text) { return Text.Buffer == NULL || Text.Length == 0; }

// A view into Copy, not a copy: offset 16 and length 5 name bytes 16 to 20. It is valid only until
// Copy is freed.
ANSI_STRING SlotText(const PlvConnectionCopy* Copy, ULONG Slot)
{
    ANSI_STRING Text{};
    Text.Buffer = const_cast<PCHAR>(Copy->Texts + Copy->Offsets[Slot]);
    Text.Length = Text.MaximumLength = Copy->Lengths[Slot];
    return Text;
}

BOOLEAN SameText(const AString& A, PCANSI_STRING B, BOOLEAN CaseInsensitive)
{
    ANSI_STRING View{A.Length, A.Length, A.Buffer};
    return AnsiStr_Equal(&View, B, CaseInsensitive);
}

// Copies before it frees, so Target keeps its old text when memory is short. An empty Text empties
// Target and succeeds.
BOOLEAN Replace(AString* Target, PCANSI_STRING Text)
{
    AString Copy{};
    if (Text->Length != 0 && !AString_AssignAnsi(&Copy, Text))
        return FALSE;
    AString_Free(Target);
    AString_MoveOwned(&Copy, Target);
    return TRUE;
}

// The user cookie is missing, empty or expired in the session's cookie text.
BOOLEAN UserCookieEnded(const PlvMapSession* Session)
{
    if (IsEmpty(Session->CookieText))
        return TRUE;
    AString Value{};
    BOOLEAN Expired = FALSE;
    // Value and Expired start empty and FALSE, so a cookie that is not found counts as ended
    // through its zero length.
    CookieJar_GetValue((PCANSI_STRING)&Session->CookieText, PLV_USER_COOKIE, &Value, &Expired);
    BOOLEAN Ended = Value.Length == 0 || Expired;
    AString_Free(&Value);
    return Ended;
}

// A reply text takes the session's place unless it says the same (ignoring
// case); the result's text is consumed either way.
void TakeIfDifferent(AString* Reply, AString* Session)
{
    // A NULL buffer means the reply carried no such text, and the session keeps its own.
    if (Reply->Buffer != NULL && !SameText(*Session, (PCANSI_STRING)Reply, TRUE)) {
        AString_Free(Session);
        AString_MoveOwned(Reply, Session);
    }
    // Relies on AString_MoveOwned leaving its source empty; otherwise this would free the text the
    // session now owns.
    AString_Free(Reply);
}

// Consumes the reply's cookies. With the form flag they are merged into the session's; without it
// they replace the whole text. Session->ServerMap must not be NULL, which the caller checks.
void TakeSetCookie(AString* SetCookie, PlvMapSession* Session)
{
    if (SetCookie->Buffer == NULL)
        return;
    if (SameText(Session->CookieText, (PCANSI_STRING)SetCookie, FALSE)) {
        AString_Free(SetCookie);
    } else if ((Session->ServerMap->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0) {
        PlvCookies_ApplyToRequest(&Session->CookieText, (PCANSI_STRING)SetCookie);
        AString_Free(SetCookie);
    } else {
        AString_Free(&Session->CookieText);
        AString_MoveOwned(SetCookie, &Session->CookieText);
    }
}

}

// Op must be zeroed or hold valid texts, because each copy frees what was there. After FALSE it
// may be partly filled, and PlvServerOp_Free releases that part. Password and login domain are
// left out; only PlvServerOp_InitForLogin adds them.
BOOLEAN PlvServerOp_Init(ULONG Kind, PlvServerOp* Op, PlvMapSession* Session, PCWSTR TargetWide)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Map == NULL)
        return FALSE;
    Op->Kind = Kind;
    Op->UserId = (LONG)MapSession_GetUserNumber(Session);
    // A cut handle would name another object: a target that does not fit
    // is refused, with nothing left in the field.
    if (TargetWide != NULL && Buf_Utf8FromWStr(Op->Target, SERVEROP_TARGET_FILL_BYTES + 1, TargetWide) != 1) {
        Op->Target[0] = 0;
        return FALSE;
    }
    if (!CopySlot(&Op->ProxyAddress, Map->ProxyAddress, RTL_NUMBER_OF(Map->ProxyAddress)) ||
        !CopySlot(&Op->ServerUrl, Map->ServerAddress, RTL_NUMBER_OF(Map->ServerAddress)) ||
        !CopySlot(&Op->UserName, Map->UserName, RTL_NUMBER_OF(Map->UserName)))
        return FALSE;
    Op->SysuserId = Map->SysuserId;
    // Comes last because it reads Op->Kind, and it may renew the session's cookie before copying
    // it.
    return PlvServerOp_SetUserHandleCookie(Op, Session);
}

BOOLEAN PlvServerOp_InitForContext(ULONG Kind, PlvServerOp* Op, PRX_CONTEXT RxContext, PCWSTR TargetWide)
{
    return PlvServerOp_Init(Kind, Op, RxContext_GetMapSession(RxContext), TargetWide);
}

BOOLEAN PlvServerOp_InitForWorkFile(ULONG Kind, PlvServerOp* Op, PRX_CONTEXT RxContext, PCUNICODE_STRING Name)
{
    ULONG Chars = Name != NULL ? Name->Length / sizeof(WCHAR) : 0;
    // A Length of 158 bytes is 79 characters and fits with its terminator; 160 bytes is 80 and is
    // refused, not cut.
    if (Chars >= WorkFileNameMaxChars)
        return FALSE;
    // The zeroed array supplies the terminator that a counted Name may lack. A NULL Name gives an
    // empty target.
    WCHAR Target[WorkFileNameMaxChars] = {};
    if (Chars != 0)
        RtlCopyMemory(Target, Name->Buffer, Chars * sizeof(WCHAR));
    return PlvServerOp_InitForContext(Kind, Op, RxContext, Target);
}

BOOLEAN PlvServerOp_InitForLogin(ULONG Kind, PlvServerOp* Op, PlvMapSession* Session, PCWSTR TargetWide)
{
    if (!PlvServerOp_Init(Kind, Op, Session, TargetWide))
        return FALSE;
    return CopyPassword(Op, Session->ServerMap) && CopyLoginDomain(Op, Session->ServerMap);
}

// Renews only domain, user name and password; target, addresses and cookie stay. A failure
// part-way leaves the earlier fields already replaced.
BOOLEAN PlvServerOp_RefreshCredentials(PlvServerOp* Op, PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    return Map != NULL && CopyLoginDomain(Op, Map) &&
           CopySlot(&Op->UserName, Map->UserName, RTL_NUMBER_OF(Map->UserName)) &&
           CopyPassword(Op, Map);
}

// Does not touch Op->Result, whose texts PlvServerOp_FreeStrings releases.
void PlvServerOp_Free(PlvServerOp* Op)
{
    AString_Free(&Op->ProxyAddress);
    AString_Free(&Op->ServerUrl);
    AString_Free(&Op->LoginDomain);
    AString_Free(&Op->UserName);
    AString_Free(&Op->Password);
    AString_Free(&Op->CookieText);
}

void PlvServerOp_FreeStrings(PlvServerOpResult* Result)
{
    AString_Free(&Result->SetCookie);
    AString_Free(&Result->ETag);
    AString_Free(&Result->UserHandle);
    AString_Free(&Result->SchemaVersion);
    AString_Free(&Result->ErrorText);
}

// Gives the operation the session's cookie, after trying to renew it from the saved connection
// when the session has ended. A missing saved record is no failure: the old cookie is then used.
// FALSE means only that the final copy failed.
BOOLEAN PlvServerOp_SetUserHandleCookie(PlvServerOp* Op, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    // Login kinds skip the renewal, except on maps with the form flag.
    if (Map != NULL && (Op->Kind > PLVOP_LAST_LOGIN_KIND || (Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0)) {
        BOOLEAN Ended = FALSE;
        if (Map->StateFlags & StateSessionEnded) {
            Session->NetworkStatusFlags &= ~PLVNETWORKSTATUSFLAG_SESSION_EXPIRED;
            Ended = TRUE;
        }
        // The cookie text is parsed only when the state bits have not already settled the
        // question.
        Ended = Ended || (Map->StateFlags & StateTokenEnded) != 0 || UserCookieEnded(Session);
        PlvConnectionCopy* Copy = NULL;
        if (Ended && PlvDevice != NULL && NT_SUCCESS(Connection_GetUser(PlvDevice, Map, 1, &Copy))) {
            ANSI_STRING Cookie = SlotText(Copy, ConnSlot_CookieText);
            // A saved cookie equal to the session's brings nothing new, so the state bits then
            // stay set.
            if (Cookie.Length != 0 && !SameText(Session->CookieText, &Cookie, FALSE) &&
                Replace(&Session->CookieText, &Cookie)) {
                // These two tests must come before StateCredentialBits is cleared, because that
                // mask holds the 0x100 tested here. With StateFlags 0x100, the WWW credentials bit
                // goes first and then 0x100 itself.
                if (Map->StateFlags & SERVERMAP_STATE_SESSION_EXPIRED)
                    Map->StateFlags &= ~SERVERMAP_STATE_CREDENTIALS;
                if (Map->StateFlags & StateWwwCredentialsRefused)
                    Map->StateFlags &= ~SERVERMAP_STATE_WWW_CREDENTIALS;
                Map->StateFlags &= ~StateCredentialBits;
            }
            ANSI_STRING Password = SlotText(Copy, ConnSlot_Password);
            WCHAR Wide[MAP_PASSWORD_CHARS] = {}, Kept[MAP_PASSWORD_CHARS];
            // The saved password is taken only if it converts, leaves room for a terminator in the
            // map's field (at most N-1 characters in a field of N) and differs from the kept one.
            // The chain stops at the first test that fails.
            if (Password.Length != 0 && WBuf_FromUtf8(Wide, sizeof Wide, &Password) &&
                WStr_SlotLength(Wide, RTL_NUMBER_OF(Wide)) * sizeof(WCHAR) < PasswordFieldBytes &&
                NT_SUCCESS(MapPassword_Open(Map, Kept)) && WStr_CompareN(Wide, Kept, RTL_NUMBER_OF(Wide), FALSE) != 0 &&
                NT_SUCCESS(MapPassword_Store(Map, Wide, RTL_NUMBER_OF(Wide)))) {
                // The failure was recorded against the old password, so a new one lifts it.
                Map->StateFlags &= ~SERVERMAP_STATE_LOGON_FAILURE;
            }
            RtlZeroMemory(Wide, sizeof Wide);
            RtlZeroMemory(Kept, sizeof Kept);
            Pool_Free(Copy);
        }
    }
    AString_Free(&Op->CookieText);
    return IsEmpty(Session->CookieText) || AString_AssignAnsi(&Op->CookieText, (PCANSI_STRING)&Session->CookieText);
}

BOOLEAN PlvServerOp_SetUserHandleCookieForContext(PlvServerOp* Op, PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && PlvServerOp_SetUserHandleCookie(Op, Session);
}

// Saves the cookie under a command chosen by the login status, then the user handle, which is
// skipped when the first save fails.
void PlvServerMap_StoreLoginResult(PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    if (State == NULL || Map == NULL)
        return;
    // The test below is narrower than the NetworkStatusFlags table: STATUS_IO_TIMEOUT sets a
    // connect-failed flag on the session but is saved as a plain failure.
    ULONG Command = SaveCookieFailed;
    NTSTATUS Login = (NTSTATUS)Session->LoginStatus;
    if (Login == STATUS_SUCCESS)
        Command = SaveCookieLoggedOn;
    else if (Login == STATUS_NETWORK_UNREACHABLE || Login == STATUS_HOST_UNREACHABLE ||
             Login == STATUS_CONNECTION_REFUSED || Login == STATUS_CONNECTION_RESET)
        Command = SaveCookieNetworkError;
    // A connection record made here keeps the login in its own form.
    PlvServerMap Opened;
    if (NT_SUCCESS(MapPassword_OpenCopy(Map, &Opened)) &&
        NT_SUCCESS(Connection_AddSaved(State, &Opened, Session->CookieText.Buffer, Session->CookieText.Length, Command)))
        Connection_AddSaved(State, &Opened, Session->UserHandle.Buffer, Session->UserHandle.Length, SaveUserHandle);
    // Opened holds the password in its opened form, so it is wiped on every path.
    RtlZeroMemory(&Opened, sizeof Opened);
}

// TRUE means the session can go on without a new login, using its own texts or those of a saved
// connection. FALSE can come after the session's texts and LoginStatus have already been replaced.
BOOLEAN PlvSession_TakeOverStored(PlvDeviceState* State, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL)
        return FALSE;
    if ((Map->StateFlags & SERVERMAP_STATE_TOKEN) == 0 && !IsEmpty(Session->UserHandle) &&
        !IsEmpty(Session->CookieText)) {
        Session->LoginStatus = STATUS_SUCCESS;
        ServerMap_CopyForLogin(State, Map);
        return TRUE;
    }
    PlvConnectionCopy* Copy = NULL;
    if (!NT_SUCCESS(Connection_GetUser(State, Map, 1, &Copy)))
        return FALSE;
    ANSI_STRING Handle = SlotText(Copy, ConnSlot_UserHandle);
    ANSI_STRING Cookie = SlotText(Copy, ConnSlot_CookieText);
    // An empty saved handle stops the chain with the session unchanged. An empty saved cookie does
    // not: it empties the session's.
    BOOLEAN Taken = Handle.Length != 0 && Replace(&Session->UserHandle, &Handle) && Replace(&Session->CookieText, &Cookie);
    // Must follow both replacements, since Handle and Cookie point into Copy.
    Pool_Free(Copy);
    if (!Taken)
        return FALSE;
    Session->LoginStatus = STATUS_SUCCESS;
    if (!ServerMap_HasCredentials(Map) || ServerMap_FindForLogin(State, Map))
        ServerMap_CopyForLogin(State, Map);
    // With the basic flag, the WWW user name and password alone decide; the blocking states are
    // not consulted.
    if (Map->AccessFlags & SERVERMAP_ACCESS_BASIC)
        return WStr_SlotLength(Map->WwwAuthUserName, RTL_NUMBER_OF(Map->WwwAuthUserName)) != 0 &&
               WStr_SlotLength(Map->WwwAuthPassword, RTL_NUMBER_OF(Map->WwwAuthPassword)) != 0;
    if ((Map->StateFlags & TakeOverBlockingStates) == 0)
        return TRUE;
    BOOLEAN HasPassword = ServerMap_HasPassword(Map);
    // A logged-off cookie does not count as a login. With a blocking state set, a password gives
    // TRUE whatever the cookie says; without one, only a non-empty cookie lacking this marker
    // does.
    if (!HasPassword && !IsEmpty(Session->CookieText) && AString_FindOffset(&Session->CookieText, "SMSESSION=LOGGEDOFF") >= 0)
        return FALSE;
    return HasPassword || !IsEmpty(Session->CookieText);
}

// Moves the reply's texts into the session even when they are empty, so a login reply without a
// user handle clears the old one. PlvServerOp_UpdateNetworkStatus, in contrast, keeps texts the
// reply does not carry.
void PlvSession_StoreLoginReply(PlvServerOp* Op, PlvMapSession* Session)
{
    PlvServerOpResult* Result = &Op->Result;
    Session->LoginStatus = (ULONG)Result->Status;
    AString_Free(&Session->UserHandle);
    AString_MoveOwned(&Result->UserHandle, &Session->UserHandle);
    AString_Free(&Session->SchemaVersion);
    AString_MoveOwned(&Result->SchemaVersion, &Session->SchemaVersion);
    AString_Free(&Session->ErrorText);
    AString_MoveOwned(&Result->ErrorText, &Session->ErrorText);
    AString_Free(&Session->CookieText);
    PlvServerMap* Map = Session->ServerMap;
    // Zero means no version is known, and the map keeps its own.
    if (Map != NULL && Op->ServerVersion != 0)
        Map->ServerVersion = Op->ServerVersion;
    if (Map != NULL && (Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0) {
        // The merge starts from the cookies the operation sent, not the session's former ones.
        // Sent A=1 and B=2 with a reply of B=3 give A=1 and B=3.
        if (!IsEmpty(Op->CookieText))
            AString_AssignAnsi(&Session->CookieText, (PCANSI_STRING)&Op->CookieText);
        if (Result->SetCookie.Buffer != NULL)
            PlvCookies_ApplyToRequest(&Session->CookieText, (PCANSI_STRING)&Result->SetCookie);
        AString_Free(&Result->SetCookie);
    } else {
        // Without the form flag the reply's cookies become the whole text, which is empty when it
        // set none.
        AString_MoveOwned(&Result->SetCookie, &Session->CookieText);
    }
}

// Keeps old cookies the new text does not name, then adds the new ones. Old A=1, B=2 with new B=3,
// C=4 give A=1, B=3, C=4. CookieText is replaced only at the end, so it is unchanged when memory
// runs short.
NTSTATUS PlvCookies_ApplyToRequest(AString* CookieText, PCANSI_STRING NewCookies)
{
    PtrVector* Old = CookieJar_Parse((PCANSI_STRING)CookieText);
    PtrVector* New = CookieJar_Parse(NewCookies);
    PtrVector* Merged = PtrVector_New();
    NTSTATUS Status = STATUS_SUCCESS;
    if (Old == NULL || New == NULL || Merged == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    for (LONG I = 0; I < Old->Count; I++) {
        HttpCookie* Cookie = (HttpCookie*)Old->Items[I];
        HttpCookie* Found = NULL;
        LONG Position = -1;
        // An old cookie is dropped when New names it, even if the new one has expired; that is how
        // a server deletes a cookie.
        if (Cookie == NULL || Cookie_IsExpired(Cookie) ||
            CookieJar_Find(New, Cookie->Name.Buffer, &Found, &Position))
            continue;
        if (!CookieJar_AddCopy(Merged, Cookie)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    }
    for (LONG I = 0; I < New->Count; I++) {
        HttpCookie* Cookie = (HttpCookie*)New->Items[I];
        HttpCookie* Later = NULL;
        LONG Position = I;
        // The search starts from this cookie's position, so of two new cookies with one name only
        // the last is kept.
        if (Cookie == NULL || Cookie_IsExpired(Cookie) || CookieJar_Find(New, Cookie->Name.Buffer, &Later, &Position))
            continue;
        if (!CookieJar_AddCopy(Merged, Cookie)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    }
    {
        AString Text{};
        CookieJar_FormatAll(&Text, Merged);
        AString_Free(CookieText);
        AString_MoveOwned(&Text, CookieText);
    }
// Also reached with some of the three vectors NULL, so CookieJar_Delete has to accept that. Merged
// holds copies, which lets each vector be deleted on its own.
Exit:
    CookieJar_Delete(Old);
    CookieJar_Delete(New);
    CookieJar_Delete(Merged);
    return Status;
}

// Consumes all texts of Result. The saved record is written last so that it receives the cookie
// just taken over.
void PlvServerOp_UpdateNetworkStatus(PlvServerOpResult* Result, PlvMapSession* Session, PlvDeviceState* State)
{
    Session->LoginStatus = (ULONG)Result->Status;
    ULONG Flag = 0;
    for (const StatusFlag& Row : NetworkStatusFlags)
        if (Row.Status == Result->Status)
            Flag = Row.Flag;
    // Expiry is flagged only on maps with the form flag; on others the status goes no further than
    // LoginStatus.
    if (Result->Status == STATUS_NETWORK_SESSION_EXPIRED && Session->ServerMap != NULL &&
        (Session->ServerMap->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0)
        Flag = PLVNETWORKSTATUSFLAG_SESSION_EXPIRED;
    // Flags add up and a success does not clear them here; Time changes only when a flag is set.
    if (Flag != 0) {
        Session->NetworkStatusFlags |= Flag;
        Session->Time = Time_Now();
    }
    if (Session->ServerMap != NULL)
        TakeSetCookie(&Result->SetCookie, Session);
    // Frees the cookie when the session has no map; otherwise it was consumed above.
    AString_Free(&Result->SetCookie);
    TakeIfDifferent(&Result->SchemaVersion, &Session->SchemaVersion);
    TakeIfDifferent(&Result->ErrorText, &Session->ErrorText);
    AString_Free(&Result->ETag);
    AString_Free(&Result->UserHandle);
    PlvServerMap_StoreLoginResult(State, Session);
}

// Without a session Result is left untouched, and its texts remain the caller's to free.
void PlvServerOp_UpdateNetworkStatusForContext(PlvServerOpResult* Result, PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session != NULL)
        PlvServerOp_UpdateNetworkStatus(Result, Session, PlvDevice);
}
