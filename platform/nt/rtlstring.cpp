// Counted strings: initialising, copying, appending, comparing and freeing.
#include "ntke.h"
#include "ntrtl.h"

#include "nls/nls.h"

namespace {

// The longest counted text whose terminator still fits in 0xFFFF bytes.
constexpr SIZE_T MaxAnsiText = 0xFFFE;
// Adding the two-byte terminator gives 0xFFFE, the largest even number a USHORT can hold. One
// character more and MaximumLength would be 0x10000, which the cast to USHORT turns into 0.
constexpr SIZE_T MaxUnicodeText = 0xFFFC;

// Counts the characters before the terminator, not bytes, so callers multiply by sizeof(WCHAR).
// Text must be non-NULL and terminated.
SIZE_T WideLength(PCWSTR Text)
{
    SIZE_T n = 0;
    while (Text[n] != 0)
        n++;
    return n;
}

}  // namespace

// Makes DestinationString a view of the caller's text: nothing is copied, so SourceString must
// outlive it, and it must not go to RtlFreeAnsiString, which hands Buffer to the pool.
void RtlInitString(PSTRING DestinationString, PCSTR SourceString)
{
    DestinationString->Buffer = (PCHAR)SourceString;
    if (SourceString == NULL) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    SIZE_T Length = strlen(SourceString);
    // Windows cuts an overlong text to the largest counted length.
    if (Length > MaxAnsiText)
        Length = MaxAnsiText;
    DestinationString->Length = (USHORT)Length;
    DestinationString->MaximumLength = (USHORT)(Length + 1);
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) { RtlInitString(DestinationString, SourceString); }

// Wraps the caller's text without copying it, like the narrow form. Lengths count bytes: u"abc"
// gives Length 6 and MaximumLength 8.
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    DestinationString->Buffer = (PWCH)SourceString;
    if (SourceString == NULL) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    SIZE_T Bytes = WideLength(SourceString) * sizeof(WCHAR);
    if (Bytes > MaxUnicodeText)
        Bytes = MaxUnicodeText;
    DestinationString->Length = (USHORT)Bytes;
    DestinationString->MaximumLength = (USHORT)(Bytes + sizeof(WCHAR));
}

// Differs from RtlInitUnicodeString only for overlong text: it fails and leaves DestinationString
// untouched instead of cutting the text. A NULL source still succeeds and gives an empty string.
NTSTATUS RtlInitUnicodeStringEx(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    if (SourceString != NULL && WideLength(SourceString) * sizeof(WCHAR) > MaxUnicodeText)
        return STATUS_NAME_TOO_LONG;
    RtlInitUnicodeString(DestinationString, SourceString);
    return STATUS_SUCCESS;
}

void RtlCopyString(PSTRING DestinationString, const STRING* SourceString)
{
    if (SourceString == NULL) {
        DestinationString->Length = 0;
        return;
    }
    // The copy is cut silently to the destination's capacity. Since the function returns nothing,
    // a caller that cares must compare the lengths itself.
    USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length : DestinationString->MaximumLength;
    memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    if (n < DestinationString->MaximumLength)
        DestinationString->Buffer[n] = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString)
{
    if (SourceString == NULL) {
        DestinationString->Length = 0;
        return;
    }
    USHORT n = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length : DestinationString->MaximumLength;
    // Both lengths are in bytes, so an odd MaximumLength could split a character. With room for 7
    // bytes and a source of 10, n drops from 7 to 6.
    n &= ~1;
    memmove(DestinationString->Buffer, SourceString->Buffer, n);
    DestinationString->Length = n;
    // The terminator needs two whole bytes of room. An exact fit is left without one, so readers
    // must go by Length.
    if (n + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[n / sizeof(WCHAR)] = 0;
}

namespace {

// Shared tail of both append routines. It is all or nothing: if the result does not fit,
// Destination keeps its old text and length.
NTSTATUS AppendWide(PUNICODE_STRING Destination, PCWCH Source, SIZE_T Bytes)
{
    if (Bytes == 0)
        return STATUS_SUCCESS;
    // Added up as SIZE_T, because two USHORT lengths can exceed 0xFFFF and a wrapped sum would
    // pass the capacity check below.
    SIZE_T NewLength = (SIZE_T)Destination->Length + Bytes;
    if (NewLength > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // Destination->Length is a byte offset, hence the PUCHAR cast before adding it. Appending a
    // string to itself works, as Bytes was passed by value and Length changes only afterwards.
    memmove((PUCHAR)Destination->Buffer + Destination->Length, Source, Bytes);
    Destination->Length = (USHORT)NewLength;
    if (NewLength + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[NewLength / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source)
{
    return AppendWide(Destination, Source->Buffer, Source->Length);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source)
{
    // A NULL source counts as empty text and must be caught here, since WideLength would read
    // through it.
    if (Source == NULL)
        return STATUS_SUCCESS;
    return AppendWide(Destination, Source, WideLength(Source) * sizeof(WCHAR));
}

// Narrow texts compare as unsigned bytes; the case-insensitive forms fold
// both sides through RtlUpperChar (the ANSI code page).
LONG RtlCompareString(const STRING* String1, const STRING* String2, BOOLEAN CaseInSensitive)
{
    unsigned CodePage = Nls_AnsiCodePage();
    USHORT n = String1->Length < String2->Length ? String1->Length : String2->Length;
    for (USHORT i = 0; i < n; i++) {
        UCHAR c1 = (UCHAR)String1->Buffer[i];
        UCHAR c2 = (UCHAR)String2->Buffer[i];
        // Only differing bytes are folded, as equal ones stay equal, so the code page table is
        // consulted no more than needed.
        if (c1 != c2 && CaseInSensitive) {
            c1 = Nls_UpperByte(CodePage, c1);
            c2 = Nls_UpperByte(CodePage, c2);
        }
        if (c1 != c2)
            return (LONG)c1 - (LONG)c2;
    }
    // With the common part equal, the shorter string sorts first: "ab" against "abc" gives 2 - 3 =
    // -1.
    return (LONG)String1->Length - (LONG)String2->Length;
}

BOOLEAN RtlEqualString(const STRING* String1, const STRING* String2, BOOLEAN CaseInSensitive)
{
    // Folding maps one byte to one byte, so strings of different length can never be equal and the
    // text need not be read.
    if (String1->Length != String2->Length)
        return FALSE;
    return RtlCompareString(String1, String2, CaseInSensitive) == 0;
}

// Orders by the numeric value of the UTF-16 units, upcased one at a time if asked. Callers should
// rely on the sign of the result only.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    USHORT n1 = String1->Length / sizeof(WCHAR);
    USHORT n2 = String2->Length / sizeof(WCHAR);
    USHORT n = n1 < n2 ? n1 : n2;
    for (USHORT i = 0; i < n; i++) {
        WCHAR c1 = String1->Buffer[i];
        WCHAR c2 = String2->Buffer[i];
        if (c1 != c2 && CaseInSensitive) {
            c1 = Nls_Upcase(c1);
            c2 = Nls_Upcase(c2);
        }
        if (c1 != c2)
            return (LONG)c1 - (LONG)c2;
    }
    return (LONG)n1 - (LONG)n2;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    if (String1->Length != String2->Length)
        return FALSE;
    return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive)
{
    if (String1->Length > String2->Length)
        return FALSE;
    // Head is a copy of the descriptor, not of the text: it shares String2's Buffer, and
    // shortening it leaves String2 unchanged. An empty String1 is a prefix of everything.
    UNICODE_STRING Head = *String2;
    Head.Length = String1->Length;
    return RtlCompareUnicodeString(String1, &Head, CaseInSensitive) == 0;
}

// For strings whose Buffer came from the pool, such as those RtlConvertSidToUnicodeString
// allocates. The fields are cleared afterwards, so a second call finds NULL and frees nothing.
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString->Buffer != NULL)
        ExFreePool(UnicodeString->Buffer);
    UnicodeString->Buffer = NULL;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING AnsiString)
{
    if (AnsiString->Buffer != NULL)
        ExFreePool(AnsiString->Buffer);
    AnsiString->Buffer = NULL;
    AnsiString->Length = AnsiString->MaximumLength = 0;
}

void RtlFreeOemString(POEM_STRING OemString) { RtlFreeAnsiString(OemString); }
