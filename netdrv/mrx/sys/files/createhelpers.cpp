// The create's helpers (createhelpers.h).
#include "createhelpers.h"

#include "apprules.h"
#include "desktopini.h"
#include "dircacheupdate.h"
#include "dirinfo.h"
#include "dirnotify.h"
#include "entryrecord.h"
#include "netquery.h"
#include "objectops.h"
#include "objhandle.h"
#include "openrules.h"
#include "pathresolve.h"
#include "pathtoroot.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "proclist.h"
#include "processimage.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"

// Turns names, object ids and handle texts into directory entries, handle texts or file
// information for an open. The path helpers call the resolver, copy what they need from the pool
// entry it returns and then free it. PlvCreate_SpecialCollection sets up a complete open: it
// decodes the id, finds the entry in the cache or on the server, fills the FCB and open extensions
// and then calls PlvCreate_ApplyAppRules, which reads fields stored there before. The web
// check-out lock and PlvOpenFile_Lookup read check-in records of the device state while they hold
// PlvGlobalLock.
const WCHAR PlvMorePlacesHandle[] = u"Collection-2";
// Besides selecting a desktop.ini record, this handle stands in as the parent in
// PlvCreate_SpecialCollection when an object id names no parent.
const WCHAR PlvWebCheckoutsHandle[] = u"Collection-3";

namespace {

// A web check-out counts for this long after its process ended.
constexpr LONGLONG RecentCheckoutAge = 100000000LL;  // 10 s in 100 ns
// The longest folder name of a path that a silent check-in application
// still treats as short.
constexpr ULONG ShortFolderNameChars = 12;

// RtlTimeFieldsToTime refuses fields that are out of range, and the result is then time 0. An
// all-zero record takes that way, because month 0 is not valid.
LARGE_INTEGER TimeOf(const TIME_FIELDS* Fields)
{
    LARGE_INTEGER Time = {};
    if (!RtlTimeFieldsToTime(const_cast<PTIME_FIELDS>(Fields), &Time))
        Time.QuadPart = 0;
    return Time;
}

// Case counts in this comparison, and a NULL text matches nothing.
BOOLEAN IsText(PCUNICODE_STRING Text, PCWSTR Wide)
{
    return Text != NULL && UniStr_CompareWide(Text, Wide, -1, FALSE) == 0;
}

// Every folder name in front of the last component has at most 12
// characters.
BOOLEAN HasShortFolderNames(PCUNICODE_STRING Name)
{
    // Run counts the characters since the last backslash. In "\Projects\Engineering Docs\a.zip" it
    // is 8 at the second backslash, which passes, and 16 at the third, which answers FALSE.
    ULONG Run = 0;
    ULONG Count = Name != NULL ? Name->Length / sizeof(WCHAR) : 0;
    for (ULONG I = 0; I < Count; I++) {
        if (Name->Buffer[I] == u'\\') {
            // The length is tested at a backslash, so the text behind the last one is not limited:
            // "\Plans\a very long file name.zip" still counts as short. A NULL or empty name has
            // no backslash and answers TRUE.
            if (Run > ShortFolderNameChars)
                return FALSE;
            Run = 0;
        } else {
            Run++;
        }
    }
    return TRUE;
}

// The extension is compared without its dot and without regard to case, so "Plans.zip" and
// "PLANS.ZIP" both match; a name without an extension does not.
BOOLEAN IsZipName(PCUNICODE_STRING Name)
{
    UNICODE_STRING Extension;
    return UniStr_GetExtension(Name, &Extension) && UniStr_CompareWide(&Extension, u"ZIP", -1, TRUE) == 0;
}

// The desktop.ini record of the folder, NULL for none.
const PlvDesktopIniFile* PseudoFileRecord(PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                          PCUNICODE_STRING ParentHandle, LONG PathDepth)
{
    UNICODE_STRING Rest;
    // The fixed folders are recognised by comparing text alone. The collection test comes last
    // because it may have to resolve the parent path.
    if (PathDepth == 1 && IsText(ParentHandle, PlvMorePlacesHandle))
        return &PlvDesktopIniFiles[PlvDesktopIni_Shortcuts];
    if (PathDepth == 1 && IsText(ParentHandle, PlvWebCheckoutsHandle))
        return &PlvDesktopIniFiles[PlvDesktopIni_WebCheckouts];
    // Workspaces have no upper depth limit, unlike the other three cases, which apply at depth 1.
    // Rest is needed by the split and is not used afterwards.
    if (PathDepth >= 1 && HandleName_Split(ParentHandle, u"Workspace", &Rest))
        return &PlvDesktopIniFiles[PlvDesktopIni_Workspace];
    if (PathDepth == 1 && PlvCreate_ResolvePseudoFile(RxContext, ParentHandle, Name))
        return &PlvDesktopIniFiles[PlvDesktopIni_PersonalCollection];
    return NULL;
}

// The handle text of a number and type code into Buffer; an all-zero pair
// gives STATUS_INVALID_PARAMETER.
NTSTATUS HandleOf(ULONG Number, USHORT Type, PWCHAR Buffer, ULONG Size)
{
    // The record is built on the stack and turned into text in the caller's buffer, so nothing has
    // to be freed.
    PlvHandleNumber Record = {Number, Type};
    return HandleName_ToLocalName(&Record, Buffer, Size);
}

}  // namespace

// The result points into Name's buffer and must not outlive it. "\Docs\a.txt" gives "a.txt",
// "a.txt" gives itself, and a NULL name or buffer gives an empty string.
UNICODE_STRING PlvCreate_LastComponent(PCUNICODE_STRING Name)
{
    UNICODE_STRING Component = {0, 0, NULL};
    if (Name != NULL && Name->Buffer != NULL && !UniStr_GetFileName(Name, &Component))
        Component = *Name;
    return Component;
}

NTSTATUS PlvCreate_ResolveContextPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, UString* Handle)
{
    UNICODE_STRING Parent = {0, 0, NULL};
    PlvDirEntry* Entry = NULL;
    // A failed split must not leave a half-written view behind, so Parent is reset to empty and
    // the resolver decides what an empty path means.
    if (Name != NULL && !UniStr_GetParentPath(Name, &Parent))
        Parent = UNICODE_STRING{0, 0, NULL};
    NTSTATUS Status = PlvResolveContextPath(RxContext, &Parent, NULL, &Entry);
    if (NT_SUCCESS(Status)) {
        // Text is a view into the entry, so it has to be copied into Handle before the entry is
        // freed below.
        UNICODE_STRING Text = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        AString_Free(Handle);
        // A folder without a handle text is still a success here and leaves Handle empty.
        // PlvCreate_ResolveWithName treats the same case as an error.
        if (Text.Length != 0 && !UString_AssignUniStr(Handle, &Text))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    Pool_Free(Entry);
    return Status;
}

// With Handle NULL this is a pure existence test: the object must resolve and must have a handle
// text, but nothing is copied.
NTSTATUS PlvCreate_ResolveWithName(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, UString* Handle)
{
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvResolveContextPath(RxContext, Name, NULL, &Entry);
    if (NT_SUCCESS(Status)) {
        UNICODE_STRING Text = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        if (Handle != NULL)
            AString_Free(Handle);
        // The empty text is tested before the copy, so the caller gets the same status whether or
        // not it asked for the handle.
        if (Text.Length == 0)
            Status = STATUS_INVALID_HANDLE;
        else if (Handle != NULL && !UString_AssignUniStr(Handle, &Text))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    Pool_Free(Entry);
    return Status;
}

void PlvCreate_EntryToFileInfo(const PlvDirEntry* Entry, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard)
{
    Basic->FileAttributes = Entry->Attributes;
    Basic->CreationTime = TimeOf(&Entry->CreationTime);
    Basic->LastAccessTime = TimeOf(&Entry->LastAccessTime);
    Basic->LastWriteTime = TimeOf(&Entry->LastWriteTime);
    Basic->ChangeTime = TimeOf(&Entry->ChangeTime);
    // Both sizes are taken from the entry as they stand; PlvCreate_PseudoFile, in contrast,
    // derives the allocation from the file size.
    Standard->AllocationSize.QuadPart = Entry->AllocationSize;
    Standard->EndOfFile.QuadPart = Entry->EndOfFile;
    Standard->NumberOfLinks = 1;
    // The attribute bit decides, not the object type. A Document whose entry lacks the directory
    // bit is therefore reported as a file, although PlvCreate_IsContainerEntry answers TRUE for
    // it.
    Standard->Directory = (Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOLEAN PlvCreate_IsContainerEntry(PlvDeviceState* State, const PlvMapSession* Session, const PlvDirEntry* Entry)
{
    // Attributes and type settle the common cases without the class list, which is asked for the
    // remaining types.
    if ((Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || Entry->ObjectType == PLV_OBJECT_TYPE_DOCUMENT)
        return TRUE;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    // An entry without a handle text cannot be looked up in the class list and counts as no
    // container.
    return Handle.Length != 0 && ClassList_IsFolderName(State, Handle.Buffer, Session);
}

NTSTATUS PlvCreate_QueryHandlePath(PRX_CONTEXT RxContext, PCSTR HandlePath, PlvDirEntry** Entry)
{
    WCHAR Wide[PLV_OPEN_HANDLE_CHARS + 1] = {};
    ANSI_STRING Text;
    if (HandlePath == NULL || HandlePath[0] == 0)
        return STATUS_NO_SUCH_FILE;
    RtlInitAnsiString(&Text, HandlePath);
    // A text that does not fit the buffer or cannot be converted ends here as an invalid name,
    // before the cache or the server is asked.
    if (!WBuf_FromUtf8(Wide, PLV_OPEN_HANDLE_CHARS + 1, &Text))
        return STATUS_OBJECT_NAME_INVALID;
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Wide);
    NTSTATUS Status = PlvDirectoryCache_FindEntryForContext(PlvDevice, RxContext, &Handle, FALSE, Entry);
    // A plain cache miss leads to the server query. Any other cache failure goes back to the
    // caller unchanged.
    if (Status == STATUS_NO_SUCH_FILE) {
        Status = PlvNetQueryObject(RxContext, Wide, 0, Entry);
        // Later lookups of this handle can then be answered from the cache. The entry in *Entry
        // stays the caller's to free.
        if (NT_SUCCESS(Status))
            PlvDirectoryCache_AddEntry(PlvDevice, RxContext, *Entry);
    }
    return Status;
}

BOOLEAN PlvCreate_ResolvePseudoFile(PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Name)
{
    PlvHandleNumber Number = {};
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // The handle must parse and must name a collection; a NULL or empty handle is refused before
    // it is parsed.
    if (ParentHandle == NULL || ParentHandle->Length == 0 || !HandleType_LookupUniStr(ParentHandle, &Number) ||
        Number.TypeNumber != PLV_OBJECT_TYPE_COLLECTION)
        return FALSE;
    // The test for a nonzero number keeps object number 0 from matching a special collection id
    // that is itself 0.
    if (Number.ObjectNumber != 0 && Session != NULL && Session->ServerMap != NULL &&
        Number.ObjectNumber == Session->ServerMap->SpecialCollectionId)
        return TRUE;
    UNICODE_STRING Parent = {0, 0, NULL};
    PlvDirEntry* Entry = NULL;
    // The associated flag sits on the folder's own entry, so the path in front of Name's last
    // component is resolved to read it.
    if (!UniStr_GetParentPath(Name, &Parent))
        return FALSE;
    // The order of the two operands matters: Entry may be read once the resolver has succeeded.
    BOOLEAN Associated = NT_SUCCESS(PlvResolveContextPath(RxContext, &Parent, NULL, &Entry)) &&
                         (Entry->Attributes & PLV_ATTRIBUTE_ASSOCIATED_COLLECTION) != 0;
    Pool_Free(Entry);
    return Associated;
}

// The file exists as a record in the driver, so size, times and attributes come from that record,
// and the parent handle and depth choose which one.
NTSTATUS PlvCreate_PseudoFile(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle,
                              LONG PathDepth, FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard)
{
    const PlvDesktopIniFile* Record = PseudoFileRecord(RxContext, Name, ParentHandle, PathDepth);
    if (Record == NULL || Record->Text == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    LARGE_INTEGER Time = TimeOf(&Record->Time);
    Basic->FileAttributes = Record->Attributes;
    // The record has one time, which serves as all four file times.
    Basic->CreationTime = Basic->LastAccessTime = Basic->LastWriteTime = Basic->ChangeTime = Time;
    // The size is measured from the text itself, so a change to a record's text needs no separate
    // size to be kept in step.
    Standard->EndOfFile.QuadPart = Str_Length(Record->Text);
    Standard->AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Standard->EndOfFile.QuadPart);
    Standard->NumberOfLinks = 1;
    Standard->Directory = FALSE;
    return STATUS_SUCCESS;
}

// Opens an object by number instead of by path. The id becomes two handle texts, these lead to the
// entry and its server path, and both extensions are filled from the result. Failures leave
// through the common exit, which frees the entry and the path.
NTSTATUS PlvCreate_SpecialCollection(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, ULONG CreateAction,
                                     const NT_CREATE_PARAMETERS* Params, ULONG OpenKind)
{
    NTSTATUS Status;
    WCHAR Handle[PLV_OPEN_HANDLE_CHARS] = {};
    WCHAR Parent[PLV_OPEN_HANDLE_CHARS] = {};
    UNICODE_STRING HandleText, ParentText;
    UString Path;
    PlvDirEntry* Entry = NULL;
    FILE_BASIC_INFORMATION Basic = {};
    FILE_STANDARD_INFORMATION Standard = {};
    PMRX_FCB Fcb = RxContext->pFcb;
    // Taken at the start and used for every FCB step below: the first open fills the FCB and its
    // extension, and later opens leave them as they are.
    BOOLEAN FirstOpen = Fcb->OpenCount == 0;
    ULONG ObjectNumber, ParentNumber;
    USHORT Type, ParentType;
    AString_Init(&Path);

    // The 18 bytes are one backslash of 2 bytes and the 16-byte id. The length is checked first,
    // so the reads below stay inside the name.
    if (Name == NULL || Name->Length != PLV_OBJECT_ID_NAME_BYTES || Name->Buffer[0] != u'\\') {
        Status = STATUS_INVALID_PARAMETER;
        goto out;
    }
    {
        const UCHAR* Id = (const UCHAR*)(Name->Buffer + 1);
        // The fields are copied as bytes because they are packed: the parent number starts at
        // offset 6 of the id, which is not aligned for a ULONG. The copies use 12 of the 16 bytes.
        RtlCopyMemory(&ObjectNumber, Id, 4);
        RtlCopyMemory(&Type, Id + 4, 2);
        RtlCopyMemory(&ParentNumber, Id + 6, 4);
        RtlCopyMemory(&ParentType, Id + 10, 2);
    }
    Status = HandleOf(ObjectNumber, Type, Handle, PLV_OPEN_HANDLE_CHARS);
    if (!NT_SUCCESS(Status))
        goto out;
    // A parent needs both a number and a type. If either is 0, the object is looked up under the
    // web check-outs folder.
    if (ParentNumber != 0 && ParentType != 0) {
        Status = HandleOf(ParentNumber, ParentType, Parent, PLV_OPEN_HANDLE_CHARS);
        if (!NT_SUCCESS(Status))
            goto out;
    } else {
        WStr_Copy(Parent, PlvWebCheckoutsHandle);
    }
    RtlInitUnicodeString(&HandleText, Handle);
    RtlInitUnicodeString(&ParentText, Parent);

    Status = PlvDirectoryCache_FindEntryUnderParentForContext(PlvDevice, RxContext, &ParentText, &HandleText, FALSE,
                                                              &Entry);
    // The path is built once the entry is found, and a failure here replaces the status of the
    // successful lookup.
    if (NT_SUCCESS(Status))
        Status = PlvDirectoryCache_BuildLocalPathForContext(PlvDevice, RxContext, &ParentText, &HandleText, FALSE,
                                                            &Path);
    // A miss in either cache step leads here. An entry that was found without a path is therefore
    // freed first, since the server query writes a new pointer into Entry.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        Pool_Free(Entry);
        Entry = NULL;
        AString_Free(&Path);
        Status = PlvNetQueryObject(RxContext, Handle, 0, &Entry);
        if (NT_SUCCESS(Status))
            Status = PlvNetGetPathToRoot(RxContext, Handle, NULL, &Path);
        // The server was asked by handle and not by path, so the depth is worked out from the path
        // to the root.
        if (NT_SUCCESS(Status))
            Entry->PathDepth = PlvPath_Depth(&Path);
    }
    if (!NT_SUCCESS(Status))
        goto out;

    PlvDirEntry_FillBasicInfo(Entry, &Basic, &Standard);
    // The FOBX has to exist before its extension can be fetched, so the order of these tests
    // matters.
    if (RxCreateNetFobx(RxContext, RxContext->pRelevantSrvOpen) == NULL ||
        RxContext_GetFobxExtension(RxContext) == NULL || Fcb_GetExtension(Fcb) == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto out;
    }
    RxContext->Create.ReturnedCreateInformation = CreateAction;
    {
        BOOLEAN Folder = (Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
        PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
        if (FirstOpen) {
            // The upper 16 bits come from the entry and the lower 16 from the create parameters.
            // For a file with entry attributes 0x00010020 and requested attributes 0x80 the result
            // is 0x00010080. The directory bit is added from the entry, whatever the caller asked
            // for.
            ULONG Attributes = (Basic.FileAttributes & 0xFFFF0000) | (Params->FileAttributes & 0xFFFF) |
                               (Folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
            // The packet holds pointers to these locals, so they must stay in scope through the
            // next call. EndOfFile appears twice, as the file size and as the valid data length.
            FCB_INIT_PACKET Packet = {&Attributes,          &Standard.NumberOfLinks, &Basic.CreationTime,
                                      &Basic.LastAccessTime, &Basic.LastWriteTime,   &Basic.ChangeTime,
                                      &Standard.AllocationSize, &Standard.EndOfFile, &Standard.EndOfFile};
            RxFinishFcbInitialization(Fcb, RDBSS_STORAGE_NTC(Folder ? FileTypeDirectory : FileTypeFile), &Packet);
            // Clearing comes before the fields are set; the explorer flag, added further down,
            // must also stay behind this line.
            RtlZeroMemory(FcbExt, sizeof *FcbExt);
            FcbExt->NodeTypeCode = PLV_NTC_FCB_EXTENSION;
            FcbExt->NodeByteSize = sizeof *FcbExt;
            WStr_CopyN(FcbExt->ObjectHandle, Handle, PLV_OPEN_HANDLE_CHARS - 1);
            WStr_CopyN(FcbExt->ParentHandle, Parent, PLV_OPEN_HANDLE_CHARS - 1);
            FcbExt->FcbFlags = Entry->ObjectType == PLV_OBJECT_TYPE_COLLECTION  ? PLV_FCB_COLLECTION
                               : Entry->ObjectType == PLV_OBJECT_TYPE_WORKSPACE ? PLV_FCB_WORKSPACE
                               : Entry->ObjectType == PLV_OBJECT_TYPE_DOCUMENT  ? PLV_FCB_DOCUMENT
                                                                                : PLV_FCB_NO_CONTENT_OBJECT;
        }
        RtlZeroMemory(Open, sizeof *Open);
        Open->NodeTypeCode = PLV_NTC_FOBX_EXTENSION;
        Open->NodeByteSize = sizeof *Open;
        Open->QueryIndex = -1;
        Open->CreateAction = CreateAction;
        Open->CreateOptions = Params->CreateOptions;
        Open->DesiredAccess = Params->DesiredAccess;
        // The caller's directory bit is replaced by what the entry says, so a wrong request cannot
        // turn a file into a folder or the reverse.
        Open->RequestedAttributes =
            (USHORT)((Params->FileAttributes & ~FILE_ATTRIBUTE_DIRECTORY) | (Folder ? FILE_ATTRIBUTE_DIRECTORY : 0));
        Open->ShareAccess = (USHORT)Params->ShareAccess;
        Open->OpenKind = OpenKind;
        Open->ObjectType = (SHORT)Entry->ObjectType;
        // A depth of -1 marks an open whose path text is empty.
        Open->PathDepth = Path.Length != 0 ? PlvPath_Depth(&Path) : -1;
        Open->BasicInfo = Basic;
        Open->StandardInfo = Standard;
        Open->ServerWriteTime = TimeOf(&Entry->LastWriteTime).QuadPart;
        Open->OwnerId = Entry->OwnerId;
        Open->ModifierId = Entry->ModifierId;
        Open->LockOwnerId = Entry->LockOwnerId;
        UNICODE_STRING Last = PlvCreate_LastComponent(&Path);
        // The rules read the access, open kind, object type and directory flag of the open, so
        // this call has to follow the assignments above.
        PlvCreate_ApplyAppRules(RxContext, Open, &Last);
        // The open that initialised the FCB decides this flag; later opens of the same FCB do not
        // change it.
        if (FirstOpen && Open_IsExplorer(Open))
            FcbExt->FcbFlags |= PLV_FCB_EXPLORER;
        Buf_Utf8FromUniStr(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES, &Last);
        WStr_CopyN(Open->ObjectHandle, Handle, PLV_OPEN_HANDLE_CHARS - 1);
        // The open keeps the server path, so the path's buffer is the open's now.
        Open->ServerPath = Path;
        // Without this reset the cleanup below would free the buffer that the open now holds.
        AString_Init(&Path);
    }
out:
    AString_Free(&Path);
    Pool_Free(Entry);
    return Status;
}

NTSTATUS PlvCreate_LockRecentWebCheckout(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, PCUNICODE_STRING Name,
                                         PULONG FileAttributes, PlvDirEntry* Entry)
{
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PtrVector* Stale = NULL;
    BOOLEAN Found = FALSE;
    NTSTATUS Status;
    if (Entry == NULL || Session == NULL || Session->ServerMap == NULL || Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    // The entries are replaced as a whole by the process notification, so
    // they are read and dropped under the lock it takes.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PtrVector* Kept = State->KeptCheckinEntries;
    if (Kept == NULL) {
        // The three refusals stay distinct: no kept entries, entries that were too old, and
        // entries that do not name this object.
        Status = STATUS_PENDING;
    } else if (Time_Now() - State->KeptCheckinTime > RecentCheckoutAge) {
        // The expired list is detached under the lock and freed after its release, which keeps the
        // mutex short. Entries 11 seconds old are dropped here; at 9 seconds they are still
        // searched.
        Stale = Kept;
        State->KeptCheckinEntries = NULL;
        Status = STATUS_RETRY;
    } else {
        for (LONG I = 0; I < Kept->Count && !Found; I++) {
            auto Record = (const PlvCheckinFileInfo*)Kept->Items[I];
            // Map and handle must both match, so a record made for another map does not count even
            // if its handle text is the same.
            Found = Record != NULL && Record->MapHandle == Session->ServerMap->Handle &&
                    UniStr_CompareWide(Handle, Record->ObjectHandle, -1, FALSE) == 0;
        }
        Status = Found ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Stale != NULL) {
        PtrVector_FreeItemsWith(Stale, PlvCheckinInfo_FreeRecord);
        Pool_Free(Stale);
    }
    if (!Found)
        return Status;

    // Handle is a counted string, while the lock request takes a terminated one. The zeroed buffer
    // supplies the terminator, and a handle that would leave no room for it is refused.
    WCHAR Text[PLV_OPEN_HANDLE_CHARS] = {};
    ULONG Chars = Handle->Length / sizeof(WCHAR);
    if (Chars >= PLV_OPEN_HANDLE_CHARS)
        return STATUS_NOT_FOUND;
    RtlCopyMemory(Text, Handle->Buffer, Chars * sizeof(WCHAR));
    // The server request runs after the mutex is released, and the entry is changed once the lock
    // is held.
    Status = PlvNetLockLVObjectWithRelogin(RxContext, Text, TRUE);
    if (!NT_SUCCESS(Status))
        return Status;
    Entry->LockOwnerId = RxContext_GetUserNumber(RxContext);
    // The attributes are replaced as a whole and not merged, so a read-only bit from before the
    // lock does not survive.
    Entry->Attributes = PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
    *FileAttributes = Entry->Attributes;
    PlvEntryChanges Changes = {NULL, -1, Entry->Attributes, 0, (LONG)Entry->LockOwnerId, NULL};
    // Entry is the caller's own copy, so the cached one needs its own update. It comes before the
    // change report, so that a listener that asks again finds the new state.
    PlvDirectoryCache_UpdateByHandleForContext(State, RxContext, Handle, &Changes);
    PlvReportChangeForFcb(Session, Name, FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_ACTION_MODIFIED);
    return STATUS_SUCCESS;
}

NTSTATUS PlvCreate_CaptureLogonId(PRX_CONTEXT RxContext)
{
    static const SysuserId NoUser = {};
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return STATUS_INVALID_PARAMETER;
    // A user that differs from all zeroes was stored by an earlier call and is kept, which makes
    // repeated calls cheap.
    if (Mem_Differs(&Session->User, &NoUser, sizeof NoUser))
        return STATUS_SUCCESS;
    UCHAR Sid[PLV_MAP_SESSION_MAX_SID];
    ULONG Length = PlvGetSIDFromRxContext(RxContext, Sid);
    if (Length == 0)
        return STATUS_UNSUCCESSFUL;
    return SysUser_GetForConnection(PlvDevice, Sid, Length, &Session->User);
}

void PlvCreate_ApplyAppRules(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING Name)
{
    BOOLEAN ShortPath = FALSE;
    // An open that already carries a process id keeps its recorded process.
    if (Open->ProcessId == 0)
        Open_RecordProcess(Open);
    if (Open->ImageName[0] != 0) {
        Open->AppClass = Create_ClassifyApp(RxContext, Open->ImageName);
        if (Create_IsSilentCheckinApp(RxContext, Open->ImageName)) {
            Open->SilentCheckinApp = 1;
            if (Create_IsConsoleApp(RxContext, Open->ImageName)) {
                Open->ConsoleApp = 1;
            } else if (!Open->StandardInfo.Directory &&
                       HasShortFolderNames(RxContext_GetRemainingName(RxContext))) {
                // This overrides the class set above. It applies to a silent check-in application
                // that is not a console one, opens a file, and uses a path whose folder names are
                // all short.
                Open->AppClass = PLV_APP_CLASS_WRITE_ENABLED;
                ShortPath = TRUE;
            }
        } else if (Create_IsConsoleApp(RxContext, Open->ImageName)) {
            Open->ConsoleApp = 1;
        }
    }
    constexpr ULONG Writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
    // Marks an open without write access of a server Document. It also needs either a ZIP name
    // with the short path found above, or the second option bit and a name that passes the
    // extension test. A request with FILE_APPEND_DATA, for example, is not marked.
    if ((PlvAdminOptions & PLV_ADMIN_PREPARED_OPENS) != 0 && (Open->DesiredAccess & Writes) == 0 &&
        Open->OpenKind == PlvOpenKind_ServerObject && Open->ObjectType == PLV_OBJECT_TYPE_DOCUMENT &&
        ((ShortPath && IsZipName(Name)) ||
         ((PlvAdminOptions & PLV_ADMIN_NON_TMP_EXTENSIONS) != 0 && Name_HasNonTmpExtension(Name))))
        Open->RecordUserFile = 1;
}

NTSTATUS PlvOpenFile_Lookup(PRX_CONTEXT RxContext, ULONGLONG ProcessId, PCUNICODE_STRING Name,
                            PCUNICODE_STRING Handle)
{
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // A handle takes precedence: when it is given, the name is not compared at all, even if no
    // record has that handle.
    BOOLEAN ByHandle = Handle != NULL && Handle->Length != 0;
    BOOLEAN Found = FALSE;
    if (Session == NULL || Session->ServerMap == NULL || (!ByHandle && (Name == NULL || Name->Length == 0)))
        return STATUS_NOT_FOUND;
    ULONG MapHandle = Session->ServerMap->Handle;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->CheckinInfoList.Flink; Link != &State->CheckinInfoList && !Found;
         Link = Link->Flink) {
        auto Node = CONTAINING_RECORD(Link, PlvCheckinInfo, Link);
        // Records of other processes are skipped, as are nodes without a file list. Found ends
        // both loops at the first match.
        if (Node->ProcessId != ProcessId || Node->Files == NULL)
            continue;
        for (LONG I = 0; I < Node->Files->Count && !Found; I++) {
            auto Record = (const PlvCheckinFileInfo*)Node->Files->Items[I];
            if (Record == NULL || Record->MapHandle != MapHandle)
                continue;
            Found = ByHandle ? UniStr_CompareWide(Handle, Record->ObjectHandle, -1, FALSE) == 0
                             : UniStr_CompareWide(Name, Record->Text, -1, TRUE) == 0;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

BOOLEAN PlvServerMapIsHttps(PMRX_V_NET_ROOT VNetRoot)
{
    PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    return Session != NULL && Session->ServerMap != NULL &&
           WStr_CompareN(Session->ServerMap->ServerAddress, u"https://", 8, FALSE) == 0;
}
