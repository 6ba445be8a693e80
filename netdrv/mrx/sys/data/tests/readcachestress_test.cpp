#include "readcachetest.h"

#include <atomic>
#include <thread>

namespace {

// Each allocation of an add fails in turn, after the room for it was made
// by trimming the other entry: the cache keeps whole entries only, the sum
// stays exact, and what failed left no trace.
TEST_F(ReadCacheTest, EveryFailedAllocationOfAnAddLeavesWholeEntries)
{
    struct Case {
        ULONG Failing;
        NTSTATUS Expected;
        std::vector<Span> After;
    } Cases[] = {
        // The trim's smaller block: its victim is freed instead.
        {1, STATUS_SUCCESS, {{100000, 1008}}},
        // The new entry, its block descriptors, its block.
        {2, STATUS_INSUFFICIENT_RESOURCES, {{1008, 3088}}},
        {3, STATUS_INSUFFICIENT_RESOURCES, {{1008, 3088}}},
        {4, STATUS_INSUFFICIENT_RESOURCES, {{1008, 3088}}},
        {5, STATUS_SUCCESS, {{1008, 3088}, {100000, 1008}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Failing);
        PlvFileReadRamCache_FreeAll(S());
        S()->ReadCacheLimit = 4096;
        ASSERT_EQ(Add(0, 4096), STATUS_SUCCESS);
        NtTest_FailAllocationAt(C.Failing);
        EXPECT_EQ(Add(100000, 1008), C.Expected);
        NtTest_FailAllocationAt(0);
        EXPECT_EQ(Spans(), C.After);
        for (const Span& E : C.After)
            EXPECT_TRUE(Hit(E.Offset, E.Length));
        ExpectConsistent();
    }
}

// Blocks put before an entry need room for their descriptors there.
TEST_F(ReadCacheTest, AFailedMergeLeavesBothEntries)
{
    ASSERT_EQ(Add(100, 100), STATUS_SUCCESS);
    ASSERT_EQ(Add(0, 100), STATUS_SUCCESS);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        SCOPED_TRACE(K);
        NtTest_FailAllocationAt(K);
        Status = PlvFileReadRamCache_Consolidate(S());
        NtTest_FailAllocationAt(0);
        ExpectConsistent();
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_EQ(Spans(), (std::vector<Span>{{100, 100}, {0, 100}}));
        }
    }
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 200}}));
}

// An add that extends an entry past its last block's spare room: the
// grown block fails, and the entry stays as it was with its bytes.
TEST_F(ReadCacheTest, AFailedGrowthLeavesTheEntryAsItWas)
{
    S()->ReadCacheLimit = 65536;
    ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(4096, 4096), STATUS_SUCCESS);
    ASSERT_EQ(Entries().at(0)->AllocSize, 16384u);
    NtTest_FailAllocationAt(1);
    EXPECT_EQ(AddMerged(8192, 12288), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocationAt(0);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 8192}}));
    EXPECT_EQ(S()->ReadCacheBytes, 16384u);
    ExpectConsistent();
    ASSERT_EQ(AddMerged(8192, 12288), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 20480}}));
    // Grown with as much room again.
    EXPECT_EQ(Entries()[0]->AllocSize, 40960u);
    EXPECT_TRUE(Hit(0, 20480));
    ExpectConsistent();
}

// An eviction takes the victim's spare room first, then its head; each
// needs a smaller block, and what cannot be had falls to the next step,
// the last being the victim freed whole.
TEST_F(ReadCacheTest, AFailedGiveBackFallsToTheNextStep)
{
    struct Case {
        const char* Name;
        ULONG Failing;
        std::vector<Span> After;
    } Cases[] = {
        {"none", 0, {{0, 8192}, {100000, 4096}}},
        {"the spare room's", 1, {{4096, 4096}, {100000, 4096}}},
        {"both", 2, {{100000, 4096}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PlvFileReadRamCache_FreeAll(S());
        S()->ReadCacheLimit = 16384;
        ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
        ASSERT_EQ(AddMerged(4096, 4096), STATUS_SUCCESS);
        ASSERT_EQ(Entries().at(0)->AllocSize, 16384u);
        NtTest_FailAllocations(C.Failing);
        ASSERT_EQ(Add(100000, 4096), STATUS_SUCCESS);
        NtTest_FailAllocations(0);
        EXPECT_EQ(Spans(), C.After);
        ExpectConsistent();
    }
}

// One thread adds, merges, trims and replaces versions while two read: a
// hit is always the whole block of one version, never a mix.
TEST_F(ReadCacheTest, ReadersAndAWriterNeverSeeATornBlock)
{
    constexpr ULONG Block = 4096;
    constexpr LONGLONG FileLength = 64 * Block;
    S()->ReadCacheLimit = 16 * Block;
    std::atomic<bool> Done{false};
    std::atomic<ULONG> Hits{0}, Torn{0};

    auto Reader = [&](ULONG Seed) {
        std::vector<UCHAR> Got(2 * Block);
        ULONG Round = Seed;
        auto Once = [&] {
            Round = Round * 1103515245 + 12345;
            LONGLONG Offset = (LONGLONG)((Round >> 8) % (FileLength - 2 * Block));
            ULONG Count = 1 + (Round >> 4) % (2 * Block - 1);
            if (PlvFileReadRamCache_Lookup(S(), &Map, u"Document-5", Time, FileLength, NULL, Offset, Count, Got.data()) !=
                STATUS_SUCCESS)
                return;
            Hits++;
            // A newer version is allowed to answer an older open.
            std::vector<UCHAR> Read(Got.begin(), Got.begin() + Count);
            if (Read != FileBytes(Offset, Count, Time) && Read != FileBytes(Offset, Count, Time + 1))
                Torn++;
        };
        while (!Done)
            Once();
        for (int i = 0; i < 2000; i++)
            Once();
    };
    std::thread R1(Reader, 1), R2(Reader, 2);
    for (int Pass = 0; Pass < 40; Pass++) {
        LONGLONG Version = Time + Pass % 2;
        for (LONGLONG Offset = 0; Offset < FileLength; Offset += Block) {
            std::vector<UCHAR> Data = FileBytes(Offset, Block, Version);
            PlvFileReadRamCache_Add(S(), &Doc, 1, Version, FileLength, NULL, Offset, Block, Data.data());
            PlvFileReadRamCache_Consolidate(S());
        }
        PlvReadCache_Trim(S(), 1);
    }
    // End on the version every reader accepts, with blocks to hit.
    for (LONGLONG Offset = 0; Offset < 8 * Block; Offset += Block) {
        std::vector<UCHAR> Data = FileBytes(Offset, Block, Time + 1);
        ASSERT_EQ(PlvFileReadRamCache_Add(S(), &Doc, 1, Time + 1, FileLength, NULL, Offset, Block, Data.data()),
                  STATUS_SUCCESS);
        ASSERT_EQ(PlvFileReadRamCache_Consolidate(S()), STATUS_SUCCESS);
    }
    Done = true;
    R1.join();
    R2.join();
    EXPECT_EQ(Torn.load(), 0u);
    EXPECT_GT(Hits.load(), 0u);
    ExpectConsistent();
}

}  // namespace
