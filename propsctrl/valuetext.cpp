/*
 * Turns property values held in VARIANTs into display text, and tells whether two such values are
 * equal. Formatting branches on the variant type: booleans and menu numbers become labels by
 * walking the schema's menu entries, and arrays come back through the same formatter element by
 * element with the same schema. Comparison recurses in the same way over pairs of array elements.
 * A value that cannot be shown gives an empty text and no error, while a comparison reports
 * failure through its HRESULT.
 */
#include "propsctrl/valuetext.h"

#include "support/comptr.h"
#include "support/gmttime.h"

#include "win32/win32nls.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr LCID UserDefaultLocale = 0x400;

// Going through unsigned char keeps a byte above 127 from being sign-extended where char is
// signed: 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Ascii(const char* text)
{
    std::u16string Out;
    for (const char* P = text; *P != 0; P++)
        Out += (char16_t)(unsigned char)*P;
    return Out;
}

// Menu item index of the schema, counted from 0 in its stored order.
std::u16string MenuItemOfSchema(IItemSchema* schema, LONG index)
{
    // The menu position lives in the schema, so every lookup resets it and walks from the first
    // entry. A negative index gives no text.
    LONG Status = 0;
    if (index < 0 || FAILED(schema->ResetMenu(&Status)) || Status != 0)
        return {};
    for (LONG i = 0;; i++) {
        BSTR Item = NULL;
        if (FAILED(schema->NextMenu(&Status, &Item)))
            return {};
        std::u16string Text = Item != NULL ? Item : u"";
        SysFreeString(Item);
        // The index is tested before the status, so an entry handed out together with a nonzero
        // status can still be the one wanted.
        if (i == index)
            return Text;
        if (Status != 0)
            return {};
    }
}

// The number a menu value's text holds; false for a text that is not one.
bool MenuNumber(const WCHAR* text, LONG& number)
{
    if (text == NULL || *text == 0)
        return false;
    long long Value = 0;
    const WCHAR* P = text;
    bool Negative = *P == u'-';
    if (Negative)
        P++;
    if (*P == 0)
        return false;
    for (; *P != 0; P++) {
        // The limit is tested before the multiplication, so Value never passes 21474836489 and
        // cannot overflow, however many digits follow.
        if (*P < u'0' || *P > u'9' || Value > 2147483648LL)
            return false;
        Value = Value * 10 + (*P - u'0');
    }
    // The sign is applied before the range test so that "-2147483648" is accepted while
    // "2147483648" is refused.
    Value = Negative ? -Value : Value;
    if (Value > 2147483647LL || Value < -2147483648LL)
        return false;
    number = (LONG)Value;
    return true;
}

std::u16string DateText(DATE date)
{
    // Zero counts as no date, so midnight of 30 December 1899, which is DATE 0, has no text.
    if (date == 0.0)
        return {};
    LvsupGMTVariantTime Time(date);
    SYSTEMTIME Local;
    DATE LocalDate = Time.ToVariantTime();
    if (LocalDate == 0.0 || !VariantTimeToSystemTime(LocalDate, &Local))
        return {};
    WCHAR Day[80] = {};
    WCHAR Clock[80] = {};
    if (GetDateFormatW(UserDefaultLocale, DATE_SHORTDATE, &Local, NULL, Day, 80) == 0 ||
        GetTimeFormatW(UserDefaultLocale, 0, &Local, NULL, Clock, 80) == 0)
        return {};
    return std::u16string(Day) + u" " + Clock;
}

// Accepts one-dimensional arrays only. The lower bound need not be 0, and an empty array has its
// upper bound one below the lower, so loops over it do not run.
bool ArrayBounds(SAFEARRAY* array, LONG& lower, LONG& upper)
{
    return array != NULL && SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) &&
           SUCCEEDED(SafeArrayGetUBound(array, 1, &upper));
}

// Element i of a VARIANT or text array as a VARIANT the caller clears.
HRESULT ArrayElement(SAFEARRAY* array, VARTYPE element, LONG i, VARIANT& out)
{
    VariantInit(&out);
    if (element == VT_VARIANT)
        return SafeArrayGetElement(array, &i, &out);
    // SafeArrayGetElement hands out a new copy of the string. The copy passes to out, and the
    // caller's VariantClear frees it.
    BSTR Text = NULL;
    HRESULT Hr = SafeArrayGetElement(array, &i, &Text);
    if (SUCCEEDED(Hr)) {
        out.vt = VT_BSTR;
        out.bstrVal = Text;
    }
    return Hr;
}

std::u16string ArrayText(SAFEARRAY* array, VARTYPE element, IItemSchema* schema)
{
    LONG Lower = 0, Upper = -1;
    if (!ArrayBounds(array, Lower, Upper))
        return {};
    std::u16string Out;
    for (LONG i = Lower; i <= Upper; i++) {
        VARIANT Element;
        if (FAILED(ArrayElement(array, element, i, Element)))
            continue;
        // The separator goes by position, so an element without text keeps its place: "a", "" and
        // "c" give "a, , c".
        if (i > Lower)
            Out += u", ";
        Out += FormatValueText(Element, schema);
        VariantClear(&Element);
    }
    return Out;
}

// The bytes as a UTF-16 text when they end in a zero character.
std::u16string ByteArrayText(SAFEARRAY* array)
{
    LONG Lower = 0, Upper = -1;
    if (!ArrayBounds(array, Lower, Upper))
        return {};
    LONG Count = Upper - Lower + 1;
    const BYTE* Bytes = NULL;
    // A zero UTF-16 character takes two bytes, so a shorter array cannot end in one. Once access
    // succeeds the array stays locked until SafeArrayUnaccessData, so no return may come in
    // between.
    if (Count < 2 || FAILED(SafeArrayAccessData(array, (void**)&Bytes)))
        return {};
    std::u16string Out;
    if (Bytes[Count - 1] == 0 && Bytes[Count - 2] == 0) {
        for (LONG i = 0; i + 1 < Count; i += 2) {
            // The low byte comes first: 41 00 42 00 00 00 gives "AB". A zero pair in the middle
            // ends the text there.
            char16_t C = (char16_t)(Bytes[i] | (Bytes[i + 1] << 8));
            if (C == 0)
                break;
            Out += C;
        }
    }
    SafeArrayUnaccessData(array);
    return Out;
}

// Gives 0 for a missing schema or a failed query, so a text value is then shown as it is.
LONG SchemaType(IItemSchema* schema)
{
    LONG Type = 0;
    if (schema == NULL || FAILED(schema->get_TypeNum(&Type)))
        return 0;
    return Type;
}
}

std::u16string FormatRealText(double value)
{
    // The largest double prints as 309 digits, a point and six decimals, which fits with its sign.
    char Buffer[400];
    snprintf(Buffer, sizeof Buffer, "%f", value);
    std::string Text = Buffer;
    if (Text.find('.') != std::string::npos) {
        // "1.500000" becomes "1.5" and "2.000000" becomes "2.", since the search stops at the
        // point. Infinity prints without a point and is left alone.
        size_t Last = Text.find_last_not_of('0');
        Text.erase(Last + 1);
    }
    return Ascii(Text.c_str());
}

std::u16string FormatValueText(const VARIANT& value, IItemSchema* schema)
{
    char Buffer[32];
    switch (value.vt) {
    case VT_EMPTY:
        return {};
    case VT_I4:
        snprintf(Buffer, sizeof Buffer, "%d", (int)value.lVal);
        return Ascii(Buffer);
    case VT_I8:
        snprintf(Buffer, sizeof Buffer, "%lld", (long long)value.llVal);
        return Ascii(Buffer);
    case VT_R8:
        return FormatRealText(value.dblVal);
    case VT_DATE:
        return DateText(value.date);
    case VT_BSTR: {
        LONG Number = 0;
        // Here the stored text is a menu index: "2" gives the label of the third entry, and "abc"
        // gives no text.
        if (SchemaType(schema) == 7)
            return MenuNumber(value.bstrVal, Number) ? MenuItemOfSchema(schema, Number) : std::u16string();
        return value.bstrVal != NULL ? value.bstrVal : u"";
    }
    case VT_BOOL:
        return schema != NULL ? MenuItemOfSchema(schema, value.boolVal != VARIANT_FALSE ? 1 : 0) : std::u16string();
    case VT_ARRAY | VT_BSTR:
        return ArrayText(value.parray, VT_BSTR, schema);
    case VT_ARRAY | VT_VARIANT:
        return ArrayText(value.parray, VT_VARIANT, schema);
    case VT_ARRAY | VT_UI1:
        return ByteArrayText(value.parray);
    default:
        return {};
    }
}

namespace {
HRESULT CompareArrays(const VARIANT& a, const VARIANT& b, BOOL* equal)
{
    LONG LowerA = 0, UpperA = -1, LowerB = 0, UpperB = -1;
    if (!ArrayBounds(a.parray, LowerA, UpperA) || !ArrayBounds(b.parray, LowerB, UpperB))
        return E_INVALIDARG;
    *equal = UpperA - LowerA == UpperB - LowerB;
    // Offsets count from each array's own lower bound, so bounds 0..2 and 1..3 can hold equal
    // values. The first unequal pair ends the loop.
    for (LONG i = 0; *equal && i <= UpperA - LowerA; i++) {
        VARIANT ElementA, ElementB;
        // Clearing VT_ARRAY leaves the element type. It is taken for each side separately, so a
        // text array can be held against a VARIANT array of texts.
        HRESULT Hr = ArrayElement(a.parray, (VARTYPE)(a.vt & ~VT_ARRAY), LowerA + i, ElementA);
        if (SUCCEEDED(Hr)) {
            Hr = ArrayElement(b.parray, (VARTYPE)(b.vt & ~VT_ARRAY), LowerB + i, ElementB);
            if (SUCCEEDED(Hr)) {
                Hr = CompareValues(ElementA, ElementB, equal);
                VariantClear(&ElementB);
            }
            VariantClear(&ElementA);
        }
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

bool TextArray(const VARIANT& v) { return v.vt == (VT_ARRAY | VT_VARIANT) || v.vt == (VT_ARRAY | VT_BSTR); }
}

HRESULT CompareValues(const VARIANT& a, const VARIANT& b, BOOL* equal)
{
    if (equal == NULL)
        return E_POINTER;
    *equal = FALSE;
    // This must precede the type test, which would report a mismatch for a text array against a
    // VARIANT array.
    if (TextArray(a) && TextArray(b))
        return CompareArrays(a, b, equal);
    // A value against an empty one is a plain "not equal" with S_OK, so filling or clearing a
    // value is no error.
    if (a.vt != b.vt)
        return a.vt != VT_EMPTY && b.vt != VT_EMPTY ? DISP_E_TYPEMISMATCH : S_OK;
    switch (a.vt) {
    case VT_I4:
        *equal = a.lVal == b.lVal;
        return S_OK;
    case VT_R8:
        *equal = a.dblVal == b.dblVal;
        return S_OK;
    case VT_DATE:
        *equal = a.date == b.date;
        return S_OK;
    case VT_BOOL:
        *equal = a.boolVal == b.boolVal;
        return S_OK;
    case VT_BSTR: {
        // SysStringLen gives 0 for NULL, so a NULL string equals an empty one. Other strings must
        // match in case and in any embedded zeros.
        UINT Length = SysStringLen(a.bstrVal);
        *equal = Length == SysStringLen(b.bstrVal) &&
                 (Length == 0 || memcmp(a.bstrVal, b.bstrVal, Length * sizeof(WCHAR)) == 0);
        return S_OK;
    }
    default:
        return E_NOTIMPL;
    }
}
