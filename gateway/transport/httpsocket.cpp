/*
 * Carries HTTP over a non-blocking socket whose events arrive as messages at a window. Received
 * bytes pass through ReadAvailable into the decoder, which works on the header and body of the
 * response given to SetResponse, and the client is told by callbacks. Operations that must wait,
 * such as a stalled send or the last read after a close, pump the thread's messages, so event
 * handlers can run and change flags in the middle of them. Attach has to come before SetResponse,
 * because it detaches whatever response was set.
 */
#include "gateway/transport/httpsocket.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/messagepump.h"
#include "gateway/http/serverresponse.h"
#include "gateway/base/socketmodule.h"

#include "support/regkey.h"

#include <cstdlib>
#include <cstring>

namespace {

// What a close reads of the server's last bytes at most.
constexpr DWORD CloseDrainBytesMax = 64 * 1024;

}  // namespace

CHttpSocket::CHttpSocket(CGatewaySettings* settings, HttpSocketClient* client, HWND window)
    : m_decoder(NULL, NULL)
{
    // During construction virtual calls reach this class's versions, so a derived class has to
    // settle values such as m_reusable itself afterwards.
    Attach(settings, client, window);
    GatewayApp.SetThreadSyncSocket(this);
}

CHttpSocket::~CHttpSocket()
{
    if (m_response != NULL)
        m_response->Release();
    CloseHandle();
}

void CHttpSocket::Attach(CGatewaySettings* settings, HttpSocketClient* client, HWND window)
{
    // Detach clears the client, the window and the send time-out, so it has to come first. With
    // NULL settings the send time-out stays 0.
    Detach();
    m_client = client;
    m_hWnd = window;
    if (settings != NULL) {
        m_receiveTimeout = settings->ReceptionTimeOut;
        m_sendPause = settings->TransmissionPause;
        m_sendTimeout = settings->TransmissionTimeOut;
    }
    m_closeNotified = FALSE;
    m_aborted = FALSE;
    m_decoder.ChunkLine[0] = 0;
    ClearSocketAbort();
}

void CHttpSocket::Detach()
{
    SetResponse(NULL);
    m_client = NULL;
    m_hWnd = NULL;
    m_sendTimeout = 0;
    Init();
}

void CHttpSocket::SetResponse(CServerResponse* response)
{
    // The new reference is taken before the old one is dropped, so passing the current response
    // again cannot destroy it.
    if (response != NULL)
        response->AddRef();
    if (m_response != NULL)
        m_response->Release();
    m_response = response;
    m_header = NULL;
    m_body = NULL;
    if (response != NULL) {
        m_header = response->EnsureContentData();
        m_body = response->EnsureBody();
        if (m_body != NULL) {
            m_body->Owner = m_header;
            m_body->Reset();
        }
    }
    m_decoder.Header = m_header;
    m_decoder.Body = m_body;
}

// m_closeNotified and m_aborted are left alone; Attach clears them, so a mere reset does not hide
// a close already reported.
void CHttpSocket::Init()
{
    m_reusable = TRUE;
    m_closeHandled = FALSE;
    m_closing = FALSE;
    m_pumping = FALSE;
    m_waitingForWrite = FALSE;
    m_shutDown = FALSE;
    m_sendCount = 0;
    m_receiveCount = 0;
    m_lastError = 0;
    m_decoder.Init();
}

int CHttpSocket::ResetForRequest()
{
    Init();
    if (m_header != NULL)
        m_header->Reset();
    if (m_body != NULL)
        m_body->Reset();
    return 1;
}

int CHttpSocket::Receive(void* buffer, int size, DWORD flags)
{
    int Received = MyAsyncSocket::Receive(buffer, size, flags);
    if (Received >= 0)
        m_receiveCount++;
    return Received;
}

void CHttpSocket::OnConnect(int error)
{
    if (m_client != NULL)
        m_client->OnConnect(error);
    m_decoder.ChunkLine[0] = 0;
}

void CHttpSocket::OnSend(int error) { m_waitingForWrite = FALSE; }

void CHttpSocket::OnReceive(int error)
{
    if (m_client == NULL) {
        // A kept connection the server talks on between requests: gone.
        GatewayApp.CloseThreadSocket(NULL, TRUE);
        return;
    }
    m_lastError = 0;
    ReadAvailable();
    if (m_header != NULL && m_header->CloseFlag)
        m_reusable = FALSE;
    // After a 100 Continue the client hears of the final reply only.
    if (m_decoder.ResponsePhase == HttpPhase_Continue && !IsResponseComplete())
        return;
    m_client->OnReceive(error);
}

BOOL CHttpSocket::ReadAvailable()
{
    u_long Pending = 0;
    if (!IOCtl(FIONREAD, &Pending))
        Pending = 0;
    if (Pending == 0) {
        // With the close reported and nothing announced as unread, no more bytes are expected, so
        // the reply ends here whatever its headers promised.
        if (m_closeNotified)
            m_decoder.ResponseComplete = TRUE;
        return m_decoder.ResponseComplete;
    }
    char* Buffer = (char*)malloc((size_t)Pending + 1);
    if (Buffer == NULL) {
        m_lastError = ERROR_OUTOFMEMORY;
        return FALSE;
    }
    int Received = Receive(Buffer, (int)Pending, 0);
    if (Received == -1) {
        free(Buffer);
        // The error is saved before the callback, which could change m_lastError.
        DWORD Error = m_lastError;
        if (m_client != NULL)
            m_client->OnShutdown((int)Error);
        if (Error == WSAECONNRESET)
            return TRUE;
        ShutDown(SD_BOTH);
        return FALSE;
    }
    if (Received > 0)
        ProcessData(Buffer, (DWORD)Received);
    free(Buffer);
    return m_decoder.ResponseComplete;
}

void CHttpSocket::ProcessData(const char* data, DWORD length) { m_decoder.ProcessData(data, length); }

// The decoder's own flag decides first, then a known length, then status 204. A chunked reply is
// left to the decoder. One with neither length nor chunks but with CloseFlag ends with the
// connection: a 200 of that kind stays incomplete until m_shutDown or m_closeNotified is set.
BOOL CHttpSocket::IsResponseComplete()
{
    if (m_decoder.ResponseComplete)
        return TRUE;
    if (!m_decoder.HeadersComplete || m_header == NULL)
        return FALSE;
    if (m_header->IsContentLengthKnown())
        return m_body != NULL && m_body->IsComplete(NULL, 0);
    if (m_header->Status == 204)
        return TRUE;
    if (m_header->Chunked || !m_header->CloseFlag)
        return FALSE;
    return m_shutDown ? TRUE : m_closeNotified;
}

BOOL CHttpSocket::IsCompleteAndReusable()
{
    // A 204 can pass IsResponseComplete on its headers alone, while the result here still depends
    // on the decoder's flag.
    if (IsReusable() && IsResponseComplete())
        return m_decoder.ResponseComplete;
    return FALSE;
}

// Waits up to 10 ms for a message and then handles the queue. Event handlers run inside this call,
// so callers test their flags again afterwards; a non-zero result means quit.
UINT CHttpSocket::PumpOnce()
{
    MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    m_pumping = TRUE;
    UINT Quit = PumpMessagesUntilQuit(NULL);
    m_pumping = FALSE;
    return Quit;
}

void CHttpSocket::FinishBody()
{
    if (m_body != NULL)
        m_body->Close();
}

void CHttpSocket::OnClose(int error)
{
    if (error == WSAECONNABORTED) {
        // The setting turns the error into 0 for the client, but m_shutDown is still set, so the
        // read loop below is skipped.
        if (m_decoder.HeadersComplete &&
            LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"IgnorePostRespCONNABORT", 0) != 0)
            error = 0;
        m_shutDown = TRUE;
    } else if (error != 0) {
        m_shutDown = TRUE;
    }
    m_reusable = FALSE;
    m_closing = TRUE;
    // This is set before the read loop, since ReadAvailable needs it to take an empty socket for
    // the end of the reply.
    m_closeNotified = TRUE;
    if (m_client == NULL) {
        if (!m_closeHandled)
            FinishBody();
        GatewayApp.CloseThreadSocket(this, FALSE);
        return;
    }
    // Pumping below can bring OnClose in again; the flag keeps the read loop and the closing of
    // the body to one run, while the client is told on each call.
    if (!m_closeHandled) {
        m_closeHandled = TRUE;
        if (!m_shutDown && !m_aborted && m_header != NULL && m_body != NULL) {
            // What the server sent before its close may still wait unread.
            DWORD Start = GetTickCount();
            int Failure = 0;
            for (;;) {
                ReadAvailable();
                if (IsResponseComplete())
                    break;
                if (m_lastError != 0) {
                    Failure = (int)m_lastError;
                    break;
                }
                if (PumpOnce() != 0) {
                    Failure = WSAECONNABORTED;
                    break;
                }
                if (m_shutDown) {
                    Failure = WSAECONNRESET;
                    break;
                }
                if (GetTickCount() - Start > m_receiveTimeout) {
                    Failure = WSAETIMEDOUT;
                    break;
                }
            }
            if (Failure != 0) {
                m_shutDown = TRUE;
                error = Failure;
            }
        }
        FinishBody();
    }
    m_client->OnClose(error);
}

int CHttpSocket::Abort()
{
    m_aborted = TRUE;
    shutdown(m_hSocket, SD_BOTH);
    return 1;
}

// m_abortRequested keeps the answer TRUE on later calls, after the thread's request has been
// taken. Without an abort *error is left untouched.
BOOL CHttpSocket::CheckAbort(int* error)
{
    if (TakeSocketAbort(GetCurrentThreadId())) {
        m_abortRequested = TRUE;
        m_shutDown = TRUE;
        shutdown(m_hSocket, SD_BOTH);
    }
    if (m_abortRequested && error != NULL)
        *error = WSAECONNABORTED;
    return m_abortRequested;
}

int CHttpSocket::Create()
{
    // An unusable window gives 0 with m_lastError also 0, so the caller sees a failure without a
    // code.
    if (m_hWnd == NULL || !IsWindow(m_hWnd)) {
        m_lastError = 0;
        return 0;
    }
    sockaddr_in Any = {};
    Any.sin_family = AF_INET;
    Any.sin_addr.s_addr = INADDR_ANY;
    m_hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // WSAAsyncSelect makes the socket non-blocking, which is why Connect and SendAll treat
    // WSAEWOULDBLOCK as normal. The error is read before CloseHandle, which could replace it.
    if (m_hSocket == INVALID_SOCKET ||
        WSAAsyncSelect(m_hSocket, m_hWnd, WM_SOCKET_NOTIFY, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) == SOCKET_ERROR ||
        bind(m_hSocket, (const sockaddr*)&Any, sizeof Any) == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        CloseHandle();
        return 0;
    }
    return 1;
}

// A dotted address is tried first, then the name lookup, and the override last, so an override
// does not replace a name that resolves. gethostbyname blocks the thread. The address comes back
// in network byte order.
BOOL CHttpSocket::ResolveHost(const WCHAR* host, BOOL withOverride, u_long* address)
{
    char Narrow[256];
    if (WideCharToMultiByte(CP_ACP, 0, host, -1, Narrow, sizeof Narrow, NULL, NULL) == 0)
        Narrow[0] = 0;
    *address = inet_addr(Narrow);
    if (*address != INADDR_NONE)
        return TRUE;
    hostent* Found = gethostbyname(Narrow);
    if (Found != NULL && Found->h_addr_list[0] != NULL) {
        memcpy(address, Found->h_addr_list[0], 4);
        return TRUE;
    }
    if (!withOverride)
        return FALSE;
    *address = LookupHostOverride(host);
    return *address != INADDR_NONE && *address != 0;
}

int CHttpSocket::Connect(const WCHAR* host, u_short port)
{
    u_long Address;
    if (!ResolveHost(host, TRUE, &Address)) {
        m_lastError = WSAEINVAL;
        CloseHandle();
        return 0;
    }
    sockaddr_in Peer = {};
    Peer.sin_family = AF_INET;
    Peer.sin_port = htons(port);
    Peer.sin_addr.s_addr = Address;
    if (connect(m_hSocket, (const sockaddr*)&Peer, sizeof Peer) == SOCKET_ERROR) {
        int Error = WSAGetLastError();
        // WSAEWOULDBLOCK means the connect is under way and FD_CONNECT will report the outcome, so
        // a result of 1 does not yet mean connected.
        if (Error != WSAEWOULDBLOCK && Error != WSAEISCONN) {
            CloseHandle();
            m_lastError = (DWORD)Error;
            return 0;
        }
    }
    LONG Timeouts[2] = {Winsock_ReceiveTimeout(), Winsock_SendTimeout()};
    const int Options[2] = {SO_RCVTIMEO, SO_SNDTIMEO};
    // A negative time-out leaves the socket's own setting in place.
    for (int i = 0; i < 2; i++)
        if (Timeouts[i] >= 0)
            setsockopt(m_hSocket, SOL_SOCKET, Options[i], (const char*)&Timeouts[i], sizeof Timeouts[i]);
    return 1;
}

int CHttpSocket::SendAll(const void* data, DWORD length)
{
    const char* At = (const char*)data;
    DWORD Left = length;
    // The send time-out counts from the last bytes that went out, so that
    // retries after each pause do not start it again.
    DWORD Start = 0;
    BOOL Stalled = FALSE;
    while (Left > 0) {
        // Send takes an int, so of 3,000,000,000 bytes the first call offers 2,147,483,647 and
        // later turns the rest.
        int Sent = Send(At, (int)(Left > 0x7fffffff ? 0x7fffffff : Left), 0);
        if (Sent >= 0) {
            At += Sent;
            Left -= (DWORD)Sent;
            Stalled = FALSE;
            continue;
        }
        if (m_lastError != WSAEWOULDBLOCK && WSAGetLastError() != WSAEWOULDBLOCK)
            return 0;
        m_lastError = 0;
        m_waitingForWrite = TRUE;
        DWORD Now = GetTickCount();
        if (!Stalled)
            Start = Now;
        Stalled = TRUE;
        for (;;) {
            if (PumpOnce() != 0) {
                m_lastError = WSAECONNABORTED;
                return 0;
            }
            // This exit returns 0 with no error set, unlike the others in the loop.
            if (m_closeNotified && m_client != NULL && m_client->GetDeferredCloseCount() != 0) {
                m_lastError = 0;
                return 0;
            }
            if (m_shutDown) {
                m_lastError = WSAECONNRESET;
                return 0;
            }
            DWORD Elapsed = GetTickCount() - Start;
            if (Elapsed > m_sendTimeout) {
                m_lastError = WSAETIMEDOUT;
                return 0;
            }
            // A retry comes with the write event, or after m_sendPause without one. With a pause
            // of 50 and a time-out of 200, a send that stays blocked is tried again about every 50
            // ms and fails once more than 200 ms have passed since it first stalled.
            if (GetTickCount() - Now > m_sendPause || !m_waitingForWrite)
                break;
        }
    }
    m_sendCount++;
    return 1;
}

int CHttpSocket::AsyncSelect(LONG events)
{
    if (m_hWnd == NULL)
        return 0;
    if (WSAAsyncSelect(m_hSocket, m_hWnd, WM_SOCKET_NOTIFY, events) == SOCKET_ERROR) {
        m_lastError = (DWORD)WSAGetLastError();
        return 0;
    }
    return 1;
}

// Reading stops when the peer has closed or on an error, which on a non-blocking socket includes
// having nothing to read. Each successful read also raises m_receiveCount.
int CHttpSocket::Drain()
{
    char Block[128];
    int Total = 0;
    for (;;) {
        int Received = Receive(Block, sizeof Block, 0);
        if (Received <= 0)
            return Total;
        Total += Received;
    }
}

void CHttpSocket::Close()
{
    GatewayApp.ReleaseThreadSocket(this);
    if (!m_shutDown && m_hSocket != INVALID_SOCKET) {
        shutdown(m_hSocket, SD_SEND);
        // What is still on its way is read for an orderly close, up to a
        // bound: a server that sends without end is cut off.
        char Block[4096];
        // At 4096 bytes for a full block, the bound of 64 KB is reached after 16 reads. On a
        // non-blocking socket the loop also ends as soon as nothing is waiting.
        for (DWORD Drained = 0; Drained < CloseDrainBytesMax;) {
            int Received = Receive(Block, sizeof Block, 0);
            if (Received <= 0)
                break;
            Drained += (DWORD)Received;
        }
        // Notifications are cancelled while the handle is still valid. m_shutDown then makes a
        // second Close skip this part.
        AsyncSelect(0);
        m_shutDown = TRUE;
    }
    CloseHandle();
    FinishBody();
}
