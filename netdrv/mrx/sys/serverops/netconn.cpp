// Network connection state of map sessions. The session's map copy is
// refreshed from the stored list (under PlvGlobalLock, by servermap.cpp);
// the flags and times are the session's own, written by the thread that
// runs its request.
#include "netconn.h"

#include "config.h"
#include "devstate.h"
#include "eventlog.h"
#include "mappassword.h"
#include "savedconn.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userlogin.h"

namespace {

void Trace(PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    PLVLOGPRINTF(TRACE_TRANSPORT, 2, Format, Args);
    va_end(Args);
}

// Whole seconds, rounded down: 2.9 seconds give 2, which is still inside a wait of 3.
ULONG SecondsSince(LONGLONG Time) { return (ULONG)((ULONGLONG)(Time_Now() - Time) / (ULONGLONG)PLV_TICKS_PER_SECOND); }

// Clears the whole field first, so a shorter text leaves nothing of the former one behind. The
// conversion is cut off at the field's size, and a text that fills all 40 characters has no
// terminator.
void CopyField(WCHAR* Field, ULONG Chars, const PlvConnectionCopy* Connection, ULONG Slot)
{
    RtlZeroMemory(Field, Chars * sizeof(WCHAR));
    ULONG Written = 0;
    RtlUTF8ToUnicodeN(Field, Chars * sizeof(WCHAR), &Written, Connection->Texts + Connection->Offsets[Slot],
                      Connection->Lengths[Slot]);
}

}  // namespace

void PlvNetworkState_ProxyChanged(const PlvServerMap* Map)
{
    // One character longer than the map's field and zeroed, so even a proxy address that fills the
    // field is terminated.
    WCHAR Proxy[RTL_NUMBER_OF(Map->ProxyAddress) + 1] = {};
    if (Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY)
        RtlCopyMemory(Proxy, Map->ProxyAddress, sizeof Map->ProxyAddress);
    else
        WStr_Copy(Proxy, u"(none)");
    SysLog_WriteEntryData(0, PLVMSG_PROXY_CHANGED, Map->Handle, STATUS_NETWORK_ACCESS_DENIED, 1, 0, 0, 0, &Map->Handle,
                          sizeof Map->Handle, Proxy);
}

// Looks at the map first, then at the session's own flags, each with its time window; the first
// test that applies decides. It also changes state: it refreshes the map copy and may reset the
// saved connections or empty the cookies.
BOOLEAN PlvNetworkConnectionBrokeRecently(PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL) {
        // Without a map, the flag left by an earlier refusal is all there is to go by.
        if ((Session->NetworkStatusFlags & PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL) == 0)
            return FALSE;
        Trace("NetworkConnectionBrokeRecently: detected PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL");
        return TRUE;
    }
    // Without a device the map copy is used as it stands: the state tests below run, but the saved
    // connections are not reset.
    NTSTATUS Refresh = PlvDevice != NULL ? ServerMap_UpdateState(PlvDevice, Map) : STATUS_RESOURCE_REQUIREMENTS_CHANGED;
    if (Refresh == STATUS_SUCCESS) {
        PlvSavedConnections_Reset(Session, TRUE);
        PlvNetworkState_ProxyChanged(Map);
    } else if (Refresh == STATUS_INVALID_PARAMETER) {
        // Marks the session as well as its map copy, so the loss is still known when the session
        // has no map any more.
        Session->NetworkStatusFlags |= PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL;
        Map->StateFlags |= PLV_SERVERMAP_STATE_DISCONNECTED;
        Trace("NetworkConnectionBrokeRecently: detected PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL");
        return TRUE;
    }
    // Any other refresh status skips these tests and leaves the answer to the session's flags.
    if (Refresh == STATUS_SUCCESS || Refresh == STATUS_RESOURCE_REQUIREMENTS_CHANGED) {
        // Emptied by its length alone; the buffer stays with the session.
        if ((Map->StateFlags & SERVERMAP_STATE_TOKEN) != 0 && Session->CookieText.Length != 0)
            Session->CookieText.Length = 0;
        // A disconnected map counts only for a session that has seen trouble itself. One with no
        // flags and a last status of 0 goes on to the next tests.
        if ((Map->StateFlags & PLV_SERVERMAP_STATE_DISCONNECTED) != 0 &&
            (Session->NetworkStatusFlags != 0 || Session->LastStatus != 0)) {
            Trace("NetworkConnectionBrokeRecently: detected PLV_SERVERMAP_STATE_DISCONNECTED");
            return TRUE;
        }
        if (Map->StateFlags & SERVERMAP_STATE_LOCKED) {
            Trace("NetworkConnectionBrokeRecently: detected SERVERMAP_STATE_LOCKED");
            return TRUE;
        }
        // A token map counts as connected from here on, whatever the time windows below would say,
        // unless the user has silent re-logins.
        if ((Map->StateFlags & SERVERMAP_STATE_TOKEN) != 0 &&
            !MapSession_HasUserFlag(PlvDevice, Session, PLV_USER_SILENT_RELOGIN))
            return FALSE;
    }
    ULONG Flags = Session->NetworkStatusFlags;
    ULONG Seconds = SecondsSince(Session->Time);
    // Tested before the other flags, so a failed connect decides even when the session has also
    // expired. With the default of 3, a failure 2 seconds ago counts as broken and one 3 seconds
    // ago no longer does.
    if (Flags & PLV_NETSTATUS_CONNECT_FAILED) {
        Trace("NetworkConnectionBrokeRecently: %d seconds since last connect failure", Seconds);
        return Seconds < Config_ReadParameterDword(u"ConnRetryWaitSeconds", PLV_DEFAULT_CONN_RETRY_WAIT);
    }
    if (Flags & PLV_NETSTATUS_RELOGIN_CANCELLED) {
        Trace("NetworkConnectionBrokeRecently: %d seconds since last re-login cancelation", Seconds);
        return Seconds < PLV_RELOGIN_GUARD_SECONDS;
    }
    if (Flags & PLVNETWORKSTATUSFLAG_SESSION_EXPIRED) {
        // A form login that needs the user and has no automatic recovery stays broken without a
        // time limit. Other expired sessions count as broken for 5 seconds.
        if ((Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0 &&
            (PlvExternalAuthOptions & PLV_EXTAUTH_AUTO_RECOVERY) == 0 &&
            (Map->StateFlags & (SERVERMAP_STATE_PROMPT | SERVERMAP_STATE_SESSION_EXPIRED)) != 0) {
            Trace("NetworkConnectionBrokeRecently: detected PLV_SERVERMAP_STATE_LVLOGINAGAIN for SITEMINDER with "
                  "AutoRecovery off");
            return TRUE;
        }
        Trace("NetworkConnectionBrokeRecently: %d seconds since last siteminder session expiration", Seconds);
        return Seconds < PLV_RELOGIN_GUARD_SECONDS;
    }
    return FALSE;
}

// More than a query: the check behind it may refresh the session's map and reset its saved
// connections.
BOOLEAN PlvNetIsOnline(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && !PlvNetworkConnectionBrokeRecently(Session);
}

// Runs from the cheapest refusal to the login: a recent break, then a missing map, then a recent
// login failure, and only then PlvNetDoUserLogin.
NTSTATUS PlvCheckNetworkConnection(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session != NULL && PlvNetworkConnectionBrokeRecently(Session))
        return STATUS_UNSUCCESSFUL;
    if (!MapSession_BindServerMap(RxContext))
        return STATUS_INTERNAL_ERROR;
    // Session and its map are used without a test from here on, so this relies on the bind having
    // succeeded for both.
    PlvServerMap* Map = Session->ServerMap;
    if (Map->StateFlags & SERVERMAP_STATE_LOGIN_FAILED) {
        LARGE_INTEGER At;
        At.QuadPart = Map->StateTime;
        TIME_FIELDS Fields;
        RtlTimeToTimeFields(&At, &Fields);
        Trace("PlvCheckNetworkConnection: LastConnectionBrokeAt %d/%d/%d-%d:%02d-%02d", Fields.Year, Fields.Month,
              Fields.Day, Fields.Hour, Fields.Minute, Fields.Second);
        // A failure at 12:00:00 gives STATUS_RETRY up to 12:00:59; from 12:01:00 on a login is
        // tried again.
        if (Time_Now() < Map->StateTime + (LONGLONG)PLV_LOGIN_FAILURE_GUARD_SECONDS * PLV_TICKS_PER_SECOND)
            return STATUS_RETRY;
    }
    return PlvNetDoUserLogin(RxContext, Session);
}

void PlvNetworkState_PostEvent(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL || (Map->StateFlags & SERVERMAP_STATE_EVENTS) == 0)
        return;
    BOOLEAN HasHandle = Session->UserHandle.Buffer != NULL && Session->UserHandle.Length != 0;
    // The default also catches a success or retry without a user handle, since both login codes
    // require one.
    ULONG Code = PLV_NETEVENT_FAILURE;
    if (Status == STATUS_SUCCESS && HasHandle)
        Code = PLV_NETEVENT_LOGGED_IN;
    else if (Status == STATUS_RETRY && HasHandle)
        Code = PLV_NETEVENT_LOGGED_IN_AGAIN;
    else if (Status == STATUS_PASSWORD_EXPIRED || Status == STATUS_PASSWORD_MUST_CHANGE)
        Code = PLV_NETEVENT_PASSWORD;
    else if (Status == STATUS_NETWORK_SESSION_EXPIRED)
        Code = PLV_NETEVENT_SESSION_EXPIRED;
    UString Handle{};
    BOOLEAN WithHandle = (Code == PLV_NETEVENT_LOGGED_IN || Code == PLV_NETEVENT_LOGGED_IN_AGAIN) &&
                         UString_AssignUtf8(&Handle, Session->UserHandle.Buffer, Session->UserHandle.Length);
    // A login event needs its handle, so none is posted when the conversion fails. The other codes
    // go out with an empty text.
    if (WithHandle || (Code != PLV_NETEVENT_LOGGED_IN && Code != PLV_NETEVENT_LOGGED_IN_AGAIN)) {
        // The view borrows the handle's buffer, which therefore has to stay until the post has
        // returned.
        UNICODE_STRING View{Handle.Length, Handle.MaximumLength, Handle.Buffer}, Empty{};
        ServerOpHooks_PostForUser(State, Session, NULL, WithHandle ? &View : &Empty, &Empty, &Empty, Code);
    }
    AString_Free(&Handle);
}

NTSTATUS PlvServerMap_CopyConnectionTexts(PlvDeviceState*, PlvMapSession* Session, const PlvConnectionCopy* Connection,
                                          ULONG Flags)
{
    PlvServerMap* Map = Session->ServerMap;
    // A missing map or connection is no error; there is just nothing to copy.
    if (Map == NULL || Connection == NULL)
        return STATUS_SUCCESS;
    if ((Flags & PLV_COPY_KEEP_DOMAIN) == 0)
        CopyField(Map->Domain, RTL_NUMBER_OF(Map->Domain), Connection, ConnSlot_Domain);
    if ((Flags & PLV_COPY_KEEP_USER) == 0)
        CopyField(Map->UserName, RTL_NUMBER_OF(Map->UserName), Connection, ConnSlot_UserName);
    // A new password is sealed right after it is copied, and the status of that becomes the
    // result. A kept password is not sealed again.
    if ((Flags & PLV_COPY_KEEP_PASSWORD) == 0) {
        CopyField(Map->Password, RTL_NUMBER_OF(Map->Password), Connection, ConnSlot_Password);
        return MapPassword_Seal(Map);
    }
    return STATUS_SUCCESS;
}
