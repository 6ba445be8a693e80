// What the imaging module's files share: the live-object count, the checks
// of a pixel copy and the two objects' constructors.
#pragma once

#include "imaging.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Objects of the module alive; it may unload at none.
extern std::atomic<LONG> ImagingObjectCount;

// The area a CopyPixels call reads, after its checks (as IWICBitmapSource
// says): Rect or the whole Width x Height image.
HRESULT Imaging_CheckCopy(UINT Width, UINT Height, const WICRect* Rect, UINT Stride, UINT BufferSize,
                          const BYTE* Buffer, WICRect& Area);
// Copies Area's rows of 32-bit pixels (Pixels holds Width per row) into
// the caller's buffer.
void Imaging_CopyRows(const uint32_t* Pixels, UINT Width, const WICRect& Area, UINT Stride, BYTE* Buffer);

// A 32bppBGRA bitmap of the pixels, top row first.
IWICBitmap* ImagingBitmap_New(UINT Width, UINT Height, std::vector<uint32_t> Pixels);
IWICFormatConverter* FormatConverter_New();
IWICImagingFactory* ImagingFactory_New();
