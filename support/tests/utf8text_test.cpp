// The UTF-8 forms of a wide text: made at once for a text outside ASCII,
// made again for a new text, and the form that carries the bytes one to a
// character.
#include "support/utf8text.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8TextTest, ReconvertMakesTheFormsOfTheNewText)
{
    BOOL Flag = FALSE;
    Utf8Text Text(u"Plan", &Flag);
    EXPECT_FALSE(Text.NonAscii);
    EXPECT_FALSE(Flag);
    EXPECT_STREQ(Text.GetUtf8(), "Plan");
    Text.Reconvert(u"Gr\u00fc\u00dfe \u20ac");
    EXPECT_TRUE(Text.NonAscii);
    EXPECT_STREQ(Text.Utf8, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");
    ASSERT_NE(Text.Escaped, nullptr);
    EXPECT_EQ(std::u16string(Text.Escaped), u"Gr\u00c3\u00bc\u00c3\u009fe \u00e2\u0082\u00ac");
    Text.Reconvert(u"ok");
    EXPECT_FALSE(Text.NonAscii);
    EXPECT_EQ(std::u16string(Text.GetEscaped()), u"ok");
    Utf8Text Umlaut(u"\u00e4", &Flag);
    EXPECT_TRUE(Flag) << "the caller hears of a text outside ASCII";
}

TEST(Utf8TextTest, AValueOutsideAsciiIsWidenedUtf8AndAnAsciiOneStays)
{
    const struct {
        const char16_t* Text;
        int Result;
        const char16_t* Out;
    } Cases[] = {
        {u"plain", 0, u"(untouched)"},
        {u"\u00e4 b", 1, u"\u00c3\u00a4 b"},
        {u"3 days \u2013 bridge", 1, u"3 days \u00e2\u0080\u0093 bridge"},
    };
    for (const auto& C : Cases) {
        WString Out(u"(untouched)");
        EXPECT_EQ(Text_Utf8Widened(C.Text, Out), C.Result);
        EXPECT_EQ(std::u16string(Out.GetText()), C.Out);
    }
}

}  // namespace
