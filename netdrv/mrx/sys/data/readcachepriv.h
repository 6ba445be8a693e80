// What the read cache's files share. Every routine here is called with
// PlvGlobalLock held.
#pragma once

#include "readcache.h"

// Buffers are rounded to 16 bytes; a length whose rounding leaves 32 bits
// gives 0x100000000, more than any limit.
inline ULONGLONG ReadCache_AllocSize(ULONGLONG Length) { return (Length + 15) & ~(ULONGLONG)15; }

// A range of a file: no negative offset, no end past the largest offset.
inline BOOLEAN ReadCache_IsRange(LONGLONG Offset, ULONG Length)
{
    return Offset >= 0 && Offset <= MAXLONGLONG - (LONGLONG)Length;
}

BOOLEAN ReadCache_SameFile(const PlvReadCacheEntry* Entry, const PlvReadCacheKey* Key);
inline LONGLONG ReadCache_End(const PlvReadCacheEntry* Entry) { return Entry->Offset + Entry->Length; }

// Unlinks (when linked) and frees the entry; ReadCacheBytes drops by its
// AllocSize, not below 0. Its AllocSize.
ULONG ReadCache_Free(PlvDeviceState* State, PlvReadCacheEntry* Entry);

// Copies a block that starts where an entry of its version ends into that
// entry's spare room, when it fits: it then needs no buffer of its own, and
// nothing is evicted for room the count already holds. FALSE while merging
// is off, or when no entry takes it.
BOOLEAN ReadCache_Extend(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime, LONGLONG FileSize,
                         LONGLONG Offset, ULONG Length, PCVOID Data);
// Frees Bytes of room at system time Time: the victim's spare room goes back
// first, then its head is trimmed when it holds more than the rest, else it
// is freed. A victim that Block (the entry being added, not yet linked;
// NULL for none) continues, same version and ending where it starts, loses
// at least half its bytes when trimmed while merging is on, so that a file read in order past
// the limit copies each byte a bounded number of times. STATUS_BUFFER_TOO_SMALL
// for an empty list.
NTSTATUS ReadCache_EvictOne(PlvDeviceState* State, LONGLONG Time, ULONGLONG Bytes, const PlvReadCacheEntry* Block);
