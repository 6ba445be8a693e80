/*
 * Each cell owns its block, so the functions that change one differ in when the old block goes:
 * before the copy, after it, or not at all. The number readers report no errors and take the
 * usable start of a text.
 */
#include "xml/textcells.h"

#include <cstdlib>

WCHAR* CopyGlobalText(const WCHAR* text)
{
    if (text == NULL)
        text = u"";
    SIZE_T Bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    WCHAR* Copy = (WCHAR*)GlobalAlloc(GPTR, Bytes);
    if (Copy != NULL)
        memcpy(Copy, text, Bytes);
    return Copy;
}

void FreeGlobalText(WCHAR** cell)
{
    if (*cell != NULL)
        GlobalFree(*cell);
    *cell = NULL;
}

int SetGlobalText(WCHAR** cell, const WCHAR* text)
{
    // The old block goes before the copy is made, so text must not point into this cell;
    // ReplaceGlobalText copes with that case.
    FreeGlobalText(cell);
    *cell = CopyGlobalText(text);
    return *cell != NULL ? 0 : 1;
}

int ReplaceGlobalText(WCHAR** cell, const WCHAR* text)
{
    WCHAR* Copy = CopyGlobalText(text);
    if (Copy == NULL)
        return 0;
    FreeGlobalText(cell);
    *cell = Copy;
    return 1;
}

int DuplicateGlobalText(WCHAR** target, WCHAR* const* source)
{
    *target = CopyGlobalText(*source);
    return *target != NULL ? 1 : 0;
}

long long Text_ToInt64(const WCHAR* text)
{
    if (text == NULL)
        return 0;
    while (*text == u' ' || *text == u'\t')
        text++;
    bool Negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        text++;
    unsigned long long Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++) {
        // Up to 922337203685477580 may still be multiplied: a last digit of 9 then gives
        // 9223372036854775809, which fits the unsigned value and is capped after the loop.
        if (Value > 0x7FFFFFFFFFFFFFFFull / 10)
            return Negative ? (long long)0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFll;
        Value = Value * 10 + (unsigned)(*text - u'0');
    }
    if (Value > 0x7FFFFFFFFFFFFFFFull)
        Value = 0x7FFFFFFFFFFFFFFFull;
    return Negative ? -(long long)Value : (long long)Value;
}

double Text_ToDouble(const WCHAR* text)
{
    char Narrow[64];
    size_t n = 0;
    // At most 63 characters are taken, and the first one outside ASCII ends the number.
    for (; text != NULL && text[n] != 0 && text[n] < 0x80 && n + 1 < sizeof Narrow; n++)
        Narrow[n] = (char)text[n];
    Narrow[n] = 0;
    return strtod(Narrow, NULL);
}

bool Text_HasAnyOf(const WCHAR* text, const WCHAR* characters)
{
    for (; text != NULL && *text != 0; text++) {
        if (wcschr(characters, *text) != NULL)
            return true;
    }
    return false;
}
