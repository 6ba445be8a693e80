// PNG through libpng's simplified reader, which checks the chunks' check
// values; their lengths are checked here first, up to the closing chunk the
// library does not wait for.
#include "decode.h"

#include <png.h>

namespace {
bool ChunksFit(const uint8_t* Data, size_t Size)
{
    size_t At = 8;
    while (Size - At >= 12) {
        size_t Length = ((size_t)Data[At] << 24) | (Data[At + 1] << 16) | (Data[At + 2] << 8) | Data[At + 3];
        if (Length > Size - At - 12)
            return false;
        if (memcmp(Data + At + 4, "IEND", 4) == 0)
            return true;
        At += Length + 12;
    }
    return false;
}
}

bool Gdi_DecodePng(const uint8_t* Data, size_t Size, GdiImage& Image)
{
    if (Size < 8 || !ChunksFit(Data, Size))
        return false;
    png_image Png = {};
    Png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&Png, Data, Size))
        return false;
    bool HasAlpha = (Png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    Png.format = PNG_FORMAT_BGRA;
    if (!Gdi_ImageSizeFits(Png.width, Png.height)) {
        png_image_free(&Png);
        return false;
    }
    Image = GdiImage();
    Image.Width = (int)Png.width;
    Image.Height = (int)Png.height;
    Image.Pixels.resize((size_t)Png.width * Png.height);
    if (!png_image_finish_read(&Png, NULL, Image.Pixels.data(), 0, NULL)) {
        png_image_free(&Png);
        return false;
    }
    Image.Alpha = HasAlpha;
    if (!HasAlpha)
        for (GdiPixel& Pixel : Image.Pixels)
            Pixel &= 0xFFFFFF;
    return true;
}
