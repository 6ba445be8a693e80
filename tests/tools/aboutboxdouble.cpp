// The outside about box as a test double: Show notes one line in
// C:\AboutBox.log, its owner and then each product it was given in order
// ("owner=<hex>|<name> <version hex> <build> <revision>|..."), and answers
// S_OK as when the user closed it.
#include "doublefiles.h"
#include "outside.h"

#include "support/classfactory.h"
#include "support/texthelpers.h"

#include <cstdio>
#include <string>

namespace {

class CAboutBoxDouble : public MyIUnknownImpl2<IAboutBox, IID_IAboutBox> {
public:
    HRESULT AddProduct(BSTR name, LONG version, LONG build, LONG revision) override
    {
        char Numbers[48];
        snprintf(Numbers, sizeof Numbers, " %X %ld %ld", (unsigned)version, (long)build, (long)revision);
        m_products += "|" + Wide_ToUtf8(name != NULL ? name : u"") + Numbers;
        return S_OK;
    }
    HRESULT SetOwner(HWND owner) override
    {
        m_owner = owner;
        return S_OK;
    }
    HRESULT Show() override
    {
        char Owner[32];
        snprintf(Owner, sizeof Owner, "owner=%lX", (unsigned long)(ULONG_PTR)m_owner);
        DoubleFile_Append(u"C:\\AboutBox.log", Owner + m_products + "\n");
        return S_OK;
    }

private:
    HWND m_owner = NULL;
    std::string m_products;
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "ABOUTBOX"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CAboutBoxDouble>(CLSID_AboutBox, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(CLSID_AboutBox, u"About box (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(CLSID_AboutBox); }
