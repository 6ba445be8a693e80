// Statistics snapshots of read-cache entries.
#include "readcache.h"


// Copies an entry's fields and, on request, a byte sum of its data into a statistics record; it
// takes no lock, so the caller must keep the entry from changing meanwhile.
ULONG PlvReadCache_Checksum(const UCHAR* Data, ULONG Length)
{
    if (Length == 0)
        return 0xFFFFFFFF;
    ULONG Sum = 0;
    // Plain addition modulo 2^32, so the sums of parts add up to the sum of the whole: {1, 2} and
    // {3} give 3 + 3 = 6.
    for (ULONG i = 0; i < Length; i++)
        Sum += Data[i];
    return Sum;
}

void PlvFileReadRamCache_SnapshotEntry(const PlvReadCacheEntry* Entry, BOOLEAN WithChecksum, PlvReadCacheStats* Stats)
{
    Stats->LastHitTime = Entry->LastHitTime;
    Stats->CreateTime = Entry->CreateTime;
    Stats->WriteTime = Entry->WriteTime;
    Stats->FileSize = Entry->FileSize;
    Stats->Offset = Entry->Offset;
    Stats->Length = Entry->Length;
    Stats->AllocSize = Entry->AllocSize;
    Stats->Hits = Entry->Hits;
    Stats->Checksum = 0;
    if (!WithChecksum)
        return;
    // The sum goes on from block to block; 0xFFFFFFFF stands only for none.
    for (ULONG At = 0, Run = 0; At < Entry->Length; At += Run) {
        PUCHAR Bytes = PlvReadCache_Run(Entry, At, Entry->Length - At, &Run);
        Stats->Checksum += PlvReadCache_Checksum(Bytes, Run);
    }
    // The loop does not run for an empty entry and would leave 0.
    if (Entry->Length == 0)
        Stats->Checksum = PlvReadCache_Checksum(NULL, 0);
}
