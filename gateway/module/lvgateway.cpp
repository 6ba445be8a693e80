// LVGateway: the gateway's in-process server and its exports.
#include "gateway/module/gatewayclasses.h"
#include "gateway/base/gatewayapp.h"

#include "support/classfactory.h"

namespace {
HINSTANCE ModuleInstance;
}

// The handle stored on attach is what DllGetClassObject and DllRegisterServer work with later.
WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleInstance = instance;
    else if (reason == DLL_PROCESS_DETACH)
        GatewayApp.TermModule();
    return Module_DllMain(instance, reason, "LVGateway");
}

WIN32_EXPORT HRESULT GetParam(DWORD id, GatewayParamBlock* block) { return GatewayApp.GetParam(id, block); }
WIN32_EXPORT HRESULT SetParam(DWORD id, GatewayParamBlock* block) { return GatewayApp.SetParam(id, block); }
WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllInstall() { return E_NOTIMPL; }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    // Runs on each class request, before the table is asked, so no class factory is handed out
    // ahead of the module's set-up.
    GatewayApp.InitModule(ModuleInstance);
    return GatewayClasses_GetClassObject(rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // A NULL handle would make GetModuleFileNameW name the host program's executable, and that
    // path would then be registered as the server, so it is refused first.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    return GatewayClasses_Register(Path);
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return GatewayClasses_Unregister(); }
