// The imaging factory, registered in the test's root and made with
// CoCreateInstance: bitmaps from icons of every kind give their exact
// pixels, the converter premultiplies them exactly, and CopyPixels copies
// only the rectangle asked for and refuses what does not fit.
#include "gdi/imaging/imaging.h"

#include "gdi/gdi.h"

#include "testing/plvtest.h"

#include <cstring>
#include <vector>

namespace {
// A 2 x 2 icon of a colour image (NULL: black and white) and its mask:
// device bitmaps, rows top first, mask rows padded to 16 bits.
HICON MakeIcon(const uint32_t* Colors, const BYTE* MaskBits, int MaskRows)
{
    // A black and white icon passes four mask rows for its two pixel rows: the AND mask, then the
    // XOR mask.
    HBITMAP Mask = CreateBitmap(2, MaskRows, 1, 1, MaskBits);
    HBITMAP Color = Colors != nullptr ? CreateBitmap(2, 2, 1, 32, Colors) : NULL;
    ICONINFO Info = {TRUE, 0, 0, Mask, Color};
    HICON Icon = CreateIconIndirect(&Info);
    // The icon has its own copies of the bitmaps, so these are deleted whether or not it was made.
    DeleteObject(Mask);
    if (Color != NULL)
        DeleteObject(Color);
    return Icon;
}

class ImagingTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        HMODULE Module = LoadLibraryW(u"windowscodecs.dll");
        ASSERT_NE(Module, nullptr);
        // The class is registered through the module's own export, as a setup program would do it.
        // The module is then freed, and CoCreateInstance has to find it from the registration.
        auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Module);
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   (void**)&m_factory),
                  S_OK);
    }
    void TearDown() override
    {
        // Null when SetUp stopped at a failed assertion, since TearDown runs even then. The
        // factory must go before CoFreeUnusedLibraries, as a live object makes DllCanUnloadNow
        // answer S_FALSE.
        if (m_factory != nullptr)
            m_factory->Release();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The bitmap of an icon made by MakeIcon, which is destroyed again.
    IWICBitmap* BitmapOf(const uint32_t* Colors, const BYTE* MaskBits, int MaskRows)
    {
        // The icon is gone before the caller sees the bitmap, so each later read also shows that
        // the bitmap does not depend on it. The caller releases the bitmap.
        HICON Icon = MakeIcon(Colors, MaskBits, MaskRows);
        IWICBitmap* Bitmap = nullptr;
        EXPECT_EQ(m_factory->CreateBitmapFromHICON(Icon, &Bitmap), S_OK);
        DestroyIcon(Icon);
        return Bitmap;
    }

    // A converter of the source to premultiplied pixels.
    IWICFormatConverter* Premultiplying(IWICBitmapSource* Source)
    {
        IWICFormatConverter* Converter = nullptr;
        EXPECT_EQ(m_factory->CreateFormatConverter(&Converter), S_OK);
        EXPECT_EQ(Converter->Initialize(Source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                        WICBitmapPaletteTypeCustom),
                  S_OK);
        return Converter;
    }

    IWICImagingFactory* m_factory = nullptr;
};

std::vector<uint32_t> AllPixels(IWICBitmapSource* Source)
{
    // Fits the 2 x 2 images used here: 8 bytes a row, 16 in all. The fill value makes an unwritten
    // pixel show up, and a failed copy returns its HRESULT as the single element, so a comparison
    // prints the error code.
    std::vector<uint32_t> Pixels(4, 0xDEADBEEF);
    HRESULT Hr = Source->CopyPixels(NULL, 8, 16, (BYTE*)Pixels.data());
    return SUCCEEDED(Hr) ? Pixels : std::vector<uint32_t>{(uint32_t)Hr};
}

TEST_F(ImagingTest, IconsBecomeBitmapsWithTheirExactPixelsStraightAndPremultiplied)
{
    // The third pixel has colour but no alpha: the straight bitmap must keep 0x00FFFFFF, and
    // premultiplying must turn it to 0.
    const uint32_t WithAlpha[] = {0x80FF0000, 0xFF00FF00, 0x00FFFFFF, 0x80C04003};
    // No pixel has any alpha, so the mask alone decides what is opaque.
    const uint32_t NoAlpha[] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00123456};
    const BYTE ClearMask[] = {0x00, 0x00, 0x00, 0x00};
    // One byte of bits and one of padding per row: 0x40 is 01 and masks the top right pixel, 0x80
    // is 10 and masks the bottom left. Those two become 0 and the other diagonal gets alpha 0xFF.
    const BYTE Diagonal[] = {0x40, 0x00, 0x80, 0x00};
    // AND rows 00 and 11, then XOR rows 01 and 01.
    const BYTE BlackAndWhite[] = {0x00, 0x00, 0xC0, 0x00, 0x40, 0x00, 0x40, 0x00};
    // The expected pixels run top row first. In the black and white case the clear AND row gives
    // opaque black and white from XOR 01, and the set AND row gives 0 twice, even where its XOR
    // bit would invert the screen.
    struct Case {
        const char* What;
        const uint32_t* Colors;
        const BYTE* Mask;
        int MaskRows;
        std::vector<uint32_t> Straight, Premultiplied;
    } Cases[] = {
        {"colour with alpha", WithAlpha, ClearMask, 2, {0x80FF0000, 0xFF00FF00, 0x00FFFFFF, 0x80C04003},
         // 255 * 128 / 255 = 128; 0xC0, 0x40, 3 at half: 96.4, 32.1, 1.5 (rounded up).
         {0x80800000, 0xFF00FF00, 0x00000000, 0x80602002}},
        {"colour through the mask", NoAlpha, Diagonal, 2, {0xFF0000FF, 0, 0, 0xFF123456},
         {0xFF0000FF, 0, 0, 0xFF123456}},
        {"black and white", nullptr, BlackAndWhite, 4, {0xFF000000, 0xFFFFFFFF, 0, 0},
         {0xFF000000, 0xFFFFFFFF, 0, 0}},
    };
    for (const Case& C : Cases) {
        IWICBitmap* Bitmap = BitmapOf(C.Colors, C.Mask, C.MaskRows);
        ASSERT_NE(Bitmap, nullptr) << C.What;
        UINT Width = 0, Height = 0;
        WICPixelFormatGUID Straight = {};
        double DpiX = 0, DpiY = 0;
        EXPECT_EQ(Bitmap->GetSize(&Width, &Height), S_OK);
        EXPECT_EQ(Bitmap->GetPixelFormat(&Straight), S_OK);
        EXPECT_EQ(Bitmap->GetResolution(&DpiX, &DpiY), S_OK);
        EXPECT_TRUE(Width == 2 && Height == 2 && Straight == GUID_WICPixelFormat32bppBGRA && DpiX == 96 && DpiY == 96)
            << C.What;
        // The bitmap keeps its pixels after the icon is gone.
        EXPECT_EQ(AllPixels(Bitmap), C.Straight) << C.What;

        IWICFormatConverter* Converter = Premultiplying(Bitmap);
        // Released before the converter is read, so the pixels below come through the reference
        // that Initialize took.
        Bitmap->Release();
        WICPixelFormatGUID Format = {};
        EXPECT_EQ(Converter->GetPixelFormat(&Format), S_OK);
        EXPECT_TRUE(Format == GUID_WICPixelFormat32bppPBGRA);
        EXPECT_EQ(AllPixels(Converter), C.Premultiplied) << C.What;
        Converter->Release();
    }
}

TEST_F(ImagingTest, CopyPixelsCopiesTheRectangleAndRefusesWhatDoesNotFit)
{
    // Opaque colours stay the same when premultiplied, so one table of expectations serves the
    // bitmap and the converter.
    const uint32_t Colors[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    const BYTE Mask[] = {0, 0, 0, 0};
    IWICBitmap* Bitmap = BitmapOf(Colors, Mask, 2);
    ASSERT_NE(Bitmap, nullptr);
    IWICFormatConverter* Converter = Premultiplying(Bitmap);

    constexpr uint32_t Guard = 0xDEADBEEF;
    // Outside starts inside the image but is a column too wide. Below starts at Y 2, the image's
    // height, which is allowed only for an empty height, as in Empty.
    const WICRect RightColumn = {1, 0, 1, 2}, Outside = {1, 1, 2, 1}, Negative = {-1, 0, 1, 1},
                  Below = {0, 2, 1, 1}, Empty = {2, 2, 0, 0};
    // Small numbers in Out stand for the pixels of Colors counted from 1, and an empty Out means
    // an untouched buffer. The first case needs 12 + 4 = 16 bytes, as the last row has no padding;
    // "nothing" passes with a size of 0 but still with a buffer.
    struct Case {
        const char* What;
        const WICRect* Rect;
        UINT Stride, Size;
        bool Buffer;
        HRESULT Expected;
        std::vector<uint32_t> Out;    // the buffer of 6 pixels after the call
    } Cases[] = {
        {"the right column with a wide stride", &RightColumn, 12, 16, true, S_OK,
         {0xFF000002, Guard, Guard, 0xFF000004, Guard, Guard}},
        {"all with an exact buffer", NULL, 8, 16, true, S_OK, {1, 2, 3, 4, Guard, Guard}},
        {"nothing", &Empty, 4, 0, true, S_OK, {Guard, Guard, Guard, Guard, Guard, Guard}},
        {"a rectangle past the right edge", &Outside, 8, 24, true, E_INVALIDARG, {}},
        {"a rectangle left of the image", &Negative, 8, 24, true, E_INVALIDARG, {}},
        {"a rectangle below the image", &Below, 8, 24, true, E_INVALIDARG, {}},
        {"a stride shorter than a row", NULL, 4, 24, true, E_INVALIDARG, {}},
        {"no buffer", NULL, 8, 24, false, E_INVALIDARG, {}},
        {"a buffer a byte short", NULL, 8, 15, true, WINCODEC_ERR_INSUFFICIENTBUFFER, {}},
    };
    for (IWICBitmapSource* Source : {(IWICBitmapSource*)Bitmap, (IWICBitmapSource*)Converter})
        for (const Case& C : Cases) {
            // Six pixels are 24 bytes, more than any case may write, so a write past the area
            // shows as a lost guard value.
            std::vector<uint32_t> Buffer(6, Guard);
            EXPECT_EQ(Source->CopyPixels(C.Rect, C.Stride, C.Size, C.Buffer ? (BYTE*)Buffer.data() : NULL),
                      C.Expected)
                << C.What;
            std::vector<uint32_t> Expected = C.Out.empty() ? std::vector<uint32_t>(6, Guard) : C.Out;
            // Swaps the numbers 1 to 4 for the real colours. The guard value and the colours
            // themselves are far above 5 and stay.
            for (uint32_t& Pixel : Expected)
                if (Pixel < 5)
                    Pixel = Colors[Pixel - 1];
            EXPECT_EQ(Buffer, Expected) << C.What;
        }
    Converter->Release();
    Bitmap->Release();
}

TEST_F(ImagingTest, TheConverterTakesOneSourceOfAFormatItConverts)
{
    IWICFormatConverter* Converter = nullptr;
    ASSERT_EQ(m_factory->CreateFormatConverter(&Converter), S_OK);
    UINT Width, Height;
    BYTE Pixel[4];
    // The variables are uninitialized on purpose: these calls must fail before the source is asked
    // for anything.
    EXPECT_EQ(Converter->GetSize(&Width, &Height), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(Converter->CopyPixels(NULL, 4, 4, Pixel), WINCODEC_ERR_NOTINITIALIZED);

    const uint32_t Colors[] = {0x80FFFFFF, 0, 0, 0};
    const BYTE Mask[] = {0, 0, 0, 0};
    HICON Icon = MakeIcon(Colors, Mask, 2);
    IWICBitmap* Bitmap = nullptr;
    ASSERT_EQ(m_factory->CreateBitmapFromHICON(Icon, &Bitmap), S_OK);
    DestroyIcon(Icon);
    // A destroyed icon is none.
    IWICBitmap* None = Bitmap;
    EXPECT_EQ(m_factory->CreateBitmapFromHICON(Icon, &None), HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_EQ(None, nullptr);

    struct Case {
        const WICPixelFormatGUID& From;
        const WICPixelFormatGUID& To;
        BOOL Can;
    } Pairs[] = {
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppPBGRA, TRUE},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA, TRUE},
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppPBGRA, TRUE},
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppBGRA, FALSE},
        {GUID_WICPixelFormat32bppBGRA, IID_IWICBitmap, FALSE},
    };
    for (const Case& P : Pairs) {
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails
        // the test.
        BOOL Can = !P.Can;
        EXPECT_EQ(Converter->CanConvert(P.From, P.To, &Can), S_OK);
        EXPECT_EQ(Can, P.Can);
    }
    // This refusal and the next must leave the converter without a source, or the valid Initialize
    // after them would give WINCODEC_ERR_WRONGSTATE.
    EXPECT_EQ(Converter->Initialize(Bitmap, IID_IWICBitmap, WICBitmapDitherTypeNone, NULL, 0.0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(Converter->Initialize(NULL, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                    WICBitmapPaletteTypeCustom),
              E_INVALIDARG);
    // The same format passes the pixels through.
    ASSERT_EQ(Converter->Initialize(Bitmap, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    EXPECT_EQ(Converter->Initialize(Bitmap, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                    WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_WRONGSTATE);
    Bitmap->Release();
    // Half-transparent white comes out unchanged; premultiplied it would be 0x80808080. This also
    // shows that the refused second Initialize did not switch the format.
    EXPECT_EQ(AllPixels(Converter), (std::vector<uint32_t>{0x80FFFFFF, 0, 0, 0}));
    EXPECT_EQ(Converter->GetSize(&Width, &Height), S_OK);
    EXPECT_EQ(Width, 2u);
    Converter->Release();
}
}
