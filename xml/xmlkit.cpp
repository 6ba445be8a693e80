// XmlKit: the in-process server of the XML filter object. "ShowHtmlTags"
// is read once when the module is loaded.
#include "xml/itemprops.h"
#include "xml/xmlfilter.h"

#include "support/regkey.h"

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    BOOL Result = Module_DllMain(instance, reason, "XMLKIT");
    if (reason == DLL_PROCESS_ATTACH)
        XmlKit_ShowHtmlTags = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"ShowHtmlTags", 0);
    return Result;
}
WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CXmlFilter>(CLSID_CXmlFilter, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_CXmlFilter, u"LvOstra XML Filter Object"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_CXmlFilter); }
