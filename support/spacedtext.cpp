/*
 * Builds padded texts, copies text into fixed buffers and checks for hexadecimal digits, reporting
 * failures by return value.
 */
#include "support/spacedtext.h"

#include <string>

int AppendBlanks(WString& text, int n)
{
    if (n <= 0)
        return 1;
    return text.Append(std::u16string((size_t)n, u' ').c_str());
}

TStringSpaced::TStringSpaced(const WCHAR* text, int n)
{
    // When the blanks cannot be added the text is left out too, so it never stands without its
    // indent.
    if (AppendBlanks(*this, n) && text != NULL)
        Append(text);
}

HRESULT CopyTextBounded(const WCHAR* source, WCHAR* destination, int capacity)
{
    if (destination == NULL || capacity <= 0)
        return E_INVALIDARG;
    size_t Length = wcslen(source);
    size_t Room = (size_t)capacity - 1;
    // With capacity 4, "abc" fits and gives S_OK; "abcd" becomes "abc" and reports the cut.
    size_t Copied = Length < Room ? Length : Room;
    memcpy(destination, source, Copied * sizeof(WCHAR));
    destination[Copied] = 0;
    return Length > Room ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

BOOL IsHexText(const WCHAR* text)
{
    size_t Length = 0;
    for (; text[Length] != 0; Length++) {
        WCHAR C = text[Length];
        if (!((C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F')))
            return FALSE;
    }
    return Length >= 2;
}
