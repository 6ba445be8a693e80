// The stream records of the gateway's client request and server response
// loaded from hostile bytes: no count makes a load read or allocate beyond
// what the stream holds, and a record that loaded saves and loads again.
#include "gateway/http/clientrequest.h"
#include "gateway/http/serverresponse.h"

#include <cstdlib>

namespace {

IStream* StreamOf(const uint8_t* bytes, size_t length)
{
    IStream* Stream = NULL;
    if (FAILED(CreateStreamOnHGlobal(NULL, TRUE, &Stream)))
        abort();
    Stream->Write(bytes, (ULONG)length, NULL);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    return Stream;
}

// Loaded, saved with the body and loaded again into a fresh object.
template <typename T> void RoundTrip(const uint8_t* bytes, size_t length, DWORD bodyFlag)
{
    IStream* Input = StreamOf(bytes, length);
    T* First = new T;
    if (First->LoadStream(Input) == S_OK) {
        IStream* Saved = StreamOf(NULL, 0);
        if (First->SaveStream(Saved, bodyFlag) != S_OK)
            abort();
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Saved->Seek(Zero, STREAM_SEEK_SET, NULL);
        T* Second = new T;
        if (Second->LoadStream(Saved) != S_OK)
            abort();
        Second->Release();
        Saved->Release();
    }
    First->Release();
    Input->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    if (Length == 0)
        return 0;
    if (Input[0] & 1)
        RoundTrip<CServerResponse>(Input + 1, Length - 1, 0x08000000);
    else
        RoundTrip<CClientRequest>(Input + 1, Length - 1, 0x04000000);
    return 0;
}
