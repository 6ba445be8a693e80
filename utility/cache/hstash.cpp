// HSTASH: the hierarchy cache controller's in-process server.
#include "support/classfactory.h"
#include "utility/cache/hierarchycache.h"

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return Module_DllMain(instance, reason, "HSTASH");
}

// The version is returned as the plain DWORD result, whereas the shell's export of the same name
// fills a DLLVERSIONINFO that its caller passes in.
WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Module_GetClassObject<CHierarchyCache>(CLSID_CHierarchyCache, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(CLSID_CHierarchyCache, u"Lumavault Hierarchy Cache Controller");
}

// Removal goes by the class id alone; the description given at registration is not needed again.
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_CHierarchyCache); }
