/*
 * Keeps a device-wide list of web checkouts, each a variable-length record around the directory
 * entry of one document, and presents each as a folder that holds the document. A record is found
 * by its server map and the document's handle in file form; callers that come with a folder name
 * have the document form, which is converted first. Lookups hand out pool copies, so that a caller
 * can work on a record while the list changes. When the list has no match, some queries ask the
 * server, build a record from the reply and list it. PlvGlobalLock covers the list and the records
 * in it; server queries and the building of directory entries run without it.
 */
#include "webcheckouts.h"

#include "astring.h"
#include "buffers.h"
#include "desktopini.h"
#include "desktopinientry.h"
#include "devstate.h"
#include "dirinfo.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "foldermaps.h"
#include "handlenames.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "pathutil.h"
#include "pool.h"
#include "pseudofolders.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

// One listed checkout. The entry's text runs on behind the declared struct, so Record has to stay
// the last member and a node is sized as the offset of Record plus Record.Size, not by sizeof.
struct CheckoutNode {
    LIST_ENTRY Link;
    PlvWebCheckout Record;  // Size bytes
};

CheckoutNode* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, CheckoutNode, Link); }

// An initialised empty list points at its own head, so a NULL Flink means that the head has not
// been set up. Walking it then would follow a NULL link.
BOOLEAN ListReady(PlvDeviceState* State) { return State->WebCheckouts.Flink != NULL; }

BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Buffer == NULL || Text->Length == 0; }

// The text belongs to the record. For a listed record it may be used only while PlvGlobalLock is
// held; for a copy, until the copy is freed.
UNICODE_STRING HandleOf(const PlvWebCheckout* Record)
{
    return PlvDirEntry_Text(&Record->Entry, Record->Entry.ObjectHandle);
}

UNICODE_STRING ShortNameOf(const PlvWebCheckout* Record)
{
    return UniStr_SlotView(Record->FolderShortName, PLV_WEB_CHECKOUT_SHORT_NAME_CHARS);
}

// A node of the server map whose entry has the handle, exactly.
CheckoutNode* FindLocked(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle)
{
    // The caller holds PlvGlobalLock and must not use the node after releasing it. Handle is
    // compared with case and has to be in file form, as the entry stores it; a document form would
    // not be converted here.
    for (PLIST_ENTRY Link = State->WebCheckouts.Flink; Link != &State->WebCheckouts; Link = Link->Flink) {
        const PlvWebCheckout* Record = &NodeOf(Link)->Record;
        UNICODE_STRING Own = HandleOf(Record);
        if (PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map) &&
            RtlEqualUnicodeString(&Own, Handle, FALSE))
            return NodeOf(Link);
    }
    return NULL;
}

// The same key: map number, owner and handle.
CheckoutNode* FindKeyLocked(PlvDeviceState* State, const PlvWebCheckout* Record)
{
    // Works from a record alone, without a server map, and so compares the number and the owner
    // itself. Add uses it under PlvGlobalLock to keep each key on the list once.
    UNICODE_STRING Handle = HandleOf(Record);
    for (PLIST_ENTRY Link = State->WebCheckouts.Flink; Link != &State->WebCheckouts; Link = Link->Flink) {
        const PlvWebCheckout* Own = &NodeOf(Link)->Record;
        UNICODE_STRING OwnHandle = HandleOf(Own);
        if (Own->MapHandle == Record->MapHandle && UserKey_Equal(&Own->SysuserId, &Record->SysuserId) &&
            RtlEqualUnicodeString(&OwnHandle, &Handle, FALSE))
            return NodeOf(Link);
    }
    return NULL;
}

// A server map that stands for the selector's map number and owner.
void MapOfSelector(const PlvMapSelector* Selector, PlvServerMap* Map)
{
    // Only the number and the owner are filled in, the rest is zero. The result serves for
    // matching records and not as a connected server map.
    RtlZeroMemory(Map, sizeof *Map);
    Map->Handle = Selector->Handle;
    Map->SysuserId = Selector->SysuserId;
}

// Takes the server map's nodes (all with Handle NULL, else the first of the
// handle) off the list; the caller frees them without the lock.
ULONG TakeNodes(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle, PLIST_ENTRY Gone)
{
    ULONG Taken = 0;
    // Gone is made a valid empty list first, so the caller can pass it to FreeNodes even when
    // nothing matched.
    InitializeListHead(Gone);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Link = State->WebCheckouts.Flink;
    while (Link != &State->WebCheckouts) {
        CheckoutNode* Node = NodeOf(Link);
        // The step to the next node comes before the move: InsertTailList rewrites the node's
        // Flink, and following it afterwards would lead into Gone instead of along the device
        // list.
        Link = Link->Flink;
        UNICODE_STRING Own = HandleOf(&Node->Record);
        if (!PlvMapRecord_OfMap(&Node->Record.SysuserId, Node->Record.MapHandle, Map) ||
            (Handle != NULL && !RtlEqualUnicodeString(&Own, Handle, FALSE)))
            continue;
        RemoveEntryList(&Node->Link);
        InsertTailList(Gone, &Node->Link);
        Taken++;
        // With a handle the walk stops at the first match, so Taken is 0 or 1; without one it is
        // the number of nodes the map had.
        if (Handle != NULL)
            break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Taken;
}

void FreeNodes(PLIST_ENTRY Gone)
{
    while (!IsListEmpty(Gone))
        Pool_Free(NodeOf(RemoveHeadList(Gone)));
}

// The text of the parent that names a document's folder: ParentHandles, cut
// before its last comma when the document has more than one parent.
UNICODE_STRING FolderParent(const PlvDirEntry* Entry)
{
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    if (Entry->ParentCount > 1) {
        // Searches from the end for the last comma. With ParentCount 3 and the text "12,34,56" (16
        // bytes) the comma is found at I = 6, Length becomes 5 * 2 = 10 and "12,34" is left. Only
        // Length changes, so the entry's own text stays whole.
        for (ULONG I = Parents.Length / sizeof(WCHAR); I > 0; I--) {
            if (Parents.Buffer[I - 1] == ',') {
                Parents.Length = (USHORT)((I - 1) * sizeof(WCHAR));
                break;
            }
        }
    }
    return Parents;
}

// On success the caller owns *Entry and frees it with Pool_Free; on failure *Entry is NULL. Before
// it is handed out, the entry loses the read-only attribute and gains the document attributes, so
// a new record and an update of a listed one get the same treatment.
NTSTATUS QueryServer(PRX_CONTEXT RxContext, PCWSTR Handle, PlvDirEntry** Entry)
{
    *Entry = NULL;
    // Without a query hook there is no server to ask, and the document counts as not found.
    if (PlvMapListHooks.QueryObject == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    NTSTATUS Status = PlvMapListHooks.QueryObject(RxContext, Handle, PLV_WEB_CHECKOUT_QUERY_FLAGS, Entry);
    // Success without an entry is turned into an error, so that callers may dereference *Entry
    // after any success.
    if (NT_SUCCESS(Status) && *Entry == NULL)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(Status)) {
        Pool_Free(*Entry);
        *Entry = NULL;
        return Status;
    }
    (*Entry)->Attributes = ((*Entry)->Attributes & ~FILE_ATTRIBUTE_READONLY) | PLV_WEB_CHECKOUT_DOCUMENT_ATTRIBUTES;
    return STATUS_SUCCESS;
}

// Carries a server reply into the listed record. Handle must be in file form.
NTSTATUS UpdateFromEntry(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle,
                         const PlvDirEntry* Entry)
{
    LARGE_INTEGER Time;
    // RtlTimeFieldsToTime returns FALSE for fields that are no valid time. Given is then NULL,
    // which makes the update keep the listed time.
    PLARGE_INTEGER Given = RtlTimeFieldsToTime((PTIME_FIELDS)&Entry->LastWriteTime, &Time) ? &Time : NULL;
    return UpdateWebCheckout(State, Map, Handle, Given, Entry->Attributes, Entry->LockOwnerId, Entry->ModifierId,
                             Entry->EndOfFile);
}

// NULL when the request has no session or its session has no server map; the public functions turn
// that into STATUS_INVALID_PARAMETER.
const PlvServerMap* MapOfContext(PRX_CONTEXT RxContext)
{
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->ServerMap : NULL;
}

// From the list, else from the server.
NTSTATUS FindOrRefresh(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                       PCUNICODE_STRING Folder, BOOLEAN Restart, PlvWebCheckout** Record)
{
    // The preset status sends a Restart straight to the server. Otherwise only a missing record
    // leads there; a bad parameter or a lack of memory is returned as it is. On success the caller
    // owns *Record.
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (!Restart)
        Status = PlvWebCheckoutList_FindByHandle(State, Map, Folder, Record);
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
        Status = PlvWebCheckout_Refresh(State, RxContext, Map, Folder, Record);
    return Status;
}

// The document's long or short name, case ignored.
BOOLEAN NamesDocument(const PlvDirEntry* Entry, PCUNICODE_STRING Name)
{
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName), Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    // The length test keeps a document without a short name from matching an empty Name.
    return RtlEqualUnicodeString(Name, &Long, TRUE) || (Short.Length != 0 && RtlEqualUnicodeString(Name, &Short, TRUE));
}

}  // namespace

NTSTATUS PlvWebCheckoutList_Add(PlvDeviceState* State, const PlvWebCheckout* Record, ULONG Length, PULONG Reply)
{
    // The order matters: Length has to cover the fixed part and the entry's head before
    // Record->Size and Record->Entry are read. Size must equal Length because later copies of the
    // node take their length from Record.Size, and the entry has to be well formed within the
    // bytes left after the fixed part.
    if (Record == NULL || Reply == NULL || !ListReady(State) || Length < PLV_WEB_CHECKOUT_FIXED + PLV_DIR_ENTRY_HEAD ||
        Record->Size != Length || Record->Entry.Size <= 144 ||
        !PlvDirEntry_IsWellFormed(&Record->Entry, Length - PLV_WEB_CHECKOUT_FIXED))
        return STATUS_INVALID_PARAMETER;
    // Allocated and filled before the lock is taken, so that the mutex is held only for the search
    // and the insertion.
    auto* New = (CheckoutNode*)Pool_Alloc(offsetof(CheckoutNode, Record) + Length, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(&New->Record, Record, Length);

    ExAcquireFastMutex(&State->PlvGlobalLock);
    *Reply = PLV_MAPLIST_UNCHANGED;
    // A record whose key is listed already is left as it is, without taking over new values. The
    // call still succeeds, and Reply tells the two cases apart.
    if (FindKeyLocked(State, &New->Record) == NULL) {
        InsertTailList(&State->WebCheckouts, &New->Link);
        New = NULL;
        *Reply = PLV_MAPLIST_ADDED;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // NULL when the list took the node, else the duplicate that was not needed.
    Pool_Free(New);
    return STATUS_SUCCESS;
}

// The number is a snapshot: the list may change as soon as the lock is released.
ULONG PlvWebCheckoutList_Count(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (Map == NULL || !ListReady(State))
        return 0;
    ULONG Count = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WebCheckouts.Flink; Link != &State->WebCheckouts; Link = Link->Flink) {
        const PlvWebCheckout* Record = &NodeOf(Link)->Record;
        if (PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map))
            Count++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

// Handle is in document form here and is converted before the search, whereas UpdateWebCheckout
// expects the file form. The copy is the caller's to free with Pool_Free.
NTSTATUS PlvWebCheckoutList_FindByHandle(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle,
                                         PlvWebCheckout** Copy)
{
    if (Map == NULL || Copy == NULL || IsEmpty(Handle) || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    *Copy = NULL;
    UString File;
    AString_Init(&File);
    NTSTATUS Status = HandleName_DocumentToFile(Handle, &File);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Replaces the success of the conversion, which would otherwise be returned with no record
    // when the search finds nothing.
    Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    {
        const CheckoutNode* Node = FindLocked(State, Map, &File);
        // Copied while the lock is held, since another thread could remove and free the node right
        // after the release.
        if (Node != NULL) {
            *Copy = (PlvWebCheckout*)Pool_Duplicate(&Node->Record, Node->Record.Size, PLV_TAG_MISC);
            Status = *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    AString_Free(&File);
    return Status;
}

// Changes a listed record in place and never adds one. Each value has its own way to say "leave
// it": a NULL time, attributes of 0, PLV_WEB_CHECKOUT_KEEP for the two user numbers and
// PLV_WEB_CHECKOUT_KEEP_SIZE for the size.
NTSTATUS UpdateWebCheckout(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle,
                           const LARGE_INTEGER* LastWriteTime, ULONG Attributes, ULONG LockOwner, ULONG Modifier,
                           LONGLONG EndOfFile)
{
    if (Map == NULL || IsEmpty(Handle) || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    CheckoutNode* Node = FindLocked(State, Map, Handle);
    if (Node != NULL) {
        PlvDirEntry* Entry = &Node->Record.Entry;
        if (LastWriteTime != NULL)
            RtlTimeToTimeFields((PLARGE_INTEGER)LastWriteTime, &Entry->LastWriteTime);
        if (Attributes != 0)
            Entry->Attributes = Attributes;
        if (LockOwner != PLV_WEB_CHECKOUT_KEEP)
            Entry->LockOwnerId = LockOwner;
        if (Modifier != PLV_WEB_CHECKOUT_KEEP)
            Entry->ModifierId = Modifier;
        if (EndOfFile != PLV_WEB_CHECKOUT_KEEP_SIZE) {
            Entry->EndOfFile = EndOfFile;
            // The allocation size is derived from the file size, so the two must change together.
            Entry->AllocationSize = PlvDirEntry_AllocationFor(EndOfFile);
        }
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Logged after the lock is released, and also when no record was found; Status tells which.
    if ((PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0) {
        UNICODE_STRING Server = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
        // The size is cut to its low 32 bits, and of the attributes only the lowest and the
        // highest byte are logged: 0x80000021 appears as 0x21 and 0x80.
        PLVSYSLOGPRINTF(u"UpdateWebCheckout", Status, (ULONG)EndOfFile, Attributes & 0xFF, (Attributes >> 24) & 0xFF,
                        Map->Handle, 0, "LockedBy=%d ModifiedBy=%d; %wZ@%wZ", (LONG)LockOwner, (LONG)Modifier, Handle,
                        &Server);
    }
    return Status;
}

// Succeeds as well when the map has no checkouts.
NTSTATUS PlvWebCheckoutList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (Map == NULL || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    LIST_ENTRY Gone;
    TakeNodes(State, Map, NULL, &Gone);
    FreeNodes(&Gone);
    return STATUS_SUCCESS;
}

// The selector's Name holds a document handle in file form. A handle that is not listed is no
// error of the call: the status is success and Reply says PLV_MAPLIST_NOT_FOUND.
NTSTATUS PlvWebCheckoutList_RemoveByName(PlvDeviceState* State, const PlvMapSelector* Selector, ULONG Length,
                                         PULONG Reply)
{
    if (Selector == NULL || Reply == NULL || Length <= sizeof(PlvMapSelector) || Selector->Handle == 0 ||
        !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    // The view is bounded by the bytes the caller passed and not by a terminator. The division
    // drops an odd last byte: 11 bytes from Name onwards give 5 characters.
    UNICODE_STRING Name = UniStr_SlotView(Selector->Name, (Length - offsetof(PlvMapSelector, Name)) / sizeof(WCHAR));
    if (Name.Length == 0)
        return STATUS_INVALID_PARAMETER;
    PlvServerMap Map;
    MapOfSelector(Selector, &Map);
    LIST_ENTRY Gone;
    *Reply = TakeNodes(State, &Map, &Name, &Gone) != 0 ? PLV_MAPLIST_REMOVED : PLV_MAPLIST_NOT_FOUND;
    FreeNodes(&Gone);
    return STATUS_SUCCESS;
}

// Unlike the removal by name, this reports a missing record through its status. Handle is in file
// form.
NTSTATUS PlvWebCheckoutList_RemoveByObject(PlvDeviceState* State, const PlvMapSession* Session,
                                           PCUNICODE_STRING Handle)
{
    if (Session == NULL || Session->ServerMap == NULL || IsEmpty(Handle) || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    LIST_ENTRY Gone;
    ULONG Taken = TakeNodes(State, Session->ServerMap, Handle, &Gone);
    FreeNodes(&Gone);
    return Taken != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

void PlvWebCheckoutList_Clear(PlvDeviceState* State)
{
    if (!ListReady(State))
        return;
    LIST_ENTRY Taken;
    PlvDeviceState_TakeList(State, &State->WebCheckouts, &Taken);
    FreeNodes(&Taken);
}

// Asks the server even if the document is listed. Add leaves a listed record alone, so its
// PLV_MAPLIST_UNCHANGED is followed by an update with the fresh values. The caller gets the built
// record itself, which is separate from the node on the list, and frees it with Pool_Free.
NTSTATUS PlvWebCheckout_Refresh(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                PCUNICODE_STRING DocumentHandle, PlvWebCheckout** Record)
{
    if (Map == NULL || Record == NULL || IsEmpty(DocumentHandle))
        return STATUS_INVALID_PARAMETER;
    *Record = NULL;
    UString File, Short;
    AString_Init(&File);
    AString_Init(&Short);
    // These are declared ahead of the first goto because C++ does not let a jump to Exit pass over
    // an initialised variable. The NULL values let the cleanup run from any point.
    PlvDirEntry* Entry = NULL;
    PlvWebCheckout* Built = NULL;
    ULONG Reply = PLV_MAPLIST_UNCHANGED, Size = 0;
    UNICODE_STRING Parent;
    NTSTATUS Status = HandleName_DocumentToFile(DocumentHandle, &File);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = QueryServer(RxContext, File.Buffer, &Entry);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Points into Entry, so Entry must live until the short name has been made.
    Parent = FolderParent(Entry);
    // Set in advance for the two steps that report failure without a status of their own, the
    // short name and the allocation.
    Status = STATUS_INSUFFICIENT_RESOURCES;
    if (!UString_MakeShortName(&Short, DocumentHandle->Buffer, DocumentHandle->Length / sizeof(WCHAR), Parent.Buffer,
                               Parent.Length / sizeof(WCHAR)))
        goto Exit;
    Size = PLV_WEB_CHECKOUT_FIXED + Entry->Size;
    Built = (PlvWebCheckout*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Built == NULL)
        goto Exit;
    // Zeroing the fixed part is enough, as the entry copied below fills the rest of the block.
    RtlZeroMemory(Built, PLV_WEB_CHECKOUT_FIXED);
    Built->Size = Size;
    Built->SysuserId = Map->SysuserId;
    Built->MapHandle = Map->Handle;
    // Lengths are in bytes. A longer name is cut to the slot's size less one WCHAR, and the
    // zeroing above leaves that last character as the terminator.
    RtlCopyMemory(Built->FolderShortName, Short.Buffer,
                  Short.Length < sizeof Built->FolderShortName ? Short.Length
                                                               : sizeof Built->FolderShortName - sizeof(WCHAR));
    RtlCopyMemory(&Built->Entry, Entry, Entry->Size);
    // The caller gets the server's record even when the list cannot take it.
    if (NT_SUCCESS(PlvWebCheckoutList_Add(State, Built, Size, &Reply)) && Reply == PLV_MAPLIST_UNCHANGED)
        UpdateFromEntry(State, Map, &File, Entry);
    *Record = Built;
    // The caller owns the record now; NULL keeps the cleanup from freeing it.
    Built = NULL;
    Status = STATUS_SUCCESS;
Exit:
    Pool_Free(Built);
    Pool_Free(Entry);
    AString_Free(&Short);
    AString_Free(&File);
    return Status;
}

// Builds the folder that stands for the checkout. The text of ParentHandles and the document form
// of the handle go into the folder entry, and Resolve returns the same ParentHandles text as the
// folder's handle. The caller owns the new entry.
NTSTATUS PlvWebCheckout_ToDirEntry(PlvDeviceState* State, const PlvMapSession* Session, const PlvWebCheckout* Record,
                                   PlvDirEntry** Entry)
{
    if (Record == NULL || Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = HandleOf(Record), Parents = PlvDirEntry_Text(&Record->Entry, Record->Entry.ParentHandles);
    UString Document;
    AString_Init(&Document);
    NTSTATUS Status = HandleName_FileToDocument(&Handle, &Document);
    if (NT_SUCCESS(Status))
        Status = PlvMapEntry_ToDirEntry(State, Session, &Parents, &Document, PLV_WEB_CHECKOUT_FOLDER_ATTRIBUTES, Entry);
    // The folder shows the document's four times. They are copied only after success, when there
    // is an entry to write to.
    if (NT_SUCCESS(Status)) {
        (*Entry)->CreationTime = Record->Entry.CreationTime;
        (*Entry)->LastAccessTime = Record->Entry.LastAccessTime;
        (*Entry)->LastWriteTime = Record->Entry.LastWriteTime;
        (*Entry)->ChangeTime = Record->Entry.ChangeTime;
    }
    AString_Free(&Document);
    return Status;
}

// Works in two passes: matching records are copied under the lock, then turned into folder entries
// without it. After a failure, the entries added so far stay in Listing.
NTSTATUS PlvWebCheckoutList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                             PtrVector* Listing)
{
    if (Map == NULL || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    // Without checkouts the call ends here, so no desktop.ini entry is added and Listing may even
    // be NULL. The count is only a shortcut: the walk below matches the records again, as the list
    // may have changed in between.
    if (PlvWebCheckoutList_Count(State, Map) == 0)
        return STATUS_SUCCESS;
    if (Listing == NULL)
        return STATUS_INVALID_PARAMETER;
    // The entries are built from copies: the type lookup of a folder entry
    // may take the lock itself.
    PtrVector* Copies = PtrVector_New();
    if (Copies == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->WebCheckouts.Flink; Link != &State->WebCheckouts && NT_SUCCESS(Status);
         Link = Link->Flink) {
        const PlvWebCheckout* Record = &NodeOf(Link)->Record;
        if (!PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map))
            continue;
        PVOID Copy = Pool_Duplicate(Record, Record->Size, PLV_TAG_MISC);
        // The vector takes the copy only when PtrVector_Add returns 0; until then it has to be
        // freed here. If the copy itself failed, Pool_Free gets NULL.
        if (Copy == NULL || PtrVector_Add(Copies, Copy, NULL) != 0) {
            Pool_Free(Copy);
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    for (LONG I = 0; I < Copies->Count && NT_SUCCESS(Status); I++) {
        PlvDirEntry* Entry = NULL;
        Status = PlvWebCheckout_ToDirEntry(State, Session, (const PlvWebCheckout*)Copies->Items[I], &Entry);
        // An entry belongs to Listing once it has been added; one that was refused is freed here.
        if (NT_SUCCESS(Status) && PtrVector_Add(Listing, Entry, NULL) != 0) {
            Pool_Free(Entry);
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    PtrVector_Delete(&Copies);
    // This step runs even if a folder entry failed above, but it does not replace the earlier
    // error.
    const PlvDirEntry* Folder = State->SpecialEntries[PlvSpecialEntry_WebCheckouts];
    if (PlvAutogenDesktopini != 0 && Folder != NULL) {
        UNICODE_STRING Handle = PlvDirEntry_Text(Folder, Folder->ObjectHandle);
        NTSTATUS Added = PlvAddDesktopIniEntry(&Handle, &PlvDesktopIniFiles[PlvDesktopIni_WebCheckouts], Listing);
        // The comparison is stricter than NT_SUCCESS: a result other than STATUS_SUCCESS, even an
        // informational one, is reported as a lack of resources.
        if (NT_SUCCESS(Status) && Added != STATUS_SUCCESS)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    return Status;
}

// Describes the folder and not the document, though Entry is the document's: the name is the
// handle in document form, and the folder attributes replace the document's.
NTSTATUS PlvWebCheckout_CopyDirInfo(FILE_INFORMATION_CLASS Class, const PlvDirEntry* Entry,
                                    PCUNICODE_STRING ShortName, PVOID Buffer, PLONG Remaining)
{
    if (Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UString Document;
    AString_Init(&Document);
    NTSTATUS Status = HandleName_FileToDocument(&Handle, &Document);
    if (NT_SUCCESS(Status)) {
        FILE_BASIC_INFORMATION Basic;
        FILE_STANDARD_INFORMATION Standard;
        RtlZeroMemory(&Standard, sizeof Standard);
        // No standard information is asked for, so the document's size stays out of it. The zeroed
        // sizes remain, with one link and the directory flag set below.
        PlvDirEntry_FillBasicInfo(Entry, &Basic, NULL);
        Basic.FileAttributes = PLV_WEB_CHECKOUT_FOLDER_ATTRIBUTES;
        Standard.NumberOfLinks = 1;
        Standard.Directory = TRUE;
        Status = PlvCopyDirInfo(Class, &Document, ShortName, &Basic, &Standard, 0, Buffer, Remaining);
    }
    AString_Free(&Document);
    return Status;
}

// Name is the folder's name, which is the document handle. Restart skips the list and asks the
// server.
NTSTATUS PlvWebCheckout_QuerySingle(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                    BOOLEAN Restart, FILE_INFORMATION_CLASS Class, PVOID Buffer, PLONG Remaining)
{
    const PlvServerMap* Map = MapOfContext(RxContext);
    if (Map == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvWebCheckout* Record = NULL;
    NTSTATUS Status = FindOrRefresh(State, RxContext, Map, Name, Restart, &Record);
    if (NT_SUCCESS(Status)) {
        // Points into Record, which is therefore freed only after the information has been copied.
        UNICODE_STRING Short = ShortNameOf(Record);
        Status = PlvWebCheckout_CopyDirInfo(Class, &Record->Entry, &Short, Buffer, Remaining);
        // The query position goes back to 0 whenever a record was found, whatever the copying
        // returned.
        PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
        if (Open != NULL)
            Open->QueryIndex = 0;
    }
    Pool_Free(Record);
    return Status;
}

// Describes the document inside the folder, in contrast to QuerySingle, which describes the
// folder. Folder is the document handle and Name has to be the document's long or short name.
NTSTATUS PlvWebCheckout_QueryEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                   PCUNICODE_STRING Name, BOOLEAN Refresh, FILE_INFORMATION_CLASS Class,
                                   PVOID Buffer, PLONG Remaining)
{
    const PlvServerMap* Map = MapOfContext(RxContext);
    if (Map == NULL || IsEmpty(Folder) || IsEmpty(Name))
        return STATUS_INVALID_PARAMETER;
    PlvWebCheckout* Record = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Refresh) {
        UString File;
        AString_Init(&File);
        PlvDirEntry* Entry = NULL;
        Status = HandleName_DocumentToFile(Folder, &File);
        if (NT_SUCCESS(Status))
            Status = QueryServer(RxContext, File.Buffer, &Entry);
        // A refresh only updates a record that is listed. The result can be ignored, because the
        // lookup below reports a missing record itself.
        if (NT_SUCCESS(Status))
            UpdateFromEntry(State, Map, &File, Entry);
        // Freed before the status is tested, so the early return leaves nothing behind.
        Pool_Free(Entry);
        AString_Free(&File);
        if (!NT_SUCCESS(Status))
            return Status;
    }
    Status = PlvWebCheckoutList_FindByHandle(State, Map, Folder, &Record);
    if (NT_SUCCESS(Status) && !NamesDocument(&Record->Entry, Name))
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (NT_SUCCESS(Status)) {
        FILE_BASIC_INFORMATION Basic;
        FILE_STANDARD_INFORMATION Standard;
        RtlZeroMemory(&Standard, sizeof Standard);
        // Here the standard information comes from the record too, as the document is shown as a
        // file with its own size.
        PlvDirEntry_FillBasicInfo(&Record->Entry, &Basic, &Standard);
        UNICODE_STRING Long = PlvDirEntry_Text(&Record->Entry, Record->Entry.LongName);
        UNICODE_STRING Short = PlvDirEntry_Text(&Record->Entry, Record->Entry.ShortName);
        // A document without a short name passes NULL instead of an empty string.
        Status = PlvCopyDirInfo(Class, &Long, Short.Length != 0 ? &Short : NULL, &Basic, &Standard, 0, Buffer,
                                Remaining);
    }
    Pool_Free(Record);
    return Status;
}

// Returns the folder's handle and entry, from the list if possible, else from the server. Handle
// is assigned before the entry is built, so it can be set although the call fails.
NTSTATUS PlvWebCheckout_Resolve(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                UString* Handle, PlvDirEntry** Entry)
{
    const PlvServerMap* Map = MapOfContext(RxContext);
    if (Map == NULL || Handle == NULL || Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    *Entry = NULL;
    PlvWebCheckout* Record = NULL;
    NTSTATUS Status = FindOrRefresh(State, RxContext, Map, Folder, FALSE, &Record);
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Parents = PlvDirEntry_Text(&Record->Entry, Record->Entry.ParentHandles);
    Status = STATUS_INSUFFICIENT_RESOURCES;
    if (UString_AssignUniStr(Handle, &Parents))
        Status = PlvWebCheckout_ToDirEntry(State, RxContext_GetMapSession(RxContext), Record, Entry);
    Pool_Free(Record);
    return Status;
}

// Returns the document inside the folder: its own handle in file form and a copy of its entry. It
// looks only at the list and does not ask the server, so a checkout that is not listed gives
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS PlvWebCheckout_ResolveByName(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      PCUNICODE_STRING Name, UString* Handle, PlvDirEntry** Entry)
{
    const PlvServerMap* Map = MapOfContext(RxContext);
    if (Map == NULL || IsEmpty(Name) || Handle == NULL || Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    *Entry = NULL;
    PlvWebCheckout* Record = NULL;
    NTSTATUS Status = PlvWebCheckoutList_FindByHandle(State, Map, Folder, &Record);
    if (NT_SUCCESS(Status) && !NamesDocument(&Record->Entry, Name))
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (NT_SUCCESS(Status)) {
        UNICODE_STRING Own = HandleOf(Record);
        *Entry = PlvDirEntry_Copy(&Record->Entry);
        // The caller gets both results or an error: if the handle cannot be stored, the entry copy
        // is freed and *Entry is NULL again. Own points into Record, so this comes before Record
        // is freed.
        if (*Entry == NULL || !UString_AssignUniStr(Handle, &Own)) {
            Pool_Free(*Entry);
            *Entry = NULL;
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    Pool_Free(Record);
    return Status;
}

// Brings the listed record in line with what the open found. The open's handle is used without
// conversion, so it has to be in file form. A request without a server map is rejected by
// UpdateWebCheckout, and attributes of 0 leave the listed ones in place.
NTSTATUS PlvWebCheckout_UpdateOnOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    if (Open == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = UniStr_SlotView(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    return UpdateWebCheckout(State, MapOfContext(RxContext), &Handle, &Open->BasicInfo.LastWriteTime,
                             Open->BasicInfo.FileAttributes, Open->LockOwnerId, Open->ModifierId,
                             Open->StandardInfo.EndOfFile.QuadPart);
}
