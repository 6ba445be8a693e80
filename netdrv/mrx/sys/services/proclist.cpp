/*
 * Tracks processes and per-thread values in lists of the device state, guarded by PlvGlobalLock.
 * ProcessNotify adds an entry when a process starts; while it runs, other calls count its opens
 * and closes, name it, attach a checkout and look these up. When it ends, OnProcessExit reads the
 * entry, removes it, and passes the process's check-in records to a deferred close or keeps them
 * in the device state. Other services are reached through PlvProcessHooks, whose members are
 * tested for NULL before each call. DropProcessEvents and EditorCheckoutSetImageName are called
 * with the lock held, so they must not take it again.
 */
#include "proclist.h"

#include "buffers.h"
#include "eventlog.h"
#include "pool.h"
#include "textutil.h"

// Static storage starts zeroed, so a hook that was not set reads as NULL and its step is left out.
PlvProcessServices PlvProcessHooks;

namespace {

constexpr LONGLONG TicksPerSecond = 10000000;

ULONG Low32(HANDLE Id)
{
    return (ULONG)(ULONG_PTR)Id;
}

BOOLEAN IsSystemProcess(HANDLE ProcessId)
{
    return (ULONG_PTR)ProcessId == PLV_SYSTEM_PROCESS_ID;
}

// A fast mutex cannot be taken twice by one thread. Code that already holds it must use the
// helpers that do not lock, or pass TakeLock as FALSE to ProcessList_QueryInfo.
void Lock(PlvDeviceState* State)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
}

void Unlock(PlvDeviceState* State)
{
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

// Under the lock.
PlvProcessEntry* FindEntry(PlvDeviceState* State, HANDLE ProcessId)
{
    for (PLIST_ENTRY Link = State->Processes.Flink; Link != &State->Processes; Link = Link->Flink) {
        auto* Entry = CONTAINING_RECORD(Link, PlvProcessEntry, Link);
        if (Entry->ProcessId == ProcessId)
            return Entry;
    }
    return NULL;
}

// Under the lock: the System list for process 4, else the process entry's; NULL without an entry.
PLIST_ENTRY ThreadList(PlvDeviceState* State, HANDLE ProcessId)
{
    if (IsSystemProcess(ProcessId))
        return &State->SystemThreadValues;
    PlvProcessEntry* Entry = FindEntry(State, ProcessId);
    return Entry != NULL ? &Entry->ThreadValues : NULL;
}

// Walks a list got from ThreadList; the record returned is valid only while the caller keeps the
// lock, since the thread's end frees it.
PlvThreadValue* FindThread(PLIST_ENTRY List, HANDLE ThreadId)
{
    for (PLIST_ENTRY Link = List->Flink; Link != List; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvThreadValue, Link);
        if (Record->ThreadId == ThreadId)
            return Record;
    }
    return NULL;
}

// A NULL pointer means "leave this field as it is", so Value and Extra can be set by separate
// calls without one undoing the other.
void StoreValue(PlvThreadValue* Record, const LONG* Value, const ULONG_PTR* Extra)
{
    if (Value != NULL) {
        Record->Value = *Value;
        // Storing 0 also clears the time, so a SetTime of 0 goes with a value that is not set.
        Record->SetTime = *Value != 0 ? Time_Now() : 0;
    }
    if (Extra != NULL)
        Record->Extra = *Extra;
}

// The entry must be off the list already. Thread values still on it go too, so a process's end
// leaves none behind.
void FreeEntry(PlvProcessEntry* Entry)
{
    List_FreeAll(&Entry->ThreadValues);
    Pool_Free(Entry->Checkout);
    Pool_Free(Entry);
}

// Frees the records, what they own and the vector; the vector must no longer be reachable by
// others.
void FreeFiles(PtrVector* Files)
{
    if (Files == NULL)
        return;
    PtrVector_FreeItemsWith(Files, PlvCheckinInfo_FreeRecord);
    Pool_Free(Files);
}

LONG FileCount(const PlvCheckinInfo* Holder)
{
    return Holder != NULL && Holder->Files != NULL ? Holder->Files->Count : 0;
}

// Bytes leaves out the terminator and must be at least one character below the field's size: the
// zeroes written first then end the string, and nothing of a longer earlier name stays behind.
void CopyImageName(PWCHAR Field, PCWSTR Name, ULONG Bytes)
{
    RtlZeroMemory(Field, PLV_IMAGE_NAME_BYTES);
    RtlCopyMemory(Field, Name, Bytes);
}

// Moves the ended editor's records into the process's own check-in records,
// dropping those that stand for a check-in already there. Frees Second.
void MergeRecords(PlvCheckinInfo* First, PlvCheckinInfo* Second, HANDLE ProcessId)
{
    PtrVector* From = Second->Files;
    // If this allocation fails, Files stays NULL and the loop below frees the records instead of
    // moving them.
    if (From != NULL && First->Files == NULL)
        First->Files = PtrVector_New();
    // Runs over Capacity, not Count, because slots may be empty between used ones; a bound of
    // Count could miss records that lie behind such a hole.
    for (LONG Index = 0; From != NULL && Index < From->Capacity; Index++) {
        auto* Record = (PlvCheckinFileInfo*)From->Items[Index];
        if (Record == NULL)
            continue;
        // Taken out of the old vector before it is moved or freed, otherwise PlvCheckinInfo_Free
        // at the end would free the same record again.
        PtrVector_DetachAt(From, Index);
        // First->Files grows as the loop runs, so a record is also compared with those moved
        // before it, and duplicates within Second collapse as well.
        if (Checkout_EntriesMatch(Record, First->Files)) {
            PLVSYSLOGPRINTF(u"SkipDupCheckout", STATUS_SUCCESS, 0, 0, (ULONG)Index, Low32(ProcessId), 0, "%S",
                            Record->ObjectHandle);
            PlvCheckinInfo_FreeRecord(Record);
        } else if (First->Files != NULL && PtrVector_Add(First->Files, Record, NULL) == S_OK) {
            PLVSYSLOGPRINTF(u"MergeCheckoutEntry", STATUS_SUCCESS, 0, 0, (ULONG)Index, Low32(ProcessId), 0, "%S",
                            Record->ObjectHandle);
        } else {
            PlvCheckinInfo_FreeRecord(Record);
        }
    }
    PlvCheckinInfo_Free(Second);
}

// Keeps the entries of a failed deferred start for a later attempt.
void KeepCheckinEntries(PlvDeviceState* State, PtrVector* Files)
{
    Lock(State);
    // There is one slot for kept entries: a later failure replaces the earlier set. The swap is
    // done under the lock and the older set is freed after it, when nobody else can reach it.
    PtrVector* Older = State->KeptCheckinEntries;
    State->KeptCheckinEntries = Files;
    State->KeptCheckinTime = Time_Now();
    Unlock(State);
    FreeFiles(Older);
}

void OnProcessExit(PlvDeviceState* State, HANDLE ParentId, HANDLE ProcessId)
{
    const PlvProcessServices& Hooks = PlvProcessHooks;
    ULONG Seconds = 0;
    USHORT CloseCount = 0;
    UString Image;
    // Must come before the removal below, which frees the entry these figures are read from.
    // Without an entry the counts stay 0 and Image stays empty.
    GetProcessInfo(State, ProcessId, &Seconds, NULL, &CloseCount, &Image);
    PCWSTR ImageText = Image.Buffer != NULL ? Image.Buffer : u"";
    ProcessList_Remove(State, ProcessId);

    PlvCheckinInfo* First = NULL;
    if (Hooks.RemoveCheckinInfo == NULL || !Hooks.RemoveCheckinInfo(State, ProcessId, &First))
        First = NULL;
    // Files still waiting for check-in count as closes in the log: 3 closes and 2 records give 5.
    CloseCount = (USHORT)(CloseCount + FileCount(First));

    PlvCheckinInfo* Second = NULL;
    // The editor's records go to Second only if the process has its own; otherwise they become
    // First directly. A non-NULL Second therefore implies a First to merge into, which
    // MergeRecords relies on.
    if (Hooks.EditorCheckoutOnProcessExit != NULL &&
        NT_SUCCESS(Hooks.EditorCheckoutOnProcessExit(State, ProcessId, ImageText, First != NULL ? &Second : &First))) {
        if (Second != NULL)
            MergeRecords(First, Second, ProcessId);
        else
            PLVSYSLOGPRINTF(u"MergeCheckoutEntry", (NTSTATUS)0x102, Seconds, (ULONG)FileCount(First), CloseCount,
                            Low32(ProcessId), Low32(ParentId), "%wZ", &Image);
    }

    if (First != NULL) {
        // A missing hook counts as a failed start, so the entries are kept rather than lost.
        NTSTATUS Status = Hooks.DeferredCloseStartForProcessExit != NULL
                              ? Hooks.DeferredCloseStartForProcessExit(State, First, &Image)
                              : STATUS_NOT_IMPLEMENTED;
        // Started: the job owns the entries. Failed: the device state keeps them.
        if (!NT_SUCCESS(Status) && First->Files != NULL)
            KeepCheckinEntries(State, First->Files);
        // Frees the holder alone. PlvCheckinInfo_Free would also free the records, which by now
        // belong to the job or to the device state.
        Pool_Free(First);
    } else if (Hooks.EditSessionOnProcessExit != NULL) {
        // Reached only when neither the process nor the editor left check-in records.
        Hooks.EditSessionOnProcessExit(State, ProcessId);
    }
    if (Hooks.TempNameOnProcessExit != NULL)
        Hooks.TempNameOnProcessExit(State, ProcessId);
    if (Hooks.UserHttpSessionOnProcessExit != NULL)
        Hooks.UserHttpSessionOnProcessExit(State, ProcessId);
    AString_Free(&Image);
}

}

// ---- Check-in records ----

void PlvCheckinInfo_FreeBlock(PlvCheckinFileInfo* Record)
{
    if (Record == NULL)
        return;
    // The cookie lets anyone act as the user: it must not survive in pool
    // memory that is handed out again. Volatile stores are not dropped as
    // dead writes in front of the free.
    volatile CHAR* Text = Record->AuthCookie.Buffer;
    // Runs to MaximumLength, not Length, so characters left behind by a longer earlier value are
    // wiped too.
    for (ULONG At = 0; Text != NULL && At < Record->AuthCookie.MaximumLength; At++)
        Text[At] = 0;
    AString_Free(&Record->AuthCookie);
    // Leaves an empty string, so a second call on the same record finds no buffer to wipe.
    RtlZeroMemory(&Record->AuthCookie, sizeof Record->AuthCookie);
}

// Takes a PVOID so that FreeFiles can pass it as the callback for each item; unlike
// PlvCheckinInfo_FreeBlock it frees the record itself as well.
void PlvCheckinInfo_FreeRecord(PVOID Record)
{
    PlvCheckinInfo_FreeBlock((PlvCheckinFileInfo*)Record);
    Pool_Free(Record);
}

void PlvCheckinInfo_Free(PlvCheckinInfo* Holder)
{
    if (Holder == NULL)
        return;
    FreeFiles(Holder->Files);
    Pool_Free(Holder);
}

// Two records stand for the same check-in when their MapHandle is equal and either the object
// handle or, ignoring case, the text agrees. Empty handles and empty texts do not count as
// agreement.
BOOLEAN Checkout_EntriesMatch(const PlvCheckinFileInfo* Record, PtrVector* Files)
{
    if (Record == NULL || Files == NULL)
        return FALSE;
    // Bounds the comparison by the field, so a handle that fills it without a terminator is not
    // read past its end.
    const ULONG HandleChars = sizeof(Record->ObjectHandle) / sizeof(WCHAR);
    for (LONG Index = 0; Index < Files->Capacity; Index++) {
        auto* Other = (const PlvCheckinFileInfo*)Files->Items[Index];
        if (Other == NULL || Other->MapHandle != Record->MapHandle)
            continue;
        BOOLEAN Same = (Other->ObjectHandle[0] != 0 &&
                        wcsncmp(Other->ObjectHandle, Record->ObjectHandle, HandleChars) == 0) ||
                       (Other->Text[0] != 0 && _wcsicmp(Other->Text, Record->Text) == 0);
        if (!Same)
            continue;
        // A key of 0 is unknown and contradicts nothing: 0 and 7 still match, 5 and 7 do not, and
        // the search goes on with the next record.
        if (Other->UserObjectKey != 0 && Record->UserObjectKey != 0 && Other->UserObjectKey != Record->UserObjectKey)
            continue;
        return TRUE;
    }
    return FALSE;
}

// ---- Process list ----

NTSTATUS ProcessList_Add(PlvDeviceState* State, HANDLE ParentId, HANDLE ProcessId)
{
    auto* Entry = (PlvProcessEntry*)Pool_Alloc(sizeof(PlvProcessEntry), PLV_TAG_MISC);
    if (Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Entry->ProcessId = ProcessId;
    Entry->ParentId = ParentId;
    Entry->CreateTime = Time_Now();
    InitializeListHead(&Entry->ThreadValues);
    // The entry is filled in before it is linked, since other threads can find it as soon as the
    // lock is released.
    Lock(State);
    InsertTailList(&State->Processes, &Entry->Link);
    Unlock(State);
    return STATUS_SUCCESS;
}

NTSTATUS ProcessList_Remove(PlvDeviceState* State, HANDLE ProcessId)
{
    Lock(State);
    PlvProcessEntry* Entry = FindEntry(State, ProcessId);
    if (Entry != NULL) {
        // The mail client's file events name its process; they go before the entry does.
        if (_wcsicmp(Entry->ImageName, u"OUTLOOK.EXE") == 0 && PlvProcessHooks.DropProcessEvents != NULL)
            PlvProcessHooks.DropProcessEvents(State, (ULONGLONG)(ULONG_PTR)ProcessId);
        // Once unlinked under the lock, the entry can no longer be found, so it can be freed after
        // the lock is released.
        RemoveEntryList(&Entry->Link);
    }
    Unlock(State);
    if (Entry != NULL)
        FreeEntry(Entry);
    // Called without the lock, and also when the process had no entry, as after a failed
    // ProcessList_Add.
    if (PlvProcessHooks.ReadCacheDropForProcess != NULL)
        PlvProcessHooks.ReadCacheDropForProcess(State, ProcessId);
    return Entry != NULL ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

void ProcessList_FreeAll(PlvDeviceState* State)
{
    Lock(State);
    while (!IsListEmpty(&State->Processes))
        FreeEntry(CONTAINING_RECORD(RemoveHeadList(&State->Processes), PlvProcessEntry, Link));
    List_FreeAll(&State->SystemThreadValues);
    // Detached under the lock and freed after it, the same way KeepCheckinEntries treats an older
    // set.
    PtrVector* Kept = State->KeptCheckinEntries;
    State->KeptCheckinEntries = NULL;
    Unlock(State);
    FreeFiles(Kept);
}

// A process holds one checkout at a time; a new one replaces the old. A NULL Name is stored as an
// empty one, which ProcessList_FindCheckout finds with NULL or an empty string.
NTSTATUS ProcessList_SetCheckout(PlvDeviceState* State, HANDLE ProcessId, ULONG Kind, ULONG_PTR Key, PCWSTR Name)
{
    if (ProcessId == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    SIZE_T Chars = Name != NULL ? wcslen(Name) : 0;
    // Allocated before the lock is taken, with the name in the same block: three characters need
    // (3 + 1) * 2 = 8 bytes for it, terminator included.
    auto* Checkout =
        (PlvCheckout*)Pool_Alloc(offsetof(PlvCheckout, Name) + (Chars + 1) * sizeof(WCHAR), PLV_TAG_MISC);
    if (Checkout == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Checkout->Kind = Kind;
    Checkout->Key = Key;
    if (Chars != 0)
        RtlCopyMemory(Checkout->Name, Name, Chars * sizeof(WCHAR));
    PlvCheckout* Old = NULL;
    Lock(State);
    PlvProcessEntry* Entry = FindEntry(State, ProcessId);
    if (Entry != NULL) {
        Old = Entry->Checkout;
        Entry->Checkout = Checkout;
        // NULL marks that the entry now owns the block; if it is still set after the lock, no
        // entry was found and the block is freed here.
        Checkout = NULL;
    }
    Unlock(State);
    Pool_Free(Old);
    if (Checkout != NULL) {
        Pool_Free(Checkout);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

// The first match in list order wins, which is the entry added earliest. ProcessId is written only
// when there is a match.
NTSTATUS ProcessList_FindCheckout(PlvDeviceState* State, ULONG Kind, ULONG_PTR Key, PCWSTR Name, PHANDLE ProcessId)
{
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    PCWSTR Wanted = Name != NULL ? Name : u"";
    Lock(State);
    for (PLIST_ENTRY Link = State->Processes.Flink; Link != &State->Processes; Link = Link->Flink) {
        auto* Entry = CONTAINING_RECORD(Link, PlvProcessEntry, Link);
        const PlvCheckout* Checkout = Entry->Checkout;
        if (Checkout != NULL && Checkout->Kind == Kind && Checkout->Key == Key && _wcsicmp(Checkout->Name, Wanted) == 0) {
            if (ProcessId != NULL)
                *ProcessId = Entry->ProcessId;
            Status = STATUS_SUCCESS;
            break;
        }
    }
    Unlock(State);
    return Status;
}

// TakeLock is FALSE when the caller already holds the lock. An image name that is still missing is
// then not read, because that needs the lock released for a while.
NTSTATUS ProcessList_QueryInfo(PlvDeviceState* State, HANDLE ProcessId, BOOLEAN SystemFallback, BOOLEAN TakeLock,
                               PULONG Seconds, PUSHORT OpenCount, PUSHORT CloseCount, UString* Name)
{
    // Done before the first return, so the caller can free Name whatever the status.
    if (Name != NULL)
        AString_Init(Name);
    if (ProcessId == NULL)
        return STATUS_NO_SUCH_FILE;
    if (TakeLock)
        Lock(State);
    PlvProcessEntry* Entry = FindEntry(State, ProcessId);
    if (Entry != NULL && Entry->ImageName[0] == 0 && ProcessId == PsGetCurrentProcessId() &&
        PlvProcessHooks.GetCurrentImageName != NULL && TakeLock) {
        // The image-name query runs only at PASSIVE_LEVEL, so it cannot run
        // under the fast mutex: read the name outside and look again.
        WCHAR Read[PLV_IMAGE_NAME_BYTES / sizeof(WCHAR)] = {};
        Unlock(State);
        NTSTATUS Status = PlvProcessHooks.GetCurrentImageName(Read, sizeof(Read));
        // Ends the string even if the hook filled the whole array; wcslen below depends on it.
        Read[PLV_IMAGE_NAME_BYTES / sizeof(WCHAR) - 1] = 0;
        Lock(State);
        // The old pointer may be stale: the entry could have been removed, or named by
        // UpdateProcessInfo, while the lock was free. Hence the second search and the second test
        // for an empty name.
        Entry = FindEntry(State, ProcessId);
        // A name cut to the field is still the name.
        if ((NT_SUCCESS(Status) || Status == STATUS_NAME_TOO_LONG) && Entry != NULL && Entry->ImageName[0] == 0 &&
            Read[0] != 0) {
            CopyImageName(Entry->ImageName, Read, (ULONG)(wcslen(Read) * sizeof(WCHAR)));
            if (PlvProcessHooks.EditorCheckoutSetImageName != NULL)
                PlvProcessHooks.EditorCheckoutSetImageName(State, ProcessId, Entry->ImageName);
        }
    }
    NTSTATUS Status = STATUS_SUCCESS;
    if (Entry != NULL) {
        // Whole seconds, the rest dropped: a difference of 25000000 ticks gives 2.
        if (Seconds != NULL)
            *Seconds = (ULONG)((Time_Now() - Entry->CreateTime) / TicksPerSecond);
        if (OpenCount != NULL)
            *OpenCount = Entry->OpenCount;
        if (CloseCount != NULL)
            *CloseCount = Entry->CloseCount;
        if (Name != NULL) {
            // The figures above are already filled in, so a caller that gets this status still has
            // the time and the counts.
            if (Entry->ImageName[0] == 0)
                Status = STATUS_OBJECT_NAME_NOT_FOUND;
            else if (!UString_Assign(Name, Entry->ImageName, -1))
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    } else if (SystemFallback && IsSystemProcess(ProcessId)) {
        // Process 4 can lack an entry, so it gets zeroes and a fixed name, but only for callers
        // that ask for the fallback.
        if (Seconds != NULL)
            *Seconds = 0;
        if (OpenCount != NULL)
            *OpenCount = 0;
        if (CloseCount != NULL)
            *CloseCount = 0;
        if (Name != NULL && !UString_Assign(Name, u"System", -1))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        Status = STATUS_NO_SUCH_FILE;
    }
    if (TakeLock)
        Unlock(State);
    return Status;
}

NTSTATUS GetProcessInfo(PlvDeviceState* State, HANDLE ProcessId, PULONG Seconds, PUSHORT OpenCount,
                        PUSHORT CloseCount, UString* Name)
{
    NTSTATUS Status =
        ProcessList_QueryInfo(State, ProcessId, FALSE, TRUE, Seconds, OpenCount, CloseCount, Name);
    // The log reads Seconds and CloseCount even after a failed query, so callers set them
    // beforehand, as OnProcessExit does. Both are cut to their low 8 bits (300 shows as 44), and
    // 255 also stands for a figure not asked for.
    PLVSYSLOGPRINTF(u"GetProcessInfo", Status, 0, CloseCount != NULL ? (UCHAR)*CloseCount : 255,
                    Seconds != NULL ? (UCHAR)*Seconds : 255, Low32(ProcessId), 0, "%wZ", (PCUNICODE_STRING)Name);
    return Status;
}

NTSTATUS UpdateProcessInfo(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName, ULONG Flags)
{
    NTSTATUS Status = STATUS_SUCCESS;
    Lock(State);
    PlvProcessEntry* Entry = FindEntry(State, ProcessId);
    if (Entry == NULL) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else {
        // Bit 0x1 counts an open and bit 0x2 a close. This happens before the name is looked at,
        // so a call without a name still counts although it returns STATUS_OBJECT_NAME_NOT_FOUND.
        if (Flags & 0x1)
            Entry->OpenCount++;
        if (Flags & 0x2)
            Entry->CloseCount++;
        if (ImageName == NULL || ImageName[0] == 0) {
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
        } else {
            // A name that differs only in case is not copied, so the first spelling stays.
            if (_wcsicmp(Entry->ImageName, ImageName) != 0) {
                SIZE_T Bytes = wcslen(ImageName) * sizeof(WCHAR);
                // A name that would leave no room for the terminator is refused whole, and the
                // entry keeps the name it had.
                if (Bytes >= PLV_IMAGE_NAME_BYTES)
                    Status = STATUS_BUFFER_TOO_SMALL;
                else
                    CopyImageName(Entry->ImageName, ImageName, (ULONG)Bytes);
            }
            // Passes the entry's stored name, not the argument; the two differ when the new name
            // was too long.
            if (Entry->ImageName[0] != 0 && PlvProcessHooks.EditorCheckoutSetImageName != NULL)
                PlvProcessHooks.EditorCheckoutSetImageName(State, ProcessId, Entry->ImageName);
        }
    }
    Unlock(State);
    PLVSYSLOGPRINTF(u"UpdateProcessInfo", Status, Flags, 0, 0, Low32(ProcessId), 0, "%S", ImageName);
    return Status;
}

// ---- Per-thread values ----

NTSTATUS ThreadValue_Update(PLIST_ENTRY List, HANDLE ThreadId, const LONG* Value, const ULONG_PTR* Extra, PCVOID Data,
                            ULONG Length)
{
    PlvThreadValue* Record = FindThread(List, ThreadId);
    if (Record == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    StoreValue(Record, Value, Extra);
    // The block's size is fixed when the record is inserted. Data of up to DataLength bytes
    // overwrites its start; longer data is not copied, while the value and Extra are stored all
    // the same.
    if (Data != NULL && Length <= Record->DataLength)
        RtlCopyMemory(Record->Data, Data, Length);
    return STATUS_SUCCESS;
}

// Does not look for an existing record of the thread; ThreadValue_Set calls it only after
// ThreadValue_Update found none.
NTSTATUS ThreadValue_Insert(PLIST_ENTRY List, HANDLE ThreadId, const LONG* Value, const ULONG_PTR* Extra, PCVOID Data,
                            ULONG Length)
{
    auto* Record =
        (PlvThreadValue*)Pool_Alloc(offsetof(PlvThreadValue, Data) + (SIZE_T)Length, PLV_TAG_MISC);
    if (Record == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Record->ThreadId = ThreadId;
    Record->DataLength = Length;
    StoreValue(Record, Value, Extra);
    if (Data != NULL && Length > 0)
        RtlCopyMemory(Record->Data, Data, Length);
    InsertTailList(List, &Record->Link);
    return STATUS_SUCCESS;
}

NTSTATUS ThreadValue_Find(PLIST_ENTRY List, HANDLE ThreadId, PLONG Value, PLONGLONG SetTime, PULONG_PTR Extra,
                          PVOID* DataCopy, PULONG Length)
{
    const PlvThreadValue* Record = FindThread(List, ThreadId);
    if (Record == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (Value != NULL)
        *Value = Record->Value;
    if (SetTime != NULL)
        *SetTime = Record->SetTime;
    if (Extra != NULL)
        *Extra = Record->Extra;
    if (Length != NULL)
        *Length = Record->DataLength;
    // The caller gets a copy of its own to free, because the record may be gone once the lock is
    // released. If the allocation fails the pointer is NULL although the status is success and
    // Length is set, so the pointer must be tested.
    if (DataCopy != NULL) {
        *DataCopy = NULL;
        if (Record->DataLength != 0) {
            *DataCopy = Pool_Alloc(Record->DataLength, PLV_TAG_MISC);
            if (*DataCopy != NULL)
                RtlCopyMemory(*DataCopy, Record->Data, Record->DataLength);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ThreadValue_Remove(PLIST_ENTRY List, HANDLE ThreadId)
{
    PlvThreadValue* Record = FindThread(List, ThreadId);
    if (Record == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    RemoveEntryList(&Record->Link);
    Pool_Free(Record);
    return STATUS_SUCCESS;
}

NTSTATUS ThreadValue_Set(PlvDeviceState* State, HANDLE ProcessId, HANDLE ThreadId, const LONG* Value,
                         const ULONG_PTR* Extra, PCVOID Data, ULONG Length)
{
    // Held across both the update and the insert; released in between, two callers could each add
    // a record for the same thread.
    Lock(State);
    PLIST_ENTRY List = ThreadList(State, ProcessId);
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    // Without a process entry there is no list to put the value in, so nothing is stored.
    if (List != NULL) {
        Status = ThreadValue_Update(List, ThreadId, Value, Extra, Data, Length);
        if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
            Status = ThreadValue_Insert(List, ThreadId, Value, Extra, Data, Length);
    }
    Unlock(State);
    return Status;
}

NTSTATUS ThreadValue_Delete(PlvDeviceState* State, HANDLE ProcessId, HANDLE ThreadId)
{
    Lock(State);
    PLIST_ENTRY List = ThreadList(State, ProcessId);
    NTSTATUS Status = List != NULL ? ThreadValue_Remove(List, ThreadId) : STATUS_OBJECT_NAME_NOT_FOUND;
    Unlock(State);
    return Status;
}

NTSTATUS ThreadValue_GetCurrent(PLONG Value, PLONGLONG SetTime)
{
    PlvDeviceState* State = PlvDevice;
    Lock(State);
    PLIST_ENTRY List = ThreadList(State, PsGetCurrentProcessId());
    NTSTATUS Status = List != NULL ? ThreadValue_Find(List, PsGetCurrentThreadId(), Value, SetTime, NULL, NULL, NULL)
                                   : STATUS_OBJECT_NAME_NOT_FOUND;
    Unlock(State);
    return Status;
}

NTSTATUS ThreadValue_SetCurrent(LONG Value)
{
    // No data block is given, so a record created here has a DataLength of 0 and cannot take data
    // later.
    return ThreadValue_Set(PlvDevice, PsGetCurrentProcessId(), PsGetCurrentThreadId(), &Value, NULL, NULL, 0);
}

// ---- Notify routines ----

void ThreadNotify(HANDLE ProcessId, HANDLE ThreadId, BOOLEAN Create)
{
    // Windows reuses thread ids, so a value left behind could be taken for that of a later thread.
    // A thread that never had one just yields a status that is ignored.
    if (!Create)
        ThreadValue_Delete(PlvDevice, ProcessId, ThreadId);
}

void ProcessNotify(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create)
{
    PlvDeviceState* State = PlvDevice;
    if (Create) {
        SysLog_WriteNamedEvent(u"ProcessNotify", STATUS_SUCCESS, Low32(ParentId), 0, 0, Low32(ProcessId), 0,
                               "Created", 7);
        // A failure is not reported: the process then runs without an entry, lookups return their
        // not-found status, and OnProcessExit still calls its hooks.
        ProcessList_Add(State, ParentId, ProcessId);
        return;
    }
    SysLog_WriteNamedEvent(u"ProcessNotify", STATUS_SUCCESS, Low32(ParentId), 0, 0, Low32(ProcessId), 0, "Terminated",
                           10);
    OnProcessExit(State, ParentId, ProcessId);
}
