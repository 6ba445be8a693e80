/*
 * Exercises a growable byte buffer against expected states for growth, shrinking, appending,
 * reserving and failure. The fixture owns one ByteBuffer; a test initialises it with a reserve,
 * drives it through Extend, SetLength, Append, Reserve or SetFromView, and reads the fields
 * directly. The fixture frees the buffer in TearDown, so a test that stops at a failed ASSERT
 * leaves no block behind. Allocation failures are armed just ahead of the call that is to meet
 * them.
 */
#include "buffers.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class ByteBufferTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // Several tests free the buffer themselves, so this second free relies on ByteBuffer_Free
        // accepting a buffer that is already empty.
        ByteBuffer_Free(&B);
        PlvRootTest::TearDown();
    }
    ByteBuffer B = {};
};

// One step of a growth sequence: Extend (SetLength false) or SetLength by N.
struct Step {
    bool SetLength;
    ULONG N;
};

struct GrowthCase {
    const char* Name;
    ULONG Reserve;
    std::vector<Step> Steps;
    // Expected state after the last step; Used plus Free equals Capacity in each row.
    ULONG Capacity, Used, Free, AppendPos;
};

TEST_F(ByteBufferTest, GrowsInWholePagesBeyondTheNeed)
{
    // The expected capacities fit this rule: a block grows by the shortfall divided by 4096,
    // rounded down, plus one page, or doubles if that is more. After 5000 bytes the capacity is
    // 8192 with 3192 free; 4000 more fall short by 808, one page would give 12288, doubling gives
    // 16384. After 100 bytes in 4096, 20000 more fall short by 16004, so four pages make 20480,
    // beyond the doubled 8192.
    const GrowthCase Cases[] = {
        {"one byte takes one page", 1, {{false, 1}}, 4096, 1, 4095, 0},
        {"a whole page takes two", 1, {{false, 4096}}, 8192, 4096, 4096, 0},
        {"one short of a page", 0, {{false, 4095}}, 4096, 4095, 1, 0},
        {"nothing still allocates", 0, {{false, 0}}, 4096, 0, 4096, 0},
        {"fills the page exactly", 0, {{false, 10}, {false, 4086}}, 4096, 4096, 0, 10},
        {"length 100 then 4000 more", 0, {{true, 100}, {false, 4000}}, 8192, 4100, 4092, 100},
        {"growth counts only the shortfall", 0, {{false, 4096}, {false, 8192}}, 16384, 12288, 4096, 4096},
        {"an append past the block doubles it", 0, {{false, 5000}, {false, 4000}}, 16384, 9000, 7384, 5000},
        {"a need beyond double wins", 0, {{false, 100}, {false, 20000}}, 20480, 20100, 380, 100},
        {"set length on an empty buffer", 0, {{true, 5000}}, 8192, 5000, 3192, 0},
        {"set length beyond the block", 0, {{true, 100}, {true, 9000}}, 12288, 9000, 3288, 0},
        {"set length shrinks without freeing", 0, {{false, 200}, {true, 50}}, 4096, 50, 4046, 0},
        {"set length resets the append position", 1, {{false, 10}, {false, 20}, {true, 30}}, 4096, 30, 4066, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ByteBuffer_Init(&B, C.Reserve);
        for (const auto& S : C.Steps)
            ASSERT_NE(S.SetLength ? ByteBuffer_SetLength(&B, S.N) : ByteBuffer_Extend(&B, S.N), nullptr);
        EXPECT_EQ(B.Capacity, C.Capacity);
        EXPECT_EQ(B.Used, C.Used);
        EXPECT_EQ(B.Free, C.Free);
        // AppendPos is where the last Extend began: 10 after steps of 10 and 4086. SetLength puts
        // it back to 0.
        EXPECT_EQ(B.AppendPos, C.AppendPos);
        EXPECT_EQ(B.Reserve, C.Reserve);
        ByteBuffer_Free(&B);
    }
}

// A reply received in small pieces: every reallocation copies the old block
// whole, so growth by a fixed step would copy each byte once per step. The
// blocks must grow geometrically: few reallocations, and all of them together
// copy fewer bytes than the final content holds twice over.
TEST_F(ByteBufferTest, ManySmallAppendsCopyEachByteABoundedNumberOfTimes)
{
    const ULONG Piece = 1000;
    const ULONG Total = 8u << 20;
    std::string Bytes(Piece, 'r');
    ByteBuffer_Init(&B, 1);
    PUCHAR Block = NULL;
    ULONG Reallocations = 0;
    ULONGLONG Copied = 0;
    while (B.Used < Total) {
        ULONG Before = B.Used;
        ASSERT_EQ(ByteBuffer_Append(&B, Bytes.data(), Piece), S_OK);
        if (B.Data != Block) {
            if (Block != NULL) {
                // The first block replaces no old one, so it counts neither as a reallocation nor
                // as copied bytes.
                Reallocations++;
                Copied += Before;
            }
            Block = B.Data;
        }
    }
    // Doubling from 4096 reaches 8388608 after 11 reallocations; 8389 pieces make 8389000 bytes,
    // so the last piece needs the twelfth.
    EXPECT_LE(Reallocations, 12u);
    EXPECT_LE(Copied, 2ull * B.Used);
    EXPECT_LE(B.Capacity, 2ull * B.Used + 4096);
    EXPECT_EQ(B.Data[B.Used - 1], 'r');
    EXPECT_EQ(B.Data[B.Used], 0);
}

TEST_F(ByteBufferTest, KeepsContentAndZeroesEverythingBehindIt)
{
    ByteBuffer_Init(&B, 1);
    PUCHAR Data = ByteBuffer_Extend(&B, 300);
    ASSERT_NE(Data, nullptr);
    // The values run from 1 to 251 and are never 0, so a lost byte cannot pass for a zeroed one.
    for (ULONG i = 0; i < 300; i++)
        Data[i] = (UCHAR)(i % 251 + 1);
    // Growth copies the old block; shrinking zeroes what was cut off.
    ASSERT_NE(ByteBuffer_Extend(&B, 10000), nullptr);
    for (ULONG i = 0; i < 300; i++)
        ASSERT_EQ(B.Data[i], (UCHAR)(i % 251 + 1)) << i;
    ASSERT_NE(ByteBuffer_SetLength(&B, 100), nullptr);
    // The check runs past Capacity, since the block holds Reserve more bytes behind it.
    for (ULONG i = 100; i < B.Capacity + B.Reserve; i++)
        ASSERT_EQ(B.Data[i], 0) << i;
    // Extending within the block hands out zeroed bytes again.
    ASSERT_NE(ByteBuffer_Extend(&B, 150), nullptr);
    // The bytes from 100 to 249 held pattern data before the cut, so zeros here prove that
    // shrinking wiped them.
    for (ULONG i = 100; i < 250; i++)
        ASSERT_EQ(B.Data[i], 0) << i;
    EXPECT_EQ(B.Data[99], (UCHAR)(99 % 251 + 1));
}

// Reserving room up front: the later appends fit without another block,
// the content stays, and a request that fits already changes nothing.
TEST_F(ByteBufferTest, RoomReservedAheadTakesTheAppendsInPlace)
{
    ByteBuffer_Init(&B, 1);
    ASSERT_EQ(ByteBuffer_Append(&B, "abc", 3), S_OK);
    ASSERT_TRUE(ByteBuffer_Reserve(&B, 100000));
    EXPECT_GE(B.Free, 100000u);
    EXPECT_EQ(B.Free, B.Capacity - B.Used);
    EXPECT_EQ(B.Capacity % 4096, 0u);
    PUCHAR Block = B.Data;
    ULONG Capacity = B.Capacity;
    EXPECT_EQ(std::string((const char*)B.Data, B.Used), "abc");
    std::vector<UCHAR> Piece(65536, 'x');
    ASSERT_EQ(ByteBuffer_Append(&B, Piece.data(), (ULONG)Piece.size()), S_OK);
    // 65536 and 34464 bytes make up the 100000 reserved; with the 3 bytes of "abc" in front, Used
    // ends at 100003.
    ASSERT_EQ(ByteBuffer_Append(&B, Piece.data(), 100000 - (ULONG)Piece.size()), S_OK);
    EXPECT_EQ(B.Data, Block);
    EXPECT_EQ(B.Used, 100003u);
    EXPECT_EQ(B.Data[2], 'c');
    EXPECT_EQ(B.Data[100002], 'x');
    EXPECT_EQ(B.Data[B.Used], 0);
    // A request for exactly the free room is the limit at which nothing may move.
    ASSERT_TRUE(ByteBuffer_Reserve(&B, B.Free));
    EXPECT_EQ(B.Data, Block);
    EXPECT_EQ(B.Capacity, Capacity);

    // A fresh buffer gets its first block; one beyond 32 bits is refused.
    ByteBuffer_Free(&B);
    ASSERT_TRUE(ByteBuffer_Reserve(&B, 10));
    EXPECT_NE(B.Data, nullptr);
    EXPECT_EQ(B.Used, 0u);
    EXPECT_EQ(B.Free, B.Capacity);
    EXPECT_FALSE(ByteBuffer_Reserve(&B, MAXULONG));
    EXPECT_EQ(B.Used, 0u);
    EXPECT_EQ(B.Free, B.Capacity);
}

TEST_F(ByteBufferTest, ReserveHoldsATerminatorWhenTheContentFillsTheBlock)
{
    // The first block may come from SetLength or from Extend; both carry the
    // reserve, so the byte at Capacity is inside the block (checked by the
    // sanitizer build).
    for (bool FirstBySetLength : {true, false}) {
        SCOPED_TRACE(FirstBySetLength ? "SetLength" : "Extend");
        ByteBuffer_Init(&B, 1);
        if (FirstBySetLength)
            ASSERT_NE(ByteBuffer_SetLength(&B, 0), nullptr);
        else
            ASSERT_NE(ByteBuffer_Extend(&B, 1), nullptr);
        // Taking the whole free room puts Used at Capacity: 0 plus 4096 after SetLength, 1 plus
        // 4095 after Extend.
        ASSERT_NE(ByteBuffer_Extend(&B, B.Free), nullptr);
        ASSERT_EQ(B.Used, B.Capacity);
        EXPECT_EQ(B.Data[B.Used], 0);
        B.Data[B.Used] = 0;
        ByteBuffer_Free(&B);
    }
}

TEST_F(ByteBufferTest, AppendCopiesAtTheAppendPosition)
{
    ByteBuffer_Init(&B, 1);
    EXPECT_EQ(ByteBuffer_Append(&B, NULL, 3), E_INVALIDARG);
    // A NULL source is refused even at length 0, while a zero-length append with a valid source
    // succeeds without allocating, so Data stays NULL.
    EXPECT_EQ(ByteBuffer_Append(&B, NULL, 0), E_INVALIDARG);
    EXPECT_EQ(ByteBuffer_Append(&B, "x", 0), S_OK);
    EXPECT_EQ(B.Data, nullptr);
    EXPECT_EQ(ByteBuffer_Append(&B, "abc", 3), S_OK);
    EXPECT_EQ(ByteBuffer_Append(&B, "defg", 4), S_OK);
    EXPECT_EQ(B.AppendPos, 3u);
    ASSERT_EQ(B.Used, 7u);
    EXPECT_EQ(std::string((char*)B.Data, B.Used), "abcdefg");
    EXPECT_EQ(B.Data[7], 0);
}

TEST_F(ByteBufferTest, SetFromViewReplacesTheContent)
{
    ByteBuffer_Init(&B, 1);
    ASSERT_EQ(ByteBuffer_Append(&B, "old content", 11), S_OK);
    ANSI_STRING View;
    RtlInitAnsiString(&View, "new");
    // S_FALSE is a success code, so a caller that compares with S_OK would take this for a
    // failure.
    EXPECT_EQ(ByteBuffer_SetFromView(&B, &View), S_FALSE);
    ASSERT_EQ(B.Used, 3u);
    // Four bytes are compared to include the zero behind the three-byte content.
    EXPECT_EQ(std::string((char*)B.Data, 4), std::string("new\0", 4));
    EXPECT_EQ(ByteBuffer_SetFromView(&B, NULL), S_FALSE);
    EXPECT_EQ(B.Used, 0u);
    EXPECT_EQ(B.Data[0], 0);
}

TEST_F(ByteBufferTest, FreeReleasesTheBlockAndDropsTheReserve)
{
    ByteBuffer_Init(&B, 1);
    ASSERT_NE(ByteBuffer_Extend(&B, 10), nullptr);
    ByteBuffer_Free(&B);
    EXPECT_EQ(B.Data, nullptr);
    EXPECT_EQ(B.Used, 0u);
    EXPECT_EQ(B.Capacity, 0u);
    EXPECT_EQ(B.Reserve, 0u);
}

TEST_F(ByteBufferTest, ShortMemoryLeavesTheBufferUnchanged)
{
    ByteBuffer_Init(&B, 1);
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_Extend(&B, 1), nullptr);
    EXPECT_EQ(B.Data, nullptr);
    EXPECT_EQ(B.Used, 0u);
    EXPECT_EQ(B.Capacity, 0u);
    // An armed failure is used up by the call it hits, so it is armed anew each time.
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_SetLength(&B, 1), nullptr);
    EXPECT_EQ(B.Data, nullptr);
    NtTest_FailAllocations(1);
    // With no block yet, even a NULL view needs an allocation for its terminated empty content.
    EXPECT_EQ(ByteBuffer_SetFromView(&B, NULL), PLV_E_NO_MEMORY);

    ASSERT_EQ(ByteBuffer_Append(&B, "keep", 4), S_OK);
    // A copy of the fields only: both share one Data pointer, and just the fixture's buffer may be
    // freed.
    ByteBuffer Before = B;
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_Extend(&B, 5000), nullptr);
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_SetLength(&B, 5000), nullptr);
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_Append(&B, std::string(5000, 'x').data(), 5000), PLV_E_NO_MEMORY);
    EXPECT_EQ(B.Data, Before.Data);
    EXPECT_EQ(B.Capacity, Before.Capacity);
    EXPECT_EQ(B.Free, Before.Free);
    EXPECT_EQ(std::string((char*)B.Data, B.Used), "keep");

    // The view replaces the content: when it cannot be copied the buffer is
    // left empty and the caller is told.
    ANSI_STRING Big;
    std::string BigText(5000, 'y');
    RtlInitAnsiString(&Big, BigText.c_str());
    NtTest_FailAllocations(1);
    EXPECT_EQ(ByteBuffer_SetFromView(&B, &Big), PLV_E_NO_MEMORY);
    EXPECT_EQ(B.Used, 0u);
}

TEST_F(ByteBufferTest, SizesBeyond32BitsFailInsteadOfWrapping)
{
    ByteBuffer_Init(&B, 1);
    EXPECT_EQ(ByteBuffer_Extend(&B, 0xFFFFFFFFu), nullptr);
    // 0xFFFFF000 is 1048575 whole pages; the page added on top would make 2^32, which is 0 in a
    // ULONG.
    EXPECT_EQ(ByteBuffer_SetLength(&B, 0xFFFFF000u), nullptr);
    EXPECT_EQ(B.Data, nullptr);
    ASSERT_NE(ByteBuffer_Extend(&B, 100), nullptr);
    // 100 plus 0xFFFFFF00 is 0xFFFFFF64 and still fits in 32 bits, but the next whole page above
    // it is 2^32.
    EXPECT_EQ(ByteBuffer_Extend(&B, 0xFFFFFF00u), nullptr);
    EXPECT_EQ(ByteBuffer_SetLength(&B, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(B.Used, 100u);
    EXPECT_EQ(B.Capacity, 4096u);
}

} // namespace
