// The hand-over of a finished prefetch buffer to the RAM read cache.
#include "readcache.h"

#include "devstate.h"
#include "pool.h"
#include "rangemap.h"
#include "readcachepriv.h"
#include "trace.h"

// Turns a prefetch's buffer into a cache entry by moving its pointer. Checks and both allocations
// come first; then, under PlvGlobalLock, entries are evicted until the whole buffer fits, and only
// after that do the buffer and its byte count pass from the prefetch to the cache. The file's
// older entries are dropped before the allocations, so a later failure does not bring them back.
NTSTATUS PlvFileReadRamCache_AttachSLSCache(PlvDeviceState* State, PlvRangeMap* Map)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvPrefetch* Prefetch = &Map->Prefetch;
    PlvReadCacheEntry* Entry = NULL;
    PlvReadCacheKey Key;
    LARGE_INTEGER Now;

    PlvLog_Text(TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT, 1, "PlvFileReadRamCache_AttachSLSCache");
    if (!PlvPrefetch_HoldsFile(Prefetch) || Prefetch->BufferSize == 0 || Prefetch->BufferSize > MAXULONG ||
        Prefetch->Downloaded < 0 || (ULONGLONG)Prefetch->Downloaded > Prefetch->BufferSize)
        return STATUS_INVALID_PARAMETER;
    if (State->ReadCacheLimit == 0)
        return STATUS_NOT_IMPLEMENTED;
    // Evicting for a buffer that cannot fit would empty the cache for nothing.
    if (Prefetch->BufferSize > State->ReadCacheLimit)
        return STATUS_BUFFER_TOO_SMALL;
    Key.MapIndex = Prefetch->MapIndex;
    Key.Owner = Map->Owner;
    Key.ObjectKey = Prefetch->ObjectKey;
    // Zero times, a NULL ETag and Length 0 free the file's entries whatever their version. The
    // call takes PlvGlobalLock itself, so it must come before the acquire below.
    PlvFileReadRamCache_ClearLikeEntries(State, &Key, 0, 0, NULL, 0, 0, NULL);

    Entry = static_cast<PlvReadCacheEntry*>(Pool_Alloc(sizeof *Entry, PLV_TAG_MISC));
    if (Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Entry, sizeof *Entry);
    KeQuerySystemTime(&Now);
    Entry->Key = Key;
    Entry->ProcessId = Prefetch->StarterProcessId;
    Entry->CreateTime = Now.QuadPart;
    Entry->WriteTime = Prefetch->WriteTime;
    Entry->FileSize = Prefetch->FileSize;
    PlvVersion_Copy(Entry->ETag, Prefetch->ETag);
    Entry->Length = (ULONG)Prefetch->Downloaded;
    Entry->AllocSize = (ULONG)Prefetch->BufferSize;
    Entry->Blocks = static_cast<PlvReadCacheBlock*>(Pool_Alloc(sizeof(PlvReadCacheBlock), PLV_TAG_MISC));
    if (Entry->Blocks == NULL) {
        Pool_Free(Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Entry->Capacity = 1;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    // One pass may only trim its victim, so the shortfall is worked out anew: limit 100, held 90
    // and buffer 20 ask for 10.
    while (NT_SUCCESS(Status) && (ULONGLONG)State->ReadCacheLimit < Entry->AllocSize + (ULONGLONG)State->ReadCacheBytes)
        Status = ReadCache_EvictOne(State, Now.QuadPart,
                                    Entry->AllocSize + (ULONGLONG)State->ReadCacheBytes - State->ReadCacheLimit);
    if (NT_SUCCESS(Status)) {
        // Head and Offset stay zero from the clearing above: the run starts at file offset 0.
        Entry->Blocks[0].Data = Prefetch->Buffer;
        Entry->Blocks[0].Length = Entry->Length;
        Entry->Blocks[0].Size = Entry->AllocSize;
        Entry->Count = 1;
        Prefetch->Buffer = NULL;
        State->PrefetchBytes =
            State->PrefetchBytes > Prefetch->BufferSize ? State->PrefetchBytes - Prefetch->BufferSize : 0;
        State->ReadCacheBytes += Entry->AllocSize;
        InsertTailList(&State->ReadCacheEntries, &Entry->Link);
        Entry = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Still set only when eviction failed: the entry was never linked and does not hold the buffer
    // yet.
    if (Entry != NULL) {
        Pool_Free(Entry->Blocks);
        Pool_Free(Entry);
    }
    return Status;
}
