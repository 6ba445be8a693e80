/*
 * Stores an enumerator, its items and their child lists in one compound file and rebuilds them
 * from it. Saving and loading walk the items in the same way and derive the stream names from each
 * item's handle, so a change to the names or the order on one side must be made on the other. The
 * enumerator's own stream comes first because loading it yields the items whose handles name the
 * remaining streams. A failure at any item ends the whole operation.
 */
#include "items/parentsfile.h"
#include "items/tempfiles.h"

#include "ole32/ole32.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"

#include "crt/crt.h"

#include <string>

namespace {
// Put on the loaded enumerator and on each child list before its Load runs.
constexpr DWORD LoadFlags = 0x40000000;
// Compound files allow their inner streams to be opened only with STGM_SHARE_EXCLUSIVE, whatever
// the mode of the file.
constexpr DWORD StreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD ReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;

// Empty text stands for a handle that could not be read.
std::u16string HandleOf(CItemObj* item)
{
    LvBstr Handle;
    std::u16string Text;
    if (SUCCEEDED(item->get_Handle(Handle.Put())) && Handle.Get() != NULL)
        Text = Handle.Get();
    return Text;
}

HRESULT SaveInto(IStorage* storage, const std::u16string& name, IPersistStream* object)
{
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(storage->CreateStream(name.c_str(), StreamMode, 0, 0, Stream.Put()));
    // TRUE clears the object's dirty flag. The stream is released on return, so it is closed
    // before the next one is made.
    return object->Save(Stream.Get(), TRUE);
}

// A missing stream is a failure, so a file lacking one item's data does not load in part.
HRESULT LoadFrom(IStorage* storage, const std::u16string& name, IPersistStream* object)
{
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(storage->OpenStream(name.c_str(), NULL, ReadMode, 0, Stream.Put()));
    return object->Load(Stream.Get());
}

// The item's child list as a persistable object, made empty and held by
// the item when it has none; empty when no memory.
LvComPtr<IPersistStream> ChildListOf(CItemObj* item)
{
    if (item->m_childList == NULL) {
        LvComPtr<IPersistStream> Made;
        // Attach takes over the new object's first reference without adding another.
        Made.Attach(static_cast<IPersistStream*>(CEnumObj::CEnumObjForItem(item, false)));
        if (!Made)
            return nullptr;
        IUnknown* Identity = NULL;
        // The item's reference is taken before Made lets go of its own; the other way round the
        // new list would be destroyed here.
        Made->QueryInterface(IID_IUnknown, (void**)&Identity);
        Made.Reset();
        item->m_childList = Identity;
    }
    LvComPtr<IPersistStream> Persist;
    if (item->m_childList == NULL || FAILED(item->m_childList->QueryInterface(IID_IPersistStream, Persist.PutVoid())))
        return nullptr;
    return Persist;
}

// The child list's control flags, through its own interface.
void SetListFlags(IPersistStream* list, DWORD flags)
{
    // A list without this interface keeps its flags, and no error is reported.
    LvComPtr<IEnumObj> Enum;
    if (SUCCEEDED(list->QueryInterface(IID_IEnumObj, Enum.PutVoid())))
        Enum->put_flags((LONG)flags);
}
}

int LvParentsCacheFile(CItemObj* item, WCHAR* buffer)
{
    buffer[0] = 0;
    // Without a map id the low 32 bits of the server pointer serve as the id, so such a name is
    // meaningful only while that server object lives.
    DWORD Id = item->m_serverMapId != 0 ? (DWORD)item->m_serverMapId : (DWORD)(ULONG_PTR)item->m_server;
    LvBstr Parent;
    std::u16string Handle;
    if (SUCCEEDED(item->get_ParentHandle(Parent.Put())) && Parent.Get() != NULL)
        Handle = Parent.Get();
    Parent.Reset();
    WCHAR Name[TempNameChars];
    // Id 26 with parent handle "H7" gives "1A_H7.parents". A result that does not fit gives a
    // negative length, refused below.
    int Length = _snwprintf(Name, TempNameChars, u"%X_%s.parents", Id, Handle.c_str());
    // The handle comes from the server: one component of the Cache folder.
    if (Length < 0 || LvCacheComponent(Name) != Name)
        return 0;
    Length = LvCachePath(buffer, Name);
    // The buffer may already hold a path when 0 is returned, so callers must test the length and
    // not the text.
    return Length < TempNameChars - 1 ? Length : 0;
}

HRESULT LvSaveParents(CEnumObj* enumerator, const WCHAR* file)
{
    LvComPtr<IStorage> Storage;
    LV_RETURN_IF_FAILED(StgCreateDocfile(file, STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                         0, Storage.Put()));
    HRESULT Hr = SaveInto(Storage.Get(), u"Enum1", enumerator);
    // Handles must differ between items: STGM_CREATE lets a later stream replace an earlier one of
    // the same name.
    for (CItemObj* Item = enumerator->FirstLive(); SUCCEEDED(Hr) && Item != NULL; Item = enumerator->NextLive(Item)) {
        std::u16string Handle = HandleOf(Item);
        Hr = SaveInto(Storage.Get(), Handle, Item);
        // An item without a child list gets an empty one here, so its "_children" stream exists
        // for LvLoadParents, which requires it.
        LvComPtr<IPersistStream> Children = SUCCEEDED(Hr) ? ChildListOf(Item) : nullptr;
        if (SUCCEEDED(Hr))
            Hr = Children ? SaveInto(Storage.Get(), Handle + u"_children", Children.Get()) : E_OUTOFMEMORY;
    }
    // Reached only when each item was written; without the commit the changes are dropped as the
    // storage is released.
    if (SUCCEEDED(Hr))
        Hr = Storage->Commit(STGC_DEFAULT);
    return Hr;
}

HRESULT LvLoadParents(const WCHAR* file, CEnumObj** enumerator)
{
    *enumerator = NULL;
    LvComPtr<IStorage> Storage;
    LV_RETURN_IF_FAILED(
        StgOpenStorage(file, NULL, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, NULL, 0, Storage.Put()));
    auto* Loaded = new (std::nothrow) CEnumObj();
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Loaded);
    LvComPtr<IPersistStream> Hold;
    // Hold owns the only reference, so an early return frees the enumerator with what it has
    // loaded.
    Hold.Attach(static_cast<IPersistStream*>(Loaded));
    Loaded->put_flags((LONG)LoadFlags);
    HRESULT Hr = LoadFrom(Storage.Get(), u"Enum1", Loaded);
    for (CItemObj* Item = SUCCEEDED(Hr) ? Loaded->FirstLive() : NULL; SUCCEEDED(Hr) && Item != NULL;
         Item = Loaded->NextLive(Item)) {
        // The text is copied before the item's Load, so both stream names come from the handle the
        // enumerator supplied.
        std::u16string Handle = HandleOf(Item);
        Hr = LoadFrom(Storage.Get(), Handle, Item);
        LvComPtr<IPersistStream> Children = SUCCEEDED(Hr) ? ChildListOf(Item) : nullptr;
        if (SUCCEEDED(Hr) && !Children)
            Hr = E_OUTOFMEMORY;
        if (SUCCEEDED(Hr)) {
            SetListFlags(Children.Get(), LoadFlags);
            Hr = LoadFrom(Storage.Get(), Handle + u"_children", Children.Get());
        }
    }
    Storage.Reset();
    LV_RETURN_IF_FAILED(Hr);
    // Gives up ownership without a release; the reference is now the caller's.
    Hold.Detach();
    *enumerator = Loaded;
    return S_OK;
}

HRESULT LvDeleteParentsFile(const WCHAR* file)
{
    // A file that is already gone counts as a failure too, with the code of ERROR_FILE_NOT_FOUND.
    return DeleteFileW(file) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}
