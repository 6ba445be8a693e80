// WinHTTP's proxy routines, bound at run time from winhttp.dll (C names).
// The user's Internet settings are the registry values under HKCU
// Software\Microsoft\Windows\CurrentVersion\Internet Settings: ProxyEnable
// (DWORD) with ProxyServer and ProxyOverride (the bypass list),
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

typedef void* HINTERNET;

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_NO_PROXY_NAME NULL
#define WINHTTP_NO_PROXY_BYPASS NULL

#define WINHTTP_AUTOPROXY_AUTO_DETECT 0x00000001
#define WINHTTP_AUTOPROXY_CONFIG_URL 0x00000002
#define WINHTTP_AUTO_DETECT_TYPE_DHCP 0x00000001
#define WINHTTP_AUTO_DETECT_TYPE_DNS_A 0x00000002

#define ERROR_WINHTTP_TIMEOUT 12002
#define ERROR_WINHTTP_INVALID_URL 12005
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006
#define ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT 12166
#define ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT 12167
#define ERROR_WINHTTP_AUTODETECTION_FAILED 12180

typedef struct {
    DWORD dwFlags;
    DWORD dwAutoDetectFlags;
    LPCWSTR lpszAutoConfigUrl;
    LPVOID lpvReserved;
    DWORD dwReserved;
    BOOL fAutoLogonIfChallenged;
} WINHTTP_AUTOPROXY_OPTIONS;

typedef struct {
    DWORD dwAccessType;
    LPWSTR lpszProxy;
    LPWSTR lpszProxyBypass;
} WINHTTP_PROXY_INFO;

// A session for the proxy queries; only synchronous sessions (dwFlags 0)
// are offered, ERROR_INVALID_PARAMETER otherwise.
extern "C" HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW, LPCWSTR pszProxyBypassW,
                                 DWORD dwFlags);
// ERROR_INVALID_HANDLE for a handle that is not an open session.
extern "C" BOOL WinHttpCloseHandle(HINTERNET hInternet);
// This machine offers no discovery of a configuration script: neither
// DHCP nor DNS answers, so every request fails with
// ERROR_WINHTTP_AUTODETECTION_FAILED.
extern "C" BOOL WinHttpDetectAutoProxyConfigUrl(DWORD dwAutoDetectFlags, LPWSTR* ppwstrAutoConfigUrl);
// The proxy for an http or https URL. Discovery (WINHTTP_AUTOPROXY_AUTO_DETECT)
// is tried first and fails as WinHttpDetectAutoProxyConfigUrl does; with
// WINHTTP_AUTOPROXY_CONFIG_URL the script at lpszAutoConfigUrl (file:, http:
// or https:) is then fetched and run, out of process as the system's proxy
// service does. Its answer: the HTTP proxies it names before its first
// DIRECT, ";"-separated, as WINHTTP_ACCESS_TYPE_NAMED_PROXY; none as
// WINHTTP_ACCESS_TYPE_NO_PROXY. lpszProxy is a GlobalAlloc block (GlobalFree),
// lpszProxyBypass is NULL. A script that cannot be fetched gives
// ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, one that does not answer
// ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT; a fetch and run that take longer
// than WinHttp_ScriptTimeLimitMs are stopped with ERROR_WINHTTP_TIMEOUT.
// The time a script's fetch and run may take: 30 s; tests lower it.
extern DWORD WinHttp_ScriptTimeLimitMs;
extern "C" BOOL WinHttpGetProxyForUrl(HINTERNET hSession, LPCWSTR lpcwszUrl, WINHTTP_AUTOPROXY_OPTIONS* pAutoProxyOptions,
                                      WINHTTP_PROXY_INFO* pProxyInfo);
