// Class objects of in-process servers, found through the registry as
// Windows finds them, and the task-memory allocator. The servers loaded
// stay in one table until CoFreeUnusedLibraries lets them go.
#include "com.h"
#include "comint.h"

#include "nt/nttest.h"
#include "win32/win32int.h"

#include <mutex>
#include <string>
#include <vector>

namespace {
// Creates objects from in-process servers: a class id leads through the registry to a module path,
// the path to a loaded module, and the module's DllGetClassObject to a factory that makes the
// object. Modules are shared through one mutex-guarded table, which CoFreeUnusedLibraries and the
// reset hook empty. Task memory and the text form of class ids, which also builds the registry
// key, sit alongside.
struct Server {
    std::u16string Path;    // as registered, compared ignoring case
    HMODULE Module;
};

std::mutex ServersLock;
std::vector<Server> Servers;

void ResetServers()
{
    std::vector<Server> Old;
    {
        std::lock_guard<std::mutex> Guard(ServersLock);
        // The table is emptied under the lock but unloaded outside it, since a module's unload
        // code may call back into these functions.
        Old.swap(Servers);
    }
    for (const Server& S : Old)
        FreeLibrary(S.Module);
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetServers), true);

// The registered module path of a class, environment strings expanded.
HRESULT ServerPath(REFCLSID Clsid, std::u16string& Path)
{
    if (!Com_QueryClassString(u"CLSID\\" + Com_GuidText(Clsid) + u"\\InprocServer32", NULL, Path) || Path.empty())
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

// The module of a server path, loaded on its first use.
HRESULT ServerModule(const std::u16string& Path, HMODULE& Module)
{
    // Held across the load as well, so two threads asking for the same new path cannot both load
    // it and enter it twice.
    std::lock_guard<std::mutex> Guard(ServersLock);
    for (const Server& S : Servers) {
        if (_wcsicmp(S.Path.c_str(), Path.c_str()) == 0) {
            Module = S.Module;
            return S_OK;
        }
    }
    Module = LoadLibraryW(Path.c_str());
    // A failed load leaves no entry, so the next request for the path tries again.
    if (Module == NULL)
        return HRESULT_FROM_WIN32(GetLastError());
    // Each entry stands for one LoadLibraryW reference, to be matched by one FreeLibrary once the
    // entry leaves the table.
    Servers.push_back({Path, Module});
    return S_OK;
}
}

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    if (Win32_TakeAllocationFailure())
        return NULL;
    // malloc(0) may return NULL; asking for one byte keeps NULL meaning failure only.
    return malloc(cb != 0 ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) { free(pv); }

int StringFromGUID2(const GUID& rguid, LPOLESTR lpsz, int cchMax)
{
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes
    // 39.
    constexpr int Chars = 39;
    if (lpsz == NULL || cchMax < Chars)
        return 0;
    _snwprintf(lpsz, (SIZE_T)cchMax, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1,
               rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
               rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    return Chars;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    // An aggregated object hands its outer object only its inner IUnknown.
    if (pUnkOuter != NULL && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    // A bit test, so CLSCTX_ALL (0x17) passes while CLSCTX_LOCAL_SERVER (0x4) alone is refused.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    std::u16string Path;
    HRESULT Hr = ServerPath(rclsid, Path);
    if (FAILED(Hr))
        return Hr;
    HMODULE Module;
    Hr = ServerModule(Path, Module);
    if (FAILED(Hr))
        return Hr;
    auto GetClassObject = (DLLGETCLASSOBJECT_ROUTINE)GetProcAddress(Module, "DllGetClassObject");
    if (GetClassObject == NULL)
        return CO_E_ERRORINDLL;
    IClassFactory* Factory = NULL;
    Hr = GetClassObject(rclsid, IID_IClassFactory, (LPVOID*)&Factory);
    if (FAILED(Hr))
        return Hr;
    Hr = Factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed for this one call only and is released whether or not the creation
    // succeeded.
    Factory->Release();
    return Hr;
}

void CoFreeUnusedLibraries()
{
    std::vector<HMODULE> Unused;
    {
        std::lock_guard<std::mutex> Guard(ServersLock);
        for (auto It = Servers.begin(); It != Servers.end();) {
            auto CanUnload = (DLLCANUNLOADNOW_ROUTINE)GetProcAddress(It->Module, "DllCanUnloadNow");
            if (CanUnload != NULL && CanUnload() == S_OK) {
                Unused.push_back(It->Module);
                // erase gives the following entry, so the iterator advances by hand only when an
                // entry stays.
                It = Servers.erase(It);
            } else {
                ++It;
            }
        }
    }
    for (HMODULE Module : Unused)
        FreeLibrary(Module);
}
