// The imaging component as the system uses it: the factory class makes a
// bitmap from an icon and a format converter to 32-bit premultiplied BGRA,
// and both hand out their pixels through CopyPixels. A module of its own
// (windowscodecs.dll) that registers its factory class; its callers link
// the ids alone. Of the factory only these two methods are offered, of the
// bitmap no Lock or SetPalette.
#pragma once

#include "com/com.h"

typedef GUID WICPixelFormatGUID;
typedef const GUID& REFWICPixelFormatGUID;

extern const CLSID CLSID_WICImagingFactory;
extern const IID IID_IWICImagingFactory;
extern const IID IID_IWICBitmapSource;
extern const IID IID_IWICBitmap;
extern const IID IID_IWICFormatConverter;
// Blue, green, red and alpha bytes; the premultiplied form holds each
// colour times alpha / 255.
extern const WICPixelFormatGUID GUID_WICPixelFormat32bppBGRA;
extern const WICPixelFormatGUID GUID_WICPixelFormat32bppPBGRA;

#define WINCODEC_ERR_WRONGSTATE ((HRESULT)0x88982F04L)
#define WINCODEC_ERR_NOTINITIALIZED ((HRESULT)0x88982F0CL)
#define WINCODEC_ERR_PALETTEUNAVAILABLE ((HRESULT)0x88982F45L)
#define WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ((HRESULT)0x88982F80L)
#define WINCODEC_ERR_INSUFFICIENTBUFFER ((HRESULT)0x88982F8CL)

typedef struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
} WICRect;
static_assert(sizeof(WICRect) == 16);

typedef enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0 } WICBitmapDitherType;
typedef enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0 } WICBitmapPaletteType;

// Known here only by name: no format offered has a palette.
struct IWICPalette;

struct IWICBitmapSource : IUnknown {
    virtual HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    virtual HRESULT GetResolution(double* pDpiX, double* pDpiY) = 0;
    // WINCODEC_ERR_PALETTEUNAVAILABLE.
    virtual HRESULT CopyPalette(IWICPalette* pIPalette) = 0;
    // The rectangle (all of the image when prc is NULL) row by row, each
    // row cbStride bytes after the last: E_INVALIDARG for a rectangle
    // outside the image, a stride shorter than a row or no buffer,
    // WINCODEC_ERR_INSUFFICIENTBUFFER for a buffer that does not hold it.
    virtual HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) = 0;
};

struct IWICBitmap : IWICBitmapSource {
    virtual HRESULT SetResolution(double dpiX, double dpiY) = 0;
};

struct IWICFormatConverter : IWICBitmapSource {
    // From 32bppBGRA to itself or to 32bppPBGRA, and 32bppPBGRA to itself
    // (WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT otherwise). Dithering and the
    // palette do not apply between these formats. Once only
    // (WINCODEC_ERR_WRONGSTATE); before it every other call gives
    // WINCODEC_ERR_NOTINITIALIZED. The source's pixels are read as they
    // are copied out.
    virtual HRESULT Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat,
                               WICBitmapDitherType dither, IWICPalette* pIPalette, double alphaThresholdPercent,
                               WICBitmapPaletteType paletteTranslate) = 0;
    virtual HRESULT CanConvert(REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat,
                               BOOL* pfCanConvert) = 0;
};

struct IWICImagingFactory : IUnknown {
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) = 0;
    // A 32bppBGRA bitmap of the icon's size at 96 dpi, as the icon's
    // pixels are now: alpha from the colour image when it has any, else
    // opaque where the AND mask is clear; the pixels the mask leaves to the
    // background (and a black and white icon's inverting ones) are
    // transparent black. An icon handle that is none gives
    // HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE).
    virtual HRESULT CreateBitmapFromHICON(HICON hIcon, IWICBitmap** ppIBitmap) = 0;
};
