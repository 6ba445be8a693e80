// LISTWORKS: the caller's open work files of one server's Home share and the
// work files his edit sessions keep; the system account sees every user's.
#include "ctlinput.h"

#include "workfilelist.h"

NTSTATUS PlvIoctlListWorks(PlvIoctlCall* Call)
{
    // The output shares the system buffer: the request is copied before any
    // answer is written.
    WCHAR Server[PLV_LISTWORKS_SERVER_CHARS];
    ULONG StartIndex;
    NTSTATUS Status = PlvIoctl_CopyListRequest(Call, Server, &StartIndex);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Server);
    ULONG Bytes = 0;
    Status = PlvWorkFileList_List(Call->State, Call->Caller, &Name, StartIndex, Call->Out, Call->OutLength, &Bytes);
    if (NT_SUCCESS(Status))
        Call->Information = Bytes;
    return Status;
}
