// Picture objects: a bitmap or an icon with its size in HIMETRIC (0.01 mm,
// at 96 pixels per inch), loaded from BMP, ICO, PNG, JPEG or GIF bytes or
// made from a handle, drawn into a device context and saved as a file.
#pragma once

#include "com/com.h"
#include "gdi/gdi.h"

typedef UINT OLE_HANDLE;
typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;

#define PICTYPE_UNINITIALIZED ((short)-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define PICTYPE_METAFILE 2
#define PICTYPE_ICON 3
#define PICTYPE_ENHMETAFILE 4

#define PICTURE_SCALABLE 0x1
#define PICTURE_TRANSPARENT 0x2

// A file the readers refuse.
#define CTL_E_INVALIDPICTURE ((HRESULT)0x800A01E1L)
#define CTL_E_INVALIDPROPERTYVALUE ((HRESULT)0x800A017CL)

extern const IID IID_IPicture;
extern const IID IID_IPictureDisp;

struct IPicture : IUnknown {
    virtual HRESULT get_Handle(OLE_HANDLE* pHandle) = 0;
    virtual HRESULT get_hPal(OLE_HANDLE* phPal) = 0;
    virtual HRESULT get_Type(SHORT* pType) = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) = 0;
    // The source rectangle is in HIMETRIC from the picture's bottom left:
    // the whole picture upright is (0, Height, Width, -Height).
    virtual HRESULT Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                           OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) = 0;
    virtual HRESULT set_hPal(OLE_HANDLE hPal) = 0;
    virtual HRESULT get_CurDC(HDC* phDC) = 0;
    virtual HRESULT SelectPicture(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) = 0;
    virtual HRESULT get_KeepOriginalFormat(BOOL* pKeep) = 0;
    virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;
    virtual HRESULT PictureChanged() = 0;
    // A bitmap as a BMP file (24 bits, 32 with alpha), an icon as an ICO
    // file; with KeepOriginalFormat a loaded picture's own bytes.
    virtual HRESULT SaveAsFile(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) = 0;
    virtual HRESULT get_Attributes(DWORD* pDwAttr) = 0;
};

// Its properties through IDispatch: Handle, hPal, Type, Width and Height.
#define DISPID_PICT_HANDLE 0
#define DISPID_PICT_HPAL 2
#define DISPID_PICT_TYPE 3
#define DISPID_PICT_WIDTH 4
#define DISPID_PICT_HEIGHT 5
struct IPictureDisp : IDispatch {};

typedef struct tagPICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        struct {
            HBITMAP hbitmap;
            HPALETTE hpal;
        } bmp;
        struct {
            HICON hicon;
        } icon;
    };
} PICTDESC, *LPPICTDESC;

// A picture of the handle; fOwn: the picture destroys it when released.
// NULL pPictDesc makes an uninitialized picture.
HRESULT OleCreatePictureIndirect(LPPICTDESC pPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj);
// lSize bytes of the stream (0: up to its end); CTL_E_INVALIDPICTURE for
// bytes no reader takes.
HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, LPVOID* lplpvObj);
#define LP_DEFAULT 0x00
#define LP_MONOCHROME 0x01
#define LP_VGACOLOR 0x02
#define LP_COLOR 0x04
// An icon file's image nearest the desired size (0: the system's 32).
HRESULT OleLoadPictureEx(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, DWORD xSizeDesired,
                         DWORD ySizeDesired, DWORD dwFlags, LPVOID* lplpvObj);

// Pixels to HIMETRIC and back at 96 pixels per inch, rounded.
LONG Picture_PixelsToHimetric(LONG Pixels);
LONG Picture_HimetricToPixels(LONG Himetric);
