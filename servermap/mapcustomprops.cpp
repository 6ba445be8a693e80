// A map's custom property collections as their users reach them.
#include "servermap/mapcustomprops.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

HRESULT MapCustomProps_Open(IServer* server, const WCHAR* id, IPropCollection** out)
{
    *out = NULL;
    LvBstr Id(id);
    LvComPtr<IPropCollection> Collection;
    if (Id.Get() == NULL || FAILED(server->get_CustomProps(Id.Get(), Collection.Put())) || !Collection)
        return E_FAIL;
    LONG Result = 0;
    Collection->Load(&Result);
    *out = Collection.Detach();
    return S_OK;
}

// *out is read after Find whatever Find returned, so it has to be NULL on entry unless Find sets
// it.
HRESULT MapCustomProps_FindOrAdd(IPropCollection* collection, const WCHAR* id, ICustomProp** out)
{
    LvBstr Id(id);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Id.Get());
    if (collection->Find(Id.Get(), out) == S_OK && *out != NULL)
        return S_OK;
    // A pointer that came with another result than S_OK is released first, as Add would overwrite
    // it and its reference would leak.
    if (*out != NULL) {
        (*out)->Release();
        *out = NULL;
    }
    if (SUCCEEDED(collection->Add(Id.Get(), out)) && *out != NULL)
        return S_OK;
    return S_FALSE;
}

HRESULT MapCustomProps_PutText(ICustomProp* prop, const WCHAR* text)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_BSTR;
    Value.bstrVal = SysAllocString(text);
    // SysAllocString also gives NULL for a NULL text, which therefore ends here too.
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Value.bstrVal);
    HRESULT Hr = prop->put_Value(Value);
    // The BSTR stays owned here, so it is freed whether put_Value succeeded or not.
    VariantClear(&Value);
    return Hr;
}
