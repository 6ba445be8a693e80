// Memory comparison, the pseudo-random generator and the wildcard test.
#include "ntrtl.h"

SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length)
{
    const UCHAR* a = (const UCHAR*)Source1;
    const UCHAR* b = (const UCHAR*)Source2;
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i])
        i++;
    return i;
}

// The kernel's documented linear congruential generator: values and seeds
// stay in [0, MAXLONG).
ULONG RtlRandomEx(PULONG Seed)
{
    ULONGLONG Next = ((ULONGLONG)*Seed * 0x7fffffedULL + 0x7fffffc3ULL) % 0x7fffffffULL;
    *Seed = (ULONG)Next;
    return (ULONG)Next;
}

// '*' and '?' and the DOS wildcards '<' '>' '"' that FindFirstFile patterns
// are translated into.
BOOLEAN RtlDoesNameContainWildCards(PCUNICODE_STRING Expression)
{
    for (USHORT i = 0; i < Expression->Length / sizeof(WCHAR); i++) {
        WCHAR c = Expression->Buffer[i];
        if (c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"')
            return TRUE;
    }
    return FALSE;
}
