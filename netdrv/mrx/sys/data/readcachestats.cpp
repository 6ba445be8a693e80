// Statistics snapshots of read-cache entries.
#include "readcache.h"

#include "readcachepriv.h"

ULONG PlvReadCache_Checksum(const UCHAR* Data, ULONG Length)
{
    if (Length == 0)
        return 0xFFFFFFFF;
    ULONG Sum = 0;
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
    ULONG Run = 0;
    PUCHAR Bytes = ReadCache_Run(Entry, 0, Entry->Length, &Run);
    Stats->Checksum = PlvReadCache_Checksum(Bytes, Run);
    // The sum goes on over the ring's wrap.
    if (Run < Entry->Length)
        Stats->Checksum += PlvReadCache_Checksum(Entry->Data, Entry->Length - Run);
}
