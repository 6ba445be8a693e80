/*
 * Checks how certificate chains are built and then judged by the SSL policy, using certificates
 * that openssl makes once per test program. Names in the case table become contexts through Make,
 * and Verify puts the extra ones in a memory store, builds the chain, applies the policy and
 * copies the outcome into a Verdict. Trust comes only from what a case puts in the user's ROOT
 * store, so that store must be filled, and the clock set, before Verify runs. The last test leaves
 * ROOT unfilled and checks the calls' failure paths.
 */
#include "crypt/tests/certpki.h"
#include "crypt/wincert.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
const CertTestPki& Pki() { return CertTestPki::Get(); }

class CertChainTest : public PlvRootTest {
protected:
    // A fatal failure here makes gtest skip the test body, so no test goes on to read certificate
    // files that were not made.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(Pki().Ready()) << "the openssl command made no certificates";
    }
};

// NAME, or with a "!" behind it, its bytes with the signature's last one changed.
PCCERT_CONTEXT Make(const std::string& Name)
{
    bool Damaged = !Name.empty() && Name.back() == '!';
    std::string Der = Pki().Der(Damaged ? Name.substr(0, Name.size() - 1) : Name);
    // The signature value ends the DER encoding, so flipping one bit of the last byte leaves
    // names, lengths and dates intact: the certificate still parses, and only the signature check
    // can fail.
    if (Damaged)
        Der.back() ^= 1;
    return CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
}

// The store keeps its own reference or copy, so the context made here is freed at once.
// CERT_STORE_ADD_NEW refuses a certificate already present, so naming one twice for the same store
// fails the test.
void AddTo(HCERTSTORE Store, const std::string& Name)
{
    PCCERT_CONTEXT Context = Make(Name);
    EXPECT_TRUE(CertAddCertificateContextToStore(Store, Context, CERT_STORE_ADD_NEW, NULL)) << Name;
    CertFreeCertificateContext(Context);
}

// Plain values copied out of the chain, so they outlive it. If no chain is built the defaults
// stay, and Elements at 0 matches no case in the table.
struct Verdict {
    DWORD ChainError = 0;
    DWORD Elements = 0;
    DWORD PolicyError = 0;
    LONG ElementAtFault = -1;
    std::vector<DWORD> ElementInfo;
};

Verdict Verify(const std::string& Cert, const std::vector<std::string>& Additional, const char16_t* Host,
               LPSTR Usage = nullptr)
{
    Verdict V;
    PCCERT_CONTEXT Context = Make(Cert);
    HCERTSTORE More = NULL;
    if (!Additional.empty()) {
        More = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
        for (const std::string& Name : Additional)
            AddTo(More, Name);
    }
    // The usage list is the one local pointer Usage, taken by address. With a null Usage the count
    // is 0, so no usage is demanded and the list isn't read.
    CERT_CHAIN_PARA Para = {sizeof Para, {USAGE_MATCH_TYPE_AND, {Usage != nullptr ? 1u : 0u, &Usage}}};
    PCCERT_CHAIN_CONTEXT Chain = NULL;
    EXPECT_TRUE(CertGetCertificateChain(NULL, Context, NULL, More, &Para, 0, NULL, &Chain));
    if (Chain != NULL) {
        V.ChainError = Chain->TrustStatus.dwErrorStatus;
        EXPECT_EQ(Chain->cChain, 1u);
        V.Elements = Chain->rgpChain[0]->cElement;
        // Element 0 must be the certificate asked about, with its issuers after it; only the
        // encoded lengths are compared.
        EXPECT_EQ(Chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded, Context->cbCertEncoded);
        for (DWORD I = 0; I < V.Elements; I++)
            V.ElementInfo.push_back(Chain->rgpChain[0]->rgpElement[I]->TrustStatus.dwInfoStatus);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA Ssl = {sizeof Ssl, AUTHTYPE_SERVER, 0, (WCHAR*)Host};
        CERT_CHAIN_POLICY_PARA Policy = {sizeof Policy, 0, &Ssl};
        CERT_CHAIN_POLICY_STATUS Status = {sizeof Status};
        // TRUE means the policy could be applied, not that the chain passed; the judgement is in
        // Status.
        EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, Chain, &Policy, &Status));
        V.PolicyError = Status.dwError;
        V.ElementAtFault = Status.lElementIndex;
        CertFreeCertificateChain(Chain);
    }
    CertFreeCertificateContext(Context);
    if (More != NULL)
        CertCloseStore(More, 0);
    return V;
}

TEST_F(CertChainTest, ChainsAndTheSslPolicyJudgeEachServerCertificate)
{
    // One row per situation. Elements counts the certificate itself: "server" under "ca" gives 2,
    // "ca" alone 1. Compare the two "unknown" rows: with "other-ca" sent along the chain reaches a
    // root nobody trusts, so it has 2 elements and the fault is at 1; without it the chain stops
    // at 1 element and the fault is at 0.
    struct Case {
        const char* What;
        const char* Root;    // in the user's ROOT store
        const char* Cert;
        std::vector<std::string> Additional;
        const char16_t* Host;
        // "short" is valid for one day from its making, so 2 lies past its end and -1 before its
        // start; the policy reports CERT_E_EXPIRED for both.
        int Days;    // the clock moved on
        LPSTR Usage;
        DWORD ChainError;
        DWORD Elements;
        DWORD PolicyError;
        // Index into the chain, 0 being the certificate under test; -1 when the policy finds no
        // fault.
        LONG ElementAtFault;
    } Cases[] = {
        {"trusted", "ca", "server", {}, u"localhost", 0, nullptr, 0, 2, 0, -1},
        {"trusted, by address", "ca", "server", {}, u"127.0.0.1", 0, nullptr, 0, 2, 0, -1},
        {"host names ignore case", "ca", "server", {}, u"LocalHost", 0, nullptr, 0, 2, 0, -1},
        {"no server name", "ca", "server", {}, u"", 0, nullptr, 0, 2, 0, -1},
        {"the root itself", "ca", "ca", {}, u"", 0, nullptr, 0, 1, 0, -1},
        {"other name", "ca", "othername", {}, u"localhost", 0, nullptr, 0, 2, CERT_E_CN_NO_MATCH, 0},
        {"other address", "ca", "server", {}, u"127.0.0.2", 0, nullptr, 0, 2, CERT_E_CN_NO_MATCH, 0},
        {"unknown CA sent along", "ca", "unknown", {"other-ca"}, u"localhost", 0, nullptr,
         CERT_TRUST_IS_UNTRUSTED_ROOT, 2, CERT_E_UNTRUSTEDROOT, 1},
        {"a self-signed stranger", "ca", "other-ca", {}, u"", 0, nullptr, CERT_TRUST_IS_UNTRUSTED_ROOT, 1,
         CERT_E_UNTRUSTEDROOT, 0},
        {"unknown CA not sent", "ca", "unknown", {}, u"localhost", 0, nullptr, CERT_TRUST_IS_PARTIAL_CHAIN, 1,
         CERT_E_CHAINING, 0},
        {"expired", "ca", "short", {}, u"localhost", 2, nullptr, CERT_TRUST_IS_NOT_TIME_VALID, 2, CERT_E_EXPIRED, 0},
        {"not yet valid", "ca", "short", {}, u"localhost", -1, nullptr, CERT_TRUST_IS_NOT_TIME_VALID, 2,
         CERT_E_EXPIRED, 0},
        {"a root of that name with another key", "impostor-ca", "server", {}, u"localhost", 0, nullptr,
         CERT_TRUST_IS_PARTIAL_CHAIN, 1, CERT_E_CHAINING, 0},
        {"signature damaged", "ca", "server!", {}, u"localhost", 0, nullptr, CERT_TRUST_IS_NOT_SIGNATURE_VALID, 2,
         TRUST_E_CERT_SIGNATURE, 0},
        {"usage wanted and listed", "ca", "client", {}, u"", 0, (LPSTR)szOID_PKIX_KP_CLIENT_AUTH, 0, 2, 0, -1},
        {"usage wanted, not listed", "ca", "server", {}, u"localhost", 0, (LPSTR)szOID_PKIX_KP_CLIENT_AUTH,
         CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 2, CERT_E_WRONG_USAGE, 0},
        {"usage wanted, no extension", "ca", "nousage", {}, u"", 0, (LPSTR)szOID_PKIX_KP_CLIENT_AUTH, 0, 2, 0, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        NtTest_ResetPlatform();
        HCERTSTORE Root = CertOpenSystemStoreW(0, u"ROOT");
        ASSERT_NE(Root, nullptr);
        // Each call frees the context passed in as Old, so the loop needs no free of its own.
        for (PCCERT_CONTEXT Old = CertEnumCertificatesInStore(Root, NULL); Old != NULL;
             Old = CertEnumCertificatesInStore(Root, Old))
            ADD_FAILURE() << "the ROOT store of the last case is left";
        CertCloseStore(Root, 0);
        // The local store handle hides the fixture's Root(), hence the explicit this.
        std::string File = this->Root() + "/crypt/" + std::to_string(getuid()) + "/ROOT.store";
        // ADD_FAILURE doesn't end the case, so leftovers are deleted before the store is opened
        // again and given this case's single root.
        unlink(File.c_str());
        Root = CertOpenSystemStoreW(0, u"ROOT");
        AddTo(Root, C.Root);
        CertCloseStore(Root, 0);
        // The offset is in units of 100 ns: 2 days are 2 * 86400 * 10000000 = 1728000000000. That
        // overflows 32 bits, so the cast has to come before the multiplication.
        NtTest_SetClockOffset((LONGLONG)C.Days * 86400 * 10000000);
        Verdict V = Verify(C.Cert, C.Additional, C.Host, C.Usage);
        EXPECT_EQ(V.ChainError, C.ChainError);
        EXPECT_EQ(V.Elements, C.Elements);
        EXPECT_EQ(V.PolicyError, C.PolicyError);
        EXPECT_EQ(V.ElementAtFault, C.ElementAtFault);
        // The count is compared first so that back() never meets an empty vector. In an error-free
        // chain the last element is self-signed and each one before it is tied to its issuer by
        // name match alone. Writing I + 1 avoids subtracting from an unsigned count; a chain of
        // one skips the loop.
        if (V.Elements == C.Elements && C.ChainError == 0) {
            EXPECT_TRUE(V.ElementInfo.back() & CERT_TRUST_IS_SELF_SIGNED);
            for (DWORD I = 0; I + 1 < V.Elements; I++)
                EXPECT_EQ(V.ElementInfo[I], (DWORD)CERT_TRUST_HAS_NAME_MATCH_ISSUER) << I;
        }
        unlink(File.c_str());
    }
}

TEST_F(CertChainTest, OnlyTheSslPolicyIsKnown)
{
    PCCERT_CONTEXT Context = Make("server");
    PCCERT_CHAIN_CONTEXT Chain = NULL;
    // Building succeeds even though no issuer can be found; the gap shows up only in the chain's
    // status and in the policy's result.
    ASSERT_TRUE(CertGetCertificateChain(NULL, Context, NULL, NULL, NULL, 0, NULL, &Chain));
    CERT_CHAIN_POLICY_STATUS Status = {sizeof Status};
    EXPECT_FALSE(CertVerifyCertificateChainPolicy((LPCSTR)1, Chain, NULL, &Status));
    // The error code is read straight after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // Nothing in ROOT: the test authority is a stranger too.
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, Chain, NULL, &Status));
    EXPECT_EQ(Status.dwError, CERT_E_CHAINING);
    CertFreeCertificateChain(Chain);
    // Freeing a null chain must be harmless.
    CertFreeCertificateChain(NULL);
    // Chain was freed above and serves here only as the output argument of a call that must fail,
    // so nothing is freed after it.
    EXPECT_FALSE(CertGetCertificateChain((HCERTCHAINENGINE)1, Context, NULL, NULL, NULL, 0, NULL, &Chain));
    EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
    CertFreeCertificateContext(Context);
}
}
