// The deferred fetch of a work file.
#include "deferredfetch.h"

#include "objectops.h"
#include "openfile.h"
#include "workfile.h"
#include "workfilelist.h"

BOOLEAN PlvMRx_HasWorkFile(const PlvFobxExtension* Open)
{
    return Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE && !Open->WorkFileInvalid;
}

NTSTATUS PlvMRx_FetchDeferred(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvFcbExtension* Fcb,
                              PlvFobxExtension* Open)
{
    PUNICODE_STRING Name = RxContext_GetRemainingName(RxContext);
    if (!PlvMRx_HasWorkFile(Open)) {
        NTSTATUS Status = PlvWorkFile_Open(State, RxContext->pRelevantSrvOpen, Name, Open, NULL);
        if (Status != STATUS_SUCCESS)
            return Status;
        // The list only helps later opens find the file; the read goes on.
        PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, Name);
    }
    // Another open of the user may have written the work file since this
    // open's create found it stale: those bytes are newer than the
    // server's version, which must not replace them (the reopen takes the
    // work file's size).
    if ((!PlvWorkFile_IsPending(Open->WorkFilePath) &&
         PlvNetDownloadLVFile(RxContext, Open, Fcb->ObjectHandle) != STATUS_SUCCESS) ||
        PlvWorkFile_ReopenForRead(State, RxContext, Open, NULL) != STATUS_SUCCESS)
        return STATUS_INTERNAL_ERROR;
    Open->DeferredFetch = 0;
    return STATUS_SUCCESS;
}
