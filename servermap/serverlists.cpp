// The Server object's custom-property collections and the pictures and
// shell item of its map.
#include "server.h"

#include "mapicons.h"
#include "shellrefresh.h"

#include "gdi/picture.h"

#include <cstring>
#include <string_view>
#include <new>

namespace {

// Whether a held collection carries the ID.
bool HasId(CPropCollection* collection, const WCHAR* id)
{
    BSTR Id = NULL;
    bool Same = SUCCEEDED(collection->get_ID(&Id)) && Id != NULL && std::u16string_view(Id) == id;
    SysFreeString(Id);
    return Same;
}

}  // namespace

HRESULT CServer::get_CustomProps(BSTR bstrID, IPropCollection** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (bstrID == NULL || *bstrID == 0)
        return E_INVALIDARG;
    if (CustomProps == nullptr) {
        CustomProps = new (std::nothrow) std::vector<CPropCollection*>;
        if (CustomProps == nullptr)
            return E_OUTOFMEMORY;
    }
    for (CPropCollection* Collection : *CustomProps)
        if (HasId(Collection, bstrID)) {
            Collection->Bind(MapIndexOf(), Options, bstrID);
            return Collection->QueryInterface(IID_IPropCollection, (void**)pVal);
        }
    auto* Collection = new (std::nothrow) CPropCollection;
    if (Collection == nullptr)
        return E_OUTOFMEMORY;
    try {
        CustomProps->push_back(Collection);
    } catch (const std::bad_alloc&) {
        Collection->Release();
        return E_OUTOFMEMORY;
    }
    Collection->Bind(MapIndexOf(), Options, bstrID);
    return Collection->QueryInterface(IID_IPropCollection, (void**)pVal);
}

HRESULT CServer::get_TypeIndex(LONG asOpenForm, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = ServerMapIcon_Index((SHORT)FolderTypeWord(), (DWORD)StateWord() << 16 | DataWord(), asOpenForm != 0);
    return S_OK;
}

HRESULT CServer::get_Icon(LONG asOpenForm, LONG asSmallForm, IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    HICON Large = NULL, Small = NULL;
    ServerMapIcon_Load((SHORT)FolderTypeWord(), (DWORD)StateWord() << 16 | DataWord(), asOpenForm != 0, &Large,
                       &Small);
    HICON Chosen = asSmallForm != 0 ? Small : Large;
    HICON Other = asSmallForm != 0 ? Large : Small;
    if (Other != NULL)
        DestroyIcon(Other);
    if (Chosen == NULL)
        return E_FAIL;
    PICTDESC Desc = {};
    Desc.cbSizeofstruct = sizeof Desc;
    Desc.picType = PICTYPE_ICON;
    Desc.icon.hicon = Chosen;
    HRESULT Hr = OleCreatePictureIndirect(&Desc, IID_IDispatch, TRUE, (void**)pVal);
    if (FAILED(Hr))
        DestroyIcon(Chosen);
    return Hr;
}

HRESULT CServer::get_SHItemDescriptor(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    IMalloc* Malloc = NULL;
    HRESULT Hr = SHGetMalloc(&Malloc);
    if (FAILED(Hr))
        return Hr;
    LPITEMIDLIST Item = NULL;
    Hr = MakeMapShellItem(Map, Malloc, &Item);
    if (SUCCEEDED(Hr)) {
        WORD Size;
        memcpy(&Size, Item, sizeof Size);
        SAFEARRAY* Bytes = SafeArrayCreateVector(VT_UI1, 0, (ULONG)Size + 2);
        void* Data = NULL;
        if (Bytes == NULL || FAILED(SafeArrayAccessData(Bytes, &Data))) {
            Hr = E_OUTOFMEMORY;
        } else {
            memcpy(Data, Item, Size);
            memset((BYTE*)Data + Size, 0, 2);
            SafeArrayUnaccessData(Bytes);
            pVal->vt = VT_ARRAY | VT_UI1;
            pVal->parray = Bytes;
            Bytes = NULL;
        }
        if (Bytes != NULL)
            SafeArrayDestroy(Bytes);
        Malloc->Free(Item);
    }
    Malloc->Release();
    return Hr;
}

HRESULT CServer::get_Locales(VARIANT* pVal)
{
    if (pVal != NULL)
        VariantInit(pVal);
    return E_NOTIMPL;
}

HRESULT CServer::put_Locales(VARIANT) { return E_NOTIMPL; }
