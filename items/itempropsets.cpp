// The sets of properties an item holds or can hold: the masks of its core
// and class properties, and the masks left out of its loads.
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/itempropsets.h"
#include "items/itemversion.h"
#include "lvgateway.h"
#include "items/propvalues.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"

#include <string>

namespace {
// Stands for all custom properties together: a core mask can only say that there are some. Their
// names come from GetCorePropNames.
constexpr DWORD CustomBit = 0x1;
// Bits 0x2 to 0x8000 plus 0x40000, 0x80000 and 0x100000. CustomBit and ClientDataBit are left out
// since both depend on a condition, and 0x20000 is not a core id here.
constexpr DWORD AllCoreIds = 0x1CFFFE;
constexpr DWORD ClientDataBit = 0x10000;
constexpr DWORD ClientDataVersion = 0x30000;
constexpr DWORD AclBit = 0x800;
// A bit of m_options, not a core id, though 0x100000 is also the value of one in the masks below.
constexpr DWORD OptPreloadCustom = 0x100000;
// Joined to a schema type number when the value handed to put_CustomProp is a list of values.
constexpr LONG MultiValuedType = (LONG)0x80000000;
// Classification flags of the named properties that count as custom ones.
constexpr DWORD NamesOfAnyItem = 0xFFFFFFFF;
// Lacks 0x20000 against NamesOfAnyItem; NamesHeld lacks 0x100000 as well. LvClassifyPropName takes
// these as its flags, so they decide which names set CustomBit.
constexpr DWORD NamesOfTypedItem = 0xFFFDFFFF;
constexpr DWORD NamesHeld = 0xFFEDFFFF;

// The class properties every item of a header type can have.
const struct {
    // The top four bits of a mask are the class part shared by its ids, the lower 28 one bit per
    // property. Type 5 has 0x20000012, which is the ids 0x20000002 and 0x20000010 joined. Types 4
    // and 12 have no row although get_PropIds tests held properties for them.
    int Type;
    DWORD Mask;
} AllClassIds[] = {
    {1, 0xE0000066},  {2, 0x4000001E},  {3, 0x80001CDE}, {5, 0x20000012}, {6, 0xC0000012}, {7, 0xA0000002},
    {10, 0x300001FE}, {14, 0x100006FE}, {15, 0x90000002}, {19, 0xB0000040}, {20, 0x70000002},
};

// A true boolean, or 255 as a two- or four-byte integer, asks for everything possible. Other
// numbers, such as 1, do not, and neither does an empty VARIANT, which the callers treat as a full
// look at what is held.
bool AsksForAll(const VARIANT& WantAllIds)
{
    return (WantAllIds.vt == VT_BOOL && WantAllIds.boolVal != VARIANT_FALSE) ||
           (WantAllIds.vt == VT_I4 && WantAllIds.lVal == 255) || (WantAllIds.vt == VT_I2 && WantAllIds.iVal == 255);
}

bool HasText(CItemObj* Item, DWORD Id, bool NonEmpty = false)
{
    // A text that is present but blank counts as held unless NonEmpty is set.
    WString Text;
    return GetStringProp(Item, Id, Text) == 0 && (!NonEmpty || !Text.IsEmpty());
}

// Value is meaningful only when the result is true, so callers test the result first in the same
// condition.
bool HasNumber(CItemObj* Item, DWORD Id, LONG& Value) { return GetNumberProp(Item, Id, &Value) == 0; }

bool HasNumber(CItemObj* Item, DWORD Id)
{
    LONG Value;
    return HasNumber(Item, Id, Value);
}

bool HasUser(CItemObj* Item, DWORD Id)
{
    LONG Number;
    WString Name;
    return GetUserProp(Item, Id, &Number, Name) == 0;
}

int HeaderType(CItemObj* Item) { return (int)GetHeader(Item, LvxAtClass, 2); }
}

int GetCorePropNames(CItemObj* item, WString& names, DWORD* mask, DWORD flags)
{
    // The names are cleared first, so an item without a record or with an unreadable one yields no
    // names and length 0, and *mask keeps what the caller put there.
    names.Clear();
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    if (Editor == NULL)
        return 0;
    std::u16string Joined;
    const WCHAR* Name;
    // At is the walk's position and is moved on by LvxInfoEditor_NextProperty; 0 ends the loop.
    // Only names classified as 1 under the given flags are joined, so two hits "a" and "b" give
    // "a,b" and the length 3.
    for (int At = LvxInfoEditor_FirstProperty(Editor); At != 0;)
        if (LvxInfoEditor_NextProperty(Editor, &Name, &At) != NULL && Name != NULL &&
            LvClassifyPropName(Name, flags) == 1)
            Joined += (Joined.empty() ? u"" : u",") + std::u16string(Name);
    LvxInfoEditor_Close(Editor);
    // The bit is added to *mask and never cleared, so the caller must start from a mask of its
    // own.
    if (!Joined.empty())
        *mask |= CustomBit;
    names.Assign(Joined.c_str());
    return (int)Joined.size();
}

DWORD GetCorePropMask(CItemObj* item, bool full)
{
    DWORD Mask = 0;
    // These texts count even when blank, because HasText is called without NonEmpty.
    for (DWORD Id : {0x2u, 0x4u, 0x8u, 0x10u, ClientDataBit})
        Mask |= HasText(item, Id) ? Id : 0;
    LONG Value;
    // A stored 0 counts as not held here, while for 0x2000 below the presence of the number is
    // enough.
    if (HasNumber(item, 0x40000, Value) && Value != 0)
        Mask |= 0x40000;
    Mask |= HasNumber(item, 0x2000) ? 0x2000 : 0;
    // The one place in this mask where an exclusion is applied: an excluded 0x800 is not even
    // looked up. The other excluded bits stay in the result. LvxInfo_HasProp answers 0 for a
    // property that is present.
    if (HeaderType(item) >= 2 && !(item->m_excludedCoreProps & AclBit) && LvxInfo_HasProp(item->m_infoBlock, AclBit) == 0)
        Mask |= AclBit;
    // The part left out of the short answer: users, which need a number and name lookup, then
    // properties tested by presence, then numbers of which any value counts.
    if (full) {
        for (DWORD Id : {0x40u, 0x200u, 0x400u})
            Mask |= HasUser(item, Id) ? Id : 0;
        for (DWORD Id : {0x80u, 0x100u})
            Mask |= LvxInfo_HasProp(item->m_infoBlock, Id) == 0 ? Id : 0;
        for (DWORD Id : {0x80000u, 0x100000u})
            Mask |= HasNumber(item, Id) ? Id : 0;
    }
    return Mask;
}

// Three answers by argument: a request for all gives what the type can have, an empty VARIANT the
// full set held, and any other value the short set held. Unlike get_PropIds, it refuses no
// argument type.
HRESULT CItemObj::get_CorePropIds(VARIANT WantAllIds, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    int Type = HeaderType(this);
    DWORD Mask;
    WString Names;
    DWORD Named = 0;
    if (AsksForAll(WantAllIds)) {
        // Types 0 and 1 have no fixed core ids. Others get 0x1CFFFE, and from server version
        // 0x30000 on also 0x10000, together 0x1DFFFE.
        Mask = Type <= 1 ? 0 : GetServerVersion(this) >= ClientDataVersion ? AllCoreIds | ClientDataBit : AllCoreIds;
        GetCorePropNames(this, Names, &Named, Type <= 1 ? NamesOfAnyItem : NamesOfTypedItem);
        LONG Preloaded = 0;
        // With this option the question changes the item: PreloadCustomProps writes empty values
        // for schema entries the item lacks. A schema that yields at least one counted entry then
        // sets the bit even if no name was found before.
        if ((m_options & OptPreloadCustom) && PreloadCustomProps(VARIANT_TRUE, &Preloaded) == S_OK && Preloaded > 0)
            Named |= CustomBit;
    } else {
        Mask = GetCorePropMask(this, WantAllIds.vt == VT_EMPTY);
        GetCorePropNames(this, Names, &Named, NamesHeld);
    }
    // Only the custom bit is filtered here; other exclusions remain the business of the caller, as
    // in LvApplyExclusions.
    if (!(m_excludedCoreProps & CustomBit))
        Mask |= Named & CustomBit;
    *pVal = (LONG)Mask;
    return S_OK;
}

HRESULT CItemObj::get_PropIds(VARIANT WantAllIds, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // Other VARIANT types are refused before the record is looked at, so E_INVALIDARG comes ahead
    // of E_UNEXPECTED.
    if (WantAllIds.vt != VT_EMPTY && WantAllIds.vt != VT_I2 && WantAllIds.vt != VT_I4 && WantAllIds.vt != VT_BOOL)
        return E_INVALIDARG;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    int Type = HeaderType(this);
    *pVal = 0;
    if (AsksForAll(WantAllIds)) {
        // A type without a row leaves 0 and still returns S_OK. The held values play no part in
        // this answer.
        for (const auto& Row : AllClassIds)
            if (Row.Type == Type)
                *pVal = (LONG)Row.Mask;
        return S_OK;
    }
    bool Full = WantAllIds.vt == VT_EMPTY;
    DWORD Mask = 0;
    LONG Value;
    // The four helpers add an id to Mask when its test holds. Ids carry their class bits, so
    // joining 0x80000004 and 0x80000008 gives 0x8000000C, and a mask with nothing held is plain 0
    // without class bits. This one wants a text that is not blank.
    auto Text = [&](DWORD Id) { Mask |= HasText(this, Id, true) ? Id : 0; };
    // Rejects just -1, so 0 and other negative numbers count as held.
    auto NotMinusOne = [&](DWORD Id) { Mask |= HasNumber(this, Id, Value) && Value != -1 ? Id : 0; };
    // Rejects every negative number, so 0 is the lowest value that counts.
    auto NotNegative = [&](DWORD Id) { Mask |= HasNumber(this, Id, Value) && Value >= 0 ? Id : 0; };
    // Tests the record for the property without reading its value.
    auto Present = [&](DWORD Id) { Mask |= LvxInfo_HasProp(m_infoBlock, Id) == 0 ? Id : 0; };
    // Shared by types 3 and 4, which use the same 0x8 class ids. Four quick tests run each time,
    // the rest only for an empty argument.
    auto Document = [&]() {
        Text(0x80000004), Text(0x80000008);
        NotNegative(0x80000010), NotNegative(0x80001000);
        if (Full) {
            Text(0x80000080), Text(0x80000002), Text(0x80000200);
            NotMinusOne(0x80000040), NotNegative(0x80000400);
            Mask |= HasUser(this, 0x80000800) ? 0x80000800 : 0;
        }
    };
    switch (Type) {
    case 1:
        if (Full) {
            NotMinusOne(0xE0000002);
            // Blank texts count for type 1, unlike those tested through the Text helper.
            for (DWORD Id : {0xE0000004u, 0xE0000008u, 0xE0000010u, 0xE0000040u})
                Mask |= HasText(this, Id) ? Id : 0;
            Present(0xE0000020);
        }
        break;
    case 2:
        Text(0x40000002), Text(0x40000004), Text(0x40000008);
        if (Full)
            NotMinusOne(0x40000010);
        break;
    case 3:
        Document();
        break;
    case 4:
        // Type 4 is type 3 plus this id; type 12 below has this id alone.
        Text(0x80000100);
        Document();
        break;
    case 5:
        Present(0x20000002);
        if (Full)
            NotMinusOne(0x20000010);
        break;
    case 6:
        Present(0xC0000002);
        if (Full)
            NotMinusOne(0xC0000010);
        break;
    case 7:
        Text(0xA0000002);
        break;
    case 10:
        for (DWORD Id : {0x30000002u, 0x30000004u, 0x30000008u, 0x30000010u, 0x30000020u, 0x30000040u, 0x30000100u})
            Present(Id);
        Text(0x30000080);
        break;
    case 12:
        Text(0x80000100);
        break;
    case 14:
        for (DWORD Id : {0x10000080u, 0x10000002u, 0x10000004u, 0x10000100u, 0x10000400u, 0x10000008u, 0x10000010u,
                         0x10000020u})
            Text(Id);
        break;
    default:
        break;
    }
    *pVal = (LONG)Mask;
    return S_OK;
}

HRESULT CItemObj::get_ExcludedProps(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_excludedProps;
    return S_OK;
}

HRESULT CItemObj::put_ExcludedProps(LONG newVal)
{
    // Stored unchecked. The top four bits name the class the lower bits belong to; 0 there makes
    // them apply to every class, as FillPropertyIds and LvApplyExclusions read it.
    m_excludedProps = (DWORD)newVal;
    return S_OK;
}

HRESULT CItemObj::get_ExcludedCoreProps(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (LONG)m_excludedCoreProps;
    return S_OK;
}

HRESULT CItemObj::put_ExcludedCoreProps(LONG newVal)
{
    // These bits are flat, without a class part; 0x1 excludes the custom properties as a whole.
    m_excludedCoreProps = (DWORD)newVal;
    return S_OK;
}

HRESULT FillPropertyIds(CItemObj* item, IPropertyIDs* list, bool skipCore)
{
    // Adds an entry without a type and hands back its IPropertyID with a reference the caller's
    // pointer releases.
    auto Add = [&](VARIANT id, IPropertyID** element) {
        VARIANT NoType;
        VariantInit(&NoType);
        LvComPtr<IDispatch> Made;
        HRESULT Hr = list->Add(id, NoType, Made.Put());
        if (SUCCEEDED(Hr) && Made)
            Hr = Made->QueryInterface(IID_IPropertyID, (void**)element);
        return Hr;
    };
    // Stays empty for the custom properties: their entries are added blank and get their name
    // through put_Text. From the core ids on it holds a number.
    VARIANT Id;
    VariantInit(&Id);
    // The custom properties by name: every named property without a blank.
    if (!(item->m_excludedCoreProps & CustomBit)) {
        LvxInfoEditor* Editor = LvxInfoEditor_Open(item->m_infoBlock);
        // A failed open makes the start position 0, so the loop is skipped.
        for (int At = Editor != NULL ? LvxInfoEditor_FirstProperty(Editor) : 0; At != 0;) {
            const WCHAR* Name = NULL;
            LvxInfoEditor_NextProperty(Editor, &Name, &At);
            LvComPtr<IPropertyID> Element;
            // At has already moved on, so skipping a name cannot stall the walk. Names with a
            // blank are left out, as is one whose entry could not be added.
            if (Name == NULL || wcschr(Name, u' ') != NULL || FAILED(Add(Id, Element.Put())))
                continue;
            LvBstr Text(Name);
            if (Text.Get() != NULL)
                Element->put_Text(Text.Get());
        }
        LvxInfoEditor_Close(Editor);
    }
    // The core ids the list knows by name.
    Id.vt = VT_I4;
    // Starts above CustomBit, which was served by name, and ends when the shift pushes the last
    // bit out and leaves 0. The version test of get_CorePropIds is not made here, so 0x10000 is
    // tried on every server.
    for (DWORD Bit = 0x2; Bit != 0 && !skipCore; Bit <<= 1) {
        if (!(Bit & (AllCoreIds | ClientDataBit)) || (item->m_excludedCoreProps & Bit))
            continue;
        Id.lVal = (LONG)Bit;
        LvComPtr<IPropertyID> Element;
        if (FAILED(Add(Id, Element.Put())))
            continue;
        // Whether the list knows an id shows only after adding it: an entry that comes back
        // without text is taken out again.
        LvBstr Text;
        Element->get_Text(Text.Put());
        Element.Reset();
        if (Text.Get() == NULL || *Text.Get() == 0) {
            // The entry to remove is taken as the last one, index Count - 1, which relies on Add
            // appending and on nothing else changing the list in between.
            LONG Count = 0;
            list->get_Count(&Count);
            VARIANT Last;
            Last.vt = VT_I4;
            Last.lVal = Count - 1;
            list->Remove(Last);
        }
    }
    // The class ids the item's class can have, unless another class's are
    // excluded.
    VARIANT All;
    // A true boolean makes get_PropIds answer from its table, so the ids added are those the type
    // can have, not those it holds. Mask stays 0 if the call fails or the type has no row, and
    // then no class id is added.
    All.vt = VT_BOOL;
    All.boolVal = VARIANT_TRUE;
    LONG Mask = 0;
    item->get_PropIds(All, &Mask);
    // Splits the class part from the property bits; each single id is rebuilt below as Class |
    // Bit.
    const DWORD Class = (DWORD)Mask & 0xF0000000;
    const DWORD Excluded = item->m_excludedProps;
    // Exclusions of another class make the whole block fall away. With type 5, class 0x2, an
    // exclusion of 0x20000010 leaves 0x20000002, while one of 0x80000004 leaves no class id at
    // all.
    if ((Excluded & 0xF0000000) == 0 || (Excluded & 0xF0000000) == Class) {
        for (DWORD Bit = 0x1; Bit < 0x10000000; Bit <<= 1) {
            if (!((DWORD)Mask & Bit) || (Excluded & Bit))
                continue;
            Id.lVal = (LONG)(Class | Bit);
            LvComPtr<IPropertyID> Element;
            Add(Id, Element.Put());
        }
    }
    return S_OK;
}

namespace {

// The blank entry of a menu: a menu whose default is it has no default.
constexpr const WCHAR* BlankMenuEntry = u"b_l_a_n_k";
// Entries of a property-id list in Data that are checked, at most.
constexpr LONG CheckedIdsAtMost = 24;

bool IsText(const VARIANT& value, const WCHAR* text)
{
    return value.vt == VT_BSTR && value.bstrVal != NULL && wcscmp(value.bstrVal, text) == 0;
}

bool IsEmptyValue(const VARIANT& value, LONG type)
{
    // Zero numbers and false booleans count as values; only nothing, blank text, the date 0 and a
    // menu's blank entry are empty.
    if (value.vt == VT_EMPTY || (value.vt == VT_BSTR && (value.bstrVal == NULL || *value.bstrVal == 0)))
        return true;
    if (value.vt == VT_DATE && value.date == 0)
        return true;
    return type == LvxTypeMenu && IsText(value, BlankMenuEntry);
}

// The item's value of a schema entry: Summary and Author by their members,
// any other by its custom property.
HRESULT CurrentValue(CItemObj* item, const WCHAR* name, LONG type, VARIANT* value)
{
    VariantInit(value);
    // The names are compared without regard to case. Both members have the same signature, so one
    // call below serves either.
    HRESULT (CItemObj::*Member)(BSTR*) = _wcsicmp(name, u"summary") == 0  ? &CItemObj::get_Summary
                                         : _wcsicmp(name, u"author") == 0 ? &CItemObj::get_Author
                                                                          : NULL;
    if (Member == NULL) {
        LvBstr Name(name);
        return Name.Get() != NULL ? item->get_CustomProp(Name.Get(), type, value) : E_OUTOFMEMORY;
    }
    BSTR Text = NULL;
    HRESULT Hr = (item->*Member)(&Text);
    // The VARIANT takes over the string, and the caller frees it by clearing the VARIANT, also
    // when the member reported a failure.
    if (Text != NULL) {
        value->vt = VT_BSTR;
        value->bstrVal = Text;
    }
    return Hr;
}

// Whether every custom property a property-id list names by text, and the
// schema knows as a non-system entry, is in the record.
bool NamedIdsAreSet(CItemObj* item, IPropertyIDs* ids, IEnumSchema* schema)
{
    LONG Count = 0;
    ids->get_Count(&Count);
    // Entries from the 25th on are not looked at and so cannot make the answer false.
    for (LONG i = 0; i < Count && i < CheckedIdsAtMost; i++) {
        VARIANT Index;
        Index.vt = VT_I4;
        Index.lVal = i;
        LONG Word = 0;
        LvBstr Text;
        {
            LvComPtr<IDispatch> Element;
            LvComPtr<IPropertyID> Id;
            if (SUCCEEDED(ids->get_PropertyID(Index, Element.Put())) && Element &&
                SUCCEEDED(Element.As(IID_IPropertyID, &Id)))
                if (SUCCEEDED(Id->get_ID(&Word)) && Word == 1)
                    Id->get_Text(Text.Put());
        }
        bool Missing = false;
        // A name absent from the record is not yet missing: the schema must also have it as a
        // non-system entry. Names the schema does not know pass.
        if (Text.Get() != NULL && *Text.Get() != 0 && LvxInfo_HasNamedProp(item->m_infoBlock, Text.Get()) != S_OK) {
            LONG Result = 0;
            // The enumerator is shared by all names, so each search has to start it from the
            // beginning.
            schema->reset(&Result);
            while (Result == 0 && !Missing) {
                LvComPtr<IItemSchema> Entry;
                if (FAILED(schema->Next(&Result, Entry.Put())) || !Entry)
                    break;
                LvBstr Name;
                VARIANT_BOOL System = VARIANT_FALSE;
                Entry->get_Name(Name.Put());
                Entry->get_IsSystem(&System);
                // The name must match exactly, including case; the first match on a non-system
                // entry ends the search.
                Missing = Name.Get() != NULL && wcscmp(Name.Get(), Text.Get()) == 0 && System == VARIANT_FALSE;
            }
        }
        if (Missing)
            return false;
    }
    return true;
}

// Whether every required entry of the schema has a default or a value.
bool RequiredEntriesAreSet(CItemObj* item, IEnumSchema* schema)
{
    LONG Result = 0;
    schema->reset(&Result);
    bool Set = true;
    while (Result == 0 && Set) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(schema->Next(&Result, Entry.Put())) || !Entry)
            break;
        LvBstr Name;
        LONG Type = 0;
        VARIANT_BOOL Required = VARIANT_FALSE, System = VARIANT_FALSE;
        LvVariant Default;
        Entry->get_Name(Name.Put());
        Entry->get_TypeNum(&Type);
        Entry->get_IsRequired(&Required);
        Entry->get_IsSystem(&System);
        Entry->get_DefaultValue(Default.Put());
        Entry.Reset();
        // Only required entries with an empty default need a value from the item; a usable default
        // settles the entry by itself. System entries are passed over except the summary. The
        // menu's blank entry is tested here because the emptiness test before it is made with the
        // string type.
        bool Checked = Name.Get() != NULL && Required != VARIANT_FALSE &&
                       (System == VARIANT_FALSE || _wcsicmp(Name.Get(), u"summary") == 0) &&
                       (IsEmptyValue(Default.Value, LvxTypeString) ||
                        (Type == LvxTypeMenu && IsText(Default.Value, BlankMenuEntry)));
        if (Checked) {
            LvVariant Value;
            // The result code is not consulted; the value alone decides, tested with the entry's
            // real type so that a menu set to its blank entry counts as empty.
            CurrentValue(item, Name.Get(), Type, Value.Put());
            Set = !IsEmptyValue(Value.Value, Type);
        }
    }
    return Set;
}

}  // namespace

// The question depends on m_data: if it holds a property-id list, only the custom properties named
// there are checked, and the schema's required entries are not. In every other case the required
// entries are checked. An item whose schema cannot be had gives E_FAIL.
HRESULT CItemObj::get_RequiredPropsAreSet(VARIANT_BOOL* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    *pVal = VARIANT_TRUE;
    LvComPtr<IDispatch> Found;
    LvComPtr<IEnumSchema> Schema;
    if (FAILED(get_SchemaEnumerator(Found.Put())) || !Found || FAILED(Found.As(IID_IEnumSchema, &Schema)))
        return E_FAIL;
    Found.Reset();
    LvComPtr<IPropertyIDs> Ids;
    if (m_data.vt == VT_DISPATCH && m_data.pdispVal != NULL &&
        SUCCEEDED(m_data.pdispVal->QueryInterface(IID_IPropertyIDs, Ids.PutVoid())))
        *pVal = NamedIdsAreSet(this, Ids.Get(), Schema.Get()) ? VARIANT_TRUE : VARIANT_FALSE;
    else
        *pVal = RequiredEntriesAreSet(this, Schema.Get()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

namespace {

// The empty value a names-only preload writes for a missing single-valued
// custom property of the type: false when the type gets none.
bool EmptyValueOfType(LONG type, VARIANT* value)
{
    VariantInit(value);
    switch (type) {
    case LvxTypeBinary:
        // An array of no bytes, so the property exists with the right type and length 0.
        return SUCCEEDED(SafeArray_FromBytes(value, NULL, 0, 0));
    case LvxTypeBoolean:
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_FALSE;
        return true;
    case LvxTypeInteger:
        value->vt = VT_I4;
        value->lVal = 0;
        return true;
    case LvxTypeFloat:
        value->vt = VT_R4;
        value->fltVal = 0;
        return true;
    case LvxTypeDate:
        value->vt = VT_DATE;
        value->date = 0;
        return true;
    // No empty value is written for these types, so a missing property of such a type stays
    // missing and uncounted.
    case LvxTypePassword:
    case LvxTypeHandle:
    case LvxTypePrincipal:
    case LvxTypeAce:
        return false;
    // Every remaining type gets a blank text; false here means that the allocation failed.
    default:
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(u"");
        return value->bstrVal != NULL;
    }
}

// One schema entry's preload: 0 when not counted, 1 when counted, or the
// failure of the write.
HRESULT PreloadEntry(CItemObj* item, IItemSchema* entry, bool namesOnly)
{
    LvBstr Name;
    LONG Type = 0;
    VARIANT_BOOL System = VARIANT_FALSE, Multi = VARIANT_FALSE;
    // An entry without a readable name or type is passed over and does not stop the preload.
    if (entry->get_Name(Name.Put()) != S_OK || Name.Get() == NULL || entry->get_TypeNum(&Type) != S_OK)
        return 0;
    entry->get_IsSystem(&System);
    entry->get_IsMultivalued(&Multi);
    HRESULT Hr = 0;
    // System entries and the author are not stored as custom properties by the preload and count
    // as 0.
    if (System == VARIANT_FALSE && _wcsicmp(Name.Get(), u"author") != 0) {
        LvVariant Value;
        if (!namesOnly) {
            entry->get_DefaultValue(Value.Put());
            // An entry without a default is neither written nor counted. Where there is one, it is
            // written without asking whether the item already has a value.
            if (Value.Value.vt != VT_EMPTY) {
                Hr = item->put_CustomProp(Name.Get(), Type, Value.Value);
                // Success becomes exactly 1 because the caller adds the result to its count; S_OK,
                // being 0, would add nothing.
                Hr = FAILED(Hr) ? Hr : 1;
            }
        } else {
            bool Holds;
            {
                LvVariant Held;
                // The held value is read only to learn that it exists and is freed at the end of
                // this block. An existing property counts but is left as it is.
                Holds = item->get_CustomProp(Name.Get(), Type, Held.Put()) == S_OK;
            }
            if (Holds) {
                Hr = 1;
            } else if (Multi != VARIANT_FALSE) {
                CEnumPropValues* List = NULL;
                // A multivalued entry gets a list object made for this item and entry instead of a
                // plain empty value.
                Hr = CEnumPropValues::Create(item, entry, &List);
                if (SUCCEEDED(Hr)) {
                    // The VARIANT takes the list's reference.
                    Value.Value.vt = VT_DISPATCH;
                    // From here Value releases the list when it goes out of scope, so List needs
                    // no release of its own.
                    Value.Value.pdispVal = static_cast<IDispatch*>(List);
                    Hr = item->put_CustomProp(Name.Get(), Type | MultiValuedType, Value.Value);
                    Hr = FAILED(Hr) ? Hr : 1;
                }
            } else if (EmptyValueOfType(Type, &Value.Value)) {
                Hr = item->put_CustomProp(Name.Get(), Type, Value.Value);
                Hr = FAILED(Hr) ? Hr : 1;
            }
        }
    }
    return Hr;
}

}  // namespace

// Walks the schema once. With NamesOnly, missing properties get empty values; otherwise the
// schema's defaults are written. S_FALSE means that there was no schema to walk, which
// get_CorePropIds tells apart from S_OK.
HRESULT CItemObj::PreloadCustomProps(VARIANT_BOOL NamesOnly, LONG* Count)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Count));
    LvComPtr<IDispatch> Found;
    LvComPtr<IEnumSchema> Schema;
    if (FAILED(get_SchemaEnumerator(Found.Put())) || !Found || FAILED(Found.As(IID_IEnumSchema, &Schema)))
        return S_FALSE;
    Found.Reset();
    LONG Walk = 0;
    HRESULT Hr = S_OK;
    Schema->reset(&Walk);
    // Next sets Walk, and a value other than 0 ends the loop once the entry just fetched has been
    // handled.
    while (Walk == 0) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Walk, Entry.Put())) || !Entry)
            break;
        HRESULT Preloaded = PreloadEntry(this, Entry.Get(), NamesOnly != VARIANT_FALSE);
        Entry.Reset();
        // The first failed write ends the walk and is returned; entries preloaded before it stay
        // written and counted.
        if (FAILED(Preloaded)) {
            Hr = Preloaded;
            break;
        }
        *Count += Preloaded;
    }
    return Hr;
}
