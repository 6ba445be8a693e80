// The client's lifecycle: construction and binding, Start, the step
// machine of WM_USER+123, the finishing steps, HttpClose, abort, the
// request timer, and what the event window drives of the client.
#include "gateway/client/httpclient.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/transport/httpsocketsync.h"
#include "gateway/http/serverresponse.h"

#include "support/regkey.h"

#include <algorithm>
#include <new>

namespace {

}  // namespace

// A window timer hands over only the window, so the client is looked up through the window
// property on each tick. A tick that arrives once no client is registered finds NULL and is
// dropped.
void CHttpClient::TimerProc(HWND window, UINT, UINT_PTR id, DWORD)
{
    CHttpClient* Client = CHttpClient::FromWindow(window);
    if (Client == NULL)
        return;
    switch (id) {
    case HttpClient_DeferredCloseTimer:
        Client->OnDeferredCloseTimer(id);
        break;
    case HttpClient_HostLookupTimer:
        Client->OnHostLookupTimer();
        break;
    case HttpClient_RequestTimer:
        Client->HttpRequestTimerProc();
        break;
    }
}

CHttpClient::CHttpClient(HttpClientOwner* owner) : m_owner(owner)
{
    m_authOptions = RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\UserGateway")
                        .QueryDword(u"AuthOptions", 0);
    m_expectContinue = GatewayApp.Options().IsOn(HttpOption_ExpectContinue);
}

CHttpClient::~CHttpClient()
{
    // A message loop further up the stack may still be running inside a member of this client.
    // Setting the innermost DeletionWatch's flag tells it to touch nothing more, and each watch
    // passes the news to the one outside it as it unwinds.
    if (m_deletionFlag != NULL)
        *m_deletionFlag = TRUE;
    CancelHostLookup();
    FreeHostLookupBuffer();
    DestroySocket();
    // The property is cleared only while it still names this client, because another client may
    // have registered on the same window since.
    if (m_window != NULL && IsWindow(m_window) && FromWindow(m_window) == this)
        SetPropW(m_window, EVENTWINDOW_CLIENT_PROPERTY, NULL);
    for (int Slot = 0; Slot < 4; Slot++)
        DeleteAuthSession(Slot);
    if (m_response != NULL)
        m_response->Release();
    if (m_request != NULL)
        m_request->Release();
    if (m_settings != NULL)
        m_settings->Release();
}

// The comparison binds tighter than the conditional, so Secure counts only for the login command.
// Every other command gives FALSE, even over a secure connection.
BOOL CHttpClient::IsSecureLogin()
{
    return m_request != NULL && m_request->ActionId == HttpCommand_Login ? m_request->Secure : FALSE;
}

// Can be called again: a fully bound client returns 0 at once, and after a failure the next call
// builds only what is still NULL. A request passed when one is already held is ignored.
int CHttpClient::InitTransport(CClientRequest* request)
{
    if (m_window != NULL && m_request != NULL && m_response != NULL)
        return 0;
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Initializing transport support objects");
    if (m_request == NULL) {
        if (request != NULL) {
            // This is the client's own reference, given back by the destructor.
            request->AddRef();
            m_request = request;
        } else {
            m_request = new (std::nothrow) CClientRequest;
            if (m_request == NULL) {
                Log.Printf("IClientRequest creation failed");
                return HttpKind_SetUp;
            }
        }
    }
    if (m_response == NULL) {
        m_response = new (std::nothrow) CServerResponse;
        if (m_response == NULL) {
            Log.Printf("IServerResponse creation failed");
            return HttpKind_SetUp;
        }
    }
    m_owner->SetEventTargets(m_request, m_response);
    m_window = m_owner->GetEventWindow();
    if (m_window == NULL) {
        Log.Printf("Event window not found");
        return HttpKind_SetUp;
    }
    Log.Printf("Initialized");
    return 0;
}

// The result of binding stays in m_kind as well as being returned. The access data is kept as a
// plain pointer with no reference taken, so it must stay valid for as long as the client uses it.
int CHttpClient::Attach(CLVAccessData* accessData, CGatewaySettings* settings, CClientRequest* request)
{
    m_kind = InitTransport(request);
    if (m_kind != 0)
        return m_kind;
    m_access = accessData;
    // The new settings are referenced before the old ones are released. If both are the same
    // object, releasing first could drop its last reference.
    if (settings != NULL)
        settings->AddRef();
    if (m_settings != NULL)
        m_settings->Release();
    m_settings = settings;
    if (m_access != NULL) {
        RequestAccessData Data;
        Data.AuthToken = m_access->cookieText;
        Data.ProxyAddress = m_access->proxyAddress;
        m_request->ApplyAccessData(Data, m_settings);
    }
    if (m_settings != NULL) {
        m_response->CreateParts(m_settings);
        GatewayLog& Log = GatewayApp.Log();
        if (m_settings->ResultMedium == STGMEDIUM_FILE && !m_settings->ResultFile.IsEmpty())
            Log.PrintfW(u"Output file: %s", m_settings->ResultFile.GetText());
        if (!m_request->Proxy.IsEmpty())
            Log.PrintfW(u"Proxy server: %s", m_request->Proxy.GetText());
        // The default is written into the settings object itself, so other holders of it see 60000
        // too. A zero HttpRequestTimeout is left alone here, since StartRequestTimer picks its own
        // default.
        if (m_settings->ReceptionTimeOut == 0)
            m_settings->ReceptionTimeOut = 60000;
        m_requestTimeout = m_settings->HttpRequestTimeout;
    }
    return 0;
}

// A NULL url keeps the one the request already has. Errors found before Start go only to the
// caller: m_kind is unchanged and the owner gets no completion.
int CHttpClient::GoOnline(const WCHAR* url)
{
    if (url != NULL) {
        GatewayApp.Log().PrintfW(u"Parsing URL: %s", url);
        HRESULT Status = m_request->SetUrl(url);
        if (FAILED(Status))
            return Status == E_OUTOFMEMORY ? HttpKind_OutOfMemory : HttpKind_BadUrl;
    }
    // S_FALSE (no connection made, or the user closed the dialog) still
    // tries the request.
    if (FAILED(GatewayApp.EnsureNetworkConnection(m_request->Url.GetText(), 0))) {
        GatewayApp.Log().PrintfW(u"Failed to go online.");
        return HttpKind_Cancelled;
    }
    return Start();
}

void CHttpClient::SetRequestHeaders(const WCHAR* text) { m_request->SetExtraHeaders(text); }

void CHttpClient::AddRequestHeader(const WCHAR* line) { m_request->AddExtraHeader(line); }

void CHttpClient::SetRequestAction(LONG commandId, const WCHAR* actionText)
{
    m_request->SetAction(commandId, actionText);
}

void CHttpClient::SetRequestTraceName(const WCHAR* name, DWORD value)
{
    // The count passed along covers both kinds of repeat: 1 reconnect and 2 resends give 3.
    m_request->SetTraceName(name, value, m_reconnectCount + m_resendCount);
}

// Zero means the exchange is under way and its outcome comes later through OnComplete. Any other
// value is the failure kind, returned without a completion call. The window property doubles as a
// lock, so a window that already has a client answers HttpKind_Busy.
int CHttpClient::Start()
{
    if (m_window == NULL || GetPropW(m_window, EVENTWINDOW_CLIENT_PROPERTY) != NULL)
        return m_window == NULL ? HttpKind_SetUp : HttpKind_Busy;
    // The pointer is stored as EventWindowClient*, not CHttpClient*. With several base classes the
    // two addresses can differ, so FromWindow must cast back through the same type.
    if (!SetPropW(m_window, EVENTWINDOW_CLIENT_PROPERTY, (HANDLE) static_cast<EventWindowClient*>(this)))
        return HttpKind_SetUp;
    GatewayLog& Log = GatewayApp.Log();
    Log.PrintfW(u"HOST: %s\r\nPORT: %d\r\nURI: %s", WString_Text(m_request->Host), m_request->Port,
                WString_Text(m_request->Path));
    if (m_access != NULL) {
        if ((m_access->flags & CLVAccessData::FlagWebAuth) != 0) {
            // Scheme 0 means none was chosen yet, so the driver is asked. If it is still 0, or
            // external, no server session is made.
            if (WebScheme() == 0)
                SetWebScheme(QueryDriverScheme());
            int Scheme = WebScheme();
            if (Scheme != 0 && Scheme != AuthKind_External && m_sessions[0] == NULL &&
                !PlvAuthSession::Create(this, AuthTarget_Server)) {
                Log.Printf("Auth session handler could not be created");
                m_kind = HttpKind_WebLogin;
                return m_kind;
            }
        }
        if ((m_access->flags & CLVAccessData::FlagProxyAuth) != 0 && !IsProxyNtlmDone() && m_sessions[1] == NULL &&
            !PlvAuthSession::Create(this, AuthTarget_Proxy)) {
            Log.Printf("Auth session handler could not be created");
            m_kind = HttpKind_WebLogin;
            return m_kind;
        }
    }
    // Once the window has the request, its thread may run it to the end and
    // the owner delete this client before Start returns (an item's worker
    // copy starts requests on the window the caller's thread serves):
    // nothing here touches the client after the hand-over.
    m_kind = HttpKind_InProgress;
    int Lookup = StartHostLookup();
    if (Lookup < 0) {
        m_kind = HttpKind_NoLookup;
        return m_kind;
    }
    // With 1 there is no reply to wait for, so the request's address can be read here. PostStep
    // must come last, as the window's thread may run the request to its end from then on.
    if (Lookup == 1) {
        // The comparison must precede Assign, which overwrites the remembered host and port. Done
        // afterwards it would compare the request with itself and keep a socket to another server.
        if (!CachedConnection::Matches(m_request->Port, m_request->Host.GetText()))
            CloseKeptSocket();
        CachedConnection::Assign(m_request->Port, m_request->Host.GetText(), m_request->Address.GetText());
        PostStep(HttpStep_Open);
    } else {
        CloseKeptSocket();
    }
    return 0;
}

void CHttpClient::Abort(BOOL timedOut)
{
    if (m_socket != NULL)
        m_socket->Abort();
    m_cancel = 1;
    // CancelRequest replaces only the success and in-progress kinds, so a time-out set here still
    // reaches the owner as Winsock 10060 and not as a cancellation.
    if (timedOut)
        SetKind(HttpKind_Winsock, 10060);
    // During a send no step is posted. m_cancel stays set, and the request timer checks it on its
    // ticks and posts the cancel step while the exchange is open.
    if (!m_sending)
        PostStep(HttpStep_Cancel);
}

void CHttpClient::PostStep(int step)
{
    // Posting rather than calling lets the current handler return before the step runs, and moves
    // the step to the window's thread when the caller is on another one.
    PostMessageW(m_window, HttpClient_StepMessage, step, (LPARAM) static_cast<EventWindowClient*>(this));
}

// Runs one step on the window's thread; numbers outside 100 to 109 do nothing. The three part
// steps are empty in this class and act only where a derived class overrides them.
void CHttpClient::OnClientStep(int step)
{
    switch (step) {
    case HttpStep_Open:
        OpenConnection();
        break;
    case HttpStep_Send:
        SendReq();
        break;
    case HttpStep_Part1:
        SendPart1();
        break;
    case HttpStep_Part2:
        SendPart2();
        break;
    case HttpStep_Part3:
        SendPart3();
        break;
    case HttpStep_Store:
        StoreResponseData();
        break;
    case HttpStep_Fail:
        FailRequest();
        break;
    case HttpStep_Cancel:
        CancelRequest();
        break;
    case HttpStep_Reauthenticate:
        ReconnectForAuth();
        break;
    case HttpStep_DestroySocket:
        DestroySocket();
        break;
    }
}

BOOL CHttpClient::CheckResponseStore()
{
    CHttpContentData* Body = m_response != NULL ? m_response->EnsureBody() : NULL;
    if (Body == NULL || Body->LastError == S_OK)
        return FALSE;
    m_code = (int)Body->LastError;
    m_kind = Body->GetMedium() == 1 ? HttpKind_StoreFile : HttpKind_ResponseData;
    return TRUE;
}

void CHttpClient::StoreResponseData()
{
    CHttpContentData* Body = m_response != NULL ? m_response->EnsureBody() : NULL;
    if (Body == NULL) {
        // A more precise kind recorded earlier is kept. Only success and in-progress, which would
        // hide the missing body, become a failure.
        if (m_kind == HttpKind_Success || m_kind == HttpKind_InProgress)
            m_kind = HttpKind_Failed;
        if (m_code == 0)
            m_code = 31;
    } else if (CheckResponseStore()) {
        GatewayApp.Log().Printf("Response data caching error %d", m_code);
    } else {
        m_kind = HttpKind_Success;
    }
    HttpClose();
}

// Decides by m_kind and m_code, so callers must settle both first. For example, a web login
// failure with AuthError_Rejected makes the sessions forget, while one with another code does not.
void CHttpClient::TellSessionsOfFailure()
{
    if (m_promptedCredentials == 0)
        return;
    // Credentials the server rejected until the attempts ran out are
    // forgotten as well.
    BOOL Rejected = m_kind == HttpKind_WebLogin && m_code == (int)AuthError_Rejected;
    if (m_kind != HttpKind_Cancelled && m_kind != HttpKind_Winsock && m_kind != HttpKind_Http && !Rejected)
        return;
    for (PlvAuthSession* Session : m_sessions)
        if (Session != NULL)
            Session->ForgetCredentials(m_kind == HttpKind_Cancelled);
}

void CHttpClient::FailRequest()
{
    // The general failure kind is not among those TellSessionsOfFailure acts on, so a request that
    // failed without a specific kind leaves prompted credentials in place.
    if (m_kind == HttpKind_Success || m_kind == HttpKind_InProgress)
        m_kind = HttpKind_Failed;
    TellSessionsOfFailure();
    HttpClose();
}

void CHttpClient::CancelRequest()
{
    if (m_kind == HttpKind_Success || m_kind == HttpKind_InProgress)
        m_kind = HttpKind_Cancelled;
    TellSessionsOfFailure();
    if (m_socket != NULL) {
        // The abort comes before HttpClose, which returns without closing while the socket is
        // still pumping messages.
        RequestSocketAbort(GetCurrentThreadId());
        m_socket->CheckAbort(NULL);
    }
    HttpClose();
}

// Ends the exchange once. If the socket is pumping, nothing is marked closed, so a later call can
// still finish the job.
void CHttpClient::HttpClose()
{
    if (m_socket != NULL && m_socket->IsPumping()) {
        GatewayApp.Log().Printf("Could not close socket due to InSendMessage condition.");
        return;
    }
    if (m_closed)
        return;
    // Set before the sockets and the owner are dealt with, so a nested call returns early and the
    // owner hears only one completion.
    m_closed = TRUE;
    m_closing = FALSE;
    StopRequestTimer();
    // A request whose body did not all go out leaves the connection
    // out of step with the server: it is never kept.
    if (m_kind != HttpKind_Success || !m_headerReceived || m_sending) {
        DestroySocket();
    } else {
        CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
        CHttpMessageHeaderBuffer* Sent = m_request->Header();
        // The connection is kept only if the option, both sides' headers, the request and the
        // socket all allow it. If detaching fails, the socket is destroyed after all.
        if (GatewayApp.Options().IsOn(HttpOption_KeepConnections) && Sent != NULL && Sent->IsKeepAlive() &&
            m_request->KeepAlive && Received != NULL && Received->IsKeepAlive() && SocketStaysOpen(m_socket)) {
            if (DetachSocket() < 0)
                DestroySocket();
        } else {
            DestroySocket();
        }
    }
    if (m_kind == HttpKind_Winsock && (m_code == 10065 || m_code == 11001 || m_code == 11003 || m_code == 11004))
        GatewayApp.ChangeDialUpFlags(DialUp_LanDoesNotCount, DialUp_Online);
    // This must stay the last statement, because the owner may delete the client inside it.
    // Callers of HttpClose must not touch the client afterwards either.
    m_owner->OnComplete(m_kind, m_code);
}

BOOL CHttpClient::SocketStaysOpen(CHttpSocket* socket)
{
    if (socket == NULL || !socket->IsReusable())
        return FALSE;
    // A synchronous socket's worker closes the connection after a reply
    // unless it was told to keep it; one kept anyway would fail the next
    // request that takes it from the thread.
    auto* Sync = dynamic_cast<CHttpSocketSync*>(socket);
    return Sync == NULL || Sync->GetCommand() == SyncCommand_Keep;
}

DWORD HttpReplyProgressMs = 30000;
DWORD HttpReplyProgressBytes = 4096;

// Ticks come every 5 seconds, so a time-out of 120000 ms may be noticed up to about 5 seconds
// late. A zero progress start means no reply bytes have been counted yet.
void CHttpClient::StartRequestTimer()
{
    m_requestTimerStart = GetTickCount();
    m_progressStart = 0;
    if (m_requestTimeout == 0)
        m_requestTimeout = m_request->ActionId == HttpCommand_Long ? 240000 : 120000;
    SetTimer(m_window, HttpClient_RequestTimer, 5000, TimerProc);
}

void CHttpClient::StopRequestTimer()
{
    // KillTimer does not remove a tick already in the message queue. The zero start time makes
    // HttpRequestTimerProc ignore it.
    m_requestTimerStart = 0;
    if (m_window != NULL)
        KillTimer(m_window, HttpClient_RequestTimer);
}

void CHttpClient::HttpRequestTimerProc()
{
    if (m_requestTimerStart == 0 || !IsOpen())
        return;
    DWORD Now = GetTickCount();
    GatewayLog& Log = GatewayApp.Log();
    // Unsigned subtraction survives the tick counter's wrap: a start of 0xFFFFF000 and a now of
    // 0x1000 give 0x2000, or 8192 ms. The time-out is tested before the cancel, so it wins when
    // both hold.
    if (m_requestTimeout != 0 && Now - m_requestTimerStart >= m_requestTimeout) {
        Log.Printf("HttpRequestTimerProc: request timed out");
        SetKind(HttpKind_Winsock, 10060);
        StopRequestTimer();
        PostStep(HttpStep_Cancel);
    } else if (m_cancel != 0) {
        Log.Printf("HttpRequestTimerProc: Canceled by user");
        SetKind(HttpKind_Cancelled, 0);
        StopRequestTimer();
        // A complete reply followed by more than 3 seconds of silence is closed from this side
        // with error 0, without waiting for the server to close.
        PostStep(HttpStep_Cancel);
    } else if (m_lastReceiveTick != 0 && Now - m_lastReceiveTick > 3000 && m_socket != NULL &&
               m_socket->IsResponseComplete()) {
        m_socket->OnClose(0);
    }
}

void CHttpClient::OnDeferredCloseTimer(UINT_PTR timerId)
{
    // Window timers repeat, so this one is killed to make it fire once.
    KillTimer(m_window, timerId);
    if (m_deferredCloseCount == 0)
        return;
    GatewayApp.Log().Printf("TimerProc handles deferred HttpClose.");
    // The code is copied and cleared before OnClose, which may save a new one or end the exchange.
    int Code = m_savedCloseCode;
    m_savedCloseCode = 0;
    OnClose(Code);
}

// Packs both percentages into one value. While sending, 512 of 2048 bytes give 25 in the high
// word, or 0x190000. While receiving, the send half is fixed at 100, so half a reply gives
// 0x640032. An unknown length leaves Total and its percentage at 0, and other states return all
// zeros.
HttpTransferInfo CHttpClient::GetTransferInfo() const
{
    HttpTransferInfo Info = {0, 0, 0};
    DWORD Send = 0, Receive = 0;
    if (m_kind == HttpKind_InProgress && m_sending) {
        Info.Total = (LONGLONG)m_bytesToSend;
        Info.Transferred = (LONGLONG)m_bytesSent;
        if (Info.Total > 0)
            Send = (DWORD)std::min<LONGLONG>(Info.Transferred * 100 / Info.Total, 100);
    } else if (m_kind == HttpKind_InProgress || (m_kind == HttpKind_Success && (m_closing || m_closed))) {
        CHttpMessageHeaderBuffer* Received = m_response != NULL ? m_response->EnsureContentData() : NULL;
        CHttpContentData* Body = m_response != NULL ? m_response->EnsureBody() : NULL;
        if (Received != NULL && Received->IsContentLengthKnown())
            Info.Total = (LONGLONG)Received->ContentLength;
        Info.Transferred = Body != NULL ? (LONGLONG)Body->GetSize() : 0;
        if (Info.Total > 0)
            Receive = (DWORD)(Info.Transferred * 100 / Info.Total);
        Send = 100;
    } else {
        return Info;
    }
    Info.Percentages = (Send << 16) | (Receive & 0xFFFF);
    return Info;
}

void CHttpClient::DeleteAuthSession(int slot)
{
    PlvAuthSession::Destroy(m_sessions[slot]);
    // The emptied slot lets Start create a new session for it. The slot must be 0 to 3.
    m_sessions[slot] = NULL;
}

CHttpClient* CHttpClient::FromWindow(HWND window)
{
    // Only clients register on the window.
    auto* Client = window != NULL ? (EventWindowClient*)GetPropW(window, EVENTWINDOW_CLIENT_PROPERTY) : NULL;
    return static_cast<CHttpClient*>(Client);
}

LRESULT CHttpClient::RunStep(UINT step)
{
    OnClientStep((int)step);
    // A constant is returned because the step may have ended the exchange and deleted the client.
    return 1;
}

void CHttpClient::OnAbortMessage() { Abort(FALSE); }

BOOL CHttpClient::OnSocketNotification(WPARAM socket, LPARAM event)
{
    // Notifications for an earlier socket can still be queued when another has taken its place.
    // The handle check turns them away, and FALSE says they were not taken.
    if (m_socket == NULL || m_socket->NotifiedSocket() != (SOCKET)socket)
        return FALSE;
    m_socket->DispatchNotification(socket, event);
    return TRUE;
}

// Feeds a worker's numbered events into the same socket handlers: 1 connect, 2 receive, 3 send, 4
// close. Other numbers, and events arriving when there is no socket, are dropped.
void CHttpClient::OnWorkerSocketEvent(int event, int error)
{
    if (m_socket == NULL)
        return;
    switch (event) {
    case 1:
        m_socket->OnConnect(error);
        break;
    case 2:
        m_socket->OnReceive(error);
        break;
    case 3:
        m_socket->OnSend(error);
        break;
    case 4:
        m_socket->OnClose(error);
        break;
    }
}
