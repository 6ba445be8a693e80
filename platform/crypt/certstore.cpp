// Certificate stores: the live stores behind their handles.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <set>

namespace {
std::mutex LiveLock;
std::set<CertStore*> Live;
}

CertStore* CertStore_New()
{
    auto* Store = new CertStore;
    std::lock_guard<std::mutex> Guard(LiveLock);
    Live.insert(Store);
    return Store;
}

CertStore* CertStore_Acquire(HCERTSTORE Handle)
{
    std::lock_guard<std::mutex> Guard(LiveLock);
    auto* Store = (CertStore*)Handle;
    if (Handle == NULL || Live.count(Store) == 0) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    Store->Refs++;
    return Store;
}

void CertStore_Release(CertStore* Store)
{
    std::lock_guard<std::mutex> Guard(LiveLock);
    if (--Store->Refs == 0) {
        Live.erase(Store);
        delete Store;
    }
}
