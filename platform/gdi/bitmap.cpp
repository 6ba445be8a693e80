// Bitmaps: device bitmaps, DIB sections and their pixels.
#include "gdiint.h"

namespace {
// Large enough for any picture the programs show; keeps sizes in 32 bits.
constexpr int MaxSide = 0x8000;
// A side limit alone would let 32768 by 32768 pixels at 32 bits through, which is 4 GiB; this cap
// refuses that, while the same sides at 1 bit take 128 MiB and pass.
constexpr size_t MaxBytes = size_t(1) << 30;

bool Supported(int BitCount)
{
    return BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 24 || BitCount == 32;
}

// The squared distance over red, green and blue, by which Set picks a palette entry. The pixel's
// top byte plays no part. The largest result is 3 · 255² = 195075, so an int holds it.
int Distance(const RGBQUAD& Quad, GdiPixel Pixel)
{
    int R = Quad.rgbRed - (int)((Pixel >> 16) & 0xFF);
    int G = Quad.rgbGreen - (int)((Pixel >> 8) & 0xFF);
    int B = Quad.rgbBlue - (int)(Pixel & 0xFF);
    return R * R + G * G + B * B;
}

// Sets ERROR_INVALID_HANDLE for a handle that names nothing or another kind of object. The shared
// pointer keeps the bitmap alive while the caller works on its pixels.
std::shared_ptr<GdiBitmap> BitmapOf(const void* Handle)
{
    auto Object = Gdi_Shared(Handle);
    if (Object == nullptr || Object->Kind != GdiKind::Bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<GdiBitmap>(Object);
}

// The header of a DIB that the transfer calls read or write: its size,
// depth and row order, and the stride of its rows.
bool DibLayout(const BITMAPINFOHEADER& Header, int& Width, int& Height, bool& TopDown, LONG& Stride)
{
    // The bounds on both sides come before the arithmetic: they keep the negation of a negative
    // height and the stride below within an int. A negative height is how a DIB says that its
    // first row is the top one.
    if (Header.biSize < sizeof(BITMAPINFOHEADER) || Header.biWidth <= 0 || Header.biWidth > MaxSide ||
        Header.biHeight == 0 || Header.biHeight < -MaxSide || Header.biHeight > MaxSide ||
        Header.biPlanes != 1 || !Supported(Header.biBitCount))
        return false;
    Width = Header.biWidth;
    Height = Header.biHeight < 0 ? -Header.biHeight : Header.biHeight;
    TopDown = Header.biHeight < 0;
    // Rows are padded to 32 bits. Ten pixels at 24 bits are 240 bits: (240 + 31) / 32 = 8 words,
    // so 32 bytes, the last two of them padding.
    Stride = ((Width * Header.biBitCount + 31) / 32) * 4;
    return true;
}
}

// Gives the pixel as blue in the low byte, then green, red and, at 32 bits, the alpha byte on top;
// the other depths give 0 there. X is not checked here, so callers must keep it within the bitmap.
GdiPixel GdiBitmap::Get(int X, int Y) const
{
    const uint8_t* At = Row(Y);
    switch (BitCount) {
    case 32:
        At += X * 4;
        return At[0] | (At[1] << 8) | (At[2] << 16) | ((GdiPixel)At[3] << 24);
    case 24:
        At += X * 3;
        return At[0] | (At[1] << 8) | (At[2] << 16);
    }
    // The leftmost pixel sits in the highest bits of its byte. At 4 bits X = 5 is the low half of
    // byte 2; at 1 bit X = 10 is byte 1 shifted right by 5.
    int Index = BitCount == 8 ? At[X] : BitCount == 4 ? (At[X / 2] >> (X % 2 ? 0 : 4)) & 0xF
                                                       : (At[X / 8] >> (7 - X % 8)) & 1;
    // A palette may be shorter than the depth allows, as CreateDIBSection cuts it to biClrUsed, so
    // an index past its end reads as black.
    if ((size_t)Index >= Colors.size())
        return 0;
    const RGBQUAD& Quad = Colors[Index];
    return Quad.rgbBlue | (Quad.rgbGreen << 8) | (Quad.rgbRed << 16);
}

// Stores the pixel unchanged at 32 bits, without its top byte at 24, and as the index of the
// nearest palette colour below that. Reading it back through Get may therefore give another colour
// than was written.
void GdiBitmap::Set(int X, int Y, GdiPixel Pixel)
{
    uint8_t* At = Row(Y);
    switch (BitCount) {
    case 32:
        At += X * 4;
        At[0] = Pixel & 0xFF, At[1] = (Pixel >> 8) & 0xFF, At[2] = (Pixel >> 16) & 0xFF, At[3] = Pixel >> 24;
        return;
    case 24:
        At += X * 3;
        At[0] = Pixel & 0xFF, At[1] = (Pixel >> 8) & 0xFF, At[2] = (Pixel >> 16) & 0xFF;
        return;
    }
    // The strict comparison keeps the lowest index on a tie, so a palette whose entries are all
    // alike gives index 0.
    int Best = 0;
    for (size_t i = 1; i < Colors.size(); i++)
        if (Distance(Colors[i], Pixel) < Distance(Colors[Best], Pixel))
            Best = (int)i;
    if (BitCount == 8) {
        At[X] = (uint8_t)Best;
    } else if (BitCount == 4) {
        int Shift = X % 2 ? 0 : 4;
        // The byte is shared with the neighbouring pixel, so its own four bits are cleared first
        // and the other half is written back as it was.
        At[X / 2] = (uint8_t)((At[X / 2] & ~(0xF << Shift)) | (Best << Shift));
    } else {
        int Shift = 7 - X % 8;
        At[X / 8] = (uint8_t)((At[X / 8] & ~(1 << Shift)) | (Best << Shift));
    }
}

// Makes a zeroed bitmap that has no handle yet; callers that need one pass it to Gdi_Insert. On
// failure it sets the last error and returns null. Dib decides the row padding and whether TopDown
// counts: device bitmaps are top-down whatever is passed.
std::shared_ptr<GdiBitmap> Gdi_NewBitmap(int Width, int Height, int BitCount, bool Dib, bool TopDown)
{
    if (Width <= 0 || Height <= 0 || Width > MaxSide || Height > MaxSide || !Supported(BitCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto Bitmap = std::make_shared<GdiBitmap>();
    Bitmap->Width = Width;
    Bitmap->Height = Height;
    Bitmap->BitCount = BitCount;
    Bitmap->Dib = Dib;
    Bitmap->TopDown = Dib ? TopDown : true;
    // Device bitmaps pad rows to 16 bits, DIBs to 32.
    Bitmap->Stride = Dib ? ((Width * BitCount + 31) / 32) * 4 : ((Width * BitCount + 15) / 16) * 2;
    // Widened before multiplying, since the largest stride times the largest height, 131072 ·
    // 32768, does not fit in 32 bits.
    size_t Bytes = (size_t)Bitmap->Stride * Height;
    if (Bytes > MaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Bitmap->Bits.assign(Bytes, 0);
    // At 1 bit, 0 is black and 1 is white from the start, so Set works at once. At 4 and 8 bits
    // the 16 or 256 entries are all black until the caller fills them in.
    if (BitCount == 1)
        Bitmap->Colors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    else if (BitCount <= 8)
        Bitmap->Colors.assign(size_t(1) << BitCount, RGBQUAD{0, 0, 0, 0});
    return Bitmap;
}

// Copies with scaling by taking one source pixel for each target pixel, without averaging. It goes
// through Get and Set, so source and copy may differ in depth and row padding.
std::shared_ptr<GdiBitmap> Gdi_CopyBitmap(const GdiBitmap& From, int Width, int Height, bool Dib, int BitCount)
{
    auto Copy = Gdi_NewBitmap(Width, Height, BitCount, Dib, From.TopDown);
    if (Copy == nullptr)
        return nullptr;
    // The palette must be in place before the first Set, which searches it for the nearest colour.
    if (BitCount == From.BitCount)
        Copy->Colors = From.Colors;
    // The product is taken in 64 bits before the division. From 10 columns to 4, the columns read
    // are 0, 2, 5 and 7; the result stays below From's width, as X stays below Width.
    for (int Y = 0; Y < Height; Y++)
        for (int X = 0; X < Width; X++)
            Copy->Set(X, Y, From.Get((int)((int64_t)X * From.Width / Width), (int)((int64_t)Y * From.Height / Height)));
    return Copy;
}

// Takes 1 and 32 bits per pixel. The caller's rows must be padded to 16 bits, as the new bitmap's
// are, since they are copied as one block: a mono row of 10 pixels takes 2 bytes, and lpBits must
// hold stride times height.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits)
{
    if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto Bitmap = Gdi_NewBitmap(nWidth, nHeight, (int)nBitCount, false, true);
    if (Bitmap == nullptr)
        return NULL;
    if (lpBits != NULL)
        memcpy(Bitmap->Bits.data(), lpBits, Bitmap->Bits.size());
    return (HBITMAP)Gdi_Insert(Bitmap);
}

// Gives a mono bitmap when the context's surface is mono and a 32-bit one otherwise, also when
// there is no surface. A memory context from CreateCompatibleDC starts with a 1 by 1 mono bitmap,
// so asking it before selecting another gives mono.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto* Dc = Gdi_Get<GdiDc>(hdc, GdiKind::Dc);
    if (Dc == nullptr)
        return NULL;
    GdiBitmap* Surface = Gdi_Surface(Dc);
    auto Bitmap = Gdi_NewBitmap(cx, cy, Surface != nullptr && Surface->BitCount == 1 ? 1 : 32, false, true);
    return Bitmap != nullptr ? (HBITMAP)Gdi_Insert(Bitmap) : NULL;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset)
{
    // Cleared before the checks, so the caller sees NULL after a failure on whichever path.
    if (ppvBits != NULL)
        *ppvBits = NULL;
    int Width, Height;
    bool TopDown;
    LONG Stride;
    if (pbmi == NULL || usage != DIB_RGB_COLORS || hSection != NULL || !DibLayout(pbmi->bmiHeader, Width, Height,
                                                                                  TopDown, Stride)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    const BITMAPINFOHEADER& Header = pbmi->bmiHeader;
    bool Masks = Header.biCompression == BI_BITFIELDS && Header.biBitCount == 32;
    if (Header.biCompression != BI_RGB && !Masks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (Masks) {
        const DWORD* Fields = (const DWORD*)((const BYTE*)pbmi + Header.biSize);
        // Get and Set have a fixed order of bytes, so the masks are accepted where they describe
        // just that: red in bits 16 to 23, green in 8 to 15, blue in 0 to 7.
        if (Fields[0] != 0xFF0000 || Fields[1] != 0xFF00 || Fields[2] != 0xFF) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return NULL;
        }
    }
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto Bitmap = Gdi_NewBitmap(Width, Height, Header.biBitCount, true, TopDown);
    if (Bitmap == nullptr)
        return NULL;
    if (!Bitmap->Colors.empty()) {
        // biClrUsed of 0, or one not below the full size, means the full table. At 8 bits, 16 used
        // colours leave a palette of 16, and Get reads higher indexes as black.
        size_t Used = Header.biClrUsed != 0 && Header.biClrUsed < Bitmap->Colors.size() ? Header.biClrUsed
                                                                                        : Bitmap->Colors.size();
        const RGBQUAD* Table = (const RGBQUAD*)((const BYTE*)pbmi + Header.biSize);
        Bitmap->Colors.assign(Table, Table + Used);
    }
    // The caller draws straight into the bitmap's own storage. The pointer holds as long as the
    // bitmap lives and Bits is not resized or reassigned.
    if (ppvBits != NULL)
        *ppvBits = Bitmap->Bits.data();
    return (HBITMAP)Gdi_Insert(Bitmap);
}

// Works in three ways: with no buffer and a bit count of 0 it describes the bitmap in the header,
// with no buffer and a full header it fills in biSizeImage, and with a buffer it copies lines out
// at 24 or 32 bits, converting through Get.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto Bitmap = BitmapOf(hbm);
    if (Bitmap == nullptr || Gdi_Get<GdiDc>(hdc, GdiKind::Dc) == nullptr)
        return 0;
    if (lpbmi == NULL || usage != DIB_RGB_COLORS || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& Header = lpbmi->bmiHeader;
    if (lpvBits == NULL && Header.biBitCount == 0) {
        // The positive height describes a bottom-up DIB, whichever way the bitmap keeps its rows.
        // biSize is carried over, as it is the caller's statement of how large its header is.
        Header = {Header.biSize, Bitmap->Width, Bitmap->Height, 1, (WORD)Bitmap->BitCount, BI_RGB,
                  (DWORD)(((Bitmap->Width * Bitmap->BitCount + 31) / 32) * 4 * Bitmap->Height), 0, 0, 0, 0};
        return Bitmap->Height;
    }
    int Width, Height;
    bool TopDown;
    LONG Stride;
    if (!DibLayout(Header, Width, Height, TopDown, Stride) || Header.biCompression != BI_RGB ||
        Header.biBitCount < 24 || Width != Bitmap->Width || Height != Bitmap->Height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Header.biSizeImage = (DWORD)(Stride * Height);
    if (lpvBits == NULL)
        return Height;
    if (start >= (UINT)Height)
        return 0;
    // The check above makes the subtraction safe from wrapping. With height 10, start 8 and 5
    // lines asked for, 2 are copied; in a bottom-up DIB they are rows 1 and 0.
    UINT Lines = cLines < (UINT)Height - start ? cLines : (UINT)Height - start;
    // Line n counts from the bottom in a bottom-up DIB and from the top otherwise.
    for (UINT Line = 0; Line < Lines; Line++) {
        int Y = TopDown ? (int)(start + Line) : Height - 1 - (int)(start + Line);
        uint8_t* Out = (uint8_t*)lpvBits + (size_t)Line * Stride;
        for (int X = 0; X < Width; X++) {
            GdiPixel Pixel = Bitmap->Get(X, Y);
            uint8_t* At = Out + X * (Header.biBitCount / 8);
            At[0] = Pixel & 0xFF, At[1] = (Pixel >> 8) & 0xFF, At[2] = (Pixel >> 16) & 0xFF;
            if (Header.biBitCount == 32)
                At[3] = Pixel >> 24;
        }
    }
    return (int)Lines;
}

// Copies 24 or 32-bit lines in through Set, which converts to the bitmap's depth. The DIB may
// differ in size from the bitmap: what overhangs is dropped and what it does not reach stays as it
// was.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto Bitmap = BitmapOf(hbm);
    if (Bitmap == nullptr)
        return 0;
    int Width, Height;
    bool TopDown;
    LONG Stride;
    if (lpbmi == NULL || lpBits == NULL || ColorUse != DIB_RGB_COLORS ||
        !DibLayout(lpbmi->bmiHeader, Width, Height, TopDown, Stride) || lpbmi->bmiHeader.biCompression != BI_RGB ||
        lpbmi->bmiHeader.biBitCount < 24 || start >= (UINT)Height) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int Bytes = lpbmi->bmiHeader.biBitCount / 8;
    UINT Lines = cLines < (UINT)Height - start ? cLines : (UINT)Height - start;
    for (UINT Line = 0; Line < Lines; Line++) {
        // Y counts from the top of the DIB and is used as the bitmap's row, so a smaller DIB lands
        // at the bitmap's top left, also when it is bottom-up.
        int Y = TopDown ? (int)(start + Line) : Height - 1 - (int)(start + Line);
        if (Y >= Bitmap->Height)
            continue;
        const uint8_t* In = (const uint8_t*)lpBits + (size_t)Line * Stride;
        for (int X = 0; X < Width && X < Bitmap->Width; X++) {
            const uint8_t* At = In + X * Bytes;
            Bitmap->Set(X, Y, At[0] | (At[1] << 8) | (At[2] << 16) | (Bytes == 4 ? (GdiPixel)At[3] << 24 : 0));
        }
    }
    // The lines taken from the buffer, including those skipped because they lie below the bitmap.
    return (int)Lines;
}
