/*
 * Checks an array of COM object pointers in slots: how slots are filled, emptied and packed, how a
 * cursor walks them, and which steps take or give back a reference. The elements are objects of
 * the fixture that only count, so the tests can read the exact number after an Add, a GetAt or the
 * end of the list. Each object starts at one reference, the test's own, and must be back at one
 * when the collection has let go. The last test runs the variant that does not count, where the
 * numbers must not move at all.
 */
#include "support/objcollection.h"

#include "testing/plvtest.h"

#include <type_traits>
#include <vector>

namespace {
// Counts its references; the test reads the count after every step.
struct Counted final : IUnknown {
    explicit Counted(int tag) : Tag(tag) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return (ULONG)++References; }
    // Reaching zero deletes nothing: the objects belong to the fixture's vector, and their counts
    // are read after the collection has released them.
    ULONG Release() override { return (ULONG)--References; }

    int Tag;
    int References = 1;
};

// The tags of the slots in order, 0 for an empty slot.
template <class C> std::vector<int> Slots(const C& Collection)
{
    std::vector<int> Tags;
    for (int i = 0; i < Collection.GetCapacity(); i++) {
        Counted* Element;
        HRESULT Hr = Collection.GetAt(i, &Element);
        Tags.push_back(Hr == S_OK ? Element->Tag : 0);
        // Only CObjCollection hands out a reference from GetAt. Releasing for the uncounted
        // collection too would take away the test's own reference and spoil the counts checked
        // later.
        if (Hr == S_OK && std::is_same_v<C, CObjCollection<Counted>>)
            Element->Release();
    }
    return Tags;
}

class ObjCollectionTest : public PlvRootTest {
protected:
    // Tags are the index plus one, so Objects[3] shows up as 4 in Slots, and 0 stays free to mean
    // an empty slot. The vector is not resized, which keeps the element addresses held by the
    // lists valid.
    std::vector<Counted> Objects{Counted(1), Counted(2), Counted(3), Counted(4), Counted(5), Counted(6),
                                 Counted(7), Counted(8), Counted(9), Counted(10)};
};

TEST_F(ObjCollectionTest, AddTakesTheFirstEmptySlotAndGrowsByEight)
{
    CObjCollection<Counted> List;
    Counted* Out = &Objects[0];
    EXPECT_EQ(List.GetAt(0, &Out), E_POINTER);    // no slots yet
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(List.Add(NULL), E_POINTER);
    // Eight adds fill the first block of slots; the ninth makes the array grow to 16 while indexes
    // 0 to 8 stay as handed out.
    for (int i = 0; i < 9; i++) {
        int Index = -1;
        ASSERT_EQ(List.Add(&Objects[i], &Index), S_OK);
        EXPECT_EQ(Index, i);
        EXPECT_EQ(Objects[i].References, 2);
    }
    EXPECT_EQ(List.GetCapacity(), 16);
    EXPECT_EQ(List.GetCount(), 9);
    ASSERT_EQ(List.RemoveAt(3), S_OK);
    EXPECT_EQ(Objects[3].References, 1);
    EXPECT_EQ(List.RemoveAt(3), S_FALSE);
    int Index = -1;
    // Slot 3 is the first hole, so the object tagged 10 lands there and not at index 9, behind the
    // others.
    ASSERT_EQ(List.Add(&Objects[9], &Index), S_OK);
    EXPECT_EQ(Index, 3);
    EXPECT_EQ((Slots(List)), (std::vector<int>{1, 2, 3, 10, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0}));

    // GetAt hands out a reference of its own.
    ASSERT_EQ(List.GetAt(0, &Out), S_OK);
    // Three references: the test's, the list's and the one GetAt just gave, which the Release
    // below returns.
    EXPECT_EQ(Objects[0].References, 3);
    Out->Release();
    // Slot 12 lies inside the capacity of 16 but is empty, which is S_FALSE with a null pointer;
    // 16 and -1 lie outside and are errors.
    EXPECT_EQ(List.GetAt(12, &Out), S_FALSE);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(List.GetAt(16, &Out), E_INVALIDARG);
    EXPECT_EQ(List.GetAt(-1, &Out), E_INVALIDARG);
    EXPECT_EQ(List.RemoveAt(16), E_INVALIDARG);
    EXPECT_EQ(List.GetAt(0, NULL), E_POINTER);

    List.DeleteAll();
    EXPECT_EQ(List.GetCapacity(), 0);
    EXPECT_EQ(List.GetCount(), 0);
    for (const Counted& C : Objects)
        EXPECT_EQ(C.References, 1) << C.Tag;
    // DeleteAll gives up the slot array too, so the answer is the one for a list without slots,
    // E_POINTER, and not the one for a bad index.
    EXPECT_EQ(List.RemoveAt(0), E_POINTER);
}

TEST_F(ObjCollectionTest, DestructionReleasesEveryElement)
{
    {
        // The inner block ends the list's life before the counts are read.
        CObjCollection<Counted> List;
        List.Add(&Objects[0]);
        List.Add(&Objects[1]);
        List.Add(&Objects[1]);    // twice: two references
        EXPECT_EQ(Objects[1].References, 3);
    }
    EXPECT_EQ(Objects[0].References, 1);
    EXPECT_EQ(Objects[1].References, 1);
}

TEST_F(ObjCollectionTest, RemoveByIdentityAndCompactKeepOrder)
{
    CObjCollection<Counted> List;
    // A list without slots answers E_POINTER; once it has slots, an object it does not hold gives
    // E_INVALIDARG.
    EXPECT_EQ(List.Remove(&Objects[0]), E_POINTER);
    for (int i = 0; i < 6; i++)
        List.Add(&Objects[i]);
    EXPECT_EQ(List.Remove(&Objects[7]), E_INVALIDARG);
    EXPECT_EQ(List.IndexOf(&Objects[4]), 4);
    ASSERT_EQ(List.Remove(&Objects[1]), S_OK);
    // Removing leaves a hole and shifts nothing, so index 3 still means Objects[3]. The slots now
    // hold 1, 0, 3, 0, 5, 6, and Compact closes the two holes without changing the order.
    ASSERT_EQ(List.RemoveAt(3), S_OK);
    EXPECT_EQ(List.IndexOf(&Objects[1]), -1);
    List.Compact();
    EXPECT_EQ((Slots(List)), (std::vector<int>{1, 3, 5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(List.GetCount(), 4);
    EXPECT_EQ(Objects[1].References, 1);
    EXPECT_EQ(Objects[4].References, 2);
}

TEST_F(ObjCollectionTest, CursorWalksTheElementsInOrder)
{
    CObjCollection<Counted> List;
    EXPECT_EQ(List.Reset(), S_FALSE);
    EXPECT_EQ(List.GetPosition(), 0);
    for (int i = 0; i < 4; i++)
        List.Add(&Objects[i]);
    List.RemoveAt(1);
    ASSERT_EQ(List.Reset(), S_OK);    // packs first
    // Positions count from one and name the element that Next will give; the hole at slot 1 is
    // gone, so three elements remain. After each step the position reads 2, then 3, then 0 when
    // none is left.
    EXPECT_EQ(List.GetPosition(), 1);
    std::vector<int> Walked;
    std::vector<int> Positions;
    Counted* Element;
    while (List.Next(&Element) == S_OK) {
        Walked.push_back(Element->Tag);
        Positions.push_back(List.GetPosition());
        EXPECT_EQ(Element->References, 3);    // the list's and the one handed out
        Element->Release();
    }
    EXPECT_EQ(Element, nullptr);
    EXPECT_EQ(Walked, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Positions, (std::vector<int>{2, 3, 0}));

    // Removing the current element ends the walk instead of leaving it on a released object.
    ASSERT_EQ(List.Reset(), S_OK);
    ASSERT_EQ(List.Next(&Element), S_OK);
    Element->Release();
    // Objects[1] was removed earlier, so the first Next gives Objects[0] and the cursor already
    // stands on Objects[2].
    EXPECT_EQ(List.GetCurrent(), &Objects[2]);
    ASSERT_EQ(List.Remove(&Objects[2]), S_OK);
    EXPECT_EQ(List.GetCurrent(), nullptr);
    EXPECT_EQ(List.Next(&Element), S_FALSE);
}

TEST_F(ObjCollectionTest, UncountedCollectionLeavesReferencesAlone)
{
    CObjCollectionNoRef<Counted> List;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(List.Add(&Objects[i]), S_OK);
    // Pointers from GetAt and Next carry no reference in this variant, so nothing here calls
    // Release.
    Counted* Out;
    ASSERT_EQ(List.GetAt(1, &Out), S_OK);
    EXPECT_EQ(Out, &Objects[1]);
    ASSERT_EQ(List.RemoveAt(0), S_OK);
    ASSERT_EQ(List.Reset(), S_OK);
    ASSERT_EQ(List.Next(&Out), S_OK);
    EXPECT_EQ(Out, &Objects[1]);
    EXPECT_EQ((Slots(List)), (std::vector<int>{2, 3, 0, 0, 0, 0, 0, 0}));
    List.DeleteAll();
    for (const Counted& C : Objects)
        EXPECT_EQ(C.References, 1) << C.Tag;
}
}
