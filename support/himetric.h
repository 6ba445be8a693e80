// Sizes in pixels of the screen as HIMETRIC (0.01 mm), the unit in which
// controls take their extents.
#pragma once

#include "gdi/gdi.h"

// x and y converted in place by the screen's pixels per inch, rounded.
void PixelsToHimetric(SIZE* size);
