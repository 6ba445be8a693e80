// The driver's server-certificate decisions as other modules see them: the
// question to user mode about a certificate the driver cannot trust alone,
// and the stored answers.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "k2u.h"
#include "astring.h"
#include "packedstring.h"
#include "sysuser.h"

// Reasons of a certificate question.
// The library has no issuer-check flag any more, so a missing issuer is
// always reason 6, never 0.
constexpr ULONG TLS_CERT_QUERY_ISSUER = 6;          // an issuer is missing
constexpr ULONG TLS_CERT_QUERY_SELF_SIGNED = 16;    // an untrusted self-signed certificate
constexpr ULONG TLS_CERT_QUERY_CLIENT_CERT = 256;   // the server asks for a client certificate

// The questions go to user mode through PlvK2U.SSLCertQuery (k2u.h); while
// no channel is attached every question is refused with
// STATUS_REQUEST_ABORTED.

// Stores a DER certificate the user trusts, under its name text and the
// server it was confirmed for (Host, Port): always STATUS_SUCCESS; *Flags
// gets 0x20 when stored.
NTSTATUS CertStore_SaveCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                                PCVOID Der, ULONG DerLength, PULONG Flags);
// The DER certificate stored under the name text for the server Host and
// Port, or with Host NULL the one stored for every server (a pool block,
// tag PvMs, the caller's). With PLV_ADMIN_CERT_FILES the certificates are
// files of the user's Cache\Certs folder, else entries of the cache.
NTSTATUS CertStore_LoadCertFile(PlvDeviceState* State, const SysuserId* UserKey, PCSTR NameText, PCSTR Host,
                                ULONG Port, PUCHAR* Der, PULONG DerLength);

// ---- Client certificates (PKCS#12) ----
// Result flags of PlvCachePfxCertData.
constexpr ULONG PFX_RESULT_PARSED = 0x1;
constexpr ULONG PFX_RESULT_CERT_AND_KEY = 0x2;
constexpr ULONG PFX_RESULT_MAC_VERIFIED = 0x10;
constexpr ULONG PFX_RESULT_STORED = 0x20;
// Caller flags.
constexpr ULONG PFX_STORE = 0x1;
constexpr ULONG PFX_REQUIRE_MAC = 0x10;
constexpr ULONG PFX_STORE_WITHOUT_KEY = 0x20;

// Checks a PKCS#12 blob with the pass code and, when asked, stores it at
// Path (or, when Path is empty, the "pk12" file of Host and Port, 443 for 0):
// always STATUS_SUCCESS, the outcome in *Result.
NTSTATUS PlvCachePfxCertData(PlvDeviceState* State, const SysuserId* UserKey, PCVOID Blob, ULONG BlobLength,
                             PCSTR Host, ULONG Port, PCWSTR Path, PCSTR PassCode, ULONG PassCodeLength, ULONG Flags,
                             PULONG Result);
// Deletes the "pk12" file of Host and Port: the status of the path, else
// STATUS_SUCCESS with *Flags 0 when deleted, 0x40 when it could not be.
NTSTATUS ClientCert_DeletePfx(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                              PULONG Flags);
// STATUS_SUCCESS when the file holds a certificate and key the pass code
// opens; STATUS_OBJECT_PATH_NOT_FOUND, STATUS_FILE_CORRUPT_ERROR,
// STATUS_WRONG_PASSWORD or STATUS_DATA_ERROR otherwise.
NTSTATUS ClientCert_Check(PCWSTR Path, PCSTR PassCode);

// Request flags of ClientCert_Inspect.
constexpr ULONG CERT_INSPECT_SUBJECT_NAME = 0x20;
constexpr ULONG CERT_INSPECT_ISSUER_NAME = 0x40;
constexpr ULONG CERT_INSPECT_NOT_BEFORE = 0x100;
constexpr ULONG CERT_INSPECT_NOT_AFTER = 0x200;
constexpr ULONG CERT_INSPECT_KEY_USAGE = 0x400;
constexpr ULONG CERT_INSPECT_EXT_KEY_USAGE = 0x800;
constexpr ULONG CERT_INSPECT_SUBJECT_FULL = 0x2000;
constexpr ULONG CERT_INSPECT_ISSUER_FULL = 0x4000;

// What user mode learns of the certificate of a PKCS#12 file.
struct ClientCertInfo {
    USHORT Size;         // 56 plus length + 1 of every text placed
    USHORT Present;      // 0x1 | 0x2, 0x10 NotBefore, 0x20 NotAfter, 0x40 KeyUsage, 0x80 ExtKeyUsage examined
    USHORT KeyUsage;     // first byte of the bit string, second in bits 8-15
    USHORT ExtKeyUsage;  // 0x1 server, 0x2 client, 0x4 e-mail, 0x8 code, 0x10 SGC, 0x20 OCSP, 0x40 time, 0x80 DVCS, 0x8000 other
    LONGLONG NotBefore;  // system time
    LONGLONG NotAfter;
    PackedString Subject;  // offsets from Text
    PackedString Issuer;
    UCHAR Zero[20];
    CHAR Text[4];
};
static_assert(offsetof(ClientCertInfo, NotBefore) == 8 && offsetof(ClientCertInfo, Subject) == 24);
static_assert(offsetof(ClientCertInfo, Issuer) == 28 && offsetof(ClientCertInfo, Text) == 52);
constexpr ULONG CLIENT_CERT_INFO_BASE = 56;

NTSTATUS ClientCert_Inspect(ULONG Flags, PCWSTR Path, PCSTR PassCode, ClientCertInfo* Info, ULONG Size,
                            PULONG Written);
