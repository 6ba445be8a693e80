// Whole replies arriving in arbitrary receive blocks, as the exchange feeds
// them: header block, framing, body storage and completeness, then what a
// caller reads from a byte-range reply. Nothing may read or write outside
// its buffers, whatever the peer sends.
#include "plvhttpclient.h"

#include "fuzzsplit.h"

#include <cstdlib>

namespace {

// A byte-range reply is taken apart the way the ranged read does it.
void ReadRanges(PlvHttpResponse* Response)
{
    HttpRangeInfo Range{};
    if (PlvHttpResponse_GetMultipartBoundary(Response)) {
        PlvHttpResponse_ExtractRangeData(Response, NULL, 0, &Range);
        static UCHAR Data[4096];
        PlvHttpResponse_ExtractRangeData(Response, Data, sizeof(Data), &Range);
        PlvHttpResponse_ParseContentRange(Response, &Range);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    FuzzSplit Split(Input, Length);
    PlvHttpResponse* Response = PlvHttpResponse_New();
    if (Response == NULL)
        abort();
    const uint8_t* Block;
    unsigned BlockLength;
    while (Split.Next(&Block, &BlockLength)) {
        if (PlvHttpResponse_ProcessReceived(Response, Block, BlockLength) < 0)
            break;
        if (PlvHttpResponse_IsComplete(Response))
            break;
    }
    if (Response->Body != NULL) {
        ULONGLONG BodyLength = 0;
        RequestBody_GetLength(Response->Body, &BodyLength);
        if (BodyLength > Length)
            abort();
        RequestBody_GetText(Response->Body);
        HttpBody_FindClosingElement(Response->Body, "multistatus");
        ReadRanges(Response);
    }
    PlvHttpResponse_Release(Response);
    return 0;
}
