// The Server object's list-valued properties, its locales and custom-property
// collections, and the pictures and shell item of its map.
#include "servermap/server.h"

#include "servermap/localechoice.h"
#include "servermap/localelist.h"
#include "servermap/mapicons.h"
#include "servermap/shellrefresh.h"

#include "gdi/picture.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include <cstring>
#include <string_view>
#include <new>

namespace {

// Locales a map keeps of a server's list.
constexpr size_t MaxServerLocales = 6;

// Whether a held collection carries the ID.
bool HasId(CPropCollection* collection, const WCHAR* id)
{
    // A collection whose get_ID fails or yields no string counts as no match, so the search simply
    // goes on to the next one. The comparison is exact: "Abc" and "abc" name two different
    // collections.
    LvBstr Id;
    return SUCCEEDED(collection->get_ID(Id.Put())) && Id.Get() != NULL && std::u16string_view(Id.Get()) == id;
}

}  // namespace

// Keeps one collection per ID for the life of the list: a held one is bound again and handed out,
// an unknown ID gets a new one. A NULL or empty ID is refused before anything is allocated.
HRESULT CServer::get_CustomProps(BSTR bstrID, IPropCollection** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    if (bstrID == NULL || *bstrID == 0)
        return E_INVALIDARG;
    if (CustomProps == nullptr) {
        CustomProps = new (std::nothrow) std::vector<CPropCollection*>;
        if (CustomProps == nullptr)
            return E_OUTOFMEMORY;
    }
    for (CPropCollection* Collection : *CustomProps)
        if (HasId(Collection, bstrID)) {
            // Binding is repeated for a held collection too, so it works with the map index and
            // Options of this call and not with those of the call that created it.
            Collection->Bind(MapIndexOf(), Options, bstrID);
            return Collection->QueryInterface(IID_IPropCollection, (void**)pVal);
        }
    // Made owns the new collection until the vector has its pointer. If push_back throws, the
    // smart pointer lets the collection go, and the exception ends here as E_OUTOFMEMORY instead
    // of leaving a COM method.
    LvComPtr<CPropCollection> Made;
    Made.Attach(new (std::nothrow) CPropCollection);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Made.Get());
    try {
        CustomProps->push_back(Made.Get());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Detach leaves the first reference with the vector; QueryInterface adds a separate one for
    // the caller.
    CPropCollection* Collection = Made.Detach();
    Collection->Bind(MapIndexOf(), Options, bstrID);
    return Collection->QueryInterface(IID_IPropCollection, (void**)pVal);
}

// The icon depends on the folder type and on a DWORD with the state word in its high half and the
// data word in its low half: state 0x0010 and data 0x0002 give 0x00100002.
HRESULT CServer::get_TypeIndex(LONG asOpenForm, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = ServerMapIcon_Index((SHORT)FolderTypeWord(), (DWORD)StateWord() << 16 | DataWord(), asOpenForm != 0);
    return S_OK;
}

HRESULT CServer::get_Icon(LONG asOpenForm, LONG asSmallForm, IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    HICON Large = NULL, Small = NULL;
    ServerMapIcon_Load((SHORT)FolderTypeWord(), (DWORD)StateWord() << 16 | DataWord(), asOpenForm != 0, &Large,
                       &Small);
    HICON Chosen = asSmallForm != 0 ? Small : Large;
    HICON Other = asSmallForm != 0 ? Large : Small;
    // Both sizes were loaded, but the picture can hold one. The other handle is destroyed before
    // the check below, so it does not leak when the chosen one is missing.
    if (Other != NULL)
        DestroyIcon(Other);
    if (Chosen == NULL)
        return E_FAIL;
    PICTDESC Desc = {};
    Desc.cbSizeofstruct = sizeof Desc;
    Desc.picType = PICTYPE_ICON;
    Desc.icon.hicon = Chosen;
    // TRUE makes the picture the owner of the icon, which it destroys with itself. The handle is
    // destroyed here only when no picture was made.
    HRESULT Hr = OleCreatePictureIndirect(&Desc, IID_IDispatch, TRUE, (void**)pVal);
    if (FAILED(Hr))
        DestroyIcon(Chosen);
    return Hr;
}

// Gives the map's shell item as a byte array holding a complete item ID list. On failure the
// VARIANT stays VT_EMPTY.
HRESULT CServer::get_SHItemDescriptor(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    LvComPtr<IMalloc> Malloc;
    LV_RETURN_IF_FAILED(SHGetMalloc(Malloc.Put()));
    LPITEMIDLIST Item = NULL;
    HRESULT Hr = MakeMapShellItem(Map, Malloc.Get(), &Item);
    if (SUCCEEDED(Hr)) {
        // An item ID starts with a WORD that holds its length, that word included. A Size of 20
        // makes an array of 22 bytes: 20 copied and two zero bytes that end the list.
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
            // From here the VARIANT owns the array; clearing Bytes limits the SafeArrayDestroy
            // below to the failure path.
            pVal->vt = VT_ARRAY | VT_UI1;
            pVal->parray = Bytes;
            Bytes = NULL;
        }
        if (Bytes != NULL)
            SafeArrayDestroy(Bytes);
        Malloc->Free(Item);
    }
    return Hr;
}

// Builds a new list for each call, one record per locale in the map's order. Changing that list
// does not touch the map until it is passed to put_Locales.
HRESULT CServer::get_Locales(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    LvComPtr<CLocaleList> List;
    List.Attach(new (std::nothrow) CLocaleList);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, List.Get());
    for (const LVSERVERMAPPROP_LOCALES::Locale& Entry : Map.Locales().Locales()) {
        LvComPtr<ILocaleRecord> Record;
        HRESULT Hr = List->Append(Record.Put());
        if (FAILED(Hr)) {
            // The VARIANT is typed as a dispatch pointer even on failure, but a NULL one; List
            // lets go of the partly filled list on return.
            pVal->vt = VT_DISPATCH;
            pVal->pdispVal = NULL;
            return Hr;
        }
        LvBstr Name(Entry.Name.c_str()), Display(Entry.DisplayName.c_str());
        Record->put_LocaleName(Name.Get());
        Record->put_DisplayName(Display.Get());
    }
    pVal->vt = VT_DISPATCH;
    pVal->pdispVal = List.Detach();
    return S_OK;
}

// Replaces the map's locales and carries the default over by name, since its index may differ in
// the new list. If the default was entry 2 and its name now comes first, the index becomes 0.
HRESULT CServer::put_Locales(VARIANT newVal)
{
    if (newVal.vt != VT_DISPATCH || newVal.pdispVal == NULL)
        return E_INVALIDARG;
    LvComPtr<ILocaleList> List;
    HRESULT Hr = newVal.pdispVal->QueryInterface(IID_ILocaleList, List.PutVoid());
    if (FAILED(Hr))
        return Hr;
    const auto& Old = Map.Locales().Locales();
    LONG OldDefault = Map.Get<LONG>(MapDefaultLocale);
    // Old refers to the map's own list, so the name is copied before SetLocales replaces it. An
    // index outside the list gives an empty name, which turns off the match in the loop.
    std::u16string DefaultName = OldDefault >= 0 && (size_t)OldDefault < Old.size() ? Old[(size_t)OldDefault].Name : u"";
    Map.Set<LONG>(MapDefaultLocale, -1);
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> Entries;
    LONG Count = 0;
    List->get_Count(&Count);
    List->Reset();
    Hr = S_OK;
    for (LONG i = 0; i < Count; i++) {
        // A seventh record stops the loop with E_OUTOFMEMORY, yet the six already read are still
        // stored and the default is still settled before that code is returned.
        if (Entries.size() == MaxServerLocales) {
            Hr = E_OUTOFMEMORY;
            break;
        }
        LvComPtr<ILocaleRecord> Record;
        if (List->Next(Record.Put()) != S_OK || !Record)
            break;
        LvBstr Name, Display;
        HRESULT NameHr = Record->get_LocaleName(Name.Put());
        HRESULT DisplayHr = Record->get_DisplayName(Display.Put());
        Record.Reset();
        if (SUCCEEDED(NameHr) && SUCCEEDED(DisplayHr)) {
            LVSERVERMAPPROP_LOCALES::Locale Entry = {Name.Get() != NULL ? Name.Get() : u"",
                                                     Display.Get() != NULL ? Display.Get() : u""};
            // The size is read before push_back, so it is the index this entry is about to get.
            if (!DefaultName.empty() && _wcsicmp(Entry.Name.c_str(), DefaultName.c_str()) == 0)
                Map.Set<LONG>(MapDefaultLocale, (LONG)Entries.size());
            Entries.push_back(std::move(Entry));
            Hr = S_OK;
        } else {
            Hr = FAILED(NameHr) ? NameHr : DisplayHr;
        }
    }
    List.Reset();
    if (!Map.Locales().SetLocales(Entries))
        return E_OUTOFMEMORY;
    // Still -1: there was no valid former default, or its name is absent from the new list.
    if (Map.Get<LONG>(MapDefaultLocale) < 0)
        Map.Set<LONG>(MapDefaultLocale, ChooseUserLocale(Entries));
    return Hr;
}

// An index outside the list, -1 included, gives an empty string with S_FALSE, so a caller can tell
// "no default" from a failure.
HRESULT CServer::get_DefaultLocale(BSTR* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    const auto& Entries = Map.Locales().Locales();
    LONG Index = Map.Get<LONG>(MapDefaultLocale);
    bool Listed = Index >= 0 && (size_t)Index < Entries.size();
    *pVal = SysAllocString(Listed ? Entries[(size_t)Index].Name.c_str() : u"");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, *pVal);
    return Listed ? S_OK : S_FALSE;
}

// Ignores case and takes the first match. NULL is compared as an empty name, and an unknown name
// returns E_FAIL with the default unchanged.
HRESULT CServer::put_DefaultLocale(BSTR newVal)
{
    const auto& Entries = Map.Locales().Locales();
    for (size_t Index = 0; Index < Entries.size(); Index++) {
        if (_wcsicmp(Entries[Index].Name.c_str(), newVal != NULL ? newVal : u"") == 0) {
            Map.Set<LONG>(MapDefaultLocale, (LONG)Index);
            return S_OK;
        }
    }
    return E_FAIL;
}
