// Renaming, moving aside and reopening work files, with their records.
#include "workfile.h"

#include "workfilelist.h"
#include "workfilepriv.h"

#include "entryrecord.h"
#include "fshelp.h"
#include "mapsession.h"
#include "pathutil.h"
#include "textutil.h"

namespace {

// The leading backslash lets it be appended straight to a parent path: "\W" becomes "\W\.TMP".
constexpr WCHAR TmpFolderName[] = u"\\.TMP";

// Length is in bytes, the limit in characters. Strictly less leaves room for the terminator in the
// open's WorkFilePath.
BOOLEAN FitsOpenPath(const UString* Path) { return Path->Length / sizeof(WCHAR) < PLV_OPEN_WORK_PATH_CHARS; }

// Copies without a bound of its own, so callers must have passed Path through FitsOpenPath. The
// zeroed rest of the slot ends the string and leaves nothing of a longer old path.
void SetOpenPath(PlvFobxExtension* Open, const UString* Path)
{
    RtlZeroMemory(Open->WorkFilePath, sizeof Open->WorkFilePath);
    RtlCopyMemory(Open->WorkFilePath, Path->Buffer, Path->Length);
}

// The work file at Path opened again for the open's own access.
void ReopenAt(const UString* Path, PlvFobxExtension* Open)
{
    // Path is passed on its own because the open still holds the old one here. A failure is not
    // reported: WorkFileInvalid then stays as WorkFile_CloseHandle set it.
    if (NT_SUCCESS(PlvWorkFile_Create(Path, Open, Open->DesiredAccess, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, 0, 0,
                                      NULL)))
        Open->WorkFileInvalid = 0;
}

}  // namespace

// Moves the file on the disk first and its record second. The result is that of the record move,
// so a failure status can come back when the file already has its new name.
NTSTATUS PlvWorkFile_Rename(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                            PCUNICODE_STRING NewName, ULONG Operation, PlvWorkFileCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    PMRX_FCB Fcb = RxContext->pFcb;
    const PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    UString NewPath;
    AString_Init(&NewPath);
    WCHAR OldPath[PLV_OPEN_WORK_PATH_CHARS];
    // Kept only as a value by which the record's entry can be told; a reopen gives the open
    // another handle.
    HANDLE OldHandle = Open->WorkFileHandle;
    UNICODE_STRING Parent;
    if (FcbExt == NULL)
        goto Exit;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    // The length is checked before anything is closed or renamed, so a path that does not fit
    // leaves file, open and record as they were.
    if (!PlvBuildWorkFilePath(State, RxContext_GetVNetRoot(RxContext), &Parent, NewName, &NewPath) ||
        !FitsOpenPath(&NewPath))
        goto Exit;
    // A handle opened without delete sharing would make the rename fail, so it is closed first.
    WorkFile_CloseHandle(Open);
    if (!Filesys_RenameFile(Open->WorkFilePath, NewPath.Buffer)) {
        Status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    // SetOpenPath overwrites the old path below, and the record list still needs it to find the
    // record.
    RtlCopyMemory(OldPath, Open->WorkFilePath, sizeof OldPath);
    if (Operation & PLV_WORK_RENAME_REOPEN)
        ReopenAt(&NewPath, Open);
    SetOpenPath(Open, &NewPath);
    {
        UNICODE_STRING Component = {0, 0, NULL};
        // Where no last component can be split off, the whole new name stands for it.
        if (!UniStr_GetFileName(NewName, &Component))
            Component = *NewName;
        Status = PlvWorkFileList_MoveWorkPath(State, RxContext->pRelevantSrvOpen, Open,
                                              RxContext_GetRemainingName(RxContext), OldPath,
                                              OldHandle, NewPath.Buffer, &Component, Operation, TRUE, Copy);
    }
Exit:
    AString_Free(&NewPath);
    return Status;
}

// Keeps the file name and adds one folder level: "\W\[abc]a.txt" goes to "\W\.TMP\[abc]a.txt".
// STATUS_INTERNAL_ERROR means that nothing was moved because a path or the folder could not be
// made; STATUS_UNSUCCESSFUL means that the rename failed.
NTSTATUS PlvWorkFile_MoveToTmpFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                     BOOLEAN Reopen)
{
    NTSTATUS Status = STATUS_INTERNAL_ERROR;
    UString Folder, NewPath;
    AString_Init(&Folder);
    AString_Init(&NewPath);
    WCHAR OldPath[PLV_OPEN_WORK_PATH_CHARS];
    HANDLE OldHandle = Open->WorkFileHandle;
    UNICODE_STRING Current, Parent, Own;
    // A view of the open's own buffer, not a copy, so NewPath must be complete before SetOpenPath
    // rewrites that buffer.
    RtlInitUnicodeString(&Current, Open->WorkFilePath);
    if (Current.Length == 0 || !UniStr_GetParentPath(&Current, &Parent) || !UniStr_GetFileName(&Current, &Own))
        goto Exit;
    if (!UString_AssignUniStr(&Folder, &Parent) || !UString_Append(&Folder, TmpFolderName, -1) ||
        !WorkFile_MakeFolder(&Folder))
        goto Exit;
    // "\.TMP" adds five characters, so a path that fitted before may be too long now.
    if (!UString_AssignUniStr(&NewPath, &Folder) || !UString_Append(&NewPath, u"\\", 1) ||
        !UString_AppendUniStr(&NewPath, &Own) || !FitsOpenPath(&NewPath))
        goto Exit;
    WorkFile_CloseHandle(Open);
    if (!Filesys_RenameFile(Open->WorkFilePath, NewPath.Buffer)) {
        Status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    RtlCopyMemory(OldPath, Open->WorkFilePath, sizeof OldPath);
    if (Reopen)
        ReopenAt(&NewPath, Open);
    SetOpenPath(Open, &NewPath);
    // An open without a record has nothing more to follow.
    PlvWorkFileList_MoveWorkPath(State, RxContext->pRelevantSrvOpen, Open, NULL, OldPath, OldHandle, NewPath.Buffer, NULL,
                                 Reopen ? PLV_WORK_RENAME_REOPEN : 0, FALSE, NULL);
    Status = STATUS_SUCCESS;
Exit:
    AString_Free(&Folder);
    AString_Free(&NewPath);
    return Status;
}

NTSTATUS PlvWorkFile_Reopen(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                            const NT_CREATE_PARAMETERS* Params, PCUNICODE_STRING Name, BOOLEAN RestoreTimes)
{
    // The size is read through the present handle, so a metadata-only or already closed open is
    // refused.
    if (Open->WorkFilePath[0] == 0 || Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE ||
        Open->WorkFileInvalid)
        return STATUS_INVALID_PARAMETER;
    IO_STATUS_BLOCK Iosb;
    FILE_END_OF_FILE_INFORMATION End;
    NTSTATUS Status = ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &End, sizeof End, FileEndOfFileInformation);
    // Some file systems do not answer the end-of-file class; the standard information carries the
    // same value.
    if (Status == STATUS_INVALID_PARAMETER || Status == STATUS_INVALID_INFO_CLASS) {
        FILE_STANDARD_INFORMATION Standard;
        Status = ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Standard, sizeof Standard,
                                        FileStandardInformation);
        End.EndOfFile = Standard.EndOfFile;
    }
    // A failed query keeps the sizes known before and does not stop the reopen.
    if (NT_SUCCESS(Status)) {
        Open->StandardInfo.EndOfFile = End.EndOfFile;
        Open->StandardInfo.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(End.EndOfFile.QuadPart);
    }
    WorkFile_CloseHandle(Open);
    // Set by path after the close, so that closing the written handle cannot change the times
    // again. The server's write time goes before the open's own when it is known, that is, not 0.
    if (RestoreTimes) {
        FILE_BASIC_INFORMATION Basic = Open->BasicInfo;
        if (Open->ServerWriteTime != 0)
            Basic.LastWriteTime.QuadPart = Open->ServerWriteTime;
        Filesys_SetBasicInfo(Open->WorkFilePath, &Basic);
    }
    // The old entry goes before the create gives the open a new handle. When that create fails, no
    // entry is added in its place.
    PlvWorkFileList_RemoveForOpen(State, SrvOpen->pVNetRoot, Open, Name);
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    // With Params the caller's disposition decides what happens to the content; without them
    // FILE_OPEN requires the file to exist and keeps it.
    if (Params != NULL)
        Status = PlvWorkFile_Create(&Path, Open, Params->DesiredAccess, Params->Disposition,
                                    Params->CreateOptions | FILE_SYNCHRONOUS_IO_NONALERT, Params->ShareAccess,
                                    Params->FileAttributes, NULL);
    else
        Status = PlvWorkFile_Create(&Path, Open, Open->DesiredAccess, FILE_OPEN,
                                    Open->CreateOptions | FILE_SYNCHRONOUS_IO_NONALERT, Open->ShareAccess, 0, NULL);
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State, SrvOpen, Open, Name);
    return Status;
}

NTSTATUS PlvWorkFile_ReopenForRead(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                   const NT_CREATE_PARAMETERS* Params)
{
    return PlvWorkFile_Reopen(State, RxContext->pRelevantSrvOpen, Open, Params, RxContext_GetRemainingName(RxContext), FALSE);
}
