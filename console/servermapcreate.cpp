// The first server map made in the store: added and saved under the
// store's protection, then logged on; after the logon the driver gets the
// map and the map's drive letter is remembered for its account.
#include "console/servermapdlg.h"

#include "support/productkeys.h"
#include "console/serverstore.h"
#include "itemcat.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

namespace {

constexpr const WCHAR* DefaultDomain = u"Lumavault";
const WCHAR DrivePreferencesKey[] = u"LVKVT\\Servers\\DrivePreferences";
constexpr size_t HostChars = 127;

constexpr LONG ParamSessionLifetime = 23;
// The same parameter that GetServerConnectionParam31 reads.
constexpr LONG ParamDriveLetter = 31;
constexpr LONG ParamWwwAuthMethod = 7;
constexpr SHORT DriveMapFolderType = 1;
constexpr LONG OptionFullName = 0x800000;
constexpr LONG OptionSecrets = 0x8000;
constexpr LONG EventMapCreated = 4;

enum : UINT {
    StringNotReachableCaption = 1246,
    StringLogonFailed = 1247,
    StringLogonAttempt = 1296,
    StringOldServer = 1313,
    StringOldServerCaption = 1314,
};

// The logon outcomes told as an unreachable server.
constexpr LONG LogonNoServer = -111;
constexpr LONG LogonNetwork = -101;
// This result is logged but shows the user nothing.
constexpr LONG LogonQuiet = 2;
const LONG UnreachableErrors[] = {10064, 10065, 11001, 11004};
// Servers before 6.5 serve the drive with less.
constexpr LONG OldServerVersion = 0x60005;
constexpr LONG SessionCertificates = 0x1000;

std::u16string Text(const LvBstr& Value) { return Value.Get() != NULL ? Value.Get() : u""; }

// Calls a string setter of the server through a member pointer, with a BSTR copy that lives until
// the setter returns.
void Put(IServer* Server, HRESULT (IServer::*Setter)(BSTR), const std::u16string& Value)
{
    LvBstr Copy(Value.c_str());
    (Server->*Setter)(Copy.Get());
}

void LogStep(ProtoFrame* Frame, const WCHAR* Step, HRESULT Hr, LONG Result)
{
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.%s: HR=%X, RES=%d", Step, Hr, Result);
}

// The logon's failure as the user is to hear it.
void ReportLogonFailure(ProtoFrame* Frame, IServer* Server, LONG Result, LONG LastError)
{
    LvBstr Description;
    Server->get_ErrorDescription(Description.Put());
    std::u16string Said = Text(Description);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ErrorDescription: %s", Said.c_str());
    // Result -111 is enough by itself, while -101 counts only together with a last error from the
    // table. So -101 with 11001 brings the alert, and -101 with any error not listed brings the
    // logon-failed message with the server's description appended.
    BOOL Unreachable = Result == LogonNoServer;
    for (LONG Error : UnreachableErrors)
        Unreachable |= Result == LogonNetwork && LastError == Error;
    if (Unreachable) {
        WString Caption;
        Caption.FormatResource(StringNotReachableCaption);
        Frame->Alert(Said.c_str(), Caption.GetText(), NULL);
    } else if (Result != LogonQuiet) {
        WString Message;
        Message.FormatResource(StringLogonFailed);
        std::u16string Shown = Message.GetText() != NULL ? Message.GetText() : u"";
        Shown += Said;
        Frame->ShowMessage(Shown.c_str(), MB_TOPMOST | MB_ICONWARNING);
    }
}

// Runs only after a logon with result 0. The user handle and the version are read first because
// the later steps and the log line depend on them.
void AfterLogon(LVServerMapDlgData& Data, IStore* Store, IServer* Server)
{
    ProtoFrame* Frame = Data.Frame;
    Server->get_UserHandle(&Data.UserHandle);
    Server->get_Version(&Data.ServerVersion);
    if (Data.ServerVersion != 0) {
        LONG Result = 0;
        Store->Protect(&Result);
        // Starts at -1 so that the event below goes out only when Save really ran and reported 0;
        // a refused Protect leaves it at -1.
        LONG Saved = -1;
        if (Result == 0)
            Store->Save(&Saved);
        Store->Unprotect(&Result);
        SaveDrivePreference(Server);
        if (Saved == 0)
            Server->BroadcastEvent(EventMapCreated, &Result);
    }
    // The major version is in the high word and the minor in the low one, so a plain comparison
    // orders them. 0x60002 is below 0x60005 and is shown as 6 and 2; 0x70000 passes.
    if (Data.ServerVersion < OldServerVersion) {
        WString Message, Caption;
        Message.FormatResource(StringOldServer, Data.MapName.c_str(), Data.ServerVersion >> 16,
                               Data.ServerVersion & 0xFFFF);
        Caption.FormatResource(StringOldServerCaption);
        Frame->Alert(Message.GetText(), Caption.GetText(), NULL);
    }
    LONG SessionFlags = 0;
    Server->get_SessionFlags(&SessionFlags);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Login succeeded: UserHandle=%d, SessionFlags=%08X, ServerVersion=%X",
                     Data.UserHandle, SessionFlags, Data.ServerVersion);
    if (SessionFlags & SessionCertificates)
        Frame->ExportSslCertificates();
    Frame->MrxUpdateServerMap(Server);
}

// Writes the map's values on the new server object.
void DescribeServer(LVServerMapDlgData& Data, IServer* Server)
{
    ProtoFrame* Frame = Data.Frame;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Name: %s (Drive %C)", Data.ServerName.c_str(),
                     Data.DriveLetter != 0 ? Data.DriveLetter : u' ');
    Frame->LogFormat(DRVUILOG_PROGRAM, u"URL: %s", Data.ServerAddress.c_str());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Account: %s\\%s", Data.Domain.c_str(), Data.User.c_str());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Access: 0x%X", Data.AccessFlags);
    LONG Options = 0;
    Server->get_Options(&Options);
    // The same bit that GetServerFullName sets for reading. It covers only put_Name, after which
    // the options return to their former value.
    Server->put_Options(Options | OptionFullName);
    Put(Server, &IServer::put_Name, Data.ServerName);
    Server->put_Options(Options);
    Server->put_FolderType(DriveMapFolderType);
    Put(Server, &IServer::put_LumavaultAddress, Data.ServerAddress);
    Put(Server, &IServer::put_Domain, Data.Domain);
    Put(Server, &IServer::put_UserName, Data.User);
    // SaveDrivePreference reads the letter back from here after the logon; 0 means the map has
    // none.
    Server->put_ConnectionParam(ParamDriveLetter, Data.DriveLetter);
    Server->put_ConnectionParam(ParamSessionLifetime, Data.SessionLifetime);
    Put(Server, &IServer::put_AuthToken, Data.AuthToken);
    // The word "none" in any case means no named proxy, but detection can still apply to it in the
    // next branch.
    if (!Data.ProxyAddress.empty() && _wcsicmp(Data.ProxyAddress.c_str(), u"none") != 0) {
        Put(Server, &IServer::put_ProxyAddress, Data.ProxyAddress);
        Server->put_UseProxy(1);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Proxy: %s", Data.ProxyAddress.c_str());
    } else if (Data.DetectProxy) {
        // Detection is asked for with the address "*" and mode 2. Reading the mode back tells
        // whether it is still in use; if it is not 0, the address found replaces the one in Data,
        // so the caller sees it too.
        Put(Server, &IServer::put_ProxyAddress, u"*");
        Server->put_UseProxy(2);
        LONG Use = 0;
        Server->get_UseProxy(&Use);
        if (Use != 0) {
            LvBstr Found;
            Server->get_ProxyAddress(Found.Put());
            Data.ProxyAddress = Text(Found);
            Frame->LogFormat(DRVUILOG_PROGRAM, u"AutoProxy: %s", Data.ProxyAddress.c_str());
        }
    } else {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Proxy: %s", u"(none)");
    }
    if (Data.AccessFlags & LOGONACCESS_AUTOLOGON)
        Server->put_UseWindowsAuth(1);
    // Independent of the test above, so both settings can apply to one map. Any bit of the low
    // byte turns this on, while the method is worked out from the whole flags.
    if (Data.AccessFlags & 0xFF) {
        Server->put_WWWAuth(1);
        Server->put_ConnectionParam(ParamWwwAuthMethod, (LONG)WebLogonMethod(Data.AccessFlags));
    }
}

}

// Builds the registry value name under which an account's drive letter is kept. User "user1"
// without a domain on host "h1" gives the default domain, a backslash and "user1@h1"; a user name
// that already has a backslash is kept as it is. An address without "://" gives FALSE and leaves
// Out alone.
BOOL DrivePreferenceAccount(const WCHAR* Domain, const WCHAR* User, const WCHAR* Address, std::u16string& Out)
{
    std::u16string Url = Address != NULL ? Address : u"";
    size_t Scheme = Url.find(u"://");
    if (Scheme == std::u16string::npos)
        return FALSE;
    std::u16string Name = User != NULL ? User : u"";
    if (Name.find(u'\\') == std::u16string::npos)
        Name = std::u16string(Domain != NULL && Domain[0] != 0 ? Domain : DefaultDomain) + u"\\" + Name;
    // Skips the three characters of "://" and keeps everything up to the next slash, a port
    // included. Without a slash, find returns npos and the whole rest is taken.
    std::u16string Host = Url.substr(Scheme + 3);
    Host = Host.substr(0, Host.find(u'/'));
    if (Host.size() > HostChars)
        Host.resize(HostChars);
    Out = Name + u"@" + Host;
    return TRUE;
}

// Finds what SaveDrivePreference stored, since both build the value name with
// DrivePreferenceAccount; a change to that function would orphan the saved letters. The result is
// also 0 when no name can be built.
int ReadDrivePreference(const WCHAR* Domain, const WCHAR* User, const WCHAR* Address)
{
    std::u16string Account;
    if (!DrivePreferenceAccount(Domain, User, Address, Account))
        return 0;
    return (int)LVClientRegistryKey(DrivePreferencesKey).QueryDword(Account.c_str(), 0);
}

// Returns 1, a success code, when the map has no letter; a remembered letter is then left as it
// was. E_INVALIDARG means the map's address has no "://".
HRESULT SaveDrivePreference(IServer* Server)
{
    LONG Letter = 0;
    Server->get_ConnectionParam(ParamDriveLetter, &Letter);
    if (Letter == 0)
        return 1;
    LvBstr Domain, User, Address;
    Server->get_Domain(Domain.Put());
    Server->get_UserName(User.Put());
    Server->get_LumavaultAddress(Address.Put());
    std::u16string Account;
    if (!DrivePreferenceAccount(Domain.Get(), User.Get(), Address.Get(), Account))
        return E_INVALIDARG;
    LVClientRegistryKey(DrivePreferencesKey).SetDword(Account.c_str(), (DWORD)Letter);
    return S_OK;
}

// Works in two stages: the map is stored first and logged on afterwards, so a failed logon leaves
// the saved map in the store. The return value tells whether both stages succeeded, and
// Data.LogonResult gives the logon's own code.
HRESULT CreateServerMap(LVServerMapDlgData& Data, DriveUiStatusPart* Status)
{
    ProtoFrame* Frame = Data.Frame;
    // Set to a value other than 0 up front, so that a return before the logon cannot be taken for
    // a successful one.
    Data.LogonResult = 1;
    Data.InstanceId = 0;
    if (Status != NULL)
        Status->SetStep(StringLogonAttempt);
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())) || !Store)
        return E_UNEXPECTED;
    LONG Result = 0;
    HRESULT Hr = Store->Load(&Result);
    LogStep(Frame, u"Load", Hr, Result);
    if (FAILED(Hr))
        return Hr;
    // From a successful Protect on, each path has to reach an Unprotect, which is why the failed
    // creation of the server below calls it before returning.
    Hr = Store->Protect(&Result);
    LogStep(Frame, u"Protect", Hr, Result);
    if (FAILED(Hr))
        return Hr;
    if (Result != 0)
        return E_UNEXPECTED;
    LvComPtr<IServer> Server;
    Hr = CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid());
    if (FAILED(Hr) || !Server) {
        Store->Unprotect(&Result);
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    }
    DescribeServer(Data, Server.Get());
    Hr = Store->Add(Server.Get(), &Result);
    LogStep(Frame, u"Add", Hr, Result);
    // The store reports through two channels: a call can succeed as an HRESULT and still carry a
    // non-zero result. Both must be good before Save is tried.
    if (SUCCEEDED(Hr) && Result != 0)
        Hr = E_FAIL;
    if (SUCCEEDED(Hr)) {
        Hr = Store->Save(&Result);
        LogStep(Frame, u"Save", Hr, Result);
        if (SUCCEEDED(Hr) && Result != 0)
            Hr = E_FAIL;
        LONG SessionFlags = 0;
        Server->get_SessionFlags(&SessionFlags);
        LONG Id = 0;
        Server->get_InstanceId(&Id);
        Data.InstanceId = (ULONG)Id;
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Map created: InstanceId=%X, SessionFlags=%08X", Id, SessionFlags);
    }
    // Reached after a failed Add or Save too, so the protection is given back in those cases as
    // well. An earlier failure in Hr takes precedence over one from Unprotect. The protection ends
    // before the logon and is not held while that runs.
    LONG Unprotected = 0;
    HRESULT Unprotect = Store->Unprotect(&Unprotected);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Unprotect: RES=%d", Unprotected);
    if (FAILED(Hr) || FAILED(Unprotect) || Unprotected != 0)
        return FAILED(Hr) ? Hr : E_FAIL;

    LvBstr Name;
    Server->get_Name(Name.Put());
    // The name is read back from the server, so Data holds what the map reports and not what was
    // put in; AfterLogon uses it in the old-server message.
    Data.MapName = Text(Name);
    ProductKey(u"Install").SetString(Data.MapName.c_str(), u"FirstMap.MapName");
    LONG Options = 0;
    Server->get_Options(&Options);
    // This option is on while the password and the token are set and is taken back before the
    // logon. The token was already set once in DescribeServer, without it.
    Server->put_Options(Options | OptionSecrets);
    LvBstr Password(Data.Password.c_str());
    Server->put_Password(Password.Get());
    // Detach takes the string away from its holder, so that WipeBstr gets the password's copy and
    // the holder no longer has it at the end of the function.
    BSTR Secret = Password.Detach();
    WipeBstr(&Secret);
    Put(Server.Get(), &IServer::put_AuthToken, Data.AuthToken);
    Server->put_Options(Options);
    // The logon reports to the start-up window and its prompts belong to it.
    LvComPtr<ILvAcessStatusUISite> Site;
    ILvAcessStatusUI* Shown = Status != NULL ? Status->ShowForLogon() : NULL;
    // Without a start-up window, or when the server does not offer the site interface, the prompts
    // belong to the frame's window instead.
    if (Shown != NULL && SUCCEEDED(Server->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid())) && Site) {
        Site->SetStatusUI(Shown);
        Server->put_OwnerHwnd(Shown->GetOwnerWindow());
    } else {
        Server->put_OwnerHwnd((LONG)(LONG_PTR)Frame->GetWindowHandle());
    }
    LONG Logon = 0;
    Hr = Server->AuthenticateUser(&Logon);
    // Unhooks the status display as soon as the logon returns, whatever its result, so the server
    // does not go on reporting to it.
    if (Site)
        Site->SetStatusUI(NULL);
    LONG LastError = 0;
    Server->get_LastError(&LastError);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Server.Logon: RES=%d, ERR=%d", Logon, LastError);
    ProductKey(u"Install").SetDword(u"FirstMap.LogonResult", (DWORD)Logon);
    // Stored before the result is tested, because the failure path returns a bare E_FAIL and the
    // caller learns the actual code only from here.
    Data.LogonResult = Logon;
    if (Logon != 0) {
        ReportLogonFailure(Frame, Server.Get(), Logon, LastError);
        return E_FAIL;
    }
    AfterLogon(Data, Store.Get(), Server.Get());
    return Hr;
}
