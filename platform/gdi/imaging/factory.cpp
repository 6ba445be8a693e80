// The imaging factory: bitmaps from icons, and format converters.
#include "imagingint.h"

#include "com/comint.h"
#include "gdi/gdiint.h"

namespace {
class ImagingFactory final : public Com_Object<ImagingFactory, IWICImagingFactory, IID_IWICImagingFactory> {
public:
    ImagingFactory() { ImagingObjectCount++; }
    ~ImagingFactory() { ImagingObjectCount--; }

    HRESULT CreateFormatConverter(IWICFormatConverter** ppIFormatConverter) override
    {
        // The converter handed out has no source yet: the caller must call Initialize on it before
        // asking for its size or pixels, and must release it.
        if (ppIFormatConverter == NULL)
            return E_INVALIDARG;
        *ppIFormatConverter = FormatConverter_New();
        return S_OK;
    }

    HRESULT CreateBitmapFromHICON(HICON hIcon, IWICBitmap** ppIBitmap) override
    {
        if (ppIBitmap == NULL)
            return E_INVALIDARG;
        *ppIBitmap = NULL;
        std::vector<GdiPixel> Pixels;
        UINT Width, Height;
        {
            // Icon points into the shared GDI state, so the pixels and size are copied out under
            // the lock. The bitmap is then built from the copies, with the lock already released.
            std::lock_guard<std::mutex> Guard(Gdi_Lock());
            GdiIcon* Icon = Gdi_FindIcon(hIcon);
            if (Icon == NULL)
                return HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE);
            Pixels = Gdi_IconPixels(*Icon);
            Width = (UINT)Icon->Width();
            Height = (UINT)Icon->Height();
        }
        *ppIBitmap = ImagingBitmap_New(Width, Height, std::move(Pixels));
        return S_OK;
    }
};
}

IWICImagingFactory* ImagingFactory_New() { return new ImagingFactory; }
