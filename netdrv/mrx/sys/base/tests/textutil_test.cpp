/*
 * Pins down the text helpers: C strings, counted UNICODE_STRING and ANSI_STRING values, number
 * parsing, path and file name handling, plus the small time and sleep helpers. The tests stand
 * alone and mostly call a helper directly on literals wrapped by U() or A(); OwnedU holds names
 * that a helper may change or replace. Several return values are unusual and are fixed here on
 * purpose, such as the sign of a comparison, -1 for NULL and byte counts instead of character
 * counts. Failure paths are reached by calling NtTest_FailAllocations(1) right before the call
 * that must run out of memory.
 */
#include "textutil.h"

#include "astring.h"
#include "devstate.h"
#include "nt/nttest.h"
#include "pool.h"
#include "testing/plvtest.h"
#include "teststrings.h"

#include <string>

class TextUtilTest : public PlvRootTest {};

// A NULL source reads as an empty text, while a NULL destination makes copy and append return NULL
// without writing.
TEST_F(TextUtilTest, CStringRoutinesTreatNullAsEmpty)
{
    EXPECT_EQ(Str_Length(NULL), 0u);
    EXPECT_EQ(WStr_Length(NULL), 0u);
    EXPECT_EQ(Str_Length("abc"), 3u);
    EXPECT_EQ(WStr_Length(u"abcd"), 4u);
    EXPECT_EQ(Str_LengthMax("abcdef", 4), 4u);
    EXPECT_EQ(Str_LengthMax("ab", 4), 2u);
    EXPECT_EQ(Str_LengthMax("ab", 0), 0u);
    // A negative limit gives 0 here. It does not mean "up to the terminator", as -1 does for
    // UniStr_CompareWide.
    EXPECT_EQ(Str_LengthMax("ab", -1), 0u);
    EXPECT_EQ(Str_LengthMax(NULL, 4), 0u);

    char Buffer[16];
    EXPECT_STREQ(Str_Copy(Buffer, NULL), "");
    EXPECT_EQ(Str_Copy(NULL, "x"), nullptr);
    // Copy and append return their destination, so the calls can be nested. The next line relies
    // on Buffer still holding "abcd".
    EXPECT_STREQ(Str_Append(Str_Copy(Buffer, "ab"), "cd"), "abcd");
    EXPECT_STREQ(Str_Append(Buffer, NULL), "abcd");
    EXPECT_EQ(Str_Append(NULL, "x"), nullptr);

    WCHAR Wide[16];
    EXPECT_EQ(std::u16string(WStr_Append(WStr_Copy(Wide, u"ab"), u"cd")), u"abcd");
    EXPECT_EQ(std::u16string(WStr_Copy(Wide, NULL)), u"");

    EXPECT_EQ(Str_FindChar(NULL, 'a'), nullptr);
    EXPECT_EQ(Str_Find(NULL, "a"), nullptr);
    EXPECT_EQ(WStr_FindChar(NULL, 'a'), nullptr);
    EXPECT_EQ(WStr_Find(NULL, u"a"), nullptr);
    EXPECT_EQ(Str_FindNoCase(NULL, "a"), nullptr);
}

TEST_F(TextUtilTest, BoundedCopyTerminatesOnlyWhenShort)
{
    char Buffer[8];
    memset(Buffer, 'x', sizeof(Buffer));
    // The source is longer than the limit, so exactly three characters are written and no
    // terminator. The fourth keeps its 'x' fill, which is why the check compares four raw
    // characters instead of a C string.
    Str_CopyN(Buffer, "abcdef", 3);
    EXPECT_EQ(std::string(Buffer, 4), "abcx");
    // Two characters leave room within the limit of 3, so this time the terminator is written too.
    Str_CopyN(Buffer, "ab", 3);
    EXPECT_STREQ(Buffer, "ab");

    WCHAR Wide[8];
    for (WCHAR& C : Wide)
        C = 'x';
    // The limit counts characters, not bytes: 3 copies "abc", six bytes.
    WStr_CopyN(Wide, u"abcdef", 3);
    EXPECT_EQ(std::u16string(Wide, 4), u"abcx");
    WStr_CopyN(Wide, u"a", 3);
    EXPECT_EQ(std::u16string(Wide), u"a");
}

TEST_F(TextUtilTest, Searches)
{
    const char* Narrow = "a,b,c";
    EXPECT_EQ(Str_FindChar(Narrow, ','), Narrow + 1);
    EXPECT_EQ(Str_FindLastChar(Narrow, ','), Narrow + 3);
    EXPECT_EQ(Str_FindLastChar(Narrow, ';'), nullptr);
    const WCHAR* Wide = u"a\\b\\c";
    EXPECT_EQ(WStr_FindChar(Wide, '\\'), Wide + 1);
    EXPECT_EQ(WStr_FindLastChar(Wide, '\\'), Wide + 3);

    const char* Abc = "xxabcabc";
    EXPECT_EQ(Str_Find(Abc, "abc"), Abc + 2);
    EXPECT_EQ(Str_Find(Abc, "abd"), nullptr);
    // A pattern longer than the text must end as "not found" without reading past the terminator.
    EXPECT_EQ(Str_Find("ab", "abc"), nullptr);
    const WCHAR* WideAbc = u"xxabc";
    EXPECT_EQ(WStr_Find(WideAbc, u"bc"), WideAbc + 3);
    EXPECT_EQ(WStr_Find(WideAbc, u"cb"), nullptr);

    // A failed partial match resumes at the next position.
    const char* Aab = "aab";
    EXPECT_EQ(Str_FindNoCase(Aab, "ab"), Aab + 1);
    const char* Upper = "xAbC";
    EXPECT_EQ(Str_FindNoCase(Upper, "abc"), Upper + 1);
    const char* Mixed = "Realm=\"x\", NONCE=\"y\"";
    // The match is at index 11: Realm="x" takes 0 to 8, the comma 9 and the blank 10.
    EXPECT_EQ(Str_FindNoCase(Mixed, "nonce"), Mixed + 11);
    // An empty pattern finds nothing, whereas strstr would return the start of the text.
    EXPECT_EQ(Str_FindNoCase(Mixed, ""), nullptr);
    EXPECT_EQ(Str_FindNoCase("ab", "abc"), nullptr);

    // The zero byte inside the array must not end the search, because the size alone bounds it.
    const char Bytes[] = {'a', 0, 'b', 'c', 'd'};
    EXPECT_EQ(Str_FindInBuffer("cd", Bytes, sizeof(Bytes)), Bytes + 3);
    // "cd" starts at index 3 and needs index 4 as well. With a size of 4 only its first character
    // lies in range, so there is no match.
    EXPECT_EQ(Str_FindInBuffer("cd", Bytes, 4), nullptr);
    EXPECT_EQ(Str_FindInBuffer("", Bytes, sizeof(Bytes)), nullptr);
    // The UNICODE_STRING serves as a plain byte record here, with an odd length of 5. The result
    // is a byte offset: "bc" starts at byte 2, which is not a WCHAR index.
    UNICODE_STRING Record = {sizeof(Bytes), sizeof(Bytes), (PWCH)Bytes};
    EXPECT_EQ(UniStr_FindAnsiOffset(&Record, "bc"), 2);
    EXPECT_EQ(UniStr_FindAnsiOffset(&Record, "x"), -1);

    // The counted searches return a zero-based index, or -1 if the character is absent. 'b' stands
    // at 1 and 3, so the first and last searches give different answers.
    UNICODE_STRING W = U(u"abcb");
    EXPECT_EQ(UniStr_FindChar(&W, 'b'), 1);
    EXPECT_EQ(UniStr_FindChar(&W, 'x'), -1);
    ANSI_STRING N = A("abcb");
    EXPECT_EQ(AnsiStr_FindChar(&N, 'b'), 1);
    EXPECT_EQ(AnsiStr_FindLastChar(&N, 'b'), 3);
    EXPECT_EQ(AnsiStr_FindLastChar(&N, 'x'), -1);
    EXPECT_EQ(AnsiStr_FindChar(NULL, 'b'), -1);
}

TEST_F(TextUtilTest, FindBetweenTakesTheFirstPair)
{
    // The array has no terminator, so the search must stay within the character count it is given.
    const WCHAR Array[] = {'x', '(', 'a', 'b', ')', '(', 'c', ')'};
    UNICODE_STRING Between;
    ASSERT_TRUE(WBuf_FindBetween('(', ')', Array, RTL_NUMBER_OF(Array), &Between));
    EXPECT_EQ(Text(Between), u"ab");
    // Four characters cover only "x(ab". The closing mark lies outside, and an opening mark alone
    // is not a match.
    EXPECT_FALSE(WBuf_FindBetween('(', ')', Array, 4, &Between));
    EXPECT_FALSE(WBuf_FindBetween('[', ')', Array, RTL_NUMBER_OF(Array), &Between));
    // Starting at index 5, the three characters left are "(c)", which gives the second pair. The
    // marks themselves are not part of the result.
    ASSERT_TRUE(WBuf_FindBetween('(', ')', Array + 5, 3, &Between));
    EXPECT_EQ(Text(Between), u"c");
}

TEST_F(TextUtilTest, DuplicateAndUpper)
{
    // The duplicate comes from the pool and belongs to the caller, who returns it with Pool_Free.
    PCHAR Copy = Str_Duplicate("abc\xE9");
    ASSERT_NE(Copy, nullptr);
    // Upper-casing follows the ANSI code page (1252): e-acute becomes E-acute.
    EXPECT_STREQ(Str_UpperInPlace(Copy), "ABC\xC9");
    EXPECT_STREQ(Str_UpperN(Copy, 0), "ABC\xC9");
    Pool_Free(Copy);

    char Part[] = "abcd";
    // The count limits the change to the first two characters; the rest of the text stays as it
    // is.
    EXPECT_STREQ(Str_UpperN(Part, 2), "ABcd");

    PWCHAR Wide = WStr_Duplicate(u"x\\y");
    ASSERT_NE(Wide, nullptr);
    EXPECT_EQ(std::u16string(Wide), u"x\\y");
    Pool_Free(Wide);

    // The failure is used up by one allocation, so it is armed again before the second call.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Str_Duplicate("abc"), nullptr);
    NtTest_FailAllocations(1);
    EXPECT_EQ(WStr_Duplicate(u"abc"), nullptr);
}

TEST_F(TextUtilTest, Concat3StopsAtThePartThatDoesNotFit)
{
    char Out[8];
    // Seven characters and the terminator fill the 8 bytes exactly.
    EXPECT_TRUE(Str_Concat3(Out, sizeof(Out), "ab", "cd", "efg"));
    EXPECT_STREQ(Out, "abcdefg");
    // "ab" and "cd" are already in place when "efgh" would need 4 + 4 + 1 = 9 bytes. The call
    // fails, but the parts that did fit stay in Out as a terminated text.
    EXPECT_FALSE(Str_Concat3(Out, sizeof(Out), "ab", "cd", "efgh"));
    EXPECT_STREQ(Out, "abcd");
    EXPECT_FALSE(Str_Concat3(Out, sizeof(Out), "abcdefgh", "", ""));
    // The second part is the one that does not fit (3 + 5 + 1 = 9), so only "abc" remains.
    EXPECT_FALSE(Str_Concat3(Out, sizeof(Out), "abc", "defgh", ""));
    EXPECT_STREQ(Out, "abc");
    EXPECT_TRUE(Str_Concat3(Out, sizeof(Out), NULL, "x", NULL));
    EXPECT_STREQ(Out, "x");
}

TEST_F(TextUtilTest, JoinCounted)
{
    char Out[10];
    // The buffer goes on after the counted text. Length 3 must keep "XXX" out of the result.
    ANSI_STRING Middle = {3, 3, (PCHAR) "midXXX"};
    EXPECT_TRUE(Str_JoinCounted(Out, sizeof(Out), "<", &Middle, ">"));
    EXPECT_STREQ(Out, "<mid>");
    // 4 + 3 + 2 characters and the terminator make exactly 10 bytes.
    EXPECT_TRUE(Str_JoinCounted(Out, sizeof(Out), "1234", &Middle, "56"));
    EXPECT_STREQ(Out, "1234mid56");
    // One character more needs 11 bytes. Unlike Str_Concat3, a failed join leaves an empty text
    // and no partial result.
    EXPECT_FALSE(Str_JoinCounted(Out, sizeof(Out), "1234", &Middle, "567"));
    EXPECT_STREQ(Out, "");
    EXPECT_TRUE(Str_JoinCounted(Out, sizeof(Out), "a", NULL, "b"));
    EXPECT_STREQ(Out, "ab");
}

// If the lengths differ, the result is the second length minus the first, in bytes, and the
// characters don't matter: "abc" against "ABCD" gives 8 - 6 = 2. With equal lengths it is the
// second character minus the first at the first difference, so "abc" against "abd" gives 'd' - 'c'
// = 1. The sign is therefore the reverse of strcmp: positive means the first text is the smaller
// one.
TEST_F(TextUtilTest, CountedComparisonsDecideByLengthFirst)
{
    const struct {
        const WCHAR* A;
        const WCHAR* B;
        BOOLEAN CaseInsensitive;
        LONG Expected;
    } Cases[] = {
        {u"abc", u"ABCD", TRUE, 2},
        {u"abc", u"ABCD", FALSE, 2},
        {u"abcd", u"abc", FALSE, -2},
        {u"abc", u"ABC", TRUE, 0},
        {u"abc", u"ABC", FALSE, 'A' - 'a'},
        {u"abc", u"abd", FALSE, 1},
        {u"abc", u"ABD", TRUE, 1},
        {u"\u00e9", u"\u00c9", TRUE, 0},
        {u"", u"", FALSE, 0},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING A = U(Case.A), B = U(Case.B);
        EXPECT_EQ(UniStr_Compare(&A, &B, Case.CaseInsensitive), Case.Expected)
            << std::string(Case.A, Case.A + WStr_Length(Case.A)) << " / " << std::string(Case.B, Case.B + WStr_Length(Case.B));
        EXPECT_EQ(UniStr_Equal(&A, &B, Case.CaseInsensitive), Case.Expected == 0);
        // The C string form must give the same numbers as the counted one, including the length
        // difference in bytes.
        EXPECT_EQ(WStr_Compare(Case.A, Case.B, Case.CaseInsensitive), Case.Expected);
    }
    UNICODE_STRING A = U(u"a");
    // NULL on either side gives -1, so swapping the arguments does not flip the sign. Such a
    // result can't be used for sorting.
    EXPECT_EQ(UniStr_Compare(NULL, &A, FALSE), -1);
    EXPECT_EQ(UniStr_Compare(&A, NULL, FALSE), -1);
    // Two NULL strings do not count as equal.
    EXPECT_FALSE(UniStr_Equal(NULL, NULL, FALSE));
}

TEST_F(TextUtilTest, NarrowComparisons)
{
    // High is the single byte 0xE9, which is -23 as a signed value. Against 'a' (97) the
    // comparison below therefore yields 97 + 23 = 120.
    ANSI_STRING Abc = A("abc"), Upper = A("ABC"), High = A("\xE9"), Low = A("a");
    EXPECT_EQ(AnsiStr_Compare(&Abc, &Upper, TRUE), 0);
    EXPECT_NE(AnsiStr_Compare(&Abc, &Upper, FALSE), 0);
    // Bytes compare as signed values.
    EXPECT_EQ(AnsiStr_Compare(&High, &Low, FALSE), 'a' - (signed char)0xE9);
    EXPECT_TRUE(AnsiStr_Equal(&Abc, &Upper, TRUE));
    EXPECT_TRUE(AnsiStr_EqualStr(&Abc, "ABC", TRUE));
    EXPECT_FALSE(AnsiStr_EqualStr(&Abc, "ABC", FALSE));
    EXPECT_FALSE(AnsiStr_EqualStr(&Abc, NULL, TRUE));
    EXPECT_EQ(AnsiStr_Compare(NULL, &Abc, TRUE), -1);

    EXPECT_EQ(Str_Compare("abc", "ABC", TRUE), 0);
    // The length difference again decides, second minus first: 3 - 2 = 1.
    EXPECT_EQ(Str_Compare("ab", "abc", FALSE), 1);
    // The narrow comparison keeps NULL apart from an empty text, while WStr_Compare treats the two
    // as equal.
    EXPECT_EQ(Str_Compare(NULL, "", FALSE), -1);
    EXPECT_EQ(Str_CompareN("abX", "abY", 2, FALSE), 0);
    // Each side is cut to n first, so different lengths still differ.
    EXPECT_EQ(Str_CompareN("ab", "abc", 3, FALSE), 1);
    // Both sides are cut to three characters, so the differing fourth one is not looked at.
    EXPECT_EQ(Str_CompareN("abcd", "ABCE", 3, TRUE), 0);
    // A counted text without terminator: nothing behind its N bytes is read
    // (the sanitizer build catches a read past the block).
    auto* Unterminated = (PCHAR)Pool_Alloc(4, PLV_TAG_MISC);
    memcpy(Unterminated, "Host", 4);
    EXPECT_EQ(Str_CompareN(Unterminated, "host", 4, TRUE), 0);
    EXPECT_NE(Str_CompareN(Unterminated, "hose", 4, TRUE), 0);
    Pool_Free(Unterminated);
}

TEST_F(TextUtilTest, WideCStringComparisons)
{
    // For wide C strings NULL and an empty text are the same, in either position.
    EXPECT_EQ(WStr_Compare(NULL, NULL, FALSE), 0);
    EXPECT_EQ(WStr_Compare(NULL, u"", FALSE), 0);
    EXPECT_EQ(WStr_Compare(u"", NULL, FALSE), 0);
    // Against a text that is not empty, NULL gives the fixed -1 and not the length difference,
    // which would be 2.
    EXPECT_EQ(WStr_Compare(NULL, u"a", FALSE), -1);
    EXPECT_EQ(WStr_CompareN(u"abcX", u"ABCY", 3, TRUE), 0);
    EXPECT_NE(WStr_CompareN(u"abcX", u"ABCY", 4, TRUE), 0);
    EXPECT_EQ(WStr_CompareN(NULL, u"", 3, TRUE), 0);

    // The count is in UTF-8 bytes: "caf" takes three and the accented letter two, so 5 bytes stand
    // for four characters.
    EXPECT_EQ(WStr_CompareUtf8(u"caf\u00e9", "caf\xC3\xA9", 5, FALSE), 0);
    EXPECT_EQ(WStr_CompareUtf8(u"CAF\u00c9", "caf\xC3\xA9", 5, TRUE), 0);
    EXPECT_NE(WStr_CompareUtf8(u"cafe", "caf\xC3\xA9", 5, FALSE), 0);
    // A UTF-8 text of no bytes gives -1 even against an empty wide text, so this call can't be
    // used to test for emptiness.
    EXPECT_EQ(WStr_CompareUtf8(u"", "", 0, FALSE), -1);
    EXPECT_EQ(WStr_CompareUtf8Z(u"caf\u00e9", "caf\xC3\xA9", FALSE), 0);
    EXPECT_EQ(WStr_CompareUtf8Z(u"x", NULL, FALSE), -1);
    NtTest_FailAllocations(1);
    // The two texts are equal, but the comparison needs memory for the conversion. Without it the
    // answer is -1, which a caller sees as "different".
    EXPECT_EQ(WStr_CompareUtf8(u"abc", "abc", 3, FALSE), -1);
}

TEST_F(TextUtilTest, CompareWideAndPrefix)
{
    UNICODE_STRING Path = U(u"\\Server\\Share");
    EXPECT_EQ(UniStr_CompareWide(&Path, u"\\server\\share", -1, TRUE), 0);
    EXPECT_NE(UniStr_CompareWide(&Path, u"\\server\\share", -1, FALSE), 0);
    // The length argument counts bytes, and -1 means up to the terminator. The path has 13
    // characters, so 26 bytes cut "XYZ" off and the rest is equal.
    EXPECT_EQ(UniStr_CompareWide(&Path, u"\\Server\\ShareXYZ", 26, FALSE), 0);
    EXPECT_EQ(UniStr_CompareWide(NULL, u"x", -1, FALSE), -1);

    // The result reads like a comparison: 0 means the path starts with the prefix, so it must not
    // be used as a truth value.
    EXPECT_EQ(UniStr_HasPrefix(&Path, u"\\server", -1, TRUE), 0);
    EXPECT_NE(UniStr_HasPrefix(&Path, u"\\server", -1, FALSE), 0);
    // A prefix longer than the path can't match and gives a negative result.
    EXPECT_LT(UniStr_HasPrefix(&Path, u"\\Server\\Share\\Dir", -1, FALSE), 0);
    // Four bytes are two characters, so only "\S" is compared.
    EXPECT_EQ(UniStr_HasPrefix(&Path, u"\\Sxxx", 4, FALSE), 0);

    EXPECT_FALSE(Mem_Differs("abc", "abd", 2));
    EXPECT_TRUE(Mem_Differs("abc", "abd", 3));
    // With a size of 0 there is nothing to compare, and NULL pointers are accepted.
    EXPECT_FALSE(Mem_Differs(NULL, NULL, 0));
}

// The first name is in the local form, where characters that are not allowed were replaced, and
// the second is the name as the server has it. "^" matches a replaced character and a final "_"
// matches a final dot, but "_" inside the name does not match a dot. Backquotes stand for a pair
// of matching angle tags; if the tags differ, each of their special characters is a "^" instead.
// Case is ignored throughout.
TEST_F(TextUtilTest, LocalFileNameComparison)
{
    const struct {
        const WCHAR* Local;
        const WCHAR* Server;
        bool Matches;
    } Cases[] = {
        {u"a^b.doc", u"a?b.doc", true},
        {u"a^b^c^d", u"a:b|c\"d", true},
        {u"Report_", u"Report.", true},
        {u"a_b", u"a.b", false},
        {u"REPORT.DOC", u"report.doc", true},
        {u"report.doc", u"report.dot", false},
        {u"report", u"report.doc", false},
        {u"`Title`", u"<b>Title</b>", true},
        {u"`title`", u"<b>Title</b>", true},
        {u"^b^Title^^i^", u"<b>Title</i>", true},
        {u"`Other`", u"<b>Title</b>", false},
        // A control character also becomes "^" in the local form.
        {u"tab^x", u"tab\tx", true},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Local = U(Case.Local), Server = U(Case.Server);
        EXPECT_EQ(UniStr_CompareFileName(&Local, &Server) == 0, Case.Matches)
            << std::string(Case.Local, Case.Local + WStr_Length(Case.Local));
    }
    UNICODE_STRING Local = U(u"x");
    EXPECT_EQ(UniStr_CompareFileName(&Local, NULL), -1);
    // Without memory for the converted server name there is no match.
    UNICODE_STRING Quoted = U(u"`Title`"), Angle = U(u"<b>Title</b>");
    NtTest_FailAllocations(1);
    EXPECT_NE(UniStr_CompareFileName(&Quoted, &Angle), 0);
}

TEST_F(TextUtilTest, Numbers)
{
    // Room for 16 digits and the terminator.
    char Buffer[17];
    EXPECT_STREQ(Str_FromInt(255, Buffer, 16), "FF");
    EXPECT_STREQ(Str_FromInt(1234, Buffer, 10), "1234");
    EXPECT_STREQ(Str_FromInt(0, Buffer, 10), "0");
    // This value has 32 binary digits, but the result stops at 16, which together with the
    // terminator fills Buffer exactly.
    EXPECT_STREQ(Str_FromInt(0xFFFFFFFF, Buffer, 2), "1111111111111111");

    EXPECT_EQ(Num_Pow10(0), 1u);
    // 10^19 is the largest power of ten that fits in 64 unsigned bits.
    EXPECT_EQ(Num_Pow10(19), 10000000000000000000ull);

    // Parsing stops at the first character that is not a digit or at the given length, whichever
    // comes first: "12345" with length 3 gives 123. A sign or blank in front is already such a
    // character, so "-5" and " 5" give 0.
    const struct {
        const char* Text;
        ULONG Length;
        ULONGLONG Value;
    } Decimals[] = {
        {"123abc", 6, 123},
        {"-5", 2, 0},
        {" 5", 2, 0},
        {"12345", 3, 123},
        {"", 0, 0},
        {"18446744073709551615", 20, 18446744073709551615ull},
        {"007", 3, 7},
    };
    for (const auto& Case : Decimals)
        EXPECT_EQ(Str_ParseDecimalN(Case.Text, Case.Length), Case.Value) << Case.Text;
    // 4294967296 is 2^32, one more than a 32-bit value can hold.
    EXPECT_EQ(Str_ParseDecimal64("4294967296x"), 4294967296ull);
    EXPECT_EQ(Str_ParseDecimal64(NULL), 0u);

    // Radix 0 takes the base from the prefix: 0x is 16, 0b is 2, 0o is 8, and without a prefix it
    // is 10. So "0o17" gives 8 + 7 = 15, while "abc" has no decimal digit and gives 0. Unlike the
    // decimal parsers above, these accept a minus sign.
    const struct {
        const char* Text;
        ULONG Radix;
        LONG Value;
    } Integers[] = {
        {"12", 0, 12},
        {"0x1F", 0, 31},
        {"0b101", 0, 5},
        {"0o17", 0, 15},
        {"ff", 16, 255},
        {"abc", 0, 0},
        {"-7", 0, -7},
    };
    for (const auto& Case : Integers) {
        EXPECT_EQ(Str_ToIntRadix(Case.Text, Case.Radix), Case.Value) << Case.Text;
        // The texts are plain ASCII, so widening them character by character is enough to run the
        // same cases through the wide form.
        std::u16string Wide(Case.Text, Case.Text + strlen(Case.Text));
        EXPECT_EQ(WStr_ToIntRadix(Wide.c_str(), Case.Radix), Case.Value) << Case.Text;
    }
    EXPECT_EQ(Str_ToInt("0x10"), 16);
    EXPECT_EQ(Str_ToInt(NULL), 0);
    EXPECT_EQ(WStr_ToInt(u"42"), 42);
    EXPECT_EQ(WStr_ToInt(NULL), 0);

    for (const char C : std::string("0123456789abcdefABCDEF"))
        EXPECT_TRUE(Char_IsHexDigit(C)) << C;
    // Most of these are the direct neighbours of the valid ranges: '/' and ':' around the digits,
    // '@' and 'G' around A to F, '`' and 'g' around a to f.
    for (const char C : std::string("gG/:@`x "))
        EXPECT_FALSE(Char_IsHexDigit(C)) << C;
}

TEST_F(TextUtilTest, CutAtBlankAndPrintable)
{
    char Data[] = "token rest";
    ANSI_STRING View = {10, 10, Data};
    // The new length is both returned and stored in the view.
    EXPECT_EQ(AnsiStr_CutAtBlank(&View), 5u);
    EXPECT_EQ(View.Length, 5);

    // A byte of 0x80 or above ends the text just as a blank does.
    char High[] = {'a', 'b', (char)0xE9, 'c'};
    ANSI_STRING HighView = {4, 4, High};
    EXPECT_EQ(AnsiStr_CutAtBlank(&HighView), 2u);

    char Plain[] = {'a', 'b', 'c'};
    // Length starts at 0 and still becomes 3, so the scan is bounded by MaximumLength and does not
    // look at the old Length. MaximumLength must therefore be right before the call.
    ANSI_STRING PlainView = {0, 3, Plain};
    EXPECT_EQ(AnsiStr_CutAtBlank(&PlainView), 3u);
    EXPECT_EQ(PlainView.Length, 3);

    const char Bytes[] = {'a', 'b', '\r', '\n', 'c'};
    ANSI_STRING Printable;
    // The string covers the leading printable bytes and ends before the carriage return.
    // MaximumLength keeps the full size of 5, and Buffer points at the caller's bytes, so those
    // must outlive the string.
    EXPECT_EQ(AnsiStr_InitPrintable(&Printable, Bytes, 5), 2u);
    EXPECT_EQ(Printable.Length, 2);
    EXPECT_EQ(Printable.MaximumLength, 5);
    EXPECT_EQ(Printable.Buffer, Bytes);
    const char Accent[] = {'x', (char)0x80};
    EXPECT_EQ(AnsiStr_InitPrintable(&Printable, Accent, 2), 1u);
}

TEST_F(TextUtilTest, CountedOwnership)
{
    UNICODE_STRING Source = U(u"abc");
    UNICODE_STRING Copy;
    ASSERT_TRUE(UniStr_Duplicate(&Copy, &Source));
    EXPECT_NE(Copy.Buffer, Source.Buffer);
    EXPECT_EQ(Text(Copy), u"abc");
    EXPECT_EQ(Copy.MaximumLength, Source.MaximumLength);
    EXPECT_EQ(Copy.Buffer[3], 0);

    UNICODE_STRING Target;
    ASSERT_TRUE(UniStr_Duplicate(&Target, &Source));
    PWCH Moved = Copy.Buffer;
    // The buffer moves without being copied. Copy is left empty afterwards, so the text has one
    // owner and is freed once, through Target.
    UniStr_TakeOver(&Target, &Copy);
    EXPECT_EQ(Target.Buffer, Moved);
    EXPECT_EQ(Copy.Buffer, nullptr);
    EXPECT_EQ(Copy.Length, 0);
    UniStr_Free(&Target);
    EXPECT_EQ(Target.Buffer, nullptr);
    EXPECT_EQ(Target.MaximumLength, 0);
    // UniStr_Free takes both UNICODE_STRING and ANSI_STRING pointers; the cast says which one is
    // meant, as a bare NULL can't.
    UniStr_Free((PUNICODE_STRING)NULL);

    UNICODE_STRING Empty = {0, 0, NULL};
    // Duplicating an empty string succeeds without a buffer, so a caller must not take a NULL
    // buffer for a failure.
    ASSERT_TRUE(UniStr_Duplicate(&Copy, &Empty));
    EXPECT_EQ(Copy.Buffer, nullptr);
    // A source without room for a terminator gets a terminated copy.
    UNICODE_STRING Short = {6, 2, (PWCH)u"xyz"};
    ASSERT_TRUE(UniStr_Duplicate(&Copy, &Short));
    EXPECT_EQ(Text(Copy), u"xyz");
    // Six bytes of text and two for the terminator.
    EXPECT_EQ(Copy.MaximumLength, 8);
    EXPECT_EQ(Copy.Buffer[3], 0);
    UniStr_Free(&Copy);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UniStr_Duplicate(&Copy, &Source));

    ANSI_STRING Narrow;
    ASSERT_TRUE(UniStr_FromStr(&Narrow, "hello"));
    EXPECT_EQ(Narrow.Length, 5);
    // MaximumLength includes the terminator, Length does not.
    EXPECT_EQ(Narrow.MaximumLength, 6);
    EXPECT_STREQ(Narrow.Buffer, "hello");
    UniStr_Free(&Narrow);
    ASSERT_TRUE(UniStr_FromStrN(&Narrow, "hello", 2));
    EXPECT_STREQ(Narrow.Buffer, "he");
    UniStr_Free(&Narrow);
    // A NULL text counts as success and gives an empty string, unlike the failed allocation below,
    // which returns FALSE.
    ASSERT_TRUE(UniStr_FromStr(&Narrow, NULL));
    EXPECT_EQ(Narrow.Buffer, nullptr);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UniStr_FromStr(&Narrow, "x"));

    ASSERT_TRUE(UniStr_Printf(&Narrow, "%s-%u", "Document", 12u));
    EXPECT_STREQ(Narrow.Buffer, "Document-12");
    EXPECT_EQ(Narrow.Length, 11);
    UniStr_Free(&Narrow);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UniStr_Printf(&Narrow, "%s", "x"));
    // After a failure the string holds no buffer, so it does not keep a stale pointer.
    EXPECT_EQ(Narrow.Buffer, nullptr);

    EXPECT_TRUE(UniStr_EndsWithChar(&Source, 'c'));
    EXPECT_FALSE(UniStr_EndsWithChar(&Source, 'b'));
    // An empty string has no last character, so not even a search for 0 matches.
    EXPECT_FALSE(UniStr_EndsWithChar(&Empty, 0));
    EXPECT_FALSE(UniStr_EndsWithChar(NULL, 'c'));
}

TEST_F(TextUtilTest, Hashes)
{
    UNICODE_STRING Ab = U(u"ab");
    // Each character is multiplied by its position, counted from 1, and the products are added: 97
    // + 2 * 98 = 293. The order of the characters therefore matters.
    EXPECT_EQ(UniStr_Hash(&Ab), 1u * 'a' + 2u * 'b');
    UNICODE_STRING High = U(u"\xFFFF\xFFFF");
    // 1 * 0xFFFF + 2 * 0xFFFF: wide characters count as unsigned, and the sum is not cut to 16
    // bits.
    EXPECT_EQ(UniStr_Hash(&High), 3u * 0xFFFF);
    EXPECT_EQ(Str_Hash("ab"), 1u * 'a' + 2u * 'b');
    // Narrow bytes count as signed values.
    EXPECT_EQ(Str_Hash("\xFF"), 0xFFFFFFFFu);
    // Length 1 leaves the second byte out. If it were counted, the hash would be -1 + 2 * 1 = 1.
    ANSI_STRING Counted = {1, 2, (PCHAR) "\xFF\x01"};
    EXPECT_EQ(AnsiStr_Hash(&Counted), 0xFFFFFFFFu);
    EXPECT_EQ(Str_Hash(NULL), 0u);
    EXPECT_EQ(UniStr_Hash(NULL), 0u);
}

TEST_F(TextUtilTest, PathComponents)
{
    UNICODE_STRING Path = U(u"\\srv\\share\\dir\\File.Txt");
    EXPECT_EQ(UniStr_CountBackslashes(&Path), 4u);
    EXPECT_EQ(UniStr_CountBackslashes(NULL), 0u);

    UNICODE_STRING Rest;
    // The number picks the second backslash, and Rest is everything from there on. The flag
    // decides whether that backslash is skipped.
    EXPECT_EQ(UniStr_GetComponent(&Path, 2, FALSE, &Rest), 2u);
    EXPECT_EQ(Text(Rest), u"\\share\\dir\\File.Txt");
    EXPECT_EQ(UniStr_GetComponent(&Path, 2, TRUE, &Rest), 2u);
    EXPECT_EQ(Text(Rest), u"share\\dir\\File.Txt");
    // The path has four backslashes, so there is no fifth and the result is 0.
    EXPECT_EQ(UniStr_GetComponent(&Path, 5, TRUE, &Rest), 0u);

    // The last component is what follows the last backslash, or the whole path if there is none;
    // it is empty if the path ends in one. Case is ignored. With AsPrefix the component must start
    // with the name, not the other way round, so "desk" does not match "desktop".
    const struct {
        const WCHAR* Path;
        const WCHAR* Name;
        BOOLEAN AsPrefix;
        bool Expected;
    } Cases[] = {
        {u"\\srv\\share\\desktop.ini", u"DESKTOP.INI", FALSE, true},
        {u"\\srv\\share\\desktop.ini", u"desktop", FALSE, false},
        {u"\\srv\\share\\desktop.ini", u"desktop", TRUE, true},
        {u"\\srv\\share\\desk", u"desktop", TRUE, false},
        {u"desktop.ini", u"desktop.ini", FALSE, true},
        {u"\\srv\\", u"", FALSE, true},
        {u"\\srv\\x.ini", u"y.ini", FALSE, false},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING P = U(Case.Path), N = U(Case.Name);
        EXPECT_EQ(UniStr_LastComponentEquals(&P, &N, Case.AsPrefix) != 0, Case.Expected);
        EXPECT_EQ(UniStr_LastComponentIs(&P, Case.Name, Case.AsPrefix) != 0, Case.Expected);
    }
    EXPECT_FALSE(UniStr_LastComponentIs(&Path, NULL, FALSE));

    // A name matches if it starts with "~$" or ends in ".tmp" in either case. The tilde alone is
    // not enough, and "x.tmpl" merely contains the ending.
    const struct {
        const char* Name;
        bool Expected;
    } Names[] = {
        {"~$report.docx", true}, {"data.TMP", true}, {"a.b.tmp", true}, {"report.docx", false},
        {"readme", false},       {"~report", false}, {"x.tmpl", false}, {NULL, false},
    };
    for (const auto& Case : Names)
        EXPECT_EQ(Name_IsOwnerOrTmpFile(Case.Name) != 0, Case.Expected) << (Case.Name ? Case.Name : "(null)");
}

// A final dot becomes "_" even where the replacement is "^". The result counts each changed
// character, upper-cased letters included: "a b" to "A_B" is 3, but "ABC" is 0 as nothing changes.
TEST_F(TextUtilTest, InvalidNameCharacterReplacement)
{
    const struct {
        const WCHAR* In;
        WCHAR Replacement;
        BOOLEAN KeepBlanks;
        BOOLEAN UpperCase;
        const WCHAR* Out;
        ULONG Changed;
    } Cases[] = {
        {u"x:y.", '^', TRUE, FALSE, u"x^y_", 2},
        {u"a b", '_', FALSE, TRUE, u"A_B", 3},
        {u"a b", '^', TRUE, FALSE, u"a b", 0},
        {u"<a|b>*?\"/\\", '^', TRUE, FALSE, u"^a^b^^^^^^", 8},
        {u"tab\there\x01", '_', TRUE, FALSE, u"tab_here_", 2},
        {u"ABC", '_', FALSE, TRUE, u"ABC", 0},
        {u"", '_', FALSE, TRUE, u"", 0},
    };
    for (const auto& Case : Cases) {
        // The text is changed in place and keeps its length, so a writable copy of the literal is
        // needed.
        std::u16string Buffer(Case.In);
        EXPECT_EQ(WStr_ReplaceInvalidNameChars(Buffer.data(), Case.Replacement, Case.KeepBlanks, Case.UpperCase), Case.Changed);
        EXPECT_EQ(Buffer, Case.Out);
    }
    EXPECT_EQ(WStr_ReplaceInvalidNameChars(NULL, '_', FALSE, FALSE), 0u);

    // Narrow: bytes 0x80 and above count as control characters.
    char Narrow[] = "caf\xE9 x:y.";
    // Five letters are upper-cased, and the accented byte, the colon and the final dot are
    // replaced, which makes 8. The blank is kept and not counted.
    EXPECT_EQ(Str_ReplaceInvalidNameChars(Narrow, '_', TRUE, TRUE), 8u);
    EXPECT_STREQ(Narrow, "CAF_ X_Y_");
}

// A title between matching tags becomes a backquoted title, with attributes and the blanks around
// it dropped. If the tags differ or the title is blank, the name falls back to replacing each
// character that is not allowed. STATUS_FILE_RENAMED tells the caller that the name was changed.
TEST_F(TextUtilTest, ValidFileNames)
{
    const struct {
        const WCHAR* In;
        const WCHAR* Out;
        NTSTATUS Status;
    } Cases[] = {
        {u"<b>Title</b>", u"`Title`", STATUS_FILE_RENAMED},
        {u"<b>Title</i>", u"^b^Title^^i^", STATUS_FILE_RENAMED},
        {u"<span class=x> Title </ span >", u"`Title`", STATUS_FILE_RENAMED},
        {u"<b> </b>", u"^b^ ^^b^", STATUS_FILE_RENAMED},
        {u"Plain name.doc", u"Plain name.doc", STATUS_SUCCESS},
        {u"What?", u"What^", STATUS_FILE_RENAMED},
        {u"Ends.", u"Ends_", STATUS_FILE_RENAMED},
    };
    for (const auto& Case : Cases) {
        OwnedU Name(Case.In);
        EXPECT_EQ(UString_MakeValidFileName(&Name.S), Case.Status);
        EXPECT_EQ(Text(Name.S), Case.Out);
    }

    OwnedU Unquoted(u"<b>Title</b>");
    EXPECT_EQ(UString_UnquoteAngleName(&Unquoted.S), STATUS_FILE_RENAMED);
    EXPECT_EQ(Text(Unquoted.S), u"`Title`");
    // This step handles only the tags. With tags that differ it reports success and leaves the
    // name alone, angle brackets included.
    OwnedU Kept(u"<b>Title</i>");
    EXPECT_EQ(UString_UnquoteAngleName(&Kept.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Kept.S), u"<b>Title</i>");

    OwnedU Empty;
    EXPECT_EQ(UString_UnquoteAngleName(&Empty.S), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UString_MakeValidFileName(&Empty.S), STATUS_INVALID_PARAMETER);

    OwnedU Short(u"<b>Title</b>");
    NtTest_FailAllocations(1);
    EXPECT_EQ(UString_UnquoteAngleName(&Short.S), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    // A failed allocation must leave the caller's name complete, not half converted.
    EXPECT_EQ(Text(Short.S), u"<b>Title</b>");

    // The pieces come without their inner bracket, and only the tag name counts: "b" matches
    // despite the attribute on one side and the blanks on the other.
    UNICODE_STRING Opening = U(u"<b class=x"), Closing = U(u"/ b >"), Other = U(u"/i>");
    EXPECT_TRUE(UString_AngleTagsMatch(&Opening, &Closing));
    EXPECT_FALSE(UString_AngleTagsMatch(&Opening, &Other));
}

TEST_F(TextUtilTest, FileNamesFromUtf8)
{
    OwnedU Name;
    // A length of -1 reads up to the terminator. With the last argument FALSE the name is also
    // made valid, so the colon becomes "^"; TRUE only converts it.
    ASSERT_TRUE(UString_FromUtf8FileName(&Name.S, "A:B caf\xC3\xA9", -1, FALSE));
    EXPECT_EQ(Text(Name.S), u"A^B caf\u00e9");
    AString_Free(&Name.S);
    ASSERT_TRUE(UString_FromUtf8FileName(&Name.S, "A:B", -1, TRUE));
    EXPECT_EQ(Text(Name.S), u"A:B");
    AString_Free(&Name.S);
    // The length counts bytes: 8 covers "<i>x</i>" and leaves "yz" out, so the tags enclose the
    // whole name.
    ASSERT_TRUE(UString_FromUtf8FileName(&Name.S, "<i>x</i>yz", 8, FALSE));
    EXPECT_EQ(Text(Name.S), u"`x`");
}

TEST_F(TextUtilTest, PathBuilding)
{
    UNICODE_STRING Dir = U(u"dir"), Name = U(u"file"), Ext = U(u".txt");
    OwnedU Path(u"\\root");
    ASSERT_TRUE(UString_AppendPath(&Dir, NULL, &Path.S));
    EXPECT_EQ(Text(Path.S), u"\\root\\dir");
    // The extension brings its own dot and is added straight after the name, without a separator.
    ASSERT_TRUE(UString_AppendPath(&Name, &Ext, &Path.S));
    EXPECT_EQ(Text(Path.S), u"\\root\\dir\\file.txt");

    // A path that already ends in a backslash must not get a second one.
    OwnedU Slash(u"\\root\\");
    ASSERT_TRUE(UString_AppendPath(&Dir, NULL, &Slash.S));
    EXPECT_EQ(Text(Slash.S), u"\\root\\dir");

    OwnedU Empty;
    // An empty path does get the separator, so the result starts with a backslash.
    ASSERT_TRUE(UString_AppendPath(&Dir, NULL, &Empty.S));
    EXPECT_EQ(Text(Empty.S), u"\\dir");

    OwnedU Built;
    UNICODE_STRING First = U(u"C:\\work");
    ASSERT_TRUE(UString_BuildPath(&First, &Name, &Ext, &Built.S));
    EXPECT_EQ(Text(Built.S), u"C:\\work\\file.txt");

    OwnedU Failing(u"\\root");
    NtTest_FailAllocations(1);
    EXPECT_FALSE(UString_AppendPath(&Dir, NULL, &Failing.S));
}

TEST_F(TextUtilTest, TimeFields)
{
    TIME_FIELDS Fields = {2024, 2, 29, 12, 0, 0, 0, 0};
    LARGE_INTEGER Time;
    ASSERT_TRUE(Time_FromFields(&Fields, &Time));
    EXPECT_NE(Time.QuadPart, 0);

    // 2023 is not a leap year, so February 29 must be refused.
    TIME_FIELDS Bad = {2023, 2, 29, 12, 0, 0, 0, 0};
    // A value other than 0 is set first to show that a failed conversion clears the output.
    Time.QuadPart = 5;
    EXPECT_FALSE(Time_FromFields(&Bad, &Time));
    EXPECT_EQ(Time.QuadPart, 0);

    // System time counts in units of 100 nanoseconds, so ten million make one second.
    const LONGLONG Second = 10000000;
    LARGE_INTEGER Then;
    ASSERT_TRUE(Time_FromFields(&Fields, &Then));
    // The clock is set 5 seconds after the given time, which is older than 4 seconds but not older
    // than 10.
    NtTest_SetSystemTime(Then.QuadPart + 5 * Second);
    EXPECT_TRUE(Time_IsOlderThan(&Fields, 4 * Second));
    EXPECT_FALSE(Time_IsOlderThan(&Fields, 10 * Second));
}

TEST_F(TextUtilTest, SleepEndsEarlyWhenTheWakeEventIsSet)
{
    PlvDeviceState* State = new PlvDeviceState();
    PlvDeviceState_Init(State);
    // Util_SleepMs finds the wake event through this global, so it must be set before the first
    // call.
    PlvDevice = State;
    EXPECT_TRUE(Util_SleepMs(0));
    EXPECT_TRUE(Util_SleepMs(20));
    KeSetEvent(&State->WakeEvent, 0, FALSE);
    EXPECT_FALSE(Util_SleepMs(0));
    // The event is still set after the call before, so the sleep does not consume it. If the event
    // were ignored, this line would hold the test up for a minute.
    EXPECT_FALSE(Util_SleepMs(60000));
    KeClearEvent(&State->WakeEvent);
    EXPECT_TRUE(Util_SleepMs(0));
    delete State;
}
