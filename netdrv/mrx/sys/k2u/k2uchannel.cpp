// Parking, taking and answering. Locks: the queue's fast mutex guards the
// parked calls, the waiter mutex the waiter list; neither is held while a
// thread waits for user mode. A parked call is taken only after its cancel
// routine is cleared under the queue's mutex, so a cancel and a request
// never both own it.
#include "k2uchannel.h"

#include "pool.h"
#include "settings.h"

namespace {

// Carries requests from driver threads to user mode and the answers back. User mode parks
// device-control calls; K2uChannel_Send takes a matching one, writes the request into its buffer,
// completes it and, if an answer is wanted, sleeps on a listed waiter. K2uChannel_Answer finds
// that waiter by id and file object, stores the data and wakes the thread.
// K2uChannel_EndConnection wakes the waiters of a closing handle with a failure, and
// K2uChannel_CancelFor completes parked calls that will get no request.
PIO_STACK_LOCATION Stack(PIRP Irp) { return IoGetCurrentIrpStackLocation(Irp); }

// The setup lies in the same buffer that later receives the request, so it is valid only until
// K2uChannel_Send clears that buffer.
const PlvK2USetup* SetupOf(PIRP Irp) { return (const PlvK2USetup*)Irp->AssociatedIrp.SystemBuffer; }

// Unlinks the oldest parked call that Match accepts and that no cancel owns.
template <typename MATCH> PIRP TakeLocked(PlvDeviceState* State, MATCH Match)
{
    // The caller holds K2uQueueLock. Match is asked before the cancel routine is touched; the
    // other way round, a call that does not match would stay parked and could no longer be
    // cancelled.
    for (PLIST_ENTRY Entry = State->K2uParked.Flink; Entry != &State->K2uParked; Entry = Entry->Flink) {
        PIRP Irp = CONTAINING_RECORD(Entry, IRP, Tail.Overlay.ListEntry);
        // A call without cancel routine is being cancelled: the cancel
        // routine takes it off the list.
        if (!Match(Irp) || IoSetCancelRoutine(Irp, NULL) == NULL)
            continue;
        // From here the call belongs to whoever called this function, who has to complete it.
        RemoveEntryList(Entry);
        return Irp;
    }
    return NULL;
}

// Marks a call the system account parked.
PVOID& ParkedBySystem(PIRP Irp)
{
    // Only NULL or not NULL matters. The cancel-safe queue keeps its own context in
    // DriverContext[3], so slot 0 is free for this mark.
    return Irp->Tail.Overlay.DriverContext[0];
}

// A request for a map without owner carries machine-wide credentials: only
// a call the system account parked may take it, never some user's.
PIRP TakeFor(PlvDeviceState* State, const SysuserId* Key, PlvK2USetup* Setup)
{
    BOOLEAN Machine = Key == NULL || Key->Name[0] == 0;
    ExAcquireFastMutex(&State->K2uQueueLock);
    PIRP Irp = TakeLocked(State, [&](PIRP Call) {
        return Machine ? ParkedBySystem(Call) != NULL : UserKey_Equal(&SetupOf(Call)->SysuserId, Key);
    });
    if (Irp != NULL)
        *Setup = *SetupOf(Irp);
    ExReleaseFastMutex(&State->K2uQueueLock);
    return Irp;
}

}  // namespace

BOOLEAN K2uChannel_MayAsk(PlvDeviceState* State, ULONG UserFlags)
{
    if ((UserFlags & PLV_GENERAL_NO_USER_PROMPTS) != 0)
        return FALSE;
    return !PlvTransport_IsOn(State, PLV_TRANSPORT_WAIT_FOR_USER_MODE) || PlvUserModeReady != 0;
}

NTSTATUS K2uChannel_Park(PlvDeviceState* State, const PlvCaller* Caller, PIRP Irp)
{
    // The setup is read from the system buffer, so the input must hold it.
    auto& P = Stack(Irp)->Parameters.DeviceIoControl;
    if (Irp->AssociatedIrp.SystemBuffer == NULL || P.OutputBufferLength < sizeof(PlvK2USetup) ||
        P.InputBufferLength < sizeof(PlvK2USetup))
        return STATUS_INVALID_PARAMETER;
    // Checked before parking because TakeFor later hands out requests by this id alone.
    if (!PlvCaller_MayActFor(State, Caller, &SetupOf(Irp)->SysuserId))
        return STATUS_ACCESS_DENIED;
    // Set before the insertion: once the call is queued, another thread may take it at once and
    // read the mark. The NULL is written too, so no old value can pass for the system's mark.
    ParkedBySystem(Irp) = Caller->IsSystem ? Irp : NULL;
    // Marks the call pending, which obliges this function to return STATUS_PENDING. Irp may
    // already be completed by another thread when this returns, so it is not touched again.
    IoCsqInsertIrp(&State->K2uQueue, Irp, NULL);
    return STATUS_PENDING;
}

NTSTATUS K2uChannel_Send(PlvDeviceState* State, const PlvK2USend* Request, PlvK2UWaiter** Answer)
{
    if (Answer != NULL)
        *Answer = NULL;
    PlvK2USetup Setup;
    PIRP Irp = TakeFor(State, Request->Key, &Setup);
    if (Irp == NULL)
        return STATUS_NOT_FOUND;
    PlvK2UWaiter* Waiter = NULL;
    // Allocated while the call is still held, so that a failure can be reported through it. Every
    // way out after TakeFor completes the call.
    if (Request->Capacity != 0) {
        Waiter = (PlvK2UWaiter*)Pool_AllocNonPaged(FIELD_OFFSET(PlvK2UWaiter, Answer) + Request->Capacity);
        if (Waiter == NULL)
            return IoCompleteWithStatus(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    ULONG OutLength = Stack(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Needed is what the sender asks for, the second test is what the copies below really write;
    // the buffer has to satisfy both.
    if (OutLength < Request->Needed || OutLength < PLV_K2U_REQUEST_HEAD + Request->BodyLength) {
        if (Waiter != NULL)
            Pool_Free(Waiter);
        return IoCompleteWithStatus(Irp, STATUS_INVALID_PARAMETER, 0);
    }
    auto* Out = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    // Returned may count more bytes than are written: a UserAuth body of 300 bytes completes with
    // the head plus 304, and the last 4 must be zeros, not leftovers of the buffer.
    RtlZeroMemory(Out, OutLength);
    PlvK2URequest Head = {};
    Head.SysuserId = Setup.SysuserId;
    Head.Id = Setup.Id;
    Head.Type = Request->Type;
    Head.StatusHint = Request->StatusHint;
    Head.Length = Request->BodyLength;
    RtlCopyMemory(Out, &Head, sizeof Head);
    RtlCopyMemory(Out + PLV_K2U_REQUEST_HEAD, Request->Body, Request->BodyLength);
    if (Waiter != NULL) {
        KeInitializeEvent(&Waiter->Answered, SynchronizationEvent, FALSE);
        // Read from the stack location now, since the call is gone after its completion.
        Waiter->Connection = Stack(Irp)->FileObject;
        Waiter->Key = Setup.SysuserId;
        Waiter->Id = Setup.Id;
        Waiter->Type = Request->Type;
        Waiter->Capacity = Request->Capacity;
        ExAcquireFastMutex(&State->K2uWaiterLock);
        // Listed before the call completes: user mode can answer the moment it has the request,
        // and an answer that finds no waiter fails.
        InsertTailList(&State->K2uWaiters, &Waiter->Links);
        ExReleaseFastMutex(&State->K2uWaiterLock);
    }
    IoCompleteWithStatus(Irp, STATUS_SUCCESS, Request->Returned);
    if (Waiter == NULL)
        return STATUS_SUCCESS;

    // There is no timeout and no alert; the wait ends when K2uChannel_Answer or
    // K2uChannel_EndConnection sets the event.
    NTSTATUS Status = KeWaitForSingleObject(&Waiter->Answered, Executive, KernelMode, FALSE, NULL);
    // The waking thread sets the event while it holds this mutex. Acquiring it here also waits
    // until that thread has finished with the waiter, which may be freed right after.
    ExAcquireFastMutex(&State->K2uWaiterLock);
    RemoveEntryList(&Waiter->Links);
    ExReleaseFastMutex(&State->K2uWaiterLock);
    if (Status != STATUS_SUCCESS)
        Status = STATUS_REQUEST_ABORTED;
    else if (Waiter->Status != STATUS_SUCCESS)
        Status = Waiter->Status;
    // Only a status of exactly zero hands the waiter over. Other success codes such as
    // STATUS_PENDING are returned as well, with the waiter freed and *Answer left NULL.
    if (Status != STATUS_SUCCESS || Answer == NULL) {
        Pool_Free(Waiter);
        return Status;
    }
    *Answer = Waiter;
    return STATUS_SUCCESS;
}

NTSTATUS K2uChannel_Answer(PlvDeviceState* State, PFILE_OBJECT Connection, PCVOID In, ULONG InLength)
{
    if (In == NULL || InLength < PLV_K2U_RESPONSE_MIN || Connection == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvK2UResponse Head;
    RtlCopyMemory(&Head, In, sizeof Head);
    // The data stops at the end of the input, whatever its length says.
    const UCHAR* Data = (const UCHAR*)In + PLV_K2U_RESPONSE_HEAD;
    // With 100 bytes behind the head and a DataLength of 500, 100 are taken; with a DataLength of
    // 40, 40.
    ULONG DataLength = Head.DataLength < InLength - PLV_K2U_RESPONSE_HEAD ? Head.DataLength
                                                                         : InLength - PLV_K2U_RESPONSE_HEAD;
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    ExAcquireFastMutex(&State->K2uWaiterLock);
    for (PLIST_ENTRY Entry = State->K2uWaiters.Flink; Entry != &State->K2uWaiters; Entry = Entry->Flink) {
        auto* W = CONTAINING_RECORD(Entry, PlvK2UWaiter, Links);
        // The id alone is not enough: the answer has to come in on the handle that received the
        // request. A waiter already done is passed over, so a second answer cannot overwrite the
        // first.
        if (W->Done || W->Id != Head.Id || W->Connection != Connection)
            continue;
        ULONG Length = 0;
        switch (Head.Type) {
        case PLV_K2U_LOGIN_DLG:
            Length = sizeof(PlvServerMap) <= W->Capacity ? sizeof(PlvServerMap) : 0;
            RtlCopyMemory(W->Answer, &Head.ServerMap, Length);
            break;
        case PLV_K2U_SSL_CERT_QUERY:
        case PLV_K2U_CHECKIN_DLG:
        case PLV_K2U_USER_AUTH:
            // Data that does not fit is dropped whole, not cut: 5000 bytes for a capacity of 4152
            // store 0. The thread is still woken, and the senders of UserAuth and SSLCertQuery
            // treat the empty answer as a failure.
            Length = DataLength <= W->Capacity ? DataLength : 0;
            RtlCopyMemory(W->Answer, Data, Length);
            break;
        case PLV_K2U_SM_AUTH:
            // The map comes first and the data directly behind it; if the two together exceed the
            // capacity, neither is stored.
            if (sizeof(PlvServerMap) + DataLength <= W->Capacity) {
                RtlCopyMemory(W->Answer, &Head.ServerMap, sizeof(PlvServerMap));
                RtlCopyMemory(W->Answer + sizeof(PlvServerMap), Data, DataLength);
                Length = sizeof(PlvServerMap) + DataLength;
            }
            break;
        default:
            // Leaves with the waiter untouched and still waiting, so a later answer of a known
            // type can reach it.
            ExReleaseFastMutex(&State->K2uWaiterLock);
            return STATUS_INVALID_PARAMETER;
        }
        W->Length = Length;
        W->Status = (NTSTATUS)Head.Status;
        W->Status2 = Head.Status2;
        W->Done = TRUE;
        // Comes last, after all results are stored, and inside the mutex, which keeps the waiter
        // from being unlisted and freed during the call.
        KeSetEvent(&W->Answered, IO_NO_INCREMENT, FALSE);
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->K2uWaiterLock);
    return Status;
}

VOID K2uChannel_EndConnection(PlvDeviceState* State, PFILE_OBJECT Connection)
{
    ExAcquireFastMutex(&State->K2uWaiterLock);
    for (PLIST_ENTRY Entry = State->K2uWaiters.Flink; Entry != &State->K2uWaiters; Entry = Entry->Flink) {
        auto* W = CONTAINING_RECORD(Entry, PlvK2UWaiter, Links);
        if (W->Connection != Connection)
            continue;
        // A later handle may get the same file object: it answers nothing here.
        W->Connection = NULL;
        // An answer that arrived before the handle closed keeps its status; its thread just has
        // not unlisted the waiter yet.
        if (W->Done)
            continue;
        // Becomes the return value of the K2uChannel_Send that is waiting.
        W->Status = STATUS_CANCELLED;
        W->Done = TRUE;
        KeSetEvent(&W->Answered, IO_NO_INCREMENT, FALSE);
    }
    ExReleaseFastMutex(&State->K2uWaiterLock);
}

ULONG K2uChannel_CancelFor(PlvDeviceState* State, const PlvCaller* Caller)
{
    // Collects the calls so that they are completed after the mutex is released. Their list
    // entries are free for this, as TakeLocked has unlinked them from the queue.
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    ExAcquireFastMutex(&State->K2uQueueLock);
    PIRP Irp;
    // Each round searches from the head again until nothing matches. Calls already being cancelled
    // are skipped and not counted; their cancel routine completes them.
    while ((Irp = TakeLocked(State, [&](PIRP Call) {
                return PlvCaller_MayActFor(State, Caller, &SetupOf(Call)->SysuserId);
            })) != NULL)
        InsertTailList(&Taken, &Irp->Tail.Overlay.ListEntry);
    ExReleaseFastMutex(&State->K2uQueueLock);
    ULONG Count = 0;
    while (!IsListEmpty(&Taken)) {
        // Unlinked before completion, because the memory of a completed call may no longer be
        // read.
        Irp = CONTAINING_RECORD(RemoveHeadList(&Taken), IRP, Tail.Overlay.ListEntry);
        IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0);
        Count++;
    }
    return Count;
}
