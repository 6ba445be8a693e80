/*
 * Breaks a server URL into scheme, host, port and path, settles which proxy reaches it, and
 * derives the machine's names for the server from its host. ApplyToServerMap writes the address
 * into a record, calling ResolveProxy on the way. MakeFolderNames reads host, secure flag and user
 * name back from such a record, so the record must be filled first. ReadFirstServerMap and
 * PresetUserName supply the URL, domain and user name from the installer's registry key and the
 * Windows logon.
 */
#include "servermap/accessparams.h"

#include "servermap/autoproxy.h"
#include "servermap/proxymaps.h"

#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/valueenum.h"
#include "support/wstring.h"
#include "support/winethelper.h"

#include "win32/win32case.h"

#include <string>

namespace {
const WCHAR NetworkPreferencesKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR InstallerKey[] = u"Software\\Pelam\\Lumavault Client\\Installer";
const WCHAR HostAliasesKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases";
// Used both as the fallback for a missing registry value and as the port left out of the proxy
// URL; it must stay equal to the initial proxyPort in the header.
constexpr DWORD DefaultProxyPort = 8000;
constexpr UINT DisplayNameFormat = 5520;    // "%s (%s)"
constexpr int FirstServerChars = 256;
constexpr int UserNameChars = 80;

// Folds A to Z only, so the length and all positions stay those of the input; SpellProductName
// relies on that.
std::u16string Lower(std::u16string text)
{
    for (WCHAR& C : text)
        if (C >= u'A' && C <= u'Z')
            C = (WCHAR)(C - u'A' + u'a');
    return text;
}

// A decimal port of 1 to 65535 and nothing else; 0 otherwise.
DWORD PortNumber(const std::u16string& text)
{
    // Five digits give at most 99999, so the sum below cannot overflow; the last line then refuses
    // 65536 and above.
    if (text.empty() || text.size() > 5)
        return 0;
    DWORD Port = 0;
    for (WCHAR C : text) {
        if (C < u'0' || C > u'9')
            return 0;
        Port = Port * 10 + (DWORD)(C - u'0');
    }
    return Port <= 0xFFFF ? Port : 0;
}

std::u16string Upper(const std::u16string& text)
{
    std::u16string Out(text);
    if (!Out.empty())
        CharUpperBuffW(Out.data(), (DWORD)Out.size());
    return Out;
}

// Every case-insensitive "lumavault" written as "Lumavault".
void SpellProductName(std::u16string& name)
{
    const std::u16string Product = u"lumavault";
    // Folded is searched while name is changed. Both spellings have nine characters, so the
    // positions found stay right for name.
    std::u16string Folded = Lower(name);
    for (size_t At = Folded.find(Product); At != std::u16string::npos; At = Folded.find(Product, At + Product.size()))
        name.replace(At, Product.size(), u"Lumavault");
}

// The display or work-folder name: the format with the name and the user,
// or the name alone; cut to capacity - 1 characters.
void NameWithUser(const WCHAR* format, const std::u16string& name, const WCHAR* userName, bool withUser,
                  WCHAR* out, int capacity)
{
    // An empty user name takes the plain name, which avoids a result such as "Files ()".
    if (withUser && userName[0] != 0)
        WString_FormatBuffer(out, (SIZE_T)capacity, format, name.c_str(), userName);
    else
        Wide_CopyN(name.c_str(), capacity, out);
}
}

int LvServerAccessParams::ApplyToServerMap(ServerMapRecord& record)
{
    WCHAR SchemeText[40] = {}, HostText[128] = {}, PathText[128] = {};
    if (!Url_Split(url, SchemeText, HostText, PathText))
        return 0;
    std::u16string Path(PathText);
    // Keeps only what precedes the server's web pages: "/site/lvweb/login" becomes "/site", and
    // "/lvweb" becomes empty and later "/". The second marker is tried only when the first is
    // absent.
    size_t Cut = Path.find(u"/lvweb");
    if (Cut == std::u16string::npos)
        Cut = Path.find(u"/lvcgi/lv.py");
    if (Cut != std::u16string::npos)
        Path.resize(Cut);

    std::u16string Scheme = Lower(SchemeText);
    bool Secure;
    if (Scheme.find(u"https://") != std::u16string::npos)
        Secure = true;
    else if (Scheme.find(u"http://") != std::u16string::npos)
        Secure = false;
    else
        return 0;
    DWORD Port = Secure ? 443 : 80;
    std::u16string Host(HostText);
    // The host is stored without its port. A colon with nothing after it is refused too, since
    // PortNumber gives 0 for empty text.
    size_t Colon = Host.find(u':');
    if (Colon != std::u16string::npos) {
        Port = PortNumber(Host.substr(Colon + 1));
        if (Port == 0)
            return 0;
        Host.resize(Colon);
    }

    if (Path.empty())
        Path = u"/";
    else if (Path[0] != u'/')
        Path.insert(0, u"/");
    WCHAR Base[128] = {};
    bool DefaultPort = Port == (Secure ? 443u : 80u);
    if (DefaultPort)
        WString_FormatBuffer(Base, 128, Secure ? u"https://%s%s" : u"http://%s%s", Host.c_str(), Path.c_str());
    else
        WString_FormatBuffer(Base, 128, Secure ? u"https://%s:%d%s" : u"http://%s:%d%s", Host.c_str(), Port,
                             Path.c_str());
    size_t BaseLength = wcslen(Base);
    // "/site" ends up as "/site/", while a bare "/" is already complete. The length test keeps
    // room for both the slash and the terminator.
    if (Path.size() > 1 && BaseLength > 0 && Base[BaseLength - 1] != u'/' && BaseLength + 1 < 128) {
        Base[BaseLength] = u'/';
        Base[BaseLength + 1] = 0;
    }

    // Must run before the proxy URL is built, because it may set useProxy, proxyHost and
    // proxyPort.
    ResolveProxy();
    WCHAR Proxy[128] = {};
    if (useProxy) {
        if (proxyPort == 0 || proxyPort == DefaultProxyPort)
            WString_FormatBuffer(Proxy, 128, u"http://%s", proxyHost);
        else
            WString_FormatBuffer(Proxy, 128, u"http://%s:%d", proxyHost, proxyPort);
    }

    // With an empty host both flags stay false, although the record is still written and 1
    // returned.
    complete = false;
    changed = false;
    if (!Host.empty()) {
        // Compared before the copies below overwrite the old values. The secure flag needs no test
        // of its own, since the scheme is part of the base URL.
        changed = wcscmp(Host.c_str(), record.host) != 0 || wcscmp(Base, record.url) != 0 ||
                  wcscmp(Proxy, record.proxyUrl) != 0 || (record.useProxy != 0) != useProxy;
        complete = Base[0] != 0 && (!useProxy || Proxy[0] != 0);
    }
    Wide_CopyN(Host.c_str(), 128, record.host);
    Wide_CopyN(Base, 128, record.url);
    Wide_CopyN(Proxy, 128, record.proxyUrl);
    record.reservedFlag = 0;
    record.useProxy = useProxy ? 1 : 0;
    record.secure = Secure ? 1 : 0;
    return 1;
}

void LvServerAccessParams::ResolveProxy()
{
    if (proxyResolved)
        return;
    // Set before the work, so a failed attempt is not repeated; a later change of url has no
    // effect until the flag is cleared.
    proxyResolved = true;
    if (proxyHost[0] != 0)
        return;
    WCHAR Host[ProxyHostChars] = {};
    DWORD Port = 0;
    // A map that answers ends the search even with port 0, which then means a direct connection.
    if (FindProxyMap(url, NULL, 0, Host, &Port) == S_OK) {
        Wide_CopyN(Host, 128, proxyHost);
        proxyPort = Port;
        useProxy = proxyPort != 0;
        return;
    }
    AutoProxyHelper Helper(url);
    if (Helper.IsHostAddressLiteral()) {
        useProxy = false;
        return;
    }
    // Once automatic detection is wanted, the manual preferences are not consulted, even when
    // detection fails; useProxy then keeps its earlier value.
    if (Helper.IsAutoProxyWanted()) {
        if (Helper.ReadIEConfig() && Helper.GetProxyForServer(NULL, 0, Host, ProxyHostChars, &Port) == S_OK) {
            Wide_CopyN(Host, 128, proxyHost);
            proxyPort = Port;
            useProxy = true;
        }
        return;
    }
    RegistryKey Preferences(HKEY_CURRENT_USER, NetworkPreferencesKey);
    if (Preferences.QueryDword(u"ProxyType", 2) != 1)
        return;
    Preferences.QueryStringOrEmpty(u"ProxyHost", 128, proxyHost);
    proxyPort = Preferences.QueryDword(u"ProxyPort", DefaultProxyPort);
    useProxy = proxyHost[0] != 0 && proxyPort != 0;
}

int ReadFirstServerMap(LvServerAccessParams& params)
{
    RegistryKey Installer(HKEY_LOCAL_MACHINE, InstallerKey);
    WCHAR Url[FirstServerChars] = {};
    if (Installer.QueryString(u"FirstServerMap.BaseURL", FirstServerChars, Url) != ERROR_SUCCESS)
        return 0;
    size_t Length = wcslen(Url);
    if (Length > 0 && Url[Length - 1] != u'/' && Length + 1 < FirstServerChars) {
        Url[Length] = u'/';
        Url[Length + 1] = 0;
    }
    Wide_CopyN(Url, 128, params.url);
    if (wcslen(params.url) <= 10)
        return 0;
    WCHAR Domain[80] = {};
    if (Installer.QueryString(u"FirstServerMap.Domain", 80, Domain) == ERROR_SUCCESS)
        Wide_CopyN(Domain, 80, params.domain);
    return 1;
}

int PresetUserName(ServerMapRecord& record)
{
    // A missing value reads as 0, so the Windows name is preset unless the installer says
    // otherwise.
    if (RegistryKey(HKEY_LOCAL_MACHINE, InstallerKey).QueryDword(u"FirstServerMap.AskUserName", 0) != 0)
        return 0;
    WCHAR Name[UserNameChars] = {};
    DWORD Chars = UserNameChars;
    if (!GetUserNameW(Name, &Chars))
        return 0;
    Wide_CopyN(Name, UserNameChars, record.userName);
    return 1;
}

int MakeFolderNames(LvServerFolderParams& params, const ServerMapRecord& record, bool requireName)
{
    StrValueEnumerator Labels(u'.', record.host);
    if (Labels.GetCount() == 0)
        return 0;
    // Labels count from 1. Host "files.example.com" gives "FilesExample"; a single label such as
    // "files" keeps its case, apart from the product name.
    std::u16string Base(Labels.GetAt(1));
    if (Labels.GetCount() >= 2) {
        std::u16string Second(Labels.GetAt(2));
        if (!Base.empty())
            Base[0] = Upper(Base.substr(0, 1))[0];
        if (!Second.empty())
            Second[0] = Upper(Second.substr(0, 1))[0];
        Base += Second;
    }
    SpellProductName(Base);

    if (params.networkName[0] == 0) {
        WCHAR Alias[56] = {};
        // The result is ignored because Alias starts empty and a missing value leaves it so. An
        // alias is taken as it is, without the "SSL-" prefix.
        RegistryKey(HKEY_LOCAL_MACHINE, HostAliasesKey).QueryString(record.host, 56, Alias);
        if (Alias[0] != 0) {
            Wide_CopyN(Alias, 56, params.networkName);
        } else {
            std::u16string Name = record.secure ? u"SSL-" : u"";
            Name += Base.empty() ? std::u16string(record.host) : Base;
            Wide_CopyN(Name.c_str(), 56, params.networkName);
        }
    }
    // Tested only now, so networkName may already be filled when 0 is returned.
    if (Base.empty() && requireName)
        return 0;

    bool WithUser = LVClientRegistryKey(u"LvSvrMap\\Settings").QueryDword(u"CanAddUsernameToFolder", 1) != 0;
    if (params.displayName[0] == 0) {
        WString Format;
        if (!Format.LoadModuleResourceText(DisplayNameFormat))
            return 0;
        NameWithUser(Format.GetText(), params.networkName, record.userName, WithUser, params.displayName, 260);
    }
    if (params.wipFolder[0] == 0) {
        NameWithUser(u"%s_%s", Upper(Base), record.userName, WithUser, params.wipFolder, 40);
        // Control characters, spaces and characters Windows forbids in file names become "_". The
        // loop stops at the terminator, which wcschr would otherwise find as a match.
        for (WCHAR* C = params.wipFolder; *C != 0; C++)
            if (*C <= u' ' || wcschr(u":\\/*?\"<>|", *C) != NULL)
                *C = u'_';
        size_t Length = wcslen(params.wipFolder);
        // At most 35 characters plus "_SSL" and its terminator fill the 40 exactly; a longer name
        // goes without the suffix.
        if (record.secure && Length < 36)
            memcpy(params.wipFolder + Length, u"_SSL", 5 * sizeof(WCHAR));
    }
    return 1;
}

// The work folder needs at least four characters. An empty base name with user "a" on a plain http
// server gives "_a", which fails here.
bool IsValid(const LvServerFolderParams& params)
{
    return params.networkName[0] != 0 && params.displayName[0] != 0 && wcslen(params.wipFolder) > 3;
}

int ReadBrowserCookie(const WCHAR* url, WString& text)
{
    WInetHelper WinInet(WInetNeed::Settings);
    if (!WinInet.Load())
        return 1;
    DWORD Chars = 0;
    // The first call has no buffer and only asks for the size, so "insufficient buffer" is the one
    // answer that means a cookie exists.
    if (WinInet.InternetGetCookieW(url, NULL, NULL, &Chars) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        Chars == 0)
        return 1;
    WCHAR* Buffer = text.Reserve(Chars);
    if (Buffer == NULL)
        return 1;
    if (!WinInet.InternetGetCookieW(url, NULL, Buffer, &Chars)) {
        // The second call can still fail, for instance when the cookie has gone meanwhile; the
        // caller then gets no partly filled text.
        text.Clear();
        return 1;
    }
    return 0;
}
