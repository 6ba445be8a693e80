// Dropping, expiring and listing cached folders for the control device.
#include "dircachectl.h"

#include "astring.h"
#include "dircachepriv.h"
#include "entryinfo.h"
#include "plvdircache.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

// Bytes a list keeps behind every record: the u16 0 that ends it, or the
// Size and Index that announce the next record or close the list.
constexpr ULONG ListTail = 2 * sizeof(USHORT);

// Output records may start at odd offsets.
void PutU16(PUCHAR At, USHORT Value) { RtlCopyMemory(At, &Value, sizeof Value); }

// Writes four bytes without checking for room. Callers rely on OutLength being at least ListTail
// at the start and on each record leaving ListTail bytes free behind it.
void PutAnnouncement(PUCHAR At, USHORT Size, USHORT Index)
{
    PutU16(At, Size);
    PutU16(At + sizeof(USHORT), Index);
}

// Sets Bits in the Index of the record at the start of the output.
void MarkFirst(PUCHAR Out, USHORT Bits)
{
    USHORT Index;
    RtlCopyMemory(&Index, Out + sizeof(USHORT), sizeof Index);
    PutU16(Out + sizeof(USHORT), (USHORT)(Index | Bits));
}

// The write position of a list in the caller's output.
struct ListCursor {
    PUCHAR Out;
    ULONG OutLength;
    // Counts down as records are written; At() derives the write position from it, so whoever
    // copies a record must lower it by the record's size.
    ULONG Remaining;
    ULONG Records;
    PUCHAR At() const { return Out + (OutLength - Remaining); }
    // The records plus the four bytes behind them: with OutLength 200 and one record of 60 bytes,
    // Remaining is 140 and the answer is 200 - 140 + 4 = 64 bytes.
    ULONG Information() const { return OutLength - Remaining + ListTail; }
};

enum class Put { Written, NoRoom, Failed };

// The child as a PlvEntryInfo with Index Position, followed by a u16 0;
// NoRoom leaves its Size in *Size.
Put PutEntryInfo(ListCursor* Cursor, const PlvCachedEntry* Child, ULONG Position, PUSHORT Size, NTSTATUS* Status)
{
    // The record is built in a block of its own, so its Size is known before the output is touched
    // and the output may start at an odd offset.
    PlvEntryInfo* Info = NULL;
    *Status = PlvEntryInfo_FromDirEntry(&Child->Entry, &Info);
    if (!NT_SUCCESS(*Status))
        return Put::Failed;
    *Size = Info->Size;
    Put Result = Put::NoRoom;
    // The tail must fit as well: a record of 100 bytes needs 104 remaining. With less, nothing is
    // written and the caller announces the record in the tail kept free by the one before.
    if ((ULONG)Info->Size + ListTail <= Cursor->Remaining) {
        Info->Index = (USHORT)Position;
        RtlCopyMemory(Cursor->At(), Info, Info->Size);
        Cursor->Remaining -= Info->Size;
        // The u16 0 that ends the list, and the Index beside it that the
        // answer's length counts.
        PutAnnouncement(Cursor->At(), 0, 0);
        Cursor->Records++;
        Result = Put::Written;
    }
    Pool_Free(Info);
    return Result;
}

// The first folder of the key that matches Path.
PlvCachedFolder* MatchedFolder(PlvDeviceState* State, PCUNICODE_STRING Path, const SysuserId* Key,
                               BOOLEAN ParentPathMode)
{
    // A NULL Flink means that the list head was never set up; without this test the loop would
    // follow the NULL pointer.
    if (State->DirCacheFolders.Flink == NULL)
        return NULL;
    for (PLIST_ENTRY Link = State->DirCacheFolders.Flink; Link != &State->DirCacheFolders; Link = Link->Flink) {
        PlvCachedFolder* Folder = PlvUserListNode_FromLink(Link);
        if (PlvFolderMatchesPath(Path, Folder, Key, &Folder->UserKey, ParentPathMode))
            return Folder;
    }
    return NULL;
}

// The key's first folder, whatever its name.
PlvCachedFolder* FirstFolderOfKey(PlvDeviceState* State, const SysuserId* Key)
{
    if (State->DirCacheFolders.Flink == NULL)
        return NULL;
    for (PLIST_ENTRY Link = State->DirCacheFolders.Flink; Link != &State->DirCacheFolders; Link = Link->Flink) {
        PlvCachedFolder* Folder = PlvUserListNode_FromLink(Link);
        if (UserKey_Equal(&Folder->UserKey, Key))
            return Folder;
    }
    return NULL;
}

// ---- The handle texts of an expire pass ----
struct HandleText {
    // Link has to stay the first field, since FreeTexts hands the bare link address to Pool_Free.
    LIST_ENTRY Link;
    // In bytes; Text carries no terminator, so it can only be read together with Length.
    USHORT Length;
    WCHAR Text[1];
};

HandleText* FindText(PLIST_ENTRY Texts, PCUNICODE_STRING Text)
{
    for (PLIST_ENTRY Link = Texts->Flink; Link != Texts; Link = Link->Flink) {
        HandleText* Node = CONTAINING_RECORD(Link, HandleText, Link);
        UNICODE_STRING Held = {Node->Length, Node->Length, Node->Text};
        if (RtlEqualUnicodeString(&Held, Text, FALSE))
            return Node;
    }
    return NULL;
}

BOOLEAN AddText(PLIST_ENTRY Texts, PCUNICODE_STRING Text)
{
    // An empty or already held text counts as added. Each text is therefore listed at most once,
    // and a single DropText removes it for good.
    if (Text->Length == 0 || FindText(Texts, Text) != NULL)
        return TRUE;
    auto* Node = (HandleText*)Pool_Alloc(offsetof(HandleText, Text) + Text->Length, PLV_TAG_MISC);
    if (Node == NULL)
        return FALSE;
    // The text is copied because the child it comes from is freed later in the same pass.
    Node->Length = Text->Length;
    RtlCopyMemory(Node->Text, Text->Buffer, Text->Length);
    InsertTailList(Texts, &Node->Link);
    return TRUE;
}

void DropText(HandleText* Node)
{
    RemoveEntryList(&Node->Link);
    Pool_Free(Node);
}

void FreeTexts(PLIST_ENTRY Texts)
{
    while (!IsListEmpty(Texts))
        Pool_Free(RemoveHeadList(Texts));
}

// ---- Path elements ----
// Copies the text behind the head at *Cursor characters; bytes only, as the
// output need not be aligned.
PlvPathText PutPathText(PUCHAR Area, PCUNICODE_STRING Text, PULONG Cursor)
{
    // Offsets count characters from the end of the head, while Length counts bytes. A handle of 4
    // characters gets Length 8 and offset 0 and moves the cursor to 5, which leaves one character
    // behind the text for the terminator.
    PlvPathText Slot = {Text->Length, (USHORT)*Cursor};
    if (Text->Length != 0)
        RtlCopyMemory(Area + *Cursor * sizeof(WCHAR), Text->Buffer, Text->Length);
    *Cursor += Text->Length / sizeof(WCHAR) + 1;
    return Slot;
}

// One element with Index, when it and the list's tail fit.
BOOLEAN PutPathElement(ListCursor* Cursor, USHORT Index, PCUNICODE_STRING Handle, PCUNICODE_STRING Long,
                       PCUNICODE_STRING Short)
{
    // The sum is formed in 32 bits, so three long texts cannot wrap it before it is compared with
    // the largest value that the 16-bit Size can hold.
    ULONG Size = PLV_PATH_ELEMENT_FIXED_SIZE + Handle->Length + Long->Length + Short->Length;
    if (Size > MAXUSHORT || Size + ListTail > Cursor->Remaining)
        return FALSE;
    PUCHAR At = Cursor->At();
    // The zeros act as terminators between the texts, because PutPathText copies the characters
    // alone.
    RtlZeroMemory(At, Size);
    PlvPathElement Head;
    Head.Size = (USHORT)Size;
    Head.Index = Index;
    ULONG Chars = 0;
    Head.ObjectHandle = PutPathText(At + sizeof Head, Handle, &Chars);
    Head.LongName = PutPathText(At + sizeof Head, Long, &Chars);
    Head.ShortName = PutPathText(At + sizeof Head, Short, &Chars);
    // The head is filled in a local and copied last: its slots are known only after the texts are
    // placed, and the output may be unaligned.
    RtlCopyMemory(At, &Head, sizeof Head);
    Cursor->Remaining -= Size;
    Cursor->Records++;
    return TRUE;
}

BOOLEAN PutEntryElement(ListCursor* Cursor, USHORT Index, const PlvDirEntry* Entry)
{
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    return PutPathElement(Cursor, Index, &Handle, &Long, &Short);
}

// The first child whose ObjectHandle is one of the listed parents.
PlvCachedEntry* FindParent(PlvCachedFolder* Folder, PCUNICODE_STRING Parents)
{
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
        // Parents can list several handles. The folder's order decides which cached parent is
        // found, not the order in that list; children without a handle are passed over.
        if (Own.Length != 0 && PlvHandleList_Contains(Parents, &Own))
            return Child;
    }
    return NULL;
}

}  // namespace

NTSTATUS PlvDirectoryCache_HomePath(const PlvServerMap* Map, UString* Path)
{
    UNICODE_STRING Server = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
    // A ServerName of srv gives \PLV@srv\Home. When a later append fails, Path keeps what was put
    // in before, and the caller still has to free it.
    if (!UString_Assign(Path, u"\\PLV@", -1) || !UString_AppendUniStr(Path, &Server) ||
        !UString_Append(Path, u"\\Home", -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

NTSTATUS PlvDirectoryCache_HomePathOfMap(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex, UString* Path)
{
    PlvMapSelector Selector;
    RtlZeroMemory(&Selector, sizeof Selector);
    Selector.SysuserId = *Key;
    // The map is looked up by the key and its handle; the other selector fields stay zero.
    // ServerMap_FindIndex fills a local copy, so no pointer into the map table is kept.
    Selector.LookupFlags = MAPSELECT_HANDLE;
    Selector.Handle = MapIndex;
    PlvServerMap Map;
    if (ServerMap_FindIndex(State, &Selector, &Map) < 0)
        return STATUS_INVALID_PARAMETER;
    return PlvDirectoryCache_HomePath(&Map, Path);
}

NTSTATUS PlvDirectoryCache_RemoveFolders(PlvDeviceState* State, PCUNICODE_STRING Path, const SysuserId* Key)
{
    if (State->DirCacheFolders.Flink == NULL)
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Link = State->DirCacheFolders.Flink;
    while (Link != &State->DirCacheFolders) {
        PlvCachedFolder* Folder = PlvUserListNode_FromLink(Link);
        // The next link is read before the folder can be freed. The walk goes on after a match, so
        // every matching folder is dropped, not just the first.
        Link = Link->Flink;
        if (PlvFolderMatchesPath(Path, Folder, Key, &Folder->UserKey, FALSE))
            PlvUserList_FreeNode(Folder);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

// Works in two walks under one hold of the lock: the first frees the aged children and notes their
// parents' text, the second dates back the parent that is still cached. The texts are kept in a
// private list because the freed entries can no longer be read.
NTSTATUS PlvDirectoryCache_ExpireUser(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex, PCWSTR Text,
                                      BOOLEAN ParentPathMode)
{
    if (DirCache_LevelAtLeast(4))
        return STATUS_NO_MORE_ENTRIES;
    UString Path;
    AString_Init(&Path);
    LIST_ENTRY Parents;
    InitializeListHead(&Parents);
    UNICODE_STRING Under;
    RtlInitUnicodeString(&Under, Text);
    NTSTATUS Status = STATUS_SUCCESS;
    if (MapIndex != 0) {
        Status = PlvDirectoryCache_HomePathOfMap(State, Key, MapIndex, &Path);
        if (!NT_SUCCESS(Status))
            goto Exit;
    }
    {
        LONGLONG Now = DirCache_Now();
        LONGLONG Limit = (LONGLONG)PlvDirEntriesCacheExpirePassSeconds * PLV_DIRCACHE_TICKS_PER_SECOND;
        // Stays in place until a first child is freed, so a missing folder and a folder with
        // nothing old enough give the same answer.
        Status = STATUS_NO_SUCH_FILE;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvCachedFolder* Folder =
            MapIndex != 0 ? MatchedFolder(State, &Path, Key, ParentPathMode) : FirstFolderOfKey(State, Key);
        PLIST_ENTRY Link = Folder != NULL ? Folder->Children.Flink : NULL;
        while (Folder != NULL && Link != &Folder->Children) {
            PlvCachedEntry* Child = PlvCachedEntry_FromLink(Link);
            // Taken before the tests, since Child may be freed at the end of this round.
            Link = Link->Flink;
            const PlvDirEntry* Entry = &Child->Entry;
            UNICODE_STRING Own = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
            UNICODE_STRING Above = PlvDirEntry_Text(Entry, Entry->ParentHandles);
            // A child with stamp 0 does not age, and one exactly Limit old stays. The parents'
            // text is compared as a whole and with case, so an entry listing two parents matches
            // only when Text lists the same two in the same form.
            if (Entry->CacheStamp == 0 || Now - Entry->CacheStamp <= Limit ||
                !RtlEqualUnicodeString(&Above, &Under, FALSE))
                continue;
            // Above points into Child, so its text has to be saved before the child is freed. As
            // each match has the same text as Under, the list holds at most one text, and none
            // when Under is empty.
            if (!AddText(&Parents, &Above)) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            // A folder that expired itself is not dated back.
            HandleText* Expired = FindText(&Parents, &Own);
            if (Expired != NULL)
                DropText(Expired);
            // The index and the list must both let go of the child before its memory is returned.
            DirIndex_Remove(Child);
            RemoveEntryList(&Child->Link);
            Pool_Free(Child);
            Status = STATUS_SUCCESS;
        }
        // The parents of what expired start to age for every shorter limit.
        if (Status == STATUS_SUCCESS && !IsListEmpty(&Parents)) {
            PlvCachedEntry* Child;
            FOR_EACH_CHILD(Folder, Child)
            {
                UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
                HandleText* Parent = FindText(&Parents, &Own);
                if (Parent != NULL) {
                    // The parent is now exactly Limit old: not yet expired by the strict test
                    // above, but beyond any smaller limit, and beyond this one as soon as time
                    // moves on. A parent whose stamp was 0 starts to age here.
                    Child->Entry.CacheStamp = Now - Limit;
                    // Dropping the text after the first hit means that only the first child with
                    // this handle is dated back.
                    DropText(Parent);
                }
            }
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
Exit:
    // Reached with the lock released on every path; texts whose parent is not cached are still in
    // the list and are freed here.
    FreeTexts(&Parents);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirectoryCache_ListChildrenInfo(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                            PCWSTR Parent, SHORT Start, BOOLEAN ParentPathMode, ULONG OutLength,
                                            PVOID Out, PULONG Information)
{
    *Information = 0;
    if (OutLength < ListTail)
        return STATUS_INVALID_PARAMETER;
    // The output already reads as an empty list if the map lookup or the first record fails.
    PutU16((PUCHAR)Out, 0);
    UString Path;
    AString_Init(&Path);
    UNICODE_STRING Under;
    RtlInitUnicodeString(&Under, Parent);
    ListCursor Cursor = {(PUCHAR)Out, OutLength, OutLength, 0};
    BOOLEAN Stopped = FALSE;
    NTSTATUS Status = PlvDirectoryCache_HomePathOfMap(State, Key, MapIndex, &Path);
    if (!NT_SUCCESS(Status))
        goto Exit;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    {
        PlvCachedFolder* Folder = MatchedFolder(State, &Path, Key, ParentPathMode);
        ULONG Position = 0;
        PlvCachedEntry* Child;
        if (Folder != NULL) {
            FOR_EACH_CHILD(Folder, Child)
            {
                // Position counts all children of the folder, not just those of Parent, so an
                // announced position can serve as the next Start. If children 0 and 2 belong to
                // Parent, the records get Index 0 and 2; should the second not fit, the caller
                // goes on with Start 2. A negative Start behaves like 0.
                if ((LONG)Position >= Start && PlvDirEntry_HasParent(&Child->Entry, &Under)) {
                    USHORT Size = 0;
                    Put Result = PutEntryInfo(&Cursor, Child, Position, &Size, &Status);
                    // Status now holds the conversion's error, so Information stays 0 even if
                    // earlier records were already written to the output.
                    if (Result == Put::Failed) {
                        Stopped = TRUE;
                        break;
                    }
                    if (Result == Put::NoRoom) {
                        // The caller asks again with a larger buffer or a later start.
                        PutAnnouncement(Cursor.At(), Size, (USHORT)(Position | PLV_CACHECTL_INDEX_MORE));
                        // When not even the first record fits, the announcement itself is the
                        // first record and carries both bits.
                        MarkFirst(Cursor.Out, PLV_CACHECTL_INDEX_PARTIAL);
                        Stopped = TRUE;
                        break;
                    }
                }
                Position++;
            }
        }
        // Records is also 0 when the first matching child did not fit. Stopped tells the two cases
        // apart, or the announcement just written would be overwritten by an empty answer.
        if (!Stopped && Cursor.Records == 0) {
            // A cached parent without cached children.
            Status = Folder != NULL && DirCache_FindByHandle(Folder, &Under) != NULL ? STATUS_SUCCESS
                                                                                      : STATUS_NO_SUCH_FILE;
            if (NT_SUCCESS(Status))
                PutAnnouncement(Cursor.At(), 0, PLV_CACHECTL_INDEX_MORE);
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status))
        *Information = Cursor.Information();
Exit:
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirectoryCache_ListUserEntries(PlvDeviceState* State, const SysuserId* Key, ULONG Start, ULONG OutLength,
                                           PVOID Out, PULONG Information)
{
    *Information = 0;
    if (OutLength < ListTail)
        return STATUS_INVALID_PARAMETER;
    PutU16((PUCHAR)Out, 0);
    ListCursor Cursor = {(PUCHAR)Out, OutLength, OutLength, 0};
    // Kept until a child at or beyond Start is reached. PutEntryInfo reports through PutStatus, so
    // that its success does not replace this value by itself.
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = FirstFolderOfKey(State, Key);
    ULONG Position = 0;
    PlvCachedEntry* Child;
    if (Folder != NULL) {
        FOR_EACH_CHILD(Folder, Child)
        {
            // The count moves on even for skipped children, which is why the current child's
            // position is Position - 1 below. With Start 2, children 0 and 1 are skipped and the
            // third gets Index 2.
            if (Position++ < Start)
                continue;
            USHORT Size = 0;
            NTSTATUS PutStatus;
            Put Result = PutEntryInfo(&Cursor, Child, Position - 1, &Size, &PutStatus);
            if (Result == Put::Failed) {
                Status = PutStatus;
                break;
            }
            // Set before the room test: an answer that holds nothing but the announcement of a too
            // large record is a success of four bytes.
            Status = STATUS_SUCCESS;
            if (Result == Put::NoRoom) {
                // The Index carries no position here. Positions run without gaps from Start, so
                // the record that did not fit is at Start plus the number of records received.
                PutAnnouncement(Cursor.At(), Size, PLV_CACHECTL_INDEX_USER_MORE);
                break;
            }
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status))
        *Information = Cursor.Information();
    return Status;
}

NTSTATUS PlvDirectoryCache_ListPathElements(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                            PCWSTR Handle, BOOLEAN ParentPathMode, ULONG OutLength, PVOID Out,
                                            PULONG Information)
{
    *Information = 0;
    if (OutLength < ListTail)
        return STATUS_INVALID_PARAMETER;
    // Closes the list before anything is in it, so the output is well formed if the lookup below
    // fails.
    PutAnnouncement((PUCHAR)Out, 0, PLV_CACHECTL_INDEX_MORE);
    UString Path;
    AString_Init(&Path);
    UNICODE_STRING Object;
    RtlInitUnicodeString(&Object, Handle);
    ListCursor Cursor = {(PUCHAR)Out, OutLength, OutLength, 0};
    NTSTATUS Status = PlvDirectoryCache_HomePathOfMap(State, Key, MapIndex, &Path);
    if (!NT_SUCCESS(Status))
        goto Exit;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    {
        PlvCachedFolder* Folder = MatchedFolder(State, &Path, Key, ParentPathMode);
        PlvCachedEntry* Current = Folder != NULL ? DirCache_FindByHandle(Folder, &Object) : NULL;
        // Cleared only when the walk arrives at an entry without parents. A missing parent or the
        // limit on elements leaves it set.
        BOOLEAN Partial = TRUE;
        Status = Current != NULL ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
        // The limit also ends the walk when cached entries name each other as parents in a circle.
        while (Current != NULL && Cursor.Records < PLV_PATH_ELEMENTS_MAX) {
            if (!PutEntryElement(&Cursor, (USHORT)Cursor.Records, &Current->Entry)) {
                // Information remains 0, so elements already copied to the output are not
                // reported.
                Status = STATUS_BUFFER_TOO_SMALL;
                break;
            }
            UNICODE_STRING Parents = PlvDirEntry_Text(&Current->Entry, Current->Entry.ParentHandles);
            if (Parents.Length == 0) {
                Partial = FALSE;
                break;
            }
            PlvCachedEntry* Parent = FindParent(Folder, &Parents);
            // One record means that only the object itself has been written. Further up, a missing
            // parent just ends the walk, without an element that names it.
            if (Parent == NULL && Cursor.Records == 1) {
                // The object's own parent is not cached: name it by its text.
                UNICODE_STRING Empty = {0, 0, NULL};
                // The result is not needed: if this element does not fit, the answer holds the
                // object alone and is still marked partial.
                PutPathElement(&Cursor, 1, &Parents, &Empty, &Empty);
            }
            Current = Parent;
        }
        if (NT_SUCCESS(Status)) {
            // The closing element also tells the number of elements. An object with two cached
            // ancestors up to the top gives Index 0, 1 and 2, then Size 0 with Index 3 combined
            // with the MORE bit.
            PutAnnouncement(Cursor.At(), 0, (USHORT)(Cursor.Records | PLV_CACHECTL_INDEX_MORE));
            if (Partial)
                MarkFirst(Cursor.Out, PLV_CACHECTL_INDEX_PARTIAL);
            *Information = Cursor.Information();
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    AString_Free(&Path);
    return Status;
}
