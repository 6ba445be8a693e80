// The synchronous connection socket (gateway option 0x80000000): blocking
// Winsock calls on a worker thread per socket, commanded through events,
// which posts the notifications an asynchronous socket would get, so the
// client stays event-driven. Bytes that arrive while a request is sent
// are read ahead and handed out first. The worker calls virtual
// operations until it stops: a class deriving from this one stops it
// (StopWorker) in its own destructor, before its part is gone.
#pragma once

#include "gateway/base/growbuffer.h"
#include "gateway/transport/httpsocket.h"

// The worker's commands.
enum SyncSocketCommand { SyncCommand_None = 0, SyncCommand_Connect = 3, SyncCommand_Keep = 4, SyncCommand_Send = 5,
                         SyncCommand_Receive = 6, SyncCommand_Close = 7, SyncCommand_Closed = 8,
                         SyncCommand_ClosedOnError = 9 };

class CHttpSocketSync : public CHttpSocket {
public:
    CHttpSocketSync(CGatewaySettings* settings, HttpSocketClient* client, HWND window);
    ~CHttpSocketSync() override;

    // SocketFlag_WaitReady first waits until the socket is ready.
    int Send(const void* data, int length, DWORD flags) override;
    int Receive(void* buffer, int size, DWORD flags) override;
    int IOCtl(LONG command, u_long* argument) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;
    void Detach() override;
    int Abort() override;
    BOOL CheckAbort(int* error) override;
    BOOL IsResponseComplete() override;
    int Create() override;
    int Connect(const WCHAR* host, u_short port) override;
    int SendAll(const void* data, DWORD length) override;
    // FD_READ | FD_CLOSE makes the client read at once; others do nothing.
    int AsyncSelect(LONG events) override;
    void BeginTransfer() override;
    void Close() override;
    int Drain() override;
    void Init() override;
    BOOL ReadAvailable() override;
    SOCKET NotifiedSocket() const override { return m_notifySocket; }

    int GetCommand() const { return m_command; }
    int GetWorkerState() const { return m_workerState; }
    ULONGLONG TotalSent() const { return m_totalSent; }
    ULONGLONG TotalReceived() const { return m_totalReceived; }

protected:
    // The worker loop; its result is the thread's exit code.
    virtual DWORD ThreadProc();
    // Each 0 (or above) on success, a failure HRESULT with the error stored.
    virtual HRESULT DoConnect();
    virtual HRESULT SyncSocketSend(const BYTE* data, DWORD length, DWORD* sent);
    virtual HRESULT SyncSocketRecv(DWORD* received);
    virtual HRESULT DoClose();
    virtual HRESULT KeepConnection() { return 0; }
    virtual HRESULT OtherCommand() { return 1; }

    HRESULT StartWorker();
    void StopWorker();
    void CloseEvents();
    void Terminate();
    // 0 when the socket is ready to read (1) or write (2) within its wait;
    // a stop ends the wait early.
    int WaitReady(int kind);
    // 1 when nothing was there, 0 when bytes were read ahead, E_FAIL.
    HRESULT RecvAhead();
    HRESULT RecvOOB();
    // Reads 64 KiB steps while the socket has bytes (urgent ones with
    // urgent), kept in keep when given; 1 when nothing came.
    HRESULT ReadWhileReady(BOOL urgent, GrowBuffer* keep, const char* failure);
    BOOL ReadyNow(BOOL urgent);
    // Posts the notification an asynchronous socket would get.
    void Notify(int event, DWORD error);
    // Signals a command and, unless told not to, waits for its
    // acknowledgement; TRUE when it came (not the worker's end).
    BOOL Command(int command, BOOL wait);
    BOOL StopSignalled() const;
    // The receive buffer is the worker's from a receive's command to its
    // notice; the owner's thread reads it only when none is outstanding.
    BOOL ReceiveOutstanding() const { return m_receivesDone != m_receivesIssued; }
    void IssueReceive();

    // The client may give a command that needs no acknowledgement (a keep
    // or close after a receive's notice) before the worker is back waiting.
    std::atomic<int> m_command{SyncCommand_None};
    std::atomic<DWORD> m_receivesDone{0};
    DWORD m_receivesIssued = 0;
    int m_workerState = 0;
    // The worker closes m_hSocket while the owner's thread matches
    // notifications: they carry this copy, fixed before the worker starts.
    SOCKET m_notifySocket = INVALID_SOCKET;
    DWORD m_ownerThreadId;
    HANDLE m_thread = NULL;
    HANDLE m_started = NULL, m_ended = NULL, m_stop = NULL, m_commandEvent = NULL, m_ack = NULL;
    const BYTE* m_pendingData = NULL;
    DWORD m_pendingLength = 0;
    DWORD m_lastSent = 0;
    ULONGLONG m_totalSent = 0;
    ULONGLONG m_totalReceived = 0;
    GrowBuffer m_receiveBuffer;
    BOOL m_closeStarted = FALSE;
    BOOL m_firstSendNotice = FALSE;
    BOOL m_peerClosed = FALSE;  // a receive found the connection's end
    DWORD m_lastReceiveTime = 0;
    TIMEVAL m_sendWait = {30, 0};
    TIMEVAL m_receiveWait = {600, 0};
    sockaddr_in m_peer = {};
    GrowBuffer m_scratch;
    GrowBuffer m_readAhead;

private:
    static DWORD WorkerStart(LPVOID self);
};
