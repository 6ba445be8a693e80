// UNDOWEBCHECKOUT: a bare selector forgets every web check-out of its map; a
// selector with a name forgets the one of that object handle and answers
// whether it was there. A caller forgets the check-outs of the user he may
// act for only.
#include "ctlinput.h"

#include "pool.h"
#include "webcheckouts.h"

NTSTATUS PlvIoctlUndoWebCheckout(PlvIoctlCall* C)
{
    PlvMapSelector* Selector = PlvIoctl_CopySelector(C);
    if (Selector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_ACCESS_DENIED;
    ULONG Reply = 0;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &Selector->SysuserId))
        goto Exit;
    // The table lets only a bare selector or one with a name and room for
    // the reply through.
    if (C->InLength == sizeof(PlvMapSelector)) {
        PlvServerMap Map;
        RtlZeroMemory(&Map, sizeof Map);
        Map.Handle = Selector->Handle;
        Map.SysuserId = Selector->SysuserId;
        Status = PlvWebCheckoutList_RemoveAll(C->State, &Map);
        goto Exit;
    }
    Status = PlvWebCheckoutList_RemoveByName(C->State, Selector, C->InLength, &Reply);
    if (!NT_SUCCESS(Status))
        goto Exit;
    RtlCopyMemory(C->Out, &Reply, sizeof Reply);
    C->Information = sizeof Reply;
Exit:
    Pool_Free(Selector);
    return Status;
}
