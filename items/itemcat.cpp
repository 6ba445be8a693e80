// ITEMCAT: the item library's in-process server.
#include "items/itemcatclasses.h"
#include "items/schemacache.h"

#include "support/classfactory.h"
#include "support/lvsupcore.h"

namespace {
// Kept from process attach because DllRegisterServer needs the module's own path.
HINSTANCE ModuleInstance;
}

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleInstance = instance;
    if (reason == DLL_PROCESS_DETACH)
        LvItemSchemaRamCache::Clear();
    return Module_DllMain(instance, reason, "ITEMCAT");
}

WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }
// The cached schema enumerators alone keep no module loaded.
WIN32_EXPORT HRESULT DllCanUnloadNow()
{
    // Runs before the module is asked, so that enumerators dropped here no longer count in the
    // answer.
    LvItemSchemaRamCache::ClearIfUnused();
    return Module_CanUnloadNow();
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ItemCatClasses_GetClassObject(rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // GetModuleFileNameW takes a NULL handle for the host program, whose folder would then be
    // registered as the library's, so NULL is refused first.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    return ItemCatClasses_Register(Path);
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return ItemCatClasses_Unregister(); }
