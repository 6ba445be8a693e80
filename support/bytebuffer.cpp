/*
 * Holds a zeroed block for callers to fill through Data, and writes it to a stream without its
 * closing zero byte.
 */
#include "support/bytebuffer.h"

int ByteBuffer::Reserve(DWORD n)
{
    free(Data);
    Size = 0;
    // At least one byte is asked for, so NULL means lack of memory.
    Data = (BYTE*)calloc(n != 0 ? n : 1, 1);
    if (Data == NULL)
        return 0;
    Size = n;
    return 1;
}

HRESULT ByteBuffer::WriteToStream(IStream* stream) const
{
    if (Data != NULL && Size > 0) {
        ULONG Length = Data[Size - 1] == 0 ? Size - 1 : Size;
        ULONG Written = 0;
        HRESULT Hr = stream->Write(Data, Length, &Written);
        if (FAILED(Hr))
            return Hr;
        if (Written < Length)
            return E_FAIL;
    }
    return stream->Commit(0);
}
