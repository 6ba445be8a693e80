// The handle visibility map codes: add and remove a record, then show or
// hide the handle names in the cached listing of the map's home folder;
// count, enumerate, clear and query by selector. A caller changes or reads
// the records of the user he may act for only.
#include "ctlinput.h"

#include "dircacheupdate.h"
#include "handlenames.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "userparams.h"

namespace {

constexpr ULONG VISMAP_SELECT_FOLDER = 0x4;
constexpr ULONG VISMAP_SELECT_REQUIRED = MAPSELECT_HANDLE | 0x100000;
constexpr ULONG VISMAP_QUERY_NAMED = 0x10001;
constexpr ULONG VISMAP_QUERY_ALWAYS = 0x11;
constexpr ULONG VISMAP_QUERY_PLAIN = 0x10;
constexpr WCHAR HomeFolder[] = u"\\Home";

// A zeroed pool copy of the record with its display name ended inside it.
PlvHandleVisMap* CopyRecord(const PlvIoctlCall* C)
{
    ULONG Length = ((C->InLength + 1) & ~1u) + sizeof(WCHAR);
    auto* Copy = static_cast<PlvHandleVisMap*>(Pool_Alloc(Length, PLV_TAG_MISC));
    if (Copy == NULL)
        return NULL;
    RtlZeroMemory(Copy, Length);
    RtlCopyMemory(Copy, C->In, C->InLength);
    Copy->ObjectHandle[PLV_VISMAP_HANDLE_CHARS - 1] = 0;
    return Copy;
}

// "\PLV@" + server + "\Home" of the map, whose handle the record names.
void RefreshListing(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG Kind)
{
    PlvServerMap Map;
    if (Record->MapHandle == 0 || !NT_SUCCESS(ServerMap_CopyByHandle(State, Record->MapHandle, &Map)))
        return;
    UString Folder;
    AString_Init(&Folder);
    ULONG Server = 0;
    while (Server < RTL_NUMBER_OF(Map.ServerName) && Map.ServerName[Server] != 0)
        Server++;
    UNICODE_STRING Handle;
    if (UString_Assign(&Folder, u"\\PLV@", -1) && UString_Append(&Folder, Map.ServerName, (LONG)Server) &&
        UString_Append(&Folder, HomeFolder, -1) && NT_SUCCESS(RtlInitUnicodeStringEx(&Handle, Record->ObjectHandle)))
        PlvDirectoryCache_ApplyVisMap(State, &Map.SysuserId, &Folder, &Handle, Kind);
    AString_Free(&Folder);
}

NTSTATUS Change(PlvIoctlCall* C, BOOLEAN Add)
{
    PlvHandleVisMap* Record = CopyRecord(C);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG Reply = 0;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (PlvCaller_MayActFor(C->State, C->Caller, &Record->SysuserId))
        Status = Add ? PlvHandleVisMapList_Add(C->State, Record, C->InLength, &Reply)
                     : PlvHandleVisMapList_Remove(C->State, Record, C->InLength, &Reply);
    if (NT_SUCCESS(Status)) {
        RefreshListing(C->State, Record, Add ? PLV_VISMAP_SHOW : PLV_VISMAP_HIDE);
        // The list has changed all the same.
        if (C->OutLength < sizeof Reply) {
            Status = STATUS_INFO_LENGTH_MISMATCH;
        } else {
            RtlCopyMemory(C->Out, &Reply, sizeof Reply);
            C->Information = sizeof Reply;
        }
    }
    Pool_Free(Record);
    return Status;
}

// The key map of a selector: server name (flag 0x2), map handle and owner.
void KeyMap(const PlvMapSelector* Selector, PlvServerMap* Map)
{
    RtlZeroMemory(Map, sizeof *Map);
    if (Selector->LookupFlags & MAPSELECT_SERVER_NAME) {
        // The name runs on behind the record's head, NUL-terminated in the
        // copy: read through the block, not past the declared array.
        auto Name = (PCWSTR)((const UCHAR*)Selector + FIELD_OFFSET(PlvMapSelector, Name));
        for (ULONG I = 0; I < RTL_NUMBER_OF(Map->ServerName) - 1 && Name[I] != 0; I++)
            Map->ServerName[I] = Name[I];
    }
    Map->Handle = Selector->Handle;
    Map->SysuserId = Selector->SysuserId;
}

// QUERYVISMAP: whether names under the selector's handle carry handles.
NTSTATUS Query(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId)) {
        PlvServerMap Map;
        KeyMap(Selector, &Map);
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, Selector->Name);
        ULONG Word = (PlvFilenameOptions & PLV_FILENAME_HANDLES_OFF) ? 0
                     : UserParam_Get(C->State, &Selector->SysuserId, PlvUserParam_HandlesAlways) != 0
                         ? VISMAP_QUERY_ALWAYS
                     : PlvHandleVisMapList_Find(C->State, &Map, &Name, PLV_VISMAP_FIND_BY_HANDLE, NULL) == 0
                         ? VISMAP_QUERY_NAMED
                         : VISMAP_QUERY_PLAIN;
        RtlCopyMemory(C->Out, &Word, sizeof Word);
        C->Information = sizeof Word;
        Status = STATUS_SUCCESS;
    }
    Pool_Free(Selector);
    return Status;
}

enum class Read { Count, Enumerate, Clear };

NTSTATUS BySelector(PlvIoctlCall* C, Read What)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    PlvServerMap Map;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Selector->Name);
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        goto Exit;
    Status = STATUS_INVALID_PARAMETER;
    if ((Selector->LookupFlags & VISMAP_SELECT_REQUIRED) != VISMAP_SELECT_REQUIRED)
        goto Exit;
    KeyMap(Selector, &Map);
    switch (What) {
    case Read::Count: {
        ULONG Count = PlvHandleVisMapList_Count(C->State, &Map);
        RtlCopyMemory(C->Out, &Count, sizeof Count);
        C->Information = sizeof Count;
        Status = STATUS_SUCCESS;
        break;
    }
    case Read::Enumerate: {
        ULONG Size = 0;
        BOOLEAN ByName = (Selector->LookupFlags & VISMAP_SELECT_FOLDER) != 0;
        Status = PlvHandleVisMapList_Enumerate(C->State, &Map, &Name, ByName, Selector->StartPosition, C->Out,
                                               C->OutLength, &Size);
        if (NT_SUCCESS(Status))
            C->Information = Size;
        break;
    }
    case Read::Clear:
        Status = PlvHandleVisMapList_RemoveAll(C->State, &Map);
        break;
    }
Exit:
    Pool_Free(Selector);
    return Status;
}

}  // namespace

NTSTATUS PlvIoctlAddHandleVisMap(PlvIoctlCall* Call) { return Change(Call, TRUE); }
NTSTATUS PlvIoctlRemoveHandleVisMap(PlvIoctlCall* Call) { return Change(Call, FALSE); }
NTSTATUS PlvIoctlCountHandleVisMaps(PlvIoctlCall* Call) { return BySelector(Call, Read::Count); }
NTSTATUS PlvIoctlGetHandleVisMap(PlvIoctlCall* Call) { return BySelector(Call, Read::Enumerate); }
NTSTATUS PlvIoctlClearHandleVisMaps(PlvIoctlCall* Call) { return BySelector(Call, Read::Clear); }
NTSTATUS PlvIoctlFindHandleVisMap(PlvIoctlCall* Call) { return Query(Call); }
