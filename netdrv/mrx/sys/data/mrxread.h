// The read path: the low-I/O READ routine of drive files. Every read is
// posted to an RDBSS worker and served there, in this order of preference:
// the deferred fetch of the work file, the work file of new content, the
// RAM read cache of a refreshed open, the work file of local content, the
// generated desktop.ini and Internet shortcut, the prefetch of a large
// file, the temporary copy through its range map, and last a ranged server
// read widened to the read-ahead block, whose bytes go to the temporary copy
// and the RAM cache.
//
// The path takes no lock of its own: the FCB header's size is read with
// RxGetFileSizeWithLock, the caches lock inside their routines. PASSIVE_LEVEL.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct HttpAsyncState;

// An asynchronous context tries the asynchronous road first; every other
// read, and one that road does not take, is posted to a worker:
// STATUS_PENDING, or the failed post's status.
NTSTATUS PlvMRxRead(PRX_CONTEXT RxContext);
// The worker: stores PlvMRxReadSync's status and completes the request.
VOID PlvMRxReadSyncCallback(PVOID Context);
// The read itself. Sets InformationToReturn and the open's FilePosition (the
// byte after the last byte returned). STATUS_INVALID_PARAMETER for an
// unmapped buffer, a count of 0, a pseudo file's offset past its text or a
// server document without handle; STATUS_END_OF_FILE at or past the end;
// STATUS_INTERNAL_ERROR for a failed deferred fetch, local content without
// work file or a missing pseudo text; STATUS_INSUFFICIENT_RESOURCES; the
// prefetch's aborted connection, logon failure or time-out; else the
// server read's status.
NTSTATUS PlvMRxReadSync(PRX_CONTEXT RxContext);

// The asynchronous road of an open that streams a file (SeqReadEnabled):
// one ranged server read, completed on a worker by the HTTP client's
// completion routine. STATUS_PENDING; STATUS_NOT_IMPLEMENTED for any other
// open (the caller posts the read instead); STATUS_INVALID_PARAMETER for an
// unmapped buffer, a count of 0 or no handle; STATUS_INSUFFICIENT_RESOURCES;
// else the failure of the request's start (nothing left pending).
NTSTATUS PlvMRxReadAsync(PRX_CONTEXT RxContext);
// The completion of that read: InformationToReturn and FilePosition from
// the bytes received (STATUS_INTERNAL_ERROR for a success without them); a
// refused login asks for a new one, the read itself failing.
NTSTATUS PlvMRxReadAsyncCompletion(HttpAsyncState* State);
