// CACHEFSPATH: a change that user mode made to one object (check-in, lock,
// property change, deletion), shown by the cache at once.
#include "dircachectl.h"

#include "astring.h"
#include "dircachepriv.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

void SetTime(TIME_FIELDS* Fields, LONGLONG Time)
{
    // Entries keep their times as TIME_FIELDS, which go down to milliseconds; the finer part of
    // the 100-ns value is lost.
    LARGE_INTEGER Value;
    Value.QuadPart = Time;
    RtlTimeToTimeFields(&Value, Fields);
}

UNICODE_STRING FieldView(const WCHAR* Field)
{
    // The view points into the record and copies nothing, so the field must be terminated and the
    // record must outlive the view.
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Field);
    return View;
}

// Collections and workspaces are folders; a document shows its lock and its
// hiding by client data (which wins); everything else is read-only.
ULONG AttributesFor(const PlvCacheFsPathRecord* Record, BOOLEAN HiddenCounts)
{
    switch (Record->ObjectType) {
    case PLV_OBJECT_TYPE_COLLECTION:
    case PLV_OBJECT_TYPE_WORKSPACE:
        return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;
    case PLV_OBJECT_TYPE_DOCUMENT:
        // Hidden is tested before the lock: a document with both flags gets the hidden attributes,
        // or the locked ones when HiddenCounts is FALSE.
        if (HiddenCounts && (Record->Flags & PLV_FSPATH_HIDDEN) != 0)
            return PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA | FILE_ATTRIBUTE_HIDDEN;
        if ((Record->Flags & PLV_FSPATH_LOCKED_BY_SENDER) != 0)
            return PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL;
        return FILE_ATTRIBUTE_READONLY;
    default:
        return FILE_ATTRIBUTE_READONLY;
    }
}

SHORT VersionOf(const PlvCacheFsPathRecord* Record)
{
    return (Record->Flags & PLV_FSPATH_VERSION_VALUE) != 0 ? Record->Version : PLV_VERSION_NONE;
}

// Every field of a full record.
void ApplyFull(PlvDirEntry* Entry, const PlvCacheFsPathRecord* Record)
{
    Entry->Attributes = AttributesFor(Record, TRUE);
    // Size, lock owner and version are left alone for other types. A folder thereby keeps its
    // AllocationSize, which PlvDirectoryCache_RemoveFromFsPath counts down as its number of
    // members.
    if (Record->ObjectType == PLV_OBJECT_TYPE_DOCUMENT) {
        Entry->EndOfFile = Record->EndOfFile;
        Entry->AllocationSize = PlvDirEntry_AllocationFor(Record->EndOfFile);
        Entry->LockOwnerId = Record->LockOwnerId;
        // The order matters: PLV_FSPATH_VERSION clears the version first, then a value that came
        // along replaces it. With neither flag the entry keeps its version.
        if ((Record->Flags & PLV_FSPATH_VERSION) != 0)
            Entry->Version = PLV_VERSION_NONE;
        if ((Record->Flags & PLV_FSPATH_VERSION_VALUE) != 0)
            Entry->Version = Record->Version;
    }
    Entry->OwnerId = Record->OwnerId;
    Entry->ModifierId = Record->ModifierId;
    Entry->ParentCount = Record->ParentCount;
    SetTime(&Entry->CreationTime, Record->CreationTime);
    SetTime(&Entry->LastWriteTime, Record->LastWriteTime);
}

// A partial record: the first of its value flags decides.
void ApplyPartial(PlvDirEntry* Entry, const PlvCacheFsPathRecord* Record)
{
    ULONG Flags = Record->Flags;
    // Only one branch runs: a record with both the owner and the version flag changes the owner
    // and leaves the version as it was.
    if (Flags & PLV_FSPATH_OWNER) {
        Entry->OwnerId = Record->OwnerId;
    } else if (Flags & (PLV_FSPATH_MODIFIED | PLV_FSPATH_MODIFIED_TOO)) {
        Entry->ModifierId = Record->ModifierId;
        SetTime(&Entry->LastWriteTime, Record->LastWriteTime);
    } else if (Flags & PLV_FSPATH_PARENT_COUNT) {
        Entry->ParentCount = Record->ParentCount;
    } else if (Flags & PLV_FSPATH_VERSION) {
        // Without PLV_FSPATH_VERSION_VALUE this resets the version to PLV_VERSION_NONE.
        Entry->Version = VersionOf(Record);
    } else if (Flags & PLV_FSPATH_ATTRIBUTES) {
        Entry->Attributes = AttributesFor(Record, TRUE);
    }
}

// The short name of the record's long name and handle into Short (empty on entry).
BOOLEAN MakeShortName(const PlvCacheFsPathRecord* Record, UString* Short)
{
    UNICODE_STRING Long = FieldView(Record->LongName), Handle = FieldView(Record->ObjectHandle);
    return UString_MakeShortName(Short, Record->LongName, Long.Length / sizeof(WCHAR), Record->ObjectHandle,
                                 Handle.Length / sizeof(WCHAR));
}

void WriteInPlace(PlvDirEntry* Entry, const PackedString& Packed, PCUNICODE_STRING Text)
{
    // Text must be exactly as long as the one it replaces. Neither the packed length nor the texts
    // behind it are adjusted, and nothing is checked here.
    RtlCopyMemory(PlvDirEntry_TextArea(Entry) + Packed.Offset, Text->Buffer, Text->Length);
}

// The record's texts on the entry: a text of the same length is written
// over the old one, any other difference rebuilds the entry at the head of
// its folder. An empty ParentHandles or LongName in the record keeps the
// entry's. The old entry stays on failure.
NTSTATUS ApplyTexts(PlvCachedFolder* Folder, PlvCachedEntry** Child, const PlvCacheFsPathRecord* Record,
                    PCUNICODE_STRING Short, LONGLONG Now)
{
    PlvDirEntry* Entry = &(*Child)->Entry;
    UNICODE_STRING Parents = FieldView(Record->ParentHandles), Long = FieldView(Record->LongName);
    // These views point into the entry itself, so they show the new text after a write in place
    // and are dead once the entry is freed.
    UNICODE_STRING OldParents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    UNICODE_STRING OldLong = PlvDirEntry_Text(Entry, Entry->LongName);
    UNICODE_STRING OldShort = PlvDirEntry_Text(Entry, Entry->ShortName);
    if (Parents.Length == 0)
        Parents = OldParents;
    if (Long.Length == 0)
        Long = OldLong;
    BOOLEAN Rebuild = FALSE;
    if (!RtlEqualUnicodeString(&Parents, &OldParents, FALSE)) {
        if (Parents.Length == OldParents.Length)
            WriteInPlace(Entry, Entry->ParentHandles, &Parents);
        else
            Rebuild = TRUE;
    }
    if (!RtlEqualUnicodeString(&Long, &OldLong, FALSE)) {
        // Both names must keep their length, as both are overwritten. Changing a.txt to b.txt can
        // be done in place if the short name's length also stays the same; changing it to ab.txt
        // rebuilds the entry.
        if (Long.Length == OldLong.Length && Short->Length == OldShort.Length) {
            WriteInPlace(Entry, Entry->LongName, &Long);
            WriteInPlace(Entry, Entry->ShortName, Short);
        } else {
            Rebuild = TRUE;
        }
    }
    if (!Rebuild) {
        // The entry keeps its block, but its texts may have changed, so the index is told as if
        // the entry had been replaced by itself.
        DirIndex_ReplaceEntry(*Child, *Child);
        return STATUS_SUCCESS;
    }
    UNICODE_STRING Handle = FieldView(Record->ObjectHandle);
    LARGE_INTEGER Time;
    Time.QuadPart = Now;
    PlvCachedEntry* New = NULL;
    // The new entry is built before the old one is unlinked, both to survive a failure and because
    // the old one is the template and may still supply Parents and Long.
    NTSTATUS Status = PlvDirEntry_Build(Entry, &Handle, &Parents, &Long, Short, NULL, &Time, &New);
    if (!NT_SUCCESS(Status))
        return Status;
    DirIndex_Remove(*Child);
    RemoveEntryList(&(*Child)->Link);
    Pool_Free(*Child);
    InsertHeadList(&Folder->Children, &New->Link);
    DirIndex_Add(Folder, New);
    *Child = New;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvDirectoryCache_UpdateFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                            const PlvCacheFsPathRecord* Record)
{
    if (!DirCache_LevelAtLeast(3))
        return STATUS_NOT_IMPLEMENTED;
    UString Short;
    AString_Init(&Short);
    UNICODE_STRING Handle = FieldView(Record->ObjectHandle);
    LONGLONG Now = DirCache_Now();
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    // The short name is made before the lock is taken, so the lock is not held for it and a
    // failure leaves the cache untouched.
    if (!MakeShortName(Record, &Short))
        goto Exit;
    Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    {
        PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, FolderPath, &Record->SysuserId);
        PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, &Handle) : NULL;
        if (Child != NULL) {
            PlvDirEntry* Entry = &Child->Entry;
            SetTime(&Entry->LastAccessTime, Now);
            // Stamp 0 means no age, so a date set by an earlier expire pass no longer counts
            // against the entry.
            Entry->CacheStamp = 0;
            if (Record->Flags & PLV_FSPATH_FULL)
                ApplyFull(Entry, Record);
            else
                ApplyPartial(Entry, Record);
            Entry->PathDepth = Record->PathDepth;
            Entry->ObjectType = Record->ObjectType;
            // The texts come last because a rebuild takes the entry as its template and so carries
            // over the values set above.
            Status = ApplyTexts(Folder, &Child, Record, &Short, Now);
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    AString_Free(&Short);
    return Status;
}

NTSTATUS PlvDirectoryCache_AddFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                         const PlvCacheFsPathRecord* Record)
{
    if (!DirCache_LevelAtLeast(3))
        return STATUS_NOT_IMPLEMENTED;
    UString Short;
    AString_Init(&Short);
    PlvCachedEntry* Node = NULL;
    PlvDirEntry Template;
    RtlZeroMemory(&Template, sizeof Template);
    // A full record brings its own times; otherwise the change is dated now.
    LARGE_INTEGER Now;
    Now.QuadPart = DirCache_Now();
    const LARGE_INTEGER* Written = &Now;
    if (Record->Flags & PLV_FSPATH_FULL) {
        // ApplyFull sets a version for documents only; set here, other types get PLV_VERSION_NONE
        // or the record's value instead of the template's zero.
        Template.Version = VersionOf(Record);
        ApplyFull(&Template, Record);
        Written = NULL;
    } else {
        Template.Attributes = AttributesFor(Record, FALSE);
    }
    Template.PathDepth = Record->PathDepth;
    Template.ObjectType = Record->ObjectType;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (!MakeShortName(Record, &Short))
        goto Exit;
    // The entry is complete before the lock is taken; under it only the folder is looked up or
    // added and the entry linked.
    Status = PlvDirEntry_BuildFromTexts(&Template, Record->ObjectHandle, Record->ParentHandles, Record->LongName,
                                        Short.Buffer != NULL ? Short.Buffer : u"", NULL, Written, &Node);
    if (!NT_SUCCESS(Status))
        goto Exit;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    {
        PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, FolderPath, &Record->SysuserId);
        Status = STATUS_SUCCESS;
        if (Folder == NULL && !PlvUserList_NameFits(FolderPath)) {
            Status = STATUS_BAD_NETWORK_NAME;
        } else if (Folder == NULL) {
            Folder = PlvUserList_Add(&State->DirCacheFolders, FolderPath, NULL);
            if (Folder != NULL) {
                // The folder is added without a session, so its owner is entered by hand. Lookups
                // by this key depend on it.
                Folder->UserKey = Record->SysuserId;
                DirIndex_Create(Folder);
            } else
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (Folder != NULL) {
            // No search is made for an entry with the same handle. The new one goes to the head,
            // where DirCache_FindByHandle meets it first.
            InsertHeadList(&Folder->Children, &Node->Link);
            DirIndex_Add(Folder, Node);
            // The folder owns the entry from here on; clearing Node keeps the shared exit from
            // freeing it. An entry that was not linked is freed there.
            Node = NULL;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    Pool_Free(Node);
    AString_Free(&Short);
    return Status;
}

NTSTATUS PlvDirectoryCache_RemoveFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                            const PlvCacheFsPathRecord* Record)
{
    UNICODE_STRING Handle = FieldView(Record->ObjectHandle);
    LONGLONG Now = DirCache_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, FolderPath, &Record->SysuserId);
    PlvCachedEntry* Gone = Folder != NULL ? DirCache_FindByHandle(Folder, &Handle) : NULL;
    if (Gone != NULL) {
        // Gone leaves the index and the list first, so the walk below cannot meet it, but its
        // memory is kept until the walk is over.
        DirIndex_Remove(Gone);
        RemoveEntryList(&Gone->Link);
        // The parents' text is read from the block before it is freed.
        UNICODE_STRING Parents = PlvDirEntry_Text(&Gone->Entry, Gone->Entry.ParentHandles);
        PlvCachedEntry* Child;
        FOR_EACH_CHILD(Folder, Child)
        {
            UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
            // Without the length test, an object without parents would match each child without a
            // handle, since two empty texts are equal.
            if (Parents.Length == 0 || !RtlEqualUnicodeString(&Own, &Parents, FALSE))
                continue;
            // For a folder this field serves as the member count, so one is taken off, and never
            // below zero.
            if (Child->Entry.AllocationSize > 0)
                Child->Entry.AllocationSize--;
            SetTime(&Child->Entry.LastWriteTime, Now);
        }
        Pool_Free(Gone);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}
