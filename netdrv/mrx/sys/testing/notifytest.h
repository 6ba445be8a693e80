// A change-notify request as the I/O manager hands one to the redirector,
// kept after its completion so that a test can read the answer.
#pragma once

#include "rdbss/rdbss.h"
#include "nt/ntfsrtl.h"
#include "nt/ntio.h"

#include <string>

// Builds a one-location notify IRP by hand, lets Into place its parameters in an RX_CONTEXT, and
// catches its completion. Keep stores the outcome and sets Done, after which Wait, Completed, Info
// and Name give the answer. The IRP points into this object, so the object must stay in place and
// outlive the request.
struct TestNotifyRequest {
    explicit TestNotifyRequest(ULONG Length = sizeof Buffer)
    {
        KeInitializeEvent(&Done, NotificationEvent, FALSE);
        Irp = IoAllocateIrp(1, FALSE);
        // The routine goes into the next stack location, so it must be set before the advance
        // below makes that location current, as IoCallDriver would.
        IoSetCompletionRoutine(Irp, Keep, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(Irp);
        PIO_STACK_LOCATION Sp = IoGetCurrentIrpStackLocation(Irp);
        Sp->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
        Sp->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
        Sp->Parameters.NotifyDirectory.Length = Length;
        Irp->UserBuffer = Buffer;
    }
    ~TestNotifyRequest() { IoFreeIrp(Irp); }
    TestNotifyRequest(const TestNotifyRequest&) = delete;
    TestNotifyRequest& operator=(const TestNotifyRequest&) = delete;

    // The request's parameters in the context, as RDBSS puts them there.
    void Into(PRX_CONTEXT Rx, ULONG Filter, BOOLEAN WatchTree = FALSE)
    {
        Rx->CurrentIrp = Irp;
        auto& N = Rx->LowIoContext.ParamsFor.NotifyChangeDirectory;
        N.WatchTree = WatchTree;
        N.CompletionFilter = Filter;
        N.NotificationBufferLength = IoGetCurrentIrpStackLocation(Irp)->Parameters.NotifyDirectory.Length;
        N.pNotificationBuffer = Buffer;
    }
    // TRUE once completed, waiting at most Ms.
    bool Wait(LONGLONG Ms = 2000)
    {
        LARGE_INTEGER Timeout;
        // Negative means relative, in 100 ns units: 2000 ms becomes -20000000.
        Timeout.QuadPart = -Ms * 10000;
        return KeWaitForSingleObject(&Done, Executive, KernelMode, FALSE, &Timeout) == STATUS_SUCCESS;
    }
    bool Completed() { return KeReadStateEvent(&Done) != 0; }
    const FILE_NOTIFY_INFORMATION* Info() const { return reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer); }
    std::u16string Name() const
    {
        // FileNameLength counts bytes and the name has no terminator. Only the first record is
        // read.
        return std::u16string(Info()->FileName, Info()->FileNameLength / sizeof(WCHAR));
    }

    PIRP Irp;
    KEVENT Done;
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
    alignas(8) UCHAR Buffer[512] = {};

private:
    static NTSTATUS Keep(PDEVICE_OBJECT, PIRP Irp, PVOID Context)
    {
        auto* R = static_cast<TestNotifyRequest*>(Context);
        R->Status = Irp->IoStatus.Status;
        R->Information = Irp->IoStatus.Information;
        KeSetEvent(&R->Done, IO_NO_INCREMENT, FALSE);
        // Stops completion here, so the IRP stays allocated until the destructor frees it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};
