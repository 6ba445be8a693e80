// Windows-style C run-time pieces on 16-bit WCHAR: the formatter and the
// wide-string helpers. Narrow formats: %s/%c narrow, %S/%C wide; wide formats
// the reverse. %ws/%ls are always wide, %hs always narrow, %Z an ANSI_STRING*,
// %wZ a UNICODE_STRING*; I64/ll 64-bit, I and z pointer-sized, I32, l and
// none 32-bit, h 16-bit, hh 8-bit;
// %p prints 16 upper-case hex digits. Text that crosses widths goes through
// the current ANSI code page ('?' for what it lacks). Never hand these
// formats to glibc.
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"

#include <cstdarg>

// Counting and bounded formatting. The _vsn forms follow the Windows run time:
// they return the number of characters written, or -1 when the output did not
// fit (the buffer is then filled without a terminator).
int _vscprintf(const char* Format, va_list Args);
int _vscwprintf(const WCHAR* Format, va_list Args);
int _vsnprintf(char* Buffer, SIZE_T Count, const char* Format, va_list Args);
int _vsnwprintf(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, va_list Args);
int _snprintf(char* Buffer, SIZE_T Count, const char* Format, ...);
int _snwprintf(WCHAR* Buffer, SIZE_T Count, const WCHAR* Format, ...);

// Safe-string formatting: always terminated; STATUS_BUFFER_OVERFLOW when cut,
// STATUS_INVALID_PARAMETER for a zero or oversized destination.
#define NTSTRSAFE_MAX_CCH 2147483647
NTSTATUS RtlStringCbPrintfA(char* Dest, SIZE_T cbDest, const char* Format, ...);
NTSTATUS RtlStringCbVPrintfA(char* Dest, SIZE_T cbDest, const char* Format, va_list Args);
NTSTATUS RtlStringCchPrintfA(char* Dest, SIZE_T cchDest, const char* Format, ...);
NTSTATUS RtlStringCchVPrintfA(char* Dest, SIZE_T cchDest, const char* Format, va_list Args);
NTSTATUS RtlStringCbPrintfW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Format, ...);
NTSTATUS RtlStringCbVPrintfW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Format, va_list Args);
NTSTATUS RtlStringCchPrintfW(WCHAR* Dest, SIZE_T cchDest, const WCHAR* Format, ...);
NTSTATUS RtlStringCchVPrintfW(WCHAR* Dest, SIZE_T cchDest, const WCHAR* Format, va_list Args);
NTSTATUS RtlStringCbCopyA(char* Dest, SIZE_T cbDest, const char* Source);
NTSTATUS RtlStringCbCopyW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Source);
NTSTATUS RtlStringCbCatA(char* Dest, SIZE_T cbDest, const char* Source);
NTSTATUS RtlStringCbCatW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Source);
NTSTATUS RtlStringCchLengthA(const char* String, SIZE_T cchMax, SIZE_T* Length);
NTSTATUS RtlStringCchLengthW(const WCHAR* String, SIZE_T cchMax, SIZE_T* Length);

// Wide-string helpers (C++ overloads on WCHAR; glibc's wchar_t ones are 32-bit).
SIZE_T wcslen(const WCHAR* String);
SIZE_T wcsnlen(const WCHAR* String, SIZE_T MaxCount);
WCHAR* wcscpy(WCHAR* Dest, const WCHAR* Source);
WCHAR* wcsncpy(WCHAR* Dest, const WCHAR* Source, SIZE_T Count);
WCHAR* wcscat(WCHAR* Dest, const WCHAR* Source);
int wcscmp(const WCHAR* String1, const WCHAR* String2);
int wcsncmp(const WCHAR* String1, const WCHAR* String2, SIZE_T Count);
const WCHAR* wcschr(const WCHAR* String, WCHAR Character);
const WCHAR* wcsrchr(const WCHAR* String, WCHAR Character);
const WCHAR* wcsstr(const WCHAR* String, const WCHAR* Pattern);
WCHAR* wcschr(WCHAR* String, WCHAR Character);
WCHAR* wcsrchr(WCHAR* String, WCHAR Character);
WCHAR* wcsstr(WCHAR* String, const WCHAR* Pattern);
// Case-insensitive comparisons fold through the system's upcase table.
int _wcsicmp(const WCHAR* String1, const WCHAR* String2);
int _wcsnicmp(const WCHAR* String1, const WCHAR* String2, SIZE_T Count);
int _stricmp(const char* String1, const char* String2);
int _strnicmp(const char* String1, const char* String2, SIZE_T Count);
WCHAR towupper(WCHAR Character);
WCHAR towlower(WCHAR Character);
