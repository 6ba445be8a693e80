// Cuts a fuzz input into receive blocks: the first two bytes give the sizes
// of the blocks (alternating, 1 to 256 bytes), the rest is the wire data.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzSplit {
    const uint8_t* Data;
    size_t Size;
    size_t Sizes[2];
    size_t Position;
    size_t Turn;

    FuzzSplit(const uint8_t* Input, size_t Length)
        : Data(Input + (Length < 2 ? Length : 2)), Size(Length < 2 ? 0 : Length - 2),
          Sizes{Length > 0 ? size_t(Input[0]) + 1 : 1, Length > 1 ? size_t(Input[1]) + 1 : 1}, Position(0), Turn(0)
    {
    }

    // The next block, false when the data is used up.
    bool Next(const uint8_t** Block, unsigned* Length)
    {
        if (Position >= Size)
            return false;
        size_t Take = Sizes[Turn++ % 2];
        if (Take > Size - Position)
            Take = Size - Position;
        *Block = Data + Position;
        *Length = (unsigned)Take;
        Position += Take;
        return true;
    }
};
