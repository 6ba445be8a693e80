// The format converter: a source's 32-bit pixels as they are, or with each
// colour multiplied by its alpha.
#include "imagingint.h"

#include "com/comint.h"

#include <mutex>

namespace {
bool Converts(REFWICPixelFormatGUID From, REFWICPixelFormatGUID To)
{
    // The pairs are listed one by one: premultiplied pixels are not turned back into straight
    // ones, and any other GUID on either side gives false.
    return (From == GUID_WICPixelFormat32bppBGRA &&
            (To == GUID_WICPixelFormat32bppBGRA || To == GUID_WICPixelFormat32bppPBGRA)) ||
           (From == GUID_WICPixelFormat32bppPBGRA && To == GUID_WICPixelFormat32bppPBGRA);
}

// Each colour byte times alpha / 255, rounded to the nearest.
uint32_t Premultiplied(uint32_t Pixel)
{
    // Alpha itself is kept unscaled. Adding 127 before the division rounds: 3 at alpha 128 is (384
    // + 127) / 255 = 2, and at alpha 255 each colour comes out unchanged.
    uint32_t Alpha = Pixel >> 24, Out = Alpha << 24;
    for (int Shift = 0; Shift < 24; Shift += 8)
        Out |= ((((Pixel >> Shift) & 0xFF) * Alpha + 127) / 255) << Shift;
    return Out;
}

class FormatConverter final
    : public Com_Object<FormatConverter, IWICFormatConverter, IID_IWICFormatConverter, IID_IWICBitmapSource> {
public:
    FormatConverter() { ImagingObjectCount++; }
    ~FormatConverter()
    {
        if (m_source != NULL)
            m_source->Release();
        ImagingObjectCount--;
    }

    HRESULT Initialize(IWICBitmapSource* pISource, REFWICPixelFormatGUID dstFormat, WICBitmapDitherType,
                       IWICPalette*, double, WICBitmapPaletteType) override
    {
        if (pISource == NULL)
            return E_INVALIDARG;
        // Held across the test and the assignments, so of two concurrent calls only one can set
        // the source.
        std::lock_guard<std::mutex> Guard(m_lock);
        if (m_source != NULL)
            return WINCODEC_ERR_WRONGSTATE;
        WICPixelFormatGUID From;
        // A failure here or in the format check returns before any member changes, so the
        // converter can still be initialized by a later call.
        HRESULT Hr = pISource->GetPixelFormat(&From);
        if (FAILED(Hr))
            return Hr;
        if (!Converts(From, dstFormat))
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        m_premultiply = From != dstFormat;
        m_format = dstFormat;
        // A non-null m_source is also the mark of an initialized converter. The reference taken
        // here lets the caller release its own, and the destructor gives it back.
        m_source = pISource;
        m_source->AddRef();
        return S_OK;
    }

    HRESULT CanConvert(REFWICPixelFormatGUID srcPixelFormat, REFWICPixelFormatGUID dstPixelFormat,
                       BOOL* pfCanConvert) override
    {
        if (pfCanConvert == NULL)
            return E_INVALIDARG;
        *pfCanConvert = Converts(srcPixelFormat, dstPixelFormat);
        return S_OK;
    }

    HRESULT GetSize(UINT* puiWidth, UINT* puiHeight) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_source == NULL ? WINCODEC_ERR_NOTINITIALIZED : m_source->GetSize(puiWidth, puiHeight);
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        if (m_source == NULL)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (pPixelFormat == NULL)
            return E_INVALIDARG;
        *pPixelFormat = m_format;
        return S_OK;
    }
    HRESULT GetResolution(double* pDpiX, double* pDpiY) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_source == NULL ? WINCODEC_ERR_NOTINITIALIZED : m_source->GetResolution(pDpiX, pDpiY);
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

    HRESULT CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        if (m_source == NULL)
            return WINCODEC_ERR_NOTINITIALIZED;
        // The rectangle is checked against the source's size here, before anything is allocated,
        // since Area's dimensions decide how large the temporary buffer is.
        UINT Width, Height;
        HRESULT Hr = m_source->GetSize(&Width, &Height);
        WICRect Area;
        if (SUCCEEDED(Hr))
            Hr = Imaging_CheckCopy(Width, Height, prc, cbStride, cbBufferSize, pbBuffer, Area);
        // An empty area is a success with nothing to do. Going on would pass the source the data
        // pointer of an empty vector, which may be null, and Imaging_CheckCopy refuses a null
        // buffer.
        if (FAILED(Hr) || Area.Width == 0 || Area.Height == 0)
            return Hr;
        // The pixels go through a tightly packed copy, so the caller's buffer stays untouched if
        // the source fails, and the conversion need not step over the caller's stride.
        std::vector<uint32_t> Pixels((size_t)Area.Width * Area.Height);
        UINT Row = (UINT)Area.Width * 4;
        Hr = m_source->CopyPixels(&Area, Row, (UINT)(Pixels.size() * 4), (BYTE*)Pixels.data());
        if (FAILED(Hr))
            return Hr;
        if (m_premultiply)
            for (uint32_t& Pixel : Pixels)
                Pixel = Premultiplied(Pixel);
        // The temporary holds just the area, so it is read from 0, 0 with the area's own width per
        // row; only the output uses the caller's stride.
        Imaging_CopyRows(Pixels.data(), (UINT)Area.Width, {0, 0, Area.Width, Area.Height}, cbStride, pbBuffer);
        return S_OK;
    }

private:
    // Guards the three members below, which Initialize sets together and the other calls read.
    std::mutex m_lock;
    IWICBitmapSource* m_source = NULL;
    WICPixelFormatGUID m_format = {};
    bool m_premultiply = false;
};
}

IWICFormatConverter* FormatConverter_New() { return new FormatConverter; }
