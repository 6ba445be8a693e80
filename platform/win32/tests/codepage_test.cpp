/*
 * Checks the conversions between bytes and UTF-16 in both directions for the ANSI, OEM and UTF-8
 * code pages, together with their error codes and the upper-casing of a counted buffer. The two
 * helpers call the conversion twice, once to measure and once to fill, and expect both calls to
 * agree on the length. Limits, flags and failures are tested on the functions directly, because
 * the helpers turn a failure into an empty string.
 */
#include "win32/win32.h"
#include "win32/win32case.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {
class CodePageTest : public PlvRootTest {};

// The length is passed explicitly, so no terminator is converted or counted. Empty input and a
// failed conversion both come back as an empty string.
std::u16string ToWide(UINT CodePage, const std::string& Bytes, DWORD Flags = 0)
{
    int N = MultiByteToWideChar(CodePage, Flags, Bytes.data(), (int)Bytes.size(), NULL, 0);
    std::u16string Out((size_t)(N > 0 ? N : 0), u'\0');
    if (N > 0) {
        EXPECT_EQ(MultiByteToWideChar(CodePage, Flags, Bytes.data(), (int)Bytes.size(), Out.data(), N), N);
    }
    return Out;
}

// UsedDefault goes to the filling call alone, so it stays untouched when the measuring call
// returns 0.
std::string ToBytes(UINT CodePage, const std::u16string& Text, BOOL* UsedDefault = NULL)
{
    int N = WideCharToMultiByte(CodePage, 0, Text.data(), (int)Text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(N > 0 ? N : 0), '\0');
    if (N > 0) {
        EXPECT_EQ(WideCharToMultiByte(CodePage, 0, Text.data(), (int)Text.size(), Out.data(), N, NULL, UsedDefault), N);
    }
    return Out;
}

TEST_F(CodePageTest, TablesOfTheThreeCodePages)
{
    struct Case {
        UINT CodePage;
        std::string Bytes;
        std::u16string Text;
    } Cases[] = {
        {CP_ACP, "abc", u"abc"},
        {CP_ACP, "\x80\xe4\xdf\x9f", u"\u20ac\u00e4\u00df\u0178"},    // euro, a-umlaut, sharp s, Y-diaeresis
        {1252, "\x84\x93", u"\u201e\u201c"},
        {CP_OEMCP, "\x84\x8e\xe1", u"\u00e4\u00c4\u00df"},
        {850, "\x9b", u"\u00f8"},
        {CP_UTF8, "a\xc3\xa4\xe2\x82\xac", u"a\u00e4\u20ac"},
        {CP_UTF8, "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(ToWide(C.CodePage, C.Bytes), C.Text) << C.CodePage;
        EXPECT_EQ(ToBytes(C.CodePage, C.Text), C.Bytes) << C.CodePage;
    }
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 850u);
}

TEST_F(CodePageTest, TerminatorsSizesAndErrors)
{
    WCHAR Out[8];
    // A length of -1 takes the terminator along: two letters give 3.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, NULL, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, Out, 8), 3);
    EXPECT_EQ(Out[2], 0);
    // Five units are needed with the terminator and there is room for two.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, Out, 2), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 0, Out, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "ab", 2, Out, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // Invalid UTF-8 becomes U+FFFD, or fails when asked to.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xff"), u"a\ufffd");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, Out, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
    // An unpaired surrogate is written as U+FFFD in UTF-8.
    EXPECT_EQ(ToBytes(CP_UTF8, u"\xd800x"), "\xef\xbf\xbdx");

    // Unmappable characters become the default character and say so.
    BOOL Used = FALSE;
    EXPECT_EQ(ToBytes(CP_ACP, u"a\u4e2d", &Used), "a?");
    EXPECT_TRUE(Used);
    char Bytes[4];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d", 1, Bytes, 4, "#", &Used), 1);
    EXPECT_EQ(Bytes[0], '#');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, Bytes, 4, NULL, &Used), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, TheAnsiCodePageFollowsTheSystemSetting)
{
    // Byte 0x84 tells the pages apart: a-umlaut in 850, a low quotation mark in 1252.
    NtTest_SetCodePages(850, 850);
    EXPECT_EQ(ToWide(CP_ACP, "\x84"), u"\u00e4");
    NtTest_SetCodePages(1252, 850);
    EXPECT_EQ(ToWide(CP_ACP, "\x84"), u"\u201e");
}
}

namespace {
TEST_F(CodePageTest, UpperCaseUsesTheSystemTableForTheGivenLength)
{
    // Nine units are "alice " (6) and the three letters after it, so "tail" stays in lower case.
    // Sharp s stays too: the change is made in place, one unit for one.
    std::u16string Text = u"alice \u00e4\u00df\u0431 tail";
    EXPECT_EQ(CharUpperBuffW(Text.data(), 9), 9u);
    EXPECT_EQ(Text, u"ALICE \u00c4\u00df\u0411 tail");
}
}
