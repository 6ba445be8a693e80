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
// The entry holds the version of ETag (NULL: not known).
inline BOOLEAN ReadCache_SameETag(const PlvReadCacheEntry* Entry, PCSTR ETag)
{
    return strcmp(Entry->ETag, ETag != NULL ? ETag : "") == 0;
}
// The entry's bytes may serve an open that reads Version (its tag, empty
// when it read none yet): a superseded entry serves only its own version.
inline BOOLEAN ReadCache_MayServe(const PlvReadCacheEntry* Entry, PCSTR Version)
{
    return PlvVersion_MayServe(Entry->ETag, Version) && (!Entry->Superseded || Version[0] != 0);
}
inline LONGLONG ReadCache_End(const PlvReadCacheEntry* Entry) { return Entry->Offset + Entry->Length; }

// Unlinks (when linked) and frees the entry; ReadCacheBytes drops by its
// AllocSize, not below 0. Its AllocSize.
ULONG ReadCache_Free(PlvDeviceState* State, PlvReadCacheEntry* Entry);

// The entry's bytes [At, At + Count) in its ring, At + Count at most
// AllocSize: the run from At that lies in one piece, its length in *Run
// (Count when nothing wraps).
PUCHAR ReadCache_Run(const PlvReadCacheEntry* Entry, ULONG At, ULONG Count, PULONG Run);
// Copies between a ring and a flat buffer; Zero clears part of a ring.
void ReadCache_CopyOut(const PlvReadCacheEntry* Entry, ULONG At, PVOID To, ULONG Count);
void ReadCache_CopyIn(PlvReadCacheEntry* Entry, ULONG At, PCVOID From, ULONG Count);
void ReadCache_Zero(PlvReadCacheEntry* Entry, ULONG At, ULONG Count);
// Copies all of From's bytes into To's ring at At.
void ReadCache_CopyEntry(PlvReadCacheEntry* To, ULONG At, const PlvReadCacheEntry* From);
// Cuts Count bytes (fewer than Length) off the entry's head; its buffer stays.
void ReadCache_CutHead(PlvReadCacheEntry* Entry, ULONG Count);

// The entry a block continues: of its version and ending where it starts.
// NULL while merging is off, or for none.
PlvReadCacheEntry* ReadCache_Continued(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime,
                                       LONGLONG FileSize, PCSTR ETag, LONGLONG Offset);
// Copies a block into the spare room of the entry it continues, when it
// fits: it then needs no buffer of its own, and nothing is evicted for room
// the count already holds. FALSE when no entry takes it.
BOOLEAN ReadCache_Extend(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime, LONGLONG FileSize,
                         PCSTR ETag, LONGLONG Offset, ULONG Length, PCVOID Data);
// Frees Bytes of room at system time Time: the victim's spare room goes
// back first, then its head is trimmed when it holds more than the rest,
// else it is freed. STATUS_BUFFER_TOO_SMALL for an empty list.
NTSTATUS ReadCache_EvictOne(PlvDeviceState* State, LONGLONG Time, ULONGLONG Bytes);
