// The router's capability, enumeration and name entry points.
#include "netprovider/plvnp.h"
#include "netprovider/sources.h"

#include <utility>

namespace {
const WCHAR* const OfflineComment = u"View and edit files offline when your PC is disconnected from Lumavault.";

// One share in a server's list. Both name fields count their terminator, so they hold 55 and 31
// characters. The comment is a separate allocation owned by the entry.
struct ShareEntry {
    WCHAR Server[56];
    WCHAR Share[32];
    WCHAR* Comment;
};

// The state behind an enumeration handle. Next remembers the position between calls to
// NPEnumResource. NPOpenEnum does not set Next, Shares or SharesBuilt, so the walk depends on
// PlvNp_Alloc returning zeroed memory.
struct EnumState {
    SysuserId Key;
    DWORD Scope, Type, Usage;
    PlvNpList* Shares;
    bool SharesBuilt;
    ULONG Next;
    WCHAR Comment[260];
    WCHAR RemoteName[260];
};

// Frees the comment before the entry that points to it. Lists from PlvNp_EnumServerShares have to
// be released with this function, or the comments would leak.
void FreeShare(void* Entry)
{
    auto* E = (ShareEntry*)Entry;
    PlvNp_Free(E->Comment);
    PlvNp_Free(E);
}

ShareEntry* ShareAt(PlvNpList* List, ULONG Index)
{
    void* Item = nullptr;
    return PlvNp_ListGet(List, Index, &Item) == S_OK ? (ShareEntry*)Item : nullptr;
}

// A list that was not created counts as empty, so loops over it simply do not run.
ULONG ShareCount(PlvNpList* List) { return List != nullptr ? List->Count : 0; }

// Packs records from the buffer's start and their strings from its end
// down; a record that does not fit adds its shortfall to *Size.
struct Packer {
    BYTE* Buffer;
    DWORD Size;
    DWORD RecordsEnd = 0;
    DWORD StringsStart;

    Packer(void* B, DWORD S) : Buffer((BYTE*)B), Size(S), StringsStart(S) {}

    // Put and Record do not test for room themselves, so a record and its strings have to be
    // measured together and checked here before the first of them is written.
    bool Fits(DWORD Needed) const { return StringsStart - RecordsEnd >= Needed; }
    // Meaningful only after Fits has said no; otherwise the unsigned subtraction wraps. With 200
    // bytes free and 240 needed it gives 40.
    DWORD Shortfall(DWORD Needed) const { return Needed - (StringsStart - RecordsEnd); }
    LPWSTR Put(const WCHAR* Text)
    {
        DWORD Bytes = (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR);
        StringsStart -= Bytes;
        // Rounds down to an even offset, so strings stay aligned even in a buffer of odd size: 101
        // less 10 bytes is 91, which becomes 90.
        StringsStart &= ~1u;
        memcpy(Buffer + StringsStart, Text, Bytes);
        return (LPWSTR)(Buffer + StringsStart);
    }
    NETRESOURCEW* Record()
    {
        auto* R = (NETRESOURCEW*)(Buffer + RecordsEnd);
        // Fields the caller does not fill stay null or 0, such as the local name of a share that
        // has no drive.
        memset(R, 0, sizeof *R);
        RecordsEnd += sizeof(NETRESOURCEW);
        return R;
    }
};

DWORD StringBytes(const WCHAR* Text) { return (DWORD)(wcslen(Text) + 1) * sizeof(WCHAR); }

// The NETRESOURCE of a connected drive, or its shortfall.
DWORD PlvNp_FillNetResource(Packer& P, WCHAR Drive, const WCHAR* Answer)
{
    WCHAR Local[3] = {Drive, u':', 0}, Remote[140];
    // The driver's answer starts with one backslash; a second one makes it a UNC name.
    _snwprintf(Remote, 140, u"\\%ws", Answer);
    DWORD Needed = (DWORD)sizeof(NETRESOURCEW) + StringBytes(Local) + StringBytes(Remote) +
                   StringBytes(PLVNP_PROVIDER_NAME);
    // The record is written whole or not at all. The result is 0 when it was written, otherwise
    // the number of bytes missing, by which callers raise the size they report.
    if (!P.Fits(Needed))
        return P.Shortfall(Needed);
    NETRESOURCEW* R = P.Record();
    R->dwScope = RESOURCE_CONNECTED;
    R->dwType = RESOURCETYPE_DISK;
    R->dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
    R->lpLocalName = P.Put(Local);
    R->lpRemoteName = P.Put(Remote);
    R->lpProvider = P.Put(PLVNP_PROVIDER_NAME);
    return 0;
}
}


// Splits a name and tells how much of it is there: 0 for no valid server, 1 for a server, 2 with a
// share, 3 with a path below it. "\\PLV@srv\docs\a\b" gives 3 with "\a\b" as the rest. A trailing
// backslash adds no part, so "\\PLV@srv\" gives 1.
ULONG PlvNp_SplitPlvUnc(const WCHAR* Name, WCHAR* Server, WCHAR* Share, const WCHAR** Rest)
{
    Server[0] = Share[0] = 0;
    if (Rest != nullptr)
        *Rest = nullptr;
    const WCHAR* At = PlvNp_IsPlvUncName(Name);
    if (At == nullptr)
        return 0;
    const WCHAR* End = wcschr(At, u'\\');
    SIZE_T N = End != nullptr ? (SIZE_T)(End - At) : wcslen(At);
    // The server has to fit its 56 characters with the terminator. A longer name is refused, not
    // cut, because a cut name could match another server.
    if (N == 0 || N >= 56)
        return 0;
    memcpy(Server, At, N * sizeof(WCHAR));
    Server[N] = 0;
    if (End == nullptr || End[1] == 0)
        return 1;
    const WCHAR* ShareStart = End + 1;
    const WCHAR* ShareEnd = wcschr(ShareStart, u'\\');
    SIZE_T S = ShareEnd != nullptr ? (SIZE_T)(ShareEnd - ShareStart) : wcslen(ShareStart);
    // An empty or overlong share does not make the name invalid: it counts as a bare server and
    // Share stays empty.
    if (S == 0 || S >= 32)
        return 1;
    memcpy(Share, ShareStart, S * sizeof(WCHAR));
    Share[S] = 0;
    if (ShareEnd == nullptr || ShareEnd[1] == 0)
        return 2;
    // The rest points into Name and is not a copy, so it can be used only as long as the caller's
    // string exists.
    if (Rest != nullptr)
        *Rest = ShareEnd;
    return 3;
}

ShareEntry* PlvNp_NewResourceEntry(ULONG Kind, const WCHAR* Server, const WCHAR* Share, const WCHAR* Comment)
{
    (void)Kind;
    // Names that do not fit are refused instead of cut, and callers then leave the entry out of
    // the list.
    if (wcslen(Server) >= 56 || wcslen(Share) >= 32)
        return nullptr;
    auto* E = (ShareEntry*)PlvNp_Alloc(sizeof(ShareEntry));
    if (E == nullptr)
        return nullptr;
    PlvNp_CopyText(E->Server, 56, Server);
    PlvNp_CopyText(E->Share, 32, Share);
    E->Comment = PlvNp_DupWide(Comment != nullptr ? Comment : u"");
    return E;
}

// Builds the list of shares for a server: its home folder, its mapped folders and, if the module
// flag is set, the offline files. An unknown server gives an empty list. The caller owns the list
// and frees it with FreeShare for the entries.
ULONG PlvNp_EnumServerShares(const WCHAR* Name, PlvNpList** Out)
{
    *Out = PlvNp_NewList();
    if (*Out == nullptr)
        return 0;
    const WCHAR* At = Name;
    // Full names and bare server names are both accepted, so "\\PLV@srv\docs" and "srv" lead to
    // the same server. AnswerResource and NPFormatNetworkName pass the bare form.
    for (int i = 0; i < 2 && *At == u'\\'; i++)
        At++;
    if (PlvNp_PrefixCompare(At, u"PLV@", 4) == 0)
        At += 4;
    WCHAR Server[56];
    PlvNp_CopyText(Server, 56, At);
    WCHAR* Slash = wcschr(Server, u'\\');
    if (Slash != nullptr)
        *Slash = 0;
    SysuserId Key;
    USHORT Index;
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map != nullptr && PlvNp_GetUserKey(&Key) && SUCCEEDED(PlvNp_FindMapIndex(&Key, MAPSELECT_SERVER_NAME, Server, &Index)) &&
        PlvNp_GetServerMapByIndex(&Key, Index, Map)) {
        WCHAR Comment[512];
        PlvNp_FormatResource(Comment, 512, 105, Map->ServerAddress);
        // The home folder comes from the map itself, so it is listed even if the driver then
        // returns no folder.
        if (ShareEntry* Home = PlvNp_NewResourceEntry(0, Map->ServerName, u"Home", Comment))
            PlvNp_ListAdd(*Out, Home);
        BYTE Selector[48 + 2 * 56] = {};
        auto* S = (PlvMapSelector*)Selector;
        S->SysuserId = Key;
        S->LookupFlags = MAPSELECT_SERVER_NAME | 0x40010;
        S->Handle = Map->Handle;
        PlvNp_CopyText(S->Name, 56, Server);
        auto* Folder = (BYTE*)PlvNp_Alloc(4096);
        // The folder maps are fetched by position, until the driver reports an error or answers
        // with less than the fixed part of a record.
        for (USHORT i = 0; Folder != nullptr; i++) {
            S->StartPosition = i;
            DWORD Got = 4096;
            // The selector's length counts the server name without its terminator: for "srv" it is
            // 48 plus 6, which makes 54 bytes.
            if (PlvNp_ControlDevice(IOCTL_PLVMRX_GETFOLDERMAP, Selector, (DWORD)(48 + 2 * wcslen(Server)), Folder,
                                    &Got) != ERROR_SUCCESS ||
                Got < PLV_MAP_FIXED_SIZE)
                break;
            auto* F = (PlvFolderMap*)Folder;
            // The record comes from the driver as raw bytes. Ending the buffer and the handle
            // field here keeps the string functions below from running past them.
            Folder[4094] = Folder[4095] = 0;
            F->ObjectHandle[PLV_MAP_HANDLE_CHARS - 1] = 0;
            // A folder without a display name is listed under its handle. NPAddConnection3
            // recognises such a share name and can map the folder from it.
            const WCHAR* Display = F->DisplayName[0] != 0 ? F->DisplayName : F->ObjectHandle;
            PlvNp_FormatResource(Comment, 512, 106, Display, Map->ServerAddress);
            if (ShareEntry* E = PlvNp_NewResourceEntry(1, Map->ServerName, Display, Comment))
                PlvNp_ListAdd(*Out, E);
        }
        PlvNp_Free(Folder);
        if (PlvNp_Module.Flags & PLVNP_FLAG_LIBRARIES)
            if (ShareEntry* E = PlvNp_NewResourceEntry(2, Map->ServerName, u"Offline Files", OfflineComment))
                PlvNp_ListAdd(*Out, E);
    }
    PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    return (*Out)->Count;
}

namespace {
DWORD PlvNp_FillShareResource(Packer& P, const ShareEntry* E)
{
    // The longest name takes 6 characters for the prefix, 55 for the server, a backslash and 31
    // for the share. With the terminator that is 94, so the buffer is large enough.
    WCHAR Remote[100];
    _snwprintf(Remote, 100, u"\\\\PLV@%ws\\%ws", E->Server, E->Share);
    DWORD Needed = (DWORD)sizeof(NETRESOURCEW) + StringBytes(Remote) + StringBytes(E->Comment) +
                   StringBytes(PLVNP_PROVIDER_NAME);
    if (!P.Fits(Needed))
        return P.Shortfall(Needed);
    NETRESOURCEW* R = P.Record();
    R->dwScope = RESOURCE_GLOBALNET;
    R->dwType = RESOURCETYPE_DISK;
    R->dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
    R->dwUsage = RESOURCEUSAGE_CONNECTABLE;
    R->lpRemoteName = P.Put(Remote);
    R->lpComment = P.Put(E->Comment);
    R->lpProvider = P.Put(PLVNP_PROVIDER_NAME);
    return 0;
}

DWORD PlvNp_FillServerResource(Packer& P, const PlvServerMap* Map)
{
    WCHAR Remote[64];
    _snwprintf(Remote, 64, u"\\\\PLV@%ws", Map->ServerName);
    DWORD Needed = (DWORD)sizeof(NETRESOURCEW) + StringBytes(Remote) + StringBytes(PLVNP_PROVIDER_NAME);
    if (!P.Fits(Needed))
        return P.Shortfall(Needed);
    NETRESOURCEW* R = P.Record();
    R->dwScope = RESOURCE_GLOBALNET;
    R->dwType = RESOURCETYPE_ANY;
    R->dwDisplayType = RESOURCEDISPLAYTYPE_SERVER;
    // A container can be opened for a further enumeration, which lists its shares; the shares
    // themselves are marked connectable.
    R->dwUsage = RESOURCEUSAGE_CONTAINER;
    R->lpRemoteName = P.Put(Remote);
    R->lpProvider = P.Put(PLVNP_PROVIDER_NAME);
    return 0;
}

// The share list of a server, searched for a share (case ignored).
ShareEntry* FindShare(PlvNpList* List, const WCHAR* Share)
{
    // The entry found still belongs to the list, so whatever is needed from it has to be copied
    // before the list is freed.
    for (ULONG i = 0; i < ShareCount(List); i++)
        if (ShareEntry* E = ShareAt(List, i))
            if (_wcsicmp(E->Share, Share) == 0)
                return E;
    return nullptr;
}
}

// The answers tell the router which calls it may make, so a value has to change together with the
// entry points it stands for. An index not listed gets 0, the sign for no support.
WIN32_EXPORT DWORD NPGetCaps(DWORD nIndex)
{
    switch (nIndex) {
    case WNNC_SPEC_VERSION:
        return 0x50001;
    case WNNC_NET_TYPE:
        return 0x450000;
    case WNNC_DRIVER_VERSION:
        return 0x10000;
    case WNNC_USER:
        return 1;
    case WNNC_CONNECTION:
        return 15;
    case WNNC_DIALOG:
        return 0xA80;
    case WNNC_ADMIN:
        return 1;
    case WNNC_ENUMERATION:
        return 7;
    case WNNC_START:
        return 1;
    default:
        return 0;
    }
}

WIN32_EXPORT DWORD NPOpenEnum(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                              LPHANDLE lphEnum)
{
    if (lphEnum == nullptr)
        return ERROR_INVALID_ADDRESS;
    *lphEnum = NULL;
    if (dwScope != RESOURCE_CONNECTED && dwScope != RESOURCE_GLOBALNET && dwScope != RESOURCE_CONTEXT)
        return ERROR_NOT_SUPPORTED;
    auto* S = (EnumState*)PlvNp_Alloc(sizeof(EnumState));
    if (S == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    PlvNp_GetUserKey(&S->Key);
    S->Scope = dwScope;
    S->Type = dwType;
    S->Usage = dwUsage != 0 ? dwUsage : RESOURCEUSAGE_CONNECTABLE | RESOURCEUSAGE_CONTAINER;
    const WCHAR* Remote = lpNetResource != nullptr ? lpNetResource->lpRemoteName : nullptr;
    if (dwScope == RESOURCE_GLOBALNET) {
        // Without a remote name the servers themselves will be listed, so their maps are loaded
        // now. With a name, just that server is prepared.
        if (Remote == nullptr || Remote[0] == 0) {
            PlvNp_LoadServerMaps();
        } else {
            WCHAR Server[56], Share[32];
            // An unknown server is registered here, but only if the name has no share part. A
            // failed registration does not stop the opening; the enumeration then finds no shares.
            if (PlvNp_PrepareServerMaps(Remote) == E_INVALIDARG &&
                PlvNp_SplitPlvUnc(Remote, Server, Share, nullptr) < 2)
                PlvNp_RegisterServerMap(NULL, Remote, nullptr, nullptr, 0);
        }
    }
    // The name is copied because the caller's structure need not outlive this call. NPEnumResource
    // also uses it to choose between listing shares and listing servers.
    if (Remote != nullptr)
        PlvNp_CopyText(S->RemoteName, 260, Remote);
    if (lpNetResource != nullptr && lpNetResource->lpComment != nullptr)
        PlvNp_CopyText(S->Comment, 260, lpNetResource->lpComment);
    *lphEnum = (HANDLE)S;
    return ERROR_SUCCESS;
}

// Continues the walk from where the last call stopped and packs as many records as fit, up to the
// count asked for. *lpcCount returns the number written. ERROR_NO_MORE_ITEMS is the answer when a
// call finds nothing left.
WIN32_EXPORT DWORD NPEnumResource(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize)
{
    auto* S = (EnumState*)hEnum;
    if (S == nullptr)
        return ERROR_INVALID_HANDLE;
    if (lpcCount == nullptr || lpBufferSize == nullptr || lpBuffer == nullptr)
        return ERROR_INVALID_ADDRESS;
    if (*lpcCount == 0)
        return ERROR_INVALID_PARAMETER;
    if (S->Scope == RESOURCE_CONTEXT)
        return ERROR_INVALID_HANDLE;
    DWORD Wanted = *lpcCount, Written = 0;
    Packer P(lpBuffer, *lpBufferSize);
    DWORD Result = ERROR_SUCCESS;
    if (S->Scope == RESOURCE_CONNECTED) {
        // One byte for each letter from A to Z; a nonzero byte marks a drive that is connected.
        BYTE Table[26] = {};
        DWORD Got = sizeof Table;
        DWORD Error = PlvNp_ControlDevice(IOCTL_PLVMRX_GETLIST, nullptr, 0, Table, &Got);
        if (Error != ERROR_SUCCESS) {
            *lpcCount = 0;
            return Error;
        }
        for (; S->Next < 26 && Written < Wanted; S->Next++) {
            if (!Table[S->Next])
                continue;
            WCHAR Input[3] = {(WCHAR)(u'A' + S->Next), u':', 0}, Answer[130];
            // 256 bytes are 128 characters, which leaves room for the terminator written below.
            DWORD Out = 256;
            if (PlvNp_ControlDevice(IOCTL_PLVMRX_GETCONN, Input, sizeof Input, Answer, &Out) != ERROR_SUCCESS ||
                Out == 0) {
                // A drive that cannot be queried ends the whole walk: with Next at 26, later calls
                // find nothing more either.
                S->Next = 26;
                break;
            }
            Answer[Out / sizeof(WCHAR)] = 0;
            DWORD Short = PlvNp_FillNetResource(P, Input[0], Answer);
            if (Short != 0) {
                // If not even the first record fits, the buffer size is raised by what is missing:
                // 100 bytes with 48 missing becomes 148. After at least one record the call
                // succeeds with what it has. Leaving the loop skips the increment, so the record
                // that did not fit comes first next time.
                if (Written == 0) {
                    *lpBufferSize += Short;
                    Result = ERROR_MORE_DATA;
                }
                break;
            }
            Written++;
        }
    } else if (S->RemoteName[0] != 0) {
        if (!PlvNp_HasPlvUncPrefix(S->RemoteName)) {
            *lpcCount = 0;
            return ERROR_NO_MORE_ITEMS;
        }
        // The list is built once per handle, so the position in Next keeps its meaning between
        // calls even if the folders change meanwhile.
        if (!S->SharesBuilt) {
            PlvNp_EnumServerShares(S->RemoteName, &S->Shares);
            S->SharesBuilt = true;
        }
        for (; S->Next < ShareCount(S->Shares) && Written < Wanted; S->Next++) {
            ShareEntry* E = ShareAt(S->Shares, S->Next);
            if (E == nullptr)
                continue;
            DWORD Short = PlvNp_FillShareResource(P, E);
            if (Short != 0) {
                if (Written == 0) {
                    *lpBufferSize += Short;
                    Result = ERROR_MORE_DATA;
                }
                break;
            }
            Written++;
        }
    } else {
        ULONG Count = 0;
        DWORD Got = sizeof Count;
        if (PlvNp_ControlDevice(IOCTL_PLVMRX_COUNTMAPS, &S->Key, sizeof S->Key, &Count, &Got) != ERROR_SUCCESS) {
            *lpcCount = 0;
            return ERROR_NO_MORE_ITEMS;
        }
        // The driver's count is taken from the lower 16 bits, which matches the USHORT index used
        // for the maps.
        Count &= 0xFFFF;
        auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
        for (; Map != nullptr && S->Next < Count && Written < Wanted; S->Next++) {
            // An index whose map cannot be read is passed over and does not count as written.
            if (!PlvNp_GetServerMapByIndex(&S->Key, (USHORT)S->Next, Map))
                continue;
            DWORD Short = PlvNp_FillServerResource(P, Map);
            if (Short != 0) {
                if (Written == 0) {
                    *lpBufferSize += Short;
                    Result = ERROR_MORE_DATA;
                }
                break;
            }
            // The host entry is sent just for servers that made it into the buffer, so a record
            // that has to be fetched again is not sent twice.
            PlvNp_SendHostEntry(Map);
            Written++;
        }
        PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    }
    *lpcCount = Written;
    // Keeps the end of the list apart from a buffer that is too small, which also writes nothing
    // but has set ERROR_MORE_DATA.
    if (Result == ERROR_SUCCESS && Written == 0)
        return ERROR_NO_MORE_ITEMS;
    return Result;
}

WIN32_EXPORT DWORD NPCloseEnum(HANDLE hEnum)
{
    auto* S = (EnumState*)hEnum;
    if (S != nullptr) {
        PlvNp_ListFreeWith(S->Shares, FreeShare);
        PlvNp_Free(S);
    }
    return ERROR_SUCCESS;
}

namespace {
// The record of a bare server or of a share of it, with the rest of the
// path below the strings when a system part is asked for.
DWORD AnswerResource(const WCHAR* Remote, void* Buffer, LPDWORD Size, LPWSTR* System)
{
    WCHAR Server[56], Share[32];
    const WCHAR* Rest = nullptr;
    ULONG Parts = PlvNp_SplitPlvUnc(Remote, Server, Share, &Rest);
    if (Parts == 0)
        return ERROR_BAD_NET_NAME;
    if (System != nullptr)
        *System = nullptr;
    Packer P(Buffer, *Size);
    DWORD Short;
    if (Parts == 1) {
        // A bare server is answered from its name alone, through a temporary map. It is not
        // checked whether the server is known.
        PlvServerMap Map = {};
        PlvNp_CopyText(Map.ServerName, 56, Server);
        Short = PlvNp_FillServerResource(P, &Map);
    } else {
        PlvNpList* Shares = nullptr;
        PlvNp_EnumServerShares(Server, &Shares);
        // A share has to be in the server's current list, or the name is refused. The list stays
        // alive until the record is packed, because the entry belongs to it.
        ShareEntry* E = FindShare(Shares, Share);
        if (E == nullptr) {
            PlvNp_ListFreeWith(Shares, FreeShare);
            return ERROR_BAD_NET_NAME;
        }
        DWORD RestBytes = System != nullptr && Rest != nullptr ? StringBytes(Rest) : 0;
        Short = P.Fits(RestBytes) ? 0 : RestBytes;
        if (Short == 0) {
            // The rest of the path is packed first and so lies at the buffer's end, above the
            // record's strings. *System receives it only after the record was written as well.
            LPWSTR RestCopy = RestBytes != 0 ? P.Put(Rest) : nullptr;
            Short = PlvNp_FillShareResource(P, E);
            if (Short == 0 && System != nullptr)
                *System = RestCopy;
            else if (Short != 0)
                Short += RestBytes;
        }
        PlvNp_ListFreeWith(Shares, FreeShare);
    }
    if (Short != 0) {
        *Size += Short;
        return ERROR_MORE_DATA;
    }
    return ERROR_SUCCESS;
}

DWORD CheckResource(LPNETRESOURCEW Resource, LPVOID Buffer, LPDWORD Size)
{
    if (Resource == nullptr || Resource->lpRemoteName == nullptr || Buffer == nullptr || Size == nullptr)
        return ERROR_INVALID_ADDRESS;
    if (Resource->dwType != RESOURCETYPE_ANY && Resource->dwType != RESOURCETYPE_DISK)
        return ERROR_BAD_DEV_TYPE;
    // The buffer has to hold at least one bare record. Beyond that, missing room is reported by
    // AnswerResource with the size needed.
    if (*Size < sizeof(NETRESOURCEW))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}
}

WIN32_EXPORT DWORD NPGetResourceInformation(LPNETRESOURCEW lpNetResource, LPVOID lpBuffer, LPDWORD lpcbBuffer,
                                            LPWSTR* lplpSystem)
{
    DWORD Error = CheckResource(lpNetResource, lpBuffer, lpcbBuffer);
    if (Error != ERROR_SUCCESS)
        return Error;
    return AnswerResource(lpNetResource->lpRemoteName, lpBuffer, lpcbBuffer, lplpSystem);
}

WIN32_EXPORT DWORD NPGetResourceParent(LPNETRESOURCEW lpNetResource, LPVOID lpBuffer, LPDWORD lpcbBuffer)
{
    DWORD Error = CheckResource(lpNetResource, lpBuffer, lpcbBuffer);
    if (Error != ERROR_SUCCESS)
        return Error;
    WCHAR Server[56], Share[32];
    const WCHAR* Rest = nullptr;
    ULONG Parts = PlvNp_SplitPlvUnc(lpNetResource->lpRemoteName, Server, Share, &Rest);
    if (Parts == 0)
        return ERROR_BAD_NET_NAME;
    WCHAR Parent[300];
    if (Parts == 3) {
        // The rest begins with a backslash, so one is always found. Cutting there turns "\a\b"
        // into "\a", and a single "\a" into nothing, which leaves the share as the parent.
        const WCHAR* Last = wcsrchr(Rest, u'\\');
        _snwprintf(Parent, 300, u"\\\\PLV@%ws\\%ws%.*ws", Server, Share, (int)(Last - Rest), Rest);
    } else {
        // The parent of a share is its server, and a bare server is answered with itself.
        _snwprintf(Parent, 300, u"\\\\PLV@%ws", Server);
    }
    LPWSTR System = nullptr;
    Error = AnswerResource(Parent, lpBuffer, lpcbBuffer, &System);
    // Without a system part the parent is a server or a share, and the record is complete as
    // packed.
    if (Error != ERROR_SUCCESS || System == nullptr)
        return Error;
    // The record's strings move to follow it, without the path part.
    auto* R = (NETRESOURCEW*)lpBuffer;
    WCHAR Remote[300], Provider[32], Comment[512];
    // The strings are copied out first, because the places they move to can overlap the ones they
    // are read from.
    PlvNp_CopyText(Remote, 300, R->lpRemoteName);
    PlvNp_CopyText(Provider, 32, R->lpProvider);
    PlvNp_CopyText(Comment, 512, R->lpComment != nullptr ? R->lpComment : u"");
    auto* At = (WCHAR*)(R + 1);
    for (auto [Field, Text] : {std::pair{&R->lpRemoteName, (const WCHAR*)Remote}, std::pair{&R->lpProvider, (const WCHAR*)Provider},
                               std::pair{&R->lpComment, (const WCHAR*)Comment}}) {
        SIZE_T N = wcslen(Text) + 1;
        memmove(At, Text, N * sizeof(WCHAR));
        *Field = At;
        At += N;
    }
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPFormatNetworkName(LPWSTR lpRemoteName, LPWSTR lpFormattedName, LPDWORD lpnLength, DWORD dwFlags,
                                       DWORD dwAveCharPerLine)
{
    (void)dwAveCharPerLine;
    if (lpRemoteName == nullptr || lpFormattedName == nullptr || lpnLength == nullptr)
        return ERROR_INVALID_ADDRESS;
    WCHAR Server[56], Share[32];
    ULONG Parts = PlvNp_SplitPlvUnc(lpRemoteName, Server, Share, nullptr);
    if (Parts == 0)
        return ERROR_BAD_NET_NAME;
    // The abbreviated form is the one format offered, so a call without that flag is refused after
    // the name was checked.
    if (!(dwFlags & WNFMT_ABBREVIATED))
        return ERROR_INVALID_PARAMETER;
    if (Parts == 3)
        return ERROR_BAD_NET_NAME;
    WCHAR Text[64];
    if (Parts == 1) {
        _snwprintf(Text, 64, u"\\\\PLV@%ws", Server);
    } else {
        // The share's name is taken from the server's list and so has the spelling used there,
        // whatever case the caller wrote.
        PlvNpList* Shares = nullptr;
        PlvNp_EnumServerShares(Server, &Shares);
        ShareEntry* E = FindShare(Shares, Share);
        if (E != nullptr)
            PlvNp_CopyText(Text, 64, E->Share);
        PlvNp_ListFreeWith(Shares, FreeShare);
        // The entry is freed by now; its pointer is just tested for null, and the text was copied
        // before.
        if (E == nullptr)
            return ERROR_BAD_NET_NAME;
    }
    // Counted in characters with the terminator, as is the length the caller passes in.
    DWORD Needed = (DWORD)wcslen(Text) + 1;
    if (*lpnLength < Needed) {
        *lpnLength = Needed;
        return ERROR_MORE_DATA;
    }
    memcpy(lpFormattedName, Text, Needed * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPGetUniversalName(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpBufferSize)
{
    if (dwInfoLevel != UNIVERSAL_NAME_INFO_LEVEL && dwInfoLevel != REMOTE_NAME_INFO_LEVEL)
        return ERROR_INVALID_PARAMETER;
    if (lpBuffer == nullptr || lpBufferSize == nullptr || lpLocalPath == nullptr)
        return ERROR_INVALID_ADDRESS;
    if (lpLocalPath[0] == 0 || lpLocalPath[1] != u':')
        return ERROR_BAD_DEVICE;
    WCHAR Input[3] = {towupper(lpLocalPath[0]), u':', 0}, Answer[130];
    DWORD Out = 256;
    if (PlvNp_ControlDevice(IOCTL_PLVMRX_GETCONN, Input, sizeof Input, Answer, &Out) != ERROR_SUCCESS)
        return ERROR_BAD_DEVICE;
    Answer[Out / sizeof(WCHAR)] = 0;
    WCHAR Remote[132];
    _snwprintf(Remote, 132, u"\\%ws", Answer);
    // The part after "Z:" is appended to the remote name as it is, with its own leading backslash.
    const WCHAR* Rest = lpLocalPath + 2;
    SIZE_T RemoteChars = wcslen(Remote), RestChars = wcslen(Rest);
    auto* B = (BYTE*)lpBuffer;
    if (dwInfoLevel == UNIVERSAL_NAME_INFO_LEVEL) {
        // Room for the structure and one joined string. For "\\PLV@srv\docs" and "\a.txt" that is
        // 14 plus 6 characters and a terminator, or 42 bytes after the structure.
        DWORD Needed = (DWORD)(sizeof(UNIVERSAL_NAME_INFOW) + 2 * (RemoteChars + RestChars + 1));
        if (*lpBufferSize < Needed) {
            *lpBufferSize = Needed;
            return ERROR_MORE_DATA;
        }
        auto* Info = (UNIVERSAL_NAME_INFOW*)B;
        auto* Text = (WCHAR*)(B + sizeof *Info);
        memcpy(Text, Remote, RemoteChars * 2);
        memcpy(Text + RemoteChars, Rest, (RestChars + 1) * 2);
        Info->lpUniversalName = Text;
        return ERROR_SUCCESS;
    }
    // Three strings follow the structure: the joined name, the connection name and the remaining
    // path. Together they hold both parts twice plus three terminators, hence 4 bytes per
    // character and 6 more. With 14 and 6 characters that makes 86 bytes.
    DWORD Needed = (DWORD)(sizeof(REMOTE_NAME_INFOW) + 4 * (RemoteChars + RestChars) + 6);
    if (*lpBufferSize < Needed) {
        *lpBufferSize = Needed;
        return ERROR_MORE_DATA;
    }
    auto* Info = (REMOTE_NAME_INFOW*)B;
    auto* Text = (WCHAR*)(B + sizeof *Info);
    Info->lpUniversalName = Text;
    memcpy(Text, Remote, RemoteChars * 2);
    // The remote name was copied without its terminator; the rest is joined to it and brings its
    // own.
    memcpy(Text + RemoteChars, Rest, (RestChars + 1) * 2);
    Text += RemoteChars + RestChars + 1;
    Info->lpConnectionName = Text;
    memcpy(Text, Remote, (RemoteChars + 1) * 2);
    Text += RemoteChars + 1;
    Info->lpRemainingPath = Text;
    memcpy(Text, Rest, (RestChars + 1) * 2);
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPGetDirectoryType(LPWSTR lpName, int* lpType, BOOL bFlushCache)
{
    (void)bFlushCache;
    // The type is written only if the name contains this text in the same case. For other names
    // the caller's value stays as it was, and the result is still ERROR_SUCCESS.
    if (lpName != nullptr && lpType != nullptr && wcsstr(lpName, u"\\Lumavault") != nullptr)
        *lpType = WNDT_NETWORK;
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPGetUser(LPWSTR lpName, LPWSTR lpUserName, LPDWORD lpnBufferLen)
{
    if (lpUserName == nullptr || lpnBufferLen == nullptr)
        return ERROR_INVALID_PARAMETER;
    // When no map matches, the result is ERROR_SUCCESS with this empty name and an unchanged
    // length.
    if (*lpnBufferLen != 0)
        lpUserName[0] = 0;
    SysuserId Key;
    PlvServerMap* Maps = nullptr;
    ULONG Count = PlvNp_GetUserKey(&Key) ? PlvNp_GetUserServerMaps(&Key, &Maps) : 0;
    const WCHAR* Found = nullptr;
    for (ULONG i = 0; i < Count && Found == nullptr; i++) {
        // Has to come before the comparison name is built, since that name contains the domain.
        PlvNp_DefaultDomain(&Maps[i]);
        if (!(Maps[i].StateFlags & SERVERMAP_STATE_CONNECTED))
            continue;
        WCHAR Name[120];
        // The second part is the domain, not a share. The precisions limit how much is read from
        // each field, and with at most 104 characters including the terminator the name fits.
        _snwprintf(Name, 120, u"\\\\PLV@%.56ws\\%.40ws", Maps[i].ServerName, Maps[i].Domain);
        // Without a name, the first connected map answers; otherwise the whole name has to match,
        // case ignored.
        if (lpName == nullptr || _wcsicmp(Name, lpName) == 0)
            Found = Maps[i].UserName;
    }
    DWORD Result = ERROR_SUCCESS;
    if (Found != nullptr) {
        WCHAR User[41];
        // Found points into the map array, which is wiped and freed below.
        PlvNp_CopyText(User, 41, Found);
        DWORD Needed = (DWORD)wcslen(User) + 1;
        if (Needed > *lpnBufferLen)
            Result = ERROR_MORE_DATA;
        else
            memcpy(lpUserName, User, Needed * sizeof(WCHAR));
        *lpnBufferLen = Needed;
    }
    PlvNp_FreeWiped(Maps, Count * sizeof(PlvServerMap));
    return Result;
}
