// PLVSHEXT: the shell extension's in-process server and its exports.
#include "shellext/shextclasses.h"
#include "shellext/shextmodule.h"
#include "shellext/shextregister.h"

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // The fresh state has to come first: it replaces the whole structure and would wipe an
        // instance stored before it. The overlay code asks for the module path by this instance,
        // and the property pages load their templates by it.
        PlvShextModule = PlvShextModuleState();
        PlvShextModule.instance = instance;
    }
    return TRUE;
}

WIN32_EXPORT DWORD DllGetVersion() { return 0x10005; }
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return PlvShextClasses_GetClassObject(rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllRegisterServer() { return PlvShext_Register(); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return PlvShext_Unregister(); }
