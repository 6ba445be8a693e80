// The RDBSS callbacks around an open (opencallbacks.h).
#include "opencallbacks.h"

#include "devstate.h"
#include "dircacheupdate.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "querysnapshot.h"

// Opens are never shared: each carries its own process, application rules
// and work-file state.
NTSTATUS PlvMRxCollapseOpen(PRX_CONTEXT) { return STATUS_MORE_PROCESSING_REQUIRED; }

NTSTATUS PlvMRxComputeNewBufferingState(PMRX_SRV_OPEN, PVOID, PULONG) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS PlvMRxCompleteBufferingStateChange(PRX_CONTEXT, PMRX_SRV_OPEN, PVOID) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS PlvMRxTruncate(PRX_CONTEXT) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS PlvMRxCleanupFobx(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open != NULL && Open->QueryBuffer != NULL) {
        PlvQuerySnapshot_Free(static_cast<PlvQuerySnapshot*>(Open->QueryBuffer));
        Open->QueryBuffer = NULL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxForceClosed(PMRX_SRV_OPEN) { return STATUS_SUCCESS; }

NTSTATUS PlvMRxDeallocateForFcb(PMRX_FCB Fcb)
{
    PlvFcbExtension* Extension = Fcb_GetExtension(Fcb);
    if (Extension == NULL || Extension->NodeTypeCode != PLV_NTC_FCB_EXTENSION || PlvDevice == NULL)
        return STATUS_SUCCESS;
    // A folder's listing may have changed while nobody had it open: its
    // cached entries start to age from now, for every user of the share.
    auto* Context = Fcb->pNetRoot != NULL ? static_cast<PlvNetRootContext*>(Fcb->pNetRoot->Context) : NULL;
    for (PlvMapSession* Session = Context != NULL ? Context->Sessions : NULL; Session != NULL;
         Session = Session->NextOnNetRoot) {
        if (Session->ServerMap == NULL)
            continue;
        if (Extension->ObjectHandle[0] == 0 || ClassList_IsFolderName(PlvDevice, Extension->ObjectHandle, Session)) {
            UNICODE_STRING Handle;
            RtlInitUnicodeString(&Handle, Extension->ObjectHandle);
            PlvDirectoryCache_StampChildren(PlvDevice, Session, Fcb->pNetRoot->pNetRootName, &Handle, 0);
            PlvDirectoryCache_StampChain(PlvDevice, Session, Fcb->pNetRoot->pNetRootName, &Handle, 0);
        }
    }
    return STATUS_SUCCESS;
}
