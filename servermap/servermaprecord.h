// The plain record of one server map's address, account, folder and logon
// data that the server object takes from the map wizard and from the
// address check; the wizard's own data begins with it. Strings are UTF-16
// with their capacity in characters, terminator included; flags are 0 or 1.
#pragma once

#include "com/com.h"

struct ServerMapRecord {
    DWORD reservedFlag;    // 0 from the address check
    DWORD useProxy;
    DWORD secure;          // the normalised URL uses https
    DWORD guest;
    DWORD createAccount;
    DWORD accountCreated;
    DWORD autoLogon;
    DWORD wwwAuth;
    DWORD proxyAuth;
    DWORD serverReadOnly;
    DWORD wwwAuthMethod;
    DWORD autoLoginType;
    INT siteAccess;
    DWORD autoLoginChosen;
    DWORD sessionLifetime;
    DWORD passwordPolicyShown;
    INT clockOffset;
    WCHAR host[128];        // server host name, port removed
    WCHAR url[128];         // normalised server URL
    WCHAR proxyUrl[128];    // "http://host[:port]", empty without a proxy
    WCHAR webPassword[80];
    WCHAR webUser[80];
    WCHAR password[80];
    WCHAR userName[80];
    WCHAR mapName[80];
    WCHAR wipFolder[40];
    WCHAR domain[80];
    WCHAR confirmation[80];
    WCHAR firstName[128];
    WCHAR lastName[128];
    WCHAR email[256];
    WCHAR serverName[56];
    WCHAR webRealm[80];
    WCHAR webHost[80];
};
static_assert(sizeof(ServerMapRecord) == 17 * 4 + 2 * (3 * 128 + 7 * 80 + 40 + 2 * 128 + 256 + 56 + 2 * 80));
