// The sequential uploader's start, writers, worker and stop. Writers, the
// worker and Stop meet through the job: BlockReady (a block or the close is
// ready), Done (the worker took a block, or started), Kill (stop request,
// stays set) and Ended (the worker is gone, stays set). JobStatus only
// grows while the upload runs, except where the senders move between
// "waiting" and "block ready"; a writer takes a block back only by
// compare-exchange, so it never returns while the sender reads its buffer.
#include "sequploader.h"
#include "sequploaderpriv.h"

#include "checkinanswer.h"

#include "eventlog.h"
#include "fshelp.h"
#include "localpaths.h"
#include "logname.h"
#include "mapsession.h"
#include "openfile.h"
#include "openrules.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userconfig.h"

#include "defaultprops.h"
#include "reloginwrap.h"
#include "sessionstate.h"
#include "uploadjob.h"

namespace {

// Carries one sequential upload from its start to the close. Start creates the job, picks one of
// three modes (asynchronous, block files or direct) and launches the worker, which waits for a
// first signal before it sends anything. Write then feeds bytes in file order, either by lending
// its buffer to the worker or by storing numbered block files, and BytesDelivered marks where the
// next write must begin. Stop ends the body or kills the upload, waits for the worker and copies
// the result into the open. The asynchronous worker shares the preparation, first wait and ending
// found here.
constexpr ULONG StopWaitBytes = 1024 * 1024;
// Must stay a power of two, because TakeResult rounds with it as a bit mask.
constexpr LONGLONG AllocationUnit = 4096;

}

// Puts the job's start time in hex after the handle, so StartTime must be set before the call;
// both Start and Park do so. The handle becomes part of a file name and is therefore checked
// before a path is built from it.
NTSTATUS PlvSeqUpload_SetBlockPrefix(UPLOADTHREADPARAMS* Job)
{
    // The two underscores, up to 16 hex digits and the terminator need 19 of the 24 extra
    // characters.
    WCHAR Name[PLV_OPEN_HANDLE_CHARS + 24];
    if (!NT_SUCCESS(RtlStringCchPrintfW(Name, ARRAYSIZE(Name), u"%s_%I64X_", Job->RelatedHandle.Buffer,
                                        Job->StartTime)))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Name);
    PlvMapSession* Session = Job->Server;
    if (!PlvLocalStore_IsSafeHandle(&Job->RelatedHandle) ||
        !PlvBuildUserWorkPath(Job->DeviceState, Session, &Session->ServerMap->SysuserId, &View, NULL,
                              &Job->BlockPathPrefix))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

namespace {

// Block numbers start at 1 and have no gaps, so a BlocksWritten of 3 removes blocks 1, 2 and 3.
void DeleteBlockFiles(UPLOADTHREADPARAMS* Job)
{
    for (ULONG Number = 1; Number <= (ULONG)Job->BlocksWritten; Number++)
        PlvSeqUpload_DeleteBlock(Job, Number);
}

// The upload of the direct and block-file modes. The call into the HTTP layer covers the whole
// body; it reaches the blocks through Op->UploadJob, which PrepareOperation points at this job.
NTSTATUS RunUpload(UPLOADTHREADPARAMS* Job)
{
    PlvServerOp* Op = &Job->Operation;
    AString ClassName;
    AString_Init(&ClassName);
    NTSTATUS Status = PlvSeqUpload_PrepareOperation(Job, Op, &ClassName);
    if (Status == STATUS_SUCCESS)
        Status = PlvHttp_UploadFileWithReloginEx(Job->DeviceState, Job->Server, Op);
    // Date and handle are copied into the job before FreeOperation releases the result strings. A
    // handle that cannot be stored turns the upload into a failure, since the open could not learn
    // it.
    if (Status == STATUS_SUCCESS && Op->Result.UserHandle.Length != 0 && !PlvSeqUpload_SetOperation(Job, Op))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    PlvSeqUpload_FreeOperation(Op, &ClassName);
    return Status;
}

VOID WorkerThread(PVOID Context)
{
    auto* Job = (UPLOADTHREADPARAMS*)Context;
    if (PlvSeqUpload_AwaitFirstBlock(Job))
        Job->NtStatus = RunUpload(Job);
    // Removes the files only when they were kept during the upload but are not meant to outlive
    // it; with both options set they stay on disk.
    if ((Job->Flags & UPLOAD_JOB_BLOCK_FILES) != 0 &&
        (PlvSequentialWriteOptions & (PLV_SEQWRITE_KEEP_BLOCK_FILES | PLV_SEQWRITE_BLOCK_FILES_OUTLIVE)) ==
            PLV_SEQWRITE_KEEP_BLOCK_FILES)
        DeleteBlockFiles(Job);
    // Drops the worker's reference and ends the thread, so the job must not be touched after this.
    PlvSeqUpload_EndWorker(Job);
}

// Stores the block under the next number and raises the counters only once the file is complete.
// After a failure the same offset is still expected, and a retry replaces the file of the same
// number.
NTSTATUS WriteBlockFile(UPLOADTHREADPARAMS* Job, PCVOID Data, ULONG Length)
{
    NTSTATUS Status = PlvSeqUpload_StoreBlock(Job, (ULONG)Job->BlocksWritten + 1, Data, Length);
    if (Status != STATUS_SUCCESS)
        return Status;
    Job->BytesDelivered += Length;
    InterlockedIncrement(&Job->BlocksWritten);
    KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

}

void PlvSeqUpload_DeleteBlock(UPLOADTHREADPARAMS* Job, ULONG Number)
{
    UString Path;
    if (!UploadJob_BlockFilePath(Job, Number, &Path))
        return;
    Filesys_DeleteFile(Path.Buffer);
    AString_Free(&Path);
}

// Leaves either the whole block on disk or no file: a short write counts as a failure and the
// partial file is deleted. Park and WriteBlockFile depend on this, as they count a block only
// after success.
NTSTATUS PlvSeqUpload_StoreBlock(UPLOADTHREADPARAMS* Job, ULONG Number, PCVOID Data, ULONG Length)
{
    UString Path;
    if (!UploadJob_BlockFilePath(Job, Number, &Path))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Written = 0;
    HANDLE File = Filesys_Open(Path.Buffer, FSOPEN_REPLACE);
    if (File == NULL) {
        Status = PlvGetLastStatus();
        goto exit;
    }
    // Whatever stopped the write, the caller sees STATUS_DISK_FULL.
    if (!Filesys_Write(File, Data, Length, &Written) || Written != Length)
        Status = STATUS_DISK_FULL;
    // Closed before the delete by path, which an open handle could hold up.
    Filesys_Close(File);
    if (Status != STATUS_SUCCESS)
        Filesys_DeleteFile(Path.Buffer);
exit:
    if (!NT_SUCCESS(Status))
        PlvLog_Printf(TRACE_TRANSPORT, 3, "PlvSequentialUploader: block file %S not written (Status=%s (%X))",
                      Path.Buffer, Log_NtStatusName(Status), Status);
    AString_Free(&Path);
    return Status;
}

// The worker's first answer (Done while the block is still ready) only
// says that it started: the block is offered once more.
NTSTATUS PlvSeqUpload_HandOver(UPLOADTHREADPARAMS* Job, PCVOID Data, ULONG Length)
{
    // Address and length are set before the status says a block is ready, because the sender may
    // pick them up as soon as it sees that status.
    Job->BlockAddress = const_cast<PVOID>(Data);
    Job->BlockLength = Length;
    InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_BLOCK_READY);
    KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    NTSTATUS Status = STATUS_SUCCESS;
    for (;;) {
        PlvSeqUploadWait Wait = PlvSeqUpload_WaitOrEnded(Job, &Job->Done, &PlvFileBlockTransferTimeout);
        if (Wait == PlvSeqUploadWait_TimedOut) {
            // Finding the status still at "block ready" proves that nobody took the buffer, and
            // the swap to "waiting" withdraws the offer in the same step. The write can then fail
            // and return, while Kill ends the upload.
            if (InterlockedCompareExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_WAITING,
                                           (LONG)UPLOAD_JOB_BLOCK_READY) == (LONG)UPLOAD_JOB_BLOCK_READY) {
                KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
                Status = STATUS_IO_TIMEOUT;
                break;
            }
            // Taken: the sender is reading the buffer; its socket's own
            // time-outs end that.
            PlvSeqUpload_WaitOrEnded(Job, &Job->Done, NULL);
        } else if (Wait == PlvSeqUploadWait_Answered && UploadJob_Status(Job) == (LONG)UPLOAD_JOB_BLOCK_READY) {
            // BlockReady resets itself, and the worker's first wait used up the earlier signal.
            // Without a second one the sender would not be woken for this block.
            KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
            continue;
        }
        // Still ready after the worker's end: the block was never taken.
        if (Job->NtStatus != STATUS_SUCCESS ||
            InterlockedCompareExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_WAITING, (LONG)UPLOAD_JOB_BLOCK_READY) ==
                (LONG)UPLOAD_JOB_BLOCK_READY)
            Status = PlvSeqUpload_EndedStatus(Job);
        break;
    }
    // The buffer belongs to the caller, who may free it right after the return, as the drain of
    // parked pieces does.
    Job->BlockAddress = NULL;
    Job->BlockLength = 0;
    // Only a block that went out moves the position; after a failure the next expected offset is
    // unchanged.
    if (Status == STATUS_SUCCESS)
        Job->BytesDelivered += Length;
    return Status;
}

namespace {

// Block files: Done comes when the body is complete (or the sender gave
// up); the worker's start answer is not waited for, so it is cleared first.
BOOLEAN StopBlockFiles(UPLOADTHREADPARAMS* Job)
{
    // False only for an empty file whose worker has not yet been given anything to do.
    BOOLEAN Written = UploadJob_Status(Job) > (LONG)UPLOAD_JOB_STARTED || Job->EndOfFile > 0;
    // Fewer bytes than announced means the writer gave up: with EndOfFile 3000 and 2000 bytes
    // stored, the upload is killed instead of sending a truncated file.
    if (Written && Job->BytesDelivered < Job->EndOfFile) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: detected cancelation (last offset %I64X)",
                      Job->BytesDelivered);
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
        return FALSE;
    }
    // Must precede the BlockReady below, or the answer of a worker woken by it could be wiped out.
    KeClearEvent(&Job->Done);
    if (!Written) {
        // The status is raised before the signal, so the woken worker already finds the empty body
        // complete.
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_END_OF_FILE);
        KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    }
    // One wait period for each full megabyte, and at least one: a 5 MB file gets five, a 300 KB
    // file works out at zero and gets one.
    LONGLONG Waits = Job->EndOfFile / StopWaitBytes;
    if (Waits < 1)
        Waits = 1;
    PlvLog_Printf(TRACE_TRANSPORT, 1,
                  "PlvSequentialUploader_Stop: waiting for SENDING_CLOSE response from worker (JobStatus=%d, MaxWaits=%d)",
                  UploadJob_Status(Job), (LONG)Waits);
    for (LONGLONG Count = 1; Count <= Waits; Count++) {
        PlvSeqUploadWait Wait = PlvSeqUpload_WaitOrEnded(Job, &Job->Done, &PlvFileBlockTransferTimeout);
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: returned from wait %d (WaitStatus=%X, JobStatus=%d)",
                      (LONG)Count, (ULONG)Wait, UploadJob_Status(Job));
        // An ended worker counts as an answer too; Stop reads the actual result from NtStatus
        // later.
        if (Wait != PlvSeqUploadWait_TimedOut)
            return TRUE;
    }
    PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: raising KillEvent");
    KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    return FALSE;
}

// Serves the asynchronous mode as well, since Stop comes here for every job without block files. A
// complete body moves to "closing" and the worker is woken to finish the request; an incomplete
// one is killed; a job already past the end of file is left alone.
void StopDirect(UPLOADTHREADPARAMS* Job)
{
    // An empty file has no write to wake the worker, which still sits in its first wait; the close
    // takes the place of that first block.
    if (UploadJob_Status(Job) <= (LONG)UPLOAD_JOB_STARTED && Job->EndOfFile == 0) {
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: restarting worker for empty file upload");
        Job->BlockAddress = NULL;
        Job->BlockLength = 0;
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_END_OF_FILE);
        KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: waiting for response from worker");
        // The outcome is not looked at, because the status tested next decides between closing and
        // killing.
        PlvSeqUpload_WaitOrEnded(Job, &Job->Done, &PlvFileBlockTransferTimeout);
    }
    // A compare-exchange, so that "closing" can replace only "end of file" and does not overwrite
    // the status of a worker that finished in the meantime.
    if (InterlockedCompareExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_CLOSING, (LONG)UPLOAD_JOB_END_OF_FILE) ==
        (LONG)UPLOAD_JOB_END_OF_FILE)
        KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    else if (UploadJob_Status(Job) < (LONG)UPLOAD_JOB_END_OF_FILE)
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
}

// Called only after the worker ended with success. The handle is copied first, so running out of
// memory leaves the open's size, times and version as they were.
NTSTATUS TakeResult(UPLOADTHREADPARAMS* Job, PlvFobxExtension* Open, AString* NewHandle)
{
    if (NewHandle != NULL && Job->NewHandle.Length != 0 &&
        !AString_Assign(NewHandle, Job->NewHandle.Buffer, Job->NewHandle.Length))
        return STATUS_INSUFFICIENT_RESOURCES;
    Open->BasicInfo.LastWriteTime.QuadPart = Job->ServerDate;
    Open->BasicInfo.ChangeTime.QuadPart = Job->ServerDate;
    Open->StandardInfo.EndOfFile.QuadPart = Job->EndOfFile;
    // Rounds down to 4096 and adds one unit, so the allocation is above the size even on a
    // boundary: 5000 gives 8192, 4096 gives 8192 and 0 gives 4096.
    Open->StandardInfo.AllocationSize.QuadPart = (Job->EndOfFile & ~(AllocationUnit - 1)) + AllocationUnit;
    // A negative mode is stored as -1; any other is stored one higher, so 0 becomes 1.
    Open->VersionNumber = Job->FileVersion < 0 ? (SHORT)-1 : (SHORT)(Job->FileVersion + 1);
    return STATUS_SUCCESS;
}

}

void PlvSeqUpload_RaiseStatus(UPLOADTHREADPARAMS* Job, LONG AtLeast)
{
    UploadJob_RaiseStatus(Job, AtLeast);
}

// Waits for an event without hanging on a worker that is gone. When both events are set the result
// may still be "answered", so a caller that needs a live worker has to test Ended itself, as Write
// does. A NULL Timeout waits without limit, and any unexpected wait result is reported as a
// time-out.
PlvSeqUploadWait PlvSeqUpload_WaitOrEnded(UPLOADTHREADPARAMS* Job, PKEVENT Event, LONGLONG* Timeout)
{
    PVOID Objects[2] = {Event, &Job->Ended};
    LARGE_INTEGER Limit;
    if (Timeout != NULL)
        Limit.QuadPart = *Timeout;
    NTSTATUS Wait = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE,
                                             Timeout != NULL ? &Limit : NULL, NULL);
    if (Wait == STATUS_WAIT_0)
        return PlvSeqUploadWait_Answered;
    return Wait == STATUS_WAIT_1 ? PlvSeqUploadWait_WorkerEnded : PlvSeqUploadWait_TimedOut;
}

// Never returns success: a worker that finished well still did not take the block being asked
// about, so that write gets STATUS_REQUEST_ABORTED.
NTSTATUS PlvSeqUpload_EndedStatus(UPLOADTHREADPARAMS* Job)
{
    return Job->NtStatus != STATUS_SUCCESS ? Job->NtStatus : STATUS_REQUEST_ABORTED;
}

// Fills the operation for either kind of worker. Name and job are borrowed from the job and the
// class text from ClassName, so both must stay alive until FreeOperation, which the caller runs
// even when this fails.
NTSTATUS PlvSeqUpload_PrepareOperation(UPLOADTHREADPARAMS* Job, PlvServerOp* Op, AString* ClassName)
{
    // Zeroed before the first possible failure, because FreeOperation goes through the operation's
    // parts in any case.
    RtlZeroMemory(Op, sizeof *Op);
    if (!PlvServerOp_Init(PLVOP_UPLOADSEQ, Op, Job->Server, Job->RelatedHandle.Buffer))
        return STATUS_INSUFFICIENT_RESOURCES;
    Op->NamePattern = Job->FileName.Buffer;
    Op->UploadSize = (ULONGLONG)Job->EndOfFile;
    Op->VersionMode = Job->FileVersion;
    Op->UploadJob = Job;
    // Only the four results tested below stop the upload; with any other failure it goes on with
    // what was filled in.
    NTSTATUS Status = PlvDefaultProps_Apply(Job->DeviceState, Job->Server, Job->OpenCopy, Op, ClassName);
    if (Status == STATUS_INSUFFICIENT_RESOURCES || Status == STATUS_CANCELLED || Status == STATUS_NO_TXF_METADATA ||
        Status == STATUS_FILE_CORRUPT_ERROR)
        return Status;
    // A class the check-in dialog chose (its own pool text) wins over the
    // default class.
    if (Op->ExtraPath == NULL) {
        // The user's configuration is asked only when the default properties left no class.
        if (ClassName->Length == 0)
            UserConfig_GetBlockValueForMap(Job->DeviceState, Job->Server, "DFC", NULL, ClassName);
        Op->ExtraPath = ClassName->Length != 0 ? ClassName->Buffer : NULL;
    }
    return STATUS_SUCCESS;
}

void PlvSeqUpload_FreeOperation(PlvServerOp* Op, AString* ClassName)
{
    // The text may be borrowed from ClassName. It is detached while the pointers can still be
    // compared, so that it is not released a second time with the operation; a class with its own
    // text stays attached.
    if (Op->ExtraPath == ClassName->Buffer)
        Op->ExtraPath = NULL;
    AString_Free(ClassName);
    PlvCheckinAnswer_FreeOpParts(Op);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
}

// The common first step of both workers. A write, an announced size or the close of an empty file
// can end the wait. On Kill or a time-out it returns FALSE and NtStatus keeps the
// STATUS_REQUEST_ABORTED set by InitJob.
BOOLEAN PlvSeqUpload_AwaitFirstBlock(UPLOADTHREADPARAMS* Job)
{
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_WorkerThread Start: RelatedLVHandle=%S",
                  Job->RelatedHandle.Buffer);
    PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_STARTED);
    PVOID Objects[2] = {&Job->Kill, &Job->BlockReady};
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = PlvLVCommandStartTimeout;
    NTSTATUS Wait = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, &Timeout, NULL);
    if (Wait == STATUS_WAIT_1) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: FileSize=%I64d, FileVersion=%d", Job->EndOfFile,
                      Job->FileVersion);
        // Set before Done, because those woken by it read NtStatus at once: HandOver would take
        // the old value for a failed upload.
        Job->NtStatus = STATUS_SUCCESS;
        // Before the answer: whoever it answers finds the size taken.
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_UPLOADING);
        KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
        return TRUE;
    }
    if (Wait == STATUS_WAIT_0)
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_WorkerThread: KillEvent detected");
    return FALSE;
}

// The last call of both workers. NtStatus must be final by now, since Stop may read it as soon as
// the status says finished.
void PlvSeqUpload_EndWorker(UPLOADTHREADPARAMS* Job)
{
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_WorkerThread Stop: Status=%s (%X)",
                  Log_NtStatusName(Job->NtStatus), Job->NtStatus);
    InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_FINISHED);
    // Ended first: a writer woken by Done finds the worker gone.
    KeSetEvent(&Job->Ended, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
    // After Ended is set, so no request is stranded: one queued earlier is completed here, and a
    // writer that queues later sees Ended and takes its request back. The interlocked exchange
    // lets only one side have it.
    PlvSeqUpload_FailPendingWrite(Job);
    // May free the job, so nothing below uses it.
    PlvSeqUpload_ReleaseJob(Job);
    NTSTATUS Ended = PsTerminateSystemThread(STATUS_SUCCESS);
    PlvLog_Printf(TRACE_TRANSPORT, 3, "PlvSequentialUploader_WorkerThread ABEND: PsTerminateSystemThread failed (Status=%s (%X))",
                  Log_NtStatusName(Ended), Ended);
}

// A replaced document keeps its handle, so only the date is taken; a new object also needs the
// handle the server assigned. FALSE means that the handle could not be stored.
BOOLEAN PlvSeqUpload_SetOperation(UPLOADTHREADPARAMS* Job, const PlvServerOp* Op)
{
    Job->ServerDate = Op->ServerDate;
    if (Job->FileVersion != PLV_VERSION_MODE_NEW_OBJECT)
        return TRUE;
    AString_Free(&Job->NewHandle);
    return AString_Assign(&Job->NewHandle, Op->Result.UserHandle.Buffer, Op->Result.UserHandle.Length);
}

NTSTATUS PlvSeqUpload_StartWorker(UPLOADTHREADPARAMS* Job, PKSTART_ROUTINE Routine)
{
    // The worker's reference, taken back when the thread does not start.
    InterlockedIncrement(&Job->References);
    NTSTATUS Status = PsCreateSystemThread(&Job->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, Routine, Job);
    if (!NT_SUCCESS(Status)) {
        Job->ThreadHandle = NULL;
        // Cannot reach zero here, as the open still holds its own reference.
        InterlockedDecrement(&Job->References);
        return Status;
    }
    PVOID Thread = NULL;
    // Waiting for the thread needs the object itself, not the handle; ReleaseThread gives this
    // reference back.
    Status = ObReferenceObjectByHandle(Job->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread, NULL);
    if (!NT_SUCCESS(Status)) {
        // Nobody could wait for this worker: it ends without an upload and
        // drops its own reference.
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
        ZwClose(Job->ThreadHandle);
        Job->ThreadHandle = NULL;
        return Status;
    }
    Job->Thread = Thread;
    return STATUS_SUCCESS;
}

// Waits for the thread object and not for Ended, which is set while the worker still has code to
// run. After a time-out the thread reference is dropped all the same, and the worker goes on with
// its own reference to the job.
BOOLEAN PlvSeqUpload_ReleaseThread(UPLOADTHREADPARAMS* Job)
{
    BOOLEAN Ended = TRUE;
    if (Job->Thread != NULL) {
        LARGE_INTEGER Timeout;
        Timeout.QuadPart = PlvLVCommandStopTimeout;
        if (KeWaitForSingleObject(Job->Thread, Executive, KernelMode, FALSE, &Timeout) == STATUS_TIMEOUT)
            Ended = FALSE;
        ObDereferenceObject(Job->Thread);
        Job->Thread = NULL;
    }
    return Ended;
}

// On success the open holds a job with a running worker and must be closed through Stop. On
// failure Open->UploadJob is NULL again if a job had been made.
NTSTATUS PlvSequentialUploader_Start(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING FileName)
{
    NTSTATUS Status = STATUS_SUCCESS;
    UPLOADTHREADPARAMS* Job = NULL;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Start Start: %wZ (%S, %S)", FileName,
                  Open->ObjectHandle, Open->ImageName);
    if (RxContext_IsUnsafeApp(RxContext)) {
        Status = STATUS_NETWORK_ACCESS_DENIED;
        goto exit;
    }
    if (!PlvSeqUpload_CanStart(RxContext, Open)) {
        Status = STATUS_NO_TXF_METADATA;
        goto exit;
    }
    if (!PlvSeqUpload_InitJob(RxContext, Open)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto exit;
    }
    Job = Open->UploadJob;
    // Also decides the status code the asynchronous reply must carry: 201 for a new object, 200
    // for a replacement.
    Job->FileVersion = PlvSeqUpload_NamesDocument(Open->ObjectHandle) ? PLV_VERSION_MODE_REPLACE : PLV_VERSION_MODE_NEW_OBJECT;
    if (!UString_Assign(&Job->RelatedHandle, Open->ObjectHandle, -1) ||
        !AString_AssignUniStrUtf8(&Job->FileName, FileName)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto exit;
    }
    if (PlvTransport_Has(PLV_TRANSPORT_ASYNC_UPLOAD)) {
        // The writes' own slot: one write is with the worker at a time.
        Job->Flags |= UPLOAD_JOB_ASYNC;
        Job->AsyncState = HttpAsyncState_New(NULL, 0, 0);
        if (Job->AsyncState == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto exit;
        }
        // The slot was created unsignalled; this lets the first writer in.
        KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
    } else if ((PlvSequentialWriteOptions & PLV_SEQWRITE_BLOCK_FILES) != 0) {
        // No writer slot in this mode: each write stores its own file and does not lend its buffer
        // to the worker.
        Job->Flags |= UPLOAD_JOB_BLOCK_FILES;
        Job->StartTime = Time_Now();
        Status = PlvSeqUpload_SetBlockPrefix(Job);
        if (Status != STATUS_SUCCESS)
            goto exit;
    } else if ((PlvSequentialWriteOptions & PLV_SEQWRITE_PARALLEL_WRITERS) == 0) {
        KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
    }
    // Last, because the worker may run at once and reads the flags, names and mode set above.
    Status = PlvSeqUpload_StartWorker(Job, (Job->Flags & UPLOAD_JOB_ASYNC) != 0 ? PlvSequentialUploader_WorkerThread2
                                                                                 : WorkerThread);
exit:
    // If the thread did start but could not be referenced, this drops only the open's share, and
    // the killed worker frees the job when it ends.
    if (!NT_SUCCESS(Status) && Job != NULL)
        PlvSeqUpload_FreeJob(Open);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Start Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  Status);
    return Status;
}

// The size must be announced first: EndOfFile starts at 0, so an earlier write of any length is
// refused. The range test subtracts instead of adding and so cannot overflow; with EndOfFile 100,
// a write of 20 bytes at 90 fails because only 10 are left.
NTSTATUS PlvSequentialUploader_Write(UPLOADTHREADPARAMS* Job, LONGLONG Offset, PCVOID Data, ULONG Length)
{
    if (Job == NULL || (Job->Flags & UPLOAD_JOB_ASYNC) != 0 || Data == NULL || Length == 0 || Offset < 0 ||
        Offset > Job->EndOfFile || (LONGLONG)Length > Job->EndOfFile - Offset)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN Slot = (Job->Flags & UPLOAD_JOB_BLOCK_FILES) == 0 &&
                   (PlvSequentialWriteOptions & PLV_SEQWRITE_PARALLEL_WRITERS) == 0;
    if (Slot) {
        // Neither early return below holds the slot, so neither may signal it.
        PlvSeqUploadWait Wait = PlvSeqUpload_WaitOrEnded(Job, &Job->WriterSlot, &PlvFileBlockTransferTimeout);
        if (Wait == PlvSeqUploadWait_WorkerEnded)
            return PlvSeqUpload_EndedStatus(Job);
        if (Wait == PlvSeqUploadWait_TimedOut)
            return STATUS_IO_TIMEOUT;
    }
    NTSTATUS Status;
    // Tested again because the slot can be won after the worker has gone.
    if (KeReadStateEvent(&Job->Ended) != 0)
        Status = PlvSeqUpload_EndedStatus(Job);
    else if (Offset != Job->BytesDelivered)
        Status = Slot ? PlvSeqUpload_Park(Job, Offset, Data, Length) : STATUS_INVALID_PARAMETER;
    else if ((Job->Flags & UPLOAD_JOB_BLOCK_FILES) != 0)
        Status = WriteBlockFile(Job, Data, Length);
    else {
        Status = PlvSeqUpload_HandOver(Job, Data, Length);
        // Parked pieces may now fit. With 4096 bytes sent, a write at 8192 is parked and reported
        // as successful; once the 4096 bytes at 4096 go out, the position reaches 8192 and the
        // drain sends the parked piece.
        if (Status == STATUS_SUCCESS && Slot)
            Status = PlvSeqUpload_Drain(Job);
    }
    // Given back only after the drain, so no other writer can get in between the parked pieces.
    if (Slot)
        KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
    return Status;
}

// Ends the upload whatever its state, then releases the thread, its handle and the open's job.
// Afterwards Open->UploadJob is NULL, and a second call returns STATUS_INTERNAL_ERROR.
NTSTATUS PlvSequentialUploader_Stop(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle)
{
    UNREFERENCED_PARAMETER(RxContext);
    UPLOADTHREADPARAMS* Job = Open != NULL ? Open->UploadJob : NULL;
    if (Job == NULL)
        return STATUS_INTERNAL_ERROR;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop Start: JobStatus=%d, EndOfFile=%I64d",
                  UploadJob_Status(Job), Job->EndOfFile);
    // A deleted file was killed already: nothing is to be sent.
    BOOLEAN Deleted = (Job->Flags & UPLOAD_JOB_DELETE_REQUESTED) != 0 && Open->StandardInfo.DeletePending != 0;
    if (Deleted)
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    else if ((Job->Flags & UPLOAD_JOB_BLOCK_FILES) != 0)
        StopBlockFiles(Job);
    else
        StopDirect(Job);

    // The result is final only once the worker has ended: Done also comes
    // when the closing part went out, before the reply is read.
    NTSTATUS Status;
    BOOLEAN Ended = TRUE;
    // A finished status is set after NtStatus became final, so the wait can be skipped.
    if (UploadJob_Status(Job) < (LONG)UPLOAD_JOB_FINISHED) {
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: waiting for worker termination");
        Ended = PlvSeqUpload_WaitOrEnded(Job, &Job->Ended, &PlvLVCommandStopTimeout) != PlvSeqUploadWait_TimedOut;
    }
    // A time-out comes first, since NtStatus may still change under a running worker. A deleted
    // file reports success although its worker was aborted.
    if (!Ended)
        Status = STATUS_IO_TIMEOUT;
    else if (Deleted)
        Status = STATUS_SUCCESS;
    else if (Job->NtStatus == STATUS_SUCCESS)
        Status = TakeResult(Job, Open, NewHandle);
    else
        Status = Job->NtStatus;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: Status=%s (%X); waiting for thread termination",
                  Log_NtStatusName(Status), Status);
    // A thread that lingers here leads to the event-log entry below but no longer changes the
    // status returned.
    if (!PlvSeqUpload_ReleaseThread(Job))
        Ended = FALSE;
    if (!Ended)
        SysLog_WriteEntryText(0, PLVMSG_OBSOLETE_FILE_TIMEOUT, (ULONG)UploadJob_Status(Job), Job->NtStatus, 0, 0, 0, 0,
                              NULL, 0, Job->FileName.Buffer);
    PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop: closing thread handle");
    ZwClose(Job->ThreadHandle);
    // After the log entry, which still reads the job. A worker that is still running keeps the job
    // alive through its own reference.
    PlvSeqUpload_FreeJob(Open);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader_Stop Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  Status);
    return Status;
}
