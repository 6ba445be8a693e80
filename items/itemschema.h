// The definition of one property of a class (coclass ItemSchema): name,
// label, type, flags, default, limits and menu, built from a schema record
// by the schema enumerator or filled by a host. Every field is absent until
// first set; getters of an absent field answer S_FALSE with 0, an empty
// text or VT_EMPTY. Menu changes run under the item lock.
#pragma once

#include "itemcat.h"

#include "support/dispatchroot.h"
#include "support/records/lvxinfoeditor.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class CEnumSchemaProps;
class CItemObj;
class CItemProp;

class CItemSchema : public MyIDispatchImpl<IItemSchema, IID_IItemSchema, LIBID_LVITEMCATLib> {
public:
    explicit CItemSchema(ITypeInfo* typeInfo = NULL);
    ~CItemSchema() override;

    // Appends {TypeNum and Name of the schema, a copy of value} to its
    // properties enumerator; E_UNEXPECTED when it has none.
    static HRESULT AddSchemaProp(CItemSchema* schema, const VARIANT* value);
    // Writes the schema into the named node of its Name in a schema record,
    // when TypeNum, Name and Label are set and both texts are not empty.
    static HRESULT WriteToInfoBlock(LvxInfoEditor* record, IItemSchema* schema);

    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_Label(BSTR* pVal) override;
    HRESULT put_Label(BSTR newVal) override;
    HRESULT get_TypeNum(LONG* pVal) override;
    HRESULT put_TypeNum(LONG newVal) override;
    HRESULT get_HelpText(BSTR* pVal) override;
    HRESULT put_HelpText(BSTR newVal) override;
    HRESULT get_IsSystem(VARIANT_BOOL* pVal) override;
    HRESULT put_IsSystem(VARIANT_BOOL newVal) override;
    HRESULT get_IsRequired(VARIANT_BOOL* pVal) override;
    HRESULT put_IsRequired(VARIANT_BOOL newVal) override;
    HRESULT get_IsReadOnly(VARIANT_BOOL* pVal) override;
    HRESULT put_IsReadOnly(VARIANT_BOOL newVal) override;
    HRESULT get_DefaultValue(VARIANT* pVal) override;
    HRESULT put_DefaultValue(VARIANT newVal) override;
    HRESULT get_MinimumValue(VARIANT* pVal) override;
    HRESULT put_MinimumValue(VARIANT newVal) override;
    HRESULT get_MaximumValue(VARIANT* pVal) override;
    HRESULT put_MaximumValue(VARIANT newVal) override;
    HRESULT get_MenuLength(LONG* pVal) override;
    HRESULT get_NextMenuItem(BSTR* pVal) override;
    HRESULT get_NextMenuPos(LONG* pVal) override;
    HRESULT ResetMenu(LONG* pRes) override;
    HRESULT NextMenu(LONG* pRes, BSTR* pbsData) override;
    HRESULT NewMenuItem(BSTR bsItem, LONG* pRes) override;
    HRESULT RemoveMenuItem(BSTR bsItem, LONG* pRes) override;
    HRESULT ClearMenu(LONG* pRes) override;
    HRESULT CopyTo(IDispatch* pItemSchema, LONG* pRes) override;
    HRESULT get_TypeStr(BSTR* pVal) override;
    HRESULT get_PropsEnumerator(IEnumSchemaProps** pVal) override;
    HRESULT get_IsMultivalued(VARIANT_BOOL* pVal) override;
    HRESULT put_IsMultivalued(VARIANT_BOOL newVal) override;
    HRESULT get_ItemTypeNum(LONG* pVal) override;
    HRESULT put_ItemTypeNum(LONG newVal) override;
    HRESULT get_Server(IDispatch** pVal) override;
    HRESULT put_Server(IDispatch* newVal) override;
    HRESULT get_ItemObject(IDispatch** pVal) override;
    HRESULT NewMenuItemEx(BSTR bsItem, BSTR bsId, LONG* pRes) override;
    HRESULT get_MenuId(VARIANT index, BSTR* pbsData) override;
    HRESULT get_IsSearchable(VARIANT_BOOL* pVal) override;
    HRESULT put_IsSearchable(VARIANT_BOOL newVal) override;
    HRESULT get_UseMenuItemOrder(VARIANT_BOOL* pVal) override;
    HRESULT put_UseMenuItemOrder(VARIANT_BOOL newVal) override;
    HRESULT get_IsVisible(VARIANT_BOOL* pVal) override;
    HRESULT put_IsVisible(VARIANT_BOOL newVal) override;
    HRESULT get_DisplayPosition(BSTR* pVal) override;
    HRESULT put_DisplayPosition(BSTR newVal) override;

    // A VARIANT field: absent until first put.
    struct OptionalVariant {
        OptionalVariant() { VariantInit(&Value); }
        ~OptionalVariant() { VariantClear(&Value); }
        OptionalVariant(const OptionalVariant&) = delete;
        OptionalVariant& operator=(const OptionalVariant&) = delete;
        bool Set = false;
        VARIANT Value;
    };
    struct MenuEntry {
        std::u16string Id;
        std::u16string Item;
    };

    // The chain of the enumerator that holds the schema (its links and
    // membership count: non-zero while the entry is enumerated).
    CItemSchema* m_previous = NULL;
    CItemSchema* m_next = NULL;
    DWORD m_inUse = 0;

    std::optional<DWORD> m_itemTypeNum;
    IDispatch* m_server = NULL;    // the server object's IServer, referenced
    std::optional<DWORD> m_typeNum;
    std::optional<std::u16string> m_name, m_label, m_helpText, m_displayPosition;
    std::optional<VARIANT_BOOL> m_isSystem, m_isRequired, m_isReadOnly, m_isSearchable, m_isVisible,
        m_useMenuItemOrder, m_isMultivalued;
    OptionalVariant m_defaultValue, m_minimumValue, m_maximumValue;
    std::vector<MenuEntry> m_menu;
    size_t m_menuPosition = 0;
    // The core bit id of Name (0 for other names) and the sorter's key.
    DWORD m_coreBit = 0;
    LONG m_sortKey = 0;
    DWORD m_serverVersion = 0;
    // The item property that made the schema through its ItemSchema (not
    // referenced; the property clears it when it lets the schema go).
    CItemProp* m_ownerProperty = NULL;
    CEnumSchemaProps* m_properties = NULL;    // referenced, made on demand

private:
    bool ServerHidesFlag() const { return m_serverVersion >= 1 && m_serverVersion <= 0x2FFFF; }
};

// The entry of the item's schema enumerator named exactly name,
// referenced; E_FAIL without one.
HRESULT FindSchemaProp(CItemObj* item, const WCHAR* name, IItemSchema** schema);

// A new multi-valued schema entry of the name, value type and item type.
HRESULT MakeSchemaItem(const WCHAR* name, LONG type, LONG itemType, IItemSchema** schema);
