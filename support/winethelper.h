// The Internet-settings library, bound at run time: cookies, options and
// requests, and dial-up, which callers do without when it is missing.
#pragma once

#include "support/extlibrary.h"
#include "wininet/wininet.h"

// What Load requires besides the library: the cookie and option functions
// (the first four below), or those and the eight request functions after
// them. The dial-up functions are never required.
enum class WInetNeed { Settings, Requests };

class WInetHelper : public ExternalLibrary {
public:
    // The library is freed with the helper, when it is loaded.
    explicit WInetHelper(WInetNeed need = WInetNeed::Requests);

    // 1 at once when loaded; else loads wininet.dll (0 when it is missing)
    // and binds the functions: 0 when one that the need names is missing
    // (the library stays loaded).
    int Load() override;

    decltype(&::InternetGetCookieW) InternetGetCookieW = NULL;
    decltype(&::InternetSetCookieW) InternetSetCookieW = NULL;
    decltype(&::InternetSetOptionW) InternetSetOptionW = NULL;
    decltype(&::InternetQueryOptionW) InternetQueryOptionW = NULL;
    decltype(&::InternetOpenW) InternetOpenW = NULL;
    decltype(&::InternetConnectW) InternetConnectW = NULL;
    decltype(&::InternetReadFile) InternetReadFile = NULL;
    decltype(&::InternetCloseHandle) InternetCloseHandle = NULL;
    decltype(&::InternetErrorDlg) InternetErrorDlg = NULL;
    decltype(&::HttpOpenRequestW) HttpOpenRequestW = NULL;
    decltype(&::HttpSendRequestW) HttpSendRequestW = NULL;
    decltype(&::HttpQueryInfoW) HttpQueryInfoW = NULL;
    decltype(&::InternetGetConnectedState) InternetGetConnectedState = NULL;
    decltype(&::InternetDialW) InternetDialW = NULL;
    decltype(&::InternetHangUp) InternetHangUp = NULL;
    decltype(&::InternetAutodial) InternetAutodial = NULL;
    decltype(&::InternetAutodialHangup) InternetAutodialHangup = NULL;

private:
    WInetNeed m_need;
};
