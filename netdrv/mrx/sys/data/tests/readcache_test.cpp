#include "readcachetest.h"

#include <algorithm>

namespace {

LONGLONG ReadCache_EndOf(const PlvReadCacheEntry* E) { return E->Offset + E->Length; }

TEST_F(ReadCacheTest, LookupFindsOnlyTheWholeRangeOfTheOpenVersion)
{
    ASSERT_EQ(Add(1000, 4096), STATUS_SUCCESS);
    PlvServerMap OtherNumber = MakeMap(2, "ALICE");
    struct Case {
        const char* Name;
        LONGLONG Offset;
        ULONG Count;
        LONGLONG WriteTime;
        LONGLONG FileSize;
        const PlvServerMap* On;
        PCWSTR Handle;
        NTSTATUS Expected;
    } Cases[] = {
        {"the whole entry", 1000, 4096, Time, Size, &Map, u"Document-5", STATUS_SUCCESS},
        {"inside", 2000, 10, Time, Size, &Map, u"Document-5", STATUS_SUCCESS},
        {"the last byte", 5095, 1, Time, Size, &Map, u"Document-5", STATUS_SUCCESS},
        {"one byte before", 999, 10, Time, Size, &Map, u"Document-5", STATUS_NOT_FOUND},
        {"one byte past the end", 5000, 97, Time, Size, &Map, u"Document-5", STATUS_NOT_FOUND},
        {"an older open takes a newer entry", 2000, 10, Time - 1, Size, &Map, u"Document-5", STATUS_SUCCESS},
        {"a newer open refuses an older entry", 2000, 10, Time + 1, Size, &Map, u"Document-5", STATUS_NOT_FOUND},
        {"another size", 2000, 10, Time, Size + 1, &Map, u"Document-5", STATUS_NOT_FOUND},
        {"another map number", 2000, 10, Time, Size, &OtherNumber, u"Document-5", STATUS_NOT_FOUND},
        {"another object", 2000, 10, Time, Size, &Map, u"Document-6", STATUS_NOT_FOUND},
        {"another class", 2000, 10, Time, Size, &Map, u"Collection-5", STATUS_NOT_FOUND},
        {"more than the cache holds", 0, 8192, Time, Size, &Map, u"Document-5", STATUS_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        NTSTATUS Status;
        std::vector<UCHAR> Got = Read(C.Offset, C.Count, C.WriteTime, C.FileSize, C.On, C.Handle, &Status);
        EXPECT_EQ(Status, C.Expected);
        if (C.Expected == STATUS_SUCCESS) {
            EXPECT_EQ(Got, FileBytes(C.Offset, C.Count));
        }
    }
    PlvReadCacheEntry* E = Entries().at(0);
    EXPECT_EQ(E->Hits, 4);
    EXPECT_NE(E->LastHitTime, 0);
    // A presence test counts no hit.
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, u"Document-5", Time, Size, NULL, 1000, 10, NULL), STATUS_SUCCESS);
    EXPECT_EQ(E->Hits, 4);
    ExpectConsistent();
}

TEST_F(ReadCacheTest, HandleTextsMustBeClassHyphenNumber)
{
    ASSERT_EQ(Add(0, 16), STATUS_SUCCESS);
    const PCWSTR Bad[] = {NULL,           u"",         u"Document",    u"Document-", u"-5",
                          u"Document-5x", u"Document-+5", u"Document-4294967296",
                          u"Document-5-6", u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx-1"};
    for (PCWSTR Handle : Bad) {
        ULONGLONG Key;
        EXPECT_FALSE(PlvReadCache_ObjectKey(Handle, &Key));
        EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, Handle, Time, Size, NULL, 0, 1, NULL), STATUS_INVALID_PARAMETER);
    }
    ULONGLONG Key;
    EXPECT_TRUE(PlvReadCache_ObjectKey(u"Document-4294967295", &Key));
    EXPECT_EQ(Key & 0xFFFFFFFF, 0xFFFFFFFFu);
    EXPECT_TRUE(PlvReadCache_ObjectKey(u"MyClass-12", &Key));
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), NULL, u"Document-5", Time, Size, NULL, 0, 1, NULL), STATUS_INVALID_PARAMETER);
    // Ranges no file has.
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, u"Document-5", Time, Size, NULL, -1, 1, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, u"Document-5", Time, Size, NULL, MAXLONGLONG, 1, NULL),
              STATUS_INVALID_PARAMETER);
    const UCHAR One = 0;
    EXPECT_EQ(PlvFileReadRamCache_ClearLikeEntries(S(), &Doc, Time, Size, NULL, MAXLONGLONG, 1, &One),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Entries().size(), 1u);
}

// Map numbers are each user's own: the same number of two users is two
// servers (or two logins), and neither may read the other's cached bytes.
TEST_F(ReadCacheTest, UsersWithTheSameMapNumberShareNothing)
{
    PlvServerMap Bob = MakeMap(1, "BOB");
    ASSERT_EQ(Add(0, 4096), STATUS_SUCCESS);
    NTSTATUS Status;
    EXPECT_TRUE(Read(0, 100, Time, Size, &Bob, u"Document-5", &Status).empty());
    EXPECT_EQ(Status, STATUS_NOT_FOUND);
    // Bob's block of his own version leaves Alice's entry alone.
    PlvReadCacheKey BobDoc = KeyOf(Bob, u"Document-5");
    ASSERT_EQ(Add(0, 4096, Time + 5, Size, &BobDoc), STATUS_SUCCESS);
    EXPECT_TRUE(Hit(0, 100));
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(PlvFileReadRamCache_Consolidate(S()), STATUS_SUCCESS);
    EXPECT_EQ(Entries().size(), 2u);
    // A machine-wide map is one map for all its users.
    PlvServerMap Shared = MakeMap(3, "");
    PlvReadCacheKey SharedDoc = KeyOf(Shared, u"Document-5");
    ASSERT_EQ(Add(0, 64, Time, Size, &SharedDoc), STATUS_SUCCESS);
    EXPECT_EQ(Read(0, 64, Time, Size, &Shared), FileBytes(0, 64));
    ExpectConsistent();
}

TEST_F(ReadCacheTest, OffCacheAnswersNotImplemented)
{
    S()->ReadCacheLimit = 0;
    NTSTATUS Status;
    Read(0, 1, Time, Size, &Map, u"Document-5", &Status);
    EXPECT_EQ(Status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Add(0, 100), STATUS_BUFFER_TOO_SMALL);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(ReadCacheTest, BlockSizesAtTheBoundaries)
{
    S()->ReadCacheLimit = 4096;
    // 100 bytes take 112 of the limit.
    ASSERT_EQ(Add(0, 100), STATUS_SUCCESS);
    EXPECT_EQ(S()->ReadCacheBytes, 112u);
    // The block that ends the file.
    ASSERT_EQ(Add(Size - 7, 7), STATUS_SUCCESS);
    EXPECT_TRUE(Hit(Size - 7, 7));
    EXPECT_TRUE(Hit(Size - 1, 1));
    // An empty block caches nothing and clears nothing.
    ASSERT_EQ(Add(50, 0), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 100}, {Size - 7, 7}}));
    // The largest block fills the whole limit (evicting the rest); one byte
    // more cannot fit and evicts nothing.
    ASSERT_EQ(Add(8192, 4096), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{8192, 4096}}));
    EXPECT_EQ(Add(0, 4097), STATUS_BUFFER_TOO_SMALL);
    // Refused before a byte is read: the length would wrap when rounded.
    const UCHAR One = 0;
    EXPECT_EQ(PlvFileReadRamCache_Add(S(), &Doc, 1, Time, Size, NULL, 0, 0xFFFFFFFF, &One), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Spans(), (std::vector<Span>{{8192, 4096}}));
    // Ranges no file has.
    EXPECT_EQ(Add(-1, 10), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvFileReadRamCache_Add(S(), &Doc, 1, Time, Size, NULL, MAXLONGLONG - 5, 10, &One), STATUS_INVALID_PARAMETER);
    ExpectConsistent();
}

struct MergeCase {
    const char* Name;
    std::vector<Span> Adds;
    std::vector<Span> Expected;
};

TEST_F(ReadCacheTest, BlocksOfOneVersionBecomeOneEntryPerStretch)
{
    const MergeCase Cases[] = {
        {"adjacent", {{0, 4096}, {4096, 4096}}, {{0, 8192}}},
        {"adjacent, the later first", {{4096, 4096}, {0, 4096}}, {{0, 8192}}},
        {"a gap keeps two", {{0, 100}, {200, 100}}, {{0, 100}, {200, 100}}},
        {"filling the gap joins all", {{0, 100}, {200, 100}, {100, 100}}, {{0, 300}}},
        {"over the head", {{1000, 1000}, {500, 1000}}, {{500, 1500}}},
        {"over the tail", {{1000, 1000}, {1500, 1000}}, {{1000, 1500}}},
        {"inside changes nothing", {{1000, 1000}, {1200, 10}}, {{1000, 1000}}},
        {"covering takes its place", {{1000, 1000}, {500, 2000}}, {{500, 2000}}},
        {"from the same start, longer", {{1000, 100}, {1000, 300}}, {{1000, 300}}},
        {"sequential reads end as one", {{0, 100}, {100, 100}, {200, 100}, {300, 100}, {400, 33}}, {{0, 433}}},
        {"odd lengths", {{0, 17}, {17, 3}, {5, 30}}, {{0, 35}}},
    };
    for (const MergeCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        for (const Span& A : C.Adds)
            ASSERT_EQ(AddMerged(A.Offset, A.Length), STATUS_SUCCESS) << A;
        EXPECT_EQ(Spans(), C.Expected);
        for (const Span& E : C.Expected)
            EXPECT_TRUE(Hit(E.Offset, E.Length));
        ExpectConsistent();
        PlvFileReadRamCache_FreeAll(S());
    }
}

// A file read in order: every block is appended to the one entry, and a
// block once filled is never copied again, so the cache allocates the
// file's size once; small reads fill a block's spare room, which doubles
// while the block grows, so each block is replaced a bounded number of times.
TEST_F(ReadCacheTest, ASequentialReadAllocatesItsSizeOnce)
{
    struct Case {
        const char* Name;
        ULONG Read;
        LONGLONG Reads;
        ULONG MostReplaced;  // per block of the cache
    } Cases[] = {
        {"reads of a block", PLV_READCACHE_BLOCK_BYTES, 100, 0},
        {"reads of a megabyte, off the block grid", (1 << 20) + 100, 6, 1},
        {"page reads", 4096, 256, 4},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PlvFileReadRamCache_FreeAll(S());
        S()->ReadCacheLimit = 64 << 20;
        std::vector<std::vector<PUCHAR>> Seen;
        ULONG Replaced = 0;
        for (LONGLONG I = 0; I < C.Reads; I++) {
            ASSERT_EQ(AddMerged(I * C.Read, C.Read), STATUS_SUCCESS) << I;
            ASSERT_EQ(Entries().size(), 1u) << I;
            PlvReadCacheEntry* E = Entries()[0];
            for (ULONG B = 0; B < E->Count; B++) {
                PUCHAR Data = E->Blocks[E->First + B].Data;
                if (B == Seen.size())
                    Seen.push_back({Data});
                else if (Seen[B].back() != Data) {
                    Seen[B].push_back(Data);
                    Replaced++;
                }
            }
        }
        LONGLONG Length = C.Reads * C.Read;
        EXPECT_EQ(Spans(), (std::vector<Span>{{0, (ULONG)Length}}));
        for (const std::vector<PUCHAR>& Block : Seen)
            EXPECT_LE(Block.size() - 1, C.MostReplaced);
        // One block of spare room at most.
        EXPECT_LT(Entries()[0]->AllocSize, Length + PLV_READCACHE_BLOCK_BYTES);
        EXPECT_EQ(S()->ReadCacheBytes, Entries()[0]->AllocSize);
        EXPECT_EQ(Read(0, (ULONG)Length), FileBytes(0, (ULONG)Length));
        ExpectConsistent();
    }
}

// A file read in order far past the limit: the entry keeps the file's
// tail, the limit's worth of it less under a block, every block is
// answered as soon as it is added, the statistics' checksum follows the
// bytes across blocks, and the count stays the allocation within the limit.
TEST_F(ReadCacheTest, ASequentialReadPastTheLimitKeepsTheTail)
{
    struct Case {
        const char* Name;
        ULONG Read;
        ULONG Limit;
    } Cases[] = {
        {"small reads, a limit of a block", 1000, PLV_READCACHE_BLOCK_BYTES},
        {"reads of a block and a bit", PLV_READCACHE_BLOCK_BYTES + 16, 4 * PLV_READCACHE_BLOCK_BYTES},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PlvFileReadRamCache_FreeAll(S());
        S()->ReadCacheLimit = C.Limit;
        for (LONGLONG I = 0; I < Size / C.Read; I++) {
            ASSERT_EQ(AddMerged(I * C.Read, C.Read), STATUS_SUCCESS) << I;
            ASSERT_EQ(Entries().size(), 1u) << I;
            PlvReadCacheEntry* E = Entries()[0];
            ASSERT_EQ(ReadCache_EndOf(E), (I + 1) * C.Read) << I;
            ASSERT_GE((LONGLONG)E->Length, std::min<LONGLONG>((I + 1) * C.Read, C.Limit - C.Read - 16)) << I;
            ASSERT_TRUE(Hit(I * C.Read, C.Read)) << I;
            ASSERT_TRUE(Hit(E->Offset, E->Length)) << I;
            std::vector<UCHAR> Bytes = FileBytes(E->Offset, E->Length, E->WriteTime);
            PlvReadCacheStats Stats;
            PlvFileReadRamCache_SnapshotEntry(E, TRUE, &Stats);
            ASSERT_EQ(Stats.Checksum, PlvReadCache_Checksum(Bytes.data(), E->Length)) << I;
            ExpectConsistent();
        }
    }
}

// What the cache answers after adds across its blocks, pinned: each case's
// adds (merged as the read paths merge), then the entries left and reads
// that hit with the file's bytes of their version, or miss.
TEST_F(ReadCacheTest, AddsAcrossBlocksGiveTheFileBytes)
{
    constexpr ULONG B = PLV_READCACHE_BLOCK_BYTES;
    struct AddOf {
        LONGLONG Offset;
        ULONG Length;
        LONGLONG WriteTime;
    };
    struct ReadOf {
        LONGLONG Offset;
        ULONG Length;
        LONGLONG WriteTime;
        bool Hits;
    };
    struct Case {
        const char* Name;
        ULONG Limit;
        std::vector<AddOf> Adds;
        std::vector<Span> Expected;
        std::vector<ReadOf> Reads;
    } Cases[] = {
        {"in order, off the block grid",
         0,
         {{0, 100000, Time}, {100000, 100000, Time}, {200000, 50000, Time}},
         {{0, 250000}},
         {{0, 250000, Time, true}, {B - 1, 2, Time, true}, {99999, 2, Time, true}, {249999, 2, Time, false}}},
        {"out of order, backwards",
         0,
         {{200000, 100000, Time}, {100000, 100000, Time}, {0, 100000, Time}},
         {{0, 300000}},
         {{0, 300000, Time, true}, {50000, 3 * B, Time, true}}},
        {"out of order, a gap filled last",
         0,
         {{0, 70000, Time}, {140000, 70000, Time}, {70000, 70000, Time}},
         {{0, 210000}},
         {{69999, 70002, Time, true}, {0, 210000, Time, true}}},
        {"overlapping both neighbours",
         0,
         {{0, 100000, Time}, {150000, 100000, Time}, {80000, 100000, Time}},
         {{0, 250000}},
         {{0, 250000, Time, true}}},
        {"inside an entry: copied over, nothing added",
         0,
         {{0, 3 * B, Time}, {B - 10, B + 20, Time}},
         {{0, 3 * B}},
         {{0, 3 * B, Time, true}}},
        {"covering an entry",
         0,
         {{B, 10, Time}, {0, 3 * B, Time}},
         {{0, 3 * B}},
         {{0, 3 * B, Time, true}}},
        {"across an eviction: the oldest file's head goes",
         4 * B,
         {{0, 3 * B, Time}, {1000000, 2 * B, Time}},
         {{B, 2 * B}, {1000000, 2 * B}},
         {{B, 2 * B, Time, true}, {B - 1, 1, Time, false}, {1000000, 2 * B, Time, true}}},
        {"a file read past the limit out of order",
         4 * B,
         {{2 * B, 2 * B, Time}, {0, 2 * B, Time}, {4 * B, 2 * B, Time}},
         {{2 * B, 4 * B}},
         {{2 * B, 4 * B, Time, true}, {0, 1, Time, false}}},
        {"a version change drops the old bytes",
         0,
         {{0, 3 * B, Time}, {B, B, Time + 1}},
         {{B, B}},
         {{B, B, Time + 1, true}, {0, 1, Time, false}, {2 * B, 1, Time, false}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        PlvFileReadRamCache_FreeAll(S());
        S()->ReadCacheLimit = C.Limit != 0 ? C.Limit : PLV_DEFAULT_READ_CACHE_LIMIT;
        for (const AddOf& A : C.Adds)
            ASSERT_EQ(AddMerged(A.Offset, A.Length, A.WriteTime), STATUS_SUCCESS) << Span{A.Offset, A.Length};
        EXPECT_EQ(Spans(), C.Expected);
        for (const ReadOf& R : C.Reads) {
            std::vector<UCHAR> Got = Read(R.Offset, R.Length, R.WriteTime);
            EXPECT_EQ(Got, R.Hits ? FileBytes(R.Offset, R.Length, R.WriteTime) : std::vector<UCHAR>())
                << Span{R.Offset, R.Length};
        }
        ExpectConsistent();
    }
}

// The room to grow counts against the limit, so it is taken only while
// the limit has it, and the cache never passes the limit.
TEST_F(ReadCacheTest, GrowthStopsAtTheLimit)
{
    S()->ReadCacheLimit = 40000;
    ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(4096, 20000), STATUS_SUCCESS);
    // 24096 of union, and the 15904 left of the limit.
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 24096}}));
    EXPECT_EQ(Entries()[0]->AllocSize, 40000u);
    EXPECT_EQ(S()->ReadCacheBytes, 40000u);
    ExpectConsistent();

    // With merging off a block stays apart even where it would fit; the
    // room it needs is the spare room given back.
    PlvFileBufferingOptions = PLV_FILEBUFFERING_NO_CONSOLIDATE;
    ASSERT_EQ(Add(24096, 16), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 24096}, {24096, 16}}));
    EXPECT_EQ(Entries()[0]->AllocSize, 24096u);
    EXPECT_EQ(S()->ReadCacheBytes, 24112u);
    ExpectConsistent();

    // Filling the limit exactly leaves no room to grow.
    PlvFileBufferingOptions = 0;
    ASSERT_EQ(AddMerged(24112, 15888), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 40000}}));
    EXPECT_EQ(Entries()[0]->AllocSize, 40000u);
    EXPECT_EQ(S()->ReadCacheBytes, 40000u);
    EXPECT_TRUE(Hit(0, 40000));
    ExpectConsistent();
}

TEST_F(ReadCacheTest, ANewVersionFreesTheOldOne)
{
    ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(8192, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(100, 10, Time + 1), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{100, 10}}));
    EXPECT_TRUE(Hit(100, 10, Time + 1));
    // Another size of the same write time is another version too.
    ASSERT_EQ(Add(100, 10, Time + 1, Size + 1), STATUS_SUCCESS);
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0]->FileSize, Size + 1);
    ExpectConsistent();
}

TEST_F(ReadCacheTest, ClearLikeEntriesCutsOverlapsAndReportsWhatItDid)
{
    struct Case {
        const char* Name;
        Span Block;
        LONGLONG WriteTime;
        NTSTATUS Expected;
        std::vector<Span> After;
    } Cases[] = {
        {"inside", {1200, 100}, Time, PLV_READCACHE_ALREADY_CACHED, {{1000, 1000}}},
        {"the same range", {1000, 1000}, Time, PLV_READCACHE_ALREADY_CACHED, {{1000, 1000}}},
        {"over the head", {500, 600}, Time, PLV_READCACHE_ENTRY_CUT, {{1100, 900}}},
        {"over the tail", {1900, 600}, Time, PLV_READCACHE_ENTRY_CUT, {{1000, 900}}},
        {"covering", {500, 2000}, Time, STATUS_SUCCESS, {{1000, 1000}}},
        {"ending where it starts", {500, 500}, Time, STATUS_SUCCESS, {{1000, 1000}}},
        {"apart", {3000, 10}, Time, STATUS_SUCCESS, {{1000, 1000}}},
        {"another write time", {1200, 10}, Time + 1, STATUS_SUCCESS, {}},
        {"no length: the release of the file", {0, 0}, Time, STATUS_SUCCESS, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_EQ(Add(1000, 1000), STATUS_SUCCESS);
        std::vector<UCHAR> Data = FileBytes(C.Block.Offset, C.Block.Length, C.WriteTime);
        EXPECT_EQ(PlvFileReadRamCache_ClearLikeEntries(S(), &Doc, C.WriteTime, Size, NULL, C.Block.Offset, C.Block.Length,
                                                       Data.data()),
                  C.Expected);
        EXPECT_EQ(Spans(), C.After);
        ExpectConsistent();
        PlvFileReadRamCache_FreeAll(S());
    }
}

TEST_F(ReadCacheTest, MergingCanBeSwitchedOff)
{
    PlvFileBufferingOptions = PLV_FILEBUFFERING_NO_CONSOLIDATE;
    ASSERT_EQ(Add(0, 100), STATUS_SUCCESS);
    ASSERT_EQ(Add(100, 100), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileReadRamCache_Consolidate(S()), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(ReadCacheTest, EvictionTakesTheLeastUsedFirst)
{
    S()->ReadCacheLimit = 3 * 1024;
    ASSERT_EQ(Add(0, 1024), STATUS_SUCCESS);
    ASSERT_EQ(Add(10000, 1024), STATUS_SUCCESS);
    ASSERT_EQ(Add(20000, 1024), STATUS_SUCCESS);
    // Hit the first twice and the second once: the third, never hit, goes.
    ASSERT_TRUE(Hit(0, 1));
    ASSERT_TRUE(Hit(0, 1));
    ASSERT_TRUE(Hit(10000, 1));
    ASSERT_EQ(Add(30000, 1024), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 1024}, {10000, 1024}, {30000, 1024}}));
    ASSERT_TRUE(Hit(30000, 1));
    ASSERT_TRUE(Hit(30000, 1));
    // Now 0 and 30000 have two hits, 10000 one: it goes.
    ASSERT_EQ(Add(40000, 1024), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 1024}, {30000, 1024}, {40000, 1024}}));
    ASSERT_TRUE(Hit(40000, 1));
    ASSERT_TRUE(Hit(40000, 1));
    // All with two hits: the least recently hit among them (0) goes.
    NtTest_AdvanceClock(PLV_TICKS_PER_SECOND);
    ASSERT_EQ(Add(50000, 1024), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{30000, 1024}, {40000, 1024}, {50000, 1024}}));
    ExpectConsistent();
}

TEST_F(ReadCacheTest, EvictionForFewerBytesThanAnEntryTrimsItsHead)
{
    // 1008 bytes more than the limit are wanted: the entry loses its first 1008.
    S()->ReadCacheLimit = 4096;
    ASSERT_EQ(Add(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(Add(100000, 1008), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{1008, 3088}, {100000, 1008}}));
    EXPECT_TRUE(Hit(1008, 3088));
    ExpectConsistent();
    // A cut that leaves a length off the 16-byte grid keeps the count the
    // sum of the allocations, and trims on until the block fits.
    PlvFileReadRamCache_FreeAll(S());
    S()->ReadCacheLimit = 4096 + 8;
    ASSERT_EQ(Add(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(Add(100000, 1008), STATUS_SUCCESS);
    ASSERT_EQ(Entries().size(), 2u);
    EXPECT_GE(Entries()[0]->Offset, 1000);
    EXPECT_EQ(ReadCache_EndOf(Entries()[0]), 4096);
    EXPECT_TRUE(Hit(100000, 1008));
    ExpectConsistent();
}

// The victim is still the least used entry; what it gives back first is
// its spare room, and only the rest comes out of its bytes.
TEST_F(ReadCacheTest, EvictionTakesSpareRoomOfTheLeastUsedFirst)
{
    S()->ReadCacheLimit = 65536;
    PlvReadCacheKey Second = KeyOf(Map, u"Document-6");
    PlvReadCacheKey Third = KeyOf(Map, u"Document-7");
    ASSERT_EQ(AddMerged(0, 4096), STATUS_SUCCESS);
    ASSERT_EQ(AddMerged(4096, 4096), STATUS_SUCCESS);
    // A hit entry with spare room of its own stays whole.
    ASSERT_EQ(Add(0, 4096, Time, Size, &Second), STATUS_SUCCESS);
    ASSERT_EQ(Add(4096, 4096, Time, Size, &Second), STATUS_SUCCESS);
    ASSERT_EQ(PlvFileReadRamCache_Consolidate(S()), STATUS_SUCCESS);
    ASSERT_EQ(Entries().size(), 2u);
    ASSERT_EQ(Entries()[0]->AllocSize, 16384u);
    ASSERT_EQ(Entries()[1]->AllocSize, 16384u);
    std::vector<UCHAR> Got(10);
    ASSERT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, u"Document-6", Time, Size, NULL, 0, 10, Got.data()), STATUS_SUCCESS);

    // 40960 more need 8192 of room: the never-hit entry's spare.
    ASSERT_EQ(Add(0, 40960, Time, Size, &Third), STATUS_SUCCESS);
    ASSERT_EQ(Entries().size(), 3u);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 8192}, {0, 8192}, {0, 40960}}));
    EXPECT_EQ(Entries()[0]->AllocSize, 8192u);
    EXPECT_EQ(Entries()[1]->AllocSize, 16384u);
    EXPECT_EQ(S()->ReadCacheBytes, 65536u);
    ExpectConsistent();

    // Now it has no spare room: 1008 more cut its head.
    ASSERT_EQ(Add(100000, 1000), STATUS_SUCCESS);
    EXPECT_EQ(Spans(), (std::vector<Span>{{1008, 7184}, {0, 8192}, {0, 40960}, {100000, 1000}}));
    EXPECT_EQ(Entries()[1]->AllocSize, 16384u);
    EXPECT_EQ(S()->ReadCacheBytes, 65536u);
    EXPECT_TRUE(Hit(1008, 7184));
    EXPECT_TRUE(Hit(100000, 1000));
    ExpectConsistent();
}

TEST_F(ReadCacheTest, TrimmingAndClearing)
{
    for (LONGLONG i = 0; i < 5; i++)
        ASSERT_EQ(Add(i * 1000, 100), STATUS_SUCCESS);
    ASSERT_TRUE(Hit(0, 1));
    EXPECT_EQ(PlvReadCache_Trim(S(), 2), 2u);
    EXPECT_EQ(Spans(), (std::vector<Span>{{0, 100}, {3000, 100}, {4000, 100}}));
    EXPECT_EQ(PlvReadCache_Trim(S(), 10), 3u);
    EXPECT_TRUE(Entries().empty());
    for (LONGLONG i = 0; i < 3; i++)
        ASSERT_EQ(Add(i * 1000, 100), STATUS_SUCCESS);
    EXPECT_EQ(PlvReadCache_Trim(S(), 0), 3u);
    EXPECT_EQ(S()->ReadCacheBytes, 0u);
    ASSERT_EQ(Add(0, 100), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileReadRamCache_FreeAll(S()), 112u);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(PlvFileReadRamCache_FreeAll(S()), 0u);
}

TEST_F(ReadCacheTest, DroppingByMapFileProcessAndAge)
{
    PlvReadCacheKey Other = KeyOf(Map, u"Document-6");
    PlvServerMap Map2 = MakeMap(2, "ALICE");
    PlvServerMap BobMap = MakeMap(1, "BOB");
    PlvReadCacheKey OnMap2 = KeyOf(Map2, u"Document-5");
    PlvReadCacheKey Bobs = KeyOf(BobMap, u"Document-5");
    auto Fill = [&] {
        PlvFileReadRamCache_FreeAll(S());
        ASSERT_EQ(Add(0, 100, Time, Size, &Doc, 7), STATUS_SUCCESS);
        ASSERT_EQ(Add(0, 100, Time, Size, &Other, 8), STATUS_SUCCESS);
        ASSERT_EQ(Add(0, 100, Time, Size, &OnMap2, 7), STATUS_SUCCESS);
        ASSERT_EQ(Add(0, 100, Time, Size, &Bobs, 9), STATUS_SUCCESS);
    };
    SysuserId Alice = OwnerKey("ALICE");
    Fill();
    EXPECT_EQ(PlvFileReadRamCache_DropForMap(S(), 1, &Alice, NULL), 224u);
    EXPECT_EQ(Entries().size(), 2u);
    Fill();
    EXPECT_EQ(PlvFileReadRamCache_DropForMap(S(), 1, &Alice, u"Document-6"), 112u);
    EXPECT_EQ(Entries().size(), 3u);
    EXPECT_TRUE(Hit(0, 100));
    EXPECT_EQ(PlvFileReadRamCache_DropForMap(S(), 1, &Alice, u"Document"), 0u);
    EXPECT_EQ(PlvFileReadRamCache_DropForMap(S(), 0, &Alice, NULL), 0u);
    EXPECT_EQ(Entries().size(), 3u);
    Fill();
    EXPECT_EQ(PlvReadCache_DropForProcess(S(), (HANDLE)7), 2u);
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(PlvReadCache_DropForProcess(S(), (HANDLE)7), 0u);

    Fill();
    NtTest_AdvanceClock(5 * PLV_TICKS_PER_SECOND);
    ASSERT_EQ(Add(5000, 100), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileReadRamCache_Expire(S(), 6), 0u);
    EXPECT_EQ(PlvFileReadRamCache_Expire(S(), 5), 4 * 112u);
    EXPECT_EQ(Spans(), (std::vector<Span>{{5000, 100}}));
    EXPECT_EQ(PlvFileReadRamCache_Expire(S(), 0), 112u);
    ExpectConsistent();
}

// A check-in over the file: its bytes of a known version serve only the
// opens that read that version (not one that has read none yet, which
// would read the old version as the new); those of no known version go.
TEST_F(ReadCacheTest, ASupersededVersionServesOnlyItsOwnOpens)
{
    PlvReadCacheKey Other = KeyOf(Map, u"Document-6");
    std::vector<UCHAR> Data = FileBytes(0, 100);
    ASSERT_EQ(PlvFileReadRamCache_Add(S(), &Doc, 1, Time, Size, "\"X\"", 0, 100, Data.data()), STATUS_SUCCESS);
    ASSERT_EQ(Add(0, 100, Time, Size, &Other), STATUS_SUCCESS);
    SysuserId Alice = OwnerKey("ALICE");
    EXPECT_EQ(PlvFileReadRamCache_Supersede(S(), 1, &Alice, u"Document-5"), 0u);
    struct Case {
        const char* Name;
        const char* Version;
        NTSTATUS Expected;
    } Cases[] = {
        {"an open of that version", "\"X\"", STATUS_SUCCESS},
        {"an open that read none yet", "", STATUS_NOT_FOUND},
        {"an open of another version", "\"Y\"", STATUS_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CHAR Version[PLV_OPEN_ETAG_BYTES];
        PlvVersion_Copy(Version, C.Version);
        std::vector<UCHAR> Got(10);
        EXPECT_EQ(PlvFileReadRamCache_Lookup(S(), &Map, u"Document-5", Time, Size, Version, 10, 10, Got.data()),
                  C.Expected);
    }
    // The other file stays; the entry of no known version goes.
    EXPECT_EQ(Read(0, 10, Time, Size, &Map, u"Document-6"), FileBytes(0, 10));
    EXPECT_EQ(PlvFileReadRamCache_Supersede(S(), 1, &Alice, u"Document-6"), 112u);
    EXPECT_EQ(Entries().size(), 1u);
    ExpectConsistent();
}

TEST_F(ReadCacheTest, ChecksumsAndSnapshots)
{
    const UCHAR Abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(PlvReadCache_Checksum(Abc, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PlvReadCache_Checksum(Abc, 3), 0x126u);
    std::vector<UCHAR> Ones(0x2000000, 0xFF);
    EXPECT_EQ(PlvReadCache_Checksum(Ones.data(), (ULONG)Ones.size()), (ULONG)(0xFFull * Ones.size()));

    ASSERT_EQ(Add(300, 100), STATUS_SUCCESS);
    ASSERT_TRUE(Hit(300, 1));
    PlvReadCacheStats Stats;
    PlvFileReadRamCache_SnapshotEntry(Entries()[0], TRUE, &Stats);
    std::vector<UCHAR> Bytes = FileBytes(300, 100);
    EXPECT_EQ(Stats.Checksum, PlvReadCache_Checksum(Bytes.data(), 100));
    EXPECT_EQ(Stats.Offset, 300);
    EXPECT_EQ(Stats.Length, 100u);
    EXPECT_EQ(Stats.AllocSize, 112u);
    EXPECT_EQ(Stats.Hits, 1u);
    EXPECT_EQ(Stats.WriteTime, Time);
    EXPECT_EQ(Stats.FileSize, Size);
    EXPECT_EQ(Stats.LastHitTime, Entries()[0]->LastHitTime);
    EXPECT_EQ(Stats.CreateTime, Entries()[0]->CreateTime);
    PlvFileReadRamCache_SnapshotEntry(Entries()[0], FALSE, &Stats);
    EXPECT_EQ(Stats.Checksum, 0u);
}

}  // namespace
