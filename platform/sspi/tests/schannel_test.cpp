// The Schannel package against openssl s_server over a plain socket: the
// handshake, records both ways, input cut at every byte, the protocol mask,
// renegotiation, the certificate request and the close notifications.
#include "sspi/schannel.h"

#include "crypt/tests/certpki.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG Requirements = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

// Bytes s_server passes on unchanged: digits and line ends only, so no
// chunk it reads from its input starts with one of its commands.
std::string Payload(size_t Size, char Seed)
{
    std::string Text(Size, '0');
    for (size_t i = 0; i < Size; i++)
        Text[i] = i % 61 == 60 ? '\n' : (char)('0' + (Seed + i) % 10);
    return Text;
}

// The client's end: a socket, the package's credential and context, and
// the received bytes not yet used.
class TlsClient {
public:
    explicit TlsClient(PSecurityFunctionTableW Table) : m_table(Table) {}
    ~TlsClient()
    {
        if (m_haveContext)
            m_table->DeleteSecurityContext(&m_context);
        if (m_haveCred)
            m_table->FreeCredentialsHandle(&m_cred);
        if (m_socket >= 0)
            close(m_socket);
    }

    SECURITY_STATUS Acquire(DWORD Protocols, PCCERT_CONTEXT Certificate = nullptr)
    {
        if (m_haveCred)
            m_table->FreeCredentialsHandle(&m_cred);
        SCHANNEL_CRED Cred = {};
        Cred.dwVersion = SCHANNEL_CRED_VERSION;
        Cred.cCreds = Certificate != nullptr ? 1 : 0;
        Cred.paCred = &Certificate;
        Cred.grbitEnabledProtocols = Protocols;
        Cred.dwFlags = SCH_CRED_NO_SERVERNAME_CHECK | SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        SECURITY_STATUS Status = m_table->AcquireCredentialsHandleW(nullptr, (WCHAR*)UNISP_NAME_W, SECPKG_CRED_OUTBOUND,
                                                                    nullptr, &Cred, nullptr, nullptr, &m_cred, nullptr);
        m_haveCred = Status == SEC_E_OK;
        return Status;
    }

    bool Connect(int Port)
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in To = {};
        To.sin_family = AF_INET;
        To.sin_port = htons((uint16_t)Port);
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_socket >= 0 && connect(m_socket, (sockaddr*)&To, sizeof To) == 0;
    }

    // Received bytes added to what is pending: all that is there, or one
    // byte when the test feeds the package every cut of the stream. False
    // once the server closed or nothing came for a while.
    bool ReceiveMore()
    {
        pollfd P = {m_socket, POLLIN, 0};
        if (poll(&P, 1, 10000) != 1)
            return false;
        char Buffer[65536];
        ssize_t N = recv(m_socket, Buffer, OneByte ? 1 : sizeof Buffer, 0);
        if (N <= 0)
            return false;
        m_in.append(Buffer, (size_t)N);
        return true;
    }

    bool SendRaw(const void* Data, size_t Size) { return send(m_socket, Data, Size, MSG_NOSIGNAL) == (ssize_t)Size; }

    // Handshake steps until the context is complete or fails; the last
    // status. Each step hands the package all bytes pending; SEC_I_INCOMPLETE_
    // CREDENTIALS is counted and answered by calling again with the same.
    SECURITY_STATUS Handshake(const WCHAR* Target = u"localhost")
    {
        SECURITY_STATUS Status = SEC_I_CONTINUE_NEEDED;
        bool First = !m_haveContext;
        for (int Steps = 0; Steps < 100000; Steps++) {
            SecBuffer In[2] = {{(ULONG)m_in.size(), SECBUFFER_TOKEN, m_in.data()}, {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc InDesc = {SECBUFFER_VERSION, 2, In};
            SecBuffer Out = {0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
            ULONG Attr = 0;
            Status = m_table->InitializeSecurityContextW(&m_cred, First ? nullptr : &m_context,
                                                         First ? (WCHAR*)Target : nullptr, Requirements, 0,
                                                         SECURITY_NATIVE_DREP, First ? nullptr : &InDesc, 0,
                                                         &m_context, &OutDesc, &Attr, nullptr);
            if (First && Status == SEC_I_CONTINUE_NEEDED)
                m_haveContext = true;
            First = false;
            if (Out.pvBuffer != nullptr) {
                bool Sent = SendRaw(Out.pvBuffer, Out.cbBuffer);
                m_table->FreeContextBuffer(Out.pvBuffer);
                if (!Sent)
                    return SEC_E_INTERNAL_ERROR;
            }
            if (Status == SEC_I_INCOMPLETE_CREDENTIALS) {
                CredentialRequests++;
                if (CertificateWhenAsked != nullptr && Acquire(0, CertificateWhenAsked) != SEC_E_OK)
                    return SEC_E_NO_CREDENTIALS;
                continue;
            }
            if (Status == SEC_E_INCOMPLETE_MESSAGE) {
                EXPECT_EQ(In[1].BufferType, (ULONG)SECBUFFER_MISSING);
                if (!ReceiveMore())
                    return Status;
                continue;
            }
            if (Status != SEC_E_OK && Status != SEC_I_CONTINUE_NEEDED)
                return Status;
            if (In[1].BufferType == SECBUFFER_EXTRA) {
                EXPECT_EQ(In[1].pvBuffer, m_in.data() + m_in.size() - In[1].cbBuffer);
                m_in.erase(0, m_in.size() - In[1].cbBuffer);
            } else {
                m_in.clear();
            }
            if (Status == SEC_E_OK)
                return Status;
            if (In[1].BufferType != SECBUFFER_EXTRA && !ReceiveMore())
                return SEC_E_INCOMPLETE_MESSAGE;
        }
        return SEC_E_INTERNAL_ERROR;
    }

    SecPkgContext_StreamSizes Sizes()
    {
        SecPkgContext_StreamSizes S = {};
        EXPECT_EQ(m_table->QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &S), SEC_E_OK);
        return S;
    }

    // One record of Data; its bytes are header, data and trailer as the
    // package laid them out in one block.
    SECURITY_STATUS Encrypt(const std::string& Data, std::string* Record)
    {
        SecPkgContext_StreamSizes S = Sizes();
        std::vector<char> Block(S.cbHeader + Data.size() + S.cbTrailer);
        memcpy(Block.data() + S.cbHeader, Data.data(), Data.size());
        SecBuffer B[4] = {{S.cbHeader, SECBUFFER_STREAM_HEADER, Block.data()},
                          {(ULONG)Data.size(), SECBUFFER_DATA, Block.data() + S.cbHeader},
                          {S.cbTrailer, SECBUFFER_STREAM_TRAILER, Block.data() + S.cbHeader + Data.size()},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc Desc = {SECBUFFER_VERSION, 4, B};
        SECURITY_STATUS Status = m_table->EncryptMessage(&m_context, 0, &Desc, 0);
        if (Status == SEC_E_OK)
            Record->assign(Block.data(), B[0].cbBuffer + B[1].cbBuffer + B[2].cbBuffer);
        return Status;
    }

    bool SendData(const std::string& Data)
    {
        std::string Record;
        return Encrypt(Data, &Record) == SEC_E_OK && SendRaw(Record.data(), Record.size());
    }

    // Decrypts what arrives until Want bytes of plaintext came or the
    // status is neither success nor an incomplete record; a renegotiation
    // runs the handshake on the context and goes on, or, with
    // UntilRenegotiated, ends the call.
    SECURITY_STATUS ReceiveData(size_t Want, std::string* Plain, bool UntilRenegotiated = false)
    {
        for (;;) {
            if (Plain->size() >= Want)
                return SEC_E_OK;
            SecBuffer B[4] = {{(ULONG)m_in.size(), SECBUFFER_DATA, m_in.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc Desc = {SECBUFFER_VERSION, 4, B};
            SECURITY_STATUS Status = m_in.empty() ? SEC_E_INCOMPLETE_MESSAGE
                                                  : m_table->DecryptMessage(&m_context, &Desc, 0, nullptr);
            if (Status == SEC_E_INCOMPLETE_MESSAGE) {
                if (!ReceiveMore())
                    return Status;
                continue;
            }
            if (Status != SEC_E_OK && Status != SEC_I_RENEGOTIATE && Status != SEC_I_CONTEXT_EXPIRED)
                return Status;
            std::string Extra;
            for (SecBuffer& Each : B) {
                if (Each.BufferType == SECBUFFER_DATA)
                    Plain->append((const char*)Each.pvBuffer, Each.cbBuffer);
                if (Each.BufferType == SECBUFFER_EXTRA)
                    Extra.assign((const char*)Each.pvBuffer, Each.cbBuffer);
            }
            m_in = Extra;
            if (Status == SEC_I_CONTEXT_EXPIRED)
                return Status;
            if (Status == SEC_I_RENEGOTIATE) {
                Renegotiations++;
                SECURITY_STATUS Again = Handshake();
                if (Again != SEC_E_OK || UntilRenegotiated)
                    return Again;
            }
        }
    }

    // The close notification as the last token of the context.
    SECURITY_STATUS Shutdown(std::string* Token)
    {
        DWORD Kind = SCHANNEL_SHUTDOWN;
        SecBuffer Control = {sizeof Kind, SECBUFFER_TOKEN, &Kind};
        SecBufferDesc ControlDesc = {SECBUFFER_VERSION, 1, &Control};
        SECURITY_STATUS Status = m_table->ApplyControlToken(&m_context, &ControlDesc);
        if (Status != SEC_E_OK)
            return Status;
        SecBuffer Out = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
        ULONG Attr = 0;
        Status = m_table->InitializeSecurityContextW(&m_cred, &m_context, nullptr, Requirements, 0,
                                                     SECURITY_NATIVE_DREP, nullptr, 0, &m_context, &OutDesc, &Attr,
                                                     nullptr);
        if (Out.pvBuffer != nullptr) {
            Token->assign((const char*)Out.pvBuffer, Out.cbBuffer);
            m_table->FreeContextBuffer(Out.pvBuffer);
        }
        return Status;
    }

    CtxtHandle* Context() { return &m_context; }
    bool OneByte = false;
    // Chosen when the server asks for a certificate, as a credential of its
    // own; without one the handshake goes on without.
    PCCERT_CONTEXT CertificateWhenAsked = nullptr;
    int CredentialRequests = 0;
    int Renegotiations = 0;

private:
    PSecurityFunctionTableW m_table;
    CredHandle m_cred{};
    CtxtHandle m_context{};
    bool m_haveCred = false;
    bool m_haveContext = false;
    int m_socket = -1;
    std::string m_in;
};

// A client certificate of the test's authority with its private key, as
// a context of the store its PKCS #12 file makes.
PCCERT_CONTEXT CertificateWithKey(const CertTestPki& Pki, const std::string& Name)
{
    std::string Pfx = Pki.Pfx(Name);
    CRYPT_DATA_BLOB Blob = {(DWORD)Pfx.size(), (BYTE*)Pfx.data()};
    HCERTSTORE Store = PFXImportCertStore(&Blob, u"pass", 0);
    if (Store == NULL)
        return NULL;
    PCCERT_CONTEXT Context = CertEnumCertificatesInStore(Store, NULL);
    CertCloseStore(Store, 0);
    return Context;
}

class SchannelTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!Pki.Ready() || access(PlvOpensslServer::Program, X_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "the openssl tool is missing";
            GTEST_SKIP() << "the openssl tool is missing";
        }
        Table = InitSecurityInterfaceW();
    }
    // s_server with the server certificate Name of the test's authority.
    bool StartServer(const std::vector<std::string>& Options, const std::string& Name = "server")
    {
        return Server.Start(Root(), Pki.Path(Name + ".pem"), Pki.Path(Name + ".key"), Options);
    }

    const CertTestPki& Pki = CertTestPki::Get();
    PSecurityFunctionTableW Table = nullptr;
    PlvOpensslServer Server;
};

TEST_F(SchannelTest, ThePackageIsOfferedByItsName)
{
    PSecPkgInfoW Info = nullptr;
    ASSERT_EQ(Table->QuerySecurityPackageInfoW((WCHAR*)UNISP_NAME_W, &Info), SEC_E_OK);
    EXPECT_EQ(std::u16string(Info->Name), std::u16string(UNISP_NAME_W));
    EXPECT_TRUE(Info->fCapabilities & SECPKG_FLAG_STREAM);
    Table->FreeContextBuffer(Info);

    TlsClient Client(Table);
    SCHANNEL_CRED Old = {};
    Old.dwVersion = 3;
    CredHandle Cred;
    EXPECT_EQ(Table->AcquireCredentialsHandleW(nullptr, (WCHAR*)UNISP_NAME_W, SECPKG_CRED_OUTBOUND, nullptr, &Old,
                                               nullptr, nullptr, &Cred, nullptr),
              SEC_E_INTERNAL_ERROR);
    // A mask of no protocol the package speaks.
    EXPECT_EQ(Client.Acquire(0x20), SEC_E_ALGORITHM_MISMATCH);

    // The first step needs no server; a later one needs the empty buffer
    // the bytes behind a record go back through.
    CredHandle Mine;
    ASSERT_EQ(Table->AcquireCredentialsHandleW(nullptr, (WCHAR*)UNISP_NAME_W, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                               nullptr, nullptr, &Mine, nullptr),
              SEC_E_OK);
    CtxtHandle Context;
    SecBuffer Out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
    ULONG Attr = 0;
    ASSERT_EQ(Table->InitializeSecurityContextW(&Mine, nullptr, (WCHAR*)u"localhost", Requirements, 0,
                                                SECURITY_NATIVE_DREP, nullptr, 0, &Context, &OutDesc, &Attr, nullptr),
              SEC_I_CONTINUE_NEEDED);
    ASSERT_NE(Out.pvBuffer, nullptr);
    EXPECT_EQ(((const BYTE*)Out.pvBuffer)[0], 22) << "a handshake record";
    Table->FreeContextBuffer(Out.pvBuffer);
    std::string Bytes = "\x16\x03\x03\x00\x01\x02";
    SecBuffer Lone = {(ULONG)Bytes.size(), SECBUFFER_TOKEN, Bytes.data()};
    SecBufferDesc LoneDesc = {SECBUFFER_VERSION, 1, &Lone};
    Out = {0, SECBUFFER_TOKEN, nullptr};
    EXPECT_EQ(Table->InitializeSecurityContextW(&Mine, &Context, nullptr, Requirements, 0, SECURITY_NATIVE_DREP,
                                                &LoneDesc, 0, nullptr, &OutDesc, &Attr, nullptr),
              SEC_E_INVALID_TOKEN);
    EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
    EXPECT_EQ(Table->FreeCredentialsHandle(&Mine), SEC_E_OK);

    // A client certificate is of use only with its private key.
    std::string Der = Pki.Der("client");
    PCCERT_CONTEXT WithoutKey =
        CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
    ASSERT_NE(WithoutKey, nullptr);
    EXPECT_EQ(Client.Acquire(0, WithoutKey), SEC_E_NO_CREDENTIALS);
    CertFreeCertificateContext(WithoutKey);
}

// The package judges no server certificate: one of an authority nobody
// trusts is handed over, with the chain the server sent in its store.
TEST_F(SchannelTest, TheServersCertificateIsHandedOverUnjudged)
{
    ASSERT_TRUE(StartServer({"-tls1_3"}, "unknown"));
    TlsClient Client(Table);
    ASSERT_EQ(Client.Acquire(0), SEC_E_OK);
    ASSERT_TRUE(Client.Connect(Server.Port()));
    ASSERT_EQ(Client.Handshake(), SEC_E_OK);
    PCCERT_CONTEXT Remote = nullptr;
    ASSERT_EQ(Table->QueryContextAttributesW(Client.Context(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &Remote), SEC_E_OK);
    ASSERT_NE(Remote, nullptr);
    EXPECT_EQ(std::string((const char*)Remote->pbCertEncoded, Remote->cbCertEncoded), Pki.Der("unknown"));
    EXPECT_NE(Remote->hCertStore, nullptr);
    CertFreeCertificateContext(Remote);
}

// Each protocol, the input whole as it comes and cut at every byte: the
// handshake, records of every size up to the largest message both ways,
// and a message past it refused.
TEST_F(SchannelTest, RecordsGoBothWaysWholeAndCutAtEveryByte)
{
    struct Case {
        const char* Option;
        DWORD Mask;
        bool OneByte;
    } Cases[] = {
        {"-tls1_2", SP_PROT_TLS1_2_CLIENT, false},
        {"-tls1_2", SP_PROT_TLS1_2_CLIENT, true},
        {"-tls1_3", 0, false},
        {"-tls1_3", SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Option) + (C.OneByte ? " one byte at a time" : " whole"));
        ASSERT_TRUE(StartServer({C.Option}));
        TlsClient Client(Table);
        Client.OneByte = C.OneByte;
        ASSERT_EQ(Client.Acquire(C.Mask), SEC_E_OK);
        ASSERT_TRUE(Client.Connect(Server.Port()));
        ASSERT_EQ(Client.Handshake(), SEC_E_OK);
        SecPkgContext_StreamSizes Sizes = Client.Sizes();
        EXPECT_EQ(Sizes.cbHeader, 5u);
        EXPECT_EQ(Sizes.cbMaximumMessage, 16384u);

        for (size_t Size : {1u, 2u, 61u, 1000u, 16383u, 16384u}) {
            std::string Data = Payload(Size, (char)Size);
            std::string Record;
            ASSERT_EQ(Client.Encrypt(Data, &Record), SEC_E_OK);
            EXPECT_LE(Record.size(), Sizes.cbHeader + Size + Sizes.cbTrailer);
            EXPECT_EQ(Record[0], 23) << "an application data record";
            ASSERT_TRUE(Client.SendRaw(Record.data(), Record.size()));
            EXPECT_TRUE(Server.WaitForOutput(Data, 10)) << Size << " bytes";
        }
        std::string Record;
        EXPECT_EQ(Client.Encrypt(Payload(16385, 0), &Record), SEC_E_INVALID_PARAMETER);
        // Without room for the plaintext, trailer and what follows, nothing
        // is decrypted (and nothing lost).
        ASSERT_EQ(Client.Encrypt("1", &Record), SEC_E_OK);
        SecBuffer Short[2] = {{(ULONG)Record.size(), SECBUFFER_DATA, Record.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc ShortDesc = {SECBUFFER_VERSION, 2, Short};
        EXPECT_EQ(Table->DecryptMessage(Client.Context(), &ShortDesc, 0, nullptr), SEC_E_INVALID_TOKEN);

        // More than the largest message: several records, cut where the
        // server's reads of its input fell.
        std::string Data = Payload(C.OneByte ? 20000 : 70000, 3);
        ASSERT_TRUE(Server.Send(Data));
        std::string Plain;
        ASSERT_EQ(Client.ReceiveData(Data.size(), &Plain), SEC_E_OK);
        EXPECT_EQ(Plain, Data);
        Server.Stop();
    }
}

TEST_F(SchannelTest, TheProtocolMaskBoundsTheVersions)
{
    struct Case {
        const char* Option;
        DWORD Mask;
        SECURITY_STATUS Expected;
    } Cases[] = {
        {"-tls1", SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT, SEC_E_UNSUPPORTED_FUNCTION},
        {"-tls1", SP_PROT_TLS1_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT, SEC_E_OK},
        {"-tls1_3", SP_PROT_TLS1_2_CLIENT, SEC_E_UNSUPPORTED_FUNCTION},
        {"-tls1_1", SP_PROT_TLS1_CLIENT | SP_PROT_TLS1_2_CLIENT, SEC_E_UNSUPPORTED_FUNCTION},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Option) + " mask " + std::to_string(C.Mask));
        ASSERT_TRUE(StartServer({C.Option, "-cipher", "DEFAULT:@SECLEVEL=0"}));
        TlsClient Client(Table);
        ASSERT_EQ(Client.Acquire(C.Mask), SEC_E_OK);
        ASSERT_TRUE(Client.Connect(Server.Port()));
        EXPECT_EQ(Client.Handshake(), C.Expected);
        if (C.Expected == SEC_E_OK) {
            ASSERT_TRUE(Client.SendData("4711\n"));
            EXPECT_TRUE(Server.WaitForOutput("4711", 10));
        }
        Server.Stop();
    }
}

// "R" makes s_server ask for a new handshake: the package reports
// SEC_I_RENEGOTIATE, the handshake runs again on the context, and the data
// behind it arrives.
TEST_F(SchannelTest, TheServerRenegotiatesMidStream)
{
    ASSERT_TRUE(StartServer({"-tls1_2"}));
    TlsClient Client(Table);
    ASSERT_EQ(Client.Acquire(0), SEC_E_OK);
    ASSERT_TRUE(Client.Connect(Server.Port()));
    ASSERT_EQ(Client.Handshake(), SEC_E_OK);
    std::string Before = Payload(5000, 1), After = Payload(3000, 7), Plain;
    ASSERT_TRUE(Server.Send(Before));
    ASSERT_EQ(Client.ReceiveData(Before.size(), &Plain), SEC_E_OK);
    // s_server goes on writing without waiting for the new handshake: the
    // next data waits until the client has answered the request.
    ASSERT_TRUE(Server.Send("R\n"));
    ASSERT_EQ(Client.ReceiveData(SIZE_MAX, &Plain, true), SEC_E_OK) << Server.Output();
    ASSERT_TRUE(Server.Send(After));
    ASSERT_EQ(Client.ReceiveData(Before.size() + After.size(), &Plain), SEC_E_OK) << Server.Output();
    EXPECT_EQ(Plain, Before + After);
    EXPECT_EQ(Client.Renegotiations, 1);
    ASSERT_TRUE(Client.SendData("31415\n"));
    EXPECT_TRUE(Server.WaitForOutput("31415", 10));
}

// A server that asks for a certificate names its authorities; a client
// without one is told once and goes on without.
TEST_F(SchannelTest, ACertificateRequestNamesTheServersAuthorities)
{
    for (const char* Version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(Version);
        ASSERT_TRUE(StartServer({Version, "-verify", "1", "-CAfile", Pki.Path("ca.pem")}));
        TlsClient Client(Table);
        ASSERT_EQ(Client.Acquire(0), SEC_E_OK);
        ASSERT_TRUE(Client.Connect(Server.Port()));
        ASSERT_EQ(Client.Handshake(), SEC_E_OK);
        EXPECT_EQ(Client.CredentialRequests, 1);

        SecPkgContext_IssuerListInfoEx Issuers = {};
        ASSERT_EQ(Table->QueryContextAttributesW(Client.Context(), SECPKG_ATTR_ISSUER_LIST_EX, &Issuers), SEC_E_OK);
        ASSERT_EQ(Issuers.cIssuers, 1u);
        const unsigned char* Der = Issuers.aIssuers[0].pbData;
        X509_NAME* Name = d2i_X509_NAME(nullptr, &Der, Issuers.aIssuers[0].cbData);
        ASSERT_NE(Name, nullptr);
        char Text[256];
        X509_NAME_oneline(Name, Text, sizeof Text);
        X509_NAME_free(Name);
        Table->FreeContextBuffer(Issuers.aIssuers);
        EXPECT_EQ(std::string(Text), "/O=Plv Test/OU=Lab/CN=Plv Cert Test CA");
        ASSERT_TRUE(Client.SendData("2718\n"));
        EXPECT_TRUE(Server.WaitForOutput("2718", 10));
        Server.Stop();
    }
}

// A server that insists on a certificate gets the credential's when it has
// one, and the one chosen after the request otherwise.
TEST_F(SchannelTest, AClientCertificateIsSentWhenAsked)
{
    PCCERT_CONTEXT Certificate = CertificateWithKey(Pki, "client");
    ASSERT_NE(Certificate, nullptr);
    for (bool ChosenWhenAsked : {false, true}) {
        SCOPED_TRACE(ChosenWhenAsked ? "chosen when asked" : "in the first credential");
        ASSERT_TRUE(StartServer({"-tls1_2", "-Verify", "1", "-CAfile", Pki.Path("ca.pem")}));
        TlsClient Client(Table);
        ASSERT_EQ(Client.Acquire(0, ChosenWhenAsked ? nullptr : Certificate), SEC_E_OK);
        Client.CertificateWhenAsked = ChosenWhenAsked ? Certificate : nullptr;
        ASSERT_TRUE(Client.Connect(Server.Port()));
        ASSERT_EQ(Client.Handshake(), SEC_E_OK);
        EXPECT_EQ(Client.CredentialRequests, ChosenWhenAsked ? 1 : 0);
        ASSERT_TRUE(Client.SendData("1618\n"));
        EXPECT_TRUE(Server.WaitForOutput("1618", 10));
        EXPECT_NE(Server.Output().find("Plv Test User"), std::string::npos);
        Server.Stop();
    }
    CertFreeCertificateContext(Certificate);
}

TEST_F(SchannelTest, EitherSideClosesWithANotification)
{
    for (bool ClientCloses : {true, false}) {
        SCOPED_TRACE(ClientCloses ? "the client closes" : "the server closes");
        // The -www page ends with the server's notification.
        ASSERT_TRUE(StartServer(ClientCloses ? std::vector<std::string>{"-tls1_2"}
                                             : std::vector<std::string>{"-tls1_2", "-www"}));
        TlsClient Client(Table);
        ASSERT_EQ(Client.Acquire(0), SEC_E_OK);
        ASSERT_TRUE(Client.Connect(Server.Port()));
        ASSERT_EQ(Client.Handshake(), SEC_E_OK);
        if (ClientCloses) {
            std::string Token;
            ASSERT_EQ(Client.Shutdown(&Token), SEC_E_OK);
            ASSERT_GE(Token.size(), 5u);
            EXPECT_EQ(Token[0], 21) << "an alert record";
            ASSERT_TRUE(Client.SendRaw(Token.data(), Token.size()));
            EXPECT_TRUE(Server.WaitForOutput("CONNECTION CLOSED", 10));
            EXPECT_EQ(Client.SendData("1"), false) << "a closed context encrypts nothing";
        } else {
            ASSERT_TRUE(Client.SendData("GET / HTTP/1.0\r\n\r\n"));
            std::string Plain;
            EXPECT_EQ(Client.ReceiveData(1 << 20, &Plain), SEC_I_CONTEXT_EXPIRED);
            EXPECT_EQ(Plain.rfind("HTTP/1.0 200 ok", 0), 0u) << Plain.substr(0, 40);
        }
        Server.Stop();
    }
}

}  // namespace
