// What the listings share: the item type a property-id mask selects, and
// the container records that begin a listing loaded whole.
#include "items/itemfields.h"
#include "items/listings.h"

#include "items/enumobj.h"
#include "itemtesting.h"

#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// The top hex digit alone decides: 0x2FFFFFFF gives 5 although all its lower bits are set, and
// 0x00000001 gives 0. Digits without a type (6, 7, B, E) also give 0, while F gives -1, so callers
// can tell those two answers apart.
TEST(ListingsTest, TheTopFourBitsOfAMaskSelectAnItemType)
{
    const struct {
        DWORD Mask;
        LONG Type;
    } Cases[] = {
        {0x10000000, 14}, {0x2FFFFFFF, 5}, {0x30000001, 10}, {0x40000010, 2}, {0x50000000, 9},
        {0x8000000F, 3},  {0x90000000, 15}, {0xA0000002, 7}, {0xC0000010, 6}, {0xD0000000, 8},
        {0xF0000000, -1}, {0x00000001, 0},  {0x60000000, 0}, {0x70000000, 0}, {0xB0000000, 0}, {0xE0000000, 0},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(LvTypeOfPropIdSelector(C.Mask), C.Type) << std::hex << C.Mask;
}

// A list of records of the given (type, handle, parent count).
CEnumObj* ListOf(std::initializer_list<std::vector<DWORD>> records)
{
    // The list goes back with the reference it was created with, so the caller has to Attach it; a
    // plain assignment that adds a reference would leak it.
    auto* List = new CEnumObj;
    for (const auto& R : records) {
        CItemObj* Item = List->NewItem(false);
        Lvx_Put16(Item->m_infoBlock + LvxAtClass, (WORD)R[0]);
        EXPECT_EQ(Item->put_HandleNum((LONG)R[1]), S_OK);
        EXPECT_EQ(PutHeader(Item, LvxAtParentCount, 4, R[2]), S_OK);
    }
    return List;
}

std::vector<DWORD> HandlesOf(CEnumObj* list)
{
    std::vector<DWORD> Handles;
    // Walks the live records in list order, so a comparison with the result checks both what was
    // dropped and that the order of the rest stayed.
    for (CItemObj* Item = list->FirstLive(); Item != NULL; Item = list->NextLive(Item))
        Handles.push_back(GetHeader(Item, LvxAtId, 4));
    return Handles;
}

TEST(ListingsTest, DroppingTheContainerRecordsLeavesTheMembers)
{
    const struct {
        const char* Case;
        std::initializer_list<std::vector<DWORD>> Records;
        // What stays: in the first case record 11 has a parent count of 2, so it and the two
        // records after it go and 20 and 21 stay. A count of 0 drops the container alone, and a
        // count of 5 with one record behind it empties the list and still returns S_OK.
        std::vector<DWORD> Left;
    } Cases[] = {
        {"a container with two parents", {{2, 11, 2}, {2, 10, 1}, {1, 0, 0}, {3, 20, 1}, {3, 21, 1}}, {20, 21}},
        {"a container at the root", {{2, 10, 0}, {2, 11, 1}, {20, 12, 1}}, {11, 12}},
        {"a container alone", {{2, 13, 0}}, {}},
        {"a parent count past the list", {{2, 11, 5}, {2, 10, 0}}, {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Case);
        LvComPtr<CEnumObj> List;
        List.Attach(ListOf(C.Records));
        EXPECT_EQ(LvDropContainerRecords(List.Get()), S_OK);
        EXPECT_EQ(HandlesOf(List.Get()), C.Left);
    }
    // With no first record there is no parent count to read; the call must still succeed.
    LvComPtr<CEnumObj> Empty = LvComPtr_Make<CEnumObj>();
    EXPECT_EQ(LvDropContainerRecords(Empty.Get()), S_OK);
}
}  // namespace
