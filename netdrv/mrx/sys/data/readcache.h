// The RAM read cache: recently read blocks of server files kept in paged
// pool and shared by every open of the same file version, so that repeated
// reads are answered without the server or the work file.
//
// Entries live in the device state's ReadCacheEntries, oldest first; the
// list, ReadCacheBytes (the sum of the entries' AllocSize) and every entry's
// fields and bytes are guarded by PlvGlobalLock, and bytes are copied into
// and out of entries only while it is held. ReadCacheLimit bounds
// ReadCacheBytes; 0 turns the cache off. Every routine here takes the lock
// itself: callers hold no lock, at PASSIVE_LEVEL.
//
// A file is named by its key: the server map's number, the map's owner and
// the object key of the file's handle text. Map numbers are each user's own,
// so the owner keeps one user's blocks from answering another user's map of
// the same number; a machine-wide map (no owner) shares its blocks among
// all its users. A version of the file is its server write time and size,
// and the ETag of the reply its bytes came in (empty when not known): blocks
// of one key and version are merged, a lookup takes an entry of the open's
// size whose write time is not older than the open's and whose ETag may
// serve the open (PlvVersion_MayServe).
//
// Failures only send a read elsewhere: STATUS_NOT_IMPLEMENTED while the cache
// is off, STATUS_BUFFER_TOO_SMALL when a block cannot be made to fit,
// STATUS_INSUFFICIENT_RESOURCES; each leaves the cache as it was or with
// whole entries only.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "openversion.h"

struct PlvDeviceState;
struct PlvServerMap;
struct PlvMapSession;
struct PlvFcbExtension;
struct PlvFobxExtension;
struct PlvRangeMap;

struct PlvReadCacheKey {
    ULONG MapIndex;      // PlvServerMap.Handle
    SysuserId Owner;     // PlvServerMap.SysuserId; all zero for a machine-wide map
    ULONGLONG ObjectKey; // object number | type number << 32 (HandleType_Lookup)
};

// A run of an entry's bytes in one pool block.
struct PlvReadCacheBlock {
    PUCHAR Data;
    LONGLONG Offset;  // file offset of Data[Head]
    ULONG Head;       // bytes of Data before the run: a head cut in place
    ULONG Length;
    ULONG Size;       // the allocation; the bytes behind the run are spare room
};

// Blocks hold at most this many bytes (a handed-over prefetch buffer is
// one block of its own size), so that growing, cutting or merging an entry
// never copies more than a block of what it already holds.
constexpr ULONG PLV_READCACHE_BLOCK_BYTES = 64 * 1024;

struct PlvReadCacheEntry {
    LIST_ENTRY Link;  // in PlvDeviceState.ReadCacheEntries
    PlvReadCacheKey Key;
    ULONGLONG ProcessId;  // the process whose open added the block
    LONGLONG LastHitTime; // system time of the last read served; 0 before the first
    LONGLONG CreateTime;
    LONGLONG WriteTime;   // server last-write time of the version
    LONGLONG FileSize;    // server size of the version
    CHAR ETag[PLV_OPEN_ETAG_BYTES];  // the version's ETag; empty when not known
    BOOLEAN Superseded;   // a newer version was checked in: serves only opens of its own
    LONGLONG Offset;      // file offset of the first byte
    ULONG Length;
    ULONG AllocSize;      // the blocks' sizes: Length rounded up to 16, or more where a
                          // block has spare room or a cut head
    USHORT Hits;          // reads served (wraps)
    // The bytes in file order: Blocks[First] to Blocks[First + Count - 1],
    // each run starting where the one before ends; Capacity descriptors
    // are allocated, so that runs join an entry at either end without a
    // copy of their bytes.
    PlvReadCacheBlock* Blocks;
    ULONG First;
    ULONG Count;
    ULONG Capacity;
};

// A snapshot of an entry, as the cache-control statistics list it.
struct PlvReadCacheStats {
    LONGLONG LastHitTime;
    LONGLONG CreateTime;
    LONGLONG WriteTime;
    LONGLONG FileSize;
    LONGLONG Offset;
    ULONG Length;
    ULONG AllocSize;
    ULONG Hits;
    ULONG Checksum;  // 0 when not asked for
};
static_assert(sizeof(PlvReadCacheStats) == 56);
static_assert(offsetof(PlvReadCacheStats, Offset) == 32 && offsetof(PlvReadCacheStats, Length) == 40 &&
              offsetof(PlvReadCacheStats, Hits) == 48 && offsetof(PlvReadCacheStats, Checksum) == 52);

// ClearLikeEntries: the block's bytes were already cached (and were copied
// over the entry's), or an overlapped entry was cut.
constexpr NTSTATUS PLV_READCACHE_ALREADY_CACHED = STATUS_OBJECT_NAME_EXISTS;
constexpr NTSTATUS PLV_READCACHE_ENTRY_CUT = STATUS_MORE_ENTRIES;

// The object key of a handle text of the form class name, '-', decimal
// number (at most 32 bits, the whole text within HANDLE_TEXT_MAX_BYTES);
// FALSE for any other text.
BOOLEAN PlvReadCache_ObjectKey(PCWSTR Handle, PULONGLONG ObjectKey);
// The key of a map's file; STATUS_INVALID_PARAMETER without a map or with a
// handle text not of that form.
NTSTATUS PlvReadCache_KeyFor(const PlvServerMap* Map, PCWSTR Handle, PlvReadCacheKey* Key);

// ---- Finding and storing ----
// Copies [Offset, Offset + Count) of the file version into Destination when
// one entry holds the whole range, and counts the hit; a NULL Destination
// only tests for presence and changes nothing. ETag (PLV_OPEN_ETAG_BYTES)
// holds the version the reader reads, empty for none yet, and receives the
// serving entry's; NULL is a reader of none. STATUS_NOT_IMPLEMENTED,
// STATUS_NOT_FOUND, STATUS_INVALID_PARAMETER for a bad handle text or a
// range no file has.
NTSTATUS PlvFileReadRamCache_Lookup(PlvDeviceState* State, const PlvServerMap* Map, PCWSTR Handle,
                                    LONGLONG WriteTime, LONGLONG FileSize, PCHAR ETag, LONGLONG Offset, ULONG Count,
                                    PVOID Destination);
// Lookup for an open: the key from the session's map and the FCB's handle,
// the version from the open, whose version becomes the serving entry's
// when it read none yet.
NTSTATUS PlvFileReadRamCache_LookupForOpen(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                           ULONG Count, PVOID Destination);
// Caches a copy of Length bytes of Data at Offset: entries of other versions
// of the file go first, overlapped entries are cut; a block that starts
// where an entry of its version ends is appended to that entry (unless
// merging is off), else it becomes an entry of its own; the least used
// entries give back their spare room, are trimmed or evicted until the
// new bytes fit. When the entry the block continues is the one to trim, it
// loses its head, so that a file read in order past the limit keeps the
// limit's worth of its tail at a cost of the block's bytes per block.
// STATUS_SUCCESS when
// cached or already cached (an empty block changes nothing);
// STATUS_BUFFER_TOO_SMALL when the block cannot fit even in an empty cache,
// or nothing is left to evict; STATUS_INVALID_PARAMETER for a negative
// offset or a range past the largest offset; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvFileReadRamCache_Add(PlvDeviceState* State, const PlvReadCacheKey* Key, ULONGLONG ProcessId,
                                 LONGLONG WriteTime, LONGLONG FileSize, PCSTR ETag, LONGLONG Offset, ULONG Length,
                                 PCVOID Data);
// Add for an open: the key from the session's map and the FCB's handle, the
// version (with the ETag of the version the open reads) and process from
// the open; then Consolidate. STATUS_NOT_IMPLEMENTED
// while the cache is off, STATUS_BUFFER_TOO_SMALL for a block longer than the
// limit, STATUS_INVALID_PARAMETER without a server map or handle.
NTSTATUS PlvFileReadRamCache_AddForContext(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, const PlvFobxExtension* Open, LONGLONG Offset,
                                           ULONG Length, PCVOID Data);
// Unlinks the first entry that holds the whole current file of the open
// from offset 0 and hands it to the caller, who reads its bytes run by run
// (PlvReadCache_Run) and frees it with FreeEntry (its bytes stay counted
// until then). STATUS_NOT_FOUND, STATUS_INVALID_PARAMETER.
NTSTATUS PlvFileReadRamCache_TakeWholeFile(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                           PlvReadCacheEntry** Entry);

// Takes over a stopped prefetch's buffer, without copying, as the one entry
// of its file and its one block (the file's other entries go): Length the
// bytes downloaded, AllocSize the buffer's size, which counts against the
// limit like any block (the least used entries make room first); the first
// trim of it puts what is left into blocks of the block size. The
// prefetch's Buffer is cleared and its bytes leave PrefetchBytes. STATUS_INVALID_PARAMETER
// without a buffer or for a size of 0 or 4 GiB and more,
// STATUS_NOT_IMPLEMENTED while the cache is off, STATUS_BUFFER_TOO_SMALL
// when it cannot be made to fit, STATUS_INSUFFICIENT_RESOURCES; on failure
// the buffer stays with the prefetch. The caller owns the record or holds a
// reference, and no download runs.
NTSTATUS PlvFileReadRamCache_AttachSLSCache(PlvDeviceState* State, PlvRangeMap* Map);

// ---- Versions and merging ----
// For every entry of the file: a WriteTime or FileSize given (non-zero) and
// different, an ETag given (not NULL) and different, or a Length of 0, frees
// it; a block inside it is copied over its
// bytes and ends the walk with PLV_READCACHE_ALREADY_CACHED; a block over its
// head or its tail cuts that part off (PLV_READCACHE_ENTRY_CUT); a block
// that covers it leaves it. STATUS_SUCCESS when nothing overlapped;
// STATUS_INVALID_PARAMETER for a range no file has.
NTSTATUS PlvFileReadRamCache_ClearLikeEntries(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime,
                                              LONGLONG FileSize, PCSTR ETag, LONGLONG Offset, ULONG Length,
                                              PCVOID Data);
// Merges adjacent and overlapping entries of one file version into one:
// the blocks of the one go over to the other, so that no byte is copied.
// STATUS_NOT_IMPLEMENTED with PLV_FILEBUFFERING_NO_CONSOLIDATE;
// STATUS_INSUFFICIENT_RESOURCES stops with the pair it failed on unchanged.
NTSTATUS PlvFileReadRamCache_Consolidate(PlvDeviceState* State);

// ---- Freeing ----
// Frees an entry and its data and lowers ReadCacheBytes by its AllocSize
// (not below 0); Unlink takes it off the list first (FALSE for an entry
// TakeWholeFile handed out).
void PlvFileReadRamCache_FreeEntry(PlvDeviceState* State, PlvReadCacheEntry* Entry, BOOLEAN Unlink);
// Frees everything (driver unload, SETPARAM); ReadCacheBytes becomes 0. The
// bytes freed.
ULONG PlvFileReadRamCache_FreeAll(PlvDeviceState* State);
// Count 0 frees everything; otherwise evicts up to Count whole entries, the
// least used first. The entries freed.
ULONG PlvReadCache_Trim(PlvDeviceState* State, ULONG Count);
// The entries of map MapIndex (non-zero) and Owner (the map's SysuserId),
// of one file when Handle is given (a handle text not of the form frees
// nothing). The bytes freed.
ULONG PlvFileReadRamCache_DropForMap(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Owner, PCWSTR Handle);
// The file Handle of map MapIndex and Owner changed (a check-in, an
// overwrite): its entries of a known version serve from now on only the
// opens that read that version, which read it on to their end; those of a
// version not known go. The bytes freed.
ULONG PlvFileReadRamCache_Supersede(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Owner, PCWSTR Handle);
// The entries created at least Seconds whole seconds ago. The bytes freed.
ULONG PlvFileReadRamCache_Expire(PlvDeviceState* State, ULONG Seconds);
// The entries an ended process added (the process-exit hook). Their number.
ULONG PlvReadCache_DropForProcess(PlvDeviceState* State, HANDLE ProcessId);

// The entry's bytes [At, At + Count), At + Count at most Length: the run
// from At that lies in one block, its length in *Run. The caller holds
// PlvGlobalLock or owns the entry.
PUCHAR PlvReadCache_Run(const PlvReadCacheEntry* Entry, ULONG At, ULONG Count, PULONG Run);

// ---- Statistics ----
// Sum of the bytes as unsigned values modulo 2^32; 0xFFFFFFFF for none.
ULONG PlvReadCache_Checksum(const UCHAR* Data, ULONG Length);
// The caller holds PlvGlobalLock (or owns the entry).
void PlvFileReadRamCache_SnapshotEntry(const PlvReadCacheEntry* Entry, BOOLEAN WithChecksum, PlvReadCacheStats* Stats);

// ---- Work-file reads ----
// The synchronous read of an open whose data is in its work file: from the
// cache unless PLV_FILEBUFFERING_NO_CACHED_WORK_READS, else from the work
// file (the open's handle, or the work path of the FCB's ParentHandle and
// the request's name, opened for this read alone),
// whose bytes are then added to the cache. Sets InformationToReturn and the
// open's FilePosition. STATUS_OBJECT_PATH_NOT_FOUND without a work path,
// STATUS_SHARING_VIOLATION when it cannot be opened, STATUS_INTERNAL_ERROR
// for a read left pending, else the read's failure.
NTSTATUS PlvFileReadRamCache_ReadForContext(PlvDeviceState* State, PRX_CONTEXT RxContext);
