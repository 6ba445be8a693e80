// Integers to and from text in bases 2, 8, 10 and 16.
#include "ntrtl.h"

#include <type_traits>

namespace {

bool ValidBase(ULONG Base) { return Base == 2 || Base == 8 || Base == 10 || Base == 16; }

int DigitValue(ULONG c)
{
    if (c >= '0' && c <= '9')
        return (int)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (int)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (int)(c - 'A' + 10);
    return 99;
}

// Windows' reading: leading blanks and controls, one sign, with base 0 a
// prefix 0x, 0o or 0b (else decimal), then digits up to the first character
// that is not one. No digit at all reads as 0; overflow wraps to 32 bits.
template <typename CharT>
NTSTATUS ParseInteger(const CharT* Text, SIZE_T Count, ULONG Base, PULONG Value)
{
    if (Base != 0 && !ValidBase(Base))
        return STATUS_INVALID_PARAMETER;
    if (Value == NULL)
        return STATUS_ACCESS_VIOLATION;
    auto At = [&](SIZE_T i) -> ULONG { return i < Count ? (ULONG)(std::make_unsigned_t<CharT>)Text[i] : 0; };
    SIZE_T i = 0;
    while (At(i) != 0 && At(i) <= ' ')
        i++;
    bool Negative = false;
    if (At(i) == '-' || At(i) == '+') {
        Negative = At(i) == '-';
        i++;
    }
    if (Base == 0) {
        Base = 10;
        if (At(i) == '0') {
            ULONG Prefix = At(i + 1) | 0x20;
            ULONG PrefixBase = Prefix == 'x' ? 16 : Prefix == 'o' ? 8 : Prefix == 'b' ? 2 : 0;
            if (PrefixBase != 0) {
                Base = PrefixBase;
                i += 2;
            }
        }
    }
    ULONG Result = 0;
    for (; i < Count; i++) {
        int Digit = DigitValue(At(i));
        if (Digit >= (int)Base)
            break;
        Result = Result * Base + (ULONG)Digit;
    }
    *Value = Negative ? 0u - Result : Result;
    return STATUS_SUCCESS;
}

// Digits of Value, most significant first, in upper-case hex; returns the count.
ULONG FormatDigits(ULONGLONG Value, ULONG Base, CHAR Digits[64])
{
    CHAR Reversed[64];
    ULONG n = 0;
    do {
        Reversed[n++] = "0123456789ABCDEF"[Value % Base];
        Value /= Base;
    } while (Value != 0);
    for (ULONG i = 0; i < n; i++)
        Digits[i] = Reversed[n - 1 - i];
    return n;
}

NTSTATUS FormatToUnicodeString(ULONGLONG Value, ULONG Base, PUNICODE_STRING String)
{
    if (Base == 0)
        Base = 10;
    if (!ValidBase(Base))
        return STATUS_INVALID_PARAMETER;
    CHAR Digits[64];
    ULONG n = FormatDigits(Value, Base, Digits);
    if ((n + 1) * sizeof(WCHAR) > String->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (ULONG i = 0; i < n; i++)
        String->Buffer[i] = (WCHAR)Digits[i];
    String->Buffer[n] = 0;
    String->Length = (USHORT)(n * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value)
{
    return ParseInteger(String->Buffer, String->Length / sizeof(WCHAR), Base, Value);
}

NTSTATUS RtlCharToInteger(PCSZ String, ULONG Base, PULONG Value) { return ParseInteger(String, strlen(String), Base, Value); }

NTSTATUS RtlIntegerToChar(ULONG Value, ULONG Base, LONG OutputLength, PSZ String)
{
    if (Base == 0)
        Base = 10;
    if (!ValidBase(Base))
        return STATUS_INVALID_PARAMETER;
    CHAR Digits[64];
    ULONG n = FormatDigits(Value, Base, Digits);
    if ((LONG)n > OutputLength)
        return STATUS_BUFFER_OVERFLOW;
    if (String == NULL)
        return STATUS_ACCESS_VIOLATION;
    memcpy(String, Digits, n);
    // The terminator only when there is room for it.
    if ((LONG)n < OutputLength)
        String[n] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) { return FormatToUnicodeString(Value, Base, String); }

NTSTATUS RtlInt64ToUnicodeString(ULONGLONG Value, ULONG Base, PUNICODE_STRING String) { return FormatToUnicodeString(Value, Base, String); }
