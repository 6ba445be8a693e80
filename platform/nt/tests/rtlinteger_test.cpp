/*
 * Checks conversion between numbers and text in both directions, for narrow and counted UTF-16
 * strings. Parsing rows run through the narrow and the wide parser with the same expected status
 * and value, so the two must agree. Formatting is checked for digits, status and what happens to
 * the end of the buffer. Outputs are filled with a marker first wherever a test must prove that a
 * refused call wrote nothing.
 */
#include "nt/nt.h"
#include "testing/plvtest.h"

#include <string>

class RtlIntegerTest : public PlvRootTest {};

TEST_F(RtlIntegerTest, TextToInteger)
{
    struct Case {
        const char* Text;
        ULONG Base;
        NTSTATUS Status;
        // For refused bases this holds 77, the marker stored before each call, so the row demands
        // that the output stays untouched.
        ULONG Value;
    };
    // Parsing stops at the first character that is no digit of the base and still succeeds.
    // "0b102" yields binary 10, so 2, and "129" in base 8 yields octal 12, so 10. Text without a
    // leading digit yields 0.
    const Case Cases[] = {
        {"123", 0, STATUS_SUCCESS, 123},
        {"  -42", 0, STATUS_SUCCESS, (ULONG)-42},
        {"\t\r\n+7", 10, STATUS_SUCCESS, 7},
        {"0x1F", 0, STATUS_SUCCESS, 31},
        {"0X1f", 0, STATUS_SUCCESS, 31},
        {"-0x10", 0, STATUS_SUCCESS, (ULONG)-16},
        {"0o17", 0, STATUS_SUCCESS, 15},
        {"0b101", 0, STATUS_SUCCESS, 5},
        {"0b102", 0, STATUS_SUCCESS, 2},
        {"0x", 0, STATUS_SUCCESS, 0},
        {"017", 0, STATUS_SUCCESS, 17},    // a leading 0 alone does not mean octal
        {"0x1F", 16, STATUS_SUCCESS, 0},    // prefixes only with base 0
        {"1F", 16, STATUS_SUCCESS, 31},
        {"ffffffff", 16, STATUS_SUCCESS, 0xFFFFFFFF},
        {"129", 8, STATUS_SUCCESS, 10},
        {"101", 2, STATUS_SUCCESS, 5},
        {"12abc", 10, STATUS_SUCCESS, 12},
        {"4294967295", 0, STATUS_SUCCESS, 0xFFFFFFFF},
        {"4294967296", 0, STATUS_SUCCESS, 0},    // wraps to 32 bits
        {"abc", 0, STATUS_SUCCESS, 0},
        {"", 0, STATUS_SUCCESS, 0},
        {"- 5", 0, STATUS_SUCCESS, 0},
        {"12", 3, STATUS_INVALID_PARAMETER, 77},
        {"12", 36, STATUS_INVALID_PARAMETER, 77},
    };
    for (const Case& c : Cases) {
        ULONG Value = 77;
        EXPECT_EQ(RtlCharToInteger(c.Text, c.Base, &Value), c.Status) << c.Text;
        EXPECT_EQ(Value, c.Value) << c.Text;

        std::u16string Wide(c.Text, c.Text + strlen(c.Text));
        Wide += u"9";    // beyond Length: must not be read
        // Both sizes are in bytes. "123" plus the extra 9 is four units, so Length is 6 and
        // MaximumLength 8; a parser that ignored Length would return 1239.
        UNICODE_STRING u = {(USHORT)((Wide.size() - 1) * 2), (USHORT)(Wide.size() * 2), Wide.data()};
        Value = 77;
        EXPECT_EQ(RtlUnicodeStringToInteger(&u, c.Base, &Value), c.Status) << c.Text;
        EXPECT_EQ(Value, c.Value) << c.Text;
    }
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, u"1");
    // A missing output pointer must come back as a status, not as a crash.
    EXPECT_EQ(RtlUnicodeStringToInteger(&u, 10, nullptr), STATUS_ACCESS_VIOLATION);
}

TEST_F(RtlIntegerTest, IntegerToChar)
{
    struct Case {
        ULONG Value;
        ULONG Base;
        // Signed, so that a negative buffer size can be passed; it must be refused as an overflow.
        LONG Length;
        NTSTATUS Status;
        const char* Text;
        // A terminator is written only if a byte is left after the digits: "FF" in 8 bytes gets
        // one, "FF" in exactly 2 bytes does not and still succeeds.
        bool Terminated;
    };
    const Case Cases[] = {
        {255, 16, 8, STATUS_SUCCESS, "FF", true},
        {255, 16, 2, STATUS_SUCCESS, "FF", false},
        {255, 16, 1, STATUS_BUFFER_OVERFLOW, "", false},
        {255, 0, 8, STATUS_SUCCESS, "255", true},
        {0, 10, 8, STATUS_SUCCESS, "0", true},
        {5, 2, 8, STATUS_SUCCESS, "101", true},
        {8, 8, 8, STATUS_SUCCESS, "10", true},
        {0xFFFFFFFF, 2, 40, STATUS_SUCCESS, "11111111111111111111111111111111", true},
        {4294967295u, 10, 10, STATUS_SUCCESS, "4294967295", false},
        {1, 7, 8, STATUS_INVALID_PARAMETER, "", false},
        {1, 10, -1, STATUS_BUFFER_OVERFLOW, "", false},
    };
    for (const Case& c : Cases) {
        char Buffer[48];
        memset(Buffer, '#', sizeof(Buffer));
        EXPECT_EQ(RtlIntegerToChar(c.Value, c.Base, c.Length, Buffer), c.Status) << c.Value;
        size_t n = strlen(c.Text);
        EXPECT_EQ(std::string(Buffer, n), c.Text);
        // Refused rows have empty text, so n is 0 and this proves that the first byte still holds
        // the marker.
        EXPECT_EQ(Buffer[n], c.Terminated ? '\0' : '#') << c.Value;
    }
}

TEST_F(RtlIntegerTest, IntegerToUnicodeString)
{
    WCHAR Buffer[24];
    // Ten bytes are five units, just enough for four digits and a terminator.
    UNICODE_STRING s = {0, 10, Buffer};
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &s), STATUS_SUCCESS);
    EXPECT_EQ(s.Length, 8);
    EXPECT_EQ(std::u16string(Buffer), u"1234");
    // Eight bytes hold the four digits but no terminator. The counted version refuses this,
    // whereas RtlIntegerToChar accepts an exact fit.
    s.MaximumLength = 8;
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &s), STATUS_BUFFER_OVERFLOW);
    s.MaximumLength = sizeof(Buffer);
    EXPECT_EQ(RtlIntegerToUnicodeString(0xBEEF, 16, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"BEEF");
    EXPECT_EQ(RtlIntegerToUnicodeString(9, 0, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"9");
    EXPECT_EQ(RtlIntegerToUnicodeString(9, 5, &s), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlInt64ToUnicodeString(0xFFFFFFFFFFFFFFFFULL, 10, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"18446744073709551615");
    // The largest 64-bit value has 20 digits, so 40 bytes; with the terminator it needs 42 of the
    // buffer's 48.
    EXPECT_EQ(s.Length, 40);
    EXPECT_EQ(RtlInt64ToUnicodeString(0x123456789ULL, 16, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Buffer), u"123456789");
}
