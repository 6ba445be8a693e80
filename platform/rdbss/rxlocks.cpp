// Byte-range locks of the FCBs: granted, checked and released here, after
// (for a lock) or before (for an unlock) the mini-redirector's low I/O has
// had its say. A lock is entered before the low I/O runs, so that two
// overlapping requests cannot both be granted; a refusal takes it out again.
#include "rxpriv.h"

namespace {

// An entry of an FCB's ByteRangeLocks list, allocated from pool under RxTagRecord. RxpLockControl
// also builds one on its stack to describe a request; that one is never linked. While the FCB is
// in use, the list is walked and changed under the device's TableLock.
struct RX_BYTE_RANGE_LOCK {
    LIST_ENTRY Link;
    // Owner and Key together identify the holder; the pointer is only compared here, never
    // followed.
    PFILE_OBJECT Owner;
    ULONG Key;
    LONGLONG Offset;
    LONGLONG Length;
    BOOLEAN Exclusive;
};

RX_BYTE_RANGE_LOCK* LockOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, RX_BYTE_RANGE_LOCK, Link); }

BOOLEAN Overlaps(const RX_BYTE_RANGE_LOCK* Lock, LONGLONG Offset, LONGLONG Length)
{
    // An empty range overlaps nothing, so a zero-length lock or transfer conflicts with nobody.
    if (Length <= 0 || Lock->Length <= 0)
        return FALSE;
    // Compared as distances so that ranges reaching the end of the file space do not wrap.
    return Offset >= Lock->Offset ? Offset - Lock->Offset < Lock->Length : Lock->Offset - Offset < Length;
}

BOOLEAN SameOwner(const RX_BYTE_RANGE_LOCK* Lock, PFILE_OBJECT Owner, ULONG Key)
{
    return Lock->Owner == Owner && Lock->Key == Key;
}

// A lock the FCB's list refuses: Exclusive overlaps anything, shared
// overlaps another owner's exclusive lock.
BOOLEAN Conflicts(PFCB Fcb, const RX_BYTE_RANGE_LOCK* Wanted)
{
    for (PLIST_ENTRY E = Fcb->ByteRangeLocks.Flink; E != &Fcb->ByteRangeLocks; E = E->Flink) {
        RX_BYTE_RANGE_LOCK* Held = LockOf(E);
        if (!Overlaps(Held, Wanted->Offset, Wanted->Length))
            continue;
        // An exclusive request is refused even over the same owner's locks, whereas a shared one
        // may lie over its owner's exclusive lock.
        if (Wanted->Exclusive || (Held->Exclusive && !SameOwner(Held, Wanted->Owner, Wanted->Key)))
            return TRUE;
    }
    return FALSE;
}

// The range must match exactly: a lock of 0 to 100 is not found by asking for 0 to 50. Equal
// shared locks have a record each, and the first is returned. The caller holds TableLock.
RX_BYTE_RANGE_LOCK* FindExact(PFCB Fcb, PFILE_OBJECT Owner, ULONG Key, LONGLONG Offset, LONGLONG Length)
{
    for (PLIST_ENTRY E = Fcb->ByteRangeLocks.Flink; E != &Fcb->ByteRangeLocks; E = E->Flink) {
        RX_BYTE_RANGE_LOCK* Held = LockOf(E);
        if (SameOwner(Held, Owner, Key) && Held->Offset == Offset && Held->Length == Length)
            return Held;
    }
    return NULL;
}

// Frees the owner's locks (of Key alone when ByKey).
void ReleaseOwner(PRDBSS_DEVICE_OBJECT Rx, PFCB Fcb, PFILE_OBJECT Owner, BOOLEAN ByKey, ULONG Key)
{
    LIST_ENTRY Freed;
    InitializeListHead(&Freed);
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Fcb->ByteRangeLocks.Flink; E != &Fcb->ByteRangeLocks;) {
        RX_BYTE_RANGE_LOCK* Held = LockOf(E);
        // The step to the next entry comes before the move, because InsertTailList rewrites Link
        // and the walk would otherwise continue into Freed.
        E = E->Flink;
        if (Held->Owner == Owner && (!ByKey || Held->Key == Key)) {
            RemoveEntryList(&Held->Link);
            InsertTailList(&Freed, &Held->Link);
        }
    }
    ExReleaseFastMutex(&Rx->TableLock);
    // Freed is private to this call, so the memory can be returned after TableLock is dropped.
    while (!IsListEmpty(&Freed))
        ExFreePoolWithTag(LockOf(RemoveHeadList(&Freed)), RxTagRecord);
}

NTSTATUS Lock(PRX_CONTEXT RxContext, PFCB Fcb, RX_BYTE_RANGE_LOCK* Wanted, USHORT Operation,
              NTSTATUS (*Submit)(PRX_CONTEXT, USHORT))
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    // The caller's Wanted is on its stack, so the list needs a pool copy; it is allocated before
    // TableLock is taken.
    auto Record = (RX_BYTE_RANGE_LOCK*)ExAllocatePoolWithTag(NonPagedPool, sizeof *Wanted, RxTagRecord);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Record = *Wanted;
    // Test and insertion share one hold of TableLock; with a gap between them, two threads could
    // both pass the test.
    ExAcquireFastMutex(&Rx->TableLock);
    BOOLEAN Refused = Conflicts(Fcb, Record);
    if (!Refused)
        InsertTailList(&Fcb->ByteRangeLocks, &Record->Link);
    ExReleaseFastMutex(&Rx->TableLock);
    if (Refused) {
        ExFreePoolWithTag(Record, RxTagRecord);
        return STATUS_LOCK_NOT_GRANTED;
    }
    // TableLock is not held here, so other requests on the device can go on while the
    // mini-redirector works.
    NTSTATUS Status = Submit(RxContext, Operation);
    if (NT_ERROR(Status)) {
        ExAcquireFastMutex(&Rx->TableLock);
        RemoveEntryList(&Record->Link);
        ExReleaseFastMutex(&Rx->TableLock);
        ExFreePoolWithTag(Record, RxTagRecord);
    }
    return Status;
}

NTSTATUS UnlockSingle(PRX_CONTEXT RxContext, PFCB Fcb, const RX_BYTE_RANGE_LOCK* Range,
                      NTSTATUS (*Submit)(PRX_CONTEXT, USHORT))
{
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    ExAcquireFastMutex(&Rx->TableLock);
    // Only the fact is kept, not the pointer: once TableLock is dropped, another thread may free
    // the record.
    BOOLEAN Held = FindExact(Fcb, Range->Owner, Range->Key, Range->Offset, Range->Length) != NULL;
    ExReleaseFastMutex(&Rx->TableLock);
    if (!Held)
        return STATUS_RANGE_NOT_LOCKED;
    NTSTATUS Status = Submit(RxContext, LOWIO_OP_UNLOCK);
    if (NT_ERROR(Status))
        return Status;
    ExAcquireFastMutex(&Rx->TableLock);
    // The record is looked up afresh after the low I/O, and may be gone by now; that is no error.
    RX_BYTE_RANGE_LOCK* Record = FindExact(Fcb, Range->Owner, Range->Key, Range->Offset, Range->Length);
    if (Record != NULL)
        RemoveEntryList(&Record->Link);
    ExReleaseFastMutex(&Rx->TableLock);
    if (Record != NULL)
        ExFreePoolWithTag(Record, RxTagRecord);
    return Status;
}

}  // namespace

NTSTATUS RxpLockControl(PRX_CONTEXT RxContext, PIO_STACK_LOCATION Sp, NTSTATUS (*Submit)(PRX_CONTEXT, USHORT))
{
    auto Fcb = (PFCB)RxContext->pFcb;
    auto& L = RxContext->LowIoContext.ParamsFor.Locks;
    L.ByteOffset = Sp->Parameters.LockControl.ByteOffset.QuadPart;
    // A missing length counts as 0.
    L.Length = Sp->Parameters.LockControl.Length != NULL ? Sp->Parameters.LockControl.Length->QuadPart : 0;
    L.Key = Sp->Parameters.LockControl.Key;
    L.Flags = Sp->Flags;
    RX_BYTE_RANGE_LOCK Range{};
    Range.Owner = Sp->FileObject;
    Range.Key = L.Key;
    Range.Offset = L.ByteOffset;
    Range.Length = L.Length;
    Range.Exclusive = (Sp->Flags & SL_EXCLUSIVE_LOCK) != 0;
    // The unlock-all operations ignore the range, so only these two have it checked. Overlaps
    // depends on offsets not being negative, as its distances could otherwise overflow.
    if (Sp->MinorFunction == IRP_MN_LOCK || Sp->MinorFunction == IRP_MN_UNLOCK_SINGLE) {
        if (L.ByteOffset < 0 || L.Length < 0)
            return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS Status;
    switch (Sp->MinorFunction) {
    case IRP_MN_LOCK:
        Status = Lock(RxContext, Fcb, &Range, Range.Exclusive ? LOWIO_OP_EXCLUSIVELOCK : LOWIO_OP_SHAREDLOCK, Submit);
        break;
    case IRP_MN_UNLOCK_SINGLE:
        Status = UnlockSingle(RxContext, Fcb, &Range, Submit);
        break;
    case IRP_MN_UNLOCK_ALL:
    case IRP_MN_UNLOCK_ALL_BY_KEY:
        // The mini-redirector goes first; if it answers with an error, the records stay.
        Status = Submit(RxContext, LOWIO_OP_UNLOCK_MULTIPLE);
        if (!NT_ERROR(Status))
            ReleaseOwner(RxContext->RxDeviceObject, Fcb, Range.Owner, Sp->MinorFunction == IRP_MN_UNLOCK_ALL_BY_KEY,
                         Range.Key);
        break;
    default:
        Status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    return Status;
}

NTSTATUS RxpCheckLockForIo(PRX_CONTEXT RxContext, PFILE_OBJECT File, BOOLEAN Write, LONGLONG Offset, ULONG Length,
                           ULONG Key)
{
    auto Fcb = (PFCB)RxContext->pFcb;
    PRDBSS_DEVICE_OBJECT Rx = RxContext->RxDeviceObject;
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&Rx->TableLock);
    for (PLIST_ENTRY E = Fcb->ByteRangeLocks.Flink; E != &Fcb->ByteRangeLocks; E = E->Flink) {
        RX_BYTE_RANGE_LOCK* Held = LockOf(E);
        if (!Overlaps(Held, Offset, Length))
            continue;
        BOOLEAN Own = SameOwner(Held, File, Key);
        // Someone else's exclusive lock stops reads and writes. A shared lock stops writes, even
        // its owner's, but no reads. The owner with the same Key may do both under its exclusive
        // lock.
        if ((Held->Exclusive && !Own) || (Write && !Held->Exclusive)) {
            Status = STATUS_FILE_LOCK_CONFLICT;
            break;
        }
    }
    ExReleaseFastMutex(&Rx->TableLock);
    return Status;
}

void RxpReleaseFileLocks(PRDBSS_DEVICE_OBJECT Rx, PFCB Fcb, PFILE_OBJECT File)
{
    // With ByKey FALSE the 0 is ignored, and the file's locks go whatever their keys.
    ReleaseOwner(Rx, Fcb, File, FALSE, 0);
}

// Takes no TableLock, so no other thread may still be able to reach the FCB.
void RxpFreeAllLocks(PFCB Fcb)
{
    while (!IsListEmpty(&Fcb->ByteRangeLocks))
        ExFreePoolWithTag(LockOf(RemoveHeadList(&Fcb->ByteRangeLocks)), RxTagRecord);
}
