/*
 * Keeps server certificates in a linked list in the device state, one pool block per entry, found
 * by subject. PlvGlobalLock guards the list and its count, and the helpers with Locked in their
 * names expect the caller to hold it. An add first removes the same subject, then evicts by age
 * and links the new entry at the tail, so list order is order of insertion while LastUsed alone
 * decides eviction. The control routine checks a request and passes it on to the add, the remove
 * or one of the two entry reads.
 */
#include "certcache.h"

#include "astring.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Parts of the cache-control request's words: the entry index of a read by
// index (Flags bits 16-31) and the DER length of an add (Value bits 0-15).
constexpr ULONG RequestIndexShift = 16;
// An add whose Value is 0x0001000A carries 10 DER bytes; the upper half is ignored.
constexpr ULONG RequestDerLengthMask = 0xFFFF;

CertCacheEntry* EntryOf(PLIST_ENTRY Links) { return CONTAINING_RECORD(Links, CertCacheEntry, Links); }

// The packed string holds an offset from Area, so Area has to go along with it. Callers do not
// free the view.
ANSI_STRING SubjectOf(CertCacheEntry* Entry)
{
    ANSI_STRING View;
    PackedString_GetAnsi(&View, &Entry->Subject, Entry->Area);
    return View;
}

// Under PlvGlobalLock.
CertCacheEntry* FindLocked(PlvDeviceState* State, PCANSI_STRING Subject)
{
    for (PLIST_ENTRY Links = State->CertCache.Flink; Links != &State->CertCache; Links = Links->Flink) {
        ANSI_STRING Key = SubjectOf(EntryOf(Links));
        if (AnsiStr_Equal(&Key, Subject, TRUE))
            return EntryOf(Links);
    }
    return NULL;
}

// Drops least recently used entries until there is room for one more, as
// long as some entry is older than Time.
void EvictLocked(PlvDeviceState* State, LONGLONG Time)
{
    // A full cache of 8 takes one pass, leaving 7. A count of 9 takes two passes.
    while (State->CertCacheCount >= CERT_CACHE_MAX_ENTRIES && !IsListEmpty(&State->CertCache)) {
        CertCacheEntry* Oldest = NULL;
        // Starting from 0 with a strict comparison leaves out entries stamped at or after Time.
        // Among equal ages, such as 30, 50, 50, the first 50 in the list is taken.
        LONGLONG OldestAge = 0;
        for (PLIST_ENTRY Links = State->CertCache.Flink; Links != &State->CertCache; Links = Links->Flink) {
            LONGLONG Age = Time - EntryOf(Links)->LastUsed;
            if (Age > OldestAge) {
                OldestAge = Age;
                Oldest = EntryOf(Links);
            }
        }
        // Nothing qualifies, so the count stays at or above the limit and the add goes ahead
        // regardless. Without this exit the loop would go on with a null entry.
        if (Oldest == NULL)
            return;
        RemoveEntryList(&Oldest->Links);
        State->CertCacheCount--;
        Pool_Free(Oldest);
    }
}

// Copies all or nothing: a buffer that is too small leaves Buffer and *Count untouched. The copied
// texts can still be found because Subject and Data are offsets, not pointers.
NTSTATUS CopyEntryLocked(CertCacheEntry* Entry, PVOID Buffer, ULONG Size, PULONG Count)
{
    if (Size < Entry->EntrySize)
        return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(Buffer, Entry, Entry->EntrySize);
    *Count = Entry->EntrySize;
    return STATUS_SUCCESS;
}

}

NTSTATUS CertCache_Add(PlvDeviceState* State, const SysuserId* UserKey, PCANSI_STRING Data, PCANSI_STRING Subject)
{
    LONGLONG Time = Time_Now();
    // Removing first means that replacing a subject in a full cache frees its own slot and evicts
    // nobody else. A missing subject is the normal case, so the status is ignored. The call takes
    // the lock itself and must stay outside the locked region, since a fast mutex cannot be
    // acquired twice by one thread.
    CertCache_Remove(State, UserKey, Subject);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    EvictLocked(State, Time);
    ExReleaseFastMutex(&State->PlvGlobalLock);

    ULONG Size = (ULONG)Subject->Length + Data->Length + CERT_CACHE_ENTRY_EXTRA;
    CertCacheEntry* Entry = (CertCacheEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    // The subject's earlier entry is already gone here, and a failure does not bring it back.
    if (Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Entry->EntrySize = Size;
    Entry->LastUsed = Time;
    // Both puts advance the same cursor, so the subject comes first and the data behind its
    // terminator: for "host" the data starts at offset 5.
    ULONG Cursor = 0;
    PackedString_PutAString(Subject, &Entry->Subject, Entry->Area, &Cursor);
    PackedString_PutAString(Data, &Entry->Data, Entry->Area, &Cursor);

    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertTailList(&State->CertCache, &Entry->Links);
    State->CertCacheCount++;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS CertCache_Remove(PlvDeviceState* State, const SysuserId*, PCANSI_STRING Subject)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    CertCacheEntry* Entry = FindLocked(State, Subject);
    if (Entry != NULL) {
        RemoveEntryList(&Entry->Links);
        State->CertCacheCount--;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    // Once unlinked under the lock, the entry can no longer be found through the list, so it is
    // freed after the lock is released.
    Pool_Free(Entry);
    return STATUS_SUCCESS;
}

NTSTATUS CertCache_Get(PlvDeviceState* State, const SysuserId*, PCANSI_STRING Subject, PUCHAR* Data, PULONG Length)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    LONGLONG Time = Time_Now();
    *Data = NULL;
    *Length = 0;
    // The bytes are copied under the lock, because a remove or an eviction on another thread could
    // free the entry as soon as it is released.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    CertCacheEntry* Entry = FindLocked(State, Subject);
    if (Entry != NULL) {
        ANSI_STRING View;
        PackedString_GetAnsi(&View, &Entry->Data, Entry->Area);
        *Data = (PUCHAR)Pool_Alloc(View.Length, PLV_TAG_MISC);
        if (*Data == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlCopyMemory(*Data, View.Buffer, View.Length);
            *Length = View.Length;
            // Only a read that got its copy counts as a use; a failed allocation leaves the age as
            // it was.
            Entry->LastUsed = Time;
            Status = STATUS_SUCCESS;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS CertCache_GetEntry(PlvDeviceState* State, const SysuserId*, PCANSI_STRING Subject, BOOLEAN Refresh,
                            PVOID Buffer, ULONG Size, PULONG Count)
{
    // This status stands when no entry has the subject. *Count is written only on success.
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    LONGLONG Time = Time_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    CertCacheEntry* Entry = FindLocked(State, Subject);
    if (Entry != NULL) {
        // The refresh comes before the size check, so a read that fails for a short buffer still
        // renews the entry.
        if (Refresh)
            Entry->LastUsed = Time;
        Status = CopyEntryLocked(Entry, Buffer, Size, Count);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Index is the entry's position at the time of the call. A caller counts up from 0 until
// STATUS_NO_MORE_ENTRIES; a removal between two calls shifts the later entries down by one.
NTSTATUS CertCache_GetEntryAt(PlvDeviceState* State, const SysuserId*, ULONG Index, PVOID Buffer, ULONG Size,
                              PULONG Count)
{
    NTSTATUS Status = STATUS_NO_MORE_ENTRIES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    ULONG Position = 0;
    for (PLIST_ENTRY Links = State->CertCache.Flink; Links != &State->CertCache; Links = Links->Flink, Position++) {
        if (Position == Index) {
            Status = CopyEntryLocked(EntryOf(Links), Buffer, Size, Count);
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

void CertCache_FreeAll(PlvDeviceState* State)
{
    // A null link means the list head was never initialised, so neither the list nor the lock is
    // touched.
    if (State->CertCache.Flink == NULL)
        return;
    LIST_ENTRY Taken;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Also remembers whether Taken was filled, since it stays uninitialised for an empty cache.
    // The entries are freed from it after the lock is released.
    BOOLEAN Any = !IsListEmpty(&State->CertCache);
    if (Any) {
        List_MoveAll(&State->CertCache, &Taken);
        InitializeListHead(&State->CertCache);
    }
    State->CertCacheCount = 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Any)
        List_FreeAll(&Taken);
}

NTSTATUS CertCache_Control(PlvDeviceState* State, const CertCacheRequest* Request, ULONG InputSize, ULONG OutputSize,
                           PVOID Buffer, PULONG Count)
{
    *Count = 0;
    if (Request == NULL || InputSize < sizeof(CertCacheRequest))
        return STATUS_INVALID_PARAMETER;
    ULONG Chars = 0;
    // The scan is bounded by the field, and a subject without a terminator inside it is rejected,
    // so the longest one has CERT_CONTROL_SUBJECT_CHARS - 1 characters.
    while (Chars < CERT_CONTROL_SUBJECT_CHARS && Request->Subject[Chars] != 0)
        Chars++;
    if (Chars == CERT_CONTROL_SUBJECT_CHARS)
        return STATUS_INVALID_PARAMETER;

    if ((Request->Flags & (CERT_CONTROL_ADD_REMOVE | CERT_CONTROL_READ)) == 0)
        return STATUS_INVALID_PARAMETER;
    // Only a pure read with an empty subject goes by index: Flags bits 16-31 holding 1 ask for the
    // second entry. When both flags are set, add/remove wins.
    if ((Request->Flags & CERT_CONTROL_ADD_REMOVE) == 0 && Chars == 0)
        return CertCache_GetEntryAt(State, &Request->UserKey, Request->Flags >> RequestIndexShift, Buffer, OutputSize,
                                    Count);

    AString Subject;
    AString_Init(&Subject);
    if (!AString_AssignWide(&Subject, Request->Subject, (LONG)Chars))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status;
    if (Request->Flags & CERT_CONTROL_ADD_REMOVE) {
        // Zero means remove. Otherwise the input must hold the head and this many bytes; extra
        // bytes behind them are ignored. The mask keeps the length within the USHORT it is cast to
        // below.
        ULONG Length = Request->Value & RequestDerLengthMask;
        if (Length == 0) {
            Status = CertCache_Remove(State, &Request->UserKey, &Subject);
        } else if (InputSize < Length + sizeof(CertCacheRequest)) {
            Status = STATUS_INVALID_PARAMETER;
        } else {
            // The DER bytes follow the request's head.
            ANSI_STRING Data;
            Data.Buffer = (PCHAR)(Request + 1);
            Data.Length = Data.MaximumLength = (USHORT)Length;
            Status = CertCache_Add(State, &Request->UserKey, &Data, &Subject);
        }
    } else {
        Status = CertCache_GetEntry(State, &Request->UserKey, &Subject, (Request->Flags & CERT_CONTROL_REFRESH) != 0,
                                    Buffer, OutputSize, Count);
    }
    // An add has copied the subject into its entry by now, so the converted text can go on every
    // path.
    AString_Free(&Subject);
    return Status;
}
