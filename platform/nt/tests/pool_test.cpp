#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <sys/mman.h>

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

namespace {
// How many of the pages of [Block, Block + Bytes) are mapped.
size_t ResidentPages(PVOID Block, SIZE_T Bytes)
{
    const uintptr_t Page = 4096;
    uintptr_t Start = ((uintptr_t)Block + Page - 1) & ~(Page - 1);
    uintptr_t End = ((uintptr_t)Block + Bytes) & ~(Page - 1);
    std::vector<unsigned char> Map((End - Start) / Page);
    if (mincore((void*)Start, End - Start, Map.data()) != 0)
        return 0;
    size_t N = 0;
    for (unsigned char M : Map)
        N += M & 1;
    return N;
}

bool CallocLeavesPagesUnmapped(SIZE_T Bytes)
{
    auto* Block = (PUCHAR)calloc(1, Bytes);
    bool Unmapped = Block != nullptr && ResidentPages(Block + Bytes / 2, Bytes / 4) < Bytes / 4 / 4096;
    free(Block);
    return Unmapped;
}
}  // namespace

// A large nonpaged block becomes resident by itself, zero-filled, while its
// owner fills it; one freed at once, before that is done, frees cleanly.
TEST_F(PoolTest, ALargeNonpagedBlockBecomesResidentWhileItIsFilled)
{
    const SIZE_T Bytes = 64u << 20;
    auto* Block = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, Bytes, Tag);
    ASSERT_NE(Block, nullptr);
    for (SIZE_T At = 0; At < Bytes; At += Bytes / 16)
        Block[At] = 0x5A;
    const size_t Pages = (Bytes - 4096) / 4096;
    for (int I = 0; I < 500 && ResidentPages(Block, Bytes) < Pages; I++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(ResidentPages(Block, Bytes), Pages);
    for (SIZE_T At = 0; At < Bytes; At += 4096)
        if (Block[At] != (At % (Bytes / 16) == 0 ? 0x5A : 0)) {
            ADD_FAILURE() << "byte " << At << " is " << (int)Block[At];
            break;
        }
    ExFreePoolWithTag(Block, Tag);

    for (int I = 0; I < 8; I++) {
        PVOID Short = ExAllocatePoolWithTag(NonPagedPool, Bytes, Tag);
        ASSERT_NE(Short, nullptr);
        ExFreePoolWithTag(Short, Tag);
    }
    // Paged pool is left to fault in as it is touched, where the C library's
    // calloc leaves a fresh block untouched (ThreadSanitizer's zeroes it).
    if (!CallocLeavesPagesUnmapped(Bytes))
        return;
    auto* Paged = (PUCHAR)ExAllocatePoolWithTag(PagedPool, Bytes, Tag);
    ASSERT_NE(Paged, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(ResidentPages(Paged + Bytes / 2, Bytes / 4), Bytes / 4 / 4096);
    ExFreePoolWithTag(Paged, Tag);
}
