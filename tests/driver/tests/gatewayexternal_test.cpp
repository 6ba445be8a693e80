// The gateway's external login end to end: a GET behind the emulated
// server's SiteMinder front end gets its auto-submitting page, the client
// hands the page to the network provider, which logs in through the
// driver in plvmrxd with the user's answer to its prompt, and the request
// goes again with the front end's session and brings the document. The
// server and its login pages answer over TLS on 127.0.0.2 with the test
// authority's certificate, which the gateway and the driver trust.
#include "gateway/tests/clienttesting.h"
#include "drivertrust.h"
#include "gatewayhost.h"
#include "gateway/client/httpclientget.h"

#include "cred/credtest.h"
#include "support/regkey.h"

#include <fstream>
#include <memory>

namespace {

const char* const Docs = "docs.plv.test";
const char* const Login = "login.plv.test";

class GatewayExternalLoginTest : public GatewayHostTest<HttpClientTest> {
protected:
    void SetUp() override
    {
        GatewayHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Read once by the process: set before its first request.
        RegistryKey Parameters(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
        ASSERT_EQ(Parameters.Create(), ERROR_SUCCESS);
        Parameters.SetDword(u"ExternalAuthOptions", 1);
        // The login form may send the password to the front end's host.
        HKEY Network = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network", 0,
                                  nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &Network, nullptr),
                  ERROR_SUCCESS);
        std::u16string Hosts = u"login.plv.test";
        Hosts.push_back(0);
        EXPECT_EQ(RegSetValueExW(Network, u"SingleSignOnHosts", 0, REG_MULTI_SZ, (const BYTE*)Hosts.c_str(),
                                 (DWORD)(Hosts.size() + 1) * 2),
                  ERROR_SUCCESS);
        RegCloseKey(Network);
        ASSERT_TRUE(Ca.Make(Root() + "/ca", {Docs, Login}));
        std::ofstream(Root() + "/hosts") << "127.0.0.2 " << Docs << " " << Login << "\n";
        Server.Stop();
        Server.UseTls(Ca);
        ASSERT_TRUE(Server.Start(Root() + "/frontpeer", {"--guest", "--siteminder", Login, "--seed",
                                                         PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        ASSERT_NO_FATAL_FAILURE(TrustAuthority(Ca));
        ASSERT_NO_FATAL_FAILURE(PlvTest_TrustInDriver(Ca.CaDer(), Docs, Server.TlsPort()));
        ASSERT_NO_FATAL_FAILURE(PlvTest_TrustInDriver(Ca.CaDer(), Login, Server.TlsPort()));
    }

    // The server's log lines from the first on whose request holds Text.
    std::vector<std::string> Requests(const std::string& Text, size_t First) const
    {
        std::vector<std::string> Lines = Server.LogLines(), Found;
        for (size_t I = First; I < Lines.size(); I++)
            if (Lines[I].find(Text) != std::string::npos)
                Found.push_back(Lines[I]);
        return Found;
    }

    PlvTestCa Ca;
};

// The user cancels the provider's prompt: the request ends with kind 22
// and the provider's error, the page not fetched again. He answers it: the
// request goes again with the front end's session and brings the document,
// and the front end's host remembers his user name, which the next
// external login hands to the provider for its prompt.
TEST_F(GatewayExternalLoginTest, TheProvidersLoginLetsTheRequestComplete)
{
    struct Case {
        bool Answer;
        int Kind, Code;
        size_t Gets, Posts;
        std::u16string UserShown;
    } Cases[] = {
        {false, HttpKind_ExternalLogin, ERROR_CANCELLED, 1, 1, u""},
        {true, HttpKind_Success, 0, 2, 2, u""},
        // The front end's host remembers the user of the last login.
        {true, HttpKind_Success, 0, 2, 2, u"alice"},
    };
    std::string Base = Server.TlsUrl(Docs);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Answer);
        Owner.Completions = 0;
        size_t Before = Server.LogLines().size();
        size_t PromptsBefore = CredTest_Prompts().size();
        CLVAccessData Access(FALSE);
        Access.serverAddress.assign(Base.begin(), Base.end());
        if (C.Answer)
            CredTest_Answer(u"alice", u"alice-demo");
        else
            CredTest_Cancel();
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Base + "lvcgi/lv.py/Get/File-20", &Access));
        ASSERT_EQ(Client->Start(), 0);
        Run(60000);
        EXPECT_EQ(Owner.Completions, 1);
        ASSERT_EQ(Owner.Kind, C.Kind) << Owner.Code << "\n" << LogText();
        EXPECT_EQ(CredTest_Prompts().size() - PromptsBefore, 1u);
        // The provider posts the challenge form, then the login form.
        EXPECT_EQ(Requests("POST /siteminderagent/forms/login.fcc", Before).size(), C.Posts);
        // The first GET had no front-end session, the second carries it.
        std::vector<std::string> Gets = Requests("GET /lvcgi/lv.py/Get/File-20", Before);
        ASSERT_EQ(Gets.size(), C.Gets);
        EXPECT_EQ(Gets[0].find("SMSESSION="), std::string::npos) << Gets[0];
        if (C.Kind != HttpKind_Success) {
            EXPECT_EQ(Owner.Code, C.Code);
            continue;
        }
        EXPECT_NE(Gets[1].find("SMSESSION="), std::string::npos) << Gets[1];
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        EXPECT_NE(LogText().find("External login succeeded. Resume HTTP submission with updated credentials."),
                  std::string::npos);
        EXPECT_EQ(Access.webUserName, u"alice");
        EXPECT_EQ(CredTest_Prompts().back().UserShown, C.UserShown);
    }
    EXPECT_EQ(LogText().find("alice-demo"), std::string::npos) << "a password in the gateway log";
}

}  // namespace
