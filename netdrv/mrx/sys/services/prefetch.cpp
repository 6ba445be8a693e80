#include "prefetch.h"
#include "pool.h"

namespace {

LONGLONG EndOf(const PlvRange* Range)
{
    return Range->Offset + Range->Length;
}

// Merges the range at Changed with every range it overlaps or touches, so
// that a reader's range test has to look at one range only. The ranges were
// disjoint before Changed arrived or moved, so no other pair can merge, and
// one look at each range per merge keeps a block's cost linear in the
// ranges (a pass over every pair was cubic over a file read out of order).
// Of two merged ranges the earlier slot keeps the union: the ranges keep
// their order.
void MergeChanged(PtrVector* Ranges, LONG Changed)
{
    BOOLEAN Merged = TRUE;
    while (Merged) {
        Merged = FALSE;
        auto* Keep = static_cast<PlvRange*>(Ranges->Items[Changed]);
        for (LONG j = 0; j < Ranges->Capacity; j++) {
            auto* Other = static_cast<PlvRange*>(Ranges->Items[j]);
            if (j == Changed || Other == NULL || Other->Offset > EndOf(Keep) || Keep->Offset > EndOf(Other))
                continue;
            LONGLONG Start = Keep->Offset < Other->Offset ? Keep->Offset : Other->Offset;
            LONGLONG End = EndOf(Keep) > EndOf(Other) ? EndOf(Keep) : EndOf(Other);
            LONG Gone = j;
            if (j < Changed) {
                Gone = Changed;
                Changed = j;
                Keep = Other;
            }
            Keep->Offset = Start;
            Keep->Length = (ULONG)(End - Start);
            PtrVector_RemoveAt(Ranges, Gone);
            Merged = TRUE;
        }
    }
    PtrVector_Compact(Ranges);
}

} // namespace

NTSTATUS PlvFileReadSLSPrefetch_OnData(PlvPrefetch* Prefetch, LONGLONG Offset, ULONG Length)
{
    PtrVector* Ranges = &Prefetch->Ranges;
    PlvRange* Hit = NULL;
    LONG Changed = 0;
    for (LONG i = 0; i < Ranges->Capacity && Hit == NULL; i++) {
        auto* Range = static_cast<PlvRange*>(Ranges->Items[i]);
        if (Range != NULL && Range->Offset <= Offset && Offset < EndOf(Range)) {
            Hit = Range;
            Changed = i;
        }
    }
    if (Hit != NULL) {
        // The end is set, not extended: the new block says where the data ends.
        Hit->Length = (ULONG)(Offset - Hit->Offset + Length);
    } else {
        auto* Range = static_cast<PlvRange*>(Pool_Alloc(sizeof(PlvRange), PLV_TAG_MISC));
        if (Range == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        Range->Offset = Offset;
        Range->Length = Length;
        if (PtrVector_Add(Ranges, Range, &Changed) != S_OK) {
            Pool_Free(Range);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    MergeChanged(Ranges, Changed);
    Prefetch->UseCount++;
    return STATUS_SUCCESS;
}

BOOLEAN ReadCache_IsEntryLive(PlvDeviceState* State, PlvPrefetch* Prefetch)
{
    // Only addresses are compared: the record may already be freed.
    for (PLIST_ENTRY Entry = State->PrefetchList.Flink; Entry != &State->PrefetchList; Entry = Entry->Flink) {
        if (Entry == &Prefetch->Link)
            return TRUE;
    }
    return FALSE;
}
