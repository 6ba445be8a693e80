// What a server expects of its logon, asked through the gateway before the
// server-map dialog asks the user: automatic logon, domains, read-only,
// session lifetime, clock, and the gateway's own web-logon values.
#include "console/servermapdlg.h"

#include "lvgateway.h"
#include "lvservermap.h"
#include "sspi/sspi.h"
#include "crt/crt.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr LONG ObjectTypeServer = 2;
constexpr LONG ObjectTypeGateway = 3;
constexpr LONG GatewayCredentials = -1;
constexpr LONG ModeServerProps = 0x10009;
constexpr LONG NoSessionInterval = 2147483647;
constexpr size_t ProxyChars = 128;
// DATE of 1 January 1970; FILETIME of the same.
constexpr double UnixEpochDate = 25569.0;
constexpr ULONGLONG UnixEpochFileTime = 116444736000000000ULL;

LONG Number(const std::u16string& Text) { return (LONG)_wtoi(Text.c_str()); }

// The packed texts of a VARIANT holding one BSTR, each ended by a NUL.
std::vector<std::u16string> Texts(const VARIANT& Packed, LONG Count)
{
    std::vector<std::u16string> Out;
    if (Packed.vt != VT_BSTR || Packed.bstrVal == NULL)
        return Out;
    const WCHAR* At = Packed.bstrVal;
    const WCHAR* End = At + SysStringLen(Packed.bstrVal);
    for (LONG i = 0; i < Count && At < End; i++) {
        size_t Length = wcslen(At);
        Out.emplace_back(At, Length);
        At += Length + 1;
    }
    return Out;
}

// GetPropsObsolete's outputs, the values wiped when they go.
struct PropertyLists {
    PropertyLists()
    {
        VariantInit(&Names);
        VariantInit(&Values);
        VariantInit(&Displays);
    }
    ~PropertyLists()
    {
        if (Values.vt == VT_BSTR)
            WipeBstr(&Values.bstrVal);
        VariantClear(&Names);
        VariantClear(&Values);
        VariantClear(&Displays);
    }
    LONG Count = 0;
    VARIANT Names, Values, Displays;
};

// The certificate codes a gateway gives for a server it did not accept.
BOOL IsCertificateError(LONG Error)
{
    const ULONG Code = (ULONG)Error;
    return (Code & 0xFFFF0000) == 0x800B0000 || Code == (ULONG)SEC_E_CERT_UNKNOWN ||
           Code == (ULONG)SEC_E_UNTRUSTED_ROOT || Code == (ULONG)SEC_E_WRONG_PRINCIPAL ||
           Code == (ULONG)SEC_E_CERT_EXPIRED;
}

LONG ClientSecondsSince1970()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    return (LONG)((Ticks - UnixEpochFileTime) / 10000000ULL);
}

}

void ApplyServerProperty(LogonRecord& Record, const std::u16string& Name, const std::u16string& Value)
{
    if (Name == u"auto_login") {
        if (Value == u"1")
            Record.Map.AccessFlags |= LOGONACCESS_AUTOLOGON;
    } else if (Name == u"domains") {
        Record.DomainList = Value;
    } else if (Name == u"siteaccess") {
        Record.SiteAccess = Value;
    } else if (Name == u"server.readonly") {
        Record.ReadOnlyServer = Number(Value) != 0;
    } else if (Name == u"time_interval_for_inactive_sessions") {
        Record.SessionLifetime = Number(Value);
        if (Record.SessionLifetime > 0 && Record.SessionLifetime != NoSessionInterval)
            Record.Map.AccessFlags |= LOGONACCESS_SESSIONINTERVAL;
    }
}

void ApplyGatewayProperty(LogonRecord& Record, const std::u16string& Name, const std::u16string& Value)
{
    if (Name == u"Method") {
        if (Value == u"NTLM")
            Record.Map.AccessFlags |= LOGONACCESS_NTLM;
        else if (Value == u"Basic")
            Record.Map.AccessFlags |= LOGONACCESS_BASIC;
        else if (Value == u"J5")
            Record.Map.AccessFlags |= LOGONACCESS_J5;
    } else if (Name == u"Realm") {
        CopyField(Record.Map.WwwAuthRealm, Value.c_str());
    } else if (Name == u"Domain") {
        CopyField(Record.Map.WwwAuthDomain, Value.c_str());
    } else if (Name == u"UserName") {
        CopyField(Record.Map.WwwAuthUserName, Value.c_str());
    } else if (Name == u"Password") {
        CopyField(Record.Map.WwwAuthPassword, Value.c_str());
    }
}

HRESULT QueryWebCred(ProtoFrame* Frame, IGatewayHandler* Gateway, LogonRecord& Record)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"QueryWebCred");
    if (!Record.AuthToken.empty())
        ZeroSecret(&Record.AuthToken[0], Record.AuthToken.size() * sizeof(WCHAR));
    Record.AuthToken.clear();
    BSTR Token = NULL;
    LONG UserId = 0, Status = 0;
    HRESULT Hr = Gateway->GetAuthToken(&Token, &UserId, &Status);
    if (Token != NULL)
        Record.AuthToken = Token;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"GetAuthToken: HR=%X, RES=%d; TokenLength=%d", Hr, Status,
                     (int)Record.AuthToken.size());
    WipeBstr(&Token);
    PropertyLists Lists;
    Hr = Gateway->GetPropsObsolete(&Lists.Count, &Lists.Names, &Lists.Values, &Lists.Displays, ObjectTypeGateway,
                                   GatewayCredentials, NULL, NULL, NULL, &Status);
    if (Status != 0)
        return Hr;
    std::vector<std::u16string> Names = Texts(Lists.Names, Lists.Count), Values = Texts(Lists.Values, Lists.Count);
    for (size_t i = 0; i < Names.size() && i < Values.size(); i++) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"GatewayProp %d) %s=%s", (int)i + 1, Names[i].c_str(),
                         Names[i] == u"Password" ? u"***" : Values[i].c_str());
        ApplyGatewayProperty(Record, Names[i], Values[i]);
        if (!Values[i].empty())
            ZeroSecret(&Values[i][0], Values[i].size() * sizeof(WCHAR));
    }
    return Hr;
}

HRESULT QueryLVAutoLogin(ProtoFrame* Frame, LogonRecord& Record)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"QueryLVAutoLogin");
    LvComPtr<IGatewayHandler> Gateway;
    HRESULT Hr =
        CoCreateInstance(CLSID_GatewayHandler, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, Gateway.PutVoid());
    if (FAILED(Hr) || !Gateway) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"CoCreate failed for GatewayHandler: HR=%X", Hr);
        Record.NetworkFailure = TRUE;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    VARIANT Flags, Prompt, Title;
    VariantInit(&Flags);
    VariantInit(&Prompt);
    VariantInit(&Title);
    LONG Status = 0;
    Hr = Gateway->GoOnline(&Flags, &Prompt, &Title, &Status);
    VariantClear(&Prompt);
    VariantClear(&Title);
    if (FAILED(Hr) || Status != 0) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"GoOnline failed: HR=%X, RES=%d", Hr, Status);
        Record.NetworkFailure = TRUE;
        return E_ACCESSDENIED;
    }
    if (Record.DetectProxy) {
        LvComPtr<IServer> Server;
        if (SUCCEEDED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid())) &&
            Server) {
            LvBstr Address(Record.Map.ServerAddress), Any(u"*");
            Server->put_LumavaultAddress(Address.Get());
            Server->put_ProxyAddress(Any.Get());
            Server->put_UseProxy(2);
            LONG Use = 0;
            Server->get_UseProxy(&Use);
            LvBstr Proxy;
            if (Use != 0 && SUCCEEDED(Server->get_ProxyAddress(Proxy.Put())) && Proxy.Get() != NULL &&
                Proxy.Get()[0] != 0) {
                CopyField(Record.Map.ProxyAddress, Proxy.Get(), ProxyChars);
                Record.Map.AccessFlags |= LOGONACCESS_PROXYDETECTED;
                Frame->LogFormat(DRVUILOG_PROGRAM, u"AutoProxy: %s", Proxy.Get());
            }
        }
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Retrieving server props: LV=%s; Proxy=%s", Record.Map.ServerAddress,
                     Record.Map.ProxyAddress);
    LONG Mode = 0;
    Gateway->SetMode(ModeServerProps, ModeServerProps, &Mode);
    LvComPtr<IConnectionPoint> Point;
    DWORD Cookie = 0;
    if (Record.AdviseSink != nullptr) {
        LvComPtr<IUnknown> Source;
        if (SUCCEEDED(Gateway->GetConnectionPoint(Source.Put())) && Source &&
            SUCCEEDED(Source->QueryInterface(IID_IConnectionPoint, Point.PutVoid())) &&
            FAILED(Point->Advise(Record.AdviseSink, &Cookie)))
            Point.Reset();
    }
    PropertyLists Lists;
    LvBstr Address(Record.Map.ServerAddress), Proxy(Record.Map.ProxyAddress);
    Hr = Gateway->GetPropsObsolete(&Lists.Count, &Lists.Names, &Lists.Values, &Lists.Displays, ObjectTypeServer, 0,
                                   Address.Get(), NULL, Proxy.Get(), &Status);
    if (Point)
        Point->Unadvise(Cookie);
    Point.Reset();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"GetProps returned: HR=%X, RES=%d", Hr, Status);
    Record.QueryResult = Status;
    if (Status != 0) {
        LONG Error = 0;
        Gateway->GetLastError(&Error);
        Record.GatewayError = Error;
        // A server that asks for a logon was reached: the dialog asks the
        // user for it.
        if (Status == StatusLogonRequired || Status == StatusNotLoggedOn) {
            Record.NetworkFailure = FALSE;
            Record.CertificateFailure = FALSE;
            return QueryWebCred(Frame, Gateway.Get(), Record) == S_OK ? 1 : E_FAIL;
        }
        Record.NetworkFailure = TRUE;
        Record.CertificateFailure = IsCertificateError(Error);
        return E_FAIL;
    }
    DATE ServerTime = 0;
    if (SUCCEEDED(Gateway->get_LVTime(&ServerTime)))
        Record.TimeDifference = (LONG)((ServerTime - UnixEpochDate) * 86400.0) - ClientSecondsSince1970();
    std::vector<std::u16string> Names = Texts(Lists.Names, Lists.Count), Values = Texts(Lists.Values, Lists.Count);
    for (size_t i = 0; i < Names.size() && i < Values.size(); i++) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Prop %d: %s=%s", (int)i + 1, Names[i].c_str(), Values[i].c_str());
        ApplyServerProperty(Record, Names[i], Values[i]);
    }
    QueryWebCred(Frame, Gateway.Get(), Record);
    Record.GatewayError = 0;
    Record.NetworkFailure = FALSE;
    Record.CertificateFailure = FALSE;
    return S_OK;
}
