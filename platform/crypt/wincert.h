// CryptoAPI certificates over OpenSSL: certificate contexts, stores,
// names, key usage, chains with the SSL policy, and PKCS #12.
//
// A context is a reference-counted view of one X.509 certificate (and its
// private key when it has one), with CERT_INFO's fields decoded: the serial
// number as CryptoAPI keeps it (least significant byte first), the issuer
// and subject names as their DER bytes, the validity as FILETIMEs. A
// context made from encoded bytes sits in a memory store of its own; one
// taken from a store refers to that store, which lives as long as its
// handles and contexts do.
//
// Stores: memory stores, and the calling user's system stores "MY" and
// "ROOT", each a file of mode 0600 in <PLV_ROOT>/crypt/<uid>/ (0700) read
// when the store is opened and written again whole (under a lock across
// processes) by every add. A private key is kept sealed for the user by
// CryptProtectData. Another user's stores are out of reach.
//
// Chains are built with OpenSSL's X509_verify_cert against the user's
// ROOT store as the only trust anchors, the certificate's own store and an
// additional store as untrusted intermediates, at the stand-in's clock;
// revocation is not checked. Errors come through GetLastError.
#pragma once

#include "crypt/wincrypt.h"

typedef DATA_BLOB CRYPT_INTEGER_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB, *PCERT_NAME_BLOB, *PCRYPT_DATA_BLOB;
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004L)
#define CRYPT_E_EXISTS ((DWORD)0x80092005L)
#define CRYPT_E_SELF_SIGNED ((DWORD)0x80092007L)
#define CRYPT_E_ASN1_BADTAG ((DWORD)0x8009310BL)    // not a DER certificate
#define NTE_BAD_KEY_STATE ((DWORD)0x8009000BL)     // key not exportable
#define TRUST_E_CERT_SIGNATURE ((DWORD)0x80096004L)
#define TRUST_E_BASIC_CONSTRAINTS ((DWORD)0x80096019L)
#define CERT_E_EXPIRED ((DWORD)0x800B0101L)
#define CERT_E_VALIDITYPERIODNESTING ((DWORD)0x800B0102L)
#define CERT_E_ROLE ((DWORD)0x800B0103L)
#define CERT_E_PATHLENCONST ((DWORD)0x800B0104L)
#define CERT_E_CRITICAL ((DWORD)0x800B0105L)
#define CERT_E_PURPOSE ((DWORD)0x800B0106L)
#define CERT_E_ISSUERCHAINING ((DWORD)0x800B0107L)
#define CERT_E_MALFORMED ((DWORD)0x800B0108L)
#define CERT_E_UNTRUSTEDROOT ((DWORD)0x800B0109L)
#define CERT_E_CHAINING ((DWORD)0x800B010AL)
#define TRUST_E_FAIL ((DWORD)0x800B010BL)
#define CERT_E_REVOKED ((DWORD)0x800B010CL)
#define CERT_E_UNTRUSTEDTESTROOT ((DWORD)0x800B010DL)
#define CERT_E_REVOCATION_FAILURE ((DWORD)0x800B010EL)
#define CERT_E_CN_NO_MATCH ((DWORD)0x800B010FL)
#define CERT_E_WRONG_USAGE ((DWORD)0x800B0110L)

// ---- Contexts ----

typedef struct _CERT_INFO {
    DWORD dwVersion;    // 0 for v1 ... 2 for v3
    CRYPT_INTEGER_BLOB SerialNumber;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// The encoding must include X509_ASN_ENCODING (E_INVALIDARG); bytes that are
// not exactly one DER certificate give CRYPT_E_ASN1_BADTAG.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
// The same context with one more reference.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// NULL is allowed; always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
