// Locales: their ISO names, and dates and times in their words. Included
// by the code that uses them rather than by win32.h.
#pragma once

#include "win32.h"

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define TIME_NOSECONDS 0x00000002
#define TIME_FORCE24HOURFORMAT 0x00000008
// The stand-in has no user overrides: accepted and without effect.
#define LOCALE_NOUSEROVERRIDE 0x80000000

#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A

// The user's default locale.
LCID GetUserDefaultLCID();
// A locale's ISO 639 language or ISO 3166 country name. A language id
// without sublanguage (a neutral one) has the language of its first locale
// and no country. The characters written with the NUL, or those needed for
// 0; 0 with ERROR_INVALID_PARAMETER for an unknown locale or item,
// ERROR_INSUFFICIENT_BUFFER when the text does not fit.
int GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData);
// The date or time in the locale's words, with the locale's own picture
// (a picture of the caller's is ERROR_INVALID_PARAMETER); a NULL time is
// now; TIME_NOSECONDS leaves the seconds out, TIME_FORCE24HOURFORMAT counts
// the hours to 24 without the day-half marker. The characters written with
// the NUL, or those needed for 0.
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate);
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime);

// Tests: the user's default locale (English, United States, after a reset).
void Win32Test_SetUserLocale(LCID Locale);
