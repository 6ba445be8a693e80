// The certificate half of the TLS context: the binding, the chain's log
// lines, the choice from MY and the hand-over without a driver.
#include "gateway/base/certificates.h"
#include "gateway/base/clientcertsettings.h"
#include "gateway/base/gatewayapp.h"

#include "crypt/cryptuitest.h"
#include "crypt/tests/certpki.h"
#include "nt/nttest.h"
#include "support/driverclient.h"
#include "support/gatewayoptions.h"
#include "support/regkey.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <openssl/x509.h>

#include <dirent.h>
#include <string>
#include <vector>

namespace {
const CertTestPki& Pki() { return CertTestPki::Get(); }

// The binding is a member, and the test framework builds a new fixture object for each test, so
// one test may free its binding without harming the next.
class CertificatesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the bodies use the
        // certificates and the binding without checking them again.
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
        ASSERT_EQ(m_crypt32.Load(), 1);
    }
    Crypt32Binding m_crypt32;
};

// The caller owns the context and releases it with CertFreeCertificateContext. The local DER
// string may go at the return, as the context holds its own copy of the encoded bytes.
PCCERT_CONTEXT Make(const std::string& Name)
{
    std::string Der = Pki().Der(Name);
    return CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
}

TEST_F(CertificatesTest, TheBindingNeedsEveryFunctionItCalls)
{
    // The casts give function pointers of different types one element type, so a single list can
    // hold them.
    for (void* Pointer : {(void*)m_crypt32.CertOpenStore, (void*)m_crypt32.CertOpenSystemStoreW,
                          (void*)m_crypt32.CertCloseStore, (void*)m_crypt32.CertGetIssuerCertificateFromStore,
                          (void*)m_crypt32.CertNameToStrW, (void*)m_crypt32.CertFindCertificateInStore,
                          (void*)m_crypt32.CertFreeCertificateContext, (void*)m_crypt32.CertGetCertificateChain,
                          (void*)m_crypt32.CertVerifyCertificateChainPolicy, (void*)m_crypt32.CertFreeCertificateChain,
                          (void*)m_crypt32.CertEnumCertificatesInStore, (void*)m_crypt32.CertGetNameStringW,
                          (void*)m_crypt32.CertVerifyTimeValidity, (void*)m_crypt32.CertCompareCertificateName})
        EXPECT_NE(Pointer, nullptr);
    // The binding leads to the very function the test links directly, so stores opened by direct
    // calls and through the binding are the same.
    EXPECT_EQ((void*)m_crypt32.CertOpenSystemStoreW, (void*)&CertOpenSystemStoreW);
    m_crypt32.Free();
    EXPECT_EQ(m_crypt32.Module, nullptr);

    // The path is overwritten before Load, which then answers 0 and leaves the function pointer
    // null.
    Crypt32Binding Missing;
    wcscpy(Missing.LibraryPath, u"NoSuchCrypt.dll");
    EXPECT_EQ(Missing.Load(), 0);
    EXPECT_EQ(Missing.CertOpenSystemStoreW, nullptr);
}

TEST_F(CertificatesTest, TrustBitsAreNamedByTheFirstOneSet)
{
    // The same bits go to both functions, though errors and infos number their bits separately:
    // 0x10000 is a partial chain as an error and a complex chain as an info. Zero has a fixed text
    // in each, and a value with no bit known to the function comes back whole in hexadecimal, as
    // 0x8080000 does for the infos.
    struct Case {
        // First does not mean lowest: 0x10000 | 0x100000 is named after the higher bit,
        // HAS_WEAK_SIGNATURE, while 0x10000 alone gives the partial chain.
        DWORD Bits;
        const char* Error;
        const char* Info;
    } Cases[] = {
        {0, "NO_ERROR", "(NA)"},
        {0x1, "IS_NOT_TIME_VALID", "HAS_EXACT_MATCH_ISSUER"},
        {0x20 | 0x8, "IS_NOT_SIGNATURE_VALID", "IS_SELF_SIGNED"},
        {0x10000 | 0x100000, "HAS_WEAK_SIGNATURE", "IS_COMPLEX_CHAIN"},
        {0x10000, "CERT_TRUST_IS_PARTIAL_CHAIN", "IS_COMPLEX_CHAIN"},
        {0x8000000 | 0x80000, "HAS_NOT_SUPPORTED_CRITICAL_EXT", "0x8080000"},
        {0x100 | 0x4, "IS_REVOKED", "HAS_NAME_MATCH_ISSUER"},
        {0x40000000, "0x40000000", "0x40000000"},
        {0x2, "0x2", "HAS_KEY_MATCH_ISSUER"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Bits);
        EXPECT_STREQ(TrustErrorName(C.Bits), C.Error);
        EXPECT_STREQ(TrustInfoName(C.Bits), C.Info);
    }
}

TEST_F(CertificatesTest, SerialNumbersAndIssuerNamesAsTexts)
{
    WString Hex;
    // The bytes appear in memory order, two upper-case digits and a space for each, with the last
    // space kept. A certificate's serial number is stored least significant byte first, so this
    // text runs the opposite way from the usual notation.
    const BYTE Serial[] = {0x01, 0xAB, 0x00, 0x7F};
    SerialNumberToHex(Hex, Serial, sizeof Serial);
    EXPECT_EQ(std::u16string(Hex.GetText()), u"01 AB 00 7F ");
    // The string still holds the previous text here, so this also shows that a length of zero
    // clears it.
    SerialNumberToHex(Hex, Serial, 0);
    EXPECT_EQ(std::u16string(Hex.GetText()), u"");

    struct Case {
        const char* Cert;    // its subject is the issuer name
        const char16_t* Name;
    } Cases[] = {
        {"ca", u"Plv Cert Test CA"},
        {"client", u"Plv Test User"},
    };
    for (const Case& C : Cases) {
        PCCERT_CONTEXT Context = Make(C.Cert);
        WString Name;
        // The name blob points into the context's memory, so the context can be freed only after
        // the text is made.
        IssuerDisplayName(m_crypt32, Name, &Context->pCertInfo->Subject);
        EXPECT_EQ(std::u16string(Name.GetText()), C.Name) << C.Cert;
        CertFreeCertificateContext(Context);
    }
}

// A name of the given parts, the last one the most specific.
std::vector<BYTE> NameOf(const std::vector<std::pair<const char*, const char*>>& Parts)
{
    X509_NAME* Name = X509_NAME_new();
    // Position -1 appends and set 0 opens a new relative name, so the encoded order is the order
    // of Parts. The other -1 lets OpenSSL measure the value itself.
    for (const auto& [Key, Value] : Parts)
        X509_NAME_add_entry_by_txt(Name, Key, MBSTRING_UTF8, (const unsigned char*)Value, -1, -1, 0);
    // A null pointer makes i2d_X509_NAME allocate the buffer, which is copied and then has to go
    // back through OPENSSL_free.
    BYTE* Der = nullptr;
    int Length = i2d_X509_NAME(Name, &Der);
    std::vector<BYTE> Bytes(Der, Der + Length);
    OPENSSL_free(Der);
    X509_NAME_free(Name);
    return Bytes;
}

TEST_F(CertificatesTest, TheIssuerDisplayNameTakesTheLastCommonNameElseUnitElseOrganisation)
{
    // The kind of part decides before the position does: with O, OU and two CNs the answer is the
    // second CN, and with O and two OUs it is "Unit Two". Country and town are not used, so C and
    // L alone give an empty text.
    struct Case {
        std::vector<std::pair<const char*, const char*>> Parts;
        const char16_t* Name;
    } Cases[] = {
        {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "First"}, {"CN", "Last"}}, u"Last"},
        {{{"O", "Org"}, {"OU", "Unit One"}, {"OU", "Unit Two"}}, u"Unit Two"},
        {{{"C", "DE"}, {"O", "Org"}}, u"Org"},
        {{{"C", "DE"}, {"L", "Town"}}, u""},
        {{{"CN", ""}, {"O", "Org"}}, u"Org"},
        {{}, u""},
    };
    for (const Case& C : Cases) {
        std::vector<BYTE> Der = NameOf(C.Parts);
        CERT_NAME_BLOB Blob = {(DWORD)Der.size(), Der.data()};
        WString Name;
        IssuerDisplayName(m_crypt32, Name, &Blob);
        EXPECT_EQ(std::u16string(Name.GetText()), C.Name);
    }
}

TEST_F(CertificatesTest, TheChainIsLoggedWithItsTrustAndItsNames)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
        .SetString(u"C:\\logs", u"LogFolder");
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
    // The folder and both registry values are in place before the options and the log are set up,
    // or the log would not be enabled below.
    GatewayOptions Options;
    GatewayApp.Log().Init(&Options);
    ASSERT_TRUE(GatewayApp.Log().IsEnabled());
    HCERTSTORE Trusted = CertOpenSystemStoreW(0, u"ROOT");
    PCCERT_CONTEXT Ca = Make("ca"), Server = Make("server"), Stranger = Make("unknown");
    // Only the test authority becomes a trusted root. The server's chain can therefore reach it
    // and counts two certificates, while the stranger's issuer is nowhere to be found and its
    // chain stops at one.
    ASSERT_TRUE(CertAddCertificateContextToStore(Trusted, Ca, CERT_STORE_ADD_NEW, NULL));
    CertCloseStore(Trusted, 0);
    for (PCCERT_CONTEXT Leaf : {Server, Stranger}) {
        PCCERT_CHAIN_CONTEXT Chain = NULL;
        ASSERT_TRUE(CertGetCertificateChain(NULL, Leaf, NULL, NULL, NULL, 0, NULL, &Chain));
        LogCertChain(Chain);
        CertFreeCertificateChain(Chain);
    }
    for (PCCERT_CONTEXT C : {Ca, Server, Stranger})
        CertFreeCertificateContext(C);
    WString File;
    GatewayApp.Log().GetFileName(File);
    // The file name is asked for first, then the log is closed so that its text is complete when
    // read.
    GatewayApp.Log().Init(NULL);
    // Only the part after the last backslash is kept, since the test reads the file by its host
    // path under the test root and not by its C: path.
    std::string Text = PlvTest_ReadFile(Root() + "/C/logs/Gateway/" + Win32_Narrow(wcsrchr(File.GetText(), u'\\') + 1));
    // The lines are searched for one by one, so whatever else the log writes around them does not
    // matter. A self-signed certificate is listed without an issuer, as Cert-2 shows.
    for (const char* Line : {"CertChain-1: CertCount=2, TrustStatus={ErrorStatus NO_ERROR; InfoStatus HAS_PREFERRED_ISSUER}\r\n",
                             " Cert-1: 'localhost' (issued by 'Plv Cert Test CA')\r\n", " Cert-2: 'Plv Cert Test CA'\r\n",
                             "CertChain-1: CertCount=1, TrustStatus={ErrorStatus CERT_TRUST_IS_PARTIAL_CHAIN; InfoStatus (NA)}\r\n",
                             " Cert-1: 'localhost' (issued by 'Plv Unknown CA')\r\n"})
        EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\nin\n" << Text;
}

TEST_F(CertificatesTest, OnlyClientCertificatesOfANamedIssuerAreOffered)
{
    // A fatal failure inside AddToMy leaves only that function; the macro makes it end this test
    // too.
    for (const char* Name : {"client", "serveronly", "nousage", "foreignclient"})
        ASSERT_NO_FATAL_FAILURE(Pki().AddToMy(Name));
    PCCERT_CONTEXT Ca = Make("ca"), Client = Make("client");
    // This copies the blob's length and pointer, not the name, so Ca has to live until the last
    // selection.
    const CERT_NAME_BLOB Issuers[] = {Ca->pCertInfo->Subject};
    DWORD Status = 0;

    // The choice is set beforehand because the prompt opens and closes within the call that
    // follows.
    CryptUiTest_Choose(u"Plv Test User");
    GatewayClientCertificateSettings* Settings = SelectCertificateFromMyStore(m_crypt32, Issuers, 1, u"srv.example", &Status);
    ASSERT_NE(Settings, nullptr);
    auto Shown = CryptUiTest_Selections();
    ASSERT_EQ(Shown.size(), 1u);
    // Two of the four certificates in MY reach the prompt, and the comparison fixes their order as
    // well.
    EXPECT_EQ(Shown[0].Offered, (std::vector<std::u16string>{u"Plv Test User", u"Any Usage User"}));
    EXPECT_EQ(Shown[0].DontUseColumn, (DWORD)CRYPTUI_SELECT_LOCATION_COLUMN);
    WString Serial;
    SerialNumberToHex(Serial, Client->pCertInfo->SerialNumber.pbData, Client->pCertInfo->SerialNumber.cbData);
    EXPECT_EQ(std::u16string(Settings->ValueOf(LVGATEWAYCLIENTCERTSETTING_HOST)), u"srv.example");
    EXPECT_EQ(std::u16string(Settings->ValueOf(LVGATEWAYCLIENTCERTSETTING_STORE)), u"MY");
    EXPECT_EQ(std::u16string(Settings->ValueOf(LVGATEWAYCLIENTCERTSETTING_SUBJECT)), u"Plv Test User");
    EXPECT_EQ(std::u16string(Settings->ValueOf(LVGATEWAYCLIENTCERTSETTING_ISSUER)), u"Plv Cert Test CA");
    EXPECT_EQ(std::u16string(Settings->ValueOf(LVGATEWAYCLIENTCERTSETTING_SERIALNUM)), Serial.GetText());
    delete Settings;

    // Cancelled: none. No issuer of the user's certificates named: no prompt either.
    CryptUiTest_Cancel();
    EXPECT_EQ(SelectCertificateFromMyStore(m_crypt32, Issuers, 1, u"srv.example", &Status), nullptr);
    // The subject of a server certificate has issued nothing in MY, so no candidate is left.
    PCCERT_CONTEXT Other = Make("server");
    const CERT_NAME_BLOB Strangers[] = {Other->pCertInfo->Subject};
    EXPECT_EQ(SelectCertificateFromMyStore(m_crypt32, Strangers, 1, u"srv.example", &Status), nullptr);
    // Three calls but two prompts: the accepted one and the cancelled one. The call with the
    // foreign issuer added none.
    EXPECT_EQ(CryptUiTest_Selections().size(), 2u);
    for (PCCERT_CONTEXT C : {Ca, Client, Other})
        CertFreeCertificateContext(C);
}

TEST_F(CertificatesTest, TheDriversKeyIsTheNameUpperCasedInTheOemCodePage)
{
    // The two code pages differ on purpose: with equal ones, a key made in the ANSI page would
    // pass unnoticed.
    NtTest_SetCodePages(1252, 850);
    struct Case {
        const char16_t* User;
        std::string Key;
    } Cases[] = {
        {u"alice", "ALICE"},
        {u"j\u00fcrgen", "J\x9aRGEN"},    // Ü is 0x9A in 850 (0xDC in 1252)
        {u"", ""},
        {u"a-name-of-thirty-two-characters!", ""},
    };
    for (const Case& C : Cases) {
        SysuserId Key;
        // The filler exposes bytes the function leaves unwritten, since all 32 are compared:
        // "alice" must give five letters and 27 zeros.
        memset(&Key, 'x', sizeof Key);
        DriverClient_KeyOf(C.User, &Key);
        EXPECT_EQ(std::string(Key.Name, 32), C.Key + std::string(32 - C.Key.size(), '\0')) << Win32_Narrow(C.User);
    }
}

TEST_F(CertificatesTest, WithoutADriverTheCertificateIsStillUsed)
{
    Pki().AddToMy("client");
    HCERTSTORE My = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT Cert = CertEnumCertificatesInStore(My, NULL);
    DWORD Status = 0;
    // The result and the status say different things: 1 lets the caller go on with the
    // certificate, while Status keeps the error from opening the driver.
    EXPECT_EQ(SendClientCertificateToDriver("localhost", 8443, Cert, &Status), 1);
    EXPECT_NE(Status, 0u) << "the failed open is kept";
    // An enumerated context belongs to the caller unless it is passed back to continue the
    // enumeration, so it is freed here, before its store is closed.
    CertFreeCertificateContext(Cert);
    CertCloseStore(My, 0);
}
}
