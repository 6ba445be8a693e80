// The server-map sources: the client's registry server list seeded from the
// installation's first map, or the server-map library's store; loading
// them into the driver and finding single servers.
#include "netprovider/sources.h"

#include "support/comptr.h"
#include "support/texthelpers.h"

#include <initializer_list>

namespace {
// Holds the value Count and one subkey per server, named Server0, Server1 and so on.
const WCHAR* const ListKey = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers";
const WCHAR* const ParametersKey = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR* const NetworkPreferences = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
// Readers probe this many slots instead of stopping at Count, so a gap in the numbering does not
// hide later entries.
constexpr ULONG ListSlots = 64;

// Chooses the source for the functions below: true for the registry list, false for the store.
// PlvNp_LoadServerMaps sets the flag when it switches to the list.
bool ListMode() { return (PlvNp_Module.Flags & PLVNP_FLAG_MAPS_LOADED) != 0; }

// Path must have room for 128 characters. Index 3 gives the list key followed by "\Server3".
void EntryKey(ULONG Index, WCHAR* Path)
{
    _snwprintf(Path, 128, u"%ws\\Server%d", ListKey, (int)Index);
}

// Code is a four-bit field, taken from bits 4 to 7 of a list entry's State or bits 20 to 23 of a
// store server's session flags. Codes without a case, such as 3, add no flag.
ULONG LogonKind(ULONG Code)
{
    switch (Code) {
    case 1:
        return SERVERMAP_ACCESS_NTLM;
    case 2:
        return SERVERMAP_ACCESS_KERBEROS;
    case 4:
        return SERVERMAP_ACCESS_BASIC;
    case 5:
        return SERVERMAP_ACCESS_DIGEST;
    case 6:
        return SERVERMAP_ACCESS_SITEMINDER_FORM;
    default:
        return 0;
    }
}

// Builds the State value of a list entry: a logon code shifted left by four, where ReadEntry looks
// for it. 0x40 is read back as code 4, basic. The tests run in order, so with several bits set the
// first one wins: Access 0x11 gives 0x10.
DWORD StateOf(ULONG Access)
{
    return (Access & 0x1) ? 0x10 : (Access & 0x10) ? 0x40 : (Access & 0x20) ? 0x50 : (Access & 0x2) ? 0x20
           : (Access & 0x40)                       ? 0x60
                                                   : 0;
}

// One list entry as a map; FALSE for an entry without BaseURL.
bool ReadEntry(ULONG Index, const SysuserId* Key, PlvServerMap* Map)
{
    WCHAR Path[128];
    EntryKey(Index, Path);
    memset(Map, 0, sizeof *Map);
    if (PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"BaseURL", Map->ServerAddress, 128, u"") != ERROR_SUCCESS ||
        Map->ServerAddress[0] == 0)
        return false;
    PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"ServerName", Map->ServerName, 56, u"");
    // An entry without a name gets one derived from its address, since lookups go by ServerName.
    if (Map->ServerName[0] == 0)
        PlvNp_ServerNameFromUrl(Map->ServerAddress, Map->ServerName, 56);
    PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"Domain", Map->Domain, 40, u"");
    PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"Proxy", Map->ProxyAddress, 128, u"");
    PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"UserName", Map->UserName, 40, u"");
    // "?" marks a value that was not given, so it must not reach the driver as a user name.
    if (wcscmp(Map->UserName, u"?") == 0)
        Map->UserName[0] = 0;
    DWORD Life = PlvNp_ReadDword(HKEY_CURRENT_USER, Path, u"SessLife", 0);
    // 0 and everything from 0x7FFFFFFF up leave the flag clear. PlvNp_ServerMapFromStore applies
    // the same range.
    if (Life >= 1 && Life <= 0x7FFFFFFE)
        Map->AccessFlags |= 0x2000;
    // State 0x50 shifted right by four is 5, which LogonKind turns into digest.
    Map->AccessFlags |= LogonKind((PlvNp_ReadDword(HKEY_CURRENT_USER, Path, u"State", 0) >> 4) & 0xF);
    // 0x400 is the bit PlvNp_WriteServerList stores for a proxy in use. It counts only together
    // with an "http" address, so a leftover bit without a proxy has no effect.
    if ((PlvNp_ReadDword(HKEY_CURRENT_USER, Path, u"Data", 0) & 0x400) && wcsncmp(Map->ProxyAddress, u"http", 4) == 0)
        Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
    Map->Handle = PlvNp_ReadDword(HKEY_CURRENT_USER, Path, u"Handle", 0);
    // The user key is not part of the registry entry; it comes from the caller, who looked it up
    // for the current session.
    Map->SysuserId = *Key;
    return true;
}

// Equal nonzero handles are enough. Otherwise name, domain and user must all agree without regard
// to case, with an empty domain taken as "Lumavault", so "" and "lumavault" are the same.
// Different handles alone do not keep two entries apart.
bool SameEntry(const PlvServerMap* A, const PlvServerMap* B)
{
    if (A->Handle != 0 && A->Handle == B->Handle)
        return true;
    WCHAR DomainA[40], DomainB[40];
    PlvNp_CopyText(DomainA, 40, A->Domain[0] != 0 ? A->Domain : u"Lumavault");
    PlvNp_CopyText(DomainB, 40, B->Domain[0] != 0 ? B->Domain : u"Lumavault");
    return _wcsicmp(A->ServerName, B->ServerName) == 0 && _wcsicmp(DomainA, DomainB) == 0 &&
           _wcsicmp(A->UserName, B->UserName) == 0;
}

DWORD AddMap(const PlvServerMap* Map)
{
    ULONG Answer = 0;
    DWORD Out = sizeof Answer;
    return PlvNp_ControlDevice(IOCTL_PLVMRX_ADDMAP, Map, sizeof *Map, &Answer, &Out);
}

void DeleteMap(const PlvServerMap* Map)
{
    ULONG Answer = 0;
    DWORD Out = sizeof Answer;
    PlvNp_ControlDevice(IOCTL_PLVMRX_DELMAP, Map, sizeof *Map, &Answer, &Out);
}

// A getter's text into a field of a map.
template <SIZE_T Chars> HRESULT Get(PlvNpServer* S, HRESULT (PlvNpServer::*Getter)(WCHAR*, ULONG), WCHAR (&Field)[Chars],
                                    ULONG Limit = Chars)
{
    // Limit counts characters without the terminator: 39 on a 40-character field passes 40. Left
    // out, it equals Chars and the whole field size is passed.
    return (S->*Getter)(Field, Limit < Chars ? Limit + 1 : Chars);
}

// Maps can hold passwords, so they are wiped before their memory is released.
void FreeMaps(PlvServerMap* Maps, ULONG Count) { PlvNp_FreeWiped(Maps, Count * sizeof(PlvServerMap)); }

// A new store object, loaded; empty (with the failure in *Result) when it
// cannot be created or loaded.
LvComPtr<PlvNpStore> LoadedStore(HRESULT* Result)
{
    LvComPtr<PlvNpStore> Store;
    *Result = PlvNp_CreateStore(Store.Put());
    if (SUCCEEDED(*Result) && FAILED(*Result = Store->Load()))
        Store = nullptr;
    return Store;
}

// A text of a server read with its stored value undecorated.
void RawText(PlvNpServer* Server, HRESULT (PlvNpServer::*Getter)(WCHAR*, ULONG), WCHAR* Out, ULONG Chars)
{
    // Options stay in force on the server object, so the old ones are put back for later getters.
    // The getter's result is dropped; callers zero Out first, to have an empty text if it fails.
    ULONG Options = 0;
    Server->GetOptions(&Options);
    Server->SetOptions(Options | PLVNP_SERVER_OPTION_RAW);
    (Server->*Getter)(Out, Chars);
    Server->SetOptions(Options);
}
}

void PlvNp_NormalizeBaseAddress(WCHAR* Address, ULONG Chars)
{
    WCHAR* Cut = wcsstr(Address, u"/lvweb");
    if (Cut != nullptr) {
        Cut[1] = 0;
        return;
    }
    SIZE_T N = wcslen(Address);
    if (N != 0 && Address[N - 1] != u'/' && N + 1 < Chars) {
        Address[N] = u'/';
        Address[N + 1] = 0;
    }
}

// Returns 1 when no first map is configured, leaving Map untouched, and E_FAIL for an unusable
// address. As 1 is a success code, callers must compare with S_OK instead of using SUCCEEDED.
HRESULT PlvNp_ReadFirstMap(PlvServerMap* Map)
{
    if (PlvNp_ReadDword(HKEY_LOCAL_MACHINE, ParametersKey, u"MapFirstServer", 0) != 1)
        return 1;
    memset(Map, 0, sizeof *Map);
    WCHAR Text[128];
    if (PlvNp_ReadString(HKEY_LOCAL_MACHINE, ParametersKey, u"FirstMap.ServerAddress", Text, 128, nullptr) !=
            ERROR_SUCCESS ||
        wcscmp(Text, u"?") == 0 || wcsncmp(Text, u"http", 4) != 0 || wcsstr(Text, u"://") == nullptr)
        return E_FAIL;
    PlvNp_NormalizeBaseAddress(Text, 128);
    PlvNp_CopyText(Map->ServerAddress, 128, Text);
    // False for a missing, empty or "?" value. Out may still hold the "?" then, which is why each
    // fallback below overwrites the field.
    auto Value = [&](const WCHAR* Name, WCHAR* Out, ULONG Chars) {
        return PlvNp_ReadString(HKEY_LOCAL_MACHINE, ParametersKey, Name, Out, Chars, u"") == ERROR_SUCCESS &&
               Out[0] != 0 && wcscmp(Out, u"?") != 0;
    };
    if (!Value(u"FirstMap.ServerName", Map->ServerName, 56))
        PlvNp_ServerNameFromUrl(Map->ServerAddress, Map->ServerName, 56);
    if (!Value(u"FirstMap.Domain", Map->Domain, 40))
        PlvNp_CopyText(Map->Domain, 40, u"Lumavault");
    if (!Value(u"FirstMap.UserName", Map->UserName, 40))
        Map->UserName[0] = 0;
    WCHAR Proxy[128];
    bool Given = PlvNp_ReadString(HKEY_LOCAL_MACHINE, ParametersKey, u"FirstMap.ProxyAddress", Proxy, 128,
                                  u"") == ERROR_SUCCESS;
    if (Given && wcsncmp(Proxy, u"http", 4) == 0) {
        PlvNp_CopyText(Map->ProxyAddress, 128, Proxy);
        Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
    } else if (Given && (wcscmp(Proxy, u"auto-detect") == 0 || wcscmp(Proxy, u"?") == 0)) {
        // Needs ServerAddress, set above, to look up the proxy map and the bypass list. Any other
        // text in FirstMap.ProxyAddress leaves the map without a proxy.
        PlvNp_GetIeProxy(Map);
    }
    // The fixed handle lets PlvNp_FindListIndex recognise an entry written from an earlier first
    // map.
    Map->Handle = PLVNP_FIRST_MAP_HANDLE;
    PlvNp_GetUserKey(&Map->SysuserId);
    return S_OK;
}

// Returns the first entry with this name or, if there is none, Count, which PlvNp_WriteServerList
// takes as a request to append. With three entries and no match the answer is 3, the new Server3.
// It also changes the registry: see the handle step in the loop.
ULONG PlvNp_FindListIndex(const WCHAR* ServerName)
{
    DWORD Count = PlvNp_ReadDword(HKEY_CURRENT_USER, ListKey, u"Count", 0);
    ULONG Found = Count;
    for (ULONG i = 0; i < Count; i++) {
        WCHAR Path[128], Name[56];
        EntryKey(i, Path);
        PlvNp_ReadString(HKEY_CURRENT_USER, Path, u"ServerName", Name, 56, u"");
        bool Same = _wcsicmp(Name, ServerName) == 0;
        // An entry of another name that still has the first map's handle gets a new one. SameEntry
        // treats equal handles as the same server, so the old entry and the new first map would
        // otherwise be taken for one. This is also why the loop does not stop at a match.
        if (!Same && PlvNp_ReadDword(HKEY_CURRENT_USER, Path, u"Handle", 0) == PLVNP_FIRST_MAP_HANDLE) {
            HKEY Key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, Path, 0, KEY_SET_VALUE, &Key) == ERROR_SUCCESS) {
                DWORD Fresh = GetTickCount();
                PlvNp_WriteValue(Key, u"Handle", REG_DWORD, &Fresh, sizeof Fresh);
                RegCloseKey(Key);
            }
        }
        if (Same && Found == Count)
            Found = i;
    }
    return Found;
}

HRESULT PlvNp_WriteServerList(ULONG Index, const PlvServerMap* Map)
{
    DWORD Count = PlvNp_ReadDword(HKEY_CURRENT_USER, ListKey, u"Count", 0);
    // An index past the end becomes an append, so that writing leaves no gap in the numbering.
    if (Index > Count)
        Index = Count;
    WCHAR Path[128];
    EntryKey(Index, Path);
    HKEY Key;
    LSTATUS Status = RegCreateKeyExW(HKEY_CURRENT_USER, Path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &Key, nullptr);
    if (Status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Status);
    // Both helpers leave their result in Status, so the chain below stops at the first failure and
    // Status still holds it afterwards. The size is in bytes with the terminator: "abc" takes 8.
    auto Text = [&](const WCHAR* Name, const WCHAR* Value) {
        return Status = PlvNp_WriteValue(Key, Name, REG_SZ, Value, (DWORD)(wcsnlen(Value, 128) + 1) * 2);
    };
    auto Number = [&](const WCHAR* Name, DWORD Value) {
        return Status = PlvNp_WriteValue(Key, Name, REG_DWORD, &Value, sizeof Value);
    };
    // The zeroed copies are longer than the fields, so each text is terminated for the registry.
    // The limits are one above the field sizes, 57 for the 56 of ServerName.
    WCHAR Fields[5][129] = {};
    PlvNp_CopyText(Fields[0], 129, Map->ServerAddress);
    PlvNp_CopyText(Fields[1], 57, Map->ServerName);
    PlvNp_CopyText(Fields[2], 41, Map->Domain);
    PlvNp_CopyText(Fields[3], 129, Map->ProxyAddress);
    PlvNp_CopyText(Fields[4], 41, Map->UserName);
    if (Text(u"BaseURL", Fields[0]) == ERROR_SUCCESS && Text(u"ServerName", Fields[1]) == ERROR_SUCCESS &&
        Text(u"Domain", Fields[2]) == ERROR_SUCCESS && Text(u"Proxy", Fields[3]) == ERROR_SUCCESS &&
        Text(u"UserName", Fields[4]) == ERROR_SUCCESS && Number(u"State", StateOf(Map->AccessFlags)) == ERROR_SUCCESS &&
        Number(u"Data", (Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) ? 0x400 : 0) == ERROR_SUCCESS)
        Number(u"Handle", Map->Handle);
    RegCloseKey(Key);
    if (Status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Status);
    // Count is raised after the new entry has been written in full, so a failed write is not
    // counted. Replacing an existing entry leaves Count alone.
    if (Index == Count) {
        HKEY List;
        Status = RegOpenKeyExW(HKEY_CURRENT_USER, ListKey, 0, KEY_SET_VALUE, &List);
        if (Status == ERROR_SUCCESS) {
            DWORD More = Count + 1;
            Status = PlvNp_WriteValue(List, u"Count", REG_DWORD, &More, sizeof More);
            RegCloseKey(List);
        }
    }
    return HRESULT_FROM_WIN32(Status);
}

// Replaces whatever proxy the list entry carried with the installation's setting. A missing
// setting counts as "auto-detect"; a server named by a numeric address gets no proxy at all.
void PlvNp_GetFirstMapProxy(PlvServerMap* Map)
{
    WCHAR Proxy[128];
    PlvNp_ReadString(HKEY_LOCAL_MACHINE, ParametersKey, u"FirstMap.ProxyAddress", Proxy, 128, u"auto-detect");
    WCHAR Host[128];
    bool Named = PlvNp_UrlHost(Map->ServerAddress, Host, 128) && !PlvNp_IsDottedAddress(Host);
    if (Named && wcsncmp(Proxy, u"http", 4) == 0) {
        PlvNp_CopyText(Map->ProxyAddress, 128, Proxy);
        Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
        return;
    }
    if (Named && (wcscmp(Proxy, u"auto-detect") == 0 || wcscmp(Proxy, u"?") == 0)) {
        // Only a proxy the user's settings give is used.
        Map->AccessFlags &= ~SERVERMAP_ACCESS_HTTP_PROXY;
        PlvNp_GetIeProxy(Map);
        return;
    }
    // Flag and text are cleared together, so that the proxy read from the list entry does not
    // survive.
    Map->AccessFlags &= ~SERVERMAP_ACCESS_HTTP_PROXY;
    memset(Map->ProxyAddress, 0, sizeof Map->ProxyAddress);
}

// Brings the driver in line with the registry list: entries it lacks are added, then driver maps
// that no entry matched are considered for deletion. Maps that match are not sent again, so the
// driver's own state for them is kept.
HRESULT PlvNp_ImportServerList()
{
    HKEY List;
    // Opened just to see whether the list exists; without it the driver's maps are left alone.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ListKey, 0, KEY_QUERY_VALUE, &List) != ERROR_SUCCESS)
        return E_FAIL;
    RegCloseKey(List);
    SysuserId Key;
    if (!PlvNp_GetUserKey(&Key))
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_LOGON_SESSION);
    PlvServerMap* Driver = nullptr;
    ULONG DriverCount = PlvNp_GetUserServerMaps(&Key, &Driver);
    // One byte more than needed avoids a request for zero bytes when the driver has no maps. Only
    // matches are written to Kept, so the code relies on the memory starting out as zeros.
    auto* Kept = (BYTE*)PlvNp_Alloc(DriverCount + 1);
    auto* Entry = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Kept == nullptr || Entry == nullptr) {
        FreeMaps(Driver, DriverCount);
        PlvNp_Free(Kept);
        PlvNp_Free(Entry);
        return E_OUTOFMEMORY;
    }
    HRESULT Result = S_OK;
    DWORD Count = PlvNp_ReadDword(HKEY_CURRENT_USER, ListKey, u"Count", 0), Handled = 0;
    // Ends after Count usable entries, not at index Count: with Count 2 and entries at Server0 and
    // Server2, slots 0 to 2 are read.
    for (ULONG i = 0; i < ListSlots && Handled < Count; i++) {
        if (!ReadEntry(i, &Key, Entry))
            continue;
        Handled++;
        bool Matched = false;
        // Runs through all the driver's maps without stopping, so that every map matching the
        // entry is marked as kept.
        for (ULONG d = 0; d < DriverCount; d++)
            if (SameEntry(&Driver[d], Entry)) {
                Kept[d] = 1;
                Matched = true;
            }
        if (!Matched) {
            DWORD Error = AddMap(Entry);
            if (Error != ERROR_SUCCESS) {
                Result = HRESULT_FROM_WIN32(Error);
                break;
            }
        }
        PlvNp_SendHostEntry(Entry);
    }
    for (ULONG d = 0; d < DriverCount; d++) {
        if (Kept[d])
            continue;
        // Read with memcpy from a fixed byte offset in the map, so a change to the layout of
        // PlvServerMap has to be reflected here.
        ULONG Words[2];
        memcpy(Words, (const BYTE*)&Driver[d] + 1232, sizeof Words);
        bool Either = Words[0] != 0 || Words[1] != 0;
        // An unmatched map goes if its login failed and one of the words is nonzero, or if it has
        // no outcome flags and both words are zero. A map with outcome flags but no failed login
        // therefore stays, although the list no longer has it.
        if (((Driver[d].StateFlags & SERVERMAP_STATE_LOGIN_FAILED) && Either) ||
            (!(Driver[d].StateFlags & SERVERMAP_STATE_OUTCOMES) && !Either))
            DeleteMap(&Driver[d]);
    }
    PlvNp_FreeWiped(Entry, sizeof *Entry);
    PlvNp_Free(Kept);
    FreeMaps(Driver, DriverCount);
    return Result;
}

// E_INVALIDARG means no entry matched. Out and Register are independent: a caller may want the
// map, its registration in the driver, or both.
HRESULT PlvNp_FindListServer(const WCHAR* ServerName, const WCHAR* Domain, BOOL Register, PlvServerMap* Out)
{
    SysuserId Key;
    if (!PlvNp_GetUserKey(&Key))
        return E_FAIL;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Result = E_INVALIDARG;
    for (ULONG i = 0; i < ListSlots; i++) {
        if (!ReadEntry(i, &Key, Map) || _wcsicmp(Map->ServerName, ServerName) != 0)
            continue;
        // Domains are compared only if both sides have one: a request for "Sales" also accepts an
        // entry with an empty domain.
        if (Domain != nullptr && Domain[0] != 0 && Map->Domain[0] != 0 && _wcsicmp(Map->Domain, Domain) != 0)
            continue;
        PlvNp_GetFirstMapProxy(Map);
        Result = S_OK;
        // Copied before registration, so Out holds the map found even if the driver then refuses
        // it.
        if (Out != nullptr)
            memcpy(Out, Map, sizeof *Map);
        if (Register) {
            DWORD Error = AddMap(Map);
            Result = Error == ERROR_SUCCESS ? PlvNp_SendHostEntry(Map) : HRESULT_FROM_WIN32(Error);
        }
        break;
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}

// Server's options are changed during the reads and restored each time, so the object can go on
// being used. Failures in the first reads end the function with Map partly filled; callers should
// use it only on success.
HRESULT PlvNp_ServerMapFromStore(PlvServerMap* Map, PlvNpServer* Server, const SysuserId* Key, BOOL WithProxy)
{
    memset(Map, 0, sizeof *Map);
    ULONG Id = 0, Session = 0, Options = 0;
    BOOL ReadOnly = FALSE;
    HRESULT Result;
    if (FAILED(Result = Server->GetInstanceId(&Id)) || FAILED(Result = Server->GetSessionFlags(&Session)) ||
        FAILED(Result = Server->GetReadOnly(&ReadOnly)) || FAILED(Result = Server->GetOptions(&Options)))
        return Result;
    Map->Handle = Id;
    if (ReadOnly)
        Map->StateFlags |= SERVERMAP_STATE_KEEP;
    // Name and password are wanted as stored, without decoration; the address, domain and user
    // name are read under the server's own options.
    Server->SetOptions(Options | PLVNP_SERVER_OPTION_RAW);
    Result = Get(Server, &PlvNpServer::GetName, Map->ServerName, 55);
    if (SUCCEEDED(Result))
        Result = Get(Server, &PlvNpServer::GetPassword, Map->Password, 39);
    // Restored before Result is tested, so that a failed read does not leave the object in raw
    // mode.
    Server->SetOptions(Options);
    if (FAILED(Result) || FAILED(Result = Get(Server, &PlvNpServer::GetLumavaultAddress, Map->ServerAddress, 127)) ||
        FAILED(Result = Get(Server, &PlvNpServer::GetDomain, Map->Domain, 39)) ||
        FAILED(Result = Get(Server, &PlvNpServer::GetUserName, Map->UserName, 39)))
        return Result;
    PlvNp_DefaultDomain(Map);
    // The callers in this file pass FALSE and ask for the proxy later, once they know the server
    // is one they will use.
    if (WithProxy)
        PlvNp_GetProxyForServer(Map, Server);
    Map->SysuserId = *Key;
    LONG Life = 0;
    if (SUCCEEDED(Server->GetConnectionParam(23, &Life)) && Life >= 1 && Life <= 0x7FFFFFFE)
        Map->AccessFlags |= 0x2000;
    else
        Map->AccessFlags &= ~0x2000u;
    if (Session & 0x2000) {
        // Session flags 0x00402000 have bit 0x2000 set and 4 in bits 20 to 23, which LogonKind
        // turns into basic.
        Map->AccessFlags |= LogonKind((Session >> 20) & 0xF);
        if (Session & 0x4000)
            Map->AccessFlags |= 0x1000;
        // With the alternate option the same getters fill the separate WwwAuth fields. Their
        // results are not checked, so a missing second logon does not fail the map.
        Server->SetOptions(Options | PLVNP_SERVER_OPTION_ALTERNATE | PLVNP_SERVER_OPTION_RAW);
        Get(Server, &PlvNpServer::GetName, Map->WwwAuthRealm, 39);
        Get(Server, &PlvNpServer::GetDomain, Map->WwwAuthDomain, 39);
        Get(Server, &PlvNpServer::GetUserName, Map->WwwAuthUserName, 39);
        Get(Server, &PlvNpServer::GetPassword, Map->WwwAuthPassword, 39);
        Server->SetOptions(Options);
    } else if (Session & 0x4000) {
        Map->AccessFlags |= 0x1000;
    }
    return S_OK;
}

// Returns 1, a success code, when the preferences lead to no usable proxy. Whether a proxy applies
// is told by the HTTP_PROXY flag in the map, not by the result.
HRESULT PlvNp_GetProxyForServer(PlvServerMap* Map, PlvNpServer* Server)
{
    bool UseProxy = false;
    HRESULT Result = 1;
    switch (PlvNp_ReadDword(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyType", 0)) {
    case 2: {
        LONG Switch = 0;
        if (SUCCEEDED(Server->GetConnectionParam(30, &Switch)) && Switch == 0) {
            // The choice is left to the server object: its proxy settings are changed first, then
            // the outcome is read back from it. The changes remain on the object.
            Server->SetProxyAddress(u"*");
            Server->SetUseProxy(2);
            LONG Use = 0;
            Server->GetUseProxy(&Use);
            UseProxy = Use != 0;
            Result = Server->GetProxyAddress(Map->ProxyAddress, 128);
        }
        break;
    }
    case 1: {
        WCHAR Host[129];
        PlvNp_ReadString(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyHost", Host, 129, u"");
        DWORD Port = PlvNp_ReadDword(HKEY_CURRENT_USER, NetworkPreferences, u"ProxyPort", 8000);
        if (Host[0] != 0 && Port != 0) {
            _snwprintf(Map->ProxyAddress, 128, u"http://%ws:%d", Host, (int)Port);
            Map->ProxyAddress[127] = 0;
            UseProxy = true;
            Result = S_OK;
        }
        break;
    }
    case 0:
        Result = S_OK;
        break;
    default:
        break;
    }
    // The flag is worked out afresh, so an old one does not survive. It needs both a decision for
    // the proxy and an address starting with "http".
    Map->AccessFlags &= ~SERVERMAP_ACCESS_HTTP_PROXY;
    if (UseProxy && wcsncmp(Map->ProxyAddress, u"http", 4) == 0)
        Map->AccessFlags |= SERVERMAP_ACCESS_HTTP_PROXY;
    return Result;
}

HRESULT PlvNp_FindSourceServer(const WCHAR* ServerName, const WCHAR* Domain, BOOL Register, PlvServerMap* Out)
{
    if (ListMode())
        return PlvNp_FindListServer(ServerName, Domain, Register, Out);
    SysuserId Key;
    if (!PlvNp_GetUserKey(&Key))
        return E_FAIL;
    HRESULT Result;
    LvComPtr<PlvNpStore> Store = LoadedStore(&Result);
    if (!Store)
        return E_UNEXPECTED;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    // E_INVALIDARG doubles as "not found yet": the loop runs while Result has this value, and it
    // is the answer if no server matches. Without memory for Map the loop is not entered.
    Result = Map == nullptr ? E_OUTOFMEMORY : E_INVALIDARG;
    ULONG Length = 0;
    Store->GetLength(&Length);
    Store->Reset();
    LvComPtr<PlvNpServer> Server;
    while (Map != nullptr && Result == E_INVALIDARG && Store->Next(Server.Put()) == S_OK) {
        // A server that cannot be read ends the search with E_FAIL, even if a later one would have
        // matched.
        if (FAILED(PlvNp_ServerMapFromStore(Map, Server.Get(), &Key, FALSE))) {
            Result = E_FAIL;
        } else if (_wcsicmp(Map->ServerName, ServerName) == 0 &&
                   (Domain == nullptr || Domain[0] == 0 || Map->Domain[0] == 0 || _wcsicmp(Map->Domain, Domain) == 0)) {
            PlvNp_GetProxyForServer(Map, Server.Get());
            Result = S_OK;
            if (Out != nullptr)
                memcpy(Out, Map, sizeof *Map);
            if (Register) {
                DWORD Error = AddMap(Map);
                Result = Error == ERROR_SUCCESS ? PlvNp_SendHostEntry(Map) : HRESULT_FROM_WIN32(Error);
            }
        }
        // Releases this server before the pointer is handed to Next again through Put.
        Server.Reset();
    }
    PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    return Result;
}

// Decides the source of the maps. With desktop integration off and the user environment sent, it
// switches to the registry list, seeds that from the first map and imports it. Otherwise it
// compares the store with the driver's maps, adds what is new or changed and deletes what the
// store no longer has.
HRESULT PlvNp_LoadServerMaps()
{
    if (ListMode())
        return PlvNp_ImportServerList();
    if (!PlvNp_IsDesktopIntegrationOn() && SUCCEEDED(PlvNp_SendUserEnvironment())) {
        // From here on ListMode is true, so later calls go straight to the import and do not seed
        // the first map again.
        PlvNp_Module.Flags |= PLVNP_FLAG_MAPS_LOADED;
        auto* First = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
        if (First == nullptr)
            return E_OUTOFMEMORY;
        HRESULT Result = S_OK;
        // An entry of the same name is overwritten, otherwise the map is appended. With no first
        // map configured or a bad address the list is imported as it stands.
        if (PlvNp_ReadFirstMap(First) == S_OK)
            Result = PlvNp_WriteServerList(PlvNp_FindListIndex(First->ServerName), First);
        PlvNp_FreeWiped(First, sizeof *First);
        return FAILED(Result) ? Result : PlvNp_ImportServerList();
    }
    SysuserId Key;
    if (!PlvNp_GetUserKey(&Key))
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_LOGON_SESSION);
    PlvServerMap* Driver = nullptr;
    ULONG DriverCount = PlvNp_GetUserServerMaps(&Key, &Driver);
    HRESULT Result;
    LvComPtr<PlvNpStore> Store = LoadedStore(&Result);
    if (!Store) {
        FreeMaps(Driver, DriverCount);
        return Result;
    }
    auto* Kept = (BYTE*)PlvNp_Alloc(DriverCount + 1);
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    Result = Kept == nullptr || Map == nullptr ? E_OUTOFMEMORY : S_OK;
    Store->Reset();
    LvComPtr<PlvNpServer> Server;
    while (Result == S_OK && Store->Next(Server.Put()) == S_OK) {
        Result = PlvNp_ServerMapFromStore(Map, Server.Get(), &Key, FALSE);
        bool Matched = false, Changed = false;
        for (ULONG d = 0; SUCCEEDED(Result) && d < DriverCount; d++) {
            PlvServerMap& D = Driver[d];
            // Looser than SameEntry: an equal server name is enough here, whatever the domain and
            // user.
            if (!((Map->Handle != 0 && D.Handle == Map->Handle) || _wcsicmp(D.ServerName, Map->ServerName) == 0))
                continue;
            Matched = true;
            Kept[d] = 1;
            // Only the bits in 0x1100 are compared, so differences in other access flags do not
            // cause a map to be sent again.
            if ((D.AccessFlags & 0x1100) != (Map->AccessFlags & 0x1100)) {
                D.AccessFlags = (D.AccessFlags & ~0x1100u) | (Map->AccessFlags & 0x1100);
                Changed = true;
            }
            if (D.ServerAddress[0] == 0 && Map->ServerAddress[0] != 0) {
                memcpy(D.ServerAddress, Map->ServerAddress, sizeof D.ServerAddress);
                Changed = true;
            }
            for (auto Field : {&PlvServerMap::Domain, &PlvServerMap::UserName})
                if ((D.*Field)[0] == 0 && (Map->*Field)[0] != 0) {
                    memcpy(D.*Field, Map->*Field, sizeof(D.*Field));
                    Changed = true;
                }
        }
        if (SUCCEEDED(Result) && (!Matched || Changed)) {
            // The map was read without its proxy, so that is added now, just for maps about to be
            // sent. What goes to the driver is the store's map, not the driver's copy D.
            PlvNp_GetProxyForServer(Map, Server.Get());
            DWORD Error = AddMap(Map);
            if (Error != ERROR_SUCCESS)
                Result = HRESULT_FROM_WIN32(Error);
        }
        Server.Reset();
    }
    // Protected maps stay although the store does not know them. The test of Kept covers the case
    // where its allocation failed.
    for (ULONG d = 0; Kept != nullptr && d < DriverCount; d++)
        if (!Kept[d] && !(Driver[d].AccessFlags & SERVERMAP_ACCESS_PROTECTED))
            DeleteMap(&Driver[d]);
    PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    PlvNp_Free(Kept);
    FreeMaps(Driver, DriverCount);
    return Result;
}

// Works with the store alone; in list mode it answers E_FAIL. On success *Token is a newly made
// narrow copy that passes to the caller; in all other cases it is null.
HRESULT PlvNp_FindStoreServer(const WCHAR* ServerName, char** Token)
{
    *Token = nullptr;
    if (ListMode())
        return E_FAIL;
    HRESULT Result;
    LvComPtr<PlvNpStore> Store = LoadedStore(&Result);
    if (!Store)
        return E_UNEXPECTED;
    Result = E_INVALIDARG;
    Store->Reset();
    LvComPtr<PlvNpServer> Server;
    while (Result == E_INVALIDARG && Store->Next(Server.Put()) == S_OK) {
        WCHAR Name[57] = {}, Text[1024] = {};
        RawText(Server.Get(), &PlvNpServer::GetName, Name, 57);
        // A server of the right name whose token cannot be read is passed over, and the search
        // goes on.
        if (_wcsicmp(Name, ServerName) == 0 && SUCCEEDED(Server->GetAuthToken(Text, 1024))) {
            *Token = Wide_ToNarrowCopy(Text, CP_ACP);
            Result = *Token != nullptr ? S_OK : E_OUTOFMEMORY;
            // The wide text still holds the token after the copy, so it is wiped from the stack.
            explicit_bzero(Text, sizeof Text);
        }
        Server.Reset();
    }
    return Result;
}

// Carries the password of the driver's map for this UNC name over to the matching store server and
// saves the store. The name must have both a server and a share.
HRESULT PlvNp_SyncStoreServer(const WCHAR* RemoteName)
{
    WCHAR Server[PLVNP_SERVER_CHARS], Share[PLVNP_SHARE_CHARS];
    SysuserId Key;
    if (PlvNp_ParseUncServerShare(RemoteName, Server, Share, PLVNP_SHARE_CHARS) == 0 || Share[0] == 0 ||
        !PlvNp_GetUserKey(&Key))
        return E_INVALIDARG;
    USHORT Index;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(PlvNp_FindMapIndex(&Key, MAPSELECT_UNC, RemoteName, &Index)) ||
        !PlvNp_GetServerMapByIndex(&Key, Index, Map)) {
        PlvNp_FreeWiped(Map, sizeof *Map);
        return E_INVALIDARG;
    }
    HRESULT Result;
    LvComPtr<PlvNpStore> Store = LoadedStore(&Result);
    if (!Store) {
        PlvNp_FreeWiped(Map, sizeof *Map);
        return E_UNEXPECTED;
    }
    Result = E_INVALIDARG;
    Store->Reset();
    LvComPtr<PlvNpServer> Item;
    while (Result == E_INVALIDARG && Store->Next(Item.Put()) == S_OK) {
        ULONG Id = 0;
        // Maps built from the store have the server's instance id as their handle, so the two can
        // be compared directly.
        if (SUCCEEDED(Item->GetInstanceId(&Id)) && Id == Map->Handle) {
            if (Map->Password[0] != 0) {
                Item->SetPassword(Map->Password);
            } else {
                WCHAR Stored[41] = {};
                // Without a password in the driver's map the stored one is read raw and set again,
                // so that saving does not replace it with an empty one.
                RawText(Item.Get(), &PlvNpServer::GetPassword, Stored, 41);
                Item->SetPassword(Stored);
                explicit_bzero(Stored, sizeof Stored);
            }
            // Set before the attempt, so a failed Protect or Save is reported; it also ends the
            // loop, which runs only while Result is E_INVALIDARG.
            Result = E_FAIL;
            if (SUCCEEDED(Store->Protect())) {
                if (SUCCEEDED(Store->Save()))
                    Result = S_OK;
                // Has to follow each successful Protect, whether or not the save worked.
                Store->Unprotect();
            }
        }
        Item.Reset();
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}
