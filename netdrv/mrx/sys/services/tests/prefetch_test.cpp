/*
 * Checks how PlvFileReadSLSPrefetch_OnData merges arriving blocks into a vector of separate
 * ranges, each an offset and a length. The fixture owns one PlvPrefetch; a test feeds it blocks in
 * order and compares the slots with the expected ranges. The last test covers
 * ReadCache_IsEntryLive, which goes by the device state's prefetch list and not by the ranges.
 */
#include "pool.h"
#include "prefetch.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <utility>
#include <vector>

namespace {

using RangeList = std::vector<std::pair<LONGLONG, ULONG>>;

class PrefetchTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // The ranges are allocated one by one and belong to the vector, so they are freed before
        // the base class tears down.
        PtrVector_FreeItems(&P.Ranges);
        PlvRootTest::TearDown();
    }
    RangeList Ranges()
    {
        RangeList Out;
        // Goes through the whole capacity and skips empty slots. The result is in slot order, not
        // sorted by offset.
        for (LONG i = 0; i < P.Ranges.Capacity; i++) {
            auto* R = static_cast<PlvRange*>(P.Ranges.Items[i]);
            if (R != NULL)
                Out.emplace_back(R->Offset, R->Length);
        }
        return Out;
    }
    PlvPrefetch P{};
};

struct OnDataCase {
    const char* Name;
    RangeList Arrivals;
    RangeList Expected;
};

TEST_F(PrefetchTest, ArrivedRangesStayDisjoint)
{
    // The latest block sets the end: 50 + 10 = 60 shortens a range of 100. In the slot case, block
    // 50 to 200 touches 0 to 50 and 200 to 250; the union 0 to 250 takes the slot that offset 200
    // had, behind 500.
    const OnDataCase Cases[] = {
        {"first block", {{0, 100}}, {{0, 100}}},
        {"next block extends the range", {{0, 100}, {100, 50}}, {{0, 150}}},
        {"gap keeps two ranges", {{0, 100}, {200, 50}}, {{0, 100}, {200, 50}}},
        {"filling the gap joins them", {{0, 100}, {200, 50}, {100, 100}}, {{0, 250}}},
        {"a block inside sets the end", {{0, 100}, {50, 10}}, {{0, 60}}},
        {"a block over the next range swallows it", {{0, 100}, {200, 50}, {50, 300}}, {{0, 350}}},
        {"a block before a range joins it", {{200, 50}, {150, 50}}, {{150, 100}}},
        {"ranges keep their order", {{500, 10}, {0, 10}, {100, 10}}, {{500, 10}, {0, 10}, {100, 10}}},
        {"a block joining ranges leaves the union in the earliest one's slot",
         {{500, 10}, {200, 50}, {0, 50}, {50, 150}}, {{500, 10}, {0, 250}}},
        {"many separate ranges grow the vector",
         {{0, 1}, {10, 1}, {20, 1}, {30, 1}, {40, 1}, {50, 1}, {60, 1}, {70, 1}, {80, 1}},
         {{0, 1}, {10, 1}, {20, 1}, {30, 1}, {40, 1}, {50, 1}, {60, 1}, {70, 1}, {80, 1}}},
        {"then one block covers them all",
         {{0, 1}, {10, 1}, {20, 1}, {30, 1}, {40, 1}, {50, 1}, {60, 1}, {70, 1}, {80, 1}, {0, 81}},
         {{0, 81}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const auto& A : C.Arrivals)
            ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&P, A.first, (LONG)A.second), STATUS_SUCCESS);
        EXPECT_EQ(Ranges(), C.Expected);
        // Compacted: the ranges occupy the front slots.
        for (LONG i = 0; i < (LONG)C.Expected.size(); i++)
            EXPECT_NE(P.Ranges.Items[i], nullptr);
        // Empties the vector so that the next case does not merge with these ranges.
        PtrVector_FreeItems(&P.Ranges);
    }
}

TEST_F(PrefetchTest, ShortMemoryLosesOnlyTheNewRange)
{
    ASSERT_EQ(PlvFileReadSLSPrefetch_OnData(&P, 0, 100), STATUS_SUCCESS);
    NtTest_FailAllocations(1);
    EXPECT_EQ(PlvFileReadSLSPrefetch_OnData(&P, 500, 100), STATUS_INSUFFICIENT_RESOURCES);
    // Moving the end of a range allocates nothing.
    NtTest_FailAllocations(1);
    // The block ends at 50 + 150 = 200, so the first range grows from 100 to 200 bytes.
    EXPECT_EQ(PlvFileReadSLSPrefetch_OnData(&P, 50, 150), STATUS_SUCCESS);
    // The planned failure is still waiting, which proves that the call allocated nothing.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 1u);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Ranges(), (RangeList{{0, 200}}));
}

TEST_F(PrefetchTest, LiveWhileOnTheDeviceStateList)
{
    PlvDeviceState State{};
    PlvDeviceState_Init(&State);
    PlvPrefetch Other{};
    EXPECT_FALSE(ReadCache_IsEntryLive(&State, &P));
    // Two entries are linked so that removing one can be seen to leave the other live.
    InsertTailList(&State.PrefetchList, &Other.Link);
    InsertTailList(&State.PrefetchList, &P.Link);
    EXPECT_TRUE(ReadCache_IsEntryLive(&State, &P));
    EXPECT_TRUE(ReadCache_IsEntryLive(&State, &Other));
    // Unlinking alone ends the liveness; the object itself still exists.
    RemoveEntryList(&P.Link);
    EXPECT_FALSE(ReadCache_IsEntryLive(&State, &P));
    EXPECT_TRUE(ReadCache_IsEntryLive(&State, &Other));
}

} // namespace
