/*
 * Loads wininet.dll through the base class and binds its exports to function pointers in three
 * groups. Cookie and option functions are required, request functions depend on the need given to
 * the constructor, and dial-up functions are optional. Load has to succeed before the pointers are
 * used.
 */
#include "support/winethelper.h"

WInetHelper::WInetHelper(WInetNeed need) : ExternalLibrary(u"wininet.dll"), m_need(need) {}

int WInetHelper::Load()
{
    if (Module != NULL)
        return 1;
    if (!ExternalLibrary::Load())
        return 0;
    // The chain stops at the first export that cannot be bound, so the ones after it are not
    // tried.
    bool Settings = BindExport(Module, "InternetGetCookieW", InternetGetCookieW) &&
                    BindExport(Module, "InternetSetCookieW", InternetSetCookieW) &&
                    BindExport(Module, "InternetSetOptionW", InternetSetOptionW) &&
                    BindExport(Module, "InternetQueryOptionW", InternetQueryOptionW);
    if (!Settings)
        return 0;
    bool Requests = BindExport(Module, "InternetOpenW", InternetOpenW) &&
                    BindExport(Module, "InternetConnectW", InternetConnectW) &&
                    BindExport(Module, "InternetReadFile", InternetReadFile) &&
                    BindExport(Module, "InternetCloseHandle", InternetCloseHandle) &&
                    BindExport(Module, "InternetErrorDlg", InternetErrorDlg) &&
                    BindExport(Module, "HttpOpenRequestW", HttpOpenRequestW) &&
                    BindExport(Module, "HttpSendRequestW", HttpSendRequestW) &&
                    BindExport(Module, "HttpQueryInfoW", HttpQueryInfoW);
    // With the Settings need a gap among the request functions is accepted, and the pointers after
    // the gap stay NULL.
    if (!Requests && m_need == WInetNeed::Requests)
        return 0;
    // These results are ignored, so a return of 1 does not promise the dial-up functions.
    BindExport(Module, "InternetGetConnectedState", InternetGetConnectedState);
    BindExport(Module, "InternetDialW", InternetDialW);
    BindExport(Module, "InternetHangUp", InternetHangUp);
    BindExport(Module, "InternetAutodial", InternetAutodial);
    BindExport(Module, "InternetAutodialHangup", InternetAutodialHangup);
    return 1;
}
