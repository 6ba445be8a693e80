// C string routines on 16-bit WCHAR, and the case-insensitive comparisons,
// which fold through the system's upcase table rather than the locale.
#include "crt/crt.h"
#include "nt/ntrtl.h"

namespace {

// After upper-casing, ASCII letters compare as lower case: the Windows run
// time compares lower-cased text, so "[\]^_`" sort before the letters.
unsigned FoldWide(WCHAR Character)
{
    // ASCII upper-cases by itself: no call per character.
    if (Character < 0x80)
        return Character >= u'A' && Character <= u'Z' ? Character + (u'a' - u'A') : Character;
    WCHAR upper = RtlUpcaseUnicodeChar(Character);
    return upper >= u'A' && upper <= u'Z' ? upper + (u'a' - u'A') : upper;
}

unsigned FoldNarrow(char Character)
{
    unsigned upper = static_cast<unsigned char>(RtlUpperChar(Character));
    return upper >= 'A' && upper <= 'Z' ? upper + ('a' - 'A') : upper;
}

int Sign(unsigned Left, unsigned Right)
{
    return Left < Right ? -1 : Left > Right ? 1 : 0;
}

}    // namespace

SIZE_T wcslen(const WCHAR* String)
{
    SIZE_T n = 0;
    while (String[n] != 0)
        n++;
    return n;
}

SIZE_T wcsnlen(const WCHAR* String, SIZE_T MaxCount)
{
    SIZE_T n = 0;
    while (n < MaxCount && String[n] != 0)
        n++;
    return n;
}

WCHAR* wcscpy(WCHAR* Dest, const WCHAR* Source)
{
    SIZE_T i = 0;
    do {
        Dest[i] = Source[i];
    } while (Source[i++] != 0);
    return Dest;
}

// As in C: stops at Count without a terminator, pads a shorter source with zeros.
WCHAR* wcsncpy(WCHAR* Dest, const WCHAR* Source, SIZE_T Count)
{
    SIZE_T i = 0;
    for (; i < Count && Source[i] != 0; i++)
        Dest[i] = Source[i];
    for (; i < Count; i++)
        Dest[i] = 0;
    return Dest;
}

WCHAR* wcscat(WCHAR* Dest, const WCHAR* Source)
{
    wcscpy(Dest + wcslen(Dest), Source);
    return Dest;
}

int wcscmp(const WCHAR* String1, const WCHAR* String2)
{
    SIZE_T i = 0;
    while (String1[i] != 0 && String1[i] == String2[i])
        i++;
    return Sign(String1[i], String2[i]);
}

int wcsncmp(const WCHAR* String1, const WCHAR* String2, SIZE_T Count)
{
    for (SIZE_T i = 0; i < Count; i++) {
        if (String1[i] != String2[i] || String1[i] == 0)
            return Sign(String1[i], String2[i]);
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* String, WCHAR Character)
{
    for (;; String++) {
        if (*String == Character)
            return String;
        if (*String == 0)
            return nullptr;
    }
}

const WCHAR* wcsrchr(const WCHAR* String, WCHAR Character)
{
    const WCHAR* found = nullptr;
    for (;; String++) {
        if (*String == Character)
            found = String;
        if (*String == 0)
            return found;
    }
}

// Compares the rest only where the first character matches: callers search
// long texts for patterns that mostly are not there.
const WCHAR* wcsstr(const WCHAR* String, const WCHAR* Pattern)
{
    if (*Pattern == 0)
        return String;
    SIZE_T rest = wcslen(Pattern + 1);
    for (; *String != 0; String++) {
        if (*String == *Pattern && wcsncmp(String + 1, Pattern + 1, rest) == 0)
            return String;
    }
    return nullptr;
}

WCHAR* wcschr(WCHAR* String, WCHAR Character)
{
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(String), Character));
}

WCHAR* wcsrchr(WCHAR* String, WCHAR Character)
{
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(String), Character));
}

WCHAR* wcsstr(WCHAR* String, const WCHAR* Pattern)
{
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(String), Pattern));
}

int _wcsnicmp(const WCHAR* String1, const WCHAR* String2, SIZE_T Count)
{
    for (SIZE_T i = 0; i < Count; i++) {
        unsigned left = FoldWide(String1[i]);
        unsigned right = FoldWide(String2[i]);
        if (left != right || left == 0)
            return Sign(left, right);
    }
    return 0;
}

int _wcsicmp(const WCHAR* String1, const WCHAR* String2)
{
    return _wcsnicmp(String1, String2, static_cast<SIZE_T>(-1));
}

int _strnicmp(const char* String1, const char* String2, SIZE_T Count)
{
    for (SIZE_T i = 0; i < Count; i++) {
        unsigned left = FoldNarrow(String1[i]);
        unsigned right = FoldNarrow(String2[i]);
        if (left != right || left == 0)
            return Sign(left, right);
    }
    return 0;
}

int _stricmp(const char* String1, const char* String2)
{
    return _strnicmp(String1, String2, static_cast<SIZE_T>(-1));
}

WCHAR towupper(WCHAR Character)
{
    return RtlUpcaseUnicodeChar(Character);
}

WCHAR towlower(WCHAR Character)
{
    return RtlDowncaseUnicodeChar(Character);
}
