// The item-list walk: which records each selection flag yields, in which
// order, and that an image whose sizes or counts run past it yields none.
#include "items/listwalker.h"
#include "listtesting.h"

#include "support/records/lvxinfoblock.h"

#include <gtest/gtest.h>

namespace {

// The handle numbers of the records a walk yields; "invalid" when Init
// refuses the image.
std::string Walk(const std::string& image, DWORD flags, DWORD filter = 11)
{
    // The block is two bytes larger than the image, so Init is given the image's own length and
    // not the block's size; the bounds tests depend on that exact length.
    HGLOBAL Memory = ListMemory(image);
    LvItemListWalker Walker;
    HRESULT Hr = Walker.Init(Memory, 0, (DWORD)image.size(), filter, flags, 7);
    std::string Seen;
    if (FAILED(Hr)) {
        // Keeps the refusal of bad data apart from other failures, so a case that expects
        // "invalid" cannot pass because of, say, a failed lock or allocation.
        Seen = Hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) ? "invalid" : "failed";
    } else {
        EXPECT_EQ(Walker.Extra(), 7u);
        const BYTE* Cursor = Walker.First();
        while (Cursor != NULL) {
            // Next returns the record to read and moves the cursor on in the same call. The loop
            // therefore tests the cursor, not the record, and a First of NULL yields the empty
            // string.
            const BYTE* Record = Walker.Next(&Cursor);
            Seen += (Seen.empty() ? "" : " ") + std::to_string(Lvx_Get32(Record + LvxAtId));
        }
    }
    // The walker lets go of the block before it is freed. This also runs after an Init that
    // failed.
    Walker.Unlock();
    GlobalFree(Memory);
    return Seen;
}

// Container 11 with two parents (5 and 1); the final parent's group holds
// 98 and 99; members 21 and 23 lie in 11, 22 in 12.
const std::vector<ListRecord> Listing = {
    {2, 11, 5, 2}, {2, 5, 1}, {1, 1, 0, 2}, {2, 98, 1}, {2, 99, 1}, {3, 21, 11}, {3, 22, 12}, {2, 23, 11},
};

// With filter 11 the image falls into container 11, its parents 5 and 1, the group 98 and 99
// behind the last parent, the members 21 and 23 of 11, and the foreign member 22. Flags combine,
// but the output keeps image order: 0x42 gives 21 22 23, not 21 23 22. Adding 0x100 to 0x80 turns
// 1 98 99 into 99 98 1.
TEST(ListWalkerTest, EachFlagSelectsItsGroupsInOrder)
{
    const struct {
        DWORD Flags;
        const char* Seen;
    } Cases[] = {
        {0x21, "11 5 1 98 99"},                  // the trailing group follows the final parent
        {0x20, "11"},
        {0x01, "5 1 98 99"},
        {0x02, "21 23"},
        {0x04, "21 23"},
        {0x08, "21 23"},
        {0x40, "22"},
        {0x42, "21 22 23"},
        {0x10, "21 22 23"},
        {0x2F, "11 5 1 98 99 21 23"},
        {0x80, "1 98 99"},
        {0x180, "99 98 1"},
        {0x182, "99 98 1 21 23"},
        {0x121, "11 5 1"},                       // reversed without the group bit skips the group
        {0x40000000, "11 5 1 98 99 21 22 23"},
        {0x40000020, "11 5 1 98 99 21 22 23"},
        {0x00, ""},
    };
    std::string Image = ListImage(Listing);
    for (const auto& C : Cases)
        EXPECT_EQ(Walk(Image, C.Flags), C.Seen) << std::hex << C.Flags;
}

TEST(ListWalkerTest, AServerContainerOfAVersionTakesEveryMemberAsDirect)
{
    // The first record has type 1, handle 0 and version 3. Member 32 names parent 7, not the
    // filter 0, yet counts as direct while both type 1 and a nonzero version hold; changing either
    // one leaves just 31.
    std::vector<ListRecord> Records = {{1, 0, 0, 0, 3}, {2, 31, 0}, {2, 32, 7}};
    EXPECT_EQ(Walk(ListImage(Records), 0x02, 0), "31 32");
    EXPECT_EQ(Walk(ListImage(Records), 0x40, 0), "");
    Records[0].Version = 0;
    EXPECT_EQ(Walk(ListImage(Records), 0x02, 0), "31");
    Records[0].Version = 3;
    Records[0].Type = 2;
    EXPECT_EQ(Walk(ListImage(Records), 0x02, 0), "31");
}

TEST(ListWalkerTest, AnEmptyImageYieldsNothing)
{
    // A lone closing zero and an image of length 0 are both valid empty lists: Walk must give ""
    // here, not "invalid".
    for (DWORD Flags : {0x2Fu, 0x10u, 0x180u, 0x40000000u}) {
        EXPECT_EQ(Walk(std::string(4, '\0'), Flags), "") << Flags;
        EXPECT_EQ(Walk(std::string(), Flags), "") << Flags;
    }
}

TEST(ListWalkerTest, AChainWithoutItsClosingZeroEndsWithTheData)
{
    EXPECT_EQ(Walk(ListImage(Listing, false), 0x10), "21 22 23");
    // Three stray bytes are too few for another 32-bit size, so the walk has to stop there rather
    // than read past the data or refuse the image.
    std::string Image = ListImage(Listing, false) + std::string(3, '\0');
    EXPECT_EQ(Walk(Image, 0x10), "21 22 23");
}

TEST(ListWalkerTest, SizesAndCountsThatRunPastTheImageYieldNothing)
{
    // The limits are tight. The last record starts at 280 and 44 bytes remain with the closing
    // zero, so a size of 45 is one too many. Eight records leave seven behind the first, so a
    // parent count of 8 is too large; five follow record 2, so a group count of 6 is. Added to
    // offset 200 in 32 bits, 0xFFFFFFF8 would wrap to 192.
    const struct {
        const char* Name;
        size_t At;        // of a u32 rewritten
        DWORD Value;
    } Cases[] = {
        {"member size past the end", 5 * 40, 4000},
        {"member size one past the end", 7 * 40, 45},
        {"size below a record's header", 5 * 40, 39},
        {"size of a header's length only", 5 * 40, 4},
        {"size that wraps", 5 * 40, 0xFFFFFFF8},
        {"parent count past the records", 28, 8},
        {"parent count of -1", 28, 0xFFFFFFFF},
        {"group count past the records", 2 * 40 + 28, 6},
    };
    for (const auto& C : Cases) {
        std::string Image = ListImage(Listing);
        ListPut32(Image, C.At, C.Value);
        // Offsets with a remainder of 28 hit a count field. The walk with 0x40000000 does not
        // depend on counts, so it must yield the same as the untouched image; a bad size is
        // refused under both flags.
        for (DWORD Flags : {0x2Fu, 0x40000000u})
            EXPECT_EQ(Walk(Image, Flags), Flags == 0x40000000u && C.At % 40 == 28 ? Walk(ListImage(Listing), Flags)
                                                                                  : "invalid")
                << C.Name << " " << Flags;
    }
}

TEST(ListWalkerTest, SkipsAndStepsBackAlongTheChain)
{
    std::string Image = ListImage(Listing);
    HGLOBAL Memory = ListMemory(Image);
    LvItemListWalker Walker;
    ASSERT_EQ(Walker.Init(Memory, 0, (DWORD)Image.size(), 11, 0x10, 0), S_OK);
    const BYTE* First = Walker.Image();
    // Skipping none returns the start itself and skipping 3 lands on the fourth record, 98. With
    // eight records a skip of 8 is already past the last one and gives null, just as 20 does.
    EXPECT_EQ(LvSkipRecords(0, First, Walker), First);
    EXPECT_EQ(Lvx_Get32(LvSkipRecords(3, First, Walker) + LvxAtId), 98u);
    EXPECT_EQ(LvSkipRecords(8, First, Walker), nullptr);
    EXPECT_EQ(LvSkipRecords(20, First, Walker), nullptr);
    EXPECT_EQ(LvPreviousRecord(First, Walker), nullptr);
    EXPECT_EQ(LvPreviousRecord(LvSkipRecords(4, First, Walker), Walker), LvSkipRecords(3, First, Walker));
    // Stepping back works from record starts: an address inside the first record matches none of
    // them and gives null, not the nearest record.
    EXPECT_EQ(LvPreviousRecord(First + 12, Walker), nullptr);
    Walker.Unlock();
    GlobalFree(Memory);
}

}  // namespace
