// The synchronous TLS socket: the tunnel, the handshake, encryption and
// decryption run on the worker thread; the client's thread parses the
// plaintext the worker collected.
#include "gateway/transport/httpsecuresocket.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/http/serverresponse.h"

#include <cstdio>
#include <cstring>

namespace {

// How long the close waits for the rest of a reply with nothing decrypted.
constexpr DWORD CloseReadWaitMs = 200;

}  // namespace

// snprintf returns the length the whole text needs, so 200 or more means it was cut off. The fixed
// text takes 47 characters: with port 443 a host of 149 gives 199 and fits with its terminating
// zero, while a host of 150 gives 200 and is refused with out left empty.
BOOL FormatProxyConnectSync(char (&out)[200], const char* host, int port)
{
    int Written = snprintf(out, sizeof out, "CONNECT %s:%d HTTP/1.0\r\nUser-Agent: LvOstra/4.0\r\n\r\n", host, port);
    if (Written < 0 || (size_t)Written >= sizeof out) {
        out[0] = 0;
        return FALSE;
    }
    return TRUE;
}

CHttpSecureSocketSync::CHttpSecureSocketSync(CGatewaySettings* settings, HttpSocketClient* client, HWND window)
    : CHttpSocketSync(settings, client, window)
{
    m_noErrorDialog = settings != NULL && settings->NoErrorDialog != 0;
}

// The worker calls this class's operations until it ends.
CHttpSecureSocketSync::~CHttpSecureSocketSync() { StopWorker(); }

int CHttpSecureSocketSync::InitTls(CClientRequest* request, DWORD authOptions)
{
    int Done = InitContext(request, &m_lastError);
    m_reusable = FALSE;
    return Done;
}

// CHttpSocket::Init sets m_reusable to TRUE, so the flag is cleared again once the base reset has
// run.
void CHttpSecureSocketSync::Init()
{
    CHttpSocketSync::Init();
    m_reusable = FALSE;
}

void CHttpSecureSocketSync::AfterRequestSent() { PauseForClientCertificate(); }

BOOL CHttpSecureSocketSync::DialogsAllowed() { return !m_noErrorDialog; }

DWORD CHttpSecureSocketSync::ThreadProc()
{
    // The certificate choice may make COM objects and show dialogs.
    CoInitialize(NULL);
    DWORD Result = CHttpSocketSync::ThreadProc();
    CoUninitialize();
    return Result;
}

// The qualified call goes past this class's own SyncSocketSend, so tokens and finished records
// leave without being encrypted again.
BOOL CHttpSecureSocketSync::SendToken(const BYTE* token, DWORD length)
{
    DWORD Sent = 0;
    return CHttpSocketSync::SyncSocketSend(token, length, &Sent) >= 0;
}

int CHttpSecureSocketSync::SendAll(const void* data, DWORD length)
{
    // The context's records go out from the worker as they are.
    if (m_sendingEncrypted)
        return SendToken((const BYTE*)data, length) ? 1 : 0;
    return CHttpSocketSync::SendAll(data, length);
}

// Once the session is established, plaintext goes through the TLS context, and *sent reports the
// plaintext's length, not the size of the records. Before that the bytes go out raw.
HRESULT CHttpSecureSocketSync::SyncSocketSend(const BYTE* data, DWORD length, DWORD* sent)
{
    if (m_sendingEncrypted || m_tlsState < TlsState_Established)
        return CHttpSocketSync::SyncSocketSend(data, length, sent);
    // The context sends its records back through this socket; the flag puts them on the raw path
    // instead of into a second encryption.
    m_sendingEncrypted = TRUE;
    HRESULT Result = m_tls.EncryptAndSend(length, this, data);
    m_sendingEncrypted = FALSE;
    if (Result < 0) {
        if (m_lastError == 0)
            m_lastError = m_tls.GetStatus();
        return Result;
    }
    *sent = length;
    return 0;
}

// While m_decrypting is set, the data is plaintext from the context and is gathered in
// m_receiveBuffer rather than parsed here. A failed append shows in m_lastError alone, since there
// is no return value.
void CHttpSecureSocketSync::ProcessData(const char* data, DWORD length)
{
    if (m_decrypting) {
        if (m_receiveBuffer.Append(length, data) != S_OK)
            m_lastError = ERROR_OUTOFMEMORY;
        return;
    }
    CHttpSocketSync::ProcessData(data, length);
}

void CHttpSecureSocketSync::ResetResponseForTls()
{
    if (m_response != NULL)
        m_response->Reset();
    m_decoder.Init();
}

HRESULT CHttpSecureSocketSync::SendProxyConnectSync()
{
    if (!m_tls.IsProxied())
        return E_INVALIDARG;
    char Text[200];
    // A host too long for the request is refused before anything goes out.
    if (!FormatProxyConnectSync(Text, m_tls.ServerHost(), m_tls.ServerPort())) {
        GatewayApp.Log().Printf("The server's host name is too long for the proxy request");
        m_lastError = WSAENAMETOOLONG;
        return E_INVALIDARG;
    }
    GatewayApp.Log().Printf("Sending message to proxy:\r\n%s", Text);
    DWORD Sent = 0;
    if (CHttpSocketSync::SyncSocketSend((const BYTE*)Text, (DWORD)strlen(Text), &Sent) < 0)
        return E_FAIL;
    BeginTransfer();
    return 0;
}

// The proxy's answer runs through the same decoder and header as a server's reply, hence the reset
// on success. Status 200 alone opens the tunnel; another status, or no header at all, ends in
// TlsError_TunnelRefused.
HRESULT CHttpSecureSocketSync::ReadProxyAnswerSync()
{
    do {
        DWORD Received = 0;
        HRESULT Result = CHttpSocketSync::SyncSocketRecv(&Received);
        if (Result < 0) {
            Notify(FD_CLOSE, m_lastError);
            return Result;
        }
        m_totalReceived += Received;
        CHttpSocketSync::ReadAvailable();
    } while (!m_decoder.HeadersComplete);
    // This discards what followed the headers, such as the text of an error page. In TLS the
    // client speaks first, so the server's handshake has not begun yet.
    Drain();
    char* Text = NULL;
    if (m_header != NULL && m_header->GetTextA(&Text) == S_OK && Text != NULL) {
        GatewayApp.Log().Printf("Received response from proxy:\r\n%s", Text);
        delete[] Text;
    }
    if (m_header != NULL && m_header->Status == 200) {
        ResetResponseForTls();
        m_totalReceived = 0;
        m_receiveCount = 0;
        m_firstSendNotice = FALSE;
        return 0;
    }
    m_tlsState = TlsState_Failed;
    m_lastError = TlsError_TunnelRefused;
    return E_FAIL;
}

HRESULT CHttpSecureSocketSync::StartHandshakeSync() { return StartHandshake(this, TRUE); }

// Returns 0 when bytes were added to m_handshakeData, 1 when none had arrived yet, and a negative
// value on failure.
HRESULT CHttpSecureSocketSync::ReadHandshakeDataSync()
{
    if (AnnouncedBytes(this) == 0) {
        // Nothing yet: a short wait, so the loop does not spin.
        if (WaitReady(1) != 0 && m_lastError != WSAETIMEDOUT)
            return E_FAIL;
        return 1;
    }
    // m_receiveBuffer is just a stopover for the handshake bytes; it is emptied again on the way
    // out so that they are not taken for reply text.
    m_receiveBuffer.SetLength(0);
    DWORD Received = 0;
    HRESULT Result = CHttpSocketSync::SyncSocketRecv(&Received);
    if (Result < 0) {
        m_receiveBuffer.SetLength(0);
        return m_lastError == WSAECONNRESET ? E_UNEXPECTED : E_FAIL;
    }
    if (m_handshakeData.Append(m_receiveBuffer.Length, m_receiveBuffer.Data) != S_OK) {
        m_lastError = ERROR_OUTOFMEMORY;
        Result = E_FAIL;
    }
    m_receiveBuffer.SetLength(0);
    return Result < 0 ? Result : 0;
}

HRESULT CHttpSecureSocketSync::DoConnect()
{
    HRESULT Result = CHttpSocketSync::DoConnect();
    if (Result < 0)
        return Result;
    if (m_tlsState == TlsState_Tunnel) {
        if (SendProxyConnectSync() < 0) {
            m_tlsState = TlsState_Failed;
            // The name-length error is more exact than the general code, so it is kept.
            if (m_lastError != WSAENAMETOOLONG)
                m_lastError = TlsError_TunnelNotSent;
            return E_FAIL;
        }
        if (ReadProxyAnswerSync() < 0) {
            m_tlsState = TlsState_Failed;
            m_lastError = TlsError_TunnelRefused;
            return E_FAIL;
        }
        m_tlsState = TlsState_Start;
    }
    if (StartHandshakeSync() < 0) {
        m_tlsState = TlsState_Failed;
        m_lastError = TlsError_HandshakeNotStarted;
        return E_FAIL;
    }
    m_tlsState = TlsState_Handshake;
    // StartHandshakeSync has made the opening move, so the server's answer has to be read before
    // the next step.
    return RunHandshakeSync(TRUE);
}

// The limit covers the whole handshake, not each read. The unsigned subtraction survives a wrap of
// the tick counter: from 0xFFFFFF00 to 0x100 it gives 0x200, that is 512 ms.
HRESULT CHttpSecureSocketSync::RunHandshakeSync(BOOL readFirst)
{
    DWORD Start = GetTickCount();
    for (int Pass = 0; GetTickCount() - Start <= m_receiveTimeout; Pass++) {
        if (StopSignalled()) {
            m_lastError = WSAECONNABORTED;
            return E_ABORT;
        }
        if (readFirst || Pass > 0) {
            HRESULT Read = ReadHandshakeDataSync();
            if (Read == 1)
                continue;
            if (Read < 0)
                return Read;
        }
        // Steps 2 and 3 go round again at once, 1 does so after the response reset, 0 ends the
        // handshake, and a negative value fails it.
        int Step = ContinueHandshake(this, TRUE);
        if (Step == 3 || Step == 2)
            continue;
        // A new handshake inside a reply keeps what the reply brought so far.
        if (!m_renegotiating)
            ResetResponseForTls();
        if (Step == 1)
            continue;
        if (Step == 0) {
            // The last handshake read may have brought application data along; it is decrypted
            // before the session counts as established.
            m_decrypting = TRUE;
            HRESULT Pending = m_tls.DecryptPending(this);
            m_decrypting = FALSE;
            // The server is judged after every handshake, and must not change.
            if (Pending >= 0 && m_tls.VerifyServerCertificate() == 0) {
                m_tlsState = TlsState_Established;
                return 0;
            }
        }
        m_tlsState = TlsState_Failed;
        m_lastError = m_tls.GetStatus() != 0 ? m_tls.GetStatus() : (DWORD)TlsError_Handshake;
        return Step < 0 ? Step : E_FAIL;
    }
    m_lastError = WSAETIMEDOUT;
    return E_ABORT;
}

// Returns 0 after a read, which adds no plaintext if the server closed, 1 when there is nothing to
// deliver yet, SchannelRead_Renegotiate, or a negative value on failure. An idle call takes about
// 20 ms: 10 in select and 10 on m_stop.
HRESULT CHttpSecureSocketSync::RecvAndDecrypt()
{
    u_long Pending = 0;
    if (!IOCtl(FIONREAD, &Pending))
        Pending = 0;
    // Bytes the context already holds no longer count in FIONREAD; without the second test they
    // could sit unread while the socket is quiet.
    BOOL Readable = Pending > 0 || m_tls.PendingLength() > 0;
    if (!Readable)
        Readable = WaitReadyBriefly();
    if (!Readable) {
        if (GetTickCount() - m_lastReceiveTime > m_receiveTimeout) {
            m_lastError = WSAETIMEDOUT;
            return E_ABORT;
        }
        if (WaitForSingleObject(m_stop, 10) == WAIT_OBJECT_0) {
            m_lastError = WSAECONNABORTED;
            return E_ABORT;
        }
        return 1;
    }
    DWORD Before = m_receiveBuffer.Length;
    m_decrypting = TRUE;
    int Result = m_tls.ReadAndDecrypt(this);
    m_decrypting = FALSE;
    if (Result == 0 && m_receiveBuffer.Length > Before)
        m_receiveCount++;
    return Result;
}

BOOL CHttpSecureSocketSync::WaitReadyBriefly()
{
    fd_set Set;
    FD_ZERO(&Set);
    FD_SET(m_hSocket, &Set);
    // 10000 microseconds are 10 ms. An error from select is -1 and so counts as not readable.
    timeval Wait = {0, 10000};
    return select(0, &Set, NULL, NULL, &Wait) > 0;
}

HRESULT CHttpSecureSocketSync::SyncSocketRecv(DWORD* received)
{
    // A receive made during decryption or before the session stands has to yield raw bytes;
    // decrypting here would nest.
    if (m_decrypting || m_tlsState < TlsState_Established)
        return CHttpSocketSync::SyncSocketRecv(received);
    for (;;) {
        HRESULT Result = RecvAndDecrypt();
        if (Result == 0) {
            // Nothing at all when the server closed, as a plain socket says it.
            *received = m_receiveBuffer.Length;
            return 0;
        }
        if (Result == SchannelRead_Renegotiate) {
            GatewayApp.Log().Printf("Server requested renegotiation");
            if (RenegotiateSync() == 0) {
                // With nothing gathered, a result of 0 bytes would look like a closed connection,
                // so the loop reads on. Otherwise the length covers everything in the buffer,
                // including what earlier passes gathered.
                if (m_receiveBuffer.Length == 0)
                    continue;
                *received = m_receiveBuffer.Length;
                return 0;
            }
            m_tlsState = TlsState_Failed;
            return E_FAIL;
        }
        if (Result == 1) {
            if (m_receiveBuffer.Length > 0) {
                *received = m_receiveBuffer.Length;
                return 0;
            }
            continue;
        }
        m_lastError = m_tls.GetStatus() != 0 ? m_tls.GetStatus() : m_lastError;
        return Result;
    }
}

// Setting the state back to Handshake keeps sends and receives raw until RunHandshakeSync restores
// Established.
HRESULT CHttpSecureSocketSync::RenegotiateSync()
{
    m_renegotiating = TRUE;
    m_renegotiated = FALSE;
    m_tlsState = TlsState_Handshake;
    // The first step runs over what the server's request left held.
    HRESULT Result = RunHandshakeSync(FALSE);
    m_renegotiating = FALSE;
    m_renegotiated = Result == 0;
    return Result;
}

HRESULT CHttpSecureSocketSync::DoClose()
{
    if (m_lastError == 0 && m_tlsState == TlsState_Established && !m_abortRequested && !m_aborted) {
        DWORD Start = GetTickCount();
        while (!IsResponseComplete()) {
            m_receiveBuffer.SetLength(0);
            HRESULT Result = RecvAndDecrypt();
            if (Result == 0 && m_receiveBuffer.Length > 0) {
                CHttpSocketSync::ProcessData((const char*)m_receiveBuffer.Data, m_receiveBuffer.Length);
                Start = GetTickCount();
                continue;
            }
            // The 200 ms count from the last plaintext, as Start moves with each piece. While the
            // headers are incomplete, the first read that brings nothing ends the wait.
            if (Result < 0 || !m_decoder.HeadersComplete || GetTickCount() - Start > CloseReadWaitMs)
                break;
        }
        m_receiveBuffer.SetLength(0);
        if (IsResponseComplete()) {
            // The TLS shutdown goes out after a complete reply only, and the flag lets its record
            // leave without being encrypted again.
            m_tlsState = TlsState_Closed;
            m_sendingEncrypted = TRUE;
            m_tls.Shutdown(this);
            m_sendingEncrypted = FALSE;
        }
    }
    m_closeStarted = TRUE;
    return CHttpSocketSync::DoClose();
}
