// Decoding of chunked transfer encoding, one received block at a time. Every
// state a block boundary can cut through (chunk data, the CR LF behind it, a
// size line) is kept in HttpChunkState for the next block.
#include "plvhttpclient.h"

namespace {

constexpr ULONG SIZE_LINE_MAX = sizeof(((HttpChunkState*)0)->SizeLine) - 1;  // 15
// A size line with its extension; a longer one is malformed, not skipped
// for as long as the server sends it.
constexpr ULONG LONG_LINE_MAX = 4096;
// StartChunk's answer when decoding goes on within the block; not a result.
constexpr HRESULT ChunkGoesOn = 2;
// Broken framing: the body cannot be trusted to end where the server meant.
constexpr HRESULT Malformed = E_FAIL;

struct Input {
    const UCHAR* Data;
    ULONG Length;
    ULONG Pos;
    ULONG Left() const { return Length - Pos; }
};

// The CR LF after chunk data: 0 once both bytes are consumed, 1 while the
// block ends before them, Malformed for any other byte.
HRESULT ConsumeDataEnd(HttpChunkState* State, Input* In)
{
    if (In->Left() >= 2 && In->Data[In->Pos] == '\r' && In->Data[In->Pos + 1] == '\n') {
        In->Pos += 2;
        State->CrLf = 0;
        return 0;
    }
    if (In->Left() == 1 && In->Data[In->Pos] == '\r') {
        In->Pos++;
        State->CrLf = -1;
        return 1;
    }
    if (In->Left() == 0) {
        State->CrLf = 1;
        return 1;
    }
    return Malformed;
}

// Offset of a CR LF at position 1 or later (one at 0 counts as absent), or -1.
LONG FindLineEnd(const UCHAR* Text, ULONG Length)
{
    for (ULONG I = 1; I + 1 < Length; I++) {
        if (Text[I] == '\r' && Text[I + 1] == '\n')
            return (LONG)I;
    }
    return -1;
}

BOOLEAN IsHexDigit(UCHAR C)
{
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Hexadecimal digits from the start of Text added to *Value; *Used counts
// them. FALSE when the value outgrows the 32-bit chunk size.
BOOLEAN AccumulateHex(const UCHAR* Text, ULONG Length, PULONG Value, PULONG Used)
{
    ULONG64 Sum = *Value;
    ULONG I = 0;
    for (; I < Length && IsHexDigit(Text[I]); I++) {
        UCHAR C = Text[I];
        Sum = Sum * 16 + (C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10);
        if (Sum > MAXULONG)
            return FALSE;
    }
    *Value = (ULONG)Sum;
    *Used = I;
    return TRUE;
}

BOOLEAN EndsSizeDigits(UCHAR C)
{
    return C == ';' || C == ' ' || C == '\t' || C == '\r';
}

// The hexadecimal number at the start of the line, followed by nothing, an
// extension or blanks; FALSE for a line without digits, with other text
// after them, or a number that does not fit the 32-bit chunk size.
BOOLEAN ParseChunkSize(const UCHAR* Line, ULONG Length, PULONG Size)
{
    ULONG Used;
    *Size = 0;
    return AccumulateHex(Line, Length, Size, &Used) && Used > 0 && (Used == Length || EndsSizeDigits(Line[Used]));
}

constexpr UCHAR SKIP_DIGITS = 2;     // SkipLine: the size's digits go on
constexpr UCHAR SKIP_EXTENSION = 1;  // SkipLine: the rest up to the LF is skipped

// The first bytes of a size line too long for SizeLine, without its line
// end: digits, then an extension, blank or CR. The rest of the line is
// skipped up to LONG_LINE_MAX bytes in all. FALSE for a malformed line.
BOOLEAN BeginLongLine(HttpChunkState* State, const UCHAR* Text, ULONG Length)
{
    ULONG Digits;
    State->PendingSize = 0;
    if (!AccumulateHex(Text, Length, &State->PendingSize, &Digits) || Digits == 0 ||
        (Digits < Length && !EndsSizeDigits(Text[Digits])))
        return FALSE;
    State->SkipLine = Digits == Length ? SKIP_DIGITS : SKIP_EXTENSION;
    State->SizeLine[0] = 0;
    State->LineBytes = Length;
    return TRUE;
}

// Goes on through a long size line: 1 while it lasts, 0 once its LF is
// consumed, -1 for a malformed line.
LONG ContinueLongLine(HttpChunkState* State, Input* In)
{
    if (State->SkipLine == SKIP_DIGITS) {
        ULONG Used;
        if (!AccumulateHex(In->Data + In->Pos, In->Left(), &State->PendingSize, &Used))
            return -1;
        In->Pos += Used;
        State->LineBytes += Used;
        if (In->Left() == 0)
            return 1;
        if (!EndsSizeDigits(In->Data[In->Pos]))
            return -1;
        State->SkipLine = SKIP_EXTENSION;
    }
    ULONG Room = LONG_LINE_MAX - State->LineBytes;
    ULONG Window = In->Left() < Room ? In->Left() : Room;
    const void* Lf = memchr(In->Data + In->Pos, '\n', Window);
    if (Lf == NULL) {
        if (Window == Room)
            return -1;
        In->Pos = In->Length;
        State->LineBytes += Window;
        return 1;
    }
    In->Pos = (ULONG)((const UCHAR*)Lf - In->Data) + 1;
    State->SkipLine = 0;
    return 0;
}

// Copies up to State->Remaining bytes; FALSE when Output cannot grow.
BOOLEAN CopyData(HttpChunkState* State, Input* In, ByteBuffer* Output)
{
    ULONG N = State->Remaining < In->Left() ? State->Remaining : In->Left();
    if (N > 0 && ByteBuffer_Append(Output, In->Data + In->Pos, N) < 0)
        return FALSE;
    In->Pos += N;
    State->Remaining -= N;
    return TRUE;
}

// A chunk whose size line was read: ChunkGoesOn when its data and CR LF are in
// this block (decoding goes on), else the result of the block.
HRESULT StartChunk(HttpChunkState* State, Input* In, ULONG Size, ByteBuffer* Output)
{
    if (Size == 0) {
        State->Done = 1;
        return 0;
    }
    State->Remaining = Size;
    if (!CopyData(State, In, Output))
        return PLV_E_NO_MEMORY;
    if (State->Remaining > 0)
        return 1;
    HRESULT End = ConsumeDataEnd(State, In);
    return End == 0 ? ChunkGoesOn : End;
}

}  // namespace

HRESULT Chunked_Decode(HttpChunkState* State, PCVOID Data, ULONG Length, ByteBuffer* Output)
{
    if (State == NULL || Output == NULL || (Data == NULL && Length > 0))
        return E_POINTER;
    if (State->Done)
        return 0;
    Input In{(const UCHAR*)Data, Length, 0};
    if (State->CrLf == -1 && In.Left() > 0) {
        if (In.Data[0] != '\n')
            return Malformed;
        In.Pos++;
        State->CrLf = 0;
    }
    if (State->Remaining > 0) {
        if (!CopyData(State, &In, Output))
            return PLV_E_NO_MEMORY;
        if (State->Remaining > 0)
            return 1;
        HRESULT End = ConsumeDataEnd(State, &In);
        if (End < 0)
            return End;
    }
    if (State->CrLf == 1 && In.Left() > 0) {
        HRESULT End = ConsumeDataEnd(State, &In);
        if (End != 0)
            return End;
    }
    while (State->CrLf == 0 && In.Left() > 0) {
        if (State->SkipLine) {
            LONG Long = ContinueLongLine(State, &In);
            if (Long != 0)
                return Long < 0 ? Malformed : 1;
            HRESULT Started = StartChunk(State, &In, State->PendingSize, Output);
            if (Started != ChunkGoesOn)
                return Started;
            continue;
        }
        UCHAR Line[SIZE_LINE_MAX + 1];
        ULONG LineLength;
        ULONG Kept = (ULONG)strnlen(State->SizeLine, SIZE_LINE_MAX);
        if (Kept > 0) {
            ULONG Add = SIZE_LINE_MAX - Kept;
            if (Add > In.Left())
                Add = In.Left();
            memcpy(Line, State->SizeLine, Kept);
            memcpy(Line + Kept, In.Data + In.Pos, Add);
            LONG End = FindLineEnd(Line, Kept + Add);
            if (End < 0 && Kept + Add == SIZE_LINE_MAX) {
                if (!BeginLongLine(State, Line, Kept + Add))
                    return Malformed;
                In.Pos += Add;
                continue;
            }
            if (End < 0) {
                memcpy(State->SizeLine + Kept, In.Data + In.Pos, Add);
                State->SizeLine[Kept + Add] = 0;
                In.Pos += Add;
                return 1;
            }
            LineLength = (ULONG)End;
            In.Pos += LineLength + 2 - Kept;
        } else {
            ULONG Window = In.Left() < SIZE_LINE_MAX + 2 ? In.Left() : SIZE_LINE_MAX + 2;
            LONG End = FindLineEnd(In.Data + In.Pos, Window);
            if (End < 0) {
                if (In.Left() >= SIZE_LINE_MAX) {
                    if (!BeginLongLine(State, In.Data + In.Pos, Window))
                        return Malformed;
                    In.Pos += Window;
                    continue;
                }
                memcpy(State->SizeLine, In.Data + In.Pos, In.Left());
                State->SizeLine[In.Left()] = 0;
                return 1;
            }
            LineLength = (ULONG)End;
            memcpy(Line, In.Data + In.Pos, LineLength);
            In.Pos += LineLength + 2;
        }
        ULONG Size;
        if (!ParseChunkSize(Line, LineLength, &Size))
            return Malformed;
        State->SizeLine[0] = 0;
        HRESULT Started = StartChunk(State, &In, Size, Output);
        if (Started != ChunkGoesOn)
            return Started;
    }
    return 1;
}
