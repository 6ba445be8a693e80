#include "gateway/base/persiststream.h"
#include "gateway/http/contentdata.h"

#include "support/comptr.h"
#include "support/wstring.h"

#include <algorithm>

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
    return *(const BYTE*)record == version ? S_OK : E_INVALIDARG;
}

HRESULT Stream_ReadWide(IStream* stream, DWORD chars, WString& text)
{
    text.Clear();
    if (chars == 0)
        return S_OK;
    std::u16string Read(chars, u'\0');
    HRESULT Hr = Stream_ReadExact(stream, Read.data(), chars * sizeof(WCHAR));
    if (SUCCEEDED(Hr) && !text.AssignCount((const WCHAR*)Read.data(), (int)chars))
        Hr = E_OUTOFMEMORY;
    return Hr;
}

HRESULT MessageRecord_HeaderBytes(CHttpMessageHeaderBuffer* header, std::string& out)
{
    out.clear();
    if (header == NULL || header->GetLength() == 0)
        return S_OK;
    LvComPtr<IStream> Stream;
    DWORD Size = 0;
    HRESULT Hr = header->SaveToStream(Stream.Put(), &Size);
    if (FAILED(Hr))
        return Hr;
    Hr = Stream_ReadAll(Stream.Get(), out, Size);
    return Hr;
}

HRESULT MessageRecord_BodyBytes(CHttpContentData* body, std::string& out)
{
    out.clear();
    if (body == NULL || body->GetSize() == 0)
        return S_OK;
    if (body->GetSize() > 0xFFFFFFFFull)
        return STG_E_MEDIUMFULL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = body->CloneStream(Stream.Put());
    if (FAILED(Hr))
        return Hr;
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        Hr = Stream_ReadAll(Stream.Get(), out, body->GetSize());
    return Hr;
}

HRESULT MessageRecord_ReadBody(IStream* stream, ULONG bytes, CHttpContentData* body)
{
    char Chunk[65536];
    while (bytes != 0) {
        ULONG Part = std::min<ULONG>(bytes, sizeof Chunk);
        HRESULT Hr = Stream_ReadExact(stream, Chunk, Part);
        if (SUCCEEDED(Hr))
            Hr = body->Write(Chunk, Part);
        if (FAILED(Hr))
            return Hr;
        bytes -= Part;
    }
    return S_OK;
}
