// Number texts of the editors read whole and within their type, and held
// against the row's limits.
#include "propsctrl/valuecheck.h"
#include "propstesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Turns a case's text into a quoted narrow string, so that a failure message names the row of the
// table it comes from.
std::string Shown(const char16_t* text) { return ::testing::PrintToString(std::u16string(text)); }

// The sets of limits a case can put on its row. OneToTen, AtLeastOne and AtMostTen are held as
// VT_I4, the two Real ones as VT_R8, so that the table can also pair a number with limits of the
// other type.
enum Limits { NoLimits, OneToTen, AtLeastOne, AtMostTen, RealAtMost2_5, RealBetween };

// Gives the row the limits of one set. A side the set doesn't name is passed on as an empty
// variant, which the range checks ignore because its type is neither VT_I4 nor VT_R8.
void SetLimits(PropertyRow& Row, Limits Which)
{
    LvVariant Minimum, Maximum;
    switch (Which) {
    case NoLimits:
        // Returns before the setters, so the row keeps the limits it was constructed with.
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

// Runs ReadNumberText over a table of texts, each with the kind to read, the limits of the row and
// the three things expected back: the reading, the stored number and the range result.
// Neighbouring values mark the edges: 0, 1, 10 and 11 around the limits 1 to 10, and 2147483647
// and 2147483648 around the end of a LONG.
TEST(ValueCheckTest, NumberTexts)
{
    constexpr BOOL Integer = FALSE, Real = TRUE;
    // Value counts only for Stored cases. It is a double for both kinds, which loses nothing, as a
    // double holds each 32-bit integer exactly. Check tells the two sorts of Refused apart:
    // ValueInRange goes with a text that is no number of the type, the other two results with a
    // number outside the limits.
    struct Case {
        const char16_t* Text;
        BOOL IsReal;
        Limits Limit;
        NumberReading Reading;
        double Value;
        int Check;
    } Cases[] = {
        {u"5", Integer, OneToTen, NumberReading::Stored, 5, ValueInRange},
        {u"+7", Integer, NoLimits, NumberReading::Stored, 7, ValueInRange},
        {u"-12", Integer, NoLimits, NumberReading::Stored, -12, ValueInRange},
        {u"0", Integer, OneToTen, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"11", Integer, OneToTen, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"1", Integer, OneToTen, NumberReading::Stored, 1, ValueInRange},
        {u"10", Integer, OneToTen, NumberReading::Stored, 10, ValueInRange},
        {u"0", Integer, AtLeastOne, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"100000", Integer, AtLeastOne, NumberReading::Stored, 100000, ValueInRange},
        {u"-5", Integer, AtMostTen, NumberReading::Stored, -5, ValueInRange},
        {u"11", Integer, AtMostTen, NumberReading::Refused, 0, ValueAboveMaximum},
        // Real-number limits do not bind an integer, nor integer limits a real.
        {u"3", Integer, RealAtMost2_5, NumberReading::Stored, 3, ValueInRange},
        {u"50", Real, OneToTen, NumberReading::Stored, 50.0, ValueInRange},
        {u"2147483647", Integer, NoLimits, NumberReading::Stored, 2147483647, ValueInRange},
        {u"-2147483648", Integer, NoLimits, NumberReading::Stored, -2147483648.0, ValueInRange},
        {u"", Integer, OneToTen, NumberReading::NoValue, 0, ValueInRange},
        // Read whole and within 32 bits, or not at all.
        {u"12abc", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"12abc", Integer, OneToTen, NumberReading::Refused, 0, ValueInRange},
        {u"1d5", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"2.5", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"2147483648", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-2147483649", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"4294967301", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"99999999999999999999", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u" 5", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"5-", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"+-3", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"\uFF15", Integer, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1", Real, RealAtMost2_5, NumberReading::Stored, 1.0, ValueInRange},
        {u"2.5", Real, RealAtMost2_5, NumberReading::Stored, 2.5, ValueInRange},
        {u"3", Real, RealAtMost2_5, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"-1.75", Real, RealBetween, NumberReading::Refused, 0, ValueBelowMinimum},
        {u"1e3", Real, RealBetween, NumberReading::Stored, 1000.0, ValueInRange},
        {u"1E7", Real, RealBetween, NumberReading::Refused, 0, ValueAboveMaximum},
        {u"-.5", Real, RealBetween, NumberReading::Stored, -0.5, ValueInRange},
        {u"+2.", Real, NoLimits, NumberReading::Stored, 2.0, ValueInRange},
        {u"", Real, RealAtMost2_5, NumberReading::NoValue, 0, ValueInRange},
        {u"12abc", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1d5", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1D5", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1e", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1.2.3", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"1e999", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"-1e999", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"inf", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u"0x10", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u" 1", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
        {u".", Real, NoLimits, NumberReading::Refused, 0, ValueInRange},
    };
    for (const Case& C : Cases) {
        // A new row for each case, so that no limits remain from the case before.
        PropertyRow Row;
        // The type number only makes the row complete: ReadNumberText takes the kind from its BOOL
        // argument and the limits from the row.
        Row.TypeNumber = C.IsReal ? PropertyTypeReal : PropertyTypeInteger;
        SetLimits(Row, C.Limit);
        LvVariant Out;
        // 99 is none of the range results (0, -2 and -3), so a path that left the result unwritten
        // would fail the comparison below.
        int Check = 99;
        EXPECT_EQ(ReadNumberText(C.Text, C.IsReal, Row, Out.Get(), &Check), C.Reading) << Shown(C.Text);
        EXPECT_EQ(Check, C.Check) << Shown(C.Text);
        // Refused and NoValue must both leave the variant as it came, which is empty. A caller
        // could otherwise store a number that was turned down.
        if (C.Reading != NumberReading::Stored) {
            EXPECT_EQ(Out.Value.vt, VT_EMPTY) << Shown(C.Text);
        } else if (C.IsReal) {
            EXPECT_EQ(Out.Value.vt, VT_R8) << Shown(C.Text);
            // Comparing doubles with == is right here: the stored values, such as 2.5, -0.5 and
            // 1000, have exact binary forms.
            EXPECT_EQ(Out.Value.dblVal, C.Value) << Shown(C.Text);
        } else {
            EXPECT_EQ(Out.Value.vt, VT_I4) << Shown(C.Text);
            // The cast back is exact as well, down to -2147483648, the lowest LONG.
            EXPECT_EQ(Out.Value.lVal, (LONG)C.Value) << Shown(C.Text);
        }
    }
}

// Calls the two range checks directly and shows that limits bind only numbers of their own variant
// type, and that a number equal to a limit is in range.
TEST(ValueCheckTest, RangesOnlyOfTheirOwnType)
{
    PropertyRow Integer;
    SetLimits(Integer, OneToTen);
    EXPECT_EQ(CheckIntegerRange(0, Integer), ValueBelowMinimum);
    EXPECT_EQ(CheckIntegerRange(11, Integer), ValueAboveMaximum);
    EXPECT_EQ(CheckIntegerRange(1, Integer), ValueInRange);
    // 0.0 and 11.0 lie outside 1 to 10, but those limits are VT_I4 and the real check looks for
    // VT_R8 ones.
    EXPECT_EQ(CheckRealRange(0.0, Integer), ValueInRange);
    EXPECT_EQ(CheckRealRange(11.0, Integer), ValueInRange);

    PropertyRow Real;
    SetLimits(Real, RealBetween);
    // The minimum itself passes; the next line goes below it by a ten-millionth and is refused.
    EXPECT_EQ(CheckRealRange(-1.5, Real), ValueInRange);
    EXPECT_EQ(CheckRealRange(-1.5000001, Real), ValueBelowMinimum);
    EXPECT_EQ(CheckRealRange(1e6 + 1, Real), ValueAboveMaximum);
    // The reverse of the mixed case above: -100 is far below -1.5, yet a VT_R8 minimum doesn't
    // bind an integer.
    EXPECT_EQ(CheckIntegerRange(-100, Real), ValueInRange);
}
}
