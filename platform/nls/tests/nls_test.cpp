/*
 * Checks code page mapping, case mapping, UTF-8 and UTF-16 conversion, calendar arithmetic and
 * time-zone rules. Each area pairs hand-picked samples with known answers, and where the range is
 * small enough a full sweep checks that converting there and back loses nothing. The sweeps catch
 * gaps and collisions, while the samples catch tables that are consistent but wrong. The time zone
 * and the code pages are state shared with the library, so a test sets the zone it needs before it
 * asks for a bias.
 */
#include "nls/nls.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <vector>

class NlsTest : public PlvRootTest {};

TEST_F(NlsTest, EveryByteOfBothCodePagesRoundTrips)
{
    for (unsigned CodePage : {NLS_CP_1252, NLS_CP_850}) {
        for (unsigned b = 0; b < 256; b++) {
            // The character is only an intermediate. Getting the same byte back for all 256 values
            // also proves that no two bytes of a code page share a character.
            char16_t c = Nls_ByteToUnicode(CodePage, (unsigned char)b);
            unsigned char Back = 0;
            ASSERT_TRUE(Nls_UnicodeToByte(CodePage, c, &Back)) << CodePage << " byte " << b;
            EXPECT_EQ(Back, b) << CodePage;
        }
    }
}

TEST_F(NlsTest, CodePageChartSamples)
{
    struct Case {
        unsigned CodePage;
        unsigned char Byte;
        char16_t Character;
    };
    // Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no printable character in code page 1252 and map
    // to the control character of the same number. That keeps them distinct, which the round trip
    // above relies on.
    const Case Cases[] = {
        {NLS_CP_1252, 0x41, u'A'},      {NLS_CP_1252, 0x80, 0x20AC},   {NLS_CP_1252, 0x81, 0x0081},
        {NLS_CP_1252, 0x8A, 0x0160},    {NLS_CP_1252, 0x8D, 0x008D},   {NLS_CP_1252, 0x8F, 0x008F},
        {NLS_CP_1252, 0x90, 0x0090},    {NLS_CP_1252, 0x92, 0x2019},   {NLS_CP_1252, 0x96, 0x2013},
        {NLS_CP_1252, 0x9D, 0x009D},    {NLS_CP_1252, 0x9F, 0x0178},   {NLS_CP_1252, 0xA0, 0x00A0},
        {NLS_CP_1252, 0xE4, 0x00E4},    {NLS_CP_1252, 0xFF, 0x00FF},   {NLS_CP_850, 0x01, 0x0001},
        {NLS_CP_850, 0x7F, 0x007F},     {NLS_CP_850, 0x80, 0x00C7},    {NLS_CP_850, 0x81, 0x00FC},
        {NLS_CP_850, 0x9A, 0x00DC},     {NLS_CP_850, 0x9F, 0x0192},    {NLS_CP_850, 0xB0, 0x2591},
        {NLS_CP_850, 0xD5, 0x0131},     {NLS_CP_850, 0xE1, 0x00DF},    {NLS_CP_850, 0xF2, 0x2017},
        {NLS_CP_850, 0xFE, 0x25A0},     {NLS_CP_850, 0xFF, 0x00A0},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(Nls_ByteToUnicode(c.CodePage, c.Byte), c.Character) << c.CodePage << " byte " << (int)c.Byte;
}

TEST_F(NlsTest, UnmappableCharactersHaveNoByte)
{
    // A marker value: the four refused conversions below must leave the output byte as it was.
    unsigned char Byte = 0x55;
    EXPECT_FALSE(Nls_UnicodeToByte(NLS_CP_1252, 0x0100, &Byte));
    EXPECT_FALSE(Nls_UnicodeToByte(NLS_CP_1252, 0x2591, &Byte));
    EXPECT_FALSE(Nls_UnicodeToByte(NLS_CP_850, 0x20AC, &Byte));
    EXPECT_FALSE(Nls_UnicodeToByte(NLS_CP_850, 0xD800, &Byte));
    EXPECT_EQ(Byte, 0x55);
    // U+0000 converts successfully to byte 0, so only the return value tells success from failure,
    // not the byte.
    EXPECT_TRUE(Nls_UnicodeToByte(NLS_CP_850, 0, &Byte));
    EXPECT_EQ(Byte, 0);
}

TEST_F(NlsTest, UpcaseAndDowncaseSamples)
{
    // Both tables share this layout but read it in opposite directions. The pairs need not be
    // reversible: ς goes up to Σ, but Σ comes down to σ.
    struct Case {
        char16_t Lower;
        char16_t Upper;
    };
    // Upcase(first) == second.
    const Case Up[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'1', u'1'},     {u'ä', u'Ä'},     {u'ÿ', u'Ÿ'},
        {u'ß', u'ß'},     {u'÷', u'÷'},     {u'µ', u'Μ'},     {u'ā', u'Ā'},     {u'ı', u'ı'},
        {u'ĳ', u'Ĳ'},     {u'ň', u'Ň'},     {u'ž', u'Ž'},     {u'ſ', u'ſ'},     {u'ƀ', u'Ƀ'},
        {u'ǆ', u'Ǆ'},     {u'ǅ', u'Ǆ'},     {u'ǝ', u'Ǝ'},     {u'ȳ', u'Ȳ'},     {u'ə', u'Ə'},
        {u'α', u'Α'},     {u'ω', u'Ω'},     {u'ς', u'Σ'},     {u'ά', u'Ά'},     {u'ώ', u'Ώ'},
        {u'ϑ', u'Θ'},     {u'ж', u'Ж'},     {u'ё', u'Ё'},     {u'ѣ', u'Ѣ'},     {u'ӏ', u'Ӏ'},
        {u'ӂ', u'Ӂ'},     {u'ա', u'Ա'},     {u'ạ', u'Ạ'},     {u'ａ', u'Ａ'},   {u'Ä', u'Ä'},
    };
    // The casts make a failure print numbers instead of characters that may look alike, such as µ
    // (U+00B5) and μ (U+03BC).
    for (const Case& c : Up)
        EXPECT_EQ((unsigned)Nls_Upcase(c.Lower), (unsigned)c.Upper) << std::hex << (unsigned)c.Lower;
    // Downcase(second) == first.
    const Case Down[] = {
        {u'a', u'A'}, {u'ä', u'Ä'}, {u'ÿ', u'Ÿ'}, {u'σ', u'Σ'}, {u'θ', u'Θ'}, {u'μ', u'Μ'},
        {u'ǆ', u'Ǆ'}, {u'ǆ', u'ǅ'}, {u'İ', u'İ'}, {u'ж', u'Ж'}, {u'ß', u'ß'},
    };
    // ǆ is listed twice because both the capital Ǆ and the title-case ǅ come down to it. İ stays
    // as it is, since its simple lower case would be the ASCII i.
    for (const Case& c : Down)
        EXPECT_EQ((unsigned)Nls_Downcase(c.Upper), (unsigned)c.Lower) << std::hex << (unsigned)c.Upper;
}

TEST_F(NlsTest, CaseTablesAreConsistent)
{
    // The counter is wider than char16_t, because a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (unsigned c = 0; c < 0x10000; c++) {
        char16_t Up = Nls_Upcase((char16_t)c);
        // Upcasing twice must equal upcasing once, otherwise two names could compare differently
        // depending on how often they were folded.
        EXPECT_EQ(Nls_Upcase(Up), Up) << std::hex << c;
        // Going down and up again must return to the same capital even where several lower cases
        // share it: ς gives Σ, which gives σ, which gives Σ again.
        EXPECT_EQ(Nls_Upcase(Nls_Downcase(Up)), Up) << std::hex << c;
        if (c >= 0x80) {
            EXPECT_GE(Up, 0x80) << "non-ASCII folds onto ASCII: " << std::hex << c;
        }
    }
}

TEST_F(NlsTest, NarrowUpperCaseGoesThroughTheCodePage)
{
    struct Case {
        unsigned CodePage;
        unsigned char Byte;
        unsigned char Upper;
    };
    // A byte stays as it is when its capital is not in the code page. In 1252, 0xFF is ÿ and
    // becomes Ÿ at 0x9F, but in 850 the same ÿ is 0x98 and has no Ÿ to go to. Likewise 0xB5 in
    // 1252, whose capital is the Greek U+039C. UTF-8 bytes from 0x80 up are parts of a character
    // and are left alone.
    const Case Cases[] = {
        {NLS_CP_1252, 'a', 'A'},   {NLS_CP_1252, '@', '@'},   {NLS_CP_1252, 0xE4, 0xC4}, {NLS_CP_1252, 0x9A, 0x8A},
        {NLS_CP_1252, 0x9C, 0x8C}, {NLS_CP_1252, 0xFF, 0x9F}, {NLS_CP_1252, 0xDF, 0xDF}, {NLS_CP_1252, 0xB5, 0xB5},
        {NLS_CP_1252, 0x83, 0x83}, {NLS_CP_1252, 0xF7, 0xF7}, {NLS_CP_850, 'q', 'Q'},    {NLS_CP_850, 0x81, 0x9A},
        {NLS_CP_850, 0x84, 0x8E},  {NLS_CP_850, 0xA4, 0xA5},  {NLS_CP_850, 0xE1, 0xE1},  {NLS_CP_850, 0x98, 0x98},
        {NLS_CP_850, 0xD5, 0xD5},  {NLS_CP_UTF8, 'a', 'A'},   {NLS_CP_UTF8, 0xC3, 0xC3}, {NLS_CP_UTF8, 0xA4, 0xA4},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(Nls_UpperByte(c.CodePage, c.Byte), c.Upper) << c.CodePage << " byte " << (int)c.Byte;
}

namespace {
struct Decoded {
    std::vector<uint32_t> CodePoints;
    bool AllValid = true;
};

// Decodes a whole buffer by stepping forward by the length each call returns, so the number of
// code points shows how ill-formed input was split. Empty input gives no code points and counts as
// valid.
Decoded DecodeAll(const std::vector<unsigned char>& Bytes)
{
    Decoded d;
    for (size_t i = 0; i < Bytes.size();) {
        uint32_t cp;
        bool Valid;
        size_t n = Nls_DecodeUtf8(Bytes.data() + i, Bytes.size() - i, &cp, &Valid);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_GE(n, 1u);
        d.CodePoints.push_back(cp);
        d.AllValid = d.AllValid && Valid;
        i += n;
    }
    return d;
}
}  // namespace

TEST_F(NlsTest, Utf8DecodingReplacesEachIllFormedSubpart)
{
    struct Case {
        std::vector<unsigned char> Bytes;
        std::vector<uint32_t> CodePoints;
        // Needed besides the code points, because a correctly encoded U+FFFD (EF BF BD) yields the
        // same value as a replacement.
        bool Valid;
    };
    const uint32_t R = 0xFFFD;
    // The number of R entries is the point of the bad cases. E2 82 'x' is a good start cut short,
    // so its two bytes give one R and 'x' survives. In E0 80 80 the second byte is already out of
    // range, so E0 gives one R and each stray 80 another.
    const Case Cases[] = {
        {{'A'}, {'A'}, true},
        {{0xC3, 0xA4}, {0xE4}, true},
        {{0xE2, 0x82, 0xAC}, {0x20AC}, true},
        {{0xF0, 0x9F, 0x98, 0x80}, {0x1F600}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}, true},
        {{0xEF, 0xBF, 0xBD}, {0xFFFD}, true},
        {{0x80}, {R}, false},
        {{0xC0, 0xAF}, {R, R}, false},
        {{0xC3, 0x28}, {R, '('}, false},
        {{0xE2, 0x82}, {R}, false},
        {{0xE2, 0x82, 'x'}, {R, 'x'}, false},
        {{0xE0, 0x80, 0x80}, {R, R, R}, false},
        {{0xED, 0xA0, 0x80}, {R, R, R}, false},
        {{0xF0, 0x9F, 0x98, 'A'}, {R, 'A'}, false},
        {{0xF4, 0x90, 0x80, 0x80}, {R, R, R, R}, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {R, R, R, R, R}, false},
        {{0xFF, 'a'}, {R, 'a'}, false},
    };
    for (const Case& c : Cases) {
        Decoded d = DecodeAll(c.Bytes);
        EXPECT_EQ(d.CodePoints, c.CodePoints) << "case starting " << std::hex << (int)c.Bytes[0];
        EXPECT_EQ(d.AllValid, c.Valid) << "case starting " << std::hex << (int)c.Bytes[0];
    }
}

TEST_F(NlsTest, Utf16DecodingPairsSurrogatesAndEncodingRoundTrips)
{
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const char16_t Pair[] = {0xD83D, 0xDE00};
    uint32_t cp;
    bool Valid;
    EXPECT_EQ(Nls_DecodeUtf16(Pair, 2, &cp, &Valid), 2u);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_TRUE(Valid);
    EXPECT_EQ(Nls_DecodeUtf16(Pair, 1, &cp, &Valid), 1u);    // high surrogate at the end
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_FALSE(Valid);
    EXPECT_EQ(Nls_DecodeUtf16(Pair + 1, 1, &cp, &Valid), 1u);    // lone low surrogate
    EXPECT_FALSE(Valid);
    const char16_t HighThenLetter[] = {0xD800, u'A'};
    // Only the surrogate is consumed, so the letter after it is still there for the next call.
    EXPECT_EQ(Nls_DecodeUtf16(HighThenLetter, 2, &cp, &Valid), 1u);
    EXPECT_FALSE(Valid);

    // The samples sit on both sides of each change in encoded length (0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000) and on both sides of the surrogate range, which has no valid encoding of its
    // own.
    for (uint32_t Sample : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
        unsigned char Utf8[4];
        size_t n = Nls_EncodeUtf8(Sample, Utf8);
        EXPECT_EQ(Nls_DecodeUtf8(Utf8, n, &cp, &Valid), n);
        EXPECT_EQ(cp, Sample);
        EXPECT_TRUE(Valid);
        char16_t Utf16[2];
        size_t m = Nls_EncodeUtf16(Sample, Utf16);
        EXPECT_EQ(m, Sample >= 0x10000 ? 2u : 1u);
        EXPECT_EQ(Nls_DecodeUtf16(Utf16, m, &cp, &Valid), m);
        EXPECT_EQ(cp, Sample);
    }
}

TEST_F(NlsTest, CalendarCountsFrom1601)
{
    EXPECT_EQ(Nls_DaysFromDate(1601, 1, 1), 0);
    // 134774 days of 864000000000 ticks are the 116444736000000000 ticks that clock.cpp adds to
    // Unix time.
    EXPECT_EQ(Nls_DaysFromDate(1970, 1, 1), 134774);
    EXPECT_EQ(Nls_DaysFromDate(2000, 3, 1) - Nls_DaysFromDate(2000, 2, 28), 2);
    EXPECT_EQ(Nls_DaysFromDate(1900, 3, 1) - Nls_DaysFromDate(1900, 2, 28), 1);
    // Years divisible by 100 but not by 400 are common years, which a plain divide-by-four rule
    // would get wrong.
    for (int64_t Year : {1601, 1700, 1900, 2100}) {
        EXPECT_FALSE(Nls_IsLeapYear(Year)) << Year;
        EXPECT_EQ(Nls_DaysInMonth(Year, 2), 28u);
    }
    for (int64_t Year : {1604, 1600, 2000, 2024, 2400}) {
        EXPECT_TRUE(Nls_IsLeapYear(Year)) << Year;
        EXPECT_EQ(Nls_DaysInMonth(Year, 2), 29u);
    }
    // Three 400-year cycles from before 1601 on.
    for (int64_t Days = -1000; Days < 3 * 146097; Days++) {
        // 146097 is 400 * 365 + 97 leap days. The negative start covers dates before day 0, where
        // division that rounds toward zero would go wrong.
        int64_t Year;
        unsigned Month, Day;
        Nls_DateFromDays(Days, &Year, &Month, &Day);
        // ASSERT stops at the first bad day instead of reporting hundreds of thousands, and rules
        // out month 0 before it is used to look up a month length.
        ASSERT_GE(Month, 1u);
        ASSERT_LE(Day, Nls_DaysInMonth(Year, Month));
        ASSERT_EQ(Nls_DaysFromDate(Year, Month, Day), Days);
    }
}

namespace {
// Builds a tick count from a date and time without applying a zone, so the local-time test uses it
// for wall-clock readings too. 60LL keeps the arithmetic in 64 bits.
int64_t Utc(int64_t Year, unsigned Month, unsigned Day, int Hour, int Minute)
{
    return Nls_DaysFromDate(Year, Month, Day) * NLS_TICKS_PER_DAY + (Hour * 60LL + Minute) * 60 * NLS_TICKS_PER_SECOND;
}

// Central Europe: last Sunday of March 02:00 to last Sunday of October 03:00.
constexpr NLS_TIME_ZONE Europe = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};
// Eastern North America: second Sunday of March to first Sunday of November, both 02:00.
constexpr NLS_TIME_ZONE America = {300, 0, -60, {11, 1, 0, 2}, {3, 2, 0, 2}};
// South-east Australia: daylight time from the first Sunday of October to the first Sunday of April.
constexpr NLS_TIME_ZONE Australia = {-600, 0, -60, {4, 1, 0, 3}, {10, 1, 0, 2}};
}  // namespace

TEST_F(NlsTest, BiasFollowsTheDaylightRule)
{
    struct Case {
        const NLS_TIME_ZONE* Zone;
        int64_t SystemTime;
        int32_t Bias;
    };
    // Bias is the minutes to add to local time to get UTC, so the cases sit one minute before and
    // exactly at each change. Europe's 02:00 on 31 March less 60 minutes is 01:00 UTC. In autumn,
    // 03:00 on the daylight clock less 120 is again 01:00. Australia's 03:00 on 7 April less 660
    // minutes is 16:00 on the 6th, and its January and December are both daylight time.
    const Case Cases[] = {
        {nullptr, Utc(2024, 7, 1, 12, 0), 0},
        {&Europe, Utc(2024, 1, 15, 12, 0), -60},
        {&Europe, Utc(2024, 3, 31, 0, 59), -60},
        {&Europe, Utc(2024, 3, 31, 1, 0), -120},
        {&Europe, Utc(2024, 10, 27, 0, 59), -120},
        {&Europe, Utc(2024, 10, 27, 1, 0), -60},
        {&Europe, Utc(2021, 10, 31, 0, 59), -120},    // the last Sunday is the 31st
        {&Europe, Utc(2021, 10, 24, 1, 0), -120},
        {&Europe, Utc(2026, 3, 29, 1, 0), -120},
        {&Europe, Utc(2026, 3, 22, 1, 0), -60},
        {&America, Utc(2024, 3, 10, 6, 59), 300},
        {&America, Utc(2024, 3, 10, 7, 0), 240},
        {&America, Utc(2024, 11, 3, 5, 59), 240},
        {&America, Utc(2024, 11, 3, 6, 0), 300},
        {&Australia, Utc(2024, 1, 15, 0, 0), -660},
        {&Australia, Utc(2024, 4, 6, 15, 59), -660},
        {&Australia, Utc(2024, 4, 6, 16, 0), -600},
        {&Australia, Utc(2024, 6, 30, 0, 0), -600},
        {&Australia, Utc(2024, 10, 5, 15, 59), -600},
        {&Australia, Utc(2024, 10, 5, 16, 0), -660},
        {&Australia, Utc(2024, 12, 31, 23, 0), -660},
    };
    for (const Case& c : Cases) {
        ASSERT_TRUE(Nls_SetTimeZone(c.Zone));
        EXPECT_EQ(Nls_LocalBiasAt(c.SystemTime), c.Bias) << c.SystemTime;
        // Comparing with Bias alone works because the three zones have a standard bias of 0. The
        // null check comes first, as the first case has no zone to read.
        EXPECT_EQ(Nls_IsDaylightAt(c.SystemTime), c.Zone != nullptr && c.Bias != c.Zone->Bias) << c.SystemTime;
    }
}

TEST_F(NlsTest, LocalTimesAtTheChangesCountAsDaylightTime)
{
    ASSERT_TRUE(Nls_SetTimeZone(&Europe));
    struct Case {
        int64_t LocalTime;
        int32_t Bias;
    };
    // Local times are compared with the wall-clock changes directly: daylight time runs from 02:00
    // on 31 March up to, but not including, 03:00 on 27 October.
    const Case Cases[] = {
        {Utc(2024, 3, 31, 1, 59), -60},
        {Utc(2024, 3, 31, 2, 30), -120},    // skipped when the clock goes forward
        {Utc(2024, 3, 31, 3, 0), -120},
        {Utc(2024, 10, 27, 2, 30), -120},    // repeated when the clock goes back
        {Utc(2024, 10, 27, 3, 0), -60},
        {Utc(2024, 12, 24, 18, 0), -60},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(Nls_BiasForLocalTime(c.LocalTime), c.Bias) << c.LocalTime;
}

TEST_F(NlsTest, InvalidRuleIsRefusedAndResetRestoresDefaults)
{
    ASSERT_TRUE(Nls_SetTimeZone(&Europe));
    // Each entry puts one field out of range: month, week (too low, too high), weekday, hour.
    // Month 0 is not among them, since a daylight month of 0 means that the zone has no daylight
    // rule.
    for (NLS_TRANSITION Bad : {NLS_TRANSITION{13, 5, 0, 2}, NLS_TRANSITION{3, 0, 0, 2}, NLS_TRANSITION{3, 6, 0, 2},
                               NLS_TRANSITION{3, 5, 7, 2}, NLS_TRANSITION{3, 5, 0, 24}}) {
        NLS_TIME_ZONE z = Europe;
        z.DaylightDate = Bad;
        EXPECT_FALSE(Nls_SetTimeZone(&z));
        // Starts again from the good zone, so that only the standard date is bad this time.
        z = Europe;
        z.StandardDate = Bad;
        EXPECT_FALSE(Nls_SetTimeZone(&z));
    }
    // The refused calls must have left the earlier zone in force.
    NLS_TIME_ZONE Current;
    Nls_GetTimeZone(&Current);
    EXPECT_EQ(Current.Bias, -60);
    EXPECT_EQ(Current.DaylightDate.Month, 3);

    // Both values differ from the defaults checked after the reset, so a reset that did nothing
    // would show.
    NtTest_SetCodePages(NLS_CP_UTF8, NLS_CP_1252);
    EXPECT_EQ(Nls_AnsiCodePage(), NLS_CP_UTF8);
    EXPECT_EQ(Nls_OemCodePage(), NLS_CP_1252);
    NtTest_ResetPlatform();
    EXPECT_EQ(Nls_AnsiCodePage(), NLS_CP_1252);
    EXPECT_EQ(Nls_OemCodePage(), NLS_CP_850);
    EXPECT_EQ(Nls_LocalBiasAt(Utc(2024, 7, 1, 0, 0)), 0);
    Nls_GetTimeZone(&Current);
    EXPECT_EQ(Current.Bias, 0);
    EXPECT_EQ(Current.DaylightDate.Month, 0);
}
