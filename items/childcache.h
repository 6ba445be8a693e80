// Child lists kept in the hierarchy cache, the cache object that several
// processes of a user share: the key of a container and the reads and
// writes of its cached list. A cache that cannot be made counts as one
// that holds nothing.
#pragma once

#include "items/itemobj.h"

#include <cstddef>

// How the cache names a container.
struct LvHierarchyCacheKey {
    WORD Size;          // 24
    WORD Zero;
    DWORD InstanceId;   // of the item's server object
    DWORD TypeNum;      // 1 when the handle is 0
    DWORD HandleNum;
    DWORD UserHandle;   // of the server object
    DWORD AuthDigest;   // of the server object
};
static_assert(sizeof(LvHierarchyCacheKey) == 24);
static_assert(offsetof(LvHierarchyCacheKey, InstanceId) == 4);
static_assert(offsetof(LvHierarchyCacheKey, TypeNum) == 8);
static_assert(offsetof(LvHierarchyCacheKey, HandleNum) == 12);
static_assert(offsetof(LvHierarchyCacheKey, UserHandle) == 16);
static_assert(offsetof(LvHierarchyCacheKey, AuthDigest) == 20);

// The key of a container of the server object; E_FAIL when the server
// object does not answer its numbers.
HRESULT LvHierarchyCache_MakeKey(IDispatch* server, DWORD type, DWORD handle, LvHierarchyCacheKey* key);

// How long a reader waits for another loader's hold to end, and how often
// it looks.
constexpr DWORD LvHierarchyCacheWaitMs = 5000;
constexpr DWORD LvHierarchyCacheStepMs = 100;

// The cached container with its child list: S_OK with *cached; E_FAIL
// when it is not cached (or there is no cache); S_FALSE while another
// loader still holds the entry after the wait (wait: up to 5 s); any other
// failure of the cache E_ACCESSDENIED.
HRESULT LvHierarchyCache_GetChildren(IDispatch* server, DWORD type, DWORD handle, IItemObj** cached, bool wait);
// Stores a container's listing (the container record first, then its
// parents and members) under a hold of the caller's own; *locked when
// another loader holds the entry, which leaves the store undone.
HRESULT LvHierarchyCache_PutChildren(IDispatch* server, DWORD type, DWORD handle, IUnknown* list, bool* locked);

// The type and handle the hierarchy cache keeps the item's children
// under; E_INVALIDARG for an item it keeps none of.
HRESULT GetCacheHandle(CItemObj* item, IDispatch* server, DWORD* type, DWORD* handle);

// S_OK with the cached list taken over; E_FAIL when not cached; S_FALSE
// (status -200) while another loader holds it; E_INVALIDARG (status
// -221) for an item without a key; E_UNEXPECTED (status -201) when the
// list cannot be taken over.
HRESULT LoadChildrenFromCache(CItemObj* item, LONG* status);

// Status 3 when the store fails.
HRESULT StoreChildrenInCache(CItemObj* item, IUnknown* list, LONG* status);
