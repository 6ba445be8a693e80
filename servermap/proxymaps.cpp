/*
 * Finds the proxy for a server from several sources in a fixed order. ProxyChoice_Decide reads the
 * marker and hands over to ManualProxy, which uses the preferences, or to AutomaticProxy, which
 * tries FindProxyMap before FindProxyForServer. The registry is read anew on each call, so changes
 * made by SetProxyMap count at once. ManualProxy can wait for a network connect and for a message
 * box, so the choice may block its thread.
 */
#include "servermap/proxymaps.h"

#include "servermap/proxydetect.h"

#include "support/regkey.h"
#include "winsock/winsock.h"

#include <cstring>

namespace {

const WCHAR* const NetworkKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR* const ProxyMapsKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";
const WCHAR* const DirectEntry = u"(none)";
constexpr HRESULT EntryEmpty = (HRESULT)0x80070490;    // ERROR_NOT_FOUND
constexpr HRESULT ProxyTooLong = (HRESULT)0x800700CE;    // ERROR_FILENAME_EXCED_RANGE
constexpr DWORD MapValueChars = 129;

// Wraps a Win32 error as a failure code: 2 becomes 0x80070002.
HRESULT Win32Result(LSTATUS error) { return error == ERROR_SUCCESS ? S_OK : (HRESULT)(0x80070000 | (error & 0xFFFF)); }

// Cuts a text that is too long but still terminates it, and ignores a NULL buffer, which is what
// makes the outputs of FindProxyMap optional.
void CopyText(WCHAR* out, DWORD chars, const WCHAR* text)
{
    if (out == nullptr || chars == 0)
        return;
    size_t Length = wcslen(text);
    if (Length >= chars)
        Length = chars - 1;
    memcpy(out, text, Length * sizeof(WCHAR));
    out[Length] = 0;
}

// The manual proxy of the preferences, tested first when the test level
// says so: 1 with the proxy, else 0.
DWORD ManualProxy(RegistryKey& network, WString& proxy)
{
    WCHAR Host[ProxyHostChars] = {};
    DWORD Port = network.QueryDword(u"ProxyPort", ProxyDefaultPort);
    if (network.QueryString(u"ProxyHost", ProxyHostChars, Host) != ERROR_SUCCESS || Host[0] == 0 || Port == 0)
        return 0;
    if (!proxy.Format(u"http://%s:%d", Host, Port))
        return 0;
    // The low word turns the connection test on, the high word the question to the user. 0 takes
    // the proxy untested, 1 drops an unreachable one silently, and 0x00010001 asks first.
    DWORD Level = LVClientRegistryKey(u"LVKVT\\Servers").QueryDword(u"ProxyConnectTestLevel", 0);
    if ((Level & 0xFFFF) == 0)
        return 1;
    WString Narrow(Host);
    if (SUCCEEDED(TestProxyConnection(Narrow.GetNarrow(), Port)))
        return 1;
    if ((Level >> 16) == 0)
        return 0;
    WString Text;
    if (!Text.Format(u"Could not reach the proxy server below. Do you want to prevent Lumavault Drive from using "
                     u"it?\n\nHost: %s\nPort: %d",
                     Host, Port))
        return 0;
    int Answer = MessageBoxW(NULL, Text.GetText(), u"Lumavault Connection Test Failed", MB_YESNO | MB_TOPMOST);
    // The question is whether to stop using the proxy, so Yes means no proxy.
    return Answer == IDYES ? 0 : 1;
}

// The proxy maps, then auto-discovery: 3 with a map's proxy, 1 with a
// discovered one, 0 (and no proxy) when neither has one.
DWORD AutomaticProxy(const WCHAR* baseUrl, WString& proxy)
{
    WCHAR Found[MapValueChars + 8] = {};
    WCHAR Host[ProxyHostChars] = {};
    DWORD Port = 0;
    // A "(none)" entry succeeds with an empty text, so it answers 3 and keeps auto-discovery from
    // being tried. Any failure, such as a missing or empty value, goes on to discovery.
    if (SUCCEEDED(FindProxyMap(baseUrl, Found, MapValueChars + 8, Host, &Port)))
        return proxy.Assign(Found) ? 3 : 0;
    // Compared with S_OK because S_FALSE, a direct connection, would also pass SUCCEEDED.
    if (FindProxyForServer(baseUrl, Found, MapValueChars + 8, Host, &Port) == S_OK && Found[0] != 0)
        return proxy.Assign(Found) ? 1 : 0;
    proxy.Assign(u"");
    return 0;
}

}  // namespace

HRESULT FindProxyMap(const WCHAR* url, WCHAR* outProxyUrl, DWORD cchProxyUrl, WCHAR* outHost, DWORD* outPort)
{
    const WCHAR* Scheme = url != nullptr ? wcsstr(url, u"://") : nullptr;
    if (Scheme == nullptr || Scheme[3] == 0)
        return E_INVALIDARG;
    RegistryKey Maps(HKEY_CURRENT_USER, ProxyMapsKey);
    WCHAR Value[MapValueChars] = {};
    LSTATUS Error = Maps.QueryString(url, MapValueChars, Value);
    if (Error == ERROR_FILE_NOT_FOUND) {
        // The same server written with or without its closing '/'.
        WString Other(url);
        int Length = Other.GetLength();
        if (Length > 0 && url[Length - 1] == u'/')
            Other.Truncate(Length - 1);
        else
            Other.Append(u"/");
        Error = Maps.QueryString(Other.GetText(), MapValueChars, Value);
    }
    if (Error != ERROR_SUCCESS)
        return Win32Result(Error);
    if (Value[0] == 0)
        return EntryEmpty;
    if (wcscmp(Value, DirectEntry) == 0) {
        CopyText(outProxyUrl, cchProxyUrl, u"");
        CopyText(outHost, ProxyHostChars, u"");
        if (outPort != nullptr)
            *outPort = 0;
        return S_OK;
    }
    if (wcslen(Value) + 7 >= cchProxyUrl && outProxyUrl != nullptr)
        return ProxyTooLong;
    if (outProxyUrl != nullptr)
        _snwprintf(outProxyUrl, cchProxyUrl, u"http://%s", Value);
    // Cuts Value in place, so it must follow the formatting above, which needs the port too.
    // "srv:8080" leaves "srv" and 8080.
    WCHAR* Colon = wcschr(Value, u':');
    DWORD Port = 0;
    if (Colon != nullptr) {
        *Colon = 0;
        // Stopping once Port has passed 0xFFFF keeps a long run of digits from overflowing it: the
        // largest possible result is 655359.
        for (const WCHAR* Digit = Colon + 1; *Digit >= u'0' && *Digit <= u'9' && Port <= 0xFFFF; Digit++)
            Port = Port * 10 + (DWORD)(*Digit - u'0');
    }
    CopyText(outHost, ProxyHostChars, Value);
    if (outPort != nullptr)
        *outPort = Port == 0 ? ProxyDefaultPort : Port;
    return S_OK;
}

HRESULT SetProxyMap(const WCHAR* url, const WCHAR* host, DWORD port)
{
    if (host == nullptr) {
        HKEY Key = NULL;
        // Opened rather than created, so deleting from a missing key reports the error and leaves
        // no empty key behind.
        LSTATUS Error = RegOpenKeyExW(HKEY_CURRENT_USER, ProxyMapsKey, 0, KEY_SET_VALUE, &Key);
        if (Error == ERROR_SUCCESS) {
            Error = RegDeleteValueW(Key, url);
            RegCloseKey(Key);
        }
        return Win32Result(Error);
    }
    RegistryKey Maps(HKEY_CURRENT_USER, ProxyMapsKey);
    WString Value;
    if (port == 0 ? !Value.Assign(DirectEntry) : !Value.Format(u"%s:%d", host, port))
        return E_OUTOFMEMORY;
    LSTATUS Error = Maps.Create();
    if (Error == ERROR_SUCCESS)
        Maps.SetString(Value.GetText(), url);
    return Win32Result(Error);
}

HRESULT TestProxyConnection(const char* host, DWORD port)
{
    if (host == nullptr || host[0] == 0 || port == 0)
        return E_INVALIDARG;
    WSADATA Data;
    if (WSAStartup(MAKEWORD(2, 2), &Data) != 0)
        return (HRESULT)0x80070006;
    // From here each step runs only while Hr is a success, so the socket and the WSAStartup
    // reference are released in one place at the end.
    HRESULT Hr = S_OK;
    SOCKET Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET) {
        WSACleanup();
        return (HRESULT)0x80070006;    // E_HANDLE
    }
    sockaddr_in Local = {};
    Local.sin_family = AF_INET;
    if (bind(Socket, (const sockaddr*)&Local, sizeof Local) != 0)
        Hr = E_UNEXPECTED;
    sockaddr_in Peer = {};
    Peer.sin_family = AF_INET;
    Peer.sin_port = htons((u_short)port);
    if (SUCCEEDED(Hr)) {
        Peer.sin_addr.s_addr = inet_addr(host);
        // INADDR_NONE means the host was not dotted IPv4, so it is resolved by name.
        if (Peer.sin_addr.s_addr == INADDR_NONE) {
            hostent* Found = gethostbyname(host);
            if (Found == nullptr || Found->h_addr_list == nullptr || Found->h_addr_list[0] == nullptr)
                Hr = E_ACCESSDENIED;
            else
                memcpy(&Peer.sin_addr, Found->h_addr_list[0], sizeof Peer.sin_addr);
        }
    }
    if (SUCCEEDED(Hr) && connect(Socket, (const sockaddr*)&Peer, sizeof Peer) != 0) {
        int Error = WSAGetLastError();
        if (Error != WSAEWOULDBLOCK && Error != WSAEISCONN)
            Hr = E_FAIL;
    }
    closesocket(Socket);
    WSACleanup();
    return Hr;
}

HRESULT FindProxyForServer(const WCHAR* address, WCHAR* proxyUrl, DWORD proxyChars, WCHAR* host, DWORD* port)
{
    HRESULT Hr = DetectProxyForUrl(address, 1, proxyChars, ProxyHostChars, proxyUrl, host, port);
    // 1 is a direct connection: no proxy found.
    return Hr == 1 ? S_FALSE : Hr;
}

BOOL ProxyChoice_Decide(const WCHAR* baseUrl, WString& proxy, DWORD* result)
{
    const WCHAR* Marker = proxy.GetText();
    if (Marker == nullptr || Marker[0] != u'*')
        return FALSE;
    // Only the second character is tested: any text after a single '*' is ignored.
    if (Marker[1] != u'*') {
        *result = AutomaticProxy(baseUrl, proxy);
        return TRUE;
    }
    RegistryKey Network(HKEY_CURRENT_USER, NetworkKey);
    switch (Network.QueryDword(u"ProxyType", 0)) {
    case 0:
        *result = 0;
        break;
    case 1:
        *result = ManualProxy(Network, proxy);
        break;
    case 2:
        *result = AutomaticProxy(baseUrl, proxy);
        break;
    default:
        *result = 2;
        break;
    }
    return TRUE;
}
