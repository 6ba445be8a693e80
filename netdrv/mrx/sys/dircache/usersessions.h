// The device-wide list of connected map sessions and each session's
// directory-query lock. The lock is an advisory mark, bit 0 of the
// session's QueryFlags: nothing blocks on it; the handleless-rename
// notifiers and the folder pollers hold back while a session has it, so
// that they do not ask the server while an upload or a server rename of
// the close path is under way.
//
// Locking: the list and the mark change only under PlvGlobalLock. A node
// holds the session pointer without a reference; MapSession_Free removes
// the node before the session goes.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "packedstring.h"

struct PlvDeviceState;
struct PlvMapSession;

constexpr ULONG PLV_QUERY_FLAG_DIRECTORY_LOCK = 0x1;

struct PlvUserSessionNode {
    ULONG Size;
    LIST_ENTRY Link;
    PlvMapSession* Session;
    ULONGLONG LogonId;
    PackedString NetRootName;
    WCHAR Text[1];
};

// Lists Session under the net root's name unless it is listed already.
// STATUS_INVALID_PARAMETER without session; STATUS_OBJECT_NAME_INVALID for
// a missing or empty name; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvUserSessionList_Add(PlvDeviceState* State, PlvMapSession* Session, ULONGLONG LogonId,
                                PCUNICODE_STRING NetRootName);
// Removes Session's node; STATUS_NOT_FOUND when it has none. PlvGlobalLock
// is taken only when TakeLock is set (else the caller holds it).
NTSTATUS PlvUserSessionList_Remove(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TakeLock);
// The listed session named Name (ignoring case) whose server map has
// Handle; the caller holds PlvGlobalLock. NULL when none.
PlvMapSession* PlvUserSessionList_Find(PlvDeviceState* State, PCUNICODE_STRING Name, ULONG Handle);
// Frees every node (unload).
VOID PlvUserSessionList_Clear(PlvDeviceState* State);

// Set and clear the directory-query lock of the request's map session;
// success (a request without session changes nothing).
NTSTATUS PlvDirectoryQueryLock_Acquire(PlvDeviceState* State, PRX_CONTEXT RxContext);
NTSTATUS PlvDirectoryQueryLock_Release(PlvDeviceState* State, PRX_CONTEXT RxContext);
// A listed session of the server map MapHandle holds the lock.
BOOLEAN PlvUserSessionList_MapIsBusy(PlvDeviceState* State, ULONG MapHandle);
// Session (may be NULL) or any listed session holds the lock.
BOOLEAN PlvUserSessionList_AnyBusy(PlvDeviceState* State, const PlvMapSession* Session);
