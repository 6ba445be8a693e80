// Byte buffers grow in whole pages, always one page beyond the need. An
// append that outgrows the block at least doubles it, so that a body received
// in many small pieces is copied a bounded number of times, not once per
// piece; room reserved for a known length stays exact.
#include "buffers.h"
#include "pool.h"

namespace {

constexpr ULONG PageSize = 4096;

// (N rounded down to a page) + one page; 64-bit so that a huge need cannot wrap.
ULONGLONG PageStep(ULONGLONG N)
{
    return (N & ~(ULONGLONG)(PageSize - 1)) + PageSize;
}

// A new block of NewCapacity + Reserve bytes that starts with the old block's
// Capacity bytes; the old block is freed. FALSE (buffer unchanged) when the
// size does not fit 32 bits or memory is short.
BOOLEAN Grow(ByteBuffer* Buffer, ULONGLONG NewCapacity)
{
    if (NewCapacity + Buffer->Reserve > MAXULONG)
        return FALSE;
    auto* Data = static_cast<PUCHAR>(Pool_Alloc((SIZE_T)(NewCapacity + Buffer->Reserve), PLV_TAG_MISC));
    if (Data == NULL)
        return FALSE;
    if (Buffer->Data != NULL) {
        RtlCopyMemory(Data, Buffer->Data, Buffer->Capacity);
        Pool_Free(Buffer->Data);
    }
    Buffer->Data = Data;
    Buffer->Capacity = (ULONG)NewCapacity;
    return TRUE;
}

// The capacity for an append that needs Need bytes beyond the block: the
// block doubled when that is more and still fits 32 bits with the reserve.
ULONGLONG Doubled(const ByteBuffer* Buffer, ULONGLONG Need)
{
    ULONGLONG Twice = 2 * (ULONGLONG)Buffer->Capacity;
    if (Twice <= Need || Twice + Buffer->Reserve > MAXULONG)
        return Need;
    return Twice;
}

// Room for N more bytes at the end; the new bytes are zeroed only when the
// caller does not fill them at once (an append copies over them anyway).
PUCHAR Claim(ByteBuffer* Buffer, ULONG N, BOOLEAN Zero)
{
    if (Buffer->Data == NULL) {
        if (!Grow(Buffer, PageStep(N)))
            return NULL;
        Buffer->Free = Buffer->Capacity - N;
    } else if (Buffer->Free >= N) {
        if (Zero)
            RtlZeroMemory(Buffer->Data + Buffer->Used, N);
        Buffer->Free -= N;
    } else {
        ULONGLONG Need = Buffer->Capacity + PageStep(N - Buffer->Free);
        if (!Grow(Buffer, Doubled(Buffer, Need)))
            return NULL;
        Buffer->Free = Buffer->Capacity - Buffer->Used - N;
    }
    Buffer->AppendPos = Buffer->Used;
    Buffer->Used += N;
    return Buffer->Data;
}

} // namespace

void ByteBuffer_Init(ByteBuffer* Buffer, ULONG Reserve)
{
    RtlZeroMemory(Buffer, sizeof(*Buffer));
    Buffer->Reserve = Reserve;
}

void ByteBuffer_Free(ByteBuffer* Buffer)
{
    Pool_Free(Buffer->Data);
    ByteBuffer_Init(Buffer, 0);
}

PUCHAR ByteBuffer_Extend(ByteBuffer* Buffer, ULONG N) { return Claim(Buffer, N, TRUE); }

BOOLEAN ByteBuffer_Reserve(ByteBuffer* Buffer, ULONG N)
{
    if (Buffer->Data != NULL && Buffer->Free >= N)
        return TRUE;
    if (!Grow(Buffer, PageStep((ULONGLONG)Buffer->Used + N)))
        return FALSE;
    Buffer->Free = Buffer->Capacity - Buffer->Used;
    return TRUE;
}

HRESULT ByteBuffer_Append(ByteBuffer* Buffer, PCVOID Bytes, ULONG N)
{
    if (Bytes == NULL)
        return E_INVALIDARG;
    if (N == 0)
        return S_OK;
    if (Claim(Buffer, N, FALSE) == NULL)
        return PLV_E_NO_MEMORY;
    RtlCopyMemory(Buffer->Data + Buffer->AppendPos, Bytes, N);
    return S_OK;
}

PUCHAR ByteBuffer_SetLength(ByteBuffer* Buffer, ULONG N)
{
    // The first block carries the reserve too: a caller may write the
    // terminator at Used once the content fills Capacity.
    if (Buffer->Data == NULL) {
        if (!Grow(Buffer, PageStep(N)))
            return NULL;
    } else if (Buffer->Capacity < N) {
        if (!Grow(Buffer, Buffer->Capacity + PageStep(N - Buffer->Capacity)))
            return NULL;
    } else {
        ULONG Keep = Buffer->Used < N ? Buffer->Used : N;
        RtlZeroMemory(Buffer->Data + Keep, Buffer->Capacity - Keep);
    }
    Buffer->AppendPos = 0;
    Buffer->Used = N;
    Buffer->Free = Buffer->Capacity - N;
    return Buffer->Data;
}

HRESULT ByteBuffer_SetFromView(ByteBuffer* Buffer, PCANSI_STRING View)
{
    if (ByteBuffer_SetLength(Buffer, 0) == NULL)
        return PLV_E_NO_MEMORY;
    if (View != NULL && View->Length != 0) {
        HRESULT Result = ByteBuffer_Append(Buffer, View->Buffer, View->Length);
        if (Result != S_OK)
            return Result;
    }
    return S_FALSE;
}
