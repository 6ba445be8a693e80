// The fetch that gives a rename's open, which came without content, the work
// file of the name it is renamed to.
#include "opencontinue.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "workfilelist.h"

// Works in two steps: it fetches the content under the new path for Open, then has the work-file
// list update the record of that path with the object's handle. A failed fetch leaves the list
// untouched; a failed list update becomes the result even though the fetch succeeded.
NTSTATUS PlvWorkFile_FetchForRename(PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath, PCUNICODE_STRING Name,
                                    PCUNICODE_STRING HandleText, PCUNICODE_STRING ParentHandle,
                                    PlvFobxExtension* Open)
{
    // Preset for the path building below, whose failure jumps to Exit without setting a status of
    // its own.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    PlvWorkFileRecord* Image = NULL;
    UString Path;
    AString_Init(&Path);
    NT_CREATE_PARAMETERS Params = {};
    Params.DesiredAccess = FILE_ALL_ACCESS;
    Params.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    Params.ShareAccess = FILE_SHARE_READ;
    Params.Disposition = FILE_OPEN;
    Params.CreateOptions = FILE_SYNCHRONOUS_IO_NONALERT;
    // Folder "\A" and name "b.txt" give "\A\b.txt"; the fetch and the list update must both use
    // this one path.
    if (!UString_AssignUniStr(&Path, FolderPath) || !UString_Append(&Path, u"\\", 1) ||
        !UString_AppendUniStr(&Path, Name))
        goto Exit;
    Status = PlvWorkFile_Fetch(RxContext, FILE_OPENED, &Params, &Path, ParentHandle, Open);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Image = (PlvWorkFileRecord*)Pool_Alloc(sizeof(PlvWorkFileRecord), PLV_TAG_MISC);
    if (Image == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    if (HandleText->Length / sizeof(WCHAR) < PLV_WORK_HANDLE_CHARS)
        RtlCopyMemory(Image->ObjectHandle, HandleText->Buffer, HandleText->Length);
    Status = PlvWorkFileList_Rename(PlvDevice, RxContext_GetVNetRoot(RxContext), &Path, Image, PLV_WORK_UPDATE_HANDLE);
Exit:
    Pool_Free(Image);
    AString_Free(&Path);
    return Status;
}
