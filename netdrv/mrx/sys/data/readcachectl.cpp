// The read cache's part of CACHECONTROL: clearing, statistics and the list
// of files with cached data.
#include "readcachectl.h"

#include "devstate.h"
#include "fshelp.h"
#include "pool.h"
#include "rangemap.h"
#include "readcache.h"
#include "servermap.h"
#include "settings.h"
#include "streamprefetch.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

// SumRange reads the temporary file in pieces of this size, and PlvReadCache_QueryStats allocates
// its one shared buffer with it, so the two must stay equal.
constexpr ULONG SumChunk = 4096;

// Only the first character is tested: an empty name counts as no user, and the ioctl entry points
// here reject such a request before any matching by owner.
BOOLEAN HasUser(const PlvCacheControlRecord* Request) { return Request->SysuserId.Name[0] != 0; }

// Text is later handed on as a plain string, so a slot with no terminator inside its
// PLV_CACHECTL_TEXT_CHARS characters must be refused first.
BOOLEAN TextTerminated(const PlvCacheControlRecord* Request)
{
    return WStr_SlotLength(Request->Text, PLV_CACHECTL_TEXT_CHARS) < PLV_CACHECTL_TEXT_CHARS;
}

// The 4-byte size answer.
NTSTATUS AnswerSize(ULONG Size, PVOID Out, PULONG Information)
{
    // Copied as bytes, so Out need not be aligned for a ULONG.
    RtlCopyMemory(Out, &Size, sizeof Size);
    *Information = sizeof Size;
    return STATUS_SUCCESS;
}

// MapIndex 0 is a wildcard here and takes the owner's entries of every map. IsFileEntry below
// differs: it compares the index exactly, even when it is 0.
BOOLEAN IsUserEntry(const PlvReadCacheEntry* Entry, const SysuserId* Owner, ULONG MapIndex)
{
    return UserKey_Equal(&Entry->Key.Owner, Owner) && (MapIndex == 0 || Entry->Key.MapIndex == MapIndex);
}

// The range table may have empty slots anywhere, so the whole capacity is walked and only slots in
// use are counted. WriteMapRecord skips the same NULL slots, which keeps the computed and written
// sizes alike.
ULONG RangeCount(const PlvRangeMap* Map)
{
    ULONG Count = 0;
    for (LONG i = 0; i < Map->Prefetch.Ranges.Capacity; i++)
        if (Map->Prefetch.Ranges.Items[i] != NULL)
            Count++;
    return Count;
}

// The prefetch part of a record has three possible lengths: nothing without a buffer, the plain
// statistics, or the longer form when a download is attached. The buffer is tested first, so a
// download without a buffer still adds nothing.
USHORT PrefetchBytes(const PlvRangeMap* Map)
{
    if (Map->Prefetch.Buffer == NULL)
        return 0;
    return Map->Prefetch.Download != NULL ? sizeof(PlvPrefetchRecordStats) : sizeof(PlvPrefetchStats);
}

// Must agree byte for byte with what WriteMapRecord emits, because QueryListLocked checks the
// output length against the sum of these sizes and then writes without further checks. A record
// with a buffer, no download and 3 ranges takes one PlvRangeMapStats, one PlvPrefetchStats and
// three PlvRangeStats.
ULONG MapRecordSize(const PlvRangeMap* Map)
{
    return sizeof(PlvRangeMapStats) + PrefetchBytes(Map) + RangeCount(Map) * sizeof(PlvRangeStats);
}

void SnapshotPrefetch(const PlvPrefetch* Prefetch, BOOLEAN WithChecksum, PlvPrefetchRecordStats* Stats)
{
    // Clearing the whole structure first leaves HasDownload and the download part zero when the
    // early return below is taken.
    RtlZeroMemory(Stats, sizeof *Stats);
    PlvPrefetchStats* P = &Stats->Prefetch;
    P->BufferSize = (LONGLONG)Prefetch->BufferSize;
    P->FileSize = Prefetch->FileSize;
    P->Downloaded = Prefetch->Downloaded;
    P->WriteTime = Prefetch->WriteTime;
    P->CreateTime = Prefetch->CreateTime;
    P->LastUseTime = Prefetch->LastUseTime;
    P->StarterProcessId = Prefetch->StarterProcessId;
    P->LatestProcessId = Prefetch->LatestProcessId;
    P->Flags = Prefetch->Flags;
    // The checksum is computed while the caller holds PlvGlobalLock, so it is done only on
    // request; 0 stands for not asked.
    P->Checksum = WithChecksum ? PlvFileReadSLSPrefetch_Checksum(Prefetch) : 0;
    P->Opens = Prefetch->Opens;
    const PlvPrefetchDownload* Download = Prefetch->Download;
    if (Download == NULL)
        return;
    P->HasDownload = 1;
    PlvDownloadStats* D = &Stats->Download;
    D->WaitOffset = Download->WaitOffset;
    D->WaitLength = Download->WaitLength;
    D->Waiters = Download->Waiters;
    D->WaitFlag = Download->WaitFlag;
    D->Done = Download->Done;
    D->Status = Download->Status;
}

// The byte sum of a range of the temporary file; PLV_CACHECTL_SUM_UNREADABLE
// when it cannot be opened or read whole.
ULONG SumRange(HANDLE File, PUCHAR Chunk, LONGLONG Offset, ULONG Length)
{
    if (File == NULL || Chunk == NULL)
        return PLV_CACHECTL_SUM_UNREADABLE;
    ULONG Sum = 0;
    // Done advances by full chunks until Length is reached: a Length of 10000 is read as 4096,
    // 4096 and 1808 bytes. A Length of 0 reads nothing and gives the sum 0.
    for (ULONG Done = 0; Done < Length;) {
        ULONG Want = Length - Done < SumChunk ? Length - Done : SumChunk;
        LARGE_INTEGER At;
        At.QuadPart = Offset + Done;
        ULONG Read = 0;
        // A short read counts as a failure too. The sum of only part of the range would look like
        // a valid checksum.
        if (!Filesys_Read(File, &At, Chunk, Want, &Read) || Read != Want)
            return PLV_CACHECTL_SUM_UNREADABLE;
        // Plain unsigned addition, which wraps modulo 2^32 on long ranges.
        for (ULONG i = 0; i < Read; i++)
            Sum += Chunk[i];
        Done += Read;
    }
    return Sum;
}

// A range-map record of the answer whose ranges are summed once the lock is
// dropped (files are read at PASSIVE_LEVEL only); the record is referenced.
struct HeldMap {
    PlvRangeMap* Map;
    ULONG At;  // of its record in the answer
};

// Fills the range checksums of the record at Record from the temporary file.
void SumMapRanges(const PlvRangeMap* Map, PUCHAR Chunk, PUCHAR Record)
{
    PlvRangeMapStats Head;
    RtlCopyMemory(&Head, Record, sizeof Head);
    // A failed open does not end the work: SumRange gets the NULL handle and marks each range of
    // this record as unreadable, so the rest of the answer stays usable.
    HANDLE File = Filesys_Open(Map->TempPath, FSOPEN_READ_SHARED);
    // The ranges follow the head and a prefetch part of variable length, so their start is taken
    // from the PrefetchBytes that WriteMapRecord stored in the head.
    PUCHAR Next = Record + sizeof Head + Head.PrefetchBytes;
    for (ULONG i = 0; i < Head.RangeCount; i++, Next += sizeof(PlvRangeStats)) {
        PlvRangeStats Stats;
        RtlCopyMemory(&Stats, Next, sizeof Stats);
        Stats.Checksum = SumRange(File, Chunk, Stats.Offset, Stats.Length);
        RtlCopyMemory(Next, &Stats, sizeof Stats);
    }
    if (File != NULL)
        Filesys_Close(File);
}

// Writes one range-map record of the list form at Out; its size.
ULONG WriteMapRecord(const PlvRangeMap* Map, BOOLEAN SumPrefetch, PUCHAR Out)
{
    PlvRangeMapStats Head;
    RtlZeroMemory(&Head, sizeof Head);
    Head.Size = MapRecordSize(Map);
    Head.LastReadTime = Map->LastReadTime;
    Head.WriteTime = Map->WriteTime;
    Head.FileSize = Map->FileSize;
    Head.Attributes = Map->Attributes;
    Head.UseCount = Map->Prefetch.UseCount;
    Head.PrefetchBytes = PrefetchBytes(Map);
    Head.RangeCount = (USHORT)RangeCount(Map);
    RtlCopyMemory(Out, &Head, sizeof Head);
    ULONG At = sizeof Head;
    if (Head.PrefetchBytes != 0) {
        PlvPrefetchRecordStats Prefetch;
        SnapshotPrefetch(&Map->Prefetch, SumPrefetch, &Prefetch);
        // Copies only the leading PrefetchBytes of the snapshot. The short form therefore depends
        // on the PlvPrefetchStats being the first member of PlvPrefetchRecordStats.
        RtlCopyMemory(Out + At, &Prefetch, Head.PrefetchBytes);
        At += Head.PrefetchBytes;
    }
    for (LONG i = 0; i < Map->Prefetch.Ranges.Capacity; i++) {
        auto* Range = static_cast<const PlvRange*>(Map->Prefetch.Ranges.Items[i]);
        if (Range == NULL)
            continue;
        PlvRangeStats Stats;
        Stats.Offset = Range->Offset;
        Stats.Length = Range->Length;
        // Stays 0 unless range sums were requested; SumMapRanges then overwrites it after the lock
        // is dropped, since the file cannot be read here.
        Stats.Checksum = 0;
        RtlCopyMemory(Out + At, &Stats, sizeof Stats);
        At += sizeof Stats;
    }
    return At;
}

// The single-record form. The caller holds PlvGlobalLock.
NTSTATUS QueryOneLocked(PlvDeviceState* State, const PlvCacheControlRecord* Request, PVOID Out,
                        PULONG Information)
{
    // The wanted record number is an 8-bit field of the flags, counted from 1 among the matching
    // records in list order.
    ULONG Wanted = (Request->Flags >> PLV_CACHECTL_RECORD_SHIFT) & 0xFF;
    ULONG Seen = 0;
    *Information = sizeof(PlvPrefetchRecordStats);
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (!PlvRangeMap_Matches(State, Map, &Request->SysuserId, Request->Value, Request->Text))
            continue;
        // With Wanted 3 the first two matches are skipped (1 < 3, 2 < 3) and the third is
        // answered. Wanted 0 and 1 both give the first match, as Seen is already 1 at the first
        // test.
        if (++Seen < Wanted)
            continue;
        PlvPrefetchRecordStats Stats;
        SnapshotPrefetch(&Map->Prefetch, (Request->Flags & PLV_CACHECTL_SUM_PREFETCH) != 0, &Stats);
        RtlCopyMemory(Out, &Stats, sizeof Stats);
        return STATUS_SUCCESS;
    }
    return STATUS_NOT_FOUND;
}

BOOLEAN IsFileEntry(const PlvReadCacheEntry* Entry, const PlvCacheControlRecord* Request, ULONGLONG ObjectKey)
{
    return UserKey_Equal(&Entry->Key.Owner, &Request->SysuserId) && Entry->Key.MapIndex == Request->Value &&
           Entry->Key.ObjectKey == ObjectKey;
}

// The list form. The caller holds PlvGlobalLock.
// With Held, every range-map record written is referenced into a new array
// of *HeldCount items that the caller frees.
NTSTATUS QueryListLocked(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONGLONG ObjectKey,
                         ULONG OutLength, PUCHAR Out, HeldMap** Held, PULONG HeldCount, PULONG Information)
{
    // Works in two passes under one hold of the lock: the first adds up the sizes, the second
    // writes. Neither list can change between them, so the second pass produces exactly the bytes
    // and records that the first one counted.
    PlvFileStatsHead Head;
    ULONG Maps = 0;
    RtlZeroMemory(&Head, sizeof Head);
    Head.MapIndex = Request->Value;
    Head.ObjectKey = ObjectKey;
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink)
        if (IsFileEntry(CONTAINING_RECORD(Link, PlvReadCacheEntry, Link), Request, ObjectKey))
            Head.RamBytes += sizeof(PlvReadCacheStats);
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (PlvRangeMap_Matches(State, Map, &Request->SysuserId, Request->Value, Request->Text)) {
            Head.MapBytes += MapRecordSize(Map);
            Maps++;
        }
    }
    ULONG Size = sizeof Head + Head.RamBytes + Head.MapBytes;
    // Tested before the too-small check, because a 4-byte output is a question for the size and
    // would otherwise always fail as shorter than the answer.
    if (OutLength == sizeof(ULONG))
        return AnswerSize(Size, Out, Information);
    if (OutLength < Size)
        return STATUS_BUFFER_TOO_SMALL;
    // Allocated before anything is written or referenced, so a failure here leaves nothing to
    // undo. With no matching record no array is made, and the caller sees *Held still NULL.
    if (Held != NULL && Maps != 0) {
        *Held = (HeldMap*)Pool_Alloc(Maps * sizeof(HeldMap), PLV_TAG_MISC);
        if (*Held == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(Out, &Head, sizeof Head);
    ULONG At = sizeof Head;
    BOOLEAN SumRam = (Request->Flags & PLV_CACHECTL_SUM_RAM) != 0;
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        const PlvReadCacheEntry* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        if (!IsFileEntry(Entry, Request, ObjectKey))
            continue;
        PlvReadCacheStats Stats;
        PlvFileReadRamCache_SnapshotEntry(Entry, SumRam, &Stats);
        RtlCopyMemory(Out + At, &Stats, sizeof Stats);
        At += sizeof Stats;
    }
    BOOLEAN SumPrefetch = (Request->Flags & PLV_CACHECTL_SUM_PREFETCH) != 0;
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (!PlvRangeMap_Matches(State, Map, &Request->SysuserId, Request->Value, Request->Text))
            continue;
        if (Held != NULL && *Held != NULL) {
            // The reference must be taken before the lock is dropped; it keeps the record alive
            // while its file is read. At is saved before it moves on, so it is the start of this
            // record in the answer.
            PlvRangeMap_Reference(Map);
            (*Held)[(*HeldCount)++] = {Map, At};
        }
        At += WriteMapRecord(Map, SumPrefetch, Out + At);
    }
    *Information = At;
    return STATUS_SUCCESS;
}

// The index of the record's server map for Owner; 0 when it has none.
ULONG MapIndexOf(PlvDeviceState* State, const PlvRangeMap* Map, const SysuserId* Owner)
{
    UNICODE_STRING Name;
    WCHAR Server[PLV_RANGEMAP_SERVER_CHARS + 1];
    ULONG Index = 0;
    // The buffer has one character more than PLV_RANGEMAP_SERVER_CHARS and is cleared, so a server
    // name that fills its whole field still ends in a zero for RtlInitUnicodeString.
    RtlZeroMemory(Server, sizeof Server);
    RtlCopyMemory(Server, Map->ServerName, sizeof Map->ServerName);
    RtlInitUnicodeString(&Name, Server);
    return ServerMap_FindFolder(State, &Name, Owner, &Index, NULL) ? Index : 0;
}

// Calls Item for every file of the list, in order; their number.
template <typename ItemFn>
ULONG ForEachFileLocked(PlvDeviceState* State, const PlvCacheControlRecord* Request, ItemFn Item)
{
    // RAM entries come first, then range-map records. Only the RAM entries are merged by file; a
    // file with both kinds of data is reported once for its RAM entries and once more for each
    // matching range-map record. Item runs under the caller's lock.
    ULONG Count = 0;
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        const PlvReadCacheEntry* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        if (!IsUserEntry(Entry, &Request->SysuserId, Request->Value))
            continue;
        BOOLEAN Seen = FALSE;
        // Looks back through the earlier entries for the same map index and object key, so that a
        // file is reported at its first entry only: keys A, B, A give A as item 0 and B as item 1.
        // This needs no memory, but the time grows with the square of the list length.
        for (PLIST_ENTRY Before = State->ReadCacheEntries.Flink; Before != Link && !Seen; Before = Before->Flink) {
            const PlvReadCacheEntry* Earlier = CONTAINING_RECORD(Before, PlvReadCacheEntry, Link);
            Seen = IsUserEntry(Earlier, &Request->SysuserId, Request->Value) &&
                   Earlier->Key.MapIndex == Entry->Key.MapIndex && Earlier->Key.ObjectKey == Entry->Key.ObjectKey;
        }
        if (!Seen)
            Item(Count++, Entry->Key.MapIndex, Entry->Key.ObjectKey);
    }
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        // NULL replaces the handle text, since the list is not limited to one file and the
        // request's text is not checked for a terminator on this path.
        if (!PlvRangeMap_Matches(State, Map, &Request->SysuserId, Request->Value, NULL))
            continue;
        // The result of the conversion is not tested, so a record is listed whether or not its
        // handle yields a key.
        ULONGLONG ObjectKey = 0;
        PlvReadCache_ObjectKey(Map->Handle, &ObjectKey);
        // A non-zero request index has already been matched above, so the server map lookup is
        // needed only when the request covers all maps.
        ULONG Index = Request->Value != 0 ? Request->Value : MapIndexOf(State, Map, &Request->SysuserId);
        Item(Count++, Index, ObjectKey);
    }
    return Count;
}

}  // namespace

NTSTATUS PlvIoctlCacheControlRead(PlvDeviceState* State, const PlvCacheControlRecord* Request, BOOLEAN Machine,
                                  ULONG OutLength, PVOID Out, PULONG Information)
{
    *Information = 0;
    ULONG Flags = Request->Flags;
    if ((Flags & PLV_CACHECTL_READ_CACHE) == 0 || !HasUser(Request) || !TextTerminated(Request))
        return STATUS_INVALID_PARAMETER;
    if (PlvFileBufferingOptions & PLV_FILEBUFFERING_NO_CACHE_CLEAR)
        return STATUS_REQUEST_ABORTED;
    // No selector bits means all of them, so the tests below see a full clear rather than an empty
    // one.
    ULONG Selector = Flags & PLV_CACHECTL_CLEAR_MASK;
    if (Selector == 0)
        Selector = PLV_CACHECTL_CLEAR_MASK;
    ULONG MapIndex = Request->Value;
    // Expiry counts only when the RAM cache is not being cleared as well; with both bits set the
    // clear is done and the expiry step is skipped.
    BOOLEAN Expire = (Selector & (PLV_CACHECTL_CLEAR_RAM | PLV_CACHECTL_CLEAR_EXPIRE)) == PLV_CACHECTL_CLEAR_EXPIRE;
    // With map index 0 the range-map and RAM steps below call the FreeAll functions, which take no
    // user. Temporary files are not part of this test, because that step passes the SysuserId even
    // for index 0.
    BOOLEAN Everything = MapIndex == 0 && (Selector & (PLV_CACHECTL_CLEAR_RANGE_MAPS | PLV_CACHECTL_CLEAR_RAM)) != 0;
    // Decided before the first step that frees anything, so a denied request leaves all caches as
    // they were, including parts the user could have cleared alone.
    if ((Expire || Everything) && !Machine)
        return STATUS_ACCESS_DENIED;
    // An empty text becomes NULL, meaning no particular handle was named. The handle has no effect
    // in the FreeAll and expiry branches.
    PCWSTR Handle = Request->Text[0] != 0 ? Request->Text : NULL;
    ULONGLONG Freed = 0;
    if (Selector & PLV_CACHECTL_CLEAR_TEMP_FILES)
        Freed += PlvRangeMap_DropForMap(State, &Request->SysuserId, MapIndex, Handle, TRUE);
    if (Selector & PLV_CACHECTL_CLEAR_RANGE_MAPS)
        Freed += MapIndex != 0 ? PlvRangeMap_DropForMap(State, &Request->SysuserId, MapIndex, Handle, FALSE)
                               : PlvFileReadSLSPrefetch_FreeAll(State);
    if (Selector & PLV_CACHECTL_CLEAR_RAM)
        Freed += MapIndex != 0 ? PlvFileReadRamCache_DropForMap(State, MapIndex, &Request->SysuserId, Handle)
                               : PlvFileReadRamCache_FreeAll(State);
    // Neither call receives the SysuserId, which is why expiry requires Machine even for a single
    // map index.
    if (Expire)
        Freed += PlvFileReadRamCache_Expire(State, MapIndex) + PlvRangeMap_Expire(State, MapIndex);
    // The count goes back only when the output takes it.
    if (OutLength >= sizeof(ULONG)) {
        // The steps add up in 64 bits, but the answer carries the low 32 bits only.
        ULONG Total = (ULONG)Freed;
        RtlCopyMemory(Out, &Total, sizeof Total);
        *Information = sizeof(ULONG);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PlvIoctlReadCacheControl(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                  PVOID Out, PULONG Information)
{
    *Information = 0;
    // Statistics win when both flags are set; the list flag is then ignored.
    if (Request->Flags & PLV_CACHECTL_STATISTICS)
        return PlvReadCache_QueryStats(State, Request, OutLength, Out, Information);
    if (Request->Flags & PLV_CACHECTL_LIST_FILES)
        return PlvReadCache_QueryEntries(State, Request, OutLength, Out, Information);
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS PlvReadCache_QueryStats(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                 PVOID Out, PULONG Information)
{
    *Information = 0;
    ULONGLONG ObjectKey = 0;
    // The handle text is parsed here for both forms, although only the list form uses the key.
    // TextTerminated stands before the parse so that only a terminated string reaches it.
    if ((Request->Flags & PLV_CACHECTL_STATISTICS) == 0 || !HasUser(Request) || OutLength < sizeof(ULONG) ||
        !TextTerminated(Request) || !PlvReadCache_ObjectKey(Request->Text, &ObjectKey))
        return STATUS_INVALID_PARAMETER;
    if (Request->Flags & PLV_CACHECTL_SINGLE) {
        // The single record has a fixed size, so this is answered without the lock and without
        // looking whether such a record exists.
        if (OutLength == sizeof(ULONG))
            return AnswerSize(sizeof(PlvPrefetchRecordStats), Out, Information);
        if (OutLength < sizeof(PlvPrefetchRecordStats))
            return STATUS_BUFFER_TOO_SMALL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        NTSTATUS Status = QueryOneLocked(State, Request, Out, Information);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return Status;
    }
    // Range sums need file reads, which are not possible under the fast mutex because it raises
    // the IRQL to APC_LEVEL. The list is therefore written under the lock with its maps
    // referenced, and the sums are filled into the finished answer afterwards.
    BOOLEAN SumRanges = (Request->Flags & PLV_CACHECTL_SUM_RANGES) != 0;
    HeldMap* Held = NULL;
    ULONG HeldCount = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status =
        QueryListLocked(State, Request, ObjectKey, OutLength, (PUCHAR)Out, SumRanges ? &Held : NULL, &HeldCount,
                        Information);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Held is NULL when no range sums were asked for, for a size question, on an error, and when
    // no range map matched. In all these cases no reference is held and the status is final.
    if (Held == NULL)
        return Status;
    // A failed allocation is not an error of the request: SumRange reports the ranges as
    // unreadable, and the loop still runs because every held map must be released.
    PUCHAR Chunk = (PUCHAR)Pool_Alloc(SumChunk, PLV_TAG_MISC);
    for (ULONG i = 0; i < HeldCount; i++) {
        SumMapRanges(Held[i].Map, Chunk, (PUCHAR)Out + Held[i].At);
        PlvRangeMap_Release(State, Held[i].Map);
    }
    if (Chunk != NULL)
        Pool_Free(Chunk);
    Pool_Free(Held);
    return Status;
}

NTSTATUS PlvReadCache_QueryEntries(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                   PVOID Out, PULONG Information)
{
    *Information = 0;
    if ((Request->Flags & PLV_CACHECTL_LIST_FILES) == 0 || !HasUser(Request) || OutLength <= 3)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The first pass has an empty callback and only counts. The lock is kept until the second pass
    // ends, so Items remains right for both the size check and the NextOffset of the last item.
    ULONG Items = ForEachFileLocked(State, Request, [](ULONG, ULONG, ULONGLONG) {});
    ULONG Size = Items * sizeof(PlvCachedFileItem);
    NTSTATUS Status = STATUS_SUCCESS;
    // Exactly 4 bytes is always taken as the size question, and the answer is 0 when the user has
    // no cached files. A larger output then succeeds with no items and information 0.
    if (OutLength == sizeof(ULONG))
        Status = AnswerSize(Size, Out, Information);
    else if (OutLength < Size)
        Status = STATUS_BUFFER_TOO_SMALL;
    else {
        PUCHAR Bytes = (PUCHAR)Out;
        ForEachFileLocked(State, Request, [&](ULONG Index, ULONG MapIndex, ULONGLONG ObjectKey) {
            PlvCachedFileItem Item;
            // The offset is relative to the item itself and 0 ends the chain: for three items the
            // values are sizeof Item, sizeof Item and 0.
            Item.NextOffset = Index + 1 < Items ? sizeof Item : 0;
            Item.Size = sizeof Item;
            Item.MapIndex = MapIndex;
            Item.ObjectKey = ObjectKey;
            RtlCopyMemory(Bytes + Index * sizeof Item, &Item, sizeof Item);
        });
        *Information = Size;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}
