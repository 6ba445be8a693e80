/*
 * Turns raw control-code input into forms that handlers can read without running past its end.
 * Selectors are copied into a padded pool block, user keys become terminated text, and list
 * requests have their server name checked and copied before a lister callback runs. The lister's
 * byte count reaches the caller only on success.
 */
#include "ctlinput.h"

#include "pool.h"

// Returns NULL for an oversized input or a failed allocation; otherwise the caller owns the block.
PlvMapSelector* PlvIoctl_CopySelector(const PlvIoctlCall* Call)
{
    if (Call->InLength > MAXULONG - 2 * sizeof(WCHAR))
        return NULL;
    // Rounds up to whole characters and adds a NUL: 5 bytes become 6 + 2 = 8. Short inputs still
    // get a full, zero-filled selector.
    ULONG Length = ((Call->InLength + 1) & ~1u) + sizeof(WCHAR);
    if (Length < sizeof(PlvMapSelector) + sizeof(WCHAR))
        Length = sizeof(PlvMapSelector) + sizeof(WCHAR);
    auto* Copy = static_cast<PlvMapSelector*>(Pool_Alloc(Length, PLV_TAG_MISC));
    if (Copy == NULL)
        return NULL;
    RtlZeroMemory(Copy, Length);
    RtlCopyMemory(Copy, Call->In, Call->InLength);
    return Copy;
}

void PlvIoctl_KeyText(const SysuserId* Key, CHAR Text[sizeof(SysuserId) + 1])
{
    RtlCopyMemory(Text, Key->Name, sizeof Key->Name);
    Text[sizeof Key->Name] = 0;
}

namespace {

NTSTATUS CopyListRequest(const PlvIoctlCall* Call, WCHAR Server[PLV_LISTWORKS_SERVER_CHARS], PULONG StartIndex)
{
    // The table lets no input shorter than the request through.
    const auto* Request = static_cast<const PlvListWorksRequest*>(Call->In);
    // The name ends inside its field, whatever follows it in a longer input.
    ULONG Room = (Call->InLength - offsetof(PlvListWorksRequest, ServerName)) / sizeof(WCHAR);
    if (Room > PLV_LISTWORKS_SERVER_CHARS)
        Room = PLV_LISTWORKS_SERVER_CHARS;
    ULONG Chars = 0;
    while (Chars < Room && Request->ServerName[Chars] != 0)
        Chars++;
    // No NUL within the field. Passing this test also leaves room for the terminator in Server.
    if (Chars == Room)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Server, Request->ServerName, Chars * sizeof(WCHAR));
    Server[Chars] = 0;
    *StartIndex = Request->StartIndex;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvIoctl_AnswerListRequest(PlvIoctlCall* Call, PlvIoctlLister* List)
{
    // A local copy, so the name survives when the lister writes to Out.
    WCHAR Server[PLV_LISTWORKS_SERVER_CHARS];
    ULONG StartIndex;
    NTSTATUS Status = CopyListRequest(Call, Server, &StartIndex);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Server);
    ULONG Bytes = 0;
    Status = List(Call->State, Call->Caller, &Name, StartIndex, Call->Out, Call->OutLength, &Bytes);
    if (NT_SUCCESS(Status))
        Call->Information = Bytes;
    return Status;
}
