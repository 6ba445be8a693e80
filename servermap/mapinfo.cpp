/*
 * Keeps a server's record as a raw numeric block plus property slots, and writes it to and reads
 * it from a stream. A stored record is a header with the numbers and each slot's size, followed by
 * the slots in index order. Both readers, for the present layout and the two older ones, clear the
 * record, take the numbers from their header and pass its sizes to ReadSlots, which lets
 * ReadPropertyExact read each slot. After a failed read the record may be partly filled.
 */
#include "servermap/mapinfo.h"

LVSERVERMAPINFO::LVSERVERMAPINFO()
{
    memset(Numeric, 0, sizeof Numeric);
    Set<LONG>(MapDefaultLocale, -1);
}

void LVSERVERMAPINFO::Clear()
{
    for (int i = 0; i < MapSlotCount; i++)
        Slot(i).Clear();
    memset(Numeric, 0, sizeof Numeric);
    Set<LONG>(MapDefaultLocale, -1);
}

LVSERVERMAPPROP& LVSERVERMAPINFO::Slot(int index)
{
    return const_cast<LVSERVERMAPPROP&>(static_cast<const LVSERVERMAPINFO*>(this)->Slot(index));
}

const LVSERVERMAPPROP& LVSERVERMAPINFO::Slot(int index) const
{
    if (index < MapTextSlots)
        return m_texts[index];
    if (index == SlotWebLogonCred)
        return m_webLogonCred;
    if (index == SlotReserved)
        return m_reserved;
    return m_locales;
}

DWORD LVSERVERMAPINFO::GetStoredSize() const
{
    DWORD Size = MapBlockHeader;
    for (int i = 0; i < MapSlotCount; i++)
        Size += Slot(i).GetStoredSize();
    return Size;
}

HRESULT LVSERVERMAPINFO::WriteToStream(IStream* stream, DWORD* written) const
{
    BYTE Header[MapBlockHeader] = {};
    DWORD Total = GetStoredSize();
    memcpy(Header, &Total, 4);
    memcpy(Header + MapBlockNumeric, Numeric, MapNumericSize);
    for (int i = 0; i < MapSlotCount; i++) {
        DWORD Size = Slot(i).GetStoredSize();
        memcpy(Header + MapBlockSizes + 4 * i, &Size, 4);
    }
    ULONG Wrote = 0;
    HRESULT Hr = stream->Write(Header, MapBlockHeader, &Wrote);
    // Added to, not set, so the caller starts the count.
    if (written != NULL)
        *written += Wrote;
    for (int i = 0; i < MapSlotCount && SUCCEEDED(Hr); i++)
        Hr = Slot(i).WriteToStream(stream, written);
    return Hr;
}

HRESULT LVSERVERMAPINFO::ReadSlots(IStream* stream, DWORD* read, const DWORD* sizes)
{
    HRESULT Hr = S_OK;
    for (int i = 0; i < MapSlotCount && SUCCEEDED(Hr); i++)
        Hr = ReadPropertyExact(stream, Slot(i), sizes[i], read);
    return Hr;
}

HRESULT LVSERVERMAPINFO::ReadFromStream(IStream* stream, DWORD* read)
{
    Clear();
    BYTE Header[MapBlockHeader];
    ULONG Got = 0;
    HRESULT Hr = stream->Read(Header, MapBlockHeader, &Got);
    // Set here to the header's bytes; the slots then add their own.
    if (read != NULL)
        *read = Got;
    if (FAILED(Hr))
        return Hr;
    if (Got < MapBlockHeader)
        return E_UNEXPECTED;
    memcpy(Numeric, Header + MapBlockNumeric, MapNumericSize);
    DWORD Sizes[MapSlotCount];
    memcpy(Sizes, Header + MapBlockSizes, sizeof Sizes);
    return ReadSlots(stream, read, Sizes);
}

HRESULT LVSERVERMAPINFO::ReadOldFromStream(IStream* stream, DWORD* read, BOOL oldest)
{
    Clear();
    DWORD HeaderSize = oldest ? MapBlockHeader116 : MapBlockHeader132;
    BYTE Header[MapBlockHeader132];
    ULONG Got = 0;
    HRESULT Hr = stream->Read(Header, HeaderSize, &Got);
    if (read != NULL)
        *read = Got;
    if (FAILED(Hr))
        return Hr;
    if (Got < HeaderSize)
        return E_UNEXPECTED;
    memset(Numeric, 0, sizeof Numeric);
    DWORD Sizes[MapSlotCount];
    if (oldest) {
        // u32 total size, a 60-byte numeric block, then the sizes.
        const BYTE* Old = Header + 4;
        // The 52 bytes end inside MapLastLogonTime: its low four bytes are taken and the high ones
        // stay 0 from the memset.
        memcpy(Numeric, Old, 52);
        DWORD Second;
        memcpy(&Second, Old + 52, 4);
        // Only 4 bytes wide in this layout, so it is widened to the 8 bytes of the field.
        Set<ULONGLONG>(MapSecondTime, Second);
        memcpy(Numeric + MapStateLow, Old + 56, 2);
        memcpy(Numeric + MapDataLow, Old + 58, 2);
        memcpy(Sizes, Header + 64, sizeof Sizes);
    } else {
        // The 72 bytes end before MapStateHigh, so the high words of State and Data stay 0.
        memcpy(Numeric, Header + MapBlockNumeric, 72);
        memcpy(Sizes, Header + 80, sizeof Sizes);
    }
    return ReadSlots(stream, read, Sizes);
}

HRESULT ReadPropertyExact(IStream* stream, LVSERVERMAPPROP& slot, DWORD size, DWORD* read)
{
    DWORD Consumed = 0;
    HRESULT Hr = slot.ReadFromStream(stream, &Consumed, size);
    if (read != NULL)
        *read += Consumed;
    if (FAILED(Hr))
        return Hr;
    if (Consumed > size)
        return E_UNEXPECTED;
    if (Consumed < size) {
        // A seek lands past the end without complaint: a slot declared
        // longer than the stream's rest is a cut form.
        ULONGLONG Left = 0;
        // With size 40, 30 bytes consumed and 6 left, the missing 10 exceed the rest and the read
        // fails. When the bytes left cannot be told, the seek is made anyway.
        if (SUCCEEDED(Stream_BytesLeft(stream, &Left)) && size - Consumed > Left)
            return E_UNEXPECTED;
        LARGE_INTEGER Skip;
        Skip.QuadPart = size - Consumed;
        Hr = stream->Seek(Skip, STREAM_SEEK_CUR, NULL);
        if (SUCCEEDED(Hr) && read != NULL)
            *read += size - Consumed;
    }
    return Hr;
}

DWORD TextChecksum(const WCHAR* text)
{
    DWORD Sum = 0;
    // "AB" gives 65 + 0 + 66 + 1 = 132; NULL gives 0, and a long sum wraps at 32 bits.
    for (DWORD i = 0; text != NULL && text[i] != 0; i++)
        Sum += (DWORD)text[i] + i;
    return Sum;
}
