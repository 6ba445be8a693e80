// Image files read into pixels: BMP and ICO of our own, PNG through libpng,
// JPEG through libjpeg, GIF (its first frame) through giflib. Every reader
// takes the whole file in memory and refuses one whose header, sizes or
// chunks do not fit it; none reads past the end.
#pragma once

#include "gdiint.h"

#include <string>

struct GdiImage {
    int Width = 0;
    int Height = 0;
    std::vector<GdiPixel> Pixels;    // top-down rows, straight alpha
    bool Alpha = false;              // the alpha bytes count (else they are 0)
    std::vector<uint8_t> Mask;       // an icon's AND mask, 1 where the screen shows through
    int BitCount = 32;               // the file's depth, and its colour table below 16 bits
    std::vector<RGBQUAD> Colors;
    bool Cursor = false;
    DWORD HotX = 0;
    DWORD HotY = 0;
};

// The kind of image a file holds by its first bytes, "" for none known.
std::string Gdi_ImageKind(const uint8_t* Data, size_t Size);
// By kind: "bmp", "ico" (a cursor too; the image nearest Cx by Cy, the
// first when both are 0), "png", "jpeg", "gif".
bool Gdi_DecodeImage(const std::string& Kind, const uint8_t* Data, size_t Size, int Cx, int Cy, GdiImage& Image);

bool Gdi_DecodeBmp(const uint8_t* Data, size_t Size, GdiImage& Image);
// A DIB as a file or an icon holds it from its header on; Bits is the
// offset of the pixels from Data (0: after the colour table). An icon's has
// twice the height, the image above its AND mask.
bool Gdi_DecodeDib(const uint8_t* Data, size_t Size, size_t Bits, bool Icon, GdiImage& Image);
bool Gdi_DecodeIco(const uint8_t* Data, size_t Size, int Cx, int Cy, GdiImage& Image);
// One image of an icon or cursor: a DIB with its AND mask, or a PNG; the
// mask from the alpha where the image has none.
bool Gdi_DecodeIconImage(const uint8_t* Data, size_t Size, GdiImage& Image);
// Of an icon directory's images, the index of the one nearest Cx by Cy
// (the first of the nearest; the first of all when both are 0).
struct GdiIconEntry {
    int Width;
    int Height;
};
size_t Gdi_ChooseIconImage(const std::vector<GdiIconEntry>& Entries, int Cx, int Cy);
bool Gdi_DecodePng(const uint8_t* Data, size_t Size, GdiImage& Image);
bool Gdi_DecodeJpeg(const uint8_t* Data, size_t Size, GdiImage& Image);
bool Gdi_DecodeGif(const uint8_t* Data, size_t Size, GdiImage& Image);

// The largest side and pixel count a reader accepts.
constexpr int GdiMaxSide = 0x4000;
constexpr size_t GdiMaxPixels = size_t(1) << 26;
bool Gdi_ImageSizeFits(int64_t Width, int64_t Height);

// Objects of a decoded image, under Gdi_Lock: a bitmap of the display's
// depth (or a DIB section of the file's with Dib), an icon with its mask
// (made from the alpha when the file has none).
std::shared_ptr<GdiBitmap> Gdi_BitmapOfImage(const GdiImage& Image, bool Dib);
std::shared_ptr<GdiIcon> Gdi_IconOfImage(const GdiImage& Image);
// The icon of the image at Cx by Cy (0: the image's own), its pixels
// stretched by nearest neighbour; NULL with the last error set.
std::shared_ptr<GdiIcon> Gdi_SizedIconOfImage(const GdiImage& Image, int Cx, int Cy);

// The icon as a one-image icon file, 32 bits with its mask, under
// Gdi_Lock; false for a black and white icon (no colour image).
bool Gdi_IconFile(const GdiIcon& Icon, std::vector<uint8_t>& Out);

// A module's icon or cursor resource at Cx by Cy (0: the chosen image's
// own size), not under Gdi_Lock. Shared: one handle per module, id, kind
// and size for the life of the process, which DestroyIcon leaves alone.
HICON Gdi_LoadResourceIcon(HMODULE Module, LPCWSTR Name, bool Cursor, int Cx, int Cy, bool Shared);
