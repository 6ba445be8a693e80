// The transport's growable byte buffer: storage grows in 4,096-byte steps,
// one step more than it lacks, and every byte behind the content is zero
// (a reserve of 0 to 2 bytes behind the capacity leaves room for a NUL).
#pragma once

#include "com/com.h"

struct GrowBuffer {
    DWORD ReserveBytes;
    BYTE* Data;
    DWORD Capacity;
    DWORD PreviousLength;
    DWORD Length;
    DWORD FreeBytes;

    void Init(DWORD reserve);
    void Free();
    // Room for n more bytes, which the caller writes at Data + PreviousLength.
    BYTE* Extend(DWORD n);
    // Capacity at least total; zeroes the whole block or what lies behind
    // the content.
    BYTE* Reserve(DWORD total, BOOL zeroAll);
    BYTE* Resize(DWORD n, BOOL zeroAll);
    // Fresh zeroed storage of n bytes.
    BYTE* Reset(DWORD n);
    BYTE* ResetLarge();
    void SetLength(DWORD n);
    void DropTrailingPair();
    // 0, or E_OUTOFMEMORY.
    HRESULT Append(DWORD n, const void* source);
    // E_UNEXPECTED for an empty buffer.
    HRESULT ToHGlobal(HGLOBAL* out) const;
};
