// Whole-file prefetch: a download streams a server file into one buffer while
// readers wait for ranges of it. The records are listed in the device state's
// PrefetchList and guarded by PlvGlobalLock; a record off the list is gone.
#pragma once

#include "buffers.h"
#include "devstate.h"

// One range of bytes that has arrived.
struct PlvRange {
    LONGLONG Offset;
    ULONG Length;
};
static_assert(sizeof(PlvRange) == 16);

// The download of one prefetch, and the reader waiting on it.
struct PlvPrefetchDownload {
    KEVENT StopEvent;           // notification: the worker gave up or was stopped
    KEVENT ReaderEvent;         // synchronization: the waiting reader's bytes are there
    LONGLONG WaitOffset;        // range the waiting reader needs
    LONGLONG WaitLength;
    LONG Waiters;               // requests still to be served
    LONG volatile WaitFlag;     // 1 while a reader waits; interlocked compare-exchange only
    LONG Done;
    NTSTATUS Status;
};

struct PlvPrefetch {
    LIST_ENTRY Link;                // in PlvDeviceState.PrefetchList
    PlvPrefetchDownload* Download;  // NULL when no download runs
    LONGLONG FileSize;              // expected size: limits the reply body and sizes Buffer
    LONGLONG Downloaded;            // end of the last block received
    PUCHAR Buffer;                  // FileSize bytes, or NULL
    PtrVector Ranges;               // PlvRange records of what has arrived
    ULONG StateFlags;               // PREFETCH_STATE_* bits
};

// StateFlags bits that the HTTP client owns (the low 16 bits) while a reply
// fills the entry.
constexpr ULONG PREFETCH_STATE_HTTP_MASK = 0xFFFF;
// The body streams into Buffer.
constexpr ULONG PREFETCH_STATE_HTTP_STREAMED = 0x1;
// The reply is not the expected one (status or size): its body stays in memory.
constexpr ULONG PREFETCH_STATE_HTTP_IN_MEMORY = 0x2;

// Records that [Offset, Offset + Length) has arrived; the ranges stay disjoint
// and do not touch. STATUS_INSUFFICIENT_RESOURCES. The caller holds PlvGlobalLock.
NTSTATUS PlvFileReadSLSPrefetch_OnData(PlvPrefetch* Prefetch, LONGLONG Offset, LONG Length);
// TRUE while the prefetch is on the state's list. The caller holds PlvGlobalLock.
BOOLEAN ReadCache_IsEntryLive(PlvDeviceState* State, PlvPrefetch* Prefetch);
