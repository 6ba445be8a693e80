// The range map's stream: 8-bit text, lines ended by a single line feed.
//
//   NNNN\n                                      total bytes, this line included
//   {DV=1.0;SN=...;FH=...;WT=...;FS=...;FA=...;ET=...;RC=...}\n
//   {length@offset}\n                           one per range, in list order
//
// ET is the version's ETag in hexadecimal digits, empty when not known. A
// stream without it comes from before versions were recorded: its bytes
// are of a version not known, so it is refused and the file fetched again.
//
// A length is written as the unsigned 32-bit value it is, so that a range
// of a file of 2 GiB or more reads back.
//
// Names are written and read as UTF-8. The text lies on the user's disk, so
// the reader trusts nothing: every key, separator and line end is checked,
// and a range no file can have refuses the whole stream.
#include "rangemap.h"

#include "fshelp.h"
#include "pool.h"
#include "textutil.h"

namespace {

constexpr ULONG LengthLineBytes = 5;

// The decimal at Text (an optional '-', then digits) up to End; FALSE when
// there is no digit or it overflows.
BOOLEAN ParseDecimal(PCSTR Text, PCSTR End, PLONGLONG Value)
{
    BOOLEAN Negative = Text < End && *Text == '-';
    if (Negative)
        Text++;
    ULONGLONG Result = 0;
    PCSTR Start = Text;
    while (Text < End && *Text >= '0' && *Text <= '9') {
        ULONG Digit = (ULONG)(*Text - '0');
        if (Result > ((ULONGLONG)MAXLONGLONG - Digit) / 10)
            return FALSE;
        Result = Result * 10 + Digit;
        Text++;
    }
    if (Text == Start)
        return FALSE;
    *Value = Negative ? -(LONGLONG)Result : (LONGLONG)Result;
    return TRUE;
}

PCSTR FindChar(PCSTR Text, CHAR C)
{
    while (*Text != 0 && *Text != C)
        Text++;
    return *Text == C ? Text : NULL;
}

PCSTR FindText(PCSTR Text, PCSTR Pattern)
{
    ULONG Length = (ULONG)strlen(Pattern);
    for (; *Text != 0; Text++) {
        if (Str_CompareN(Text, Pattern, Length, FALSE) == 0)
            return Text;
    }
    return NULL;
}

// The value of Key ("SN=") searched from *Text on, running to Stop; *Text
// moves behind the stop character. FALSE when the key or the stop is missing.
BOOLEAN TakeValue(PCSTR* Text, PCSTR Key, CHAR Stop, PCSTR* Value, PCSTR* ValueEnd)
{
    PCSTR At = FindText(*Text, Key);
    if (At == NULL)
        return FALSE;
    At += strlen(Key);
    PCSTR End = FindChar(At, Stop);
    if (End == NULL)
        return FALSE;
    *Value = At;
    *ValueEnd = End;
    *Text = End + 1;
    return TRUE;
}

BOOLEAN TakeNumber(PCSTR* Text, PCSTR Key, CHAR Stop, PLONGLONG Number)
{
    PCSTR Value, End;
    return TakeValue(Text, Key, Stop, &Value, &End) && ParseDecimal(Value, End, Number);
}

// UTF-8 into a NUL-padded slot of Chars characters, cut at its end.
NTSTATUS TakeName(PCSTR Value, PCSTR End, PWCHAR Slot, ULONG Chars)
{
    UString Wide{};
    RtlZeroMemory(Slot, Chars * sizeof(WCHAR));
    if (End == Value)
        return STATUS_SUCCESS;
    if (!UString_AssignUtf8(&Wide, Value, (LONG)(End - Value)))
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG Length = Wide.Length / sizeof(WCHAR);
    RtlCopyMemory(Slot, Wide.Buffer, (Length < Chars ? Length : Chars) * sizeof(WCHAR));
    AString_Free(&Wide);
    return STATUS_SUCCESS;
}

// A slot's text up to its first NUL or its end, as UTF-8.
BOOLEAN AppendName(AString* Text, const WCHAR* Slot, ULONG Chars)
{
    ULONG Length = 0;
    while (Length < Chars && Slot[Length] != 0)
        Length++;
    AString Utf8{};
    BOOLEAN Done = Length == 0 || AString_AssignWideUtf8(&Utf8, Slot, (LONG)Length);
    Done = Done && (Length == 0 || AString_Append(Text, Utf8.Buffer, Utf8.Length));
    AString_Free(&Utf8);
    return Done;
}

BOOLEAN AppendHex(AString* Text, PCSTR Bytes)
{
    constexpr char Digits[] = "0123456789abcdef";
    BOOLEAN Done = TRUE;
    for (; Done && *Bytes != 0; Bytes++) {
        CHAR Pair[2] = {Digits[(UCHAR)*Bytes >> 4], Digits[(UCHAR)*Bytes & 0xF]};
        Done = AString_Append(Text, Pair, 2);
    }
    return Done;
}

LONG HexDigit(CHAR C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// Hexadecimal digits into a terminated tag of PLV_OPEN_ETAG_BYTES; FALSE for
// an odd count, another character, a NUL byte or a tag too long.
BOOLEAN TakeHex(PCSTR Value, PCSTR End, PCHAR Tag)
{
    SIZE_T Digits = (SIZE_T)(End - Value);
    if (Digits % 2 != 0 || Digits / 2 >= PLV_OPEN_ETAG_BYTES)
        return FALSE;
    for (SIZE_T i = 0; i < Digits / 2; i++) {
        LONG High = HexDigit(Value[2 * i]), Low = HexDigit(Value[2 * i + 1]);
        if (High < 0 || Low < 0 || (High | Low) == 0)
            return FALSE;
        Tag[i] = (CHAR)(High << 4 | Low);
    }
    Tag[Digits / 2] = 0;
    return TRUE;
}

BOOLEAN AppendFormatted(AString* Text, PCSTR Format, LONGLONG First, LONGLONG Second)
{
    CHAR Line[64];
    RtlStringCbPrintfA(Line, sizeof Line, Format, First, Second);
    return AString_Append(Text, Line, -1);
}

}  // namespace

NTSTATUS PlvRangeMap_Format(const PlvRangeMap* Map, AString* Text)
{
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    AString Body{};
    const PtrVector* Ranges = &Map->Prefetch.Ranges;
    CHAR Line[16];
    ULONG Total;
    BOOLEAN Done = AString_Append(&Body, "{DV=1.0;SN=", -1) &&
                   AppendName(&Body, Map->ServerName, PLV_RANGEMAP_SERVER_CHARS) &&
                   AString_Append(&Body, ";FH=", -1) && AppendName(&Body, Map->Handle, PLV_RANGEMAP_HANDLE_CHARS) &&
                   AppendFormatted(&Body, ";WT=%I64d;FS=%I64d", Map->WriteTime, Map->FileSize) &&
                   AppendFormatted(&Body, ";FA=%I64d;ET=", (LONGLONG)(LONG)Map->Attributes, 0) &&
                   AppendHex(&Body, Map->Prefetch.ETag) &&
                   AppendFormatted(&Body, ";RC=%I64d}\n", (LONGLONG)Ranges->Count, 0);
    for (LONG i = 0; Done && i < Ranges->Capacity; i++) {
        auto* Range = static_cast<const PlvRange*>(Ranges->Items[i]);
        if (Range != NULL)
            Done = AppendFormatted(&Body, "{%I64d@%I64d}\n", (LONGLONG)Range->Length, Range->Offset);
    }
    if (!Done)
        goto Exit;
    // The total counts its own line, which has a fifth digit from 10000 on
    // (such a text is written as it is and refused when read).
    Total = Body.Length + LengthLineBytes;
    if (Total >= 10000)
        Total++;
    RtlStringCbPrintfA(Line, sizeof Line, "%04d\n", (LONG)Total);
    if (AString_Append(Text, Line, -1) && AString_Append(Text, Body.Buffer, Body.Length))
        Status = STATUS_SUCCESS;
    else
        AString_Free(Text);

Exit:
    AString_Free(&Body);
    return Status;
}

NTSTATUS PlvRangeMap_Write(PlvRangeMap* Map)
{
    NTSTATUS Status;
    AString Text{};
    UString Path{};
    HANDLE File = NULL;
    ULONG Written = 0;

    Status = PlvRangeMap_Format(Map, &Text);
    if (Status != STATUS_SUCCESS)
        goto Exit;
    if (!UString_Assign(&Path, Map->TempPath, -1) || !UString_Append(&Path, PLV_RANGEMAP_STREAM, -1)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    File = Filesys_Open(Path.Buffer, FSOPEN_REPLACE);
    if (File == NULL) {
        Status = PlvGetLastStatus();
        goto Exit;
    }
    if (!Filesys_Write(File, Text.Buffer, Text.Length, &Written) || Written != Text.Length) {
        Status = PlvGetLastStatus();
        if (NT_SUCCESS(Status))
            Status = STATUS_DISK_FULL;
    }

Exit:
    if (File != NULL)
        Filesys_Close(File);
    AString_Free(&Path);
    AString_Free(&Text);
    return Status;
}

NTSTATUS PlvRangeMap_Read(PlvRangeMap* Map)
{
    NTSTATUS Status;
    UString Path{};
    HANDLE File = NULL;
    PCHAR Buffer = NULL;
    ULONG Read = 0;
    LONGLONG Total = 0;
    LARGE_INTEGER At;

    if (!UString_Assign(&Path, Map->TempPath, -1) || !UString_Append(&Path, PLV_RANGEMAP_STREAM, -1)) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Buffer = static_cast<PCHAR>(Pool_Alloc(PLV_RANGEMAP_STREAM_MAX, PLV_TAG_MISC));
    if (Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    RtlZeroMemory(Buffer, PLV_RANGEMAP_STREAM_MAX);
    File = Filesys_Open(Path.Buffer, FSOPEN_READ);
    At.QuadPart = 0;
    if (File == NULL || !Filesys_Read(File, &At, Buffer, LengthLineBytes, &Read)) {
        Status = PlvGetLastStatus();
        goto Exit;
    }
    if (Read != LengthLineBytes || Buffer[4] != '\n' || !ParseDecimal(Buffer, Buffer + 4, &Total) ||
        Total <= (LONGLONG)PLV_RANGEMAP_STREAM_MIN || Total >= (LONGLONG)PLV_RANGEMAP_STREAM_MAX) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    RtlZeroMemory(Buffer, LengthLineBytes);
    At.QuadPart = LengthLineBytes;
    if (!Filesys_Read(File, &At, Buffer, (ULONG)Total - LengthLineBytes, &Read)) {
        Status = PlvGetLastStatus();
        goto Exit;
    }
    Status = PlvRangeMap_Parse(Map, Buffer);

Exit:
    if (File != NULL)
        Filesys_Close(File);
    Pool_Free(Buffer);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvRangeMap_Parse(PlvRangeMap* Map, PCSTR Text)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    PCSTR At = FindText(Text, "DV=");
    PCSTR Value, End;
    LONGLONG WriteTime, FileSize, Attributes, Count;

    if (At == NULL || Str_CompareN(At + 3, "1.0;", 4, FALSE) != 0)
        return STATUS_INVALID_PARAMETER;
    At += 7;
    if (!TakeValue(&At, "SN=", ';', &Value, &End))
        return STATUS_INVALID_PARAMETER;
    Status = TakeName(Value, End, Map->ServerName, PLV_RANGEMAP_SERVER_CHARS);
    if (Status != STATUS_SUCCESS)
        return Status;
    if (!TakeValue(&At, "FH=", ';', &Value, &End))
        return STATUS_INVALID_PARAMETER;
    Status = TakeName(Value, End, Map->Handle, PLV_RANGEMAP_HANDLE_CHARS);
    if (Status != STATUS_SUCCESS)
        return Status;
    if (!TakeNumber(&At, "WT=", ';', &WriteTime) || !TakeNumber(&At, "FS=", ';', &FileSize) ||
        !TakeNumber(&At, "FA=", ';', &Attributes) || !TakeValue(&At, "ET=", ';', &Value, &End) ||
        !TakeHex(Value, End, Map->Prefetch.ETag) || !TakeNumber(&At, "RC=", '}', &Count) || *At != '\n' ||
        Count < 0 || FileSize < 0)
        return STATUS_INVALID_PARAMETER;
    At++;
    Map->WriteTime = WriteTime;
    Map->FileSize = FileSize;
    Map->Attributes = (ULONG)Attributes;

    // Reading a range is no use of the record.
    ULONG Uses = Map->Prefetch.UseCount;
    for (LONGLONG i = 0; i < Count; i++) {
        LONGLONG Length, Offset;
        PCSTR Separator = *At == '{' ? FindChar(At, '@') : NULL;
        PCSTR Close = Separator != NULL ? FindChar(Separator, '}') : NULL;
        if (Close == NULL || Close[1] != '\n' || !ParseDecimal(At + 1, Separator, &Length) ||
            !ParseDecimal(Separator + 1, Close, &Offset))
            return STATUS_INVALID_PARAMETER;
        // A range no file can have would let a read trust bytes that were never fetched.
        if (Length < 0 || Length > MAXULONG || Offset < 0 || Offset > MAXLONGLONG - Length)
            return STATUS_INVALID_PARAMETER;
        Status = PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, Offset, (ULONG)Length);
        if (Status != STATUS_SUCCESS)
            return Status;
        At = Close + 2;
    }
    Map->Prefetch.UseCount = Uses;
    return STATUS_SUCCESS;
}
