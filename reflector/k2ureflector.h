// One reflector worker: a thread of its own that keeps one K2UREQ call
// parked on the driver's control device, runs the handler of the request
// the driver completes it with, answers with K2URESP and parks again.
// Each worker has its own device handle, buffers and events; shared state
// is reached only through the host.
#pragma once

#include "reflector/protoframe.h"

// Worker states.
enum : ULONG {
    K2USTATE_NEW = 0,       // created, not started
    K2USTATE_IDLE = 1,      // park the next request
    K2USTATE_PARKED = 2,    // K2UREQ pending
    K2USTATE_RECEIVED = 3,  // a request arrived
    K2USTATE_ANSWERED = 4,  // the response is ready
    K2USTATE_SENT = 5,      // K2URESP issued
    K2USTATE_CLOSE = 6,     // close the call
};

// Statuses the handlers answer with.
constexpr NTSTATUS K2USTATUS_CANCELLED = (NTSTATUS)0xC0000120;
constexpr NTSTATUS K2USTATUS_NOT_REACHABLE = (NTSTATUS)0xC000020C;
constexpr NTSTATUS K2USTATUS_NOT_SUPPORTED = (NTSTATUS)0xC0000002;

class k2uReflector {
public:
    k2uReflector(ProtoFrame* Host, ULONG Index, DWORD CreatorThread);
    ~k2uReflector();
    k2uReflector(const k2uReflector&) = delete;
    k2uReflector& operator=(const k2uReflector&) = delete;

    // 0 when the worker thread runs, 1 when it was started already,
    // E_FAIL or E_UNEXPECTED when it could not start.
    HRESULT Start();
    // Ends the thread, cancelling a parked call; 0.
    HRESULT Stop();
    // One step of the state machine: 0 on, 1 waiting, negative: the worker ends.
    HRESULT Step();

    ULONG GetState() const { return m_state; }
    DWORD GetLastErrorCode() const { return m_lastError; }
    ULONG GetIndex() const { return m_index; }

    // The request the driver wrote, and the response being built.
    PlvK2URequest* Request() { return (PlvK2URequest*)m_request; }
    PlvK2UResponse* Response() { return (PlvK2UResponse*)m_response; }
    // Data area of the response: PLV_K2U_REFLECTOR_BUFFER bytes.
    BYTE* ResponseData() { return m_response + PLV_K2U_RESPONSE_HEAD; }

    // The handlers; each answers through the response.
    BOOL QuerySSLCert(const BYTE* Payload);
    BOOL OnLoginDlg(PlvServerMap* Map);
    BOOL RunCheckinDialog(const PlvServerMap* Map, const PlvK2UCheckin* Request, ULONG StatusHint);
    // No response is sent for a change notification.
    BOOL ProcessChangeNotification(const PlvServerMap* Map, const PlvK2UEvent* Event);
    BOOL AuthenticateWebUser(const BYTE* Payload);
    BOOL RespondToSmAuthChallenge(const PlvServerMap* Map, const char* HttpMessage);

    // The ways of a login request; each sets the response status and, on
    // success, the answered map.
    BOOL RunWWWLoginDialog(PlvServerMap* Map);
    BOOL RunLVLoginDialog(PlvServerMap* Map);
    BOOL UseStoredServerCredential(PlvServerMap* Map);
    BOOL RunSMLogin(PlvServerMap* Map);
    BOOL LVClient_RunLoginDialog(PlvServerMap* Map);
    HRESULT ClearSMCreds(const PlvServerMap* Map);
    // The driver's login outcome (change code 0x10000000 or 0x20000000)
    // for the credentials a prompt gathered.
    void ConfirmCredentials(const PlvServerMap* Map, const PlvK2UEvent* Event);

private:
    static DWORD ThreadProc(LPVOID Parameter);
    HRESULT Run();
    BOOL ConnectToDriver();
    BOOL InitiateInvertedCall();
    BOOL IoctlSetupRequestCall();
    BOOL ProcessDriverCall();
    BOOL RespondToDriverCall();
    BOOL IoctlSendServiceResponse();
    BOOL CallPending() const;
    void CloseCallEvent();
    void CloseEvents();

public:
    // Fields in their order.
    ULONG m_busy = 0;
    DWORD m_lastError = 0;
    ULONG m_state = K2USTATE_NEW;
    ProtoFrame* m_host;
    ULONG m_index;
    ULONG m_connected = 0;
    HANDLE m_device = INVALID_HANDLE_VALUE;
    OVERLAPPED m_call = {};
    PlvK2USetup m_setup = {};
    // The request starts 4 bytes past an 8-byte boundary, so that the
    // driver's records at its offsets 52 and 1300 sit on such boundaries.
    alignas(8) DWORD m_transferred = 0;
    BYTE m_request[PLV_K2U_REFLECTOR_BUFFER] = {};
    alignas(8) BYTE m_response[PLV_K2U_RESPONSE_MIN + PLV_K2U_REFLECTOR_BUFFER] = {};
    DWORD m_creatorThread;
    HANDLE m_thread = NULL;
    HANDLE m_started = NULL;
    HANDLE m_stopped = NULL;
    HANDLE m_stop = NULL;
    // SiteMinder settings: 0 not read yet, -1 not supported, else the
    // option flags with bit 0 set.
    DWORD m_smOptions = 0;
};
