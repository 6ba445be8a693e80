/*
 * Builds the list of an item's properties and routes the reads and writes of each one to the
 * accessor of its source. CEnumItemProps::LoadProps picks the sources by flag bits and makes every
 * entry through NewProp, which binds it to the item and adds it to the list; LoadProps then sets
 * its type, its scope and a name, a schema or a table row. CItemProp::get_value and put_value
 * decide by those same fields, so a new source needs its fields set in LoadProps and a matching
 * route in both. An entry holds its own reference to the item and can outlive the list.
 */
#include "items/enumitemprops.h"

#include "items/clientprops.h"
#include "items/collectionenum.h"
#include "items/itemschema.h"
#include "items/propvalues.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxpropids.h"

namespace {

constexpr DWORD LoadSchemas = 0x100;
// This bit and LoadOtherSchemas choose among the schemas that LoadSchemas fetches, and load
// nothing without it. LoadDefault is the three together: 0x100 + 0x1 + 0x2.
constexpr DWORD LoadSystemSchemas = 0x1;
constexpr DWORD LoadOtherSchemas = 0x2;
constexpr DWORD LoadClientProps = 0x4;
constexpr DWORD LoadBuiltins = 0x10;
constexpr DWORD LoadClientNames = 0x20;
constexpr DWORD LoadCustomNames = 0x200;
constexpr DWORD LoadInstanceNames = 0x400;
constexpr DWORD LoadDefault = 0x103;
// Names with a blank are attributes, the LVServer, LVUser and LVSelect
// names hidden: both are client names.
constexpr DWORD ClassifyHiddenNames = 0x10000;

constexpr VARTYPE TimeValue = VT_DATE;

// found tells whether the getter returned S_OK, not whether there is text: S_OK with a NULL string
// counts as found and gives an empty result. A NULL schema is simply not found.
std::u16string SchemaText(IItemSchema* schema, HRESULT (IItemSchema::*get)(BSTR*), bool* found = NULL)
{
    LvBstr Text;
    std::u16string Result;
    HRESULT Hr = schema != NULL ? (schema->*get)(Text.Put()) : E_FAIL;
    if (Hr == S_OK && Text.Get() != NULL)
        Result = Text.Get();
    if (found != NULL)
        *found = Hr == S_OK;
    return Result;
}

HRESULT TextOut(const std::u16string& text, BSTR* out)
{
    *out = SysAllocString(text.c_str());
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// An unchecked cast: the interface pointer must belong to a CItemObj.
CItemObj* ItemOf(IItemObj* item) { return static_cast<CItemObj*>(item); }

// The type attribute of a named property of the item's record.
DWORD NamedTypeId(CItemObj* item, const WCHAR* name)
{
    // Each step depends on the one before, and a missing record, property or type value ends in
    // type 0.
    LvxInfoEditor* Record = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    LvxProperty* Node = Record != NULL ? LvxInfoEditor_FindProperty(Record, name) : NULL;
    LvxValueList* Types = Node != NULL ? LvxInfoEditor_GetValues(Record, Node, LvxGroupType) : NULL;
    DWORD Type = 0;
    if (Types == NULL || !LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type))
        Type = 0;
    LvxInfoEditor_Close(Record);
    return Type;
}

// The names of the named properties of the item's record.
std::vector<std::u16string> RecordNames(CItemObj* item)
{
    // The names are copied out and the record closed before returning, so LoadProps can loop over
    // them while NamedTypeId opens the same record again for each name.
    std::vector<std::u16string> Names;
    LvxInfoEditor* Record = item->m_infoBlock != NULL ? LvxInfoEditor_Open(item->m_infoBlock) : NULL;
    const WCHAR* Name = NULL;
    for (int Position = Record != NULL ? LvxInfoEditor_FirstProperty(Record) : 0; Position != 0;) {
        if (LvxInfoEditor_NextProperty(Record, &Name, &Position) != NULL && Name != NULL)
            Names.push_back(Name);
    }
    LvxInfoEditor_Close(Record);
    return Names;
}

// The object is borrowed without AddRef, so the result must not go to VariantClear, which would
// release a reference nobody took.
VARIANT DispatchArgument(IDispatch* object)
{
    VARIANT Argument;
    VariantInit(&Argument);
    Argument.vt = VT_DISPATCH;
    Argument.pdispVal = object;
    return Argument;
}

}  // namespace

// The row number is what CItemProp::m_builtinIndex holds. A nonzero BaseType limits a row to items
// of that base type, and a row is left out when its Flags share a bit with the flags of LoadProps:
// 0x20000 drops Contents (0x30000) but keeps Picture (0x50000).
const LvBuiltinProp LvBuiltinProps[] = {
    {u"BaseType", NULL, VT_BSTR, false, 0, 0},
    {u"Type", NULL, VT_BSTR, false, 0, 0},
    {u"Handle", NULL, VT_BSTR, false, 0, 0},
    {u"ParentCount", NULL, VT_I4, false, 0, 0},
    {u"ParentType", NULL, VT_BSTR, false, 0, 0},
    {u"ParentHandle", NULL, VT_BSTR, false, 0, 0},
    {u"Server", NULL, VT_DISPATCH, true, 0, 0x10000},
    {u"URL", u"url", VT_BSTR, true, 0, 0},
    {u"Title", u"displayname", VT_BSTR, false, 0, 0},
    {u"Summary", u"summary", VT_BSTR, false, 0, 0},
    {u"Description", u"description", VT_BSTR, false, 0, 0},
    {u"Keywords", u"keywords", VT_BSTR, false, 0, 0},
    {u"Owner", u"entityowner", VT_BSTR, false, 0, 0},
    {u"User", NULL, VT_BSTR, true, 0, 0},
    {u"ModifiedBy", u"getmodifiedby", VT_BSTR, true, 0, 0},
    {u"Name", u"document", VT_BSTR, true, 3, 0},
    {u"Filename", NULL, VT_BSTR, false, 3, 0},
    {u"ValidatedFileName", NULL, VT_BSTR, false, 3, 0},
    {u"VersionNum", NULL, VT_I4, true, 3, 0},
    {u"HighestVersionUsed", NULL, VT_I4, true, 3, 0},
    {u"MaxVersions", NULL, VT_I4, false, 3, 0},
    {u"MimeType", u"getcontenttype", VT_BSTR, false, 3, 0},
    {u"Comment", u"comment", VT_BSTR, false, 3, 0},
    {u"Author", u"author", VT_BSTR, false, 3, 0},
    {u"Abstract", u"abstract", VT_BSTR, true, 3, 0},
    {u"IsLocked", NULL, VT_BOOL, true, 3, 0},
    {u"LockedBy", NULL, VT_BSTR, true, 3, 0},
    {u"Length", NULL, VT_I4, true, 0, 0},
    {u"TimeAccessed", NULL, TimeValue, true, 0, 0},
    {u"TimeCreated", NULL, TimeValue, true, 0, 0},
    {u"TimeModified", NULL, TimeValue, true, 0, 0},
    {u"BackgroundImage", NULL, VT_BSTR, false, 2, 0},
    {u"Logo", NULL, VT_BSTR, false, 2, 0},
    {u"IsContainer", NULL, VT_BOOL, true, 0, 0},
    {u"IsPrivate", NULL, VT_BOOL, false, 0, 0},
    {u"Picture", NULL, VT_DISPATCH, true, 3, 0x50000},
    {u"Thumbnail", NULL, VT_DISPATCH, true, 3, 0x50000},
    {u"Contents", u"getcontentdata", VT_EMPTY, false, 3, 0x30000},
};
const int LvBuiltinPropCount = sizeof LvBuiltinProps / sizeof LvBuiltinProps[0];

HRESULT LvBuiltinProp_Get(IItemObj* item, int row, VARIANT* value)
{
    // A property without a built-in row carries the index -1 and fails here.
    if (item == NULL || row < 0 || row >= LvBuiltinPropCount)
        return E_FAIL;
    const LvBuiltinProp& Row = LvBuiltinProps[row];
    return Dispatch_GetProperty(item, Row.Name, Row.ValueType, value);
}

HRESULT LvBuiltinProp_Put(IItemObj* item, int row, const VARIANT& value)
{
    if (item == NULL || row < 0 || row >= LvBuiltinPropCount)
        return E_FAIL;
    const LvBuiltinProp& Row = LvBuiltinProps[row];
    // A row of type VT_EMPTY takes a value of any type; other rows pass a value on unconverted
    // when its type already fits.
    if (Row.ValueType == VT_EMPTY || value.vt == Row.ValueType)
        return Dispatch_PutProperty(item, Row.Name, value);
    VARIANT Converted;
    VariantInit(&Converted);
    // The conversion goes into a separate variant because the caller's value is const. For
    // MaxVersions, a VT_I4 row, the text "5" is written as the number 5; a value that cannot be
    // converted never reaches the item.
    HRESULT Hr = VariantChangeType(&Converted, &value, 0, Row.ValueType);
    if (SUCCEEDED(Hr))
        Hr = Dispatch_PutProperty(item, Row.Name, Converted);
    VariantClear(&Converted);
    return Hr;
}

// ---- CItemProp ----

CItemProp::~CItemProp()
{
    // A schema made by get_ItemSchema may outlive this property, so its pointer back has to be cut
    // here.
    DropSchema();
    if (m_values != NULL)
        m_values->Release();
    if (m_item != NULL)
        m_item->Release();
}

// The new item and schema are referenced before the old ones are released, so binding the same
// object again cannot destroy it in between. LoadProps relies on this when it binds a schema to an
// entry that NewProp has already bound to the same item.
void CItemProp::Bind(IItemObj* item, IItemSchema* schema)
{
    if (item != NULL)
        item->AddRef();
    if (m_item != NULL)
        m_item->Release();
    m_item = item;
    if (schema != NULL)
        schema->AddRef();
    DropSchema();
    m_schema = schema;
}

// m_ownSchema is only a second pointer to the object in m_schema and holds no reference, hence the
// single Release. The link back is cleared first, while the schema is sure to exist, and just when
// it still points to this property.
void CItemProp::DropSchema()
{
    if (m_ownSchema != NULL && m_ownSchema->m_ownerProperty == this)
        m_ownSchema->m_ownerProperty = NULL;
    m_ownSchema = NULL;
    if (m_schema != NULL)
        m_schema->Release();
    m_schema = NULL;
}

std::u16string CItemProp::ValueName() const
{
    // A name that was set wins even when it is empty; the schema is asked when none was set at
    // all.
    return m_name ? *m_name : SchemaText(m_schema, &IItemSchema::get_Name);
}

HRESULT CItemProp::get_ID(LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    // Only server properties have an ID: a core one gets the bits derived from its name, a custom
    // one the fixed value 1. The others report 0 with S_FALSE.
    if (m_scope != ITEMOBJPROPSCOPE_SERVER)
        return S_FALSE;
    if (m_type == ITEMOBJPROPTYPE_CORE) {
        *pVal = (LONG)LvxInfo_NameToBits(ValueName().c_str());
        return S_OK;
    }
    if (m_type == ITEMOBJPROPTYPE_CUSTOM) {
        *pVal = 1;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CItemProp::get_Type(ITEMOBJPROPTYPE* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (ITEMOBJPROPTYPE)m_type;
    return S_OK;
}

HRESULT CItemProp::put_Type(ITEMOBJPROPTYPE newVal)
{
    // Type and scope steer get_value and put_value, so a change here can send later reads and
    // writes to a different accessor. The value is stored unchecked.
    m_type = newVal;
    return S_OK;
}

HRESULT CItemProp::get_Scope(ITEMOBJPROPSCOPE* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = (ITEMOBJPROPSCOPE)m_scope;
    return S_OK;
}

HRESULT CItemProp::put_Scope(ITEMOBJPROPSCOPE newVal)
{
    m_scope = newVal;
    return S_OK;
}

HRESULT CItemProp::get_Name(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // The sources are tried in order: the name that was set, the schema's name, the built-in row's
    // name. The last one comes with S_FALSE, a success code, so a caller testing for S_OK alone
    // would miss the name of a built-in property.
    if (m_name)
        return TextOut(*m_name, pVal);
    bool Found = false;
    std::u16string Name = SchemaText(m_schema, &IItemSchema::get_Name, &Found);
    if (Found)
        return TextOut(Name, pVal);
    HRESULT Hr = TextOut(m_builtinIndex >= 0 && m_builtinIndex < LvBuiltinPropCount ? LvBuiltinProps[m_builtinIndex].Name
                                                                                     : u"",
                         pVal);
    return FAILED(Hr) ? Hr : S_FALSE;
}

HRESULT CItemProp::put_Name(BSTR newVal)
{
    // NULL is stored as an empty name, not as "no name set".
    m_name = newVal != NULL ? newVal : u"";
    // Values are read through the schema before the name is looked at, so a schema with another
    // name would keep serving the old property. Case does not count: renaming "Title" to "title"
    // keeps the schema.
    if (m_schema != NULL && _wcsicmp(SchemaText(m_schema, &IItemSchema::get_Name).c_str(), m_name->c_str()) != 0)
        DropSchema();
    return S_OK;
}

HRESULT CItemProp::get_XMLName(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // Server properties use their ordinary name in XML, while built-in ones take it from the
    // table: Title becomes "displayname". A row without an XML name, such as Handle, ends in the
    // empty text with S_FALSE.
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && (m_type == ITEMOBJPROPTYPE_CORE || m_type == ITEMOBJPROPTYPE_CUSTOM))
        return get_Name(pVal);
    if (m_scope == ITEMOBJPROPSCOPE_CLIENT && m_type == ITEMOBJPROPTYPE_CORE && m_builtinIndex >= 0 &&
        m_builtinIndex < LvBuiltinPropCount && LvBuiltinProps[m_builtinIndex].XmlName != NULL)
        return TextOut(LvBuiltinProps[m_builtinIndex].XmlName, pVal);
    HRESULT Hr = TextOut(u"", pVal);
    return FAILED(Hr) ? Hr : S_FALSE;
}

HRESULT CItemProp::get_Label(BSTR* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    if (m_label)
        return TextOut(*m_label, pVal);
    bool Found = false;
    std::u16string Label = SchemaText(m_schema, &IItemSchema::get_Label, &Found);
    if (Found)
        return TextOut(Label, pVal);
    *pVal = NULL;
    return E_NOTIMPL;
}

HRESULT CItemProp::put_Label(BSTR newVal)
{
    // NULL removes the label that was set, so that get_Label falls back to the schema's label.
    if (newVal == NULL)
        m_label.reset();
    else
        m_label = newVal;
    return S_OK;
}

HRESULT CItemProp::get_value(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    // Done before the first failure below, so the caller may clear the variant whatever the
    // result.
    VariantInit(pVal);
    if (m_item == NULL)
        return E_FAIL;
    // The order matters: a built-in row goes to the item's own accessor, a server property with a
    // schema is read by that schema, and what is left is read by name.
    if (m_scope == ITEMOBJPROPSCOPE_CLIENT && m_builtinIndex >= 0)
        return LvBuiltinProp_Get(m_item, m_builtinIndex, pVal);
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema != NULL)
        return m_item->get_Prop(DispatchArgument(m_schema), pVal);
    std::u16string Name = ValueName();
    if (Name.empty())
        return E_FAIL;
    LvBstr Text(Name.c_str());
    // Type APP in server scope is read as a client property. Everything else that has just a name,
    // client-scope custom names included, is read as a custom property with its type id.
    return m_scope == ITEMOBJPROPSCOPE_SERVER && m_type == ITEMOBJPROPTYPE_APP
               ? m_item->get_ClientProp(Text.Get(), pVal)
               : m_item->get_CustomProp(Text.Get(), (LONG)m_typeId, pVal);
}

HRESULT CItemProp::put_value(VARIANT newVal)
{
    if (m_item == NULL)
        return E_FAIL;
    // The same routing as in get_value; the two must stay alike, or a value would be written to
    // one place and read from another.
    if (m_scope == ITEMOBJPROPSCOPE_CLIENT && m_builtinIndex >= 0)
        return LvBuiltinProp_Put(m_item, m_builtinIndex, newVal);
    if (m_scope == ITEMOBJPROPSCOPE_SERVER && m_schema != NULL)
        return m_item->put_Prop(DispatchArgument(m_schema), newVal);
    std::u16string Name = ValueName();
    if (Name.empty())
        return E_FAIL;
    LvBstr Text(Name.c_str());
    return m_scope == ITEMOBJPROPSCOPE_SERVER && m_type == ITEMOBJPROPTYPE_APP
               ? m_item->put_ClientProp(Text.Get(), newVal)
               : m_item->put_CustomProp(Text.Get(), (LONG)m_typeId, newVal);
}

HRESULT CItemProp::EnumValues(LONG flags, IEnumPropValues** Enumerator)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(Enumerator));
    // The value list is made on the first call and then shared by later callers, so it keeps the
    // name, type, scope and schema of that moment.
    if (m_values == NULL) {
        if (m_item == NULL)
            return E_UNEXPECTED;
        LvComPtr<CEnumPropValues> List;
        std::u16string Name = m_name.value_or(std::u16string());
        LV_RETURN_IF_FAILED(CEnumPropValues::Create(ItemOf(m_item), m_schema, List.Put(), Name.c_str(), m_typeId));
        LV_RETURN_IF_FAILED(List->LoadValues(m_scope, m_type, m_builtinIndex));
        // Stored only after the load succeeded, so a failed load leaves m_values NULL and the next
        // call starts afresh.
        m_values = List.Detach();
    }
    m_values->AddRef();
    *Enumerator = m_values;
    return S_OK;
}

HRESULT CItemProp::get_ItemObject(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = m_item;
    if (m_item == NULL)
        return E_UNEXPECTED;
    m_item->AddRef();
    return S_OK;
}

HRESULT CItemProp::put_ItemObject(IDispatch* newVal)
{
    // The old item is let go before the new one is looked at: NULL or an object without IItemObj
    // leaves the property unbound.
    if (m_item != NULL)
        m_item->Release();
    m_item = NULL;
    if (newVal == NULL)
        return E_INVALIDARG;
    IItemObj* Item = NULL;
    HRESULT Hr = newVal->QueryInterface(IID_IItemObj, (void**)&Item);
    if (FAILED(Hr))
        return Hr;
    m_item = Item;
    // The type id belongs to the record of one item, so a named property reads it again from the
    // new item.
    if (m_name)
        m_typeId = NamedTypeId(ItemOf(Item), m_name->c_str());
    return S_OK;
}

HRESULT CItemProp::get_ItemSchema(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    // Without a schema an empty one is made and linked back to this property. m_schema keeps the
    // new object's reference; the AddRef further down is the caller's.
    if (m_schema == NULL) {
        auto* Schema = new (std::nothrow) CItemSchema;
        if (Schema == NULL)
            return E_OUTOFMEMORY;
        Schema->m_ownerProperty = this;
        m_ownSchema = Schema;
        m_schema = Schema;
    }
    m_schema->AddRef();
    *pVal = m_schema;
    return S_OK;
}

HRESULT CItemProp::put_ItemSchema(IDispatch* newVal)
{
    IItemSchema* Schema = NULL;
    // The interface is asked for before DropSchema, so an unsuitable object leaves the present
    // schema in place. NULL removes the schema.
    if (newVal != NULL) {
        HRESULT Hr = newVal->QueryInterface(IID_IItemSchema, (void**)&Schema);
        if (FAILED(Hr))
            return Hr;
    }
    DropSchema();
    m_schema = Schema;
    LONG Type = 0;
    // A type id that is already known wins over the schema's type number.
    if (m_typeId == 0 && Schema != NULL && Schema->get_TypeNum(&Type) == S_OK)
        m_typeId = (DWORD)Type;
    return S_OK;
}

// ---- CEnumItemProps ----

CEnumItemProps::CEnumItemProps(CItemObj* item) : m_item(item)
{
    if (m_item != NULL)
        m_item->AddRef();
}

CEnumItemProps::~CEnumItemProps()
{
    m_entries.DeleteAll();
    if (m_schemas != NULL)
        m_schemas->Release();
    if (m_item != NULL)
        m_item->Release();
}

// The entry is already in the list when this returns, and the caller gets a reference of its own
// besides. If the list refuses it, the property is released and *prop stays NULL.
HRESULT CEnumItemProps::NewProp(CItemProp** prop)
{
    *prop = NULL;
    LvComPtr<CItemProp> Prop;
    Prop.Attach(new (std::nothrow) CItemProp);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Prop.Get());
    Prop->Bind(m_item, NULL);
    LV_RETURN_IF_FAILED(m_entries.Add(Prop.Get()));
    *prop = Prop.Detach();
    return S_OK;
}

HRESULT CEnumItemProps::LoadProps(DWORD flags)
{
    if (m_loaded)
        return S_FALSE;
    // Set before any work is done, so a load that fails half-way is not repeated: a later call
    // returns S_FALSE and the list keeps the entries made so far.
    m_loaded = true;
    if (flags == 0)
        flags = LoadDefault;
    // The list holds each property; Prop is the one being filled in.
    LvComPtr<CItemProp> Prop;
    HRESULT Hr = S_OK;
    // Makes the next entry and leaves it in Prop. On false, Hr holds the failure for the caller to
    // return.
    auto Add = [&](LONG type, LONG scope) -> bool {
        Hr = NewProp(Prop.Put());
        if (FAILED(Hr))
            return false;
        Prop->m_type = type;
        Prop->m_scope = scope;
        return true;
    };
    if (flags & LoadSchemas) {
        LvComPtr<IDispatch> Schemas;
        Hr = m_item->get_SchemaEnumerator(Schemas.Put());
        if (SUCCEEDED(Hr) && Schemas)
            Hr = Schemas->QueryInterface(IID_IEnumSchema, (void**)&m_schemas);
        LV_RETURN_IF_FAILED(Hr);
    }
    if (flags & (LoadCustomNames | LoadInstanceNames)) {
        for (const std::u16string& Name : RecordNames(m_item)) {
            int Class = LvClassifyPropName(Name.c_str(), ClassifyHiddenNames);
            // Classes 2 and 3 are the client names, which LoadClientNames adds further down with
            // client scope. The two tests are exact opposites, so no name is listed by both
            // blocks.
            if (Class == 2 || Class == 3)
                continue;
            bool Instance = (flags & LoadInstanceNames) != 0;
            // With LoadInstanceNames set, just names that begin with "xp" are taken, even if
            // LoadCustomNames is set too: "xpSize" is listed, "Color" is not.
            if (Instance && Name.rfind(u"xp", 0) != 0)
                continue;
            if (!Add(Instance ? ITEMOBJPROPTYPE_INSTANCE : ITEMOBJPROPTYPE_CUSTOM, ITEMOBJPROPSCOPE_SERVER))
                return Hr;
            Prop->m_name = Name;
            Prop->m_typeId = NamedTypeId(m_item, Name.c_str());
        }
    }
    if ((flags & (LoadSystemSchemas | LoadOtherSchemas)) && m_schemas != NULL) {
        LONG Result = 0;
        Hr = m_schemas->reset(&Result);
        if (FAILED(Hr))
            return Hr;
        // Next reports a nonzero Result together with the last schema, so the test stands at the
        // top of the loop and that schema is still added. A nonzero Result from reset skips the
        // loop.
        while (Result == 0) {
            LvComPtr<IItemSchema> Schema;
            Hr = m_schemas->Next(&Result, Schema.Put());
            LV_RETURN_IF_FAILED(Hr);
            VARIANT_BOOL System = VARIANT_FALSE;
            // A schema that cannot say whether it is a system schema counts as one of the others.
            bool IsSystem = Schema->get_IsSystem(&System) == S_OK && System != VARIANT_FALSE;
            if ((IsSystem && (flags & LoadSystemSchemas)) || (!IsSystem && (flags & LoadOtherSchemas))) {
                if (!Add(IsSystem ? ITEMOBJPROPTYPE_CORE : ITEMOBJPROPTYPE_CUSTOM, ITEMOBJPROPSCOPE_SERVER))
                    return Hr;
                // No name is set on the entry; get_Name and ValueName take it from this schema.
                Prop->Bind(m_item, Schema.Get());
                LONG Type = 0;
                Schema->get_TypeNum(&Type);
                Prop->m_typeId = (DWORD)Type;
            }
        }
    }
    if (flags & LoadClientProps) {
        ClientProps List(m_item);
        List.Parse();
        for (const std::u16string& Name : List.Names()) {
            if (!Add(ITEMOBJPROPTYPE_APP, ITEMOBJPROPSCOPE_SERVER))
                return Hr;
            Prop->m_name = Name;
        }
    }
    if (flags & LoadBuiltins) {
        // Stays 0 if the item gives no base type, and then just the rows open to every base type
        // are listed. With base type 2, Title and Logo are listed but Filename, a row for type 3,
        // is not.
        LONG BaseType = 0;
        m_item->get_BaseTypeNum(&BaseType);
        for (int Row = 0; Row < LvBuiltinPropCount; Row++) {
            const LvBuiltinProp& Builtin = LvBuiltinProps[Row];
            if ((Builtin.BaseType != 0 && Builtin.BaseType != BaseType) || (Builtin.Flags & flags) != 0)
                continue;
            if (!Add(ITEMOBJPROPTYPE_CORE, ITEMOBJPROPSCOPE_CLIENT))
                return Hr;
            Prop->m_builtinIndex = Row;
        }
    }
    if (flags & LoadClientNames) {
        for (const std::u16string& Name : RecordNames(m_item)) {
            int Class = LvClassifyPropName(Name.c_str(), ClassifyHiddenNames);
            if (Class != 2 && Class != 3)
                continue;
            if (!Add(ITEMOBJPROPTYPE_CUSTOM, ITEMOBJPROPSCOPE_CLIENT))
                return Hr;
            Prop->m_name = Name;
            Prop->m_typeId = NamedTypeId(m_item, Name.c_str());
        }
    }
    return S_OK;
}

HRESULT CEnumItemProps::newItem(IItemProp** item)
{
    if (item == NULL)
        return E_POINTER;
    CItemProp* Prop = NULL;
    // The new property is in the list and bound to the item at once, but has no name, schema or
    // row until the caller sets one.
    HRESULT Hr = NewProp(&Prop);
    *item = Prop;
    return Hr;
}

HRESULT CEnumItemProps::RemoveItem(IDispatch* item, LONG* Result)
{
    LvComPtr<IItemProp> Wanted;
    if (item == NULL || FAILED(item->QueryInterface(IID_IItemProp, Wanted.PutVoid())))
        return E_INVALIDARG;
    HRESULT Hr = m_entries.Remove(Wanted.Get());
    Wanted.Reset();
    if (Result != NULL)
        *Result = Hr == S_OK ? 0 : 1;
    // E_INVALIDARG from the collection is not passed on as an error: the caller sees S_OK and
    // learns from Result 1 that nothing was removed.
    return Hr == E_INVALIDARG ? S_OK : Hr;
}

HRESULT CEnumItemProps::Clear(LONG* Result)
{
    // m_loaded stays as it is, so LoadProps does not refill a list that was loaded and then
    // cleared.
    m_entries.DeleteAll();
    if (Result != NULL)
        *Result = 0;
    return S_OK;
}

HRESULT CEnumItemProps::get_Length(LONG* pVal) { return LvCollection_Length(m_entries, pVal); }
HRESULT CEnumItemProps::get_nextItem(IItemProp** item) { return LvCollection_NextItem(m_entries, item); }
HRESULT CEnumItemProps::get_NextPos(LONG* pVal) { return LvCollection_NextPos(m_entries, pVal); }
HRESULT CEnumItemProps::reset(LONG* Result) { return LvCollection_Reset(m_entries, Result); }
HRESULT CEnumItemProps::Next(LONG* Result, IItemProp** item) { return LvCollection_Next(m_entries, Result, item); }
HRESULT CEnumItemProps::get_item(VARIANT Name, IItemProp** item) { return LvCollection_Item(m_entries, Name, item); }
