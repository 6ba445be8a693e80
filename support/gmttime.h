// One instant held as a UTC SYSTEMTIME with its local-time twin, and its
// conversions: local time, DOS date and time, the HTTP date of RFC 1123 and
// the server's ISO-like date text.
#pragma once

#include "com/com.h"

class LvsupGMTBase {
public:
    explicit LvsupGMTBase(const SYSTEMTIME* utc = NULL);

    // The UTC time of a local time; 0 when it cannot be converted.
    virtual int SetLocal(const SYSTEMTIME* local);
    // The local time of the UTC time, into LocalTime and out when given.
    virtual int GetLocal(SYSTEMTIME* out);
    virtual int ToDosDateTime(WORD* dosDate, WORD* dosTime);

    // The UTC time as a local OLE date: the system's conversion, else the
    // class's own; 0 for no time or when neither converts.
    DATE ToVariantTime();

    // Sets the UTC time's day of week; 0 when the time cannot be converted.
    int ComputeDayOfWeek();

    // The date of a day-in-month transition rule (month, day of week, week
    // 1-5 in wDay, time of day) in a year; false when it has none.
    static bool RuleDate(const SYSTEMTIME& rule, WORD year, SYSTEMTIME& date);
    // Whether daylight time applies at a time, by the zone's two rules.
    static bool IsDaylight(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& time);

    SYSTEMTIME UtcTime;
    SYSTEMTIME LocalTime;
};

class LvsupGMT : public LvsupGMTBase {
public:
    using LvsupGMTBase::LvsupGMTBase;
};

// The UTC time of an OLE date (none for the date 0).
class LvsupGMTVariantTime : public LvsupGMTBase {
public:
    explicit LvsupGMTVariantTime(DATE date);
};

// Uses the system's time-zone functions on Windows versions above 5.0 (as
// the module's core recorded the version) and the rule-based base
// conversions otherwise.
class LvsupGMT2 : public LvsupGMT {
public:
    using LvsupGMT::LvsupGMT;

    int SetLocal(const SYSTEMTIME* local) override;
    int GetLocal(SYSTEMTIME* out) override;
    // The HTTP form "Sun, 06 Nov 1994 08:49:37 GMT" (years 1970 to 2035;
    // others give the text of an all-zero time), else 1994-11-06T08:49:37Z.
    int Format(WCHAR* buffer, int capacity, BOOL httpForm);

protected:
    WCHAR m_text[128] = {};
};

// The UTC time of a time taken as local (the zone's bias and daylight rules
// applied); Converted() is false when it cannot be converted.
class LvsupGMTFromLocal : public LvsupGMT2 {
public:
    explicit LvsupGMTFromLocal(const SYSTEMTIME& local);

    bool Converted() const { return m_converted; }
    // The UTC time as an OLE date; 0 when it was not converted.
    DATE ToUtcVariantTime() const;

private:
    bool m_converted;
};

class LvsupGMT3 : public LvsupGMT2 {
public:
    explicit LvsupGMT3(SYSTEMTIME* out);

    // 1 for a GMT date, -1 (zone offset set, time not shifted) for another
    // zone, 0 for a text that does not parse, E_UNEXPECTED for an unknown
    // day or month name.
    int ParseHttpDate(const WCHAR* text);
    int ParseDateText(const WCHAR* text);

    int ZoneOffset() const { return m_zoneOffset; }

private:
    SYSTEMTIME* m_out;
    int m_zoneOffset;
};

class LvsupGMTFileTime : public LvsupGMTBase {
public:
    LvsupGMTFileTime() : m_fileTime{0, 0} {}

protected:
    FILETIME m_fileTime;
};

// A DOS date and time, taken as UTC.
class LvsupGMTDosDateTime : public LvsupGMTFileTime {
public:
    LvsupGMTDosDateTime(WORD dosDate, WORD dosTime);
};

// An ISO 8601 UTC text "2024-03-05T14:07:09Z", seconds optionally with a
// fraction ("...:09.250Z", milliseconds kept): 1 with the time (and its day
// of week) in *out, else 0 with *out untouched. Every separator, the T and
// the Z must stand where they belong and every field be a valid date or
// time; nothing may follow the Z.
int LvsupGMT_ParseIso8601(const WCHAR* text, SYSTEMTIME* out);

// Seconds since 1970-01-01 UTC, low 32 bits; also into *out with a zero high half.
DWORD FileTime_ToUnixSeconds(const FILETIME* fileTime, ULONGLONG* out = NULL);

// A VT_DATE of the years 1970 to 2036.
bool LvIsEpochDate(VARTYPE type, DATE date);
