// Version blocks as VerQueryValueW walks them: the block's length is cut to
// the bytes given (a block from GetFileVersionInfoW never says more than it
// holds), and the names of the input's tail are looked up. Nothing is read
// outside the block, and every answer lies inside it.
#include "win32/win32.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 8 || Size > 0xFFFF)
        return 0;
    // The first byte: how many bytes of the end are the looked-up path.
    size_t PathBytes = (Data[0] % 64) & ~(size_t)1;
    if (PathBytes + 7 > Size)
        return 0;
    size_t BlockSize = Size - 1 - PathBytes;
    BYTE* Block = (BYTE*)malloc(BlockSize);
    memcpy(Block, Data + 1, BlockSize);
    WORD Length = (WORD)(Block[0] | Block[1] << 8);
    if (Length > BlockSize) {
        Block[0] = (BYTE)BlockSize;
        Block[1] = (BYTE)(BlockSize >> 8);
    }
    std::u16string Path;
    for (size_t i = 0; i < PathBytes; i += 2) {
        WCHAR C = (WCHAR)(Data[1 + BlockSize + i] | Data[2 + BlockSize + i] << 8);
        if (C != 0)
            Path.push_back(C);
    }
    static const WCHAR* const Fixed[] = {u"\\", u"\\StringFileInfo\\040704b0\\CompanyName", u"\\VarFileInfo\\Translation"};
    for (const WCHAR* Query : Fixed) {
        LPVOID Value;
        UINT ValueLength;
        if (VerQueryValueW(Block, Query, &Value, &ValueLength) && ((BYTE*)Value < Block || (BYTE*)Value > Block + BlockSize))
            abort();
    }
    LPVOID Value;
    UINT ValueLength;
    if (VerQueryValueW(Block, Path.c_str(), &Value, &ValueLength) &&
        ((BYTE*)Value < Block || (BYTE*)Value > Block + BlockSize))
        abort();
    free(Block);
    return 0;
}
