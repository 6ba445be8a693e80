// Image files as the picture and icon loaders read them: every reader
// (BMP, ICO, PNG, JPEG, GIF) takes the same bytes, copied to a buffer of
// exactly their size so that any read past the end is seen; what a reader
// accepts has one pixel per point of its size.
#include "gdi/decode.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 0x40000)
        return 0;
    std::vector<uint8_t> Exact(Data, Data + Size);
    for (const char* Kind : {"bmp", "ico", "png", "jpeg", "gif"}) {
        GdiImage Image;
        if (!Gdi_DecodeImage(Kind, Exact.data(), Exact.size(), 16, 16, Image))
            continue;
        if (!Gdi_ImageSizeFits(Image.Width, Image.Height) ||
            Image.Pixels.size() != (size_t)Image.Width * Image.Height ||
            (!Image.Mask.empty() && Image.Mask.size() != Image.Pixels.size()))
            abort();
    }
    return 0;
}
