/*
 * Remembers, per user and net root, names the server did not find in a folder, so that a repeated
 * probe can be answered from memory. The add routines end in PlvNFDircache_Add, which builds a
 * record and links it at the head of its node's Children list. Lookups and removals walk that list
 * from the head and stop at the first match, while dropping a folder goes through the whole list.
 * The lists are searched and changed under PlvGlobalLock, and no pointer to a listed record leaves
 * it: Lookup hands out a pool copy. The FromContext, ForQuery and FromChange variants only derive
 * the node key, folder or texts from a request or change report first.
 */
#include "nfcache.h"

#include "buffers.h"
#include "dircachepriv.h"
#include "entryrecord.h"
#include "handlenames.h"
#include "openfile.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

namespace {

// A NULL pointer, a NULL buffer and a zero length all count as not given, so callers may pass any
// of the three for an absent text.
BOOLEAN IsGiven(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL && Text->Length != 0; }

ULONG Chars(PCUNICODE_STRING Text) { return IsGiven(Text) ? Text->Length / sizeof(WCHAR) : 0; }

// Build refuses a ShortName above 24 bytes, so a longer name cannot equal a stored one and the
// comparison is skipped. "REPORT~1.DOC" is 12 characters, 24 bytes, and still qualifies. Name must
// not be NULL.
BOOLEAN MayBeShortName(PCUNICODE_STRING Name) { return Name->Length <= PLV_SHORT_NAME_MAX_BYTES; }

PlvNFNode* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvNFNode, Link); }

// Compares in place through a view into the record, so the record must stay alive during the call;
// for listed records that means holding PlvGlobalLock.
BOOLEAN Equal(const PlvNFEntry* Record, const PackedString& Packed, PCUNICODE_STRING Text, BOOLEAN IgnoreCase)
{
    UNICODE_STRING Stored = PlvNFEntry_Text(Record, Packed);
    return RtlEqualUnicodeString(&Stored, Text, IgnoreCase);
}

// The folder of the request's FCB: its extension's ObjectHandle.
BOOLEAN RequestFolder(PRX_CONTEXT RxContext, PUNICODE_STRING Folder)
{
    const PlvFcbExtension* Extension = RxContext_GetFcbExtension(RxContext);
    if (Extension == NULL)
        return FALSE;
    *Folder = UniStr_SlotView(Extension->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    return TRUE;
}

// The request's node in the not-found list; NULL when none.
PlvNFUserNode* RequestNode(PlvDeviceState* State, const PlvRequestRoot* Root)
{
    return PlvUserList_Find(&State->NFDircacheNodes, Root->NetRootName, Root->Session);
}

// A given handle decides alone: on a mismatch the names are not tried, and Name may then be NULL.
// Without a handle, Name must be given.
BOOLEAN LookupMatches(const PlvNFEntry* Record, ULONG NamingBits, PCUNICODE_STRING Handle, PCUNICODE_STRING Name)
{
    if (IsGiven(Handle))
        return Equal(Record, Record->ObjectHandle, Handle, FALSE);
    if (Equal(Record, Record->LongName, Name, TRUE) ||
        (MayBeShortName(Name) && Equal(Record, Record->ShortName, Name, TRUE)))
        return TRUE;
    // The bracket test says whether it applies by its return value and how the names compare in
    // Compared, so both are needed. With the handle bit set, "Report.doc" finds a document
    // recorded as "Report [Document-123].doc".
    LONG Compared = 1;
    return (NamingBits & PLV_NAMING_HANDLES) != 0 && PlvNFEntry_BracketHandleMatches(NamingBits, Name, Record, &Compared) &&
           Compared == 0;
}

// Unlike in LookupMatches, a handle that differs does not end the test; the names are tried next.
// This lets a record added without a handle go when its item turns up with one. A given ShortName
// settles the last step, so LongName is tried as a short name only without it.
BOOLEAN RemoveMatches(const PlvNFEntry* Record, PCUNICODE_STRING Handle, PCUNICODE_STRING LongName,
                      PCUNICODE_STRING ShortName)
{
    if (IsGiven(Handle) && Equal(Record, Record->ObjectHandle, Handle, FALSE))
        return TRUE;
    if (IsGiven(LongName) && Equal(Record, Record->LongName, LongName, TRUE))
        return TRUE;
    if (IsGiven(ShortName))
        return Equal(Record, Record->ShortName, ShortName, TRUE);
    return IsGiven(LongName) && MayBeShortName(LongName) && Equal(Record, Record->ShortName, LongName, TRUE);
}

// Frees the node's records of Folder (membership).
void FreeRecords(PlvNFUserNode* Node, PCUNICODE_STRING Folder)
{
    PLIST_ENTRY Link = Node->Children.Flink;
    // The link lies inside the block being freed, so the walk moves on before the record can go.
    while (Link != &Node->Children) {
        PlvNFNode* Entry = NodeOf(Link);
        Link = Link->Flink;
        if (PlvNFDircache_NameMatches(&Entry->Record, Folder)) {
            RemoveEntryList(&Entry->Link);
            Pool_Free(Entry);
        }
    }
}

}  // namespace

// The view points into the record and is valid only as long as the record is. Offset counts
// characters from the text area, Length counts bytes.
UNICODE_STRING PlvNFEntry_Text(const PlvNFEntry* Record, const PackedString& Packed)
{
    UNICODE_STRING View;
    View.Buffer = const_cast<PWCH>(PlvNFEntry_TextArea(Record)) + Packed.Offset;
    View.Length = View.MaximumLength = Packed.Length;
    return View;
}

NTSTATUS PlvNFDircache_Build(PCUNICODE_STRING Folder, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName,
                             PCUNICODE_STRING ShortName, LONGLONG Time, PlvNFNode** Node)
{
    *Node = NULL;
    PCUNICODE_STRING Texts[] = {ObjectHandle, LongName, Folder};
    // Adds up the three texts that precede the ShortName, each with its NUL, which gives the
    // ShortName's offset, the largest of the four. If it fits 16 bits, the others do too.
    ULONG Cursor = 0;
    for (PCUNICODE_STRING Text : Texts)
        Cursor += Chars(Text) + 1;
    if (Chars(ShortName) * sizeof(WCHAR) > PLV_SHORT_NAME_MAX_BYTES || Cursor > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    // Handle "Document-123", name "Report.doc" and folder "Collection-10" have 12, 10 and 13
    // characters, so Size is 104 + 70 = 174. The text area takes the 110 bytes after the 64-byte
    // head; the ShortName starts at character 13 + 11 + 14 = 38, and with 12 characters and its
    // NUL ends at 51 of 55.
    ULONG Size = PLV_NF_ENTRY_FIXED + (Chars(Folder) + Chars(ObjectHandle) + Chars(LongName)) * (ULONG)sizeof(WCHAR);
    PlvNFNode* New = (PlvNFNode*)Pool_Alloc(offsetof(PlvNFNode, Record) + Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvNFEntry* Record = &New->Record;
    Record->Size = Size;
    LARGE_INTEGER Added;
    Added.QuadPart = Time;
    RtlTimeToTimeFields(&Added, &Record->AddedTime);
    Record->AddedTimeCopy = Record->AddedTime;
    PVOID Area = (PUCHAR)Record + sizeof(PlvNFEntry);
    Cursor = 0;
    // The packing order must match the sum above, with ShortName last, because the 16-bit check
    // and the room for the ShortName are worked out for that order.
    PackedString_PutUniStr(IsGiven(ObjectHandle) ? ObjectHandle : NULL, &Record->ObjectHandle, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(LongName) ? LongName : NULL, &Record->LongName, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(Folder) ? Folder : NULL, &Record->Folder, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(ShortName) ? ShortName : NULL, &Record->ShortName, Area, &Cursor);
    *Node = New;
    return STATUS_SUCCESS;
}

// Membership, not equality: a record whose Folder is "Collection-10,Collection-11" matches
// "Collection-11". Removal by folder uses this, while Lookup compares the whole text.
BOOLEAN PlvNFDircache_NameMatches(const PlvNFEntry* Record, PCUNICODE_STRING Folder)
{
    UNICODE_STRING Stored = PlvNFEntry_Text(Record, Record->Folder);
    return PlvHandleList_Contains(&Stored, Folder);
}

NTSTATUS PlvNFDircache_Add(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                           PCUNICODE_STRING Folder, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName,
                           PCUNICODE_STRING ShortName, SHORT Depth, SHORT ObjectType)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    if (NetRootName == NULL)
        return STATUS_INVALID_PARAMETER;
    // Allocation and copying of the texts happen before the mutex is taken, which keeps the time
    // under it short. The caller's strings are no longer needed for the record afterwards.
    PlvNFNode* Entry = NULL;
    NTSTATUS Status = PlvNFDircache_Build(Folder, ObjectHandle, LongName, ShortName, DirCache_Now(), &Entry);
    if (!NT_SUCCESS(Status))
        return Status;
    Entry->Record.Depth = Depth;
    Entry->Record.ObjectType = ObjectType;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Finding and creating the node happen under one hold of the lock, so two simultaneous adds
    // cannot both create a node for the same key.
    PlvNFUserNode* Node = PlvUserList_Find(&State->NFDircacheNodes, NetRootName, Session);
    if (Node == NULL) {
        if (!PlvUserList_NameFits(NetRootName))
            Status = STATUS_BAD_NETWORK_NAME;
        else if ((Node = PlvUserList_Add(&State->NFDircacheNodes, NetRootName, Session)) == NULL)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Node != NULL) {
        // The newest record goes first, so among duplicates the scans meet the latest one. The
        // list now owns the record, and clearing Entry keeps the Pool_Free below from freeing it;
        // without a node, Entry is still set and is freed there.
        InsertHeadList(&Node->Children, &Entry->Link);
        Entry = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Entry);
    return Status;
}

NTSTATUS PlvNFDircache_AddFromContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      PCUNICODE_STRING Name)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_INVALID_PARAMETER;
    // The record gets no handle, no short name and type 0, since only the name asked for is known.
    SHORT Depth = PlvPath_Depth(RxContext_GetRemainingName(RxContext));
    return PlvNFDircache_Add(State, Root.Session, Root.NetRootName, Folder, NULL, Name, NULL, Depth, 0);
}

NTSTATUS PlvNFDircache_AddForQuery(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name)
{
    UNICODE_STRING Folder;
    // A pattern such as "*.doc" names no single item, so its absence cannot be remembered as one
    // name.
    if (Name == NULL || PlvName_HasWildcards(Name) || !RequestFolder(RxContext, &Folder))
        return STATUS_INVALID_PARAMETER;
    return PlvNFDircache_AddFromContext(State, RxContext, &Folder, Name);
}

NTSTATUS PlvNFDircache_AddFromChange(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                     PCUNICODE_STRING Folder, PCUNICODE_STRING FolderPath, const PlvDirEntry* Entry)
{
    // A NULL Entry is passed on with size 0, so that its Size is not read through a NULL pointer.
    if (!PlvDirEntry_IsWellFormed(Entry, Entry != NULL ? Entry->Size : 0))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    // The three views point into Entry, which must last until Add returns; Build copies the texts.
    // A folder path of depth 2 gives a record of depth 3.
    return PlvNFDircache_Add(State, Session, NetRootName, Folder, &Handle, &Long, &Short,
                             (SHORT)(PlvPath_Depth(FolderPath) + 1), (SHORT)Entry->ObjectType);
}

NTSTATUS PlvNFDircache_Lookup(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG NamingBits, PCUNICODE_STRING Folder,
                              PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Name, PlvNFEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    if (!IsGiven(ObjectHandle) && !IsGiven(Name))
        return STATUS_INVALID_PARAMETER;
    PlvRequestRoot Root;
    if (Folder == NULL || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    // A name that already carries a bracketed handle must match as it stands, so the bare-name
    // test is switched off for the whole scan.
    if ((NamingBits & PLV_NAMING_HANDLES) != 0 && IsGiven(Name) && UniStr_ParseBracketHandle(Name, NULL, NULL))
        NamingBits &= ~PLV_NAMING_HANDLES;

    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvNFUserNode* Node = RequestNode(State, &Root);
    // Without a node Link starts as NULL and the loop is skipped, leaving STATUS_NO_SUCH_FILE.
    for (PLIST_ENTRY Link = Node != NULL ? Node->Children.Flink : NULL; Link != NULL && Link != &Node->Children;
         Link = Link->Flink) {
        const PlvNFEntry* Record = &NodeOf(Link)->Record;
        if (!Equal(Record, Record->Folder, Folder, FALSE) || !LookupMatches(Record, NamingBits, ObjectHandle, Name))
            continue;
        Status = STATUS_SUCCESS;
        // The copy is made before the lock is released, since the record may be freed by another
        // thread right after. If it fails, the result is STATUS_INSUFFICIENT_RESOURCES with *Copy
        // NULL, although the name was found. On a miss *Copy is not written.
        if (Copy != NULL) {
            *Copy = (PlvNFEntry*)Pool_Duplicate(Record, Record->Size, PLV_TAG_MISC);
            if (*Copy == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvNFDircache_LookupForQuery(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                      PlvNFEntry** Copy)
{
    UNICODE_STRING Folder;
    if (Name == NULL || PlvName_HasWildcards(Name) || !RequestFolder(RxContext, &Folder))
        return STATUS_INVALID_PARAMETER;
    // The naming bits are fetched before Lookup takes PlvGlobalLock, because the decision routines
    // take that lock themselves and a fast mutex cannot be acquired twice by one thread. While a
    // handleless rename is pending the bits come back as 0, as the naming set has no enabled-bits,
    // so bracketed names are not matched by their bare form.
    ULONG Bits = PlvNotifyFilterForContext(State, RxContext, &Folder, PLV_NAMING_BIT_SETS);
    return PlvNFDircache_Lookup(State, RxContext, Bits, &Folder, NULL, Name, Copy);
}

NTSTATUS PlvNFDircache_Remove(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                              PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName)
{
    if (!IsGiven(ObjectHandle) && !IsGiven(LongName))
        return STATUS_INVALID_PARAMETER;
    if (NetRootName == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvNFUserNode* Node = PlvUserList_Find(&State->NFDircacheNodes, NetRootName, Session);
    for (PLIST_ENTRY Link = Node != NULL ? Node->Children.Flink : NULL; Link != NULL && Link != &Node->Children;
         Link = Link->Flink) {
        PlvNFNode* Entry = NodeOf(Link);
        // One call removes at most one record, the newest that matches. The loop must stop here,
        // as Link is part of the freed block.
        if (RemoveMatches(&Entry->Record, ObjectHandle, LongName, ShortName)) {
            RemoveEntryList(&Entry->Link);
            Pool_Free(Entry);
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvNFDircache_RemoveFromContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ObjectHandle,
                                         PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_INVALID_PARAMETER;
    return PlvNFDircache_Remove(State, Root.Session, Root.NetRootName, ObjectHandle, LongName, ShortName);
}

NTSTATUS PlvNFDircache_RemoveFromChange(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, const PlvDirEntry* Entry)
{
    if (!PlvDirEntry_IsWellFormed(Entry, Entry != NULL ? Entry->Size : 0))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    return PlvNFDircache_Remove(State, Session, NetRootName, &Handle, &Long, &Short);
}

NTSTATUS PlvNFDircache_RemoveListed(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                    PCUNICODE_STRING LongName)
{
    PlvRequestRoot Root;
    if (!IsGiven(LongName) || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_INVALID_PARAMETER;
    // This status stands when the node is missing or empty and lets ApplyListing stop early; once
    // there are records to search, a miss becomes STATUS_NO_SUCH_FILE.
    NTSTATUS Status = STATUS_NO_MORE_ENTRIES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvNFUserNode* Node = RequestNode(State, &Root);
    if (Node != NULL && !IsListEmpty(&Node->Children)) {
        Status = STATUS_NO_SUCH_FILE;
        for (PLIST_ENTRY Link = Node->Children.Flink; Link != &Node->Children; Link = Link->Flink) {
            PlvNFNode* Entry = NodeOf(Link);
            const PlvNFEntry* Record = &Entry->Record;
            if (PlvNFDircache_NameMatches(Record, Folder) &&
                (Equal(Record, Record->LongName, LongName, TRUE) ||
                 (MayBeShortName(LongName) && Equal(Record, Record->ShortName, LongName, TRUE)))) {
                RemoveEntryList(&Entry->Link);
                Pool_Free(Entry);
                Status = STATUS_SUCCESS;
                break;
            }
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

ULONG PlvNFDircache_ApplyListing(PlvDeviceState* State, PRX_CONTEXT RxContext, PtrVector* Listing)
{
    UNICODE_STRING Folder;
    if (Listing == NULL || !RequestFolder(RxContext, &Folder))
        return 0;
    // The comparison is strict: with a threshold of 100, a listing of 100 entries is handled name
    // by name and one of 101 drops the folder.
    if ((LONG)PlvNFDircacheThreshold < Listing->Count) {
        ULONG Count;
        PlvNFDircache_DropFolder(State, RxContext, &Folder, &Count);
        return 0;
    }
    ULONG Removed = 0;
    // Goes over Capacity rather than Count and skips NULL slots, so entries are found wherever
    // they sit in the vector. The lock is taken anew for each entry, so other threads may change
    // the cache between two names.
    for (LONG I = 0; I < Listing->Capacity; I++) {
        const PlvDirEntry* Entry = (const PlvDirEntry*)Listing->Items[I];
        if (Entry == NULL || !PlvDirEntry_IsWellFormed(Entry, Entry->Size))
            continue;
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        NTSTATUS Status = PlvNFDircache_RemoveListed(State, RxContext, &Folder, &Long);
        // The node has nothing left for any folder, so the remaining names need no search.
        if (Status == STATUS_NO_MORE_ENTRIES)
            break;
        if (NT_SUCCESS(Status))
            Removed++;
    }
    return Removed;
}

NTSTATUS PlvNFDircache_DropFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PULONG Count)
{
    PlvRequestRoot Root;
    if (Folder == NULL || Count == NULL || !PlvRequestRoot_Get(RxContext, &Root) || Root.Session == NULL ||
        Root.Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    *Count = 0;
    // An initialized list head points to itself, so a NULL Flink means the list was never set up
    // and there is nothing to walk.
    if (State->NFDircacheNodes.Flink == NULL)
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvNFUserNode* Node = RequestNode(State, &Root);
    if (Node != NULL)
        FreeRecords(Node, Folder);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS PlvNFDircache_RemoveUser(PlvDeviceState* State, const SysuserId* Key)
{
    // A NULL key must stop here, because PlvUserList_FreeNodes takes NULL as every user, which is
    // how PlvNFDircache_Clear uses it.
    if (Key == NULL)
        return STATUS_SUCCESS;
    return PlvUserList_FreeNodes(State, &State->NFDircacheNodes, Key);
}

NTSTATUS PlvNFDircache_Clear(PlvDeviceState* State)
{
    return PlvUserList_FreeNodes(State, &State->NFDircacheNodes, NULL);
}
