// Initialising and freeing a server operation, and the map-session state
// that the replies update: the user-handle cookie check before a request,
// the stored login results and cookies, the network-status flags after a
// command. The session's strings and flags are written without a lock of
// their own by the thread that ran the command; connection records and
// stored maps are reached under PlvGlobalLock by their own modules.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"

struct PlvDeviceState;

// The default login domain of a map without one.
constexpr WCHAR PLV_DEFAULT_LOGIN_DOMAIN[] = u"Lumavault";
// The session cookie whose absence or expiry means the session has ended.
constexpr char PLV_USER_COOKIE[] = "VelinUser";

// Network-status flags set from a final status.
constexpr ULONG PLV_NETSTATUS_CONNECT_FAILED = 0x1;
constexpr ULONG PLV_NETSTATUS_PARTIAL_RECEIVE = 0x2;
constexpr ULONG PLV_NETSTATUS_BAD_RESPONSE = 0x4;
constexpr ULONG PLV_NETSTATUS_PASSWORD = 0x10;

// FALSE when the session has no server map or a copy fails (what was
// copied stays for PlvServerOp_Free); else the result of the user-handle
// cookie check. TargetWide (optional) fills Target with at most 80 bytes of
// UTF-8.
BOOLEAN PlvServerOp_Init(ULONG Kind, PlvServerOp* Op, PlvMapSession* Session, PCWSTR TargetWide);
BOOLEAN PlvServerOp_InitForContext(ULONG Kind, PlvServerOp* Op, PRX_CONTEXT RxContext, PCWSTR TargetWide);
// A name of 80 characters or more gives FALSE.
BOOLEAN PlvServerOp_InitForWorkFile(ULONG Kind, PlvServerOp* Op, PRX_CONTEXT RxContext, PCUNICODE_STRING Name);
// PlvServerOp_Init, then Password and LoginDomain (the map's Domain, or
// PLV_DEFAULT_LOGIN_DOMAIN).
BOOLEAN PlvServerOp_InitForLogin(ULONG Kind, PlvServerOp* Op, PlvMapSession* Session, PCWSTR TargetWide);
// Fresh copies of LoginDomain, UserName and Password from the map.
BOOLEAN PlvServerOp_RefreshCredentials(PlvServerOp* Op, PlvMapSession* Session);
// Frees and clears the copies of the map and CookieText; neither the Result
// strings nor AuthParams nor Results.
void PlvServerOp_Free(PlvServerOp* Op);
void PlvServerOp_FreeStrings(PlvServerOpResult* Result);

// For kinds beyond the login family, and for every kind of a single-sign-on
// form map: when the session counts as ended, a newer cookie text and
// password of the map's saved connection record are taken over. Then the
// session's cookie text is copied into the operation: FALSE only when that
// copy fails.
BOOLEAN PlvServerOp_SetUserHandleCookie(PlvServerOp* Op, PlvMapSession* Session);
BOOLEAN PlvServerOp_SetUserHandleCookieForContext(PlvServerOp* Op, PRX_CONTEXT RxContext);

// The session's cookie text and user handle into the map's saved connection
// record, with the login outcome; failures of the store are ignored.
void PlvServerMap_StoreLoginResult(PlvDeviceState* State, PlvMapSession* Session);
// TRUE when the session holds, or takes over from the map's saved
// connection record, a session the login may reuse without the server.
BOOLEAN PlvSession_TakeOverStored(PlvDeviceState* State, PlvMapSession* Session);
// A successful login reply into the session: status, user handle, schema
// version, error text and cookies move over.
void PlvSession_StoreLoginReply(PlvServerOp* Op, PlvMapSession* Session);
// Merges NewCookies into CookieText: the old cookies the new text does not
// name, then the new ones (the last of a name wins), expired ones left out.
NTSTATUS PlvCookies_ApplyToRequest(AString* CookieText, PCANSI_STRING NewCookies);

// After every network operation: the status into LoginStatus and the
// network-status flags, the reply's texts into the session, the login
// result stored.
void PlvServerOp_UpdateNetworkStatus(PlvServerOpResult* Result, PlvMapSession* Session, PlvDeviceState* State);
void PlvServerOp_UpdateNetworkStatusForContext(PlvServerOpResult* Result, PRX_CONTEXT RxContext);
