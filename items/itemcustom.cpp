// The item's named properties: custom properties by name or id, scoped
// local properties and attributes, the mail attachment type, and the
// removal of properties in sets.
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/itemschema.h"
#include "items/propvalues.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/records/lvxinfovariant.h"
#include "support/records/lvxobjectvalues.h"
#include "support/records/lvxpropids.h"
#include "support/variantholder.h"

#include <deque>
#include <string>
#include <vector>

namespace {
// Bit 31 of a type word marks the multi-valued form and the other 31 bits are the value type, so
// mask it off before comparing types.
constexpr DWORD MultiValued = 0x80000000;
// FindPropertyByName returns this id for an empty name when the wanted type is LvxTypeAce.
constexpr DWORD AclId = 0x800;
// ClearProps splits this into its class part and its property bit with LvxPropertyBits, to notice
// a mask that removes the lock property.
constexpr DWORD LockDiscoveryId = 0x80000800;

// ClearProps' flag words and its Result codes.
constexpr DWORD ClearRegular = 0x1;
constexpr DWORD ClearNonSchemaRegular = 0x2;
constexpr DWORD ClearNonSchemaCustom = 0x4;
constexpr DWORD ClearClient = 0x10;
// Selects the branches of ClearProps that empty a value through LvxInfo_ClearProp or
// LvxInfo_ClearNamedProp instead of removing the property.
constexpr DWORD ClearDontDelete = 0x10000;
constexpr LONG ClearDone = 0;
// ClearProps sets this first, so a return that changes nothing further reports it.
constexpr LONG ClearNothing = 3;
constexpr LONG ClearSome = 6;
constexpr LONG ClearBadProps = -222;
constexpr LONG ClearNoSchema = -260;

// Words are searched for as case-sensitive substrings of the flag text, so one word can set the
// bits of another: "NonSchemaRegularProps" also contains "RegularProps" and gives 0x2 | 0x1 = 0x3.
// The extra bit has no effect there, because the non-schema branch of ClearProps returns before
// ClearRegular is looked at.
const struct {
    const char16_t* Word;
    DWORD Bits;
} ClearKeywords[] = {
    {u"RegularProps", ClearRegular},        {u"ClientProps", ClearClient},
    {u"NonSchemaRegularProps", ClearNonSchemaRegular}, {u"NonSchemaCustomProps", ClearNonSchemaCustom},
    {u"NonSchemaProps", ClearNonSchemaRegular | ClearNonSchemaCustom}, {u"DontDelete", ClearDontDelete},
};

// The core and class properties that named access reaches, with their value types.
const struct {
    DWORD Id;
    int Type;
} CoreProperties[] = {
    {0x40000, 8},     {0x800, 13},      {0x2000, 4},      {0x80001000, 4}, {0x10000002, 1}, {0x10000004, 1},
    {0x10000080, 1},  {0x10000008, 9},  {0x10000010, 1},  {0x10000020, 1}, {0x10000040, 7}, {0x10000100, 1},
    {0x10000200, 8},  {0x10000400, 3},  {0x10002000, 1},  {0x10000800, 1}, {0x10001000, 4}, {0xC0000002, 7},
    {0x20000002, 4},  {0x30000002, 5},  {0x30000004, 5},  {0x30000008, 5}, {0x30000010, 5}, {0x30000020, 5},
    {0x30000040, 5},  {0x30000080, 7},  {0x30000100, 4},  {0xE0000020, 4}, {0xE0000040, 1}, {0xE0000004, 1},
};

// The index is the attachment type number, and entry 0 stands for an unknown type.
// LvMailAttachTypeFromName and LvMailAttachTypeName both rely on this order.
const char16_t* const MailAttachTypes[] = {u"", u"attachment", u"nativemessage", u"mailmessage"};

// For these stored types GetCustomProp leaves any conversion to LvxInfoEditor_GetValueAsVariant;
// other stored types convert only to a string.
bool IsTextCompatible(int type) { return type == 1 || type == 2 || type == 9 || type == 10; }

// An item without a record has type 0, for which FindCoreProperty skips no rows.
int BaseType(CItemObj* item) { return item->m_infoBlock != NULL ? LvxInfo_ItemKind(item->m_infoBlock) : 0; }

// Folds only A to Z, independent of locale; other letters stay as they are and so must match
// exactly.
std::u16string Lower(const std::u16string& Text)
{
    std::u16string Out = Text;
    for (char16_t& C : Out)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return Out;
}

const WCHAR* NameOfProperty(const LvxInfoEditor* Editor, const LvxProperty* Property)
{
    return LvxInfoEditor_GetText(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Property, LvxGroupName), 0));
}

// The named property of exactly that name.
LvxProperty* FindNamed(const LvxInfoEditor* Editor, const WCHAR* Name)
{
    // The editor's hit counts only if the stored name equals the asked one character for
    // character. A hit under another spelling is treated as missing, and the put and copy paths
    // then add a new property.
    LvxProperty* Property = LvxInfoEditor_FindProperty(Editor, Name);
    const WCHAR* Stored = Property != NULL ? NameOfProperty(Editor, Property) : NULL;
    return Stored != NULL && std::u16string(Stored) == Name ? Property : NULL;
}

// The type a property's type entry holds, bit 31 included; false without one.
bool StoredType(const LvxInfoEditor* Editor, const LvxProperty* Property, DWORD& Type)
{
    // CopyCustomProps and ClearProps set Type to LvxTypeString before calling, so that a property
    // without a type entry is handled as a string.
    return LvxInfo_ValueDword(LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Property, LvxGroupType), 0),
                              &Type);
}

// An optional VARIANT argument's text, through a reference too.
const WCHAR* OptionalText(const VARIANT& Value)
{
    // The returned pointer still belongs to the VARIANT: don't free it or keep it longer than the
    // argument. A VT_BSTR holding NULL gives NULL, the same answer as no text at all.
    if (Value.vt == VT_BSTR)
        return Value.bstrVal;
    if (Value.vt == (VT_BYREF | VT_BSTR) && Value.pbstrVal != NULL)
        return *Value.pbstrVal;
    if (Value.vt == (VT_BYREF | VT_VARIANT) && Value.pvarVal != NULL && Value.pvarVal->vt == VT_BSTR)
        return Value.pvarVal->bstrVal;
    return NULL;
}

// Accepts only VT_I4 and VT_I2 passed by value. A VT_I2 is sign-extended, so -1 becomes 0xFFFFFFFF
// once cast to DWORD. Number is left unset when the answer is false.
bool OptionalNumber(const VARIANT& Value, LONG& Number)
{
    if (Value.vt == VT_I4)
        return Number = Value.lVal, true;
    if (Value.vt == VT_I2)
        return Number = Value.iVal, true;
    return false;
}

HRESULT Replace(LvxInfoEditor* Editor, CItemObj* Item)
{
    // Success codes are reduced to S_OK because ClearProps compares the result with S_OK. The
    // editor stays open, and closing it is the caller's job.
    HRESULT Hr = LvxInfoEditor_Serialise(Editor, &Item->m_infoBlock);
    return FAILED(Hr) ? Hr : S_OK;
}
}

// Sorts a name into 1, 2 or 3. Flag 0x10000 turns on the blank test and all three prefixes at
// once, while 0x1, 0x2 and 0x4 each turn on one prefix. "LVUserX" gives 2 with flags 0x2 or
// 0x10000, but 1 with flags 0x1.
int LvClassifyPropName(const WCHAR* name, DWORD flags)
{
    std::u16string Name = name != NULL ? name : u"";
    if (Name == u"client_data")
        return (flags & 0x20000) ? 1 : 2;
    // rfind with position 0 can match only at the start, so this is a case-sensitive prefix test.
    auto Begins = [&](const char16_t* Prefix) { return Name.rfind(Prefix, 0) == 0; };
    if (flags & 0x10000) {
        // Tested ahead of the prefixes, so with 0x10000 set "LVUser x" gives 3 and not 2.
        if (Name.find(u' ') != std::u16string::npos)
            return 3;
        if (Begins(u"LVServer") || Begins(u"LVUser") || Begins(u"LVSelect"))
            return 2;
    }
    if (((flags & 0x1) && Begins(u"LVServer")) || ((flags & 0x2) && Begins(u"LVUser")) ||
        ((flags & 0x4) && Begins(u"LVSelect")))
        return 2;
    return 1;
}

int LvMailAttachTypeFromName(const WCHAR* text)
{
    // Case does not matter here: "NativeMessage" gives 2. A NULL or unknown text gives 0.
    std::u16string Name = Lower(text != NULL ? text : u"");
    for (int i = 1; i < 4; i++)
        if (Name == MailAttachTypes[i])
            return i;
    return 0;
}

const WCHAR* LvMailAttachTypeName(int number) { return number >= 1 && number <= 3 ? MailAttachTypes[number] : u""; }

// The core or class property a name stands for on an item of that type
// (1 to 22 but 16 skip the other classes' rows): 1 with its id and
// value type, else 0.
static int FindCoreProperty(const WCHAR* name, int itemType, DWORD* id, int* valueType)
{
    std::u16string Name = name != NULL ? name : u"";
    // For type 0, 16 or one above 22 the class filter is off and every row is compared, so the
    // first row with a matching name wins even if it belongs to some class.
    bool Typed = itemType >= 1 && itemType <= 22 && itemType != 16;
    for (const auto& Row : CoreProperties) {
        // Rows of class 0 are core properties and apply to every item type.
        int RowClass = LvxInfo_ClassOfId(Row.Id);
        if (Typed && RowClass != 0 && RowClass != itemType)
            continue;
        // Either of the row's two names may match, case-sensitively. The comparison reads through
        // both pointers, so a row added to the table needs text in both name tables.
        if (Name == LvxInfo_NameTable(Row.Id, 0) || Name == LvxInfo_NameTable(Row.Id, LvxNamesShort)) {
            *id = Row.Id;
            *valueType = Row.Type;
            return 1;
        }
    }
    return 0;
}

// As FindCoreProperty for the item's base type; an empty name is acl
// when an access-control type is wanted, a name with a blank never a
// core property.
static int FindPropertyByName(const WCHAR* name, int* valueType, DWORD* id, CItemObj* item, int wantedType)
{
    // The outputs are written only when 1 is returned; callers therefore start them at 0.
    if (name == NULL || name[0] == 0) {
        if (wantedType != LvxTypeAce)
            return 0;
        *id = AclId;
        *valueType = LvxTypeAce;
        return 1;
    }
    // A blank separates scope and name in the local properties that FullName builds, so such a
    // name cannot stand for a core property.
    if (std::u16string(name).find(u' ') != std::u16string::npos)
        return 0;
    return FindCoreProperty(name, BaseType(item), id, valueType);
}

namespace {

// A multi-valued property as a list of its values (an empty one when the
// item has none), with the property's schema entry or one made for it; a
// name with a blank has no schema entry, its list the multi-valued type.
// S_FALSE for "paths_to_root" without values and schema entry.
HRESULT ValueList(CItemObj* item, const std::u16string& name, DWORD type, bool found, VARIANT* value)
{
    LvComPtr<IItemSchema> Schema;
    bool Blank = name.find(u' ') != std::u16string::npos;
    if (FAILED(FindSchemaProp(item, name.c_str(), Schema.Put()))) {
        // Here success without a value: the caller's VARIANT stays VT_EMPTY.
        if (!found && name == u"paths_to_root")
            return S_FALSE;
        // Only a property that was found and has a blank in its name goes on without a schema
        // entry. The list is then created with a NULL entry and has just the name and the type to
        // go by.
        if (!Blank || !found)
            LV_RETURN_IF_FAILED(MakeSchemaItem(name.c_str(), (LONG)type,
                                               (LONG)GetHeader(item, LvxAtClass, 2), Schema.Put()));
    }
    LvComPtr<CEnumPropValues> List;
    // Bit 31 is set here because GetCustomProp passes the type with that bit already masked off.
    HRESULT Hr = CEnumPropValues::Create(item, Schema.Get(), List.Put(), name.c_str(), type | MultiValued);
    Schema.Reset();
    LV_RETURN_IF_FAILED(Hr);
    // A property the item does not have skips the load, which leaves the new list empty.
    if (found)
        LV_RETURN_IF_FAILED(List->LoadValues(ITEMOBJPROPSCOPE_SERVER, ITEMOBJPROPTYPE_CUSTOM, -1));
    // Detach hands the list's reference over to the VARIANT, and the caller gives it up with
    // VariantClear.
    value->vt = VT_DISPATCH;
    value->pdispVal = static_cast<IEnumPropValues*>(List.Detach());
    return S_OK;
}

// The values of a value list, each checked against the type.
HRESULT ReadValueList(IEnumPropValues* list, int type, std::deque<LvVariant>& values)
{
    LONG Result = 0;
    HRESULT Hr = list->reset(&Result);
    // Result is tested only at the head of the loop, so an entry that arrives together with a
    // nonzero Result is still taken before the loop ends.
    while (SUCCEEDED(Hr) && Result == 0) {
        LvComPtr<IPropValue> Entry;
        if (FAILED(list->Next(&Result, Entry.Put())) || !Entry)
            break;
        // The element is added first and filled in place. A deque does not move its elements when
        // it grows at the end, so the VARIANTs are not copied.
        values.emplace_back();
        Hr = Entry->get_value(&values.back().Value);
        Entry.Reset();
        if (SUCCEEDED(Hr) && LvxValueTypeMatchesVariant(type, values.back().Value.vt, NULL) != S_OK)
            Hr = E_INVALIDARG;
    }
    // Whatever went wrong in reset, get_value or the type check, the caller sees E_INVALIDARG.
    return FAILED(Hr) ? E_INVALIDARG : S_OK;
}

}  // namespace

HRESULT GetCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, VARIANT* value)
{
    // The result is written over the VARIANT without clearing it, so it must come in empty or its
    // old content would leak.
    if (value != NULL && value->vt != VT_EMPTY)
        return E_INVALIDARG;
    bool Multi = (type & MultiValued) != 0;
    int Wanted = (int)(type & ~MultiValued);
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    if (Editor == NULL)
        return value == NULL ? S_FALSE : E_UNEXPECTED;
    LvxProperty* Property = NULL;
    // Looked up by id, a property is taken to have the wanted type, or the id's own type when none
    // is wanted. Its type entry is read only on the name path below.
    int Stored = Wanted != 0 ? Wanted : LvxInfo_PropertyType(id);
    DWORD FoundId = id;
    if (id != 0) {
        Property = LvxInfoEditor_FindPropertyById(Editor, id);
    } else if (name != NULL && name[0] != 0) {
        // A custom property of exactly this name comes first; the core and class names are tried
        // only when there is none.
        Property = FindNamed(Editor, name);
        int CoreType = 0;
        DWORD CoreId = 0;
        bool Core = Property == NULL && FindPropertyByName(name, &CoreType, &CoreId, item, Wanted);
        if (Core) {
            Property = LvxInfoEditor_FindPropertyById(Editor, CoreId);
            // From here on the core id stands in for the 0 passed in, both for naming a value list
            // and for converting the value.
            FoundId = CoreId;
        }
        DWORD Entry;
        // The type entry decides, then the core table, then string. An entry of 0x80000004 gives
        // Stored 4, as bit 31 is masked off.
        Stored = Property != NULL && StoredType(Editor, Property, Entry) ? (int)(Entry & ~MultiValued)
                 : Core                                                   ? CoreType
                                                                          : LvxTypeString;
    }
    HRESULT Hr;
    LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
    if (value == NULL) {
        // With a NULL value only existence is answered. A name that finds nothing gives E_FAIL,
        // while an id that finds nothing gives S_FALSE.
        Hr = Property != NULL ? S_OK : (id == 0 && name != NULL && name[0] != 0) ? E_FAIL : S_FALSE;
    } else if (Multi) {
        // The value list is built by name, so a lookup by id takes its name from LvxInfo_NameOf.
        std::u16string Named = name != NULL && name[0] != 0 ? name : u"";
        if (Named.empty() && LvxInfo_NameOf(FoundId) != NULL)
            Named = LvxInfo_NameOf(FoundId);
        // Existing values keep the type they are stored with, whatever was asked for; the wanted
        // type applies only to a new, empty list.
        bool Found = Values != NULL;
        Hr = ValueList(item, Named, Found ? (DWORD)Stored : (DWORD)Wanted, Found, value);
    } else if (Values == NULL) {
        Hr = S_FALSE;
    } else {
        // Type 0 asks for the value in the type it is stored with.
        if (Wanted == 0)
            Wanted = Stored;
        // A stored type outside the text-compatible ones can be read as itself or as a string.
        // With Stored 4, asking for LvxTypeString goes through text, and asking for some other
        // type ends in E_INVALIDARG. vt is set only after the BSTR exists, so a failure leaves the
        // VARIANT empty.
        if (Wanted != Stored && !IsTextCompatible(Stored)) {
            WString Text;
            Hr = E_INVALIDARG;
            if (Wanted == LvxTypeString && SUCCEEDED(Hr = LvxInfoEditor_GetValueAsText(Editor, Property, Stored, Text)))
                Hr = Text.ToBstr(&value->bstrVal) == S_OK ? (value->vt = VT_BSTR, S_OK) : E_OUTOFMEMORY;
            else if (Wanted == LvxTypeString && Hr == S_FALSE)
                Hr = (value->bstrVal = SysAllocString(u"")) != NULL ? (value->vt = VT_BSTR, S_OK) : E_OUTOFMEMORY;
            else
                Hr = E_INVALIDARG;
        } else if (LvxInfoEditor_ValueCount(Values) == 0) {
            // The value group exists but holds nothing, so the property counts as present and
            // gives the empty value of the wanted type rather than S_FALSE.
            Hr = LvxValueType_EmptyVariant(Wanted, value);
        } else {
            Hr = LvxInfoEditor_GetValueAsVariant(Editor, Property, FoundId, Stored, Wanted, value);
        }
    }
    // Every path after the open comes through here. A return added above would leave the editor
    // open.
    LvxInfoEditor_Close(Editor);
    return Hr;
}

HRESULT PutCustomProp(CItemObj* item, DWORD id, DWORD type, const WCHAR* name, const VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    int CoreType = 0;
    if (id == 0) {
        if (name == NULL || name[0] == 0)
            return E_INVALIDARG;
        DWORD CoreId = 0;
        // A core or class name is turned into its id before custom properties are looked at, so
        // this function never creates a custom property under such a name.
        if (FindPropertyByName(name, &CoreType, &CoreId, item, (int)(type & ~MultiValued)))
            id = CoreId;
    }
    int Type = (int)(type & ~MultiValued);
    // A caller that asks for a string on a boolean, integer or float core property gets the
    // property's own type. The value is then checked against that type and stored with it.
    if (Type == LvxTypeString && (CoreType == LvxTypeBoolean || CoreType == LvxTypeInteger || CoreType == LvxTypeFloat))
        Type = CoreType;
    std::deque<LvVariant> Several;
    bool Multi = false;
    if (value->vt == VT_DISPATCH) {
        LvComPtr<IEnumPropValues> PropValues;
        LvComPtr<IUnknown> List;
        if (value->pdispVal != NULL &&
            SUCCEEDED(value->pdispVal->QueryInterface(IID_IEnumPropValues, PropValues.PutVoid()))) {
            // The whole list is read and checked before the record is opened, so one bad entry
            // returns with the item unchanged.
            HRESULT Read = ReadValueList(PropValues.Get(), Type, Several);
            PropValues.Reset();
            LV_RETURN_IF_FAILED(Read);
            Multi = true;
        } else if (value->pdispVal == NULL ||
                   FAILED(value->pdispVal->QueryInterface(IID_IEnumObj, List.PutVoid()))) {
            return E_INVALIDARG;
        } else {
            // Only support for the interface is checked here. Multi stays false, and the object
            // goes to LvxInfoEditor_AppendValuesFromVariant as one value.
            List.Reset();
        }
    } else if (value->vt != VT_EMPTY && LvxValueTypeMatchesVariant(Type, value->vt, NULL) != S_OK) {
        return E_INVALIDARG;
    }
    LvxInfoEditor* Editor = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    if (Editor == NULL)
        return E_UNEXPECTED;
    HRESULT Hr = S_OK;
    // The number of removed properties is not looked at, so removing one that does not exist still
    // succeeds if the record can be written.
    if (value->vt == VT_EMPTY) {
        if (id != 0)
            LvxInfoEditor_RemoveProperty(Editor, id);
        else
            LvxInfoEditor_RemoveNamedProperty(Editor, name);
    } else {
        // An id is inserted or reused by the editor. A name has to be looked up first, because
        // LvxInfoEditor_NewProperty below is only for names not yet there.
        LvxProperty* Property = id != 0 ? LvxInfoEditor_Insert(Editor, id) : FindNamed(Editor, name);
        if (Property == NULL && id == 0)
            Property = LvxInfoEditor_NewProperty(Editor, name);
        LvxValueList* Types = NULL;
        if (Property != NULL) {
            // Clearing first makes the new type and values replace the old ones instead of being
            // added to them.
            LvxInfoEditor_ClearValues(Editor, Property);
            Types = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType);
        }
        // Bit 31 of the stored type follows the value and not the caller's type: a value list put
        // with type 4 stores 0x80000004, and a plain value put with type 0x80000004 stores 4.
        Hr = Types != NULL && LvxInfoEditor_AddInt(Editor, Types, (LONG)((DWORD)Type | (Multi ? MultiValued : 0)))
                 ? S_OK
                 : E_OUTOFMEMORY;
        if (Multi) {
            // An empty list runs no step here and leaves a property with a type entry and no
            // values.
            for (size_t I = 0; SUCCEEDED(Hr) && I < Several.size(); I++)
                Hr = LvxInfoEditor_AppendValuesFromVariant(Editor, Property, Type, &Several[I].Value);
        } else if (SUCCEEDED(Hr)) {
            Hr = LvxInfoEditor_AppendValuesFromVariant(Editor, Property, Type, value);
        }
    }
    // All changes so far exist only in the editor. After a failure they are dropped by the close,
    // and the item keeps its old record.
    if (SUCCEEDED(Hr))
        Hr = Replace(Editor, item);
    LvxInfoEditor_Close(Editor);
    return Hr;
}

HRESULT CItemObj::get_CustomProp(BSTR Name, LONG typeId, VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // pVal is an output that may arrive uninitialised, so it is initialised and not cleared.
    // GetCustomProp also insists on VT_EMPTY.
    VariantInit(pVal);
    return GetCustomProp(this, 0, (DWORD)typeId, Name, pVal);
}

HRESULT CItemObj::put_CustomProp(BSTR Name, LONG typeId, VARIANT newVal)
{
    return PutCustomProp(this, 0, (DWORD)typeId, Name, &newVal);
}

namespace {
// Statuses of a custom-property copy.
constexpr LONG TargetBlockUnusable = -201;
// Covers a failure while building the property as well as one in serialising the record.
constexpr LONG TargetBlockNotWritten = -202;

// Value types copied with their first value; the others keep their type.
bool CopiesValue(DWORD type) { return type <= LvxTypeMenu || type == LvxTypeEmail || type == LvxTypeFileName; }

// One single-valued custom property of the source into the target's
// record, written at once: 0, or 1 with the status.
int CopySingleValued(CItemObj* target, const WCHAR* name, DWORD type, const BYTE* value, LONG* result)
{
    LvxInfoEditor* Editor = target->m_infoBlock != NULL ? LvxInfoEditor_Open(target->m_infoBlock) : NULL;
    if (Editor == NULL) {
        *result = TargetBlockUnusable;
        return 1;
    }
    bool Made = true;
    // The source property has no value, so the target's property of that name is removed and not
    // left with a stale value.
    if (value == NULL) {
        LvxInfoEditor_RemoveNamedProperty(Editor, name);
    } else {
        LvxProperty* Property = FindNamed(Editor, name);
        if (Property == NULL)
            Property = LvxInfoEditor_NewProperty(Editor, name);
        LvxValueList* Types = NULL;
        if (Property != NULL) {
            LvxInfoEditor_ClearValues(Editor, Property);
            Types = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType);
        }
        // The type is written even when CopiesValue is false or there is no data; such a property
        // arrives with its type alone.
        Made = Types != NULL && LvxInfoEditor_AddInt(Editor, Types, (LONG)type);
        DWORD Length = 0;
        const BYTE* Data = LvxInfo_ValueData(value, &Length);
        if (Made && CopiesValue(type) && Data != NULL) {
            LvxValueList* Values = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues);
            Made = Values != NULL && LvxInfoEditor_AppendBytes(Editor, Values, Data, Length);
        }
    }
    // The serialised record goes into a local pointer, and the target's own pointer is changed
    // only after success.
    BYTE* Block = target->m_infoBlock;
    if (!Made || LvxInfoEditor_Serialise(Editor, &Block) != S_OK) {
        LvxInfoEditor_Close(Editor);
        *result = TargetBlockNotWritten;
        return 1;
    }
    LvxInfoEditor_Close(Editor);
    target->m_infoBlock = Block;
    *result = 0;
    return 0;
}
}  // namespace

HRESULT CopyCustomProps(CItemObj* source, CItemObj* target, LONG* result)
{
    *result = 0;
    LvxInfoEditor* Editor = source->m_infoBlock != NULL ? LvxInfoEditor_Open(source->m_infoBlock) : NULL;
    if (Editor == NULL)
        return E_UNEXPECTED;
    HRESULT Hr = S_OK;
    // LvxInfoEditor_NextProperty moves At on, so the continue statements below still advance. The
    // loop ends at 0 or at the first result that is not S_OK.
    for (int At = LvxInfoEditor_FirstProperty(Editor); At != 0 && Hr == S_OK;) {
        const WCHAR* Name = NULL;
        LvxProperty* Property = LvxInfoEditor_NextProperty(Editor, &Name, &At);
        DWORD Type = LvxTypeString;
        // Skips properties without a name as well as scoped ones, which have a blank in theirs.
        if (Property == NULL || Name == NULL || wcschr(Name, u' ') != NULL)
            continue;
        StoredType(Editor, Property, Type);
        if (Type & MultiValued) {
            LvBstr Text(Name);
            LvVariant Values;
            // Type still carries bit 31, which makes the getter return a value list and the setter
            // store every value in it. If the getter answers S_FALSE, Values is still VT_EMPTY and
            // the put removes the target's property.
            Hr = Text.Get() == NULL ? E_OUTOFMEMORY : source->get_CustomProp(Text.Get(), (LONG)Type, Values.Put());
            if (SUCCEEDED(Hr))
                Hr = target->put_CustomProp(Text.Get(), (LONG)Type, *Values.Get());
            Values.Reset();
            Text.Reset();
            if (SUCCEEDED(Hr))
                Hr = S_OK;
            continue;
        }
        const BYTE* Value = LvxInfoEditor_ValueAt(LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues), 0);
        // Each property is written to the target's record on its own, so those copied before a
        // failure stay there.
        if (CopySingleValued(target, Name, Type, Value, result) != 0)
            Hr = S_FALSE;
    }
    LvxInfoEditor_Close(Editor);
    return Hr;
}

// ---- Local properties and attributes ----

namespace {
const char16_t AttributeScope[] = u"LVXAttrib";
const char16_t DefaultScope[] = u"LVX";

// Joins scope and name with one blank: "Size" without a scope becomes "LVX Size", and with scope
// "App" it becomes "App Size". That blank is what CopyCustomProps skips, what FindPropertyByName
// refuses and what ClearProps takes as the mark of a client property.
std::u16string FullName(BSTR Name, const VARIANT& AppId)
{
    const WCHAR* Scope = OptionalText(AppId);
    std::u16string Full = Scope != NULL && Scope[0] != 0 ? Scope : DefaultScope;
    return Full + u" " + (Name != NULL ? Name : u"");
}

// An exact, case-sensitive match; another spelling is an ordinary scope and gets no special
// handling.
bool IsAttributeScope(const VARIANT& AppId)
{
    const WCHAR* Scope = OptionalText(AppId);
    return Scope != NULL && std::u16string(Scope) == AttributeScope;
}
}

HRESULT CItemObj::get_LocalProp(BSTR Name, VARIANT AppId, VARIANT typeId, VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    std::u16string Full = FullName(Name, AppId);
    LONG Number;
    DWORD Type;
    // The type comes from a number if one is given. VT_ERROR, which automation passes for an
    // omitted optional argument, means string, and VT_EMPTY means the type in the record.
    if (OptionalNumber(typeId, Number)) {
        Type = (DWORD)Number;
    } else if (typeId.vt == VT_ERROR) {
        Type = LvxTypeString;
    } else if (typeId.vt == VT_EMPTY) {
        // The type stored under that name.
        LvxInfoEditor* Editor = m_infoBlock != NULL ? LvxInfoEditor_Open(m_infoBlock) : NULL;
        LvxProperty* Property = Editor != NULL ? FindNamed(Editor, Full.c_str()) : NULL;
        bool Known = Property != NULL && StoredType(Editor, Property, Type);
        LvxInfoEditor_Close(Editor);
        if (!Known)
            return S_FALSE;
        // A stored type with all bits set is read as a string.
        if (Type == 0xFFFFFFFF)
            Type = LvxTypeString;
    } else {
        return E_INVALIDARG;
    }
    std::u16string Own = Name != NULL ? Name : u"";
    // These two attributes are answered from the record's text directly; the other names go on to
    // GetCustomProp.
    if (IsAttributeScope(AppId) && (Own == u"lvref" || Own == u"MailAttachType")) {
        const WCHAR* Text = NULL;
        HRESULT Hr = m_infoBlock != NULL ? LvxInfo_GetString(m_infoBlock, Full.c_str(), &Text) : E_UNEXPECTED;
        if (Own == u"lvref" && Type == LvxTypeString) {
            if (Hr == S_OK) {
                pVal->bstrVal = SysAllocString(Text);
                pVal->vt = VT_BSTR;
                return pVal->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
            }
            // Without a stored text the item's handle is the answer. vt is set and bstrVal is NULL
            // before the call, so that VariantClear frees whatever a failing get_Handle may have
            // left and is harmless if it left nothing.
            pVal->vt = VT_BSTR;
            pVal->bstrVal = NULL;
            Hr = get_Handle(&pVal->bstrVal);
            if (FAILED(Hr))
                VariantClear(pVal);
            return Hr;
        }
        if (Own == u"MailAttachType" && Hr == S_OK && Type == LvxTypeString) {
            pVal->bstrVal = SysAllocString(Text);
            pVal->vt = VT_BSTR;
            return pVal->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
        }
        // The record holds the type as text, so a number is worked out on reading: "mailmessage"
        // gives 3 and an unknown text gives 0.
        if (Own == u"MailAttachType" && Hr == S_OK && Type == LvxTypeInteger) {
            pVal->vt = VT_I4;
            pVal->lVal = LvMailAttachTypeFromName(Text);
            return S_OK;
        }
        // Reached for "lvref" in a type other than string, and for "MailAttachType" when it is
        // missing or wanted as neither string nor integer.
        return E_INVALIDARG;
    }
    return GetCustomProp(this, 0, Type, Full.c_str(), pVal);
}

HRESULT CItemObj::put_LocalProp(BSTR Name, VARIANT AppId, VARIANT typeId, VARIANT newVal)
{
    DWORD Type;
    switch (newVal.vt) {
    case VT_I2:
    case VT_I4:
        Type = LvxTypeInteger;
        break;
    case VT_R4:
    case VT_R8:
        Type = LvxTypeFloat;
        break;
    case VT_DATE:
        Type = LvxTypeDate;
        break;
    case VT_BOOL:
        Type = LvxTypeBoolean;
        break;
    case VT_ARRAY | VT_BSTR:
        Type = MultiValued | LvxTypeString;
        break;
    case VT_ARRAY | VT_UI1:
        Type = LvxTypeBinary;
        break;
    default:
        // Also taken for VT_EMPTY, where the type does not matter because PutCustomProp removes
        // the property.
        Type = LvxTypeString;
        break;
    }
    LONG Number;
    // A number in typeId overrides the type derived from the value. Any other typeId is ignored
    // here, while get_LocalProp rejects the kinds it does not know.
    if (OptionalNumber(typeId, Number))
        Type = (DWORD)Number;
    std::u16string Full = FullName(Name, AppId);
    // The attachment type is stored as text whichever form it comes in, which is what the getter
    // and GetMailAttachType read back. Number 2 is stored as "nativemessage", and a number outside
    // 1 to 3 as an empty text.
    if (IsAttributeScope(AppId) && Name != NULL && std::u16string(Name) == u"MailAttachType") {
        const WCHAR* Text;
        if (Type == LvxTypeString && newVal.vt == VT_BSTR)
            Text = newVal.bstrVal != NULL ? newVal.bstrVal : u"";
        else if (Type == LvxTypeInteger && (newVal.vt == VT_I4 || newVal.vt == VT_I2))
            Text = LvMailAttachTypeName(newVal.vt == VT_I4 ? newVal.lVal : newVal.iVal);
        else
            return E_INVALIDARG;
        if (m_infoBlock == NULL)
            return E_UNEXPECTED;
        return LvxInfo_SetProperty(Full.c_str(), Text, LvxTypeString, &m_infoBlock);
    }
    return PutCustomProp(this, 0, Type, Full.c_str(), &newVal);
}

// Title "AttachType-2::Report" gives type 2, name "Report" and S_OK. "AttachType-2" gives type 2,
// the whole title as name and S_FALSE. Other titles are returned whole, with the type taken from
// the attribute.
HRESULT GetMailAttachType(CItemObj* item, int* type, WString& name)
{
    *type = 0;
    WString Title;
    GetStringProp(item, 0x2, Title);
    std::u16string Display = Title.GetText() != NULL ? Title.GetText() : u"";
    const std::u16string Prefix = u"AttachType-";
    if (Display.rfind(Prefix, 0) == 0) {
        size_t At = Prefix.size();
        int Number = 0;
        // Stops at the first character that is not a digit; with no digit after the prefix the
        // type is 0.
        for (; At < Display.size() && Display[At] >= u'0' && Display[At] <= u'9'; At++)
            Number = Number * 10 + (Display[At] - u'0');
        *type = Number;
        // The search starts behind the digits, and whatever stands between them and the "::" is
        // dropped.
        size_t Separator = Display.find(u"::", At);
        if (Separator == std::u16string::npos) {
            name.Assign(Display.c_str());
            return S_FALSE;
        }
        name.Assign(Display.substr(Separator + 2).c_str());
        return S_OK;
    }
    // Set before the attribute is looked up, so the caller has the name even when the answer is
    // E_FAIL.
    name.Assign(Display.c_str());
    const WCHAR* Attribute = NULL;
    if (item->m_infoBlock == NULL || LvxInfo_GetString(item->m_infoBlock, u"LVXAttrib MailAttachType", &Attribute) != S_OK)
        return E_FAIL;
    *type = LvMailAttachTypeFromName(Attribute);
    return S_OK;
}

// ---- Removal in sets ----

HRESULT CItemObj::ClearProps(VARIANT Props, VARIANT Flags, LONG* Result)
{
    if (Result == NULL)
        return E_POINTER;
    *Result = ClearNothing;
    // Flags that are neither a number nor text leave this 0, which leads to plain removal by mask
    // or by name list at the end.
    DWORD Bits = 0;
    LONG Number;
    if (OptionalNumber(Flags, Number)) {
        Bits = (DWORD)Number;
    } else if (const WCHAR* Text = OptionalText(Flags)) {
        std::u16string Words = Text;
        for (const auto& K : ClearKeywords)
            if (Words.find(K.Word) != std::u16string::npos)
                Bits |= K.Bits;
    }
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;

    // The removals by set come first and return on their own; Props is not read for them.
    if (Bits & (ClearNonSchemaRegular | ClearNonSchemaCustom | ClearClient)) {
        LvxInfoEditor* Editor = LvxInfoEditor_Open(m_infoBlock);
        if (Editor == NULL)
            return S_FALSE;
        int Removed = 0;
        int Base = BaseType(this);
        // An item of base type 0 is left out, because every property that belongs to a class would
        // count as foreign to it.
        if ((Bits & ClearNonSchemaRegular) && Base != 0) {
            int Cursor = 0;
            DWORD Id;
            // Ids are collected first and removed afterwards, so that the list does not change
            // under the cursor walking it.
            std::vector<DWORD> Foreign;
            while (LvxInfoEditor_StepProperty(Editor, &Cursor, &Id) != NULL)
                if (LvxInfo_ClassOfId(Id) != 0 && LvxInfo_ClassOfId(Id) != Base)
                    Foreign.push_back(Id);
            for (DWORD Id : Foreign)
                Removed += LvxInfoEditor_RemoveProperty(Editor, Id);
        }
        if (Bits & ClearNonSchemaCustom) {
            // The schema enumerator comes with the item enumeration; without
            // it this set is left alone.
            LvComPtr<IDispatch> Schema;
            if (FAILED(get_SchemaEnumerator(Schema.Put())) || !Schema)
                *Result = ClearNoSchema;
        }
        if (Bits & ClearClient) {
            // Copies of the names are kept for the same reason: the walk ends before anything is
            // removed, and no pointer into the editor is needed after that.
            std::vector<std::u16string> Scoped;
            const WCHAR* Name;
            for (int At = LvxInfoEditor_FirstProperty(Editor); At != 0;)
                if (LvxInfoEditor_NextProperty(Editor, &Name, &At) != NULL && Name != NULL &&
                    std::u16string(Name).find(u' ') != std::u16string::npos)
                    Scoped.push_back(Name);
            for (const std::u16string& S : Scoped)
                Removed += LvxInfoEditor_RemoveNamedProperty(Editor, S.c_str());
        }
        // When nothing was removed the record is not rewritten and the answer is S_FALSE.
        HRESULT Hr = S_FALSE;
        if (Removed > 0) {
            Hr = Replace(Editor, this);
            if (Hr == S_OK)
                *Result = ClearDone;
        }
        LvxInfoEditor_Close(Editor);
        return Hr;
    }

    // The id goes to LvxInfo_ClearProp whole, while the removal below takes a mask apart bit by
    // bit.
    if (Props.vt == VT_I4 && (Bits & ClearDontDelete)) {
        HRESULT Hr = LvxInfo_ClearProp(&m_infoBlock, (DWORD)Props.lVal);
        if (Hr == S_OK)
            *Result = ClearDone;
        return Hr;
    }
    const WCHAR* List = OptionalText(Props);
    // A VT_I2 is refused here although Flags accepts one.
    if (Props.vt != VT_I4 && List == NULL) {
        *Result = ClearBadProps;
        return S_FALSE;
    }
    if (Props.vt == VT_BSTR && (Bits & ClearDontDelete)) {
        std::u16string Names = List;
        int Listed = 0, Cleared = 0;
        // Splits at commas and skips empty parts. For "a,,b" Start goes 0, 2, 3 and then 5, which
        // is past the size of 4 and ends the loop. Blanks are not trimmed, since they are part of
        // scoped names.
        for (size_t Start = 0; Start <= Names.size();) {
            size_t Comma = Names.find(u',', Start);
            std::u16string One = Names.substr(Start, Comma == std::u16string::npos ? std::u16string::npos : Comma - Start);
            Start = Comma == std::u16string::npos ? Names.size() + 1 : Comma + 1;
            if (One.empty())
                continue;
            Listed++;
            // Only with ClearRegular can a name stand for a built-in property; otherwise, and when
            // it has no id, it is treated as a named one.
            DWORD Id = (Bits & ClearRegular) ? LvxInfo_NameToBits(One.c_str()) : 0;
            HRESULT Hr = S_FALSE;
            if (Id != 0 && LvxInfo_HasProp(m_infoBlock, Id) == S_OK) {
                Hr = LvxInfo_ClearProp(&m_infoBlock, Id);
            } else if (Id == 0) {
                // A named property takes the empty value of the type it is stored with.
                LvxInfoEditor* Editor = LvxInfoEditor_Open(m_infoBlock);
                LvxProperty* Property = Editor != NULL ? FindNamed(Editor, One.c_str()) : NULL;
                DWORD Type = LvxTypeString;
                if (Property != NULL && StoredType(Editor, Property, Type))
                    Type &= ~MultiValued;
                // The editor was opened on the current record, so it is closed before
                // LvxInfo_ClearNamedProp may replace that record. After this Property serves only
                // as a found mark and must not be read through.
                LvxInfoEditor_Close(Editor);
                if (Property != NULL)
                    Hr = LvxInfo_ClearNamedProp(&m_infoBlock, One.c_str(), (int)Type);
            }
            Cleared += Hr == S_OK ? 1 : 0;
        }
        // If one of two listed names was cleared, the result is ClearSome with S_FALSE; if both
        // were, ClearDone with S_OK. With none, ClearNothing stays.
        if (Cleared == 0)
            return S_FALSE;
        *Result = Cleared == Listed ? ClearDone : ClearSome;
        return Cleared == Listed ? S_OK : S_FALSE;
    }

    // A lock owner leaves with the document's lock state.
    if (Props.vt == VT_I4 && ((DWORD)Props.lVal & ~LvxPropertyBits) == (LockDiscoveryId & ~LvxPropertyBits) &&
        ((DWORD)Props.lVal & LockDiscoveryId & LvxPropertyBits))
        SetLockState(this, 0);
    // Opened after the lock state is reset, so that the editor works on the record as it stands
    // then.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(m_infoBlock);
    if (Editor == NULL)
        return S_FALSE;
    int Removed = 0;
    if (Props.vt == VT_I4) {
        DWORD Mask = (DWORD)Props.lVal;
        // The mask can name several properties of one class: 0x30000006 removes 0x30000002 and
        // 0x30000004. The test for 0 in the loop ends it should the bit be shifted out of the
        // DWORD.
        DWORD Class = Mask & ~LvxPropertyBits;
        for (DWORD Bit = 1; Bit <= LvxPropertyBits && Bit != 0; Bit <<= 1) {
            if (!(Mask & Bit))
                continue;
            Removed += LvxInfoEditor_RemoveProperty(Editor, Class | Bit);
        }
    } else {
        std::u16string Names = List;
        for (size_t Start = 0; Start <= Names.size();) {
            size_t Comma = Names.find(u',', Start);
            std::u16string One = Names.substr(Start, Comma == std::u16string::npos ? std::u16string::npos : Comma - Start);
            Start = Comma == std::u16string::npos ? Names.size() + 1 : Comma + 1;
            if (One.empty())
                continue;
            DWORD Id = (Bits & ClearRegular) ? LvxInfo_NameToBits(One.c_str()) : 0;
            // Names without an id, or all names when ClearRegular is not set, are removed as named
            // properties.
            Removed += Id != 0 ? LvxInfoEditor_RemoveProperty(Editor, Id) : LvxInfoEditor_RemoveNamedProperty(Editor, One.c_str());
        }
    }
    HRESULT Hr = S_FALSE;
    // One removal is enough for ClearDone and S_OK, even if other listed names were not found;
    // ClearSome is used only when clearing. If the record cannot be written, *Result stays
    // ClearNothing.
    if (Removed > 0) {
        Hr = Replace(Editor, this);
        if (Hr == S_OK)
            *Result = ClearDone;
    }
    LvxInfoEditor_Close(Editor);
    return Hr;
}

// Removal by names and values is not offered: it always answers E_NOTIMPL.
HRESULT CItemObj::LVRemoveProps(VARIANT Names, VARIANT Values, LONG Flags, LONG* Result) { return E_NOTIMPL; }
