// The TLS sockets under the HTTP client on a real event window: a document
// from the emulated server's TLS listener and through squid's CONNECT
// tunnel, with window-message and synchronous sockets; a new handshake
// that openssl s_server asks for inside a reply; a server that offers
// only TLS 1.0; the close notification; a proxy that wants credentials;
// and a host too long for the tunnel request.
#include "securetesting.h"

#include "gateway/transport/httpsecuresocket.h"
#include "gateway/transport/httpsecuresocketexternal.h"
#include "support/regkey.h"

#include "testing/loopback.h"

#include <fstream>
#include <memory>
#include <thread>

namespace {

// By length, chunked, and ended by the server's close (its close
// notification first), each whole.
TEST_F(SecureSocketTest, TheDocumentComesOverTlsWithTheRepositorysBytes)
{
    const char* Switches[] = {"", "?plv-fault=chunked=7", "?plv-fault=length=none"};
    for (DWORD Kind : SocketKinds)
        for (const char* Switch : Switches) {
            SCOPED_TRACE(std::to_string(Kind) + Switch);
            UseSockets(Kind);
            auto Client = Get(TlsUrl("Plan.txt") + Switch);
            EXPECT_EQ(Owner.Completions, 1);
            EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
            ASSERT_FALSE(TlsServer.LogLines().empty());
            EXPECT_NE(TlsServer.LogLines().back().find("\"tls\": true"), std::string::npos);
        }
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Completed handshake."), 6u);
    EXPECT_EQ(CountOf(Log, "Certificate chain validated"), 6u);
}

// With keep-alive the window-message socket carries the next request in
// the same TLS session; the synchronous one never offers its connection.
TEST_F(SecureSocketTest, AKeptTlsConnectionCarriesTheNextRequest)
{
    GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_KeepConnections);
    Settings->CanKeepAlive = 1;
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        for (int Round = 0; Round < 2; Round++)
            ASSERT_NO_FATAL_FAILURE(FetchKept(TlsUrl("Plan.txt")));
    }
    std::vector<int> Ports = ClientPorts(TlsServer);
    ASSERT_EQ(Ports.size(), 4u);
    EXPECT_EQ(Ports[0], Ports[1]);
    EXPECT_NE(Ports[1], Ports[2]);
    EXPECT_NE(Ports[2], Ports[3]);
    EXPECT_EQ(CountOf(LogText(), "Completed handshake."), 3u);
}

TEST_F(SecureSocketTest, TheDocumentComesThroughSquidsTunnel)
{
    PlvSquid Squid;
    ASSERT_TRUE(Squid.Start(Root(), TlsServer.TlsPort()));
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        auto Client = Get(TlsUrl("Plan.txt"), Squid.Url());
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    }
    Squid.Stop();
    std::string Target = "localhost:" + std::to_string(TlsServer.TlsPort());
    size_t Tunnels = 0;
    for (const std::string& Line : Squid.AccessLines())
        if (Line.find("TCP_TUNNEL/200") != std::string::npos && Line.find("CONNECT " + Target) != std::string::npos)
            Tunnels++;
    EXPECT_EQ(Tunnels, 2u);
    EXPECT_NE(LogText().find("Sending message to proxy:\r\nCONNECT " + Target + " HTTP/1.0"), std::string::npos);
}

// Squid wants Basic credentials: the tunnel is refused, nothing else is tried.
TEST_F(SecureSocketTest, AProxyThatWantsOtherCredentialsRefusesTheTunnel)
{
    PlvSquid Squid;
    ASSERT_TRUE(Squid.Start(Root(), TlsServer.TlsPort(), {{"carol", "Tunnel-Pass-7"}}));
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        Get(TlsUrl("Plan.txt"), Squid.Url());
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_NE(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(Owner.Code, TlsError_TunnelRefused);
    }
    Squid.Stop();
    for (const std::string& Line : Squid.AccessLines())
        EXPECT_EQ(Line.find("TCP_TUNNEL"), std::string::npos) << Line;
    EXPECT_TRUE(TlsServer.LogLines().empty());
}

// What the tunnel's authentication session was given, and its answer.
struct TunnelSessionRecord {
    DWORD AuthOptions = 0;
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string Challenge;
    int Made = 0, Deleted = 0;
};
TunnelSessionRecord TunnelSessions;
const char TunnelAnswer[] = "NTLM TlRMTVNTUAADAAAAGAAYAEAAAAAwAD";

class TestTunnelSession : public TunnelAuthSession {
public:
    ~TestTunnelSession() override { TunnelSessions.Deleted++; }
    BOOL InitForProxy(const char* host, int port) override
    {
        TunnelSessions.ProxyHost = host;
        TunnelSessions.ProxyPort = port;
        return TRUE;
    }
    BOOL TakeChallenge(const std::string& challenge) override
    {
        TunnelSessions.Challenge = challenge;
        return TRUE;
    }
    HRESULT GetAuthorization(std::string& value) override
    {
        if (TunnelSessions.Challenge.empty())
            return E_FAIL;
        value = TunnelAnswer;
        return 0;
    }
    DWORD Error() const override { return 0; }
};

TunnelAuthSession* MakeTestTunnelSession(DWORD authOptions)
{
    TunnelSessions.AuthOptions = authOptions;
    TunnelSessions.Made++;
    return new TestTunnelSession;
}

// A proxy that answers the first CONNECT with an NTLM challenge: the
// window-message socket asks its session and sends the CONNECT again with
// the answer, on the same connection, and the log hides the answer.
TEST_F(SecureSocketTest, AnNtlmChallengeOfTheProxyIsAnsweredOnTheSameConnection)
{
    TunnelSessions = {};
    SetTunnelAuthSessionFactory(MakeTestTunnelSession);
    PlvLoopbackListener Proxy;
    std::string First, Second;
    std::thread Peer([&] {
        PlvLoopbackConnection Client = Proxy.Accept(10);
        First = Client.Receive(4096, 2);
        Client.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n"
                    "Proxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n");
        Second = Client.Receive(4096, 2);
        // No tunnel after all: the handshake finds the connection gone.
        Client.Close();
    });
    UseSockets(0);
    Get(TlsUrl("Plan.txt"), "http://127.0.0.1:" + std::to_string(Proxy.Port()));
    Peer.join();
    SetTunnelAuthSessionFactory(NULL);
    std::string Target = "CONNECT localhost:" + std::to_string(TlsServer.TlsPort()) + " HTTP/1.0\r\n";
    EXPECT_EQ(First.rfind(Target, 0), 0u) << First;
    EXPECT_EQ(First.find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(Second.rfind(Target, 0), 0u) << Second;
    EXPECT_NE(Second.find(std::string("\r\nProxy-Authorization: ") + TunnelAnswer + "\r\n"), std::string::npos)
        << Second;
    EXPECT_EQ(TunnelSessions.Made, 1);
    EXPECT_EQ(TunnelSessions.Deleted, 1);
    EXPECT_EQ(TunnelSessions.Challenge, "NTLM TlRMTVNTUAACAAAA");
    EXPECT_EQ(TunnelSessions.ProxyHost, "127.0.0.1");
    EXPECT_EQ(TunnelSessions.ProxyPort, Proxy.Port());
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_NE(Owner.Kind, HttpKind_Success);
    std::string Log = LogText();
    EXPECT_NE(Log.find("Generating challenge response"), std::string::npos);
    EXPECT_EQ(Log.find(TunnelAnswer), std::string::npos);
}

// A host name too long for the tunnel request is refused before anything
// reaches the proxy, whichever socket carries it.
TEST_F(SecureSocketTest, AnOverlongHostIsRefusedBeforeTheProxyHearsOfIt)
{
    PlvSquid Squid;
    ASSERT_TRUE(Squid.Start(Root(), TlsServer.TlsPort()));
    std::string Host = std::string(190, 'h') + ".example";
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        Get("https://" + Host + ":" + std::to_string(TlsServer.TlsPort()) + "/Plan.txt", Squid.Url());
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_NE(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(Owner.Code, WSAENAMETOOLONG);
    }
    Squid.Stop();
    for (const std::string& Line : Squid.AccessLines())
        EXPECT_EQ(Line.find("CONNECT"), std::string::npos) << Line;
    EXPECT_EQ(CountOf(LogText(), "The server's host name is too long"), 2u);
}

// The synchronous tunnel request is built in 200 bytes, its end included.
TEST(ProxyConnectSync, TheRequestIsBuiltOnlyWhenTheHostFits)
{
    struct Case {
        size_t HostLength;
        int Port;
        bool Fits;
    } Cases[] = {{9, 443, true}, {147, 65535, true}, {148, 65535, false}, {149, 443, true}, {150, 443, false},
                 {400, 443, false}};
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.HostLength);
        char Text[200];
        std::string Host(Each.HostLength, 'n');
        ASSERT_EQ(FormatProxyConnectSync(Text, Host.c_str(), Each.Port), Each.Fits);
        if (Each.Fits) {
            EXPECT_EQ(std::string(Text), "CONNECT " + Host + ":" + std::to_string(Each.Port) +
                                             " HTTP/1.0\r\nUser-Agent: LvOstra/4.0\r\n\r\n");
        }
        else
            EXPECT_EQ(Text[0], 0);
    }
}

class OpensslPeerTest : public SecureSocketTest {
protected:
    // Pumps the window until cond holds, for the given real time at most.
    bool PumpUntil(const std::function<bool()>& cond, DWORD limitMs = 10000)
    {
        ULONGLONG Deadline = GetTickCount64() + limitMs;
        MSG Message;
        while (GetTickCount64() < Deadline) {
            while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                if (!IsDialogMessageW(Message.hwnd, &Message))
                    DispatchMessageW(&Message);
            if (cond())
                return true;
            MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        return false;
    }
    std::string PeerUrl() const { return "https://localhost:" + std::to_string(Peer.Port()) + "/Plan.txt"; }

    PlvOpensslServer Peer;
};

// s_server asks for a new handshake in the middle of the body: the reply
// comes whole, the server's certificate is judged again, and once the
// reply is in, the client ends the session with the close notification.
TEST_F(OpensslPeerTest, ANewHandshakeInsideTheBodyKeepsTheReplyWhole)
{
    std::string Head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(PlanDocument)) +
                       "\r\nConnection: close\r\n\r\n";
    std::string Body(PlanDocument);
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        ASSERT_TRUE(Peer.Start(Root(), Ca.Path("server.pem"),
                               Ca.Path("server.key"), {"-tls1_2"}));
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(PeerUrl(), &Access));
        ASSERT_EQ(Client->Start(), 0);
        ASSERT_TRUE(PumpUntil([&] { return Peer.Output().find("GET /Plan.txt") != std::string::npos; }))
            << Peer.Output() << LogText();
        ASSERT_TRUE(Peer.Send(Head + Body.substr(0, 20)));
        PumpUntil([] { return false; }, 300);
        ASSERT_TRUE(Peer.Send("R\n"));
        PumpUntil([] { return false; }, 500);
        ASSERT_TRUE(Peer.Send(Body.substr(20)));
        ASSERT_TRUE(PumpUntil([&] { return Owner.Completions > 0; }, 20000));
        EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        Client.reset();
        GatewayThreadSocket* Kept = NULL;
        if (GatewayApp.TakeThreadSocket(&Kept) == S_OK)
            GatewayApp.CloseThreadSocket(NULL, TRUE);
        EXPECT_TRUE(Peer.WaitForOutput("DONE", 10)) << Peer.Output();
        Peer.Stop();
    }
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Server requested renegotiation"), 2u);
    EXPECT_EQ(CountOf(Log, "Certificate chain validated"), 4u);
}

// A server that speaks nothing newer than TLS 1.0 is refused by default.
TEST_F(OpensslPeerTest, AServerOfTls10AloneIsRefused)
{
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        ASSERT_TRUE(Peer.Start(Root(), Ca.Path("server.pem"),
                               Ca.Path("server.key"), {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}));
        Get(PeerUrl());
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_NE(Owner.Kind, HttpKind_Success);
        Peer.Stop();
    }
    EXPECT_EQ(CountOf(LogText(), "Completed handshake."), 0u);
}

// With option 0x2 the outside component carries the connection: here the
// test double, over plain TCP to the emulated server's plain listener.
class ExternalSocketTest : public SecureSocketTest {
protected:
    void SetUp() override
    {
        SecureSocketTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideTransport.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Serve("Plan.txt", PlanDocument);
        GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_ExternalTls);
    }
    void Component(DWORD capabilities, DWORD failStart = 0)
    {
        RegistryKey Key(HKEY_CURRENT_USER, u"Software\\PlvTest\\OutsideTransport");
        Key.SetDword(u"Capabilities", capabilities);
        Key.SetDword(u"FailStart", failStart);
    }
    std::string PlainHttpsUrl() const { return "https://127.0.0.1:" + std::to_string(Server.Port()) + "/Plan.txt"; }
};

TEST_F(ExternalSocketTest, TheComponentCarriesTheExchangeAndItsFailuresReachTheClient)
{
    struct Case {
        const char* Name;
        DWORD Capabilities, FailStart;
        bool Proxied;
        int Code;    // 0: the document arrives
    } Cases[] = {
        {"every capability", 7, 0, false, 0},
        {"no address connect", 6, 0, false, 0},
        {"no proxy support", 3, 0, true, WSASYSNOTREADY},
        {"start fails", 7, WSAEHOSTUNREACH, false, WSAEHOSTUNREACH},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        Component(Each.Capabilities, Each.FailStart);
        auto Client = Get(PlainHttpsUrl(), Each.Proxied ? "http://127.0.0.1:3128" : "");
        EXPECT_EQ(Owner.Completions, 1);
        if (Each.Code == 0) {
            EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        } else {
            EXPECT_NE(Owner.Kind, HttpKind_Success);
            EXPECT_EQ(Owner.Code, Each.Code);
        }
    }
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Creating external secure socket"), 4u);
    EXPECT_EQ(CountOf(Log, "Could not initialize external secure socket. Error=10091"), 1u);
}

// Without capability bit 1 each reply ends its connection; with it the
// next request of the thread goes on the same one.
TEST_F(ExternalSocketTest, OnlyAComponentThatKeepsConnectionsCarriesTheNextRequest)
{
    GatewayApp.Options().SetWord(GatewayApp.Options().GetWord() | HttpOption_KeepConnections);
    Settings->CanKeepAlive = 1;
    for (DWORD Capabilities : {5u, 7u})
        for (int Round = 0; Round < 2; Round++) {
            SCOPED_TRACE(std::to_string(Capabilities) + " " + std::to_string(Round));
            Component(Capabilities);
            ASSERT_NO_FATAL_FAILURE(FetchKept(PlainHttpsUrl()));
        }
    std::vector<int> Ports = ClientPorts();
    ASSERT_EQ(Ports.size(), 4u);
    EXPECT_NE(Ports[0], Ports[1]);
    EXPECT_NE(Ports[1], Ports[2]);
    EXPECT_EQ(Ports[2], Ports[3]);
}

}  // namespace
