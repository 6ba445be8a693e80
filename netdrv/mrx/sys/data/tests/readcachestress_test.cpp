#include "readcachetest.h"

#include <atomic>
#include <thread>

namespace {

// Each allocation of an add fails in turn: the cache keeps whole entries
// only, the sum stays exact, and what failed left no trace.
TEST_F(ReadCacheTest, EveryFailedAllocationOfAnAddLeavesWholeEntries)
{
    S()->ReadCacheLimit = 4096;
    ASSERT_EQ(Add(0, 4096), STATUS_SUCCESS);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    ULONG K = 1;
    for (; Status != STATUS_SUCCESS; K++) {
        SCOPED_TRACE(K);
        NtTest_FailAllocationAt(K);
        Status = Add(100000, 1008);
        NtTest_FailAllocationAt(0);
        ExpectConsistent();
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_EQ(Spans(), (std::vector<Span>{{0, 4096}}));
        }
    }
    // The trim's buffer failed last: its victim was freed instead.
    EXPECT_EQ(K - 1, 3u);
    EXPECT_EQ(Spans(), (std::vector<Span>{{100000, 1008}}));
    EXPECT_TRUE(Hit(100000, 1008));
}

TEST_F(ReadCacheTest, AFailedMergeLeavesBothEntries)
{
    ASSERT_EQ(Add(0, 100), STATUS_SUCCESS);
    ASSERT_EQ(Add(100, 100), STATUS_SUCCESS);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        SCOPED_TRACE(K);
        NtTest_FailAllocationAt(K);
        Status = PlvFileReadRamCache_Consolidate(S());
        NtTest_FailAllocationAt(0);
        ExpectConsistent();
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_EQ(Spans(), (std::vector<Span>{{0, 100}, {100, 100}}));
        }
    }
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 200}}));
}

// An add that extends an entry with spare room past its buffer: each of its
// allocations fails in turn (the block's entry, its buffer, the merge's
// buffer), and the cache keeps whole entries whose bytes are the file's.
TEST_F(ReadCacheTest, EveryFailedAllocationOfAnExtendingAddLeavesWholeEntries)
{
    S()->ReadCacheLimit = 65536;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    ULONG K = 1;
    for (; Status != STATUS_SUCCESS; K++) {
        SCOPED_TRACE(K);
        PlvFileReadRamCache_FreeAll(S());
        ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
        ASSERT_EQ(AddMerged(4096, 4096), STATUS_SUCCESS);
        ASSERT_EQ(Entries().at(0)->AllocSize, 16384u);
        NtTest_FailAllocationAt(K);
        Status = AddMerged(8192, 12288);
        NtTest_FailAllocationAt(0);
        ExpectConsistent();
        if (Status == STATUS_SUCCESS)
            break;
        EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
        if (K < 3) {
            EXPECT_EQ(Spans(), (std::vector<Span>{{0, 8192}}));
            EXPECT_EQ(S()->ReadCacheBytes, 16384u);
        } else {
            EXPECT_EQ(Spans(), (std::vector<Span>{{0, 8192}, {8192, 12288}}));
            EXPECT_EQ(S()->ReadCacheBytes, 16384u + 12288u);
        }
    }
    EXPECT_EQ(K, 4u);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 20480}}));
    EXPECT_EQ(Entries()[0]->AllocSize, 40960u);
    EXPECT_TRUE(Hit(0, 20480));
}

// The spare room an eviction gives back needs a buffer of the kept length;
// when that fails the victim goes whole.
TEST_F(ReadCacheTest, AFailedGiveBackFreesTheVictim)
{
    S()->ReadCacheLimit = 16384;
    ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(4096, 4096), STATUS_SUCCESS);
    ASSERT_EQ(Entries().at(0)->AllocSize, 16384u);
    // The block's entry, its buffer, then the give-back's buffer.
    NtTest_FailAllocationAt(3);
    ASSERT_EQ(Add(100000, 4096), STATUS_SUCCESS);
    NtTest_FailAllocationAt(0);
    EXPECT_EQ(Spans(), (std::vector<Span>{{100000, 4096}}));
    EXPECT_EQ(S()->ReadCacheBytes, 4096u);
    ExpectConsistent();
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
