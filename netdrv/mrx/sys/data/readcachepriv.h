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

// Copies between an entry's runs and a flat buffer, [At, At + Count) of
// its bytes.
void ReadCache_CopyOut(const PlvReadCacheEntry* Entry, ULONG At, PVOID To, ULONG Count);
void ReadCache_CopyIn(PlvReadCacheEntry* Entry, ULONG At, PCVOID From, ULONG Count);
// The bytes of new blocks that Append needs for Length bytes more (of a
// new entry for NULL), without spare room.
ULONGLONG ReadCache_AppendCost(const PlvReadCacheEntry* Entry, ULONG Length);
// Puts a copy of Length bytes at the entry's end: into its last block's
// spare room, that block grown up to a whole block, then new blocks. Up to
// Room bytes more go to spare room behind them, for the blocks that follow
// to fill in place. AllocSize and ReadCacheBytes grow by what is allocated.
// STATUS_INSUFFICIENT_RESOURCES leaves the entry as it was.
NTSTATUS ReadCache_Append(PlvDeviceState* State, PlvReadCacheEntry* Entry, PCVOID Data, ULONG Length,
                          ULONGLONG Room);
// Cuts Count bytes (fewer than Length) off the entry's head: whole blocks
// are freed, a block cut in part keeps its allocation, unless Release asks
// for its allocation to shrink to what is left of it. FALSE when that
// allocation fails: the head is then cut up to that block.
BOOLEAN ReadCache_CutHead(PlvDeviceState* State, PlvReadCacheEntry* Entry, ULONG Count, BOOLEAN Release);
// Keeps the entry's first Keep bytes (fewer than Length): whole blocks
// behind them are freed.
void ReadCache_CutTail(PlvDeviceState* State, PlvReadCacheEntry* Entry, ULONG Keep);
// Shrinks the last block to its bytes; the bytes freed (0 also when the
// smaller block cannot be had).
ULONG ReadCache_GiveBackSpare(PlvDeviceState* State, PlvReadCacheEntry* Entry);
// From's bytes join Entry's, which they end where it starts or start where
// it ends; the bytes of From that lie behind Entry's start are dropped
// first. From keeps no block (and counts none). STATUS_INSUFFICIENT_RESOURCES
// leaves both as they were.
NTSTATUS ReadCache_Join(PlvDeviceState* State, PlvReadCacheEntry* Entry, PlvReadCacheEntry* From);
// Frees the entry's blocks and their descriptors (not the entry).
void ReadCache_FreeBlocks(PlvReadCacheEntry* Entry);

// The entry a block continues: of its version and ending where it starts.
// NULL while merging is off, or for none.
PlvReadCacheEntry* ReadCache_Continued(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime,
                                       LONGLONG FileSize, PCSTR ETag, LONGLONG Offset);
// Frees Bytes of room at system time Time: the victim's spare room goes
// back first, then its head is trimmed when it holds more than the rest,
// else it is freed. STATUS_BUFFER_TOO_SMALL for an empty list.
NTSTATUS ReadCache_EvictOne(PlvDeviceState* State, LONGLONG Time, ULONGLONG Bytes);
