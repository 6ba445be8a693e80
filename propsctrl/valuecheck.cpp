/*
 * Turns the text of a number editor into a typed variant, or refuses it. ReadNumberText runs the
 * steps in order: a filter on the characters, a parser for the kind, then the range check against
 * the row's limits. The variant is written only after the last step has passed, so a refused text
 * leaves it as it came. The range checks can also be called by themselves.
 */
#include "propsctrl/valuecheck.h"

#include <cmath>
#include <cstdlib>
#include <string>

// Both limits are inclusive, and one of another variant type, an empty one included, doesn't bind.
int CheckIntegerRange(LONG value, const PropertyRow& row)
{
    const VARIANT& Minimum = row.MinimumValue();
    const VARIANT& Maximum = row.MaximumValue();
    if (Minimum.vt == VT_I4 && value < Minimum.lVal)
        return ValueBelowMinimum;
    if (Maximum.vt == VT_I4 && value > Maximum.lVal)
        return ValueAboveMaximum;
    return ValueInRange;
}

int CheckRealRange(double value, const PropertyRow& row)
{
    const VARIANT& Minimum = row.MinimumValue();
    const VARIANT& Maximum = row.MaximumValue();
    if (Minimum.vt == VT_R8 && value < Minimum.dblVal)
        return ValueBelowMinimum;
    if (Maximum.vt == VT_R8 && value > Maximum.dblVal)
        return ValueAboveMaximum;
    return ValueInRange;
}

namespace {
// The text as ASCII when it holds only the characters a number of the kind
// is written with; the C library's parsers would otherwise take leading
// blanks, hexadecimal forms and "inf".
bool NumberCharacters(const WCHAR* text, BOOL real, std::string& narrow)
{
    for (const WCHAR* P = text; *P != 0; P++) {
        WCHAR C = *P;
        bool Digit = C >= u'0' && C <= u'9';
        bool Sign = C == u'+' || C == u'-';
        bool RealPart = real && (C == u'.' || C == u'e' || C == u'E');
        if (!Digit && !Sign && !RealPart)
            return false;
        narrow += (char)C;
    }
    return true;
}

// Accepts one optional sign and at least one digit. The character filter lets signs through
// anywhere, so "5-" and "+-3" are turned down here.
bool ParseInteger(const std::string& text, LONG& value)
{
    size_t At = 0;
    bool Negative = false;
    if (At < text.size() && (text[At] == '+' || text[At] == '-'))
        Negative = text[At++] == '-';
    if (At == text.size())
        return false;
    long long Magnitude = 0;
    for (; At < text.size(); At++) {
        if (text[At] < '0' || text[At] > '9')
            return false;
        Magnitude = Magnitude * 10 + (text[At] - '0');
        // Stopping at the first value above 2^31 keeps the 64-bit sum from overflowing, however
        // many digits follow.
        if (Magnitude > 2147483648LL)
            return false;
    }
    // The loop lets a magnitude of 2147483648 pass, because -2147483648 is a valid LONG; without
    // the minus sign it is refused here.
    long long Signed = Negative ? -Magnitude : Magnitude;
    if (Signed > 2147483647LL)
        return false;
    value = (LONG)Signed;
    return true;
}

bool ParseReal(const std::string& text, double& value)
{
    char* End = NULL;
    double Parsed = std::strtod(text.c_str(), &End);
    // An overflow gives an infinity; an underflow its nearest double.
    if (End == text.c_str() || *End != 0 || !std::isfinite(Parsed))
        return false;
    value = Parsed;
    return true;
}
}

NumberReading ReadNumberText(const WCHAR* text, BOOL real, const PropertyRow& row, VARIANT* out, int* check)
{
    *check = ValueInRange;
    if (text == NULL || *text == 0)
        return NumberReading::NoValue;
    std::string Narrow;
    if (!NumberCharacters(text, real, Narrow))
        return NumberReading::Refused;
    if (real) {
        double Value = 0;
        if (!ParseReal(Narrow, Value))
            return NumberReading::Refused;
        *check = CheckRealRange(Value, row);
        if (*check != ValueInRange)
            return NumberReading::Refused;
        out->vt = VT_R8;
        out->dblVal = Value;
        return NumberReading::Stored;
    }
    LONG Value = 0;
    if (!ParseInteger(Narrow, Value))
        return NumberReading::Refused;
    *check = CheckIntegerRange(Value, row);
    if (*check != ValueInRange)
        return NumberReading::Refused;
    out->vt = VT_I4;
    out->lVal = Value;
    return NumberReading::Stored;
}
