// The security support provider interface of security.dll (and secur32.dll):
// the function table that InitSecurityInterfaceW hands out and the calls in
// it, with the Kerberos, Negotiate and NTLM packages of a client (and
// Schannel's, schannel.h). These three run over GSSAPI (Kerberos, SPNEGO
// and the NTLM mechanism). A user's own credentials are his Kerberos ticket
// cache under the root, <root>/krb5cc/<uid>, and for NTLM his logon's key
// file, <root>/ntlm/<uid> (a line "DOMAIN:user:password"); explicit
// credentials (an identity record) get their tickets from the KDC with the
// password.
#pragma once

#include "win32/win32.h"

typedef LONG SECURITY_STATUS;

#define SEC_E_OK ((SECURITY_STATUS)0x00000000L)
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312L)
#define SEC_I_COMPLETE_NEEDED ((SECURITY_STATUS)0x00090313L)
#define SEC_I_COMPLETE_AND_CONTINUE ((SECURITY_STATUS)0x00090314L)
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300L)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301L)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302L)
#define SEC_E_TARGET_UNKNOWN ((SECURITY_STATUS)0x80090303L)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304L)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305L)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308L)
#define SEC_E_LOGON_DENIED ((SECURITY_STATUS)0x8009030CL)
#define SEC_E_UNKNOWN_CREDENTIALS ((SECURITY_STATUS)0x8009030DL)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030EL)
#define SEC_E_NO_AUTHENTICATING_AUTHORITY ((SECURITY_STATUS)0x80090311L)
#define SEC_E_CONTEXT_EXPIRED ((SECURITY_STATUS)0x80090317L)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321L)
#define SEC_E_WRONG_PRINCIPAL ((SECURITY_STATUS)0x80090322L)
#define SEC_E_TIME_SKEW ((SECURITY_STATUS)0x80090324L)
#define SEC_E_UNTRUSTED_ROOT ((SECURITY_STATUS)0x80090325L)
#define SEC_E_CERT_UNKNOWN ((SECURITY_STATUS)0x80090327L)
#define SEC_E_CERT_EXPIRED ((SECURITY_STATUS)0x80090328L)
#define SEC_E_MUTUAL_AUTH_FAILED ((SECURITY_STATUS)0x80090363L)

#define SECPKG_CRED_INBOUND 0x1
#define SECPKG_CRED_OUTBOUND 0x2
#define SECURITY_NATIVE_DREP 0x10
#define SECURITY_NETWORK_DREP 0x00

#define ISC_REQ_DELEGATE 0x00000001
#define ISC_REQ_MUTUAL_AUTH 0x00000002
#define ISC_REQ_REPLAY_DETECT 0x00000004
#define ISC_REQ_SEQUENCE_DETECT 0x00000008
#define ISC_REQ_CONFIDENTIALITY 0x00000010
#define ISC_REQ_USE_SESSION_KEY 0x00000020
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100
#define ISC_REQ_USE_DCE_STYLE 0x00000200
#define ISC_REQ_CONNECTION 0x00000800
#define ISC_REQ_INTEGRITY 0x00010000
#define ISC_RET_DELEGATE 0x00000001
#define ISC_RET_MUTUAL_AUTH 0x00000002
#define ISC_RET_REPLAY_DETECT 0x00000004
#define ISC_RET_SEQUENCE_DETECT 0x00000008
#define ISC_RET_CONFIDENTIALITY 0x00000010
#define ISC_RET_ALLOCATED_MEMORY 0x00000100
#define ISC_RET_USED_DCE_STYLE 0x00000200
#define ISC_RET_INTEGRITY 0x00010000

#define SECBUFFER_VERSION 0
#define SECBUFFER_EMPTY 0
#define SECBUFFER_DATA 1
#define SECBUFFER_TOKEN 2

#define SECPKG_ATTR_SIZES 0
#define SECPKG_ATTR_NAMES 1
#define SECPKG_ATTR_PACKAGE_INFO 10
#define SECPKG_ATTR_FLAGS 14

#define SECPKG_FLAG_INTEGRITY 0x00000001
#define SECPKG_FLAG_PRIVACY 0x00000002
#define SECPKG_FLAG_CONNECTION 0x00000010
#define SECPKG_FLAG_MULTI_REQUIRED 0x00000020
#define SECPKG_FLAG_IMPERSONATION 0x00000100
#define SECPKG_FLAG_ACCEPT_WIN32_NAME 0x00000200
#define SECPKG_FLAG_NEGOTIABLE 0x00000800
#define SECPKG_FLAG_GSS_COMPATIBLE 0x00001000
#define SECPKG_FLAG_STREAM 0x00000400
#define SECPKG_FLAG_EXTENDED_ERROR 0x00004000
#define SECPKG_FLAG_LOGON 0x00002000
#define SECPKG_FLAG_MUTUAL_AUTH 0x00010000

#define SEC_WINNT_AUTH_IDENTITY_ANSI 0x1
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 0x2

#define SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION 1

typedef struct _SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
} SecHandle, *PSecHandle;
typedef SecHandle CredHandle, *PCredHandle;
typedef SecHandle CtxtHandle, *PCtxtHandle;
typedef LARGE_INTEGER TimeStamp, *PTimeStamp;

typedef struct _SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
} SecBuffer, *PSecBuffer;
static_assert(sizeof(SecBuffer) == 16);

typedef struct _SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
} SecBufferDesc, *PSecBufferDesc;

typedef struct _SecPkgInfoW {
    ULONG fCapabilities;
    USHORT wVersion;
    USHORT wRPCID;
    ULONG cbMaxToken;
    WCHAR* Name;
    WCHAR* Comment;
} SecPkgInfoW, *PSecPkgInfoW;
static_assert(sizeof(SecPkgInfoW) == 32);

typedef struct _SEC_WINNT_AUTH_IDENTITY_W {
    USHORT* User;
    ULONG UserLength;
    USHORT* Domain;
    ULONG DomainLength;
    USHORT* Password;
    ULONG PasswordLength;
    ULONG Flags;
} SEC_WINNT_AUTH_IDENTITY_W, *PSEC_WINNT_AUTH_IDENTITY_W;

typedef struct _SecPkgContext_Sizes {
    ULONG cbMaxToken;
    ULONG cbMaxSignature;
    ULONG cbBlockSize;
    ULONG cbSecurityTrailer;
} SecPkgContext_Sizes;
typedef struct _SecPkgContext_NamesW {
    WCHAR* sUserName;
} SecPkgContext_NamesW;
typedef struct _SecPkgContext_PackageInfoW {
    PSecPkgInfoW PackageInfo;
} SecPkgContext_PackageInfoW;
typedef struct _SecPkgContext_Flags {
    ULONG Flags;
} SecPkgContext_Flags;

typedef void (*SEC_GET_KEY_FN)(void* Arg, void* Principal, ULONG KeyVer, void** Key, SECURITY_STATUS* Status);

typedef SECURITY_STATUS (*ENUMERATE_SECURITY_PACKAGES_FN_W)(ULONG* Count, PSecPkgInfoW* Info);
typedef SECURITY_STATUS (*ACQUIRE_CREDENTIALS_HANDLE_FN_W)(WCHAR* Principal, WCHAR* Package, ULONG CredentialUse,
                                                           void* LogonId, void* AuthData, SEC_GET_KEY_FN GetKeyFn,
                                                           void* GetKeyArgument, PCredHandle Credential,
                                                           PTimeStamp Expiry);
typedef SECURITY_STATUS (*FREE_CREDENTIALS_HANDLE_FN)(PCredHandle Credential);
typedef SECURITY_STATUS (*INITIALIZE_SECURITY_CONTEXT_FN_W)(PCredHandle Credential, PCtxtHandle Context,
                                                            WCHAR* TargetName, ULONG ContextReq, ULONG Reserved1,
                                                            ULONG TargetDataRep, PSecBufferDesc Input,
                                                            ULONG Reserved2, PCtxtHandle NewContext,
                                                            PSecBufferDesc Output, ULONG* ContextAttr,
                                                            PTimeStamp Expiry);
typedef SECURITY_STATUS (*COMPLETE_AUTH_TOKEN_FN)(PCtxtHandle Context, PSecBufferDesc Token);
typedef SECURITY_STATUS (*DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle Context);
typedef SECURITY_STATUS (*QUERY_CONTEXT_ATTRIBUTES_FN_W)(PCtxtHandle Context, ULONG Attribute, void* Buffer);
typedef SECURITY_STATUS (*FREE_CONTEXT_BUFFER_FN)(void* Buffer);
typedef SECURITY_STATUS (*QUERY_SECURITY_PACKAGE_INFO_FN_W)(WCHAR* Package, PSecPkgInfoW* Info);
typedef SECURITY_STATUS (*APPLY_CONTROL_TOKEN_FN)(PCtxtHandle Context, PSecBufferDesc Input);
typedef SECURITY_STATUS (*ENCRYPT_MESSAGE_FN)(PCtxtHandle Context, ULONG Qop, PSecBufferDesc Message,
                                              ULONG SequenceNumber);
typedef SECURITY_STATUS (*DECRYPT_MESSAGE_FN)(PCtxtHandle Context, PSecBufferDesc Message, ULONG SequenceNumber,
                                              ULONG* Qop);

// The table in the order of its version 1; entries a client package does
// not offer (the server side, signing) are NULL; sealing and control
// tokens are Schannel's.
typedef struct _SECURITY_FUNCTION_TABLE_W {
    ULONG dwVersion;
    ENUMERATE_SECURITY_PACKAGES_FN_W EnumerateSecurityPackagesW;
    void* QueryCredentialsAttributesW;
    ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    void* Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
    void* AcceptSecurityContext;
    COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    APPLY_CONTROL_TOKEN_FN ApplyControlToken;
    QUERY_CONTEXT_ATTRIBUTES_FN_W QueryContextAttributesW;
    void* ImpersonateSecurityContext;
    void* RevertSecurityContext;
    void* MakeSignature;
    void* VerifySignature;
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    QUERY_SECURITY_PACKAGE_INFO_FN_W QuerySecurityPackageInfoW;
    void* Reserved3;
    void* Reserved4;
    void* ExportSecurityContext;
    void* ImportSecurityContextW;
    void* AddCredentialsW;
    void* Reserved8;
    void* QuerySecurityContextToken;
    ENCRYPT_MESSAGE_FN EncryptMessage;
    DECRYPT_MESSAGE_FN DecryptMessage;
} SecurityFunctionTableW, *PSecurityFunctionTableW;
typedef PSecurityFunctionTableW (*INIT_SECURITY_INTERFACE_W)();

extern "C" {
// The table (exported by name, as programs find it with GetProcAddress).
PSecurityFunctionTableW InitSecurityInterfaceW();
}

SECURITY_STATUS EnumerateSecurityPackagesW(ULONG* Count, PSecPkgInfoW* Info);
// One block (FreeContextBuffer); SEC_E_SECPKG_NOT_FOUND for a package this
// machine does not have (names compared without case).
SECURITY_STATUS QuerySecurityPackageInfoW(WCHAR* Package, PSecPkgInfoW* Info);
SECURITY_STATUS FreeContextBuffer(void* Buffer);
// Outbound credentials only: the identity's (user, domain = the Kerberos
// realm, password) or, without one, the calling user's ticket cache.
SECURITY_STATUS AcquireCredentialsHandleW(WCHAR* Principal, WCHAR* Package, ULONG CredentialUse, void* LogonId,
                                          void* AuthData, SEC_GET_KEY_FN GetKeyFn, void* GetKeyArgument,
                                          PCredHandle Credential, PTimeStamp Expiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle Credential);
// Target names are "service/host" (or "service@host"), NULL for NTLM
// alone (SEC_E_TARGET_UNKNOWN for the others); the first token
// buffer of Output receives the token, allocated with
// ISC_REQ_ALLOCATE_MEMORY. A context asked for mutual authentication
// completes only when the server's last token proved who it is.
SECURITY_STATUS InitializeSecurityContextW(PCredHandle Credential, PCtxtHandle Context, WCHAR* TargetName,
                                           ULONG ContextReq, ULONG Reserved1, ULONG TargetDataRep,
                                           PSecBufferDesc Input, ULONG Reserved2, PCtxtHandle NewContext,
                                           PSecBufferDesc Output, ULONG* ContextAttr, PTimeStamp Expiry);
// These packages never ask for it: SEC_E_OK for a live context.
SECURITY_STATUS CompleteAuthToken(PCtxtHandle Context, PSecBufferDesc Token);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle Context);
// SECPKG_ATTR_SIZES, _NAMES (the client's name, FreeContextBuffer),
// _PACKAGE_INFO (the package in use: under Negotiate the one chosen) and
// _FLAGS (the ISC_RET_ flags granted).
SECURITY_STATUS QueryContextAttributesW(PCtxtHandle Context, ULONG Attribute, void* Buffer);
