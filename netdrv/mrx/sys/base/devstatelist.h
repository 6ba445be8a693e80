// Freeing chosen records of one of the device state's lists.
#pragma once

#include "devstate.h"
#include "pool.h"

// Unlinks the records of List (one of the state's lists, of pool blocks linked
// by their Link) that Unlink picks under PlvGlobalLock and frees them after
// it; the number freed. A list never initialised holds none.
template <typename Record, typename Pick>
ULONG PlvDeviceState_FreeRecords(PlvDeviceState* State, PLIST_ENTRY List, Pick Unlink)
{
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    if (List->Flink == NULL)
        return 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Entry = List->Flink;
    while (Entry != List) {
        PLIST_ENTRY Next = Entry->Flink;
        if (Unlink(CONTAINING_RECORD(Entry, Record, Link))) {
            RemoveEntryList(Entry);
            InsertTailList(&Taken, Entry);
        }
        Entry = Next;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    ULONG Count = 0;
    while (!IsListEmpty(&Taken)) {
        Pool_Free(CONTAINING_RECORD(RemoveHeadList(&Taken), Record, Link));
        Count++;
    }
    return Count;
}
