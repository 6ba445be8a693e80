// The shell's creatable classes as an in-process server. The objects
// themselves live in the platform library, so only the class objects and
// the server's locks keep this module loaded.
#include "com/comint.h"
#include "shell/filedialog.h"
#include "shell/librariesfolder.h"
#include "shell/progressdialog.h"
#include "shell/shelldispatch.h"
#include "shell/shelllibrary.h"
#include "shell/shelllink.h"

namespace {
// Serves the shell's COM classes from a DLL. A request is looked up in one table, whose row gives
// the function that makes the class object, and those functions share the Live count that
// DllCanUnloadNow reads. Registering and unregistering walk the same table, so a new row is
// covered by all three, and they also make or remove the key that puts the Libraries folder on the
// desktop.
HINSTANCE ModuleInstance;
std::atomic<LONG> Live;

// Taking Create as a template argument makes each class's version a plain function of one
// signature, which is what the table's Get holds.
template <HRESULT (*Create)(REFIID, void**)>
HRESULT ClassObject(REFCLSID Clsid, REFIID riid, void** ppv)
{
    return Com_GetClassObject<Create, Live>(Clsid, Clsid, riid, ppv);
}

struct ShellClass {
    const CLSID& Clsid;
    HRESULT (*Get)(REFCLSID, REFIID, void**);
    const char16_t* Description;
};
const ShellClass Classes[] = {
    {CLSID_ShellLink, ClassObject<ShellLink_Create>, u"Shortcut"},
    {CLSID_ProgressDialog, ClassObject<ProgressDialog_Create>, u"Progress Dialog"},
    {CLSID_FileOpenDialog, ClassObject<FileDialog_CreateOpen>, u"File Open Dialog"},
    {CLSID_FileSaveDialog, ClassObject<FileDialog_CreateSave>, u"File Save Dialog"},
    {CLSID_ShellLibrary, ClassObject<ShellLibrary_Create>, u"Shell Library"},
    {CLSID_Shell, ClassObject<ShellDispatch_Create>, u"Shell Automation Service"},
    {CLSID_LibrariesFolder, ClassObject<LibrariesFolder_Create>, u"Libraries"},
};

// The Libraries folder stands on the desktop.
std::u16string DesktopEntry()
{
    return std::u16string(Shell_DesktopNameSpaceKey) + u"\\" + Com_GuidText(CLSID_LibrariesFolder);
}
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    // Kept from load time because DllRegisterServer needs it later.
    if (Reason == DLL_PROCESS_ATTACH)
        ModuleInstance = Instance;
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    for (const ShellClass& Class : Classes)
        if (Class.Clsid == rclsid)
            return Class.Get(rclsid, riid, ppv);
    if (ppv != NULL)
        *ppv = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return Live == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    for (const ShellClass& Class : Classes) {
        // The first failure ends the call; classes already registered stay so, and the desktop key
        // is not made.
        HRESULT Hr = Com_RegisterServer(ModuleInstance, Class.Clsid, Class.Description);
        if (FAILED(Hr))
            return Hr;
    }
    HKEY Key;
    // An existing key is opened, so registering twice succeeds. The key alone is the entry; no
    // value is written to it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, DesktopEntry().c_str(), 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL) !=
        ERROR_SUCCESS)
        return E_ACCESSDENIED;
    RegCloseKey(Key);
    return S_OK;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT Result = S_OK;
    // A key that is already gone counts as removed.
    LSTATUS Status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, DesktopEntry().c_str());
    if (Status != ERROR_SUCCESS && Status != ERROR_FILE_NOT_FOUND)
        Result = HRESULT_FROM_WIN32(Status);
    for (const ShellClass& Class : Classes) {
        // A failure does not stop the loop, so the remaining classes are still unregistered; the
        // last failure is the one returned.
        HRESULT Hr = Com_UnregisterServer(Class.Clsid);
        if (FAILED(Hr))
            Result = Hr;
    }
    return Result;
}
