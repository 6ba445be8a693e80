// Menu item bitmaps from icons, in both forms the tray menus use.
#include "console/menubitmaps.h"

#include "support/comptr.h"

#include <vector>

namespace {
// A memory DC with one bitmap selected, undone on every way out.
struct SelectedDc {
    // A bitmap can sit in only one DC at a time, so each object holds its bitmap until it goes out
    // of scope. A NULL or unselectable bitmap leaves Old NULL and Ready() false.
    explicit SelectedDc(HBITMAP Bitmap) : Dc(CreateCompatibleDC(NULL)), Old(NULL)
    {
        if (Dc != NULL && Bitmap != NULL)
            Old = SelectObject(Dc, Bitmap);
    }
    // The old bitmap goes back first, so the caller's bitmap is out of the DC and can be used or
    // deleted again.
    ~SelectedDc()
    {
        if (Old != NULL)
            SelectObject(Dc, Old);
        if (Dc != NULL)
            DeleteDC(Dc);
    }
    SelectedDc(const SelectedDc&) = delete;
    SelectedDc& operator=(const SelectedDc&) = delete;
    bool Ready() const { return Dc != NULL && Old != NULL; }
    HDC Dc;
    HGDIOBJ Old;
};

// The icon's pixels on white at its own size, as a display bitmap.
HBITMAP IconOnWhite(const ICONINFO& Info, int& Width, int& Height)
{
    BITMAP Shape = {};
    HBITMAP Image = Info.hbmColor != NULL ? Info.hbmColor : Info.hbmMask;
    if (GetObjectW(Image, sizeof Shape, &Shape) == 0)
        return NULL;
    Width = Shape.bmWidth;
    // Without a colour bitmap the mask holds two images stacked, so the icon has half its height:
    // a 32 x 64 mask gives 32 x 32.
    Height = Info.hbmColor != NULL ? Shape.bmHeight : Shape.bmHeight / 2;
    HDC Screen = GetDC(NULL);
    // The screen DC gives a colour bitmap; a fresh memory DC would give a monochrome one.
    HBITMAP Out = CreateCompatibleBitmap(Screen, Width, Height);
    ReleaseDC(NULL, Screen);
    SelectedDc Target(Out);
    SelectedDc Color(Info.hbmColor);
    // Where the mask bit is 1 (transparent) WHITENESS applies; where it is 0 the colour pixel is
    // copied.
    bool Done = Target.Ready() && Info.hbmColor != NULL && Color.Ready() &&
                MaskBlt(Target.Dc, 0, 0, Width, Height, Color.Dc, 0, 0, Info.hbmMask, 0, 0, MAKEROP4(WHITENESS, SRCCOPY));
    if (!Done && Target.Ready() && Info.hbmColor == NULL) {
        // A black and white icon: its AND mask above its XOR image.
        SelectedDc Mask(Info.hbmMask);
        // After the AND, white remains where the mask is 1 and black where it is 0. The XOR image
        // from the lower half then inverts: mask 0 with image 1 gives white, mask 1 with image 1
        // gives black.
        Done = Mask.Ready() && BitBlt(Target.Dc, 0, 0, Width, Height, NULL, 0, 0, WHITENESS) &&
               BitBlt(Target.Dc, 0, 0, Width, Height, Mask.Dc, 0, 0, SRCAND) &&
               BitBlt(Target.Dc, 0, 0, Width, Height, Mask.Dc, 0, Height, SRCINVERT);
    }
    if (!Done) {
        DeleteObject(Out);
        return NULL;
    }
    return Out;
}

// Bitmap must not be selected into a DC, as GetDIBits and SetDIBits require. Black becomes 124 and
// pure red 85 * 131 / 255 + 124 = 167.
void MakeGrey(HBITMAP Bitmap, int Width, int Height)
{
    BITMAPINFO Info = {};
    // The negative height makes the rows run top down. At 32 bits a pixel rows need no padding, so
    // Width * Height entries hold the image.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<RGBQUAD> Pixels((size_t)Width * Height);
    HDC Screen = GetDC(NULL);
    if (GetDIBits(Screen, Bitmap, 0, (UINT)Height, Pixels.data(), &Info, DIB_RGB_COLORS) == Height) {
        for (RGBQUAD& P : Pixels) {
            // The formula would give 255 here too (131 + 124), so the skip changes no result.
            if (P.rgbRed == 255 && P.rgbGreen == 255 && P.rgbBlue == 255)
                continue;
            BYTE Grey = (BYTE)(((P.rgbRed + P.rgbGreen + P.rgbBlue) / 3) * 131 / 255 + 124);
            P.rgbRed = P.rgbGreen = P.rgbBlue = Grey;
        }
        SetDIBits(Screen, Bitmap, 0, (UINT)Height, Pixels.data(), &Info, DIB_RGB_COLORS);
    }
    ReleaseDC(NULL, Screen);
}
}

HBITMAP IconToMenuBitmap(int Size, HICON Icon, BOOL Grey)
{
    if (Size < 32)
        Size = 16;
    ICONINFO Info = {};
    if (Icon == NULL || !GetIconInfo(Icon, &Info))
        return NULL;
    int Width = 0, Height = 0;
    HBITMAP Drawn = IconOnWhite(Info, Width, Height);
    // GetIconInfo hands out copies of both bitmaps, which have to be deleted here; the icon itself
    // stays with the caller.
    DeleteObject(Info.hbmMask);
    if (Info.hbmColor != NULL)
        DeleteObject(Info.hbmColor);
    if (Drawn == NULL)
        return NULL;
    HDC Screen = GetDC(NULL);
    HBITMAP Out = CreateCompatibleBitmap(Screen, Size + 4, Size);
    ReleaseDC(NULL, Screen);
    bool Done;
    {
        // The block ends both selections before the bitmaps are deleted or MakeGrey reads Out: a
        // selected bitmap can be neither deleted nor passed to GetDIBits.
        SelectedDc Target(Out);
        SelectedDc Source(Drawn);
        Done = Target.Ready() && Source.Ready() && BitBlt(Target.Dc, 0, 0, Size + 4, Size, NULL, 0, 0, WHITENESS) &&
               StretchBlt(Target.Dc, 0, 0, Size, Size, Source.Dc, 0, 0, Width, Height, SRCCOPY);
    }
    DeleteObject(Drawn);
    if (!Done) {
        DeleteObject(Out);
        return NULL;
    }
    if (Grey)
        MakeGrey(Out, Size + 4, Size);
    return Out;
}

BOOL SetMenuItemBitmap(HMENU Menu, UINT Item, BOOL ByPosition, HBITMAP Bitmap)
{
    MENUITEMINFOW Info = {sizeof Info};
    // With this mask alone the item keeps its text, state and id.
    Info.fMask = MIIM_BITMAP;
    Info.hbmpItem = Bitmap;
    return SetMenuItemInfoW(Menu, Item, ByPosition, &Info);
}

HRESULT SetMenuItemBitmapHr(HMENU Menu, UINT Item, BOOL ByPosition, HBITMAP Bitmap)
{
    return SetMenuItemBitmap(Menu, Item, ByPosition, Bitmap) ? S_OK : E_FAIL;
}

BOOL SetMenuBackground(HMENU Menu)
{
    MENUINFO Info = {sizeof Info};
    Info.fMask = MIM_APPLYTOSUBMENUS | MIM_STYLE | MIM_BACKGROUND;
    Info.dwStyle = MNS_CHECKORBMP;
    Info.hbrBack = (HBRUSH)GetStockObject(WHITE_BRUSH);
    return SetMenuInfo(Menu, &Info);
}

HMENU CreateStyledPopupMenu()
{
    HMENU Menu = CreatePopupMenu();
    if (Menu != NULL)
        SetMenuBackground(Menu);
    return Menu;
}

// Unlike AddIconToMenuItem this leaves the icon alive, and a bitmap that was made but not set
// stays in *Bitmap for the caller to delete.
BOOL AddIconBitmapToMenuItem(HMENU Menu, HICON Icon, UINT Position, HBITMAP* Bitmap, int Size)
{
    *Bitmap = IconToMenuBitmap(Size, Icon, FALSE);
    return *Bitmap != NULL && SetMenuItemBitmap(Menu, Position, TRUE, *Bitmap);
}

HRESULT CreateImagingFactory(IWICImagingFactory** Factory)
{
    return CoCreateInstance(CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            (void**)Factory);
}

HBITMAP IconToPremultipliedBitmap(IWICImagingFactory* Factory, HICON Icon)
{
    LvComPtr<IWICBitmap> Source;
    LvComPtr<IWICFormatConverter> Converter;
    UINT Width = 0, Height = 0;
    if (Factory == NULL || FAILED(Factory->CreateBitmapFromHICON(Icon, Source.Put())) ||
        FAILED(Factory->CreateFormatConverter(Converter.Put())) ||
        FAILED(Converter->Initialize(Source.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(Converter->GetSize(&Width, &Height)))
        return NULL;
    BITMAPINFO Info = {};
    // Top down again, to match the row order of CopyPixels, with a stride of Width * 4 bytes.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), (LONG)Width, -(LONG)Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = NULL;
    HBITMAP Out = CreateDIBSection(NULL, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
    if (Out == NULL)
        return NULL;
    if (FAILED(Converter->CopyPixels(NULL, Width * 4, Width * Height * 4, (BYTE*)Bits))) {
        DeleteObject(Out);
        return NULL;
    }
    return Out;
}

HRESULT AddIconToMenuItem(IWICImagingFactory* Factory, HMENU Menu, UINT Item, BOOL ByPosition, HICON Icon,
                          HBITMAP* Bitmap)
{
    *Bitmap = IconToPremultipliedBitmap(Factory, Icon);
    HRESULT Hr = *Bitmap != NULL ? SetMenuItemBitmapHr(Menu, Item, ByPosition, *Bitmap) : E_OUTOFMEMORY;
    if (FAILED(Hr) && *Bitmap != NULL) {
        // Cleared as well as deleted, so a caller that deletes what it finds in *Bitmap does not
        // delete it twice.
        DeleteObject(*Bitmap);
        *Bitmap = NULL;
    }
    // The bitmap has its own copy of the pixels and does not need the icon any more.
    DestroyIcon(Icon);
    return Hr;
}

HRESULT AddIconResourceToMenuItem(IWICImagingFactory* Factory, HMENU Menu, UINT Item, BOOL ByPosition, UINT IconId,
                                  HBITMAP* Bitmap)
{
    *Bitmap = NULL;
    // Loaded without LR_SHARED, so the icon has to be destroyed; AddIconToMenuItem does that on
    // success and failure alike.
    HICON Icon = (HICON)LoadImageW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    if (Icon == NULL)
        return E_INVALIDARG;
    return AddIconToMenuItem(Factory, Menu, Item, ByPosition, Icon, Bitmap);
}
