/*
 * Checks the conversions between Unicode and the ANSI, OEM and UTF-8 encodings. Most tests run a
 * table of texts through a routine and compare the bytes, the reported length and the status,
 * where STATUS_SOME_NOT_MAPPED means that the output was produced with replacement characters. The
 * code pages are global state: tests run with 1252 and 850 unless they set others. Further checks
 * cover buffers that are too small, sizes beyond 16 bits and failed allocations, where the string
 * routines and the counted routines follow different rules.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

class RtlConvertTest : public PlvRootTest {};

namespace {
// Refers to the text without copying it and stops at the first zero character, so it suits
// literals and strings that outlive the result.
UNICODE_STRING Wide(const char16_t* Text)
{
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, Text);
    return s;
}

// Refers to the bytes of Text, which must outlive the result. The maximum length equals the
// length, so no terminator is promised, and the size has to fit in 16 bits.
ANSI_STRING Counted(const std::string& Text)
{
    return ANSI_STRING{(USHORT)Text.size(), (USHORT)Text.size(), (PCHAR)Text.data()};
}

std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }
std::string Text(const STRING& s) { return std::string(s.Buffer, s.Length); }
}  // namespace

TEST_F(RtlConvertTest, EveryAnsiByteRoundTripsThroughUnicode)
{
    std::string All;
    // Zero is left out, so byte b sits at index b - 1 and there are 255 characters.
    for (int b = 1; b < 256; b++)
        All += (char)b;
    ANSI_STRING Source = Counted(All);
    UNICODE_STRING u;
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &Source, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(u.Length, 255 * 2);
    // The allocated buffer has room for the terminator, which Length does not count: 510 + 2 = 512
    // bytes.
    EXPECT_EQ(u.MaximumLength, 256 * 2);
    EXPECT_EQ(u.Buffer[255], 0);
    EXPECT_EQ(u.Buffer[0x80 - 1], 0x20AC);
    EXPECT_EQ(u.Buffer[0x9F - 1], 0x0178);
    // 0x81 has no character in code page 1252. It maps to the control code of the same value,
    // without which the way back could not restore the byte.
    EXPECT_EQ(u.Buffer[0x81 - 1], 0x0081);
    ANSI_STRING Back;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&Back, &u, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Text(Back), All);
    EXPECT_EQ(Back.MaximumLength, 256);
    EXPECT_EQ(Back.Buffer[255], 0);
    RtlFreeAnsiString(&Back);
    RtlFreeUnicodeString(&u);
}

TEST_F(RtlConvertTest, UnmappableCharactersBecomeQuestionMarks)
{
    // One source converted twice, with the ANSI and the OEM code page, because a character may
    // exist in just one of them.
    struct Case {
        UINT Ansi;
        UINT Oem;
        const char16_t* Source;
        std::string Ansi8;
        NTSTATUS AnsiStatus;
        std::string Oem8;
        NTSTATUS OemStatus;
    };
    // In the first row the euro sign is byte 0x80 in 1252 but missing from 850, so it becomes a
    // question mark there. The emoji is two UTF-16 units and gives two question marks. With UTF-8
    // a lone surrogate becomes the three bytes EF BF BD instead.
    const Case Cases[] = {
        {1252, 850, u"a€b", "a\x80" "b", STATUS_SUCCESS, "a?b", STATUS_SOME_NOT_MAPPED},
        {1252, 850, u"Āü", "?\xFC", STATUS_SOME_NOT_MAPPED, "?\x81", STATUS_SOME_NOT_MAPPED},
        {1252, 850, u"Ü░", "\xDC?", STATUS_SOME_NOT_MAPPED, "\x9A\xB0", STATUS_SUCCESS},
        {1252, 850, u"😀", "??", STATUS_SOME_NOT_MAPPED, "??", STATUS_SOME_NOT_MAPPED},
        {65001, 1252, u"ä€", "\xC3\xA4\xE2\x82\xAC", STATUS_SUCCESS, "\xE4\x80", STATUS_SUCCESS},
        {65001, 65001, u"x\xD800y", "x\xEF\xBF\xBDy", STATUS_SOME_NOT_MAPPED, "x\xEF\xBF\xBDy", STATUS_SOME_NOT_MAPPED},
    };
    for (const Case& c : Cases) {
        NtTest_SetCodePages(c.Ansi, c.Oem);
        UNICODE_STRING u = Wide(c.Source);
        ANSI_STRING a;
        EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, TRUE), c.AnsiStatus) << c.Ansi;
        EXPECT_EQ(Text(a), c.Ansi8) << c.Ansi;
        // The size includes the terminator, and replaced characters are counted as they are
        // written.
        EXPECT_EQ(RtlxUnicodeStringToAnsiSize(&u), c.Ansi8.size() + 1) << c.Ansi;
        // STATUS_SOME_NOT_MAPPED is a success status, so the buffer has been allocated and must be
        // freed in that case too.
        RtlFreeAnsiString(&a);
        OEM_STRING o;
        EXPECT_EQ(RtlUnicodeStringToOemString(&o, &u, TRUE), c.OemStatus) << c.Oem;
        EXPECT_EQ(Text(o), c.Oem8) << c.Oem;
        RtlFreeOemString(&o);
    }
}

TEST_F(RtlConvertTest, OemAndUtf8AnsiToUnicode)
{
    OEM_STRING o;
    // The three bytes are ü, Ü and ß in code page 850.
    std::string Oem = "\x81\x9A\xE1";
    o = Counted(Oem);
    UNICODE_STRING u;
    ASSERT_EQ(RtlOemStringToUnicodeString(&u, &o, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Text(u), u"üÜß");
    RtlFreeUnicodeString(&u);

    NtTest_SetCodePages(65001, 850);
    EXPECT_TRUE(NLS_MB_CODE_PAGE_TAG);
    EXPECT_FALSE(NLS_MB_OEM_CODE_PAGE_TAG);
    // An a, a two-byte ä, a four-byte emoji and a lead byte with nothing after it.
    std::string Utf8 = "a\xC3\xA4\xF0\x9F\x98\x80\xC3";
    ANSI_STRING a = Counted(Utf8);
    // One unit each for a and ä, two for the emoji, one for the replacement of the cut-off byte
    // and one for the terminator make 12 bytes.
    EXPECT_EQ(RtlxAnsiStringToUnicodeSize(&a), (1 + 1 + 2 + 1 + 1) * 2u);
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SOME_NOT_MAPPED);
    EXPECT_EQ(Text(u), u"aä😀\xFFFD");
    RtlFreeUnicodeString(&u);
    NtTest_ResetPlatform();
    EXPECT_FALSE(NLS_MB_CODE_PAGE_TAG);
}

TEST_F(RtlConvertTest, CallersBuffersAndSizeLimits)
{
    // ANSI: what fits is converted and terminated, and the call still says overflow.
    UNICODE_STRING u = Wide(u"abcdef");
    // Four bytes hold three characters and the terminator.
    char Buf[4] = {'x', 'x', 'x', 'x'};
    ANSI_STRING a = {0, sizeof(Buf), Buf};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(a.Length, 3);
    EXPECT_STREQ(Buf, "abc");
    // With a maximum of 0 there is no room even for the terminator, and the result is still an
    // overflow.
    ANSI_STRING Empty = {0, 0, Buf};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&Empty, &u, FALSE), STATUS_BUFFER_OVERFLOW);

    // OEM: a short buffer is left alone.
    char Oem[6] = {};
    OEM_STRING o = {0, sizeof(Oem), Oem};
    EXPECT_EQ(RtlUnicodeStringToOemString(&o, &u, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(o.Length, 0);
    EXPECT_EQ(Oem[0], 0);
    // Six characters need seven bytes with the terminator, one more than the buffer that was just
    // refused.
    char Oem7[7];
    o = {0, sizeof(Oem7), Oem7};
    EXPECT_EQ(RtlUnicodeStringToOemString(&o, &u, FALSE), STATUS_SUCCESS);
    EXPECT_STREQ(Oem7, "abcdef");

    // Unicode destination needs room for the whole terminator.
    std::string Narrow = "abc";
    ANSI_STRING s = Counted(Narrow);
    WCHAR W[4];
    // Three characters and the terminator take 8 bytes. With 7 the call fails and sets no text,
    // where the ANSI direction above cuts it.
    UNICODE_STRING d = {0, 7, W};
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&d, &s, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(d.Length, 0);
    d.MaximumLength = 8;
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&d, &s, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Text(d), u"abc");
    EXPECT_EQ(W[3], 0);

    // A size above 0xFFFF bytes with the terminator fails instead of wrapping.
    std::string Long(32767, 'x');
    s = Counted(Long);
    EXPECT_EQ(RtlxAnsiStringToUnicodeSize(&s), 65536u);
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&d, &s, TRUE), STATUS_INVALID_PARAMETER_2);
    // One character less gives 65534 bytes with the terminator, which fits.
    Long.resize(32766);
    s = Counted(Long);
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&d, &s, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(d.Length, 65532);
    EXPECT_EQ(d.MaximumLength, 65534);
    RtlFreeUnicodeString(&d);

    // Both inputs were accepted earlier, so STATUS_NO_MEMORY comes from the failed allocation.
    NtTest_FailAllocations(1);
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, TRUE), STATUS_NO_MEMORY);
    NtTest_FailAllocations(1);
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&d, &s, TRUE), STATUS_NO_MEMORY);
}

TEST_F(RtlConvertTest, UpcasedOemNamesAsUserKeys)
{
    struct Case {
        const char16_t* Name;
        std::string Oem;
        NTSTATUS Status;
    };
    const Case Cases[] = {
        {u"müller", "M\x9ALLER", STATUS_SUCCESS},
        {u"straße", "STRA\xE1" "E", STATUS_SUCCESS},
        {u"jöhn.doe", "J\x99HN.DOE", STATUS_SUCCESS},
        {u"ÿves", "?VES", STATUS_SOME_NOT_MAPPED},    // its upper case is not in 850
    };
    for (const Case& c : Cases) {
        UNICODE_STRING u = Wide(c.Name);
        char Key[32] = {};
        // The maximum is one below the array's size, so the last byte of Key stays zero whatever
        // the name.
        OEM_STRING o = {0, 31, Key};
        EXPECT_EQ(RtlUpcaseUnicodeStringToOemString(&o, &u, FALSE), c.Status);
        EXPECT_EQ(Text(o), c.Oem);
        char N[16] = {};
        ULONG Written = 99;
        // The counted form adds no terminator, so Written alone tells where the result ends. It
        // starts at 99 to show that the call sets it.
        EXPECT_EQ(RtlUpcaseUnicodeToOemN(N, sizeof(N), &Written, u.Buffer, u.Length), c.Status);
        EXPECT_EQ(std::string(N, Written), c.Oem);
    }
    // A name whose upper-cased form does not fit leaves the key all zero.
    std::u16string Long(31, u'a');
    UNICODE_STRING u = Wide(Long.c_str());
    char Key[32] = {};
    OEM_STRING o = {0, 31, Key};
    EXPECT_EQ(RtlUpcaseUnicodeStringToOemString(&o, &u, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(Key, 32), std::string(32, '\0'));
}

TEST_F(RtlConvertTest, CountedConversionsStopAtTheBuffer)
{
    // Room for three of the five characters. The counted routines cut the text there and still
    // return STATUS_SUCCESS, so a caller has to notice from the byte count.
    WCHAR W[3] = {};
    ULONG Bytes = 0;
    EXPECT_EQ(RtlMultiByteToUnicodeN(W, sizeof(W), &Bytes, "\x80\xE4xyz", 5), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 6u);
    EXPECT_EQ(std::u16string(W, 3), u"€äx");
    // The pointer for the byte count may be null.
    EXPECT_EQ(RtlOemToUnicodeN(W, sizeof(W), nullptr, "\x81", 1), STATUS_SUCCESS);
    EXPECT_EQ(W[0], u'ü');

    char N[2];
    EXPECT_EQ(RtlUnicodeToMultiByteN(N, sizeof(N), &Bytes, u"\u20ACäx", 6), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 2u);
    EXPECT_EQ(std::string(N, 2), "\x80\xE4");
    EXPECT_EQ(RtlUnicodeToOemN(N, sizeof(N), &Bytes, u"€", 2), STATUS_SOME_NOT_MAPPED);
    EXPECT_EQ(N[0], '?');

    // UTF-8 as the ANSI code page never splits a character.
    NtTest_SetCodePages(65001, 850);
    // The a takes one byte and the euro sign three, which makes four. The euro sign is left out
    // whole, and one byte is reported.
    char Three[3];
    EXPECT_EQ(RtlUnicodeToMultiByteN(Three, sizeof(Three), &Bytes, u"a€", 4), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 1u);
    // The emoji needs two units, so with room for one nothing is written and the count is 0.
    WCHAR One[1];
    EXPECT_EQ(RtlMultiByteToUnicodeN(One, sizeof(One), &Bytes, "\xF0\x9F\x98\x80", 4), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 0u);
}

TEST_F(RtlConvertTest, Utf8FromUnicode)
{
    struct Case {
        std::u16string Source;
        std::string Utf8;
        NTSTATUS Status;
    };
    // The row with a zero character in the middle shows that the source is taken by length and not
    // up to a terminator. In the last row the surrogates stand in the wrong order, so each is
    // replaced by itself.
    const Case Cases[] = {
        {u"", "", STATUS_SUCCESS},
        {u"plain", "plain", STATUS_SUCCESS},
        {u"aä€😀", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", STATUS_SUCCESS},
        {std::u16string(u"x\0y", 3), std::string("x\0y", 3), STATUS_SUCCESS},
        {u"\xD800x", "\xEF\xBF\xBDx", STATUS_SOME_NOT_MAPPED},
        {u"x\xDC00", "x\xEF\xBF\xBD", STATUS_SOME_NOT_MAPPED},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", STATUS_SOME_NOT_MAPPED},
    };
    for (const Case& c : Cases) {
        ULONG Bytes = 0xFFFF;
        ULONG SourceBytes = (ULONG)(c.Source.size() * 2);
        // Without a destination the call just measures. It reports the same size and status as the
        // conversion that follows.
        EXPECT_EQ(RtlUnicodeToUTF8N(nullptr, 0, &Bytes, c.Source.data(), SourceBytes), c.Status);
        EXPECT_EQ(Bytes, c.Utf8.size());
        // One spare element is filled with # and offered as room. It must survive, since these
        // routines write no terminator.
        std::vector<char> Out(c.Utf8.size() + 1, '#');
        EXPECT_EQ(RtlUnicodeToUTF8N(Out.data(), (ULONG)Out.size(), &Bytes, c.Source.data(), SourceBytes), c.Status);
        EXPECT_EQ(std::string(Out.data(), Bytes), c.Utf8);
        EXPECT_EQ(Out.back(), '#');
    }
    // The text needs 1 + 2 + 3 = 6 bytes. With 5 the euro sign is dropped whole, and 3 bytes are
    // reported.
    char Small[5];
    ULONG Bytes = 0;
    EXPECT_EQ(RtlUnicodeToUTF8N(Small, sizeof(Small), &Bytes, u"aä€", 6), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Bytes, 3u);
    EXPECT_EQ(std::string(Small, 3), "a\xC3\xA4");
    // A null source is refused if its length is not 0; the same call with length 0, two lines
    // down, succeeds with 0 bytes.
    EXPECT_EQ(RtlUnicodeToUTF8N(Small, sizeof(Small), &Bytes, nullptr, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlUnicodeToUTF8N(nullptr, 0, nullptr, u"a", 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlUnicodeToUTF8N(Small, sizeof(Small), &Bytes, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Bytes, 0u);
}

TEST_F(RtlConvertTest, Utf8ToUnicode)
{
    struct Case {
        std::string Utf8;
        std::u16string Unicode;
        NTSTATUS Status;
    };
    // How many replacements a bad sequence gives depends on where it breaks. C3 28 gives one and
    // keeps the bracket, and a four-byte character cut after three bytes gives one. An encoded
    // surrogate, ED A0 80, gives one per byte, and so does the overlong C0 80.
    const Case Cases[] = {
        {"", u"", STATUS_SUCCESS},
        {"a\xC3\xA4\xE2\x82\xAC", u"aä€", STATUS_SUCCESS},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", STATUS_SUCCESS},
        {std::string("a\0", 2), std::u16string(u"a\0", 2), STATUS_SUCCESS},
        {"\xC3\x28", u"\xFFFD(", STATUS_SOME_NOT_MAPPED},
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", STATUS_SOME_NOT_MAPPED},
        {"ok\xF0\x9F\x98", u"ok\xFFFD", STATUS_SOME_NOT_MAPPED},
        {"\xC0\x80", u"\xFFFD\xFFFD", STATUS_SOME_NOT_MAPPED},
        {"ab\xC3\xA4" "cd\xFF" "ef", u"abäcd\xFFFD" u"ef", STATUS_SOME_NOT_MAPPED},
    };
    for (const Case& c : Cases) {
        ULONG Bytes = 0xFFFF;
        // Measures first, as in the other direction; the reported size is in bytes, two per unit.
        EXPECT_EQ(RtlUTF8ToUnicodeN(nullptr, 0, &Bytes, c.Utf8.data(), (ULONG)c.Utf8.size()), c.Status);
        EXPECT_EQ(Bytes, c.Unicode.size() * 2);
        std::vector<WCHAR> Out(c.Unicode.size() + 1, u'#');
        EXPECT_EQ(RtlUTF8ToUnicodeN(Out.data(), (ULONG)(Out.size() * 2), &Bytes, c.Utf8.data(), (ULONG)c.Utf8.size()), c.Status);
        EXPECT_EQ(std::u16string(Out.data(), Bytes / 2), c.Unicode);
        EXPECT_EQ(Out.back(), u'#');
    }
    WCHAR One[1] = {u'#'};
    ULONG Bytes = 99;
    // A surrogate pair is never split.
    EXPECT_EQ(RtlUTF8ToUnicodeN(One, sizeof(One), &Bytes, "\xF0\x9F\x98\x80", 4), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Bytes, 0u);
    EXPECT_EQ(One[0], u'#');
    // Three bytes hold one whole unit, so the odd byte stays unused and 2 is reported.
    WCHAR Two[2];
    EXPECT_EQ(RtlUTF8ToUnicodeN(Two, 3, &Bytes, "abc", 3), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Bytes, 2u);
    EXPECT_EQ(Two[0], u'a');
    // A run of ASCII after another character is cut where the buffer ends.
    WCHAR Three[3];
    EXPECT_EQ(RtlUTF8ToUnicodeN(Three, sizeof(Three), &Bytes, "\xC3\xA4" "bcd", 5), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Bytes, 6u);
    EXPECT_EQ(std::u16string(Three, 3), u"äbc");
    // Refused are a null source with a length, and a call that gives neither a destination nor a
    // place for the size.
    EXPECT_EQ(RtlUTF8ToUnicodeN(Two, sizeof(Two), &Bytes, nullptr, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlUTF8ToUnicodeN(nullptr, 0, nullptr, "a", 1), STATUS_INVALID_PARAMETER);
}
