/*
 * Removes stored logons for mapped servers from the Windows credential store, the registry and the
 * driver's cache. A server can have two generic credentials: one named PLV@ plus the map name, and
 * one for the web gateway, whose target is built from the server address and the authentication
 * method. Some operations work on a single server, others walk the maps of a store. The cleanup of
 * obsolete entries goes the other way: it lists the user's credentials and asks for each candidate
 * whether a drive map still accounts for it.
 */
#include "console/credentials.h"

#include "console/networkdrive.h"
#include "console/serverstore.h"
#include "cred/cred.h"
#include "crt/crt.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include <string>
#include <vector>

namespace {

constexpr LONG ParamWebAuthMethod = 0;
constexpr SHORT DriveMapFolderType = 1;
// Size of a host buffer in characters, terminator included; callers of ParseServerHostPort must
// supply at least this much.
constexpr ULONG HostChars = 128;
constexpr ULONG SchemeChars = 40;
constexpr const WCHAR* ClientKey = u"Software\\Pelam\\Lumavault Client";

// A failed read gives 0, the value for which the functions below skip the gateway credential.
LONG MethodOf(IServer* Server)
{
    LONG Method = 0;
    if (FAILED(Server->get_ConnectionParam(ParamWebAuthMethod, &Method)))
        return 0;
    return Method;
}

std::u16string AddressOf(IServer* Server)
{
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    // A null string becomes an empty one, as std::u16string must not be built from a null pointer.
    return Address.Get() != NULL ? std::u16string(Address.Get()) : std::u16string();
}

// 0, or the last error on failure.
DWORD DeleteTarget(const WCHAR* Target)
{
    return CredDeleteW(Target, CRED_TYPE_GENERIC, 0) ? 0 : GetLastError();
}

bool StartsWithNoCase(const WCHAR* Text, const WCHAR* Prefix)
{
    size_t N = wcslen(Prefix);
    return wcslen(Text) >= N && _wcsnicmp(Text, Prefix, N) == 0;
}


}

// Splits the server address into host, port and scheme. For scheme https and the rest
// alpha:8443/docs, the name is cut at the slash to alpha:8443, and the colon then splits it into
// host alpha and port 8443, with Secure TRUE. Host is filled only on success and is empty on
// false, but Port and Secure may have been set by then, so they count only when the result is
// true.
bool ParseServerHostPort(IServer* Server, WCHAR* Host, ULONG* Port, BOOL* Secure)
{
    Host[0] = 0;
    std::u16string Address = AddressOf(Server);
    size_t Mark = Address.find(u"://");
    if (Mark == std::u16string::npos || Mark + 3 >= SchemeChars)
        return false;
    std::u16string Scheme = Address.substr(0, Mark + 3);
    size_t End = Address.find(u'/', Mark + 3);
    std::u16string Name = Address.substr(Mark + 3, End == std::u16string::npos ? std::u16string::npos : End - Mark - 3);
    // Cutting to 127 characters leaves room for the terminator in the caller's buffer.
    if (Name.size() >= HostChars)
        Name.resize(HostChars - 1);
    if (_wcsicmp(Scheme.c_str(), u"http://") == 0) {
        *Port = 80;
        *Secure = FALSE;
    } else if (_wcsicmp(Scheme.c_str(), u"https://") == 0) {
        *Port = 443;
        *Secure = TRUE;
    } else {
        return false;
    }
    size_t Colon = Name.find(u':');
    if (Colon != std::u16string::npos) {
        *Port = 0;
        // An explicit port replaces the scheme's default; reading stops at the first character
        // that is not a digit.
        for (size_t i = Colon + 1; i < Name.size() && Name[i] >= u'0' && Name[i] <= u'9'; i++)
            *Port = *Port * 10 + (ULONG)(Name[i] - u'0');
        Name.resize(Colon);
    }
    if (Name.empty())
        return false;
    memcpy(Host, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
    return true;
}

// A server whose Imported value is 1 is spared once: the value becomes 2, 1 is returned and no
// credential is touched. The next call finds 2 and goes on to delete. Failed deletions are only
// logged; the result is the driver's answer.
HRESULT ClearCredentialCache(ProtoFrame* Frame, IServer* Server)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ClearCredentialCache");
    LONG Method = MethodOf(Server);
    LONG Session = 0;
    Server->get_SessionFlags(&Session);
    std::u16string Entry = u"LVKVT\\Servers\\Server";
    // Only the low byte of the session flags numbers the key: 0x0103 gives Server3.
    std::string Number = std::to_string(Session & 0xFF);
    Entry.append(Number.begin(), Number.end());
    // The key keeps the path it was given.
    std::u16string EntryPath = std::u16string(ClientKey) + u"\\" + Entry;
    RegistryKey Imported(HKEY_CURRENT_USER, EntryPath.c_str());
    if (Imported.QueryDword(u"Imported", 0) == 1) {
        // The read opened the key for reading only.
        Imported.Close();
        Imported.SetDword(u"Imported", 2);
        return 1;
    }
    std::u16string Target = u"PLV@" + GetServerMapName(Server);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"CredDelete.1: TargetServer=%s, AuthMethod=%d", Target.c_str(), Method);
    if (DWORD Error = DeleteTarget(Target.c_str()))
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Failed: ErrorCode=%d", Error);
    WCHAR Gateway[GatewayTargetChars];
    if (Method > 0 && BuildGatewayCredTargetW(AddressOf(Server).c_str(), Method, Gateway) > 0) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"CredDelete.2: TargetHost=%s", Gateway);
        if (DWORD Error = DeleteTarget(Gateway))
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Failed: ErrorCode=%d", Error);
    }
    return Frame->MrxClearCredCache(Server);
}

// The result reflects the PLV@ credential alone; the outcome for the web credential goes only to
// the log.
HRESULT DeleteServerCredentials(ProtoFrame* Frame, IServer* Server)
{
    LONG Method = MethodOf(Server);
    std::u16string Target = u"PLV@" + GetServerMapName(Server);
    DWORD Error = DeleteTarget(Target.c_str());
    Frame->LogFormat(DRVUILOG_DRIVER, u"CredDelete returned %d for LV cred '%s'", Error, Target.c_str());
    WCHAR Gateway[GatewayTargetChars];
    // The deletion happens while the log arguments are evaluated, so the log call cannot be
    // removed without losing it.
    if (Method != 0 && BuildGatewayCredTargetW(AddressOf(Server).c_str(), Method, Gateway) > 0)
        Frame->LogFormat(DRVUILOG_DRIVER, u"CredDelete returned %d for web cred '%s'", DeleteTarget(Gateway), Gateway);
    // Wraps the Win32 code as an HRESULT: ERROR_NOT_FOUND, 1168 or 0x490, becomes 0x80070490. A
    // credential that was not there is therefore reported as a failure.
    return Error == 0 ? S_OK : (HRESULT)((Error & 0xFFFF) | 0x80070000);
}

// Deletes the gateway credentials of the drive maps and leaves their PLV@ credentials in place.
// Single deletions that fail do not change the result, which is that of loading the store.
HRESULT SystemCredman_ResetWWWCred(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"SystemCredman_ResetWWWCred");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Word = 0;
    HRESULT Result = Store->Load(&Word);
    if (FAILED(Result) || Word != 0)
        return Result;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType)
            return true;
        LONG Method = MethodOf(Server);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"%s (AuthMethod=%X)", GetServerMapName(Server).c_str(), Method);
        WCHAR Gateway[GatewayTargetChars];
        if (Method != 0 && BuildGatewayCredTargetW(AddressOf(Server).c_str(), Method, Gateway) > 0)
            Frame->LogFormat(DRVUILOG_PROGRAM, u"CredDelete returned %d for '%s'", DeleteTarget(Gateway), Gateway);
        return true;
    });
    return Result;
}

// With ByName, Target is a bare map name without the PLV@ prefix; otherwise it is a complete
// gateway target. Both comparisons ignore case, and only drive maps count.
int IsMappedServerCredTarget(IStore* Store, const WCHAR* Target, BOOL ByName)
{
    bool InUse = false;
    ForEachServerMap(Store, [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType)
            return true;
        if (ByName) {
            // Plain assignment is enough because the walk ends at the first match, so a later map
            // cannot reset it.
            InUse = _wcsicmp(GetServerMapName(Server).c_str(), Target) == 0;
            return !InUse;
        }
        std::u16string Address = AddressOf(Server);
        // Every known method is tried, not just the map's current one, so a credential saved under
        // another method still counts as in use.
        for (const GatewayMethodSuffix& S : GatewayMethodSuffixes) {
            WCHAR Built[GatewayTargetChars];
            if (BuildGatewayCredTargetW(Address.c_str(), S.Method, Built) > 0 && _wcsicmp(Built, Target) == 0)
                InUse = true;
        }
        return !InUse;
    });
    return InUse ? 1 : 0;
}

HRESULT SystemCredman_ClearObsoleteLVCreds(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"SystemCredman_ClearObsoleteLVCreds");
    // Without the store every credential would count as obsolete.
    LvComPtr<IStore> Store;
    // Starts at -1 so that a word left unset by Load stops the cleanup.
    LONG Word = -1;
    if (FAILED(CreateServerStore(Store.Put())) || FAILED(Store->Load(&Word)) || Word != 0)
        return S_OK;
    DWORD Count = 0;
    PCREDENTIALW* Credentials = NULL;
    if (!CredEnumerateW(NULL, 0, &Count, &Credentials))
        return S_OK;
    // Holds copies of the names, because the originals lie in the block that CredFree releases
    // before the deletions start.
    std::vector<std::u16string> Obsolete;
    for (DWORD i = 0; i < Count; i++) {
        const CREDENTIALW* C = Credentials[i];
        if (C->Type != CRED_TYPE_GENERIC || C->TargetName == NULL)
            continue;
        const WCHAR* Target = C->TargetName;
        // The 4 skips the prefix: PLV@Archive is kept only while a drive map is named Archive.
        // Generic credentials with neither the prefix nor the gateway mark are left alone.
        if (StartsWithNoCase(Target, u"PLV@")) {
            if (!IsMappedServerCredTarget(Store.Get(), Target + 4, TRUE))
                Obsolete.push_back(Target);
        } else if (wcsstr(Target, GatewayTargetMark) != NULL) {
            if (!IsMappedServerCredTarget(Store.Get(), Target, FALSE))
                Obsolete.push_back(Target);
        }
    }
    CredFree(Credentials);
    for (size_t i = 0; i < Obsolete.size(); i++)
        Frame->LogFormat(DRVUILOG_PROGRAM, u"%d) %s; CredDelete=%d", (int)(i + 1), Obsolete[i].c_str(),
                         DeleteTarget(Obsolete[i].c_str()));
    return S_OK;
}

// Returns 1 and removes nothing while a map in Store uses the same host. Server must already be
// gone from Store, or it would match itself.
HRESULT ClearAuthMap(ProtoFrame* Frame, IStore* Store, IServer* Server)
{
    WCHAR Host[HostChars];
    ULONG Port = 0;
    BOOL Secure = FALSE;
    // A host with a backslash would name another key than its own.
    if (!ParseServerHostPort(Server, Host, &Port, &Secure) || wcschr(Host, u'\\') != NULL)
        return E_UNEXPECTED;
    bool Shared = false;
    ForEachServerMap(Store, [&](IServer* Other) {
        WCHAR OtherHost[HostChars];
        ULONG OtherPort = 0;
        BOOL OtherSecure = FALSE;
        // Only the hosts are compared, so maps on alpha:80 and alpha:8443 share one.
        Shared = ParseServerHostPort(Other, OtherHost, &OtherPort, &OtherSecure) && _wcsicmp(OtherHost, Host) == 0;
        return !Shared;
    });
    if (Shared)
        return 1;
    if (Secure) {
        std::u16string UserKey = std::u16string(ClientKey) + u"\\LvOstra\\User\\" + Host;
        SHDeleteKeyW(HKEY_CURRENT_USER, UserKey.c_str());
    }
    HKEY AuthMap = NULL;
    std::u16string MapKey = std::u16string(ClientKey) + u"\\LvOstra\\Settings\\AuthMap";
    if (RegOpenKeyExW(HKEY_CURRENT_USER, MapKey.c_str(), 0, KEY_SET_VALUE, &AuthMap) == ERROR_SUCCESS) {
        // The value is named by the full address, whereas the user key above goes by host alone.
        RegDeleteValueW(AuthMap, AddressOf(Server).c_str());
        RegCloseKey(AuthMap);
    }
    return S_OK;
}
