// ItemPane: the item views' in-process server. A view whose class is not
// built yet has no factory in the table, so its creation is refused with
// CLASS_E_CLASSNOTAVAILABLE while its registration and type library stand.
#include "views/docview.h"
#include "views/itempaneview.h"
#include "views/propertyview.h"
#include "views/recordview.h"
#include "views/routingtaskview.h"
#include "views/searchbar.h"
#include "views/thumbview.h"

#include "support/classfactory.h"
#include "support/moduleclasses.h"

namespace {

// DllMain keeps the handle here at process attach because DllRegisterServer gets no parameter that
// names its module.
HINSTANCE ModuleInstance;

// Each row pairs a class name and CLSID with the factory that builds the view. The last row spells
// out a trailing FALSE which the other rows leave to its default.
const ModuleClass ViewClasses[] = {
    {u"DocView", CLSID_LvItemDocView, u"LvItemDocView Class", ModuleClass_Factory<CDocView>, u"1", 101},
    {u"ThumbView", CLSID_LvItemThumbView, u"LvItemThumbView Class", ModuleClass_Factory<CThumbView>, u"1", 106},
    {u"SearchBar", CLSID_LvItemPaneSearchBar, u"LvItemPaneSearchBar Class", ModuleClass_Factory<CSearchBar>, u"1",
     110},
    {u"PropertyView", CLSID_LvItemPropertyView, u"LvItemPropertyView Class", ModuleClass_Factory<CPropertyView>,
     u"1", 114},
    {u"RecordView", CLSID_LvItemRecordView, u"LvItemRecordView Class", ModuleClass_Factory<CRecordView>, u"1",
     7022},
    {u"RoutingTaskView", CLSID_RoutingTaskView, u"RoutingTaskView Class", ModuleClass_Factory<CRoutingTaskView>,
     u"1", 7095, FALSE},
};
// The entry count is derived from the array, six rows giving 6, so a row can be added without
// touching this line.
const ModuleClassTable ViewClassTable = {
    u"LvItemPane", &LIBID_ITEMPANELib, 1, 0, TRUE, ViewClasses, sizeof ViewClasses / sizeof ViewClasses[0]};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Other reasons leave the stored handle as it is; every reason still goes on to
    // Module_DllMain.
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        INITCOMMONCONTROLSEX Controls = {sizeof Controls, 0x102};
        InitCommonControlsEx(&Controls);
    }
    return Module_DllMain(instance, reason, "ITEMPANE");
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ModuleClasses_GetClassObject(ViewClassTable, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // Registration needs the module's own path, so it stops here, before anything is registered,
    // when the handle was not stored or the path cannot be read.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    return ModuleClasses_RegisterControl(ViewClassTable, Path);
}

// Works from the table alone and so needs no module path, unlike registration.
WIN32_EXPORT HRESULT DllUnregisterServer() { return ModuleClasses_Unregister(ViewClassTable); }
