// The DOM's module: its one class and its registration.
#include "msxmlint.h"

#include <libxml/parser.h>

#include <new>

namespace {
HINSTANCE ModuleInstance;
std::atomic<LONG> Locks{0};

class Factory final : public Com_Object<Factory, IClassFactory, IID_IClassFactory> {
public:
    Factory() { DomObjectCount++; }
    ~Factory() { DomObjectCount--; }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (pUnkOuter != NULL)
            return CLASS_E_NOAGGREGATION;
        return Dom_CreateDocument(riid, ppv);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            Locks++;
        else
            Locks--;
        return S_OK;
    }
};

std::u16string ClassKey()
{
    WCHAR Text[40];
    StringFromGUID2(CLSID_DOMDocument, Text, 40);
    return std::u16string(u"CLSID\\") + Text;
}

LSTATUS WriteText(const std::u16string& Key, LPCWSTR Name, const std::u16string& Text)
{
    HKEY Handle;
    LSTATUS Status = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &Handle, NULL);
    if (Status != ERROR_SUCCESS)
        return Status;
    Status = RegSetValueExW(Handle, Name, 0, REG_SZ, (const BYTE*)Text.c_str(),
                            (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(Handle);
    return Status;
}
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
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    if (rclsid != CLSID_DOMDocument)
        return CLASS_E_CLASSNOTAVAILABLE;
    Factory* Object = new (std::nothrow) Factory;
    if (Object == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Object->QueryInterface(riid, ppv);
    Object->Release();
    return Hr;
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return DomObjectCount == 0 && Locks == 0 ? S_OK : S_FALSE; }

WIN32_EXPORT HRESULT DllRegisterServer()
{
    WCHAR Path[MAX_PATH];
    DWORD Length = GetModuleFileNameW(ModuleInstance, Path, MAX_PATH);
    if (Length == 0 || Length >= MAX_PATH)
        return E_FAIL;
    std::u16string Key = ClassKey();
    if (WriteText(Key, NULL, u"XML DOM Document") != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    if (WriteText(Key + u"\\InProcServer32", NULL, Path) != ERROR_SUCCESS ||
        WriteText(Key + u"\\InProcServer32", u"ThreadingModel", u"Both") != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    return S_OK;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    LSTATUS Status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return Status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Status);
}
