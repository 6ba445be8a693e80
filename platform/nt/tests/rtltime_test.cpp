/*
 * Checks conversion between 64-bit times, calendar fields, seconds since 1970 and local time.
 * Times count 100-nanosecond ticks from the start of 1601. Known instants are converted both ways,
 * then a long run of days is round-tripped to catch errors in leap years and weekdays. The local
 * time test builds its instants from calendar fields, so it relies on the conversion that the
 * earlier tests check. It also sets a time zone, which has to happen before its tables of expected
 * local times are used.
 */
#include "nls/nls.h"
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

class RtlTimeTest : public PlvRootTest {};

namespace {
// The 11,644,473,600 seconds from 1601 to 1970, in ticks.
constexpr LONGLONG Epoch1970 = 116444736000000000LL;
constexpr LONGLONG Second = 10000000;

// One millisecond is 10,000 ticks. Negative seconds give instants before 1970.
LONGLONG FromUnix(LONGLONG Seconds, LONGLONG Milliseconds = 0) { return Epoch1970 + Seconds * Second + Milliseconds * 10000; }

// Builds a tick count for a whole minute. The weekday is passed as 0 whatever the date, which
// works because the conversion ignores it.
LONGLONG Time(SHORT Year, SHORT Month, SHORT Day, SHORT Hour, SHORT Minute)
{
    TIME_FIELDS f = {Year, Month, Day, Hour, Minute, 0, 0, 0};
    LARGE_INTEGER t;
    EXPECT_TRUE(RtlTimeFieldsToTime(&f, &t));
    return t.QuadPart;
}
}  // namespace

TEST_F(RtlTimeTest, TimeFieldsOfKnownInstants)
{
    struct Case {
        LONGLONG Time;
        // Order is year, month, day, hour, minute, second, millisecond, weekday. The rows aim at
        // leap rules: 1900 has no 29 February, 2000 has one. The last row adds three 365-day years
        // and 59 days to 1601, which lands on 29 February 1604.
        TIME_FIELDS Fields;
    };
    // Weekday 0 is Sunday.
    const Case Cases[] = {
        {0, {1601, 1, 1, 0, 0, 0, 0, 1}},
        {Epoch1970, {1970, 1, 1, 0, 0, 0, 0, 4}},
        {FromUnix(-2203891200LL), {1900, 3, 1, 0, 0, 0, 0, 4}},
        {FromUnix(951827696, 789), {2000, 2, 29, 12, 34, 56, 789, 2}},
        {FromUnix(1735689599, 999), {2024, 12, 31, 23, 59, 59, 999, 2}},
        {FromUnix(4294967295LL), {2106, 2, 7, 6, 28, 15, 0, 0}},
        {FromUnix(-11644473600LL + 365LL * 86400 * 3 + 86400 * 59), {1604, 2, 29, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : Cases) {
        LARGE_INTEGER t;
        t.QuadPart = c.Time;
        TIME_FIELDS f;
        RtlTimeToTimeFields(&t, &f);
        EXPECT_EQ(f.Year, c.Fields.Year) << c.Time;
        EXPECT_EQ(f.Month, c.Fields.Month) << c.Time;
        EXPECT_EQ(f.Day, c.Fields.Day) << c.Time;
        EXPECT_EQ(f.Hour, c.Fields.Hour) << c.Time;
        EXPECT_EQ(f.Minute, c.Fields.Minute) << c.Time;
        EXPECT_EQ(f.Second, c.Fields.Second) << c.Time;
        EXPECT_EQ(f.Milliseconds, c.Fields.Milliseconds) << c.Time;
        EXPECT_EQ(f.Weekday, c.Fields.Weekday) << c.Time;
        TIME_FIELDS In = c.Fields;
        // No row falls on a Saturday, so 6 is a wrong weekday for each of them and must not change
        // the result.
        In.Weekday = 6;    // ignored
        LARGE_INTEGER Back;
        ASSERT_TRUE(RtlTimeFieldsToTime(&In, &Back));
        EXPECT_EQ(Back.QuadPart, c.Time);
    }
}

TEST_F(RtlTimeTest, FieldsRoundTripOverCenturies)
{
    // Every day from 1601 to beyond 2400 at a time of day that changes with it.
    for (LONGLONG Day = 0; Day < 300000; Day++) {
        LARGE_INTEGER t;
        // The time of day moves on by a second and a millisecond per day, each wrapping on its
        // own. Day 86,401 gets 1 second and 401 milliseconds after midnight.
        t.QuadPart = Day * 86400 * Second + (Day % 86400) * Second + (Day % 1000) * 10000;
        TIME_FIELDS f;
        RtlTimeToTimeFields(&t, &f);
        // Day 0 is a Monday, which is 1, hence the offset.
        ASSERT_EQ(f.Weekday, (Day + 1) % 7);
        LARGE_INTEGER Back;
        ASSERT_TRUE(RtlTimeFieldsToTime(&f, &Back)) << Day;
        ASSERT_EQ(Back.QuadPart, t.QuadPart) << Day;
    }
    // The last moment of the last accepted year; 30828 is among the refused dates below.
    TIME_FIELDS Last = {30827, 12, 31, 23, 59, 59, 999, 0};
    LARGE_INTEGER t;
    ASSERT_TRUE(RtlTimeFieldsToTime(&Last, &t));
    TIME_FIELDS f;
    RtlTimeToTimeFields(&t, &f);
    EXPECT_EQ(f.Year, 30827);
    EXPECT_EQ(f.Milliseconds, 999);
}

TEST_F(RtlTimeTest, InvalidFieldsAreRefused)
{
    // Each entry has one field out of range or a day its month lacks. The years 1600 and 30828 lie
    // just outside the supported span.
    const TIME_FIELDS Bad[] = {
        {1900, 2, 29, 0, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0, 0},  {2024, 1, 0, 0, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0, 0}, {2024, 1, 1, 0, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, 0, 1000, 0}, {2024, 1, 1, -1, 0, 0, 0, 0}, {1600, 12, 31, 0, 0, 0, 0, 0},
        {30828, 1, 1, 0, 0, 0, 0, 0},
    };
    for (TIME_FIELDS f : Bad) {
        LARGE_INTEGER t;
        t.QuadPart = 5;
        EXPECT_FALSE(RtlTimeFieldsToTime(&f, &t)) << f.Year << "-" << f.Month << "-" << f.Day << " " << f.Hour << ":" << f.Minute;
        // A refused conversion must leave the output as it was.
        EXPECT_EQ(t.QuadPart, 5);
    }
    // Counterpart to the refused 1900 date: a century year is a leap year if 400 divides it.
    TIME_FIELDS LeapDay = {2000, 2, 29, 0, 0, 0, 0, 0};
    LARGE_INTEGER t;
    EXPECT_TRUE(RtlTimeFieldsToTime(&LeapDay, &t));
}

TEST_F(RtlTimeTest, SecondsSince1970)
{
    LARGE_INTEGER t;
    ULONG Seconds = 7;
    // One tick before 1970 is already out of range, and Seconds must keep its 7.
    t.QuadPart = Epoch1970 - 1;
    EXPECT_FALSE(RtlTimeToSecondsSince1970(&t, &Seconds));
    EXPECT_EQ(Seconds, 7u);
    // One tick short of a full second still gives 0: fractions are dropped, not rounded.
    t.QuadPart = Epoch1970 + Second - 1;
    EXPECT_TRUE(RtlTimeToSecondsSince1970(&t, &Seconds));
    EXPECT_EQ(Seconds, 0u);
    t.QuadPart = FromUnix(4294967295LL);
    EXPECT_TRUE(RtlTimeToSecondsSince1970(&t, &Seconds));
    EXPECT_EQ(Seconds, 4294967295u);
    // 2^32 seconds is one more than a ULONG can hold, so the call fails instead of wrapping to 0.
    t.QuadPart = FromUnix(4294967296LL);
    EXPECT_FALSE(RtlTimeToSecondsSince1970(&t, &Seconds));

    RtlSecondsSince1970ToTime(1700000000, &t);
    EXPECT_EQ(t.QuadPart, FromUnix(1700000000));
    RtlSecondsSince1970ToTime(0xFFFFFFFF, &t);
    EXPECT_EQ(t.QuadPart, FromUnix(4294967295LL));
}

TEST_F(RtlTimeTest, LocalTimeAcrossDaylightChanges)
{
    LARGE_INTEGER System, Local, Back;
    System.QuadPart = Time(2024, 7, 1, 12, 0);
    ExSystemTimeToLocalTime(&System, &Local);
    EXPECT_EQ(Local.QuadPart, System.QuadPart);    // UTC by default

    // Central Europe: bias -60, daylight bias -60; last Sunday of March 02:00,
    // last Sunday of October 03:00.
    const NLS_TIME_ZONE Europe = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};
    ASSERT_TRUE(Nls_SetTimeZone(&Europe));
    struct Case {
        LONGLONG System;
        LONGLONG Local;
    };
    const LONGLONG Minute = 60 * Second;
    // Both changes happen at 01:00 UTC. In March local time jumps from 02:00 to 03:00, in October
    // it falls from 03:00 back to 02:00. Rows one tick or one minute earlier pin down the exact
    // edge.
    const Case Cases[] = {
        {Time(2024, 1, 10, 8, 0), Time(2024, 1, 10, 9, 0)},
        {Time(2024, 3, 31, 1, 0) - 1, Time(2024, 3, 31, 2, 0) - 1},
        {Time(2024, 3, 31, 1, 0), Time(2024, 3, 31, 3, 0)},
        {Time(2024, 7, 1, 10, 0), Time(2024, 7, 1, 12, 0)},
        {Time(2024, 10, 27, 0, 30), Time(2024, 10, 27, 2, 30)},
        {Time(2024, 10, 27, 1, 0) - Minute, Time(2024, 10, 27, 3, 0) - Minute},
        {Time(2024, 10, 27, 1, 0), Time(2024, 10, 27, 2, 0)},
        {Time(2024, 12, 31, 23, 30), Time(2025, 1, 1, 0, 30)},
        {Time(1996, 3, 31, 1, 0), Time(1996, 3, 31, 3, 0)},
    };
    for (const Case& c : Cases) {
        System.QuadPart = c.System;
        ExSystemTimeToLocalTime(&System, &Local);
        EXPECT_EQ(Local.QuadPart, c.Local) << c.System;
    }
    // Back from local time: unambiguous times round-trip; the hour repeated in
    // October is read as daylight time, the one skipped in March likewise.
    for (LONGLONG s : {Time(2024, 1, 10, 8, 0), Time(2024, 3, 31, 1, 0), Time(2024, 7, 1, 10, 0), Time(2024, 10, 27, 0, 30),
                       Time(2024, 10, 27, 2, 0)}) {
        System.QuadPart = s;
        ExSystemTimeToLocalTime(&System, &Local);
        ExLocalTimeToSystemTime(&Local, &Back);
        EXPECT_EQ(Back.QuadPart, s);
    }
    Local.QuadPart = Time(2024, 10, 27, 2, 0);
    ExLocalTimeToSystemTime(&Local, &Back);
    // Two hours are taken off, not one: the first of the two 02:00 readings is chosen.
    EXPECT_EQ(Back.QuadPart, Time(2024, 10, 27, 0, 0));
    Local.QuadPart = Time(2024, 3, 31, 2, 30);
    ExLocalTimeToSystemTime(&Local, &Back);
    // 02:30 never occurs on this day. With the summer offset it maps to 00:30 UTC, which converts
    // forward to 01:30, so such times do not round-trip.
    EXPECT_EQ(Back.QuadPart, Time(2024, 3, 31, 0, 30));
}
