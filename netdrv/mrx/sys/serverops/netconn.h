// The network state of a map session: whether the connection to its server
// broke a moment ago (so that a request fails at once instead of waiting
// for another time-out), the check a file-system request runs before it
// needs the server, the network-state events to user mode and the copy of a
// drive connection's login texts into the session's map. The saved
// connections' start and reset are savedconn.h's.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "driveconn.h"
#include "mapsession.h"

struct PlvDeviceState;

// NetworkStatusFlags of this module (the 0x1 to 0x20 are sessionstate.h's).
constexpr ULONG PLV_NETSTATUS_RELOGIN_CANCELLED = 0x40;
// Seconds a cancelled re-login or an expired single-sign-on session counts
// as broken; a failed connect or login in StateFlags counts for a minute.
constexpr ULONG PLV_RELOGIN_GUARD_SECONDS = 5;
constexpr ULONG PLV_LOGIN_FAILURE_GUARD_SECONDS = 60;
// "ConnRetryWaitSeconds", read at every use.
constexpr ULONG PLV_DEFAULT_CONN_RETRY_WAIT = 3;
// "ExternalAuthOptions": single-sign-on sessions recover through user mode
// (the form login of user mode re-logs them in).
constexpr ULONG PLV_EXTAUTH_AUTO_RECOVERY = 0x1;
// The per-user option of silent re-logins: an expired session logs in again
// without a dialog, and token logins count as broken like any other.
constexpr ULONG PLV_USER_SILENT_RELOGIN = 0x8000000;

// Network-state event codes.
constexpr ULONG PLV_NETEVENT_LOGGED_IN = 0x10000000;
constexpr ULONG PLV_NETEVENT_LOGGED_IN_AGAIN = 0x8000000;
constexpr ULONG PLV_NETEVENT_PASSWORD = 0x40000000;
constexpr ULONG PLV_NETEVENT_SESSION_EXPIRED = 0x80000000;
constexpr ULONG PLV_NETEVENT_FAILURE = 0x20000000;

BOOLEAN PlvNetworkConnectionBrokeRecently(PlvMapSession* Session);
// TRUE when the connection of the request's session did not break recently
// (FALSE without a session).
BOOLEAN PlvNetIsOnline(PRX_CONTEXT RxContext);
// STATUS_UNSUCCESSFUL (broke recently), STATUS_INTERNAL_ERROR (no map),
// STATUS_RETRY (a failed connect or login younger than a minute), else the
// login's status.
NTSTATUS PlvCheckNetworkConnection(PRX_CONTEXT RxContext);
// The event of a login outcome, for maps whose StateFlags want events.
void PlvNetworkState_PostEvent(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status);

// Event 0x402A000C: the map's proxy selection changed (its proxy, or
// "(none)" when the map reaches no proxy).
void PlvNetworkState_ProxyChanged(const PlvServerMap* Map);

// Flags of PlvServerMap_CopyConnectionTexts: the fields left as they are.
constexpr ULONG PLV_COPY_KEEP_PASSWORD = 0x1;
constexpr ULONG PLV_COPY_KEEP_DOMAIN = 0x40;
constexpr ULONG PLV_COPY_KEEP_USER = 0x80;
// Domain, UserName and Password of the map from the connection's texts
// (UTF-8; at most a field's 40 characters). Always 0.
NTSTATUS PlvServerMap_CopyConnectionTexts(PlvDeviceState* State, PlvMapSession* Session,
                                          const PlvConnectionCopy* Connection, ULONG Flags);
