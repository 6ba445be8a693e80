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
