// Pool allocation over the C heap; every block is zero-filled.
#include "ntke.h"
#include "nttest.h"

#include <cstdlib>

namespace {
thread_local ULONG FailCount;
thread_local ULONG FailAt;
thread_local NTTEST_FREE_OBSERVER FreeObserver;
thread_local PVOID FreeObserverContext;
}

void NtTest_FailAllocations(ULONG Count) { FailCount = Count; }
ULONG NtTest_PendingAllocationFailures() { return FailCount; }
void NtTest_FailAllocationAt(ULONG Index) { FailAt = Index; }
void NtTest_ObserveFrees(NTTEST_FREE_OBSERVER Observer, PVOID Context)
{
    FreeObserver = Observer;
    FreeObserverContext = Context;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    if (FailCount > 0) {
        FailCount--;
        return NULL;
    }
    if (FailAt > 0 && --FailAt == 0)
        return NULL;
    return calloc(1, NumberOfBytes != 0 ? NumberOfBytes : 1);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    NT_ASSERT(P != NULL);
    if (FreeObserver != NULL)
        FreeObserver(P, FreeObserverContext);
    free(P);
}

void ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }
