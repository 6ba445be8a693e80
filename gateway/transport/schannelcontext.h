// The TLS state of one secure connection over the Schannel package of the
// security interface: credentials with the configured protocols (and a
// client certificate when one is set up), the handshake tokens, records
// encrypted for and decrypted from the connection's socket, and the close
// notification. Each step returns a code and leaves the detailed cause in
// the status, which the sockets copy into their last error.
#pragma once

#include "gateway/base/certificates.h"

#include "sspi/schannel.h"

class CClientRequest;
class CHttpSocket;
class GatewayClientCertificateSettings;

// HandshakeStep's results.
enum SchannelHandshakeResult {
    SchannelHandshake_Complete = 0,
    SchannelHandshake_Continue = 1,
    SchannelHandshake_NeedData = 2,
    SchannelHandshake_Incomplete = 3,
    SchannelHandshake_Failed = 4,
};

// ReadAndDecrypt's results besides negative codes.
enum SchannelReadResult { SchannelRead_Done = 0, SchannelRead_More = 1, SchannelRead_Renegotiate = 2 };

// The "SSLProtocol" value when none is set: TLS 1.2 and 1.3.
constexpr DWORD SchannelContext_DefaultProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// The URL's host (narrow heap copy into *host, freeing what was there) and
// its port when it names one; 0 for a text without "://", a port outside
// 1 to 65535 or no memory.
int ParseHostPort(int* port, char** host, const WCHAR* url);

class SchannelContext {
public:
    // Reads UseClientCert, SSLProtocol and IgnoreSecContextExpiredWarning.
    SchannelContext();
    ~SchannelContext();
    SchannelContext(const SchannelContext&) = delete;
    SchannelContext& operator=(const SchannelContext&) = delete;

    // Hosts of the request, its client-certificate settings, the security
    // interface and credentials: 1, or 0 with the status set.
    int Init(CClientRequest* request);
    // 0, or the failure (also the status).
    SECURITY_STATUS AcquireCredentials();
    // The first token to send (FreeToken): 0, E_FAIL or E_UNEXPECTED.
    HRESULT InitiateHandshake(BYTE** token, DWORD* length);
    // One step over all handshake bytes received so far: a token to send
    // (or NULL), and in *extra the bytes at the input's end that belong to
    // the next step. A SchannelHandshakeResult or a negative code.
    int HandshakeStep(DWORD inputLength, const BYTE* input, BYTE** token, DWORD* length, DWORD* extra);
    // After every handshake, a new one the server asked for included: 0
    // when the server is accepted, else E_FAIL with the status set. The
    // certificate must be the one the first handshake showed. The
    // leniencies (SecureSession.IgnoreServerCert and the option bits that
    // tolerate an unknown root, another name or an expired certificate)
    // count only where the machine allows them, and each use is logged
    // with the host.
    HRESULT VerifyServerCertificate();
    HRESULT EncryptAndSend(DWORD length, CHttpSocket* socket, const BYTE* data);
    // A SchannelReadResult or a negative code.
    int ReadAndDecrypt(CHttpSocket* socket);
    // The plaintext of the pending records to the socket's ProcessData.
    HRESULT DecryptPending(CHttpSocket* socket);
    HRESULT Shutdown(CHttpSocket* socket);
    // The server asked for a certificate: with the user's consent, his
    // choice from MY among those of an issuer the server named, and
    // credentials with it. 0 chosen, 1 one was set up already, 2 none
    // chosen; E_NOTIMPL when UseClientCert forbids it, or a failure.
    HRESULT SelectClientCertificate();
    // 1 when it freed a token.
    int FreeToken(void* token);
    // FALSE when there is no memory.
    BOOL AppendPending(const BYTE* data, DWORD length);
    void DiscardPending();
    void Cleanup();

    DWORD GetStatus() const { return m_status; }
    const char* ServerHost() const { return m_serverHost; }
    int ServerPort() const { return m_serverPort; }
    const char* ProxyHost() const { return m_proxyHost; }
    int ProxyPort() const { return m_proxyPort; }
    BOOL IsProxied() const { return m_proxied; }
    DWORD EnabledProtocols() const { return m_enabledProtocols; }
    DWORD UseClientCert() const { return m_useClientCert; }
    GatewayClientCertificateSettings* CertificateSettings() const { return m_certificateSettings; }
    DWORD PendingLength() const { return m_pendingLength; }
    CtxtHandle* Context() { return &m_context; }

private:
    ULONG Requirements() const;
    // The chain of the server's certificate judged by the SSL policy with
    // the tolerated errors: 0, or the verdict.
    DWORD JudgeChain(PCCERT_CONTEXT certificate, WCHAR* host);
    // The certificate the settings name, from their store; NULL with the
    // status set.
    PCCERT_CONTEXT SettingsCertificate();

    DWORD m_status = 0;
    char* m_serverHost = nullptr;
    int m_serverPort = 443;
    char* m_proxyHost = nullptr;
    int m_proxyPort = 8000;
    BOOL m_proxied = FALSE;
    BOOL m_userChoseCertificate = FALSE;
    DWORD m_useClientCert = 2;
    DWORD m_enabledProtocols = SchannelContext_DefaultProtocols;
    DWORD m_ignoreContextExpired = 1;
    GatewayClientCertificateSettings* m_certificateSettings = nullptr;
    CredHandle m_credentials = {};
    BOOL m_haveCredentials = FALSE;
    CtxtHandle m_context = {};
    BOOL m_haveContext = FALSE;
    HMODULE m_securityLibrary = NULL;
    SecurityFunctionTableW m_table = {};
    BYTE* m_pending = nullptr;
    DWORD m_pendingLength = 0;
    Crypt32Binding m_crypt32;
    // The encoded certificate the server was accepted with.
    BYTE* m_acceptedCertificate = nullptr;
    DWORD m_acceptedLength = 0;
};

// The string-table id of a security, certificate or CryptoAPI status; 2612
// for any other.
UINT SecurityStatusToStringId(DWORD status);
// The status's text up to its first line end, into the gateway log.
void LogVerificationFailure(DWORD status);
