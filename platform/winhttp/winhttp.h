// WinHTTP's reading of the user's Internet settings, bound at run time from
// winhttp.dll (C names). The settings are the user's registry values under
// HKCU Software\Microsoft\Windows\CurrentVersion\Internet Settings:
// ProxyEnable (DWORD) with ProxyServer and ProxyOverride (the bypass list),
// AutoConfigURL, and AutoDetect (DWORD).
#pragma once

#include "win32/win32.h"

typedef struct {
    BOOL fAutoDetect;
    LPWSTR lpszAutoConfigUrl;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

// The texts are GlobalAlloc blocks (GlobalFree), NULL when not set; the
// proxy and its bypass list only while ProxyEnable is non-zero.
extern "C" BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig);
