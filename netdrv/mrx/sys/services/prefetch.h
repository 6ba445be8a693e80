// Whole-file prefetch: a download streams a server file into one buffer (or,
// for a file larger than the buffers may be, through a window into its
// temporary file) while readers wait for ranges of it. The record is the prefetch part of a range
// map (data/rangemap.h); range maps are listed in the device state's
// PrefetchList and guarded by PlvGlobalLock, and a sink whose record is off
// the list stores nothing more. The HTTP client and the download command own
// StateFlags while a reply fills the record; Flags is the prefetch's own
// state word (data/streamprefetch.h).
#pragma once

#include "buffers.h"
#include "devstate.h"
#include "versiontag.h"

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

struct PlvPrefetchStream;

struct PlvPrefetch {
    LIST_ENTRY Link;                // in PlvDeviceState.PrefetchList
    PlvPrefetchDownload* Download;  // NULL before the start and after the stop
    LONGLONG FileSize;              // expected size: limits the reply body and sizes Buffer
    LONGLONG Downloaded;            // end of the last block received
    PUCHAR Buffer;                  // BufferSize bytes (non-paged pool), or NULL
    PtrVector Ranges;               // PlvRange records of what has arrived
    ULONG StateFlags;               // PREFETCH_STATE_* bits
    ULONG UseCount;                 // ranges recorded, creations and adoptions; reported, never compared
    // The RAM read cache's key of the file (with the range map's owner).
    ULONG MapIndex;
    ULONGLONG ObjectKey;
    ULONGLONG BufferSize;           // FileSize rounded up to 16
    LONGLONG WriteTime;             // server write time of the version downloaded
    CHAR ETag[PLV_OPEN_ETAG_BYTES]; // that version's ETag; empty when not known
    LONGLONG CreateTime;            // system time of the preparation
    LONGLONG LastUseTime;           // system time an open last joined; 0 before
    ULONGLONG StarterProcessId;
    ULONGLONG LatestProcessId;      // the last other process that joined
    ULONG Flags;                    // PLV_PREFETCH_* bits
    USHORT Opens;                   // later opens that joined
    // A file too large for one buffer streams through a window: Buffer is
    // then a ring of BufferSize bytes, slots of WindowSize, the file's byte
    // x at x mod BufferSize. The sink fills one slot while the stream's
    // writer appends the one before to the temporary file. Downloaded and
    // the ranges count what the temporary file holds; the ring holds the
    // bytes from WindowEnd - BufferSize to RingEnd. A slot is filled again
    // only once its bytes are in the file.
    ULONG WindowSize;               // 0: Buffer holds the file from offset 0
    ULONG WindowFill;               // bytes staged in the slot being filled
    LONGLONG WindowEnd;             // end of the slot being filled (its older bytes are gone)
    LONGLONG RingEnd;               // end of the bytes copied into the ring
    PlvPrefetchStream* Stream;      // the writer, while the download runs
};

// TRUE when Buffer holds the file's bytes from offset 0 (a whole-file buffer,
// not a window).
inline BOOLEAN PlvPrefetch_HoldsFile(const PlvPrefetch* Prefetch)
{
    return Prefetch->Buffer != NULL && Prefetch->WindowSize == 0;
}

// The end of the bytes readers may have: in the buffer, or in a window's
// ring or temporary file.
inline LONGLONG PlvPrefetch_Arrived(const PlvPrefetch* Prefetch)
{
    return Prefetch->WindowSize != 0 ? Prefetch->RingEnd : Prefetch->Downloaded;
}

// StateFlags bits that the HTTP client owns (the low 16 bits) while a reply
// fills the entry.
constexpr ULONG PREFETCH_STATE_HTTP_MASK = 0xFFFF;
// The body streams into Buffer.
constexpr ULONG PREFETCH_STATE_HTTP_STREAMED = 0x1;
// The reply is not the expected one (status, size or version): its body stays in memory.
constexpr ULONG PREFETCH_STATE_HTTP_IN_MEMORY = 0x2;

// Records that [Offset, Offset + Length) has arrived and counts the use: the
// range that holds Offset gets its end set there (not extended), else a new
// range is added; the ranges stay disjoint and do not touch.
// STATUS_INSUFFICIENT_RESOURCES. The caller holds PlvGlobalLock (or owns a
// record that is on no list).
NTSTATUS PlvFileReadSLSPrefetch_OnData(PlvPrefetch* Prefetch, LONGLONG Offset, ULONG Length);
// TRUE while the prefetch is on the state's list. The caller holds PlvGlobalLock.
BOOLEAN ReadCache_IsEntryLive(PlvDeviceState* State, PlvPrefetch* Prefetch);
// Wakes the waiting reader whose range began before Start and ends by End,
// unless the download was asked to stop: PLV_E_ABORTED then. Called and
// returns with PlvGlobalLock held; the lock is dropped around the event work.
HRESULT PlvPrefetch_ServeReader(PlvDeviceState* State, PlvPrefetchDownload* Download, LONGLONG Start, LONGLONG End);

// ---- The writer of a windowed prefetch (prefetchstream.cpp) ----
// Starts the thread that appends the slots of the prefetch's window to
// File, which it then owns. STATUS_INSUFFICIENT_RESOURCES, the thread's
// creation failure (File is then still the caller's).
NTSTATUS PlvPrefetchStream_Start(PlvDeviceState* State, PlvPrefetch* Prefetch, HANDLE File);
// The sink's slot is full or holds the file's last bytes: waits until the
// slot before is written, then hands this one over.
// S_OK, or why the appends stopped: E_FAIL for a failed write, PLV_E_ABORTED
// for a stop. The sink's thread only.
HRESULT PlvPrefetchStream_Hand(PlvPrefetch* Prefetch);
// After the download: waits until the last slot is written, ends the
// writer and closes the file. Nothing without a writer.
void PlvPrefetchStream_Finish(PlvPrefetch* Prefetch);
