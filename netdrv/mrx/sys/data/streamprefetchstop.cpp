// Ending prefetch downloads and freeing their buffers: one stop, the stops
// at MRxStop and before a new prefetch, unload, and eviction for the limit.
#include "streamprefetch.h"

#include "devstate.h"
#include "logname.h"
#include "pool.h"
#include "readcache.h"
#include "sessioncopy.h"
#include "trace.h"

namespace {

constexpr ULONG TracePrefetch = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;

typedef BOOLEAN (*StopTest)(const PlvRangeMap* Map, const void* Context);

// Stops, one at a time, every listed record with a download that passes;
// the records stay listed. The number of stops that succeeded.
ULONG StopEach(PlvDeviceState* State, StopTest Test, const void* Context, BOOLEAN Keep)
{
    ULONG Stopped = 0;
    for (;;) {
        PlvRangeMap* Found = NULL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList && Found == NULL;
             Link = Link->Flink) {
            PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
            if (Map->Prefetch.Download != NULL && Test(Map, Context))
                Found = Map;
        }
        if (Found != NULL)
            PlvRangeMap_Reference(Found);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Found == NULL)
            return Stopped;
        // A stop by another caller in between leaves it without a download
        // all the same, so it is not found again.
        if (PlvFileReadSLSPrefetch_StopDownload(State, Found, Keep) == STATUS_SUCCESS)
            Stopped++;
        PlvRangeMap_Release(State, Found);
    }
}

BOOLEAN AnyDownload(const PlvRangeMap*, const void*)
{
    return TRUE;
}

struct FileKey {
    const SysuserId* Owner;
    PCWSTR ServerName;
    PCWSTR Handle;
};

BOOLEAN FinishedOfOtherFile(const PlvRangeMap* Map, const void* Context)
{
    auto* Key = static_cast<const FileKey*>(Context);
    return Map->Prefetch.Download->Done == 1 && !PlvRangeMap_IsFile(Map, Key->Owner, Key->ServerName, Key->Handle);
}

// Takes the buffer and counts it out. The caller holds PlvGlobalLock.
PUCHAR TakeBufferLocked(PlvDeviceState* State, PlvPrefetch* Prefetch)
{
    auto* Buffer = static_cast<PUCHAR>(InterlockedExchangePointer((PVOID volatile*)&Prefetch->Buffer, NULL));
    if (Buffer != NULL) {
        State->PrefetchBytes =
            State->PrefetchBytes > Prefetch->BufferSize ? State->PrefetchBytes - Prefetch->BufferSize : 0;
        Prefetch->Flags |= PLV_PREFETCH_FREED;
    }
    return Buffer;
}

}  // namespace

NTSTATUS PlvFileReadSLSPrefetch_StopDownload(PlvDeviceState* State, PlvRangeMap* Map, BOOLEAN Keep)
{
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    NTSTATUS ThreadStatus = STATUS_UNSUCCESSFUL;
    PlvPrefetch* Prefetch = &Map->Prefetch;
    // Once taken, the sink stores nothing more and the download ends. Taken
    // under the lock: readers read the pointer under it and reference its
    // worker before they let go.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    auto* Download = static_cast<PlvPrefetchDownload*>(
        InterlockedExchangePointer((PVOID volatile*)&Prefetch->Download, NULL));
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Download == NULL)
        return STATUS_INTERNAL_ERROR;
    PlvPrefetchWorker* Worker = CONTAINING_RECORD(Download, PlvPrefetchWorker, Download);
    PlvLog_Text(TracePrefetch, 1, "PlvFileReadSLSPrefetch_StopDownload Start");

    if (Worker->Thread != NULL) {
        if (InterlockedCompareExchange(&Download->Done, 1, 1) != 1)
            KeSetEvent(&Download->StopEvent, IO_NO_INCREMENT, FALSE);
        Status = KeWaitForSingleObject(Worker->Thread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(Worker->Thread);
        ZwClose(Worker->ThreadHandle);
        ThreadStatus = Download->Status;
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (Worker->Thread != NULL && ThreadStatus == STATUS_SUCCESS)
        Prefetch->Flags = PLV_PREFETCH_COMPLETE;
    Prefetch->Flags &= ~PLV_PREFETCH_ACTIVE_BITS;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    PlvMapSession_FreeCopy(Worker->Session);
    Worker->Session = NULL;
    // Readers still registered learn of the end from the event.
    KeSetEvent(&Download->ReaderEvent, IO_NO_INCREMENT, FALSE);
    PlvPrefetchWorker_Release(State, Worker);

    if (!Keep) {
        PlvFileReadRamCache_AttachSLSCache(State, Map);
        PlvFileReadSLSPrefetch_Free(State, Prefetch);
    }
    PlvLog_Printf(TracePrefetch, 1, "PlvFileReadSLSPrefetch_StopDownload Stop: Status=%s (%X); ThreadStatus=%s (%X)",
                  Log_NtStatusName(Status), Status, Log_NtStatusName(ThreadStatus), ThreadStatus);
    return Status;
}

void PlvFileReadSLSPrefetch_Free(PlvDeviceState* State, PlvPrefetch* Prefetch)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PUCHAR Buffer = TakeBufferLocked(State, Prefetch);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Buffer == NULL)
        return;
    PlvLog_Printf(TracePrefetch, 1, "PlvFileReadSLSPrefetch_Free: freeing %p (0x%I64X bytes)", Buffer,
                  Prefetch->BufferSize);
    Pool_Free(Buffer);
}

ULONG PlvFileReadSLSPrefetch_StopAll(PlvDeviceState* State)
{
    return StopEach(State, AnyDownload, NULL, TRUE);
}

ULONG PlvFileReadSLSPrefetch_StopFinished(PlvDeviceState* State, const SysuserId* Owner, PCWSTR ServerName,
                                          PCWSTR Handle)
{
    FileKey Key = {Owner, ServerName, Handle};
    return StopEach(State, FinishedOfOtherFile, &Key, FALSE);
}

ULONGLONG PlvFileReadSLSPrefetch_FreeAll(PlvDeviceState* State)
{
    ULONGLONG Total = 0;
    for (;;) {
        PlvRangeMap* Map = NULL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        if (!IsListEmpty(&State->PrefetchList)) {
            Map = PlvRangeMap_FromLink(State->PrefetchList.Flink);
            if (Map->Prefetch.Buffer != NULL)
                Total += Map->Prefetch.BufferSize;
            PlvRangeMap_UnlinkLocked(Map);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Map == NULL)
            break;
        PlvRangeMap_Discard(State, Map);
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    State->PrefetchBytes = 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Total;
}

NTSTATUS PlvFileReadSLSPrefetch_EvictOne(PlvDeviceState* State, PULONGLONG Free)
{
    PlvRangeMap* Victim = NULL;
    // Records without a buffer free nothing, and a download still fills its
    // buffer: both are passed over, so the caller's loop ends.
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        const PlvPrefetch* Prefetch = &Map->Prefetch;
        if (Prefetch->Buffer == NULL || Prefetch->Download != NULL || (Prefetch->Flags & PLV_PREFETCH_ACTIVE_BITS))
            continue;
        if (Victim == NULL || Prefetch->LastUseTime < Victim->Prefetch.LastUseTime)
            Victim = Map;
    }
    if (Victim == NULL)
        return STATUS_BUFFER_TOO_SMALL;
    *Free += Victim->Prefetch.BufferSize;
    Pool_Free(TakeBufferLocked(State, &Victim->Prefetch));
    return STATUS_SUCCESS;
}
