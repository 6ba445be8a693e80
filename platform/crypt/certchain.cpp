// Certificate chains over X509_verify_cert, with the user's ROOT store as
// the trust anchors, and the SSL chain policy.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <map>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {
// The chain context the caller sees first, then what it points to.
struct ChainBlock {
    // Has to stay the first member: callers hold a pointer to it, and CertFreeCertificateChain
    // casts that pointer back to the whole block.
    CERT_CHAIN_CONTEXT Context;
    CERT_SIMPLE_CHAIN Simple;
    // Points at Simple in the same block, so a block must not be copied or moved once it is filled
    // in.
    PCERT_SIMPLE_CHAIN Chains[1];
    // Owned by the block and deleted with it. ElementList holds pointers into this vector, so it
    // must not grow after they are taken.
    std::vector<CERT_CHAIN_ELEMENT>* Elements;
    std::vector<PCERT_CHAIN_ELEMENT>* ElementList;
};
static_assert(offsetof(ChainBlock, Context) == 0);

// The trust status bit of an OpenSSL verification error.
DWORD TrustBit(int Error)
{
    switch (Error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    // A date that cannot be read counts as a time fault, the same as one out of range.
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    // Despite its name this belongs with the missing issuers: OpenSSL reports it when the chain is
    // a lone certificate whose issuer it does not have.
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_PURPOSE:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    default:
        // An error without a case of its own still gives a bit, so it counts as a fault and is not
        // lost. The SSL policy below then reports it as CERT_E_CRITICAL.
        return CERT_TRUST_INVALID_EXTENSION;
    }
}

// What the verification callback saw: the status bits per depth.
struct Findings {
    // The key is the depth, 0 for the end certificate. Several faults at one depth are combined
    // into one mask.
    std::map<int, DWORD> Bits;
};
int FindingsIndex()
{
    // Initialized once, on the first call, so storing and reading use the same slot. Asking for a
    // new index per chain would use up slots without end.
    static int Index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return Index;
}

// Records each fault and lets the verification go on, so the chain is
// built as far as it goes and every fault of it is known.
int Record(int Ok, X509_STORE_CTX* Context)
{
    if (!Ok) {
        // The pointer must have been stored in the context before the verification starts, as it
        // is used here without a check.
        auto* Seen = (Findings*)X509_STORE_CTX_get_ex_data(Context, FindingsIndex());
        Seen->Bits[X509_STORE_CTX_get_error_depth(Context)] |= TrustBit(X509_STORE_CTX_get_error(Context));
    }
    // Returning 0 would end the verification at the first fault, and later ones would not be
    // recorded.
    return 1;
}

int64_t SecondsOf(const FILETIME& Time)
{
    // FILETIME counts 100 ns steps from 1601; dividing gives seconds, and the constant is the
    // distance from 1601 to 1970. So 116444736000000000 becomes 11644473600 and then 0. The cast
    // to signed comes before the subtraction, so times before 1970 turn out negative instead of
    // wrapping.
    return (int64_t)((((uint64_t)Time.dwHighDateTime << 32) | Time.dwLowDateTime) / 10000000ULL) - 11644473600LL;
}

// The stack is later freed together with its certificates, so one reference is taken for each
// certificate pushed. A push that fails takes none.
void AddAll(STACK_OF(X509)* Stack, const std::vector<std::shared_ptr<CertEntry>>& Entries)
{
    for (const auto& Entry : Entries)
        if (sk_X509_push(Stack, Entry->Cert) > 0)
            X509_up_ref(Entry->Cert);
}

// A usage the end certificate does not allow; none when it has no usage extension.
bool LacksUsage(X509* Cert, const CERT_CHAIN_PARA* Para)
{
    if (Para == NULL || Para->RequestedUsage.Usage.cUsageIdentifier == 0)
        return false;
    std::vector<std::string> Oids;
    if (Cert_Usages(Cert, Oids) == CRYPT_E_NOT_FOUND)
        return false;
    // One requested usage missing from the certificate's list is enough to fail; the order of the
    // two lists does not matter.
    for (DWORD I = 0; I < Para->RequestedUsage.Usage.cUsageIdentifier; I++)
        if (std::find(Oids.begin(), Oids.end(), Para->RequestedUsage.Usage.rgpszUsageIdentifier[I]) == Oids.end())
            return true;
    return false;
}

// The element that carries a status bit first, from the end certificate up.
LONG ElementWith(const CERT_SIMPLE_CHAIN& Chain, DWORD Bit)
{
    for (DWORD I = 0; I < Chain.cElement; I++)
        if (Chain.rgpElement[I]->TrustStatus.dwErrorStatus & Bit)
            return (LONG)I;
    // Happens when the bit is set on the chain alone, for a fault deeper than the last element
    // built.
    return -1;
}

bool NameMatches(X509* Cert, const std::string& Host)
{
    unsigned char Address[16];
    // Addresses and names are matched against different entries of a certificate, so the host is
    // first tried as an IPv4 and an IPv6 literal. Only the success of the parse counts; the 16
    // bytes, enough for IPv6, are not used again.
    if (inet_pton(AF_INET, Host.c_str(), Address) == 1 || inet_pton(AF_INET6, Host.c_str(), Address) == 1)
        return X509_check_ip_asc(Cert, Host.c_str(), 0) == 1;
    // A negative result means an internal error and, like 0, counts as no match.
    return X509_check_host(Cert, Host.c_str(), Host.size(), 0, nullptr) == 1;
}
}

// Builds the chain from the end certificate up and returns TRUE even when it has faults; these are
// in the trust status of the elements and of the chain. FALSE means no chain could be built. The
// caller releases the result with CertFreeCertificateChain.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, const FILETIME* pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext)
{
    (void)dwFlags;
    (void)pvReserved;
    // Cleared before the other arguments are checked, so a failed call leaves NULL and not an old
    // pointer.
    if (ppChainContext != NULL)
        *ppChainContext = NULL;
    if (hChainEngine != NULL || pCertContext == NULL || ppChainContext == NULL)
        return Win32_Fail((DWORD)E_INVALIDARG);
    // Certificates from the leaf's own store serve as candidates for the issuers in between; they
    // are not trust anchors.
    std::vector<std::shared_ptr<CertEntry>> Roots, Others = CertStore_Snapshot(Cert_StoreOf(pCertContext));
    DWORD Error = CertStore_ReadSystem(u"ROOT", Roots);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    if (hAdditionalStore != NULL) {
        CertStore* Additional = CertStore_Acquire(hAdditionalStore);
        if (Additional == nullptr)
            return FALSE;
        // The snapshot shares ownership of the entries, so they stay valid after the store is
        // released on the next line.
        std::vector<std::shared_ptr<CertEntry>> More = CertStore_Snapshot(Additional);
        CertStore_Release(Additional);
        Others.insert(Others.end(), More.begin(), More.end());
    }

    X509* Leaf = Cert_EntryOf(pCertContext)->Cert;
    X509_STORE* Trust = X509_STORE_new();
    STACK_OF(X509)* Untrusted = sk_X509_new_null();
    X509_STORE_CTX* Verify = X509_STORE_CTX_new();
    Findings Seen;
    STACK_OF(X509)* Built = nullptr;
    bool Ready = Trust != nullptr && Untrusted != nullptr && Verify != nullptr;
    // After the first failure the short circuit skips the remaining calls, and a null Trust is not
    // touched.
    for (const auto& Root : Roots)
        Ready = Ready && X509_STORE_add_cert(Trust, Root->Cert) == 1;
    if (Ready) {
        AddAll(Untrusted, Others);
        // Must come before the init call, which takes the callback over from the store.
        X509_STORE_set_verify_cb(Trust, Record);
        Ready = X509_STORE_CTX_init(Verify, Trust, Leaf, Untrusted) == 1 &&
                X509_STORE_CTX_set_ex_data(Verify, FindingsIndex(), &Seen) == 1;
    }
    if (Ready) {
        // Must follow the init call, which sets up the parameters. Without a time from the caller,
        // the current time applies.
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(Verify),
                                   (time_t)(pTime != NULL ? SecondsOf(*pTime) : Cert_Now()));
        // The callback has the last word; the result itself tells nothing more.
        X509_verify_cert(Verify);
        // This returns a copy with its own references, so the chain outlives the context freed
        // below.
        Built = X509_STORE_CTX_get1_chain(Verify);
        Ready = Built != nullptr && sk_X509_num(Built) > 0;
    }
    // The context refers to the stack and the store, so it goes first. These calls accept NULL,
    // which covers a setup that failed halfway.
    X509_STORE_CTX_free(Verify);
    sk_X509_pop_free(Untrusted, X509_free);
    X509_STORE_free(Trust);
    if (!Ready) {
        sk_X509_pop_free(Built, X509_free);
        return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
    }

    // The elements above the end certificate sit in a memory store of the chain's.
    auto* Block = new ChainBlock{};
    // Sized in full at once, because the loop stores the addresses of the elements and growing
    // would make them dangle.
    Block->Elements = new std::vector<CERT_CHAIN_ELEMENT>((size_t)sk_X509_num(Built));
    Block->ElementList = new std::vector<PCERT_CHAIN_ELEMENT>();
    CertStore* Above = CertStore_New();
    DWORD ChainError = 0, ChainInfo = 0;
    for (int I = 0; I < sk_X509_num(Built); I++) {
        X509* Cert = sk_X509_value(Built, I);
        CERT_CHAIN_ELEMENT& Element = (*Block->Elements)[(size_t)I];
        Element.cbSize = sizeof Element;
        if (I == 0) {
            Element.pCertContext = CertDuplicateCertificateContext(pCertContext);
        } else {
            // Built drops its own reference when it is freed after the loop, so the entry needs
            // another one.
            X509_up_ref(Cert);
            auto Entry = std::make_shared<CertEntry>(Cert, nullptr, false);
            Element.pCertContext = Cert_NewContext(Entry, Above);
        }
        // The position in the built chain is the verification depth, so the findings can be looked
        // up by index.
        Element.TrustStatus.dwErrorStatus = Seen.Bits.count(I) ? Seen.Bits[I] : 0;
        if (X509_get_extension_flags(Cert) & EXFLAG_SS)
            Element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        // Every element but the last has its issuer right above it.
        if (I + 1 < sk_X509_num(Built))
            Element.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        // Requested usages are compared here, for the end certificate only; no purpose is set on
        // the verification itself.
        if (I == 0 && LacksUsage(Cert, pChainPara))
            Element.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        ChainError |= Element.TrustStatus.dwErrorStatus;
        Block->ElementList->push_back(&Element);
    }
    // Faults seen above the last element built (an issuer not found) go to the chain.
    for (const auto& [Depth, Bits] : Seen.Bits)
        if (Depth >= sk_X509_num(Built))
            ChainError |= Bits;
    CertStore_CloseHandle(Above);
    sk_X509_pop_free(Built, X509_free);
    // Set only if the chain ends at a trusted root; other faults, such as an expired certificate,
    // do not prevent it.
    if ((ChainError & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0)
        ChainInfo |= CERT_TRUST_HAS_PREFERRED_ISSUER;
    // The list's data pointer is taken after the last push_back, since growth would have moved it.
    Block->Simple = {sizeof(CERT_SIMPLE_CHAIN), {ChainError, ChainInfo}, (DWORD)Block->ElementList->size(),
                     Block->ElementList->data()};
    Block->Chains[0] = &Block->Simple;
    Block->Context = {sizeof(CERT_CHAIN_CONTEXT), {ChainError, ChainInfo}, 1, Block->Chains};
    *ppChainContext = &Block->Context;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    if (pChainContext == NULL)
        return;
    // Valid only for a context made by CertGetCertificateChain, as no other is the start of a
    // ChainBlock.
    auto* Block = reinterpret_cast<ChainBlock*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
    // The contexts are released first, because their pointers are in the vector deleted next.
    for (const CERT_CHAIN_ELEMENT& Element : *Block->Elements)
        CertFreeCertificateContext(Element.pCertContext);
    delete Block->Elements;
    delete Block->ElementList;
    delete Block;
}

// TRUE only says that the policy was evaluated. The verdict is in dwError, 0 for a pass, so
// callers have to read both.
BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara, PCERT_CHAIN_POLICY_STATUS pPolicyStatus)
{
    // The predefined policy identifiers are small integers cast to a string pointer, so the
    // pointer itself is compared; reading it as text would crash.
    if (pszPolicyOID != CERT_CHAIN_POLICY_SSL)
        return Win32_Fail(CRYPT_E_NOT_FOUND);
    if (pChainContext == NULL || pChainContext->cChain == 0 || pPolicyStatus == NULL)
        return Win32_Fail((DWORD)E_INVALIDARG);
    const CERT_SIMPLE_CHAIN& Chain = *pChainContext->rgpChain[0];
    struct Rule {
        DWORD Bits;
        DWORD Error;
    };
    // The order is the priority, as the first matching row decides. A chain that is both expired
    // and ends at an untrusted root gives CERT_E_UNTRUSTEDROOT.
    constexpr Rule Rules[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
        {CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
    };
    pPolicyStatus->dwError = 0;
    pPolicyStatus->lChainIndex = -1;
    pPolicyStatus->lElementIndex = -1;
    for (const Rule& R : Rules)
        if (Chain.TrustStatus.dwErrorStatus & R.Bits) {
            pPolicyStatus->dwError = R.Error;
            pPolicyStatus->lChainIndex = 0;
            // Stays -1 if the fault is recorded only on the chain and not on one of its elements.
            pPolicyStatus->lElementIndex = ElementWith(Chain, R.Bits);
            return TRUE;
        }
    auto* Ssl = pPolicyPara != NULL ? (const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*)pPolicyPara->pvExtraPolicyPara : NULL;
    // Reached only when no rule matched. The name is compared only if the caller passes SSL
    // parameters for a server and a name that is not empty; otherwise the trust status alone
    // decides.
    if (Ssl != NULL && Ssl->dwAuthType == AUTHTYPE_SERVER && Ssl->pwszServerName != NULL &&
        Ssl->pwszServerName[0] != 0 && Chain.cElement > 0 &&
        !NameMatches(Cert_EntryOf(Chain.rgpElement[0]->pCertContext)->Cert, Win32_Narrow(Ssl->pwszServerName))) {
        pPolicyStatus->dwError = CERT_E_CN_NO_MATCH;
        pPolicyStatus->lChainIndex = 0;
        // The name belongs to the end certificate, which is element 0.
        pPolicyStatus->lElementIndex = 0;
    }
    return TRUE;
}
