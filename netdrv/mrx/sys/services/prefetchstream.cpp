// The appends of a windowed prefetch, on a thread of their own: the sink
// fills one slot of the window while the one before is written, so the
// download does not wait for the disk at every slot. The file's ranges are
// recorded once it holds the bytes.
#include "fshelp.h"
#include "pool.h"
#include "prefetch.h"

struct PlvPrefetchStream {
    PlvDeviceState* State;
    PlvPrefetch* Prefetch;
    HANDLE File;
    HANDLE ThreadHandle;
    PVOID Thread;
    KEVENT Handed;  // synchronization: a slot, or the end, was handed over
    KEVENT Idle;    // notification: no slot waits to be written
    // Guarded by PlvGlobalLock: the slot handed over (Length 0 for none),
    // by its place in the ring.
    ULONG Length;
    ULONG Slot;
    BOOLEAN Ending;
    // S_OK, or why the appends stopped; written by the writer only, read
    // by the sink once Idle is set.
    HRESULT Result;
};

namespace {

HRESULT Append(PlvPrefetchStream* Stream, ULONG Slot, ULONG Length)
{
    PlvDeviceState* State = Stream->State;
    PlvPrefetch* Prefetch = Stream->Prefetch;
    // The buffer outlives the worker, whose end waits for this thread.
    ULONG Written = 0;
    if (!Filesys_Write(Stream->File, Prefetch->Buffer + Slot, Length, &Written) ||
        Written != Length)
        return E_FAIL;
    HRESULT Result = PLV_E_ABORTED;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (ReadCache_IsEntryLive(State, Prefetch) && Prefetch->Download != NULL) {
        LONGLONG Start = Prefetch->Downloaded;
        Prefetch->Downloaded = Start + Length;
        PlvFileReadSLSPrefetch_OnData(Prefetch, Start, Length);
        Result = S_OK;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

void WriterThread(PVOID Context)
{
    auto* Stream = static_cast<PlvPrefetchStream*>(Context);
    PlvDeviceState* State = Stream->State;
    for (;;) {
        KeWaitForSingleObject(&Stream->Handed, Executive, KernelMode, FALSE, NULL);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        ULONG Length = Stream->Length;
        ULONG Slot = Stream->Slot;
        BOOLEAN Ending = Stream->Ending;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Length != 0 && Stream->Result == S_OK)
            Stream->Result = Append(Stream, Slot, Length);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Stream->Length = 0;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        KeSetEvent(&Stream->Idle, IO_NO_INCREMENT, FALSE);
        if (Ending)
            return;
    }
}

// Hands the writer a slot (Length bytes) or, with Ending, its end.
void HandOver(PlvPrefetchStream* Stream, ULONG Slot, ULONG Length, BOOLEAN Ending)
{
    // The writer is idle: nobody else sets Idle before it takes this.
    KeClearEvent(&Stream->Idle);
    ExAcquireFastMutex(&Stream->State->PlvGlobalLock);
    Stream->Slot = Slot;
    Stream->Length = Length;
    Stream->Ending = Ending;
    ExReleaseFastMutex(&Stream->State->PlvGlobalLock);
    KeSetEvent(&Stream->Handed, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS PlvPrefetchStream_Start(PlvDeviceState* State, PlvPrefetch* Prefetch, HANDLE File)
{
    auto* Stream = static_cast<PlvPrefetchStream*>(Pool_AllocNonPaged(sizeof(PlvPrefetchStream)));
    if (Stream == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Stream, sizeof *Stream);
    Stream->State = State;
    Stream->Prefetch = Prefetch;
    Stream->File = File;
    Stream->Result = S_OK;
    KeInitializeEvent(&Stream->Handed, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Stream->Idle, NotificationEvent, TRUE);
    NTSTATUS Status =
        PsCreateSystemThread(&Stream->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, WriterThread, Stream);
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Stream);
        return Status;
    }
    Status = ObReferenceObjectByHandle(Stream->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &Stream->Thread, NULL);
    if (!NT_SUCCESS(Status)) {
        // Nobody could wait for this writer: it is told to end before it
        // wrote anything, and its record is left to it rather than freed
        // under it.
        Stream->File = NULL;
        HandOver(Stream, 0, 0, TRUE);
        return Status;
    }
    Prefetch->Stream = Stream;
    return STATUS_SUCCESS;
}

HRESULT PlvPrefetchStream_Hand(PlvPrefetch* Prefetch)
{
    PlvPrefetchStream* Stream = Prefetch->Stream;
    if (Stream == NULL)
        return E_UNEXPECTED;
    KeWaitForSingleObject(&Stream->Idle, Executive, KernelMode, FALSE, NULL);
    if (Stream->Result != S_OK)
        return Stream->Result;
    ExAcquireFastMutex(&Stream->State->PlvGlobalLock);
    ULONG Length = Prefetch->WindowFill;
    auto Slot = (ULONG)((ULONGLONG)(Prefetch->RingEnd - Length) % Prefetch->BufferSize);
    Prefetch->WindowFill = 0;
    ExReleaseFastMutex(&Stream->State->PlvGlobalLock);
    HandOver(Stream, Slot, Length, FALSE);
    return S_OK;
}

void PlvPrefetchStream_Finish(PlvPrefetch* Prefetch)
{
    PlvPrefetchStream* Stream = Prefetch->Stream;
    if (Stream == NULL)
        return;
    KeWaitForSingleObject(&Stream->Idle, Executive, KernelMode, FALSE, NULL);
    HandOver(Stream, 0, 0, TRUE);
    KeWaitForSingleObject(Stream->Thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(Stream->Thread);
    ZwClose(Stream->ThreadHandle);
    Filesys_Close(Stream->File);
    Prefetch->Stream = NULL;
    Pool_Free(Stream);
}
