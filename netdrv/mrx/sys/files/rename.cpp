// Renames: the choice of road and each road.
#include "rename.h"

#include "apprules.h"
#include "astring.h"
#include "checkininfo.h"
#include "devstate.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "editsession.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "fshelp.h"
#include "direntlist.h"
#include "localstore.h"
#include "netconn.h"
#include "handlenames.h"
#include "mapsession.h"
#include "netquery.h"
#include "nfcache.h"
#include "opencontinue.h"
#include "objectops.h"
#include "openrules.h"
#include "pathresolve.h"
#include "pathutil.h"
#include "pool.h"
#include "propparse.h"
#include "serveropshooks.h"
#include "settings.h"
#include "setfileinfo.h"
#include "textutil.h"
#include "userflags.h"
#include "workfile.h"
#include "workfilelist.h"

namespace {

constexpr ULONG ActivityRenameFolder = 0x8000;
constexpr ULONG ActivityRenameFile = 0x80;
constexpr ULONG ActivityLocalMove = 0xA00000;

// Work-file record image flags written here.
constexpr ULONG ServerRenamedAway = PLV_WORK_RENAMED_AWAY | PLV_WORK_SERVER_RENAMED;
static_assert(ServerRenamedAway == 0x201);

// One rename: the paths as views, the names their last components and the
// folders the rest (empty for the share's top).
struct RenameRequest {
    PRX_CONTEXT RxContext;
    PlvFobxExtension* Open;
    PlvFcbExtension* Fcb;
    PFILE_RENAME_INFORMATION Record;
    UNICODE_STRING NewPath;
    UNICODE_STRING NewName;
    UNICODE_STRING NewFolder;
    UNICODE_STRING CurrentPath;
    UNICODE_STRING CurrentName;
    UNICODE_STRING CurrentFolder;
    UString NewFolderHandle;  // once ResolveNewFolder found it
};

PlvDeviceState* State() { return PlvDevice; }

void SplitPath(PCUNICODE_STRING Path, PUNICODE_STRING Folder, PUNICODE_STRING Name)
{
    USHORT Chars = Path->Length / sizeof(WCHAR), At = Chars;
    while (At > 0 && Path->Buffer[At - 1] != u'\\')
        At--;
    Name->Buffer = Path->Buffer + At;
    Name->Length = Name->MaximumLength = (USHORT)((Chars - At) * sizeof(WCHAR));
    Folder->Buffer = Path->Buffer;
    Folder->Length = Folder->MaximumLength = (USHORT)((At > 0 ? At - 1 : 0) * sizeof(WCHAR));
}

// A path on the net root: a leading '\' and no empty, "." or ".."
// component, no NUL.
BOOLEAN IsSafePath(PCUNICODE_STRING Path)
{
    USHORT Chars = Path->Length / sizeof(WCHAR);
    if (Chars < 2 || Path->Buffer[0] != u'\\')
        return FALSE;
    USHORT Start = 1;
    for (USHORT I = 1; I <= Chars; I++) {
        if (I < Chars && Path->Buffer[I] == 0)
            return FALSE;
        if (I < Chars && Path->Buffer[I] != u'\\')
            continue;
        USHORT Length = I - Start;
        const WCHAR* C = Path->Buffer + Start;
        if (Length == 0 || (Length == 1 && C[0] == u'.') || (Length == 2 && C[0] == u'.' && C[1] == u'.'))
            return FALSE;
        Start = I + 1;
    }
    return TRUE;
}

BOOLEAN ChangesFolder(const RenameRequest& R) { return !UniStr_Equal(&R.NewFolder, &R.CurrentFolder, TRUE); }

// The same name in another folder.
BOOLEAN IsMove(const RenameRequest& R) { return UniStr_Equal(&R.NewName, &R.CurrentName, TRUE) && ChangesFolder(R); }

BOOLEAN HasObject(const RenameRequest& R) { return R.Fcb->ObjectHandle[0] != 0; }

ULONG UserFlags(const RenameRequest& R) { return RxContext_GetUserFlags(State(), R.RxContext); }

BOOLEAN IsTempByAnyPattern(const RenameRequest& R, PCUNICODE_STRING Name)
{
    return Name_IsTempByPattern(Name, NULL) ||
           Name_IsTempByAppPattern(State(), Name, R.Open->ImageName, R.Open->SilentCheckinApp);
}

// The old document is moved out of the way of a save.
BOOLEAN IsTempTarget(const RenameRequest& R)
{
    ULONG A = R.Open->BasicInfo.FileAttributes;
    BOOLEAN Saveable = R.Open->AppClass != 0 || (A & FILE_ATTRIBUTE_NORMAL) ||
                       (!(A & FILE_ATTRIBUTE_READONLY) && (A & FILE_ATTRIBUTE_ARCHIVE));
    return Saveable && IsTempByAnyPattern(R, &R.NewName);
}

BOOLEAN CopySlot(PWCHAR Slot, ULONG Chars, PCUNICODE_STRING Text)
{
    ULONG Count = Text->Length / sizeof(WCHAR);
    if (Count >= Chars)
        return FALSE;
    RtlCopyMemory(Slot, Text->Buffer, Text->Length);
    Slot[Count] = 0;
    return TRUE;
}

// A handle text from outside that the FCB can hold.
BOOLEAN FitsHandle(PCUNICODE_STRING Handle)
{
    return Handle->Length != 0 && Handle->Length / sizeof(WCHAR) < PLV_OPEN_HANDLE_CHARS;
}

// Cut at a whole character when it does not fit.
void SetNameUtf8(PlvFobxExtension* Open, PCUNICODE_STRING Name)
{
    Buf_Utf8FromUniStr(Open->NameUtf8, sizeof Open->NameUtf8, Name);
}

// The current folder and a name as one path into Path.
BOOLEAN BuildPath(PCUNICODE_STRING Folder, PCUNICODE_STRING Name, UString* Path)
{
    return UString_AssignUniStr(Path, Folder) && UString_Append(Path, u"\\", 1) && UString_AppendUniStr(Path, Name);
}

// An editor's session of the current path (not a save session) goes with
// its own work file when that is not the open's.
void EndEditSession(const RenameRequest& R, BOOLEAN Remove)
{
    PlvEditSessionEntry* Copy = NULL;
    PCUNICODE_STRING NetRoot = R.RxContext->pFcb->pNetRoot->pNetRootName;
    if (!NT_SUCCESS(PlvEditSessionList_CopyByPath(State(), NetRoot, &R.CurrentPath, PLV_EDIT_MODE_OTHER, &Copy)) ||
        Copy == NULL)
        return;
    if (Copy->WorkPath[0] != 0 && WStr_Compare(Copy->WorkPath, R.Open->WorkFilePath, TRUE) != 0)
        Filesys_DeleteFile(Copy->WorkPath);
    if (Remove)
        PlvEditSessionList_RemoveByPath(State(), NetRoot, &R.CurrentPath, PLV_EDIT_MODE_OTHER);
    Pool_Free(Copy);
}

NTSTATUS NewImage(PlvWorkFileRecord** Image)
{
    *Image = (PlvWorkFileRecord*)Pool_Alloc(sizeof(PlvWorkFileRecord), PLV_TAG_MISC);
    return *Image != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// A work file that an earlier open left under the name the object had is
// the object's copy: it follows the object, since the create takes a work
// file whose name the server lacks for local content. One that an open's
// record holds stays where that open expects it.
void CarryWorkFile(RenameRequest& R, PCUNICODE_STRING FromParent, PCUNICODE_STRING FromName,
                   PCUNICODE_STRING ToParent, PCUNICODE_STRING ToName)
{
    UString From, To;
    AString_Init(&From);
    AString_Init(&To);
    PMRX_V_NET_ROOT VNetRoot = RxContext_GetVNetRoot(R.RxContext);
    if (PlvWorkFileList_FindForOpen(State(), VNetRoot, NULL, &R.CurrentPath, NULL) != STATUS_SUCCESS &&
        PlvBuildWorkFilePath(State(), VNetRoot, FromParent, FromName, &From) &&
        PlvBuildWorkFilePath(State(), VNetRoot, ToParent, ToName, &To) &&
        NT_SUCCESS(Filesys_QueryBasicInfo(From.Buffer, NULL, NULL)))
        Filesys_RenameFile(From.Buffer, To.Buffer);
    AString_Free(&From);
    AString_Free(&To);
}

// ---- The save road ----

// The open's document is renamed to a temporary name: only its work file
// follows, and its record remembers the name it left.
NTSTATUS MoveAsideForSave(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    PlvWorkFileCopy* Copy = NULL;
    PlvWorkFileRecord* Image = NULL;
    NTSTATUS Status;
    if (HasObject(R)) {
        BOOLEAN AppPattern = Name_IsTempByAppPattern(State(), &R.NewName, Open->ImageName, Open->SilentCheckinApp);
        PlvWorkFile_Delete(Open, FALSE);
        Status = PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName,
                                    PLV_WORK_RENAME_SMART_SAVE | PLV_WORK_RENAME_RECORD_NAME, &Copy);
        if (!NT_SUCCESS(Status) || Copy == NULL)
            goto Exit;
        Copy->Record.Flags = PLV_WORK_RENAMED_AWAY;
        if (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED)
            Copy->Record.Flags |= PLV_WORK_LOCKED;
        if (AppPattern)
            Copy->Record.Flags |= PLV_WORK_KEEPS_HANDLE;
        Status = PlvWorkFileList_Rename(State(), RxContext_GetVNetRoot(R.RxContext), NULL, &Copy->Record,
                                        PLV_WORK_UPDATE_FLAGS);
        if (NT_SUCCESS(Status))
            Open->SmartSaveRenamed = 1;
        goto Exit;
    }
    Status = PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, 0, NULL);
    if (!NT_SUCCESS(Status))
        goto Exit;
    EndEditSession(R, (Open->AppClass & 0x80) == 0);
    UnsetCheckinInfo(State(), R.RxContext, Open->ProcessId, NULL, &R.CurrentPath);
    Status = NewImage(&Image);
    if (!NT_SUCCESS(Status))
        goto Exit;
    CopySlot(Image->CurrentName, PLV_WORK_NAME_CHARS, &R.NewName);
    {
        ULONG Written = 0;
        RtlUTF8ToUnicodeN(Image->FormerName, (PLV_WORK_NAME_CHARS - 1) * sizeof(WCHAR), &Written, Open->NameUtf8,
                          (ULONG)strlen(Open->NameUtf8));
    }
    Image->Flags = PLV_WORK_RENAMED_AWAY;
    Status = PlvWorkFileList_Rename(State(), RxContext_GetVNetRoot(R.RxContext), &R.CurrentPath, Image,
                                    PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_FORMER | PLV_WORK_UPDATE_CURRENT);
Exit:
    Pool_Free(Copy);
    Pool_Free(Image);
    if (!NT_SUCCESS(Status) && Status != STATUS_INSUFFICIENT_RESOURCES)
        Status = STATUS_INTERNAL_ERROR;
    return Status;
}

// The record that the target name left when its document was moved aside,
// found by the open's own work-file name; NULL when there is none.
PlvWorkFileCopy* FindRenamedAwayRecord(const RenameRequest& R, UString* TargetPath)
{
    PlvWorkFileCopy* Copy = NULL;
    UNICODE_STRING Work, Folder, Own;
    RtlInitUnicodeString(&Work, R.Open->WorkFilePath);
    SplitPath(&Work, &Folder, &Own);
    if (Own.Length == 0)
        return NULL;
    if (Name_IsTempByPattern(&Own, NULL)) {
        if (BuildPath(&R.CurrentFolder, &R.NewName, TargetPath))
            PlvWorkFileList_FindForOpen(State(), RxContext_GetVNetRoot(R.RxContext), NULL, TargetPath, &Copy);
    } else if (Name_IsTempByAppPattern(State(), &Own, R.Open->ImageName, R.Open->SilentCheckinApp)) {
        UString FolderPath;
        AString_Init(&FolderPath);
        if (UString_AssignUniStr(&FolderPath, &R.CurrentFolder) && UString_Append(&FolderPath, u"\\", 1))
            PlvWorkFileList_FindByPath(State(), RxContext_GetVNetRoot(R.RxContext), NULL, &FolderPath, &R.NewName,
                                       &Copy);
        AString_Free(&FolderPath);
    }
    return Copy;
}

// A file renamed onto the name a saved document left takes that document
// over: close uploads its content as the document's new version.
NTSTATUS TakeOverSavedObject(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
    PlvWorkFileRecord* Image = NULL;
    UString TargetPath;
    AString_Init(&TargetPath);
    PlvWorkFileCopy* Found = FindRenamedAwayRecord(R, &TargetPath);
    if (Found == NULL || !(Found->Record.Flags & PLV_WORK_RENAMED_AWAY))
        goto Exit;
    if (R.NewName.Length >= PLV_RENAME_MAX_NAME_BYTES) {
        PLVSYSLOGPRINTF(u"SSRename", STATUS_NAME_TOO_LONG, 0, IRP_MJ_SET_INFORMATION, 0, 0, 0, "%wZ", &R.NewName);
        goto Exit;
    }
    Status = NewImage(&Image);
    if (!NT_SUCCESS(Status))
        goto Exit;
    {
        ULONG Operation = PLV_WORK_UPDATE_CURRENT | PLV_WORK_UPDATE_HANDLE;
        RtlCopyMemory(Image->ObjectHandle, Found->Record.ObjectHandle, sizeof Image->ObjectHandle);
        CopySlot(Image->CurrentName, PLV_WORK_NAME_CHARS, &R.NewName);
        if (Found->Record.ObjectHandle[0] == 0) {
            Image->Flags = PLV_WORK_TOOK_LOCAL_CONTENT;
            Operation |= PLV_WORK_UPDATE_FLAGS;
        }
        if (Found->Record.Flags & PLV_WORK_LOCKED) {
            Image->Flags |= PLV_WORK_LOCKED;
            Operation |= PLV_WORK_UPDATE_FLAGS;
        }
        PlvWorkFileList_Rename(State(), RxContext_GetVNetRoot(R.RxContext), &R.CurrentPath, Image, Operation);
    }
    {
        BOOLEAN HadObject = HasObject(R);
        ULONG Flags = UserFlags(R);
        RtlCopyMemory(Open->ObjectHandle, Found->Record.ObjectHandle, sizeof Open->ObjectHandle);
        if (Open->CreateAction == FILE_CREATED)
            Open->CreateAction = FILE_SUPERSEDED;
        Open->ChangeCount++;
        Open->Renamed = 1;
        if (Open->OpenKind == PlvOpenKind_ServerObject && HadObject)
            Open->StandardInfo.DeletePending = 1;
        Open->ServerChanged = (Flags & PLV_USER_KEEP_FORMER_NAME) != 0;
        Open->OpenKind = (Flags & PLV_USER_TAKEOVER_AS_NEW) ? PlvOpenKind_LocalOnly : PlvOpenKind_TempName;
        if (Flags & PLV_USER_KEEP_FORMER_NAME)
            Found->Record.Flags &= ~PLV_WORK_FOLLOWS_NAME;
        else
            Found->Record.Flags |= PLV_WORK_FOLLOWS_NAME;
        Found->Record.Flags |= PLV_WORK_IDENTITY_TAKEN;
    }
    Status = PlvWorkFileList_Rename(State(), RxContext_GetVNetRoot(R.RxContext), NULL, &Found->Record,
                                    PLV_WORK_UPDATE_FLAGS);
Exit:
    AString_Free(&TargetPath);
    Pool_Free(Found);
    Pool_Free(Image);
    return Status;
}

NTSTATUS SmartSaveRename(RenameRequest& R)
{
    return IsTempTarget(R) ? MoveAsideForSave(R) : TakeOverSavedObject(R);
}

// ---- Temporary names ----

// The server object a temporary-name open is renamed onto, when there is one.
NTSTATUS FindTargetObject(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status = STATUS_SUCCESS;
    PlvWorkFileCopy* Copy = NULL;
    PlvDirEntry* Entry = NULL;
    UString FolderPath;
    AString_Init(&FolderPath);
    if (UString_AssignUniStr(&FolderPath, &R.NewFolder) && UString_Append(&FolderPath, u"\\", 1))
        PlvWorkFileList_FindByPath(State(), RxContext_GetVNetRoot(R.RxContext), NULL, &FolderPath, &R.NewName, &Copy);
    if (Copy != NULL && Copy->Record.ObjectHandle[0] != 0) {
        RtlCopyMemory(R.Fcb->ObjectHandle, Copy->Record.ObjectHandle, sizeof R.Fcb->ObjectHandle);
        if (Copy->Record.Flags & PLV_WORK_LOCKED) {
            Open->LockOwnerId = RxContext_GetUserNumber(R.RxContext);
            Open->LockedByOpen = 1;
        }
        goto Exit;
    }
    Status = PlvResolveContextPath(R.RxContext, &R.NewPath, NULL, &Entry);
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (!R.Record->ReplaceIfExists) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    {
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        if (!FitsHandle(&Handle)) {
            Status = STATUS_INTERNAL_ERROR;
            goto Exit;
        }
        if (Entry->Version > 0)
            Open->VersionNumber = Entry->Version;
        CopySlot(R.Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS, &Handle);
        if (PlvMRxIsSessionUser(R.RxContext, Entry->LockOwnerId)) {
            Open->LockOwnerId = Entry->LockOwnerId;
            Open->LockedByOpen = 1;
        }
    }
Exit:
    AString_Free(&FolderPath);
    Pool_Free(Copy);
    Pool_Free(Entry);
    return Status;
}

NTSTATUS RenameTempOpen(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
    if (HasObject(R))
        goto Exit;
    if (Open->WorkFilePath[0] == 0) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    Status = FindTargetObject(R);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, PLV_WORK_RENAME_SMART_SAVE, NULL);
    if (!NT_SUCCESS(Status))
        goto Exit;
    SetNameUtf8(Open, &R.NewName);
    if (!(PlvGeneralOptions & PLV_GENERAL_TEMP_AS_CONTENT) && RxContext_IsTempExtension(R.RxContext, &R.NewName))
        goto Exit;
    if (HasObject(R))
        RtlCopyMemory(Open->ObjectHandle, R.Fcb->ObjectHandle, sizeof Open->ObjectHandle);
    else
        RtlCopyMemory(Open->ObjectHandle, R.Fcb->ParentHandle, sizeof Open->ObjectHandle);
    Open->ChangeCount++;
    Open->OpenKind = PlvOpenKind_LocalOnly;
    Open->Renamed = 1;
Exit:
    return Status;
}

// A document renamed to ".tmp" by a user who may change it: only its work
// file takes the name; the server object keeps its own.
NTSTATUS RenameToTmp(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
    if (!HasObject(R) || !PlvMRxMayModifyOpen(R.RxContext, Open) || ChangesFolder(R))
        goto Exit;
    if (Open->WorkFilePath[0] != 0) {
        Status = PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, PLV_WORK_RENAME_SMART_SAVE, NULL);
        if (NT_SUCCESS(Status)) {
            SetNameUtf8(Open, &R.NewName);
            Open->OpenKind = PlvOpenKind_TempName;
        }
        goto Exit;
    }
    if (Open->OpenKind != PlvOpenKind_ServerObject) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    Status = PlvWorkFile_OpenForAttributes(State(), R.RxContext->pRelevantSrvOpen, &R.NewName, Open);
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State(), R.RxContext->pRelevantSrvOpen, Open, &R.CurrentPath);
    if (NT_SUCCESS(Status)) {
        Open->OpenKind = PlvOpenKind_TempName;
        Open->DeferredFetch = 1;
    }
Exit:
    return Status;
}

// ---- Local content, moves and server renames ----

NTSTATUS RenameLocalOnly(RenameRequest& R)
{
    if (HasObject(R))
        return STATUS_NOT_IMPLEMENTED;
    if (R.Open->WorkFilePath[0] == 0)
        return STATUS_INVALID_PARAMETER;
    // Its work file stays in the folder close uploads into, whatever the name.
    if (ChangesFolder(R))
        return STATUS_ACCESS_DENIED;
    BOOLEAN Reopen = R.Open->WorkFileHandle != NULL && R.Open->WorkFileHandle != PLV_NO_WORK_FILE;
    return PlvWorkFile_Rename(State(), R.RxContext, R.Open, &R.NewName, Reopen ? PLV_WORK_RENAME_REOPEN : 0, NULL);
}

// Another object of the new name in Folder, which the move would leave
// beside the open's; NULL when there is none or the lookup fails.
PlvDirEntry* OtherTarget(RenameRequest& R, PCWSTR Folder)
{
    PlvDirEntry* Target = NULL;
    if (!NT_SUCCESS(PlvNetQuerySingleEntryWithRelogin(R.RxContext, 0, Folder, &R.NewName, 0, NULL, &Target)) ||
        Target == NULL)
        return NULL;
    UNICODE_STRING Handle = PlvDirEntry_Text(Target, Target->ObjectHandle);
    UNICODE_STRING Own;
    RtlInitUnicodeString(&Own, R.Fcb->ObjectHandle);
    if (UniStr_Equal(&Handle, &Own, TRUE)) {
        Pool_Free(Target);
        return NULL;
    }
    return Target;
}

// The handle of the folder the new path names, one the FCB can hold, into
// R.NewFolderHandle; looked up once for the roads a rename tries.
NTSTATUS ResolveNewFolder(RenameRequest& R)
{
    NTSTATUS Status = STATUS_SUCCESS;
    UString Folder;
    AString_Init(&Folder);
    if (R.NewFolderHandle.Length != 0)
        goto Exit;
    Status = PlvResolvePathForRename(R.RxContext, &R.NewFolder, &Folder);
    if (NT_SUCCESS(Status) && !FitsHandle(&Folder))
        Status = STATUS_INTERNAL_ERROR;
    if (!NT_SUCCESS(Status))
        goto Exit;
    R.NewFolderHandle = Folder;
    AString_Init(&Folder);
Exit:
    AString_Free(&Folder);
    return Status;
}

// The object goes into Folder on the server, keeping its name.
NTSTATUS MoveToFolder(RenameRequest& R, PCUNICODE_STRING Folder)
{
    PlvFobxExtension* Image = NULL;
    NTSTATUS Status = PlvNetMoveLVObject(R.RxContext, R.Open, R.Fcb, Folder, &R.NewPath);
    if (!NT_SUCCESS(Status))
        return Status;
    {
        // Both folders' cached entries count the move and take its time.
        UNICODE_STRING Former;
        RtlInitUnicodeString(&Former, R.Fcb->ParentHandle);
        PlvDirectoryCache_AdjustChildCountForContext(State(), R.RxContext, &Former, -1);
        PlvDirectoryCache_AdjustChildCountForContext(State(), R.RxContext, Folder, 1);
    }
    if (R.Open->WorkFilePath[0] == 0) {
        UNICODE_STRING Former;
        RtlInitUnicodeString(&Former, R.Fcb->ParentHandle);
        CarryWorkFile(R, &Former, &R.CurrentName, Folder, &R.CurrentName);
    }
    CopySlot(R.Fcb->ParentHandle, PLV_OPEN_HANDLE_CHARS, Folder);
    // An open that stands for the object keeps its handle, which close
    // uploads into; one of new content follows its folder.
    if (WStr_Compare(R.Open->ObjectHandle, R.Fcb->ObjectHandle, FALSE) != 0)
        CopySlot(R.Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, Folder);
    if (R.Open->OpenKind == PlvOpenKind_LocalOnly)
        R.Open->ServerChanged = 1;
    // The cached entry takes its new parent from an image of the open.
    Image = (PlvFobxExtension*)Pool_Duplicate(R.Open, sizeof *R.Open, PLV_TAG_MISC);
    if (Image != NULL) {
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, R.Fcb->ObjectHandle);
        CopySlot(Image->ObjectHandle, PLV_OPEN_HANDLE_CHARS, Folder);
        PlvDirectoryCache_UpdateEntry(State(), R.RxContext, &Handle, &R.NewPath, Image, PLV_DIRUPDATE_MOVE);
    }
    Pool_Free(Image);
    return STATUS_SUCCESS;
}

// A move onto another object of the name replaces it: that is the server
// rename's road.
NTSTATUS RenameMove(RenameRequest& R)
{
    NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
    PlvDirEntry* Target = NULL;
    if (!IsMove(R))
        goto Exit;
    Status = ResolveNewFolder(R);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (HasObject(R) && (Target = OtherTarget(R, R.NewFolderHandle.Buffer)) != NULL) {
        Status = STATUS_NOT_IMPLEMENTED;
        goto Exit;
    }
    Status = MoveToFolder(R, &R.NewFolderHandle);
Exit:
    Pool_Free(Target);
    return Status;
}

// The cache and the not-found names follow a rename the server made.
void AfterServerRename(RenameRequest& R, ULONG CacheFlags)
{
    UNICODE_STRING Handle, Parent;
    RtlInitUnicodeString(&Handle, R.Fcb->ObjectHandle);
    RtlInitUnicodeString(&Parent, R.Fcb->ParentHandle);
    PlvDirectoryCache_UpdateEntry(State(), R.RxContext, &Handle, &R.NewName, R.Open, CacheFlags);
    PlvNFDircache_RemoveListed(State(), R.RxContext, &Parent, &R.NewName);
}

// The server shows a document whose title has no extension with the one of
// its stored file name, so such a title alone leaves the old name showing:
// the content is stored once more, as a new version under the new name.
// An open with a work file leaves that to its close.
NTSTATUS StoreUnderNewName(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    PlvDirEntry* Entry = NULL;
    UNICODE_STRING Extension;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Open->StandardInfo.Directory || UniStr_GetExtension(&R.NewName, &Extension))
        goto Exit;
    Status = PlvNetQueryObjectWithRelogin(R.RxContext, R.Fcb->ObjectHandle, 0, &Entry);
    if (!NT_SUCCESS(Status) || Entry == NULL || PlvEntryNameEquals(&R.NewName, Entry))
        goto Exit;
    if (Open->WorkFilePath[0] != 0) {
        Open->ChangeCount++;
        goto Exit;
    }
    {
        UNICODE_STRING Handle, Parent;
        RtlInitUnicodeString(&Handle, R.Fcb->ObjectHandle);
        RtlInitUnicodeString(&Parent, R.Fcb->ParentHandle);
        CopySlot(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, &Handle);
        Status = PlvWorkFile_FetchForRename(R.RxContext, &R.NewFolder, &R.NewName, &Handle, &Parent, Open);
    }
    if (NT_SUCCESS(Status))
        Status = PlvNetUploadLVFile(R.RxContext, Open, NULL, FALSE);
Exit:
    Pool_Free(Entry);
    return Status;
}

NTSTATUS PlainServerRename(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status = PlvNetRenameLVObject(R.RxContext, Open, R.Fcb->ObjectHandle, R.Record);
    if (NT_SUCCESS(Status) && Open->WorkFilePath[0] == 0) {
        UNICODE_STRING Parent;
        RtlInitUnicodeString(&Parent, R.Fcb->ParentHandle);
        CarryWorkFile(R, &Parent, &R.CurrentName, &Parent, &R.NewName);
    }
    if (NT_SUCCESS(Status))
        Status = StoreUnderNewName(R);
    if (!NT_SUCCESS(Status))
        return Status;
    SetNameUtf8(Open, &R.NewName);
    {
        // The folder's cached entry takes the rename's time, as for an entry
        // moved in or out.
        UNICODE_STRING Parent;
        RtlInitUnicodeString(&Parent, R.Fcb->ParentHandle);
        PlvDirectoryCache_AdjustChildCountForContext(State(), R.RxContext, &Parent, 0);
    }
    if (Open->OpenKind == PlvOpenKind_LocalOnly &&
        !NT_SUCCESS(PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, 0, NULL)))
        Open->ServerChanged = 1;
    if (PlvGeneralOptions & PLV_GENERAL_NO_TEMP_NAMES)
        Open->SilentCheckinApp = 1;
    AfterServerRename(R, PLV_DIRUPDATE_RENAME);
    ServerOpHooks_PostForRename(R.RxContext->pRelevantSrvOpen, &R.CurrentName, &R.NewName, &R.CurrentFolder,
                                Open->StandardInfo.Directory ? ActivityRenameFolder : ActivityRenameFile);
    return STATUS_SUCCESS;
}

// A console-like application replaces the target itself: its content goes
// up as the target's new version and the source object goes.
NTSTATUS ReplaceByUpload(RenameRequest& R, const PlvDirEntry* Target, PCUNICODE_STRING TargetHandle)
{
    PlvFobxExtension* Open = R.Open;
    WCHAR Source[PLV_OPEN_HANDLE_CHARS];
    RtlCopyMemory(Source, R.Fcb->ObjectHandle, sizeof Source);
    Open->StandardInfo.EndOfFile.QuadPart = Target->EndOfFile;
    SetNameUtf8(Open, &R.NewName);
    CopySlot(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, TargetHandle);
    NTSTATUS Status = PlvNetUploadLVFile(R.RxContext, Open, NULL, FALSE);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvNetDeleteLVObject(R.RxContext, Open, R.Fcb, Source, &R.CurrentName);
    if (!NT_SUCCESS(Status))
        return Status;
    {
        UNICODE_STRING SourceHandle;
        RtlInitUnicodeString(&SourceHandle, Source);
        PlvDirectoryCache_RemoveEntryForContext(State(), R.RxContext, 0, &SourceHandle, &R.CurrentName);
    }
    if (Open->OpenKind == PlvOpenKind_LocalOnly)
        PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, 0, NULL);
    CopySlot(R.Fcb->ObjectHandle, PLV_OPEN_HANDLE_CHARS, TargetHandle);
    AfterServerRename(R, PLV_DIRUPDATE_CONTENT);
    return STATUS_SUCCESS;
}

// Any other application writes the new content itself: the open takes the
// target over and close uploads it there.
NTSTATUS ReplaceByTakeOver(RenameRequest& R, PCUNICODE_STRING TargetHandle)
{
    PlvFobxExtension* Open = R.Open;
    PlvWorkFileRecord* Image = NULL;
    NTSTATUS Status = NewImage(&Image);
    if (!NT_SUCCESS(Status))
        goto Exit;
    CopySlot(Image->CurrentName, PLV_WORK_NAME_CHARS, &R.NewName);
    CopySlot(Image->FormerName, PLV_WORK_NAME_CHARS, &R.CurrentName);
    CopySlot(Image->ObjectHandle, PLV_WORK_HANDLE_CHARS, TargetHandle);
    if (Open->WorkFilePath[0] != 0) {
        Status = PlvWorkFile_Rename(State(), R.RxContext, Open, &R.NewName, 0, NULL);
    } else {
        // An open without content (a rename's own) gets the source's bytes
        // in the work file of the new name, which close uploads.
        UNICODE_STRING Parent;
        RtlInitUnicodeString(&Parent, R.Fcb->ParentHandle);
        CarryWorkFile(R, &Parent, &R.CurrentName, &Parent, &R.NewName);
        Status = PlvWorkFile_FetchForRename(R.RxContext, &R.NewFolder, &R.NewName, TargetHandle, &Parent, Open);
    }
    if (!NT_SUCCESS(Status))
        goto Exit;
    CopySlot(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, TargetHandle);
    // Close stores the content under the target's name, not the source's.
    SetNameUtf8(Open, &R.NewName);
    Open->ChangeCount++;
    Open->LockedByOpen = 1;
    if (!(PlvGeneralOptions & PLV_GENERAL_TEMP_AS_CONTENT) && IsTempByAnyPattern(R, &R.CurrentName)) {
        Open->OpenKind = PlvOpenKind_TempName;
        Open->Renamed = 1;
    } else {
        Open->OpenKind = PlvOpenKind_LocalOnly;
        Open->StandardInfo.DeletePending = 1;
        Open->SmartSaveRenamed = 1;
    }
    EndEditSession(R, TRUE);
    UnsetCheckinInfo(State(), R.RxContext, Open->ProcessId, NULL, &R.CurrentPath);
    if (Open->Renamed) {
        PlvWorkFileList_AddForOpen(State(), R.RxContext->pRelevantSrvOpen, Open, &R.CurrentPath);
        Image->Flags = ServerRenamedAway;
        PlvWorkFileList_Rename(
            State(), RxContext_GetVNetRoot(R.RxContext), &R.CurrentPath, Image,
            PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_FORMER | PLV_WORK_UPDATE_CURRENT | PLV_WORK_UPDATE_HANDLE);
    }
Exit:
    Pool_Free(Image);
    return Status;
}

// A rename record of Path in pool memory (Pool_Free), the caller's flags.
PFILE_RENAME_INFORMATION NewRecord(const RenameRequest& R, PCUNICODE_STRING Path)
{
    ULONG Length = (ULONG)offsetof(FILE_RENAME_INFORMATION, FileName) + Path->Length;
    auto* Record = (PFILE_RENAME_INFORMATION)Pool_Alloc(Length + sizeof(WCHAR), PLV_TAG_MISC);
    if (Record == NULL)
        return NULL;
    Record->ReplaceIfExists = FALSE;
    Record->RootDirectory = R.Record->RootDirectory;
    Record->FileNameLength = Path->Length;
    RtlCopyMemory(Record->FileName, Path->Buffer, Path->Length);
    return Record;
}

// In a folder that shows handles in names, a new name that carries the
// object's own handle stands for the name without it, and replacing is off.
NTSTATUS StripOwnHandle(RenameRequest& R, UString* Path, PFILE_RENAME_INFORMATION* Owned)
{
    UNICODE_STRING Handle, Own;
    UString Stripped;
    AString_Init(&Stripped);
    NTSTATUS Status = STATUS_SUCCESS;
    if (!(PlvHandleNameBits_ForContextText(State(), R.RxContext, R.Fcb->ParentHandle, PLV_NAMING_BIT_SETS) &
          PLV_NAMING_HANDLES))
        goto Exit;
    RtlInitUnicodeString(&Own, R.Fcb->ObjectHandle);
    if (UniStr_SplitBracketHandle(&R.NewName, &Handle, NULL, NULL) && UniStr_Equal(&Handle, &Own, TRUE)) {
        if (!UString_StripBracketHandle(&R.NewName, &Stripped) || !BuildPath(&R.NewFolder, &Stripped, Path)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        R.NewPath = *Path;
        SplitPath(&R.NewPath, &R.NewFolder, &R.NewName);
    }
    *Owned = NewRecord(R, &R.NewPath);
    if (*Owned == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    R.Record = *Owned;
Exit:
    AString_Free(&Stripped);
    return Status;
}

// Into another folder under another name: moved first, then renamed there.
NTSTATUS MoveAndRename(RenameRequest& R, PCUNICODE_STRING Folder)
{
    NTSTATUS Status = MoveToFolder(R, Folder);
    return NT_SUCCESS(Status) ? PlainServerRename(R) : Status;
}

// A target name already taken by another object in the folder the new path
// names is refused unless the caller asked to replace it.
NTSTATUS RenameOnServer(RenameRequest& R)
{
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    PlvDirEntry* Target = NULL;
    PFILE_RENAME_INFORMATION Owned = NULL;
    UString Path;
    AString_Init(&Path);
    BOOLEAN Moves = ChangesFolder(R);
    if (!HasObject(R) ||
        (R.Open->OpenKind == PlvOpenKind_NoContent && !(PlvGeneralOptions & PLV_GENERAL_URL_OBJECTS_WRITABLE)) ||
        PlvTransport_Has(PLV_TRANSPORT_DOCUMENT_NAME_AS_LONG_NAME))
        goto Exit;
    Status = StripOwnHandle(R, &Path, &Owned);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (Moves) {
        Status = ResolveNewFolder(R);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    if (!NT_SUCCESS(PlvNetQuerySingleEntryWithRelogin(R.RxContext, 0,
                                                      Moves ? R.NewFolderHandle.Buffer : R.Fcb->ParentHandle,
                                                      &R.NewName, 0, NULL, &Target)) ||
        Target == NULL) {
        Status = Moves ? MoveAndRename(R, &R.NewFolderHandle) : PlainServerRename(R);
        goto Exit;
    }
    {
        UNICODE_STRING Handle = PlvDirEntry_Text(Target, Target->ObjectHandle);
        UNICODE_STRING Own;
        RtlInitUnicodeString(&Own, R.Fcb->ObjectHandle);
        BOOLEAN Same = UniStr_Equal(&Handle, &Own, TRUE);
        // The object itself under the name in another case takes that case.
        if (Same) {
            Status = R.Record->ReplaceIfExists && UniStr_Equal(&R.NewName, &R.CurrentName, FALSE)
                         ? STATUS_SUCCESS
                         : PlainServerRename(R);
            goto Exit;
        }
        if (!R.Record->ReplaceIfExists) {
            Status = STATUS_OBJECT_NAME_COLLISION;
            goto Exit;
        }
        if (!PlvMRxMayModifyEntry(R.RxContext, Target)) {
            Status = STATUS_ACCESS_DENIED;
            goto Exit;
        }
        if (!FitsHandle(&Handle)) {
            Status = STATUS_INTERNAL_ERROR;
            goto Exit;
        }
        if (R.Open->SilentCheckinApp || R.Open->ConsoleApp || R.Open->AppClass != 0)
            Status = ReplaceByUpload(R, Target, &Handle);
        else
            Status = ReplaceByTakeOver(R, &Handle);
    }
Exit:
    Pool_Free(Target);
    Pool_Free(Owned);
    AString_Free(&Path);
    return Status;
}

// ---- Items of the local folders (offline files, submission boxes) ----

// Components in front of the last one.
LONG DepthOf(PCUNICODE_STRING Path)
{
    LONG Depth = 0;
    for (USHORT I = 1; I < Path->Length / sizeof(WCHAR); I++)
        if (Path->Buffer[I] == u'\\')
            Depth++;
    return Depth;
}

BOOLEAN IsLinked(const RenameRequest& R) { return R.Fcb->ObjectHandle[0] != 0 || R.Fcb->ParentHandle[0] != 0; }

// The local file's new name and path once it lies at LocalPath.
void TakeLocalPath(RenameRequest& R, PCUNICODE_STRING LocalPath)
{
    UNICODE_STRING Below = R.NewPath;
    Below.Buffer++;
    Below.Length -= sizeof(WCHAR);
    SetNameUtf8(R.Open, DepthOf(&R.NewPath) > 0 ? &Below : &R.NewName);
    CopySlot(R.Open->WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, LocalPath);
}

// The local file renamed on its handle.
NTSTATUS RenameLocalFile(RenameRequest& R, PCUNICODE_STRING LocalPath)
{
    if (R.Open->WorkFileHandle == NULL || R.Open->WorkFileHandle == PLV_NO_WORK_FILE || R.Open->WorkFileInvalid)
        return STATUS_INVALID_HANDLE;
    if (LocalPath->Length / sizeof(WCHAR) >= PLV_OPEN_WORK_PATH_CHARS)
        return STATUS_NAME_TOO_LONG;
    PFILE_RENAME_INFORMATION Record = NewRecord(R, LocalPath);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Record->ReplaceIfExists = R.Record->ReplaceIfExists;
    IO_STATUS_BLOCK Io;
    NTSTATUS Status = ZwSetInformationFile(R.Open->WorkFileHandle, &Io, Record,
                                           (ULONG)offsetof(FILE_RENAME_INFORMATION, FileName) + LocalPath->Length,
                                           FileRenameInformation);
    Pool_Free(Record);
    return Status;
}

// Into another local folder: the file moves to where the local store keeps
// the new path.
NTSTATUS MoveLocalItem(RenameRequest& R)
{
    UString LocalPath;
    AString_Init(&LocalPath);
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    if (IsLinked(R) && (UserFlags(R) & PLV_USER_NO_MOVE_OF_LINKED))
        goto Exit;
    Status = PlvLocalStore_BuildEntry(State(), R.RxContext, &R.NewPath, DepthOf(&R.NewPath), TRUE, &Entry, &LocalPath);
    if (!NT_SUCCESS(Status))
        goto Exit;
    if (LocalPath.Length == 0 || LocalPath.Length / sizeof(WCHAR) >= PLV_OPEN_WORK_PATH_CHARS ||
        !Filesys_RenameFile(R.Open->WorkFilePath, LocalPath.Buffer)) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    TakeLocalPath(R, &LocalPath);
    if (IsLinked(R))
        ServerOpHooks_PostForFcb(R.RxContext->pRelevantSrvOpen, &R.CurrentName, &R.CurrentFolder, NULL, ActivityLocalMove);
Exit:
    Pool_Free(Entry);
    AString_Free(&LocalPath);
    return Status;
}

// A linked item keeps its server object's name in step; a top-level offline
// item's file carries both handles in its name.
NTSTATUS RenameLinkedItem(RenameRequest& R, PCUNICODE_STRING WorkFolder, UString* LocalPath)
{
    NTSTATUS Status = PlvCheckNetworkConnection(R.RxContext);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvNetRenameLVObject(R.RxContext, R.Open, R.Fcb->ObjectHandle, R.Record);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, R.Fcb->ObjectHandle);
    SetNameUtf8(R.Open, &R.NewName);
    PlvDirectoryCache_UpdateEntry(State(), R.RxContext, &Handle, &R.NewName, R.Open, PLV_DIRUPDATE_RENAME);
    PlvDirentList_Rename(State(), R.RxContext, R.Fcb->ObjectHandle, &R.NewName);
    if (!UString_AssignUniStr(LocalPath, WorkFolder))
        return STATUS_INSUFFICIENT_RESOURCES;
    BOOLEAN Built = DepthOf(&R.NewPath) == 0
                        ? UString_Append(LocalPath, u"\\[", 2) && UString_Append(LocalPath, R.Fcb->ObjectHandle, -1) &&
                              UString_Append(LocalPath, u"@", 1) && UString_Append(LocalPath, R.Fcb->ParentHandle, -1) &&
                              UString_Append(LocalPath, u"]", 1)
                        : UString_Append(LocalPath, u"\\", 1);
    return Built && UString_AppendUniStr(LocalPath, &R.NewName) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS RenameLocalFolderItem(RenameRequest& R)
{
    PlvFobxExtension* Open = R.Open;
    NTSTATUS Status;
    UString LocalPath;
    AString_Init(&LocalPath);
    UString TargetPath;
    AString_Init(&TargetPath);
    PlvWorkFileCopy* Away = NULL;
    UNICODE_STRING Work, WorkFolder, Own;
    if (ChangesFolder(R)) {
        Status = MoveLocalItem(R);
        goto Exit;
    }
    RtlInitUnicodeString(&Work, Open->WorkFilePath);
    SplitPath(&Work, &WorkFolder, &Own);
    if (Work.Length == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (IsTempTarget(R)) {
        PlvWorkFileList_RenameLocal(State(), R.RxContext->pRelevantSrvOpen, Open, &R.CurrentPath, &R.NewName,
                                    PLV_WORK_RENAMED_AWAY);
    } else if ((Away = FindRenamedAwayRecord(R, &TargetPath)) != NULL) {
        UNICODE_STRING AwayPath;
        RtlInitUnicodeString(&AwayPath, Away->Record.WorkFilePath);
        Status = RenameLocalFile(R, &AwayPath);
        if (NT_SUCCESS(Status)) {
            SetNameUtf8(Open, &R.NewName);
            CopySlot(Open->WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, &AwayPath);
            Open->ChangeCount++;
            RtlCopyMemory(R.Fcb->ObjectHandle, Away->Record.ObjectHandle, sizeof R.Fcb->ObjectHandle);
            Open->Renamed = 1;
        }
        goto Exit;
    } else if (R.Fcb->ObjectHandle[0] != 0 && R.Fcb->ParentHandle[0] != 0) {
        Status = RenameLinkedItem(R, &WorkFolder, &LocalPath);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    if (LocalPath.Length == 0 && !BuildPath(&WorkFolder, &R.NewName, &LocalPath)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Status = RenameLocalFile(R, &LocalPath);
    if (NT_SUCCESS(Status))
        TakeLocalPath(R, &LocalPath);
Exit:
    Pool_Free(Away);
    AString_Free(&TargetPath);
    AString_Free(&LocalPath);
    return Status;
}

BOOLEAN EndsInTmp(PCUNICODE_STRING Name)
{
    UNICODE_STRING Tail;
    USHORT Chars = Name->Length / sizeof(WCHAR);
    if (Chars < 4)
        return FALSE;
    Tail.Buffer = Name->Buffer + Chars - 4;
    Tail.Length = Tail.MaximumLength = 4 * sizeof(WCHAR);
    return UniStr_CompareWide(&Tail, u".tmp", -1, TRUE) == 0;
}

}  // namespace

NTSTATUS PlvMRxRename(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING CurrentPath,
                      PFILE_RENAME_INFORMATION Record, ULONG Length)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_INVALID;
    RenameRequest R = {};
    R.RxContext = RxContext;
    R.Open = Open;
    R.Fcb = RxContext_GetFcbExtension(RxContext);
    R.Record = Record;
    AString_Init(&R.NewFolderHandle);
    if (R.Fcb == NULL || CurrentPath == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Record->FileNameLength > Length - offsetof(FILE_RENAME_INFORMATION, FileName) ||
        Record->FileNameLength % sizeof(WCHAR) != 0 || Record->FileNameLength > MAXUSHORT - 1)
        goto Exit;
    R.NewPath.Buffer = Record->FileName;
    R.NewPath.Length = R.NewPath.MaximumLength = (USHORT)Record->FileNameLength;
    if (!IsSafePath(&R.NewPath))
        goto Exit;
    SplitPath(&R.NewPath, &R.NewFolder, &R.NewName);
    R.CurrentPath = *CurrentPath;
    SplitPath(&R.CurrentPath, &R.CurrentFolder, &R.CurrentName);
    if (Open->OpenKind == PlvOpenKind_LocalFolder) {
        Status = RenameLocalFolderItem(R);
        goto Exit;
    }
    Status = SmartSaveRename(R);
    if (Status != STATUS_NOT_IMPLEMENTED)
        goto Exit;
    if (Open->OpenKind == PlvOpenKind_TempName)
        Status = RenameTempOpen(R);
    else if (EndsInTmp(&R.NewName))
        Status = RenameToTmp(R);
    if (Status != STATUS_NOT_IMPLEMENTED)
        goto Exit;
    Status = RenameLocalOnly(R);
    if (Status == STATUS_NOT_IMPLEMENTED)
        Status = RenameMove(R);
    if (Status == STATUS_NOT_IMPLEMENTED)
        Status = RenameOnServer(R);
Exit:
    AString_Free(&R.NewFolderHandle);
    return Status;
}
