#include "support/objectstream.h"

HRESULT LvSaveObjectToHGlobal(IUnknown* object, DWORD flags, HGLOBAL* block, ULONG* size)
{
    if (object == NULL || block == NULL || size == NULL)
        return E_POINTER;
    *block = NULL;
    *size = 0;
    IPersistStream* Persist = NULL;
    HRESULT Hr = object->QueryInterface(IID_IPersistStream, (void**)&Persist);
    if (FAILED(Hr))
        return Hr;
    // The stream leaves its block to the caller.
    IStream* Stream = NULL;
    Hr = CreateStreamOnHGlobal(NULL, FALSE, &Stream);
    if (SUCCEEDED(Hr))
        Hr = Persist->Save(Stream, (BOOL)flags);
    Persist->Release();
    HGLOBAL Block = NULL;
    ULARGE_INTEGER End = {};
    if (Stream != NULL) {
        LARGE_INTEGER Zero = {};
        HRESULT Got = GetHGlobalFromStream(Stream, &Block);
        if (SUCCEEDED(Hr))
            Hr = FAILED(Got) ? Got : Stream->Seek(Zero, STREAM_SEEK_END, &End);
        Stream->Release();
    }
    if (SUCCEEDED(Hr) && End.QuadPart > 0xFFFFFFFF)
        Hr = E_OUTOFMEMORY;
    if (FAILED(Hr)) {
        if (Block != NULL)
            GlobalFree(Block);
        return Hr;
    }
    *block = Block;
    *size = (ULONG)End.QuadPart;
    return S_OK;
}

HRESULT LvLoadObjectFromStream(IStream* stream, ULONG n, IUnknown* object)
{
    if (stream == NULL || object == NULL)
        return E_POINTER;
    IPersistStream* Persist = NULL;
    HRESULT Hr = object->QueryInterface(IID_IPersistStream, (void**)&Persist);
    if (FAILED(Hr))
        return Hr;
    IStream* Copy = NULL;
    Hr = CreateStreamOnHGlobal(NULL, TRUE, &Copy);
    if (SUCCEEDED(Hr)) {
        ULARGE_INTEGER Wanted, Read = {}, Written = {};
        Wanted.QuadPart = n;
        Hr = stream->CopyTo(Copy, Wanted, &Read, &Written);
        if (SUCCEEDED(Hr) && (Read.QuadPart != n || Written.QuadPart != n))
            Hr = E_FAIL;
    }
    if (SUCCEEDED(Hr)) {
        LARGE_INTEGER Zero = {};
        Hr = Copy->Seek(Zero, STREAM_SEEK_SET, NULL);
    }
    if (SUCCEEDED(Hr))
        Hr = Persist->Load(Copy);
    if (Copy != NULL)
        Copy->Release();
    Persist->Release();
    return Hr;
}
