// A BSTR holder with an optional narrow copy. Assignments answer 1 for
// success and 0 when the BSTR cannot be allocated.
#pragma once

#include "com/com.h"

class BString {
public:
    BString(const WCHAR* text = NULL);
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    ~BString();

    void Clear();
    int Assign(const WCHAR* text);
    int AssignN(const WCHAR* text, int n);
    int AssignAnsi(const char* text);
    int AssignAnsiN(const char* text, int n);
    // n bytes of UTF-8, or n = -1 for the text up to its zero.
    int AssignUtf8(const char* bytes, int n);
    HRESULT Append(const WCHAR* text);
    int Format(const WCHAR* format, ...);
    // The BSTR; an empty one is made (and kept) when none is held.
    BSTR Get();
    BOOL IsEmpty() const;

private:
    BSTR m_bstr;
    char* m_narrow;
};
