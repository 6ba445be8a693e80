#include "checkindecision.h"

#include "closepriv.h"
#include "workfilelist.h"

#include "apprules.h"
#include "direntry.h"
#include "mapsession.h"
#include "netquery.h"
#include "openrules.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

// The document the save-temporary file of the session stands for: the
// session's folder and its Name.
BOOLEAN DocumentPath(const PlvEditSessionEntry* Session, UString* Path)
{
    UNICODE_STRING TempPath = PlvEditSessionEntry_Text(Session, Session->Path);
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Session, Session->Name);
    UNICODE_STRING Folder;
    // A path without a parent folder falls back to the root, so the document's name is still
    // joined to a folder.
    if (!UniStr_GetParentPath(&TempPath, &Folder) || Folder.Length == 0)
        RtlInitUnicodeString(&Folder, u"\\");
    return PlvClose_JoinPath(&Folder, &Name, Path);
}

}  // namespace

BOOLEAN Open_LookupCheckinEntry(PRX_CONTEXT RxContext, const PlvEditSessionEntry* Session)
{
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    if (Handle.Length == 0)
        return FALSE;
    ULONG User = RxContext_GetUserNumber(RxContext);
    // A cached entry settles the question either way: with another lock owner the answer is FALSE
    // and the server is not asked.
    if ((PlvAdminOptions & PLV_ADMIN_SERVER_LOCK_OWNER) == 0) {
        UNICODE_STRING NetRoot = PlvEditSessionEntry_Text(Session, Session->NetRootName);
        PlvEntryValues Values{};
        if (PlvDirectoryCache_GetEntryInfo(PlvDevice, RxContext_GetMapSession(RxContext), &NetRoot, &Handle, NULL,
                                           &Values) == STATUS_SUCCESS)
            return Values.LockOwnerId == User;
    }
    PlvDirEntry* Entry = NULL;
    BOOLEAN Locked = FALSE;
    if (PlvNetQueryObjectWithRelogin(RxContext, Handle.Buffer, 0, &Entry) == STATUS_SUCCESS && Entry != NULL)
        Locked = (Entry->Attributes & PLV_ATTRIBUTE_LOCKED) != 0 && Entry->LockOwnerId == User;
    // The entry is freed whatever the status was, since the query may have set it.
    if (Entry != NULL)
        Pool_Free(Entry);
    return Locked;
}

BOOLEAN Close_DecideCheckin(PRX_CONTEXT RxContext, const PlvFobxExtension* Open, const PlvEditSessionEntry* Session)
{
    if (Open == NULL || Session == NULL || !AppList_IsListed(PlvDevice, PlvAppList_DelayedUnlock, Open->ImageName))
        return FALSE;
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Session, Session->ObjectHandle);
    if (Handle.Length == 0 || !PlvClose_IsDocumentHandle(Handle.Buffer))
        return FALSE;
    BOOLEAN Decided = FALSE;
    UString Path{};
    PlvWorkFileCopy* Record = NULL;
    // Stands for the closing process at the document's record.
    auto* Prepared = static_cast<PlvFobxExtension*>(Pool_Alloc(sizeof(PlvFobxExtension), PLV_TAG_MISC));
    // Path starts zeroed and Record NULL, so Exit can run from here before either is filled.
    if (Prepared == NULL || !DocumentPath(Session, &Path))
        goto Exit;
    RtlZeroMemory(Prepared, sizeof *Prepared);
    // At most one character less than the field is copied into the zeroed block, which leaves room
    // for the terminator.
    WStr_CopyN(Prepared->ObjectHandle, Handle.Buffer, PLV_OPEN_HANDLE_CHARS - 1);
    RtlCopyMemory(Prepared->ImageName, Open->ImageName, sizeof Prepared->ImageName);
    Prepared->ProcessId = Open->ProcessId;
    if (PlvWorkFileList_FindForOpen(PlvDevice, RxContext_GetVNetRoot(RxContext), Prepared, &Path, &Record) ==
        STATUS_SUCCESS) {
        UNICODE_STRING RecordPath, SessionPath;
        RtlInitUnicodeString(&RecordPath, Record->Record.WorkFilePath);
        RtlInitUnicodeString(&SessionPath, Session->WorkPath);
        // The session is brought to the record's work file before the record is marked, so both
        // name the same file.
        if (!UniStr_Equal(&RecordPath, &SessionPath, TRUE))
            PlvEditSessionList_UpdateFromClose(PlvDevice, RxContext, Prepared, Record->Record.WorkFilePath, NULL);
        WStr_CopyN(Prepared->WorkFilePath, Record->Record.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS - 1);
        // Only this branch can make the answer TRUE; a record newly made below leaves it FALSE.
        Decided = PlvWorkFileList_SetFlags(PlvDevice, RxContext_GetVNetRoot(RxContext), Prepared,
                                           PLV_WORK_SET_DECIDED) == STATUS_SUCCESS;
    } else if (Open_LookupCheckinEntry(RxContext, Session) &&
               NT_SUCCESS(PlvWorkFileList_AddForOpen(PlvDevice, RxContext->pRelevantSrvOpen, Prepared, &Path)) &&
               PlvWorkFileList_FindForOpen(PlvDevice, RxContext_GetVNetRoot(RxContext), Prepared, &Path, &Record) ==
                   STATUS_SUCCESS) {
        // A record without work file: it is found by its name.
        Record->Record.Flags |= PLV_WORK_DECIDED_NEW;
        // Record is a copy: the new flag and handle reach the list only through the rename call
        // below, whose update bits name these two fields.
        WStr_CopyN(Record->Record.ObjectHandle, Handle.Buffer, PLV_WORK_HANDLE_CHARS - 1);
        PlvWorkFileList_Rename(PlvDevice, RxContext_GetVNetRoot(RxContext), &Path, &Record->Record,
                               PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_HANDLE);
    }
Exit:
    if (Record != NULL)
        Pool_Free(Record);
    if (Prepared != NULL)
        Pool_Free(Prepared);
    AString_Free(&Path);
    return Decided;
}
