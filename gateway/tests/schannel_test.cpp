// The gateway's TLS context: host parsing, the security texts, and the
// handshake, records and close notification against openssl s_server over
// a socket of the gateway.
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/transport/httpsocket.h"
#include "gateway/transport/schannelcontext.h"
#include "support/servercerttrust.h"
#include "switchingserver.h"

#include "crypt/cryptuitest.h"
#include "crypt/tests/certpki.h"
#include "nt/nttest.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/wstring.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A connection socket whose plaintext the test collects.
class RecordingSocket : public CHttpSocket {
public:
    RecordingSocket() : CHttpSocket(NULL, NULL, NULL) {}
    void ProcessData(const char* data, DWORD length) override { Plain.append(data, length); }
    std::string Plain;
};

// Bytes s_server passes on as they are: digits and line ends.
std::string Payload(size_t Size, char Seed)
{
    std::string Text(Size, '0');
    for (size_t i = 0; i < Size; i++)
        Text[i] = i % 61 == 60 ? '\n' : (char)('0' + (Seed + i) % 10);
    return Text;
}

TEST(SchannelTextTest, ParseHostPortTakesTheHostAndAnExplicitPort)
{
    struct Case {
        const WCHAR* Url;
        int Result;
        const char* Host;
        int Port;
    } Cases[] = {
        {u"https://server:8443/lvweb/x", 1, "server", 8443},
        {u"https://server/lvweb/x", 1, "server", 443},
        {u"https://server", 1, "server", 443},
        {u"http://proxy.example:3128", 1, "proxy.example", 3128},
        {u"https://server:/x", 1, "server", 443},
        {u"https://server:abc/x", 1, "server", 443},
        {u"https://server:65535/", 1, "server", 65535},
        {u"https://server:0/", 0, nullptr, 443},
        {u"https://server:65536/", 0, nullptr, 443},
        {u"https://server:99999999999/", 0, nullptr, 443},
        {u"proxy.example:3128", 0, nullptr, 443},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Host != nullptr ? C.Host : "refused");
        int Port = 443;
        char* Host = nullptr;
        EXPECT_EQ(ParseHostPort(&Port, &Host, C.Url), C.Result);
        EXPECT_EQ(Port, C.Port);
        if (C.Host != nullptr) {
            ASSERT_NE(Host, nullptr);
            EXPECT_STREQ(Host, C.Host);
        } else {
            EXPECT_EQ(Host, nullptr);
        }
        free(Host);
    }
}

TEST(SchannelTextTest, EachSecurityStatusHasItsText)
{
    struct Case {
        DWORD Status;
        UINT Id;
        const WCHAR* Text;
    } Cases[] = {
        {(DWORD)SEC_I_INCOMPLETE_CREDENTIALS, 2595,
         u"SEC_I_INCOMPLETE_CREDENTIALS\r\n\r\nFür den Server wird ein digitales Zertifikat benötigt, mit dem der "
         u"aktuelle Benutzer als gültiger Benutzer identifiziert wird."},
        {(DWORD)SEC_E_INCOMPLETE_MESSAGE, 2592, u"SEC_E_INCOMPLETE_MESSAGE"},
        {(DWORD)SEC_E_NOT_OWNER, 2583, u"SEC_E_NOT_OWNER"},
        {CRYPT_E_NOT_FOUND, 2580, u"CRYPT_E_NOT_FOUND"},
        {CERT_E_UNTRUSTEDROOT, 2604,
         u"CERT_E_UNTRUSTEDROOT\r\n\r\nEs konnte keine sichere Verbindung zum Server aufgebaut werden, weil das "
         u"Serverzertifikat keinem vertrauenswürdigen Stammzertifikat zugeordnet ist."},
        {CERT_E_CN_NO_MATCH, 2610,
         u"CERT_E_CN_NO_MATCH\r\n\r\nEs konnte keine sichere Verbindung zum Server aufgebaut werden, weil der Name "
         u"des Serverzertifikats nicht bestätigt werden konnte."},
        {CERT_E_WRONG_USAGE, 2611, u"CERT_E_WRONG_USAGE"},
        {(DWORD)SEC_E_ALGORITHM_MISMATCH, 2612, u"SECURITY_UNKNOWN_ERROR"},
        {0, 2612, u"SECURITY_UNKNOWN_ERROR"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Id);
        EXPECT_EQ(SecurityStatusToStringId(C.Status), C.Id);
        WString Text;
        ASSERT_TRUE(Text.LoadResourceText(GetModuleHandleW(NULL), C.Id));
        EXPECT_EQ(std::u16string(Text.GetText()), std::u16string(C.Text));
    }
}

class SchannelContextTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!Pki.Ready() || access(PlvOpensslServer::Program, X_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "the openssl tool is missing";
            GTEST_SKIP() << "the openssl tool is missing";
        }
        WSADATA Data;
        ASSERT_EQ(WSAStartup(0x0202, &Data), 0);
        Request = LvComPtr_Make<CClientRequest>();
    }
    void TearDown() override
    {
        Request.Reset();
        GatewayApp.Log().Init(NULL);
        PlvRootTest::TearDown();
    }

    bool StartServer(const std::vector<std::string>& Options, const std::string& Name = "server")
    {
        return Server.Start(Root(), Pki.Path(Name + ".pem"), Pki.Path(Name + ".key"), Options);
    }

    // The gateway log on, into C:\logs\Gateway; what it holds.
    void EnableLog()
    {
        // The log keeps its file's name from test to test: its folder is made
        // here.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\logs\\Gateway", NULL));
        RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
            .SetString(u"C:\\logs", u"LogFolder");
        LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
        GatewayApp.Log().Init(&m_logOptions);
        ASSERT_TRUE(GatewayApp.Log().IsEnabled());
    }
    std::string Logged() const
    {
        std::string Text;
        for (const auto& File : std::filesystem::directory_iterator(Root() + "/C/logs/Gateway"))
            Text += PlvTest_ReadFile(File.path().string());
        return Text;
    }
    GatewayOptions m_logOptions;

    // The test authority in the user's ROOT store.
    void TrustTestAuthority()
    {
        std::string Ca = Pki.Der("ca");
        PCCERT_CONTEXT Authority =
            CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Ca.data(), (DWORD)Ca.size());
        HCERTSTORE Roots = CertOpenSystemStoreW(0, u"ROOT");
        ASSERT_NE(Roots, nullptr);
        ASSERT_TRUE(CertAddCertificateContextToStore(Roots, Authority, CERT_STORE_ADD_NEW, NULL));
        CertCloseStore(Roots, 0);
        CertFreeCertificateContext(Authority);
    }

    // The context for https://<Host>:<port>/ and the socket connected
    // (by default to s_server).
    void Open(SchannelContext& Context, RecordingSocket& Socket, int PortNumber = 0,
              const std::string& Host = "localhost")
    {
        std::string Port = std::to_string(PortNumber != 0 ? PortNumber : Server.Port());
        std::string Text = "https://" + Host + ":" + Port + "/";
        std::u16string Url(Text.begin(), Text.end());
        ASSERT_TRUE(Request->Url.Assign(Url.c_str()));
        ASSERT_EQ(Context.Init(Request.Get()), 1) << std::hex << Context.GetStatus();
        Socket.m_hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in To = {};
        To.sin_family = AF_INET;
        To.sin_port = htons((u_short)(PortNumber != 0 ? PortNumber : Server.Port()));
        To.sin_addr.s_addr = inet_addr("127.0.0.1");
        ASSERT_EQ(connect(Socket.m_hSocket, (const sockaddr*)&To, sizeof To), 0);
    }

    // What the socket has received: all of it, or one byte at a time.
    bool ReceiveMore(RecordingSocket& Socket, std::string* Buffer, bool OneByte)
    {
        char Bytes[65536];
        int N = Socket.Receive(Bytes, OneByte ? 1 : (int)sizeof Bytes, 0);
        if (N <= 0)
            return false;
        Buffer->append(Bytes, (size_t)N);
        return true;
    }

    // The handshake as the secure sockets run it: every step over all
    // bytes kept, the bytes a step reports as extra moved to the front. A
    // new handshake the server asked for starts with a step over nothing.
    int Handshake(SchannelContext& Context, RecordingSocket& Socket, bool OneByte, bool Again = false)
    {
        BYTE* Token = nullptr;
        DWORD Length = 0;
        if (!Again) {
            HRESULT Started = Context.InitiateHandshake(&Token, &Length);
            if (Started != 0)
                return Started;
            EXPECT_TRUE(Socket.SendAll(Token, Length));
            Context.FreeToken(Token);
        }
        std::string Buffer;
        bool Wait = !Again;
        for (int Steps = 0; Steps < 100000; Steps++) {
            if (Wait && !ReceiveMore(Socket, &Buffer, OneByte))
                return E_ABORT;
            DWORD Extra = 0;
            int Result =
                Context.HandshakeStep((DWORD)Buffer.size(), (const BYTE*)Buffer.data(), &Token, &Length, &Extra);
            // The server wants a certificate: the user's choice, then the
            // same bytes again.
            if (Result == E_NOTIMPL && Context.GetStatus() == (DWORD)SEC_I_INCOMPLETE_CREDENTIALS) {
                CredentialRequests++;
                Selection = Context.SelectClientCertificate();
                if (Selection != 0)
                    return Result;
                Wait = false;
                continue;
            }
            if (Result == SchannelHandshake_Failed) {
                Socket.SendAll(Token, Length);
                Context.FreeToken(Token);
                return Result;
            }
            if (Result < 0)
                return Result;
            if (Extra != 0)
                Buffer.erase(0, Buffer.size() - Extra);
            Wait = Extra == 0;
            if (Result == SchannelHandshake_NeedData || Result == SchannelHandshake_Incomplete) {
                if (Result == SchannelHandshake_NeedData)
                    Buffer.clear();
                Context.FreeToken(Token);
                continue;
            }
            if (Token != nullptr) {
                EXPECT_TRUE(Socket.SendAll(Token, Length));
            }
            Context.FreeToken(Token);
            if (Result == SchannelHandshake_Complete)
                return Result;
            if (Extra == 0)
                Buffer.clear();
            Wait = true;
        }
        return E_FAIL;
    }

    const CertTestPki& Pki = CertTestPki::Get();
    PlvOpensslServer Server;
    LvComPtr<CClientRequest> Request;
    int CredentialRequests = 0;
    HRESULT Selection = -1;
};

TEST_F(SchannelContextTest, InitTakesTheHostsOfTheRequest)
{
    ASSERT_TRUE(Request->Url.Assign(u"https://docs.example:8443/lvweb/"));
    ASSERT_TRUE(Request->Proxy.Assign(u"http://proxy.example:3128"));
    SchannelContext Context;
    ASSERT_EQ(Context.Init(Request.Get()), 1);
    EXPECT_STREQ(Context.ServerHost(), "docs.example");
    EXPECT_EQ(Context.ServerPort(), 8443);
    EXPECT_STREQ(Context.ProxyHost(), "proxy.example");
    EXPECT_EQ(Context.ProxyPort(), 3128);
    EXPECT_TRUE(Context.IsProxied());
    EXPECT_EQ(Context.UseClientCert(), 2u);

    // A proxy setting needs its scheme.
    SchannelContext Bare;
    ASSERT_TRUE(Request->Proxy.Assign(u"proxy.example:3128"));
    EXPECT_EQ(Bare.Init(Request.Get()), 0);
    EXPECT_EQ(Bare.GetStatus(), (DWORD)E_OUTOFMEMORY);
}

// Without SSLProtocol the context offers TLS 1.2 and later: a server of
// TLS 1.0 alone is refused; the value that asks for TLS 1.0 reaches it,
// and the log says so.
TEST_F(SchannelContextTest, OlderProtocolsOnlyWhenTheSettingAsksForThem)
{
    ASSERT_NO_FATAL_FAILURE(EnableLog());
    for (bool Explicit : {false, true}) {
        SCOPED_TRACE(Explicit ? "SSLProtocol 0xA80" : "no SSLProtocol");
        if (Explicit)
            LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"SSLProtocol", 0xA80);
        ASSERT_TRUE(StartServer({"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}));
        SchannelContext Context;
        EXPECT_EQ(Context.EnabledProtocols(), Explicit ? 0xA80u : 0x2800u);
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
        int Result = Handshake(Context, Socket, false);
        EXPECT_EQ(Logged().find("SSLProtocol=A80 enables protocols older than TLS 1.2") != std::string::npos,
                  Explicit);
        if (Explicit) {
            EXPECT_EQ(Result, SchannelHandshake_Complete);
        } else {
            EXPECT_TRUE(Result == SchannelHandshake_Failed || Result < 0) << Result;
            EXPECT_EQ(Context.GetStatus(), (DWORD)SEC_E_UNSUPPORTED_FUNCTION);
        }
        Server.Stop();
    }
}

// The handshake fed one byte at a time and whole; then a message past
// the largest record both ways, and the close notification.
TEST_F(SchannelContextTest, HandshakeOnSplitInputThenRecordsAndClose)
{
    for (bool OneByte : {true, false}) {
        SCOPED_TRACE(OneByte ? "one byte at a time" : "whole");
        ASSERT_TRUE(StartServer({"-tls1_3"}));
        SchannelContext Context;
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
        ASSERT_EQ(Handshake(Context, Socket, OneByte), SchannelHandshake_Complete);

        std::string Up = Payload(40000, 5);
        ASSERT_EQ(Context.EncryptAndSend((DWORD)Up.size(), &Socket, (const BYTE*)Up.data()), 0);
        EXPECT_TRUE(Server.WaitForOutput(Up, 10));

        std::string Down = Payload(30000, 2);
        ASSERT_TRUE(Server.Send(Down));
        for (int Rounds = 0; Socket.Plain.size() < Down.size() && Rounds < 10000; Rounds++) {
            int Result = Context.ReadAndDecrypt(&Socket);
            ASSERT_GE(Result, 0) << std::hex << Context.GetStatus();
            if (Result == SchannelRead_Done && Socket.Plain.size() < Down.size())
                Sleep(5);
        }
        EXPECT_EQ(Socket.Plain, Down);

        ASSERT_EQ(Context.Shutdown(&Socket), 0);
        EXPECT_TRUE(Server.WaitForOutput("CONNECTION CLOSED", 10));
        Server.Stop();
    }
}

// Two records as they came, the second cut 10 bytes in: the first one's
// plaintext is handed on and the 10 bytes wait for the rest.
TEST_F(SchannelContextTest, BytesOfTheNextRecordStayPending)
{
    ASSERT_TRUE(StartServer({"-tls1_2", "-no_ticket"}));
    SchannelContext Context;
    RecordingSocket Socket;
    ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
    ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete);
    ASSERT_EQ(Context.PendingLength(), 0u);

    // Two records: the second is written once the first has arrived.
    std::string First = Payload(700, 1), Second = Payload(300, 4), Raw;
    auto RecordEnd = [&Raw](size_t At) {
        return Raw.size() >= At + 5 ? At + 5 + (((size_t)(BYTE)Raw[At + 3] << 8) | (BYTE)Raw[At + 4]) : SIZE_MAX;
    };
    ASSERT_TRUE(Server.Send(First));
    while (RecordEnd(0) > Raw.size())
        ASSERT_TRUE(ReceiveMore(Socket, &Raw, false));
    size_t Cut = RecordEnd(0);
    ASSERT_TRUE(Server.Send(Second));
    while (RecordEnd(Cut) > Raw.size())
        ASSERT_TRUE(ReceiveMore(Socket, &Raw, false));

    ASSERT_TRUE(Context.AppendPending((const BYTE*)Raw.data(), (DWORD)Cut + 10));
    EXPECT_EQ(Context.DecryptPending(&Socket), 1);
    EXPECT_EQ(Socket.Plain, First);
    EXPECT_EQ(Context.PendingLength(), 10u);

    ASSERT_TRUE(Context.AppendPending((const BYTE*)Raw.data() + Cut + 10, (DWORD)(Raw.size() - Cut - 10)));
    EXPECT_EQ(Context.DecryptPending(&Socket), 0);
    EXPECT_EQ(Socket.Plain, First + Second);
    EXPECT_EQ(Context.PendingLength(), 0u);
}

// s_server asks for a new handshake and writes on at once: the records
// behind the request are decrypted under the old keys, the request is
// reported with them, and the data after the new handshake arrives.
TEST_F(SchannelContextTest, RecordsBehindARenegotiationRequestAreNotLost)
{
    ASSERT_NO_FATAL_FAILURE(TrustTestAuthority());
    ASSERT_TRUE(StartServer({"-tls1_2"}));
    SchannelContext Context;
    RecordingSocket Socket;
    ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
    ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete);
    ASSERT_EQ(Context.VerifyServerCertificate(), 0) << std::hex << Context.GetStatus();

    std::string Behind = Payload(2000, 3), After = Payload(4000, 8);
    // The request has come once its record is there to read; s_server
    // reads its input on only then.
    ASSERT_TRUE(Server.Send("R\n"));
    u_long Waiting = 0;
    for (int Rounds = 0; Waiting == 0 && Rounds < 2000; Rounds++) {
        Sleep(5);
        ASSERT_TRUE(Socket.IOCtl(FIONREAD, &Waiting));
    }
    ASSERT_TRUE(Server.Send(Behind));
    for (int Rounds = 0; Waiting < Behind.size() && Rounds < 2000; Rounds++) {
        Sleep(5);
        ASSERT_TRUE(Socket.IOCtl(FIONREAD, &Waiting));
    }
    int Result = Context.ReadAndDecrypt(&Socket);
    EXPECT_EQ(Socket.Plain, Behind);
    ASSERT_EQ(Result, SchannelRead_Renegotiate);
    ASSERT_EQ(Handshake(Context, Socket, false, true), SchannelHandshake_Complete) << std::hex << Context.GetStatus();
    EXPECT_GE(Context.DecryptPending(&Socket), 0);
    // The same certificate again.
    EXPECT_EQ(Context.VerifyServerCertificate(), 0) << std::hex << Context.GetStatus();

    ASSERT_TRUE(Server.Send(After));
    for (int Rounds = 0; Socket.Plain.size() < Behind.size() + After.size() && Rounds < 2000; Rounds++) {
        Sleep(5);
        ASSERT_GE(Context.ReadAndDecrypt(&Socket), 0) << std::hex << Context.GetStatus();
    }
    EXPECT_EQ(Socket.Plain, Behind + After);
    std::string Up = "27182818\n";
    ASSERT_EQ(Context.EncryptAndSend((DWORD)Up.size(), &Socket, (const BYTE*)Up.data()), 0);
    EXPECT_TRUE(Server.WaitForOutput("27182818", 10));
}

// The server's certificate judged after the handshake: trusted, or each
// fault alone, tolerated by its option only where the machine allows it,
// and every tolerance logged with the host.
TEST_F(SchannelContextTest, TheServerCertificateIsCheckedWithTheTolerancesThePolicyAllows)
{
    struct Case {
        const char* What;
        const char* Certificate;
        int Days;             // the clock moved on
        DWORD Option;         // the tolerance switched on
        bool IgnoreServerCert;
        bool Forbidden;       // the machine keeps the leniencies off
        DWORD Status;         // 0: accepted
        const char* Line;
    } Cases[] = {
        {"trusted", "server", 0, 0, false, false, 0, "Certificate chain validated"},
        {"unknown authority", "unknown", 0, 0, false, false, CERT_E_UNTRUSTEDROOT, nullptr},
        {"unknown authority tolerated", "unknown", 0, 0x10000, false, false, 0,
         "SecureSession.AcceptTempServerCert on. Ignoring warning CERT_E_UNTRUSTEDROOT..."},
        {"unknown authority, tolerance forbidden", "unknown", 0, 0x10000, false, true, CERT_E_UNTRUSTEDROOT, nullptr},
        {"other name", "othername", 0, 0, false, false, CERT_E_CN_NO_MATCH, nullptr},
        {"other name tolerated", "othername", 0, 0x20000, false, false, 0,
         "SecureSession.IgnoreCnNoMatch on. Ignoring warning CERT_E_CN_NO_MATCH..."},
        {"other name, tolerance forbidden", "othername", 0, 0x20000, false, true, CERT_E_CN_NO_MATCH, nullptr},
        {"expired", "short", 2, 0, false, false, CERT_E_EXPIRED, nullptr},
        {"expired tolerated", "short", 2, 0x8000, false, false, 0,
         "SecureSession.IgnoreCertExpiration on. Ignoring warning CERT_E_EXPIRED..."},
        {"expired, tolerance forbidden", "short", 2, 0x8000, false, true, CERT_E_EXPIRED, nullptr},
        {"a tolerance for another fault", "othername", 0, 0x10000, false, false, CERT_E_CN_NO_MATCH, nullptr},
        {"check skipped", "unknown", 0, 0, true, false, 0,
         "SecureSession.IgnoreServerCert on. Ignoring server certificate..."},
        {"check skipped, forbidden", "unknown", 0, 0, true, true, CERT_E_UNTRUSTEDROOT, nullptr},
    };
    ASSERT_NO_FATAL_FAILURE(EnableLog());
    ASSERT_NO_FATAL_FAILURE(TrustTestAuthority());
    const WCHAR Machine[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        RegistryKey(HKEY_LOCAL_MACHINE, Machine).SetDword(u"SecureSession.ForbidLeniency", C.Forbidden ? 1 : 0);
        LVClientRegistryKey(u"LvOstra\\Settings")
            .SetDword(u"SecureSession.IgnoreServerCert", C.IgnoreServerCert ? 1 : 0);
        for (DWORD Bit : {0x8000u, 0x10000u, 0x20000u})
            GatewayApp.Options().Change(Bit, Bit == C.Option);
        // The server sends its authority along, as servers do.
        std::string Chain = Pki.Path(std::string(C.Certificate) == "unknown" ? "other-ca.pem" : "ca.pem");
        ASSERT_TRUE(StartServer({"-tls1_2", "-cert_chain", Chain}, C.Certificate));
        SchannelContext Context;
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
        ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete);
        size_t Before = Logged().size();
        NtTest_SetClockOffset((LONGLONG)C.Days * 86400 * 10000000);
        HRESULT Verdict = Context.VerifyServerCertificate();
        NtTest_SetClockOffset(0);
        std::string Log = Logged().substr(Before);
        if (C.Status == 0) {
            EXPECT_EQ(Verdict, 0) << std::hex << Context.GetStatus();
            EXPECT_NE(Log.find(C.Line), std::string::npos) << Log;
            std::string Host = "localhost:" + std::to_string(Server.Port());
            if (C.Option != 0 || C.IgnoreServerCert) {
                EXPECT_NE(Log.find(Host), std::string::npos) << Log;
            }
        } else {
            EXPECT_EQ(Verdict, E_FAIL);
            EXPECT_EQ(Context.GetStatus(), C.Status);
            EXPECT_EQ(Log.find("Ignoring"), std::string::npos) << Log;
            char Failure[64];
            snprintf(Failure, sizeof Failure, " (Error Code %X)", (unsigned)C.Status);
            EXPECT_NE(Log.find("Certificate verification failed: CERT_E_"), std::string::npos) << Log;
            EXPECT_NE(Log.find(Failure), std::string::npos) << Log;
        }
        Server.Stop();
    }
    for (DWORD Bit : {0x8000u, 0x10000u, 0x20000u})
        GatewayApp.Options().Change(Bit, 0);
}

// A certificate of an unknown authority that the person trusted for its
// server (after the gateway refused it) passes there alone: the same
// certificate on another port and a certificate for another name are
// still refused, and a refusal for another name is nothing to trust.
TEST_F(SchannelContextTest, ACertificateThePersonTrustedPassesForItsServerAlone)
{
    ASSERT_NO_FATAL_FAILURE(EnableLog());
    ASSERT_NO_FATAL_FAILURE(TrustTestAuthority());
    // The verdict on the server at Port: 0 accepted, else the status.
    auto Verdict = [&](int Port) {
        SchannelContext Context;
        RecordingSocket Socket;
        Open(Context, Socket, Port);
        EXPECT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete);
        return Context.VerifyServerCertificate() == 0 ? 0u : Context.GetStatus();
    };
    auto Trust = [](int Port) {
        std::string Url = "https://localhost:" + std::to_string(Port) + "/";
        return ServerCertTrust_TrustRefused(std::u16string(Url.begin(), Url.end()).c_str());
    };
    const std::vector<std::string> Unknown = {"-tls1_2", "-cert_chain", Pki.Path("other-ca.pem")};
    ASSERT_TRUE(StartServer(Unknown, "unknown"));
    PlvOpensslServer Same;
    ASSERT_TRUE(Same.Start(Root(), Pki.Path("unknown.pem"), Pki.Path("unknown.key"), Unknown));
    EXPECT_EQ(Verdict(Server.Port()), (DWORD)CERT_E_UNTRUSTEDROOT);
    ASSERT_EQ(Trust(Server.Port()), S_OK);
    size_t Before = Logged().size();
    EXPECT_EQ(Verdict(Server.Port()), 0u);
    EXPECT_NE(Logged().find("Server certificate trusted by the user for localhost:" + std::to_string(Server.Port()),
                            Before),
              std::string::npos);
    EXPECT_EQ(Verdict(Same.Port()), (DWORD)CERT_E_UNTRUSTEDROOT) << "the same certificate on another port";
    Same.Stop();
    Server.Stop();

    ASSERT_TRUE(StartServer({"-tls1_2", "-cert_chain", Pki.Path("ca.pem")}, "othername"));
    EXPECT_EQ(Verdict(Server.Port()), (DWORD)CERT_E_CN_NO_MATCH);
    EXPECT_EQ(Trust(Server.Port()), S_FALSE) << "a name mismatch is never noted for trust";
    EXPECT_EQ(Verdict(Server.Port()), (DWORD)CERT_E_CN_NO_MATCH);
    Server.Stop();
}

// A server that shows another certificate in a new handshake is refused,
// though that certificate would pass on its own.
TEST_F(SchannelContextTest, TheCertificateMustNotChangeInANewHandshake)
{
    ASSERT_NO_FATAL_FAILURE(EnableLog());
    ASSERT_NO_FATAL_FAILURE(TrustTestAuthority());
    SwitchingServer Switching;
    ASSERT_TRUE(Switching.Start(Pki.Path("server"), Pki.Path("short")));
    SchannelContext Context;
    RecordingSocket Socket;
    ASSERT_NO_FATAL_FAILURE(Open(Context, Socket, Switching.Port()));
    ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete);
    ASSERT_EQ(Context.VerifyServerCertificate(), 0) << std::hex << Context.GetStatus();
    int Result = SchannelRead_Done;
    for (int Rounds = 0; Result != SchannelRead_Renegotiate && Rounds < 2000; Rounds++) {
        Sleep(5);
        Result = Context.ReadAndDecrypt(&Socket);
        ASSERT_GE(Result, 0) << std::hex << Context.GetStatus();
    }
    ASSERT_EQ(Handshake(Context, Socket, false, true), SchannelHandshake_Complete) << std::hex << Context.GetStatus();
    EXPECT_EQ(Context.VerifyServerCertificate(), E_FAIL);
    EXPECT_EQ(Context.GetStatus(), (DWORD)SEC_E_WRONG_PRINCIPAL);
    EXPECT_NE(Logged().find("changed in a new handshake"), std::string::npos);

    // The second certificate alone passes.
    SchannelContext Fresh;
    ASSERT_TRUE(StartServer({"-tls1_2"}, "short"));
    RecordingSocket Other;
    ASSERT_NO_FATAL_FAILURE(Open(Fresh, Other));
    ASSERT_EQ(Handshake(Fresh, Other, false), SchannelHandshake_Complete);
    EXPECT_EQ(Fresh.VerifyServerCertificate(), 0) << std::hex << Fresh.GetStatus();
    Socket.CloseHandle();
}

// A server that insists on a client certificate: the user is asked, picks
// his certificate from MY, the handshake completes with it, and the choice
// is kept for the host, so the next connection needs no prompt. With
// UseClientCert 0 nobody is asked and the handshake fails; a user who says
// no is not shown his certificates.
TEST_F(SchannelContextTest, TheUsersChosenCertificateAnswersTheServer)
{
    ASSERT_NO_FATAL_FAILURE(Pki.AddToMy("client"));
    ASSERT_NO_FATAL_FAILURE(Pki.AddToMy("foreignclient"));
    ASSERT_TRUE(StartServer({"-tls1_2", "-Verify", "1", "-CAfile", Pki.Path("ca.pem")}));
    {
        Win32Test_AnswerMessageBox(IDOK, u"digitales Zertifikat");
        CryptUiTest_Choose(u"Plv Test User");
        SchannelContext Context;
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
        ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete) << std::hex << Context.GetStatus();
        EXPECT_EQ(CredentialRequests, 1);
        EXPECT_EQ(Selection, 0);
        std::string Up = "1414\n";
        ASSERT_EQ(Context.EncryptAndSend((DWORD)Up.size(), &Socket, (const BYTE*)Up.data()), 0);
        EXPECT_TRUE(Server.WaitForOutput("1414", 10));
        EXPECT_NE(Server.Output().find("Plv Test User"), std::string::npos);
        std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_NE(Boxes[0].Text.find(u"Webserver 'localhost'"), std::u16string::npos);
        EXPECT_EQ(Boxes[0].Type, (UINT)(MB_OKCANCEL | MB_ICONWARNING | MB_TOPMOST));
        // The server named only the test authority: the foreign one is not offered.
        auto Shown = CryptUiTest_Selections();
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0].Offered, (std::vector<std::u16string>{u"Plv Test User"}));
    }
    Server.Stop();

    // The choice was kept: the next connection sends it at once.
    ASSERT_TRUE(StartServer({"-tls1_2", "-Verify", "1", "-CAfile", Pki.Path("ca.pem")}));
    {
        CredentialRequests = 0;
        SchannelContext Context;
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket));
        ASSERT_NE(Context.CertificateSettings(), nullptr);
        ASSERT_EQ(Handshake(Context, Socket, false), SchannelHandshake_Complete) << std::hex << Context.GetStatus();
        EXPECT_EQ(CredentialRequests, 0);
        EXPECT_EQ(Win32Test_MessageBoxes().size(), 1u);
    }
    Server.Stop();
    // Another name of the server has no choice kept.

    struct Case {
        const char* What;
        DWORD UseClientCert;
        int Answer;    // 0: no box
        HRESULT Selection;
    } Cases[] = {
        {"UseClientCert 0", 0, 0, E_NOTIMPL},
        {"the user says no", 2, IDCANCEL, 2},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network")
            .SetDword(u"UseClientCert", C.UseClientCert);
        size_t Boxes = Win32Test_MessageBoxes().size(), Offers = CryptUiTest_Selections().size();
        if (C.Answer != 0)
            Win32Test_AnswerMessageBox(C.Answer, u"digitales Zertifikat");
        ASSERT_TRUE(StartServer({"-tls1_2", "-Verify", "1", "-CAfile", Pki.Path("ca.pem")}));
        SchannelContext Context;
        RecordingSocket Socket;
        ASSERT_NO_FATAL_FAILURE(Open(Context, Socket, 0, "127.0.0.1"));
        EXPECT_EQ(Context.CertificateSettings(), nullptr);
        EXPECT_EQ(Handshake(Context, Socket, false), E_NOTIMPL);
        EXPECT_EQ(Selection, C.Selection);
        EXPECT_EQ(Win32Test_MessageBoxes().size(), Boxes + (C.Answer != 0 ? 1 : 0));
        EXPECT_EQ(CryptUiTest_Selections().size(), Offers);
        Server.Stop();
    }
}

}  // namespace
