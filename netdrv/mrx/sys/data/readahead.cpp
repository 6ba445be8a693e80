// The read-ahead block of ranged server reads: large files need few requests.
#include "tempread.h"

#include "devstate.h"

// Doubles the minimum block until it reaches a tenth of the file, or takes ReadBlockSize when the
// tenth exceeds that; small files and Plain reads keep the minimum.
PlvReadAheadBlock PlvReadAhead_GetBlock(const PlvDeviceState* State, LONGLONG FileSize, BOOLEAN Plain)
{
    ULONGLONG Largest = State->ReadBlockSize;
    ULONGLONG Block = PLV_READAHEAD_MIN_BLOCK;
    if (Largest >= PLV_READAHEAD_MIN_BLOCK && !Plain && FileSize > (LONGLONG)PLV_READAHEAD_MIN_BLOCK) {
        ULONGLONG Tenth = (ULONGLONG)FileSize / 10;
        if (Tenth > 0xFFFFFFFFULL || Tenth > Largest) {
            Block = Largest;
        } else {
            // A tenth of 2.5 minimum blocks doubles twice, to 4.
            while (Block < Tenth)
                Block <<= 1;
        }
    }
    PlvReadAheadBlock Out;
    Out.BlockSize = Block;
    Out.LowBits = Block - 1;
    Out.AlignMask = -(LONGLONG)Block;
    return Out;
}
