/*
 * Keeps the list of edit sessions, which tie a document on a net root to the process editing it
 * and to the local work file its closes leave behind. A session is one pool block with its texts
 * packed behind the structure, built by PlvEditSessionEntry_Create and owned by the list once
 * inserted. Closes add or update sessions, check-in notices and resets clear their close count,
 * and lookups hand out copies or plain answers, because entries may be touched only under
 * PlvGlobalLock. PlvEditSessionList_RescuePending finds nothing once PlvEditSessionList_Clear has
 * run, so it has to come first.
 */
#include "editsession.h"

#include "editsessionpriv.h"

#include "devstatelist.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openrules.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"

namespace {

// The length in characters, with a NULL string and one without a buffer both counted as empty. The
// checks and the size sum below rely on this for optional texts.
ULONG Chars(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0; }

// Accepts a NULL context or one without FCB or net root and answers NULL, which the callers turn
// into their not-found or invalid-parameter status.
PCUNICODE_STRING NetRootNameOf(PRX_CONTEXT RxContext)
{
    if (RxContext == NULL || RxContext->pFcb == NULL || RxContext->pFcb->pNetRoot == NULL)
        return NULL;
    return RxContext->pFcb->pNetRoot->pNetRootName;
}

// "\PLV@server" of "\PLV@server\share": up to the second separator.
UNICODE_STRING ServerPart(PCUNICODE_STRING NetRootName)
{
    UNICODE_STRING Part = {};
    // The scan starts at 1 so that the leading separator does not end it. In "\PLV@srv\docs" it
    // stops at index 8, which gives the 8 characters "\PLV@srv", 16 bytes.
    ULONG Count = Chars(NetRootName), I = 1;
    if (Count == 0)
        return Part;
    while (I < Count && NetRootName->Buffer[I] != '\\')
        I++;
    Part.Buffer = NetRootName->Buffer;
    Part.Length = Part.MaximumLength = (USHORT)(I * sizeof(WCHAR));
    return Part;
}

// The open test of the header.
BOOLEAN StandsForOpen(const PlvEditSessionEntry* Entry, PCUNICODE_STRING NetRootName, const PlvFobxExtension* Open)
{
    if (!EditSession_OnNetRoot(Entry, NetRootName, FALSE))
        return FALSE;
    UNICODE_STRING Handle = UniStr_SlotView(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    // A session that knows its object handle is decided by that handle alone. One made for a new
    // save target has none: there the handle of the open must equal the session's parent handle,
    // and the names must agree as well.
    if (Entry->ObjectHandle.Length != 0)
        return EditSession_TextIs(Entry, Entry->ObjectHandle, &Handle, TRUE);
    if (!EditSession_TextIs(Entry, Entry->ParentHandle, &Handle, FALSE))
        return FALSE;
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Entry, Entry->Name);
    return WStr_CompareUtf8(Name.Buffer, Open->NameUtf8, Str_LengthMax(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES),
                            TRUE) == 0;
}

// The any and either modes accept both kinds of session; otherwise the save bit admits save
// sessions and the other bit admits ordinary ones. A mode with none of these bits fits nothing.
BOOLEAN FitsMode(const PlvEditSessionEntry* Entry, ULONG Mode)
{
    if (Mode == PLV_EDIT_MODE_ANY || (Mode & PLV_EDIT_MODE_EITHER) != 0)
        return TRUE;
    return ((Mode & PLV_EDIT_MODE_SAVE) != 0 && Entry->SaveSession) ||
           ((Mode & PLV_EDIT_MODE_OTHER) != 0 && !Entry->SaveSession);
}

// The first session of Path that fits the mode; ServerWide as in
// EditSession_OnNetRoot.
PlvEditSessionEntry* FindByPathLocked(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                      ULONG Mode, BOOLEAN ServerWide)
{
    // The caller holds PlvGlobalLock, and the returned entry may be used only until it is
    // released. New sessions go in at the head, so the most recent one that fits is found first.
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (EditSession_OnNetRoot(Entry, NetRootName, ServerWide) && FitsMode(Entry, Mode) &&
            EditSession_TextIs(Entry, Entry->Path, Path, TRUE))
            return Entry;
    }
    return NULL;
}

// The size a close records: the work file's end of file, else the open's
// position. The open's StandardInfo takes what the work file says.
LONGLONG SizeAtClose(PlvFobxExtension* Open)
{
    // -1 stands for a size that is not known. With a position of 4096 and a work file of 10000
    // bytes the result is 10000; if the query fails it is 4096; with position 0 and no work file
    // it is -1.
    LONGLONG Size = Open->FilePosition > 0 ? Open->FilePosition : -1;
    if (Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE)
        return Size;
    // For a work file marked invalid the query is skipped and the end of file already held in
    // StandardInfo is returned.
    if (!Open->WorkFileInvalid) {
        FILE_STANDARD_INFORMATION Standard;
        IO_STATUS_BLOCK Iosb;
        if (!NT_SUCCESS(ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Standard, sizeof Standard,
                                               FileStandardInformation)))
            return Size;
        // These two flags describe the open and not the local work file, so they are saved from
        // being overwritten by the assignment that follows.
        Standard.DeletePending = Open->StandardInfo.DeletePending;
        Standard.Directory = Open->StandardInfo.Directory;
        Open->StandardInfo = Standard;
    }
    return Open->StandardInfo.EndOfFile.QuadPart;
}

// A file with either of these attribute bits set does not become a check-in candidate.
constexpr ULONG ATTRIBUTE_NO_CHECKIN = FILE_ATTRIBUTE_READONLY | 0x1000000;

// The caller holds PlvGlobalLock. Both checks that can fail come before the first write, so an
// error leaves the session as it was.
NTSTATUS UpdateLocked(PlvEditSessionEntry* Entry, const PlvFobxExtension* Open, PCWSTR WorkPath, ULONG WorkChars,
                      LONGLONG Size, UString* PreviousWorkPath)
{
    // A length equal to the field size is refused too: the field is zeroed and then filled, and
    // the zero left over is the terminator.
    if (WorkChars >= PLV_EDIT_SESSION_PATH_CHARS)
        return STATUS_BUFFER_OVERFLOW;
    // Only an empty PreviousWorkPath is filled. When one close updates two sessions, the path of
    // the first that had one is kept and the second does not overwrite it.
    if (PreviousWorkPath != NULL && PreviousWorkPath->Length == 0 && Entry->WorkPath[0] != 0 &&
        !UString_Assign(PreviousWorkPath, Entry->WorkPath, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Entry->WorkPath, sizeof Entry->WorkPath);
    RtlCopyMemory(Entry->WorkPath, WorkPath, WorkChars * sizeof(WCHAR));
    Entry->FileSize = Size;
    Entry->LocalFolder = Open->OpenKind == PlvOpenKind_LocalFolder;
    // Four conditions must hold together: an ordinary session, an open with an application class,
    // no lock taken by the open, and neither attribute bit of the mask.
    Entry->CheckinCandidate = !Entry->SaveSession && Open->AppClass != 0 && !Open->LockedByOpen &&
                              (Open->BasicInfo.FileAttributes & ATTRIBUTE_NO_CHECKIN) == 0;
    // A session already marked by a notice stays at 0, so further closes do not make it pending
    // again; otherwise a count of 2 becomes 3.
    Entry->CloseCount = Entry->Noticed ? 0 : Entry->CloseCount + 1;
    return STATUS_SUCCESS;
}

// Frees the sessions Pick chooses; the number freed.
template <typename Pick>
ULONG FreeNodes(PlvDeviceState* State, Pick Unlink)
{
    return PlvDeviceState_FreeRecords<PlvEditSessionEntry>(State, &State->EditSessions, Unlink);
}

// Frees the first session Pick chooses; 0 or STATUS_NO_SUCH_FILE.
template <typename Pick>
NTSTATUS FreeFirst(PlvDeviceState* State, Pick Fits)
{
    // The list walk asks about entry after entry and would free each one that fits. Done turns
    // every answer after the first hit into FALSE, so at most one session goes.
    BOOLEAN Done = FALSE;
    ULONG Freed = FreeNodes(State, [&](const PlvEditSessionEntry* Entry) {
        if (Done || !Fits(Entry))
            return FALSE;
        Done = TRUE;
        return TRUE;
    });
    return Freed != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

}  // namespace

// One option bit switches off the tracking of sessions. Most entry points then report that no
// session exists, but PlvEditSessionList_FindByName and PlvEditSessionList_IsInCheckin answer
// TRUE.
BOOLEAN EditSession_TrackingOn() { return (PlvGeneralOptions & PLV_GENERAL_NO_TEMP_NAMES) == 0; }

// A NULL Text counts as empty and therefore equals a stored text that is empty. Callers that must
// not match on a missing handle check the length first.
BOOLEAN EditSession_TextIs(const PlvEditSessionEntry* Entry, const PackedString& Packed, PCUNICODE_STRING Text,
                           BOOLEAN IgnoreCase)
{
    UNICODE_STRING Stored = PlvEditSessionEntry_Text(Entry, Packed);
    UNICODE_STRING Given = {};
    if (Text != NULL && Text->Buffer != NULL)
        Given = *Text;
    return RtlEqualUnicodeString(&Stored, &Given, IgnoreCase);
}

// Normally the whole net root name has to agree, case ignored. ServerWide relaxes this to the
// server part, and only for sessions whose last close came from a local folder open.
BOOLEAN EditSession_OnNetRoot(const PlvEditSessionEntry* Entry, PCUNICODE_STRING NetRootName, BOOLEAN ServerWide)
{
    if (NetRootName == NULL)
        return FALSE;
    UNICODE_STRING Root = PlvEditSessionEntry_Text(Entry, Entry->NetRootName);
    if (RtlEqualUnicodeString(&Root, NetRootName, TRUE))
        return TRUE;
    if (!ServerWide || !Entry->LocalFolder)
        return FALSE;
    // With both conditions met, a session on "\PLV@srv\docs" is also found for "\PLV@srv\home",
    // because both reduce to "\PLV@srv".
    UNICODE_STRING Mine = ServerPart(&Root), Theirs = ServerPart(NetRootName);
    return RtlEqualUnicodeString(&Mine, &Theirs, TRUE);
}

UNICODE_STRING EditRecord_Text(const WCHAR* Field, ULONG Chars) { return UniStr_SlotView(Field, Chars); }

// The owner is stored beside the map handle because handle numbers are counted per user; the
// rescue needs both to find the right map again.
void EditSession_OwnerOf(PRX_CONTEXT RxContext, SysuserId* Owner)
{
    *Owner = MapSession_StoreOwner(RxContext_GetMapSession(RxContext));
}

// Takes PlvGlobalLock itself, and a fast mutex cannot be acquired twice by one thread, so the
// caller must not hold it. From here on the list owns New, and other threads may free it as soon
// as the lock is released.
void EditSession_InsertHead(PlvDeviceState* State, PlvEditSessionEntry* New)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertHeadList(&State->EditSessions, &New->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

// The view points into the entry's own block, right behind the structure. It is found from the
// entry's address, so a byte copy of Size bytes carries its texts along and reads correctly. A
// view of a listed entry is good only under the lock.
UNICODE_STRING PlvEditSessionEntry_Text(const PlvEditSessionEntry* Entry, const PackedString& Packed)
{
    UNICODE_STRING View;
    PackedString_GetUniStr(&View, &Packed, (PUCHAR)Entry + sizeof(PlvEditSessionEntry));
    return View;
}

// Builds the session in a single allocation: a first pass over the texts adds up the space, a
// second one packs them. The session is not linked anywhere yet; the caller inserts it or frees
// it. On failure *Entry is NULL.
NTSTATUS PlvEditSessionEntry_Create(const PlvEditSessionTexts* Texts, ULONG MapHandle, PCWSTR ImageName,
                                    ULONGLONG ProcessId, BOOLEAN SaveSession, const SysuserId* Owner,
                                    PlvEditSessionEntry** Entry)
{
    *Entry = NULL;
    // Order and Slots run in parallel: the text at one index goes into the field at the same
    // index. A new text has to be added to both at the same place.
    PCUNICODE_STRING Order[] = {Texts->NetRootName, Texts->Path,         Texts->InitialHandle,
                                Texts->Name,        Texts->ObjectHandle, Texts->ParentHandle};
    PackedString PlvEditSessionEntry::*Slots[] = {&PlvEditSessionEntry::NetRootName,   &PlvEditSessionEntry::Path,
                                                  &PlvEditSessionEntry::InitialHandle, &PlvEditSessionEntry::Name,
                                                  &PlvEditSessionEntry::ObjectHandle,  &PlvEditSessionEntry::ParentHandle};
    ULONG Cursor = 0;
    // Each text takes its length plus one character, even when absent. Lengths of 12, 20, 0, 8, 0
    // and 10 add up to 50 + 6 = 56 characters, or 112 bytes behind the structure.
    for (PCUNICODE_STRING Text : Order)
        Cursor += Chars(Text) + 1;
    // Offsets and lengths are counted in 16 bits.
    if (Cursor > MAXUSHORT / sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    ULONG Size = (ULONG)sizeof(PlvEditSessionEntry) + Cursor * (ULONG)sizeof(WCHAR);
    auto* New = (PlvEditSessionEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_NO_MEMORY;
    // Size is kept because the texts make each block a different length; copying a session later
    // depends on it.
    New->Size = Size;
    // The size is not known until a close records one.
    New->FileSize = -1;
    New->SaveSession = SaveSession ? 1 : 0;
    New->MapHandle = MapHandle;
    New->ProcessId = ProcessId;
    if (Owner != NULL)
        New->Owner = *Owner;
    if (ImageName != NULL)
        WStr_CopyN(New->ImageName, ImageName, PLV_EDIT_SESSION_IMAGE_CHARS - 1);
    PVOID Area = (PUCHAR)New + sizeof(PlvEditSessionEntry);
    Cursor = 0;
    // Cursor starts again from 0 and is moved on by each call, so the texts land one behind the
    // other. A NULL text and one with no characters are stored alike.
    for (ULONG I = 0; I < ARRAYSIZE(Order); I++)
        PackedString_PutUniStr(Chars(Order[I]) != 0 ? Order[I] : NULL, &(New->*Slots[I]), Area, &Cursor);
    *Entry = New;
    return STATUS_SUCCESS;
}

// Creates an ordinary session for a closed document, with the same handle as initial and as object
// handle. It does not look for a session that already exists, so a caller that wants one per
// document has to check before.
NTSTATUS PlvEditSessionList_AddForClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Path, PCWSTR ImageName,
                                        ULONGLONG ProcessId)
{
    if (!EditSession_TrackingOn())
        return STATUS_INVALID_DEVICE_REQUEST;
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (NetRootName == NULL || Chars(Path) == 0)
        return STATUS_INVALID_PARAMETER;
    // The name is what follows the last separator and is a view into Path: for "\Docs\a.doc" Count
    // is 11, Start ends at 6 and Name spans 10 bytes.
    ULONG Count = Chars(Path), Start = Count;
    while (Start > 0 && Path->Buffer[Start - 1] != '\\')
        Start--;
    UNICODE_STRING Name = {(USHORT)((Count - Start) * sizeof(WCHAR)), (USHORT)((Count - Start) * sizeof(WCHAR)),
                           Path->Buffer + Start};
    ULONG MapHandle = 0;
    if (const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
        Session != NULL && Session->ServerMap != NULL)
        MapHandle = Session->ServerMap->Handle;
    SysuserId Owner;
    EditSession_OwnerOf(RxContext, &Owner);
    PlvEditSessionTexts Texts = {NetRootName, Path, ObjectHandle, &Name, ObjectHandle, ParentHandle};
    PlvEditSessionEntry* New;
    NTSTATUS Status = PlvEditSessionEntry_Create(&Texts, MapHandle, ImageName, ProcessId, FALSE, &Owner, &New);
    if (NT_SUCCESS(Status))
        EditSession_InsertHead(State, New);
    return Status;
}

// Records a close in the sessions that stand for the open: at most one save session and one
// ordinary session, the first of each kind. STATUS_NO_SUCH_FILE means that there was neither.
NTSTATUS PlvEditSessionList_UpdateFromClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                            PCWSTR WorkPath, UString* PreviousWorkPath)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (!EditSession_TrackingOn() || NetRootName == NULL || Open == NULL)
        return STATUS_NO_SUCH_FILE;
    // The caller's path replaces the open's own work file path. That one sits in a fixed field, so
    // its length is measured within the field's bounds.
    PCWSTR Path = WorkPath != NULL ? WorkPath : Open->WorkFilePath;
    ULONG WorkChars = WorkPath != NULL ? WStr_Length(WorkPath) : WStr_SlotLength(Open->WorkFilePath,
                                                                                 PLV_OPEN_WORK_PATH_CHARS);
    // Taken before the lock: the file query needs PASSIVE_LEVEL, and holding a fast mutex raises
    // the thread to APC_LEVEL. The open's StandardInfo is therefore refreshed even if no session
    // is found.
    LONGLONG Size = SizeAtClose(Open);

    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    PlvEditSessionEntry *Save = NULL, *Other = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        // Slot refers to one of the two variables, so the assignment below fills Save or Other,
        // and the NULL test keeps the first hit of each kind.
        PlvEditSessionEntry*& Slot = Entry->SaveSession ? Save : Other;
        if (Slot == NULL && StandsForOpen(Entry, NetRootName, Open))
            Slot = Entry;
    }
    // The save session is updated first, so its old work path is the one that reaches
    // PreviousWorkPath if it had any.
    PlvEditSessionEntry* Found[] = {Save, Other};
    for (PlvEditSessionEntry* Entry : Found)
        if (Entry != NULL)
            Status = UpdateLocked(Entry, Open, Path, WorkChars, Size, PreviousWorkPath);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Uses the same test as PlvEditSessionList_UpdateFromClose, so success means that a close at this
// moment would find a session to update.
NTSTATUS PlvEditSessionList_ExistsForOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (!EditSession_TrackingOn() || NetRootName == NULL || Open == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink)
        if (StandsForOpen(EditSession_Of(Link), NetRootName, Open)) {
            Status = STATUS_SUCCESS;
            break;
        }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Goes from a local work file back to the document path on the server. The first session with that
// work file decides, and a NULL Path only asks whether there is one.
NTSTATUS PlvEditSessionList_GetPathForWorkFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR WorkPath,
                                               UString* Path)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (!EditSession_TrackingOn() || NetRootName == NULL || WorkPath == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        const PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (!EditSession_OnNetRoot(Entry, NetRootName, FALSE) || WStr_Compare(Entry->WorkPath, WorkPath, TRUE) != 0)
            continue;
        // After a notice the path is not handed out; the separate status lets the caller tell this
        // apart from a work file that no session knows.
        if (Entry->Noticed) {
            Status = PLV_STATUS_EDIT_PARTIAL;
        } else {
            UNICODE_STRING Stored = PlvEditSessionEntry_Text(Entry, Entry->Path);
            Status = Path == NULL || UString_AssignUniStr(Path, &Stored) ? STATUS_SUCCESS
                                                                        : STATUS_INSUFFICIENT_RESOURCES;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// With a count of 0 the session no longer counts as pending, so the rescue at driver stop passes
// its work file by. The session itself stays on the list.
NTSTATUS PlvEditSessionList_ResetCloseCount(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (!EditSession_TrackingOn() || NetRootName == NULL || Open == NULL)
        return STATUS_NO_SUCH_FILE;
    UNICODE_STRING Handle = UniStr_SlotView(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (EditSession_OnNetRoot(Entry, NetRootName, FALSE) &&
            EditSession_TextIs(Entry, Entry->ObjectHandle, &Handle, TRUE)) {
            Entry->CloseCount = 0;
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvEditSessionList_Remove(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG Mode)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(RxContext);
    if (!EditSession_TrackingOn() || NetRootName == NULL || Chars(Handle) == 0)
        return STATUS_NO_SUCH_FILE;
    // Every mode other than the save mode selects ordinary sessions here; the any and both modes
    // get no special treatment.
    BOOLEAN Save = Mode == PLV_EDIT_MODE_SAVE;
    return FreeFirst(State, [&](const PlvEditSessionEntry* Entry) {
        return EditSession_OnNetRoot(Entry, NetRootName, FALSE) && (BOOLEAN)Entry->SaveSession == Save &&
               Entry->ObjectHandle.Length != 0 && EditSession_TextIs(Entry, Entry->ObjectHandle, Handle, TRUE);
    });
}

// Despite the name this compares handles: the parent's with UseParent, else the object's, with
// case significant. TRUE is also the answer while tracking is off, so it does not prove that a
// session exists.
BOOLEAN PlvEditSessionList_FindByName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, BOOLEAN UseParent,
                                      PCUNICODE_STRING Handle)
{
    if (!EditSession_TrackingOn())
        return TRUE;
    BOOLEAN Found = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions && !Found; Link = Link->Flink) {
        const PlvEditSessionEntry* Entry = EditSession_Of(Link);
        // The server-wide test lets a local folder session be found from another share of the same
        // server.
        Found = EditSession_OnNetRoot(Entry, NetRootName, TRUE) &&
                EditSession_TextIs(Entry, UseParent ? Entry->ParentHandle : Entry->ObjectHandle, Handle, FALSE);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

NTSTATUS PlvEditSessionList_RemoveByPath(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                         ULONG Mode)
{
    if (!EditSession_TrackingOn() || NetRootName == NULL)
        return STATUS_NO_SUCH_FILE;
    auto RemoveOne = [&](ULONG One) {
        // FitsMode is given One, the mode of this pass, and not the caller's Mode, so each pass
        // can remove a session of a different kind.
        return FreeFirst(State, [&](const PlvEditSessionEntry* Entry) {
            return EditSession_OnNetRoot(Entry, NetRootName, FALSE) && FitsMode(Entry, One) &&
                   EditSession_TextIs(Entry, Entry->Path, Path, TRUE);
        });
    };
    // Other modes remove at most one session. For both, one session of each kind is tried.
    if (Mode != PLV_EDIT_MODE_BOTH)
        return RemoveOne(Mode);
    NTSTATUS First = RemoveOne(PLV_EDIT_MODE_SAVE);
    NTSTATUS Second = RemoveOne(PLV_EDIT_MODE_OTHER);
    // Two removals give success, a single one gives the partial status, and none gives the
    // STATUS_NO_SUCH_FILE of the second pass.
    if (NT_SUCCESS(First) && NT_SUCCESS(Second))
        return STATUS_SUCCESS;
    return NT_SUCCESS(First) || NT_SUCCESS(Second) ? PLV_STATUS_EDIT_PARTIAL : Second;
}

// Hands out a private copy, which the caller frees to the pool, so that it can work with the
// session without holding the lock. A NULL Copy turns the call into a test for existence.
NTSTATUS PlvEditSessionList_CopyByPath(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                       ULONG Mode, PlvEditSessionEntry** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    if (!EditSession_TrackingOn() || NetRootName == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvEditSessionEntry* Found = FindByPathLocked(State, NetRootName, Path, Mode, TRUE);
    if (Found != NULL) {
        Status = STATUS_SUCCESS;
        // The duplicate is made before the lock is released, since Found may be freed right
        // afterwards. Found->Size covers the packed texts as well.
        if (Copy != NULL) {
            *Copy = (PlvEditSessionEntry*)Pool_Duplicate(Found, Found->Size, PLV_TAG_MISC);
            if (*Copy == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Answers TRUE while tracking is off, but FALSE for a missing net root name or when no session
// fits.
BOOLEAN PlvEditSessionList_IsInCheckin(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                       ULONG Mode)
{
    if (!EditSession_TrackingOn())
        return TRUE;
    if (NetRootName == NULL)
        return FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvEditSessionEntry* Found = FindByPathLocked(State, NetRootName, Path, Mode, TRUE);
    BOOLEAN InCheckin = Found != NULL ? Found->InCheckin : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return InCheckin;
}

// Clears the close count of the first save session that the record describes; ordinary sessions
// are skipped even when handle and name agree.
NTSTATUS PlvEditSessionList_ResetForRecord(PlvDeviceState* State, PCUNICODE_STRING NetRootName,
                                           const PlvEditRecord* Record)
{
    if (!EditSession_TrackingOn() || NetRootName == NULL)
        return STATUS_NO_SUCH_FILE;
    UNICODE_STRING Handle = EditRecord_Text(Record->Handle, PLV_EDIT_HANDLE_CHARS);
    UNICODE_STRING Name = EditRecord_Text(Record->Name, PLV_EDIT_NAME_CHARS);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (!Entry->SaveSession || !EditSession_OnNetRoot(Entry, NetRootName, FALSE))
            continue;
        // A session with an object handle is compared by that alone. Without one, the record's
        // handle has to be the parent's and the name must match too; the name test belongs only to
        // this second case.
        BOOLEAN Matches = Entry->ObjectHandle.Length != 0
                              ? EditSession_TextIs(Entry, Entry->ObjectHandle, &Handle, FALSE)
                              : EditSession_TextIs(Entry, Entry->ParentHandle, &Handle, FALSE) &&
                                    EditSession_TextIs(Entry, Entry->Name, &Name, TRUE);
        if (Matches) {
            Entry->CloseCount = 0;
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Marks every session the notice covers, with no stop at the first. Afterwards closes leave the
// count at 0, PlvEditSessionList_GetPathForWorkFile reports the partial status, and the rescue
// ignores the session.
NTSTATUS PlvEditSessionList_ApplyNotice(PlvDeviceState* State, const PlvEditNotice* Notice)
{
    if (!EditSession_TrackingOn())
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != &State->EditSessions; Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        // Process 0 in the notice covers the sessions of all processes on that map.
        if (Entry->MapHandle != Notice->MapHandle || (Notice->ProcessId != 0 && Entry->ProcessId != Notice->ProcessId))
            continue;
        UNICODE_STRING Handle = PlvEditSessionEntry_Text(Entry, Entry->ObjectHandle);
        PlvHandleNumber Number;
        // The key has the type number in the upper 32 bits and the object number in the lower:
        // type 3 and object 500 give 12884902388. The cast comes before the shift, as a 32-bit
        // value would lose the upper half. A handle that does not parse never matches.
        if (!HandleType_LookupUniStr(&Handle, &Number) ||
            ((ULONGLONG)Number.TypeNumber << 32 | Number.ObjectNumber) != Notice->ObjectKey)
            continue;
        Entry->Noticed = 1;
        Entry->InCheckin = 0;
        Entry->CloseCount = 0;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Only save sessions end with their process. Ordinary ones stay, because their closes may still
// wait for a check-in after the program is gone.
NTSTATUS PlvEditSessionList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId)
{
    ULONGLONG Id = (ULONGLONG)(ULONG_PTR)ProcessId;
    ULONG Freed = FreeNodes(State, [Id](const PlvEditSessionEntry* Entry) {
        return Entry->SaveSession && Entry->ProcessId == Id;
    });
    return Freed != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

// Frees every session, including those whose closes still wait, and does nothing about their work
// files.
void PlvEditSessionList_Clear(PlvDeviceState* State)
{
    FreeNodes(State, [](const PlvEditSessionEntry*) { return TRUE; });
}
