// The outside HTML filter the gateway hands to its XML filter, as a test
// double: an in-process server of the filter's class whose converter keeps
// every text as it is.
#include "xml/xmlentity.h"

#include "support/classfactory.h"

namespace {

const CLSID HtmlFilterClass = {0xA0483515, 0xB250, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
const IID HtmlFilterInterface = {0xA0483515, 0xB251, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

class CHtmlFilterDouble : public MyIUnknownImpl2<IHtmlConverter, HtmlFilterInterface> {
public:
    // 3: the text stays as it is.
    LONG ConvertText(const WCHAR* text, HGLOBAL* converted, DWORD options) override
    {
        if (converted != NULL)
            *converted = NULL;
        return 3;
    }
};

}  // namespace

WIN32_EXPORT BOOL DllMain(HINSTANCE i, DWORD r, LPVOID) { return Module_DllMain(i, r, "HTMLFILTER"); }
WIN32_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, LPVOID* o)
{
    return Module_GetClassObject<CHtmlFilterDouble>(HtmlFilterClass, c, i, o);
}
WIN32_EXPORT HRESULT DllCanUnloadNow() { return Module_CanUnloadNow(); }
WIN32_EXPORT HRESULT DllRegisterServer() { return Module_RegisterServer(HtmlFilterClass, u"HTML filter (test double)"); }
WIN32_EXPORT HRESULT DllUnregisterServer() { return Module_UnregisterServer(HtmlFilterClass); }
