// A read-cache entry's buffer as a ring: copying in and out across its
// wrap, and cutting its head in place.
#include "readcache.h"

#include "readcachepriv.h"

namespace {

// The buffer index of the entry's byte At, which is below AllocSize.
ULONG IndexOf(const PlvReadCacheEntry* Entry, ULONG At)
{
    ULONG ToEnd = Entry->AllocSize - Entry->Start;
    return At < ToEnd ? Entry->Start + At : At - ToEnd;
}

}  // namespace

PUCHAR ReadCache_Run(const PlvReadCacheEntry* Entry, ULONG At, ULONG Count, PULONG Run)
{
    ULONG Index = IndexOf(Entry, At);
    ULONG Room = Entry->AllocSize - Index;
    *Run = Count < Room ? Count : Room;
    return Entry->Data + Index;
}

void ReadCache_CopyOut(const PlvReadCacheEntry* Entry, ULONG At, PVOID To, ULONG Count)
{
    auto* Target = static_cast<PUCHAR>(To);
    for (ULONG Run = 0; Count != 0; At += Run, Target += Run, Count -= Run) {
        PUCHAR Bytes = ReadCache_Run(Entry, At, Count, &Run);
        RtlCopyMemory(Target, Bytes, Run);
    }
}

void ReadCache_CopyIn(PlvReadCacheEntry* Entry, ULONG At, PCVOID From, ULONG Count)
{
    auto* Source = static_cast<const UCHAR*>(From);
    for (ULONG Run = 0; Count != 0; At += Run, Source += Run, Count -= Run) {
        PUCHAR Bytes = ReadCache_Run(Entry, At, Count, &Run);
        RtlCopyMemory(Bytes, Source, Run);
    }
}

void ReadCache_Zero(PlvReadCacheEntry* Entry, ULONG At, ULONG Count)
{
    for (ULONG Run = 0; Count != 0; At += Run, Count -= Run) {
        // The run's length is known only once its start is: two statements,
        // as the order in which a call's arguments are taken is not fixed.
        PUCHAR Bytes = ReadCache_Run(Entry, At, Count, &Run);
        RtlZeroMemory(Bytes, Run);
    }
}

void ReadCache_CopyEntry(PlvReadCacheEntry* To, ULONG At, const PlvReadCacheEntry* From)
{
    ULONG Count = From->Length;
    for (ULONG Done = 0, Run = 0; Done < Count; Done += Run) {
        PUCHAR Bytes = ReadCache_Run(From, Done, Count - Done, &Run);
        ReadCache_CopyIn(To, At + Done, Bytes, Run);
    }
}

void ReadCache_CutHead(PlvReadCacheEntry* Entry, ULONG Count)
{
    ReadCache_Zero(Entry, 0, Count);
    Entry->Start = IndexOf(Entry, Count);
    Entry->Offset += Count;
    Entry->Length -= Count;
}
