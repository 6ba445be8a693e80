// The sequential-upload job and its start checks.
#include "seqjob.h"

#include "fshelp.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "pool.h"
#include "trace.h"

#include "savedconn.h"
#include "sessioncopy.h"
#include "sequploaderpriv.h"
#include "uploadjob.h"

namespace {

// Builds and tears down the job that one open and its worker thread share for a sequential upload,
// and decides whether the metadata rules let such an upload begin. InitJob attaches a new job to
// the open with a single reference; the worker's reference is added where its thread is created,
// and FreeJob or ReleaseJob drops them in whichever order the two sides finish. The checks only
// read the server map and the open, so they can run before there is a job.
constexpr ULONG TraceMetadata = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;

// Also runs on a job that InitJob could only half fill, so each release here has to cope with a
// member that is still zero.
void FreeJob(UPLOADTHREADPARAMS* Job)
{
    // Parked block files are deleted by paths worked out from the job, so this comes before the
    // job's texts are freed.
    PlvSeqUpload_DropParked(Job);
    PlvMapSession_FreeCopy(Job->Server);
    Pool_Free(Job->OpenCopy);
    AString_Free(&Job->FileName);
    AString_Free(&Job->NewHandle);
    AString_Free(&Job->RelatedHandle);
    AString_Free(&Job->BlockFolder);
    AString_Free(&Job->BlockPathPrefix);
    PtrVector_FreeItemsWith(&Job->BlockFiles, AString_Delete);
    HttpAsyncState_Free(Job->AsyncState);
    if (Job->WorkFile != NULL)
        Filesys_Close(Job->WorkFile);
    Pool_Free(Job);
}

}

// The number must be non-zero as well: a handle of type 3 with object number 0 does not count, and
// Start then uploads a new object instead of replacing one.
BOOLEAN PlvSeqUpload_NamesDocument(PCWSTR Handle)
{
    PlvHandleNumber Number;
    return HandleType_Lookup(Handle, &Number) && Number.TypeNumber == PLV_HANDLE_TYPE_DOCUMENT &&
           Number.ObjectNumber != 0;
}

BOOLEAN PlvSeqUpload_InitJob(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Session->ServerMap == NULL || Open == NULL)
        return FALSE;
    auto* Job = (UPLOADTHREADPARAMS*)Pool_AllocNonPaged(sizeof(UPLOADTHREADPARAMS));
    if (Job == NULL)
        return FALSE;
    // Has to come before the first failure exit, because FreeJob reads every member.
    RtlZeroMemory(Job, sizeof *Job);
    Job->Server = PlvMapSession_Copy(Session);
    Job->OpenCopy = (PlvFobxExtension*)Pool_AllocNonPaged(sizeof(PlvFobxExtension));
    if (Job->Server == NULL || Job->OpenCopy == NULL) {
        FreeJob(Job);
        return FALSE;
    }
    // The flat copy also takes over the open's pointers; they are cleared below, as the worker can
    // outlive the open that owns those buffers.
    RtlCopyMemory(Job->OpenCopy, Open, sizeof *Open);
    RtlZeroMemory(&Job->OpenCopy->ServerPath, sizeof Job->OpenCopy->ServerPath);
    Job->OpenCopy->UploadJob = NULL;
    Job->OpenCopy->QueryBuffer = NULL;
    Job->OpenCopy->CheckinAnswer = NULL;
    Job->DeviceState = PlvDevice;
    // Stays the result if the worker is killed or times out before its first block;
    // AwaitFirstBlock replaces it.
    Job->NtStatus = STATUS_REQUEST_ABORTED;
    UploadJob_SetSocket(Job, INVALID_SOCKET);
    Job->References = 1;
    // Kill and Ended are notification events: once set they release every waiter and stay set. The
    // other three reset with each satisfied wait, which lets WriterSlot admit one writer at a
    // time.
    KeInitializeEvent(&Job->Kill, NotificationEvent, FALSE);
    KeInitializeEvent(&Job->BlockReady, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Job->Done, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Job->WriterSlot, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Job->Ended, NotificationEvent, FALSE);
    Open->UploadJob = Job;
    return TRUE;
}

void PlvSeqUpload_ReleaseJob(UPLOADTHREADPARAMS* Job)
{
    if (Job != NULL && InterlockedDecrement(&Job->References) == 0)
        FreeJob(Job);
}

void PlvSeqUpload_FreeJob(PlvFobxExtension* Open)
{
    if (Open == NULL || Open->UploadJob == NULL)
        return;
    UPLOADTHREADPARAMS* Job = Open->UploadJob;
    // Cleared before the release, which may free the job; a second call then finds nothing to
    // drop.
    Open->UploadJob = NULL;
    PlvSeqUpload_ReleaseJob(Job);
}

BOOLEAN PlvCheckMetadataAccess(const PlvServerMap* Map, PlvFobxExtension* Open)
{
    if (Open->StandardInfo.Directory) {
        if ((Map->AccessFlags & SERVERMAP_ACCESS_REQFOLDMETADATA) == 0)
            return TRUE;
        PlvLog_Text(TraceMetadata, 1, "ACCESS_REQFOLDMETADATA detected");
        return FALSE;
    }
    // Only files have the handle exemption. With AccessFlags 0x1000000, a file whose handle names
    // an existing document passes and a new file is refused.
    if ((Map->AccessFlags & SERVERMAP_ACCESS_REQFILEMETADATA) == 0 || PlvSeqUpload_NamesDocument(Open->ObjectHandle))
        return TRUE;
    PlvLog_Text(TraceMetadata, 1, "ACCESS_REQFILEMETADATA detected");
    return FALSE;
}

BOOLEAN PlvCheckMetadataAccessForContext(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL && Session->ServerMap != NULL && PlvCheckMetadataAccess(Session->ServerMap, Open);
}

BOOLEAN PlvSeqUpload_CanStart(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Session->ServerMap == NULL)
        return FALSE;
    if (PlvDevice != NULL && PlvDevice->CheckoutSuspendCount > 0)
        return TRUE;
    return PlvCheckMetadataAccess(Session->ServerMap, Open);
}
