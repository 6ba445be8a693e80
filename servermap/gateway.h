// A server map's working session with its server through the gateway's
// GatewayHandler: built on the caller's stack for one operation, bound to
// the map's IServer, destroyed at its end. gateway.cpp holds the session,
// its wiring and the logon; gatewayinfo.cpp the server information and the
// stored web credentials; gatewayaccount.cpp the account requests.
#pragma once

#include "lvgateway.h"
#include "lvservermap.h"

#include "itemcat.h"
#include "servermap/servermaprecord.h"

#include <string>

class COstraSink;

// What a logon that the server accepted hands to the server object.
struct GatewayLogonResult {
    std::u16string userName;    // the server's name less a "domain\" prefix
    std::u16string token;
    DWORD userHandle = 0;
    DWORD gatewayMode = 0;
    DWORD capabilityFlags = 0;
    DWORD sessionLifetime = 0;    // minutes of inactivity
    LONG clockOffset = 0;         // seconds the server's clock runs ahead
    DWORD version = 0;            // major << 16 | minor
    DWORD revision = 0;
};

// Gateway status codes this session tests.
constexpr LONG GatewayStatusRefused = -400;
constexpr LONG GatewayStatusNetwork = -300;
constexpr LONG GatewayStatusFormsLogon = -105;

class CGateway {
public:
    explicit CGateway(IServer* server);
    virtual ~CGateway();
    CGateway(const CGateway&) = delete;
    CGateway& operator=(const CGateway&) = delete;

    // The handler (class context 0x17); its result is also createResult.
    HRESULT CreateHandler();
    // The handler's events to a status interface (ILvAcessStatusUI), through
    // a COstraSink advised on the handler; the status interface is given the
    // handler. E_UNEXPECTED when the sink cannot connect.
    HRESULT AttachEventSink(ILvAcessStatusUI* statusUI);
    void DetachEventSink();
    // Registers the handler for this process as "[PID]LVSVRMAP" and prepares
    // its access data for the map.
    HRESULT RegisterClient();
    // Mode, error report, capability bits and the bound map of the handler's
    // access data; accessData is optional.
    HRESULT PrepareAccessData(DWORD options, WORD accessWord, WORD authWord, IDispatch** accessData);
    // -2: the configured ServerRequestTimeout (default 120000 ms); any other
    // value is passed on.
    HRESULT SetRequestTimeout(LONG milliseconds);
    HRESULT AwaitCompletion(LONG* status);
    // 1 when the last request failed for want of the host (status -300 with
    // a host or name error).
    int IsHostUnreachable() const;
    HRESULT GoOnline(LONG* result);
    HRESULT GoOffline(LONG* result);
    // Hands the handler to the caller; E_UNEXPECTED without one.
    HRESULT DetachHandler(IGatewayHandler** handler);
    int HasErrorDisplay();
    // Server clock minus the local UTC clock of the last reply, seconds.
    LONG GetServerTimeOffset();
    // The logon: S_OK when the server accepted it, S_FALSE when it ran and
    // the gateway status tells a failure, else the failure of the result
    // list (E_ACCESSDENIED for an expired password, E_ABORT for a refusal
    // the user must see, 0x800700E0 or 0x80070525 for a forms logon).
    HRESULT Logon();

    HRESULT InitiateUserAuth(BSTR user, BSTR password, LONG* status);
    HRESULT GetAuthToken(BSTR* token, LONG* userId, LONG* status);
    HRESULT GetMode(LONG* mode);
    HRESULT SetMode(LONG flags, LONG mask, LONG* current);
    HRESULT GetProps(LONG coreMask, LONG propMask, IDispatch* item, LONG* status);
    HRESULT GetConnectionPoint(IUnknown** connection);
    HRESULT InitiateSchema(BSTR listFile, LONG* status);
    void GetStatusAndError();
    HRESULT GetServerVersion(DWORD* version, DWORD* revision);

    // Server information into a map record (the wizard's shared data);
    // domainsOut, optional, takes the server's "domains" (3.0 and later).
    HRESULT GetServerInfo(ServerMapRecord& info, VARIANT* domainsOut);
    HRESULT ReadLogonInfo(ServerMapRecord& info);
    int IsAutoLoginDomainListed(const ServerMapRecord& info);
    // The Windows credential of an address: S_OK, 0x80070490 none,
    // E_UNEXPECTED found without a password, E_FAIL no enumeration. domain
    // and user are in-out (empty ones are filled).
    static HRESULT FindWebCredential(const WCHAR* address, std::u16string& domain, std::u16string& user,
                                     std::u16string& password, std::u16string& target, std::u16string& realm);
    // The map's Windows credential handed to it as its web-logon credential.
    HRESULT LoadStoredWebCredential();

    HRESULT CreateClientRequest(IClientRequest** request);
    HRESULT CreateAccount(const ServerMapRecord& wizardData);
    HRESULT ChangePassword(const WCHAR* newPassword, LONG* result);
    HRESULT GetUserInfo(DWORD options, IDispatch** userItem);
    HRESULT LookupUserHandle(DWORD options);
    HRESULT SubmitGet(const WCHAR* url, LONG* httpStatus, IDispatch** content);

    IGatewayHandler* handler = NULL;
    // Owned; zeroed before it is freed.
    BSTR newPassword = NULL;
    DWORD autoProxy = 0;
    IServer* server;
    COstraSink* sink = NULL;
    HRESULT createResult = S_OK;
    LONG status = 0;
    LONG error = 0;
    // What the last accepted logon handed to the server object.
    GatewayLogonResult result;

private:
    // A product logon's "Server" item: read-only mode bit and lifetime.
    void ReadServerItem(LONG& mode, DWORD& sessionLifetime);
    // The access data's password, when the server-login session changed it
    // during the logon (an expired one replaced through the map's dialog),
    // becomes the map's: the server holds that one now.
    void TakeChangedPassword(ILVAccessData* access, const std::u16string& sent);
};

// The result list of a logon from the gateway's status and error (error
// becomes 302 for status -105), the reply's LVError text and the request's
// own result.
HRESULT GatewayLogonOutcome(LONG status, LONG& error, const WCHAR* replyError, HRESULT requestResult);
// The account name of a reply's user header ("domain\\name (User-N)"):
// the domain prefix and the handle cut off.
std::u16string ReplyUserName(std::u16string user);
// A socket error's name: "WSAECONNREFUSED", ..., else "WSAE_<number>".
std::u16string SocketErrorName(LONG number);
// "major.minor<rest>revision": major << 16 | minor and the revision; an
// empty or missing text gives 0 and 0.
void ParseServerVersion(const WCHAR* text, DWORD* version, DWORD* revision);
// AutologonDomainFixup (bit 0x1 on): the case changes of the user name and
// the credential's domain; a name without "\" becomes domain "\" name when
// the domain is not empty.
void ApplyAutologonDomainFixup(DWORD fixup, std::u16string& userName, std::u16string domain);
// The auto-login rule: Windows logon only for a realm that the machine's
// AutoLoginDomains lists (machineListed); the server's "domains", when it
// names any, must list it too, an entry read up to its first ':' (they may
// narrow the machine's list, never widen it; "Lumavault" is a name like
// any other).
bool AutoLoginAllowed(bool serverAutoLogin, bool machineListed, const VARIANT* serverDomains,
                      const std::u16string& realm);
