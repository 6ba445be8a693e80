// Drawing into memory: raster operations, stretching, mirroring and the
// world transform give exact pixels; icons draw through their mask or
// blended by their alpha; objects in use are kept.
#include "gdi/gdi.h"

#include "testing/plvtest.h"

#include <vector>

namespace {
// Tests drawing calls by running them on small surfaces whose pixels sit in ordinary memory and
// then comparing those pixels with computed values. A test makes a Surface with Make, draws
// through its Dc and reads the result back through At or Bits, while GetPixel is used where the
// device context's own mapping or a one-bit bitmap matters. Surfaces are local to a test or to one
// round of its case table, so no pixels or selected objects carry over between cases, and the
// destructor gives the handles back even when an ASSERT leaves the test early.
class DrawingTest : public PlvRootTest {
protected:
    // A 32-bit top-down DIB section selected into a new memory DC, its pixels
    // filled with Fill.
    struct Surface {
        HDC Dc = NULL;
        HBITMAP Bitmap = NULL;
        HGDIOBJ Old = NULL;
        // Points into the memory of Bitmap, so it is dead once the bitmap is deleted and must not
        // outlive the Surface.
        uint32_t* Bits = nullptr;
        int Width = 0;
        // Neighbouring rows are exactly Width pixels apart, which holds because a 32-bit row needs
        // no padding. Nothing checks the range: on a 4 x 4 surface, At(4, 0) is the first pixel of
        // row 1.
        uint32_t& At(int X, int Y) { return Bits[Y * Width + X]; }
        ~Surface()
        {
            // The old bitmap has to go back in first, since a bitmap that is still selected
            // refuses deletion and would leak.
            SelectObject(Dc, Old);
            DeleteObject(Bitmap);
            DeleteDC(Dc);
        }
    };
    // A failed ASSERT in here returns from Make only, so the calling test goes on with Bits still
    // null. A BitCount other than 32 leaves the pixels unfilled.
    static void Make(Surface& S, int Width, int Height, uint32_t Fill, int BitCount = 32)
    {
        BITMAPINFO Info = {};
        // The negative height makes the section top-down, so that Bits[0] is the top left pixel
        // and At can count Y downwards.
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, (WORD)BitCount, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        S.Dc = CreateCompatibleDC(NULL);
        S.Bitmap = CreateDIBSection(S.Dc, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
        ASSERT_NE(S.Bitmap, nullptr);
        // The bitmap selected before is kept because the destructor must put it back before it can
        // delete this one.
        S.Old = SelectObject(S.Dc, S.Bitmap);
        S.Bits = (uint32_t*)Bits;
        S.Width = Width;
        // Writing four bytes a pixel is right only at 32 bits; at a smaller depth it would run
        // past the section's memory, so the loop is skipped.
        for (int i = 0; BitCount == 32 && i < Width * Height; i++)
            S.Bits[i] = Fill;
    }
};

// Each operation is applied to a 2 x 2 square in the middle of a fresh 4 x 4 destination, which
// checks the result and that the frame around it stays as it was.
TEST_F(DrawingTest, RasterOperationsCombinePatternSourceAndDestinationBitwise)
{
    // The red bytes 0xF0 and 0xCC hold the four pairings of a source and a destination bit, so a
    // wrong operation shows. SRCERASE, for one, gives 0xF0 & 0x33 = 0x30 there. The brush has
    // equal red and blue, so its value reads the same in either byte order.
    constexpr uint32_t Src = 0x00F0A05A, Dst = 0x00CC33AA, Pat = 0x000FF00F;    // pattern as BGRA of RGB(0x0F,0xF0,0x0F)
    struct Case {
        const char* Name;
        DWORD Rop;
        // Compared over all 32 bits, so the operation must act on the fourth byte too: NOTSRCCOPY
        // turns 0x00F0A05A into 0xFF0F5FA5.
        uint32_t Expected;
    } Cases[] = {
        {"SRCCOPY", SRCCOPY, Src},
        {"SRCAND", SRCAND, Src & Dst},
        {"SRCPAINT", SRCPAINT, Src | Dst},
        {"SRCINVERT", SRCINVERT, Src ^ Dst},
        {"SRCERASE", SRCERASE, Src & ~Dst},
        {"NOTSRCCOPY", NOTSRCCOPY, ~Src},
        {"MERGEPAINT", MERGEPAINT, ~Src | Dst},
        {"PATCOPY", PATCOPY, Pat},
        {"PATINVERT", PATINVERT, Pat ^ Dst},
        {"DSTINVERT", DSTINVERT, ~Dst},
        {"BLACKNESS", BLACKNESS, 0},
        {"WHITENESS", WHITENESS, 0xFFFFFFFF},
    };
    Surface From;
    Make(From, 3, 3, Src);
    for (const Case& C : Cases) {
        Surface To;
        Make(To, 4, 4, Dst);
        HBRUSH Brush = CreateSolidBrush(RGB(0x0F, 0xF0, 0x0F));
        HGDIOBJ OldBrush = SelectObject(To.Dc, Brush);
        ASSERT_TRUE(BitBlt(To.Dc, 1, 1, 2, 2, From.Dc, 1, 1, C.Rop)) << C.Name;
        for (int Y = 0; Y < 4; Y++)
            for (int X = 0; X < 4; X++) {
                // The right and bottom edges are exclusive: a start of 1 and a size of 2 cover 1
                // and 2, not 3.
                bool Inside = X >= 1 && X < 3 && Y >= 1 && Y < 3;
                EXPECT_EQ(To.At(X, Y), Inside ? C.Expected : Dst) << C.Name << " at " << X << "," << Y;
            }
        // The brush must leave the device context before it is deleted, and the surface's
        // destructor does not do this.
        SelectObject(To.Dc, OldBrush);
        EXPECT_TRUE(DeleteObject(Brush));
    }
}

// Copies one row from one bit a pixel to 32 bits and back. The colours set on the 32-bit side
// steer both directions, as the destination of the first copy and the source of the second.
TEST_F(DrawingTest, BlackAndWhiteConvertsThroughTheTextAndBackgroundColours)
{
    // Two pixels: 0 then 1, rows padded to 16 bits.
    const BYTE Bits[] = {0x40, 0x00};
    // The leftmost pixel is the highest bit, so 0x40, binary 0100 0000, reads as 0 and then 1.
    HBITMAP Mono = CreateBitmap(2, 1, 1, 1, Bits);
    HDC MonoDc = CreateCompatibleDC(NULL);
    HGDIOBJ Old = SelectObject(MonoDc, Mono);
    Surface To;
    Make(To, 2, 1, 0);
    // A 0 bit becomes the text colour and a 1 bit the background colour. RGB(10, 20, 30) is stored
    // as 0x000A141E, red in the higher byte, whereas a COLORREF has red lowest.
    SetTextColor(To.Dc, RGB(10, 20, 30));
    SetBkColor(To.Dc, RGB(200, 150, 100));
    ASSERT_TRUE(BitBlt(To.Dc, 0, 0, 2, 1, MonoDc, 0, 0, SRCCOPY));
    EXPECT_EQ(To.At(0, 0), 0x000A141Eu);
    EXPECT_EQ(To.At(1, 0), 0x00C89664u);
    // Back: the source's background colour becomes 1, everything else 0.
    To.At(0, 0) = 0x00010203;
    // Pixel 0 now equals this background colour and turns into 1. Pixel 1 still holds 0x00C89664
    // from the first copy, matches nothing and turns into 0.
    SetBkColor(To.Dc, RGB(1, 2, 3));
    ASSERT_TRUE(BitBlt(MonoDc, 0, 0, 2, 1, To.Dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(MonoDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(MonoDc, 1, 0), RGB(0, 0, 0));
    // A new memory DC holds a black and white bitmap, so a bitmap compatible
    // with it is black and white too.
    BITMAP Info = {};
    // MonoDc has the one-bit Mono selected at this point; the screen's device context below gives
    // 32 bits for the same call.
    HBITMAP Compatible = CreateCompatibleBitmap(MonoDc, 5, 5);
    ASSERT_EQ(GetObjectW(Compatible, sizeof Info, &Info), (int)sizeof Info);
    EXPECT_EQ(Info.bmBitsPixel, 1);
    EXPECT_TRUE(DeleteObject(Compatible));
    HDC Screen = GetDC(NULL);
    Compatible = CreateCompatibleBitmap(Screen, 5, 5);
    ASSERT_EQ(GetObjectW(Compatible, sizeof Info, &Info), (int)sizeof Info);
    EXPECT_EQ(Info.bmBitsPixel, 32);
    EXPECT_EQ(GetDeviceCaps(Screen, LOGPIXELSX), 96);
    EXPECT_TRUE(DeleteObject(Compatible));
    // A device context from GetDC goes back through ReleaseDC, while those from CreateCompatibleDC
    // end with DeleteDC.
    EXPECT_EQ(ReleaseDC(NULL, Screen), 1);
    SelectObject(MonoDc, Old);
    DeleteObject(Mono);
    DeleteDC(MonoDc);
}

// Checks the per-pixel choice between two operations, first with the whole mask, then with the
// mask read from an offset, with no mask, and with a bitmap that cannot be one.
TEST_F(DrawingTest, AMaskChoosesTheForegroundOrTheBackgroundOperationPerPixel)
{
    constexpr uint32_t Src = 0x00F0A05A, Dst = 0x00CC33AA;
    Surface From;
    Make(From, 3, 2, Src);
    // The mask's pixels, rows padded to 16 bits: 1 0 1 / 0 1 1.
    const BYTE MaskBits[] = {0xA0, 0x00, 0x60, 0x00};
    HBITMAP Mask = CreateBitmap(3, 2, 1, 1, MaskBits);
    // White where the mask is set, the source where it is clear: an icon
    // drawn through its AND mask onto white.
    Surface To;
    Make(To, 4, 3, Dst);
    // MAKEROP4 takes the operation for set mask bits first and keeps the other one in the top
    // byte: 0xCC from SRCCOPY above WHITENESS, 0x00FF0062, makes 0xCCFF0062.
    ASSERT_TRUE(MaskBlt(To.Dc, 1, 1, 3, 2, From.Dc, 0, 0, Mask, 0, 0, MAKEROP4(WHITENESS, SRCCOPY)));
    EXPECT_EQ(MAKEROP4(WHITENESS, SRCCOPY), 0xCCFF0062u);
    // The same mask as above, spelled out by row and column: 0xA0 is 1010 0000 and 0x60 is 0110
    // 0000, of which the first three bits count.
    const bool Set[2][3] = {{true, false, true}, {false, true, true}};
    for (int Y = 0; Y < 3; Y++)
        for (int X = 0; X < 4; X++) {
            uint32_t Expected = Dst;
            // The drawing starts at (1, 1) and reaches the right and bottom edges, so only row 0
            // and column 0 keep the old colour, and the mask index is one less than the pixel's.
            if (X >= 1 && Y >= 1)
                Expected = Set[Y - 1][X - 1] ? 0xFFFFFFFFu : Src;
            EXPECT_EQ(To.At(X, Y), Expected) << "at " << X << "," << Y;
        }
    // The mask read from an offset, and without a mask the foreground alone.
    Surface Offset;
    Make(Offset, 2, 1, Dst);
    // From (1, 1) the mask reads 1 1, so both pixels take the source. Had the offset been ignored,
    // the mask would read 1 0 and the second pixel would be inverted.
    ASSERT_TRUE(MaskBlt(Offset.Dc, 0, 0, 2, 1, From.Dc, 0, 0, Mask, 1, 1, MAKEROP4(SRCCOPY, DSTINVERT)));
    EXPECT_EQ(Offset.At(0, 0), Src);
    EXPECT_EQ(Offset.At(1, 0), Src);
    // The second operation, SRCCOPY, would leave Src here, so a 0 proves that the first one was
    // used.
    ASSERT_TRUE(MaskBlt(Offset.Dc, 0, 0, 1, 1, From.Dc, 0, 0, NULL, 0, 0, MAKEROP4(BLACKNESS, SRCCOPY)));
    EXPECT_EQ(Offset.At(0, 0), 0u);
    // Only a black and white mask is one.
    EXPECT_FALSE(MaskBlt(Offset.Dc, 0, 0, 1, 1, From.Dc, 0, 0, From.Bitmap, 0, 0, MAKEROP4(SRCCOPY, SRCCOPY)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    DeleteObject(Mask);
}

// Runs one 2 x 2 source through negative sizes and world transforms and compares the whole 4 x 4
// result, then checks which transforms are accepted and how two of them combine.
TEST_F(DrawingTest, StretchMirrorAndWorldTransformPlaceEveryPixel)
{
    // Source: 2 x 2 with four distinct pixels.
    Surface From;
    Make(From, 2, 2, 0);
    From.At(0, 0) = 1, From.At(1, 0) = 2, From.At(0, 1) = 3, From.At(1, 1) = 4;
    // A negative size runs back from the starting point. In "mirror", x = 4 with width -4 puts
    // source column 0 into columns 3 and 2. In "flip", y = 3 with height -2 puts source row 0 into
    // row 2 and row 1 into row 1. "scale and move" sends the logical square 0..1 to the device
    // pixels 1 and 2.
    struct Case {
        const char* Name;
        XFORM Transform;    // applied in GM_ADVANCED when not the identity
        int X, Y, Cx, Cy;
        std::vector<uint32_t> Expected;    // 4 x 4, row by row
    } Cases[] = {
        {"double", {1, 0, 0, 1, 0, 0}, 0, 0, 4, 4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
        {"mirror", {1, 0, 0, 1, 0, 0}, 4, 0, -4, 4, {2, 2, 1, 1, 2, 2, 1, 1, 4, 4, 3, 3, 4, 4, 3, 3}},
        {"flip", {1, 0, 0, 1, 0, 0}, 1, 3, 2, -2, {0, 0, 0, 0, 0, 3, 4, 0, 0, 1, 2, 0, 0, 0, 0, 0}},
        // x' = -y + 4, y' = x: a quarter turn clockwise.
        {"rotate", {0, 1, -1, 0, 4, 0}, 0, 0, 4, 4, {3, 3, 1, 1, 3, 3, 1, 1, 4, 4, 2, 2, 4, 4, 2, 2}},
        {"scale and move", {2, 0, 0, 2, 1, 1}, 0, 0, 1, 1, {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0}},
    };
    for (const Case& C : Cases) {
        Surface To;
        Make(To, 4, 4, 0);
        XFORM Identity = {1, 0, 0, 1, 0, 0};
        // Comparing bytes is enough because both sides come from the same literals, with no
        // computed float among them.
        if (memcmp(&C.Transform, &Identity, sizeof Identity) != 0) {
            EXPECT_FALSE(SetWorldTransform(To.Dc, &C.Transform)) << "compatible mode takes no transform";
            // SetGraphicsMode returns the mode it replaces. A transform is taken only in advanced
            // mode, so this has to come before the next call.
            ASSERT_EQ(SetGraphicsMode(To.Dc, GM_ADVANCED), GM_COMPATIBLE);
            ASSERT_TRUE(SetWorldTransform(To.Dc, &C.Transform)) << C.Name;
            // The refusal leaves the device context in advanced mode with its transform, which the
            // StretchBlt below depends on.
            EXPECT_EQ(SetGraphicsMode(To.Dc, GM_COMPATIBLE), 0) << "not back while transformed";
        }
        ASSERT_TRUE(StretchBlt(To.Dc, C.X, C.Y, C.Cx, C.Cy, From.Dc, 0, 0, 2, 2, SRCCOPY)) << C.Name;
        std::vector<uint32_t> Got(To.Bits, To.Bits + 16);
        EXPECT_EQ(Got, C.Expected) << C.Name;
    }
    Surface Check;
    Make(Check, 1, 1, 0);
    // The determinant is 1 * 1 - 1 * 1 = 0, so the transform cannot be inverted and is refused.
    const XFORM Singular = {1, 1, 1, 1, 0, 0};
    SetGraphicsMode(Check.Dc, GM_ADVANCED);
    EXPECT_FALSE(SetWorldTransform(Check.Dc, &Singular));
    // Two moves combine.
    const XFORM Move = {1, 0, 0, 1, 3, 0}, Scale = {2, 0, 0, 2, 0, 0};
    ASSERT_TRUE(SetWorldTransform(Check.Dc, &Move));
    // A right multiplication applies Scale after Move: (x + 3) * 2 = 2x + 6, hence eDx 6. The
    // other order would leave it at 3.
    ASSERT_TRUE(ModifyWorldTransform(Check.Dc, &Scale, MWT_RIGHTMULTIPLY));
    XFORM Now = {};
    ASSERT_TRUE(GetWorldTransform(Check.Dc, &Now));
    EXPECT_EQ(Now.eM11, 2);
    EXPECT_EQ(Now.eDx, 6);
    // The identity has to be back before the mode can change; MWT_IDENTITY needs no matrix, so
    // NULL will do.
    ASSERT_TRUE(ModifyWorldTransform(Check.Dc, NULL, MWT_IDENTITY));
    EXPECT_EQ(SetGraphicsMode(Check.Dc, GM_COMPATIBLE), GM_ADVANCED);
}

// The viewport origin moves device points after the world transform; a
// saved state comes back whole, and a restore drops the states above it.
TEST_F(DrawingTest, TheViewportOriginMovesAfterTheTransformAndSavedStatesComeBack)
{
    Surface From;
    Make(From, 2, 2, 0);
    From.At(0, 0) = 1, From.At(1, 0) = 2, From.At(0, 1) = 3, From.At(1, 1) = 4;
    Surface To;
    Make(To, 4, 4, 0);
    // SaveDC returns the depth of the saved state, counted from 1. This one holds the untouched
    // settings and is the one restored last.
    int First = SaveDC(To.Dc);
    EXPECT_EQ(First, 1);
    ASSERT_EQ(SetGraphicsMode(To.Dc, GM_ADVANCED), GM_COMPATIBLE);
    const XFORM Half = {0.5f, 0, 0, 0.5f, 0, 0};
    ASSERT_TRUE(SetWorldTransform(To.Dc, &Half));
    // Starts at 9, so that the zeros below prove the old origin was written here.
    POINT Before = {9, 9};
    ASSERT_TRUE(SetViewportOrgEx(To.Dc, 2, 1, &Before));
    EXPECT_EQ(Before.x, 0);
    EXPECT_EQ(Before.y, 0);
    SIZE Extent = {};
    EXPECT_TRUE(SetViewportExtEx(To.Dc, 50, 50, &Extent));
    EXPECT_EQ(Extent.cx, 1) << "MM_TEXT keeps its extents";
    // This second state includes the transform and the viewport origin but not the text colour,
    // which changes only afterwards.
    EXPECT_EQ(SaveDC(To.Dc), 2);
    SetTextColor(To.Dc, RGB(1, 2, 3));
    // Four logical pixels halved to two, then moved by (2, 1).
    ASSERT_TRUE(StretchBlt(To.Dc, 0, 0, 4, 4, From.Dc, 0, 0, 2, 2, SRCCOPY));
    std::vector<uint32_t> Got(To.Bits, To.Bits + 16);
    EXPECT_EQ(Got, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0}));
    // Logical (2, 2) halves to (1, 1) and moves to device pixel (3, 2), which holds 4. In
    // 0x00000004 that is the blue byte.
    EXPECT_EQ(GetPixel(To.Dc, 2, 2), (COLORREF)RGB(0, 0, 4)) << "pixels read through the same mapping";
    // A negative number counts back from the newest state, so this undoes only the text colour;
    // the viewport origin set before that save stays at 2.
    ASSERT_TRUE(RestoreDC(To.Dc, -1));
    EXPECT_EQ(GetTextColor(To.Dc), (COLORREF)0);
    POINT Now = {};
    ASSERT_TRUE(GetViewportOrgEx(To.Dc, &Now));
    EXPECT_EQ(Now.x, 2);
    // A positive number names the state itself. Going back to state 1 also resets the mode, the
    // transform and the origin, and leaves nothing saved.
    ASSERT_TRUE(RestoreDC(To.Dc, First));
    ASSERT_TRUE(GetViewportOrgEx(To.Dc, &Now));
    EXPECT_EQ(Now.x, 0);
    XFORM World = {};
    ASSERT_TRUE(GetWorldTransform(To.Dc, &World));
    EXPECT_EQ(World.eM11, 1);
    EXPECT_EQ(GetGraphicsMode(To.Dc), GM_COMPATIBLE);
    EXPECT_FALSE(RestoreDC(To.Dc, 1)) << "nothing is saved any more";
    EXPECT_FALSE(RestoreDC(To.Dc, 0));
}

// A constant opacity mixes each channel of the source over the destination,
// stretched as StretchBlt stretches; a per-pixel alpha is refused.
TEST_F(DrawingTest, AlphaBlendMixesTheSourceAtItsConstantOpacity)
{
    Surface From, To;
    Make(From, 1, 1, 0x00707070);
    Make(To, 3, 1, 0x00FF0000);
    BLENDFUNCTION Half = {AC_SRC_OVER, 0, 127, 0};
    // One source pixel spreads over two destination pixels from x = 1, so pixel 0 has to keep its
    // colour.
    ASSERT_TRUE(AlphaBlend(To.Dc, 1, 0, 2, 1, From.Dc, 0, 0, 1, 1, Half));
    // (0x70 * 127 + channel * 128 + 127) / 255 per channel.
    EXPECT_EQ(To.At(0, 0), 0x00FF0000u);
    // Red is (112 * 127 + 255 * 128 + 127) / 255 = 184, or 0xB8; green and blue start from 0 and
    // give 56, or 0x38. The top byte is masked off and left unchecked.
    EXPECT_EQ(To.At(1, 0) & 0xFFFFFF, 0x00B83838u);
    EXPECT_EQ(To.At(2, 0) & 0xFFFFFF, 0x00B83838u);
    BLENDFUNCTION Opaque = {AC_SRC_OVER, 0, 255, 0};
    ASSERT_TRUE(AlphaBlend(To.Dc, 0, 0, 1, 1, From.Dc, 0, 0, 1, 1, Opaque));
    EXPECT_EQ(To.At(0, 0) & 0xFFFFFF, 0x00707070u);
    // The last field asks for the source's own alpha, and this alone makes the call fail, as the
    // opacity is the same 255 that worked above.
    BLENDFUNCTION PerPixel = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_FALSE(AlphaBlend(To.Dc, 0, 0, 1, 1, From.Dc, 0, 0, 1, 1, PerPixel));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

// Draws one icon whose colour bitmap has only zero alpha bytes and one with real alpha, then
// stretches, takes apart, copies and destroys them.
TEST_F(DrawingTest, IconsDrawThroughTheirMaskOrByTheirAlpha)
{
    constexpr uint32_t Back = 0x000000FF;    // blue
    // A 2 x 1 icon: pixel 0 opaque green, pixel 1 transparent.
    const BYTE MaskBits[] = {0x40, 0x00};
    // 0x40 gives the bits 0 and 1: a clear bit marks an opaque pixel and a set bit lets the
    // background through.
    HBITMAP Mask = CreateBitmap(2, 1, 1, 1, MaskBits);
    const uint32_t ColorBits[] = {0x0000FF00, 0x00000000};
    HBITMAP Color = CreateBitmap(2, 1, 1, 32, ColorBits);
    ICONINFO Info = {TRUE, 0, 0, Mask, Color};
    HICON Masked = CreateIconIndirect(&Info);
    ASSERT_NE(Masked, nullptr);
    // The same with alpha: opaque green and half-transparent red.
    const uint32_t AlphaBits[] = {0xFF00FF00, 0x80FF0000};
    HBITMAP AlphaColor = CreateBitmap(2, 1, 1, 32, AlphaBits);
    // The mask stays the same, with its second bit set, so the half-red pixel drawn below shows
    // that the alpha decides when there is one.
    Info.hbmColor = AlphaColor;
    HICON Blended = CreateIconIndirect(&Info);
    ASSERT_NE(Blended, nullptr);
    // Deleting the bitmaps before the icons are drawn shows that CreateIconIndirect made its own
    // copies.
    DeleteObject(Mask);
    DeleteObject(Color);
    DeleteObject(AlphaColor);

    Surface To;
    Make(To, 4, 1, Back);
    // A width and height of 0 without DI_DEFAULTSIZE mean the icon's own size, here 2 x 1.
    ASSERT_TRUE(DrawIconEx(To.Dc, 0, 0, Masked, 0, 0, 0, NULL, DI_NORMAL));
    EXPECT_EQ(To.At(0, 0), 0x0000FF00u);
    EXPECT_EQ(To.At(1, 0), Back);
    ASSERT_TRUE(DrawIconEx(To.Dc, 2, 0, Blended, 0, 0, 0, NULL, DI_NORMAL));
    EXPECT_EQ(To.At(2, 0) & 0xFFFFFF, 0x0000FF00u);
    // 0x80 of red over blue: (255·128 + 127) / 255 and (255·127 + 127) / 255.
    EXPECT_EQ(To.At(3, 0) & 0xFFFFFF, 0x0080007Fu);

    // Stretched to 4 x 2, and taken apart into copies of its bitmaps.
    Surface Big;
    Make(Big, 4, 2, Back);
    ASSERT_TRUE(DrawIconEx(Big.Dc, 0, 0, Masked, 4, 2, 0, NULL, DI_NORMAL));
    EXPECT_EQ(std::vector<uint32_t>(Big.Bits, Big.Bits + 8),
              (std::vector<uint32_t>{0xFF00, 0xFF00, Back, Back, 0xFF00, 0xFF00, Back, Back}));
    ICONINFO Parts = {};
    // The bitmaps returned are copies that belong to the caller and are deleted below; the icon is
    // still valid afterwards.
    ASSERT_TRUE(GetIconInfo(Blended, &Parts));
    EXPECT_TRUE(Parts.fIcon);
    // An icon's hot spot is its centre, 2 / 2 = 1 here, in spite of the 0 given at its creation.
    EXPECT_EQ(Parts.xHotspot, 1u);
    uint32_t Copied[2] = {};
    BITMAPINFO Format = {};
    Format.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    ASSERT_EQ(GetDIBits(To.Dc, Parts.hbmColor, 0, 1, Copied, &Format, DIB_RGB_COLORS), 1);
    // The pixels come back as they went in: 0x80FF0000 keeps its full red and is not multiplied by
    // its alpha.
    EXPECT_EQ(Copied[0], AlphaBits[0]);
    EXPECT_EQ(Copied[1], AlphaBits[1]);
    EXPECT_TRUE(DeleteObject(Parts.hbmColor));
    EXPECT_TRUE(DeleteObject(Parts.hbmMask));

    // LR_COPYDELETEORG destroys Masked once the copy is made, so only Small and Blended are left
    // to destroy.
    HICON Small = (HICON)CopyImage(Masked, IMAGE_ICON, 1, 1, LR_COPYDELETEORG);
    ASSERT_NE(Small, nullptr);
    EXPECT_FALSE(DrawIconEx(To.Dc, 0, 0, Masked, 0, 0, 0, NULL, DI_NORMAL)) << "the original went";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_CURSOR_HANDLE);
    EXPECT_TRUE(DestroyIcon(Small));
    EXPECT_TRUE(DestroyIcon(Blended));
    EXPECT_FALSE(DestroyIcon(Blended));
}

TEST_F(DrawingTest, ObjectsInUseAndStaleHandlesAreRefused)
{
    Surface S;
    Make(S, 2, 2, 0);
    EXPECT_FALSE(DeleteObject(S.Bitmap)) << "selected";
    HDC Other = CreateCompatibleDC(NULL);
    // A bitmap can be selected into one device context at a time, and S.Dc holds this one.
    EXPECT_EQ(SelectObject(Other, S.Bitmap), nullptr) << "already selected elsewhere";
    EXPECT_TRUE(DeleteDC(Other));
    EXPECT_FALSE(DeleteDC(Other));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // Deleting a stock object reports success but does nothing, as the next line shows: the brush
    // is still there.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), (DWORD)OBJ_BRUSH);
    DIBSECTION Section = {};
    ASSERT_EQ(GetObjectW(S.Bitmap, sizeof Section, &Section), (int)sizeof Section);
    EXPECT_EQ(Section.dsBm.bmBits, S.Bits);
    // The sign of the height survives, so a reader can tell that the section is top-down.
    EXPECT_EQ(Section.dsBmih.biHeight, -2);
    // The bottom edge is exclusive, so only row 0 turns white and row 1 stays 0.
    RECT Rect = {0, 0, 2, 1};
    EXPECT_EQ(FillRect(S.Dc, &Rect, (HBRUSH)GetStockObject(WHITE_BRUSH)), 1);
    EXPECT_EQ(S.At(1, 0), 0x00FFFFFFu);
    EXPECT_EQ(S.At(1, 1), 0u);
}

TEST_F(DrawingTest, EdgesDrawTheirTwoBandsOnTheSidesAskedFor)
{
    // The same colour as the fill 0x00030201 and none of the four edge colours, so a pixel that
    // was not drawn is easy to tell.
    const COLORREF Untouched = RGB(3, 2, 1);
    const COLORREF Light = GetSysColor(COLOR_3DLIGHT), Dark = GetSysColor(COLOR_3DDKSHADOW);
    const COLORREF Shadow = GetSysColor(COLOR_BTNSHADOW), Highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    // Pixels along the diagonal of a 6x6 edge from (1,1): outer band, inner
    // band, inside; then the same from the bottom-right corner.
    const struct {
        // Adjusted is the rectangle after the call. Two bands on every side shrink {1, 1, 7, 7} to
        // {3, 3, 5, 5}, a single band to {2, 2, 6, 6}; without BF_ADJUST it stays as it was, and
        // sides not asked for do not move.
        UINT Edge, Flags;
        COLORREF OuterTopLeft, InnerTopLeft, InnerBottomRight, OuterBottomRight;
        RECT Adjusted;
    } Cases[] = {
        {EDGE_BUMP, BF_RECT | BF_ADJUST, Light, Dark, Light, Dark, {3, 3, 5, 5}},
        {EDGE_SUNKEN, BF_RECT | BF_ADJUST, Shadow, Dark, Light, Highlight, {3, 3, 5, 5}},
        {EDGE_RAISED, BF_RECT, Light, Highlight, Shadow, Dark, {1, 1, 7, 7}},
        {EDGE_ETCHED, BF_TOPLEFT | BF_ADJUST, Shadow, Highlight, Untouched, Untouched, {3, 3, 7, 7}},
        {EDGE_SUNKEN, BF_BOTTOMRIGHT | BF_ADJUST, Untouched, Untouched, Light, Highlight, {1, 1, 5, 5}},
        {BDR_RAISEDINNER, BF_RECT | BF_ADJUST, Highlight, Untouched, Untouched, Shadow, {2, 2, 6, 6}},
    };
    for (const auto& C : Cases) {
        Surface S;
        Make(S, 8, 8, 0x00030201);
        // Made anew in each round, because BF_ADJUST changes it.
        RECT Edge = {1, 1, 7, 7};
        ASSERT_TRUE(DrawEdge(S.Dc, &Edge, C.Edge, C.Flags));
        EXPECT_EQ(GetPixel(S.Dc, 1, 1), C.OuterTopLeft) << C.Edge << "/" << C.Flags;
        EXPECT_EQ(GetPixel(S.Dc, 2, 3), C.InnerTopLeft) << C.Edge << "/" << C.Flags;
        EXPECT_EQ(GetPixel(S.Dc, 3, 3), Untouched) << "inside " << C.Edge << "/" << C.Flags;
        // The right edge 7 is exclusive, so the outer band is column 6 and the inner one column 5.
        EXPECT_EQ(GetPixel(S.Dc, 5, 4), C.InnerBottomRight) << C.Edge << "/" << C.Flags;
        EXPECT_EQ(GetPixel(S.Dc, 6, 6), C.OuterBottomRight) << C.Edge << "/" << C.Flags;
        EXPECT_EQ(GetPixel(S.Dc, 0, 0), Untouched) << "outside";
        EXPECT_EQ(GetPixel(S.Dc, 7, 7), Untouched) << "outside";
        EXPECT_EQ(Edge.left, C.Adjusted.left);
        EXPECT_EQ(Edge.top, C.Adjusted.top);
        EXPECT_EQ(Edge.right, C.Adjusted.right);
        EXPECT_EQ(Edge.bottom, C.Adjusted.bottom);
    }
    EXPECT_FALSE(DrawEdge(NULL, NULL, EDGE_BUMP, BF_RECT));
}
}TEST_F(DrawingTest, RectanglesFillWithTheBrushAndOutlineWithThePen)
{
    struct Case {
        const char* Name;
        // No stock object has the index -1, so it can stand for a pen that the test creates and
        // must delete.
        int Pen;    // -1: a new red pen of that width, else a stock pen
        int Width;
        uint32_t Edge, Inside;
    };
    const Case Cases[] = {
        {"the default black pen", BLACK_PEN, 1, 0x000000, 0xFFFFFF},
        {"a red pen of width 0", -1, 0, 0xFF0000, 0xFFFFFF},
        {"a red pen of width 2", -1, 2, 0xFF0000, 0xFFFFFF},
        {"no pen", NULL_PEN, 0, 0xFFFFFF, 0xFFFFFF},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Surface S;
        Make(S, 10, 10, 0x123456);
        HPEN Pen = C.Pen == -1 ? CreatePen(PS_SOLID, C.Width, RGB(255, 0, 0)) : (HPEN)GetStockObject(C.Pen);
        HGDIOBJ OldPen = SelectObject(S.Dc, Pen);
        SelectObject(S.Dc, GetStockObject(WHITE_BRUSH));
        ASSERT_TRUE(Rectangle(S.Dc, 1, 1, 9, 9));
        // How far in the outline reaches: 0 without a pen, 1 for the widths 0 and 1, otherwise the
        // width. The red pen of width 2 is therefore checked for the inside colour at x = 3.
        int Band = C.Pen == NULL_PEN ? 0 : C.Width > 1 ? C.Width : 1;
        EXPECT_EQ(S.At(0, 0) & 0xFFFFFF, 0x123456u) << "outside";
        EXPECT_EQ(S.At(9, 9) & 0xFFFFFF, 0x123456u) << "right and bottom are exclusive";
        EXPECT_EQ(S.At(1, 5) & 0xFFFFFF, C.Edge);
        EXPECT_EQ(S.At(8, 5) & 0xFFFFFF, C.Edge);
        EXPECT_EQ(S.At(5, 1) & 0xFFFFFF, C.Edge);
        EXPECT_EQ(S.At(1 + Band, 5) & 0xFFFFFF, C.Inside);
        EXPECT_EQ(S.At(5, 5) & 0xFFFFFF, C.Inside);
        // SelectObject returns the object it replaces, and with that the pen is free to be
        // deleted.
        EXPECT_EQ(SelectObject(S.Dc, OldPen), Pen);
        if (C.Pen == -1) {
            EXPECT_TRUE(DeleteObject(Pen));
        }
    }
    HDC Dc = CreateCompatibleDC(NULL);
    // Each call returns the alignment before it, so the first shows that a new device context
    // starts with TA_TOP.
    EXPECT_EQ(SetTextAlign(Dc, TA_BASELINE), (UINT)TA_TOP);
    EXPECT_EQ(SetTextAlign(Dc, TA_TOP), (UINT)TA_BASELINE);
    DeleteDC(Dc);
    EXPECT_EQ(SetTextAlign(NULL, TA_TOP), GDI_ERROR);
}


