// The properties of an item (EnumProps): CItemProp is one value source of
// the item (a schema property, a custom property by name, a client
// property or a built-in property), CEnumItemProps the list of them.
// Neither class is creatable.
#pragma once

#include "itemcat.h"
#include "items/itemobj.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

#include <optional>
#include <string>

class CItemSchema;
class CEnumPropValues;

// One built-in (client-scope) property: read and written through the item
// object's accessor of that name with that value type.
struct LvBuiltinProp {
    const WCHAR* Name;
    const WCHAR* XmlName;    // NULL for none
    VARTYPE ValueType;       // 0: any
    bool ReadOnly;
    LONG BaseType;           // 0: any class
    DWORD Flags;             // LoadProps flags that leave the row out
};
extern const LvBuiltinProp LvBuiltinProps[];
extern const int LvBuiltinPropCount;
// The built-in property of a row through the item's accessor.
HRESULT LvBuiltinProp_Get(IItemObj* item, int row, VARIANT* value);
HRESULT LvBuiltinProp_Put(IItemObj* item, int row, const VARIANT& value);

class CItemProp : public MyIDispatchImpl<IItemProp, IID_IItemProp, LIBID_LVITEMCATLib> {
public:
    CItemProp() = default;
    ~CItemProp() override;

    HRESULT get_ID(LONG* pVal) override;
    HRESULT put_ID(LONG newVal) override { return E_NOTIMPL; }
    HRESULT get_Type(ITEMOBJPROPTYPE* pVal) override;
    HRESULT put_Type(ITEMOBJPROPTYPE newVal) override;
    HRESULT get_Scope(ITEMOBJPROPSCOPE* pVal) override;
    HRESULT put_Scope(ITEMOBJPROPSCOPE newVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_XMLName(BSTR* pVal) override;
    HRESULT get_Label(BSTR* pVal) override;
    HRESULT put_Label(BSTR newVal) override;
    HRESULT get_value(VARIANT* pVal) override;
    HRESULT put_value(VARIANT newVal) override;
    HRESULT EnumValues(LONG flags, IEnumPropValues** Enumerator) override;
    HRESULT get_ItemObject(IDispatch** pVal) override;
    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT get_ItemSchema(IDispatch** pVal) override;
    HRESULT put_ItemSchema(IDispatch* newVal) override;
    HRESULT CreateControl(IDispatch* Host, LONG Options, IDispatch** Control) override { return E_NOTIMPL; }
    HRESULT CopyTo(IDispatch* target, LONG* Result) override { return E_NOTIMPL; }

    // Binds the property to an item (referenced) and a schema (may be NULL).
    void Bind(IItemObj* item, IItemSchema* schema);

    LONG m_type = 0;
    LONG m_scope = 0;
    DWORD m_typeId = 0;
    int m_builtinIndex = -1;
    std::optional<std::u16string> m_name, m_label;
    IItemObj* m_item = NULL;                  // referenced
    IItemSchema* m_schema = NULL;             // referenced
    CItemSchema* m_ownSchema = NULL;          // the schema made by ItemSchema get, linked back
    CEnumPropValues* m_values = NULL;         // referenced, made on demand

private:
    void DropSchema();
    // The name the value is read by: own name, else the schema's.
    std::u16string ValueName() const;
};

class CEnumItemProps : public MyIDispatchImpl<IEnumItemProps, IID_IEnumItemProps, LIBID_LVITEMCATLib> {
public:
    explicit CEnumItemProps(CItemObj* item);
    ~CEnumItemProps() override;

    // Fills the list once (S_FALSE when it was); flags 0 mean 0x103.
    HRESULT LoadProps(DWORD flags);

    HRESULT newItem(IItemProp** item) override;
    HRESULT RemoveItem(IDispatch* item, LONG* Result) override;
    HRESULT Clear(LONG* Result) override;
    HRESULT get_Length(LONG* pVal) override;
    HRESULT get_nextItem(IItemProp** item) override;
    HRESULT get_NextPos(LONG* pVal) override;
    HRESULT reset(LONG* Result) override;
    HRESULT Next(LONG* Result, IItemProp** item) override;
    HRESULT get_item(VARIANT Name, IItemProp** item) override;

private:
    HRESULT NewProp(CItemProp** prop);

    CObjCollection<IItemProp> m_entries;
    CItemObj* m_item;                    // referenced
    IEnumSchema* m_schemas = NULL;       // referenced; set once the list is loaded
    bool m_loaded = false;
};
