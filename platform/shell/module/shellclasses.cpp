// The shell's creatable classes as an in-process server. The objects
// themselves live in the platform library, so only the class objects and
// the server's locks keep this module loaded.
#include "com/comint.h"
#include "shell/shelllink.h"

namespace {
HINSTANCE ModuleInstance;
std::atomic<LONG> Live;
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH)
        ModuleInstance = Instance;
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Com_GetClassObject<ShellLink_Create, Live>(rclsid, CLSID_ShellLink, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Live == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer() { return Com_RegisterServer(ModuleInstance, CLSID_ShellLink, u"Shortcut"); }

WIN32_EXPORT HRESULT DllUnregisterServer() { return Com_UnregisterServer(CLSID_ShellLink); }
