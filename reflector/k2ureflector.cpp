// The worker's thread and its state machine over K2UREQ and K2URESP.
#include "reflector/k2ureflector.h"
#include "reflector/logoninfo.h"

#include "com/com.h"
#include "support/driverclient.h"

#include <initializer_list>

namespace {

constexpr DWORD StartWait = 120000;
constexpr DWORD ParkedPoll = 50;
constexpr DWORD StopPoll = 10;
constexpr ULONG DumpLines = 4;
constexpr WPARAM StopReflectorsCommand = 257;

}  // namespace

k2uReflector::k2uReflector(ProtoFrame* Host, ULONG Index, DWORD CreatorThread)
    : m_host(Host), m_index(Index), m_creatorThread(CreatorThread)
{
}

k2uReflector::~k2uReflector()
{
    // The thread works on this object's buffers and events, so it has to end before they go.
    if (m_thread != NULL)
        Stop();
}

HRESULT k2uReflector::Start()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] Starting Reflector", m_index);
    // Nothing sets the state back to K2USTATE_NEW, so an object that has once reached the driver
    // is not started again; a later call returns 1.
    if (m_state != K2USTATE_NEW) {
        m_host->LogFormatA(K2ULOG_PROGRESS, "Already running: State %d", m_state);
        return 1;
    }
    // All three are manual-reset. Run sees m_stop first in its parked wait and tests it again
    // right after; an auto-reset event would be used up by the first wait and the stop lost.
    m_started = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_stopped = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_started == NULL || m_stopped == NULL || m_stop == NULL) {
        CloseEvents();
        return E_FAIL;
    }
    m_thread = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    if (m_thread == NULL) {
        CloseEvents();
        return E_UNEXPECTED;
    }
    HANDLE Either[2] = {m_started, m_stopped};
    // With both events set the wait reports the lower index, so a worker that parked its first
    // call and ended soon after still counts as started.
    if (WaitForMultipleObjects(2, Either, FALSE, StartWait) == WAIT_OBJECT_0)
        return 0;
    // The thread ended (or hangs in the driver's open); it is not ours to keep.
    SetEvent(m_stop);
    // The events may be closed only after the thread has ended, since ThreadProc still sets
    // m_stopped on its way out.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = NULL;
    CloseEvents();
    return E_UNEXPECTED;
}

// Signals the stop, waits until Run is over, then waits for the thread itself. It must not be
// called on the worker's own thread, which would wait for itself forever. A second call finds the
// handles NULL and just returns 0.
HRESULT k2uReflector::Stop()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] Stopping Reflector", m_index);
    if (m_stop != NULL && m_stopped != NULL) {
        SetEvent(m_stop);
        WaitForSingleObject(m_stopped, INFINITE);
        CloseEvents();
    }
    if (m_thread != NULL) {
        DWORD Code = 0;
        // m_stopped is set shortly before the thread returns, so a little of its life may remain.
        // The loop can rely on the exit code because ThreadProc returns only negative results,
        // which cannot be mistaken for STILL_ACTIVE (259).
        while (GetExitCodeThread(m_thread, &Code) && Code == STILL_ACTIVE)
            Sleep(StopPoll);
        CloseHandle(m_thread);
        m_thread = NULL;
    }
    return 0;
}

void k2uReflector::CloseEvents()
{
    for (HANDLE* Event : {&m_started, &m_stopped, &m_stop}) {
        if (*Event != NULL) {
            CloseHandle(*Event);
            *Event = NULL;
        }
    }
}

DWORD k2uReflector::ThreadProc(LPVOID Parameter)
{
    auto* Self = (k2uReflector*)Parameter;
    DWORD Result = (DWORD)-1;
    if (SUCCEEDED(CoInitialize(NULL))) {
        Result = (DWORD)Self->Run();
        CoUninitialize();
    }
    // Set on failure too, since Start and Stop wait for it. It is the last use of Self.
    SetEvent(Self->m_stopped);
    return Result;
}

HRESULT k2uReflector::Run()
{
    if (!ConnectToDriver())
        return E_FAIL;
    // The loop's cleanup is not reached from here, so the device is closed on the spot. The call's
    // event needs nothing: InitiateInvertedCall either did not get one or has closed it.
    if (!InitiateInvertedCall()) {
        CloseHandle(m_device);
        m_device = INVALID_HANDLE_VALUE;
        m_connected = 0;
        return E_UNEXPECTED;
    }
    m_state = K2USTATE_PARKED;
    // Signalled only after the driver has taken the first call, so a 0 from Start means that a
    // request can already arrive.
    SetEvent(m_started);
    HRESULT Result;
    for (;;) {
        // Only the parked state waits; the others go straight to their next step. The timeout
        // makes the loop look again after 50 ms even without a signal.
        if (m_state == K2USTATE_PARKED) {
            // Wakes at once when the driver completes the call or a stop comes.
            HANDLE Either[2] = {m_stop, m_call.hEvent};
            WaitForMultipleObjects(m_call.hEvent != NULL ? 2 : 1, Either, FALSE, ParkedPoll);
        }
        // A stop is noticed between steps only. While a handler runs, for instance with a dialog
        // open, Stop waits until it returns.
        if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) {
            Result = E_ABORT;
            break;
        }
        Result = Step();
        if (Result < 0)
            break;
    }
    // Closing the device cancels the call the driver keeps parked for it;
    // its answer, if it came first, has landed by then.
    CloseHandle(m_device);
    m_device = INVALID_HANDLE_VALUE;
    m_connected = 0;
    if (m_state == K2USTATE_PARKED)
        m_state = K2USTATE_IDLE;
    // Closed after the device, because the end of the parked call may still signal this event.
    CloseCallEvent();
    return Result;
}

// Makes at most one transition per call. A request runs through IDLE, PARKED, RECEIVED, ANSWERED,
// SENT and CLOSE back to IDLE; a change notification returns from RECEIVED to IDLE directly. A
// negative result makes Run leave its loop.
HRESULT k2uReflector::Step()
{
    if (!m_connected)
        return E_NOTIMPL;
    // Set while a handler runs, so a step taken from inside one changes nothing.
    if (m_busy)
        return 1;
    if (m_lastError != 0)
        return E_ABORT;
    switch (m_state) {
    case K2USTATE_IDLE:
        if (!InitiateInvertedCall())
            return E_UNEXPECTED;
        m_state = K2USTATE_PARKED;
        return 0;
    case K2USTATE_PARKED:
        // A call that ended with an error is no longer pending either and moves on as well;
        // ProcessDriverCall tells it from a real request by the buffer's content.
        if (CallPending())
            return 1;
        m_state = K2USTATE_RECEIVED;
        return 0;
    case K2USTATE_RECEIVED:
        return ProcessDriverCall() ? 0 : E_FAIL;
    case K2USTATE_ANSWERED:
        if (!RespondToDriverCall())
            return E_ABORT;
        m_state = K2USTATE_SENT;
        return 0;
    case K2USTATE_SENT:
        // The driver completes K2URESP at once.
        if (CallPending())
            return E_ABORT;
        m_state = K2USTATE_CLOSE;
        return 0;
    case K2USTATE_CLOSE:
        m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] CloseDriverCall", m_index);
        CloseCallEvent();
        // The request and the answer may carry a map with its passwords.
        WipeSecret(m_request, sizeof m_request);
        WipeSecret(m_response, sizeof m_response);
        m_state = K2USTATE_IDLE;
        return 0;
    }
    return 0;
}

BOOL k2uReflector::ConnectToDriver()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] Connecting to driver", m_index);
    // Overlapped, so that a pending request does not block the thread and it can watch m_stop at
    // the same time.
    m_device = DriverClient_Open(0, FILE_FLAG_OVERLAPPED);
    if (m_device == INVALID_HANDLE_VALUE) {
        // Read before logging, which might change the thread's last error.
        m_lastError = GetLastError();
        m_host->LogFormatA(K2ULOG_RESULT, "[R%d] Could not connect to driver: Error %d", m_index, (int)m_lastError);
        return FALSE;
    }
    m_connected = 1;
    m_state = K2USTATE_IDLE;
    return TRUE;
}

BOOL k2uReflector::CallPending() const
{
    DWORD Transferred = 0;
    // Asks without waiting. Only ERROR_IO_INCOMPLETE means pending; success and any other error
    // both count as finished.
    return !GetOverlappedResult(m_device, (LPOVERLAPPED)&m_call, &Transferred, FALSE) &&
           GetLastError() == ERROR_IO_INCOMPLETE;
}

void k2uReflector::CloseCallEvent()
{
    if (m_call.hEvent != NULL) {
        CloseHandle(m_call.hEvent);
        m_call.hEvent = NULL;
    }
}

BOOL k2uReflector::InitiateInvertedCall()
{
    m_host->LogTextA(K2ULOG_PROGRESS, "InitiateInvertedCall");
    // This overwrites the event handle, so the previous call's event must have been closed by
    // CloseCallEvent before.
    memset(&m_call, 0, sizeof m_call);
    m_call.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_call.hEvent == NULL) {
        m_lastError = GetLastError();
        m_host->LogFormatA(K2ULOG_RESULT, "[R%d] InitiateInvertedCall - CreateEvent failed: Error %d", m_index,
                           (int)m_lastError);
        return FALSE;
    }
    memset(&m_setup, 0, sizeof m_setup);
    m_transferred = 0;
    // Zeroed so that a call completed without data is not taken for the request before it.
    memset(m_request, 0, sizeof m_request);
    m_host->FillSetupRequest(&m_setup.SysuserId);
    m_host->NextRequestNumber(&m_setup.Id);
    DWORD UserHead = 0;
    memcpy(&UserHead, m_setup.SysuserId.Name, sizeof UserHead);
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] Request SysuserId=%X, DataBuffer=%p, MaxLength=%x", m_index,
                       UserHead, m_request, (ULONG)sizeof m_request);
    return IoctlSetupRequestCall();
}

BOOL k2uReflector::IoctlSetupRequestCall()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] IoctlSetupRequestCall Start", m_index);
    DWORD Status = ERROR_SUCCESS;
    // The call normally outlives this method, so m_setup, m_request and m_call have to stay in
    // place and untouched until it completes. The byte count is fetched later, in
    // ProcessDriverCall.
    if (!DeviceIoControl(m_device, IOCTL_PLVMRX_K2UREQ, &m_setup, sizeof m_setup, m_request, sizeof m_request, NULL,
                         &m_call)) {
        Status = GetLastError();
        if (Status != ERROR_IO_PENDING) {
            m_lastError = Status;
            m_host->LogFormatA(K2ULOG_RESULT, "[R%d] IoctlSetupRequestCall Fail: Status %d", m_index, (int)Status);
            CloseCallEvent();
            return FALSE;
        }
        m_host->LogTextA(K2ULOG_PROGRESS, "IoctlSetupRequestCall Pending");
    }
    m_host->LogFormatA(K2ULOG_PROGRESS, "IoctlSetupRequestCall Stop: Status=%X", Status);
    return TRUE;
}

// Runs the handler on the worker's thread and leaves its answer in m_response for the next step.
// FALSE means that the driver let go of the call, and the worker ends.
BOOL k2uReflector::ProcessDriverCall()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] ProcessDriverCall", m_index);
    m_transferred = 0;
    // The count serves only the log and the dump; what to do is decided by the request's type.
    GetOverlappedResult(m_device, &m_call, &m_transferred, FALSE);
    PlvK2URequest* Req = Request();
    m_host->LogFormatA(K2ULOG_PROGRESS, "Id=%x, Type=%x, RequestBuffer=%p, Length=%x", Req->Id, Req->Type,
                       m_request, m_transferred);
    m_host->LogDump(K2ULOG_PROGRESS, u"Request.DriverData", m_request, m_transferred, DumpLines);

    // A handler that sets neither status nor length thus answers with status 0 and no data.
    memset(m_response, 0, sizeof m_response);
    PlvK2UResponse* Resp = Response();
    Resp->Id = Req->Id;
    Resp->Type = Req->Type;

    // Map and Payload are the same address read in two ways; the request's type decides which one
    // is valid.
    auto* Map = (PlvServerMap*)(m_request + PLV_K2U_REQUEST_HEAD);
    BYTE* Payload = m_request + PLV_K2U_REQUEST_HEAD;
    BYTE* Tail = m_request + PLV_K2U_REQUEST_PAYLOAD;
    const char* Start = NULL;
    switch (Req->Type) {
    case PLV_K2U_LOGIN_DLG:
        Start = "[R%d] LoginDlg Start";
        break;
    case PLV_K2U_USER_AUTH:
        Start = "[R%d] UserAuth Start";
        break;
    case PLV_K2U_SM_AUTH:
        Start = "[R%d] SmAuth Start";
        break;
    case PLV_K2U_CHECKIN_DLG:
        Start = "[R%d] CheckinDlg Start";
        break;
    case PLV_K2U_SSL_CERT_QUERY:
        Start = "[R%d] SSLCertQuery Start";
        break;
    case PLV_K2U_CHANGE_NOTIFICATION:
        Start = "[R%d] ChangeNotification Received";
        break;
    }
    if (Start != NULL) {
        m_host->LogFormatA(K2ULOG_PROGRESS, Start, m_index);
        bool MapLess = Req->Type == PLV_K2U_USER_AUTH || Req->Type == PLV_K2U_SSL_CERT_QUERY;
        // For a request without a map these bytes are something else, so the console gets handle 0
        // instead of a misread one.
        m_host->NotifyConsoleOfRequest(Req->Type, MapLess ? 0 : Map->Handle);
        // The answers without a map carry only the user's key in it.
        if (MapLess)
            memcpy(&Resp->ServerMap.SysuserId, &m_setup.SysuserId, sizeof m_setup.SysuserId);
    }

    auto* Event = (PlvK2UEvent*)Tail;
    m_busy = 1;
    bool Answered = true;
    // The handlers' return values are not used; what the driver learns is the status they put in
    // the response.
    switch (Req->Type) {
    case PLV_K2U_LOGIN_DLG:
        if (m_host->TestConnection(Map))
            OnLoginDlg(Map);
        else
            Resp->Status = K2USTATUS_NOT_REACHABLE;
        break;
    case PLV_K2U_USER_AUTH:
        AuthenticateWebUser(Payload);
        break;
    case PLV_K2U_SM_AUTH:
        RespondToSmAuthChallenge(Map, (const char*)Tail);
        break;
    case PLV_K2U_CHECKIN_DLG:
        RunCheckinDialog(Map, (const PlvK2UCheckin*)Tail, Req->StatusHint);
        break;
    case PLV_K2U_SSL_CERT_QUERY:
        QuerySSLCert(Payload);
        break;
    case PLV_K2U_CHANGE_NOTIFICATION:
        // Kind and map handle both 0 mark an empty event, treated as a cancelled call. Kind 0 with
        // a map handle of 7 is still processed.
        if (Event->Kind != 0 || Event->MapHandle != 0) {
            ProcessChangeNotification(Map, Event);
            m_busy = 0;
            // The CLOSE step is skipped here, so the event is closed now; parking the next request
            // creates a new one.
            CloseCallEvent();
            m_state = K2USTATE_IDLE;
            return TRUE;
        }
        Answered = false;
        break;
    default:
        Answered = false;
        break;
    }
    m_busy = 0;
    if (!Answered) {
        // A call completed without a request: the driver let go of it.
        m_host->LogFormatA(K2ULOG_RESULT, "[R%d] Driver canceled the call", m_index);
        // Posted rather than sent, so the worker does not wait for the window's thread, which
        // might itself be waiting in Stop for this one.
        PostMessageW(m_host->GetWindowHandle(), WM_COMMAND, StopReflectorsCommand, 1);
        m_lastError = ERROR_OPERATION_ABORTED;
        m_state = K2USTATE_CLOSE;
        return FALSE;
    }
    m_state = K2USTATE_ANSWERED;
    return TRUE;
}

BOOL k2uReflector::RespondToDriverCall()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] RespondToDriverCall", m_index);
    // The same OVERLAPPED serves both calls, and its event is still signalled from the completed
    // request.
    ResetEvent(m_call.hEvent);
    PlvK2UResponse* Resp = Response();
    m_host->LogFormatA(K2ULOG_PROGRESS, "Id=%x, Type=%x, ResponseBuffer=%p, Length=%x", Resp->Id, Resp->Type,
                       m_response, Resp->DataLength);
    return IoctlSendServiceResponse();
}

BOOL k2uReflector::IoctlSendServiceResponse()
{
    m_host->LogFormatA(K2ULOG_PROGRESS, "[R%d] IoctlSendServiceResponse Start", m_index);
    PlvK2UResponse* Resp = Response();
    // Never more than the buffer holds, whatever a handler wrote.
    if (Resp->DataLength > PLV_K2U_REFLECTOR_BUFFER) {
        // Data that is too long is dropped whole, not cut, and the status becomes the one
        // k2uStatusCodeName calls CLIENT_INTERNAL_ERROR.
        Resp->DataLength = 0;
        Resp->Status = (NTSTATUS)0xC00000E5;
    }
    DWORD Status = ERROR_SUCCESS;
    if (!DeviceIoControl(m_device, IOCTL_PLVMRX_K2URESP, m_response, PLV_K2U_RESPONSE_MIN + Resp->DataLength, NULL, 0,
                         NULL, &m_call)) {
        Status = GetLastError();
        // Pending is accepted here, but the SENT step ends the worker if the response is still
        // pending by then.
        if (Status != ERROR_IO_PENDING) {
            m_lastError = Status;
            m_host->LogFormatA(K2ULOG_RESULT, "[R%d] IoctlSendServiceResponse Fail: Status %d", m_index,
                               (int)Status);
            CloseCallEvent();
            return FALSE;
        }
        m_host->LogTextA(K2ULOG_PROGRESS, "IoctlSendServiceResponse Pending");
    }
    m_host->LogFormatA(K2ULOG_PROGRESS, "IoctlSendServiceResponse Stop: Status=%X", Status);
    return TRUE;
}
