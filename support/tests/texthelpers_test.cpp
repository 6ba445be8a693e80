/*
 * Checks the text helpers against known inputs and results: numeric tests, URL splitting and
 * unescaping, the cached string resource, bounded copies, and conversions between UTF-16 and
 * narrow code pages. Tables walked by a loop carry the plain cases, and those that need state or a
 * special buffer are written out one by one. The string-table and failed-allocation checks first
 * prepare the Win32 layer, so the order of calls matters there. Memory from the copying and
 * allocating helpers belongs to the test, which releases it with free.
 */
#include "support/texthelpers.h"
#include "support/wstring.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class TextUtilTest : public PlvRootTest {};

TEST_F(TextUtilTest, NumericTexts)
{
    // Point says whether a decimal point is allowed: "1.5" is numeric only with it. The empty text
    // counts as numeric while NULL, checked after the loop, does not, and a sign is accepted once
    // and only in front.
    struct Case {
        const WCHAR* Text;
        bool Point, Numeric;
    } Cases[] = {{u"12", false, true},   {u"-12", false, true}, {u"+7", false, true},  {u"1.5", false, false},
                 {u"1.5", true, true},   {u"", true, false},    {u"1a", true, false},  {u" 1", false, false},
                 {u"--1", false, false}, {u"1-", false, false}};
    for (const Case& C : Cases)
        EXPECT_EQ(LvIsNumericText(C.Text, C.Point), C.Numeric) << WString(C.Text).GetNarrow() << C.Point;
    EXPECT_FALSE(LvIsNumericText(NULL, true));
}

TEST_F(TextUtilTest, UrlSplit)
{
    // The scheme keeps its "://" and the host its port. A URL without a path gets "/", and one
    // without a scheme returns 0 with all three parts empty.
    struct Case {
        const WCHAR* Url;
        int Result;
        std::u16string Scheme, Host, Path;
    } Cases[] = {
        {u"https://lv.example:8443/lvcgi/lv.py/Login", 1, u"https://", u"lv.example:8443", u"/lvcgi/lv.py/Login"},
        {u"http://host", 1, u"http://", u"host", u"/"},
        {u"host/path", 0, u"", u"", u""},
        {u"ftp:///x", 1, u"ftp://", u"", u"/x"},
    };
    for (const auto& C : Cases) {
        // The junk shows whether a part was left unwritten: the "host/path" row passes only if the
        // call empties each buffer itself.
        WCHAR Scheme[40] = u"junk", Host[128] = u"junk", Path[128] = u"junk";
        EXPECT_EQ(Url_Split(C.Url, Scheme, Host, Path), C.Result);
        EXPECT_EQ(std::u16string(Scheme), C.Scheme);
        EXPECT_EQ(std::u16string(Host), C.Host);
        EXPECT_EQ(std::u16string(Path), C.Path);
    }
    // Long parts are cut to their buffers; outputs may be left out.
    std::u16string LongHost = u"http://" + std::u16string(200, u'h') + u"/p";
    WCHAR Host[128];
    // No size is passed, so Host must have the 128 places the function counts on: of 200
    // characters 127 remain, followed by the zero.
    EXPECT_EQ(Url_Split(LongHost.c_str(), NULL, Host, NULL), 1);
    EXPECT_EQ(wcslen(Host), 127u);
}

TEST_F(TextUtilTest, UrlEscapesAreDecoded)
{
    struct Case {
        const char* Text;
        std::string Decoded;
    } Cases[] = {
        {"a%20b%2Fc", "a b/c"},
        {"%41%4a%4A", "AJJ"},
        {"%4G", "\x04"},        // reading stops at the first non-digit; both are taken
        {"%00x", "0x"},         // no zero byte: the first character stands
        {"%zz", "zz"},          // the "%" only drops out
        {"%%41", "%41"},
        {"end%4", "end%4"},     // fewer than two characters after it
        {"end%", "end%"},
        {"%C3%BC", "\xC3\xBC"},
        {"", ""},
    };
    for (const Case& C : Cases) {
        char Buffer[32];
        // The fill leaves no zero in the buffer, so the string read below ends properly only if
        // the helper wrote the terminator.
        memset(Buffer, 'X', sizeof Buffer);
        EXPECT_EQ(LvUnescapeUrl(C.Text, Buffer, sizeof Buffer), (int)C.Decoded.size()) << C.Text;
        EXPECT_EQ(std::string(Buffer), C.Decoded) << C.Text;
        // Without a buffer the call only measures. The length leaves out the zero, so a caller
        // must allocate one more.
        EXPECT_EQ(LvUnescapeUrl(C.Text, NULL, 0), (int)C.Decoded.size()) << C.Text;
    }
    // The buffer bounds the output, its zero included.
    char Small[4];
    // Decoded in full this would be "a bcd". Four places hold three characters and the zero, and
    // the result counts what was written, not what was needed.
    EXPECT_EQ(LvUnescapeUrl("a%20bcd", Small, sizeof Small), 3);
    EXPECT_EQ(std::string(Small), "a b");
    EXPECT_EQ(LvUnescapeUrl(NULL, Small, sizeof Small), 0);
    // The wide URL reads the decoded bytes as UTF-8.
    EXPECT_EQ(std::u16string(TStringUrl("http://srv/Gr%C3%BC%C3%9Fe%20%E2%82%AC").GetText()),
              u"http://srv/Gr\u00FC\u00DFe \u20AC");
    EXPECT_TRUE(TStringUrl(NULL).IsEmpty());
}

TEST_F(TextUtilTest, StringTableCache)
{
    static WIN32_STRING_RESOURCE Table[] = {{10, u"ten"}, {11, u"eleven"}};
    HMODULE Module = (HMODULE)&Table;
    Win32_SetStringTable(Module, Table, 2);
    LvResourceStringCache Cache = {0, 0, NULL};
    const WCHAR* First = StringTable_Get(&Cache, Module, 10);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(std::u16string(First), u"ten");
    EXPECT_EQ(Cache.Capacity, 1024u);
    // Asked again for the same id it does not load again.
    static const WIN32_STRING_RESOURCE Changed[] = {{10, u"TEN"}, {11, u"eleven"}};
    // Swapping the table under the cache makes a reload visible: id 10 still reads "ten", so the
    // answer came from the buffer.
    Win32_SetStringTable(Module, Changed, 2);
    EXPECT_EQ(StringTable_Get(&Cache, Module, 10), First);
    EXPECT_EQ(std::u16string(First), u"ten");
    // Another id reloads into the same buffer.
    const WCHAR* Second = StringTable_Get(&Cache, Module, 11);
    // Both results are one pointer, so the next id overwrites a text fetched earlier. A caller who
    // needs it longer must copy it.
    EXPECT_EQ(Second, First);
    EXPECT_EQ(std::u16string(Second), u"eleven");
    // Only the last id is remembered: after 11, asking for 10 reads the table again and brings the
    // changed text.
    EXPECT_EQ(std::u16string(StringTable_Get(&Cache, Module, 10)), u"TEN");

    static const std::u16string Huge(9000, u'h');
    static const WIN32_STRING_RESOURCE Big[] = {{12, Huge.c_str()}};
    Win32_SetStringTable(Module, Big, 1);
    // A text this long is refused and the buffer is given up, yet Capacity still reads 9216.
    // Capacity alone therefore does not prove that a buffer exists.
    EXPECT_EQ(StringTable_Get(&Cache, Module, 12), nullptr);
    EXPECT_EQ(Cache.Buffer, nullptr);
    EXPECT_EQ(Cache.Capacity, 1024u + 8 * 1024u);
    free(Cache.Buffer);
}

TEST_F(TextUtilTest, CopiesAndAllocations)
{
    WCHAR Out[8] = u"junk";
    // The count includes the zero: 1 leaves room for no character, and 4 keeps "abc" of "abcdef".
    // With 0 not even the zero is written, so Untouched keeps its k.
    EXPECT_EQ(std::u16string(Wide_CopyN(u"abc", 1, Out)), u"");
    EXPECT_EQ(std::u16string(Wide_CopyN(u"abcdef", 4, Out)), u"abc");
    EXPECT_EQ(std::u16string(Wide_CopyN(NULL, 4, Out)), u"");
    WCHAR Untouched[1] = {u'k'};
    Wide_CopyN(u"abc", 0, Untouched);
    EXPECT_EQ(Untouched[0], u'k');
    EXPECT_EQ(Wide_CopyN(u"abc", 4, NULL), nullptr);

    WCHAR Buffer[8];
    EXPECT_EQ(WString_FormatBuffer(Buffer, 8, u"%d-%s", 12, u"ab"), 5);
    EXPECT_EQ(std::u16string(Buffer), u"12-ab");
    // A cut text is still terminated, and -1 is the only sign of the cut; a text that fits returns
    // its length.
    EXPECT_EQ(WString_FormatBuffer(Buffer, 4, u"%s", u"toolong"), -1);
    EXPECT_EQ(std::u16string(Buffer), u"too");

    WCHAR* Chars = WString_AllocChars(3);
    EXPECT_EQ(Chars[2], 0);
    free(Chars);
    BYTE* Bytes = (BYTE*)Memory_AllocZero(5);
    EXPECT_EQ(Bytes[4], 0);
    free(Bytes);
}

TEST_F(TextUtilTest, Utf8ReferencesAndSystemErrors)
{
    Utf8GlobalWide Ref("Gr\xc3\xbc\xc3\x9f");
    const WCHAR* Converted = Utf8_ToGlobalWide(Ref);
    EXPECT_EQ(std::u16string(Converted), u"Gr\u00fc\u00df");
    // Ref keeps its converted text, so the same pointer comes back until Release drops it.
    EXPECT_EQ(Utf8_ToGlobalWide(Ref), Converted);
    // Four characters and the zero need five places; GlobalSize may report a larger block, so the
    // check is not for equality.
    EXPECT_GE(GlobalSize(Ref.Converted), 5 * sizeof(WCHAR));
    Ref.Release();
    EXPECT_EQ(Ref.Converted, nullptr);
    EXPECT_EQ(std::u16string(Utf8_ToGlobalWide(Ref)), u"Gr\u00fc\u00df") << "made again";
    Utf8GlobalWide Failing("x");
    // With the allocation failing, the caller still gets an empty text rather than null, and Ref's
    // counterpart keeps no half-made result.
    Win32Test_FailAllocations(1);
    EXPECT_EQ(std::u16string(Utf8_ToGlobalWide(Failing)), u"");
    EXPECT_EQ(Failing.Converted, nullptr);

    WString Text;
    ASSERT_EQ(FormatSystemError(ERROR_ACCESS_DENIED, Text), 1);
    EXPECT_EQ(std::u16string(Text.GetText()), u"Access is denied.\r\n");
    EXPECT_EQ(FormatSystemError(0xDEAD, Text), 0);
}

// Each case both ways where the text survives the round trip; bad input
// comes out replaced, never cut or refused.
TEST_F(TextUtilTest, ConvertsBetweenUtf16AndNarrowCodePages)
{
    const struct Case {
        const char* What;
        UINT CodePage;
        std::u16string Wide;
        std::string Narrow;
        // False where the narrow form has lost something: a lone surrogate became U+FFFD, or a
        // character missing from the code page became "?", and neither converts back.
        bool RoundTrip;
    } Cases[] = {
        {"empty", CP_UTF8, u"", "", true},
        {"ASCII", CP_UTF8, u"Report 7.txt", "Report 7.txt", true},
        {"accented", CP_UTF8, u"Gr\u00fc\u00df Gott", "Gr\xc3\xbc\xc3\x9f Gott", true},
        {"non-Latin", CP_UTF8, u"\u0414\u043e\u043a \u6587\u66f8",
         "\xd0\x94\xd0\xbe\xd0\xba \xe6\x96\x87\xe6\x9b\xb8", true},
        {"surrogate pair", CP_UTF8, u"a\U0001F600z", "a\xf0\x9f\x98\x80z", true},
        {"a zero inside", CP_UTF8, std::u16string(u"a\0z", 3), std::string("a\0z", 3), true},
        {"lone high surrogate", CP_UTF8, u"a\xD83Dz", "a\xef\xbf\xbdz", false},
        {"lone low surrogate at the end", CP_UTF8, u"a\xDE00", "a\xef\xbf\xbd", false},
        {"ANSI accented", CP_ACP, u"Gr\u00fc\u00df Gott", "Gr\xfc\xdf Gott", true},
        {"ANSI lacks the character", CP_ACP, u"a\u0414z", "a?z", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Wide_ToNarrow(C.Wide, C.CodePage), C.Narrow);
        if (C.RoundTrip) {
            EXPECT_EQ(Narrow_ToWide(C.Narrow, C.CodePage), C.Wide);
        }
        // The calls below take zero-terminated text and would see only the "a" of this row, so it
        // is tested through the string overloads alone.
        if (C.Wide.find(u'\0') != std::u16string::npos)
            continue;
        EXPECT_EQ(Wide_ToNarrow(C.Wide.c_str(), C.CodePage), C.Narrow) << "zero-terminated";
        if (C.RoundTrip) {
            EXPECT_EQ(Narrow_ToWide(C.Narrow.c_str(), C.CodePage), C.Wide) << "zero-terminated";
        }
        char* Narrow = Wide_ToNarrowCopy(C.Wide.c_str(), C.CodePage);
        ASSERT_NE(Narrow, nullptr);
        EXPECT_EQ(std::string(Narrow), C.Narrow) << "malloc copy";
        free(Narrow);
        if (C.RoundTrip) {
            WCHAR* Wide = Narrow_ToWideCopy(C.Narrow.c_str(), C.CodePage);
            ASSERT_NE(Wide, nullptr);
            EXPECT_EQ(std::u16string(Wide), C.Wide) << "malloc copy";
            free(Wide);
        }
    }

    // These go one way only. The cut-short E6 96 becomes one U+FFFD, but the overlong C0 AF
    // becomes two, because C0 cannot start a sequence.
    const struct Bad {
        const char* What;
        std::string Utf8;
        std::u16string Wide;
    } BadUtf8[] = {
        {"a stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"a sequence cut short", "a\xe6\x96", u"a\uFFFD"},
        {"an overlong form", "\xc0\xafz", u"\uFFFD\uFFFDz"},
        {"not UTF-8 at all", "Gr\xfc\xdf", u"Gr\uFFFD\uFFFD"},
    };
    for (const Bad& B : BadUtf8) {
        EXPECT_EQ(Utf8_ToWide(B.Utf8), B.Wide) << B.What;
        EXPECT_EQ(Utf8_ToWide(B.Utf8.c_str()), B.Wide) << B.What;
    }

    // No text is an empty one; its malloc copy is none.
    EXPECT_EQ(Wide_ToUtf8((const WCHAR*)NULL), "");
    EXPECT_EQ(Utf8_ToWide((const char*)NULL), u"");
    EXPECT_EQ(Wide_ToNarrowCopy(NULL, CP_ACP), nullptr);
    EXPECT_EQ(Narrow_ToWideCopy(NULL, CP_UTF8), nullptr);
}
}
