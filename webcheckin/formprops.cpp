/*
 * Stores what a check-in page shares with its host: a bag of named values, and a list of the
 * controls the page registers. The bag is searched from the front by exact name; a write changes
 * the entry it finds and appends one only when there is none. Control maps are numbered by their
 * place in the list, so clearing the list starts the numbers again at 0. Getters copy texts and
 * values, and hand out objects with a reference of their own for the caller.
 */
#include "webcheckin/formprops.h"

#include "itemcat.h"

#include <new>

namespace {

// A NULL text comes out as an allocated empty string, so a page never has to handle a missing one.
// Copying by length keeps characters after an embedded zero.
HRESULT CopyText(BSTR text, BSTR* out)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    *out = SysAllocStringLen(text != NULL ? text : u"", SysStringLen(text));
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CFormProp::get_Name(BSTR* pVal) { return CopyText(Name.Get(), pVal); }
HRESULT CFormProp::put_Name(BSTR newVal) { return Name.Assign(newVal) ? S_OK : E_OUTOFMEMORY; }

HRESULT CFormProp::get_Value(VARIANT* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    VariantInit(pVal);
    return VariantCopy(pVal, Value.Get());
}

HRESULT CFormProp::put_Value(VARIANT newVal) { return VariantCopy(Value.Put(), &newVal); }

HRESULT CFormProps::get_Prop(BSTR Name, VARIANT* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    // Emptied before the search, so a miss leaves a defined empty value beside S_FALSE.
    VariantInit(pVal);
    for (LvComPtr<CFormProp>& P : Props)
        if (Name != NULL && P->Name.Get() != NULL && wcscmp(P->Name.Get(), Name) == 0)
            return VariantCopy(pVal, P->Value.Get());
    return S_FALSE;
}

HRESULT CFormProps::put_Prop(BSTR Name, VARIANT newVal)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, Name);
    for (LvComPtr<CFormProp>& P : Props)
        if (P->Name.Get() != NULL && wcscmp(P->Name.Get(), Name) == 0)
            return P->put_Value(newVal);
    // The entry is completed before it joins the list; a failed allocation or copy leaves the bag
    // as it was.
    LvComPtr<CFormProp> Made;
    Made.Attach(new (std::nothrow) CFormProp);
    if (!Made || !Made->Name.Assign(Name) || FAILED(Made->put_Value(newVal)))
        return E_FAIL;
    Props.push_back(Made);
    return S_OK;
}

bool CFormProps::IsTrue(const WCHAR* name)
{
    LvBstr Name(name);
    LvVariant Value;
    // A missing entry gives S_FALSE, which is not S_OK, and so counts as false. The type must be
    // VT_BOOL: the number 1 or the text "true" does not count.
    return get_Prop(Name.Get(), Value.Put()) == S_OK && Value.Get()->vt == VT_BOOL &&
           Value.Get()->boolVal != VARIANT_FALSE;
}

HRESULT CControlMap::get_index(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Index;
    return S_OK;
}

HRESULT CControlMap::get_Name(BSTR* pVal) { return CopyText(Name.Get(), pVal); }
HRESULT CControlMap::put_Name(BSTR newVal) { return Name.Assign(newVal) ? S_OK : E_OUTOFMEMORY; }

HRESULT CControlMap::get_Control(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    *pVal = LvComPtr<IDispatch>(Control).Detach();
    return S_OK;
}

HRESULT CControlMap::put_Control(IDispatch* newVal)
{
    Control = LvComPtr<IDispatch>(newVal);
    return S_OK;
}

HRESULT CControlMaps::Clear()
{
    Maps.clear();
    return S_OK;
}

HRESULT CControlMaps::Add(IDispatch* Control, BSTR Name, VARIANT flags, VARIANT* MapId)
{
    LvComPtr<CControlMap> Map;
    Map.Attach(new (std::nothrow) CControlMap);
    LV_RETURN_HR_IF(E_OUTOFMEMORY, !Map || !Map->Name.Assign(Name));
    // The size before the append is the new map's position: the first map gets 0, the third gets
    // 2.
    Map->Index = (LONG)Maps.size();
    Map->Control = LvComPtr<IDispatch>(Control);
    // Script engines can pass a variable as a reference to another VARIANT; one such level is
    // unwrapped so that the type tests below see the real value.
    const VARIANT& F = flags.vt == (VT_VARIANT | VT_BYREF) && flags.pvarVal != NULL ? *flags.pvarVal : flags;
    LvComPtr<IItemSchema> Schema;
    // The flags are either a property's schema, asked whether it is required, or a number whose
    // bit 0 says so: 3 marks the map as required, 2 does not. Any other type leaves the bit clear.
    if (F.vt == VT_DISPATCH && F.pdispVal != NULL &&
        SUCCEEDED(F.pdispVal->QueryInterface(IID_IItemSchema, Schema.PutVoid()))) {
        VARIANT_BOOL Required = VARIANT_FALSE;
        if (SUCCEEDED(Schema->get_IsRequired(&Required)) && Required != VARIANT_FALSE)
            Map->Flags |= 1;
    } else if ((F.vt == VT_I4 && (F.lVal & 1)) || (F.vt == VT_I2 && (F.iVal & 1))) {
        Map->Flags |= 1;
    }
    // An omitted optional argument arrives as VT_ERROR; there is no variable to write the number
    // to then.
    if (MapId != NULL && MapId->vt != VT_ERROR) {
        VariantClear(MapId);
        MapId->vt = VT_I4;
        MapId->lVal = Map->Index;
    }
    Maps.push_back(Map);
    return S_OK;
}

HRESULT CControlMaps::get_count(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = (LONG)Maps.size();
    return S_OK;
}

HRESULT CControlMaps::get_Item(VARIANT ID, IControlMap** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    const VARIANT& Id = ID.vt == (VT_VARIANT | VT_BYREF) && ID.pvarVal != NULL ? *ID.pvarVal : ID;
    if (Id.vt == VT_I4 || Id.vt == VT_I2) {
        LONG At = Id.vt == VT_I4 ? Id.lVal : Id.iVal;
        // Valid positions run from 0 to the size less one: with three maps, 3 gives E_INVALIDARG.
        if (At < 0 || (size_t)At >= Maps.size())
            return E_INVALIDARG;
        *pVal = LvComPtr<CControlMap>(Maps[(size_t)At]).Detach();
        return S_OK;
    }
    if (Id.vt != VT_BSTR || Id.bstrVal == NULL)
        return E_INVALIDARG;
    for (LvComPtr<CControlMap>& Map : Maps)
        if (ControlMap_NameMatches(Id.bstrVal, Map->Name.Get() != NULL ? Map->Name.Get() : u"")) {
            *pVal = LvComPtr<CControlMap>(Map).Detach();
            return S_OK;
        }
    return E_FAIL;
}

bool ControlMap_NameMatches(const WCHAR* pattern, const WCHAR* name)
{
    if (pattern[0] != u'*')
        return _wcsicmp(pattern, name) == 0;
    const WCHAR* Tail = pattern + 1;
    // Pattern "*.Title" accepts the bare name "Title" here, while "Doc.Title" is accepted by the
    // suffix test below.
    if (Tail[0] == u'.' && wcscmp(Tail + 1, name) == 0)
        return true;
    const WCHAR* Found = wcsstr(name, Tail);
    return Found != NULL && Found[wcslen(Tail)] == 0;
}
