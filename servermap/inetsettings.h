// The browser's Internet settings, bound at run time from wininet.dll.
#pragma once

#include "support/lvsupcore.h"

#include "wininet/wininet.h"

class WInetHelper : public ExternalLibrary {
public:
    WInetHelper() : ExternalLibrary(u"wininet.dll") {}

    // 1 only when the library and all four functions were found; the
    // library is freed with the helper.
    int Load() override;

    decltype(&::InternetGetCookieW) InternetGetCookieW = NULL;
    decltype(&::InternetSetCookieW) InternetSetCookieW = NULL;
    decltype(&::InternetQueryOptionW) InternetQueryOptionW = NULL;
    decltype(&::InternetSetOptionW) InternetSetOptionW = NULL;
};
