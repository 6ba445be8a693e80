// The texts of values in the value column, and the comparison that decides
// whether an edited value is new.
#pragma once

#include "com/com.h"

#include "itemcat.h"

#include <string>

// The text of a value: numbers in decimal, reals by "%f" without trailing
// zeros (the point stays), dates in the user's local short date and time,
// texts as they are (a menu property's number as its entry's label, given
// the schema), booleans as the label of menu entry 0 or 1, arrays as their
// elements' texts joined with ", ", a byte array ending in a zero UTF-16
// character as that text; any other value gives no text.
std::u16string FormatValueText(const VARIANT& value, IItemSchema* schema);

// "%f" of a number with the trailing zeros after its point removed.
std::u16string FormatRealText(double value);

// Whether two values are equal: S_OK with *equal set; arrays element by
// element; DISP_E_TYPEMISMATCH for two non-empty values of different types,
// E_NOTIMPL for a type it does not compare.
HRESULT CompareValues(const VARIANT& a, const VARIANT& b, BOOL* equal);
