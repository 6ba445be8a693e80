// TLS sessions over the driver's kernel sockets. A session is made for one
// connection, runs its handshake on the connection's socket and then carries
// its data; the HTTP client owns the connection and, when a proxy stands in
// between, opens the CONNECT tunnel before the handshake.
#pragma once

#include "nt/nt.h"
#include "wsk/winsocknames.h"

#include "astring.h"
#include "httpurl.h"
#include "sysuser.h"

// The TLS library's records, seen here only by pointer.
struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;

constexpr ULONG TLS_BUFFER_BYTES = 1024;

struct TlsSession {
    ssl_st* Connection;
    ssl_ctx_st* Context;
    const ssl_method_st* Method;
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
    // TLS_BUFFER_BYTES of room, which the proxy tunnel uses for its request
    // and reply while no TLS record flows yet.
    PCHAR Buffer;
    // The host and port the handshake connects to (the tunnel's target when
    // tunnelling): the name the certificate must carry and the key under
    // which a confirmed exception is remembered.
    AString PeerHost;
    ULONG PeerPort;
};

// The connection's side of a TLS call: the socket it runs on, and what the
// call reports back into the connection.
struct TlsLink {
    SOCKET Socket;
    ULONG LastError;    // Winsock numbering, set when a call fails
    USHORT TlsVersion;  // the version asked for; a refused handshake steps it for the next attempt
    UCHAR Retry;        // the handshake failed in a way another attempt with TlsVersion may mend
};

// UserKey NULL: a session without a request (no user, no certificate
// questions). Server and Proxy, when given, are the request's addresses.
TlsSession* TlsSession_New(USHORT Version, const SysuserId* UserKey, const URLString* Server, const URLString* Proxy);
void TlsSession_Free(TlsSession* Session);
// The URL of the real server when the session runs through a proxy tunnel.
void TlsSession_SetTunnelTarget(TlsSession* Session, URLString* Target);
// Non-zero when the handshake completed; sets Link->Retry and, on failure,
// Link->LastError and perhaps Link->TlsVersion.
ULONG Tls_Handshake(TlsSession* Session, TlsLink* Link, PCSTR Host);
ULONG Tls_Send(TlsSession* Session, TlsLink* Link, PCVOID Data, ULONG Length, PULONG Sent);
ULONG Tls_Recv(TlsSession* Session, TlsLink* Link, PVOID Buffer, ULONG Length, PULONG Received);
ULONG Tls_Close(TlsSession* Session, BOOLEAN Abortive);
// TRUE once the peer has sent its close notification.
BOOLEAN Tls_PeerClosed(TlsSession* Session);
