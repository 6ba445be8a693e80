// The cancel-safe IRP queue: the driver keeps the list and its lock, the
// queue keeps the IRP's cancel routine and the pairing of an insertion with
// its later removal, so a cancel and a removal never both take an IRP.
// The queue pointer of a queued IRP is in Tail.Overlay.DriverContext[3];
// an insertion context lives in DriverContext[2] and points back at its IRP.
#include "iomgr.h"

namespace {

constexpr ULONG CsqType = 1;

PIO_CSQ QueueOf(PIRP Irp) { return (PIO_CSQ)Irp->Tail.Overlay.DriverContext[3]; }

// Detaches the IRP from its insertion context, if any, so the context's
// owner sees that the IRP is gone.
void ForgetContext(PIRP Irp)
{
    auto Context = (PIO_CSQ_IRP_CONTEXT)Irp->Tail.Overlay.DriverContext[2];
    if (Context != NULL) {
        Context->Irp = NULL;
        Irp->Tail.Overlay.DriverContext[2] = NULL;
    }
}

// The cancel spin lock is held on entry; the queue's lock may be a fast
// mutex, so the spin lock goes first.
VOID CsqCancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    PIO_CSQ Csq = QueueOf(Irp);
    KIRQL Irql;
    Csq->CsqAcquireLock(Csq, &Irql);
    Csq->CsqRemoveIrp(Csq, Irp);
    ForgetContext(Irp);
    Csq->CsqReleaseLock(Csq, Irql);
    Csq->CsqCompleteCanceledIrp(Csq, Irp);
}

}  // namespace

NTSTATUS IoCsqInitialize(PIO_CSQ Csq, PIO_CSQ_INSERT_IRP CsqInsertIrp, PIO_CSQ_REMOVE_IRP CsqRemoveIrp,
                         PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp, PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock,
                         PIO_CSQ_RELEASE_LOCK CsqReleaseLock, PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp)
{
    Csq->Type = CsqType;
    Csq->CsqInsertIrp = CsqInsertIrp;
    Csq->CsqRemoveIrp = CsqRemoveIrp;
    Csq->CsqPeekNextIrp = CsqPeekNextIrp;
    Csq->CsqAcquireLock = CsqAcquireLock;
    Csq->CsqReleaseLock = CsqReleaseLock;
    Csq->CsqCompleteCanceledIrp = CsqCompleteCanceledIrp;
    Csq->ReservePointer = NULL;
    return STATUS_SUCCESS;
}

VOID IoCsqInsertIrp(PIO_CSQ Csq, PIRP Irp, PIO_CSQ_IRP_CONTEXT Context)
{
    KIRQL Irql;
    Csq->CsqAcquireLock(Csq, &Irql);
    Irp->Tail.Overlay.DriverContext[3] = Csq;
    Irp->Tail.Overlay.DriverContext[2] = Context;
    if (Context != NULL) {
        Context->Type = CsqType;
        Context->Irp = Irp;
        Context->Csq = Csq;
    }
    IoMarkIrpPending(Irp);
    Csq->CsqInsertIrp(Csq, Irp);
    IoSetCancelRoutine(Irp, CsqCancelRoutine);
    // A cancel that came before the routine was set found nothing to call:
    // take the IRP back unless a cancel now running owns it.
    KIRQL CancelIrql;
    IoAcquireCancelSpinLock(&CancelIrql);
    BOOLEAN Cancelled = Irp->Cancel;
    IoReleaseCancelSpinLock(CancelIrql);
    if (Cancelled && IoSetCancelRoutine(Irp, NULL) != NULL) {
        Csq->CsqRemoveIrp(Csq, Irp);
        ForgetContext(Irp);
        Csq->CsqReleaseLock(Csq, Irql);
        Csq->CsqCompleteCanceledIrp(Csq, Irp);
        return;
    }
    Csq->CsqReleaseLock(Csq, Irql);
}

PIRP IoCsqRemoveNextIrp(PIO_CSQ Csq, PVOID PeekContext)
{
    KIRQL Irql;
    Csq->CsqAcquireLock(Csq, &Irql);
    PIRP Irp = Csq->CsqPeekNextIrp(Csq, NULL, PeekContext);
    while (Irp != NULL) {
        // NULL back: a cancel owns this IRP and will take it off the queue.
        if (IoSetCancelRoutine(Irp, NULL) != NULL) {
            Csq->CsqRemoveIrp(Csq, Irp);
            ForgetContext(Irp);
            Irp->Tail.Overlay.DriverContext[3] = NULL;
            break;
        }
        Irp = Csq->CsqPeekNextIrp(Csq, Irp, PeekContext);
    }
    Csq->CsqReleaseLock(Csq, Irql);
    return Irp;
}

PIRP IoCsqRemoveIrp(PIO_CSQ Csq, PIO_CSQ_IRP_CONTEXT Context)
{
    KIRQL Irql;
    Csq->CsqAcquireLock(Csq, &Irql);
    PIRP Irp = Context->Irp;
    if (Irp != NULL && IoSetCancelRoutine(Irp, NULL) != NULL) {
        Csq->CsqRemoveIrp(Csq, Irp);
        ForgetContext(Irp);
        Irp->Tail.Overlay.DriverContext[3] = NULL;
    } else {
        Irp = NULL;
    }
    Csq->CsqReleaseLock(Csq, Irql);
    return Irp;
}
