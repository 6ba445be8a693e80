/*
 * Moves moments between UTC, local time, OLE dates, DOS dates, Unix seconds and the HTTP and ISO
 * text forms, and compares each result with a fixed text. The fixture sets a Central European time
 * zone, so summer adds two hours and winter one. Local times can come from the system's conversion
 * or from the zone's two change rules, and the tables keep both results where they differ. Shared
 * helpers build a SYSTEMTIME and turn one back into text, and the parsers are also fed malformed
 * input.
 */
#include "support/gmttime.h"
#include "support/lvsupcore.h"

#include "nls/nls.h"
#include "testing/plvtest.h"

#include <string>

namespace {
// UTC+1 with daylight time from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
const NLS_TIME_ZONE CentralEurope = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};
constexpr DWORD Windows10 = 10;
constexpr DWORD Windows2000 = 5;

// The zone is replaced before each test, so the expected local times do not depend on the zone of
// the machine that runs them.
class GmtTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
    }
};

// The weekday and the milliseconds stay 0, so a result of this helper claims to be a Sunday
// whatever its date. Tests that care about the weekday check the one the parser wrote.
SYSTEMTIME Make(WORD Y, WORD M, WORD D, WORD h, WORD m, WORD s = 0)
{
    SYSTEMTIME St = {};
    St.wYear = Y;
    St.wMonth = M;
    St.wDay = D;
    St.wHour = h;
    St.wMinute = m;
    St.wSecond = s;
    return St;
}

// Weekday and milliseconds are not part of the text, so two times that differ in these alone
// compare as equal; the parsing tests check them separately.
std::string Text(const SYSTEMTIME& T)
{
    // Gives the last two digits with a leading zero: 7 becomes "07" and 37 becomes "37".
    auto Two = [](int V) { return std::string(1, (char)('0' + V / 10 % 10)) + (char)('0' + V % 10); };
    return std::to_string(T.wYear) + "-" + Two(T.wMonth) + "-" + Two(T.wDay) + " " + Two(T.wHour) + ":" +
           Two(T.wMinute) + ":" + Two(T.wSecond);
}

TEST_F(GmtTest, RuleDates)
{
    // A change rule uses the SYSTEMTIME fields in another sense: year 0, then month, weekday, and
    // in the day field which such weekday of the month is meant, 5 being the last. {0, 3, 0, 5, 2}
    // is the last Sunday of March at 02:00. March 2018 has just four Sundays, so 5 must fall back
    // to the 25th.
    SYSTEMTIME LastSundayOfMarch = {0, 3, 0, 5, 2, 0, 0, 0};
    SYSTEMTIME SecondSundayOfMarch = {0, 3, 0, 2, 2, 0, 0, 0};
    SYSTEMTIME FirstSundayOfNovember = {0, 11, 0, 1, 2, 0, 0, 0};
    SYSTEMTIME LastFridayOfDecember = {0, 12, 5, 5, 23, 30, 0, 0};
    struct Case {
        SYSTEMTIME Rule;
        WORD Year;
        const char* Date;
    } Cases[] = {
        {LastSundayOfMarch, 2018, "2018-03-25 02:00:00"},
        {LastSundayOfMarch, 2021, "2021-03-28 02:00:00"},
        {SecondSundayOfMarch, 2018, "2018-03-11 02:00:00"},
        {FirstSundayOfNovember, 2018, "2018-11-04 02:00:00"},
        {LastFridayOfDecember, 2018, "2018-12-28 23:30:00"},
    };
    for (const auto& C : Cases) {
        SYSTEMTIME Date;
        ASSERT_TRUE(LvsupGMTBase::RuleDate(C.Rule, C.Year, Date));
        EXPECT_EQ(Text(Date), C.Date);
    }
    // Month 0 is how a time zone says that it has no daylight change, so there is no date to work
    // out and RuleDate returns FALSE.
    SYSTEMTIME NoMonth = {};
    SYSTEMTIME Date;
    EXPECT_FALSE(LvsupGMTBase::RuleDate(NoMonth, 2018, Date));
}

// The system functions (Windows above 5.0) on both sides of each change.
// The rule-based calculation tests the UTC time against the local-time
// rules, so within the hour after each change it keeps the old bias.
TEST_F(GmtTest, LocalTimeAcrossDaylightChanges)
{
    // For 01:30 UTC on 25 March the system already adds two hours, giving 03:30. The rule form
    // compares 01:30 with the rule's 02:00, finds it earlier and adds one hour, giving 02:30. In
    // October 02:00 UTC is not yet past the rule's 03:00, so the rule form still adds two hours
    // and gives 04:00 instead of 03:00.
    struct Case {
        SYSTEMTIME Utc;
        const char* Local;
        const char* RuleBasedLocal;
    } Cases[] = {
        {Make(2018, 3, 25, 0, 30), "2018-03-25 01:30:00", "2018-03-25 01:30:00"},
        {Make(2018, 3, 25, 1, 30), "2018-03-25 03:30:00", "2018-03-25 02:30:00"},
        {Make(2018, 3, 25, 2, 30), "2018-03-25 04:30:00", "2018-03-25 04:30:00"},
        {Make(2018, 7, 1, 10, 0), "2018-07-01 12:00:00", "2018-07-01 12:00:00"},
        {Make(2018, 10, 27, 23, 0), "2018-10-28 01:00:00", "2018-10-28 01:00:00"},
        {Make(2018, 10, 28, 2, 0), "2018-10-28 03:00:00", "2018-10-28 04:00:00"},
        {Make(2018, 10, 28, 3, 30), "2018-10-28 04:30:00", "2018-10-28 04:30:00"},
        {Make(2018, 1, 15, 12, 0), "2018-01-15 13:00:00", "2018-01-15 13:00:00"},
    };
    for (DWORD Version : {Windows10, Windows2000}) {
        // The version lives in the shared module core and not in the time object, so it has to be
        // set before the conversions of the round.
        LvsupModuleCore.WindowsVersion = Version;
        for (const auto& C : Cases) {
            const char* Expected = Version == Windows10 ? C.Local : C.RuleBasedLocal;
            LvsupGMT2 Time(&C.Utc);
            SYSTEMTIME Local;
            ASSERT_EQ(Time.GetLocal(&Local), 1);
            if (Version == Windows2000) {
                // Slot 1 always asks the system first; the rule form is the base's.
                ASSERT_EQ(Time.LvsupGMTBase::GetLocal(&Local), 1);
            }
            EXPECT_EQ(Text(Local), Expected) << Version;
            // GetLocal also keeps its result in the object, and the base class form overwrites
            // what the first call stored there.
            EXPECT_EQ(Text(Time.LocalTime), Expected);
            // Rows on which the two ways disagree are not converted back. None of the remaining
            // rows lies between 02:00 and 03:00 on 28 October, the local hour that occurs twice
            // and has no single UTC time.
            if (strcmp(C.Local, C.RuleBasedLocal) != 0)
                continue;
            LvsupGMT2 Back;
            ASSERT_EQ(Back.SetLocal(&Local), 1);
            EXPECT_EQ(Text(Back.UtcTime), Text(C.Utc)) << Version << " " << C.Local;
        }
    }
    // The rule-based class by itself.
    SYSTEMTIME Summer = Make(2018, 7, 1, 10, 0);
    LvsupGMT Base(&Summer);
    SYSTEMTIME Local;
    ASSERT_EQ(Base.GetLocal(&Local), 1);
    EXPECT_EQ(Text(Local), "2018-07-01 12:00:00");
    // Built without a time, the object has nothing to convert and GetLocal reports 0.
    LvsupGMT Invalid;
    EXPECT_EQ(Invalid.GetLocal(&Local), 0);
}

// An OLE date is a plain number without a zone, so the direction is a matter of convention: the
// constructor reads it as UTC and ToVariantTime returns local time. Passing the result into a
// second object would therefore shift it again.
TEST_F(GmtTest, OleDatesAreTakenAsUtcAndGivenBackLocal)
{
    struct Case {
        SYSTEMTIME Utc;
        const char* Local;
    } Cases[] = {
        {Make(2018, 7, 1, 10, 0), "2018-07-01 12:00:00"},
        {Make(2018, 1, 15, 12, 0), "2018-01-15 13:00:00"},
        {Make(2018, 10, 28, 0, 30), "2018-10-28 02:30:00"},
    };
    for (const Case& C : Cases) {
        SYSTEMTIME Utc = C.Utc;
        DATE Date = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&Utc, &Date));
        LvsupGMTVariantTime Time(Date);
        EXPECT_EQ(Text(Time.UtcTime), Text(C.Utc));
        SYSTEMTIME Local;
        ASSERT_TRUE(VariantTimeToSystemTime(Time.ToVariantTime(), &Local));
        EXPECT_EQ(Text(Local), C.Local);
    }
    // As an OLE date 0 would be 30 December 1899, but here it stands for no time: the year stays 0
    // and 0 comes back.
    LvsupGMTVariantTime None(0);
    EXPECT_EQ(None.UtcTime.wYear, 0);
    EXPECT_EQ(None.ToVariantTime(), 0.0);
}

// The opposite direction to the OLE test: local time goes in and UTC comes out. Five minutes past
// midnight on 16 January falls on the day before in UTC. The way back for 02:30 UTC on 28 October
// must give 03:30, whereas the rule form would still count daylight time and give 04:30.
TEST_F(GmtTest, LocalTimesGiveTheirUtcMoment)
{
    struct Case {
        SYSTEMTIME Local;
        const char* Utc;
    } Cases[] = {
        {Make(2004, 5, 6, 14, 30), "2004-05-06 12:30:00"},
        {Make(2004, 1, 16, 0, 5), "2004-01-15 23:05:00"},
        {Make(2018, 10, 28, 3, 30), "2018-10-28 02:30:00"},
    };
    for (const Case& C : Cases) {
        LvsupGMTFromLocal Time(C.Local);
        ASSERT_TRUE(Time.Converted());
        EXPECT_EQ(Text(Time.UtcTime), C.Utc);
        SYSTEMTIME Back;
        ASSERT_TRUE(VariantTimeToSystemTime(Time.ToUtcVariantTime(), &Back));
        EXPECT_EQ(Text(Back), C.Utc);
        // Given back as local, the moment is the local time it came from.
        LvsupGMTVariantTime Utc(Time.ToUtcVariantTime());
        ASSERT_TRUE(VariantTimeToSystemTime(Utc.ToVariantTime(), &Back));
        EXPECT_EQ(Text(Back), Text(C.Local));
    }
    // Month 13, day 40 and hour 25 cannot be converted, so callers have to ask Converted before
    // they use the 0.0.
    LvsupGMTFromLocal Invalid(Make(2004, 13, 40, 25, 0));
    EXPECT_FALSE(Invalid.Converted());
    EXPECT_EQ(Invalid.ToUtcVariantTime(), 0.0);
}

TEST_F(GmtTest, DaylightPeriodAcrossTheNewYearCountsAsStandardTime)
{
    TIME_ZONE_INFORMATION South = {};
    South.Bias = -600;
    South.DaylightBias = -60;
    // Daylight time starts in October and ends in April, so within one calendar year the start
    // lies after the end and neither tested date falls between them.
    South.DaylightDate = {0, 10, 0, 1, 2, 0, 0, 0};
    South.StandardDate = {0, 4, 0, 1, 3, 0, 0, 0};
    EXPECT_FALSE(LvsupGMTBase::IsDaylight(South, Make(2018, 12, 1, 0, 0)));
    EXPECT_FALSE(LvsupGMTBase::IsDaylight(South, Make(2018, 6, 1, 0, 0)));
    TIME_ZONE_INFORMATION North = {};
    North.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    North.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    // Both ends belong to the period: 02:00 on the start day and 03:00 on the end day count as
    // daylight, one minute before or after does not.
    EXPECT_TRUE(LvsupGMTBase::IsDaylight(North, Make(2018, 3, 25, 2, 0)));
    EXPECT_FALSE(LvsupGMTBase::IsDaylight(North, Make(2018, 3, 25, 1, 59)));
    EXPECT_TRUE(LvsupGMTBase::IsDaylight(North, Make(2018, 10, 28, 3, 0)));
    EXPECT_FALSE(LvsupGMTBase::IsDaylight(North, Make(2018, 10, 28, 3, 1)));
}

TEST_F(GmtTest, FormattedForms)
{
    SYSTEMTIME Sunday = Make(1994, 11, 6, 8, 49, 37);
    Sunday.wDayOfWeek = 0;
    LvsupGMT2 Time(&Sunday);
    WCHAR Out[64];
    ASSERT_EQ(Time.Format(Out, 64, TRUE), 1);
    EXPECT_EQ(std::u16string(Out), u"Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_EQ(Time.Format(Out, 64, FALSE), 1);
    EXPECT_EQ(std::u16string(Out), u"1994-11-06T08:49:37Z");
    // Five characters hold "1994" and the terminator; the cut text still counts as success.
    ASSERT_EQ(Time.Format(Out, 5, FALSE), 1);
    EXPECT_EQ(std::u16string(Out), u"1994");
    SYSTEMTIME Late = Make(2040, 5, 1, 1, 2, 3);
    LvsupGMT2 Far(&Late);
    Far.Format(Out, 64, TRUE);
    EXPECT_EQ(std::u16string(Out), u"Sun, 00 Jan 1900 00:00:00 GMT");
}

// The result tells how far the text was understood: 1 for a GMT date, -1 for a date with a numeric
// zone, 0 for a text of the wrong shape, and E_UNEXPECTED for an unknown weekday or month name.
// With "+0100" the time stays as written and the offset is kept as the number 100, so it is hours
// and minutes in decimal digits, not minutes.
TEST_F(GmtTest, ParsingHttpDates)
{
    struct Case {
        const WCHAR* Text;
        int Result;
        int ZoneOffset;
        const char* Time;
        WORD DayOfWeek;
    } Cases[] = {
        {u"Sun, 06 Nov 1994 08:49:37 GMT", 1, 0, "1994-11-06 08:49:37", 0},
        {u"sun, 06 nov 1994 08:49:37 gmt", 1, 0, "1994-11-06 08:49:37", 0},
        {u"SAT, 31 DEC 1994 23:59:59 GMT", 1, 0, "1994-12-31 23:59:59", 6},
        {u"Thu, 01 Jun 1995 00:00:00 GMT", 1, 0, "1995-06-01 00:00:00", 4},
        {u"Thu, 01 Jux 1995 00:00:00 GMT", E_UNEXPECTED, 0, nullptr, 0},
        {u"Tue, 15 Nov 1994 12:45:26 +0100", -1, 100, "1994-11-15 12:45:26", 2},
        {u"Xyz, 06 Nov 1994 08:49:37 GMT", E_UNEXPECTED, 0, nullptr, 0},
        {u"Sun, 06 Foo 1994 08:49:37 GMT", E_UNEXPECTED, 0, nullptr, 0},
        {u"Sun, 06 Nov 1994 08:49 GMT", 0, 0, nullptr, 0},
        {u"Sun, 06 Nov 94", 0, 0, nullptr, 0},
        {u"Sunday-but-far-too-long, 06 Nov 1994 08:49:37 GMT", 0, 0, nullptr, 0},
    };
    for (const auto& C : Cases) {
        SYSTEMTIME Out = {};
        LvsupGMT3 Parser(&Out);
        EXPECT_EQ(Parser.ParseHttpDate(C.Text), C.Result);
        if (C.Time != nullptr) {
            EXPECT_EQ(Text(Out), C.Time);
            EXPECT_EQ(Out.wDayOfWeek, C.DayOfWeek);
            EXPECT_EQ(Parser.ZoneOffset(), C.ZoneOffset);
        }
    }
    // Without an output structure the date is still parsed and can be read from UtcTime.
    LvsupGMT3 NoOut(NULL);
    EXPECT_EQ(NoOut.ParseHttpDate(NULL), 0);
    EXPECT_EQ(NoOut.ParseHttpDate(u"Sun, 06 Nov 1994 08:49:37 GMT"), 1);
    EXPECT_EQ(Text(NoOut.UtcTime), "1994-11-06 08:49:37");
}

TEST_F(GmtTest, ParsingDateTexts)
{
    SYSTEMTIME Out = {};
    LvsupGMT3 Parser(&Out);
    EXPECT_EQ(Parser.ParseDateText(u"1994-11-06T08:49:37Z"), 1);
    EXPECT_EQ(Text(Out), "1994-11-06 08:49:37");
    EXPECT_EQ(Out.wDayOfWeek, 0);
    EXPECT_EQ(Parser.ParseDateText(u"1994-11-06T08:49"), 0);
    EXPECT_EQ(Parser.ParseDateText(NULL), 0);
    LvsupGMTBase Bad;
    EXPECT_EQ(Bad.ComputeDayOfWeek(), 0);
}

// Fractions are scaled to milliseconds: ".25" gives 250, while ".123456" is cut to 123. A point
// needs at least one digit after it, and nothing may follow the Z.
TEST_F(GmtTest, ParsingIsoTexts)
{
    struct Case {
        const WCHAR* Text;
        const char* Expected;    // NULL: refused
        WORD Milliseconds;
        WORD DayOfWeek;
    } Cases[] = {
        {u"1994-11-06T08:49:37Z", "1994-11-06 08:49:37", 0, 0},
        {u"2024-02-29T23:59:59Z", "2024-02-29 23:59:59", 0, 4},
        {u"2024-03-05T14:07:09.25Z", "2024-03-05 14:07:09", 250, 2},
        {u"2024-03-05T14:07:09.123456Z", "2024-03-05 14:07:09", 123, 2},
        {u"2023-02-29T00:00:00Z", NULL, 0, 0},     // no leap day
        {u"2024-13-01T00:00:00Z", NULL, 0, 0},
        {u"2024-00-10T00:00:00Z", NULL, 0, 0},
        {u"2024-04-31T00:00:00Z", NULL, 0, 0},
        {u"2024-01-01T24:00:00Z", NULL, 0, 0},
        {u"2024-01-01T10:60:00Z", NULL, 0, 0},
        {u"2024-01-01T10:00:00", NULL, 0, 0},      // no Z: not a UTC text
        {u"2024-01-01T10:00:00+01:00", NULL, 0, 0},
        {u"2024-01-01 10:00:00Z", NULL, 0, 0},
        {u"2024-01-01T10:00:00ZX", NULL, 0, 0},
        {u"2024-01-01T10:00:00.Z", NULL, 0, 0},
        {u"2024-1-01T10:00:00Z", NULL, 0, 0},
        {u"2024-01-0xT10:00:00Z", NULL, 0, 0},
        {u"2024-01-01T10:00", NULL, 0, 0},
        {u"", NULL, 0, 0},
    };
    for (const auto& C : Cases) {
        // The output starts with a recognisable date, so a refused text that had written some
        // fields before failing would show.
        SYSTEMTIME Out = Make(1999, 9, 9, 9, 9, 9);
        std::string Name(C.Text, C.Text + wcslen(C.Text));
        if (C.Expected == NULL) {
            EXPECT_EQ(LvsupGMT_ParseIso8601(C.Text, &Out), 0) << Name;
            EXPECT_EQ(Text(Out), "1999-09-09 09:09:09") << Name;    // untouched
            continue;
        }
        ASSERT_EQ(LvsupGMT_ParseIso8601(C.Text, &Out), 1) << Name;
        EXPECT_EQ(Text(Out), C.Expected) << Name;
        EXPECT_EQ(Out.wMilliseconds, C.Milliseconds) << Name;
        EXPECT_EQ(Out.wDayOfWeek, C.DayOfWeek) << Name;
    }
    SYSTEMTIME Out;
    EXPECT_EQ(LvsupGMT_ParseIso8601(NULL, &Out), 0);
    EXPECT_EQ(LvsupGMT_ParseIso8601(u"1994-11-06T08:49:37Z", NULL), 0);
}

TEST_F(GmtTest, DosTimesAndUnixSeconds)
{
    LvsupModuleCore.WindowsVersion = Windows10;
    // A DOS date holds the years since 1980, the month and the day; a DOS time holds hours,
    // minutes and seconds halved. So 38 is 2018, and the final 5 is 10 seconds.
    WORD Date = (38 << 9) | (7 << 5) | 1, Time = (10 << 11) | (15 << 5) | 5;
    LvsupGMTDosDateTime Dos(Date, Time);
    EXPECT_EQ(Text(Dos.UtcTime), "2018-07-01 10:15:10");
    // Back to DOS form as local time: two hours later in summer.
    WORD OutDate = 1, OutTime = 1;
    ASSERT_TRUE(Dos.ToDosDateTime(&OutDate, &OutTime));
    EXPECT_EQ(OutDate, Date);
    EXPECT_EQ(OutTime, (12 << 11) | (15 << 5) | 5);
    LvsupGMT Empty;
    // On failure both outputs are set to 0, replacing the values left by the successful call
    // above.
    EXPECT_EQ(Empty.ToDosDateTime(&OutDate, &OutTime), 0);
    EXPECT_EQ(OutDate, 0);
    EXPECT_EQ(OutTime, 0);

    // A FILETIME counts steps of 100 nanoseconds from 1601, and this count is the start of 1970.
    // Ten million steps make one second, the factor used for the later time below.
    FILETIME Epoch = {(DWORD)116444736000000000ull, (DWORD)(116444736000000000ull >> 32)};
    ULONGLONG Wide = 5;
    EXPECT_EQ(FileTime_ToUnixSeconds(&Epoch, &Wide), 0u);
    EXPECT_EQ(Wide, 0u);
    ULONGLONG Later = 116444736000000000ull + 1234567890ull * 10000000;
    FILETIME LaterFt = {(DWORD)Later, (DWORD)(Later >> 32)};
    EXPECT_EQ(FileTime_ToUnixSeconds(&LaterFt), 1234567890u);
}
}
