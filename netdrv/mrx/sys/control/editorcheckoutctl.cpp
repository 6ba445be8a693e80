// REPORTCHANGE and LISTCHANGES: user mode's reports of editor check-outs
// and the shell extension's listing of a map's reports.
#include "ioctl.h"

#include "editorcheckout.h"

NTSTATUS PlvIoctlReportChange(PlvIoctlCall* Call)
{
    // The table lets no input shorter than the fixed report through; the
    // body checks the size field and the path against the input length.
    return PlvEditorCheckoutList_Report(Call->State, Call->Caller, static_cast<const PlvChangeReport*>(Call->In),
                                Call->InLength);
}

NTSTATUS PlvIoctlListChanges(PlvIoctlCall* Call)
{
    // The output shares the system buffer: the request is read first.
    const auto* Request = static_cast<const PlvListWorksRequest*>(Call->In);
    ULONG StartIndex = Request->StartIndex;
    ULONG MapHandle;
    RtlCopyMemory(&MapHandle, (const UCHAR*)Call->In + PLV_LISTCHANGES_MAP_HANDLE, sizeof MapHandle);
    ULONG Bytes = 0;
    NTSTATUS Status = PlvEditorCheckoutList_List(Call->State, Call->Caller, MapHandle, StartIndex, Call->Out,
                                                  Call->OutLength, &Bytes);
    if (NT_SUCCESS(Status))
        Call->Information = Bytes;
    return Status;
}
