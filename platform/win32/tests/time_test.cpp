/*
 * Checks the conversions between system times, file times, DOS times and local time, and the clock
 * under a test offset. Moments are built with one small helper and compared to the second with
 * another. Where local time matters, a fixed Central European zone is installed first, so that the
 * results do not depend on the machine's own zone. The clock test also pins the current time,
 * which then decides whether daylight time is in force.
 */
#include "win32/win32.h"

#include "nls/nls.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

namespace {
// Central European time: UTC+1, daylight time from the last Sunday of March
// 02:00 to the last Sunday of October 03:00.
const NLS_TIME_ZONE CentralEurope = {-60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};

class TimeTest : public PlvRootTest {};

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

// Leaves out wDayOfWeek and wMilliseconds: Make sets both to 0, while a conversion back fills in
// the real day of the week.
bool SameMoment(const SYSTEMTIME& A, const SYSTEMTIME& B)
{
    return A.wYear == B.wYear && A.wMonth == B.wMonth && A.wDay == B.wDay && A.wHour == B.wHour &&
           A.wMinute == B.wMinute && A.wSecond == B.wSecond;
}

TEST_F(TimeTest, FileTimesAndSystemTimes)
{
    SYSTEMTIME St = Make(1970, 1, 1, 0, 0);
    FILETIME Ft;
    ASSERT_TRUE(SystemTimeToFileTime(&St, &Ft));
    // File times count steps of 100 ns from 1601: 11644473600 seconds up to 1970, times 10000000.
    EXPECT_EQ(((ULONGLONG)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime, 116444736000000000ull);
    SYSTEMTIME Back;
    ASSERT_TRUE(FileTimeToSystemTime(&Ft, &Back));
    EXPECT_EQ(Back.wDayOfWeek, 4);    // a Thursday
    EXPECT_TRUE(SameMoment(Back, St));
    // In turn: no 29 February in 2021, a year before 1601, month 13, and hour 24, which is not
    // taken as the next day's midnight.
    SYSTEMTIME Bad[] = {Make(2021, 2, 29, 0, 0), Make(1600, 1, 1, 0, 0), Make(2020, 13, 1, 0, 0),
                        Make(2020, 1, 1, 24, 0)};
    for (auto& B : Bad)
        EXPECT_FALSE(SystemTimeToFileTime(&B, &Ft));
    // With the top bit set the 64-bit value is negative when read as signed, which is out of
    // range.
    Ft.dwHighDateTime = 0x80000000;
    EXPECT_FALSE(FileTimeToSystemTime(&Ft, &Back));
}

TEST_F(TimeTest, DosDateTimes)
{
    SYSTEMTIME St = Make(2018, 3, 25, 14, 30, 59);
    FILETIME Ft;
    ASSERT_TRUE(SystemTimeToFileTime(&St, &Ft));
    WORD Date, Time;
    ASSERT_TRUE(FileTimeToDosDateTime(&Ft, &Date, &Time));
    // Years count from 1980, so 2018 is 38 and 1979 below cannot be stored. Seconds are kept in
    // units of two: 59 / 2 gives 29, which comes back as 58.
    EXPECT_EQ(Date, (38 << 9) | (3 << 5) | 25);
    EXPECT_EQ(Time, (14 << 11) | (30 << 5) | 29);
    ASSERT_TRUE(DosDateTimeToFileTime(Date, Time, &Ft));
    SYSTEMTIME Back;
    FileTimeToSystemTime(&Ft, &Back);
    EXPECT_TRUE(SameMoment(Back, Make(2018, 3, 25, 14, 30, 58)));
    SYSTEMTIME Old = Make(1979, 12, 31, 0, 0);
    SystemTimeToFileTime(&Old, &Ft);
    EXPECT_FALSE(FileTimeToDosDateTime(&Ft, &Date, &Time));
    EXPECT_FALSE(DosDateTimeToFileTime((38 << 9) | (13 << 5) | 1, 0, &Ft));
}

TEST_F(TimeTest, LocalTimeAcrossDaylightChanges)
{
    ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
    TIME_ZONE_INFORMATION Tz;
    ASSERT_NE(GetTimeZoneInformation(&Tz), TIME_ZONE_ID_INVALID);
    // Bias is what is added to local time to get UTC: -60 in winter, -60 + -60 = -120 in summer. A
    // wDay of 5 means the last such weekday of the month.
    EXPECT_EQ(Tz.Bias, -60);
    EXPECT_EQ(Tz.DaylightBias, -60);
    EXPECT_EQ(Tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(Tz.DaylightDate.wDay, 5);
    EXPECT_EQ(Tz.StandardDate.wHour, 3);
    struct Case {
        SYSTEMTIME Utc;
        SYSTEMTIME Local;
    } Cases[] = {
        {Make(2018, 3, 25, 0, 59), Make(2018, 3, 25, 1, 59)},     // just before the spring change
        {Make(2018, 3, 25, 1, 0), Make(2018, 3, 25, 3, 0)},       // the clock jumps to 03:00
        {Make(2018, 7, 1, 12, 0), Make(2018, 7, 1, 14, 0)},
        {Make(2018, 10, 28, 0, 59), Make(2018, 10, 28, 2, 59)},   // daylight time's last minute
        {Make(2018, 10, 28, 1, 0), Make(2018, 10, 28, 2, 0)},     // 02:00 again, standard time
        {Make(2018, 12, 24, 23, 30), Make(2018, 12, 25, 0, 30)},
    };
    // Both ways of converting must use the offset in force at the given moment, not today's, since
    // summer and winter cases share one loop. 25 March 01:00 UTC would be 02:00 by standard time,
    // which is when daylight time starts, hence 03:00.
    for (const auto& C : Cases) {
        SYSTEMTIME Local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&Tz, &C.Utc, &Local));
        EXPECT_TRUE(SameMoment(Local, C.Local)) << C.Utc.wMonth << "/" << C.Utc.wDay << " " << C.Utc.wHour;
        FILETIME U, L;
        SystemTimeToFileTime(&C.Utc, &U);
        ASSERT_TRUE(FileTimeToLocalFileTime(&U, &L));
        SYSTEMTIME ViaFileTime;
        FileTimeToSystemTime(&L, &ViaFileTime);
        EXPECT_TRUE(SameMoment(ViaFileTime, C.Local));
    }
    // Back from local time: an unrepeated hour maps back exactly.
    SYSTEMTIME Utc;
    SYSTEMTIME Summer = Make(2018, 7, 1, 14, 0);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(NULL, &Summer, &Utc));
    EXPECT_TRUE(SameMoment(Utc, Make(2018, 7, 1, 12, 0)));
    SYSTEMTIME Winter = Make(2018, 1, 1, 0, 0);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(NULL, &Winter, &Utc));
    EXPECT_TRUE(SameMoment(Utc, Make(2017, 12, 31, 23, 0)));

    // There is one zone here; another one is refused.
    TIME_ZONE_INFORMATION Other = Tz;
    Other.Bias = 300;
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&Other, &Summer, &Utc));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(TimeTest, ClockFollowsTheTestOffset)
{
    SYSTEMTIME Set = Make(2019, 6, 15, 10, 0);
    FILETIME Ft;
    SystemTimeToFileTime(&Set, &Ft);
    NtTest_SetSystemTime((LONGLONG)(((ULONGLONG)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime));
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    EXPECT_EQ(Now.wYear, 2019);
    EXPECT_EQ(Now.wMonth, 6);
    EXPECT_EQ(Now.wDay, 15);
    ASSERT_TRUE(Nls_SetTimeZone(&CentralEurope));
    GetLocalTime(&Now);
    EXPECT_EQ(Now.wHour == 12 || Now.wHour == 11, true);    // 10:00 UTC plus two hours, a second may pass
    TIME_ZONE_INFORMATION Tz;
    // 15 June lies between the March and October changes; the answer has to come from the pinned
    // clock, not from the machine's date.
    EXPECT_EQ(GetTimeZoneInformation(&Tz), (DWORD)TIME_ZONE_ID_DAYLIGHT);
}
}
