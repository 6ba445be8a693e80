// Image files written by python3-PIL read back to their pixels (JPEG within
// a tolerance), LoadImageW makes bitmaps and icons of them, and files cut
// short or whose header lies are refused without a read past their end.
#include "gdi/decode.h"

#include "fixtures.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {
// The picture every fixture holds: 5 x 3, pixel (x, y) = RGB(50x, 80y,
// 200 - 30x); in the PNG and GIF (4, 2) is transparent.
GdiPixel Expected(int X, int Y)
{
    // Red goes to bits 16 to 23 and blue to the lowest byte: (3, 1) is 150, 80, 110, or
    // 0x0096506E. The alpha byte stays 0, so callers compare only the lower 24 bits. Within 5 x 3
    // no channel leaves its byte, blue falling only to 80.
    return ((GdiPixel)(X * 50) << 16) | ((GdiPixel)(Y * 80) << 8) | (GdiPixel)(200 - X * 30);
}

// The 15 pixels have 15 different colours, so a palette of 16 keeps them exact in the GIF, and
// making the entry of (4, 2) transparent clears that pixel alone. The JPEG is saved without colour
// subsampling to stay within a small tolerance. i.ico holds two sizes as bitmaps and png.ico one
// as PNG; both are opaque only where x < 8.
const char* Writer = R"(
import os, sys
from PIL import Image
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
im = Image.new("RGBA", (5, 3))
for y in range(3):
    for x in range(5):
        im.putpixel((x, y), (x * 50, y * 80, 200 - x * 30, 0 if (x, y) == (4, 2) else 255))
im.convert("RGB").save(out + "/p.bmp")
im.save(out + "/p.png")
im.convert("RGB").save(out + "/p.jpg", quality=95, subsampling=0)
pal = im.convert("RGB").quantize(colors=16, method=Image.Quantize.MAXCOVERAGE)
pal.info["transparency"] = pal.getpixel((4, 2))
pal.save(out + "/p.gif", transparency=pal.getpixel((4, 2)))
big = Image.new("RGBA", (16, 16))
for y in range(16):
    for x in range(16):
        big.putpixel((x, y), (x * 16, y * 16, 100, 255 if x < 8 else 0))
big.save(out + "/i.ico", sizes=[(16, 16), (8, 8)], bitmap_format="bmp")
big.save(out + "/png.ico", sizes=[(16, 16)])
)";

class ImageFileTest : public ImageFixturesTest {
protected:
    // The base SetUp runs first, since WriteFixtures builds its folder from the test's root. If
    // the script fails, the ASSERT in WriteFixtures is a fatal failure and the test body does not
    // run.
    void SetUp() override
    {
        ImageFixturesTest::SetUp();
        WriteFixtures(Writer);
    }
};

// Decodes each file by the kind found in its bytes and compares it pixel by pixel with Expected.
TEST_F(ImageFileTest, EveryKindReadsBackToItsPixels)
{
    struct Case {
        const char* File;
        const char* Kind;
        int Tolerance;
        bool Transparent;    // (4, 2) has alpha 0
    } Cases[] = {
        {"p.bmp", "bmp", 0, false},
        {"p.png", "png", 0, true},
        {"p.gif", "gif", 0, true},
        {"p.jpg", "jpeg", 12, false},
    };
    for (const Case& C : Cases) {
        std::vector<uint8_t> Data = Bytes(C.File);
        ASSERT_EQ(Gdi_ImageKind(Data.data(), Data.size()), C.Kind);
        GdiImage Image;
        ASSERT_TRUE(Gdi_DecodeImage(C.Kind, Data.data(), Data.size(), 0, 0, Image)) << C.File;
        ASSERT_EQ(Image.Width, 5);
        ASSERT_EQ(Image.Height, 3);
        for (int Y = 0; Y < 3; Y++)
            for (int X = 0; X < 5; X++) {
                GdiPixel Got = Image.Pixels[Y * 5 + X];
                // Only the alpha is checked here, as the colour beneath a fully transparent pixel
                // does not show.
                if (C.Transparent && X == 4 && Y == 2) {
                    EXPECT_EQ(Got >> 24, 0u) << C.File;
                    continue;
                }
                // Compares one channel a round: blue at shift 0, green at 8 and red at 16. A
                // difference over the whole number would let an error in red swamp the tolerance.
                for (int Shift = 0; Shift < 24; Shift += 8) {
                    int Want = (Expected(X, Y) >> Shift) & 0xFF, Have = (Got >> Shift) & 0xFF;
                    EXPECT_LE(abs(Want - Have), C.Tolerance) << C.File << " at " << X << "," << Y;
                }
                if (C.Transparent) {
                    EXPECT_EQ(Got >> 24, 0xFFu) << C.File;
                }
            }
    }
}

TEST_F(ImageFileTest, LoadImageMakesBitmapsAndIconsOfFiles)
{
    HBITMAP Bitmap = (HBITMAP)LoadImageW(NULL, u"C:\\p.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
    ASSERT_NE(Bitmap, nullptr);
    DIBSECTION Section = {};
    ASSERT_EQ(GetObjectW(Bitmap, sizeof Section, &Section), (int)sizeof Section);
    EXPECT_EQ(Section.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(Section.dsBmih.biHeight, 3) << "bottom-up as the file";
    // The bottom row comes first in the section's memory.
    const BYTE* Bottom = (const BYTE*)Section.dsBm.bmBits;
    // A 24-bit pixel lies in memory as blue, green, red. The first one is (0, 2), the bytes 200,
    // 160, 0, which join to 0x0000A0C8.
    EXPECT_EQ(Bottom[0] | (Bottom[1] << 8) | (Bottom[2] << 16), (int)Expected(0, 2));
    HDC Dc = CreateCompatibleDC(NULL);
    HGDIOBJ Old = SelectObject(Dc, Bitmap);
    // GetPixel counts rows from the top even in a bottom-up section, so (3, 1) needs no turning
    // round.
    EXPECT_EQ(GetPixel(Dc, 3, 1), Gdi_ToColorRef(Expected(3, 1)));
    SelectObject(Dc, Old);
    EXPECT_TRUE(DeleteObject(Bitmap));

    // Cx is asked for as both width and height, and Width is what must come out. A size of 0 takes
    // the first image as it is, unless LR_DEFAULTSIZE turns it into 32; a size of 7 picks the
    // image of 8 and shrinks it.
    struct Case {
        const char* Name;
        LPCWSTR File;
        int Cx;
        UINT Flags;
        int Width;
    } Cases[] = {
        {"first image", u"C:\\i.ico", 0, 0, 8},
        {"the one of 16", u"C:\\i.ico", 16, 0, 16},
        {"nearest to 7, stretched", u"C:\\i.ico", 7, 0, 7},
        {"default size stretched", u"C:\\i.ico", 0, LR_DEFAULTSIZE, 32},
        {"PNG inside", u"C:\\png.ico", 0, 0, 16},
    };
    for (const Case& C : Cases) {
        HICON Icon = (HICON)LoadImageW(NULL, C.File, IMAGE_ICON, C.Cx, C.Cx, LR_LOADFROMFILE | C.Flags);
        ASSERT_NE(Icon, nullptr) << C.Name;
        ICONINFO Info = {};
        ASSERT_TRUE(GetIconInfo(Icon, &Info));
        BITMAP Color = {};
        ASSERT_EQ(GetObjectW(Info.hbmColor, sizeof Color, &Color), (int)sizeof Color);
        EXPECT_EQ(Color.bmWidth, C.Width) << C.Name;
        // Half the width rounded down, so the icon of 7 has its hot spot at 3.
        EXPECT_EQ(Info.xHotspot, (DWORD)C.Width / 2) << C.Name;
        DeleteObject(Info.hbmColor);
        DeleteObject(Info.hbmMask);
        // Both icons that come out 16 wide hold the big picture unstretched, so its exact pixels
        // can be checked.
        if (C.Width == 16) {
            // Drawn over grey: the left half is the icon's, the right half clear.
            BITMAPINFO Format = {};
            Format.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            void* Bits = nullptr;
            HBITMAP Target = CreateDIBSection(Dc, &Format, DIB_RGB_COLORS, &Bits, NULL, 0);
            Old = SelectObject(Dc, Target);
            RECT All = {0, 0, 16, 16};
            FillRect(Dc, &All, (HBRUSH)GetStockObject(GRAY_BRUSH));
            ASSERT_TRUE(DrawIconEx(Dc, 0, 0, Icon, 0, 0, 0, NULL, DI_NORMAL));
            // The script gives (3, 5) the colour 3 * 16, 5 * 16, 100. At x = 12 the icon's alpha
            // is 0, so the grey brush shows through.
            EXPECT_EQ(GetPixel(Dc, 3, 5), RGB(48, 80, 100)) << C.Name;
            EXPECT_EQ(GetPixel(Dc, 12, 5), RGB(128, 128, 128)) << C.Name;
            SelectObject(Dc, Old);
            DeleteObject(Target);
        }
        EXPECT_TRUE(DestroyIcon(Icon));
    }
    DeleteDC(Dc);
    // A valid image of the wrong type gives ERROR_INVALID_DATA, whereas a missing file gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(LoadImageW(NULL, u"C:\\p.png", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr) << "not an icon file";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
    EXPECT_EQ(LoadImageW(NULL, u"C:\\none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// Writes the low byte first whatever the machine's own order: 40 becomes 28 00 00 00. The caller
// must see to it that At + 4 lies within Data.
void Put32(std::vector<uint8_t>& Data, size_t At, uint32_t Value)
{
    for (int i = 0; i < 4; i++)
        Data[At + i] = (uint8_t)(Value >> (8 * i));
}

// A 32-bit DIB whose masks a file gives: each channel is its mask's top 8
// bits, a mask of all 32 bits too.
TEST_F(ImageFileTest, ColourMasksOfAnyWidthGiveTheirTopBits)
{
    // With red on all 32 bits, the masks overlap and 0xAB12CD34 gives red 0xAB from its top byte,
    // green 0xCD and blue 0x34. A five-bit channel is widened, so that 31 becomes 255.
    struct Case {
        const char* What;
        uint32_t Red, Green, Blue, Value;
        GdiPixel Want;
    } Cases[] = {
        {"bytes", 0xFF0000, 0xFF00, 0xFF, 0x00AB12CD, 0xAB12CD},
        {"a red of all 32 bits", 0xFFFFFFFF, 0xFF00, 0xFF, 0xAB12CD34, 0xABCD34},
        {"five bits each", 0x7C00, 0x3E0, 0x1F, 0x7FFF, 0xFFFFFF},
    };
    for (const Case& C : Cases) {
        // 40 bytes of header, 12 of masks and a single pixel, 56 in all. The offsets below are
        // width 4, height 8, planes 12, depth 14 and compression 16, then the masks from 40 and
        // the pixel at 52.
        std::vector<uint8_t> Dib(sizeof(BITMAPINFOHEADER) + 12 + 4);
        Put32(Dib, 0, sizeof(BITMAPINFOHEADER));
        Put32(Dib, 4, 1);
        Put32(Dib, 8, 1);
        Dib[12] = 1;
        Dib[14] = 32;
        Put32(Dib, 16, BI_BITFIELDS);
        Put32(Dib, 40, C.Red);
        Put32(Dib, 44, C.Green);
        Put32(Dib, 48, C.Blue);
        Put32(Dib, 52, C.Value);
        GdiImage Image;
        ASSERT_TRUE(Gdi_DecodeDib(Dib.data(), Dib.size(), 0, false, Image)) << C.What;
        ASSERT_EQ(Image.Pixels.size(), 1u) << C.What;
        EXPECT_EQ(Image.Pixels[0] & 0xFFFFFF, C.Want) << C.What;
    }
}

TEST_F(ImageFileTest, FilesCutShortOrWithLyingHeadersAreRefused)
{
    // Every prefix of every fixture (but the whole) fails, in a buffer of
    // exactly that size so that the sanitizer sees any read past it.
    for (const char* File : {"p.bmp", "p.png", "p.gif", "p.jpg", "i.ico", "png.ico"}) {
        std::vector<uint8_t> Whole = Bytes(File);
        // Taken from the whole file, because a prefix of a few bytes may no longer show its kind
        // and the decoder would not be put to the test.
        std::string Kind = Gdi_ImageKind(Whole.data(), Whole.size());
        for (size_t Length = 0; Length < Whole.size(); Length++) {
            std::vector<uint8_t> Part(Whole.begin(), Whole.begin() + Length);
            GdiImage Image;
            EXPECT_FALSE(Gdi_DecodeImage(Kind, Part.data(), Part.size(), 0, 0, Image)) << File << " cut to " << Length;
        }
    }
    // Value overwrites the field at offset At in a good file. In the BMP, 2 is the file size, 10
    // the start of the pixels, 18 and 22 the width and height, 28 the depth and 30 the
    // compression. In the icon, the count is at 4 and the first entry starts at 6.
    struct Lie {
        const char* File;
        const char* What;
        size_t At;
        uint32_t Value;
    } Lies[] = {
        {"p.bmp", "pixels past the end", 10, 0x7FFFFFF0},
        {"p.bmp", "file size beyond the file", 2, 0x10000},
        {"p.bmp", "width beyond the rows", 18, 5000},
        {"p.bmp", "height beyond the rows", 22, 100},
        {"p.bmp", "negative width", 18, 0xFFFFFFFB},
        {"p.bmp", "depth unknown", 28, 7},
        {"p.bmp", "compressed", 30, BI_RLE8},
        {"i.ico", "image past the end", 6 + 12, 0x100000},
        {"i.ico", "image bigger than the file", 6 + 8, 0x100000},
        {"i.ico", "more images than entries", 4, 40},
        {"p.png", "width beyond the data", 16, 0x100},
        {"p.png", "chunk longer than the file", 8, 0x7FFF},
        {"p.gif", "screen of no size", 6, 0},
    };
    for (const Lie& L : Lies) {
        std::vector<uint8_t> Data = Bytes(L.File);
        std::string Kind = Gdi_ImageKind(Data.data(), Data.size());
        // The field's own width matters. Four bytes at the icon's count would also overwrite the
        // start of its first entry, and in the GIF they would clear the height together with the
        // width. For the PNG the bytes are swapped first, so that Put32 writes 0x7FFF as 00 00 7F
        // FF.
        if (Kind == "png" || L.At == 4 || Kind == "gif") {
            // Big-endian PNG fields, 16-bit icon and GIF fields.
            if (Kind == "png")
                Put32(Data, L.At, __builtin_bswap32(L.Value));
            else
                Data[L.At] = (uint8_t)L.Value, Data[L.At + 1] = (uint8_t)(L.Value >> 8);
        } else {
            Put32(Data, L.At, L.Value);
        }
        GdiImage Image;
        EXPECT_FALSE(Gdi_DecodeImage(Kind, Data.data(), Data.size(), 0, 0, Image)) << L.File << ": " << L.What;
    }
}
}
