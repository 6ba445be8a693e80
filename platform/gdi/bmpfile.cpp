// BMP files and the DIBs inside them and inside icons.
#include "decode.h"

namespace {
// Read byte by byte, so neither the address's alignment nor the machine's byte order matters. The
// cast keeps a top byte of 0x80 or more from being shifted into an int's sign.
uint32_t Le32(const uint8_t* P)
{
    return P[0] | (P[1] << 8) | (P[2] << 16) | ((uint32_t)P[3] << 24);
}

uint16_t Le16(const uint8_t* P)
{
    return (uint16_t)(P[0] | (P[1] << 8));
}

// A colour mask's position and width; false for none or gaps in it.
bool MaskShape(uint32_t Mask, int& Shift, int& Bits)
{
    // The loop below would never end on a mask without a set bit.
    if (Mask == 0)
        return false;
    Shift = 0;
    while (!(Mask & 1))
        Mask >>= 1, Shift++;
    Bits = 0;
    while (Mask & 1)
        Mask >>= 1, Bits++;
    // Bits left over mean a gap. 0x7C00 gives shift 10 and 5 bits with nothing left; 0x7C01 stops
    // after its lowest bit with more above, and fails.
    return Mask == 0;
}

// Brings a masked channel to 8 bits: wider ones keep their top eight, narrower ones are scaled so
// that full stays full. With 5 bits, 31 becomes 255 and 16 becomes 16 · 255 / 31 = 131.
uint8_t Channel(uint32_t Value, int Shift, int Bits)
{
    // A mask may take all 32 bits, past what a shift of 1 can make.
    uint32_t Ones = Bits >= 32 ? ~0u : (1u << Bits) - 1;
    uint32_t Part = (Value >> Shift) & Ones;
    return (uint8_t)(Bits >= 8 ? Part >> (Bits - 8) : Part * 255 / Ones);
}
}

// The sides are checked before they are multiplied, so the product stays small enough for its type
// whatever a file claims.
bool Gdi_ImageSizeFits(int64_t Width, int64_t Height)
{
    return Width > 0 && Height > 0 && Width <= GdiMaxSide && Height <= GdiMaxSide &&
           (size_t)(Width * Height) <= GdiMaxPixels;
}

// Decodes a DIB to top-down 32-bit pixels. Bits is the offset of the pixels from Data, with 0 for
// right after the colour table. The checks that can fail all come before Image is first written,
// so a refused DIB leaves it unchanged.
bool Gdi_DecodeDib(const uint8_t* Data, size_t Size, size_t Bits, bool Icon, GdiImage& Image)
{
    if (Size < sizeof(BITMAPINFOHEADER))
        return false;
    uint32_t HeaderSize = Le32(Data);
    // Held in 64 bits so that negating the lowest 32-bit height does not overflow.
    int64_t Width = (int32_t)Le32(Data + 4), Height = (int32_t)Le32(Data + 8);
    uint16_t Planes = Le16(Data + 12), BitCount = Le16(Data + 14);
    uint32_t Compression = Le32(Data + 16), Used = Le32(Data + 32);
    if (HeaderSize < sizeof(BITMAPINFOHEADER) || HeaderSize > Size || Planes != 1)
        return false;
    bool TopDown = Height < 0;
    if (TopDown)
        Height = -Height;
    if (Icon) {
        // An icon's header counts the picture and its mask together: a height of 64 means 32 rows
        // of picture and 32 of mask.
        if (TopDown || Height % 2 != 0)
            return false;
        Height /= 2;
    }
    if (!Gdi_ImageSizeFits(Width, Height))
        return false;
    bool Fields = Compression == BI_BITFIELDS && (BitCount == 16 || BitCount == 32);
    if (Compression != BI_RGB && !Fields)
        return false;
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 && BitCount != 32)
        return false;
    // The masks follow a plain header and are part of the larger ones; a
    // header too short to hold them has them after it, as after a plain one.
    constexpr size_t MasksEnd = sizeof(BITMAPINFOHEADER) + 12;
    size_t Table = Fields && HeaderSize < MasksEnd ? MasksEnd : HeaderSize;
    if (Fields && Table > Size)
        return false;
    // Without masks in the data, 16-bit pixels have 5 bits a channel and 32-bit ones 8.
    uint32_t Masks[4] = {0x7C00, 0x3E0, 0x1F, 0};
    if (BitCount == 32)
        Masks[0] = 0xFF0000, Masks[1] = 0xFF00, Masks[2] = 0xFF, Masks[3] = 0;
    if (Fields) {
        for (int i = 0; i < 3; i++)
            Masks[i] = Le32(Data + sizeof(BITMAPINFOHEADER) + 4 * i);
        // The alpha mask would take bytes 52 to 55, which belong to the header from a size of 56
        // on. Below that, the colour table or pixels may lie there.
        Masks[3] = HeaderSize >= 56 ? Le32(Data + 52) : 0;
    }
    size_t Colors = 0;
    if (BitCount <= 8) {
        if (Used > (1u << BitCount))
            return false;
        // A count of 0 stands for the full table, 256 entries at 8 bits. Above 8 bits no table is
        // read and the header's count is not considered.
        Colors = Used != 0 ? Used : 1u << BitCount;
    }
    if (Table + Colors * 4 > Size)
        return false;
    size_t Stride = (((size_t)Width * BitCount + 31) / 32) * 4;
    size_t MaskStride = (((size_t)Width + 31) / 32) * 4;
    if (Bits == 0)
        Bits = Table + Colors * 4;
    // The order matters: once Bits is known not to exceed Size, Size - Bits cannot wrap, and the
    // pixel bytes are compared with what is really left.
    if (Bits < Table + Colors * 4 || Bits > Size || Stride * Height > Size - Bits)
        return false;
    // Some writers leave out a 32-bit icon's mask, which its alpha then gives.
    bool HasMask = Icon && (BitCount != 32 || Size - Bits > Stride * Height);
    // The mask has its own stride, one bit per pixel padded to 32 bits. This check relies on the
    // one above for its subtraction not to wrap.
    if (HasMask && MaskStride * Height > Size - Bits - Stride * Height)
        return false;
    int Shift[4] = {}, Width4[4] = {};
    if (BitCount >= 16) {
        for (int i = 0; i < 3; i++)
            if (!MaskShape(Masks[i], Shift[i], Width4[i]))
                return false;
        if (Masks[3] != 0 && !MaskShape(Masks[3], Shift[3], Width4[3]))
            return false;
    }
    Image = GdiImage();
    Image.Width = (int)Width;
    Image.Height = (int)Height;
    Image.BitCount = BitCount;
    for (size_t i = 0; i < Colors; i++) {
        const uint8_t* Quad = Data + Table + i * 4;
        Image.Colors.push_back({Quad[0], Quad[1], Quad[2], 0});
    }
    Image.Pixels.resize((size_t)Width * Height);
    bool AnyAlpha = false;
    for (int64_t Y = 0; Y < Height; Y++) {
        // A bottom-up DIB stores its last row first, so output row 0 is read from stored row
        // Height - 1. Pixels comes out top-down in both cases.
        const uint8_t* Row = Data + Bits + (size_t)(TopDown ? Y : Height - 1 - Y) * Stride;
        for (int64_t X = 0; X < Width; X++) {
            GdiPixel Pixel = 0;
            if (BitCount <= 8) {
                unsigned Index = BitCount == 8 ? Row[X] : BitCount == 4 ? (Row[X / 2] >> (X % 2 ? 0 : 4)) & 0xF
                                                                         : (Row[X / 8] >> (7 - X % 8)) & 1;
                // With fewer colours than the depth allows an index can lie past the table; such a
                // pixel stays black.
                if (Index < Colors)
                    Pixel = Image.Colors[Index].rgbBlue | (Image.Colors[Index].rgbGreen << 8) |
                            (Image.Colors[Index].rgbRed << 16);
            } else if (BitCount == 24) {
                const uint8_t* At = Row + X * 3;
                Pixel = At[0] | (At[1] << 8) | (At[2] << 16);
            } else {
                uint32_t Value = BitCount == 16 ? Le16(Row + X * 2) : Le32(Row + X * 4);
                Pixel = Channel(Value, Shift[2], Width4[2]) | (Channel(Value, Shift[1], Width4[1]) << 8) |
                        (Channel(Value, Shift[0], Width4[0]) << 16);
                // A plain 32-bit DIB carries alpha in its top byte, which an icon uses.
                uint32_t Alpha = Masks[3] != 0 ? Channel(Value, Shift[3], Width4[3])
                                 : BitCount == 32 && !Fields ? Value >> 24 : 0;
                Pixel |= Alpha << 24;
                AnyAlpha |= Alpha != 0;
            }
            Image.Pixels[Y * Width + X] = Pixel;
        }
    }
    // If alpha is 0 throughout it is taken as unused, since the whole picture would otherwise
    // vanish. Outside icons it counts just when the header has a mask for it, so the top byte of a
    // plain 32-bit bitmap is dropped.
    Image.Alpha = AnyAlpha && (Icon || Masks[3] != 0);
    if (!Image.Alpha)
        for (GdiPixel& Pixel : Image.Pixels)
            Pixel &= 0xFFFFFF;
    if (HasMask) {
        Image.Mask.resize((size_t)Width * Height);
        // The mask follows the picture's last row and is read bottom-up without a test, because
        // top-down icons were refused above.
        const uint8_t* MaskBits = Data + Bits + Stride * Height;
        for (int64_t Y = 0; Y < Height; Y++) {
            const uint8_t* Row = MaskBits + (size_t)(Height - 1 - Y) * MaskStride;
            for (int64_t X = 0; X < Width; X++)
                Image.Mask[Y * Width + X] = (Row[X / 8] >> (7 - X % 8)) & 1;
        }
    }
    return true;
}

// Checks the file header and passes on what follows it. The pixel offset in the file becomes one
// within the DIB: 54 becomes 40. The lower bound keeps it from becoming 0, which Gdi_DecodeDib
// would take as not given.
bool Gdi_DecodeBmp(const uint8_t* Data, size_t Size, GdiImage& Image)
{
    if (Size < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) || Data[0] != 'B' || Data[1] != 'M')
        return false;
    uint32_t Declared = Le32(Data + 2), Bits = Le32(Data + 10);
    // The size the header gives must be there; some writers leave it 0.
    if ((Declared != 0 && Declared > Size) || Bits < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) ||
        Bits > Size)
        return false;
    return Gdi_DecodeDib(Data + sizeof(BITMAPFILEHEADER), Size - sizeof(BITMAPFILEHEADER),
                         Bits - sizeof(BITMAPFILEHEADER), false, Image);
}

// Picks the entry whose width and height together differ least from those wanted, the first one on
// a tie: for 32 by 32, square entries of 16 and 48 both score 32 and the 16 wins. A wish of 0 by 0
// takes the first entry. An empty list also gives 0, so callers must rule that out.
size_t Gdi_ChooseIconImage(const std::vector<GdiIconEntry>& Entries, int Cx, int Cy)
{
    size_t Best = 0;
    long BestScore = -1;
    for (size_t i = 0; i < Entries.size(); i++) {
        long Score = Cx == 0 && Cy == 0 ? 0 : labs((long)Entries[i].Width - Cx) + labs((long)Entries[i].Height - Cy);
        if (BestScore < 0 || Score < BestScore)
            Best = i, BestScore = Score;
    }
    return Best;
}

bool Gdi_DecodeIconImage(const uint8_t* Data, size_t Size, GdiImage& Image)
{
    bool Done = Gdi_ImageKind(Data, Size) == "png" ? Gdi_DecodePng(Data, Size, Image)
                                                   : Gdi_DecodeDib(Data, Size, 0, true, Image);
    if (!Done)
        return false;
    // Makes up a missing mask from alpha, with 1 where the pixel is fully transparent, as in a
    // stored mask. Callers can then rely on Mask being there for both formats.
    if (Image.Mask.empty()) {
        Image.Mask.resize(Image.Pixels.size());
        for (size_t i = 0; i < Image.Pixels.size(); i++)
            Image.Mask[i] = Image.Pixels[i] >> 24 == 0;
    }
    return true;
}

// Reads a directory of 6 bytes plus 16 for each entry, picks the entry nearest to Cx by Cy and
// decodes just that one. Type 1 is an icon, type 2 a cursor.
bool Gdi_DecodeIco(const uint8_t* Data, size_t Size, int Cx, int Cy, GdiImage& Image)
{
    if (Size < 6 || Le16(Data) != 0 || (Le16(Data + 2) != 1 && Le16(Data + 2) != 2))
        return false;
    bool Cursor = Le16(Data + 2) == 2;
    size_t Count = Le16(Data + 4);
    if (Count == 0 || 6 + Count * 16 > Size)
        return false;
    std::vector<GdiIconEntry> Entries;
    for (size_t i = 0; i < Count; i++) {
        const uint8_t* Entry = Data + 6 + i * 16;
        uint32_t Bytes = Le32(Entry + 8), Offset = Le32(Entry + 12);
        // One bad entry refuses the file, even if another would be chosen. Images must start after
        // the directory, from offset 38 on with two entries, and the order of the tests keeps Size
        // - Offset from wrapping.
        if (Offset < 6 + Count * 16 || Offset > Size || Bytes > Size - Offset)
            return false;
        // The directory has one byte for a side, in which 0 stands for 256.
        Entries.push_back({Entry[0] != 0 ? Entry[0] : 256, Entry[1] != 0 ? Entry[1] : 256});
    }
    const uint8_t* Entry = Data + 6 + Gdi_ChooseIconImage(Entries, Cx, Cy) * 16;
    if (!Gdi_DecodeIconImage(Data + Le32(Entry + 12), Le32(Entry + 8), Image))
        return false;
    Image.Cursor = Cursor;
    // Cursors keep their hot spot in the two entry fields after the colour count and reserved
    // byte. Icons have none there, so the middle of the decoded picture is used: 16, 16 for 32 by
    // 32.
    Image.HotX = Cursor ? Le16(Entry + 4) : (DWORD)Image.Width / 2;
    Image.HotY = Cursor ? Le16(Entry + 6) : (DWORD)Image.Height / 2;
    return true;
}
