// Reading the number an editor holds and holding it against the row's limits.
#pragma once

#include "propsctrl/propertyrow.h"

// Results of the range checks.
constexpr int ValueInRange = 0;
constexpr int ValueBelowMinimum = -2;
constexpr int ValueAboveMaximum = -3;

// Below a VT_I4 minimum, else above a VT_I4 maximum, else in range.
int CheckIntegerRange(LONG value, const PropertyRow& row);
// The same against VT_R8 limits.
int CheckRealRange(double value, const PropertyRow& row);

// What a number text of an editor gives.
enum class NumberReading {
    Stored,    // out holds the number, inside the row's limits
    NoValue,   // an empty text: nothing to store, and nothing wrong
    Refused,   // not a number of the type, or outside the limits: out is left empty
};

// The text read whole as a VT_R8 (real) or a VT_I4: an optional sign and
// digits, for a real also a point and an exponent with e or E; a text with
// anything else, a part left over, or a number beyond the type (32 bits, or
// no finite double) is refused as an out-of-range one is. *check gets the
// range check's result (ValueInRange for a text that is no number).
NumberReading ReadNumberText(const WCHAR* text, BOOL real, const PropertyRow& row, VARIANT* out, int* check);
