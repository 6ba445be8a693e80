// LvWebCheckinUI: the web check-in library's in-process server. Besides its
// own ProgIDs, the document check-in object answers the classic check-in
// library's ("LvCheckinUI.LvCheckin"), so programs that ask for the classic
// dialog by name get the web form.
#include "webcheckin/checkinuiservice.h"
#include "webcheckin/doccheckinui.h"
#include "webcheckin/formprops.h"
#include "webcheckin/formwindow.h"
#include "webcheckin/requestdata.h"
#include "webcheckin/servicerequest.h"
#include "webcheckin/toolbox.h"

#include "support/classfactory.h"
#include "support/moduleclasses.h"

namespace {

// Set when the process loads the library and needed again at registration, to find the library's
// own path.
HINSTANCE ModuleInstance;

// One row per creatable class. Lookup, registration and removal all work from this table, so a new
// class needs only a row here. The row for DocCheckinUI leaves out the last value, which then
// takes its default.
const ModuleClass WebCheckinClasses[] = {
    {u"CheckinUIService", CLSID_CheckinUIService, u"CheckinUIService Class", ModuleClass_Factory<CCheckinUIService>, u"2"},
    {u"UIHandler", CLSID_UIHandler, u"UIHandler Class", ModuleClass_Factory<CUIHandler>, u"2"},
    {u"ServiceRequest", CLSID_ServiceRequest, u"ServiceRequest Class", ModuleClass_Factory<CServiceRequest>, u"2"},
    {u"FormWindow", CLSID_FormWindow, u"FormWindow Class", ModuleClass_Factory<CFormWindow>, u"2"},
    {u"Client", CLSID_Client, u"Client Class", ModuleClass_Factory<CClient>, u"2"},
    {u"RequestData", CLSID_RequestData, u"RequestData Class", ModuleClass_Factory<CRequestData>, u"2"},
    {u"ToolBox", CLSID_ToolBox, u"ToolBox Class", ModuleClass_Factory<CToolBox>, u"2"},
    {u"FormProps", CLSID_FormProps, u"FormProps Class", ModuleClass_Factory<CFormProps>, u"2"},
    {u"FormProp", CLSID_FormProp, u"FormProp Class", ModuleClass_Factory<CFormProp>, u"2"},
    {u"DocCheckinUI", CLSID_DocCheckinUI, u"DocCheckinUI Class", ModuleClass_Factory<CDocCheckinUI>},
    {u"ControlMaps", CLSID_LvWebControlMaps, u"LvWebControlMaps Class", ModuleClass_Factory<CControlMaps>, u"2"},
    {u"ControlMap", CLSID_LvWebControlMap, u"LvWebControlMap Class", ModuleClass_Factory<CControlMap>, u"2"},
};

// The row count is computed from the array and follows it when rows are added. "Apartment" keeps
// an object's calls on the thread that created it, which matters because the lists and objects
// made on first use take no locks.
const ModuleClassTable WebCheckinClassTable = {u"LvWebCheckinUI", &LIBID_LvWebCheckinUILib, 2, 1, TRUE,
                                               WebCheckinClasses,
                                               sizeof WebCheckinClasses / sizeof WebCheckinClasses[0], u"Apartment"};

const WCHAR ClassicProgId[] = u"LvCheckinUI.LvCheckin";
const WCHAR ClassicVersionedProgId[] = u"LvCheckinUI.LvCheckin.2";

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        ModuleInstance = instance;
    return Module_DllMain(instance, reason, "LvWebCheckinUI");
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ModuleClasses_GetClassObject(WebCheckinClassTable, rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // The NULL test matters: GetModuleFileNameW would take NULL as the running program and so
    // register that program's path instead of the library's.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    // The library's own classes come first; if that fails, the classic names are not written.
    LV_RETURN_IF_FAILED(ModuleClasses_Register(WebCheckinClassTable, Path));
    const std::u16string Clsid = Guid_Text(CLSID_DocCheckinUI);
    const std::u16string Versioned = ClassicVersionedProgId, Independent = ClassicProgId;
    // Both classic names carry the CLSID of DocCheckinUI, so they need no row in the class table:
    // COM turns "LvCheckinUI.LvCheckin" into that CLSID and then asks DllGetClassObject for it.
    // CurVer leads from the plain name to the versioned one.
    LSTATUS Result = Module_SetClassesTexts({
        {Versioned, NULL, u"LvWebCheckinUI DocCheckinUI Class"},
        {Versioned + u"\\CLSID", NULL, Clsid},
        {Independent, NULL, u"LvWebCheckinUI DocCheckinUI Class"},
        {Independent + u"\\CLSID", NULL, Clsid},
        {Independent + u"\\CurVer", NULL, Versioned},
    });
    // Turns a registry error into a failing HRESULT: error 5, access denied, becomes 0x80070005.
    return Result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Result);
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    // Each tree goes with its subkeys. The results are ignored, so a name that is already gone
    // does not stop the removal of the library's own classes below.
    for (const WCHAR* Key : {ClassicVersionedProgId, ClassicProgId})
        RegDeleteTreeW(HKEY_CLASSES_ROOT, Key);
    return ModuleClasses_Unregister(WebCheckinClassTable);
}
