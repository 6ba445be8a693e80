// Icons and cursors: made from bitmaps, taken apart, drawn and copied.
#include "gdiint.h"

namespace {
// Looks the handle up as a shared reference, so the pixels stay alive even if the handle is erased
// meanwhile. It sets no error itself; callers turn the NULL into ERROR_INVALID_HANDLE.
std::shared_ptr<GdiBitmap> SharedBitmap(HBITMAP Handle)
{
    auto Object = Gdi_Shared(Handle);
    return Object != nullptr && Object->Kind == GdiKind::Bitmap ? std::static_pointer_cast<GdiBitmap>(Object)
                                                                : nullptr;
}

// A NULL bitmap gives NULL, which the caller must tell apart from a failed copy. A black and white
// bitmap stays at 1 bit so that it still works as a mask; other depths become 32.
std::shared_ptr<GdiBitmap> Copy(const std::shared_ptr<GdiBitmap>& From, int Width, int Height)
{
    return From != nullptr ? Gdi_CopyBitmap(*From, Width, Height, false, From->BitCount == 1 ? 1 : 32) : nullptr;
}

// A copy of the icon at the given size; NULL when out of memory.
std::shared_ptr<GdiIcon> IconCopy(const GdiIcon& From, int Width, int Height)
{
    auto Icon = std::make_shared<GdiIcon>();
    Icon->IsIcon = From.IsIcon;
    Icon->SourceModule = From.SourceModule;
    Icon->SourceId = From.SourceId;
    // The hot spot scales with the picture and rounds down: 10 in an icon 32 wide becomes 10 * 48
    // / 32 = 15 at 48.
    Icon->HotX = From.Width() != 0 ? From.HotX * Width / From.Width() : 0;
    Icon->HotY = From.Height() != 0 ? From.HotY * Height / From.Height() : 0;
    // Without a colour bitmap the mask holds two images, one above the other, so an icon 16 high
    // needs a mask of 32 rows.
    Icon->Mask = Copy(From.Mask, Width, From.Color != nullptr ? Height : Height * 2);
    Icon->Color = Copy(From.Color, Width, Height);
    // Copy also gives NULL for a colour bitmap that was never there, so that case is not a
    // failure.
    if (Icon->Mask == nullptr || (From.Color != nullptr && Icon->Color == nullptr))
        return nullptr;
    return Icon;
}

// One pixel with nonzero alpha is enough. A 32-bit image with zero alpha throughout counts as
// having none, since blending it would draw nothing.
bool HasAlpha(const GdiBitmap* Color)
{
    if (Color == nullptr || Color->BitCount != 32)
        return false;
    for (int Y = 0; Y < Color->Height; Y++)
        for (int X = 0; X < Color->Width; X++)
            if (Color->Get(X, Y) >> 24 != 0)
                return true;
    return false;
}
}

std::vector<GdiPixel> Gdi_IconPixels(const GdiIcon& Icon)
{
    int Width = Icon.Width(), Height = Icon.Height();
    // Starts as transparent black, which is what the pixels skipped below keep.
    std::vector<GdiPixel> Pixels((size_t)Width * Height);
    bool Alpha = HasAlpha(Icon.Color.get());
    for (int Y = 0; Y < Height; Y++)
        for (int X = 0; X < Width; X++) {
            GdiPixel& Out = Pixels[(size_t)Y * Width + X];
            if (Alpha) {
                Out = Icon.Color->Get(X, Y);
                continue;
            }
            if ((Icon.Mask->Get(X, Y) & 0xFFFFFF) != 0)
                continue;
            // The XOR image begins Height rows down the mask: row 5 of a black and white icon 32
            // high is mask row 37.
            GdiPixel Image = Icon.Color != nullptr ? Icon.Color->Get(X, Y) : Icon.Mask->Get(X, Y + Height);
            Out = (Image & 0xFFFFFF) | 0xFF000000;
        }
    return Pixels;
}

// The result is a borrowed pointer: the local reference ends on return, so use it only while the
// lock is held and before the handle is erased.
GdiIcon* Gdi_FindIcon(HICON Icon)
{
    if (GdiIcon* Shared = Gdi_ResourceIcon(Icon))
        return Shared;
    auto Object = Gdi_Shared((HGDIOBJ)Icon);
    if (Object == nullptr || Object->Kind != GdiKind::Icon) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return nullptr;
    }
    return static_cast<GdiIcon*>(Object.get());
}

HICON CreateIconIndirect(PICONINFO piconinfo)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (piconinfo == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto Mask = SharedBitmap(piconinfo->hbmMask);
    auto Color = piconinfo->hbmColor != NULL ? SharedBitmap(piconinfo->hbmColor) : nullptr;
    if (Mask == nullptr || (piconinfo->hbmColor != NULL && Color == nullptr)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    // A temporary icon around the caller's own bitmaps, there only to be measured and copied.
    // Color must be set before Height() is asked, which halves the mask's height when there is no
    // colour bitmap.
    GdiIcon Made;
    Made.IsIcon = piconinfo->fIcon;
    Made.HotX = piconinfo->fIcon ? (DWORD)Mask->Width / 2 : piconinfo->xHotspot;
    Made.Mask = Mask;
    Made.Color = Color;
    if (Made.IsIcon)
        Made.HotY = (DWORD)Made.Height() / 2;
    else
        Made.HotY = piconinfo->yHotspot;
    // The icon keeps copies at the colour bitmap's size, in the display's
    // depth (a 32-bit one keeps its alpha).
    int Width = Color != nullptr ? Color->Width : Mask->Width;
    int Height = Color != nullptr ? Color->Height : Mask->Height / 2;
    // A mask one row high without a colour bitmap gives 1 / 2 = 0 rows.
    if (Height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto Icon = IconCopy(Made, Width, Height);
    if (Icon == nullptr)
        return NULL;
    // IconCopy scaled the hot spot from the mask's size to the new one; the values worked out
    // above replace that.
    Icon->HotX = Made.HotX;
    Icon->HotY = Made.HotY;
    return (HICON)Gdi_Insert(Icon);
}

BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiIcon* Icon = Gdi_FindIcon(hIcon);
    if (Icon == nullptr)
        return FALSE;
    if (piconinfo == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller gets copies under handles of their own, so deleting or drawing on them leaves the
    // icon alone. Nothing is written to piconinfo until the copy has succeeded.
    auto Parts = IconCopy(*Icon, Icon->Width(), Icon->Height());
    if (Parts == nullptr)
        return FALSE;
    piconinfo->fIcon = Icon->IsIcon;
    piconinfo->xHotspot = Icon->HotX;
    piconinfo->yHotspot = Icon->HotY;
    piconinfo->hbmMask = (HBITMAP)Gdi_Insert(Parts->Mask);
    piconinfo->hbmColor = Parts->Color != nullptr ? (HBITMAP)Gdi_Insert(Parts->Color) : NULL;
    return TRUE;
}

HICON CopyIcon(HICON hIcon)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiIcon* From = Gdi_FindIcon(hIcon);
    if (From == nullptr)
        return NULL;
    auto Icon = IconCopy(*From, From->Width(), From->Height());
    if (Icon == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    // Set directly, because the scaling multiplies first and could wrap around for a very large
    // hot spot even at an unchanged size.
    Icon->HotX = From->HotX;
    Icon->HotY = From->HotY;
    return (HICON)Gdi_Insert(Icon);
}

BOOL DestroyIcon(HICON hIcon)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    // Also keeps a handle of another kind, such as a bitmap's, from being erased here.
    if (Gdi_FindIcon(hIcon) == nullptr)
        return FALSE;
    // A shared resource icon is not in the table: it stays for its other holders.
    Gdi_Erase((HGDIOBJ)hIcon);
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    auto* Dc = Gdi_Get<GdiDc>(hdc, GdiKind::Dc);
    GdiIcon* Icon = Dc != nullptr ? Gdi_FindIcon(hIcon) : nullptr;
    if (Icon == nullptr)
        return FALSE;
    // Animation steps and a background brush are refused, as are flags that ask for neither the
    // mask nor the image.
    if (istepIfAniCur != 0 || hbrFlickerFreeDraw != NULL || (diFlags & DI_NORMAL) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int Width = Icon->Width(), Height = Icon->Height();
    // A given size wins, then the system's icon size if DI_DEFAULTSIZE is set, then the icon's
    // own. Each direction is settled separately.
    int Cx = cxWidth != 0 ? cxWidth : (diFlags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : Width;
    int Cy = cyWidth != 0 ? cyWidth : (diFlags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : Height;
    // The mask goes through black text on white, whatever the DC holds.
    COLORREF Background = Dc->Background, Text = Dc->Text;
    Dc->Background = RGB(255, 255, 255);
    Dc->Text = RGB(0, 0, 0);
    const GdiBitmap* Mask = Icon->Mask.get();
    const GdiBitmap* Image = Icon->Color != nullptr ? Icon->Color.get() : Mask;
    int ImageY = Icon->Color != nullptr ? 0 : Height;
    // Set up as a plain copy of the mask; the branches below change only what differs. There must
    // be no return before the DC's colours are put back.
    GdiTransfer Step = {Dc, xLeft, yTop, Cx, Cy, Mask, RGB(255, 255, 255), 0, 0, Width, Height, SRCCOPY, 0, false};
    if ((diFlags & DI_NORMAL) == DI_MASK) {
        Gdi_Transfer(Step);
    } else if ((diFlags & DI_NORMAL) == DI_IMAGE) {
        Step.Source = Image, Step.SourceY = ImageY;
        Gdi_Transfer(Step);
    } else if (HasAlpha(Icon->Color.get())) {
        // SourceY can stay 0, as only a colour bitmap can have alpha.
        Step.Source = Image, Step.Blend = true;
        Gdi_Transfer(Step);
    } else {
        // AND with the mask blackens the opaque pixels and keeps the rest; XOR then puts the
        // image's colours on the black. Where the mask is white, a black image pixel leaves the
        // destination as it is and a white one inverts it. The order matters: XOR first would let
        // the AND wipe out the image.
        Step.Rop = SRCAND;
        Gdi_Transfer(Step);
        Step.Source = Image, Step.SourceY = ImageY, Step.Rop = SRCINVERT;
        Gdi_Transfer(Step);
    }
    Dc->Background = Background;
    Dc->Text = Text;
    return TRUE;
}

// Takes no lock, because DrawIconEx does and the mutex is not recursive.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, NULL, DI_NORMAL | DI_DEFAULTSIZE);
}

HANDLE CopyImage(HANDLE h, UINT type, int cx, int cy, UINT flags)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    if (cx < 0 || cy < 0 || (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    HANDLE Made = NULL;
    if (type == IMAGE_BITMAP) {
        auto From = SharedBitmap((HBITMAP)h);
        if (From == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return NULL;
        }
        bool Dib = (flags & LR_CREATEDIBSECTION) != 0;
        // An 8-bit bitmap stays at 8 bits as a DIB section but becomes 32 bits otherwise; a 1-bit
        // one keeps its depth either way.
        auto Bitmap = Gdi_CopyBitmap(*From, cx != 0 ? cx : From->Width, cy != 0 ? cy : From->Height, Dib,
                                     Dib || From->BitCount == 1 ? From->BitCount : 32);
        if (Bitmap == nullptr)
            return NULL;
        Made = Gdi_Insert(Bitmap);
        // An original still selected into a DC is kept, and the call succeeds all the same.
        if ((flags & LR_COPYDELETEORG) && From->SelectedInto == NULL)
            Gdi_Erase((HGDIOBJ)h);
    } else {
        GdiIcon* From = Gdi_FindIcon((HICON)h);
        if (From == nullptr)
            return NULL;
        // Icons and cursors share this path: which one the copy is comes from the source, not from
        // type. The hot spot is left as IconCopy scaled it.
        auto Icon = IconCopy(*From, cx != 0 ? cx : From->Width(), cy != 0 ? cy : From->Height());
        if (Icon == nullptr)
            return NULL;
        Made = Gdi_Insert(Icon);
        // From may dangle after this, so the copy has to be made first.
        if (flags & LR_COPYDELETEORG)
            Gdi_Erase((HGDIOBJ)h);
    }
    return Made;
}
