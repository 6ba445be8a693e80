/*
 * Moves items between the entry table and the COM item and enumerator objects, and follows the
 * parent links among the entries. Storing takes an item's record out with BlockOf and writes it
 * under its type and handle; loading goes the other way through HStashWalk_LoadEntryInto. The
 * stored parent fields decide for an entry with one parent, while for one with several the item is
 * usually loaded and its parents are searched. Marks in the table carry the result of a walk to
 * the listing and clearing steps. While file.Busy is set HasParent also detaches, so it must be
 * reset after use.
 */
#include "utility/cache/hstashwalk.h"

#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"
#include "utility/cache/hierarchycache.h"

#include <cstring>
#include <vector>

namespace {
// These two types can have children; the other types are treated as leaves by the walks and the
// completeness tests.
bool IsContainerType(LONG type) { return type == 2 || type == 20; }

HRESULT NewItem(LvComPtr<IItemObj>& item)
{
    return CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, item.PutVoid());
}

HRESULT NewEnum(LvComPtr<IEnumObj>& items)
{
    return CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, items.PutVoid());
}

// A result word's refusal as a failure.
HRESULT Refused(HRESULT hr, LONG result) { return FAILED(hr) ? hr : result != 0 ? E_FAIL : S_OK; }

// A new blank item of the enumerator.
HRESULT AddItem(IEnumObj* items, LvComPtr<IItemObj>& item)
{
    LvComPtr<IDispatch> Made;
    HRESULT Hr = items->newItem(Made.Put());
    return SUCCEEDED(Hr) ? Made.As(IID_IItemObj, &item) : Hr;
}

// The next item, or end set. The enumerator hands out its last item with
// the result 259 and has no position after it (E_UNEXPECTED), so the end
// is the call that gives no item.
HRESULT NextItem(IEnumObj* items, LvComPtr<IItemObj>& item, bool& end)
{
    LONG Result = 0;
    LvComPtr<IDispatch> Got;
    HRESULT Hr = items->Next(&Result, Got.Put());
    end = Hr == E_UNEXPECTED || (SUCCEEDED(Hr) && Got.Get() == NULL);
    if (end)
        return S_OK;
    if (FAILED(Hr))
        return Hr;
    return Got.As(IID_IItemObj, &item);
}

// An empty list rewinds to no position (result 259).
HRESULT Rewind(IEnumObj* items)
{
    LONG Result = 0;
    HRESULT Hr = items->reset(&Result);
    return FAILED(Hr) ? Hr : Result != 0 && Result != ERROR_NO_MORE_ITEMS ? E_UNEXPECTED : S_OK;
}

HRESULT ParentsOf(IItemObj* item, LvComPtr<IEnumObj>& parents)
{
    LvComPtr<IDispatch> Got;
    HRESULT Hr = item->EnumObjects(ItemObjParents, Got.Put());
    return SUCCEEDED(Hr) ? Got.As(IID_IEnumObj, &parents) : Hr;
}

HRESULT TypeAndHandle(IItemObj* item, LONG& type, LONG& handle)
{
    HRESULT Hr = item->get_TypeNum(&type);
    return SUCCEEDED(Hr) ? item->get_HandleNum(&handle) : Hr;
}

// The item's record (its size field bounds it).
HRESULT BlockOf(IItemObj* item, std::vector<BYTE>& block)
{
    LvVariant Value;
    HRESULT Hr = item->GetPropStruct(&Value.Value);
    if (FAILED(Hr))
        return Hr;
    if (Value.Value.vt != (VT_ARRAY | VT_UI1) || Value.Value.parray == NULL)
        return E_UNEXPECTED;
    SAFEARRAY* Array = Value.Value.parray;
    ULONG Bytes = Array->rgsabound[0].cElements;
    const BYTE* Data = (const BYTE*)Array->pvData;
    // Size stays 0 when the array is too short for a header, so the next test refuses it. Bytes
    // after the record are cut off, such as the 4 zeros that SetBlock appends.
    DWORD Size = 0;
    if (Bytes >= LvxHeaderSize)
        memcpy(&Size, Data, 4);
    if (Size < LvxHeaderSize || Size > Bytes)
        return E_UNEXPECTED;
    block.assign(Data, Data + Size);
    return S_OK;
}

// Loads a record into an item (the byte-array form: the record and 4 zeros).
HRESULT SetBlock(IItemObj* item, const BYTE* block)
{
    DWORD Size;
    memcpy(&Size, block, 4);
    LvVariant Value;
    HRESULT Hr = SafeArray_FromBytes(&Value.Value, block, Size, 4);
    if (FAILED(Hr))
        return Hr;
    LONG Result = 0;
    Hr = item->SetPropStruct(Value.Value, &Result);
    // SetPropStruct can succeed as a call and still refuse the record in its result word; both are
    // turned into a failure.
    return FAILED(Hr) ? Hr : Result != 0 ? E_OUTOFMEMORY : S_OK;
}

// A new item holding the entry at index.
HRESULT LoadNewItem(HStashFile& file, LONG index, LvComPtr<IItemObj>& item)
{
    // An index of -1 from a failed lookup ends in SeekEntry's E_INVALIDARG, so callers can pass
    // FindEntry's result directly.
    HRESULT Hr = NewItem(item);
    return SUCCEEDED(Hr) ? HStashWalk_LoadEntryInto(file, item.Get(), index) : Hr;
}

// A new item of the enumerator holding the entry at index, for the server.
HRESULT AddEntryItem(HStashFile& file, IEnumObj* items, LONG index, const HStashItemKey& record)
{
    // The item belongs to the enumerator before its record is loaded. After a failure the list
    // holds an unfinished item, which is why the callers then hand out no list.
    LvComPtr<IItemObj> Item;
    HRESULT Hr = AddItem(items, Item);
    if (SUCCEEDED(Hr))
        Hr = HStashWalk_LoadEntryInto(file, Item.Get(), index);
    if (SUCCEEDED(Hr))
        Hr = Item->put_LVServerMapId((LONG)record.ServerInstance);
    return Hr;
}

// A key without an entry is ignored, because SetMark does nothing for -1.
void MarkKey(HStashFile& file, DWORD key) { file.Table->SetMark(file.Table->FindEntry(key), TRUE); }

HRESULT StoreListedItem(HStashFile& file, IItemObj* item, BOOL complete, LONG* skipped)
{
    // S_FALSE means that the handle does not fit into a key. Such an item is counted and the rest
    // of the list goes on.
    HRESULT Hr = HStashWalk_StoreItem(file, item, complete);
    if (Hr == S_FALSE) {
        (*skipped)++;
        Hr = S_OK;
    }
    return Hr;
}

// An entry's stored parent is this container (for a Collection also a
// stored parent of type 0 with its handle).
bool StoredParentIs(const HStashEntry& entry, LONG type, LONG handle)
{
    // Parent type 0 comes from SetParentFields, for a collection without ancestors. Its entry,
    // with type 0 and handle 0, therefore matches a container of type 2 and handle 0.
    return entry.ParentHandle == (DWORD)handle && (entry.ParentType == type || (type == 2 && entry.ParentType == 0));
}

HRESULT RefreshParentInfo(HStashFile& file, IItemObj* item, DWORD key)
{
    std::vector<BYTE> Block;
    HRESULT Hr = BlockOf(item, Block);
    // The entry is looked up by key again, since storing the item may have moved it to another
    // slot.
    LONG Index = file.Table->FindEntry(key);
    if (SUCCEEDED(Hr) && Index >= 0)
        file.Table->SetParentFields(file.Table->Entry(Index), Block.data());
    return Hr;
}

// Takes a parent out of the item's parents and stores the item again.
HRESULT DetachParent(HStashFile& file, LONG index, IItemObj* item, IItemObj* parent, IEnumObj* parents)
{
    // The key is kept before anything is stored, as the index may no longer name this entry
    // afterwards. The mark is taken off because FindEntry does not accept it.
    DWORD Key = file.Table->GetKey(index) & ~HStashKeyMark;
    LONG Result = 0;
    HRESULT Hr = Refused(parents->RemoveItem(parent, &Result), Result);
    if (SUCCEEDED(Hr))
        Hr = Refused(item->AttachParents(parents, &Result), Result);
    if (SUCCEEDED(Hr))
        Hr = HStashWalk_StoreItem(file, item, TRUE);
    if (SUCCEEDED(Hr))
        Hr = RefreshParentInfo(file, item, Key);
    return Hr;
}

// Marks the entries of the parents still to come.
HRESULT MarkRemainingParents(HStashFile& file, IEnumObj* parents)
{
    // Starts at the enumerator's present position, so the parent just matched and those before it
    // are left unmarked.
    for (;;) {
        LvComPtr<IItemObj> Parent;
        bool End;
        HRESULT Hr = NextItem(parents, Parent, End);
        if (FAILED(Hr) || End)
            return Hr;
        LONG Type, Handle;
        DWORD Key;
        Hr = TypeAndHandle(Parent.Get(), Type, Handle);
        if (FAILED(Hr))
            return Hr;
        if (HStash_MakeKey((DWORD)Type, (DWORD)Handle, &Key))
            MarkKey(file, Key);
    }
}

// 0 (found) when the container is among the entry's item's parents, 1 when
// not, else the failure. Mode 1 marks the parents after it; while the
// file is busy the item is detached from the container.
HRESULT HasParent(HStashFile& file, LONG index, DWORD containerKey, int mode)
{
    LvComPtr<IItemObj> Item;
    LvComPtr<IEnumObj> Parents;
    HRESULT Hr = LoadNewItem(file, index, Item);
    if (SUCCEEDED(Hr))
        Hr = ParentsOf(Item.Get(), Parents);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Parents.Get());
    while (SUCCEEDED(Hr)) {
        LvComPtr<IItemObj> Parent;
        bool End;
        Hr = NextItem(Parents.Get(), Parent, End);
        if (FAILED(Hr))
            return Hr;
        if (End)
            return 1;
        LONG Type, Handle;
        Hr = TypeAndHandle(Parent.Get(), Type, Handle);
        // On a failure the continue leads to the loop condition, which ends the loop, and the
        // failure is returned below.
        if (FAILED(Hr) || (DWORD)Type != (containerKey & 0xFF) || (DWORD)Handle != containerKey >> 8)
            continue;
        if (mode == 1)
            Hr = MarkRemainingParents(file, Parents.Get());
        // The item and its parents are already loaded here, so detaching reuses them. In mode 1
        // the remaining parents were marked first, from the list as it was before the removal.
        if (SUCCEEDED(Hr) && file.Busy)
            Hr = DetachParent(file, index, Item.Get(), Parent.Get(), Parents.Get());
        return FAILED(Hr) ? Hr : 0;
    }
    return Hr;
}

// Sets Busy for the length of one call to make HasParent detach, then restores the former value,
// as a walk that is itself busy may be the caller. Mode 2 sets no marks, and an item that is not
// in the container counts as success.
HRESULT DetachFromParent(HStashFile& file, LONG index, DWORD containerKey)
{
    BOOL Busy = file.Busy;
    file.Busy = TRUE;
    HRESULT Hr = HasParent(file, index, containerKey, 2);
    file.Busy = Busy;
    return FAILED(Hr) ? Hr : S_OK;
}

// Marks the entry of every container the entry's item is filed in besides
// the given one.
HRESULT MarkOtherParents(HStashFile& file, LONG index, DWORD parentKey)
{
    LvComPtr<IItemObj> Item;
    LvComPtr<IEnumObj> Parents;
    HRESULT Hr = LoadNewItem(file, index, Item);
    if (SUCCEEDED(Hr))
        Hr = ParentsOf(Item.Get(), Parents);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Parents.Get());
    while (SUCCEEDED(Hr)) {
        LvComPtr<IItemObj> Parent;
        bool End;
        Hr = NextItem(Parents.Get(), Parent, End);
        if (FAILED(Hr) || End)
            return Hr;
        LONG Type, Handle;
        DWORD Key;
        Hr = TypeAndHandle(Parent.Get(), Type, Handle);
        // The given parent is left out here because MarkItemAndParents marks it separately, and
        // then only when its handle is not 0. Parents whose handle does not fit into a key have no
        // entry to mark.
        if (SUCCEEDED(Hr) && IsContainerType(Type) && HStash_MakeKey((DWORD)Type, (DWORD)Handle, &Key) &&
            Key != parentKey)
            MarkKey(file, Key);
    }
    return Hr;
}

// Marks every entry below the container of key (recursively), guarding
// against cycles with the visited list.
HRESULT MarkSubtree(HStashFile& file, DWORD key)
{
    // The list holds the containers on the path from the start down to here, so finding the key
    // means a cycle. A container reached on two separate paths is walked twice, since its key is
    // popped on the way out.
    if (file.Visited.Find(key) != 0) {
        file.LastStopKey = key;
        return S_OK;
    }
    file.Visited.Push(key);
    LONG Type = (LONG)(key & 0xFF), Handle = (LONG)(key >> 8);
    HStashTable& Table = *file.Table;
    HRESULT Hr = S_OK;
    for (LONG I = 0; SUCCEEDED(Hr) && I < Table.Count(); ++I) {
        // A copy, not a reference: detaching and storing further down can enlarge the vector and
        // move its entries.
        const HStashEntry E = Table.Entry(I);
        if (E.ParentCount == 0)
            continue;
        bool Below, ThroughParents = false;
        // With one parent the stored fields suffice. For key 0x502, type 2 and handle 5, an entry
        // with parent handle 5 lies below; type 1 takes those with parent handle 0. For containers
        // the parent's type is not compared.
        if (E.ParentCount == 1) {
            Below = Type == 1 ? E.ParentHandle == 0
                  : IsContainerType(Type) ? E.ParentHandle == (DWORD)Handle
                                          : E.ParentType == Type && E.ParentHandle == (DWORD)Handle;
        } else {
            // The entry's fields hold just one of its parents. If that is another container, the
            // item has to be loaded and all its parents searched, which costs a read from DATA.
            bool StoredHere = Type == 1 ? E.ParentHandle == 0 : E.ParentHandle == (DWORD)Handle &&
                                                                     (IsContainerType(Type) || E.ParentType == Type);
            if (!StoredHere && (Type == 1 || IsContainerType(Type))) {
                HRESULT Found = HasParent(file, I, key, 1);
                if (FAILED(Found)) {
                    Hr = Found;
                    break;
                }
                Below = Found == 0;
                ThroughParents = true;
            } else if (!StoredHere) {
                Below = false;
            } else if (file.Busy) {
                // During an invalidation an item that is also filed elsewhere loses this parent
                // and keeps its entry, so it is neither marked nor walked into.
                Hr = DetachFromParent(file, I, key);
                continue;
            } else {
                Below = true;
            }
        }
        if (!Below)
            continue;
        // The key is read from the table again because HasParent may have stored the item anew; a
        // slot that was cleared by this gives 0 and is skipped below.
        DWORD EntryKey = Table.GetKey(I) & ~HStashKeyMark;
        // Handle 0 is skipped because the top collection is stored with parent handle 0 and would
        // otherwise count as lying below itself.
        if (EntryKey == key || (EntryKey & 0x7F) == 0 || (EntryKey >> 8) == 0)
            continue;
        if (IsContainerType((LONG)(EntryKey & 0x7F)))
            Hr = MarkSubtree(file, EntryKey);
        // An entry found by searching its parents is not marked itself; HasParent has marked the
        // parents that follow the matched one instead.
        if (SUCCEEDED(Hr) && !ThroughParents)
            Table.SetMark(I, TRUE);
    }
    // Reached after a failure too, since the loop is left by its condition or a break, so pushes
    // and pops stay paired.
    file.Visited.Pop();
    return Hr;
}

// Marks the item's own entry, its other parents and its parent's entry.
HRESULT MarkItemAndParents(HStashFile& file, DWORD key)
{
    LONG Index = file.Table->FindEntry(key);
    // An item without an entry is no error: there is nothing to mark, and the marks from
    // MarkSubtree still count.
    if (Index < 0)
        return S_OK;
    file.Table->SetMark(Index, TRUE);
    const HStashEntry E = file.Table->Entry(Index);
    HRESULT Hr = E.ParentCount > 1 ? MarkOtherParents(file, Index, HStashWalk_ParentKey(E)) : S_OK;
    // Parent handle 0 is the top of the tree, and its entry is left alone.
    if (SUCCEEDED(Hr) && E.ParentHandle != 0)
        MarkKey(file, HStashWalk_ParentKey(E));
    return Hr;
}

// The root (a Collection of handle 0) at the head of a record's parents,
// for an item the cache has with more than one parent and no parent handle.
HRESULT RepairParentChain(const BYTE* block, std::vector<BYTE>& rebuilt)
{
    LvComPtr<IItemObj> Item;
    LvComPtr<IEnumObj> Parents, Fresh;
    LvComPtr<IItemObj> Root;
    HRESULT Hr = NewItem(Item);
    if (SUCCEEDED(Hr))
        Hr = SetBlock(Item.Get(), block);
    if (SUCCEEDED(Hr))
        Hr = ParentsOf(Item.Get(), Parents);
    if (SUCCEEDED(Hr))
        Hr = NewEnum(Fresh);
    // The root is added before the other parents because SetParentFields looks at the first value
    // of the parents property.
    if (SUCCEEDED(Hr))
        Hr = AddItem(Fresh.Get(), Root);
    if (SUCCEEDED(Hr))
        Hr = Root->put_TypeNum(2);
    if (SUCCEEDED(Hr))
        Hr = Root->put_HandleNum(0);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Parents.Get());
    while (SUCCEEDED(Hr)) {
        LvComPtr<IItemObj> Parent, Copy;
        bool End;
        Hr = NextItem(Parents.Get(), Parent, End);
        if (FAILED(Hr) || End)
            break;
        LONG Handle = 0, Result = 0;
        Hr = Parent->get_HandleNum(&Handle);
        // A parent of handle 0 is dropped, as the root already stands first: parents 7, 0, 9
        // become 0, 7, 9, and so do 7, 9.
        if (SUCCEEDED(Hr) && Handle != 0) {
            Hr = AddItem(Fresh.Get(), Copy);
            if (SUCCEEDED(Hr))
                Hr = Refused(Parent->CopyTo(Copy.Get(), 0, &Result), Result);
        }
    }
    LONG Result = 0;
    if (SUCCEEDED(Hr))
        Hr = Refused(Item->AttachParents(Fresh.Get(), &Result), Result);
    // The output is filled in this last step, so after a failure the caller still has its own
    // record to store.
    if (SUCCEEDED(Hr))
        Hr = BlockOf(Item.Get(), rebuilt);
    return Hr;
}

// The item's parents anew: the one with handle first, then the others.
HRESULT RootParentFirst(IItemObj* item, LONG handle)
{
    LvComPtr<IEnumObj> Parents, Fresh;
    HRESULT Hr = ParentsOf(item, Parents);
    if (SUCCEEDED(Hr))
        Hr = Rewind(Parents.Get());
    std::vector<LvComPtr<IItemObj>> Order;
    LONG First = -1;
    while (SUCCEEDED(Hr)) {
        LvComPtr<IItemObj> Parent;
        bool End;
        Hr = NextItem(Parents.Get(), Parent, End);
        if (FAILED(Hr) || End)
            break;
        LONG Handle = 0;
        Hr = Parent->get_HandleNum(&Handle);
        if (Handle == handle && First < 0)
            First = (LONG)Order.size();
        Order.push_back(Parent);
    }
    HRESULT Result = S_FALSE;
    if (SUCCEEDED(Hr) && First >= 0) {
        Hr = NewEnum(Fresh);
        // Sorted holds bare pointers; the references in Order keep the items alive, so Order is
        // cleared after the copying.
        std::vector<IItemObj*> Sorted = {Order[(size_t)First].Get()};
        for (size_t I = 0; I < Order.size(); ++I)
            if ((LONG)I != First)
                Sorted.push_back(Order[I].Get());
        for (size_t I = 0; SUCCEEDED(Hr) && I < Sorted.size(); ++I) {
            LvComPtr<IItemObj> Copy;
            LONG Word = 0;
            Hr = AddItem(Fresh.Get(), Copy);
            if (SUCCEEDED(Hr))
                Hr = Refused(Sorted[I]->CopyTo(Copy.Get(), 0, &Word), Word);
        }
        LONG Word = 0;
        if (SUCCEEDED(Hr))
            Hr = Refused(item->AttachParents(Fresh.Get(), &Word), Word);
        Result = Hr;
    }
    Order.clear();
    // S_FALSE covers both a list without that parent and one that could not be read through; in
    // either case the item keeps its parents as they were.
    return FAILED(Hr) ? S_FALSE : Result;
}
}

BOOL HStashWalk_RecordKey(const HStashItemKey& record, DWORD* key)
{
    return HStash_MakeKey(record.TypeNum, record.HandleNum, key);
}

DWORD HStashWalk_ParentKey(const HStashEntry& entry)
{
    // Type 0 stands for a collection and becomes 2, so an entry with parent type 0 and handle 0
    // gives key 2. Type 20 with handle 3 gives 0x314.
    return (entry.ParentType != 0 ? entry.ParentType : 2u) | entry.ParentHandle << 8;
}

HRESULT HStashWalk_LoadEntryInto(HStashFile& file, IItemObj* item, LONG index)
{
    HRESULT Hr = file.Table->SeekEntry(index);
    HGLOBAL Block = NULL;
    if (SUCCEEDED(Hr))
        Hr = file.Table->ReadNextEntryData(&Block);
    // S_FALSE would pass as a success without a block, and SetBlock would then read from NULL.
    if (Hr == S_FALSE)
        Hr = E_UNEXPECTED;
    if (SUCCEEDED(Hr))
        Hr = SetBlock(item, (const BYTE*)Block);
    // SetBlock works on an array made from these bytes, so the block can be freed whether or not
    // loading succeeded.
    if (Block != NULL)
        GlobalFree(Block);
    return Hr;
}

HRESULT HStashWalk_LoadItem(HStashFile& file, const HStashItemKey& record, IDispatch** out)
{
    DWORD Key;
    if (!HStashWalk_RecordKey(record, &Key))
        return E_INVALIDARG;
    LvComPtr<IItemObj> Item;
    // An item that is not cached fails with E_INVALIDARG, the same answer as for a handle that
    // does not fit into a key.
    HRESULT Hr = LoadNewItem(file, file.Table->FindEntry(Key), Item);
    if (SUCCEEDED(Hr))
        Hr = Item->put_LVServerMapId((LONG)record.ServerInstance);
    if (SUCCEEDED(Hr))
        Hr = Item->QueryInterface(IID_IDispatch, (void**)out);
    return Hr;
}

// Builds the container's item and attaches an enumerator with its cached children. Entries with
// one parent are chosen by their stored fields; those with several are added on trial, asked
// through IsChildOf, and taken out again when they do not belong. Any failure ends the call
// without a result.
HRESULT HStashWalk_LoadContainer(HStashFile& file, const HStashItemKey& record, IDispatch** out)
{
    DWORD Key;
    if (!HStashWalk_RecordKey(record, &Key))
        return E_INVALIDARG;
    LONG Type = (LONG)record.TypeNum, Handle = (LONG)record.HandleNum;
    LvComPtr<IItemObj> Container;
    LvComPtr<IEnumObj> Children;
    HRESULT Hr = LoadNewItem(file, file.Table->FindEntry(Key), Container);
    if (SUCCEEDED(Hr))
        Hr = Container->put_LVServerMapId((LONG)record.ServerInstance);
    if (SUCCEEDED(Hr))
        Hr = NewEnum(Children);
    for (LONG I = 0; SUCCEEDED(Hr) && I < file.Table->Count(); ++I) {
        const HStashEntry E = file.Table->Entry(I);
        // The top collection is stored with parent type 0, so this test does not make it a child
        // of itself when the container has type 2 and handle 0.
        bool Child = E.ParentCount == 1 && ((Type == 1 && E.ParentHandle == 0) ||
                                            (E.ParentType == Type && E.ParentHandle == (DWORD)Handle));
        bool Candidate = E.ParentCount >= 2;
        if (!Child && !Candidate)
            continue;
        LvComPtr<IItemObj> Item;
        Hr = AddItem(Children.Get(), Item);
        if (SUCCEEDED(Hr))
            Hr = HStashWalk_LoadEntryInto(file, Item.Get(), I);
        if (SUCCEEDED(Hr))
            Hr = Item->put_LVServerMapId((LONG)record.ServerInstance);
        SHORT Is = 0;
        if (SUCCEEDED(Hr) && Candidate)
            Hr = Item->IsChildOf(Container.Get(), &Is);
        LONG Result = 0;
        if (SUCCEEDED(Hr) && Candidate && Is == 0)
            Hr = Refused(Children->RemoveItem(Item.Get(), &Result), Result);
    }
    LONG Result = 0;
    if (SUCCEEDED(Hr))
        Hr = Refused(Container->Attach(Children.Get(), &Result), Result);
    if (SUCCEEDED(Hr))
        Hr = Container->QueryInterface(IID_IDispatch, (void**)out);
    return Hr;
}

HRESULT HStashWalk_LoadPath(HStashFile& file, const HStashItemKey& record, IDispatch** out)
{
    // A path is built for collections alone, and handle 0 has nothing above it to walk.
    if (record.TypeNum != 2 || record.HandleNum == 0)
        return E_INVALIDARG;
    std::vector<LvComPtr<IItemObj>> Chain;
    file.Visited.Clear();
    HStashItemKey Step = record;
    DWORD Current = record.HandleNum;
    while (Current != 0) {
        Step.TypeNum = 2;
        Step.HandleNum = Current;
        LvComPtr<IDispatch> Got;
        LvComPtr<IItemObj> Container;
        // A container that cannot be loaded ends the walk without an error. The path then begins
        // at the highest one found, and the call fails only when not even the first was cached.
        if (FAILED(HStashWalk_LoadContainer(file, Step, Got.Put())) ||
            FAILED(Got.As(IID_IItemObj, &Container)))
            break;
        // The list holds handles without a type here (5 becomes 0x500), which is enough as the
        // walk looks at type 2 alone. It is cleared before and after so that these values do not
        // mix with the full keys of MarkSubtree.
        DWORD Visit = Current << 8;
        if (file.Visited.Find(Visit) != 0) {
            file.LastStopKey = Visit;
            break;
        }
        file.Visited.Push(Visit);
        LONG Parent = 0;
        if (FAILED(Container->get_Parent(&Parent)))
            break;
        Current = (DWORD)Parent;
        Chain.push_back(Container);
    }
    file.Visited.Clear();
    HRESULT Hr = Chain.empty() ? E_FAIL : S_OK;
    LvComPtr<IEnumObj> Path;
    if (SUCCEEDED(Hr))
        Hr = NewEnum(Path);
    // The chain was collected from the item upwards, so it is attached from the back: a climb
    // through 9, 5 and 2 gives the path 2, 5, 9.
    for (size_t I = Chain.size(); SUCCEEDED(Hr) && I-- > 0;) {
        LONG Result = 0;
        Hr = Chain[I]->put_LVServerMapId((LONG)record.ServerInstance);
        if (SUCCEEDED(Hr))
            Hr = Refused(Path->Attach(Chain[I].Get(), &Result), Result);
    }
    Chain.clear();
    if (SUCCEEDED(Hr))
        Hr = Path->QueryInterface(IID_IDispatch, (void**)out);
    return Hr;
}

HRESULT HStashWalk_ListChildren(HStashFile& file, const HStashItemKey& record, IDispatch** out)
{
    DWORD Key;
    if (!HStashWalk_RecordKey(record, &Key))
        return E_INVALIDARG;
    LvComPtr<IEnumObj> Children;
    HRESULT Hr = NewEnum(Children);
    for (LONG I = 0; SUCCEEDED(Hr) && I < file.Table->Count(); ++I) {
        const HStashEntry E = file.Table->Entry(I);
        bool Child = E.ParentCount != 0 && E.ParentType == record.TypeNum && E.ParentHandle == record.HandleNum;
        if (!Child && E.ParentCount >= 2) {
            // Mode 1 also marks the parents after the match, so a listing can leave marks in the
            // table. file.Busy must be FALSE here, or the listed items would be detached from the
            // container.
            HRESULT Found = HasParent(file, I, Key, 1);
            Hr = FAILED(Found) ? Found : S_OK;
            Child = Found == 0;
        }
        if (SUCCEEDED(Hr) && Child)
            Hr = AddEntryItem(file, Children.Get(), I, record);
    }
    if (SUCCEEDED(Hr))
        Hr = Children->QueryInterface(IID_IDispatch, (void**)out);
    // Marks are taken off after a failure; after a success they stay for the caller.
    if (FAILED(Hr))
        file.Table->UnmarkAll();
    return Hr;
}

// Marks first and lists afterwards: the entries below the item, the item itself and its parents
// get marks, and then each marked entry is added. Marks that were set before the call would be
// listed as well, so the table should hold none at the start.
HRESULT HStashWalk_ListSubtree(HStashFile& file, const HStashItemKey& record, IDispatch** out)
{
    DWORD Key;
    if (!HStashWalk_RecordKey(record, &Key))
        return E_INVALIDARG;
    file.Visited.Clear();
    HRESULT Hr = MarkSubtree(file, Key);
    file.Visited.Clear();
    if (SUCCEEDED(Hr))
        Hr = MarkItemAndParents(file, Key);
    LvComPtr<IEnumObj> Items;
    if (SUCCEEDED(Hr))
        Hr = NewEnum(Items);
    for (LONG I = 0; SUCCEEDED(Hr) && I < file.Table->Count(); ++I)
        if (file.Table->IsMarked(I))
            Hr = AddEntryItem(file, Items.Get(), I, record);
    if (SUCCEEDED(Hr))
        Hr = Items->QueryInterface(IID_IDispatch, (void**)out);
    if (FAILED(Hr))
        file.Table->UnmarkAll();
    return Hr;
}

// Writes the item's record under the key formed from the record's own type and handle. S_FALSE,
// for a handle of 2^24 or more, means that nothing was stored; as a success code it has to be
// tested for separately.
HRESULT HStashWalk_StoreItem(HStashFile& file, IItemObj* item, BOOL complete)
{
    std::vector<BYTE> Block;
    HRESULT Hr = BlockOf(item, Block);
    if (FAILED(Hr))
        return Hr;
    WORD Type;
    DWORD Handle, Key;
    memcpy(&Type, Block.data() + LvxAtClass, 2);
    memcpy(&Handle, Block.data() + LvxAtId, 4);
    if (!HStash_MakeKey(Type, Handle, &Key))
        return S_FALSE;
    // An entry filed in several collections without a parent handle gets
    // the root at the head of its parents.
    LONG Index = file.Table->FindEntry(Key);
    std::vector<BYTE> Rebuilt;
    // When the repair fails, the record is stored as it came.
    if (Index >= 0 && file.Table->Entry(Index).ParentCount > 1 && file.Table->Entry(Index).ParentHandle == 0 &&
        SUCCEEDED(RepairParentChain(Block.data(), Rebuilt)))
        Block.swap(Rebuilt);
    Hr = file.Table->WriteEntryData(Key, Block.data());
    if (FAILED(Hr))
        return Hr;
    // An item of a standard class answers its base type with S_FALSE: the
    // item is stored all the same.
    LONG Base = 0;
    HRESULT Read = item->get_BaseTypeNum(&Base);
    if (FAILED(Read))
        return Read;
    // For a container the state is replaced whole and owner and time become 0, which also ends a
    // hold on the entry. Other items keep what WriteEntryData left. The base type decides, not the
    // type in the key.
    return IsContainerType(Base) ? file.SetEntryInfo(Key, complete ? 0 : HStashChildrenNotLoaded, 0, 0) : S_OK;
}

// Expects the list in a fixed order: the container, its parents, then its items. For a container
// with 2 parents and 3 items, position 0 is stored, 1 and 2 are passed over, and 3 to 5 are
// stored. Bit 4 of putFlags says that the list begins with the items, bit 8 that the container's
// parents are absent.
HRESULT HStashWalk_StoreEnumeration(HStashFile& file, IEnumObj* items, const HStashItemKey& record, DWORD putFlags,
                                    LONG* skipped)
{
    *skipped = 0;
    HRESULT Hr = Rewind(items);
    bool End = false;
    if (SUCCEEDED(Hr) && (putFlags & 4) == 0) {
        LvComPtr<IItemObj> Container;
        Hr = NextItem(items, Container, End);
        // The container is stored as not yet complete, because its children come later in the same
        // list.
        if (SUCCEEDED(Hr) && !End)
            Hr = StoreListedItem(file, Container.Get(), FALSE, skipped);
        LONG Parents = 0;
        if (SUCCEEDED(Hr) && !End && (putFlags & 8) == 0)
            Hr = Container->get_ParentCount(&Parents);
        for (LONG I = 0; SUCCEEDED(Hr) && !End && I < Parents; ++I) {
            LvComPtr<IItemObj> Parent;
            Hr = NextItem(items, Parent, End);
        }
    }
    while (SUCCEEDED(Hr) && !End) {
        LvComPtr<IItemObj> Item;
        Hr = NextItem(items, Item, End);
        if (FAILED(Hr) || End)
            break;
        LONG Base = 0, Parent = 0;
        Hr = Item->get_BaseTypeNum(&Base);
        if (SUCCEEDED(Hr))
            Hr = Item->get_Parent(&Parent);
        // The result is not used: if the root cannot be put first, the item is stored with its
        // parents in their present order.
        if (SUCCEEDED(Hr) && (putFlags & 0x10) && record.HandleNum == 0 && IsContainerType(Base) && Parent != 0)
            RootParentFirst(Item.Get(), 0);
        // Judged against the entries stored so far, so children that come later in the list are
        // not counted. HStashWalk_UpdateCompleteFlags makes up for that afterwards.
        HRESULT Complete = SUCCEEDED(Hr) ? HStashWalk_ChildrenComplete(file, Item.Get()) : Hr;
        Hr = FAILED(Complete) ? Complete : StoreListedItem(file, Item.Get(), Complete == 1, skipped);
    }
    return Hr;
}

// Answers 1 when the table holds as many children as the container reports, 0 when it does not,
// else the failure. As 1 is S_FALSE, callers compare with it instead of using SUCCEEDED. Items
// that are no containers and empty containers are complete.
HRESULT HStashWalk_ChildrenComplete(HStashFile& file, IItemObj* item)
{
    LONG Base = 0, Length = 0, Type, Handle;
    HRESULT Hr = item->get_BaseTypeNum(&Base);
    if (FAILED(Hr))
        return Hr;
    if (!IsContainerType(Base))
        return 1;
    if (SUCCEEDED(item->get_Length(&Length)) && Length == 0)
        return 1;
    Hr = TypeAndHandle(item, Type, Handle);
    if (FAILED(Hr))
        return Hr;
    LONG Count = 0;
    LvComPtr<IEnumObj> Tested;
    Hr = NewEnum(Tested);
    for (LONG I = 0; SUCCEEDED(Hr) && I < file.Table->Count(); ++I) {
        const HStashEntry E = file.Table->Entry(I);
        if (E.ParentCount == 1 && StoredParentIs(E, Type, Handle)) {
            Count++;
        } else if (E.ParentCount >= 2) {
            LvComPtr<IItemObj> Candidate;
            SHORT Is = 0;
            // The candidates stay in Tested whether or not they belong, so that the enumerator can
            // be asked for its own count at the end.
            Hr = AddItem(Tested.Get(), Candidate);
            if (SUCCEEDED(Hr))
                Hr = HStashWalk_LoadEntryInto(file, Candidate.Get(), I);
            if (SUCCEEDED(Hr))
                Hr = Candidate->IsChildOf(item, &Is);
            Count += SUCCEEDED(Hr) && Is != 0;
        }
        // Stops as soon as the number is reached: for a container of 3 items the third match ends
        // the search, and further entries are not loaded.
        if (Count >= Length)
            return 1;
    }
    if (FAILED(Hr))
        return Hr;
    LONG TestedCount = 0, Belong = 0;
    if (SUCCEEDED(Tested->get_Length(&TestedCount)) && TestedCount >= Length &&
        SUCCEEDED(Tested->GetLengthOf(item, 0, &Belong)) && Belong == Length)
        return 1;
    return 0;
}

// Runs over a stored list once more and takes the not-loaded flag from containers whose children
// have meanwhile arrived. It does not set the flag on others. The list has to begin with the
// container and its parents, which are passed over.
HRESULT HStashWalk_UpdateCompleteFlags(HStashFile& file, IEnumObj* items)
{
    HRESULT Hr = Rewind(items);
    bool End = false;
    LvComPtr<IItemObj> First;
    if (SUCCEEDED(Hr))
        Hr = NextItem(items, First, End);
    LONG Parents = 0;
    if (SUCCEEDED(Hr) && !End)
        Hr = First->get_ParentCount(&Parents);
    for (LONG I = 0; SUCCEEDED(Hr) && !End && I < Parents; ++I) {
        LvComPtr<IItemObj> Parent;
        Hr = NextItem(items, Parent, End);
    }
    while (SUCCEEDED(Hr) && !End) {
        LvComPtr<IItemObj> Item;
        Hr = NextItem(items, Item, End);
        if (FAILED(Hr) || End)
            break;
        LONG Base = 0, Type, Handle;
        DWORD Key;
        BYTE State;
        DWORD Owner;
        LONGLONG Time;
        Hr = Item->get_BaseTypeNum(&Base);
        if (SUCCEEDED(Hr))
            Hr = TypeAndHandle(Item.Get(), Type, Handle);
        // Passes over items that are no collections by base type, have no entry or do not carry
        // the flag. After a failure the continue ends the loop through its condition.
        if (FAILED(Hr) || Base != 2 || !HStash_MakeKey((DWORD)Type, (DWORD)Handle, &Key) ||
            FAILED(file.GetEntryInfo(Key, &State, &Owner, &Time)) || (State & HStashChildrenNotLoaded) == 0)
            continue;
        HRESULT Complete = HStashWalk_ChildrenComplete(file, Item.Get());
        if (Complete == 1)
            Hr = file.SetEntryInfo(Key, State & (BYTE)~HStashChildrenNotLoaded, Owner, Time);
        else
            Hr = FAILED(Complete) ? Complete : S_OK;
    }
    return Hr;
}

HRESULT HStashWalk_InvalidateOne(HStashFile& file, const HStashItemKey& record, DWORD mode)
{
    DWORD Key;
    LONG Index = HStashWalk_RecordKey(record, &Key) ? file.Table->FindEntry(Key) : -1;
    if (Index < 0)
        return E_UNEXPECTED;
    const HStashEntry E = file.Table->Entry(Index);
    // An entry with several parents is detached from its stored parent and kept, unless mode has
    // 0x200, which treats it like one with a single parent. In that branch 0x100 marks the entry
    // where otherwise it is cleared.
    if (E.ParentCount < 2 || (mode & 0x200)) {
        if (mode & 0x100)
            file.Table->SetMark(Index, TRUE);
        else
            file.Table->ClearEntry(Key, FALSE);
        return S_OK;
    }
    return DetachFromParent(file, Index, HStashWalk_ParentKey(E));
}

// Marks everything below the item, then the item and its parents, and clears the marked entries if
// asked; otherwise the marks stay for a later step. Items filed in further containers are detached
// during the walk, and taking the marks off after a failure does not undo that.
HRESULT HStashWalk_Invalidate(HStashFile& file, const HStashItemKey& record, BOOL clearMarked)
{
    DWORD Key;
    if (!HStashWalk_RecordKey(record, &Key))
        return E_INVALIDARG;
    file.Busy = TRUE;
    file.Visited.Clear();
    HRESULT Hr = MarkSubtree(file, Key);
    file.Visited.Clear();
    // Reset before the result is looked at, so that a failed walk does not leave later calls
    // detaching items.
    file.Busy = FALSE;
    if (SUCCEEDED(Hr))
        Hr = MarkItemAndParents(file, Key);
    if (FAILED(Hr)) {
        file.Table->UnmarkAll();
        return Hr;
    }
    if (clearMarked)
        file.Table->ClearMarkedEntries();
    return S_OK;
}

// Second half of a refresh: entries were marked earlier, storing an item again removed its mark,
// and what is still marked was not in the new list. Without a record all such entries are cleared,
// else those belonging to the given container.
HRESULT HStashWalk_SweepUnlisted(HStashFile& file, const HStashItemKey* record)
{
    DWORD Key = 0;
    if (record != NULL && !HStashWalk_RecordKey(*record, &Key))
        return E_INVALIDARG;
    file.Busy = TRUE;
    HRESULT Hr = S_OK;
    for (LONG I = 0; SUCCEEDED(Hr) && I < file.Table->Count(); ++I) {
        if (!file.Table->IsMarked(I))
            continue;
        const HStashEntry E = file.Table->Entry(I);
        DWORD EntryKey = E.Key & ~HStashKeyMark;
        if (record == NULL) {
            file.Table->ClearEntry(EntryKey, FALSE);
        } else if (E.ParentCount == 1) {
            if (StoredParentIs(E, (LONG)record->TypeNum, (LONG)record->HandleNum))
                file.Table->ClearEntry(EntryKey, FALSE);
        } else {
            // With Busy set, an item of several parents is taken out of this container and stored
            // again, so it stays cached for the others. A result of 1 means that it is not in the
            // container and is left as it is.
            HRESULT Found = HasParent(file, I, Key, 2);
            Hr = FAILED(Found) ? Found : S_OK;
        }
    }
    file.Busy = FALSE;
    return Hr;
}

// Clearing empties the table at once and gives up the places in DATA; marking keeps the entries
// usable until a sweep removes those that were not stored again.
void HStashWalk_ClearOrMarkAll(HStashFile& file, BOOL clear)
{
    if (clear)
        file.Table->ClearAll();
    else
        file.Table->MarkAll();
}
