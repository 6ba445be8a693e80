// What the TLS session, certificate and proxy-tunnel modules share: the
// session record and the routines that cross between them. Only these
// modules see the TLS library's types.
#pragma once

#include "plvhttpclient.h"
#include "devstate.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/pkcs12.h>

// Codes the platform headers do not carry.
#define STATUS_FILE_INVALID ((NTSTATUS)0xC0000098L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)

constexpr ULONG TLS_BUFFER_BYTES = 1024;

// Acceptance bits of the verification callbacks.
constexpr UCHAR TLS_VERIFY_SELF_SIGNED = 0x1;
constexpr UCHAR TLS_VERIFY_EXPIRED = 0x2;
constexpr UCHAR TLS_VERIFY_UNTRUSTED = 0x4;
constexpr UCHAR TLS_VERIFY_ANY_ISSUER = 0x8;
constexpr UCHAR TLS_VERIFY_KEY_ID_MISMATCH = 0x10;

// Settings bits read by the TLS modules.
constexpr ULONG PLV_TRANSPORT_TUNNEL_AUTH = 0x400;
constexpr ULONG PLV_TRANSPORT_TUNNEL_ASYNC = 0x800;
constexpr ULONG PLV_TRANSPORT_NO_SSL3_FALLBACK = 0x10000000;
constexpr ULONG PLV_TRANSPORT_NO_CLIENT_CERT = 0x80000000;
constexpr ULONG PLV_TRANSPORT_PRELOAD_CLIENT_CERT = 0x40000000;
constexpr ULONG PLV_TRANSPORT_EXPORTED_CERTS = 0x8000000;
constexpr ULONG PLV_ADMIN_CERT_FILES = 0x4000;
constexpr ULONG PLV_ADMIN_IGNORE_ACCEPT_ALL = 0x400000;
constexpr ULONG PLV_ADMIN_KEY_ID_MISMATCH = 0x8000;
constexpr ULONG PLV_ADMIN_NO_STORED_PROXY_CREDS = 0x20000;
constexpr ULONG PLV_USER_ACCEPT_ALL_CERTS = 0x100000;

struct TlsSession {
    SSL* Connection;
    SSL_CTX* Context;
    const SSL_METHOD* Method;
    // Copied from the request that created the session, which may end first.
    SysuserId UserKey;
    AString ServerUrl;
    AString Host;
    ULONG Port;
    AString ProxyUrl;
    UCHAR HasRequest;
    UCHAR VerifyFlags;
    UCHAR HandshakeStarted;
    UCHAR IssuerAsked;  // the user was asked about a missing issuer
    URLString* TunnelTarget;
    PCHAR Buffer;
    // The host and port the handshake connects to (the tunnel's target when
    // tunnelling): the name the certificate must carry and the key under
    // which a confirmed exception is remembered.
    AString PeerHost;
    ULONG PeerPort;
};

BOOLEAN PlvTransport_Has(ULONG Bit);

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

// ---- Proxy tunnel ----
// The variant the settings choose: 1 when the tunnel stands.
ULONG HttpProxy_ConnectTunnelVariant(HttpClientSocket* Connection);
ULONG HttpProxy_ConnectTunnel(HttpClientSocket* Connection);
ULONG HttpProxy_ConnectTunnelAuth(HttpClientSocket* Connection);
// The tunnel through the socket layer's asynchronous requests.
ULONG HttpProxy_ConnectTunnelFull(HttpClientSocket* Connection);
// The status line and the fields of a CONNECT reply's header block; FALSE
// when memory is short. Version is major << 16 | minor; an HTTP/1.1 reply
// counts as keep-alive.
BOOLEAN HttpProxy_ParseConnectReply(PCSTR Text, ULONG Length, PULONG Version, PLONG Status, PULONG KeepAlive,
                                    PULONG ContentLength, AString* Challenge, AString* Method);
// The Proxy-Authorization value answering the proxy's challenge.
NTSTATUS HttpProxy_GetCredentials(HttpClientSocket* Connection, PCANSI_STRING Method, PCANSI_STRING Challenge,
                                  AString* Value);
// Fills the connection's authentication parameters from the user's stored
// credentials: those stored for the proxy, else the logon identity.
NTSTATUS HttpProxy_LoadStoredCredentials(HttpClientSocket* Connection, PCANSI_STRING ProxyText);

// ---- Library set-up ----
// SSL_library_init once per start of the socket layer.
void Tls_EnsureLibrary();
void Tls_ResetLibraryFlag();
// The socket input/output method of connection objects, made once.
void Tls_CreateSocketMethod();
