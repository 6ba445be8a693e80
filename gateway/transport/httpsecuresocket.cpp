// The asynchronous TLS socket: every step runs on the client's thread,
// driven by the socket's window messages.
#include "gateway/transport/httpsecuresocket.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/http/serverresponse.h"

#include "support/regkey.h"
#include "support/wstring.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

TunnelAuthSessionFactory TunnelSessions = NULL;

// Client bit of AuthOptions that allows the certificate choice where dialogs are off.
constexpr DWORD AuthOption_CertificateChoice = 0x200;

}  // namespace

void SetTunnelAuthSessionFactory(TunnelAuthSessionFactory factory) { TunnelSessions = factory; }

TunnelAuthSession* CreateTunnelAuthSession(DWORD authOptions)
{
    // A factory set beforehand replaces the built-in session for tunnels created from then on;
    // setting NULL brings the built-in one back.
    return TunnelSessions != NULL ? TunnelSessions(authOptions) : NewProxyTunnelSession(authOptions);
}

CHttpSecureSocket::CHttpSecureSocket(CGatewaySettings* settings, HttpSocketClient* client, HWND window)
    : CHttpSocket(settings, client, window)
{
    // Without settings, dialogs stay allowed.
    m_noErrorDialog = settings != NULL && settings->NoErrorDialog != 0;
}

CHttpSecureSocket::~CHttpSecureSocket() { delete m_proxySession; }

int TlsHandshake::InitContext(CClientRequest* request, DWORD* lastError)
{
    if (!m_tls.Init(request)) {
        *lastError = m_tls.GetStatus();
        return 0;
    }
    // A host cut short on its way into the context would name another server.
    const WCHAR* Url = request->Url.GetText();
    const WCHAR* Host = Url != NULL ? wcsstr(Url, u"://") : NULL;
    size_t HostLength = 0;
    if (Host != NULL)
        for (Host += 3; Host[HostLength] != 0 && Host[HostLength] != u'/' && Host[HostLength] != u':'; HostLength++) {
        }
    if (m_tls.ServerHost() == NULL || strlen(m_tls.ServerHost()) < HostLength) {
        GatewayApp.Log().Printf("The server's host name is too long");
        *lastError = WSAENAMETOOLONG;
        return 0;
    }
    if (m_tls.CertificateSettings() != NULL)
        GatewayApp.Log().Printf("Registered a preselected SSL client certificate with SSP.");
    // The first state decides what OnConnect does once the plain connection stands: ask the proxy
    // for a tunnel, or start the handshake directly.
    m_tlsState = m_tls.IsProxied() ? TlsState_Tunnel : TlsState_Start;
    return 1;
}

void TlsHandshake::PauseForClientCertificate()
{
    // The pause is in milliseconds, 500 when the registry has no value, and applies only with
    // certificate settings present.
    if (m_tls.CertificateSettings() != NULL)
        Sleep(LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"ClientCertPause", 500));
}

int CHttpSecureSocket::InitTls(CClientRequest* request, DWORD authOptions)
{
    m_authOptions = authOptions;
    return InitContext(request, &m_lastError);
}

void CHttpSecureSocket::AfterRequestSent() { PauseForClientCertificate(); }

BOOL CHttpSecureSocket::DialogsAllowed() { return !m_noErrorDialog || (m_authOptions & AuthOption_CertificateChoice); }

// Names the base class so that the token goes out as given, past the encryption in this class's
// SendAll.
BOOL CHttpSecureSocket::SendToken(const BYTE* token, DWORD length) { return CHttpSocket::SendAll(token, length); }

int CHttpSecureSocket::SendAll(const void* data, DWORD length)
{
    // Before the session is established bytes go out plain. The flag covers calls that come back
    // here while m_tls is sending through this socket; without it, finished records would be
    // encrypted again.
    if (m_sendingEncrypted || m_tlsState < TlsState_Established)
        return CHttpSocket::SendAll(data, length);
    m_sendingEncrypted = TRUE;
    HRESULT Result = m_tls.EncryptAndSend(length, this, (const BYTE*)data);
    m_sendingEncrypted = FALSE;
    // A Winsock error already stored says more about the failure than the context's status, so it
    // is kept.
    if (Result < 0 && m_lastError == 0)
        m_lastError = m_tls.GetStatus();
    return Result >= 0 ? 1 : 0;
}

void CHttpSecureSocket::ProcessData(const char* data, DWORD length)
{
    m_receiveCount++;
    CHttpSocket::ProcessData(data, length);
}

// Returns 0 when the request was sent, E_INVALIDARG without a proxy, E_ABORT when the session
// yields no credentials and E_FAIL when sending fails.
HRESULT CHttpSecureSocket::SendProxyConnect()
{
    if (!m_tls.IsProxied())
        return E_INVALIDARG;
    GatewayLog& Log = GatewayApp.Log();
    WString Agent;
    char NarrowAgent[128] = "";
    if (Agent.LoadModuleResourceText(2436))
        WideCharToMultiByte(CP_ACP, 0, Agent.GetText(), -1, NarrowAgent, sizeof NarrowAgent, NULL, NULL);
    // A proxy closes an HTTP/1.0 connection that does not ask to be kept,
    // even after a challenge; NTLM's answer must come on the challenged one.
    std::string Text = "CONNECT " + std::string(m_tls.ServerHost()) + ":" + std::to_string(m_tls.ServerPort()) +
                       " HTTP/1.0\r\nUser-Agent: " + NarrowAgent + "\r\nProxy-Connection: Keep-Alive\r\n";
    // The session is made only after a challenge, so the first CONNECT carries no credentials.
    if (m_proxySession != NULL) {
        Log.Printf("Generating challenge response");
        std::string Value;
        if (m_proxySession->GetAuthorization(Value) < 0) {
            Log.Printf(" Failed to obtain credentials: ErrorCode=%d", (int)m_proxySession->Error());
            return E_ABORT;
        }
        Text += "Proxy-Authorization: " + Value + "\r\n";
    }
    Text += "\r\n";
    // The log hides the value of a Proxy-Authorization line.
    Log.Printf("Sending message to proxy:\r\n%s", Text.c_str());
    return CHttpSocket::SendAll(Text.data(), (DWORD)Text.size()) ? 0 : E_FAIL;
}

// Collects raw handshake bytes in m_handshakeData, away from the HTTP decoder. Returns 0 after a
// read, 1 when nothing is announced, E_UNEXPECTED on a connection reset and E_FAIL on other
// errors. The caller treats 0 and 1 alike, since bytes already held may be enough for the next
// step.
HRESULT CHttpSecureSocket::ReadHandshakeData()
{
    u_long Pending = AnnouncedBytes(this);
    if (Pending == 0)
        return 1;
    char* Block = (char*)calloc(1, (size_t)Pending + 1);
    if (Block == NULL) {
        m_lastError = ERROR_OUTOFMEMORY;
        return E_FAIL;
    }
    int Received = MyAsyncSocket::Receive(Block, (int)Pending, 0);
    if (Received == -1) {
        free(Block);
        return m_lastError == WSAECONNRESET ? E_UNEXPECTED : E_FAIL;
    }
    HRESULT Result = 0;
    if (Received > 0) {
        m_receiveCount++;
        if (m_handshakeData.Append((DWORD)Received, Block) != S_OK) {
            m_lastError = ERROR_OUTOFMEMORY;
            Result = E_FAIL;
        }
    }
    free(Block);
    return Result;
}

// Discards what the decoder and response took in before the session, so that the proxy's answer is
// not mistaken for the server's reply.
void CHttpSecureSocket::ResetResponseForTls()
{
    if (m_response != NULL)
        m_response->Reset();
    m_decoder.Init();
}

void CHttpSecureSocket::Fail(int error)
{
    m_tlsState = TlsState_Failed;
    if (m_client != NULL)
        m_client->OnReceive(error);
}

// Runs once for the plain connection and, behind a proxy, again from ReceiveProxyAnswer with the
// state moved to TlsState_Start. The client is not told of success at either point;
// ReceiveHandshake does that by calling the base class.
void CHttpSecureSocket::OnConnect(int error)
{
    if (error == 0 && m_tlsState == TlsState_Tunnel) {
        if (SendProxyConnect() < 0) {
            m_tlsState = TlsState_Failed;
            CHttpSocket::OnConnect(TlsError_TunnelNotSent);
        }
        return;
    }
    if (error == 0 && m_tlsState == TlsState_Start) {
        // Set before the first token goes out, so that the server's answer is routed to
        // ReceiveHandshake.
        m_tlsState = TlsState_Handshake;
        if (StartHandshake(this, FALSE) < 0) {
            m_tlsState = TlsState_Failed;
            CHttpSocket::OnConnect(TlsError_HandshakeNotStarted);
        }
        return;
    }
    CHttpSocket::OnConnect(error);
}

void CHttpSecureSocket::OnReceive(int error)
{
    // OnClose reads the remaining data itself once it has set this flag.
    if (m_closing)
        return;
    if (error != 0) {
        m_tlsState = TlsState_Failed;
        m_lastError = (DWORD)error;
        if (m_client != NULL)
            m_client->OnReceive(error);
        return;
    }
    if (m_client == NULL) {
        CHttpSocket::OnReceive(error);
        return;
    }
    // Cleared so that an error found after the read belongs to this read.
    m_lastError = 0;
    switch (m_tlsState) {
    case TlsState_Closed:
    case TlsState_Failed:
        Drain();
        return;
    case TlsState_Established: {
        ReadAvailable();
        if (m_header != NULL && m_header->CloseFlag)
            m_reusable = FALSE;
        int Reported = 0;
        if (m_lastError != 0) {
            ShutDown(SD_BOTH);
            Reported = TlsError_Receive;
        }
        // A renegotiation begun by the read leaves the state at TlsState_Handshake; the client
        // then hears nothing until ReceiveHandshake has finished it. A read error is reported in
        // whatever state it left.
        if (m_tlsState == TlsState_Established || Reported != 0)
            m_client->OnReceive(Reported);
        return;
    }
    case TlsState_Tunnel:
        ReceiveProxyAnswer();
        return;
    default:
        ReceiveHandshake();
        return;
    }
}

void CHttpSecureSocket::ReceiveProxyAnswer()
{
    GatewayLog& Log = GatewayApp.Log();
    CHttpSocket::ReadAvailable();
    if (!m_decoder.HeadersComplete && !m_decoder.ResponseComplete)
        return;
    // With a known length the body must be complete first: the next CONNECT uses the same
    // connection, and leftover body bytes would be read as the start of its answer.
    if (m_header != NULL && m_header->IsContentLengthKnown() && !m_decoder.ResponseComplete &&
        !(m_body != NULL && m_body->IsComplete(NULL, 0)))
        return;
    Drain();
    char* Text = NULL;
    if (m_header != NULL && m_header->GetTextA(&Text) == S_OK && Text != NULL) {
        Log.Printf("Received response from proxy:\r\n%s", Text);
        delete[] Text;
    }
    DWORD Status = m_header != NULL ? m_header->Status : 0;
    if (Status == 200) {
        ResetResponseForTls();
        m_receiveCount = 0;
        m_tlsState = TlsState_Start;
        // With the state now TlsState_Start this begins the handshake through the tunnel, as if
        // the server had just been connected.
        OnConnect(0);
        return;
    }
    std::string Challenge;
    // Status is 0 without a header, so 407 implies m_header is there. The scheme is compared
    // without case, and only its first four characters.
    if (Status == 407 && m_header->GetValue("Proxy-Authenticate", Challenge) == S_OK &&
        strncasecmp(Challenge.c_str(), "NTLM", 4) == 0) {
        Log.Printf("Challenge: %s", Challenge.c_str());
        // The session is kept from one 407 to the next, because NTLM needs several rounds with the
        // same state. A challenge it does not take ends the exchange in TlsError_TunnelRefused.
        if (m_proxySession == NULL) {
            m_proxySession = CreateTunnelAuthSession(m_authOptions);
            if (m_proxySession != NULL && !m_proxySession->InitForProxy(m_tls.ProxyHost(), m_tls.ProxyPort())) {
                delete m_proxySession;
                m_proxySession = NULL;
            }
        }
        if (m_proxySession != NULL && m_proxySession->TakeChallenge(Challenge)) {
            ResetResponseForTls();
            m_receiveCount = 0;
            m_sendCount = 0;
            if (SendProxyConnect() == 0)
                return;
        }
    }
    Fail(TlsError_TunnelRefused);
}

void CHttpSecureSocket::ReceiveHandshake()
{
    // The tunnel stands once handshake bytes arrive, so its credentials session is finished; for a
    // direct connection this deletes NULL.
    delete m_proxySession;
    m_proxySession = NULL;
    HRESULT Read = ReadHandshakeData();
    // A failed read becomes the result itself and ends at Fail below, without running a step.
    int Result = Read < 0 ? Read : ContinueHandshake(this, FALSE);
    if (Result == 3 || Result == 2)
        return;
    // A new handshake inside a reply keeps what the reply brought so far.
    if (!m_renegotiating)
        ResetResponseForTls();
    if (Result == 1)
        return;
    // Application data may arrive together with the last handshake message and is decrypted here.
    // The response reset has to come before this, or it would wipe that data.
    if (Result == 0 && m_tls.DecryptPending(this) >= 0) {
        // The server is judged again after a new handshake, and must not change.
        if (m_renegotiating && m_tls.VerifyServerCertificate() == 0) {
            m_renegotiating = FALSE;
            m_applicationData = TRUE;
            m_tlsState = TlsState_Established;
            // The client is called only for a complete reply, or for one whose headers are in and
            // whose length is unknown; otherwise later data will bring the call.
            if (!IsResponseComplete() && (m_header->IsContentLengthKnown() || !m_decoder.HeadersComplete))
                return;
            m_client->OnReceive(0);
            return;
        }
        if (!m_renegotiating && m_tls.VerifyServerCertificate() == 0) {
            m_tlsState = TlsState_Established;
            m_applicationData = TRUE;
            CHttpSocket::OnConnect(0);
            // Handshake bytes were counted too; the count starts afresh for the reply.
            m_receiveCount = 0;
            return;
        }
    }
    // A status of 0 means the context has nothing to report, so an error left by ReadHandshakeData
    // stays.
    if (m_tls.GetStatus() != 0)
        m_lastError = m_tls.GetStatus();
    Fail(TlsError_Handshake);
}

BOOL CHttpSecureSocket::ReadAvailable()
{
    if (m_tlsState < TlsState_Established)
        return CHttpSocket::ReadAvailable();
    int Result = m_tls.ReadAndDecrypt(this);
    // More is to come, so a completion noted earlier is withdrawn and the caller keeps waiting.
    if (Result == SchannelRead_More) {
        m_decoder.ResponseComplete = FALSE;
    } else if (Result == SchannelRead_Renegotiate) {
        GatewayApp.Log().Printf("Server requested renegotiation");
        m_applicationData = FALSE;
        // Further notifications now go to ReceiveHandshake. The step below runs at once because
        // the server's message may already be held, and no new notification need follow for it. A
        // positive result leaves this state in place to wait for more bytes.
        m_tlsState = TlsState_Handshake;
        m_renegotiating = TRUE;
        int Step = ContinueHandshake(this, FALSE);
        if (Step == 0) {
            // The new handshake ended on what was held already.
            m_renegotiating = FALSE;
            if (m_tls.VerifyServerCertificate() != 0) {
                m_tlsState = TlsState_Failed;
                m_lastError = m_tls.GetStatus();
                return m_decoder.ResponseComplete;
            }
            m_applicationData = TRUE;
            m_tlsState = TlsState_Established;
            if (m_tls.DecryptPending(this) < 0)
                m_lastError = m_tls.GetStatus();
        } else if (Step < 0) {
            m_tlsState = TlsState_Failed;
            m_lastError = m_tls.GetStatus();
        }
    } else if (Result < 0) {
        m_lastError = m_tls.GetStatus();
    }
    return m_decoder.ResponseComplete;
}

void CHttpSecureSocket::OnClose(int error)
{
    if (m_closeNotified)
        return;
    m_closing = TRUE;
    if (error == 0 && m_tlsState < TlsState_Closed && !m_aborted && !m_abortRequested &&
        m_tlsState == TlsState_Established) {
        DWORD Start = GetTickCount();
        // Takes in what the peer sent before closing. The loop ends when nothing is pending, when
        // the read returns anything but 0 or SchannelRead_More, or after m_receiveTimeout
        // milliseconds. The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0
        // to 0x10 is 32 ms.
        for (;;) {
            int Result = m_tls.ReadAndDecrypt(this);
            if (Result != 0 && Result != SchannelRead_More)
                break;
            u_long Pending = 0;
            if (!IOCtl(FIONREAD, &Pending) || Pending == 0)
                break;
            if (GetTickCount() - Start > m_receiveTimeout) {
                error = WSAETIMEDOUT;
                break;
            }
        }
    }
    // A reply of unknown length ends with the connection, so complete headers are enough for an
    // orderly end. A reply cut short of its known length stays established and becomes
    // TlsError_UnorderedClose below.
    if (error == 0 && m_tlsState == TlsState_Established &&
        (IsResponseComplete() || (m_header != NULL && !m_header->IsContentLengthKnown() && m_decoder.HeadersComplete)))
        CloseNotify();
    if (m_tlsState != TlsState_Closed && error == 0)
        error = TlsError_UnorderedClose;
    CHttpSocket::OnClose(error);
}

void CHttpSecureSocket::CloseNotify()
{
    m_tlsState = TlsState_Closed;
    // TlsState_Closed ranks above TlsState_Established, so without the flag SendAll would encrypt
    // what Shutdown sends through it.
    m_sendingEncrypted = TRUE;
    m_tls.Shutdown(this);
    m_sendingEncrypted = FALSE;
}

void CHttpSecureSocket::Close()
{
    // A connection closed after a whole reply ends its session in order.
    if (m_tlsState == TlsState_Established && !m_shutDown && m_hSocket != INVALID_SOCKET && IsResponseComplete())
        CloseNotify();
    CHttpSocket::Close();
}

BOOL CHttpSecureSocket::IsReusable()
{
    // After the session has ended m_reusable decides, which OnReceive clears when the reply's
    // header has CloseFlag set; before that only m_closeNotified counts.
    if (m_tlsState == TlsState_Closed || m_tlsState == TlsState_Failed)
        return m_reusable;
    return !m_closeNotified;
}
