// The browser's module (ieframe.dll): the automation class
// "InternetExplorer.Application" and the control class share one browser
// object; the user's address history; the shell's default-program
// registration, served here beside the browser it answers for; and the
// protected-mode queries: a low-integrity process is protected, no address
// opens protected.
#include "assocreg.h"
#include "urlhist.h"
#include "webbrowser.h"
#include "win32/integrity.h"

#include <libxml/parser.h>

HINSTANCE BrowserModule;
std::atomic<LONG> BrowserObjectCount;

namespace {

HRESULT CreateAutomation(REFIID riid, void** ppv) { return Browser_Create(CLSID_InternetExplorer, riid, ppv); }
HRESULT CreateControl(REFIID riid, void** ppv) { return Browser_Create(CLSID_WebBrowser, riid, ppv); }

HRESULT WriteClassText(const std::u16string& Key, const std::u16string& Text)
{
    HKEY Handle;
    LSTATUS Status = RegCreateKeyExW(HKEY_CLASSES_ROOT, Key.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     NULL, &Handle, NULL);
    if (Status == ERROR_SUCCESS) {
        Status = RegSetValueExW(Handle, NULL, 0, REG_SZ, (const BYTE*)Text.c_str(),
                                (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(Handle);
    }
    return Status == ERROR_SUCCESS ? S_OK : E_ACCESSDENIED;
}

typedef HRESULT (*ClassGetter)(REFCLSID, REFCLSID, REFIID, void**);

const struct {
    const CLSID* Clsid;
    const char16_t* Description;
    const char16_t* ProgId;    // NULL: none
    ClassGetter GetClass;
} Classes[] = {
    {&CLSID_InternetExplorer, u"Internet Explorer(Ver 1.0)", u"InternetExplorer.Application",
     Com_GetClassObject<CreateAutomation, BrowserObjectCount>},
    {&CLSID_WebBrowser, u"Microsoft Web Browser", u"Shell.Explorer.2",
     Com_GetClassObject<CreateControl, BrowserObjectCount>},
    {&CLSID_CUrlHistory, u"Microsoft Url History Service", NULL,
     Com_GetClassObject<UrlHistory_Create, BrowserObjectCount>},
    {&CLSID_ApplicationAssociationRegistration, u"Application Association Registration", NULL,
     Com_GetClassObject<Association_Create, BrowserObjectCount>},
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        BrowserModule = Instance;
        xmlInitParser();
    }
    return TRUE;
}

WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    for (const auto& Class : Classes)
        if (rclsid == *Class.Clsid)
            return Class.GetClass(rclsid, *Class.Clsid, riid, ppv);
    if (ppv != NULL)
        *ppv = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}

WIN32_EXPORT HRESULT DllCanUnloadNow() { return BrowserObjectCount == 0 ? S_OK : S_FALSE; }

// The browser's version as installed browsers record it, which programs
// read to decide whether it is recent enough.
const char16_t BrowserKey[] = u"Software\\Microsoft\\Internet Explorer";
const char16_t BrowserVersion[] = u"11.0.9600.19180";

WIN32_EXPORT HRESULT DllRegisterServer()
{
    // The machine's record: a registration for one user alone leaves it.
    HKEY Key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, BrowserKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &Key,
                        NULL) == ERROR_SUCCESS) {
        RegSetValueExW(Key, u"svcVersion", 0, REG_SZ, (const BYTE*)BrowserVersion, sizeof BrowserVersion);
        RegCloseKey(Key);
    }
    for (const auto& Class : Classes) {
        std::u16string Clsid = Com_GuidText(*Class.Clsid);
        HRESULT Hr = Com_RegisterServer(BrowserModule, *Class.Clsid, Class.Description);
        if (SUCCEEDED(Hr) && Class.ProgId != NULL)
            Hr = WriteClassText(u"CLSID\\" + Clsid + u"\\ProgID", Class.ProgId);
        if (SUCCEEDED(Hr) && Class.ProgId != NULL)
            Hr = WriteClassText(std::u16string(Class.ProgId) + u"\\CLSID", Clsid);
        if (FAILED(Hr))
            return Hr;
    }
    return S_OK;
}

WIN32_EXPORT HRESULT DllUnregisterServer()
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, BrowserKey, 0, KEY_SET_VALUE, &Key) == ERROR_SUCCESS) {
        RegDeleteValueW(Key, u"svcVersion");
        RegCloseKey(Key);
    }
    for (const auto& Class : Classes) {
        if (Class.ProgId != NULL)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, Class.ProgId);
        Com_UnregisterServer(*Class.Clsid);
    }
    return S_OK;
}

// A process started at low integrity is the browser's protected mode.
WIN32_EXPORT HRESULT IEIsProtectedModeProcess(BOOL* pbResult)
{
    if (pbResult == NULL)
        return E_POINTER;
    *pbResult = Security_OwnIntegrity() <= SECURITY_MANDATORY_LOW_RID ? TRUE : FALSE;
    return S_OK;
}

// S_FALSE: no address opens in protected mode.
WIN32_EXPORT HRESULT IEIsProtectedModeURL(LPCWSTR lpwstrUrl) { return lpwstrUrl == NULL ? E_POINTER : S_FALSE; }
