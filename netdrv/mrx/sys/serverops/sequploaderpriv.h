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

// The worker of the asynchronous variant (seqasync.cpp); the job is its
// Context and holds the worker's reference.
VOID PlvSequentialUploader_WorkerThread2(PVOID Context);
// Completes, with the job's failure, a write handed over after the worker
// took its last one (the worker has ended: Ended is set). Nothing without one.
void PlvSeqUpload_FailPendingWrite(UPLOADTHREADPARAMS* Job);
// Ends a worker: JobStatus 12, Done and Ended signalled, a write still
// handed over failed, the worker's reference dropped and the thread
// terminated.
void PlvSeqUpload_EndWorker(UPLOADTHREADPARAMS* Job);
