#include "parentsfile.h"
#include "tempfiles.h"

#include "ole32/ole32.h"

#include "crt/crt.h"

#include <string>

namespace {
constexpr DWORD LoadFlags = 0x40000000;
constexpr DWORD StreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD ReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;

std::u16string HandleOf(CItemObj* item)
{
    BSTR Handle = NULL;
    std::u16string Text;
    if (SUCCEEDED(item->get_Handle(&Handle)) && Handle != NULL)
        Text = Handle;
    SysFreeString(Handle);
    return Text;
}

HRESULT SaveInto(IStorage* storage, const std::u16string& name, IPersistStream* object)
{
    IStream* Stream = NULL;
    HRESULT Hr = storage->CreateStream(name.c_str(), StreamMode, 0, 0, &Stream);
    if (FAILED(Hr))
        return Hr;
    Hr = object->Save(Stream, TRUE);
    Stream->Release();
    return Hr;
}

HRESULT LoadFrom(IStorage* storage, const std::u16string& name, IPersistStream* object)
{
    IStream* Stream = NULL;
    HRESULT Hr = storage->OpenStream(name.c_str(), NULL, ReadMode, 0, &Stream);
    if (FAILED(Hr))
        return Hr;
    Hr = object->Load(Stream);
    Stream->Release();
    return Hr;
}

// The item's child list as a persistable object (referenced), made empty
// and held by the item when it has none; NULL when no memory.
IPersistStream* ChildListOf(CItemObj* item)
{
    if (item->m_childList == NULL) {
        CEnumObj* Made = CEnumObj::CEnumObjForItem(item, false);
        if (Made == NULL)
            return NULL;
        IUnknown* Identity = NULL;
        static_cast<IPersistStream*>(Made)->QueryInterface(IID_IUnknown, (void**)&Identity);
        static_cast<IPersistStream*>(Made)->Release();
        item->m_childList = Identity;
    }
    IPersistStream* Persist = NULL;
    if (item->m_childList == NULL || FAILED(item->m_childList->QueryInterface(IID_IPersistStream, (void**)&Persist)))
        return NULL;
    return Persist;
}

// The child list's control flags, through its own interface.
void SetListFlags(IPersistStream* list, DWORD flags)
{
    IEnumObj* Enum = NULL;
    if (SUCCEEDED(list->QueryInterface(IID_IEnumObj, (void**)&Enum))) {
        Enum->put_flags((LONG)flags);
        Enum->Release();
    }
}
}

int LvParentsCacheFile(CItemObj* item, WCHAR* buffer)
{
    buffer[0] = 0;
    DWORD Id = item->m_serverMapId != 0 ? (DWORD)item->m_serverMapId : (DWORD)(ULONG_PTR)item->m_server;
    BSTR Parent = NULL;
    std::u16string Handle;
    if (SUCCEEDED(item->get_ParentHandle(&Parent)) && Parent != NULL)
        Handle = Parent;
    SysFreeString(Parent);
    WCHAR Name[TempNameChars];
    int Length = _snwprintf(Name, TempNameChars, u"%X_%s.parents", Id, Handle.c_str());
    // The handle comes from the server: one component of the Cache folder.
    if (Length < 0 || LvCacheComponent(Name) != Name)
        return 0;
    Length = LvCachePath(buffer, Name);
    return Length < TempNameChars - 1 ? Length : 0;
}

HRESULT LvSaveParents(CEnumObj* enumerator, const WCHAR* file)
{
    IStorage* Storage = NULL;
    HRESULT Hr = StgCreateDocfile(file, STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                  &Storage);
    if (FAILED(Hr))
        return Hr;
    Hr = SaveInto(Storage, u"Enum1", enumerator);
    for (CItemObj* Item = enumerator->FirstLive(); SUCCEEDED(Hr) && Item != NULL; Item = enumerator->NextLive(Item)) {
        std::u16string Handle = HandleOf(Item);
        Hr = SaveInto(Storage, Handle, Item);
        IPersistStream* Children = SUCCEEDED(Hr) ? ChildListOf(Item) : NULL;
        if (SUCCEEDED(Hr))
            Hr = Children != NULL ? SaveInto(Storage, Handle + u"_children", Children) : E_OUTOFMEMORY;
        if (Children != NULL)
            Children->Release();
    }
    if (SUCCEEDED(Hr))
        Hr = Storage->Commit(STGC_DEFAULT);
    Storage->Release();
    return Hr;
}

HRESULT LvLoadParents(const WCHAR* file, CEnumObj** enumerator)
{
    *enumerator = NULL;
    IStorage* Storage = NULL;
    HRESULT Hr = StgOpenStorage(file, NULL, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, NULL, 0, &Storage);
    if (FAILED(Hr))
        return Hr;
    auto* Loaded = new (std::nothrow) CEnumObj();
    if (Loaded == NULL) {
        Storage->Release();
        return E_OUTOFMEMORY;
    }
    Loaded->put_flags((LONG)LoadFlags);
    Hr = LoadFrom(Storage, u"Enum1", Loaded);
    for (CItemObj* Item = SUCCEEDED(Hr) ? Loaded->FirstLive() : NULL; SUCCEEDED(Hr) && Item != NULL;
         Item = Loaded->NextLive(Item)) {
        std::u16string Handle = HandleOf(Item);
        Hr = LoadFrom(Storage, Handle, Item);
        IPersistStream* Children = SUCCEEDED(Hr) ? ChildListOf(Item) : NULL;
        if (SUCCEEDED(Hr) && Children == NULL)
            Hr = E_OUTOFMEMORY;
        if (SUCCEEDED(Hr)) {
            SetListFlags(Children, LoadFlags);
            Hr = LoadFrom(Storage, Handle + u"_children", Children);
        }
        if (Children != NULL)
            Children->Release();
    }
    Storage->Release();
    if (FAILED(Hr)) {
        static_cast<IPersistStream*>(Loaded)->Release();
        return Hr;
    }
    *enumerator = Loaded;
    return S_OK;
}

HRESULT LvDeleteParentsFile(const WCHAR* file)
{
    return DeleteFileW(file) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
