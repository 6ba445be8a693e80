// The upload decision at close for a file whose content this open changed:
// content the open created goes up as a new document (or folds into the
// object of an editor's save), content of an existing object as a new
// version, unless the open's kind or the application's rules keep it
// local. A failed upload keeps the work file; the rescue errors also save
// it into the user's temporary folder.
#include "checkininfo.h"
#include "closehelpers.h"
#include "closehooks.h"
#include "closelocal.h"
#include "closepriv.h"
#include "createhelpers.h"
#include "editsession.h"
#include "openhooks.h"
#include "workfile.h"
#include "workfilelist.h"

#include "apprules.h"
#include "autodefer.h"
#include "closerules.h"
#include "contentops.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "dirnotify.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "handlelessrename.h"
#include "mapsession.h"
#include "netquery.h"
#include "objectops.h"
#include "objhandle.h"
#include "openrules.h"
#include "pool.h"
#include "propparse.h"
#include "reloginwrap.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "userconfig.h"
#include "userflags.h"
#include "usersessions.h"

namespace {

// OUTLOOK.EXE's application class.
constexpr UCHAR AppClassMail = 0x80;
// GeneralOptions: new content under a temporary name goes up silently.
constexpr ULONG GeneralSilentTempUpload = 0x800000;
// AdminOptions: no rescue copy after a failed upload.
constexpr ULONG AdminNoRescueCopy = 0x10000000;
// Folder changes reported after uploads.
constexpr ULONG FilterCreated = 0x40;
constexpr ULONG FilterSmartSave = 0x18;

// The mail program: by its class, or by its image where the short-path rule
// of the create made its class the plain rule class.
BOOLEAN IsMailProgram(const PlvFobxExtension* Open)
{
    return (Open->AppClass & AppClassMail) != 0 || ImageName_IsOutlook(Open->ImageName);
}

PlvMapSession* SessionOf(PlvClose* C) { return RxContext_GetMapSession(C->RxContext); }
PCUNICODE_STRING NetRootNameOf(PlvClose* C) { return C->RxContext->pFcb->pNetRoot->pNetRootName; }

VOID RecomputeAttributes(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    PlvHttp_ComputeAttributes(RxContext_GetUserFlags(C->State, C->RxContext), FALSE, Open->OwnerId,
                              Open->LockOwnerId, RxContext_GetUserNumber(C->RxContext),
                              Open->BasicInfo.FileAttributes, &Open->BasicInfo.FileAttributes);
}

VOID ReleaseReadCaches(PlvClose* C)
{
    if (PlvCloseHooks.ReadCacheReleaseOnOpenClose != NULL)
        PlvCloseHooks.ReadCacheReleaseOnOpenClose(C->RxContext, C->Open);
}

// The work file of a failed upload into the user's temporary folder, unless
// the administrator turned that off; 0x2000000 when it was saved.
VOID SaveRescueCopy(PlvClose* C)
{
    if ((PlvAdminOptions & AdminNoRescueCopy) != 0)
        return;
    if (PlvWorkFile_SaveLocalCopyForOpen(C->State, C->RxContext, C->FcbExt, C->Open) == STATUS_SUCCESS)
        C->ActivityCode |= 0x2000000;
}

// The edit session of a check-in handed to user mode takes the open's work
// file; a work file it held before goes. FALSE when it could not.
BOOLEAN UpdateEditSession(PlvClose* C)
{
    UString Previous{};
    NTSTATUS Status = PlvEditSessionList_UpdateFromClose(C->State, C->RxContext, C->Open, C->Open->WorkFilePath,
                                                         &Previous);
    if (NT_SUCCESS(Status) && Previous.Length != 0) {
        UNICODE_STRING Current;
        RtlInitUnicodeString(&Current, C->Open->WorkFilePath);
        if (!UniStr_Equal(&Previous, &Current, TRUE))
            Filesys_DeleteFile(Previous.Buffer);
    }
    AString_Free(&Previous);
    return NT_SUCCESS(Status);
}

// The open's name (or the record's CurrentName) in its folder.
BOOLEAN TargetPath(PlvClose* C, UString* Path)
{
    return PlvClose_JoinPath(&C->Folder, C->TargetName.Length != 0 ? &C->TargetName : &C->Leaf, Path);
}

// An editor's save of created content into the object of a renamed-away
// document: one new version of that object under its current name.
NTSTATUS UploadSmartSave(PlvClose* C, PlvWorkFileCopy* Record)
{
    PlvFobxExtension* Open = C->Open;
    PlvWorkFileRecord* R = &Record->Record;
    NTSTATUS Status;
    UNICODE_STRING Current;
    RtlInitUnicodeString(&Current, R->CurrentName);
    PlvClose_SetNameUtf8(Open, &Current);
    C->WorkFileFate &= ~PLV_FATE_UPLOAD;
    // The upload reads the record's work file by its path, and that may be
    // this open's own: its handle goes first, as for any upload.
    PlvWorkFile_Delete(Open, FALSE);
    LONGLONG Size = -1;
    Status = PlvNetUploadLVFileVersion2(C->RxContext, R->ObjectHandle, R->WorkFilePath, &Current, &Size, Open);
    if (Status != STATUS_SUCCESS) {
        C->UploadFailed = TRUE;
        if (PlvClose_IsRescueError(Status)) {
            C->ActivityCode |= 0x10000;
            UNICODE_STRING Parent;
            RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
            if ((PlvAdminOptions & AdminNoRescueCopy) == 0 &&
                PlvWorkFile_SaveLocalCopy(C->State, C->RxContext, &Parent, NULL, &Current, R->WorkFilePath) ==
                    STATUS_SUCCESS)
                C->ActivityCode |= 0x2000000;
        }
    } else {
        C->ReportAction = FILE_ACTION_MODIFIED;
        C->ReportFilter = FilterSmartSave;
        C->ActivityCode |= 0x10;
        if (Open->AppClass == 0 || (R->Flags & PLV_WORK_LOCKED) != 0) {
            if (PlvNetLockLVObject(C->RxContext, R->ObjectHandle, Open, TRUE) == STATUS_SUCCESS) {
                UString Path{};
                UNICODE_STRING Handle;
                RtlInitUnicodeString(&Handle, R->ObjectHandle);
                if (PlvClose_JoinPath(&C->Folder, &Current, &Path))
                    SetCheckinInfo(C->State, C->RxContext, Open, R->ObjectHandle, &Path);
                AString_Free(&Path);
                PlvEntryChanges Changes = {NULL, Size, Open->BasicInfo.FileAttributes, Open->ModifierId,
                                           (LONG)Open->LockOwnerId, &Open->BasicInfo.LastWriteTime};
                PlvDirectoryCache_UpdateByHandleForContext(C->State, C->RxContext, &Handle, &Changes);
            }
        }
        PlvReportChange(SessionOf(C), &C->Folder, &Current, C->ReportFilter, FILE_ACTION_MODIFIED);
    }
    if (Open->WorkFilePath[0] != 0)
        Filesys_Touch(Open->WorkFilePath);
    return Status;
}

// A file that an editor wrote under a temporary name and renamed onto a
// document: a record that carries the document and its current name.
NTSTATUS CheckSmartSave(PlvClose* C, PlvWorkFileCopy* Record)
{
    PlvWorkFileRecord* R = &Record->Record;
    C->WorkFileFate &= ~(PLV_FATE_SMART_SAVE | PLV_FATE_UPLOAD);
    UNICODE_STRING OpenHandle, RecordHandle, Parent;
    RtlInitUnicodeString(&OpenHandle, C->Open->ObjectHandle);
    RtlInitUnicodeString(&RecordHandle, R->ObjectHandle);
    RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
    if (PlvClose_IsDocumentHandle(C->FcbExt->ObjectHandle)) {
        if (R->CurrentName[0] != 0 && RecordHandle.Length != 0 && UniStr_Equal(&OpenHandle, &RecordHandle, FALSE))
            C->WorkFileFate |= PLV_FATE_SMART_SAVE;
    } else if (C->Open->Renamed && R->CurrentName[0] != 0) {
        if (RecordHandle.Length != 0) {
            C->WorkFileFate |= PLV_FATE_SMART_SAVE;
        } else if (UniStr_Equal(&OpenHandle, &Parent, FALSE)) {
            // Saved under the record's name into the folder: a new document
            // of that name. The upload goes ahead even when the rename fails.
            C->WorkFileFate |= PLV_FATE_UPLOAD;
            UNICODE_STRING Current;
            RtlInitUnicodeString(&Current, R->CurrentName);
            PlvWorkFile_Rename(C->State, C->RxContext, C->Open, &Current, 0, NULL);
        }
    }
    if ((C->WorkFileFate & PLV_FATE_SMART_SAVE) == 0)
        return STATUS_SUCCESS;
    return UploadSmartSave(C, Record);
}

// A check-in of a new document handed to user mode: its check-in
// information and edit session keep it until then.
NTSTATUS KeepNewDocumentForCheckin(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    if (!SetCheckinInfo(C->State, C->RxContext, Open, C->FcbExt->ObjectHandle, &C->Name))
        return STATUS_INTERNAL_ERROR;
    NTSTATUS Status = PlvEditSessionList_CopyByPath(C->State, NetRootNameOf(C), &C->Name, PLV_EDIT_MODE_EITHER, NULL);
    if (Status == STATUS_NO_SUCH_FILE) {
        UNICODE_STRING Parent, Handle;
        RtlInitUnicodeString(&Parent, Open->ObjectHandle);
        RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
        Status = PlvEditSessionList_AddForClose(C->State, C->RxContext, &Parent, &Handle, &C->Name, Open->ImageName,
                                                Open->ProcessId);
    }
    if (!NT_SUCCESS(Status) || !UpdateEditSession(C))
        return STATUS_INTERNAL_ERROR;
    Open->ServerChanged = 0;
    return STATUS_SUCCESS;
}

// An upload of a new document that failed, or a check-in of one that
// nothing could keep for later: with a rescue error the content is saved
// into the user's temporary folder and the failure posted.
VOID NewDocumentFailed(PlvClose* C, NTSTATUS Status)
{
    C->UploadFailed = TRUE;
    if (!PlvClose_IsRescueError(Status))
        return;
    C->ActivityCode |= 0x20000 | 0x10000;
    SaveRescueCopy(C);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, C->Open->ObjectHandle);
    PlvClose_PostWithStatus(C, Status, &C->Leaf, &Handle);
}

// Whether the server's current version of the document Handle holds
// exactly the bytes of the open's work file: an upload whose reply came too
// late may have been stored all the same. Read range by range and compared;
// any failure or difference answers FALSE.
BOOLEAN ServerHoldsWorkFile(PlvClose* C, PCWSTR Handle)
{
    constexpr ULONG Chunk = 0x10000;
    PlvFobxExtension* Open = C->Open;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;
    if (Size <= 0 || Handle[0] == 0)
        return FALSE;
    HANDLE File = Filesys_Open(Open->WorkFilePath, FSOPEN_READ_SHARED);
    auto* Server = File != NULL ? (PUCHAR)Pool_Alloc(2 * Chunk, PLV_TAG_MISC) : NULL;
    PlvServerOp Op{};
    BOOLEAN Same = Server != NULL && PlvServerOp_InitForContext(PLVOP_READFILE, &Op, C->RxContext, Handle);
    BOOLEAN OpMade = Same;
    for (LONGLONG Offset = 0; Same && Offset < Size;) {
        PUCHAR Local = Server + Chunk;
        PlvServerOp_SetRange(&Op, Offset, Chunk, Server);
        NTSTATUS Status = PlvHttp_ReadFileWithRelogin(C->RxContext, &Op);
        const auto* Info = static_cast<const HttpRangeInfo*>(Op.Results);
        LARGE_INTEGER At;
        At.QuadPart = Offset;
        ULONG Read = 0;
        Same = Status == STATUS_SUCCESS && Info != NULL && Info->Total == (ULONGLONG)Size && Info->DataSize != 0 &&
               Info->DataSize <= Chunk && Filesys_Read(File, &At, Local, Info->DataSize, &Read) &&
               Read == Info->DataSize && RtlEqualMemory(Server, Local, Read);
        if (Same)
            Offset += Read;
        Pool_Free(Op.Results);
        Op.Results = NULL;
        PlvServerOp_FreeStrings(&Op.Result);
    }
    if (OpMade)
        PlvServerOp_Free(&Op);
    Pool_Free(Server);
    Filesys_Close(File);
    return Same;
}

// A new document whose upload failed but may have been stored all the
// same: the document of the uploaded name in the open's folder, when it
// holds exactly the work file's bytes, is the one the upload made. Its
// handle goes into NewHandle and the open takes its owner and lock as from
// a successful upload.
BOOLEAN ServerHoldsNewDocument(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    PlvDirEntry* Entry = NULL;
    UString Name{};
    NTSTATUS Found = STATUS_INSUFFICIENT_RESOURCES;
    if (UString_AssignUtf8(&Name, Open->NameUtf8, -1))
        Found = PlvNetQuerySingleEntryWithRelogin(C->RxContext, 0, Open->ObjectHandle, &Name, 0, NULL, &Entry);
    AString_Free(&Name);
    if (Found != STATUS_SUCCESS || Entry == NULL)
        return FALSE;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    BOOLEAN Held = PlvClose_IsDocumentHandle(Handle.Buffer) && ServerHoldsWorkFile(C, Handle.Buffer) &&
                   AString_AssignUniStr(&C->NewHandle, &Handle);
    if (Held) {
        Open->VersionNumber = 1;
        Open->OwnerId = Entry->OwnerId;
        Open->LockOwnerId = Entry->LockOwnerId;
        PlvHttp_ComputeAttributes(RxContext_GetUserFlags(C->State, C->RxContext), FALSE, Open->OwnerId,
                                  Open->LockOwnerId, RxContext_GetUserNumber(C->RxContext),
                                  Open->BasicInfo.FileAttributes, &Open->BasicInfo.FileAttributes);
    }
    Pool_Free(Entry);
    return Held;
}

NTSTATUS UploadNewDocument(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    PMRX_V_NET_ROOT VNetRoot = RxContext_GetVNetRoot(C->RxContext);
    if ((PlvGeneralOptions & GeneralSilentTempUpload) != 0 &&
        (Name_IsTempByPattern(&C->Leaf, NULL) ||
         Name_IsTempByAppPattern(C->State, &C->Leaf, Open->ImageName, Open->SilentCheckinApp)))
        Open->SilentCheckinApp = 1;
    PlvWorkFileList_SetFlags(C->State, VNetRoot, Open, PLV_WORK_SET_UPLOADING);
    PlvDirectoryQueryLock_Acquire(C->State, C->RxContext);
    NTSTATUS Status = PlvNetUploadLVFileWithRelogin(C->RxContext, Open, &C->NewHandle, !Open->SilentCheckinApp);
    PlvDirectoryQueryLock_Release(C->State, C->RxContext);
    // As for an edit: a reply lost after the server stored the document.
    if (PlvClose_IsRescueError(Status) && ServerHoldsNewDocument(C))
        Status = STATUS_SUCCESS;
    if (!Open->WorkFileInvalid && Open->WorkFileHandle != NULL)
        PlvWorkFileList_SetFlags(C->State, VNetRoot, Open, PLV_WORK_SET_UPLOADED);
    if (Status == STATUS_PENDING) {
        Status = KeepNewDocumentForCheckin(C);
        if (Status != STATUS_SUCCESS)
            NewDocumentFailed(C, Status);
    } else if (Status != STATUS_SUCCESS) {
        NewDocumentFailed(C, Status);
    } else {
        C->ReportAction = FILE_ACTION_ADDED;
        C->ReportFilter = FilterCreated;
        C->ActivityCode |= 0x20;
        PlvClose_SetFcbHandle(C->RxContext->pFcb, C->NewHandle.Buffer);
        PlvClose_CountInFolder(C, 1);
        C->FcbExt->FcbFlags |= PLV_FCB_CREATED;
        if (Open->ObjectType == 0)
            Open->ObjectType = 3;
        PlvHandlelessRename_OnClose(C->State, C->RxContext, C->FcbExt, Open, &C->Folder, &C->Leaf);
        PlvEditSessionList_RemoveByPath(C->State, NetRootNameOf(C), &C->Name, PLV_EDIT_MODE_OTHER);
        if ((Open->AppClass == 0 && !Open->SilentCheckinApp) || Open->LockedByOpen != 0 ||
            (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0) {
            if (PlvClose_SetCheckinInfoForName(C->State, C->RxContext, Open, C->NewHandle.Buffer, &C->Name)) {
                Status = PlvNetLockLVObjectWithRelogin(C->RxContext, C->FcbExt->ObjectHandle, TRUE);
                if (Status == STATUS_SUCCESS) {
                    Open->LockOwnerId = Open->OwnerId;
                    RecomputeAttributes(C);
                    C->ActivityCode |= 0x100;
                }
            }
        } else if (Open->AppClass != 0) {
            Open->BasicInfo.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        PlvReportChange(SessionOf(C), &C->Folder, &C->Leaf, C->ReportFilter, C->ReportAction);
        ServerOpHooks_PostForFcb(C->RxContext->pRelevantSrvOpen, &C->Leaf, &C->Folder, NULL, C->ActivityCode);
    }
    if (Open->WorkFilePath[0] != 0)
        Filesys_Touch(Open->WorkFilePath);
    return Status;
}

// Content this open created.
NTSTATUS DecideNewContent(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    PlvWorkFileCopy* Record;
    switch (Open->OpenKind) {
    case PlvOpenKind_LocalFolder:
        Status = PlvClose_UnlockAndResync(C->RxContext, &C->Name, Open);
        break;
    case PlvOpenKind_TempName:
        Record = PlvClose_GetRecord(C);
        if (Record == NULL) {
            Status = STATUS_NO_SUCH_FILE;
            break;
        }
        if ((Record->Record.Flags & PLV_WORK_LOCKED) != 0)
            Open->LockedByOpen = 1;
        Status = CheckSmartSave(C, Record);
        break;
    case PlvOpenKind_Hidden:
        Status = STATUS_SUCCESS;
        break;
    case PlvOpenKind_SaveTemp: {
        Status = STATUS_SUCCESS;
        if (PlvClose_GetRecord(C) == NULL ||
            PlvEditSessionList_CopyByPath(C->State, NetRootNameOf(C), &C->Name, PLV_EDIT_MODE_SAVE, NULL) !=
                STATUS_NO_SUCH_FILE)
            break;
        UNICODE_STRING Folder;
        RtlInitUnicodeString(&Folder, Open->ObjectHandle);
        Status = PlvEditSessionList_AddForSaveTempName(C->State, C->RxContext, &Folder, NULL, &C->Name,
                                                       Open->ImageName, Open->ProcessId);
        if (Status == STATUS_INVALID_DEVICE_REQUEST || Status == STATUS_NO_SUCH_FILE)
            Status = STATUS_SUCCESS;
        break;
    }
    case PlvOpenKind_ServerObject:
        // Only a write makes created content local-only: a file created
        // and closed without one is an empty document all the same.
    case PlvOpenKind_LocalOnly:
        if (IsMailProgram(Open) && Open->StandardInfo.EndOfFile.QuadPart == 0) {
            // The mail program's empty placeholder stays local.
            Open->ServerChanged = 0;
            Status = STATUS_SUCCESS;
        } else {
            C->WorkFileFate |= PLV_FATE_UPLOAD;
        }
        break;
    default:
        break;
    }
    if (Open->CheckinUiFailed) {
        C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        Status = STATUS_ACCESS_DENIED;
    }
    if ((C->WorkFileFate & PLV_FATE_UPLOAD) != 0)
        Status = UploadNewDocument(C);
    return Status;
}

// A temporary name of an existing object whose content an editor's save
// folds into the record's object: TargetName becomes the record's current
// name.
VOID TestTempNameSmartSave(PlvClose* C, PlvWorkFileCopy* Record)
{
    PlvWorkFileRecord* R = &Record->Record;
    PlvFobxExtension* Open = C->Open;
    C->WorkFileFate &= ~PLV_FATE_SMART_SAVE;
    if ((R->Flags & PLV_WORK_LOCKED) != 0)
        Open->LockedByOpen = 1;
    UNICODE_STRING OpenHandle, RecordHandle;
    RtlInitUnicodeString(&OpenHandle, Open->ObjectHandle);
    RtlInitUnicodeString(&RecordHandle, R->ObjectHandle);
    if (PlvClose_IsDocumentHandle(C->FcbExt->ObjectHandle)) {
        if (UniStr_Equal(&OpenHandle, &RecordHandle, FALSE))
            C->WorkFileFate |= PLV_FATE_SMART_SAVE;
    } else if (OpenHandle.Length != 0 || RecordHandle.Length != 0) {
        if (RecordHandle.Length != 0 && Open->Renamed &&
            (Name_IsTempByAppPattern(C->State, &C->Leaf, Open->ImageName, Open->SilentCheckinApp) ||
             Name_IsTempByPattern(&C->Leaf, NULL)))
            C->WorkFileFate |= PLV_FATE_SMART_SAVE;
        if (PlvOpenHooks.ReadCacheReleaseForContext != NULL && RecordHandle.Length != 0)
            PlvOpenHooks.ReadCacheReleaseForContext(C->RxContext, R->ObjectHandle);
    } else if ((R->Flags & PLV_WORK_TOOK_LOCAL_CONTENT) != 0) {
        RtlCopyMemory(Open->ObjectHandle, C->FcbExt->ParentHandle, sizeof Open->ObjectHandle);
        C->WorkFileFate |= PLV_FATE_SMART_SAVE;
    }
    if ((C->WorkFileFate & PLV_FATE_SMART_SAVE) != 0 && R->CurrentName[0] != 0) {
        AString_Free(&C->TargetName);
        UString_Assign(&C->TargetName, R->CurrentName, -1);
        UNICODE_STRING Current;
        RtlInitUnicodeString(&Current, R->CurrentName);
        PlvClose_SetNameUtf8(Open, &Current);
    }
}

// The open's ObjectHandle names a folder class of the request's server;
// an FCB without object takes it.
BOOLEAN OpenNamesFolderClass(PlvClose* C)
{
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, C->Open->ObjectHandle);
    if (Handle.Length == 0 || !ClassList_IsFolderForContext(C->State, &Handle, C->RxContext))
        return FALSE;
    if (C->FcbExt->ObjectHandle[0] == 0) {
        RxAcquireExclusiveFcbResourceInMRx(C->RxContext->pFcb);
        RtlCopyMemory(C->FcbExt->ObjectHandle, C->Open->ObjectHandle, sizeof C->FcbExt->ObjectHandle);
        RxReleaseFcbResourceInMRx(C->RxContext->pFcb);
    }
    return TRUE;
}

// With the user's edit-session rule and saves left to the later check-in:
// the editor's temporary file stays with the edit session of the document
// instead of going up now.
VOID KeepTempNameForCheckin(PlvClose* C, PlvWorkFileCopy* Record)
{
    PlvFobxExtension* Open = C->Open;
    PlvWorkFileRecord* R = &Record->Record;
    UNICODE_STRING Current, Parent, Handle;
    RtlInitUnicodeString(&Current, R->CurrentName);
    RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    NTSTATUS Session = PlvEditSessionList_ExistsForOpen(C->State, C->RxContext, Open);
    if (Session != STATUS_SUCCESS) {
        Open->HasEditSession = 1;
        UString Path{};
        if (Open->Renamed && (R->Flags & PLV_WORK_RENAMED_AWAY) == 0 && PlvClose_JoinPath(&C->Folder, &Current, &Path)) {
            Session = PlvEditSessionList_AddForClose(C->State, C->RxContext, &Parent, &Handle, &Path, Open->ImageName,
                                                     Open->ProcessId);
            if (Session == STATUS_SUCCESS)
                SetCheckinInfo(C->State, C->RxContext, Open,
                               UniStr_Equal(&Handle, &Parent, FALSE) ? u"" : Open->ObjectHandle, &Path);
        }
        AString_Free(&Path);
    }
    if (Session == STATUS_SUCCESS) {
        if (Open->StandardInfo.DeletePending != 0) {
            if (PlvWorkFile_MoveToTmpFolder(C->State, C->RxContext, Open, TRUE) == STATUS_SUCCESS) {
                Open->ServerChanged = 0;
                C->WorkFileFate &= ~PLV_FATE_DELETE_ON_CLOSE;
            }
        } else if (C->TargetName.Length != 0) {
            PlvWorkFile_Rename(C->State, C->RxContext, Open, &C->TargetName, 0, NULL);
        }
        if (UpdateEditSession(C)) {
            Open->ServerChanged = 0;
            C->WorkFileFate &= ~(PLV_FATE_DELETE_ON_CLOSE | PLV_FATE_UPLOAD);
            PlvClose_UpdateEditSession(C->State, C->RxContext, Open, &C->Name, &C->Folder, Record);
            if (Current.Length != 0)
                ServerOpHooks_PostForFcb(C->RxContext->pRelevantSrvOpen, &Current, &C->Folder, NULL, 0x80000);
            else
                ServerOpHooks_PostForSrvOpen(C->RxContext, Open, 0x80000);
        }
    }
    if ((C->WorkFileFate & PLV_FATE_SMART_SAVE) == 0)
        C->WorkFileFate &= ~PLV_FATE_UPLOAD;
}

}  // namespace

VOID PlvClose_DecideTempName(PlvClose* C)
{
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    if (Record == NULL)
        return;
    TestTempNameSmartSave(C, Record);
    PlvFobxExtension* Open = C->Open;
    BOOLEAN SmartSave = (C->WorkFileFate & PLV_FATE_SMART_SAVE) != 0;
    if (Open->AppClass != 0) {
        if (!SmartSave) {
            if (Open->OpenKind == PlvOpenKind_TempName && !OpenNamesFolderClass(C))
                C->WorkFileFate &= ~PLV_FATE_UPLOAD;
            if (Open->OpenKind == PlvOpenKind_LocalOnly && IsMailProgram(Open))
                C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        } else if (Open->ServerChanged) {
            C->WorkFileFate |= PLV_FATE_UPLOAD;
            // The mail program closes a message it did not change again.
            if (IsMailProgram(Open) &&
                PlvClose_UpdateUserEventList(C->State, C->RxContext, Record->Record.ObjectHandle, Open))
                C->WorkFileFate &= ~(PLV_FATE_SMART_SAVE | PLV_FATE_UPLOAD);
        }
    } else if (RxContext_HasUserFlag(C->State, C->RxContext, PLV_USER_CHECKIN_DIALOG)) {
        if ((Record->Record.Flags & PLV_WORK_DECIDED) != 0)
            return;
        if (RxContext_HasUserFlag(C->State, C->RxContext, PLV_USER_DEFER_CHANGED) &&
            Open->OpenKind == PlvOpenKind_TempName)
            KeepTempNameForCheckin(C, Record);
        else if (Open->ObjectHandle[0] == 0)
            C->WorkFileFate &= ~PLV_FATE_UPLOAD;
    } else {
        if (Open->OpenKind == PlvOpenKind_TempName || Open->OpenKind == PlvOpenKind_LocalOnly)
            OpenNamesFolderClass(C);
        C->WorkFileFate |= PLV_FATE_UPLOAD;
        if (C->TargetName.Length != 0 && !Open->ServerChanged)
            PlvWorkFile_Rename(C->State, C->RxContext, Open, &C->TargetName, 0, NULL);
    }
}

namespace {

// The re-lock after a new version: the application's rules and whether
// check-in information can be recorded for the object.
BOOLEAN DecideRelock(PlvClose* C, PlvWorkFileCopy* Record)
{
    PlvFobxExtension* Open = C->Open;
    if (((Open->AppClass != 0 || Open->SilentCheckinApp) && Open->LockedByOpen == 0 &&
         (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) == 0) ||
        (Record != NULL && (Record->Record.Flags & PLV_WORK_DECIDED) != 0))
        return FALSE;
    if (C->TargetName.Length != 0) {
        UString Path{};
        BOOLEAN Relock = TargetPath(C, &Path) && PlvClose_SetCheckinInfo(C->State, C->RxContext, Open,
                                                                         Open->ObjectHandle, &Path);
        AString_Free(&Path);
        return Relock;
    }
    return PlvClose_SetCheckinInfo(C->State, C->RxContext, Open, Open->ObjectHandle, &C->Name);
}

VOID AfterExistingUpload(PlvClose* C, BOOLEAN NewDocument)
{
    PlvFobxExtension* Open = C->Open;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    BOOLEAN Relock = DecideRelock(C, Record);
    ReleaseReadCaches(C);
    Create_RecordUserFile(C->State, C->RxContext);
    if (Relock && PlvNetLockLVObject(C->RxContext, Open->ObjectHandle, Open, TRUE) == STATUS_SUCCESS) {
        C->ActivityCode &= ~0x200;
        C->ActivityCode |= 0x100;
    }
    RecomputeAttributes(C);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    if (PlvEditSessionList_Remove(C->State, C->RxContext, &Handle, PLV_EDIT_MODE_OTHER) == STATUS_SUCCESS &&
        !Relock)
        UnsetCheckinInfo(C->State, C->RxContext, Open->ProcessId, Open->ObjectHandle, NULL);
    PlvEditSessionList_ResetCloseCount(C->State, C->RxContext, Open);
    if (!NewDocument || Relock) {
        PlvEntryChanges Changes = {NULL, Open->StandardInfo.EndOfFile.QuadPart, Open->BasicInfo.FileAttributes,
                                   Open->ModifierId, (LONG)Open->LockOwnerId, &Open->BasicInfo.LastWriteTime};
        UNICODE_STRING Parent;
        RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
        PlvDirectoryCache_UpdateByHandleForContext(C->State, C->RxContext, &Handle, &Changes);
        PlvDirectoryCache_StampChainForContext(C->State, C->RxContext, &Parent, PLV_STAMP_CONFIRMED);
    }
    if (C->TargetName.Length == 0)
        UString_AssignUniStr(&C->TargetName, &C->Leaf);
}

// An upload of existing content that failed, or a check-in of it that
// nothing could keep for later: with a rescue error the content is saved
// into the user's temporary folder.
VOID ExistingFailed(PlvClose* C, NTSTATUS Status)
{
    PlvFobxExtension* Open = C->Open;
    C->UploadFailed = TRUE;
    if (!PlvClose_IsRescueError(Status))
        return;
    if (!Open->SilentCheckinApp)
        SetCheckinInfo(C->State, C->RxContext, Open, Open->ObjectHandle, &C->Name);
    // The failure is posted under the name, which tells the user where the
    // rescue copy came from.
    if (C->TargetName.Length == 0)
        UString_AssignUtf8(&C->TargetName, Open->NameUtf8, -1);
    SaveRescueCopy(C);
    C->ActivityCode |= 0x10000;
    C->ReportAction = 0;
}

// Content of an existing object: a new version of a document, else a new
// document of the open's folder.
NTSTATUS UploadExisting(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    BOOLEAN NewVersion = PlvClose_IsDocumentHandle(C->FcbExt->ObjectHandle);
    NTSTATUS Status;
    if (NewVersion) {
        Status = PlvNetUploadLVFileWithRelogin(C->RxContext, Open, NULL, !Open->SilentCheckinApp);
        // A reply that came too late, for a version the server stored all
        // the same: nothing is lost, and no rescue copy says otherwise.
        if (PlvClose_IsRescueError(Status) && ServerHoldsWorkFile(C, C->FcbExt->ObjectHandle))
            Status = STATUS_SUCCESS;
        if (Status == STATUS_SUCCESS) {
            if (Open->ObjectType == 0)
                Open->ObjectType = 3;
            Open->ChangeCount = 0;
            C->ReportAction = FILE_ACTION_MODIFIED;
            C->ReportFilter = PLV_CLOSE_FILTER_MODIFIED;
            C->ActivityCode |= 0x210;
        } else {
            C->ActivityCode |= 0x10000;
        }
    } else {
        PlvDirectoryQueryLock_Acquire(C->State, C->RxContext);
        Status = PlvNetUploadLVFileWithRelogin(C->RxContext, Open, &C->NewHandle, !Open->SilentCheckinApp);
        PlvDirectoryQueryLock_Release(C->State, C->RxContext);
        if (Status == STATUS_SUCCESS) {
            PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
            if (Record != NULL && Record->Record.CurrentName[0] != 0)
                C->WorkFileFate |= PLV_FATE_RECORD_NAME;
            Open->ChangeCount = 0;
            PlvClose_SetFcbHandle(C->RxContext->pFcb, C->NewHandle.Buffer);
            if (Open->ObjectType == 0)
                Open->ObjectType = 3;
            // The mail program's next close of the same content is no change.
            if (IsMailProgram(Open))
                PlvClose_UpdateUserEventList(C->State, C->RxContext, C->FcbExt->ObjectHandle, Open);
            if (C->TargetName.Length == 0)
                UString_AssignUtf8(&C->TargetName, Open->NameUtf8, -1);
            PlvHandlelessRename_OnClose(C->State, C->RxContext, C->FcbExt, Open, &C->Folder, &C->TargetName);
            UNICODE_STRING Handle;
            RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
            PlvDirectoryCache_UpdateFromClose(C->State, C->RxContext, &Handle, &C->TargetName, Open);
            PlvClose_CountInFolder(C, 1);
            RtlCopyMemory(Open->ObjectHandle, C->FcbExt->ObjectHandle, sizeof Open->ObjectHandle);
            C->ReportAction = FILE_ACTION_ADDED;
            C->ActivityCode |= 0x220;
            C->NewHandleUsed = TRUE;
        } else {
            C->ActivityCode |= 0x20000;
        }
    }
    if (Open->WorkFilePath[0] != 0)
        Filesys_Touch(Open->WorkFilePath);
    if (Status == STATUS_PENDING) {
        Status = PlvClose_SaveCheckinInfo(C->State, C->RxContext, Open, &C->Name);
        if (Status == STATUS_SUCCESS && UpdateEditSession(C)) {
            Open->ServerChanged = 0;
            C->ActivityCode &= ~(0x10000 | 0x20000);
        } else {
            Status = STATUS_INTERNAL_ERROR;
            ExistingFailed(C, Status);
        }
    } else if (Status != STATUS_SUCCESS) {
        ExistingFailed(C, Status);
    } else {
        AfterExistingUpload(C, !NewVersion);
    }
    return Status;
}

// With the user's edit-session rule, a document whose edit session is
// still open takes the content into that session for its later check-in
// instead of uploading it now; without a session one is made for an editor
// (neither a console program nor the mail program), which keeps the content
// when saves are not all left to the check-in and the spreadsheet rule
// lets this save wait. FALSE when the content goes up now.
BOOLEAN KeepForEditSession(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    NTSTATUS Found = Open->Renamed ? PlvEditSessionList_ExistsForOpen(C->State, C->RxContext, Open)
                                   : PlvEditSessionList_CopyByPath(C->State, NetRootNameOf(C), &C->Name,
                                                                   PLV_EDIT_MODE_EITHER, NULL);
    if (Found != STATUS_SUCCESS) {
        if (Create_IsConsoleApp(C->RxContext, Open->ImageName) || ImageName_IsOutlook(Open->ImageName))
            return FALSE;
        return NT_SUCCESS(PlvClose_UpdateEditSession(C->State, C->RxContext, Open, &C->Name, &C->Folder, NULL)) &&
               !RxContext_HasUserFlag(C->State, C->RxContext, PLV_USER_DEFER_CHANGED) &&
               PlvCanDeferNonSmartSaveAlways(C->RxContext, &C->Leaf, Open);
    }
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    if (NT_SUCCESS(PlvEditSessionList_UpdateFromClose(C->State, C->RxContext, Open, NULL, NULL)) &&
        RxContext_HasUserFlag(C->State, C->RxContext, PLV_USER_DEFER_CHANGED) &&
        PlvOpenFile_Lookup(C->RxContext, Open->ProcessId, &C->Name, &Handle) == STATUS_NOT_FOUND)
        SetCheckinInfo(C->State, C->RxContext, Open, Open->ObjectHandle, &C->Name);
    ServerOpHooks_PostForSrvOpen(C->RxContext, Open, 0x80000);
    return TRUE;
}

NTSTATUS DecideExistingContent(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    NTSTATUS Status = STATUS_SUCCESS;
    C->WorkFileFate |= PLV_FATE_UPLOAD;
    switch (Open->OpenKind) {
    case PlvOpenKind_LocalFolder:
        // A local folder's file is its own content: it goes up from there.
        C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        Status = PlvClose_AfterUpload(C->RxContext, &C->Name, Open);
        break;
    case PlvOpenKind_Hidden:
    case PlvOpenKind_SaveTemp:
        C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        break;
    default:
        if (Name_IsTempForOpen(&C->Leaf, Open))
            PlvClose_DecideTempName(C);
        else if (Open->OpenKind == PlvOpenKind_TempName && PlvClose_GetRecord(C) != NULL)
            C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        else if (RxContext_HasUserFlag(C->State, C->RxContext, PLV_USER_CHECKIN_DIALOG) && KeepForEditSession(C))
            C->WorkFileFate &= ~PLV_FATE_UPLOAD;
        break;
    }
    if ((C->WorkFileFate & PLV_FATE_UPLOAD) != 0)
        Status = UploadExisting(C);
    ReleaseReadCaches(C);
    if (C->ReportAction != 0 && C->TargetName.Length != 0)
        PlvReportChange(SessionOf(C), &C->Folder, &C->TargetName,
                        C->ReportFilter != 0 ? C->ReportFilter : PLV_CLOSE_FILTER_MODIFIED, C->ReportAction);
    if (C->ActivityCode != 0 && C->TargetName.Length != 0) {
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, Open->ObjectHandle);
        PlvClose_PostWithStatus(C, Status, &C->TargetName, &Handle);
    }
    if ((C->ActivityCode & 0x300) != 0)
        PlvWorkFileList_SetFlags(C->State, RxContext_GetVNetRoot(C->RxContext), Open,
                                 PLV_WORK_SET_CHANGED | PLV_WORK_SET_LOCKED);
    return Status;
}

// Opens made while the file was new all created its content, and the
// close of the first made the document: the content of the later ones is a
// new version of it, never a second document of the name. (Creates and
// closes of one file never overlap, so a create after that close finds the
// document itself.)
BOOLEAN CreatedByEarlierClose(PlvClose* C)
{
    ULONG Kind = C->Open->OpenKind;
    return (C->FcbExt->FcbFlags & PLV_FCB_CREATED) != 0 && PlvClose_IsDocumentHandle(C->FcbExt->ObjectHandle) &&
           (Kind == PlvOpenKind_ServerObject || Kind == PlvOpenKind_LocalOnly);
}

}  // namespace

NTSTATUS PlvClose_DecideUpload(PlvClose* C)
{
    switch (C->Open->CreateAction) {
    case FILE_CREATED:
        if (!CreatedByEarlierClose(C))
            return DecideNewContent(C);
        RtlCopyMemory(C->Open->ObjectHandle, C->FcbExt->ObjectHandle, sizeof C->Open->ObjectHandle);
        C->Open->CreateAction = FILE_OPENED;
        return DecideExistingContent(C);
    case FILE_SUPERSEDED:
    case FILE_OPENED:
    case FILE_OVERWRITTEN:
        return DecideExistingContent(C);
    default:
        return STATUS_UNSUCCESSFUL;
    }
}
