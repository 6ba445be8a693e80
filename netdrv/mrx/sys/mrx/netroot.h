// The mini-redirector's server-call and net-root callbacks: which names are
// the driver's ("\PLV@" and a server map's ServerName), the server-call
// context, and the map session of each user on each share, classified,
// given its private copy of the user's server map and logged in when first
// opened.
//
// RDBSS calls these on its own threads. The construction runs in the System
// process: called elsewhere, it is posted to a critical worker, which
// reports through the RDBSS callback.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"

// The longest server name after "\PLV@": a server map's ServerName field
// keeps one character for its terminator.
constexpr ULONG PLV_SERVER_NAME_MAX_CHARS = 55;
// The longest share name: one path component.
constexpr ULONG PLV_SHARE_NAME_MAX_CHARS = 255;
// A user name of a reused session's map: 1 to 39 characters.
constexpr ULONG PLV_USER_NAME_MAX_CHARS = 39;
// The authentication cookie's extended attribute and its value's length.
constexpr char PLV_AUTH_COOKIE_EA[] = "LV.AuthoHandle";
constexpr ULONG PLV_AUTH_COOKIE_LENGTH = 8;

// The caller runs in the System process (PLV_SYSTEM_PROCESS_ID), where
// RDBSS builds server calls and net roots.
BOOLEAN PlvMRx_InSystemProcess();

NTSTATUS PlvMRxCreateSrvCall(PMRX_SRV_CALL SrvCall, PMRX_SRVCALL_CALLBACK_CONTEXT Callback);
NTSTATUS SrvCall_Create(PMRX_SRVCALL_CALLBACK_CONTEXT Callback);
// STATUS_UNSUCCESSFUL without an RX_CONTEXT.
NTSTATUS SrvCall_CheckContext(PMRX_SRVCALL_CALLBACK_CONTEXT Callback);
NTSTATUS PlvMRxSrvCallWinnerNotify(PMRX_SRV_CALL SrvCall, BOOLEAN ThisMinirdrIsTheWinner, PVOID RecommunicateContext);
NTSTATUS PlvMRxFinalizeSrvCall(PMRX_SRV_CALL SrvCall, BOOLEAN Force);

NTSTATUS PlvMRxCreateVNetRoot(PMRX_CREATENETROOT_CONTEXT Context);
NTSTATUS PlvMRxFinalizeVNetRoot(PMRX_V_NET_ROOT VNetRoot, PBOOLEAN Force);
NTSTATUS PlvMRxFinalizeNetRoot(PMRX_NET_ROOT NetRoot, PBOOLEAN Force);
VOID PlvMRxExtractNetRootName(PUNICODE_STRING FilePathName, PMRX_SRV_CALL SrvCall, PUNICODE_STRING NetRootName,
                              PUNICODE_STRING RestOfName);

// The V_NET_ROOT of a create: a new or reused map session; the RDBSS
// callback reports the statuses and the result is returned.
NTSTATUS MapSession_Connect(PMRX_CREATENETROOT_CONTEXT Context);
// Sets the session of the V_NET_ROOT's user up as a share of Kind and logs
// in when the kind needs it.
NTSTATUS PlvMRxInitializeNetRootEntry(PRX_CONTEXT RxContext, PMRX_V_NET_ROOT VNetRoot, ULONG Kind);
// The web-login cookie of the create's "LV.AuthoHandle" attribute into
// CookieText. STATUS_INVALID_PARAMETER without the attribute or for a value
// that is not 8 bytes; STATUS_EA_LIST_INCONSISTENT for a malformed list.
NTSTATUS MapSession_SetAuthCookie(PRX_CONTEXT RxContext, PMRX_V_NET_ROOT VNetRoot);
// A map session of no net root (a user HTTP session's) around the pool map
// copy Map, which it takes over; MapSession_Free gives back what it holds.
VOID MapSession_InitStandalone(PlvMapSession* Session, PlvServerMap* Map);
// Frees what the session holds: saved connections (Forced takes their
// mutex), texts, change notification, its place in the session list and the
// map copy.
VOID MapSession_Free(PlvMapSession* Session, BOOLEAN Forced);
