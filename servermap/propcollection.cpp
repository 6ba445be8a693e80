/*
 * Keeps an ordered list of typed text properties in memory and stores it under one registry key of
 * the current user. Load empties the list and rebuilds it from numbered subkeys; Save rewrites the
 * whole key through Write, or only counts the request when the server options defer registry work,
 * and Flush then carries it out. Bind must supply the server index, options and id first, because
 * KeyPath builds the key's path from them. The list holds one reference to each property, and
 * callers of Add, Find and Next receive their own. A single cursor is shared by Add, Remove, Reset
 * and Next.
 */
#include "servermap/propcollection.h"

#include "servermap/keypaths.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <new>

namespace {

// Next reports this through Result with S_OK when it hands out the last item, and with S_FALSE
// when there was no item to hand out.
constexpr LONG NoMoreItems = 0x103;
// Bit of the server options that keeps Load and Save away from the registry; Flush does not look
// at it.
constexpr DWORD DeferRegistry = 0x80000000;

// The decimal number at the text, with an optional sign; 0 without digits.
LONG DecimalAt(const WCHAR* text)
{
    bool Negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        text++;
    // Unsigned, so that a long run of digits wraps instead of overflowing a signed type. "-12"
    // gathers 12 here and comes back as 0 - 12, which is -12.
    ULONG Value = 0;
    for (; *text >= u'0' && *text <= u'9'; text++)
        Value = Value * 10 + (ULONG)(*text - u'0');
    return (LONG)(Negative ? 0 - Value : Value);
}

// Copies up to the first zero character and ignores any BSTR length, so plain zero-terminated
// arrays can be passed as well, as Load does.
std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : std::u16string(); }

// A REG_SZ value of at most chars characters into a new BSTR; NULL when missing.
BSTR ReadText(HKEY key, const WCHAR* name, DWORD chars)
{
    // One zeroed character more than the query may fill, so the text is terminated even if the
    // stored data is not. With chars 1024 the buffer has 1025 characters and the query may write
    // 2048 bytes; longer data makes the query fail and gives NULL.
    std::vector<WCHAR> Buffer(chars + 1, 0);
    DWORD Type = 0, Bytes = chars * sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &Type, (BYTE*)Buffer.data(), &Bytes) != ERROR_SUCCESS || Type != REG_SZ)
        return NULL;
    return SysAllocString(Buffer.data());
}

LSTATUS WriteText(HKEY key, const WCHAR* name, BSTR text)
{
    // NULL is stored as empty text, so a NULL field comes back from Load as an empty string; Find,
    // Remove and GetVarValue treat the two alike.
    const WCHAR* Value = text != NULL ? text : u"";
    // The size is in bytes and includes the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)Value, (DWORD)(wcslen(Value) + 1) * sizeof(WCHAR));
}

// Subkey of the property at a position, counted from 0: "Prop0", "Prop1". Write and Load must both
// use it, as the number is what preserves the order.
std::u16string PropKeyName(size_t index)
{
    std::string Digits = "Prop" + std::to_string(index);
    return std::u16string(Digits.begin(), Digits.end());
}

}  // namespace

CCustomProp::~CCustomProp()
{
    // Fields that were never set are NULL, which SysFreeString accepts.
    for (BSTR Field : {ID, Name, Description, Value})
        SysFreeString(Field);
    delete Attributes;
}

HRESULT CCustomProp::Get(BSTR field, BSTR* out) { return Bstr_CopyChecked(field, out); }

HRESULT CCustomProp::Put(BSTR& field, BSTR value) { return LvBstr::Assign(field, value) ? S_OK : E_OUTOFMEMORY; }

// Hands out the stored text as a string whatever Flags says, with empty text for a NULL Value; the
// typed form comes from GetVarValue.
HRESULT CCustomProp::get_Value(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(Value != NULL ? Value : u"");
    return value->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCustomProp::put_Value(VARIANT value)
{
    // Empty and null variants clear the value rather than being converted to text.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL)
        return Put(Value, NULL);
    LvVariant Text;
    // Every other type is stored as its text, so the number 5 becomes "5". If the conversion
    // fails, its error is returned and the old value stays.
    LV_RETURN_IF_FAILED(VariantChangeType(Text.Get(), &value, 0, VT_BSTR));
    return Put(Value, Text.Value.bstrVal);
}

HRESULT CCustomProp::get_Flags(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = Flags;
    return S_OK;
}

HRESULT CCustomProp::put_Flags(LONG value)
{
    Flags = value;
    return S_OK;
}

HRESULT CCustomProp::get_Attribute(BSTR name, BSTR* value)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(value));
    // Tells a property that never had an attribute (E_UNEXPECTED) from one that lacks just this
    // name (E_INVALIDARG below).
    if (Attributes == nullptr)
        return E_UNEXPECTED;
    for (const auto& Attribute : *Attributes)
        if (Attribute.first == TextOf(name))
            return Get((BSTR)Attribute.second.c_str(), value);
    return E_INVALIDARG;
}

HRESULT CCustomProp::put_Attribute(BSTR name, BSTR value)
{
    if (Attributes == nullptr) {
        Attributes = new (std::nothrow) std::vector<std::pair<std::u16string, std::u16string>>;
        if (Attributes == nullptr)
            return E_OUTOFMEMORY;
    }
    // An existing name has its value replaced in place, so names stay unique and keep their order.
    // The comparison is case-sensitive.
    for (auto& Attribute : *Attributes)
        if (Attribute.first == TextOf(name)) {
            Attribute.second = TextOf(value);
            return S_OK;
        }
    Attributes->emplace_back(TextOf(name), TextOf(value));
    return S_OK;
}

HRESULT CCustomProp::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
{
    // The name is matched without regard to case, and only when asked for alone; all other
    // requests go to the base class.
    if (cNames == 1 && rgszNames != NULL && rgszNames[0] != NULL && _wcsicmp(rgszNames[0], u"VarValue") == 0) {
        *rgDispId = DispidVarValue;
        return S_OK;
    }
    return CustomPropBase::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CCustomProp::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // DispidVarValue is 0x20001, so the mask leaves 0x20000 and the call is handled here, while
    // ids with both bits clear go to the base class. Negative ids such as -4 have both bits set
    // and end in E_INVALIDARG.
    if ((dispIdMember & 0x30000) == 0)
        return CustomPropBase::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                      puArgErr);
    if (dispIdMember != DispidVarValue || (wFlags & DISPATCH_PROPERTYGET) == 0 || pVarResult == NULL)
        return E_INVALIDARG;
    return GetVarValue(pVarResult);
}

// Converts the stored text on each call, so a change to Flags takes effect at once. The bits are
// tested in the order integer, boolean, date, and the first one set wins; without any of them the
// result is a string. A missing or empty value gives VT_EMPTY with S_OK.
HRESULT CCustomProp::GetVarValue(VARIANT* out) const
{
    VariantInit(out);
    if (Value == NULL || *Value == 0)
        return S_OK;
    if (Flags & CustomPropInteger) {
        out->vt = VT_I4;
        out->lVal = (LONG)DecimalAt(Value);
    } else if (Flags & CustomPropBoolean) {
        out->vt = VT_BOOL;
        // Only the number counts: "1" is true, while text without leading digits, such as "yes",
        // reads as 0 and is false.
        out->boolVal = DecimalAt(Value) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (Flags & CustomPropDate) {
        // month/day/year hour:minute:second at fixed places.
        out->vt = VT_NULL;
        // The layout "01/31/2024 13:45:09" has 19 characters. Anything shorter stays VT_NULL, and
        // the check keeps the fixed offsets below inside the text.
        if (wcslen(Value) < 19)
            return S_OK;
        SYSTEMTIME Time = {};
        // DecimalAt stops at the first character that is not a digit, so each part ends at its
        // separator. In "01/31/2024 13:45:09" offsets 0, 3, 6, 11, 14 and 17 yield 1, 31, 2024,
        // 13, 45 and 9.
        Time.wMonth = (WORD)DecimalAt(Value);
        Time.wDay = (WORD)DecimalAt(Value + 3);
        Time.wYear = (WORD)DecimalAt(Value + 6);
        Time.wHour = (WORD)DecimalAt(Value + 11);
        Time.wMinute = (WORD)DecimalAt(Value + 14);
        Time.wSecond = (WORD)DecimalAt(Value + 17);
        DATE Date;
        // Parts out of range leave the VT_NULL set above, still with S_OK, so callers must look at
        // the type and not just at the result.
        if (Time.wMonth >= 1 && Time.wMonth <= 12 && Time.wDay >= 1 && Time.wDay <= 31 && Time.wHour < 24 &&
            Time.wMinute < 60 && Time.wSecond < 60 && SystemTimeToVariantTime(&Time, &Date)) {
            out->vt = VT_DATE;
            out->date = Date;
        }
    } else {
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(Value);
        if (out->bstrVal == NULL) {
            out->vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

CPropCollection::~CPropCollection()
{
    LONG Result;
    Close(&Result);
    SysFreeString(m_id);
    SysFreeString(m_name);
}

// Changes only which key later loads and saves use; the items already in memory stay.
void CPropCollection::Bind(DWORD serverIndex, DWORD serverOptions, const WCHAR* id)
{
    m_serverIndex = serverIndex;
    m_serverOptions = serverOptions;
    SysFreeString(m_id);
    m_id = id != NULL ? SysAllocString(id) : NULL;
}

// Path of the key below HKEY_CURRENT_USER, worked out anew on each call from the current binding.
// It is empty when the server index and id lead to no path; Load then finds nothing and Write
// fails.
std::u16string CPropCollection::KeyPath() const
{
    ServerMapKeyPath Path(m_serverIndex, m_id != NULL ? m_id : u"");
    return Path.HasPath() ? LVClientRegistryKey(Path.Path.c_str()).GetPath() : std::u16string();
}

HRESULT CPropCollection::get_Length(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_items.size();
    return S_OK;
}

HRESULT CPropCollection::get_Name(BSTR* value) { return Bstr_CopyChecked(m_name, value); }

HRESULT CPropCollection::put_Name(BSTR value)
{
    SysFreeString(m_name);
    m_name = value != NULL ? SysAllocString(value) : NULL;
    return S_OK;
}

HRESULT CPropCollection::get_ID(BSTR* value)
{
    return Bstr_CopyChecked(m_id, value);
}

HRESULT CPropCollection::put_ID(BSTR value)
{
    Bind(m_serverIndex, m_serverOptions, value);
    return S_OK;
}

// Appends without looking for an equal ID. Find and Remove work on the first match, so a later
// duplicate is reached only by enumeration until the earlier one is removed.
HRESULT CPropCollection::Add(BSTR ID, ICustomProp** Item)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Item));
    auto* Prop = new (std::nothrow) CCustomProp;
    if (Prop == nullptr)
        return E_OUTOFMEMORY;
    Prop->put_ID(ID);
    m_items.push_back(Prop);
    // The cursor goes to the new item, so a following Next returns it; enumerating from the start
    // needs Reset.
    m_cursor = (int)m_items.size() - 1;
    // The first reference belongs to the list, this one to the caller.
    Prop->AddRef();
    *Item = Prop;
    return S_OK;
}

HRESULT CPropCollection::Find(BSTR ID, ICustomProp** Item)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Item));
    // Exact, case-sensitive match. Items without an ID are skipped, so an empty or NULL ID finds
    // nothing.
    for (CCustomProp* Prop : m_items)
        if (Prop->ID != NULL && *Prop->ID != 0 && ID != NULL && wcscmp(Prop->ID, ID) == 0) {
            Prop->AddRef();
            *Item = Prop;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT CPropCollection::Remove(BSTR ID)
{
    for (size_t i = 0; i < m_items.size(); i++) {
        CCustomProp* Prop = m_items[i];
        if (Prop->ID == NULL || *Prop->ID == 0 || ID == NULL || wcscmp(Prop->ID, ID) != 0)
            continue;
        Prop->Release();
        m_items.erase(m_items.begin() + (ptrdiff_t)i);
        // The item after the removed one has moved into its place and becomes the next one.
        // Removing index 1 of 3 leaves the cursor at 1, on the former third item; removing the
        // last item leaves -1.
        m_cursor = i < m_items.size() ? (int)i : -1;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CPropCollection::Reset(LONG* Result)
{
    if (Result == NULL)
        return E_POINTER;
    if (m_items.empty()) {
        *Result = NoMoreItems;
        m_cursor = -1;
        return S_FALSE;
    }
    m_cursor = 0;
    m_position = 1;
    *Result = 0;
    return S_OK;
}

// Returns the item at the cursor and looks ahead. With two items after Reset, the first call gives
// item 0 with Result 0, the second gives item 1 with Result already NoMoreItems, and the third
// gives S_FALSE and a NULL item.
HRESULT CPropCollection::Next(LONG* Result, ICustomProp** Item)
{
    if (Result == NULL || Item == NULL)
        return E_POINTER;
    *Result = NoMoreItems;
    *Item = NULL;
    if (m_cursor < 0 || m_cursor >= (int)m_items.size()) {
        m_cursor = -1;
        return S_FALSE;
    }
    CCustomProp* Prop = m_items[(size_t)m_cursor];
    Prop->AddRef();
    *Item = Prop;
    // Position of the item just returned, counted from 1.
    m_position = m_cursor + 1;
    m_cursor++;
    if (m_cursor < (int)m_items.size())
        *Result = 0;
    return S_OK;
}

HRESULT CPropCollection::get_NextItem(ICustomProp** value)
{
    LONG Result = 0;
    HRESULT Hr = Next(&Result, value);
    // There is no Result to carry the look-ahead, so the last item comes with S_FALSE. A caller
    // must test the item for NULL to tell it from the end of the list.
    return Hr == S_OK && Result == NoMoreItems ? S_FALSE : Hr;
}

HRESULT CPropCollection::get_NextPos(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = m_position < 0 ? 0 : m_position;
    return S_OK;
}

HRESULT CPropCollection::Close(LONG* Result)
{
    // Drops only the list's references; an item still held by a caller lives on outside the
    // collection.
    for (CCustomProp* Prop : m_items)
        Prop->Release();
    m_items.clear();
    m_cursor = -1;
    m_position = -1;
    if (Result != NULL)
        *Result = 0;
    return S_OK;
}

HRESULT CPropCollection::Load(LONG* Result)
{
    if (Result == NULL)
        return E_POINTER;
    // Empties the list and sets Result to 0. The cursor becomes -1 and stays there through the
    // load, so Reset is needed before Next.
    Close(Result);
    if (m_serverOptions & DeferRegistry) {
        // Saves counted so far are forgotten together with the items they were meant for.
        m_deferredSaves = 0;
        return S_OK;
    }
    std::u16string Path = KeyPath();
    HKEY Key;
    // A missing key is not an error: the collection is empty, S_OK is returned and the earlier
    // name is kept.
    if (Path.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return S_OK;
    DWORD Count = 0, Type = 0, Bytes = sizeof Count;
    if (RegQueryValueExW(Key, u"Count", NULL, &Type, (BYTE*)&Count, &Bytes) != ERROR_SUCCESS || Type != REG_DWORD)
        Count = 0;
    SysFreeString(m_name);
    m_name = ReadText(Key, NULL, 511);
    HRESULT Hr = S_OK;
    for (DWORD i = 0; i < Count && Hr == S_OK; i++) {
        HKEY One;
        LSTATUS Status = RegOpenKeyExW(Key, PropKeyName(i).c_str(), 0, KEY_READ, &One);
        // Count promised this subkey, so a failure to open it stops the load with S_FALSE and the
        // status in Result. The items read before it remain in the list.
        if (Status != ERROR_SUCCESS) {
            *Result = Status;
            Hr = S_FALSE;
            break;
        }
        auto* Prop = new (std::nothrow) CCustomProp;
        if (Prop == nullptr) {
            RegCloseKey(One);
            Hr = E_OUTOFMEMORY;
            break;
        }
        Prop->ID = ReadText(One, NULL, 1024);
        Prop->Name = ReadText(One, u"Name", 1024);
        Prop->Value = ReadText(One, u"Value", 1024);
        Prop->Description = ReadText(One, u"Description", 1024);
        DWORD Flags = 0;
        Bytes = sizeof Flags;
        if (RegQueryValueExW(One, u"Flags", NULL, &Type, (BYTE*)&Flags, &Bytes) == ERROR_SUCCESS && Type == REG_DWORD)
            Prop->Flags = (LONG)Flags;
        // This ID is typed as a date even if the stored flags lack the bit; an integer or boolean
        // bit would still win in GetVarValue.
        if (Prop->ID != NULL && wcscmp(Prop->ID, u"passwordExpiration") == 0)
            Prop->Flags |= CustomPropDate;
        HKEY Extra;
        if (RegOpenKeyExW(One, u"ex", 0, KEY_READ, &Extra) == ERROR_SUCCESS) {
            for (DWORD v = 0; v < 1024; v++) {
                WCHAR ValueName[256];
                WCHAR Data[1025] = {};
                // RegEnumValueW overwrites both sizes, so they are set again for each value. 2048
                // bytes fill 1024 of the 1025 zeroed characters, which leaves a terminator.
                DWORD NameChars = 256, DataBytes = 2048;
                if (RegEnumValueW(Extra, v, ValueName, &NameChars, NULL, &Type, (BYTE*)Data, &DataBytes) !=
                    ERROR_SUCCESS)
                    break;
                if (Type == REG_SZ)
                    Prop->put_Attribute((BSTR)ValueName, (BSTR)Data);
            }
            RegCloseKey(Extra);
        }
        RegCloseKey(One);
        m_items.push_back(Prop);
    }
    RegCloseKey(Key);
    return Hr;
}

HRESULT CPropCollection::Save(LONG* Result)
{
    if (m_serverOptions & DeferRegistry) {
        // Only whether the count is zero matters to Flush, so many deferred saves end in one write
        // of the then current state.
        m_deferredSaves++;
        return S_OK;
    }
    return Write(Result);
}

HRESULT CPropCollection::Flush(LONG* Result) { return m_deferredSaves == 0 ? S_FALSE : Write(Result); }

HRESULT CPropCollection::Write(LONG* Result)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Result));
    m_deferredSaves = 0;
    std::u16string Path = KeyPath();
    if (Path.empty())
        return E_FAIL;
    // The old tree goes first, so that removed items, attributes and higher numbered subkeys do
    // not survive. The result is not checked because the key may not exist yet.
    RegDeleteTreeW(HKEY_CURRENT_USER, Path.c_str());
    HKEY Key;
    LSTATUS Status = RegCreateKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL);
    if (Status != ERROR_SUCCESS) {
        *Result = Status;
        return S_FALSE;
    }
    HRESULT Hr = S_OK;
    for (size_t i = 0; i < m_items.size() && Hr == S_OK; i++) {
        const CCustomProp* Prop = m_items[i];
        HKEY One;
        Status = RegCreateKeyExW(Key, PropKeyName(i).c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &One, NULL);
        // The NULL name is the subkey's default value, which holds the ID; Load reads these four
        // texts back under the same names.
        const std::pair<const WCHAR*, BSTR> Texts[] = {
            {NULL, Prop->ID}, {u"Name", Prop->Name}, {u"Value", Prop->Value}, {u"Description", Prop->Description}};
        // The status check keeps One unused when its key could not be created, and keeps the first
        // error from being overwritten.
        for (const auto& Text : Texts)
            if (Status == ERROR_SUCCESS)
                Status = WriteText(One, Text.first, Text.second);
        if (Status != ERROR_SUCCESS) {
            *Result = Status;
            Hr = S_FALSE;
        } else {
            DWORD Flags = (DWORD)Prop->Flags;
            RegSetValueExW(One, u"Flags", 0, REG_DWORD, (const BYTE*)&Flags, sizeof Flags);
            HKEY Extra;
            if (Prop->Attributes != nullptr && !Prop->Attributes->empty() &&
                RegCreateKeyExW(One, u"ex", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Extra, NULL) == ERROR_SUCCESS) {
                for (const auto& Attribute : *Prop->Attributes)
                    WriteText(Extra, Attribute.first.c_str(), (BSTR)Attribute.second.c_str());
                RegCloseKey(Extra);
            }
            RegCloseKey(One);
        }
    }
    // Count is written last and only after every item succeeded. A new key left by an aborted
    // write has no Count, which Load reads as 0 items.
    if (Hr == S_OK) {
        DWORD Count = (DWORD)m_items.size();
        RegSetValueExW(Key, u"Count", 0, REG_DWORD, (const BYTE*)&Count, sizeof Count);
        WriteText(Key, NULL, m_name);
    }
    RegCloseKey(Key);
    return Hr;
}
