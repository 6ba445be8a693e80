#include "crypt/tests/certpki.h"
#include "crypt/wincert.h"

#include "testing/plvtest.h"

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;

class CertTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CertTestPki::Get().Ready()) << "the openssl command made no certificates";
    }
};

const CertTestPki& Pki() { return CertTestPki::Get(); }

PCCERT_CONTEXT Make(const std::string& Der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
}

Bytes BlobBytes(const DATA_BLOB& Blob) { return Bytes(Blob.pbData, Blob.pbData + Blob.cbData); }

// What OpenSSL reads in the same bytes, to hold the context's fields against.
struct Reference {
    X509* Cert;
    explicit Reference(const std::string& Der)
    {
        const BYTE* At = (const BYTE*)Der.data();
        Cert = d2i_X509(nullptr, &At, (long)Der.size());
    }
    ~Reference() { X509_free(Cert); }
    static Bytes Name(const X509_NAME* Name)
    {
        BYTE* Out = nullptr;
        int Length = i2d_X509_NAME(Name, &Out);
        Bytes Copy(Out, Out + Length);
        OPENSSL_free(Out);
        return Copy;
    }
    Bytes SerialLittleEndian() const
    {
        BIGNUM* Number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Cert), nullptr);
        Bytes Big((size_t)BN_num_bytes(Number));
        BN_bn2bin(Number, Big.data());
        BN_free(Number);
        // DER keeps a leading zero byte when the top bit is set.
        if (!Big.empty() && (Big[0] & 0x80))
            Big.insert(Big.begin(), 0);
        return Bytes(Big.rbegin(), Big.rend());
    }
    int64_t Seconds(const ASN1_TIME* Time) const
    {
        struct tm Tm = {};
        ASN1_TIME_to_tm(Time, &Tm);
        return timegm(&Tm);
    }
};

int64_t Seconds(const FILETIME& Time)
{
    return (int64_t)((((uint64_t)Time.dwHighDateTime << 32) | Time.dwLowDateTime) / 10000000ULL) - 11644473600LL;
}

TEST_F(CertTest, AContextDecodesTheFieldsOfItsCertificate)
{
    for (const char* Name : {"ca", "server", "client", "unknown"}) {
        SCOPED_TRACE(Name);
        std::string Der = Pki().Der(Name);
        Reference Ref(Der);
        ASSERT_NE(Ref.Cert, nullptr);
        PCCERT_CONTEXT Context = Make(Der);
        ASSERT_NE(Context, nullptr);
        EXPECT_EQ(Context->dwCertEncodingType, (DWORD)X509_ASN_ENCODING);
        EXPECT_EQ(std::string((const char*)Context->pbCertEncoded, Context->cbCertEncoded), Der);
        EXPECT_NE(Context->hCertStore, nullptr);
        const CERT_INFO* Info = Context->pCertInfo;
        EXPECT_EQ(Info->dwVersion, 2u);
        EXPECT_EQ(BlobBytes(Info->SerialNumber), Ref.SerialLittleEndian());
        EXPECT_EQ(BlobBytes(Info->Issuer), Reference::Name(X509_get_issuer_name(Ref.Cert)));
        EXPECT_EQ(BlobBytes(Info->Subject), Reference::Name(X509_get_subject_name(Ref.Cert)));
        EXPECT_EQ(Seconds(Info->NotBefore), Ref.Seconds(X509_get0_notBefore(Ref.Cert)));
        EXPECT_EQ(Seconds(Info->NotAfter), Ref.Seconds(X509_get0_notAfter(Ref.Cert)));
        EXPECT_TRUE(CertFreeCertificateContext(Context));
    }
}

TEST_F(CertTest, OnlyOneWholeDerCertificateMakesAContext)
{
    std::string Der = Pki().Der("server");
    struct Case {
        const char* What;
        DWORD Encoding;
        std::string Bytes;
        DWORD Error;
    } Cases[] = {
        {"no X.509 encoding", PKCS_7_ASN_ENCODING, Der, (DWORD)E_INVALIDARG},
        {"cut short", X509_ASN_ENCODING, Der.substr(0, Der.size() - 1), CRYPT_E_ASN1_BADTAG},
        {"a byte behind it", X509_ASN_ENCODING, Der + '\0', CRYPT_E_ASN1_BADTAG},
        {"PEM text", X509_ASN_ENCODING, PlvTest_ReadFile(Pki().Path("server.pem")), CRYPT_E_ASN1_BADTAG},
        {"nothing", X509_ASN_ENCODING, std::string(), CRYPT_E_ASN1_BADTAG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        SetLastError(0);
        EXPECT_EQ(CertCreateCertificateContext(C.Encoding, (const BYTE*)C.Bytes.data(), (DWORD)C.Bytes.size()),
                  nullptr);
        EXPECT_EQ(GetLastError(), C.Error);
    }
    PCCERT_CONTEXT Both = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       (const BYTE*)Der.data(), (DWORD)Der.size());
    EXPECT_NE(Both, nullptr);
    CertFreeCertificateContext(Both);
    EXPECT_TRUE(CertFreeCertificateContext(NULL));
}

TEST_F(CertTest, ADuplicateLivesUntilItsOwnFree)
{
    PCCERT_CONTEXT Context = Make(Pki().Der("server"));
    ASSERT_NE(Context, nullptr);
    Bytes Subject = BlobBytes(Context->pCertInfo->Subject);
    PCCERT_CONTEXT Copy = CertDuplicateCertificateContext(Context);
    EXPECT_EQ(Copy, Context);
    CertFreeCertificateContext(Context);
    // Had the first free dropped the block, the sanitizer would stop this read.
    EXPECT_EQ(BlobBytes(Copy->pCertInfo->Subject), Subject);
    CertFreeCertificateContext(Copy);
    EXPECT_EQ(CertDuplicateCertificateContext(NULL), nullptr);
}
}
