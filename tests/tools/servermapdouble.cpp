// The server map library's Store and Server classes as far as the XML
// library calls them, test doubles driven through IDispatch by name. The
// store's maps are the values of HKCU\Software\PlvTest\ServerMaps\Known
// (name: the server address, data: the server's LumavaultAddress); a
// DWORD "LoadFails" there makes Load fail. Each Find leaves its criterion
// and flags there as "LastFind" and "LastFlags" (an instance id as its
// decimal text), and the base key a caller set as "LastBaseKey", so tests
// see what was asked.
#include "xml/servermaps.h"

#include "support/classfactory.h"
#include "support/tests/nameddispatch.h"


namespace {
const WCHAR DoubleKey[] = u"Software\\PlvTest\\ServerMaps";

class CServerDouble : public NamedDispatch<IID_ServerMapServer> {
public:
    CServerDouble() : NamedDispatch({u"LumavaultAddress"}) {}
    ~CServerDouble() override { SysFreeString(Address); }

    BSTR Address = NULL;

protected:
    HRESULT Call(const std::u16string&, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (flags & DISPATCH_PROPERTYPUT) {
            if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
            SysFreeString(Address);
            Address = SysAllocString(parameters.rgvarg[0].bstrVal);
            return S_OK;
        }
        if (result == NULL)
            return E_POINTER;
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(Address != NULL ? Address : u"");
        return S_OK;
    }
};

class CStoreDouble : public NamedDispatch<IID_IDispatch> {
public:
    CStoreDouble() : NamedDispatch({u"Load", u"Find", u"BaseRegistryKey"}) {}

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT*) override
    {
        HKEY Key = NULL;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, DoubleKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL) !=
            ERROR_SUCCESS)
            return E_FAIL;
        HRESULT Hr = name == u"Load"   ? Load(Key, parameters)
                     : name == u"Find" ? Find(Key, parameters)
                                       : SetBaseKey(Key, parameters);
        RegCloseKey(Key);
        return Hr;
    }

private:
    static HRESULT Load(HKEY key, DISPPARAMS& parameters)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != (VT_BYREF | VT_I4))
            return DISP_E_BADPARAMCOUNT;
        DWORD Fails = 0, Size = sizeof Fails;
        RegQueryValueExW(key, u"LoadFails", NULL, NULL, (LPBYTE)&Fails, &Size);
        *(LONG*)parameters.rgvarg[0].byref = 0;
        return Fails != 0 ? E_FAIL : S_OK;
    }

    static HRESULT SetBaseKey(HKEY key, DISPPARAMS& parameters)
    {
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR || parameters.rgvarg[0].bstrVal == NULL)
            return DISP_E_TYPEMISMATCH;
        const WCHAR* Text = parameters.rgvarg[0].bstrVal;
        return RegSetValueExW(key, u"LastBaseKey", 0, REG_SZ, (const BYTE*)Text,
                              (DWORD)((std::char_traits<WCHAR>::length(Text) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS
                   ? S_OK
                   : E_FAIL;
    }

    // Arguments last first: the server pointer, the flags, the criterion (a
    // server address, or an instance id).
    static HRESULT Find(HKEY key, DISPPARAMS& parameters)
    {
        if (parameters.cArgs != 3 || parameters.rgvarg[0].vt != (VT_BYREF | VT_DISPATCH) ||
            parameters.rgvarg[1].vt != VT_I4 ||
            (parameters.rgvarg[2].vt != VT_BSTR && parameters.rgvarg[2].vt != VT_I4))
            return DISP_E_TYPEMISMATCH;
        WCHAR Id[16];
        if (parameters.rgvarg[2].vt == VT_I4)
            _snwprintf(Id, 16, u"%ld", (long)parameters.rgvarg[2].lVal);
        const WCHAR* Criterion = parameters.rgvarg[2].vt == VT_I4          ? Id
                                 : parameters.rgvarg[2].bstrVal != NULL ? parameters.rgvarg[2].bstrVal
                                                                        : u"";
        DWORD Flags = (DWORD)parameters.rgvarg[1].lVal;
        RegSetValueExW(key, u"LastFind", 0, REG_SZ, (const BYTE*)Criterion,
                       (DWORD)((std::char_traits<WCHAR>::length(Criterion) + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, u"LastFlags", 0, REG_DWORD, (const BYTE*)&Flags, sizeof Flags);
        *(IDispatch**)parameters.rgvarg[0].byref = NULL;
        WCHAR Address[512] = {};
        DWORD Size = sizeof Address - sizeof(WCHAR);
        HKEY Known = NULL;
        bool Found = RegOpenKeyExW(key, u"Known", 0, KEY_QUERY_VALUE, &Known) == ERROR_SUCCESS &&
                     RegQueryValueExW(Known, Criterion, NULL, NULL, (LPBYTE)Address, &Size) == ERROR_SUCCESS;
        if (Known != NULL)
            RegCloseKey(Known);
        if (!Found)
            return S_FALSE;
        auto* Server = new CServerDouble;
        Server->Address = SysAllocString(Address);
        *(IDispatch**)parameters.rgvarg[0].byref = static_cast<IDispatch*>(Server);
        return S_OK;
    }
};
}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "SERVERMAPS"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    HRESULT Hr = Module_GetClassObject<CStoreDouble>(CLSID_ServerMapStore, c, i, o);
    if (Hr == CLASS_E_CLASSNOTAVAILABLE)
        Hr = Module_GetClassObject<CServerDouble>(CLSID_ServerMapServer, c, i, o);
    return Hr;
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer()
{
    HRESULT Hr = Module_RegisterServer(CLSID_ServerMapStore, u"Server map store (test double)");
    return SUCCEEDED(Hr) ? Module_RegisterServer(CLSID_ServerMapServer, u"Server map (test double)") : Hr;
}
WIN32_EXPORT HRESULT DllUnregisterServer()
{
    Module_UnregisterServer(CLSID_ServerMapStore);
    return Module_UnregisterServer(CLSID_ServerMapServer);
}
