// The real-number spin's steps: up adds a tenth, down cuts to one decimal
// or takes a tenth off, a real limit of the row bounds the step and then
// shows without trailing zeros.
#include "propsctrl/valueeditor.h"

#include "propstesting.h"

#include <gtest/gtest.h>

namespace {

TEST(RealSpin, StepsOfATenthWithinTheRowsRealLimits)
{
    PropertyRow Open;
    PropertyRow Limited;
    LvVariant Low, High;
    PutReal(Low, 1.0);
    PutReal(High, 2.5);
    Limited.SetMinimumValue(&Low.Value);
    Limited.SetMaximumValue(&High.Value);
    PropertyRow IntegerLimits;
    LvVariant Whole;
    PutLong(Whole, 1);
    IntegerLimits.SetMaximumValue(&Whole.Value);
    const struct {
        const char* Case;
        const PropertyRow* Row;
        const char16_t* Text;
        int Delta;
        const char16_t* Shown;
    } Cases[] = {
        {"up from 1.25", &Open, u"1.25", -1, u"1.3"},
        {"down from 1.25", &Open, u"1.25", 1, u"1.2"},
        {"down from 1.2", &Open, u"1.2", 1, u"1.1"},
        {"up from nothing", &Open, u"", -1, u"0.1"},
        {"up to the maximum", &Limited, u"2.45", -1, u"2.5"},
        {"down below the minimum", &Limited, u"1.0", 1, u"1."},
        {"an integer limit bounds nothing", &IntegerLimits, u"1.0", -1, u"1.1"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(RealSpinText(C.Text, C.Delta, *C.Row), C.Shown) << C.Case;
}

}  // namespace
