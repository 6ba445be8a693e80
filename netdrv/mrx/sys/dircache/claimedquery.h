// Claims on folder queries: a poller asks the server about a folder only
// when it holds the folder's claim, so that several watches of one folder
// (several handles, several map sessions of one server map) make one server
// query per interval; the others read the listing the claimant stored.
//
// Locking: the list (PlvDeviceState.ClaimedQueries) is walked and changed
// under PlvGlobalLock, taken here. A record handed out stays listed and
// owned by the list; the claimant passes it back to Dismiss, which accepts
// a record already expired and freed (it is only compared, never read,
// until found in the list).
#pragma once

#include "nt/nt.h"

struct PlvDeviceState;
struct PlvMapSession;

struct PlvClaimedQuery {
    USHORT Size;
    USHORT PathLength;  // bytes
    LIST_ENTRY Link;
    ULONG MapHandle;
    ULONGLONG FolderId;   // handle number low, type high
    ULONGLONG Claimant;   // thread id low, process id high
    LONGLONG ClaimTime;
    LONGLONG DismissTime;  // 0 while claimed
    WCHAR Path[1];
};

// The right to query Folder (a handle text) of Path now, for the session's
// server map. Interval is the caller's refresh interval (100-ns units; 0
// when it has none). *Claim is the record on success, else NULL:
// STATUS_RETRY while another thread holds the claim, STATUS_PENDING while
// the last query is less than an interval old (the caller reads the cache);
// STATUS_INVALID_PARAMETER without server map or map handle;
// STATUS_OBJECT_NAME_INVALID for a folder that names no handle or an empty
// path; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDevClaimLVDirectoryQuery(PlvDeviceState* State, PlvMapSession* Session, LONGLONG Interval,
                                     PCUNICODE_STRING Folder, PCUNICODE_STRING Path, PlvClaimedQuery** Claim);
// Ends the claim and stamps its end; STATUS_NOT_FOUND when it is no longer listed.
NTSTATUS PlvDevDismissLVDirectoryQuery(PlvDeviceState* State, PlvClaimedQuery* Claim);
// Frees every record (unload, test reset).
VOID PlvClaimedQueryList_Clear(PlvDeviceState* State);
