// Header sets: the fields of one HTTP message, the parsing of a received
// header block and the merging of Set-Cookie fields. Received bytes are
// handled as counted data: a peer's NUL bytes, missing terminators and
// oversized numbers never take a read past the block.
#include "plvhttpclient.h"

#include "settings.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"
#include "tracedump.h"

namespace {

// Collects received header bytes until an empty line ends them, splits the block into name and
// value pairs, and lets callers look up, change, merge and format those pairs.
// ResponseHeaders_Accumulate gathers the raw block and, once it is complete, runs the block parser
// and then the status line reader, which needs the first line the parser stored. The set owns its
// pairs, and pointers handed out by lookups point into them. Chunked and Modified are kept beside
// the pairs and follow from how those were last parsed or changed.
constexpr char SESSION_COOKIE_FIELD[] = "Set-Cookie: SMSESSION=";
constexpr char CACHE_CONTROL_PRIVATE[] = "Cache-Control: private";

// Gives NULL when the vector has no item to return for Index; NameIs accepts that NULL, so search
// loops need no test of their own.
NameValue* FieldAt(HttpHeaderSet* Set, LONG Index)
{
    PVOID Item = NULL;
    return PtrVector_Get(&Set->Fields, Index, &Item) == 0 ? (NameValue*)Item : NULL;
}

BOOLEAN NameIs(const NameValue* Pair, PCSTR Name)
{
    return Pair != NULL && AnsiStr_EqualStr(&Pair->Name, Name, TRUE);
}

// Keeps the flag in step with a replaced Transfer-Encoding field: a value other than "chunked", or
// NULL, clears it. Other names leave it alone.
void UpdateChunked(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value)
{
    if (Str_Compare(Name, "Transfer-Encoding", TRUE) == 0)
        Set->Chunked = Value != NULL && AnsiStr_EqualStr(Value, "chunked", FALSE) ? 1 : 0;
}

// Offset of Pattern in Data[From, Length), or -1.
LONG FindBytes(PCSTR Data, ULONG From, ULONG Length, PCSTR Pattern)
{
    ULONG N = Str_Length(Pattern);
    // Adding N to I, instead of subtracting N from Length, keeps a block shorter than the pattern
    // from wrapping around to a huge bound.
    for (ULONG I = From; I + N <= Length; I++) {
        if (memcmp(Data + I, Pattern, N) == 0)
            return (LONG)I;
    }
    return -1;
}

// Decimal digits at Text, saturating at Max.
ULONG ParseNumber(PCSTR Text, ULONG Length, ULONG Max)
{
    ULONG Value = 0;
    for (ULONG I = 0; I < Length && Text[I] >= '0' && Text[I] <= '9'; I++) {
        ULONG Digit = (ULONG)(Text[I] - '0');
        // The test comes before the multiplication, so Value cannot overflow. With Max 65535 and
        // Value 6553, a digit 5 passes and gives 65535, while a digit 6 is compared with 6552 and
        // returns Max. Max must be at least 9, or the subtraction could wrap.
        if (Value > (Max - Digit) / 10)
            return Max;
        Value = Value * 10 + Digit;
    }
    return Value;
}

// "HTTP/1.1 404 Not Found" gives status 404, reason "Not Found" and version 0x10001, major in the
// high word and minor in the low one. Parts that are not found stay 0 or empty and the result is
// still 0; running out of memory is the one failure.
HRESULT EvaluateStatusLine(HttpHeaderSet* Set)
{
    PCSTR Line = Set->FirstLine.Buffer;
    ULONG Length = Set->FirstLine.Length;
    Set->StatusCode = 0;
    Set->HttpVersion = 0;
    AString_Free(&Set->ReasonPhrase);
    if (Line == NULL)
        return 0;
    LONG First = FindBytes(Line, 0, Length, " ");
    if (First >= 0) {
        Set->StatusCode = (LONG)ParseNumber(Line + First + 1, Length - First - 1, MAXLONG);
        LONG Second = FindBytes(Line, (ULONG)First + 1, Length, " ");
        if (Second >= 0) {
            ULONG End = Length;
            // The lower bound stops the trimming at the start of the reason, so a reason made of
            // spaces alone becomes empty.
            while (End > (ULONG)Second + 1 && Line[End - 1] == ' ')
                End--;
            if (!AString_Assign(&Set->ReasonPhrase, Line + Second + 1, (LONG)(End - Second - 1)))
                return PLV_E_NO_MEMORY;
        }
    }
    LONG Http = FindBytes(Line, 0, Length, "HTTP/");
    if (Http < 0)
        return 0;
    LONG Dot = FindBytes(Line, (ULONG)Http + 5, Length, ".");
    if (Dot < 0)
        return 0;
    ULONG Major = 0;
    // The major version is the one digit before the dot. The position test keeps "HTTP/.9" from
    // taking the slash for it, and the major number stays 0.
    if ((ULONG)Dot > (ULONG)Http + 5 && Line[Dot - 1] >= '0' && Line[Dot - 1] <= '9')
        Major = (ULONG)(Line[Dot - 1] - '0');
    ULONG Minor = ParseNumber(Line + Dot + 1, Length - Dot - 1, 0xFFFF);
    Set->HttpVersion = Major << 16 | Minor;
    return 0;
}

// Adds Value to the list in Text, with a separator once Text holds something. The last step gives
// Text a real empty string when nothing was added, so its buffer is not NULL on success.
HRESULT JoinValue(AString* Text, const AString* Value)
{
    if (Text->Length > 0 && !Cookie_AppendSeparator(Text))
        return PLV_E_NO_MEMORY;
    if (Value->Length > 0 && !AString_AppendAString(Text, Value))
        return PLV_E_NO_MEMORY;
    if (Text->Buffer == NULL && !AString_Assign(Text, "", 0))
        return PLV_E_NO_MEMORY;
    return 0;
}

// The pair for one Set-Cookie value: the cookie name and the value, a
// session value rewritten through the cookie parser.
HRESULT MakeCookiePair(const AString* Value, NameValue* Pair)
{
    // MergeSetCookie passes on values with an '=' in them, so Equals is a valid length here. The
    // name serves to find duplicates; Pair->Value holds the full cookie text, name included.
    LONG Equals = AnsiStr_FindChar(Value, '=');
    if (!AString_Assign(&Pair->Name, Value->Buffer, Equals))
        return PLV_E_NO_MEMORY;
    // The length test comes first so that the comparison of 11 characters stays inside the counted
    // value.
    if (Value->Length < 11 || Str_CompareN(Value->Buffer, "RVMSESSION=", 11, TRUE) != 0)
        return AString_AssignAnsi(&Pair->Value, Value) ? 0 : PLV_E_NO_MEMORY;
    PtrVector* Jar = CookieJar_Parse(Value);
    if (Jar == NULL)
        return PLV_E_NO_MEMORY;
    CookieJar_FormatAll(&Pair->Value, Jar);
    CookieJar_Delete(Jar);
    return 0;
}

// Works in two passes: first a pair for each usable Set-Cookie field, then a join in which the
// last cookie of a name wins. Fields a=1, b=2, a=3 give b=2 and a=3, in that order. An error skips
// the remaining work, but the temporary pairs are still freed.
HRESULT MergeSetCookie(HttpHeaderSet* Set, AString* Text)
{
    PtrVector Pairs{};
    HRESULT Result = 0;
    for (LONG I = 0; I < Set->Fields.Count && Result == 0; I++) {
        NameValue* Field = FieldAt(Set, I);
        // A cookie with control bytes would go back in a Cookie header.
        if (!NameIs(Field, "Set-Cookie") || AnsiStr_FindChar(&Field->Value, '=') < 0 ||
            !HeaderText_IsClean(&Field->Value))
            continue;
        NameValue* Pair = NameValue_New();
        // A pair that could not be filled or added is not in Pairs, so the cleanup at the end
        // would miss it and it is deleted here.
        if (Pair == NULL)
            Result = PLV_E_NO_MEMORY;
        else if ((Result = MakeCookiePair(&Field->Value, Pair)) != 0 ||
                 (Result = PtrVector_Add(&Pairs, Pair, NULL)) != 0)
            NameValue_Delete(Pair);
    }
    for (LONG I = 0; I < Pairs.Count && Result == 0; I++) {
        NameValue* Pair = (NameValue*)Pairs.Items[I];
        BOOLEAN Later = FALSE;
        for (LONG J = I + 1; J < Pairs.Count && !Later; J++)
            Later = AnsiStr_Equal(&((NameValue*)Pairs.Items[J])->Name, &Pair->Name, TRUE);
        // Dropping an earlier duplicate happens even if the later one is empty, so an empty last
        // value removes that cookie from the result.
        if (!Later && Pair->Value.Length > 0)
            Result = JoinValue(Text, &Pair->Value);
    }
    PtrVector_FreeItemsWith(&Pairs, NameValue_DeleteItem);
    return Result;
}

HRESULT AppendLine(AString* Text, PCSTR Bytes, ULONG Length)
{
    if (Length > 0 && !AString_Append(Text, Bytes, (LONG)Length))
        return PLV_E_NO_MEMORY;
    return 0;
}

}  // namespace

// Takes ownership of Pair whatever the result: on failure it is already deleted. Callers must
// therefore not delete or use it after an error.
HRESULT HeaderSet_AddPair(HttpHeaderSet* Set, NameValue* Pair)
{
    if (Set == NULL || Pair == NULL) {
        NameValue_Delete(Pair);
        return E_POINTER;
    }
    HRESULT Result = PtrVector_Add(&Set->Fields, Pair, NULL);
    if (Result != 0) {
        NameValue_Delete(Pair);
        return PLV_E_NO_MEMORY;
    }
    Set->Modified = 1;
    return 0;
}

// Copies name and value into a new pair and appends it, even when the name is already present. A
// NULL value is stored as an empty string.
HRESULT HeaderSet_Add(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value)
{
    if (Set == NULL || Name == NULL)
        return E_POINTER;
    NameValue* Pair = NameValue_New();
    if (Pair == NULL)
        return PLV_E_NO_MEMORY;
    if (!AString_Assign(&Pair->Name, Name, -1) ||
        !(Value != NULL && Value->Buffer != NULL ? AString_AssignAnsi(&Pair->Value, Value)
                                                 : AString_Assign(&Pair->Value, "", 0))) {
        NameValue_Delete(Pair);
        return PLV_E_NO_MEMORY;
    }
    return HeaderSet_AddPair(Set, Pair);
}

HRESULT HeaderSet_AddText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value)
{
    ANSI_STRING View{};
    if (Value != NULL)
        RtlInitAnsiString(&View, Value);
    return HeaderSet_Add(Set, Name, &View);
}

// Changes the first field of that name, or adds one if there is none; further fields of the same
// name keep their values.
HRESULT HeaderSet_Replace(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value)
{
    if (Set == NULL || Name == NULL)
        return E_POINTER;
    LONG Index = HeaderSet_FindIndex(Set, Name, -1);
    HRESULT Result;
    if (Index < 0) {
        Result = HeaderSet_Add(Set, Name, Value);
    } else {
        // The new value is copied before the old one is freed, so a failed allocation leaves the
        // field as it was.
        AString Copy{};
        if (!(Value != NULL && Value->Buffer != NULL ? AString_AssignAnsi(&Copy, Value) : AString_Assign(&Copy, "", 0)))
            return PLV_E_NO_MEMORY;
        NameValue* Pair = FieldAt(Set, Index);
        AString_Free(&Pair->Value);
        AString_MoveOwned(&Copy, &Pair->Value);
        Set->Modified = 1;
        Result = 0;
    }
    // Runs after success alone, so the flag keeps describing the stored field when the change
    // failed.
    if (Result == 0)
        UpdateChunked(Set, Name, Value);
    return Result;
}

HRESULT HeaderSet_SetText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value)
{
    ANSI_STRING View{};
    if (Value != NULL)
        RtlInitAnsiString(&View, Value);
    return HeaderSet_Replace(Set, Name, &View);
}

HRESULT HeaderSet_SetInt(HttpHeaderSet* Set, PCSTR Name, LONG Value)
{
    // The longest LONG, -2147483648, takes 11 characters and the terminator.
    CHAR Text[16];
    RtlStringCbPrintfA(Text, sizeof(Text), "%d", Value);
    return HeaderSet_SetText(Set, Name, Text);
}

// Removes all fields of that name and returns 1 when there was none. Compaction waits until the
// scan is over, so it cannot shift fields under the running index.
HRESULT HeaderSet_Remove(HttpHeaderSet* Set, PCSTR Name)
{
    if (Name == NULL)
        return E_INVALIDARG;
    if (Set == NULL)
        return E_POINTER;
    BOOLEAN Removed = FALSE;
    for (LONG I = 0; I < Set->Fields.Capacity; I++) {
        if (NameIs(FieldAt(Set, I), Name)) {
            PtrVector_RemoveAtWith(&Set->Fields, I, NameValue_DeleteItem);
            Removed = TRUE;
        }
    }
    if (Removed)
        PtrVector_Compact(&Set->Fields);
    return Removed ? 0 : 1;
}

// N is the number of leading fields to search: N = 2 looks at indexes 0 and 1. A negative N, or
// one beyond the count, means the whole set.
LONG HeaderSet_FindFirstN(HttpHeaderSet* Set, PCSTR Name, LONG N)
{
    if (Set == NULL || Name == NULL)
        return -1;
    LONG Limit = N < 0 || N > Set->Fields.Count ? Set->Fields.Count : N;
    for (LONG I = 0; I < Limit; I++) {
        if (NameIs(FieldAt(Set, I), Name))
            return I;
    }
    return -1;
}

// The search starts behind After, so -1 covers the set from index 0 and passing the last hit finds
// the next duplicate.
LONG HeaderSet_FindIndex(HttpHeaderSet* Set, PCSTR Name, LONG After)
{
    if (Set == NULL || Name == NULL || After < -1)
        return -1;
    for (LONG I = After + 1; I < Set->Fields.Count; I++) {
        if (NameIs(FieldAt(Set, I), Name))
            return I;
    }
    return -1;
}

// Cursor holds the index to start from and is moved behind each hit, so repeated calls walk the
// duplicates. With matches at 2 and 5, a cursor of 0 becomes 3, then 6, and the next call returns
// 1 with the cursor unchanged. The value points into the set and must not be used once that field
// is replaced or removed or the set is cleared.
HRESULT HeaderSet_Get(HttpHeaderSet* Set, PCSTR Name, const AString** Value, PLONG Cursor)
{
    if (Value != NULL)
        *Value = NULL;
    if (Name == NULL)
        return E_INVALIDARG;
    LONG Start = Cursor != NULL && *Cursor > 0 ? *Cursor : 0;
    // FindIndex excludes its start, hence the minus one.
    LONG Index = HeaderSet_FindIndex(Set, Name, Start - 1);
    if (Index < 0)
        return 1;
    if (Value != NULL)
        *Value = &FieldAt(Set, Index)->Value;
    if (Cursor != NULL)
        *Cursor = Index + 1;
    return 0;
}

// Copies the first match, so unlike the pointer from HeaderSet_Get the result stays valid when the
// set changes.
HRESULT HeaderSet_GetValue(HttpHeaderSet* Set, PCSTR Name, AString* Value)
{
    if (Value == NULL)
        return E_POINTER;
    AString_Init(Value);
    const AString* Found;
    HRESULT Result = HeaderSet_Get(Set, Name, &Found, NULL);
    if (Result != 0)
        return Result;
    return AString_AssignAnsi(Value, Found) ? 0 : PLV_E_NO_MEMORY;
}

// Set-Cookie fields are merged by cookie name; fields of another name are joined in order,
// duplicates included. The result is 1 when the text ends up empty, and on an error the partial
// text is freed.
HRESULT HeaderSet_GetSetCookie(HttpHeaderSet* Set, PCSTR Name, AString* Text)
{
    if (Set == NULL || Name == NULL || Text == NULL)
        return E_POINTER;
    AString_Init(Text);
    HRESULT Result = 0;
    if (Str_Compare(Name, "Set-Cookie", TRUE) == 0) {
        Result = MergeSetCookie(Set, Text);
    } else {
        for (LONG I = 0; I < Set->Fields.Count && Result == 0; I++) {
            NameValue* Field = FieldAt(Set, I);
            if (NameIs(Field, Name))
                Result = JoinValue(Text, &Field->Value);
        }
    }
    if (Result != 0) {
        AString_Free(Text);
        return Result;
    }
    return Text->Length == 0 ? 1 : 0;
}

BOOLEAN HeaderText_IsClean(PCANSI_STRING Text)
{
    if (Text == NULL || Text->Buffer == NULL)
        return TRUE;
    for (USHORT I = 0; I < Text->Length; I++) {
        // Without the cast, bytes from 0x80 up would be negative where CHAR is signed and would be
        // taken for control characters. A tab counts as a control character too.
        UCHAR C = (UCHAR)Text->Buffer[I];
        if (C < 0x20 || C == 0x7F)
            return FALSE;
    }
    return TRUE;
}

HRESULT HeaderSet_Format(HttpHeaderSet* Set, AString* Text)
{
    if (Set == NULL || Text == NULL)
        return E_POINTER;
    AString_Init(Text);
    // The chain stops at the first failed append, and the single cleanup below then frees whatever
    // was built.
    BOOLEAN Ok = AString_Assign(Text, "", 0) && AString_AppendAString(Text, &Set->FirstLine) &&
                 AString_Append(Text, "\r\n", 2);
    for (LONG I = 0; Ok && I < Set->Fields.Count; I++) {
        NameValue* Field = FieldAt(Set, I);
        if (Field != NULL)
            Ok = AString_AppendAString(Text, &Field->Name) && AString_Append(Text, ": ", 2) &&
                 AString_AppendAString(Text, &Field->Value) && AString_Append(Text, "\r\n", 2);
    }
    if (!Ok || !AString_Append(Text, "\r\n", 2)) {
        AString_Free(Text);
        return PLV_E_NO_MEMORY;
    }
    return 0;
}

void Log_HeaderSet(HttpHeaderSet* Set, PCSTR Title)
{
    // Tested first so that no text is formatted while the category is off.
    if (!Log_IsCategoryOn(TRACE_TRANSPORT))
        return;
    AString Text{};
    if (HeaderSet_Format(Set, &Text) != 0)
        return;
    Log_HttpHeaderText(2, Title, Text.Buffer, Text.Length);
    AString_Free(&Text);
}

void HeaderSet_Clear(HttpHeaderSet* Set)
{
    if (Set == NULL)
        return;
    // Clearing the pointer keeps a second call from releasing the same block again.
    if (Set->RawBlock != NULL) {
        DataStream_Release(Set->RawBlock);
        Set->RawBlock = NULL;
    }
    AString_Free(&Set->FirstLine);
    AString_Free(&Set->ReasonPhrase);
    PtrVector_FreeItemsWith(&Set->Fields, NameValue_DeleteItem);
}

void RequestHeaders_Reset(HttpRequestHeaderSet* Set)
{
    if (Set == NULL)
        return;
    AString_Free(&Set->Method);
    AString_Free(&Set->Command);
    AString_Free(&Set->Target);
    HeaderSet_Clear(Set);
}

// Rebuilds the pairs from RawBlock, so value pointers obtained earlier become invalid. Lines end
// in LF or CR LF, and the last one may lack its end. Without a block the first line is empty,
// there are no fields and the result is 0.
HRESULT HeaderSet_ParseBlock(HttpHeaderSet* Set)
{
    if (Set == NULL)
        return E_POINTER;
    PtrVector_FreeItemsWith(&Set->Fields, NameValue_DeleteItem);
    AString_Free(&Set->FirstLine);
    Set->Chunked = 0;
    PCSTR Text = Set->RawBlock != NULL ? (PCSTR)Set->RawBlock->Buffer.Data : NULL;
    ULONG Length = Set->RawBlock != NULL ? Set->RawBlock->Buffer.Used : 0;
    if (Text == NULL)
        Length = 0;
    ULONG Pos = 0;
    ULONG End = 0;
    while (End < Length && Text[End] != '\n')
        End++;
    ULONG LineEnd = End > 0 && Text[End - 1] == '\r' ? End - 1 : End;
    if (!AString_Assign(&Set->FirstLine, Length > 0 ? Text : "", (LONG)LineEnd))
        return PLV_E_NO_MEMORY;
    Pos = End < Length ? End + 1 : Length;
    NameValue* Last = NULL;
    while (Pos < Length) {
        End = Pos;
        while (End < Length && Text[End] != '\n')
            End++;
        LineEnd = End > Pos && Text[End - 1] == '\r' ? End - 1 : End;
        ULONG Start = Pos;
        Pos = End < Length ? End + 1 : Length;
        while (Start < LineEnd && (Text[Start] == ' ' || Text[Start] == '\t'))
            Start++;
        ULONG Colon = Start;
        while (Colon < LineEnd && Text[Colon] != ':')
            Colon++;
        // A line without a colon continues the previous field: its text, less leading blanks, goes
        // to the end of that value. Before the first field it is dropped, and an empty line adds
        // nothing.
        if (Colon == LineEnd) {
            if (Last != NULL && AppendLine(&Last->Value, Text + Start, LineEnd - Start) != 0)
                return PLV_E_NO_MEMORY;
            continue;
        }
        ULONG ValueStart = Colon + 1;
        while (ValueStart < LineEnd && (Text[ValueStart] == ' ' || Text[ValueStart] == '\t'))
            ValueStart++;
        NameValue* Pair = NameValue_New();
        if (Pair == NULL)
            return PLV_E_NO_MEMORY;
        // In "Content-Type: text/html" the colon is at 12 and the value starts at 14, behind the
        // blank.
        if (!AString_Assign(&Pair->Name, Text + Start, (LONG)(Colon - Start)) ||
            !AString_Assign(&Pair->Value, Text + ValueStart, (LONG)(LineEnd - ValueStart))) {
            NameValue_Delete(Pair);
            return PLV_E_NO_MEMORY;
        }
        // After an error the pair is already deleted. Pairs added before it stay in the set.
        HRESULT Result = HeaderSet_AddPair(Set, Pair);
        if (Result != 0)
            return Result;
        // Last points to the pair itself, not to a slot of the vector, so it stays valid while the
        // vector grows.
        Last = Pair;
    }
    // Adding pairs set the flag, but at this point the fields still match the received block.
    Set->Modified = 0;
    for (LONG I = 0; I < Set->Fields.Count; I++) {
        NameValue* Field = FieldAt(Set, I);
        if (NameIs(Field, "Transfer-encoding") && AnsiStr_EqualStr(&Field->Value, "chunked", FALSE))
            Set->Chunked = 1;
    }
    return 0;
}

HRESULT ResponseHeaders_Parse(HttpHeaderSet* Set)
{
    HRESULT Result = HeaderSet_ParseBlock(Set);
    return Result == 0 ? EvaluateStatusLine(Set) : Result;
}

// Returns 1 when bytes are left over for the body or the header was already complete, otherwise 0
// on success. A header that ends exactly with Data also gives 0, so Complete, not the result,
// tells that it has ended.
HRESULT ResponseHeaders_Accumulate(HttpHeaderSet* Set, PCVOID Data, ULONG Length, PULONG Consumed)
{
    if (Consumed != NULL)
        *Consumed = 0;
    if (Set == NULL)
        return E_POINTER;
    if (Set->Complete)
        return 1;
    if (Data == NULL)
        return E_INVALIDARG;
    if (Length == 0)
        return 0;
    if (Set->RawBlock == NULL && (Set->RawBlock = DataStream_New()) == NULL)
        return PLV_E_NO_MEMORY;
    ByteBuffer* Block = &Set->RawBlock->Buffer;
    ULONG Before = Block->Used;
    if (ByteBuffer_Append(Block, Data, Length) < 0)
        return PLV_E_NO_MEMORY;
    PCHAR Text = (PCHAR)Block->Data;
    ULONG Total = Block->Used;
    // The earlier bytes held no terminator of either kind: only one that
    // reaches into the new bytes can be found, so a peer that trickles bytes
    // does not make every call scan the whole block again.
    ULONG SearchFrom = Before > 3 ? Before - 3 : 0;
    // With 100 earlier bytes the search starts at 97, early enough for a four-byte terminator of
    // which just the last byte is new.
    ULONG TerminatorLength = 4;
    LONG Terminator = FindBytes(Text, SearchFrom, Total, "\r\n\r\n");
    if (Terminator < 0) {
        TerminatorLength = 2;
        Terminator = FindBytes(Text, SearchFrom, Total, "\n\n");
    }
    if (Terminator >= 0 && TerminatorLength == 4 && Set->RawTextMode) {
        // A server sends the session cookie's field followed by an empty
        // line inside the block; that empty line is not the end. The field
        // and its line end lie before that empty line, so the search stops
        // there and never runs through body bytes received with the header.
        ULONG Header = (ULONG)Terminator;
        // This search starts at 0 because the cookie field may have arrived in an earlier call.
        LONG Field = FindBytes(Text, 0, Header, SESSION_COOKIE_FIELD);
        LONG Cr = Field >= 0 ? FindBytes(Text, (ULONG)Field + sizeof(SESSION_COOKIE_FIELD) - 1, Header, "\r") : -1;
        ULONG Private = sizeof(CACHE_CONTROL_PRIVATE) - 1;
        // Cr + 2 skips the line end, and the bound is tested before the comparison reads. The text
        // has 22 characters, so with Cr at 200 it starts at 202 and the empty line must begin at
        // 224.
        if (Cr >= 0 && (ULONG)Cr + 2 + Private <= Total &&
            memcmp(Text + Cr + 2, CACHE_CONTROL_PRIVATE, Private) == 0 &&
            (ULONG)Terminator == (ULONG)Cr + 2 + Private) {
            // If no later empty line has been received yet, the first one stands as the end of the
            // header.
            LONG Later = FindBytes(Text, (ULONG)Terminator + 4, Total, "\r\n\r\n");
            if (Later >= 0) {
                Log_DataDump(TRACE_TRANSPORT, 3, 1, "DETECTED MALFORMED CACHE-CONTROL HEADER", Text, Total);
                // Overwriting one CR LF with spaces leaves a single line end, so the parser sees
                // no empty line. The length does not change, which keeps the offset in Later
                // valid.
                Text[Terminator] = ' ';
                Text[Terminator + 1] = ' ';
                Terminator = Later;
            }
        }
    }
    // A header block without end, or one line without end, never grows
    // past the bound: the reply is refused.
    if ((Terminator < 0 && Total > PlvResponseHeaderBytesMax) ||
        (Terminator >= 0 && (ULONG)Terminator > PlvResponseHeaderBytesMax)) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "Reply refused: header block beyond %d bytes", PlvResponseHeaderBytesMax);
        return E_FAIL;
    }
    if (Terminator < 0) {
        if (Consumed != NULL)
            *Consumed = Length;
        return 0;
    }
    ULONG HeaderEnd = (ULONG)Terminator + TerminatorLength;
    // Counts just the new bytes that belong to the header. With 100 earlier bytes and a four-byte
    // terminator at 106, the header ends at 110 and 10 bytes are consumed.
    ULONG Used = HeaderEnd > Before ? HeaderEnd - Before : 0;
    // Cuts off the terminator and body bytes that came with it. The caller still has those body
    // bytes in Data, starting at Consumed.
    ByteBuffer_SetLength(Block, (ULONG)Terminator);
    // Set before parsing, so after a parse error further calls return 1 and add nothing to the
    // block.
    Set->Complete = 1;
    if (Consumed != NULL)
        *Consumed = Used;
    HRESULT Result = ResponseHeaders_Parse(Set);
    if (Result != 0)
        return Result;
    return Used < Length ? 1 : 0;
}
