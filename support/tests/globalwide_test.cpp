/*
 * Checks that a wide text holder reads as empty before and after a NULL assignment, and that
 * duplicated blocks are sized in characters.
 */
#include "support/globalwide.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(GlobalWideTest, HoldsAndCopiesTexts)
{
    GMemTString S;
    EXPECT_EQ(std::u16string(S.GetText()), u"");
    ASSERT_EQ(S.Assign(u"abc"), 1);
    EXPECT_EQ(std::u16string(S.GetText()), u"abc");
    ASSERT_EQ(S.Assign(NULL), 1);
    EXPECT_EQ(std::u16string(S.GetText()), u"");
    WCHAR* Block = NULL;
    ASSERT_EQ(GlobalWide_Dup(6, u"ab", &Block), 1);
    EXPECT_EQ(GlobalSize(Block), 12u);
    EXPECT_EQ(std::u16string(Block), u"ab");
    GlobalFree(Block);
    // Both characters are used, leaving no terminator, so each is compared singly.
    ASSERT_EQ(GlobalWide_Dup(2, u"abcd", &Block), 1);
    EXPECT_EQ(Block[0], u'a');
    EXPECT_EQ(Block[1], u'b');
    GlobalFree(Block);
}
}
