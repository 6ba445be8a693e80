// What the sequential uploader's variants share: the job-status and wait
// rules, the preparation of the upload operation and the worker's end.
// Used by sequploader.cpp and seqasync.cpp only.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "seqjob.h"

enum PlvSeqUploadWait { PlvSeqUploadWait_Answered, PlvSeqUploadWait_WorkerEnded, PlvSeqUploadWait_TimedOut };

// JobStatus becomes AtLeast unless it is already there or beyond.
void PlvSeqUpload_RaiseStatus(UPLOADTHREADPARAMS* Job, LONG AtLeast);
// Waits for Event or the worker's end; Timeout NULL waits without limit.
PlvSeqUploadWait PlvSeqUpload_WaitOrEnded(UPLOADTHREADPARAMS* Job, PKEVENT Event, LONGLONG* Timeout);
// The job's failure once its worker has ended, STATUS_REQUEST_ABORTED
// when it ended without one.
NTSTATUS PlvSeqUpload_EndedStatus(UPLOADTHREADPARAMS* Job);

// The upload operation Op of the job (kind, target, name, size, version,
// job), its default properties or check-in answer and its class, whose
// text ClassName (empty on entry) may hold. STATUS_SUCCESS when it may go
// out; else the reason not to upload. PlvSeqUpload_FreeOperation frees
// both in every case.
NTSTATUS PlvSeqUpload_PrepareOperation(UPLOADTHREADPARAMS* Job, PlvServerOp* Op, AString* ClassName);
void PlvSeqUpload_FreeOperation(PlvServerOp* Op, AString* ClassName);

// Block files lie in the owner's temporary folder of the map, named
// "<handle>_<start time>_<number>.blk": the prefix of the job's names from
// RelatedHandle and StartTime. STATUS_INVALID_PARAMETER when no path can be
// built (no system user, an unsafe handle).
NTSTATUS PlvSeqUpload_SetBlockPrefix(UPLOADTHREADPARAMS* Job);
// Block file Number holds exactly Data: 0, or the create or write failure
// (nothing left on disk).
NTSTATUS PlvSeqUpload_StoreBlock(UPLOADTHREADPARAMS* Job, ULONG Number, PCVOID Data, ULONG Length);
// Deletes block file Number of the job, if there is one.
void PlvSeqUpload_DeleteBlock(UPLOADTHREADPARAMS* Job, ULONG Number);
// Hands one block to the direct sender and waits until it is sent (the
// writer holds WriterSlot unless PLV_SEQWRITE_PARALLEL_WRITERS): 0 with
// BytesDelivered moved on; the worker's failure, or STATUS_REQUEST_ABORTED,
// once it has ended; STATUS_IO_TIMEOUT when it took nothing within
// FileBlockTransferTimeout (the upload is then killed).
NTSTATUS PlvSeqUpload_HandOver(UPLOADTHREADPARAMS* Job, PCVOID Data, ULONG Length);

// Parked writes of the direct variant (seqpark.cpp), for the writer that
// holds WriterSlot. Park keeps a write that does not start where the sent
// bytes end as the next block file: 0; STATUS_INTERNAL_ERROR when the file
// cannot be written; STATUS_INSUFFICIENT_RESOURCES. Drain passes over the
// parked pieces in the order they came, until a pass moves nothing, and
// hands over each that starts where the sent bytes end, deleting its file
// (kept with PLV_SEQWRITE_KEEP_BLOCK_FILES): 0, or the failure, after which
// the upload is killed (it could only go out with a gap). DropParked deletes the files
// of the pieces left (kept with PLV_SEQWRITE_KEEP_BLOCK_FILES and
// PLV_SEQWRITE_BLOCK_FILES_OUTLIVE) and frees them; the job's end runs it.
NTSTATUS PlvSeqUpload_Park(UPLOADTHREADPARAMS* Job, LONGLONG Offset, PCVOID Data, ULONG Length);
NTSTATUS PlvSeqUpload_Drain(UPLOADTHREADPARAMS* Job);
void PlvSeqUpload_DropParked(UPLOADTHREADPARAMS* Job);

// Starts Routine as the job's worker thread with its own reference on the
// job: Job->ThreadHandle and Job->Thread set. On failure nothing runs with
// a reference and no handle is left.
NTSTATUS PlvSeqUpload_StartWorker(UPLOADTHREADPARAMS* Job, PKSTART_ROUTINE Routine);
// Waits at most LVCommandStopTimeout for the worker thread and lets its
// object go; FALSE when it had not ended. The handle stays for the caller.
BOOLEAN PlvSeqUpload_ReleaseThread(UPLOADTHREADPARAMS* Job);

// The worker of the asynchronous variant (seqasync.cpp); the job is its
// Context and holds the worker's reference.
VOID PlvSequentialUploader_WorkerThread2(PVOID Context);
// Completes, with the job's failure, a write handed over after the worker
// took its last one (the worker has ended: Ended is set). Nothing without one.
void PlvSeqUpload_FailPendingWrite(UPLOADTHREADPARAMS* Job);
// A worker's start: JobStatus raised to started, then a wait for the first
// block (or the end of file) up to the command start time-out. TRUE when it
// came: JobStatus uploading and Done signalled for the writer waiting on the
// start. FALSE on a kill or the time-out.
BOOLEAN PlvSeqUpload_AwaitFirstBlock(UPLOADTHREADPARAMS* Job);
// Ends a worker: JobStatus 12, Done and Ended signalled, a write still
// handed over failed, the worker's reference dropped and the thread
// terminated.
void PlvSeqUpload_EndWorker(UPLOADTHREADPARAMS* Job);
