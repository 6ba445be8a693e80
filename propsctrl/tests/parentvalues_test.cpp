// The parents of an item object as the control reads and writes them: the
// titles of its parents, and a new parent list made of items by class.
#include "propsctrl/itemvalues.h"
#include "propstesting.h"

#include "items/itemobj.h"

#include "support/bstring.h"
#include "testing/peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
class ParentValuesTest : public PlvRootTest {
protected:
    // Registers the item DLL for each test once the base fixture is ready. The starting -1 makes a
    // run that reports no status fail too.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
};

// Makes the item directly instead of through its registered class. The pair of type and handle is
// what the test later recognizes a parent by.
LvComPtr<CItemObj> NewItem(LONG type, LONG handle, const char16_t* title)
{
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    Item->put_TypeNum(type);
    Item->put_HandleNum(handle);
    LvBstr Title(title);
    Item->put_Title(Title.Get());
    return Item;
}

// Copies an array of texts into a vector. Another variant type is reported and gives an empty
// vector, since parray would then not be an array to read.
std::vector<std::u16string> Titles(const VARIANT& v)
{
    std::vector<std::u16string> Out;
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    if (v.vt != (VT_ARRAY | VT_BSTR))
        return Out;
    LONG Lower = -1, Upper = -1;
    SafeArrayGetLBound(v.parray, 1, &Lower);
    SafeArrayGetUBound(v.parray, 1, &Upper);
    EXPECT_EQ(Lower, 0);
    // The upper bound is inclusive: two titles have the bounds 0 and 1, while an empty array has 0
    // and -1 and skips the loop.
    for (LONG i = Lower; i <= Upper; i++) {
        BSTR Title = NULL;
        SafeArrayGetElement(v.parray, &i, &Title);
        // SafeArrayGetElement hands out a copy of the string that the caller must free. A NULL
        // BSTR is a valid empty text, but must not reach the string's constructor.
        Out.push_back(Title != NULL ? Title : u"");
        SysFreeString(Title);
    }
    return Out;
}

TEST_F(ParentValuesTest, ParentsReplacedByTheItemsGivenAndReadBack)
{
    LvComPtr<CItemObj> Item = NewItem(3, 500, u"Plan.txt");
    LvComPtr<CItemObj> First = NewItem(1, 11, u"Projects");
    LvComPtr<CItemObj> Second = NewItem(1, 12, u"Archive");

    SAFEARRAY* Array = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
    LONG i = 0;
    // The cast by way of IItemObj names which IDispatch of the object is meant. The array takes
    // its own reference to each element, so First and Second keep theirs.
    SafeArrayPutElement(Array, &i, static_cast<IDispatch*>(static_cast<IItemObj*>(First.Get())));
    i = 1;
    SafeArrayPutElement(Array, &i, static_cast<IDispatch*>(static_cast<IItemObj*>(Second.Get())));
    LvVariant Parents;
    Parents.Value.vt = VT_ARRAY | VT_DISPATCH;
    Parents.Value.parray = Array;
    // Success is 1 here, not S_OK as with ReadCoreValue below.
    EXPECT_EQ(WriteCoreValue(Item.Get(), Parents.Value, PropIdParents), 1);

    LONG Count = 0;
    ASSERT_EQ(Item->get_ParentCount(&Count), S_OK);
    EXPECT_EQ(Count, 2);
    LvComPtr<IDispatch> ListDispatch;
    ASSERT_EQ(Item->EnumObjects(1, ListDispatch.Put()), S_OK);
    LvComPtr<IEnumObj> List;
    ASSERT_EQ(ListDispatch.As(IID_IEnumObj, &List), S_OK);
    LONG Result = 0;
    ASSERT_EQ(List->reset(&Result), S_OK);
    // Collected in the order of the enumeration, so the comparison also requires the parents to
    // keep the order of the array.
    std::vector<std::pair<LONG, LONG>> Written;
    for (int n = 0; n < 2; n++) {
        LvComPtr<IDispatch> Entry;
        LvComPtr<IItemObj> Parent;
        ASSERT_EQ(List->Next(&Result, Entry.Put()), S_OK);
        ASSERT_EQ(Entry.As(IID_IItemObj, &Parent), S_OK);
        LONG Type = 0, Handle = 0;
        Parent->get_TypeNum(&Type);
        Parent->get_HandleNum(&Handle);
        Written.push_back({Type, Handle});
    }
    EXPECT_EQ(Written, (std::vector<std::pair<LONG, LONG>>{{1, 11}, {1, 12}}));

    LvVariant Read;
    ASSERT_EQ(ReadCoreValue(Item.Get(), Read.Get(), PropIdParents), S_OK);
    // Checks the kind of array and the number of titles, not their texts.
    EXPECT_EQ(Titles(Read.Value).size(), 2u);
}
}
