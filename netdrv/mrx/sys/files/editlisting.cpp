// LISTEDITS: the edit sessions of one server's Home share and its
// local-folder shares as edit records, each caller his own.
#include "editsession.h"

#include "editsessionpriv.h"

#include "sysuser.h"
#include "textutil.h"
#include "workfilelist.h"
#include "workfilelistpriv.h"

// Packs the edit sessions a caller may act for on one server into his buffer as records of varying
// length, one behind the other. PlvEditSessionList_List walks the shared session list under
// PlvGlobalLock, filters and counts the entries, and has WriteRecord fill in each one that fits.
// WriteRecord takes its fields from the session and asks WorkFileFlagsLocked for the changed and
// locked bits, which live in the work-file list. The text helper writes no terminator, so the
// buffer has to be zeroed before the first record.
static_assert(PLV_EDIT_SESSION_IMAGE_CHARS == PLV_EDIT_IMAGE_CHARS &&
              PLV_EDIT_SESSION_PATH_CHARS == PLV_EDIT_WORK_PATH_CHARS);

namespace {

template <typename T>
void Put(PUCHAR At, ULONG Offset, const T& Value)
{
    // A record starts where the previous path ended, so its fields may be misaligned; a byte copy
    // avoids a typed store through such an address.
    RtlCopyMemory(At + Offset, &Value, sizeof Value);
}

// Text into a field of Chars characters, cut to keep its NUL.
void PutText(PUCHAR At, ULONG Offset, PCUNICODE_STRING Text, ULONG Chars)
{
    ULONG Bytes = Text->Length;
    // With Chars 64, at most 126 bytes are copied, which leaves the last WCHAR at the zero the
    // buffer was cleared to.
    if (Bytes > (Chars - 1) * sizeof(WCHAR))
        Bytes = (Chars - 1) * sizeof(WCHAR);
    RtlCopyMemory(At + Offset, Text->Buffer, Bytes);
}

// The record flags the document's work-file record adds.
USHORT WorkFileFlagsLocked(PlvDeviceState* State, PCUNICODE_STRING HomeName, const PlvEditSessionEntry* Session)
{
    ULONG Flags = 0;
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    if (Handle.Length != 0) {
        if (!NT_SUCCESS(PlvWorkFileList_FindByHandleOrName(State, HomeName, &Session->Owner, &Handle, NULL, &Flags)))
            return 0;
        return (USHORT)(((Flags & PLV_WORK_CHANGED) != 0 ? PLV_EDIT_CHANGED : 0) |
                        ((Flags & PLV_WORK_LOCKED) != 0 ? PLV_EDIT_LOCKED : 0));
    }
    // Without an object the work path stands in for the name.
    UNICODE_STRING WorkPath = UniStr_SlotView(Session->WorkPath, PLV_EDIT_SESSION_PATH_CHARS);
    if (WorkPath.Length == 0 ||
        !NT_SUCCESS(PlvWorkFileList_FindByHandleOrName(State, HomeName, &Session->Owner, NULL, &WorkPath, &Flags)))
        return 0;
    // A match by path passes on the changed bit alone; the locked bit is reported just for a match
    // by handle.
    return (Flags & PLV_WORK_CHANGED) != 0 ? PLV_EDIT_CHANGED : 0;
}

void WriteRecord(PlvDeviceState* State, PCUNICODE_STRING HomeName, PUCHAR At, const PlvEditSessionEntry* Session,
                 PCUNICODE_STRING Path, ULONG RecordSize)
{
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    USHORT Flags = WorkFileFlagsLocked(State, HomeName, Session);
    // A session without an object shows its parent's handle instead, and PLV_EDIT_NO_OBJECT tells
    // the reader which of the two he got.
    if (Handle.Length == 0) {
        Handle = PlvEditSessionEntry_Text(Session, Session->ParentHandle);
        Flags |= PLV_EDIT_NO_OBJECT;
    }
    if (Session->SaveSession)
        Flags |= PLV_EDIT_SAVE_SESSION;
    if (Session->CheckinCandidate)
        Flags |= PLV_EDIT_CANDIDATE;
    if (Session->Noticed)
        Flags |= PLV_EDIT_NOTICED;
    if (Session->LocalFolder)
        Flags |= PLV_EDIT_LOCAL_FOLDER;
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    // Clamped before the cast, since 65536 closes would otherwise wrap to 0.
    USHORT CloseCount = (USHORT)(Session->CloseCount > MAXUSHORT ? MAXUSHORT : Session->CloseCount);
    Put(At, offsetof(PlvEditRecord, RecordSize), RecordSize);
    Put(At, offsetof(PlvEditRecord, Flags), Flags);
    Put(At, offsetof(PlvEditRecord, CloseCount), CloseCount);
    Put(At, offsetof(PlvEditRecord, MapHandle), Session->MapHandle);
    Put(At, offsetof(PlvEditRecord, ProcessId), Session->ProcessId);
    // The two whole-array copies fit because the static_assert above holds the session and record
    // arrays to the same length.
    RtlCopyMemory(At + offsetof(PlvEditRecord, ImageName), Session->ImageName, sizeof Session->ImageName);
    RtlCopyMemory(At + offsetof(PlvEditRecord, WorkPath), Session->WorkPath, sizeof Session->WorkPath);
    PutText(At, offsetof(PlvEditRecord, Handle), &Handle, PLV_EDIT_HANDLE_CHARS);
    PutText(At, offsetof(PlvEditRecord, Name), &Name, PLV_EDIT_NAME_CHARS);
    RtlCopyMemory(At + offsetof(PlvEditRecord, Path), Path->Buffer, Path->Length);
}

}  // namespace

NTSTATUS PlvEditSessionList_List(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                                 ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes)
{
    *Bytes = 0;
    WCHAR Home[PLV_WORK_NET_ROOT_CHARS];
    UNICODE_STRING HomeName;
    NTSTATUS Status = WorkFileList_BuildHomeName(ServerName, Home, ARRAYSIZE(Home), &HomeName);
    if (!NT_SUCCESS(Status))
        return Status;
    RtlZeroMemory(Out, OutLength);

    ULONG Used = 0, Counted = 0, Written = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        const PlvEditSessionEntry* Session = EditSession_Of(Link);
        // Entries dropped here are not counted, so StartIndex runs over what this caller may see:
        // 2 skips his first two sessions and starts at the third.
        if (!EditSession_OnNetRoot(Session, &HomeName, TRUE) ||
            !PlvCaller_MayActForLocked(State, Caller, &Session->Owner))
            continue;
        if (++Counted <= StartIndex)
            continue;
        UNICODE_STRING Path = PlvEditSessionEntry_Text(Session, Session->Path);
        ULONG RecordSize = PLV_EDIT_RECORD_FIXED + Path.Length;
        // Each accepted record leaves at least 4 bytes for the closing zero, so the subtraction
        // cannot wrap. With OutLength 1000 and two records of 500 bytes, the first fits (504
        // against 1000) and the second does not (504 against 500).
        if (RecordSize + sizeof(ULONG) > OutLength - Used) {
            // Once a record is written, a full buffer counts as success, and the caller can fetch
            // the rest with a higher StartIndex.
            if (Written == 0)
                Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        WriteRecord(State, &HomeName, (PUCHAR)Out + Used, Session, &Path, RecordSize);
        Used += RecordSize;
        Written++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(Status))
        return Status;
    // The zero RecordSize that ends the list (the buffer is zeroed).
    if (OutLength - Used >= sizeof(ULONG))
        Used += sizeof(ULONG);
    *Bytes = Used;
    // A server without matching sessions ends here too: the answer is success with an empty list,
    // not an error.
    return STATUS_SUCCESS;
}
