/*
 * Makes blocking Winsock calls look like an event-driven socket by running them on one worker
 * thread per connection. The owner's thread stores a command number and signals an event; the
 * worker carries it out and posts the result to the window, whose handlers pick the next command.
 * A request goes through Create, Connect, BeginTransfer and SendAll; the first sent block's notice
 * starts the receives, which go on until the response is complete and a keep or close follows.
 * Both threads share the receive buffer, which changes hands through the issued and done counters,
 * and the decoder. The worker must have ended before the buffers or events go.
 */
#include "gateway/transport/httpsocketsync.h"

#include "gateway/base/socketmodule.h"
#include "gateway/base/workerevents.h"

#include <cstring>

namespace {

constexpr DWORD ScratchSize = 0x10000;
// Small steps let SyncSocketSend look for a stop and for early reply bytes between them: 2500
// bytes go out as 1024, 1024 and 452.
constexpr DWORD SendStep = 1024;
// What one receive takes at most before the owner's thread decodes it.
constexpr DWORD ReceiveStepMax = 16 * ScratchSize;
// A stop is looked for this often while a wait for readiness runs.
constexpr DWORD StopCheckMs = 50;

// Whole milliseconds, the rest cut off: {30, 0} gives 30000 and {1, 500900} gives 1500.
DWORD Milliseconds(const TIMEVAL& t) { return (DWORD)t.tv_sec * 1000 + (DWORD)t.tv_usec / 1000; }

}  // namespace

CHttpSocketSync::CHttpSocketSync(CGatewaySettings* settings, HttpSocketClient* client, HWND window)
    : CHttpSocket(settings, client, window), m_ownerThreadId(GetCurrentThreadId())
{
    m_receiveBuffer.Init(0);
    m_scratch.Init(0);
    m_readAhead.Init(0);
    // Called from a constructor, this runs the Init of this class even when the object is of a
    // derived one, so a derived constructor has to set up its own part.
    Init();
}

CHttpSocketSync::~CHttpSocketSync()
{
    // Comes first because the worker writes into the three buffers freed below.
    StopWorker();
    m_receiveBuffer.Free();
    m_scratch.Free();
    m_readAhead.Free();
}

void CHttpSocketSync::Init()
{
    CHttpSocket::Init();
    m_command = SyncCommand_None;
    m_workerState = 0;
    m_lastError = 0;
    m_pendingData = NULL;
    m_pendingLength = 0;
    m_totalSent = 0;
    m_totalReceived = 0;
    m_closeStarted = FALSE;
    m_firstSendNotice = FALSE;
    m_receiveWait = {600, 0};
    m_sendWait = {30, 0};
}

void CHttpSocketSync::Detach()
{
    CHttpSocket::Detach();
    m_reusable = FALSE;
}

BOOL CHttpSocketSync::StopSignalled() const
{
    return m_stop != NULL && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0;
}

void CHttpSocketSync::Notify(int event, DWORD error)
{
    // Posting returns at once, so the worker never waits for the handler. The error travels in the
    // upper 16 bits of the LPARAM: 10054 (0x2746) with FD_READ gives 0x27460001. Winsock codes fit
    // there; a whole HRESULT would be cut.
    PostMessageW(m_hWnd, WM_SOCKET_NOTIFY, (WPARAM)m_notifySocket, WSAMAKESELECTREPLY(event, error));
}

BOOL CHttpSocketSync::Command(int command, BOOL wait)
{
    if (m_commandEvent == NULL)
        return FALSE;
    // Stored before the event is signalled, since the woken worker reads it straight away to
    // choose its case.
    m_command = command;
    // An acknowledgement left from an earlier command must not answer this one.
    ResetEvent(m_ack);
    SetEvent(m_commandEvent);
    if (!wait)
        return TRUE;
    HANDLE Handles[2] = {m_ack, m_ended};
    // Waiting for m_ended as well keeps the caller from hanging when the worker leaves without
    // acknowledging. If both are signalled, the lower index wins and the command counts as
    // acknowledged.
    if (WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0)
        return FALSE;
    ResetEvent(m_ack);
    return TRUE;
}

DWORD CHttpSocketSync::WorkerStart(LPVOID self)
{
    CHttpSocketSync* Socket = (CHttpSocketSync*)self;
    DWORD Result = Socket->ThreadProc();
    // Signalled here, after ThreadProc has returned by whichever path, so those waiting on m_ended
    // also learn of a worker that left on an error.
    SetEvent(Socket->m_ended);
    return Result;
}

// Succeeds only once the worker reports that it runs, within 120 seconds. m_workerState keeps the
// outcome: 1 for running, -201 when the events could not be made, -202 when the thread did not
// start or report.
HRESULT CHttpSocketSync::StartWorker()
{
    if (!WorkerEvents_Create({&m_ack, &m_commandEvent, &m_started, &m_ended, &m_stop})) {
        m_workerState = -201;
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, WorkerStart, this, 0, NULL);
    DWORD Waited = WAIT_FAILED;
    if (m_thread != NULL) {
        HANDLE Handles[2] = {m_started, m_ended};
        Waited = WaitForMultipleObjects(2, Handles, FALSE, 120000);
    }
    if (Waited == WAIT_OBJECT_0) {
        m_workerState = 1;
        return S_OK;
    }
    if (m_thread != NULL)
        CloseEvents();
    m_workerState = -202;
    return E_UNEXPECTED;
}

void CHttpSocketSync::CloseEvents() { WorkerEvents_Close({&m_ack, &m_commandEvent, &m_started, &m_ended, &m_stop}); }

// Blocks until the worker has left, so it must not be called on the worker itself, which would
// wait for its own end. A running command notices m_stop only at its own checks.
void CHttpSocketSync::StopWorker()
{
    if (m_ended != NULL) {
        SetEvent(m_stop);
        WaitForSingleObject(m_ended, INFINITE);
        CloseEvents();
    }
    if (m_thread != NULL) {
        DWORD Code = 0;
        // m_ended is signalled shortly before the thread really exits, so the exit code is polled
        // as well. ThreadProc must therefore never return 259, the value of STILL_ACTIVE, or this
        // loop would not end.
        while (GetExitCodeThread(m_thread, &Code) && Code == STILL_ACTIVE)
            Sleep(10);
        ::CloseHandle(m_thread);
        m_thread = NULL;
    }
}

DWORD CHttpSocketSync::ThreadProc()
{
    SetEvent(m_started);
    for (;;) {
        HANDLE Handles[2] = {m_commandEvent, m_stop};
        // With both events signalled the command has the lower index and is still taken; the stop
        // is then met inside the command or on the next round.
        if (WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            break;
        // Reset before the command runs, not after: a keep or close given while this one is
        // finishing signals the event again and is picked up on the next round instead of being
        // lost.
        ResetEvent(m_commandEvent);
        HRESULT Result = 0;
        switch (m_command) {
        case SyncCommand_Connect:
            // Acknowledged before the connect, so the owner's thread is not held up by the
            // handshake; the outcome arrives as FD_CONNECT.
            SetEvent(m_ack);
            Result = DoConnect();
            Notify(FD_CONNECT, Result < 0 ? m_lastError : 0);
            break;
        case SyncCommand_Keep:
            SetEvent(m_ack);
            Result = KeepConnection();
            if (Result < 0)
                Notify(FD_CLOSE, m_lastError);
            break;
        case SyncCommand_Send: {
            DWORD Sent = 0;
            Result = SyncSocketSend(m_pendingData, m_pendingLength, &Sent);
            if (Result < 0) {
                if (m_lastError == 0)
                    m_lastError = WSAECONNRESET;
                Notify(FD_WRITE, m_lastError);
            } else {
                m_lastSent = Sent;
                m_totalSent += Sent;
                // BeginTransfer arms this once per transfer. A request sent as headers and then a
                // body posts one FD_WRITE, after the first block, and OnSend starts the first
                // receive from it.
                if (m_firstSendNotice) {
                    m_firstSendNotice = FALSE;
                    Notify(FD_WRITE, 0);
                }
            }
            m_pendingData = NULL;
            m_pendingLength = 0;
            // Acknowledged only after the send, because m_pendingData points into the caller's
            // memory. A failed send is acknowledged too; its error reaches OnSend through the
            // notice.
            SetEvent(m_ack);
            break;
        }
        case SyncCommand_Receive: {
            SetEvent(m_ack);
            DWORD Received = 0;
            Result = SyncSocketRecv(&Received);
            if (Result < 0) {
                if (m_lastError == 0)
                    m_lastError = WSAECONNRESET;
            } else {
                m_totalReceived += Received;
            }
            // Hands the buffer back to the owner's thread; nothing more
            // after the connection's end is the peer's close, which ends or
            // cuts the reply.
            m_receivesDone++;
            // Must follow the increment above: OnReceive ignores a notice while a receive is
            // outstanding, and with this one ignored no further receive would be issued. Bytes
            // that came together with the peer's close go out as FD_READ; the next receive finds
            // none and gives FD_CLOSE.
            Notify(Result >= 0 && Received == 0 && m_peerClosed ? FD_CLOSE : FD_READ, Result < 0 ? m_lastError : 0);
            break;
        }
        case SyncCommand_Close:
            Result = DoClose();
            Notify(FD_CLOSE, Result < 0 ? m_lastError : 0);
            if (Result >= 0)
                return (DWORD)Result;
            break;
        default:
            SetEvent(m_ack);
            Result = OtherCommand();
            break;
        }
        if (Result < 0)
            return (DWORD)Result;
    }
    // Reached only through a stop. Handlers that end the socket on purpose set Closed or
    // ClosedOnError first, so their stop is not recorded as an abort; a stop that finds Receive
    // (6) here is.
    if (m_command < SyncCommand_Closed) {
        m_lastError = WSAECONNABORTED;
        if (m_aborted || m_abortRequested)
            shutdown(m_hSocket, SD_BOTH);
    }
    return 1;
}

int CHttpSocketSync::WaitReady(int kind)
{
    // Bytes read ahead count as readiness, since the socket itself may have nothing more to offer.
    if (kind == 1 && m_readAhead.Length > 0)
        return 0;
    DWORD Limit = Milliseconds(kind == 1 ? m_receiveWait : m_sendWait);
    // Counted in slices: waits run on real time, whatever a test does to the clock.
    for (DWORD Waited = 0;; Waited += StopCheckMs) {
        // The last slice is cut to what is left: a limit of 120 ms runs as 50, 50 and 20.
        DWORD Slice = Limit - Waited < StopCheckMs ? Limit - Waited : StopCheckMs;
        fd_set Set;
        FD_ZERO(&Set);
        FD_SET(m_hSocket, &Set);
        timeval Wait = {(LONG)(Slice / 1000), (LONG)(Slice % 1000) * 1000};
        int Ready = select(0, kind == 1 ? &Set : NULL, kind == 2 ? &Set : NULL, NULL, &Wait);
        if (Ready > 0)
            return 0;
        if (Ready < 0) {
            m_lastError = (DWORD)WSAGetLastError();
            return 1;
        }
        if (Waited + Slice >= Limit || StopSignalled())
            break;
    }
    // A stop ends up here too and is stored as a timeout, so a caller that must tell them apart
    // checks m_stop itself, as SyncSocketSend does.
    m_lastError = WSAETIMEDOUT;
    return 1;
}

int CHttpSocketSync::Send(const void* data, int length, DWORD flags)
{
    if ((flags & SocketFlag_WaitReady) && WaitReady(2) != 0)
        return -1;
    return MyAsyncSocket::Send(data, length, flags);
}

int CHttpSocketSync::Receive(void* buffer, int size, DWORD flags)
{
    int Received;
    // Held bytes arrived before those still in the socket and must go out first to keep the stream
    // in order. The two sources are not mixed in one call, so fewer bytes than asked for may come
    // back.
    if (m_readAhead.Length > 0) {
        DWORD Taken = m_readAhead.Length < (DWORD)size ? m_readAhead.Length : (DWORD)size;
        memcpy(buffer, m_readAhead.Data, Taken);
        memmove(m_readAhead.Data, m_readAhead.Data + Taken, m_readAhead.Length - Taken);
        m_readAhead.SetLength(m_readAhead.Length - Taken);
        Received = (int)Taken;
    } else {
        if ((flags & SocketFlag_WaitReady) && WaitReady(1) != 0)
            return 0;
        Received = MyAsyncSocket::Receive(buffer, size, flags);
    }
    if (Received >= 0) {
        m_receiveCount++;
        m_lastReceiveTime = GetTickCount();
    }
    return Received;
}

int CHttpSocketSync::IOCtl(LONG command, u_long* argument)
{
    // Reports the held bytes alone, which matches what the next Receive can hand out.
    if (command == FIONREAD && m_readAhead.Length > 0) {
        *argument = m_readAhead.Length;
        return 1;
    }
    return MyAsyncSocket::IOCtl(command, argument);
}

BOOL CHttpSocketSync::ReadyNow(BOOL urgent)
{
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(m_hSocket, &Set);
    timeval Zero = {0, 0};
    return select(0, urgent ? NULL : &Set, NULL, urgent ? &Set : NULL, &Zero) > 0;
}

HRESULT CHttpSocketSync::ReadWhileReady(BOOL urgent, GrowBuffer* keep, const char* failure)
{
    BOOL Any = FALSE;
    while (ReadyNow(urgent)) {
        int Read = recv(m_hSocket, (char*)m_scratch.Data, (int)ScratchSize, urgent ? MSG_OOB : 0);
        if (Read == SOCKET_ERROR) {
            GatewayApp.Log().Printf(failure, WSAGetLastError());
            return E_FAIL;
        }
        if (Read > 0 && keep != NULL && keep->Append((DWORD)Read, m_scratch.Data) != S_OK)
            return E_FAIL;
        Any = Any || Read > 0;
        // A short read means the socket was emptied. It also ends the loop at the peer's close,
        // where the socket stays readable and recv keeps returning 0.
        if (Read < (int)ScratchSize)
            break;
    }
    return Any ? 0 : 1;
}

HRESULT CHttpSocketSync::RecvAhead() { return ReadWhileReady(FALSE, &m_readAhead, "RecvAhead: recv failed (error=%d)"); }

HRESULT CHttpSocketSync::RecvOOB()
{
    u_long NoUrgentData = 0;
    if (ioctlsocket(m_hSocket, SIOCATMARK, &NoUrgentData) == SOCKET_ERROR || NoUrgentData == 0)
        return 1;
    // Urgent bytes are read and thrown away.
    return ReadWhileReady(TRUE, NULL, "RecvOOB: recv failed (error=%d)");
}

HRESULT CHttpSocketSync::DoConnect()
{
    m_lastError = 0;
    m_peerClosed = FALSE;
    // The reads pass ScratchSize to recv without checking the buffer, so the room must exist
    // before the first of them.
    if (m_scratch.Capacity < ScratchSize && m_scratch.Reserve(ScratchSize, FALSE) == NULL) {
        m_lastError = ERROR_OUTOFMEMORY;
        return E_FAIL;
    }
    if (connect(m_hSocket, (const sockaddr*)&m_peer, sizeof m_peer) == SOCKET_ERROR) {
        DWORD Error = (DWORD)WSAGetLastError();
        // Set before DoClose so that it skips waiting for a response, and again afterwards so that
        // FD_CONNECT carries the connect's own error.
        m_lastError = Error;
        DoClose();
        m_lastError = Error;
        return E_FAIL;
    }
    return 0;
}

HRESULT CHttpSocketSync::SyncSocketSend(const BYTE* data, DWORD length, DWORD* sent)
{
    DWORD Done = 0;
    while (Done < length) {
        if (StopSignalled()) {
            shutdown(m_hSocket, SD_RECEIVE);
            m_lastError = WSAECONNABORTED;
            return E_ABORT;
        }
        // A peer may answer before it has the whole request. Taking its bytes between steps keeps
        // it from stalling on a full window while this side is blocked in send.
        if (RecvAhead() < 0)
            return E_FAIL;
        // A wait that runs out does not fail the send: after 50 ms more the loop tries again,
        // unless a stop arrives.
        if (WaitReady(2) != 0) {
            if (WaitForSingleObject(m_stop, 50) == WAIT_OBJECT_0) {
                m_lastError = WSAECONNABORTED;
                return E_ABORT;
            }
            continue;
        }
        DWORD Step = length - Done < SendStep ? length - Done : SendStep;
        int Sent = send(m_hSocket, (const char*)data + Done, (int)Step, 0);
        if (Sent == SOCKET_ERROR) {
            int Error = WSAGetLastError();
            m_lastError = (DWORD)Error;
            if (Error == WSAESHUTDOWN) {
                GatewayApp.Log().Printf("Socket shutdown detected");
                return E_UNEXPECTED;
            }
            GatewayApp.Log().Printf("SyncSocketSend: send failed (sends=%d, error=%d)", m_sendCount, Error);
            return E_FAIL;
        }
        m_sendCount++;
        Done += (DWORD)Sent;
    }
    // Every byte is out: a peer that answered and then reset has its answer
    // held for the receive, which meets the reset only after it.
    RecvAhead();
    *sent = Done;
    return 0;
}

HRESULT CHttpSocketSync::SyncSocketRecv(DWORD* received)
{
    *received = 0;
    // Held bytes are handed over alone, without touching the socket, so this receive cannot block
    // or meet a reset before they are delivered.
    if (m_readAhead.Length > 0) {
        DWORD Held = m_readAhead.Length;
        if (m_receiveBuffer.Append(Held, m_readAhead.Data) != S_OK) {
            m_lastError = ERROR_OUTOFMEMORY;
            return E_FAIL;
        }
        m_readAhead.SetLength(0);
        m_receiveCount++;
        m_lastReceiveTime = GetTickCount();
        *received = Held;
        return 0;
    }
    RecvOOB();
    if (WaitReady(1) != 0) {
        GatewayApp.Log().Printf("SyncSocketRecv: select failed.");
        return E_ACCESSDENIED;
    }
    // With 150000 bytes waiting, the steps can be 65536, 65536 and 18928; the short third one ends
    // the loop. A read of 0 ends it too, with m_peerClosed set.
    DWORD Total = 0;
    for (;;) {
        if (StopSignalled()) {
            m_lastError = WSAECONNABORTED;
            return E_ABORT;
        }
        int Read = recv(m_hSocket, (char*)m_scratch.Data, (int)ScratchSize, 0);
        if (Read == SOCKET_ERROR) {
            m_lastError = (DWORD)WSAGetLastError();
            GatewayApp.Log().Printf("SyncSocketRecv: recv failed (recvs=%d, error=%d)", m_receiveCount, (int)m_lastError);
            return E_FAIL;
        }
        if (Read == 0)
            m_peerClosed = TRUE;
        if (Read > 0 && m_receiveBuffer.Append((DWORD)Read, m_scratch.Data) != S_OK) {
            m_lastError = ERROR_OUTOFMEMORY;
            return E_FAIL;
        }
        Total += (DWORD)Read;
        // After a full step, read on only while more waits, so as not to
        // block, and hand over what one receive holds before taking more.
        if (Read < (int)ScratchSize || Total >= ReceiveStepMax || !ReadyNow(FALSE))
            break;
    }
    m_receiveCount++;
    m_lastReceiveTime = GetTickCount();
    *received = Total;
    return 0;
}

HRESULT CHttpSocketSync::DoClose()
{
    // An orderly close first reads the rest of the response, decoding it on the worker's thread;
    // after an error or an abort request the connection is closed at once.
    if (!m_closeStarted && m_lastError == 0 && !m_abortRequested && !IsResponseComplete()) {
        do {
            // SyncSocketRecv appends, while Received counts only the new bytes. Emptying the
            // buffer each round makes its start and that count describe the same block.
            m_receiveBuffer.SetLength(0);
            DWORD Received = 0;
            if (SyncSocketRecv(&Received) < 0 || Received == 0)
                break;
            ProcessData((const char*)m_receiveBuffer.Data, Received);
        } while (!IsResponseComplete());
        m_receiveBuffer.SetLength(0);
    }
    m_reusable = FALSE;
    CloseHandle();
    GatewayApp.Log().Printf("Sync socket closed");
    return 0;
}

int CHttpSocketSync::Create()
{
    m_hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_hSocket == INVALID_SOCKET) {
        m_lastError = (DWORD)WSAGetLastError();
        return 0;
    }
    m_notifySocket = m_hSocket;
    sockaddr_in Any = {};
    Any.sin_family = AF_INET;
    Any.sin_addr.s_addr = INADDR_ANY;
    if (bind(m_hSocket, (const sockaddr*)&Any, sizeof Any) == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        // No worker exists yet, so Terminate and StopWorker have nothing to end and the base's
        // close does the work.
        Close();
        return 0;
    }
    return SUCCEEDED(StartWorker()) ? 1 : 0;
}

int CHttpSocketSync::Connect(const WCHAR* host, u_short port)
{
    u_long Address;
    if (!ResolveHost(host, FALSE, &Address)) {
        m_lastError = WSAEINVAL;
        return 0;
    }
    m_peer.sin_family = AF_INET;
    m_peer.sin_port = htons(port);
    m_peer.sin_addr.s_addr = Address;
    // 1 means only that the worker took the command. m_peer is filled in beforehand because the
    // worker reads it as soon as it wakes.
    return Command(SyncCommand_Connect, TRUE) ? 1 : 0;
}

int CHttpSocketSync::SendAll(const void* data, DWORD length)
{
    if (length == 0)
        return 1;
    m_pendingData = (const BYTE*)data;
    m_pendingLength = length;
    m_waitingForWrite = TRUE;
    // The data is not copied, so the caller's block must stay valid until this returns, which is
    // when the worker is done with it.
    BOOL Acknowledged = Command(SyncCommand_Send, TRUE);
    m_pendingData = NULL;
    return Acknowledged ? 1 : 0;
}

void CHttpSocketSync::OnSend(int error)
{
    m_waitingForWrite = FALSE;
    if (error != 0) {
        if (m_client != NULL) {
            m_client->OnReceive(error);
        } else {
            m_command = SyncCommand_ClosedOnError;
            StopWorker();
        }
        return;
    }
    // At most one receive may be outstanding, because its buffer belongs to the worker meanwhile.
    if (!ReceiveOutstanding())
        IssueReceive();
}

void CHttpSocketSync::IssueReceive()
{
    // Only inequality with m_receivesDone matters, so the counters may wrap: 3 issued and 2 done
    // means the worker holds the buffer.
    m_receivesIssued++;
    Command(SyncCommand_Receive, FALSE);
}

void CHttpSocketSync::OnReceive(int error)
{
    // An early notice (AsyncSelect's) while the worker reads: its own follows.
    // So does its FD_CLOSE while it closes, and the close may still read the
    // rest of the answer into the buffer this thread would read.
    if (ReceiveOutstanding() || m_command == SyncCommand_Close)
        return;
    if (m_client == NULL) {
        // The thread's kept socket may be this one and go with the base's close.
        m_command = SyncCommand_ClosedOnError;
        StopWorker();
        if (m_totalReceived > 0)
            CHttpSocket::OnReceive(error);
        return;
    }
    // An error before the first byte leaves nothing to decode and goes straight to the client.
    if (m_totalReceived > 0)
        CHttpSocket::OnReceive(error);
    else if (error != 0)
        m_client->OnReceive(error);
    if (error != 0)
        return;
    if (m_header != NULL && m_header->CloseFlag)
        m_reusable = FALSE;
    int Next = SyncCommand_Receive;
    if (IsResponseComplete()) {
        BOOL Challenged = m_header != NULL && m_header->GetAuthScheme(0) > 1;
        // The connection is kept only if it is reusable and the exchange goes on over it, after a
        // resumed phase or a challenge with a scheme above 1. Another complete response is closed
        // even when m_reusable is set.
        Next = m_reusable && (m_decoder.ResponsePhase == HttpPhase_Resumed || Challenged) ? SyncCommand_Keep
                                                                                          : SyncCommand_Close;
    }
    if (Next == SyncCommand_Receive)
        IssueReceive();
    else
        Command(Next, FALSE);
}

void CHttpSocketSync::OnClose(int error)
{
    if (m_closeNotified)
        return;
    m_reusable = FALSE;
    m_closeNotified = TRUE;
    m_closing = TRUE;
    // Set before the stop, so that ThreadProc does not record an abort and a later Terminate
    // returns at once. The client is told last, with the worker gone and the body finished.
    m_command = error != 0 || m_lastError != 0 ? SyncCommand_ClosedOnError : SyncCommand_Closed;
    StopWorker();
    FinishBody();
    if (m_client != NULL)
        m_client->OnClose(error);
}

int CHttpSocketSync::Abort()
{
    // Set before the stop is signalled, so that an idle worker woken by it finds the flag and
    // shuts the connection down.
    m_aborted = TRUE;
    if (m_stop != NULL)
        SetEvent(m_stop);
    Sleep(100);
    return 1;
}

BOOL CHttpSocketSync::CheckAbort(int* error)
{
    // Asks with the stored id, so the answer concerns the owner's thread whichever thread calls.
    // Once taken, the request stays in m_abortRequested and later calls return TRUE as well.
    if (TakeSocketAbort(m_ownerThreadId)) {
        m_abortRequested = TRUE;
        if (m_stop != NULL)
            SetEvent(m_stop);
    }
    if (m_abortRequested && error != NULL)
        *error = WSAECONNABORTED;
    return m_abortRequested;
}

BOOL CHttpSocketSync::IsResponseComplete()
{
    if (CHttpSocket::IsResponseComplete())
        return TRUE;
    // When the peer announced a close, more than two seconds of silence after the headers count as
    // the end. The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 0x800
    // is 2304 ms.
    return m_decoder.HeadersComplete && m_header != NULL && m_header->CloseFlag &&
           GetTickCount() - m_lastReceiveTime > 2000;
}

int CHttpSocketSync::AsyncSelect(LONG events)
{
    if (events == (FD_READ | FD_CLOSE))
        Notify(FD_READ, 0);
    return 1;
}

void CHttpSocketSync::BeginTransfer()
{
    // Restarts the silence measured by IsResponseComplete, so idle time before this request does
    // not count.
    m_lastReceiveTime = GetTickCount();
    m_receiveCount = 0;
    m_firstSendNotice = TRUE;
}

void CHttpSocketSync::Terminate()
{
    if (m_command >= SyncCommand_Close || m_ended == NULL)
        return;
    GatewayApp.Log().Printf("Terminating sync socket");
    m_command = SyncCommand_Close;
    ResetEvent(m_ack);
    SetEvent(m_commandEvent);
    HANDLE Handles[2] = {m_ack, m_ended};
    // The worker's close case does not signal m_ack; a finished close shows as m_ended when the
    // thread leaves. Unlike Command, this wait is limited, by m_receiveTimeout.
    switch (WaitForMultipleObjects(2, Handles, FALSE, m_receiveTimeout)) {
    case WAIT_OBJECT_0:
        break;
    case WAIT_OBJECT_0 + 1:
        m_lastError = WSAECONNABORTED;
        break;
    case WAIT_TIMEOUT:
        m_lastError = WSAETIMEDOUT;
        break;
    default:
        m_lastError = WSAECONNRESET;
        break;
    }
    ResetEvent(m_ack);
}

void CHttpSocketSync::Close()
{
    Terminate();
    // A close the worker took earlier may still be running on the handle:
    // the base's drain and close must not meet it there.
    StopWorker();
    CHttpSocket::Close();
}

int CHttpSocketSync::Drain()
{
    char Block[128];
    int Total = 0;
    u_long Pending = 0;
    while (IOCtl(FIONREAD, &Pending) && Pending > 0) {
        // 300 held bytes go in rounds of 128, 128 and 44. A result of 0 also ends the loop, so a
        // wait that fails cannot repeat forever.
        int Received = Receive(Block, sizeof Block, SocketFlag_WaitReady);
        if (Received <= 0)
            break;
        Total += Received;
    }
    return Total;
}

BOOL CHttpSocketSync::ReadAvailable()
{
    if (m_receiveBuffer.Length > 0) {
        ProcessData((const char*)m_receiveBuffer.Data, m_receiveBuffer.Length);
        m_receiveBuffer.SetLength(0);
    } else if (!m_decoder.ResponseComplete && m_totalReceived > 0) {
        // With no new bytes the response can still have ended through silence; storing that in the
        // decoder lets its other readers see it.
        m_decoder.ResponseComplete = IsResponseComplete();
    }
    return m_decoder.ResponseComplete;
}
