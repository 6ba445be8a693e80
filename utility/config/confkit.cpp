// ConfKit: the configuration object's in-process server.
#include "support/classfactory.h"
#include "utility/config/configobject.h"


WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return Module_DllMain(instance, reason, "CONFKIT");
}

WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return Module_GetClassObject<CConfigObject>(CLSID_ConfigObject, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    // The text becomes the default value of the class id's key under HKEY_CLASSES_ROOT. This class
    // id must stay the one DllGetClassObject and DllUnregisterServer pass, or COM would be sent
    // here for a class the module does not serve.
    return Module_RegisterServer(CLSID_ConfigObject, u"LVClient Configuration Object");
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_ConfigObject); }
