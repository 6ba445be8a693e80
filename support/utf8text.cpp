/*
 * Keeps a wide text beside two forms made from it and cached: its UTF-8 bytes, and those bytes
 * widened one to a character. The widened form is built from the UTF-8 one. The text itself is
 * only pointed to, so it must outlive any conversion still to come.
 */
#include "support/utf8text.h"

#include "support/texthelpers.h"

#include <cstdlib>
#include <cstring>

namespace {

BOOL HoldsNonAscii(const WCHAR* text)
{
    for (const WCHAR* p = text; *p; p++)
        if (*p >= 128)
            return TRUE;
    return FALSE;
}

}  // namespace

Utf8Text::Utf8Text(const WCHAR* text, BOOL* nonAscii) : Text(text != NULL ? text : u"")
{
    NonAscii = HoldsNonAscii(Text);
    if (NonAscii) {
        GetUtf8();
        if (nonAscii != NULL)
            *nonAscii = 1;
    }
}

Utf8Text::~Utf8Text()
{
    free(Utf8);
    free(Escaped);
}

void Utf8Text::Reconvert(const WCHAR* text)
{
    free(Utf8);
    free(Escaped);
    Utf8 = NULL;
    Escaped = NULL;
    Text = text != NULL ? text : u"";
    NonAscii = HoldsNonAscii(Text);
    if (GetUtf8() == Utf8 && Utf8 != NULL)
        GetEscaped();
}

const WCHAR* Utf8Text::GetEscaped()
{
    if (Escaped == NULL) {
        const char* Bytes = GetUtf8();
        // GetUtf8 answers "" on failure, so only the field shows that memory was short.
        if (Utf8 == NULL)
            return NULL;
        size_t Length = strlen(Bytes);
        Escaped = (WCHAR*)malloc((Length + 1) * sizeof(WCHAR));
        if (Escaped == NULL)
            return NULL;
        // The unsigned cast keeps byte C3 as U+00C3 without sign extension, and the loop copies
        // the terminator too.
        for (size_t Index = 0; Index <= Length; Index++)
            Escaped[Index] = (WCHAR)(unsigned char)Bytes[Index];
    }
    return Escaped;
}

const char* Utf8Text::GetUtf8()
{
    if (Utf8 == NULL) {
        std::string Bytes = Wide_ToUtf8(Text);
        Utf8 = (char*)malloc(Bytes.size() + 1);
        if (Utf8 == NULL)
            return "";
        memcpy(Utf8, Bytes.c_str(), Bytes.size() + 1);
    }
    return Utf8;
}
