// Safe-string routines: the result is always terminated, a cut is reported
// as STATUS_BUFFER_OVERFLOW, a destination size of 0 or above
// NTSTRSAFE_MAX_CCH characters as STATUS_INVALID_PARAMETER.
#include "crt/format.h"

namespace {

bool BadSize(SIZE_T Cch)
{
    return Cch == 0 || Cch > NTSTRSAFE_MAX_CCH;
}

template <typename Ch>
NTSTATUS PrintfWorker(Ch* Dest, SIZE_T Cch, const Ch* Format, va_list Args)
{
    // There is no place for even a terminator here, so nothing is written.
    if (Dest == nullptr || Cch == 0)
        return STATUS_INVALID_PARAMETER;
    // The destination is usable for at least one character, so it is left as an empty string
    // before the error is returned.
    if (Cch > NTSTRSAFE_MAX_CCH || Format == nullptr) {
        Dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    // One place is held back for the terminator. With Cch 4 and the output "abcd", "abc" is stored
    // and 4 is returned; that exceeds 3, so Dest[3] is terminated and the cut reported.
    SIZE_T length = Crt_Format(Dest, Cch - 1, Format, Args);
    if (length > Cch - 1) {
        Dest[Cch - 1] = 0;
        return STATUS_BUFFER_OVERFLOW;
    }
    Dest[length] = 0;
    return STATUS_SUCCESS;
}

// Needs Cch of at least 1, since Cch - 1 would wrap at 0, and non-null pointers; both callers
// check this first.
template <typename Ch>
NTSTATUS CopyWorker(Ch* Dest, SIZE_T Cch, const Ch* Source)
{
    SIZE_T i = 0;
    while (i < Cch - 1 && Source[i] != 0) {
        Dest[i] = Source[i];
        i++;
    }
    // Looking at the source character where the loop stopped tells an exact fit from a cut: "abc"
    // into 4 places succeeds, into 3 it leaves "ab" and reports overflow.
    bool cut = Source[i] != 0;
    Dest[i] = 0;
    return cut ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

template <typename Ch>
NTSTATUS Copy(Ch* Dest, SIZE_T Cch, const Ch* Source)
{
    if (Dest == nullptr || Cch == 0)
        return STATUS_INVALID_PARAMETER;
    if (Cch > NTSTRSAFE_MAX_CCH || Source == nullptr) {
        Dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    return CopyWorker(Dest, Cch, Source);
}

// The destination must already hold a terminated text within its size; it
// is left untouched when it does not.
template <typename Ch>
NTSTATUS Cat(Ch* Dest, SIZE_T Cch, const Ch* Source)
{
    // Unlike Copy, a bad argument does not empty the destination, so the existing text survives.
    if (Dest == nullptr || BadSize(Cch) || Source == nullptr)
        return STATUS_INVALID_PARAMETER;
    SIZE_T length = 0;
    while (length < Cch && Dest[length] != 0)
        length++;
    if (length == Cch)
        return STATUS_INVALID_PARAMETER;
    // The search ended below Cch, so at least one place remains, as CopyWorker requires. Appending
    // "cdef" to "ab" in 5 places leaves room for 3: the result is "abcd" with an overflow status.
    return CopyWorker(Dest + length, Cch - length, Source);
}

template <typename Ch>
NTSTATUS LengthWorker(const Ch* String, SIZE_T CchMax, SIZE_T* Result)
{
    SIZE_T length = 0;
    // Failure is assumed until a terminator is found before CchMax. "abc" therefore needs a limit
    // of 4; a limit of 3, or of 0, fails.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (String != nullptr && CchMax <= NTSTRSAFE_MAX_CCH) {
        while (length < CchMax && String[length] != 0)
            length++;
        if (length < CchMax)
            status = STATUS_SUCCESS;
        else
            length = 0;
    }
    // The result pointer is optional, and on failure it receives 0 rather than the distance
    // scanned.
    if (Result != nullptr)
        *Result = length;
    return status;
}

}    // namespace

NTSTATUS RtlStringCbVPrintfA(char* Dest, SIZE_T cbDest, const char* Format, va_list Args)
{
    return PrintfWorker(Dest, cbDest, Format, Args);
}

NTSTATUS RtlStringCbPrintfA(char* Dest, SIZE_T cbDest, const char* Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = PrintfWorker(Dest, cbDest, Format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchVPrintfA(char* Dest, SIZE_T cchDest, const char* Format, va_list Args)
{
    return PrintfWorker(Dest, cchDest, Format, Args);
}

NTSTATUS RtlStringCchPrintfA(char* Dest, SIZE_T cchDest, const char* Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = PrintfWorker(Dest, cchDest, Format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbVPrintfW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Format, va_list Args)
{
    // Bytes become whole characters, dropping an odd one: 7 bytes give 3 characters, and 1 byte
    // gives 0, which is rejected. The size limit is checked after this division.
    return PrintfWorker(Dest, cbDest / sizeof(WCHAR), Format, Args);
}

NTSTATUS RtlStringCbPrintfW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = PrintfWorker(Dest, cbDest / sizeof(WCHAR), Format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchVPrintfW(WCHAR* Dest, SIZE_T cchDest, const WCHAR* Format, va_list Args)
{
    return PrintfWorker(Dest, cchDest, Format, Args);
}

NTSTATUS RtlStringCchPrintfW(WCHAR* Dest, SIZE_T cchDest, const WCHAR* Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = PrintfWorker(Dest, cchDest, Format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbCopyA(char* Dest, SIZE_T cbDest, const char* Source)
{
    return Copy(Dest, cbDest, Source);
}

NTSTATUS RtlStringCbCopyW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Source)
{
    return Copy(Dest, cbDest / sizeof(WCHAR), Source);
}

NTSTATUS RtlStringCbCatA(char* Dest, SIZE_T cbDest, const char* Source)
{
    return Cat(Dest, cbDest, Source);
}

NTSTATUS RtlStringCbCatW(WCHAR* Dest, SIZE_T cbDest, const WCHAR* Source)
{
    // Cat counts its size from the start of Dest, so cbDest is the whole buffer, not the space
    // left after the existing text.
    return Cat(Dest, cbDest / sizeof(WCHAR), Source);
}

NTSTATUS RtlStringCchLengthA(const char* String, SIZE_T cchMax, SIZE_T* Length)
{
    return LengthWorker(String, cchMax, Length);
}

NTSTATUS RtlStringCchLengthW(const WCHAR* String, SIZE_T cchMax, SIZE_T* Length)
{
    return LengthWorker(String, cchMax, Length);
}
