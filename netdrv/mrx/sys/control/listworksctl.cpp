// LISTWORKS: the caller's open work files of one server's Home share; the
// system account sees every user's.
#include "ioctl.h"

#include "workfilelist.h"

NTSTATUS PlvIoctlListWorks(PlvIoctlCall* Call)
{
    // The table lets no input shorter than the request through; the server
    // name must end inside it, whatever the caller sent.
    const auto* Request = static_cast<const PlvListWorksRequest*>(Call->In);
    ULONG Room = (Call->InLength - offsetof(PlvListWorksRequest, ServerName)) / sizeof(WCHAR);
    ULONG Chars = 0;
    while (Chars < Room && Request->ServerName[Chars] != 0)
        Chars++;
    if (Chars == Room)
        return STATUS_INVALID_PARAMETER;
    // The output shares the system buffer: the name is copied before any
    // answer is written.
    WCHAR Server[PLV_LISTWORKS_SERVER_CHARS];
    if (Chars >= ARRAYSIZE(Server))
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Server, Request->ServerName, Chars * sizeof(WCHAR));
    Server[Chars] = 0;
    ULONG StartIndex = Request->StartIndex;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Server);
    ULONG Bytes = 0;
    NTSTATUS Status = PlvWorkFileList_List(Call->State, Call->Caller, &Name, StartIndex, Call->Out, Call->OutLength,
                                           &Bytes);
    if (NT_SUCCESS(Status))
        Call->Information = Bytes;
    return Status;
}
