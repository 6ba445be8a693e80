/*
 * Reads, builds and copies item records, which are little-endian byte blocks that carry their own
 * total size at LvxAtSize. Reads through LvxBlockReader are checked against that size, while the
 * Lvx_Put functions write unchecked and return the position behind what they wrote, so calls can
 * be chained. Blocks handed out come from GlobalAlloc and belong to the caller; the stream helpers
 * move such bytes to and from an IStream.
 */
#include "support/records/lvxinfoblock.h"

#include "support/dispatch.h"
#include "support/wstring.h"

namespace {
// Zero bytes behind a copy and behind the bytes handed to COM.
constexpr DWORD TailBytes = 4;
}

LvxBlockReader::LvxBlockReader(const BYTE* block) : Block(block), Size(0)
{
    // The size comes from the block itself, so the caller must pass memory that really holds that
    // many bytes.
    if (block != NULL)
        Size = Lvx_Get32(block + LvxAtSize);
    // A size below the header's is no record at all.
    if (Size < LvxHeaderSize)
        Size = 0;
}

bool LvxBlockReader::U16(ULONGLONG at, WORD& out) const
{
    if (!Holds(at, 2))
        return false;
    out = Lvx_Get16(Block + at);
    return true;
}

bool LvxBlockReader::U32(ULONGLONG at, DWORD& out) const
{
    if (!Holds(at, 4))
        return false;
    out = Lvx_Get32(Block + at);
    return true;
}

// Offsets in an entry count from the start of the table, not of the block. The sums are 64 bits
// wide so they cannot wrap, and target is returned unchecked: the next read through U16 or U32
// tests it.
bool LvxBlockReader::Entry(ULONGLONG table, DWORD index, DWORD& type, ULONGLONG& target) const
{
    ULONGLONG At = table + (ULONGLONG)index * LvxEntryBytes;
    DWORD Offset;
    if (!U32(At, type) || !U32(At + 4, Offset))
        return false;
    target = table + Offset;
    return true;
}

BYTE* Lvx_Put16(BYTE* at, WORD value)
{
    at[0] = (BYTE)value;
    at[1] = (BYTE)(value >> 8);
    return at + 2;
}

BYTE* Lvx_Put32(BYTE* at, DWORD value)
{
    // Lowest byte first whatever the machine's order: 0x60002 is stored as 02 00 06 00.
    for (int i = 0; i < 4; i++)
        at[i] = (BYTE)(value >> (8 * i));
    return at + 4;
}

BYTE* Lvx_PutPair(BYTE* at, DWORD first, DWORD second) { return Lvx_Put32(Lvx_Put32(at, first), second); }

BYTE* Lvx_Put8Bytes(BYTE* at, const BYTE* bytes)
{
    memcpy(at, bytes, 8);
    return at + 8;
}

BYTE* Lvx_PutText(BYTE* at, const WCHAR* text)
{
    const WCHAR* Text = text != NULL ? text : u"";
    SIZE_T Chars = wcslen(Text);
    // The loop includes the terminator, so "ab" takes 6 bytes and a null text 2.
    for (SIZE_T i = 0; i <= Chars; i++)
        at = Lvx_Put16(at, Text[i]);
    return at;
}

WORD Lvx_Get16(const BYTE* at) { return (WORD)(at[0] | (at[1] << 8)); }

DWORD Lvx_Get32(const BYTE* at) { return (DWORD)at[0] | (DWORD)at[1] << 8 | (DWORD)at[2] << 16 | (DWORD)at[3] << 24; }

DWORD LvxInfoBlock_Size(const BYTE* block) { return block != NULL ? Lvx_Get32(block + LvxAtSize) : 0; }

HRESULT LvxInfo_NewEmpty(BYTE** record)
{
    *record = (BYTE*)GlobalAlloc(GPTR, LvxEmptyBlockBytes);
    if (*record == NULL)
        return E_OUTOFMEMORY;
    // GPTR has zeroed the block, so only the size has to be set.
    Lvx_Put32(*record + LvxAtSize, LvxHeaderSize);
    return S_OK;
}

HRESULT LvxInfo_Copy(const BYTE* block, BYTE** out)
{
    DWORD Size = LvxInfoBlock_Size(block);
    // The upper limit keeps size plus tail within 32 bits.
    if (Size < LvxHeaderSize || Size > 0xFFFFFFFFu - TailBytes)
        return E_INVALIDARG;
    BYTE* Copy = (BYTE*)GlobalAlloc(GPTR, (SIZE_T)Size + TailBytes);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    memcpy(Copy, block, Size);
    *out = Copy;
    return S_OK;
}

HRESULT LvxInfoBlock_ToVariant(const BYTE* block, VARIANT* out)
{
    DWORD Size = LvxInfoBlock_Size(block);
    if (Size < LvxHeaderSize)
        return E_INVALIDARG;
    return SafeArray_FromBytes(out, block, Size, TailBytes);
}

HRESULT Stream_Write(const void* data, ULONG size, IStream* stream)
{
    if (size == 0)
        return S_OK;
    ULONG Written = 0;
    return stream->Write(data, size, &Written);
}

HRESULT Stream_ReadAll(IStream* stream, ULONG size, BYTE** out)
{
    if (size == 0)
        return E_INVALIDARG;
    // A size read from a file may exceed what the file still holds.
    ULONGLONG Left;
    // When the remaining length cannot be had, this test is skipped and the count of bytes read
    // decides below.
    if (Stream_BytesLeft(stream, Left) && Left < size)
        return E_FAIL;
    BYTE* Block = (BYTE*)GlobalAlloc(GPTR, size);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    ULONG Read = 0;
    HRESULT Hr = stream->Read(Block, size, &Read);
    // A short read fails too, and *out is left untouched.
    if (FAILED(Hr) || Read != size) {
        GlobalFree(Block);
        return E_FAIL;
    }
    *out = Block;
    return S_OK;
}

HRESULT Stream_CopyTo(IStream* stream, IStream* target, ULONG size)
{
    if (size == 0)
        return S_OK;
    ULARGE_INTEGER Bytes, Read = {}, Written = {};
    Bytes.QuadPart = size;
    return stream->CopyTo(target, Bytes, &Read, &Written);
}

HRESULT Stream_GetSize(IStream* stream, ULONG* size)
{
    STATSTG Stat = {};
    HRESULT Hr = stream->Stat(&Stat, STATFLAG_NONAME);
    if (SUCCEEDED(Hr))
        *size = (ULONG)Stat.cbSize.QuadPart;
    return Hr;
}
