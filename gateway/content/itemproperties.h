// Item properties: one property of a server item (its identifier, value
// block and display name with the flags that tell the block's form), and
// the ordered collection that property replies fill and callers fill to
// name the properties they want.
#pragma once

#include "lvgateway.h"
#include "gateway/content/propertytable.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

#include <string>
#include <vector>

typedef MyIDispatchImpl<IItemProperty, IID_IItemProperty, LIBID_LVGATEWAYLib> ItemPropertyBase;
typedef MyIDispatchImpl<IItemProperties, IID_IItemProperties, LIBID_LVGATEWAYLib> ItemPropertiesBase;

// The names the property answers beside its type library.
constexpr DISPID ItemPropertyId_FormatValue = 0x10001;
constexpr DISPID ItemPropertyId_ValueCount = 0x20001;
constexpr DISPID ItemPropertyId_IsMultiValued = 0x20002;
constexpr DISPID ItemPropertyId_HasTwoDateFields = 0x20003;
constexpr DISPID ItemPropertyId_IsDocTree = 0x20004;
constexpr DISPID ItemPropertyId_ValueFlags = 0x20005;

class CItemProperty : public ItemPropertyBase {
public:
    CItemProperty() = default;
    ~CItemProperty() override;

    HRESULT get_ID(VARIANT* value) override;
    HRESULT put_ID(VARIANT value) override;
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT get_DisplayName(VARIANT* value) override;
    HRESULT put_DisplayName(VARIANT value) override;

    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // The block's values in order: the first, then the counted remainder.
    HRESULT ListValues(std::vector<std::u16string>& out) const;
    // Options bit 0 leaves out the text before the first value, bit 1 the
    // one after the last; without a text and options a line feed follows each.
    HRESULT FormatValue(LONG options, const VARIANT* text, VARIANT* out) const;

    WCHAR* Id = NULL;
    WCHAR* Value = NULL;
    WCHAR* DisplayName = NULL;
    DWORD ValueFlags = 0;

private:
    HRESULT GetDate(VARIANT* out) const;
    HRESULT GetDocumentTree(VARIANT* out) const;
};

class CItemProperties : public ItemPropertiesBase {
public:
    CItemProperties() = default;
    ~CItemProperties() override;

    HRESULT get_ItemProperty(VARIANT Index, IDispatch** value) override;
    HRESULT get_Count(LONG* value) override;
    HRESULT Add(VARIANT ID, VARIANT Value, VARIANT DisplayName, IDispatch** ItemProperty) override;
    HRESULT Clear() override;
    HRESULT Remove(VARIANT Index) override;
    HRESULT get_ItemObject(IDispatch** value) override;
    HRESULT CopyTo(IDispatch* DestProps) override;

    // A new property appended, with a reference for the caller; E_UNEXPECTED
    // while a table made from the collection is out.
    HRESULT AddProperty(CItemProperty** out);
    // The collection as a table: each property hands its texts over; the
    // collection is busy until the table is written back.
    HRESULT MakeTable(PropertyTable** out);
    // Each property takes back its texts and flags from the table; the
    // table is freed when asked.
    void WriteBackTable(BOOL freeTable);
    // The record of the last property parse (owned; replaces the one kept).
    void TakeInfoBlock(BYTE* block);

    CObjCollection<CItemProperty> Properties;
    BOOL Busy = FALSE;
    PropertyTable* Table = NULL;
    BYTE* InfoBlock = NULL;
    IDispatch* Item = NULL;    // counted
};
