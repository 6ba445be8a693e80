// Byte-range locks and flush of drive files. RDBSS keeps the lock state
// alone: the routines here accept every lock and unlock, and nothing reaches
// the server or the work file. Flush writes out the work file only; the
// server copy changes at close. Both run on the requesting thread.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// Shared lock, exclusive lock and unlock: STATUS_SUCCESS.
NTSTATUS PlvMRxLocks(PRX_CONTEXT RxContext);
// Unlock of several ranges: STATUS_SUCCESS.
NTSTATUS PlvMRxUnlockMultiple(PRX_CONTEXT RxContext);
// An open with a usable work file of its own (temporary, hidden, save
// temporaries and local-folder files) flushes it and answers the flush's
// status; every other open STATUS_SUCCESS.
NTSTATUS PlvMRxFlush(PRX_CONTEXT RxContext);
