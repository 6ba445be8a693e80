// Shared pieces of the AString and UString routines.
#pragma once

#include "astring.h"
#include "pool.h"

// Resolves a count argument: -1 measures the text to its terminator; any
// other negative count is refused.
inline BOOLEAN Str_ResolveCount(PCSTR Text, LONG Count, PULONG Resolved)
{
    if (Count >= 0) {
        *Resolved = (ULONG)Count;
        return TRUE;
    }
    if (Count != -1)
        return FALSE;
    SIZE_T Length = strlen(Text);
    if (Length > MAXLONG)
        return FALSE;
    *Resolved = (ULONG)Length;
    return TRUE;
}

inline BOOLEAN WStr_ResolveCount(PCWSTR Text, LONG Count, PULONG Resolved)
{
    if (Count >= 0) {
        *Resolved = (ULONG)Count;
        return TRUE;
    }
    if (Count != -1)
        return FALSE;
    SIZE_T Length = wcslen(Text);
    if (Length > MAXLONG)
        return FALSE;
    *Resolved = (ULONG)Length;
    return TRUE;
}

template <typename Record>
inline void Record_Zero(Record* Text)
{
    Text->Length = 0;
    Text->MaximumLength = 0;
    Text->Buffer = NULL;
    Text->Owned = 0;
}

// Takes a pool block of Size bytes holding Length bytes of text.
template <typename Record>
inline void Record_Own(Record* Text, PVOID Block, ULONG Length, ULONG Size)
{
    Text->Buffer = (decltype(Text->Buffer))Block;
    Text->Length = (USHORT)Length;
    Text->MaximumLength = (USHORT)Size;
    Text->Owned = 1;
}

// Copies Count bytes into a new owned block with a terminator of TermSize.
template <typename Record>
inline BOOLEAN Record_AssignBytes(Record* Text, const void* Bytes, ULONG64 Count, ULONG TermSize)
{
    ULONG64 Size = Count + TermSize;
    if (Size > MAXUSHORT)
        return FALSE;
    PVOID Block = Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    RtlCopyMemory(Block, Bytes, (SIZE_T)Count);
    Record_Own(Text, Block, (ULONG)Count, (ULONG)Size);
    return TRUE;
}

// Appends Count bytes; the text and its terminator of TermSize must fit
// MaximumLength to stay in place.
template <typename Record>
inline BOOLEAN Record_AppendBytes(Record* Text, const void* Bytes, ULONG64 Count, ULONG TermSize)
{
    ULONG64 NewLength = Text->Length + Count;
    if (NewLength + TermSize > MAXUSHORT)
        return FALSE;
    PUCHAR Buffer = (PUCHAR)Text->Buffer;
    if (NewLength + TermSize <= Text->MaximumLength) {
        RtlMoveMemory(Buffer + Text->Length, Bytes, (SIZE_T)Count);
        RtlZeroMemory(Buffer + NewLength, Text->MaximumLength - (SIZE_T)NewLength);
        Text->Length = (USHORT)NewLength;
        return TRUE;
    }
    ULONG Size = (ULONG)NewLength + TermSize;
    PUCHAR Block = (PUCHAR)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Block == NULL)
        return FALSE;
    if (Text->Length != 0)
        RtlCopyMemory(Block, Buffer, Text->Length);
    // Copy before the old block goes: the new bytes may lie inside it.
    RtlCopyMemory(Block + Text->Length, Bytes, (SIZE_T)Count);
    if (Text->Owned)
        Pool_Free(Buffer);
    Record_Own(Text, Block, (ULONG)NewLength, Size);
    return TRUE;
}

// The UTF-8 conversions accept texts with replaced characters.
inline BOOLEAN Utf8_Accepted(NTSTATUS Status)
{
    return Status == STATUS_SUCCESS || Status == STATUS_SOME_NOT_MAPPED;
}
