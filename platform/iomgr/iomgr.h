// The I/O manager stand-in: devices and the object namespace (\Device and
// the \?? links to it), sending requests to drivers, completion and
// cancellation helpers, and the cancel-safe IRP queue. The host side
// (IoHost_*) is what the host program and the front ends use to open
// devices and send requests the way the I/O manager does for a caller.
//
// Locking: one namespace lock (a platform mutex, never held while a driver
// runs) guards devices, links and opens. Requests run the driver's dispatch
// on the sending thread.
#pragma once

#include "nt/nt.h"
#include "nt/ntio.h"

// ---- Devices and the namespace ----
// DeviceName (may be NULL: an unnamed device) is a name under \Device.
// STATUS_OBJECT_NAME_COLLISION when a device or link of that name exists,
// STATUS_OBJECT_PATH_SYNTAX_BAD for a name outside \Device,
// STATUS_INSUFFICIENT_RESOURCES when the pool fails. The device is linked
// into DriverObject's list, with StackSize 1.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
// Takes the name away at once; the object goes when its last open closes.
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// SymbolicLinkName is \??\NAME (or \DosDevices\NAME), DeviceName a \Device name.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);

// ---- Requests ----
// Moves to the next stack location and calls the target driver's dispatch
// routine for the location's major function.
NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
#define IofCallDriver IoCallDriver
inline PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) { return FileObject->DeviceObject; }
// The routine that completes a request nobody else handles.
inline NTSTATUS IoCompleteWithStatus(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

// ---- Cancel-safe queue ----
typedef struct _IO_CSQ IO_CSQ, *PIO_CSQ;

// What an insertion hands back so that a later IoCsqRemoveIrp finds the IRP
// (or learns that a cancel took it first).
typedef struct _IO_CSQ_IRP_CONTEXT {
    ULONG Type;
    PIRP Irp;
    PIO_CSQ Csq;
} IO_CSQ_IRP_CONTEXT, *PIO_CSQ_IRP_CONTEXT;

typedef VOID (*PIO_CSQ_INSERT_IRP)(PIO_CSQ Csq, PIRP Irp);
typedef VOID (*PIO_CSQ_REMOVE_IRP)(PIO_CSQ Csq, PIRP Irp);
typedef PIRP (*PIO_CSQ_PEEK_NEXT_IRP)(PIO_CSQ Csq, PIRP Irp, PVOID PeekContext);
typedef VOID (*PIO_CSQ_ACQUIRE_LOCK)(PIO_CSQ Csq, PKIRQL Irql);
typedef VOID (*PIO_CSQ_RELEASE_LOCK)(PIO_CSQ Csq, KIRQL Irql);
typedef VOID (*PIO_CSQ_COMPLETE_CANCELED_IRP)(PIO_CSQ Csq, PIRP Irp);

struct _IO_CSQ {
    ULONG Type;
    PIO_CSQ_INSERT_IRP CsqInsertIrp;
    PIO_CSQ_REMOVE_IRP CsqRemoveIrp;
    PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp;
    PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock;
    PIO_CSQ_RELEASE_LOCK CsqReleaseLock;
    PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp;
    PVOID ReservePointer;
};

// The queue's lock may be a fast mutex (acquired below DISPATCH_LEVEL): the
// cancel routine drops the cancel spin lock before it takes it.
NTSTATUS IoCsqInitialize(PIO_CSQ Csq, PIO_CSQ_INSERT_IRP CsqInsertIrp, PIO_CSQ_REMOVE_IRP CsqRemoveIrp,
                         PIO_CSQ_PEEK_NEXT_IRP CsqPeekNextIrp, PIO_CSQ_ACQUIRE_LOCK CsqAcquireLock,
                         PIO_CSQ_RELEASE_LOCK CsqReleaseLock, PIO_CSQ_COMPLETE_CANCELED_IRP CsqCompleteCanceledIrp);
// Marks the IRP pending and queues it with a cancel routine. An IRP already
// cancelled is not queued: it goes to CsqCompleteCanceledIrp at once.
VOID IoCsqInsertIrp(PIO_CSQ Csq, PIRP Irp, PIO_CSQ_IRP_CONTEXT Context);
// The first IRP PeekNextIrp names for PeekContext that no cancel has claimed,
// taken off the queue; NULL when none.
PIRP IoCsqRemoveNextIrp(PIO_CSQ Csq, PVOID PeekContext);
// The IRP of an insertion, unless a cancel has taken it already (NULL).
PIRP IoCsqRemoveIrp(PIO_CSQ Csq, PIO_CSQ_IRP_CONTEXT Context);

// ---- Host side ----
// The device a name in the namespace reaches (\Device\X, or a \?? link to
// one), with one open counted on it, released by IoHost_ReleaseDevice.
// NULL when the name leads nowhere.
PDEVICE_OBJECT IoHost_ReferenceDevice(PCUNICODE_STRING Name);
void IoHost_ReleaseDevice(PDEVICE_OBJECT DeviceObject);

// A file object for an open of Device with FileName (may be empty) and the
// access the open was granted. NULL when the pool fails.
PFILE_OBJECT IoHost_CreateFileObject(PDEVICE_OBJECT DeviceObject, PCUNICODE_STRING FileName, ACCESS_MASK GrantedAccess);
void IoHost_FreeFileObject(PFILE_OBJECT FileObject);
// The access an open was granted (as recorded by IoHost_CreateFileObject).
ACCESS_MASK IoHost_GrantedAccess(PFILE_OBJECT FileObject);

// Called once when a request the host sent completes, on the completing
// thread (possibly at DISPATCH_LEVEL, so it must not wait). Irp->IoStatus
// holds the result and output lies where IoHost_Output says; the callback
// owns the IRP and releases it with IoHost_FreeRequest.
typedef VOID (*PIOHOST_COMPLETION)(PIRP Irp, PVOID Context);

// A request for the file object's device with one stack location for the
// driver, its major and minor function and file object set. NULL when the
// pool fails.
PIRP IoHost_AllocateRequest(PFILE_OBJECT FileObject, UCHAR MajorFunction, UCHAR MinorFunction);
// Lays out a control call as the I/O manager does for its method: buffered
// codes get one system buffer of max(in, out) bytes holding the input,
// direct codes the input in a system buffer and the output behind an MDL,
// METHOD_NEITHER the caller's buffers as they are. Output is the buffer the
// result lands in (OutputLength bytes, owned by the caller until the
// completion). STATUS_INSUFFICIENT_RESOURCES when the pool fails.
NTSTATUS IoHost_SetDeviceControl(PIRP Irp, UCHAR MajorFunction, ULONG IoControlCode, PVOID Input, ULONG InputLength,
                                 PVOID Output, ULONG OutputLength);
// Sends the request to the driver with Completion to run when it completes;
// returns what the dispatch routine returned (STATUS_PENDING for a request
// still running). The completion has copied buffered output into Output.
NTSTATUS IoHost_SendRequest(PIRP Irp, PIOHOST_COMPLETION Completion, PVOID Context);
// Sends and waits for the completion; frees the request. The final status.
NTSTATUS IoHost_SendRequestAndWait(PIRP Irp, PIO_STATUS_BLOCK IoStatus);
void IoHost_FreeRequest(PIRP Irp);
