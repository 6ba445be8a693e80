// Registration, start and stop of a mini-redirector, request contexts and
// the library's worker threads.
#include "rdbss.h"
#include "rxpriv.h"

#include "nt/nttest.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// The workers: one queue for every queue type, a thread started for a post
// that finds every worker busy, up to MaxWorkers.
constexpr ULONG MaxWorkers = 16;

// Guards the queue, the thread list, the idle count and the stop flag. Posted routines run without
// it, so they may post again themselves.
std::mutex WorkLock;
std::condition_variable WorkArrived;
LIST_ENTRY WorkQueue = {&WorkQueue, &WorkQueue};
std::vector<HANDLE> Workers;
ULONG IdleWorkers;
bool WorkersStopping;

// Takes items in the order they were queued, one per turn, until a stop finds the queue empty.
VOID WorkerMain(PVOID Context)
{
    UNREFERENCED_PARAMETER(Context);
    std::unique_lock<std::mutex> Guard(WorkLock);
    for (;;) {
        IdleWorkers++;
        // The condition is tested before sleeping, so an item queued while this thread was
        // starting or busy is found even though its notification reached nobody.
        WorkArrived.wait(Guard, [] { return WorkersStopping || !IsListEmpty(&WorkQueue); });
        IdleWorkers--;
        // The wait ends with an empty queue only for a stop. With three items left at that moment,
        // the workers still run all three before they leave.
        if (IsListEmpty(&WorkQueue))
            break;
        auto Item = CONTAINING_RECORD(RemoveHeadList(&WorkQueue), RX_WORK_QUEUE_ITEM, List);
        // Both values are copied out first because the routine may free the memory that holds the
        // item, as RunDispatched does.
        PRX_WORKERTHREAD_ROUTINE Routine = Item->WorkerRoutine;
        PVOID Parameter = Item->Parameter;
        Guard.unlock();
        Routine(Parameter);
        Guard.lock();
    }
}

// Called with WorkLock held.
NTSTATUS Queue(PRX_WORK_QUEUE_ITEM Item)
{
    // A new thread blocks on WorkLock until the poster releases it, and by then the item is in the
    // queue.
    if (IdleWorkers == 0 && Workers.size() < MaxWorkers) {
        HANDLE Thread;
        // A failed start matters only when there is no worker at all; otherwise the item waits for
        // one that is busy now.
        NTSTATUS Status = PsCreateSystemThread(&Thread, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerMain, NULL);
        if (NT_SUCCESS(Status))
            Workers.push_back(Thread);
        else if (Workers.empty())
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The item is linked in, not copied, so it must stay valid and must not be posted again until
    // a worker has taken it.
    InsertTailList(&WorkQueue, &Item->List);
    WorkArrived.notify_one();
    return STATUS_SUCCESS;
}

// Lets every queued item run, then ends the workers.
void StopWorkers()
{
    // The handles are moved out so that the waits below run without WorkLock, which each worker
    // needs to finish. A worker must not call this, as it would wait for its own end.
    std::vector<HANDLE> Ending;
    {
        std::lock_guard<std::mutex> Guard(WorkLock);
        WorkersStopping = true;
        WorkArrived.notify_all();
        Ending.swap(Workers);
    }
    for (HANDLE Thread : Ending) {
        PVOID Object;
        if (NT_SUCCESS(ObReferenceObjectByHandle(Thread, SYNCHRONIZE, *PsThreadType, KernelMode, &Object, NULL))) {
            KeWaitForSingleObject(Object, Executive, KernelMode, FALSE, NULL);
            ObDereferenceObject(Object);
        }
        ZwClose(Thread);
    }
    std::lock_guard<std::mutex> Guard(WorkLock);
    // With the flag cleared, a later post can start workers again that stay alive.
    WorkersStopping = false;
}

// Wraps a routine and its context for callers that have no queue item of their own. RunDispatched
// frees it, or RxDispatchToWorkerThread when the post fails.
struct DispatchItem {
    RX_WORK_QUEUE_ITEM Item;
    PRX_WORKERTHREAD_ROUTINE Routine;
    PVOID Context;
};

VOID RunDispatched(PVOID Context)
{
    auto* D = (DispatchItem*)Context;
    PRX_WORKERTHREAD_ROUTINE Routine = D->Routine;
    PVOID Parameter = D->Context;
    ExFreePoolWithTag(D, RxTagWork);
    Routine(Parameter);
}

// The cast holds because RxRegisterMinirdr creates the device with room for a whole
// RDBSS_DEVICE_OBJECT.
NTSTATUS DispatchFromDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    return RxFsdDispatch((PRDBSS_DEVICE_OBJECT)DeviceObject, Irp);
}

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(StopWorkers); }
} RegisterResetAtLoad;

}  // namespace

NTSTATUS RxDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(DriverObject);
    UNREFERENCED_PARAMETER(RegistryPath);
    return STATUS_SUCCESS;
}

// Creates the device and fills in its RDBSS part, leaving it startable but not started. The
// caller's pointer stays NULL on failure.
NTSTATUS RxRegisterMinirdr(PRDBSS_DEVICE_OBJECT* DeviceObject, PDRIVER_OBJECT DriverObject,
                           PMINIRDR_DISPATCH MrdrDispatch, ULONG Controls, PUNICODE_STRING DeviceName,
                           ULONG DeviceExtensionSize, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics)
{
    *DeviceObject = NULL;
    PDEVICE_OBJECT Device;
    // The extension has to hold the RDBSS fields that follow DEVICE_OBJECT as well as the
    // mini-redirector's own bytes.
    ULONG Extra = (ULONG)(sizeof(RDBSS_DEVICE_OBJECT) - sizeof(DEVICE_OBJECT));
    NTSTATUS Status = IoCreateDevice(DriverObject, Extra + DeviceExtensionSize, DeviceName, DeviceType,
                                     DeviceCharacteristics, FALSE, &Device);
    if (!NT_SUCCESS(Status))
        return Status;
    auto* Rx = (PRDBSS_DEVICE_OBJECT)Device;
    Rx->RegistrationControls = Controls;
    // Only the pointer is kept, so the dispatch table must outlive the device.
    Rx->Dispatch = MrdrDispatch;
    if (DeviceName != NULL)
        Rx->DeviceName = *DeviceName;
    Rx->StartStopContext.State = RDBSS_STARTABLE;
    ExInitializeFastMutex(&Rx->TableLock);
    // Created signalled and resetting itself, the event works as a lock that starts free and lets
    // one waiter through at a time.
    KeInitializeEvent(&Rx->ConstructionLock, SynchronizationEvent, TRUE);
    InitializeListHead(&Rx->SrvCallTable);
    InitializeListHead(&Rx->NetRootTable);
    InitializeListHead(&Rx->VNetRootTable);
    InitializeListHead(&Rx->FcbTable);
    Rx->DeviceFcb.NodeTypeCode = RDBSS_NTC_DEVICE_FCB;
    Rx->DeviceFcb.NodeByteSize = (SHORT)sizeof(FCB);
    Rx->DeviceFcb.NodeReferenceCount = 1;
    // Cleared only after the tables and locks are set up, since an open could arrive from then on.
    Device->Flags &= ~DO_DEVICE_INITIALIZING;
    if (!(Controls & RX_REGISTERMINI_FLAG_DONT_INIT_DRIVER_DISPATCH))
        for (auto& Slot : DriverObject->MajorFunction)
            Slot = DispatchFromDriver;
    *DeviceObject = Rx;
    return STATUS_SUCCESS;
}

VOID RxUnregisterMinirdr(PRDBSS_DEVICE_OBJECT RxDeviceObject)
{
    // The stop has to come before the delete, because the tables it finalises live in the device
    // object.
    if (RxDeviceObject->StartStopContext.State == RDBSS_STARTED) {
        PRX_CONTEXT RxContext = RxCreateRxContext(NULL, RxDeviceObject, RX_CONTEXT_FLAG_IN_FSP);
        if (RxContext != NULL) {
            BOOLEAN Post;
            RxStopMinirdr(RxContext, &Post);
            RxDereferenceAndDeleteRxContext(RxContext);
        }
    }
    IoDeleteDevice(RxDeviceObject);
}

NTSTATUS RxStartMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp)
{
    *PostToFsp = FALSE;
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    if (Rx->StartStopContext.State == RDBSS_STARTED)
        return STATUS_REDIRECTOR_STARTED;
    // A missing start routine counts as success. After a failed one the state is unchanged, so the
    // start can be tried again.
    NTSTATUS Status = Rx->Dispatch->MRxStart != NULL ? Rx->Dispatch->MRxStart(RxContext, Rx) : STATUS_SUCCESS;
    if (NT_SUCCESS(Status))
        Rx->StartStopContext.State = RDBSS_STARTED;
    return Status;
}

NTSTATUS RxStopMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp)
{
    *PostToFsp = FALSE;
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    if (Rx->StartStopContext.State != RDBSS_STARTED)
        return STATUS_REDIRECTOR_NOT_STARTED;
    Rx->StartStopContext.State = RDBSS_STOP_IN_PROGRESS;
    // The table is finalised before MRxStop, so the mini-redirector is still running when its
    // finalise routines are called.
    RxpFinalizeTable(Rx);
    NTSTATUS Status = Rx->Dispatch->MRxStop != NULL ? Rx->Dispatch->MRxStop(RxContext, Rx) : STATUS_SUCCESS;
    // The device becomes startable again even when MRxStop reports an error, which is passed on to
    // the caller.
    Rx->StartStopContext.State = RDBSS_STARTABLE;
    return Status;
}

VOID RxUnload(PDRIVER_OBJECT DriverObject)
{
    UNREFERENCED_PARAMETER(DriverObject);
    StopWorkers();
}

PRX_CONTEXT RxCreateRxContext(PIRP Irp, PRDBSS_DEVICE_OBJECT RxDeviceObject, ULONG InitialContextFlags)
{
    auto* C = (PRX_CONTEXT)ExAllocatePoolWithTag(NonPagedPool, sizeof(RX_CONTEXT), RxTagContext);
    if (C == NULL)
        return NULL;
    C->NodeTypeCode = RDBSS_NTC_RX_CONTEXT;
    C->NodeByteSize = (SHORT)sizeof(RX_CONTEXT);
    C->ReferenceCount = 1;
    C->Flags = InitialContextFlags | RX_CONTEXT_FLAG_FROM_POOL;
    C->RxDeviceObject = RxDeviceObject;
    C->CurrentIrp = Irp;
    if (Irp != NULL) {
        PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
        C->CurrentIrpSp = Sp;
        C->MajorFunction = Sp->MajorFunction;
        C->MinorFunction = Sp->MinorFunction;
        C->pRelevantFileObject = Sp->FileObject;
        if (Sp->FileObject != NULL) {
            C->pFcb = (PMRX_FCB)Sp->FileObject->FsContext;
            // A device FCB's open holds no FOBX (a tree connect's holds its
            // V_NET_ROOT there).
            if (!RxpIsDeviceFcb(C->pFcb)) {
                C->pFobx = (PMRX_FOBX)Sp->FileObject->FsContext2;
                C->pRelevantSrvOpen = C->pFobx != NULL ? C->pFobx->pSrvOpen : NULL;
            }
        }
    }
    return C;
}

VOID RxDereferenceAndDeleteRxContext(PRX_CONTEXT RxContext)
{
    // The count starts at 1, and only the caller that brings it to 0 frees the context.
    if (InterlockedDecrement((LONG volatile*)&RxContext->ReferenceCount) == 0)
        ExFreePoolWithTag(RxContext, RxTagContext);
}

VOID RxCompleteRequest(PRX_CONTEXT RxContext, NTSTATUS Status)
{
    // The IRP and the byte count are read first, because dropping the reference may free the
    // context.
    PIRP Irp = RxContext->CurrentIrp;
    ULONG_PTR Information = RxContext->InformationToReturn;
    RxDereferenceAndDeleteRxContext(RxContext);
    if (Irp != NULL)
        IoCompleteWithStatus(Irp, Status, Information);
}

NTSTATUS RxPostToWorkerThread(PRDBSS_DEVICE_OBJECT pMRxDeviceObject, WORK_QUEUE_TYPE WorkQueueType,
                              PRX_WORK_QUEUE_ITEM pWorkQueueItem, PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext)
{
    UNREFERENCED_PARAMETER(WorkQueueType);
    pWorkQueueItem->WorkerRoutine = Routine;
    pWorkQueueItem->Parameter = pContext;
    pWorkQueueItem->pDeviceObject = pMRxDeviceObject;
    std::lock_guard<std::mutex> Guard(WorkLock);
    return Queue(pWorkQueueItem);
}

NTSTATUS RxDispatchToWorkerThread(PRDBSS_DEVICE_OBJECT pMRxDeviceObject, WORK_QUEUE_TYPE WorkQueueType,
                                  PRX_WORKERTHREAD_ROUTINE Routine, PVOID pContext)
{
    auto* D = (DispatchItem*)ExAllocatePoolWithTag(NonPagedPool, sizeof(DispatchItem), RxTagWork);
    if (D == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    D->Routine = Routine;
    D->Context = pContext;
    // After a successful post D belongs to the worker and may already be freed. After a failed one
    // RunDispatched never runs, so D is freed here.
    NTSTATUS Status = RxPostToWorkerThread(pMRxDeviceObject, WorkQueueType, &D->Item, RunDispatched, D);
    if (!NT_SUCCESS(Status))
        ExFreePoolWithTag(D, RxTagWork);
    return Status;
}
