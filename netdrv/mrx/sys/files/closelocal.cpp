// Close of files in the local folders: their server object, the upload and
// what follows it.
#include "closelocal.h"

#include "checkininfo.h"
#include "closehelpers.h"
#include "closepriv.h"
#include "editsession.h"
#include "localobject.h"
#include "localstore.h"
#include "localstorepriv.h"

#include "dircacheupdate.h"
#include "direntlist.h"
#include "direntry.h"
#include "dirnotify.h"
#include "mapsession.h"
#include "netconn.h"
#include "netquery.h"
#include "objectops.h"
#include "openrules.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "propparse.h"
#include "serveropshooks.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// Per-user flags.
constexpr ULONG UserNoLocalUploads = 0x800;
constexpr ULONG UserDeeperUploads = 0x40;
constexpr ULONG UserNoHiddenUploads = 0x400000;
// Activity codes of a local-folder close.
constexpr ULONG ActivityRelocked = 0x110;
constexpr ULONG ActivityUploaded = 0x210;
constexpr ULONG ActivityNotUploaded = 0x10200;
constexpr ULONG ActivityVersionFailed = 0x10000;
constexpr ULONG ActivityDocumentFailed = 0x20000;
constexpr ULONG ActivityDirentOnly = 0x10;
constexpr ULONG ActivityDirent = 0x800000;
// The .dirent fields a close writes: attributes, modifier, last write and
// sizes, and the lock owner with a lock change.
constexpr ULONG DirentFields = PLV_DIRENT_UPDATE_ATTRIBUTES | PLV_DIRENT_UPDATE_MODIFIER |
                               PLV_DIRENT_UPDATE_LAST_WRITE | PLV_DIRENT_UPDATE_SIZES;
static_assert(DirentFields == 0x390);

BOOLEAN FitsSlot(PCUNICODE_STRING Text) { return Text->Length < PLV_OPEN_HANDLE_CHARS * sizeof(WCHAR); }

VOID PutSlot(PWCHAR Slot, PCUNICODE_STRING Text)
{
    RtlZeroMemory(Slot, PLV_OPEN_HANDLE_CHARS * sizeof(WCHAR));
    RtlCopyMemory(Slot, Text->Buffer, Text->Length);
}

// The component of the open's local path that stands for the share path's
// first component (its only one at depth 0): the bracketed local name.
BOOLEAN ParseWorkPathBracket(const PlvFobxExtension* Open, PlvBracketName* Parts)
{
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    LONG Skip = Open->PathDepth > 0 ? Open->PathDepth : 0;
    ULONG End = Path.Length / sizeof(WCHAR);
    for (;;) {
        ULONG Start = End;
        while (Start > 0 && Path.Buffer[Start - 1] != u'\\')
            Start--;
        if (Skip == 0) {
            USHORT Bytes = (USHORT)((End - Start) * sizeof(WCHAR));
            UNICODE_STRING Item = {Bytes, Bytes, Path.Buffer + Start};
            return PlvLocalStore_ParseBracketName(&Item, Parts);
        }
        if (Start == 0)
            return FALSE;
        End = Start - 1;
        Skip--;
    }
}

// The name of the object in its folder: the share path's last component,
// behind its bracket when it has one.
VOID RestOf(PCUNICODE_STRING Name, PUNICODE_STRING Rest)
{
    UNICODE_STRING Last = {0, 0, NULL};
    UniStr_GetFileName(Name, &Last);
    PlvBracketName Parts;
    *Rest = PlvLocalStore_ParseBracketName(&Last, &Parts) ? Parts.Name : Last;
}

// A file below a bracketed folder: the object its path names below the
// folder's object.
NTSTATUS ResolveBelowFolder(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const PlvBracketName* Folder,
                            ULONG UserFlags)
{
    PMRX_FCB Fcb = RxContext->pFcb;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    if ((UserFlags & UserDeeperUploads) == 0 ||
        ((UserFlags & UserNoHiddenUploads) != 0 && (Open->BasicInfo.FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0))
        return STATUS_SERVER_DISABLED;
    // The path resolves below the folder's object, which the create keeps
    // only for a share path that was bracketed itself.
    if (FcbExt->ParentHandle[0] == 0) {
        if (!FitsSlot(&Folder->ObjectHandle))
            return STATUS_OBJECT_NAME_INVALID;
        RxAcquireExclusiveFcbResourceInMRx(Fcb);
        PutSlot(FcbExt->ParentHandle, &Folder->ObjectHandle);
        RxReleaseFcbResourceInMRx(Fcb);
    }
    NTSTATUS Status = PlvLocalStore_ResolveServerObject(RxContext);
    if (NT_SUCCESS(Status) && (Open->BasicInfo.FileAttributes & FILE_ATTRIBUTE_NORMAL) == 0)
        Status = STATUS_LOCK_NOT_GRANTED;
    return Status;
}

// The path of the object in its server folder, as the cached entries give
// it, for the watchers and the activity history; nothing when the cache
// does not know it.
VOID ReportUploaded(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING Rest, ULONG Code)
{
    PlvDeviceState* State = PlvDevice;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(RxContext->pFcb);
    UNICODE_STRING Handle, Parent;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    PlvEntryChanges Changes = {NULL, Open->StandardInfo.EndOfFile.QuadPart, Open->BasicInfo.FileAttributes,
                               Open->ModifierId, (LONG)Open->LockOwnerId, &Open->BasicInfo.LastWriteTime};
    PlvDirectoryCache_UpdateByHandleForContext(State, RxContext, &Handle, &Changes);
    UString Path{};
    if (NT_SUCCESS(PlvDirectoryCache_BuildLocalPathForContext(State, RxContext, &Parent, &Handle, FALSE, &Path)) &&
        Path.Length != 0) {
        UNICODE_STRING Full = {(USHORT)Path.Length, (USHORT)Path.Length, Path.Buffer}, Folder = {0, 0, NULL};
        PlvReportChangeForFcb(RxContext_GetMapSession(RxContext), &Full, PLV_CLOSE_FILTER_MODIFIED,
                              FILE_ACTION_MODIFIED);
        if (!UniStr_GetParentPath(&Full, &Folder) || Folder.Length == 0)
            RtlInitUnicodeString(&Folder, u"\\");
        ServerOpHooks_PostForFcb(RxContext->pRelevantSrvOpen, Rest, &Folder, &Handle, Code);
    }
    AString_Free(&Path);
}

// The upload of the local file to the open's object: a new version of a
// document, a new document of a folder (then the FCB and the open take the
// new object). The local file stays where it is whatever the outcome.
NTSTATUS Upload(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING Rest)
{
    // Rest is the title the upload gives the server.
    PlvClose_SetNameUtf8(Open, Rest);
    if (PlvClose_IsDocumentHandle(Open->ObjectHandle))
        return PlvNetUploadLVFileWithRelogin(RxContext, Open, NULL, !Open->SilentCheckinApp);
    AString NewHandle{};
    NTSTATUS Status = PlvNetUploadLVFileWithRelogin(RxContext, Open, &NewHandle, !Open->SilentCheckinApp);
    if (Status == STATUS_SUCCESS) {
        PMRX_FCB Fcb = RxContext->pFcb;
        PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
        RxAcquireExclusiveFcbResourceInMRx(Fcb);
        // The folder the document went into is its parent now.
        RtlCopyMemory(FcbExt->ParentHandle, Open->ObjectHandle, sizeof FcbExt->ParentHandle);
        PlvClose_SetHandle(FcbExt->ObjectHandle, NewHandle.Buffer);
        RtlCopyMemory(Open->ObjectHandle, FcbExt->ObjectHandle, sizeof Open->ObjectHandle);
        Open->ObjectType = 3;
        RxReleaseFcbResourceInMRx(Fcb);
    }
    AString_Free(&NewHandle);
    return Status;
}

// A check-in that user mode took over: its check-in information and edit
// session keep the file until then. STATUS_INTERNAL_ERROR when they could
// not be recorded.
NTSTATUS KeepForCheckin(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open)
{
    PlvDeviceState* State = PlvDevice;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(RxContext->pFcb);
    UString Path{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING Folder;
    if (Open->Renamed && UniStr_GetParentPath(Name, &Folder)) {
        if (!UString_AppendUniStr(&Path, &Folder) || !UString_Append(&Path, u"\\", 1) ||
            !UString_AppendUtf8(&Path, Open->NameUtf8, -1))
            goto Exit;
    } else if (!UString_AssignUniStr(&Path, Name)) {
        goto Exit;
    }
    {
        UNICODE_STRING PathView = {(USHORT)Path.Length, (USHORT)Path.Length, Path.Buffer};
        Status = STATUS_INTERNAL_ERROR;
        if (!SetCheckinInfo(State, RxContext, Open, FcbExt->ObjectHandle, &PathView))
            goto Exit;
        Status = PlvEditSessionList_CopyByPath(State, RxContext->pFcb->pNetRoot->pNetRootName, &PathView,
                                               PLV_EDIT_MODE_EITHER, NULL);
        if (Status == STATUS_NO_SUCH_FILE) {
            UNICODE_STRING Parent, Handle;
            RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
            RtlInitUnicodeString(&Handle, FcbExt->ObjectHandle);
            Status = PlvEditSessionList_AddForClose(State, RxContext, &Parent, &Handle, &PathView, Open->ImageName,
                                                    Open->ProcessId);
            if (NT_SUCCESS(Status))
                Status = PlvEditSessionList_UpdateFromClose(State, RxContext, Open, Open->WorkFilePath, NULL);
        }
        Status = NT_SUCCESS(Status) ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
    }
Exit:
    AString_Free(&Path);
    return Status;
}

// The lock for the user after an upload; the activity code says whether it
// was taken.
ULONG Relock(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    return PlvNetLockLVObject(RxContext, Open->ObjectHandle, Open, TRUE) == STATUS_SUCCESS ? ActivityRelocked
                                                                                          : ActivityUploaded;
}

}  // namespace

NTSTATUS PlvClose_ResolveServerObject(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PUNICODE_STRING Rest)
{
    PlvDeviceState* State = PlvDevice;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PMRX_FCB Fcb = RxContext->pFcb;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    // The user's flags come with the session's server map, which the
    // session may have given up since the create.
    MapSession_BindServerMap(RxContext);
    ULONG UserFlags = RxContext_GetUserFlags(State, RxContext);
    ULONG User;
    PlvBracketName Parts;
    LONG LockOwner = 0;
    NTSTATUS Status;
    RestOf(Name, Rest);
    if ((UserFlags & UserNoLocalUploads) != 0)
        return STATUS_SERVER_DISABLED;
    // A file below a bracketed folder is resolved by its path every time: the
    // FCB's handle of an earlier close names the same object.
    if (Open->PathDepth > 0) {
        if (!ParseWorkPathBracket(Open, &Parts))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return ResolveBelowFolder(RxContext, Open, &Parts, UserFlags);
    }
    if (FcbExt->ObjectHandle[0] != 0) {
        RxAcquireExclusiveFcbResourceInMRx(Fcb);
        RtlCopyMemory(Open->ObjectHandle, FcbExt->ObjectHandle, sizeof Open->ObjectHandle);
        RxReleaseFcbResourceInMRx(Fcb);
    } else {
        if (!ParseWorkPathBracket(Open, &Parts))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (!FitsSlot(&Parts.ObjectHandle))
            return STATUS_OBJECT_NAME_INVALID;
        RxAcquireExclusiveFcbResourceInMRx(Fcb);
        PutSlot(FcbExt->ObjectHandle, &Parts.ObjectHandle);
        PutSlot(Open->ObjectHandle, &Parts.ObjectHandle);
        RxReleaseFcbResourceInMRx(Fcb);
    }
    Status = PlvCheckNetworkConnection(RxContext);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvNetQueryObjectForClose(RxContext, Open->ObjectHandle, &LockOwner);
    if (!NT_SUCCESS(Status))
        return Status;
    User = RxContext_GetUserNumber(RxContext);
    RxAcquireExclusiveFcbResourceInMRx(Fcb);
    Open->LockOwnerId = (ULONG)LockOwner;
    PlvHttp_ComputeAttributes(UserFlags, FALSE, Open->OwnerId, Open->LockOwnerId, User,
                              Open->BasicInfo.FileAttributes, &Open->BasicInfo.FileAttributes);
    RxReleaseFcbResourceInMRx(Fcb);
    if (LockOwner == 0)
        return STATUS_WAS_UNLOCKED;
    return (ULONG)LockOwner == User ? STATUS_SUCCESS : STATUS_LOCK_NOT_GRANTED;
}

NTSTATUS PlvClose_AfterUpload(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open)
{
    UNICODE_STRING Rest;
    ULONG Code = 0;
    NTSTATUS Status = PlvClose_ResolveServerObject(RxContext, Name, &Rest);
    if (Status == STATUS_SUCCESS) {
        Status = Upload(RxContext, Open, &Rest);
        if (Status == STATUS_SUCCESS) {
            Code = Relock(RxContext, Open);
            ReportUploaded(RxContext, Open, &Rest, Code);
        } else if (Status == STATUS_PENDING) {
            Status = KeepForCheckin(RxContext, Name, Open);
        } else {
            // The local file keeps the content; the failure is posted for it.
            Code = ActivityVersionFailed;
        }
    } else if (Status == STATUS_WAS_UNLOCKED || Status == STATUS_LOCK_NOT_GRANTED) {
        Code = ActivityNotUploaded;
    }
    if (Status != STATUS_INSUFFICIENT_RESOURCES) {
        MapSession_BindServerMap(RxContext);
        PlvClose_UpdateDirent(RxContext, Name, Open, Code);
    }
    return Status;
}

NTSTATUS PlvClose_UnlockAndResync(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open)
{
    PlvBracketName Parts;
    UNICODE_STRING Rest;
    MapSession_BindServerMap(RxContext);
    if (Open->PathDepth != 0 || !ParseWorkPathBracket(Open, &Parts) || !FitsSlot(&Parts.ObjectHandle) ||
        (RxContext_GetUserFlags(PlvDevice, RxContext) & UserNoLocalUploads) != 0)
        return STATUS_SUCCESS;
    RestOf(Name, &Rest);
    PutSlot(Open->ObjectHandle, &Parts.ObjectHandle);
    if (!NT_SUCCESS(PlvCheckNetworkConnection(RxContext)))
        return STATUS_SUCCESS;
    BOOLEAN Version = PlvClose_IsDocumentHandle(Open->ObjectHandle);
    if (Upload(RxContext, Open, &Rest) != STATUS_SUCCESS) {
        // The local file keeps the content; the failure is posted for it.
        UNICODE_STRING Leaf = {0, 0, NULL}, Folder = {0, 0, NULL};
        UniStr_GetFileName(Name, &Leaf);
        if (!UniStr_GetParentPath(Name, &Folder) || Folder.Length == 0)
            RtlInitUnicodeString(&Folder, u"\\");
        ServerOpHooks_PostForFcb(RxContext->pRelevantSrvOpen, &Leaf, &Folder, NULL,
                                 Version ? ActivityVersionFailed : ActivityDocumentFailed);
        return STATUS_SUCCESS;
    }
    ULONG Code = Relock(RxContext, Open);
    // The upload closed the local file; the resync sets its time and
    // attributes through a handle of its own.
    UNICODE_STRING Local;
    RtlInitUnicodeString(&Local, Open->WorkFilePath);
    HANDLE File = NULL;
    const ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (NT_SUCCESS(LocalStore_Open(&Local, FILE_READ_ATTRIBUTES, ShareAll, FILE_NON_DIRECTORY_FILE, &File))) {
        HANDLE Previous = Open->WorkFileHandle;
        BOOLEAN PreviousInvalid = Open->WorkFileInvalid;
        Open->WorkFileHandle = File;
        Open->WorkFileInvalid = 0;
        // The resync closes the handle it was given.
        PlvNetResyncWorkFileAttributes(RxContext, Open, Open->ObjectHandle);
        Open->WorkFileHandle = Previous;
        Open->WorkFileInvalid = PreviousInvalid;
    }
    ReportUploaded(RxContext, Open, &Rest, Code);
    return STATUS_SUCCESS;
}

VOID PlvClose_UpdateDirent(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open, ULONG Code)
{
    ULONG Fields = DirentFields;
    // The lock bits choose the lock owner and are posted as they are; a
    // code without them posts the plain entry update. The other bits (a
    // failure) go with the post.
    ULONG Posted =
        (Code & ~(PLV_CLOSE_DIRENT_LOCKED | PLV_CLOSE_DIRENT_UNLOCKED | ActivityDirentOnly)) | ActivityDirent;
    PlvDirEntry Entry;
    RtlZeroMemory(&Entry, sizeof Entry);
    Entry.Size = sizeof Entry;
    Entry.Attributes = Open->BasicInfo.FileAttributes;
    Entry.EndOfFile = Open->StandardInfo.EndOfFile.QuadPart;
    Entry.AllocationSize = Open->StandardInfo.AllocationSize.QuadPart;
    RtlTimeToTimeFields(&Open->BasicInfo.LastWriteTime, &Entry.LastWriteTime);
    Entry.ModifierId = RxContext_GetUserNumber(RxContext);
    if ((Code & PLV_CLOSE_DIRENT_LOCKED) != 0) {
        Fields |= PLV_DIRENT_UPDATE_LOCK_OWNER;
        if ((Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0)
            Entry.LockOwnerId = Entry.ModifierId;
        Posted |= PLV_CLOSE_DIRENT_LOCKED;
    } else if ((Code & PLV_CLOSE_DIRENT_UNLOCKED) != 0) {
        Fields |= PLV_DIRENT_UPDATE_LOCK_OWNER;
        Posted |= PLV_CLOSE_DIRENT_UNLOCKED;
    } else {
        Posted |= ActivityDirentOnly;
    }
    if (Open->ObjectHandle[0] != 0)
        PlvDirentList_Update(PlvDevice, RxContext, Open->ObjectHandle, Fields, &Entry);
    UNICODE_STRING Leaf = {0, 0, NULL}, Folder = {0, 0, NULL};
    UniStr_GetFileName(Name, &Leaf);
    if (!UniStr_GetParentPath(Name, &Folder) || Folder.Length == 0)
        RtlInitUnicodeString(&Folder, u"\\");
    PlvReportChange(RxContext_GetMapSession(RxContext), &Folder, &Leaf, PLV_CLOSE_FILTER_MODIFIED,
                    FILE_ACTION_MODIFIED);
    ServerOpHooks_PostForFcb(RxContext->pRelevantSrvOpen, &Leaf, &Folder, NULL, Posted);
}
