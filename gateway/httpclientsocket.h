// What the HTTP client asks of its connection socket: the operations the
// socket classes of the transport (plain, synchronous, TLS, TLS through
// the outside component) share. The client owns its socket; the thread's
// socket cache may keep it between two requests of that thread.
#pragma once

#include "gatewayapp.h"

class CClientRequest;
class CGatewaySettings;
class CHttpEventSink;
class CServerResponse;

// The response phase of the socket's decoder.
enum HttpResponsePhase { HttpPhase_None = 0, HttpPhase_Continue = 1, HttpPhase_Body = 2, HttpPhase_Expectation = 3,
                         HttpPhase_Resumed = 4 };

class HttpClientSocket : public GatewayThreadSocket {
public:
    // The operating-system socket, non-blocking with its events selected.
    virtual BOOL Create() = 0;
    // Starts the connect to a dotted address; the outcome is OnConnect.
    virtual BOOL Connect(const WCHAR* address, int port) = 0;
    // Writes all bytes, pumping the window's messages while it waits.
    virtual BOOL SendAll(const void* data, DWORD length) = 0;
    // Reads and throws away what is pending; the number of bytes.
    virtual int Drain() = 0;
    // A TLS socket takes the request's certificate and handshake settings;
    // FALSE with the socket's error when it cannot.
    virtual BOOL InitForRequest(CClientRequest* request) = 0;
    // Binds the socket to a client and its event window (settings copied).
    virtual void Attach(CGatewaySettings* settings, CHttpEventSink* client, HWND window) = 0;
    // Unbinds it from client, window and response.
    virtual void Detach() = 0;
    virtual BOOL AsyncSelect(LONG events) = 0;
    // Shuts down and closes the connection for good.
    virtual void Close() = 0;
    virtual void MarkShutDown() = 0;
    // Received data goes into this response (counted), NULL: none.
    virtual void SetResponse(CServerResponse* response) = 0;
    // Resets the per-request state before another request on the connection.
    virtual BOOL ResetForRequest() = 0;
    // A cancel of this thread shuts the connection down; the abort error out.
    virtual BOOL CheckAbort(int* error) = 0;
    virtual BOOL IsResponseComplete() = 0;
    virtual BOOL IsCompleteAndReusable() = 0;
    virtual void AfterRequestSent() = 0;
    virtual void BeginTransfer() = 0;
    virtual BOOL GetLocalAddress(int* port, char* text, DWORD capacity) = 0;
    // A WM_USER+100 notification (socket handle, event and error), or a
    // worker's WM_USER+126 event (1 connect, 2 read, 3 write, 4 close).
    virtual void DispatchNotification(WPARAM handle, LPARAM event) = 0;
    virtual void DispatchWorkerEvent(int event, int error) = 0;

    virtual int GetLastError() const = 0;
    virtual int GetResponsePhase() const = 0;
    virtual void SetResponsePhase(int phase) = 0;
    virtual BOOL IsShutDown() const = 0;
    virtual BOOL IsPumping() const = 0;
    virtual BOOL IsCloseNotified() const = 0;
    virtual BOOL IsCloseHandled() const = 0;
    virtual BOOL AreHeadersComplete() const = 0;
    // The client the socket reports to, NULL when none.
    virtual CHttpEventSink* GetClient() const = 0;
};

// The module-wide "abort the socket of this thread": the socket whose
// CheckAbort runs on that thread shuts its connection down.
void RequestSocketAbort(DWORD threadId);

// The IPv4 address the driver's hosts key gives a host name (network
// order), or INADDR_NONE (all ones) when it gives none.
DWORD LookupHostOverride(const WCHAR* host);

// The socket classes the client chooses among.
enum HttpSocketClass { HttpSocket_Plain, HttpSocket_Sync, HttpSocket_Secure, HttpSocket_SecureSync,
                       HttpSocket_SecureExternal };

// A new socket of the class, constructed with the settings, the client as
// its event sink and the event window; NULL when it cannot be made.
HttpClientSocket* HttpSocket_New(HttpSocketClass kind, CGatewaySettings* settings, CHttpEventSink* client,
                                 HWND window);
