// Reading through a file's temporary file: the read path answers a ranged
// read from the RAM read cache, the prefetch buffer or the temporary file
// before it asks the server, and writes every range it fetched from the
// server into the temporary file (recording the range) and the RAM cache.
//
// A temporary file belongs to its range-map record, keyed by the map owner's
// SysuserId, the map's name and the file's handle text, so two users never
// share one. A record of another version than the open's (write time or size
// differ) is stale: it is discarded and its temporary file deleted.
//
// Records are looked up and changed under PlvGlobalLock; the temporary file
// is opened for each range with the lock released (read sharing for reading,
// exclusive for writing) and the record looked up again afterwards. Callers
// hold no lock, PASSIVE_LEVEL. Failures only send the read to the server.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PlvFcbExtension;
struct PlvFobxExtension;

// Before a server read: fills Buffer with [Offset, Offset + Length) of the
// open's file version from the RAM read cache, the record's prefetch buffer
// or its temporary file, and counts a temporary-file read in the record's
// UseCount and the open's RangeMapRefs. STATUS_SUCCESS when filled;
// STATUS_NOT_IMPLEMENTED while range maps are off (after a RAM-cache miss);
// STATUS_NOT_FOUND when no copy holds the range, or a stale record was
// dropped; STATUS_UNSUCCESSFUL when a stale temporary file cannot be
// deleted; else the failed open's or read's status. A temporary file that is
// gone drops its record, a short read drops the range that promised it.
NTSTATUS PlvReadFromCaches(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                           PlvFobxExtension* Open, LONGLONG Offset, ULONG Length, PVOID Buffer);

// After a successful server read of [Offset, Offset + Length) into Buffer:
// stops the finished downloads of other files, adds the range to the RAM
// read cache, writes it into the temporary file (created with the file's
// record when there is none, a stale record being replaced) and records it.
// STATUS_SUCCESS (also while a running download fills the file);
// STATUS_NOT_IMPLEMENTED while range maps are off; STATUS_INVALID_PARAMETER
// without a server map; STATUS_OBJECT_NAME_INVALID when no temporary path
// can be built; STATUS_INSUFFICIENT_RESOURCES when the record or range
// cannot be made (the bytes stay in the file unrecorded); else the failed
// open's or write's status.
NTSTATUS PlvReadRangeAndCache(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                              PlvFobxExtension* Open, LONGLONG Offset, ULONG Length, PCVOID Buffer);

// ---- Read-ahead ----
// The block a ranged server read is widened to: BlockSize, BlockSize - 1 and
// the alignment mask -BlockSize.
struct PlvReadAheadBlock {
    ULONGLONG BlockSize;
    ULONGLONG LowBits;
    LONGLONG AlignMask;
};
constexpr ULONG PLV_READAHEAD_MIN_BLOCK = 65536;
// 64 KiB while the largest block (ReadBlockSize, "FileReadBlock64KB") is
// smaller, for Plain, or for a file of at most 64 KiB; else a tenth of the
// file rounded up to a power of two, at least 64 KiB and at most the
// largest block.
PlvReadAheadBlock PlvReadAhead_GetBlock(const PlvDeviceState* State, LONGLONG FileSize, BOOLEAN Plain);

// ---- Seeding and the complete copy ----
// Before an open's first ranged read: turns its current work file into the
// file's complete temporary file (PlvRangeMap_SaveForContext, copied).
// STATUS_SUCCESS when the RAM cache already holds the range;
// STATUS_NO_SUCH_FILE when the file has a record or the work file is older
// than the server's copy (nothing to do); else the save's status.
NTSTATUS PlvRangeMap_SeedFromWorkFile(PRX_CONTEXT RxContext, const PlvMapSession* Session, PCUNICODE_STRING Name,
                                      const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                      ULONG Length);
// A record of the file with one range [0, the open's file size): its path
// into Path (empty on entry; the caller frees it) and its ETag into Version
// (PLV_OPEN_ETAG_BYTES, or NULL) when it is not older than the open's
// version and its ETag may serve the open, else
// STATUS_INCOMPATIBLE_FILE_MAP; STATUS_NOT_FOUND, STATUS_NOT_IMPLEMENTED
// while range maps are off, STATUS_INVALID_PARAMETER without a server map.
NTSTATUS PlvRangeMap_FindTempFile(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                  UString* Path, PCHAR Version);
// Sets LastReadTime of that record. Always STATUS_NOT_FOUND.
NTSTATUS PlvRangeMap_Touch(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open);
// Fills the open's new, empty work file (at its position) from the whole
// current file in the RAM cache, a finished prefetch or a complete
// temporary file, tried in this order; the RAM entry or prefetch record is
// used up; the source's version becomes the open's. STATUS_INTERNAL_ERROR
// when the bytes written differ from the open's file size;
// STATUS_INCOMPATIBLE_FILE_MAP when the open read another version;
// STATUS_INSUFFICIENT_RESOURCES; without a source the status of
// PlvRangeMap_FindTempFile.
NTSTATUS PlvRangeMap_FlushTempFile(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvFobxExtension* Open);

// ---- Releasing a file's copies and close accounting ----
// Discards every copy of the file Handle of the session's map: its RAM
// entries (those of a known version stay for the opens of that version
// alone, range maps on or off: PlvFileReadRamCache_Supersede), its record
// with the prefetch buffer, and its temporary file.
// STATUS_NOT_FOUND without a record, STATUS_UNSUCCESSFUL (recorded) when the
// temporary file cannot be deleted, STATUS_INVALID_PARAMETER for a handle
// text not of the form class-number or without a server map,
// STATUS_NOT_IMPLEMENTED while range maps are off.
NTSTATUS PlvReadCache_ReleaseForFile(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle);
// The same for the request's map session.
NTSTATUS PlvReadCache_ReleaseForContext(PRX_CONTEXT RxContext, PCWSTR Handle);
// The same for the request's file, unless it is a folder (attribute 0x10)
// or the FCB has no handle text (STATUS_SUCCESS, nothing done).
NTSTATUS PlvReadCache_ReleaseOnOpenClose(PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
// At close: the open's RangeMapRefs leave the record's UseCount and become
// 0. Always STATUS_NOT_FOUND.
NTSTATUS PlvReadCache_AdjustForClose(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, PlvFobxExtension* Open);
