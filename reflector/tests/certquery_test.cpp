// Certificate queries through the worker's handler, over the user's stores
// with certificates the openssl command made; the answers are checked with
// the openssl command again.
#include "authhost.h"
#include "reflector/certquery.h"
#include "reflector/k2ureflector.h"

#include "crypt/cryptuitest.h"
#include "crypt/tests/certpki.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr NTSTATUS NoCertificate = (NTSTATUS)0xC0000034;
const char PassCode[] = "Pass-Code 1";

const CertTestPki& Pki() { return CertTestPki::Get(); }

// An SSLCertQuery payload as the driver writes it.
std::vector<BYTE> Query(ULONG Options, const std::string& Server, const std::string& Issuer, const std::string& Data)
{
    PlvK2UCertQuery Head = {};
    Head.Kind = Options;
    Head.HostLength = (USHORT)(Server.size() + 1);
    Head.NamesLength = (USHORT)(Issuer.size() + 1);
    Head.DataLength = (USHORT)Data.size();
    Head.Size = Head.HostLength + Head.NamesLength + Head.DataLength + 18;
    std::vector<BYTE> Bytes(PLV_K2U_CERT_QUERY_HEAD);
    memcpy(Bytes.data(), &Head, PLV_K2U_CERT_QUERY_HEAD);
    for (const std::string& Part : {Server + '\0', Issuer + '\0', Data})
        Bytes.insert(Bytes.end(), Part.begin(), Part.end());
    return Bytes;
}

void AddDer(const WCHAR* StoreName, const std::string& Name)
{
    HCERTSTORE Store = CertOpenSystemStoreW(0, StoreName);
    ASSERT_NE(Store, nullptr);
    std::string Der = Pki().Der(Name);
    PCCERT_CONTEXT Cert = CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
    ASSERT_NE(Cert, nullptr);
    EXPECT_TRUE(CertAddCertificateContextToStore(Store, Cert, CERT_STORE_ADD_ALWAYS, NULL));
    CertFreeCertificateContext(Cert);
    CertCloseStore(Store, 0);
}

class CertQueryTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
    }

    struct Answer {
        NTSTATUS Status;
        std::string Data;
    };

    Answer Send(const std::vector<BYTE>& Payload)
    {
        BYTE* Buffer = (BYTE*)Worker.Request();
        memset(Buffer, 0, PLV_K2U_REFLECTOR_BUFFER);
        memcpy(Buffer + PLV_K2U_REQUEST_HEAD, Payload.data(), Payload.size());
        memset(Worker.Response(), 0, PLV_K2U_RESPONSE_MIN + PLV_K2U_REFLECTOR_BUFFER);
        EXPECT_TRUE(Worker.QuerySSLCert(Buffer + PLV_K2U_REQUEST_HEAD));
        PlvK2UResponse* R = Worker.Response();
        return {(NTSTATUS)R->Status, std::string((const char*)Worker.ResponseData(), R->DataLength)};
    }

    // The openssl command's output (and errors) and whether it succeeded.
    bool Openssl(const std::string& Arguments, std::string* Output = nullptr)
    {
        std::string Out = Root() + "/openssl.out";
        bool Ok = std::system(("cd '" + Root() + "' && openssl " + Arguments + " >'" + Out + "' 2>&1").c_str()) == 0;
        if (Output != nullptr)
            *Output = PlvTest_ReadFile(Out);
        return Ok;
    }

    std::string Write(const std::string& Name, const std::string& Bytes)
    {
        std::ofstream(Root() + "/" + Name, std::ios::binary) << Bytes;
        return Root() + "/" + Name;
    }

    AuthTestHost Host;
    k2uReflector Worker{&Host, 0, 0};
};

std::vector<std::u16string> LastOffered()
{
    std::vector<CRYPTUITEST_SELECTION> Shown = CryptUiTest_Selections();
    return Shown.empty() ? std::vector<std::u16string>{} : Shown.back().Offered;
}

TEST_F(CertQueryTest, ClientCertificatesOfTheListedAuthoritiesAreOffered)
{
    for (const char* Name : {"client", "serveronly", "nousage", "foreignclient"})
        Pki().AddToMy(Name);
    AddDer(u"MY", "expired");
    AddDer(u"MY", "emptyusage");
    struct Case {
        ULONG Options;
        std::string Issuers;
        std::vector<std::u16string> Offered;
    } Cases[] = {
        {K2UCERT_CLIENT, "Plv Cert Test CA", {u"Plv Test User", u"Any Usage User", u"No Usage User"}},
        {K2UCERT_CLIENT | K2UCERT_ANY_USAGE, "Plv Cert Test CA",
         {u"Plv Test User", u"Server Only User", u"Any Usage User", u"No Usage User"}},
        {K2UCERT_CLIENT | K2UCERT_ACCEPT_EXPIRED, "Plv Cert Test CA",
         {u"Plv Test User", u"Any Usage User", u"Expired User", u"No Usage User"}},
        // Later entries lose their leading blanks, and case is ignored.
        {K2UCERT_CLIENT, "Nobody\n  plv UNKNOWN ca", {u"Foreign User"}},
        {K2UCERT_CLIENT, "Plv Unknown CA\n plv cert test ca",
         {u"Plv Test User", u"Any Usage User", u"Foreign User", u"No Usage User"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Issuers);
        CryptUiTest_Cancel();
        size_t Before = CryptUiTest_Selections().size();
        EXPECT_EQ(Send(Query(C.Options, "web.plv.test", C.Issuers, PassCode)).Status, NoCertificate);
        ASSERT_EQ(CryptUiTest_Selections().size(), Before + 1);
        EXPECT_EQ(LastOffered(), C.Offered);
        EXPECT_EQ(CryptUiTest_Selections().back().DontUseColumn, (DWORD)CRYPTUI_SELECT_LOCATION_COLUMN);
    }
    // The first entry keeps its blanks; nothing matches, nobody is asked.
    size_t Before = CryptUiTest_Selections().size();
    EXPECT_EQ(Send(Query(K2UCERT_CLIENT, "web.plv.test", " Plv Cert Test CA", PassCode)).Status, NoCertificate);
    EXPECT_EQ(CryptUiTest_Selections().size(), Before);
}

TEST_F(CertQueryTest, TheChosenCertificateComesAsPfxUnderThePassCode)
{
    for (const char* Name : {"client", "nousage"})
        Pki().AddToMy(Name);
    CryptUiTest_Choose(u"Any Usage User");
    Answer A = Send(Query(K2UCERT_CLIENT, "web.plv.test", "Plv Cert Test CA", PassCode));
    ASSERT_EQ(A.Status, 0);
    ASSERT_FALSE(A.Data.empty());
    EXPECT_TRUE(Host.Logged("Selected client cert 'Any Usage User' for server 'web.plv.test'"));
    EXPECT_TRUE(Host.Logged("Found a match with cert 2 issued by CA 'Plv Cert Test CA' in store MY"));
    EXPECT_TRUE(Host.Logged("QuerySSLCert completed (Status=0x0, ErrorCode=0x0)"));
    std::string Pfx = Write("answer.p12", A.Data);
    std::string Output;
    ASSERT_TRUE(Openssl("pkcs12 -in answer.p12 -passin 'pass:" + std::string(PassCode) + "' -nodes", &Output))
        << Output;
    // Only the chosen certificate, with its private key.
    EXPECT_NE(Output.find("subject=CN = Any Usage User"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("Plv Test User"), std::string::npos) << Output;
    EXPECT_NE(Output.find("PRIVATE KEY"), std::string::npos) << Output;
    std::string Key = Output.substr(Output.find("-----BEGIN PRIVATE KEY"));
    Write("answer.key", Key);
    std::string Public, Expected;
    ASSERT_TRUE(Openssl("pkey -in answer.key -pubout", &Public));
    ASSERT_TRUE(Openssl("x509 -in '" + Pki().Path("nousage.pem") + "' -noout -pubkey", &Expected));
    EXPECT_EQ(Public, Expected);
    EXPECT_FALSE(Openssl("pkcs12 -in answer.p12 -passin pass:wrong -nodes"));
    // The pass code does not stay in the request buffer.
    std::string Left((const char*)Worker.Request(), PLV_K2U_REFLECTOR_BUFFER);
    EXPECT_EQ(Left.find(PassCode), std::string::npos);
}

TEST_F(CertQueryTest, AClosedChoiceAnswersNoCertificate)
{
    Pki().AddToMy("client");
    CryptUiTest_Cancel();
    EXPECT_EQ(Send(Query(K2UCERT_CLIENT, "web.plv.test", "Plv Cert Test CA", PassCode)).Status, NoCertificate);
    EXPECT_FALSE(Host.Logged("Selected client cert"));
}

// The issuer the stores hold for a server certificate: only a certificate
// whose key signed it, found in ROOT, CA or MY, and a self-signed one only
// in ROOT.
TEST_F(CertQueryTest, TheIssuerIsTheCertificateWhoseKeySigned)
{
    struct Case {
        const char* Name;
        const char* Subject;
        std::vector<std::pair<const WCHAR*, const char*>> Stores;
        DWORD Flags;
        ULONG Options;
        const char* Issuer;    // nullptr: none
    } Cases[] = {
        {"the authority in ROOT", "server", {{u"ROOT", "ca"}}, 0, 0, "ca"},
        {"an impostor of the same name", "server", {{u"ROOT", "impostor-ca"}}, 0, 0, nullptr},
        {"an impostor, relaxed", "server", {{u"ROOT", "impostor-ca"}}, K2UFRAME_RELAXSSLCERTMATCH, 0, nullptr},
        {"the impostor passed over", "server", {{u"ROOT", "impostor-ca"}, {u"ROOT", "ca"}}, 0, 0, "ca"},
        {"an impostor in CA, the self-signed authority in MY", "server", {{u"CA", "impostor-ca"}, {u"MY", "ca"}}, 0, 0,
         nullptr},
        {"a self-signed authority in CA", "server", {{u"CA", "ca"}}, K2UFRAME_RELAXSSLCERTMATCH, 0, nullptr},
        {"ROOT skipped", "server", {{u"ROOT", "ca"}}, 0, K2UCERT_SKIP_ROOT, nullptr},
        {"an intermediate in CA", "chained", {{u"CA", "intermediate"}}, 0, 0, "intermediate"},
        {"an intermediate in MY", "chained", {{u"MY", "intermediate"}}, 0, 0, "intermediate"},
        {"CA skipped", "chained", {{u"CA", "intermediate"}}, 0, K2UCERT_SKIP_CA, nullptr},
        // legacyaki names a key id the authority does not have (level
        // 0x1105): only the relaxed search takes it.
        {"key ids differ, strict", "legacyaki", {{u"ROOT", "ca"}}, 0, 0, nullptr},
        {"key ids differ, relaxed", "legacyaki", {{u"ROOT", "ca"}}, K2UFRAME_RELAXSSLCERTMATCH, 0, "ca"},
        {"key ids differ, relaxed, impostor", "legacyaki", {{u"ROOT", "impostor-ca"}}, K2UFRAME_RELAXSSLCERTMATCH, 0,
         nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TearDown();
        SetUp();
        for (auto& [Store, Name] : C.Stores)
            AddDer(Store, Name);
        Host.Flags = C.Flags;
        Answer A = Send(Query(C.Options, "localhost", "Plv Cert Test CA", Pki().Der(C.Subject)));
        if (C.Issuer == nullptr) {
            EXPECT_EQ(A.Status, NoCertificate);
            continue;
        }
        ASSERT_EQ(A.Status, 0);
        EXPECT_EQ(A.Data, Pki().Der(C.Issuer));
        Write("issuer.der", A.Data);
        std::string Output;
        ASSERT_TRUE(Openssl("x509 -inform DER -in issuer.der -out issuer.pem", &Output)) << Output;
        std::string Verify = std::string(C.Issuer) == "ca"
                                 ? "verify -CAfile issuer.pem '" + Pki().Path(std::string(C.Subject) + ".pem") + "'"
                                 : "verify -CAfile '" + Pki().Path("ca.pem") + "' -untrusted issuer.pem '" +
                                       Pki().Path(std::string(C.Subject) + ".pem") + "'";
        EXPECT_TRUE(Openssl(Verify, &Output)) << Output;
        EXPECT_NE(Output.find(": OK"), std::string::npos) << Output;
    }
}

TEST_F(CertQueryTest, AServerCertificateOnlyInRootIsFoundByWalkingTheStore)
{
    // A self-signed server certificate has no issuer to ask for: ROOT is
    // walked, and the certificate itself is the anchor there.
    AddDer(u"ROOT", "other-ca");
    AddDer(u"ROOT", "ca");
    Answer A = Send(Query(0, "localhost", "Plv Cert Test CA", Pki().Der("ca")));
    ASSERT_EQ(A.Status, 0);
    EXPECT_EQ(A.Data, Pki().Der("ca"));
    EXPECT_TRUE(Host.Logged("Found matching root CA 2"));
    EXPECT_TRUE(Host.Logged("CERT 1: MatchLevel="));
    // The same one in CA is no anchor.
    TearDown();
    SetUp();
    AddDer(u"CA", "ca");
    EXPECT_EQ(Send(Query(0, "localhost", "Plv Cert Test CA", Pki().Der("ca"))).Status, NoCertificate);
}

TEST_F(CertQueryTest, BadPayloadsAreRefused)
{
    AddDer(u"ROOT", "ca");
    // Not a certificate.
    EXPECT_EQ(Send(Query(0, "localhost", "Plv Cert Test CA", "not DER")).Status, NoCertificate);
    EXPECT_TRUE(Host.Logged("ErrorCode=0x8009310B"));
    // Lengths that pass the request buffer.
    std::vector<BYTE> Long = Query(0, "localhost", "Plv Cert Test CA", Pki().Der("server"));
    PlvK2UCertQuery Head;
    memcpy(&Head, Long.data(), PLV_K2U_CERT_QUERY_HEAD);
    Head.DataLength = 0xFFFF;
    memcpy(Long.data(), &Head, PLV_K2U_CERT_QUERY_HEAD);
    EXPECT_EQ(Send(Long).Status, NoCertificate);
}

}  // namespace
