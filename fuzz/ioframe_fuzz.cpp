// The control-device frame reader, both directions, fed in random cuts: it
// never reads past what it was given and every frame it hands on checks out.
#include "fuzzsplit.h"

#include "iomgr/ioframe.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    for (bool FromHost : {false, true}) {
        FuzzSplit Split(Data, Size);
        IoFrameReader Reader(FromHost);
        const uint8_t* Block;
        unsigned Length;
        while (Split.Next(&Block, &Length)) {
            bool Good = Reader.Feed(Block, Length, [](const IoFrameHead* Head) {
                if (Head->Length < sizeof(IoFrameHead) || Head->Length > IoFrameMaxLength)
                    abort();
                if (Head->Kind == IoFrameControl) {
                    IoFrameControlBody Body;
                    memcpy(&Body, Head + 1, sizeof Body);
                    if (sizeof(IoFrameHead) + sizeof Body + Body.InputLength != Head->Length)
                        abort();
                }
            });
            if (!Good)
                break;
        }
    }
    return 0;
}
