#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

class PoolTest : public PlvRootTest {};

namespace {
constexpr ULONG Tag = 0x74736554;
}

TEST_F(PoolTest, OnlyTheChosenAllocationFails)
{
    NtTest_FailAllocationAt(3);
    PVOID Blocks[4];
    for (PVOID& Block : Blocks)
        Block = ExAllocatePoolWithTag(PagedPool, 16, Tag);
    EXPECT_NE(Blocks[0], nullptr);
    EXPECT_NE(Blocks[1], nullptr);
    EXPECT_EQ(Blocks[2], nullptr);
    EXPECT_NE(Blocks[3], nullptr);
    for (PVOID Block : Blocks) {
        if (Block != NULL)
            ExFreePoolWithTag(Block, Tag);
    }
    // The platform reset takes a pending choice back.
    NtTest_FailAllocationAt(1);
    NtTest_ResetPlatform();
    PVOID Block = ExAllocatePoolWithTag(PagedPool, 16, Tag);
    EXPECT_NE(Block, nullptr);
    ExFreePoolWithTag(Block, Tag);
}
