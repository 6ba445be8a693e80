// Reads of work-file-backed opens through the read cache.
#include "readcache.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "settings.h"
#include "workfileinfo.h"

// Serves a read from the RAM cache when it can and from the work file otherwise, then offers the
// cache what the file returned. The file is read through the open's own handle, or through one
// opened just for this read. Both ways set InformationToReturn and move the open's FilePosition,
// and each outcome leaves through Exit, which closes the temporary handle and frees the path.
NTSTATUS PlvFileReadRamCache_ReadForContext(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    LONGLONG Offset = RxContext->LowIoContext.ParamsFor.ReadWrite.ByteOffset;
    ULONG Count = RxContext->LowIoContext.ParamsFor.ReadWrite.ByteCount;
    HANDLE File = NULL;
    // Set only for a handle opened here, so that Exit does not close the open's own work file.
    HANDLE Opened = NULL;
    UString Path{};
    UNICODE_STRING Parent;
    IO_STATUS_BLOCK Iosb = {};
    LARGE_INTEGER At;
    PVOID Buffer;

    if (Fcb == NULL || Open == NULL || Offset < 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Buffer = MmGetSystemAddressForMdlSafe(RxContext->LowIoContext.ParamsFor.ReadWrite.Buffer, NormalPagePriority);
    if (Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // Any result other than STATUS_SUCCESS, a miss included, falls through to the file, which
    // fills Buffer from the start.
    if (!(PlvFileBufferingOptions & PLV_FILEBUFFERING_NO_CACHED_WORK_READS) && Session != NULL &&
        PlvFileReadRamCache_LookupForOpen(State, Session, Fcb, Open, Offset, Count, Buffer) == STATUS_SUCCESS) {
        RxContext->InformationToReturn = Count;
        Open->FilePosition = Offset + Count;
        Status = STATUS_SUCCESS;
        goto Exit;
    }

    File = Open->WorkFileHandle;
    if (File == NULL || File == PLV_NO_WORK_FILE) {
        RtlInitUnicodeString(&Parent, Fcb->ParentHandle);
        if (PlvWorkFile_BuildPath(State, RxContext_GetVNetRoot(RxContext), RxContext_GetRemainingName(RxContext), &Parent,
                                  &Path) != STATUS_SUCCESS) {
            Status = STATUS_OBJECT_PATH_NOT_FOUND;
            goto Exit;
        }
        Opened = Filesys_Open(Path.Buffer, FSOPEN_READ);
        if (Opened == NULL) {
            Status = STATUS_SHARING_VIOLATION;
            goto Exit;
        }
        File = Opened;
    }
    At.QuadPart = Offset;
    Status = ZwReadFile(File, NULL, NULL, NULL, &Iosb, Buffer, Count, &At, NULL);
    // STATUS_PENDING passes NT_SUCCESS, so it must be caught before that test: Iosb would not be
    // final yet.
    if (Status == STATUS_PENDING) {
        Status = STATUS_INTERNAL_ERROR;
        goto Exit;
    }
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Information may be less than Count near the end of the file; only the bytes read are
    // reported and cached.
    RxContext->InformationToReturn = Iosb.Information;
    Open->FilePosition = Offset + (LONGLONG)Iosb.Information;
    // A cache that is off or full only costs the next read a work-file read.
    PlvFileReadRamCache_AddForContext(State, Session, Fcb, Open, Offset, (ULONG)Iosb.Information, Buffer);

Exit:
    if (Opened != NULL)
        Filesys_Close(Opened);
    AString_Free(&Path);
    return Status;
}
