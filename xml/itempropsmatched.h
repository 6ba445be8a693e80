// The matched model: only the properties a caller names leave the commit
// walk of the all-properties model, each into the caller's arrays (a label,
// a block of values and a flags word per wanted name) or, with a record
// cell, into the packed record.
#pragma once

#include "xml/itempropsall.h"

#include <vector>

class CItemPropsMatched : public CItemPropsAllAsLvxInfo {
public:
    static constexpr DWORD MultiValued = 0x10000;
    static constexpr DWORD DocumentTree = 0x40000;

    // The arrays are the caller's and hold wantedCount cells each; flags
    // may be NULL. A NULL outputCell gives the array mode.
    CItemPropsMatched(CXmlParser& owner, LONG wantedCount, const WCHAR* const* wantedNames, HGLOBAL* values,
                      HGLOBAL* labels, DWORD* flags, HGLOBAL* outputCell);

    int GetParentStrings(const WCHAR** out, BOOL withText) override;
    int AddAltNamedProperty(const WCHAR* name, const WCHAR* alternative, UINT label, const WCHAR* value,
                            DWORD flags) override;
    int AddProperty(const WCHAR* name, const WCHAR* value, DWORD flags) override;
    int AddLabelledProperty(const WCHAR* name, UINT label, const WCHAR* value, DWORD flags) override;
    int AddMultiProperty(const WCHAR* name, const WCHAR* const* values, int count) override;
    int AddLabelledMultiProperty(const WCHAR* name, UINT label, const WCHAR* const* values, int count) override;

private:
    // The first wanted entry of the name (no case), -1 for none.
    int FindSlot(const WCHAR* name) const;
    // Fills the slot's label and values: 0, or 1 when a block cannot be made.
    int Store(int slot, const WCHAR* label, const WCHAR* const* values, int count, DWORD flags, bool multi);

    LONG m_wantedCount;
    const WCHAR* const* m_wantedNames;
    HGLOBAL* m_values;
    HGLOBAL* m_labels;
    DWORD* m_flags;
    // The slots this model filled: a later value frees its own blocks only.
    std::vector<bool> m_filled;
};

// The definitions form: every value of a wanted property is a definition
// line of the item's class ("schemata"), packed into the record as the
// definition of the property it names.
class CItemPropsMatchedSchema : public CItemPropsMatched {
public:
    CItemPropsMatchedSchema(CXmlParser& owner, LONG wantedCount, const WCHAR* const* wantedNames,
                            HGLOBAL* outputCell);

    // 0 in every case; a value without a name before its first comma is passed over.
    int AddToInfo(LvxInfoEditor* editor, const WCHAR* name, int count, const WCHAR* const* values) override;
};
