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
constexpr NTSTATUS K2USTATUS_PENDING = (NTSTATUS)0x103;
// The check-in's status hint when the editor that held the file ended.
constexpr NTSTATUS K2USTATUS_PROCESS_IS_TERMINATING = (NTSTATUS)0xC000010A;

// What a new Server object takes from a map besides its name, address,
// user and domain.
enum : ULONG {
    K2USERVER_WITH_PASSWORD = 0x1,   // the map's password
    K2USERVER_DEFAULT_DOMAIN = 0x2,  // "Lumavault" for an empty domain
};

struct PLVNP_AUTH_REQUEST;
struct k2uCheckinTexts;

// The network provider's web login for a SiteMinder challenge: its result
// (0, a Win32 error, 3 when PLVNP.DLL cannot be loaded,
// TYPE_E_DLLFUNCTIONNOTFOUND without the export); the two texts are the
// caller's to free with GlobalFree.
HRESULT CallPLVNPRespondToAuthChallenge(HWND Owner, const PLVNP_AUTH_REQUEST* Request, const char* Message,
                                        char** User, char** Password, ULONGLONG* Session);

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
    // No response is sent for a change notification. The event's parent
    // fields and its refresh bit may be filled in on the way.
    BOOL ProcessChangeNotification(const PlvServerMap* Map, PlvK2UEvent* Event);
    BOOL AuthenticateWebUser(const BYTE* Payload);
    // The map's web credentials become the provider's answer.
    BOOL RespondToSmAuthChallenge(PlvServerMap* Map, const char* HttpMessage);
    // SHChangeNotify of the path for the event's change; TRUE.
    BOOL NotifyShell(const WCHAR* Path, const PlvK2UEvent* Event);

    // The Server object of a map: S_OK a stored one, 1 a new one filled
    // from the map, E_FAIL when the store does not load, E_UNEXPECTED when
    // an object cannot be made.
    HRESULT OpenServerObject(const PlvServerMap* Map, IServer** Server);
    // The item object of a handle (number and class) through the server.
    HRESULT OpenItemObject(IServer* Server, ULONG Number, ULONG Class, IDispatch** Item);
    // The server's AuthToken stored in the driver's map of its InstanceId:
    // 0 or the Win32 error (8 when memory ran out).
    DWORD SaveAuthTokenToDriver(IServer* Server, ULONG* TokenLength);
    // The SiteMinder options, read once: -1 not supported, else with bit 0.
    ULONG GetSmOptionFlags();

    // The check-in's parts. Each sets the answer's status; Texts are the
    // request's file name and session token.
    // Properties another program prepared for the file: TRUE when taken.
    BOOL TakeSharedCheckinData(const PlvServerMap* Map, const PlvK2UCheckin* Request, const k2uCheckinTexts& Texts);
    // The answer's texts from the item the dialog edited; FALSE when its
    // properties cannot be collected.
    BOOL BuildLvxPropSetFromItemObj(IDispatch* Item);
    // The outside check-in program for the kind (3 new file, 4 new
    // version, 5 sequential): 1 when it is not configured, 0 when it ran,
    // else the failure (the web check-in interface is used then).
    HRESULT RunCheckinDialogEx(ULONG Kind, IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                               ULONG StatusHint);
    // The web check-in interface: TRUE when it handled the request.
    BOOL CheckinNewVersion(IDispatch* Document, IServer* Server, const PlvK2UCheckin* Request,
                           const k2uCheckinTexts& Texts, ULONG StatusHint);
    BOOL CheckinNewFile(IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                        const k2uCheckinTexts& Texts, ULONG StatusHint);
    BOOL CheckinSequentialFile(IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                               const k2uCheckinTexts& Texts, ULONG StatusHint);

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
    // OpenServerObject's search, a new object filled as Fill says.
    HRESULT FindServerObject(const PlvServerMap* Map, ULONG Fill, IServer** Server);
    // The notification of a file-system change to the browser helper (when
    // asked), the change notifier and the shell.
    void NotifyChange(const PlvServerMap* Map, PlvK2UEvent* Event, BOOL ToBrowserHelper);
    // The check-in UI service of the server's manager for a new file or
    // a sequential check-in.
    BOOL RunCheckinService(BOOL Sequential, IDispatch* Parent, IServer* Server, const PlvK2UCheckin* Request,
                           const k2uCheckinTexts& Texts, ULONG StatusHint);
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
    ULONG m_smOptions = 0;
};

// The change notifier told of a change the worker took: its Notify's
// result, E_NOTIMPL for a change it is not told of, or the error of its
// creation.
HRESULT PlvIpcChangeNotify(k2uReflector* Worker, const PlvServerMap* Map, PlvK2UEvent* Event);
