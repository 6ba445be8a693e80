/*
 * Checks how the pointer vector places, shares and releases its items, with small numbered pool
 * blocks as the items. A slot index stays fixed while its item is held, so removals leave NULL
 * holes that later adds fill; compacting and reversing do renumber. Tests compare the whole slot
 * array through Slots and follow callback releases through the global Released list. The fixture
 * deletes V and W after each test, so an item held by both must be detached from one of them
 * first.
 */
#include "buffers.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <vector>

namespace {

// A pool item that carries a number.
PVOID NewItem(LONG Value)
{
    auto* Item = static_cast<PLONG>(Pool_Alloc(sizeof(LONG), PLV_TAG_MISC));
    // A failed allocation comes back as NULL, which PtrVector_Add refuses with E_POINTER, so Fill
    // reports it.
    if (Item != NULL)
        *Item = Value;
    return Item;
}

LONG ValueOf(PVOID Item)
{
    return *static_cast<PLONG>(Item);
}

// Collects values in the order of release. SetUp clears it between tests, but within one test it
// keeps growing.
std::vector<LONG> Released;

void RecordAndFree(PVOID Item)
{
    // The value must be read before the block is freed.
    Released.push_back(ValueOf(Item));
    Pool_Free(Item);
}

// Slot contents as numbers, 0 for an empty slot.
std::vector<LONG> Slots(const PtrVector* V)
{
    std::vector<LONG> Out;
    // Walks Capacity and not Count, because items may lie beyond holes. Test items are numbered
    // from 1 so that 0 can stand only for an empty slot.
    for (LONG i = 0; i < V->Capacity; i++)
        Out.push_back(V->Items[i] != NULL ? ValueOf(V->Items[i]) : 0);
    return Out;
}

class PtrVectorTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Released.clear();
        V = PtrVector_New();
        ASSERT_NE(V, nullptr);
    }
    void TearDown() override
    {
        // Both deletes accept a pointer that is already NULL, which is the case for W in tests
        // that don't create it.
        PtrVector_Delete(&V);
        PtrVector_Delete(&W);
        PlvRootTest::TearDown();
    }
    // Adds From to To, both included. A failed ASSERT here leaves only this helper; the calling
    // test runs on.
    void Fill(PtrVector* Vector, LONG From, LONG To)
    {
        for (LONG i = From; i <= To; i++)
            ASSERT_EQ(PtrVector_Add(Vector, NewItem(i), NULL), S_OK);
    }
    PtrVector* V = NULL;
    PtrVector* W = NULL;
};

TEST_F(PtrVectorTest, GrowsByEightSlotsWhenFull)
{
    EXPECT_EQ(V->Capacity, 0);
    EXPECT_EQ(V->Items, nullptr);
    for (LONG i = 0; i < 17; i++) {
        LONG Index = -1;
        ASSERT_EQ(PtrVector_Add(V, NewItem(i + 1), &Index), S_OK);
        EXPECT_EQ(Index, i);
        EXPECT_EQ(V->Count, i + 1);
        // Capacity steps up only when an add finds no room: i = 7 still gives 8, i = 8 gives 16
        // and i = 16 gives 24.
        EXPECT_EQ(V->Capacity, (i / 8 + 1) * 8);
    }
    std::vector<LONG> Expected;
    for (LONG i = 1; i <= 17; i++)
        Expected.push_back(i);
    Expected.resize(24, 0);
    EXPECT_EQ(Slots(V), Expected);
}

// Reserved slots are empty slots like any other: the items keep their
// indices, adds fill the room before the vector grows again, and a request
// the vector already holds (or a shortage of memory) changes nothing.
TEST_F(PtrVectorTest, ReservedSlotsAreEmptyRoomForTheNextAdds)
{
    EXPECT_EQ(PtrVector_Reserve(NULL, 8), E_POINTER);
    Fill(V, 1, 3);
    ASSERT_EQ(PtrVector_Reserve(V, 20), S_OK);
    EXPECT_EQ(V->Capacity, 20);
    EXPECT_EQ(V->Count, 3);
    std::vector<LONG> Expected{1, 2, 3};
    Expected.resize(20, 0);
    EXPECT_EQ(Slots(V), Expected);

    // The array address is kept to show that neither a smaller request nor a failed one replaces
    // the array.
    PVOID* Items = V->Items;
    EXPECT_EQ(PtrVector_Reserve(V, 20), S_OK);
    EXPECT_EQ(PtrVector_Reserve(V, 5), S_OK);
    EXPECT_EQ(V->Items, Items);
    EXPECT_EQ(V->Capacity, 20);
    NtTest_FailAllocations(1);
    EXPECT_EQ(PtrVector_Reserve(V, 40), PLV_E_NO_MEMORY);
    EXPECT_EQ(V->Items, Items);
    EXPECT_EQ(V->Capacity, 20);

    for (LONG i = 4; i <= 20; i++) {
        LONG Index = -1;
        ASSERT_EQ(PtrVector_Add(V, NewItem(i), &Index), S_OK);
        EXPECT_EQ(Index, i - 1);
    }
    EXPECT_EQ(V->Items, Items);
    EXPECT_EQ(V->Capacity, 20);
    // Growth adds eight slots to the present capacity and does not round to a multiple of eight:
    // 20 becomes 28, not 24.
    ASSERT_EQ(PtrVector_Add(V, NewItem(21), NULL), S_OK);
    EXPECT_EQ(V->Capacity, 28);
    EXPECT_EQ(V->Count, 21);
}

TEST_F(PtrVectorTest, EmptiedSlotsAreFilledFirst)
{
    Fill(V, 1, 5);
    ASSERT_EQ(PtrVector_RemoveAt(V, 2), S_OK);
    // The pointer is fetched before detaching, since the slot no longer holds it afterwards.
    PVOID Fifth = V->Items[4];
    ASSERT_EQ(PtrVector_DetachAt(V, 4), S_OK);
    EXPECT_EQ(V->Count, 3);
    PVOID Detached = NULL;
    EXPECT_EQ(PtrVector_Get(V, 4, &Detached), S_FALSE);
    EXPECT_EQ(Detached, nullptr);
    // Detaching hands the item back to the caller.
    EXPECT_EQ(ValueOf(Fifth), 5);
    Pool_Free(Fifth);

    LONG Index = -1;
    // Slots 2 and 4 are empty and so are 5 to 7; the two adds take 2 and then 4, without growing.
    ASSERT_EQ(PtrVector_Add(V, NewItem(30), &Index), S_OK);
    EXPECT_EQ(Index, 2);
    ASSERT_EQ(PtrVector_Add(V, NewItem(50), &Index), S_OK);
    EXPECT_EQ(Index, 4);
    EXPECT_EQ(V->Count, 5);
    EXPECT_EQ(V->Capacity, 8);
    EXPECT_EQ(Slots(V), (std::vector<LONG>{1, 2, 30, 4, 50, 0, 0, 0}));
}

// However the slots were emptied (removed, detached, compacted away, freed),
// each add takes the lowest empty slot, and only a full vector grows.
TEST_F(PtrVectorTest, EachAddTakesTheLowestEmptySlot)
{
    const struct {
        const char* Name;
        std::vector<LONG> Removed;    // slots emptied, in this order, of 1..10
        bool Compact;
        std::vector<LONG> Slots;      // after adding 21, 22 and 23
    } Cases[] = {
        {"holes made high then low", {6, 1}, false, {1, 21, 3, 4, 5, 6, 22, 8, 9, 10, 23, 0, 0, 0, 0, 0}},
        {"holes made low then high", {1, 6}, false, {1, 21, 3, 4, 5, 6, 22, 8, 9, 10, 23, 0, 0, 0, 0, 0}},
        {"a hole below the last add", {9, 0, 4}, false, {21, 2, 3, 4, 22, 6, 7, 8, 9, 23, 0, 0, 0, 0, 0, 0}},
        {"compacted", {0, 5}, true, {2, 3, 4, 5, 7, 8, 9, 10, 21, 22, 23, 0, 0, 0, 0, 0}},
        {"no holes", {}, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 21, 22, 23, 0, 0, 0}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Drops the array as well as the items, so each row starts from capacity 0 and reaches 16
        // with its ten items.
        PtrVector_FreeItems(V);
        Fill(V, 1, 10);
        for (LONG Index : C.Removed)
            ASSERT_EQ(PtrVector_RemoveAt(V, Index), S_OK);
        if (C.Compact)
            PtrVector_Compact(V);
        // In the third row slots 9, 0 and 4 are empty, so 21 goes to slot 0, 22 to slot 4 and 23
        // to slot 9, whatever the order of removal.
        for (LONG Value : {21, 22, 23})
            ASSERT_EQ(PtrVector_Add(V, NewItem(Value), NULL), S_OK);
        EXPECT_EQ(Slots(V), C.Slots);
        EXPECT_EQ(V->Count, 13 - (LONG)C.Removed.size());
    }
}

TEST_F(PtrVectorTest, SlotAccessChecksItsArguments)
{
    // A vector without a slot array; index 0 on it gives E_POINTER rather than E_INVALIDARG.
    PtrVector Empty = {};
    Fill(V, 1, 3);
    ASSERT_EQ(PtrVector_RemoveAt(V, 1), S_OK);
    PVOID Item = NULL;
    struct Case {
        PtrVector* Vector;
        LONG Index;
        HRESULT Result;
    } Cases[] = {
        {NULL, 0, E_POINTER}, {&Empty, 0, E_POINTER}, {V, -1, E_INVALIDARG},
        {V, 8, E_INVALIDARG}, {V, 1, S_FALSE},        {V, 7, S_FALSE},
    };
    // The range check goes by capacity, 8 here: index 8 is outside, while 7 is a valid slot that
    // happens to be empty and gives S_FALSE. None of these calls changes the vector, so the four
    // can run in turn on the same slot.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Index);
        EXPECT_EQ(PtrVector_Get(C.Vector, C.Index, &Item), C.Result);
        EXPECT_EQ(PtrVector_RemoveAt(C.Vector, C.Index), C.Result);
        EXPECT_EQ(PtrVector_RemoveAtWith(C.Vector, C.Index, RecordAndFree), C.Result);
        EXPECT_EQ(PtrVector_DetachAt(C.Vector, C.Index), C.Result);
    }
    EXPECT_EQ(PtrVector_Get(V, 2, &Item), S_OK);
    EXPECT_EQ(ValueOf(Item), 3);
    EXPECT_EQ(PtrVector_Get(V, 2, NULL), E_POINTER);
    EXPECT_EQ(PtrVector_Add(NULL, Item, NULL), E_POINTER);
    EXPECT_EQ(PtrVector_Add(V, NULL, NULL), E_POINTER);
    // The release callback did not run for a bad index or an empty slot.
    EXPECT_TRUE(Released.empty());
    EXPECT_EQ(V->Count, 2);
}

TEST_F(PtrVectorTest, RemoveByPointerFindsTheHoldingSlot)
{
    Fill(V, 1, 4);
    // Both pointers are read up front, because removal empties the slots they come from.
    PVOID Third = V->Items[2];
    PVOID Fourth = V->Items[3];
    EXPECT_EQ(PtrVector_RemovePtrWith(V, Third, RecordAndFree), S_OK);
    EXPECT_EQ(Released, (std::vector<LONG>{3}));
    EXPECT_EQ(V->Items[2], nullptr);
    EXPECT_EQ(PtrVector_RemovePtr(V, Fourth), S_OK);
    EXPECT_EQ(V->Count, 2);

    // A stack variable, which must never reach a release function; the search has to fail before
    // anything is released.
    LONG NotHeld = 7;
    EXPECT_EQ(PtrVector_RemovePtr(V, &NotHeld), E_INVALIDARG);
    // NULL would match an empty slot; no slot holds it.
    EXPECT_EQ(PtrVector_RemovePtr(V, NULL), E_INVALIDARG);
    EXPECT_EQ(PtrVector_RemovePtrWith(NULL, &NotHeld, RecordAndFree), E_POINTER);
    PtrVector Empty = {};
    // With no slots to search, the pointer is simply not found, so this gives E_INVALIDARG where
    // access by index gives E_POINTER.
    EXPECT_EQ(PtrVector_RemovePtr(&Empty, &NotHeld), E_INVALIDARG);
    EXPECT_EQ(V->Count, 2);
}

TEST_F(PtrVectorTest, FreeingReleasesEveryItemOnce)
{
    Fill(V, 1, 10);
    // Index 3 holds the value 4. It leaves without the callback, so 4 is absent from the released
    // list below.
    ASSERT_EQ(PtrVector_RemoveAt(V, 3), S_OK);
    PtrVector_FreeItemsWith(V, RecordAndFree);
    EXPECT_EQ(Released, (std::vector<LONG>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(V->Count, 0);
    EXPECT_EQ(V->Capacity, 0);
    EXPECT_EQ(V->Items, nullptr);
    // The vector is usable again.
    Fill(V, 1, 2);
    PtrVector_FreeItems(V);
    EXPECT_EQ(V->Count, 0);
    PtrVector_FreeItems(NULL);
}

TEST_F(PtrVectorTest, DeleteClearsTheOwnersPointerFirst)
{
    Fill(V, 1, 3);
    PtrVector_Delete(&V);
    EXPECT_EQ(V, nullptr);
    PtrVector_Delete(&V);

    // PtrVector_DeleteWith gets the address of the whole structure and works on the pointer stored
    // at its start, so Vector has to stay the first member. Other shows that nothing behind the
    // pointer is overwritten.
    struct Holder {
        PtrVector* Vector;
        LONG Other;
    } H = {PtrVector_New(), 9};
    ASSERT_NE(H.Vector, nullptr);
    Fill(H.Vector, 4, 5);
    PtrVector_DeleteWith(&H, RecordAndFree);
    EXPECT_EQ(H.Vector, nullptr);
    EXPECT_EQ(H.Other, 9);
    EXPECT_EQ(Released, (std::vector<LONG>{4, 5}));
    // Vector is NULL by now, so a repeated delete is harmless.
    PtrVector_DeleteWith(&H, RecordAndFree);
}

TEST_F(PtrVectorTest, AppendAllSharesTheItems)
{
    W = PtrVector_New();
    ASSERT_NE(W, nullptr);
    // An empty source is reported as S_FALSE, with nothing appended.
    EXPECT_EQ(PtrVector_AppendAll(V, W), S_FALSE);
    EXPECT_EQ(PtrVector_AppendAll(NULL, W), E_POINTER);
    EXPECT_EQ(PtrVector_AppendAll(V, NULL), E_POINTER);

    Fill(V, 1, 3);
    ASSERT_EQ(PtrVector_RemoveAt(V, 1), S_OK);
    Fill(W, 9, 9);
    EXPECT_EQ(PtrVector_AppendAll(V, W), S_OK);
    // The hole in V is skipped, not copied: 1 and 3 land side by side after the 9.
    EXPECT_EQ(Slots(W), (std::vector<LONG>{9, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(W->Items[1], V->Items[0]);
    // The items are shared now: W lets go of them without freeing.
    ASSERT_EQ(PtrVector_DetachAt(W, 1), S_OK);
    // TearDown deletes both vectors, so an item left in W would be freed twice. Detaching slot 1
    // does not shift the rest, which is why the second item is still at index 2.
    ASSERT_EQ(PtrVector_DetachAt(W, 2), S_OK);

    PtrVector* Full = PtrVector_New();
    ASSERT_NE(Full, nullptr);
    Fill(Full, 1, 8);
    // All eight slots of Full are taken, so the first append must grow the array, and that
    // allocation fails. Full ends up with its own items only and can be deleted normally.
    NtTest_FailAllocations(1);
    EXPECT_EQ(PtrVector_AppendAll(V, Full), PLV_E_NO_MEMORY);
    EXPECT_EQ(Full->Count, 8);
    PtrVector_Delete(&Full);
}

// Copies an item; fails (E_FAIL) for the number 13.
HRESULT CopyItem(PVOID Item, PVOID* New, PVOID Context)
{
    if (ValueOf(Item) == 13)
        return E_FAIL;
    // Counted after the check for 13, so a refused item does not add to the total.
    ++*static_cast<PLONG>(Context);
    *New = NewItem(ValueOf(Item) * 10);
    return *New != NULL ? S_OK : PLV_E_NO_MEMORY;
}

TEST_F(PtrVectorTest, AddConvertedStopsAtTheFirstFailure)
{
    W = PtrVector_New();
    ASSERT_NE(W, nullptr);
    LONG Calls = 0;
    EXPECT_EQ(PtrVector_AddConverted(V, W, CopyItem, &Calls), S_FALSE);
    EXPECT_EQ(PtrVector_AddConverted(V, W, NULL, &Calls), E_POINTER);
    EXPECT_EQ(PtrVector_AddConverted(NULL, W, CopyItem, &Calls), E_POINTER);

    Fill(V, 1, 2);
    EXPECT_EQ(PtrVector_AddConverted(V, W, CopyItem, &Calls), S_OK);
    EXPECT_EQ(Slots(W), (std::vector<LONG>{10, 20, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Calls, 2);

    // V now holds 1, 2, 13 and 14. Conversion stops at 13 and never reaches 14, so Calls rises
    // from 2 to 4. The copies made before the failure stay in W; they are not rolled back.
    Fill(V, 13, 14);
    PtrVector_FreeItems(W);
    EXPECT_EQ(PtrVector_AddConverted(V, W, CopyItem, &Calls), E_FAIL);
    EXPECT_EQ(Slots(W), (std::vector<LONG>{10, 20, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Calls, 4);
}

TEST_F(PtrVectorTest, CompactAndReverseKeepEveryItem)
{
    Fill(V, 1, 10);
    for (LONG Index : {0, 3, 4, 8})
        ASSERT_EQ(PtrVector_RemoveAt(V, Index), S_OK);
    // Slots 0, 3, 4 and 8 held 1, 4, 5 and 9. The other six items move down in order, and the
    // capacity stays 16.
    PtrVector_Compact(V);
    EXPECT_EQ(Slots(V), (std::vector<LONG>{2, 3, 6, 7, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(PtrVector_RemoveAt(V, 1), S_OK);
    // The slots hold 2, a hole, 6, 7, 8, 10 at this point. Reversing also closes the hole, so the
    // items end up in slots 0 to 4.
    PtrVector_Reverse(V);
    EXPECT_EQ(Slots(V), (std::vector<LONG>{10, 8, 7, 6, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(V->Count, 5);

    PtrVector Empty = {};
    PtrVector_Compact(&Empty);
    PtrVector_Reverse(&Empty);
    PtrVector_Reverse(NULL);
}

TEST_F(PtrVectorTest, ShortMemoryLeavesTheVectorUnchanged)
{
    NtTest_FailAllocations(1);
    EXPECT_EQ(PtrVector_New(), nullptr);

    Fill(V, 1, 8);
    PVOID* Items = V->Items;
    // Made before the failure is armed, so that the failure hits the growth of the array and not
    // the item.
    PVOID Ninth = NewItem(9);
    ASSERT_NE(Ninth, nullptr);
    NtTest_FailAllocations(1);
    LONG Index = -1;
    EXPECT_EQ(PtrVector_Add(V, Ninth, &Index), PLV_E_NO_MEMORY);
    EXPECT_EQ(Index, -1);
    EXPECT_EQ(V->Items, Items);
    EXPECT_EQ(V->Capacity, 8);
    EXPECT_EQ(V->Count, 8);
    // After the failed add the item still belongs to the caller, who can offer the same pointer
    // again.
    ASSERT_EQ(PtrVector_Add(V, Ninth, &Index), S_OK);
    EXPECT_EQ(Index, 8);
}

TEST_F(PtrVectorTest, BufferFreeClearsTheRecord)
{
    // The record lives on the stack and only Data comes from the pool, so Buffer_Free releases the
    // data and resets the record.
    CountedBlock Block = {12, Pool_Alloc(12, PLV_TAG_MISC)};
    ASSERT_NE(Block.Data, nullptr);
    Buffer_Free(&Block);
    EXPECT_EQ(Block.Data, nullptr);
    EXPECT_EQ(Block.Length, 0u);
    // Data is NULL after the first call, so the second has nothing to free.
    Buffer_Free(&Block);
    Buffer_Free(NULL);
}

} // namespace
