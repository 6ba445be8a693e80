// Formatting into narrow counted strings: the size estimate, the bounded
// printf forms and the GUID texts.
#include "astringpriv.h"
#include "pathutil.h"

namespace {

// Builds narrow text from printf-style formats in up to two passes: one walks the format with its
// arguments to estimate a size, the other formats into a pool block that the record then owns. The
// first pass runs only when the caller passes MAXUSHORT as the size. Each pass works on its own
// va_list copy, so the formatter still starts at the first argument. The walk must consume
// arguments just as the formatter does, or a later string pointer would be read from the wrong
// slot; the byte amounts may be rough, because output is bounded by the block.
enum FormatArgKind { ArgNone, ArgInt, ArgInt64, ArgDouble, ArgPointer };

// What one conversion takes from the argument list: the '*' widths and
// precisions, then the value itself.
struct FormatConversion {
    ULONG Stars;
    FormatArgKind Kind;
};

BOOLEAN Fmt_StartsWith(PCSTR Text, PCSTR Prefix)
{
    return strncmp(Text, Prefix, strlen(Prefix)) == 0;
}

// Parses the conversion that starts after a '%' by the formatter's rules, so
// that every argument is read with the type the formatter reads it with.
FormatConversion Fmt_ParseConversion(PCSTR Text)
{
    FormatConversion Conversion = {0, ArgNone};
    // strchr also finds the terminating zero, so the end of the text is tested first here and in
    // the later lookups.
    while (*Text != 0 && strchr("-+ #0", *Text) != NULL)
        Text++;
    if (*Text == '*') {
        Conversion.Stars++;
        Text++;
    }
    while (*Text >= '0' && *Text <= '9')
        Text++;
    if (*Text == '.') {
        Text++;
        if (*Text == '*') {
            Conversion.Stars++;
            Text++;
        }
        while (*Text >= '0' && *Text <= '9')
            Text++;
    }
    BOOLEAN Wide64 = FALSE;
    // Longer prefixes go first: a lone I, l or h would match too early and leave "64d" or a second
    // l to be taken as the type.
    if (Fmt_StartsWith(Text, "I64")) {
        Wide64 = TRUE;
        Text += 3;
    } else if (Fmt_StartsWith(Text, "I32")) {
        Text += 3;
    } else if (Fmt_StartsWith(Text, "ll")) {
        Wide64 = TRUE;
        Text += 2;
    } else if (Fmt_StartsWith(Text, "hh")) {
        // hh, h, l, L and w leave Wide64 unset: short values are promoted to int, and long is 32
        // bits on Windows.
        Text += 2;
    } else if (*Text != 0 && strchr("Izjt", *Text) != NULL) {
        Wide64 = TRUE;
        Text++;
    } else if (*Text != 0 && strchr("hlLw", *Text) != NULL) {
        Text++;
    }
    CHAR Type = *Text;
    if (Type == 0 || Type == '%')
        Conversion.Kind = ArgNone;
    else if (strchr("diouxX", Type) != NULL)
        Conversion.Kind = Wide64 ? ArgInt64 : ArgInt;
    else if (Type == 'c' || Type == 'C')
        Conversion.Kind = ArgInt;
    else if (strchr("aAeEfFgG", Type) != NULL)
        Conversion.Kind = ArgDouble;
    else if (strchr("sSZpn", Type) != NULL)
        Conversion.Kind = ArgPointer;
    return Conversion;
}

// Takes the conversion's arguments from the list; returns the value of a
// pointer conversion (NULL for the others).
const void* Fmt_TakeArguments(const FormatConversion& Conversion, va_list* Args)
{
    for (ULONG i = 0; i < Conversion.Stars; i++)
        (void)va_arg(*Args, int);
    switch (Conversion.Kind) {
    case ArgInt:
        (void)va_arg(*Args, int);
        break;
    case ArgInt64:
        (void)va_arg(*Args, LONG64);
        break;
    case ArgDouble:
        (void)va_arg(*Args, double);
        break;
    case ArgPointer:
        return va_arg(*Args, const void*);
    case ArgNone:
        break;
    }
    return NULL;
}

BOOLEAN Fmt_IsIntegerType(CHAR C)
{
    return C != 0 && strchr("diouxX", C) != NULL;
}

// The length of a string argument, or 8 for a NULL one.
ULONG64 Fmt_ArgumentText(CHAR Type, const void* Value)
{
    // A NULL string prints as "(null)", 6 characters, which 8 covers.
    if (Value == NULL)
        return 8;
    switch (Type) {
    case 's':
        return strlen((PCSTR)Value);
    case 'S':
        // Two bytes per UTF-16 character leave room for double-byte output: 3 characters count as
        // 6.
        return (ULONG64)wcslen((PCWSTR)Value) * sizeof(WCHAR);
    default:    // %Z and %wZ: both counted kinds start with Length
        return ((PCANSI_STRING)Value)->Length;
    }
}

// Example: "id=%d" has Length 5 and adds 32, so Total is 38 with the terminator. Specifier
// characters count both in Length and in the estimate, which errs on the large side. Sizes is
// written only on success.
BOOLEAN Fmt_Estimate(PCSTR Format, va_list* Args, AStringFormatSizes* Sizes)
{
    ULONG Length = (ULONG)strlen(Format);
    ULONG64 Estimate = 0;
    // Stopping one short of the end means a lone '%' as last character takes no argument.
    for (ULONG i = 0; i + 1 < Length; i++) {
        if (Format[i] != '%')
            continue;
        i++;
        PCSTR C = Format + i;
        ULONG Rest = Length - i;
        if (*C == '%')
            continue;
        // Arguments are taken before the switch, so even a conversion that gets a flat amount
        // moves the list on.
        const void* Value = Fmt_TakeArguments(Fmt_ParseConversion(C), Args);
        BOOLEAN Star = FALSE;
        ULONG Precision = 0;
        // The choice rests on the first character after '%', so "%s" is measured by its argument
        // while "%-10s" goes to the default branch and gets a flat allowance.
        switch (*C) {
        case 's':
        case 'S':
        case 'Z':
            Estimate += Fmt_ArgumentText(*C, Value);
            break;
        case 'c':
        case 'C':
            Estimate += 8;
            break;
        case '0': {
            ULONG Digits = 0;
            ULONG64 Width = 0;
            while (C[Digits] >= '0' && C[Digits] <= '9') {
                // Digits stop adding up once Width passes MAXUSHORT, so a long digit run cannot
                // wrap; the estimate is then already too large for a record.
                if (Width <= MAXUSHORT)
                    Width = Width * 10 + (ULONG64)(C[Digits] - '0');
                Digits++;
            }
            // For "016I64X" Digits is 3 and Width 16; if Fmt_IsI64Spec accepts the rest, 64 bytes
            // are added.
            if (C[Digits] == 'I' && Fmt_IsI64Spec(C + Digits, Rest - Digits))
                Estimate += Width + 48;
            else if (Fmt_ParseWidth(C, Rest, &Star, &Precision))
                Estimate += Precision + Width + 48;
            else
                Estimate += Width + 32;
            break;
        }
        case 'l':
            if (!Fmt_IsIntegerType(C[1]))
                return FALSE;
            Estimate += 32;
            break;
        default:
            if (*C == 'w' && C[1] == 'Z') {
                Estimate += Fmt_ArgumentText('Z', Value);
                i++;
            } else if (Fmt_IsIntegerType(*C)) {
                Estimate += 32;
            } else if (*C == 'I' && Fmt_IsI64Spec(C, Rest)) {
                Estimate += 48;
            } else if (Fmt_ParseWidth(C, Rest, &Star, &Precision)) {
                Estimate += Precision + 48;
            } else {
                Estimate += 32;
            }
            break;
        }
    }
    ULONG64 Total = Length + Estimate + 1;
    Sizes->FormatLength = Length;
    // Clamping keeps a huge 64-bit sum from turning into a small size that would pass the caller's
    // limit test.
    Sizes->ArgumentsLength = Estimate > MAXULONG ? MAXULONG : (ULONG)Estimate;
    Sizes->Total = Total > MAXULONG ? MAXULONG : (ULONG)Total;
    return TRUE;
}

BOOLEAN Format_Into(AString* Text, ULONG Size, PCSTR Format, va_list Args)
{
    if (Text == NULL || Format == NULL)
        return FALSE;
    // MAXUSHORT is the request for an estimate, so it cannot serve as a fixed block size.
    if (Size == MAXUSHORT) {
        AStringFormatSizes Sizes;
        // A text that cannot be sized, or is too long for the record, leaves
        // the record as it was.
        if (!AString_GetFormatLength(Format, Args, &Sizes) || Sizes.Total > MAXUSHORT)
            return FALSE;
        Size = Sizes.Total;
    }
    // The old Buffer is not freed here; a caller reusing an owned record must free it first.
    Text->Owned = 0;
    PCHAR Block = (PCHAR)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    va_list Copy;
    va_copy(Copy, Args);
    NTSTATUS Status = RtlStringCbVPrintfA(Block, Size, Format, Copy);
    va_end(Copy);
    // STATUS_BUFFER_OVERFLOW means the text was cut but is still terminated, so it is kept.
    if (Status != STATUS_SUCCESS && Status != STATUS_BUFFER_OVERFLOW) {
        Pool_Free(Block);
        return FALSE;
    }
    // Length is the text really written, while MaximumLength is the whole block: "id=%d" with 7
    // gives 4 and 38, and later appends can use the difference.
    Record_Own(Text, Block, (ULONG)strlen(Block), Size);
    return TRUE;
}

}  // namespace

BOOLEAN AString_GetFormatLength(PCSTR Format, va_list Args, AStringFormatSizes* Sizes)
{
    if (Format == NULL || Sizes == NULL)
        return FALSE;
    va_list Cursor;
    va_copy(Cursor, Args);
    BOOLEAN Result = Fmt_Estimate(Format, &Cursor, Sizes);
    va_end(Cursor);
    return Result;
}

BOOLEAN AString_Printf(AString* Text, USHORT Size, PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    BOOLEAN Result = Format_Into(Text, Size, Format, Args);
    va_end(Args);
    return Result;
}

BOOLEAN AString_VPrintf(AString* Text, PCSTR Format, va_list Args)
{
    return Format_Into(Text, MAXUSHORT, Format, Args);
}

BOOLEAN AString_FromGuid(AString* Text, const GUID* Guid)
{
    if (Guid == NULL)
        return FALSE;
    // The 11 conversions each get at least their width plus 32 bytes, so the 38-character result
    // is never cut. Data4 is printed byte by byte in memory order.
    return AString_Printf(Text, MAXUSHORT, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid->Data1, Guid->Data2,
                          Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2], Guid->Data4[3], Guid->Data4[4],
                          Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
}

BOOLEAN AString_AssignGuidName(AString* Text, PCUNICODE_STRING View)
{
    // The GUID's 16 bytes follow the backslash and must lie inside the view.
    if (Text == NULL || View == NULL || View->Buffer == NULL || View->Length < sizeof(WCHAR) + sizeof(GUID))
        return FALSE;
    GUID Guid;
    // Copied bytewise because the GUID starts 2 bytes into the buffer and may not be aligned for
    // its first field.
    RtlCopyMemory(&Guid, View->Buffer + 1, sizeof(GUID));
    // Built in a local record, so a failure leaves Text untouched; freeing Name is harmless even
    // when the first assignment failed, as Owned is then 0.
    AString Name{};
    if (!AString_Assign(&Name, "\\", 1) || !AString_AppendGuid(&Name, &Guid)) {
        AString_Free(&Name);
        return FALSE;
    }
    AString_MoveOwned(&Name, Text);
    return TRUE;
}
