/*
 * Converts a time kept as UTC in UtcTime to and from local time, variant dates, DOS dates and the
 * HTTP and ISO 8601 text forms. The base class works out the zone's bias itself from the daylight
 * rules, while LvsupGMT2 prefers the system's own conversions. LvsupGMT3 fills UtcTime from texts
 * and copies it to the caller's structure when there is one. LocalTime is a by-product of
 * GetLocal, so code that reads it has to call GetLocal first. An all-zero UtcTime stands for no
 * time.
 */
#include "support/gmttime.h"

#include "support/lvsupcore.h"
#include "support/texthelpers.h"

namespace {
// FILETIME counts 100 ns steps from 1601; this is the start of 1970 on that scale, 11644473600
// seconds times 10000000.
constexpr LONGLONG UnixEpoch = 116444736000000000LL;
const WCHAR* const DayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const WCHAR* const MonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr int MaxToken = 15;

LONGLONG Ticks(const FILETIME& Ft) { return (LONGLONG)(((ULONGLONG)Ft.dwHighDateTime << 32) | Ft.dwLowDateTime); }

FILETIME FromTicks(LONGLONG T)
{
    FILETIME Ft;
    Ft.dwLowDateTime = (DWORD)(ULONGLONG)T;
    Ft.dwHighDateTime = (DWORD)((ULONGLONG)T >> 32);
    return Ft;
}

// Orders two times by their date and time fields.
int CompareTimes(const SYSTEMTIME& A, const SYSTEMTIME& B)
{
    const WORD Fa[] = {A.wYear, A.wMonth, A.wDay, A.wHour, A.wMinute, A.wSecond, A.wMilliseconds};
    const WORD Fb[] = {B.wYear, B.wMonth, B.wDay, B.wHour, B.wMinute, B.wSecond, B.wMilliseconds};
    for (int i = 0; i < 7; i++)
        if (Fa[i] != Fb[i])
            return Fa[i] < Fb[i] ? -1 : 1;
    return 0;
}

// Bias + the standard or daylight bias, in minutes, with daylight tested at
// the given time.
bool ZoneBias(const SYSTEMTIME& At, LONG& Bias)
{
    TIME_ZONE_INFORMATION Zone;
    if (GetTimeZoneInformation(&Zone) == TIME_ZONE_ID_INVALID)
        return false;
    // UTC is local time plus bias. With Bias -60, StandardBias 0 and DaylightBias -60 a summer
    // time gets -120, so SetLocal turns 14:00 into 12:00; GetLocal passes -Bias to go the other
    // way.
    Bias = Zone.Bias + (LvsupGMTBase::IsDaylight(Zone, At) ? Zone.DaylightBias : Zone.StandardBias);
    return true;
}

// Variant time of In shifted by Minutes, converted back.
bool Shift(const SYSTEMTIME& In, LONG Minutes, SYSTEMTIME& Out)
{
    SYSTEMTIME Copy = In;
    DATE Date;
    if (!SystemTimeToVariantTime(&Copy, &Date))
        return false;
    // A variant date counts days of 1440 minutes; the divisor is a double because whole-number
    // division would turn a shift of -120 into 0.
    return VariantTimeToSystemTime(Date + Minutes / 1440.0, &Out) != FALSE;
}

bool NewerThanVersion50()
{
    // The low byte is the major and the next one the minor version: 0x0105 is 5.1 and passes,
    // 0x0005 is 5.0 and does not.
    DWORD Version = LvsupModuleCore.WindowsVersion;
    BYTE Major = (BYTE)(Version & 0xFF);
    BYTE Minor = (BYTE)((Version >> 8) & 0xFF);
    return Major > 5 || (Major == 5 && Minor != 0);
}

void PutTwoDigits(WCHAR* At, int Value)
{
    At[0] = (WCHAR)(u'0' + Value / 10 % 10);
    At[1] = (WCHAR)(u'0' + Value % 10);
}

// Reads one token: blanks skipped, then up to the delimiter (consumed) or
// the end. False for an empty token or one longer than MaxToken characters.
bool NextToken(const WCHAR*& P, WCHAR Delimiter, WCHAR (&Token)[MaxToken + 1])
{
    while (*P == u' ')
        P++;
    const WCHAR* End = wcschr(P, Delimiter);
    // Without the delimiter the rest of the text is the token and P stops at the terminator, so a
    // further call fails on an empty token.
    SIZE_T Length = End != NULL ? (SIZE_T)(End - P) : wcslen(P);
    if (Length == 0 || Length > MaxToken)
        return false;
    memcpy(Token, P, Length * sizeof(WCHAR));
    Token[Length] = 0;
    P = End != NULL ? End + 1 : P + Length;
    return true;
}

// The names are ASCII: one whose first letter differs from an ASCII first
// letter of the token is passed over without the run time's comparison.
int FindName(const WCHAR* const* Names, int Count, const WCHAR* Token)
{
    WCHAR First = Wide_AsciiLower(Token[0]);
    for (int i = 0; i < Count; i++) {
        if (First < 0x80 && Wide_AsciiLower(Names[i][0]) != First)
            continue;
        if (_wcsicmp(Names[i], Token) == 0)
            return i;
    }
    return -1;
}
}

LvsupGMTBase::LvsupGMTBase(const SYSTEMTIME* utc) : UtcTime{}, LocalTime{}
{
    if (utc != NULL)
        UtcTime = *utc;
}

// Turns a recurring zone rule into its date in the given year. In such a rule wDay is the
// occurrence of wDayOfWeek within the month, 1 to 4, with 5 for the last one.
bool LvsupGMTBase::RuleDate(const SYSTEMTIME& rule, WORD year, SYSTEMTIME& date)
{
    if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6)
        return false;
    SYSTEMTIME First = {};
    First.wHour = rule.wHour;
    First.wMinute = rule.wMinute;
    First.wSecond = rule.wSecond;
    First.wDay = 1;
    FILETIME Ft;
    if (rule.wDay == 5) {
        // The last one: step back from the first of the following month.
        First.wYear = rule.wMonth == 12 ? (WORD)(year + 1) : year;
        First.wMonth = rule.wMonth == 12 ? 1 : (WORD)(rule.wMonth + 1);
        if (!SystemTimeToFileTime(&First, &Ft) || !FileTimeToSystemTime(&Ft, &First))
            return false;
        LONGLONG Day = 864000000000LL;
        LONGLONG T = Ticks(Ft) - Day;
        FILETIME LastDay = FromTicks(T);
        SYSTEMTIME Last;
        if (!FileTimeToSystemTime(&LastDay, &Last))
            return false;
        // For a month whose 31st is a Tuesday (2) and a rule for Sunday (0), (2 - 0 + 7) % 7 = 2
        // days back give the 29th. Whole days keep the rule's hour.
        T -= ((Last.wDayOfWeek - rule.wDayOfWeek + 7) % 7) * Day;
        FILETIME Result = FromTicks(T);
        return FileTimeToSystemTime(&Result, &date) != FALSE;
    }
    First.wYear = year;
    First.wMonth = rule.wMonth;
    // The round trip fills in wDayOfWeek, which SystemTimeToFileTime ignores on input and the next
    // step needs.
    if (!SystemTimeToFileTime(&First, &Ft) || !FileTimeToSystemTime(&Ft, &First))
        return false;
    // If the 1st is a Wednesday (3), the second Sunday is (0 - 3 + 7) % 7 + 14 - 6 = 12. The
    // largest result is 6 + 28 - 6 = 28, a day that each month has.
    First.wDay = (WORD)((rule.wDayOfWeek - First.wDayOfWeek + 7) % 7 + 7 * rule.wDay - 6);
    if (!SystemTimeToFileTime(&First, &Ft))
        return false;
    return FileTimeToSystemTime(&Ft, &date) != FALSE;
}

bool LvsupGMTBase::IsDaylight(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& time)
{
    SYSTEMTIME Start, End;
    // A month of 0 marks a zone without daylight saving time; it and a rule that cannot be
    // resolved count as standard time.
    if (zone.DaylightDate.wMonth == 0 || !RuleDate(zone.DaylightDate, time.wYear, Start) ||
        zone.StandardDate.wMonth == 0 || !RuleDate(zone.StandardDate, time.wYear, End))
        return false;
    return CompareTimes(Start, time) <= 0 && CompareTimes(time, End) <= 0;
}

int LvsupGMTBase::SetLocal(const SYSTEMTIME* local)
{
    LONG Bias;
    if (local == NULL || !ZoneBias(*local, Bias))
        return 0;
    SYSTEMTIME Utc;
    if (!Shift(*local, Bias, Utc))
        return 0;
    UtcTime = Utc;
    return 1;
}

DATE LvsupGMTBase::ToVariantTime()
{
    SYSTEMTIME Local;
    DATE Date = 0;
    // The result is local time, not UTC. A year of 0 is the unset time and gives 0; GetLocal's own
    // computation steps in when the system's conversion fails.
    if (UtcTime.wYear == 0 || (!SystemTimeToTzSpecificLocalTime(NULL, &UtcTime, &Local) && !GetLocal(&Local)) ||
        !SystemTimeToVariantTime(&Local, &Date))
        return 0;
    return Date;
}

LvsupGMTVariantTime::LvsupGMTVariantTime(DATE date)
{
    if (date != 0 && !VariantTimeToSystemTime(date, &UtcTime))
        UtcTime = {};
}

int LvsupGMTBase::GetLocal(SYSTEMTIME* out)
{
    LONG Bias;
    SYSTEMTIME Local;
    if (!ZoneBias(UtcTime, Bias) || !Shift(UtcTime, -Bias, Local))
        return 0;
    LocalTime = Local;
    if (out != NULL)
        *out = Local;
    return 1;
}

int LvsupGMTBase::ToDosDateTime(WORD* dosDate, WORD* dosTime)
{
    *dosDate = 0;
    *dosTime = 0;
    FILETIME Ft;
    // GetLocal is called for its side effect: it refreshes LocalTime, since DOS dates are kept in
    // local time. They begin in 1980, so an earlier time fails in the last step.
    if (!GetLocal(NULL) || !SystemTimeToFileTime(&LocalTime, &Ft))
        return 0;
    return FileTimeToDosDateTime(&Ft, dosDate, dosTime);
}

int LvsupGMTBase::ComputeDayOfWeek()
{
    DATE Date;
    SYSTEMTIME Copy = UtcTime;
    if (!SystemTimeToVariantTime(&Copy, &Date))
        return 0;
    SYSTEMTIME Back;
    UtcTime.wDayOfWeek = VariantTimeToSystemTime(Date, &Back) ? Back.wDayOfWeek : 0;
    return 1;
}

int LvsupGMT2::SetLocal(const SYSTEMTIME* local)
{
    // Up to version 5.0 the base class computes the bias itself, because
    // TzSpecificLocalTimeToSystemTime arrived with later systems.
    if (!NewerThanVersion50())
        return LvsupGMTBase::SetLocal(local);
    TIME_ZONE_INFORMATION Zone;
    if (local == NULL || GetTimeZoneInformation(&Zone) == TIME_ZONE_ID_INVALID)
        return 0;
    SYSTEMTIME Utc;
    if (!TzSpecificLocalTimeToSystemTime(&Zone, local, &Utc))
        return 0;
    UtcTime = Utc;
    return 1;
}

// m_converted keeps the outcome, so that ToUtcVariantTime returns 0 after a failed conversion.
LvsupGMTFromLocal::LvsupGMTFromLocal(const SYSTEMTIME& local) : m_converted(SetLocal(&local) != 0) {}

DATE LvsupGMTFromLocal::ToUtcVariantTime() const
{
    SYSTEMTIME Utc = UtcTime;
    DATE Date = 0;
    if (!m_converted || !SystemTimeToVariantTime(&Utc, &Date))
        return 0;
    return Date;
}

int LvsupGMT2::GetLocal(SYSTEMTIME* out)
{
    SYSTEMTIME Local;
    if (!SystemTimeToTzSpecificLocalTime(NULL, &UtcTime, &Local))
        return LvsupGMTBase::GetLocal(out);
    LocalTime = Local;
    if (out != NULL)
        *out = Local;
    return 1;
}

int LvsupGMT2::Format(WCHAR* buffer, int capacity, BOOL httpForm)
{
    const SYSTEMTIME& T = UtcTime;
    if (httpForm) {
        // The C run time's "%a, %d %b %Y %H:%M:%S GMT" of a tm in the C
        // locale; outside 1970 to 2035 the tm stays all zero.
        bool InRange = T.wYear >= 1970 && T.wYear <= 2035;
        // Out of range the zeros read as "Sun, 00 Jan 1900 00:00:00 GMT"; the weekday and month
        // checks keep the table lookups in bounds.
        int Day = InRange ? T.wDay : 0, Hour = InRange ? T.wHour : 0, Minute = InRange ? T.wMinute : 0;
        int Second = InRange ? T.wSecond : 0, Year = InRange ? T.wYear : 1900;
        int WeekDay = InRange && T.wDayOfWeek < 7 ? T.wDayOfWeek : 0;
        int Month = InRange && T.wMonth >= 1 && T.wMonth <= 12 ? T.wMonth - 1 : 0;
        WCHAR Text[] = u"Ddd, DD Mmm YYYY HH:MM:SS GMT";
        memcpy(Text, DayNames[WeekDay], 3 * sizeof(WCHAR));
        PutTwoDigits(Text + 5, Day);
        memcpy(Text + 8, MonthNames[Month], 3 * sizeof(WCHAR));
        PutTwoDigits(Text + 12, Year / 100);
        PutTwoDigits(Text + 14, Year % 100);
        PutTwoDigits(Text + 17, Hour);
        PutTwoDigits(Text + 20, Minute);
        PutTwoDigits(Text + 23, Second);
        memcpy(m_text, Text, sizeof(Text));
    } else {
        _snwprintf(m_text, 128, u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", T.wYear, T.wMonth, T.wDay, T.wHour,
                   T.wMinute, T.wSecond);
        // _snwprintf writes no terminator when the text fills the buffer.
        m_text[127] = 0;
    }
    if (buffer != NULL && capacity > 0) {
        // Cuts the copy to capacity - 1 characters: a capacity of 11 takes just the date
        // "2024-03-05" of the ISO form, while m_text keeps the whole.
        SIZE_T Length = wcsnlen(m_text, (SIZE_T)capacity - 1);
        memcpy(buffer, m_text, Length * sizeof(WCHAR));
        buffer[Length] = 0;
    }
    return 1;
}

// Only the pointer is kept, so the caller's structure has to outlive each parse.
LvsupGMT3::LvsupGMT3(SYSTEMTIME* out) : LvsupGMT2(NULL), m_out(out), m_zoneOffset(0) {}

// Reads "Tue, 05 Mar 2024 07:08:09 GMT" token by token. Gives 1 for GMT, -1 for another zone, 0
// for a missing or overlong part and E_UNEXPECTED, also negative, for an unknown day or month
// name.
int LvsupGMT3::ParseHttpDate(const WCHAR* text)
{
    if (text == NULL || wcslen(text) <= 24)
        return 0;
    const WCHAR* P = text;
    WCHAR Token[MaxToken + 1];
    if (!NextToken(P, u',', Token))
        return 0;
    int WeekDay = FindName(DayNames, 7, Token);
    if (WeekDay < 0)
        return E_UNEXPECTED;
    if (!NextToken(P, u' ', Token))
        return 0;
    int Day = _wtoi(Token);
    if (!NextToken(P, u' ', Token))
        return 0;
    int Month = FindName(MonthNames, 12, Token);
    if (Month < 0)
        return E_UNEXPECTED;
    int Fields[4];
    const WCHAR Delimiters[4] = {u' ', u':', u':', u' '};
    for (int i = 0; i < 4; i++) {
        if (!NextToken(P, Delimiters[i], Token))
            return 0;
        Fields[i] = _wtoi(Token);
    }
    // Stored after the date and time parts have been read, so a bad one leaves UtcTime alone. A
    // missing zone is noticed later and returns 0 with the fields already set.
    UtcTime.wDayOfWeek = (WORD)WeekDay;
    UtcTime.wDay = (WORD)Day;
    UtcTime.wMonth = (WORD)(Month + 1);
    UtcTime.wYear = (WORD)Fields[0];
    UtcTime.wHour = (WORD)Fields[1];
    UtcTime.wMinute = (WORD)Fields[2];
    UtcTime.wSecond = (WORD)Fields[3];
    if (m_out != NULL)
        *m_out = UtcTime;
    m_zoneOffset = 0;
    if (!NextToken(P, u' ', Token))
        return 0;
    if (_wcsicmp(Token, u"GMT") == 0)
        return 1;
    // The time is not shifted. "+0100" is kept as 100, its hour and minute digits, not as 60
    // minutes.
    m_zoneOffset = _wtoi(Token);
    return -1;
}

int LvsupGMT3::ParseDateText(const WCHAR* text)
{
    if (text == NULL || wcslen(text) < 18)
        return 0;
    // Reads fixed positions, as in "2024-03-05 07:08:09"; _wtoi stops at the separator, so a blank
    // and a T both serve. The minimum of 18 characters puts a character at position 17.
    UtcTime.wYear = (WORD)_wtoi(text);
    UtcTime.wMonth = (WORD)_wtoi(text + 5);
    UtcTime.wDay = (WORD)_wtoi(text + 8);
    UtcTime.wHour = (WORD)_wtoi(text + 11);
    UtcTime.wMinute = (WORD)_wtoi(text + 14);
    UtcTime.wSecond = (WORD)_wtoi(text + 17);
    UtcTime.wMilliseconds = 0;
    ComputeDayOfWeek();
    if (m_out != NULL)
        *m_out = UtcTime;
    return 1;
}

namespace {
// count decimal digits at text; false when one is missing.
bool Digits(const WCHAR* text, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; i++) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i] - u'0');
    }
    return true;
}

int DaysInMonth(int year, int month)
{
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 is no leap year, 2000 is. The month indexes the table, so it has to be 1 to 12 on
    // entry.
    bool Leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && Leap ? 29 : Days[month - 1];
}
}

int LvsupGMT_ParseIso8601(const WCHAR* text, SYSTEMTIME* out)
{
    if (text == NULL || out == NULL)
        return 0;
    // "YYYY-MM-DDTHH:MM:SS" and at least the Z.
    if (wcsnlen(text, 20) < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':')
        return 0;
    int Year, Month, Day, Hour, Minute, Second;
    if (!Digits(text, 4, Year) || !Digits(text + 5, 2, Month) || !Digits(text + 8, 2, Day) ||
        !Digits(text + 11, 2, Hour) || !Digits(text + 14, 2, Minute) || !Digits(text + 17, 2, Second))
        return 0;
    const WCHAR* P = text + 19;
    int Milliseconds = 0;
    if (*P == u'.') {
        P++;
        int Places = 0;
        // Digits past the third are dropped, not rounded: ".1239" gives 123. The loop below scales
        // short fractions, so ".5" gives 500.
        for (; *P >= u'0' && *P <= u'9'; P++, Places++)
            if (Places < 3)
                Milliseconds = Milliseconds * 10 + (*P - u'0');
        if (Places == 0)
            return 0;
        for (; Places < 3; Places++)
            Milliseconds *= 10;
    }
    if (P[0] != u'Z' || P[1] != 0)
        return 0;
    // FILETIME starts in 1601. The month is tested before DaysInMonth uses it as an index, and a
    // leap second (60) is refused.
    if (Year < 1601 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month) || Hour > 23 ||
        Minute > 59 || Second > 59)
        return 0;
    LvsupGMTBase Time;
    Time.UtcTime.wYear = (WORD)Year;
    Time.UtcTime.wMonth = (WORD)Month;
    Time.UtcTime.wDay = (WORD)Day;
    Time.UtcTime.wHour = (WORD)Hour;
    Time.UtcTime.wMinute = (WORD)Minute;
    Time.UtcTime.wSecond = (WORD)Second;
    Time.UtcTime.wMilliseconds = (WORD)Milliseconds;
    Time.ComputeDayOfWeek();
    *out = Time.UtcTime;
    return 1;
}

// A pair that is no valid date leaves UtcTime untouched; the fields are taken over without a zone
// shift.
LvsupGMTDosDateTime::LvsupGMTDosDateTime(WORD dosDate, WORD dosTime)
{
    if (DosDateTimeToFileTime(dosDate, dosTime, &m_fileTime))
        FileTimeToSystemTime(&m_fileTime, &UtcTime);
}

DWORD FileTime_ToUnixSeconds(const FILETIME* fileTime, ULONGLONG* out)
{
    // Only the low 32 bits survive, and *out gets them zero-extended: one second before 1970 gives
    // 4294967295.
    LONGLONG Seconds = (Ticks(*fileTime) - UnixEpoch) / 10000000;
    DWORD Low = (DWORD)(ULONGLONG)Seconds;
    if (out != NULL)
        *out = Low;
    return Low;
}

bool LvIsEpochDate(VARTYPE type, DATE date)
{
    SYSTEMTIME Time;
    // Both end years count, and a date that cannot be converted gives false.
    return type == VT_DATE && VariantTimeToSystemTime(date, &Time) && Time.wYear >= 1970 && Time.wYear <= 2036;
}
