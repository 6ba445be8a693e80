// The Internet-settings library as the gateway and the web browser bind it
// from wininet.dll (C names). Cookies live in the user's one jar
// (cookiejar.h), shared with the browser: persistent cookies (with an
// expiry) until they expire, session cookies for the process that set
// them. Process-wide options are kept for the user in his registry, under
// the key "Internet Settings\Options" of HKCU
// Software\Microsoft\Windows\CurrentVersion. The connection state and
// the dial-up calls read and change the machine's network of the RAS
// stand-in (ras/rastest.h); the connection and request calls and
// InternetAutodial fail with ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "win32/win32.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#endif
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_INVALID_URL 12005L

#define INTERNET_OPTION_REFRESH 37
#define INTERNET_OPTION_PROXY 38
#define INTERNET_OPTION_SETTINGS_CHANGED 39

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

// The proxy option: with INTERNET_OPEN_TYPE_PROXY, lpszProxy lists the
// proxies ("host:port", or "http=host:port" per scheme, ';' between) and
// lpszProxyBypass the hosts reached directly.
typedef struct {
    DWORD dwAccessType;
    LPCWSTR lpszProxy;
    LPCWSTR lpszProxyBypass;
} INTERNET_PROXY_INFO;

// Cookies of a URL ("scheme://host[:port]/path"). Set takes "name=value"
// with optional "; expires=DATE", "; max-age=SECONDS", "; path=PATH" and
// "; domain=DOMAIN" (a domain the host lies in), "; secure" and
// "; httponly", or the name apart and the value with its attributes as
// data; a past expiry removes the cookie. Get gives "name=value; ..." of
// the unexpired cookies whose domain and path fit the URL (a secure one
// only for https), longer paths first (one name only, when given);
// ERROR_NO_MORE_ITEMS when none fits; without a buffer or with a short one
// (*lpdwSize in characters, the NUL counted) ERROR_INSUFFICIENT_BUFFER with
// the size needed.
extern "C" BOOL InternetGetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPWSTR lpszCookieData, LPDWORD lpdwSize);
extern "C" BOOL InternetSetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPCWSTR lpszCookieData);
// Options of the NULL handle, kept as the bytes set; an option never set
// gives ERROR_INTERNET_INVALID_OPTION, a short buffer ERROR_INSUFFICIENT_BUFFER
// with the length needed, any other handle ERROR_INVALID_HANDLE. The proxy
// option (38) keeps its texts: a query gives the record with the texts
// behind it in the same buffer, and INTERNET_OPEN_TYPE_DIRECT when never
// set. Settings-changed (39) and refresh (37) take no buffer and succeed:
// every reader takes the options anew.
extern "C" BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
extern "C" BOOL InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength);

extern "C" HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                                   DWORD dwFlags);
extern "C" HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort,
                                      LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                                      DWORD_PTR dwContext);
extern "C" BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                                 LPDWORD lpdwNumberOfBytesRead);
extern "C" BOOL InternetCloseHandle(HINTERNET hInternet);
extern "C" DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, LPVOID* lppvData);
extern "C" HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName,
                                      LPCWSTR lpszVersion, LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes,
                                      DWORD dwFlags, DWORD_PTR dwContext);
extern "C" BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                                 DWORD dwOptionalLength);
extern "C" BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                               LPDWORD lpdwIndex);

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_RAS_INSTALLED 0x10
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

#define INTERNET_DIAL_FORCE_PROMPT 0x2000
#define INTERNET_DIAL_SHOW_OFFLINE 0x4000
#define INTERNET_DIAL_UNATTENDED 0x8000

// The connections up (modem, LAN) and whether RAS is installed; TRUE when
// a modem or LAN connection is up. lpdwFlags may be NULL.
extern "C" BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD dwReserved);
// Dials the named phone-book entry (NULL or empty: the first) by the RAS
// stand-in's next scripted dial: ERROR_SUCCESS with the connection in
// *lpdwConnection, ERROR_USER_DISCONNECTION when the user closed the
// dialog, or the dial's error.
extern "C" DWORD InternetDialW(HWND hwndParent, LPWSTR lpszConnectoid, DWORD dwFlags, DWORD_PTR* lpdwConnection,
                               DWORD dwReserved);
// Hangs up a connection InternetDialW made (or another modem connection):
// it is gone at once. ERROR_INVALID_HANDLE for one that is not up.
extern "C" DWORD InternetHangUp(DWORD_PTR dwConnection, DWORD dwReserved);
extern "C" BOOL InternetAutodial(DWORD dwFlags, HWND hwndParent);
// Hangs up every modem connection; FALSE with the error when that fails.
extern "C" BOOL InternetAutodialHangup(DWORD dwReserved);
