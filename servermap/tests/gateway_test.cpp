// The gateway session: the logon through the real gateway module against
// the emulated server, what it leaves in the map and in the handler's
// access data, and the tables of its result list, socket-error names,
// version texts and the Windows-logon user name fixup.
#include "servermap/gateway.h"
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "gatewayfixture.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/lvsupcore.h"
#include "cred/cred.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(GatewayLogonOutcome, MapsTheServersAnswers)
{
    struct Case {
        const char* What;
        LONG Status, Error;
        const WCHAR* Text;
        HRESULT Request;
        HRESULT Result;
        LONG ErrorAfter;
    } Cases[] = {
        {"first-login change", -400, 401, u"Password must be changed at first login.", S_OK, E_ACCESSDENIED, 401},
        {"expired, text goes on", -400, 401, u"Password is expired. Change it.", S_OK, E_ACCESSDENIED, 401},
        {"session expired", -400, 401, u"Lumavault session has expired, please login again.", S_OK, E_ABORT, 401},
        {"policy", -400, 401, u"Failed password policy: too short", S_OK, E_ABORT, 401},
        {"login failed and a name", -400, 401, u"Login failed alice", S_OK, E_ABORT, 401},
        {"login failed without the blank", -400, 401, u"Login failed", S_OK, S_FALSE, 401},
        {"other 401 text", -400, 401, u"Who are you?", S_OK, S_FALSE, 401},
        {"401 without text", -400, 401, NULL, S_OK, S_FALSE, 401},
        {"lock-out", -400, 500, u"Too many failed logins.", S_OK, E_ABORT, 500},
        {"lock-out text under 401", -400, 401, u"Too many failed logins.", S_OK, S_FALSE, 401},
        {"expired text under 500", -400, 500, u"Password is expired.", S_OK, S_FALSE, 500},
        {"forms logon -2", -105, -2, NULL, S_OK, (HRESULT)0x800700E0, 302},
        {"forms logon 19", -105, 19, NULL, S_OK, (HRESULT)0x800700E0, 302},
        {"forms logon 24", -105, 24, NULL, S_OK, (HRESULT)0x800700E0, 302},
        {"forms logon 6", -105, 6, NULL, S_OK, (HRESULT)0x80070525, 302},
        {"forms logon 7", -105, 7, NULL, S_OK, (HRESULT)0x80070525, 302},
        {"forms logon other", -105, 3, NULL, S_OK, S_FALSE, 302},
        {"request failure stands", -300, 10061, NULL, E_FAIL, E_FAIL, 10061},
        {"success", 0, 0, NULL, S_OK, S_OK, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        LONG Error = C.Error;
        EXPECT_EQ(GatewayLogonOutcome(C.Status, Error, C.Text, C.Request), C.Result);
        EXPECT_EQ(Error, C.ErrorAfter);
    }
}

TEST(ReplyUserName, CutsTheDomainAndTheHandle)
{
    struct Case {
        std::u16string Header, Name;
    } Cases[] = {{u"alice (User-5)", u"alice"}, {u"CORP\\alice (User-5)", u"alice"}, {u"CORP\\alice", u"alice"},
                 {u"alice", u"alice"},          {u"a\\b\\c", u"b\\c"},             {u"", u""}};
    for (const Case& C : Cases)
        EXPECT_EQ(Utf8(ReplyUserName(C.Header)), Utf8(C.Name));
}

TEST(SocketErrorName, NamesTheTableAndNumbersTheRest)
{
    struct Case {
        LONG Number;
        const char* Name;
    } Cases[] = {{10039, "WSAEDESTADDRREQ"}, {10061, "WSAECONNREFUSED"}, {10065, "WSAEHOSTUNREACH"},
                 {10101, "WSAEDISCON"},      {11001, "WSAHOST_NOT_FOUND"}, {11004, "WSANO_DATA"},
                 {10062, "WSAE_10062"},      {10040, "WSAE_10040"},      {10055, "WSAE_10055"},
                 {0, "WSAE_0"}};
    for (const Case& C : Cases)
        EXPECT_EQ(Utf8(SocketErrorName(C.Number)), C.Name);
}

TEST(AutoLoginAllowed, OnlyForARealmTheMachineListsAndTheServerDoesNotExclude)
{
    auto Domains = [](std::initializer_list<const WCHAR*> entries) {
        VARIANT Value;
        VariantInit(&Value);
        SAFEARRAYBOUND Bound = {(ULONG)entries.size(), 0};
        Value.vt = VT_ARRAY | VT_BSTR;
        Value.parray = SafeArrayCreate(VT_BSTR, 1, &Bound);
        LONG Index = 0;
        for (const WCHAR* Entry : entries) {
            BSTR Text = SysAllocString(Entry);
            SafeArrayPutElement(Value.parray, &Index, Text);
            SysFreeString(Text);
            Index++;
        }
        return Value;
    };
    VARIANT None;
    VariantInit(&None);
    VARIANT Lone = Domains({u"Lumavault"});
    VARIANT Blank = Domains({u""});
    VARIANT Two = Domains({u"Lumavault", u"corp:Main office"});
    VARIANT Other = Domains({u"SALES"});
    struct Case {
        const char* What;
        bool ServerAutoLogin, Listed;
        const VARIANT* Server;
        const WCHAR* Realm;
        bool Allowed;
    } Cases[] = {
        {"listed, the server names none", true, true, &None, u"CORP", true},
        {"not listed by the machine", true, false, &None, u"CORP", false},
        {"a lone Lumavault admits no other domain", true, true, &Lone, u"CORP", false},
        {"a lone Lumavault admits itself when listed", true, true, &Lone, u"Lumavault", true},
        {"nor does it widen the machine's list", true, false, &Lone, u"CORP", false},
        {"the entry is cut at its colon", true, true, &Two, u"CORP", true},
        {"the server narrows", true, true, &Other, u"CORP", false},
        {"the server never widens", true, false, &Other, u"SALES", false},
        {"the server does not offer it", false, true, &None, u"CORP", false},
        {"no realm", true, true, &None, u"", false},
        {"an empty entry names no domain", true, true, &Blank, u"CORP", true},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(AutoLoginAllowed(C.ServerAutoLogin, C.Listed, C.Server, C.Realm), C.Allowed) << C.What;
    VariantClear(&Lone);
    VariantClear(&Blank);
    VariantClear(&Two);
    VariantClear(&Other);
}

TEST(ParseServerVersion, ReadsMajorMinorAndRevision)
{
    struct Case {
        const WCHAR* Text;
        DWORD Version, Revision;
    } Cases[] = {{u"6.2b13", 0x60002, 13}, {u"7", 0x70000, 0},    {u"5.1.3 build 77", 0x50001, 3},
                 {u"4.0", 0x40000, 0},     {u"", 0, 0},          {NULL, 0, 0},
                 {u"3.10 (1234)", 0x3000A, 1234}};
    for (const Case& C : Cases) {
        DWORD Version = 1, Revision = 1;
        ParseServerVersion(C.Text, &Version, &Revision);
        EXPECT_EQ(Version, C.Version);
        EXPECT_EQ(Revision, C.Revision);
    }
}

TEST(AutologonDomainFixup, ChangesCaseAndJoinsTheDomain)
{
    struct Case {
        DWORD Fixup;
        std::u16string User, Domain, Sent;
    } Cases[] = {
        {0x31, u"jdoe", u"corp", u"CORP\\JDOE"},
        {0x301, u"JDoe", u"Corp", u"corp\\jdoe"},
        {0x01, u"JDoe", u"Corp", u"Corp\\JDoe"},
        {0x30, u"jdoe", u"corp", u"jdoe"},
        {0x31, u"jdoe", u"", u"jdoe"},
        {0x41, u"corp\\jdoe", u"other", u"CORP\\JDOE"},
        {0x401, u"CORP\\JDoe", u"other", u"corp\\jdoe"},
        {0x31, u"corp\\jdoe", u"other", u"corp\\jdoe"},
    };
    for (const Case& C : Cases) {
        std::u16string User = C.User;
        ApplyAutologonDomainFixup(C.Fixup, User, C.Domain);
        EXPECT_EQ(Utf8(User), Utf8(C.Sent)) << std::hex << C.Fixup;
    }
}

// A map that keeps the web-logon tokens handed to it.
class TokenKeepingServer : public CServer {
public:
    HRESULT put_AuthToken(BSTR newVal) override
    {
        if (Options & ServerOptWebLogonCred) {
            Tokens.push_back(newVal != NULL ? newVal : u"");
            return S_OK;
        }
        return CServer::put_AuthToken(newVal);
    }
    std::vector<std::u16string> Tokens;
};

struct ReadBack {
    HRESULT Result;
    DWORD Method = 0;
    std::u16string User, Domain, Password, Realm;
};

ReadBack Parse(std::u16string token)
{
    ReadBack Out;
    LvBstr User, Domain, Password, Realm;
    Out.Result = ParseWebLogonToken(token.data(), &Out.Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put());
    auto Text = [](BSTR text) { return text != NULL ? std::u16string(text) : std::u16string(u"<null>"); };
    Out.User = Text(User.Get());
    Out.Domain = Text(Domain.Get());
    Out.Password = Text(Password.Get());
    Out.Realm = Text(Realm.Get());
    return Out;
}

void WriteCredential(const WCHAR* target, const WCHAR* user, const WCHAR* secret, const WCHAR* comment)
{
    CREDENTIALW C = {};
    C.Type = CRED_TYPE_GENERIC;
    C.TargetName = (LPWSTR)target;
    C.UserName = (LPWSTR)user;
    C.Comment = (LPWSTR)comment;
    C.CredentialBlob = (LPBYTE)secret;
    C.CredentialBlobSize = (DWORD)std::u16string(secret).size() * 2;
    C.Persist = CRED_PERSIST_ENTERPRISE;
    ASSERT_TRUE(CredWriteW(&C, 0));
}

// The real gateway module and the emulated server; a map of the server
// whose logon the session runs.
class GatewaySessionTest : public GatewayPeerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            StartGateway({}, {"--repository", Root() + "/repository", "--seed", Seed(), "--switches", Switches()}));
        Map = new CServer;
        Map->put_InstanceId(0x7101);
        Map->put_Options((LONG)ServerOptNotStored);
        std::string Address = "http://127.0.0.1:" + std::to_string(Peer.Port()) + "/";
        Map->Map.Text(SlotBaseURL).SetText(std::u16string(Address.begin(), Address.end()).c_str());
        SetAccount(u"alice", u"alice-demo");
    }
    // Switches of every request the server answers.
    virtual std::string Switches() { return ""; }
    // The repository's seed file.
    virtual std::string Seed() { return PlvTest_SourceDir() + "/tests/server/samples/demo.json"; }
    // A seed file of that text in the test's root.
    std::string WrittenSeed(const std::string& name, const std::string& text)
    {
        std::string Path = Root() + "/" + name;
        std::ofstream(Path) << text;
        return Path;
    }
    void SetAccount(const std::u16string& user, const std::u16string& password)
    {
        LvBstr User(user.c_str()), Password(password.c_str());
        Map->put_UserName(User.Get());
        Map->put_Password(Password.Get());
    }
    // A session with its handler made, silent.
    void Open(CGateway& session)
    {
        ASSERT_EQ(session.CreateHandler(), S_OK);
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(session.handler->get_GatewaySettings(Settings.Put()), S_OK);
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
    }
    // The texts of a VT_ARRAY | VT_BSTR value; "(not a list)" otherwise.
    static std::vector<std::string> DomainTexts(const VARIANT& value)
    {
        if (value.vt != (VT_ARRAY | VT_BSTR) || value.parray == NULL)
            return {"(not a list)"};
        std::vector<std::string> Out;
        LONG Lower = 0, Upper = -1;
        SafeArrayGetLBound(value.parray, 1, &Lower);
        SafeArrayGetUBound(value.parray, 1, &Upper);
        for (LONG i = Lower; i <= Upper; i++) {
            BSTR Entry = NULL;
            SafeArrayGetElement(value.parray, &i, &Entry);
            Out.push_back(Utf8(Entry != NULL ? std::u16string(Entry) : u""));
            SysFreeString(Entry);
        }
        return Out;
    }
    static std::u16string Text(IServer* map, HRESULT (IServer::*get)(BSTR*))
    {
        LvBstr Value;
        (map->*get)(Value.Put());
        return Value.Get() != NULL ? std::u16string(Value.Get()) : u"";
    }

    // The map saved in the store under its instance id.
    void StoreMap()
    {
        LONG Loaded = -1;
        ASSERT_EQ(ServerMapStore->LoadFromRegistry(false, &Loaded), S_OK);
        Map->put_Options(0);
        Map->put_MapIndex(3);
        Map->Map.Text(SlotTitle).SetText(u"Docs");
        Map->Map.Text(SlotWipDir).SetText(u"docs");
        LONG Saved = -1;
        ASSERT_EQ(Map->Save(&Saved), S_OK);
        ASSERT_EQ(Saved, 0);
    }
    static VARIANT Long(LONG value)
    {
        VARIANT Value;
        VariantInit(&Value);
        Value.vt = VT_I4;
        Value.lVal = value;
        return Value;
    }
    ULONG References(IUnknown* object)
    {
        object->AddRef();
        return object->Release();
    }
};

// The server's answer reaches the map and the access data: the session
// cookie is the map's token and the access data's AuthToken, the handle,
// version and user name are those the server gave.
TEST_F(GatewaySessionTest, AnAcceptedLogonFillsTheMapAndTheAccessData)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    EXPECT_EQ(Session.status, 0);

    std::u16string Token = Text(Map, &IServer::get_AuthToken);
    EXPECT_NE(Token.find(u"VelinUser="), std::u16string::npos) << Utf8(Token);
    EXPECT_EQ(Session.result.token, Token);
    LONG Handle = 0;
    Map->get_UserHandle(&Handle);
    EXPECT_NE(Handle, 0);
    EXPECT_EQ((DWORD)Handle, Session.result.userHandle);
    EXPECT_EQ(Session.result.userName, u"alice");
    EXPECT_NE(Session.result.version, 0u);
    LONG Version = 0;
    EXPECT_EQ(Map->get_Version(&Version), S_OK);
    EXPECT_EQ((DWORD)Version, Session.result.version);
    LONG LastLogon = 0;
    Map->get_ConnectionParam(LVCONNECTIONPARAMID_LASTLOGONTIME, &LastLogon);
    EXPECT_NE(LastLogon, 0);

    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Session.handler->get_LVAccessData(Dispatch.Put()), S_OK);
    LvComPtr<ILVAccessData> Access;
    ASSERT_EQ(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid()), S_OK);
    LvBstr AccessToken;
    ASSERT_EQ(Access->get_AuthToken(AccessToken.Put()), S_OK);
    EXPECT_EQ(std::u16string(AccessToken.Get()), Token);
    // A map not stored is the access data's own: its object, no id.
    VARIANT Bound;
    VariantInit(&Bound);
    ASSERT_EQ(Access->get_ServerMap(&Bound), S_OK);
    ASSERT_EQ(Bound.vt, VT_DISPATCH);
    LvComPtr<IServer> BoundMap;
    ASSERT_EQ(Bound.pdispVal->QueryInterface(IID_IServer, BoundMap.PutVoid()), S_OK);
    EXPECT_EQ(BoundMap.Get(), Map->GetIServer());
    VariantClear(&Bound);
    VARIANT Id;
    VariantInit(&Id);
    Id.vt = VT_I4;
    ASSERT_EQ(Access->get_ServerMap(&Id), S_OK);
    EXPECT_EQ(Id.lVal, 0);
    LvBstr NewPassword;
    ASSERT_EQ(Access->get_NewPassword(NewPassword.Put()), S_OK);
    EXPECT_EQ(SysStringLen(NewPassword.Get()), 0u) << "cleared after the logon";
}

// A refused password: the request ran, the gateway reports the refusal,
// and the server's text decides the result; the map keeps no token.
TEST_F(GatewaySessionTest, ARefusedPasswordEndsWithTheServersReason)
{
    SetAccount(u"alice", u"wrong");
    Map->put_Options((LONG)(ServerOptNotStored | ServerOptHandlerErrors));
    CGateway Session(Map->GetIServer());
    Open(Session);
    EXPECT_EQ(Session.Logon(), E_ABORT);
    EXPECT_EQ(Session.status, GatewayStatusRefused);
    EXPECT_EQ(Session.error, 401);
    EXPECT_EQ(Text(Map, &IServer::get_AuthToken), u"");
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_ErrorDescription)), "Login failed 2");
}

// A logon after a refused one on the same session starts from a clean
// status and error.
TEST_F(GatewaySessionTest, ASecondLogonDoesNotInheritTheFirstOnesError)
{
    SetAccount(u"alice", u"wrong");
    CGateway Session(Map->GetIServer());
    Open(Session);
    EXPECT_EQ(Session.Logon(), E_ABORT);
    SetAccount(u"alice", u"alice-demo");
    EXPECT_EQ(Session.Logon(), S_OK);
    EXPECT_EQ(Session.status, 0);
    EXPECT_EQ(Session.error, 0);
}

// With an event sink the wait runs through it, and its last close record
// gives the status and error the result is decided on.
TEST_F(GatewaySessionTest, WithAnEventSinkTheCloseRecordTellsTheOutcome)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.AttachEventSink(NULL), S_OK);
    ASSERT_NE(Session.sink, nullptr);
    SetAccount(u"alice", u"wrong");
    EXPECT_EQ(Session.Logon(), E_ABORT);
    EXPECT_EQ(Session.status, GatewayStatusRefused);
    EXPECT_EQ(Session.error, 401);
    SetAccount(u"alice", u"alice-demo");
    EXPECT_EQ(Session.Logon(), S_OK);
    EXPECT_EQ(Session.status, 0);
    EXPECT_NE(Text(Map, &IServer::get_AuthToken).find(u"VelinUser="), std::u16string::npos);
    Session.DetachEventSink();
    EXPECT_EQ(Session.sink, nullptr);
}

// Nobody listening: a network failure, named in the map's error text.
TEST_F(GatewaySessionTest, ANetworkFailureIsDescribed)
{
    Peer.Stop();
    Map->put_Options((LONG)(ServerOptNotStored | ServerOptHandlerErrors));
    CGateway Session(Map->GetIServer());
    Open(Session);
    EXPECT_EQ(Session.Logon(), S_FALSE);
    EXPECT_EQ(Session.status, GatewayStatusNetwork);
    std::u16string Description = Text(Map, &IServer::get_ErrorDescription);
    EXPECT_EQ(Description.rfind(u"Detected network connection error (WSAE", 0), 0u) << Utf8(Description);
    EXPECT_EQ(Session.IsHostUnreachable(), 0) << "refused, not unreachable";
}

TEST_F(GatewaySessionTest, WithoutAHandlerTheDialUpAndHandOverRefuse)
{
    CGateway Session(Map->GetIServer());
    LONG Result = 7;
    EXPECT_EQ(Session.GoOnline(&Result), E_UNEXPECTED);
    EXPECT_EQ(Session.GoOffline(&Result), E_UNEXPECTED);
    IGatewayHandler* Handler = (IGatewayHandler*)1;
    EXPECT_EQ(Session.DetachHandler(&Handler), E_UNEXPECTED);
    EXPECT_EQ(Handler, nullptr);
}

// The machine's list of domains for automatic logon: an entry of the
// list, any case; nothing without the list.
TEST_F(GatewaySessionTest, TheMachinesAutoLoginListNamesTheRealms)
{
    CGateway Session(Map->GetIServer());
    ServerMapRecord Info = {};
    std::u16string Realm = u"corp";
    memcpy(Info.webRealm, Realm.c_str(), (Realm.size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(Session.IsAutoLoginDomainListed(Info), 0) << "without AutoLoginDomains";
    RegistryKey Network(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetString(u"SALES, CORP", u"AutoLoginDomains");
    EXPECT_EQ(Session.IsAutoLoginDomainListed(Info), 1);
    Network.SetString(u"SALES,CORPORATE", u"AutoLoginDomains");
    EXPECT_EQ(Session.IsAutoLoginDomainListed(Info), 0);
}

// The site's answer to a logged-on session: its lifetime, access level,
// version and domains reach the record and the map.
TEST_F(GatewaySessionTest, TheServerInformationFillsTheRecord)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    ServerMapRecord Info = {};
    VARIANT Domains;
    VariantInit(&Domains);
    ASSERT_EQ(Session.GetServerInfo(Info, &Domains), S_OK);
    EXPECT_EQ(Session.status, 0);
    EXPECT_EQ(Info.siteAccess, 1);
    EXPECT_EQ(Info.autoLogon, 0u);
    EXPECT_EQ(Info.autoLoginType, 0u);
    EXPECT_EQ(Info.wwwAuth, 0u);
    EXPECT_NE(Info.sessionLifetime, 0u);
    LONG Lifetime = 0;
    Map->get_ConnectionParam(LVCONNECTIONPARAMID_SESSIONLIFETIME, &Lifetime);
    EXPECT_EQ((DWORD)Lifetime, Info.sessionLifetime);
    LONG Version = 0;
    EXPECT_EQ(Map->get_Version(&Version), S_OK);
    EXPECT_GE(Version, 0x30000);
    // The item hands the site's domains as a list of texts, each with its
    // flag word.
    EXPECT_EQ(DomainTexts(Domains), std::vector<std::string>{"Lumavault:0"});
    VariantClear(&Domains);
}

// The Windows credential of the map's host (the store keeps one a host),
// taken by the rules of the pattern: a given user matches whole, a domain
// alone as a prefix; it fills only what was not given.
TEST_F(GatewaySessionTest, AWebCredentialIsFoundByHostAndAccount)
{
    WriteCredential(u"other.example", u"CORP\\mary", u"elsewhere", NULL);
    WriteCredential(u"DOCS.example", u"CORP\\jdoe", u"jd-secret", u"Lumavault:Intranet");
    WriteCredential(u"plain.example", u"mary", u"m-secret", NULL);
    struct Case {
        const char* What;
        const WCHAR* Address;
        std::u16string Domain, User;
        HRESULT Result;
        std::u16string FoundDomain, FoundUser, Password, Realm, Target;
    } Cases[] = {
        {"any account", u"https://docs.example:8443/lv/", u"", u"", S_OK, u"CORP", u"jdoe", u"jd-secret", u"Intranet",
         u"DOCS.example"},
        {"a domain as a prefix", u"https://docs.example/", u"corp", u"", S_OK, u"corp", u"jdoe", u"jd-secret",
         u"Intranet", u"DOCS.example"},
        {"a domain and user", u"https://docs.example/", u"CORP", u"JDOE", S_OK, u"CORP", u"JDOE", u"jd-secret",
         u"Intranet", u"DOCS.example"},
        {"a user is never a prefix", u"https://docs.example/", u"CORP", u"jd", (HRESULT)0x80070490, u"CORP", u"jd", u"",
         u"", u""},
        {"another domain", u"https://docs.example/", u"SALES", u"", (HRESULT)0x80070490, u"SALES", u"", u"", u"", u""},
        {"a name without domain fills the user", u"http://plain.example/", u"", u"", S_OK, u"", u"mary", u"m-secret",
         u"", u"plain.example"},
        {"another host", u"http://none.example/", u"", u"", (HRESULT)0x80070490, u"", u"", u"", u"", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        std::u16string Domain = C.Domain, User = C.User, Password, Target, Realm;
        EXPECT_EQ(CGateway::FindWebCredential(C.Address, Domain, User, Password, Target, Realm), C.Result);
        EXPECT_EQ(Utf8(Domain), Utf8(C.FoundDomain));
        EXPECT_EQ(Utf8(User), Utf8(C.FoundUser));
        EXPECT_EQ(Utf8(Password), Utf8(C.Password));
        EXPECT_EQ(Utf8(Realm), Utf8(C.Realm));
        EXPECT_EQ(Utf8(Target), Utf8(C.Target));
    }
    WriteCredential(u"empty.example", u"x", u"", NULL);
    std::u16string Domain, User, Password, Target, Realm;
    EXPECT_EQ(CGateway::FindWebCredential(u"http://empty.example/", Domain, User, Password, Target, Realm),
              E_UNEXPECTED);
}

// Every web-logon token the session and the access data write is read back
// as written: user before domain, the realm behind "@".
TEST_F(GatewaySessionTest, TheWebLogonTokensWrittenReadBack)
{
    auto* Keeper = new TokenKeepingServer;
    Keeper->put_InstanceId(0x7102);
    Keeper->put_Options((LONG)ServerOptNotStored);
    Keeper->Map.Text(SlotBaseURL).SetText(u"https://docs.example/");
    // Logon kind 4 (Basic) with web authentication.
    Keeper->SetStateWord((WORD)(4 << 4));
    Keeper->SetDataWord(ServerDataWwwAuth);
    WriteCredential(u"docs.example", u"CORP\\jdoe", u"a;b/c:d", u"Lumavault:Intranet");
    CGateway Session(Keeper->GetIServer());
    ASSERT_EQ(Session.LoadStoredWebCredential(), S_OK);
    ASSERT_EQ(Keeper->Tokens.size(), 1u);
    ReadBack Stored = Parse(Keeper->Tokens[0]);
    EXPECT_EQ(Stored.Result, S_OK);
    EXPECT_EQ(Stored.Method, 4u);
    EXPECT_EQ(Utf8(Stored.User), "jdoe");
    EXPECT_EQ(Utf8(Stored.Domain), "CORP");
    EXPECT_EQ(Utf8(Stored.Password), "a;b/c:d");
    EXPECT_EQ(Utf8(Stored.Realm), "Intranet");

    // The access data's clearing of the map's web credentials.
    Open(Session);
    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Session.PrepareAccessData(0, ServerDataWwwAuth, (WORD)(4 << 4), Dispatch.Put()), S_OK);
    LvComPtr<ILVAccessData> Access;
    ASSERT_EQ(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid()), S_OK);
    LvBstr Clear(u"$WWWAuth$");
    EXPECT_EQ(Access->put_AuthToken(Clear.Get()), S_OK);
    ASSERT_EQ(Keeper->Tokens.size(), 2u);
    ReadBack Cleared = Parse(Keeper->Tokens[1]);
    EXPECT_EQ(Cleared.Result, S_OK);
    EXPECT_EQ(Cleared.Method, 4u);
    EXPECT_EQ(Cleared.User + Cleared.Domain + Cleared.Password + Cleared.Realm, u"");
    LvBstr Cookie;
    Access->get_AuthToken(Cookie.Put());
    EXPECT_EQ(std::u16string(Cookie.Get()).find(u"$WWWAuth$"), std::u16string::npos);
    Keeper->Release();
}

// A plain GET of a missing object: the HTTP status and no content.
TEST_F(GatewaySessionTest, AGetOfAMissingObjectGivesItsStatus)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);

    LONG Http = 0;
    LvComPtr<IDispatch> Content;
    EXPECT_EQ(Session.SubmitGet(u"lvcgi/lv.py/Get/File-99999", &Http, Content.Put()), S_FALSE);
    EXPECT_EQ(Http, 404);
    EXPECT_EQ(Content.Get(), nullptr);

}

// A map of the store: the access data keeps its instance id, finds it in
// the store by that id, and the session cookies reach the stored map.
TEST_F(GatewaySessionTest, AStoredMapTakesTheSessionThroughTheAccessData)
{
    StoreMap();

    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    std::u16string Token = Text(Map, &IServer::get_AuthToken);
    ASSERT_NE(Token.find(u"VelinUser="), std::u16string::npos);

    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Session.handler->get_LVAccessData(Dispatch.Put()), S_OK);
    LvComPtr<ILVAccessData> Access;
    ASSERT_EQ(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid()), S_OK);
    VARIANT Id;
    VariantInit(&Id);
    Id.vt = VT_I4;
    ASSERT_EQ(Access->get_ServerMap(&Id), S_OK);
    EXPECT_EQ(Id.lVal, 0x7101);
    VARIANT Found;
    VariantInit(&Found);
    ASSERT_EQ(Access->get_ServerMap(&Found), S_OK);
    ASSERT_EQ(Found.vt, VT_DISPATCH);
    LvComPtr<IServer> Stored;
    ASSERT_EQ(Found.pdispVal->QueryInterface(IID_IServer, Stored.PutVoid()), S_OK);
    VariantClear(&Found);
    EXPECT_NE(Stored.Get(), Map->GetIServer()) << "the store's own object";
    LONG Instance = 0;
    Stored->get_InstanceId(&Instance);
    EXPECT_EQ(Instance, 0x7101);
    EXPECT_EQ(Text(Stored.Get(), &IServer::get_AuthToken), Token);
}

// The store found late-bound as the item library calls it: Load and Find
// answer their retval through the result and refuse it as an argument; an
// item of the map's instance id opens the stored map, and an item given
// the stored map keeps only its id, no reference.
TEST_F(GatewaySessionTest, TheItemLibraryFindsAStoredMapByItsInstanceId)
{
    StoreMap();
    LvComPtr<IDispatch> Store;
    ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Store.PutVoid()), S_OK);
    LONG Status = -1;
    EXPECT_EQ(Dispatch_CallForNumber(Store.Get(), u"Load", {}, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    VARIANT StatusOut;
    StatusOut.vt = VT_BYREF | VT_I4;
    StatusOut.byref = &Status;
    EXPECT_EQ(Dispatch_CallByName(Store.Get(), u"Load", DISPATCH_METHOD, {StatusOut}, NULL), DISP_E_BADPARAMCOUNT);
    const LONG ByInstance = (LONG)0x80000020;
    LvComPtr<IDispatch> Found;
    ASSERT_EQ(Dispatch_CallForObject(Store.Get(), u"Find", {Long(0x7101), Long(ByInstance)}, Found.Put()), S_OK);
    ASSERT_NE(Found.Get(), nullptr);
    LvVariant Instance;
    EXPECT_EQ(Dispatch_GetProperty(Found.Get(), u"InstanceId", VT_I4, Instance.Put()), S_OK);
    EXPECT_EQ(Instance.Value.lVal, 0x7101);
    EXPECT_EQ(Dispatch_CallForObject(Store.Get(), u"Find", {Long(0x7102), Long(ByInstance)}, Found.Put()), E_FAIL);
    EXPECT_EQ(Found.Get(), nullptr);
    IDispatch* Extra = NULL;
    VARIANT ExtraOut;
    ExtraOut.vt = VT_BYREF | VT_DISPATCH;
    ExtraOut.byref = &Extra;
    EXPECT_EQ(Dispatch_CallByName(Store.Get(), u"Find", DISPATCH_METHOD, {Long(0x7101), Long(ByInstance), ExtraOut},
                                  NULL),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Extra, nullptr);
    Store.Reset();

    LvComPtr<IItemObj> Item;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
    ASSERT_EQ(Item->put_LVServerMapId(0x7101), S_OK);
    LvComPtr<IDispatch> Opened;
    ASSERT_EQ(Item->get_Server(Opened.Put()), S_OK);
    ASSERT_NE(Opened.Get(), nullptr);
    EXPECT_EQ(Dispatch_GetProperty(Opened.Get(), u"InstanceId", VT_I4, Instance.Put()), S_OK);
    EXPECT_EQ(Instance.Value.lVal, 0x7101);
    Opened.Reset();

    ULONG Before = References(Map->GetIServer());
    ASSERT_EQ(Item->put_Server(Map->GetIServer()), S_OK);
    EXPECT_EQ(References(Map->GetIServer()), Before) << "bound by its id";
    LONG Id = 0;
    Item->get_LVServerMapId(&Id);
    EXPECT_EQ(Id, 0x7101);
}

// A user whose password expires.
class GatewayExpiringPasswordTest : public GatewaySessionTest {
protected:
    std::string Seed() override
    {
        return WrittenSeed("expiring.json",
                           "{\"users\": [{\"username\": \"alice\", \"password\": \"alice-demo\", "
                           "\"displayname\": \"Alice Archer\", \"handle\": \"User-5\", "
                           "\"password_expiration\": \"2027-01-31T00:00:00Z\"}], \"items\": []}");
    }
};

// The user's object after a logon: the item of the session's handle with
// the properties the server gave for it, his password's expiry among them.
TEST_F(GatewayExpiringPasswordTest, TheUsersObjectComesFromTheServer)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    LONG Handle = 0;
    Map->get_UserHandle(&Handle);
    ASSERT_NE(Handle, 0);

    LvComPtr<IDispatch> User;
    ASSERT_EQ(Session.GetUserInfo(0, User.Put()), S_OK) << std::hex << Session.status << " " << Session.error;
    ASSERT_NE(User.Get(), nullptr);
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(User->QueryInterface(IID_IItemObj, Item.PutVoid()), S_OK);
    LONG Number = 0;
    Item->get_HandleNum(&Number);
    EXPECT_EQ(Number, Handle);
    LvBstr Name;
    Item->get_Name(Name.Put());
    EXPECT_EQ(Utf8(Name.Get() != NULL ? std::u16string(Name.Get()) : u""), "alice");
    LvBstr Expiry(u"passwordExpiration");
    VARIANT When;
    VariantInit(&When);
    ASSERT_EQ(Item->get_CustomProp(Expiry.Get(), 8, &When), S_OK);
    ASSERT_EQ(When.vt, VT_DATE);
    SYSTEMTIME Time = {};
    ASSERT_TRUE(VariantTimeToSystemTime(When.date, &Time));
    EXPECT_EQ(Time.wYear, 2027);
    EXPECT_EQ(Time.wMonth, 1);
    EXPECT_EQ(Time.wDay, 31);
}

// A site whose passwords need a digit and eight characters; alice's
// display name is her user name, the name a search by display name finds.
class GatewayAccountTest : public GatewaySessionTest {
protected:
    std::string Seed() override
    {
        return WrittenSeed("accounts.json",
                           "{\"users\": [{\"username\": \"alice\", \"password\": \"alice-demo\", "
                           "\"displayname\": \"alice\", \"handle\": \"User-5\"}], \"items\": [], "
                           "\"password_policy\": {\"minimum_password_length\": 8, \"must_contain_numeric\": 1}}");
    }
    // A logon of a new map of the server with that account: its status.
    LONG LogonAs(const std::u16string& user, const std::u16string& password)
    {
        CServer* Other = new CServer;
        Other->put_InstanceId(0x7102);
        Other->put_Options((LONG)ServerOptNotStored);
        Other->Map.Text(SlotBaseURL).SetText(Map->Map.Text(SlotBaseURL).GetText());
        LvBstr User(user.c_str()), Password(password.c_str());
        Other->put_UserName(User.Get());
        Other->put_Password(Password.Get());
        LONG Status = -1;
        {
            CGateway Session(Other->GetIServer());
            Open(Session);
            Session.Logon();
            Status = Session.status;
        }
        Other->Release();
        return Status;
    }
};

// An ordinary password change of a logged-on stored map: the user's item saves
// the new password through the map's gateway; one against the rules is
// refused and the old password stays, one within them is taken and then
// logs on in place of the old one.
TEST_F(GatewayAccountTest, AnOrdinaryPasswordChangeIsSavedAndTheNewOneLogsOn)
{
    // The user's item finds its map in the store by the map's id.
    StoreMap();
    // The logon takes the map's password as it is and asks nothing.
    Map->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptNoDialog));
    LONG LoggedOn = -1;
    ASSERT_EQ(Map->Logon(&LoggedOn), S_OK);
    ASSERT_EQ(LoggedOn, 0);
    VARIANT Reason = Long(0);
    struct Row {
        const char* Case;
        const WCHAR* NewPassword;
        bool Taken;
    } Rows[] = {
        {"no digit", u"harbourside", false},
        {"within the rules", u"harbour2027", true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        LvBstr New(R.NewPassword);
        LONG Result = -1;
        HRESULT Hr = Map->ChangePassword(New.Get(), &Reason, &Result);
        if (R.Taken) {
            EXPECT_EQ(Hr, S_OK);
            EXPECT_EQ(Result, 0);
            EXPECT_EQ(Text(Map, &IServer::get_Password), u"harbour2027");
        } else {
            // The server refused it: the gateway's status of a refused request.
            EXPECT_EQ(Hr, S_FALSE);
            EXPECT_EQ(Result, GatewayStatusRefused);
            EXPECT_EQ(Text(Map, &IServer::get_Password), u"alice-demo");
        }
    }
    EXPECT_EQ(LogonAs(u"alice", u"harbour2027"), 0);
    EXPECT_NE(LogonAs(u"alice", u"alice-demo"), 0);
}

// The user's handle looked up by her name through a search of the server.
TEST_F(GatewayAccountTest, TheUsersHandleIsFoundByHerName)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    LONG Handle = 0;
    Map->get_UserHandle(&Handle);
    ASSERT_NE(Handle, 0);
    Map->put_UserHandle(0);
    EXPECT_EQ(Session.LookupUserHandle(0), S_OK) << Session.status;
    LONG Found = 0;
    Map->get_UserHandle(&Found);
    EXPECT_EQ(Found, Handle);
}

// A new account as the map wizard makes it on a site where an account
// may create others: the session logged on with such an account creates
// the user from the wizard's data, and his account then logs on.
TEST_F(GatewayAccountTest, ANewAccountIsCreatedAndLogsOn)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    ServerMapRecord Wizard = {};
    wcscpy(Wizard.userName, u"dora");
    wcscpy(Wizard.password, u"dora2027!");
    wcscpy(Wizard.firstName, u"Dora");
    wcscpy(Wizard.lastName, u"Dunn");
    wcscpy(Wizard.email, u"dora@example.org");
    EXPECT_EQ(Session.CreateAccount(Wizard), S_OK) << Session.status << " " << Session.error;
    EXPECT_EQ(Session.status, 0);
    EXPECT_EQ(LogonAs(u"dora", u"dora2027!"), 0);
}

class GatewaySiteSwitchesTest : public GatewaySessionTest {
protected:
    std::string Switches() override { return "auto_login=1; domains=CORP, EAST; site_access=admin"; }
};

// A site that offers automatic logon: the mode is reported, but without
// the machine's list the Windows logon is not allowed and the map's
// automatic-logon bit stays clear.
TEST_F(GatewaySiteSwitchesTest, AutoLogonOfferedIsNotAllowedWithoutTheMachinesList)
{
    CGateway Session(Map->GetIServer());
    Open(Session);
    ASSERT_EQ(Session.Logon(), S_OK);
    ServerMapRecord Info = {};
    VARIANT Domains;
    VariantInit(&Domains);
    ASSERT_EQ(Session.GetServerInfo(Info, &Domains), S_OK);
    EXPECT_EQ(DomainTexts(Domains), (std::vector<std::string>{"CORP:0", "EAST:0"}));
    VariantClear(&Domains);
    EXPECT_EQ(Info.siteAccess, 2);
    EXPECT_EQ(Info.autoLoginType, 1u);
    EXPECT_EQ(Info.autoLogon, 0u);
    LONG Windows = 1;
    Map->get_UseWindowsAuth(&Windows);
    EXPECT_EQ(Windows, 0);

    ServerMapRecord Chosen = {};
    Chosen.autoLoginChosen = 1;
    ASSERT_EQ(Session.GetServerInfo(Chosen, NULL), S_OK);
    EXPECT_EQ(Chosen.autoLoginType, 0u);
    EXPECT_EQ(Chosen.autoLogon, 0u);
}

}  // namespace
