/*
 * Stores and loads size-prefixed property records, in memory or over an IStream, and converts
 * between a record's value and its payload bytes. The base-class readers clear the record, check
 * the declared size against what is available and hand the payload to the subclass through
 * TakePayload; the writers fetch it through Payload and PayloadLength. The text record holds UTF-8
 * and decodes UTF-16 on demand into a cache that must be reset when the value changes. The locale
 * list keeps decoded entries and encoded payload side by side, so both have to change together.
 */
#include "servermap/mapprop.h"

#include "support/texthelpers.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Appends the low byte first, so 0x0102 goes out as 02 01 00 00, the order in which TakeU32's
// memcpy reads it on Windows.
void PutU32(std::vector<BYTE>& out, DWORD value)
{
    for (int i = 0; i < 4; i++)
        out.push_back((BYTE)(value >> (8 * i)));
}

// Reads a u32 at the cursor when the rest holds one.
bool TakeU32(const BYTE*& at, const BYTE* end, DWORD& value)
{
    if (end - at < 4)
        return false;
    // Copied rather than read through a DWORD pointer, since texts of odd length leave the cursor
    // unaligned.
    memcpy(&value, at, 4);
    at += 4;
    return true;
}

}  // namespace

HRESULT Stream_BytesLeft(IStream* stream, ULONGLONG* left)
{
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    ULARGE_INTEGER Position;
    STATSTG Info = {};
    HRESULT Hr = stream->Seek(Zero, STREAM_SEEK_CUR, &Position);
    if (SUCCEEDED(Hr))
        Hr = stream->Stat(&Info, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    *left = Info.cbSize.QuadPart > Position.QuadPart ? Info.cbSize.QuadPart - Position.QuadPart : 0;
    return S_OK;
}

HRESULT LVSERVERMAPPROP::ReadFromMemory(const BYTE*& cursor, DWORD& remaining)
{
    Clear();
    if (remaining < 4)
        return E_FAIL;
    DWORD Size;
    memcpy(&Size, cursor, 4);
    cursor += 4;
    remaining -= 4;
    // A size below 4 wraps to a length no remainder holds.
    DWORD Length = Size - 4;
    if (Length > remaining)
        return E_FAIL;
    if (!TakePayload(cursor, Length))
        return E_OUTOFMEMORY;
    cursor += Length;
    remaining -= Length;
    return S_OK;
}

HRESULT LVSERVERMAPPROP::WriteToMemory(BYTE*& cursor, DWORD& space, DWORD& written) const
{
    DWORD Size = GetStoredSize();
    if (space < Size)
        return STG_E_MEDIUMFULL;
    memcpy(cursor, &Size, 4);
    // An empty record may have a null payload pointer, which memcpy must not be given.
    if (PayloadLength() > 0)
        memcpy(cursor + 4, Payload(), PayloadLength());
    cursor += Size;
    space -= Size;
    written += Size;
    return S_OK;
}

HRESULT LVSERVERMAPPROP::ReadFromStream(IStream* stream, DWORD* consumed, DWORD limit)
{
    Clear();
    DWORD Size = 0;
    ULONG Read = 0;
    HRESULT Hr = stream->Read(&Size, 4, &Read);
    if (consumed != NULL)
        *consumed += Read;
    if (FAILED(Hr))
        return Hr;
    if (Read < 4)
        return E_UNEXPECTED;
    // A stored 0 is read as 4, an empty record; ReadFromMemory refuses the same value.
    if (Size == 0)
        Size = 4;
    // A size of 1 to 3 would ask for nearly 4 GiB.
    if (Size < 4)
        return E_UNEXPECTED;
    // What the slot claims is weighed against its declared size and the
    // stream's rest before a byte is allocated for it.
    if (Size > limit)
        return E_UNEXPECTED;
    DWORD Length = Size - 4;
    if (Length == 0)
        return S_OK;
    ULONGLONG Left = 0;
    // When the stream cannot tell its rest, this test is passed over and the short-read check
    // below catches a payload that is cut off.
    if (SUCCEEDED(Stream_BytesLeft(stream, &Left)) && Length > Left)
        return E_UNEXPECTED;
    BYTE* Data = (BYTE*)malloc(Length);
    if (Data == NULL)
        return E_OUTOFMEMORY;
    Read = 0;
    Hr = stream->Read(Data, Length, &Read);
    if (consumed != NULL)
        *consumed += Read;
    if (SUCCEEDED(Hr) && Read < Length)
        Hr = E_UNEXPECTED;
    if (SUCCEEDED(Hr) && !TakePayload(Data, Length))
        Hr = E_OUTOFMEMORY;
    free(Data);
    return Hr;
}

HRESULT LVSERVERMAPPROP::WriteToStream(IStream* stream, DWORD* written) const
{
    DWORD Size = GetStoredSize();
    ULONG Wrote = 0;
    HRESULT Hr = stream->Write(&Size, 4, &Wrote);
    if (written != NULL)
        *written += Wrote;
    if (FAILED(Hr) || PayloadLength() == 0)
        return Hr;
    Wrote = 0;
    Hr = stream->Write(Payload(), PayloadLength(), &Wrote);
    if (written != NULL)
        *written += Wrote;
    return Hr;
}

void LVSERVERMAPPROP_STR::Clear()
{
    m_value.clear();
    m_wide.clear();
    m_wideMade = false;
}

BOOL LVSERVERMAPPROP_STR::SetText(const WCHAR* text)
{
    Clear();
    if (text != NULL)
        m_value = Wide_ToUtf8(text);
    return TRUE;
}

// Zero bytes inside the data are kept and stored, though GetText decodes only up to the first. The
// bytes must not be this record's own, as Clear empties them before the copy.
BOOL LVSERVERMAPPROP_STR::SetBytes(const void* bytes, DWORD length)
{
    Clear();
    if (length > 0)
        m_value.assign((const char*)bytes, length);
    return TRUE;
}

BOOL LVSERVERMAPPROP_STR::TakePayload(const BYTE* data, DWORD length) { return SetBytes(data, length); }

const WCHAR* LVSERVERMAPPROP_STR::GetText() const
{
    if (!m_wideMade) {
        // Decoded up to the terminator, as the bytes are held.
        m_wide = Utf8_ToWide(m_value.c_str());
        m_wideMade = true;
    }
    return m_wide.c_str();
}

int LVSERVERMAPPROP_STR::GetLength() const
{
    if (m_value.empty() || m_value[0] == 0)
        return 0;
    GetText();
    return (int)m_wide.size();
}

HRESULT LVSERVERMAPPROP_STR::GetBstr(BSTR* out) const
{
    *out = SysAllocString(GetText());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// Orders by UTF-16 length first and by bytes only between equal lengths, so "b" comes before "aa";
// the result is not alphabetical.
int LVSERVERMAPPROP_STR::Compare(const LVSERVERMAPPROP_STR& a, const LVSERVERMAPPROP_STR& b)
{
    int Difference = a.GetLength() - b.GetLength();
    return Difference != 0 ? Difference : strcmp(a.GetNarrowText(), b.GetNarrowText());
}

// Clearing first means that the swaps leave the source with empty values; moving a record onto
// itself empties it.
void LVSERVERMAPPROP_STR::MoveFrom(LVSERVERMAPPROP_STR& source)
{
    Clear();
    m_value.swap(source.m_value);
    m_wide.swap(source.m_wide);
    m_wideMade = source.m_wideMade;
    source.Clear();
}

BOOL LVSERVERMAPPROP_BIN::SetBytes(const void* bytes, DWORD length)
{
    m_bytes.assign((const BYTE*)bytes, (const BYTE*)bytes + length);
    return TRUE;
}

void LVSERVERMAPPROP_LOCALES::Clear()
{
    m_locales.clear();
    m_payload.clear();
}

BOOL LVSERVERMAPPROP_LOCALES::SetLocales(const std::vector<Locale>& locales)
{
    Clear();
    m_locales = locales;
    // No locales means no payload at all, not a count of 0, so the stored form is the bare size of
    // 4.
    if (locales.empty())
        return TRUE;
    // One locale "en" with display name "English" gives 4 + (4 + 2) + (4 + 7) = 21 payload bytes
    // and a stored size of 25.
    PutU32(m_payload, (DWORD)locales.size());
    for (const Locale& Entry : locales)
        for (const std::u16string* Text : {&Entry.Name, &Entry.DisplayName}) {
            std::string Bytes = Wide_ToUtf8(*Text);
            PutU32(m_payload, (DWORD)Bytes.size());
            m_payload.insert(m_payload.end(), Bytes.begin(), Bytes.end());
        }
    return TRUE;
}

BOOL LVSERVERMAPPROP_LOCALES::TakePayload(const BYTE* data, DWORD length)
{
    if (length == 0)
        return TRUE;
    // A payload whose entries overrun it keeps the entries that are whole.
    const BYTE* At = data;
    const BYTE* End = data + length;
    DWORD Count;
    std::vector<Locale> Read;
    if (TakeU32(At, End, Count))
        for (DWORD i = 0; i < Count; i++) {
            Locale Entry;
            DWORD Bytes;
            if (!TakeU32(At, End, Bytes) || (DWORD)(End - At) < Bytes)
                break;
            Entry.Name = Utf8_ToWide(std::string_view((const char*)At, Bytes));
            At += Bytes;
            if (!TakeU32(At, End, Bytes) || (DWORD)(End - At) < Bytes)
                break;
            Entry.DisplayName = Utf8_ToWide(std::string_view((const char*)At, Bytes));
            At += Bytes;
            Read.push_back(std::move(Entry));
        }
    m_locales = std::move(Read);
    // The bytes are kept as they came, so writing the record again gives the same payload even
    // where entries were dropped above.
    m_payload.assign(data, data + length);
    return TRUE;
}
