// Server names of \\PLV@ paths, the driver's server maps, their
// registration, host entries and folder maps of item-handle shares.
#include "netprovider/plvnp.h"
#include "netprovider/sources.h"

namespace {
const WCHAR* const AliasKey = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases";
const WCHAR* const HistoryKey = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\History";

// Appends Text[0, Count) to Out within Chars; FALSE when it does not fit.
bool Append(WCHAR* Out, ULONG Chars, ULONG& Length, const WCHAR* Text, SIZE_T Count)
{
    if (Length + Count >= Chars)
        return false;
    memcpy(Out + Length, Text, Count * sizeof(WCHAR));
    Length += (ULONG)Count;
    Out[Length] = 0;
    return true;
}
bool Append(WCHAR* Out, ULONG Chars, ULONG& Length, const WCHAR* Text)
{
    return Append(Out, Chars, Length, Text, wcslen(Text));
}

bool HasSslPrefix(const WCHAR* Part)
{
    return wcsncmp(Part, u"ssl-", 4) == 0 || wcsncmp(Part, u"SSL-", 4) == 0;
}

// The selector of FINDMAP or GETFOLDERMAP for a name.
PlvMapSelector* NewSelector(const SysuserId* Key, ULONG LookupFlags, const WCHAR* Name, DWORD* Size)
{
    SIZE_T Chars = wcslen(Name);
    *Size = (DWORD)(48 + 2 * Chars);
    auto* S = (PlvMapSelector*)PlvNp_Alloc(*Size);
    if (S == nullptr)
        return nullptr;
    S->SysuserId = *Key;
    S->LookupFlags = LookupFlags;
    memcpy(S->Name, Name, (Chars + 1) * sizeof(WCHAR));
    return S;
}
}

ULONG PlvNp_ParseUncServerShare(const WCHAR* Path, WCHAR* Server, WCHAR* Share, ULONG ShareChars)
{
    if (Path == nullptr)
        return 0;
    const WCHAR* At = wcschr(Path, u'@');
    if (At == nullptr || At - Path < 3 || _wcsnicmp(At - 3, u"PLV", 3) != 0)
        return 0;
    const WCHAR* Start = At + 1;
    const WCHAR* End = wcschr(Start, u'\\');
    SIZE_T N = End != nullptr ? (SIZE_T)(End - Start) : wcslen(Start);
    if (N == 0 || N >= PLVNP_SERVER_CHARS)
        return 0;
    memcpy(Server, Start, N * sizeof(WCHAR));
    Server[N] = 0;
    if (Share != nullptr && ShareChars != 0) {
        Share[0] = 0;
        if (End != nullptr) {
            const WCHAR* ShareEnd = wcschr(End + 1, u'\\');
            SIZE_T S = ShareEnd != nullptr ? (SIZE_T)(ShareEnd - End - 1) : wcslen(End + 1);
            if (S >= ShareChars)
                return 0;
            memcpy(Share, End + 1, S * sizeof(WCHAR));
            Share[S] = 0;
        }
    }
    return (ULONG)(N * sizeof(WCHAR));
}

ULONG PlvNp_GetUncShare(const WCHAR* Path, WCHAR* Share, ULONG ShareChars)
{
    WCHAR Server[PLVNP_SERVER_CHARS];
    if (PlvNp_ParseUncServerShare(Path, Server, Share, ShareChars) == 0) {
        if (ShareChars != 0)
            Share[0] = 0;
        return 0;
    }
    return (ULONG)wcslen(Share);
}

ULONG PlvNp_GetUncShareLength(const WCHAR* Path)
{
    WCHAR Share[MAX_PATH];
    return PlvNp_GetUncShare(Path, Share, MAX_PATH);
}

BOOL PlvNp_HasPlvUncPrefix(const WCHAR* Name)
{
    if (Name == nullptr)
        return FALSE;
    const WCHAR* Rest = PlvNp_IsPlvUncName(Name);
    if (Rest == nullptr && PlvNp_PrefixCompare(Name, u"PLV@", 4) == 0)
        Rest = Name + 4;
    return Rest != nullptr && *Rest != 0 && wcschr(Rest, u'\\') == nullptr;
}

BOOL PlvNp_IsHandleComponent(const WCHAR* Component)
{
    return PlvNp_PrefixCompare(Component, u"Collection-", 11) == 0 ||
           PlvNp_PrefixCompare(Component, u"Workspace-", 10) == 0;
}

ULONG PlvNp_ServerNameFromUrl(const WCHAR* Url, WCHAR* Host, ULONG HostChars)
{
    const WCHAR* Start = Url != nullptr ? wcsstr(Url, u"://") : nullptr;
    if (Start == nullptr)
        return 0;
    Start += 3;
    const WCHAR* End = wcschr(Start, u':');
    if (End == nullptr)
        End = wcschr(Start, u'/');
    if (End == nullptr || (ULONG)(End - Start) >= HostChars)
        return 0;
    memcpy(Host, Start, (SIZE_T)(End - Start) * sizeof(WCHAR));
    Host[End - Start] = 0;
    return (ULONG)(End - Start);
}

WCHAR* PlvNp_ResolveHostAlias(const WCHAR* Host, ULONG Length)
{
    if (Length >= 40)
        return nullptr;
    WCHAR Copy[40], Name[256];
    memcpy(Copy, Host, Length * sizeof(WCHAR));
    Copy[Length] = 0;
    const WCHAR* Found = PlvNp_FindValueByData(HKEY_LOCAL_MACHINE, AliasKey, Copy, Name, 256);
    return Found != nullptr ? PlvNp_DupWide(Found) : nullptr;
}

ULONG PlvNp_NormalizeServerUrl(const WCHAR* ServerPart, WCHAR* Url, ULONG UrlChars, WCHAR* Host, ULONG HostChars)
{
    bool Https = HasSslPrefix(ServerPart);
    const WCHAR* Rest = Https ? ServerPart + 4 : ServerPart;
    const WCHAR* Underscore = wcschr(Rest, u'_');
    const WCHAR* Tilde = wcschr(Underscore != nullptr ? Underscore : Rest, u'~');
    const WCHAR* HostEnd = Underscore != nullptr ? Underscore : Tilde != nullptr ? Tilde : Rest + wcslen(Rest);
    if (UrlChars != 0)
        Url[0] = 0;
    if (HostEnd == Rest)
        return 0;
    // The port and path texts keep their leading "_"/":" and "~"/"/".
    const WCHAR *HostText = Rest, *PortText = Underscore, *PathText = Tilde;
    SIZE_T HostLength = (SIZE_T)(HostEnd - Rest);
    SIZE_T PortLength = PortText == nullptr ? 0 : (SIZE_T)((Tilde != nullptr ? Tilde : PortText + wcslen(PortText)) - PortText);
    SIZE_T PathLength = PathText == nullptr ? 0 : wcslen(PathText);
    WCHAR* Alias = PlvNp_ResolveHostAlias(HostText, (ULONG)HostLength);
    if (Alias != nullptr) {
        HostText = Alias;
        const WCHAR* Colon = wcschr(Alias, u':');
        const WCHAR* Slash = wcschr(Alias, u'/');
        HostLength = (SIZE_T)((Colon != nullptr ? Colon : Slash != nullptr ? Slash : Alias + wcslen(Alias)) - Alias);
        if (Colon != nullptr) {
            const WCHAR* PortEnd = wcschr(Colon, u'/');
            PortText = Colon;
            PortLength = (SIZE_T)((PortEnd != nullptr ? PortEnd : Colon + wcslen(Colon)) - Colon);
            if (PortEnd != nullptr) {
                PathText = PortEnd;
                PathLength = wcslen(PortEnd);
            }
        } else if (Slash != nullptr) {
            PathText = Slash;
            PathLength = wcslen(Slash);
            if (PathLength > 1 && Slash[PathLength - 1] == u'/')
                PathLength--;
        }
    }
    ULONG Length = 0;
    Url[0] = 0;
    bool Fits = Append(Url, UrlChars, Length, Https ? u"https://" : u"http://") &&
                Append(Url, UrlChars, Length, HostText, HostLength);
    if (Fits && PortLength > 1)
        Fits = Append(Url, UrlChars, Length, u":") && Append(Url, UrlChars, Length, PortText + 1, PortLength - 1);
    if (Fits && PathLength > 1) {
        if (PathLength == 4 && _wcsnicmp(PathText + 1, u"~lv", 3) == 0)
            Fits = Append(Url, UrlChars, Length, u"/lumavault");
        else
            Fits = Append(Url, UrlChars, Length, u"/") &&
                   Append(Url, UrlChars, Length, PathText + 1, PathLength - 1);
    }
    Fits = Fits && Append(Url, UrlChars, Length, u"/");
    if (Fits && Host != nullptr && HostLength < HostChars) {
        memcpy(Host, HostText, HostLength * sizeof(WCHAR));
        Host[HostLength] = 0;
    }
    PlvNp_Free(Alias);
    if (!Fits) {
        if (UrlChars != 0)
            Url[0] = 0;
        return 0;
    }
    return Length;
}

BOOL PlvNp_FillServerAddress(PlvServerMap* Map)
{
    const WCHAR* Name = Map->ServerName;
    if (wcschr(Name, u'~') == nullptr && wcschr(Name, u'_') == nullptr) {
        bool Https = HasSslPrefix(Name);
        WCHAR Host[56];
        PlvNp_CopyText(Host, 56, Https ? Name + 4 : Name);
        WCHAR* Alias = PlvNp_ResolveHostAlias(Host, (ULONG)wcslen(Host));
        if (Alias != nullptr) {
            PlvNp_CopyText(Host, 56, Alias);
            PlvNp_Free(Alias);
        }
        DWORD Count = PlvNp_ReadDword(HKEY_CURRENT_USER, HistoryKey, u"Count", 0);
        for (DWORD i = 0; i < Count; i++) {
            WCHAR Value[16], Item[256];
            _snwprintf(Value, 16, u"Item-%d", (int)i);
            if (PlvNp_ReadString(HKEY_CURRENT_USER, HistoryKey, Value, Item, 256, nullptr) != ERROR_SUCCESS)
                continue;
            const WCHAR* Scheme = wcsstr(Item, u"://");
            if (Scheme == nullptr || (Https && _wcsnicmp(Item, u"https", 5) != 0))
                continue;
            const WCHAR* ItemHost = Scheme + 3;
            const WCHAR* HostEnd = wcschr(ItemHost, u'/');
            SIZE_T HostLength = HostEnd != nullptr ? (SIZE_T)(HostEnd - ItemHost) : wcslen(ItemHost);
            if (HostLength == 0 || _wcsnicmp(Host, ItemHost, HostLength) != 0)
                continue;
            WCHAR* Cut = wcsstr(Item, u"/lvweb");
            if (Cut == nullptr)
                Cut = wcsstr(Item, u"/lvcgi/lv.py");
            if (Cut != nullptr)
                Cut[1] = 0;
            return PlvNp_CopyText(Map->ServerAddress, 128, Item);
        }
    }
    return PlvNp_NormalizeServerUrl(Name, Map->ServerAddress, 128, nullptr, 0) != 0;
}

void PlvNp_DefaultDomain(PlvServerMap* Map)
{
    if (Map->Domain[0] == 0)
        PlvNp_CopyText(Map->Domain, 40, u"Lumavault");
}

HRESULT PlvNp_FindMapIndex(const SysuserId* Key, ULONG LookupFlags, const WCHAR* Name, USHORT* Index)
{
    DWORD Size;
    PlvMapSelector* Selector = NewSelector(Key, LookupFlags, Name, &Size);
    if (Selector == nullptr)
        return E_OUTOFMEMORY;
    USHORT Found = 0;
    DWORD Out = sizeof Found;
    DWORD Error = PlvNp_ControlDevice(IOCTL_PLVMRX_FINDMAP, Selector, Size, &Found, &Out);
    PlvNp_Free(Selector);
    if (Error != ERROR_SUCCESS || Out < sizeof Found)
        return E_INVALIDARG;
    *Index = Found;
    return S_OK;
}

BOOL PlvNp_GetServerMapByIndex(const SysuserId* Key, USHORT Index, PlvServerMap* Map)
{
    BYTE Input[34];
    memcpy(Input, &Index, 2);
    memcpy(Input + 2, Key, sizeof *Key);
    DWORD Out = sizeof *Map;
    if (PlvNp_ControlDevice(IOCTL_PLVMRX_GETMAP, Input, sizeof Input, Map, &Out) != ERROR_SUCCESS ||
        Out < sizeof *Map)
        return FALSE;
    PlvNp_DefaultDomain(Map);
    if (Map->ProxyAddress[0] == 0)
        Map->AccessFlags &= ~SERVERMAP_ACCESS_HTTP_PROXY;
    return TRUE;
}

ULONG PlvNp_GetUserServerMaps(const SysuserId* Key, PlvServerMap** Maps)
{
    *Maps = nullptr;
    ULONG Count = 0;
    DWORD Out = sizeof Count;
    if (PlvNp_ControlDevice(IOCTL_PLVMRX_COUNTMAPS, Key, sizeof *Key, &Count, &Out) != ERROR_SUCCESS)
        return 0;
    Count &= 0xFFFF;
    if (Count == 0)
        return 0;
    BYTE Input[34] = {};
    memcpy(Input + 2, Key, sizeof *Key);
    auto* List = (PlvServerMap*)PlvNp_Alloc(Count * sizeof(PlvServerMap));
    if (List == nullptr)
        return 0;
    Out = Count * sizeof(PlvServerMap);
    if (PlvNp_ControlDevice(IOCTL_PLVMRX_GETMAPLIST, Input, sizeof Input, List, &Out) != ERROR_SUCCESS) {
        PlvNp_FreeWiped(List, Count * sizeof(PlvServerMap));
        return 0;
    }
    ULONG Whole = Out / sizeof(PlvServerMap);
    if (Whole == 0) {
        PlvNp_FreeWiped(List, Count * sizeof(PlvServerMap));
        return 0;
    }
    *Maps = List;
    return Whole;
}

HRESULT PlvNp_FindServerMap(const WCHAR* Path, BOOL Refresh, PlvServerMap* Map)
{
    WCHAR Server[PLVNP_SERVER_CHARS];
    SysuserId Key;
    if (PlvNp_ParseUncServerShare(Path, Server, nullptr, 0) == 0 || !PlvNp_GetUserKey(&Key))
        return E_INVALIDARG;
    USHORT Index;
    if (FAILED(PlvNp_FindMapIndex(&Key, MAPSELECT_SERVER_NAME, Server, &Index)) ||
        !PlvNp_GetServerMapByIndex(&Key, Index, Map))
        return E_INVALIDARG;
    if (!Refresh)
        return S_OK;
    HRESULT Result = S_OK;
    PlvServerMap* Source = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Source != nullptr &&
        PlvNp_FindSourceServer(Map->ServerName, Map->Domain, FALSE, Source) == S_OK) {
        ULONG Before = Map->AccessFlags, State = Map->StateFlags;
        Map->AccessFlags |= Source->AccessFlags & 0x1000;
        Map->AccessFlags = (Map->AccessFlags & ~0xFFu) | (Source->AccessFlags & 0xFF);
        Map->StateFlags = (Map->StateFlags & ~SERVERMAP_STATE_KEEP) | (Source->StateFlags & SERVERMAP_STATE_KEEP);
        Map->AccessFlags = (Map->AccessFlags & ~SERVERMAP_ACCESS_HTTP_PROXY) |
                           (Source->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
        bool ProxyChanged = _wcsicmp(Map->ProxyAddress, Source->ProxyAddress) != 0;
        if (ProxyChanged)
            memcpy(Map->ProxyAddress, Source->ProxyAddress, sizeof Map->ProxyAddress);
        if (Before != Map->AccessFlags || State != Map->StateFlags || ProxyChanged)
            Result = 1;
    }
    PlvNp_FreeWiped(Source, sizeof(PlvServerMap));
    if (FAILED(PlvNp_SendHostEntry(Map)))
        Result = 1;
    return Result;
}

HRESULT PlvNp_SendHostEntry(const PlvServerMap* Map)
{
    const WCHAR* Url = (Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) ? Map->ProxyAddress : Map->ServerAddress;
    WCHAR Entry[300];
    int Error = 0;
    ULONG Chars = PlvNp_ResolveHost(Url, Entry, 300, &Error);
    if (Chars == 0)
        return Error == 0 ? S_OK : Error == 10050 || Error == 11001 || Error == 11004 ? E_ACCESSDENIED : E_FAIL;
    DWORD Out = 0;
    PlvNp_ControlDevice(IOCTL_PLVMRX_SETHOSTADDR, Entry, Chars * sizeof(WCHAR), nullptr, &Out);
    return S_OK;
}

HRESULT PlvNp_RegisterServerMap(HWND Window, const WCHAR* RemoteName, const WCHAR* User, const WCHAR* Password,
                                DWORD ConnectFlags)
{
    (void)Window;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Result = E_INVALIDARG;
    WCHAR Share[PLVNP_SHARE_CHARS];
    if (PlvNp_ParseUncServerShare(RemoteName, Map->ServerName, Share, PLVNP_SHARE_CHARS) != 0 &&
        PlvNp_FillServerAddress(Map) && PlvNp_GetUserKey(&Map->SysuserId)) {
        PlvNp_GetIeProxy(Map);
        Map->Handle = GetTickCount();
        PlvNp_FillMapLogon(Map, User, Password, ConnectFlags);
        ULONG Answer = 0;
        DWORD Out = sizeof Answer;
        Result = PlvNp_ControlDevice(IOCTL_PLVMRX_ADDMAP, Map, sizeof *Map, &Answer, &Out) == ERROR_SUCCESS
                     ? PlvNp_SendHostEntry(Map)
                     : E_FAIL;
    }
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}

BOOL PlvNp_ServerUrlForPath(const WCHAR* Path, WCHAR* Url, ULONG UrlBytes)
{
    WCHAR Server[PLVNP_SERVER_CHARS];
    if (PlvNp_ParseUncServerShare(Path, Server, nullptr, 0) == 0)
        return FALSE;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return FALSE;
    BOOL Done;
    if (PlvNp_FindSourceServer(Server, nullptr, FALSE, Map) != S_OK) {
        memset(Map, 0, sizeof *Map);
        if (PlvNp_NormalizeServerUrl(Server, Map->ServerAddress, 128, nullptr, 0) == 0) {
            PlvNp_FreeWiped(Map, sizeof *Map);
            return FALSE;
        }
        PlvNp_GetFirstMapProxy(Map);
    }
    Done = PlvNp_CopyText(Url, UrlBytes / sizeof(WCHAR),
                          (Map->AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY) ? Map->ProxyAddress : Map->ServerAddress);
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Done;
}

HRESULT PlvNp_AddFolderMap(ULONG MapHandle, const WCHAR* HandleText, const WCHAR* DisplayName)
{
    SIZE_T NameBytes = wcslen(DisplayName) * sizeof(WCHAR);
    SIZE_T HandleChars = wcslen(HandleText);
    if (HandleChars >= PLV_MAP_HANDLE_CHARS)
        return E_INVALIDARG;
    DWORD Size = (DWORD)(PLV_MAP_FIXED_SIZE + NameBytes);
    auto* Record = (PlvFolderMap*)PlvNp_Alloc(Size);
    if (Record == nullptr)
        return E_OUTOFMEMORY;
    Record->Size = Size;
    if (!PlvNp_GetUserKey(&Record->SysuserId)) {
        PlvNp_Free(Record);
        return E_ACCESSDENIED;
    }
    Record->Flags = PLV_FOLDERMAP_SHARE;
    Record->MapHandle = MapHandle;
    memcpy(Record->ObjectHandle, HandleText, HandleChars * sizeof(WCHAR));
    memcpy(Record->DisplayName, DisplayName, NameBytes);
    ULONG Answer = 0;
    DWORD Out = sizeof Answer;
    DWORD Error = PlvNp_ControlDevice(IOCTL_PLVMRX_ADDFOLDERMAP, Record, Size, &Answer, &Out);
    PlvNp_Free(Record);
    if (Error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Error);
    return Answer == 0 ? 1 : S_OK;
}

HRESULT PlvNp_MapHandleFolder(HWND Window, const WCHAR* RemoteName, const WCHAR* Share)
{
    (void)Window;
    (void)Share;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Result = PlvNp_FindServerMap(RemoteName, FALSE, Map);
    WCHAR Again[PLVNP_SHARE_CHARS];
    if (SUCCEEDED(Result))
        Result = PlvNp_GetUncShare(RemoteName, Again, PLVNP_SHARE_CHARS) == 0
                     ? E_UNEXPECTED
                     : PlvNp_AddFolderMap(Map->Handle, Again, Again);
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}
