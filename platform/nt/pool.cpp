// Pool allocation over the C heap; every block is zero-filled.
#include "ntke.h"
#include "nttest.h"

#include <cstdlib>

namespace {
thread_local ULONG FailCount;
}

void NtTest_FailAllocations(ULONG Count) { FailCount = Count; }
ULONG NtTest_PendingAllocationFailures() { return FailCount; }

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    if (FailCount > 0) {
        FailCount--;
        return NULL;
    }
    return calloc(1, NumberOfBytes != 0 ? NumberOfBytes : 1);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    NT_ASSERT(P != NULL);
    free(P);
}

void ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }
