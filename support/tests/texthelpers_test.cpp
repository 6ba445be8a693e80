#include "support/texthelpers.h"
#include "support/wstring.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class TextUtilTest : public PlvRootTest {};

TEST_F(TextUtilTest, NumericTexts)
{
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
        WCHAR Scheme[40] = u"junk", Host[128] = u"junk", Path[128] = u"junk";
        EXPECT_EQ(Url_Split(C.Url, Scheme, Host, Path), C.Result);
        EXPECT_EQ(std::u16string(Scheme), C.Scheme);
        EXPECT_EQ(std::u16string(Host), C.Host);
        EXPECT_EQ(std::u16string(Path), C.Path);
    }
    // Long parts are cut to their buffers; outputs may be left out.
    std::u16string LongHost = u"http://" + std::u16string(200, u'h') + u"/p";
    WCHAR Host[128];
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
        memset(Buffer, 'X', sizeof Buffer);
        EXPECT_EQ(LvUnescapeUrl(C.Text, Buffer, sizeof Buffer), (int)C.Decoded.size()) << C.Text;
        EXPECT_EQ(std::string(Buffer), C.Decoded) << C.Text;
        EXPECT_EQ(LvUnescapeUrl(C.Text, NULL, 0), (int)C.Decoded.size()) << C.Text;
    }
    // The buffer bounds the output, its zero included.
    char Small[4];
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
    Win32_SetStringTable(Module, Changed, 2);
    EXPECT_EQ(StringTable_Get(&Cache, Module, 10), First);
    EXPECT_EQ(std::u16string(First), u"ten");
    // Another id reloads into the same buffer.
    const WCHAR* Second = StringTable_Get(&Cache, Module, 11);
    EXPECT_EQ(Second, First);
    EXPECT_EQ(std::u16string(Second), u"eleven");
    EXPECT_EQ(std::u16string(StringTable_Get(&Cache, Module, 10)), u"TEN");

    static const std::u16string Huge(9000, u'h');
    static const WIN32_STRING_RESOURCE Big[] = {{12, Huge.c_str()}};
    Win32_SetStringTable(Module, Big, 1);
    EXPECT_EQ(StringTable_Get(&Cache, Module, 12), nullptr);
    EXPECT_EQ(Cache.Buffer, nullptr);
    EXPECT_EQ(Cache.Capacity, 1024u + 8 * 1024u);
    free(Cache.Buffer);
}

TEST_F(TextUtilTest, CopiesAndAllocations)
{
    WCHAR Out[8] = u"junk";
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
    EXPECT_EQ(Utf8_ToGlobalWide(Ref), Converted);
    EXPECT_GE(GlobalSize(Ref.Converted), 5 * sizeof(WCHAR));
    Ref.Release();
    EXPECT_EQ(Ref.Converted, nullptr);
    EXPECT_EQ(std::u16string(Utf8_ToGlobalWide(Ref)), u"Gr\u00fc\u00df") << "made again";
    Utf8GlobalWide Failing("x");
    Win32Test_FailAllocations(1);
    EXPECT_EQ(std::u16string(Utf8_ToGlobalWide(Failing)), u"");
    EXPECT_EQ(Failing.Converted, nullptr);

    WString Text;
    ASSERT_EQ(FormatSystemError(ERROR_ACCESS_DENIED, Text), 1);
    EXPECT_EQ(std::u16string(Text.GetText()), u"Access is denied.\r\n");
    EXPECT_EQ(FormatSystemError(0xDEAD, Text), 0);
}
}
