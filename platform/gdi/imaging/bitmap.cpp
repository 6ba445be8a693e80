// A bitmap in memory: 32-bit BGRA pixels with straight alpha.
#include "imagingint.h"

#include "com/comint.h"

#include <cstring>

namespace {
class ImagingBitmap final : public Com_Object<ImagingBitmap, IWICBitmap, IID_IWICBitmap, IID_IWICBitmapSource> {
public:
    ImagingBitmap(UINT Width, UINT Height, std::vector<uint32_t> Pixels)
        : m_width(Width), m_height(Height), m_pixels(std::move(Pixels))
    {
        ImagingObjectCount++;
    }
    ~ImagingBitmap() { ImagingObjectCount--; }

    HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override
    {
        // The test is on both pointers before either is written, so a refused call leaves neither
        // half filled.
        if (puiWidth == NULL || puiHeight == NULL)
            return E_INVALIDARG;
        *puiWidth = m_width;
        *puiHeight = m_height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override
    {
        if (pPixelFormat == NULL)
            return E_INVALIDARG;
        *pPixelFormat = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double* pDpiX, double* pDpiY) override
    {
        if (pDpiX == NULL || pDpiY == NULL)
            return E_INVALIDARG;
        *pDpiX = m_dpiX;
        *pDpiY = m_dpiY;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override
    {
        // The checks run first against the stored size. They fill Area with the rectangle asked
        // for or the whole image, and the caller's buffer is written only when they pass.
        WICRect Area;
        HRESULT Hr = Imaging_CheckCopy(m_width, m_height, prc, cbStride, cbBufferSize, pbBuffer, Area);
        if (SUCCEEDED(Hr))
            Imaging_CopyRows(m_pixels.data(), m_width, Area, cbStride, pbBuffer);
        return Hr;
    }
    HRESULT SetResolution(double dpiX, double dpiY) override
    {
        // Written as a negated comparison so that a NaN is refused along with zero and negative
        // values.
        if (!(dpiX > 0) || !(dpiY > 0))
            return E_INVALIDARG;
        m_dpiX = dpiX;
        m_dpiY = dpiY;
        return S_OK;
    }

private:
    const UINT m_width, m_height;
    // Row after row, m_width pixels each. CopyPixels checks rectangles against m_width and
    // m_height alone, so the vector must hold m_width * m_height pixels.
    const std::vector<uint32_t> m_pixels;
    double m_dpiX = 96, m_dpiY = 96;
};
}

HRESULT Imaging_CheckCopy(UINT Width, UINT Height, const WICRect* Rect, UINT Stride, UINT BufferSize,
                          const BYTE* Buffer, WICRect& Area)
{
    Area = Rect != NULL ? *Rect : WICRect{0, 0, (INT)Width, (INT)Height};
    // Negative values go first because the casts to UINT would make them huge. Subtracting the
    // offset from the size avoids a sum that could wrap: X 1 and Width 2 in an image 2 wide fail
    // as 2 > 1, while an empty rectangle at the far corner passes.
    if (Area.X < 0 || Area.Y < 0 || Area.Width < 0 || Area.Height < 0 || (UINT)Area.X > Width ||
        (UINT)Area.Width > Width - (UINT)Area.X || (UINT)Area.Y > Height || (UINT)Area.Height > Height - (UINT)Area.Y)
        return E_INVALIDARG;
    uint64_t Row = (uint64_t)Area.Width * 4;
    if (Buffer == NULL || Stride < Row)
        return E_INVALIDARG;
    // The last row needs only its pixels, not a full stride: two rows of one pixel at stride 12
    // need 12 + 4 = 16 bytes. An empty height skips this, as Height - 1 would be negative.
    if (Area.Height != 0 && (uint64_t)Stride * (Area.Height - 1) + Row > BufferSize)
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    return S_OK;
}

void Imaging_CopyRows(const uint32_t* Pixels, UINT Width, const WICRect& Area, UINT Stride, BYTE* Buffer)
{
    // Y counts from the top of Area, so the first row copied lands at the start of Buffer. Bytes
    // between a row's end and the next stride are left as they were.
    for (INT Y = 0; Y < Area.Height; Y++)
        memcpy(Buffer + (size_t)Y * Stride, Pixels + (size_t)(Area.Y + Y) * Width + Area.X, (size_t)Area.Width * 4);
}

IWICBitmap* ImagingBitmap_New(UINT Width, UINT Height, std::vector<uint32_t> Pixels)
{
    return new ImagingBitmap(Width, Height, std::move(Pixels));
}
