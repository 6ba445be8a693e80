// The process's running-object table: entries by class, the newest first.
#include "active.h"

#include "nt/nttest.h"

#include <mutex>
#include <vector>

// Keeps one process-wide list of registered objects, each held by a reference until it is revoked
// or the table is reset. Registering appends an entry and hands out its number, revoking searches
// by that number, and lookup by class scans from the end. One mutex guards both list and counter;
// OleRun uses neither.
const IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
struct Entry {
    DWORD Number;
    CLSID Class;
    IUnknown* Object;
};

std::mutex TableLock;
std::vector<Entry> Table;
DWORD LastNumber = 0;

void ResetTable()
{
    std::vector<Entry> Old;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        // Entries are swapped out and released after the lock is dropped: a last Release may run a
        // destructor that calls back here, and the mutex is not recursive.
        Old.swap(Table);
        LastNumber = 0;
    }
    for (const Entry& E : Old)
        E.Object->Release();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTable), true);
}  // namespace

HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister)
{
    if (punk == NULL || pdwRegister == NULL)
        return E_INVALIDARG;
    punk->AddRef();
    std::lock_guard<std::mutex> Guard(TableLock);
    *pdwRegister = ++LastNumber;
    Table.push_back({*pdwRegister, rclsid, punk});
    return S_OK;
}

HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved)
{
    IUnknown* Object = NULL;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        for (auto It = Table.begin(); It != Table.end(); ++It) {
            if (It->Number == dwRegister) {
                Object = It->Object;
                Table.erase(It);
                break;
            }
        }
    }
    // Nothing matched, so there is no table reference to drop.
    if (Object == NULL)
        return E_INVALIDARG;
    Object->Release();
    return S_OK;
}

HRESULT GetActiveObject(REFCLSID rclsid, void* pvReserved, IUnknown** ppunk)
{
    if (ppunk == NULL)
        return E_INVALIDARG;
    *ppunk = NULL;
    std::lock_guard<std::mutex> Guard(TableLock);
    for (auto It = Table.rbegin(); It != Table.rend(); ++It) {
        if (It->Class == rclsid) {
            // Taken under the lock, so a concurrent revoke cannot drop the last reference before
            // the caller has its own.
            It->Object->AddRef();
            *ppunk = It->Object;
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}

HRESULT OleRun(IUnknown* pUnknown)
{
    if (pUnknown == NULL)
        return E_INVALIDARG;
    IRunnableObject* Runnable = NULL;
    if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, (void**)&Runnable)) || Runnable == NULL)
        return S_OK;
    HRESULT Hr = Runnable->Run(NULL);
    Runnable->Release();
    return Hr;
}
