/*
 * Gets a mapped server's drive ready and opens its folder or search. The openers load the store,
 * walk to the map with the given index and call EnsureDriveMount, which stops while a logon dialog
 * is open, mounts the drive if it is deferred or not connected, tests that the host name resolves
 * and has the driver load the server. A taken drive letter is settled with the user inside the
 * mount step, which writes the new letter back to the store. Results are mixed: 0 is success, but
 * 1 is a refusal that FAILED() does not catch, so callers compare with 0.
 */
#include "console/drivemount.h"

#include "console/connectionrefresh.h"
#include "console/driveassignment.h"
#include "console/driverservice.h"
#include "console/drivewindow.h"
#include "console/externalresstring.h"
#include "console/kvtfolder.h"
#include "console/mrxman.h"
#include "console/networkdrive.h"
#include "console/oserror.h"
#include "console/searchconnectors.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/weblogontoken.h"

#include "mpr/mpr.h"
#include "shell/shell.h"
#include "winsock/winsock.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// The same share name goes into the mount check, the device comparison, the letter search and the
// driver's load. They have to agree, or a mounted drive would not be recognised.
constexpr const WCHAR* HomeShare = u"Home";
constexpr SHORT DriveMapFolderType = 1;
constexpr LONG ParamDriveLetter = 31;
constexpr LONG WebAuthTokenMethods[] = {6, 7};
// Cleared before every mount attempt in EnsureDriveMount. When the letter turns out to serve this
// map already, they are cleared again in the same call that sets StateMounted.
constexpr ULONG StateFlagsClearedOnMount = 0x20002200;
constexpr ULONG StateMounted = 0x1;
constexpr UINT SysMessageTopmost = 0x40000;
constexpr DWORD ReflectorLogonStrings[] = {202, 203};
constexpr UINT ServerMapStringLogonInProgress = 5456;
constexpr DWORD ErrorLogonInProgress = 89;

enum : UINT {
    StringNotReachable = 1252,
    StringLetterTaken = 1310,
    StringNoFreeLetter = 1311,
    StringLetterAssigned = 1312,
};

// The arguments have to fit the placeholders of the resource text, which the compiler cannot
// check. Pass strings as GetText(), not as a WString.
WString ResourceText(UINT Id, ...)
{
    va_list Arguments;
    va_start(Arguments, Id);
    WString Text;
    Text.FormatResourceV(Id, Arguments);
    va_end(Arguments);
    return Text;
}

// The text in the ANSI code page; empty when it cannot be converted.
std::string AnsiOf(const WCHAR* Text)
{
    // With length -1 the size includes the terminator: "abc" gives 4, an empty text 1, and a
    // failure 0. That is why 1 and below all end as an empty string.
    int Size = Text != NULL ? WideCharToMultiByte(CP_ACP, 0, Text, -1, NULL, 0, NULL, NULL) : 0;
    if (Size <= 1)
        return std::string();
    std::string Out((size_t)Size, '\0');
    if (WideCharToMultiByte(CP_ACP, 0, Text, -1, Out.data(), Size, NULL, NULL) != Size)
        return std::string();
    // Drops the terminator that the conversion wrote into the string, so that size() counts just
    // the text.
    Out.pop_back();
    return Out;
}

LONG DriveLetterOf(IServer* Server)
{
    // Starts at 0, which callers treat as having no letter, since the result of the read is not
    // looked at.
    LONG Letter = 0;
    Server->get_ConnectionParam(ParamDriveLetter, &Letter);
    return Letter;
}

// The token a web logon left goes to the driver before the mount, so that
// its first server call is made with it.
void HandOverAuthToken(ProtoFrame* Frame, IServer* Server, const std::u16string& Name)
{
    LONG WebAuth = 0, Method = 0;
    Server->get_WWWAuth(&WebAuth);
    Server->get_ConnectionParam(LVCONNECTIONPARAMID_WWWAUTHMETHOD, &Method);
    // Both values start at 0, so a property that was not filled in ends here and no token is
    // handed over.
    if (WebAuth == 0 || (Method != WebAuthTokenMethods[0] && Method != WebAuthTokenMethods[1]))
        return;
    LvBstr Token;
    Server->get_AuthToken(Token.Put());
    std::string Ansi = AnsiOf(Token.Get());
    DriverServiceControl(Frame).SaveLVAuthToken(GetServerInstanceId(Server), Name.c_str(), NULL, Ansi.c_str());
    // Overwrites the converted copy before its memory is released; it has to stay after the call
    // that uses it.
    ZeroSecret(Ansi.data(), Ansi.size());
}

// The mount itself, with the user choosing another letter while the map's
// own belongs to another device: the router's result (0 mounted).
DWORD MountWithLetterChoice(ProtoFrame* Frame, IStore* Store, IServer* Server, const std::u16string& Name,
                            WCHAR* NewLetter)
{
    DWORD Result = ERROR_NOT_CONNECTED;
    for (;;) {
        // Read anew on each pass, because a pass that ends with a new choice has stored another
        // letter in the server.
        WCHAR Letter = (WCHAR)DriveLetterOf(Server);
        if (Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION)
            Result = ConnectToNetworkShare(Frame, Name.c_str());
        else
            Result = MountNetworkDrive(Frame, Letter, Name.c_str());
        // Only a taken letter can be settled by choosing another. Any other result, or a map
        // without a letter, goes straight back to the caller.
        if (Result != ERROR_ALREADY_ASSIGNED || Letter == 0)
            return Result;
        WCHAR Device[3] = {Letter, u':', 0};
        WCHAR Target[MAX_PATH] = {};
        // Without a device name there is no telling who holds the letter, so the router's result
        // stands.
        if (QueryDosDeviceW(Device, Target, MAX_PATH) == 0)
            return Result;
        WString Share, Ours;
        Share.Format(u"\\%s%s\\%s", u"PLV@", Name.c_str(), HomeShare);
        // For letter P and a map named Sales this gives \Device\PLVMRX\;P:\PLV@Sales\Home, to be
        // compared with the letter's actual target without regard to case.
        Ours.Format(u"\\Device\\%s\\;%c:%s", u"PLVMRX", Letter, Share.GetText());
        if (_wcsicmp(Target, Ours.GetText()) == 0) {
            // The letter already serves this map: the driver records it.
            Frame->MrxUpdateServerMapFlags(Server, 0, StateFlagsClearedOnMount | StateMounted, StateMounted, NULL,
                                           FALSE);
            return 0;
        }
        // Shows the user the part after the first colon, which in a target built like Ours is the
        // share. A target without a colon, such as that of a local disk, is shown whole.
        const WCHAR* Holder = wcschr(Target, u':');
        WString Question = ResourceText(StringLetterTaken, Letter, Share.GetText(), Holder != NULL ? Holder + 1 : Target);
        if (Frame->ShowMessage(Question.GetText(), MB_OKCANCEL) != IDOK)
            return Result;
        *NewLetter = FindFreeDriveLetter(Frame);
        // Zero means that no letter is free. The router's result is returned, so the caller still
        // sees a failed mount.
        if (*NewLetter == 0) {
            Frame->ShowMessage(ResourceText(StringNoFreeLetter).GetText(), MB_OK);
            return Result;
        }
        LONG Saved = 0;
        Server->put_ConnectionParam(ParamDriveLetter, *NewLetter);
        Server->Save(&Saved);
        // Starts at -1 so that a call which leaves it unwritten counts as refused. The store is
        // saved only between a successful Protect and its Unprotect; after a refusal neither
        // follows.
        LONG Protected = -1;
        if (FAILED(Store->Protect(&Protected)) || Protected != 0) {
            Frame->ShowMessage(ResourceText(StringNoFreeLetter).GetText(), MB_OK);
            return Result;
        }
        Store->Save(&Saved);
        // The loop then mounts again with the stored letter, and asks once more if that one has
        // been taken in the meantime.
        Store->Unprotect(&Saved);
    }
}

BOOL IsIpv4Literal(const char* Host, BYTE (&Bytes)[4])
{
    unsigned Parts[4];
    char Rest;
    if (sscanf(Host, "%3u.%3u.%3u.%3u%c", &Parts[0], &Parts[1], &Parts[2], &Parts[3], &Rest) != 4)
        return FALSE;
    for (int i = 0; i < 4; i++) {
        if (Parts[i] > 255 || !isdigit((unsigned char)Host[0]))
            return FALSE;
        Bytes[i] = (BYTE)Parts[i];
    }
    return (Bytes[0] | Bytes[1] | Bytes[2] | Bytes[3]) != 0;
}

BOOL FindDialogTitled(const WString& Text)
{
    HWND At = NULL;
    // Walks the top-level windows of the standard dialog class, each search resuming after the
    // window found before. The title needs only to contain Text, and no more than its first 79
    // characters are compared.
    while ((At = FindWindowExW(NULL, At, u"#32770", NULL)) != NULL) {
        WCHAR Title[80] = {};
        GetWindowTextW(At, Title, 80);
        if (wcsstr(Title, Text.GetText()) != NULL) {
            SetForegroundWindow(At);
            return TRUE;
        }
    }
    return FALSE;
}

// The store loaded, and its length logged: 0, else what ended it.
HRESULT LoadLogged(ProtoFrame* Frame, LvComPtr<IStore>& Store, LONG* Length)
{
    // Length is written only when 0 is returned.
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Word = 0;
    HRESULT Result = Store->Load(&Word);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d", Result, Word);
    // Load reports in two ways, and either can end it. The HRESULT goes first; otherwise Word
    // itself is returned, which may be positive, so callers test for non-zero and not with FAILED.
    if (Result != 0 || Word != 0)
        return Result != 0 ? Result : Word;
    Store->get_Length(Length);
    return 0;
}

}

BOOL UrlHostText(const WCHAR* Url, char (&Host)[128])
{
    const WCHAR* Start = Url != NULL ? wcsstr(Url, u"://") : NULL;
    if (Start == NULL)
        return FALSE;
    Start += 3;
    const WCHAR* End = wcschr(Start, u'/');
    std::u16string Text(Start, End != NULL ? (size_t)(End - Start) : wcslen(Start));
    // Host has room for 127 characters and the terminator. The port is removed after this cut, and
    // snprintf bounds the converted text once more, as it can be longer in bytes than in
    // characters.
    if (Text.size() > 127)
        Text.resize(127);
    size_t Port = Text.find(u':');
    if (Port != std::u16string::npos)
        Text.resize(Port);
    std::string Ansi = AnsiOf(Text.c_str());
    snprintf(Host, sizeof Host, "%s", Ansi.c_str());
    return TRUE;
}

int IsServerDriveConnected(ProtoFrame* Frame, IServer* Server)
{
    WCHAR Letter = (WCHAR)DriveLetterOf(Server);
    // The letter goes in twice: once as the drive to examine and once in the last place, where
    // FindConnectedDriveLetter passes its Flags.
    return IsServerShareConnected(Frame, Letter, GetServerMapName(Server).c_str(), HomeShare, Letter);
}

int BringReflectorDialogsToFront(WString& Title)
{
    TExternalResString Text(u"PLVK2U.exe");
    for (DWORD Id : ReflectorLogonStrings) {
        // LoadText must be tested first: an empty text is contained in every title, so the first
        // dialog found would be brought forward.
        if (Text.LoadText(Id) == 0 || !FindDialogTitled(Text))
            continue;
        Title.Assign(Text.GetText());
        return 1;
    }
    return 0;
}

// Tests just that the name can be resolved; no connection is opened. A resolved name gives 0 and a
// resolved numeric address 1, a failed lookup E_ACCESSDENIED, and an address or proxy without a
// readable host E_UNEXPECTED.
HRESULT TestNetConnectivity(ProtoFrame* Frame, IServer* Server)
{
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    char Remote[128], Host[128];
    if (!UrlHostText(Address.Get(), Remote))
        return E_UNEXPECTED;
    BYTE Bytes[4];
    HRESULT Result;
    BOOL Proxied = FALSE;
    // The server's own host is looked up unless a proxy takes its place below. Both buffers have
    // the same size, so the copy fits.
    strcpy(Host, Remote);
    if (IsIpv4Literal(Remote, Bytes)) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"TestNetConnectivity: host name is already ipv4 (%d.%d.%d.%d)\n",
                         Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
        Result = 1;
    } else {
        Result = 0;
        LONG UseProxy = 0;
        Server->get_UseProxy(&UseProxy);
        if (UseProxy != 0) {
            LvBstr Proxy;
            Server->get_ProxyAddress(Proxy.Put());
            // With a proxy, its name is the one this machine has to resolve, so it replaces the
            // server's in the lookup.
            if (!UrlHostText(Proxy.Get(), Host))
                return E_UNEXPECTED;
            Proxied = TRUE;
        }
    }
    WString Wide;
    Wide.AssignAnsi(Host);
    // The lookup needs Winsock started, which the console does only for
    // its search port.
    WSADATA Started;
    BOOL Winsock = WSAStartup(MAKEWORD(1, 1), &Started) == 0;
    hostent* Found = gethostbyname(Host);
    // Read at once, before WSACleanup or another call can change it. It has a meaning only when
    // Found is NULL.
    int LookupError = WSAGetLastError();
    BYTE First[4] = {};
    short Family = Found != NULL ? Found->h_addrtype : 0;
    BOOL HasAddress = Found != NULL && Found->h_addr_list != NULL && Found->h_addr_list[0] != NULL;
    // The host entry is memory that Winsock owns, so the address is copied out before the
    // clean-up.
    if (HasAddress)
        memcpy(First, Found->h_addr_list[0], 4);
    // Balances a successful WSAStartup only, since Winsock counts the starts of the whole process.
    if (Winsock)
        WSACleanup();
    if (Found == NULL) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"TestNetConnectivity: gethostbyname failed (%d) for %s", LookupError,
                         Wide.GetText());
        return E_ACCESSDENIED;
    }
    if (Family != AF_INET || !HasAddress) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"TestNetConnectivity: gethostbyname returned unrecognized addrtype (%d) for %s",
                         Family, Wide.GetText());
        return E_ACCESSDENIED;
    }
    WString RemoteWide;
    RemoteWide.AssignAnsi(Remote);
    if (Proxied)
        Frame->LogFormat(DRVUILOG_PROGRAM,
                         u"TestNetConnectivity succeeded: RemoteHost=%s, ProxyHost=%s, ProxyIP=%d.%d.%d.%d\n",
                         RemoteWide.GetText(), Wide.GetText(), First[0], First[1], First[2], First[3]);
    else
        Frame->LogFormat(DRVUILOG_PROGRAM, u"TestNetConnectivity succeeded: RemoteHost=%s, RemoteIP=%d.%d.%d.%d\n",
                         RemoteWide.GetText(), First[0], First[1], First[2], First[3]);
    return Result;
}

// Returns 0 with the letter in LetterOut, which may be NULL; every other return leaves LetterOut
// unwritten. Inside, Letter 0 means still to be found and -1 means that the folder opens by its
// UNC path.
HRESULT EnsureDriveMount(ProtoFrame* Frame, IStore* Store, IServer* Server, int* LetterOut)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"EnsureDriveMount");
    WString Title;
    // While a logon dialog is waiting, a mount would run into the unfinished logon. The dialog
    // comes to the front, the user is told, and 1 ends the attempt.
    if (BringReflectorDialogsToFront(Title)) {
        Frame->LogText(DRVUILOG_PROGRAM, u"OpenServerFolder aborted. LV login is still in progress.");
        TExternalResString Text(u"LVSvrMap.dll");
        Text.LoadText(ServerMapStringLogonInProgress);
        Text.Append(u"\n\n");
        Text.Append(TOSErrorString(ErrorLogonInProgress).GetText());
        Frame->Alert(Text.GetText(), Title.GetText(), NULL);
        return 1;
    }
    BOOL Integration = (Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION) != 0;
    // With this preference set, the letter is fixed at -1 and the search for a connected drive
    // below is skipped.
    int Letter = PreferencesKey(u"Console").QueryDword(u"MenuOpensNetfolder", 0) != 0 ? -1 : 0;
    WCHAR NewLetter = 0;
    BOOL ProxyChanged = FALSE;
    std::u16string Name = GetServerMapName(Server);
    // A deferred server is mounted again even if its drive looks connected.
    if (Frame->IsDriveMountDeferred(Server) || !IsServerDriveConnected(Frame, Server)) {
        // Order matters in this block: the proxy, the token and the cleared state flags have to be
        // in place before the mount makes its first call to the server.
        ProxyChanged = DetectServerProxy(Frame, Server) == 1;
        HandOverAuthToken(Frame, Server, Name);
        Frame->MrxUpdateServerMapFlags(Server, 0, StateFlagsClearedOnMount, 0, NULL, FALSE);
        DWORD Mounted = MountWithLetterChoice(Frame, Store, Server, Name, &NewLetter);
        if (Mounted == 0) {
            // The deferral ends only with a successful mount; after a failure it stays, and the
            // next call tries again.
            Frame->RemoveDeferredMount(Server);
        } else {
            // The stored letter may belong to another device now: the
            // folder opens by its UNC path instead.
            Letter = -1;
        }
    }
    for (;;) {
        HRESULT Reached = TestNetConnectivity(Frame, Server);
        // Only a failed lookup asks the user. Try again repeats the test, Cancel gives up with
        // E_ABORT, and any other answer carries on despite the failure.
        if (Reached != E_ACCESSDENIED)
            break;
        int Answer = Frame->ShowMessage(ResourceText(StringNotReachable).GetText(), MB_CANCELTRYCONTINUE | SysMessageTopmost);
        if (Answer == IDCANCEL)
            return E_ABORT;
        if (Answer != IDTRYAGAIN)
            break;
    }
    // Runs only while the letter is undecided. If no drive is found, Letter stays 0.
    if (Letter == 0 && !Integration)
        Letter = Frame->FindConnectedDriveLetter(Name.c_str(), HomeShare, (ULONG)DriveLetterOf(Server));
    DetectServerProxy(Frame, Server);
    if (MrxLoadServer(Frame, Name.c_str(), HomeShare) != 0)
        return E_ACCESSDENIED;
    // Announces the new letter only when the folder will open by it: after a failed mount Letter
    // is -1, and with the desktop integration it stays 0, so neither matches.
    if (NewLetter != 0 && Letter == NewLetter)
        Frame->ShowMessage(ResourceText(StringLetterAssigned, NewLetter).GetText(), MB_TASKMODAL);
    UpdateRequiredPropsFlags(Frame, Server);
    if (ProxyChanged)
        UpdateLowIntegrityIpcServerStore(Frame);
    if (LetterOut != NULL)
        *LetterOut = Letter;
    return 0;
}

HRESULT OpenServerFolder(ProtoFrame* Frame, int Index)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OpenServerFolder");
    LvComPtr<IStore> Store;
    LONG Length = 0;
    HRESULT Result = LoadLogged(Frame, Store, &Length);
    if (Result != 0)
        return Result;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Length: %d", Length);
    // An empty store has no map for any index.
    if (Length == 0)
        return E_INVALIDARG;
    LvComPtr<IServer> Chosen;
    int Count = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType)
            return true;
        // Only maps of the drive folder type are counted. With types 1, 3, 1 and Index 1, the
        // third map is chosen. In this walk true means go on and false means stop.
        if (Count++ != Index)
            return true;
        Chosen = LvComPtr<IServer>(Server);
        return false;
    });
    // The index lies beyond the drive maps now in the store, as can happen when the store changed
    // after the menu was built.
    if (!Chosen)
        return E_INVALIDARG;
    int Letter = 0;
    Result = Frame->EnsureDriveMount(Store.Get(), Chosen.Get(), &Letter);
    if (Result != 0)
        return Result;
    LONG ReadOnly = 0;
    Chosen->get_ReadOnly(&ReadOnly);
    std::u16string Name = GetServerMapName(Chosen.Get());
    if (Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION) {
        OpenLVVEK(Frame, GetServerFolderClass(Chosen.Get()), GetServerInstanceId(Chosen.Get()));
        return 0;
    }
    std::u16string Path = ServerFolderPath(Name.c_str(), Letter);
    HINSTANCE Shown = ShellExecuteW(NULL, NULL, Path.c_str(), NULL, NULL, SW_SHOWNORMAL);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ShellExecute: RES=%d, Path=%s %s", (int)(INT_PTR)Shown, Path.c_str(),
                     ReadOnly != 0 ? u"(ReadOnly)" : u"");
    // ShellExecuteW signals success by a value above 32; smaller ones are error codes, such as 2
    // for a file not found.
    return (INT_PTR)Shown <= 32 ? E_FAIL : 0;
}

int DriveUiWindow::OpenServerItem(IServer* Server, BOOL KeepRefresh, const WCHAR* Path)
{
    // The interval is sent before the folder opens, so that it applies from the first listing.
    // Without a server there is nothing to send.
    if (!KeepRefresh && Server != NULL)
        MrxMan(this).SetAutorefreshIntervalPerServer(Server, NULL);
    if (GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION)
        return OpenLVVEK(this, GetServerFolderClass(Server), GetServerInstanceId(Server));
    HINSTANCE Shown = ShellExecuteW(NULL, u"open", Path, NULL, NULL, SW_SHOWNORMAL);
    LogFormat(DRVUILOG_PROGRAM, u"ShellExecute: RES=%d, Path=%s", (int)(INT_PTR)Shown, Path);
    return (INT_PTR)Shown <= 32 ? E_FAIL : 0;
}

HRESULT OpenSearchFolder(ProtoFrame* Frame, int Index)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OpenSearchFolder");
    LvComPtr<IStore> Store;
    LONG Length = 0;
    if (LoadLogged(Frame, Store, &Length) != 0)
        return 1;
    HRESULT Result = 1;
    int Count = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        // Counts every map, whatever its folder type, unlike OpenServerFolder.
        if (Count++ != Index)
            return true;
        WCHAR Path[MAX_PATH] = {};
        HRESULT Written = SetupSearchConnectorPerServer(Frame, Server, Path);
        if (Written == E_ABORT)
            Result = E_ABORT;
        // E_ABORT stops the walk. After any other failure it goes on, but Count has already passed
        // Index, so no further map matches and the result stays 1.
        if (FAILED(Written))
            return Written != E_ABORT;
        // The drive has to be ready before the search opens. Its letter is not needed, because
        // Path was filled in by the connector set-up.
        Result = Frame->EnsureDriveMount(Store.Get(), Server, NULL);
        if (Result != 0)
            return false;
        HINSTANCE Shown = ShellExecuteW(NULL, NULL, Path, NULL, NULL, SW_SHOWNORMAL);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"ShellExecute: RES=%d, Path=%s", (int)(INT_PTR)Shown, Path);
        Result = (INT_PTR)Shown <= 32 ? E_FAIL : 0;
        return false;
    });
    return Result;
}
