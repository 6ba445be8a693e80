// Device contexts: the display's, memory ones, what is selected into them,
// their colours and world transform, and single pixels.
#include "gdiint.h"

#include <cmath>
#include <map>

namespace {
GdiDc* DcOf(HDC Handle)
{
    return Gdi_Get<GdiDc>(Handle, GdiKind::Dc);
}

// Makes a context with the stock brush, pen and font. It takes the lock itself, so no caller may
// hold it. Returns NULL if a memory context's bitmap cannot be made.
HDC NewDc(bool Memory, HWND Window = NULL)
{
    auto Dc = std::make_shared<GdiDc>();
    Dc->Memory = Memory;
    Dc->Window = Window;
    Dc->Brush = GetStockObject(WHITE_BRUSH);
    Dc->Pen = GetStockObject(BLACK_PEN);
    Dc->Font = GetStockObject(SYSTEM_FONT);
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (Memory) {
        // A memory context starts with a 1 by 1 mono bitmap, so it has a surface before anything
        // is selected. The context owns that bitmap: OwnBitmap remembers it after another is
        // selected, and DeleteDC erases it.
        auto Own = Gdi_NewBitmap(1, 1, 1, false, true);
        if (Own == nullptr)
            return NULL;
        Own->Stock = true;
        Dc->OwnBitmap = Dc->Bitmap = Gdi_Insert(Own);
    }
    HDC Handle = (HDC)Gdi_Insert(Dc);
    // Can be set no earlier, as the context gets its handle from the insertion above.
    if (Memory)
        Gdi_Get<GdiBitmap>(Dc->Bitmap, GdiKind::Bitmap)->SelectedInto = Handle;
    return Handle;
}

// A transform with determinant 0 squeezes the plane onto a line or point and has no inverse, which
// Gdi_Transfer needs to get from device pixels back to logical ones.
bool Singular(const XFORM& Xf)
{
    return (double)Xf.eM11 * Xf.eM22 - (double)Xf.eM12 * Xf.eM21 == 0;
}

// A then B.
XFORM Combine(const XFORM& A, const XFORM& B)
{
    // The order counts. With A doubling and B moving by 10, x = 3 becomes 16; with the two
    // exchanged it becomes 26.
    return {A.eM11 * B.eM11 + A.eM12 * B.eM21, A.eM11 * B.eM12 + A.eM12 * B.eM22,
            A.eM21 * B.eM11 + A.eM22 * B.eM21, A.eM21 * B.eM12 + A.eM22 * B.eM22,
            A.eDx * B.eM11 + A.eDy * B.eM21 + B.eDx, A.eDx * B.eM12 + A.eDy * B.eM22 + B.eDy};
}

// The device pixel under the centre of a logical pixel, false when it is
// off the surface.
bool DevicePixel(GdiDc* Dc, int X, int Y, GdiBitmap*& Surface, int& Dx, int& Dy)
{
    Surface = Gdi_Surface(Dc);
    if (Surface == nullptr)
        return false;
    const XFORM T = Gdi_DeviceTransform(Dc);
    double Lx = X + 0.5, Ly = Y + 0.5;
    // Floor instead of a plain cast, which would round -0.5 to 0 and so hit the first column from
    // outside. With a scale of 2, X = 3 has its centre at 3.5 and lands on pixel 7.
    Dx = (int)std::floor(Lx * T.eM11 + Ly * T.eM21 + T.eDx);
    Dy = (int)std::floor(Lx * T.eM12 + Ly * T.eM22 + T.eDy);
    return Dx >= 0 && Dy >= 0 && Dx < Surface->Width && Dy < Surface->Height;
}

// The bitmaps the windows' next paints also draw into.
std::map<HWND, HGDIOBJ>& PaintTargets()
{
    // Shared between threads, so the lock must be held while the map is used, as Gdi_WindowDc and
    // GdiTest_PaintInto do.
    static std::map<HWND, HGDIOBJ> Targets;
    return Targets;
}
}

// The bitmap that drawing goes to: the selected one of a memory context, else the paint target. It
// is null for a window or screen context without a target, and callers must allow for that. The
// raw pointer is for use under the lock.
GdiBitmap* Gdi_Surface(GdiDc* Dc)
{
    if (Dc->Memory)
        return Gdi_Get<GdiBitmap>(Dc->Bitmap, GdiKind::Bitmap);
    return Dc->PaintTarget != NULL ? Gdi_Get<GdiBitmap>(Dc->PaintTarget, GdiKind::Bitmap) : nullptr;
}

// The viewport origin is added after the world transform, so it is not scaled: with a scale of 2
// and an origin of 10, x = 3 lands on 16.
XFORM Gdi_DeviceTransform(const GdiDc* Dc)
{
    XFORM Device = Dc->Transform;
    Device.eDx += (FLOAT)Dc->ViewportOrg.x;
    Device.eDy += (FLOAT)Dc->ViewportOrg.y;
    return Device;
}

// Makes the context for a window's paint and gives it the bitmap registered for that window, if
// there is one.
HDC Gdi_WindowDc(HWND Window)
{
    // Comes before the guard, because NewDc takes the same lock.
    HDC Made = NewDc(false, Window);
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto Target = PaintTargets().find(Window);
    if (Target != PaintTargets().end()) {
        if (GdiDc* Dc = DcOf(Made))
            Dc->PaintTarget = Target->second;
        // A target serves one context: the next paint has none unless GdiTest_PaintInto registers
        // it again.
        PaintTargets().erase(Target);
    }
    return Made;
}

// Registers the bitmap for the next Gdi_WindowDc of this window. A target still waiting there is
// replaced.
void GdiTest_PaintInto(HWND Window, HBITMAP Bitmap)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    PaintTargets()[Window] = Bitmap;
}

// NULL asks for a context of the whole screen. Targets registered through GdiTest_PaintInto are
// not looked at here, so they stay waiting for the window's paint.
HDC GetDC(HWND hWnd)
{
    if (hWnd != NULL && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return NULL;
    }
    return NewDc(false, hWnd);
}

// Memory contexts are refused, as erasing one here would leave its own bitmap behind and the
// selected one still marked as in use; DeleteDC takes care of both.
int ReleaseDC(HWND hWnd, HDC hDC)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hDC);
    if (Dc == nullptr || Dc->Memory)
        return 0;
    Gdi_Erase(hDC);
    return 1;
}

HDC CreateCompatibleDC(HDC hdc)
{
    if (hdc != NULL) {
        // The guard ends with this block, since NewDc below locks the same mutex.
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        if (DcOf(hdc) == nullptr)
            return NULL;
    }
    return NewDc(true);
}

BOOL DeleteDC(HDC hdc)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return FALSE;
    // Done before the erasing, because the selected bitmap may be the context's own. Clearing the
    // mark lets a bitmap that outlives the context be selected into another.
    if (auto* Selected = Gdi_Get<GdiBitmap>(Dc->Bitmap, GdiKind::Bitmap))
        Selected->SelectedInto = NULL;
    if (Dc->OwnBitmap != NULL)
        Gdi_Erase(Dc->OwnBitmap);
    Gdi_Erase(hdc);
    return TRUE;
}

// Sorts the object by its kind and returns the handle it replaces, which callers keep to put back
// later. On failure it returns NULL and changes nothing. Bitmaps go into memory contexts alone.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    auto Object = Gdi_Shared(h);
    if (Dc == nullptr || Object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    HGDIOBJ Previous = NULL;
    if (Object->Kind == GdiKind::Brush) {
        Previous = Dc->Brush;
        Dc->Brush = h;
    } else if (Object->Kind == GdiKind::Font) {
        Previous = Dc->Font;
        Dc->Font = h;
    } else if (Object->Kind == GdiKind::Pen) {
        Previous = Dc->Pen;
        Dc->Pen = h;
    } else if (Object->Kind == GdiKind::Bitmap && Dc->Memory) {
        auto* Bitmap = static_cast<GdiBitmap*>(Object.get());
        // A bitmap can be selected into one context at a time; selecting it again into the same
        // one is allowed.
        if (Bitmap->SelectedInto != NULL && Bitmap->SelectedInto != hdc) {
            SetLastError(ERROR_INVALID_HANDLE);
            return NULL;
        }
        Previous = Dc->Bitmap;
        // The old mark is cleared before the new one is set. If both are the same bitmap, the
        // other order would leave it unmarked while still selected.
        if (auto* Old = Gdi_Get<GdiBitmap>(Previous, GdiKind::Bitmap))
            Old->SelectedInto = NULL;
        Bitmap->SelectedInto = hdc;
        Dc->Bitmap = h;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return Previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return NULL;
    return type == OBJ_BRUSH ? Dc->Brush : type == OBJ_BITMAP ? Dc->Bitmap : type == OBJ_FONT ? Dc->Font
           : type == OBJ_PEN ? Dc->Pen : NULL;
}

// Answers for the surface if there is one, else for the screen at 32 bits. The resolution is 96
// dots per inch in both cases, and an index not listed gives 0.
int GetDeviceCaps(HDC hdc, int index)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return 0;
    GdiBitmap* Surface = Gdi_Surface(Dc);
    switch (index) {
    case HORZRES:
        return Surface != nullptr ? Surface->Width : GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
        return Surface != nullptr ? Surface->Height : GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
        return Surface != nullptr ? Surface->BitCount : 32;
    case PLANES:
        return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    }
    return 0;
}

namespace {
// Shared by the four colour calls: Field chooses the background or text colour, and a null New
// reads without writing. Returns the colour before the change, or CLR_INVALID for a bad handle.
COLORREF SwapColor(HDC hdc, COLORREF GdiDc::*Field, const COLORREF* New)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return CLR_INVALID;
    COLORREF Old = Dc->*Field;
    // Drops the top byte, so the stored value is a plain colour and cannot equal CLR_INVALID.
    if (New != nullptr)
        Dc->*Field = *New & 0xFFFFFF;
    return Old;
}
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    return SwapColor(hdc, &GdiDc::Background, &color);
}

COLORREF GetBkColor(HDC hdc)
{
    return SwapColor(hdc, &GdiDc::Background, nullptr);
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    return SwapColor(hdc, &GdiDc::Text, &color);
}

COLORREF GetTextColor(HDC hdc)
{
    return SwapColor(hdc, &GdiDc::Text, nullptr);
}

int SetGraphicsMode(HDC hdc, int iMode)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return 0;
    const XFORM& T = Dc->Transform;
    // Exact comparison works here, as MWT_IDENTITY stores just these values. Together with
    // ModifyWorldTransform's refusal outside advanced mode, this keeps a transform other than the
    // identity out of compatible mode.
    bool Identity = T.eM11 == 1 && T.eM12 == 0 && T.eM21 == 0 && T.eM22 == 1 && T.eDx == 0 && T.eDy == 0;
    // Back to compatible only once the transform is the identity again.
    if ((iMode != GM_COMPATIBLE && iMode != GM_ADVANCED) || (iMode == GM_COMPATIBLE && !Identity)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int Old = Dc->GraphicsMode;
    Dc->GraphicsMode = iMode;
    return Old;
}

int GetGraphicsMode(HDC hdc)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    return Dc != nullptr ? Dc->GraphicsMode : 0;
}

BOOL SetWorldTransform(HDC hdc, const XFORM* lpxf)
{
    return ModifyWorldTransform(hdc, lpxf, 0);
}

BOOL GetWorldTransform(HDC hdc, LPXFORM lpxf)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || lpxf == NULL)
        return FALSE;
    *lpxf = Dc->Transform;
    return TRUE;
}

// Mode 0 sets the transform, as SetWorldTransform does.
BOOL ModifyWorldTransform(HDC hdc, const XFORM* lpxf, DWORD mode)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return FALSE;
    // What MWT_IDENTITY sets; that mode does not look at lpxf, which may be NULL then.
    XFORM New = {1, 0, 0, 1, 0, 0};
    if (mode != MWT_IDENTITY) {
        if (lpxf == NULL || mode > MWT_RIGHTMULTIPLY) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A left multiply applies the new matrix before the current transform, a right multiply
        // after it.
        New = mode == MWT_LEFTMULTIPLY ? Combine(*lpxf, Dc->Transform)
              : mode == MWT_RIGHTMULTIPLY ? Combine(Dc->Transform, *lpxf) : *lpxf;
    }
    // Tested on the result, before it is stored, so a refused call leaves the old transform in
    // force. Scales that are each valid can still multiply down to 0 in a float.
    if (Dc->GraphicsMode != GM_ADVANCED || Singular(New)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dc->Transform = New;
    return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    GdiBitmap* Surface;
    int Dx, Dy;
    if (Dc == nullptr || !DevicePixel(Dc, x, y, Surface, Dx, Dy))
        return CLR_INVALID;
    return Gdi_ToColorRef(Surface->Get(Dx, Dy));
}

// Returns the colour as stored, which may not be the one asked for: on a mono bitmap with the
// standard palette, a grey of 200 comes back as white, 9075 away against 120000 for black.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    GdiBitmap* Surface;
    int Dx, Dy;
    if (Dc == nullptr || !DevicePixel(Dc, x, y, Surface, Dx, Dy))
        return (COLORREF)-1;
    Surface->Set(Dx, Dy, Gdi_FromColorRef(color));
    return Gdi_ToColorRef(Surface->Get(Dx, Dy));
}

// Paints with the given brush, not the selected one. Right and bottom are outside. A hollow brush
// or an empty rectangle draws nothing and still counts as success.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hDC);
    auto* Brush = Gdi_Get<GdiBrush>(hbr, GdiKind::Brush);
    if (Dc == nullptr || Brush == nullptr || lprc == NULL)
        return 0;
    if (!Brush->Hollow && lprc->right > lprc->left && lprc->bottom > lprc->top)
        Gdi_Transfer({Dc, (int)lprc->left, (int)lprc->top, (int)(lprc->right - lprc->left),
                      (int)(lprc->bottom - lprc->top), nullptr, 0, 0, 0, 0, 0, PATCOPY,
                      Gdi_FromColorRef(Brush->Color), false});
    return 1;
}

// Fills the inside with the selected brush and draws the outline with the selected pen, as four
// filled bars within the rectangle. Without a pen object the line is black and 1 wide; with
// PS_NULL there is none and the fill reaches the edges.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return FALSE;
    auto* Brush = Gdi_Get<GdiBrush>(Dc->Brush, GdiKind::Brush);
    auto* Pen = Dc->Pen != NULL ? Gdi_Get<GdiPen>(Dc->Pen, GdiKind::Pen) : nullptr;
    bool Outline = Pen == nullptr || Pen->Style != PS_NULL;
    int Width = Pen != nullptr ? Pen->Width : 1;
    GdiPixel Line = Gdi_FromColorRef(Pen != nullptr ? Pen->Color : 0);
    auto Fill = [&](int l, int t, int r, int b, GdiPixel color) {
        // Leaves out empty parts, such as the inside of a rectangle no wider than its two lines,
        // since Gdi_Transfer divides by the extents.
        if (r > l && b > t)
            Gdi_Transfer({Dc, l, t, r - l, b - t, nullptr, 0, 0, 0, 0, 0, PATCOPY, color, false});
    };
    // For 0, 0, 10, 8 and a pen 1 wide, the inside is columns 1 to 8 and rows 1 to 6, and the
    // lines are rows 0 and 7 and columns 0 and 9.
    int Inset = Outline ? Width : 0;
    if (Brush != nullptr && !Brush->Hollow)
        Fill(left + Inset, top + Inset, right - Inset, bottom - Inset, Gdi_FromColorRef(Brush->Color));
    if (Outline) {
        Fill(left, top, right, top + Width, Line);
        Fill(left, bottom - Width, right, bottom, Line);
        Fill(left, top, left + Width, bottom, Line);
        Fill(right - Width, top, right, bottom, Line);
    }
    return TRUE;
}

// Failure gives GDI_ERROR instead of 0, because 0 is itself a valid alignment. The value is stored
// as passed.
UINT SetTextAlign(HDC hdc, UINT align)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return GDI_ERROR;
    UINT Previous = Dc->TextAlign;
    Dc->TextAlign = align;
    return Previous;
}

// Stored apart from the world transform, so it works in both graphics modes and GetWorldTransform
// does not show it. Gdi_DeviceTransform joins the two.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return FALSE;
    if (lppt != NULL)
        *lppt = Dc->ViewportOrg;
    Dc->ViewportOrg = {x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr || lppt == NULL)
        return FALSE;
    *lppt = Dc->ViewportOrg;
    return TRUE;
}

// The extents are not kept, as Gdi_DeviceTransform knows just the world transform and the viewport
// origin. The previous extent is therefore reported as 1 by 1.
BOOL SetViewportExtEx(HDC hdc, int, int, LPSIZE lpsz)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (DcOf(hdc) == nullptr)
        return FALSE;
    if (lpsz != NULL)
        *lpsz = {1, 1};
    return TRUE;
}

int SaveDC(HDC hdc)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return 0;
    // The values are matched to GdiDcState's fields by position, so the order here must follow
    // that type; a new field must also be put back in RestoreDC.
    Dc->Saved.push_back({Dc->Brush, Dc->Pen, Dc->Font, Dc->TextAlign, Dc->BackgroundMode, Dc->Background, Dc->Text,
                         Dc->GraphicsMode, Dc->StretchMode, Dc->Transform, Dc->ViewportOrg});
    return (int)Dc->Saved.size();
}

BOOL RestoreDC(HDC hdc, int nSavedDC)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiDc* Dc = DcOf(hdc);
    if (Dc == nullptr)
        return FALSE;
    int Depth = (int)Dc->Saved.size();
    // A positive number names a level from 1 up, a negative one counts back from the newest. With
    // three saved, -1 is level 3 and -3 is level 1; 0 is refused.
    int Level = nSavedDC < 0 ? Depth + 1 + nSavedDC : nSavedDC;
    if (nSavedDC == 0 || Level < 1 || Level > Depth) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A copy, because the resize below destroys the entry. That level and the ones saved after it
    // are gone then, so each can be restored once.
    const GdiDcState S = Dc->Saved[(size_t)Level - 1];
    Dc->Saved.resize((size_t)Level - 1);
    Dc->Brush = S.Brush, Dc->Pen = S.Pen, Dc->Font = S.Font, Dc->TextAlign = S.TextAlign;
    Dc->BackgroundMode = S.BackgroundMode, Dc->Background = S.Background, Dc->Text = S.Text;
    Dc->GraphicsMode = S.GraphicsMode, Dc->StretchMode = S.StretchMode;
    Dc->Transform = S.Transform, Dc->ViewportOrg = S.ViewportOrg;
    return TRUE;
}
