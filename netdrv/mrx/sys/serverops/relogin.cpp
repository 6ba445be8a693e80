// Re-login after logon failures. The login dialog runs under the session's
// wait word, shared with the full login, so a re-login never runs beside a
// login of the same session.
#include "relogin.h"

#include "devstate.h"
#include "k2u.h"
#include "logname.h"
#include "netconn.h"
#include "plvhttpclient.h"
#include "servermap.h"
#include "sessionhooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userlogin.h"

namespace {

// StateFlags kept when a product login without session cookie asks again.
constexpr ULONG KeepOnRelogin = 0xFFEFBC00;
constexpr ULONG SsoPasswordState = 0x100110;
// Differs from SsoPasswordState by bit 0x4 alone: that one is set in the live map, this one is
// handed to ServerMap_SetState.
constexpr ULONG SsoPasswordStoredState = 0x100114;
constexpr ULONG SessionExpiredStoredMask = 0x207;
constexpr ULONG LogonFailureStoredMask = 0x80;

void Trace(PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    PLVLOGPRINTF(TRACE_TRANSPORT, 2, Format, Args);
    va_end(Args);
}

BOOLEAN HasField(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars) != 0; }
// Field has to be the array itself, because RTL_NUMBER_OF takes the slot's size from its type.
#define HAS(Field) HasField(Field, RTL_NUMBER_OF(Field))

BOOLEAN Express(PlvDeviceState* State, PlvMapSession* Session, ULONG Kind)
{
    return NT_SUCCESS(PlvNetNRExDoUserLoginExpress(Kind, State, Session));
}

// The login dialog, then an express login of Kind.
BOOLEAN DialogAndExpress(PlvDeviceState* State, PlvMapSession* Session, ULONG Kind)
{
    // The && keeps the express login from running after a failed dialog.
    return NT_SUCCESS(PlvK2U_LoginDlg(State, Session)) && Express(State, Session, Kind);
}

// The dialog of an expired session, one at a time per session, and not
// again within five seconds of a failed one.
NTSTATUS ReloginThroughDialog(PlvDeviceState* State, PlvMapSession* Session)
{
    // The flag and Session->Time are written together after a failed dialog and read together
    // here. With a guard of five seconds, a call 3 seconds after the failure is refused, one
    // exactly 5 seconds after it goes on. The unsigned compare turns a negative difference (clock
    // set back) into a huge one, which ends the guard instead of prolonging it.
    if ((Session->NetworkStatusFlags & PLV_NETSTATUS_RELOGIN_CANCELLED) != 0 &&
        (ULONGLONG)(Time_Now() - Session->Time) < (ULONGLONG)PLV_RELOGIN_GUARD_SECONDS * PLV_TICKS_PER_SECOND)
        return STATUS_CANCELLED;
    Session->ServerMap->StateFlags |= SERVERMAP_STATE_SESSION_EXPIRED;
    // A refused entry means another login holds the session. This thread then waits for that
    // login's outcome and opens no dialog of its own.
    if (!PlvLogin_EnterSession(Session)) {
        Trace("PlvDevUpdateServerMapAndReloginOnLogonFailure: Login wait started");
        NTSTATUS Wait = PlvLogin_WaitForSession(Session);
        Trace("PlvDevUpdateServerMapAndReloginOnLogonFailure: Login wait stopped (Status=%s (%X), GatewayStatus=%X, "
              "UserHandleLength=%d, HTTPCookieLength=%d)",
              Log_NtStatusName(Wait), Wait, Session->LoginStatus, Session->UserHandle.Length,
              Session->CookieText.Length);
        if (Wait != STATUS_SUCCESS)
            return STATUS_INTERNAL_ERROR;
        // The other login's session serves the command.
        return Session->UserHandle.Length != 0 && Session->CookieText.Length != 0 ? STATUS_RETRY : STATUS_SUCCESS;
    }
    NTSTATUS Dialog = PlvK2U_LoginDlg(State, Session);
    // Left as soon as the dialog returns, whatever its result, so each successful enter has its
    // leave. The express login then runs outside the wait word.
    PlvLogin_LeaveSession(Session);
    if (NT_SUCCESS(Dialog) && Express(State, Session, PLVOP_RELOGINUI)) {
        // Success also ends the guard, so the next expiry may open the dialog at once.
        Session->NetworkStatusFlags &= ~PLV_NETSTATUS_RELOGIN_CANCELLED;
        Session->Time = 0;
        return STATUS_RETRY;
    }
    Session->NetworkStatusFlags |= PLV_NETSTATUS_RELOGIN_CANCELLED;
    Session->Time = Time_Now();
    return STATUS_SUCCESS;
}

}  // namespace

// Sorts the failure by status and tries the login that fits. A restored login returns STATUS_RETRY
// at once; most other outcomes fall through to the tail, which records the failure and returns
// STATUS_SUCCESS. Callers therefore have to compare with STATUS_RETRY: success here does not mean
// that the command may be repeated.
NTSTATUS PlvDevUpdateServerMapAndReloginOnLogonFailure(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status,
                                                        ULONG Mode)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INTERNAL_ERROR;
    PlvServerMap* Map = Session->ServerMap;
    BOOLEAN SingleSignOn = (Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) != 0;
    // The case of a session that has a user handle but no PLV_USER_COOKIE value in its cookie
    // text, on a map without web-cookie access. Any other STATUS_LOGON_FAILURE matches none of the
    // branches and goes straight to the tail.
    if (Status == STATUS_LOGON_FAILURE && (Map->AccessFlags & PLV_SERVERMAP_ACCESS_WEB_COOKIE) == 0 &&
        Session->UserHandle.Length != 0 &&
        CookieJar_GetValueLength((PCANSI_STRING)&Session->CookieText, PLV_USER_COOKIE) == 0) {
        Trace("No VelinUser found (GatewayStatus=%X, UserHandleLength=%d, HTTPCookieLength=%d)", Session->LoginStatus,
              Session->UserHandle.Length, Session->CookieText.Length);
        // With domain, name and password all in the map, the failure is handled as an expired
        // session, so the branch below can log in again, and a failure there is recorded as an
        // expiry.
        if (HAS(Map->Domain) && HAS(Map->UserName) && ServerMap_HasPassword(Map)) {
            Trace("Resetting STATUS_LOGON_FAILURE to STATUS_NETWORK_SESSION_EXPIRED");
            Status = STATUS_NETWORK_SESSION_EXPIRED;
        } else {
            // The mask drops bits 0-9, 14 and 20. A map in SsoPasswordState (0x100110), for
            // example, keeps none of those three bits, and the login-failed bit is set afterwards.
            Map->StateFlags = (Map->StateFlags & KeepOnRelogin) | SERVERMAP_STATE_LOGIN_FAILED;
            if (DialogAndExpress(State, Session, PLVOP_RELOGINUI))
                return STATUS_RETRY;
        }
    }
    // Fetched again because the dialog and the express login above may have worked on the session
    // in between.
    Map = Session->ServerMap;
    if (Status == STATUS_NETWORK_SESSION_EXPIRED) {
        if (SingleSignOn) {
            // The three steps depend on each other in this order: the option allows the recovery,
            // the hook has to succeed, and then the silent express login runs. If one fails, the
            // session is marked expired and the failure recorded.
            if ((PlvExternalAuthOptions & PLV_EXTAUTH_AUTO_RECOVERY) != 0 &&
                NT_SUCCESS(SessionHooks_SmAuth(State, Session, (PCANSI_STRING)&Session->ErrorText)) &&
                Express(State, Session, PLVOP_RELOGINSILENT))
                return STATUS_RETRY;
            Session->NetworkStatusFlags |= PLVNETWORKSTATUSFLAG_SESSION_EXPIRED;
        } else {
            // Resolves the user's choice first, so the override below sees a concrete mode. For
            // example, mode 2 without the user's silent flag becomes PLV_RELOGIN_DIALOG, and then
            // PLV_RELOGIN_SILENT if dialogs are off and the map holds name and password.
            if (Mode == PLV_RELOGIN_BY_USER_FLAG)
                Mode = MapSession_HasUserFlag(State, Session, PLV_USER_SILENT_RELOGIN) ? PLV_RELOGIN_SILENT
                                                                                       : PLV_RELOGIN_DIALOG;
            // With no login dialog to ask, a map that holds the user's name
            // and password logs in again with them: else every later command
            // of the session fails until the driver starts again (a server
            // restart ends every session).
            if (Mode != PLV_RELOGIN_SILENT && !PlvTransport_IsOn(State, PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG) &&
                HAS(Map->UserName) && ServerMap_HasPassword(Map))
                Mode = PLV_RELOGIN_SILENT;
            // A failed silent login is not followed by a dialog. With dialogs off and no stored
            // name and password neither branch runs, and the failure is just recorded.
            if (Mode == PLV_RELOGIN_SILENT) {
                if (Express(State, Session, PLVOP_RELOGINSILENT))
                    return STATUS_RETRY;
            } else if (PlvTransport_IsOn(State, PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG)) {
                NTSTATUS Result = ReloginThroughDialog(State, Session);
                // STATUS_SUCCESS means here that no login was restored, so control goes on to the
                // recording. STATUS_RETRY, STATUS_CANCELLED and STATUS_INTERNAL_ERROR go to the
                // caller without it.
                if (Result != STATUS_SUCCESS)
                    return Result;
            }
        }
    } else if (Status == STATUS_PASSWORD_EXPIRED || Status == STATUS_PASSWORD_MUST_CHANGE) {
        if (SingleSignOn) {
            Map->StateFlags |= SsoPasswordState;
            // The expired password must not be sent again. While this field is empty,
            // PlvHttp_AddAuthorizationHeader also declines to repeat a request.
            RtlZeroMemory(Map->WwwAuthPassword, sizeof Map->WwwAuthPassword);
            ServerMap_SetState(State, PLV_SERVERMAP_STATE_LOGIN_MASK, SsoPasswordStoredState, Map);
            if ((PlvExternalAuthOptions & PLV_EXTAUTH_AUTO_RECOVERY) != 0 && NT_SUCCESS(PlvK2U_LoginDlg(State, Session))) {
                // The dialog alone restores a single-sign-on login; no express login follows. The
                // marks set for the failure are taken back in the session and the map state is set
                // to connected.
                Session->NetworkStatusFlags &= ~(PLV_NETSTATUS_PASSWORD | PLVNETWORKSTATUSFLAG_SESSION_EXPIRED);
                ServerMap_SetState(State, PLV_SERVERMAP_STATE_LOGIN_MASK, SERVERMAP_STATE_CONNECTED, Session->ServerMap);
                return STATUS_RETRY;
            }
            Session->NetworkStatusFlags |= PLVNETWORKSTATUSFLAG_SESSION_EXPIRED;
        } else if (PlvTransport_IsOn(State, PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG)) {
            Map->StateFlags |= SERVERMAP_STATE_LOGON_FAILURE;
            if (DialogAndExpress(State, Session, PLVOP_CHANGEPASSWORD))
                return STATUS_RETRY;
        }
    }
    // Reached by each path that neither restored the login nor returned early.
    Session->NetworkStatusFlags |= PLV_NETSTATUS_PASSWORD;
    return PlvDevMarkServerMapLoginFailure(State, Session, Status);
}

NTSTATUS PlvDevReloginOnLogonFailure(PRX_CONTEXT RxContext, NTSTATUS Status, ULONG Mode)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return STATUS_INTERNAL_ERROR;
    return PlvDevUpdateServerMapAndReloginOnLogonFailure(PlvDevice, Session, Status, Mode);
}

// Keeps two records of the failure, the live map's StateFlags and the state passed to
// ServerMap_SetState, and they can differ: an expired session sets SERVERMAP_STATE_SESSION_EXPIRED
// in the first but SERVERMAP_STATE_LOGIN_FAILED, under mask 0x207, in the second.
NTSTATUS PlvDevMarkServerMapLoginFailure(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status)
{
    PlvServerMap* Map = Session->ServerMap;
    // A plain logon failure returns before the event is posted too, so neither the map nor the
    // network state hears of it from here.
    if (Status == STATUS_LOGON_FAILURE || Map == NULL)
        return STATUS_SUCCESS;
    if (Status == STATUS_NETWORK_SESSION_EXPIRED) {
        Map->StateFlags |= SERVERMAP_STATE_SESSION_EXPIRED;
        ServerMap_SetState(State, SessionExpiredStoredMask, SERVERMAP_STATE_LOGIN_FAILED, Map);
    } else {
        Map->StateFlags |= SERVERMAP_STATE_LOGON_FAILURE;
        ServerMap_SetState(State, LogonFailureStoredMask, SERVERMAP_STATE_LOGON_FAILURE, Map);
    }
    PlvNetworkState_PostEvent(State, Session, Status);
    return STATUS_SUCCESS;
}
