/*
 * Exercises the HTTP date parser from single tokens and names up to whole dates, their conversion
 * to system time and the counted header form, and then the separate ISO parser. Both tables share
 * DateCase and compare the fields only for rows that should parse. The parsers return 1 or 0, and
 * an accepted ISO date is not necessarily a real calendar date.
 */
#include "plvhttpclient.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class HttpDateTest : public PlvRootTest {};

// Rows that must be refused give only Text and 0; the remaining fields are then zero and not
// compared. Weekday counts from 0 for Sunday, Month from 1.
struct DateCase {
    const char* Text;
    ULONG Result;
    SHORT Year, Month, Day, Hour, Minute, Second, Weekday;
};

TEST_F(HttpDateTest, ParseTable)
{
    // Names match in either case and runs of spaces are skipped, but the comma and the zone are
    // required. Oversized numbers and tokens must be refused, not wrapped or cut.
    const DateCase Cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 1, 1994, 11, 6, 8, 49, 37, 0},
        {"sat, 1 jan 2000 0:0:0 UTC", 1, 2000, 1, 1, 0, 0, 0, 6},
        {"Wed,   9 Jun 2021 23:59:59   GMT", 1, 2021, 6, 9, 23, 59, 59, 3},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:37", 0},
        {"Sun, 06 Nov 1994 08:49:37 ", 0},
        {"Sun 06 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nox 1994 08:49:37 GMT", 0},
        {"Sun, x6 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 99999 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:999999999999999 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:9999999999999999 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:37 GMTGMTGMTGMTGMTGMT", 0},
        {"Sun, 06 Nov 1994 08:-49:37 GMT", 0},
        {"", 0},
        {"Sun,", 0},
    };
    for (const DateCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TIME_FIELDS F{};
        ASSERT_EQ(C.Result, HttpDate_Parse(C.Text, &F));
        if (!C.Result)
            continue;
        EXPECT_EQ(C.Year, F.Year);
        EXPECT_EQ(C.Month, F.Month);
        EXPECT_EQ(C.Day, F.Day);
        EXPECT_EQ(C.Hour, F.Hour);
        EXPECT_EQ(C.Minute, F.Minute);
        EXPECT_EQ(C.Second, F.Second);
        EXPECT_EQ(0, F.Milliseconds);
        EXPECT_EQ(C.Weekday, F.Weekday);
    }
    TIME_FIELDS F{};
    EXPECT_EQ(0u, HttpDate_Parse(NULL, &F));
    EXPECT_EQ(0u, HttpDate_Parse("Sun, 06 Nov 1994 08:49:37 GMT", NULL));
}

TEST_F(HttpDateTest, NextToken)
{
    PCSTR Cursor = "  ab,cd";
    // Room for two characters and the terminator, so "ab" just fits and "abc" does not. A token
    // that is too long leaves the cursor where it was.
    CHAR Buffer[3];
    ASSERT_EQ(1u, HttpDate_NextToken(&Cursor, ',', Buffer, sizeof(Buffer)));
    EXPECT_STREQ("ab", Buffer);
    EXPECT_STREQ("cd", Cursor);
    // The end of the string also ends a token, even though no space follows "cd".
    ASSERT_EQ(1u, HttpDate_NextToken(&Cursor, ' ', Buffer, sizeof(Buffer)));
    EXPECT_STREQ("cd", Buffer);
    EXPECT_STREQ("", Cursor);
    EXPECT_EQ(0u, HttpDate_NextToken(&Cursor, ' ', Buffer, sizeof(Buffer)));
    PCSTR Long = "abc,";
    EXPECT_EQ(0u, HttpDate_NextToken(&Long, ',', Buffer, sizeof(Buffer)));
    EXPECT_STREQ("abc,", Long);
}

TEST_F(HttpDateTest, NamesAndFormat)
{
    EXPECT_EQ(4, HttpDate_ParseWeekday("THU"));
    EXPECT_EQ(-1, HttpDate_ParseWeekday("Thursday"));
    EXPECT_EQ(12, HttpDate_ParseMonth("dec"));
    EXPECT_EQ(-1, HttpDate_ParseMonth("De"));
    TIME_FIELDS F{};
    // Both values lie just outside their ranges, 0 to 6 and 1 to 12, and must give the placeholder
    // names.
    F.Weekday = 7;
    F.Month = 0;
    EXPECT_STREQ("(UnknownWeekday)", HttpDate_WeekdayName(&F));
    EXPECT_STREQ("(UnknownMonth)", HttpDate_MonthName(&F));
    ASSERT_EQ(1u, HttpDate_Parse("Sun, 06 Nov 1994 08:49:37 GMT", &F));
    AString Text{};
    ASSERT_EQ(1u, HttpDate_Format(&F, &Text));
    // Day and hour are written without a leading zero, so the output differs from the text that
    // was parsed.
    EXPECT_EQ("Sun, 6 Nov 1994 8:49:37 GMT", std::string(Text.Buffer, Text.Length));
    AString_Free(&Text);
    NtTest_FailAllocations(1);
    EXPECT_EQ(0u, HttpDate_Format(&F, &Text));
    NtTest_FailAllocations(0);
}

TEST_F(HttpDateTest, ToTimeAndHeader)
{
    LARGE_INTEGER Time{};
    ASSERT_EQ(1u, HttpDate_ToTime("Sun, 06 Nov 1994 08:49:37 GMT", &Time));
    TIME_FIELDS F{};
    RtlTimeToTimeFields(&Time, &F);
    EXPECT_EQ(1994, F.Year);
    EXPECT_EQ(37, F.Second);
    // The refused date must leave Time unchanged, because the header result is compared with it
    // below.
    EXPECT_EQ(0u, HttpDate_ToTime("Sun, 31 Feb 1994 08:49:37 GMT", &Time));

    std::string Value = "Sun, 06 Nov 1994 08:49:37 GMT";
    ANSI_STRING View{(USHORT)Value.size(), (USHORT)Value.size(), Value.data()};
    LARGE_INTEGER FromHeader{};
    ASSERT_EQ(1u, HttpDate_ParseHeader(&View, &FromHeader));
    EXPECT_EQ(Time.QuadPart, FromHeader.QuadPart);
    // The 29-character date is padded with 99 spaces to 128, one more than the header parser
    // accepts. At 127 the trailing spaces do no harm.
    std::string Long = Value + std::string(128 - Value.size(), ' ');
    ANSI_STRING LongView{(USHORT)Long.size(), (USHORT)Long.size(), Long.data()};
    EXPECT_EQ(0u, HttpDate_ParseHeader(&LongView, &FromHeader));
    LongView.Length = 127;
    EXPECT_EQ(1u, HttpDate_ParseHeader(&LongView, &FromHeader));
}

TEST_F(HttpDateTest, IsoTable)
{
    // A single-digit second and a missing Z are accepted. February 30 passes with weekday 0, and
    // oversized numbers stop at 0x7FFF while the result is still 1, so success alone doesn't prove
    // a valid date.
    const DateCase Cases[] = {
        {"2013-05-07T10:11:12Z", 1, 2013, 5, 7, 10, 11, 12, 2},
        {"2013-05-07T10:11:1", 1, 2013, 5, 7, 10, 11, 1, 2},
        {"2013-05-07T10:11:", 0},
        {"2013-02-30T10:11:12Z", 1, 2013, 2, 30, 10, 11, 12, 0},
        {"99999999999-05-07T10:11:12", 1, 0x7FFF, 0x7FFF, 999, 0, 0, 0, 0},
    };
    for (const DateCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TIME_FIELDS F{};
        ASSERT_EQ(C.Result, IsoDate_Parse(C.Text, &F));
        if (!C.Result)
            continue;
        EXPECT_EQ(C.Year, F.Year);
        EXPECT_EQ(C.Month, F.Month);
        EXPECT_EQ(C.Day, F.Day);
        EXPECT_EQ(C.Hour, F.Hour);
        EXPECT_EQ(C.Minute, F.Minute);
        EXPECT_EQ(C.Second, F.Second);
        EXPECT_EQ(C.Weekday, F.Weekday);
    }
}

}  // namespace
