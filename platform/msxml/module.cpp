// The DOM's module: its one class and its registration.
#include "msxmlint.h"

#include <libxml/parser.h>

namespace {
// Serves COM's entry points: DllMain keeps the module handle that DllRegisterServer later passes
// on for both classes, and DllGetClassObject picks the creating function by class id.
// DomObjectCount, raised and lowered by the living objects, decides whether the module may be
// unloaded.
HINSTANCE ModuleInstance;
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = Instance;
        xmlInitParser();
    }
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (rclsid == CLSID_HTMLDocument)
        return Com_GetClassObject<Html_CreateDocument, DomObjectCount>(rclsid, CLSID_HTMLDocument, riid, ppv);
    return Com_GetClassObject<Dom_CreateDocument, DomObjectCount>(rclsid, CLSID_DOMDocument, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return DomObjectCount == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    HRESULT Hr = Com_RegisterServer(ModuleInstance, CLSID_DOMDocument, u"XML DOM Document");
    return SUCCEEDED(Hr) ? Com_RegisterServer(ModuleInstance, CLSID_HTMLDocument, u"HTML Document") : Hr;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT Hr = Com_UnregisterServer(CLSID_DOMDocument);
    // The second removal runs even when the first fails; the first failure is the one returned.
    HRESULT Html = Com_UnregisterServer(CLSID_HTMLDocument);
    return FAILED(Hr) ? Hr : Html;
}
