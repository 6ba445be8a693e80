/*
 * Saving runs a persistent object's Save into a stream over a new global block, detaches the block
 * from the stream and hands it out with its length. Loading goes the other way through a private
 * memory stream, so the object's Load meets exactly its n bytes and then the end.
 */
#include "support/objectstream.h"

#include "support/comerror.h"
#include "support/comptr.h"

HRESULT LvSaveObjectToHGlobal(IUnknown* object, DWORD flags, HGLOBAL* block, ULONG* size)
{
    if (object == NULL || block == NULL || size == NULL)
        return E_POINTER;
    *block = NULL;
    *size = 0;
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    // The stream leaves its block to the caller.
    LvComPtr<IStream> Stream;
    HRESULT Hr = CreateStreamOnHGlobal(NULL, FALSE, Stream.Put());
    if (SUCCEEDED(Hr))
        Hr = Persist->Save(Stream.Get(), (BOOL)flags);
    Persist.Reset();
    HGLOBAL Block = NULL;
    ULARGE_INTEGER End = {};
    if (Stream) {
        LARGE_INTEGER Zero = {};
        // Fetched even after a failed Save: the stream was created not to free its block, so the
        // failure path below needs the handle.
        HRESULT Got = GetHGlobalFromStream(Stream.Get(), &Block);
        if (SUCCEEDED(Hr))
            Hr = FAILED(Got) ? Got : Stream->Seek(Zero, STREAM_SEEK_END, &End);
        Stream.Reset();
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
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    LvComPtr<IStream> Copy;
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, Copy.Put());
    if (SUCCEEDED(Hr)) {
        ULARGE_INTEGER Wanted, Read = {}, Written = {};
        Wanted.QuadPart = n;
        Hr = stream->CopyTo(Copy.Get(), Wanted, &Read, &Written);
        // CopyTo can succeed on a short source: with n 100 and 60 bytes left, Read is 60 and
        // nothing is loaded.
        if (SUCCEEDED(Hr) && (Read.QuadPart != n || Written.QuadPart != n))
            Hr = E_FAIL;
    }
    if (SUCCEEDED(Hr)) {
        LARGE_INTEGER Zero = {};
        // The copy left the position at n, and Load reads from the current position.
        Hr = Copy->Seek(Zero, STREAM_SEEK_SET, NULL);
    }
    if (SUCCEEDED(Hr))
        Hr = Persist->Load(Copy.Get());
    return Hr;
}
