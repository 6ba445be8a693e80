/*
 * Looks up the program registered for "http" and judges from its upper-cased ProgID whether it is
 * Internet Explorer; COM must be initialised on the calling thread, or the answer is FALSE.
 */
#include "console/defaultbrowser.h"

#include "support/comptr.h"

#include "assocreg.h"

#include <string>

BOOL IsDefaultBrowserIE()
{
    LvComPtr<IApplicationAssociationRegistration> Registration;
    if (FAILED(CoCreateInstance(CLSID_ApplicationAssociationRegistration, NULL, CLSCTX_INPROC_SERVER,
                                IID_IApplicationAssociationRegistration, Registration.PutVoid())) ||
        !Registration)
        return FALSE;
    LPWSTR ProgId = NULL;
    HRESULT Hr = Registration->QueryCurrentDefault(u"http", AT_URLPROTOCOL, AL_EFFECTIVE, &ProgId);
    if (Hr == HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION))
        Hr = Registration->QueryCurrentDefault(u"http", AT_URLPROTOCOL, AL_MACHINE, &ProgId);
    if (FAILED(Hr) || ProgId == NULL) {
        CoTaskMemFree(ProgId);
        return FALSE;
    }
    std::u16string Upper(ProgId);
    CoTaskMemFree(ProgId);
    for (auto& C : Upper)
        if (C >= u'a' && C <= u'z')
            C = (char16_t)(C - u'a' + u'A');
    // An executable name needs the longer match, since "VIEWER.EXE" also contains "IE"; a ProgID
    // such as "IE.HTTP" has only the short form.
    if (Upper.find(u".EXE") != std::u16string::npos)
        return Upper.find(u"IEXPLORE") != std::u16string::npos;
    return Upper.find(u"IE") != std::u16string::npos;
}
