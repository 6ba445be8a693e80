// The delete on close of a save-temporary name: the application's save is
// over, and the save session that tied the name to its document ends. The
// content closed into the session goes up as a new version; without any,
// the document is unlocked unless a delayed-unlock application keeps it
// for its own later check-in. A failed upload keeps the session's work file.
#include "checkindecision.h"
#include "checkininfo.h"
#include "closehelpers.h"
#include "closepriv.h"
#include "editorcheckout.h"
#include "editsession.h"
#include "opencontinue.h"
#include "tempnames.h"
#include "workfile.h"

#include "dircacheupdate.h"
#include "dirnotify.h"
#include "fshelp.h"
#include "mapsession.h"
#include "objectops.h"
#include "objhandle.h"
#include "openrules.h"
#include "pool.h"
#include "propparse.h"
#include "psock.h"
#include "serveropshooks.h"
#include "textutil.h"
#include "userflags.h"

namespace {

// Folder changes reported for the session's document.
constexpr ULONG FilterCheckedIn = 0x8;
constexpr ULONG FilterUnlocked = 0x14;
constexpr ULONG FilterAttributes = 0x4;

// Uploads the content closed into the session as a new version of its
// document (a new document of its folder when it has none).
VOID CheckinSession(PlvClose* C, const PlvEditSessionEntry* Session)
{
    PlvFobxExtension* Open = C->Open;
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    UNICODE_STRING Parent = PlvEditSessionEntry_Text(Session, Session->ParentHandle);
    // The upload calls take the size by address, so they get a local copy; the cache update below
    // uses whatever value it holds after the call.
    LONGLONG Size = Session->FileSize;
    NTSTATUS Status =
        Handle.Length != 0
            ? PlvNetUploadLVFileVersion2(C->RxContext, Handle.Buffer, Session->WorkPath, &Name, &Size, Open)
            : PlvNetUploadLVFileVersion1(C->RxContext, Parent.Buffer, Session->WorkPath, &Name, &Size, Open);
    // Stored for success and failure alike, because PostSession sends it with the activity.
    C->SaveTempStatus = Status;
    if (Status != STATUS_SUCCESS) {
        // The session's work file is the only copy of the content.
        if (PlvClose_IsRescueError(Status)) {
            // The copy is saved under the document's name from the session, not under the
            // temporary name being deleted. 0x2000000 is added only when that copy was really
            // written, while 0x10000 below marks every failed upload.
            UNICODE_STRING FcbParent;
            RtlInitUnicodeString(&FcbParent, C->FcbExt->ParentHandle);
            if (PlvWorkFile_SaveLocalCopy(C->State, C->RxContext, &FcbParent, NULL, &Name, Session->WorkPath) ==
                STATUS_SUCCESS)
                C->ActivityCode |= 0x2000000;
        }
        C->ActivityCode |= 0x10000;
    } else {
        PlvEntryChanges Changes = {&Name, Size, Open->BasicInfo.FileAttributes, Open->ModifierId,
                                   (LONG)Open->LockOwnerId, &Open->BasicInfo.LastWriteTime};
        PlvDirectoryCache_UpdateByHandleForContext(C->State, C->RxContext, &Handle, &Changes);
        PlvClose_ReportSessionRemoved(C->RxContext, &C->Folder, Session);
        // Deleted only on this branch: after a failed upload the session entry still goes, but its
        // work file must stay on disk.
        Filesys_DeleteFile(Session->WorkPath);
        C->ActivityCode |= 0x10;
        C->ReportFilter = FilterCheckedIn;
    }
    // This is the open's own work file, not the session's, and it is touched whether or not the
    // upload succeeded. An empty path means there is none.
    if (Open->WorkFilePath[0] != 0)
        Filesys_Touch(Open->WorkFilePath);
}

// Nothing was closed into the session: the document's lock goes, unless
// the check-in decision keeps it for the application.
VOID UnlockSession(PlvClose* C, const PlvEditSessionEntry* Session)
{
    // When the lock is kept, the zero filter makes the caller skip the folder report. PostSession
    // still runs and adds its bit, so the activity goes out as exactly 0x2.
    if (Close_DecideCheckin(C->RxContext, C->Open, Session)) {
        C->ActivityCode = 0;
        C->ReportFilter = 0;
        return;
    }
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    // An empty handle ends the test before any server request. If the unlock fails, the cached
    // entry and the check-out list stay as they are and no unlock filter is set, so nobody is told
    // of an unlock that did not happen.
    if (Handle.Length == 0 || PlvNetLockLVObjectWithRelogin(C->RxContext, Handle.Buffer, FALSE) != STATUS_SUCCESS)
        return;
    PlvEntryChanges Changes = {NULL, -1, PlvClose_GetEntryAttributes(C->RxContext, &Handle, 0), 0, 0, NULL};
    PlvDirectoryCache_UpdateByHandleForContext(C->State, C->RxContext, &Handle, &Changes);
    PlvClose_ReportSessionRemoved(C->RxContext, &C->Folder, Session);
    C->ReportFilter = FilterUnlocked;
}

// Posts the activity under the document's name and handle. With a code of 0 beforehand, a
// successful check-in posts 0x10 | 0x2 = 0x12, and a failed one with a rescue copy posts
// 0x2010002.
VOID PostSession(PlvClose* C, const PlvEditSessionEntry* Session)
{
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    C->ActivityCode |= 0x2;
    ServerOpHooks_PostForFcbHandle(C->RxContext->pRelevantSrvOpen, &Name, &C->Folder, &Handle, C->ActivityCode,
                                   (ULONG)C->SaveTempStatus, (ULONG)PSOCK_WSAGetLastError(),
                                   C->Open->SilentCheckinApp);
}

}  // namespace

NTSTATUS PlvClose_ReportSessionRemoved(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                       const PlvEditSessionEntry* Session)
{
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    UString Path{};
    if (!PlvClose_JoinPath(Folder, &Name, &Path))
        return STATUS_INSUFFICIENT_RESOURCES;
    // Path.Length counts bytes, so the path "\A" adds 4 and its terminator 2 more. Short paths are
    // raised to the minimum report size.
    ULONG Size = PLV_CHANGE_REPORT_FIXED + Path.Length + sizeof(WCHAR);
    if (Size < PLV_CHANGE_REPORT_MIN)
        Size = PLV_CHANGE_REPORT_MIN;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    auto* Report = static_cast<PlvChangeReport*>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Report != NULL) {
        // The zeroing supplies the path's terminator, which the copy below does not write, and
        // leaves ObjectKey and SysuserId at 0 when their values cannot be found.
        RtlZeroMemory(Report, Size);
        Report->Size = Size;
        Report->Command = PLV_CHANGE_REMOVE;
        Report->ProcessId = Session->ProcessId;
        Report->MapHandle = Session->MapHandle;
        PlvHandleNumber Number;
        UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
        // The type number fills the upper 32 bits and the object number the lower: type 2 with
        // object 5 gives 0x0000000200000005. The cast before the shift keeps it in 64 bits.
        if (Handle.Length != 0 && HandleType_Lookup(Handle.Buffer, &Number))
            Report->ObjectKey = (ULONGLONG)Number.ObjectNumber | (ULONGLONG)Number.TypeNumber << 32;
        PlvMapSession* Map = RxContext_GetMapSession(RxContext);
        if (Map != NULL && Map->ServerMap != NULL)
            Report->SysuserId = Map->ServerMap->SysuserId;
        RtlCopyMemory(Report->Path, Path.Buffer, Path.Length);
        Status = PlvEditorCheckoutList_Report(PlvDevice, NULL, Report, Size);
        // The report is freed as soon as the call returns, so the receiver may use the buffer only
        // during the call.
        Pool_Free(Report);
    }
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvClose_ForgetSession(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, const PlvEditSessionEntry* Session)
{
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    UString Path{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (PlvClose_JoinPath(Folder, &Name, &Path)) {
        // The path is the document's own, unlike the save session, which is listed under the
        // temporary name. If no session is removed, the check-in information stays untouched.
        Status = PlvEditSessionList_RemoveByPath(PlvDevice, RxContext->pFcb->pNetRoot->pNetRootName, &Path,
                                                 PLV_EDIT_MODE_OTHER);
        if (Status == STATUS_SUCCESS)
            UnsetCheckinInfo(PlvDevice, RxContext, Session->ProcessId, Handle.Length != 0 ? Handle.Buffer : NULL,
                             &Path);
    }
    AString_Free(&Path);
    return Status;
}

VOID PlvClose_DeleteSaveTemp(PlvClose* C)
{
    PCUNICODE_STRING NetRoot = C->RxContext->pFcb->pNetRoot->pNetRootName;
    PlvEditSessionEntry* Session = NULL;
    // Session is a copy that this function owns, so it can still be read after the list entry is
    // removed below.
    if (PlvEditSessionList_CopyByPath(C->State, NetRoot, &C->Name, PLV_EDIT_MODE_SAVE, &Session) == STATUS_SUCCESS) {
        UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
        // Tested before CloseCount, so outdated content is dropped even when something was closed
        // into the session.
        if (Session->Noticed) {
            // Checked in elsewhere: what the session held is outdated.
            Filesys_DeleteFile(Session->WorkPath);
            C->ActivityCode |= 0x400000;
        } else if (Session->CloseCount != 0) {
            CheckinSession(C, Session);
        } else {
            UnlockSession(C, Session);
        }
        if (C->ReportFilter != 0) {
            // A check-in reports 0x8 | 0x4 = 0xC; an unlock's 0x14 already contains 0x4 and stays
            // 0x14.
            PlvReportChange(RxContext_GetMapSession(C->RxContext), &C->Folder, &Name,
                            C->ReportFilter | FilterAttributes, FILE_ACTION_MODIFIED);
            if ((C->FcbExt->FcbFlags & PLV_FCB_WEB_CHECKOUT) != 0)
                PlvCreate_CheckEntryChanged(C->RxContext, C->FcbExt, C->ReportFilter | FilterAttributes,
                                            FILE_ACTION_MODIFIED);
        }
        PostSession(C, Session);
        // Two entries can end here: the save session under the temporary name, then the ordinary
        // session under the document's name. The second call reads Session, so the copy is freed
        // last.
        PlvEditSessionList_RemoveByPath(C->State, NetRoot, &C->Name, PLV_EDIT_MODE_SAVE);
        PlvClose_ForgetSession(C->RxContext, &C->Folder, Session);
        Pool_Free(Session);
    }
    // Outside the session test, so the remembered name is removed even when no save session was
    // found.
    PlvTempNameList_Remove(C->State, C->RxContext->pFcb, C->Open->ProcessId, &C->Name);
}
