// Buffers of the library's downloads and tokens: a whole stream into a
// narrow buffer, a narrow buffer into a new file, UTF-8 into a wide
// buffer, and a calendar date as the C library's broken-down time.
#pragma once

#include "support/narrowstring.h"
#include "support/wstring.h"

#include <ctime>

// A text with the UTF-16 byte-order mark is converted to the ANSI code
// page; other content is taken as it is. E_INVALIDARG from 4 GiB on, E_FAIL
// when the stream gives fewer bytes than it holds.
HRESULT AString_ReadStream(IStream* stream, AString& buffer);
HRESULT AString_WriteNewFile(AString& buffer, const WCHAR* path);
void AString_FreeStorage(AString& buffer);
// length -1: up to the terminating zero; below -1 refused (0).
int WString_FromUtf8(WString& buffer, const char* text, int length);
// 1 for the years 1970 to 2035, else 0 with tm zeroed.
int SystemTimeToTm(const SYSTEMTIME& date, tm& out);
