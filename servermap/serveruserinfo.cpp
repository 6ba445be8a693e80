// UpdateUserInfo: the map's refresh step around a logon. By its flags it
// writes the share's Windows credential, takes the browser's cookie, looks
// up the proxy, asks the server for its information, looks up the user's
// handle, and refreshes the class schemas, the user's data and the
// administrator's configuration on one gateway session.
#include "servermap/server.h"
#include "servermap/accessparams.h"
#include "servermap/gateway.h"
#include "servermap/mapcustomprops.h"
#include "servermap/proxymaps.h"
#include "servermap/sessionstatus.h"
#include "servermap/storedcredentials.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/wstring.h"

namespace {

// The steps UpdateUserInfo takes or leaves out. AskServerInfo turns on KeepToken, and NoServerInfo
// suppresses the request that SchemaAfterInfo and AskServerInfo would otherwise cause.
constexpr LONG SkipIfNamed = 0x1;
constexpr LONG SchemaAfterInfo = 0x2;
constexpr LONG AskServerInfo = 0x4;
constexpr LONG FetchAdminCfg = 0x8;
constexpr LONG Quiet = 0x10;
constexpr LONG SkipSchema = 0x20;
constexpr LONG SkipUserInfo = 0x40;
constexpr LONG SkipHandleLookup = 0x80;
constexpr LONG LookUpProxy = 0x100;
constexpr LONG TakeBrowserCookie = 0x200;
constexpr LONG StoreDomains = 0x400;
constexpr LONG ShareCredential = 0x800;
constexpr LONG KeepToken = 0x2000;
constexpr LONG NoServerInfo = 0x4000;

// Both constants hold the same bits: this one replaces Options in the later steps, the next is
// ORed onto Options for the information request.
constexpr DWORD QuietOptions = 0x2C000;
constexpr DWORD QuietRequestOptions = 0xC000 | 0x20000;
constexpr int AddressChars = 128;

// The "UserInfo" set already names the user's last name.
bool HasLastName(IServer* server)
{
    // A failure on the way counts as not named, so that the caller goes on with the refresh.
    LvComPtr<IPropCollection> Set;
    if (FAILED(MapCustomProps_Open(server, u"UserInfo", Set.Put())))
        return false;
    LvBstr Id(u"last_name");
    LvComPtr<ICustomProp> Prop;
    if (FAILED(Set->Find(Id.Get(), Prop.Put())) || !Prop)
        return false;
    LvVariant Value;
    return SUCCEEDED(Prop->get_Value(Value.Put())) && Value.Get()->vt == VT_BSTR && Value.Get()->bstrVal != NULL &&
           *Value.Get()->bstrVal != 0;
}

// The server's domains into "ServerInfo": their number and the names
// joined with ",", or an empty value when the answer holds no text array.
HRESULT StoreServerDomains(IServer* server, const VARIANT& domains)
{
    LvComPtr<IPropCollection> Set;
    LV_RETURN_IF_FAILED(MapCustomProps_Open(server, u"ServerInfo", Set.Put()));
    LvComPtr<ICustomProp> Prop;
    if (MapCustomProps_FindOrAdd(Set.Get(), u"domains", Prop.Put()) != S_OK)
        return E_FAIL;
    std::u16string Joined;
    LONG Count = 0;
    if (domains.vt == (VT_ARRAY | VT_BSTR) && domains.parray != NULL) {
        // With these starting values the loop runs zero times if the bounds can't be read.
        LONG Lower = 0, Upper = -1;
        SafeArrayGetLBound(domains.parray, 1, &Lower);
        SafeArrayGetUBound(domains.parray, 1, &Upper);
        for (LONG i = Lower; i <= Upper; i++) {
            LvBstr Name;
            // An element that can't be read is skipped and not counted, while a NULL name counts
            // and adds an empty entry: "a", NULL, "b" gives 3 and "a,,b".
            if (FAILED(SafeArrayGetElement(domains.parray, &i, Name.Put())))
                continue;
            if (Count++ > 0)
                Joined += u",";
            if (Name.Get() != NULL)
                Joined += Name.Get();
        }
        Prop->put_Flags(Count);
    }
    LV_RETURN_IF_FAILED(MapCustomProps_PutText(Prop.Get(), Joined.c_str()));
    LONG Saved = 0;
    return Set->Save(&Saved);
}

}  // namespace

void CServer::TakeServerInformation(const ServerMapRecord& info)
{
    // Of bits 9 to 14 the gateway's answer gives the web-logon and
    // automatic-logon marks; the others keep what the map had.
    WORD Data = DataWord() | ServerDataUseXml;
    Data = info.wwwAuth ? Data | ServerDataWwwAuth : Data & ~ServerDataWwwAuth;
    Data = info.autoLogon ? Data | ServerDataAutoLogon : Data & ~ServerDataAutoLogon;
    SetDataWord(Data);
    // The method goes to bits 4 to 7 of the state word, so method 6 is stored as 0x60;
    // UpdateUserInfo shifts it back down.
    WORD State = (WORD)((StateWord() & ~ServerStateWebAuthMethod) | ((info.wwwAuthMethod & 0xF) << 4));
    SetStateWord(State);
    put_ReadOnly(info.serverReadOnly ? 1 : 0);
}

// The steps run in a fixed order, since some decide whether later ones run. A cookie or status
// interface that can't be had ends the call with return value 1 and a negative *Result; once a
// session has been tried, the return is S_OK and *Result carries the code of the failed step.
HRESULT CServer::UpdateUserInfo(LONG Flags, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    put_LastError(0);
    WString Address(Map.Text(SlotBaseURL).GetText());
    if (Address.GetLength() > AddressChars)
        Address.AssignCount(Map.Text(SlotBaseURL).GetText(), AddressChars);

    // An empty password removes the stored credential instead of writing one. The outcome is
    // returned only when this is the sole flag; with others the refresh goes on regardless.
    if (Flags & ShareCredential) {
        HRESULT Credential = (Password == NULL || *Password == 0) ? DeleteStoredCredential(Map) : WriteStoredCredential(TRUE, Map, &Password);
        if (Flags == ShareCredential)
            return Credential;
    }
    if (Flags & TakeBrowserCookie) {
        WString Cookie;
        if (ReadBrowserCookie(Address.GetText(), Cookie) != 0) {
            *Result = -507;
            return 1;
        }
        LvBstr Token(Cookie.GetText());
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Token.Get());
        put_AuthToken(Token.Get());
    }
    if ((Flags & SkipIfNamed) && HasLastName(GetIServer()))
        return S_OK;
    if (Flags & LookUpProxy) {
        WCHAR Proxy[AddressChars] = {0};
        DWORD Port = 0;
        // S_OK with an empty proxy turns proxy use off; another return value leaves the map's
        // setting alone.
        if (FindProxyForServer(Address.GetText(), Proxy, AddressChars, NULL, &Port) == S_OK) {
            LvBstr Text(Proxy);
            put_ProxyAddress(Text.Get());
            SetDataWord(Proxy[0] != 0 ? DataWord() | ServerDataUseProxy : DataWord() & ~ServerDataUseProxy);
        }
    }

    // Declared before Session and so destroyed after it, which is why Detach is called below while
    // Session still exists.
    SessionStatusLink Status(*this);
    if (!Status.Made()) {
        *Result = -200;
        return 1;
    }
    CGateway Session(GetIServer());
    LONG Code = 0;
    LvBstr KeptToken;
    if (FAILED(StartSession(Session))) {
        put_LastError(Session.createResult);
        Code = -100;
    } else {
        Status.Attach(Session);
        if (Flags & AskServerInfo)
            Flags |= KeepToken;
        // A copy of the token from before the requests; if the map's token is empty after them,
        // the end of the method puts this one back.
        if (!(Flags & KeepToken))
            KeptToken.Assign(Map.Text(SlotAuthToken).GetText());
        // The schema step needs a successful information answer under SchemaAfterInfo; the user's
        // data is fetched unless a step below rules it out.
        bool SchemaAllowed = false, UserInfoAllowed = true;
        if (Flags & (SchemaAfterInfo | AskServerInfo)) {
            DWORD Method = (StateWord() & ServerStateWebAuthMethod) >> 4;
            if ((Flags & SchemaAfterInfo) && (DataWord() & ServerDataWwwAuth) &&
                (Method == 1 || Method == 4 || Method == 6))
                Session.LoadStoredWebCredential();
            if (!(Flags & NoServerInfo)) {
                // The quiet bits apply to this request only; Options is restored before the result
                // is looked at, so a failure can't leave them set.
                DWORD SavedOptions = Options;
                if (Flags & Quiet)
                    Options |= QuietRequestOptions;
                Session.SetRequestTimeout(-2);
                ServerMapRecord Info = {};
                LvVariant Domains;
                HRESULT Asked = Session.GetServerInfo(Info, Domains.Put());
                Options = SavedOptions;
                if (FAILED(Asked)) {
                    // This failure closes only the schema step: the handle and the user's data may
                    // still be tried, and their failure codes replace -111.
                    Code = -111;
                } else {
                    if (Flags & StoreDomains)
                        StoreServerDomains(GetIServer(), *Domains.Get());
                    TakeServerInformation(Info);
                    if (Flags & SchemaAfterInfo)
                        SchemaAllowed = true;
                    // A name already in the map wins over the server's. With neither there is no
                    // user to look up, so the handle and user data are skipped, though the schema
                    // may still be refreshed.
                    if (Map.Text(SlotUserName).GetLength() == 0) {
                        if (Info.userName[0] != 0) {
                            LvBstr Name(Info.userName);
                            put_UserName(Name.Get());
                        } else {
                            UserInfoAllowed = false;
                            Flags |= SkipHandleLookup;
                        }
                    }
                }
                Session.SetRequestTimeout(-1);
            }
        }
        DWORD StepOptions = (Flags & Quiet) ? QuietOptions : Options;
        // The 0x8000 is ORed only onto Options, as | binds tighter than ?:. QuietOptions, 0x2C000,
        // has that bit already.
        if (Map.Get<DWORD>(MapUserHandle) == 0 && !(Flags & SkipHandleLookup) &&
            FAILED(Session.LookupUserHandle((Flags & Quiet) ? QuietOptions : Options | 0x8000))) {
            // Without the handle neither schema nor user data is tried; code 7 still lets the
            // administrator's configuration be fetched.
            SchemaAllowed = UserInfoAllowed = false;
            Code = 7;
        }
        if (SchemaAllowed && !(Flags & SkipSchema) && FAILED(RefreshSchema(Session, StepOptions, TRUE))) {
            UserInfoAllowed = false;
            Code = -102;
        }
        if (UserInfoAllowed && !(Flags & SkipUserInfo) && FAILED(UpdateUserInformation(Session, StepOptions)))
            Code = -103;
        if ((Code == 0 || Code == 7) && (Flags & FetchAdminCfg))
            FetchAdminConfig(Session);
        Status.Detach();
    }
    if (!(Flags & KeepToken) && Map.Text(SlotAuthToken).GetLength() == 0 && KeptToken.Get() != NULL)
        put_AuthToken(KeptToken.Get());
    *Result = Code;
    return S_OK;
}
