// The RDBSS callbacks around an open besides create and close. Every open
// stays separate (no collapsing onto an existing SRV_OPEN), buffering-state
// changes and truncation are not taken part in, the clean-up of a handle
// frees its directory-query snapshot, and the deallocation of a folder's
// FCB starts the expiry of its cached entries.
//
// Called by RDBSS at PASSIVE_LEVEL with no driver lock held; the directory
// cache takes PlvGlobalLock itself.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// MRxShouldTryToCollapseThisOpen and MRxCollapseOpen:
// STATUS_MORE_PROCESSING_REQUIRED, so every create reaches PlvMRxCreate.
NTSTATUS PlvMRxCollapseOpen(PRX_CONTEXT RxContext);
// MRxComputeNewBufferingState, MRxCompleteBufferingStateChangeRequest and
// MRxTruncate: STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvMRxComputeNewBufferingState(PMRX_SRV_OPEN SrvOpen, PVOID MRxContext, PULONG NewBufferingState);
NTSTATUS PlvMRxCompleteBufferingStateChange(PRX_CONTEXT RxContext, PMRX_SRV_OPEN SrvOpen, PVOID Context);
NTSTATUS PlvMRxTruncate(PRX_CONTEXT RxContext);
// Frees the open's directory-query snapshot; STATUS_SUCCESS.
NTSTATUS PlvMRxCleanupFobx(PRX_CONTEXT RxContext);
// STATUS_SUCCESS.
NTSTATUS PlvMRxForceClosed(PMRX_SRV_OPEN SrvOpen);
// A folder's FCB (no object handle, or a folder-class handle): its cached
// children and its own cached chain get a stamp where they had none.
// STATUS_SUCCESS.
NTSTATUS PlvMRxDeallocateForFcb(PMRX_FCB Fcb);
