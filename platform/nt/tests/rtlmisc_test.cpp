/*
 * Checks memory comparison, the pseudo-random generator and wildcard detection in counted names,
 * each against fixed expectations.
 */
#include "nt/nt.h"
#include "testing/plvtest.h"

class RtlMiscTest : public PlvRootTest {};

TEST_F(RtlMiscTest, MemoryRandomAndWildcards)
{
    // The result is the length of the equal start, not a count of equal bytes: the matching 'd'
    // after the 'X' adds nothing.
    EXPECT_EQ(RtlCompareMemory("abcd", "abXd", 4), 2u);
    EXPECT_EQ(RtlCompareMemory("abcd", "abcd", 4), 4u);
    EXPECT_EQ(RtlCompareMemory("abcd", "Xbcd", 0), 0u);

    // seed' = (seed * 0x7fffffed + 0x7fffffc3) mod 0x7fffffff
    ULONG Seed = 1;
    // With seed 1 the sum is 0xFFFFFFB0; taking off 0x7FFFFFFF once leaves 0x7FFFFFB1.
    EXPECT_EQ(RtlRandomEx(&Seed), 0x7FFFFFB1u);
    EXPECT_EQ(Seed, 0x7FFFFFB1u);
    ULONG Other = 2;
    ULONG Previous = RtlRandomEx(&Other);
    for (int i = 0; i < 1000; i++) {
        ULONG v = RtlRandomEx(&Other);
        EXPECT_LT(v, 0x7FFFFFFFu);
        // The returned number is also the next seed, so the caller's variable carries the whole
        // state.
        EXPECT_EQ(v, Other);
        EXPECT_NE(v, Previous);
        Previous = v;
    }

    struct Case {
        const char16_t* Name;
        BOOLEAN Wild;
    };
    const Case Cases[] = {
        {u"", FALSE},          {u"report.doc", FALSE}, {u"*.doc", TRUE}, {u"a?c", TRUE},
        {u"a<", TRUE},         {u"a>b", TRUE},         {u"a\"b", TRUE},  {u"[x]~!", FALSE},
    };
    for (const Case& c : Cases) {
        UNICODE_STRING u;
        RtlInitUnicodeString(&u, c.Name);
        EXPECT_EQ(RtlDoesNameContainWildCards(&u), c.Wild);
    }
    UNICODE_STRING Counted;
    RtlInitUnicodeString(&Counted, u"ab*");
    Counted.Length = 4;    // the '*' lies beyond the counted text
    EXPECT_FALSE(RtlDoesNameContainWildCards(&Counted));
}
