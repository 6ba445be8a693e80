// What the TLS session, certificate and proxy-tunnel modules share: the
// session record and the routines that cross between them. Only these
// modules see the TLS library's types.
#pragma once

#include "tlssession.h"
#include "buffers.h"
#include "psock.h"
#include "devstate.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/pkcs12.h>

// Codes the platform headers do not carry.
#define STATUS_FILE_INVALID ((NTSTATUS)0xC0000098L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)

// Acceptance bits of the verification callbacks.
constexpr UCHAR TLS_VERIFY_SELF_SIGNED = 0x1;
constexpr UCHAR TLS_VERIFY_EXPIRED = 0x2;
constexpr UCHAR TLS_VERIFY_UNTRUSTED = 0x4;
constexpr UCHAR TLS_VERIFY_ANY_ISSUER = 0x8;
constexpr UCHAR TLS_VERIFY_KEY_ID_MISMATCH = 0x10;

// ---- Certificates ----
int Tls_VerifyCallback(int Ok, X509_STORE_CTX* Context);
int Tls_CertVerifyCallback(X509_STORE_CTX* Context, void* Session);
int Tls_GetIssuerCallback(X509** Issuer, X509_STORE_CTX* Context, X509* Certificate);
int Tls_ClientCertCallback(SSL* Connection, X509** Certificate, EVP_PKEY** Key);
// A whole local file in a new pool block (tag PvMs); STATUS_OBJECT_PATH_NOT_FOUND
// when it cannot be opened or sized.
NTSTATUS Tls_ReadWholeFile(PCWSTR Path, PUCHAR* Data, PULONG Length);
// The console's exported certificates cert-0.x509 to cert-15.x509 of the
// user's Cache\Certs folder into the context's store.
LONG PlvLoadCertsFromCache(SSL_CTX* Context, const SysuserId* UserKey);
// The configured client certificate, else the session's per-server file,
// into the context.
NTSTATUS ClientCert_Preload(SSL_CTX* Context, TlsSession* Session);
// Asks the user for the client certificate of the session's server, stores
// the answered PKCS#12 blob at Path and gives its certificate and key.
NTSTATUS ClientCert_Select(PlvDeviceState* State, TlsSession* Session, PCWSTR Path, PCSTR PassCode, SSL* Connection,
                           X509** Certificate, EVP_PKEY** Key);

// Length of the text, or -1. EntryId -1: the name text (last entry, when it
// is a CN, OU or O); 0: the full "/short=value" text; else the value of the
// last entry of that id.
LONG X509_NameText(const X509_NAME* Name, int EntryId, PCHAR Buffer, ULONG Size);
ULONG AString_FromX509Name(AString* Text, const X509_NAME* Name);
void Log_X509Name(PCSTR Message, const X509_NAME* Name);
BOOLEAN Asn1Time_ToSystemTime(PCSTR Text, PLARGE_INTEGER Time, PBOOLEAN Zulu);

// ---- Client certificates ----
PKCS12* ClientCert_DecodePfx(PCVOID Data, ULONG Length);
NTSTATUS ClientCert_ParsePfxData(PCVOID Data, ULONG Length, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key);
// Certificate and key go to the caller when both are asked for.
NTSTATUS ClientCert_ParsePfx(PCWSTR Path, PCSTR PassCode, X509** Certificate, EVP_PKEY** Key);
NTSTATUS ClientCert_LoadPfxFile(SSL_CTX* Context, PCWSTR Path, PCSTR PassCode);
BOOLEAN Tls_WriteWholeFile(PCWSTR Path, PCVOID Data, ULONG Length);

// ---- Library set-up ----
// SSL_library_init once per start of the socket layer.
void Tls_EnsureLibrary();
void Tls_ResetLibraryFlag();
// The socket input/output method of connection objects, made once.
void Tls_CreateSocketMethod();
