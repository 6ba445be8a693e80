// The TLS sockets of https requests. Each runs the TLS session of its own
// context on top of a plain socket class: the CONNECT tunnel when the
// request goes through a proxy, the handshake and the server's
// certificate, records encrypted on send and decrypted on receive, a new
// handshake the server asks for, and the close notification. The client
// hears OnConnect (0) only once the session is established.
#pragma once

#include "gateway/base/growbuffer.h"
#include "gateway/transport/httpsocketsync.h"
#include "gateway/transport/schannelcontext.h"
#include "gateway/transport/tunnelauth.h"

class CClientRequest;

// The TLS states.
enum TlsSocketState { TlsState_None = 0, TlsState_Tunnel = 1, TlsState_Start = 2, TlsState_Handshake = 3,
                      TlsState_Established = 4, TlsState_Closed = 5, TlsState_Failed = 6 };

// What the TLS sockets tell their client besides Winsock's errors.
enum TlsSocketError { TlsError_TunnelNotSent = 10061, TlsError_HandshakeNotStarted = 10057,
                      TlsError_TunnelRefused = 10053, TlsError_Handshake = 30002, TlsError_Receive = 30003,
                      TlsError_UnorderedClose = 30004 };

// The handshake part both TLS sockets share: the bytes received so far and
// the steps over them.
class TlsHandshake {
protected:
    TlsHandshake() { m_handshakeData.Init(0); }
    ~TlsHandshake() { m_handshakeData.Free(); }

    // Runs the context's steps over the bytes held: 0 complete, 1 or 2 more
    // bytes wanted, 3 a cut message, a negative code on failure.
    int ContinueHandshake(CHttpSocket* socket, BOOL sync);
    // The first token sent: 0, E_FAIL (no token) or E_UNEXPECTED (not sent).
    HRESULT StartHandshake(CHttpSocket* socket, BOOL sync);
    // The context for the request and the first state; 1, or 0 with
    // *lastError set.
    int InitContext(CClientRequest* request, DWORD* lastError);
    // After a request went out with a client certificate set up: the
    // ClientCertPause setting's sleep.
    void PauseForClientCertificate();

    // What the socket announces; with nothing there after the server's
    // close, the response counts as complete.
    static u_long AnnouncedBytes(CHttpSocket* socket);
    // Sends a handshake token as it is; FALSE with the last error set.
    virtual BOOL SendToken(const BYTE* token, DWORD length) = 0;
    virtual BOOL DialogsAllowed() = 0;

    SchannelContext m_tls;
    GrowBuffer m_handshakeData;
    int m_tlsState = TlsState_None;
    BOOL m_sendingEncrypted = FALSE;
    BOOL m_renegotiating = FALSE;
    BOOL m_noErrorDialog = FALSE;
};

class CHttpSecureSocket : public CHttpSocket, protected TlsHandshake {
public:
    CHttpSecureSocket(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    ~CHttpSecureSocket() override;

    // The context for the request; 1, or 0 with the last error set.
    // authOptions are the client's (its proxy session's kind and bit 0x200,
    // which allows the certificate choice without dialogs).
    int InitTls(CClientRequest* request, DWORD authOptions);

    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override { m_waitingForWrite = FALSE; }
    void OnClose(int error) override;
    BOOL IsReusable() override;
    BOOL IsRenegotiating() override { return m_renegotiating; }
    void AfterRequestSent() override;
    int SendAll(const void* data, DWORD length) override;
    // After a whole reply, with the close notification.
    void Close() override;
    void ProcessData(const char* data, DWORD length) override;
    BOOL ReadAvailable() override;

    int TlsState() const { return m_tlsState; }
    SchannelContext& Context() { return m_tls; }

private:
    HRESULT SendProxyConnect();
    HRESULT ReadHandshakeData();
    void ResetResponseForTls();
    void ReceiveProxyAnswer();
    void ReceiveHandshake();
    void Fail(int error);
    void CloseNotify();
    BOOL SendToken(const BYTE* token, DWORD length) override;
    BOOL DialogsAllowed() override;

    BOOL m_applicationData = FALSE;
    TunnelAuthSession* m_proxySession = NULL;
    DWORD m_authOptions = 0;
};

class CHttpSecureSocketSync : public CHttpSocketSync, protected TlsHandshake {
public:
    CHttpSecureSocketSync(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    ~CHttpSecureSocketSync() override;

    int InitTls(CClientRequest* request, DWORD authOptions);

    BOOL IsRenegotiating() override { return m_renegotiating; }
    void AfterRequestSent() override;
    void Init() override;
    int SendAll(const void* data, DWORD length) override;
    void ProcessData(const char* data, DWORD length) override;

    int TlsState() const { return m_tlsState; }
    BOOL Renegotiated() const { return m_renegotiated; }
    SchannelContext& Context() { return m_tls; }

protected:
    DWORD ThreadProc() override;
    HRESULT DoConnect() override;
    HRESULT SyncSocketSend(const BYTE* data, DWORD length, DWORD* sent) override;
    HRESULT SyncSocketRecv(DWORD* received) override;
    HRESULT DoClose() override;

private:
    HRESULT SendProxyConnectSync();
    HRESULT ReadProxyAnswerSync();
    HRESULT StartHandshakeSync();
    HRESULT ReadHandshakeDataSync();
    HRESULT RecvAndDecrypt();
    // TRUE when bytes arrive within 10 ms.
    BOOL WaitReadyBriefly();
    HRESULT RenegotiateSync();
    // The handshake's steps until it is done and the server accepted, the
    // first pass reading when told to: 0, or the failure (state 6).
    HRESULT RunHandshakeSync(BOOL readFirst);
    void ResetResponseForTls();
    BOOL SendToken(const BYTE* token, DWORD length) override;
    BOOL DialogsAllowed() override;

    BOOL m_decrypting = FALSE;
    BOOL m_renegotiated = FALSE;
};

// The CONNECT request of the synchronous tunnel in its 200-byte buffer;
// FALSE, nothing written, when the host does not fit.
BOOL FormatProxyConnectSync(char (&out)[200], const char* host, int port);
