// TLS sessions of the HTTP client: the TLS context and connection of one
// https connection over the driver's kernel socket, the handshake with its
// failure decoding and protocol-version step, TLS send, receive and close.
#include "tlspriv.h"

#include "eventlog.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userparams.h"

#include <openssl/err.h>

namespace {

// Sets up and drives client-side TLS over a socket handle supplied through TlsLink. TlsSession_New
// builds a context pinned to one protocol version and installs the certificate callbacks.
// Tls_Handshake then creates the connection object on that context, and Tls_Send and Tls_Recv work
// on it until Tls_Close frees the session. Tls_CreateSocketMethod has to run before any handshake,
// because all sessions share the one socket method it makes. Failures travel back through the
// TlsLink, where a refused version may leave a new version and a retry mark for a fresh session.
constexpr ULONG TagSession = PLV_TAG_MISC;

// The socket-layer side of a connection object: reads and writes go through
// the driver's kernel socket, whose handle the TLS library cannot use as a
// descriptor. The socket stays the connection's.
int SocketBioWrite(BIO* Bio, const char* Data, int Length)
{
    // No retry flag is ever set here or in the read routine, so the library takes a failed socket
    // call as an error and not as a request to try again later.
    BIO_clear_retry_flags(Bio);
    return PSOCK_writesocket((SOCKET)BIO_get_data(Bio), Data, Length);
}

int SocketBioRead(BIO* Bio, char* Buffer, int Length)
{
    BIO_clear_retry_flags(Bio);
    return PSOCK_readsocket((SOCKET)BIO_get_data(Bio), Buffer, Length);
}

// The handshake flushes its output and treats a zero answer as failure, so flush must report 1
// although nothing is buffered here. Other commands answer 0, meaning unsupported.
long SocketBioCtrl(BIO*, int Command, long, void*) { return Command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketBioCreate(BIO* Bio)
{
    // The library refuses to read or write through an object that is not marked initialised, and
    // with a create routine installed nothing else sets the mark.
    BIO_set_init(Bio, 1);
    return 1;
}

// Shared by all sessions and NULL until Tls_CreateSocketMethod succeeds; Tls_Handshake fails while
// it is NULL.
BIO_METHOD* SocketBioMethod;

BIO_METHOD* NewSocketBioMethod()
{
    BIO_METHOD* Method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "plv kernel socket");
    if (Method == NULL)
        return NULL;
    if (!BIO_meth_set_write(Method, SocketBioWrite) || !BIO_meth_set_read(Method, SocketBioRead) ||
        !BIO_meth_set_ctrl(Method, SocketBioCtrl) || !BIO_meth_set_create(Method, SocketBioCreate)) {
        // A method lacking one of its routines is never published: it is freed and the caller gets
        // NULL.
        BIO_meth_free(Method);
        return NULL;
    }
    return Method;
}

// Debian's library refuses versions below TLS 1.2 at every security level
// above 0 (SHA-1 and MD5 handshake signatures are too weak there) and was
// built without SSL 3.0; the security level is never lowered to reach them.
int LowestAllowedVersion(SSL_CTX* Context)
{
    if (SSL_CTX_get_security_level(Context) > 0)
        return TLS1_2_VERSION;
    // Ordered from oldest to newest, so the first version that proves usable is also the lowest.
    static const int Versions[] = {SSL3_VERSION, TLS1_VERSION, TLS1_1_VERSION};
    for (int Version : Versions) {
        SSL_CTX* Probe = SSL_CTX_new(TLS_client_method());
        if (Probe == NULL)
            break;
        SSL* Connection = NULL;
        STACK_OF(SSL_CIPHER)* Ciphers = NULL;
        // Minimum and maximum are the same, so the probe can offer ciphers for this one version
        // only. A version left out of the library either fails here or ends with an empty cipher
        // list.
        if (SSL_CTX_set_min_proto_version(Probe, Version) && SSL_CTX_set_max_proto_version(Probe, Version))
            Connection = SSL_new(Probe);
        if (Connection != NULL)
            Ciphers = SSL_get1_supported_ciphers(Connection);
        BOOLEAN Usable = Ciphers != NULL && sk_SSL_CIPHER_num(Ciphers) > 0;
        // Only the list is released, since the ciphers in it belong to the library. Both this call
        // and SSL_free accept NULL, so a probe that failed half-way needs no separate path.
        sk_SSL_CIPHER_free(Ciphers);
        SSL_free(Connection);
        SSL_CTX_free(Probe);
        if (Usable)
            return Version;
    }
    return TLS1_2_VERSION;
}

// The version the connection asked for, raised to what the library allows.
int SessionVersion(USHORT Requested, SSL_CTX* Context)
{
    // With a security level above 0 a request for 0x301 becomes 0x303, while a request for 0x303
    // stays as it is.
    int Lowest = LowestAllowedVersion(Context);
    return Requested < Lowest ? Lowest : Requested;
}

// Without a user key nothing is copied, not even a given server or proxy, and HasRequest stays
// unset. FALSE means that a string copy failed.
BOOLEAN CopyRequest(TlsSession* Session, const SysuserId* UserKey, const URLString* Server, const URLString* Proxy)
{
    if (UserKey == NULL)
        return TRUE;
    Session->HasRequest = TRUE;
    Session->UserKey = *UserKey;
    if (Server != NULL) {
        Session->Port = Server->Port;
        if (!AString_AssignAnsi(&Session->ServerUrl, &Server->Url) || !AString_AssignAnsi(&Session->Host, &Server->Host))
            return FALSE;
    }
    return Proxy == NULL || AString_AssignAnsi(&Session->ProxyUrl, &Proxy->Url);
}

// An error recorded by the socket layer wins over the fallback, because it is closer to the cause
// than the TLS library's general code.
ULONG WinsockErrorOr(ULONG Fallback)
{
    int Error = PSOCK_WSAGetLastError();
    return Error != 0 ? (ULONG)Error : Fallback;
}

// The log name and last error of a failed TLS read or write.
struct SslErrorRow {
    int SslError;
    PCSTR Name;
    // Used only when the socket layer has no error of its own to report.
    ULONG LastError;
};
const SslErrorRow SslErrorRows[] = {
    {SSL_ERROR_WANT_READ, "SSL_ERROR_WANT_READ", 10014},
    {SSL_ERROR_WANT_WRITE, "SSL_ERROR_WANT_WRITE", 10013},
    {SSL_ERROR_WANT_X509_LOOKUP, "SSL_ERROR_WANT_X509_LOOKUP", 10062},
    {SSL_ERROR_SYSCALL, "SSL_ERROR_SYSCALL", 10107},
    {SSL_ERROR_ZERO_RETURN, "SSL_ERROR_ZERO_RETURN", 10054},
};
// Stands for every code missing from the table, so SslErrorRowOf never returns NULL.
const SslErrorRow SslErrorOther = {SSL_ERROR_SSL, "SSL_ERROR_SSL", 11003};

const SslErrorRow* SslErrorRowOf(int SslError)
{
    for (const SslErrorRow& Row : SslErrorRows)
        if (Row.SslError == SslError)
            return &Row;
    return &SslErrorOther;
}

// Step of the connection's version after the server refused the offered
// one. The library's own version of the connection is the server's when the
// server answered with one.
void StepVersionDown(TlsLink* Connection, SSL* Ssl, int Lowest)
{
    ULONG Server = (ULONG)SSL_version(Ssl);
    ULONG Next;
    switch (Connection->TlsVersion) {
    case 0x303:
        // The server's version is taken only when it lies strictly between 0x300 and the refused
        // one; otherwise the step is a single version. From 0x303, a server value of 0x301 gives
        // 0x301, while a value of 0x303 gives 0x302.
        Next = Server > 0x300 && Server < 0x303 ? Server : 0x302;
        break;
    case 0x302:
        Next = Server > 0x300 && Server < 0x302 ? Server : 0x301;
        break;
    case 0x301:
        // The last step, to 0x300, is withheld when the transport option forbids it or when 0x300
        // is already the configured default.
        if (PlvTransport_Has(PLV_TRANSPORT_NO_SSL3_FALLBACK) || PlvDefaultSSLVersion == 0x300) {
            Connection->Retry = 0;
            return;
        }
        Next = 0x300;
        break;
    default:
        // From 0x300, or any value not listed, there is nothing lower to try.
        Connection->Retry = 0;
        return;
    }
    // A step below the library's floor would be raised again by SessionVersion, and the next
    // attempt would repeat the refused version. With a floor of 0x303, a step from 0x303 to 0x302
    // therefore ends the retries.
    if (Next < (ULONG)Lowest) {
        Connection->Retry = 0;
        return;
    }
    Connection->TlsVersion = (USHORT)Next;
    Connection->Retry = 1;
}

void StepVersionUp(TlsLink* Connection, SSL* Ssl)
{
    ULONG Server = (ULONG)SSL_version(Ssl);
    // Goes to the server's version when that is above 0x300, else to 0x301. No check against the
    // floor is needed, as SessionVersion raises the value when the next session is made.
    Connection->TlsVersion = (USHORT)(Server > 0x300 ? Server : 0x301);
    Connection->Retry = 1;
}

// The library of this system reports a refused protocol version by these
// reasons; the wrong-version one is what a server's lower record version gives.
BOOLEAN IsVersionRefusal(int Reason)
{
    return Reason == SSL_R_WRONG_VERSION_NUMBER || Reason == SSL_R_UNSUPPORTED_PROTOCOL ||
           Reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION;
}

void ReportHandshakeFailure(TlsLink* Connection, TlsSession* Session, int SslError)
{
    // Peeking leaves the entry in the queue, which is emptied only at the end of this routine.
    ULONG Code = (ULONG)ERR_peek_last_error();
    ULONG Verify = (ULONG)SSL_get_verify_result(Session->Connection);
    int Reason = ERR_GET_REASON(Code);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "SSL_ERROR %d: RESULT=%X (LIB=%X, FUNC=%X, REASON=%X), VERIFY=%X", SslError, Code,
                  (ULONG)ERR_GET_LIB(Code), 0u, (ULONG)Reason, Verify);
    Connection->Retry = 0;
    if (ERR_GET_LIB(Code) == ERR_LIB_SSL && IsVersionRefusal(Reason)) {
        PlvLog_Printf(TRACE_TRANSPORT, 0, "SSL_R_WRONG_VERSION_NUMBER: VersionInfo={Server=%X, Client=%X (Default=%X)}",
                      (ULONG)SSL_version(Session->Connection), (ULONG)Connection->TlsVersion, PlvDefaultSSLVersion);
        // Changes TlsVersion and Retry. The trace line above therefore shows the refused version,
        // and the event log entry below shows the one for the next attempt.
        StepVersionDown(Connection, Session->Connection, LowestAllowedVersion(Session->Context));
    } else if (ERR_GET_LIB(Code) == ERR_LIB_SSL && Reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE) {
        PlvLog_Printf(TRACE_TRANSPORT, 0,
                      "SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: VersionInfo={Server=%X, Client=%X (Default=%X)}",
                      (ULONG)SSL_version(Session->Connection), (ULONG)Connection->TlsVersion, PlvDefaultSSLVersion);
        if (PlvDefaultSSLVersion != 0x300)
            PlvLog_Text(TRACE_TRANSPORT, 0, "POSSIBLE CAUSE: SSL cert chain broken, or Cipher/Algo invalid or missing");
        else if (Connection->TlsVersion <= 0x300)
            StepVersionUp(Connection, Session->Connection);
    }
    Connection->LastError = WinsockErrorOr(SslErrorRowOf(SslError)->LastError);
    SysLog_WriteEntry(1, PLVMSG_SSL_CONNECT_FAILED, Code, (NTSTATUS)SslError, Connection->Retry,
                      PlvTransport_Has(PLV_TRANSPORT_NO_SSL3_FALLBACK) ? 1 : 0, Connection->TlsVersion, 0, &Verify,
                      sizeof Verify, NULL);
    // Entries left behind would mislead SSL_get_error on a later call in the same thread.
    ERR_clear_error();
}

// The socket layer's log of the handshake states and received records.
void LogHandshakeState(const SSL* Connection, int Where, int)
{
    if (Where & SSL_CB_CONNECT_LOOP)
        PSOCK_LogSslState((int)SSL_get_state(Connection));
}

void LogRecord(int Written, int, int ContentType, const void* Data, size_t Length, SSL*, void*)
{
    // The two excluded types are not messages: they carry the record header and the inner content
    // type byte.
    if (!Written && ContentType != SSL3_RT_HEADER && ContentType != SSL3_RT_INNER_CONTENT_TYPE)
        PSOCK_LogRecord("ssl3_get_record", 0, Data, (ULONG)Length);
}

BOOLEAN SetPeer(TlsSession* Session, PCSTR Host)
{
    // When tunnelling, the target's host replaces the Host argument, which would otherwise be the
    // name checked in the certificate.
    if (Session->TunnelTarget != NULL) {
        Session->PeerPort = Session->TunnelTarget->Port;
        return AString_AssignAnsi(&Session->PeerHost, &Session->TunnelTarget->Host);
    }
    // A session made without a server address has port 0 and gets 443.
    Session->PeerPort = Session->Port != 0 ? Session->Port : 443;
    return AString_Assign(&Session->PeerHost, Host, -1);
}

}

TlsSession* TlsSession_New(USHORT Version, const SysuserId* UserKey, const URLString* Server, const URLString* Proxy)
{
    // The block must arrive zeroed: VerifyFlags is only ORed into, and the failure path frees
    // fields that may not have been set yet.
    TlsSession* Session = (TlsSession*)Pool_Alloc(sizeof(TlsSession), TagSession);
    if (Session == NULL)
        return NULL;
    Session->Buffer = (PCHAR)Pool_Alloc(TLS_BUFFER_BYTES, TagSession);
    if (Session->Buffer == NULL || !CopyRequest(Session, UserKey, Server, Proxy))
        goto Fail;
    Tls_EnsureLibrary();
    // No preference means 0x301, which SessionVersion may still raise.
    if (Version == 0)
        Version = 0x301;
    if (Version < 0x300 || Version > 0x303)
        goto Fail;
    Session->Method = TLS_client_method();
    Session->Context = SSL_CTX_new(Session->Method);
    if (Session->Context == NULL)
        goto Fail;
    {
        // One version is both minimum and maximum, so a handshake never negotiates; moving to
        // another version takes a new session. The braces keep this variable out of scope at Fail,
        // since a goto may not jump past an initialisation.
        int Pinned = SessionVersion(Version, Session->Context);
        if (!SSL_CTX_set_min_proto_version(Session->Context, Pinned) ||
            !SSL_CTX_set_max_proto_version(Session->Context, Pinned) || !PSOCK_ApplyTlsAlgorithms(Session->Context))
            goto Fail;
    }
    // The client-certificate callback finds its session through the context.
    SSL_CTX_set_app_data(Session->Context, Session);
    SSL_CTX_set_info_callback(Session->Context, LogHandshakeState);
    SSL_CTX_set_msg_callback(Session->Context, LogRecord);
    {
        X509_VERIFY_PARAM* Param = SSL_CTX_get0_param(Session->Context);
        // Setting flags only adds to those present, so the inherited ones are cleared first to
        // leave strict checking alone.
        X509_VERIFY_PARAM_clear_flags(Param, X509_VERIFY_PARAM_get_flags(Param));
        X509_VERIFY_PARAM_set_flags(Param, X509_V_FLAG_X509_STRICT);
    }
    {
        BOOLEAN Verify = TRUE;
        // Accept-all takes effect only when the administrator has not overridden it, the session
        // belongs to a request, the device exists and that user has the flag.
        if ((PlvAdminOptions & PLV_ADMIN_IGNORE_ACCEPT_ALL) == 0 && Session->HasRequest && PlvDevice != NULL &&
            UserKey_HasFlag(PlvDevice, &Session->UserKey, PLV_GENERAL_ACCEPT_ALL_CERTS)) {
            Session->VerifyFlags |=
                TLS_VERIFY_SELF_SIGNED | TLS_VERIFY_EXPIRED | TLS_VERIFY_UNTRUSTED | TLS_VERIFY_ANY_ISSUER;
            // On a client this lets the handshake go on whatever the verification result; the
            // verification callback set below still runs.
            Verify = FALSE;
        }
        if (PlvAdminOptions & PLV_ADMIN_KEY_ID_MISMATCH)
            Session->VerifyFlags |= TLS_VERIFY_KEY_ID_MISMATCH;

        // The choice of the user the connection is for, else the machine's.
        ULONG ClientCert = PlvDevice != NULL ? UserParam_Get(PlvDevice, Session->HasRequest ? &Session->UserKey : NULL,
                                                             PlvUserParam_ClientCert)
                                             : 2;
        // 0 leaves the context without a client certificate, 1 loads one now, and other values
        // wait until the server asks. Without a device the value is 2.
        if (ClientCert == 0) {
            PlvLog_Text(TRACE_TRANSPORT, 1, "DisableSSLClientCert detected");
        } else if (ClientCert == 1) {
            PlvLog_Text(TRACE_TRANSPORT, 1, "PreloadSSLClientCert detected");
            // The result is not checked, so a failed preload does not stop the session from being
            // made.
            ClientCert_Preload(Session->Context, Session);
        } else {
            SSL_CTX_set_client_cert_cb(Session->Context, Tls_ClientCertCallback);
        }

        SSL_CTX_set_verify(Session->Context, Verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, Tls_VerifyCallback);
        if (Verify) {
            if (PlvTransport_Has(PLV_TRANSPORT_EXPORTED_CERTS)) {
                PlvLoadCertsFromCache(Session->Context, Session->HasRequest ? &Session->UserKey : NULL);
            } else {
                // The chain's signatures and validity periods are always
                // checked: skipping them would accept any forged chain.
                X509_STORE_set_get_issuer(SSL_CTX_get_cert_store(Session->Context), Tls_GetIssuerCallback);
            }
        }
    }
    // Takes the place of the library's own chain verification and receives the session pointer, so
    // the session must stay at its address for as long as the context is used.
    SSL_CTX_set_cert_verify_callback(Session->Context, Tls_CertVerifyCallback, Session);
    return Session;

Fail:
    TlsSession_Free(Session);
    return NULL;
}

void TlsSession_Free(TlsSession* Session)
{
    if (Session == NULL)
        return;
    // Also releases the socket input/output object, but leaves the socket open. TunnelTarget is
    // not freed here, because the session only borrows it.
    SSL_free(Session->Connection);
    SSL_CTX_free(Session->Context);
    AString_Free(&Session->ServerUrl);
    AString_Free(&Session->Host);
    AString_Free(&Session->ProxyUrl);
    AString_Free(&Session->PeerHost);
    Pool_Free(Session->Buffer);
    Pool_Free(Session);
}

// Only the pointer is kept, so the target must stay valid at least until Tls_Handshake has copied
// its host and port. It has to be set before that call to have any effect.
void TlsSession_SetTunnelTarget(TlsSession* Session, URLString* Target) { Session->TunnelTarget = Target; }

ULONG Tls_Handshake(TlsSession* Session, TlsLink* Connection, PCSTR Host)
{
    if (Session == NULL || Host == NULL)
        return 0;
    Connection->Retry = 0;
    if (!SetPeer(Session, Host))
        return 0;
    if (SocketBioMethod == NULL) {
        Connection->LastError = WSANOTINITIALISED;
        return 0;
    }
    // A session handshakes once; a second call starts over.
    SSL_free(Session->Connection);
    Session->Connection = SSL_new(Session->Context);
    if (Session->Connection == NULL) {
        Connection->LastError = 10055;
        return 0;
    }
    // Set before the outcome is known; Tls_Close reads it to decide whether to send a close
    // notification.
    Session->HandshakeStarted = 1;
    {
        BIO* Bio = BIO_new(SocketBioMethod);
        if (Bio == NULL) {
            Connection->LastError = 10055;
            return 0;
        }
        BIO_set_data(Bio, (void*)Connection->Socket);
        // The same object serves both directions, and the connection takes ownership of it, so
        // SSL_free releases it.
        SSL_set_bio(Session->Connection, Bio, Bio);
    }
    // The name the server is asked for is the one its certificate must
    // carry; an address is no server name and is checked as an address.
    {
        BOOLEAN Named;
        if (inet_addr(Session->PeerHost.Buffer) != INADDR_NONE)
            Named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Session->Connection), Session->PeerHost.Buffer);
        else
            Named = SSL_set_tlsext_host_name(Session->Connection, Session->PeerHost.Buffer) &&
                    SSL_set1_host(Session->Connection, Session->PeerHost.Buffer);
        // Going on after a failure here would run the handshake without a name to check the
        // certificate against.
        if (!Named) {
            Connection->LastError = 10055;
            return 0;
        }
    }
    // Certificates are judged by the driver's clock.
    LARGE_INTEGER Now;
    Now.QuadPart = Time_Now();
    ULONG Seconds = 0;
    RtlTimeToSecondsSince1970(&Now, &Seconds);
    X509_VERIFY_PARAM_set_time(SSL_get0_param(Session->Connection), (time_t)Seconds);
    SSL_set_connect_state(Session->Connection);
    PlvLog_Text(TRACE_TRANSPORT, 1, "Starting SSL handshaking");
    // SSL_get_error consults the thread's error queue, so an old entry could make a new result
    // look like a protocol failure.
    ERR_clear_error();
    int Result = SSL_do_handshake(Session->Connection);
    if (Result != 1) {
        ReportHandshakeFailure(Connection, Session, SSL_get_error(Session->Connection, Result));
        return 0;
    }
    PlvLog_Printf(TRACE_TRANSPORT, 1, "SSL handshaking completed: SSL_STATE=%d",
                  (int)SSL_get_state(Session->Connection));
    PSOCK_LogCipher("SSL cipher", SSL_get_current_cipher(Session->Connection));
    return 1;
}

ULONG Tls_Send(TlsSession* Session, TlsLink* Connection, PCVOID Data, ULONG Length, PULONG Sent)
{
    ULONG Done = 0;
    if (Session == NULL || Session->Connection == NULL)
        return 0;
    // A zero Length skips the loop and counts as success with 0 bytes sent.
    while (Done < Length) {
        ULONG Piece = Length - Done;
        // SSL_write takes a signed int. A Length of 0x50000000 goes out as 0x40000000 and then
        // 0x10000000.
        if (Piece > 0x40000000)
            Piece = 0x40000000;
        ERR_clear_error();
        int Result = SSL_write(Session->Connection, (const UCHAR*)Data + Done, (int)Piece);
        int SslError = SSL_get_error(Session->Connection, Result);
        if (SslError == SSL_ERROR_NONE) {
            Done += (ULONG)Result;
            continue;
        }
        const SslErrorRow* Row = SslErrorRowOf(SslError);
        PlvLog_Text(TRACE_TRANSPORT, 2, Row->Name);
        Connection->LastError = WinsockErrorOr(Row->LastError);
        // Done has not moved, so the next pass repeats the same address and length, as the library
        // requires when a write is retried.
        if (SslError == SSL_ERROR_WANT_READ || SslError == SSL_ERROR_WANT_WRITE ||
            SslError == SSL_ERROR_WANT_X509_LOOKUP)
            continue;
        if (Sent != NULL)
            *Sent = Done;
        return 0;
    }
    if (Sent != NULL)
        *Sent = Done;
    return 1;
}

ULONG Tls_Recv(TlsSession* Session, TlsLink* Connection, PVOID Buffer, ULONG Length, PULONG Received)
{
    if (Session == NULL || Session->Connection == NULL)
        return 0;
    if (Length > 0x7FFFFFFF)
        Length = 0x7FFFFFFF;
    ERR_clear_error();
    int Result = SSL_read(Session->Connection, Buffer, (int)Length);
    int SslError = SSL_get_error(Session->Connection, Result);
    if (SslError == SSL_ERROR_NONE) {
        if (Received != NULL)
            *Received += (ULONG)Result;
        return 1;
    }
    const SslErrorRow* Row = SslErrorRowOf(SslError);
    PlvLog_Text(TRACE_TRANSPORT, 2, Row->Name);
    // Reported as success with Received unchanged, so callers must not take a return of 1 as proof
    // that data arrived.
    if (SslError == SSL_ERROR_WANT_READ)
        return 1;
    Connection->LastError = WinsockErrorOr(Row->LastError);
    return 0;
}

BOOLEAN Tls_PeerClosed(TlsSession* Session)
{
    // The library sets this mark while it processes incoming records, so the answer changes only
    // after a call that reads from the peer.
    return Session != NULL && Session->Connection != NULL &&
           (SSL_get_shutdown(Session->Connection) & SSL_RECEIVED_SHUTDOWN) != 0;
}

ULONG Tls_Close(TlsSession* Session, BOOLEAN Abortive)
{
    if (Session == NULL)
        return 1;
    // Sends the close notification without waiting for the peer's. The write goes through the
    // socket, so a non-abortive close must come before the socket is closed.
    if (!Abortive && Session->HandshakeStarted && Session->Connection != NULL)
        SSL_shutdown(Session->Connection);
    // The session pointer is invalid after this call, whichever way the close was made.
    TlsSession_Free(Session);
    return 1;
}

void Tls_CreateSocketMethod()
{
    // After a failure the pointer is still NULL, so a later call tries again; after a success
    // further calls do nothing.
    if (SocketBioMethod == NULL)
        SocketBioMethod = NewSocketBioMethod();
}
