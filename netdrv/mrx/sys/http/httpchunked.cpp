// Decoding of chunked transfer encoding, one received block at a time. Every
// state a block boundary can cut through (chunk data, the CR LF behind it, a
// size line) is kept in HttpChunkState for the next block.
#include "plvhttpclient.h"

namespace {

constexpr ULONG SIZE_LINE_MAX = sizeof(((HttpChunkState*)0)->SizeLine) - 1;  // 15

struct Input {
    const UCHAR* Data;
    ULONG Length;
    ULONG Pos;
    ULONG Left() const { return Length - Pos; }
};

// The CR LF after chunk data: TRUE once both bytes are consumed.
BOOLEAN ConsumeDataEnd(HttpChunkState* State, Input* In)
{
    if (In->Left() >= 2 && In->Data[In->Pos] == '\r' && In->Data[In->Pos + 1] == '\n') {
        In->Pos += 2;
        State->CrLf = 0;
        return TRUE;
    }
    if (In->Left() == 1 && In->Data[In->Pos] == '\r') {
        In->Pos++;
        State->CrLf = -1;
        return FALSE;
    }
    State->CrLf = 1;
    return FALSE;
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

// The hexadecimal number at the start of the line; FALSE when it does not
// fit the 32-bit chunk size.
BOOLEAN ParseChunkSize(const UCHAR* Line, ULONG Length, PULONG Size)
{
    ULONG64 Value = 0;
    for (ULONG I = 0; I < Length; I++) {
        UCHAR C = Line[I];
        ULONG Digit;
        if (C >= '0' && C <= '9')
            Digit = C - '0';
        else if (C >= 'a' && C <= 'f')
            Digit = C - 'a' + 10;
        else if (C >= 'A' && C <= 'F')
            Digit = C - 'A' + 10;
        else
            break;
        Value = Value * 16 + Digit;
        if (Value > MAXULONG)
            return FALSE;
    }
    *Size = (ULONG)Value;
    return TRUE;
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
            return 1;
        In.Pos++;
        State->CrLf = 0;
    }
    if (State->Remaining > 0) {
        if (!CopyData(State, &In, Output))
            return PLV_E_NO_MEMORY;
        if (State->Remaining > 0)
            return 1;
        ConsumeDataEnd(State, &In);
    }
    if (State->CrLf == 1 && In.Left() > 0 && !ConsumeDataEnd(State, &In))
        return 1;
    while (State->CrLf == 0 && In.Left() > 0) {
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
                if (In.Left() < SIZE_LINE_MAX) {
                    memcpy(State->SizeLine, In.Data + In.Pos, In.Left());
                    State->SizeLine[In.Left()] = 0;
                }
                return 1;
            }
            LineLength = (ULONG)End;
            memcpy(Line, In.Data + In.Pos, LineLength);
            In.Pos += LineLength + 2;
        }
        ULONG Size;
        if (!ParseChunkSize(Line, LineLength, &Size))
            return 1;
        State->SizeLine[0] = 0;
        if (Size == 0) {
            State->Done = 1;
            return 0;
        }
        State->Remaining = Size;
        if (!CopyData(State, &In, Output))
            return PLV_E_NO_MEMORY;
        if (State->Remaining > 0)
            return 1;
        if (!ConsumeDataEnd(State, &In))
            return 1;
    }
    return 1;
}
