// The streamed whole-file prefetch: when an application starts reading a
// large server file, one system thread per file downloads it whole into a
// non-paged buffer (the prefetch part of the file's range map) while reads
// are answered from the buffer as soon as their bytes have arrived; a read
// far ahead of the download is sent to the server instead. The finished
// buffer is saved as the file's temporary file and, at the stop, handed over
// to the RAM read cache (whose limit it then counts against). A file larger
// than the limit streams through a bounded ring instead, appended to its
// temporary file slot by slot; reads take its bytes from the ring while it
// still holds them, else from that file.
//
// Locking: the range-map list, every prefetch field, Downloaded and the
// buffer copies are guarded by PlvGlobalLock; WaitFlag and Done change by
// interlocked operations, the Download and Buffer pointers are taken by
// interlocked exchange, so one caller stops a download and one frees a
// buffer. The worker never holds the lock while downloading or saving.
// Lifetime: a download record (PlvPrefetchWorker) lives until its stop has
// joined the thread and the last waiting reader has left it; a range map is
// freed only after its download was stopped (rangemap.h). Callers hold no
// lock, PASSIVE_LEVEL, unless said.
//
// Buffers count in PrefetchBytes against PrefetchSize ("FileReadSLSMB"; 0 =
// no limit); reads more than ReadCatchupWindow bytes ahead of the download
// go to the server (0 = always wait).
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "rangemap.h"

struct PlvMapSession;
struct PlvServerOp;

// PlvPrefetch.Flags.
constexpr ULONG PLV_PREFETCH_COMPLETE = 0x1;          // a stop found the download ended well: the word is exactly this
constexpr ULONG PLV_PREFETCH_SAVED = 0x2;             // the buffer was saved as the temporary file
constexpr ULONG PLV_PREFETCH_FOR_WORK_FILE = 0x10;    // the open's work file is to come from it (PrefetchStarted)
constexpr ULONG PLV_PREFETCH_DOWNLOADING = 0x10000;   // the download started
constexpr ULONG PLV_PREFETCH_SAVING = 0x100000;       // the buffer is being written to the temporary file
constexpr ULONG PLV_PREFETCH_ACTIVE_BITS = 0x1F0000;  // any: a download is active
constexpr ULONG PLV_PREFETCH_SAVE_FAILED = 0x40000000;
constexpr ULONG PLV_PREFETCH_FREED = 0x80000000;      // the buffer is gone (freed or handed over)
constexpr ULONG PLV_PREFETCH_ENDED_BITS = 0xE0000000;

// Prepare and Load: the open joined a running prefetch of the file; a plain
// range map already holds the range.
constexpr NTSTATUS PLV_PREFETCH_JOINED = STATUS_OBJECT_NAME_EXISTS;
constexpr NTSTATUS PLV_PREFETCH_RANGE_MAPPED = (NTSTATUS)0x115;

// The download of one prefetch: the sink's part, then the worker's own.
struct PlvPrefetchWorker {
    PlvPrefetchDownload Download;  // first: PlvPrefetch.Download points here
    PlvDeviceState* State;
    PlvRangeMap* Map;
    PlvMapSession* Session;        // private copy (sessioncopy.h)
    PVOID Thread;                  // referenced thread object
    HANDLE ThreadHandle;
    LONG References;               // the stop's and each waiting reader's; under PlvGlobalLock
};

// Drops a reference on the download record; the last frees it.
void PlvPrefetchWorker_Release(PlvDeviceState* State, PlvPrefetchWorker* Worker);

// Files of at least this size are always tried (as are files above the
// threshold): a prefetch is tried for a read of such a file.
constexpr LONGLONG PLV_PREFETCH_ALWAYS_SIZE = 0x100000000LL;
BOOLEAN PlvFileReadSLSPrefetch_IsCandidate(LONGLONG FileSize);

// ---- Starting and waiting (streamprefetch.cpp) ----
// Starts or joins the prefetch of the request's file and waits until
// [Offset, Offset + Length) has arrived. STATUS_SUCCESS or STATUS_PENDING
// (the bytes are in the buffer, the temporary file or the RAM cache),
// PLV_PREFETCH_RANGE_MAPPED, STATUS_IO_REISSUE_AS_CACHED (read the range
// from the server), or a failure: STATUS_NOT_IMPLEMENTED (switch off or an
// excluded process), STATUS_BUFFER_TOO_SMALL (memory limit below the window,
// or a windowed file of 4 GiB or more), the download's
// failure.
NTSTATUS PlvFileReadSLSPrefetch_Load(PRX_CONTEXT RxContext, LONGLONG Offset, ULONG Length);
// The record part of Load. STATUS_SUCCESS with a new listed record (and a
// reference for the caller) that has a buffer and no download;
// PLV_PREFETCH_JOINED with a referenced record whose download runs or
// ended well; STATUS_PENDING when the temporary file is already complete
// (a record with one range, no reference); PLV_PREFETCH_RANGE_MAPPED;
// STATUS_INVALID_PARAMETER without a server map, STATUS_NOT_IMPLEMENTED,
// STATUS_BUFFER_TOO_SMALL, STATUS_OBJECT_PATH_NOT_FOUND,
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvFileReadSLSPrefetch_Prepare(PlvDeviceState* State, const PlvMapSession* Session,
                                        const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                        ULONG Length, PlvRangeMap** Map);
// Starts the download thread of a prepared record (the caller's reference).
// STATUS_INSUFFICIENT_RESOURCES, the thread's creation failure.
NTSTATUS PlvFileReadSLSPrefetch_Start(PlvDeviceState* State, const PlvMapSession* Session, PlvRangeMap* Map);
// Waits until the range has arrived (the caller's reference): STATUS_SUCCESS
// at once, STATUS_PENDING after a wait while the download runs, else the
// download's result (the finished download is then stopped and its buffer
// handed over); STATUS_REQUEST_ABORTED when another caller stopped the
// download meanwhile; STATUS_IO_REISSUE_AS_CACHED when the read starts more
// than the catch-up window ahead; STATUS_INTERNAL_ERROR for a record without
// an active or complete prefetch.
NTSTATUS PlvFileReadSLSPrefetch_WaitForRange(PlvDeviceState* State, PlvRangeMap* Map, LONGLONG Offset,
                                             ULONG Length);

// ---- Stopping and freeing (streamprefetchstop.cpp) ----
// Ends the download: asks the thread to stop unless it is done, waits for it
// and releases the download record. After a good download Flags is exactly
// PLV_PREFETCH_COMPLETE. Without Keep the buffer goes to the RAM read cache,
// or is freed when the cache does not take it. The thread's wait status;
// STATUS_INTERNAL_ERROR when no download is there (nothing changes),
// STATUS_UNSUCCESSFUL without a thread. The caller holds a reference or
// owns the record.
NTSTATUS PlvFileReadSLSPrefetch_StopDownload(PlvDeviceState* State, PlvRangeMap* Map, BOOLEAN Keep);
// Frees the buffer when one is left; the first call lowers PrefetchBytes by
// BufferSize and marks PLV_PREFETCH_FREED. Never while a download runs.
void PlvFileReadSLSPrefetch_Free(PlvDeviceState* State, PlvPrefetch* Prefetch);
// Stops every download without hand-over (the records stay listed). The
// number of stops that succeeded.
ULONG PlvFileReadSLSPrefetch_StopAll(PlvDeviceState* State);
// Stops, with hand-over, the finished downloads of all files but the given
// one. Their number.
ULONG PlvFileReadSLSPrefetch_StopFinished(PlvDeviceState* State, const SysuserId* Owner, PCWSTR ServerName,
                                          PCWSTR Handle);
// Removes and frees every range map with its buffer (driver unload); the
// downloads are stopped first. PrefetchBytes becomes 0. The buffer bytes.
ULONGLONG PlvFileReadSLSPrefetch_FreeAll(PlvDeviceState* State);
// Frees the buffer of the listed record without a download that was used
// least recently, adding its size to *Free. STATUS_BUFFER_TOO_SMALL when no
// record has a buffer to give. The caller holds PlvGlobalLock.
NTSTATUS PlvFileReadSLSPrefetch_EvictOne(PlvDeviceState* State, PULONGLONG Free);

// ---- The work file (streamprefetchwork.cpp) ----
// Before the first write of an open whose PrefetchStarted is set (the write
// path clears it afterwards): waits for the file's download to end, then
// makes the whole temporary file the open's work file (renamed, or copied
// when that fails, and opened again for the upload), or writes the whole
// buffer into the open work file. STATUS_INVALID_PARAMETER without a server
// map, STATUS_NOT_FOUND without a record, STATUS_UNSUCCESSFUL when the
// download failed or no whole copy of the open's version is there (the work
// file is left alone), STATUS_ACCESS_DENIED for a failed write, else the
// copy's or the reopen's status.
NTSTATUS PlvFileReadSLSPrefetch_CompleteWorkFile(PRX_CONTEXT RxContext);

// ---- Reading (streamprefetchread.cpp) ----
// Copies [Offset, Offset + Count) from the buffer of the open's file when
// the bytes have arrived and the prefetch is of the open's version, which
// becomes the prefetch's when the open read none yet (PlvOpen_TakeVersion).
// STATUS_NOT_FOUND otherwise, STATUS_INVALID_PARAMETER without a server map.
NTSTATUS PlvFileReadSLSPrefetch_Read(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                     ULONG Count, PVOID Destination);
// The prefetch of the open's file that holds data from offset 0 in one
// range: its Downloaded; marks PLV_PREFETCH_FOR_WORK_FILE for an open with
// PrefetchStarted. STATUS_NOT_FOUND, STATUS_INVALID_PARAMETER.
NTSTATUS PlvFileReadSLSPrefetch_Find(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, const PlvFobxExtension* Open, PLONGLONG Downloaded);
// Unlinks the record whose buffer holds the whole current file and hands
// it (with the list's reference) to the caller, who releases it.
// STATUS_INCOMPATIBLE_FILE_MAP for an older version, STATUS_NOT_FOUND,
// STATUS_INVALID_PARAMETER.
NTSTATUS PlvFileReadSLSPrefetch_TakeWholeFile(PlvDeviceState* State, const PlvMapSession* Session,
                                              const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                              PlvRangeMap** Map);
// The byte sum of the Downloaded bytes (PlvReadCache_Checksum). The caller
// holds PlvGlobalLock.
ULONG PlvFileReadSLSPrefetch_Checksum(const PlvPrefetch* Prefetch);
