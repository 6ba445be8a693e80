// Byte-range locks and flush.
#include "fslocks.h"

#include "closehelpers.h"
#include "closepriv.h"
#include "workfile.h"

#include "autodefer.h"
#include "dircacheupdate.h"
#include "objectops.h"
#include "openfile.h"
#include "openrules.h"
#include "pathutil.h"
#include "direntry.h"
#include "userflags.h"

namespace {

// Content whose close would go up at once goes up at FlushFileBuffers
// too: written by a plain open that takes no lock, under its own name, for
// a user whose check-ins need no dialog. Anything else is left to close,
// which knows the rules of check-ins, editors' saves and temporary names.
BOOLEAN PlainWriter(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    UNICODE_STRING Leaf = {};
    PCWSTR Slash = NULL;
    for (PCWSTR At = Open->WorkFilePath; *At != 0; At++)
        if (*At == u'\\')
            Slash = At;
    if (Slash != NULL)
        RtlInitUnicodeString(&Leaf, Slash + 1);
    return (Open->OpenKind == PlvOpenKind_ServerObject || Open->OpenKind == PlvOpenKind_LocalOnly) &&
           Open->SeqUploadState == 0 && !Open->StandardInfo.Directory && Open->StandardInfo.DeletePending == 0 &&
           !Open->Renamed && !Open->SmartSaveRenamed && !Open->ServerChanged && !Open->DeferredFetch &&
           Open->AppClass == 0 && Open->LockedByOpen == 0 && (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) == 0 &&
           !Name_IsTempForOpen(&Leaf, Open) && !RxContext_HasUserFlag(PlvDevice, RxContext, PLV_USER_CHECKIN_DIALOG);
}

// A plain writer of an existing document: its new version.
BOOLEAN UploadsAtFlush(PRX_CONTEXT RxContext, const PlvFcbExtension* FcbExt, const PlvFobxExtension* Open)
{
    return Open->CreateAction != FILE_CREATED && PlvClose_IsDocumentHandle(FcbExt->ObjectHandle) &&
           PlainWriter(RxContext, Open);
}

// A plain writer of a new file, whose open holds its folder's handle: a
// new document of that folder.
BOOLEAN CreatesAtFlush(PRX_CONTEXT RxContext, const PlvFcbExtension* FcbExt, const PlvFobxExtension* Open)
{
    return Open->CreateAction == FILE_CREATED && FcbExt->ObjectHandle[0] == 0 && Open->ObjectHandle[0] != 0 &&
           PlainWriter(RxContext, Open);
}

// The work file's bytes as the document's new version, or as a new
// document of the open's folder, whose handle the FCB and the open take:
// from then on the open edits that document, so that what it writes after
// goes up as the next version. The open goes on with its work file, and
// close has nothing left to upload.
NTSTATUS UploadNow(PRX_CONTEXT RxContext, PlvFcbExtension* FcbExt, PlvFobxExtension* Open, BOOLEAN NewDocument)
{
    FILE_STANDARD_INFORMATION Standard{};
    IO_STATUS_BLOCK Io;
    NTSTATUS Status =
        ZwQueryInformationFile(Open->WorkFileHandle, &Io, &Standard, sizeof Standard, FileStandardInformation);
    if (!NT_SUCCESS(Status))
        return Status;
    LONGLONG Size = Standard.EndOfFile.QuadPart;
    UString Title{};
    AString NewHandle{};
    ULONG Attributes = Open->BasicInfo.FileAttributes;
    if (!UString_AssignUtf8(&Title, Open->NameUtf8, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    Status = NewDocument ? PlvNetUploadLVFileVersion1(RxContext, Open->ObjectHandle, Open->WorkFilePath,
                                                      (PCUNICODE_STRING)&Title, &Size, Open, &NewHandle)
                         : PlvNetUploadLVFileVersion2(RxContext, FcbExt->ObjectHandle, Open->WorkFilePath,
                                                      (PCUNICODE_STRING)&Title, &Size, Open);
    AString_Free(&Title);
    if (Status != STATUS_SUCCESS) {
        AString_Free(&NewHandle);
        return NT_SUCCESS(Status) ? STATUS_UNSUCCESSFUL : Status;
    }
    Open->ChangeCount = 0;
    Open->StandardInfo.EndOfFile.QuadPart = Size;
    PlvWorkFile_ClearPending(Open->WorkFilePath);
    Open->WritesMarked = 0;
    if (NewDocument) {
        PCUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
        UNICODE_STRING Leaf = {}, Folder = {};
        UniStr_GetFileName(Name, &Leaf);
        UniStr_GetParentPath(Name, &Folder);
        PlvClose_UpdateCache(PlvDevice, RxContext, Name, &Leaf, &Folder, NewHandle.Buffer, Open);
        AString_Free(&NewHandle);
        // The open that made the document goes on writing it, as close
        // would have let it: no longer new content, which its first write
        // showed as read-only.
        Open->BasicInfo.FileAttributes = Attributes;
        Open->RequestedAttributes &= ~(USHORT)FILE_ATTRIBUTE_READONLY;
        FcbExt->FcbFlags |= PLV_FCB_CREATED;
        RtlCopyMemory(Open->ObjectHandle, FcbExt->ObjectHandle, sizeof Open->ObjectHandle);
        Open->CreateAction = FILE_OPENED;
        Open->OpenKind = PlvOpenKind_LocalOnly;
        return STATUS_SUCCESS;
    }
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, FcbExt->ObjectHandle);
    PlvEntryChanges Changes = {NULL, Size, Open->BasicInfo.FileAttributes, Open->ModifierId, (LONG)Open->LockOwnerId,
                               &Open->BasicInfo.LastWriteTime};
    PlvDirectoryCache_UpdateByHandleForContext(PlvDevice, RxContext, &Handle, &Changes);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvMRxLocks(PRX_CONTEXT) { return STATUS_SUCCESS; }

NTSTATUS PlvMRxUnlockMultiple(PRX_CONTEXT) { return STATUS_SUCCESS; }

NTSTATUS PlvMRxFlush(PRX_CONTEXT RxContext)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvFcbExtension* FcbExt = RxContext->pFcb != NULL ? Fcb_GetExtension(RxContext->pFcb) : NULL;
    IO_STATUS_BLOCK Io;
    if (Open == NULL || Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE ||
        Open->WorkFileInvalid)
        goto out;
    switch (Open->OpenKind) {
    case PlvOpenKind_TempName:
    case PlvOpenKind_Hidden:
    case PlvOpenKind_SaveTemp:
    case PlvOpenKind_LocalFolder:
        Status = ZwFlushBuffersFile(Open->WorkFileHandle, &Io);
        break;
    default:
        break;
    }
    if (!NT_SUCCESS(Status) || Open->ChangeCount == 0 || FcbExt == NULL)
        goto out;
    // After a failed write the content is cut: the flush reports that
    // failure, and nothing of it is kept for a check-in.
    if (Open->ProcessingStatus < 0) {
        Status = Open->ProcessingStatus;
        goto out;
    }
    // Changes a program has closed or flushed outlive a driver that dies
    // before close has checked them in.
    PlvWorkFile_MarkPending(PlvDevice, RxContext, Open);
    if (RxContext->MinorFunction == IRP_MN_FLUSH_NO_SYNC)
        goto out;
    if (UploadsAtFlush(RxContext, FcbExt, Open))
        Status = UploadNow(RxContext, FcbExt, Open, FALSE);
    else if (CreatesAtFlush(RxContext, FcbExt, Open))
        Status = UploadNow(RxContext, FcbExt, Open, TRUE);
out:
    return Status;
}
