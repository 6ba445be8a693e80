// The proxy of a server map: the per-URL proxy maps of the user's drive
// preferences ("Network\ProxyMaps", one value per server URL: "host:port",
// a host alone for port 8000, or "(none)" for a direct connection), the
// manual proxy of the preferences with its connection test, and the choice
// among them that a map's Proxy markers ask for: "*" the proxy maps, then
// auto-discovery; "**" what "ProxyType" of the preferences says.
#pragma once

#include "support/wstring.h"
#include "win32/win32.h"

// Characters of a proxy host, with the terminator.
constexpr DWORD ProxyHostChars = 128;
constexpr DWORD ProxyDefaultPort = 8000;

// The proxy map of a server URL (tried once more with its trailing '/'
// dropped, or one added): S_OK with "http://" and the value, the host and
// the port; S_OK with an empty proxy and port 0 for "(none)"; E_INVALIDARG
// for a URL without "://" or nothing behind it; 0x80070490 for an empty
// value; 0x800700CE when the proxy does not fit into cchProxyUrl
// characters; the registry's error when there is no value. Each output may
// be NULL.
HRESULT FindProxyMap(const WCHAR* url, WCHAR* outProxyUrl, DWORD cchProxyUrl, WCHAR* outHost, DWORD* outPort);
// Writes the URL's proxy map ("(none)" for port 0, else "host:port"); a
// NULL host deletes it.
HRESULT SetProxyMap(const WCHAR* url, const WCHAR* host, DWORD port);
// A blocking TCP connect to the host (dotted IPv4, else its first address)
// and port: S_OK when it connects; E_INVALIDARG for no host or port 0;
// E_ACCESSDENIED for a host that does not resolve; E_FAIL when the connect
// fails.
HRESULT TestProxyConnection(const char* host, DWORD port);
// Auto-discovery of the proxy for a server address: 0 with the proxy URL
// (proxyChars characters), host and port found, else a failure.
HRESULT FindProxyForServer(const WCHAR* address, WCHAR* proxyUrl, DWORD proxyChars, WCHAR* host, DWORD* port);

// The choice that UseProxy 2 asks for, from the map's Proxy text (replaced
// by the chosen proxy) and its BaseURL: FALSE when the text holds no marker
// (nothing is looked up); else *result is 0 no proxy, 1 a proxy, 2 a
// ProxyType the choice does not know, 3 a proxy map's answer.
BOOL ProxyChoice_Decide(const WCHAR* baseUrl, WString& proxy, DWORD* result);
