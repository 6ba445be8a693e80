// What create, set-information and the deferred-close worker ask of the
// records, and the removals they make by object or work path.
#include "workfilelist.h"

#include "workfilelistpriv.h"

#include "entryrecord.h"
#include "fshelp.h"
#include "textutil.h"

namespace {

// Name's record when it was handed to the deferred-close worker; its
// ObjectHandle into Handle.
BOOLEAN DeferredHandle(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                       WCHAR Handle[PLV_WORK_HANDLE_CHARS])
{
    WorkFileKey Key;
    // The key is built before the mutex is taken; a missing net-root name or Name counts as not
    // deferred.
    if (!WorkFileList_KeyOf(VNetRoot, &Key) || Name == NULL)
        return FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    BOOLEAN Deferred = Record != NULL && (Record->Flags & PLV_WORK_DEFERRED_CLOSE) != 0;
    // Copied under the mutex, since the record may be unlinked and freed once it is released.
    // Handle is written only when the result is TRUE.
    if (Deferred)
        RtlCopyMemory(Handle, Record->ObjectHandle, sizeof Record->ObjectHandle);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Deferred;
}

}  // namespace

// Searches by object handle and takes the first match out of the list, so the call consumes the
// record. Mask asks for at least one of its flags, so a Mask of 0 matches nothing; ProcessId 0
// accepts a record of whatever process.
NTSTATUS PlvWorkFileList_FindByName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                    ULONGLONG ProcessId, PCUNICODE_STRING Handle, ULONG Mask, AString* ParentUtf8)
{
    // An empty handle would equal that of a record without an object handle and remove the wrong
    // one.
    if (Handle == NULL || Handle->Buffer == NULL || Handle->Length == 0)
        return STATUS_INVALID_PARAMETER;
    WorkFileKey Key = {NetRootName, *Owner};
    PlvWorkFileRecord* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING Object;
        RtlInitUnicodeString(&Object, Record->ObjectHandle);
        if (WorkFileList_IsOwn(Record, &Key) && RtlEqualUnicodeString(&Object, Handle, FALSE) &&
            (Record->Flags & Mask) != 0 && (ProcessId == 0 || Record->ProcessId == ProcessId)) {
            // Once unlinked, the record can no longer be found by a lookup, so it is read and
            // freed below without the mutex. The loop must end here, as its link no longer belongs
            // to the list.
            RemoveEntryList(&Record->Link);
            Found = Record;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Found == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_SUCCESS;
    // The length is bounded by the slot, so the copy does not depend on a terminator. If it fails,
    // the record is gone all the same and a repeated call will not find it.
    if (ParentUtf8 != NULL &&
        !AString_Assign(ParentUtf8, Found->ParentHandleUtf8,
                        (LONG)Str_LengthMax(Found->ParentHandleUtf8, PLV_WORK_PARENT_UTF8_BYTES)))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    WorkFileList_FreeRecord(Found);
    return Status;
}

// Clears the changed flag only when the record still has the write time and size the caller knows.
// With a record size of 5000 and an open's size of 4096 the flag stays and
// STATUS_INVALID_PARAMETER comes back; STATUS_NO_SUCH_FILE means there is no record.
NTSTATUS PlvWorkFileList_SetSkipLock(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                     const LARGE_INTEGER* LastWriteTime, ULONG Mode)
{
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key) || Path.Length == 0)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_FindByPath(State, &Key, &Path);
    if (Record != NULL) {
        BOOLEAN Same = Record->WriteTime == LastWriteTime->QuadPart &&
                       Record->EndOfFile == Open->StandardInfo.EndOfFile.QuadPart;
        // The stricter mode also wants an entry with this open's handle. Process 0 leaves the
        // process out of the comparison.
        if (Same && (Mode & PLV_WORK_SKIP_LOCK_NEEDS_ENTRY))
            Same = WorkFileList_FindEntry(Record, Open->WorkFileHandle, 0) >= 0;
        if (Same)
            Record->Flags &= ~PLV_WORK_CHANGED;
        Status = Same ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Turns a work path back into the name its record is kept under. "\W\[abc]a.txt" with ParentHandle
// "abc" and FolderPath "\Docs" removes the open of "\Docs\a.txt".
NTSTATUS PlvWorkFileList_RemoveForWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, ULONGLONG ProcessId,
                                           PCUNICODE_STRING ParentHandle, PCUNICODE_STRING WorkFilePath,
                                           PCUNICODE_STRING FolderPath)
{
    ULONG Count = WorkFilePath != NULL && WorkFilePath->Buffer != NULL ? WorkFilePath->Length / sizeof(WCHAR) : 0;
    ULONG Start = Count;
    while (Start > 0 && WorkFilePath->Buffer[Start - 1] != '\\')
        Start--;
    // Start equals Count for an empty path or one ending in a backslash; testing that first keeps
    // the read inside the buffer.
    if (Start == Count || WorkFilePath->Buffer[Start] != '[')
        return STATUS_INVALID_PARAMETER;
    ULONG Close = Start + 1;
    while (Close < Count && WorkFilePath->Buffer[Close] != ']')
        Close++;
    if (Close == Count)
        return STATUS_INVALID_PARAMETER;
    // Both are views into WorkFilePath without terminators. For "\W\[abc]a.txt" Start is 3, Close
    // 7 and Count 13: Parent gets 7-3-1 = 3 characters, Rest 13-7-1 = 5.
    UNICODE_STRING Parent, Rest;
    Parent.Buffer = WorkFilePath->Buffer + Start + 1;
    Parent.Length = Parent.MaximumLength = (USHORT)((Close - Start - 1) * sizeof(WCHAR));
    Rest.Buffer = WorkFilePath->Buffer + Close + 1;
    Rest.Length = Rest.MaximumLength = (USHORT)((Count - Close - 1) * sizeof(WCHAR));
    // Case is ignored here, unlike in the other handle comparisons of this file, because this
    // handle was taken from a file path.
    if (!RtlEqualUnicodeString(&Parent, ParentHandle, TRUE))
        return STATUS_INVALID_PARAMETER;
    UString Name;
    AString_Init(&Name);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (UString_AssignUniStr(&Name, FolderPath) && UString_Append(&Name, u"\\", 1) &&
        UString_AppendUniStr(&Name, &Rest))
        Status = PlvWorkFileList_RemoveOpen(State, VNetRoot, ProcessId, (HANDLE)(LONG_PTR)-1, &Name);
    AString_Free(&Name);
    return Status;
}

// Handle is filled as soon as a record is found, even when a later step fails. A NULL Basic asks
// for no more than that.
NTSTATUS PlvWorkFile_QueryForCreate(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                    FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard,
                                    PWCHAR Handle)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key) || Name == NULL)
        return STATUS_NO_SUCH_FILE;
    WCHAR Path[PLV_WORK_PATH_CHARS];
    BOOLEAN HasEntries = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    if (Record != NULL) {
        if (Handle != NULL)
            RtlCopyMemory(Handle, Record->ObjectHandle, sizeof Record->ObjectHandle);
        // The path is copied so that the file can be opened after the release: a fast mutex raises
        // to APC_LEVEL, and the Zw file calls need PASSIVE_LEVEL.
        RtlCopyMemory(Path, Record->WorkFilePath, sizeof Path);
        HasEntries = Record->Opens->Count != 0;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Only the pointer's value is tested here; the record itself must not be touched any more.
    if (Record == NULL)
        return STATUS_NO_SUCH_FILE;
    if (Basic == NULL)
        return STATUS_SUCCESS;
    // A record without entries gets a status of its own, so that the caller can tell it from a
    // missing one.
    if (!HasEntries)
        return STATUS_INTERNAL_ERROR;
    HANDLE File = Filesys_Open(Path, FSOPEN_ATTRIBUTES);
    if (File == NULL)
        return STATUS_NO_SUCH_FILE;
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status = ZwQueryInformationFile(File, &Iosb, Basic, sizeof *Basic, FileBasicInformation);
    if (NT_SUCCESS(Status) && Standard != NULL) {
        Status = ZwQueryInformationFile(File, &Iosb, Standard, sizeof *Standard, FileStandardInformation);
        Standard->NumberOfLinks = 1;
        // Derived from the file size as in PlvWorkFile_Reopen, not taken from the disk, so both
        // give the same allocation for the same size.
        Standard->AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Standard->EndOfFile.QuadPart);
    }
    Filesys_Close(File);
    return Status;
}

BOOLEAN PlvWorkFileList_GetDeferredHandle(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                          UString* Handle)
{
    WCHAR Text[PLV_WORK_HANDLE_CHARS];
    // Text is set only when the first call succeeds, so the order matters. FALSE can also mean
    // that the string could not be assigned.
    return DeferredHandle(State, VNetRoot, Name, Text) && UString_Assign(Handle, Text, -1);
}

BOOLEAN PlvWorkFileList_IsDeferredHandle(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                         PCUNICODE_STRING Handle)
{
    WCHAR Text[PLV_WORK_HANDLE_CHARS];
    if (!DeferredHandle(State, VNetRoot, Name, Text))
        return FALSE;
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Text);
    // Handles are compared with case, so two that differ only in case are different objects.
    return RtlEqualUnicodeString(&View, Handle, FALSE);
}
