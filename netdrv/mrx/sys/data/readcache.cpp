// The RAM read cache's store: keys, look-up, adding, eviction and freeing.
#include "readcache.h"

#include "devstate.h"
#include "objhandle.h"
#include "pool.h"
#include "readcachepriv.h"
#include "settings.h"
#include "sysuser.h"

namespace {

LONGLONG Now()
{
    LARGE_INTEGER Time;
    KeQuerySystemTime(&Time);
    return Time.QuadPart;
}

// The least recently hit entry (never-hit entries first), then among the
// entries with the fewest hits that one when it is one of them, else the
// first. NULL for an empty list.
PlvReadCacheEntry* ChooseVictim(PlvDeviceState* State, LONGLONG Time)
{
    PlvReadCacheEntry* Oldest = NULL;
    PlvReadCacheEntry* Fewest = NULL;
    BOOLEAN OldestIsFewest = FALSE;
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        auto* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        if (Entry->LastHitTime < Time && (Oldest == NULL || Entry->LastHitTime < Oldest->LastHitTime))
            Oldest = Entry;
        if (Fewest == NULL || Entry->Hits < Fewest->Hits)
            Fewest = Entry;
    }
    if (Oldest != NULL && Fewest != NULL)
        OldestIsFewest = Oldest->Hits == Fewest->Hits;
    return OldestIsFewest ? Oldest : Fewest;
}

void Evict(PlvDeviceState* State, PlvReadCacheEntry* Victim, ULONGLONG Bytes)
{
    ULONG Spare = Victim->AllocSize - (ULONG)ReadCache_AllocSize(Victim->Length);
    ULONGLONG Cut = Bytes > Spare ? Bytes - Spare : 0;
    if (Bytes != 0 && Cut < Victim->Length) {
        ULONG Left = Victim->Length - (ULONG)Cut;
        ULONG Size = (ULONG)ReadCache_AllocSize(Left);
        auto* Data = static_cast<PUCHAR>(Pool_Alloc(Size, PLV_TAG_MISC));
        if (Data != NULL) {
            ReadCache_CopyOut(Victim, (ULONG)Cut, Data, Left);
            Pool_Free(Victim->Data);
            // The count follows the allocation, so it stays the sum of AllocSize.
            State->ReadCacheBytes -= Victim->AllocSize - Size;
            Victim->Data = Data;
            Victim->Start = 0;
            Victim->Offset += (LONGLONG)Cut;
            Victim->Length = Left;
            Victim->AllocSize = Size;
            return;
        }
    }
    ReadCache_Free(State, Victim);
}

// Makes room for a block of Length bytes that continues Entry, as the add
// that follows would, until eviction comes to Entry itself: then Entry's
// head gives up what the block needs beyond its spare room, and the block
// goes into that place of its ring. Cutting the head of the entry a file
// read in order fills thus costs the bytes cut; copying the rest to a
// smaller buffer and merging the block into a new one would copy the whole
// entry for every block. FALSE when the block fits without eviction, when
// Entry would be freed, or when nothing is left to evict.
BOOLEAN Slide(PlvDeviceState* State, LONGLONG Time, PlvReadCacheEntry* Entry, ULONG Length, PCVOID Data)
{
    ULONGLONG Size = ReadCache_AllocSize(Length);
    while ((ULONGLONG)State->ReadCacheLimit < Size + State->ReadCacheBytes) {
        PlvReadCacheEntry* Victim = ChooseVictim(State, Time);
        if (Victim == NULL)
            return FALSE;
        if (Victim != Entry) {
            Evict(State, Victim, Size + State->ReadCacheBytes - State->ReadCacheLimit);
            continue;
        }
        // The block did not fit the spare room, so the cut is not empty.
        ULONG Cut = Length - (Entry->AllocSize - Entry->Length);
        if (Cut >= Entry->Length)
            return FALSE;
        ReadCache_CutHead(Entry, Cut);
        ReadCache_CopyIn(Entry, Entry->Length, Data, Length);
        Entry->Length += Length;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

NTSTATUS ReadCache_EvictOne(PlvDeviceState* State, LONGLONG Time, ULONGLONG Bytes)
{
    PlvReadCacheEntry* Victim = ChooseVictim(State, Time);
    if (Victim == NULL)
        return STATUS_BUFFER_TOO_SMALL;
    Evict(State, Victim, Bytes);
    return STATUS_SUCCESS;
}

namespace {

// Bytes freed; the number of entries in *Entries when asked.
ULONG FreeAllLocked(PlvDeviceState* State, PULONG Entries)
{
    ULONG Freed = 0;
    ULONG Count = 0;
    while (!IsListEmpty(&State->ReadCacheEntries)) {
        Freed += ReadCache_Free(State, CONTAINING_RECORD(State->ReadCacheEntries.Flink, PlvReadCacheEntry, Link));
        Count++;
    }
    State->ReadCacheBytes = 0;
    if (Entries != NULL)
        *Entries = Count;
    return Freed;
}

BOOLEAN IsDigit(WCHAR C) { return C >= u'0' && C <= u'9'; }

}  // namespace

BOOLEAN ReadCache_SameFile(const PlvReadCacheEntry* Entry, const PlvReadCacheKey* Key)
{
    return Entry->Key.MapIndex == Key->MapIndex && Entry->Key.ObjectKey == Key->ObjectKey &&
           UserKey_Equal(&Entry->Key.Owner, &Key->Owner);
}

ULONG ReadCache_Free(PlvDeviceState* State, PlvReadCacheEntry* Entry)
{
    ULONG Size = Entry->AllocSize;
    if (Entry->Link.Flink != NULL)
        RemoveEntryList(&Entry->Link);
    State->ReadCacheBytes = State->ReadCacheBytes > Size ? State->ReadCacheBytes - Size : 0;
    Pool_Free(Entry->Data);
    Pool_Free(Entry);
    return Size;
}

BOOLEAN PlvReadCache_ObjectKey(PCWSTR Handle, PULONGLONG ObjectKey)
{
    *ObjectKey = 0;
    if (Handle == NULL)
        return FALSE;
    // Class name, hyphen, digits, and the number must fit its 32 bits: a
    // wrapped number would name another object's bytes.
    ULONG Hyphen = 0;
    constexpr ULONG MaxChars = HANDLE_TEXT_MAX_BYTES / sizeof(WCHAR);
    while (Hyphen < MaxChars && Handle[Hyphen] != 0 && Handle[Hyphen] != u'-')
        Hyphen++;
    if (Hyphen == 0 || Hyphen >= MaxChars || Handle[Hyphen] != u'-')
        return FALSE;
    ULONGLONG Number = 0;
    ULONG End = Hyphen + 1;
    for (; End < MaxChars && IsDigit(Handle[End]); End++) {
        Number = Number * 10 + (ULONG)(Handle[End] - u'0');
        if (Number > 0xFFFFFFFF)
            return FALSE;
    }
    if (End == Hyphen + 1 || End >= MaxChars || Handle[End] != 0)
        return FALSE;
    PlvHandleNumber Record;
    if (!HandleType_Lookup(Handle, &Record))
        return FALSE;
    *ObjectKey = (ULONGLONG)Record.ObjectNumber | (ULONGLONG)Record.TypeNumber << 32;
    return TRUE;
}

NTSTATUS PlvReadCache_KeyFor(const PlvServerMap* Map, PCWSTR Handle, PlvReadCacheKey* Key)
{
    RtlZeroMemory(Key, sizeof *Key);
    if (Map == NULL || !PlvReadCache_ObjectKey(Handle, &Key->ObjectKey))
        return STATUS_INVALID_PARAMETER;
    Key->MapIndex = Map->Handle;
    Key->Owner = Map->SysuserId;
    return STATUS_SUCCESS;
}

NTSTATUS PlvFileReadRamCache_Lookup(PlvDeviceState* State, const PlvServerMap* Map, PCWSTR Handle,
                                    LONGLONG WriteTime, LONGLONG FileSize, PCHAR ETag, LONGLONG Offset, ULONG Count,
                                    PVOID Destination)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    PlvReadCacheKey Key;
    LONGLONG Time;
    if (State->ReadCacheLimit == 0)
        return STATUS_NOT_IMPLEMENTED;
    if (State->ReadCacheBytes < Count)
        return STATUS_NOT_FOUND;
    if (!ReadCache_IsRange(Offset, Count) || !NT_SUCCESS(PlvReadCache_KeyFor(Map, Handle, &Key)))
        return STATUS_INVALID_PARAMETER;
    Time = Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        auto* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        if (!ReadCache_SameFile(Entry, &Key) || Entry->FileSize != FileSize || Entry->WriteTime < WriteTime ||
            !ReadCache_MayServe(Entry, ETag != NULL ? ETag : "") || Entry->Offset > Offset ||
            ReadCache_End(Entry) < Offset + (LONGLONG)Count)
            continue;
        if (ETag != NULL)
            PlvVersion_Copy(ETag, Entry->ETag);
        if (Destination != NULL) {
            ReadCache_CopyOut(Entry, (ULONG)(Offset - Entry->Offset), Destination, Count);
            Entry->LastHitTime = Time;
            Entry->Hits++;
        }
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvFileReadRamCache_Add(PlvDeviceState* State, const PlvReadCacheKey* Key, ULONGLONG ProcessId,
                                 LONGLONG WriteTime, LONGLONG FileSize, PCSTR ETag, LONGLONG Offset, ULONG Length,
                                 PCVOID Data)
{
    NTSTATUS Status;
    BOOLEAN Extended;
    PlvReadCacheEntry* Entry = NULL;
    ULONGLONG Size = ReadCache_AllocSize(Length);
    LONGLONG Time = Now();
    if (!ReadCache_IsRange(Offset, Length))
        return STATUS_INVALID_PARAMETER;
    // An empty block holds nothing to cache; clearing with it would drop the file.
    if (Length == 0)
        return STATUS_SUCCESS;
    // Evicting for a block that cannot fit would empty the cache for nothing.
    if (Size > State->ReadCacheLimit)
        return STATUS_BUFFER_TOO_SMALL;
    // Entries of another ETag, a version not known included, go too.
    Status = PlvFileReadRamCache_ClearLikeEntries(State, Key, WriteTime, FileSize, ETag != NULL ? ETag : "", Offset,
                                                  Length, Data);
    if (Status == PLV_READCACHE_ALREADY_CACHED)
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Extended = ReadCache_Extend(State, Key, WriteTime, FileSize, ETag, Offset, Length, Data);
    if (!Extended) {
        PlvReadCacheEntry* Continued = ReadCache_Continued(State, Key, WriteTime, FileSize, ETag, Offset);
        Extended = Continued != NULL && Slide(State, Time, Continued, Length, Data);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Extended)
        return STATUS_SUCCESS;

    Entry = static_cast<PlvReadCacheEntry*>(Pool_Alloc(sizeof *Entry, PLV_TAG_MISC));
    if (Entry == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Entry->Data = static_cast<PUCHAR>(Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC));
    if (Entry->Data == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    RtlCopyMemory(Entry->Data, Data, Length);
    Entry->Key = *Key;
    Entry->ProcessId = ProcessId;
    Entry->CreateTime = Time;
    Entry->WriteTime = WriteTime;
    Entry->FileSize = FileSize;
    PlvVersion_Copy(Entry->ETag, ETag);
    Entry->Superseded = FALSE;
    Entry->Offset = Offset;
    Entry->Length = Length;
    Entry->AllocSize = (ULONG)Size;

    Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (NT_SUCCESS(Status) && (ULONGLONG)State->ReadCacheLimit < Size + State->ReadCacheBytes)
        Status = ReadCache_EvictOne(State, Time, Size + State->ReadCacheBytes - State->ReadCacheLimit);
    if (NT_SUCCESS(Status)) {
        State->ReadCacheBytes += Entry->AllocSize;
        InsertTailList(&State->ReadCacheEntries, &Entry->Link);
        Entry = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);

Exit:
    if (Entry != NULL) {
        Pool_Free(Entry->Data);
        Pool_Free(Entry);
    }
    return Status;
}

void PlvFileReadRamCache_FreeEntry(PlvDeviceState* State, PlvReadCacheEntry* Entry, BOOLEAN Unlink)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (!Unlink)
        Entry->Link.Flink = NULL;
    ReadCache_Free(State, Entry);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

ULONG PlvFileReadRamCache_FreeAll(PlvDeviceState* State)
{
    ULONG Freed = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Freed = FreeAllLocked(State, NULL);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Freed;
}

ULONG PlvReadCache_Trim(PlvDeviceState* State, ULONG Count)
{
    ULONG Freed = 0;
    LONGLONG Time = Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (Count == 0)
        FreeAllLocked(State, &Freed);
    while (Freed < Count && NT_SUCCESS(ReadCache_EvictOne(State, Time, 0)))
        Freed++;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Freed;
}
