// National-language support shared by the kernel and user-mode stand-ins:
// our own code-page tables (1252, 850, UTF-8), the upcase table, and the one
// time-zone rule behind every local time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Code pages ----
constexpr unsigned NLS_CP_1252 = 1252;
constexpr unsigned NLS_CP_850 = 850;
constexpr unsigned NLS_CP_UTF8 = 65001;
// What an unmappable character becomes in a single-byte code page.
constexpr unsigned char NLS_DEFAULT_CHAR = '?';
constexpr char16_t NLS_REPLACEMENT_CHAR = u'\xFFFD';

// The current ANSI and OEM code pages (set with NtTest_SetCodePages).
unsigned Nls_AnsiCodePage();
unsigned Nls_OemCodePage();
// Makes two supported code pages the current ones (NtTest_SetCodePages
// checks them and keeps the kernel's multibyte tags with them).
void Nls_SetCodePages(unsigned AnsiCodePage, unsigned OemCodePage);
bool Nls_IsSupportedCodePage(unsigned CodePage);
// Single-byte code pages have a 256-entry table; UTF-8 does not.
bool Nls_IsSingleByte(unsigned CodePage);

// Single-byte code page only: every byte maps to one UTF-16 unit.
char16_t Nls_ByteToUnicode(unsigned CodePage, unsigned char Byte);
// Single-byte code page only: false when the character has no byte there.
bool Nls_UnicodeToByte(unsigned CodePage, char16_t Character, unsigned char* Byte);

// ---- Upper-casing: simple 1:1 mappings; characters without one stay ----
char16_t Nls_Upcase(char16_t Character);
char16_t Nls_Downcase(char16_t Character);
// A byte upper-cased through Unicode; it stays when its upper case has no
// byte in that code page. In UTF-8 only ASCII letters change.
unsigned char Nls_UpperByte(unsigned CodePage, unsigned char Byte);

// ---- UTF-8 and UTF-16 ----
// Decodes one character of Available (> 0) bytes and returns the bytes taken.
// An ill-formed sequence gives U+FFFD for its longest valid start (at least
// one byte) and sets *Valid to false; surrogate code points are ill-formed.
size_t Nls_DecodeUtf8(const unsigned char* Source, size_t Available, uint32_t* CodePoint, bool* Valid);
// Decodes one character of Available (> 0) units; an unpaired surrogate gives
// U+FFFD and sets *Valid to false.
size_t Nls_DecodeUtf16(const char16_t* Source, size_t Available, uint32_t* CodePoint, bool* Valid);
// Encodes one code point (not a surrogate) and returns the units written.
size_t Nls_EncodeUtf8(uint32_t CodePoint, unsigned char Out[4]);
size_t Nls_EncodeUtf16(uint32_t CodePoint, char16_t Out[2]);

// ---- Calendar (proleptic Gregorian) ----
// Days since 1601-01-01 of a date, and back; Month is 1-12.
int64_t Nls_DaysFromDate(int64_t Year, unsigned Month, unsigned Day);
void Nls_DateFromDays(int64_t Days, int64_t* Year, unsigned* Month, unsigned* Day);
bool Nls_IsLeapYear(int64_t Year);
unsigned Nls_DaysInMonth(int64_t Year, unsigned Month);
constexpr int64_t NLS_TICKS_PER_SECOND = 10000000;
constexpr int64_t NLS_TICKS_PER_DAY = 86400 * NLS_TICKS_PER_SECOND;

// ---- Time zone ----
// A yearly transition as Windows gives it in TIME_ZONE_INFORMATION's
// day-of-week form: the Week-th (1-5, 5 = last) DayOfWeek (0 = Sunday) of
// Month (1-12) at Hour, in the local time in force before the change.
typedef struct _NLS_TRANSITION {
    uint16_t Month;
    uint16_t Week;
    uint16_t DayOfWeek;
    uint16_t Hour;
} NLS_TRANSITION;

// Biases are minutes with Windows' sign: UTC = local time + bias.
// DaylightDate.Month 0 means no daylight saving time.
typedef struct _NLS_TIME_ZONE {
    int32_t Bias;
    int32_t StandardBias;
    int32_t DaylightBias;
    NLS_TRANSITION StandardDate;    // daylight -> standard
    NLS_TRANSITION DaylightDate;    // standard -> daylight
} NLS_TIME_ZONE;

// Sets the rule (NULL: UTC without daylight time, the default); false when a
// transition is out of range.
bool Nls_SetTimeZone(const NLS_TIME_ZONE* Zone);
void Nls_GetTimeZone(NLS_TIME_ZONE* Zone);
// Times are 100-ns units since 1601-01-01. The bias in force at a UTC time.
int32_t Nls_LocalBiasAt(int64_t SystemTime);
// The bias that applies to a local wall-clock time. A time repeated when the
// clock goes back counts as daylight time, and so does one skipped when it
// goes forward.
int32_t Nls_BiasForLocalTime(int64_t LocalTime);
bool Nls_IsDaylightAt(int64_t SystemTime);
