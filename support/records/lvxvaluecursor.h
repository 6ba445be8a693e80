// A walk over one value group of one property of an item record, for the
// request builders: each value handed out in the form of its type (for
// references the part the cursor was set to read), with removals of whole
// properties committed into a new record.
#pragma once

#include "support/records/lvxinfoeditor.h"

class LvxValueCursor {
public:
    // Reference parts.
    static constexpr int PartType = 1;
    static constexpr int PartHandle = 2;
    static constexpr int PartName = 3;
    static constexpr int PartAccess = 4;

    // The record outlives the cursor. The group kind (1, 2, 4, 8 or 16), the property by name or (name NULL)
    // by id; kind 2 of id 1 walks the names of the named properties. With
    // copy set, the cursor works on a copy of the record.
    LvxValueCursor(LONG kind, DWORD id, const WCHAR* name, BYTE* record, bool copy, int referencePart = PartHandle);
    ~LvxValueCursor();
    LvxValueCursor(const LvxValueCursor&) = delete;
    LvxValueCursor& operator=(const LvxValueCursor&) = delete;

    // S_OK, 1 for a record that cannot be opened, E_INVALIDARG for a copy
    // of a record too short, E_OUTOFMEMORY.
    HRESULT Open();
    // The first entry's index, -1 when there is none.
    int First();
    // The entry's data in the form of the value type and its length (NULL
    // and 0 for a type without one), the index moved to the next entry (-1
    // after the last); NULL when the index is not an entry.
    const void* Next(int* entry, DWORD* length);
    // 1 removed (a change to commit), 0 not there.
    int RemoveProperty(const WCHAR* name);
    // Without changes nothing happens; otherwise the edited record replaces
    // *record (freed, as is the cursor's copy). S_OK or the failure.
    HRESULT Commit(BYTE** record);

    int ValueType() const { return m_type; }
    int Changes() const { return m_changes; }

private:
    LvxInfoEditor* m_editor = NULL;
    LONG m_kind;
    DWORD m_id;
    int m_part;
    int m_type = 0;
    const WCHAR* m_name;
    bool m_copy;
    int m_changes = 0;
    BYTE* m_record;
    BYTE* m_copied = NULL;
    LvxValueList* m_values = NULL;
    bool m_names = false;
};
