#include "prefetch.h"
#include "pool.h"

namespace {

LONGLONG EndOf(const PlvRange* Range)
{
    return Range->Offset + Range->Length;
}

// Merges every two ranges that overlap or touch, then closes the gaps, so that
// a reader's range test has to look at one range only.
void NormalizeRanges(PtrVector* Ranges)
{
    BOOLEAN Merged = TRUE;
    while (Merged) {
        Merged = FALSE;
        for (LONG i = 0; i < Ranges->Capacity; i++) {
            auto* Keep = static_cast<PlvRange*>(Ranges->Items[i]);
            if (Keep == NULL)
                continue;
            for (LONG j = 0; j < Ranges->Capacity; j++) {
                auto* Other = static_cast<PlvRange*>(Ranges->Items[j]);
                if (j == i || Other == NULL || Other->Offset > EndOf(Keep) || Keep->Offset > EndOf(Other))
                    continue;
                LONGLONG Start = Keep->Offset < Other->Offset ? Keep->Offset : Other->Offset;
                LONGLONG End = EndOf(Keep) > EndOf(Other) ? EndOf(Keep) : EndOf(Other);
                Keep->Offset = Start;
                Keep->Length = (ULONG)(End - Start);
                PtrVector_RemoveAt(Ranges, j);
                Merged = TRUE;
            }
        }
    }
    PtrVector_Compact(Ranges);
}

} // namespace

NTSTATUS PlvFileReadSLSPrefetch_OnData(PlvPrefetch* Prefetch, LONGLONG Offset, ULONG Length)
{
    PtrVector* Ranges = &Prefetch->Ranges;
    PlvRange* Hit = NULL;
    for (LONG i = 0; i < Ranges->Capacity && Hit == NULL; i++) {
        auto* Range = static_cast<PlvRange*>(Ranges->Items[i]);
        if (Range != NULL && Range->Offset <= Offset && Offset < EndOf(Range))
            Hit = Range;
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
        if (PtrVector_Add(Ranges, Range, NULL) != S_OK) {
            Pool_Free(Range);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NormalizeRanges(Ranges);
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
