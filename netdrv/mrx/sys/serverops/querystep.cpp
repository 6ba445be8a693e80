/*
 * Brackets one server query between building its operation and tearing it down. PlvQuery_Start
 * hands out a pool operation, PlvQuery_TakeFirst can take one entry out of its listing, and
 * PlvQuery_Finish puts the outcome into the session and releases the operation. Taking the entry
 * has to come before finishing, since Op's memory goes back to the pool there.
 */
#include "querystep.h"

#include "authparams.h"
#include "propparse.h"
#include "pool.h"
#include "sessionstate.h"

NTSTATUS PlvQuery_Start(ULONG Kind, PlvMapSession* Session, PCWSTR Target, ULONG Depth, ULONG QueryFlags,
                        PlvServerOp** Op)
{
    *Op = NULL;
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_BAD_NETWORK_NAME;
    auto* New = static_cast<PlvServerOp*>(Pool_Alloc(sizeof(PlvServerOp), PLV_TAG_MISC));
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!PlvServerOp_Init(Kind, New, Session, Target)) {
        PlvServerOp_Free(New);
        Pool_Free(New);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Session->NetworkStatusFlags &= ~PLV_NETSTATUS_QUERY_BITS;
    New->RequestBits = Depth;
    New->QueryFlags = QueryFlags;
    *Op = New;
    return STATUS_SUCCESS;
}

void PlvQuery_Finish(PlvServerOp* Op, NTSTATUS Status, PlvMapSession* Session, PlvDeviceState* State)
{
    Session->LastStatus = Status;
    // Reads Op->Result, so it has to come before the result's strings are freed.
    PlvServerOp_UpdateNetworkStatus(&Op->Result, Session, State);
    PlvServerOp_FreeStrings(&Op->Result);
    HttpAuthParams_Release(Op->AuthParams);
    HttpAuthParams_Release(Op->ChallengeAuth);
    PlvServerOp_Free(Op);
    Pool_Free(Op);
}

NTSTATUS PlvQuery_TakeFirst(PlvServerOp* Op, NTSTATUS Status, PlvDirEntry** Entry)
{
    auto* Listing = static_cast<PtrVector*>(Op->Results);
    Op->Results = NULL;
    if (Status == STATUS_SUCCESS) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        if (Listing != NULL && Listing->Count > 0 && Listing->Items[0] != NULL) {
            *Entry = static_cast<PlvDirEntry*>(Listing->Items[0]);
            // Detached first, or PlvHttp_FreeEntries below would free the entry that now belongs
            // to the caller.
            PtrVector_DetachAt(Listing, 0);
            Status = STATUS_SUCCESS;
        }
    }
    PlvHttp_FreeEntries(Listing);
    return Status;
}
