// The trace ring buffer and its writer thread. Producers copy finished lines
// into the ring under PlvGlobalLock and signal the writer, which moves them
// to the log file in 4,096-byte chunks, or in capture mode into a buffer that
// user mode reads through DEBUGINFO. When the ring overflows, the oldest text
// goes and the loss is reported once per read. The ring fields live in
// PlvDeviceState and are all zero while no writer runs.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

struct PlvDeviceState;

// TraceRingFlags.
constexpr ULONG TRACE_RING_RUNNING = 0x1;
constexpr ULONG TRACE_RING_LOST = 0x2;

constexpr ULONG TRACE_WRITER_CHUNK_SIZE = 4096;

// Owned by the start and stop routines (non-paged pool).
struct TraceWriter {
    PlvDeviceState* Device;
    PETHREAD Thread;
    HANDLE ThreadHandle;
    // Set once the start routine has published the record, or orphaned it
    // when the thread object could not be referenced.
    KEVENT StartEvent;
    BOOLEAN Orphaned;
    KEVENT KillEvent;
    KEVENT DataEvent;
    NTSTATUS LastStatus;
    ULONG ChunkSize;
    UCHAR WorkBuffer[TRACE_WRITER_CHUNK_SIZE];
};

struct TraceCapture {
    ULONG Size;
    ULONG Used;
    USHORT LostMarks;
    USHORT Overflows;
    PUCHAR Buffer;
};

// A text longer than half the ring keeps only its tail. STATUS_NOT_SUPPORTED
// when no writer runs.
NTSTATUS TraceLog_BufferWrite(PlvDeviceState* State, PCSTR Text, ULONG Length);
// LostBytes (optional) receives the bytes dropped since the last read.
NTSTATUS TraceLog_BufferRead(PlvDeviceState* State, PVOID Destination, ULONG Maximum, PULONG BytesRead,
                             PULONG LostBytes);

// STATUS_NOT_SUPPORTED when the ring size or the trace switch is 0; success
// at once when a writer runs. Start and stop are serialised among
// themselves; neither may be called by the writer thread.
NTSTATUS TraceLog_Start(PlvDeviceState* State);
NTSTATUS TraceLog_StopWriter(PlvDeviceState* State);
VOID TraceLog_WriterThread(PVOID Context);
// One step of the writer: the ring into the log file or the capture buffer.
NTSTATUS TraceLog_FlushToFile(PlvDeviceState* State, TraceWriter* Writer);
NTSTATUS TraceLog_DrainToCaller(PlvDeviceState* State, TraceWriter* Writer);

// DEBUGINFO command 1: ends capture and, for a size above 0, restarts the
// writer with a new capture buffer of that size.
NTSTATUS TraceLog_Control(PlvDeviceState* State, const PlvDebugInfoRequest* Request);
// DEBUGINFO command 2 into Reply (OutputLength bytes); Information is the
// bytes copied + 8.
NTSTATUS TraceLog_CopyOut(PlvDeviceState* State, const PlvDebugInfoRequest* Request, PVOID Reply,
                          ULONG OutputLength, PULONG_PTR Information);
// Command 1 with size 0, at unload.
NTSTATUS TraceLog_Stop(PlvDeviceState* State);
