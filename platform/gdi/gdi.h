// Drawing stand-in: device contexts, bitmaps, DIB sections, brushes and
// icons as pixel buffers in memory, so that what a program draws is exact
// and readable by a test. There is no screen: the display's device context
// (GetDC) has no surface, draws nothing and answers its capabilities as a
// 32-bit display at 96 dots per inch; memory device contexts draw into the
// bitmap selected into them.
//
// Every call takes the one drawing lock, so objects may be shared between
// threads as on Windows. Handles are checked: a stale or foreign handle
// fails with ERROR_INVALID_HANDLE.
#pragma once

#include "win32/handoff.h"
#include "win32/win32.h"

#include <string>
#include <vector>

typedef DWORD COLORREF;
// Any drawing object, as the typed handles convert to it.
typedef void* HGDIOBJ;
typedef struct HPEN__* HPEN;
typedef struct HFONT__* HFONT;
typedef struct HPALETTE__* HPALETTE;
typedef struct HRGN__* HRGN;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFF

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;
typedef SIZE SIZEL;
typedef const RECT* LPCRECT;

// ---- Bitmap records (the file and memory layouts of Windows) ----
#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;    // "BM"
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;    // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;
static_assert(sizeof(BITMAP) == 32);

typedef struct tagDIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION, *PDIBSECTION;
static_assert(sizeof(DIBSECTION) == 104);

// ---- Objects ----
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8

// Stock objects are never deleted: DeleteObject answers TRUE and keeps them.
HGDIOBJ GetStockObject(int i);
// FALSE for an object selected into a device context, as on Windows.
BOOL DeleteObject(HGDIOBJ ho);
DWORD GetObjectType(HGDIOBJ h);
// A bitmap gives a BITMAP, a DIB section a DIBSECTION when c is that size; a
// brush a LOGBRUSH, a font a LOGFONTW. With pv NULL the size needed.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);

#define BS_SOLID 0
#define BS_NULL 1
typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;
HBRUSH CreateSolidBrush(COLORREF color);

// Pens outline what Rectangle draws; a width of 0 is one pixel, as 1 is.
#define PS_SOLID 0
#define PS_NULL 5
HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
// The inside filled with the DC's brush, the outline drawn with its pen
// (right and bottom exclusive, as FillRect).
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);

// The system colours of the classic light scheme; black (0)
// for an index without one.
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
DWORD GetSysColor(int nIndex);

// ---- Edges ----
// An edge is an outer and an inner band of one pixel each, raised or
// sunken: a raised band is light at the left and top and dark at the
// right and bottom, a sunken one the other way round. The sides drawn
// come from the BF_ flags; BF_ADJUST shrinks the rectangle by them.
#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_TOPLEFT (BF_TOP | BF_LEFT)
#define BF_BOTTOMRIGHT (BF_BOTTOM | BF_RIGHT)
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_ADJUST 0x2000
BOOL DrawEdge(HDC hdc, RECT* qrc, UINT edge, UINT grfFlags);

// ---- Fonts ----
// A font is its description alone: drawing here has no glyphs.
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define DEFAULT_CHARSET 1

typedef struct tagLOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfFaceName) == 28);

// GetObjectW gives the LOGFONTW back (the face name ending at its first
// zero or at LF_FACESIZE - 1 characters).
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_MODERN 0x30
HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);
#define ANSI_FIXED_FONT 11
#define SYSTEM_FONT 13
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

// ---- Text ----
// There are no glyphs: a font's measures follow its height (lfHeight, its
// magnitude; 0 gives the system font's 16), its average character is 3/5
// of the height for a fixed-pitch font and 2/5 otherwise (lfWidth when
// given), its widest twice the average (the average for fixed pitch).
// The system font is 16 high and 7 wide.
#define TMPF_FIXED_PITCH 0x01    // set for a variable-pitch font, as Windows has it
typedef struct tagTEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;
static_assert(sizeof(TEXTMETRICW) == 60);
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
// The average character's width times the count, by the font's height.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
// TextOutW's point: the top of the text's line (TA_TOP) or its baseline.
#define GDI_ERROR 0xFFFFFFFFu
#define TA_TOP 0
#define TA_BASELINE 24
// The previous alignment; GDI_ERROR for no DC.
UINT SetTextAlign(HDC hdc, UINT align);
#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC hdc, int mode);
// On a window's DC the text joins the window's picture at x, y (the top of
// its line) with the DC's text and background colours and font, which the
// window's snapshot shows; elsewhere nothing is drawn (TRUE all the same).
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
// DrawTextW's format: the text left-aligned in the rectangle from its
// top, one line per line feed unless DT_SINGLELINE. DT_END_ELLIPSIS cuts a
// line wider than the rectangle and ends it with "..." so that it fits;
// DT_EDITCONTROL leaves out a line that the rectangle shows only in part.
#define DT_LEFT 0x0000
#define DT_TOP 0x0000
#define DT_SINGLELINE 0x0020
#define DT_NOPREFIX 0x0800
#define DT_EDITCONTROL 0x2000
#define DT_END_ELLIPSIS 0x8000
// The height of the lines drawn, drawn as TextOutW draws; c -1: up to the
// terminator. 0 for a bad argument.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// The text a window's DCs drew since its last BeginPaint, in drawing order.
struct GDITEST_TEXTRUN {
    int X;
    int Y;
    std::u16string Text;
    COLORREF Color;
    COLORREF Background;    // CLR_INVALID when drawn transparent
    LOGFONTW Font;
};
std::vector<GDITEST_TEXTRUN> GdiTest_WindowText(HWND Window);

// ---- Bitmaps ----
// A device-dependent bitmap: 1 bit per pixel (black and white) or the
// display's 32; rows are padded to 16 bits. lpBits, when given, is rows of
// that layout top-down.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// Of the bitmap selected into hdc: a new memory DC's is 1x1 black and white,
// so this gives a black and white bitmap there, as on Windows.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);

#define DIB_RGB_COLORS 0
// 1, 4, 8, 24 or 32 bits per pixel, BI_RGB (or BI_BITFIELDS with the masks
// of 32-bit BGRA); rows padded to 32 bits, bottom-up unless biHeight is
// negative. *ppvBits is the pixels, zeroed. hSection is not supported.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset);
// Rows [start, start + cLines) of the bitmap in the layout of lpbmi (24 or
// 32 bits, BI_RGB, either row order); with lpvBits NULL fills in lpbmi's
// header (size, bit count of the bitmap, biSizeImage) and answers the lines.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage);
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse);

// ---- Device contexts ----
// The display's for NULL; for a window its own, whose text joins its picture.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HDC CreateCompatibleDC(HDC hdc);
// Painting a window in its WM_PAINT: BeginPaint validates the window (the
// whole client area is rcPaint) and gives a DC of it, whose picture starts
// empty; EndPaint releases the DC.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;
static_assert(sizeof(PAINTSTRUCT) == 72);
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// The window's next BeginPaint gives a DC that also draws into the bitmap
// (a test's look at the pixels a window paints; windows have no surface).
void GdiTest_PaintInto(HWND Window, HBITMAP Bitmap);
BOOL DeleteDC(HDC hdc);
// The previous object of that kind; NULL with ERROR_INVALID_HANDLE when the
// object is not one a DC takes or a bitmap is already selected elsewhere.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
int GetDeviceCaps(HDC hdc, int index);
// number * numerator / denominator through 64 bits, rounded half away from
// zero; -1 for a zero denominator or a result beyond 32 bits.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);

// The world transform maps logical to device points, x' = x·eM11 + y·eM21 +
// eDx, y' = x·eM12 + y·eM22 + eDy. Only GM_ADVANCED takes one.
typedef struct tagXFORM {
    FLOAT eM11;
    FLOAT eM12;
    FLOAT eM21;
    FLOAT eM22;
    FLOAT eDx;
    FLOAT eDy;
} XFORM, *PXFORM, *LPXFORM;
#define GM_COMPATIBLE 1
#define GM_ADVANCED 2
#define MWT_IDENTITY 1
#define MWT_LEFTMULTIPLY 2
#define MWT_RIGHTMULTIPLY 3
int SetGraphicsMode(HDC hdc, int iMode);
int GetGraphicsMode(HDC hdc);
BOOL SetWorldTransform(HDC hdc, const XFORM* lpxf);
BOOL GetWorldTransform(HDC hdc, LPXFORM lpxf);
BOOL ModifyWorldTransform(HDC hdc, const XFORM* lpxf, DWORD mode);

// The mapping mode is MM_TEXT: the viewport origin moves device points
// after the world transform, and extents scale nothing (SetViewportExtEx
// is ignored, as Windows ignores it in MM_TEXT, answering 1 x 1 before).
#define MM_TEXT 1
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt);
BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE lpsz);
// The DC's objects, colours, modes, alignment, transform and viewport on a
// stack: SaveDC answers the new depth (0 on failure); RestoreDC takes a
// depth, or a negative count back from the top, and drops what lies above.
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int nSavedDC);

// ---- Pixels ----
// Every drawing call maps through the world transform; a device pixel is
// painted when its centre falls in the transformed shape, and takes the
// source pixel under that centre (nearest neighbour).
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);

// Raster operations: any ternary code of pattern (the selected brush),
// source and destination, applied to each bit of the pixel.
#define SRCCOPY 0x00CC0020
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
// Black and white to colour: 0 bits take the destination's text colour, 1
// bits its background colour; colour to black and white: pixels of the
// source's background colour become 1, others 0.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// MAKEROP4(fore, back): a mask's 1 bits take the foreground operation (the
// low three bytes), its 0 bits the background one (the high byte as a
// ternary code).
#define MAKEROP4(fore, back) ((DWORD)((((back) << 8) & 0xFF000000) | (fore)))
// BitBlt through a black and white mask (hbmMask NULL: BitBlt with the
// foreground operation); the mask's pixel at xMask, yMask lies under the
// destination's top left one. A mask of another depth fails with
// ERROR_INVALID_PARAMETER.
BOOL MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
             HBITMAP hbmMask, int xMask, int yMask, DWORD rop);
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_DELETESCANS COLORONCOLOR
int SetStretchBltMode(HDC hdc, int mode);
// Nearest neighbour in every mode; a negative destination width or height
// mirrors.
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop);

// The source at a constant opacity over the destination (AC_SRC_OVER,
// stretched as StretchBlt); a per-pixel alpha (AC_SRC_ALPHA) is not
// supported (ERROR_NOT_SUPPORTED).
typedef struct _BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
} BLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn);

// ---- Icons ----
typedef struct _ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;    // NULL: hbmMask is AND mask over XOR image, twice the height
} ICONINFO, *PICONINFO;
// The bitmaps are copied. A 32-bit colour bitmap with any alpha is drawn
// blended by its alpha, others through the mask.
HICON CreateIconIndirect(PICONINFO piconinfo);
// New copies of the bitmaps, which the caller deletes.
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
BOOL DestroyIcon(HICON hIcon);
// A new icon of the same size and pixels (the caller destroys it), also of
// a shared or resource icon; NULL with ERROR_INVALID_CURSOR_HANDLE.
HICON CopyIcon(HICON hIcon);
#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008
#define DI_NOMIRROR 0x0010
// cx or cy 0: the icon's own size, or the system's 32 with DI_DEFAULTSIZE.
// The animation step and flicker brush are not supported (must be 0/NULL).
BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                HBRUSH hbrFlickerFreeDraw, UINT diFlags);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_COPYDELETEORG 0x00000008
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_CREATEDIBSECTION 0x00002000
#define LR_SHARED 0x00008000
// A new image of the given size (0: the original's), the pixels resampled
// by nearest neighbour; LR_COPYDELETEORG destroys the original. A bitmap
// becomes a DIB section of the same depth with LR_CREATEDIBSECTION, else a
// device bitmap (black and white stays so).
HANDLE CopyImage(HANDLE h, UINT type, int cx, int cy, UINT flags);
// A .bmp or .ico file (LR_LOADFROMFILE, name a drive path), or a module's
// bitmap, icon or cursor resource by id (the system's images, hInst NULL,
// have no pixels: ERROR_INVALID_PARAMETER).
// Of an icon's images the one closest to cx by cy is taken (0 and 0: the
// first; LR_DEFAULTSIZE makes a 0 the system's 32) and stretched to that
// size. LR_SHARED gives a module's resource one handle per size, kept for
// the life of the process (DestroyIcon leaves it). Bitmaps are the
// display's 32 bits, or DIB sections of the file's depth with
// LR_CREATEDIBSECTION. A file or resource that does not hold what its
// header says fails with ERROR_INVALID_DATA.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
