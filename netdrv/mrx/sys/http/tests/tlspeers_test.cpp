// https exchanges against real peers: an openssl s_server behind Debian's
// squid as the CONNECT proxy, with and without Basic proxy authentication,
// and Debian's nginx verifying client certificates.
#include "httptest.h"

#include "certcache.h"
#include "k2u.h"
#include "pool.h"
#include "settings.h"
#include "tlscert.h"

#include "nt/nttest.h"

#include <cstring>
#include <openssl/pem.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The PKCS#12 blob the user picks when asked for a client certificate: the
// CA-issued client certificate, protected by the pass code the question
// carries.
std::string PickedPem, PickedKey;
ULONG ClientCertQuestions = 0;

NTSTATUS PickClientCert(const SysuserId*, ULONG Reason, PCSTR, PCSTR, PCVOID Data, ULONG Length, PVOID* Reply,
                        PULONG ReplyLength)
{
    if (Reason != TLS_CERT_QUERY_CLIENT_CERT)
        return STATUS_REQUEST_ABORTED;
    ClientCertQuestions++;
    std::string PassCode((const char*)Data, Length);
    BIO* CertFile = BIO_new_file(PickedPem.c_str(), "r");
    BIO* KeyFile = BIO_new_file(PickedKey.c_str(), "r");
    X509* Certificate = PEM_read_bio_X509(CertFile, NULL, NULL, NULL);
    EVP_PKEY* Key = PEM_read_bio_PrivateKey(KeyFile, NULL, NULL, NULL);
    PKCS12* Pfx = PKCS12_create(PassCode.c_str(), "Plv CA Client", Key, Certificate, NULL, 0, 0, 0, 0, 0);
    int Size = Pfx != NULL ? i2d_PKCS12(Pfx, NULL) : 0;
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    if (Size > 0 && (*Reply = Pool_Alloc((SIZE_T)Size, PLV_TAG_MISC)) != NULL) {
        unsigned char* Cursor = (unsigned char*)*Reply;
        i2d_PKCS12(Pfx, &Cursor);
        *ReplyLength = (ULONG)Size;
        Status = STATUS_SUCCESS;
    }
    PKCS12_free(Pfx);
    EVP_PKEY_free(Key);
    X509_free(Certificate);
    BIO_free(KeyFile);
    BIO_free(CertFile);
    return Status;
}

// One GET of index.txt of the user TESTUSER with the short time-outs of
// these peers, through the proxy at ProxyUrl when one is given.
struct Exchange : HttpTestExchange {
    explicit Exchange(const std::string& BaseUrl, const std::string& ProxyUrl = "")
        : HttpTestExchange(BaseUrl, "GET", "index.txt", 20, 20)
    {
        SetUser("TESTUSER");
        if (!ProxyUrl.empty())
            SetProxy(ProxyUrl);
    }
};

// Socket layer and TLS started, the test CA trusted, and the user TESTUSER
// (WKS\testuser, password pw) with his folders.
class TlsPeersTest : public TlsDeviceTest {
protected:
    void SetUp() override
    {
        TlsDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PsockStartParams Params = {};
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = 100;
        Params.SendTimeout = 50;
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
        // The certificates name "localhost"; the driver's own hosts table resolves it.
        ANSI_STRING Name, Address;
        RtlInitAnsiString(&Name, "localhost");
        RtlInitAnsiString(&Address, "127.0.0.1");
        ASSERT_EQ(PSOCK_UpdateHostsTable(&Name, &Address), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(TrustTestCa());
        ASSERT_NO_FATAL_FAILURE(AddTestUser(u""));
        std::filesystem::create_directories(Root() + "/C/Users/testuser");
    }
    void TearDown() override
    {
        StopDevice();
        PlvRootTest::TearDown();
    }

    void Switch(ULONG Bit, BOOLEAN On) { State.TransportSwitches[PlvTransport_Index(Bit)] = On; }
};

// Squid in front of nginx serving https (the exchanges) and in front of an
// openssl s_server (the tunnel and handshake alone: its -www page runs to
// the connection's close).
class SquidTunnelTest : public TlsPeersTest {
protected:
    void SetUp() override
    {
        TlsPeersTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!PlvSquid::Installed() || !PlvNginx::Installed()) {
            if (PlvTest_InCi())
                FAIL() << PlvSquid::Program << ", " << PlvSquid::BasicAuthHelper << " or " << PlvNginx::Program
                       << " is missing";
            GTEST_SKIP() << PlvSquid::Program << ", " << PlvSquid::BasicAuthHelper << " or " << PlvNginx::Program
                         << " is missing";
        }
        Nginx.UseTls(Pki->Path("server.pem"), Pki->Path("server.key"));
        ASSERT_TRUE(Nginx.Start(Root()));
        std::ofstream(Nginx.Folder() + "/index.txt") << "through the tunnel\n";
    }
    void TearDown() override
    {
        Squid.Stop();
        Nginx.Stop();
        Switch(PLV_TRANSPORT_TUNNEL_AUTH, FALSE);
        Switch(PLV_TRANSPORT_TUNNEL_ASYNC, FALSE);
        TlsPeersTest::TearDown();
    }

    // Access-log lines of the proxy with this result code.
    size_t Logged(const std::string& Code)
    {
        size_t Count = 0;
        for (const std::string& Line : Squid.AccessLines())
            Count += Line.find(" " + Code + " ") != std::string::npos ? 1 : 0;
        return Count;
    }

    // Squid logs a tunnel once it has closed, so the line may come a little
    // after the exchange: the count once it reaches Least, or after 10 s.
    size_t LoggedAtLeast(const std::string& Code, size_t Least)
    {
        HttpTest_WaitFor([&] { return Logged(Code) >= Least; });
        return Logged(Code);
    }

    std::string ProxyLog()
    {
        std::string Text;
        for (const std::string& Line : Squid.AccessLines())
            Text += Line + "\n";
        return Text;
    }

    void ExpectServed(Exchange& E)
    {
        ASSERT_EQ(E.Run(), STATUS_SUCCESS) << ProxyLog();
        EXPECT_EQ(E.Status(), 200);
        EXPECT_EQ(E.Body(), "through the tunnel\n");
    }

    PlvNginx Nginx;
    PlvSquid Squid;
};

TEST_F(SquidTunnelTest, OpenProxyTunnelsTheExchange)
{
    ASSERT_TRUE(Squid.Start(Root(), Nginx.Port()));
    Exchange E(Nginx.Url(), Squid.Url());
    ExpectServed(E);
    EXPECT_EQ(LoggedAtLeast("TCP_TUNNEL/200", 1), 1u) << ProxyLog();
    EXPECT_NE(ProxyLog().find("CONNECT localhost:" + std::to_string(Nginx.Port())), std::string::npos) << ProxyLog();
}

TEST_F(SquidTunnelTest, BasicProxyLoginWithTheUsersIdentity)
{
    ASSERT_TRUE(Squid.Start(Root(), Nginx.Port(), {{"WKS\\testuser", "pw"}}));
    struct Case {
        const char* Variant;
        BOOLEAN Async;
    };
    for (const Case& C : {Case{"synchronous", FALSE}, Case{"asynchronous", TRUE}}) {
        SCOPED_TRACE(C.Variant);
        Switch(PLV_TRANSPORT_TUNNEL_AUTH, TRUE);
        Switch(PLV_TRANSPORT_TUNNEL_ASYNC, C.Async);
        size_t Tunnels = Logged("TCP_TUNNEL/200");
        size_t Denied = Logged("TCP_DENIED/407");
        Exchange E(Nginx.Url(), Squid.Url());
        ExpectServed(E);
        // The plain request is refused, the one with credentials tunnelled.
        EXPECT_EQ(LoggedAtLeast("TCP_TUNNEL/200", Tunnels + 1), Tunnels + 1);
        EXPECT_EQ(Logged("TCP_DENIED/407"), Denied + 1);
    }
    // The simple tunnel does not log in.
    Switch(PLV_TRANSPORT_TUNNEL_AUTH, FALSE);
    Switch(PLV_TRANSPORT_TUNNEL_ASYNC, FALSE);
    Exchange E(Nginx.Url(), Squid.Url());
    EXPECT_NE(E.Run(), STATUS_SUCCESS);
}

TEST_F(SquidTunnelTest, WrongProxyPasswordEndsTheTunnel)
{
    ASSERT_TRUE(Squid.Start(Root(), Nginx.Port(), {{"WKS\\testuser", "other"}}));
    for (BOOLEAN Async : {FALSE, TRUE}) {
        Switch(PLV_TRANSPORT_TUNNEL_AUTH, TRUE);
        Switch(PLV_TRANSPORT_TUNNEL_ASYNC, Async);
        Exchange E(Nginx.Url(), Squid.Url());
        EXPECT_NE(E.Run(), STATUS_SUCCESS) << (int)Async;
    }
    // Each variant gives up after the plain request and two with credentials.
    EXPECT_EQ(LoggedAtLeast("TCP_DENIED/407", 6), 6u) << ProxyLog();
    EXPECT_EQ(Logged("TCP_TUNNEL/200"), 0u);
}

// s_server's -www page has no length and ends with the server's close
// notification: the exchange reads the body to it and succeeds.
void ExpectStatusPage(Exchange& E)
{
    ASSERT_EQ(E.Run(), STATUS_SUCCESS);
    EXPECT_EQ(E.Status(), 200);
    std::string Body = E.Body();
    EXPECT_NE(Body.find("Ciphers"), std::string::npos) << Body;
    EXPECT_NE(Body.find("</HTML>"), std::string::npos) << Body;
}

TEST_F(TlsPeersTest, ExchangeReadsABodyEndedByTheCloseNotification)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    Exchange E("https://localhost:" + std::to_string(Server.Port()) + "/");
    ExpectStatusPage(E);
}

TEST_F(SquidTunnelTest, ExchangeWithSServerThroughTheProxy)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    ASSERT_TRUE(Squid.Start(Root(), Server.Port()));
    Exchange E("https://localhost:" + std::to_string(Server.Port()) + "/", Squid.Url());
    ExpectStatusPage(E);
    EXPECT_EQ(LoggedAtLeast("TCP_TUNNEL/200", 1), 1u) << ProxyLog();
}

TEST_F(SquidTunnelTest, HandshakeWithSServerThroughTheAuthenticatedTunnel)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    ASSERT_TRUE(Squid.Start(Root(), Server.Port(), {{"WKS\\testuser", "pw"}}));
    Switch(PLV_TRANSPORT_TUNNEL_AUTH, TRUE);
    for (BOOLEAN Async : {FALSE, TRUE}) {
        SCOPED_TRACE((int)Async);
        Switch(PLV_TRANSPORT_TUNNEL_ASYNC, Async);
        HttpTestRequest Request(Server.Port());
        Request.SetProxy(Squid.Url());
        HttpClientSocket Connection;
        ASSERT_TRUE(HttpTest_Connect(&Connection, Squid.Port()));
        Connection.ReadTimeout.Seconds = 5;
        Connection.WriteTimeout.Seconds = 5;
        ASSERT_TRUE(HttpClientSocket_StartTls(&Connection, &Request.Request));
        EXPECT_NE(HttpSocket_Handshake(&Connection, "localhost"), 0u);
        Connection.Tls->TunnelTarget = NULL;
        const char Line[] = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(HttpSocket_Send(&Connection, Line, sizeof Line - 1), (LONG)(sizeof Line - 1));
        char Buffer[256];
        LONG Received = 0;
        while (Received == 0)
            Received = HttpSocket_Recv(&Connection, Buffer, sizeof Buffer, 0);
        EXPECT_EQ(std::string(Buffer, Received > 0 ? Received : 0).rfind("HTTP/1.0 200 ok", 0), 0u);
        HttpTest_Close(&Connection);
    }
    EXPECT_EQ(LoggedAtLeast("TCP_TUNNEL/200", 2), 2u);
}

class NginxClientCertTest : public TlsPeersTest {
protected:
    void SetUp() override
    {
        TlsPeersTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!PlvNginx::Installed()) {
            if (PlvTest_InCi())
                FAIL() << PlvNginx::Program << " is missing";
            GTEST_SKIP() << PlvNginx::Program << " is missing";
        }
        Nginx.UseTls(Pki->Path("server.pem"), Pki->Path("server.key"), Pki->Path("ca.pem"));
        ASSERT_TRUE(Nginx.Start(Root()));
        std::ofstream(Nginx.Folder() + "/index.txt") << "served to a verified client\n";
    }
    void TearDown() override
    {
        Nginx.Stop();
        Switch(PLV_TRANSPORT_PRELOAD_CLIENT_CERT, FALSE);
        TlsPeersTest::TearDown();
    }

    PlvNginx Nginx;
};

TEST_F(NginxClientCertTest, ConfiguredCertificateIsVerified)
{
    {
        // Without a certificate nginx answers the request with its refusal.
        Exchange E(Nginx.Url());
        ASSERT_EQ(E.Run(), STATUS_SUCCESS);
        EXPECT_EQ(E.Status(), 400);
    }
    std::filesystem::create_directories(Root() + "/C");
    std::filesystem::copy_file(Pki->Path("client-ca.p12"), Root() + "/C/client.p12");
    strcpy(PlvPfxPath, "\\DosDevices\\C:\\client.p12");
    strcpy(PlvPfxPass, "secret");
    for (BOOLEAN Preload : {FALSE, TRUE}) {
        Switch(PLV_TRANSPORT_PRELOAD_CLIENT_CERT, Preload);
        Exchange E(Nginx.Url());
        ASSERT_EQ(E.Run(), STATUS_SUCCESS) << (int)Preload;
        EXPECT_EQ(E.Status(), 200);
        EXPECT_EQ(E.Body(), "served to a verified client\n");
    }
    // A certificate the server's authority did not issue is refused.
    std::filesystem::copy_file(Pki->Path("client.p12"), Root() + "/C/client.p12",
                               std::filesystem::copy_options::overwrite_existing);
    Exchange E(Nginx.Url());
    EXPECT_TRUE(E.Run() != STATUS_SUCCESS || E.Status() == 400);
}

TEST_F(NginxClientCertTest, UsersChoiceIsKeptForTheServer)
{
    PickedPem = Pki->Path("client-ca.pem");
    PickedKey = Pki->Path("client-ca.key");
    ClientCertQuestions = 0;
    PlvK2U.SSLCertQuery = PickClientCert;
    for (int Round = 0; Round < 2; Round++) {
        Exchange E(Nginx.Url());
        ASSERT_EQ(E.Run(), STATUS_SUCCESS) << Round;
        EXPECT_EQ(E.Status(), 200);
        EXPECT_EQ(E.Body(), "served to a verified client\n");
    }
    EXPECT_EQ(ClientCertQuestions, 1u);
    EXPECT_TRUE(std::filesystem::exists(Root() + "/C/Users/testuser/Cache/Certs/localhost@" +
                                        std::to_string(Nginx.Port()) + ".pk12"));
}

}
