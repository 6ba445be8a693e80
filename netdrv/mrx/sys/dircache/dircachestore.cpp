// Storing what the server answered: complete listings replace a
// collection's cached children, partial ones are merged, single objects are
// added. Records handed in stay the caller's; the cache keeps copies.
#include "plvdircache.h"

#include "buffers.h"
#include "dircachepriv.h"
#include "pool.h"

namespace {

LONGLONG SystemTime(const TIME_FIELDS& Fields)
{
    // RtlTimeFieldsToTime wants a writable pointer, hence the copy. It refuses fields that form no
    // date, such as zeroed ones with month 0; these count as 0 and so sort before any real time.
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// Every record of the listing is there and well formed.
BOOLEAN ListingIsWellFormed(PtrVector* Listing)
{
    // Walks Capacity, the number of slots, because a vector can have NULL slots between its
    // records. A NULL slot is passed over and does not make the listing malformed.
    for (LONG I = 0; I < Listing->Capacity; I++) {
        const PlvDirEntry* Record = (const PlvDirEntry*)Listing->Items[I];
        // The record's own Size is the limit here, so the test is about whether the record is
        // consistent within itself.
        if (Record != NULL && !PlvDirEntry_IsWellFormed(Record, Record->Size))
            return FALSE;
    }
    return TRUE;
}

// The cached copy of a listed record with the store's depth and stamp.
PlvCachedEntry* CopyForStore(const PlvDirEntry* Record, SHORT Depth, ULONG Flags, LONGLONG Now)
{
    PlvCachedEntry* Copy = PlvCachedEntry_Copy(Record);
    if (Copy == NULL)
        return NULL;
    // The depth comes from the path that was listed and overrides the one in the record.
    Copy->Entry.PathDepth = Depth;
    // Without the flag, and for anything that is not a directory, the stamp stays as
    // PlvCachedEntry_Copy left it.
    if ((Flags & PLV_DIRCACHE_STORE_STAMP_FOLDERS) != 0 && (Record->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        Copy->Entry.CacheStamp = Now;
    return Copy;
}

// Inserts a copy at the head of the folder, created when missing.
// STATUS_INTERNAL_ERROR for a name that cannot get a folder.
NTSTATUS InsertStored(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const PlvMapSession* Session,
                      PlvCachedEntry* Copy)
{
    // Takes over Copy in every case: the folder's list owns it on success, and it is freed here on
    // failure. Callers must not touch it after an error.
    BOOLEAN NameFits;
    PlvCachedFolder* Folder = DirCache_FindOrAddFolder(State, NetRootName, Session, &NameFits);
    if (Folder == NULL) {
        Pool_Free(Copy);
        // NameFits tells the two causes of a NULL folder apart: TRUE means memory ran short, FALSE
        // means the name itself was refused.
        return NameFits ? STATUS_INSUFFICIENT_RESOURCES : STATUS_INTERNAL_ERROR;
    }
    InsertHeadList(&Folder->Children, &Copy->Link);
    DirIndex_Add(Folder, Copy);
    return STATUS_SUCCESS;
}

// The collection's own entry, listed in its parent, counts Members.
void SetMemberCount(PlvCachedFolder* Folder, PCUNICODE_STRING ParentHandle, ULONG Members)
{
    // A collection without an entry of its own in the cache is no error; there is then simply no
    // count to keep.
    PlvCachedEntry* Own = DirCache_FindByHandle(Folder, ParentHandle);
    if (Own != NULL) {
        // For a collection AllocationSize holds the number of members, not bytes.
        // PlvDirectoryCache_AdjustChildCount later adds to and subtracts from this same field.
        Own->Entry.AllocationSize = Members;
        Own->Entry.CacheStamp = 0;
    }
}

// The merge's test: the same object handle, or for objects without handle
// the same parents and name.
BOOLEAN SameObject(const PlvDirEntry* Child, const PlvDirEntry* Item)
{
    UNICODE_STRING A = PlvDirEntry_Text(Child, Child->ObjectHandle), B = PlvDirEntry_Text(Item, Item->ObjectHandle);
    // One handle is enough to decide by handle. If just one side has one, the lengths differ and
    // the objects count as different, even when their names agree.
    if (A.Length != 0 || B.Length != 0)
        return RtlEqualUnicodeString(&A, &B, FALSE);
    UNICODE_STRING ParentsA = PlvDirEntry_Text(Child, Child->ParentHandles);
    UNICODE_STRING ParentsB = PlvDirEntry_Text(Item, Item->ParentHandles);
    UNICODE_STRING LongA = PlvDirEntry_Text(Child, Child->LongName), LongB = PlvDirEntry_Text(Item, Item->LongName);
    // Parent handles must match exactly, while names match in any case, so "Plan.txt" and
    // "PLAN.TXT" under one parent are the same object.
    return RtlEqualUnicodeString(&ParentsA, &ParentsB, FALSE) && RtlEqualUnicodeString(&LongA, &LongB, TRUE);
}

// The last item that stands for the child's object; -1 when none does.
LONG MatchingItem(PtrVector* Items, const PlvDirEntry* Child)
{
    // Searches from the end so that the later of two items for one object wins: with X, Y, X in
    // slots 0 to 2, a child X gets index 2.
    for (LONG I = Items->Capacity - 1; I >= 0; I--) {
        const PlvDirEntry* Item = (const PlvDirEntry*)Items->Items[I];
        if (Item != NULL && SameObject(Child, Item))
            return I;
    }
    return -1;
}

// The merge's pass over the cached children under the lock; TRUE when no
// item is left to insert.
BOOLEAN MergeIntoChildren(PlvCachedFolder* Folder, PtrVector* Items)
{
    PLIST_ENTRY Link = Folder->Children.Flink;
    while (Link != &Folder->Children && Items->Count != 0) {
        PlvCachedEntry* Child = PlvCachedEntry_FromLink(Link);
        // The next link is read now because the child may be freed below.
        Link = Link->Flink;
        LONG Index = MatchingItem(Items, &Child->Entry);
        if (Index < 0)
            continue;
        const PlvDirEntry* Item = (const PlvDirEntry*)Items->Items[Index];
        // The block is reused when the item fits. A child of 400 bytes takes an item of 360: all
        // 400 are cleared so that no old text stays behind, then 360 are copied, and Size becomes
        // 360 with them.
        if (Child->Entry.Size >= Item->Size) {
            RtlZeroMemory(&Child->Entry, Child->Entry.Size);
            RtlCopyMemory(&Child->Entry, Item, Item->Size);
            // The overwritten entry may have another name or parent now, so the index has to file
            // it again.
            DirIndex_ReplaceEntry(Child, Child);
            PtrVector_DetachAt(Items, Index);
        } else {
            // The item is too long for this block. The child goes, but the item stays in Items,
            // and the caller inserts a fresh copy of it. The index must let go of the child before
            // its memory is freed.
            DirIndex_Remove(Child);
            RemoveEntryList(&Child->Link);
            Pool_Free(Child);
        }
        PtrVector_Compact(Items);
    }
    return Items->Count == 0;
}

// The merge's private vector shares the caller's records.
void KeepItem(PVOID Item)
{
    // Passed to PtrVector_DeleteWith so that the vector goes away while the records in it live on;
    // freeing them here would take them from the caller.
    UNREFERENCED_PARAMETER(Item);
}

// Frees the address of the link itself, which works because Link is the first member of
// PlvCachedEntry. Putting a field in front of it would break this.
void FreeKept(PLIST_ENTRY Kept)
{
    while (!IsListEmpty(Kept))
        Pool_Free(RemoveHeadList(Kept));
}

}  // namespace

// Tells whether a cached document carries a last access worth saving when its entry is replaced.
// Written 10:00 and read 10:05 gives TRUE; equal times give FALSE without a conversion. A last
// access that was never set converts to 0 and gives FALSE too.
BOOLEAN PlvDirEntry_AccessedAfterWrite(const PlvDirEntry* Record)
{
    if (Record->ObjectType != PLV_OBJECT_TYPE_DOCUMENT ||
        RtlEqualMemory(&Record->LastAccessTime, &Record->LastWriteTime, sizeof(TIME_FIELDS)))
        return FALSE;
    return SystemTime(Record->LastWriteTime) < SystemTime(Record->LastAccessTime);
}

// Carries a last access over from a replaced entry to the new one, matched by exact object handle.
// The first match in Kept decides, and a record without a match keeps the time it came with.
void PlvDirectoryCache_KeepLastAccess(PLIST_ENTRY Kept, PlvDirEntry* Record)
{
    if (Record->ObjectType != PLV_OBJECT_TYPE_DOCUMENT)
        return;
    UNICODE_STRING Handle = PlvDirEntry_Text(Record, Record->ObjectHandle);
    for (PLIST_ENTRY Link = Kept->Flink; Link != Kept; Link = Link->Flink) {
        const PlvDirEntry* Old = &PlvCachedEntry_FromLink(Link)->Entry;
        UNICODE_STRING OldHandle = PlvDirEntry_Text(Old, Old->ObjectHandle);
        if (Old->ObjectType == PLV_OBJECT_TYPE_DOCUMENT && RtlEqualUnicodeString(&OldHandle, &Handle, FALSE)) {
            Record->LastAccessTime = Old->LastAccessTime;
            return;
        }
    }
}

// Works in two passes under one hold of the lock: first the parent's old children are taken out,
// then the copies go in, so no other holder of the lock sees the collection half replaced. If
// memory runs out in the second pass, the copies inserted so far stay and the error is returned.
NTSTATUS PlvDirectoryCache_StoreListing(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING Path, ULONG Flags, PtrVector* Listing)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    if (NetRootName == NULL || ParentHandle == NULL || Listing == NULL || !ListingIsWellFormed(Listing))
        return STATUS_INVALID_PARAMETER;
    LONGLONG Now = DirCache_Now();
    SHORT Depth = PlvPath_Depth(Path);
    LIST_ENTRY Kept;
    InitializeListHead(&Kept);

    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    if (Folder != NULL) {
        PLIST_ENTRY Link = Folder->Children.Flink;
        while (Link != &Folder->Children) {
            PlvCachedEntry* Child = PlvCachedEntry_FromLink(Link);
            Link = Link->Flink;
            // Children of other collections share this folder list and must survive.
            if (!PlvDirEntry_HasParent(&Child->Entry, ParentHandle))
                continue;
            DirIndex_Remove(Child);
            RemoveEntryList(&Child->Link);
            // Entries with a newer last access wait in Kept until their successors have been
            // inserted. They are already out of list and index, so they belong to this call alone.
            if (PlvDirEntry_AccessedAfterWrite(&Child->Entry))
                InsertTailList(&Kept, &Child->Link);
            else
                Pool_Free(Child);
        }
        SetMemberCount(Folder, ParentHandle, (ULONG)Listing->Count);
    }
    for (LONG I = 0; I < Listing->Capacity && NT_SUCCESS(Status); I++) {
        const PlvDirEntry* Record = (const PlvDirEntry*)Listing->Items[I];
        if (Record == NULL)
            continue;
        PlvCachedEntry* Copy = CopyForStore(Record, Depth, Flags, Now);
        if (Copy == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        // Must come before InsertStored, which may free the copy.
        PlvDirectoryCache_KeepLastAccess(&Kept, &Copy->Entry);
        Status = InsertStored(State, NetRootName, Session, Copy);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Kept is local to this call, so it can be emptied after the lock is released.
    FreeKept(&Kept);
    return Status;
}

NTSTATUS PlvDirectoryCache_StoreListingForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                  PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Path, ULONG Flags,
                                                  PtrVector* Listing)
{
    PlvRequestRoot Root;
    // Without a root the two causes still get the statuses StoreListing would give: a cache that
    // is off is reported before a bad parameter.
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return DirCache_IsOn() ? STATUS_INVALID_PARAMETER : STATUS_NOT_IMPLEMENTED;
    return PlvDirectoryCache_StoreListing(State, Root.Session, Root.NetRootName, ParentHandle, Path, Flags, Listing);
}

NTSTATUS PlvDirectoryCache_MergeListing(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING Path, ULONG Flags, PtrVector* Listing)
{
    if (Listing == NULL || Listing->Count == 0)
        return STATUS_SUCCESS;
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    if (ParentHandle == NULL || !PlvRequestRoot_Get(RxContext, &Root) || !ListingIsWellFormed(Listing))
        return STATUS_INVALID_PARAMETER;
    // The merge detaches items as it places them. Doing this on a private vector leaves the
    // caller's listing whole.
    PtrVector* Items = PtrVector_New();
    if (Items == NULL || PtrVector_AppendAll(Listing, Items) != S_OK) {
        PtrVector_DeleteWith(&Items, KeepItem);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    LONGLONG Now = DirCache_Now();
    SHORT Depth = PlvPath_Depth(Path);

    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    // Without a folder nothing can be merged, so every item goes through the insert loop below,
    // and the first insert creates the folder.
    BOOLEAN AllMerged = Folder != NULL && MergeIntoChildren(Folder, Items);
    if (!AllMerged) {
        if (Folder != NULL)
            SetMemberCount(Folder, ParentHandle, (ULONG)Items->Count);
        // What is left are new objects and those whose old block was too small. Of three items
        // with two overwritten in place, just one is copied here.
        for (LONG I = 0; I < Items->Capacity && NT_SUCCESS(Status); I++) {
            const PlvDirEntry* Item = (const PlvDirEntry*)Items->Items[I];
            if (Item == NULL)
                continue;
            PlvCachedEntry* Copy = CopyForStore(Item, Depth, Flags, Now);
            Status = Copy != NULL ? InsertStored(State, Root.NetRootName, Root.Session, Copy)
                                  : STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    PtrVector_DeleteWith(&Items, KeepItem);
    return Status;
}

NTSTATUS PlvDirectoryCache_AddEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvDirEntry* Record)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root) || !PlvDirEntry_IsWellFormed(Record, Record != NULL ? Record->Size : 0))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = PlvDirEntry_Text(Record, Record->ObjectHandle);
    UNICODE_STRING Parents = PlvDirEntry_Text(Record, Record->ParentHandles);
    UNICODE_STRING Long = PlvDirEntry_Text(Record, Record->LongName);
    UNICODE_STRING Short = PlvDirEntry_Text(Record, Record->ShortName);
    PlvCachedEntry* Child = NULL;
    // Builds a new block with room for the four texts, before the lock is taken. Fields not
    // assigned below, such as the last access time, are not taken from Record.
    NTSTATUS Status = PlvDirEntry_BuildFourStrings(&Handle, &Parents, &Long, &Short, &Child);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvDirEntry* Entry = &Child->Entry;
    Entry->CreationTime = Record->CreationTime;
    Entry->LastWriteTime = Record->LastWriteTime;
    Entry->ChangeTime = Record->ChangeTime;
    Entry->Attributes = Record->Attributes & ~PLV_ATTRIBUTE_WEB_CHECKOUTS;
    Entry->OwnerId = Record->OwnerId;
    Entry->ModifierId = Record->ModifierId;
    Entry->LockOwnerId = Record->LockOwnerId;
    Entry->Version = Record->Version;
    Entry->PathDepth = Record->PathDepth;
    Entry->ObjectType = Record->ObjectType;
    // A directory's sizes are left out because its AllocationSize would be read as a member count.
    if ((Record->Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Entry->EndOfFile = Record->EndOfFile;
        Entry->AllocationSize = PlvDirEntry_AllocationFor(Record->EndOfFile);
    }

    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN NameFits;
    PlvCachedFolder* Folder = DirCache_FindOrAddFolder(State, Root.NetRootName, Root.Session, &NameFits);
    if (Folder != NULL) {
        InsertHeadList(&Folder->Children, &Child->Link);
        DirIndex_Add(Folder, Child);
        // The list owns the block now; clearing the pointer keeps the Pool_Free below from freeing
        // it.
        Child = NULL;
    } else if (NameFits) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Child);
    return Status;
}
