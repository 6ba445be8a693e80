/*
 * Reads and replaces the values of one custom property of an item, found by its name. Both
 * directions first walk the item's property list to the matching property and take its value
 * enumerator. Reading then copies the enumerated values into a new array, while writing clears
 * them and adds one entry per array element. Reading reports failure in its HRESULT; writing
 * returns silently.
 */
#include "propsctrl/itemvalues.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "crt/crt.h"

namespace {
// The flags of the item's property list that the control asks for.
constexpr LONG CustomPropertyList = 0x102;

// The values of the item's custom property of that name.
HRESULT FindCustomValues(IItemObj* item, const WCHAR* name, LvComPtr<IEnumPropValues>& values)
{
    if (item == NULL || name == NULL)
        return E_INVALIDARG;
    LvComPtr<IDispatch> ListDispatch;
    LvComPtr<IEnumItemProps> List;
    HRESULT Hr = item->EnumProps(CustomPropertyList, ListDispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = ListDispatch ? ListDispatch.As(IID_IEnumItemProps, &List) : E_NOINTERFACE;
    if (FAILED(Hr))
        return Hr;
    LONG Result = 0;
    if (FAILED(List->reset(&Result)))
        return E_INVALIDARG;
    // The property is compared before Result is looked at, so one that Next hands over along with
    // a nonzero Result still counts.
    for (;;) {
        LvComPtr<IItemProp> Property;
        if (FAILED(List->Next(&Result, Property.Put())) || !Property)
            return E_INVALIDARG;
        BSTR Name = NULL;
        bool Found = SUCCEEDED(Property->get_Name(&Name)) && Name != NULL && _wcsicmp(Name, name) == 0;
        SysFreeString(Name);
        if (Found)
            return Property->EnumValues(0, values.Put());
        if (Result != 0)
            return E_INVALIDARG;
    }
}
}

HRESULT ReadMultiValuedCustomProp(IItemObj* item, const WCHAR* name, VARIANT* out)
{
    if (out == NULL)
        return E_POINTER;
    LvComPtr<IEnumPropValues> Values;
    HRESULT Hr = FindCustomValues(item, name, Values);
    if (FAILED(Hr))
        return Hr;
    if (!Values)
        return E_FAIL;
    LONG Length = 0;
    if (FAILED(Values->get_Length(&Length)) || Length < 0)
        Length = 0;
    SAFEARRAY* Array = SafeArrayCreateVector(VT_VARIANT, 0, (ULONG)Length);
    if (Array == NULL)
        return E_OUTOFMEMORY;
    LONG Result = 0;
    // An enumeration that stops early still gives S_OK: with Length 3 and a failing second Next,
    // element 0 is filled and elements 1 and 2 stay VT_EMPTY.
    if (Length > 0 && SUCCEEDED(Values->reset(&Result))) {
        for (LONG i = 0; i < Length; i++) {
            LvComPtr<IPropValue> Entry;
            if (FAILED(Values->Next(&Result, Entry.Put())) || !Entry)
                break;
            VARIANT Value;
            VariantInit(&Value);
            if (SUCCEEDED(Entry->get_value(&Value)))
                SafeArrayPutElement(Array, &i, &Value);
            VariantClear(&Value);
            if (Result != 0)
                break;
        }
    }
    // out is overwritten without being cleared, so it must own nothing on entry; the array becomes
    // the caller's.
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = Array;
    return S_OK;
}

void WriteMultiValuedCustomProp(IItemObj* item, const WCHAR* name, const VARIANT& values)
{
    // Tested before the Clear below, so a value of the wrong type leaves the old ones in place. An
    // empty array passes and removes them.
    if (values.vt != (VT_ARRAY | VT_VARIANT) || values.parray == NULL)
        return;
    LvComPtr<IEnumPropValues> Values;
    if (FAILED(FindCustomValues(item, name, Values)) || !Values)
        return;
    LONG Result = 0;
    if (FAILED(Values->Clear(&Result)))
        return;
    LONG Lower = 0, Upper = -1;
    SafeArrayGetLBound(values.parray, 1, &Lower);
    SafeArrayGetUBound(values.parray, 1, &Upper);
    for (LONG i = Lower; i <= Upper; i++) {
        VARIANT Element;
        VariantInit(&Element);
        LvComPtr<IPropValue> Entry;
        // The element is fetched before newItem is called, so an unreadable one adds no blank
        // entry.
        if (SUCCEEDED(SafeArrayGetElement(values.parray, &i, &Element)) && SUCCEEDED(Values->newItem(Entry.Put())) &&
            Entry)
            Entry->put_value(Element);
        VariantClear(&Element);
    }
}
