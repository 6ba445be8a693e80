// The work-file records and their lookups.
#include "workfilelist.h"

#include "workfilelistpriv.h"

#include "workfile.h"

#include "mapsession.h"
#include "openrules.h"
#include "pool.h"
#include "direntry.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Keeps the device's list of work-file records, each with a vector of the opens that use the file.
// An open is added under its name, making the record when none is found, and removing the last
// open unlinks and frees it. Records are told apart by net root and store owner together with the
// name, the work path or the object handle. PlvGlobalLock guards the list, the records and their
// entries; the lookup helpers and PlvWorkFileList_FindByHandleOrName do not take it, so their
// callers must. Results leave the lock as copies, flags or counts, not as pointers to listed
// records.
BOOLEAN IsRefusedName(PCUNICODE_STRING Name)
{
    return Name == NULL || Name->Buffer == NULL || Name->Length == 0 ||
           Name->Buffer[Name->Length / sizeof(WCHAR) - 1] == '\\';
}

// The entry holds the handle as a 64-bit number; the step through ULONG_PTR gives back the stored
// value at either pointer size.
HANDLE HandleOf(const PlvWorkFileOpenEntry* Entry) { return (HANDLE)(ULONG_PTR)Entry->WorkFileHandle; }

PlvWorkFileOpenEntry* NewEntry(const PlvFobxExtension* Open)
{
    auto* Entry = (PlvWorkFileOpenEntry*)Pool_Alloc(sizeof(PlvWorkFileOpenEntry), PLV_TAG_MISC);
    if (Entry == NULL)
        return NULL;
    // EntryFlags thus starts without the uploading bit. The fields below are a snapshot: later
    // changes of the open do not reach the entry by themselves.
    RtlZeroMemory(Entry, sizeof *Entry);
    Entry->WorkFileHandle = (ULONGLONG)(ULONG_PTR)Open->WorkFileHandle;
    Entry->FileAttributes = Open->BasicInfo.FileAttributes;
    Entry->DesiredAccess = Open->DesiredAccess;
    Entry->CreateAction = Open->CreateAction;
    Entry->CreateOptions = Open->CreateOptions;
    Entry->ProcessId = Open->ProcessId;
    return Entry;
}

}  // namespace

// Answers the index of the first entry that fits, or -1. The index holds only while the caller
// keeps the lock, since a removal can shift the entries.
LONG WorkFileList_FindEntry(const PlvWorkFileRecord* Record, HANDLE Handle, ULONGLONG ProcessId)
{
    PtrVector* Opens = Record->Opens;
    for (LONG I = 0; Opens != NULL && I < Opens->Count; I++) {
        auto* Entry = (const PlvWorkFileOpenEntry*)Opens->Items[I];
        if (Entry == NULL || HandleOf(Entry) != Handle)
            continue;
        // A zero process on either side matches any. Asked for process 1200, an entry of 1200 or 0
        // fits and one of 1300 is passed over.
        if (ProcessId != 0 && Entry->ProcessId != 0 && Entry->ProcessId != ProcessId)
            continue;
        return I;
    }
    return -1;
}

// The record must be off the list, or never have been on it, because nothing here unlinks it.
void WorkFileList_FreeRecord(PlvWorkFileRecord* Record)
{
    PtrVector_Delete(&Record->Opens);
    Pool_Free(Record);
}

BOOLEAN WorkFileList_KeyOf(PMRX_V_NET_ROOT VNetRoot, WorkFileKey* Key)
{
    PMRX_NET_ROOT NetRoot = VNetRoot != NULL ? VNetRoot->pNetRoot : NULL;
    // The key borrows the net root's name instead of copying it, so it must not outlive the net
    // root. Without a name the key is unusable and the answer is FALSE.
    Key->NetRootName = NetRoot != NULL ? NetRoot->pNetRootName : NULL;
    Key->Owner = MapSession_StoreOwner(VNetRoot_GetMapSession(VNetRoot));
    return Key->NetRootName != NULL;
}

BOOLEAN WorkFileList_IsOwn(const PlvWorkFileRecord* Record, const WorkFileKey* Key)
{
    UNICODE_STRING Root;
    RtlInitUnicodeString(&Root, Record->NetRootName);
    // Both parts must agree: two users of the same net root have separate stores, and so separate
    // records for the same name. The root is compared without regard to case.
    return RtlEqualMemory(&Record->Owner, &Key->Owner, sizeof Key->Owner) &&
           RtlEqualUnicodeString(&Root, Key->NetRootName, TRUE);
}

// The caller holds PlvGlobalLock and may use the record only until it releases it, as another
// thread can free it after that.
PlvWorkFileRecord* WorkFileList_Find(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Name)
{
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING RecordName;
        RtlInitUnicodeString(&RecordName, Record->Name);
        // Records are inserted at the head, so of two that fit the newer one is found.
        if (RtlEqualUnicodeString(&RecordName, Name, TRUE) && WorkFileList_IsOwn(Record, Key))
            return Record;
    }
    return NULL;
}

// Finds by the current work path, which PlvWorkFileList_MoveWorkPath changes; the former path no
// longer leads to the record afterwards. Callers turn away an empty path first, since it would fit
// a record that has none.
PlvWorkFileRecord* WorkFileList_FindByPath(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Path)
{
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING RecordPath;
        RtlInitUnicodeString(&RecordPath, Record->WorkFilePath);
        if (RtlEqualUnicodeString(&RecordPath, Path, TRUE) && WorkFileList_IsOwn(Record, Key))
            return Record;
    }
    return NULL;
}

PlvWorkFileRecord* WorkFileList_NewRecord(PMRX_SRV_OPEN SrvOpen, const PlvFobxExtension* Open, PCUNICODE_STRING Name)
{
    PMRX_FCB Fcb = SrvOpen->pFcb;
    PCUNICODE_STRING Root = Fcb->pNetRoot->pNetRootName;
    // A root name that is too long gives no record at all. A cut one would no longer compare equal
    // to its own net root and could fit another.
    if (Root == NULL || Root->Length >= PLV_WORK_NET_ROOT_MAX_BYTES)
        return NULL;
    // The name lies behind the fixed part, and the 4 extra bytes stay zero to terminate it. A name
    // of 6 characters takes 12 bytes, so 16 are added to the structure's size.
    SIZE_T Size = sizeof(PlvWorkFileRecord) + Name->Length + 4;
    auto* Record = (PlvWorkFileRecord*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Record == NULL)
        return NULL;
    RtlZeroMemory(Record, Size);
    Record->Opens = PtrVector_New();
    if (Record->Opens == NULL) {
        Pool_Free(Record);
        return NULL;
    }
    RtlCopyMemory(Record->NetRootName, Root->Buffer, Root->Length);
    RtlCopyMemory(Record->Name, Name->Buffer, Name->Length);
    // Copying at most one character less than the field holds leaves the zero from the clearing
    // above as terminator.
    WStr_CopyN(Record->WorkFilePath, Open->WorkFilePath, PLV_WORK_PATH_CHARS - 1);
    const PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    if (FcbExt != NULL)
        WStr_CopyN(Record->ObjectHandle, FcbExt->ObjectHandle, PLV_WORK_HANDLE_CHARS - 1);
    // The store the work file lies in is that of the open's user.
    Record->Owner = MapSession_StoreOwner(VNetRoot_GetMapSession(SrvOpen->pVNetRoot));
    return Record;
}

NTSTATUS WorkFileList_AddEntry(PlvWorkFileRecord* Record, const PlvFobxExtension* Open)
{
    PlvWorkFileOpenEntry* Entry = NewEntry(Open);
    if (Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The vector owns the entry only once it was added; until then it must be freed here.
    if (PtrVector_Add(Record->Opens, Entry, NULL) != S_OK) {
        Pool_Free(Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zero means that no time is recorded yet, so the first open with a time sets the baseline and
    // later opens leave it alone. The server's write time is preferred to the work file's own, and
    // the end of file is taken from the same open.
    if (Record->WriteTime == 0) {
        Record->WriteTime = Open->ServerWriteTime != 0 ? Open->ServerWriteTime : Open->BasicInfo.LastWriteTime.QuadPart;
        Record->EndOfFile = Open->StandardInfo.EndOfFile.QuadPart;
    }
    // Adding an open can only set these two flags. An unchanged or unlocked open must not hide
    // what another open of the same file has done; clearing is left to PlvWorkFileList_SetFlags.
    if (Open->ChangeCount != 0)
        Record->Flags |= PLV_WORK_CHANGED;
    if (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED)
        Record->Flags |= PLV_WORK_LOCKED;
    return STATUS_SUCCESS;
}

// Makes a detached copy that can be used after the lock is released. An EntryIndex of -1 copies
// the record alone and leaves OpenCount at 0.
PlvWorkFileCopy* WorkFileList_Copy(const PlvWorkFileRecord* Record, LONG EntryIndex)
{
    auto* Copy = (PlvWorkFileCopy*)Pool_Alloc(sizeof(PlvWorkFileCopy), PLV_TAG_MISC);
    if (Copy == NULL)
        return NULL;
    RtlZeroMemory(Copy, sizeof *Copy);
    // Stops in front of the name, whose length varies and for which the copy has no room.
    RtlCopyMemory(&Copy->Record, Record, offsetof(PlvWorkFileRecord, Name));
    // The list links and the vector still belong to the listed record. Left in the copy, they
    // would point to memory that may be freed once the lock is gone.
    Copy->Record.Link.Flink = Copy->Record.Link.Blink = NULL;
    Copy->Record.Opens = NULL;
    if (EntryIndex >= 0) {
        Copy->OpenCount = 1;
        Copy->Open = *(const PlvWorkFileOpenEntry*)Record->Opens->Items[EntryIndex];
    }
    return Copy;
}

NTSTATUS WorkFileList_CopyForOpen(const PlvWorkFileRecord* Record, const PlvFobxExtension* Open,
                                  PlvWorkFileCopy** Copy)
{
    // A missing record is accepted, so that callers can pass the result of a lookup straight on.
    if (Record == NULL)
        return STATUS_NO_SUCH_FILE;
    LONG Index = -1;
    // An open without a work-file handle asks about the record only. With a handle, its own entry
    // must be there too, or the answer is STATUS_NO_SUCH_FILE.
    if (Open != NULL && Open->WorkFileHandle != NULL) {
        Index = WorkFileList_FindEntry(Record, Open->WorkFileHandle, Open->ProcessId);
        if (Index < 0)
            return STATUS_NO_SUCH_FILE;
    }
    // Without a place for the copy the call is a plain test of existence and allocates nothing.
    if (Copy == NULL)
        return STATUS_SUCCESS;
    *Copy = WorkFileList_Copy(Record, Index);
    return *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS PlvWorkFileList_AddForOpen(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                    PCUNICODE_STRING Name)
{
    PMRX_FCB Fcb = SrvOpen != NULL ? SrvOpen->pFcb : NULL;
    WorkFileKey Key;
    if (IsRefusedName(Name) || Fcb == NULL || Fcb->pNetRoot == NULL || Fcb->pNetRoot->pNetRootName == NULL ||
        Fcb->pNetRoot->pNetRootName->Length >= PLV_WORK_NET_ROOT_MAX_BYTES ||
        !WorkFileList_KeyOf(SrvOpen->pVNetRoot, &Key))
        return STATUS_INTERNAL_ERROR;
    // Done before the fast mutex is taken, which raises the IRQL to APC_LEVEL. A failure does not
    // stop the add; a new record just stays without image name and process.
    NTSTATUS Recorded = Open_RecordProcess(Open);
    NTSTATUS Status = STATUS_SUCCESS;
    PlvWorkFileRecord* Made = NULL;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    if (Record != NULL && FcbExt != NULL) {
        // The record outlives FCBs: an FCB made after a smart save may not
        // know the object yet, and a record without one learns it.
        if (Record->ObjectHandle[0] == 0 && FcbExt->ObjectHandle[0] != 0)
            WStr_CopyN(Record->ObjectHandle, FcbExt->ObjectHandle, PLV_WORK_HANDLE_CHARS - 1);
        else if (Record->ObjectHandle[0] != 0 && FcbExt->ObjectHandle[0] == 0) {
            // The whole flag word is compared, not one bit. A record that carries a further flag,
            // such as PLV_WORK_CHANGED, loses its handle instead of passing it on to the FCB.
            if (Record->Flags == PLV_WORK_KEEPS_HANDLE)
                WStr_CopyN(FcbExt->ObjectHandle, Record->ObjectHandle, PLV_OPEN_HANDLE_CHARS - 1);
            else
                RtlZeroMemory(Record->ObjectHandle, sizeof Record->ObjectHandle);
        }
    }
    if (Record == NULL) {
        // Made marks a record that this call still owns. It is set back to NULL once the record is
        // listed, so the exit frees it only after a failure.
        Made = WorkFileList_NewRecord(SrvOpen, Open, Name);
        if (Made == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        // An image name that begins with a question mark is not taken over, and the process is
        // then left at 0 as well.
        if (NT_SUCCESS(Recorded) && Open->ImageName[0] != '?') {
            RtlCopyMemory(Made->ImageName, Open->ImageName, sizeof Made->ImageName);
            Made->ProcessId = Open->ProcessId;
        }
        Record = Made;
    }
    Status = WorkFileList_AddEntry(Record, Open);
    // A record is listed only with the entry it was made for.
    if (Made != NULL && NT_SUCCESS(Status)) {
        InsertHeadList(&State->WorkFileList, &Made->Link);
        Made = NULL;
    }
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The record was not listed in this case, so no other thread can know it and it can be freed
    // without the lock.
    if (Made != NULL)
        WorkFileList_FreeRecord(Made);
    return Status;
}

NTSTATUS PlvWorkFileList_FindForOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                     PCUNICODE_STRING Name, PlvWorkFileCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    WorkFileKey Key;
    if (IsRefusedName(Name) || !WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Lookup and copy happen under one hold of the lock; between two holds the record could be
    // freed.
    NTSTATUS Status = WorkFileList_CopyForOpen(WorkFileList_Find(State, &Key, Name), Open, Copy);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvWorkFileList_RemoveOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, ULONGLONG ProcessId, HANDLE Handle,
                                    PCUNICODE_STRING Name)
{
    if (IsRefusedName(Name))
        return STATUS_INVALID_PARAMETER;
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    PlvWorkFileRecord* Freed = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    if (Record == NULL)
        goto Exit;
    // A record that has no entries skips the search and is unlinked and freed below, while the
    // status stays STATUS_NO_SUCH_FILE.
    if (Record->Opens->Count != 0) {
        LONG Found = -1;
        for (LONG I = 0; I < Record->Opens->Count && Found < 0; I++) {
            auto* Entry = (const PlvWorkFileOpenEntry*)Record->Opens->Items[I];
            // A handle of -1 stands for any handle. Even then a single entry goes per call: the
            // first that also fits the process.
            if (Handle != (HANDLE)(LONG_PTR)-1 && HandleOf(Entry) != Handle)
                continue;
            if (ProcessId != 0 && Entry->ProcessId != 0 && Entry->ProcessId != ProcessId)
                continue;
            Found = I;
        }
        if (Found < 0)
            goto Exit;
        PtrVector_RemoveAt(Record->Opens, Found);
        // Must come before the test below, which takes Count as the number of opens left, as
        // PlvWorkFileList_CountOpens does.
        PtrVector_Compact(Record->Opens);
        Status = STATUS_SUCCESS;
    }
    // A record lives only as long as its opens. It is unlinked under the lock and freed after it,
    // when no lookup can reach it any more.
    if (Record->Opens->Count == 0) {
        RemoveEntryList(&Record->Link);
        Freed = Record;
    }
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Freed != NULL)
        WorkFileList_FreeRecord(Freed);
    return Status;
}

NTSTATUS PlvWorkFileList_RemoveForOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                       PCUNICODE_STRING Name)
{
    // Passes the open's own process and handle, so that the entry of another open of the same name
    // stays.
    return PlvWorkFileList_RemoveOpen(State, VNetRoot, Open->ProcessId, Open->WorkFileHandle, Name);
}

// Takes no lock itself: the caller must hold PlvGlobalLock. A NULL Owner searches the records of
// all owners on the net root.
NTSTATUS PlvWorkFileList_FindByHandleOrName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                            PCUNICODE_STRING Handle, PCUNICODE_STRING Name, PULONG Flags)
{
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING RecordRoot, RecordHandle, RecordName;
        RtlInitUnicodeString(&RecordRoot, Record->NetRootName);
        if (!RtlEqualUnicodeString(&RecordRoot, NetRootName, TRUE) ||
            (Owner != NULL && !RtlEqualMemory(&Record->Owner, Owner, sizeof *Owner)))
            continue;
        RtlInitUnicodeString(&RecordHandle, Record->ObjectHandle);
        RtlInitUnicodeString(&RecordName, Record->Name);
        // Handles are compared with regard to case, names without. The length tests keep an empty
        // handle or name from fitting a record whose own text is empty.
        BOOLEAN ByHandle = Handle != NULL && Handle->Length != 0 && RtlEqualUnicodeString(&RecordHandle, Handle, FALSE);
        BOOLEAN ByName = Name != NULL && Name->Length != 0 && RtlEqualUnicodeString(&RecordName, Name, TRUE);
        // Either match is enough, so a record whose name differs is still found by its object
        // handle.
        if (ByHandle || ByName) {
            if (Flags != NULL)
                *Flags = Record->Flags;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_SUCH_FILE;
}

NTSTATUS PlvWorkFileList_TestFlags(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING Handle, ULONG Mask)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    ULONG Flags = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = PlvWorkFileList_FindByHandleOrName(State, Key.NetRootName, &Key.Owner, Handle, Name, &Flags);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!NT_SUCCESS(Status))
        return Status;
    // Tells three cases apart: no record, a record with none of the bits, and a record with at
    // least one of them. A Mask of 0 therefore never succeeds.
    return (Flags & Mask) != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG PlvWorkFileList_CountOpens(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    // The number is that of this moment; opens can come and go as soon as the lock is released.
    ULONG Count = Record != NULL ? (ULONG)Record->Opens->Count : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

BOOLEAN PlvWorkFileList_WrittenWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                        PWCHAR Path)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    const PlvWorkFileRecord* Record = WorkFileList_Find(State, &Key, Name);
    // All four conditions are needed: a listed record, an open still using it, the changed flag,
    // and a path to hand out.
    BOOLEAN Written = Record != NULL && Record->Opens->Count != 0 && (Record->Flags & PLV_WORK_CHANGED) != 0 &&
                      Record->WorkFilePath[0] != 0;
    // The whole field is copied with its terminator, so Path must have room for the full array and
    // not just for the text. It stays untouched when the answer is FALSE.
    if (Written)
        RtlCopyMemory(Path, Record->WorkFilePath, sizeof Record->WorkFilePath);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Written;
}

BOOLEAN PlvWorkFileList_WrittenByAnother(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return FALSE;
    BOOLEAN Written = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList && !Written; Link = Link->Flink) {
        const auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING RecordName, Root;
        RtlInitUnicodeString(&RecordName, Record->Name);
        RtlInitUnicodeString(&Root, Record->NetRootName);
        // Looks for a different owner on the same net root and name, which WorkFileList_Find
        // cannot do because it demands the same owner. The loop ends at the first such record.
        Written = Record->Opens->Count != 0 && (Record->Flags & PLV_WORK_CHANGED) != 0 &&
                  !RtlEqualMemory(&Record->Owner, &Key.Owner, sizeof Key.Owner) &&
                  RtlEqualUnicodeString(&RecordName, Name, TRUE) && RtlEqualUnicodeString(&Root, Key.NetRootName, TRUE);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Written;
}

NTSTATUS PlvWaitForWorkfileCreate(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                  PCUNICODE_STRING Handle, PCUNICODE_STRING Name)
{
    UNICODE_STRING None = {0, 0, NULL};
    PlvLog_Printf(TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT, 3, "PlvWaitForWorkfileCreate start: %wZ; %wZ; %wZ",
                  NetRootName, Handle != NULL ? Handle : &None, Name != NULL ? Name : &None);
    for (ULONG Try = 0; Try < 100; Try++) {
        // Taken anew for each try and released before the sleep; held throughout, it would keep
        // the awaited create from adding its record.
        ExAcquireFastMutex(&State->PlvGlobalLock);
        NTSTATUS Status = PlvWorkFileList_FindByHandleOrName(State, NetRootName, Owner, Handle, Name, NULL);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (NT_SUCCESS(Status))
            return STATUS_SUCCESS;
        LARGE_INTEGER Interval;
        // A negative interval is relative, in units of 100 ns: 100 * 10000 units are 100 ms. With
        // 100 tries the wait gives up after about 10 seconds.
        Interval.QuadPart = -100 * 10000LL;
        KeDelayExecutionThread(KernelMode, FALSE, &Interval);
    }
    return STATUS_TIMEOUT;
}

NTSTATUS PlvWorkFileList_SetFlags(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                  ULONG Operation)
{
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    WorkFileKey Key;
    // An empty path is turned away, as it would compare equal to that of a record without one.
    if (Path.Length == 0 || !WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_FindByPath(State, &Key, &Path);
    if (Record == NULL)
        goto Exit;
    // Follows the open in both directions: a change count of 0 clears the flag, even if another
    // open of the record had set it.
    if (Operation & PLV_WORK_SET_CHANGED)
        Record->Flags = Open->ChangeCount != 0 ? Record->Flags | PLV_WORK_CHANGED : Record->Flags & ~PLV_WORK_CHANGED;
    if (Operation & PLV_WORK_SET_LOCKED)
        Record->Flags = (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) ? Record->Flags | PLV_WORK_LOCKED
                                                                                : Record->Flags & ~PLV_WORK_LOCKED;
    if (Operation & (PLV_WORK_SET_UPLOADING | PLV_WORK_SET_UPLOADED)) {
        // Process 0 leaves the handle alone to decide. When no entry has it, the upload state is
        // skipped and the call still succeeds.
        LONG Index = WorkFileList_FindEntry(Record, Open->WorkFileHandle, 0);
        if (Index >= 0) {
            auto* Entry = (PlvWorkFileOpenEntry*)Record->Opens->Items[Index];
            // The finished state wins when both bits are passed.
            if (Operation & PLV_WORK_SET_UPLOADED)
                Entry->EntryFlags &= ~PLV_WORK_ENTRY_UPLOADING;
            else
                Entry->EntryFlags |= PLV_WORK_ENTRY_UPLOADING;
        }
    }
    if (Operation & (PLV_WORK_SET_DECIDED | PLV_WORK_SET_DECIDED_NEW)) {
        if (Operation & PLV_WORK_SET_DECIDED)
            Record->Flags |= PLV_WORK_DECIDED;
        if (Operation & PLV_WORK_SET_DECIDED_NEW)
            Record->Flags |= PLV_WORK_DECIDED_NEW;
        // Keeps the program and process of the open that decided, replacing what was noted when
        // the record was made.
        RtlCopyMemory(Record->ImageName, Open->ImageName, sizeof Record->ImageName);
        Record->ProcessId = Open->ProcessId;
    }
    if (Operation & PLV_WORK_SET_HANDLE)
        WStr_CopyN(Record->ObjectHandle, Open->ObjectHandle, PLV_WORK_HANDLE_CHARS - 1);
    Status = STATUS_SUCCESS;
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Unlike PlvWorkFileList_SetFlags, this replaces the whole flag word, so flags missing from Value
// are lost. Passing PLV_WORK_KEEPS_HANDLE alone gives the exact state that
// PlvWorkFileList_AddForOpen tests for.
NTSTATUS PlvWorkFileList_SetFlagsByWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot,
                                            const PlvFobxExtension* Open, ULONG Value)
{
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Open->WorkFilePath);
    WorkFileKey Key;
    if (Path.Length == 0 || !WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = WorkFileList_FindByPath(State, &Key, &Path);
    if (Record != NULL)
        Record->Flags = Value;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The pointer is only compared with NULL here; after the release it must not be followed.
    return Record != NULL ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

NTSTATUS PlvWorkFileList_MoveWorkPath(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                      PCUNICODE_STRING Name, PCWSTR OldPath, HANDLE OldHandle, PCWSTR NewPath,
                                      PCUNICODE_STRING NewName, ULONG Operation, BOOLEAN MakeWhenMissing,
                                      PlvWorkFileCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    WorkFileKey Key;
    if (SrvOpen == NULL || !WorkFileList_KeyOf(SrvOpen->pVNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_SUCCESS;
    UNICODE_STRING Old;
    RtlInitUnicodeString(&Old, OldPath);
    UString Former;
    AString_Init(&Former);
    // The open's name goes into the record as its former name.
    ULONG NameBytes = Str_LengthMax(Open->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES);
    // Converted before the lock is taken, so the allocation does not lengthen the time it is held.
    if ((Operation & PLV_WORK_RENAME_SMART_SAVE) && NameBytes != 0 &&
        !UString_AssignUtf8(&Former, Open->NameUtf8, (LONG)NameBytes))
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = NULL;
    LONG Index = -1;
    // More than one record may carry the old path, so the search goes on until one also holds the
    // open's entry. WorkFileList_FindByPath would stop at the first path that fits.
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList && Index < 0; Link = Link->Flink) {
        auto* Candidate = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        UNICODE_STRING Path;
        RtlInitUnicodeString(&Path, Candidate->WorkFilePath);
        if (!RtlEqualUnicodeString(&Path, &Old, TRUE) || !WorkFileList_IsOwn(Candidate, &Key))
            continue;
        Index = WorkFileList_FindEntry(Candidate, OldHandle, Open->ProcessId);
        if (Index >= 0)
            Record = Candidate;
    }
    if (Record == NULL) {
        if (!MakeWhenMissing || IsRefusedName(Name)) {
            Status = STATUS_NO_SUCH_FILE;
            goto Exit;
        }
        Record = WorkFileList_NewRecord(SrvOpen, Open, Name);
        if (Record == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        Record->ProcessId = Open->ProcessId;
        RtlCopyMemory(Record->ImageName, Open->ImageName, sizeof Record->ImageName);
        Status = WorkFileList_AddEntry(Record, Open);
        if (!NT_SUCCESS(Status)) {
            // The record is not yet in the list, so it can be freed directly while the lock is
            // held.
            WorkFileList_FreeRecord(Record);
            goto Exit;
        }
        // The new record has exactly one entry, the one just added for this open.
        Index = 0;
        InsertHeadList(&State->WorkFileList, &Record->Link);
    }
    // Cleared first, so that nothing of a longer old path is left behind a shorter new one.
    RtlZeroMemory(Record->WorkFilePath, sizeof Record->WorkFilePath);
    WStr_CopyN(Record->WorkFilePath, NewPath, PLV_WORK_PATH_CHARS - 1);
    // Must follow the search above, which needed the old handle. From now on the entry is found by
    // the handle of the reopened file.
    if (Operation & PLV_WORK_RENAME_REOPEN)
        ((PlvWorkFileOpenEntry*)Record->Opens->Items[Index])->WorkFileHandle =
            (ULONGLONG)(ULONG_PTR)Open->WorkFileHandle;
    // The strict comparison leaves room for the terminator. A former name that does not fit is
    // left out together with its flag, so the flag does not appear without the matching name.
    if ((Operation & PLV_WORK_RENAME_SMART_SAVE) && Former.Length < sizeof Record->FormerName) {
        Record->Flags |= PLV_WORK_FOLLOWS_NAME;
        RtlZeroMemory(Record->FormerName, sizeof Record->FormerName);
        RtlCopyMemory(Record->FormerName, Former.Buffer, Former.Length);
    }
    // A new name that is missing or too long leaves the earlier CurrentName as it was.
    if ((Operation & PLV_WORK_RENAME_RECORD_NAME) && NewName != NULL && NewName->Length < sizeof Record->CurrentName) {
        RtlZeroMemory(Record->CurrentName, sizeof Record->CurrentName);
        RtlCopyMemory(Record->CurrentName, NewName->Buffer, NewName->Length);
    }
    if (Copy != NULL) {
        *Copy = WorkFileList_Copy(Record, Index);
        // The record has already been moved and stays so: this failure says only that the caller
        // gets no copy.
        if (*Copy == NULL)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&Former);
    return Status;
}

void PlvWorkFileList_Clear(PlvDeviceState* State)
{
    // A NULL link means that the list head was never initialised, and walking it would follow that
    // NULL.
    if (State->WorkFileList.Flink == NULL)
        return;
    LIST_ENTRY Taken;
    // The records move to a local head first, so they are freed without being reachable through
    // the device state.
    PlvDeviceState_TakeList(State, &State->WorkFileList, &Taken);
    while (!IsListEmpty(&Taken))
        WorkFileList_FreeRecord(CONTAINING_RECORD(RemoveHeadList(&Taken), PlvWorkFileRecord, Link));
}
