/*
 * Checks small text helpers: putting blanks before or after a text, copying into a buffer of fixed
 * capacity, and recognising hex text. The tests are independent and share no state.
 */
#include "support/spacedtext.h"

#include "testing/plvtest.h"

#include <algorithm>
#include <string>

namespace {

TEST(SpacedText, BlanksInFront)
{
    EXPECT_EQ(std::u16string(TStringSpaced(u"Plan", 3).GetText()), u"   Plan");
    EXPECT_EQ(std::u16string(TStringSpaced(u"Plan", 0).GetText()), u"Plan");
    WString Text(u"a");
    // Adding no blanks still reports success and changes nothing, so both blanks in the final text
    // come from the second call.
    EXPECT_EQ(AppendBlanks(Text, 0), 1);
    EXPECT_EQ(AppendBlanks(Text, 2), 1);
    EXPECT_EQ(std::u16string(Text.GetText()), u"a  ");
}

TEST(SpacedText, BoundedCopies)
{
    struct Case {
        const WCHAR* Source;
        int Capacity;
        HRESULT Result;
        const WCHAR* Copy;
    } Cases[] = {{u"abcdef", 4, STRSAFE_E_INSUFFICIENT_BUFFER, u"abc"},
                 {u"abc", 4, S_OK, u"abc"},
                 {u"", 1, S_OK, u""},
                 {u"ab", 1, STRSAFE_E_INSUFFICIENT_BUFFER, u""}};
    for (const Case& C : Cases) {
        WCHAR Buffer[8];
        // The filler shows writes past the capacity: with 4, "abcdef" becomes "abc" and a
        // terminator, and the unit at index 4 must still be '#'.
        std::fill(Buffer, Buffer + 8, u'#');
        EXPECT_EQ(CopyTextBounded(C.Source, Buffer, C.Capacity), C.Result);
        EXPECT_EQ(std::u16string(Buffer), C.Copy);
        EXPECT_EQ(Buffer[C.Capacity], u'#');
    }
    // With capacity zero there is no room even for a terminator, so the call is refused.
    WCHAR One[1];
    EXPECT_EQ(CopyTextBounded(u"x", One, 0), E_INVALIDARG);
}

TEST(SpacedText, HexTexts)
{
    // A lone digit and an empty text do not count as hex; upper and lower case may be mixed.
    struct Case {
        const WCHAR* Text;
        BOOL Hex;
    } Cases[] = {{u"A", FALSE}, {u"", FALSE}, {u"0f", TRUE}, {u"DeadBeef", TRUE}, {u"12g4", FALSE}, {u"1 2", FALSE}};
    for (const Case& C : Cases)
        EXPECT_EQ(IsHexText(C.Text), C.Hex) << std::string(C.Text, C.Text + wcslen(C.Text));
}

}
