// Memory comparison, the pseudo-random generators and the wildcard test.
#include "ntrtl.h"
#include "ntstatus.h"

#include <cerrno>
#include <sys/random.h>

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

NTSTATUS BCryptGenRandom(PVOID Algorithm, PUCHAR Buffer, ULONG Length, ULONG Flags)
{
    if (Algorithm != NULL || Flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG || (Buffer == NULL && Length != 0))
        return STATUS_INVALID_PARAMETER;
    for (ULONG Done = 0; Done < Length;) {
        ssize_t Got = getrandom(Buffer + Done, Length - Done, 0);
        if (Got < 0 && errno != EINTR)
            return STATUS_UNSUCCESSFUL;
        if (Got > 0)
            Done += (ULONG)Got;
    }
    return STATUS_SUCCESS;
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
