// Number texts of the editors read whole and within their type, and held
// against the row's limits.
#include "propsctrl/valuecheck.h"
#include "propstesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
std::string Shown(const char16_t* text) { return ::testing::PrintToString(std::u16string(text)); }

enum Limits { NoLimits, OneToTen, AtLeastOne, AtMostTen, RealAtMost2_5, RealBetween };

void SetLimits(PropertyRow& Row, Limits Which)
{
    LvVariant Minimum, Maximum;
    switch (Which) {
    case NoLimits:
        return;
    case OneToTen:
        PutLong(Minimum, 1);
        PutLong(Maximum, 10);
        break;
    case AtLeastOne:
        PutLong(Minimum, 1);
        break;
    case AtMostTen:
        PutLong(Maximum, 10);
        break;
    case RealAtMost2_5:
        PutReal(Maximum, 2.5);
        break;
    case RealBetween:
        PutReal(Minimum, -1.5);
        PutReal(Maximum, 1e6);
        break;
    }
    Row.SetMinimumValue(Minimum.Get());
    Row.SetMaximumValue(Maximum.Get());
}

TEST(ValueCheckTest, IntegerTexts)
{
    struct Case {
        const char16_t* Text;
        Limits Limit;
        NumberReading Reading;
        LONG Value;
        int Check;
    } Cases[] = {
        {u"5", OneToTen, NumberReading::Stored, 5, ValueInRange},
        {u"+7", NoLimits, NumberReading::Stored, 7, ValueInRange},
        {u"-12", NoLimits, NumberReading::Stored, -12, ValueInRange},
        {u"0", OneToTen, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"11", OneToTen, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"1", OneToTen, NumberReading::Stored, 1, ValueInRange},
        {u"10", OneToTen, NumberReading::Stored, 10, ValueInRange},
        {u"0", AtLeastOne, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"100000", AtLeastOne, NumberReading::Stored, 100000, ValueInRange},
        {u"-5", AtMostTen, NumberReading::Stored, -5, ValueInRange},
        {u"11", AtMostTen, NumberReading::Refused, 0, ValueAboveMaximum},
        // Real-number limits do not bind an integer.
        {u"3", RealAtMost2_5, NumberReading::Stored, 3, ValueInRange},
        {u"2147483647", NoLimits, NumberReading::Stored, 2147483647, ValueInRange},
        {u"-2147483648", NoLimits, NumberReading::Stored, (LONG)-2147483648LL, ValueInRange},
        {u"", OneToTen, NumberReading::NoValue, 0, ValueInRange},
        // Read whole and within 32 bits, or not at all.
        {u"12abc", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"12abc", OneToTen, NumberReading::Refused, 0, ValueInRange},
        {u"1d5", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"2.5", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"2147483648", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-2147483649", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"4294967301", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"99999999999999999999", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u" 5", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"5-", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"+-3", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"\uFF15", NoLimits, NumberReading::Refused, 0, ValueInRange},
    };
    for (const Case& C : Cases) {
        PropertyRow Row;
        Row.TypeNumber = PropertyTypeInteger;
        SetLimits(Row, C.Limit);
        LvVariant Out;
        int Check = 99;
        EXPECT_EQ(ReadNumberText(C.Text, FALSE, Row, Out.Get(), &Check), C.Reading) << Shown(C.Text);
        EXPECT_EQ(Check, C.Check) << Shown(C.Text);
        if (C.Reading == NumberReading::Stored) {
            EXPECT_EQ(Out.Value.vt, VT_I4);
            EXPECT_EQ(Out.Value.lVal, C.Value);
        } else {
            EXPECT_EQ(Out.Value.vt, VT_EMPTY);
        }
    }
}

TEST(ValueCheckTest, RealTexts)
{
    struct Case {
        const char16_t* Text;
        Limits Limit;
        NumberReading Reading;
        double Value;
        int Check;
    } Cases[] = {
        {u"1", RealAtMost2_5, NumberReading::Stored, 1.0, ValueInRange},
        {u"2.5", RealAtMost2_5, NumberReading::Stored, 2.5, ValueInRange},
        {u"3", RealAtMost2_5, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"-1.75", RealBetween, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"1e3", RealBetween, NumberReading::Stored, 1000.0, ValueInRange},
        {u"1E7", RealBetween, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"-.5", RealBetween, NumberReading::Stored, -0.5, ValueInRange},
        {u"+2.", NoLimits, NumberReading::Stored, 2.0, ValueInRange},
        // Integer limits do not bind a real number.
        {u"50", OneToTen, NumberReading::Stored, 50.0, ValueInRange},
        {u"", RealAtMost2_5, NumberReading::NoValue, 0, ValueInRange},
        {u"12abc", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1d5", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1D5", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1e", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1.2.3", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1e999", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-1e999", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"inf", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"0x10", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u" 1", NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u".", NoLimits, NumberReading::Refused, 0, ValueInRange},
    };
    for (const Case& C : Cases) {
        PropertyRow Row;
        Row.TypeNumber = PropertyTypeReal;
        SetLimits(Row, C.Limit);
        LvVariant Out;
        int Check = 99;
        EXPECT_EQ(ReadNumberText(C.Text, TRUE, Row, Out.Get(), &Check), C.Reading) << Shown(C.Text);
        EXPECT_EQ(Check, C.Check) << Shown(C.Text);
        if (C.Reading == NumberReading::Stored) {
            EXPECT_EQ(Out.Value.vt, VT_R8);
            EXPECT_EQ(Out.Value.dblVal, C.Value);
        } else {
            EXPECT_EQ(Out.Value.vt, VT_EMPTY);
        }
    }
}

TEST(ValueCheckTest, RangesOnlyOfTheirOwnType)
{
    PropertyRow Integer;
    SetLimits(Integer, OneToTen);
    EXPECT_EQ(CheckIntegerRange(0, Integer), ValueBelowMinimum);
    EXPECT_EQ(CheckIntegerRange(11, Integer), ValueAboveMaximum);
    EXPECT_EQ(CheckIntegerRange(1, Integer), ValueInRange);
    EXPECT_EQ(CheckRealRange(0.0, Integer), ValueInRange);
    EXPECT_EQ(CheckRealRange(11.0, Integer), ValueInRange);

    PropertyRow Real;
    SetLimits(Real, RealBetween);
    EXPECT_EQ(CheckRealRange(-1.5, Real), ValueInRange);
    EXPECT_EQ(CheckRealRange(-1.5000001, Real), ValueBelowMinimum);
    EXPECT_EQ(CheckRealRange(1e6 + 1, Real), ValueAboveMaximum);
    EXPECT_EQ(CheckIntegerRange(-100, Real), ValueInRange);
}
}
