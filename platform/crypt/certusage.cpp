// What a certificate is for and when: its enhanced key usage and its
// time validity.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <cstring>
#include <openssl/x509v3.h>

namespace {
// Answers what a certificate may be used for and whether a moment falls within its validity.
// Cert_Usages reads the enhanced key usage extension into a list of dotted OIDs, and
// CertGetEnhancedKeyUsage packs that list into the caller's buffer. CertVerifyTimeValidity
// compares times as single 64-bit numbers joined from the two halves of a FILETIME.
int64_t Ticks(const FILETIME& Time) { return (int64_t)(((uint64_t)Time.dwHighDateTime << 32) | Time.dwLowDateTime); }
}

// Success with an empty list means usable for nothing, while CRYPT_E_NOT_FOUND means that the
// extension is absent, so callers must tell the two apart.
DWORD Cert_Usages(X509* Cert, std::vector<std::string>& Oids)
{
    Oids.clear();
    // An empty SEQUENCE, which OpenSSL's type refuses: usable for nothing.
    int At = X509_get_ext_by_NID(Cert, NID_ext_key_usage, -1);
    const ASN1_OCTET_STRING* Value = At >= 0 ? X509_EXTENSION_get_data(X509_get_ext(Cert, At)) : nullptr;
    if (Value != nullptr && ASN1_STRING_length(Value) == 2 && memcmp(ASN1_STRING_get0_data(Value), "\x30\x00", 2) == 0)
        return ERROR_SUCCESS;
    int Critical = -1;
    auto* Usage = (EXTENDED_KEY_USAGE*)X509_get_ext_d2i(Cert, NID_ext_key_usage, &Critical, nullptr);
    // Critical stays -1 just when the extension is absent; another value means it is repeated or
    // could not be decoded.
    if (Usage == nullptr)
        return Critical == -1 ? CRYPT_E_NOT_FOUND : CRYPT_E_ASN1_BADTAG;
    for (int I = 0; I < sk_ASN1_OBJECT_num(Usage); I++) {
        char Oid[128];
        OBJ_obj2txt(Oid, sizeof Oid, sk_ASN1_OBJECT_value(Usage, I), 1);
        Oids.push_back(Oid);
    }
    sk_ASN1_OBJECT_pop_free(Usage, ASN1_OBJECT_free);
    return ERROR_SUCCESS;
}

// Returns -1 before the period, 1 after it and 0 within; both NotBefore and NotAfter themselves
// count as within.
LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, PCERT_INFO pCertInfo)
{
    FILETIME Now;
    if (pTimeToVerify == NULL)
        GetSystemTimeAsFileTime(&Now);
    int64_t When = Ticks(pTimeToVerify != NULL ? *pTimeToVerify : Now);
    if (When < Ticks(pCertInfo->NotBefore))
        return -1;
    return When > Ticks(pCertInfo->NotAfter) ? 1 : 0;
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage, DWORD* pcbUsage)
{
    if (pCertContext == NULL || pcbUsage == NULL || (dwFlags & ~(DWORD)CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) != 0)
        return Win32_Fail((DWORD)E_INVALIDARG);
    std::vector<std::string> Oids;
    DWORD Error = Cert_Usages(Cert_EntryOf(pCertContext)->Cert, Oids);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    // One block holds the structure, the pointers and then the strings with their terminators.
    // With a 16-byte structure, 8-byte pointers and two OIDs of 17 characters, that is 16 + 16 +
    // 36 = 68 bytes.
    size_t Size = sizeof(CERT_ENHKEY_USAGE) + Oids.size() * sizeof(LPSTR);
    for (const std::string& Oid : Oids)
        Size += Oid.size() + 1;
    if (pUsage == NULL) {
        *pcbUsage = (DWORD)Size;
        return TRUE;
    }
    if (*pcbUsage < Size) {
        *pcbUsage = (DWORD)Size;
        return Win32_Fail(ERROR_MORE_DATA);
    }
    *pcbUsage = (DWORD)Size;
    auto* Pointers = (LPSTR*)(pUsage + 1);
    char* Text = (char*)(Pointers + Oids.size());
    pUsage->cUsageIdentifier = (DWORD)Oids.size();
    pUsage->rgpszUsageIdentifier = Oids.empty() ? NULL : Pointers;
    for (size_t I = 0; I < Oids.size(); I++) {
        Pointers[I] = Text;
        memcpy(Text, Oids[I].c_str(), Oids[I].size() + 1);
        Text += Oids[I].size() + 1;
    }
    return TRUE;
}
