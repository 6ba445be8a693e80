// The write path: the write modes and the extension callbacks.
#include "mrxwrite.h"

#include "deferredfetch.h"
#include "devstate.h"
#include "entryrecord.h"
#include "logname.h"
#include "mapsession.h"
#include "openfile.h"
#include "plvhttpclient.h"
#include "rwevent.h"
#include "sequploader.h"
#include "settings.h"
#include "streamprefetch.h"
#include "trace.h"
#include "workfile.h"
#include "workfileinfo.h"
#include "workfilelist.h"

namespace {

constexpr ULONG TraceCategory = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// The RequestedAttributes bit a new document takes with its first write;
// basic-information queries report it.
constexpr USHORT NewContentAttribute = FILE_ATTRIBUTE_READONLY;
// The work-file record's flag word of written content.
constexpr ULONG WorkFileWritten = 0x1;

LONGLONG Now()
{
    LARGE_INTEGER Time;
    KeQuerySystemTime(&Time);
    return Time.QuadPart;
}

// The open's and the FCB header's sizes after a write or an extension to
// NewEnd; ValidDataLength is Valid.
void SetSizes(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG NewEnd, LONGLONG Valid)
{
    Open->StandardInfo.EndOfFile.QuadPart = NewEnd;
    Open->StandardInfo.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(NewEnd);
    PlvFcb_SetSizes(RxContext->pFcb, NewEnd, Valid);
}

// The job's first check of a sequential write: buffer, count and job.
NTSTATUS CheckSequential(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PVOID* Buffer)
{
    *Buffer = RxLowIoGetBufferAddress(RxContext);
    if (*Buffer == NULL || RxContext->LowIoContext.ParamsFor.ReadWrite.ByteCount == 0)
        return STATUS_INVALID_PARAMETER;
    if (Open->SeqUploadState == 0 || Open->UploadJob == NULL)
        return STATUS_INTERNAL_ERROR;
    return STATUS_SUCCESS;
}

// A write the uploader took: the open moves on behind it.
void Advance(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG Offset, ULONG Count)
{
    RxContext->InformationToReturn = Count;
    Open->FilePosition = Offset + Count;
    Open->ChangeCount++;
}

// A streamed write that does not start at the next offset once everything
// announced went out: a repeat of sent bytes is harmless and anything beyond
// can never be sent; refused when nothing was announced.
NTSTATUS OutOfOrder(PRX_CONTEXT RxContext, const UPLOADTHREADPARAMS* Job)
{
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    RxContext->InformationToReturn = 0;
    if (Job->EndOfFile == 0)
        return STATUS_INVALID_PARAMETER;
    if (P.ByteOffset + P.ByteCount > Job->EndOfFile)
        return STATUS_END_OF_FILE;
    RxContext->InformationToReturn = P.ByteCount;
    return STATUS_SUCCESS;
}

void TraceStop(PCSTR Routine, NTSTATUS Status, LONGLONG Offset, ULONG Count)
{
    PlvLog_Printf(TraceCategory, 0, "%s Stop: Status=%s (%X); FileOffset=%I64X, Length=%X", Routine,
                  Log_NtStatusName(Status), Status, Offset, Count);
}

}  // namespace

PlvWriteMode PlvMRxGetWriteMode(PRX_CONTEXT RxContext)
{
    const PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open == NULL || Open->SeqUploadState == 0 || Open->UploadJob == NULL)
        return PlvWriteMode_RandomAccess;
    if ((Open->UploadJob->Flags & UPLOAD_JOB_BLOCK_FILES) != 0)
        return PlvWriteMode_BlockFiles;
    if ((Open->UploadJob->Flags & UPLOAD_JOB_ASYNC) != 0)
        return PlvWriteMode_Async;
    return PlvWriteMode_Streamed;
}

NTSTATUS PlvMRxWrite(PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    PlvWriteMode Mode = PlvMRxGetWriteMode(RxContext);
    switch (Mode) {
    case PlvWriteMode_Streamed:
        // The event goes out before the post: once posted, the worker may
        // complete the request and free its context at any time.
        PlvMRxRw_UsageEvent(u"MRxWrite", STATUS_PENDING, RxContext, Mode, NULL);
        Status = RxDispatchToWorkerThread(RxContext->RxDeviceObject, DelayedWorkQueue, PlvMRxWriteCallback,
                                          RxContext);
        return Status == STATUS_SUCCESS ? STATUS_PENDING : Status;
    case PlvWriteMode_Async:
        // Before the hand-over, for the same reason.
        PlvMRxRw_UsageEvent(u"MRxWrite", STATUS_PENDING, RxContext, Mode, NULL);
        return PlvMRxWriteSequentialAsync(RxContext);
    case PlvWriteMode_BlockFiles:
        Status = RxContext->StoreStatus = PlvMRxWriteSequentialBlockBuffering(RxContext);
        break;
    default:
        Status = RxContext->StoreStatus = PlvMRxWriteRandomAccessFileBuffering(RxContext);
        break;
    }
    PlvMRxRw_UsageEvent(u"MRxWrite", Status, RxContext, Mode, NULL);
    return Status;
}

VOID PlvMRxWriteCallback(PVOID Context)
{
    auto RxContext = (PRX_CONTEXT)Context;
    RxContext->StoreStatus = PlvMRxWriteSequential(RxContext);
    RxLowIoCompletion(RxContext);
}

NTSTATUS PlvMRxWriteRandomAccessFileBuffering(PRX_CONTEXT RxContext)
{
    PlvDeviceState* State = PlvDevice;
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    PVOID Buffer = RxLowIoGetBufferAddress(RxContext);
    IO_STATUS_BLOCK Iosb = {};
    LARGE_INTEGER At;
    LONGLONG End = P.ByteOffset + P.ByteCount;
    NTSTATUS Status;

    if (Fcb == NULL || Open == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Open->CheckinUiFailed) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    if (Buffer == NULL || P.ByteCount == 0 || P.ByteOffset < 0 || (Open->SeqUploadState != 0 && Open->UploadJob != NULL)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Open->PrefetchStarted) {
        Status = PlvFileReadSLSPrefetch_CompleteWorkFile(RxContext);
        if (Status != STATUS_SUCCESS)
            goto Exit;
        Open->PrefetchStarted = 0;
    } else if (Open->DeferredFetch) {
        // The rest of the file must be there before part of it is replaced,
        // or the close would upload the written bytes alone.
        Status = PlvMRx_FetchDeferred(RxContext, State, Fcb, Open);
        if (Status != STATUS_SUCCESS)
            goto Exit;
    }
    if (!PlvMRx_HasWorkFile(Open)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    At.QuadPart = P.ByteOffset;
    Status = ZwWriteFile(Open->WorkFileHandle, NULL, NULL, NULL, &Iosb, Buffer, P.ByteCount, &At, NULL);
    if (Status == STATUS_PENDING) {
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    // A write the work file refused (a full disk) leaves the content cut
    // where it stopped: none of this open's bytes become the document's
    // version (close and flush look at the status).
    if (!NT_SUCCESS(Status)) {
        Open->ProcessingStatus = Status;
        goto Exit;
    }
    RxContext->InformationToReturn = Iosb.Information;
    Open->FilePosition = End;
    // Written bytes outlive a driver that dies with the file still open:
    // its next start saves the marked work file as a reported rescue copy.
    if (!Open->WritesMarked && NT_SUCCESS(PlvWorkFile_MarkPending(State, RxContext, Open)))
        Open->WritesMarked = 1;
    Open->ChangeCount++;
    Open->BasicInfo.LastWriteTime.QuadPart = Now();
    Open->DeferredFetch = 0;
    if (End > Open->StandardInfo.EndOfFile.QuadPart)
        SetSizes(RxContext, Open, End, End);
    if ((PlvGeneralOptions & PLV_GENERAL_SILENT_CHECKIN_WRITERS) != 0)
        Open->SilentCheckinApp = 1;
    if (Open->OpenKind != PlvOpenKind_LocalFolder) {
        if (Open->OpenKind == PlvOpenKind_ServerObject && Open->CreateAction == FILE_CREATED) {
            Open->OpenKind = PlvOpenKind_LocalOnly;
            Open->RequestedAttributes |= NewContentAttribute;
        }
        PlvWorkFileList_SetFlags(State, RxContext_GetVNetRoot(RxContext), Open, WorkFileWritten);
    }
    PlvSequentialUploader_FollowWrite(RxContext, Open, P.ByteOffset, (ULONG)Iosb.Information);

Exit:
    PlvMRxRw_UsageEvent(u"WriteCompRA", Status, RxContext, 0, NULL);
    PlvLog_Printf(TraceCategory, 0,
                  "PlvMRxWriteRandomAccessFileBuffering Stop: WriteStatus=%X, IoStatus=%X, IoInfo=%X; "
                  "FileOffset=%I64X, Length=%X",
                  Status, Iosb.Status, (ULONG)Iosb.Information, P.ByteOffset, P.ByteCount);
    return Status;
}

NTSTATUS PlvMRxWriteSequentialBlockBuffering(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    PVOID Buffer = NULL;
    NTSTATUS Status = Open != NULL ? CheckSequential(RxContext, Open, &Buffer) : STATUS_INVALID_PARAMETER;
    if (Status != STATUS_SUCCESS)
        goto Exit;
    // Block files hold the file in order: no gaps, no rewrites.
    if (P.ByteOffset != Open->FilePosition) {
        RxContext->InformationToReturn = 0;
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Status = PlvSequentialUploader_Write(Open->UploadJob, P.ByteOffset, Buffer, P.ByteCount);
    if (Status == STATUS_SUCCESS)
        Advance(RxContext, Open, P.ByteOffset, P.ByteCount);

Exit:
    PlvMRxRw_UsageEvent(u"WriteCompSB", Status, RxContext, PlvWriteMode_BlockFiles, NULL);
    TraceStop("PlvMRxWriteSequentialBlockBuffering", Status, P.ByteOffset, P.ByteCount);
    return Status;
}

NTSTATUS PlvMRxWriteSequential(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    PVOID Buffer = NULL;
    UPLOADTHREADPARAMS* Job;
    NTSTATUS Status = Open != NULL ? CheckSequential(RxContext, Open, &Buffer) : STATUS_INVALID_PARAMETER;
    if (Status != STATUS_SUCCESS)
        goto Exit;
    Job = Open->UploadJob;
    Open->FilePosition = Job->BytesDelivered;
    if (P.ByteOffset != Job->BytesDelivered && Job->BytesDelivered == Job->EndOfFile) {
        Status = OutOfOrder(RxContext, Job);
        goto Exit;
    }
    // A write ahead of the sent bytes is parked by the uploader (or
    // refused by it when its writers are not serialised).
    Status = PlvSequentialUploader_Write(Job, P.ByteOffset, Buffer, P.ByteCount);
    RxContext->InformationToReturn = Status == STATUS_SUCCESS ? P.ByteCount : 0;
    if (Status == STATUS_SUCCESS) {
        Open->FilePosition = Job->BytesDelivered;
        Open->ChangeCount++;
    }

Exit:
    PlvMRxRw_UsageEvent(u"WriteCompS", Status, RxContext, PlvWriteMode_Streamed, NULL);
    TraceStop("PlvMRxWriteSequential", Status, P.ByteOffset, P.ByteCount);
    return Status;
}

NTSTATUS PlvMRxWriteSequentialAsync(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    const auto& P = RxContext->LowIoContext.ParamsFor.ReadWrite;
    // The request may be completed and freed once it is handed over.
    LONGLONG Offset = P.ByteOffset;
    ULONG Count = P.ByteCount;
    PVOID Buffer = NULL;
    UPLOADTHREADPARAMS* Job;
    NTSTATUS Status = Open != NULL ? CheckSequential(RxContext, Open, &Buffer) : STATUS_INVALID_PARAMETER;
    if (Status != STATUS_SUCCESS)
        goto Exit;
    Job = Open->UploadJob;
    // Read without the writers' slot: a write still with the worker leaves
    // the offset short of the end, so only refusals are decided here.
    if (Offset != Job->BytesDelivered && Job->BytesDelivered == Job->EndOfFile) {
        Status = OutOfOrder(RxContext, Job);
        goto Exit;
    }
    RxContext->InformationToReturn = 0;
    Status = PlvSequentialUploader_WriteAsync(Job, RxContext, Offset, Buffer, Count);
    if (Status == STATUS_PENDING) {
        TraceStop("PlvMRxWriteSequentialAsync", Status, Offset, Count);
        return Status;
    }

Exit:
    RxContext->StoreStatus = Status;
    PlvMRxRw_UsageEvent(u"WriteCompSA", Status, RxContext, PlvWriteMode_Async, NULL);
    TraceStop("PlvMRxWriteSequentialAsync", Status, Offset, Count);
    return Status;
}

NTSTATUS PlvMRxExtendForCache(PRX_CONTEXT RxContext, PLARGE_INTEGER NewFileSize, PLARGE_INTEGER NewAllocationSize)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open == NULL || !PlvMRx_HasWorkFile(Open))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    FILE_END_OF_FILE_INFORMATION Eof;
    Eof.EndOfFile = *NewFileSize;
    IO_STATUS_BLOCK Iosb = {};
    NTSTATUS Status = ZwSetInformationFile(Open->WorkFileHandle, &Iosb, &Eof, sizeof Eof, FileEndOfFileInformation);
    if (Status != STATUS_SUCCESS && Status != STATUS_PENDING)
        return Status;
    LONGLONG Allocation = PlvDirEntry_AllocationFor(NewFileSize->QuadPart);
    if (NewAllocationSize != NULL)
        NewAllocationSize->QuadPart = Allocation;
    SetSizes(RxContext, Open, NewFileSize->QuadPart, Open->StandardInfo.EndOfFile.QuadPart);
    Open->ChangeCount++;
    return STATUS_SUCCESS;
}
