/*
 * Carries names and values between a property set and the forms the gateway works with. A property
 * table gets the set's names by position, and the values filled into it come back by the same
 * position, so the set's order must not change between the copy and the merge. Arrays of BSTRs are
 * first joined into NUL-separated text, which the set then parses itself.
 */
#include "gateway/content/propsettable.h"

#include "support/records/propertyvalue.h"
#include "support/texthelpers.h"

#include <string>

namespace {
constexpr int ErrorEmptyList = -222;

// An array of BSTRs as its texts, each followed by a NUL.
int JoinArray(SAFEARRAY* array, std::u16string& out, int* count)
{
    VARTYPE Type = VT_EMPTY;
    LONG Low = 0, High = -1;
    if (array == NULL || FAILED(SafeArrayGetVartype(array, &Type)) || Type != VT_BSTR ||
        FAILED(SafeArrayGetLBound(array, 1, &Low)) || FAILED(SafeArrayGetUBound(array, 1, &High)) || High < Low)
        return ErrorEmptyList;
    for (LONG i = Low; i <= High; i++) {
        BSTR Text = NULL;
        // SafeArrayGetElement hands out a copy of the BSTR, so each round owns Text and has to
        // free it.
        if (FAILED(SafeArrayGetElement(array, &i, &Text)))
            return ErrorEmptyList;
        out.append(Text != NULL ? Text : u"");
        // The NUL is added for an empty or NULL element too, which keeps names and values in step:
        // "a", NULL, "b" gives a, NUL, NUL, b, NUL and a count of 3.
        out.push_back(0);
        SysFreeString(Text);
    }
    *count = (int)(High - Low + 1);
    return 0;
}
}

int LvxPropertySet_CopyTo(const LvxPropertySet* set, PropertyTable* table)
{
    table->Free();
    if (set->Count == 0)
        return 1;
    if (!table->Allocate((DWORD)set->Count))
        return 0;
    for (int i = 0; i < set->Count; i++)
        if (!table->SetName((DWORD)i, set->Names[i])) {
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
        if (Text == NULL)
            continue;
        SIZE_T Chars = wcslen(Text);
        WCHAR* Value = WString_AllocChars(Chars + 1);
        if (Value == NULL)
            return 0;
        memcpy(Value, Text, (Chars + 1) * sizeof(WCHAR));
        // The old value goes only after its replacement exists, so a failed allocation leaves this
        // entry as it was.
        free(set->Values[i]);
        set->Values[i] = Value;
        if (storage->Flags[i] & ValueFlagsMultiValued)
            set->Types[i] |= LvxEntryMultiValued;
    }
    return 1;
}

int LvxPropertySet_AddFromSafeArrays(LvxPropertySet* set, SAFEARRAY* names, SAFEARRAY* values, int count)
{
    std::u16string Names, Values;
    int NameCount = 0, ValueCount = 0;
    int Result = JoinArray(names, Names, &NameCount);
    if (Result != 0)
        return Result;
    if (JoinArray(values, Values, &ValueCount) != 0)
        return ErrorEmptyList;
    if (NameCount != count || ValueCount != count)
        return 0;
    return set->AddFromMultiString(count, Names.c_str(), Values.c_str(), 0);
}
