/*
 * Folds the values that several items hold for one property into a single tree row. MergeItemValue
 * takes one item's value at a time: the first is shown and kept, later ones are compared with it
 * by MergeValuesEqual, and the first difference empties the row, after which further values are
 * ignored. A row must be attached before values are merged, or they are dropped. The definition
 * owns the row and its copy of the first value.
 */
#include "propsctrl/propertydefinition.h"

#include "propsctrl/propstexts.h"
#include "propsctrl/valuetext.h"

#include <atomic>

namespace {
// The definitions made in the process, wider than the key's 16-bit type
// half so that keys never repeat.
std::atomic<ULONG> DefinitionCounter{0};

bool EmptyOrEmptyText(const VARIANT& v)
{
    // SysStringLen gives 0 for a NULL BSTR too, so that also counts as an empty text.
    return v.vt == VT_EMPTY || (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0);
}
}

bool MergeValuesEqual(const VARIANT& first, const VARIANT& value)
{
    // Items that hold no value have no differing values either.
    if (first.vt == VT_EMPTY && value.vt == VT_EMPTY)
        return true;
    if ((first.vt == VT_EMPTY && value.vt == VT_BSTR) || (first.vt == VT_BSTR && value.vt == VT_EMPTY))
        return EmptyOrEmptyText(first) && EmptyOrEmptyText(value);
    if (first.vt != value.vt)
        return false;
    switch (first.vt) {
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR: {
        BOOL Equal = FALSE;
        return SUCCEEDED(CompareValues(first, value, &Equal)) && Equal;
    }
    default:
        // Arrays end here even when they are alike, so two items with array values merge to Mixed.
        return false;
    }
}

PropertyDefinition::PropertyDefinition(HWND owner, LONG itemType, ULONG propertyId, const WCHAR* name,
                                       const WCHAR* label, LONG typeNumber, IItemSchema* schema)
    : Owner(owner), ItemType(itemType), PropertyId(propertyId), Name(name != NULL ? name : u""),
      Label(label != NULL ? label : u""), TypeNumber(typeNumber), Schema(schema)
{
    ULONGLONG Count = ++DefinitionCounter;
    // The mask keeps a large or negative item type out of the count: count 3 and type 15 give
    // 0x3000F.
    Key = (Count << 16) | (ULONGLONG)(itemType & 0xFFFF);
    VariantInit(&FirstValue);
}

PropertyDefinition::~PropertyDefinition() { VariantClear(&FirstValue); }

void PropertyDefinition::AttachRow(HTREEITEM treeItem, PropertyRow* row)
{
    TreeItem = treeItem;
    Row.reset(row);
}

void PropertyDefinition::ShowValue(const VARIANT& value)
{
    // Cleared before the copy, so value must not refer to FirstValue itself.
    VariantClear(&FirstValue);
    VariantCopy(&FirstValue, &value);
    if (value.vt != VT_EMPTY && Row)
        Row->SetColumnText(1, FormatValueText(value, Schema.Get()).c_str());
}

void PropertyDefinition::MergeItemValue(const VARIANT& value)
{
    if (!Row)
        return;
    switch (MergeState) {
    case Unset:
        Row->SetValues(&value);
        ShowValue(value);
        MergeState = Common;
        break;
    case Common:
        if (MergeValuesEqual(FirstValue, value))
            break;
        Row->SetValues(NULL);
        Row->SetColumnText(1, PropsText(PropsTextMixedValues).c_str());
        VariantClear(&FirstValue);
        MergeState = Mixed;
        break;
    case Mixed:
        break;
    }
}
