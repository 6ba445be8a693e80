// CipherKit: the crypt object's in-process server.
#include "support/classfactory.h"
#include "utility/crypt/cryptobject.h"

// Exposes the entry points of an in-process COM server and hands the work to the shared Module_
// helpers, with CLSID_CCipherKit as the one class served and registered; DllGetVersion alone
// answers directly, with ModuleVersion.
WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return Module_DllMain(instance, reason, "CIPHERKIT");
}

WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Module_GetClassObject<CCipherKit>(CLSID_CCipherKit, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    return Module_RegisterServer(CLSID_CCipherKit, u"LVClient Message Encryption Library");
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_CCipherKit); }
