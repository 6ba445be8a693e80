/*
 * Checks the wide string routines and the case-insensitive comparisons, narrow and wide, against
 * fixed inputs. Copying is checked down to the elements that must not change, searches by the
 * exact position returned, and comparisons by sign alone. The case-insensitive part also pins the
 * sort order of punctuation against letters.
 */
#include "crt/crt.h"
#include "testing/plvtest.h"

#include <string>

class WideStringTest : public PlvRootTest {};

TEST_F(WideStringTest, LengthCopyAndConcatenate)
{
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcslen(u"abc\u4e2d"), 4u);
    EXPECT_EQ(wcsnlen(u"abcdef", 3), 3u);
    EXPECT_EQ(wcsnlen(u"ab", 10), 2u);

    // Reused for the whole test, so what one step leaves behind is visible to the next.
    WCHAR buffer[12];
    EXPECT_EQ(wcscpy(buffer, u"ab"), buffer);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    EXPECT_EQ(wcscat(buffer, u"cd\u00e9"), buffer);
    EXPECT_EQ(std::u16string(buffer), u"abcd\u00e9");

    // wcsncpy pads a short source with zeros and leaves a long one unterminated.
    for (WCHAR& w : buffer)
        w = u'#';
    wcsncpy(buffer, u"xy", 5);
    // The length is explicit because the text contains zeros. The sixth element still holds '#',
    // so padding stopped at the count of 5.
    EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"xy\0\0\0#", 6));
    wcsncpy(buffer, u"abcdefgh", 3);
    // The zero at index 3 is left from the padding above; this call wrote only three letters.
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
}

TEST_F(WideStringTest, CompareAndSearch)
{
    struct Case {
        const WCHAR* Left;
        const WCHAR* Right;
        int Sign;
    };
    // Code units compare unsigned: U+00E9 sorts after 'z'.
    const Case cases[] = {
        {u"abc", u"abc", 0}, {u"abc", u"abd", -1}, {u"abd", u"abc", 1},
        {u"ab", u"abc", -1}, {u"", u"", 0},        {u"\u00e9", u"z", 1},
        {u"a", u"A", 1},
    };
    // Only the sign of a comparison result is fixed by C, so the value is reduced to -1, 0 or 1
    // first.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : cases)
        EXPECT_EQ(sign(wcscmp(c.Left, c.Right)), c.Sign) << std::string(c.Left, c.Left + wcslen(c.Left));
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(wcsncmp(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);

    const WCHAR* text = u"a\\b\\c";
    EXPECT_EQ(wcschr(text, u'\\'), text + 1);
    EXPECT_EQ(wcsrchr(text, u'\\'), text + 3);
    EXPECT_EQ(wcschr(text, u'x'), nullptr);
    EXPECT_EQ(wcsrchr(text, u'x'), nullptr);
    // Searching for zero finds the terminator, at index 5, and is not a miss.
    EXPECT_EQ(wcschr(text, 0), text + 5);
    EXPECT_EQ(wcsstr(text, u"b\\c"), text + 2);
    EXPECT_EQ(wcsstr(text, u""), text);
    EXPECT_EQ(wcsstr(text, u"c\\"), nullptr);
    const WCHAR* repeated = u"aaab";
    // The match overlaps a failed start: "aaa" differs from "aab" at index 0, and the search must
    // retry from index 1.
    EXPECT_EQ(wcsstr(repeated, u"aab"), repeated + 1);
    EXPECT_EQ(wcsstr(repeated, u"b"), repeated + 3);
    EXPECT_EQ(wcsstr(repeated, u"aaab"), repeated);
    EXPECT_EQ(wcsstr(repeated, u"aaabb"), nullptr);
    const WCHAR* empty = u"";
    EXPECT_EQ(wcsstr(empty, u""), empty);
    EXPECT_EQ(wcsstr(empty, u"a"), nullptr);

    // A writable array picks the non-const overloads, whose result can be written through.
    WCHAR writable[] = u"x.y.z";
    WCHAR* dot = wcsrchr(writable, u'.');
    ASSERT_EQ(dot, writable + 3);
    *dot = 0;
    EXPECT_EQ(std::u16string(writable), u"x.y");
    EXPECT_EQ(wcschr(writable, u'y'), writable + 2);
    EXPECT_EQ(wcsstr(writable, u".y"), writable + 1);
}

TEST_F(WideStringTest, CaseInsensitiveFoldsThroughTheUpcaseTable)
{
    struct Case {
        const WCHAR* Left;
        const WCHAR* Right;
        int Sign;
    };
    // Letters compare as lower case: '_' is 0x5F, below 'a' at 0x61 but above 'A' at 0x41, so
    // folding to upper case would reverse that row.
    const Case cases[] = {
        {u"Report.DOC", u"report.doc", 0},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},    // beyond ASCII
        {u"\u03b1\u03b2", u"\u0391\u0392", 0},
        {u"abc", u"ABD", -1},
        {u"ab", u"AB c", -1},
        {u"_x", u"ax", -1},                        // '_' sorts before letters
        {u"[", u"A", -1},
        {u"~", u"A", 1},
        {u"Z", u"\u00e9", -1},
    };
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (size_t i = 0; i < RTL_NUMBER_OF(cases); i++) {
        EXPECT_EQ(sign(_wcsicmp(cases[i].Left, cases[i].Right)), cases[i].Sign) << i;
        // Swapping the arguments must flip the sign, and equal texts stay at 0.
        EXPECT_EQ(sign(_wcsicmp(cases[i].Right, cases[i].Left)), -cases[i].Sign) << i;
    }
    // The first 11 characters match apart from case; the twelfth compares the terminator with '!'.
    EXPECT_EQ(_wcsnicmp(u"HELLO world", u"hello WORLD!", 11), 0);
    EXPECT_NE(_wcsnicmp(u"HELLO world", u"hello WORLD!", 12), 0);
    EXPECT_EQ(_wcsnicmp(u"abc", u"xyz", 0), 0);

    EXPECT_EQ(_stricmp("Server\\Share", "SERVER\\share"), 0);
    // Bytes 0xE9 and 0xC9 are one letter in two cases, so narrow folding has to reach beyond
    // ASCII.
    EXPECT_EQ(_stricmp("\xe9t\xe9", "\xc9T\xc9"), 0);
    EXPECT_LT(_stricmp("_x", "AX"), 0);
    EXPECT_GT(_stricmp("b", "A"), 0);
    EXPECT_LT(_stricmp("a", "ab"), 0);
    EXPECT_EQ(_strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(_strnicmp("abcX", "ABCy", 4), 0);

    EXPECT_EQ(towupper(u'a'), u'A');
    EXPECT_EQ(towupper(u'\u00e9'), u'\u00c9');
    EXPECT_EQ(towupper(u'1'), u'1');
    EXPECT_EQ(towlower(u'Z'), u'z');
    EXPECT_EQ(towlower(u'\u0391'), u'\u03b1');
    // A character without case comes back unchanged.
    EXPECT_EQ(towlower(u'\u4e2d'), u'\u4e2d');
}
