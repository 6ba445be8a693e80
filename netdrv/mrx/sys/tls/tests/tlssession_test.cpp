/*
 * Runs real TLS handshakes from the driver's session code against local test servers and checks
 * which certificates are accepted, which versions are offered and what gets logged. A test starts
 * a server, prepares the trust state by TrustPlain or by a canned user-mode answer, then calls
 * Handshake and inspects the link, the session and the recorded queries. Queries, Answer, the
 * collected log text and the Plv settings are globals, so a test depends on the values they hold
 * when its handshake begins. Session details are read before TlsTest_Close, after which the same
 * connection object can be used for another handshake.
 */
#include "tlstest.h"

#include "certcache.h"
#include "eventlog.h"
#include "settings.h"
#include "tlscert.h"
#include "pool.h"

#include "nt/nttest.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

struct QueryRecord {
    ULONG Reason;
    std::string Host;
    std::string Name;
    std::string Data;
};

// The user-mode side of a certificate question: records it and answers
// with Answer (empty: refuses).
std::vector<QueryRecord> Queries;
std::string Answer;

// Stands in for the user-mode callback once a test stores it in PlvK2U.SSLCertQuery. The reply is
// a pool copy of Answer, so changing Answer later does not touch a reply already handed out.
NTSTATUS AnswerQuery(const SysuserId*, ULONG Reason, PCSTR Host, PCSTR Name, PCVOID Data, ULONG Length,
                     PVOID* Reply, PULONG ReplyLength)
{
    // Recorded before the refusal check, so refused questions count too. Data is copied by length
    // because DER may contain zero bytes.
    Queries.push_back({Reason, Host, Name, std::string((const char*)Data, Length)});
    if (Answer.empty())
        return STATUS_REQUEST_ABORTED;
    *Reply = Pool_Alloc(Answer.size(), PLV_TAG_MISC);
    memcpy(*Reply, Answer.data(), Answer.size());
    *ReplyLength = (ULONG)Answer.size();
    return STATUS_SUCCESS;
}

class TlsSessionTest : public TlsDeviceTest {
protected:
    void SetUp() override
    {
        TlsDeviceTest::SetUp();
        // A fatal assertion or a skip in the base SetUp returns from that function alone, so it
        // must be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
        // Both are globals that outlive a test; leftovers would spoil the query counts and answer
        // a later question.
        Queries.clear();
        Answer.clear();
    }
    void TearDown() override
    {
        StopDevice();
        PlvRootTest::TearDown();
    }

    // Puts a certificate in the cache directly, with no host given, so that a handshake can
    // succeed without a question. A failed assertion here ends just this helper, and the calling
    // test continues.
    void TrustPlain(const std::string& Pem, const char* Subject)
    {
        std::string Der = Pki->Der(Pem);
        ASSERT_FALSE(Der.empty());
        ANSI_STRING Data, Key;
        // The string borrows Der's buffer, which lives until this function returns. Its length
        // field is 16 bits wide, so the DER must stay below 65536 bytes.
        Data.Buffer = Der.data();
        Data.Length = Data.MaximumLength = (USHORT)Der.size();
        RtlInitAnsiString(&Key, Subject);
        ASSERT_EQ(CertCache_Add(&State, NULL, &Data, &Key), STATUS_SUCCESS);
    }

    // Connects to the server and runs the handshake for Host.
    ULONG Handshake(TlsTestConnection* Connection, int Port, USHORT Version = 0x303, const char* Host = "localhost")
    {
        // The result is 0 for a failed connect or session creation as well as for a refused
        // handshake, so tests that expect 0 also look at the verify result or link fields to tell
        // why.
        TlsTestRequest Request(Port);
        if (!TlsTest_Connect(Connection, Port))
            return 0;
        // The link carries the version too, because a failed handshake may change it there to tell
        // the caller what to try next.
        Connection->Link.TlsVersion = Version;
        Connection->Tls = Request.NewSession(Version);
        if (Connection->Tls == NULL)
            return 0;
        return Tls_Handshake(Connection->Tls, &Connection->Link, Host);
    }

    std::string Get(TlsTestConnection* Connection)
    {
        const char Line[] = "GET / HTTP/1.0\r\n\r\n";
        ULONG Sent = 0;
        // The length leaves out the literal's terminating zero, which is not part of the request.
        EXPECT_EQ(Tls_Send(Connection->Tls, &Connection->Link, Line, sizeof Line - 1, &Sent), 1u);
        EXPECT_EQ(Sent, sizeof Line - 1);
        std::string Reply;
        char Buffer[4096];
        for (;;) {
            ULONG Received = 0;
            // The request is HTTP/1.0, so the end of the reply is marked by the peer closing; a
            // failed read and a read of zero bytes both end the loop.
            if (!Tls_Recv(Connection->Tls, &Connection->Link, Buffer, sizeof Buffer, &Received) || Received == 0)
                break;
            Reply.append(Buffer, Received);
        }
        return Reply;
    }
};

TEST_F(TlsSessionTest, TrustedIssuerCarriesRequestAndReply)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    TrustPlain("ca.pem", "Plv Test CA");

    TlsTestConnection Connection;
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u) << Connection.Link.LastError;
    std::string Reply = Get(&Connection);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(Reply.rfind("HTTP/1.0 200 ok", 0), 0u) << Reply;
    // The peer closed after its answer: the read that found the end failed.
    EXPECT_NE(Connection.Link.LastError, 0u);
    TlsTest_Close(&Connection);
    EXPECT_TRUE(Queries.empty());
}

TEST_F(TlsSessionTest, UnknownIssuerIsRefusedWithoutUserMode)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    TrustPlain("other-ca.pem", "Plv Other CA");

    TlsTestConnection Connection;
    EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u);
    // A certificate refusal must not ask for a reconnect, since another version would not change
    // the verdict.
    EXPECT_EQ(Connection.Link.Retry, 0);
    EXPECT_NE(Connection.Link.LastError, 0u);
    EXPECT_EQ(SSL_get_verify_result(Connection.Tls->Connection), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // One event-log entry for the failed handshake: the verify result is its dump.
    ASSERT_EQ(NtTest_ErrorLogCount(), 1u);
    UCHAR Raw[256] = {};
    // The entry must hold at least the fixed packet header before Raw is read through the packet
    // type.
    ASSERT_GE(NtTest_ErrorLogEntry(0, Raw, sizeof Raw), sizeof(IO_ERROR_LOG_PACKET));
    auto* Packet = (IO_ERROR_LOG_PACKET*)Raw;
    EXPECT_EQ(Packet->ErrorCode, PLVMSG_SSL_CONNECT_FAILED);
    EXPECT_EQ(Packet->FinalStatus, SSL_ERROR_SSL);
    // The sequence number field carries the TLS version of the attempt, here 0x303 for TLS 1.2.
    EXPECT_EQ(Packet->SequenceNumber, 0x303u);
    // The size is in bytes: 4 is a single ULONG, so DumpData[0] is the whole dump.
    ASSERT_EQ(Packet->DumpDataSize, 4);
    EXPECT_EQ(Packet->DumpData[0], (ULONG)X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    TlsTest_Close(&Connection);
}

TEST_F(TlsSessionTest, CertificateMustNameTheHostConnectedTo)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    TrustPlain("ca.pem", "Plv Test CA");

    TlsTestConnection Connection;
    // Issuer and server are those of a handshake that succeeds for localhost, so the name is the
    // sole cause of the refusal.
    EXPECT_EQ(Handshake(&Connection, Server.Port(), 0x303, "other.example"), 0u);
    EXPECT_EQ(SSL_get_verify_result(Connection.Tls->Connection), X509_V_ERR_HOSTNAME_MISMATCH);
    TlsTest_Close(&Connection);
    // The certificate names localhost, not its address.
    EXPECT_EQ(Handshake(&Connection, Server.Port(), 0x303, "127.0.0.1"), 0u);
    EXPECT_EQ(SSL_get_verify_result(Connection.Tls->Connection), X509_V_ERR_IP_ADDRESS_MISMATCH);
    TlsTest_Close(&Connection);
}

TEST_F(TlsSessionTest, ExpiredCertificateIsRefusedByTheDriversClock)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "short.pem", "server.key"));
    TrustPlain("ca.pem", "Plv Test CA");

    TlsTestConnection Connection;
    // Succeeds with the clock unshifted, which shows that the later refusal comes from the date
    // and not from trust.
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);

    // The offset counts 100-nanosecond units: 3 days are 259200 seconds, or 2592000000000 units,
    // which needs 64-bit arithmetic.
    NtTest_SetClockOffset(3LL * 24 * 3600 * 10000000);
    EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u);
    EXPECT_EQ(SSL_get_verify_result(Connection.Tls->Connection), X509_V_ERR_CERT_HAS_EXPIRED);
    TlsTest_Close(&Connection);
    // The checks since the shift are non-fatal, so this reset is reached even when one of them
    // fails.
    NtTest_SetClockOffset(0);
}

TEST_F(TlsSessionTest, BrokenSignatureIsRefusedWhateverTheSettings)
{
    // The server certificate with the last byte of its signature changed.
    std::string Der = Pki->Der("server.pem");
    ASSERT_FALSE(Der.empty());
    // A certificate's signature is its last DER element. Flipping one bit keeps all lengths
    // intact, so the file still parses and fails just at the signature check.
    Der.back() ^= 0x01;
    std::string Forged = Pki->Path("forged.der");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(Forged, std::ios::binary) << Der;
    ASSERT_EQ(std::system(("openssl x509 -inform DER -in '" + Forged + "' -out '" + Pki->Path("forged.pem") +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "forged.pem", "server.key"));
    TrustPlain("ca.pem", "Plv Test CA");
    // The issuer is trusted in both rounds, and the admin option must not let the damaged
    // signature through.
    for (ULONG Admin : {0u, PLV_ADMIN_KEY_ID_MISMATCH}) {
        PlvAdminOptions = Admin;
        TlsTestConnection Connection;
        EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u) << Admin;
        EXPECT_EQ(SSL_get_verify_result(Connection.Tls->Connection), X509_V_ERR_CERT_SIGNATURE_FAILURE);
        TlsTest_Close(&Connection);
    }
}

TEST_F(TlsSessionTest, ConfirmedIssuerIsRememberedForThatHostAndPortOnly)
{
    // Both servers present the same certificate, so the port is all that tells them apart.
    TlsTestServer Server, Second;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    ASSERT_TRUE(Second.Start(Pki, "server.pem", "server.key"));
    PlvK2U.SSLCertQuery = AnswerQuery;
    // The confirming answer is the issuer's certificate, while the question carried the server's.
    Answer = Pki->Der("ca.pem");

    TlsTestConnection Connection;
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
    ASSERT_EQ(Queries.size(), 1u);
    EXPECT_EQ(Queries[0].Reason, TLS_CERT_QUERY_ISSUER);
    EXPECT_EQ(Queries[0].Name, "Plv Test CA");
    EXPECT_EQ(Queries[0].Host, "https://localhost:" + std::to_string(Server.Port()) + "/");
    EXPECT_EQ(Queries[0].Data, Pki->Der("server.pem"));
    EXPECT_EQ(State.CertCacheCount, 1);

    // Next time the stored answer serves without a question.
    PlvK2U.SSLCertQuery = NULL;
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
    EXPECT_EQ(Queries.size(), 1u);

    // Another port of the same host is not covered by the exception.
    EXPECT_EQ(Handshake(&Connection, Second.Port()), 0u);
    TlsTest_Close(&Connection);
}

TEST_F(TlsSessionTest, RefusedOrUnfittingAnswersAreNotTrusted)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    PlvK2U.SSLCertQuery = AnswerQuery;
    // In order: a refusal, a valid certificate that did not issue the server's, and bytes that do
    // not parse as a certificate.
    const std::string Answers[] = {std::string(), Pki->Der("other-ca.pem"), std::string("not a certificate")};
    for (const std::string& A : Answers) {
        Answer = A;
        TlsTestConnection Connection;
        EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u);
        TlsTest_Close(&Connection);
        EXPECT_EQ(State.CertCacheCount, 0);
    }
    // One question per round shows that a bad answer is not remembered as a refusal either.
    EXPECT_EQ(Queries.size(), 3u);
}

TEST_F(TlsSessionTest, SelfSignedCertificateGoesToTheUser)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "self.pem", "self.key"));

    TlsTestConnection Connection;
    // No callback is installed by this test yet and nothing was added to the cache, so the
    // certificate is refused.
    EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);

    PlvK2U.SSLCertQuery = AnswerQuery;
    // A self-signed certificate is its own issuer, so confirming it means handing back the same
    // certificate.
    Answer = Pki->Der("self.pem");
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
    ASSERT_EQ(Queries.size(), 1u);
    EXPECT_EQ(Queries[0].Reason, TLS_CERT_QUERY_SELF_SIGNED);
    EXPECT_EQ(Queries[0].Name, "localhost");

    PlvK2U.SSLCertQuery = NULL;
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
}

TEST_F(TlsSessionTest, UserAcceptAllFlagTurnsVerificationOff)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "self.pem", "self.key"));
    // The flag word of users without a configuration.
    State.GlobalUserFlags = PLV_GENERAL_ACCEPT_ALL_CERTS;
    TlsTestConnection Connection;
    EXPECT_NE(Handshake(&Connection, Server.Port()), 0u);
    EXPECT_EQ(Connection.Tls->VerifyFlags, 0xF);
    TlsTest_Close(&Connection);

    // The user flag is still set here; the admin option overrides it and verification is in force
    // again.
    PlvAdminOptions = PLV_ADMIN_IGNORE_ACCEPT_ALL;
    EXPECT_EQ(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
}

}

namespace {

TEST_F(TlsSessionTest, VersionStepStopsAtTheLowestVersionTheLibraryAllows)
{
    TlsTestServer Server;
    // The server speaks TLS 1.3 alone while the client offers at most 1.2, so they share no
    // version and the handshake must fail.
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key", {"-tls1_3"}));
    TrustPlain("ca.pem", "Plv Test CA");
    // TLS 1.1 would be next, which this library refuses at its security level.
    TlsTestConnection Connection;
    EXPECT_EQ(Handshake(&Connection, Server.Port(), 0x303), 0u);
    // An unchanged version with Retry at 0 tells the caller that there is nothing lower to try.
    EXPECT_EQ(Connection.Link.TlsVersion, 0x303);
    EXPECT_EQ(Connection.Link.Retry, 0);
    EXPECT_EQ(SSL_CTX_get_security_level(Connection.Tls->Context), 2);
    TlsTest_Close(&Connection);

    // A version below the lowest allowed one is raised to it.
    TlsTestServer Twelve;
    ASSERT_TRUE(Twelve.Start(Pki, "server.pem", "server.key", {"-tls1_2"}));
    EXPECT_NE(Handshake(&Connection, Twelve.Port(), 0x301), 0u);
    EXPECT_EQ(SSL_version(Connection.Tls->Connection), TLS1_2_VERSION);
    TlsTest_Close(&Connection);
    EXPECT_NE(Handshake(&Connection, Twelve.Port(), 0), 0u);
    TlsTest_Close(&Connection);
    // Versions just above 0x303 and just below 0x300 yield no session.
    EXPECT_EQ(TlsSession_New(0x304, NULL, NULL, NULL), nullptr);
    EXPECT_EQ(TlsSession_New(0x2FF, NULL, NULL, NULL), nullptr);
}

// The server accepts a single cipher that the client does not offer, so it answers with a
// handshake failure alert. Stepping up needs both a default of 0x300 and an attempt made at 0x300:
// that case moves the link to 0x303 and sets Retry, while an attempt already at 0x303 stays put
// whatever the default. The handshake returns 0 in every case, as the retry is left to the caller.
TEST_F(TlsSessionTest, HandshakeFailureAlertStepsUpFromSsl3Only)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}));
    TrustPlain("ca.pem", "Plv Test CA");
    struct Case {
        ULONG Default;
        USHORT Version;
        USHORT SteppedVersion;
        UCHAR Retry;
    };
    const Case Cases[] = {{0, 0x303, 0x303, 0}, {0x300, 0x300, 0x303, 1}, {0x300, 0x303, 0x303, 0}};
    for (const Case& C : Cases) {
        PlvDefaultSSLVersion = C.Default;
        TlsTestConnection Connection;
        EXPECT_EQ(Handshake(&Connection, Server.Port(), C.Version), 0u);
        EXPECT_EQ(Connection.Link.TlsVersion, C.SteppedVersion) << C.Default << " " << C.Version;
        EXPECT_EQ(Connection.Link.Retry, C.Retry) << C.Default << " " << C.Version;
        EXPECT_EQ(Connection.Link.LastError, 11003u);
        TlsTest_Close(&Connection);
    }
}

std::string SocketLog;
void CollectText(ULONG, PCSTR Text) { SocketLog += Text; }
void CollectPrintf(ULONG, PCSTR Format, va_list Arguments)
{
    // Longer lines are cut to 511 characters and still end in a zero, so appending is well
    // defined.
    char Line[512];
    RtlStringCbVPrintfA(Line, sizeof Line, Format, Arguments);
    SocketLog += Line;
}
ULONG Records;
void CountRecords(ULONG Kind, PCSTR Title, PCVOID, ULONG)
{
    // Other dumps pass through the same callback; just those of this kind and title are counted.
    if (Kind == 2 && strcmp(Title, "ssl3_get_record") == 0)
        Records++;
}

TEST_F(TlsSessionTest, HandshakeStatesCipherAndRecordsGoToTheSocketLog)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    TrustPlain("ca.pem", "Plv Test CA");
    PsockStartParams Params = {};
    Params.LogLevel = 1;
    Params.TextLog = CollectText;
    Params.PrintfLog = CollectPrintf;
    Params.RecordDump = CountRecords;
    ASSERT_EQ(PSOCK_Startup(&Params), 1u);
    // Cleared after the startup call so that text logged by it cannot satisfy the checks below.
    SocketLog.clear();
    Records = 0;
    TlsTestConnection Connection;
    ASSERT_NE(Handshake(&Connection, Server.Port()), 0u);
    TlsTest_Close(&Connection);
    for (const char* Line : {"[SSL_ST_BEFORE|SSL_ST_CONNECT]\n", "[SSL3_ST_CW_CLNT_HELLO_A]\n",
                             "[SSL3_ST_CR_SRVR_HELLO_A]\n", "[SSL3_ST_CR_CERT_A]\n", "[SSL3_ST_CW_FINISHED_A]\n"})
        EXPECT_NE(SocketLog.find(Line), std::string::npos) << Line << SocketLog;
    // The name stops before the key size, so either AES strength matches.
    EXPECT_NE(SocketLog.find("SSL cipher: ECDHE-ECDSA-AES"), std::string::npos) << SocketLog;
    EXPECT_GE(Records, 4u);
}

// The settings count in tenths of a second and the socket layer in milliseconds: 6000 becomes
// 600000 and 20 becomes 2000, while 0 stays 0.
TEST_F(TlsSessionTest, SocketLayerStartTakesTheSettings)
{
    PlvServerResponseReceiveTimeout = 6000;
    PlvClientRequestSendTimeout = 20;
    PlvSocketConnectTimeout = 0;
    ASSERT_EQ(Tls_StartSocketLayer(FALSE), 1u);
    EXPECT_EQ(PsockReceiveTimeoutMs, 600000u);
    EXPECT_EQ(PsockSendTimeoutMs, 2000u);
    EXPECT_EQ(PsockConnectTimeoutMs, 0u);
    PlvServerResponseReceiveTimeout = 50;
    // A second start reads the settings again: 50 now gives 5000 ms.
    ASSERT_EQ(Tls_StartSocketLayer(FALSE), 1u);
    EXPECT_EQ(PsockReceiveTimeoutMs, 5000u);
    PlvServerResponseReceiveTimeout = 6000;
}

}
