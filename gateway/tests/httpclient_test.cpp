// The HTTP client on a real event window against the emulated server:
// a document fetched whole however the reply is cut, with one completion;
// keep-alive reuse of one connection; "Expect: 100-Continue" with its
// answers; the request time-out on the test clock; the failures' kinds;
// the socket class chosen; and a log that shows no secret of a login.
#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "nt/nttest.h"
#include "ras/rastest.h"
#include "support/regkey.h"
#include "testing/loopback.h"
#include "winsock/winsocktest.h"

#include <fstream>
#include <memory>
#include <thread>

namespace {

class ClientExchangeTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        Serve("Plan.txt", PlanDocument);
    }
    void UseSockets(DWORD kind)
    {
        GatewayApp.Options().SetWord((GatewayApp.Options().GetWord() & ~HttpOption_SyncSockets) | kind);
    }
    // One GET of the document with the server's switches; the client.
    std::unique_ptr<CHttpClientGet> Get(const std::string& switches = "", const std::string& path = "/Plan.txt")
    {
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(
            Bind<CHttpClientGet>(Url(path) + (switches.empty() ? "" : "?plv-fault=" + switches)));
        EXPECT_EQ(Client->Start(), 0);
        Run();
        // Messages still queued change nothing.
        Run(50);
        return Client;
    }
};

TEST_F(ClientExchangeTest, GetFetchesTheDocumentWithOneCompletion)
{
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        Owner.Connected = 0;
        auto Client = Get();
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(Owner.Code, 0);
        EXPECT_EQ(Owner.Connected, 1);
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        EXPECT_EQ(RequestLines().back(), "GET /Plan.txt HTTP/1.1");
        HttpTransferInfo Info = Client->GetTransferInfo();
        EXPECT_EQ(Info.Total, (LONGLONG)strlen(PlanDocument));
        EXPECT_EQ(Info.Transferred, (LONGLONG)strlen(PlanDocument));
        EXPECT_EQ(Info.Percentages, (100u << 16) | 100u);
        // A second close after the end reports nothing more.
        Client->HttpClose();
        EXPECT_EQ(Owner.Completions, 1);
    }
    EXPECT_EQ(RequestLines().size(), 2u);
}

TEST_F(ClientExchangeTest, GuestGetsTheRepositorysDocument)
{
    // The demo repository's Plan.txt, whose last version is the document.
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        auto Client = Get("", "/lvcgi/lv.py/Get/File-20");
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        EXPECT_EQ(Client->GetResponse()->EnsureContentData()->LvHandle, "File-20");
    }
}

TEST_F(ClientExchangeTest, ReplyInEveryCutCompletesOnce)
{
    std::vector<std::string> Cuts = {"split=1"};
    // Every position of the header (and a little beyond it).
    for (int Cut = 1; Cut <= 100; Cut++)
        Cuts.push_back("split=" + std::to_string(Cut) + ",100000");
    Cuts.push_back("length=none");
    Cuts.push_back("chunked=7");
    for (DWORD Kind : SocketKinds) {
        UseSockets(Kind);
        for (const std::string& Switches : Cuts) {
            SCOPED_TRACE(Switches + (Kind != 0 ? " sync" : ""));
            auto Client = Get(Switches + ";gap=0");
            EXPECT_EQ(Owner.Completions, 1);
            EXPECT_EQ(Owner.Kind, HttpKind_Success);
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        }
    }
}

TEST_F(ClientExchangeTest, TwoRequestsOfOneThreadShareOneConnection)
{
    GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_KeepConnections);
    Settings->CanKeepAlive = 1;
    for (int Round = 0; Round < 4; Round++) {
        SCOPED_TRACE(Round);
        // Two requests on window-message sockets, then two on synchronous
        // ones (after the first kept connection was closed), whose worker
        // closes the connection after a plain reply.
        UseSockets(SocketKinds[Round / 2]);
        if (Round == 2) {
            EXPECT_EQ(GatewayApp.CloseThreadSocket(NULL, TRUE), S_OK);
        }
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt")));
        Client->GetRequest()->KeepAlive = TRUE;
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        // A kept socket went back to the thread, not with the client.
        if (Round < 2) {
            EXPECT_EQ(Client->GetSocket(), nullptr);
        }
    }
    std::vector<int> Ports = ClientPorts();
    ASSERT_EQ(Ports.size(), 4u);
    EXPECT_EQ(Ports[0], Ports[1]);
    EXPECT_NE(Ports[1], Ports[2]);
    EXPECT_NE(Ports[2], Ports[3]);
    EXPECT_EQ(CountOf(LogText(), "Re-using connection"), 1u);
    EXPECT_NE(LogText().find("Re-using connection to server '127.0.0.1:" + std::to_string(Server.Port()) + "'"),
              std::string::npos);
}

TEST_F(ClientExchangeTest, WithoutKeepAliveEachRequestConnectsAnew)
{
    for (int Round = 0; Round < 2; Round++) {
        Get();
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
    }
    std::vector<int> Ports = ClientPorts();
    ASSERT_EQ(Ports.size(), 2u);
    EXPECT_NE(Ports[0], Ports[1]);
}

class ContinueTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_ExpectContinue);
    }
    // An XML POST the server stores and echoes.
    std::unique_ptr<CHttpClientXmlPost> Post(const char* switches)
    {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/posted.xml")));
        EXPECT_EQ(Client->SetBody(u"<query>body-bytes</query>"), 0);
        if (*switches != 0)
            Client->SetRequestHeaders((u"X-Plv-Fault: " + std::u16string(switches, switches + strlen(switches))).c_str());
        return Client;
    }
};

TEST_F(ContinueTest, ContinueThenTheBodyThenTheReply)
{
    auto Client = Post("");
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), "<query>body-bytes</query>\r\n");
    EXPECT_NE(LogText().find("Received 100-Continue; resuming request"), std::string::npos);
}

TEST_F(ContinueTest, InterimAndFinalReplyInOnePacket)
{
    // The server answers once the body is in, which the client sends when
    // its wait for "100 Continue" ends.
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"100ContinueTimeout", 0);
    auto Client = Post("continue=joined");
    ASSERT_EQ(Client->Start(), 0);
    Run();
    Run(50);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(BodyOf(Client.get()), "<query>body-bytes</query>\r\n");
    EXPECT_NE(LogText().find("100-Continue timed out (0 sec); resuming request"), std::string::npos);
}

// The messages the wait for "100 Continue" runs may end the exchange and
// delete the client; the send stops there and touches nothing of it.
TEST_F(ContinueTest, AnExchangeEndedWhileTheContinueIsAwaitedLeavesItsDeletedClientAlone)
{
    CHttpClientXmlPost* Client = Post("continue=joined").release();
    // The header's last step; the server says nothing until the body is in.
    Owner.Ending = Client;
    Owner.EndAt = 1;
    ASSERT_EQ(Client->Start(), 0);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Cancelled);
    EXPECT_EQ(Owner.Ending, nullptr);
    EXPECT_EQ(LogText().find("resuming request"), std::string::npos);
}

TEST_F(ContinueTest, ExpectationFailedSendsNoBody)
{
    auto Client = Post("expect=417");
    ASSERT_EQ(Client->Start(), 0);
    Run();
    Run(300);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Http);
    EXPECT_EQ(Owner.Code, 417);
    // One request and no body: bytes of one would read as a second request.
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"POST /posted.xml HTTP/1.1"});
    EXPECT_NE(Server.LogLines().at(0).find("\"body_length\": 0"), std::string::npos) << Server.LogLines().at(0);
}

TEST_F(ClientExchangeTest, RequestTimesOutOnTheTestClock)
{
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt?plv-fault=stall=60000")));
    ASSERT_EQ(Client->Start(), 0);
    // Sent, which starts the request's timer, and the server says nothing.
    // The clock may only move on once the timer counts from now.
    for (int Round = 0; Round < 200 && LogText().find(" Sent\r\n") == std::string::npos; Round++)
        Run(50);
    ASSERT_NE(LogText().find(" Sent\r\n"), std::string::npos);
    ASSERT_EQ(Owner.Completions, 0);
    NtTest_AdvanceClock(115LL * 10000000);
    Run(300);
    EXPECT_EQ(Owner.Completions, 0);
    NtTest_AdvanceClock(6LL * 10000000);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Winsock);
    EXPECT_EQ(Owner.Code, 10060);
    EXPECT_NE(LogText().find("HttpRequestTimerProc: request timed out"), std::string::npos);
}

TEST_F(ClientExchangeTest, TheWindowsAbortMessageCancelsAWaitingRequest)
{
    std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt?plv-fault=stall=60000")));
    ASSERT_EQ(Client->Start(), 0);
    Run(300);
    ASSERT_EQ(Owner.Completions, 0);
    // As the handler's cancel does it: this thread's socket is to abort.
    RequestSocketAbort(GetCurrentThreadId());
    PostMessageW(Owner.Window, EventWindowAbort, 0, 0);
    Run();
    Run(50);
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Cancelled);
    EXPECT_EQ(Client->GetSocket(), nullptr);
}

TEST_F(ClientExchangeTest, FailuresEndWithTheirKind)
{
    int Closed = 0;
    {
        PlvLoopbackListener Listener;
        Closed = Listener.Port();
    }
    struct Case {
        std::string Url;
        int Kind;
        int Code;
    } Cases[] = {
        {"http://127.0.0.1:" + std::to_string(Closed) + "/Plan.txt", HttpKind_Winsock, 10061},
        {Url("/Missing.txt"), HttpKind_Http, 404},
        {Url("/Plan.txt?plv-fault=status=500"), HttpKind_Http, 500},
        {Url("/Plan.txt?plv-fault=status=401"), HttpKind_Http, 401},
        {Url("/Plan.txt?plv-fault=status-line=broken"), HttpKind_Failed, 0},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Url);
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Each.Url));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        Run(50);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, Each.Kind);
        EXPECT_EQ(Owner.Code, Each.Code);
    }
}

TEST_F(ClientExchangeTest, ARequestGoesOutOnlyOnceTheNetworkIsMadeSureOf)
{
    // A machine without a LAN that may dial: no RAS fails the request
    // before it connects; a dialog the user closes lets it try offline.
    DWORD Word = GatewayApp.GetDialUpFlags();
    DWORD Dials = DialUp_Allowed | DialUp_NetworkCounts;
    GatewayApp.ChangeDialUpFlags(Dials, ~Dials);
    RasTest_SetLan(FALSE);
    RasTest_SetRasInstalled(FALSE);
    WString Address;
    Address.AssignAnsi(Url("/Plan.txt").c_str());
    std::unique_ptr<CHttpClientGet> Refused(Bind<CHttpClientGet>(Url("/Plan.txt")));
    EXPECT_EQ(Refused->GoOnline(Address.GetText()), HttpKind_Cancelled);
    EXPECT_TRUE(RequestLines().empty());
    EXPECT_NE(LogText().find("Failed to go online."), std::string::npos);

    RasTest_SetRasInstalled(TRUE);
    RasTest_SetEntries({u"Office"});
    RasTest_QueueDial(RASTEST_DIAL_CLOSED);
    Owner.Completions = 0;
    std::unique_ptr<CHttpClientGet> Offline(Bind<CHttpClientGet>(Url("/Plan.txt")));
    EXPECT_EQ(Offline->GoOnline(Address.GetText()), 0);
    Run();
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    EXPECT_EQ(RasTest_Calls().back(), "RasDialDlgW Office");
    GatewayApp.ChangeDialUpFlags(Word, ~Word);
}

TEST_F(ClientExchangeTest, HostNamesAreLookedUpOnTheWindow)
{
    // A dotted host is never looked up.
    Get();
    EXPECT_EQ(LogText().find("Querying IP"), std::string::npos);
    // A name of the root's hosts file, looked up once: the second request
    // to the same host and port takes the remembered address.
    std::ofstream(Root() + "/hosts") << "127.0.0.1 lvserver.test\n";
    std::string Named = Url("/Plan.txt");
    Named.replace(Named.find("127.0.0.1"), 9, "lvserver.test");
    for (int Round = 0; Round < 2; Round++) {
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Named));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    }
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Querying IP"), 1u);
    EXPECT_NE(Log.find("Obtained IP: 127.0.0.1"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Freed hostent buffer"), std::string::npos);
    EXPECT_EQ(RequestLines().size(), 3u);
}

// A lookup may be answered before WSAAsyncGetHostByName has handed back
// its handle, on the window's thread or when the client was started from
// another: the answer is kept for the handle and the request goes out.
TEST_F(ClientExchangeTest, ALookupAnsweredBeforeItsHandleIsKept)
{
    std::ofstream(Root() + "/hosts") << "127.0.0.1 lvserver.test\n";
    std::string Named = Url("/Plan.txt");
    Named.replace(Named.find("127.0.0.1"), 9, "lvserver.test");
    WinsockTest_AnswerLookupsAtOnce(true);
    for (bool Worker : {false, true}) {
        SCOPED_TRACE(Worker ? "started from another thread" : "started on the window's thread");
        CachedConnection::Reset();
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Named));
        int Started = -1;
        std::thread Starter;
        if (Worker)
            Starter = std::thread([&] { Started = Client->Start(); });
        else
            Started = Client->Start();
        ULONGLONG Deadline = GetTickCount64() + 10000;
        MSG Message;
        while (Owner.Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        if (Starter.joinable())
            Starter.join();
        EXPECT_EQ(Started, 0);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    }
}

TEST_F(ClientExchangeTest, ABusyWindowTakesNoSecondClient)
{
    std::unique_ptr<CHttpClientGet> First(Bind<CHttpClientGet>(Url("/Plan.txt")));
    std::unique_ptr<CHttpClientGet> Second(Bind<CHttpClientGet>(Url("/Plan.txt")));
    ASSERT_EQ(First->Start(), 0);
    EXPECT_EQ(Second->Start(), HttpKind_Busy);
    EXPECT_EQ(CHttpClient::FromWindow(Owner.Window), First.get());
    // Steps meant for another client, or outside 100 to 109, are dropped.
    PostMessageW(Owner.Window, HttpClient_StepMessage, HttpStep_Fail, (LPARAM)Second.get());
    PostMessageW(Owner.Window, HttpClient_StepMessage, 110, (LPARAM)First.get());
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Success);
    First.reset();
    EXPECT_EQ(CHttpClient::FromWindow(Owner.Window), nullptr);
}

// The item library's worker copies start requests on the handler's window,
// which the caller's thread serves: the request may run to its end there,
// and its owner delete the client as the gateway's requests do, before
// Start has returned on the worker.
TEST_F(ClientExchangeTest, AClientStartedFromAnotherThreadIsLeftToItsWindow)
{
    class DeletingOwner : public TestOwner {
    public:
        void OnComplete(int kind, int code) override
        {
            TestOwner::OnComplete(kind, code);
            delete Client;
            Client = NULL;
        }
        CHttpClient* Client = NULL;
    };
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        for (int Round = 0; Round < 20; Round++) {
            DeletingOwner Deleting;
            Deleting.Window = Owner.Window;
            Deleting.Client = new CHttpClientGet(&Deleting);
            ASSERT_EQ(Deleting.Client->Attach(NULL, Settings.Get(), NULL), 0);
            WString Wide;
            Wide.AssignAnsi(Url("/Plan.txt").c_str());
            ASSERT_EQ(Deleting.Client->GetRequest()->SetUrl(Wide.GetText()), S_OK);
            int Started = -1;
            std::thread Worker([&] { Started = Deleting.Client->Start(); });
            ULONGLONG Deadline = GetTickCount64() + 10000;
            MSG Message;
            while (Deleting.Completions == 0 && GetTickCount64() < Deadline) {
                if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                    DispatchMessageW(&Message);
                else
                    MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
            }
            Worker.join();
            EXPECT_EQ(Started, 0);
            EXPECT_EQ(Deleting.Completions, 1);
            EXPECT_EQ(Deleting.Kind, HttpKind_Success);
            EXPECT_EQ(Deleting.Client, nullptr);
        }
    }
}

TEST_F(ClientExchangeTest, TheOwnersCancelEndsTheExchange)
{
    Owner.CancelOnTransfer = TRUE;
    Get();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Cancelled);
}

TEST_F(ClientExchangeTest, SocketClassFollowsSchemeAndOptions)
{
    enum Outcome { Fetched, NoListener, NoComponent };
    struct Case {
        bool Https;
        DWORD Options;
        const char* Line;
        Outcome Expected;
    } Cases[] = {
        {false, 0, "Creating socket", Fetched},
        {false, HttpOption_ExternalTls, "Creating socket", Fetched},
        {false, HttpOption_SyncSockets, "Creating sync socket", Fetched},
        // The TLS sockets connect, to a port where nobody listens.
        {true, 0, "Creating standard secure socket", NoListener},
        {true, HttpOption_SyncSockets, "Creating standard sync secure socket", NoListener},
        // No outside component is registered here: refused before anything is sent.
        {true, HttpOption_ExternalTls | HttpOption_SyncSockets, "Creating external secure socket", NoComponent},
    };
    DWORD Word = GatewayApp.Options().GetWord() & ~(HttpOption_SyncSockets | HttpOption_ExternalTls);
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Line);
        GatewayApp.Options().SetWord(Word | Each.Options);
        std::string Address = Each.Https ? "https://127.0.0.1:" + std::to_string(PlvTest_FreePort()) + "/Plan.txt"
                                         : Url("/Plan.txt");
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Address));
        ASSERT_EQ(Client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_NE(LogText().find(Each.Line), std::string::npos);
        switch (Each.Expected) {
        case Fetched:
            EXPECT_EQ(Owner.Kind, HttpKind_Success);
            break;
        case NoListener:
            EXPECT_EQ(Owner.Code, WSAECONNREFUSED);
            break;
        case NoComponent:
            EXPECT_EQ(Owner.Code, WSANOTINITIALISED);
            break;
        }
    }
    EXPECT_EQ(RequestLines().size(), 3u);
}

TEST_F(ClientExchangeTest, TheLogShowsNoSecretOfALogin)
{
    CLVAccessData Access(FALSE);
    std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login"), &Access));
    Client->SetRequestAction(HttpCommand_Login, u"Login");
    Client->GetRequest()->SetCookieText("LV.Earlier=cookie-secret-3");
    Client->AddRequestHeader(u"Authorization: Basic auth-secret-4");
    Client->AddRequestHeader(u"Proxy-Authorization: NTLM auth-secret-5");
    ASSERT_EQ(Client->SetBody(u"<?xml version=\"1.0\"?>\r\n<authorization>\r\n\t<username><![CDATA[alice]]></username>"
                              u"\r\n\t<password><![CDATA[alice-demo]]></password>\r\n\t<domain><![CDATA[Lumavault]]></domain>"
                              u"\r\n\t<newpassword>pw-secret-2</newpassword>\r\n</authorization>"),
              0);
    ASSERT_EQ(Client->Start(), 0);
    Run();
    ASSERT_EQ(Owner.Kind, HttpKind_Success);
    // The server opened a session: its cookie is in the response header.
    CHttpMessageHeaderBuffer* Received = Client->GetResponse()->EnsureContentData();
    size_t Cookie = Received->SetCookie.find('=');
    ASSERT_NE(Cookie, std::string::npos) << Received->SetCookie;
    std::string Session = Received->SetCookie.substr(Cookie + 1, Received->SetCookie.find(';') - Cookie - 1);
    ASSERT_GE(Session.size(), 16u);
    // The access data took the session's cookie.
    EXPECT_NE(Access.cookieText.find(Session), std::string::npos) << Access.cookieText;
    std::string Log = LogText();
    // The exchange was logged...
    EXPECT_NE(Log.find("Sending message:"), std::string::npos);
    EXPECT_NE(Log.find("<username><![CDATA[alice]]></username>"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Processing server response"), std::string::npos);
    EXPECT_NE(Log.find("Set-Cookie:"), std::string::npos) << Log;
    // ...without one of its secrets.
    for (const std::string& Secret :
         {std::string("alice-demo"), std::string("pw-secret-2"), std::string("cookie-secret-3"),
          std::string("auth-secret-4"), std::string("auth-secret-5"), Session})
        EXPECT_EQ(Log.find(Secret), std::string::npos) << Secret << " in\n" << Log;

    // Every password element of a login body is hidden, not just the first.
    Client.reset();
    Owner.Completions = 0;
    std::unique_ptr<CHttpClientXmlPost> Second(Bind<CHttpClientXmlPost>(Url("/second.xml"), &Access));
    Second->SetRequestAction(HttpCommand_Login, u"Login");
    ASSERT_EQ(Second->SetBody(u"<a><password>pw-secret-9</password><password>pw-secret-10</password>"
                              u"<newpassword>pw-secret-11</newpassword><newpassword>pw-secret-12</newpassword></a>"),
              0);
    ASSERT_EQ(Second->Start(), 0);
    Run();
    ASSERT_EQ(Owner.Kind, HttpKind_Success);
    ASSERT_NE(BodyOf(Second.get()).find("pw-secret-12"), std::string::npos);
    Log = LogText();
    EXPECT_NE(Log.find("<a><password>*******</password><password>*******</password>"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("pw-secret"), std::string::npos) << Log;
}

}  // namespace
