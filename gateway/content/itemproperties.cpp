/*
 * Keeps property values as heap text blocks and converts them to and from VARIANTs. A property
 * owns its id, value and display name, and ValueFlags tells how the value block is to be read, so
 * the two must change together: put_Value writes both, get_Value and FormatValue decode them. The
 * collection holds properties in slots and can turn them into a PropertyTable. MakeTable then sets
 * Busy, and WriteBackTable must follow to move the texts back and let AddProperty, Clear and
 * MakeTable work again. get_ItemObject runs this whole path to load a new item object with the
 * record.
 */
#include "gateway/content/itemproperties.h"

#include "gateway/content/itemlibrary.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "support/wstring.h"
#include "win32/win32nls.h"

#include <cstdio>
#include <new>

namespace {

// ValueFlags holds a value count in its low 16 bits and the kind of the value in the bits above.
// For example, 0x10003 is a multi-valued block of 3 values, the first one included, and 0x20000 is
// a date block with no count.
constexpr DWORD MoreValuesMask = 0xFFFF;
constexpr DWORD MultiValued = 0x10000;
constexpr DWORD TwoDateFields = 0x20000;
constexpr DWORD DocumentTree = 0x40000;
constexpr DWORD PositionalDate = 0x80000;
constexpr DWORD IsoDate = 0x100000;

// The text of a string, a string by reference, or a variant by reference
// holding a string; FALSE for any other type.
BOOL TextOf(const VARIANT& value, const WCHAR** out)
{
    const VARIANT* Value = &value;
    // One level of indirection is followed, as scripting callers pass variables this way. The text
    // handed out is borrowed from the variant and must be copied before the variant changes.
    if (Value->vt == (VT_BYREF | VT_VARIANT) && Value->byref != NULL)
        Value = (const VARIANT*)Value->byref;
    // For types other than a reference this reads a meaningless pointer, which is harmless because
    // it is dereferenced only after the type test below.
    const BSTR* Reference = (const BSTR*)Value->byref;
    // A NULL BSTR is a valid empty string in COM, so it becomes an empty text and not an error.
    if (Value->vt == VT_BSTR)
        *out = Value->bstrVal != NULL ? Value->bstrVal : u"";
    else if (Value->vt == (VT_BYREF | VT_BSTR) && Reference != NULL)
        *out = *Reference != NULL ? *Reference : u"";
    else
        return FALSE;
    return TRUE;
}

HRESULT PutText(WCHAR** cell, const VARIANT& value)
{
    const WCHAR* Text = NULL;
    if (!TextOf(value, &Text))
        return E_INVALIDARG;
    WCHAR* Copy = GatewayText_Copy(Text);
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    // The old text is freed only once the copy exists, so a wrong type or a lack of memory leaves
    // the cell as it was.
    GatewayText_Free(cell);
    *cell = Copy;
    return S_OK;
}

HRESULT GetText(const WCHAR* cell, VARIANT* out)
{
    if (out == NULL)
        return E_POINTER;
    VariantInit(out);
    // A cell never set gives S_FALSE and VT_EMPTY, which keeps it apart from an empty text (S_OK
    // and an empty VT_BSTR).
    if (cell == NULL)
        return S_FALSE;
    out->bstrVal = SysAllocString(cell);
    if (out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    // The type is set last: after a failed allocation the caller still holds a valid VT_EMPTY.
    out->vt = VT_BSTR;
    return S_OK;
}

// Automation passes an omitted optional argument as VT_ERROR; the error code inside is not looked
// at.
BOOL Absent(const VARIANT& value) { return value.vt == VT_EMPTY || value.vt == VT_ERROR; }

// The leading decimal digits after an optional sign, in 64 bits.
long long DecimalOf(const WCHAR* text)
{
    // Stops at the first character that is not a digit: "-12ab" gives -12, and a text without
    // digits gives 0. 64 bits are needed because half of a FILETIME runs up to 4294967295, beyond
    // a signed 32-bit number.
    bool Negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        text++;
    unsigned long long Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++)
        Value = Value * 10 + (unsigned long long)(*text - u'0');
    return Negative ? -(long long)Value : (long long)Value;
}

// A date text with its numbers at 0, 5, 8, 11, 14 and 17.
BOOL ParsePositionalDate(const WCHAR* text, SYSTEMTIME* out)
{
    // 18 characters guarantee that offset 17, the first digit of the seconds, exists. The
    // separators are not checked: "2024-03-05 14:30:07" gives 2024, 3, 5, 14, 30 and 7, since
    // _wtoi stops at each separator. Ranges are left to DateVariant, where the system call rejects
    // an impossible date.
    if (text == NULL || wcslen(text) < 18)
        return FALSE;
    *out = SYSTEMTIME{};
    out->wYear = (WORD)_wtoi(text);
    out->wMonth = (WORD)_wtoi(text + 5);
    out->wDay = (WORD)_wtoi(text + 8);
    out->wHour = (WORD)_wtoi(text + 11);
    out->wMinute = (WORD)_wtoi(text + 14);
    out->wSecond = (WORD)_wtoi(text + 17);
    return TRUE;
}

BOOL ParseIsoDate(const WCHAR* text, SYSTEMTIME* out)
{
    // The shortest accepted form is "2024-03-05T14:30:07Z", 20 characters with the T at offset 10.
    // The Z may stand anywhere in the text, so fractions of a second may precede it; they are
    // dropped. The digits are taken as they stand, without a time zone conversion.
    if (text == NULL || wcslen(text) < 20 || text[10] != u'T' || wcschr(text, u'Z') == NULL)
        return FALSE;
    return ParsePositionalDate(text, out);
}

HRESULT DateVariant(const SYSTEMTIME& time, VARIANT* out)
{
    DATE Date = 0;
    if (!SystemTimeToVariantTime((LPSYSTEMTIME)&time, &Date))
        return E_FAIL;
    out->vt = VT_DATE;
    out->date = Date;
    return S_OK;
}

// A value block of texts: the first, the decimal count of the others'
// characters with their terminators, then each of them terminated.
WCHAR* MultiValueBlock(SAFEARRAY* array, DWORD* count, HRESULT* hr)
{
    // With these defaults the loop does not run if the bounds cannot be read, and the block then
    // describes an empty list.
    LONG Lower = 0, Upper = -1;
    SafeArrayGetLBound(array, 1, &Lower);
    SafeArrayGetUBound(array, 1, &Upper);
    std::u16string First, Rest;
    DWORD N = 0;
    for (LONG i = Lower; i <= Upper; i++, N++) {
        BSTR Element = NULL;
        if (FAILED(SafeArrayGetElement(array, &i, &Element))) {
            *hr = E_INVALIDARG;
            return NULL;
        }
        // SafeArrayGetElement returns a BSTR copy that must be freed here. Building the string
        // from a plain pointer ends it at the first terminator, so no element can carry an
        // embedded one that would upset the block's layout.
        std::u16string Text = Element != NULL ? Element : u"";
        SysFreeString(Element);
        // The first element is found by comparing with Lower, since an array's lower bound need
        // not be 0.
        if (i == Lower)
            First = Text;
        else
            Rest.append(Text).push_back(u'\0');
    }
    char Digits[16];
    snprintf(Digits, sizeof Digits, "%u", (unsigned)Rest.size());
    // For "ab", "c", "de" the rest is "c", "de" with a terminator each, 2 + 3 = 5 characters, so
    // the block reads "ab", "5", "c", "de", each terminated, and the count is 3. A single value
    // gives a length of "0" and nothing after it.
    std::u16string Block = First;
    Block.push_back(u'\0');
    for (const char* p = Digits; *p; p++)
        Block.push_back((WCHAR)*p);
    Block.push_back(u'\0');
    Block += Rest;
    *count = N;
    // The block contains terminators, so it is copied by length; a copy as plain text would end
    // after the first value.
    WCHAR* Copy = GatewayText_CopyChars(Block.data(), Block.size());
    *hr = Copy != NULL ? S_OK : E_OUTOFMEMORY;
    return Copy;
}

// A date's display form and its FILETIME as "high:low".
WCHAR* DateBlock(DATE date)
{
    // The display form follows the user's locale and cannot be parsed back reliably. The stamp
    // after the terminator is what GetDate reads. If formatting fails the display part is empty
    // but the stamp is kept; if the date itself cannot be converted the stamp is "0:0".
    SYSTEMTIME Time{};
    FILETIME File{};
    std::u16string Block;
    if (VariantTimeToSystemTime(date, &Time) && Time.wYear != 0 && SystemTimeToFileTime(&Time, &File)) {
        WCHAR Day[128], Clock[64];
        if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &Time, NULL, Day, 128) > 0 &&
            GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, NULL, Clock, 64) > 0)
            Block = std::u16string(Day) + u" " + Clock;
    } else {
        File = FILETIME{};
    }
    char Stamp[32];
    // The high half comes first, the reverse of the member order in FILETIME; GetDate swaps them
    // back.
    snprintf(Stamp, sizeof Stamp, "%lu:%lu", (unsigned long)File.dwHighDateTime, (unsigned long)File.dwLowDateTime);
    Block.push_back(u'\0');
    for (const char* p = Stamp; *p; p++)
        Block.push_back((WCHAR)*p);
    return GatewayText_CopyChars(Block.data(), Block.size());
}

BOOL NumberOf(VARIANT index, LONG* out)
{
    // A missing index selects slot 0.
    if (Absent(index)) {
        *out = 0;
        return TRUE;
    }
    // Into a variant of its own: the index's text stays the caller's.
    VARIANT Number;
    VariantInit(&Number);
    // Numeric text is accepted too, so "7" gives 7. The callers choose the error for an index that
    // does not convert: get_ItemProperty gives E_FAIL, Remove gives E_INVALIDARG.
    if (FAILED(VariantChangeType(&Number, &index, 0, VT_I4)))
        return FALSE;
    *out = Number.lVal;
    return TRUE;
}

// Names that GetIDsOfNames resolves before it asks the base class. Each id here needs its case in
// Invoke. ItemPropertyId_ValueFlags is answered there too but has no entry in this table.
const struct {
    const WCHAR* Name;
    DISPID Id;
} OwnNames[] = {
    {u"ValueCount", ItemPropertyId_ValueCount},
    {u"IsMultiValued", ItemPropertyId_IsMultiValued},
    {u"HasTwoDateFields", ItemPropertyId_HasTwoDateFields},
    {u"IsDocTree", ItemPropertyId_IsDocTree},
    {u"FormatValue", ItemPropertyId_FormatValue},
};

}  // namespace

CItemProperty::~CItemProperty()
{
    GatewayText_Free(&Id);
    GatewayText_Free(&Value);
    GatewayText_Free(&DisplayName);
}

HRESULT CItemProperty::get_ID(VARIANT* value) { return GetText(Id, value); }

HRESULT CItemProperty::put_ID(VARIANT value) { return PutText(&Id, value); }

HRESULT CItemProperty::get_DisplayName(VARIANT* value) { return GetText(DisplayName, value); }

HRESULT CItemProperty::put_DisplayName(VARIANT value) { return PutText(&DisplayName, value); }

HRESULT CItemProperty::ListValues(std::vector<std::u16string>& out) const
{
    // S_FALSE counts as success for the FAILED tests in get_Value and FormatValue, so a value that
    // cannot be split does not stop them; they go on with what the vector holds.
    if (!ValueBlock_Split(Value, ValueFlags & (MoreValuesMask | MultiValued), out))
        return S_FALSE;
    return S_OK;
}

HRESULT CItemProperty::GetDate(VARIANT* out) const
{
    SYSTEMTIME Time{};
    DWORD Flags = ValueFlags;
    if (Flags & TwoDateFields) {
        // The stamp starts right after the terminator of the display text, so this flag must be
        // set only on a block laid out as DateBlock makes it.
        const WCHAR* Stamp = Value + wcslen(Value) + 1;
        const WCHAR* Colon = wcschr(Stamp, u':');
        if (Colon != NULL) {
            // FILETIME lists its low half first, while the stamp has it after the colon: "5:9"
            // becomes low 9, high 5.
            FILETIME File = {(DWORD)DecimalOf(Colon + 1), (DWORD)DecimalOf(Stamp)};
            if (!FileTimeToSystemTime(&File, &Time))
                return E_FAIL;
            return DateVariant(Time, out);
        }
        // Without a colon there is no stamp to read; the display text may still parse as one of
        // the other two date forms if its flag is set.
        Flags &= ~TwoDateFields;
    }
    if ((Flags & PositionalDate) && ParsePositionalDate(Value, &Time))
        return DateVariant(Time, out);
    if ((Flags & IsoDate) && ParseIsoDate(Value, &Time))
        return DateVariant(Time, out);
    return E_FAIL;
}

// Wraps the value text in a temporary item object as a custom property and returns what that
// item's EnumObjects gives for it. The item is released on return, so only the result in out goes
// to the caller.
HRESULT CItemProperty::GetDocumentTree(VARIANT* out) const
{
    LvComPtr<IDispatch> Item;
    if (FAILED(ItemLibrary_Create(CLSID_ItemObj, Item.Put())))
        return E_UNEXPECTED;
    HRESULT Hr = ItemLibrary_PutLong(Item.Get(), u"TypeNum", 3);
    if (SUCCEEDED(Hr)) {
        VARIANT Name, Text;
        VariantInit(&Name);
        VariantInit(&Text);
        Name.vt = VT_BSTR;
        Name.bstrVal = SysAllocString(u"LVXAttrib DocumentTree");
        VARIANT Type = ItemLibrary_Long(1);
        Text.vt = VT_BSTR;
        Text.bstrVal = SysAllocString(Value);
        // CustomProp(name, type) = text.
        if (FAILED(ItemLibrary_Call(Item.Get(), u"CustomProp", DISPATCH_PROPERTYPUT, {Name, Type, Text}, NULL)))
            Hr = E_FAIL;
        // Both strings were allocated here and are cleared whether or not the put succeeded; Type
        // is a plain number and owns nothing.
        VariantClear(&Name);
        VariantClear(&Text);
    }
    if (SUCCEEDED(Hr)) {
        Hr = ItemLibrary_Call(Item.Get(), u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(0x2000000)}, out);
    }
    return Hr;
}

HRESULT CItemProperty::get_Value(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // The incoming type is a request: a caller that presets VT_I4 gets the value as a number,
    // whatever ValueFlags says. The caller must therefore always initialize the variant. Text that
    // is not a number gives E_FAIL, and no value at all gives E_UNEXPECTED, not the S_FALSE of the
    // other path.
    if (value->vt == VT_I4) {
        if (Value == NULL)
            return E_UNEXPECTED;
        if (!IsNumberText(Value, FALSE))
            return E_FAIL;
        value->lVal = (LONG)DecimalOf(Value);
        return S_OK;
    }
    // Overwrites without freeing, so the caller must not pass a variant that still owns a string
    // or an object.
    VariantInit(value);
    if (Value == NULL)
        return S_FALSE;
    // The order of the tests decides when several kinds are flagged: the tree goes before the
    // dates, the dates before the list, and plain text is what remains. For a list block, plain
    // text means the first value, as GetText stops at its terminator.
    if (ValueFlags & DocumentTree)
        return GetDocumentTree(value);
    if (ValueFlags & (TwoDateFields | PositionalDate | IsoDate))
        return GetDate(value);
    if (ValueFlags & MultiValued) {
        std::vector<std::u16string> Values;
        HRESULT Hr = ListValues(Values);
        if (FAILED(Hr))
            return Hr;
        SAFEARRAY* Array = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)Values.size());
        if (Array == NULL)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < (LONG)Values.size(); i++) {
            LvBstr Element(Values[i].c_str());
            // SafeArrayPutElement stores a copy of the BSTR, so Element keeps its own string to
            // free.
            Hr = Element.Get() != NULL ? SafeArrayPutElement(Array, &i, Element.Get()) : E_OUTOFMEMORY;
            if (FAILED(Hr)) {
                // Destroying the array also frees the elements already stored.
                SafeArrayDestroy(Array);
                return Hr;
            }
        }
        value->vt = VT_ARRAY | VT_BSTR;
        value->parray = Array;
        return S_OK;
    }
    return GetText(Value, value);
}

HRESULT CItemProperty::put_Value(VARIANT value)
{
    // The old value goes before the new one is examined, so after any failure below the property
    // has no value and no flags. A caller that needs the old value must keep it.
    GatewayText_Free(&Value);
    ValueFlags = 0;
    const WCHAR* Text = NULL;
    if (value.vt == VT_I4) {
        char Digits[16];
        snprintf(Digits, sizeof Digits, "%d", (int)value.lVal);
        WString Number(Digits);
        Value = GatewayText_Copy(Number.GetText());
    } else if (value.vt == VT_DATE) {
        Value = DateBlock(value.date);
        ValueFlags = TwoDateFields;
    } else if (value.vt == (VT_ARRAY | VT_BSTR) && value.parray != NULL) {
        DWORD Count = 0;
        HRESULT Hr = S_OK;
        Value = MultiValueBlock(value.parray, &Count, &Hr);
        if (FAILED(Hr))
            return Hr;
        // The count must fit in 16 bits so that it cannot spill into the kind bits above it.
        ValueFlags = Count & MoreValuesMask;
    } else if (TextOf(value, &Text)) {
        Value = GatewayText_Copy(Text);
    } else {
        return E_INVALIDARG;
    }
    // Flags without a block would make GetDate read through a NULL pointer, so a failed copy, such
    // as one of a date, resets them.
    if (Value == NULL) {
        ValueFlags = 0;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CItemProperty::FormatValue(LONG options, const VARIANT* text, VARIANT* out) const
{
    std::vector<std::u16string> Values;
    HRESULT Hr = ListValues(Values);
    if (FAILED(Hr))
        return Hr;
    const WCHAR* Separator = u"";
    BOOL HasText = text != NULL && !Absent(*text);
    if (HasText && !TextOf(*text, &Separator))
        return E_INVALIDARG;
    // With neither a text nor options, each value ends in a line feed, the last one included. With
    // options but no text the separator is empty and the values run together.
    BOOL LineFeeds = !HasText && options == 0;
    std::u16string Result;
    for (size_t i = 0; i < Values.size(); i++) {
        // The separator goes before and after each value; bit 1 drops the very first and bit 2 the
        // very last. For "a", "b" and the text ",", options 0 gives ",a,,b,", 1 gives "a,,b,", 2
        // gives ",a,,b" and 3 gives "a,,b".
        if (!LineFeeds && !(i == 0 && (options & 1)))
            Result += Separator;
        Result += Values[i];
        if (LineFeeds)
            Result += u"\n";
        else if (!(i + 1 == Values.size() && (options & 2)))
            Result += Separator;
    }
    VariantInit(out);
    out->bstrVal = SysAllocStringLen(Result.data(), (UINT)Result.size());
    if (out->bstrVal == NULL)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT CItemProperty::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
{
    // Only a lookup of a single name is handled here; a request that also names arguments goes to
    // the base class. The comparison ignores case, as Automation names do.
    if (cNames == 1 && rgszNames != NULL && rgszNames[0] != NULL && rgDispId != NULL) {
        for (const auto& Own : OwnNames) {
            if (_wcsicmp(rgszNames[0], Own.Name) == 0) {
                rgDispId[0] = Own.Id;
                return S_OK;
            }
        }
    }
    return ItemPropertyBase::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CItemProperty::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    DWORD Count = ValueFlags & MoreValuesMask;
    switch (dispIdMember) {
    case ItemPropertyId_ValueCount:
    case ItemPropertyId_IsMultiValued:
    case ItemPropertyId_HasTwoDateFields:
    case ItemPropertyId_IsDocTree:
    case ItemPropertyId_ValueFlags:
        if (!(wFlags & DISPATCH_PROPERTYGET))
            return E_INVALIDARG;
        if (pVarResult == NULL)
            return E_POINTER;
        VariantInit(pVarResult);
        // A plain text has a count of 0 in its flags but is still one value, so ValueCount reports
        // 1 for it. ValueFlags returns the whole word unchanged: with 0x10003 the count is 3 and
        // the flags 65539.
        if (dispIdMember == ItemPropertyId_ValueCount || dispIdMember == ItemPropertyId_ValueFlags) {
            pVarResult->vt = VT_I4;
            pVarResult->lVal = dispIdMember == ItemPropertyId_ValueFlags ? (LONG)ValueFlags : Count != 0 ? (LONG)Count : 1;
        } else {
            DWORD Bit = dispIdMember == ItemPropertyId_IsMultiValued    ? MultiValued
                        : dispIdMember == ItemPropertyId_HasTwoDateFields ? TwoDateFields
                                                                          : DocumentTree;
            pVarResult->vt = VT_BOOL;
            pVarResult->boolVal = (ValueFlags & Bit) ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
    case ItemPropertyId_FormatValue: {
        if (!(wFlags & DISPATCH_METHOD))
            return E_INVALIDARG;
        if (pVarResult == NULL)
            return E_POINTER;
        // The arguments come last first: options, then the text.
        UINT N = pDispParams != NULL ? pDispParams->cArgs : 0;
        VARIANT Options;
        VariantInit(&Options);
        if (N >= 1 && FAILED(VariantChangeType(&Options, &pDispParams->rgvarg[N - 1], 0, VT_I4)))
            return E_INVALIDARG;
        return FormatValue(N >= 1 ? Options.lVal : 0, N >= 2 ? &pDispParams->rgvarg[N - 2] : NULL, pVarResult);
    }
    default:
        // A number asked for arrives as the caller's VT_I4 result.
        if (dispIdMember == 2 && (wFlags & DISPATCH_PROPERTYGET) && pVarResult != NULL && pVarResult->vt == VT_I4)
            return get_Value(pVarResult);
        return ItemPropertyBase::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                        puArgErr);
    }
}

// An outstanding table is written back first, while the properties still exist to take its texts;
// this also deletes the table.
CItemProperties::~CItemProperties()
{
    if (Table != NULL) {
        WriteBackTable(TRUE);
    }
    if (InfoBlock != NULL)
        GlobalFree(InfoBlock);
    if (Item != NULL)
        Item->Release();
}

HRESULT CItemProperties::AddProperty(CItemProperty** out)
{
    *out = NULL;
    // Entries of an outstanding table are matched to properties by position, so a property added
    // now would shift that match.
    if (Busy)
        return E_UNEXPECTED;
    LvComPtr<CItemProperty> Property;
    Property.Attach(new (std::nothrow) CItemProperty);
    if (!Property)
        return E_OUTOFMEMORY;
    // On success both the collection and the caller hold the new property; on failure the local
    // pointer releases it.
    LV_RETURN_IF_FAILED(Properties.Add(Property.Get()));
    *out = Property.Detach();
    return S_OK;
}

HRESULT CItemProperties::get_ItemProperty(VARIANT Index, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    LONG Slot = 0;
    if (!NumberOf(Index, &Slot))
        return E_FAIL;
    CItemProperty* Property = NULL;
    // An index names a slot, not the n-th property, so a slot that holds nothing fails even when
    // it is below the capacity.
    if (Properties.GetAt((int)Slot, &Property) != S_OK)
        return E_FAIL;
    *value = static_cast<IItemProperty*>(Property);
    return S_OK;
}

HRESULT CItemProperties::get_Count(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Properties.GetCount();
    return S_OK;
}

// Creates the property in the collection first and then fills it. Each argument may be omitted,
// which leaves that part unset.
HRESULT CItemProperties::Add(VARIANT ID, VARIANT Value, VARIANT DisplayName, IDispatch** ItemProperty)
{
    if (ItemProperty != NULL)
        *ItemProperty = NULL;
    LvComPtr<CItemProperty> Property;
    HRESULT Hr = AddProperty(Property.Put());
    if (FAILED(Hr))
        return Hr;
    if (!Absent(ID))
        Hr = Property->put_ID(ID);
    if (SUCCEEDED(Hr) && !Absent(Value))
        Hr = Property->put_Value(Value);
    if (SUCCEEDED(Hr) && !Absent(DisplayName))
        Hr = Property->put_DisplayName(DisplayName);
    if (FAILED(Hr)) {
        // Takes the property out again, so a rejected value does not leave a half-filled entry
        // behind.
        Properties.Remove(Property.Get());
        Property.Reset();
        return Hr;
    }
    // A caller that wants the property gets this reference; otherwise Property releases it and the
    // collection's own keeps the object alive.
    if (ItemProperty != NULL)
        *ItemProperty = static_cast<IItemProperty*>(Property.Detach());
    return S_OK;
}

HRESULT CItemProperties::Clear()
{
    // Dropping the properties now would leave WriteBackTable nothing to give the table's texts to.
    if (Busy)
        return E_UNEXPECTED;
    Properties.DeleteAll();
    return S_OK;
}

HRESULT CItemProperties::Remove(VARIANT Index)
{
    LONG Slot = 0;
    if (!NumberOf(Index, &Slot))
        return E_INVALIDARG;
    return Properties.RemoveAt((int)Slot) == S_OK ? S_OK : E_FAIL;
}

HRESULT CItemProperties::MakeTable(PropertyTable** out)
{
    *out = NULL;
    if (Busy)
        return E_UNEXPECTED;
    auto* Made = new (std::nothrow) PropertyTable;
    if (Made == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Made->FromItemProperties(this, FALSE);
    if (FAILED(Hr)) {
        delete Made;
        return Hr;
    }
    // Set only once the table is filled, so a failed fill does not leave the collection marked
    // busy. The table in out still belongs to the collection: the caller must end its use with
    // WriteBackTable and must not delete it.
    Table = Made;
    Busy = TRUE;
    *out = Made;
    return S_OK;
}

void CItemProperties::WriteBackTable(BOOL freeTable)
{
    if (Table == NULL)
        return;
    DWORD Index = 0;
    // Slots can be empty, so the walk runs to the capacity and Index advances only at a filled
    // one. With slots 0 and 2 filled, entry 0 goes to slot 0 and entry 1 to slot 2. This holds
    // only if the filled slots are the same as when the table was made.
    for (int Slot = 0; Slot < Properties.GetCapacity() && Index < Table->EntryCount; Slot++) {
        LvComPtr<CItemProperty> Property;
        if (Properties.GetAt(Slot, Property.Put()) != S_OK)
            continue;
        GatewayText_Free(&Property->Id);
        GatewayText_Free(&Property->Value);
        GatewayText_Free(&Property->DisplayName);
        Property->Id = Table->Names[Index];
        Property->Value = Table->Values[Index];
        Property->DisplayName = Table->DisplayNames[Index];
        // The flags travel with the value they describe. They can bring in kinds that put_Value
        // does not set, such as positional and ISO dates.
        Property->ValueFlags = Table->Flags[Index];
        // The property now owns these texts; clearing the cells leaves each text with a single
        // owner when the table is deleted.
        Table->Names[Index] = Table->Values[Index] = Table->DisplayNames[Index] = NULL;
        Property.Reset();
        Index++;
    }
    Busy = FALSE;
    if (freeTable) {
        delete Table;
        Table = NULL;
    }
}

// Takes ownership of the block, which must come from GlobalAlloc since it is released with
// GlobalFree. NULL just drops the one held.
void CItemProperties::TakeInfoBlock(BYTE* block)
{
    if (InfoBlock != NULL)
        GlobalFree(InfoBlock);
    InfoBlock = block;
}

HRESULT CItemProperties::get_ItemObject(IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    BYTE* Built = NULL;
    // A block held from TakeInfoBlock is used as it is, without looking at the properties;
    // otherwise one is built from them.
    const BYTE* Block = InfoBlock;
    if (Block == NULL) {
        PropertyTable* Made = NULL;
        HRESULT Hr = MakeTable(&Made);
        if (FAILED(Hr))
            return Hr;
        int Result = PropertyTable_BuildInfo(*Made, &Built);
        // Must run before the result is tested: on an early return Busy would stay set, and later
        // calls of AddProperty, Clear and MakeTable would give E_UNEXPECTED.
        WriteBackTable(TRUE);
        if (Result != 0 || Built == NULL)
            return E_FAIL;
        Block = Built;
    }
    VARIANT Record;
    VariantInit(&Record);
    HRESULT Hr = LvxInfoBlock_ToVariant(Block, &Record);
    // Only a block built here is freed; InfoBlock remains the collection's.
    if (Built != NULL)
        GlobalFree(Built);
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IDispatch> Object;
    Hr = ItemLibrary_Create(CLSID_ItemObj, Object.Put());
    if (SUCCEEDED(Hr)) {
        LONG Word = 0;
        Hr = ItemLibrary_SetRecord(Object.Get(), Record, &Word);
        // The call can succeed while the item refuses the record, so the word is tested as well
        // and the object is then dropped.
        if (SUCCEEDED(Hr) && Word != 0)
            Hr = E_FAIL;
        if (SUCCEEDED(Hr))
            *value = Object.Detach();
    }
    VariantClear(&Record);
    return Hr;
}

HRESULT CItemProperties::CopyTo(IDispatch* DestProps)
{
    if (DestProps == NULL)
        return E_FAIL;
    LvComPtr<IItemProperties> Target;
    if (FAILED(DestProps->QueryInterface(IID_IItemProperties, Target.PutVoid())))
        return E_FAIL;
    // Only an object of this class takes the same property objects.
    auto* Destination = dynamic_cast<CItemProperties*>(Target.Get());
    // The source itself is refused as a destination, because clearing it would empty the list
    // about to be copied. A busy destination fails too, through its Clear.
    HRESULT Hr = Destination != NULL && Destination != this ? Destination->Clear() : E_FAIL;
    for (int Slot = 0; SUCCEEDED(Hr) && Slot < Properties.GetCapacity(); Slot++) {
        LvComPtr<CItemProperty> Property;
        if (Properties.GetAt(Slot, Property.Put()) != S_OK)
            continue;
        // The destination gets the same property objects, not copies, so a later change through
        // one collection shows in the other. Empty source slots are skipped. If an Add fails, the
        // properties added so far stay in the destination.
        Hr = Destination->Properties.Add(Property.Get());
    }
    return SUCCEEDED(Hr) ? S_OK : E_FAIL;
}
