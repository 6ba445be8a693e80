// Byte-range locks and flush.
#include "fslocks.h"

#include "openfile.h"

NTSTATUS PlvMRxLocks(PRX_CONTEXT) { return STATUS_SUCCESS; }

NTSTATUS PlvMRxUnlockMultiple(PRX_CONTEXT) { return STATUS_SUCCESS; }

NTSTATUS PlvMRxFlush(PRX_CONTEXT RxContext)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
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
out:
    return Status;
}
