// The Schannel package of security.dll: a TLS client over OpenSSL, reached
// through the SSPI table under the name UNISP_NAME_W. It speaks TLS through
// the caller's buffers only (memory BIOs underneath): the handshake through
// InitializeSecurityContextW's tokens, application data through
// EncryptMessage and DecryptMessage, one record at a time.
//
// Credentials are SCHANNEL_CRED version 4: grbitEnabledProtocols (the
// SP_PROT_*_CLIENT bits; 0 offers TLS 1.2 and 1.3) and at most one client
// certificate whose private key its context holds. The package never judges
// the server's certificate: the caller does (SECPKG_ATTR_REMOTE_CERT_CONTEXT
// gives it as a context, CertFreeCertificateContext, whose store holds the
// chain the server sent), as SCH_CRED_MANUAL_CRED_VALIDATION asks. A server
// that asks for a certificate when the credential has none gets
// SEC_I_INCOMPLETE_CREDENTIALS once (SECPKG_ATTR_ISSUER_LIST_EX names the
// authorities it accepts); the caller then hands the same input again,
// with a new credential or with the same to go on without.
#pragma once

#include "sspi.h"

#include "crypt/wincert.h"

#define UNISP_NAME_W u"Microsoft Unified Security Protocol Provider"

#define SEC_I_CONTEXT_EXPIRED ((SECURITY_STATUS)0x00090317L)
#define SEC_I_INCOMPLETE_CREDENTIALS ((SECURITY_STATUS)0x00090320L)
#define SEC_I_RENEGOTIATE ((SECURITY_STATUS)0x00090321L)
#define SEC_E_NOT_OWNER ((SECURITY_STATUS)0x80090306L)
#define SEC_E_MESSAGE_ALTERED ((SECURITY_STATUS)0x8009030FL)
#define SEC_E_OUT_OF_SEQUENCE ((SECURITY_STATUS)0x80090310L)
#define SEC_E_INCOMPLETE_MESSAGE ((SECURITY_STATUS)0x80090318L)
#define SEC_E_ILLEGAL_MESSAGE ((SECURITY_STATUS)0x80090326L)
#define SEC_E_DECRYPT_FAILURE ((SECURITY_STATUS)0x80090330L)
#define SEC_E_ALGORITHM_MISMATCH ((SECURITY_STATUS)0x80090331L)
#define SEC_E_CERT_WRONG_USAGE ((SECURITY_STATUS)0x80090349L)
#define SEC_E_INVALID_PARAMETER ((SECURITY_STATUS)0x8009035DL)

#define ISC_REQ_EXTENDED_ERROR 0x00004000
#define ISC_REQ_STREAM 0x00008000
#define ISC_REQ_MANUAL_CRED_VALIDATION 0x00080000
#define ISC_RET_EXTENDED_ERROR 0x00004000
#define ISC_RET_STREAM 0x00008000

#define SECBUFFER_MISSING 4
#define SECBUFFER_EXTRA 5
#define SECBUFFER_STREAM_TRAILER 6
#define SECBUFFER_STREAM_HEADER 7

#define SECPKG_ATTR_STREAM_SIZES 4
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53
#define SECPKG_ATTR_ISSUER_LIST_EX 0x59

#define SCHANNEL_CRED_VERSION 4
#define SCHANNEL_SHUTDOWN 1

#define SP_PROT_TLS1_CLIENT 0x00000080
#define SP_PROT_TLS1_1_CLIENT 0x00000200
#define SP_PROT_TLS1_2_CLIENT 0x00000800
#define SP_PROT_TLS1_3_CLIENT 0x00002000

#define SCH_CRED_NO_SYSTEM_MAPPER 0x00000002
#define SCH_CRED_NO_SERVERNAME_CHECK 0x00000004
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010

typedef struct _SCHANNEL_CRED {
    DWORD dwVersion;
    DWORD cCreds;
    PCCERT_CONTEXT* paCred;
    HCERTSTORE hRootStore;
    DWORD cMappers;
    void** aphMappers;
    DWORD cSupportedAlgs;
    ALG_ID* palgSupportedAlgs;
    DWORD grbitEnabledProtocols;
    DWORD dwMinimumCipherStrength;
    DWORD dwMaximumCipherStrength;
    DWORD dwSessionLifespan;
    DWORD dwFlags;
    DWORD dwCredFormat;
} SCHANNEL_CRED, *PSCHANNEL_CRED;
static_assert(sizeof(SCHANNEL_CRED) == 80);

typedef struct _SecPkgContext_StreamSizes {
    ULONG cbHeader;
    ULONG cbTrailer;
    ULONG cbMaximumMessage;
    ULONG cBuffers;
    ULONG cbBlockSize;
} SecPkgContext_StreamSizes;

// The distinguished names (DER) of the authorities the server's
// certificate request named; one FreeContextBuffer block.
typedef struct _SecPkgContext_IssuerListInfoEx {
    PCERT_NAME_BLOB aIssuers;
    DWORD cIssuers;
} SecPkgContext_IssuerListInfoEx;

// The record's buffers, in place: STREAM_HEADER, DATA and STREAM_TRAILER
// (the sizes SECPKG_ATTR_STREAM_SIZES gives; DATA at most cbMaximumMessage
// bytes). The record is header, data and trailer bytes in that order, each
// buffer's cbBuffer set to its share.
SECURITY_STATUS EncryptMessage(PCtxtHandle Context, ULONG Qop, PSecBufferDesc Message, ULONG SequenceNumber);
// The first DATA buffer holds received bytes; of the others, which are
// EMPTY, one becomes the record's plaintext (DATA, in place) and one the
// bytes behind the first record (EXTRA). A record not yet whole gives
// SEC_E_INCOMPLETE_MESSAGE (a MISSING buffer counts what is lacking). A
// close notification gives SEC_I_CONTEXT_EXPIRED; a request for a new
// handshake, or handshake data the context must answer, SEC_I_RENEGOTIATE:
// InitializeSecurityContextW runs again on the context. Records the server
// sent under the old keys after its request are decrypted here as long as
// they come before its answer to the new hello; InitializeSecurityContextW
// refuses application data (SEC_E_ILLEGAL_MESSAGE).
SECURITY_STATUS DecryptMessage(PCtxtHandle Context, PSecBufferDesc Message, ULONG SequenceNumber, ULONG* Qop);
// A token buffer holding the DWORD SCHANNEL_SHUTDOWN: the next
// InitializeSecurityContextW gives the close notification as its token.
SECURITY_STATUS ApplyControlToken(PCtxtHandle Context, PSecBufferDesc Input);
