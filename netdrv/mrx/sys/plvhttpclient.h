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

// ---- Header sets ----
// The request line or status line and the fields of one message. The
// response part of the record stays unused in a request set.
struct HttpHeaderSet {
    ULONG ReferenceCount;
    PtrVector Fields;      // NameValue records in the order added or received
    ULONG HttpVersion;     // major << 16 | minor
    AString FirstLine;
    UCHAR Modified;        // a field was added since the last parse
    UCHAR PreparedText;    // request: filled from a header text prepared in user mode
    UCHAR RawTextMode;     // request: fields from user-mode text; response: session-cookie repair on
    UCHAR Chunked;         // "Transfer-Encoding: chunked" is present
    DataStream* RawBlock;  // request: user-mode header text; response: the received header bytes
    UCHAR Complete;        // response: the header block is received and parsed
    UCHAR Got100;
    UCHAR Got417;
    UCHAR CloseAfter;
    LONG StatusCode;
    AString ReasonPhrase;
};

// The request's set: the three texts its request line is built from.
struct HttpRequestHeaderSet : HttpHeaderSet {
    AString Method;
    AString Command;  // below the server prefix, e.g. Login
    AString Target;   // the request target before the command
};

// 0, or PLV_E_NO_MEMORY with the pair freed; E_POINTER for a missing argument.
HRESULT HeaderSet_AddPair(HttpHeaderSet* Set, NameValue* Pair);
HRESULT HeaderSet_Add(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value);
HRESULT HeaderSet_AddText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value);
// Sets the first field of that name, else adds it.
HRESULT HeaderSet_Replace(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value);
HRESULT HeaderSet_SetText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value);
HRESULT HeaderSet_SetInt(HttpHeaderSet* Set, PCSTR Name, LONG Value);
// 0 when at least one field was removed, 1 when none, E_INVALIDARG without a name.
HRESULT HeaderSet_Remove(HttpHeaderSet* Set, PCSTR Name);
// Index of the first field of that name among the first N (-1: all), or -1.
LONG HeaderSet_FindFirstN(HttpHeaderSet* Set, PCSTR Name, LONG N);
// Index of the next field of that name after After (-1 starts at 0), or -1.
LONG HeaderSet_FindIndex(HttpHeaderSet* Set, PCSTR Name, LONG After);
// The value of the first such field at or after *Cursor (0 without cursor);
// the cursor moves past it. 0 when found, 1 (Value NULL) when not.
HRESULT HeaderSet_Get(HttpHeaderSet* Set, PCSTR Name, const AString** Value, PLONG Cursor);
// An owned copy of the first such value: 0; 1 and an empty text when absent.
HRESULT HeaderSet_GetValue(HttpHeaderSet* Set, PCSTR Name, AString* Value);
// "Set-Cookie": the merged cookie text, the last cookie of a name winning;
// other names: all values joined by "; ". 1 when the result is empty.
HRESULT HeaderSet_GetSetCookie(HttpHeaderSet* Set, PCSTR Name, AString* Text);
// First line, CR LF, "Name: Value" CR LF per field and a final CR LF.
HRESULT HeaderSet_Format(HttpHeaderSet* Set, AString* Text);
// Hex-dumps the formatted set under Title when header dumps are on.
void Log_HeaderSet(HttpHeaderSet* Set, PCSTR Title);
// Releases RawBlock, frees FirstLine and the fields (and ReasonPhrase).
void HeaderSet_Clear(HttpHeaderSet* Set);
// Before a request set is filled again: frees Method, Command, Target and
// FirstLine, releases RawBlock and frees the fields.
void RequestHeaders_Reset(HttpRequestHeaderSet* Set);

// Appends received bytes until the header block is complete. 1 when it is
// complete and Data holds body bytes behind it (*Consumed: the header bytes
// of Data), 0 when every byte was consumed, 1 at once for a complete block,
// E_INVALIDARG for NULL data, PLV_E_NO_MEMORY.
HRESULT ResponseHeaders_Accumulate(HttpHeaderSet* Set, PCVOID Data, ULONG Length, PULONG Consumed);
// RawBlock into FirstLine and fields, then the status line.
HRESULT ResponseHeaders_Parse(HttpHeaderSet* Set);
HRESULT HeaderSet_ParseBlock(HttpHeaderSet* Set);
