// Pixels of the 96-dpi screen as HIMETRIC, rounded to the nearest unit.
#include "support/himetric.h"

#include <gtest/gtest.h>

TEST(Himetric, PixelsAreHundredthsOfMillimetresRoundedToTheNearest)
{
    const struct {
        LONG Width, Height, HimetricWidth, HimetricHeight;
    } Cases[] = {{300, 200, 7938, 5292}, {100, 1, 2646, 26}, {0, 0, 0, 0}};
    for (const auto& C : Cases) {
        SIZE Size = {C.Width, C.Height};
        PixelsToHimetric(&Size);
        EXPECT_EQ(Size.cx, C.HimetricWidth) << C.Width;
        EXPECT_EQ(Size.cy, C.HimetricHeight) << C.Height;
    }
}
