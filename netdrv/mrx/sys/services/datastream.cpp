// Body sinks of HTTP replies: memory, a local file, or a whole-file prefetch
// whose waiting reader is woken as soon as its range has arrived.
#include "buffers.h"
#include "fshelp.h"
#include "pool.h"
#include "prefetch.h"
#include "trace.h"

namespace {


HRESULT WriteToFile(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written)
{
    if (!Filesys_Write(Stream->FileSink, Bytes, N, NULL))
        return E_FAIL;
    Stream->Position += N;
    if (Written != NULL)
        *Written = N;
    return S_OK;
}

HRESULT WriteToMemory(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written)
{
    ByteBuffer* Buffer = &Stream->Buffer;
    LONGLONG Room = (LONGLONG)Buffer->Used - Stream->Position;
    if (Room < (LONGLONG)N) {
        LONGLONG Need = (LONGLONG)N - Room;
        if (Need > MAXULONG || ByteBuffer_Extend(Buffer, (ULONG)Need) == NULL)
            return PLV_E_NO_MEMORY;
    }
    RtlCopyMemory(Buffer->Data + Stream->Position, Bytes, N);
    Stream->Position += N;
    if (Written != NULL)
        *Written = N;
    return S_OK;
}

}  // namespace

// A waiting reader whose range lies wholly in what has arrived by End (and
// began before this block) is served: its event is set unless the worker
// has asked to stop.
HRESULT PlvPrefetch_ServeReader(PlvDeviceState* State, PlvPrefetchDownload* Download, LONGLONG Start, LONGLONG End)
{
    if (InterlockedCompareExchange(&Download->WaitFlag, 0, 1) != 1)
        return S_OK;
    LONGLONG WaitStart = Download->WaitOffset;
    LONGLONG WaitEnd = WaitStart + Download->WaitLength;
    if (!(WaitStart < Start && WaitEnd <= End)) {
        InterlockedExchange(&Download->WaitFlag, 1);
        return S_OK;
    }
    LONG Remaining = --Download->Waiters;
    ExReleaseFastMutex(&State->PlvGlobalLock);

    HRESULT Result = S_OK;
    LARGE_INTEGER NoWait;
    NoWait.QuadPart = 0;
    if (KeWaitForSingleObject(&Download->StopEvent, Executive, KernelMode, FALSE, &NoWait) == STATUS_SUCCESS) {
        KeClearEvent(&Download->StopEvent);
        PlvLog_Text(TRACE_TRANSPORT, 1, "DataStream_Write detected worker abort");
        Result = PLV_E_ABORTED;
    } else {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "DataStream_Write signalling cache fill: %I64X-%I64X; RemainingRequests=%d\n",
                      WaitStart, WaitEnd, Remaining);
        KeSetEvent(&Download->ReaderEvent, IO_NO_INCREMENT, FALSE);
    }

    ExAcquireFastMutex(&State->PlvGlobalLock);
    return Result;
}

namespace {

// S_OK while the sink's record is listed with its buffer and download;
// otherwise nothing is stored, so no range is recorded either, and a
// record off the list is forgotten. The caller holds PlvGlobalLock.
HRESULT SinkTakes(PlvDeviceState* State, DataStream* Stream, PlvPrefetch* Prefetch)
{
    if (!ReadCache_IsEntryLive(State, Prefetch)) {
        Stream->PrefetchSink = NULL;
        return PLV_E_ABORTED;
    }
    return Prefetch->Buffer == NULL || Prefetch->Download == NULL ? PLV_E_ABORTED : S_OK;
}

// A prefetch sink's write ends: a failure takes nothing and starts the body
// over, else the position moves on by what was taken.
HRESULT EndWrite(DataStream* Stream, HRESULT Result, ULONG Taken, PULONG Written)
{
    if (Result != S_OK) {
        Stream->Position = 0;
        Taken = 0;
    } else {
        Stream->Position += Taken;
    }
    if (Written != NULL)
        *Written = Taken;
    return Result;
}

// A slot's first byte gives up all of the slot's older bytes at once
// (WindowEnd moves to the slot's end): they are in the temporary file, and
// the slot's later blocks then need the lock only to record what came.
// The caller holds PlvGlobalLock.
void TakeSlotLocked(PlvPrefetch* Prefetch)
{
    LONGLONG End = Prefetch->RingEnd + (LONGLONG)(Prefetch->WindowSize - Prefetch->WindowFill);
    Prefetch->WindowEnd = End < Prefetch->FileSize ? End : Prefetch->FileSize;
}

// A windowed prefetch's block: staged in the slot being filled, which is
// handed to the writer once full or once the file's last byte is in. The
// body comes in order; a block anywhere else is no part of this file. Only
// the worker's sink fills the window, so it reads WindowFill, WindowEnd
// and RingEnd without the lock (they change under it, for readers). A
// slot is filled again only once the writer has the one before, so the
// writer's slot is never the one being filled.
HRESULT WriteToWindow(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written)
{
    PlvDeviceState* State = PlvDevice;
    PlvPrefetch* Prefetch = Stream->PrefetchSink;
    auto* From = static_cast<const UCHAR*>(Bytes);
    HRESULT Result = S_OK;
    ULONG Taken = 0;

    while (Result == S_OK && Taken < N) {
        LONGLONG At = Stream->Position + Taken;
        ULONG Count = 0;
        BOOLEAN Full = FALSE;
        if (At == Prefetch->RingEnd && At < Prefetch->FileSize) {
            ULONG Room = Prefetch->WindowSize - Prefetch->WindowFill;
            LONGLONG Left = Prefetch->FileSize - At;
            Count = N - Taken < Room ? N - Taken : Room;
            if (Left < (LONGLONG)Count)
                Count = (ULONG)Left;
            Full = Count == Room || Count == Left;
        }
        if (Count == 0 || Prefetch->WindowEnd < At + Count) {
            ExAcquireFastMutex(&State->PlvGlobalLock);
            Result = SinkTakes(State, Stream, Prefetch);
            if (Result == S_OK && At != Prefetch->RingEnd)
                Result = PLV_E_ABORTED;
            if (Result == S_OK && Count != 0)
                TakeSlotLocked(Prefetch);
            ExReleaseFastMutex(&State->PlvGlobalLock);
            // Bytes past the file's end are not taken.
            if (Result != S_OK || Count == 0)
                break;
        }
        PUCHAR Destination = Prefetch->Buffer + (SIZE_T)((ULONGLONG)At % Prefetch->BufferSize);
        // Bytes received in place (DataStream_PrefetchRoom) are there already.
        if (Destination != From + Taken)
            RtlCopyMemory(Destination, From + Taken, Count);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Result = SinkTakes(State, Stream, Prefetch);
        if (Result == S_OK) {
            Prefetch->WindowFill += Count;
            Prefetch->RingEnd = At + Count;
            // A full slot serves every waiting range that ends by the new
            // end (a reader that comes meanwhile takes what is there):
            // waking at each block would have readers and the sink take
            // turns at the lock.
            if (Full)
                Result = PlvPrefetch_ServeReader(State, Prefetch->Download, Prefetch->RingEnd, Prefetch->RingEnd);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Result != S_OK)
            break;
        Taken += Count;
        if (Full)
            Result = PlvPrefetchStream_Hand(Prefetch);
    }

    return EndWrite(Stream, Result, Taken, Written);
}

// Only the download's worker writes the sink, and the buffer is freed or
// handed on only once that worker has ended, so the copy needs no lock: the
// global lock guards the bookkeeping before and after it, and a reader
// takes bytes only from ranges recorded once they are in place. A stop
// that comes in during the copy leaves the block unrecorded.
HRESULT WriteToPrefetch(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written)
{
    PlvDeviceState* State = PlvDevice;
    PlvPrefetch* Prefetch = Stream->PrefetchSink;
    HRESULT Result = S_OK;
    ULONG Taken = 0;
    LONGLONG Start = Stream->Position;
    PUCHAR Destination = NULL;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    Result = SinkTakes(State, Stream, Prefetch);
    if (Result == S_OK && Start >= 0 && Start < Prefetch->FileSize) {
        LONGLONG Left = Prefetch->FileSize - Start;
        Taken = Left < (LONGLONG)N ? (ULONG)Left : N;
        Destination = Prefetch->Buffer + Start;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);

    if (Result == S_OK) {
        // Bytes received in place (DataStream_PrefetchRoom) are there already.
        if (Taken != 0 && Destination != Bytes)
            RtlCopyMemory(Destination, Bytes, Taken);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Result = SinkTakes(State, Stream, Prefetch);
        if (Result == S_OK) {
            if (Taken != 0) {
                Prefetch->Downloaded = Start + Taken;
                PlvFileReadSLSPrefetch_OnData(Prefetch, Start, Taken);
            }
            Result = PlvPrefetch_ServeReader(State, Prefetch->Download, Start, Start + Taken);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }

    return EndWrite(Stream, Result, Taken, Written);
}

} // namespace

DataStream* DataStream_New()
{
    auto* Stream = static_cast<DataStream*>(Pool_Alloc(sizeof(DataStream), PLV_TAG_MISC));
    if (Stream != NULL)
        DataStream_Init(Stream, 1);
    return Stream;
}

void DataStream_Init(DataStream* Stream, ULONG Reserve)
{
    RtlZeroMemory(Stream, sizeof(*Stream));
    Stream->RefCount = 1;
    ByteBuffer_Init(&Stream->Buffer, Reserve);
}

void DataStream_AddRef(DataStream* Stream)
{
    Stream->RefCount++;
}

LONG DataStream_Release(DataStream* Stream)
{
    LONG Left = --Stream->RefCount;
    if (Left == 0) {
        ByteBuffer_Free(&Stream->Buffer);
        Pool_Free(Stream);
    }
    return Left;
}

void DataStream_Reset(DataStream* Stream)
{
    if (Stream == NULL)
        return;
    ByteBuffer_SetLength(&Stream->Buffer, 0);
    // In memory mode Position is the write position in the buffer just
    // emptied; left behind, the next block would land after a run of zeros.
    if (Stream->FileSink == NULL && Stream->PrefetchSink == NULL)
        Stream->Position = 0;
}

LONGLONG DataStream_GetLength(DataStream* Stream)
{
    if (Stream == NULL)
        return 0;
    if (Stream->FileSink != NULL || Stream->PrefetchSink != NULL)
        return Stream->Position;
    return Stream->Buffer.Used;
}

HRESULT DataStream_Put(DataStream* Stream, PCVOID Bytes, ULONG N)
{
    if (Stream == NULL)
        return E_UNEXPECTED;
    if (Stream->FileSink != NULL || Stream->PrefetchSink != NULL)
        return DataStream_Write(Stream, Bytes, N, NULL);
    return ByteBuffer_Append(&Stream->Buffer, Bytes, N);
}

PUCHAR DataStream_PrefetchRoom(DataStream* Stream, PULONG Room)
{
    PlvDeviceState* State = PlvDevice;
    PlvPrefetch* Prefetch = Stream != NULL && Stream->FileSink == NULL ? Stream->PrefetchSink : NULL;
    if (State == NULL || Prefetch == NULL)
        return NULL;
    PUCHAR At = NULL;
    // The buffer stays while its download's worker, the receiving thread,
    // runs; what the receive puts behind Downloaded (a window's RingEnd) no
    // reader takes until the write records it. A window receives into the
    // rest of the slot being filled, whose older bytes leave the ring first.
    LONGLONG Position = Stream->Position;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (ReadCache_IsEntryLive(State, Prefetch) && Prefetch->Buffer != NULL && Prefetch->Download != NULL &&
        Position >= 0 && Position < Prefetch->FileSize) {
        LONGLONG Left = Prefetch->FileSize - Position;
        if (Prefetch->WindowSize == 0) {
            At = Prefetch->Buffer + Position;
        } else if (Position == Prefetch->RingEnd) {
            TakeSlotLocked(Prefetch);
            Left = Prefetch->WindowEnd - Position;
            At = Prefetch->Buffer + (SIZE_T)((ULONGLONG)Position % Prefetch->BufferSize);
        }
        if (Left < (LONGLONG)*Room)
            *Room = (ULONG)Left;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return At;
}

HRESULT DataStream_Write(DataStream* Stream, PCVOID Bytes, ULONG N, PULONG Written)
{
    if (Written != NULL)
        *Written = 0;
    if (N == 0)
        return S_OK;
    if (Stream == NULL)
        return E_UNEXPECTED;
    if (Bytes == NULL)
        return E_INVALIDARG;
    Stream->Received = 1;
    if (Stream->FileSink != NULL)
        return WriteToFile(Stream, Bytes, N, Written);
    if (Stream->PrefetchSink != NULL)
        return Stream->PrefetchSink->WindowSize != 0 ? WriteToWindow(Stream, Bytes, N, Written)
                                                     : WriteToPrefetch(Stream, Bytes, N, Written);
    return WriteToMemory(Stream, Bytes, N, Written);
}
