// The one time-zone rule behind kernel and user-mode local time: a bias and
// an optional yearly daylight-saving rule in Windows' day-of-week form.
#include "nls.h"

#include <mutex>

namespace {

constexpr int64_t TicksPerMinute = 60 * NLS_TICKS_PER_SECOND;

std::mutex ZoneLock;
NLS_TIME_ZONE Zone;

bool ValidTransition(const NLS_TRANSITION& t)
{
    return t.Month >= 1 && t.Month <= 12 && t.Week >= 1 && t.Week <= 5 && t.DayOfWeek <= 6 && t.Hour <= 23;
}

NLS_TIME_ZONE CurrentZone()
{
    std::lock_guard<std::mutex> Hold(ZoneLock);
    return Zone;
}

bool HasDaylight(const NLS_TIME_ZONE& z) { return z.DaylightDate.Month != 0; }

int64_t YearOf(int64_t Time)
{
    int64_t Days = Time >= 0 ? Time / NLS_TICKS_PER_DAY : (Time + 1) / NLS_TICKS_PER_DAY - 1;
    int64_t Year;
    unsigned Month, Day;
    Nls_DateFromDays(Days, &Year, &Month, &Day);
    return Year;
}

// The wall-clock moment of a transition in Year; week 5 is the last one.
int64_t TransitionTime(int64_t Year, const NLS_TRANSITION& t)
{
    int64_t First = Nls_DaysFromDate(Year, t.Month, 1);
    // 1601-01-01 was a Monday.
    unsigned FirstWeekday = (unsigned)(((First + 1) % 7 + 7) % 7);
    unsigned Day = 1 + (t.DayOfWeek + 7 - FirstWeekday) % 7 + 7 * (t.Week - 1u);
    while (Day > Nls_DaysInMonth(Year, t.Month))
        Day -= 7;
    return (First + Day - 1) * NLS_TICKS_PER_DAY + (int64_t)t.Hour * 60 * TicksPerMinute;
}

// Whether Time lies in [Start, End) of a year, for a daylight period that
// may also span the new year (southern hemisphere).
bool InPeriod(int64_t Time, int64_t Start, int64_t End)
{
    if (Start < End)
        return Time >= Start && Time < End;
    return Time >= Start || Time < End;
}

bool DaylightAt(const NLS_TIME_ZONE& z, int64_t SystemTime)
{
    if (!HasDaylight(z))
        return false;
    int64_t StandardOffset = (int64_t)(z.Bias + z.StandardBias) * TicksPerMinute;
    int64_t DaylightOffset = (int64_t)(z.Bias + z.DaylightBias) * TicksPerMinute;
    int64_t Year = YearOf(SystemTime - StandardOffset);
    // Daylight time begins on the standard clock and ends on the daylight one.
    int64_t Start = TransitionTime(Year, z.DaylightDate) + StandardOffset;
    int64_t End = TransitionTime(Year, z.StandardDate) + DaylightOffset;
    return InPeriod(SystemTime, Start, End);
}

}  // namespace

bool Nls_SetTimeZone(const NLS_TIME_ZONE* NewZone)
{
    NLS_TIME_ZONE z = {};
    if (NewZone != nullptr) {
        z = *NewZone;
        if (HasDaylight(z) && (!ValidTransition(z.DaylightDate) || !ValidTransition(z.StandardDate)))
            return false;
    }
    std::lock_guard<std::mutex> Hold(ZoneLock);
    Zone = z;
    return true;
}

void Nls_GetTimeZone(NLS_TIME_ZONE* Out) { *Out = CurrentZone(); }

bool Nls_IsDaylightAt(int64_t SystemTime) { return DaylightAt(CurrentZone(), SystemTime); }

int32_t Nls_LocalBiasAt(int64_t SystemTime)
{
    NLS_TIME_ZONE z = CurrentZone();
    return z.Bias + (DaylightAt(z, SystemTime) ? z.DaylightBias : z.StandardBias);
}

int32_t Nls_BiasForLocalTime(int64_t LocalTime)
{
    NLS_TIME_ZONE z = CurrentZone();
    if (!HasDaylight(z))
        return z.Bias + z.StandardBias;
    int64_t Year = YearOf(LocalTime);
    bool Daylight = InPeriod(LocalTime, TransitionTime(Year, z.DaylightDate), TransitionTime(Year, z.StandardDate));
    return z.Bias + (Daylight ? z.DaylightBias : z.StandardBias);
}
