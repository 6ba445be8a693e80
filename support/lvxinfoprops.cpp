/*
 * Reads, converts and removes properties of a serialised property block. A function that takes the
 * block opens an editor on it for that one call, so no state lasts between calls; a removal also
 * writes the result back through the caller's pointer. The functions that take an editor work on
 * one their caller holds open. In the lookups 0 means found and 1 not found, and SUCCEEDED accepts
 * both, so callers must compare with 0.
 */
#include "support/lvxinfoprops.h"

#include "support/itemhandle.h"
#include "support/lvxpropids.h"
#include "support/textutil.h"

#include <functional>

namespace {
// Find and LvxInfo_RemoveProp turn this id into the name "client_data" instead of looking it up by
// number.
constexpr DWORD ClientDataId = 0x10000;

// The editor on the block, closed at the end of the scope.
class EditorOn {
public:
    explicit EditorOn(BYTE* block) : Editor(LvxInfoEditor_Open(block)) {}
    ~EditorOn() { LvxInfoEditor_Close(Editor); }
    EditorOn(const EditorOn&) = delete;
    EditorOn& operator=(const EditorOn&) = delete;

    LvxProperty* Find(DWORD id) const
    {
        return id == ClientDataId ? LvxInfoEditor_FindProperty(Editor, u"client_data")
                                  : LvxInfoEditor_FindPropertyById(Editor, id);
    }

    LvxInfoEditor* Editor;
};

const BYTE* FirstValue(const LvxInfoEditor* editor, const LvxProperty* property)
{
    LvxValueList* Values = LvxInfoEditor_GetValues(editor, property, LvxGroupValues);
    return LvxInfoEditor_ValueCount(Values) > 0 ? LvxInfoEditor_ValueAt(Values, 0) : NULL;
}

// The number a text property writes: hexadecimal after "0x", else decimal;
// a text that reads as 0 without starting with "0" is taken by its first
// four bytes.
int HexDigit(WCHAR c)
{
    // The terminating zero gives -1 too, which ends the loop in NumberOfText and makes
    // LvHexToDouble refuse the text.
    return c >= u'0' && c <= u'9'   ? c - u'0'
           : c >= u'a' && c <= u'f' ? c - u'a' + 10
           : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                    : -1;
}

LONG NumberOfText(const WCHAR* text, DWORD length)
{
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        // Unsigned, so long texts wrap: "0x1F" gives 1 * 16 + 15 = 31, "0xFFFFFFFF" gives -1, and
        // beyond eight digits only the last eight count.
        DWORD Number = 0;
        for (const WCHAR* C = text + 2; HexDigit(*C) >= 0; C++)
            Number = Number * 16 + (DWORD)HexDigit(*C);
        return (LONG)Number;
    }
    LONG Number = _wtoi(text);
    // length counts bytes, so at most two UTF-16 characters are taken: "abc" begins 61 00 62 00
    // and gives 0x00620061, or 6422625.
    if (Number == 0 && text[0] != u'0') {
        DWORD Bytes = 0;
        memcpy(&Bytes, text, length < sizeof Bytes ? length : sizeof Bytes);
        Number = (LONG)Bytes;
    }
    return Number;
}
}

HRESULT LvxInfo_HasProp(BYTE* block, DWORD id)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    return On.Find(id) != NULL ? 0 : 1;
}

HRESULT LvxInfo_HasNamedProp(BYTE* block, const WCHAR* name)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    return LvxInfoEditor_FindProperty(On.Editor, name) != NULL ? 0 : 1;
}

HRESULT LvxInfo_GetInt(BYTE* block, DWORD id, LONG* value)
{
    EditorOn On(block);
    DWORD Number = 0;
    const BYTE* First = On.Editor != NULL ? FirstValue(On.Editor, On.Find(id)) : NULL;
    // A block that cannot be opened gives 1 here, like a missing value, where LvxInfo_GetNamedInt
    // answers E_UNEXPECTED; *value then stays as it was.
    if (First == NULL || !LvxInfo_ValueDword(First, &Number))
        return 1;
    *value = (LONG)Number;
    return 0;
}

HRESULT LvxInfo_GetNamedInt(BYTE* block, const WCHAR* name, LONG* value)
{
    EditorOn On(block);
    if (On.Editor == NULL)
        return E_UNEXPECTED;
    LvxProperty* Property = LvxInfoEditor_FindProperty(On.Editor, name);
    LvxValueList* Values = LvxInfoEditor_GetValues(On.Editor, Property, LvxGroupValues);
    if (Values == NULL)
        return E_FAIL;
    if (LvxInfoEditor_ValueCount(Values) == 0)
        return 1;
    const BYTE* First = LvxInfoEditor_ValueAt(Values, 0);
    LvxValueList* Types = LvxInfoEditor_GetValues(On.Editor, Property, LvxGroupType);
    DWORD Type = 0;
    // The property's own type entry decides how the value is read; without a readable one it is
    // taken as a number.
    bool Text = LvxInfoEditor_ValueCount(Types) > 0 && LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type) &&
                Type == LvxTypeString;
    if (!Text) {
        DWORD Number = 0;
        if (!LvxInfo_ValueDword(First, &Number))
            return 1;
        *value = (LONG)Number;
        return 0;
    }
    // Stored as text, this property counts as 1 whatever the text says, even when it is empty.
    if (_wcsicmp(name, u"isAssociatedCollection") == 0) {
        *value = 1;
        return 0;
    }
    DWORD Length = 0;
    const WCHAR* String = LvxInfoEditor_ValueText(First);
    if (String == NULL || *String == 0 || LvxInfo_ValueData(First, &Length) == NULL)
        return 1;
    *value = NumberOfText(String, Length);
    return 0;
}

namespace {
HRESULT RemoveAndReplace(BYTE** block, const std::function<int(LvxInfoEditor*)>& remove)
{
    EditorOn On(*block);
    // When nothing was removed, the caller's pointer stays as it was. Otherwise Serialise gets its
    // address, so callers must go on with *block and not with a copy taken before.
    if (On.Editor == NULL || !remove(On.Editor))
        return 1;
    return LvxInfoEditor_Serialise(On.Editor, block);
}
}

HRESULT LvxInfo_RemoveProp(BYTE** block, DWORD id)
{
    return RemoveAndReplace(block, [id](LvxInfoEditor* Editor) {
        return id == ClientDataId ? LvxInfoEditor_RemoveNamedProperty(Editor, u"client_data")
                                  : LvxInfoEditor_RemoveProperty(Editor, id);
    });
}

HRESULT LvxInfo_RemoveNamedProp(BYTE** block, const WCHAR* name)
{
    return RemoveAndReplace(block,
                            [name](LvxInfoEditor* Editor) { return LvxInfoEditor_RemoveNamedProperty(Editor, name); });
}

bool LvxInfo_IsTextType(int type)
{
    return type == LvxTypeString || type == LvxTypeText || type == LvxTypeUrl || type == LvxTypeMenu ||
           type == LvxTypeEmail || type == LvxTypeFileName;
}

int LvxInfo_ItemTypeOfId(DWORD id)
{
    // Version properties have a class code of their own.
    return id >> LvxClassCodeShift == 0x6 ? ItemClassVersion : LvxInfo_ClassOfId(id);
}

HRESULT LvHexToDouble(const WCHAR* text, int length, double* value)
{
    if (text == NULL || length != 16)
        return E_INVALIDARG;
    BYTE Bytes[8];
    for (int i = 0; i < 8; i++) {
        int Pair = 0;
        for (int j = 0; j < 2; j++) {
            int Digit = HexDigit(text[i * 2 + j]);
            if (Digit < 0)
                return E_INVALIDARG;
            Pair = Pair * 16 + Digit;
        }
        // The text has the most significant byte first, memory the least: "3FF0000000000000" puts
        // 3F in Bytes[7] and F0 in Bytes[6], which is 1.0.
        Bytes[7 - i] = (BYTE)Pair;
    }
    memcpy(value, Bytes, sizeof Bytes);
    return S_OK;
}

// Both end years count: 25569.0, the first day of 1970, passes, while 0.0, which is 30 December
// 1899, does not.
bool LvIsEpochDate(VARTYPE type, DATE date)
{
    SYSTEMTIME Time;
    return type == VT_DATE && VariantTimeToSystemTime(date, &Time) && Time.wYear >= 1970 && Time.wYear <= 2036;
}

// The caller's valueType alone picks the conversion; it is not compared with the type stored in
// the property. A property without a value gives 1 and an empty text.
HRESULT LvxInfoEditor_GetValueAsText(const LvxInfoEditor* editor, const LvxProperty* property, int valueType,
                                     WString& text)
{
    text.Clear();
    const BYTE* First = FirstValue(editor, property);
    if (First == NULL)
        return 1;
    if (LvxInfo_IsTextType(valueType)) {
        const WCHAR* String = LvxInfoEditor_ValueText(First);
        return String != NULL && text.Assign(String) ? S_OK : E_FAIL;
    }
    DWORD Number = 0, High = 0, Low = 0;
    double Real = 0;
    switch (valueType) {
    case LvxTypeBinary: {
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(First, &Length);
        // Each step writes two digits and a zero that the next step overwrites, so the bytes 0A FF
        // need 5 characters and read "0AFF".
        WCHAR* Out = Data != NULL ? text.Reserve(Length * 2 + 1) : NULL;
        if (Out == NULL)
            return E_FAIL;
        for (DWORD i = 0; i < Length; i++)
            WString_FormatBuffer(Out + i * 2, 3, u"%02X", Data[i]);
        return S_OK;
    }
    case LvxTypeBoolean:
        return LvxInfo_ValueDword(First, &Number) && text.Format(u"%d", Number != 0 ? 1 : 0) ? S_OK : E_FAIL;
    case LvxTypeInteger:
        return LvxInfo_ValueDword(First, &Number) && text.Format(u"%d", (int)Number) ? S_OK : E_FAIL;
    case LvxTypeFloat:
        return LvxInfo_ValueDouble(First, &Real) && text.Format(u"%f", Real) ? S_OK : E_FAIL;
    case LvxTypeDate: {
        if (!LvxInfo_PairFields(First, &High, &Low))
            return E_FAIL;
        // FILETIME has its low half first. A time that cannot be converted ends like no date: an
        // empty text and S_OK.
        FILETIME File = {Low, High};
        SYSTEMTIME Time;
        // Both halves 0 are no date.
        if ((High == 0 && Low == 0) || !FileTimeToSystemTime(&File, &Time))
            return text.Assign(u"") ? S_OK : E_FAIL;
        return text.Format(u"%4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2dZ", Time.wYear, Time.wMonth, Time.wDay, Time.wHour,
                           Time.wMinute, Time.wSecond)
                   ? S_OK
                   : E_FAIL;
    }
    default:
        return E_NOTIMPL;
    }
}

// Here 1 means yes, unlike LvxInfo_HasProp: a stored type of 0xFFFFFFFF gives 1, another type 0,
// and no readable type E_UNEXPECTED.
HRESULT LvxInfoEditor_IsUnsetType(const LvxInfoEditor* editor, const LvxProperty* property)
{
    LvxValueList* Types = LvxInfoEditor_GetValues(editor, property, LvxGroupType);
    DWORD Type = 0;
    if (LvxInfoEditor_ValueCount(Types) == 0 || !LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type))
        return E_UNEXPECTED;
    return Type == 0xFFFFFFFF ? 1 : 0;
}
