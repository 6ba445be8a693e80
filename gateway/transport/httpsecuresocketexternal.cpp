/*
 * Drives an https connection through a COM component that runs on a worker thread belonging to the
 * socket. The client's thread writes a command and its arguments into members, sets m_commandEvent
 * and waits for m_ack or m_ended; the worker carries the command out, posts a window message with
 * the outcome and acknowledges. Those messages lead back to OnSend, OnReceive and OnClose, which
 * choose the next command. InitExternal has to succeed before Create, since the worker reads the
 * hosts, capabilities and buffer it sets. One command is handed over at a time, as the shared
 * members have no lock.
 */
#include "gateway/transport/httpsecuresocketexternal.h"

#include "gateway/http/clientrequest.h"
#include "gateway/transport/eventwindow.h"
#include "gateway/transport/schannelcontext.h"
#include "gateway/base/socketmodule.h"
#include "gateway/base/workerevents.h"

#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstdlib>
#include <cstring>

namespace {

// The worker's notifications (wParam of the window message).
enum { ExternalEvent_Connect = 1, ExternalEvent_Data = 2, ExternalEvent_Sent = 3, ExternalEvent_Closed = 4 };

IOutsideTransport* CreateComponent()
{
    IOutsideTransport* Component = NULL;
    if (FAILED(CoCreateInstance(CLSID_OutsideTransport, NULL, CLSCTX_INPROC_SERVER, IID_IOutsideTransport,
                                (void**)&Component)))
        return NULL;
    return Component;
}

}  // namespace

CHttpSecureSocketExternal::CHttpSecureSocketExternal(CGatewaySettings* settings, HttpSocketClient* client,
                                                     HWND window)
    : CHttpSocket(settings, client, window)
{
    GatewayApp.ReleaseThreadSocket(this);
}

CHttpSecureSocketExternal::~CHttpSecureSocketExternal()
{
    // The worker uses the strings and the buffer freed below, so it has to end first.
    StopWorker();
    free(m_serverAddress);
    free(m_serverHost);
    free(m_proxyHost);
    free(m_receiveBuffer);
}

int CHttpSecureSocketExternal::InitExternal(CClientRequest* request)
{
    // This instance just answers the capability question and is released here; the worker creates
    // its own on the thread that will use it.
    LvComPtr<IOutsideTransport> Component;
    Component.Attach(CreateComponent());
    if (!Component) {
        m_lastError = WSANOTINITIALISED;
        return 0;
    }
    if (FAILED(Component->GetCapabilities(&m_capabilities)))
        m_capabilities = 0;
    Component.Reset();
    if (!(m_capabilities & OutsideTransport_KeepsConnection))
        m_reusable = FALSE;
    if (!request->Address.IsEmpty())
        m_serverAddress = Wide_ToNarrowCopy(request->Address.GetText(), CP_ACP);
    if (!ParseHostPort(&m_serverPort, &m_serverHost, request->Url.GetText())) {
        m_lastError = WSAEINVAL;
        return 0;
    }
    if (!request->Proxy.IsEmpty()) {
        if (!ParseHostPort(&m_proxyPort, &m_proxyHost, request->Proxy.GetText())) {
            m_lastError = WSAEINVAL;
            return 0;
        }
        if (!(m_capabilities & OutsideTransport_Proxies)) {
            m_lastError = WSASYSNOTREADY;
            return 0;
        }
    }
    // The size defaults to 0x10000, that is 65536 bytes. A configured 0 skips the allocation and
    // fails like one that ran out of memory.
    m_receiveSize = LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"SocketRxBuffer", 0x10000);
    m_receiveBuffer = m_receiveSize != 0 ? (BYTE*)malloc(m_receiveSize) : NULL;
    if (m_receiveBuffer == NULL) {
        m_lastError = WSAENOBUFS;
        return 0;
    }
    return 1;
}

int CHttpSecureSocketExternal::Create() { return SUCCEEDED(StartWorker()) ? 1 : 0; }

// S_OK means that the worker has connected, not merely started. State -202 covers three cases: no
// thread, a worker that ended before connecting, and 120 seconds without either event. In the last
// case the thread is left running for StopWorker to collect.
HRESULT CHttpSecureSocketExternal::StartWorker()
{
    if (!WorkerEvents_Create({&m_ack, &m_commandEvent, &m_started, &m_ended, &m_stop})) {
        m_workerState = -201;
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, WorkerStart, this, 0, NULL);
    if (m_thread != NULL) {
        HANDLE Handles[2] = {m_started, m_ended};
        if (WaitForMultipleObjects(2, Handles, FALSE, 120000) == WAIT_OBJECT_0) {
            m_workerState = 1;
            return S_OK;
        }
    }
    m_workerState = -202;
    return E_UNEXPECTED;
}

void CHttpSecureSocketExternal::StopWorker()
{
    if (m_stop != NULL)
        SetEvent(m_stop);
    if (m_thread != NULL) {
        WaitForSingleObject(m_ended, INFINITE);
        // m_ended is set while the thread is still on its way out, so the exit code is polled
        // before the handles it used are closed.
        DWORD Code = 0;
        while (GetExitCodeThread(m_thread, &Code) && Code == STILL_ACTIVE)
            Sleep(10);
        ::CloseHandle(m_thread);
        m_thread = NULL;
    }
    WorkerEvents_Close({&m_ack, &m_commandEvent, &m_started, &m_ended, &m_stop});
}

DWORD CHttpSecureSocketExternal::WorkerStart(LPVOID self)
{
    auto* Socket = (CHttpSecureSocketExternal*)self;
    CoInitialize(NULL);
    DWORD Result = Socket->WorkerLoop();
    // The component is released on the thread that created it and before CoUninitialize. m_ended
    // comes last, because whoever waits on it may go on to tear the socket down.
    if (Socket->m_component != NULL) {
        Socket->m_component->Release();
        Socket->m_component = NULL;
    }
    CoUninitialize();
    SetEvent(Socket->m_ended);
    return Result;
}

// Posting does not wait for the receiver; a sent message would deadlock while the client's thread
// blocks on m_ack.
void CHttpSecureSocketExternal::Post(int event, DWORD error)
{
    PostMessageW(m_hWnd, EventWindowExternalSocket, (WPARAM)event, (LPARAM)error);
}

// The posted error is non-zero in each case, with WSAECONNRESET standing in when the component
// names none. A failure sets no m_ack: the loop returns after this and m_ended wakes the waiter.
void CHttpSecureSocketExternal::PostFailure(int event)
{
    DWORD Error = 0;
    if (FAILED(m_component->GetLastError(&Error)) || Error == 0)
        Error = WSAECONNRESET;
    m_lastError = Error;
    Post(event, Error);
}

DWORD CHttpSecureSocketExternal::WorkerLoop()
{
    m_component = CreateComponent();
    if (m_component == NULL) {
        m_lastError = WSANOTINITIALISED;
        return 0;
    }
    HRESULT Connected =
        (m_capabilities & OutsideTransport_ConnectsToAddress) && m_serverAddress != NULL
            ? m_component->ConnectToAddress(m_serverAddress, m_serverHost, m_proxyHost, m_serverPort, m_proxyPort)
            : m_component->Connect(m_serverHost, m_proxyHost, m_serverPort, m_proxyPort);
    if (FAILED(Connected)) {
        m_component->Release();
        m_component = NULL;
        m_lastError = WSASYSNOTREADY;
        return (DWORD)Connected;
    }
    SetEvent(m_started);
    for (;;) {
        HANDLE Handles[2] = {m_commandEvent, m_stop};
        // Index 0 wins when both are signalled, so a command already given runs before the stop is
        // noticed. A stop under a command below ExternalCommand_Closed counts as an abort; OnClose
        // sets Closed or ClosedOnError first, which leaves m_lastError as it was.
        if (WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
            if (m_command < ExternalCommand_Closed)
                m_lastError = WSAECONNABORTED;
            return 1;
        }
        ResetEvent(m_commandEvent);
        switch (m_command) {
        case ExternalCommand_Connect:
            if (FAILED(m_component->Start())) {
                PostFailure(ExternalEvent_Connect);
                return 0;
            }
            Post(ExternalEvent_Connect, 0);
            SetEvent(m_ack);
            break;
        case ExternalCommand_Keep:
            SetEvent(m_ack);
            break;
        case ExternalCommand_Send:
            m_lastSent = 0;
            if (FAILED(m_component->Send(m_pendingData, m_pendingLength, &m_lastSent))) {
                PostFailure(ExternalEvent_Closed);
                return 0;
            }
            // BeginTransfer arms this notice; clearing it gives one send event per transfer,
            // however many sends follow.
            if (m_sendNotice) {
                m_sendNotice = FALSE;
                Post(ExternalEvent_Sent, 0);
            }
            m_sendCount++;
            m_pendingData = NULL;
            SetEvent(m_ack);
            break;
        // A successful receive of zero bytes is still posted as data, and ReadAvailable takes it
        // for the end of the reply.
        case ExternalCommand_Receive:
            m_lastReceived = 0;
            if (FAILED(m_component->Receive(m_receiveBuffer, m_receiveSize, &m_lastReceived))) {
                PostFailure(ExternalEvent_Closed);
                return 0;
            }
            m_receiveCount++;
            Post(ExternalEvent_Data, 0);
            SetEvent(m_ack);
            break;
        case ExternalCommand_Close:
            if (FAILED(m_component->Close())) {
                PostFailure(ExternalEvent_Closed);
                return 0;
            }
            Post(ExternalEvent_Closed, 0);
            // m_ack is set before m_ended, so the waiter sees index 0 and does not mistake an
            // orderly close for a lost worker.
            SetEvent(m_ack);
            return 0;
        default:
            break;
        }
    }
}

// host and port go unused, as the worker connected with what InitExternal parsed. The wait has no
// time limit; it ends with the acknowledgement or with the worker.
int CHttpSecureSocketExternal::Connect(const WCHAR* host, u_short port)
{
    // The worker connected already; this starts the component's TLS.
    m_command = ExternalCommand_Connect;
    SetEvent(m_commandEvent);
    HANDLE Handles[2] = {m_ack, m_ended};
    if (WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0)
        return 0;
    ResetEvent(m_ack);
    return 1;
}

// data is not copied. The worker reads it straight from the caller's memory, so the call blocks
// until the send is acknowledged or the worker has ended.
int CHttpSecureSocketExternal::SendAll(const void* data, DWORD length)
{
    if (length == 0)
        return 1;
    m_pendingData = (const BYTE*)data;
    m_pendingLength = length;
    m_command = ExternalCommand_Send;
    SetEvent(m_commandEvent);
    m_waitingForWrite = TRUE;
    HANDLE Handles[2] = {m_ack, m_ended};
    DWORD Waited = WaitForMultipleObjects(2, Handles, FALSE, INFINITE);
    m_pendingData = NULL;
    if (Waited != WAIT_OBJECT_0)
        return 0;
    ResetEvent(m_ack);
    return 1;
}

void CHttpSecureSocketExternal::CommandAndWait(int command, DWORD limit)
{
    m_command = command;
    SetEvent(m_commandEvent);
    HANDLE Handles[2] = {m_ack, m_ended};
    switch (WaitForMultipleObjects(2, Handles, FALSE, limit)) {
    case WAIT_OBJECT_0:
        ResetEvent(m_ack);
        break;
    case WAIT_OBJECT_0 + 1:
        OnClose(WSAECONNABORTED);
        break;
    case WAIT_TIMEOUT:
        OnClose(WSAETIMEDOUT);
        break;
    default:
        OnClose(WSAECONNRESET);
        break;
    }
}

void CHttpSecureSocketExternal::OnSend(int error)
{
    m_waitingForWrite = FALSE;
    if (error != 0) {
        m_command = ExternalCommand_ClosedOnError;
        StopWorker();
        return;
    }
    CommandAndWait(ExternalCommand_Receive, m_sendTimeout);
}

void CHttpSecureSocketExternal::OnReceive(int error)
{
    CHttpSocket::OnReceive(error);
    if (error != 0) {
        m_command = ExternalCommand_ClosedOnError;
        StopWorker();
        return;
    }
    // The base handler calls the client, which may have closed the socket meanwhile; without a
    // worker nobody would acknowledge a command.
    if (m_closeNotified || m_thread == NULL)
        return;
    int Next = ExternalCommand_Receive;
    if (IsResponseComplete())
        Next = IsReusable() ? ExternalCommand_Keep : ExternalCommand_Close;
    CommandAndWait(Next, m_receiveTimeout);
}

void CHttpSecureSocketExternal::OnClose(int error)
{
    if (m_closeNotified)
        return;
    // The base reads what is left through ReadAvailable and sets m_closeNotified, so a further
    // close event, such as one still queued after CommandAndWait gave up, returns above.
    CHttpSocket::OnClose(error);
    m_command = error != 0 ? ExternalCommand_ClosedOnError : ExternalCommand_Closed;
    StopWorker();
}

// Data counts once, as the length is cleared after parsing. A call with nothing new marks the
// reply complete, which also lets the read loop in the base OnClose finish.
BOOL CHttpSecureSocketExternal::ReadAvailable()
{
    if (m_lastReceived > 0) {
        ProcessData((const char*)m_receiveBuffer, m_lastReceived);
        m_lastReceived = 0;
    } else {
        m_decoder.ResponseComplete = TRUE;
    }
    return m_decoder.ResponseComplete;
}

int CHttpSecureSocketExternal::ResetForRequest()
{
    if (m_capabilities & OutsideTransport_KeepsConnection)
        return CHttpSocket::ResetForRequest();
    if (m_stop != NULL)
        SetEvent(m_stop);
    m_lastError = WSAECONNABORTED;
    return 0;
}

void CHttpSecureSocketExternal::Detach()
{
    // The base version runs Init, which sets m_reusable to TRUE, so the flag has to be cleared
    // afterwards.
    CHttpSocket::Detach();
    m_reusable = FALSE;
}

int CHttpSecureSocketExternal::Abort()
{
    m_aborted = TRUE;
    if (m_stop != NULL)
        SetEvent(m_stop);
    return 0;
}

BOOL CHttpSecureSocketExternal::CheckAbort(int* error)
{
    if (TakeSocketAbort(GetCurrentThreadId())) {
        m_abortRequested = TRUE;
        if (m_stop != NULL)
            SetEvent(m_stop);
    }
    if (m_abortRequested && error != NULL)
        *error = WSAECONNABORTED;
    return m_abortRequested;
}
