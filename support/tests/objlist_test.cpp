/*
 * Checks the lists of plain C++ pointers: CppObjList, which deletes its elements,
 * CppObjListSimple, which leaves them alone, and the string lists. Ownership is proved by a
 * counter that each destroyed element raises. The counter is a local of the test, so it can still
 * be read after elements and lists are gone.
 */
#include "support/bstring.h"
#include "support/objlist.h"

#include "testing/plvtest.h"

namespace {
class ObjListTest : public PlvRootTest {};

struct Tracked {
    // The counter is only pointed to and must outlive the element, since the destructor writes to
    // it.
    explicit Tracked(int* Deleted) : m_deleted(Deleted) {}
    virtual ~Tracked() { ++*m_deleted; }
    int* m_deleted;
};

TEST_F(ObjListTest, SlotsFillHolesFirstAndGrowByEight)
{
    int Deleted = 0;
    CppObjList<Tracked> List;
    int Index = -1;
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(List.Add(new Tracked(&Deleted), &Index), S_OK);
        EXPECT_EQ(Index, i);
    }
    EXPECT_EQ(List.GetCapacity(), 16);
    EXPECT_EQ(List.GetCount(), 9);
    ASSERT_EQ(List.RemoveAt(3), S_OK);
    EXPECT_EQ(Deleted, 1);
    EXPECT_EQ(List.RemoveAt(3), S_FALSE);
    // The hole at 3 is filled before the free slots from 9 on.
    ASSERT_EQ(List.Add(new Tracked(&Deleted), &Index), S_OK);
    EXPECT_EQ(Index, 3);

    Tracked* Element = NULL;
    EXPECT_EQ(List.GetAt(16, &Element), E_INVALIDARG);
    EXPECT_EQ(List.GetAt(-1, &Element), E_INVALIDARG);
    EXPECT_EQ(List.GetAt(12, &Element), S_FALSE);
    EXPECT_EQ(Element, nullptr);
    EXPECT_EQ(List.GetAt(8, &Element), S_OK);
    EXPECT_NE(Element, nullptr);
    EXPECT_EQ(List.Add(NULL), E_POINTER);

    CppObjList<Tracked> Target;
    // Moving passes on the pointers and deletes nothing: Deleted goes from 1, for the element
    // removed at slot 3, to 10 only when Target drops its nine.
    List.MoveTo(Target);
    EXPECT_EQ(List.GetCount(), 0);
    EXPECT_EQ(List.GetAt(0, &Element), E_POINTER);
    EXPECT_EQ(Target.GetCount(), 9);
    EXPECT_EQ(Target.DeleteAll(), 0);
    EXPECT_EQ(Deleted, 10);
    // DeleteAll answers 1 when there was nothing to delete and 0 when there was.
    EXPECT_EQ(Target.DeleteAll(), 1);
}

TEST_F(ObjListTest, TheSimpleListOwnsNothing)
{
    int Deleted = 0;
    // Both live on the stack, so a list that deleted them would be freeing memory that never came
    // from new. One is still in the list when the block ends, which covers the destructor as well.
    Tracked A(&Deleted), B(&Deleted);
    {
        CppObjListSimple<Tracked> List;
        EXPECT_EQ(List.RemoveAll(), 1);
        List.Add(&A);
        List.Add(&B);
        EXPECT_EQ(List.RemoveAll(), 0);
        EXPECT_EQ(List.GetCount(), 0);
        List.Add(&A);
    }
    EXPECT_EQ(Deleted, 0);
}

TEST_F(ObjListTest, StringListsAndBStringLists)
{
    TStringList Strings;
    WString* First = Strings.AddNew(u"one");
    ASSERT_NE(First, nullptr);
    Strings.AddNew(u"two");
    WString* Got = NULL;
    ASSERT_EQ(Strings.GetAt(1, &Got), S_OK);
    EXPECT_EQ(std::u16string(Got->GetText()), u"two");
    EXPECT_EQ(Strings.GetCount(), 2);

    // The elements come from new and pass to the list, whose DeleteAll frees them.
    CppObjList<BString> Bstrs;
    Bstrs.Add(new BString(u"x"));
    Bstrs.Add(new BString(u"y"));
    EXPECT_EQ(Bstrs.DeleteAll(), 0);
}
}
