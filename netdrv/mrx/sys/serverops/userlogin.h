// The login of a map session: one login at a time per session and per user
// and server, credentials from the map, the user's drive connection or the
// login dialog, the Login command in a bounded loop that follows the
// server's challenges, and each outcome turned into map state, network
// flags, stored cookies and events. Also the express login of the re-login
// logic and the helpers that write web credentials or the guest identity
// into the session's map.
//
// Concurrency: logins run at PASSIVE_LEVEL in the requesting thread. The
// session's wait word changes by compare-exchange only; its login event is
// a notification event, so every waiter wakes when the login ends. Logins
// of one user to one server through different sessions meet at a login
// gate (PlvDeviceState::LoginGates, under PlvGlobalLock): the later ones
// wait for the first and take over the session it stored.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"

struct PlvDeviceState;
struct HttpAuthParams;

// StateFlags written by the login.
constexpr ULONG PLV_SERVERMAP_STATE_LOGIN_MASK = 0x1043FF;
constexpr ULONG PLV_SERVERMAP_STATE_CREDENTIALS_REFUSED = 0x4000;
constexpr ULONG PLV_SERVERMAP_STATE_SSO_PASSWORD = 0x100000;
constexpr ULONG PLV_SERVERMAP_STATE_USER_MODE_WAIT = 0x2;
constexpr ULONG PLV_SERVERMAP_STATE_SESSION_ENDED = 0x100;
constexpr ULONG PLV_SERVERMAP_STATE_LOGON_REFUSED = 0x1000;
// AccessFlags: a web-login cookie; the guest identity.
constexpr ULONG PLV_SERVERMAP_ACCESS_WEB_COOKIE = 0x1000;
constexpr ULONG PLV_SERVERMAP_ACCESS_GUEST = 0x10000000;
// NetworkStatusFlags: the server asked for another kind of login.
constexpr ULONG PLV_NETSTATUS_SSO_PAGE = 0x1000;
constexpr ULONG PLV_NETSTATUS_OTHER_LOGIN = 0x2000;
// The user-flag bits read here.
constexpr ULONG PLV_USER_SERVER_QUERY_EVENTS = 0x1000000;
// The guest's user handle.
constexpr char PLV_GUEST_USER_HANDLE[] = "User-1";
// Login requests after challenges (tested before raised) and after
// re-logins (tested after).
constexpr ULONG PLV_LOGIN_RETRIES = 5;

NTSTATUS PlvNetDoUserLogin(PRX_CONTEXT RxContext, PlvMapSession* Session);
// Kind is a login-family operation kind; PLVOP_LOGIN2CHECKIN asks user mode
// again after authentication failures.
NTSTATUS PlvNetNRExDoUserLoginExpress(ULONG Kind, PlvDeviceState* State, PlvMapSession* Session);

// Flags of PlvServerMap_StoreWebAuthCredentials: the fields left alone.
constexpr ULONG PLV_WEBCRED_KEEP_PASSWORD = 0x2;
constexpr ULONG PLV_WEBCRED_KEEP_REALM = 0x100;
constexpr ULONG PLV_WEBCRED_KEEP_USER = 0x200;
// Realm, Domain, User and Password of Auth (UTF-8) into the map's web
// fields. Always 0.
NTSTATUS PlvServerMap_StoreWebAuthCredentials(PlvDeviceState* State, PlvMapSession* Session, const HttpAuthParams* Auth,
                                              ULONG Flags);
// The guest identity: no password, the guest access bit, user handle
// "User-1", the login result stored and the stored map connected. Always 0.
NTSTATUS PlvServerMap_SetGuestIdentity(PlvDeviceState* State, PlvMapSession* Session);

// Waits for the session's running login (the wait word is 1): the wait's
// status, STATUS_TIMEOUT after UserLoginTimeout.
NTSTATUS PlvLogin_WaitForSession(PlvMapSession* Session);
// Takes the wait word (0 to 1) and resets the login event: TRUE when taken.
BOOLEAN PlvLogin_EnterSession(PlvMapSession* Session);
// Gives the wait word back (1 to 0) and wakes every waiter.
void PlvLogin_LeaveSession(PlvMapSession* Session);
