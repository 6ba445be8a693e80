// LvPropsObj: the properties control's in-process server.
#include "propsctrl/lvpropsctrl.h"

#include "support/classfactory.h"
#include "support/moduleclasses.h"

namespace {

// Kept from DllMain because DllRegisterServer needs it to find the path of this module, not that
// of the process that loaded it.
HINSTANCE ModuleInstance;

const ModuleClass PropsClasses[] = {
    {u"LvPropsCtrl", CLSID_LvPropsCtrl, u"LvPropsCtrl Class", ModuleClass_AggregatableFactory<CLvPropsCtrl>},
};
const ModuleClassTable PropsClassTable = {u"LvPropsObj", &LIBID_LVPROPSOBJLib, 1, 0, TRUE, PropsClasses, 1};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Done once per process, so that the common control window classes are registered before a
    // control creates windows of them.
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        INITCOMMONCONTROLSEX Controls = {sizeof Controls, 0x102};
        InitCommonControlsEx(&Controls);
    }
    return Module_DllMain(instance, reason, "LVPROPSOBJ");
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ModuleClasses_GetClassObject(PropsClassTable, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // GetModuleFileNameW returns 0 on failure; without a path nothing is registered.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    return ModuleClasses_RegisterControl(PropsClassTable, Path);
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return ModuleClasses_Unregister(PropsClassTable); }
