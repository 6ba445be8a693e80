// The chunked decoder fed hostile framing in arbitrary receive blocks: it
// never reads or writes out of bounds and never yields more bytes than it
// was given.
#include "plvhttpclient.h"

#include "fuzzsplit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    FuzzSplit Split(Input, Length);
    HttpChunkState State{};
    ByteBuffer Out;
    ByteBuffer_Init(&Out, 1);
    const uint8_t* Block;
    unsigned BlockLength;
    size_t Fed = 0;
    HRESULT Result = 1;
    while (Result == 1 && Split.Next(&Block, &BlockLength)) {
        Result = Chunked_Decode(&State, Block, BlockLength, &Out);
        Fed += BlockLength;
        if (Out.Used > Fed)
            abort();
    }
    if (Result == 0 && !State.Done)
        abort();
    ByteBuffer_Free(&Out);
    return 0;
}
