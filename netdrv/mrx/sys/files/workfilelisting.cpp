// LISTWORKS: the open work files of one server's Home share, each caller
// his own, then the work files kept by edit sessions that no open lists.
#include "workfilelist.h"

#include "workfilelistpriv.h"

#include "editsessionpriv.h"
#include "sysuser.h"
#include "textutil.h"

static_assert(PLV_WORK_PATH_CHARS == PLV_LISTWORKS_PATH_CHARS && PLV_WORK_HANDLE_CHARS == PLV_LISTWORKS_HANDLE_CHARS);
static_assert(PLV_EDIT_SESSION_PATH_CHARS == PLV_LISTWORKS_PATH_CHARS);

namespace {

constexpr WCHAR HomePrefix[] = u"\\PLV@";
constexpr WCHAR HomeSuffix[] = u"\\Home";
// Flags of an entry made from an edit session.
constexpr ULONG ENTRY_FROM_EDIT_SESSION = 0x400;

// Entries follow each other at EntryLength, which keeps no alignment: the
// fields are copied, never stored through the record's type.
void WriteEntry(PUCHAR At, ULONG Flags, const PlvWorkFileOpenEntry* Open, const WCHAR* WorkPath,
                PCUNICODE_STRING Handle, PCUNICODE_STRING Name, ULONG EntryLength)
{
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, EntryLength), &EntryLength, sizeof EntryLength);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Flags), &Flags, sizeof Flags);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Open), Open, sizeof *Open);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, WorkFilePath), WorkPath, PLV_LISTWORKS_PATH_CHARS * sizeof(WCHAR));
    // The field keeps its NUL.
    ULONG HandleBytes = Handle->Length;
    if (HandleBytes > (PLV_LISTWORKS_HANDLE_CHARS - 1) * sizeof(WCHAR))
        HandleBytes = (PLV_LISTWORKS_HANDLE_CHARS - 1) * sizeof(WCHAR);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, ObjectHandle), Handle->Buffer, HandleBytes);
    RtlCopyMemory(At + offsetof(PlvListWorksEntry, Name), Name->Buffer, Name->Length);
}

// The record lists its opens for the caller.
BOOLEAN IsListed(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING HomeName,
                 const PlvWorkFileRecord* Record)
{
    UNICODE_STRING Root;
    RtlInitUnicodeString(&Root, Record->NetRootName);
    // Another user's work files are not the caller's to see.
    return RtlEqualUnicodeString(&Root, HomeName, TRUE) && PlvCaller_MayActForLocked(State, Caller, &Record->Owner);
}

// An open entry of the listing carries this work path, whether this page
// holds it or an earlier one: the count of entries stays the same on every
// page.
BOOLEAN OpenListsWorkPath(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING HomeName,
                          const WCHAR* WorkPath)
{
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        if (Record->Opens->Count != 0 && IsListed(State, Caller, HomeName, Record) &&
            WStr_CompareN(Record->WorkFilePath, WorkPath, PLV_WORK_PATH_CHARS, TRUE) == 0)
            return TRUE;
    }
    return FALSE;
}

// A session before Session in the list has its net root and work path.
BOOLEAN HasEarlierTwin(PlvDeviceState* State, const PlvEditSessionEntry* Session)
{
    UNICODE_STRING Root = PlvEditSessionEntry_Text(Session, Session->NetRootName);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &Session->Link; Link = Link->Flink) {
        const PlvEditSessionEntry* Earlier = EditSession_Of(Link);
        if (EditSession_TextIs(Earlier, Earlier->NetRootName, &Root, TRUE) &&
            WStr_Compare(Earlier->WorkPath, Session->WorkPath, TRUE) == 0)
            return TRUE;
    }
    return FALSE;
}

// The listing's cursor: what was counted and written so far, and whether it
// stopped for want of room.
struct Listing {
    PUCHAR Out;
    ULONG OutLength;
    ULONG StartIndex;
    ULONG Used;
    ULONG Counted;
    ULONG Written;
    BOOLEAN Stopped;
    NTSTATUS Status;

    // FALSE when the entry is skipped or the listing stops.
    BOOLEAN Take(ULONG EntryLength)
    {
        if (++Counted <= StartIndex)
            return FALSE;
        if (EntryLength + sizeof(ULONG) > OutLength - Used) {
            Stopped = TRUE;
            if (Written == 0)
                Status = STATUS_BUFFER_TOO_SMALL;
            return FALSE;
        }
        return TRUE;
    }
    void Wrote(ULONG EntryLength)
    {
        Used += EntryLength;
        Written++;
    }
};

}  // namespace

NTSTATUS WorkFileList_BuildHomeName(PCUNICODE_STRING ServerName, PWCHAR Home, ULONG HomeChars, PUNICODE_STRING View)
{
    ULONG Prefix = ARRAYSIZE(HomePrefix) - 1, Suffix = ARRAYSIZE(HomeSuffix) - 1;
    ULONG ServerChars = ServerName->Length / sizeof(WCHAR);
    if (ServerChars == 0 || Prefix + ServerChars + Suffix >= HomeChars)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Home, HomePrefix, Prefix * sizeof(WCHAR));
    RtlCopyMemory(Home + Prefix, ServerName->Buffer, ServerName->Length);
    RtlCopyMemory(Home + Prefix + ServerChars, HomeSuffix, (Suffix + 1) * sizeof(WCHAR));
    RtlInitUnicodeString(View, Home);
    return STATUS_SUCCESS;
}

NTSTATUS PlvWorkFileList_List(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                              ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes)
{
    *Bytes = 0;
    // The Home share's net-root name, as the records carry it.
    WCHAR Home[PLV_WORK_NET_ROOT_CHARS];
    UNICODE_STRING HomeName;
    NTSTATUS Status = WorkFileList_BuildHomeName(ServerName, Home, ARRAYSIZE(Home), &HomeName);
    if (!NT_SUCCESS(Status))
        return Status;
    RtlZeroMemory(Out, OutLength);

    Listing L = {(PUCHAR)Out, OutLength, StartIndex, 0, 0, 0, FALSE, STATUS_SUCCESS};
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList && !L.Stopped; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        if (!IsListed(State, Caller, &HomeName, Record))
            continue;
        UNICODE_STRING Name, Handle;
        RtlInitUnicodeString(&Name, Record->Name);
        Handle = UniStr_SlotView(Record->ObjectHandle, PLV_WORK_HANDLE_CHARS);
        for (LONG I = 0; I < Record->Opens->Count && !L.Stopped; I++) {
            ULONG EntryLength = PLV_LISTWORKS_ENTRY_FIXED + Name.Length;
            if (!L.Take(EntryLength))
                continue;
            WriteEntry(L.Out + L.Used, Record->Flags, (const PlvWorkFileOpenEntry*)Record->Opens->Items[I],
                       Record->WorkFilePath, &Handle, &Name, EntryLength);
            L.Wrote(EntryLength);
        }
    }
    // The work files that only an edit session keeps, each once.
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions && !L.Stopped;
         Link = Link->Flink) {
        const PlvEditSessionEntry* Session = EditSession_Of(Link);
        if (!EditSession_OnNetRoot(Session, &HomeName, FALSE) || Session->WorkPath[0] == 0 ||
            !PlvCaller_MayActForLocked(State, Caller, &Session->Owner) || HasEarlierTwin(State, Session) ||
            OpenListsWorkPath(State, Caller, &HomeName, Session->WorkPath))
            continue;
        UNICODE_STRING Path = PlvEditSessionEntry_Text(Session, Session->Path);
        UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
        ULONG EntryLength = PLV_LISTWORKS_ENTRY_FIXED + Path.Length;
        if (!L.Take(EntryLength))
            continue;
        PlvWorkFileOpenEntry Open = {};
        Open.ProcessId = Session->ProcessId;
        WriteEntry(L.Out + L.Used, ENTRY_FROM_EDIT_SESSION, &Open, Session->WorkPath, &Handle, &Path, EntryLength);
        L.Wrote(EntryLength);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(L.Status))
        return L.Status;
    // The zero EntryLength that ends the list (the buffer is zeroed).
    if (OutLength - L.Used >= sizeof(ULONG))
        L.Used += sizeof(ULONG);
    *Bytes = L.Used;
    return STATUS_SUCCESS;
}
