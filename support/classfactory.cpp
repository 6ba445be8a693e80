/*
 * Keeps the module's lock count, brings its core up and down with the DLL, and writes or deletes
 * the registry entries of a COM class. Registration turns the class id into text and sends each
 * value through Module_SetClassesText, which opens and closes the key itself. ModuleObjectCount is
 * only read here, next to ModuleLockCount, to decide whether the module may be unloaded.
 */
#include "support/classfactory.h"
#include "support/lvsupcore.h"

#include <string>

LONG ModuleLockCount = 0;

HRESULT MyIClassFactoryImpl::LockServer(BOOL fLock)
{
    if (fLock)
        InterlockedIncrement(&ModuleLockCount);
    else
        InterlockedDecrement(&ModuleLockCount);
    return S_OK;
}

BOOL Module_DllMain(HINSTANCE instance, DWORD reason, const char* moduleName)
{
    if (reason == DLL_PROCESS_ATTACH) {
        LvsupModuleCore.InitLib(instance, "PATRON", moduleName, "Oct 29 2018");
        LvsupModuleCore.LoadSatellite();
    } else if (reason == DLL_PROCESS_DETACH) {
        LvsupModuleCore.Unload();
    }
    return TRUE;
}

HRESULT Module_CanUnloadNow() { return ModuleObjectCount == 0 && ModuleLockCount == 0 ? S_OK : S_FALSE; }

namespace {

// The class id's braced text, or the failure of StringFromIID.
HRESULT ClassIdText(const CLSID& clsid, std::u16string& text)
{
    LPOLESTR Text = NULL;
    HRESULT Hr = StringFromIID(clsid, &Text);
    if (FAILED(Hr))
        return Hr;
    // StringFromIID allocates the text with the COM task allocator, so it is copied first and then
    // freed here.
    text = Text;
    CoTaskMemFree(Text);
    return S_OK;
}


}

LSTATUS Module_SetClassesText(const std::u16string& key, const WCHAR* name, const std::u16string& text)
{
    HKEY Handle;
    LSTATUS Result =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &Handle, NULL);
    if (Result != ERROR_SUCCESS)
        return Result;
    // The size is in bytes and includes the terminator: "Both" is written as (4 + 1) * 2 = 10
    // bytes.
    Result = RegSetValueExW(Handle, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(Handle);
    return Result;
}

LSTATUS Module_SetClassesTexts(std::initializer_list<ModuleClassesText> values)
{
    // Nothing is rolled back: values written before a failure stay in the registry.
    for (const ModuleClassesText& Value : values) {
        LSTATUS Result = Module_SetClassesText(Value.Key, Value.Name, Value.Text);
        if (Result != ERROR_SUCCESS)
            return Result;
    }
    return ERROR_SUCCESS;
}

std::u16string Guid_Text(const GUID& guid)
{
    // 38 characters with braces and hyphens, plus the terminator.
    WCHAR Text[39];
    StringFromGUID2(guid, Text, 39);
    return Text;
}

HRESULT Module_RegisterServer(const CLSID& clsid, const WCHAR* displayName)
{
    std::u16string ClassId;
    HRESULT Hr = ClassIdText(clsid, ClassId);
    if (FAILED(Hr))
        return Hr;
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(LvsupModuleCore.ModuleInstance, Path, MAX_PATH);
    // A cut path would register another file.
    if (Length == 0 || Length >= MAX_PATH) {
        // A cut path returns the full buffer size. E_FAIL covers a last error of zero, which
        // HRESULT_FROM_WIN32 would turn into S_OK.
        DWORD Error = GetLastError();
        return Error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(Error) : E_FAIL;
    }
    std::u16string Key = u"CLSID\\" + ClassId;
    if (Module_SetClassesText(Key, NULL, displayName) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    std::u16string Server = Key + u"\\InProcServer32";
    // ThreadingModel is written only once the server key holds its path.
    if (Module_SetClassesText(Server, NULL, Path) == ERROR_SUCCESS)
        Module_SetClassesText(Server, u"ThreadingModel", u"Both");
    Module_SetClassesText(Key + u"\\DefaultIcon", NULL, std::u16string(Path) + u",0");
    return S_OK;
}

HRESULT Module_UnregisterServer(const CLSID& clsid)
{
    // The null class id (all zeros) names no class of ours.
    if (clsid == IID_NULL)
        return S_OK;
    std::u16string ClassId;
    HRESULT Hr = ClassIdText(clsid, ClassId);
    if (FAILED(Hr))
        return Hr;
    HKEY Classes;
    LSTATUS Result = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_ALL_ACCESS, &Classes);
    if (Result == ERROR_SUCCESS) {
        Result = RegDeleteTreeW(Classes, ClassId.c_str());
        RegCloseKey(Classes);
    }
    // ERROR_SUCCESS maps to S_OK; a class that was not registered comes back as a failure.
    return HRESULT_FROM_WIN32((DWORD)Result);
}
