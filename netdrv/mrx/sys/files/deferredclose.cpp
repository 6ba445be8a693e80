// The jobs of the deferred close and the deferred check-in: making,
// listing, starting, stopping and freeing them, and the three starters.
#include "deferredclose.h"

#include "apprules.h"
#include "checkininfo.h"
#include "editsession.h"
#include "eventlog.h"
#include "logname.h"
#include "pathutil.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Packs what a background close or check-in needs into one pool block and runs a system thread on
// it. A starter builds the job, and PlvDeferredFileClose_Start takes it over, creates the thread,
// lists the job under PlvGlobalLock and only then signals its start event. The worker ends through
// PlvDeferredClose_Unlink, which takes the job off the list and frees it. PlvDeferredClose_Cleanup
// signals the listed jobs one after another and waits for each thread.
constexpr ULONG TraceJobs = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// Kernel times count in units of 100 ns, so one second is 10,000,000 of them.
constexpr LONGLONG TicksPerSecond = 10000000;

// The edit-session copy follows the block on an 8-byte boundary.
constexpr SIZE_T JobBytes = (sizeof(PlvDeferredJob) + 7) & ~(SIZE_T)7;

// Frees the records first and then the vector. NULL is accepted because a holder's list becomes
// NULL once a job has taken it.
VOID FreeFiles(PtrVector* Files)
{
    if (Files == NULL)
        return;
    PtrVector_FreeItemsWith(Files, PlvCheckinInfo_FreeRecord);
    Pool_Free(Files);
}

// With PlvGlobalLock held: a listed job is told to end and its thread
// referenced for the wait (its worker unlinks it under the lock before it
// drops its own reference); NULL for an unlisted job, which never ran.
PVOID KillListed(PlvDeferredJob* Job)
{
    if (IsListEmpty(&Job->Link))
        return NULL;
    KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
    ObReferenceObject(Job->Thread);
    return Job->Thread;
}

// Must be called without PlvGlobalLock: the worker needs that lock to unlink its job, so waiting
// with it held would deadlock. The reference keeps the thread object valid until the wait is over.
VOID AwaitWorker(PVOID Thread)
{
    KeWaitForSingleObject(Thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(Thread);
}

}  // namespace

BOOLEAN PlvDeferredClose_CreateJob(PlvDeviceState* State, PlvCheckinInfo* Holder, const PlvEditRecord* Edit,
                                   PCUNICODE_STRING Image, PlvDeferredJob** Job)
{
    *Job = NULL;
    SIZE_T EditBytes = Edit != NULL ? Edit->RecordSize : 0;
    // Job and edit record share one allocation, so a single free releases both. Without an edit
    // record EditBytes is 0.
    auto* J = (PlvDeferredJob*)Pool_AllocNonPaged(JobBytes + EditBytes);
    if (J == NULL)
        return FALSE;
    RtlZeroMemory(J, JobBytes + EditBytes);
    InitializeListHead(&J->Link);
    J->State = State;
    // Session and map pointers lead into the block itself, so a job must not be copied or moved to
    // another address.
    J->Session = &J->EmbeddedSession;
    J->EmbeddedSession.ServerMap = &J->EmbeddedMap;
    J->JobState = PLV_DEFERRED_WAITING;
    // A job that ends before a worker stores a result therefore reads as aborted.
    J->FinalStatus = STATUS_REQUEST_ABORTED;
    // Kill is a notification event and stays signalled, so every later wait on it sees the stop.
    // Start resets itself after releasing one wait.
    KeInitializeEvent(&J->Kill, NotificationEvent, FALSE);
    KeInitializeEvent(&J->Start, SynchronizationEvent, FALSE);
    if (Holder != NULL) {
        J->ProcessId = Holder->ProcessId;
        J->Files = Holder->Files;
        // The list moves to the job. Clearing the holder's pointer keeps the two from freeing the
        // same records.
        Holder->Files = NULL;
    }
    if (Edit != NULL) {
        // The copy starts at the rounded block size: a block of 1001 bytes would put it at offset
        // 1008.
        J->Edit = (PlvEditRecord*)((PUCHAR)J + JobBytes);
        RtlCopyMemory(J->Edit, Edit, EditBytes);
        J->Flags |= PLV_DEFERRED_EDIT_COPY;
    }
    // The strict comparison leaves room for the terminator, which the zeroed block supplies.
    if (Image != NULL && Image->Buffer != NULL && Image->Length < sizeof J->EditorImage)
        RtlCopyMemory(J->EditorImage, Image->Buffer, Image->Length);
    *Job = J;
    return TRUE;
}

VOID PlvDeferredClose_FreeJob(PlvDeferredJob* Job)
{
    if (Job == NULL)
        return;
    PlvMapSession* S = &Job->EmbeddedSession;
    // The strings of the embedded session have their own buffers, which freeing the block would
    // not release.
    AString_Free(&S->UserHandle);
    AString_Free(&S->CookieText);
    AString_Free(&S->SchemaVersion);
    AString_Free(&S->ErrorText);
    FreeFiles(Job->Files);
    // The map copy holds the user's password.
    RtlZeroMemory(&Job->EmbeddedMap, sizeof Job->EmbeddedMap);
    Pool_Free(Job);
}

// Owns the job from the call on, whatever the result: the caller must not touch or free it
// afterwards.
NTSTATUS PlvDeferredFileClose_Start(PlvDeviceState* State, PlvDeferredJob* Job, PLV_DEFERRED_WORKER Worker)
{
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose_Start Start: PID=%X (%S)", (ULONG)Job->ProcessId,
                  Job->EditorImage);
    // The test comes before the thread exists, so a refused job can simply be freed here.
    if (AppList_IsUnsafeApp(State, Job->EditorImage)) {
        PLVSYSLOGPRINTF(u"StartCheckin", STATUS_NETWORK_ACCESS_DENIED, 0, 0, 0, 0, 0, "UnsafeApp=%S",
                        Job->EditorImage);
        PlvDeferredClose_FreeJob(Job);
        return STATUS_NETWORK_ACCESS_DENIED;
    }
    HANDLE Handle = NULL;
    NTSTATUS Status = PsCreateSystemThread(&Handle, THREAD_ALL_ACCESS, NULL, NULL, NULL, Worker, Job);
    if (!NT_SUCCESS(Status)) {
        PlvDeferredClose_FreeJob(Job);
        goto exit;
    }
    PVOID Thread;
    Status = ObReferenceObjectByHandle(Handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread, NULL);
    ZwClose(Handle);
    if (!NT_SUCCESS(Status)) {
        // The worker waits for its start: killed before it, it ends and
        // frees its unlisted job itself, so nothing here may touch it.
        KeSetEvent(&Job->Kill, IO_NO_INCREMENT, FALSE);
        // Kill is set before Start, so the worker already sees the stop when it wakes.
        KeSetEvent(&Job->Start, IO_NO_INCREMENT, FALSE);
        goto exit;
    }
    // Thread and list entry are in place before Start is signalled, because the worker's unlinking
    // relies on both. Once it is signalled the worker may free the job, so nothing below reads it.
    Job->Thread = Thread;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertHeadList(&State->DeferredJobs, &Job->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    KeSetEvent(&Job->Start, IO_NO_INCREMENT, FALSE);
exit:
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose_Start Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  (ULONG)Status);
    return Status;
}

VOID PlvDeferredClose_Unlink(PlvDeviceState* State, PlvDeferredJob* Job)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // A job that was never listed has a link that points to itself and skips the removal.
    if (!IsListEmpty(&Job->Link))
        RemoveEntryList(&Job->Link);
    InitializeListHead(&Job->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Drops the reference that the start stored in the job. Cleanup waits on a reference of its
    // own, so the thread object outlives this one.
    if (Job->Thread != NULL)
        ObDereferenceObject(Job->Thread);
    PlvDeferredClose_FreeJob(Job);
}

VOID PlvDeferredClose_Cleanup(PlvDeviceState* State)
{
    // The worker takes its job off the list at its end, so the list
    // empties job by job; the waits run without the lock.
    for (;;) {
        PVOID Thread = NULL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        // The list is read afresh on each pass, because the job just waited for has been freed and
        // its link must not be followed.
        if (!IsListEmpty(&State->DeferredJobs))
            Thread = KillListed(reinterpret_cast<PlvDeferredJob*>(State->DeferredJobs.Flink));
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Thread == NULL)
            break;
        AwaitWorker(Thread);
    }
    PlvCheckinInfoList_Clear(State);
}

// ---- The starters ----

NTSTATUS PlvDeferredClose_StartForClose(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const PlvWorkFileRecord* Record,
                                        PCUNICODE_STRING Name, ULONG DelaySeconds)
{
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvFcbExtension* FcbExt = RxContext_GetFcbExtension(RxContext);
    if (Open == NULL || FcbExt == NULL || Name == NULL)
        return STATUS_INVALID_PARAMETER;
    // The handle of the work file record wins; the FCB's handle serves when there is no record or
    // its handle is empty.
    PCWSTR Handle = Record != NULL && Record->ObjectHandle[0] != 0 ? Record->ObjectHandle : FcbExt->ObjectHandle;
    UNICODE_STRING Parent = UniStr_SlotView(FcbExt->ParentHandle, PLV_OPEN_HANDLE_CHARS);
    PCUNICODE_STRING NetRootName = RxContext->pFcb->pNetRoot != NULL ? RxContext->pFcb->pNetRoot->pNetRootName : NULL;
    UNICODE_STRING Image = UniStr_SlotView(Open->ImageName, PLV_OPEN_IMAGE_CHARS);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    PlvDeferredJob* Job = NULL;
    PlvCheckinInfo Holder = {};
    Holder.ProcessId = Open->ProcessId;
    Holder.Files = PtrVector_New();
    PlvCheckinFileInfo* File = PlvCheckinInfo_Build(State, Session, NetRootName, &Parent, Handle, Name,
                                                    (FcbExt->FcbFlags & PLV_FCB_MULTI_PARENT) != 0);
    // A record that did not get into the list is freed on its own, since freeing the list would
    // not reach it.
    if (Holder.Files == NULL || File == NULL || PtrVector_Add(Holder.Files, File, NULL) != 0) {
        PlvCheckinInfo_FreeRecord(File);
        goto exit;
    }
    if (!PlvDeferredClose_CreateJob(State, &Holder, NULL, &Image, &Job))
        goto exit;
    // A negative value is a relative time for kernel waits: 5 seconds become -50,000,000.
    Job->Delay = -(LONGLONG)DelaySeconds * TicksPerSecond;
    Status = PlvDeferredFileClose_Start(State, Job, PlvDeferredFileClose_WorkerThread);
exit:
    // Once a job has taken the list this pointer is NULL and nothing is freed; if no job could be
    // made, it releases the list and its record.
    FreeFiles(Holder.Files);
    return Status;
}

NTSTATUS PlvDeferredClose_StartForProcessExit(PlvDeviceState* State, PlvCheckinInfo* Holder, PCUNICODE_STRING Image)
{
    PlvDeferredJob* Job;
    if (Holder == NULL || Holder->Files == NULL)
        return STATUS_INVALID_PARAMETER;
    // The job takes the records only once it exists: a failure leaves them
    // with the caller, who keeps them for later.
    if (!PlvDeferredClose_CreateJob(State, NULL, NULL, Image, &Job))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The job is made without the holder, because passing it would move the list at once. Until
    // the application test is passed, both point to the same list.
    Job->ProcessId = Holder->ProcessId;
    Job->Files = Holder->Files;
    if (AppList_IsUnsafeApp(State, Job->EditorImage)) {
        // The list still belongs to the caller, so it is taken out of the job before the job is
        // freed.
        Job->Files = NULL;
        PlvDeferredClose_FreeJob(Job);
        PLVSYSLOGPRINTF(u"StartCheckin", STATUS_NETWORK_ACCESS_DENIED, 0, 0, 0, 0, 0, "UnsafeApp=%wZ", Image);
        return STATUS_NETWORK_ACCESS_DENIED;
    }
    Holder->Files = NULL;
    return PlvDeferredFileClose_Start(State, Job, PlvDeferredFileClose_WorkerThread);
}

NTSTATUS PlvDeferredFileCheckin_Start(PlvDeviceState* State, const PlvEditRecord* Record)
{
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileCheckin_Start Start");
    PlvDeferredJob* Job;
    if (!PlvDeferredClose_CreateJob(State, NULL, Record, NULL, &Job))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The check-in map is copied into the job, whose session already points to it. The worker is
    // started once this copy has succeeded.
    if (!NT_SUCCESS(PlvEditSessionList_CopyCheckinMap(State, Record, &Job->EmbeddedMap))) {
        PlvDeferredClose_FreeJob(Job);
        return STATUS_INVALID_PARAMETER;
    }
    return PlvDeferredFileClose_Start(State, Job, PlvDeferredFileCheckin_WorkerThread);
}
