// The https socket of gateway option 0x2: connect, TLS, send, receive and
// close are the outside transport component's, driven from a worker thread
// of the socket's own that owns the component. The worker reports each
// finished operation to the client's event window, which hands it to this
// socket as a connect, receive, send or close event.
#pragma once

#include "gateway/transport/httpsocket.h"
#include "gateway/transport/outsidetransport.h"

class CClientRequest;

// The worker's commands.
enum ExternalSocketCommand { ExternalCommand_None = 0, ExternalCommand_Connect = 1, ExternalCommand_Keep = 2,
                             ExternalCommand_Send = 3, ExternalCommand_Receive = 4, ExternalCommand_Close = 5,
                             ExternalCommand_Closed = 6, ExternalCommand_ClosedOnError = 7 };

class CHttpSecureSocketExternal : public CHttpSocket {
public:
    // Never kept in the thread's socket cache.
    CHttpSecureSocketExternal(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    ~CHttpSecureSocketExternal() override;

    // The component's capabilities, the request's hosts and the receive
    // buffer: 1, or 0 with the last error set (10093 no component, 10091
    // no proxy support, WSAENOBUFS).
    int InitExternal(CClientRequest* request);

    int Receive(void* buffer, int size, DWORD flags) override { return 0; }
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    int ResetForRequest() override;
    void Detach() override;
    int Abort() override;
    BOOL CheckAbort(int* error) override;
    int Create() override;
    int Connect(const WCHAR* host, u_short port) override;
    int SendAll(const void* data, DWORD length) override;
    int AsyncSelect(LONG events) override { return 1; }
    void BeginTransfer() override { m_sendNotice = TRUE; }
    BOOL ReadAvailable() override;

    DWORD Capabilities() const { return m_capabilities; }
    int WorkerState() const { return m_workerState; }

private:
    HRESULT StartWorker();
    void StopWorker();
    DWORD WorkerLoop();
    static DWORD WorkerStart(LPVOID self);
    void Post(int event, DWORD error);
    void PostFailure(int event);
    // Signals command and waits up to limit for its acknowledgement; on
    // the worker's end, a time-out or a failed wait the socket closes.
    void CommandAndWait(int command, DWORD limit);

    volatile int m_command = ExternalCommand_None;
    int m_serverPort = 443;
    int m_proxyPort = 8000;
    char* m_serverHost = NULL;
    char* m_proxyHost = NULL;
    char* m_serverAddress = NULL;
    int m_workerState = 0;
    IOutsideTransport* m_component = NULL;
    DWORD m_capabilities = 0;
    const BYTE* m_pendingData = NULL;
    DWORD m_pendingLength = 0;
    DWORD m_lastSent = 0;
    BYTE* m_receiveBuffer = NULL;
    DWORD m_receiveSize = 0x10000;
    DWORD m_lastReceived = 0;
    BOOL m_sendNotice = FALSE;
    HANDLE m_thread = NULL;
    HANDLE m_started = NULL, m_ended = NULL, m_stop = NULL, m_commandEvent = NULL, m_ack = NULL;
};
