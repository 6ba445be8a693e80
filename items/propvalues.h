// The values of an item property: CEnumPropValues is the list an item
// property hands out, CPropValue one value, read and written through the
// item object: a single property value, one element of a multi-valued
// property kept in the item's record (the named node of the property, its
// type under attribute 0x1 with bit 31, its elements under 0x10), or one
// item of a related-item list. Neither class is creatable.
#pragma once

#include "itemcat.h"
#include "items/itemobj.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"
#include "support/wstring.h"

#include <string>
#include <vector>

constexpr DWORD LvMultiValuedType = 0x80000000;

// A value record of a schema or element of type T as a VARIANT (texts,
// booleans from 16 bits, integers, reals, dates from a FILETIME); false
// for other types or a record that does not hold the form.
bool LvRecordValueToVariant(const BYTE* record, DWORD type, VARIANT* out);
// The whole stream from offset 0 as text: UTF-16 after a 0xFF 0xFE mark,
// else narrow text in the system code page. E_INVALIDARG for a stream
// longer than 32 bits count, E_FAIL for a short read.
HRESULT LvReadStreamText(IStream* stream, BSTR* text);
// A value as display text (FormattedValue): S_OK, S_FALSE with an empty
// text for an error value or a null text reference, 2 with an error text
// when the system's conversion fails, or the failure of an object's
// QueryInterface (no text) for an object or unknown of no known kind.
HRESULT LvFormatPropValue(const VARIANT& value, BSTR* text);
// Appends "<name>value</name>\r\n" to a request body. "private" and
// "has_time" give "1" or "0"; the names that carry handles, numbers or
// value lists, and values beginning "<value", are written as they are
// when they are a well-formed XML fragment; any other value goes into
// CDATA, a "]]>" split. 0 when memory is short or the name is no element
// name (the body is then left as it was).
int LvWritePropElement(WString& body, const WCHAR* name, const WCHAR* value);
// An item's multi-valued text property as its value list (referenced);
// NULL when the list cannot be had.
IEnumPropValues* LvTextValueList(CItemObj* item, const WCHAR* name);
// The text values of a value list in their order; others are passed over.
std::vector<std::u16string> LvValueTexts(IEnumPropValues* list);
// Whether text is a well-formed fragment of XML content: balanced elements,
// quoted attributes, known entity and character references.
bool LvIsWellFormedFragment(const WCHAR* text);

class CPropValue : public MyIDispatchImpl<IPropValue, IID_IPropValue, LIBID_LVITEMCATLib> {
public:
    CPropValue() = default;
    ~CPropValue() override;

    HRESULT get_index(LONG* pVal) override;
    HRESULT get_Type(LONG* pVal) override;
    HRESULT get_value(VARIANT* pVal) override;
    HRESULT put_value(VARIANT newVal) override;
    HRESULT get_XMLValue(BSTR* pVal) override { return E_NOTIMPL; }
    HRESULT put_XMLValue(BSTR newVal) override { return E_NOTIMPL; }
    HRESULT get_FormattedValue(VARIANT Format, BSTR* OutData) override;

    DWORD m_index = 0;
    WORD m_isElement = 0;
    LONG m_typeCode = 0;
    LONG m_scope = 0;
    int m_builtinIndex = -1;
    DWORD m_typeId = 0;
    DWORD m_elementType = 0;
    std::u16string m_name;
    CItemObj* m_item = NULL;            // referenced
    IItemSchema* m_schema = NULL;       // referenced, may be NULL
    IDispatch* m_relatedList = NULL;    // referenced, may be NULL
    LONG m_elementNumber = 0;
};

class CEnumPropValues : public MyIDispatchImpl<IEnumPropValues, IID_IEnumPropValues, LIBID_LVITEMCATLib> {
public:
    ~CEnumPropValues() override;

    // A list over the item for a schema (may be NULL: then name and
    // typeId give the property).
    static HRESULT Create(CItemObj* item, IItemSchema* schema, CEnumPropValues** out, const WCHAR* name = NULL,
                          DWORD typeId = 0);
    // Fills the list: S_FALSE for a multi-valued property without values.
    HRESULT LoadValues(LONG scope, LONG typeCode, int builtinIndex);
    // Lets the list and its values go of the schema: a schema's own default
    // list would otherwise hold its schema for ever.
    void DropSchema();

    HRESULT newItem(IPropValue** item) override;
    HRESULT RemoveItem(IDispatch* item, LONG* Result) override;
    HRESULT Clear(LONG* Result) override;
    HRESULT get_Length(LONG* pVal) override;
    HRESULT get_nextItem(IPropValue** item) override;
    HRESULT get_NextPos(LONG* pVal) override;
    HRESULT reset(LONG* Result) override;
    HRESULT Next(LONG* Result, IPropValue** item) override;
    HRESULT get_item(VARIANT index, IPropValue** item) override;

    // An element value of the property's node in the item's record, read
    // and changed; a change is written back into the item.
    static HRESULT ElementValue(CItemObj* item, const std::u16string& name, DWORD elementType, LONG element,
                                VARIANT* value);
    static HRESULT SetElementValue(CItemObj* item, const std::u16string& name, DWORD elementType, LONG element,
                                   const VARIANT& value);

    CObjCollection<IPropValue> m_entries;
    CItemObj* m_item = NULL;         // referenced
    IItemSchema* m_schema = NULL;    // referenced, may be NULL
    std::u16string m_name;
    DWORD m_typeId = 0;
    DWORD m_elementType = 0;
    DWORD m_made = 0;

private:
    HRESULT NewValue(LONG scope, LONG typeCode, int builtinIndex, CPropValue** value);
};
