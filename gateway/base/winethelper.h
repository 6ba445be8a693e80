// The Internet-settings library, bound at run time: cookies, options and
// requests, and dial-up, which the module does without when it is missing.
#pragma once

#include "support/lvsupcore.h"
#include "wininet/wininet.h"

// Binds one export of a loaded library to a function pointer; false when
// the library lacks it.
template <typename F> bool BindExport(HMODULE module, const char* name, F& slot)
{
    slot = (F)GetProcAddress(module, name);
    return slot != NULL;
}

class WInetHelper : public ExternalLibrary {
public:
    // The library is freed with the helper, when it is loaded.
    WInetHelper();

    // 1 at once when loaded; else loads wininet.dll (0 when it is missing)
    // and binds the functions: 0 when one of the first twelve is missing
    // (the library stays loaded), the last five may be missing.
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
};
