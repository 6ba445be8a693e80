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
