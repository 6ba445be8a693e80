// LVSvrMap: the server-map library's in-process server and its exports.
#include "servermap/servermapclasses.h"
#include "servermap/logontable.h"
#include "servermap/mapicons.h"
#include "servermap/mapsnaps.h"
#include "servermap/mapstore.h"

#include "support/classfactory.h"
#include "gdi/gdi.h"

#include <new>

namespace {
// Kept from the process attach, because DllRegisterServer needs it to find the module's path.
HINSTANCE ModuleInstance;
}

WIN32_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ModuleInstance = instance;
        // Without its store the module cannot serve any process.
        ServerMapStore = new (std::nothrow) LvServerMapStore;
        if (ServerMapStore == nullptr)
            return FALSE;
    } else if (reason == DLL_PROCESS_DETACH) {
        // The block keeps counting the sessions of the other processes only.
        LogonTable.GiveBack();
        delete ServerMapStore;
        ServerMapStore = nullptr;
    }
    // Reached for the thread reasons too, but not when the store could not be made, as the attach
    // has then already failed.
    return Module_DllMain(instance, reason, "LVSvrMap");
}

WIN32_EXPORT DWORD DllGetVersion() { return ModuleVersion; }
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ServerMapClasses_GetClassObject(rclsid, riid, ppv);
}

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    // Registration needs the path of this module, so it fails if DllMain has not stored the
    // instance or the path cannot be read.
    if (ModuleInstance == NULL || GetModuleFileNameW(ModuleInstance, Path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    return ServerMapClasses_Register(Path);
}

WIN32_EXPORT HRESULT DllUnregisterServer() { return ServerMapClasses_Unregister(); }

// The result is 0 in every case and the icon's index comes back through the pointer, which must
// not be NULL here, unlike in LoadServerMapIcon.
WIN32_EXPORT int GetServerMapIconIndex(SHORT itemType, DWORD flags, BOOL openForm, int* index)
{
    *index = ServerMapIcon_Index(itemType, flags, openForm);
    return 0;
}

WIN32_EXPORT int LoadServerMapIcon(SHORT itemType, DWORD flags, BOOL openForm, HICON* largeIcon, HICON* smallIcon,
                                   int* index)
{
    int Index = ServerMapIcon_Load(itemType, flags, openForm, largeIcon, smallIcon);
    if (index != NULL)
        *index = Index;
    return 0;
}

WIN32_EXPORT HRESULT GetServerMapSnaps(DWORD reserved, LvServerMapSnaps** snaps) { return ServerMapSnaps_Take(snaps); }

namespace {
const WIN32_EXPORT_ORDINAL Ordinals[] = {
    {101, "GetServerMapIconIndex"},
    {102, "LoadServerMapIcon"},
    {201, "GetServerMapSnaps"},
};
}
// The number must match the entries of Ordinals, so a new export changes both.
WIN32_EXPORT const WIN32_ORDINAL_TABLE Win32ModuleOrdinals = {Ordinals, 3};
