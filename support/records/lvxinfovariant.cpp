/*
 * Converts the values of one record property between their stored bytes and VARIANTs. Reading asks
 * the editor for the property's values, takes the first and switches on the value type; a stored
 * text can become another wanted type on the way. Writing turns the VARIANT into a byte buffer and
 * hands that to the editor, either over an existing value or as a new one. Object types branch off
 * to the LvxObjectValues functions in both directions. Nothing is kept here between calls.
 */
#include "support/records/lvxinfovariant.h"

#include "support/bstring.h"
#include "support/gmttime.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxobjectvalues.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <vector>

namespace {
constexpr DWORD AllTextsId = 0xE0000040;

// atof takes narrow text, hence the detour through WString. A text that does not begin with a
// number gives 0.
double TextToReal(const WCHAR* text)
{
    WString Text(text);
    return atof(Text.GetNarrow());
}

DATE DateOfPair(DWORD high, DWORD low)
{
    // FILETIME holds its low half first, the reverse of the parameter order.
    FILETIME File = {low, high};
    SYSTEMTIME Time;
    DATE Date = 0;
    // The pair 0, 0 means no date and must not be converted: as a FILETIME it would be 1 January
    // 1601. It gives DATE 0, which PairOfDate turns back into 0, 0.
    if ((high != 0 || low != 0) && FileTimeToSystemTime(&File, &Time))
        SystemTimeToVariantTime(&Time, &Date);
    return Date;
}

// A date 0 is no date: both halves 0.
void PairOfDate(DATE date, DWORD& high, DWORD& low)
{
    SYSTEMTIME Time;
    FILETIME File = {0, 0};
    // The conversions run left to right and stop at the first failure; File is then cleared again
    // so that a failed date is stored as "no date".
    if (date == 0 || !VariantTimeToSystemTime(date, &Time) || !SystemTimeToFileTime(&Time, &File))
        File = {0, 0};
    high = File.dwHighDateTime;
    low = File.dwLowDateTime;
}

// Reads a fixed number of decimal digits, or gives -1 at the first other character, which no valid
// field can yield. The caller must make sure that the text reaches at + digits. From
// "2024-03-07T10:20:30", position 5 with 2 digits gives 3.
int Field(const WCHAR* text, size_t at, size_t digits)
{
    int Value = 0;
    for (size_t i = 0; i < digits; i++) {
        WCHAR C = text[at + i];
        if (C < u'0' || C > u'9')
            return -1;
        Value = Value * 10 + (C - u'0');
    }
    return Value;
}

// An HTTP date when the text begins with a capital letter, else the fixed
// positions of "yyyy-mm-ddThh:mm:ss"; 0 when it reads as no date.
DATE DateOfText(const WCHAR* text)
{
    SYSTEMTIME Time = {};
    DATE Date = 0;
    if (text[0] >= u'A' && text[0] <= u'Z') {
        LvsupGMT3 Parser(&Time);
        if (Parser.ParseHttpDate(text) == 0)
            return 0;
    } else {
        // The last field starts at 17 and has 2 digits, so 19 characters cover every read below.
        // Whatever follows, such as a fraction or a zone, is ignored, and the separators are
        // skipped without being compared.
        if (wcslen(text) < 19)
            return 0;
        int Parts[6] = {Field(text, 0, 4), Field(text, 5, 2), Field(text, 8, 2),
                        Field(text, 11, 2), Field(text, 14, 2), Field(text, 17, 2)};
        for (int Part : Parts)
            if (Part < 0)
                return 0;
        // SYSTEMTIME's third member is the day of the week, which the conversion ignores; the day
        // of the month follows it.
        Time = {(WORD)Parts[0], (WORD)Parts[1], 0, (WORD)Parts[2], (WORD)Parts[3], (WORD)Parts[4], (WORD)Parts[5], 0};
    }
    SystemTimeToVariantTime(&Time, &Date);
    return Date;
}

// Sets the type only after the allocation has succeeded, so a failure never leaves a VT_BSTR
// without a string. The string then belongs to the VARIANT and goes with VariantClear.
HRESULT SetBstr(const WCHAR* text, VARIANT* out)
{
    out->bstrVal = SysAllocString(text);
    if (out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

// Writes over out without clearing it, so out must hold nothing that needs freeing;
// LvxInfoEditor_GetValueAsVariant initialises it first.
HRESULT TextAsVariant(const WCHAR* text, int wantedType, VARIANT* out)
{
    switch (wantedType) {
    case LvxTypeBoolean:
        out->vt = VT_BOOL;
        // Only the first character counts: "0" and "0.5" are false, while "no" and the empty text
        // are true. ValueBytes goes by the number in a BSTR instead, so there "no" is stored as 0.
        out->boolVal = text[0] != u'0' ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case LvxTypeInteger:
        out->vt = VT_I4;
        out->lVal = _wtoi(text);
        return S_OK;
    case LvxTypeFloat:
        out->vt = VT_R8;
        out->dblVal = TextToReal(text);
        return S_OK;
    case LvxTypeDate:
        out->vt = VT_DATE;
        out->date = DateOfText(text);
        return S_OK;
    case LvxTypeServerRecord:
        return LvParseRecordListText(text, out);
    default:
        return LvxInfo_IsTextType(wantedType) ? SetBstr(text, out) : E_INVALIDARG;
    }
}

LvxValueList* ValuesOf(const LvxInfoEditor* editor, const LvxProperty* property)
{
    return LvxInfoEditor_GetValues(editor, property, LvxGroupValues);
}

// A value's bytes in the form of the type, from the VARIANT; false for a
// type these routines do not write.
bool ValueBytes(int valueType, const VARIANT* value, std::vector<BYTE>& bytes)
{
    // The buffer must be sized before the write, because the Lvx_Put functions get a bare pointer
    // into it.
    auto Put32 = [&](DWORD V) {
        bytes.resize(4);
        Lvx_Put32(bytes.data(), V);
    };
    auto PutText = [&](const WCHAR* Text) {
        // The terminator is stored with the text: "ab" takes 3 characters, 6 bytes.
        bytes.resize((wcslen(Text) + 1) * sizeof(WCHAR));
        Lvx_PutText(bytes.data(), Text);
    };
    // A VT_BSTR with a NULL pointer is a legal empty string; it is kept away from the text
    // functions and ends as zero or an empty text.
    bool Text = value->vt == VT_BSTR && value->bstrVal != NULL;
    switch (valueType) {
    case LvxTypeBinary:
        bytes.clear();
        if (value->vt == (VT_ARRAY | VT_UI1) && value->parray != NULL) {
            // These bounds describe an empty array, so a bound that cannot be read leads to no
            // bytes rather than a wild length. Any VARIANT other than a byte array is stored as an
            // empty value too.
            LONG Low = 0, High = -1;
            SafeArrayGetLBound(value->parray, 1, &Low);
            SafeArrayGetUBound(value->parray, 1, &High);
            void* Data = NULL;
            if (High >= Low && SUCCEEDED(SafeArrayAccessData(value->parray, &Data))) {
                // Both bounds are inclusive and the lower one need not be 0: bounds 1 and 4 give 4
                // bytes. The access locks the array, so it has to be given back below.
                bytes.assign((const BYTE*)Data, (const BYTE*)Data + (High - Low + 1));
                SafeArrayUnaccessData(value->parray);
            }
        }
        return true;
    case LvxTypeBoolean:
        // A flag is stored as 1 or 0, never as VARIANT_TRUE's -1. A VARIANT that is neither a text
        // nor VT_BOOL gives 0.
        Put32(Text ? (_wtoi(value->bstrVal) != 0 ? 1 : 0) : value->vt == VT_BOOL && value->boolVal ? 1 : 0);
        return true;
    case LvxTypeInteger:
        // The sign survives the DWORD: a VT_I2 of -1 is stored as 0xFFFFFFFF and read back as the
        // VT_I4 -1.
        Put32((DWORD)(value->vt == VT_I4   ? value->lVal
                      : value->vt == VT_I2 ? value->iVal
                      : Text               ? _wtoi(value->bstrVal)
                                           : 0));
        return true;
    case LvxTypeFloat: {
        double Real = value->vt == VT_R8   ? value->dblVal
                      : value->vt == VT_R4 ? value->fltVal
                      : Text               ? TextToReal(value->bstrVal)
                                           : 0;
        bytes.resize(sizeof Real);
        memcpy(bytes.data(), &Real, sizeof Real);
        return true;
    }
    case LvxTypeDate: {
        // Only a VT_DATE carries a date here; any other VARIANT is stored as 0, 0, no date.
        DWORD High = 0, Low = 0;
        if (value->vt == VT_DATE)
            PairOfDate(value->date, High, Low);
        bytes.resize(LvxPairBytes);
        Lvx_PutPair(bytes.data(), High, Low);
        return true;
    }
    default:
        if (!LvxInfo_IsTextType(valueType))
            return false;
        if (Text) {
            PutText(value->bstrVal);
        } else if (value->vt == VT_I4 || value->vt == VT_I2) {
            WString Number;
            Number.Format(u"%d", value->vt == VT_I4 ? (int)value->lVal : (int)value->iVal);
            PutText(Number.GetText() != NULL ? Number.GetText() : u"");
        } else if (value->vt == VT_R8 || value->vt == VT_R4) {
            WString Number;
            // %f writes six decimals, so 1.5 becomes "1.500000".
            Number.Format(u"%f", value->vt == VT_R8 ? value->dblVal : (double)value->fltVal);
            PutText(Number.GetText() != NULL ? Number.GetText() : u"");
        } else {
            // VARIANTs that are neither text nor one of the number types above, flags and dates
            // among them, become an empty text and still count as written.
            PutText(u"");
        }
        return true;
    }
}
}

HRESULT LvxValueTypeMatchesVariant(int valueType, VARTYPE type, IUnknown* object)
{
    // Object types are settled first because their answer depends on the object as well as on the
    // VARTYPE. The test is stricter than ValueBytes, which also takes a BSTR for flags, integers
    // and reals.
    if (LvxValueType_IsObject(valueType))
        return type == VT_DISPATCH && object != NULL ? S_OK : E_FAIL;
    if (LvxInfo_IsTextType(valueType))
        return type == VT_BSTR ? S_OK : E_FAIL;
    switch (valueType) {
    case LvxTypeBinary: return type == (VT_ARRAY | VT_UI1) ? S_OK : E_FAIL;
    case LvxTypeBoolean: return type == VT_BOOL ? S_OK : E_FAIL;
    case LvxTypeInteger: return type == VT_I4 || type == VT_I2 ? S_OK : E_FAIL;
    case LvxTypeFloat: return type == VT_R8 || type == VT_R4 ? S_OK : E_FAIL;
    case LvxTypeDate:
    case 17: return type == VT_DATE ? S_OK : E_FAIL;
    default: return E_INVALIDARG;
    }
}

HRESULT LvxValueType_EmptyVariant(int valueType, VARIANT* out)
{
    VariantInit(out);
    if (LvxValueType_IsObject(valueType))
        return LvxObjectValues_Empty(valueType, out);
    if (LvxInfo_IsTextType(valueType))
        return SetBstr(u"", out);
    switch (valueType) {
    case LvxTypeBinary: {
        // A vector of no elements rather than VT_EMPTY, so the receiver can treat it like any
        // other byte array.
        SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, 0);
        if (Array == NULL)
            return E_OUTOFMEMORY;
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = Array;
        return S_OK;
    }
    case LvxTypeBoolean:
    case LvxTypeInteger:
    case LvxTypeFloat: return S_OK;
    case LvxTypeDate:
        out->vt = VT_DATE;
        out->date = 0;
        return S_OK;
    default: return E_INVALIDARG;
    }
}

// Builds the whole array before touching out. A value whose text cannot be read becomes an empty
// element, so an element's index stays the index of its value. No values give an array of no
// elements.
HRESULT LvxInfoEditor_GetTextArray(const LvxInfoEditor* editor, const LvxProperty* property, VARIANT* out)
{
    LvxValueList* Values = ValuesOf(editor, property);
    int Count = LvxInfoEditor_ValueCount(Values);
    SAFEARRAY* Array = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)Count);
    if (Array == NULL)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < Count; i++) {
        const WCHAR* Text = LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(Values, (int)i));
        LvBstr Element(Text != NULL ? Text : u"");
        // SafeArrayPutElement copies the BSTR, so Element still owns its own string.
        HRESULT Hr = Element.Get() != NULL ? SafeArrayPutElement(Array, &i, Element.Get()) : E_OUTOFMEMORY;
        if (FAILED(Hr)) {
            // Destroying the array also frees the strings already put into it.
            SafeArrayDestroy(Array);
            return Hr;
        }
    }
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = Array;
    return S_OK;
}

// valueType tells how the stored bytes are read; wantedType matters only when that is a text type,
// and id only to ask for all texts at once.
HRESULT LvxInfoEditor_GetValueAsVariant(const LvxInfoEditor* editor, const LvxProperty* property, DWORD id,
                                        int valueType, int wantedType, VARIANT* out)
{
    VariantInit(out);
    LvxValueList* Values = ValuesOf(editor, property);
    const BYTE* First = LvxInfoEditor_ValueAt(Values, 0);
    // 1 is a success code to SUCCEEDED, with out left VT_EMPTY; callers must compare with S_OK to
    // know that there is a value.
    if (First == NULL)
        return 1;
    if (LvxInfo_IsTextType(valueType)) {
        if (id == AllTextsId)
            return LvxInfoEditor_GetTextArray(editor, property, out);
        const WCHAR* Text = LvxInfoEditor_GetText(First);
        return Text != NULL ? TextAsVariant(Text, wantedType, out) : E_FAIL;
    }
    DWORD Number = 0, High = 0, Low = 0;
    switch (valueType) {
    case LvxTypeBinary: {
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(First, &Length);
        SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, Length);
        void* Into = NULL;
        if (Array == NULL || FAILED(SafeArrayAccessData(Array, &Into))) {
            SafeArrayDestroy(Array);
            return E_OUTOFMEMORY;
        }
        // An empty value still yields an array, but there is nothing to copy.
        if (Length > 0)
            memcpy(Into, Data, Length);
        SafeArrayUnaccessData(Array);
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = Array;
        return S_OK;
    }
    case LvxTypeBoolean:
        if (!LvxInfo_ValueDword(First, &Number))
            return E_FAIL;
        out->vt = VT_BOOL;
        out->boolVal = Number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case LvxTypeInteger:
        if (!LvxInfo_ValueDword(First, &Number))
            return E_FAIL;
        out->vt = VT_I4;
        out->lVal = (LONG)Number;
        return S_OK;
    case LvxTypeFloat:
        // The number is written straight into out; the type follows only after a good read, so a
        // failure leaves VT_EMPTY.
        if (!LvxInfo_ValueDouble(First, &out->dblVal))
            return E_FAIL;
        out->vt = VT_R8;
        return S_OK;
    case LvxTypeDate:
    case 17:
        if (!LvxInfo_PairFields(First, &High, &Low))
            return E_FAIL;
        out->vt = VT_DATE;
        out->date = DateOfPair(High, Low);
        return S_OK;
    default:
        // Gets the whole list of values instead of First, since the list types build one object
        // from several values.
        return LvxValueType_IsObject(valueType) ? LvxObjectValues_ToVariant(Values, valueType, out) : E_INVALIDARG;
    }
}

HRESULT LvxInfoEditor_SetValueFromVariant(LvxInfoEditor* editor, LvxProperty* property, int index, int valueType,
                                          const VARIANT* value)
{
    if (value == NULL)
        return E_INVALIDARG;
    int Type = valueType;
    // VT_I2, VT_R4 and byte arrays are not deduced; they need an explicit value type.
    if (Type == 0) {
        switch (value->vt) {
        case VT_I4: Type = LvxTypeInteger; break;
        case VT_R8: Type = LvxTypeFloat; break;
        case VT_DATE: Type = LvxTypeDate; break;
        case VT_BSTR: Type = LvxTypeText; break;
        case VT_BOOL: Type = LvxTypeBoolean; break;
        default: return E_INVALIDARG;
        }
    }
    LvxValueList* Values = ValuesOf(editor, property);
    // With three values, indexes 0 to 2 pass. This function overwrites and never adds.
    if (index < 0 || index >= LvxInfoEditor_ValueCount(Values))
        return E_INVALIDARG;
    std::vector<BYTE> Bytes;
    if (LvxValueType_IsObject(Type)) {
        // An item list gives its first item.
        std::vector<std::vector<BYTE>> Entries;
        HRESULT Hr = LvxObjectValues_FromVariant(Type, value, Entries);
        if (FAILED(Hr))
            return Hr;
        if (Entries.empty())
            return E_INVALIDARG;
        Bytes.swap(Entries[0]);
    } else if (!ValueBytes(Type, value, Bytes)) {
        return E_INVALIDARG;
    }
    return LvxInfoEditor_SetBytesAt(editor, Values, index, Bytes.data(), (DWORD)Bytes.size()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT LvxInfoEditor_AppendValuesFromVariant(LvxInfoEditor* editor, LvxProperty* property, int valueType,
                                              const VARIANT* value)
{
    if (value == NULL)
        return E_INVALIDARG;
    std::vector<std::vector<BYTE>> Entries;
    if (LvxValueType_IsObject(valueType)) {
        // Objects are read before the property is touched, so an item that cannot be read leaves
        // the record as it was.
        HRESULT Hr = LvxObjectValues_FromVariant(valueType, value, Entries);
        if (FAILED(Hr))
            return Hr;
    }
    // From here on the record may change. Values appended before a later failure stay in it.
    LvxValueList* Values = LvxInfoEditor_AddProperty(editor, property, LvxGroupValues);
    if (Values == NULL)
        return E_OUTOFMEMORY;
    if (LvxValueType_IsObject(valueType)) {
        for (const std::vector<BYTE>& Entry : Entries)
            if (!LvxInfoEditor_AppendBytes(editor, Values, Entry.data(), (DWORD)Entry.size()))
                return E_OUTOFMEMORY;
        return S_OK;
    }
    if (LvxInfo_IsTextType(valueType) && value->vt == (VT_ARRAY | VT_BSTR) && value->parray != NULL) {
        LONG Low = 0, High = -1;
        SafeArrayGetLBound(value->parray, 1, &Low);
        SafeArrayGetUBound(value->parray, 1, &High);
        // The upper bound is inclusive; an empty array has High below Low and appends nothing,
        // which is still S_OK.
        for (LONG i = Low; i <= High; i++) {
            LvBstr Text;
            if (FAILED(SafeArrayGetElement(value->parray, &i, Text.Put())))
                return E_FAIL;
            if (!LvxInfoEditor_AddString(editor, Values, Text.Get() != NULL ? Text.Get() : u""))
                return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Everything else, a single text included, becomes exactly one value.
    std::vector<BYTE> Bytes;
    if (!ValueBytes(valueType, value, Bytes))
        return E_INVALIDARG;
    return LvxInfoEditor_AppendBytes(editor, Values, Bytes.data(), (DWORD)Bytes.size()) ? S_OK : E_OUTOFMEMORY;
}
