// Time fields, seconds since 1970 and local time. Times are 100-ns units
// since 1601-01-01 UTC; local time follows the shared time-zone rule.
#include "ntrtl.h"

#include "nls/nls.h"

namespace {
constexpr LONGLONG TicksPerMillisecond = 10000;
constexpr LONGLONG TicksPerMinute = 60 * NLS_TICKS_PER_SECOND;
// 134774 days lie between the two dates; times 864000000000 ticks a day, that gives this number.
constexpr LONGLONG EpochDelta = 116444736000000000LL;    // 1601 -> 1970
// The last year whose every time fits a LONGLONG.
constexpr SHORT MaxYear = 30827;
}

void RtlTimeToTimeFields(PLARGE_INTEGER Time, PTIME_FIELDS TimeFields)
{
    LONGLONG t = Time->QuadPart;
    LONGLONG Days = t / NLS_TICKS_PER_DAY;
    LONGLONG Rest = t % NLS_TICKS_PER_DAY;
    // Division rounds toward zero, so a time before 1601 leaves a negative rest. Time -1 gives day
    // 0 and rest -1, corrected here to day -1 and the last tick of that day, 1600-12-31
    // 23:59:59.999.
    if (Rest < 0) {
        Days--;
        Rest += NLS_TICKS_PER_DAY;
    }
    int64_t Year;
    unsigned Month, Day;
    Nls_DateFromDays(Days, &Year, &Month, &Day);
    TimeFields->Year = (SHORT)Year;
    TimeFields->Month = (SHORT)Month;
    TimeFields->Day = (SHORT)Day;
    // Rest now lies in [0, one day), so the hour needs no modulo. Ticks below a millisecond are
    // dropped.
    TimeFields->Hour = (SHORT)(Rest / (60 * TicksPerMinute));
    TimeFields->Minute = (SHORT)(Rest / TicksPerMinute % 60);
    TimeFields->Second = (SHORT)(Rest / NLS_TICKS_PER_SECOND % 60);
    TimeFields->Milliseconds = (SHORT)(Rest / TicksPerMillisecond % 1000);
    // 1601-01-01 was a Monday.
    TimeFields->Weekday = (SHORT)(((Days + 1) % 7 + 7) % 7);
}

// The weekday is ignored, as on Windows; every other field must be in range.
BOOLEAN RtlTimeFieldsToTime(PTIME_FIELDS TimeFields, PLARGE_INTEGER Time)
{
    const TIME_FIELDS& f = *TimeFields;
    // Year and month are checked before Nls_DaysInMonth is asked about them, and the short circuit
    // keeps that order. 2023-02-29 fails here. On failure Time is left unwritten.
    if (f.Year < 1601 || f.Year > MaxYear || f.Month < 1 || f.Month > 12 || f.Day < 1 ||
        f.Day > (SHORT)Nls_DaysInMonth(f.Year, (unsigned)f.Month) || f.Hour < 0 || f.Hour > 23 || f.Minute < 0 ||
        f.Minute > 59 || f.Second < 0 || f.Second > 59 || f.Milliseconds < 0 || f.Milliseconds > 999)
        return FALSE;
    LONGLONG Days = Nls_DaysFromDate(f.Year, (unsigned)f.Month, (unsigned)f.Day);
    Time->QuadPart = Days * NLS_TICKS_PER_DAY + (f.Hour * 60LL + f.Minute) * TicksPerMinute +
                     f.Second * NLS_TICKS_PER_SECOND + f.Milliseconds * TicksPerMillisecond;
    return TRUE;
}

BOOLEAN RtlTimeToSecondsSince1970(PLARGE_INTEGER Time, PULONG ElapsedSeconds)
{
    // Seconds are unsigned, so a time before 1970 has no answer. Checking first also keeps the
    // subtraction below from going negative.
    if (Time->QuadPart < EpochDelta)
        return FALSE;
    LONGLONG Seconds = (Time->QuadPart - EpochDelta) / NLS_TICKS_PER_SECOND;
    // The last time that fits is 2106-02-07 06:28:15 UTC, second 4294967295. Fractions of a second
    // were already cut by the division.
    if (Seconds > (LONGLONG)MAXULONG)
        return FALSE;
    *ElapsedSeconds = (ULONG)Seconds;
    return TRUE;
}

void RtlSecondsSince1970ToTime(ULONG ElapsedSeconds, PLARGE_INTEGER Time)
{
    // The cast widens before the multiplication, which would soon overflow 32 bits.
    Time->QuadPart = (LONGLONG)ElapsedSeconds * NLS_TICKS_PER_SECOND + EpochDelta;
}

void ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime)
{
    // The bias is in minutes and is subtracted: a bias of -60 makes local time one hour later than
    // UTC.
    LocalTime->QuadPart = SystemTime->QuadPart - (LONGLONG)Nls_LocalBiasAt(SystemTime->QuadPart) * TicksPerMinute;
}

void ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime)
{
    // The reverse adds the bias, but looks it up by local time, since the UTC instant is not known
    // yet.
    SystemTime->QuadPart = LocalTime->QuadPart + (LONGLONG)Nls_BiasForLocalTime(LocalTime->QuadPart) * TicksPerMinute;
}
