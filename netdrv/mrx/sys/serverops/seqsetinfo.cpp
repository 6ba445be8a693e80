// The set-information requests that reach an open's sequential upload: the
// announced size, the allocation hint, a delete and the writer's marks.
#include "sequploader.h"
#include "sequploaderpriv.h"

#include "settings.h"
#include "trace.h"
#include "uploadjob.h"

namespace {

// The attributes of a writer that sets only the creation time, and of one
// that sets attributes without times.
constexpr ULONG CreationTimeAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
constexpr ULONG PlainAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

void SetFlags(UPLOADTHREADPARAMS* Job, ULONG Bits)
{
    InterlockedOr((volatile LONG*)&Job->Flags, (LONG)Bits);
}

// Waits for the worker's answer (or its end): STATUS_TIMEOUT without one.
NTSTATUS AwaitDone(UPLOADTHREADPARAMS* Job, LONGLONG* Timeout)
{
    return PlvSeqUpload_WaitOrEnded(Job, &Job->Done, Timeout) == PlvSeqUploadWait_TimedOut ? STATUS_TIMEOUT
                                                                                            : STATUS_SUCCESS;
}

// Lets the worker start with what the job now holds and waits for its answer.
NTSTATUS StartWorker(UPLOADTHREADPARAMS* Job, LONGLONG* Timeout)
{
    KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    return AwaitDone(Job, Timeout);
}

}

NTSTATUS PlvSequentialUploader_SetEndOfFile(UPLOADTHREADPARAMS* Job, LONGLONG EndOfFile)
{
    // The worker takes the size with its start.
    if (UploadJob_Status(Job) > (LONG)UPLOAD_JOB_STARTED || EndOfFile < 0)
        return STATUS_INTERNAL_ERROR;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: SetEOF %I64d (JobStatus=%d)", EndOfFile,
                  UploadJob_Status(Job));
    Job->EndOfFile = EndOfFile;
    SetFlags(Job, UPLOAD_JOB_EOF_ANNOUNCED);
    StartWorker(Job, &PlvLVCommandStartTimeout);
    return Job->NtStatus;
}

NTSTATUS PlvSequentialUploader_SetAllocation(UPLOADTHREADPARAMS* Job, LONGLONG AllocationSize)
{
    if (UploadJob_Status(Job) > (LONG)UPLOAD_JOB_WAITING)
        return STATUS_INTERNAL_ERROR;
    Job->AllocationHint = AllocationSize;
    SetFlags(Job, UPLOAD_JOB_ALLOCATION_GIVEN);
    return STATUS_SUCCESS;
}

NTSTATUS PlvSequentialUploader_Delete(UPLOADTHREADPARAMS* Job)
{
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: Delete (JobStatus=%d)", UploadJob_Status(Job));
    SetFlags(Job, UPLOAD_JOB_DELETE_REQUESTED);
    KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    return AwaitDone(Job, &PlvFileBlockTransferTimeout);
}

NTSTATUS PlvSequentialUploader_SetBasicInfo(UPLOADTHREADPARAMS* Job, const FILE_BASIC_INFORMATION* Basic,
                                            LONGLONG OpenEndOfFile, NTSTATUS Result)
{
    BOOLEAN Creation = Basic->CreationTime.QuadPart != 0;
    BOOLEAN Access = Basic->LastAccessTime.QuadPart != 0;
    BOOLEAN Write = Basic->LastWriteTime.QuadPart != 0;
    BOOLEAN Change = Basic->ChangeTime.QuadPart != 0;
    if (UploadJob_Status(Job) <= (LONG)UPLOAD_JOB_WAITING) {
        if (Creation && !Access && !Write && !Change && Basic->FileAttributes == CreationTimeAttributes)
            SetFlags(Job, UPLOAD_JOB_CREATION_TIME_SET);
        else if (!Creation && !Access && !Write && !Change && Basic->FileAttributes == PlainAttributes)
            SetFlags(Job, UPLOAD_JOB_ATTRIBUTES_SET);
    }
    if (!Write || !Change || Creation || Access || OpenEndOfFile != 0)
        return Result;
    SetFlags(Job, UPLOAD_JOB_ZERO_LENGTH);
    if (UploadJob_Status(Job) > (LONG)UPLOAD_JOB_STARTED)
        return STATUS_INTERNAL_ERROR;
    PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader: ZeroEOF");
    Job->EndOfFile = 0;
    InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_END_OF_FILE);
    if (StartWorker(Job, &PlvFileBlockTransferTimeout) == STATUS_SUCCESS &&
        UploadJob_Status(Job) < (LONG)UPLOAD_JOB_WAITING)
        InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_END_OF_FILE);
    return Job->NtStatus;
}
