// FILETIME, SYSTEMTIME and DOS times, on the kernel stand-in's clock and the
// one time-zone rule of platform/nls.
#include "win32int.h"

#include "nls/nls.h"
#include "nt/ntke.h"

namespace {
// Converts between FILETIME, SYSTEMTIME and packed DOS times by way of one form, a signed 64-bit
// count of 100 ns ticks since 1601-01-01. Inputs are validated on the way into ticks, and the bias
// is applied to ticks only. A bias is in minutes and UTC equals local time plus bias, so going to
// local time subtracts it and going back adds it. Zone conversions work for the current zone
// alone, and a caller's description of another zone is refused.
constexpr int64_t TicksPerMinute = 60 * NLS_TICKS_PER_SECOND;
constexpr int64_t MaxFileTime = 0x7FFFFFFFFFFFFFFFLL;

// The high half is widened before the shift. A value with its top bit set comes out negative,
// which the callers reject.
int64_t ToTicks(const FILETIME* Ft) { return (int64_t)(((uint64_t)Ft->dwHighDateTime << 32) | Ft->dwLowDateTime); }

void FromTicks(int64_t Ticks, FILETIME* Ft)
{
    Ft->dwLowDateTime = (DWORD)(uint64_t)Ticks;
    Ft->dwHighDateTime = (DWORD)((uint64_t)Ticks >> 32);
}

// The month is checked before it is used to look up the month's length, so this order matters.
// wDayOfWeek is not looked at.
bool FieldsValid(const SYSTEMTIME* St)
{
    return St->wYear >= 1601 && St->wYear <= 30827 && St->wMonth >= 1 && St->wMonth <= 12 && St->wDay >= 1 &&
           St->wDay <= Nls_DaysInMonth(St->wYear, St->wMonth) && St->wHour < 24 && St->wMinute < 60 &&
           St->wSecond < 60 && St->wMilliseconds < 1000;
}

bool TicksOf(const SYSTEMTIME* St, int64_t& Ticks)
{
    if (!FieldsValid(St))
        return false;
    // The hour is widened first because a day's ticks exceed 32 bits. For 1601-01-02 00:00:01.500
    // this gives 864000000000 + 15000000.
    Ticks = Nls_DaysFromDate(St->wYear, St->wMonth, St->wDay) * NLS_TICKS_PER_DAY +
            ((int64_t)St->wHour * 3600 + St->wMinute * 60 + St->wSecond) * NLS_TICKS_PER_SECOND +
            (int64_t)St->wMilliseconds * 10000;
    return true;
}

bool FieldsOf(int64_t Ticks, SYSTEMTIME* St)
{
    // A time before 1601 leaves the output untouched.
    if (Ticks < 0)
        return false;
    int64_t Days = Ticks / NLS_TICKS_PER_DAY;
    int64_t Rest = Ticks % NLS_TICKS_PER_DAY;
    int64_t Year;
    unsigned Month, Day;
    Nls_DateFromDays(Days, &Year, &Month, &Day);
    St->wYear = (WORD)Year;
    St->wMonth = (WORD)Month;
    St->wDay = (WORD)Day;
    St->wDayOfWeek = (WORD)((Days + 1) % 7);    // 1601-01-01 was a Monday
    St->wHour = (WORD)(Rest / (3600 * NLS_TICKS_PER_SECOND));
    // Minutes since midnight, then the part within the hour: 13:45 is minute 825, and 825 % 60 is
    // 45.
    St->wMinute = (WORD)(Rest / TicksPerMinute % 60);
    St->wSecond = (WORD)(Rest / NLS_TICKS_PER_SECOND % 60);
    St->wMilliseconds = (WORD)(Rest / 10000 % 1000);
    return true;
}

// The year stays 0, which marks a yearly rule instead of a date; wDay then holds the week of the
// month, not a day.
void TransitionToSystemTime(const NLS_TRANSITION& T, SYSTEMTIME& St)
{
    St = {};
    St.wMonth = T.Month;
    St.wDay = T.Week;
    St.wDayOfWeek = T.DayOfWeek;
    St.wHour = T.Hour;
}

// NULL stands for the current zone. Biases and change dates are compared, zone names are not.
bool IsCurrentZone(const TIME_ZONE_INFORMATION* Tz)
{
    if (Tz == NULL)
        return true;
    TIME_ZONE_INFORMATION Current;
    GetTimeZoneInformation(&Current);
    // Month 0 means no change date, so the other fields then do not count.
    auto SameDate = [](const SYSTEMTIME& A, const SYSTEMTIME& B) {
        return A.wMonth == B.wMonth && (A.wMonth == 0 || (A.wDay == B.wDay && A.wDayOfWeek == B.wDayOfWeek &&
                                                          A.wHour == B.wHour && A.wMinute == B.wMinute &&
                                                          A.wSecond == B.wSecond && A.wYear == B.wYear));
    };
    // With no daylight time on either side, the daylight bias has no effect, so a caller's -60
    // there still matches the 0 that GetTimeZoneInformation reports.
    bool NoDaylight = Tz->DaylightDate.wMonth == 0 && Current.DaylightDate.wMonth == 0;
    return Tz->Bias == Current.Bias && Tz->StandardBias == Current.StandardBias &&
           (NoDaylight || (Tz->DaylightBias == Current.DaylightBias &&
                           SameDate(Tz->StandardDate, Current.StandardDate) &&
                           SameDate(Tz->DaylightDate, Current.DaylightDate)));
}
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    FromTicks(Now.QuadPart, lpSystemTimeAsFileTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    FieldsOf(Now.QuadPart, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    // For a zone one hour ahead of UTC the bias is -60, so subtracting it adds an hour.
    FieldsOf(Now.QuadPart - Nls_LocalBiasAt(Now.QuadPart) * TicksPerMinute, lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (lpFileTime == NULL || lpSystemTime == NULL || ToTicks(lpFileTime) < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Filled locally first, so the caller's structure is unchanged when the year is refused.
    SYSTEMTIME St;
    FieldsOf(ToTicks(lpFileTime), &St);
    // The largest positive tick count falls in the year 30828, one past the last year FieldsValid
    // accepts.
    if (St.wYear > 30827)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    *lpSystemTime = St;
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime)
{
    int64_t Ticks;
    // The pointer tests come first, as TicksOf reads through lpSystemTime.
    if (lpSystemTime == NULL || lpFileTime == NULL || !TicksOf(lpSystemTime, Ticks))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    FromTicks(Ticks, lpFileTime);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime)
{
    if (lpFileTime == NULL || lpLocalFileTime == NULL || ToTicks(lpFileTime) < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    int64_t Ticks = ToTicks(lpFileTime);
    int64_t Local = Ticks - Nls_LocalBiasAt(Ticks) * TicksPerMinute;
    // The first hours of 1601 have no local form west of UTC: a bias of 300 takes 02:00 on the
    // first day to three hours below zero.
    if (Local < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    FromTicks(Local, lpLocalFileTime);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime)
{
    if (lpFileTime == NULL || lpLocalFileTime == NULL || ToTicks(lpLocalFileTime) < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    int64_t Local = ToTicks(lpLocalFileTime);
    // The bias is looked up by the local reading, because the UTC instant is not known yet.
    int64_t Ticks = Local + Nls_BiasForLocalTime(Local) * TicksPerMinute;
    if (Ticks < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    FromTicks(Ticks, lpFileTime);
    return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation)
{
    if (lpTimeZoneInformation == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    NLS_TIME_ZONE Zone;
    Nls_GetTimeZone(&Zone);
    TIME_ZONE_INFORMATION& Tz = *lpTimeZoneInformation;
    Tz = {};
    Tz.Bias = Zone.Bias;
    Tz.StandardBias = Zone.StandardBias;
    Tz.DaylightBias = Zone.DaylightBias;
    // A zone without daylight time returns TIME_ZONE_ID_UNKNOWN, with both change dates left zero
    // and a daylight bias of 0.
    if (Zone.DaylightDate.Month == 0) {
        Tz.DaylightBias = 0;
        return TIME_ZONE_ID_UNKNOWN;
    }
    TransitionToSystemTime(Zone.StandardDate, Tz.StandardDate);
    TransitionToSystemTime(Zone.DaylightDate, Tz.DaylightDate);
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    // The result says which of the two biases applies at this moment.
    return Nls_IsDaylightAt(Now.QuadPart) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime)
{
    int64_t Ticks;
    if (lpUniversalTime == NULL || lpLocalTime == NULL || !IsCurrentZone(lpTimeZoneInformation) ||
        !TicksOf(lpUniversalTime, Ticks))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Valid years end at 30827, months short of the 64-bit limit, so applying the bias cannot
    // overflow.
    int64_t Local = Ticks - Nls_LocalBiasAt(Ticks) * TicksPerMinute;
    if (Local < 0 || Local > MaxFileTime)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    FieldsOf(Local, lpLocalTime);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpLocalTime, LPSYSTEMTIME lpUniversalTime)
{
    int64_t Local;
    if (lpUniversalTime == NULL || lpLocalTime == NULL || !IsCurrentZone(lpTimeZoneInformation) ||
        !TicksOf(lpLocalTime, Local))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    int64_t Ticks = Local + Nls_BiasForLocalTime(Local) * TicksPerMinute;
    if (Ticks < 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // The input was already turned into ticks, so both pointers may name the same structure.
    // wDayOfWeek is worked out anew for the UTC date.
    FieldsOf(Ticks, lpUniversalTime);
    return TRUE;
}

// The date packs years since 1980 from bit 9, the month from bit 5 and the day; the seven year
// bits reach 2107. The time has the hour from bit 11, the minute from bit 5 and half the seconds.
// 2024-03-15 13:45:31 gives 0x586F and 0x6DAF, which reads back as 13:45:30. No zone bias is
// applied.
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime)
{
    SYSTEMTIME St;
    if (lpFileTime == NULL || lpFatDate == NULL || lpFatTime == NULL || !FileTimeToSystemTime(lpFileTime, &St) ||
        St.wYear < 1980 || St.wYear > 2107)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    *lpFatDate = (WORD)(((St.wYear - 1980) << 9) | (St.wMonth << 5) | St.wDay);
    *lpFatTime = (WORD)((St.wHour << 11) | (St.wMinute << 5) | (St.wSecond / 2));
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime)
{
    SYSTEMTIME St = {};
    // The bit fields can hold impossible values, such as month 0 or 15, or a seconds field of 30
    // that means 60; SystemTimeToFileTime refuses them below. A date word of 0 therefore fails.
    St.wYear = (WORD)(1980 + (wFatDate >> 9));
    St.wMonth = (WORD)((wFatDate >> 5) & 0x0F);
    St.wDay = (WORD)(wFatDate & 0x1F);
    St.wHour = (WORD)(wFatTime >> 11);
    St.wMinute = (WORD)((wFatTime >> 5) & 0x3F);
    St.wSecond = (WORD)((wFatTime & 0x1F) * 2);
    if (lpFileTime == NULL || !SystemTimeToFileTime(&St, lpFileTime))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}
