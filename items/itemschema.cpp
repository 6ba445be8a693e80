/*
 * Holds one property definition as optional fields and passes it to hosts, to another schema
 * object and into a schema record. Small helpers turn a field's presence into S_OK or S_FALSE, and
 * WriteToInfoBlock uses that answer to decide what reaches the record. The menu is a list with a
 * single cursor in the object, so two walks over one schema disturb each other; the lock covers
 * single calls, not a walk. The attached server changes how two flags are answered and how
 * get_ItemObject makes its item. Type, name and default belong in place before the properties
 * enumerator is first requested, because its entry is a snapshot.
 */
#include "items/itemschema.h"

#include "items/itemlock.h"
#include "items/itemobj.h"
#include "items/enumitemprops.h"
#include "items/schemaprops.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/itemhandle.h"
#include "support/lvsupcore.h"
#include "support/records/lvxpropids.h"
#include "support/variantholder.h"

namespace {

// An absent field still hands out an allocated empty text, so the caller has a string to free in
// both success cases. Callers that care about presence must compare with S_OK, since S_FALSE also
// passes SUCCEEDED.
HRESULT GetText(const std::optional<std::u16string>& field, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    *out = SysAllocString(field ? field->c_str() : u"");
    if (*out == NULL)
        return E_OUTOFMEMORY;
    return field ? S_OK : S_FALSE;
}

// NULL is stored as a present, empty text: after a put the getter answers S_OK with "" and the
// field cannot become absent again this way.
HRESULT PutText(std::optional<std::u16string>& field, BSTR value)
{
    field = value != NULL ? value : u"";
    return S_OK;
}

HRESULT GetFlag(const std::optional<VARIANT_BOOL>& field, VARIANT_BOOL* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    *out = field ? *field : VARIANT_FALSE;
    return field ? S_OK : S_FALSE;
}

// The caller gets its own copy. For an absent field nothing is written after Lv_OutParam has
// prepared the output.
HRESULT GetVariant(const CItemSchema::OptionalVariant& field, VARIANT* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    if (!field.Set)
        return S_FALSE;
    return VariantCopy(out, &field.Value);
}

HRESULT PutVariant(CItemSchema::OptionalVariant& field, const VARIANT& value)
{
    VARIANT Copy;
    // VariantCopy clears its destination first, so the local must be a valid empty VARIANT before
    // the call.
    VariantInit(&Copy);
    // The copy is made before the old value is touched, so a failed copy leaves the field and its
    // Set mark as they were.
    HRESULT Hr = VariantCopy(&Copy, &value);
    if (FAILED(Hr))
        return Hr;
    VariantClear(&field.Value);
    // A plain structure assignment moves ownership of any string or object from Copy into the
    // field. Copy must therefore not be cleared afterwards, or the field would point at freed
    // data.
    field.Value = Copy;
    field.Set = true;
    return S_OK;
}

// The texts of TypeStr by TypeNum; the last is every other type's.
struct TypeText {
    DWORD Type;
    UINT StringId;
};
const TypeText TypeTexts[] = {{1, 6796},  {2, 6797},  {3, 6798},  {4, 6787},  {5, 6793},
                              {6, 6790},  {7, 6794},  {8, 6788},  {9, 6789},  {10, 6795},
                              {11, 6791}, {12, 6792}, {13, 6799}};
// Used for a number outside the table, such as 14, and also when the type was never set.
constexpr UINT UnknownTypeString = 6786;

// The text of a VARIANT_BOOL getter's answer: S_OK gives the value.
bool ReadFlag(IItemSchema* schema, HRESULT (IItemSchema::*getter)(VARIANT_BOOL*), LONG* value)
{
    VARIANT_BOOL Flag = VARIANT_FALSE;
    // S_FALSE counts as no answer, so an absent flag writes nothing to the record. VARIANT_TRUE is
    // -1, and any value but VARIANT_FALSE is turned into 1.
    if ((schema->*getter)(&Flag) != S_OK)
        return false;
    *value = Flag != VARIANT_FALSE ? 1 : 0;
    return true;
}

// Emptying the list makes the values added next replace what the node held for this bit instead of
// joining it. NULL tells the caller that no list could be had.
LvxValueList* ReplacedList(LvxInfoEditor* record, LvxProperty* node, LONG bit)
{
    LvxValueList* List = LvxInfoEditor_AddProperty(record, node, bit);
    if (List != NULL)
        LvxInfoEditor_EmptyValueList(record, List);
    return List;
}

}  // namespace

CItemSchema::CItemSchema(ITypeInfo* typeInfo) : MyIDispatchImpl(typeInfo) {}

// Gives back the two counted references. m_ownerProperty is not counted and must not be released
// here.
CItemSchema::~CItemSchema()
{
    if (m_properties != NULL)
        m_properties->Release();
    if (m_server != NULL)
        m_server->Release();
}

HRESULT CItemSchema::get_Name(BSTR* pVal) { return GetText(m_name, pVal); }

HRESULT CItemSchema::put_Name(BSTR newVal)
{
    // PutText fills m_name even for NULL, so the dereference on the next line has a value. The
    // core bit is derived from the name, so code that sets m_name directly must update m_coreBit
    // as well.
    PutText(m_name, newVal);
    m_coreBit = LvxInfo_NameToBits(m_name->c_str());
    return S_OK;
}

HRESULT CItemSchema::get_Label(BSTR* pVal) { return GetText(m_label, pVal); }
HRESULT CItemSchema::put_Label(BSTR newVal) { return PutText(m_label, newVal); }
HRESULT CItemSchema::get_HelpText(BSTR* pVal) { return GetText(m_helpText, pVal); }
HRESULT CItemSchema::put_HelpText(BSTR newVal) { return PutText(m_helpText, newVal); }
HRESULT CItemSchema::get_DisplayPosition(BSTR* pVal) { return GetText(m_displayPosition, pVal); }
HRESULT CItemSchema::put_DisplayPosition(BSTR newVal) { return PutText(m_displayPosition, newVal); }

// The number is kept as a DWORD and cast back here, so a put of -1 is read back as -1.
HRESULT CItemSchema::get_TypeNum(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    *pVal = m_typeNum ? (LONG)*m_typeNum : 0;
    return m_typeNum ? S_OK : S_FALSE;
}

HRESULT CItemSchema::put_TypeNum(LONG newVal)
{
    m_typeNum = (DWORD)newVal;
    // The property that made this schema keeps its own type number, which has to follow the
    // change.
    if (m_ownerProperty != NULL)
        m_ownerProperty->m_typeId = (DWORD)newVal;
    return S_OK;
}

HRESULT CItemSchema::get_ItemTypeNum(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    *pVal = m_itemTypeNum ? (LONG)*m_itemTypeNum : 0;
    return m_itemTypeNum ? S_OK : S_FALSE;
}

HRESULT CItemSchema::put_ItemTypeNum(LONG newVal)
{
    m_itemTypeNum = (DWORD)newVal;
    return S_OK;
}

HRESULT CItemSchema::get_IsSystem(VARIANT_BOOL* pVal) { return GetFlag(m_isSystem, pVal); }
// The flag putters store the value as given, without normalising it, so readers should compare
// with VARIANT_FALSE rather than with VARIANT_TRUE.
HRESULT CItemSchema::put_IsSystem(VARIANT_BOOL newVal) { return m_isSystem = newVal, S_OK; }
HRESULT CItemSchema::get_IsRequired(VARIANT_BOOL* pVal) { return GetFlag(m_isRequired, pVal); }
HRESULT CItemSchema::put_IsRequired(VARIANT_BOOL newVal) { return m_isRequired = newVal, S_OK; }
HRESULT CItemSchema::get_IsReadOnly(VARIANT_BOOL* pVal) { return GetFlag(m_isReadOnly, pVal); }
HRESULT CItemSchema::put_IsReadOnly(VARIANT_BOOL newVal) { return m_isReadOnly = newVal, S_OK; }
HRESULT CItemSchema::get_IsMultivalued(VARIANT_BOOL* pVal) { return GetFlag(m_isMultivalued, pVal); }
HRESULT CItemSchema::put_IsMultivalued(VARIANT_BOOL newVal) { return m_isMultivalued = newVal, S_OK; }
HRESULT CItemSchema::get_UseMenuItemOrder(VARIANT_BOOL* pVal) { return GetFlag(m_useMenuItemOrder, pVal); }
HRESULT CItemSchema::put_UseMenuItemOrder(VARIANT_BOOL newVal) { return m_useMenuItemOrder = newVal, S_OK; }
HRESULT CItemSchema::put_IsSearchable(VARIANT_BOOL newVal) { return m_isSearchable = newVal, S_OK; }
HRESULT CItemSchema::put_IsVisible(VARIANT_BOOL newVal) { return m_isVisible = newVal, S_OK; }

// Servers before 3.0 know no hidden or unsearchable properties.
HRESULT CItemSchema::get_IsSearchable(VARIANT_BOOL* pVal)
{
    HRESULT Hr = GetFlag(m_isSearchable, pVal);
    // Just the answer is overridden, not the stored field, and an absent flag stays S_FALSE.
    // Version 0x20005 forces VARIANT_TRUE, while 0x30000 gives the stored value, and so does 0,
    // which stands for no known version.
    if (Hr == S_OK && ServerHidesFlag())
        *pVal = VARIANT_TRUE;
    return Hr;
}

HRESULT CItemSchema::get_IsVisible(VARIANT_BOOL* pVal)
{
    HRESULT Hr = GetFlag(m_isVisible, pVal);
    // Same override as in get_IsSearchable: a stored VARIANT_FALSE reads as VARIANT_TRUE while an
    // old server is attached, and shows again once put_Server replaces it.
    if (Hr == S_OK && ServerHidesFlag())
        *pVal = VARIANT_TRUE;
    return Hr;
}

HRESULT CItemSchema::get_DefaultValue(VARIANT* pVal) { return GetVariant(m_defaultValue, pVal); }
HRESULT CItemSchema::put_DefaultValue(VARIANT newVal) { return PutVariant(m_defaultValue, newVal); }
HRESULT CItemSchema::get_MinimumValue(VARIANT* pVal) { return GetVariant(m_minimumValue, pVal); }
HRESULT CItemSchema::put_MinimumValue(VARIANT newVal) { return PutVariant(m_minimumValue, newVal); }
HRESULT CItemSchema::get_MaximumValue(VARIANT* pVal) { return GetVariant(m_maximumValue, pVal); }
HRESULT CItemSchema::put_MaximumValue(VARIANT newVal) { return PutVariant(m_maximumValue, newVal); }

HRESULT CItemSchema::get_MenuLength(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LvItemLockHolder Lock;
    *pVal = (LONG)m_menu.size();
    return S_OK;
}

// Walks with the same cursor as NextMenu but reports the end differently: S_FALSE here,
// E_UNEXPECTED there.
HRESULT CItemSchema::get_NextMenuItem(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LvItemLockHolder Lock;
    if (m_menuPosition >= m_menu.size())
        return S_FALSE;
    *pVal = SysAllocString(m_menu[m_menuPosition].Item.c_str());
    if (*pVal == NULL)
        return E_OUTOFMEMORY;
    // The cursor moves after the text has been allocated, so a call that ran out of memory can be
    // repeated without skipping an entry.
    m_menuPosition++;
    return S_OK;
}

// The answer is one-based, which leaves 0 free for the end. With three entries, cursor 0 gives 1,
// cursor 2 gives 3 and cursor 3 gives 0.
HRESULT CItemSchema::get_NextMenuPos(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LvItemLockHolder Lock;
    *pVal = m_menuPosition < m_menu.size() ? (LONG)m_menuPosition + 1 : 0;
    return S_OK;
}

// Puts the cursor back to the first entry. The result tells whether a NextMenu call has something
// to return: 0 for yes, 259 for an empty menu.
HRESULT CItemSchema::ResetMenu(LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    LvItemLockHolder Lock;
    m_menuPosition = 0;
    *pRes = m_menu.empty() ? 259 : 0;
    return S_OK;
}

// The result describes what follows the returned entry, not the entry itself. In a menu of two,
// the first call gives 0, the second gives 259 together with a valid text, and a third fails with
// E_UNEXPECTED. A caller must therefore use the text before it tests the result.
HRESULT CItemSchema::NextMenu(LONG* pRes, BSTR* pbsData)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pbsData == NULL)
        return E_INVALIDARG;
    *pbsData = NULL;
    LvItemLockHolder Lock;
    if (m_menuPosition >= m_menu.size())
        return E_UNEXPECTED;
    *pbsData = SysAllocString(m_menu[m_menuPosition].Item.c_str());
    if (*pbsData == NULL)
        return E_OUTOFMEMORY;
    m_menuPosition++;
    *pRes = m_menuPosition < m_menu.size() ? 0 : 259;
    return S_OK;
}

HRESULT CItemSchema::NewMenuItem(BSTR bsItem, LONG* pRes) { return NewMenuItemEx(bsItem, NULL, pRes); }

HRESULT CItemSchema::NewMenuItemEx(BSTR bsItem, BSTR bsId, LONG* pRes)
{
    if (bsItem == NULL || *bsItem == 0)
        return E_INVALIDARG;
    {
        LvItemLockHolder Lock;
        // Duplicates are accepted, and a NULL id becomes an empty one. Appending leaves the cursor
        // alone, so a walk in progress still reaches the new entry.
        m_menu.push_back({bsId != NULL ? bsId : u"", bsItem});
    }
    if (pRes != NULL)
        *pRes = 0;
    return S_OK;
}

// Removes every entry whose text equals bsItem exactly, case included. The method answers S_OK
// even when nothing matched; the outcome is told through pRes.
HRESULT CItemSchema::RemoveMenuItem(BSTR bsItem, LONG* pRes)
{
    if (bsItem == NULL || *bsItem == 0)
        return E_INVALIDARG;
    size_t Removed = 0;
    {
        LvItemLockHolder Lock;
        // Going backwards keeps the indexes of the entries still to be checked valid after an
        // erase.
        for (size_t I = m_menu.size(); I-- > 0;) {
            if (m_menu[I].Item == bsItem) {
                m_menu.erase(m_menu.begin() + (ptrdiff_t)I);
                // Keeps the cursor on the same next entry. With A, B, C and cursor 2, removing A
                // moves it to 1, which is still C; removing C itself leaves it at 2, now the end.
                if (m_menuPosition > I)
                    m_menuPosition--;
                Removed++;
            }
        }
    }
    if (pRes != NULL)
        *pRes = Removed == 1 ? 0 : 1168;
    return S_OK;
}

HRESULT CItemSchema::ClearMenu(LONG* pRes)
{
    {
        LvItemLockHolder Lock;
        m_menu.clear();
        // The cursor must go back with the entries, otherwise items added later would be skipped
        // by the next walk.
        m_menuPosition = 0;
    }
    if (pRes != NULL)
        *pRes = 0;
    return S_OK;
}

// Finds an id by the entry's text, passed as a string, a reference to one, or a reference to a
// VARIANT holding one. Lookup by number is answered E_NOTIMPL.
HRESULT CItemSchema::get_MenuId(VARIANT index, BSTR* pbsData)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pbsData));
    const WCHAR* Item;
    if (index.vt == VT_BSTR)
        Item = index.bstrVal;
    else if (index.vt == (VT_BSTR | VT_BYREF))
        Item = index.pbstrVal != NULL ? *index.pbstrVal : NULL;
    else if (index.vt == (VT_VARIANT | VT_BYREF) && index.pvarVal != NULL && index.pvarVal->vt == VT_BSTR)
        Item = index.pvarVal->bstrVal;
    else if (index.vt == VT_I4)
        return E_NOTIMPL;
    else
        return E_INVALIDARG;
    if (Item == NULL)
        return E_INVALIDARG;
    LvItemLockHolder Lock;
    // The first entry with the exact text wins, so the id of a later duplicate cannot be reached
    // here. No match ends in E_FAIL.
    for (const MenuEntry& Entry : m_menu) {
        if (Entry.Item == Item) {
            *pbsData = SysAllocString(Entry.Id.c_str());
            return *pbsData != NULL ? S_OK : E_OUTOFMEMORY;
        }
    }
    return E_FAIL;
}

// Copies through the target's interface, so the target may be another implementation. Absence is
// not carried over: a type never set arrives as 0, an absent text as an empty one and an absent
// flag as VARIANT_FALSE, all of them then present in the target.
HRESULT CItemSchema::CopyTo(IDispatch* pItemSchema, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemSchema == NULL)
        return E_INVALIDARG;
    LvComPtr<IItemSchema> Target;
    LV_RETURN_IF_FAILED(pItemSchema->QueryInterface(IID_IItemSchema, Target.PutVoid()));
    LvBstr Text;
    VARIANT_BOOL Flag;
    LONG Number;
    get_TypeNum(&Number);
    Target->put_TypeNum(Number);
    for (auto [Get, Put] : {std::pair{&CItemSchema::get_Name, &IItemSchema::put_Name},
                            std::pair{&CItemSchema::get_Label, &IItemSchema::put_Label},
                            std::pair{&CItemSchema::get_HelpText, &IItemSchema::put_HelpText}}) {
        if (SUCCEEDED((this->*Get)(Text.Put())))
            (Target.Get()->*Put)(Text.Get());
        // The holder is used for three texts in turn and has to be emptied before the next getter
        // writes to it.
        Text.Reset();
    }
    for (auto [Get, Put] : {std::pair{&CItemSchema::get_IsSystem, &IItemSchema::put_IsSystem},
                            std::pair{&CItemSchema::get_IsRequired, &IItemSchema::put_IsRequired},
                            std::pair{&CItemSchema::get_IsReadOnly, &IItemSchema::put_IsReadOnly},
                            std::pair{&CItemSchema::get_IsMultivalued, &IItemSchema::put_IsMultivalued}}) {
        (this->*Get)(&Flag);
        (Target.Get()->*Put)(Flag);
    }
    for (auto [Get, Put] : {std::pair{&CItemSchema::get_MinimumValue, &IItemSchema::put_MinimumValue},
                            std::pair{&CItemSchema::get_MaximumValue, &IItemSchema::put_MaximumValue},
                            std::pair{&CItemSchema::get_DefaultValue, &IItemSchema::put_DefaultValue}}) {
        LvVariant Value;
        (this->*Get)(Value.Put());
        (Target.Get()->*Put)(*Value.Get());
    }
    LONG Ignored;
    // The target's menu is cleared first, so the entries added below replace it.
    Target->ClearMenu(&Ignored);
    std::vector<MenuEntry> Menu;
    {
        LvItemLockHolder Lock;
        // A private copy of the list lets the lock go before the target is called, so no outside
        // code runs while it is held.
        Menu = m_menu;
    }
    for (const MenuEntry& Entry : Menu) {
        LvBstr Item(Entry.Item.c_str()), Id(Entry.Id.c_str());
        Target->NewMenuItemEx(Item.Get(), Id.Get(), &Ignored);
    }
    Target.Reset();
    *pRes = 0;
    return S_OK;
}

// Absent or unlisted types still get a text. Type 4 loads string 6787, type 14 loads 6786.
HRESULT CItemSchema::get_TypeStr(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    UINT Id = UnknownTypeString;
    for (const TypeText& Row : TypeTexts) {
        if (m_typeNum && Row.Type == *m_typeNum)
            Id = Row.StringId;
    }
    WCHAR Text[128];
    // A string resource that cannot be loaded gives an empty text, not a failure.
    if (LoadStringW(LvsupModuleCore.ResourceModule, Id, Text, 128) <= 0)
        Text[0] = 0;
    *pVal = SysAllocString(Text);
    return *pVal != NULL ? S_OK : E_OUTOFMEMORY;
}

// Made at the first request and kept; later calls hand out the same object. A default value put
// after that does not change the entry already added.
HRESULT CItemSchema::get_PropsEnumerator(IEnumSchemaProps** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (m_properties != NULL) {
        m_properties->AddRef();
        *pVal = m_properties;
        return S_OK;
    }
    m_properties = new (std::nothrow) CEnumSchemaProps;
    if (m_properties == NULL)
        return E_OUTOFMEMORY;
    // One reference belongs to m_properties and is released by the destructor; this one is the
    // caller's.
    m_properties->AddRef();
    *pVal = m_properties;
    // A multi-valued property's values are its value list, not one default.
    if (m_isMultivalued && *m_isMultivalued != VARIANT_FALSE)
        return E_NOTIMPL;
    // Without a default the entry is added all the same, with an empty VARIANT as its value.
    return AddSchemaProp(this, &m_defaultValue.Value);
}

HRESULT CItemSchema::AddSchemaProp(CItemSchema* schema, const VARIANT* value)
{
    if (schema->m_properties == NULL)
        return E_UNEXPECTED;
    LvComPtr<CSchemaProp> Prop;
    // Type and name are taken as they are at this moment, with 0 and an empty text for absent
    // ones, so later changes to the schema do not reach the entry.
    Prop.Attach(new (std::nothrow)
                    CSchemaProp(schema->m_typeNum.value_or(0), schema->m_name.value_or(std::u16string())));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Prop.Get());
    HRESULT Hr = VariantCopy(&Prop->m_value, value);
    if (SUCCEEDED(Hr))
        Hr = schema->m_properties->m_entries.Add(Prop.Get());
    return Hr;
}

HRESULT CItemSchema::get_Server(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    *pVal = m_server;
    if (m_server == NULL)
        return S_FALSE;
    m_server->AddRef();
    return S_OK;
}

HRESULT CItemSchema::put_Server(IDispatch* newVal)
{
    // The new object is asked for IServer before the old one is released, so a refusal keeps the
    // present server. NULL detaches the server.
    LvComPtr<IDispatch> Server;
    if (newVal != NULL)
        LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IServer, Server.PutVoid()));
    if (m_server != NULL)
        m_server->Release();
    m_server = Server.Detach();
    // Zero stands until the version is read, so a server that does not answer leaves the stored
    // flags in force.
    m_serverVersion = 0;
    LvVariant Version;
    if (m_server != NULL && Dispatch_GetProperty(m_server, u"Version", VT_I4, &Version.Value) == S_OK)
        m_serverVersion = (DWORD)Version.Value.lVal;
    return S_OK;
}

// With a server and a class number, the server creates the item from a handle text naming that
// class and no particular item. Otherwise an empty local item is made, which gets the class number
// and the server, if there is one.
HRESULT CItemSchema::get_ItemObject(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    DWORD Class = m_itemTypeNum.value_or(0);
    if (m_server != NULL && Class != 0) {
        WCHAR Handle[96];
        LVXITEM_NumericHandleOfCustomClass(Class, ItemNoId).Format(Handle, NULL, 96);
        HRESULT Hr = Dispatch_InvokeWithText(m_server, u"CreateObject", Handle, pVal);
        // A success code other than S_OK becomes E_FAIL, so the caller need not handle a half
        // success; real failures pass through unchanged.
        return Hr == S_OK ? S_OK : (SUCCEEDED(Hr) ? E_FAIL : Hr);
    }
    LvComPtr<CItemObj> Item;
    Item.Attach(new (std::nothrow) CItemObj);
    // An item without an info block could not allocate its record, which counts as out of memory
    // too.
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Item || Item->m_infoBlock == NULL);
    Item->put_TypeNum((LONG)Class);
    if (m_server != NULL)
        Item->put_Server(m_server);
    *pVal = static_cast<IItemObj*>(Item.Detach());
    return S_OK;
}

HRESULT CItemSchema::WriteToInfoBlock(LvxInfoEditor* record, IItemSchema* schema)
{
    if (record == NULL || schema == NULL)
        return E_INVALIDARG;
    LONG Type = 0;
    LvBstr Name, Label;
    // The writers below set this on failure and nothing sets it back, so the remaining fields are
    // still written and the error is returned at the end.
    HRESULT Hr = S_OK;
    // All checks come before the record is touched: S_FALSE means the schema was incomplete and
    // nothing was written.
    if (schema->get_TypeNum(&Type) != S_OK || schema->get_Name(Name.Put()) != S_OK ||
        schema->get_Label(Label.Put()) != S_OK || *Name.Get() == 0 || *Label.Get() == 0)
        return S_FALSE;
    // An existing node is reused, so fields the schema leaves absent keep what the record already
    // had.
    LvxProperty* Node = LvxInfoEditor_FindProperty(record, Name.Get());
    if (Node == NULL)
        Node = LvxInfoEditor_NewProperty(record, Name.Get());
    Name.Reset();
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Node);
    auto PutInt = [&](LONG bit, LONG value) {
        if (LvxValueList* List = ReplacedList(record, Node, bit); List == NULL || !LvxInfoEditor_AddInt(record, List, value))
            Hr = E_OUTOFMEMORY;
    };
    auto PutString = [&](LONG bit, const WCHAR* text) {
        if (LvxValueList* List = ReplacedList(record, Node, bit); List == NULL || !LvxInfoEditor_AddString(record, List, text))
            Hr = E_OUTOFMEMORY;
    };
    PutInt(0x1, Type);
    PutString(0x4, Label.Get());
    Label.Reset();
    LvBstr Help;
    if (schema->get_HelpText(Help.Put()) == S_OK)
        PutString(0x20, Help.Get());
    Help.Reset();
    const struct {
        LONG Bit;
        HRESULT (IItemSchema::*Get)(VARIANT_BOOL*);
    } Flags[] = {{0x40, &IItemSchema::get_IsSystem},       {0x80, &IItemSchema::get_IsRequired},
                 {0x100, &IItemSchema::get_IsReadOnly},    {0x2000, &IItemSchema::get_IsSearchable},
                 {0x8000, &IItemSchema::get_IsVisible},    {0x1000, &IItemSchema::get_IsMultivalued}};
    // Flags are read through the interface getters, so the answers forced for old servers are what
    // gets written.
    for (const auto& Flag : Flags) {
        LONG Value;
        if (ReadFlag(schema, Flag.Get, &Value))
            PutInt(Flag.Bit, Value);
    }
    for (auto [Bit, Get] : {std::pair{0x400L, &IItemSchema::get_MinimumValue},
                            std::pair{0x800L, &IItemSchema::get_MaximumValue}}) {
        LvVariant Held;
        const VARIANT* Value = Held.Get();
        if ((schema->*Get)(Held.Put()) == S_OK) {
            // Limits are stored as an integer or a double according to their VARIANT type; any
            // other type is left out without an error.
            if (Value->vt == VT_I4)
                PutInt((LONG)Bit, Value->lVal);
            else if (Value->vt == VT_R8) {
                LvxValueList* List = ReplacedList(record, Node, (LONG)Bit);
                if (List == NULL || !LvxInfoEditor_AddDouble(record, List, Value->dblVal))
                    Hr = E_OUTOFMEMORY;
            }
        }
    }
    LvBstr Position;
    if (schema->get_DisplayPosition(Position.Put()) == S_OK)
        PutString(0x10000, Position.Get());
    Position.Reset();
    // Only boolean and menu properties keep their menu in the record.
    if (Type == 4 || Type == 7) {
        // The old list is emptied before the walk, so an empty menu is written as an empty list.
        // The walk uses the schema's own cursor and does not put it back afterwards.
        LvxValueList* Menu = ReplacedList(record, Node, 0x8);
        LONG Result = 0;
        if (Menu == NULL || FAILED(schema->ResetMenu(&Result)))
            return E_OUTOFMEMORY;
        for (LONG More = Result == 0; More;) {
            BSTR Item = NULL;
            if (schema->NextMenu(&Result, &Item) != S_OK)
                break;
            LvVariant Index;
            Index.Value.vt = VT_BSTR;
            // Index takes over the string from NextMenu and frees it at the end of the round,
            // while Item stays readable until then.
            Index.Value.bstrVal = Item;
            LvBstr Id;
            schema->get_MenuId(Index.Value, Id.Put());
            // An entry is stored as id, colon, text: id 2 with text Open gives "2:Open", and a
            // missing id gives ":Open".
            std::u16string Entry = std::u16string(Id.Get() != NULL ? Id.Get() : u"") + u":" + Item;
            Id.Reset();
            if (!LvxInfoEditor_AddString(record, Menu, Entry.c_str()))
                Hr = E_OUTOFMEMORY;
            // Tested after the entry is written, because the last entry arrives together with a
            // non-zero result.
            More = Result == 0;
        }
    }
    return Hr;
}
