// Locales' ISO names, and dates and times in their words, over ICU. The user's default
// locale is English (United States) unless a test sets another; the time
// given is formatted as it stands, without a time-zone shift.
#include "win32int.h"
#include "win32nls.h"

#include "nt/nttest.h"

#include <unicode/udat.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {
// Windows locale ids are turned into ICU names through one small table, which GetLocaleInfoW,
// GetDateFormatW and GetTimeFormatW all consult. Format does the work for dates and times: it
// finds the name, converts the SYSTEMTIME to ICU's milliseconds, formats it and copies the result
// out. All three report sizes with the terminator, take a size of 0 as a question for the length,
// and return 0 with the last error set when they fail. The default locale is this one atomic, read
// at each call, so a change shows in the next one.
std::atomic<LCID> UserLocale{0x0409};
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset([] { UserLocale = 0x0409; }), true);

const struct {
    LCID Id;
    const char* Name;
} Locales[] = {{0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0407, "de_DE"}, {0x0807, "de_CH"}, {0x040C, "fr_FR"},
               {0x0410, "it_IT"}, {0x0C0A, "es_ES"}, {0x0413, "nl_NL"}, {0x0411, "ja_JP"}};

const char* LocaleName(LCID Locale)
{
    // Id 0 stands for the user's locale too. An id that is not in the table gives NULL, which
    // callers must test.
    if (Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT || Locale == 0)
        Locale = UserLocale;
    for (const auto& L : Locales) {
        if (L.Id == Locale)
            return L.Name;
    }
    return NULL;
}

// The locale's time picture counting the hours to 24, its day-half marker
// and the blanks before it left out.
void Force24Hours(UDateFormat* Formatter)
{
    UErrorCode Status = U_ZERO_ERROR;
    UChar Pattern[128];
    int32_t Length = udat_toPattern(Formatter, FALSE, Pattern, 128, &Status);
    // On failure, or with a pattern that fills the buffer, the formatter keeps the pattern it has.
    if (U_FAILURE(Status) || Length >= 128)
        return;
    std::u16string Changed;
    bool Quoted = false;
    for (int32_t i = 0; i < Length; i++) {
        UChar C = Pattern[i];
        // Letters between apostrophes are literal text and stay as they are. A doubled apostrophe
        // flips the flag twice and so changes nothing.
        if (C == u'\'')
            Quoted = !Quoted;
        if (!Quoted && C == u'a') {
            // In "h:mm a" the blank before the marker goes with it, be it plain, narrow or
            // no-break, and "H:mm" remains.
            while (!Changed.empty() && (Changed.back() == u' ' || Changed.back() == 0x202F || Changed.back() == 0xA0))
                Changed.pop_back();
            continue;
        }
        // h counts 1 to 12 and K 0 to 11; H counts 0 to 23. Each letter is replaced singly, so
        // "hh" keeps its two digits as "HH".
        if (!Quoted && (C == u'h' || C == u'K'))
            C = u'H';
        Changed += C;
    }
    // Blanks the marker left at the start.
    size_t First = Changed.find_first_not_of(u" \u202F\u00A0");
    // A pattern such as "a h:mm" would otherwise begin with a blank.
    Changed.erase(0, First == std::u16string::npos ? Changed.size() : First);
    udat_applyPattern(Formatter, FALSE, Changed.data(), (int32_t)Changed.size());
}

int Format(LCID Locale, UDateFormatStyle TimeStyle, UDateFormatStyle DateStyle, const SYSTEMTIME* Time,
           LPCWSTR Picture, LPWSTR Out, int Chars, bool Hours24 = false)
{
    const char* Name = LocaleName(Locale);
    // Pictures of the caller's own are not supported and are refused, like a missing buffer with a
    // size.
    if (Name == NULL || Picture != NULL || Chars < 0 || (Out == NULL && Chars != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME Now;
    if (Time == NULL) {
        GetLocalTime(&Now);
        Time = &Now;
    }
    FILETIME File;
    if (!SystemTimeToFileTime(Time, &File)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ULONGLONG Ticks = ((ULONGLONG)File.dwHighDateTime << 32) | File.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601 and ICU milliseconds from 1970. For 2 January
    // 1970 the difference is 864000000000 ticks, which gives 86400000 ms, one day.
    UDate Millis = ((double)Ticks - 116444736000000000.0) / 10000.0;
    UErrorCode Status = U_ZERO_ERROR;
    // The conversion above took the fields as UTC, so the formatter must use UTC as well, or the
    // hours would shift.
    UDateFormat* Formatter = udat_open(TimeStyle, DateStyle, Name, u"UTC", -1, NULL, -1, &Status);
    if (U_FAILURE(Status)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Hours24)
        Force24Hours(Formatter);
    UChar Text[256];
    int32_t Length = udat_format(Formatter, Millis, Text, 256, NULL, &Status);
    udat_close(Formatter);
    if (U_FAILURE(Status) || Length >= 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Chars == 0)
        return Length + 1;
    // "12:30" needs 6 units with its terminator; a buffer of 5 fails and is left unwritten.
    if (Chars < Length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(Out, Text, (size_t)Length * sizeof(WCHAR));
    Out[Length] = 0;
    return Length + 1;
}
}

LCID GetUserDefaultLCID() { return UserLocale; }

void Win32Test_SetUserLocale(LCID Locale) { UserLocale = Locale; }

int GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData)
{
    const char* Name = LocaleName(Locale);
    // These bits hold the sublanguage, so 0x0007 is German without a country and finds "de_DE".
    if (Name == NULL && (Locale & 0xFC00) == 0) {
        // A neutral language: the first locale of that primary language.
        for (const auto& L : Locales)
            if ((L.Id & 0x3FF) == Locale && Name == NULL)
                Name = L.Name;
        // A language alone names no country, so that question fails.
        if (LCType == LOCALE_SISO3166CTRYNAME)
            Name = NULL;
    }
    if (Name == NULL || (LCType != LOCALE_SISO639LANGNAME && LCType != LOCALE_SISO3166CTRYNAME) || cchData < 0 ||
        (lpLCData == NULL && cchData != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Each name in the table has an underscore, so this is not null. "de_DE" gives the language
    // "de" by its length of 2 and the country "DE" from behind the underscore.
    const char* Underscore = strchr(Name, '_');
    const char* Text = LCType == LOCALE_SISO639LANGNAME ? Name : Underscore + 1;
    int Length = LCType == LOCALE_SISO639LANGNAME ? (int)(Underscore - Name) : (int)strlen(Text);
    if (cchData == 0)
        return Length + 1;
    if (cchData < Length + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < Length; i++)
        lpLCData[i] = (WCHAR)Text[i];
    lpLCData[Length] = 0;
    return Length + 1;
}

int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate)
{
    return Format(Locale, UDAT_NONE, (dwFlags & DATE_LONGDATE) ? UDAT_LONG : UDAT_SHORT, lpDate, lpFormat, lpDateStr,
                  cchDate);
}

int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime)
{
    return Format(Locale, (dwFlags & TIME_NOSECONDS) ? UDAT_SHORT : UDAT_MEDIUM, UDAT_NONE, lpTime, lpFormat,
                  lpTimeStr, cchTime, (dwFlags & TIME_FORCE24HOURFORMAT) != 0);
}
