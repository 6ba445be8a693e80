// Query directory: the dispatch table's MRxQueryDirectory for folders opened
// on a drive. A query for one exact name is answered from a chain of quick
// sources (the pseudo folders, the web check-outs, the user's work file, the
// directory cache, the not-found cache, a single-name server query); every
// other query is filled record by record from the open's listing snapshot
// (querylisting.h), at most 256 records per call.
//
// Info.LengthRemaining counts down by every record written. RDBSS
// serialises the queries of one FOBX, so the open's QueryIndex and
// QueryBuffer are used without a lock; the caches take their own. No lock
// is held across a server request. Runs at PASSIVE_LEVEL; an asynchronous
// request that may not wait is posted to an RDBSS worker.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// Records written by one call at most.
constexpr ULONG PLV_QUERY_DIRECTORY_MAX_RECORDS = 256;

// STATUS_PENDING with PostRequest set for an asynchronous request that may
// not wait; STATUS_NO_MORE_FILES while user mode is required and not ready;
// STATUS_INVALID_PARAMETER for a class other than 1, 2, 3, 12, 37 and 38.
// Otherwise success with at least one record, or the first record's failure:
// STATUS_NO_MORE_FILES, STATUS_NO_SUCH_FILE for an exact name that does not
// exist, STATUS_OBJECT_NAME_NOT_FOUND from the not-found cache,
// STATUS_INSUFFICIENT_RESOURCES for a buffer too small for the first record,
// and the listing engines' failures.
NTSTATUS PlvMRxQueryDirectory(PRX_CONTEXT RxContext);

// For the folder's ObjectHandle: its own cached entry is fresh for Seconds
// (Complete clear), or fresh with exactly as many cached children as its
// member count (Complete set). FALSE below DirectoryCacheLevel 3.
BOOLEAN PlvQueryDirectory_FolderIsFresh(PRX_CONTEXT RxContext, ULONG Seconds, BOOLEAN Complete);
