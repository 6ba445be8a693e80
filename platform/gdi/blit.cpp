// Transfers of pixels: BitBlt, StretchBlt and the fills and icons drawn
// through them, mapped through the destination's world transform.
#include "gdiint.h"

#include <algorithm>
#include <cmath>

namespace {
// The source matters if the code's bits for S = 1 (2, 3, 6, 7) differ from those for S = 0 (0, 1,
// 4, 5), which the shift by 2 lines up. SRCCOPY's 0xCC gives 0x33 against 0, so it does; PATCOPY's
// 0xF0 gives 0x30 against 0x30, so hdcSrc may be NULL.
bool NeedsSource(DWORD Rop)
{
    DWORD Code = (Rop >> 16) & 0xFF;
    return ((Code >> 2) & 0x33) != (Code & 0x33);
}

// The ternary code's bits: bit P·4 + S·2 + D of the code is the result for
// those input bits.
GdiPixel Apply(DWORD Rop, GdiPixel P, GdiPixel S, GdiPixel D)
{
    DWORD Code = (Rop >> 16) & 0xFF;
    GdiPixel Result = 0;
    // Adds one term for each set bit of the code, on all 32 bits of the pixels at once, top byte
    // included. For 0x5A the bits are 1, 3, 4 and 6; S cancels out of their terms and P xor D
    // remains.
    for (int i = 0; i < 8; i++)
        if (Code & (1u << i))
            Result |= ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
    return Result;
}

// Weighs one colour byte of S against D, with 127 added to round to the nearest. For 200 over 100
// at alpha 128: (25600 + 12700 + 127) / 255 = 150.
uint8_t Mix(GdiPixel S, GdiPixel D, int Shift, unsigned Alpha)
{
    unsigned Sc = (S >> Shift) & 0xFF, Dc = (D >> Shift) & 0xFF;
    return (uint8_t)((Sc * Alpha + Dc * (255 - Alpha) + 127) / 255);
}

// Lays S over D by S's own top byte. The colours of S are weighted here, so they must not be
// multiplied by alpha beforehand. An opaque D stays opaque: alpha 128 over 255 gives 128 + 127 =
// 255.
GdiPixel Blend(GdiPixel S, GdiPixel D)
{
    unsigned Alpha = S >> 24;
    unsigned OutAlpha = Alpha + (((D >> 24) * (255 - Alpha) + 127) / 255);
    return Mix(S, D, 0, Alpha) | (Mix(S, D, 8, Alpha) << 8) | (Mix(S, D, 16, Alpha) << 16) | (OutAlpha << 24);
}

GdiDc* DcOf(HDC Handle)
{
    return Gdi_Get<GdiDc>(Handle, GdiKind::Dc);
}

// The common path of BitBlt, StretchBlt, AlphaBlend and a MaskBlt without a mask: it resolves the
// handles and hands over to Gdi_Transfer. It holds the lock until the drawing is done, so callers
// must not hold it already. A ConstantAlpha of -1 means no blending.
BOOL Stretch(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
             int hSrc, DWORD rop, int ConstantAlpha = -1)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Target = DcOf(hdcDest);
    if (Target == nullptr)
        return FALSE;
    const GdiBitmap* Source = nullptr;
    COLORREF SourceBackground = 0;
    if (NeedsSource(rop)) {
        GdiDc* From = DcOf(hdcSrc);
        if (From == nullptr)
            return FALSE;
        Source = Gdi_Surface(From);
        if (Source == nullptr || wSrc <= 0 || hSrc <= 0) {
            SetLastError(Source == nullptr ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        SourceBackground = From->Background;
    }
    GdiPixel Pattern = 0;
    if (auto* Brush = Gdi_Get<GdiBrush>(Target->Brush, GdiKind::Brush))
        Pattern = Gdi_FromColorRef(Brush->Color);
    // An empty target succeeds without drawing, and must not reach Gdi_Transfer, which divides by
    // both extents. Negative ones go through and mirror the picture.
    if (wDest != 0 && hDest != 0) {
        GdiTransfer T = {Target, xDest, yDest, wDest, hDest, Source, SourceBackground, xSrc, ySrc, wSrc, hSrc, rop,
                         Pattern, false};
        T.ConstantAlpha = ConstantAlpha;
        Gdi_Transfer(T);
    }
    return TRUE;
}
}

// Draws by walking the device pixels and mapping each back to the logical rectangle, so a scaled
// or turned target gets no holes. The caller must hold the lock and pass extents other than 0.
// Without a surface nothing is drawn.
void Gdi_Transfer(const GdiTransfer& T)
{
    GdiBitmap* Surface = Gdi_Surface(T.Target);
    if (Surface == nullptr)
        return;
    const XFORM M = Gdi_DeviceTransform(T.Target);
    // The divisor of the inverse mapping below. It is not 0, because ModifyWorldTransform refuses
    // singular transforms and the viewport origin changes just the offsets.
    double Det = (double)M.eM11 * M.eM22 - (double)M.eM12 * M.eM21;
    // The box around the four mapped corners, cut to the surface, limits the walk. Under a
    // rotation it also holds pixels outside the rectangle, which the test of U and V leaves out.
    double MinX = 1e18, MinY = 1e18, MaxX = -1e18, MaxY = -1e18;
    for (int Corner = 0; Corner < 4; Corner++) {
        double Lx = T.X + (Corner & 1 ? T.Cx : 0), Ly = T.Y + (Corner & 2 ? T.Cy : 0);
        double Dx = Lx * M.eM11 + Ly * M.eM21 + M.eDx, Dy = Lx * M.eM12 + Ly * M.eM22 + M.eDy;
        MinX = std::min(MinX, Dx), MaxX = std::max(MaxX, Dx), MinY = std::min(MinY, Dy), MaxY = std::max(MaxY, Dy);
    }
    int X0 = (int)std::max(0.0, std::floor(MinX)), Y0 = (int)std::max(0.0, std::floor(MinY));
    int X1 = (int)std::min((double)Surface->Width, std::ceil(MaxX));
    int Y1 = (int)std::min((double)Surface->Height, std::ceil(MaxY));
    // A transfer within one bitmap reads the pixels as they were before it.
    GdiBitmap Before;
    const GdiBitmap* Source = T.Source;
    if (Source == Surface) {
        Before = *Surface;
        Source = &Before;
    }
    bool SourceMono = Source != nullptr && Source->BitCount == 1;
    bool TargetMono = Surface->BitCount == 1;
    GdiPixel Background = Gdi_FromColorRef(T.Target->Background), Text = Gdi_FromColorRef(T.Target->Text);
    GdiPixel SourceBackground = Gdi_FromColorRef(T.SourceBackground);
    for (int Dy = Y0; Dy < Y1; Dy++) {
        for (int Dx = X0; Dx < X1; Dx++) {
            // The logical point under the device pixel's centre.
            double Px = Dx + 0.5 - M.eDx, Py = Dy + 0.5 - M.eDy;
            double Lx = (Px * M.eM22 - Py * M.eM21) / Det, Ly = (Py * M.eM11 - Px * M.eM12) / Det;
            double U = (Lx - T.X) / T.Cx, V = (Ly - T.Y) / T.Cy;
            // The start is inside and the end outside, so rectangles that share an edge do not
            // draw the same pixel twice. With X = 10 and Cx = 5, pixels 10 to 14 are drawn; pixel
            // 15 has U = 1.1.
            if (!(U >= 0 && U < 1 && V >= 0 && V < 1))
                continue;
            GdiPixel S = 0;
            if (Source != nullptr) {
                // Picks one source pixel, without averaging. From 4 columns to 2, pixel centres
                // 0.5 and 1.5 read columns 1 and 3. With a negative Cx the quotient is still
                // positive but runs backwards, which mirrors.
                int Sx = T.SourceX + (int)std::floor((Lx - T.X) * T.SourceCx / T.Cx);
                int Sy = T.SourceY + (int)std::floor((Ly - T.Y) * T.SourceCy / T.Cy);
                // Where the source has no pixel the target keeps its own, whatever the raster
                // operation.
                if (Sx < 0 || Sy < 0 || Sx >= Source->Width || Sy >= Source->Height)
                    continue;
                S = Source->Get(Sx, Sy);
                // Mono to colour: white source pixels take the target's background colour and
                // black ones its text colour. The other way round, pixels in the source context's
                // background colour become white and the rest black.
                if (SourceMono && !TargetMono)
                    S = (S & 0xFFFFFF) != 0 ? Background : Text;
                else if (!SourceMono && TargetMono)
                    S = (S & 0xFFFFFF) == SourceBackground ? 0xFFFFFF : 0;
            }
            DWORD Rop = T.Rop;
            if (T.Mask != nullptr) {
                // The mask is read one pixel per logical unit from the target's corner, unscaled.
                // Outside the mask, as where it is 0, BackRop applies.
                int Mx = T.MaskX + (int)std::floor(Lx - T.X), My = T.MaskY + (int)std::floor(Ly - T.Y);
                bool Fore = Mx >= 0 && My >= 0 && Mx < T.Mask->Width && My < T.Mask->Height &&
                            (T.Mask->Get(Mx, My) & 0xFFFFFF) != 0;
                Rop = Fore ? T.Rop : T.BackRop;
            }
            GdiPixel D = Surface->Get(Dx, Dy);
            if (T.ConstantAlpha >= 0)
                S = (S & 0xFFFFFF) | ((GdiPixel)T.ConstantAlpha << 24);
            // Blending replaces the raster operation altogether. A constant alpha of 0 still
            // counts as blending and leaves the target's colours as they are.
            Surface->Set(Dx, Dy, T.Blend || T.ConstantAlpha >= 0 ? Blend(S, D) : Apply(Rop, T.Pattern, S, D));
        }
    }
}

BOOL MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
             HBITMAP hbmMask, int xMask, int yMask, DWORD rop)
{
    // The low part is the operation where the mask is 1, the top byte the code where it is 0,
    // moved to where Apply looks for it. For 0xF0CC0020, Fore is 0xCC0020 (copy the source) and
    // Back 0xF00000 (paint the brush).
    DWORD Fore = rop & 0x00FFFFFF;
    DWORD Back = (rop >> 8) & 0x00FF0000;
    // This must come before the lock below, since Stretch takes the same mutex and a std::mutex
    // cannot be locked twice by one thread.
    if (hbmMask == NULL)
        return Stretch(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, width, height, Fore);
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Target = DcOf(hdcDest);
    auto* Mask = Gdi_Get<GdiBitmap>(hbmMask, GdiKind::Bitmap);
    if (Target == nullptr || Mask == nullptr)
        return FALSE;
    if (Mask->BitCount != 1 || width <= 0 || height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const GdiBitmap* Source = nullptr;
    COLORREF SourceBackground = 0;
    // One of the two operations needing the source is enough, as the mask may choose either at any
    // pixel.
    if (NeedsSource(Fore) || NeedsSource(Back)) {
        GdiDc* From = DcOf(hdcSrc);
        if (From == nullptr)
            return FALSE;
        Source = Gdi_Surface(From);
        if (Source == nullptr) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        SourceBackground = From->Background;
    }
    GdiPixel Pattern = 0;
    if (auto* Brush = Gdi_Get<GdiBrush>(Target->Brush, GdiKind::Brush))
        Pattern = Gdi_FromColorRef(Brush->Color);
    GdiTransfer T = {Target, xDest, yDest, width, height, Source, SourceBackground, xSrc, ySrc, width, height, Fore,
                     Pattern, false};
    T.Mask = Mask;
    T.MaskX = xMask;
    T.MaskY = yMask;
    T.BackRop = Back;
    Gdi_Transfer(T);
    return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    // Stretch refuses negative source extents, so the source gets the size without its sign while
    // the target keeps it.
    return Stretch(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx < 0 ? -cx : cx, cy < 0 ? -cy : cy, rop);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop)
{
    return Stretch(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop);
}

// Blends with one alpha for the whole picture; a source with alpha of its own is refused. SRCCOPY
// serves here to make Stretch demand a source, as the blend bypasses the operation itself. Alpha
// 255 puts the source's colours down unchanged.
BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn)
{
    if (ftn.BlendOp != AC_SRC_OVER || ftn.AlphaFormat != 0 || wDest < 0 || hDest < 0) {
        SetLastError(ftn.AlphaFormat != 0 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Stretch(hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc, yoriginSrc, wSrc, hSrc,
                   SRCCOPY, ftn.SourceConstantAlpha);
}

// Returns the mode before, or 0 on failure, which no valid mode equals. The mode is kept for
// SaveDC and RestoreDC; Gdi_Transfer does not consult it.
int SetStretchBltMode(HDC hdc, int mode)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || mode < BLACKONWHITE || mode > HALFTONE) {
        if (Dc != nullptr)
            SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int Old = Dc->StretchMode;
    Dc->StretchMode = mode;
    return Old;
}
