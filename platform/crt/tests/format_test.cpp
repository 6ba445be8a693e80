/*
 * Checks the printf-style formatters and the bounded string helpers, narrow and wide, against
 * literal expected results. Two helpers send one format and its arguments through the counting,
 * bounded and safe-string calls, record a failure where the three disagree, and return the text,
 * which tables of cases then compare. The later tests call the routines directly and pin return
 * values, terminators, status codes and memory that must stay untouched at the edge of a buffer.
 * One test switches the code pages between its checks, so the order of its steps matters.
 */
#include "crt/crt.h"
#include "nls/nls.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

class FormatTest : public PlvRootTest {};

namespace {

// Formats through every route (count, bounded run-time call, safe-string
// call) and checks that they agree before handing back the text.
std::string A(const char* Format, ...)
{
    va_list args;
    va_start(args, Format);
    va_list copy;
    // Walking a va_list uses it up, so the three routes get a fresh copy of the untouched args in
    // turn, and a copy is ended before the variable is used again.
    va_copy(copy, args);
    // The count leaves out the terminator: "[%s]" with "narrow" gives 8, the same number the
    // bounded call returns.
    int counted = _vscprintf(Format, copy);
    va_end(copy);

    // Expected texts must stay below 2048 bytes. At exactly 2048 the bounded call would still
    // succeed without a terminator, while the safe call would need one more byte and report an
    // overflow.
    char buffer[2048];
    va_copy(copy, args);
    int written = _vsnprintf(buffer, sizeof(buffer), Format, copy);
    va_end(copy);

    char safe[2048];
    va_copy(copy, args);
    NTSTATUS status = RtlStringCbVPrintfA(safe, sizeof(safe), Format, copy);
    va_end(copy);
    va_end(args);

    // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which
    // does not compile in a function that returns a string.
    EXPECT_EQ(counted, written) << Format;
    EXPECT_EQ(status, STATUS_SUCCESS) << Format;
    // A negative result must not reach the cast below, where -1 would become a huge length. The
    // placeholder text then makes the table comparison fail too.
    if (written < 0)
        return "<failed>";
    // Built from the returned length and not from the terminator, so a stray zero inside the
    // output shows up as a difference from the safe text, which ends at its first zero.
    std::string text(buffer, static_cast<size_t>(written));
    EXPECT_EQ(text, std::string(safe)) << Format;
    return text;
}

// The wide counterpart of A, with the same three routes. Results count WCHARs and not bytes, so
// u"[w|l|h]" counts as 7.
std::u16string W(const WCHAR* Format, ...)
{
    va_list args;
    va_start(args, Format);
    va_list copy;
    va_copy(copy, args);
    int counted = _vscwprintf(Format, copy);
    va_end(copy);

    WCHAR buffer[1024];
    va_copy(copy, args);
    // This call takes its limit in characters, 1024, while the Cb routine below takes bytes, 2048.
    // Passing sizeof here would let it write past the end of the array.
    int written = _vsnwprintf(buffer, RTL_NUMBER_OF(buffer), Format, copy);
    va_end(copy);

    WCHAR safe[1024];
    va_copy(copy, args);
    NTSTATUS status = RtlStringCbVPrintfW(safe, sizeof(safe), Format, copy);
    va_end(copy);
    va_end(args);

    EXPECT_EQ(counted, written);
    EXPECT_EQ(status, STATUS_SUCCESS);
    if (written < 0)
        return u"<failed>";
    std::u16string text(buffer, static_cast<size_t>(written));
    EXPECT_EQ(text, std::u16string(safe));
    return text;
}

// Actual is filled while the table is being initialized, so every format in a table has run before
// the first comparison. A disagreement between routes is therefore reported ahead of the
// mismatches, and names the format instead of the case index.
struct NarrowCase {
    std::string Actual;
    std::string Expected;
};

// Holds its own copies of both texts, as the buffers that W formats into are gone when it returns.
struct WideCase {
    std::u16string Actual;
    std::u16string Expected;
};

}    // namespace

TEST_F(FormatTest, NarrowDirectives)
{
    // Has no terminator on purpose: "%.3s" must stop after three characters, and a formatter that
    // measured the string first would read past the array.
    char noTerminator[3] = {'x', 'y', 'z'};
    char ansiText[] = "abcdef";
    // Length is 3 although the buffer goes on to "abcdef", so %Z has to obey the count and print
    // "abc" instead of running to the terminator.
    ANSI_STRING ansi = {3, sizeof(ansiText), ansiText};
    WCHAR wideText[] = u"Name\u00e9\u4e2d";
    // Length is in bytes and leaves out the terminator: 6 characters make 12 bytes, while the
    // maximum length, sizeof, is 14.
    UNICODE_STRING unicode = {static_cast<USHORT>(6 * sizeof(WCHAR)), sizeof(wideText), wideText};
    // A valid structure whose buffer is null; it is expected to print "(null)" just like a null
    // structure pointer.
    ANSI_STRING ansiNoBuffer = {0, 0, nullptr};
    // Typed null pointers, so that the variadic call passes the pointer type that the directive
    // reads.
    const char* nullText = nullptr;
    const WCHAR* nullWide = nullptr;
    const ANSI_STRING* nullAnsi = nullptr;
    const UNICODE_STRING* nullUnicode = nullptr;

    // Some results need working out. %hu keeps the low 16 bits, so 0x12345 becomes 0x2345, which
    // is 9029; %hhd keeps 8, so 300 becomes 44 and 0x1FF becomes -1. The 0 flag pads strings as
    // well ("000ab") but gives way to a precision in integers, so "%05.3d" of 7 is "  007". Zero
    // with precision 0 prints no digits. In the mixed rows an argument read at the wrong size
    // would spoil the values after it.
    const NarrowCase cases[] = {
        // Plain text and the percent sign.
        {A("plain"), "plain"},
        {A("100%%"), "100%"},
        // Strings and characters: narrow, wide, explicit sizes.
        {A("[%s]", "narrow"), "[narrow]"},
        {A("[%S]", u"wide"), "[wide]"},
        {A("[%ws|%ls|%hs]", u"w", u"l", "h"), "[w|l|h]"},
        {A("[%hS]", "narrow"), "[narrow]"},
        {A("[%c%C%wc%hc]", 'a', u'b', u'c', 'd'), "[abcd]"},
        {A("[%5s|%-5s|%05s]", "ab", "ab", "ab"), "[   ab|ab   |000ab]"},
        {A("[%.2s|%.2S|%.0s]", "abcdef", u"abcdef", "abc"), "[ab|ab|]"},
        {A("[%.3s]", noTerminator), "[xyz]"},
        {A("[%3c|%-3c]", 'x', 'y'), "[  x|y  ]"},
        {A("[%s|%S|%.3s]", nullText, nullWide, nullText), "[(null)|(null)|(nu]"},
        // Wide text is converted to the ANSI code page; what it lacks is '?'.
        {A("[%S]", u"\u00e9\u4e2d"), "[\xe9?]"},
        {A("[%C]", u'\u00fc'), "[\xfc]"},
        // Counted strings: exactly Length bytes, precision and width apply.
        {A("[%Z]", &ansi), "[abc]"},
        {A("[%5Z|%.2Z]", &ansi, &ansi), "[  abc|ab]"},
        {A("[%wZ]", &unicode), "[Name\xe9?]"},
        {A("[%-8wZ|%.4wZ]", &unicode, &unicode), "[Name\xe9?  |Name]"},
        {A("[%Z|%wZ|%Z]", nullAnsi, nullUnicode, &ansiNoBuffer), "[(null)|(null)|(null)]"},
        // 32-bit integers, with l as well.
        {A("%d %i %u", -42, 17, 4294967295u), "-42 17 4294967295"},
        {A("%x %X %o", 255u, 255u, 8u), "ff FF 10"},
        {A("%ld %lu %lx", INT32_MIN, UINT32_MAX, 0xABCDu), "-2147483648 4294967295 abcd"},
        {A("%hd %hu", 65535, 0x12345), "-1 9029"},
        // Flags, widths and precisions.
        {A("[%5d|%-5d|%05d|%+d|% d|%+d]", 42, 42, -42, 42, 42, -42), "[   42|42   |-0042|+42| 42|-42]"},
        {A("[%.3d|%5.3d|%05.3d|%.0d|%.0x]", 7, 7, 7, 0, 0u), "[007|  007|  007||]"},
        {A("[%#x|%#X|%#o|%#x|%#o]", 255u, 255u, 8u, 0u, 0u), "[0xff|0XFF|010|0|0]"},
        {A("[%#08x|%-#8x]", 255u, 255u), "[0x0000ff|0xff    ]"},
        // '*' width and precision; a negative width left-aligns, a negative
        // precision counts as none.
        {A("[%*d|%-*d|%*d]", 5, 42, 5, 42, -5, 42), "[   42|42   |42   ]"},
        {A("[%.*s|%.*s|%*.*s]", 2, "abcdef", -1, "abc", 6, 3, "abcdef"), "[ab|abc|   abc]"},
        // 64-bit and pointer-sized arguments.
        {A("%I64d %I64u", INT64_MIN, UINT64_MAX), "-9223372036854775808 18446744073709551615"},
        {A("%I64x %I64X %08I64X", 0x1234ABCDEFull, 0x1234ABCDEFull, 0xABull), "1234abcdef 1234ABCDEF 000000AB"},
        {A("%lld %llu %llx", INT64_C(-5), UINT64_C(10000000000), UINT64_C(0xFFFFFFFFFF)), "-5 10000000000 ffffffffff"},
        {A("%Id %Iu %Ix", static_cast<intptr_t>(-1), SIZE_MAX, SIZE_MAX), "-1 18446744073709551615 ffffffffffffffff"},
        // I32 is 32-bit, hh char-sized, z size_t-sized.
        {A("%I32d %I32u %I32x %08I32X", INT32_MIN, UINT32_MAX, 0xABCu, 0xABCu), "-2147483648 4294967295 abc 00000ABC"},
        {A("%hhd %hhu %hhx %+hhd", 0x1FF, 0x1FF, 0x1AB, 0x7F), "-1 255 ab +127"},
        {A("%zu %zd %zx", SIZE_MAX, static_cast<SSIZE_T>(-3), static_cast<SIZE_T>(1) << 40),
         "18446744073709551615 -3 10000000000"},
        // Each argument is read by its conversion's type.
        {A("%d|%I64d|%d|%Iu|%hd", 1, INT64_C(0x100000002), 3, static_cast<SIZE_T>(1) << 40, 4), "1|4294967298|3|1099511627776|4"},
        {A("%zu|%I32d|%hhd|%I64u|%zd", static_cast<SIZE_T>(1) << 40, 3, 300, UINT64_C(1) << 33, static_cast<SSIZE_T>(-2)),
         "1099511627776|3|44|8589934592|-2"},
        {A("%s=%I64X;%S=%d", "a", UINT64_C(0xFEDCBA9876543210), u"b", 9), "a=FEDCBA9876543210;b=9"},
        // Pointers: 16 upper-case hex digits, no prefix.
        {A("%p|%p", reinterpret_cast<void*>(0xABCDEF), nullptr), "0000000000ABCDEF|0000000000000000"},
        {A("[%20p]", reinterpret_cast<void*>(1)), "[    0000000000000001]"},
        // Floating point.
        {A("%f %.2f %.0f", 1.5, 2.3751, 2.75), "1.500000 2.38 3"},
        {A("%e %E %g %G", 12345.678, 0.5, 0.0001, 1e20), "1.234568e+04 5.000000E-01 0.0001 1E+20"},
        {A("[%08.3f|%-8.1f|%+.1e|% f]", -3.14159, 2.0, 1.0, 1.0), "[-003.142|2.0     |+1.0e+00| 1.000000]"},
        {A("[%*.*f|%lf|%#.0f]", 7, 2, 3.14159, 0.25, 3.0), "[   3.14|0.250000|3.]"},
        {A("[%06f|%-6f]", HUGE_VAL, -HUGE_VAL), "[   inf|-inf  ]"},
        {A("[%a|%010a]", 1.0, 1.0), "[0x1p+0|0x00001p+0]"},
        // Unknown or unfinished directives are copied and read nothing.
        {A("%q|%d|%", 5), "%q|5|%"},
    };
    // The number printed on a failure is the row's position in the table, counted from 0.
    for (size_t i = 0; i < RTL_NUMBER_OF(cases); i++)
        EXPECT_EQ(cases[i].Actual, cases[i].Expected) << "case " << i;
}

TEST_F(FormatTest, WideDirectives)
{
    char ansiText[] = "abcdef";
    // Four of the six bytes count, so %Z must give "abcd".
    ANSI_STRING ansi = {4, sizeof(ansiText), ansiText};
    WCHAR wideText[] = u"Wide\u4e2d";
    // Five characters make 10 bytes; sizeof also takes in the terminator and gives 12.
    UNICODE_STRING unicode = {static_cast<USHORT>(5 * sizeof(WCHAR)), sizeof(wideText), wideText};
    const WCHAR* nullWide = nullptr;

    // The precision of %wZ counts characters although Length counts bytes, so "%.2wZ" gives "Wi".
    // In "%-*.*d" the arguments are width 6, precision 3 and value 2: the digits become "002" and
    // three spaces follow on the right. "%hhX" of 0x1FE keeps the low byte, FE.
    const WideCase cases[] = {
        {W(u"plain \u4e2d 100%%"), u"plain \u4e2d 100%"},
        // In wide formats %s and %c are wide and %S and %C narrow.
        {W(u"[%s|%S]", u"wide\u4e2d", "narrow"), u"[wide\u4e2d|narrow]"},
        {W(u"[%ws|%ls|%hs]", u"w", u"l", "h"), u"[w|l|h]"},
        {W(u"[%c%C%hc%wc]", u'\u4e2d', 'b', 'c', u'd'), u"[\u4e2dbcd]"},
        // Narrow bytes become characters through the ANSI code page.
        {W(u"[%S|%C]", "\xe9\xff", 0xfc), u"[\u00e9\u00ff|\u00fc]"},
        {W(u"[%5.2s|%-4S|%s]", u"abc", "ab", nullWide), u"[   ab|ab  |(null)]"},
        {W(u"[%Z|%wZ|%.2wZ]", &ansi, &unicode, &unicode), u"[abcd|Wide\u4e2d|Wi]"},
        {W(u"%d %u %x %X %o", -1, 3000000000u, 0xabu, 0xabu, 9u), u"-1 3000000000 ab AB 11"},
        {W(u"%I64d|%I64X|%Ix|%lld", INT64_MIN, UINT64_C(0xDEADBEEF00), SIZE_MAX, INT64_C(-7)),
         u"-9223372036854775808|DEADBEEF00|ffffffffffffffff|-7"},
        {W(u"[%*d|%-*.*d]", 4, 1, 6, 3, 2), u"[   1|002   ]"},
        {W(u"%I32d|%hhX|%zu|%I32u", -9, 0x1FE, static_cast<SIZE_T>(1) << 40, 7u), u"-9|FE|1099511627776|7"},
        {W(u"%p", reinterpret_cast<void*>(0x1234)), u"0000000000001234"},
        {W(u"%.3f|%e", 2.0, 100.0), u"2.000|1.000000e+02"},
    };
    for (size_t i = 0; i < RTL_NUMBER_OF(cases); i++)
        EXPECT_EQ(cases[i].Actual, cases[i].Expected) << "case " << i;
}

// The first two checks rely on the default code page and so must run before the first switch. The
// later ones depend on the switch just before them.
TEST_F(FormatTest, TextCrossesWidthsThroughTheAnsiCodePage)
{
    // Windows-1252 by default, including the bytes 0x80-0x9F.
    EXPECT_EQ(A("[%S|%C]", u"\u20ac\u0178", u'\u2122'), "[\x80\x9f|\x99]");
    // The way back: the bytes 0x80, 0x9F and 0x99 must give the same three characters that
    // produced them above.
    EXPECT_EQ(W(u"[%S|%C]", "\x80\x9f", 0x99), u"[\u20ac\u0178|\u2122]");

    // In code page 850 the letter U+00E9 is byte 0x82 and not 0xE9, and the euro sign has no byte
    // at all, hence the '?'.
    NtTest_SetCodePages(NLS_CP_850, NLS_CP_850);
    EXPECT_EQ(A("[%S]", u"\u00e9\u20ac"), "[\x82?]");
    EXPECT_EQ(W(u"[%S]", "\x82"), u"[\u00e9]");

    // A multi-byte ANSI code page: the width counts output bytes or units.
    NtTest_SetCodePages(NLS_CP_UTF8, NLS_CP_850);
    // U+00E9 takes two bytes in UTF-8, so a width of 6 adds four spaces. The precision counts
    // source characters instead: "%.1S" lets one character through and writes both of its bytes,
    // never half a sequence.
    EXPECT_EQ(A("[%S|%6S|%.1S]", u"\u00e9\u4e2d", u"\u00e9", u"\u00e9\u4e2d"),
              "[\xc3\xa9\xe4\xb8\xad|    \xc3\xa9|\xc3\xa9]");
    // 0xD800 is a high surrogate with no partner. It comes out as U+FFFD, the bytes EF BF BD, and
    // the 'x' after it must survive.
    EXPECT_EQ(A("[%S]", u"\xd800x"), "[\xef\xbf\xbdx]");
    // Here the output is in WCHARs: the two bytes C3 A9 become one character, so a width of 4 adds
    // three spaces, not two.
    EXPECT_EQ(W(u"[%S|%4S]", "\xc3\xa9\xe4\xb8\xad", "\xc3\xa9"), u"[\u00e9\u4e2d|   \u00e9]");
}

TEST_F(FormatTest, BoundedFormattingFollowsTheWindowsContract)
{
    // One row serves both the narrow and the wide routine, with a limit of 5 characters in both.
    struct Case {
        const char* Text;
        int Result;
        const char* Buffer;    // the five bytes written
        bool Terminated;
    };
    const Case cases[] = {
        {"abcd", 4, "abcd", true},      // fits with its terminator
        {"abcde", 5, "abcde", false},   // exact fit: no terminator
        {"abcdef", -1, "abcde", false}, // one too long: filled, no terminator
        {"", 0, "", true},
    };
    for (const Case& c : cases) {
        // Two elements more than the limit passed below, so that a write past the limit lands in
        // the array and can be seen.
        char buffer[7];
        // The '#' fill tells an element the routine wrote from one it left alone.
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(_snprintf(buffer, 5, "%s", c.Text), c.Result) << c.Text;
        // The length is given because the text may have no terminator; reading up to a zero could
        // run off the array.
        EXPECT_EQ(std::string(buffer, strlen(c.Buffer)), c.Buffer) << c.Text;
        size_t length = strlen(c.Buffer);
        // For "abcd" this is buffer[4], the terminator. For "abcde" and "abcdef" it is buffer[5],
        // which is outside the limit and must still hold '#'.
        EXPECT_EQ(buffer[length], c.Terminated ? 0 : '#') << c.Text;
        // Index 5 is the first element beyond the limit, so it must keep its fill in every row.
        EXPECT_EQ(buffer[5], '#') << c.Text;

        WCHAR wide[7];
        for (WCHAR& w : wide)
            w = u'#';
        // %S in a wide format takes narrow text, which lets the same table drive this routine.
        EXPECT_EQ(_snwprintf(wide, 5, u"%S", c.Text), c.Result) << c.Text;
        // Compared one by one, since the wide result may also lack a terminator.
        for (size_t i = 0; i < length; i++)
            EXPECT_EQ(wide[i], static_cast<WCHAR>(c.Buffer[i])) << c.Text;
        EXPECT_EQ(wide[length], c.Terminated ? 0 : u'#') << c.Text;
        EXPECT_EQ(wide[5], u'#') << c.Text;
    }

    // A NULL buffer of size 0 asks for the length; any other NULL use fails.
    EXPECT_EQ(_snprintf(nullptr, 0, "%d-%s", 123, "abc"), 7);
    // The length comes back in characters without the terminator: five digits, 5.
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%d", 12345), 5);
    EXPECT_EQ(_snprintf(nullptr, 4, "x"), -1);
    char buffer[4];
    // A null format fails even though the buffer and its size are valid.
    EXPECT_EQ(_snprintf(buffer, sizeof(buffer), nullptr), -1);

    // Output beyond what an int counts is reported as failure, not wrapped.
    EXPECT_EQ(_snprintf(nullptr, 0, "%*d%*d", INT_MAX, 1, INT_MAX, 1), -1);
    // The largest count that an int holds is still a valid answer; only going past it turns into
    // -1.
    EXPECT_EQ(_snprintf(nullptr, 0, "%*d", INT_MAX, 1), INT_MAX);

    // Floating precision stops at 512 digits: the largest number still comes
    // out whole (sign, 309 digits, point, 512 decimals).
    EXPECT_EQ(_snprintf(nullptr, 0, "%.600f", -DBL_MAX), 823);
    // One digit, the point, 512 decimals and the four characters of "e+00" make 518.
    EXPECT_EQ(_snprintf(nullptr, 0, "%.512e", 1.0), 518);
}

TEST_F(FormatTest, SafePrintfStatuses)
{
    // One table drives six routines, which is possible because the printf and the copy calls alike
    // produce "abc-42".
    struct Case {
        const char* Name;
        SIZE_T Size;          // in the routine's unit
        NTSTATUS Status;
        const char* Result;   // NULL: destination left untouched
    };
    // "abc-42" has six characters and needs 7 with its terminator. At 6 the text is cut to "abc-4"
    // and, unlike with _snprintf, still terminated. A size of 0 leaves no room even for a
    // terminator, so the marker stays, while an oversized count fails but empties the destination.
    // The "largest" row claims far more room than the 16 elements there are, so it relies on the
    // routines writing only the text and its terminator.
    const Case cases[] = {
        {"fits", 8, STATUS_SUCCESS, "abc-42"},
        {"exact", 7, STATUS_SUCCESS, "abc-42"},
        {"cut", 6, STATUS_BUFFER_OVERFLOW, "abc-4"},
        {"one", 1, STATUS_BUFFER_OVERFLOW, ""},
        {"zero", 0, STATUS_INVALID_PARAMETER, nullptr},
        {"oversized", static_cast<SIZE_T>(NTSTRSAFE_MAX_CCH) + 1, STATUS_INVALID_PARAMETER, ""},
        {"largest", NTSTRSAFE_MAX_CCH, STATUS_SUCCESS, "abc-42"},
    };
    for (const Case& c : cases) {
        char narrow[16];
        WCHAR wide[16];
        auto checkNarrow = [&](const char* routine, NTSTATUS status) {
            EXPECT_EQ(status, c.Status) << routine << " " << c.Name;
            EXPECT_STREQ(narrow, c.Result != nullptr ? c.Result : "#") << routine << " " << c.Name;
            // Puts the marker back for the next routine. Without it, a call that wrote nothing
            // could pass on the text left by the one before.
            strcpy(narrow, "#");
        };
        auto checkWide = [&](const char* routine, NTSTATUS status) {
            EXPECT_EQ(status, c.Status) << routine << " " << c.Name;
            // The expected texts are ASCII, so narrowing by a cast loses nothing and the wide
            // result can be compared with the same table.
            std::string back;
            for (SIZE_T i = 0; wide[i] != 0; i++)
                back += static_cast<char>(wide[i]);
            EXPECT_EQ(back, c.Result != nullptr ? c.Result : "#") << routine << " " << c.Name;
            wide[0] = u'#';
            wide[1] = 0;
        };
        // Sets the markers for the first call of each kind; afterwards the two lambdas renew them
        // after their checks.
        strcpy(narrow, "#");
        wide[0] = u'#';
        wide[1] = 0;

        checkNarrow("CbPrintfA", RtlStringCbPrintfA(narrow, c.Size, "%s-%d", "abc", 42));
        checkNarrow("CchPrintfA", RtlStringCchPrintfA(narrow, c.Size, "%s-%d", "abc", 42));
        checkNarrow("CbCopyA", RtlStringCbCopyA(narrow, c.Size, "abc-42"));
        // The Cb routines for wide text count bytes, so the row's size is doubled: 7 characters
        // become 14 bytes. The Cch call below takes the size as it stands.
        checkWide("CbPrintfW", RtlStringCbPrintfW(wide, c.Size * sizeof(WCHAR), u"%S-%d", "abc", 42));
        checkWide("CchPrintfW", RtlStringCchPrintfW(wide, c.Size, u"%s-%d", u"abc", 42));
        checkWide("CbCopyW", RtlStringCbCopyW(wide, c.Size * sizeof(WCHAR), u"abc-42"));
    }

    // A byte count that holds no whole WCHAR is a zero-size destination; an
    // odd count uses the whole characters it holds.
    WCHAR wide[4] = {u'#', 0, 0, 0};
    // One byte divided by the two of a WCHAR is 0 characters, so this acts like the "zero" row and
    // the '#' stays.
    EXPECT_EQ(RtlStringCbPrintfW(wide, 1, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(wide[0], u'#');
    // Seven bytes hold three whole WCHARs: two characters and the terminator, which leaves "ab".
    EXPECT_EQ(RtlStringCbPrintfW(wide, 7, u"abcd"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(wide), u"ab");

    // A missing format or source empties the destination.
    char narrow[8] = "keep";
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof(narrow), nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_STREQ(narrow, "");
    // The failed call above emptied the buffer; it needs text again to show that the copy routine
    // empties it too.
    strcpy(narrow, "keep");
    EXPECT_EQ(RtlStringCbCopyA(narrow, sizeof(narrow), nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_STREQ(narrow, "");
    // A null destination is refused even when the size and the format are good.
    EXPECT_EQ(RtlStringCbPrintfA(nullptr, 8, "x"), STATUS_INVALID_PARAMETER);

    // The V forms take an argument list.
    auto viaList = [](char* dest, SIZE_T size, const char* format, ...) {
        va_list args;
        va_start(args, format);
        // Hands the list on without reading it, so the V form sees the arguments from the first
        // one. The caller ends the list afterwards.
        NTSTATUS status = RtlStringCchVPrintfA(dest, size, format, args);
        va_end(args);
        return status;
    };
    // Six digits and a terminator need 7 characters. With 5, the first four digits are kept and
    // terminated.
    EXPECT_EQ(viaList(narrow, 5, "%I64u", UINT64_C(123456)), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(narrow, "1234");
    auto viaListW = [](WCHAR* dest, SIZE_T size, const WCHAR* format, ...) {
        va_list args;
        va_start(args, format);
        NTSTATUS status = RtlStringCchVPrintfW(dest, size, format, args);
        va_end(args);
        return status;
    };
    // A null counted string prints as "(null)", which the four-element buffer cuts to three
    // characters and a terminator.
    EXPECT_EQ(viaListW(wide, 4, u"%wZ", nullptr), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(wide), u"(nu");
}

TEST_F(FormatTest, SafeCatAndLength)
{
    // Start is the text already in the destination, and Size covers the whole destination,
    // including that text and the terminator.
    struct CatCase {
        const char* Name;
        const char* Start;
        SIZE_T Size;
        NTSTATUS Status;
        const char* Result;
    };
    // "ab" and "cde" need 6 with the terminator; with 4, only the 'c' still fits. In the
    // "unterminated" row there is no zero within the first 4 characters, so the routine cannot
    // tell where to append and must change nothing. An oversized count also keeps the old text
    // here, whereas the printf and copy routines empty it.
    const CatCase cases[] = {
        {"fits", "ab", 8, STATUS_SUCCESS, "abcde"},
        {"exact", "ab", 6, STATUS_SUCCESS, "abcde"},
        {"cut", "ab", 4, STATUS_BUFFER_OVERFLOW, "abc"},
        {"full", "abc", 4, STATUS_BUFFER_OVERFLOW, "abc"},
        {"unterminated", "abcdefg", 4, STATUS_INVALID_PARAMETER, "abcdefg"},
        {"zero", "ab", 0, STATUS_INVALID_PARAMETER, "ab"},
        {"oversized", "ab", static_cast<SIZE_T>(NTSTRSAFE_MAX_CCH) + 1, STATUS_INVALID_PARAMETER, "ab"},
    };
    for (const CatCase& c : cases) {
        char narrow[16];
        strcpy(narrow, c.Start);
        EXPECT_EQ(RtlStringCbCatA(narrow, c.Size, "cde"), c.Status) << c.Name;
        EXPECT_STREQ(narrow, c.Result) << c.Name;

        WCHAR wide[16];
        // Widens the ASCII start text by hand; n ends at its length, which is where the terminator
        // goes.
        SIZE_T n = 0;
        for (; c.Start[n] != 0; n++)
            wide[n] = static_cast<WCHAR>(c.Start[n]);
        wide[n] = 0;
        EXPECT_EQ(RtlStringCbCatW(wide, c.Size * sizeof(WCHAR), u"cde"), c.Status) << c.Name;
        std::string back;
        for (SIZE_T i = 0; wide[i] != 0; i++)
            back += static_cast<char>(wide[i]);
        EXPECT_EQ(back, c.Result) << c.Name;
    }
    char narrow[8] = "ab";
    // A null source leaves the old text in place, unlike RtlStringCbCopyA, which empties the
    // destination.
    EXPECT_EQ(RtlStringCbCatA(narrow, sizeof(narrow), nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_STREQ(narrow, "ab");

    struct LengthCase {
        const char* Text;
        SIZE_T Max;
        NTSTATUS Status;
        SIZE_T Length;
    };
    // Max has to cover the terminator as well: "abc" passes with 4 and fails with 3. A failure is
    // expected to set the length to 0.
    const LengthCase lengths[] = {
        {"abc", 4, STATUS_SUCCESS, 3},
        {"abc", 100, STATUS_SUCCESS, 3},
        {"abc", 3, STATUS_INVALID_PARAMETER, 0},    // no terminator within the limit
        {"", 1, STATUS_SUCCESS, 0},
        {"", 0, STATUS_INVALID_PARAMETER, 0},
        {"abc", static_cast<SIZE_T>(NTSTRSAFE_MAX_CCH) + 1, STATUS_INVALID_PARAMETER, 0},
        {nullptr, 4, STATUS_INVALID_PARAMETER, 0},
    };
    for (const LengthCase& c : lengths) {
        // 99 is not an expected length in the table, so a call that failed without storing 0 would
        // be noticed. It is set again before the wide call for the same reason.
        SIZE_T length = 99;
        EXPECT_EQ(RtlStringCchLengthA(c.Text, c.Max, &length), c.Status) << c.Max;
        EXPECT_EQ(length, c.Length) << c.Max;

        // Zero-filled, so the copied text is terminated without a separate step. A null Text skips
        // the loop.
        WCHAR wide[8] = {};
        for (SIZE_T i = 0; c.Text != nullptr && c.Text[i] != 0; i++)
            wide[i] = static_cast<WCHAR>(c.Text[i]);
        length = 99;
        // The null row has to pass a null pointer here as well, not the empty wide array, which
        // would be a valid string of length 0.
        EXPECT_EQ(RtlStringCchLengthW(c.Text != nullptr ? wide : nullptr, c.Max, &length), c.Status) << c.Max;
        EXPECT_EQ(length, c.Length) << c.Max;
    }
    // The length pointer is optional; without it the call only reports whether the text is
    // terminated within the limit.
    EXPECT_EQ(RtlStringCchLengthA("abc", 4, nullptr), STATUS_SUCCESS);
}
