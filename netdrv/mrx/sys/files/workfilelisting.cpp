// LISTWORKS: the open work files of one server's Home share, each caller
// his own.
#include "workfilelist.h"

#include "workfilelistpriv.h"

#include "sysuser.h"

static_assert(PLV_WORK_PATH_CHARS == PLV_LISTWORKS_PATH_CHARS && PLV_WORK_HANDLE_CHARS == PLV_LISTWORKS_HANDLE_CHARS);

namespace {

constexpr WCHAR HomePrefix[] = u"\\PLV@";
constexpr WCHAR HomeSuffix[] = u"\\Home";

// Entries follow each other at EntryLength, which keeps no alignment: the
// fields are copied, never stored through the record's type.
void WriteEntry(PUCHAR At, const PlvWorkFileRecord* Record, const PlvWorkFileOpenEntry* Open, ULONG NameBytes,
                ULONG EntryLength)
{
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, EntryLength), &EntryLength, sizeof EntryLength);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Flags), &Record->Flags, sizeof Record->Flags);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Open), Open, sizeof *Open);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, WorkFilePath), Record->WorkFilePath, sizeof Record->WorkFilePath);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, ObjectHandle), Record->ObjectHandle, sizeof Record->ObjectHandle);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Name), Record->Name, NameBytes);
}

}  // namespace

NTSTATUS PlvWorkFileList_List(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                              ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes)
{
    *Bytes = 0;
    // The Home share's net-root name, as the records carry it.
    WCHAR Home[PLV_WORK_NET_ROOT_CHARS];
    ULONG Prefix = ARRAYSIZE(HomePrefix) - 1, Suffix = ARRAYSIZE(HomeSuffix) - 1;
    ULONG ServerChars = ServerName->Length / sizeof(WCHAR);
    if (ServerChars == 0 || Prefix + ServerChars + Suffix >= ARRAYSIZE(Home))
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Home, HomePrefix, Prefix * sizeof(WCHAR));
    RtlCopyMemory(Home + Prefix, ServerName->Buffer, ServerName->Length);
    RtlCopyMemory(Home + Prefix + ServerChars, HomeSuffix, (Suffix + 1) * sizeof(WCHAR));
    UNICODE_STRING HomeName;
    RtlInitUnicodeString(&HomeName, Home);
    RtlZeroMemory(Out, OutLength);

    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Used = 0, Counted = 0, Written = 0;
    BOOLEAN Stopped = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList && !Stopped; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING Root;
        RtlInitUnicodeString(&Root, Record->NetRootName);
        // Another user's work files are not the caller's to see.
        if (!RtlEqualUnicodeString(&Root, &HomeName, TRUE) ||
            !PlvCaller_MayActForLocked(State, Caller, &Record->Owner))
            continue;
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, Record->Name);
        for (LONG I = 0; I < Record->Opens->Count; I++) {
            if (++Counted <= StartIndex)
                continue;
            ULONG EntryLength = PLV_LISTWORKS_ENTRY_FIXED + Name.Length;
            if (EntryLength + sizeof(ULONG) > OutLength - Used) {
                Stopped = TRUE;
                if (Written == 0)
                    Status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            WriteEntry((PUCHAR)Out + Used, Record, (const PlvWorkFileOpenEntry*)Record->Opens->Items[I], Name.Length,
                       EntryLength);
            Used += EntryLength;
            Written++;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(Status))
        return Status;
    // The zero EntryLength that ends the list (the buffer is zeroed).
    if (OutLength - Used >= sizeof(ULONG))
        Used += sizeof(ULONG);
    *Bytes = Used;
    return STATUS_SUCCESS;
}
