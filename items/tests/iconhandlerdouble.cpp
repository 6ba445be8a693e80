// A file type's icon handler as the shell loads it from HKCR: loaded with a
// file's name, it names the icon at position 4 of ITEMCAT.DLL and lets the
// caller extract it. A name without an extension has no icon.
#include "shell/shell.h"
#include "shell/shelllink.h"
#include "support/classfactory.h"

#include "crt/crt.h"

#include <string>

namespace {

// Serves one COM class whose object plays a file type's icon handler. A caller gets the object
// through DllGetClassObject, hands it a file name with Load and then asks GetIconLocation, which
// judges the name kept in m_file. Asked before Load it fails, because that name is still empty.
// The exported functions pass on to the shared Module_ functions with this class's id.
const CLSID IconHandlerClass = {0x6C1D2E40, 0x51A7, 0x4B9E, {0x9A, 0x31, 0x7E, 0x0C, 0x44, 0x2B, 0x19, 0x5D}};

class CIconHandlerDouble : public MyIUnknownImpl2<IExtractIconW, IID_IExtractIconW>, public IPersistFile {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        // IPersist is the base of IPersistFile, so one pointer answers both ids; the rest is left
        // to the base class.
        if (riid == IID_IPersistFile || riid == IID_IPersist) {
            *out = static_cast<IPersistFile*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IExtractIconW, IID_IExtractIconW>::FindInterface(riid, out);
    }
    // Both base interfaces declare the IUnknown methods; sending them to one base gives both
    // pointers the same reference count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return MyIUnknownImpl2<IExtractIconW, IID_IExtractIconW>::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IExtractIconW, IID_IExtractIconW>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IExtractIconW, IID_IExtractIconW>::Release(); }

    HRESULT GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) override
    {
        // The 11 characters of ITEMCAT.DLL and their terminator need the 12 units asked for here.
        if (!(uFlags & GIL_FORSHELL) || m_file.find(u'.') == std::u16string::npos || cchMax < 12)
            return E_FAIL;
        wcscpy(pszIconFile, u"ITEMCAT.DLL");
        *piIndex = 4;
        *pwFlags = 0;
        return S_OK;
    }
    // S_FALSE leaves the extraction to the caller, from the location given above.
    HRESULT Extract(LPCWSTR, UINT, HICON*, HICON*, UINT) override { return S_FALSE; }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        *pClassID = IconHandlerClass;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPCOLESTR pszFileName, DWORD) override
    {
        m_file = pszFileName != NULL ? pszFileName : u"";
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

private:
    std::u16string m_file;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "ICONHANDLER"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CIconHandlerDouble>(IconHandlerClass, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(IconHandlerClass, u"Icon handler (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(IconHandlerClass); }
