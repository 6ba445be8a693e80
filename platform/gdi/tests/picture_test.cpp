// Pictures loaded from files that python3-PIL wrote render to their pixels
// (JPEG within a tolerance) at their HIMETRIC size, refuse bytes that do
// not hold a picture, and save as files PIL reads back.
#include "gdi/picture.h"

#include "fixtures.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {
// Gives the colour as a COLORREF, red in the lowest byte, so that it compares directly with
// GetPixel: (3, 0) is RGB(150, 0, 110).
COLORREF Expected(int X, int Y)
{
    return RGB(X * 50, Y * 80, 200 - X * 30);
}

// The icon is the 5 x 3 picture enlarged to 16 x 16 by nearest pixel, so its corner (15, 15) comes
// from the transparent (4, 2) and its column x from about x * 5 / 16.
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
pal.save(out + "/p.gif", transparency=pal.getpixel((4, 2)))
im.resize((16, 16), Image.NEAREST).save(out + "/p.ico", sizes=[(16, 16)], bitmap_format="bmp")
)";

// Takes a file and a pixel's x and y, and prints the format, the size and that pixel's colour on
// one line for the tests to compare as text.
const char* Reader = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.size, im.convert("RGB").getpixel((int(sys.argv[2]), int(sys.argv[3]))))
)";

// Takes over one reference and releases it at the end of the scope, also when an ASSERT returns
// early. It adds no reference of its own, so a copy would release twice, and it must be made after
// the pointer has been filled in.
struct Releaser {
    IUnknown* Object;
    ~Releaser()
    {
        if (Object != NULL)
            Object->Release();
    }
};

class PictureTest : public ImageFixturesTest {
protected:
    void SetUp() override
    {
        ImageFixturesTest::SetUp();
        WriteFixtures(Writer);
    }
    // The caller gets the only reference and must release it. The memory goes with the stream, as
    // the TRUE asks. EXPECT is used because an ASSERT cannot return from a function that has a
    // value.
    static IStream* StreamOf(const std::vector<uint8_t>& Data)
    {
        IStream* Stream = NULL;
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
        ULONG Written = 0;
        Stream->Write(Data.data(), (ULONG)Data.size(), &Written);
        LARGE_INTEGER Start = {};
        // Writing leaves the position at the end, where a reader would find nothing.
        Stream->Seek(Start, STREAM_SEEK_SET, NULL);
        return Stream;
    }
    // A Size of 0 names no length, and other values must match the data exactly. The stream is
    // released before the picture is used, so the picture must not depend on the caller's
    // reference.
    HRESULT Load(const std::vector<uint8_t>& Data, LONG Size, IPicture** Picture) const
    {
        IStream* Stream = StreamOf(Data);
        HRESULT Hr = OleLoadPicture(Stream, Size, FALSE, IID_IPicture, (void**)Picture);
        Stream->Release();
        return Hr;
    }
};

// A 32-bit top-down DIB section in a memory DC, filled with one colour.
struct Canvas {
    HDC Dc;
    HBITMAP Bitmap;
    HGDIOBJ Old;
    // The height is negated for a top-down section. The brush is only passed to FillRect and never
    // selected, so it can be deleted at once.
    Canvas(int Width, int Height, COLORREF Fill)
    {
        BITMAPINFO Info = {};
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        Dc = CreateCompatibleDC(NULL);
        Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
        Old = SelectObject(Dc, Bitmap);
        HBRUSH Brush = CreateSolidBrush(Fill);
        RECT All = {0, 0, Width, Height};
        FillRect(Dc, &All, Brush);
        DeleteObject(Brush);
    }
    ~Canvas()
    {
        // The bitmap must be out of the device context before it can be deleted.
        SelectObject(Dc, Old);
        DeleteObject(Bitmap);
        DeleteDC(Dc);
    }
};

TEST_F(PictureTest, LoadedPicturesRenderTheirPixelsAtTheirSize)
{
    struct Case {
        const char* File;
        SHORT Type;
        int Tolerance;
        bool Transparent;
    } Cases[] = {
        {"p.bmp", PICTYPE_BITMAP, 0, false},
        {"p.png", PICTYPE_BITMAP, 0, true},
        {"p.gif", PICTYPE_BITMAP, 0, true},
        {"p.jpg", PICTYPE_BITMAP, 12, false},
    };
    // No fixture pixel has a red of 1, so this colour can only come from the background.
    constexpr COLORREF Back = RGB(1, 2, 3);
    for (const Case& C : Cases) {
        IPicture* Picture = NULL;
        ASSERT_EQ(Load(Bytes(C.File), 0, &Picture), S_OK) << C.File;
        Releaser Hold{Picture};
        SHORT Type = 0;
        OLE_XSIZE_HIMETRIC Width = 0;
        OLE_YSIZE_HIMETRIC Height = 0;
        ASSERT_EQ(Picture->get_Type(&Type), S_OK);
        EXPECT_EQ(Type, C.Type);
        ASSERT_EQ(Picture->get_Width(&Width), S_OK);
        ASSERT_EQ(Picture->get_Height(&Height), S_OK);
        // 5 and 3 pixels at 96 per inch: 5 · 2540 / 96 and 3 · 2540 / 96, rounded.
        EXPECT_EQ(Width, 132) << C.File;
        EXPECT_EQ(Height, 79) << C.File;
        // Twice the size, upright.
        Canvas Target(10, 6, Back);
        // The source rectangle is in HIMETRIC with y growing upwards from the bottom. Starting at
        // Height with a negative extent reads from the top down, so the picture comes out upright.
        ASSERT_EQ(Picture->Render(Target.Dc, 0, 0, 10, 6, 0, Height, Width, -Height, NULL), S_OK);
        for (int Y = 0; Y < 6; Y++)
            for (int X = 0; X < 10; X++) {
                COLORREF Got = GetPixel(Target.Dc, X, Y);
                // Each source pixel covers 2 x 2 target pixels, so halving X and Y finds it; the
                // transparent (4, 2) covers columns 8 and 9 of rows 4 and 5.
                COLORREF Want = C.Transparent && X / 2 == 4 && Y / 2 == 2 ? Back : Expected(X / 2, Y / 2);
                EXPECT_LE(abs(GetRValue(Got) - GetRValue(Want)), C.Tolerance) << C.File << " " << X << "," << Y;
                EXPECT_LE(abs(GetGValue(Got) - GetGValue(Want)), C.Tolerance) << C.File << " " << X << "," << Y;
                EXPECT_LE(abs(GetBValue(Got) - GetBValue(Want)), C.Tolerance) << C.File << " " << X << "," << Y;
            }
        // One source pixel, (3, 0), onto a 1 x 1 target.
        Canvas One(1, 1, Back);
        // Width / 5 and Height / 3 are both 26, close to the 26.46 units of one pixel, and a start
        // at Height means the top row.
        ASSERT_EQ(Picture->Render(One.Dc, 0, 0, 1, 1, Picture_PixelsToHimetric(3), Height, Width / 5, -Height / 3,
                                  NULL),
                  S_OK);
        if (C.Tolerance == 0) {
            EXPECT_EQ(GetPixel(One.Dc, 0, 0), Expected(3, 0)) << C.File;
        }
    }
    IPicture* Icon = NULL;
    ASSERT_EQ(Load(Bytes("p.ico"), 0, &Icon), S_OK);
    Releaser HoldIcon{Icon};
    SHORT Type = 0;
    Icon->get_Type(&Type);
    EXPECT_EQ(Type, PICTYPE_ICON);
    OLE_XSIZE_HIMETRIC Width = 0;
    Icon->get_Width(&Width);
    // 16 * 2540 / 96 = 423.3, rounded down to 423. The icon is square, so Width also serves as its
    // height in the Render call below.
    EXPECT_EQ(Width, 423);    // 16 pixels
    Canvas Target(16, 16, Back);
    ASSERT_EQ(Icon->Render(Target.Dc, 0, 0, 16, 16, 0, Width, Width, -Width, NULL), S_OK);
    EXPECT_EQ(GetPixel(Target.Dc, 0, 0), Expected(0, 0));
    EXPECT_EQ(GetPixel(Target.Dc, 15, 15), Back) << "the transparent corner";

    IPictureDisp* Disp = NULL;
    // QueryInterface adds a reference of its own, which is why Disp has a second Releaser beside
    // the one for Icon.
    ASSERT_EQ(Icon->QueryInterface(IID_IPictureDisp, (void**)&Disp), S_OK);
    Releaser HoldDisp{Disp};
    LPOLESTR Name = (LPOLESTR)u"height";
    DISPID Id = 0;
    // The name is turned into an id first, and Invoke then reads the property by that id, as a
    // script would.
    ASSERT_EQ(Disp->GetIDsOfNames(IID_NULL, &Name, 1, 0, &Id), S_OK);
    DISPPARAMS None = {};
    VARIANT Value;
    ASSERT_EQ(Disp->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, &Value, NULL, NULL), S_OK);
    EXPECT_EQ(Value.vt, VT_I4);
    EXPECT_EQ(Value.lVal, 423);
}

TEST_F(PictureTest, BytesThatHoldNoPictureAreRefused)
{
    std::vector<uint8_t> Png = Bytes("p.png");
    std::vector<uint8_t> Cut(Png.begin(), Png.begin() + Png.size() / 2);
    std::vector<uint8_t> Text = {'h', 'e', 'l', 'l', 'o'};
    // The last three cases use a good PNG, so it is the length alone that makes them fail, even
    // when it is off by one byte.
    struct Case {
        const char* What;
        const std::vector<uint8_t>* Data;
        LONG Size;
    } Cases[] = {
        {"cut short", &Cut, 0},
        {"not a picture", &Text, 0},
        {"a size beyond the stream", &Png, (LONG)Png.size() + 1},
        {"a size short of the file", &Png, (LONG)Png.size() - 1},
        {"a negative size", &Png, -1},
    };
    for (const Case& C : Cases) {
        IPicture* Picture = NULL;
        EXPECT_EQ(Load(*C.Data, C.Size, &Picture), CTL_E_INVALIDPICTURE) << C.What;
        // The pointer must still be null after a failure, as the caller has nothing to release.
        EXPECT_EQ(Picture, nullptr) << C.What;
    }
    IPicture* Picture = NULL;
    ASSERT_EQ(Load(Png, (LONG)Png.size(), &Picture), S_OK) << "the exact size";
    Picture->Release();
}

TEST_F(PictureTest, PicturesOfHandlesOwnThemAndSaveAsFilesThatPilReads)
{
    Canvas Source(4, 2, RGB(10, 200, 30));
    // One odd pixel in the last column of the bottom row, so that a file saved upside down or
    // mirrored would be noticed.
    SetPixel(Source.Dc, 3, 1, RGB(250, 5, 6));
    // Source keeps its own bitmap selected and deletes it later, so the picture is given a copy
    // that it can own.
    HBITMAP Bitmap = (HBITMAP)CopyImage(Source.Bitmap, IMAGE_BITMAP, 0, 0, 0);
    ASSERT_NE(Bitmap, nullptr);
    PICTDESC Desc = {sizeof Desc, PICTYPE_BITMAP, {}};
    Desc.bmp.hbitmap = Bitmap;
    IPicture* Picture = NULL;
    // TRUE hands the bitmap over to the picture: the test must not delete it, and the last Release
    // does.
    ASSERT_EQ(OleCreatePictureIndirect(&Desc, IID_IPicture, TRUE, (void**)&Picture), S_OK);
    OLE_HANDLE Handle = 0;
    ASSERT_EQ(Picture->get_Handle(&Handle), S_OK);
    EXPECT_EQ((HBITMAP)(ULONG_PTR)Handle, Bitmap);

    IStream* Stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    LONG Size = 0;
    ASSERT_EQ(Picture->SaveAsFile(Stream, TRUE, &Size), S_OK);
    // 14 + 40 + two rows of 12 bytes.
    EXPECT_EQ(Size, 14 + 40 + 24);
    HGLOBAL Block = NULL;
    // The block still belongs to the stream, so it has to be written out before the stream is
    // released. Size gives the length to write, as a block may be larger than its contents.
    ASSERT_EQ(GetHGlobalFromStream(Stream, &Block), S_OK);
    {
        // The inner scope closes the file, and so flushes it, before the Reader script opens it.
        std::ofstream Out(Folder + "/saved.bmp", std::ios::binary);
        Out.write((const char*)GlobalLock(Block), Size);
        GlobalUnlock(Block);
    }
    Stream->Release();
    int Status = -1;
    std::string Seen = PlvTest_RunProgram({PLV_PYTHON3, "-c", Reader, Folder + "/saved.bmp", "3", "1"}, &Status, {},
                                          -1, -1, true);
    EXPECT_EQ(Seen, "BMP (4, 2) (250, 5, 6)\n");
    Picture->Release();
    EXPECT_EQ(GetObjectType(Bitmap), 0u) << "the picture owned the bitmap";

    // An icon picture saves as an icon file.
    IPicture* Icon = NULL;
    IStream* From = StreamOf(Bytes("p.ico"));
    ASSERT_EQ(OleLoadPicture(From, 0, FALSE, IID_IPicture, (void**)&Icon), S_OK);
    From->Release();
    // Without the original format, the picture has to write an icon file from the icon itself and
    // cannot just hand back the bytes it was loaded from.
    ASSERT_EQ(Icon->put_KeepOriginalFormat(FALSE), S_OK);
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    ASSERT_EQ(Icon->SaveAsFile(Stream, TRUE, &Size), S_OK);
    ASSERT_EQ(GetHGlobalFromStream(Stream, &Block), S_OK);
    {
        std::ofstream Out(Folder + "/saved.ico", std::ios::binary);
        Out.write((const char*)GlobalLock(Block), Size);
        GlobalUnlock(Block);
    }
    Stream->Release();
    Icon->Release();
    Seen = PlvTest_RunProgram({PLV_PYTHON3, "-c", Reader, Folder + "/saved.ico", "5", "0"}, &Status, {}, -1, -1, true);
    // 25 / 16 is 1 in whole numbers, so column 5 of the icon shows source column 1, RGB(50, 0,
    // 170).
    COLORREF Want = Expected(5 * 5 / 16, 0);
    EXPECT_EQ(Seen, "ICO (16, 16) (" + std::to_string(GetRValue(Want)) + ", " + std::to_string(GetGValue(Want)) + ", " +
                        std::to_string(GetBValue(Want)) + ")\n");

    // Handles that are none refuse; no description is an empty picture.
    Desc.bmp.hbitmap = (HBITMAP)(ULONG_PTR)0x1234;
    // The handle is checked even with FALSE, where the picture would not own it.
    EXPECT_EQ(OleCreatePictureIndirect(&Desc, IID_IPicture, FALSE, (void**)&Picture), E_INVALIDARG);
    ASSERT_EQ(OleCreatePictureIndirect(NULL, IID_IPicture, FALSE, (void**)&Picture), S_OK);
    SHORT Type = 0;
    Picture->get_Type(&Type);
    EXPECT_EQ(Type, PICTYPE_UNINITIALIZED);
    Picture->Release();
}
}
