/*
 * Keeps Length bytes of content in a heap block of Capacity bytes plus ReserveBytes behind them.
 * There is no constructor, so Init has to run first. Extend, Reserve and Append then grow the
 * block through Grown and realloc, which may move it, so pointers into Data go stale on growth.
 * SetLength keeps Length, PreviousLength and FreeBytes in step.
 */
#include "gateway/base/growbuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD Step = 4096;

// The capacity after growing by shortfall bytes: one step more than it lacks.
bool Grown(DWORD capacity, DWORD shortfall, DWORD* out)
{
    // At capacity 4096 a lack of 1 byte gives 8192 and a lack of 4096 gives 12288, as an exact
    // multiple still earns the extra step. The 64-bit sum cannot wrap before the limit is checked.
    unsigned long long Bytes = (unsigned long long)capacity + ((unsigned long long)shortfall / Step + 1) * Step;
    if (Bytes > 0xFFFFFFFFull - Step)
        return false;
    *out = (DWORD)Bytes;
    return true;
}

}  // namespace

void GrowBuffer::Init(DWORD reserve)
{
    // Forgets Data without freeing it, so a buffer that holds a block has to go through Free
    // instead.
    memset(this, 0, sizeof *this);
    ReserveBytes = reserve;
}

void GrowBuffer::Free()
{
    free(Data);
    DWORD Kept = ReserveBytes;
    Init(Kept);
}

BYTE* GrowBuffer::Extend(DWORD n)
{
    if (n > FreeBytes) {
        DWORD NewCapacity;
        if (!Grown(Capacity, n - FreeBytes, &NewCapacity))
            return NULL;
        BYTE* Block = (BYTE*)realloc(Data, (size_t)NewCapacity + ReserveBytes);
        if (Block == NULL)
            return NULL;
        // realloc leaves the added bytes undefined, so clearing starts at the old capacity, or at
        // 0 for a first block.
        size_t From = Data == NULL ? 0 : Capacity;
        memset(Block + From, 0, (size_t)NewCapacity + ReserveBytes - From);
        Data = Block;
        Capacity = NewCapacity;
        FreeBytes = Capacity - Length;
    }
    PreviousLength = Length;
    Length += n;
    FreeBytes -= n;
    return Data;
}

BYTE* GrowBuffer::Reserve(DWORD total, BOOL zeroAll)
{
    if (total > Capacity || Data == NULL) {
        DWORD NewCapacity;
        if (!Grown(Capacity, total > Capacity ? total - Capacity : 0, &NewCapacity))
            return NULL;
        if (Data == NULL && total <= Capacity)
            NewCapacity = Capacity + Step;
        BYTE* Block = (BYTE*)realloc(Data, (size_t)NewCapacity + ReserveBytes);
        if (Block == NULL)
            return NULL;
        Data = Block;
        Capacity = NewCapacity;
    }
    size_t From = zeroAll ? 0 : (Length < Capacity ? Length : Capacity);
    memset(Data + From, 0, (size_t)Capacity + ReserveBytes - From);
    FreeBytes = Capacity > Length ? Capacity - Length : 0;
    return Data;
}

BYTE* GrowBuffer::Resize(DWORD n, BOOL zeroAll)
{
    if (Reserve(n, zeroAll) == NULL)
        return NULL;
    SetLength(n);
    return Data;
}

BYTE* GrowBuffer::Reset(DWORD n)
{
    free(Data);
    Data = NULL;
    Capacity = 0;
    Length = 0;
    return Resize(n, TRUE);
}

BYTE* GrowBuffer::ResetLarge()
{
    // 65536 bytes are 16 whole steps, so Grown yields 17 steps, 69632 bytes, all of them free once
    // the length is back at 0.
    if (Reset(65536) == NULL)
        return NULL;
    SetLength(0);
    return Data;
}

void GrowBuffer::SetLength(DWORD n)
{
    PreviousLength = Length;
    Length = n;
    FreeBytes = Capacity - n;
}

void GrowBuffer::DropTrailingPair()
{
    if (Length < 2)
        return;
    Length -= 2;
    PreviousLength = Length;
    FreeBytes += 2;
}

HRESULT GrowBuffer::Append(DWORD n, const void* source)
{
    if (FreeBytes < n && Reserve(Length + n, FALSE) == NULL)
        return E_OUTOFMEMORY;
    // With n 0 the source is not read and may be NULL.
    if (n != 0)
        memcpy(Data + Length, source, n);
    SetLength(Length + n);
    return S_OK;
}

HRESULT GrowBuffer::ToHGlobal(HGLOBAL* out) const
{
    *out = NULL;
    if (Length == 0 || Data == NULL)
        return E_UNEXPECTED;
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, Length);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(GlobalLock(Block), Data, Length);
    GlobalUnlock(Block);
    *out = Block;
    return S_OK;
}
