/*
 * Reads pieces of stream records strictly: a read that succeeds but delivers too few bytes becomes
 * E_FAIL.
 */
#include "gateway/base/persiststream.h"

#include "support/wstring.h"

#include <string>

HRESULT Stream_ReadExact(IStream* stream, void* buffer, ULONG bytes)
{
    ULONG Read = 0;
    HRESULT Hr = stream->Read(buffer, bytes, &Read);
    return FAILED(Hr) ? Hr : Read == bytes ? S_OK : E_FAIL;
}

HRESULT Stream_ReadRecord(IStream* stream, void* record, ULONG bytes, BYTE version)
{
    ULONG Read = 0;
    HRESULT Hr = stream->Read(record, bytes, &Read);
    if (FAILED(Hr))
        return Hr;
    if (Read < bytes)
        return E_FAIL;
    // The version is the record's first byte, so bytes must be at least 1.
    return *(const BYTE*)record == version ? S_OK : E_INVALIDARG;
}

HRESULT Stream_ReadWide(IStream* stream, DWORD chars, WString& text)
{
    text.Clear();
    if (chars == 0)
        return S_OK;
    // The characters go to a separate buffer first, so text stays empty when the read fails.
    std::u16string Read(chars, u'\0');
    HRESULT Hr = Stream_ReadExact(stream, Read.data(), chars * sizeof(WCHAR));
    if (SUCCEEDED(Hr) && !text.AssignCount((const WCHAR*)Read.data(), (int)chars))
        Hr = E_OUTOFMEMORY;
    return Hr;
}
