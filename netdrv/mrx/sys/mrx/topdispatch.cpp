// The top-level dispatch in front of RDBSS and the queue of parked K2UREQ
// calls. Every queue operation holds the queue's fast mutex (so runs below
// DISPATCH_LEVEL); the dispatch itself takes no lock.
#include "mrxentry.h"

#include "logonrecord.h"
#include "openfile.h"
#include "servermap.h"

namespace {

// Puts a device's parked calls behind the cancel-safe queue callbacks and sorts incoming IRPs
// between this driver and RDBSS. The callbacks get only the queue pointer, so each finds the
// device state that embeds the queue and works on that state's list and mutex. A cleanup of the
// control device cancels the calls parked through its file object and then still goes on to RDBSS.
// The two private control codes go to hooks, which may be unset, and end here. K2uQueue_Init must
// run before the other queue calls.
PlvDeviceState* StateOfQueue(PIO_CSQ Csq) { return CONTAINING_RECORD(Csq, PlvDeviceState, K2uQueue); }

// An open of the device itself has neither a name nor a related file object; a nameless open
// relative to another file does not count.
BOOLEAN IsControlDeviceOpen(PFILE_OBJECT File)
{
    return File != NULL && File->FileName.Length == 0 && File->RelatedFileObject == NULL;
}

}  // namespace

VOID PlvCsqInsertIrp(PIO_CSQ Csq, PIRP Irp)
{
    InsertTailList(&StateOfQueue(Csq)->K2uParked, &Irp->Tail.Overlay.ListEntry);
}

VOID PlvCsqRemoveIrp(PIO_CSQ Csq, PIRP Irp) { RemoveEntryList(&Irp->Tail.Overlay.ListEntry); }

// The IoCsq routines call this with the queue lock held. A NULL Irp starts at the head, otherwise
// the search goes on behind Irp. A NULL PeekContext matches every parked call, as
// K2uQueue_CancelAll needs; otherwise only calls made through that file object match.
PIRP PlvCsqPeekNextIrp(PIO_CSQ Csq, PIRP Irp, PVOID PeekContext)
{
    PLIST_ENTRY Head = &StateOfQueue(Csq)->K2uParked;
    for (PLIST_ENTRY Entry = Irp == NULL ? Head->Flink : Irp->Tail.Overlay.ListEntry.Flink; Entry != Head;
         Entry = Entry->Flink) {
        PIRP Next = CONTAINING_RECORD(Entry, IRP, Tail.Overlay.ListEntry);
        if (PeekContext == NULL || IoGetCurrentIrpStackLocation(Next)->FileObject == PeekContext)
            return Next;
    }
    return NULL;
}

// The IRQL parameters stay unused because a fast mutex keeps the previous IRQL itself.
VOID PlvCsqAcquireLock(PIO_CSQ Csq, PKIRQL) { ExAcquireFastMutex(&StateOfQueue(Csq)->K2uQueueLock); }
VOID PlvCsqReleaseLock(PIO_CSQ Csq, KIRQL) { ExReleaseFastMutex(&StateOfQueue(Csq)->K2uQueueLock); }
VOID PlvCsqCompleteCanceledIrp(PIO_CSQ, PIRP Irp) { IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0); }

void K2uQueue_Init(PlvDeviceState* State)
{
    IoCsqInitialize(&State->K2uQueue, PlvCsqInsertIrp, PlvCsqRemoveIrp, PlvCsqPeekNextIrp, PlvCsqAcquireLock,
                    PlvCsqReleaseLock, PlvCsqCompleteCanceledIrp);
}

ULONG K2uQueue_CancelAll(PlvDeviceState* State)
{
    ULONG Count = 0;
    PIRP Irp;
    // IoCsqRemoveNextIrp unlinks one IRP under the lock and returns it without the lock, so
    // completion runs outside the mutex and no cancel routine can complete the same IRP.
    while ((Irp = IoCsqRemoveNextIrp(&State->K2uQueue, NULL)) != NULL) {
        IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0);
        Count++;
    }
    return Count;
}

ULONG K2uQueue_Shutdown(PlvDeviceState* State)
{
    K2uQueue_CancelAll(State);
    // The waiter records are the channel's; what is still listed here has
    // no thread waiting on it any more.
    ExAcquireFastMutex(&State->K2uWaiterLock);
    // The list entry's address is passed to ExFreePool as it is, so the LIST_ENTRY has to stay the
    // first member of a waiter record.
    while (!IsListEmpty(&State->K2uWaiters))
        ExFreePool(RemoveHeadList(&State->K2uWaiters));
    ExReleaseFastMutex(&State->K2uWaiterLock);
    return 0;
}

VOID PlvDevCancelProcessRequests(PDEVICE_OBJECT DeviceObject, PIO_STACK_LOCATION IrpSp)
{
    // The device state lies directly behind the RDBSS device object; the cast must come before the
    // + 1, or the step would have the size of a plain DEVICE_OBJECT.
    PlvDeviceState* State = (PlvDeviceState*)((PRDBSS_DEVICE_OBJECT)DeviceObject + 1);
    PIRP Irp;
    // Matches by file object, not by process: calls parked through another handle's file object
    // stay queued.
    while ((Irp = IoCsqRemoveNextIrp(&State->K2uQueue, IrpSp->FileObject)) != NULL)
        IoCompleteWithStatus(Irp, STATUS_CANCELLED, 0);
}

NTSTATUS PlvFsdDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (PlvRxDeviceObject == NULL || DeviceObject != PlvRxDeviceObject)
        return IoCompleteWithStatus(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    PlvDeviceState* State = (PlvDeviceState*)(PlvRxDeviceObject + 1);
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    switch (Sp->MajorFunction) {
    case IRP_MJ_CLEANUP:
        if (IsControlDeviceOpen(Sp->FileObject)) {
            PlvDevCancelProcessRequests(DeviceObject, Sp);
            if (PlvMRxUpperHooks.K2UEndConnection != NULL)
                PlvMRxUpperHooks.K2UEndConnection(State, Sp->FileObject);
        }
        break;
    case IRP_MJ_QUERY_EA: {
        NTSTATUS Status = PlvDevQueryLogonStatusEa(Irp);
        // STATUS_NOT_IMPLEMENTED leaves the IRP uncompleted for RDBSS. With any other status it is
        // completed here without its IoStatus being written, so the callee must have filled that
        // in.
        if (Status == STATUS_NOT_IMPLEMENTED)
            break;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return Status;
    }
    case IRP_MJ_DEVICE_CONTROL: {
        ULONG Code = Sp->Parameters.DeviceIoControl.IoControlCode;
        NTSTATUS (*Handler)(PlvDeviceState*, PIRP) = NULL;
        NTSTATUS Status;
        if (Code == IOCTL_PLVMRX_K2UREQ) {
            if (Sp->Parameters.DeviceIoControl.OutputBufferLength < 40)
                return IoCompleteWithStatus(Irp, STATUS_BUFFER_OVERFLOW, 0);
            Handler = PlvMRxUpperHooks.K2UReq;
        } else if (Code == IOCTL_PLVMRX_K2URESP) {
            if (Sp->Parameters.DeviceIoControl.InputBufferLength < 1272)
                return IoCompleteWithStatus(Irp, STATUS_BUFFER_OVERFLOW, 0);
            Handler = PlvMRxUpperHooks.K2UResp;
        } else {
            break;
        }
        Status = Handler != NULL ? Handler(State, Irp) : STATUS_NOT_IMPLEMENTED;
        // STATUS_PENDING means the handler has kept the IRP, which may already be completed
        // elsewhere, so it must not be touched again. For any other status the completion happens
        // here, so a handler must not complete the IRP itself.
        if (Status != STATUS_PENDING)
            IoCompleteWithStatus(Irp, Status, 0);
        return Status;
    }
    default:
        break;
    }
    return RxFsdDispatch(PlvRxDeviceObject, Irp);
}
