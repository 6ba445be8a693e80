// Keeping one read-cache entry per stretch of a file version: dropping other
// versions and cutting overlaps before a block is added, merging neighbours
// after.
#include "readcache.h"

#include "devstate.h"
#include "readcachepriv.h"
#include "settings.h"

namespace {

// Keeps a file's cached ranges in order around the adding of a block.
// PlvFileReadRamCache_ClearLikeEntries first frees entries of other versions, refreshes an entry
// that already holds the block, or trims partial overlaps; ReadCache_Continued finds the entry a
// block can extend; PlvFileReadRamCache_Consolidate joins entries that touch or overlap
// afterwards. The two public passes take PlvGlobalLock themselves, while ReadCache_Continued and
// Merge rely on a caller that holds it.
BOOLEAN OtherVersion(const PlvReadCacheEntry* Entry, LONGLONG WriteTime, LONGLONG FileSize, PCSTR ETag)
{
    // A zero time, zero size or NULL tag means unknown and rules nothing out, but an empty tag is
    // compared and differs from that of any entry that has one.
    return (WriteTime != 0 && WriteTime != Entry->WriteTime) || (FileSize != 0 && FileSize != Entry->FileSize) ||
           (ETag != NULL && !ReadCache_SameETag(Entry, ETag));
}

// E becomes the union of E and F, which touch or overlap with F ending
// inside E or starting at its end: F's blocks go over to E, F is freed.
// STATUS_INSUFFICIENT_RESOURCES leaves both as they were.
NTSTATUS Merge(PlvDeviceState* State, PlvReadCacheEntry* E, PlvReadCacheEntry* F)
{
    NTSTATUS Status = ReadCache_Join(State, E, F);
    if (NT_SUCCESS(Status))
        ReadCache_Free(State, F);
    return Status;
}

}  // namespace

PlvReadCacheEntry* ReadCache_Continued(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime,
                                       LONGLONG FileSize, PCSTR ETag, LONGLONG Offset)
{
    if (PlvFileBufferingOptions & PLV_FILEBUFFERING_NO_CONSOLIDATE)
        return NULL;
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        auto* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        // The whole version must agree here, zeros included, unlike in OtherVersion; a block at
        // 4096 continues an entry holding [0, 4096).
        if (ReadCache_SameFile(Entry, Key) && Entry->WriteTime == WriteTime && Entry->FileSize == FileSize &&
            ReadCache_SameETag(Entry, ETag) && ReadCache_End(Entry) == Offset)
            return Entry;
    }
    return NULL;
}

NTSTATUS PlvFileReadRamCache_ClearLikeEntries(PlvDeviceState* State, const PlvReadCacheKey* Key, LONGLONG WriteTime,
                                              LONGLONG FileSize, PCSTR ETag, LONGLONG Offset, ULONG Length,
                                              PCVOID Data)
{
    NTSTATUS Status = STATUS_SUCCESS;
    LONGLONG End;
    // Checked first so that the sum below cannot overflow.
    if (!ReadCache_IsRange(Offset, Length))
        return STATUS_INVALID_PARAMETER;
    End = Offset + (LONGLONG)Length;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries;) {
        auto* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        Link = Link->Flink;
        if (!ReadCache_SameFile(Entry, Key))
            continue;
        LONGLONG EntryEnd = ReadCache_End(Entry);
        // A Length of 0 drops every entry of the file, whatever its version, and Data is then not
        // read.
        if (Length == 0 || OtherVersion(Entry, WriteTime, FileSize, ETag)) {
            ReadCache_Free(State, Entry);
        } else if (Offset >= Entry->Offset && End <= EntryEnd) {
            // The block lies wholly inside this entry, so its bytes are overwritten in place and
            // no second copy is needed.
            ReadCache_CopyIn(Entry, (ULONG)(Offset - Entry->Offset), Data, Length);
            Status = PLV_READCACHE_ALREADY_CACHED;
            break;
        } else if (Offset < Entry->Offset && End > Entry->Offset && End < EntryEnd) {
            // Block [50, 130) against entry [100, 200) cuts 30 bytes, leaving [130, 200).
            ReadCache_CutHead(State, Entry, (ULONG)(End - Entry->Offset), FALSE);
            Status = PLV_READCACHE_ENTRY_CUT;
        } else if (Offset > Entry->Offset && Offset < EntryEnd && End > EntryEnd) {
            // Block [160, 240) against entry [100, 200) keeps 60 bytes, leaving [100, 160).
            ReadCache_CutTail(State, Entry, (ULONG)(Offset - Entry->Offset));
            Status = PLV_READCACHE_ENTRY_CUT;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvFileReadRamCache_Consolidate(PlvDeviceState* State)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PLIST_ENTRY Head = &State->ReadCacheEntries;
    if (PlvFileBufferingOptions & PLV_FILEBUFFERING_NO_CONSOLIDATE)
        return STATUS_NOT_IMPLEMENTED;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // E is never freed in the inner walk, so its link is still good for the step; a failed merge
    // ends both walks.
    for (PLIST_ENTRY ELink = Head->Flink; ELink != Head && NT_SUCCESS(Status); ELink = ELink->Flink) {
        auto* E = CONTAINING_RECORD(ELink, PlvReadCacheEntry, Link);
        for (PLIST_ENTRY FLink = Head->Blink; FLink != Head && NT_SUCCESS(Status);) {
            auto* F = CONTAINING_RECORD(FLink, PlvReadCacheEntry, Link);
            FLink = FLink->Blink;
            if (F == E || !ReadCache_SameFile(F, &E->Key) || F->WriteTime != E->WriteTime ||
                !ReadCache_SameETag(F, E->ETag))
                continue;
            // Taken anew for each F, since a merge moves E's start or end.
            LONGLONG EEnd = ReadCache_End(E), FEnd = ReadCache_End(F);
            // With E [100, 200), F [200, 300) gives [100, 300), while F [50, 150) reaches the last
            // branch and gives [50, 200).
            if (F->Offset == EEnd || E->Offset == FEnd)
                Status = Merge(State, E, F);
            else if (F->Offset >= E->Offset && FEnd <= EEnd)
                ReadCache_Free(State, F);
            else if (F->Offset < E->Offset && FEnd > E->Offset && FEnd <= EEnd)
                Status = Merge(State, E, F);
            // Else F reaches past E's end: it is merged when the walk reaches
            // F as E, or it lies apart.
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}
