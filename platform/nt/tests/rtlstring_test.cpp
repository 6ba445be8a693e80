/*
 * Checks counted strings, narrow and UTF-16: setting them up, copying, appending, comparing and
 * upper-casing. Small helpers wrap literals in descriptors, and tables pair inputs with expected
 * results. Much of the checking is about size limits, since lengths are 16-bit byte counts and a
 * terminator is not part of Length. Upper-casing of narrow text depends on the current code page,
 * which one test switches and must reset before going on.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

class RtlStringTest : public PlvRootTest {};

namespace {
// The descriptor points at the caller's text instead of holding a copy, so the text must outlive
// it.
STRING Narrow(const char* Text)
{
    STRING s;
    RtlInitString(&s, Text);
    return s;
}

// As with the narrow helper, Buffer is the caller's own memory, and writing through the descriptor
// changes it. Sizes are in bytes: "abc" gives Length 6 and MaximumLength 8.
UNICODE_STRING Wide(const char16_t* Text)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Text);
    return s;
}

// Reduces a comparison result to -1, 0 or 1, because the tables fix only its sign and not its
// size.
int Sign(LONG v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
}  // namespace

TEST_F(RtlStringTest, InitCountsWithoutAndWithTerminator)
{
    STRING a = Narrow("abc");
    EXPECT_EQ(a.Length, 3);
    EXPECT_EQ(a.MaximumLength, 4);
    UNICODE_STRING u = Wide(u"abc");
    EXPECT_EQ(u.Length, 6);
    EXPECT_EQ(u.MaximumLength, 8);
    RtlInitAnsiString(&a, nullptr);
    EXPECT_EQ(a.Length, 0);
    EXPECT_EQ(a.MaximumLength, 0);
    EXPECT_EQ(a.Buffer, nullptr);
    RtlInitUnicodeString(&u, nullptr);
    EXPECT_EQ(u.MaximumLength, 0);
    EXPECT_EQ(u.Buffer, nullptr);

    // 32,766 characters is the longest text a counted string holds.
    std::u16string Longest(32766, u'x');
    // 32,766 units take 65,532 bytes, and 65,534 with the terminator. One more unit would need
    // 65,536 bytes, which a USHORT cannot hold.
    EXPECT_EQ(RtlInitUnicodeStringEx(&u, Longest.c_str()), STATUS_SUCCESS);
    EXPECT_EQ(u.Length, 65532);
    EXPECT_EQ(u.MaximumLength, 65534);
    std::u16string TooLong(32767, u'x');
    u = Wide(u"keep");
    EXPECT_EQ(RtlInitUnicodeStringEx(&u, TooLong.c_str()), STATUS_NAME_TOO_LONG);
    // Still the 8 bytes of "keep": a refused init leaves the descriptor as it was.
    EXPECT_EQ(u.Length, 8);
    RtlInitUnicodeString(&u, TooLong.c_str());
    // The plain init has no status to return, so it cuts the length to the longest one that fits.
    EXPECT_EQ(u.Length, 65532);
    std::string NarrowTooLong(70000, 'x');
    RtlInitString(&a, NarrowTooLong.c_str());
    // Narrow text can use the odd maximum too: 65,534 bytes plus a terminator make 65,535.
    EXPECT_EQ(a.Length, 65534);
    EXPECT_EQ(a.MaximumLength, 65535);
}

TEST_F(RtlStringTest, CopyCutsToTheDestinationAndTerminatesWhenThereIsRoom)
{
    WCHAR Buffer[8];
    UNICODE_STRING d = {0, sizeof(Buffer), Buffer};
    UNICODE_STRING s = Wide(u"hello");
    RtlCopyUnicodeString(&d, &s);
    EXPECT_EQ(d.Length, 10);
    EXPECT_EQ(std::u16string(Buffer), u"hello");
    UNICODE_STRING Long = Wide(u"0123456789");
    RtlCopyUnicodeString(&d, &Long);
    EXPECT_EQ(d.Length, 16);
    // Ten characters were cut to eight, which fill the buffer with no terminator, so the text has
    // to be read by count.
    EXPECT_EQ(std::u16string(Buffer, 8), u"01234567");
    // A null source is allowed and empties the destination.
    RtlCopyUnicodeString(&d, nullptr);
    EXPECT_EQ(d.Length, 0);

    char Narrow4[4] = {'x', 'x', 'x', 'x'};
    STRING n = {0, sizeof(Narrow4), Narrow4};
    STRING ab = Narrow("ab");
    RtlCopyString(&n, &ab);
    EXPECT_EQ(n.Length, 2);
    // The buffer was filled with 'x', so this comparison ends correctly only if the copy wrote a
    // terminator itself.
    EXPECT_STREQ(Narrow4, "ab");
    STRING Longer = Narrow("abcdef");
    RtlCopyString(&n, &Longer);
    EXPECT_EQ(n.Length, 4);
    EXPECT_EQ(std::string(Narrow4, 4), "abcd");
}

TEST_F(RtlStringTest, AppendRefusesWhatDoesNotFitAndLeavesTheDestination)
{
    WCHAR Buffer[6] = {};
    UNICODE_STRING d = {0, sizeof(Buffer), Buffer};
    UNICODE_STRING ab = Wide(u"ab");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&d, &ab), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"cd"), STATUS_SUCCESS);
    EXPECT_EQ(d.Length, 8);
    EXPECT_EQ(std::u16string(Buffer), u"abcd");
    // Eight bytes are in use and "efg" needs six more, 14 of 12. Append takes all or nothing,
    // unlike copy, which cuts.
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"efg"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(d.Length, 8);
    EXPECT_EQ(std::u16string(Buffer), u"abcd");
    EXPECT_EQ(RtlAppendUnicodeToString(&d, u"ef"), STATUS_SUCCESS);    // exactly full: no terminator
    EXPECT_EQ(d.Length, 12);
    EXPECT_EQ(std::u16string(Buffer, 6), u"abcdef");
    // Appending null succeeds even though the buffer is full, as there is nothing to add.
    EXPECT_EQ(RtlAppendUnicodeToString(&d, nullptr), STATUS_SUCCESS);
}

TEST_F(RtlStringTest, NarrowComparisonIsUnsignedAndFoldsThroughTheAnsiCodePage)
{
    struct Case {
        const char* a;
        const char* b;
        BOOLEAN Insensitive;
        int Sign;
    };
    // Bytes must be compared as unsigned: as a signed char, 0x80 would be negative and sort before
    // 'a'. If one string is the start of the other, the shorter sorts first.
    const Case Cases[] = {
        {"abc", "abc", FALSE, 0},
        {"abc", "ABC", FALSE, 1},
        {"abc", "ABC", TRUE, 0},
        {"ab", "abc", TRUE, -1},
        {"abd", "abc", FALSE, 1},
        {"\x80", "a", FALSE, 1},         // unsigned bytes
        {"\xE4", "\xC4", TRUE, 0},       // a-umlaut
        {"\x9A", "\x8A", TRUE, 0},       // s-caron
        {"\xFF", "\x9F", TRUE, 0},       // y-diaeresis
        {"\xDF", "SS", TRUE, 1},         // sharp s has no upper case of its own
        {"", "", TRUE, 0},
    };
    for (const Case& c : Cases) {
        STRING a = Narrow(c.a), b = Narrow(c.b);
        EXPECT_EQ(Sign(RtlCompareString(&a, &b, c.Insensitive)), c.Sign) << c.a << " / " << c.b;
        // Equality has its own function, so it is held to the same rows: true exactly where the
        // comparison gives 0.
        EXPECT_EQ(RtlEqualString(&a, &b, c.Insensitive), c.Sign == 0) << c.a << " / " << c.b;
    }
}

TEST_F(RtlStringTest, UnicodeComparisonFoldsThroughTheUpcaseTable)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        BOOLEAN Insensitive;
        int Sign;
    };
    // The first differing unit decides before length does. "straße" is shorter than "STRASSE", but
    // ß (0xDF) meets S (0x53) and makes it the greater, since ß is not expanded to SS.
    const Case Cases[] = {
        {u"abc", u"ABC", FALSE, 1},
        {u"abc", u"ABC", TRUE, 0},
        {u"Müller", u"MÜLLER", TRUE, 0},
        {u"Müller", u"MÜLLER", FALSE, 1},
        {u"жук", u"ЖУК", TRUE, 0},
        {u"σοφία", u"ΣΟΦΊΑ", TRUE, 0},
        {u"ab", u"abc", TRUE, -1},
        {u"straße", u"STRASSE", TRUE, 1},
        {u"\xFFFF", u"a", FALSE, 1},
    };
    for (const Case& c : Cases) {
        UNICODE_STRING a = Wide(c.a), b = Wide(c.b);
        EXPECT_EQ(Sign(RtlCompareUnicodeString(&a, &b, c.Insensitive)), c.Sign);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.Insensitive), c.Sign == 0);
    }
    // The first argument is the prefix. Head is longer than Short and so cannot be its prefix,
    // while the reverse holds.
    UNICODE_STRING Head = Wide(u"\\Device\\"), Path = Wide(u"\\DEVICE\\plvmrx"), Short = Wide(u"\\Dev");
    EXPECT_TRUE(RtlPrefixUnicodeString(&Head, &Path, TRUE));
    EXPECT_FALSE(RtlPrefixUnicodeString(&Head, &Path, FALSE));
    EXPECT_FALSE(RtlPrefixUnicodeString(&Head, &Short, TRUE));
    EXPECT_TRUE(RtlPrefixUnicodeString(&Short, &Head, FALSE));
}

TEST_F(RtlStringTest, UpperCasing)
{
    EXPECT_EQ(RtlUpperChar('a'), 'A');
    EXPECT_EQ((UCHAR)RtlUpperChar('\xE4'), 0xC4);
    EXPECT_EQ((UCHAR)RtlUpperChar('\xDF'), 0xDF);
    // In code page 850 the bytes 0x81 and 0x9A are ü and Ü, so this shows that folding follows the
    // page in force.
    NtTest_SetCodePages(850, 850);
    EXPECT_EQ((UCHAR)RtlUpperChar('\x81'), 0x9A);

    // The next bytes are expected to fold by the default page. In page 850, 0xE9 is already a
    // capital letter and would not become 0xC9.
    NtTest_ResetPlatform();
    char Out[5] = {};
    // Only four of the five bytes are offered. The last stays zero, so Out can be read as a
    // terminated string although the six-character source was cut.
    STRING d = {0, 4, Out};
    STRING s = Narrow("d\xE9j\xE0vu");
    RtlUpperString(&d, &s);
    EXPECT_EQ(d.Length, 4);
    EXPECT_EQ(std::string(Out), "D\xC9J\xC0");

    UNICODE_STRING Source = Wide(u"grüße ÿ");
    UNICODE_STRING Up;
    // TRUE makes the call allocate the result buffer, which the caller must release with
    // RtlFreeUnicodeString.
    ASSERT_EQ(RtlUpcaseUnicodeString(&Up, &Source, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Up.Buffer, Up.Length / 2), u"GRÜßE Ÿ");
    // The allocation has no room for a terminator, hence the read by Length above.
    EXPECT_EQ(Up.MaximumLength, Source.Length);
    RtlFreeUnicodeString(&Up);
    EXPECT_EQ(Up.Buffer, nullptr);
    EXPECT_EQ(Up.MaximumLength, 0);

    WCHAR Small[3];
    UNICODE_STRING Fixed = {0, sizeof(Small), Small};
    // Seven units do not fit in three. Nothing is cut here: the call fails and Length stays 0.
    EXPECT_EQ(RtlUpcaseUnicodeString(&Fixed, &Source, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Fixed.Length, 0);
    // Makes the next allocation fail, so the allocating form must report it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(RtlUpcaseUnicodeString(&Up, &Source, TRUE), STATUS_NO_MEMORY);

    // In place, as the driver upper-cases its own buffers.
    char16_t Text[] = u"abc";
    // The result is written through this descriptor into Text, which therefore has to be an array
    // and not a literal.
    UNICODE_STRING InPlace = Wide(Text);
    EXPECT_EQ(RtlUpcaseUnicodeString(&InPlace, &InPlace, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"ABC");
}
