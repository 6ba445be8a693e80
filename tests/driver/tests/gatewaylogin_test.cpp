// The gateway's logins against the emulated server with the driver in
// plvmrxd behind them: a GET that the server's front end challenges ends
// with the document, answered by the driver (Basic, NTLM with AuthOptions
// bit 0x1), by the gateway (Digest) or by the system's NTLM package with
// the driver parsing its messages, with credentials from the user's
// prompt that end in his credential store and in the driver.
#include "gateway/tests/clienttesting.h"
#include "gateway/auth/basicauth.h"
#include "gateway/auth/drivercred.h"
#include "gatewayhost.h"
#include "gateway/client/httpclientget.h"

#include "cred/credtest.h"
#include "support/regkey.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <set>

namespace {

class GatewayLoginTest : public GatewayHostTest<HttpClientTest> {
protected:
    void SetUp() override
    {
        GatewayHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Access.serverAddress = ServerAddress();
    }
    static std::u16string WideOf(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }
    void SetMachineAuthOptions(DWORD Value)
    {
        RegistryKey Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway");
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"AuthOptions", Value);
    }
    // The repository's Plan.txt behind the front end of the schemes, with
    // the server's further switches.
    std::unique_ptr<CHttpClientGet> Get(const std::string& Schemes, const std::string& Switches = "")
    {
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(
            Url("/lvcgi/lv.py/Get/File-20?plv-fault=" + Switches + "challenge=Get:" + Schemes), &Access));
        EXPECT_EQ(Client->Start(), 0);
        Run(20000);
        return Client;
    }
    // The server log's lines from the first on that name an Authorization
    // of the scheme.
    size_t AuthorizationsOf(const std::string& Kept, size_t First = 0)
    {
        std::vector<std::string> Lines = Server.LogLines();
        size_t Count = 0;
        for (size_t I = First; I < Lines.size(); I++)
            Count += Lines[I].find("Authorization: " + Kept) != std::string::npos;
        return Count;
    }

    CLVAccessData Access{FALSE};
};

TEST_F(GatewayLoginTest, PromptedCredentialsLogInAndAreKept)
{
    struct Case {
        const char* Schemes;
        const char16_t* Target;
    } Cases[] = {
        // The driver keeps no Digest credential, so Basic asks as well.
        {"digest", u"127.0.0.1~PLV-HTTP-GATEWAY.DIGEST"},
        {"basic", u"127.0.0.1~PLV-HTTP-GATEWAY.BASIC"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Schemes);
        Access.flags = 0x13;
        Access.webDomain.clear();
        Access.webUserName.clear();
        Access.webPassword.clear();
        CredTest_Answer(u"Lumavault\\alice", u"alice-demo", TRUE);
        auto Client = Get(C.Schemes);
        EXPECT_EQ(Owner.Completions, 1);
        ASSERT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code << "\n" << LogText();
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        PCREDENTIALW Stored = NULL;
        ASSERT_TRUE(CredReadW(C.Target, CRED_TYPE_GENERIC, 0, &Stored)) << GetLastError();
        EXPECT_EQ(std::u16string(Stored->UserName), u"Lumavault\\alice");
        EXPECT_EQ(std::u16string((const WCHAR*)Stored->CredentialBlob, Stored->CredentialBlobSize / 2), u"alice-demo");
        CredFree(Stored);
        EXPECT_EQ(LogText().find("alice-demo"), std::string::npos) << "a password in the gateway log";
    }
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    // The Basic credential is the driver's too.
    auto Client = Get("basic");
    PlvBasicAuthSession Session;
    Session.SetClient(Client.get());
    Session.Init(AuthKind_Basic, AuthTarget_Server);
    SetCredText(Session.Credential().Realm, "Lumavault");
    EXPECT_EQ(DriverCred_GetUserCred(&Session), S_OK);
    EXPECT_EQ(CredText(Session.Credential().Domain), "Lumavault");
    EXPECT_EQ(CredText(Session.Credential().User), "alice");
    EXPECT_EQ(CredText(Session.Credential().Password), "alice-demo");
}

TEST_F(GatewayLoginTest, TheDriversNtlmAnswersFromTheCredentialItStores)
{
    SetMachineAuthOptions(0x1);
    // The credential the console would have stored for the server.
    PlvCredReply Request = {};
    BYTE Room[1088] = {};
    Request.Flags = PLV_CREDREQ_ENTRY_ALL;
    WCHAR User[40];
    DWORD Chars = 40;
    ASSERT_TRUE(GetUserNameW(User, &Chars));
    memcpy(Request.Domain, u"HOME", 8);
    memcpy(Request.UserName, User, Chars * sizeof(WCHAR));
    Request.DataLength = 312;
    PlvCredEntry Entry = {};
    Entry.Type = PLV_CRED_NTLM;
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    memcpy(Entry.Url, Address.data(), Address.size());
    strcpy(Entry.Realm, "LUMAVAULT");
    strcpy(Entry.Domain, "Lumavault");
    strcpy(Entry.User, "alice");
    strcpy(Entry.Password, "alice-demo");
    memcpy(Request.Data, &Entry, sizeof Entry);
    memcpy(Room, &Request, sizeof Request);
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    DWORD Bytes = 0;
    EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_SETUSERCRED, Room, sizeof Room, NULL, 0, &Bytes, NULL));
    CloseHandle(Device);

    auto Client = Get("ntlm");
    EXPECT_EQ(Owner.Completions, 1);
    ASSERT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code << "\n" << LogText();
    EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    EXPECT_TRUE(CredTest_Prompts().empty()) << "nobody is asked";
    EXPECT_EQ(AuthorizationsOf("NTLM [type 1]"), 1u);
    EXPECT_EQ(AuthorizationsOf("NTLM [type 3"), 1u);
    // Both messages went on one connection.
    std::vector<int> Ports = ClientPorts();
    ASSERT_EQ(Ports.size(), 3u);
    EXPECT_EQ(Ports[1], Ports[2]);
}

// The system's NTLM package with the user's own credentials, which the
// server refuses: the driver parses both sides' messages, so the session
// retries once after a prompt for the password of the account the package
// used; a second refusal ends the request with error 65.
TEST_F(GatewayLoginTest, ARefusedAccountIsRetriedOnceWithItsPassword)
{
    struct Case {
        const char16_t* Answer;
        int Kind;
        int Code;
    } Cases[] = {{u"still-wrong", HttpKind_WebLogin, 65}, {u"alice-demo", HttpKind_Success, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Kind);
        // What the last request learnt is not known to this one.
        Access.flags = 0x13;
        Access.webDomain.clear();
        Access.webUserName.clear();
        Access.webPassword.clear();
        std::filesystem::create_directories(Root() + "/ntlm");
        std::ofstream(Root() + "/ntlm/" + std::to_string(getuid()), std::ios::trunc) << "Lumavault:alice:wrong\n";
        CredTest_Answer(u"Lumavault\\alice", C.Answer, FALSE);
        auto Client = Get("ntlm");
        EXPECT_EQ(Owner.Completions, 1);
        ASSERT_EQ(Owner.Kind, C.Kind) << Owner.Code << "\n" << LogText();
        if (C.Kind == HttpKind_Success)
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        else
            EXPECT_EQ(Owner.Code, C.Code);
    }
    // One prompt each, for the account the package had used.
    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 2u);
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Server rejected NTLM creds. Will prompt user if necessary."), 2u);
    EXPECT_EQ(Log.find("alice-demo"), std::string::npos) << "a password in the gateway log";
    // Two exchanges a request: the refused and the retried one.
    EXPECT_EQ(AuthorizationsOf("NTLM [type 1]"), 4u);
}

// Behind a SiteMinder agent Basic is answered with SMCHALLENGE=YES among
// the request's cookies, whatever else they hold.
TEST_F(GatewayLoginTest, BasicBehindASiteMinderAgentCarriesItsCookie)
{
    Access.cookieText = "LVSESSION=abc";
    CredTest_Answer(u"Lumavault\\alice", u"alice-demo", FALSE);
    auto Client = Get("basic", "smchallenge=1;");
    EXPECT_EQ(Owner.Completions, 1);
    ASSERT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code << "\n" << LogText();
    EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    EXPECT_NE(dynamic_cast<SMBasicAuthSession*>(Client->GetSession(0)), nullptr);
    EXPECT_EQ(Client->WebScheme(), AuthKind_SiteMinderBasic);
    std::string Last = LastRequest();
    EXPECT_NE(Last.find("SMCHALLENGE=YES"), std::string::npos) << Last;
    EXPECT_NE(Last.find("Authorization: Basic"), std::string::npos) << Last;
}

// The same Digest answer satisfies Apache's mod_auth_digest.
TEST_F(GatewayLoginTest, ApacheTakesTheDigestAnswer)
{
    if (!PlvApache::Installed()) {
        if (PlvTest_InCi())
            FAIL() << "CI installs apache2";
        GTEST_SKIP() << "apache2 is not installed";
    }
    PlvApache Apache;
    ASSERT_TRUE(Apache.Start(Root(), "Lumavault", {{"alice", "alice-demo"}}));
    Apache.Serve("Plan.txt", PlanDocument);
    std::string Base = "http://127.0.0.1:" + std::to_string(Apache.Port()) + "/";
    Access.serverAddress = WideOf(Base);
    CredTest_Answer(u"alice", u"alice-demo", FALSE);
    Owner.Completions = 0;
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Base + "protected/Plan.txt", &Access));
    ASSERT_EQ(Client->Start(), 0);
    Run(20000);
    Apache.Stop();
    EXPECT_EQ(Owner.Completions, 1);
    ASSERT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code << "\n" << LogText();
    EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    std::vector<std::string> Lines = Apache.AccessLines();
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines.back(), "\"GET /protected/Plan.txt HTTP/1.1\" 200 alice");
}

TEST_F(GatewayLoginTest, RefusedCredentialsEndTheRequestAndAreForgotten)
{
    struct Case {
        const char* Switches;
        DWORD MaxReconnects;
        size_t Answers, Connections;
    } Cases[] = {
        // Refused twice: no further attempt.
        {"", 0, 2, 2},
        // A reply that closes its connection each time: four reconnects.
        {"close=1;", 3, 4, 5},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Switches);
        LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"WWWAuth.MaxReconnects", C.MaxReconnects);
        Access.flags = 0x13;
        size_t PromptsBefore = CredTest_Prompts().size();
        size_t LinesBefore = Server.LogLines().size();
        for (int I = 0; I < 8; I++)
            CredTest_Answer(u"Lumavault\\alice", u"alice-demo", TRUE);
        auto Client = Get("basic:refuse", C.Switches);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_WebLogin);
        EXPECT_EQ(Owner.Code, 65) << LogText();
        EXPECT_EQ(AuthorizationsOf("Basic", LinesBefore), C.Answers);
        EXPECT_GE(CredTest_Prompts().size() - PromptsBefore, 1u);
        std::vector<int> Ports = ClientPorts();
        std::set<int> Used(Ports.begin() + (std::ptrdiff_t)LinesBefore, Ports.end());
        EXPECT_EQ(Used.size(), C.Connections);
        PCREDENTIALW Stored = NULL;
        EXPECT_FALSE(CredReadW(u"127.0.0.1~PLV-HTTP-GATEWAY.BASIC", CRED_TYPE_GENERIC, 0, &Stored))
            << "the refused credential stays stored";
    }
}

}  // namespace
