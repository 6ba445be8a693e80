// The work files of uploads: the uploader's open, the streamed upload's
// file, and the rescue copy of one that could not be uploaded.
#include "workfile.h"

#include "editsession.h"
#include "workfilelist.h"
#include "workfilepriv.h"

#include "fshelp.h"
#include "localpaths.h"
#include "mapsession.h"
#include "servermap.h"

// Gives an upload the local file it reads from or writes to, and moves that file to a folder of
// the user when it has to be kept. The two opening functions first open the file and then register
// the open in the work file list, so a failed open adds no entry. The rescue functions differ in
// where they take the user, folder and name from, and all end in PlvWorkFile_MoveToUserFolder.
// That one builds and checks the target path before it touches the file, and clears the pending
// marks only after the file has arrived.
NTSTATUS PlvWorkFile_OpenForUpload(PlvDeviceState* State, PRX_CONTEXT RxContext, ACCESS_MASK DesiredAccess,
                                   ULONG CreateOptions, ULONG ShareAccess, PlvFobxExtension* Open)
{
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    if (Path.Length == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // FILE_OPEN fails when the file is gone; an upload must not start from a newly created empty
    // file.
    NTSTATUS Status = PlvWorkFile_Create(&Path, Open, DesiredAccess, FILE_OPEN,
                                         CreateOptions | FILE_SYNCHRONOUS_IO_NONALERT, ShareAccess, 0, NULL);
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, RxContext_GetRemainingName(RxContext));
    return Status;
}

NTSTATUS PlvWorkFile_PrepareForUpload(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    PUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    NT_CREATE_PARAMETERS Params;
    RtlZeroMemory(&Params, sizeof Params);
    Params.DesiredAccess = FILE_ALL_ACCESS;
    // FILE_CREATE succeeds only if no file of that name exists. The second try with FILE_OVERWRITE
    // succeeds only if one does, and empties it. Any failure of the first try leads to the second,
    // whose status then counts.
    Params.Disposition = FILE_CREATE;
    Params.CreateOptions = FILE_SYNCHRONOUS_IO_NONALERT;
    Params.ShareAccess = FILE_SHARE_READ;
    Params.FileAttributes = FILE_ATTRIBUTE_TEMPORARY;
    NTSTATUS Status = PlvWorkFile_OpenOrCreate(State, RxContext->pRelevantSrvOpen, Name, &Params, Open);
    if (!NT_SUCCESS(Status)) {
        Params.Disposition = FILE_OVERWRITE;
        Status = PlvWorkFile_OpenOrCreate(State, RxContext->pRelevantSrvOpen, Name, &Params, Open);
    }
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, Name);
    // Callers see only these two failures as they are; a full disk, for example, is reported as
    // STATUS_INTERNAL_ERROR.
    if (!NT_SUCCESS(Status) && Status != STATUS_ACCESS_DENIED && Status != STATUS_SHARING_VIOLATION)
        Status = STATUS_INTERNAL_ERROR;
    return Status;
}

// Moves the work file into the user's folder under its own name. One of the two names is enough,
// and the UTF-8 one wins when both are given.
NTSTATUS PlvWorkFile_MoveToUserFolder(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                                      PCUNICODE_STRING FolderName, PCSTR NameUtf8, PCUNICODE_STRING NameWide,
                                      PCWSTR WorkFilePath)
{
    BOOLEAN HasUtf8 = NameUtf8 != NULL && NameUtf8[0] != 0;
    BOOLEAN HasWide = NameWide != NULL && NameWide->Buffer != NULL && NameWide->Length != 0;
    if ((!HasUtf8 && !HasWide) || FolderName == NULL || FolderName->Length == 0 || WorkFilePath == NULL ||
        WorkFilePath[0] == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    UString Target, Name;
    AString_Init(&Target);
    AString_Init(&Name);
    if (!PlvBuildUserWorkPath(State, Session, Key, FolderName, NULL, &Target))
        goto Exit;
    // From here on this is the status of each early exit that sets none itself, a folder that
    // cannot be made included.
    Status = STATUS_INSUFFICIENT_RESOURCES;
    if (!FilesysFolder_Exists(&Target) && !WorkFile_MakeFolder(&Target))
        goto Exit;
    if (HasUtf8 ? !UString_AssignUtf8(&Name, NameUtf8, -1) : !UString_AssignUniStr(&Name, NameWide))
        goto Exit;
    // The name comes from the open: it must stay inside the rescue folder.
    if (!PlvLocalStore_IsSafeName(&Name)) {
        Status = STATUS_OBJECT_NAME_INVALID;
        goto Exit;
    }
    if (!UString_Append(&Target, u"\\", 1) || !UString_AppendUniStr(&Target, &Name))
        goto Exit;
    // The copy is made only when the rename fails, and then its status decides. In that case the
    // source file stays where it was.
    Status = Filesys_RenameFile(WorkFilePath, Target.Buffer) ? STATUS_SUCCESS
                                                             : Filesys_CopyFile(WorkFilePath, Target.Buffer);
    // The copy is the user's now: no later start takes it for a pending
    // work file, and a copy that stayed behind is no longer pending.
    if (NT_SUCCESS(Status)) {
        PlvWorkFile_ClearPending(Target.Buffer);
        PlvWorkFile_ClearPending(WorkFilePath);
    }
Exit:
    AString_Free(&Target);
    AString_Free(&Name);
    return Status;
}

NTSTATUS PlvWorkFile_SaveLocalCopy(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                   PCSTR NameUtf8, PCUNICODE_STRING NameWide, PCWSTR WorkFilePath)
{
    // The session is looked up only for a context that has an Fcb; without a session there is no
    // user whose folder could be chosen.
    PlvMapSession* Session = RxContext != NULL && RxContext->pFcb != NULL ? RxContext_GetMapSession(RxContext) : NULL;
    if (Session == NULL)
        return STATUS_INVALID_PARAMETER;
    return PlvWorkFile_MoveToUserFolder(State, Session, &Session->User, ParentHandle,
                                        NameUtf8, NameWide, WorkFilePath);
}

NTSTATUS PlvWorkFile_SaveLocalCopyForOpen(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                          const PlvFcbExtension* FcbExt, const PlvFobxExtension* Open)
{
    UNICODE_STRING Parent;
    RtlInitUnicodeString(&Parent, FcbExt->ParentHandle);
    // The field may be full without a terminator, so the local buffer has one byte more to hold
    // it.
    CHAR Name[PLV_OPEN_NAME_UTF8_BYTES + 1];
    RtlCopyMemory(Name, Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES);
    Name[PLV_OPEN_NAME_UTF8_BYTES] = 0;
    return PlvWorkFile_SaveLocalCopy(State, RxContext, &Parent, Name, NULL, Open->WorkFilePath);
}

// Works without a request context: the user comes from the session's server map instead of the
// session's User.
NTSTATUS PlvDeferredClose_MoveWorkFile(PlvDeviceState* State, const PlvMapSession* Session,
                                       const PlvEditSessionEntry* Edit)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Folder = PlvEditSessionEntry_Text(Edit, Edit->ParentHandle);
    // An entry without a parent handle is filed under its own object handle. If both are empty,
    // PlvWorkFile_MoveToUserFolder refuses with STATUS_INVALID_PARAMETER.
    if (Folder.Length == 0)
        Folder = PlvEditSessionEntry_Text(Edit, Edit->ObjectHandle);
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Edit, Edit->Name);
    return PlvWorkFile_MoveToUserFolder(State, Session, &Session->ServerMap->SysuserId, &Folder, NULL, &Name,
                                        Edit->WorkPath);
}
