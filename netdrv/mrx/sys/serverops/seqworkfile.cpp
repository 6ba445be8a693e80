// The work-file variant of the sequential uploader. The writes of a new
// file still land in its work file, which stays what the close uploads or
// rescues whenever the stream cannot finish; the worker sends the work
// file's bytes as the writes publish them, in a chunked body, since the
// size is known only at the close. The stream goes on only while its open
// is the one writer and writes in order: the FCB counts every write and
// size change, and a count the stream did not make kills it. A killed
// stream's body is never completed, so the server stores nothing of it.
#include "sequploader.h"
#include "sequploaderpriv.h"

#include "autodefer.h"
#include "changeops.h"
#include "fshelp.h"
#include "logname.h"
#include "openfile.h"
#include "openrules.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "uploadjob.h"

namespace {

BOOLEAN IsWorkFileJob(const UPLOADTHREADPARAMS* Job)
{
    return Job != NULL && (UploadJob_Flags(Job) & UPLOAD_JOB_WORK_FILE) != 0;
}

void Spoil(UPLOADTHREADPARAMS* Job, PCSTR Why)
{
    if (KeReadStateEvent(&Job->Kill) == 0)
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: work-file stream of %s ends (%s)",
                      Job->FileName.Buffer, Why);
    KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
}

VOID WorkFileWorker(PVOID Context)
{
    auto* Job = (UPLOADTHREADPARAMS*)Context;
    PlvServerOp* Op = &Job->Operation;
    RtlZeroMemory(Op, sizeof *Op);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_UPLOADING);
    if (PlvServerOp_Init(PLVOP_UPLOAD, Op, Job->Server, Job->RelatedHandle.Buffer)) {
        // What the close would send for the open's new document, once: a
        // re-send or a re-login after a failure is the close's, by its own
        // upload.
        Op->NamePattern = Job->FileName.Buffer;
        Op->SourceText = Job->OpenCopy->WorkFilePath;
        Op->VersionMode = PLV_VERSION_MODE_NEW_OBJECT;
        Op->UploadJob = Job;
        Op->SendOnce = TRUE;
        Status = PlvHttp_UploadFile(Job->DeviceState, Job->Server, Op);
        if (Op->ResendDue)
            UploadJob_AddFlags(Job, UPLOAD_JOB_RESEND_DUE);
        if (Status == STATUS_SUCCESS && !PlvSeqUpload_SetOperation(Job, Op))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        PlvServerOp_FreeStrings(&Op->Result);
        PlvServerOp_Free(Op);
    }
    Job->NtStatus = Status;
    PlvSeqUpload_EndWorker(Job);
}

// The first write of a new file, from its start, by the file's only open,
// whose upload at close would go silently as a new document.
BOOLEAN MayStart(PRX_CONTEXT RxContext, const PlvFobxExtension* Open, LONGLONG Offset, LONG Change)
{
    return Change == 1 && Offset == 0 && Open->UploadJob == NULL && Open->SeqUploadState == 0 &&
           Open->CreateAction == FILE_CREATED && Open->OpenKind == PlvOpenKind_LocalOnly &&
           Open->CheckinAnswer == NULL && !Open->CheckinUiFailed && Open->NameUtf8[0] != 0 &&
           Open->ObjectHandle[0] != 0 && Open->WorkFilePath[0] != 0 && RxContext->pFcb->OpenCount == 1 &&
           (PlvGeneralOptions & PLV_GENERAL_NO_STREAMING) == 0 &&
           (RxContext_GetUserFlags(PlvDevice, RxContext) & PLV_USER_CHECKIN_DIALOG) == 0 &&
           !RxContext_IsUnsafeApp(RxContext);
}

// The job of a stream the write starts, whole before other writes see it.
BOOLEAN Prepare(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG End)
{
    if (!PlvSeqUpload_InitJob(RxContext, Open))
        return FALSE;
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    Job->Flags |= UPLOAD_JOB_WORK_FILE;
    Job->FileVersion = PLV_VERSION_MODE_NEW_OBJECT;
    Job->BytesDelivered = End;
    Job->ContentSeen = 1;
    if (UString_Assign(&Job->RelatedHandle, Open->ObjectHandle, -1) &&
        AString_Assign(&Job->FileName, Open->NameUtf8, -1))
        return TRUE;
    PlvSeqUpload_FreeJob(Open);
    return FALSE;
}

// TRUE when this write starts the stream: its job is prepared, its worker
// not yet started.
BOOLEAN Follow(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset, ULONG Length)
{
    LONG Change = InterlockedIncrement(&Fcb->ContentChanges);
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    if (Job == NULL)
        return MayStart(RxContext, Open, Offset, Change) && Prepare(RxContext, Open, Offset + Length);
    if (!IsWorkFileJob(Job) || KeReadStateEvent(&Job->Kill) != 0)
        return FALSE;
    // Both in one order: the count the stream made last, the end it
    // published; a write that raced another of the same open fails one.
    if (InterlockedCompareExchange(&Job->ContentSeen, Change, Change - 1) != Change - 1) {
        Spoil(Job, "another writer");
        return FALSE;
    }
    LONGLONG Expected = Offset;
    if (!__atomic_compare_exchange_n(&Job->BytesDelivered, &Expected, Offset + (LONGLONG)Length, false,
                                     __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
        Spoil(Job, "a write out of order");
        return FALSE;
    }
    KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    return FALSE;
}

}  // namespace

void PlvSequentialUploader_FollowWrite(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG Offset, ULONG Length)
{
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Fcb == NULL || Length == 0)
        return;
    // The file system front runs requests on several threads, and nothing
    // before here keeps two writes of one open apart: the stream's job and
    // its order checks are the FCB's to change in turn. The worker starts
    // outside, as a thread must.
    RxAcquireExclusiveFcbResourceInMRx(RxContext->pFcb);
    BOOLEAN Starting = Follow(RxContext, Fcb, Open, Offset, Length);
    RxReleaseFcbResourceInMRx(RxContext->pFcb);
    if (!Starting)
        return;
    // The stream's read handle is open before the worker runs, however
    // late: the close may hold the work file against new readers by then.
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    Job->WorkFile = Filesys_Open(Open->WorkFilePath, FSOPEN_READ_RETRY);
    NTSTATUS Status =
        Job->WorkFile != NULL ? PlvSeqUpload_StartWorker(Job, WorkFileWorker) : PlvGetLastStatus();
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: work-file stream of %s (Status=%s (%X))",
                  Open->NameUtf8, Log_NtStatusName(Status), Status);
    if (Status != STATUS_SUCCESS) {
        RxAcquireExclusiveFcbResourceInMRx(RxContext->pFcb);
        PlvSeqUpload_FreeJob(Open);
        RxReleaseFcbResourceInMRx(RxContext->pFcb);
    }
}

void PlvSequentialUploader_NoteChange(PRX_CONTEXT RxContext)
{
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    if (Fcb != NULL)
        InterlockedIncrement(&Fcb->ContentChanges);
}

PlvStreamEnd PlvSequentialUploader_FinishWorkFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG EndOfFile,
                                                  AString* NewHandle, LONGLONG* ServerDate, NTSTATUS* Result)
{
    *Result = STATUS_SUCCESS;
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    if (!IsWorkFileJob(Job))
        return PlvStreamEnd_None;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    UNICODE_STRING Folder;
    RtlInitUnicodeString(&Folder, Open->ObjectHandle);
    BOOLEAN Carries = FALSE;
    if (KeReadStateEvent(&Job->Kill) != 0)
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader: work-file stream ended before the close");
    else if (Fcb == NULL || __atomic_load_n(&Fcb->ContentChanges, __ATOMIC_ACQUIRE) != Job->ContentSeen)
        Spoil(Job, "another writer");
    else if (__atomic_load_n(&Job->BytesDelivered, __ATOMIC_ACQUIRE) != EndOfFile || Open->ProcessingStatus < 0)
        Spoil(Job, "the work file's size");
    else if (Str_Compare(Job->FileName.Buffer, Open->NameUtf8, FALSE) != 0 ||
             !UniStr_Equal(&Folder, &Job->RelatedHandle, FALSE))
        Spoil(Job, "a new name");
    else
        Carries = TRUE;
    PlvStreamEnd End = PlvStreamEnd_None;
    if (Carries) {
        Job->EndOfFile = EndOfFile;
        // The size before the status: the sender reads it once it sees it.
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_END_OF_FILE);
        KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
        BOOLEAN Ended =
            PlvSeqUpload_WaitOrEnded(Job, &Job->Ended, &PlvLVCommandStopTimeout) != PlvSeqUploadWait_TimedOut;
        ULONG Flags = UploadJob_Flags(Job);
        if (!Ended) {
            // A body still going out is cut and can never complete; one
            // whose end went out waits for a reply that did not come in
            // time, which the close takes as any upload's.
            if (!UploadJob_DecideBodyEnd(Job, UPLOAD_BODY_CUT)) {
                End = PlvStreamEnd_Failed;
                *Result = STATUS_IO_TIMEOUT;
            }
        } else if (Job->NtStatus == STATUS_SUCCESS) {
            End = PlvStreamEnd_Failed;
            *Result = STATUS_INSUFFICIENT_RESOURCES;
            if (AString_Assign(NewHandle, Job->NewHandle.Buffer, Job->NewHandle.Length)) {
                *ServerDate = Job->ServerDate;
                End = PlvStreamEnd_Stored;
                *Result = STATUS_SUCCESS;
            }
        } else if ((Flags & UPLOAD_JOB_SPOILED) != 0 || (Flags & UPLOAD_JOB_BODY_STARTED) == 0) {
            End = PlvStreamEnd_None;
        } else if ((Flags & UPLOAD_JOB_RESEND_DUE) != 0) {
            End = PlvStreamEnd_Resend;
        } else {
            End = PlvStreamEnd_Failed;
            *Result = Job->NtStatus;
        }
    }
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: work-file stream of %s finished (End=%d, Status=%s (%X))",
                  Job->FileName.Buffer, (int)End, Log_NtStatusName(*Result), *Result);
    PlvSequentialUploader_DropWorkFile(Open);
    return End;
}

void PlvSequentialUploader_DropWorkFile(PlvFobxExtension* Open)
{
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    if (!IsWorkFileJob(Job))
        return;
    KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    PlvSeqUpload_WaitOrEnded(Job, &Job->Ended, &PlvLVCommandStopTimeout);
    // A worker that does not end in time keeps its own reference.
    PlvSeqUpload_ReleaseThread(Job);
    ZwClose(Job->ThreadHandle);
    PlvSeqUpload_FreeJob(Open);
}
