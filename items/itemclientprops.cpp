// The item's client-side properties by name (clientprops.h holds the list
// and its stored text).
#include "items/clientprops.h"
#include "items/itemobj.h"

HRESULT GetClientProp(CItemObj* item, const WCHAR* name, VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    ClientProps List(item);
    List.Parse();
    ClientProp* Entry;
    if (List.Find(name, &Entry) < 0) {
        VariantInit(value);
        return E_INVALIDARG;
    }
    return Entry->GetValue(value);
}

HRESULT CItemObj::get_ClientProp(BSTR Name, VARIANT* pVal) { return GetClientProp(this, Name, pVal); }

HRESULT CItemObj::put_ClientProp(BSTR Name, VARIANT newVal)
{
    // A text the stored form cannot carry is refused as such, rather than
    // stored without its high bytes.
    ClientProp Trial;
    if ((newVal.vt & ~VT_BYREF) == VT_BSTR && Trial.SetValue(&newVal) == E_INVALIDARG)
        return E_INVALIDARG;
    ClientProps List(this);
    List.Parse();
    ClientProp* Entry;
    if (List.Set(Name, 0, TRUE, &Entry) < 0 || FAILED(Entry->SetValue(&newVal)))
        return E_FAIL;
    return List.Serialize();
}

HRESULT SetClientPropText(CItemObj* item, const WCHAR* name, const WCHAR* text)
{
    ClientProps List(item);
    List.Parse();
    ClientProp* Entry;
    // Only the known names are read back bare; any other is prefixed.
    if (List.Set(name, 0, TRUE, &Entry) < 0)
        return E_FAIL;
    if (!Entry->m_value.Assign(text))
        return E_OUTOFMEMORY;
    Entry->m_flags &= ~ClientPropEncoded;
    return List.Serialize();
}

HRESULT ClientPropsText(CItemObj* item, BSTR* text)
{
    ClientProps List(item);
    List.Parse();
    return List.GetText(text);
}
