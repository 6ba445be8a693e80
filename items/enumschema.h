// The property definitions of one class of server objects (coclass
// EnumSchema): a chain of CItemSchema entries, built from the class's
// schema record or loaded from a list of schema items, enumerated in a
// fixed natural order or by display sequence. Chain changes and sorting run
// under the item lock.
#pragma once

#include "itemcat.h"
#include "items/itemschema.h"

#include "support/dispatchroot.h"
#include "support/records/lvxinfoeditor.h"

#include <optional>

class CEnumSchema
    : public MyIDispatchImpl2<IEnumSchema, IID_IEnumSchema, LIBID_LVITEMCATLib, IID_IItemSchema> {
public:
    CEnumSchema() = default;
    ~CEnumSchema() override;

    // One entry from one node of a schema record: name given (may be NULL:
    // then attribute 0x2 names it), the class's type number and the server
    // (may be NULL). A node without name or type attribute makes none.
    static HRESULT BuildFromSchemaInfo(const WCHAR* name, CEnumSchema* enumerator, LvxInfoEditor* record,
                                       LvxProperty* node, DWORD itemType, IDispatch* server);
    // A new entry "legal_children" (TypeNum 1, IsSystem true) with its
    // properties enumerator made.
    static HRESULT GetLegalChildren(CEnumSchema* enumerator, CItemSchema** entry);

    HRESULT get_Length(LONG* pData) override;
    HRESULT get_nextItem(IItemSchema** ppItemSchema) override;
    HRESULT get_NextPos(LONG* pPos) override;
    HRESULT reset(LONG* pRes) override;
    HRESULT Next(LONG* pRes, IItemSchema** ppItemSchema) override;
    HRESULT newItem(IItemSchema** ppItemSchema) override;
    HRESULT RemoveItem(IDispatch* pItemSchema, LONG* pRes) override;
    HRESULT load(VARIANT SchemaData, VARIANT Class, VARIANT Server, LONG* Result) override;
    HRESULT get_SortByDisplaySequence(SHORT* pData) override;
    HRESULT put_SortByDisplaySequence(SHORT val) override;

    // A new entry appended to the chain; the caller gets its own reference.
    HRESULT NewEntry(CItemSchema** entry);

private:
    // Relinks the chain in the order of the setting (schemasort.cpp);
    // entries the order leaves out stay at the end, not live.
    void Sort();
    void Unlink(CItemSchema* entry);
    // Takes a new entry out of the chain again and lets the caller's
    // reference go with the chain's.
    void Discard(CItemSchema* entry);
    HRESULT LoadList(IDispatch* list, DWORD classType, IDispatch* server, LONG* result);

    CItemSchema* m_position = NULL;
    LONG m_count = 0;
    CItemSchema* m_head = NULL;
    bool m_sorted = false;
    std::optional<SHORT> m_displaySequence;
};
