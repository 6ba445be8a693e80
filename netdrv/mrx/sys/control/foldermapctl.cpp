// The folder and file map codes: add and remove a record; count, enumerate
// and clear by selector. A caller changes or reads the records of the user
// he may act for only.
#include "ctlinput.h"

#include "foldermaps.h"
#include "pool.h"

namespace {

// Selects which of the two lists the shared bodies below work on.
enum class Kind { Folder, File };

// Adds or removes one record. Both record types are entered through PlvMapRecord, whose owner key
// is read before the list is chosen; the list function gets the real type and the input length
// with it.
NTSTATUS Change(PlvIoctlCall* C, Kind Of, BOOLEAN Add)
{
    // The table lets no input shorter than the fixed part through.
    const auto* Record = static_cast<const PlvMapRecord*>(C->In);
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Record->SysuserId))
        return STATUS_ACCESS_DENIED;
    // Kept in a local because the output shares the buffer with the record, which the list
    // function is still reading while it sets the reply.
    ULONG Reply = 0;
    NTSTATUS Status;
    if (Of == Kind::Folder)
        Status = Add ? PlvFolderMapList_Add(C->State, (const PlvFolderMap*)Record, C->InLength, &Reply)
                     : PlvFolderMapList_Remove(C->State, (const PlvFolderMap*)Record, C->InLength, &Reply);
    else
        Status = Add ? PlvFileMapList_Add(C->State, (const PlvFileMap*)Record, C->InLength, &Reply)
                     : PlvFileMapList_Remove(C->State, (const PlvFileMap*)Record, C->InLength, &Reply);
    if (!NT_SUCCESS(Status))
        return Status;
    // The list has changed all the same.
    if (C->OutLength < sizeof Reply)
        return STATUS_INFO_LENGTH_MISMATCH;
    RtlCopyMemory(C->Out, &Reply, sizeof Reply);
    C->Information = sizeof Reply;
    return STATUS_SUCCESS;
}

// The folder-map kinds a selector names; none matches without either flag.
ULONG KindMask(const PlvMapSelector* Selector)
{
    // Shares are tested first, so a selector with both flags set is taken as a request for shares
    // only.
    if (Selector->LookupFlags & MAPSELECT_SHARES)
        return PLV_FOLDERMAP_KIND_SHARE;
    if (Selector->LookupFlags & MAPSELECT_PLACES)
        return PLV_FOLDERMAP_KIND_PLACE;
    return 0;
}

// What BySelector does with the records that belong to the selected map.
enum class Read { Count, Enumerate, Clear };

// Runs one operation on the records of the map that the selector names by handle and owner. Every
// path after the copy leaves through Exit, which frees the selector.
NTSTATUS BySelector(PlvIoctlCall* C, Kind Of, Read What)
{
    // Enumerate writes its records to the output while the name is still needed, and both share
    // one buffer, so the selector has to be a separate copy.
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    // The lists match by the server map's Handle and owner.
    PlvServerMap Map;
    // Only the handle and the owner are filled in; the other fields stay zero and must not be
    // relied on by a list function.
    RtlZeroMemory(&Map, sizeof Map);
    Map.Handle = Selector->Handle;
    Map.SysuserId = Selector->SysuserId;
    // The copy ends the name inside it.
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Selector->Name);
    // Computed before the first goto, because C++ does not let a jump to Exit pass over an
    // initialised local.
    ULONG Mask = KindMask(Selector);
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        goto Exit;
    Status = STATUS_INVALID_PARAMETER;
    // The handle is the sole thing here that picks the map, so a selector that does not declare it
    // valid is refused.
    if ((Selector->LookupFlags & MAPSELECT_HANDLE) == 0)
        goto Exit;
    switch (What) {
    case Read::Count: {
        // The mask narrows folder maps only; file maps have no kinds.
        ULONG Count = Of == Kind::Folder ? PlvFolderMapList_Count(C->State, &Map, Mask)
                                         : PlvFileMapList_Count(C->State, &Map);
        RtlCopyMemory(C->Out, &Count, sizeof Count);
        C->Information = sizeof Count;
        Status = STATUS_SUCCESS;
        break;
    }
    case Read::Enumerate: {
        ULONG Size = 0;
        BOOLEAN ByName = (Selector->LookupFlags & MAPSELECT_BY_NAME) != 0;
        Status = Of == Kind::Folder
                     ? PlvFolderMapList_Enumerate(C->State, &Map, &Name, ByName, Mask, Selector->StartPosition, C->Out,
                                                  C->OutLength, &Size)
                     : PlvFileMapList_Enumerate(C->State, &Map, &Name, ByName, Selector->StartPosition, C->Out,
                                                C->OutLength, &Size);
        // The size is reported on success only, so a failed listing does not announce bytes.
        if (NT_SUCCESS(Status))
            C->Information = Size;
        break;
    }
    // No mask and no name go along: a clear covers the map's records whatever kind flags the
    // selector carries.
    case Read::Clear:
        Status = Of == Kind::Folder ? PlvFolderMapList_RemoveAll(C->State, &Map)
                                    : PlvFileMapList_RemoveAll(C->State, &Map);
        break;
    }
Exit:
    Pool_Free(Selector);
    return Status;
}

}  // namespace

// The entry points only fix the list and the operation; the checks are in Change and BySelector.
NTSTATUS PlvIoctlAddFolderMap(PlvIoctlCall* Call) { return Change(Call, Kind::Folder, TRUE); }
NTSTATUS PlvIoctlRemoveFolderMap(PlvIoctlCall* Call) { return Change(Call, Kind::Folder, FALSE); }
NTSTATUS PlvIoctlCountFolderMaps(PlvIoctlCall* Call) { return BySelector(Call, Kind::Folder, Read::Count); }
NTSTATUS PlvIoctlGetFolderMap(PlvIoctlCall* Call) { return BySelector(Call, Kind::Folder, Read::Enumerate); }
NTSTATUS PlvIoctlClearFolderMaps(PlvIoctlCall* Call) { return BySelector(Call, Kind::Folder, Read::Clear); }
NTSTATUS PlvIoctlAddFileMap(PlvIoctlCall* Call) { return Change(Call, Kind::File, TRUE); }
NTSTATUS PlvIoctlRemoveFileMap(PlvIoctlCall* Call) { return Change(Call, Kind::File, FALSE); }
NTSTATUS PlvIoctlCountFileMaps(PlvIoctlCall* Call) { return BySelector(Call, Kind::File, Read::Count); }
NTSTATUS PlvIoctlGetFileMap(PlvIoctlCall* Call) { return BySelector(Call, Kind::File, Read::Enumerate); }
NTSTATUS PlvIoctlClearFileMaps(PlvIoctlCall* Call) { return BySelector(Call, Kind::File, Read::Clear); }
