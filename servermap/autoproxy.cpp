/*
 * Finds the proxy for one server URL. ReadIEConfig takes the user's settings from WinHTTP into
 * ieConfig, and GetProxyForServer then picks a mode from them, so the read has to come first. A
 * fixed list is answered from ieConfig alone, after the bypass list; the other modes look for a
 * fresh record in the registry and ask WinHTTP only without one. The proxy found is turned into an
 * address, a host and a port by ParseProxyAddress.
 */
#include "servermap/autoproxy.h"

#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/valueenum.h"

#include "winsock/winsock.h"

#include <ctime>
#include <string>

namespace {
const WCHAR NetworkPreferencesKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR CommonNetworkKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
const WCHAR DetectionCacheKey[] = u"LVKVT\\Servers";
const WCHAR AgentName[] = u"LumavaultDrive";
// Used when the cache key holds no ProxyCacheTimeout. A stored timeout of 0 means that a record
// does not age.
constexpr DWORD DefaultCacheSeconds = 600;
constexpr DWORD DefaultProxyPort = 8000;
// ProxyCache is read into 80 characters: 79 and the terminator.
constexpr DWORD CachedProxyChars = 80;
constexpr int HostChars = 128;

// The host of a URL: after "://" up to the first "/" or ":"; false without "://".
bool UrlHost(const WCHAR* url, std::u16string& host)
{
    // A null URL and one without "://" both give false and leave host as it was.
    const WCHAR* Start = url != NULL ? wcsstr(url, u"://") : NULL;
    if (Start == NULL)
        return false;
    Start += 3;
    const WCHAR* End = Start;
    while (*End != 0 && *End != u'/' && *End != u':')
        End++;
    host.assign(Start, (size_t)(End - Start));
    return true;
}

bool StartsWithNoCase(const WCHAR* text, const WCHAR* prefix)
{
    return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// Pass a and b of the answer's list: the text after a scheme prefix.
const WCHAR* AfterSchemePrefix(const WCHAR* entry)
{
    // The prefixes differ by their sixth character at the latest, so their order does not matter.
    // The result points into entry itself: "HTTP=gate:80" gives its tail "gate:80".
    for (const WCHAR* Prefix : {u"http=", u"http://", u"https=", u"https://"})
        if (StartsWithNoCase(entry, Prefix))
            return entry + wcslen(Prefix);
    return NULL;
}

// The proxy of WinHTTP's answer list, or false when it names none.
bool PickProxy(const WCHAR* list, WString& proxy)
{
    if (list == NULL)
        return false;
    // The list is split at ";" first and at blanks only when that gave no hit. "ftp=a:21
    // http=b:80" is a single entry in the first round and fails; the second round finds
    // "http=b:80" and answers "b:80".
    for (WCHAR Separator : {u';', u' '}) {
        StrValueEnumerator Entries(Separator, list);
        for (int i = 1; i <= Entries.GetCount(); i++) {
            const WCHAR* Hit = AfterSchemePrefix(Entries.GetAt(i));
            if (Hit != NULL) {
                proxy.Assign(Hit);
                return true;
            }
        }
    }
    // No entry had a scheme prefix, so the first one not beginning with "http" is taken whole, as
    // with a plain "gate:8080".
    StrValueEnumerator Entries(u';', list);
    for (int i = 1; i <= Entries.GetCount(); i++) {
        const WCHAR* Entry = Entries.GetAt(i);
        if (wcsncmp(Entry, u"http", 4) != 0) {
            proxy.Assign(Entry);
            return true;
        }
    }
    return false;
}

DWORD Now() { return (DWORD)time(nullptr); }

// The record of one detection in the cache key.
void WriteDetection(const WCHAR* cacheKey, DWORD error, const WCHAR* target, const WCHAR* proxy)
{
    // A key that cannot be created only costs the record; the caller's answer stands. A nonzero
    // error makes ResolveByDetection treat the record as stale, so a failed detection is tried
    // again on the next call.
    LVClientRegistryKey Cache(cacheKey);
    if (Cache.Create() != ERROR_SUCCESS)
        return;
    Cache.SetDword(u"ProxyDetectError", error);
    // SetString takes the value first and the name second, the reverse of SetDword.
    Cache.SetString(target, u"ProxyTarget");
    Cache.SetString(proxy, u"ProxyCache");
    Cache.SetDword(u"ProxyCacheUpdate", Now());
}
}

bool ProxyBypassCovers(const WCHAR* bypassList, const WCHAR* host)
{
    if (bypassList == NULL || host == NULL)
        return false;
    // Works on a copy in which blanks become ";", so that one enumerator handles both separators.
    std::u16string List(bypassList);
    for (WCHAR& C : List)
        if (C == u' ')
            C = u';';
    StrValueEnumerator Entries(u';', List.c_str());
    StrValueEnumerator HostLabels(u'.', host);
    // "<local>" is looked for only when the host has no dot, and it must be written in lower case.
    if (HostLabels.GetCount() == 1)
        for (int i = 1; i <= Entries.GetCount(); i++)
            if (wcscmp(Entries.GetAt(i), u"<local>") == 0)
                return true;
    for (int i = 1; i <= Entries.GetCount(); i++) {
        StrValueEnumerator EntryLabels(u'.', Entries.GetAt(i));
        int Matched = 0;
        bool Rejected = false;
        while (Matched < HostLabels.GetCount() && Matched < EntryLabels.GetCount()) {
            const WCHAR* Label = EntryLabels.GetAt(Matched + 1);
            if (Label[0] != u'*' && _wcsicmp(Label, HostLabels.GetAt(Matched + 1)) != 0) {
                Rejected = true;
                break;
            }
            Matched++;
        }
        // When no label was compared, Rejected is still false; the count keeps such an entry from
        // covering every host.
        if (!Rejected && Matched > 0)
            return true;
    }
    return false;
}

std::u16string ProxyCacheName(const WCHAR* serverUrl)
{
    std::u16string Name(serverUrl != NULL ? serverUrl : u"");
    size_t Cut = Name.find(u"/lvweb");
    if (Cut == std::u16string::npos)
        Cut = Name.find(u"/lvcgi");
    if (Cut == std::u16string::npos && !Name.empty() && Name.back() == u'/')
        Cut = Name.size() - 1;
    if (Cut != std::u16string::npos)
        Name.resize(Cut);
    for (WCHAR& C : Name)
        if (C <= u' ' || wcschr(u":\\/*?\"<>|", C) != NULL)
            C = u'_';
    return Name;
}

// The address must not be null. Each of the two outputs may be left out.
void ParseProxyAddress(const WCHAR* address, WCHAR* host, DWORD hostChars, DWORD* port)
{
    WCHAR Host[HostChars] = {};
    if (wcsstr(address, u"://") != NULL)
        Url_Split(address, NULL, Host, NULL);
    else
        Wide_CopyN(address, HostChars, Host);
    DWORD Port = 0;
    // The text is cut at the colon, which leaves the bare host for the copy below and the digits
    // for the loop.
    WCHAR* Colon = wcschr(Host, u':');
    if (Colon != NULL) {
        *Colon = 0;
        // The bound on Port stops the loop before the DWORD can wrap, however many digits follow.
        // Reading also ends at the first character that is no digit, so "8080/" gives 8080.
        for (const WCHAR* D = Colon + 1; *D >= u'0' && *D <= u'9' && Port < 0x10000; D++)
            Port = Port * 10 + (DWORD)(*D - u'0');
    }
    if (host != NULL && hostChars != 0)
        Wide_CopyN(Host, (int)hostChars, host);
    if (port != NULL)
        *port = Port != 0 ? Port : DefaultProxyPort;
}

// WinHTTP is not loaded here. ieConfig starts zeroed so that FreeConfig can run before any read,
// and a null URL is kept as an empty one, which detection answers with ProxyNothingToResolve.
AutoProxyDiscovery::AutoProxyDiscovery(const WCHAR* serverUrl)
    : ExternalLibrary(u"WINHTTP.DLL"), targetUrl(serverUrl != NULL ? serverUrl : u""), ieConfig{},
      hasConfigScript(false), lastError(0), m_getIEProxyConfig(NULL), m_detectAutoProxyConfigUrl(NULL),
      m_getProxyForUrl(NULL), m_open(NULL), m_closeHandle(NULL)
{
}

AutoProxyDiscovery::~AutoProxyDiscovery()
{
    FreeConfig();
    targetUrl.Clear();
    Free();
}

// WinHTTP allocates these three strings and leaves them to the caller to free. Setting them to
// null lets both ReadIEConfig and the destructor call this without freeing twice.
void AutoProxyDiscovery::FreeConfig()
{
    for (LPWSTR* Text : {&ieConfig.lpszAutoConfigUrl, &ieConfig.lpszProxy, &ieConfig.lpszProxyBypass}) {
        if (*Text != NULL)
            GlobalFree(*Text);
        *Text = NULL;
    }
}

int AutoProxyDiscovery::Load()
{
    // m_closeHandle is the last pointer filled in, and a failed load clears all five, so its being
    // set means the whole set is usable.
    if (Module != NULL && m_closeHandle != NULL)
        return 1;
    if (!ExternalLibrary::Load())
        return 0;
    m_getIEProxyConfig = (GetIEProxyConfigFn)GetProcAddress(Module, "WinHttpGetIEProxyConfigForCurrentUser");
    m_detectAutoProxyConfigUrl = (DetectAutoProxyConfigUrlFn)GetProcAddress(Module, "WinHttpDetectAutoProxyConfigUrl");
    m_getProxyForUrl = (GetProxyForUrlFn)GetProcAddress(Module, "WinHttpGetProxyForUrl");
    m_open = (OpenFn)GetProcAddress(Module, "WinHttpOpen");
    m_closeHandle = (CloseHandleFn)GetProcAddress(Module, "WinHttpCloseHandle");
    if (m_getIEProxyConfig == NULL || m_detectAutoProxyConfigUrl == NULL || m_getProxyForUrl == NULL ||
        m_open == NULL || m_closeHandle == NULL) {
        m_getIEProxyConfig = NULL;
        m_detectAutoProxyConfigUrl = NULL;
        m_getProxyForUrl = NULL;
        m_open = NULL;
        m_closeHandle = NULL;
        Free();
        return 0;
    }
    return 1;
}

bool AutoProxyDiscovery::IsHostAddressLiteral() const
{
    std::u16string Host;
    if (!UrlHost(targetUrl.GetText(), Host))
        return false;
    std::string Narrow;
    // A character outside ASCII becomes "?", which no IPv4 address contains, so inet_addr turns
    // the host down.
    for (WCHAR C : Host)
        Narrow += C < 0x80 ? (char)C : '?';
    return inet_addr(Narrow.c_str()) != INADDR_NONE;
}

bool AutoProxyDiscovery::IsAutoProxyWanted()
{
    // A missing ProxyType counts as 2, so automatic proxies are the default. WinHTTP is loaded
    // only when the preference asks for it.
    return RegistryKey(HKEY_CURRENT_USER, NetworkPreferencesKey).QueryDword(u"ProxyType", 2) == 2 && Load();
}

bool AutoProxyDiscovery::ReadIEConfig()
{
    // The old settings go first, so that the strings of an earlier read do not leak and a failed
    // read leaves no old script behind.
    FreeConfig();
    hasConfigScript = false;
    if (!Load())
        return false;
    if (!m_getIEProxyConfig(&ieConfig)) {
        lastError = GetLastError();
        return false;
    }
    bool Allowed = ieConfig.fAutoDetect != FALSE;
    if (ieConfig.lpszAutoConfigUrl != NULL && ieConfig.lpszAutoConfigUrl[0] != 0) {
        hasConfigScript = true;
        // A script without automatic detection needs the machine-wide setting, which allows it
        // when the value is missing. With detection on, Allowed is already true.
        if (!ieConfig.fAutoDetect)
            Allowed = RegistryKey(HKEY_LOCAL_MACHINE, CommonNetworkKey).QueryDword(u"CanUseIeConfigScript", 1) != 0;
    } else if (ieConfig.lpszProxy != NULL && ieConfig.lpszProxy[0] != 0) {
        Allowed = true;
    }
    return Allowed;
}

// A script outranks a fixed list, and a fixed list outranks plain detection even when fAutoDetect
// is set. Empty settings also end as DetectOnly, so the answer of ReadIEConfig tells whether to
// resolve at all.
AutoProxyDiscovery::Mode AutoProxyDiscovery::ResolutionMode() const
{
    if (hasConfigScript)
        return ieConfig.fAutoDetect ? Mode::DetectWithScript : Mode::ScriptOnly;
    if (ieConfig.lpszProxy != NULL && ieConfig.lpszProxy[0] != 0)
        return Mode::FixedList;
    return Mode::DetectOnly;
}

HRESULT AutoProxyDiscovery::GetProxyForServer(WCHAR* proxyUrl, DWORD proxyChars, WCHAR* host, DWORD hostChars,
                                              DWORD* port)
{
    Mode Resolution = ResolutionMode();
    WString Proxy;
    HRESULT Result =
        Resolution == Mode::FixedList ? ResolveFixedList(Proxy) : ResolveByDetection(Resolution, Proxy);
    // On any other answer the caller's outputs are left untouched.
    if (Result != S_OK)
        return Result;
    WString Address(u"http://");
    Address.Append(Proxy.GetText());
    // For "gate:8080", 9 characters long, the buffer must hold at least 18; the address itself
    // takes 16 and the terminator.
    if (proxyUrl != NULL && proxyChars > (DWORD)Proxy.GetLength() + 8)
        Wide_CopyN(Address.GetText(), (int)proxyChars, proxyUrl);
    // The host and port are given even when the caller's buffer was too
    // small for the address.
    ParseProxyAddress(Address.GetText(), host, hostChars, port);
    return S_OK;
}

HRESULT AutoProxyDiscovery::ResolveFixedList(WString& proxy) const
{
    std::u16string Host;
    if (!UrlHost(targetUrl.GetText(), Host))
        Host = targetUrl.GetText();
    if (ProxyBypassCovers(ieConfig.lpszProxyBypass, Host.c_str()))
        return ProxyDirect;
    WString Scheme(targetUrl.GetText());
    int Colon = Scheme.FindChar(u':');
    if (Colon >= 0)
        Scheme.Truncate(Colon);
    else
        Scheme.Assign(u"http");
    StrValueEnumerator Entries(u';', ieConfig.lpszProxy);
    for (int i = 1; i <= Entries.GetCount(); i++) {
        const WCHAR* Entry = Entries.GetAt(i);
        const WCHAR* Equals = wcschr(Entry, u'=');
        // Length and text must both agree. For an https URL and "http=a:80;https=b:443", the first
        // "=" stands at 4, not 5, so the second entry is taken and gives "b:443".
        if (Equals != NULL && (int)(Equals - Entry) == Scheme.GetLength() &&
            _wcsnicmp(Entry, Scheme.GetText(), (SIZE_T)Scheme.GetLength()) == 0) {
            proxy.Assign(Equals + 1);
            return S_OK;
        }
    }
    // Without an entry for the scheme the setting is used as it stands, which suits a single proxy
    // for all schemes.
    proxy.Assign(ieConfig.lpszProxy);
    return S_OK;
}

HRESULT AutoProxyDiscovery::ResolveByDetection(Mode mode, WString& proxy)
{
    if (targetUrl.IsEmpty())
        return ProxyNothingToResolve;
    bool Script = mode == Mode::ScriptOnly || mode == Mode::DetectWithScript;
    if (Script && (wcscmp(targetUrl.GetText(), u"http://") == 0 || wcscmp(targetUrl.GetText(), u"https://") == 0))
        return ProxyNothingToResolve;

    WString CacheKey(DetectionCacheKey);
    if (Script) {
        CacheKey.Append(u"\\PAC\\");
        CacheKey.Append(ProxyCacheName(targetUrl.GetText()).c_str());
    }

    LVClientRegistryKey Cache(CacheKey.GetText());
    DWORD Timeout = Cache.QueryDword(u"ProxyCacheTimeout", DefaultCacheSeconds);
    DWORD Update = Cache.QueryDword(u"ProxyCacheUpdate", 0);
    DWORD DetectError = Cache.QueryDword(u"ProxyDetectError", 0);
    // With an update at 1000 and a timeout of 600, the record is good at 1599 and stale at 1600.
    // The sum is made in 64 bits so that a large timeout cannot wrap.
    bool Stale = DetectError != 0 || Update == 0 || (Timeout != 0 && (ULONGLONG)Now() >= (ULONGLONG)Update + Timeout);
    if (!Stale) {
        // One cache key serves every server when detection alone is used:
        // an answer counts only for the URL it was found for.
        WCHAR Target[2048];
        Stale = Cache.QueryString(u"ProxyTarget", 2048, Target) != ERROR_SUCCESS ||
                wcscmp(Target, targetUrl.GetText()) != 0;
    }
    if (!Stale) {
        WCHAR Cached[CachedProxyChars];
        // When ProxyCache cannot be read, control falls through to a new detection.
        if (Cache.QueryString(u"ProxyCache", CachedProxyChars, Cached) == ERROR_SUCCESS) {
            if (Cached[0] == 0)
                return ProxyDirect;
            proxy.Assign(Cached);
            return S_OK;
        }
    }
    // Detect opens this key again through WriteDetection, so the reading handle is given up first.
    Cache.Close();
    return Detect(mode, CacheKey.GetText(), proxy);
}

HRESULT AutoProxyDiscovery::Detect(Mode mode, const WCHAR* cacheKey, WString& proxy)
{
    if (!Load())
        return ProxySessionFailed;
    // The session itself goes without a proxy, as the proxy is what is being looked for.
    HINTERNET Session = m_open(AgentName, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (Session == NULL) {
        lastError = GetLastError();
        return ProxySessionFailed;
    }
    WINHTTP_AUTOPROXY_OPTIONS Options = {};
    // DetectWithScript passes both this test and the next and so sets both flags. FixedList does
    // not get here; GetProxyForServer sends it to ResolveFixedList. The script URL is only lent
    // from ieConfig and must stay allocated until the call below returns.
    if (mode != Mode::DetectOnly) {
        Options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        Options.lpszAutoConfigUrl = ieConfig.lpszAutoConfigUrl;
    }
    if (mode != Mode::ScriptOnly) {
        Options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        Options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    Options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO Info = {};
    HRESULT Result;
    if (!m_getProxyForUrl(Session, targetUrl.GetText(), &Options, &Info)) {
        // The error is fetched before the registry is touched, as later calls could replace it.
        lastError = GetLastError();
        WriteDetection(cacheKey, lastError, targetUrl.GetText(), u"");
        Result = ProxyDetectionFailed;
    } else if (PickProxy(Info.lpszProxy, proxy)) {
        WriteDetection(cacheKey, 0, targetUrl.GetText(), proxy.GetText());
        Result = S_OK;
    } else {
        Result = ProxyDirect;
    }
    // WinHTTP leaves these strings to the caller. They are freed only after PickProxy has read the
    // list.
    for (LPWSTR Text : {Info.lpszProxy, Info.lpszProxyBypass})
        if (Text != NULL)
            GlobalFree(Text);
    m_closeHandle(Session);
    return Result;
}
