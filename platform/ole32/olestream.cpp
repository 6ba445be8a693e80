// An object's stream form as containers keep it: its class id, then what
// its IPersistStream writes.
#include "ole32/ole32.h"

HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm)
{
    if (pStm == NULL)
        return E_INVALIDARG;
    CLSID Clsid = {};
    if (pPStm != NULL) {
        HRESULT Hr = pPStm->GetClassID(&Clsid);
        if (FAILED(Hr))
            return Hr;
    }
    ULONG Written = 0;
    HRESULT Hr = pStm->Write(&Clsid, sizeof Clsid, &Written);
    if (SUCCEEDED(Hr) && Written != sizeof Clsid)
        Hr = STG_E_MEDIUMFULL;
    if (FAILED(Hr) || pPStm == NULL)
        return Hr;
    return pPStm->Save(pStm, TRUE);
}

HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj)
{
    if (ppvObj == NULL)
        return E_POINTER;
    *ppvObj = NULL;
    if (pStm == NULL)
        return E_INVALIDARG;
    CLSID Clsid;
    ULONG Read = 0;
    HRESULT Hr = pStm->Read(&Clsid, sizeof Clsid, &Read);
    if (FAILED(Hr))
        return Hr;
    if (Read != sizeof Clsid)
        return STG_E_READFAULT;
    IUnknown* Object = NULL;
    Hr = CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&Object);
    if (FAILED(Hr))
        return Hr;
    // The persistence interface may be a tear-off of its own: the answer
    // comes from the object.
    IPersistStream* Persist = NULL;
    Hr = Object->QueryInterface(IID_IPersistStream, (void**)&Persist);
    if (SUCCEEDED(Hr)) {
        Hr = Persist->Load(pStm);
        Persist->Release();
    }
    if (SUCCEEDED(Hr))
        Hr = Object->QueryInterface(iidInterface, ppvObj);
    Object->Release();
    return Hr;
}
