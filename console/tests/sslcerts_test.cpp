// The certificates the driver reads from the user's cache: an included
// authority of his stores is written as cert-0.x509, exactly its DER bytes
// (openssl reads it back), while a server's own certificate, a client
// certificate, neither an authority, and an authority whose validity ended
// stay out; the folder is his alone and an export starts the numbering
// afresh.
#include "console/sslcerts.h"

#include "console/tests/logframe.h"
#include "console/tests/tempcachefolders.h"

#include "crypt/wincert.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

// Root() holds the authority in its ca folder and the redirected cache in C/cache, where Certs()
// looks. The folders must be set before an export runs and are restored before the base class
// tears down.
class SslCertsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Folders.Set(Root());
        // A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown, so no
        // test goes on with a half-made authority.
        ASSERT_TRUE(Ca.Make(Root() + "/ca", {"localhost"}));
    }
    void TearDown() override
    {
        Folders.Restore();
        PlvRootTest::TearDown();
    }
    // The PEM certificate of the test authority's folder as DER.
    std::string Der(const std::string& Pem)
    {
        // The whole PEM name stays in the output name, leaf.pem giving leaf.pem.der, so converting
        // several certificates in one test overwrites no earlier result.
        std::string Out = Root() + "/ca/" + Pem + ".der";
        int Status = -1;
        PlvTest_RunProgram({"/usr/bin/openssl", "x509", "-in", Ca.Path(Pem), "-outform", "DER", "-out", Out}, &Status);
        EXPECT_EQ(Status, 0);
        return PlvTest_ReadFile(Out);
    }
    // An ASSERT leaves only the function it stands in, so callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE to end their test as well.
    static void AddToStore(const WCHAR* Store, const std::string& Bytes)
    {
        PCCERT_CONTEXT Cert =
            CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Bytes.data(), (DWORD)Bytes.size());
        ASSERT_NE(Cert, nullptr);
        HCERTSTORE Handle = CertOpenSystemStoreW(0, Store);
        ASSERT_NE(Handle, nullptr);
        // The store keeps its own context of the certificate, so the handle and Cert can both be
        // given up right after. NULL as the last argument means no second context comes back that
        // would need freeing.
        EXPECT_TRUE(CertAddCertificateContextToStore(Handle, Cert, CERT_STORE_ADD_USE_EXISTING, NULL));
        CertCloseStore(Handle, 0);
        CertFreeCertificateContext(Cert);
    }
    std::string Certs() const { return Root() + "/C/cache/Certs"; }
    TempAndCacheFolders Folders;
    PlvTestCa Ca;
    LogFrame Frame;
};

TEST_F(SslCertsTest, OnlyTheIncludedAuthorityBecomesTheDriversFile)
{
    ASSERT_NO_FATAL_FAILURE(AddToStore(u"ROOT", Ca.CaDer()));
    ASSERT_NO_FATAL_FAILURE(AddToStore(u"ROOT", Der("expired.pem")));
    ASSERT_NO_FATAL_FAILURE(AddToStore(u"MY", Der("leaf.pem")));
    ASSERT_NO_FATAL_FAILURE(AddToStore(u"MY", Der("client.pem")));
    PreferencesKey Ssl(u"Network\\SSL");
    // Both authorities are on the list, so the expired one is not left out for want of an entry.
    // The blank before each name must not keep it from matching.
    Ssl.WriteString(u"IncludedCerts", u" Plv Server Test CA; Plv Expired Test CA");
    Ssl.WriteDword(u"LoadMyCerts", 1);
    Ssl.WriteString(u"MyCertStore", u"MY");
    // An earlier export, and what it left besides.
    ExportSslCertificates(&Frame);
    // The first export has made the folder, which ofstream would not do. cert-0 has to be
    // overwritten, cert-1 and cert-7 removed; the gap before 7 catches a clean-up that stops at
    // the first missing number.
    for (const char* Old : {"/cert-0.x509", "/cert-1.x509", "/cert-7.x509"})
        std::ofstream(Certs() + Old) << "old";

    ExportSslCertificates(&Frame);
    EXPECT_TRUE(Frame.Logged("Loading system certs")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("ROOT CERT #0: 'Plv Server Test CA' issued by 'Plv Server Test CA'")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("==> CACHED (cert-0.x509)")) << Frame.Log();
    // Both certificates of MY are logged as #1, because one cached file precedes them: a
    // certificate that is left out does not use up its number.
    EXPECT_TRUE(Frame.Logged("MY CERT #1: 'localhost'")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("MY CERT #1: 'Plv Test Client'")) << Frame.Log();
    // The expired authority is named, found, and left out.
    EXPECT_NE(Frame.Log().find("ROOT CERT #1: 'Plv Expired Test CA' issued by 'Plv Expired Test CA'\n"
                               "==> EXPIRED\n==> SKIPPED\n"),
              std::string::npos)
        << Frame.Log();
    EXPECT_EQ(PlvTest_ReadFile(Certs() + "/cert-0.x509"), Ca.CaDer());
    int Status = -1;
    std::string Text = PlvTest_RunProgram(
        {"/usr/bin/openssl", "x509", "-inform", "DER", "-in", Certs() + "/cert-0.x509", "-noout", "-subject"}, &Status);
    EXPECT_EQ(Status, 0) << Text;
    EXPECT_NE(Text.find("Plv Server Test CA"), std::string::npos) << Text;
    // Only the valid authority has a file.
    for (const char* Gone : {"/cert-1.x509", "/cert-7.x509"})
        EXPECT_FALSE(std::filesystem::exists(Certs() + Gone)) << Gone;
    struct stat Info;
    ASSERT_EQ(stat(Certs().c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
}

TEST_F(SslCertsTest, AServerNeedsACertificateOnlyWithItsSessionBit)
{
    LvComPtr<IServer> Server;
    CLSID Clsid;
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Server.PutVoid()), S_OK);
    LvBstr Address(u"https://docs.example:8443/lv");
    Server->put_LumavaultAddress(Address.Get());
    // The first and third case have the same entry and differ only in bit 0x1000; the second and
    // third have the same bit and differ only in the entry. Result is an int so that the plain 1
    // and the failure codes fit one column.
    struct Case {
        const char* Name;
        LONG Flags;
        const WCHAR* Mapped;    // NULL: no entry for the host
        int Result;
    } const Cases[] = {
        {"no session bit, an entry", 0, u"Plv Test Client", 1},
        {"the bit, no entry", 0x1000, NULL, (int)E_NOTIMPL},
        {"the bit and an entry", 0x1000, u"Plv Test Client", (int)E_FAIL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The registry outlasts a case: without the delete, the first case's entry would still be
        // there for the second, which expects none.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvOstra\\SSLCertMaps");
        if (C.Mapped != NULL)
            LVClientRegistryKey(u"LvOstra\\SSLCertMaps").SetString(C.Mapped, u"docs.example:8443");
        Server->put_SessionFlags(C.Flags);
        EXPECT_EQ(GetServerCertMap(&Frame, Server.Get()), C.Result);
    }
    EXPECT_TRUE(Frame.Logged("Server 'docs.example:8443' needs cert 'Plv Test Client'")) << Frame.Log();
    // The object is released first, since a DLL that still has a live object is not unloaded by
    // the call that follows.
    Server.Reset();
    CoFreeUnusedLibraries();
}

}
