// The directory cache's control codes: CLEARDIRCACHE, the directory part of
// CACHECONTROL and CACHEFSPATH. Clearing, expiring, listing and updating
// act on the cache of the user the caller may act for only; the expiry
// settings are machine-wide and change only for the system account or an
// elevated caller. Records are copied or checked whole before a field is
// read, and every text must end inside its field.
#include "ctlinput.h"

#include "astring.h"
#include "dircachectl.h"
#include "logname.h"
#include "plvdircache.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

BOOLEAN Terminated(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars) < Chars; }

// The four settings of operation 0x100, in their answer's order.
NTSTATUS ReadSettings(PlvIoctlCall* C)
{
    ULONG Values[] = {PlvDirEntriesCacheExpirePassSeconds, PlvDirCacheMultiEntryQueryExpirySeconds,
                      PlvDirCacheSingleEntryQueryExpirySeconds, PlvDirEntriesCacheFastExpirySeconds};
    ULONG Bytes = C->OutLength >= sizeof Values ? sizeof Values : 3 * sizeof(ULONG);
    if (C->OutLength < Bytes)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(C->Out, Values, Bytes);
    C->Information = Bytes;
    return STATUS_SUCCESS;
}

// Operations 0x200 to 0x1000; the value is taken as it is.
NTSTATUS SetSetting(PlvIoctlCall* C, ULONG Flags, ULONG Value)
{
    if (!PlvCaller_MayChangeMachine(C->Caller))
        return STATUS_ACCESS_DENIED;
    if (Flags & PLV_CACHECTL_SET_EXPIRE_PASS)
        PlvDirEntriesCacheExpirePassSeconds = Value;
    else if (Flags & PLV_CACHECTL_SET_MULTI_QUERY)
        PlvDirCacheMultiEntryQueryExpirySeconds = Value;
    else if (Flags & PLV_CACHECTL_SET_SINGLE_QUERY)
        PlvDirCacheSingleEntryQueryExpirySeconds = Value;
    else
        PlvDirEntriesCacheFastExpirySeconds = Value;
    return STATUS_SUCCESS;
}

constexpr ULONG UserOperations = PLV_CACHECTL_REMOVE_USER | PLV_CACHECTL_EXPIRE | PLV_CACHECTL_LIST_CHILDREN |
                                 PLV_CACHECTL_LIST_PATH | PLV_CACHECTL_LIST_USER;
constexpr ULONG SetOperations = PLV_CACHECTL_SET_EXPIRE_PASS | PLV_CACHECTL_SET_MULTI_QUERY |
                                PLV_CACHECTL_SET_SINGLE_QUERY | PLV_CACHECTL_SET_FAST_EXPIRY;

// The operation on a user's cache that the first of its bits names.
NTSTATUS UserOperation(PlvIoctlCall* C, const PlvCacheControlRecord* R)
{
    ULONG Flags = R->Flags;
    BOOLEAN ParentPath = (Flags & PLV_CACHECTL_PARENT_PATH) != 0;
    BOOLEAN TextFits = Terminated(R->Text, PLV_CACHECTL_TEXT_CHARS);
    if (!PlvCaller_MayActFor(C->State, C->Caller, &R->SysuserId))
        return STATUS_ACCESS_DENIED;
    if (Flags & PLV_CACHECTL_REMOVE_USER)
        return PlvDirectoryCache_RemoveUserFolders(C->State, &R->SysuserId);
    if (Flags & PLV_CACHECTL_EXPIRE)
        return TextFits ? PlvDirectoryCache_ExpireUser(C->State, &R->SysuserId, R->Value, R->Text, ParentPath)
                        : STATUS_INVALID_PARAMETER;
    if (Flags & PLV_CACHECTL_LIST_CHILDREN)
        return TextFits ? PlvDirectoryCache_ListChildrenInfo(C->State, &R->SysuserId, R->Value, R->Text,
                                                             (SHORT)(Flags >> 16), ParentPath, C->OutLength, C->Out,
                                                             &C->Information)
                        : STATUS_INVALID_PARAMETER;
    if (Flags & PLV_CACHECTL_LIST_PATH)
        return TextFits ? PlvDirectoryCache_ListPathElements(C->State, &R->SysuserId, R->Value, R->Text, ParentPath,
                                                             C->OutLength, C->Out, &C->Information)
                        : STATUS_INVALID_PARAMETER;
    return PlvDirectoryCache_ListUserEntries(C->State, &R->SysuserId, R->Value, C->OutLength, C->Out,
                                             &C->Information);
}

}  // namespace

NTSTATUS PlvIoctlClearDirCache(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    UString Path;
    AString_Init(&Path);
    PlvServerMap Map;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        goto Exit;
    Status = STATUS_INVALID_PARAMETER;
    if (ServerMap_FindIndex(C->State, Selector, &Map) < 0)
        goto Exit;
    Status = PlvDirectoryCache_HomePath(&Map, &Path);
    if (NT_SUCCESS(Status))
        Status = PlvDirectoryCache_RemoveFolders(C->State, &Path, &Selector->SysuserId);
Exit:
    AString_Free(&Path);
    Pool_Free(Selector);
    return Status;
}

NTSTATUS PlvIoctlCacheControl(PlvIoctlCall* C)
{
    C->Information = 0;
    // The output shares the buffer: the record is read whole first.
    PlvCacheControlRecord Record;
    RtlCopyMemory(&Record, C->In, sizeof Record);
    ULONG Flags = Record.Flags;
    if (Flags & UserOperations)
        return UserOperation(C, &Record);
    if (Flags & PLV_CACHECTL_READ_SETTINGS)
        return ReadSettings(C);
    if (Flags & SetOperations)
        return SetSetting(C, Flags, Record.Value);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS PlvIoctlCacheFsPath(PlvIoctlCall* C)
{
    if (PlvDirectoryCacheLevel < 2)
        return STATUS_INVALID_DEVICE_REQUEST;
    PlvLog_Printf(TRACE_WORK_MANAGEMENT, 0, "PlvIoctlCacheFsPath start");
    const auto* Record = static_cast<const PlvCacheFsPathRecord*>(C->In);
    PCWSTR Name = u"";
    UString Path;
    AString_Init(&Path);
    // The fixed texts end at byte 416 and the long name behind them, so a
    // shorter record is refused before either is read.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (Record->Size != C->InLength || C->InLength < sizeof(PlvCacheFsPathRecord))
        goto Exit;
    if (!Terminated(Record->ParentHandles, PLV_FSPATH_HANDLE_CHARS) ||
        !Terminated(Record->ObjectHandle, PLV_FSPATH_HANDLE_CHARS) ||
        !Terminated(Record->LongName, (C->InLength - PLV_FSPATH_FIXED_SIZE) / sizeof(WCHAR)))
        goto Exit;
    Name = Record->LongName;
    Status = STATUS_ACCESS_DENIED;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Record->SysuserId))
        goto Exit;
    if (Record->MapIndex != 0) {
        Status = PlvDirectoryCache_HomePathOfMap(C->State, &Record->SysuserId, Record->MapIndex, &Path);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    if (Record->Flags & PLV_FSPATH_REMOVE) {
        Status = PlvDirectoryCache_RemoveFromFsPath(C->State, &Path, Record);
    } else {
        Status = PlvDirectoryCache_UpdateFromFsPath(C->State, &Path, Record);
        if (Status == STATUS_NO_SUCH_FILE)
            Status = PlvDirectoryCache_AddFromFsPath(C->State, &Path, Record);
    }
Exit:
    PlvLog_Printf(TRACE_WORK_MANAGEMENT, 0, "PlvIoctlCacheFsPath stop: Status=%s (%X), Name=%S",
                  Log_NtStatusName(Status), Status, Name);
    AString_Free(&Path);
    return Status;
}
