// The hierarchy cache controller: HSTASH's one class. It keeps no state
// between calls: each method opens the cache file of the named server and
// user exclusively, works on it, commits what it changed and closes it.
#pragma once

#include "hstash.h"
#include "support/comroot.h"
#include "utility/cache/hstashfile.h"

// How a caller names an item (24 bytes, filled by the caller).
struct HStashItemKey {
    WORD Size;
    WORD Zero;
    DWORD ServerInstance;
    DWORD TypeNum;
    DWORD HandleNum;
    DWORD UserHandle;
    DWORD AuthDigest;    // a new file's creation value
};
static_assert(sizeof(HStashItemKey) == 24);

// An owner's hold protects its entry this long, in seconds.
constexpr LONGLONG HStashHoldSeconds = 300;

class CHierarchyCache : public MyIUnknownImpl2<IHierarchyCache, IID_IHierarchyCache> {
public:
    HRESULT GetRefreshInterval(LONG serverInstance, LONG userHandle, DWORD* seconds) override;
    HRESULT SetRefreshInterval(LONG serverInstance, LONG userHandle, LONG seconds) override;
    HRESULT GetCacheFlags(LONG serverInstance, LONG userHandle, DWORD* flags) override;
    HRESULT SetCacheFlags(LONG serverInstance, LONG userHandle, DWORD flags) override;
    HRESULT GetCacheValue(LONG serverInstance, LONG userHandle, DWORD* value) override;
    HRESULT GetLastStatus(DWORD* status) override;
    HRESULT GetChildren(void* key, DWORD flags, IUnknown** items) override;
    HRESULT PutChildren(DWORD owner, void* key, DWORD flags, IUnknown* items) override;
    HRESULT InvalidateEntry(void* key, DWORD flags, DWORD owner) override;
    HRESULT LockEntry(void* key, DWORD* owner) override;
    HRESULT UnlockEntry(void* key, DWORD owner) override;
    HRESULT IsEntryLocked(void* key, SHORT* locked) override;

private:
    // Reads or changes the descriptor of a file that exists.
    HRESULT WithDescriptor(LONG serverInstance, LONG userHandle, bool change, void (*use)(HStashDescriptor&, void*),
                           void* context);

    DWORD m_lastStatus = 0;
};
