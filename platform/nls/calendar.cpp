// Proleptic Gregorian dates counted in days from 1601-01-01, the origin of
// Windows times. The 400-year cycle holds 146,097 days.
#include "nls.h"

namespace {
// Days from 0000-03-01 to 1601-01-01; counting years from March puts the
// leap day last.
constexpr int64_t DaysTo1601 = 584694;
}

bool Nls_IsLeapYear(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

unsigned Nls_DaysInMonth(int64_t Year, unsigned Month)
{
    static constexpr unsigned char Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1 to 12, as it indexes the table unchecked.
    return Month == 2 && Nls_IsLeapYear(Year) ? 29 : Days[Month - 1];
}

int64_t Nls_DaysFromDate(int64_t Year, unsigned Month, unsigned Day)
{
    int64_t y = Month <= 2 ? Year - 1 : Year;
    // Rounds down for negative years too: -1 gives cycle -1 and year 399 of it, where plain
    // division would give cycle 0.
    int64_t Cycle = (y >= 0 ? y : y - 399) / 400;
    int64_t YearOfCycle = y - Cycle * 400;
    // Months count from March as 0, so January is 10 and starts at day (153 * 10 + 2) / 5 = 306.
    int64_t DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
    int64_t DayOfCycle = YearOfCycle * 365 + YearOfCycle / 4 - YearOfCycle / 100 + DayOfYear;
    return Cycle * 146097 + DayOfCycle - DaysTo1601;
}

void Nls_DateFromDays(int64_t Days, int64_t* Year, unsigned* Month, unsigned* Day)
{
    int64_t z = Days + DaysTo1601;
    int64_t Cycle = (z >= 0 ? z : z - 146096) / 146097;
    int64_t DayOfCycle = z - Cycle * 146097;
    // Takes out the leap days before dividing by 365. On the cycle's last day, 146096 - 100 + 4 -
    // 1 = 145999 gives year 399; without the last term it would be 400.
    int64_t YearOfCycle = (DayOfCycle - DayOfCycle / 1460 + DayOfCycle / 36524 - DayOfCycle / 146096) / 365;
    int64_t DayOfYear = DayOfCycle - (365 * YearOfCycle + YearOfCycle / 4 - YearOfCycle / 100);
    // Inverts the month formula: day 306 gives 1532 / 153 = 10, which is January and so belongs to
    // the next calendar year.
    int64_t MonthFromMarch = (5 * DayOfYear + 2) / 153;
    *Day = (unsigned)(DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1);
    *Month = (unsigned)(MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9);
    *Year = YearOfCycle + Cycle * 400 + (*Month <= 2 ? 1 : 0);
}
