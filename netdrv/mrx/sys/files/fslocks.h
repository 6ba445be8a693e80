// Byte-range locks and flush of drive files. RDBSS keeps the lock state
// alone: the routines here accept every lock and unlock, and nothing reaches
// the server or the work file. Flush writes out the work file and marks
// changes not yet checked in (workfile.h); FlushFileBuffers (any flush but
// IRP_MN_FLUSH_NO_SYNC, which every close() of a descriptor sends) returns
// only once the server holds the bytes where close would upload them at
// once (a new document then made at the flush), and else leaves the
// check-in to close. Both run on the requesting
// thread.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// Shared lock, exclusive lock and unlock: STATUS_SUCCESS.
NTSTATUS PlvMRxLocks(PRX_CONTEXT RxContext);
// Unlock of several ranges: STATUS_SUCCESS.
NTSTATUS PlvMRxUnlockMultiple(PRX_CONTEXT RxContext);
// An open with a usable work file of its own (temporary, hidden, save
// temporaries and local-folder files) flushes it and answers the flush's
// status; a changed work file is marked pending, and FlushFileBuffers of a
// plain writer uploads it as a new version of its document, or as a new
// document of its folder that the open edits from then on, and answers the
// upload's status; every other open STATUS_SUCCESS.
NTSTATUS PlvMRxFlush(PRX_CONTEXT RxContext);
