// The logins that the server-map library's Server object carries out (its
// SiteMinder authentication and its own logon dialog) and the answer to a
// SiteMinder challenge through the network provider's web-login export.
// No password or token is logged; every copy of one is zeroed after use.
#include "reflector/banner.h"
#include "reflector/k2ureflector.h"
#include "reflector/k2usupport.h"
#include "reflector/logoninfo.h"

#include "lvservermap.h"
#include "netprovider/weblogin.h"
#include "servermap/drivermapchannel.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <cstring>

namespace {

// Carries out the logins for a server map and writes each outcome into the reflector's response
// record. RunSMLogin and LVClient_RunLoginDialog find the map's Server object, change its options
// for one call and put them back. The first then passes the token on through
// SaveAuthTokenToDriver, while the second puts the credential text into the answer's map.
// RespondToSmAuthChallenge needs no Server object: it hands the HTTP message to PLVNP.DLL and
// answers with user, password and session number. Both SiteMinder paths depend on
// GetSmOptionFlags, which keeps its registry result in m_smOptions.
constexpr NTSTATUS StatusInternalError = (NTSTATUS)0xC00000E5;
constexpr NTSTATUS StatusLogonFailure = (NTSTATUS)0xC000006D;
constexpr NTSTATUS StatusWrongPassword = (NTSTATUS)0xC000006B;
constexpr NTSTATUS StatusNoMemory = (NTSTATUS)0xC000009A;
constexpr ULONG StateSiteMinder = 0x100;
// Contains StateSiteMinder: 0x120 is 0x100 | 0x20, so a successful answer sets again the bit that
// RunSMLogin cleared at its start.
constexpr ULONG AnswerSiteMinder = 0x120;
// Server options while the library authenticates a SiteMinder user, and
// while it shows its logon dialog (with logon mode 1, also without a
// stored credential).
constexpr LONG OptionsSmLogin = 0xC000;
constexpr LONG OptionsLogonDialog = 0x4;
// Contains OptionsLogonDialog: 0x24 is 0x4 | 0x20, so adding it to the plain dialog option only
// brings in 0x20.
constexpr LONG OptionsLogonDialogPrompted = 0x24;
// Flags of IServer::RunLogonDialog by the map's state.
constexpr LONG DialogSessionExpired = 0x100004;
constexpr LONG DialogLogonFailure = 0x110001;
constexpr LONG DialogAuthenticate = 0x100000;
constexpr DWORD ErrorCancelled = 1223;  // ERROR_CANCELLED
constexpr DWORD ResultNoProvider = 3;
constexpr HRESULT FunctionNotFound = (HRESULT)0x8002802F;  // TYPE_E_DLLFUNCTIONNOTFOUND
constexpr ULONG AuthRequestSiteMinder = 0x100;
// All bits set, so it differs from 0, which in m_smOptions means that the registry has not been
// read yet.
constexpr ULONG SmOptionsNotSupported = (ULONG)-1;

// The Win32 error of a driver call's HRESULT.
DWORD Win32ErrorOf(HRESULT hr)
{
    // E_OUTOFMEMORY is 0x8007000E and would pass the next test as error 14; callers compare with
    // ERROR_NOT_ENOUGH_MEMORY (8), so it is mapped first.
    if (hr == E_OUTOFMEMORY)
        return ERROR_NOT_ENOUGH_MEMORY;
    // HRESULTs of this form wrap a Win32 error in the low 16 bits: 0x80070005 gives 5. Other
    // values have no Win32 code to take out.
    if (((ULONG)hr & 0xFFFF0000) == 0x80070000)
        return (ULONG)hr & 0xFFFF;
    return ERROR_GEN_FAILURE;
}

// A map field in UTF-8 into a fixed slot, zero-filled, cut to fit.
template <size_t N, size_t M> void PutUtf8(char (&slot)[M], const WCHAR (&field)[N], UINT codePage = CP_UTF8)
{
    memset(slot, 0, M);
    std::string Narrow = Wide_ToNarrow(MapFieldText(field).GetText(), codePage);
    // At most M - 1 bytes are copied, so the last byte stays 0 from the memset and the slot is
    // terminated even when the text is cut.
    memcpy(slot, Narrow.data(), Narrow.size() < M - 1 ? Narrow.size() : M - 1);
    WipeSecret(Narrow.data(), Narrow.size());
}

// A text the provider handed out, zeroed and freed.
void FreeProviderText(char* text)
{
    if (text == NULL)
        return;
    // Has to run before GlobalFree, while the block still belongs to this process; strlen requires
    // the provider's text to end with a NUL.
    WipeSecret(text, strlen(text));
    GlobalFree(text);
}

}  // namespace

using RespondToAuthChallengeExport = DWORD (*)(HWND, ULONG, const PLVNP_AUTH_REQUEST*, const char*, char**, char**,
                                               char**, ULONGLONG*);

// Loads the provider for this one call and unloads it afterwards. The result mixes two kinds of
// value: the export's own DWORD, or a local code when the library (3) or its export
// (FunctionNotFound) is absent. Only 0 means that User, Password and Session were filled by a
// successful call.
HRESULT CallPLVNPRespondToAuthChallenge(HWND Owner, const PLVNP_AUTH_REQUEST* Request, const char* Message,
                                        char** User, char** Password, ULONGLONG* Session)
{
    HMODULE Library = LoadLibraryW(u"PLVNP.DLL");
    if (Library == NULL)
        return ResultNoProvider;
    auto Respond = (RespondToAuthChallengeExport)GetProcAddress(Library, "PLVNPRespondToAuthChallenge");
    HRESULT Result = FunctionNotFound;
    if (Respond != NULL)
        Result = (HRESULT)Respond(Owner, 0, Request, Message, NULL, User, Password, Session);
    FreeLibrary(Library);
    return Result;
}

// Reads the registry once per reflector object and answers from m_smOptions afterwards, so a later
// registry change is not seen by the same object.
ULONG k2uReflector::GetSmOptionFlags()
{
    if (m_smOptions != 0)
        return m_smOptions;
    RegistryKey Parameters(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters");
    DWORD External = 0;
    if (Parameters.Open(KEY_READ) == ERROR_SUCCESS)
        External = Parameters.QueryDword(u"ExternalAuthOptions", 0);
    // Bit 0 of ExternalAuthOptions switches the feature on. A missing key or value reads as 0 and
    // therefore counts as not supported.
    if (!(External & 1)) {
        m_smOptions = SmOptionsNotSupported;
        return m_smOptions;
    }
    RegistryKey Sm(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway\\SM");
    DWORD Flags = 0;
    if (Sm.Open(KEY_READ) == ERROR_SUCCESS)
        Flags = Sm.QueryDword(u"SmOptionFlags", 0);
    // The added bit 0 keeps the stored value from being 0, which would make the next call read the
    // registry again: flags 0 are kept as 1, flags 4 as 5.
    m_smOptions = Flags | 1;
    return m_smOptions;
}

// Copies the token from the Server object into a channel record for its instance id and saves
// that. Both copies, the BSTR and the channel's text, are wiped on the way out. TokenLength counts
// characters and is set before the save, so it means something only together with ERROR_SUCCESS.
DWORD k2uReflector::SaveAuthTokenToDriver(IServer* Server, ULONG* TokenLength)
{
    *TokenLength = 0;
    LONG Instance = 0;
    LvBstr Token;
    if (FAILED(Server->get_InstanceId(&Instance)) || FAILED(Server->get_AuthToken(Token.Put())))
        return ERROR_GEN_FAILURE;
    DriverMapChannel Channel((DWORD)Instance);
    // A NULL token is not an error here: the assignment is skipped and the channel is saved with
    // the token it was constructed with.
    if (Token.Get() != NULL && Channel.Token.Assign(Token.Get()) == 0) {
        WipeSecret(Token.Get(), SysStringByteLen(Token.Get()));
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WipeSecret(Token.Get(), SysStringByteLen(Token.Get()));
    *TokenLength = (ULONG)Channel.Token.GetLength();
    HRESULT Hr = DriverMapChannel_SaveToken(Channel);
    WipeSecret(const_cast<WCHAR*>(Channel.Token.GetText()), Channel.Token.GetLength() * sizeof(WCHAR));
    return SUCCEEDED(Hr) ? ERROR_SUCCESS : Win32ErrorOf(Hr);
}

// The return value and Resp->Status say different things: a cancelled login returns TRUE with
// K2USTATUS_CANCELLED, while failures return FALSE. The status starts as an internal error, so an
// early return without a more exact reason still reports a failure.
BOOL k2uReflector::RunSMLogin(PlvServerMap* Map)
{
    m_host->LogText(K2ULOG_RESULT, u"RunSMLogin");
    PlvK2UResponse* Resp = Response();
    Resp->Status = StatusInternalError;
    // Clears the bit in the caller's own map, so it stays off there whatever the login brings;
    // success sets it only in the answer's copy.
    Map->StateFlags &= ~StateSiteMinder;
    if (GetSmOptionFlags() == SmOptionsNotSupported) {
        Resp->Status = K2USTATUS_NOT_SUPPORTED;
        m_host->LogText(K2ULOG_RESULT, u"SMLogin not supported");
        return FALSE;
    }
    LvComPtr<IServer> Server;
    if (FAILED(FindServerObject(Map, K2USERVER_WITH_PASSWORD | K2USERVER_DEFAULT_DOMAIN, Server.Put())))
        return FALSE;
    LONG Options = 0;
    Server->get_Options(&Options);
    Server->put_Options(Options | OptionsSmLogin);
    LONG Result = 0;
    HRESULT Hr = Server->AuthenticateUser(&Result);
    // The old options go back before the result is looked at, so none of the returns below can
    // leave the login options on the Server object.
    Server->put_Options(Options);
    // Cancelling is a successful call with result -1, so it must be sorted out before the test for
    // results other than 0.
    if (SUCCEEDED(Hr) && Result == -1) {
        Resp->Status = K2USTATUS_CANCELLED;
        m_host->LogText(K2ULOG_RESULT, u"Server.AuthenticateUser canceled");
        return TRUE;
    }
    if (FAILED(Hr) || Result != 0) {
        Resp->Status = K2USTATUS_NOT_REACHABLE;
        m_host->LogFormat(K2ULOG_RESULT, u"Server.AuthenticateUser failed (RES=%d)", (int)Result);
        return FALSE;
    }
    ULONG TokenLength = 0;
    DWORD Error = SaveAuthTokenToDriver(Server.Get(), &TokenLength);
    if (Error == ERROR_SUCCESS) {
        m_host->LogFormat(K2ULOG_RESULT, u"RunSMLogin succeeded: CookieLen=%d", (int)TokenLength);
        Resp->ServerMap = *Map;
        Resp->ServerMap.StateFlags |= AnswerSiteMinder;
        Resp->Status = 0;
        return TRUE;
    }
    // Only lack of memory gets its own status; other errors leave the StatusInternalError set at
    // the start.
    if (Error == ERROR_NOT_ENOUGH_MEMORY)
        Resp->Status = StatusNoMemory;
    m_host->LogFormat(K2ULOG_RESULT, u"RunSMLogin: storing the authentication token failed (%d)", (int)Error);
    return FALSE;
}

// The dialog's flags follow the map's state, and its result comes back as a BSTR credential. TRUE
// is returned only when that credential was placed in the answer; cancel, logon failure, a failed
// call and a result of another type all return FALSE.
BOOL k2uReflector::LVClient_RunLoginDialog(PlvServerMap* Map)
{
    m_host->LogText(K2ULOG_RESULT, u"LVClient_RunLoginDialog");
    PlvK2UResponse* Resp = Response();
    Resp->Status = StatusInternalError;
    LvComPtr<IServer> Server;
    if (FAILED(FindServerObject(Map, K2USERVER_DEFAULT_DOMAIN, Server.Put())))
        return FALSE;
    LONG Options = 0;
    Server->get_Options(&Options);
    LONG Added = OptionsLogonDialog;
    LvVariant Flags;
    Flags.Value.vt = VT_I4;
    // Session expiry is tested first, so a map with both state bits gets the expiry dialog and not
    // the logon-failure one.
    if (Map->StateFlags & SERVERMAP_STATE_SESSION_EXPIRED) {
        Flags.Value.lVal = DialogSessionExpired;
        if (GetNetworkLogonMode() == 1)
            Added |= OptionsLogonDialogPrompted;
    } else if (Map->StateFlags & SERVERMAP_STATE_LOGON_FAILURE) {
        Flags.Value.lVal = DialogLogonFailure;
    } else {
        Flags.Value.lVal = DialogAuthenticate;
    }
    Server->put_Options(Options | Added);
    LvVariant Result;
    HRESULT Hr = Server->RunLogonDialog(Flags.Get(), Result.Put());
    Server->put_Options(Options);
    BOOL Done = FALSE;
    if (FAILED(Hr)) {
        m_host->LogFormat(K2ULOG_RESULT, u"Server.RunLogonDialog failed: HR=%X", (unsigned)Hr);
    } else if (Hr == 1) {
        Resp->Status = K2USTATUS_CANCELLED;
        m_host->LogText(K2ULOG_RESULT, u"Server.RunLogonDialog canceled");
    } else if (Hr == 2) {
        LONG LastError = 0;
        Server->get_LastError(&LastError);
        Resp->Status = StatusLogonFailure;
        m_host->LogFormat(K2ULOG_RESULT, u"Server.RunLogonDialog detected logon failure (RES=%d)", (int)LastError);
    } else if (Result.Value.vt == VT_BSTR) {
        int Length = Result.Value.bstrVal != NULL ? (int)SysStringLen(Result.Value.bstrVal) : 0;
        m_host->LogFormat(K2ULOG_RESULT, u"Server.RunLogonDialog succeeded: CredLen=%d", Length);
        // sizeof counts bytes, so it is divided by the size of a WCHAR to compare characters. A
        // longer credential is refused, since a shortened one would only fail later as a wrong
        // password.
        if (Length <= (int)(sizeof Map->Password / sizeof(WCHAR))) {
            Resp->ServerMap = *Map;
            // The credential goes into the answer's copy, made just before; the caller's map does
            // not receive it.
            SetMapField(Resp->ServerMap.Password, Result.Value.bstrVal, Length);
            Resp->ServerMap.StateFlags |= SERVERMAP_STATE_CREDENTIALS;
            Resp->Status = 0;
            Done = TRUE;
        } else {
            Resp->Status = StatusWrongPassword;
            m_host->LogText(K2ULOG_RESULT, u"CredLen Too Long");
        }
    }
    // Stands after all the branches so that the refused, too long credential is wiped as well as
    // the accepted one.
    if (Result.Value.vt == VT_BSTR && Result.Value.bstrVal != NULL)
        WipeSecret(Result.Value.bstrVal, SysStringByteLen(Result.Value.bstrVal));
    return Done;
}

// Unlike RunSMLogin, a cancelled prompt returns FALSE here. On success the user name and state
// flag are also left in the caller's map, but its password field is wiped once the answer has been
// copied.
BOOL k2uReflector::RespondToSmAuthChallenge(PlvServerMap* Map, const char* HttpMessage)
{
    ULONG Options = GetSmOptionFlags();
    m_host->LogText(K2ULOG_RESULT, u"RespondToSmAuthChallenge");
    // The message is the request's last text: it ends inside the buffer.
    m_request[sizeof m_request - 1] = 0;
    WString Name = MapFieldText(Map->ServerName);
    m_host->LogFormatA(K2ULOG_RESULT, "SmOptions=%X; Server=%S (%X); HttpMessage=%d", (unsigned)Options,
                       Name.GetText(), (unsigned)Map->Handle, (int)strlen(HttpMessage));
    PlvK2UResponse* Resp = Response();
    if (Options == SmOptionsNotSupported) {
        Resp->Status = K2USTATUS_NOT_SUPPORTED;
        m_host->LogText(K2ULOG_RESULT, u"SMLogin not supported");
        return FALSE;
    }
    PLVNP_AUTH_REQUEST Request;
    memset(&Request, 0, sizeof Request);
    Request.Flags = AuthRequestSiteMinder;
    PutUtf8(Request.ServerAddress, Map->ServerAddress, CP_ACP);
    PutUtf8(Request.Domain, Map->WwwAuthDomain);
    PutUtf8(Request.UserName, Map->WwwAuthUserName);
    // The stored password is not part of the request, so it is cleared before the prompt rather
    // than kept while the user answers.
    WipeSecret(Map->WwwAuthPassword, sizeof Map->WwwAuthPassword);
    char* User = NULL;
    char* Password = NULL;
    ULONGLONG Session = 0;
    HRESULT Result;
    {
        // The inner block limits the banner's life to the call: its window is the owner of the
        // provider's prompt and goes away as soon as the call returns.
        PromptBanner Banner(m_host, PlvBannerJ5Logon);
        Result = CallPLVNPRespondToAuthChallenge(Banner.Window(), &Request, HttpMessage, &User, &Password, &Session);
    }
    WipeSecret(&Request, sizeof Request);
    m_host->LogFormat(K2ULOG_RESULT, u"SMLogin ResultCode=%d", (int)Result);
    if (Result != 0) {
        FreeProviderText(User);
        FreeProviderText(Password);
        // Besides the cancel code 1223, each nonzero result becomes a logon failure, including the
        // local codes for a missing library or export.
        Resp->Status = Result == (HRESULT)ErrorCancelled ? K2USTATUS_CANCELLED : StatusLogonFailure;
        return FALSE;
    }
    WString Text;
    Text.AssignUtf8(User != NULL ? User : "");
    SetMapField(Map->WwwAuthUserName, Text.GetText());
    Text.AssignUtf8(Password != NULL ? Password : "");
    SetMapField(Map->WwwAuthPassword, Text.GetText());
    // Text held the user name before and now holds the password, so the wipe has to follow the
    // second assignment and its copy into the map.
    WipeSecret(const_cast<WCHAR*>(Text.GetText()), Text.GetLength() * sizeof(WCHAR));
    FreeProviderText(User);
    FreeProviderText(Password);
    // The provider returns no separate domain, so the old one must not stay beside the new user
    // name.
    memset(Map->WwwAuthDomain, 0, sizeof Map->WwwAuthDomain);
    Map->StateFlags |= SERVERMAP_STATE_WWW_CREDENTIALS;
    // The copy has to come after the new fields and the flag are set and before the password in
    // Map is wiped, or the answer would lack them.
    Resp->ServerMap = *Map;
    WipeSecret(Map->WwwAuthPassword, sizeof Map->WwwAuthPassword);
    memcpy(ResponseData(), &Session, sizeof Session);
    Resp->DataLength = sizeof Session;
    Resp->Status = 0;
    return TRUE;
}
