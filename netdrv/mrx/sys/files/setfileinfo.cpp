// Set file information: the class dispatch and the handlers of times,
// disposition, end of file, allocation and attribute tag.
#include "setfileinfo.h"

#include "devstate.h"
#include "dircacheupdate.h"
#include "direntry.h"
#include "editsession.h"
#include "eventlog.h"
#include "fshelp.h"
#include "mapsession.h"
#include "netquery.h"
#include "objectops.h"
#include "objhandle.h"
#include "pool.h"
#include "openrules.h"
#include "propparse.h"
#include "pseudofolders.h"
#include "rename.h"
#include "sequploader.h"
#include "serveropshooks.h"
#include "settings.h"
#include "userconfig.h"
#include "userflags.h"
#include "workfileinfo.h"
#include "workfilelist.h"

namespace {

// A silent check-in application that sets archive and normal on a file it
// just wrote read-only keeps it read-only this long (100-ns units).
constexpr LONGLONG SkipLockWindow = 10LL * 10000000;
// Folder names on a path up to this length make a delete-pending 255.
constexpr ULONG ShortFolderChars = 12;
constexpr UCHAR DeletePendingShortPath = 255;

constexpr ULONG ActivityDeleteRefused = 0x40000;

constexpr ULONG ArchiveNormal = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
// AdminOptions: new files stream to the sequential uploader, whose writer
// marks basic-information requests leave.
constexpr ULONG AdminStreamNewFiles = 0x8;
constexpr ULONG KeepAttributes = 0xFFFFFFFF;

ULONG Low32(ULONGLONG Value) { return (ULONG)Value; }

// The open's content goes to the sequential uploader.
UPLOADTHREADPARAMS* UploadJobOf(const PlvFobxExtension* Open)
{
    return Open->SeqUploadState != 0 ? Open->UploadJob : NULL;
}

BOOLEAN HasWorkFile(const PlvFobxExtension* Open)
{
    return Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE && !Open->WorkFileInvalid;
}

// The record set on the open's work file; a pending answer counts as done.
NTSTATUS SetOnWorkFile(PlvFobxExtension* Open, PVOID Record, ULONG Length, FILE_INFORMATION_CLASS Class)
{
    IO_STATUS_BLOCK Io;
    NTSTATUS Status = ZwSetInformationFile(Open->WorkFileHandle, &Io, Record, Length, Class);
    return Status == STATUS_PENDING ? STATUS_SUCCESS : Status;
}

// Only the last-write time given, back at what the work file had at open:
// the file counts as unchanged and its editor's session ends.
NTSTATUS ForgetUnchangedWrite(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                              const FILE_BASIC_INFORMATION* Basic)
{
    NTSTATUS Status = PlvWorkFileList_SetSkipLock(PlvDevice, RxContext_GetVNetRoot(RxContext), Open,
                                                  &Basic->LastWriteTime, PLV_WORK_SKIP_LOCK_NEEDS_ENTRY);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Open->ChangeCount = 0;
    {
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, Fcb != NULL ? Fcb->ObjectHandle : u"");
        Status = PlvEditSessionList_Remove(PlvDevice, RxContext, &Handle, PLV_EDIT_MODE_OTHER);
    }
Exit:
    return Status;
}

BOOLEAN GivesTimes(const FILE_BASIC_INFORMATION* Basic)
{
    return Basic->CreationTime.QuadPart > 0 || Basic->LastAccessTime.QuadPart > 0 ||
           Basic->LastWriteTime.QuadPart > 0 || Basic->ChangeTime.QuadPart > 0;
}

// Times no earlier than a moment ago (touch's "now"): the check-in of an
// open's content dates it then, which is such a time.
BOOLEAN GivesOnlyNow(const FILE_BASIC_INFORMATION* Basic)
{
    constexpr LONGLONG Moment = 2 * 10000000LL;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    const LARGE_INTEGER* Times[] = {&Basic->CreationTime, &Basic->LastAccessTime, &Basic->LastWriteTime,
                                    &Basic->ChangeTime};
    for (const LARGE_INTEGER* T : Times)
        if (T->QuadPart > 0 && T->QuadPart < Now.QuadPart - Moment)
            return FALSE;
    return TRUE;
}

// The server sets an object's times itself and takes none from the driver.
// Given times are the cached entry's, so that stat shows them until a
// listing of the server replaces them, and the open's (its own stats and
// its close's update of the cached entry read them) where the entry took
// them or the open carries them: one whose close checks in its content
// shows them until then and its close puts them in the cached entry, one
// with nothing to check in would drop them at its close. Without the cache
// nothing keeps them past the close, so an open's carrying them would be a
// success for times that are dropped, unless they are "now", which the
// check-in gives. Where neither keeps them: FALSE, and the open is left as
// it was.
BOOLEAN KeepTimes(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                  const FILE_BASIC_INFORMATION* Basic)
{
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Fcb != NULL ? Fcb->ObjectHandle : u"");
    PlvEntryChanges Changes = {NULL, -1, 0, 0, -1, NULL, Basic};
    BOOLEAN Cached = Handle.Length != 0 && PlvDirectoryCache_UpdateByHandleForContext(PlvDevice, RxContext, &Handle,
                                                                                      &Changes) == STATUS_SUCCESS;
    BOOLEAN Carried = (PlvDirectoryCacheLevel != 0 || GivesOnlyNow(Basic)) &&
                      (UploadJobOf(Open) != NULL || (HasWorkFile(Open) && Open->ChangeCount != 0));
    if (!Cached && !Carried)
        return FALSE;
    const struct {
        LARGE_INTEGER* Kept;
        const LARGE_INTEGER& Given;
    } Pairs[] = {{&Open->BasicInfo.CreationTime, Basic->CreationTime},
                 {&Open->BasicInfo.LastAccessTime, Basic->LastAccessTime},
                 {&Open->BasicInfo.LastWriteTime, Basic->LastWriteTime},
                 {&Open->BasicInfo.ChangeTime, Basic->ChangeTime}};
    for (const auto& Pair : Pairs)
        if (Pair.Given.QuadPart > 0)
            *Pair.Kept = Pair.Given;
    Open->TimesGiven = 1;
    return TRUE;
}

// The later of the open's creation and last-write times lies less than the
// window behind now.
BOOLEAN IsFreshlyWritten(const PlvFobxExtension* Open)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    LONGLONG Latest = Open->BasicInfo.CreationTime.QuadPart;
    if (Open->BasicInfo.LastWriteTime.QuadPart > Latest)
        Latest = Open->BasicInfo.LastWriteTime.QuadPart;
    return Now.QuadPart - Latest < SkipLockWindow;
}

NTSTATUS SetBasicInfo(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                      FILE_BASIC_INFORMATION* Basic)
{
    NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
    // Times that nothing keeps are refused before anything changes, not
    // answered as set. A local folder's file is the open's work file and
    // keeps them itself.
    if (GivesTimes(Basic) && Open->OpenKind != PlvOpenKind_LocalFolder && !KeepTimes(RxContext, Fcb, Open, Basic)) {
        Status = STATUS_PRIVILEGE_NOT_HELD;
        goto Exit;
    }
    if (Basic->LastWriteTime.QuadPart != 0 && Basic->CreationTime.QuadPart == 0 &&
        Basic->LastAccessTime.QuadPart == 0 && Basic->ChangeTime.QuadPart == 0)
        Status = ForgetUnchangedWrite(RxContext, Fcb, Open, Basic);
    if ((PlvAdminOptions & AdminStreamNewFiles) != 0 && UploadJobOf(Open) != NULL)
        Status = PlvSequentialUploader_SetBasicInfo(UploadJobOf(Open), Basic, Open->StandardInfo.EndOfFile.QuadPart,
                                                    Status);
    if (HasWorkFile(Open))
        Status = SetOnWorkFile(Open, Basic, sizeof *Basic, FileBasicInformation);
    // Kept by the cache alone, they are no longer a request nothing answered.
    if (GivesTimes(Basic) && Status == STATUS_NOT_IMPLEMENTED)
        Status = STATUS_SUCCESS;
    if (Open->SilentCheckinApp && Basic->FileAttributes == ArchiveNormal &&
        Open->BasicInfo.FileAttributes == FILE_ATTRIBUTE_READONLY && IsFreshlyWritten(Open)) {
        PLVSYSLOGPRINTF(u"SkipFileLock", STATUS_SUCCESS, 0, IRP_MJ_SET_INFORMATION, 0, 0, 0, "%S '%s'",
                        Open->ObjectHandle, Open->NameUtf8);
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    if (Basic->FileAttributes == KeepAttributes)
        goto Exit;
    if (Basic->FileAttributes == 0) {
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    Open->RequestedAttributes = (USHORT)Basic->FileAttributes;
    Status = PlvMRxSetFileAttributes(RxContext, Fcb, Open, Basic->FileAttributes);
Exit:
    return Status;
}

// A delete in a local folder: the local file decides.
NTSTATUS SetLocalDisposition(PlvFobxExtension* Open, FILE_DISPOSITION_INFORMATION* Disposition)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    NTSTATUS Status = Filesys_QueryBasicInfo(Open->WorkFilePath, &Basic, &Standard);
    if (!NT_SUCCESS(Status)) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    if (Basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
        Status = STATUS_CANNOT_DELETE;
        goto Exit;
    }
    if (!Standard.Directory) {
        Status = STATUS_SUCCESS;
        goto Exit;
    }
    Status = HasWorkFile(Open)
                 ? SetOnWorkFile(Open, Disposition, sizeof *Disposition, FileDispositionInformation)
                 : STATUS_INTERNAL_ERROR;
Exit:
    return Status;
}

// 255 for a file below at least one folder whose every folder name on the
// path is short, else 1.
UCHAR DeletePendingValue(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    PCUNICODE_STRING Path = Fcb_GetName(RxContext->pRelevantSrvOpen, (PlvFobxExtension*)Open);
    if (Path == NULL)
        return 1;
    ULONG Chars = Path->Length / sizeof(WCHAR), Folders = 0, Run = 0;
    for (ULONG I = 0; I < Chars; I++) {
        if (Path->Buffer[I] != u'\\') {
            Run++;
            continue;
        }
        if (I > 0) {
            if (Run > ShortFolderChars)
                return 1;
            Folders++;
        }
        Run = 0;
    }
    return Folders >= 1 ? DeletePendingShortPath : 1;
}

NTSTATUS SetDisposition(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                        FILE_DISPOSITION_INFORMATION* Disposition)
{
    NTSTATUS Status = STATUS_SUCCESS;
    if (UploadJobOf(Open) != NULL) {
        // The upload is given up at once; close deletes nothing more.
        Open->StandardInfo.DeletePending = Disposition->DeleteFile ? 1 : 0;
        if (Disposition->DeleteFile)
            Status = PlvSequentialUploader_Delete(UploadJobOf(Open));
        goto Exit;
    }
    if (Open->OpenKind == PlvOpenKind_LocalFolder) {
        Status = SetLocalDisposition(Open, Disposition);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    if (Open->OpenKind == PlvOpenKind_NoContent && Disposition->DeleteFile &&
        (PlvGeneralOptions & PLV_GENERAL_URL_OBJECTS_WRITABLE) == 0) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    if (Fcb != NULL && Fcb->ObjectHandle[0] != 0 &&
        UserConfig_QueryFileEvent(PlvDevice, RxContext, Fcb->ObjectHandle, PLV_FILE_EVENT_REFUSE_DELETE, NULL,
                                  NULL) == STATUS_SUCCESS) {
        UserConfig_MarkFileEvent(PlvDevice, RxContext, Fcb->ObjectHandle, PLV_FILE_EVENT_REFUSE_DELETE, TRUE);
        Open->StandardInfo.DeletePending = 0;
        ServerOpHooks_PostForDelete(RxContext, ActivityDeleteRefused, (ULONG)STATUS_ACCESS_DENIED, 0);
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    if (Open->StandardInfo.Directory) {
        if (Disposition->DeleteFile && Fcb != NULL && Fcb->ObjectHandle[0] != 0) {
            PlvDirEntry* Entry = NULL;
            Status = PlvNetQueryObjectWithRelogin(RxContext, Fcb->ObjectHandle, 0, &Entry);
            BOOLEAN HasMembers = NT_SUCCESS(Status) && Entry != NULL && Entry->AllocationSize != 0;
            if (Entry != NULL)
                Pool_Free(Entry);
            if (!NT_SUCCESS(Status))
                goto Exit;
            if (HasMembers) {
                Status = STATUS_DIRECTORY_NOT_EMPTY;
                goto Exit;
            }
        }
        Open->StandardInfo.DeletePending = Disposition->DeleteFile ? 1 : 0;
        goto Exit;
    }
    if (!Disposition->DeleteFile) {
        Open->StandardInfo.DeletePending = 0;
        goto Exit;
    }
    Open->StandardInfo.DeletePending = DeletePendingValue(RxContext, Open);
    if (PlvGeneralOptions & PLV_GENERAL_NO_TEMP_NAMES)
        Open->SilentCheckinApp = 1;
Exit:
    return Status;
}

// A console writer that sizes a sequentially written file is about to
// write it whole: the check-in dialog is shown ahead, once per open.
void AskCheckinAhead(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    if (!(Open->CreateOptions & FILE_SEQUENTIAL_ONLY) || !Open->ConsoleApp || Open->SilentCheckinApp ||
        (Open->OpenKind != PlvOpenKind_ServerObject && Open->OpenKind != PlvOpenKind_LocalOnly))
        return;
    Open->CheckinUiShown = 1;
    NTSTATUS Status = PlvRunAdvanceCheckinUI(RxContext, Open);
    if (!NT_SUCCESS(Status) && Status != STATUS_REQUEST_ABORTED)
        Open->CheckinUiFailed = 1;
    Open->SilentCheckinApp = 1;
}

NTSTATUS SetEndOfFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, FILE_END_OF_FILE_INFORMATION* EndOfFile)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (UploadJobOf(Open) != NULL) {
        Status = PlvSequentialUploader_SetEndOfFile(UploadJobOf(Open), EndOfFile->EndOfFile.QuadPart);
        if (Status == STATUS_SUCCESS)
            Open->StandardInfo.EndOfFile = EndOfFile->EndOfFile;
        goto Exit;
    }
    if (!HasWorkFile(Open))
        goto Exit;
    Status = SetOnWorkFile(Open, EndOfFile, sizeof *EndOfFile, FileEndOfFileInformation);
    // A new size is a change of the content that close must upload, even
    // when nothing is written after it, and dates the file now, as a write
    // does.
    if (NT_SUCCESS(Status) && EndOfFile->EndOfFile.QuadPart != Open->StandardInfo.EndOfFile.QuadPart) {
        Open->ChangeCount++;
        KeQuerySystemTime(&Open->BasicInfo.LastWriteTime);
        PlvFcb_SetSizes(RxContext->pFcb, EndOfFile->EndOfFile.QuadPart, EndOfFile->EndOfFile.QuadPart);
        PlvWorkFileList_SetFlags(PlvDevice, RxContext_GetVNetRoot(RxContext), Open, PLV_WORK_SET_CHANGED);
    }
    // The open follows the caller's value whatever the file system said.
    Open->StandardInfo.EndOfFile = EndOfFile->EndOfFile;
    AskCheckinAhead(RxContext, Open);
Exit:
    return Status;
}

NTSTATUS SetAllocation(PlvFobxExtension* Open, FILE_ALLOCATION_INFORMATION* Allocation)
{
    if (UploadJobOf(Open) != NULL)
        return PlvSequentialUploader_SetAllocation(UploadJobOf(Open), Allocation->AllocationSize.QuadPart);
    return HasWorkFile(Open) ? SetOnWorkFile(Open, Allocation, sizeof *Allocation, FileAllocationInformation)
                             : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS SetAttributeTag(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                         FILE_ATTRIBUTE_TAG_INFORMATION* Tag)
{
    if (Tag->FileAttributes == KeepAttributes)
        return STATUS_NOT_IMPLEMENTED;
    if (Tag->FileAttributes == 0)
        return STATUS_SUCCESS;
    // The work file follows where it can; the server decides the result.
    if (HasWorkFile(Open))
        SetOnWorkFile(Open, Tag, sizeof *Tag, FileAttributeTagInformation);
    return PlvMRxSetFileAttributes(RxContext, Fcb, Open, Tag->FileAttributes);
}

ULONG RecordLength(FILE_INFORMATION_CLASS Class)
{
    switch (Class) {
    case FileBasicInformation: return sizeof(FILE_BASIC_INFORMATION);
    case FileRenameInformation: return offsetof(FILE_RENAME_INFORMATION, FileName);
    case FileDispositionInformation: return sizeof(FILE_DISPOSITION_INFORMATION);
    case FileAllocationInformation: return sizeof(FILE_ALLOCATION_INFORMATION);
    case FileEndOfFileInformation: return sizeof(FILE_END_OF_FILE_INFORMATION);
    case FileAttributeTagInformation: return sizeof(FILE_ATTRIBUTE_TAG_INFORMATION);
    default: return 0;
    }
}

BOOLEAN IsRefusedPlace(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    PCUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    if (Path != NULL && PlvMRxIsMorePlacesPath(PlvDevice, Path))
        return TRUE;
    const ULONG WebFolder = FILE_ATTRIBUTE_DIRECTORY | PLV_ATTRIBUTE_WEB_CHECKOUTS;
    return (Open->BasicInfo.FileAttributes & WebFolder) == WebFolder;
}

}  // namespace

NTSTATUS PlvMRxSetFileInfo(PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    FILE_INFORMATION_CLASS Class = RxContext->Info.FileInformationClass;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PVOID Record = RxContext->Info.Buffer;
    ULONG Length = RxContext->Info.Length > 0 ? (ULONG)RxContext->Info.Length : 0;
    if (Open == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (IsRefusedPlace(RxContext, Open)) {
        Status = STATUS_ACCESS_DENIED;
        goto Log;
    }
    if (Class != FilePositionInformation && RecordLength(Class) != 0 && (Record == NULL || Length < RecordLength(Class))) {
        Status = STATUS_INFO_LENGTH_MISMATCH;
        goto Log;
    }
    // What a stream of the file's content could not follow.
    if (Class == FileRenameInformation || Class == FileDispositionInformation || Class == FileEndOfFileInformation)
        PlvSequentialUploader_NoteChange(RxContext);
    switch (Class) {
    case FileBasicInformation:
        Status = SetBasicInfo(RxContext, Fcb, Open, (FILE_BASIC_INFORMATION*)Record);
        break;
    case FileRenameInformation:
        Status = PlvMRxRename(RxContext, Open, Fcb_GetName(RxContext->pRelevantSrvOpen, Open),
                              (PFILE_RENAME_INFORMATION)Record, Length);
        break;
    case FileDispositionInformation:
        Status = SetDisposition(RxContext, Fcb, Open, (FILE_DISPOSITION_INFORMATION*)Record);
        break;
    case FileAllocationInformation:
        Status = SetAllocation(Open, (FILE_ALLOCATION_INFORMATION*)Record);
        break;
    case FileEndOfFileInformation:
        Status = SetEndOfFile(RxContext, Open, (FILE_END_OF_FILE_INFORMATION*)Record);
        break;
    case FileAttributeTagInformation:
        Status = SetAttributeTag(RxContext, Fcb, Open, (FILE_ATTRIBUTE_TAG_INFORMATION*)Record);
        break;
    default:
        Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
Log:
    SysLog_WriteNamedEvent(u"MRxSetInfo", Status, Low32((ULONG_PTR)Open->WorkFileHandle),
                           Open->BasicInfo.FileAttributes, (ULONG)Class, Low32(Open->ProcessId),
                           Low32((ULONG_PTR)RxContext->pRelevantFileObject), Record, Record != NULL ? Length : 0);
Exit:
    return Status;
}

BOOLEAN PlvMRxIsSessionUser(PRX_CONTEXT RxContext, ULONG UserNumber)
{
    return UserNumber != 0 && UserNumber == RxContext_GetUserNumber(RxContext);
}

BOOLEAN PlvMRxIsPrivileged(PRX_CONTEXT RxContext, ULONG OwnerId)
{
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    return (Flags & PLV_USER_ALL_WRITABLE) ||
           ((Flags & PLV_USER_OWNER_WRITABLE) && PlvMRxIsSessionUser(RxContext, OwnerId));
}

namespace {

BOOLEAN MayModify(PRX_CONTEXT RxContext, ULONG OwnerId, ULONG LockOwnerId)
{
    return PlvMRxIsPrivileged(RxContext, OwnerId) || PlvMRxIsSessionUser(RxContext, LockOwnerId);
}

}  // namespace

BOOLEAN PlvMRxMayModifyOpen(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    return MayModify(RxContext, Open->OwnerId, Open->LockOwnerId);
}

BOOLEAN PlvMRxMayModifyEntry(PRX_CONTEXT RxContext, const PlvDirEntry* Entry)
{
    return MayModify(RxContext, Entry->OwnerId, Entry->LockOwnerId);
}
