// Reading and writing the child lists of containers in the hierarchy
// cache: the key of an item, the wait for another loader, and the
// take-over of a cached list into the item.
#include "items/childcache.h"
#include "items/itembinding.h"
#include "items/itemchildren.h"
#include "items/itemfields.h"

#include "items/itemstatus.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"
#include "hstash.h"

namespace {
// The cache's flags of a container's entry: the container with its
// children.
constexpr DWORD ContainerEntry = 0x100;
// EnumObjects: the item's own child list.
constexpr LONG OwnChildList = 0x40000000;
// BindChildren: a cached list.
constexpr int BindLoaded = 3;

// Only an answer that really is VT_I4 counts. Otherwise the value is 0 and the result false, which
// lets MakeKey tell a true 0 from a property the server does not give.
bool NumberOf(IDispatch* server, const WCHAR* name, DWORD* value)
{
    LvVariant V;
    bool Got = SUCCEEDED(Dispatch_GetProperty(server, name, VT_I4, V.Put())) && V.Get()->vt == VT_I4;
    *value = Got ? (DWORD)V.Get()->lVal : 0;
    return Got;
}

LvComPtr<IHierarchyCache> NewCache()
{
    LvComPtr<IHierarchyCache> Cache;
    if (FAILED(CoCreateInstance(CLSID_CHierarchyCache, NULL, CLSCTX_INPROC_SERVER, IID_IHierarchyCache,
                                Cache.PutVoid())))
        return nullptr;
    return Cache;
}

// Whether another loader holds the entry; an entry the cache does not have
// is held by nobody.
bool IsHeld(IHierarchyCache* cache, LvHierarchyCacheKey& key)
{
    SHORT Locked = 0;
    return SUCCEEDED(cache->IsEntryLocked(&key, &Locked)) && Locked != 0;
}
}  // namespace


HRESULT LvHierarchyCache_MakeKey(IDispatch* server, DWORD type, DWORD handle, LvHierarchyCacheKey* key)
{
    *key = LvHierarchyCacheKey();
    key->Size = sizeof(LvHierarchyCacheKey);
    // With handle 0 the type given does not matter. GetCacheHandle can answer type 0 with handle 0
    // where StoreChildrenInCache passes class 1 with handle 0; both become TypeNum 1, so the
    // reader looks under the key the writer used.
    key->TypeNum = handle == 0 ? 1 : type;
    key->HandleNum = handle;
    if (server == NULL || !NumberOf(server, u"InstanceId", &key->InstanceId) ||
        !NumberOf(server, u"UserHandle", &key->UserHandle) || !NumberOf(server, u"AuthDigest", &key->AuthDigest))
        return E_FAIL;
    return S_OK;
}

HRESULT LvHierarchyCache_GetChildren(IDispatch* server, DWORD type, DWORD handle, IItemObj** cached, bool wait)
{
    *cached = NULL;
    LvHierarchyCacheKey Key;
    if (FAILED(LvHierarchyCache_MakeKey(server, type, handle, &Key)))
        return E_FAIL;
    LvComPtr<IHierarchyCache> Cache = NewCache();
    LV_RETURN_HR_IF(E_FAIL, !Cache);
    HRESULT Hr = S_OK;
    if (wait) {
        // With steps of 100 ms and a limit of 5000 ms this sleeps at most 50 times. The loop can
        // end by time or by release, so the entry is looked at once more afterwards to tell which
        // it was.
        for (DWORD Waited = 0; IsHeld(Cache.Get(), Key) && Waited < LvHierarchyCacheWaitMs;
             Waited += LvHierarchyCacheStepMs)
            Sleep(LvHierarchyCacheStepMs);
        if (IsHeld(Cache.Get(), Key))
            Hr = S_FALSE;
    }
    LvComPtr<IUnknown> Found;
    if (Hr == S_OK) {
        Hr = Cache->GetChildren(&Key, ContainerEntry, Found.Put());
        // The cache's own S_FALSE must not pass through, because S_FALSE from this function means
        // that another loader holds the entry. It becomes E_FAIL, as does a success without an
        // object.
        if (Hr == S_FALSE || (SUCCEEDED(Hr) && !Found))
            Hr = E_FAIL;
        else if (FAILED(Hr))
            Hr = E_ACCESSDENIED;
        else
            Hr = SUCCEEDED(Found->QueryInterface(IID_IItemObj, (void**)cached)) ? S_OK : E_ACCESSDENIED;
    }
    Found.Reset();
    Cache.Reset();
    return Hr;
}

HRESULT LvHierarchyCache_PutChildren(IDispatch* server, DWORD type, DWORD handle, IUnknown* list, bool* locked)
{
    *locked = false;
    LvHierarchyCacheKey Key;
    HRESULT Hr = LvHierarchyCache_MakeKey(server, type, handle, &Key);
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IHierarchyCache> Cache = NewCache();
    LV_RETURN_HR_IF(REGDB_E_CLASSNOTREG, !Cache);
    DWORD Owner = 0;
    // Owner identifies this hold and has to go into the drop, the store and the unlock below.
    // S_FALSE means that the hold belongs to someone else; nothing was taken then, so nothing is
    // unlocked.
    Hr = Cache->LockEntry(&Key, &Owner);
    if (Hr == S_FALSE) {
        *locked = true;
        return S_OK;
    }
    if (SUCCEEDED(Hr)) {
        // A new entry has nothing to drop yet.
        HRESULT Dropped = Cache->InvalidateEntry(&Key, ContainerEntry, Owner);
        Hr = Dropped == E_FAIL ? S_OK : Dropped;
        if (SUCCEEDED(Hr))
            Hr = Cache->PutChildren(Owner, &Key, 0, list);
        // The hold is given back even when the drop or the store failed, or other loaders would go
        // on waiting for it. An unlock error is reported only when no earlier step failed.
        HRESULT Unlocked = Cache->UnlockEntry(&Key, Owner);
        if (SUCCEEDED(Hr))
            Hr = Unlocked;
    }
    Cache.Reset();
    return Hr;
}

HRESULT GetCacheHandle(CItemObj* item, IDispatch* server, DWORD* type, DWORD* handle)
{
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    // For these two base types the key comes from the item's own header fields. Base types 0 and 1
    // get handle 0 or the server's folder below, and others are refused.
    if (Base == 2 || Base == 20) {
        *type = GetHeader(item, LvxAtClass, 2);
        *handle = GetHeader(item, LvxAtId, 4);
        return S_OK;
    }
    if (Base != 0 && Base != 1)
        return E_INVALIDARG;
    *type = 0;
    *handle = 0;
    // A server object that reports FolderType 2 and a FolderHandle replaces the 0 handle with that
    // folder; the type stays 0.
    DWORD FolderType = 0, FolderHandle = 0;
    if (server != NULL && NumberOf(server, u"FolderType", &FolderType) && FolderType == 2 &&
        NumberOf(server, u"FolderHandle", &FolderHandle))
        *handle = FolderHandle;
    return S_OK;
}

HRESULT LoadChildrenFromCache(CItemObj* item, LONG* status)
{
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    // The result is not tested here: with an empty Server MakeKey fails, and the load ends as not
    // cached.
    GetServerMap(item, Server.Put(), &Error);
    DWORD Type = 0, Handle = 0;
    if (FAILED(GetCacheHandle(item, Server.Get(), &Type, &Handle))) {
        Server.Reset();
        *status = LVOSTR_E_BADSEL;
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Cached;
    HRESULT Hr = LvHierarchyCache_GetChildren(Server.Get(), Type, Handle, Cached.Put(), true);
    Server.Reset();
    if (Hr == S_FALSE) {
        *status = LVOSTR_E_BUSY;
        return S_FALSE;
    }
    // The status is left unwritten here, so the caller has to go by the HRESULT.
    if (FAILED(Hr))
        return Hr;
    // The item keeps its own binding: the cached record and list take it.
    CopyServerBinding(item, Cached.Get());
    LONG Result = 0;
    LvComPtr<IDispatch> List;
    // The record is copied first, then the list attached, then the children bound. Each step runs
    // only when those before it succeeded with Result 0.
    Hr = Cached->CopyTo(static_cast<IItemObj*>(item), 0, &Result);
    if (SUCCEEDED(Hr) && Result == 0)
        Hr = Cached->EnumObjects(OwnChildList, List.Put());
    if (SUCCEEDED(Hr) && List)
        Hr = item->Attach(List.Get(), &Result);
    if (SUCCEEDED(Hr) && Result == 0)
        Hr = BindChildren(BindLoaded, item);
    List.Reset();
    Cached.Reset();
    // A failure of the take-over gets a code of its own, since E_FAIL would tell the caller that
    // the list is not cached.
    if (FAILED(Hr) || Result != 0) {
        *status = LVOSTR_E_FAIL;
        return E_UNEXPECTED;
    }
    *status = LVOSTR_SUCCESS;
    return S_OK;
}

HRESULT StoreChildrenInCache(CItemObj* item, IUnknown* list, LONG* status)
{
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    GetServerMap(item, Server.Put(), &Error);
    DWORD Type = GetHeader(item, LvxAtClass, 2);
    DWORD Handle = Type == 1 ? 0 : GetHeader(item, LvxAtId, 4);
    bool Locked = false;
    HRESULT Hr = LvHierarchyCache_PutChildren(Server.Get(), Type, Handle, list, &Locked);
    Server.Reset();
    // A hold by another loader is no failure: PutChildren then gives S_OK, and the status stays as
    // it was.
    if (FAILED(Hr))
        *status = LVOSTR_NOCHANGE;
    return Hr;
}
