/*
 * Buffers trace text in a ring and lets a system thread move it on, either to the log file or, in
 * capture mode, to a memory buffer that TraceLog_CopyOut hands to a caller. TraceLog_BufferWrite
 * fills the ring and signals the thread, which empties it through TraceLog_BufferRead.
 * PlvGlobalLock guards the ring, the published writer record and the capture record. Starting,
 * stopping and switching capture also hold the control flag, taken before that lock. A stop
 * unpublishes the writer, waits for its thread and only then frees the ring.
 */
#include "tracering.h"

#include "tracepriv.h"

#include "devstate.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

void TraceLog_InitSecurity(TraceLogSecurity* Security)
{
    // Binary SIDs kept as ULONGs for alignment. RtlAddAccessAllowedAce copies them into the list.
    static const ULONG LocalSystem[] = {0x00000101, 0x05000000, 18};            // S-1-5-18
    static const ULONG Administrators[] = {0x00000201, 0x05000000, 32, 544};     // S-1-5-32-544
    RtlZeroMemory(Security, sizeof *Security);
    PACL Acl = reinterpret_cast<PACL>(Security->Acl);
    RtlCreateSecurityDescriptor(&Security->Descriptor, SECURITY_DESCRIPTOR_REVISION);
    RtlCreateAcl(Acl, sizeof Security->Acl, ACL_REVISION);
    RtlAddAccessAllowedAce(Acl, ACL_REVISION, FILE_ALL_ACCESS, (PSID)LocalSystem);
    RtlAddAccessAllowedAce(Acl, ACL_REVISION, FILE_ALL_ACCESS, (PSID)Administrators);
    // The descriptor stores a pointer to the list and does not copy it. Both live in the same
    // structure, which therefore must not be copied or go out of scope while the descriptor is in
    // use.
    RtlSetDaclSecurityDescriptor(&Security->Descriptor, TRUE, Acl, FALSE);
}

NTSTATUS TraceLog_OpenForAppend(PCWSTR FileName, PHANDLE File)
{
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, FileName);
    TraceLogSecurity Security;
    TraceLog_InitSecurity(&Security);
    OBJECT_ATTRIBUTES Attributes;
    // A kernel handle belongs to no user process, so it works in the writer thread and user code
    // cannot reach it. The security descriptor takes effect only when the file is created; an
    // existing file keeps its own.
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               &Security.Descriptor);
    IO_STATUS_BLOCK Io;
    // With append access alone, writes land at the end of the file, so no offset has to be kept.
    // Share mode 0 makes the open exclusive: another opener gets a sharing violation, which
    // TraceLog_FlushToFile answers with retries. Synchronous mode means that a write has finished
    // before the caller reuses its buffer.
    return ZwCreateFile(File, FILE_APPEND_DATA | SYNCHRONIZE, &Attributes, &Io, NULL, FILE_ATTRIBUTE_NORMAL, 0,
                        FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
}

namespace {

// Ten retries of 100 ms each bound the wait for a file held open elsewhere to about one second.
constexpr ULONG OPEN_RETRIES = 10;
constexpr ULONG OPEN_RETRY_MS = 100;
constexpr LONGLONG CONTROL_RETRY_100NS = 10 * 10000;    // 10 ms
// More than 4 free bytes are required, so the 3-byte lost mark always fits with at least 2 bytes
// of text after it.
constexpr ULONG CAPTURE_MIN_ROOM = 4;
const CHAR CaptureLostMark[] = "{-}";
constexpr ULONG CAPTURE_LOST_MARK_LENGTH = sizeof(CaptureLostMark) - 1;

// Start, stop and capture control may come from several control-device
// callers at once; they run one at a time so that at most one writer exists
// and the ring is never freed under a starting writer. Thread creation needs
// PASSIVE_LEVEL, so this cannot be a fast mutex.
void TraceLog_EnterControl(PlvDeviceState* State)
{
    // The flag is not recursive: code that holds it must call the functions ending in Locked,
    // since entering again would wait forever.
    while (InterlockedExchange(&State->TraceControlBusy, 1) != 0) {
        LARGE_INTEGER Delay;
        // A negative value is a relative time in units of 100 ns.
        Delay.QuadPart = -CONTROL_RETRY_100NS;
        KeDelayExecutionThread(KernelMode, FALSE, &Delay);
    }
}

void TraceLog_LeaveControl(PlvDeviceState* State) { InterlockedExchange(&State->TraceControlBusy, 0); }

// Under PlvGlobalLock: every ring field back to zero; the buffer goes to the caller.
PCHAR TraceLog_ClearRing(PlvDeviceState* State)
{
    PCHAR Buffer = State->TraceBuffer;
    // Clearing the flags also removes the running bit, so later writes and reads return
    // STATUS_NOT_SUPPORTED before they touch the buffer.
    State->TraceRingFlags = 0;
    State->TraceLostBytes = 0;
    State->TraceReadOffset = 0;
    State->TraceWriteOffset = 0;
    State->TraceCapacity = 0;
    State->TraceUsed = 0;
    State->TraceBuffer = NULL;
    return Buffer;
}

NTSTATUS TraceLog_OpenLogFile(PHANDLE File) { return TraceLog_OpenForAppend(PlvLogFileName, File); }

NTSTATUS TraceLog_WriteFile(HANDLE File, PCVOID Data, ULONG Length)
{
    IO_STATUS_BLOCK Io;
    return ZwWriteFile(File, NULL, NULL, NULL, &Io, (PVOID)Data, Length, NULL, NULL);
}

NTSTATUS TraceLog_StopWriterLocked(PlvDeviceState* State)
{
    // Unpublishing comes first: from here on TraceLog_BufferWrite no longer signals this record,
    // which is freed below.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    TraceWriter* Writer = State->TraceWriterRecord;
    State->TraceWriterRecord = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);

    if (Writer != NULL) {
        KeSetEvent(&Writer->KillEvent, IO_NO_INCREMENT, FALSE);
        // The wait must happen outside PlvGlobalLock, because the thread takes that lock to read
        // the ring and could otherwise never end. Only after the wait may the record be freed, as
        // the thread uses its events and work buffer until then.
        KeWaitForSingleObject(Writer->Thread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(Writer->Thread);
        ZwClose(Writer->ThreadHandle);
        Pool_Free(Writer);
    }

    // Text written while the thread was ending is still in the ring and is dropped here with the
    // buffer.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PCHAR Buffer = TraceLog_ClearRing(State);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Buffer);
    return STATUS_SUCCESS;
}

NTSTATUS TraceLog_StartLocked(PlvDeviceState* State)
{
    ULONG Size = PlvTraceLogBufferSize;
    if (Size == 0 || (PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) == 0)
        return STATUS_NOT_SUPPORTED;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Running = State->TraceWriterRecord != NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Starting twice is no error; the running writer and its ring stay as they are.
    if (Running)
        return STATUS_SUCCESS;

    auto* Writer = (TraceWriter*)Pool_AllocNonPaged(sizeof(TraceWriter));
    if (Writer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Writer->Device = State;
    Writer->ChunkSize = TRACE_WRITER_CHUNK_SIZE;
    PCHAR Buffer = (PCHAR)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Buffer == NULL) {
        Pool_Free(Writer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The ring is installed without the running bit, so nothing is written to it until the thread
    // is known to exist.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PCHAR Old = TraceLog_ClearRing(State);
    State->TraceBuffer = Buffer;
    State->TraceCapacity = Size;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Old);

    // Start and kill are notification events and stay set once signalled. The data event resets
    // with each wait and merges several signals into one, which is why the writer has to empty the
    // ring each time it wakes.
    KeInitializeEvent(&Writer->StartEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&Writer->KillEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&Writer->DataEvent, SynchronizationEvent, FALSE);
    NTSTATUS Status = PsCreateSystemThread(&Writer->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                           TraceLog_WriterThread, Writer);
    // No thread exists, so the ring and the record can be freed right here.
    if (!NT_SUCCESS(Status)) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Buffer = TraceLog_ClearRing(State);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        Pool_Free(Buffer);
        Pool_Free(Writer);
        return Status;
    }
    PVOID Thread = NULL;
    Status = ObReferenceObjectByHandle(Writer->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread,
                                       NULL);
    if (!NT_SUCCESS(Status)) {
        // Without the thread object nobody could wait for the thread: it
        // frees its own record and ends.
        ZwClose(Writer->ThreadHandle);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Buffer = TraceLog_ClearRing(State);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        Pool_Free(Buffer);
        // The flag must be set before the event that lets the thread read it. After that event the
        // record belongs to the thread and must not be touched here.
        Writer->Orphaned = TRUE;
        KeSetEvent(&Writer->StartEvent, IO_NO_INCREMENT, FALSE);
        return Status;
    }
    Writer->Thread = (PETHREAD)Thread;

    // Publishing the record and allowing writes happen under one lock and before the start event,
    // since the thread ends at once if it finds itself unpublished.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    State->TraceWriterRecord = Writer;
    State->TraceRingFlags |= TRACE_RING_RUNNING;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    KeSetEvent(&Writer->StartEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

}

NTSTATUS TraceLog_BufferWrite(PlvDeviceState* State, PCSTR Text, ULONG Length)
{
    if (State == NULL)
        return STATUS_NOT_SUPPORTED;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if ((State->TraceRingFlags & TRACE_RING_RUNNING) == 0) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_NOT_SUPPORTED;
    }
    ULONG Capacity = State->TraceCapacity;
    // One line must never flush the whole ring: keep the tail of a long one.
    ULONG Half = Capacity / 2;
    // With a capacity of 100, a text of 70 bytes loses its first 20. Those bytes never enter the
    // ring and are not added to the lost count.
    if (Length > Half) {
        Text += Length - Half;
        Length = Half;
    }
    ULONG Free = Capacity - State->TraceUsed;
    // The oldest bytes make room. Example: capacity 100, 90 used, read offset 95, write offset 85,
    // length 30. Free is 10 and Over 20, so the read offset goes to 115 and wraps to 15, and 70
    // bytes remain. Over cannot exceed the used bytes, and one wrap is enough, because Length is
    // at most half the capacity.
    if (Free < Length) {
        ULONG Over = Length - Free;
        State->TraceRingFlags |= TRACE_RING_LOST;
        State->TraceReadOffset += Over;
        if (State->TraceReadOffset > Capacity)
            State->TraceReadOffset -= Capacity;
        State->TraceUsed -= Over;
        State->TraceLostBytes += Over;
    }
    // In the same example First is 15: 15 bytes go to the end of the buffer and 15 to its start.
    // The write offset becomes 15 and meets the read offset, as the ring is full. An offset may
    // also equal the capacity; First is then 0 and the whole text goes to the start.
    ULONG First = Capacity - State->TraceWriteOffset;
    if (First >= Length) {
        RtlCopyMemory(State->TraceBuffer + State->TraceWriteOffset, Text, Length);
        State->TraceWriteOffset += Length;
    } else {
        RtlCopyMemory(State->TraceBuffer + State->TraceWriteOffset, Text, First);
        RtlCopyMemory(State->TraceBuffer, Text + First, Length - First);
        State->TraceWriteOffset = Length - First;
    }
    // Equal offsets can mean an empty or a full ring, so TraceUsed is what tells them apart.
    State->TraceUsed += Length;
    // A stopping writer is taken out of the state before the ring is cleared.
    if (State->TraceWriterRecord != NULL)
        KeSetEvent(&State->TraceWriterRecord->DataEvent, IO_NO_INCREMENT, FALSE);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS TraceLog_BufferRead(PlvDeviceState* State, PVOID Destination, ULONG Maximum, PULONG BytesRead,
                             PULONG LostBytes)
{
    *BytesRead = 0;
    if (LostBytes != NULL)
        *LostBytes = 0;
    if (State == NULL)
        return STATUS_NOT_SUPPORTED;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if ((State->TraceRingFlags & TRACE_RING_RUNNING) == 0) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_NOT_SUPPORTED;
    }
    // Returns what is there, at most Maximum bytes; an empty ring gives success with a count of 0,
    // which ends the writer's loops.
    ULONG Count = Maximum < State->TraceUsed ? Maximum : State->TraceUsed;
    ULONG First = State->TraceCapacity - State->TraceReadOffset;
    PUCHAR Out = (PUCHAR)Destination;
    // Mirrors the split in TraceLog_BufferWrite: the part up to the buffer's end first, then the
    // rest from its start.
    if (First >= Count) {
        RtlCopyMemory(Out, State->TraceBuffer + State->TraceReadOffset, Count);
        State->TraceReadOffset += Count;
    } else {
        RtlCopyMemory(Out, State->TraceBuffer + State->TraceReadOffset, First);
        RtlCopyMemory(Out + First, State->TraceBuffer, Count - First);
        State->TraceReadOffset = Count - First;
    }
    State->TraceUsed -= Count;
    *BytesRead = Count;
    // The loss is reported once and then reset. The overwritten bytes were older than everything
    // still in the ring, so the gap belongs in front of the data just returned.
    if (LostBytes != NULL && (State->TraceRingFlags & TRACE_RING_LOST) != 0)
        *LostBytes = State->TraceLostBytes;
    State->TraceRingFlags &= ~TRACE_RING_LOST;
    State->TraceLostBytes = 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS TraceLog_Start(PlvDeviceState* State)
{
    TraceLog_EnterControl(State);
    NTSTATUS Status = TraceLog_StartLocked(State);
    TraceLog_LeaveControl(State);
    return Status;
}

NTSTATUS TraceLog_StopWriter(PlvDeviceState* State)
{
    // Stops the writer and drops the ring but keeps a capture buffer, unlike TraceLog_Stop.
    TraceLog_EnterControl(State);
    NTSTATUS Status = TraceLog_StopWriterLocked(State);
    TraceLog_LeaveControl(State);
    return Status;
}

VOID TraceLog_WriterThread(PVOID Context)
{
    auto* Writer = (TraceWriter*)Context;
    PlvDeviceState* State = Writer->Device;
    // The thread may run before its creator has finished the record, so it waits until the creator
    // has either published or orphaned it.
    KeWaitForSingleObject(&Writer->StartEvent, Executive, KernelMode, FALSE, NULL);
    if (Writer->Orphaned) {
        // Nobody else holds an orphaned record, so the thread frees it itself.
        Pool_Free(Writer);
        PsTerminateSystemThread(STATUS_SUCCESS);
        return;
    }
    // A record no longer published belongs to a stop that waits for this thread.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Published = State->TraceWriterRecord == Writer;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The record is not freed here: the stopping thread does that after its wait.
    if (!Published) {
        PsTerminateSystemThread(STATUS_SUCCESS);
        return;
    }

    // Data first, so that a pending data signal is served before the kill.
    PVOID Events[2] = {&Writer->DataEvent, &Writer->KillEvent};
    for (;;) {
        // The wait returns the lowest signalled index, so STATUS_WAIT_0 is the data event and any
        // other result ends the loop.
        NTSTATUS Status = KeWaitForMultipleObjects(2, Events, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
        if (Status != STATUS_WAIT_0)
            break;
        // The mode is read again at each wake-up, so the thread's target can change without a
        // restart.
        Status = (PlvEventLogOptions & EVENTLOG_CAPTURE_MODE) != 0 ? TraceLog_DrainToCaller(State, Writer)
                                                                    : TraceLog_FlushToFile(State, Writer);
        if (!NT_SUCCESS(Status))
            break;
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS TraceLog_FlushToFile(PlvDeviceState* State, TraceWriter* Writer)
{
    // STATUS_PENDING counts as success, so the thread goes on waiting and the text stays in the
    // ring until a later signal finds tracing on and a file name set.
    if ((PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) == 0 || PlvLogFileName[0] == 0)
        return STATUS_PENDING;
    ULONG Read = 0, Lost = 0;
    RtlZeroMemory(Writer->WorkBuffer, Writer->ChunkSize);
    NTSTATUS Status = TraceLog_BufferRead(State, Writer->WorkBuffer, Writer->ChunkSize, &Read, &Lost);
    // An empty ring is common, since one signal may cover text already read by an earlier pass.
    // Leaving here avoids opening the file for nothing.
    if (!NT_SUCCESS(Status) || Read == 0) {
        Writer->LastStatus = Status;
        return Status;
    }

    HANDLE File = NULL;
    Status = TraceLog_OpenLogFile(&File);
    for (ULONG Retry = 0; Status == STATUS_SHARING_VIOLATION && Retry < OPEN_RETRIES; Retry++) {
        Util_SleepMs(OPEN_RETRY_MS);
        Status = TraceLog_OpenLogFile(&File);
    }
    if (NT_SUCCESS(Status)) {
        // The file stays open while the ring keeps delivering, so a burst of lines costs one open.
        for (;;) {
            // Lost is refreshed by each read, so the marker stands exactly where the gap is,
            // before the chunk that follows it.
            if (Lost != 0) {
                CHAR Marker[64];
                RtlStringCbPrintfA(Marker, sizeof(Marker), "\n\t[DATA LOST %d bytes]\n", Lost);
                Status = TraceLog_WriteFile(File, Marker, (ULONG)strlen(Marker));
                if (!NT_SUCCESS(Status))
                    break;
            }
            Status = TraceLog_WriteFile(File, Writer->WorkBuffer, Read);
            if (!NT_SUCCESS(Status))
                break;
            RtlZeroMemory(Writer->WorkBuffer, Writer->ChunkSize);
            Status = TraceLog_BufferRead(State, Writer->WorkBuffer, Writer->ChunkSize, &Read, &Lost);
            if (!NT_SUCCESS(Status) || Read == 0)
                break;
        }
        ZwClose(File);
    }
    Writer->LastStatus = Status;
    return Status;
}

NTSTATUS TraceLog_DrainToCaller(PlvDeviceState* State, TraceWriter* Writer)
{
    NTSTATUS Status;
    ULONG Read = 0, Lost = 0;
    for (;;) {
        RtlZeroMemory(Writer->WorkBuffer, Writer->ChunkSize);
        // Takes and releases PlvGlobalLock itself. A fast mutex cannot be acquired twice by one
        // thread, so the lock for the capture record is taken only after this call.
        Status = TraceLog_BufferRead(State, Writer->WorkBuffer, Writer->ChunkSize, &Read, &Lost);
        if (!NT_SUCCESS(Status) || Read == 0)
            break;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        // Capture mode set without a capture buffer (by another setter than
        // DEBUGINFO): the chunk is discarded.
        TraceCapture* Capture = State->TraceCaptureRecord;
        if (Capture != NULL) {
            ULONG Room = Capture->Size - Capture->Used;
            // A nearly full capture buffer drops the chunk and counts it. The ring is still
            // emptied, so new text keeps arriving there without being marked as lost.
            if (Room <= CAPTURE_MIN_ROOM) {
                Capture->Overflows++;
            } else {
                ULONG Count = Read;
                if (Lost != 0) {
                    Count += CAPTURE_LOST_MARK_LENGTH;
                    Capture->LostMarks++;
                }
                // With 10 bytes of room, a chunk of 20 after a loss gives Count 23, cut to 10: the
                // 3-byte mark and the first 7 bytes of text.
                if (Count > Room)
                    Count = Room;
                PUCHAR Out = Capture->Buffer + Capture->Used;
                ULONG Rest = Count;
                if (Lost != 0) {
                    RtlCopyMemory(Out, CaptureLostMark, CAPTURE_LOST_MARK_LENGTH);
                    Out += CAPTURE_LOST_MARK_LENGTH;
                    Rest -= CAPTURE_LOST_MARK_LENGTH;
                }
                RtlCopyMemory(Out, Writer->WorkBuffer, Rest);
                Capture->Used += Count;
            }
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    Writer->LastStatus = Status;
    return Status;
}

NTSTATUS TraceLog_Control(PlvDeviceState* State, const PlvDebugInfoRequest* Request)
{
    if (Request == NULL || Request->Command != DEBUGINFO_SET_CAPTURE)
        return STATUS_INVALID_PARAMETER;
    TraceLog_EnterControl(State);
    // With the mode bit cleared first, a data signal still pending during the stop is served by
    // the file path and no longer by the capture buffer.
    PlvEventLogOptions &= ~EVENTLOG_CAPTURE_MODE;
    TraceLog_StopWriterLocked(State);
    // TraceLog_CopyOut uses the record under this lock, so once it is unpublished here no reader
    // can still hold it and it can be freed.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    TraceCapture* Capture = State->TraceCaptureRecord;
    State->TraceCaptureRecord = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Capture != NULL) {
        Pool_Free(Capture->Buffer);
        Pool_Free(Capture);
    }

    NTSTATUS Status = STATUS_SUCCESS;
    // Size 0 only tears down, which is how TraceLog_Stop uses this function. Any other size starts
    // a new writer with an empty ring.
    if (Request->Size != 0) {
        Status = TraceLog_StartLocked(State);
        if (NT_SUCCESS(Status)) {
            Capture = (TraceCapture*)Pool_Alloc(sizeof(TraceCapture), PLV_TAG_MISC);
            // Non-cached memory on the target system; non-paged pool here.
            PUCHAR Buffer = Capture != NULL ? (PUCHAR)Pool_AllocNonPaged(Request->Size) : NULL;
            if (Buffer == NULL) {
                Pool_Free(Capture);
                Status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                Capture->Size = Request->Size;
                Capture->Buffer = Buffer;
                // Record and mode bit are set under the same lock, so a writer that sees the bit
                // finds the record when it takes the lock in TraceLog_DrainToCaller.
                ExAcquireFastMutex(&State->PlvGlobalLock);
                State->TraceCaptureRecord = Capture;
                PlvEventLogOptions |= EVENTLOG_CAPTURE_MODE;
                ExReleaseFastMutex(&State->PlvGlobalLock);
            }
        }
    }
    TraceLog_LeaveControl(State);
    return Status;
}

NTSTATUS TraceLog_CopyOut(PlvDeviceState* State, const PlvDebugInfoRequest* Request, PVOID Reply,
                          ULONG OutputLength, PULONG_PTR Information)
{
    *Information = 0;
    // The minimum length is tested first so that the subtraction cannot wrap. Written this way, a
    // huge Size cannot overflow as it could in a sum.
    if (Request == NULL || Reply == NULL || Request->Command != DEBUGINFO_READ_CAPTURE ||
        OutputLength < sizeof(PlvDebugInfoReply) || Request->Size > OutputLength - sizeof(PlvDebugInfoReply))
        return STATUS_INVALID_PARAMETER;
    auto* Header = (PlvDebugInfoReply*)Reply;
    PUCHAR Text = (PUCHAR)Reply + sizeof(PlvDebugInfoReply);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    TraceCapture* Capture = State->TraceCaptureRecord;
    if (Capture == NULL) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_LOG_SPACE_RESERVED_INVALID;
    }
    ULONG Copied = 0;
    // With 50 bytes captured and a request for 20, 20 are copied and the other 30 move to the
    // front for the next call. The move needs RtlMoveMemory, as source and target may overlap.
    if (Request->Size != 0 && Capture->Used != 0) {
        Copied = Request->Size < Capture->Used ? Request->Size : Capture->Used;
        RtlCopyMemory(Text, Capture->Buffer, Copied);
        if ((Request->Flags & DEBUGINFO_PEEK) == 0) {
            RtlMoveMemory(Capture->Buffer, Capture->Buffer + Copied, Capture->Used - Copied);
            Capture->Used -= Copied;
        }
        Header->Length = Copied;
    } else {
        // With nothing requested or nothing captured, Length reports the bytes waiting instead of
        // bytes copied, so a request of size 0 asks how much there is to fetch.
        Header->Length = Capture->Used;
    }
    // Both counters are totals since this capture buffer was set up; reading does not reset them.
    Header->LostMarks = Capture->LostMarks;
    Header->Overflows = Capture->Overflows;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    *Information = Copied + sizeof(PlvDebugInfoReply);
    return STATUS_SUCCESS;
}

NTSTATUS TraceLog_Stop(PlvDeviceState* State)
{
    // The zeroed request has Size 0, so capture mode, writer, ring and capture buffer are all
    // taken down and nothing is started again.
    PlvDebugInfoRequest Request = {};
    Request.Command = DEBUGINFO_SET_CAPTURE;
    return TraceLog_Control(State, &Request);
}
