// Small text helpers of the shell extension's views: texts led by blanks,
// bounded copies and hexadecimal checks.
#pragma once

#include "support/wstring.h"

#include "win32/strsafe.h"

// Appends n blanks; 1, or 0 without memory (n 0 or less: nothing, 1).
int AppendBlanks(WString& text, int n);

// n blanks followed by the text.
class TStringSpaced : public WString {
public:
    TStringSpaced(const WCHAR* text, int n);
};

// At most capacity - 1 characters and a zero; STRSAFE_E_INSUFFICIENT_BUFFER
// when the source had to be cut, E_INVALIDARG without room for the zero.
HRESULT CopyTextBounded(const WCHAR* source, WCHAR* destination, int capacity);
// At least two characters, every one a hexadecimal digit.
BOOL IsHexText(const WCHAR* text);
