/*
 * Checks certificate contexts, name texts, key usages, extension decoding, key ids and time
 * validity against certificates made for the tests. Where it can, a test parses the same DER bytes
 * with OpenSSL and compares the two readings; elsewhere the expected values stand in a table. The
 * helpers do more than fetch: those that return sized data ask for the size first, and several
 * also try a buffer one byte too small, so each use tests the size rules again. Contexts are
 * reference counted, and each test frees what it makes.
 */
#include "crypt/tests/certpki.h"
#include "crypt/wincert.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <openssl/bn.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;

class CertTest : public PlvRootTest {
protected:
    // The base class is set up first. A failed ASSERT here keeps the test body from running, so no
    // test works on certificates that were never made.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CertTestPki::Get().Ready()) << "the openssl command made no certificates";
    }
};

const CertTestPki& Pki() { return CertTestPki::Get(); }

// The caller owns the context and frees it with CertFreeCertificateContext. It is NULL when the
// bytes are refused, so tests assert on it before reading fields.
PCCERT_CONTEXT Make(const std::string& Der)
{
    return CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
}

Bytes BlobBytes(const DATA_BLOB& Blob) { return Bytes(Blob.pbData, Blob.pbData + Blob.cbData); }

// What OpenSSL reads in the same bytes, to hold the context's fields against.
struct Reference {
    // Owned by this object and null when OpenSSL can't parse the bytes. The X509 pointers handed
    // to Name and Seconds belong to it and end with it.
    X509* Cert;
    explicit Reference(const std::string& Der)
    {
        const BYTE* At = (const BYTE*)Der.data();
        Cert = d2i_X509(nullptr, &At, (long)Der.size());
    }
    ~Reference() { X509_free(Cert); }
    // i2d_X509_NAME allocates the buffer because Out is null; the bytes are copied so that it can
    // be freed here.
    static Bytes Name(const X509_NAME* Name)
    {
        BYTE* Out = nullptr;
        int Length = i2d_X509_NAME(Name, &Out);
        Bytes Copy(Out, Out + Length);
        OPENSSL_free(Out);
        return Copy;
    }
    // CERT_INFO keeps a serial number with its lowest byte first, while OpenSSL gives the highest
    // first, so the bytes are turned round at the end.
    Bytes SerialLittleEndian() const
    {
        BIGNUM* Number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Cert), nullptr);
        Bytes Big((size_t)BN_num_bytes(Number));
        BN_bn2bin(Number, Big.data());
        BN_free(Number);
        // DER keeps a leading zero byte when the top bit is set.
        if (!Big.empty() && (Big[0] & 0x80))
            Big.insert(Big.begin(), 0);
        // A serial of 0x80FF is read as 80 FF, padded to 00 80 FF and returned as FF 80 00.
        return Bytes(Big.rbegin(), Big.rend());
    }
    int64_t Seconds(const ASN1_TIME* Time) const
    {
        // The broken-down time is in UTC, so timegm is needed; mktime would shift it by the
        // machine's time zone.
        struct tm Tm = {};
        ASN1_TIME_to_tm(Time, &Tm);
        return timegm(&Tm);
    }
};

// A FILETIME counts steps of 100 ns from 1601. Dividing by 10,000,000 gives seconds, and
// 11,644,473,600 of them lie between 1601 and 1970. So 116,444,736,000,000,000 steps become 0, the
// start of Unix time.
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
        // The context must hold the encoding byte for byte, not one written anew from the parsed
        // fields.
        EXPECT_EQ(std::string((const char*)Context->pbCertEncoded, Context->cbCertEncoded), Der);
        // Even a context made from bare bytes, outside any opened store, has a store handle.
        EXPECT_NE(Context->hCertStore, nullptr);
        const CERT_INFO* Info = Context->pCertInfo;
        // X.509 counts versions from 0, so 2 means version 3.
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
    // Each case changes one thing about a good call. One byte too few and one too many are both
    // refused, so the given length must be exactly that of the certificate.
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
        // Cleared so that an error left by the case before can't pass for this one's.
        SetLastError(0);
        EXPECT_EQ(CertCreateCertificateContext(C.Encoding, (const BYTE*)C.Bytes.data(), (DWORD)C.Bytes.size()),
                  nullptr);
        EXPECT_EQ(GetLastError(), C.Error);
    }
    // Further encoding bits do no harm as long as X509_ASN_ENCODING is among them.
    PCCERT_CONTEXT Both = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       (const BYTE*)Der.data(), (DWORD)Der.size());
    EXPECT_NE(Both, nullptr);
    CertFreeCertificateContext(Both);
    // Freeing NULL succeeds, so cleanup code needs no test of its own.
    EXPECT_TRUE(CertFreeCertificateContext(NULL));
}

TEST_F(CertTest, ADuplicateLivesUntilItsOwnFree)
{
    PCCERT_CONTEXT Context = Make(Pki().Der("server"));
    ASSERT_NE(Context, nullptr);
    // Copied out before the first free, to have something to compare the surviving context with.
    Bytes Subject = BlobBytes(Context->pCertInfo->Subject);
    PCCERT_CONTEXT Copy = CertDuplicateCertificateContext(Context);
    // A duplicate is the same pointer with one more reference, so each holder owes one free.
    EXPECT_EQ(Copy, Context);
    CertFreeCertificateContext(Context);
    // Had the first free dropped the block, the sanitizer would stop this read.
    EXPECT_EQ(BlobBytes(Copy->pCertInfo->Subject), Subject);
    CertFreeCertificateContext(Copy);
    EXPECT_EQ(CertDuplicateCertificateContext(NULL), nullptr);
}

std::u16string NameText(const CERT_NAME_BLOB& Blob, DWORD Type)
{
    // The first call, without a buffer, returns the length with the NUL. The second must return
    // the same number and fill the text to its end.
    DWORD Needed = CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)&Blob, Type, NULL, 0);
    std::u16string Text(Needed, u'?');
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)&Blob, Type, Text.data(), Needed), Needed);
    EXPECT_EQ(Text.back(), 0);
    // The NUL was counted in Needed; without this step the text would be one character longer than
    // the expected literals.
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
        // Text[At] is the separator itself, so the search begins behind it. A value can't contain
        // "/" or "+", since both end a part.
        size_t End = Text.find_first_of("/+", At + 1);
        std::string Part = Text.substr(At + 1, End == std::string::npos ? std::string::npos : End - At - 1);
        bool Joined = Text[At] == '+';
        // Only the first "=" divides type from value: "O=x=y" gives the type O and the value
        // "x=y".
        size_t Equals = Part.find('=');
        // The last argument places the entry: 0 opens a new relative name, -1 joins the one
        // before. In "/OU=One+OU=Two" the first part gets 0 and the second, which starts at "+",
        // gets -1.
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
    // The table fixes the quoting: a value with a comma, an equals sign, a quote or outer spaces
    // is put in quotes, and inner quotes are doubled. A type without a short name appears as
    // "OID." and its number.
    struct Case {
        const char* Name;
        const char16_t* Plus;
        // Null when the flag changes nothing, which is so for names without joined values; the
        // loop then expects Plus again.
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
    // The full text is "O=Org, CN=Me". Six characters take "O=Org" and the NUL, and the call
    // returns 6, the count written with the NUL.
    WCHAR Short[6];
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &Blob, CERT_X500_NAME_STR, Short, 6), 6u);
    EXPECT_EQ(std::u16string(Short), u"O=Org");
    // One byte less than the name's encoding claims. The result is 1, for the NUL alone, and the
    // buffer is still terminated.
    CERT_NAME_BLOB Broken = {(DWORD)Der.size() - 1, Der.data()};
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &Broken, CERT_X500_NAME_STR, Short, 6), 1u);
    EXPECT_EQ(Short[0], 0);
}

// Flags picks the name: 0 for the subject, CERT_NAME_ISSUER_FLAG for the issuer. As in NameText,
// the size call and the filling call must agree, and the NUL they count is taken off.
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
    // The "ca" row has the same name twice because that certificate is its own issuer; the other
    // rows would show the two names being swapped.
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
    // Client and server come from the same CA, so their issuer names equal each other and the CA's
    // subject. The client's own subject is the one that must differ.
    PCCERT_CONTEXT Client = Make(Pki().Der("client")), Ca = Make(Pki().Der("ca")), Server = Make(Pki().Der("server"));
    ASSERT_TRUE(Client != nullptr && Ca != nullptr && Server != nullptr);
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Issuer, &Ca->pCertInfo->Subject));
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Issuer, &Server->pCertInfo->Issuer));
    EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &Client->pCertInfo->Subject, &Ca->pCertInfo->Subject));
    for (PCCERT_CONTEXT C : {Client, Ca, Server})
        CertFreeCertificateContext(C);
}

// An empty list has two meanings, told apart by Error: 0 when the extension is there but lists
// nothing, CRYPT_E_NOT_FOUND when there is no extension.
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
    // One byte too few must fail with ERROR_MORE_DATA and put the needed size back into Short.
    DWORD Short = Size - 1;
    EXPECT_FALSE(CertGetEnhancedKeyUsage(Context, 0, Usage, &Short));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Short, Size);
    // The size was asked for with no flags, the data is read with the extension-only flag. The two
    // must agree for these certificates.
    EXPECT_TRUE(CertGetEnhancedKeyUsage(Context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, Usage, &Size));
    // The identifiers are reached through pointers in a structure that lives in Buffer, so they
    // are copied into strings before it goes.
    std::vector<std::string> Oids;
    for (DWORD I = 0; I < Usage->cUsageIdentifier; I++)
        Oids.push_back(Usage->rgpszUsageIdentifier[I]);
    return Oids;
}

TEST_F(CertTest, UsagesAndValidityOfEachCertificate)
{
    struct Case {
        const char* Cert;
        std::vector<std::string> Oids;
        DWORD Error;
        // As CertVerifyTimeValidity returns it: -1 before the period, 0 within it, 1 after it.
        LONG Validity;    // now
    } Cases[] = {
        {"client", {szOID_PKIX_KP_CLIENT_AUTH}, 0, 0},
        {"server", {szOID_PKIX_KP_SERVER_AUTH}, 0, 0},
        {"serveronly", {szOID_PKIX_KP_SERVER_AUTH}, 0, 0},
        {"chained", {szOID_PKIX_KP_CLIENT_AUTH}, 0, 0},
        // No extension: any usage; an empty one: none.
        {"nousage", {}, CRYPT_E_NOT_FOUND, 0},
        {"emptyusage", {}, 0, 0},
        {"ca", {}, CRYPT_E_NOT_FOUND, 0},
        {"intermediate", {}, CRYPT_E_NOT_FOUND, 0},
        {"expired", {szOID_PKIX_KP_CLIENT_AUTH}, 0, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Cert);
        PCCERT_CONTEXT Context = Make(Pki().Der(C.Cert));
        ASSERT_NE(Context, nullptr);
        DWORD Error = 0;
        EXPECT_EQ(Usages(Context, &Error), C.Oids);
        EXPECT_EQ(Error, C.Error);
        EXPECT_EQ(CertVerifyTimeValidity(NULL, Context->pCertInfo), C.Validity);
        CertFreeCertificateContext(Context);
    }
}

// A decoded structure in a block of its own, through both calls and every
// way of asking for the size.
template <typename T> std::vector<BYTE> Decoded(LPCSTR Type, const CERT_EXTENSION* Extension)
{
    // T takes no part in the work; it shows at the call which structure the caller will cast the
    // block to.
    const BYTE* Data = Extension->Value.pbData;
    DWORD Length = Extension->Value.cbData;
    DWORD Size = 0;
    EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, Type, Data, Length, 0, NULL, &Size));
    std::vector<BYTE> Block(Size);
    // The short call must fail and report the full size, and the next call with that size must
    // succeed on the same block.
    DWORD Short = Size - 1;
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, Type, Data, Length, 0, Block.data(), &Short));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(Short, Size);
    EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, Type, Data, Length, 0, Block.data(), &Size));
    void* Allocated = nullptr;
    DWORD AllocatedSize = 0;
    // With the alloc flag the function makes the block itself and stores its address through the
    // pointer argument. The size must match the one asked for above, and the block is freed with
    // LocalFree.
    EXPECT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, Type, Data, Length, CRYPT_DECODE_ALLOC_FLAG, NULL, &Allocated,
                                    &AllocatedSize));
    EXPECT_EQ(AllocatedSize, Size);
    if (Allocated != nullptr)
        LocalFree(Allocated);
    // Returning the vector keeps its buffer where it is, so pointers within the decoded structure
    // stay valid for as long as the caller holds the result.
    return Block;
}

// A missing extension and one with an empty value both give empty bytes, so use this only where
// the difference doesn't matter.
Bytes Extension(PCCERT_CONTEXT Context, LPCSTR Oid)
{
    PCERT_EXTENSION Found = CertFindExtension(Oid, Context->pCertInfo->cExtension, Context->pCertInfo->rgExtension);
    return Found != nullptr ? BlobBytes(Found->Value) : Bytes{};
}

// Empty when the certificate gives no key id. Otherwise the property follows the same size rules
// as the decoding calls, tried here with one byte too few.
Bytes KeyIdProperty(PCCERT_CONTEXT Context)
{
    DWORD Size = 0;
    if (!CertGetCertificateContextProperty(Context, CERT_KEY_IDENTIFIER_PROP_ID, NULL, &Size))
        return {};
    Bytes Id(Size);
    DWORD Short = Size - 1;
    EXPECT_FALSE(CertGetCertificateContextProperty(Context, CERT_KEY_IDENTIFIER_PROP_ID, Id.data(), &Short));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_TRUE(CertGetCertificateContextProperty(Context, CERT_KEY_IDENTIFIER_PROP_ID, Id.data(), &Size));
    return Id;
}

TEST_F(CertTest, KeyIdsOfTheAuthorityAndTheSubject)
{
    PCCERT_CONTEXT Chained = Make(Pki().Der("chained")), Intermediate = Make(Pki().Der("intermediate"));
    ASSERT_TRUE(Chained != nullptr && Intermediate != nullptr);
    // The extensions as OpenSSL reads them, in their order.
    Reference Ref(Pki().Der("chained"));
    // Asserted, since the loop below uses this count to index OpenSSL's list as well.
    ASSERT_EQ(Chained->pCertInfo->cExtension, (DWORD)X509_get_ext_count(Ref.Cert));
    for (DWORD I = 0; I < Chained->pCertInfo->cExtension; I++) {
        char Oid[128];
        X509_EXTENSION* Theirs = X509_get_ext(Ref.Cert, (int)I);
        // The 1 asks for the dotted number instead of OpenSSL's name for the type, which is the
        // form pszObjId has.
        OBJ_obj2txt(Oid, sizeof Oid, X509_EXTENSION_get_object(Theirs), 1);
        EXPECT_STREQ(Chained->pCertInfo->rgExtension[I].pszObjId, Oid);
        EXPECT_EQ(Chained->pCertInfo->rgExtension[I].fCritical, X509_EXTENSION_get_critical(Theirs));
    }

    // The subject key id: its OCTET STRING's bytes, the last 20 of the value.
    PCERT_EXTENSION Subject = CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, Intermediate->pCertInfo->cExtension,
                                                Intermediate->pCertInfo->rgExtension);
    ASSERT_NE(Subject, nullptr);
    std::vector<BYTE> SubjectBlock = Decoded<CRYPT_DATA_BLOB>(szOID_SUBJECT_KEY_IDENTIFIER, Subject);
    Bytes SubjectId = BlobBytes(*(CRYPT_DATA_BLOB*)SubjectBlock.data());
    // 22 bytes are two of tag and length and the 20 of the id, so the comparison starts at offset
    // 2.
    ASSERT_EQ(Subject->Value.cbData, 22u);
    EXPECT_EQ(SubjectId, Bytes(Subject->Value.pbData + 2, Subject->Value.pbData + 22));
    // The same bytes decoded under the general octet string type give the same id. The block is a
    // temporary that lasts until the end of this statement, long enough for the copy.
    EXPECT_EQ(BlobBytes(*(CRYPT_DATA_BLOB*)Decoded<CRYPT_DATA_BLOB>(X509_OCTET_STRING, Subject).data()), SubjectId);
    // With the extension present, the property is the id it carries; the next test covers a
    // certificate that lacks it.
    EXPECT_EQ(KeyIdProperty(Intermediate), SubjectId);

    // The authority key id names the intermediate by key id, by its
    // issuer's name and by its serial number.
    PCERT_EXTENSION Authority = CertFindExtension(szOID_AUTHORITY_KEY_IDENTIFIER2, Chained->pCertInfo->cExtension,
                                                  Chained->pCertInfo->rgExtension);
    ASSERT_NE(Authority, nullptr);
    // The structure can be asked for by the extension's OID or by the constant for its type, and
    // both must decode alike.
    for (LPCSTR Type : {szOID_AUTHORITY_KEY_IDENTIFIER2, X509_AUTHORITY_KEY_ID2}) {
        std::vector<BYTE> Block = Decoded<CERT_AUTHORITY_KEY_ID2_INFO>(Type, Authority);
        auto* Info = (CERT_AUTHORITY_KEY_ID2_INFO*)Block.data();
        EXPECT_EQ(BlobBytes(Info->KeyId), SubjectId);
        EXPECT_EQ(BlobBytes(Info->AuthorityCertSerialNumber), BlobBytes(Intermediate->pCertInfo->SerialNumber));
        // Asserted rather than expected, because the next lines read entry 0.
        ASSERT_EQ(Info->AuthorityCertIssuer.cAltEntry, 1u);
        EXPECT_EQ(Info->AuthorityCertIssuer.rgAltEntry[0].dwAltNameChoice, (DWORD)CERT_ALT_NAME_DIRECTORY_NAME);
        EXPECT_EQ(BlobBytes(Info->AuthorityCertIssuer.rgAltEntry[0].DirectoryName),
                  BlobBytes(Intermediate->pCertInfo->Issuer));
    }
    // One without issuer and serial number: empty blobs.
    PCCERT_CONTEXT Client = Make(Pki().Der("client")), Ca = Make(Pki().Der("ca"));
    // This extension holds only a key id, which must be that of the CA that signed the client. The
    // absent parts show as counts of 0, not as errors.
    PCERT_EXTENSION KeyOnly = CertFindExtension(szOID_AUTHORITY_KEY_IDENTIFIER2, Client->pCertInfo->cExtension,
                                                Client->pCertInfo->rgExtension);
    ASSERT_NE(KeyOnly, nullptr);
    std::vector<BYTE> Block = Decoded<CERT_AUTHORITY_KEY_ID2_INFO>(X509_AUTHORITY_KEY_ID2, KeyOnly);
    auto* Info = (CERT_AUTHORITY_KEY_ID2_INFO*)Block.data();
    EXPECT_EQ(BlobBytes(Info->KeyId), KeyIdProperty(Ca));
    EXPECT_EQ(Info->AuthorityCertIssuer.cAltEntry, 0u);
    EXPECT_EQ(Info->AuthorityCertSerialNumber.cbData, 0u);
    for (PCCERT_CONTEXT C : {Chained, Intermediate, Client, Ca})
        CertFreeCertificateContext(C);
}

TEST_F(CertTest, TheLegacyAuthorityKeyIdAndAKeyIdWithoutTheExtension)
{
    PCCERT_CONTEXT Legacy = Make(Pki().Der("legacyaki"));
    ASSERT_NE(Legacy, nullptr);
    // A search that finds nothing returns NULL and sets CRYPT_E_NOT_FOUND.
    EXPECT_EQ(CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, Legacy->pCertInfo->cExtension,
                                Legacy->pCertInfo->rgExtension),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_TRUE(Extension(Legacy, szOID_AUTHORITY_KEY_IDENTIFIER2).empty());
    // The older extension has its own OID and its own structure, which holds the issuer as one
    // plain name instead of a list of alternatives.
    PCERT_EXTENSION Old = CertFindExtension(szOID_AUTHORITY_KEY_IDENTIFIER, Legacy->pCertInfo->cExtension,
                                            Legacy->pCertInfo->rgExtension);
    ASSERT_NE(Old, nullptr);
    EXPECT_EQ(Old->Value.cbData, 41u);
    for (LPCSTR Type : {szOID_AUTHORITY_KEY_IDENTIFIER, X509_AUTHORITY_KEY_ID}) {
        std::vector<BYTE> Block = Decoded<CERT_AUTHORITY_KEY_ID_INFO>(Type, Old);
        auto* Info = (CERT_AUTHORITY_KEY_ID_INFO*)Block.data();
        Bytes KeyId;
        // The expected id is the bytes 1 to 20 in order, so a shifted or reversed copy would show.
        for (BYTE B = 1; B <= 20; B++)
            KeyId.push_back(B);
        EXPECT_EQ(BlobBytes(Info->KeyId), KeyId);
        EXPECT_EQ(BlobBytes(Info->CertSerialNumber), Bytes{0x2A});
        WCHAR Name[64];
        CertNameToStrW(X509_ASN_ENCODING, &Info->CertIssuer, CERT_X500_NAME_STR, Name, 64);
        EXPECT_EQ(std::u16string(Name), u"CN=X");
    }

    // Without a subject key id the key id is the SHA-1 of the public key info.
    Reference Ref(Pki().Der("legacyaki"));
    BYTE* Der = nullptr;
    // The hash runs over the whole encoded key info, algorithm included, and not over the key bits
    // alone.
    int Length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(Ref.Cert), &Der);
    Bytes Hash(SHA_DIGEST_LENGTH);
    SHA1(Der, (size_t)Length, Hash.data());
    OPENSSL_free(Der);
    EXPECT_EQ(KeyIdProperty(Legacy), Hash);
    DWORD Size = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(Legacy, 2, NULL, &Size));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertFreeCertificateContext(Legacy);
}

TEST_F(CertTest, KeyIdsThatAreNotWholeAreRefused)
{
    // Each case is refused in the size call already, before there is a buffer. Malformed bytes
    // give CRYPT_E_ASN1_BADTAG, while a type the decoder doesn't know gives ERROR_FILE_NOT_FOUND
    // whatever the bytes are.
    struct Case {
        const char* What;
        LPCSTR Type;
        Bytes Der;
        DWORD Error;
    } Cases[] = {
        {"cut short", X509_AUTHORITY_KEY_ID, {0x30, 0x05, 0x80, 0x03, 0x01, 0x02}, CRYPT_E_ASN1_BADTAG},
        {"bytes behind it", X509_AUTHORITY_KEY_ID, {0x30, 0x03, 0x80, 0x01, 0x01, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"parts out of order", X509_AUTHORITY_KEY_ID, {0x30, 0x06, 0x82, 0x01, 0x01, 0x80, 0x01, 0x01},
         CRYPT_E_ASN1_BADTAG},
        {"a part twice", X509_AUTHORITY_KEY_ID, {0x30, 0x06, 0x80, 0x01, 0x01, 0x80, 0x01, 0x02}, CRYPT_E_ASN1_BADTAG},
        {"an unknown part", X509_AUTHORITY_KEY_ID, {0x30, 0x03, 0x83, 0x01, 0x01}, CRYPT_E_ASN1_BADTAG},
        {"indefinite length", X509_AUTHORITY_KEY_ID, {0x30, 0x80, 0x80, 0x01, 0x01, 0x00, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"an empty serial", X509_AUTHORITY_KEY_ID, {0x30, 0x02, 0x82, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"not a sequence", X509_AUTHORITY_KEY_ID2, {0x04, 0x01, 0x01}, CRYPT_E_ASN1_BADTAG},
        {"a name that is no directory name", X509_AUTHORITY_KEY_ID2,
         {0x30, 0x07, 0xA1, 0x05, 0x82, 0x03, 0x61, 0x2E, 0x62}, CRYPT_E_ASN1_BADTAG},
        {"not an octet string", szOID_SUBJECT_KEY_IDENTIFIER, {0x30, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"an unknown kind", (LPCSTR)7, {0x04, 0x00}, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        DWORD Size = 0;
        EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, C.Type, C.Der.data(), (DWORD)C.Der.size(), 0, NULL, &Size));
        EXPECT_EQ(GetLastError(), C.Error);
    }
    // An empty legacy id is a whole one, with nothing in it.
    const BYTE Empty[] = {0x30, 0x00};
    DWORD Size = 0;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID, Empty, 2, 0, NULL, &Size));
    std::vector<BYTE> Block(Size);
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID, Empty, 2, 0, Block.data(), &Size));
    auto* Info = (CERT_AUTHORITY_KEY_ID_INFO*)Block.data();
    // The counts are unsigned, so one sum of 0 stands for three empty blobs.
    EXPECT_EQ(Info->KeyId.cbData + Info->CertIssuer.cbData + Info->CertSerialNumber.cbData, 0u);
}

TEST_F(CertTest, TimeValidityAgainstTheClockAndAGivenTime)
{
    PCCERT_CONTEXT Context = Make(Pki().Der("short"));
    ASSERT_NE(Context, nullptr);
    EXPECT_EQ(CertVerifyTimeValidity(NULL, Context->pCertInfo), 0);
    // Both ends belong to the period: exactly NotBefore and exactly NotAfter are valid, and a
    // single step of 100 ns beyond either is not.
    FILETIME Before = Context->pCertInfo->NotBefore, After = Context->pCertInfo->NotAfter;
    // The two halves are joined so that a carry or borrow crosses between them. A shift of -1
    // wraps round as an unsigned number and so subtracts 1.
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
    // NULL asks for the current time, which the offset has moved by 2 * 86,400 * 10,000,000 =
    // 1,728,000,000,000 steps of 100 ns, past the end of the one day.
    EXPECT_EQ(CertVerifyTimeValidity(NULL, Context->pCertInfo), 1);
    CertFreeCertificateContext(Context);
}
}
