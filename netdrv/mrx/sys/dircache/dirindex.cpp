// The child index of the directory cache's folders (dirindex.h).
#include "dirindex.h"

#include "entryrecord.h"
#include "pool.h"
#include "textutil.h"
#include "userlist.h"

// A fixed table: chains stay short up to tens of thousands of children, and
// the index never has to grow under the lock.
constexpr ULONG PLV_DIR_INDEX_BUCKETS = 2048;

// One pool block holds all list heads. The chains are circular lists through these heads, so the
// block must not be moved or copied while entries are linked. NextOrder is the last order number
// given out; it only grows, and removing a child does not give its number back.
struct PlvDirIndex {
    ULONGLONG NextOrder;
    LIST_ENTRY ByLong[PLV_DIR_INDEX_BUCKETS];
    LIST_ENTRY ByShort[PLV_DIR_INDEX_BUCKETS];
    LIST_ENTRY ByParent[PLV_DIR_INDEX_BUCKETS];
    LIST_ENTRY SeveralParents;
};

namespace {

// FNV-1a over the parent text as it is.
ULONG HashOfParent(PCUNICODE_STRING Parent)
{
    // A NULL parent and an empty one both leave the start value unchanged, so they share a bucket,
    // as ParentIs also treats them alike. Case is kept, because ParentIs compares parents exactly.
    ULONG Hash = 2166136261u;
    ULONG ParentChars = Parent != NULL ? Parent->Length / sizeof(WCHAR) : 0;
    for (ULONG I = 0; I < ParentChars; I++)
        Hash = (Hash ^ Parent->Buffer[I]) * 16777619u;
    return Hash;
}

// Then over the name upcased, so that names equal ignoring case fall into
// one bucket.
ULONG BucketOf(PCUNICODE_STRING Parent, PCUNICODE_STRING Name)
{
    // The extra step with 0xFFFF marks the border between parent and name. Without it parent "ab"
    // with name "c" would always hash like parent "a" with name "bc".
    ULONG Hash = (HashOfParent(Parent) ^ 0xFFFF) * 16777619u;
    for (ULONG I = 0; I < Name->Length / sizeof(WCHAR); I++)
        Hash = (Hash ^ RtlUpcaseUnicodeChar(Name->Buffer[I])) * 16777619u;
    return Hash % PLV_DIR_INDEX_BUCKETS;
}

// The buckets come from the entry's texts as they are now. The child's links must be out of every
// chain beforehand, since InsertHeadList overwrites them without unlinking.
void LinkEntry(PlvDirIndex* Index, PlvCachedEntry* Child, ULONGLONG Order)
{
    const PlvDirEntry* Entry = &Child->Entry;
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    InsertHeadList(&Index->ByLong[BucketOf(&Parents, &Long)], &Child->IndexLinks.ByLong);
    InsertHeadList(&Index->ByShort[BucketOf(&Parents, &Short)], &Child->IndexLinks.ByShort);
    // A list of parents holds a comma (PlvHandleList_Contains).
    PLIST_ENTRY ByParent = UniStr_FindChar(&Parents, u',') >= 0
                               ? &Index->SeveralParents
                               : &Index->ByParent[HashOfParent(&Parents) % PLV_DIR_INDEX_BUCKETS];
    InsertHeadList(ByParent, &Child->IndexLinks.ByParent);
    Child->IndexLinks.Index = Index;
    Child->IndexLinks.Order = Order;
}

// Pointing the link back to itself makes a second removal harmless, as it is for an entry that was
// initialized but never indexed.
void Unlink(PLIST_ENTRY Link)
{
    RemoveEntryList(Link);
    InitializeListHead(Link);
}

// The whole ParentHandles text must match. An entry under "A-1,B-2" is not found for parent "A-1"
// here, although DirIndex_VisitChildren tests membership.
BOOLEAN ParentIs(const PlvDirEntry* Entry, PCUNICODE_STRING Parent)
{
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    if (Parent == NULL || Parent->Length == 0)
        return Parents.Length == 0;
    return RtlEqualUnicodeString(&Parents, Parent, FALSE);
}

// The chain's best candidate nearer the head than Best.
PlvCachedEntry* ScanChain(PLIST_ENTRY Head, SIZE_T LinkOffset, PCUNICODE_STRING Parent, PCUNICODE_STRING Name,
                          BOOLEAN Short, ULONG AttributeMask, PlvCachedEntry* Best)
{
    for (PLIST_ENTRY Link = Head->Flink; Link != Head; Link = Link->Flink) {
        // LinkOffset must belong to the link that this chain runs through; any other offset gives
        // a wrong entry address.
        PlvCachedEntry* Child = (PlvCachedEntry*)((PUCHAR)Link - LinkOffset);
        const PlvDirEntry* Entry = &Child->Entry;
        // A chain is not sorted by Order, because DirIndex_ReplaceEntry puts an old number at the
        // chain's head. So the whole chain is read: with Best at order 7, an entry of order 5 is
        // skipped before the costlier text compares and one of order 9 is tested.
        if (Best != NULL && Child->IndexLinks.Order <= Best->IndexLinks.Order)
            continue;
        if (AttributeMask != 0 && (Entry->Attributes & AttributeMask) == 0)
            continue;
        UNICODE_STRING Own = PlvDirEntry_Text(Entry, Short ? Entry->ShortName : Entry->LongName);
        if (ParentIs(Entry, Parent) && RtlEqualUnicodeString(&Own, Name, TRUE))
            Best = Child;
    }
    return Best;
}

}  // namespace

void DirIndex_Create(PlvUserListNode* Folder)
{
    PlvDirIndex* Index = (PlvDirIndex*)Pool_Alloc(sizeof(PlvDirIndex), PLV_TAG_MISC);
    if (Index != NULL) {
        Index->NextOrder = 0;
        for (ULONG I = 0; I < PLV_DIR_INDEX_BUCKETS; I++) {
            InitializeListHead(&Index->ByLong[I]);
            InitializeListHead(&Index->ByShort[I]);
            InitializeListHead(&Index->ByParent[I]);
        }
        InitializeListHead(&Index->SeveralParents);
    }
    Folder->Index = Index;
}

void DirIndex_Free(PlvUserListNode* Folder)
{
    // Children still linked keep pointers into the freed block, so none of them may go through
    // DirIndex_Remove or DirIndex_ReplaceEntry afterwards.
    Pool_Free(Folder->Index);
    Folder->Index = NULL;
}

void DirIndex_InitEntry(PlvCachedEntry* Child)
{
    InitializeListHead(&Child->IndexLinks.ByLong);
    InitializeListHead(&Child->IndexLinks.ByShort);
    InitializeListHead(&Child->IndexLinks.ByParent);
    Child->IndexLinks.Index = NULL;
    Child->IndexLinks.Order = 0;
}

void DirIndex_Add(PlvUserListNode* Folder, PlvCachedEntry* Child)
{
    PlvDirIndex* Index = Folder->Index;
    if (Index == NULL)
        return;
    // The counter rises before use, so the first child gets 1.
    LinkEntry(Index, Child, ++Index->NextOrder);
}

void DirIndex_Remove(PlvCachedEntry* Child)
{
    Unlink(&Child->IndexLinks.ByLong);
    Unlink(&Child->IndexLinks.ByShort);
    Unlink(&Child->IndexLinks.ByParent);
    Child->IndexLinks.Index = NULL;
}

void DirIndex_ReplaceEntry(PlvCachedEntry* Old, PlvCachedEntry* New)
{
    // Index must be read before DirIndex_Remove clears it. Linking comes after the removal, so a
    // changed name or parent lands in its new bucket, also when New is Old, while the kept order
    // leaves its rank among equal names as it was.
    PlvDirIndex* Index = Old->IndexLinks.Index;
    ULONGLONG Order = Old->IndexLinks.Order;
    DirIndex_Remove(Old);
    if (Index != NULL)
        LinkEntry(Index, New, Order);
}

PlvCachedEntry* DirIndex_FindChild(PlvUserListNode* Folder, PCUNICODE_STRING Parent, PCUNICODE_STRING Name,
                                   ULONG AttributeMask)
{
    PlvDirIndex* Index = Folder->Index;
    ULONG Bucket = BucketOf(Parent, Name);
    // The same bucket number serves both tables, as both hash parent and name alike. The long-name
    // match is passed on to the short-name scan, which replaces it only with a child of larger
    // order.
    PlvCachedEntry* Best = ScanChain(&Index->ByLong[Bucket], offsetof(PlvCachedEntry, IndexLinks.ByLong), Parent,
                                     Name, FALSE, AttributeMask, NULL);
    // At most 12 characters: it may be an 8.3 name.
    if (Name->Length <= 24)
        Best = ScanChain(&Index->ByShort[Bucket], offsetof(PlvCachedEntry, IndexLinks.ByShort), Parent, Name, TRUE,
                         AttributeMask, Best);
    return Best;
}

ULONG DirIndex_VisitChildren(PlvUserListNode* Folder, PCUNICODE_STRING Parent,
                             void (*Visit)(PlvCachedEntry* Child, PVOID Context), PVOID Context)
{
    PlvDirIndex* Index = Folder->Index;
    // A child's ByParent link is on just one of these two lists, so no child is visited twice.
    PLIST_ENTRY Heads[] = {&Index->ByParent[HashOfParent(Parent) % PLV_DIR_INDEX_BUCKETS], &Index->SeveralParents};
    ULONG Count = 0;
    for (PLIST_ENTRY Head : Heads) {
        for (PLIST_ENTRY Link = Head->Flink; Link != Head; Link = Link->Flink) {
            PlvCachedEntry* Child = CONTAINING_RECORD(Link, PlvCachedEntry, IndexLinks.ByParent);
            // The test is needed for both lists: different parents can share a bucket, and the
            // side list mixes entries of all parent sets. The next link is read after Visit
            // returns, so the child must still be linked then.
            if (PlvDirEntry_HasParent(&Child->Entry, Parent)) {
                Visit(Child, Context);
                Count++;
            }
        }
    }
    return Count;
}
