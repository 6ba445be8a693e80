// The calls of the kernel-to-user channel: K2UREQ and K2URESP as the
// top-level dispatch hands them over (the IRP itself, on the caller's
// thread), K2UCANCEL and GETACTIVITYHISTORY through the table.
#include "ioctl.h"

#include "plvk2u.h"

NTSTATUS PlvIoctlK2UReq(PlvDeviceState* State, PIRP Irp)
{
    PlvCaller Caller;
    // A caller whose identity cannot be read parks for no user.
    if (!NT_SUCCESS(PlvCaller_Capture(&Caller)))
        RtlZeroMemory(&Caller, sizeof Caller);
    NTSTATUS Status = K2uChannel_Park(State, &Caller, Irp);
    RtlZeroMemory(&Caller, sizeof Caller);
    return Status;
}

NTSTATUS PlvIoctlK2UResp(PlvDeviceState* State, PIRP Irp)
{
    PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
    return K2uChannel_Answer(State, Sp->FileObject, Irp->AssociatedIrp.SystemBuffer,
                             Sp->Parameters.DeviceIoControl.InputBufferLength);
}

VOID PlvIoctlK2UEndConnection(PlvDeviceState* State, PFILE_OBJECT File) { K2uChannel_EndConnection(State, File); }

NTSTATUS PlvIoctlK2UCancel(PlvIoctlCall* Call)
{
    return K2uChannel_CancelFor(Call->State, Call->Caller) != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS PlvIoctlGetActivityHistory(PlvIoctlCall* Call)
{
    return History_Drain(Call->State, Call->Out, Call->OutLength, &Call->Information);
}
