// The HTTP client's exchange on a real event window against a scripted
// peer: replies in every cut, one completion each, keep-alive reuse of
// one connection, "Expect: 100-Continue" with its answers, the request
// time-out on the test clock, the socket class chosen, and a log that
// shows no secret of the exchange.
#include "clienttesting.h"
#include "httpclientget.h"

#include "nt/nttest.h"
#include "support/regkey.h"

#include <memory>

namespace {

const char Document[] = "Harbour bridge\n\n1. Survey (March)\n2. Design (May)\n";

std::string Reply(const std::string& body, const char* extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t Found = 0;
    for (size_t At = text.find(what); At != std::string::npos; At = text.find(what, At + 1))
        Found++;
    return Found;
}

typedef HttpClientTest ClientExchangeTest;

TEST_F(ClientExchangeTest, GetFetchesTheDocumentWithOneCompletion)
{
    ScriptedPeer_Get().AfterRequest = {Reply(Document)};
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Projects/Plan.txt"));
    ASSERT_EQ(Client->Start(), 0);
    EXPECT_EQ(Client->GetKind(), HttpKind_InProgress);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(Owner.Code, 0);
    EXPECT_EQ(Owner.Connected, 1);
    EXPECT_EQ(BodyOf(Client.get()), Document);
    const std::string& Sent = ScriptedPeer_Get().Sent.at(0);
    EXPECT_EQ(Sent.rfind("GET /Projects/Plan.txt HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_NE(Sent.find("\r\nAccept: */*, text/html\r\n"), std::string::npos) << Sent;
    // A second close after the end reports nothing more.
    Client->HttpClose();
    EXPECT_EQ(Owner.Completions, 1);
}

TEST_F(ClientExchangeTest, ReplyInEveryCutCompletesOnce)
{
    std::string Whole = Reply(Document);
    size_t HeaderEnd = Whole.find("\r\n\r\n") + 4;
    std::vector<std::vector<std::string>> Cuts;
    for (size_t Cut = 1; Cut <= HeaderEnd; Cut++)
        Cuts.push_back({Whole.substr(0, Cut), Whole.substr(Cut)});
    std::vector<std::string> Bytes;
    for (char Byte : Whole)
        Bytes.push_back(std::string(1, Byte));
    Cuts.push_back(Bytes);
    for (const auto& Pieces : Cuts) {
        SCOPED_TRACE(Pieces.size() == 2 ? "cut at " + std::to_string(Pieces[0].size()) : "one byte per send");
        ScriptedPeer_Reset();
        ScriptedPeer_Get().AfterRequest = Pieces;
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        // Messages that were still queued change nothing.
        Run(50);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), Document);
    }
}

TEST_F(ClientExchangeTest, ReplyEndedByTheServersCloseCompletes)
{
    ScriptedPeer_Get().AfterRequest = {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Document};
    ScriptedPeer_Get().CloseAfterReply = TRUE;
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), Document);
}

TEST_F(ClientExchangeTest, TwoRequestsOfOneThreadShareTheKeptConnection)
{
    GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_KeepConnections);
    Settings->CanKeepAlive = 1;
    ScriptedPeer_Get().AfterRequest = {Reply(Document)};
    for (int Round = 0; Round < 2; Round++) {
        SCOPED_TRACE(Round);
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
        Client->GetRequest()->KeepAlive = TRUE;
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), Document);
        // The socket went back to the thread, not with the client.
        EXPECT_EQ(Client->GetSocket(), nullptr);
    }
    EXPECT_EQ(ScriptedPeer_Get().Connections, 1);
    EXPECT_EQ(Count(ScriptedPeer_Get().Sent.at(0), "GET /Plan.txt HTTP/1.1"), 2u);
    EXPECT_NE(LogText().find("Re-using connection to server '127.0.0.1:8480'"), std::string::npos);
}

TEST_F(ClientExchangeTest, WithoutKeepAliveEachRequestConnectsAnew)
{
    ScriptedPeer_Get().AfterRequest = {Reply(Document)};
    for (int Round = 0; Round < 2; Round++) {
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
    }
    EXPECT_EQ(ScriptedPeer_Get().Connections, 2);
    EXPECT_EQ(ScriptedPeer_Get().Destroyed, 2);
}

class ContinueTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_ExpectContinue);
    }
    std::unique_ptr<CHttpClientXmlPost> Post()
    {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(u"http://127.0.0.1:8480/lvcgi/lv.py/x"));
        EXPECT_EQ(Client->SetBody(u"<query>body-bytes</query>"), 0);
        return Client;
    }
};

TEST_F(ContinueTest, InterimAndFinalReplyInOnePacket)
{
    GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_KeepConnections);
    Settings->CanKeepAlive = 1;
    ScriptedPeer_Get().AfterHeader = {"HTTP/1.1 100 Continue\r\n\r\n" + Reply("ok")};
    auto Client = Post();
    Client->GetRequest()->KeepAlive = TRUE;
    ASSERT_EQ(Client->Start(), 0);
    Run();
    Run(50);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), "ok");
    const std::string& Sent = ScriptedPeer_Get().Sent.at(0);
    EXPECT_NE(Sent.find("Expect: 100-Continue\r\n"), std::string::npos) << Sent;
    // The server answered before the body: the connection is not kept.
    EXPECT_EQ(ScriptedPeer_Get().Destroyed, 1);
}

TEST_F(ContinueTest, ContinueThenFinalReply)
{
    ScriptedPeer_Get().AfterHeader = {"HTTP/1.1 100 Continue\r\n\r\n"};
    ScriptedPeer_Get().AfterRequest = {Reply("done")};
    auto Client = Post();
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), "done");
    EXPECT_NE(LogText().find("Received 100-Continue; resuming request"), std::string::npos);
}

TEST_F(ContinueTest, ExpectationFailedSendsNoBody)
{
    ScriptedPeer_Get().AfterHeader = {"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n"};
    auto Client = Post();
    ASSERT_EQ(Client->Start(), 0);
    Run();
    Run(50);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Http);
    EXPECT_EQ(Owner.Code, 417);
    const std::string& Sent = ScriptedPeer_Get().Sent.at(0);
    EXPECT_EQ(Sent.find("body-bytes"), std::string::npos) << Sent;
    EXPECT_EQ(Sent.size(), Sent.find("\r\n\r\n") + 4);
}

TEST_F(ContinueTest, NoInterimAnswerSendsTheBodyAfterTheWait)
{
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"100ContinueTimeout", 0);
    ScriptedPeer_Get().AfterRequest = {Reply("late")};
    auto Client = Post();
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), "late");
    EXPECT_NE(LogText().find("100-Continue timed out (0 sec); resuming request"), std::string::npos);
}

TEST_F(ClientExchangeTest, RequestTimesOutOnTheTestClock)
{
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
    ASSERT_EQ(Client->Start(), 0);
    // Sent, and the server says nothing.
    Run(200);
    ASSERT_EQ(Owner.Completions, 0);
    NtTest_AdvanceClock(115LL * 10000000);
    Run(200);
    EXPECT_EQ(Owner.Completions, 0);
    NtTest_AdvanceClock(6LL * 10000000);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Winsock);
    EXPECT_EQ(Owner.Code, 10060);
    EXPECT_NE(LogText().find("HttpRequestTimerProc: request timed out"), std::string::npos);
}

TEST_F(ClientExchangeTest, FailuresEndWithTheirKind)
{
    struct Case {
        const char* Name;
        int ConnectError;
        std::string Answer;
        int Kind;
        int Code;
    } Cases[] = {
        {"refused", 10061, "", HttpKind_Winsock, 10061},
        {"not found", 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", HttpKind_Http, 404},
        {"401 without challenge", 0, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", HttpKind_Http, 401},
        {"401 with an unknown scheme", 0,
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Fancy x\r\nContent-Length: 0\r\n\r\n", HttpKind_Http, 401},
        // A Basic challenge with no authentication handling to answer it.
        {"401 Basic", 0, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"lv\"\r\nContent-Length: 0\r\n\r\n",
         HttpKind_WebLogin, 12},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        ScriptedPeer_Reset();
        ScriptedPeer_Get().ConnectError = Each.ConnectError;
        if (!Each.Answer.empty())
            ScriptedPeer_Get().AfterRequest = {Each.Answer};
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        Run(50);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, Each.Kind);
        EXPECT_EQ(Owner.Code, Each.Code);
    }
}

TEST_F(ClientExchangeTest, ABusyWindowTakesNoSecondClient)
{
    ScriptedPeer_Get().AfterRequest = {Reply(Document)};
    std::unique_ptr<CHttpClientGet> First(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
    std::unique_ptr<CHttpClientGet> Second(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
    ASSERT_EQ(First->Start(), 0);
    EXPECT_EQ(Second->Start(), HttpKind_Busy);
    EXPECT_EQ(CHttpClient::FromWindow(Owner.Window), First.get());
    // A step meant for another client is dropped.
    PostMessageW(Owner.Window, HttpClient_StepMessage, HttpStep_Fail, (LPARAM)Second.get());
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    First.reset();
    EXPECT_EQ(CHttpClient::FromWindow(Owner.Window), nullptr);
}

TEST_F(ClientExchangeTest, TheOwnersCancelEndsTheExchange)
{
    ScriptedPeer_Get().AfterRequest = {Reply(Document)};
    Owner.CancelOnTransfer = TRUE;
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(u"http://127.0.0.1:8480/Plan.txt"));
    ASSERT_EQ(Client->Start(), 0);
    Run();
    Run(50);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Cancelled);
}

TEST_F(ClientExchangeTest, SocketClassFollowsSchemeAndOptions)
{
    struct Case {
        const WCHAR* Url;
        DWORD Options;
        HttpSocketClass Class;
        const char* Line;
    } Cases[] = {
        {u"http://127.0.0.1:8480/a", 0, HttpSocket_Plain, "Creating socket"},
        {u"http://127.0.0.1:8480/a", HttpOption_SyncSockets, HttpSocket_Sync, "Creating sync socket"},
        {u"https://127.0.0.1:8443/a", 0, HttpSocket_Secure, "Creating standard secure socket"},
        {u"https://127.0.0.1:8443/a", HttpOption_SyncSockets, HttpSocket_SecureSync,
         "Creating standard sync secure socket"},
        {u"https://127.0.0.1:8443/a", HttpOption_ExternalTls | HttpOption_SyncSockets, HttpSocket_SecureExternal,
         "Creating external secure socket"},
        {u"http://127.0.0.1:8480/a", HttpOption_ExternalTls, HttpSocket_Plain, "Creating socket"},
    };
    DWORD Word = GatewayApp.Options().GetWord() & ~(HttpOption_SyncSockets | HttpOption_ExternalTls);
    for (const Case& Each : Cases) {
        ScriptedPeer_Reset();
        ScriptedPeer_Get().AfterRequest = {Reply(Document)};
        GatewayApp.Options().SetWord(Word | Each.Options);
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Each.Url));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        ASSERT_EQ(ScriptedPeer_Get().Classes.size(), 1u);
        EXPECT_EQ(ScriptedPeer_Get().Classes[0], Each.Class);
        EXPECT_NE(LogText().find(Each.Line), std::string::npos) << Each.Line;
    }
}

TEST_F(ClientExchangeTest, TheLogShowsNoSecretOfTheExchange)
{
    ScriptedPeer_Get().AfterRequest = {
        Reply("<ok/>", "Set-Cookie: LV.AuthoHandle=cookie-secret-6; path=/\r\nSet-Cookie: other=cookie-secret-7\r\n")};
    std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(u"http://127.0.0.1:8480/lvcgi/lv.py/Login"));
    Client->SetRequestAction(HttpCommand_Login, u"Login");
    Client->GetRequest()->SetCookieText("LV.AuthoHandle=cookie-secret-3");
    Client->AddRequestHeader(u"Authorization: Basic auth-secret-4");
    Client->AddRequestHeader(u"Proxy-Authorization: NTLM auth-secret-5");
    ASSERT_EQ(Client->SetBody(u"<login><user>alice</user><password>pw-secret-1</password>"
                              u"<newpassword>pw-secret-2</newpassword><password>pw-secret-8</password></login>"),
              0);
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    const std::string& Sent = ScriptedPeer_Get().Sent.at(0);
    // The secrets went to the server...
    for (const char* Secret : {"pw-secret-1", "pw-secret-2", "cookie-secret-3", "auth-secret-4", "auth-secret-5"})
        EXPECT_NE(Sent.find(Secret), std::string::npos) << Secret;
    // ...and none reached the log, which did record the exchange.
    std::string Log = LogText();
    EXPECT_NE(Log.find("Sending message:"), std::string::npos);
    EXPECT_NE(Log.find("<user>alice</user>"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Processing server response"), std::string::npos);
    EXPECT_EQ(Log.find("secret"), std::string::npos) << Log;
}

}  // namespace
