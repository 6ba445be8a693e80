// The asynchronous variant of the sequential uploader. A write hands its
// request to the worker and pends; the worker streams the bytes through the
// asynchronous HTTP path, which it drives itself between the writes, and
// completes the write through RDBSS's low-I/O completion. One write is with
// the worker at a time: the writer that hands over holds WriterSlot, and
// the worker gives it back once it completed that write. The hand-over
// itself is the interlocked PendingContext: whoever takes the request out
// of it (the worker, or a writer that finds the worker ended) completes it.
#include "sequploader.h"
#include "sequploaderpriv.h"

#include "logname.h"
#include "openfile.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

#include "request.h"
#include "response.h"
#include "siteminder.h"
#include "uploadjob.h"

namespace {

LONGLONG ElapsedMs(LONGLONG Since) { return (Time_Now() - Since) / 10000; }

// The reply of the upload, evaluated with the job's operation (the state's
// own); the exchange is freed here.
NTSTATUS OnResponse(HttpAsyncState* State)
{
    PlvServerOp* Op = &State->Operation;
    auto* Job = (UPLOADTHREADPARAMS*)Op->UploadJob;
    HttpExchange* Exchange = State->Exchange;
    HttpHeaderSet* Reply = Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
    NTSTATUS Status;
    if (Reply == NULL || !Reply->Complete || Reply->StatusCode == 0) {
        Status = State->Result != STATUS_SUCCESS ? State->Result : STATUS_INVALID_NETWORK_RESPONSE;
    } else {
        LONG Code = Reply->StatusCode;
        LONG Success = Job->FileVersion == PLV_VERSION_MODE_NEW_OBJECT ? 201 : 200;
        if (Code == Success)
            Status = Code == 200 && PlvSiteMinder_CheckResponse(Exchange) ? STATUS_UNEXPECTED_NETWORK_ERROR
                                                                          : STATUS_SUCCESS;
        else if (Code == 401 || Code == 407)
            Status = STATUS_LOGON_FAILURE;
        else if (Code >= 500)
            Status = STATUS_ACCESS_DENIED;
        else
            Status = STATUS_UNEXPECTED_NETWORK_ERROR;
        Status = PlvHttp_ProcessServerResponse("ApplyUpload", PLV_REPLY_NEEDS_HANDLE, Status, Exchange, Op);
    }
    if (Status == STATUS_SUCCESS && Op->Result.UserHandle.Length != 0 && !PlvSeqUpload_SetOperation(Job, Op))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(Exchange);
    State->Exchange = NULL;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvSeqUpload_OnResponse: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

// Starts the "ApplyUpload" of the job: STATUS_PENDING while it runs; else
// the reason it did not start, nothing left running.
NTSTATUS SendRequest(UPLOADTHREADPARAMS* Job, AString* ClassName)
{
    HttpAsyncState* State = Job->AsyncState;
    PlvServerOp* Op = &State->Operation;
    HttpExchange* Exchange = &Job->Exchange;
    NTSTATUS Status = PlvSeqUpload_PrepareOperation(Job, Op, ClassName);
    if (Status != STATUS_SUCCESS)
        return Status;
    Status = PlvHttp_SetupRequest(Job->DeviceState, Job->Server, "POST", "ApplyUpload",
                                  PLV_SETUP_EXTRA_PATH | PLV_SETUP_CALLER_AUTH, Op, Exchange);
    if (Status == STATUS_SUCCESS) {
        PlvRequest_SetupAuth(Exchange->ConnectParams, Job->DeviceState, Job->Server, FALSE);
        PlvRequest_SetTlsVersion(Exchange->ConnectParams, Job->Server);
        if (!PlvHttpRequest_SetUploadBody(Exchange->Request, Op))
            Status = STATUS_INTERNAL_ERROR;
    }
    if (Status == STATUS_SUCCESS) {
        State->Exchange = Exchange;
        State->OnComplete = OnResponse;
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_SENDING_HEADERS);
        Status = HttpClient_InitiateSubmit(State);
    }
    if (Status != STATUS_PENDING) {
        PlvHttp_FreeRequest(Exchange);
        State->Exchange = NULL;
    }
    return Status;
}

// One piece through the running request: a block of the file, or with
// Length 0 the closing part, after which the request runs to its end.
// STATUS_SUCCESS once the block went out (its buffer is free again); the
// request's result after the closing part; a block that cannot go out ends
// the request with the failure.
NTSTATUS Pump(UPLOADTHREADPARAMS* Job, PCVOID Data, ULONG Length)
{
    HttpAsyncState* State = Job->AsyncState;
    NTSTATUS Status = HttpAsync_RunToProducerTurn(State);
    if (Status == STATUS_PENDING) {
        // A submission made again (after a refused login) starts the body
        // over, but the blocks before were completed to their writers.
        if (State->Exchange->Request->UploadBody->FileSent != Job->BytesDelivered)
            return HttpAsync_Abandon(State, STATUS_NET_WRITE_FAULT);
        Status = HttpAsync_SendData(State, Data, Length);
        if (Status != STATUS_PENDING)
            return HttpAsync_Abandon(State, STATUS_NET_WRITE_FAULT);
        Status = HttpAsync_RunToProducerTurn(State);
        if (Status == STATUS_PENDING) {
            // The turn came back on the same body only when the block is out.
            if (Length == 0 || State->Exchange->Request->UploadBody->FileSent != Job->BytesDelivered + Length)
                return HttpAsync_Abandon(State, Length == 0 ? STATUS_INTERNAL_ERROR : STATUS_NET_WRITE_FAULT);
            return STATUS_SUCCESS;
        }
    }
    // The request is over: a block that did not go out failed.
    return Length != 0 && NT_SUCCESS(Status) ? STATUS_NET_WRITE_FAULT : Status;
}

// The worker's answer to a write it took: the write's status and count,
// the open's position, and the slot for the next writer.
void CompleteWrite(UPLOADTHREADPARAMS* Job, PRX_CONTEXT Write, NTSTATUS Status)
{
    ULONG Length = Job->BlockLength;
    Write->StoreStatus = Status;
    Write->InformationToReturn = Status == STATUS_SUCCESS ? Length : 0;
    if (Status == STATUS_SUCCESS) {
        Job->BytesDelivered += Length;
        InterlockedIncrement(&Job->BlocksSent);
        PlvFobxExtension* Open = RxContext_GetFobxExtension(Write);
        if (Open != NULL) {
            Open->FilePosition = Job->BytesDelivered;
            Open->ChangeCount++;
        }
        // Before the completion: the close that may follow it at once finds
        // the end of the file reached.
        InterlockedExchange(&Job->JobStatus, Job->BytesDelivered < Job->EndOfFile ? (LONG)UPLOAD_JOB_WAITING
                                                                                   : (LONG)UPLOAD_JOB_END_OF_FILE);
    }
    Job->BlockAddress = NULL;
    Job->BlockLength = 0;
    RxLowIoCompletion(Write);
    KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
}

// Kill: STATUS_TRANSACTION_ABORTED; any other failed wait STATUS_INTERNAL_ERROR.
NTSTATUS WaitForWriter(UPLOADTHREADPARAMS* Job)
{
    PVOID Objects[2] = {&Job->Kill, &Job->BlockReady};
    NTSTATUS Wait = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
    if (Wait == STATUS_WAIT_1)
        return STATUS_SUCCESS;
    if (Wait == STATUS_WAIT_0)
        PlvLog_Text(TRACE_TRANSPORT, 1, "PlvSequentialUploader_WorkerThread: KillEvent detected");
    return Wait == STATUS_WAIT_0 ? STATUS_TRANSACTION_ABORTED : STATUS_INTERNAL_ERROR;
}

// The upload once the first write or the close came: every write in file
// order, then, at the close, the closing part and the reply.
NTSTATUS Stream(UPLOADTHREADPARAMS* Job)
{
    HttpAsyncState* State = Job->AsyncState;
    AString ClassName;
    AString_Init(&ClassName);
    BOOLEAN Running = FALSE;
    NTSTATUS Status = STATUS_SUCCESS;
    Job->StartTime = Time_Now();
    PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_UPLOADING);
    while (Status == STATUS_SUCCESS && Job->BytesDelivered < Job->EndOfFile) {
        // A delete or a cancellation sends nothing more; a write still
        // handed over is failed at the worker's end.
        if (KeReadStateEvent(&Job->Kill) != 0) {
            Status = STATUS_TRANSACTION_ABORTED;
            break;
        }
        auto Write = (PRX_CONTEXT)InterlockedExchangePointer(&Job->PendingContext, NULL);
        if (Write == NULL) {
            Status = WaitForWriter(Job);
            continue;
        }
        if (!Running) {
            Status = SendRequest(Job, &ClassName);
            Running = Status == STATUS_PENDING;
            if (!Running) {
                CompleteWrite(Job, Write, Status);
                break;
            }
        }
        InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_SENDING);
        Status = Pump(Job, Job->BlockAddress, Job->BlockLength);
        CompleteWrite(Job, Write, Status);
    }
    if (Status == STATUS_SUCCESS) {
        PlvSeqUpload_RaiseStatus(Job, UPLOAD_JOB_END_OF_FILE);
        // The close sends the closing part; a cancellation kills instead.
        while (Status == STATUS_SUCCESS && UploadJob_Status(Job) != (LONG)UPLOAD_JOB_CLOSING)
            Status = WaitForWriter(Job);
    }
    if (Status == STATUS_SUCCESS && !Running) {
        Status = SendRequest(Job, &ClassName);
        Running = Status == STATUS_PENDING;
        if (Running)
            Status = STATUS_SUCCESS;
    }
    if (Running && Status == STATUS_SUCCESS) {
        Status = Pump(Job, NULL, 0);
        if (Status == STATUS_SUCCESS)
            InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_COMPLETE);
    } else if (Running) {
        HttpAsync_Abandon(State, Status);
    }
    PlvSeqUpload_FreeOperation(&State->Operation, &ClassName);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvSequentialUploader: upload completed in %I64dms (Status=%s (%X))",
                  ElapsedMs(Job->StartTime), Log_NtStatusName(Status), Status);
    return Status;
}

}

VOID PlvSequentialUploader_WorkerThread2(PVOID Context)
{
    auto* Job = (UPLOADTHREADPARAMS*)Context;
    if (PlvSeqUpload_AwaitFirstBlock(Job))
        Job->NtStatus = Stream(Job);
    PlvSeqUpload_EndWorker(Job);
}

void PlvSeqUpload_FailPendingWrite(UPLOADTHREADPARAMS* Job)
{
    auto Write = (PRX_CONTEXT)InterlockedExchangePointer(&Job->PendingContext, NULL);
    if (Write != NULL)
        CompleteWrite(Job, Write, PlvSeqUpload_EndedStatus(Job));
}

NTSTATUS PlvSequentialUploader_WriteAsync(UPLOADTHREADPARAMS* Job, PRX_CONTEXT RxContext, LONGLONG Offset,
                                          PVOID Data, ULONG Length)
{
    if (Job == NULL || (Job->Flags & UPLOAD_JOB_ASYNC) == 0 || RxContext == NULL || Data == NULL || Length == 0)
        return STATUS_INVALID_PARAMETER;
    PlvSeqUploadWait Wait = PlvSeqUpload_WaitOrEnded(Job, &Job->WriterSlot, &PlvFileBlockWriteTimeout);
    if (Wait == PlvSeqUploadWait_WorkerEnded)
        return PlvSeqUpload_EndedStatus(Job);
    if (Wait == PlvSeqUploadWait_TimedOut)
        return STATUS_IO_TIMEOUT;
    NTSTATUS Status = STATUS_PENDING;
    if (KeReadStateEvent(&Job->Ended) != 0)
        Status = PlvSeqUpload_EndedStatus(Job);
    else if (Offset != Job->BytesDelivered || (LONGLONG)Length > Job->EndOfFile - Offset)
        Status = STATUS_INVALID_PARAMETER;
    if (Status != STATUS_PENDING) {
        KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
        return Status;
    }
    Job->BlockAddress = Data;
    Job->BlockLength = Length;
    InterlockedExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_BLOCK_READY);
    InterlockedExchangePointer(&Job->PendingContext, RxContext);
    KeSetEvent(&Job->BlockReady, IO_NO_INCREMENT, FALSE);
    // A worker that ended meanwhile takes nothing more: the request is
    // taken back unless its end already completed it.
    if (KeReadStateEvent(&Job->Ended) != 0 &&
        InterlockedCompareExchangePointer(&Job->PendingContext, NULL, RxContext) == RxContext) {
        Job->BlockAddress = NULL;
        Job->BlockLength = 0;
        KeSetEvent(&Job->WriterSlot, IO_NO_INCREMENT, FALSE);
        return PlvSeqUpload_EndedStatus(Job);
    }
    return STATUS_PENDING;
}
