// I/O request blocks and memory descriptor lists of the kernel stand-in, as
// far as drivers build their own requests for lower providers (WSK).
#pragma once

#include "ntdef.h"
#include "ntfile.h"
#include "ntke.h"
#include "ntstatus.h"
#include "ntthread.h"

typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _IRP IRP, *PIRP;

// ---- Memory descriptor lists: one virtually contiguous buffer ----
typedef struct _MDL {
    struct _MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

typedef enum _LOCK_OPERATION : int {
    IoReadAccess = 0,
    IoWriteAccess = 1,
    IoModifyAccess = 2,
} LOCK_OPERATION;

typedef enum _MM_PAGE_PRIORITY : int {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;

// The list describes VirtualAddress..+Length; NULL when the pool is exhausted.
// SecondaryBuffer and ChargeQuota are accepted and not used; Irp, when given,
// gets the list as its MdlAddress.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
void IoFreeMdl(PMDL Mdl);
void MmBuildMdlForNonPagedPool(PMDL Mdl);
// Memory here never pages, so probing always succeeds and only marks the list.
void MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
void MmUnlockPages(PMDL Mdl);
// The buffer's address, mapping the list first when it is not yet mapped.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) { return (PCHAR)Mdl->StartVa + Mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }

// ---- Request blocks ----
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef VOID (*PDRIVER_CANCEL)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// Major function codes of the requests that drivers here look into.
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a

// A fixed underlying type: any class a caller sends is a value of the type.
typedef enum _FSINFOCLASS : int {
    FileFsVolumeInformation = 1,
} FS_INFORMATION_CLASS, *PFS_INFORMATION_CLASS;

// One open file as the I/O manager hands it to a file system: FsContext is
// the file system's per-file record, FsContext2 its per-open record (RDBSS:
// the FCB and the FOBX). FileName is the name the create gave.
struct _FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
    UNICODE_STRING FileName;
};

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Windows x64 layout: each member of a request's parameters starts on
    // a pointer boundary.
    union {
        struct {
            ULONG Length;
            alignas(8) FILE_INFORMATION_CLASS FileInformationClass;
        } QueryFile;
        struct {
            ULONG Length;
            alignas(8) FS_INFORMATION_CLASS FsInformationClass;
        } QueryVolume;
        PVOID Others[4];
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
    SHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;    // 1-based; StackCount + 1 while the owner holds it
    BOOLEAN Cancel;    // read and written under the cancel spin lock
    KIRQL CancelIrql;
    PDRIVER_CANCEL volatile CancelRoutine;
    PVOID UserBuffer;
    // Buffered requests (query information among them) read and write here.
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    PIO_STACK_LOCATION CurrentStackLocation;
    PIO_STACK_LOCATION StackLocations;
    // The driver that holds the block may queue it through this.
    union {
        struct {
            LIST_ENTRY ListEntry;
        } Overlay;
    } Tail;
};

// StackSize locations follow the block; NULL when the pool is exhausted.
PIRP IoAllocateIrp(CHAR StackSize, BOOLEAN ChargeQuota);
// The bounds of the calling thread's stack: [*Low, *High).
VOID IoGetStackLimits(PULONG_PTR Low, PULONG_PTR High);
void IoFreeIrp(PIRP Irp);
// Makes a completed block ready for the next request, with IoStatus.Status = Status.
void IoReuseIrp(PIRP Irp, NTSTATUS Status);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return Irp->CurrentStackLocation - 1; }
// What a provider does on taking a request: the caller's next location becomes current.
void IoSetNextIrpStackLocation(PIRP Irp);
inline void IoMarkIrpPending(PIRP Irp) { Irp->CurrentStackLocation->Control |= SL_PENDING_RETURNED; }

void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);
// Runs the completion routines from the current location upwards; a routine
// that answers STATUS_MORE_PROCESSING_REQUIRED keeps the block for its owner
// and ends the walk. A block that no routine keeps is freed here.
void IoCompleteRequest(PIRP Irp, CHAR PriorityBoost);

// The previous routine. A provider clears it before completing a request;
// NULL back means a cancellation is already under way and completes it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// Marks the block cancelled and calls its cancel routine, with the cancel
// spin lock held (the routine releases it with IoReleaseCancelSpinLock(Irp->CancelIrql)).
// TRUE when a routine was called.
BOOLEAN IoCancelIrp(PIRP Irp);
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);
