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
// Stores: memory stores, and the calling user's system stores "MY",
// "ROOT" and "CA", each a file of mode 0600 in <PLV_ROOT>/crypt/<uid>/ (0700) read
// when the store is opened and written again whole (under a lock across
// processes) by every add. A private key is kept sealed for the user by
// CryptProtectData. Another user's stores are out of reach.
//
// Chains are built with OpenSSL's X509_verify_cert against the user's
// ROOT store as the only trust anchors, the certificate's own store and an
// additional store as untrusted intermediates, at the stand-in's clock;
// revocation is not checked. Errors come through GetLastError. The calls
// have C names, as code binds them by name from crypt32.dll.
#pragma once

#include "crypt/wincrypt.h"

extern "C" {

typedef DATA_BLOB CRYPT_INTEGER_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB, CRYPT_OBJID_BLOB, *PCERT_NAME_BLOB,
    *PCRYPT_DATA_BLOB;
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004L)
#define CRYPT_E_EXISTS ((DWORD)0x80092005L)
#define CRYPT_E_SELF_SIGNED ((DWORD)0x80092007L)
#define CRYPT_E_ASN1_BADTAG ((DWORD)0x8009310BL)    // not a DER certificate, or not the structure asked for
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

// One extension of a certificate: its object id, and its value as the DER
// bytes inside the extension's OCTET STRING.
typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

typedef struct _CERT_INFO {
    DWORD dwVersion;    // 0 for v1 ... 2 for v3
    CRYPT_INTEGER_BLOB SerialNumber;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    DWORD cExtension;    // in the certificate's order
    PCERT_EXTENSION rgExtension;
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

// -1 when the time (NULL: now) is before NotBefore, 1 after NotAfter, else 0.
LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, PCERT_INFO pCertInfo);

// The enhanced key usage extension: the record followed by its object ids.
// pUsage NULL gives the size. A certificate without the extension fails
// with CRYPT_E_NOT_FOUND; an empty extension (usable for nothing) gives an
// empty list. Flags: 0 or CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG.
typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;
#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"
BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                             DWORD* pcbUsage);

// ---- Extensions and properties ----

#define szOID_AUTHORITY_KEY_IDENTIFIER "2.5.29.1"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_AUTHORITY_KEY_IDENTIFIER2 "2.5.29.35"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"

// The first extension of that object id; NULL (CRYPT_E_NOT_FOUND) when none.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);

// What CryptDecodeObject(Ex) decodes, named by these numbers or by the
// extension's object id: the legacy authority key id (2.5.29.1) and the
// authority key id (2.5.29.35) with their serial numbers least significant
// byte first as CERT_INFO keeps them, and the subject key id (2.5.29.14, or
// X509_OCTET_STRING) as the bytes of its OCTET STRING. The legacy issuer is
// the name's DER bytes; the authority key id's issuer names are directory
// names (another kind of name gives CRYPT_E_ASN1_BADTAG). A part that is
// absent is an empty blob.
#define X509_AUTHORITY_KEY_ID ((LPCSTR)9)
#define X509_OCTET_STRING ((LPCSTR)25)
#define X509_AUTHORITY_KEY_ID2 ((LPCSTR)31)

typedef struct _CERT_AUTHORITY_KEY_ID_INFO {
    CRYPT_DATA_BLOB KeyId;
    CERT_NAME_BLOB CertIssuer;
    CRYPT_INTEGER_BLOB CertSerialNumber;
} CERT_AUTHORITY_KEY_ID_INFO, *PCERT_AUTHORITY_KEY_ID_INFO;

#define CERT_ALT_NAME_DIRECTORY_NAME 5
typedef struct _CERT_ALT_NAME_ENTRY {
    DWORD dwAltNameChoice;
    union {
        CERT_NAME_BLOB DirectoryName;
    };
} CERT_ALT_NAME_ENTRY, *PCERT_ALT_NAME_ENTRY;

typedef struct _CERT_ALT_NAME_INFO {
    DWORD cAltEntry;
    PCERT_ALT_NAME_ENTRY rgAltEntry;
} CERT_ALT_NAME_INFO, *PCERT_ALT_NAME_INFO;

typedef struct _CERT_AUTHORITY_KEY_ID2_INFO {
    CRYPT_DATA_BLOB KeyId;
    CERT_ALT_NAME_INFO AuthorityCertIssuer;
    CRYPT_INTEGER_BLOB AuthorityCertSerialNumber;
} CERT_AUTHORITY_KEY_ID2_INFO, *PCERT_AUTHORITY_KEY_ID2_INFO;

// Decodes one structure into pvStructInfo, the record followed by what it
// points to: pvStructInfo NULL gives the size, a short *pcbStructInfo
// ERROR_MORE_DATA with it; with CRYPT_DECODE_ALLOC_FLAG (Ex only)
// pvStructInfo receives a LocalAlloc block. Bytes that are not one whole
// structure of that kind give CRYPT_E_ASN1_BADTAG, a kind not listed above
// ERROR_FILE_NOT_FOUND.
#define CRYPT_DECODE_ALLOC_FLAG 0x8000
typedef struct _CRYPT_DECODE_PARA CRYPT_DECODE_PARA, *PCRYPT_DECODE_PARA;
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo);

// CERT_KEY_IDENTIFIER_PROP_ID: the subject key id extension's bytes, or
// without it the SHA-1 of the certificate's encoded SubjectPublicKeyInfo.
// pvData NULL gives the size, a short *pcbData ERROR_MORE_DATA with it.
// Other properties: CRYPT_E_NOT_FOUND.
#define CERT_KEY_IDENTIFIER_PROP_ID 20
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData);

// ---- Names ----

// CERT_X500_NAME_STR: "C=DE, O=Pelam, CN=name", the relative names in their
// encoded order, values holding , + = " < > # ; or a line break, or
// beginning or ending with a blank, in double quotes (inner quotes
// doubled); several values of one relative name joined by " + ", or by a
// blank with CERT_NAME_STR_NO_PLUS_FLAG. The count returned includes the
// NUL; psz NULL (or csz 0) asks for it; a short buffer takes what fits.
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz);

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject's (CERT_NAME_ISSUER_FLAG: the
// issuer's) first common name, else organisational unit, else
// organisation, else its first value; "" when the name is empty. The
// count includes the NUL, which is always written when there is room.
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_ISSUER_FLAG 0x1
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);

// TRUE when the two encoded names are the same bytes.
BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2);

// ---- Stores ----

#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_STORE_READONLY_FLAG 0x00008000

// The memory provider (pvPara unused) or the system provider with
// CERT_SYSTEM_STORE_CURRENT_USER and pvPara the store's name ("MY", "ROOT"
// or "CA", case ignored; another name ERROR_FILE_NOT_FOUND). A system store
// file that is not the user's own regular private file gives
// ERROR_ACCESS_DENIED.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                         const void* pvPara);
// The current user's system store of that name.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol);
// Drops this handle; the store goes with its last handle and context.
// E_INVALIDARG for what is not an open store.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// Disposition: CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS when the store
// holds the same certificate (same encoded bytes); USE_EXISTING gives that
// one; REPLACE_EXISTING and ALWAYS put the new one in (in place of the old
// one, or beside it). The store's copy keeps the context's private key.
// A read-only store gives E_ACCESSDENIED.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
// Takes the context's certificate out of its store (for a system store, out
// of its file) and always frees the context. A read-only store gives
// E_ACCESSDENIED, a certificate no longer there CRYPT_E_NOT_FOUND. An
// enumeration from a deleted context goes on with the certificate that
// followed it.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
// The certificates in the order they were added; the previous context
// (freed by the call) names the place. The end: NULL with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);

// CERT_FIND_ANY, or the subject's or the issuer's encoded name equal to
// the CERT_NAME_BLOB that pvFindPara points to. After the previous context
// (freed); none left: NULL with CRYPT_E_NOT_FOUND.
#define CERT_FIND_ANY 0
#define CERT_FIND_SUBJECT_NAME 0x00020007
#define CERT_FIND_ISSUER_NAME 0x00020004
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);

// The next certificate of the store whose subject is the subject's issuer.
// The checks asked for in *pdwFlags are run and the bit of each one that
// passed is cleared: the subject's signature by that issuer's key, and the
// subject's time validity at the stand-in's clock; revocation is never known, so its bit stays with
// CERT_STORE_NO_CRL_FLAG. A self-signed subject gives CRYPT_E_SELF_SIGNED,
// no issuer CRYPT_E_NOT_FOUND.
#define CERT_STORE_SIGNATURE_FLAG 0x00000001
#define CERT_STORE_REVOCATION_FLAG 0x00000002
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000004
#define CERT_STORE_NO_CRL_FLAG 0x00010000
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pSubjectContext,
                                                 PCCERT_CONTEXT pPrevIssuerContext, DWORD* pdwFlags);

// Whether the issuer's public key verifies the subject certificate's
// signature: both given as certificate contexts (CRYPT_VERIFY_CERT_SIGN_
// SUBJECT_CERT, _ISSUER_CERT). A signature the key does not verify gives
// NTE_BAD_SIGNATURE, other kinds of subject or issuer E_INVALIDARG.
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT 2
#define NTE_BAD_SIGNATURE ((DWORD)0x80090006L)
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD dwFlags,
                                       void* pvExtra);

// ---- Chains and the SSL policy ----

typedef struct _CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000

#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008
#define CERT_TRUST_HAS_PREFERRED_ISSUER 0x00000100

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

typedef struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
} CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

#define USAGE_MATCH_TYPE_AND 0
typedef struct _CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

// One simple chain from the certificate up to a self-signed root (or as
// far as issuers were found: CERT_TRUST_IS_PARTIAL_CHAIN). Element 0 is the
// certificate. A root outside the user's ROOT store has
// CERT_TRUST_IS_UNTRUSTED_ROOT; a requested usage (every object id of
// RequestedUsage) that the end certificate's usage extension lacks,
// CERT_TRUST_IS_NOT_VALID_FOR_USAGE. The chain's and the context's status
// are the union of their elements'. Engine NULL only; pTime NULL is now.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, const FILETIME* pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

#define CERT_CHAIN_POLICY_SSL ((LPCSTR)4)
#define AUTHTYPE_CLIENT 1
#define AUTHTYPE_SERVER 2

typedef struct _HTTPSPolicyCallbackData {
    DWORD cbStruct;
    DWORD dwAuthType;
    DWORD fdwChecks;
    WCHAR* pwszServerName;
} SSL_EXTRA_CERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;
    LONG lChainIndex;
    LONG lElementIndex;
    void* pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

// CERT_CHAIN_POLICY_SSL: dwError is the chain's first fault in this order:
// TRUST_E_CERT_SIGNATURE, CERT_E_CHAINING (partial chain),
// CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED (any element out of its time),
// TRUST_E_BASIC_CONSTRAINTS, CERT_E_CRITICAL, CERT_E_WRONG_USAGE; then, with
// a server name (AUTHTYPE_SERVER), CERT_E_CN_NO_MATCH when the end
// certificate is not for that host name or address (X509_check_host,
// X509_check_ip_asc); else 0. lChainIndex and lElementIndex name the
// element at fault (-1 when none). The policy's and the SSL checks' flags
// that switch checks off are not read. Other policies: CRYPT_E_NOT_FOUND.
BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      PCERT_CHAIN_POLICY_PARA pPolicyPara, PCERT_CHAIN_POLICY_STATUS pPolicyStatus);

// ---- PKCS #12 ----

#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_KEYSET 0x00001000
#define EXPORT_PRIVATE_KEYS 0x0004
#define REPORT_NO_PRIVATE_KEY 0x0001
#define REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY 0x0002

// Every certificate of the store, with its private key under
// EXPORT_PRIVATE_KEYS when it has one that is exportable (a key that is not:
// NTE_BAD_KEY_STATE with REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY, else left
// out; no key at all fails only with REPORT_NO_PRIVATE_KEY, CRYPT_E_NOT_FOUND),
// sealed under the password (UTF-8, AES-256 with PBKDF2). pbData NULL gives
// the size; a short cbData ERROR_MORE_DATA with it.
BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                          DWORD dwFlags);
// A memory store of the file's certificates, the one whose public key
// matches the file's key holding it (exportable with CRYPT_EXPORTABLE).
// A wrong password gives ERROR_INVALID_PASSWORD, bytes that are not
// PKCS #12 CRYPT_E_ASN1_BADTAG.
HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
}
