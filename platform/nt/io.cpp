// Request blocks and memory descriptor lists of the kernel stand-in.
#include "ntio.h"
#include "nttest.h"

#include <pthread.h>

namespace {
// Builds request blocks, carries them back up through their stack locations on completion, and
// handles their cancellation and buffer descriptors. A sender allocates a block, fills the next
// location, sets its completion routine and moves down; completion walks up again and calls the
// routines that asked for that outcome. Unless a routine keeps the block, completion frees it
// together with its descriptor. Cancellation uses one lock for the flag and an atomic exchange for
// the routine.
constexpr ULONG IoTag = 0x6F49764E;    // "NvIo"
constexpr SHORT IoTypeIrp = 6;
// Guards every block's Cancel flag.
KSPIN_LOCK CancelLock;

bool CancelRequested(PIRP Irp)
{
    KIRQL Irql;
    IoAcquireCancelSpinLock(&Irql);
    bool Cancel = Irp->Cancel;
    IoReleaseCancelSpinLock(Irql);
    return Cancel;
}
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp)
{
    UNREFERENCED_PARAMETER(SecondaryBuffer);
    UNREFERENCED_PARAMETER(ChargeQuota);
    PMDL Mdl = (PMDL)ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), IoTag);
    if (Mdl == NULL)
        return NULL;
    Mdl->Size = (SHORT)sizeof(MDL);
    Mdl->StartVa = VirtualAddress;
    Mdl->ByteCount = Length;
    // Once attached, the descriptor is freed with the request by IoCompleteRequest. A pointer
    // already there is overwritten, not chained.
    if (Irp != NULL)
        Irp->MdlAddress = Mdl;
    return Mdl;
}

void IoFreeMdl(PMDL Mdl)
{
    NT_ASSERT((Mdl->MdlFlags & MDL_PAGES_LOCKED) == 0);
    ExFreePoolWithTag(Mdl, IoTag);
}

void MmBuildMdlForNonPagedPool(PMDL Mdl)
{
    // Such memory needs no locking: the flag lets MmGetSystemAddressForMdlSafe return this address
    // at once.
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

void MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    UNREFERENCED_PARAMETER(AccessMode);
    UNREFERENCED_PARAMETER(Operation);
    NT_ASSERT((Mdl->MdlFlags & MDL_PAGES_LOCKED) == 0);
    Mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL Mdl)
{
    NT_ASSERT((Mdl->MdlFlags & MDL_PAGES_LOCKED) != 0);
    // The mapping flag goes too, so the pages must be locked again before they can be mapped
    // again.
    Mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority)
{
    UNREFERENCED_PARAMETER(Priority);
    if ((Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) == 0) {
        // Only locked pages can be mapped.
        if ((Mdl->MdlFlags & MDL_PAGES_LOCKED) == 0)
            return NULL;
        Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
        Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return Mdl->MappedSystemVa;
}

PIRP IoAllocateIrp(CHAR StackSize, BOOLEAN ChargeQuota)
{
    UNREFERENCED_PARAMETER(ChargeQuota);
    NT_ASSERT(StackSize >= 1);
    // The stack locations lie in the same block, right behind the IRP, so one free releases both.
    SIZE_T Size = sizeof(IRP) + (SIZE_T)StackSize * sizeof(IO_STACK_LOCATION);
    PIRP Irp = (PIRP)ExAllocatePoolWithTag(NonPagedPool, Size, IoTag);
    if (Irp == NULL)
        return NULL;
    Irp->Type = IoTypeIrp;
    Irp->Size = (USHORT)Size;
    Irp->StackCount = StackSize;
    Irp->StackLocations = (PIO_STACK_LOCATION)(Irp + 1);
    // Type, StackCount and StackLocations must be set before this call, which checks the first and
    // uses the others.
    IoReuseIrp(Irp, STATUS_SUCCESS);
    return Irp;
}

void IoFreeIrp(PIRP Irp)
{
    NT_ASSERT(Irp->Type == IoTypeIrp);
    Irp->Type = 0;
    ExFreePoolWithTag(Irp, IoTag);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    NT_ASSERT(Irp->Type == IoTypeIrp);
    for (int i = 0; i < Irp->StackCount; i++)
        Irp->StackLocations[i] = IO_STACK_LOCATION{};
    // Only the pointer is cleared. The caller must have freed or kept the descriptor beforehand.
    Irp->MdlAddress = NULL;
    Irp->Flags = 0;
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = 0;
    Irp->PendingReturned = FALSE;
    KIRQL Irql;
    IoAcquireCancelSpinLock(&Irql);
    Irp->Cancel = FALSE;
    IoReleaseCancelSpinLock(Irql);
    Irp->CancelRoutine = NULL;
    Irp->UserBuffer = NULL;
    // The block starts one past its last location: with two locations, CurrentLocation is 3, and
    // the first IoSetNextIrpStackLocation makes it 2, the last array element.
    Irp->CurrentLocation = (CHAR)(Irp->StackCount + 1);
    Irp->CurrentStackLocation = Irp->StackLocations + Irp->StackCount;
}

void IoSetNextIrpStackLocation(PIRP Irp)
{
    NT_ASSERT(Irp->CurrentLocation > 1);
    Irp->CurrentLocation--;
    Irp->CurrentStackLocation--;
}

void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    // The routine is stored in the location of the driver below, so this has to come before
    // IoSetNextIrpStackLocation. Control is rebuilt from zero, which drops flags set earlier.
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(Irp);
    Next->CompletionRoutine = Routine;
    Next->Context = Context;
    Next->Control = 0;
    if (InvokeOnSuccess)
        Next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        Next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        Next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoCompleteRequest(PIRP Irp, CHAR PriorityBoost)
{
    UNREFERENCED_PARAMETER(PriorityBoost);
    NT_ASSERT(Irp->CurrentLocation <= Irp->StackCount);
    // Whoever completes a request must first take its cancel routine back, or a cancel could run
    // on a freed block.
    NT_ASSERT(Irp->CancelRoutine == NULL);
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION Location = Irp->CurrentStackLocation;
        Irp->PendingReturned = (Location->Control & SL_PENDING_RETURNED) != 0;
        // Moves up before the call, so the routine finds its own driver's location current. With
        // two locations and CurrentLocation 1, the loop runs for 1 and 2 and ends at 3.
        Irp->CurrentLocation++;
        Irp->CurrentStackLocation++;
        NTSTATUS Status = Irp->IoStatus.Status;
        // Success wins even if a cancel was requested. STATUS_CANCELLED counts as a cancel only
        // when the flag is set too; otherwise it is an error.
        UCHAR Wanted = NT_SUCCESS(Status) ? SL_INVOKE_ON_SUCCESS
                       : (Status == STATUS_CANCELLED && CancelRequested(Irp)) ? SL_INVOKE_ON_CANCEL
                                                                      : SL_INVOKE_ON_ERROR;
        if (Location->CompletionRoutine != NULL && (Location->Control & Wanted) != 0) {
            // For the sender's own routine there is no location above, so Device is NULL.
            PDEVICE_OBJECT Device = Irp->CurrentLocation <= Irp->StackCount ? Irp->CurrentStackLocation->DeviceObject
                                                                            : NULL;
            // The routine now owns the block and may already have freed it, so it is not touched
            // again.
            if (Location->CompletionRoutine(Device, Irp, Location->Context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        }
    }
    // No routine kept the block: the I/O manager releases it, as it would a
    // request without a thread to return to.
    if (Irp->MdlAddress != NULL) {
        if (Irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(Irp->MdlAddress);
        IoFreeMdl(Irp->MdlAddress);
    }
    IoFreeIrp(Irp);
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    // The exchange is atomic, so when a canceller and a driver both swap in NULL, only one gets
    // the routine back and goes on with the request.
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

void IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&CancelLock, Irql); }
void IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&CancelLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL Irql;
    IoAcquireCancelSpinLock(&Irql);
    Irp->Cancel = TRUE;
    PDRIVER_CANCEL Routine = IoSetCancelRoutine(Irp, NULL);
    // Without a routine the flag stays set for the driver to notice, and FALSE says that nothing
    // was called.
    if (Routine == NULL) {
        IoReleaseCancelSpinLock(Irql);
        return FALSE;
    }
    // The routine is entered with the cancel lock held and has to release it with this saved
    // level. The request may be gone when it returns.
    Irp->CancelIrql = Irql;
    PDEVICE_OBJECT Device = Irp->CurrentLocation <= Irp->StackCount ? Irp->CurrentStackLocation->DeviceObject : NULL;
    Routine(Device, Irp);
    return TRUE;
}

namespace {
// Zero means no override. Being thread-local, it is set and reset only for the calling thread.
thread_local ULONG_PTR TestStackLow;

void ResetStackLow() { TestStackLow = 0; }

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetStackLow); }
} RegisterResetAtLoad;
}

void NtTest_SetStackLow(ULONG_PTR Low)
{
    TestStackLow = Low;
}

VOID IoGetStackLimits(PULONG_PTR Low, PULONG_PTR High)
{
    // Asked once per thread: the bounds do not change while it runs.
    static thread_local ULONG_PTR StackLow, StackHigh;
    // Zero marks bounds not yet known. If the query fails both stay zero, and the next call asks
    // again.
    if (StackHigh == 0) {
        pthread_attr_t Attributes;
        void* Base = nullptr;
        size_t Size = 0;
        if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
            pthread_attr_getstack(&Attributes, &Base, &Size);
            pthread_attr_destroy(&Attributes);
        }
        // The base is the lowest address, so the upper limit is base plus size, one past the last
        // byte.
        StackLow = (ULONG_PTR)Base;
        StackHigh = (ULONG_PTR)Base + Size;
    }
    *Low = TestStackLow != 0 ? TestStackLow : StackLow;
    *High = StackHigh;
}
