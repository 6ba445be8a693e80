// The console's check-in and lock codes on edit sessions, and the end of a
// check-in job. Records come from user mode: they are captured and checked
// before any field is read, and the session reference a record carries is
// only ever compared with the list's nodes.
#include "editsession.h"

#include "editsessionpriv.h"

#include "direntry.h"
#include "dircacheupdate.h"
#include "pool.h"
#include "servermap.h"
#include "sysuser.h"
#include "textutil.h"
#include "userflags.h"

PlvEditSessionHookTable PlvEditSessionHooks;

namespace {

// The user's flag word bit under which an unlocked document is cached as
// normal rather than read-only.
constexpr ULONG USER_UNLOCKED_AS_NORMAL = 0x40000000;

UNICODE_STRING RecordPath(const PlvEditRecord* Record)
{
    return EditRecord_Text(Record->Path, (Record->RecordSize - offsetof(PlvEditRecord, Path)) / sizeof(WCHAR));
}

// The session's handle for the record: ObjectHandle, or ParentHandle for a
// record of a document without object.
BOOLEAN HandleMatches(const PlvEditSessionEntry* Entry, const PlvEditRecord* Record)
{
    UNICODE_STRING Handle = EditRecord_Text(Record->Handle, PLV_EDIT_HANDLE_CHARS);
    const PackedString& Mine = (Record->Flags & PLV_EDIT_NO_OBJECT) != 0 ? Entry->ParentHandle : Entry->ObjectHandle;
    return EditSession_TextIs(Entry, Mine, &Handle, FALSE);
}

// The record's work path is the session's own, exactly.
BOOLEAN SameWorkPath(const PlvEditSessionEntry* Entry, const PlvEditRecord* Record)
{
    static_assert(PLV_EDIT_WORK_PATH_CHARS == PLV_EDIT_SESSION_PATH_CHARS);
    ULONG Chars = WStr_SlotLength(Entry->WorkPath, PLV_EDIT_SESSION_PATH_CHARS);
    return WStr_SlotLength(Record->WorkPath, PLV_EDIT_WORK_PATH_CHARS) == Chars &&
           RtlEqualMemory(Record->WorkPath, Entry->WorkPath, Chars * sizeof(WCHAR));
}

BOOLEAN EndsInside(const WCHAR* Field, ULONG Chars) { return WStr_SlotLength(Field, Chars) < Chars; }

}  // namespace

NTSTATUS PlvEditRecord_Capture(PCVOID Record, ULONG Length, PlvEditRecord** Copy)
{
    *Copy = NULL;
    ULONG RecordSize;
    if (Record == NULL || Length < PLV_EDIT_RECORD_FIXED)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&RecordSize, Record, sizeof RecordSize);
    if (RecordSize < PLV_EDIT_RECORD_FIXED || RecordSize > Length)
        return STATUS_INVALID_PARAMETER;
    auto* New = (PlvEditRecord*)Pool_Duplicate(Record, RecordSize, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG PathChars = (RecordSize - offsetof(PlvEditRecord, Path)) / sizeof(WCHAR);
    if (!EndsInside(New->Handle, PLV_EDIT_HANDLE_CHARS) || !EndsInside(New->Name, PLV_EDIT_NAME_CHARS) ||
        !EndsInside(New->Path, PathChars)) {
        Pool_Free(New);
        return STATUS_INVALID_PARAMETER;
    }
    *Copy = New;
    return STATUS_SUCCESS;
}

NTSTATUS PlvEditSessionList_Checkin(PlvDeviceState* State, const PlvCaller* Caller, PlvEditRecord* Record)
{
    UNICODE_STRING Path = RecordPath(Record);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    BOOLEAN Start = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (!EditSession_TextIs(Entry, Entry->Path, &Path, TRUE) || !HandleMatches(Entry, Record))
            continue;
        // Another user's document is not the caller's to check in.
        if (!PlvCaller_MayActForLocked(State, Caller, &Entry->Owner)) {
            Status = STATUS_ACCESS_DENIED;
            continue;
        }
        // The job uploads the session's own work file through its own map:
        // a record that names another map or file is not the caller's.
        if (Record->MapHandle != Entry->MapHandle || !SameWorkPath(Entry, Record)) {
            Status = STATUS_ACCESS_DENIED;
            break;
        }
        if (Entry->Noticed) {
            Status = PLV_STATUS_EDIT_PARTIAL;
        } else {
            Entry->InCheckin = 1;
            Record->SessionRef = (ULONGLONG)(ULONG_PTR)Entry;
            Start = TRUE;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Start)
        Status = PlvEditSessionHooks.StartCheckin != NULL ? PlvEditSessionHooks.StartCheckin(State, Record)
                                                          : STATUS_NOT_IMPLEMENTED;
    return Status;
}

NTSTATUS PlvEditSessionList_CopyCheckinMap(PlvDeviceState* State, const PlvEditRecord* Record, PlvServerMap* Copy)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        const PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if ((ULONGLONG)(ULONG_PTR)Entry == Record->SessionRef) {
            Status = ServerMap_CopyByHandleForOwnerUnlocked(State, Entry->MapHandle, &Entry->Owner, Copy);
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvEditSessionList_CompleteCheckin(PlvDeviceState* State, const PlvEditRecord* Record,
                                            PCUNICODE_STRING NewHandle)
{
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    PlvEditSessionEntry *Found = NULL, *New = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink)
        if ((ULONGLONG)(ULONG_PTR)EditSession_Of(Link) == Record->SessionRef) {
            Found = EditSession_Of(Link);
            break;
        }
    if (Found != NULL) {
        Found->InCheckin = 0;
        if (NewHandle != NULL && (Record->Flags & PLV_EDIT_NO_OBJECT) != 0) {
            // The new document's session: its texts with the new handle,
            // its history starting afresh.
            UNICODE_STRING Texts[] = {PlvEditSessionEntry_Text(Found, Found->NetRootName),
                                      PlvEditSessionEntry_Text(Found, Found->Path),
                                      PlvEditSessionEntry_Text(Found, Found->InitialHandle),
                                      PlvEditSessionEntry_Text(Found, Found->Name),
                                      PlvEditSessionEntry_Text(Found, Found->ParentHandle)};
            PlvEditSessionTexts Made = {&Texts[0], &Texts[1], &Texts[2], &Texts[3], NewHandle, &Texts[4]};
            Status = PlvEditSessionEntry_Create(&Made, Found->MapHandle, Found->ImageName, Found->ProcessId,
                                                Found->SaveSession, &Found->Owner, &New);
            if (NT_SUCCESS(Status)) {
                New->FileSize = 0;
                RemoveEntryList(&Found->Link);
                InsertHeadList(&State->EditSessions, &New->Link);
            } else {
                Found = NULL;
            }
        } else if (NewHandle != NULL) {
            Found->CloseCount = 0;
            Status = STATUS_SUCCESS;
            Found = NULL;
        } else {
            Found = NULL;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The node the new document's session replaced.
    Pool_Free(Found);
    return Status;
}

NTSTATUS PlvEditSessionList_LockWork(PlvDeviceState* State, const PlvCaller* Caller,
                                     const PlvLockWorkRequest* Request, const PlvEditRecord* Record)
{
    SysuserId User;
    RtlCopyMemory(&User, &Request->SysuserId, sizeof User);
    ULONG RequestFlags;
    RtlCopyMemory(&RequestFlags, (const UCHAR*)Request + offsetof(PlvLockWorkRequest, Flags), sizeof RequestFlags);
    if (!PlvCaller_MayActFor(State, Caller, &User))
        return STATUS_ACCESS_DENIED;
    UNICODE_STRING Path = RecordPath(Record);
    BOOLEAN Locked = (Record->Flags & PLV_EDIT_LOCKED) != 0;
    BOOLEAN ToCache = (RequestFlags & PLV_LOCKWORK_APPLY_TO_CACHE) != 0;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    BOOLEAN Found = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (!EditSession_TextIs(Entry, Entry->Path, &Path, TRUE))
            continue;
        if ((Record->Flags & PLV_EDIT_NO_OBJECT) != 0) {
            Status = STATUS_INVALID_DISPOSITION;
            break;
        }
        if (!HandleMatches(Entry, Record))
            continue;
        // The lock state is the request's user's; his sessions only.
        if (!UserKey_Equal(&Entry->Owner, &User)) {
            Status = STATUS_ACCESS_DENIED;
            continue;
        }
        if (ToCache && Locked)
            Entry->CheckinCandidate = 0;
        Found = TRUE;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Found)
        return Status;
    if (!ToCache)
        return STATUS_NOT_IMPLEMENTED;
    ULONG Attributes = FILE_ATTRIBUTE_READONLY;
    if (Locked)
        Attributes = PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
    else if ((UserKey_GetFlags(State, &User) & USER_UNLOCKED_AS_NORMAL) != 0)
        Attributes = FILE_ATTRIBUTE_NORMAL;
    UNICODE_STRING Handle = EditRecord_Text(Record->Handle, PLV_EDIT_HANDLE_CHARS);
    // The cache may not hold the entry; the session's state is what counts.
    PlvDirectoryCache_SetLockState(State, &User, Record->MapHandle, &Handle, Attributes);
    return STATUS_SUCCESS;
}
