// A wide text with its UTF-8 form, for request bodies and form fields that
// carry UTF-8 under a charset mark.
#pragma once

#include "com/com.h"

// The UTF-8 form is made at once when the text holds a character at or
// above 128 (the out flag is then set), else on first use.
class Utf8Text {
public:
    explicit Utf8Text(const WCHAR* text, BOOL* nonAscii = NULL);
    ~Utf8Text();
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

    // The UTF-8 form; "" when none can be made.
    const char* GetUtf8();
    // The UTF-8 bytes one to a wide character, for 8-bit bodies and form
    // fields; NULL when they cannot be made.
    const WCHAR* GetEscaped();
    // Takes the text anew: the converted forms are dropped, the UTF-8 form
    // is made again and, when that worked, the escaped form.
    void Reconvert(const WCHAR* text);

    BOOL NonAscii = FALSE;
    const WCHAR* Text;    // not owned
    char* Utf8 = NULL;
    WCHAR* Escaped = NULL;
};
