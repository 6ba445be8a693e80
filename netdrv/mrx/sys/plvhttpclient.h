// The driver's HTTP/1.1 client: URLs, chunked transfer, HTTP dates and
// cookies. All text is narrow (ANSI or UTF-8) and lives in AString records;
// memory comes from the driver's pool. Results are HRESULT-style codes
// (buffers.h) unless said otherwise.
#pragma once

#include "nt/nt.h"
#include "astring.h"
#include "buffers.h"

// ---- URLs ----
struct URLString {
    AString Url;     // the whole URL as given
    AString Scheme;  // up to and including "://", at most 40 characters
    AString Host;    // between "://" and the next "/", at most 128 characters, port removed
    AString Path;    // from the first "/" after the host; empty when there is none
    ULONG Port;      // from the host part; else 443 for "https://", else 80
};

constexpr ULONG URL_SCHEME_MAX = 40;
constexpr ULONG URL_HOST_MAX = 128;

// Each output may be NULL; the port is computed only when Host and Port are
// both given. 1, or 0 when the text holds no "://" (given outputs empty) or
// memory is short.
ULONG URLString_Split(PCANSI_STRING Url, AString* Scheme, AString* Host, PULONG Port, AString* Path);
// Copies Text into Url and splits it: 1, or 0 on failure (record freed).
ULONG URLString_Assign(URLString* Url, PCANSI_STRING Text);
ULONG URLString_AssignW(URLString* Url, PCWSTR Text);
void URLString_Free(URLString* Url);

// ---- Chunked transfer ----
struct HttpChunkState {
    ULONG Remaining;   // bytes of the current chunk still expected
    UCHAR Done;        // the zero-size chunk was seen
    LONG CrLf;         // 0 nothing pending, 1 CR LF after chunk data expected, -1 its LF expected
    CHAR SizeLine[16]; // a size line cut by the end of a block, NUL-terminated
};

// Decodes one received block into Output: 0 once the last chunk has been
// seen, 1 while more is expected, PLV_E_NO_MEMORY when Output cannot grow,
// E_POINTER for a missing argument. Malformed framing stops the block.
HRESULT Chunked_Decode(HttpChunkState* State, PCVOID Data, ULONG Length, ByteBuffer* Output);

// ---- HTTP dates (RFC 1123 form) ----
// Skips blanks, copies the text up to Separator (or the rest) into Buffer of
// Size bytes and moves the cursor behind the separator: 1, or 0 when the
// token does not fit or the rest is empty.
ULONG HttpDate_NextToken(PCSTR* Cursor, CHAR Separator, PCHAR Buffer, ULONG Size);
// 0-6 and 1-12; -1 for anything else.
LONG HttpDate_ParseWeekday(PCSTR Name);
LONG HttpDate_ParseMonth(PCSTR Name);
PCSTR HttpDate_WeekdayName(const TIME_FIELDS* Fields);
PCSTR HttpDate_MonthName(const TIME_FIELDS* Fields);
ULONG HttpDate_Parse(PCSTR Text, PTIME_FIELDS Fields);
// "Sun, 6 Nov 1994 8:49:37 GMT": 1, or 0 when memory is short.
ULONG HttpDate_Format(const TIME_FIELDS* Fields, AString* Text);
ULONG HttpDate_ToTime(PCSTR Text, PLARGE_INTEGER Time);
// A header value of fewer than 128 bytes.
ULONG HttpDate_ParseHeader(PCANSI_STRING Text, PLARGE_INTEGER Time);
// YYYY-MM-DDTHH:MM:SS...: 1 for a text of at least 18 characters, else 0.
ULONG IsoDate_Parse(PCSTR Text, PTIME_FIELDS Fields);

// ---- Cookies ----
// Cookie times are system times divided by 10^9 (100-second units).
struct HttpCookie {
    AString Name;
    AString Value;
    AString Path;
    AString Domain;
    AString Comment;
    LONG Expires;       // from "expires=", 0 = none
    LONG MaxAgeExpiry;  // from "max-age=", 0 = none
    ULONG Version;      // from "version=", 0 = none
    UCHAR Secure;
    UCHAR HttpOnly;
};

LONG Cookie_Now();
HttpCookie* Cookie_New();
void Cookie_Clear(HttpCookie* Cookie);
void Cookie_Zero(HttpCookie* Cookie);
// All but HttpOnly; To is taken as empty. FALSE when memory is short (To cleared).
BOOLEAN Cookie_Copy(const HttpCookie* From, HttpCookie* To);
// Max-age seconds are rounded up to whole cookie-time units.
void Cookie_SetMaxAge(HttpCookie* Cookie, LONG Seconds);
// FALSE (Expires unchanged) for a date HttpDate_Parse refuses.
BOOLEAN Cookie_SetExpires(HttpCookie* Cookie, PCSTR Date);
BOOLEAN Cookie_IsMaxAgeExpired(const HttpCookie* Cookie);
BOOLEAN Cookie_IsExpiresPassed(const HttpCookie* Cookie);
BOOLEAN Cookie_IsExpired(const HttpCookie* Cookie);
// Owned texts assigned to Text: the seconds left, the expiry date.
BOOLEAN Cookie_FormatMaxAge(const HttpCookie* Cookie, AString* Text);
BOOLEAN Cookie_FormatExpires(const HttpCookie* Cookie, AString* Text);
BOOLEAN Cookie_PathMatches(const HttpCookie* Cookie, PCSTR RequestPath);
// 0 when the names are equal ignoring case.
LONG Cookie_CompareName(const HttpCookie* Cookie, PCSTR Name);
// Reads the attribute items from position *Cursor on (0-based) and leaves the
// cursor at the first item that is not one; returns the items used.
ULONG Cookie_ParseAttributes(HttpCookie* Cookie, ValueList* Items, PLONG Cursor);
// Appends the cookie (request form: $version, $path, $domain; stored form:
// every attribute) and returns the parts written; 0 for a cookie without name.
ULONG Cookie_Format(const HttpCookie* Cookie, AString* Text, BOOLEAN RequestForm);
BOOLEAN Cookie_AppendSeparator(AString* Text);

// A cookie jar is a PtrVector of HttpCookie records it owns. NULL when
// memory is short.
PtrVector* CookieJar_NewFromText(PCSTR Text);
PtrVector* CookieJar_Parse(PCANSI_STRING Text);
// The number of cookies in the jar afterwards.
LONG CookieJar_AddFromText(PtrVector* Jar, PCSTR Text);
void CookieJar_Delete(PtrVector* Jar);
BOOLEAN CookieJar_AddCopy(PtrVector* Jar, const HttpCookie* Cookie);
// From *Position + 1 on (-1 starts at the head): TRUE, the cookie and its
// position; FALSE and position -1.
BOOLEAN CookieJar_Find(PtrVector* Jar, PCSTR Name, HttpCookie** Cookie, PLONG Position);
ULONG CookieJar_FormatHeader(PtrVector* Jar, AString* Text, PCSTR RequestPath, BOOLEAN Check, BOOLEAN Duplicates);
void CookieText_Clear(AString* Text);
void CookieJar_FormatAll(AString* Text, PtrVector* Jar);
ULONG CookieJar_HeaderForPath(PCANSI_STRING CookieText, PCSTR RequestPath, AString* Text, BOOLEAN Duplicates);
// The value (an owned copy in Value) or Value unchanged when the name is missing.
AString* CookieJar_GetValue(PCANSI_STRING CookieText, PCSTR Name, AString* Value, PBOOLEAN Expired);
ULONG CookieJar_GetValueLength(PCANSI_STRING CookieText, PCSTR Name);
AString* AString_New();
