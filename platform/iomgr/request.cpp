// Sending requests: IoCallDriver, and the requests the host builds for a
// caller, laid out per transfer method as the I/O manager lays them out.
// A host request carries one stack location above the driver's, the host's
// own, whose completion routine (kept, as always, in the location below)
// copies buffered output back and hands the request to its sender.
#include "iomgr.h"

#include <cstring>

namespace {

// Builds an IRP for a file object, sends it to the driver and brings the result back to the host.
// A sender allocates the request, lays out the buffers for a control call, sends it, and frees it
// after the completion. The HostRequest record travels in the host's own stack location and links
// these steps. HostCompletion finishes the output before it runs the sender's callback.
constexpr ULONG RequestTag = 0x71524F4E;    // "NORq"

struct HostRequest {
    PIOHOST_COMPLETION Completion;
    PVOID Context;
    PVOID Output;
    ULONG OutputLength;
    BOOLEAN Control;     // laid out by IoHost_SetDeviceControl
    BOOLEAN CopyBack;    // buffered output to copy from the system buffer
    KEVENT Done;         // for IoHost_SendRequestAndWait
};

// The host's location is the topmost. With a driver StackSize of 1, StackCount is 2, the record
// hangs at index 1 and the driver uses index 0.
HostRequest* RequestOf(PIRP Irp) { return (HostRequest*)Irp->StackLocations[Irp->StackCount - 1].Context; }

NTSTATUS HostCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    auto* R = (HostRequest*)Context;
    // A driver that reports more than the caller's buffer holds gets its
    // count cut, never a copy past the buffer.
    if (R->Control && Irp->IoStatus.Information > R->OutputLength)
        Irp->IoStatus.Information = R->OutputLength;
    // Runs after the cut above: if the driver reports 40 for a 32-byte buffer, 32 bytes are
    // copied. NT_ERROR excludes only error statuses, so a warning still delivers its partial
    // output.
    if (R->CopyBack && !NT_ERROR(Irp->IoStatus.Status) && Irp->IoStatus.Information != 0)
        memcpy(R->Output, Irp->AssociatedIrp.SystemBuffer, Irp->IoStatus.Information);
    // The callback owns the IRP from here and may free it together with R, so neither may be
    // touched afterwards.
    R->Completion(Irp, R->Context);
    // Stops the I/O manager from going on with an IRP that may already be gone.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID SignalDone(PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(&((HostRequest*)Context)->Done, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // The location it moves to must already be filled in, since the major function is read from it
    // below.
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    Sp->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH Dispatch = DeviceObject->DriverObject->MajorFunction[Sp->MajorFunction];
    // The IRP is still completed, so the sender's completion routine runs and a waiter wakes up
    // just as for a handled request.
    if (Dispatch == NULL)
        return IoCompleteWithStatus(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return Dispatch(DeviceObject, Irp);
}

PIRP IoHost_AllocateRequest(PFILE_OBJECT FileObject, UCHAR MajorFunction, UCHAR MinorFunction)
{
    // The extra location is the host's own, on top of those the driver's device asked for.
    PIRP Irp = IoAllocateIrp((CHAR)(FileObject->DeviceObject->StackSize + 1), FALSE);
    if (Irp == NULL)
        return NULL;
    auto* R = (HostRequest*)ExAllocatePoolWithTag(NonPagedPool, sizeof(HostRequest), RequestTag);
    if (R == NULL) {
        IoFreeIrp(Irp);
        return NULL;
    }
    // Enters the host's location, so that the next one, filled in below, is the driver's.
    IoSetNextIrpStackLocation(Irp);
    IoGetCurrentIrpStackLocation(Irp)->Context = R;
    Irp->RequestorMode = UserMode;
    Irp->Tail.Overlay.OriginalFileObject = FileObject;
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(Irp);
    Next->MajorFunction = MajorFunction;
    Next->MinorFunction = MinorFunction;
    Next->FileObject = FileObject;
    return Irp;
}

NTSTATUS IoHost_SetDeviceControl(PIRP Irp, UCHAR MajorFunction, ULONG IoControlCode, PVOID Input, ULONG InputLength,
                                 PVOID Output, ULONG OutputLength)
{
    HostRequest* R = RequestOf(Irp);
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(Irp);
    Next->MajorFunction = MajorFunction;
    Next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    Next->Parameters.DeviceIoControl.InputBufferLength = InputLength;
    Next->Parameters.DeviceIoControl.OutputBufferLength = OutputLength;
    R->Control = TRUE;
    R->Output = Output;
    R->OutputLength = OutputLength;
    ULONG Method = METHOD_FROM_CTL_CODE(IoControlCode);
    // The driver gets the caller's own pointers, so there is no system buffer to free and nothing
    // to copy back.
    if (Method == METHOD_NEITHER) {
        Next->Parameters.DeviceIoControl.Type3InputBuffer = Input;
        Irp->UserBuffer = Output;
        return STATUS_SUCCESS;
    }
    // For 8 bytes in and 32 out, a buffered call gets 32 bytes, because input and output share the
    // buffer; a direct call gets 8, its output going through the MDL.
    ULONG SystemLength = Method == METHOD_BUFFERED && OutputLength > InputLength ? OutputLength : InputLength;
    if (SystemLength != 0) {
        Irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, SystemLength, RequestTag);
        if (Irp->AssociatedIrp.SystemBuffer == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Set only once the buffer exists, because IoHost_FreeRequest decides by this flag whether
        // to free it. A request that fails later in this function can therefore be released the
        // usual way.
        Irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        if (InputLength != 0)
            memcpy(Irp->AssociatedIrp.SystemBuffer, Input, InputLength);
    }
    if (Method == METHOD_BUFFERED) {
        R->CopyBack = TRUE;
        Irp->UserBuffer = Output;
        if (OutputLength != 0)
            Irp->Flags |= IRP_INPUT_OPERATION;
    } else if (OutputLength != 0) {
        PMDL Mdl = IoAllocateMdl(Output, OutputLength, FALSE, FALSE, Irp);
        if (Mdl == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // METHOD_IN_DIRECT drivers read from the second buffer, so read access is enough; for
        // METHOD_OUT_DIRECT they write to it.
        MmProbeAndLockPages(Mdl, UserMode, Method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
    }
    return STATUS_SUCCESS;
}

NTSTATUS IoHost_SendRequest(PIRP Irp, PIOHOST_COMPLETION Completion, PVOID Context)
{
    HostRequest* R = RequestOf(Irp);
    R->Completion = Completion;
    R->Context = Context;
    // All three flags are TRUE, so HostCompletion runs on success, error and cancel alike.
    IoSetCompletionRoutine(Irp, HostCompletion, R, TRUE, TRUE, TRUE);
    PIO_STACK_LOCATION Next = IoGetNextIrpStackLocation(Irp);
    return IoCallDriver(Next->FileObject->DeviceObject, Irp);
}

NTSTATUS IoHost_SendRequestAndWait(PIRP Irp, PIO_STATUS_BLOCK IoStatus)
{
    HostRequest* R = RequestOf(Irp);
    // Must precede the send, since the driver may complete the request before IoHost_SendRequest
    // returns.
    KeInitializeEvent(&R->Done, NotificationEvent, FALSE);
    // The returned status is ignored because it may be STATUS_PENDING; the final one is read from
    // the IRP after the wait.
    IoHost_SendRequest(Irp, SignalDone, R);
    KeWaitForSingleObject(&R->Done, Executive, KernelMode, FALSE, NULL);
    *IoStatus = Irp->IoStatus;
    IoHost_FreeRequest(Irp);
    return IoStatus->Status;
}

void IoHost_FreeRequest(PIRP Irp)
{
    if (Irp->MdlAddress != NULL) {
        if (Irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(Irp->MdlAddress);
        IoFreeMdl(Irp->MdlAddress);
    }
    if (Irp->Flags & IRP_DEALLOCATE_BUFFER)
        ExFreePoolWithTag(Irp->AssociatedIrp.SystemBuffer, RequestTag);
    // The record is found through the IRP, so it has to go before the IRP does.
    ExFreePoolWithTag(RequestOf(Irp), RequestTag);
    IoFreeIrp(Irp);
}
