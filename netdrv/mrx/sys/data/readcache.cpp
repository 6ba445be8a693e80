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
    if (Bytes != 0) {
        ULONG Spare = ReadCache_GiveBackSpare(State, Victim);
        if (Spare >= Bytes)
            return;
        ULONGLONG Cut = Bytes - Spare;
        if (Cut < Victim->Length && ReadCache_CutHead(State, Victim, (ULONG)Cut, TRUE))
            return;
    }
    ReadCache_Free(State, Victim);
}

// Makes room for Length bytes more, at the end of Continued (NULL for a new
// entry), as the add that follows takes them: the least used entries are
// evicted or trimmed. When eviction comes to Continued itself its head
// gives up what the bytes need, so that a file read in order past the
// limit costs the bytes cut per block; when that would leave it nothing it
// goes, and *Continued becomes NULL. The room left beyond the bytes in
// *Room. STATUS_BUFFER_TOO_SMALL when nothing is left to evict.
NTSTATUS MakeRoom(PlvDeviceState* State, LONGLONG Time, PlvReadCacheEntry** Continued, ULONG Length, PULONGLONG Room)
{
    for (;;) {
        ULONGLONG Needed = ReadCache_AppendCost(*Continued, Length) + State->ReadCacheBytes;
        if (Needed <= State->ReadCacheLimit) {
            *Room = State->ReadCacheLimit - Needed;
            return STATUS_SUCCESS;
        }
        PlvReadCacheEntry* Victim = ChooseVictim(State, Time);
        if (Victim == NULL)
            return STATUS_BUFFER_TOO_SMALL;
        ULONGLONG Bytes = Needed - State->ReadCacheLimit;
        if (Victim != *Continued) {
            Evict(State, Victim, Bytes);
            continue;
        }
        if (Bytes >= Victim->Length || !ReadCache_CutHead(State, Victim, (ULONG)Bytes, TRUE)) {
            ReadCache_Free(State, Victim);
            *Continued = NULL;
        }
    }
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

// Appends an entry of its own for the block, whose room was made.
NTSTATUS NewEntry(PlvDeviceState* State, const PlvReadCacheKey* Key, ULONGLONG ProcessId, LONGLONG Time,
                  LONGLONG WriteTime, LONGLONG FileSize, PCSTR ETag, LONGLONG Offset, ULONG Length, PCVOID Data)
{
    auto* Entry = static_cast<PlvReadCacheEntry*>(Pool_Alloc(sizeof(PlvReadCacheEntry), PLV_TAG_MISC));
    if (Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Entry->Key = *Key;
    Entry->ProcessId = ProcessId;
    Entry->CreateTime = Time;
    Entry->WriteTime = WriteTime;
    Entry->FileSize = FileSize;
    PlvVersion_Copy(Entry->ETag, ETag);
    Entry->Offset = Offset;
    NTSTATUS Status = ReadCache_Append(State, Entry, Data, Length, 0);
    if (!NT_SUCCESS(Status)) {
        ReadCache_Free(State, Entry);
        return Status;
    }
    InsertTailList(&State->ReadCacheEntries, &Entry->Link);
    return STATUS_SUCCESS;
}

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
    ReadCache_FreeBlocks(Entry);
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
    if (!ReadCache_IsRange(Offset, Count) || !NT_SUCCESS(PlvReadCache_KeyFor(Map, Handle, &Key)))
        return STATUS_INVALID_PARAMETER;
    Time = Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // What the cache holds changes under the lock: read there, as the
    // entries are.
    PLIST_ENTRY First = State->ReadCacheBytes < Count ? &State->ReadCacheEntries : State->ReadCacheEntries.Flink;
    for (PLIST_ENTRY Link = First; Link != &State->ReadCacheEntries; Link = Link->Flink) {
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
    PlvReadCacheEntry* Continued = ReadCache_Continued(State, Key, WriteTime, FileSize, ETag, Offset);
    ULONGLONG Room = 0;
    Status = MakeRoom(State, Time, &Continued, Length, &Room);
    if (NT_SUCCESS(Status) && Continued != NULL)
        Status = ReadCache_Append(State, Continued, Data, Length, Room);
    else if (NT_SUCCESS(Status))
        Status = NewEntry(State, Key, ProcessId, Time, WriteTime, FileSize, ETag, Offset, Length, Data);
    ExReleaseFastMutex(&State->PlvGlobalLock);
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
