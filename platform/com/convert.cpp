// Variant coercion, dates from texts and text concatenation. A source is
// read into one of a few kinds (integer, scaled decimal, floating, boolean,
// text, date, object) and the target built from that, so every pair of
// types follows one set of rules.
#include "com.h"

#include "nls/nls.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Read maps each accepted VARTYPE onto one of these, and Convert with its helpers works from the
// kind alone. Currency and DECIMAL share Decimal, the integer widths share Integer, and BSTR is
// the one source of Text.
enum class Kind { Empty, Null, Integer, Decimal, Floating, Boolean, Text, Date, Object, Error };

// Only the fields that belong to K mean anything; the others keep whatever they held before. Text
// and Object borrow from the VARIANT that was read, so that VARIANT must stay alive and unchanged
// until the conversion is done.
struct Value {
    Kind K = Kind::Empty;
    __int128 Integer = 0;    // also a decimal's digits
    // The number is Integer divided by ten to the power Scale: a currency of 12.5 is held as
    // 125000 with Scale 4.
    int Scale = 0;           // a decimal's power of ten below its digits
    double Floating = 0;     // also the date
    bool Boolean = false;
    const OLECHAR* Text = NULL;
    UINT TextLength = 0;
    IUnknown* Object = NULL;    // not referenced
    bool IsDispatch = false;
    SCODE Error = 0;
};

// Reads a source, through VT_BYREF when set.
HRESULT Read(const VARIANT& V, Value& Out)
{
    VARTYPE Vt = V.vt & ~VT_BYREF;
    bool ByRef = (V.vt & VT_BYREF) != 0;
    // Arrays have no single value to coerce. The null test must come before the switch, since Get
    // dereferences V.byref without looking at it.
    if ((V.vt & VT_ARRAY) || (ByRef && V.byref == NULL))
        return DISP_E_TYPEMISMATCH;
    // The type of the union member passed as Field decides how many bytes are read through the
    // pointer, so each case must name the member that matches its VARTYPE.
    auto Get = [&](auto Field, auto Pointer) { return ByRef ? *(decltype(Field)*)Pointer : Field; };
    switch (Vt) {
    case VT_EMPTY:
        Out.K = Kind::Empty;
        return S_OK;
    case VT_NULL:
        Out.K = Kind::Null;
        return S_OK;
    case VT_I1:
        Out.K = Kind::Integer, Out.Integer = Get(V.cVal, V.byref);
        return S_OK;
    case VT_UI1:
        Out.K = Kind::Integer, Out.Integer = Get(V.bVal, V.byref);
        return S_OK;
    case VT_I2:
        Out.K = Kind::Integer, Out.Integer = Get(V.iVal, V.byref);
        return S_OK;
    case VT_UI2:
        Out.K = Kind::Integer, Out.Integer = Get(V.uiVal, V.byref);
        return S_OK;
    case VT_I4:
    case VT_INT:
        Out.K = Kind::Integer, Out.Integer = Get(V.lVal, V.byref);
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        Out.K = Kind::Integer, Out.Integer = Get(V.ulVal, V.byref);
        return S_OK;
    case VT_I8:
        Out.K = Kind::Integer, Out.Integer = Get(V.llVal, V.byref);
        return S_OK;
    case VT_UI8:
        Out.K = Kind::Integer, Out.Integer = Get(V.ullVal, V.byref);
        return S_OK;
    case VT_CY:
        // CY is a 64-bit count of ten-thousandths, so it becomes a decimal with four places and no
        // rounding.
        Out.K = Kind::Decimal, Out.Integer = Get(V.cyVal, V.byref).int64, Out.Scale = 4;
        return S_OK;
    case VT_DECIMAL: {
        const DECIMAL& D = ByRef ? *(const DECIMAL*)V.byref : V.decVal;
        if (D.scale > 28)
            return DISP_E_BADVARTYPE;
        // DECIMAL keeps a 96-bit magnitude in two parts and its sign apart. Joining them in an
        // __int128 leaves room for the sign and for the steps of ten in Rescale.
        __int128 Digits = ((__int128)D.Hi32 << 64) | D.Lo64;
        Out.K = Kind::Decimal, Out.Integer = (D.sign & DECIMAL_NEG) ? -Digits : Digits, Out.Scale = D.scale;
        return S_OK;
    }
    case VT_R4:
        Out.K = Kind::Floating, Out.Floating = Get(V.fltVal, V.byref);
        return S_OK;
    case VT_R8:
        Out.K = Kind::Floating, Out.Floating = Get(V.dblVal, V.byref);
        return S_OK;
    case VT_DATE:
        Out.K = Kind::Date, Out.Floating = Get(V.date, V.byref);
        return S_OK;
    case VT_BOOL:
        // A value other than VARIANT_FALSE counts as true here, not just VARIANT_TRUE.
        Out.K = Kind::Boolean, Out.Boolean = Get(V.boolVal, V.byref) != VARIANT_FALSE;
        return S_OK;
    case VT_ERROR:
        Out.K = Kind::Error, Out.Error = Get(V.scode, V.byref);
        return S_OK;
    case VT_BSTR:
        Out.K = Kind::Text, Out.Text = Get(V.bstrVal, V.byref);
        // The length comes from the BSTR's own prefix, so embedded nulls stay part of the text. A
        // NULL BSTR has length 0 and is then pointed at an empty literal, which makes it the same
        // as an empty string for the parsers.
        Out.TextLength = SysStringLen((BSTR)Out.Text);
        if (Out.Text == NULL)
            Out.Text = u"";
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // IDispatch derives from IUnknown and both pointers share the union's storage, so punkVal
        // serves for either type. No reference is taken.
        Out.K = Kind::Object, Out.Object = Get(V.punkVal, V.byref);
        Out.IsDispatch = Vt == VT_DISPATCH;
        return S_OK;
    case VT_VARIANT:
        if (!ByRef)
            return DISP_E_BADVARTYPE;
        // The inner VARIANT may itself be a reference, which the recursive call resolves. Out then
        // borrows from the inner VARIANT.
        return Read(*(const VARIANT*)V.byref, Out);
    default:
        return DISP_E_BADVARTYPE;
    }
}

bool IsSpace(OLECHAR C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

// A decimal number (sign, digits, one point, exponent) with blanks around it.
bool ParseNumber(const OLECHAR* Text, UINT Length, double& Out)
{
    std::string Narrow;
    UINT i = 0;
    while (i < Length && IsSpace(Text[i]))
        i++;
    UINT End = Length;
    while (End > i && IsSpace(Text[End - 1]))
        End--;
    // Digits means that the part being read, mantissa or exponent, has at least one digit. So ".5"
    // and "5." pass while "." and "+" fail.
    bool Digits = false, Point = false, Exponent = false;
    for (UINT j = i; j < End; j++) {
        OLECHAR C = Text[j];
        if (C >= u'0' && C <= u'9') {
            Digits = true;
        } else if ((C == u'+' || C == u'-') &&
                   (j == i || (Exponent && (Text[j - 1] == u'e' || Text[j - 1] == u'E')))) {
        } else if (C == u'.' && !Point && !Exponent) {
            Point = true;
        } else if ((C == u'e' || C == u'E') && Digits && !Exponent) {
            Exponent = true;
            // The exponent needs digits of its own: without this reset "1e" or "1e+" would be
            // accepted on the strength of the mantissa's 1.
            Digits = false;
        } else {
            return false;
        }
        // Only ASCII digits, signs, the point and the exponent letter get this far, so narrowing
        // loses nothing.
        Narrow += (char)C;
    }
    if (!Digits)
        return false;
    Out = strtod(Narrow.c_str(), NULL);
    // A text such as "1e999" is well formed but becomes infinity, and is refused here.
    return std::isfinite(Out);
}

// Only Text is folded, and only its ASCII letters, so Word must be given in lower case or it
// cannot match.
bool EqualsIgnoringCase(const OLECHAR* Text, UINT Length, const char* Word)
{
    size_t WordLength = strlen(Word);
    if (Length != WordLength)
        return false;
    for (UINT i = 0; i < Length; i++) {
        OLECHAR C = Text[i];
        if (C >= u'A' && C <= u'Z')
            C = (OLECHAR)(C - u'A' + u'a');
        if (C != (OLECHAR)Word[i])
            return false;
    }
    return true;
}

// Sign and at most 20 digits, blanks around them.
bool ParseWhole(const OLECHAR* Text, UINT Length, __int128& Out)
{
    UINT i = 0;
    while (i < Length && IsSpace(Text[i]))
        i++;
    bool Negative = i < Length && Text[i] == u'-';
    if (i < Length && (Text[i] == u'-' || Text[i] == u'+'))
        i++;
    __int128 Value = 0;
    int Digits = 0;
    for (; i < Length && Text[i] >= u'0' && Text[i] <= u'9'; i++, Digits++)
        Value = Value * 10 + (Text[i] - u'0');
    while (i < Length && IsSpace(Text[i]))
        i++;
    // Twenty digits are enough for 18446744073709551615, the largest ULONGLONG. Leading zeros
    // count too. Texts such as "12.0" or "1e3" stop the digit loop early and are refused here;
    // AsNumber then falls back on the double it already has.
    if (i != Length || Digits == 0 || Digits > 20)
        return false;
    Out = Negative ? -Value : Value;
    return true;
}

// An exponent of zero or less gives 1. Powers up to 38 fit an __int128, so an exponent must not
// exceed that.
__int128 PowerOfTen(int Exponent)
{
    __int128 Power = 1;
    while (Exponent-- > 0)
        Power *= 10;
    return Power;
}

// Above this a decimal's digits no longer fit DECIMAL's 96 bits.
const __int128 DecimalLimit = ((__int128)1 << 96) - 1;

// Digits at another scale, rounding half to even when digits are dropped;
// false when they grow past DECIMAL's 96 bits.
bool Rescale(__int128 Digits, int Scale, int Target, __int128& Out)
{
    for (; Scale < Target; Scale++) {
        // Testing against a tenth of the limit before multiplying keeps the product within 96
        // bits, so the multiplication itself cannot overflow.
        if (Digits > DecimalLimit / 10 || Digits < -DecimalLimit / 10)
            return false;
        Digits *= 10;
    }
    if (Scale > Target) {
        __int128 Divisor = PowerOfTen(Scale - Target);
        // Division truncates towards zero and the rest takes the sign of Digits, hence the
        // absolute value below. Taking 25 from scale 1 to 0 gives quotient 2 and twice the rest
        // 10, a tie: 2 is even and stays. 35 gives 3, which is odd and becomes 4; -35 becomes -4.
        __int128 Quotient = Digits / Divisor, Rest = Digits % Divisor;
        __int128 Twice = 2 * (Rest < 0 ? -Rest : Rest);
        if (Twice > Divisor || (Twice == Divisor && Quotient % 2 != 0))
            Quotient += Digits < 0 ? -1 : 1;
        Digits = Quotient;
    }
    // Digits is a copy, so a caller may pass the same variable as source and as Out.
    Out = Digits;
    return Digits <= DecimalLimit && Digits >= -DecimalLimit;
}

// A decimal number text ('.' as the point, an optional exponent): its first
// 31 digits, rounded to 28 places. DISP_E_OVERFLOW past DECIMAL's range.
HRESULT ParseDecimal(const OLECHAR* Text, UINT Length, __int128& Digits, int& Scale)
{
    double Ignored;
    // The syntax is checked in full first. The loops below rely on it: they look for a non-blank
    // without a bound and take each mantissa character other than the point for a digit.
    if (!ParseNumber(Text, Length, Ignored))
        return DISP_E_TYPEMISMATCH;
    UINT i = 0;
    while (IsSpace(Text[i]))
        i++;
    bool Negative = Text[i] == u'-';
    if (Text[i] == u'-' || Text[i] == u'+')
        i++;
    __int128 Value = 0;
    int Places = 0;
    bool Point = false;
    for (; i < Length && Text[i] != u'e' && Text[i] != u'E' && !IsSpace(Text[i]); i++) {
        if (Text[i] == u'.') {
            Point = true;
        } else if (Value <= DecimalLimit * 10) {
            Value = Value * 10 + (Text[i] - u'0');
            Places += Point ? 1 : 0;
        } else if (!Point) {
            return DISP_E_OVERFLOW;
        }
    }
    int Exponent = 0;
    if (i < Length && (Text[i] == u'e' || Text[i] == u'E')) {
        bool ExponentNegative = Text[++i] == u'-';
        if (Text[i] == u'-' || Text[i] == u'+')
            i++;
        for (; i < Length && Text[i] >= u'0' && Text[i] <= u'9'; i++)
            if (Exponent < 1000)
                Exponent = Exponent * 10 + (Text[i] - u'0');
        Exponent = ExponentNegative ? -Exponent : Exponent;
    }
    // Places move the point left and the exponent moves it back. "1.25e1" has digits 125, two
    // places and exponent 1, so scale 1 and the value 12.5. "1.5e3" gives 15 at scale -2.
    Scale = Places - Exponent;
    Digits = Negative ? -Value : Value;
    if (Scale < 0) {
        // DECIMAL has no negative scale, so the missing zeros are multiplied in: 15 at scale -2
        // becomes 1500 at scale 0.
        if (Scale < -40 || !Rescale(Digits, Scale, 0, Digits))
            return DISP_E_OVERFLOW;
        Scale = 0;
    }
    if (Scale > 28) {
        Rescale(Digits, Scale, 28, Digits);
        Scale = 28;
    }
    // Up to 31 digits may have been gathered, more than 96 bits hold:
    // 79228162514264337593543950336 parses but is one past the limit.
    return Digits <= DecimalLimit && Digits >= -DecimalLimit ? S_OK : DISP_E_OVERFLOW;
}

// The value as a number; Integer tells whether it is exact in *Whole.
HRESULT AsNumber(const Value& V, double& Number, bool& Integer, __int128& Whole)
{
    Integer = false;
    switch (V.K) {
    case Kind::Empty:
        // An empty variant counts as an exact zero, so it converts to 0, to false and to day zero.
        Integer = true, Whole = 0, Number = 0;
        return S_OK;
    case Kind::Integer:
        Integer = true, Whole = V.Integer, Number = (double)V.Integer;
        return S_OK;
    case Kind::Boolean:
        // True is -1 as a number, the same value as VARIANT_TRUE.
        Integer = true, Whole = V.Boolean ? -1 : 0, Number = (double)Whole;
        return S_OK;
    case Kind::Decimal: {
        __int128 Power = PowerOfTen(V.Scale);
        Number = (double)V.Integer / (double)Power;
        // A decimal is exact when nothing is left after the point: 120000 at scale 4 is 12, exact.
        // 125000 leaves a rest, so Whole is only the truncated 12 and callers must use Number or
        // the original digits.
        Integer = V.Integer % Power == 0;
        Whole = V.Integer / Power;
        return S_OK;
    }
    case Kind::Floating:
    case Kind::Date:
        // Integer stays false and Whole is not set, even for a double like 3.0. Callers must test
        // Integer before they read Whole.
        Number = V.Floating;
        return S_OK;
    case Kind::Text:
        if (!ParseNumber(V.Text, V.TextLength, Number))
            return DISP_E_TYPEMISMATCH;
        // Whole numbers stay exact beyond a double's 53 bits.
        Integer = ParseWhole(V.Text, V.TextLength, Whole);
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Low and High are inclusive. Out is written only on success, so the caller's initial value
// survives a failure.
HRESULT ToInteger(const Value& V, __int128 Low, __int128 High, __int128& Out)
{
    double Number;
    bool Exact;
    __int128 Whole;
    HRESULT Hr = AsNumber(V, Number, Exact, Whole);
    if (FAILED(Hr))
        return Hr;
    if (!Exact && V.K == Kind::Decimal) {
        // Rounds from the decimal's own digits instead of from the double, which could not hold
        // them all. A currency of 2.5 gives 2 and one of 3.5 gives 4.
        Rescale(V.Integer, V.Scale, 0, Whole);
    } else if (!Exact) {
        // Half to even, as Automation rounds.
        double Rounded = std::nearbyint(Number);
        // The bounds are plus and minus two to the 64th, which keeps the cast to __int128 defined;
        // the caller's narrower range is tested afterwards. Because the condition is negated, a
        // NaN fails it too.
        if (!(Rounded >= -18446744073709551616.0 && Rounded < 18446744073709551616.0))
            return DISP_E_OVERFLOW;
        Whole = (__int128)Rounded;
    }
    if (Whole < Low || Whole > High)
        return DISP_E_OVERFLOW;
    Out = Whole;
    return S_OK;
}

std::u16string Widen(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

std::u16string IntegerText(__int128 Whole)
{
    bool Negative = Whole < 0;
    // Negating in the unsigned type is defined even for the lowest __int128, whose magnitude the
    // signed type cannot hold.
    unsigned __int128 Magnitude = Negative ? -(unsigned __int128)Whole : (unsigned __int128)Whole;
    std::u16string Text;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
        Text.insert(Text.begin(), (OLECHAR)(u'0' + (int)(Magnitude % 10)));
        Magnitude /= 10;
    } while (Magnitude != 0);
    if (Negative)
        Text.insert(Text.begin(), u'-');
    return Text;
}

// Without trailing zeros after the point.
std::u16string DecimalText(__int128 Digits, int Scale)
{
    __int128 Power = PowerOfTen(Scale);
    __int128 Fraction = Digits % Power;
    std::u16string Text = IntegerText(Digits / Power);
    // For -0.5 the whole part is 0 and IntegerText gives it no sign, so the minus has to be added
    // here.
    if (Digits < 0 && Digits / Power == 0)
        Text.insert(Text.begin(), u'-');
    if (Fraction < 0)
        Fraction = -Fraction;
    // Each zero dropped lowers Scale with it: 125000 at scale 4 has fraction 5000, which becomes 5
    // at scale 1, so the text is "12.5". A zero fraction runs down to scale 0 and no point is
    // written.
    for (; Scale > 0 && Fraction % 10 == 0; Scale--)
        Fraction /= 10;
    if (Scale > 0) {
        std::u16string Places = IntegerText(Fraction);
        // IntegerText drops the fraction's leading zeros, so they are put back up to Scale: 105 at
        // scale 2 has fraction 5 and must read "1.05".
        Text += u'.' + std::u16string((size_t)Scale - Places.size(), u'0') + Places;
    }
    return Text;
}

// The value as a decimal: numbers exactly, floating ones to 15 significant
// digits as Automation takes them.
HRESULT ToDecimal(const Value& V, __int128& Digits, int& Scale)
{
    double Number;
    bool Exact;
    __int128 Whole;
    if (V.K == Kind::Decimal) {
        Digits = V.Integer, Scale = V.Scale;
        return S_OK;
    }
    // Text goes straight to the decimal parser. By way of a double it would lose the digits beyond
    // about the fifteenth.
    if (V.K == Kind::Text)
        return ParseDecimal(V.Text, V.TextLength, Digits, Scale);
    HRESULT Hr = AsNumber(V, Number, Exact, Whole);
    if (FAILED(Hr))
        return Hr;
    if (Exact) {
        Digits = Whole, Scale = 0;
        return Digits <= DecimalLimit && Digits >= -DecimalLimit ? S_OK : DISP_E_OVERFLOW;
    }
    char Buffer[40];
    // One digit before the point and 14 after make 15. The sum 0.1 + 0.2 prints as
    // 3.00000000000000E-01, and the loop below strips it to 3 at scale 1, exactly 0.3.
    snprintf(Buffer, sizeof Buffer, "%.14E", Number);
    std::u16string Text(Buffer, Buffer + strlen(Buffer));
    // The text was made just above, so a failure concerns the value and not the syntax. Infinity
    // and NaN print as words, fail to parse and are reported as overflow.
    if (FAILED(ParseDecimal(Text.c_str(), (UINT)Text.size(), Digits, Scale)))
        return DISP_E_OVERFLOW;
    for (; Scale > 0 && Digits % 10 == 0; Scale--)
        Digits /= 10;
    return S_OK;
}

std::u16string FloatingText(double Number, int Digits)
{
    char Buffer[64];
    // The G form drops trailing zeros and turns to an exponent for very large or small values:
    // with 15 digits, 0.1 gives "0.1" and 1e15 gives "1E+15".
    snprintf(Buffer, sizeof Buffer, "%.*G", Digits, Number);
    return Widen(Buffer);
}

HRESULT DateText(DATE Date, std::u16string& Out)
{
    SYSTEMTIME St;
    if (!VariantTimeToSystemTime(Date, &St))
        return DISP_E_OVERFLOW;
    char Buffer[64];
    bool HasTime = St.wHour != 0 || St.wMinute != 0 || St.wSecond != 0;
    bool HasDate = std::trunc(Date) != 0;
    std::string Text;
    // A value within day zero shows only its time, so 0.5 is "12:00:00 PM". With no time either,
    // the date is written after all, or 0.0 would give an empty text. Midnight on another day
    // shows the date alone.
    if (HasDate || !HasTime) {
        snprintf(Buffer, sizeof Buffer, "%u/%u/%u", St.wMonth, St.wDay, St.wYear);
        Text = Buffer;
    }
    if (HasTime) {
        // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 becomes 1 PM.
        unsigned Hour12 = St.wHour % 12 == 0 ? 12 : St.wHour % 12;
        snprintf(Buffer, sizeof Buffer, "%u:%02u:%02u %s", Hour12, St.wMinute, St.wSecond, St.wHour < 12 ? "AM" : "PM");
        Text += (Text.empty() ? "" : " ") + std::string(Buffer);
    }
    Out = Widen(Text);
    return S_OK;
}

HRESULT ToText(const Value& V, USHORT Flags, BSTR& Out)
{
    std::u16string Text;
    switch (V.K) {
    case Kind::Empty:
        // Falls through to the allocation below, so the result is an allocated empty BSTR and not
        // NULL.
        break;
    case Kind::Integer:
        Text = IntegerText(V.Integer);
        break;
    case Kind::Decimal:
        Text = DecimalText(V.Integer, V.Scale);
        break;
    case Kind::Floating:
        Text = FloatingText(V.Floating, 15);
        break;
    case Kind::Boolean:
        Text = (Flags & VARIANT_ALPHABOOL) ? (V.Boolean ? u"True" : u"False") : (V.Boolean ? u"-1" : u"0");
        break;
    case Kind::Date: {
        HRESULT Hr = DateText(V.Floating, Text);
        if (FAILED(Hr))
            return Hr;
        break;
    }
    case Kind::Text:
        // Copies by length, which keeps embedded nulls. The caller owns the new BSTR.
        Out = SysAllocStringLen(V.Text, V.TextLength);
        return Out != NULL ? S_OK : E_OUTOFMEMORY;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    Out = SysAllocStringLen(Text.c_str(), (UINT)Text.size());
    return Out != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToBoolean(const Value& V, bool& Out)
{
    if (V.K == Kind::Text) {
        // The two words are tried before the number, since ParseNumber would refuse them. Other
        // text must be numeric: "0" is false and "2" is true.
        if (EqualsIgnoringCase(V.Text, V.TextLength, "true"))
            return Out = true, S_OK;
        if (EqualsIgnoringCase(V.Text, V.TextLength, "false"))
            return Out = false, S_OK;
    }
    double Number;
    bool Exact;
    __int128 Whole;
    HRESULT Hr = AsNumber(V, Number, Exact, Whole);
    if (FAILED(Hr))
        return Hr;
    // Whole may be truncated, so it is used only when exact. A decimal of 0.5 has Whole 0 but is
    // still true.
    Out = Exact ? Whole != 0 : Number != 0;
    return S_OK;
}

constexpr double MinDate = -657434.0;
constexpr double MaxDate = 2958466.0;

HRESULT ToDate(const Value& V, LCID Lcid, DATE& Out)
{
    if (V.K == Kind::Text)
        return VarDateFromStr(V.Text, Lcid, 0, &Out);
    double Number;
    bool Exact;
    __int128 Whole;
    HRESULT Hr = AsNumber(V, Number, Exact, Whole);
    if (FAILED(Hr))
        return Hr;
    // The lower bound is allowed and the upper one is the first value refused. The negated test
    // also turns away a NaN.
    if (!(Number >= MinDate && Number < MaxDate))
        return DISP_E_OVERFLOW;
    Out = Number;
    return S_OK;
}

// Builds a new value in Result and reads V only. Result owns what it receives, a BSTR or an object
// reference, and the caller has to clear it or pass it on.
HRESULT Convert(VARIANT& Result, const Value& V, LCID Lcid, USHORT Flags, VARTYPE Vt)
{
    __int128 Whole = 0;
    HRESULT Hr = S_OK;
    VariantInit(&Result);
    // Null converts to nothing but Null, and an error code below to nothing but an error code. The
    // tests come first so that the cases need not repeat them, VT_EMPTY included.
    if (V.K == Kind::Null && Vt != VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (V.K == Kind::Error && Vt != VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    switch (Vt) {
    case VT_EMPTY:
        break;
    case VT_NULL:
        if (V.K != Kind::Null && V.K != Kind::Empty)
            return DISP_E_TYPEMISMATCH;
        break;
    case VT_ERROR:
        if (V.K != Kind::Error)
            return DISP_E_TYPEMISMATCH;
        Result.scode = V.Error;
        break;
    case VT_I1:
        // When ToInteger fails, Whole is still 0, so the cast is harmless; Hr is looked at once,
        // after the switch. The other integer cases work the same way.
        Hr = ToInteger(V, -128, 127, Whole), Result.cVal = (CHAR)Whole;
        break;
    case VT_UI1:
        Hr = ToInteger(V, 0, 255, Whole), Result.bVal = (BYTE)Whole;
        break;
    case VT_I2:
        Hr = ToInteger(V, -32768, 32767, Whole), Result.iVal = (SHORT)Whole;
        break;
    case VT_UI2:
        Hr = ToInteger(V, 0, 65535, Whole), Result.uiVal = (USHORT)Whole;
        break;
    case VT_I4:
    case VT_INT:
        Hr = ToInteger(V, INT32_MIN, INT32_MAX, Whole), Result.lVal = (LONG)Whole;
        break;
    case VT_UI4:
    case VT_UINT:
        Hr = ToInteger(V, 0, UINT32_MAX, Whole), Result.ulVal = (ULONG)Whole;
        break;
    case VT_I8:
        Hr = ToInteger(V, INT64_MIN, INT64_MAX, Whole), Result.llVal = (LONGLONG)Whole;
        break;
    case VT_UI8:
        Hr = ToInteger(V, 0, UINT64_MAX, Whole), Result.ullVal = (ULONGLONG)Whole;
        break;
    case VT_R4:
    case VT_R8: {
        double Number;
        bool Exact;
        Hr = AsNumber(V, Number, Exact, Whole);
        // A double beyond FLOAT's range is reported as an overflow instead of being stored as an
        // infinity. VT_R8 takes the number as it is.
        if (SUCCEEDED(Hr) && Vt == VT_R4 && std::fabs(Number) > 3.402823466e38)
            Hr = DISP_E_OVERFLOW;
        if (Vt == VT_R4)
            Result.fltVal = (FLOAT)Number;
        else
            Result.dblVal = Number;
        break;
    }
    case VT_CY: {
        __int128 Digits;
        int Scale;
        Hr = ToDecimal(V, Digits, Scale);
        // Currency has four places, rounded half to even: 1.23455 becomes 12346 ten-thousandths
        // and 1.23445 becomes 12344. Rescale guards only the 96-bit limit, so the 64-bit range
        // needs its own test.
        if (SUCCEEDED(Hr) && (!Rescale(Digits, Scale, 4, Digits) || Digits > INT64_MAX || Digits < INT64_MIN))
            Hr = DISP_E_OVERFLOW;
        Result.cyVal.int64 = (LONGLONG)Digits;
        break;
    }
    case VT_DECIMAL: {
        __int128 Digits = 0;
        int Scale = 0;
        Hr = ToDecimal(V, Digits, Scale);
        __int128 Magnitude = Digits < 0 ? -Digits : Digits;
        Result.decVal.scale = (BYTE)Scale;
        Result.decVal.sign = Digits < 0 ? DECIMAL_NEG : 0;
        // The magnitude has at most 96 bits, so the part above the low 64 fits the 32 bits of
        // Hi32.
        Result.decVal.Hi32 = (ULONG)(Magnitude >> 64);
        Result.decVal.Lo64 = (ULONGLONG)Magnitude;
        break;
    }
    case VT_BOOL: {
        bool B = false;
        Hr = ToBoolean(V, B);
        Result.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    }
    case VT_DATE:
        Hr = ToDate(V, Lcid, Result.date);
        break;
    case VT_BSTR:
        Hr = ToText(V, Flags, Result.bstrVal);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (V.K != Kind::Object)
            return DISP_E_TYPEMISMATCH;
        // A null object stays null under the new type. Otherwise QueryInterface adds the reference
        // that Result will own, separate from the source's.
        if (V.Object == NULL) {
            Result.punkVal = NULL;
        } else if (FAILED(V.Object->QueryInterface(Vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                   (void**)&Result.punkVal))) {
            return DISP_E_TYPEMISMATCH;
        }
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    if (FAILED(Hr))
        return Hr;
    // The type is set last. On a failure Result is still VT_EMPTY from VariantInit, so no
    // half-built value carries a type.
    Result.vt = Vt;
    return S_OK;
}

// The value property of an object, for a conversion to a plain type.
HRESULT ValueProperty(const Value& V, VARIANT& Out)
{
    // Asks the object for its default property without arguments. Out belongs to the caller, who
    // clears it; the IDispatch reference is released here whatever Invoke returned. Failures of
    // either call are folded into a type mismatch.
    IDispatch* Dispatch = NULL;
    if (V.Object == NULL || FAILED(V.Object->QueryInterface(IID_IDispatch, (void**)&Dispatch)))
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS None = {};
    VariantInit(&Out);
    HRESULT Hr = Dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Out, NULL,
                                  NULL);
    Dispatch->Release();
    return FAILED(Hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// ---- Dates from texts ----
const char* const MonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                    "july",    "august",   "september", "october", "november", "december"};
const char* const DayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// A word that is a full name or its first three letters.
int NameIndex(const std::u16string& Word, const char* const* Names, int Count)
{
    for (int i = 0; i < Count; i++) {
        std::string Full = Names[i];
        // "Sep" and "september" both give index 8, while "Sept" matches neither form and gives -1.
        // Names must be in lower case for the comparison.
        if (EqualsIgnoringCase(Word.c_str(), (UINT)Word.size(), Full.c_str()) ||
            EqualsIgnoringCase(Word.c_str(), (UINT)Word.size(), Full.substr(0, 3).c_str()))
            return i;
    }
    return -1;
}

// The text as tokens: numbers, words, and the separators between them.
struct Token {
    enum { Number, Word, Separator } Type;
    std::u16string Text;
    int Value = 0;
    // Counts the digits as written, leading zeros included, so "05" has two. The parser tells a
    // four-digit year from a day or a short year by this count.
    int Digits = 0;
};

// Blanks end a token but leave none behind, so "12 : 30" and "12:30" give the same tokens. A
// character outside the known sets refuses the whole text.
bool Tokenise(const OLECHAR* Text, std::vector<Token>& Tokens)
{
    for (size_t i = 0; Text[i] != 0;) {
        OLECHAR C = Text[i];
        if (IsSpace(C)) {
            i++;
        } else if (C >= u'0' && C <= u'9') {
            Token T{Token::Number, u""};
            while (Text[i] >= u'0' && Text[i] <= u'9') {
                // Only the first six digits enter Value, so a long run cannot overflow it. Digits
                // goes on counting, and Num refuses the token by its length.
                if (T.Digits++ < 6)
                    T.Value = T.Value * 10 + (Text[i] - u'0');
                i++;
            }
            Tokens.push_back(T);
        } else if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z')) {
            Token T{Token::Word, u""};
            while ((Text[i] >= u'a' && Text[i] <= u'z') || (Text[i] >= u'A' && Text[i] <= u'Z'))
                T.Text += Text[i++];
            Tokens.push_back(T);
        } else if (C == u'-' || C == u'/' || C == u'.' || C == u':' || C == u',') {
            Tokens.push_back({Token::Separator, std::u16string(1, C)});
            i++;
        } else {
            return false;
        }
    }
    return true;
}

// A cursor over the tokens. Sep, Num and Month step forward only on a match and otherwise leave At
// alone, so a caller can try one form after another. The token vector is only referenced and must
// outlive the parser.
struct DateParser {
    const std::vector<Token>& T;
    size_t At = 0;

    bool Sep(OLECHAR C)
    {
        if (At < T.size() && T[At].Type == Token::Separator && T[At].Text[0] == C)
            return At++, true;
        return false;
    }
    bool Num(int& Value, int MaxDigits)
    {
        if (At < T.size() && T[At].Type == Token::Number && T[At].Digits <= MaxDigits)
            return Value = T[At++].Value, true;
        return false;
    }
    bool Month(int& Value)
    {
        if (At < T.size() && T[At].Type == Token::Word) {
            int I = NameIndex(T[At].Text, MonthNames, 12);
            if (I >= 0)
                return Value = I + 1, At++, true;
        }
        return false;
    }
    // Looks two tokens ahead without moving, so the form of the date or time can be chosen before
    // anything is consumed.
    bool NumberFollowedBy(OLECHAR C) const
    {
        return At + 1 < T.size() && T[At].Type == Token::Number && T[At + 1].Type == Token::Separator &&
               T[At + 1].Text[0] == C;
    }
};

int FullYear(int Year, int Digits)
{
    if (Digits > 2)
        return Year;
    // Two-digit years pivot at 30: 29 is 2029 and 30 is 1930. Written with more than two digits
    // the year is literal, so "0029" stays 29 and is later refused as out of range.
    return Year < 30 ? 2000 + Year : 1900 + Year;
}
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == NULL || pvargSrc == NULL)
        return E_INVALIDARG;
    // References and arrays are not coerced. They are copied when source and target have exactly
    // the same type, and a copy onto itself has nothing to do.
    if (vt & (VT_BYREF | VT_ARRAY)) {
        if (vt != pvargSrc->vt)
            return DISP_E_TYPEMISMATCH;
        if (pvargDest == pvargSrc)
            return S_OK;
        return VariantCopy(pvargDest, pvargSrc);
    }
    Value V;
    HRESULT Hr = Read(*pvargSrc, V);
    if (FAILED(Hr))
        return Hr;
    VARIANT Result;
    VARIANT Property;
    VariantInit(&Property);
    // An object going to a plain type is replaced by the value of its default property. VT_EMPTY
    // needs no value, and the two object types take the pointer itself.
    if (V.K == Kind::Object && vt != VT_UNKNOWN && vt != VT_DISPATCH && vt != VT_EMPTY) {
        if (wFlags & VARIANT_NOVALUEPROP)
            return DISP_E_TYPEMISMATCH;
        Hr = ValueProperty(V, Property);
        if (SUCCEEDED(Hr))
            Hr = Read(Property, V);
        if (SUCCEEDED(Hr) && V.K == Kind::Object)
            Hr = DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(Hr))
        Hr = Convert(Result, V, lcid, wFlags, vt);
    VariantClear(&Property);
    if (FAILED(Hr))
        return Hr;
    // The result is built before the destination is cleared: the two may be one.
    Hr = VariantClear(pvargDest);
    if (FAILED(Hr)) {
        // Result was never handed over, so its BSTR or reference would leak if it were not cleared
        // here.
        VariantClear(&Result);
        return Hr;
    }
    *pvargDest = Result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvargSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut)
{
    if (strIn == NULL || pdateOut == NULL)
        return E_INVALIDARG;
    std::vector<Token> Tokens;
    if (!Tokenise(strIn, Tokens) || Tokens.empty())
        return DISP_E_TYPEMISMATCH;
    DateParser P{Tokens};
    // A leading weekday is only a name.
    if (Tokens[0].Type == Token::Word && NameIndex(Tokens[0].Text, DayNames, 7) >= 0) {
        // The weekday is skipped with an optional comma and is not compared with the date that
        // follows.
        P.At++;
        P.Sep(u',');
    }
    int Year = 0, Month = 0, Day = 0;
    bool HasDate = true;
    // Four digits make FullYear leave the year alone, which suits the year-first form and the case
    // without a date. The other forms record the length they find.
    int YearDigits = 4;
    auto YearAt = [&](size_t Index) { YearDigits = Tokens[Index].Digits; };
    if (P.At < Tokens.size() && Tokens[P.At].Type == Token::Number && Tokens[P.At].Digits == 4 &&
        P.NumberFollowedBy(u'-')) {
        P.Num(Year, 4), P.Sep(u'-');
        if (!P.Num(Month, 2) || !P.Sep(u'-') || !P.Num(Day, 2))
            return DISP_E_TYPEMISMATCH;
        // A single upper-case T may join date and time, as in "2024-03-05T10:30".
        if (P.At < Tokens.size() && Tokens[P.At].Type == Token::Word && Tokens[P.At].Text == u"T")
            P.At++;
    } else if (P.NumberFollowedBy(u'/') || P.NumberFollowedBy(u'.')) {
        OLECHAR S = Tokens[P.At + 1].Text[0];
        int First, Second;
        if (!P.Num(First, 2) || !P.Sep(S) || !P.Num(Second, 2) || !P.Sep(S) || P.At >= Tokens.size())
            return DISP_E_TYPEMISMATCH;
        // The length has to be noted before Num, which moves past the token. The bounds test above
        // makes this index valid.
        YearAt(P.At);
        if (!P.Num(Year, 4))
            return DISP_E_TYPEMISMATCH;
        // The separator decides the order: "3/4/2024" is 4 March and "3.4.2024" is 3 April. Both
        // separators must be the same.
        Month = S == u'/' ? First : Second;
        Day = S == u'/' ? Second : First;
    } else if (P.At < Tokens.size() && Tokens[P.At].Type == Token::Number && !P.NumberFollowedBy(u':')) {
        // D Mon YYYY, with blanks or hyphens.
        if (!P.Num(Day, 2))
            return DISP_E_TYPEMISMATCH;
        P.Sep(u'-');
        if (!P.Month(Month))
            return DISP_E_TYPEMISMATCH;
        P.Sep(u'-');
        if (P.At >= Tokens.size())
            return DISP_E_TYPEMISMATCH;
        YearAt(P.At);
        if (!P.Num(Year, 4))
            return DISP_E_TYPEMISMATCH;
    } else if (P.Month(Month)) {
        // Mon D, YYYY
        if (!P.Num(Day, 2))
            return DISP_E_TYPEMISMATCH;
        P.Sep(u',');
        if (P.At >= Tokens.size())
            return DISP_E_TYPEMISMATCH;
        YearAt(P.At);
        if (!P.Num(Year, 4))
            return DISP_E_TYPEMISMATCH;
    } else {
        // No date form matched. What remains must be a time, or the text is refused further down.
        HasDate = false;
    }
    Year = FullYear(Year, YearDigits);
    int Hour = 0, Minute = 0, Second = 0;
    bool HasTime = false;
    if (P.NumberFollowedBy(u':')) {
        HasTime = true;
        if (!P.Num(Hour, 2) || !P.Sep(u':') || !P.Num(Minute, 2))
            return DISP_E_TYPEMISMATCH;
        // Seconds are optional, but a second colon must be followed by them.
        if (P.Sep(u':') && !P.Num(Second, 2))
            return DISP_E_TYPEMISMATCH;
        if (P.At < Tokens.size() && Tokens[P.At].Type == Token::Word) {
            bool Am = EqualsIgnoringCase(Tokens[P.At].Text.c_str(), (UINT)Tokens[P.At].Text.size(), "am");
            bool Pm = EqualsIgnoringCase(Tokens[P.At].Text.c_str(), (UINT)Tokens[P.At].Text.size(), "pm");
            if (!Am && !Pm)
                return DISP_E_TYPEMISMATCH;
            if (Hour < 1 || Hour > 12)
                return DISP_E_TYPEMISMATCH;
            // Twelve wraps to zero before the half-day is added: 12 AM is 0, 12 PM is 12 and 3 PM
            // is 15.
            Hour = Hour % 12 + (Pm ? 12 : 0);
            P.At++;
        }
    }
    // Leftover tokens mean that part of the text was not understood, so the whole is refused. The
    // second test catches a text with only a weekday.
    if (P.At != Tokens.size() || (!HasDate && !HasTime))
        return DISP_E_TYPEMISMATCH;
    if (Hour > 23 || Minute > 59 || Second > 59)
        return DISP_E_TYPEMISMATCH;
    // The time is a fraction of a day, so 18:00 is 64800 / 86400 = 0.75. Without a date that
    // fraction is the whole result, on day zero.
    double TimeOfDay = (Hour * 3600.0 + Minute * 60.0 + Second) / 86400.0;
    if (!HasDate) {
        *pdateOut = TimeOfDay;
        return S_OK;
    }
    if (Month < 1 || Month > 12 || Day < 1)
        return DISP_E_TYPEMISMATCH;
    if (Year < 100 || Year > 9999)
        return DISP_E_OVERFLOW;
    // The month must already be known to lie in 1 to 12 before its length is asked for.
    if ((unsigned)Day > Nls_DaysInMonth(Year, (unsigned)Month))
        return DISP_E_TYPEMISMATCH;
    SYSTEMTIME St = {};
    St.wYear = (WORD)Year, St.wMonth = (WORD)Month, St.wDay = (WORD)Day;
    St.wHour = (WORD)Hour, St.wMinute = (WORD)Minute, St.wSecond = (WORD)Second;
    return SystemTimeToVariantTime(&St, pdateOut) ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, BSTR* pbstrResult)
{
    if (pbstrResult == NULL)
        return E_INVALIDARG;
    // Lengths are in bytes, so embedded nulls and an odd last byte are kept. A NULL BSTR has
    // length 0 and acts as an empty string.
    UINT Left = SysStringByteLen(bstrLeft), Right = SysStringByteLen(bstrRight);
    if (Left > 0x7FFFFFF0u - Right)
        return E_OUTOFMEMORY;
    // With no source the allocation is only sized, and the two copies below fill it. The inputs
    // stay the caller's, who also owns the result.
    BSTR Result = SysAllocStringByteLen(NULL, Left + Right);
    if (Result == NULL)
        return E_OUTOFMEMORY;
    if (Left != 0)
        memcpy(Result, bstrLeft, Left);
    if (Right != 0)
        memcpy((BYTE*)Result + Left, bstrRight, Right);
    *pbstrResult = Result;
    return S_OK;
}
