/*
 * Copies a message's header and body between their stores and plain bytes, for records that are
 * saved and loaded. Saving collects each part into a string, which stays empty for a missing or
 * empty store. Loading goes the other way and streams the body into its store piece by piece.
 */
#include "gateway/http/messagerecord.h"
#include "gateway/base/persiststream.h"
#include "gateway/http/contentdata.h"

#include "support/comptr.h"

#include <algorithm>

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
    // Records keep the body size in a 32-bit count, so a larger body is refused before any
    // copying.
    if (body->GetSize() > 0xFFFFFFFFull)
        return STG_E_MEDIUMFULL;
    LvComPtr<IStream> Stream;
    HRESULT Hr = body->CloneStream(Stream.Put());
    if (FAILED(Hr))
        return Hr;
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Reading must start at the first byte, wherever the clone stands.
    Hr = Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        Hr = Stream_ReadAll(Stream.Get(), out, body->GetSize());
    return Hr;
}

HRESULT MessageRecord_ReadBody(IStream* stream, ULONG bytes, CHttpContentData* body)
{
    char Chunk[65536];
    while (bytes != 0) {
        // A body of 100000 bytes goes over as 65536 and then 34464; an error leaves the earlier
        // chunks in the store.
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
