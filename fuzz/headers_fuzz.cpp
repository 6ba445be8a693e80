// Response header blocks arriving in arbitrary receive blocks: accumulation
// and parsing stay inside their buffers and never take more bytes than they
// were given.
#include "plvhttpclient.h"

#include "fuzzsplit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    FuzzSplit Split(Input, Length);
    HttpHeaderSet Set{};
    const uint8_t* Block;
    unsigned BlockLength;
    while (!Set.Complete && Split.Next(&Block, &BlockLength)) {
        ULONG Consumed = 0;
        HRESULT Result = ResponseHeaders_Accumulate(&Set, Block, BlockLength, &Consumed);
        if (Consumed > BlockLength)
            abort();
        if (Result != 0 && Result != 1)
            break;
    }
    HeaderSet_Clear(&Set);
    return 0;
}
