// The Server object's list-valued properties, its locales and custom-property
// collections, and the pictures and shell item of its map.
#include "server.h"

#include "localechoice.h"
#include "localelist.h"
#include "mapicons.h"
#include "shellrefresh.h"

#include "gdi/picture.h"

#include <cstring>
#include <string_view>
#include <new>

namespace {

// Locales a map keeps of a server's list.
constexpr size_t MaxServerLocales = 6;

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
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    auto* List = new (std::nothrow) CLocaleList;
    if (List == NULL)
        return E_OUTOFMEMORY;
    for (const LVSERVERMAPPROP_LOCALES::Locale& Entry : Map.Locales().Locales()) {
        ILocaleRecord* Record = NULL;
        HRESULT Hr = List->Append(&Record);
        if (FAILED(Hr)) {
            List->Release();
            pVal->vt = VT_DISPATCH;
            pVal->pdispVal = NULL;
            return Hr;
        }
        BSTR Name = SysAllocString(Entry.Name.c_str()), Display = SysAllocString(Entry.DisplayName.c_str());
        Record->put_LocaleName(Name);
        Record->put_DisplayName(Display);
        SysFreeString(Name);
        SysFreeString(Display);
        Record->Release();
    }
    pVal->vt = VT_DISPATCH;
    pVal->pdispVal = List;
    return S_OK;
}

HRESULT CServer::put_Locales(VARIANT newVal)
{
    if (newVal.vt != VT_DISPATCH || newVal.pdispVal == NULL)
        return E_INVALIDARG;
    ILocaleList* List = NULL;
    HRESULT Hr = newVal.pdispVal->QueryInterface(IID_ILocaleList, (void**)&List);
    if (FAILED(Hr))
        return Hr;
    const auto& Old = Map.Locales().Locales();
    LONG OldDefault = Map.Get<LONG>(MapDefaultLocale);
    std::u16string DefaultName = OldDefault >= 0 && (size_t)OldDefault < Old.size() ? Old[(size_t)OldDefault].Name : u"";
    Map.Set<LONG>(MapDefaultLocale, -1);
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> Entries;
    LONG Count = 0;
    List->get_Count(&Count);
    List->Reset();
    Hr = S_OK;
    for (LONG i = 0; i < Count; i++) {
        if (Entries.size() == MaxServerLocales) {
            Hr = E_OUTOFMEMORY;
            break;
        }
        ILocaleRecord* Record = NULL;
        if (List->Next(&Record) != S_OK || Record == NULL)
            break;
        BSTR Name = NULL, Display = NULL;
        HRESULT NameHr = Record->get_LocaleName(&Name);
        HRESULT DisplayHr = Record->get_DisplayName(&Display);
        Record->Release();
        if (SUCCEEDED(NameHr) && SUCCEEDED(DisplayHr)) {
            LVSERVERMAPPROP_LOCALES::Locale Entry = {Name != NULL ? Name : u"", Display != NULL ? Display : u""};
            if (!DefaultName.empty() && _wcsicmp(Entry.Name.c_str(), DefaultName.c_str()) == 0)
                Map.Set<LONG>(MapDefaultLocale, (LONG)Entries.size());
            Entries.push_back(std::move(Entry));
            Hr = S_OK;
        } else {
            Hr = FAILED(NameHr) ? NameHr : DisplayHr;
        }
        SysFreeString(Name);
        SysFreeString(Display);
    }
    List->Release();
    if (!Map.Locales().SetLocales(Entries))
        return E_OUTOFMEMORY;
    if (Map.Get<LONG>(MapDefaultLocale) < 0)
        Map.Set<LONG>(MapDefaultLocale, ChooseUserLocale(Entries));
    return Hr;
}
