/*
 * Keeps two lists of mapped objects per device state, folders and files, behind one set of list
 * operations, and merges them into directory listings. The folder and file wrappers pick a
 * PlvMapList descriptor (list head, whether kinds count, fallback attributes, record check) and
 * pass it to the shared routine. Lookups give out copies, because a linked node may be freed as
 * soon as PlvGlobalLock is released. A merge copies the selected nodes under the lock, queries the
 * server with the lock free, and may then swap a node for one with the server's name through
 * RemoveRenamed.
 */
#include "foldermaps.h"

#include "astring.h"
#include "buffers.h"
#include "desktopini.h"
#include "desktopinientry.h"
#include "devstate.h"
#include "entryrecord.h"
#include "handlenames.h"
#include "maplist.h"
#include "mapsession.h"
#include "objhandle.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

PlvMapListServices PlvMapListHooks;

namespace {

// A node has no fixed length: it takes offsetof(MapNode, Record) plus the record's Size bytes.
// sizeof(MapNode) says nothing about it, and copying a node by assignment would cut the display
// name.
struct MapNode {
    LIST_ENTRY Link;
    PlvMapRecord Record;  // Size bytes
};

MapNode* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, MapNode, Link); }

// An initialised empty list points back at its own head, so a NULL Flink means the head was never
// set up. The walks below would follow that NULL.
BOOLEAN ListReady(const PlvMapList& List) { return List.Head->Flink != NULL; }

// Returns Limit when no terminator lies within Limit characters, so callers read a result below
// Limit as "terminated".
ULONG Chars(const WCHAR* Text, ULONG Limit)
{
    ULONG N = 0;
    while (N < Limit && Text[N] != 0)
        N++;
    return N;
}

// Needs a Size of at least the offset of DisplayName, or the unsigned subtraction wraps to a huge
// count. RecordIsWhole therefore tests the fixed size before it calls this.
ULONG DisplaySlotChars(const PlvMapRecord* Record)
{
    return (Record->Size - offsetof(PlvMapRecord, DisplayName)) / sizeof(WCHAR);
}

// Views of a whole record's texts, up to their terminators.
UNICODE_STRING HandleOf(const PlvMapRecord* Record)
{
    return UniStr_SlotView(Record->ObjectHandle, PLV_MAP_HANDLE_CHARS);
}

UNICODE_STRING DisplayNameOf(const PlvMapRecord* Record)
{
    return UniStr_SlotView(Record->DisplayName, DisplaySlotChars(Record));
}

BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Buffer == NULL || Text->Length == 0; }

BOOLEAN IsLetter(WCHAR C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
BOOLEAN IsDigit(WCHAR C) { return C >= '0' && C <= '9'; }

// Letters, one hyphen, digits.
BOOLEAN HandleIsWellFormed(PCUNICODE_STRING Handle)
{
    ULONG N = Handle->Length / sizeof(WCHAR), I = 0;
    while (I < N && IsLetter(Handle->Buffer[I]))
        I++;
    // For "Collection-12" the letters end at I = 10 with N = 13, so digits remain to be checked.
    // "Collection-" has N = 11 and fails on I + 1 >= N, "-12" fails on I == 0.
    if (I == 0 || I + 1 >= N || Handle->Buffer[I] != '-')
        return FALSE;
    for (I++; I < N; I++) {
        if (!IsDigit(Handle->Buffer[I]))
            return FALSE;
    }
    return TRUE;
}

// Whole: the fixed part, Size the input, both texts terminated inside.
BOOLEAN RecordIsWhole(const PlvMapRecord* Record, ULONG InputLength)
{
    // The order matters: the pointer, then the length of the input, then Size inside it, and only
    // then the texts. Size is not read before the input is known to hold the fixed part, and
    // DisplaySlotChars is not used before Size is known to be in range.
    return Record != NULL && InputLength >= PLV_MAP_FIXED_SIZE && Record->Size == InputLength &&
           Chars(Record->ObjectHandle, PLV_MAP_HANDLE_CHARS) < PLV_MAP_HANDLE_CHARS &&
           Chars(Record->DisplayName, DisplaySlotChars(Record)) < DisplaySlotChars(Record);
}

// A name user mode may give: nothing the file-name routine would change, no
// separator, drive colon or "..".
NTSTATUS CheckDisplayName(PCUNICODE_STRING Name)
{
    ULONG N = Name->Length / sizeof(WCHAR);
    for (ULONG I = 0; I < N; I++) {
        WCHAR C = Name->Buffer[I];
        // Looks one character ahead for "..": "a..b" is refused at index 1, while "a.b" passes
        // this loop and is left to the file-name routine.
        if (C == '\\' || C == '/' || C == ':' || (C == '.' && I + 1 < N && Name->Buffer[I + 1] == '.'))
            return STATUS_OBJECT_NAME_INVALID;
    }
    // An empty name is allowed: PlvMapList_Add takes it as "keep the present name", and
    // PlvMapEntry_ToDirEntry lists the handle in its place.
    if (N == 0)
        return STATUS_SUCCESS;
    UString Copy;
    AString_Init(&Copy);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // The routine may rewrite its argument, so it gets a copy. Its STATUS_FILE_RENAMED, which
    // ListServerEntry accepts for names from the server, is a refusal here: a name from user mode
    // must already be valid as it stands.
    if (UString_AssignUniStr(&Copy, Name))
        Status = UString_MakeValidFileName(&Copy) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
    AString_Free(&Copy);
    return Status;
}

// Wholeness comes first because both views below rely on Size and on the terminators. The display
// name is judged for an add and ignored for a removal, which goes by the key alone.
NTSTATUS CheckRecord(const PlvMapRecord* Record, ULONG InputLength, BOOLEAN Adding)
{
    if (!RecordIsWhole(Record, InputLength))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = HandleOf(Record), Display = DisplayNameOf(Record);
    if (!HandleIsWellFormed(&Handle))
        return STATUS_OBJECT_NAME_INVALID;
    return Adding ? CheckDisplayName(&Display) : STATUS_SUCCESS;
}

// The descriptor is built anew for each call and points at the list head inside State, so it must
// not outlive State. HasKinds is TRUE here and makes Selected look at the kind mask.
PlvMapList Folders(PlvDeviceState* State)
{
    return {&State->FolderMaps, TRUE, FILE_ATTRIBUTE_DIRECTORY, CheckRecord};
}
PlvMapList Files(PlvDeviceState* State) { return {&State->FileMaps, FALSE, FILE_ATTRIBUTE_READONLY, CheckRecord}; }

BOOLEAN SameKey(const PlvMapRecord* A, const PlvMapRecord* B)
{
    UNICODE_STRING HandleA = HandleOf(A), HandleB = HandleOf(B);
    // The FALSE asks for a case-sensitive comparison: "Collection-12" and "collection-12" are two
    // keys and can both have a node.
    return A->MapHandle == B->MapHandle && UserKey_Equal(&A->SysuserId, &B->SysuserId) &&
           RtlEqualUnicodeString(&HandleA, &HandleB, FALSE);
}

// A node of the server map whose kind is in the mask.
BOOLEAN Selected(const PlvMapList& List, const PlvMapRecord* Record, const PlvServerMap* Map, ULONG KindMask)
{
    if (!PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map))
        return FALSE;
    // File maps pass a mask of 0. Without this early return the mask test below would reject every
    // one of them.
    if (!List.HasKinds)
        return TRUE;
    ULONG Kind = (Record->Flags & PLV_FOLDERMAP_SHARE) != 0 ? PLV_FOLDERMAP_KIND_SHARE : PLV_FOLDERMAP_KIND_PLACE;
    return (KindMask & Kind) != 0;
}

// The caller holds PlvGlobalLock, and the returned node stays valid only while it does or once it
// has unlinked the node itself.
MapNode* FindKeyLocked(const PlvMapList& List, const PlvMapRecord* Record)
{
    for (PLIST_ENTRY Link = List.Head->Flink; Link != List.Head; Link = Link->Flink) {
        if (SameKey(&NodeOf(Link)->Record, Record))
            return NodeOf(Link);
    }
    return NULL;
}

MapNode* NewNode(ULONG Size)
{
    auto* Node = (MapNode*)Pool_Alloc(offsetof(MapNode, Record) + Size, PLV_TAG_MISC);
    // The zeroes matter to RemoveRenamed, which copies a name without a terminator and relies on
    // the bytes behind it being zero.
    if (Node != NULL)
        RtlZeroMemory(Node, offsetof(MapNode, Record) + Size);
    return Node;
}

}  // namespace

NTSTATUS PlvMapList_Add(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record, ULONG InputLength,
                        PULONG Reply)
{
    if (Reply == NULL || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    // Checked before anything else uses the record: Size sets both the allocation and the copy
    // length below, and the check ties it to InputLength.
    NTSTATUS Status = List.Check(Record, InputLength, TRUE);
    if (!NT_SUCCESS(Status))
        return Status;
    MapNode* New = NewNode(Record->Size);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(&New->Record, Record, Record->Size);
    UNICODE_STRING NewName = DisplayNameOf(&New->Record);

    ExAcquireFastMutex(&State->PlvGlobalLock);
    MapNode* Old = FindKeyLocked(List, Record);
    *Reply = PLV_MAPLIST_ADDED;
    if (Old != NULL) {
        UNICODE_STRING OldName = DisplayNameOf(&Old->Record);
        // With a node named "Docs", a record named "docs" replaces it, since case counts, and one
        // without a name leaves it alone. OldName is a view into Old, so Old may be freed only
        // after this comparison.
        if (NewName.Length != 0 && !RtlEqualUnicodeString(&NewName, &OldName, FALSE)) {
            RemoveEntryList(&Old->Link);
            Pool_Free(Old);
            *Reply = PLV_MAPLIST_REPLACED;
        } else {
            *Reply = PLV_MAPLIST_UNCHANGED;
        }
    }
    if (*Reply != PLV_MAPLIST_UNCHANGED) {
        InsertTailList(List.Head, &New->Link);
        // The list owns the node from here on. Clearing New keeps the free below from releasing a
        // linked node; when the reply is UNCHANGED, New still holds the unused copy and is freed
        // there.
        New = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(New);
    return STATUS_SUCCESS;
}

NTSTATUS PlvMapList_Remove(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record,
                           ULONG InputLength, PULONG Reply)
{
    if (Reply == NULL || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = List.Check(Record, InputLength, FALSE);
    if (!NT_SUCCESS(Status))
        return Status;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    MapNode* Old = FindKeyLocked(List, Record);
    // Once unlinked, the node can be reached by this call alone, so the reply and the free can
    // wait until the lock is released.
    if (Old != NULL)
        RemoveEntryList(&Old->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    *Reply = Old != NULL ? PLV_MAPLIST_REMOVED : PLV_MAPLIST_NOT_FOUND;
    Pool_Free(Old);
    return STATUS_SUCCESS;
}

NTSTATUS PlvMapList_RemoveAll(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map)
{
    if (Map == NULL || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    LIST_ENTRY Gone;
    InitializeListHead(&Gone);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Link = List.Head->Flink;
    while (Link != List.Head) {
        MapNode* Node = NodeOf(Link);
        // The next link is read first, because moving the node to Gone overwrites its Flink and
        // the walk would carry on in the wrong list.
        Link = Link->Flink;
        if (PlvMapRecord_OfMap(&Node->Record.SysuserId, Node->Record.MapHandle, Map)) {
            RemoveEntryList(&Node->Link);
            InsertTailList(&Gone, &Node->Link);
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Gone is a local list, so its nodes are freed without the lock and other users of the lists
    // wait just for the walk.
    while (!IsListEmpty(&Gone))
        Pool_Free(NodeOf(RemoveHeadList(&Gone)));
    return STATUS_SUCCESS;
}

ULONG PlvMapList_Count(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map, ULONG KindMask)
{
    if (Map == NULL || !ListReady(List))
        return 0;
    // The result is a snapshot: nodes may come or go as soon as the lock is released, so a caller
    // cannot rely on it as a bound for later calls.
    ULONG Result = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = List.Head->Flink; Link != List.Head; Link = Link->Flink) {
        if (Selected(List, &NodeOf(Link)->Record, Map, KindMask))
            Result++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Result;
}

NTSTATUS PlvMapList_Enumerate(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map,
                              PCUNICODE_STRING Name, BOOLEAN ByName, ULONG KindMask, ULONG Index, PVOID Output,
                              ULONG OutputLength, PULONG Size)
{
    if (Map == NULL || Output == NULL || Size == NULL || (ByName && IsEmpty(Name)) || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ULONG Position = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = List.Head->Flink; Link != List.Head; Link = Link->Flink) {
        const PlvMapRecord* Record = &NodeOf(Link)->Record;
        if (!Selected(List, Record, Map, KindMask))
            continue;
        // Positions count selected nodes, not all nodes and not just those that match Name. With
        // selected handles A-1, B-2, A-1 and ByName for "A-1", Index 0 finds position 0 and Index
        // 1 finds position 2. Passing the last position found plus one continues the search.
        ULONG Here = Position++;
        UNICODE_STRING Handle = HandleOf(Record);
        if (ByName ? Here < Index || !RtlEqualUnicodeString(&Handle, Name, FALSE) : Here != Index)
            continue;
        // A buffer that is too small still ends the walk with its own status. *Size keeps its old
        // value then, so the caller does not learn the needed length from it.
        if (OutputLength < Record->Size) {
            Status = STATUS_BUFFER_OVERFLOW;
        } else {
            RtlCopyMemory(Output, Record, Record->Size);
            *Size = Record->Size;
            Status = STATUS_SUCCESS;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvMapList_Find(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map,
                         PCUNICODE_STRING Name, BOOLEAN ByHandle, ULONG KindMask, PlvMapRecord** Copy)
{
    if (Map == NULL || IsEmpty(Name) || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = List.Head->Flink; Link != List.Head; Link = Link->Flink) {
        const PlvMapRecord* Record = &NodeOf(Link)->Record;
        if (!Selected(List, Record, Map, KindMask))
            continue;
        UNICODE_STRING Handle = HandleOf(Record), Display = DisplayNameOf(Record);
        // A handle must match exactly, while a display name goes through the file-name comparison,
        // since the listed name can differ from the stored one. When several nodes match, the one
        // nearest the head wins.
        BOOLEAN Found = ByHandle ? RtlEqualUnicodeString(&Handle, Name, FALSE)
                                 : UniStr_CompareFileName(Name, &Display) == 0;
        if (!Found)
            continue;
        Status = STATUS_SUCCESS;
        // Without Copy the call is a plain test for existence. The copy is made while the lock
        // still keeps Record from being freed.
        if (Copy != NULL) {
            *Copy = (PlvMapRecord*)Pool_Duplicate(Record, Record->Size, PLV_TAG_MISC);
            if (*Copy == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

void PlvMapList_Clear(PlvDeviceState* State, const PlvMapList& List)
{
    if (!ListReady(List))
        return;
    LIST_ENTRY Taken;
    // The whole list changes hands in one step, and the nodes are then freed from the local head.
    PlvDeviceState_TakeList(State, List.Head, &Taken);
    while (!IsListEmpty(&Taken))
        Pool_Free(NodeOf(RemoveHeadList(&Taken)));
}

namespace {

// The copy of the map of display name Name; Copy is NULL when none is.
NTSTATUS FindByName(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map, PCUNICODE_STRING Name,
                    ULONG KindMask, PlvMapRecord** Copy)
{
    if (Copy == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = PlvMapList_Find(State, List, Map, Name, FALSE, KindMask, Copy);
    // Lets a caller tell "no such map" by the pointer as well as by the status.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND)
        *Copy = NULL;
    return Status;
}

// Swaps the node of Record's key for one with the same fixed part and NewName. Merge reaches it
// through ListServerEntry without holding the lock, which it takes itself; a caller already
// holding PlvGlobalLock would deadlock, as a fast mutex cannot be taken twice.
NTSTATUS RemoveRenamed(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record,
                       PCUNICODE_STRING NewName)
{
    if (Record == NULL || NewName == NULL || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    // The fixed part's 4 bytes behind DisplayName hold the terminator and the
    // 2 bytes that end every record.
    ULONG Size = PLV_MAP_FIXED_SIZE + NewName->Length;
    // A NewName of 5 characters has Length 10, so with the fixed 208 bytes Size becomes 218.
    // Length is 16 bits wide, so the sum cannot overflow a ULONG.
    MapNode* New = NewNode(Size);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Brings over the flags and the key fields, so later lookups by the same key find the new
    // node. The old Size comes along too and has to be overwritten next.
    RtlCopyMemory(&New->Record, Record, offsetof(PlvMapRecord, DisplayName));
    New->Record.Size = Size;
    RtlCopyMemory(New->Record.DisplayName, NewName->Buffer, NewName->Length);

    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Looked up again by key, since the node Record was copied from may have been removed or
    // replaced in the meantime. If it is gone, the new node is dropped and the map does not come
    // back.
    MapNode* Old = FindKeyLocked(List, Record);
    if (Old != NULL) {
        RemoveEntryList(&Old->Link);
        InsertTailList(List.Head, &New->Link);
        New = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(New);
    Pool_Free(Old);
    return Old != NULL ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}


// Pool copies of the nodes a merge lists, taken under the lock.
NTSTATUS CopySelected(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map, ULONG KindMask,
                      PtrVector* Copies)
{
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The first failed copy ends the walk. Copies made before it stay in the vector, which the
    // caller deletes on that path as well.
    for (PLIST_ENTRY Link = List.Head->Flink; Link != List.Head && NT_SUCCESS(Status); Link = Link->Flink) {
        const PlvMapRecord* Record = &NodeOf(Link)->Record;
        if (!Selected(List, Record, Map, KindMask))
            continue;
        PVOID Copy = Pool_Duplicate(Record, Record->Size, PLV_TAG_MISC);
        if (Copy == NULL || PtrVector_Add(Copies, Copy, NULL) != 0) {
            Pool_Free(Copy);
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// Takes over Entry in either case: the listing owns it on success, and it is freed on failure. The
// caller must not touch Entry afterwards.
NTSTATUS Append(PtrVector* Listing, PlvDirEntry* Entry)
{
    if (PtrVector_Add(Listing, Entry, NULL) != 0) {
        Pool_Free(Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// The server's entry of a mapped object: a new name is taken into the map,
// and the listed name is made a valid file name.
NTSTATUS ListServerEntry(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record, PlvDirEntry* Entry,
                         PtrVector* Listing)
{
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName), Display = DisplayNameOf(Record);
    // The map takes the server's name as given, before it is made valid below. If it stored the
    // corrected name, the two would differ again at the next merge and the node would be replaced
    // each time. A failed swap does not stop the listing; the next merge compares again.
    if (!RtlEqualUnicodeString(&Long, &Display, FALSE))
        RemoveRenamed(State, List, Record, &Long);
    UString Valid;
    AString_Init(&Valid);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (UString_AssignUniStr(&Valid, &Long)) {
        Status = UString_MakeValidFileName(&Valid);
        // STATUS_FILE_RENAMED is an error code that here means "Valid now differs from Long", so
        // it has to give way to Compact's result before the NT_SUCCESS test. Long is a view into
        // Entry and is not used once the entry's text has been changed.
        if (Status == STATUS_FILE_RENAMED) {
            PlvDirEntry_ShortenInPlace(Entry, &Entry->LongName, &Valid);
            Status = PlvDirEntry_Compact(Entry);
        }
    }
    AString_Free(&Valid);
    // Each failure becomes STATUS_INSUFFICIENT_RESOURCES, the one status that ends a merge, and
    // the entry is freed since the listing never got it.
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Entry);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return Append(Listing, Entry);
}

NTSTATUS Merge(PlvDeviceState* State, const PlvMapList& List, PRX_CONTEXT RxContext, const PlvServerMap* Map,
               ULONG KindMask, PtrVector* Listing)
{
    if (Listing == NULL || Map == NULL || !ListReady(List))
        return STATUS_INVALID_PARAMETER;
    // For folder maps just the places decide, whatever KindMask says: a server map with one share
    // and no place appends nothing, even when the mask asks for shares. File maps have no kinds,
    // so the 0 counts all of them.
    if (PlvMapList_Count(State, List, Map, List.HasKinds ? PLV_FOLDERMAP_KIND_PLACE : 0) == 0)
        return STATUS_SUCCESS;
    PtrVector* Copies = PtrVector_New();
    if (Copies == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = CopySelected(State, List, Map, KindMask, Copies);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Done before the loop so that the desktop.ini entry precedes the maps. It needs the setting
    // and the special entry, whose handle names the folder it belongs to; without either the merge
    // just goes on.
    if (List.HasKinds && PlvAutogenDesktopini != 0 && State->SpecialEntries[PlvSpecialEntry_FurtherPlaces] != NULL) {
        const PlvDirEntry* Places = State->SpecialEntries[PlvSpecialEntry_FurtherPlaces];
        UNICODE_STRING Folder = PlvDirEntry_Text(Places, Places->ObjectHandle);
        if (PlvAddDesktopIniEntry(&Folder, &PlvDesktopIniFiles[PlvDesktopIni_Shortcuts], Listing) != STATUS_SUCCESS) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
    }
    for (LONG I = 0; I < Copies->Count && NT_SUCCESS(Status); I++) {
        const auto* Record = (const PlvMapRecord*)Copies->Items[I];
        PlvDirEntry* Entry = NULL;
        NTSTATUS Query = PlvMapListHooks.QueryObject != NULL
                             ? PlvMapListHooks.QueryObject(RxContext, Record->ObjectHandle, PLV_MAP_QUERY_FLAGS, &Entry)
                             : STATUS_OBJECT_NAME_NOT_FOUND;
        // Three outcomes: an entry from the server is listed under the server's name, lack of
        // memory ends the merge, and any other failure, or success without an entry, falls back to
        // the map's own data. One unreachable object thus does not cost the user the rest of the
        // listing.
        if (NT_SUCCESS(Query) && Entry != NULL) {
            Status = ListServerEntry(State, List, Record, Entry, Listing);
        } else if (Query == STATUS_INSUFFICIENT_RESOURCES) {
            Status = Query;
        } else {
            UNICODE_STRING Handle = HandleOf(Record), Display = DisplayNameOf(Record);
            Status = PlvMapEntry_ToDirEntry(State, RxContext_GetMapSession(RxContext), &Handle, &Display,
                                            List.UnknownAttributes, &Entry);
            if (NT_SUCCESS(Status))
                Status = Append(Listing, Entry);
        }
    }
Exit:
    PtrVector_Delete(&Copies);
    return Status;
}

}  // namespace

// The folder and file wrappers from here on add nothing but the descriptor; the checks and the
// locking are in the shared routines.
NTSTATUS PlvFolderMapList_Add(PlvDeviceState* State, const PlvFolderMap* Record, ULONG InputLength, PULONG Reply)
{
    return PlvMapList_Add(State, Folders(State), Record, InputLength, Reply);
}

NTSTATUS PlvFileMapList_Add(PlvDeviceState* State, const PlvFileMap* Record, ULONG InputLength, PULONG Reply)
{
    return PlvMapList_Add(State, Files(State), Record, InputLength, Reply);
}

NTSTATUS PlvFolderMapList_Remove(PlvDeviceState* State, const PlvFolderMap* Record, ULONG InputLength, PULONG Reply)
{
    return PlvMapList_Remove(State, Folders(State), Record, InputLength, Reply);
}

NTSTATUS PlvFileMapList_Remove(PlvDeviceState* State, const PlvFileMap* Record, ULONG InputLength, PULONG Reply)
{
    return PlvMapList_Remove(State, Files(State), Record, InputLength, Reply);
}

NTSTATUS PlvFolderMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map)
{
    return PlvMapList_RemoveAll(State, Folders(State), Map);
}

NTSTATUS PlvFileMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map)
{
    return PlvMapList_RemoveAll(State, Files(State), Map);
}

ULONG PlvFolderMapList_Count(PlvDeviceState* State, const PlvServerMap* Map, ULONG KindMask)
{
    return PlvMapList_Count(State, Folders(State), Map, KindMask);
}

ULONG PlvFileMapList_Count(PlvDeviceState* State, const PlvServerMap* Map)
{
    // The 0 is no empty selection: Selected ignores the mask for a list without kinds.
    return PlvMapList_Count(State, Files(State), Map, 0);
}

NTSTATUS PlvFolderMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                    BOOLEAN ByName, ULONG KindMask, ULONG Index, PVOID Output, ULONG OutputLength,
                                    PULONG Size)
{
    return PlvMapList_Enumerate(State, Folders(State), Map, Name, ByName, KindMask, Index, Output, OutputLength, Size);
}

NTSTATUS PlvFileMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                  BOOLEAN ByName, ULONG Index, PVOID Output, ULONG OutputLength, PULONG Size)
{
    return PlvMapList_Enumerate(State, Files(State), Map, Name, ByName, 0, Index, Output, OutputLength, Size);
}

NTSTATUS PlvFolderMapList_FindByName(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                     ULONG KindMask, PlvFolderMap** Copy)
{
    return FindByName(State, Folders(State), Map, Name, KindMask, (PlvMapRecord**)Copy);
}

NTSTATUS PlvFileMapList_FindByName(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                   PlvFileMap** Copy)
{
    return FindByName(State, Files(State), Map, Name, 0, (PlvMapRecord**)Copy);
}

NTSTATUS PlvFolderMapList_RemoveRenamed(PlvDeviceState* State, const PlvFolderMap* Record, PCUNICODE_STRING NewName)
{
    return RemoveRenamed(State, Folders(State), Record, NewName);
}

NTSTATUS PlvFileMapList_RemoveRenamed(PlvDeviceState* State, const PlvFileMap* Record, PCUNICODE_STRING NewName)
{
    return RemoveRenamed(State, Files(State), Record, NewName);
}

NTSTATUS PlvFolderMapList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                           ULONG KindMask, PtrVector* Listing)
{
    return Merge(State, Folders(State), RxContext, Map, KindMask, Listing);
}

NTSTATUS PlvFileMapList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                         PtrVector* Listing)
{
    return Merge(State, Files(State), RxContext, Map, 0, Listing);
}

NTSTATUS PlvFolderMapList_ShareHandle(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                      UString* Path)
{
    PlvFolderMap* Share = NULL;
    // The mask limits the search to shares, so a place with the same display name is not taken for
    // one.
    NTSTATUS Status = PlvFolderMapList_FindByName(State, Map, Name, PLV_FOLDERMAP_KIND_SHARE, &Share);
    if (!NT_SUCCESS(Status))
        return Status;
    // Handle is a view into Share, so Path must receive its copy before Share is freed.
    UNICODE_STRING Handle = HandleOf(Share);
    if (!UString_AssignUniStr(Path, &Handle))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Pool_Free(Share);
    return Status;
}

void PlvFolderMapList_Clear(PlvDeviceState* State) { PlvMapList_Clear(State, Folders(State)); }
void PlvFileMapList_Clear(PlvDeviceState* State) { PlvMapList_Clear(State, Files(State)); }

NTSTATUS PlvMapEntry_ToDirEntry(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING ObjectHandle,
                                PCUNICODE_STRING DisplayName, ULONG Attributes, PlvDirEntry** Entry)
{
    // The limit is exclusive, so a handle has at most PLV_MAP_HANDLE_CHARS - 1 characters and the
    // zeroed HandleText keeps its terminator after the copy.
    if (Entry == NULL || IsEmpty(ObjectHandle) || ObjectHandle->Length >= PLV_MAP_HANDLE_CHARS * sizeof(WCHAR))
        return STATUS_INVALID_PARAMETER;
    *Entry = NULL;
    // The type lookup takes a terminated text.
    WCHAR HandleText[PLV_MAP_HANDLE_CHARS] = {};
    RtlCopyMemory(HandleText, ObjectHandle->Buffer, ObjectHandle->Length);
    // Without a display name the handle serves as the long name, and the short name below is then
    // made from it too.
    const UNICODE_STRING* Long = IsEmpty(DisplayName) ? ObjectHandle : DisplayName;
    UNICODE_STRING NoParents{};
    UString Short;
    AString_Init(&Short);
    PlvCachedEntry* Built = NULL;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (!UString_MakeShortName(&Short, Long->Buffer, Long->Length / sizeof(WCHAR), HandleText,
                               ObjectHandle->Length / sizeof(WCHAR)))
        goto Exit;
    Status = PlvDirEntry_BuildFourStrings(ObjectHandle, &NoParents, Long, &Short, &Built);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Built->Entry.Attributes = Attributes;
    // The directory bit alone decides how the handle's class is read: folder maps come with
    // FILE_ATTRIBUTE_DIRECTORY and get the folder mode, file maps the document mode.
    Built->Entry.ObjectType =
        HandleName_TypeNumber(State, Session, HandleText,
                              (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HANDLE_MODE_FOLDER : HANDLE_MODE_DOCUMENT);
    *Entry = PlvDirEntry_Copy(&Built->Entry);
    // The caller receives a separate copy because Built wraps the entry in a larger cache record,
    // which is freed below on success and failure alike.
    if (*Entry == NULL)
        Status = STATUS_INSUFFICIENT_RESOURCES;
Exit:
    Pool_Free(Built);
    AString_Free(&Short);
    return Status;
}
