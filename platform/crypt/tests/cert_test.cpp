#include "crypt/tests/certpki.h"
#include "crypt/wincert.h"

#include "nt/nttest.h"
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

std::u16string NameText(const CERT_NAME_BLOB& Blob, DWORD Type)
{
    DWORD Needed = CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)&Blob, Type, NULL, 0);
    std::u16string Text(Needed, u'?');
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)&Blob, Type, Text.data(), Needed), Needed);
    EXPECT_EQ(Text.back(), 0);
    Text.pop_back();
    return Text;
}

// The DER bytes of a name that OpenSSL reads from a one-line text, values
// taken as UTF-8; "+" joins values of one relative name.
Bytes NameFromText(const std::string& Text)
{
    X509_NAME* Name = X509_NAME_new();
    size_t At = 0;
    while (At < Text.size()) {
        size_t End = Text.find_first_of("/+", At + 1);
        std::string Part = Text.substr(At + 1, End == std::string::npos ? std::string::npos : End - At - 1);
        bool Joined = Text[At] == '+';
        size_t Equals = Part.find('=');
        X509_NAME_add_entry_by_txt(Name, Part.substr(0, Equals).c_str(), MBSTRING_UTF8,
                                   (const unsigned char*)Part.c_str() + Equals + 1, -1, -1, Joined ? -1 : 0);
        At = End == std::string::npos ? Text.size() : End;
    }
    Bytes Der = Reference::Name(Name);
    X509_NAME_free(Name);
    return Der;
}

TEST_F(CertTest, NamesBecomeX500TextsInTheirEncodedOrder)
{
    struct Case {
        const char* Name;
        const char16_t* Plus;
        const char16_t* NoPlus;
    } Cases[] = {
        {"/C=DE/O=Plv Test/OU=Lab/CN=Plv Cert Test CA", u"C=DE, O=Plv Test, OU=Lab, CN=Plv Cert Test CA", nullptr},
        {"/CN=a, b/O=x=y", u"CN=\"a, b\", O=\"x=y\"", nullptr},
        {"/CN=say \"hi\"/L= padded ", u"CN=\"say \"\"hi\"\"\", L=\" padded \"", nullptr},
        {"/O=Org/OU=One+OU=Two/CN=Me", u"O=Org, OU=One + OU=Two, CN=Me", u"O=Org, OU=One OU=Two, CN=Me"},
        {"/ST=Bayern/street=Hauptstr. 1/emailAddress=me@example.org/DC=example/CN=J\xc3\xbcrgen",
         u"S=Bayern, STREET=Hauptstr. 1, E=me@example.org, DC=example, CN=J\u00fcrgen", nullptr},
        {"/title=Boss/1.2.3.4=odd", u"T=Boss, OID.1.2.3.4=odd", nullptr},
        {"", u"", nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes Der = NameFromText(C.Name);
        CERT_NAME_BLOB Blob = {(DWORD)Der.size(), Der.data()};
        EXPECT_EQ(NameText(Blob, CERT_X500_NAME_STR), C.Plus);
        EXPECT_EQ(NameText(Blob, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG), C.NoPlus ? C.NoPlus : C.Plus);
    }
    // A short buffer takes what fits with its NUL; a broken blob gives "".
    Bytes Der = NameFromText("/O=Org/CN=Me");
    CERT_NAME_BLOB Blob = {(DWORD)Der.size(), Der.data()};
    WCHAR Short[6];
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &Blob, CERT_X500_NAME_STR, Short, 6), 6u);
    EXPECT_EQ(std::u16string(Short), u"O=Org");
    CERT_NAME_BLOB Broken = {(DWORD)Der.size() - 1, Der.data()};
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &Broken, CERT_X500_NAME_STR, Short, 6), 1u);
    EXPECT_EQ(Short[0], 0);
}

std::u16string DisplayName(PCCERT_CONTEXT Context, DWORD Flags)
{
    DWORD Needed = CertGetNameStringW(Context, CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, NULL, NULL, 0);
    std::u16string Text(Needed, u'?');
    EXPECT_EQ(CertGetNameStringW(Context, CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, NULL, Text.data(), Needed), Needed);
    Text.pop_back();
    return Text;
}

TEST_F(CertTest, TheSimpleDisplayNameOfSubjectAndIssuer)
{
    struct Case {
        const char* Cert;
        const char16_t* Subject;
        const char16_t* Issuer;
    } Cases[] = {
        {"client", u"Plv Test User", u"Plv Cert Test CA"},
        {"ca", u"Plv Cert Test CA", u"Plv Cert Test CA"},
        {"foreignclient", u"Foreign User", u"Plv Unknown CA"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Cert);
        PCCERT_CONTEXT Context = Make(Pki().Der(C.Cert));
        ASSERT_NE(Context, nullptr);
        EXPECT_EQ(DisplayName(Context, 0), C.Subject);
        EXPECT_EQ(DisplayName(Context, CERT_NAME_ISSUER_FLAG), C.Issuer);
        CertFreeCertificateContext(Context);
    }
}

TEST_F(CertTest, NamesCompareByTheirBytes)
{
    PCCERT_CONTEXT Client = Make(Pki().Der("client")), Ca = Make(Pki().Der("ca")), Server = Make(Pki().Der("server"));
    ASSERT_TRUE(Client != nullptr && Ca != nullptr && Server != nullptr);
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Issuer, &Ca->pCertInfo->Subject));
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Issuer, &Server->pCertInfo->Issuer));
    EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Subject, &Ca->pCertInfo->Subject));
    for (PCCERT_CONTEXT C : {Client, Ca, Server})
        CertFreeCertificateContext(C);
}

std::vector<std::string> Usages(PCCERT_CONTEXT Context, DWORD* Error)
{
    DWORD Size = 0;
    *Error = 0;
    if (!CertGetEnhancedKeyUsage(Context, 0, NULL, &Size)) {
        *Error = GetLastError();
        return {};
    }
    std::vector<BYTE> Buffer(Size);
    auto* Usage = (PCERT_ENHKEY_USAGE)Buffer.data();
    DWORD Short = Size - 1;
    EXPECT_FALSE(CertGetEnhancedKeyUsage(Context, 0, Usage, &Short));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Short, Size);
    EXPECT_TRUE(CertGetEnhancedKeyUsage(Context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, Usage, &Size));
    std::vector<std::string> Oids;
    for (DWORD I = 0; I < Usage->cUsageIdentifier; I++)
        Oids.push_back(Usage->rgpszUsageIdentifier[I]);
    return Oids;
}

TEST_F(CertTest, EnhancedKeyUsageListsTheExtensionsObjectIds)
{
    struct Case {
        const char* Cert;
        std::vector<std::string> Oids;
        DWORD Error;
    } Cases[] = {
        {"client", {szOID_PKIX_KP_CLIENT_AUTH}, 0},
        {"server", {szOID_PKIX_KP_SERVER_AUTH}, 0},
        {"nousage", {}, CRYPT_E_NOT_FOUND},
        {"ca", {}, CRYPT_E_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Cert);
        PCCERT_CONTEXT Context = Make(Pki().Der(C.Cert));
        DWORD Error = 0;
        EXPECT_EQ(Usages(Context, &Error), C.Oids);
        EXPECT_EQ(Error, C.Error);
        CertFreeCertificateContext(Context);
    }
}

TEST_F(CertTest, TimeValidityAgainstTheClockAndAGivenTime)
{
    PCCERT_CONTEXT Context = Make(Pki().Der("short"));
    ASSERT_NE(Context, nullptr);
    EXPECT_EQ(CertVerifyTimeValidity(NULL, Context->pCertInfo), 0);
    FILETIME Before = Context->pCertInfo->NotBefore, After = Context->pCertInfo->NotAfter;
    auto Shift = [](FILETIME T, int64_t Ticks) {
        uint64_t V = (((uint64_t)T.dwHighDateTime << 32) | T.dwLowDateTime) + (uint64_t)Ticks;
        return FILETIME{(DWORD)V, (DWORD)(V >> 32)};
    };
    EXPECT_EQ(CertVerifyTimeValidity(&Before, Context->pCertInfo), 0);
    EXPECT_EQ(CertVerifyTimeValidity(&After, Context->pCertInfo), 0);
    FILETIME Early = Shift(Before, -1), Late = Shift(After, 1);
    EXPECT_EQ(CertVerifyTimeValidity(&Early, Context->pCertInfo), -1);
    EXPECT_EQ(CertVerifyTimeValidity(&Late, Context->pCertInfo), 1);
    // Two days on, by the stand-in's clock, the one-day certificate is over.
    NtTest_SetClockOffset(2LL * 86400 * 10000000);
    EXPECT_EQ(CertVerifyTimeValidity(NULL, Context->pCertInfo), 1);
    CertFreeCertificateContext(Context);
}
}
