// The URLs of a server's CGI commands and web pages, built from a map's
// address with or without the path already in it, and the library's BSTR
// helpers.
#pragma once

#include "support/wstring.h"

// 1 when built; 0 for an empty base or a result beyond capacity characters.
int BuildCgiUrl(const WCHAR* base, const WCHAR* command, WCHAR* url, size_t capacity);
// The same with a fixed capacity of 128 characters.
int BuildWebUrl(const WCHAR* base, const WCHAR* path, WCHAR* url);

// A new BSTR of the formatted text in place of *text: 1, or 0 without memory.
int BStrFormat(BSTR* text, const WCHAR* format, ...);
// head before the text; true also for a NULL head (text unchanged).
bool BStrPrepend(BSTR* text, const WCHAR* head);
// A zero-filled BSTR of that many characters in place of *text.
int BStrAllocate(BSTR* text, UINT characters);
// The BSTR, an empty one allocated first when it is NULL.
BSTR BStrOrEmpty(BSTR* text);
int IsEmptyText(const WCHAR* text);
// Appends a text of the ANSI code page.
int WStringAppendAnsi(WString& target, const char* narrow);
