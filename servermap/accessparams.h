// What a user (or the installer) gives when a server is mapped: the server
// URL, the proxy and the domain, and the names under which the server is
// shown on the machine; turned here into the address and folder fields of
// a server-map record.
#pragma once

#include "servermap/servermaprecord.h"

#include "support/wstring.h"

struct LvServerAccessParams {
    WCHAR url[128] = {};          // the server URL as entered
    WCHAR proxyHost[128] = {};
    WCHAR domain[80] = {};
    bool useProxy = false;
    DWORD proxyPort = 8000;
    bool proxyResolved = false;    // the proxy has been decided for this URL
    bool complete = false;         // the record has host, base URL and, when needed, a proxy URL
    bool changed = false;          // the record's address data differ from before

    // 1 with the record's host, base URL, proxy URL, use-proxy and secure
    // flags written (its leading word 0); 0 when url is no http or https
    // URL with a port of 1 to 65535 (the record is then untouched).
    int ApplyToServerMap(ServerMapRecord& record);
    // Decides useProxy, proxyHost and proxyPort once: a host already given,
    // the URL's proxy map, automatic detection, or the manual proxy of the
    // drive's preferences. A resolution that fails leaves useProxy alone.
    void ResolveProxy();
};

struct LvServerFolderParams {
    WCHAR networkName[56] = {};     // the name after \\PLV@
    WCHAR displayName[260] = {};
    WCHAR wipFolder[40] = {};       // the local work-in-progress folder
};

// 1 when the installer names a first server (URL of more than 10
// characters, "/" appended), copied into url with its domain.
int ReadFirstServerMap(LvServerAccessParams& params);
// 1 when the record's user name was preset with the Windows user's name
// (unless the installer asks for the user name).
int PresetUserName(ServerMapRecord& record);
// Fills the empty folder names from the record's host and user name (and
// the driver's host aliases); 1 on success, 0 for a host without labels or,
// with requireName, without a name.
int MakeFolderNames(LvServerFolderParams& params, const ServerMapRecord& record, bool requireName);
bool IsValid(const LvServerFolderParams& params);
// Whether the user's store takes a new server of these names: 1 when the
// store loaded and CanAdd answered 0 in *result; else 0 with CanAdd's
// status, or E_FAIL for a store that did not load, in *result. With flag
// the check is silent (CanAdd's flags 2), without it the store shows its
// messages (0xC0000000).
int CheckUnique(const LvServerFolderParams& params, HWND owner, bool flag, LONG* result);
// The browser's cookie text for a URL: 0 with the text, 1 when there is
// none or WinINet is missing.
int ReadBrowserCookie(const WCHAR* url, WString& text);
