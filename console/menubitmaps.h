// Menu item bitmaps made from icons, for the tray menus: a white-backed
// bitmap of an icon (grey for disabled items) and the imaging component's
// 32-bit premultiplied form, and the calls that set them on items. The
// caller deletes every bitmap once the menu is gone.
#pragma once

#include "gdi/gdi.h"
#include "gdi/imaging/imaging.h"
#include "win32/win32.h"

// The icon drawn through its mask onto white, a white strip of 4 pixels
// right of it, stretched into the left Size x Size square of a display
// bitmap of (Size + 4) x Size; sizes below 32 become 16. With Grey every
// pixel that is not pure white becomes ((r + g + b) / 3) * 131 / 255 + 124.
// NULL when the icon has no icon information.
HBITMAP IconToMenuBitmap(int Size, HICON Icon, BOOL Grey);
// MIIM_BITMAP on the item.
BOOL SetMenuItemBitmap(HMENU Menu, UINT Item, BOOL ByPosition, HBITMAP Bitmap);
HRESULT SetMenuItemBitmapHr(HMENU Menu, UINT Item, BOOL ByPosition, HBITMAP Bitmap);
// Check marks or bitmaps (MNS_CHECKORBMP) on a white background, for the
// menu and its submenus.
BOOL SetMenuBackground(HMENU Menu);
HMENU CreateStyledPopupMenu();
// IconToMenuBitmap set on the item by position; the bitmap in *Bitmap
// (NULL when none was made).
BOOL AddIconBitmapToMenuItem(HMENU Menu, HICON Icon, UINT Position, HBITMAP* Bitmap, int Size);

HRESULT CreateImagingFactory(IWICImagingFactory** Factory);
// A top-down 32-bit DIB section of the icon's size with its pixels in
// premultiplied BGRA; NULL on any failure.
HBITMAP IconToPremultipliedBitmap(IWICImagingFactory* Factory, HICON Icon);
// That bitmap set on the item; the icon is destroyed in every case, the
// bitmap on failure.
HRESULT AddIconToMenuItem(IWICImagingFactory* Factory, HMENU Menu, UINT Item, BOOL ByPosition, HICON Icon,
                          HBITMAP* Bitmap);
// The program's icon resource added so; E_INVALIDARG when it has none.
HRESULT AddIconResourceToMenuItem(IWICImagingFactory* Factory, HMENU Menu, UINT Item, BOOL ByPosition, UINT IconId,
                                  HBITMAP* Bitmap);
