// Close: the sequential upload's end, a new folder, the upload decision
// (closeupload.cpp), a server rename, the work file's fate and the delete
// on close, each step running when the open's state asks for it.
#include "close.h"

#include "checkininfo.h"
#include "closehelpers.h"
#include "closehooks.h"
#include "closepriv.h"
#include "deferredclose.h"
#include "editsession.h"
#include "workfile.h"
#include "workfilelist.h"

#include "checkinanswer.h"
#include "dircacheupdate.h"
#include "direntlist.h"
#include "direntry.h"
#include "dirnotify.h"
#include "eventlog.h"
#include "fshelp.h"
#include "handlelessrename.h"
#include "mapsession.h"
#include "nfcache.h"
#include "objectops.h"
#include "closerules.h"
#include "objhandle.h"
#include "openrules.h"
#include "pathutil.h"
#include "pool.h"
#include "proclist.h"
#include "propparse.h"
#include "psock.h"
#include "reloginwrap.h"
#include "sequploader.h"
#include "serveropshooks.h"
#include "settings.h"
#include "textutil.h"
#include "userconfig.h"
#include "userflags.h"
#include "usersessions.h"

PlvCloseServices PlvCloseHooks;

namespace {

// UpdateProcessInfo: a close.
constexpr ULONG ProcessCountClose = 0x2;
// The user's file event of a sequential upload.
constexpr ULONG FileEventSequential = 0x1;
// DeletePending of an open of an existing object asked to be deleted.
constexpr UCHAR DeleteExisting = 255;
// A delete that a silent check-in program asked for waits this long.
constexpr ULONG DelayedDeleteSeconds = 10;
// Event-log category of the delayed delete's record.
constexpr ULONG DelayedDeleteCategory = 7;
// Folder changes reported for objects added or removed.
constexpr ULONG FilterName = 0x40;
// RemoveEntry's naming bits of a close.
constexpr ULONG RemoveByClose = 256;

BOOLEAN UsageEventsOn()
{
    return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0;
}

VOID WriteCloseEvent(PlvClose* C, PCWSTR Routine, NTSTATUS Status)
{
    if (!UsageEventsOn())
        return;
    PlvFobxExtension* Open = C->Open;
    PLVSYSLOGPRINTF(Routine, Status, (ULONG)(ULONG_PTR)Open->WorkFileHandle, Open->BasicInfo.FileAttributes & 0xFF,
                    Open->CreateAction, (ULONG)Open->ProcessId,
                    (ULONG)(ULONG_PTR)C->RxContext->pRelevantFileObject, "%S\\%S (%s)", C->FcbExt->ParentHandle,
                    C->FcbExt->ObjectHandle, Open->NameUtf8);
}

// The process that closes when the open never learnt it.
VOID Prepare(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    if (Open->ProcessId == 0 && Open_RecordProcess(Open) == STATUS_SUCCESS) {
        Open->SilentCheckinApp = Create_IsSilentCheckinApp(C->RxContext, Open->ImageName);
        Open->ConsoleApp = Create_IsConsoleApp(C->RxContext, Open->ImageName);
        Open->AppClass = Create_ClassifyApp(C->RxContext, Open->ImageName);
    }
    if (!Open->StandardInfo.Directory && Open->ProcessId != 0)
        UpdateProcessInfo(C->State, (HANDLE)(ULONG_PTR)Open->ProcessId, Open->ImageName, ProcessCountClose);
    if (Open->RangeMapRefs != 0 && PlvCloseHooks.ReadCacheAdjustForClose != NULL)
        PlvCloseHooks.ReadCacheAdjustForClose(C->State, RxContext_GetMapSession(C->RxContext), C->FcbExt, Open);
}

// The content already went up while it was written.
NTSTATUS CloseSequential(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    // A stream deleted while it was written went nowhere: nothing to refresh.
    BOOLEAN Deleted = Open->UploadJob != NULL && (Open->UploadJob->Flags & UPLOAD_JOB_DELETE_REQUESTED) != 0 &&
                      Open->StandardInfo.DeletePending != 0;
    NTSTATUS Status = PlvSequentialUploader_Stop(C->RxContext, Open, &C->NewHandle);
    BOOLEAN Refresh = TRUE;
    if (Status == STATUS_SUCCESS && (Open->SeqUploadState & 0x80) != 0) {
        if (Open->VersionNumber == 0) {
            // Nothing went up: the work file is all there is.
            PlvWorkFile_Delete(Open, FALSE);
            Open->WorkFileHandle = NULL;
            Refresh = FALSE;
        } else {
            PlvWorkFile_Delete(Open, TRUE);
            PlvWorkFileList_RemoveForOpen(C->State, RxContext_GetVNetRoot(C->RxContext), Open, &C->Name);
            Open->WorkFileHandle = NULL;
            Open->BasicInfo.FileAttributes &= ~FILE_ATTRIBUTE_ARCHIVE;
            if (C->NewHandle.Length != 0)
                PlvClose_SetHandle(Open->ObjectHandle, C->NewHandle.Buffer);
        }
    }
    // A failed stream leaves the work file beside it closed but in place.
    if (Status != STATUS_SUCCESS && Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE)
        PlvWorkFile_Delete(Open, FALSE);
    if (Refresh && !Deleted) {
        if (Status == STATUS_SUCCESS)
            PlvClose_UpdateCache(C->State, C->RxContext, &C->Name, &C->Leaf, &C->Folder, C->NewHandle.Buffer, Open);
        UserConfig_RemoveFileEvent(C->State, C->RxContext, FileEventSequential, FALSE);
    }
    Open->StandardInfo.DeletePending = 0;
    PlvDirectoryQueryLock_Release(C->State, C->RxContext);
    return Status;
}

// A folder this open made exists only locally until now.
NTSTATUS CloseChangedFolder(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    if (Open->OpenKind == PlvOpenKind_LocalFolder)
        return STATUS_SUCCESS;
    if (Open->StandardInfo.DeletePending != 0) {
        Open->StandardInfo.DeletePending = 0;
        return STATUS_SUCCESS;
    }
    PlvDirectoryQueryLock_Acquire(C->State, C->RxContext);
    NTSTATUS Status = PlvNetCreateLVFolder(C->RxContext, Open, &C->NewHandle);
    PlvDirectoryQueryLock_Release(C->State, C->RxContext);
    if (Status == STATUS_SUCCESS) {
        PlvClose_SetFcbHandle(C->RxContext->pFcb, C->NewHandle.Buffer);
        // The server made a collection: its cached entry counts its members.
        if (Open->ObjectType == 0)
            Open->ObjectType = PLV_OBJECT_TYPE_COLLECTION;
        PlvClose_CountInFolder(C, 1);
        PlvHandlelessRename_OnClose(C->State, C->RxContext, C->FcbExt, Open, &C->Folder, &C->Leaf);
        PlvReportChange(RxContext_GetMapSession(C->RxContext), &C->Folder, &C->Leaf, FilterName,
                        FILE_ACTION_ADDED);
        C->ActivityCode |= 0x2000;
        ServerOpHooks_PostForFcb(C->RxContext->pRelevantSrvOpen, &C->Leaf, &C->Folder, NULL, C->ActivityCode);
    }
    return Status;
}

// An object made by this close joins its cached folder.
VOID AddCreatedObject(PlvClose* C)
{
    UNICODE_STRING Handle, Parent;
    RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
    RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
    PlvDirectoryCache_UpdateFromClose(C->State, C->RxContext, &Handle, &C->Name, C->Open);
    PlvDirectoryCache_StampChainForContext(C->State, C->RxContext, &Parent, PLV_STAMP_CONFIRMED);
}

// The check-in decision that another process of the record made for an
// unchanged file ends: its lock goes unless that process closes it itself.
NTSTATUS EndCheckinDecision(PlvClose* C, NTSTATUS Status)
{
    PlvFobxExtension* Open = C->Open;
    if (Open->OpenKind != PlvOpenKind_TempName && Open->OpenKind != PlvOpenKind_LocalOnly)
        return Status;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    if (Record == NULL || (Record->Record.Flags & PLV_WORK_DECIDED) == 0)
        return Status;
    PlvWorkFileRecord* R = &Record->Record;
    PlvWorkFileList_SetFlagsByWorkPath(C->State, RxContext_GetVNetRoot(C->RxContext), Open,
                                       R->Flags & ~PLV_WORK_DECIDED);
    UNICODE_STRING RecordImage, OpenImage, Current;
    RtlInitUnicodeString(&RecordImage, R->ImageName);
    RtlInitUnicodeString(&OpenImage, Open->ImageName);
    RtlInitUnicodeString(&Current, R->CurrentName);
    if (!UniStr_Equal(&RecordImage, &OpenImage, TRUE)) {
        Status = PlvNetLockLVObjectWithRelogin(C->RxContext, Open->ObjectHandle, FALSE);
        if (Status == STATUS_SUCCESS) {
            Open->LockOwnerId = 0;
            UNICODE_STRING Handle;
            RtlInitUnicodeString(&Handle, Open->ObjectHandle);
            Open->BasicInfo.FileAttributes = PlvClose_GetEntryAttributes(C->RxContext, &Handle, 0);
            PlvDirectoryCache_UpdateEntry(C->State, C->RxContext, &Handle, &C->Leaf, Open,
                                          PLV_DIRUPDATE_ATTRIBUTES | PLV_DIRUPDATE_UNLOCKED);
            PlvReportChange(RxContext_GetMapSession(C->RxContext), &C->Folder, &Current,
                            FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_ACTION_MODIFIED);
        }
    }
    C->ActivityCode |= 0x202;
    UNICODE_STRING RecordHandle;
    RtlInitUnicodeString(&RecordHandle, R->ObjectHandle);
    ServerOpHooks_PostForFcb(C->RxContext->pRelevantSrvOpen, &Current, &C->Folder, &RecordHandle, C->ActivityCode);
    PlvClose_ForgetRecordSession(C->State, C->RxContext, &C->Folder, Open->ProcessId, R);
    return Status;
}

// An editor's save moved the open onto a record: the server object takes
// the file's current name.
NTSTATUS RenameOnServer(PlvClose* C, NTSTATUS Status)
{
    PlvFobxExtension* Open = C->Open;
    if (!Open->SmartSaveRenamed || C->FcbExt->ObjectHandle[0] == 0)
        return Status;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    if (Record == NULL || (Record->Record.Flags & (PLV_WORK_RENAMED_AWAY | PLV_WORK_IDENTITY_TAKEN)) != 0)
        return Status;
    Status = PlvNetRenameForClose(C->RxContext, Open, C->FcbExt->ObjectHandle, NULL);
    if (Status != STATUS_SUCCESS) {
        Open->ServerChanged = 0;
    } else {
        C->RenamedOnServer = TRUE;
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
        PlvDirectoryCache_UpdateEntry(C->State, C->RxContext, &Handle, &C->Leaf, Open, PLV_DIRUPDATE_RENAME);
    }
    return Status;
}

// The object renamed at close whose delete then failed takes its own name
// back: the folder would show two objects of the file's name. The open
// keeps the name it stands for.
VOID UndoRenameOnServer(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    CHAR Name[sizeof Open->NameUtf8];
    RtlCopyMemory(Name, Open->NameUtf8, sizeof Name);
    if (PlvNetRenameForClose(C->RxContext, Open, C->FcbExt->ObjectHandle, &C->Leaf) == STATUS_SUCCESS) {
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
        PlvDirectoryCache_UpdateEntry(C->State, C->RxContext, &Handle, &C->Leaf, Open, PLV_DIRUPDATE_RENAME);
    }
    RtlCopyMemory(Open->NameUtf8, Name, sizeof Name);
}

// Closes the work file, deleting it when asked, unless an upload of this
// close failed: then it holds the only copy of the content.
VOID CloseWorkFile(PlvClose* C, BOOLEAN Delete)
{
    PlvWorkFile_Delete(C->Open, Delete && !C->UploadFailed);
}

NTSTATUS SettleWorkFile(PlvClose* C, NTSTATUS Status)
{
    PlvFobxExtension* Open = C->Open;
    PMRX_V_NET_ROOT VNetRoot = RxContext_GetVNetRoot(C->RxContext);
    if (Open->DeferredFetch && !Open->HasEditSession && Open->OpenKind != PlvOpenKind_ServerObject)
        Open->ServerChanged = 1;
    if (Open->StandardInfo.DeletePending != 0)
        return Status;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    ULONG Flags = Record != NULL ? Record->Record.Flags : 0;
    if ((Flags & PLV_WORK_FOLLOWS_NAME) != 0) {
        CloseWorkFile(C, Open->ServerChanged);
        PlvWorkFileList_Rename(C->State, VNetRoot, &C->Name, &Record->Record,
                               PLV_WORK_UPDATE_MOVE | PLV_WORK_UPDATE_DROP_OPENS);
    } else if (Open->Renamed && !Open->ServerChanged && (Flags & PLV_WORK_LOCKED) != 0 &&
               Record->Record.CurrentName[0] != 0) {
        CloseWorkFile(C, FALSE);
        UNICODE_STRING Current;
        RtlInitUnicodeString(&Current, Record->Record.CurrentName);
        Status = PlvWorkFile_Rename(C->State, C->RxContext, Open, &Current, 0, NULL);
        if (Status == STATUS_UNSUCCESSFUL) {
            Status = PlvWorkFileList_RemoveForOpen(C->State, VNetRoot, Open, &C->Name);
            // The work file that cannot follow its record goes, but never
            // with content that a failed upload left only here.
            if (!C->UploadFailed && Open->WorkFilePath[0] != 0)
                Status = Filesys_DeleteFile(Open->WorkFilePath);
        }
    } else {
        CloseWorkFile(C, Open->ServerChanged);
        PlvWorkFileList_RemoveForOpen(C->State, VNetRoot, Open, &C->Name);
    }
    return Status;
}

// The object leaves the caches and its folder's listing.
VOID ReportRemoved(PlvClose* C)
{
    UNICODE_STRING Handle, Parent;
    RtlInitUnicodeString(&Handle, C->FcbExt->ObjectHandle);
    RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
    if (PlvDirectoryCache_RemoveEntryForContext(C->State, C->RxContext, RemoveByClose, &Handle, &C->Leaf) ==
        STATUS_SUCCESS)
        PlvClose_CountInFolder(C, -1);
    PlvNFDircache_AddFromContext(C->State, C->RxContext, &Parent, &C->Leaf);
    PlvReportChange(RxContext_GetMapSession(C->RxContext), &C->Folder, &C->Leaf, FilterName, FILE_ACTION_REMOVED);
    UnsetCheckinInfo(C->State, C->RxContext, C->Open->ProcessId, C->FcbExt->ObjectHandle, &C->Name);
}

// A silent check-in program's delete of an existing document waits: the
// program may put the document back under its name (a save by delete and
// rename), and the deferred close then finds the record taken over.
BOOLEAN DelaysDelete(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    if (Open->StandardInfo.DeletePending != DeleteExisting || !Open->SilentCheckinApp ||
        C->FcbExt->ObjectHandle[0] == 0)
        return FALSE;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    if (Record != NULL && (Record->Record.Flags & PLV_WORK_IDENTITY_TAKEN) != 0)
        return FALSE;
    return Record != NULL ? Open->OpenKind == PlvOpenKind_LocalOnly : Open->OpenKind == PlvOpenKind_ServerObject;
}

// The record hands the close of its name to the deferred-close worker,
// which finds the folder by ParentHandleUtf8.
VOID MarkDeferred(PlvClose* C, PlvWorkFileRecord* R)
{
    R->Flags |= PLV_WORK_DEFERRED_CLOSE | PLV_WORK_IDENTITY_TAKEN;
    AString Parent{};
    RtlZeroMemory(R->ParentHandleUtf8, sizeof R->ParentHandleUtf8);
    if (AString_AssignWideUtf8(&Parent, C->FcbExt->ParentHandle, -1) && Parent.Length < sizeof R->ParentHandleUtf8)
        RtlCopyMemory(R->ParentHandleUtf8, Parent.Buffer, Parent.Length);
    AString_Free(&Parent);
    PlvWorkFileList_Rename(C->State, RxContext_GetVNetRoot(C->RxContext), &C->Name, R,
                           PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_DROP_OPENS);
}

// A new file that the user holds locked and deletes may come back under
// its name (a save by delete and rename): its close is put off and its
// check-in information kept for the document.
BOOLEAN DefersDelete(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    return Open->OpenKind == PlvOpenKind_LocalOnly && Open->LockOwnerId == RxContext_GetUserNumber(C->RxContext) &&
           PlvClose_GetRecord(C) != NULL && Close_CanDefer(C->RxContext, Open);
}

NTSTATUS DeferDelete(PlvClose* C)
{
    PlvWorkFileRecord* R = &PlvClose_GetRecord(C)->Record;
    MarkDeferred(C, R);
    SetCheckinInfo(C->State, C->RxContext, C->Open, R->ObjectHandle, &C->Name);
    PlvWorkFile_Delete(C->Open, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS DelayDelete(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    NTSTATUS Status = STATUS_SUCCESS;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    if (Record == NULL && NT_SUCCESS(PlvWorkFileList_AddForOpen(C->State, C->RxContext->pRelevantSrvOpen, Open, &C->Name))) {
        C->RecordLooked = FALSE;
        Record = PlvClose_GetRecord(C);
    }
    if (Record != NULL) {
        PlvWorkFileRecord* R = &Record->Record;
        MarkDeferred(C, R);
        Status = PlvDeferredClose_StartForClose(C->RxContext, Open, R, &C->Name, DelayedDeleteSeconds);
        SysLog_WriteEntryWide2(DelayedDeleteCategory, PLVMSG_DEBUG_OUTPUT, Open->BasicInfo.FileAttributes, Status, 2,
                               Open->CreateAction, Open->CreateOptions, Open->DesiredAccess, R->ObjectHandle,
                               u"DelayDelete");
    }
    PlvWorkFile_Delete(Open, TRUE);
    return Status;
}

NTSTATUS DeleteFile(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    PlvFcbExtension* FcbExt = C->FcbExt;
    BOOLEAN HasObject = FcbExt->ObjectHandle[0] != 0;
    PlvWorkFileCopy* Record = PlvClose_GetRecord(C);
    NTSTATUS Status = STATUS_SUCCESS;
    if (Record != NULL && (Record->Record.Flags & PLV_WORK_IDENTITY_TAKEN) != 0) {
        // The file renamed onto this name took the object along.
        if (!HasObject)
            C->WorkFileFate &= ~PLV_FATE_DELETE_ON_CLOSE;
    } else if (Open->OpenKind == PlvOpenKind_SaveTemp) {
        PlvClose_DeleteSaveTemp(C);
    } else if (Open->OpenKind == PlvOpenKind_TempName &&
               PlvEditSessionList_GetPathForWorkFile(C->State, C->RxContext, Open->WorkFilePath, NULL) ==
                   STATUS_SUCCESS) {
        C->WorkFileFate &= ~PLV_FATE_DELETE_ON_CLOSE;
    } else if (HasObject) {
        Status = PlvNetDeleteLVObjectWithRelogin(C->RxContext, Open, FcbExt, FcbExt->ObjectHandle, &C->Name);
        if (Status == STATUS_SUCCESS) {
            C->ReportAction = FILE_ACTION_REMOVED;
            C->ActivityCode |= 0x40;
            // An open without content of its own leaves the name's cached copy behind, which a
            // later create of the name would take for local content.
            if (Open->WorkFilePath[0] == 0)
                PlvWorkFile_DeleteByName(C->State, C->RxContext->pRelevantSrvOpen, &C->Leaf);
        } else {
            C->ActivityCode |= 0x40000;
            PlvClose_PostWithStatus(C, Status, &C->Leaf, NULL);
            if (C->RenamedOnServer)
                UndoRenameOnServer(C);
        }
    } else if (UnsetCheckinInfo(C->State, C->RxContext, Open->ProcessId, NULL, &C->Name)) {
        PlvEditSessionList_RemoveByPath(C->State, C->RxContext->pFcb->pNetRoot->pNetRootName, &C->Name,
                                        PLV_EDIT_MODE_OTHER);
    }
    return Status;
}

NTSTATUS DeleteOnClose(PlvClose* C)
{
    PlvFobxExtension* Open = C->Open;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Open->OpenKind == PlvOpenKind_LocalFolder) {
        if (Open->StandardInfo.Directory)
            C->WorkFileFate &= ~PLV_FATE_DELETE_ON_CLOSE;
        PlvDirentList_Remove(C->State, C->RxContext, C->FcbExt->ObjectHandle, &C->Name);
        C->ReportAction = FILE_ACTION_REMOVED;
        C->ActivityCode |= 0x800000;
    } else if (Open->StandardInfo.Directory) {
        Status = PlvNetDeleteLVObjectWithRelogin(C->RxContext, Open, C->FcbExt, C->FcbExt->ObjectHandle, &C->Name);
        if (Status == STATUS_SUCCESS) {
            C->ReportAction = FILE_ACTION_REMOVED;
            C->ActivityCode |= 0x4000;
        }
    } else if (DefersDelete(C)) {
        return DeferDelete(C);
    } else if (DelaysDelete(C)) {
        return DelayDelete(C);
    } else {
        Status = DeleteFile(C);
    }
    if (Open->WorkFileHandle != NULL) {
        CloseWorkFile(C, (C->WorkFileFate & PLV_FATE_DELETE_ON_CLOSE) != 0);
        PlvWorkFileList_RemoveForOpen(C->State, RxContext_GetVNetRoot(C->RxContext), Open, &C->Name);
    }
    if (Status == STATUS_SUCCESS && C->ReportAction == FILE_ACTION_REMOVED) {
        if (Open->OpenKind == PlvOpenKind_LocalFolder)
            PlvReportChange(RxContext_GetMapSession(C->RxContext), &C->Folder, &C->Leaf, FilterName,
                            FILE_ACTION_REMOVED);
        else
            ReportRemoved(C);
        ServerOpHooks_PostForFcb(C->RxContext->pRelevantSrvOpen, &C->Leaf, &C->Folder, NULL, C->ActivityCode);
    }
    return Status;
}

BOOLEAN InitClose(PlvClose* C, PRX_CONTEXT RxContext)
{
    RtlZeroMemory(C, sizeof *C);
    C->State = PlvDevice;
    C->RxContext = RxContext;
    C->FcbExt = RxContext_GetFcbExtension(RxContext);
    C->Open = RxContext_GetFobxExtension(RxContext);
    if (C->FcbExt == NULL || C->Open == NULL || RxContext->pRelevantSrvOpen == NULL)
        return FALSE;
    C->WorkFileFate = PLV_FATE_DELETE_ON_CLOSE;
    C->Name = *Fcb_GetName(RxContext->pRelevantSrvOpen, C->Open);
    UniStr_GetFileName(&C->Name, &C->Leaf);
    if (!UniStr_GetParentPath(&C->Name, &C->Folder) || C->Folder.Length == 0)
        RtlInitUnicodeString(&C->Folder, u"\\");
    return TRUE;
}

}  // namespace

PlvWorkFileCopy* PlvClose_GetRecord(PlvClose* C)
{
    if (!C->RecordLooked) {
        C->RecordLooked = TRUE;
        if (PlvWorkFileList_FindForOpen(C->State, RxContext_GetVNetRoot(C->RxContext), C->Open, &C->Name, &C->Record) !=
            STATUS_SUCCESS)
            C->Record = NULL;
    }
    return C->Record;
}

VOID PlvClose_CountInFolder(PlvClose* C, LONG Delta)
{
    UNICODE_STRING Parent;
    RtlInitUnicodeString(&Parent, C->FcbExt->ParentHandle);
    PlvDirectoryCache_AdjustChildCountForContext(C->State, C->RxContext, &Parent, Delta);
}

VOID PlvClose_PostWithStatus(PlvClose* C, NTSTATUS Status, PCUNICODE_STRING Name, PCUNICODE_STRING Text)
{
    ServerOpHooks_PostForFcbHandle(C->RxContext->pRelevantSrvOpen, Name, &C->Folder, Text, C->ActivityCode, (ULONG)Status,
                                   (ULONG)PSOCK_WSAGetLastError(), C->Open->SilentCheckinApp);
}

BOOLEAN PlvClose_IsRescueError(NTSTATUS Status)
{
    switch (Status) {
    // The network errors.
    case STATUS_IO_TIMEOUT:
    case STATUS_REMOTE_DISCONNECT:
    case STATUS_PRIVILEGE_NOT_HELD:
    case STATUS_INVALID_PARAMETER_MIX:
    case STATUS_INVALID_NETWORK_RESPONSE:
    case STATUS_UNEXPECTED_NETWORK_ERROR:
    // The server is not listening: the socket layer's connect failure.
    case STATUS_CONNECTION_REFUSED:
    // And the refusals after which the content still has to be kept.
    case STATUS_INTERNAL_ERROR:
    case STATUS_ACCESS_DENIED:
    case STATUS_NETWORK_ACCESS_DENIED:
        return TRUE;
    default:
        // A session that no re-login renewed: the content goes up only
        // after the next login.
        return PlvRelogin_IsTriggerStatus(Status);
    }
}

BOOLEAN PlvClose_IsDocumentHandle(PCWSTR Handle)
{
    UNICODE_STRING Text;
    RtlInitUnicodeString(&Text, Handle);
    ULONG Type;
    return Text.Length != 0 && (HandleName_ClassAndKind(&Text, &Type) & HANDLE_KIND_DOCUMENT) != 0;
}

BOOLEAN PlvClose_JoinPath(PCUNICODE_STRING Folder, PCUNICODE_STRING Name, UString* Path)
{
    BOOLEAN Root = Folder->Length == sizeof(WCHAR) && Folder->Buffer[0] == u'\\';
    return (Root || UString_AppendUniStr(Path, Folder)) && UString_Append(Path, u"\\", 1) &&
           UString_AppendUniStr(Path, Name);
}

VOID PlvClose_SetNameUtf8(PlvFobxExtension* Open, PCUNICODE_STRING Name)
{
    AString Utf8{};
    if (AString_AssignUniStrUtf8(&Utf8, Name) && Utf8.Length < PLV_OPEN_NAME_UTF8_BYTES) {
        RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
        RtlCopyMemory(Open->NameUtf8, Utf8.Buffer, Utf8.Length);
    }
    AString_Free(&Utf8);
}

NTSTATUS PlvClose_ForgetRecordSession(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      ULONGLONG ProcessId, const PlvWorkFileRecord* Record)
{
    UString Path{};
    UNICODE_STRING Current;
    RtlInitUnicodeString(&Current, Record->CurrentName);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (PlvClose_JoinPath(Folder, &Current, &Path)) {
        Status = PlvEditSessionList_RemoveByPath(State, RxContext->pFcb->pNetRoot->pNetRootName, &Path,
                                                 PLV_EDIT_MODE_OTHER);
        if (Status == STATUS_SUCCESS)
            UnsetCheckinInfo(State, RxContext, ProcessId, Record->ObjectHandle, &Path);
    }
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvMRxCloseSrvOpen(PRX_CONTEXT RxContext)
{
    PlvClose Close;
    PlvClose* C = &Close;
    NTSTATUS Status = STATUS_SUCCESS;
    PCWSTR Routine = u"MRxClose";
    if (!InitClose(C, RxContext))
        return STATUS_INTERNAL_ERROR;
    PlvFobxExtension* Open = C->Open;
    Prepare(C);
    if (Open->SeqUploadState != 0) {
        Status = CloseSequential(C);
        Routine = u"MRxCloseSQ";
        goto Exit;
    }
    // A write that failed left the work file cut short: the server keeps
    // its version, and the work file, which stands for no content, goes.
    if (Open->ProcessingStatus < 0 && Open->WorkFileHandle != NULL && Open->ChangeCount != 0) {
        Open->ChangeCount = 0;
        Open->ServerChanged = 1;
        PlvWorkFile_ClearPending(Open->WorkFilePath);
    }
    if (Open->WorkFileHandle != NULL && Open->ChangeCount != 0) {
        HANDLE WorkFile = Open->WorkFileHandle;
        Status = Open->StandardInfo.Directory ? CloseChangedFolder(C) : PlvClose_DecideUpload(C);
        // An upload closes the work file it reads and forgets its handle, by
        // which the record still knows this open: the work file is settled
        // below, else the record outlives the close and the next open of the
        // name takes the document for a new local file.
        if (Open->WorkFileHandle == NULL) {
            Open->WorkFileHandle = WorkFile;
            Open->WorkFileInvalid = 1;
        }
        if (Status == STATUS_SUCCESS && C->NewHandle.Length != 0 && !C->NewHandleUsed)
            AddCreatedObject(C);
        // Content that a failed upload or a later check-in keeps stays
        // marked pending; everything else is settled.
        if (!C->UploadFailed &&
            PlvEditSessionList_GetPathForWorkFile(C->State, C->RxContext, Open->WorkFilePath, NULL) != STATUS_SUCCESS)
            PlvWorkFile_ClearPending(Open->WorkFilePath);
        Open->ChangeCount = 0;
    } else if (Open->WorkFileHandle != NULL) {
        Status = EndCheckinDecision(C, Status);
    }
    if (Open->WorkFileHandle != NULL) {
        Status = RenameOnServer(C, Status);
        Status = SettleWorkFile(C, Status);
    }
    if (Open->StandardInfo.DeletePending != 0)
        Status = DeleteOnClose(C);
    // A stream the close did not finish stores nothing.
    PlvSequentialUploader_DropWorkFile(Open);
Exit:
    WriteCloseEvent(C, Routine, Status);
    if (C->Record != NULL)
        Pool_Free(C->Record);
    AString_Free(&C->TargetName);
    AString_Free(&C->NewHandle);
    return Status;
}

NTSTATUS PlvMRxDeallocateForFobx(PMRX_FOBX Fobx)
{
    PlvFobxExtension* Open = Fobx_GetExtension(Fobx);
    if (Open == NULL)
        return STATUS_SUCCESS;
    PlvCheckinAnswer_Free(Open->CheckinAnswer);
    Open->CheckinAnswer = NULL;
    if (Open->SeqUploadState == 0)
        PlvSequentialUploader_DropWorkFile(Open);
    if (Open->ServerPath.Buffer != NULL)
        Pool_Free(Open->ServerPath.Buffer);
    Open->ServerPath = UNICODE_STRING{};
    PMRX_SRV_OPEN SrvOpen = Fobx->pSrvOpen;
    PlvMapSession* Session = SrvOpen != NULL ? VNetRoot_GetMapSession(SrvOpen->pVNetRoot) : NULL;
    if (Session != NULL && Open->StandardInfo.Directory)
        PlvNotify_CleanupFobx(PlvDevice, Session, Fobx);
    return STATUS_SUCCESS;
}
