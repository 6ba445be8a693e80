#include "httptest.h"

#include "certcache.h"
#include "pool.h"
#include "settings.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <cstdio>
#include <unistd.h>

namespace {

// A CONNECT proxy: logs each request head to a file (one request per
// block, ended by a line "--"), then answers by its mode and relays.
const char ProxyScript[] = R"PY(
import base64, socket, struct, sys, threading
port, mode, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
good = 'Basic ' + base64.b64encode(b'DOM\\puser:ppass').decode()

def pump(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

def head(c):
    data = b''
    while b'\r\n\r\n' not in data:
        d = c.recv(1)
        if not d:
            return None
        data += d
    with open(log, 'a') as f:
        f.write(data.decode() + '--\n')
    return data.decode()

def serve(c):
    while True:
        h = head(c)
        if h is None:
            c.close()
            return
        if mode == 'close':
            c.close()
            return
        if mode == 'refuse':
            c.sendall(b'HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n')
            c.close()
            return
        if mode in ('basic', 'basic10') and ('Proxy-Authorization: ' + good + '\r\n') not in h:
            version = 'HTTP/1.0' if mode == 'basic10' else 'HTTP/1.1'
            c.sendall((version + ' 407 Proxy Authentication Required\r\n'
                       'Proxy-Authenticate: Basic realm="plv"\r\nContent-Length: 5\r\n\r\nnope!').encode())
            continue
        if mode == 'ntlm':
            if 'Proxy-Authorization: NTLM TlRMTVNTUAAB' in h:
                challenge = (b'NTLMSSP\x00' + struct.pack('<IHHII', 2, 0, 0, 48, 0x00808201) +
                             bytes.fromhex('0123456789abcdef') + bytes(8) + struct.pack('<HHI', 0, 0, 48))
                c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM ' +
                          base64.b64encode(challenge) + b'\r\nContent-Length: 0\r\n\r\n')
                continue
            if 'Proxy-Authorization: NTLM TlRMTVNTUAAD' not in h:
                c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n'
                          b'Content-Length: 0\r\n\r\n')
                continue
        target = h.split(' ')[1]
        host, tport = target.rsplit(':', 1)
        up = socket.create_connection(('127.0.0.1', int(tport)))
        c.sendall(b'HTTP/1.0 200 Connection established\r\n\r\n' if mode == 'open10'
                  else b'HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n')
        threading.Thread(target=pump, args=(up, c), daemon=True).start()
        pump(c, up)
        return

ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', port))
ls.listen(8)
while True:
    c, _ = ls.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

class TlsProxyTest : public TlsDeviceTest {
protected:
    void SetUp() override
    {
        TlsDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access("/usr/bin/python3", X_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "python3 is missing";
            GTEST_SKIP() << "python3 is missing";
        }
        ASSERT_NO_FATAL_FAILURE(TrustTestCa());
        ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    }
    void TearDown() override
    {
        StopDevice();
        State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_TUNNEL_AUTH)] = FALSE;
        State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_TUNNEL_ASYNC)] = FALSE;
        PlvRootTest::TearDown();
    }

    void StartProxy(const std::string& Mode)
    {
        std::string Script = Root() + "/proxy.py";
        std::ofstream(Script) << ProxyScript;
        Log = Root() + "/proxy.log";
        ProxyPort = PlvTest_FreePort();
        ASSERT_TRUE(Proxy.Start({"/usr/bin/python3", Script, std::to_string(ProxyPort), Mode, Log}));
        ASSERT_TRUE(PlvTest_WaitForPort(ProxyPort, 10));
    }

    // The request heads the proxy received.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> Heads;
        std::string Text = PlvTest_ReadFile(Log);
        size_t At = 0, End;
        while ((End = Text.find("--\n", At)) != std::string::npos) {
            Heads.push_back(Text.substr(At, End - At));
            At = End + 3;
        }
        return Heads;
    }

    // Connects to the proxy and runs the tunnel and the handshake to the server.
    ULONG Handshake(HttpClientSocket* Connection, HttpAuthParams* Auth = nullptr)
    {
        HttpTestRequest Request(Server.Port());
        Request.SetProxy("http://127.0.0.1:" + std::to_string(ProxyPort) + "/");
        if (!HttpTest_Connect(Connection, ProxyPort))
            return 0;
        Connection->ReadTimeout.Seconds = 1;
        Connection->WriteTimeout.Seconds = 5;
        Connection->AuthParams = Auth;
        if (!HttpClientSocket_StartTls(Connection, &Request.Request))
            return 0;
        ULONG Result = HttpSocket_Handshake(Connection, "127.0.0.1");
        // The target lives no longer than this call.
        Connection->Tls->TunnelTarget = NULL;
        return Result;
    }

    std::string Get(HttpClientSocket* Connection)
    {
        const char Line[] = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(HttpSocket_Send(Connection, Line, sizeof Line - 1), (LONG)(sizeof Line - 1));
        char Buffer[256];
        LONG Received = 0;
        while (Received == 0)
            Received = HttpSocket_Recv(Connection, Buffer, sizeof Buffer, 0);
        return std::string(Buffer, Received > 0 ? Received : 0);
    }

    void Close(HttpClientSocket* Connection) { HttpTest_Close(Connection); }

    HttpAuthParams* ProxyCredentials()
    {
        HttpAuthParams* Auth = HttpAuthParams_New();
        AString_Assign(&Auth->Domain, "DOM", -1);
        AString_Assign(&Auth->User, "puser", -1);
        AString_Assign(&Auth->Password, "ppass", -1);
        return Auth;
    }

    void UseAuthTunnel() { State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_TUNNEL_AUTH)] = TRUE; }

    TlsTestServer Server;
    PlvPeerProcess Proxy;
    int ProxyPort = 0;
    std::string Log;
};

TEST_F(TlsProxyTest, SimpleTunnelCarriesTheHandshakeToTheTarget)
{
    for (const char* Mode : {"open", "open10"}) {
        Proxy.Stop();
        StartProxy(Mode);
        HttpClientSocket Connection;
        ASSERT_NE(Handshake(&Connection), 0u) << Mode;
        EXPECT_EQ(Get(&Connection).rfind("HTTP/1.0 200 ok", 0), 0u);
        Close(&Connection);
        auto Heads = Requests();
        ASSERT_EQ(Heads.size(), 1u);
        EXPECT_EQ(Heads[0], "CONNECT localhost:" + std::to_string(Server.Port()) +
                                " HTTP/1.1\r\nUser-Agent: LvOstra/4.2\r\n\r\n");
        std::remove(Log.c_str());
    }
}

TEST_F(TlsProxyTest, RefusedOrSilentProxyEndsTheTunnel)
{
    for (const char* Mode : {"refuse", "close", "basic"}) {
        Proxy.Stop();
        StartProxy(Mode);
        HttpClientSocket Connection;
        auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(Handshake(&Connection), 0u) << Mode;
        // A proxy that closed the connection is not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
        EXPECT_EQ(Connection.Tls->HandshakeStarted, 0);
        Close(&Connection);
    }
}

TEST_F(TlsProxyTest, AuthTunnelAnswersBasicChallengeOnTheSameConnection)
{
    UseAuthTunnel();
    StartProxy("basic");
    HttpClientSocket Connection;
    ASSERT_NE(Handshake(&Connection, ProxyCredentials()), 0u);
    EXPECT_EQ(Get(&Connection).rfind("HTTP/1.0 200 ok", 0), 0u);
    Close(&Connection);
    auto Heads = Requests();
    ASSERT_EQ(Heads.size(), 2u);
    EXPECT_EQ(Heads[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(Heads[1], "CONNECT localhost:" + std::to_string(Server.Port()) +
                            " HTTP/1.1\r\nUser-Agent: LvOstra/4.2\r\nProxy-Connection: keep-alive\r\n"
                            "Proxy-Authorization: Basic RE9NXHB1c2VyOnBwYXNz\r\n\r\n");
}

TEST_F(TlsProxyTest, AuthTunnelStopsWhenTheProxyWillNotKeepTheConnection)
{
    UseAuthTunnel();
    StartProxy("basic10");
    HttpClientSocket Connection;
    EXPECT_EQ(Handshake(&Connection, ProxyCredentials()), 0u);
    Close(&Connection);
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(TlsProxyTest, AuthTunnelGivesUpAfterThreeAttempts)
{
    UseAuthTunnel();
    StartProxy("basic");
    HttpAuthParams* Wrong = ProxyCredentials();
    AString_Free(&Wrong->Password);
    AString_Assign(&Wrong->Password, "wrong", -1);
    HttpClientSocket Connection;
    EXPECT_EQ(Handshake(&Connection, Wrong), 0u);
    Close(&Connection);
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(TlsProxyTest, AuthTunnelRunsTheNtlmHandshake)
{
    UseAuthTunnel();
    StartProxy("ntlm");
    HttpAuthParams* Auth = ProxyCredentials();
    AString_Assign(&Auth->Workstation, "COMPUTER", -1);
    HttpClientSocket Connection;
    ASSERT_NE(Handshake(&Connection, Auth), 0u);
    Close(&Connection);
    auto Heads = Requests();
    ASSERT_EQ(Heads.size(), 3u);
    EXPECT_NE(Heads[1].find("Proxy-Authorization: NTLM TlRMTVNTUAAB"), std::string::npos) << Heads[1];
    EXPECT_NE(Heads[2].find("Proxy-Authorization: NTLM TlRMTVNTUAAD"), std::string::npos) << Heads[2];
}

TEST_F(TlsProxyTest, AsyncTunnelAnswersChallengesAndRefusals)
{
    UseAuthTunnel();
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_TUNNEL_ASYNC)] = TRUE;
    struct Case {
        const char* Mode;
        bool Established;
        size_t Requests;
    };
    const Case Cases[] = {{"open", true, 1},   {"basic", true, 2},  {"ntlm", true, 3},
                          {"refuse", false, 1}, {"close", false, 1}};
    for (const Case& C : Cases) {
        Proxy.Stop();
        std::remove(Log.c_str());
        StartProxy(C.Mode);
        HttpAuthParams* Auth = ProxyCredentials();
        AString_Assign(&Auth->Workstation, "COMPUTER", -1);
        HttpClientSocket Connection;
        EXPECT_EQ(Handshake(&Connection, Auth) != 0, C.Established) << C.Mode;
        EXPECT_EQ(Connection.AsyncSocket, 0) << C.Mode;
        EXPECT_EQ(PSOCK_Record(Connection.Socket)->ControlBlock, nullptr);
        if (C.Established) {
            EXPECT_EQ(Get(&Connection).rfind("HTTP/1.0 200 ok", 0), 0u) << C.Mode;
        }
        Close(&Connection);
        EXPECT_EQ(Requests().size(), C.Requests) << C.Mode;
    }
}

TEST(TlsProxyReply, FieldsOfTheReplyHead)
{
    struct Case {
        const char* Text;
        ULONG Version;
        LONG Status;
        ULONG KeepAlive;
        ULONG ContentLength;
        const char* Method;
        const char* Challenge;
    };
    const Case Cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", 0x10001, 200, 1, 0, "", ""},
        {"HTTP/1.0 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n", 0x10000, 407, 0, 0, "NTLM", ""},
        {"HTTP/1.0 407 Auth\r\nproxy-connection: Keep-Alive\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
         "Content-Length: 12\r\n\r\n",
         0x10000, 407, 1, 12, "Basic", "realm=\"x\""},
        {"HTTP/1.1 407 Auth\r\nProxy-Connection: close\r\nProxy-Authenticate: NTLM TlRMTVNTUAAC\r\n"
         "\tAAAA\r\n\r\n",
         0x10001, 407, 1, 0, "NTLM", "TlRMTVNTUAAC AAAA"},
        {"HTTP/1.1 407 A\nProxy-Authenticate: Basic a\nProxy-Authenticate: NTLM b\n\n", 0x10001, 407, 1, 0, "NTLM",
         "b"},
        {"garbage", 0, 0, 0, 0, "", ""},
        {"", 0, 0, 0, 0, "", ""},
    };
    for (const Case& C : Cases) {
        ULONG Version, KeepAlive, ContentLength;
        LONG Status;
        AString Method, Challenge;
        AString_Init(&Method);
        AString_Init(&Challenge);
        ASSERT_TRUE(HttpProxy_ParseConnectReply(C.Text, (ULONG)strlen(C.Text), &Version, &Status, &KeepAlive,
                                                &ContentLength, &Challenge, &Method));
        EXPECT_EQ(Version, C.Version) << C.Text;
        EXPECT_EQ(Status, C.Status) << C.Text;
        EXPECT_EQ(KeepAlive, C.KeepAlive) << C.Text;
        EXPECT_EQ(ContentLength, C.ContentLength) << C.Text;
        EXPECT_EQ(std::string(Method.Buffer != NULL ? Method.Buffer : ""), C.Method) << C.Text;
        EXPECT_EQ(std::string(Challenge.Buffer != NULL ? Challenge.Buffer : ""), C.Challenge) << C.Text;
        AString_Free(&Method);
        AString_Free(&Challenge);
    }
}

// The user TESTUSER logged on with the network domain NET.
class ProxyCredentialsTest : public TlsDeviceTest {
protected:
    void SetUp() override
    {
        TlsDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(AddTestUser(u"NET"));
    }
    void TearDown() override
    {
        StopDevice();
        PlvRootTest::TearDown();
    }
};

TEST_F(ProxyCredentialsTest, ComeFromTheUsersLogonIdentity)
{
    TlsTestRequest Request(443);
    HttpClientSocket Connection = {};
    Connection.Socket = 77;
    Connection.Tls = Request.NewSession(0x303);
    ASSERT_NE(Connection.Tls, nullptr);
    struct Case {
        ULONG GeneralOptions;
        ULONG AdminOptions;
        const char* Domain;
        const char* User;
    };
    const Case Cases[] = {{0, 0, "WKS", "testuser"},
                          {PLV_GENERAL_NET_DOMAIN_FIRST, 0, "NET", "testuser"},
                          {0, PLV_ADMIN_NO_STORED_PROXY_CREDS, "", ""}};
    for (const Case& C : Cases) {
        PlvGeneralOptions = C.GeneralOptions;
        PlvAdminOptions = C.AdminOptions;
        ASSERT_EQ(HttpProxy_LoadStoredCredentials(&Connection, NULL), STATUS_SUCCESS);
        HttpAuthParams* P = Connection.AuthParams;
        EXPECT_EQ(std::string(P->Domain.Buffer != NULL ? P->Domain.Buffer : ""), C.Domain);
        EXPECT_EQ(std::string(P->User.Buffer != NULL ? P->User.Buffer : ""), C.User);
        EXPECT_EQ(P->ConnectionId, 77u);
        EXPECT_EQ(std::string(P->UserKey.Name), "TESTUSER");
        HttpAuthParams_Release(P);
        Connection.AuthParams = NULL;
    }
    PlvGeneralOptions = 0;
    PlvAdminOptions = 0;

    ANSI_STRING Method, Challenge;
    RtlInitAnsiString(&Method, "Basic");
    RtlInitAnsiString(&Challenge, "realm=\"x\"");
    AString Value;
    AString_Init(&Value);
    ASSERT_EQ(HttpProxy_GetCredentials(&Connection, &Method, &Challenge, &Value), STATUS_SUCCESS);
    // WKS\testuser:pw
    EXPECT_STREQ(Value.Buffer, "Basic V0tTXHRlc3R1c2VyOnB3");
    EXPECT_EQ(std::string(Connection.AuthParams->Workstation.Buffer), "PC1");
    AString_Free(&Value);
    RtlInitAnsiString(&Method, "Digest");
    EXPECT_EQ(HttpProxy_GetCredentials(&Connection, &Method, &Challenge, &Value), STATUS_INTERNAL_ERROR);
    HttpAuthParams_Release(Connection.AuthParams);
    TlsSession_Free(Connection.Tls);

    SysUser_FreeAll(&State);
    Connection.AuthParams = NULL;
    Connection.Tls = Request.NewSession(0x303);
    EXPECT_EQ(HttpProxy_LoadStoredCredentials(&Connection, NULL), STATUS_NOT_FOUND);
    HttpAuthParams_Release(Connection.AuthParams);
    TlsSession_Free(Connection.Tls);
}

}
