// Dates and times in the words of a locale. Included by the code that
// formats them rather than by win32.h.
#pragma once

#include "com/com.h"

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

// The user's default locale.
LCID GetUserDefaultLCID();
// The date or time in the locale's words, with the locale's own picture
// (a picture of the caller's is ERROR_INVALID_PARAMETER); a NULL time is
// now. The characters written with the NUL, or those needed for 0.
int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                   int cchDate);
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime);

// Tests: the user's default locale (English, United States, after a reset).
void Win32Test_SetUserLocale(LCID Locale);
