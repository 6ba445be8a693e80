// The router's connection entry points: connecting, querying and removing
// \\PLV@ connections and their drive letters.
#include "netprovider/plvnp.h"
#include "netprovider/sources.h"

#include "shell/shell.h"
#include "winsock/winsock.h"

namespace {
constexpr ULONG PathChars = 128;

// Joins the device prefix, the optional drive and the remote name without its first backslash. For
// Z: and "\\PLV@srv\docs" the path ends in "Z:\PLV@srv\docs"; without a drive the middle part is
// empty.
bool BuildPath(const WCHAR* Device, const WCHAR* Remote, WCHAR* Path)
{
    int N = _snwprintf(Path, PathChars, u"%ws%ws%ws", PLVNP_DEVICE_PREFIX, Device != nullptr ? Device : u"",
                       Remote + 1);
    // _snwprintf answers a negative number when it cuts the text, and exactly PathChars when the
    // text fits but its terminator does not. Both are refused, so 127 characters is the longest
    // path accepted.
    return N >= 0 && N < (int)PathChars;
}

// The drive's remote name as GETCONN answers it ("\PLV@server\share").
DWORD GetConnection(WCHAR Drive, WCHAR* Name, ULONG Chars)
{
    WCHAR Input[3] = {Drive, u':', 0};
    // One character is held back for the terminator written below. With Chars at 129 the driver
    // may fill 256 bytes, which puts the terminator on Name[128] at the latest.
    DWORD Out = (Chars - 1) * sizeof(WCHAR);
    DWORD Error = PlvNp_ControlDevice(IOCTL_PLVMRX_GETCONN, Input, sizeof Input, Name, &Out);
    // A failed query leaves an empty name, so callers can read Name whatever the result was.
    Name[Error == ERROR_SUCCESS ? Out / sizeof(WCHAR) : 0] = 0;
    return Error;
}

// Asks the driver to drop the connection with this full device path for the calling user, whose
// key goes into the request. Without a key the driver is not called. The drive letter's link stays
// as it is; callers remove it afterwards, once this has succeeded.
DWORD DeleteConnection(const WCHAR* Path)
{
    auto* R = (PlvConnectRequest*)PlvNp_Alloc(sizeof(PlvConnectRequest));
    if (R == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    R->Size = sizeof *R;
    R->Flags = PLV_CONNECT_SYSUSER;
    PlvNp_CopyText(R->Path, PLV_CONNECT_PATH_CHARS, Path);
    DWORD Error = PlvNp_GetUserKey(&R->SysuserId) ? ERROR_SUCCESS : ERROR_NO_SUCH_LOGON_SESSION;
    DWORD Out = 0;
    if (Error == ERROR_SUCCESS)
        Error = PlvNp_ControlDevice(IOCTL_PLVMRX_DELCONN, R, sizeof *R, nullptr, &Out);
    PlvNp_Free(R);
    return Error;
}

// Whether a drive is defined: 0, ERROR_FILE_NOT_FOUND or the query's error.
DWORD QueryDevice(const WCHAR* Device)
{
    WCHAR Target[MAX_PATH];
    // QueryDosDeviceW answers 0 on failure. A target too long for the buffer gives an error other
    // than ERROR_FILE_NOT_FOUND, which NPAddConnection3 still takes for a letter in use.
    return QueryDosDeviceW(Device, Target, MAX_PATH) != 0 ? ERROR_SUCCESS : GetLastError();
}

// A letter of this provider whose connection the driver no longer holds
// (unregistering the user drops his server maps, not the letter's link or
// its share) is freed for a new connection: the leftover share is deleted
// and the link goes. A share that will not go keeps its letter.
void FreeStaleDevice(const WCHAR* Device)
{
    WCHAR Target[MAX_PATH];
    WCHAR Own[24];
    _snwprintf(Own, 24, u"%ws%ws", PLVNP_DEVICE_PREFIX, Device);
    // The target must begin with this provider's prefix and this same letter, case ignored.
    // Letters that lead to local disks or to other redirectors are left alone.
    if (QueryDosDeviceW(Device, Target, MAX_PATH) == 0 || _wcsnicmp(Target, Own, wcslen(Own)) != 0)
        return;
    WCHAR Remote[130];
    // This error is the sign of a stale letter. A successful answer means the connection is alive,
    // and other errors prove nothing, so in both cases the letter is kept.
    if (GetConnection(Device[0], Remote, 129) != ERROR_NO_SUCH_LOGON_SESSION)
        return;
    // The driver's list tells whether a share is left behind. If one is listed, it has to be
    // deleted before the link may go; if none is, the link goes at once. Any other error keeps the
    // link.
    DWORD Listed = PlvNp_FindConnection(Device[0], Remote, sizeof Remote);
    if ((Listed == ERROR_SUCCESS && DeleteConnection(Target) == ERROR_SUCCESS) || Listed == ERROR_NOT_FOUND)
        DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Device, Target);
}

HWND ConsoleWindow(HWND Window) { return PlvNp_IsWindowClass(Window, PLVNP_CONSOLE_CLASS) ? Window : NULL; }

// A failed connection without credentials, told to the person.
DWORD ReportFailure(HWND Window, const WCHAR* Path, DWORD Error, DWORD ConnectFlags)
{
    WCHAR Server[PLVNP_SERVER_CHARS] = {};
    PlvNp_ParseUncServerShare(Path, Server, nullptr, 0);
    // When the owner is the console window, the error is handed to it as a message and the result
    // becomes ERROR_SUCCESS. Callers then go on as they do after a connection was made.
    if (HWND Console = ConsoleWindow(Window)) {
        PlvNp_ConsoleMessage(Console, Error == ERROR_NO_SUCH_LOGON_SESSION ? 107 : 104, Server,
                             PlvNp_NetErrorName(Error));
        return ERROR_SUCCESS;
    }
    // The box is shown just for a missing logon session, and then only to an interactive caller
    // with a visible window. The error is returned whether or not the box appeared.
    if (Error == ERROR_NO_SUCH_LOGON_SESSION && (ConnectFlags & CONNECT_INTERACTIVE) && Window != NULL &&
        IsWindowVisible(Window))
        PlvNp_MessageBox(Window, MB_OK | MB_ICONWARNING, 107, Server);
    return Error;
}
}

// Makes sure the server maps are loaded and looks up the one for this remote name. E_INVALIDARG
// tells the caller that the server is unknown, which NPAddConnection3 and NPOpenEnum take as the
// cue to register it. PLVNP_E_DISCONNECTED means that the map exists but is marked disconnected.
HRESULT PlvNp_PrepareServerMaps(const WCHAR* RemoteName)
{
    if (!(PlvNp_Module.Flags & PLVNP_FLAG_MAPS_LOADED) && !PlvNp_IsDesktopIntegrationOn() &&
        SUCCEEDED(PlvNp_SendUserEnvironment())) {
        // The flag is set once the environment was sent, before the first map is read, so a failed
        // read does not repeat the loading. If the sending fails, the flag stays clear and the
        // next call tries again.
        PlvNp_Module.Flags |= PLVNP_FLAG_MAPS_LOADED;
        auto* First = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
        if (First != nullptr && PlvNp_ReadFirstMap(First) == S_OK)
            PlvNp_WriteServerList(PlvNp_FindListIndex(First->ServerName), First);
        PlvNp_FreeWiped(First, sizeof(PlvServerMap));
    }
    auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
    if (Map == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Result = PlvNp_FindServerMap(RemoteName, TRUE, Map);
    if (Result == E_INVALIDARG) {
        // The lookup gave no usable map, so the record is cleared and given just the server name
        // parsed from the path. The source search below needs that name.
        memset(Map, 0, sizeof *Map);
        PlvNp_ParseUncServerShare(RemoteName, Map->ServerName, nullptr, 0);
    }
    // The sources are searched when the map lookup was not a plain S_OK, or when refreshing is not
    // switched off. A known server with PLVNP_OPT_NO_REFRESH set skips this step.
    if (Result != S_OK || !(PlvNp_Module.Options & PLVNP_OPT_NO_REFRESH)) {
        HRESULT Found = PlvNp_FindSourceServer(Map->ServerName, Result == E_INVALIDARG ? nullptr : Map->Domain,
                                               TRUE, nullptr);
        if (Found == E_FAIL)
            Found = E_INVALIDARG;
        // A failed search replaces the lookup's own result. A successful one does not: an unknown
        // server still ends as E_INVALIDARG below, so the caller knows that it has to be
        // registered.
        if (FAILED(Found)) {
            PlvNp_FreeWiped(Map, sizeof *Map);
            return Found;
        }
    }
    if (SUCCEEDED(Result) && (Map->StateFlags & PLV_SERVERMAP_STATE_DISCONNECTED))
        Result = PLVNP_E_DISCONNECTED;
    PlvNp_FreeWiped(Map, sizeof *Map);
    return Result;
}

// Resolves the host behind the path and hands the address entry to the driver before a connection
// is tried. ERROR_SUCCESS also covers two cases without an entry: nothing had to be passed on, or
// the console was told about the failure.
DWORD PlvNp_ResolveServerHost(HWND Window, const WCHAR* Path)
{
    WCHAR Url[256];
    if (!PlvNp_ServerUrlForPath(PlvNp_PathAfterDevice(Path), Url, sizeof Url))
        return ERROR_INCORRECT_ADDRESS;
    WCHAR Entry[300];
    int Error = 0;
    ULONG Chars = PlvNp_ResolveHost(Url, Entry, 300, &Error);
    if (Chars != 0) {
        DWORD Out = 0;
        PlvNp_ControlDevice(IOCTL_PLVMRX_SETHOSTADDR, Entry, Chars * sizeof(WCHAR), nullptr, &Out);
        return ERROR_SUCCESS;
    }
    // No entry and no socket error means there is nothing to hand to the driver, and the
    // connection may go ahead.
    if (Error == 0)
        return ERROR_SUCCESS;
    // These three errors mean that the network is down or the name has no address. They become
    // ERROR_HOST_UNREACHABLE, or a console message with a success result; other socket errors
    // become ERROR_CONNECTION_INVALID.
    if (Error == WSAENETDOWN || Error == WSAHOST_NOT_FOUND || Error == WSANO_DATA) {
        if (HWND Console = ConsoleWindow(Window)) {
            PlvNp_ConsoleMessage(Console, 103, Url, PlvNp_NetErrorName((DWORD)Error));
            return ERROR_SUCCESS;
        }
        return ERROR_HOST_UNREACHABLE;
    }
    return ERROR_CONNECTION_INVALID;
}

// Tries the given credentials or a connection without any, then the Windows account, then prompts.
// *CredentialsUsed turns TRUE just when a logon with credentials succeeded, and it is reset on
// entry, so after a repeated call it speaks for the last try.
DWORD PlvNp_ConnectWithPrompt(HWND Window, const WCHAR* Path, const WCHAR* User, const WCHAR* Password,
                              DWORD ConnectFlags, BOOL* CredentialsUsed)
{
    *CredentialsUsed = FALSE;
    DWORD Result;
    bool AllowStored = false;
    if (User != nullptr && User[0] != 0) {
        if ((Result = PlvNp_ResolveServerHost(Window, Path)) != ERROR_SUCCESS)
            return Result;
        Result = PlvNp_ConnectServerMap(Window, Path, User, Password != nullptr ? Password : u"", 0);
        // A refused logon is the one failure that goes on to the Windows account and the prompt.
        // Other errors would not be cured by different credentials and are returned at once.
        if (Result != ERROR_LOGON_FAILURE) {
            *CredentialsUsed = Result == ERROR_SUCCESS;
            return Result;
        }
    } else if (Password != nullptr && Password[0] != 0) {
        // A password without a user name cannot be tried as it stands. No host is resolved here;
        // the error is just the starting result for the steps below.
        Result = ERROR_NO_SUCH_USER;
    } else {
        if ((Result = PlvNp_ResolveServerHost(Window, Path)) != ERROR_SUCCESS)
            return Result;
        DWORD Guest = PlvNp_CheckGuestAccess(Path);
        // If the guest check answers ERROR_NO_SUCH_USER, the connection without credentials is
        // skipped and that error leads on to the logon steps. The same error from
        // PlvNp_ConnectServerUrl itself is reported as a failure instead.
        Result = Guest == ERROR_NO_SUCH_USER ? Guest : PlvNp_ConnectServerUrl(Window, Path);
        if (Result == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        if (Result != ERROR_LOGON_FAILURE && !(Guest == ERROR_NO_SUCH_USER && Result == ERROR_NO_SUCH_USER))
            return ReportFailure(Window, Path, Result, ConnectFlags);
        if (PlvNp_Module.Options & PLVNP_OPT_STORED_FIRST) {
            // With this option the first prompt round passes ERROR_SUCCESS as the last error and
            // FALSE as the following argument. Later rounds pass TRUE and the real logon failure.
            AllowStored = true;
            Result = ERROR_LOGON_FAILURE;
        }
    }

    ULONG LogonFlags = 0;
    PlvCredentialForm* Form = nullptr;
    HRESULT Windows = PlvNp_LogonWithWindowsAccount(Path, User, Password, &Form);
    if (Windows == S_OK) {
        // The flags chosen here stay in force if this logon fails, so the prompted attempts below
        // use them too. They remain 0 when no Windows account form was obtained.
        LogonFlags = Form->Password[0] != 0 ? 0x40 : 0x1040;
        DWORD Logon = PlvNp_ConnectServerMap(Window, Path, Form->Entered, u"", LogonFlags);
        PlvNp_FreeForm(Form);
        if (Logon == ERROR_SUCCESS) {
            *CredentialsUsed = TRUE;
            return ERROR_SUCCESS;
        }
        Result = Logon;
    } else if (Windows == E_INVALIDARG) {
        // NPAddConnection3 treats this result like ERROR_BAD_NET_NAME: for an unknown server it
        // registers the server and connects again.
        return ERROR_INVALID_PARAMETER;
    }

    // Callers that are not interactive stop here with the last error. NPAddConnection passes no
    // flags, so its connections do not reach the prompt.
    if (!(ConnectFlags & CONNECT_INTERACTIVE))
        return Result;
    // Bits 16 to 19 of the options hold the number of attempts, from 1 to 15, and 0 stands for
    // three. Options of 0x00050000 give five.
    ULONG Attempts = (PlvNp_Module.Options >> 16) & 0xF;
    if (Attempts == 0)
        Attempts = 3;
    bool ExtraGranted = false;
    DWORD LastError = AllowStored ? ERROR_SUCCESS : Result;
    for (ULONG i = 0; i < Attempts; i++) {
        DWORD Prompt = PlvNp_ResolveCredentials(Window, Path, LastError, i != 0 || !AllowStored,
                                                i == 0 ? User : nullptr, &Form);
        if (Prompt != ERROR_SUCCESS) {
            Result = Prompt;
            break;
        }
        // An empty password in the first round can mean another prompt instead of a logon. The
        // added attempt makes up for the round used: with three attempts the loop runs four times
        // and can still log on three times.
        if (i == 0 && Form->Password[0] == 0 && (PlvNp_Module.Options & PLVNP_OPT_EMPTY_PASSWORD_PROMPT) &&
            !ExtraGranted) {
            ExtraGranted = true;
            Attempts++;
            PlvNp_FreeForm(Form);
            continue;
        }
        Result = PlvNp_ConnectServerMap(Window, Path, Form->Entered, Form->Password, LogonFlags);
        // The form is needed for storing the credential or for telling the credential UI that it
        // was rejected, so it is freed after this step. Only a refused logon leads to another
        // round.
        if (Result == ERROR_SUCCESS)
            PlvNp_WriteStoredCredential(Form);
        else
            CredUIConfirmCredentialsW(Form->Target, FALSE);
        PlvNp_FreeForm(Form);
        if (Result == ERROR_SUCCESS) {
            *CredentialsUsed = TRUE;
            break;
        }
        if (Result != ERROR_LOGON_FAILURE)
            break;
        LastError = ERROR_LOGON_FAILURE;
    }
    return Result;
}

void PlvNp_NotifyConsole(ULONG Event, const WCHAR* Drive, const WCHAR* Path, ULONG PathBytes)
{
    // The drive process itself sends nothing, and neither does a process that has neither desktop
    // integration nor loaded maps.
    if (_wcsicmp(PlvNp_Module.ProcessName, u"plvdrive.exe") == 0 ||
        (!PlvNp_IsDesktopIntegrationOn() && !(PlvNp_Module.Flags & PLVNP_FLAG_MAPS_LOADED)))
        return;
    HWND Console = FindWindowW(PLVNP_CONSOLE_CLASS, nullptr);
    if (Console == NULL)
        return;
    // The message carries the drive letter, unless a connect event has a path shorter than 56
    // characters whose map has a nonzero handle; then it carries that handle. The event sits in
    // the upper half of the WPARAM. Posting does not wait for the console.
    LPARAM Value = (LPARAM)Drive[0];
    if (Event == NP_DRIVECONNECTED && PathBytes / sizeof(WCHAR) < 56) {
        auto* Map = (PlvServerMap*)PlvNp_Alloc(sizeof(PlvServerMap));
        if (Map != nullptr && SUCCEEDED(PlvNp_FindServerMap(Path, FALSE, Map)) && Map->Handle != 0)
            Value = (LPARAM)Map->Handle;
        PlvNp_FreeWiped(Map, sizeof(PlvServerMap));
    }
    PostMessageW(Console, DRVUI_EVENT, ((WPARAM)Event << 16) + DRVUIEVT_NP, Value);
}

// Finds a drive's remote name in the driver's full list, for letters that GETCONN no longer
// answers. Size is in bytes, unlike the character count GetConnection takes.
DWORD PlvNp_FindConnection(WCHAR Drive, WCHAR* Name, ULONG Size)
{
    constexpr DWORD ListSize = 9124;
    auto* List = (BYTE*)PlvNp_Alloc(ListSize);
    if (List == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    memset(Name, 0, Size);
    // This input selects the detailed list. NPEnumResource sends the same code without input and
    // reads back one byte for each letter.
    ULONG One = 1;
    HANDLE Device = PlvNp_OpenDevice();
    DWORD Out = ListSize;
    DWORD Error = Device == INVALID_HANDLE_VALUE ? GetLastError()
                                                  : PlvNp_DeviceCall(Device, IOCTL_PLVMRX_GETLIST, &One, sizeof One,
                                                                     List, &Out);
    if (Device != INVALID_HANDLE_VALUE)
        CloseHandle(Device);
    if (Error != ERROR_SUCCESS) {
        PlvNp_Free(List);
        return Error;
    }
    USHORT Count;
    memcpy(&Count, List + 6, sizeof Count);
    // The entries are walked from the last; their offsets first.
    ULONG Offsets[512], Found = 0;
    for (ULONG At = PLV_CONN_LIST_HEAD; Found < Count && Found < 512 && At + sizeof(PlvConnListEntry) <= Out;) {
        USHORT EntrySize;
        memcpy(&EntrySize, List + At, sizeof EntrySize);
        // An entry smaller than its fixed part would make the name length below wrap around, and a
        // zero size would keep the walk in place. An entry reaching past the returned bytes ends
        // the walk as well.
        if (EntrySize < sizeof(PlvConnListEntry) || At + EntrySize > Out)
            break;
        Offsets[Found++] = At;
        At += EntrySize;
    }
    Error = ERROR_NOT_FOUND;
    // Going backwards lets the last entry for a letter win when it is listed twice. The first
    // match ends the search, even if its name turns out to be unusable.
    for (ULONG i = Found; i-- > 0;) {
        PlvConnListEntry E;
        memcpy(&E, List + Offsets[i], sizeof E);
        if (towupper((WCHAR)E.DriveLetter) != towupper(Drive))
            continue;
        // The entry's name is the driver's whole connection name; the
        // remote name is its part from "\PLV@" on, as GETCONN gives it.
        ULONG Chars = (E.Size - sizeof E) / sizeof(WCHAR);
        const auto* Text = (const WCHAR*)(List + Offsets[i] + sizeof E);
        ULONG Start = 0;
        while (Start + 5 <= Chars && _wcsnicmp(Text + Start, u"\\PLV@", 5) != 0)
            Start++;
        ULONG End = Start;
        while (End < Chars && Text[End] != 0)
            End++;
        if (Start + 5 > Chars) {
            // The room check counts the terminator, which the earlier memset has already put in
            // place. A buffer of 260 bytes takes up to 129 characters.
            Error = ERROR_NOT_FOUND;
        } else if ((End - Start + 1) * sizeof(WCHAR) > Size) {
            Error = ERROR_BUFFER_OVERFLOW;
        } else {
            memcpy(Name, Text + Start, (End - Start) * sizeof(WCHAR));
            Error = ERROR_SUCCESS;
        }
        break;
    }
    PlvNp_Free(List);
    return Error;
}

WIN32_EXPORT DWORD NPAddConnection3(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPWSTR lpPassword,
                                    LPWSTR lpUserName, DWORD dwFlags)
{
    if (lpNetResource == nullptr || lpNetResource->lpRemoteName == nullptr ||
        (lpNetResource->dwType != RESOURCETYPE_ANY && lpNetResource->dwType != RESOURCETYPE_DISK))
        return ERROR_BAD_NET_NAME;
    const WCHAR* Remote = lpNetResource->lpRemoteName;
    // A named provider has to be this one. Without a name, the remote name itself must show that
    // it belongs here, so the router can offer other names to other providers.
    if (lpNetResource->lpProvider != nullptr && lpNetResource->lpProvider[0] != 0) {
        if (_wcsicmp(lpNetResource->lpProvider, PLVNP_PROVIDER_NAME) != 0)
            return ERROR_BAD_PROVIDER;
    } else if (PlvNp_IsPlvUncName(Remote) == nullptr) {
        return ERROR_BAD_NET_NAME;
    }
    WCHAR Device[3] = {};
    const WCHAR* Local = lpNetResource->lpLocalName;
    if (Local != nullptr && Local[0] != 0) {
        if (Local[1] != u':')
            return ERROR_BAD_DEVICE;
        Device[0] = towupper(Local[0]);
        Device[1] = u':';
    }
    WCHAR Path[PathChars];
    // The prefix "\\PLV@" alone is six characters, so a longer name is needed to hold at least one
    // character of a server.
    if (wcslen(Remote) <= 6 || PlvNp_IsPlvUncName(Remote) == nullptr || !BuildPath(Device, Remote, Path))
        return ERROR_BAD_NET_NAME;

    HRESULT Prepared = PlvNp_PrepareServerMaps(Remote);
    if (Prepared == PLVNP_E_LOCKED_OUT)
        return ERROR_ACCOUNT_LOCKED_OUT;
    bool Unknown = Prepared == E_INVALIDARG;
    BOOL Used = FALSE;
    DWORD Result;
    if (Device[0] != 0) {
        // A letter left over from a disconnected server is released here if it leads to exactly
        // the path now asked for. If it leads elsewhere, the removal fails and so does the
        // connection.
        if (Prepared == PLVNP_E_DISCONNECTED && QueryDevice(Device) == ERROR_SUCCESS &&
            !DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Device, Path))
            return ERROR_CONNECTION_UNAVAIL;
        // Stale letters have to be released before the query, or they would be reported as already
        // assigned.
        FreeStaleDevice(Device);
        DWORD Query = QueryDevice(Device);
        if (Query != ERROR_FILE_NOT_FOUND)
            return ERROR_ALREADY_ASSIGNED;
        Result = PlvNp_ConnectWithPrompt(hwndOwner, Path, lpUserName, lpPassword, dwFlags, &Used);
        // The server may just not have been registered yet. Registration receives the caller's
        // credentials, and the second try runs without them.
        if ((Result == ERROR_BAD_NET_NAME || Result == ERROR_INVALID_PARAMETER) && Unknown &&
            SUCCEEDED(PlvNp_RegisterServerMap(hwndOwner, Remote, lpUserName, lpPassword, dwFlags)))
            Result = PlvNp_ConnectWithPrompt(hwndOwner, Path, nullptr, nullptr, dwFlags, &Used);
        if (Result == ERROR_SUCCESS) {
            // The link is made after the connection stands, so a failed connection leaves no
            // letter behind. The path is an NT device path, which is why it is passed as a raw
            // target.
            if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, Device, Path))
                return GetLastError();
            PlvNp_NotifyConsole(NP_DRIVECONNECTED, Device, Path, (ULONG)(wcslen(Path) * sizeof(WCHAR)));
        }
    } else {
        Result = PlvNp_ConnectWithPrompt(hwndOwner, Path, lpUserName, lpPassword, dwFlags, &Used);
        bool Again = false;
        if ((Result == ERROR_BAD_NET_NAME || Result == ERROR_INVALID_PARAMETER) && Unknown) {
            if (SUCCEEDED(PlvNp_RegisterServerMap(hwndOwner, Remote, lpUserName, lpPassword, dwFlags))) {
                Result = PlvNp_ConnectWithPrompt(hwndOwner, Path, lpUserName, lpPassword, dwFlags, &Used);
                Again = true;
            }
        } else if (Result == ERROR_BAD_NET_NAME && SUCCEEDED(Prepared)) {
            WCHAR Share[PLVNP_SHARE_CHARS];
            // For a known server, the share part may be a handle instead of a mapped name. The
            // folder is then mapped first and the connection tried once more.
            if (PlvNp_GetUncShare(Remote, Share, PLVNP_SHARE_CHARS) != 0 && PlvNp_IsHandleComponent(Share) &&
                SUCCEEDED(PlvNp_MapHandleFolder(hwndOwner, Remote, Share))) {
                Result = PlvNp_ConnectWithPrompt(hwndOwner, Path, lpUserName, lpPassword, dwFlags, &Used);
                Again = true;
            }
        }
        // The shell is told only when a registration or a folder mapping above led to the
        // connection.
        if (Again && Result == ERROR_SUCCESS)
            SHChangeNotify(SHCNE_NETSHARE, SHCNF_PATHW, Remote, nullptr);
    }
    if (Result == ERROR_SUCCESS && Used && SUCCEEDED(Prepared))
        PlvNp_SyncStoreServer(Remote);
    return Result;
}

WIN32_EXPORT DWORD NPAddConnection(LPNETRESOURCEW lpNetResource, LPWSTR lpPassword, LPWSTR lpUserName)
{
    return NPAddConnection3(NULL, lpNetResource, lpPassword, lpUserName, 0);
}

WIN32_EXPORT DWORD NPCancelConnection(LPWSTR lpName, BOOL fForce)
{
    (void)fForce;
    if (lpName == nullptr)
        return ERROR_NOT_CONNECTED;
    WCHAR Path[PathChars + 256];
    // A name without a drive is a remote name and has no link to remove, so deleting the
    // connection is the whole job. Testing for an empty name first keeps the read of the second
    // character inside the string.
    if (lpName[0] == 0 || lpName[1] != u':') {
        SIZE_T N = wcslen(lpName);
        if (N < 7 || N > 252 || PlvNp_IsPlvUncName(lpName) == nullptr)
            return ERROR_BAD_NET_NAME;
        _snwprintf(Path, PathChars + 256, u"%ws%ws", PLVNP_DEVICE_PREFIX, lpName + 1);
        return DeleteConnection(Path);
    }
    WCHAR Device[3] = {towupper(lpName[0]), u':', 0};
    WCHAR Remote[130];
    DWORD Error = GetConnection(Device[0], Remote, 129);
    // A letter whose session is gone can still have a share in the driver's list, so its name is
    // looked up there before giving up.
    if (Error == ERROR_NO_SUCH_LOGON_SESSION)
        Error = PlvNp_FindConnection(Device[0], Remote, sizeof Remote);
    if (Error != ERROR_SUCCESS || Remote[0] == 0)
        return ERROR_NOT_CONNECTED;
    // This rebuilds the path in the form BuildPath gave it. The removal below asks for an exact
    // match, so a different text would leave the letter defined.
    _snwprintf(Path, PathChars + 256, u"%ws%ws%ws", PLVNP_DEVICE_PREFIX, Device, Remote);
    if ((Error = DeleteConnection(Path)) != ERROR_SUCCESS)
        return Error;
    // A link that is already gone counts as success, but then the console is not notified.
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Device, Path))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    PlvNp_NotifyConsole(NP_DRIVEDISCONNECTED, Device, Path, (ULONG)(wcslen(Path) * sizeof(WCHAR)));
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPGetConnection(LPWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnBufferLen)
{
    if (lpLocalName == nullptr || lpLocalName[0] == 0 || lpLocalName[1] != u':')
        return ERROR_BAD_DEVICE;
    WCHAR Remote[130];
    DWORD Error = GetConnection(towupper(lpLocalName[0]), Remote, 129);
    if (Error != ERROR_SUCCESS)
        return Error;
    // The count is in characters and covers the leading backslash and the terminator.
    // "\PLV@srv\docs" has 13 characters, so 15 are needed.
    DWORD Needed = (DWORD)wcslen(Remote) + 2;
    if (lpnBufferLen == nullptr)
        return ERROR_INVALID_ADDRESS;
    if (lpRemoteName == nullptr || *lpnBufferLen < Needed) {
        *lpnBufferLen = Needed;
        return ERROR_MORE_DATA;
    }
    lpRemoteName[0] = u'\\';
    memcpy(lpRemoteName + 1, Remote, (Needed - 1) * sizeof(WCHAR));
    return ERROR_SUCCESS;
}
