// Image files as bitmaps and icons: the readers by kind and LoadImageW.
#include "decode.h"

namespace {
// No picture a program shows comes near this.
constexpr DWORD MaxFile = 64u << 20;

// Gives the whole file or false; a partial read never counts as success, though Bytes may then
// have been resized already.
bool ReadWholeFile(LPCWSTR Name, std::vector<uint8_t>& Bytes)
{
    HANDLE File = CreateFileW(Name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return false;
    DWORD High = 0;
    DWORD Size = GetFileSize(File, &High);
    bool Done = false;
    // A failed GetFileSize returns 0xFFFFFFFF, which is above the limit and so ends up here too.
    if (High != 0 || Size > MaxFile) {
        SetLastError(ERROR_INVALID_DATA);
    } else {
        Bytes.resize(Size);
        DWORD Read = 0;
        Done = ReadFile(File, Bytes.data(), Size, &Read, NULL) && Read == Size;
        // A short read can succeed without setting an error, so one is supplied when none is
        // there.
        if (!Done && GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_INVALID_DATA);
    }
    CloseHandle(File);
    return Done;
}
}

std::string Gdi_ImageKind(const uint8_t* Data, size_t Size)
{
    // The length is passed along because the icon signatures contain zero bytes. It is compared
    // first, so empty or short data is never read past its end.
    auto Starts = [&](const char* Magic, size_t Length) { return Size >= Length && memcmp(Data, Magic, Length) == 0; };
    if (Starts("BM", 2))
        return "bmp";
    if (Starts("\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (Starts("\xFF\xD8\xFF", 3))
        return "jpeg";
    if (Starts("GIF87a", 6) || Starts("GIF89a", 6))
        return "gif";
    if (Starts("\0\0\1\0", 4) || Starts("\0\0\2\0", 4))
        return "ico";
    return "";
}

// Only the icon reader is given the wanted size; the others decode without it, and scaling is left
// to the caller. An unknown or empty kind gives false.
bool Gdi_DecodeImage(const std::string& Kind, const uint8_t* Data, size_t Size, int Cx, int Cy, GdiImage& Image)
{
    if (Kind == "bmp")
        return Gdi_DecodeBmp(Data, Size, Image);
    if (Kind == "ico")
        return Gdi_DecodeIco(Data, Size, Cx, Cy, Image);
    if (Kind == "png")
        return Gdi_DecodePng(Data, Size, Image);
    if (Kind == "jpeg")
        return Gdi_DecodeJpeg(Data, Size, Image);
    if (Kind == "gif")
        return Gdi_DecodeGif(Data, Size, Image);
    return false;
}

std::shared_ptr<GdiBitmap> Gdi_BitmapOfImage(const GdiImage& Image, bool Dib)
{
    // A DIB keeps the image's depth, except that 16 bits become 24, which hold those colours
    // without loss. Device bitmaps are 32 bits.
    int BitCount = !Dib ? 32 : Image.BitCount == 16 ? 24 : Image.BitCount;
    auto Bitmap = Gdi_NewBitmap(Image.Width, Image.Height, BitCount, Dib, false);
    if (Bitmap == nullptr)
        return nullptr;
    // The table must be in place before the pixels are set, as Set looks for the nearest colour in
    // it.
    if (BitCount <= 8)
        Bitmap->Colors = Image.Colors;
    for (int Y = 0; Y < Image.Height; Y++)
        for (int X = 0; X < Image.Width; X++)
            Bitmap->Set(X, Y, Image.Pixels[(size_t)Y * Image.Width + X]);
    return Bitmap;
}

std::shared_ptr<GdiIcon> Gdi_IconOfImage(const GdiImage& Image)
{
    auto Icon = std::make_shared<GdiIcon>();
    Icon->IsIcon = !Image.Cursor;
    Icon->HotX = Image.HotX;
    Icon->HotY = Image.HotY;
    Icon->Color = Gdi_NewBitmap(Image.Width, Image.Height, 32, false, true);
    Icon->Mask = Gdi_NewBitmap(Image.Width, Image.Height, 1, false, true);
    if (Icon->Color == nullptr || Icon->Mask == nullptr)
        return nullptr;
    for (int Y = 0; Y < Image.Height; Y++) {
        for (int X = 0; X < Image.Width; X++) {
            size_t At = (size_t)Y * Image.Width + X;
            Icon->Color->Set(X, Y, Image.Pixels[At]);
            // The image's own mask decides if it has one; otherwise fully transparent pixels count
            // as clear. White in the mask lets the background through.
            bool Clear = !Image.Mask.empty() ? Image.Mask[At] != 0 : Image.Pixels[At] >> 24 == 0;
            Icon->Mask->Set(X, Y, Clear ? 0xFFFFFF : 0);
        }
    }
    return Icon;
}

// A size of 0 keeps the image's own in that direction. Other sizes are made by nearest neighbour
// on a copy, which also carries over whether it is a cursor.
std::shared_ptr<GdiIcon> Gdi_SizedIconOfImage(const GdiImage& Image, int Cx, int Cy)
{
    if ((Cx == 0 || Cx == Image.Width) && (Cy == 0 || Cy == Image.Height))
        return Gdi_IconOfImage(Image);
    GdiImage Sized = Image;
    Sized.Width = Cx != 0 ? Cx : Image.Width;
    Sized.Height = Cy != 0 ? Cy : Image.Height;
    Sized.HotX = Image.HotX * Sized.Width / Image.Width;
    Sized.HotY = Image.HotY * Sized.Height / Image.Height;
    // Checked before the pixels are allocated, so an oversized request fails early.
    if (!Gdi_ImageSizeFits(Sized.Width, Sized.Height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Sized.Pixels.resize((size_t)Sized.Width * Sized.Height);
    Sized.Mask.assign(Sized.Pixels.size(), 0);
    for (int Y = 0; Y < Sized.Height; Y++)
        for (int X = 0; X < Sized.Width; X++) {
            // Rounding down keeps the source inside the image: from 32 to 48 wide, column 47 reads
            // 47 * 32 / 48 = 31, the last one. The row is divided before it is multiplied by the
            // width, so it stays a whole row.
            size_t From = (size_t)(Y * Image.Height / Sized.Height) * Image.Width + X * Image.Width / Sized.Width;
            Sized.Pixels[(size_t)Y * Sized.Width + X] = Image.Pixels[From];
            Sized.Mask[(size_t)Y * Sized.Width + X] = Image.Mask.empty() ? 0 : Image.Mask[From];
        }
    return Gdi_IconOfImage(Sized);
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    // The system's own images (no module, no file) have no pixels here.
    if (name == NULL || cx < 0 || cy < 0 || (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) ||
        (!(fuLoad & LR_LOADFROMFILE) && hInst == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // Fills in only the sizes left at 0. Bitmaps ignore the flag.
    if (type != IMAGE_BITMAP && (fuLoad & LR_DEFAULTSIZE)) {
        cx = cx != 0 ? cx : GetSystemMetrics(SM_CXICON);
        cy = cy != 0 ? cy : GetSystemMetrics(SM_CYICON);
    }
    GdiImage Image;
    if (!(fuLoad & LR_LOADFROMFILE)) {
        if (type != IMAGE_BITMAP)
            return Gdi_LoadResourceIcon(hInst, name, type == IMAGE_CURSOR, cx, cy, (fuLoad & LR_SHARED) != 0);
        // A bitmap resource is the DIB of its file, without the file header.
        const WIN32_RESOURCE_DATA* Found = Win32_FindResourceData(hInst, RT_BITMAP, name);
        if (Found == NULL)
            return NULL;
        if (!Gdi_DecodeDib(Found->Data, Found->Size, 0, false, Image)) {
            SetLastError(ERROR_INVALID_DATA);
            return NULL;
        }
    } else {
        std::vector<uint8_t> Bytes;
        if (!ReadWholeFile(name, Bytes))
            return NULL;
        std::string Kind = Gdi_ImageKind(Bytes.data(), Bytes.size());
        // The content decides, not the file's name. Bitmaps load only from BMP files, icons and
        // cursors only from ICO or CUR data, although Gdi_DecodeImage knows more kinds.
        if (Kind != (type == IMAGE_BITMAP ? "bmp" : "ico") ||
            !Gdi_DecodeImage(Kind, Bytes.data(), Bytes.size(), cx, cy, Image)) {
            SetLastError(ERROR_INVALID_DATA);
            return NULL;
        }
    }
    // Taken only now: reading and decoding work on local data, so a slow file does not hold up
    // other drawing.
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (type == IMAGE_BITMAP) {
        auto Bitmap = Gdi_BitmapOfImage(Image, (fuLoad & LR_CREATEDIBSECTION) != 0);
        // With one size given, the other stays as it is; proportions are not kept. A bitmap of 100
        // by 50 loaded with cx 200 and cy 0 becomes 200 by 50.
        if (Bitmap != nullptr && (cx != 0 || cy != 0))
            Bitmap = Gdi_CopyBitmap(*Bitmap, cx != 0 ? cx : Bitmap->Width, cy != 0 ? cy : Bitmap->Height,
                                    Bitmap->Dib, Bitmap->BitCount);
        return Bitmap != nullptr ? Gdi_Insert(Bitmap) : NULL;
    }
    // The size is applied again, since the decoded picture may not have the one asked for.
    auto Icon = Gdi_SizedIconOfImage(Image, cx, cy);
    return Icon != nullptr ? Gdi_Insert(Icon) : NULL;
}
