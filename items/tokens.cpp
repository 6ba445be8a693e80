/*
 * Finds name(value) tokens in a text and copies out their values, and picks an item's icon text.
 * The copy runs the search and passes on its answers, while the icon text is read from the info
 * block alone.
 */
#include "items/tokens.h"

#include "support/records/lvxinforead.h"

#include "crt/crt.h"

namespace {
constexpr DWORD KeywordsProp = 0x10;

bool AtTokenStart(const WCHAR* text, const WCHAR* at) { return at == text || at[-1] == u' ' || at[-1] == u','; }
}

HRESULT LvFindDelimitedToken(const WCHAR* text, const WCHAR* pattern, const WCHAR** start, const WCHAR** end)
{
    if (text == NULL || pattern == NULL || pattern[0] == 0)
        return 1;
    size_t Length = wcslen(pattern);
    for (const WCHAR* At = wcsstr(text, pattern); At != NULL; At = wcsstr(At, pattern)) {
        // For "B" in "AB(x),B(y)" the hit inside "AB" is stepped over; the one after the comma
        // yields "y".
        if (!AtTokenStart(text, At)) {
            At += Length;
            continue;
        }
        const WCHAR* Open = wcschr(At, u'(');
        if (Open == NULL)
            return E_UNEXPECTED;
        const WCHAR* Close = wcschr(Open, u')');
        if (Close == NULL)
            return E_INVALIDARG;
        if (Open == At + Length) {
            *start = Open + 1;
            *end = Close;
            return 0;
        }
        // A longer name such as "Name2(v)" was hit for "Name"; the search resumes after its value.
        At = Close + 1;
    }
    return 1;
}

HRESULT LvCopyDelimitedToken(const WCHAR* text, const WCHAR* pattern, WCHAR* buffer)
{
    buffer[0] = 0;
    const WCHAR* Start = NULL;
    const WCHAR* End = NULL;
    HRESULT Hr = LvFindDelimitedToken(text, pattern, &Start, &End);
    if (Hr != 0)
        return Hr;
    // With 40 characters, 39 fit beside the terminating zero.
    if (End - Start >= TokenValueChars)
        return E_FAIL;
    memcpy(buffer, Start, (size_t)(End - Start) * sizeof(WCHAR));
    buffer[End - Start] = 0;
    return 0;
}

std::u16string LvIconTextOfBlock(BYTE* block)
{
    WString Text;
    if (LvxInfo_GetClientData(block, Text) == 0 && !Text.IsEmpty())
        return Text.GetText();
    if (LvxInfo_GetPropertyText(block, KeywordsProp, Text) == 0)
        return Text.GetText();
    return u"";
}
