// Proxy selection for server maps and web-login targets, and the host
// entries handed to the driver.
#include "netprovider/plvnp.h"

#include "winhttp/winhttp.h"
#include "winsock/winsock.h"

#include <initializer_list>

namespace {
// Per-user settings, read under HKEY_CURRENT_USER: ProxyType, ProxyHost and ProxyPort.
const WCHAR* const NetworkPreferences = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
// Each value here is named after a server address and holds that server's proxy, or "(none)" for a
// direct connection.
const WCHAR* const ProxyMapsKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";
const WCHAR* const ParametersKey = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";

typedef BOOL (*GetIeProxyFn)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);

// A is the pattern side: a lone "*" stands for a whole label, while a star inside a longer label
// is compared literally.
bool SameLabel(const WCHAR* A, SIZE_T ALength, const WCHAR* B, SIZE_T BLength)
{
    return (ALength == 1 && A[0] == u'*') || (ALength == BLength && _wcsnicmp(A, B, ALength) == 0);
}

// Entry and host compared label by label from the left, up to the end of
// the shorter.
bool EntryMatches(const WCHAR* Entry, SIZE_T EntryLength, const WCHAR* Host)
{
    const WCHAR *E = Entry, *EEnd = Entry + EntryLength, *H = Host;
    for (;;) {
        const WCHAR* EDot = E;
        // The scan is bounded by EEnd because the entry is a slice of a longer list and need not
        // end in a zero.
        while (EDot < EEnd && *EDot != u'.')
            EDot++;
        const WCHAR* HDot = wcschr(H, u'.');
        SIZE_T HLength = HDot != nullptr ? (SIZE_T)(HDot - H) : wcslen(H);
        if (!SameLabel(E, (SIZE_T)(EDot - E), H, HLength))
            return false;
        if (EDot == EEnd || HDot == nullptr)
            return true;
        E = EDot + 1;
        H = HDot + 1;
    }
}
}

BOOL PlvNp_UrlHost(const WCHAR* Url, WCHAR* Host, ULONG HostChars)
{
    const WCHAR* Start = Url != nullptr ? wcsstr(Url, u"://") : nullptr;
    if (Start == nullptr)
        return FALSE;
    Start += 3;
    const WCHAR* End = wcschr(Start, u':');
    if (End == nullptr)
        End = wcschr(Start, u'/');
    if (End == nullptr)
        End = Start + wcslen(Start);
    SIZE_T N = (SIZE_T)(End - Start);
    if (N >= HostChars)
        N = HostChars - 1;
    memcpy(Host, Start, N * sizeof(WCHAR));
    Host[N] = 0;
    return TRUE;
}

BOOL PlvNp_IsDottedAddress(const WCHAR* Host)
{
    int Parts = 0, Digits = 0, Value = 0;
    for (const WCHAR* C = Host;; C++) {
        if (*C >= u'0' && *C <= u'9') {
            Value = Value * 10 + (*C - u'0');
            // The digit count is needed besides the range: "0000" has the value 0 but is still
            // refused.
            if (++Digits > 3 || Value > 255)
                return FALSE;
        } else if (*C == u'.' || *C == 0) {
            if (Digits == 0)
                return FALSE;
            Parts++;
            Digits = Value = 0;
            if (*C == 0)
                return Parts == 4;
        } else {
            return FALSE;
        }
    }
}

ULONG PlvNp_ResolveHost(const WCHAR* Url, WCHAR* Entry, ULONG EntryChars, int* Error)
{
    *Error = 0;
    WCHAR Host[128];
    if (!PlvNp_UrlHost(Url, Host, 128) || Host[0] == 0 || PlvNp_IsDottedAddress(Host))
        return 0;
    char Ansi[128];
    if (WideCharToMultiByte(CP_ACP, 0, Host, -1, Ansi, sizeof Ansi, nullptr, nullptr) <= 0)
        return 0;
    hostent* Found = gethostbyname(Ansi);
    // WSANOTINITIALISED means Winsock has not been started in this process, so the lookup is
    // repeated once after the module's initialisation.
    if (Found == nullptr && WSAGetLastError() == WSANOTINITIALISED) {
        PlvNp_ModuleInit(NULL);
        Found = gethostbyname(Ansi);
    }
    // Only the first IPv4 address is used. A host that is found but has none reports WSANO_DATA,
    // because the successful call left no Winsock error to pass on.
    if (Found == nullptr || Found->h_addrtype != AF_INET || Found->h_addr_list[0] == nullptr) {
        *Error = Found == nullptr ? WSAGetLastError() : WSANO_DATA;
        return 0;
    }
    const BYTE* A = (const BYTE*)Found->h_addr_list[0];
    int N = _snwprintf(Entry, EntryChars, u"%ws@%d.%d.%d.%d", Host, A[0], A[1], A[2], A[3]);
    return N < 0 ? 0 : (ULONG)N + 1;
}

ULONG PlvNp_ResolveHostEntry(const WCHAR* Url, WCHAR* Entry, ULONG EntryChars)
{
    int Error;
    return PlvNp_ResolveHost(Url, Entry, EntryChars, &Error);
}

// Returns 0 also when there was nothing to resolve; otherwise the Winsock error or the driver's
// answer.
WIN32_EXPORT DWORD PLVNPResolveHostIp(const WCHAR* Url)
{
    WCHAR Entry[300];
    int Error = 0;
    ULONG Chars = PlvNp_ResolveHost(Url, Entry, 300, &Error);
    if (Chars == 0)
        return (DWORD)Error;
    DWORD Out = 0;
    return PlvNp_ControlDevice(IOCTL_PLVMRX_SETHOSTADDR, Entry, Chars * sizeof(WCHAR), nullptr, &Out);
}

// Success with an empty Proxy means the user chose a direct connection; ERROR_NOT_FOUND means no
// choice was made and the caller should look elsewhere.
DWORD PlvNp_MatchProxyMap(const WCHAR* ServerAddress, WCHAR* Proxy, DWORD Chars)
{
    DWORD Error = PlvNp_ReadString(HKEY_CURRENT_USER, ProxyMapsKey, ServerAddress, Proxy, Chars, u"");
    if (Error != ERROR_SUCCESS)
        return Error;
    if (wcscmp(Proxy, u"(none)") == 0) {
        Proxy[0] = 0;
        return ERROR_SUCCESS;
    }
    return Proxy[0] == 0 ? ERROR_NOT_FOUND : ERROR_SUCCESS;
}

BOOL PlvNp_IsProxyBypassed(const WCHAR* Url, const WCHAR* Bypass)
{
    if (Bypass == nullptr)
        return FALSE;
    const WCHAR* Start = wcsstr(Url, u"://");
    if (Start == nullptr)
        return FALSE;
    Start += 3;
    const WCHAR* End = Start;
    while (*End != 0 && *End != u':' && *End != u'/')
        End++;
    if (wcschr(End, u'/') == nullptr)
        return FALSE;
    WCHAR Host[128];
    PlvNp_CopyText(Host, (SIZE_T)(End - Start) + 1 < 128 ? (SIZE_T)(End - Start) + 1 : 128, Start);
    // The list is copied because the separators are rewritten in place and Bypass belongs to the
    // caller.
    WCHAR* List = PlvNp_DupWide(Bypass);
    if (List == nullptr)
        return FALSE;
    // Spaces separate entries just as semicolons do. "a; b" becomes "a;;b", and the empty entry
    // this leaves is skipped by the length test below.
    for (WCHAR* C = List; *C != 0; C++)
        if (*C == u' ')
            *C = u';';
    BOOL Exempt = FALSE;
    bool Local = wcschr(Host, u'.') == nullptr;
    for (WCHAR* Entry = List; !Exempt && Entry != nullptr;) {
        WCHAR* Next = wcschr(Entry, u';');
        SIZE_T Length = Next != nullptr ? (SIZE_T)(Next - Entry) : wcslen(Entry);
        if (Local && Length == 7 && _wcsnicmp(Entry, u"<local>", 7) == 0)
            Exempt = TRUE;
        else if (Length != 0 && EntryMatches(Entry, Length, Host))
            Exempt = TRUE;
        Entry = Next != nullptr ? Next + 1 : nullptr;
    }
    PlvNp_Free(List);
    return Exempt;
}

// The user's proxy map wins over the Internet Explorer settings. ServerAddress must be filled in
// first. Success does not imply a proxy: the HTTP_PROXY flag does, and it is only set here, so
// callers have to clear an old one beforehand.
DWORD PlvNp_GetIeProxy(PlvServerMap* Map)
{
    WCHAR Mapped[128];
    if (PlvNp_MatchProxyMap(Map->ServerAddress, Mapped, 128) == ERROR_SUCCESS) {
        memcpy(Map->ProxyAddress, Mapped, sizeof Map->ProxyAddress);
        if (Mapped[0] != 0)
            Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
        return ERROR_SUCCESS;
    }
    memset(Map->ProxyAddress, 0, sizeof Map->ProxyAddress);
    HMODULE WinHttp = LoadLibraryW(u"WINHTTP.DLL");
    if (WinHttp == NULL)
        return ERROR_NOT_SUPPORTED;
    auto Get = (GetIeProxyFn)GetProcAddress(WinHttp, "WinHttpGetIEProxyConfigForCurrentUser");
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG Config = {};
    if (Get == nullptr) {
        FreeLibrary(WinHttp);
        return ERROR_NOT_SUPPORTED;
    }
    if (Get(&Config) && Config.lpszProxy != nullptr &&
        !PlvNp_IsProxyBypassed(Map->ServerAddress, Config.lpszProxyBypass)) {
        bool Scheme = _wcsnicmp(Config.lpszProxy, u"http", 4) == 0;
        _snwprintf(Map->ProxyAddress, 128, u"%ws%ws", Scheme ? u"" : u"http://", Config.lpszProxy);
        Map->ProxyAddress[127] = 0;
        Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
    }
    // WinHTTP hands these strings over to the caller, who must release them with GlobalFree. Those
    // not set stay null from the initialiser.
    for (LPWSTR Text : {Config.lpszAutoConfigUrl, Config.lpszProxy, Config.lpszProxyBypass})
        if (Text != nullptr)
            GlobalFree(Text);
    FreeLibrary(WinHttp);
    return ERROR_SUCCESS;
}

// ProxyType is not consulted here, unlike in PlvNp_ApplyProxySettings. ERROR_NOT_FOUND covers both
// a server without proxy and a call without a buffer.
WIN32_EXPORT DWORD PLVNPQueryProxy(const WCHAR* Server, DWORD Flags, WCHAR* Buffer, DWORD Length)
{
    if (Flags != 0)
        return ERROR_INVALID_PARAMETER;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    PlvNp_CopyText(Map->ServerAddress, 128, Server);
    DWORD Result = PlvNp_GetIeProxy(Map);
    if (Result == ERROR_SUCCESS)
        Result = (Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) && Buffer != nullptr && Length != 0
                     ? (PlvNp_CopyText(Buffer, Length, Map->ProxyAddress), ERROR_SUCCESS)
                     : ERROR_NOT_FOUND;
    PlvNp_Free(Map);
    return Result;
}

void PlvNp_ApplyProxySettings(const char* Url, PlvServerMap* Map)
{
    WCHAR* Wide = PlvNp_Utf8ToWideOwned(Url);
    PlvNp_CopyText(Map->ServerAddress, 128, Wide != nullptr ? Wide : u"");
    PlvNp_Free(Wide);
    Map->AccessFlags &= ~SERVERMAP_ACCESS_HTTP_PROXY;
    // Type 2 takes the proxy map or Internet Explorer settings, type 1 a fixed host and port;
    // other values, and the default 0, mean no proxy.
    switch (PlvNp_ReadDword(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyType", 0)) {
    case 2:
        PlvNp_GetIeProxy(Map);
        break;
    case 1: {
        WCHAR Host[128];
        if (PlvNp_ReadString(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyHost", Host, 128, u"") ==
            ERROR_SUCCESS) {
            DWORD Port = PlvNp_ReadDword(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyPort", 8000);
            _snwprintf(Map->ProxyAddress, 128, u"http://%ws:%d", Host, (int)Port);
            Map->ProxyAddress[127] = 0;
            // With an empty host or port 0 the text is already in ProxyAddress, but without the
            // flag it is not used.
            if (Host[0] != 0 && Port != 0)
                Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
        } else {
            // The machine-wide default applies just when ProxyHost cannot be read, not when it is
            // empty.
            PlvNp_ReadString(HKEY_LOCAL_MACHINE, ParametersKey, u"DefaultProxyAddress", Map->ProxyAddress, 128,
                             u"");
            if (Map->ProxyAddress[0] != 0)
                Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
        }
        break;
    }
    default:
        break;
    }
    // The driver needs the address of the host that is contacted first, which is the proxy if
    // there is one. A failed lookup leaves the map as it is.
    PLVNPResolveHostIp((Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) ? Map->ProxyAddress : Map->ServerAddress);
}
