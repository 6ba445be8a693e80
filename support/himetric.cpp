/*
 * Scales a pixel size by the screen's resolution: at 96 pixels per inch, 96 becomes 2540.
 */
#include "support/himetric.h"

namespace {
constexpr int HimetricPerInch = 2540;
}

void PixelsToHimetric(SIZE* size)
{
    HDC Screen = GetDC(NULL);
    size->cx = MulDiv(size->cx, HimetricPerInch, GetDeviceCaps(Screen, LOGPIXELSX));
    size->cy = MulDiv(size->cy, HimetricPerInch, GetDeviceCaps(Screen, LOGPIXELSY));
    ReleaseDC(NULL, Screen);
}
