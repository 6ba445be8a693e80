// The gateway's header parser and chunked decoder fed hostile replies in
// arbitrary receive blocks: nothing is read or written out of bounds, the
// body never holds more bytes than were received, and every question the
// transport asks of the parsed header answers.
#include "gateway/http/responsedecoder.h"

#include "fuzzsplit.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Length)
{
    FuzzSplit Split(Input, Length);
    CHttpMessageHeaderBuffer Header;
    CHttpContentDataStream Body(&Header, FALSE);
    HttpResponseDecoder Decoder(&Header, &Body);
    Decoder.Init();
    const uint8_t* Block;
    unsigned BlockLength;
    ULONGLONG Fed = 0;
    while (Split.Next(&Block, &BlockLength)) {
        Decoder.ProcessData((const char*)Block, BlockLength);
        Fed += BlockLength;
        if (Body.GetSize() > Fed)
            abort();
    }
    std::string Text;
    for (int i = 0; i < 4; i++)
        Header.GetAuthChallenge(i, Text);
    Header.GetAuthScheme(0);
    Header.GetBodyKind();
    Header.GetServerVersion();
    int Type = 0;
    Header.GetLvHandle(&Type);
    Header.GetValue("set-cookie", Text);
    char* Copy = NULL;
    if (Header.GetTextA(&Copy) == S_OK)
        delete[] Copy;
    Body.Close();
    return 0;
}
