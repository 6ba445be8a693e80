// The SSPI session on its own and in the client's exchanges with the
// emulated server: Kerberos against a KDC of the test's realm with the
// user's own ticket, NTLM through gss-ntlmssp with the user's own key file,
// and the refusal of a bare Negotiate.
#include "gateway/auth/sspiauthsession.h"

#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "testing/kdc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

// gss-ntlmssp leaks what it and OpenSSL hold for a context; both are built
// without frame pointers, so their frames are all a stack shows.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\nleak:libcrypto.so\n"; }

namespace {

// The emulated server's host as the client names it: Kerberos asks for
// the ticket of HTTP/127.0.0.1.
const char* const Service = "HTTP/127.0.0.1";

class SspiSessionTest : public HttpClientTest {
protected:
    static void SetUpTestSuite()
    {
        s_realm.Start(Service);
        // The emulated server accepts with the default keytab.
        if (s_realm.Running())
            setenv("KRB5_KTNAME", ("FILE:" + s_realm.Keytab()).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("KRB5_KTNAME");
        s_realm.Stop();
    }
    void SetUp() override
    {
        if (!PlvTestKdc::Present(s_realm.Running()))
            GTEST_SKIP() << PlvTestKdc::Missing;
        HttpClientTest::SetUp();
    }
    void TearDown() override
    {
        Client.reset();
        HttpClientTest::TearDown();
    }

    // The user's own credentials: alice's ticket and her NTLM key file.
    void LogOnAlice()
    {
        std::string Uid = std::to_string(getuid());
        std::filesystem::create_directories(Root() + "/krb5cc");
        ASSERT_TRUE(s_realm.Kdc().Kinit("alice", Root() + "/krb5cc/" + Uid));
        std::filesystem::create_directories(Root() + "/ntlm");
        std::ofstream(Root() + "/ntlm/" + Uid) << "Lumavault:alice:alice-demo\n";
    }

    CHttpClient* MakeClient()
    {
        Access.serverAddress = u"http://127.0.0.1/";
        Client.reset(Bind<CHttpClient>(Url("/lvcgi/lv.py/Get/File-20"), &Access));
        return Client.get();
    }

    // A GET of Plan.txt behind a web front end offering these schemes.
    std::unique_ptr<CHttpClientGet> Get(const std::string& schemes, CLVAccessData* access)
    {
        Owner.Completions = 0;
        Owner.Kind = Owner.Code = -1;
        std::unique_ptr<CHttpClientGet> Made(
            Bind<CHttpClientGet>(Url("/lvcgi/lv.py/Get/File-20?plv-fault=challenge=Get:" + schemes), access));
        EXPECT_EQ(Made->Start(), 0);
        Run(20000);
        return Made;
    }

    // The schemes of the Authorization lines the server received.
    std::vector<std::string> AuthorizationsSent() const
    {
        std::vector<std::string> Schemes;
        for (const std::string& Line : Server.LogLines()) {
            size_t At = Line.find("Authorization: ");
            Schemes.push_back(At == std::string::npos ? "-" : Line.substr(At + 15, Line.find_first_of(" \"", At + 15) - At - 15));
        }
        return Schemes;
    }

    static PlvTestRealm s_realm;
    CLVAccessData Access{FALSE};
    std::unique_ptr<CHttpClient> Client;
};
PlvTestRealm SspiSessionTest::s_realm;

TEST_F(SspiSessionTest, InitTakesThePackagesTokenSizeAndRequirements)
{
    struct Case {
        int Kind;
        int Result;
        ULONG Requirements;
        DWORD MaxToken;
        DWORD Error;
    } Cases[] = {
        {AuthKind_NTLM, 1, 0, 2888, 0},
        {AuthKind_Kerberos, 1, SspiAuth_KerberosRequirements, 48256, 0},
        {AuthKind_Basic, 0, 0, 0, (DWORD)SEC_E_TARGET_UNKNOWN},
        {AuthKind_None, 0, 0, 0, (DWORD)SEC_E_TARGET_UNKNOWN},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Kind);
        SSPIAuthSession Session;
        Session.SetClient(MakeClient());
        EXPECT_EQ(Session.Init(C.Kind, AuthTarget_Server), C.Result);
        EXPECT_EQ(Session.lastError, C.Error);
        EXPECT_EQ(Session.contextRequirements, C.Requirements);
        EXPECT_EQ(Session.maxToken, C.MaxToken);
        EXPECT_TRUE(Session.HasNoCredentialHandle());
        Session.Close();
    }
}

// Kerberos names the server's HTTP service, or the KDC has no ticket to
// give: the first token is the AP-REQ of alice's own ticket, bare as DCE
// style sends it; NTLM names no target and starts with its negotiate
// message.
TEST_F(SspiSessionTest, TheFirstTokenOfEachPackage)
{
    LogOnAlice();
    struct Case {
        int Kind;
        const char* Scheme;
        std::string Start;
    } Cases[] = {{AuthKind_Kerberos, "Kerberos ", "boI"}, {AuthKind_NTLM, "NTLM ", "TlRMTVNTUAABAAAA"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Scheme);
        SSPIAuthSession Session;
        Session.SetClient(MakeClient());
        ASSERT_EQ(Session.Init(C.Kind, AuthTarget_Server), 1);
        ASSERT_EQ(Session.BeginRound(NULL), 1);
        std::string Value;
        ASSERT_EQ(Session.GetAuthorization(Value), 1) << std::hex << Session.lastError;
        EXPECT_EQ(Value.rfind(C.Scheme + C.Start, 0), 0u) << Value;
        EXPECT_FALSE(Session.HasNoCredentialHandle());
        EXPECT_FALSE(Session.flags & AuthFlag_Complete);
        Session.EndRound();
        EXPECT_TRUE(Session.HasNoCredentialHandle());
        // A round the client begins anew without ending the last one
        // releases the last one's handles rather than losing them.
        ASSERT_EQ(Session.BeginRound(NULL), 1);
        ASSERT_EQ(Session.GetAuthorization(Value), 1);
        CredHandle Held = Session.credentials;
        CtxtHandle Context = Session.context;
        ASSERT_EQ(Session.BeginRound(NULL), 1);
        EXPECT_TRUE(Session.HasNoCredentialHandle());
        EXPECT_EQ(Session.table->FreeCredentialsHandle(&Held), SEC_E_INVALID_HANDLE);
        EXPECT_EQ(Session.table->DeleteSecurityContext(&Context), SEC_E_INVALID_HANDLE);
        Session.Close();
    }
    EXPECT_NE(LogText().find("Loading default creds from SSP"), std::string::npos);
}

TEST_F(SspiSessionTest, ChallengesThatCannotBeTaken)
{
    LogOnAlice();
    SSPIAuthSession Session;
    Session.SetClient(MakeClient());
    ASSERT_EQ(Session.Init(AuthKind_NTLM, AuthTarget_Server), 1);
    ASSERT_EQ(Session.BeginRound(NULL), 1);
    // Before the first token a bare scheme word only restarts.
    EXPECT_EQ(Session.SetChallenge(""), 1);
    std::string Value;
    ASSERT_EQ(Session.GetAuthorization(Value), 1);
    EXPECT_EQ(Session.SetChallenge("not base64!"), 0);
    EXPECT_EQ(Session.lastError, 13u);
    // A refusal after the first token, without an NTLM challenge the
    // driver parsed: the credentials were rejected.
    EXPECT_EQ(Session.SetChallenge(""), 0);
    EXPECT_EQ(Session.lastError, 65u);
    ASSERT_NE(Session.rejectedAccounts, nullptr);
    EXPECT_EQ(Session.rejectedAccounts->GetCount(), 1);
    EXPECT_TRUE(Session.rejectedAccounts->Contains(Session.explicitDomain, Session.explicitUser));
    Session.Close();
}

// One GET each behind the server's web front end, with the user's own
// credentials: NTLM through the system's package, Kerberos with mutual
// authentication, NTLM chosen where Negotiate is offered first; a bare
// Negotiate is no scheme the client answers.
TEST_F(SspiSessionTest, LoginsThroughTheSecurityPackages)
{
    LogOnAlice();
    struct Case {
        const char* Schemes;
        int Kind;
        std::vector<std::string> Sent;
    } Cases[] = {
        {"ntlm", HttpKind_Success, {"-", "NTLM", "NTLM"}},
        {"kerberos", HttpKind_Success, {"-", "Kerberos", "Kerberos"}},
        {"ntlm,negotiate", HttpKind_Success, {"-", "NTLM", "NTLM"}},
        {"negotiate", HttpKind_WebLogin, {"-"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Schemes);
        // A server of its own for its log, and access data that knows no
        // scheme yet.
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/peer-" + C.Schemes,
                                 {"--guest", "--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        CLVAccessData Fresh(FALSE);
        Fresh.serverAddress = u"http://127.0.0.1/";
        auto Made = Get(C.Schemes, &Fresh);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, C.Kind) << std::hex << Owner.Code << "\n" << LogText();
        if (C.Kind == HttpKind_Success) {
            EXPECT_EQ(BodyOf(Made.get()), PlanDocument);
        }
        else
            EXPECT_EQ((HRESULT)Owner.Code, SEC_E_TARGET_UNKNOWN);
        EXPECT_EQ(AuthorizationsSent(), C.Sent);
    }
}

// Without a ticket of his own, the identity the access data holds gets
// its ticket from the KDC with its password; the server names the user.
TEST_F(SspiSessionTest, KerberosWithTheAccessDatasIdentity)
{
    CLVAccessData Known(FALSE);
    Known.serverAddress = u"http://127.0.0.1/";
    Known.webDomain = u"plv.test";
    Known.webUserName = u"alice";
    Known.webPassword = u"alice-secret";
    auto Made = Get("kerberos", &Known);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success) << std::hex << Owner.Code << "\n" << LogText();
    EXPECT_EQ(BodyOf(Made.get()), PlanDocument);
    std::string Log = LogText();
    EXPECT_NE(Log.find("Loaded web cred from process cache"), std::string::npos);
    EXPECT_EQ(Log.find("Loading default creds from SSP"), std::string::npos);
    EXPECT_EQ(Log.find("alice-secret"), std::string::npos) << "a password in the gateway log";
    EXPECT_EQ(AuthorizationsSent(), (std::vector<std::string>{"-", "Kerberos", "Kerberos"}));
}

}  // namespace
