// The authentication sessions without the driver: which class a kind
// makes and what it records, the challenge rules of each scheme, the
// SiteMinder cookie, and Digest answers against RFC 2617's example and
// values computed independently with Python's hashlib.
#include "gateway/auth/basicauth.h"
#include "clienttesting.h"
#include "gateway/auth/digestauth.h"
#include "gateway/client/httpclientget.h"
#include "gateway/auth/lvauthsession.h"
#include "servermap/server.h"

#include "sspi/sspi.h"
#include "support/bstring.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstring>
#include <memory>

namespace {

// Fixture for the tests that need a client. Sessions are either made by PlvAuthSession::Create
// into the client's slots or built in the test and tied to the client with SetClient. The access
// data stands beside the client because both the server key and the scheme flags are read from it.
class AuthSessionTest : public HttpClientTest {
protected:
    void TearDown() override
    {
        // The client was bound through the base fixture and holds the address of Access, so it
        // goes before the base tears down. Left to the member destructors, it would outlive that
        // teardown.
        Client.reset();
        HttpClientTest::TearDown();
    }
    // The returned pointer belongs to Client and dangles after the next call, so a loop has to
    // fetch it anew in each round. The request URL names the loopback host while the access data
    // names lv.example, which lets a test tell which of the two a server key came from.
    CHttpClient* MakeClient(const std::string& url = "http://127.0.0.1:8080/dir/index.html")
    {
        Access.serverAddress = u"http://lv.example:8080/lvcgi/lv.py/";
        Client.reset(Bind<CHttpClient>(url, &Access));
        return Client.get();
    }
    // The value stays in the machine key after the call, so a test that varies it must write it
    // for every case, 0 included. A failed ASSERT here leaves just this function, and the calling
    // test goes on.
    static void SetMachineAuthOptions(DWORD value)
    {
        RegistryKey Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway");
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"AuthOptions", value);
    }

    // Declared before Client, so it is destroyed after it; the client keeps a pointer to this
    // object.
    CLVAccessData Access{FALSE};
    std::unique_ptr<CHttpClient> Client;
};

// Digest with the client nonce a test gives.
class FixedNonceDigest : public PlvDigestAuthSession {
public:
    // The client nonce goes into the Digest hash, so with a random one the response could not be
    // compared with a fixed value.
    std::string MakeClientNonce() override { return "0a4f113b"; }
};

TEST(AuthKindNames, EachKindHasItsSchemeName)
{
    // The index is the kind: entry 4 is Basic, the same 4 that the proxy test reads from the flag
    // word.
    const WCHAR* Expected[] = {u"", u"NTLM", u"Kerberos", u"Negotiate", u"Basic", u"Digest", u"J5", u"LV", u"J5b"};
    for (int Kind = 0; Kind <= 8; Kind++)
        EXPECT_EQ(std::u16string(AuthKindName(Kind)), Expected[Kind]) << Kind;
    // One below and one above the table: both must give the empty name of kind 0 instead of
    // reading outside it.
    EXPECT_EQ(std::u16string(AuthKindName(-1)), u"");
    EXPECT_EQ(std::u16string(AuthKindName(9)), u"");
}

TEST_F(AuthSessionTest, CreateChoosesTheClassByKindAndSlot)
{
    // Scheme is what the client is told, Kind what the session reports. The two differ for
    // SiteMinder, whose session calls itself Basic, so the class must be checked as well. Slot 3
    // yields the product login with no scheme set, while slot 2 refuses even Basic.
    struct Case {
        int Slot, Scheme;
        DWORD MachineOptions;
        int Result, Kind;
        const char* Class;
    } Cases[] = {
        {0, AuthKind_Basic, 0, 1, AuthKind_Basic, "Basic"},
        {0, AuthKind_SiteMinderBasic, 0, 1, AuthKind_Basic, "SMBasic"},
        {0, AuthKind_Digest, 0, 1, AuthKind_Digest, "Digest"},
        {0, AuthKind_NTLM, 0x1, 1, AuthKind_NTLM, "NTLM"},
        {3, AuthKind_None, 0, 1, AuthKind_ProductLogin, "LV"},
        {2, AuthKind_Basic, 0, 0, 0, ""},
        {0, AuthKind_Negotiate, 0, 0, 0, ""},
        {0, AuthKind_External, 0, 0, 0, ""},
    };
    for (const Case& C : Cases) {
        SetMachineAuthOptions(C.MachineOptions);
        CHttpClient* Made = MakeClient();
        Made->SetWebScheme(C.Scheme);
        EXPECT_EQ(PlvAuthSession::Create(Made, C.Slot), C.Result) << C.Scheme;
        PlvAuthSession* Session = Made->GetSession(C.Slot);
        if (C.Result == 0) {
            EXPECT_EQ(Session, nullptr);
            // The error code is checked for slot 0 alone; the refused case of slot 2 is held just
            // to a result of 0 and an empty slot.
            if (C.Slot == 0) {
                EXPECT_EQ((HRESULT)Made->GetCode(), SEC_E_TARGET_UNKNOWN) << C.Scheme;
            }
            continue;
        }
        ASSERT_NE(Session, nullptr) << C.Scheme;
        EXPECT_EQ(Session->kind, C.Kind);
        EXPECT_EQ(Session->target, C.Slot);
        // The order of the casts matters: a dynamic_cast to a base class succeeds for a derived
        // object too, so the narrower SMBasic is tried before Basic.
        std::string Class = dynamic_cast<SMBasicAuthSession*>(Session) != nullptr     ? "SMBasic"
                            : dynamic_cast<PlvBasicAuthSession*>(Session) != nullptr  ? "Basic"
                            : dynamic_cast<PlvDigestAuthSession*>(Session) != nullptr ? "Digest"
                            : dynamic_cast<PlvNTLMAuthSession*>(Session) != nullptr   ? "NTLM"
                            : dynamic_cast<LVAuthSession*>(Session) != nullptr        ? "LV"
                                                                                      : "?";
        EXPECT_EQ(Class, C.Class);
    }
    EXPECT_NE(LogText().find("Authentication method not supported."), std::string::npos);
}

TEST_F(AuthSessionTest, AProxySessionWithoutSchemeIsBasicInTheFlagWord)
{
    CHttpClient* Made = MakeClient();
    // Set after the client was made but before Create: the client holds the address of Access, so
    // the later change still reaches the session.
    Access.proxyAddress = u"http://proxy.example:3128";
    ASSERT_EQ(PlvAuthSession::Create(Made, AuthTarget_Proxy), 1);
    EXPECT_EQ(Made->GetSession(1)->kind, AuthKind_Basic);
    // The proxy's scheme is a four-bit field starting at bit 13: kind 4 is stored as 4 << 13,
    // which is 0x8000.
    EXPECT_EQ((Access.flags >> 13) & 0xF, 4u);
    EXPECT_EQ(Made->GetSession(1)->ServerKey(), u"http://proxy.example:3128");
}

// The map in the registry has the server key as value name and the scheme name as data. AddLVCGI
// decides the key: with 0 it is cut back to the host's root, with 1 the path /lvcgi/lv.py/ stays.
// A change to this rule would make schemes recorded earlier impossible to find.
TEST_F(AuthSessionTest, InitRecordsTheSchemeUnderTheServerKey)
{
    struct Case {
        LONG AddLvCgi;
        const WCHAR* Key;
    } Cases[] = {{0, u"http://lv.example:8080/"}, {1, u"http://lv.example:8080/lvcgi/lv.py/"}};
    for (const Case& C : Cases) {
        Settings->AddLVCGI = C.AddLvCgi;
        CHttpClient* Made = MakeClient();
        Made->SetWebScheme(AuthKind_Basic);
        ASSERT_EQ(PlvAuthSession::Create(Made, AuthTarget_Server), 1);
        // Zeroed because a failed EXPECT on the query does not stop the test, and the comparison
        // below still needs a terminated string.
        WCHAR Recorded[64] = {};
        EXPECT_EQ(LVClientRegistryKey(u"LvOstra\\Settings\\AuthMap").QueryString(C.Key, 64, Recorded), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(Recorded), u"Basic");
        EXPECT_EQ(Made->GetSession(0)->ServerKey(), C.Key);
    }
}

// The sessions are built directly, without Create, so SetClient and Init are called by hand in
// that order. SetChallenge answers 1 for a challenge it accepts and 0 for one that breaks the
// scheme's rules.
TEST_F(AuthSessionTest, BasicAndNtlmTakeTheirChallengesByTheirRules)
{
    CHttpClient* Made = MakeClient();
    PlvBasicAuthSession Basic;
    Basic.SetClient(Made);
    Basic.Init(AuthKind_Basic, 0);
    EXPECT_EQ(Basic.SetChallenge(""), 0) << "a bare Basic";
    EXPECT_EQ(Basic.SetChallenge("realm=\"Lumavault\""), 1);
    // Masking both bits and comparing with one proves two things: Challenged is set and FirstSent
    // is still clear.
    EXPECT_EQ(Basic.flags & (AuthFlag_Challenged | AuthFlag_FirstSent), AuthFlag_Challenged);
    // After the credentials went whole, a challenge means they were refused.
    Basic.flags |= AuthFlag_Complete | AuthFlag_Answered;
    EXPECT_EQ(Basic.SetChallenge("realm=\"Lumavault\""), 1);
    // The return value is 1 as for the first challenge, so the refusal shows in the flags alone:
    // MustPrompt goes on and Answered goes off.
    EXPECT_TRUE(Basic.flags & AuthFlag_MustPrompt);
    EXPECT_FALSE(Basic.flags & AuthFlag_Answered);

    PlvNTLMAuthSession Ntlm;
    Ntlm.SetClient(Made);
    Ntlm.Init(AuthKind_NTLM, 0);
    EXPECT_EQ(Ntlm.SetChallenge("TlRMTVNTUAACAAAA"), 0) << "a challenge before the negotiate message";
    EXPECT_EQ(Ntlm.SetChallenge(""), 1);
    // Set by hand in place of sending the first message. The text refused two lines above is now
    // accepted, so the state decides and not the content.
    Ntlm.flags |= AuthFlag_FirstSent;
    EXPECT_EQ(Ntlm.SetChallenge("TlRMTVNTUAACAAAA"), 1);
    EXPECT_TRUE(Ntlm.flags & AuthFlag_Challenged);
}

TEST_F(AuthSessionTest, PreemptiveBasicWithoutRealmSendsNoHeader)
{
    CHttpClient* Made = MakeClient();
    PlvBasicAuthSession Basic;
    Basic.SetClient(Made);
    Basic.Init(AuthKind_Basic, 0);
    ASSERT_EQ(Basic.BeginRound(NULL), 1);
    // Old text in the output shows that GetAuthorization empties it. Its result is still 1, so a
    // caller must look at the string to learn that there is no header to send.
    std::string Value = "left over";
    EXPECT_EQ(Basic.GetAuthorization(Value), 1);
    EXPECT_EQ(Value, "");
    EXPECT_FALSE(Basic.flags & AuthFlag_MustPrompt) << "the first round asks nobody";
}

TEST(SiteMinderCookie, TheRequestCarriesSmChallengeYesOnce)
{
    // S_OK means the text was changed, 1 that it already held the wanted cookie and was left
    // alone. Name and value are matched without regard to case, as the last row shows. In the
    // fourth row both wrong values are taken out together with their separators, then one right
    // cookie is appended after "LVSESSION=abc".
    struct Case {
        const char* Text;
        HRESULT Result;
        const char* After;
    } Cases[] = {
        {"", S_OK, "SMCHALLENGE=YES"},
        {"LVSESSION=abc", S_OK, "LVSESSION=abc; SMCHALLENGE=YES"},
        {"SMCHALLENGE=NO; LVSESSION=abc", S_OK, "LVSESSION=abc; SMCHALLENGE=YES"},
        {"LVSESSION=abc; SMCHALLENGE=no; SMCHALLENGE=maybe", S_OK, "LVSESSION=abc; SMCHALLENGE=YES"},
        {"LVSESSION=abc; smchallenge=yes", 1, "LVSESSION=abc; smchallenge=yes"},
    };
    for (const Case& C : Cases) {
        SMBasicAuthSession Session;
        std::string Text = C.Text;
        EXPECT_EQ(Session.AdjustCookies(Text), C.Result) << C.Text;
        EXPECT_EQ(Text, C.After) << C.Text;
    }
}

TEST(ChallengeParameters, QuotedUnquotedMissingAndCut)
{
    // Each parameter tests one way of ending: realm at its closing quote, the unquoted nonce at
    // the comma, qop past the comma inside its quotes. The quote of opaque is left open, which
    // counts as not found.
    const char* Parameters = "realm=\"test realm\", nonce=abc123,qop=\"auth,auth-int\", opaque=\"open";
    // Size includes the terminator: with 5, "test realm" is cut to the four characters "test" and
    // still reported as found.
    struct Case {
        const char* Name;
        size_t Size;
        BOOL Found;
        const char* Value;
    } Cases[] = {
        {"realm", 64, TRUE, "test realm"}, {"nonce", 64, TRUE, "abc123"}, {"qop", 64, TRUE, "auth,auth-int"},
        {"opaque", 64, FALSE, ""},         {"stale", 64, FALSE, ""},      {"realm", 5, TRUE, "test"},
    };
    for (const Case& C : Cases) {
        char Out[64];
        // Filled without a terminator, so a parameter that is not found must still write an empty
        // string for the comparison below to hold.
        memset(Out, 'x', sizeof Out);
        EXPECT_EQ(PlvAuthSession::ChallengeParameter(Parameters, C.Name, Out, C.Size), C.Found) << C.Name;
        EXPECT_STREQ(Out, C.Value) << C.Name;
    }
}

TEST(DigestAnswer, TheRfcExampleAndItsSessionVariant)
{
    // An empty algorithm means plain MD5. MD5-sess also hashes the nonce and client nonce into the
    // user's part, so the same inputs give a different response.
    struct Case {
        const char* Algorithm;
        const char* Response;
    } Cases[] = {{"", "6629fae49393a05397450978507c4ef1"}, {"MD5-sess", "68c13aa36c0e5ab2e1e1e684dacc873b"}};
    for (const Case& C : Cases) {
        DigestCalculation Calc;
        Calc.UserName = "Mufasa";
        Calc.Realm = "testrealm@host.com";
        Calc.Password = "Circle Of Life";
        Calc.Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
        Calc.ClientNonce = "0a4f113b";
        Calc.NonceCount = 1;
        Calc.Method = "GET";
        Calc.Uri = "/dir/index.html";
        Calc.Qop = "auth";
        Calc.Algorithm = C.Algorithm;
        // Must run before DigestHeaderValue, which puts the Response computed here into the
        // header. NonceCount 1 appears there as eight digits, nc=00000001.
        DigestCalcResponse(Calc);
        EXPECT_STREQ(Calc.Response, C.Response) << C.Algorithm;
        EXPECT_EQ(DigestHeaderValue(Calc),
                  std::string("username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                              "uri=\"/dir/index.html\",nc=00000001,cnonce=\"0a4f113b\",qop=auth,response=\"") +
                      C.Response + "\"");
    }
}

TEST_F(AuthSessionTest, ADigestAnswerThroughAProxyNamesTheWholeAddress)
{
    CHttpClient* Made = MakeClient("http://127.0.0.1:8080/dir/index.html");
    // The method is part of the Digest hash, and this request is never started, so the test sets
    // it itself.
    Made->GetRequest()->Method.Assign("GET");
    FixedNonceDigest Session;
    Session.SetClient(Made);
    Session.Init(AuthKind_Digest, AuthTarget_Proxy);
    Session.challenge = "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    // Together with the two credentials below this plays the user's answer to a prompt. The
    // challenge was likewise assigned directly, without SetChallenge.
    Session.flags |= AuthFlag_FromPrompt;
    SetCredText(Session.Credential().User, "Mufasa");
    SetCredText(Session.Credential().Password, "Circle Of Life");
    std::string Value;
    ASSERT_EQ(Session.Respond(Value), S_OK);
    // The inputs are those of the RFC example except for the uri, and since the uri is hashed the
    // response differs too. Of the offered "auth,auth-int" the session picks auth, and it returns
    // opaque unchanged.
    EXPECT_EQ(Value, "username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
                     "uri=\"http://127.0.0.1:8080/dir/index.html\",nc=00000001,cnonce=\"0a4f113b\",qop=auth,"
                     "response=\"c6ce25da493cb500013d66cf0aae3596\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    EXPECT_TRUE(Session.flags & AuthFlag_Complete);
    EXPECT_EQ(CredText(Session.Credential().Realm), "testrealm@host.com");
    EXPECT_EQ(Session.Credential().Type, 0x1000002u);
}

TEST_F(AuthSessionTest, DigestClientNoncesAreRandomHex)
{
    // The using declaration makes the method callable from the test without overriding it, so the
    // real generator runs.
    struct Exposed : PlvDigestAuthSession {
        using PlvDigestAuthSession::MakeClientNonce;
    } Session;
    std::string First = Session.MakeClientNonce();
    std::string Second = Session.MakeClientNonce();
    EXPECT_EQ(First.size(), 8u);
    EXPECT_EQ(First.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Eight hex digits allow 2^32 values, so two equal ones in a row point to a generator that
    // does not vary.
    EXPECT_NE(First, Second);
}

// A server map whose logon dialog the user answers: it records the flags
// and the names it was given, and an accepted answer logs on (the session
// cookie of a real login becomes its AuthToken) and hands the password back.
class TestServerMap : public CServer {
public:
    std::string Cookie;
    HRESULT Answer = S_OK;
    // Grows over all cases of a test, as nothing clears it between them.
    std::vector<LONG> Flags;

    // The password is handed back as a new BSTR, which by COM convention the caller frees; a
    // refused dialog returns an empty one. The token is stored in the map before the return, so
    // the caller finds it there as soon as it sees S_OK.
    HRESULT RunLogonDialog(VARIANT* flags, VARIANT* result) override
    {
        Flags.push_back(flags->lVal);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(Answer == S_OK ? u"alice-demo" : u"");
        if (Answer == S_OK) {
            LvBstr Token(Utf8_ToWide(Cookie.c_str()).c_str());
            put_AuthToken(Token.Get());
        }
        return Answer;
    }
};

TEST_F(AuthSessionTest, AnExpiredSessionRunsTheProductLogin)
{
    // A real login's session cookie is what the dialog brings back.
    CLVAccessData First(FALSE);
    {
        // The inner scope ends the login client while First lives on with the cookie it received.
        std::unique_ptr<CHttpClientXmlPost> Login(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login"), &First));
        Login->SetRequestAction(HttpCommand_Login, u"Login");
        ASSERT_EQ(Login->SetBody(u"<?xml version=\"1.0\"?>\r\n<authorization>\r\n\t<username><![CDATA[alice]]></username>"
                                 u"\r\n\t<password><![CDATA[alice-demo]]></password>\r\n\t<domain><![CDATA[Lumavault]]>"
                                 u"</domain>\r\n</authorization>"),
                  0);
        ASSERT_EQ(Login->Start(), 0);
        Run();
        ASSERT_EQ(Owner.Kind, HttpKind_Success);
    }
    LvComPtr<TestServerMap> Map;
    Map.Attach(new TestServerMap);
    Map->Cookie = First.cookieText;
    // Not stored: the access data keeps the map itself, and its address.
    Map->put_Options((LONG)0x80000000);
    LvBstr Address(Utf8_ToWide(Url("/lvcgi/lv.py/").c_str()).c_str());
    Map->put_LumavaultAddress(Address.Get());
    // Both refusals end as cancelled, and the code tells them apart: answer 1 gives 1223, answer 2
    // gives 65. The code of the success row is not checked.
    struct Case {
        HRESULT Answer;
        int Kind;
        DWORD Code;
    } Cases[] = {{1, HttpKind_Cancelled, 1223}, {2, HttpKind_Cancelled, 65}, {S_OK, HttpKind_Success, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Answer);
        Map->Answer = C.Answer;
        Owner.Completions = 0;
        // A cookie of a session the server no longer knows.
        CLVAccessData Expired(FALSE);
        // Bound just lends the map to put_ServerMap: it is not cleared afterwards, so no reference
        // is released through it.
        VARIANT Bound;
        Bound.vt = VT_DISPATCH;
        Bound.pdispVal = static_cast<IServer*>(Map.Get());
        ASSERT_EQ(Expired.put_ServerMap(Bound), S_OK);
        // Set after the map is bound, so that binding cannot replace it.
        Expired.cookieText = "VelinUser=00000000000000000000000000000000";
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/lvcgi/lv.py/Get/File-20"), &Expired));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        // The refused request, the dialog and the repeated request count as one to the owner, who
        // hears a single completion with the final outcome.
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, C.Kind) << Owner.Code << "\n" << LogText();
        if (C.Kind == HttpKind_Success) {
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
            EXPECT_EQ(Expired.password, u"alice-demo");
            EXPECT_NE(Expired.cookieText.find(First.cookieText.substr(0, 20)), std::string::npos);
        } else {
            EXPECT_EQ(Owner.Code, C.Code);
        }
    }
    // Reason 1, the session expired: the dialog is asked without an error report.
    EXPECT_EQ(Map->Flags, (std::vector<LONG>{0x100004, 0x100004, 0x100004}));
    EXPECT_NE(LogText().find("LVSESSIONEXPIRED detected."), std::string::npos);
}

}  // namespace
