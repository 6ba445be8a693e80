// The outside utility object as a test double: its version query reads the
// file's version block as the system's version functions do. By dispatch it
// answers only the note window (method 0x1002B): a static child of the
// given window showing the text, whose handle it answers.
#include "support/classfactory.h"
#include "outside.h"
#include "support/wstring.h"

namespace {

class CUtilityObjectDouble : public MyIUnknownImpl2<IUtilityObject, IID_IUtilityObject> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IUtilityObject, IID_IUtilityObject>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // The arguments come last first: owner, text, topmost, and three numbers.
        if (id != 0x1002B)
            return E_NOTIMPL;
        if (params == NULL || params->cArgs != 6 || params->rgvarg[5].vt != VT_I4 || params->rgvarg[4].vt != VT_BSTR ||
            result == NULL)
            return E_INVALIDARG;
        HWND Owner = (HWND)(LONG_PTR)params->rgvarg[5].lVal;
        HWND Note = CreateWindowExW(0, u"Static", params->rgvarg[4].bstrVal, WS_CHILD | WS_VISIBLE, 10, 120, 300, 30,
                                    Owner, NULL, NULL, NULL);
        if (Note == NULL)
            return E_FAIL;
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = (LONG)(LONG_PTR)Note;
        return S_OK;
    }
    HRESULT Member1() override { return E_NOTIMPL; }
    HRESULT Member2() override { return E_NOTIMPL; }
    HRESULT Member3() override { return E_NOTIMPL; }
    HRESULT Member4() override { return E_NOTIMPL; }
    HRESULT Member5() override { return E_NOTIMPL; }
    HRESULT Member6() override { return E_NOTIMPL; }
    HRESULT Member7() override { return E_NOTIMPL; }
    HRESULT Member8() override { return E_NOTIMPL; }
    HRESULT Member9() override { return E_NOTIMPL; }
    HRESULT Member10() override { return E_NOTIMPL; }
    HRESULT Member11() override { return E_NOTIMPL; }
    HRESULT Member12() override { return E_NOTIMPL; }
    HRESULT Member13() override { return E_NOTIMPL; }
    HRESULT Member14() override { return E_NOTIMPL; }

    HRESULT QueryVersionInfo(BSTR path, VARIANT query, VARIANT* size, VARIANT* text) override
    {
        if (path == NULL || query.vt != VT_BSTR || query.bstrVal == NULL || size == NULL || text == NULL)
            return E_INVALIDARG;
        VariantInit(size);
        VariantInit(text);
        DWORD Bytes = GetFileVersionInfoSizeW(path, NULL);
        if (Bytes == 0)
            return HRESULT_FROM_WIN32(GetLastError());
        BYTE* Block = new BYTE[Bytes];
        HRESULT Hr = S_FALSE;
        void* Value = NULL;
        UINT Length = 0;
        if (!GetFileVersionInfoW(path, 0, Bytes, Block)) {
            Hr = HRESULT_FROM_WIN32(GetLastError());
        } else if (VerQueryValueW(Block, query.bstrVal, &Value, &Length)) {
            WString Text;
            bool Translation = _wcsicmp(query.bstrVal, u"\\VarFileInfo\\Translation") == 0;
            if (Translation && Length >= 4) {
                const WORD* Words = (const WORD*)Value;
                Text.Format(u"%04x%04x", Words[0], Words[1]);
            } else if (!Translation) {
                Text.Assign((const WCHAR*)Value);
            }
            size->vt = VT_I4;
            size->lVal = (LONG)Length;
            Hr = Text.ToBstr(&text->bstrVal);
            if (SUCCEEDED(Hr))
                text->vt = VT_BSTR;
        }
        delete[] Block;
        return Hr;
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "UTILITYOBJECT"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CUtilityObjectDouble>(CLSID_UtilityObject, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_UtilityObject, u"Utility object (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_UtilityObject); }
