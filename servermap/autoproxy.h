// The proxy that the user's Internet settings give for one server URL:
// a fixed proxy list with its bypass list, a configuration script, or
// automatic detection through WinHTTP (loaded by name). Detections take
// seconds, so their answer is kept in the client key for
// ProxyCacheTimeout seconds (default 600), and only for the URL it was
// found for.
#pragma once

#include "support/extlibrary.h"
#include "support/wstring.h"

#include "winhttp/winhttp.h"

#include <string>

// Answers of GetProxyForServer beside S_OK (a proxy was found).
constexpr HRESULT ProxyDirect = (HRESULT)0x80070003;        // no proxy applies
constexpr HRESULT ProxyNothingToResolve = E_INVALIDARG;     // 0x80070057
constexpr HRESULT ProxySessionFailed = E_UNEXPECTED;        // WinHttpOpen failed
constexpr HRESULT ProxyDetectionFailed = E_FAIL;            // WinHttpGetProxyForUrl failed

class AutoProxyDiscovery : public ExternalLibrary {
public:
    explicit AutoProxyDiscovery(const WCHAR* serverUrl);
    ~AutoProxyDiscovery() override;

    // WINHTTP.DLL and its five entry points; 0 (and nothing held) when one
    // is missing.
    int Load() override;
    // The URL's host (after "://", up to "/" or ":") is a dotted IPv4
    // address; false for a URL without "://".
    bool IsHostAddressLiteral() const;
    // The drive's preferences choose automatic proxies (ProxyType 2) and
    // WinHTTP is there.
    bool IsAutoProxyWanted();
    // Reads the user's settings into ieConfig; whether they allow a
    // resolution. False with lastError set when they cannot be read.
    bool ReadIEConfig();
    // Resolves the proxy of targetUrl: S_OK with "http://<proxy>" in
    // proxyUrl (when it holds more than the proxy's length plus 8
    // characters; else it is left alone), the host in host (cut to
    // hostChars) and the port (8000 when none) in port; each output
    // optional. Otherwise one of the answers above.
    HRESULT GetProxyForServer(WCHAR* proxyUrl, DWORD proxyChars, WCHAR* host, DWORD hostChars, DWORD* port);

    WString targetUrl;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ieConfig;
    bool hasConfigScript;
    DWORD lastError;

private:
    enum class Mode { ScriptOnly, DetectWithScript, FixedList, DetectOnly };
    Mode ResolutionMode() const;
    void FreeConfig();
    HRESULT ResolveFixedList(WString& proxy) const;
    HRESULT ResolveByDetection(Mode mode, WString& proxy);
    HRESULT Detect(Mode mode, const WCHAR* cacheKey, WString& proxy);

    typedef BOOL (*GetIEProxyConfigFn)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
    typedef BOOL (*DetectAutoProxyConfigUrlFn)(DWORD, LPWSTR*);
    typedef BOOL (*GetProxyForUrlFn)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*, WINHTTP_PROXY_INFO*);
    typedef HINTERNET (*OpenFn)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
    typedef BOOL (*CloseHandleFn)(HINTERNET);
    GetIEProxyConfigFn m_getIEProxyConfig;
    DetectAutoProxyConfigUrlFn m_detectAutoProxyConfigUrl;
    GetProxyForUrlFn m_getProxyForUrl;
    OpenFn m_open;
    CloseHandleFn m_closeHandle;
};

class AutoProxyHelper : public AutoProxyDiscovery {
public:
    using AutoProxyDiscovery::AutoProxyDiscovery;
};

// Whether the bypass list (entries split by ";" or blanks, "<local>" for
// single-label hosts, "*" labels matching any label) covers the host.
bool ProxyBypassCovers(const WCHAR* bypassList, const WCHAR* host);
// The detection cache's name of a server URL: cut before "/lvweb", else
// "/lvcgi", else its last "/" when it ends with one; then control
// characters, blanks and the characters that file and key names forbid
// (: \ / * ? " < > |) become "_".
std::u16string ProxyCacheName(const WCHAR* serverUrl);
// Host (cut to hostChars) and port (8000 when missing or 0) of a proxy
// address.
void ParseProxyAddress(const WCHAR* address, WCHAR* host, DWORD hostChars, DWORD* port);
