// The gateway's HTTP client: one HTTP/1.1 exchange from host lookup to
// completion, run on the thread of its owner's event window. Every stage
// is a window message the client posts to itself (WM_USER+123 with a
// step), a socket notification, or one of three window timers; the
// outcome reaches the owner once, as a completion kind and code.
#pragma once

#include "gateway/http/accessdata.h"
#include "gateway/auth/authsession.h"
#include "gateway/http/clientrequest.h"
#include "gateway/transport/eventclient.h"
#include "gateway/transport/eventwindow.h"
#include "gateway/client/httpclientpeers.h"
#include "gateway/http/httpdump.h"
#include "gateway/transport/httpsocket.h"
#include "gateway/base/socketmodule.h"

#include <mutex>

class CGatewaySettings;
class CServerResponse;

// The event window's messages and timers.
constexpr UINT HttpClient_StepMessage = EventWindowClientStep;
constexpr UINT HttpClient_HostMessage = EventWindowHostResolved;
constexpr UINT_PTR HttpClient_DeferredCloseTimer = 122;
constexpr UINT_PTR HttpClient_HostLookupTimer = 123;
constexpr UINT_PTR HttpClient_RequestTimer = 124;
// A reply must bring HttpReplyProgressBytes in every HttpReplyProgressMs
// from its first bytes on, or it ends with 10060 however often bytes
// trickle in (30 s and 4 KiB; tests lower them). Silence is the request
// time-out's, which runs until the reply is complete.
extern DWORD HttpReplyProgressMs;
extern DWORD HttpReplyProgressBytes;

// The steps of WM_USER+123.
enum HttpClientStep { HttpStep_Open = 100, HttpStep_Send = 101, HttpStep_Part1 = 102, HttpStep_Part2 = 103,
                      HttpStep_Part3 = 104, HttpStep_Store = 105, HttpStep_Fail = 106, HttpStep_Cancel = 107,
                      HttpStep_Reauthenticate = 108, HttpStep_DestroySocket = 109 };

// Completion kinds.
enum HttpCompletionKind { HttpKind_Success = 0, HttpKind_InProgress = 1, HttpKind_Cancelled = 2, HttpKind_Failed = 3,
                          HttpKind_SetUp = 4, HttpKind_OutOfMemory = 5, HttpKind_OpenFile = 7, HttpKind_ReadFile = 8,
                          HttpKind_StoreFile = 9, HttpKind_Busy = 10, HttpKind_NothingToSend = 11,
                          HttpKind_BadUrl = 12, HttpKind_NoLookup = 13, HttpKind_Winsock = 14, HttpKind_Http = 15,
                          HttpKind_Transfer = 16, HttpKind_ResponseData = 18, HttpKind_Security = 19,
                          HttpKind_WebLogin = 20, HttpKind_ExternalLogin = 22 };

// Gateway option bits the client reads.
constexpr DWORD HttpOption_KeepConnections = 0x1;
constexpr DWORD HttpOption_ExternalTls = 0x2;
constexpr DWORD HttpOption_ExpectContinue = 0x80;
constexpr DWORD HttpOption_Dump = 0x1000;
constexpr DWORD HttpOption_SyncSockets = 0x80000000;

// Request command ids the client tells apart.
constexpr LONG HttpCommand_Login = 1;
constexpr LONG HttpCommand_Download = 11;
constexpr LONG HttpCommand_Long = 10;
constexpr LONG HttpCommand_RawPost = 20;
constexpr LONG HttpCommand_PasswordChange = 33;

// A send's result when the messages it dispatched ended the exchange and
// deleted the client.
constexpr int HttpSend_ClientGone = E_ABORT;

struct HttpTransferInfo {
    LONGLONG Total;
    LONGLONG Transferred;
    DWORD Percentages;    // send percentage high, receive percentage low
};

class CHttpClient : public HttpSocketClient, public EventWindowClient, public RequestTransportClient {
public:
    explicit CHttpClient(HttpClientOwner* owner);
    ~CHttpClient() override;
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Socket events.
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnClose(int code) override;
    void OnShutdown(int code) override;
    int GetDeferredCloseCount() override { return m_deferredCloseCount; }
    virtual BOOL IsSecureLogin();

    virtual int Start();
    virtual void Abort(BOOL timedOut);
    virtual void OpenConnection();
    virtual void SendReq();
    virtual void SendPart1() {}
    virtual void SendPart2() {}
    virtual void SendPart3() {}
    virtual void StoreResponseData();
    virtual void FailRequest();
    virtual void CancelRequest();
    virtual void HttpClose();
    virtual void ReconnectForAuth();
    virtual void OnClientStep(int step);
    virtual void OnHostLookupTimer();
    virtual void HttpRequestTimerProc();
    virtual void OnDeferredCloseTimer(UINT_PTR timerId);

    // Binding, in this order, before Start.
    int InitTransport(CClientRequest* request);
    int Attach(CLVAccessData* accessData, CGatewaySettings* settings, CClientRequest* request);
    int GoOnline(const WCHAR* url);

    void SetRequestHeaders(const WCHAR* text);
    void AddRequestHeader(const WCHAR* line);
    void SetRequestAction(LONG commandId, const WCHAR* actionText);
    void SetRequestTraceName(const WCHAR* name, DWORD value);
    HttpTransferInfo GetTransferInfo() const;

    // What the request's header writers ask.
    BOOL UsesContinueHandshake() override { return UsesExpectContinue(); }
    void UpdateSessionCookies(std::string& cookieText) override;
    void SetKeepConnection(BOOL keep) override;

    BOOL UsesExpectContinue();
    // The wait for "100 Continue" runs the thread's messages:
    // HttpSend_ClientGone when they deleted the client.
    int AwaitContinue();
    int ProcessResponse(int code, int* slot);

    // What the event window drives.
    LRESULT RunStep(UINT step) override;
    void OnAbortMessage() override;
    void OnHostResolved(HANDLE task, DWORD errorAndLength) override;
    BOOL OnSocketNotification(WPARAM socket, LPARAM event) override;
    void OnWorkerSocketEvent(int event, int error) override;

    // The client registered on a window.
    static CHttpClient* FromWindow(HWND window);
    // The routine of the client's three timers.
    static void TimerProc(HWND window, UINT message, UINT_PTR id, DWORD tick);

    int GetKind() const { return m_kind; }
    int GetCode() const { return m_code; }
    CHttpSocket* GetSocket() const { return m_socket; }
    CClientRequest* GetRequest() const { return m_request; }
    CServerResponse* GetResponse() const { return m_response; }
    CGatewaySettings* GetSettings() const { return m_settings; }
    PlvAuthSession* GetSession(int slot) const { return m_sessions[slot]; }
    CLVAccessData* GetAccessData() const { return m_access; }
    // The machine-wide AuthOptions (bit 0x1: the driver's NTLM).
    DWORD GetAuthOptions() const { return m_authOptions; }

    // Re-authentication.
    // The web and proxy schemes, kept in the access data's flag word.
    int WebScheme() const;
    int ProxyScheme() const;
    void SetWebScheme(int kind);
    void SetProxyScheme(int kind);
    void DeleteAuthSession(int slot);
    // Drops the slot's session when it serves another kind (8 counts as 4).
    int DropAuthSessionOfOtherScheme(int kind, int slot);
    // The sessions' authorization lines added to the request: their count,
    // or E_FAIL.
    int AddAuthorizationHeaders();
    // After an upload's header was answered: whether its body goes again.
    BOOL CanResendAfterAuth(BOOL* failed);
    BOOL IsProxyNtlmDone() const;
    // The connection is not used for the next attempt.
    void DropConnection();
    int PerformExternalLogin();
    int SaveExternalLoginChallenge(std::string& out);
    HWND GetEventWindow() const { return m_window; }
    int GetReconnectCount() const { return m_reconnectCount; }

protected:
    // Sends the header, then the body; 0 when all went out.
    int SendHeader(ULONGLONG extra);
    int SendBody(BOOL logBody, ULONGLONG extra);
    void PostStep(int step);
    void StartRequestTimer();
    // A send of the request's header or body that did not finish (never
    // HttpSend_ClientGone, after which the client is not called): nothing
    // when its exchange ended (E_POINTER), else cancel, the deferred close,
    // or the failure step.
    void EndFailedSend(int result);
    // The request dump when dumps are on; hideBody for secrets and rounds
    // that send no body.
    void WriteRequestDump(BOOL hideBody);
    void SetKind(int kind, int code)
    {
        m_kind = kind;
        m_code = code;
    }
    BOOL IsOpen() const { return !m_closing && !m_closed; }
    // Held across a dispatch of the thread's messages, which may end the
    // exchange and delete the client: Gone() says so, and then nothing of
    // the client may be touched. Watches nest.
    class DeletionWatch {
    public:
        explicit DeletionWatch(CHttpClient* client) : m_client(client), m_outer(client->m_deletionFlag)
        {
            client->m_deletionFlag = &m_gone;
        }
        ~DeletionWatch()
        {
            if (!m_gone)
                m_client->m_deletionFlag = m_outer;
            else if (m_outer != NULL)
                *m_outer = TRUE;
        }
        DeletionWatch(const DeletionWatch&) = delete;
        DeletionWatch& operator=(const DeletionWatch&) = delete;
        BOOL Gone() const { return m_gone; }

    private:
        CHttpClient* m_client;
        BOOL* m_outer;
        BOOL m_gone = FALSE;
    };

    CLVAccessData* m_access = NULL;
    CGatewaySettings* m_settings = NULL;
    CClientRequest* m_request = NULL;
    CServerResponse* m_response = NULL;
    CHttpSocket* m_socket = NULL;
    HttpClientOwner* m_owner;
    PlvAuthSession* m_sessions[4] = {};
    HWND m_window = NULL;
    HANDLE m_lookupHandle = NULL;
    // A started lookup whose reply came to the window before its handle
    // was known (the window's thread is another than the starter's): the
    // reply is kept for the handle and taken once the handle is there.
    std::mutex m_lookupLock;
    bool m_lookupStarting = false;
    bool m_earlyReply = false;
    HANDLE m_earlyHandle = NULL;
    DWORD m_earlyStatus = 0;
    int m_kind = 0;
    int m_code = 0;
    DWORD m_lastReceiveTick = 0;
    DWORD m_requestTimerStart = 0;
    DWORD m_requestTimeout = 0;
    // The reply's progress window: its start (0 before the first bytes)
    // and the decoder's byte count then.
    DWORD m_progressStart = 0;
    DWORD m_progressBytes = 0;
    DWORD m_lookupStartTick = 0;
    char* m_lookupBuffer = NULL;
    LONG m_cancel = 0;
    BOOL m_socketShutDown = FALSE;
    BOOL m_headerReceived = FALSE;
    BOOL m_uiActive = FALSE;
    BOOL m_sending = FALSE;
    BOOL m_closing = FALSE;
    BOOL m_closed = FALSE;
    BOOL m_forcedAbort = FALSE;
    DWORD m_promptedCredentials = 0;
    BOOL m_proxySessionDropped = FALSE;
    int m_deferredCloseCount = 0;
    int m_savedCloseCode = 0;
    BOOL m_expectContinue = FALSE;
    BOOL m_externalLoginPending = FALSE;
    // The external login's page and the failure of saving it.
    std::string m_externalChallenge;
    int m_externalChallengeError = 0;
    DWORD m_authOptions = 0;
    ULONGLONG m_bytesToSend = 0;
    ULONGLONG m_bytesSent = 0;
    int m_resendCount = 0;
    int m_reconnectCount = 0;
    // The web and proxy schemes of a client without access data.
    int m_webScheme = 0;
    int m_proxyScheme = 0;
    HttpDumpRequest m_dump;

private:
    // The innermost DeletionWatch's flag, set by the destructor.
    BOOL* m_deletionFlag = NULL;
    friend class PlvAuthSession;
    // The server and outside logins before connecting: FALSE when the
    // request ended or was answered without the network.
    BOOL RunLoginsBeforeConnect();
    // The driver's scheme for the server address.
    int QueryDriverScheme();
    // Host lookup and connecting.
    int StartHostLookup();
    void CancelHostLookup();
    void FreeHostLookupBuffer();
    CHttpSocket* CreatePlainSocket();
    CHttpSocket* CreateSecureSocket();
    CHttpSocket* CreateExternalSecureSocket();
    int ReuseKeptSocket();
    int DetachSocket();
    void DestroySocket();
    // Drops the thread's kept socket, logging when one was closed.
    void CloseKeptSocket();

    // Whether the socket's connection may carry the thread's next request.
    static BOOL SocketStaysOpen(CHttpSocket* socket);
    void StopRequestTimer();
    // Tells the sessions of a failed or cancelled exchange.
    void TellSessionsOfFailure();
    // A body store error: the code and kind, TRUE when there is one.
    BOOL CheckResponseStore();
    // Counts the decoder's bytes at now: FALSE once a whole progress window
    // passed with fewer than HttpReplyProgressBytes.
    BOOL KeepsProgress(DWORD now, DWORD received);
    // The socket's pumping wait is broken with WM_NULL after a fatal close.
    void ForceAbort(int code);
};

// The remembered connection of the module: the last host resolved.
struct CachedConnection {
    static void Assign(int port, const WCHAR* host, const WCHAR* address);
    static BOOL Matches(int port, const WCHAR* host);
    // The remembered address into the text; FALSE when there is none.
    static BOOL ApplyTo(int port, const WCHAR* host, WString& address);
    static void Reset();
};
