/*
 * Links a property set and a property table by position: entry i of one belongs to entry i of the
 * other. Merge compares no names, so the set must keep its order between the two calls.
 */
#include "propsettable.h"

#include "support/propertyvalue.h"
#include "support/textutil.h"

int LvxPropertySet_CopyTo(const LvxPropertySet* set, PropertyTable* table)
{
    table->Free();
    if (set->Count == 0)
        return 1;
    if (!table->Allocate((DWORD)set->Count))
        return 0;
    for (int i = 0; i < set->Count; i++)
        if (!table->SetName((DWORD)i, set->Names[i])) {
            // A failure leaves the table empty, not half named.
            table->Free();
            return 0;
        }
    return 1;
}

int LvxPropertySet_Merge(LvxPropertySet* set, const PropertyTable* storage)
{
    DWORD Count = (DWORD)set->Count < storage->EntryCount ? (DWORD)set->Count : storage->EntryCount;
    for (DWORD i = 0; i < Count; i++) {
        const WCHAR* Text = storage->Values[i];
        // An entry without a stored value keeps the set's own value and type.
        if (Text == NULL)
            continue;
        SIZE_T Chars = wcslen(Text);
        WCHAR* Value = WString_AllocChars(Chars + 1);
        if (Value == NULL)
            return 0;
        memcpy(Value, Text, (Chars + 1) * sizeof(WCHAR));
        // The old value is freed only once its replacement exists, so a failed allocation leaves
        // this entry whole.
        free(set->Values[i]);
        set->Values[i] = Value;
        if (storage->Flags[i] & ValueFlagsMultiValued)
            set->Types[i] |= LvxEntryMultiValued;
    }
    return 1;
}
