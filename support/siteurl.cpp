/*
 * Compares URLs either as texts, where one may be a leading part of the other, or by the pieces
 * Url_Split cuts them into. In the second way the port is worked out separately from the host, so
 * that a default port compares equal whether it is written or left out.
 */
#include "support/siteurl.h"

#include "support/texthelpers.h"

#include <cstdlib>

namespace {
constexpr int SchemeChars = 40, HostChars = 128, PathChars = 128;
constexpr int HttpPort = 80, HttpsPort = 443;
}  // namespace

int GetUrlPort(const WCHAR* scheme, const WCHAR* host, WCHAR* bareHost, int capacity)
{
    const WCHAR* Colon = wcschr(host, u':');
    // A host too long for the buffer is cut, but the port is still read from the full text.
    if (bareHost != NULL && capacity > 0) {
        int Length = Colon != NULL ? (int)(Colon - host) : (int)wcslen(host);
        if (Length >= capacity)
            Length = capacity - 1;
        memcpy(bareHost, host, Length * sizeof(WCHAR));
        bareHost[Length] = 0;
    }
    if (Colon != NULL) {
        int Port = 0;
        for (const WCHAR* c = Colon + 1; *c >= u'0' && *c <= u'9'; c++)
            Port = Port * 10 + (*c - u'0');
        return Port;
    }
    return wcscmp(scheme, u"https://") == 0 ? HttpsPort : HttpPort;
}

bool UrlMatches(const WCHAR* page, const WCHAR* address)
{
    if (page == NULL || address == NULL)
        return page == address;
    size_t Length = wcslen(address);
    if (_wcsicmp(page, address) == 0)
        return true;
    // The test for "/" keeps "host/db" from matching "host/dbase".
    return wcslen(page) > Length && _wcsnicmp(page, address, Length) == 0 && page[Length] == u'/';
}

bool IsOtherServer(const WCHAR* address, const WCHAR* page)
{
    WCHAR SchemeA[SchemeChars], HostA[HostChars], PathA[PathChars];
    WCHAR SchemeB[SchemeChars], HostB[HostChars], PathB[PathChars];
    if (address == NULL || page == NULL || !Url_Split(address, SchemeA, HostA, PathA) ||
        !Url_Split(page, SchemeB, HostB, PathB))
        return false;
    WCHAR BareA[HostChars], BareB[HostChars];
    int PortA = GetUrlPort(SchemeA, HostA, BareA, HostChars);
    int PortB = GetUrlPort(SchemeB, HostB, BareB, HostChars);
    return _wcsicmp(BareA, BareB) != 0 || _wcsicmp(SchemeA, SchemeB) != 0 || PortA != PortB;
}
