// One property of one item type as the control shows it: where its value
// comes from, its tree item and row, and the state of merging the values of
// the items of that type into the one row.
#pragma once

#include "propsctrl/propertyrow.h"

#include "support/comptr.h"

#include "itemcat.h"
#include "win32/win32comctl.h"

#include <memory>
#include <string>

enum PropertyMergeState : LONG {
    Unset = 0,   // no item of the type has given a value yet
    Common = 1,  // every item so far gave the same value
    Mixed = 2,   // two items differed; the row shows no value
};

class PropertyDefinition {
public:
    // The key's high part counts the definitions of the process (from 1), its
    // low 16 bits are those of the item type: ordered by creation, never twice.
    PropertyDefinition(HWND owner, LONG itemType, ULONG propertyId, const WCHAR* name, const WCHAR* label,
                       LONG typeNumber, IItemSchema* schema);
    ~PropertyDefinition();
    PropertyDefinition(const PropertyDefinition&) = delete;
    PropertyDefinition& operator=(const PropertyDefinition&) = delete;

    // The row of the tree item just inserted for the definition; owned from now.
    void AttachRow(HTREEITEM treeItem, PropertyRow* row);

    // Merges the value one more item of the type holds into the row.
    void MergeItemValue(const VARIANT& value);
    // Keeps a copy of the value as the first one and, when it is not empty,
    // shows its text in the value column.
    void ShowValue(const VARIANT& value);

    HWND Owner;
    ULONGLONG Key;
    LONG ItemType;
    ULONG PropertyId;
    std::u16string Name;
    std::u16string Label;
    LONG TypeNumber;
    PropertyMergeState MergeState = Unset;
    VARIANT FirstValue;
    LvComPtr<IItemSchema> Schema;
    HTREEITEM TreeItem = NULL;
    // In entry mode the item whose own row this is (the control holds it); NULL otherwise.
    IItemObj* EntryItem = NULL;
    std::unique_ptr<PropertyRow> Row;
};

// Whether the value of one more item equals the first one, for merging: two
// empty values, and an empty value and an empty text, are equal; otherwise both must be 32-bit
// integers, reals, dates, booleans or texts of the same type and contents.
bool MergeValuesEqual(const VARIANT& first, const VARIANT& value);
