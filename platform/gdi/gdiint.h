// What the drawing files share: the object table and the pixel model. Every
// routine here is called under Gdi_Lock.
#pragma once

#include "gdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A pixel as a 32-bit DIB holds it: blue in the low byte, then green, red
// and alpha.
typedef uint32_t GdiPixel;
inline GdiPixel Gdi_FromColorRef(COLORREF Color)
{
    return ((GdiPixel)GetRValue(Color) << 16) | ((GdiPixel)GetGValue(Color) << 8) | GetBValue(Color);
}
inline COLORREF Gdi_ToColorRef(GdiPixel Pixel)
{
    return RGB((Pixel >> 16) & 0xFF, (Pixel >> 8) & 0xFF, Pixel & 0xFF);
}

enum class GdiKind { Bitmap, Brush, Dc, Font, Icon, Pen };

struct GdiObject {
    explicit GdiObject(GdiKind Kind) : Kind(Kind) {}
    virtual ~GdiObject() = default;
    GdiKind Kind;
    bool Stock = false;
};

struct GdiBitmap : GdiObject {
    GdiBitmap() : GdiObject(GdiKind::Bitmap) {}
    int Width = 0;
    int Height = 0;
    int BitCount = 32;
    bool Dib = false;
    bool TopDown = false;           // a DIB's row order; device bitmaps are top-down
    LONG Stride = 0;
    std::vector<RGBQUAD> Colors;    // 1, 4 and 8 bits per pixel
    std::vector<uint8_t> Bits;
    HDC SelectedInto = NULL;

    uint8_t* Row(int Y) { return Bits.data() + (size_t)(TopDown ? Y : Height - 1 - Y) * Stride; }
    const uint8_t* Row(int Y) const { return const_cast<GdiBitmap*>(this)->Row(Y); }
    // The pixel at X, Y from the top (inside the bitmap); alpha is 0 below 32 bits.
    GdiPixel Get(int X, int Y) const;
    // Palette bitmaps take the nearest colour of their table.
    void Set(int X, int Y, GdiPixel Pixel);
};

struct GdiBrush : GdiObject {
    GdiBrush() : GdiObject(GdiKind::Brush) {}
    bool Hollow = false;
    COLORREF Color = 0;
};

struct GdiPen : GdiObject {
    GdiPen() : GdiObject(GdiKind::Pen) {}
    int Style = PS_SOLID;
    int Width = 1;
    COLORREF Color = 0;
};

struct GdiFont : GdiObject {
    GdiFont() : GdiObject(GdiKind::Font) {}
    LOGFONTW Log = {};
};

// What SaveDC keeps of a DC.
struct GdiDcState {
    HGDIOBJ Brush, Pen, Font;
    UINT TextAlign;
    int BackgroundMode;
    COLORREF Background, Text;
    int GraphicsMode, StretchMode;
    XFORM Transform;
    POINT ViewportOrg;
};

struct GdiDc : GdiObject {
    GdiDc() : GdiObject(GdiKind::Dc) {}
    bool Memory = false;
    HGDIOBJ Bitmap = NULL;    // a memory DC's, starting with its own 1x1 black and white one
    HGDIOBJ OwnBitmap = NULL;
    HGDIOBJ Brush = NULL;
    HGDIOBJ Pen = NULL;
    HGDIOBJ Font = NULL;
    UINT TextAlign = TA_TOP;
    // A window's DC (GetDC, BeginPaint): the window whose picture its text joins.
    HWND Window = NULL;
    int BackgroundMode = OPAQUE;
    COLORREF Background = RGB(255, 255, 255);
    COLORREF Text = RGB(0, 0, 0);
    int GraphicsMode = GM_COMPATIBLE;
    int StretchMode = BLACKONWHITE;
    XFORM Transform = {1, 0, 0, 1, 0, 0};
    POINT ViewportOrg = {0, 0};
    // A window DC's bitmap that a test reads what it painted from.
    HGDIOBJ PaintTarget = NULL;
    std::vector<GdiDcState> Saved;
};

struct GdiIcon : GdiObject {
    GdiIcon() : GdiObject(GdiKind::Icon) {}
    BOOL IsIcon = TRUE;
    DWORD HotX = 0;
    DWORD HotY = 0;
    std::shared_ptr<GdiBitmap> Color;    // NULL: Mask holds the AND mask above the XOR image
    std::shared_ptr<GdiBitmap> Mask;
    // The module resource it was made from (Win32_IconSource), kept by copies.
    HMODULE SourceModule = NULL;
    WORD SourceId = 0;
    int Width() const { return Mask->Width; }
    int Height() const { return Color ? Mask->Height : Mask->Height / 2; }
};

std::mutex& Gdi_Lock();
// A new handle for the object.
HGDIOBJ Gdi_Insert(std::shared_ptr<GdiObject> Object);
// The object of a handle if it is of that kind, else NULL with
// ERROR_INVALID_HANDLE.
GdiObject* Gdi_Find(const void* Handle, GdiKind Kind);
// Handles of every kind (HBITMAP, HDC, HICON ...) name the table's objects.
std::shared_ptr<GdiObject> Gdi_Shared(const void* Handle);
void Gdi_Erase(const void* Handle);
template <class T>
T* Gdi_Get(const void* Handle, GdiKind Kind)
{
    return static_cast<T*>(Gdi_Find(Handle, Kind));
}
// The bitmap a DC draws into, NULL for the display's.
GdiBitmap* Gdi_Surface(GdiDc* Dc);
// Logical to device points: the world transform, then the viewport origin.
XFORM Gdi_DeviceTransform(const GdiDc* Dc);

// A bitmap of the layout with zeroed pixels; NULL with ERROR_INVALID_PARAMETER
// when the size or depth is not one it can have or ERROR_NOT_ENOUGH_MEMORY.
std::shared_ptr<GdiBitmap> Gdi_NewBitmap(int Width, int Height, int BitCount, bool Dib, bool TopDown);
// A copy of the given size (nearest neighbour), kind and depth; the colour
// table is kept at the same depth.
std::shared_ptr<GdiBitmap> Gdi_CopyBitmap(const GdiBitmap& From, int Width, int Height, bool Dib, int BitCount);

// A stretched transfer of a source rectangle (or none for pattern-only
// operations) onto the destination, through the destination's world
// transform, with a ternary raster operation.
struct GdiTransfer {
    GdiDc* Target;
    int X, Y, Cx, Cy;
    const GdiBitmap* Source;    // NULL: no source
    COLORREF SourceBackground;   // the colour that becomes 1 in black and white
    int SourceX, SourceY, SourceCx, SourceCy;
    DWORD Rop;
    GdiPixel Pattern;
    bool Blend;                  // instead of Rop: the source by its straight alpha over the destination
    // A black and white mask over the destination's rectangle from MaskX,
    // MaskY: Rop where its bit is 1, BackRop where it is 0.
    const GdiBitmap* Mask = nullptr;
    int MaskX = 0, MaskY = 0;
    DWORD BackRop = 0;
    // 0 to 255 instead of Rop: the source at that opacity over the destination.
    int ConstantAlpha = -1;
};
void Gdi_Transfer(const GdiTransfer& Transfer);

// A font's description, the system font's for NULL or a handle that is none.
LOGFONTW Gdi_FontOf(HGDIOBJ Font);
// The pixel measures a font's text gets here, where there are no glyphs.
TEXTMETRICW Gdi_MetricsOf(const LOGFONTW& Font);
// The window's picture is forgotten: BeginPaint draws it anew, and a window
// that is destroyed takes it along.
void Gdi_ForgetWindow(HWND Window);
// A DC of the window (NULL: the display's).
HDC Gdi_WindowDc(HWND Window);

// The icon of a handle: one made here, or a module's shared resource icon.
// NULL with ERROR_INVALID_CURSOR_HANDLE.
GdiIcon* Gdi_FindIcon(HICON Icon);
// A shared icon of a module's resources (resicon.cpp); NULL for any other handle.
GdiIcon* Gdi_ResourceIcon(HICON Icon);
// The icon as 32-bit pixels with straight alpha, top row first: a colour
// image with alpha as it is, one without it opaque where the AND mask is
// clear; where the mask lets the background through, and for the inverting
// pixels of a black and white icon, transparent black.
std::vector<GdiPixel> Gdi_IconPixels(const GdiIcon& Icon);
