/*
 * Writes data blocks to the trace log as plain text or hex rows, after replacing passwords and
 * credential header values. Mask_Run does the scanning: Log_MaskSecrets runs it once to measure
 * and once more to fill a new block, and Dump_SafeData hands the dump functions either the
 * original data or that copy. Log_DumpData writes a header line and then the body in pieces, while
 * Log_HexDumpToSink passes the header and each row to a callback. Masking comes before cutting,
 * since a secret split over two pieces would no longer be recognised.
 */
#include "tracedump.h"

#include "astring.h"
#include "pool.h"
#include "settings.h"
#include "trace.h"
#include "tracepriv.h"

namespace {

constexpr ULONG TEXT_DUMP_HEADER_SIZE = 258;
constexpr ULONG HEX_DUMP_HEADER_SIZE = 256;
constexpr ULONG TEXT_DUMP_PIECE = 256;
constexpr ULONG HEX_ROW_BYTES = 16;
// A row takes 8 offset digits and 2 blanks, 16 cells of 3 characters, 1 blank, 16 text characters
// and CR LF: 10 + 48 + 1 + 16 + 2 = 77. Log_HexDumpToSink relies on this bound while it appends,
// so recount when the row layout changes.
constexpr ULONG HEX_ROW_SIZE = 96;
// The closing tag adds "</", ">" and the terminator to the name, so element names of up to 36
// characters fit.
constexpr ULONG XML_TAG_SIZE = 40;
constexpr ULONG MASK_LENGTH = sizeof(LOG_MASK_TEXT) - 1;

const CHAR PasswordOpen[] = "<password>";
const CHAR PasswordClose[] = "</password>";
const CHAR CdataMark[] = "CDATA[";
const CHAR HiddenContent[] = "[Intentionally Hidden Content Data]\r\n";
// Header names whose values are credentials.
PCSTR const SecretHeaders[] = {"Authorization", "Proxy-Authorization"};

// The masked option bits are compared as a number, so a higher switch value includes the lower
// levels.
BOOLEAN Dump_TraceSwitchAtLeast(ULONG Level) { return (PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) >= Level; }

// Offset of Pattern in Data[From, To), or To when it does not occur there.
ULONG Mem_Find(PCSTR Data, ULONG From, ULONG To, PCSTR Pattern, ULONG PatternLength)
{
    // To doubles as the "not found" result. That is unambiguous because a non-empty pattern cannot
    // start at To and still end inside the range.
    if (PatternLength == 0 || To < PatternLength)
        return To;
    // The whole pattern must lie before To, so callers can limit a search to one element's
    // content. Comparing the first byte spares a call at most positions.
    for (ULONG At = From; At + PatternLength <= To; At++)
        if (Data[At] == Pattern[0] && RtlCompareMemory(Data + At, Pattern, PatternLength) == PatternLength)
            return At;
    return To;
}

BOOLEAN Char_IsBlank(CHAR C) { return C == ' ' || C == '\t'; }

CHAR Char_Upper(CHAR C) { return C >= 'a' && C <= 'z' ? (CHAR)(C - 'a' + 'A') : C; }

// The content of a <password> element whose opening tag ends at Start: up to
// its closing tag (or the end of the data when that is missing, as a cut
// dump may end inside the element), narrowed to a CDATA section.
void Mask_PasswordContent(PCSTR Data, ULONG Length, ULONG Start, PULONG ContentStart, PULONG ContentEnd)
{
    ULONG End = Mem_Find(Data, Start, Length, PasswordClose, sizeof(PasswordClose) - 1);
    // In "<password><![CDATA[ab" Start is 10 and the mark is found at 13, so the content begins at
    // 13 + 6 = 19. The markup in front stays readable in the dump.
    ULONG Cdata = Mem_Find(Data, Start, End, CdataMark, sizeof(CdataMark) - 1);
    if (Cdata != End) {
        Start = Cdata + sizeof(CdataMark) - 1;
        End = Mem_Find(Data, Start, End, "]", 1);
    }
    *ContentStart = Start;
    *ContentEnd = End;
}

// Decides whether a header name can begin at a position: a name part just before it means the
// position is inside a longer word.
BOOLEAN Char_IsNamePart(CHAR C)
{
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '_';
}

// A credential header named at NameStart (a header line, or a header quoted
// in a message): its value up to the line end, after the scheme word when
// one stands before a blank. FALSE when no such header starts there.
BOOLEAN Mask_HeaderValue(PCSTR Data, ULONG Length, ULONG NameStart, PULONG ValueStart, PULONG ValueEnd)
{
    for (PCSTR Name : SecretHeaders) {
        ULONG NameLength = (ULONG)strlen(Name);
        // NameStart lies below Length, as Mask_Run calls this only from inside its loop, so the
        // subtraction cannot wrap. It keeps the comparison below within the data.
        if (Length - NameStart < NameLength)
            continue;
        ULONG Index = 0;
        // Header names are case-insensitive in HTTP, so both sides are folded to upper case.
        while (Index < NameLength && Char_Upper(Data[NameStart + Index]) == Char_Upper(Name[Index]))
            Index++;
        if (Index != NameLength)
            continue;
        ULONG At = NameStart + NameLength;
        while (At < Length && Char_IsBlank(Data[At]))
            At++;
        // Without a colon after the name and optional blanks this is ordinary text, such as a
        // message that merely mentions the header.
        if (At == Length || Data[At] != ':')
            continue;
        At++;
        while (At < Length && Char_IsBlank(Data[At]))
            At++;
        ULONG End = At;
        while (End < Length && Data[End] != '\r' && Data[End] != '\n')
            End++;
        // For "Authorization: Basic abc" the value starts at 15 and the scheme word ends at 20.
        // The blank is skipped, so the range is 21 to 24 and "Basic" stays visible to show which
        // method was used.
        ULONG Scheme = At;
        while (Scheme < End && !Char_IsBlank(Data[Scheme]))
            Scheme++;
        if (Scheme < End) {
            while (Scheme < End && Char_IsBlank(Data[Scheme]))
                Scheme++;
            At = Scheme;
        }
        *ValueStart = At;
        *ValueEnd = End;
        return TRUE;
    }
    return FALSE;
}

// One pass over the data: with Out NULL it only measures. Returns the length
// of the masked text; Masks counts the secrets replaced.
ULONG Mask_Run(PCSTR Data, ULONG Length, PCHAR Out, PULONG Masks)
{
    ULONG Written = 0;
    ULONG Copied = 0;    // Data[Copied, At) is still to be copied
    ULONG At = 0;
    *Masks = 0;
    // Copies the text since the last secret, adds the mask and moves both positions past the
    // secret. For "x<password>abc</password>" (25 bytes) the secret is 11 to 14, so Written
    // becomes 11 + 7 = 18, and the remaining 11 bytes bring the result to 29.
    auto Replace = [&](ULONG SecretStart, ULONG SecretEnd) {
        if (Out != NULL) {
            RtlCopyMemory(Out + Written, Data + Copied, SecretStart - Copied);
            RtlCopyMemory(Out + Written + (SecretStart - Copied), LOG_MASK_TEXT, MASK_LENGTH);
        }
        Written += SecretStart - Copied + MASK_LENGTH;
        Copied = SecretEnd;
        At = SecretEnd;
        (*Masks)++;
    };
    while (At < Length) {
        ULONG SecretStart, SecretEnd;
        // The check of the previous character keeps the "Authorization" inside
        // "Proxy-Authorization" from being tried as a header of its own; the longer name was
        // already tried at its first letter.
        if ((At == 0 || !Char_IsNamePart(Data[At - 1])) && Mask_HeaderValue(Data, Length, At, &SecretStart, &SecretEnd)) {
            // An empty range is not counted as a mask, so the scan just steps on by one byte.
            if (SecretStart < SecretEnd) {
                Replace(SecretStart, SecretEnd);
                continue;
            }
        } else if (Data[At] == '<' && Length - At >= sizeof(PasswordOpen) - 1 &&
                   RtlCompareMemory(Data + At, PasswordOpen, sizeof(PasswordOpen) - 1) == sizeof(PasswordOpen) - 1) {
            // Unlike a header value, an empty password element still gets the mask, so the output
            // can be longer than the input. The scan cannot stall, because the content end is
            // never before the end of the opening tag.
            Mask_PasswordContent(Data, Length, At + sizeof(PasswordOpen) - 1, &SecretStart, &SecretEnd);
            Replace(SecretStart, SecretEnd);
            continue;
        }
        At++;
    }
    // The tail after the last secret, or the whole text when there was none.
    if (Out != NULL)
        RtlCopyMemory(Out + Written, Data + Copied, Length - Copied);
    return Written + (Length - Copied);
}

// The data to write: Data itself, or a masked copy the caller frees. FALSE
// when a copy is needed but memory is short: nothing may be written then.
BOOLEAN Dump_SafeData(PCVOID Data, ULONG Length, PCSTR* Safe, PULONG SafeLength, PCHAR* Copy)
{
    *Copy = NULL;
    *Safe = (PCSTR)Data;
    *SafeLength = Length;
    PCHAR Masked;
    ULONG MaskedLength;
    // TRUE with Masked NULL means that nothing had to be hidden; the original data is then used
    // without a copy.
    if (!Log_MaskSecrets((PCSTR)Data, Length, &Masked, &MaskedLength))
        return FALSE;
    if (Masked != NULL) {
        *Copy = Masked;
        *Safe = Masked;
        *SafeLength = MaskedLength;
    }
    return TRUE;
}

}

BOOLEAN Log_MaskSecrets(PCSTR Data, ULONG Length, PCHAR* Masked, PULONG MaskedLength)
{
    *Masked = NULL;
    *MaskedLength = 0;
    // Missing or empty data is no failure, so a dump of it can still write its header.
    if (Data == NULL || Length == 0)
        return TRUE;
    ULONG Masks = 0;
    // Both passes take their decisions from Data alone, so the second writes exactly the number of
    // bytes the first measured. The copy gets no terminating zero; callers must use MaskedLength.
    ULONG Needed = Mask_Run(Data, Length, NULL, &Masks);
    if (Masks == 0)
        return TRUE;
    PCHAR Copy = (PCHAR)Pool_Alloc(Needed, PLV_TAG_MISC);
    if (Copy == NULL)
        return FALSE;
    *MaskedLength = Mask_Run(Data, Length, Copy, &Masks);
    *Masked = Copy;
    return TRUE;
}

void Log_TextDump(ULONG Category, ULONG LevelWord, ULONG Level, PCSTR Title, PCVOID Data, ULONG Length)
{
    if (Dump_TraceSwitchAtLeast(Level) && Log_IsCategoryOn(Category))
        Log_DumpData(TRUE, Category, LevelWord, Level, Title, Data, Length);
}

void Log_DumpData(BOOLEAN Enabled, ULONG Category, ULONG LevelWord, ULONG Level, PCSTR Title, PCVOID Data,
                  ULONG Length)
{
    // File writing needs PASSIVE_LEVEL, so a dump asked for at a raised IRQL is dropped rather
    // than postponed.
    if (!Enabled || LevelWord < 1 || Level > 2 || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    PCSTR Text;
    ULONG TextLength;
    PCHAR Copy;
    if (!Dump_SafeData(Data, Length, &Text, &TextLength, &Copy))
        return;

    CHAR Header[TEXT_DUMP_HEADER_SIZE];
    NTSTATUS Status = RtlStringCbPrintfA(Header, sizeof(Header), "*** %s (%d BYTES) ***", Title != NULL ? Title : "",
                                         TextLength);
    // STATUS_BUFFER_OVERFLOW is not a success code, but the title was only cut and the buffer is
    // still terminated, so the header remains usable. The size shown is that of the masked text.
    if (NT_SUCCESS(Status) || Status == STATUS_BUFFER_OVERFLOW)
        TraceLog_WriteLine(Category, LevelWord, Header, (ULONG)strlen(Header), TRUE);

    // A direct caller may pass Enabled while the trace switch is below Level; then the header
    // alone is written.
    if (Dump_TraceSwitchAtLeast(Level) && Text != NULL && TextLength != 0) {
        CHAR Piece[TEXT_DUMP_PIECE];
        ULONG Filled = 0;
        for (ULONG Index = 0; Index < TextLength; Index++) {
            CHAR C = Text[Index];
            // The cast keeps bytes from 0x80 up intact; as signed characters they would compare
            // below 0x20 and turn into dots.
            Piece[Filled++] = ((UCHAR)C < 0x20 && C != '\n' && C != '\r' && C != '\t') ? '.' : C;
            BOOLEAN Last = Index + 1 == TextLength;
            // A text of 600 bytes goes out as 256, 256 and 88 bytes, and Last is set with the
            // final piece alone.
            if (Filled == TEXT_DUMP_PIECE || Last) {
                TraceLog_WriteToFile(PlvLogFileName, Piece, (LONG)Filled, Last);
                Filled = 0;
            }
        }
    }
    Pool_Free(Copy);
}

void Log_HttpBody(ULONG Category, ULONG LevelWord, ULONG Level, BOOLEAN Hide, PCANSI_STRING ContentType,
                  PCSTR Title, PCVOID Body, ULONG Length)
{
    if (!Dump_TraceSwitchAtLeast(Level) || !Log_IsCategoryOn(Category))
        return;
    if (!Hide) {
        Log_DumpData(TRUE, Category, LevelWord, Level, Title, Body, Length);
        return;
    }
    static const CHAR TextXml[] = "text/xml";
    // The type must match exactly: a value with parameters, such as "text/xml; charset=utf-8",
    // takes the hidden path below.
    if (ContentType != NULL && ContentType->Buffer != NULL && ContentType->Length == sizeof(TextXml) - 1 &&
        RtlCompareMemory(ContentType->Buffer, TextXml, sizeof(TextXml) - 1) == sizeof(TextXml) - 1 &&
        Body != NULL) {
        AString Copy;
        AString_Init(&Copy);
        // Masking rewrites the text, so it works on a copy of the caller's body. If the copy fails
        // or no complete password element is found, the body is replaced by the fixed hidden text.
        if (AString_Assign(&Copy, (PCSTR)Body, (LONG)Length) && Log_MaskXmlElement("password", &Copy)) {
            Log_DumpData(TRUE, Category, LevelWord, Level, Title, Copy.Buffer, Copy.Length);
            AString_Free(&Copy);
            return;
        }
        AString_Free(&Copy);
    }
    Log_DumpData(TRUE, Category, LevelWord, Level, Title, HiddenContent, sizeof(HiddenContent) - 1);
}

BOOLEAN Log_MaskXmlElement(PCSTR ElementName, AString* Text)
{
    if (ElementName == NULL || Text == NULL || Text->Buffer == NULL)
        return FALSE;
    CHAR Open[XML_TAG_SIZE], Close[XML_TAG_SIZE];
    if (!NT_SUCCESS(RtlStringCbPrintfA(Open, sizeof(Open), "<%s>", ElementName)) ||
        !NT_SUCCESS(RtlStringCbPrintfA(Close, sizeof(Close), "</%s>", ElementName)))
        return FALSE;
    PCSTR Data = Text->Buffer;
    ULONG Length = Text->Length;
    ULONG OpenLength = (ULONG)strlen(Open), CloseLength = (ULONG)strlen(Close);
    ULONG OpenAt = Mem_Find(Data, 0, Length, Open, OpenLength);
    if (OpenAt == Length)
        return FALSE;
    ULONG Start = OpenAt + OpenLength;
    ULONG End = Mem_Find(Data, Start, Length, Close, CloseLength);
    // A missing closing tag is a failure here, whereas Mask_PasswordContent masks to the end of
    // the data. Log_HttpBody then hides the body as a whole.
    if (End == Length)
        return FALSE;
    ULONG Cdata = Mem_Find(Data, Start, End, CdataMark, sizeof(CdataMark) - 1);
    if (Cdata != End) {
        Start = Cdata + sizeof(CdataMark) - 1;
        End = Mem_Find(Data, Start, End, "]", 1);
    }
    AString Masked;
    AString_Init(&Masked);
    if (!AString_Assign(&Masked, Data, (LONG)Start) || !AString_Append(&Masked, LOG_MASK_TEXT, (LONG)MASK_LENGTH) ||
        !AString_Append(&Masked, Data + End, (LONG)(Length - End))) {
        AString_Free(&Masked);
        return FALSE;
    }
    // The old text is released only once the masked one is complete, so each FALSE return leaves
    // Text as it was.
    AString_Free(Text);
    AString_MoveOwned(&Masked, Text);
    return TRUE;
}

ULONG Log_DataDump(ULONG Category, ULONG Importance, ULONG Level, PCSTR Title, PCVOID Data, ULONG Length)
{
    // Importance 3 needs trace level 1, importance 0 trace level 4.
    if (!Dump_TraceSwitchAtLeast(Level) || !Log_IsCategoryOn(Category) ||
        (LONG)(PlvTroubleshootOptions & TROUBLESHOOT_TRACE_LEVEL) < 4 - (LONG)Importance)
        return 0;
    // Levels 1 and 2 get their rows in any case; from level 3 on, only the header is written
    // unless full hex dumps are switched on.
    BOOLEAN WithRows = Level < 3 || (PlvEventLogOptions & EVENTLOG_FULL_HEX_DUMPS) != 0;
    return Log_HexDumpToSink(Category, Level, Title, Data, Length, WithRows, PlvLogFormatOptions & LOGFORMAT_MAX_ROWS,
                             Log_WriteDumpLine, NULL);
}

ULONG Log_HexDumpToSink(ULONG Category, ULONG LevelWord, PCSTR Title, PCVOID Data, ULONG Length, BOOLEAN WithRows,
                        ULONG MaxRows, LOG_DUMP_SINK Sink, PVOID SinkContext)
{
    if (Sink == NULL)
        return 0;
    PCSTR Bytes;
    ULONG Count;
    PCHAR Copy;
    // Masked before the rows are cut, so the offsets and the byte count in the header refer to the
    // masked text.
    if (!Dump_SafeData(Data, Length, &Bytes, &Count, &Copy))
        return 0;

    CHAR Header[HEX_DUMP_HEADER_SIZE];
    NTSTATUS Status = RtlStringCbPrintfA(Header, sizeof(Header), "\r\n*** %s (%d BYTES) ***\r\n",
                                         Title != NULL ? Title : "", Count);
    ULONG Result = 0;
    if (NT_SUCCESS(Status) || Status == STATUS_BUFFER_OVERFLOW)
        Result = Sink(Category, LevelWord, Header, (ULONG)strlen(Header), SinkContext);
    if (Result == 0 || !WithRows || Bytes == NULL || Count == 0) {
        Pool_Free(Copy);
        return Result;
    }

    ULONG FullRows = Count / HEX_ROW_BYTES;
    // 40 bytes give 2 full rows and 1 row of 8 bytes.
    ULONG Rows = FullRows + (Count % HEX_ROW_BYTES != 0 ? 1 : 0);
    if (MaxRows != 0 && MaxRows < FullRows)
        Rows = MaxRows;
    BOOLEAN AnyByte = (PlvLogFormatOptions & LOGFORMAT_ANY_BYTE_TEXT) != 0;
    for (ULONG Row = 0; Row < Rows && Result != 0; Row++) {
        ULONG Offset = Row * HEX_ROW_BYTES;
        ULONG InRow = Count - Offset < HEX_ROW_BYTES ? Count - Offset : HEX_ROW_BYTES;
        CHAR Line[HEX_ROW_SIZE];
        ULONG Used = (ULONG)_snprintf(Line, sizeof(Line), "%08X  ", Offset);
        for (ULONG Index = 0; Index < HEX_ROW_BYTES; Index++) {
            // Missing cells of a short last row are filled with blanks to keep the text column
            // aligned.
            if (Index < InRow)
                Used += (ULONG)_snprintf(Line + Used, sizeof(Line) - Used, "%02X ", (UCHAR)Bytes[Offset + Index]);
            else
                Used += (ULONG)_snprintf(Line + Used, sizeof(Line) - Used, "   ");
        }
        Line[Used++] = ' ';
        for (ULONG Index = 0; Index < InRow; Index++) {
            UCHAR C = (UCHAR)Bytes[Offset + Index];
            // With the any-byte option only zero, backspace, tab, LF and CR still become dots, as
            // they would break up the row.
            BOOLEAN Shown = (C >= 0x20 && C <= 0x7F) ||
                            (AnyByte && C != 0x00 && C != 0x08 && C != 0x09 && C != 0x0A && C != 0x0D);
            Line[Used++] = Shown ? (CHAR)C : '.';
        }
        Line[Used++] = '\r';
        Line[Used++] = '\n';
        Result = Sink(Category, LevelWord, Line, Used, SinkContext);
    }
    Pool_Free(Copy);
    return Result;
}

ULONG Log_WriteDumpLine(ULONG Category, ULONG LevelWord, PCSTR Text, ULONG Length, PVOID Context)
{
    PCSTR Safe;
    ULONG SafeLength;
    PCHAR Copy;
    if (!Dump_SafeData(Text, Length, &Safe, &SafeLength, &Copy))
        return 0;
    ULONG Result = TRUE;
    auto* Collected = (AString*)Context;
    // A failed append is reported to stop the dump, but this line still goes to the trace log.
    // Collecting does not depend on the trace switch.
    if (Collected != NULL && Safe != NULL && !AString_Append(Collected, Safe, (LONG)SafeLength))
        Result = FALSE;
    if ((PlvEventLogOptions & EVENTLOG_TRACE_SWITCH) != 0 && Safe != NULL)
        TraceLog_WriteMaskedLine(Category, LevelWord, Safe, SafeLength, FALSE);
    Pool_Free(Copy);
    return Result;
}
