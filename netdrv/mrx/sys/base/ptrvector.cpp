// Pointer vectors: empty slots (NULL) are filled before the slot array grows,
// so an index handed out stays valid until its item is removed. The lowest
// slot that may be empty is remembered, so that filling a vector of n items
// looks at each slot once instead of n times in all.
#include "buffers.h"
#include "pool.h"

namespace {

constexpr LONG GrowthSlots = 8;

void PoolRelease(PVOID Item)
{
    Pool_Free(Item);
}

// Valid indexes are 0 to Capacity - 1. A vector without a slot array gives E_POINTER for any
// index, not E_INVALIDARG.
HRESULT CheckSlot(PtrVector* Vector, LONG Index)
{
    if (Vector == NULL || Vector->Items == NULL)
        return E_POINTER;
    if (Index < 0 || Index >= Vector->Capacity)
        return E_INVALIDARG;
    return S_OK;
}

// Empties a slot; the item goes to Release unless that is NULL.
HRESULT ClearSlot(PtrVector* Vector, LONG Index, PTRVECTOR_RELEASE Release)
{
    HRESULT Result = CheckSlot(Vector, Index);
    if (Result != S_OK)
        return Result;
    PVOID Item = Vector->Items[Index];
    if (Item == NULL)
        return S_FALSE;
    // The slot, Count and FirstFree are settled before Release runs, so a callback that looks at
    // the vector no longer finds the item.
    Vector->Items[Index] = NULL;
    Vector->Count--;
    if (Index < Vector->FirstFree)
        Vector->FirstFree = Index;
    if (Release != NULL)
        Release(Item);
    return S_OK;
}

HRESULT RemoveItem(PtrVector* Vector, PVOID Item, PTRVECTOR_RELEASE Release)
{
    if (Vector == NULL)
        return E_POINTER;
    // NULL marks an empty slot, so no slot "holds" it.
    if (Item == NULL || Vector->Items == NULL)
        return E_INVALIDARG;
    // Only the first slot that holds Item is cleared; the same pointer in a later slot stays.
    for (LONG i = 0; i < Vector->Capacity; i++) {
        if (Vector->Items[i] == Item)
            return ClearSlot(Vector, i, Release);
    }
    return E_INVALIDARG;
}

// Release is called without a NULL test, unlike in ClearSlot. The vector itself survives, empty,
// and can be filled again.
void FreeAll(PtrVector* Vector, PTRVECTOR_RELEASE Release)
{
    if (Vector == NULL)
        return;
    if (Vector->Items != NULL) {
        for (LONG i = 0; i < Vector->Capacity; i++) {
            if (Vector->Items[i] != NULL) {
                Release(Vector->Items[i]);
                Vector->Items[i] = NULL;
                Vector->Count--;
            }
        }
        Pool_Free(Vector->Items);
    }
    Vector->Items = NULL;
    Vector->Capacity = 0;
    Vector->FirstFree = 0;
}

} // namespace

PtrVector* PtrVector_New()
{
    // No field is set here: the vector relies on a zero-filled block to start with no slots and no
    // items.
    return static_cast<PtrVector*>(Pool_Alloc(sizeof(PtrVector), PLV_TAG_MISC));
}

HRESULT PtrVector_Add(PtrVector* Vector, PVOID Item, PLONG Index)
{
    if (Vector == NULL || Item == NULL)
        return E_POINTER;
    // No slot below FirstFree is empty, so the search starts there. With slots 0 to 7 full,
    // removing index 3 sets FirstFree to 3; the next add takes slot 3 and sets it to 4, and the
    // one after passes 4 to 7 and grows the array to 16.
    LONG Slot = Vector->FirstFree > 0 && Vector->FirstFree <= Vector->Capacity ? Vector->FirstFree : 0;
    while (Slot < Vector->Capacity && Vector->Items[Slot] != NULL)
        Slot++;
    if (Slot == Vector->Capacity) {
        if (Vector->Capacity > MAXLONG - GrowthSlots)
            return PLV_E_NO_MEMORY;
        // Pool_Realloc frees the old array only once the new one is filled, so on failure the
        // vector still has its items. A success moves the array: pointers into Items go stale,
        // indexes do not.
        auto* Items = static_cast<PVOID*>(Pool_Realloc(Vector->Items, (SIZE_T)Vector->Capacity * sizeof(PVOID),
                                                       GrowthSlots * sizeof(PVOID), PLV_TAG_MISC));
        if (Items == NULL)
            return PLV_E_NO_MEMORY;
        Vector->Items = Items;
        Vector->Capacity += GrowthSlots;
    }
    Vector->Items[Slot] = Item;
    Vector->Count++;
    Vector->FirstFree = Slot + 1;
    if (Index != NULL)
        *Index = Slot;
    return S_OK;
}

HRESULT PtrVector_Reserve(PtrVector* Vector, LONG Slots)
{
    if (Vector == NULL)
        return E_POINTER;
    // Never shrinks: a smaller or negative Slots succeeds without a change.
    if (Slots <= Vector->Capacity)
        return S_OK;
    // The new slots come zeroed: they are empty.
    auto* Items = static_cast<PVOID*>(Pool_Realloc(Vector->Items, (SIZE_T)Vector->Capacity * sizeof(PVOID),
                                                   (SIZE_T)(Slots - Vector->Capacity) * sizeof(PVOID), PLV_TAG_MISC));
    if (Items == NULL)
        return PLV_E_NO_MEMORY;
    Vector->Items = Items;
    Vector->Capacity = Slots;
    return S_OK;
}

HRESULT PtrVector_Get(PtrVector* Vector, LONG Index, PVOID* Item)
{
    if (Item == NULL)
        return E_POINTER;
    // When this check fails, *Item is left untouched; an empty slot instead gives S_FALSE with
    // *Item set to NULL. The vector still holds an item returned here.
    HRESULT Result = CheckSlot(Vector, Index);
    if (Result != S_OK)
        return Result;
    *Item = Vector->Items[Index];
    return *Item != NULL ? S_OK : S_FALSE;
}

HRESULT PtrVector_RemoveAt(PtrVector* Vector, LONG Index)
{
    return ClearSlot(Vector, Index, PoolRelease);
}

HRESULT PtrVector_RemovePtr(PtrVector* Vector, PVOID Item)
{
    return RemoveItem(Vector, Item, PoolRelease);
}

HRESULT PtrVector_RemoveAtWith(PtrVector* Vector, LONG Index, PTRVECTOR_RELEASE Release)
{
    return ClearSlot(Vector, Index, Release);
}

HRESULT PtrVector_RemovePtrWith(PtrVector* Vector, PVOID Item, PTRVECTOR_RELEASE Release)
{
    return RemoveItem(Vector, Item, Release);
}

HRESULT PtrVector_DetachAt(PtrVector* Vector, LONG Index)
{
    // The item is neither released nor returned, so the caller must already have its pointer.
    return ClearSlot(Vector, Index, NULL);
}

void PtrVector_FreeItems(PtrVector* Vector)
{
    FreeAll(Vector, PoolRelease);
}

void PtrVector_FreeItemsWith(PtrVector* Vector, PTRVECTOR_RELEASE Release)
{
    FreeAll(Vector, Release);
}

void PtrVector_Delete(PtrVector** Vector)
{
    if (Vector == NULL)
        return;
    PtrVector* Owned = *Vector;
    *Vector = NULL;
    FreeAll(Owned, PoolRelease);
    Pool_Free(Owned);
}

void PtrVector_DeleteWith(PVOID Holder, PTRVECTOR_RELEASE Release)
{
    if (Holder == NULL)
        return;
    // Holder is the address of the PtrVector pointer, passed untyped, and not the vector itself.
    auto** Field = static_cast<PtrVector**>(Holder);
    PtrVector* Owned = *Field;
    *Field = NULL;
    FreeAll(Owned, Release);
    Pool_Free(Owned);
}

namespace {

// Room for Extra more items at once, still in whole steps of growth: adding
// them one by one grows the vector a step at a time, copying it each time.
HRESULT MakeRoomFor(PtrVector* Vector, LONG Extra)
{
    if (Vector->Capacity - Vector->Count >= Extra)
        return S_OK;
    // Leaves space for the rounding below, so neither the sum nor the rounded value can exceed
    // MAXLONG.
    if (Vector->Count > MAXLONG - GrowthSlots - Extra)
        return PLV_E_NO_MEMORY;
    LONG Needed = Vector->Count + Extra;
    // Rounds up to a multiple of 8: for 13, 13 % 8 is 5 and 3 is added, giving 16. The outer
    // remainder keeps 16 at 16 instead of 24.
    return PtrVector_Reserve(Vector, Needed + (GrowthSlots - Needed % GrowthSlots) % GrowthSlots);
}

} // namespace

HRESULT PtrVector_AppendAll(PtrVector* From, PtrVector* To)
{
    if (From == NULL || To == NULL)
        return E_POINTER;
    // Reserving first means that a lack of memory shows before To has received an item.
    HRESULT Result = MakeRoomFor(To, From->Count);
    if (Result != S_OK)
        return Result;
    Result = S_FALSE;
    for (LONG i = 0; i < From->Capacity; i++) {
        if (From->Items[i] == NULL)
            continue;
        // Only the pointer is copied, so both vectors now hold the item and just one of them may
        // release it. S_FALSE remains the result when From has no items.
        Result = PtrVector_Add(To, From->Items[i], NULL);
        if (Result != S_OK)
            return Result;
    }
    return Result;
}

HRESULT PtrVector_AddConverted(PtrVector* From, PtrVector* To, PTRVECTOR_CONVERT Converter, PVOID Context)
{
    if (From == NULL || To == NULL || Converter == NULL)
        return E_POINTER;
    HRESULT Result = MakeRoomFor(To, From->Count);
    if (Result != S_OK)
        return Result;
    Result = S_FALSE;
    for (LONG i = 0; i < From->Capacity; i++) {
        if (From->Items[i] == NULL)
            continue;
        PVOID NewItem = NULL;
        // Any result but S_OK, S_FALSE included, ends the walk; items converted before it stay in
        // To. S_OK with NewItem still NULL ends it too, with E_POINTER from PtrVector_Add.
        Result = Converter(From->Items[i], &NewItem, Context);
        if (Result != S_OK)
            return Result;
        Result = PtrVector_Add(To, NewItem, NULL);
        if (Result != S_OK)
            return Result;
    }
    return Result;
}

void PtrVector_Compact(PtrVector* Vector)
{
    if (Vector == NULL || Vector->Items == NULL)
        return;
    LONG To = 0;
    for (LONG From = 0; From < Vector->Capacity; From++) {
        PVOID Item = Vector->Items[From];
        if (Item == NULL)
            continue;
        // Cleared before the write, because From and To may be the same slot; the other order
        // would lose the item. {A, NULL, B} becomes {A, B, NULL}, so indexes handed out earlier
        // may no longer match.
        Vector->Items[From] = NULL;
        Vector->Items[To++] = Item;
    }
    Vector->FirstFree = To;
}

void PtrVector_Reverse(PtrVector* Vector)
{
    // The swap below takes Count - 1 as the last item's index, which holds only without gaps.
    PtrVector_Compact(Vector);
    if (Vector == NULL || Vector->Items == NULL)
        return;
    for (LONG Low = 0, High = Vector->Count - 1; Low < High; Low++, High--) {
        PVOID Item = Vector->Items[Low];
        Vector->Items[Low] = Vector->Items[High];
        Vector->Items[High] = Item;
    }
}

void Buffer_Free(CountedBlock* Block)
{
    if (Block == NULL)
        return;
    Pool_Free(Block->Data);
    // The CountedBlock itself stays with the caller. With Data NULL, a second call frees nothing.
    Block->Data = NULL;
    Block->Length = 0;
}
