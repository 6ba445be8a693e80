// The network provider's user HTTP sessions: each wraps a map session that
// its requests run in, belongs to the user and process that opened it, and
// is named to user mode by a random 64-bit handle that cannot be guessed.
// The list lives in PlvDeviceState::UserHttpSessions under PlvGlobalLock;
// a session is freed once it is unlinked and no lookup holds it.
#pragma once

#include "nt/nt.h"
#include "nt/ntsec.h"

#include "mapsession.h"
#include "sysuser.h"

struct PlvUserHttpSession {
    LIST_ENTRY Link;
    LONG References;  // the list's and one per lookup
    ULONGLONG Handle;
    HANDLE ProcessId;
    // Who opened it: only he (or the system account) reaches it.
    BOOLEAN OwnerIsSystem;
    ULONG OwnerSidLength;
    UCHAR OwnerSid[SECURITY_MAX_SID_SIZE];
    PlvMapSession* MapSession;  // of no net root, around the session's map copy
    KEVENT RequestEvent;  // one request of the session at a time
};

// A new session of Caller's around a map copy (taken over in every case);
// its handle goes to *Handle. Without NetworkState the session keeps no
// connections of its own between requests: each opens a fresh one.
NTSTATUS PlvUserHttpSession_Create(PlvDeviceState* State, const PlvCaller* Caller, PlvServerMap* Map,
                                   BOOLEAN NetworkState, PULONGLONG Handle);
// The caller's session of the handle, with a reference the caller drops
// by PlvUserHttpSession_Release; NULL for an unknown or foreign handle.
PlvUserHttpSession* PlvUserHttpSessionList_Find(PlvDeviceState* State, const PlvCaller* Caller, ULONGLONG Handle);
void PlvUserHttpSession_Release(PlvDeviceState* State, PlvUserHttpSession* Session);
// A copy of the cookie of the session of the handle, whoever owns it: a
// connection that names the session (by its handle, which cannot be
// guessed) takes its cookie. STATUS_OBJECT_NAME_NOT_FOUND when none.
NTSTATUS PlvUserHttpSessionList_CopyCookie(PlvDeviceState* State, ULONGLONG Handle, AString* Cookie);
// The cookie of the session of the handle whose map is Owner's, and the
// session unlinked: a SmAuth answer hands the session over for its
// cookie. STATUS_OBJECT_NAME_NOT_FOUND when Owner has no such session.
NTSTATUS PlvUserHttpSessionList_Take(PlvDeviceState* State, ULONGLONG Handle, const SysuserId* Owner, AString* Cookie);
// Unlinks the caller's session of the handle. STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS PlvUserHttpSessionList_Remove(PlvDeviceState* State, const PlvCaller* Caller, ULONGLONG Handle);
// Every session of an ended process; STATUS_OBJECT_NAME_NOT_FOUND when it
// had none.
NTSTATUS PlvUserHttpSessionList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId);
// Every session (unload).
void PlvUserHttpSessionList_Clear(PlvDeviceState* State);
