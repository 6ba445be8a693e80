// The HTTP connection socket: the link to the client that owns it and to
// the response being received, sends that wait for writability while the
// thread's messages are pumped, the end of a response, and the decoder
// that received bytes go through. Used as it is, it is the plain
// asynchronous socket; the synchronous and TLS sockets derive from it.
// Everything runs on the thread of the client's event window.
#pragma once

#include "gateway/transport/asyncsocket.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/http/responsedecoder.h"
#include "gateway/transport/socketclient.h"

#include <atomic>

class CGatewaySettings;
class CServerResponse;

// The response phases.
enum HttpResponsePhase { HttpPhase_None = 0, HttpPhase_Continue = 1, HttpPhase_Body = 2,
                         HttpPhase_ExpectationFailed = 3, HttpPhase_Resumed = 4 };

class CHttpSocket : public MyAsyncSocket, public GatewayThreadSocket {
public:
    // Attached to the client and its event window, and offered as the
    // thread's kept connection.
    CHttpSocket(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    ~CHttpSocket() override;

    int Receive(void* buffer, int size, DWORD flags) override;
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    virtual BOOL IsReusable() { return m_reusable; }
    virtual int ResetForRequest();
    virtual void Detach();
    virtual int Abort();
    // TRUE once this thread's socket was asked to abort (10053 in *error).
    virtual BOOL CheckAbort(int* error);
    virtual BOOL IsRenegotiating() { return FALSE; }
    virtual BOOL IsResponseComplete();
    virtual void AfterRequestSent() {}
    // 1, or 0 with the last error stored (0 without a window).
    virtual int Create();
    // host is the dotted address the client resolved, or a name.
    virtual int Connect(const WCHAR* host, u_short port);
    virtual int SendAll(const void* data, DWORD length);
    virtual int AsyncSelect(LONG events);
    virtual void BeginTransfer() {}
    virtual void Close();
    virtual void MarkShutDown() { m_shutDown = TRUE; }
    // The bytes read and thrown away.
    virtual int Drain();
    virtual void Init();
    virtual void ProcessData(const char* data, DWORD length);
    // The response-complete flag after reading what is waiting.
    virtual BOOL ReadAvailable();

    // The thread's connection cache closes a kept socket through this.
    void Shutdown() override { Close(); }

    void Attach(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    // The response the next bytes belong to (counted), or none.
    void SetResponse(CServerResponse* response);
    BOOL IsCompleteAndReusable();

    HttpSocketClient* GetClient() const { return m_client; }
    // The decoder's state: response phase, header and response complete.
    HttpResponseDecoder& Decoder() { return m_decoder; }
    int SendCount() const { return m_sendCount; }
    int ReceiveCount() const { return m_receiveCount; }
    BOOL IsShutDown() const { return m_shutDown; }
    BOOL IsPumping() const { return m_pumping; }
    BOOL IsClosing() const { return m_closing; }
    BOOL IsCloseNotified() const { return m_closeNotified; }
    void SetResponsePhase(int phase) { m_decoder.ResponsePhase = phase; }

protected:
    // The IPv4 address of a dotted host or, through the resolver, of a
    // name; then the driver's hosts key when asked to. FALSE: none.
    static BOOL ResolveHost(const WCHAR* host, BOOL withOverride, u_long* address);
    // Waits up to 10 ms for a message and pumps the thread's messages; the
    // closing message that stopped the pump, else 0.
    UINT PumpOnce();
    void FinishBody();

    DWORD m_sendPause = 0;
    BOOL m_aborted = FALSE;
    BOOL m_shutDown = FALSE;
    BOOL m_waitingForWrite = FALSE;
    BOOL m_closeNotified = FALSE;
    BOOL m_pumping = FALSE;
    BOOL m_closing = FALSE;
    BOOL m_closeHandled = FALSE;
    // A synchronous socket's worker clears it while the client asks it.
    std::atomic<BOOL> m_reusable{TRUE};
    BOOL m_abortRequested = FALSE;
    DWORD m_receiveTimeout = 60000;
    DWORD m_sendTimeout = 10000;
    int m_sendCount = 0;
    int m_receiveCount = 0;
    HttpSocketClient* m_client = NULL;
    CServerResponse* m_response = NULL;
    CHttpMessageHeader* m_header = NULL;
    CHttpContentData* m_body = NULL;
    HttpResponseDecoder m_decoder;
};
