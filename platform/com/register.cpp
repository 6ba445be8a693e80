// Registration of the platform's own in-process servers, as their
// DllRegisterServer and DllUnregisterServer do it.
#include "comint.h"

namespace {
// Writes and removes the registry entries that let a class id be resolved to a module's path.
// Com_RegisterServer stores the description, path and threading model through WriteText, which
// creates the key if needed; Com_UnregisterServer deletes the whole tree under the class id.
LSTATUS WriteText(const std::u16string& Key, LPCWSTR Name, const std::u16string& Text)
{
    HKEY Handle;
    LSTATUS Status = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &Handle, NULL);
    if (Status != ERROR_SUCCESS)
        return Status;
    // The size is in bytes and includes the terminator: "Both" takes (4 + 1) * 2 = 10.
    Status = RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(),
                            (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(Handle);
    return Status;
}
}

HRESULT Com_RegisterServer(HINSTANCE Module, REFCLSID Clsid, const std::u16string& Description)
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(Module, Path, MAX_PATH);
    // A length equal to MAX_PATH means the path was truncated.
    if (Length == 0 || Length >= MAX_PATH)
        return E_FAIL;
    std::u16string Key = u"CLSID\\" + Com_GuidText(Clsid);
    // Stops at the first failure; values already written stay.
    if (WriteText(Key, NULL, Description) != ERROR_SUCCESS ||
        WriteText(Key + u"\\InProcServer32", NULL, Path) != ERROR_SUCCESS ||
        WriteText(Key + u"\\InProcServer32", u"ThreadingModel", u"Both") != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    return S_OK;
}

HRESULT Com_UnregisterServer(REFCLSID Clsid)
{
    LSTATUS Status = RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + Com_GuidText(Clsid)).c_str());
    return Status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Status);
}
