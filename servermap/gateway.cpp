/*
 * Runs a map's session with its server through one COM gateway handler: logon, requests, version
 * and time queries. CreateHandler has to succeed first, then AttachEventSink if events are wanted,
 * since the sink hangs on a connection point of the handler. Logon reads account and options from
 * the map, prepares the handler's access data, starts the authentication, waits for its end and
 * gives the collected result to the server object. The members status and error carry the outcome
 * between these steps and are what IsHostUnreachable and GatewayLogonOutcome judge. The free
 * functions at the top turn reply texts and numbers into names, versions and result codes.
 */
#include "servermap/gateway.h"

#include "servermap/mapcredentials.h"
#include "servermap/ostrasink.h"
#include "servermap/proxydetect.h"
#include "servermap/server.h"
#include "servermap/serverstream.h"

#include "outside.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include <cwctype>
#include <new>

namespace {

// Bits of the map's session words and Options that the logon reads.
constexpr WORD AccessUseProxy = 0x0400;
constexpr WORD AccessWwwAuth = 0x2000;
constexpr WORD AccessAutoLogon = 0x4000;
constexpr WORD AccessProxyAuth = 0x8000;
constexpr WORD AuthReadOnlySession = 0x04;
constexpr DWORD OptionsErrorReport = 0x2000;
constexpr DWORD OptionsReportErrors = 0x8000;
// Either of the two bits is enough: Logon then leaves the map object itself in the access data
// instead of its instance id.
constexpr DWORD OptionsKeepServerMap = 0x20000000 | 0x80000000;

// The kind is in bits 4 to 7 of the auth word, so it ranges from 0 to 15: 0x0054 gives 5, and the
// read-only bit 0x04 does not disturb it.
DWORD LogonKindOf(WORD authWord) { return (authWord >> 4) & 0xF; }

// The map's text property, "" when it cannot be read.
std::u16string MapText(IServer* server, HRESULT (IServer::*get)(BSTR*), HRESULT* result = NULL)
{
    // An empty text and a failed read both come back as ""; a caller that must tell them apart
    // passes result, as Logon does for the account.
    LvBstr Text;
    HRESULT Hr = (server->*get)(Text.Put());
    if (result != NULL)
        *result = Hr;
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

LONG MapLong(IServer* server, HRESULT (IServer::*get)(LONG*))
{
    // The getter's result is dropped, so the 0 set here is what a getter that fails without
    // writing leaves for the caller.
    LONG Value = 0;
    (server->*get)(&Value);
    return Value;
}

// A BSTR of a text, wiped and freed with the holder.
class SecretBstr {
public:
    // The length is passed along, so the text is copied whole even with a null character inside.
    // Bstr is NULL when the allocation fails.
    explicit SecretBstr(const std::u16string& text) : Bstr(SysAllocStringLen(text.data(), (UINT)text.size())) {}
    ~SecretBstr() { WipeBstr(&Bstr); }
    // A copy would hold the same BSTR, and both destructors would wipe and free it.
    SecretBstr(const SecretBstr&) = delete;
    SecretBstr& operator=(const SecretBstr&) = delete;
    BSTR Bstr;
};

void WipeText(std::u16string& text)
{
    // The characters are overwritten before clear(), which only sets the length to 0 and would
    // leave them readable in the buffer.
    ZeroSecret(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

bool StartsWith(const WCHAR* text, const WCHAR* prefix)
{
    // The null test has to come first, as a string_view must not be built from a null pointer. The
    // comparison minds case.
    return text != NULL && std::u16string_view(text).starts_with(prefix);
}

void ToUpper(std::u16string& text)
{
    for (char16_t& C : text)
        C = (char16_t)towupper(C);
}

void ToLower(std::u16string& text)
{
    for (char16_t& C : text)
        C = (char16_t)towlower(C);
}

BSTR ResourceBstr(UINT id)
{
    // The caller owns the returned BSTR. A missing or empty resource gives NULL, which a VT_BSTR
    // variant may hold as an empty string.
    WString Text;
    if (Text.LoadResourceText(LvsupModuleCore.ResourceModule, id) <= 0)
        return NULL;
    return SysAllocString(Text.GetText());
}

// Seconds since 1 January 1970 of the local UTC clock.
LONGLONG UtcSecondsNow()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = (ULONGLONG)Now.dwHighDateTime << 32 | Now.dwLowDateTime;
    // FILETIME counts steps of 100 nanoseconds from 1601, so ten million make a second, and
    // 11644473600 seconds lie between 1601 and 1970.
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

// The server's reply text of the last request, "" without one.
std::u16string ReplyText(IGatewayHandler* handler, HRESULT (IServerResponse::*get)(BSTR*))
{
    LvComPtr<IServerResponse> Response;
    // Without a handler, or while it has no response object, the text is empty, so callers can
    // compare it without tests of their own.
    if (handler == NULL || FAILED(handler->get_ServerResponse(Response.Put())) || Response.Get() == NULL)
        return std::u16string();
    LvBstr Text;
    (Response.Get()->*get)(Text.Put());
    return Text.Get() != NULL ? std::u16string(Text.Get()) : std::u16string();
}

}  // namespace

// Reduces the server's form of a user to the bare name: "CORP\ann (User-12)" loses "CORP\", then
// everything from "(User-", then the blank left at the end, giving "ann". Trimming comes last
// because cutting the handle is what exposes that blank.
std::u16string ReplyUserName(std::u16string user)
{
    size_t Slash = user.find(u'\\');
    if (Slash != std::u16string::npos)
        user.erase(0, Slash + 1);
    size_t Handle = user.find(u"(User-");
    if (Handle != std::u16string::npos)
        user.erase(Handle);
    while (!user.empty() && user.back() == u' ')
        user.pop_back();
    return user;
}

// Ranks the facts of a finished logon: known reply texts first, then the forms logon, then a
// failed request, and last the bare status. Any other nonzero status gives S_FALSE, which
// SUCCEEDED accepts, so callers have to compare with S_OK. The error parameter is changed for a
// forms logon.
HRESULT GatewayLogonOutcome(LONG status, LONG& error, const WCHAR* replyError, HRESULT requestResult)
{
    // Both lists match the beginning of the reply only, since details may follow. An expired
    // password gives E_ACCESSDENIED and a refused login E_ABORT, so the caller can tell them
    // apart.
    if (status == GatewayStatusRefused && error == 401) {
        for (const WCHAR* Expired : {u"Password must be changed at first login.", u"Password is expired."})
            if (StartsWith(replyError, Expired))
                return E_ACCESSDENIED;
        for (const WCHAR* Refused : {u"Lumavault session has expired, please login again.", u"Failed password policy:",
                                     u"Login failed "})
            if (StartsWith(replyError, Refused))
                return E_ABORT;
    }
    // This refusal is looked for under error 500, so the block for 401 above does not catch it.
    if (status == GatewayStatusRefused && error == 500 && StartsWith(replyError, u"Too many failed logins."))
        return E_ABORT;
    if (status == GatewayStatusFormsLogon) {
        // The old number is saved because it still selects the code after error has become 302: an
        // error of 19 leaves as 302 with 0x800700E0, one of 6 as 302 with 0x80070525. Other
        // numbers also become 302 but fall through to the tests below.
        LONG Before = error;
        error = 302;
        if (Before == -2 || Before == 19 || Before == 24)
            return (HRESULT)0x800700E0;
        if (Before == 6 || Before == 7)
            return (HRESULT)0x80070525;
    }
    if (FAILED(requestResult))
        return requestResult;
    return status == 0 ? S_OK : S_FALSE;
}

std::u16string SocketErrorName(LONG number)
{
    static const struct {
        LONG Number;
        const WCHAR* Name;
    } Names[] = {
        {10039, u"WSAEDESTADDRREQ"}, {10048, u"WSAEADDRINUSE"},   {10049, u"WSAEADDRNOTAVAIL"},
        {10050, u"WSAENETDOWN"},     {10051, u"WSAENETUNREACH"},  {10052, u"WSAENETRESET"},
        {10053, u"WSAECONNABORTED"}, {10054, u"WSAECONNRESET"},   {10056, u"WSAEISCONN"},
        {10057, u"WSAENOTCONN"},     {10058, u"WSAESHUTDOWN"},    {10059, u"WSAETOOMANYREFS"},
        {10060, u"WSAETIMEDOUT"},    {10061, u"WSAECONNREFUSED"}, {10063, u"WSAENAMETOOLONG"},
        {10064, u"WSAEHOSTDOWN"},    {10065, u"WSAEHOSTUNREACH"}, {10066, u"WSAENOTEMPTY"},
        {10068, u"WSAEUSERS"},       {10070, u"WSAESTALE"},       {10071, u"WSAEREMOTE"},
        {10101, u"WSAEDISCON"},      {11001, u"WSAHOST_NOT_FOUND"}, {11002, u"WSATRY_AGAIN"},
        {11003, u"WSANO_RECOVERY"},  {11004, u"WSANO_DATA"},
    };
    for (const auto& Entry : Names)
        if (Entry.Number == number)
            return Entry.Name;
    // A number outside the table still gets a readable name: 10062 becomes "WSAE_10062".
    WString Name;
    Name.Format(u"WSAE_%d", (int)number);
    return Name.GetText();
}

// Takes three numbers from the text: "11.0 SP12" gives major 11, minor 0 and, after skipping "
// SP", revision 12, so version is 0x000B0000 and revision 12. Without a dot minor and revision
// stay 0, and a null text gives 0 for all three. Major and minor are cut to 16 bits each to fit
// the packed version.
void ParseServerVersion(const WCHAR* text, DWORD* version, DWORD* revision)
{
    DWORD Major = 0, Minor = 0, Revision = 0;
    const WCHAR* At = text != NULL ? text : u"";
    while (*At >= u'0' && *At <= u'9')
        Major = Major * 10 + (DWORD)(*At++ - u'0');
    const WCHAR* Dot = At;
    while (*Dot != 0 && *Dot != u'.')
        Dot++;
    if (*Dot == u'.') {
        At = Dot + 1;
        while (*At >= u'0' && *At <= u'9')
            Minor = Minor * 10 + (DWORD)(*At++ - u'0');
        while (*At != 0 && !(*At >= u'0' && *At <= u'9'))
            At++;
        while (*At >= u'0' && *At <= u'9')
            Revision = Revision * 10 + (DWORD)(*At++ - u'0');
    }
    *version = (Major & 0xFFFF) << 16 | (Minor & 0xFFFF);
    *revision = Revision;
}

// Adjusts the user name by the bits of a registry value; without bit 0x1 nothing happens. With
// 0x31, domain "corp" and user "ann" become "CORP\ANN"; with 0x111, "Corp" and "Ann" become
// "corp\Ann". Where the bits for upper and lower case are both set, upper case wins.
void ApplyAutologonDomainFixup(DWORD fixup, std::u16string& userName, std::u16string domain)
{
    if ((fixup & 0x1) == 0)
        return;
    if (userName.find(u'\\') != std::u16string::npos) {
        if (fixup & 0x40)
            ToUpper(userName);
        else if (fixup & 0x400)
            ToLower(userName);
        return;
    }
    if (domain.empty())
        return;
    if (fixup & 0x10)
        ToUpper(domain);
    else if (fixup & 0x100)
        ToLower(domain);
    if (fixup & 0x20)
        ToUpper(userName);
    else if (fixup & 0x200)
        ToLower(userName);
    userName = domain + u"\\" + userName;
}

CGateway::CGateway(IServer* server) : server(server) {}

CGateway::~CGateway()
{
    // The sink is disconnected while the handler, which supplied its connection point, is still
    // held.
    DetachEventSink();
    Reference_Release(handler);
    WipeBstr(&newPassword);
}

// Replaces any sink attached before, even when it then fails for want of a handler. The status
// window is given the handler only after Advise has worked.
HRESULT CGateway::AttachEventSink(ILvAcessStatusUI* statusUI)
{
    DetachEventSink();
    if (handler == NULL)
        return E_UNEXPECTED;
    sink = new (std::nothrow) COstraSink(statusUI);
    if (sink == NULL)
        return E_OUTOFMEMORY;
    LvComPtr<IUnknown> Connection;
    HRESULT Hr = GetConnectionPoint(Connection.Put());
    if (FAILED(Hr))
        return Hr;
    if (!sink->Advise(Connection.Get()))
        return E_UNEXPECTED;
    if (statusUI != NULL)
        statusUI->SetGateway(handler);
    return Hr;
}

void CGateway::DetachEventSink()
{
    if (sink == NULL)
        return;
    // Unadvise comes before Release so that the connection is cut while this object still holds
    // its reference. Clearing the pointer makes a second call do nothing and sends AwaitCompletion
    // back to the handler.
    sink->Unadvise();
    sink->Release();
    sink = NULL;
}

HRESULT CGateway::CreateHandler()
{
    Reference_Release(handler);
    createResult = CoCreateInstance(CLSID_GatewayHandler, NULL, 0x17, IID_IGatewayHandler, (void**)&handler);
    // The other methods recognise a missing handler by NULL alone, so a failed creation must leave
    // exactly that; the reason remains in createResult.
    if (FAILED(createResult))
        handler = NULL;
    return createResult;
}

HRESULT CGateway::RegisterClient()
{
    if (handler == NULL)
        return E_UNEXPECTED;
    LvBstr Name(u"[PID]LVSVRMAP");
    LONG Cookie = 0, Status = 0;
    // Only the call's own result decides here; the cookie and status it delivers are not kept.
    HRESULT Hr = handler->RegisterClient(VARIANT_TRUE, (LONG)GetCurrentProcessId(), Name.Get(), &Cookie, &Status);
    if (FAILED(Hr))
        return Hr;
    // The session flags hold two words: 0x00502000 splits into access word 0x2000 and auth word
    // 0x0050, which is logon kind 5.
    LONG Flags = MapLong(server, &IServer::get_SessionFlags);
    return PrepareAccessData((DWORD)MapLong(server, &IServer::get_Options), (WORD)Flags, (WORD)((DWORD)Flags >> 16),
                             NULL);
}

// Brings the handler's mode, the capability flags and the map reference in line with the given
// words. The caller may pass NULL for accessData; otherwise it receives a reference to release, or
// NULL on failure.
HRESULT CGateway::PrepareAccessData(DWORD options, WORD accessWord, WORD authWord, IDispatch** accessData)
{
    if (accessData != NULL)
        *accessData = NULL;
    if (handler == NULL)
        return E_FAIL;
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<ILVAccessData> Access;
    if (FAILED(handler->get_LVAccessData(Dispatch.Put())) || Dispatch.Get() == NULL ||
        FAILED(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid())))
        return E_FAIL;
    LONG Mode = (options & OptionsReportErrors) ? 0x100CB : 0xCB;
    // The error report object is optional: when it cannot be created or handed over, the
    // preparation goes on without it.
    if (options & OptionsErrorReport) {
        LvComPtr<IDispatch> Report;
        LvComPtr<IGatewaySettings> Settings;
        if (SUCCEEDED(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_INPROC_SERVER, IID_IErrorReportObj,
                                       Report.PutVoid())) &&
            SUCCEEDED(handler->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL)
            Settings->put_ErrorReportObject(Report.Get());
    }
    LONG Before = 0;
    handler->SetMode(Mode, 0x100FF, &Before);
    // The kind goes to bits 8 to 11: kind 5 gives 0x500, and with both the proxy and web bits of
    // the access word 0x1540.
    LONG Capabilities = (LONG)(LogonKindOf(authWord) << 8);
    if (accessWord & AccessProxyAuth)
        Capabilities |= 0x1000;
    if (accessWord & AccessWwwAuth)
        Capabilities |= 0x40;
    if (Capabilities != 0) {
        LONG Flags = 0;
        Access->get_CapabilityFlags(&Flags);
        // Mask 0x1F40 covers precisely the bits built above, so those of an earlier kind are
        // removed before the new ones are added and all others survive. With no bits to set the
        // flags are not touched at all.
        Access->put_CapabilityFlags((Flags & ~0x1F40) | Capabilities);
    }
    // The variant only borrows the map pointer without a reference of its own, so it must not be
    // cleared: VariantClear would release a reference that was never taken.
    VARIANT Map;
    VariantInit(&Map);
    Map.vt = VT_DISPATCH;
    Map.pdispVal = server;
    Access->put_ServerMap(Map);
    if (accessData != NULL)
        *accessData = Dispatch.Detach();
    return S_OK;
}

HRESULT CGateway::SetRequestTimeout(LONG milliseconds)
{
    LvComPtr<IGatewaySettings> Settings;
    if (handler == NULL || FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL)
        return E_UNEXPECTED;
    // The value -2 asks for the registry setting, 120000 milliseconds when none is stored. Other
    // values, -1 among them, are passed on unchanged.
    if (milliseconds == -2)
        milliseconds = (LONG)LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"ServerRequestTimeout", 120000);
    return Settings->put_HttpRequestTimeout(milliseconds);
}

HRESULT CGateway::AwaitCompletion(LONG* status)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    // With a sink attached the wait is left to it, and the status comes from the sink instead of
    // the handler. Such a wait always returns S_OK, so the outcome must be read from status.
    if (sink == NULL)
        return handler->AwaitCompletion(status);
    *status = sink->WaitForCompletion(handler);
    return S_OK;
}

int CGateway::IsHostUnreachable() const
{
    // Counts an unreachable host and failed name lookups, but neither a timeout (10060) nor a
    // lookup worth repeating (11002). It judges the numbers last stored in status and error.
    return status == GatewayStatusNetwork && (error == 10065 || error == 11001 || error == 11003 || error == 11004);
}

HRESULT CGateway::GoOnline(LONG* result)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    VARIANT Flags, Message, Title;
    VariantInit(&Flags);
    VariantInit(&Message);
    VariantInit(&Title);
    Flags.vt = VT_I4;
    Flags.lVal = 0xA1;
    // The variants take over the BSTRs from the resources, so VariantClear after the call is what
    // frees them.
    Message.vt = VT_BSTR;
    Message.bstrVal = ResourceBstr(5522);
    Title.vt = VT_BSTR;
    Title.bstrVal = ResourceBstr(5521);
    HRESULT Hr = handler->GoOnline(&Flags, &Message, &Title, result);
    VariantClear(&Flags);
    VariantClear(&Message);
    VariantClear(&Title);
    return Hr;
}

HRESULT CGateway::GoOffline(LONG* result)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    VARIANT Flags, Title;
    VariantInit(&Flags);
    VariantInit(&Title);
    Flags.vt = VT_I4;
    Flags.lVal = 0x282;
    Title.vt = VT_BSTR;
    Title.bstrVal = ResourceBstr(5523);
    HRESULT Hr = handler->GoOffline(&Flags, NULL, &Title, result);
    VariantClear(&Flags);
    VariantClear(&Title);
    return Hr;
}

// Hands over the handler with its reference: no AddRef is made, and clearing the member keeps the
// destructor from releasing it. Afterwards methods that need a handler fail until CreateHandler is
// called again.
HRESULT CGateway::DetachHandler(IGatewayHandler** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = handler;
    handler = NULL;
    return *out != NULL ? S_OK : E_UNEXPECTED;
}

int CGateway::HasErrorDisplay()
{
    LvComPtr<IGatewaySettings> Settings;
    LVX_ERRDISP Display = (LVX_ERRDISP)0;
    // A display state that cannot be read counts as no display.
    if (handler == NULL || FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL ||
        FAILED(Settings->get_ErrorDisplayStatus(&Display)))
        return 0;
    return Display != 0 ? 1 : 0;
}

// Positive when the server's clock is ahead: a server 90 seconds in front gives 90. An unreadable
// or zero server time gives 0, so no correction is applied. The half second added before the cast
// rounds to the nearest second, since the cast itself cuts toward zero.
LONG CGateway::GetServerTimeOffset()
{
    DATE Server = 0;
    if (handler == NULL || FAILED(handler->get_LVTime(&Server)) || Server == 0)
        return 0;
    // OLE dates count days from 30 December 1899; 25569 days lie before 1970.
    LONGLONG ServerSeconds = (LONGLONG)((Server - 25569.0) * 86400.0 + (Server >= 25569.0 ? 0.5 : -0.5));
    return (LONG)(ServerSeconds - UtcSecondsNow());
}

// The return value tells whether the call itself worked and out carries the gateway's status;
// Logon needs both S_OK and 0 before it waits.
HRESULT CGateway::InitiateUserAuth(BSTR user, BSTR password, LONG* out)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->InitiateUserAuth(user, password, NULL, NULL, out);
}

HRESULT CGateway::GetAuthToken(BSTR* token, LONG* userId, LONG* out)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->GetAuthToken(token, userId, out);
}

HRESULT CGateway::GetMode(LONG* mode)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->GetMode(mode);
}

HRESULT CGateway::SetMode(LONG flags, LONG mask, LONG* current)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->SetMode(flags, mask, current);
}

HRESULT CGateway::GetProps(LONG coreMask, LONG propMask, IDispatch* item, LONG* out)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->GetProps(coreMask, propMask, item, out);
}

HRESULT CGateway::GetConnectionPoint(IUnknown** connection)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->GetConnectionPoint(connection);
}

HRESULT CGateway::InitiateSchema(BSTR listFile, LONG* out)
{
    if (handler == NULL)
        return E_UNEXPECTED;
    return handler->InitiateSchema(listFile, NULL, NULL, NULL, out);
}

// Overwrites both members, so a caller that still needs the earlier status has to save it first,
// as Logon does.
void CGateway::GetStatusAndError()
{
    if (handler == NULL)
        return;
    handler->GetStatus(&status);
    handler->GetLastError(&error);
}

HRESULT CGateway::GetServerVersion(DWORD* version, DWORD* revision)
{
    *version = 0;
    *revision = 0;
    if (handler == NULL)
        return E_UNEXPECTED;
    LvBstr Text;
    HRESULT Hr = handler->get_LVVersion(Text.Put());
    // Both outputs were set to 0 before, so a failed query leaves a defined version.
    if (SUCCEEDED(Hr))
        ParseServerVersion(Text.Get(), version, revision);
    return Hr;
}

// Performs a whole logon with the map's settings and returns what GatewayLogonOutcome makes of it.
// The early exits all lie before the temporary password and timeout settings are made; from there
// on control runs through to the end, where they are put back.
HRESULT CGateway::Logon()
{
    // A request of this session before must not decide this one's result.
    status = 0;
    error = 0;
    CServer* Server = ServerObjectOf(server);
    if (handler == NULL || Server == NULL)
        return E_UNEXPECTED;
    DWORD Options = (DWORD)MapLong(server, &IServer::get_Options);
    DWORD Flags = (DWORD)MapLong(server, &IServer::get_SessionFlags);
    WORD AccessWord = (WORD)Flags;
    WORD AuthWord = (WORD)(Flags >> 16);
    DWORD Kind = LogonKindOf(AuthWord);

    std::u16string Address = MapText(server, &IServer::get_LumavaultAddress);
    if (autoProxy && !Address.empty()) {
        std::u16string Proxy = MapText(server, &IServer::get_ProxyAddress);
        WCHAR Found[127] = {0};
        HRESULT Detected = DetectProxyForUrl(Address.c_str(), 1, 127, 0, Found, NULL, NULL);
        LONG Saved = 0;
        if (Detected == S_OK) {
            // The map is written and saved only when the detected proxy differs from the stored
            // one or its use was off, so an unchanged result costs no save.
            if (!((AccessWord & AccessUseProxy) && Proxy == Found)) {
                AccessWord |= AccessUseProxy;
                server->put_UseProxy(1);
                LvBstr Text(Found);
                server->put_ProxyAddress(Text.Get());
                server->Save(&Saved);
            }
        } else if (FAILED(Detected) && Detected != E_NOTIMPL && (AccessWord & AccessUseProxy)) {
            AccessWord &= (WORD)~AccessUseProxy;
            server->put_UseProxy(0);
            server->Save(&Saved);
        }
    }

    server->put_GuestAccess(0);
    server->put_UserHandle(0);
    // Kinds 0 and 6 keep the token the map holds; for the others it is emptied before the new
    // logon starts.
    if (Kind != 0 && Kind != 6) {
        LvBstr Empty(u"");
        server->put_AuthToken(Empty.Get());
    }

    HRESULT ReadUser, ReadPassword, ReadDomain;
    std::u16string UserName = MapText(server, &IServer::get_UserName, &ReadUser);
    std::u16string Password = MapText(server, &IServer::get_Password, &ReadPassword);
    std::u16string Domain = MapText(server, &IServer::get_Domain, &ReadDomain);
    // Declared after Password, so it is destroyed first and wipes the text on every way out of the
    // method.
    struct Wiper {
        std::u16string& Text;
        ~Wiper() { WipeText(Text); }
    } WipePassword{Password};
    if (FAILED(ReadUser) || FAILED(ReadPassword) || FAILED(ReadDomain))
        return E_OUTOFMEMORY;

    LvComPtr<IDispatch> Dispatch;
    LvComPtr<ILVAccessData> Access;
    LvComPtr<IGatewaySettings> Settings;
    if (FAILED(PrepareAccessData(Options, AccessWord, AuthWord, Dispatch.Put())) ||
        FAILED(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid())) ||
        FAILED(handler->get_GatewaySettings(Settings.Put())) || Settings.Get() == NULL)
        return E_FAIL;
    // The handler's setting is remembered because kinds 4, 5, 7 and 8 force it to 1 for this logon
    // only.
    LONG DontChangePassword = 0;
    Settings->get_DontChangePassword(&DontChangePassword);
    if (Kind == 4 || Kind == 5 || Kind == 7 || Kind == 8)
        Settings->put_DontChangePassword(1);
    if (newPassword != NULL && *newPassword != 0)
        Access->put_NewPassword(newPassword);

    // Recorded before the outcome is known, so a failed attempt also sets the time.
    Server->RecordLogonTime(UtcSecondsNow());

    if (Kind == 1 || Kind >= 4) {
        LVSERVERMAPINFO Copy(Server->Map);
        LvBstr WebUser, WebDomain, WebPassword, WebRealm;
        std::u16string CredentialDomain;
        if (ReadEntryWebCredential(Copy, WebUser.Put(), WebDomain.Put(), WebPassword.Put(), WebRealm.Put()) == S_OK) {
            // The prefix marks the values as web credentials; TakeChangedPassword recognises them
            // by it. Domain "CORP" with realm "Intranet" becomes "$WWWAuth$CORP", a line feed and
            // "Intranet"; without a realm the line feed is left out too.
            const std::u16string Prefix = u"$WWWAuth$";
            CredentialDomain = WebDomain.Get() != NULL ? WebDomain.Get() : u"";
            std::u16string DomainText = Prefix + CredentialDomain;
            if (WebRealm.Get() != NULL && *WebRealm.Get() != 0)
                DomainText += u"\n" + std::u16string(WebRealm.Get());
            std::u16string UserText = Prefix + (WebUser.Get() != NULL ? WebUser.Get() : u"");
            std::u16string PasswordText = Prefix + (WebPassword.Get() != NULL ? WebPassword.Get() : u"");
            SecretBstr DomainBstr(DomainText), UserBstr(UserText), PasswordBstr(PasswordText);
            // The BSTR made above holds its own copy, so the plain text can be wiped at once.
            WipeText(PasswordText);
            Access->put_Domain(DomainBstr.Bstr);
            Access->put_UserName(UserBstr.Bstr);
            Access->put_Password(PasswordBstr.Bstr);
        }
        WipeBstr(&WebPassword.Bstr);
        // CredentialDomain is empty when no web credential was read; the fixup can then only
        // change the case of a name that already has a domain.
        if (Kind == 1 && (AccessWord & AccessAutoLogon))
            ApplyAutologonDomainFixup(
                LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"AutologonDomainFixup", 0), UserName,
                CredentialDomain);
    }

    // The access data keeps the map's instance id, by which it finds the
    // map again in the store.
    if ((Options & OptionsKeepServerMap) == 0) {
        // Replaces the object reference that PrepareAccessData has put there, so this must come
        // after that call.
        VARIANT Id;
        VariantInit(&Id);
        Id.vt = VT_I4;
        Id.lVal = MapLong(server, &IServer::get_InstanceId);
        Access->put_ServerMap(Id);
    }
    SetRequestTimeout(-2);
    // An empty domain is not put, so a domain set from the web credential above stays.
    if (!Domain.empty()) {
        LvBstr Text(Domain.c_str());
        Access->put_Domain(Text.Get());
    }

    SecretBstr UserBstr(UserName), PasswordBstr(Password);
    HRESULT Hr = InitiateUserAuth(UserBstr.Bstr, PasswordBstr.Bstr, &status);
    // Waiting makes sense only for a request that was accepted; after a refusal at the start no
    // completion is awaited.
    if (Hr == S_OK && status == 0)
        Hr = AwaitCompletion(&status);
    // The sink's last close record, or without one the handler's own
    // numbers, tell the outcome.
    if (sink != NULL && Hr == S_OK) {
        status = sink->result;
        error = sink->closeValue;
    } else if (sink == NULL) {
        // GetStatusAndError is wanted for the error number only; the status from the wait is the
        // one to keep.
        LONG Wait = status;
        GetStatusAndError();
        status = Wait;
    }

    if (Hr == S_OK && status == 0) {
        result = GatewayLogonResult();
        result.clockOffset = GetServerTimeOffset();
        LvBstr Token;
        // TokenStatus starts at -1 so that a call which succeeds without writing it is not taken
        // for a token.
        LONG UserId = 0, TokenStatus = -1;
        if (SUCCEEDED(GetAuthToken(Token.Put(), &UserId, &TokenStatus)) && TokenStatus == 0) {
            result.token = Token.Get() != NULL ? Token.Get() : u"";
            result.userHandle = (DWORD)UserId;
            LONG Mode = 0;
            GetMode(&Mode);
            GetServerVersion(&result.version, &result.revision);
            result.userName = ReplyUserName(ReplyText(handler, &IServerResponse::get_LVUser));
            LONG Capabilities = 0;
            Access->get_CapabilityFlags(&Capabilities);
            result.capabilityFlags = (DWORD)Capabilities;
            // The map's read-only wish sets or clears bit 0x100. For kind 0 ReadServerItem may
            // then replace it with the server's own answer, so the mode is stored only after that.
            Mode = (AuthWord & AuthReadOnlySession) ? (Mode | 0x100) : (Mode & ~0x100);
            LONG Lifetime = 0;
            server->get_ConnectionParam(LVCONNECTIONPARAMID_SESSIONLIFETIME, &Lifetime);
            result.sessionLifetime = (DWORD)Lifetime;
            if (Kind == 0)
                ReadServerItem(Mode, result.sessionLifetime);
            result.gatewayMode = (DWORD)Mode;
            if (Kind == 0)
                TakeChangedPassword(Access.Get(), Password);
            // Handed over last, when the token, user, version, mode and lifetime are all filled
            // in.
            Server->TakeLogonResult(result);
        }
    }
    if (status == GatewayStatusRefused && (Options & OptionsReportErrors)) {
        LvBstr Text(ReplyText(handler, &IServerResponse::get_LVError).c_str());
        server->put_ErrorDescription(Text.Get());
    }
    if (status == GatewayStatusNetwork && (Options & OptionsReportErrors)) {
        LONG Socket = 0;
        handler->GetLastError(&Socket);
        WCHAR* Message = NULL;
        // The system allocates the message, so it has to be freed with LocalFree. A number without
        // a system text leaves Message NULL, and the description then has only the socket name,
        // such as WSAETIMEDOUT for 10060.
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       NULL, (DWORD)Socket, 0, (LPWSTR)&Message, 0, NULL);
        WString Text;
        Text.Format(u"Detected network connection error (%s).\n\n%s", SocketErrorName(Socket).c_str(),
                    Message != NULL ? Message : u"");
        if (Message != NULL)
            LocalFree(Message);
        LvBstr Description(Text.GetText());
        server->put_ErrorDescription(Description.Get());
    }

    SetRequestTimeout(-1);
    // The new password is meant for this one logon and is removed from the access data, whatever
    // the outcome.
    Access->put_NewPassword(NULL);
    Settings->put_DontChangePassword(DontChangePassword);
    std::u16string ReplyError = ReplyText(handler, &IServerResponse::get_LVError);
    // May also change the member error to 302, so the number seen after Logon can differ from the
    // one the handler reported.
    return GatewayLogonOutcome(status, error, ReplyError.c_str(), Hr);
}

void CGateway::TakeChangedPassword(ILVAccessData* access, const std::u16string& sent)
{
    BSTR Current = NULL;
    // The map is updated only when the access data now holds a nonempty password other than the
    // one sent. One with the nine characters of the web prefix belongs to the web credential and
    // must not replace the map's own.
    if (SUCCEEDED(access->get_Password(&Current)) && Current != NULL && *Current != 0 && sent != Current &&
        wcsncmp(Current, u"$WWWAuth$", 9) != 0)
        server->put_Password(Current);
    WipeBstr(&Current);
}

// Asks the server for its "Server" item and takes the read-only state and session lifetime from
// it. On an early return both parameters keep the caller's values.
void CGateway::ReadServerItem(LONG& mode, DWORD& sessionLifetime)
{
    LvComPtr<IDispatch> Dispatch;
    LvBstr Handle(u"Server");
    LvComPtr<IItemObj> Item;
    if (FAILED(server->CreateObject(Handle.Get(), Dispatch.Put())) || Dispatch.Get() == NULL ||
        FAILED(Dispatch->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return;
    LvBstr Lifetime(u"time_interval_for_inactive_sessions");
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    Zero.lVal = 0;
    // The property is put on the item with 0 before the request and read back after it.
    Item->put_CustomProp(Lifetime.Get(), 5, Zero);
    LONG ItemStatus = -1;
    if (FAILED(GetProps(1, (LONG)0xE0000002, Dispatch.Get(), &ItemStatus)) || ItemStatus != 0)
        return;
    VARIANT_BOOL ReadOnly = VARIANT_FALSE;
    // The item's answer decides bit 0x100 in both directions, overriding what the auth word asked
    // for.
    if (SUCCEEDED(Item->get_IsReadOnly(&ReadOnly)))
        mode = ReadOnly ? (mode | 0x100) : (mode & ~0x100);
    VARIANT Value;
    VariantInit(&Value);
    // The value may arrive in another type, such as the text "3600", and is converted in place to
    // a number. If that fails, the lifetime from the map's connection parameter stays.
    if (SUCCEEDED(Item->get_CustomProp(Lifetime.Get(), 5, &Value)) &&
        SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4)))
        sessionLifetime = (DWORD)Value.lVal;
    VariantClear(&Value);
}
