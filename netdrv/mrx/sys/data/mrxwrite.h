// The write path: the low-I/O WRITE routine of drive files and the two
// file-extension callbacks. An open writes in the mode fixed at its open:
// into its work file (random access, uploaded at close), or, with a
// sequential upload job, straight to the uploader (serverops/sequploader.h)
// as numbered block files, streamed to its worker, which sends the bytes
// while the application still writes, or handed to its worker, which
// completes the write itself (asynchronous).
//
// Random-access and block-file writes run on the caller's thread; streamed
// writes are posted to an RDBSS worker and wait there until the uploader has
// sent them; asynchronous writes pend until the uploader's worker completes
// them. The FCB header's sizes change only under the FCB resource.
// PASSIVE_LEVEL, no lock held.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

enum PlvWriteMode : ULONG {
    PlvWriteMode_Streamed = 0,
    PlvWriteMode_BlockFiles = 1,
    PlvWriteMode_Async = 2,
    PlvWriteMode_RandomAccess = 3,
};

PlvWriteMode PlvMRxGetWriteMode(PRX_CONTEXT RxContext);
// The low-I/O routine: streamed writes answer STATUS_PENDING (or the failed
// post's status) and complete on the worker; asynchronous writes their
// routine's answer; the others their own status, also stored as the
// context's StoreStatus.
NTSTATUS PlvMRxWrite(PRX_CONTEXT RxContext);
// The worker of streamed writes: stores the status and completes the request.
VOID PlvMRxWriteCallback(PVOID Context);

// Into the work file at the low-I/O offset. STATUS_ACCESS_DENIED after a
// failed check-in dialog; STATUS_INVALID_PARAMETER for a missing buffer, a
// count of 0 or an open with a sequential upload; STATUS_INTERNAL_ERROR
// without work file; the running prefetch's take-over failure; the deferred
// fetch's failure; else the write's status. A write past the end moves the
// open's and the FCB header's sizes.
NTSTATUS PlvMRxWriteRandomAccessFileBuffering(PRX_CONTEXT RxContext);
// The next block file; the write must start where the last one ended
// (STATUS_INVALID_PARAMETER, nothing written). STATUS_INTERNAL_ERROR without
// a job; else the uploader's status.
NTSTATUS PlvMRxWriteSequentialBlockBuffering(PRX_CONTEXT RxContext);
// Handed to the uploader's worker and sent. A write that does not start at
// the next offset is parked by the uploader until the bytes before it went
// out (refused with STATUS_INVALID_PARAMETER when its writers are not
// serialised), except once the whole announced size was sent: a write
// inside it succeeds unchanged, one reaching beyond it gives
// STATUS_END_OF_FILE. FilePosition is the end of the bytes sent.
// STATUS_INTERNAL_ERROR without a job; else the uploader's status.
NTSTATUS PlvMRxWriteSequential(PRX_CONTEXT RxContext);

// Handed to the uploader's worker, which sends it and completes the request
// (RxLowIoCompletion): STATUS_PENDING. A write that does not start at the
// next offset is refused with STATUS_INVALID_PARAMETER (nothing is parked),
// except once the whole announced size was sent, as for streamed writes.
// STATUS_INTERNAL_ERROR without a job; else the uploader's refusal, the
// request not completed. The context may be gone once STATUS_PENDING is
// returned.
NTSTATUS PlvMRxWriteSequentialAsync(PRX_CONTEXT RxContext);

// MRxExtendForCache and MRxExtendForNonCache: the work file's end of file
// becomes *NewFileSize, *NewAllocationSize its allocation; the header's
// ValidDataLength stays at the old end. STATUS_OBJECT_NAME_NOT_FOUND
// without work file, else the set-information failure.
NTSTATUS PlvMRxExtendForCache(PRX_CONTEXT RxContext, PLARGE_INTEGER NewFileSize, PLARGE_INTEGER NewAllocationSize);
