// Host lookup and connecting: the address from the request, a dotted
// host, the hosts key or the remembered connection, else a lookup whose
// reply comes as WM_USER+125 under a 120-second watch; the choice of the
// socket class; reuse of the thread's kept connection.
#include "gateway/client/httpclient.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/transport/httpsecuresocket.h"
#include "gateway/transport/httpsecuresocketexternal.h"
#include "gateway/transport/httpsocketsync.h"
#include "gateway/http/serverresponse.h"

#include "gateway/base/socketmodule.h"

#include "winsock/winsock.h"

#include "support/texthelpers.h"

#include <cstdio>
#include <mutex>

namespace {

// Room for the hostent itself and for the names and address list its pointers lead to, all of
// which Winsock writes into this one block.
constexpr int LookupBufferSize = 1024;
constexpr DWORD LookupLimitMs = 120000;

// The remembered connection of the module.
struct Remembered {
    // Guards the three fields below. The CachedConnection methods hold it for their whole body, so
    // port, host and address are read and replaced as one set.
    std::mutex Lock;
    int Port = 0;
    std::u16string Host;
    // Empty means nothing usable is remembered: ApplyTo then fails even when port and host match.
    std::u16string Address;
} Connection;

// The address of a dotted text, INADDR_NONE for any other.
u_long DottedAddress(const WCHAR* text)
{
    return text != NULL && *text != 0 ? inet_addr(Wide_ToNarrow(text, CP_ACP).c_str()) : INADDR_NONE;
}

// Digits and dots only, an optional leading sign allowed.
BOOL IsNumericHost(const WCHAR* text)
{
    // Tests the characters, not the form: "1.2.3.4.5" passes and is left for inet_addr to turn
    // down, which is why StartHostLookup asks both.
    if (text == NULL || *text == 0)
        return FALSE;
    if (*text == u'+' || *text == u'-')
        text++;
    for (; *text != 0; text++)
        if ((*text < u'0' || *text > u'9') && *text != u'.')
            return FALSE;
    return TRUE;
}

// The address is in network byte order, as inet_addr and the hostent give it. inet_ntoa returns a
// per-thread buffer that the next Winsock call may overwrite, so the text is taken at once.
void DottedText(u_long address, WString& out)
{
    in_addr In;
    In.s_addr = address;
    out.AssignAnsi(inet_ntoa(In));
}

}  // namespace

// One connection is remembered for the whole module, so a second host or port displaces the first.
// Null texts are stored as empty ones.
void CachedConnection::Assign(int port, const WCHAR* host, const WCHAR* address)
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    Connection.Port = port;
    Connection.Host = host != NULL ? host : u"";
    Connection.Address = address != NULL ? address : u"";
}

// The host is compared exactly, including case, and a null host matches nothing.
BOOL CachedConnection::Matches(int port, const WCHAR* host)
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    return Connection.Port == port && host != NULL && Connection.Host == host;
}

// On a mismatch the caller's address stays as it was, and StartHostLookup goes on to a real
// lookup.
BOOL CachedConnection::ApplyTo(int port, const WCHAR* host, WString& address)
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    if (Connection.Port != port || host == NULL || Connection.Host != host || Connection.Address.empty())
        return FALSE;
    return address.Assign(Connection.Address.c_str());
}

void CachedConnection::Reset()
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    Connection.Port = 0;
    Connection.Host.clear();
    Connection.Address.clear();
}

// Returns 1 when the address is already at hand, 0 when a lookup is running and its reply or the
// timer will carry on, and E_FAIL with m_code set when none could be started.
int CHttpClient::StartHostLookup()
{
    if (DottedAddress(WString_Text(m_request->Address)) != INADDR_NONE)
        return 1;
    // inet_addr alone would also read hexadecimal parts such as "0x7F.1"; the character test keeps
    // such names for the lookup.
    if (IsNumericHost(WString_Text(m_request->Host)) && DottedAddress(WString_Text(m_request->Host)) != INADDR_NONE) {
        m_request->Address.Assign(m_request->Host.GetText());
        return 1;
    }
    u_long Address = LookupHostOverride(WString_Text(m_request->Host));
    // Both 0 and INADDR_NONE mean that there is no override for this host.
    if (Address != 0 && Address != INADDR_NONE) {
        DottedText(Address, m_request->Address);
        if (!m_request->Address.IsEmpty())
            return 1;
    }
    if (CachedConnection::ApplyTo(m_request->Port, WString_Text(m_request->Host), m_request->Address))
        return 1;
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Querying IP");
    // The buffer has to outlive this call, because Winsock fills it when the lookup ends. The
    // reply, a cancel and a failed start each release it through FreeHostLookupBuffer.
    m_lookupBuffer = new (std::nothrow) char[LookupBufferSize];
    if (m_lookupBuffer == NULL) {
        m_code = ERROR_NOT_ENOUGH_MEMORY;
        return E_FAIL;
    }
    {
        std::lock_guard<std::mutex> Guard(m_lookupLock);
        // Raised before the call, since the reply can be handled before the returned handle is
        // stored. OnHostResolved then just notes the reply and leaves it to this method.
        m_lookupStarting = true;
        m_earlyReply = false;
    }
    HANDLE Handle = WSAAsyncGetHostByName(m_window, HttpClient_HostMessage,
                                          Wide_ToNarrow(WString_Text(m_request->Host), CP_ACP).c_str(), m_lookupBuffer,
                                          LookupBufferSize);
    bool Early;
    DWORD EarlyStatus;
    {
        std::lock_guard<std::mutex> Guard(m_lookupLock);
        m_lookupHandle = Handle;
        m_lookupStarting = false;
        // An early reply counts only when it carries the handle just returned; one left over from
        // another lookup is dropped.
        Early = m_earlyReply && m_earlyHandle == Handle;
        EarlyStatus = m_earlyStatus;
        m_earlyReply = false;
    }
    Log.Printf("Obtained query handle: 0x%X", (DWORD)(ULONG_PTR)Handle);
    if (Handle == NULL) {
        m_code = WSAGetLastError();
        FreeHostLookupBuffer();
        return E_FAIL;
    }
    m_lookupStartTick = GetTickCount();
    // Every 250 ms OnHostLookupTimer checks for a cancel and for the time limit. The timer is
    // started before the early reply is posted again, so OnHostResolved finds it running and can
    // stop it.
    SetTimer(m_window, HttpClient_HostLookupTimer, 250, TimerProc);
    // The reply that came first goes to the window again, now for its handle.
    if (Early)
        PostMessageW(m_window, HttpClient_HostMessage, (WPARAM)Handle, (LPARAM)EarlyStatus);
    return 0;
}

// Ends the lookup: stores and remembers the address, then posts the open step, or sets the error
// and posts the cancel step.
void CHttpClient::OnHostResolved(HANDLE handle, DWORD status)
{
    {
        std::lock_guard<std::mutex> Guard(m_lookupLock);
        if (m_lookupStarting) {
            m_earlyReply = true;
            m_earlyHandle = handle;
            m_earlyStatus = status;
            return;
        }
    }
    KillTimer(m_window, HttpClient_HostLookupTimer);
    GatewayLog& Log = GatewayApp.Log();
    // Winsock puts the error in the high word and the buffer length in the low one: 0x2AF90000
    // gives 0x2AF9, which is 11001, and 0 means success.
    int Error = (int)(status >> 16);
    if (Error == 0 && handle == m_lookupHandle && m_lookupBuffer != NULL) {
        const hostent* Entry = (const hostent*)m_lookupBuffer;
        u_long Address = 0;
        // Takes the first address of the list; any further ones are not kept. The list holds char
        // pointers, so the four bytes are copied rather than read through a cast.
        memcpy(&Address, Entry->h_addr_list[0], sizeof Address);
        DottedText(Address, m_request->Address);
        Log.PrintfW(u"Obtained IP: %s", m_request->Address.GetText());
        // Lets the next StartHostLookup for the same port and host finish without a query.
        CachedConnection::Assign(m_request->Port, m_request->Host.GetText(), m_request->Address.GetText());
    }
    m_lookupHandle = NULL;
    FreeHostLookupBuffer();
    if (Error == 0) {
        Log.PrintfW(u"Obtained IP addr as %s", m_request->Address.GetText());
        PostStep(HttpStep_Open);
        return;
    }
    SetKind(HttpKind_Winsock, Error);
    if (Log.IsEnabled()) {
        WString Text;
        // An error with no string of its own is logged as its number.
        UINT Id = LvErrorToStringId(Error);
        if (Id == 0 || !Text.LoadModuleResourceText(Id))
            Text.Format(u"%d", Error);
        Log.PrintfW(u"Could not get IP - Winsock error %s", Text.GetText());
    }
    PostStep(HttpStep_Cancel);
}

void CHttpClient::OnHostLookupTimer()
{
    GatewayLog& Log = GatewayApp.Log();
    // A tick that was already queued when the lookup ended finds no handle, and just makes sure
    // the timer's work is cleared up.
    if (m_lookupHandle == NULL) {
        CancelHostLookup();
        return;
    }
    // The unsigned difference stays right when the tick count wraps: a start at 0xFFFFFF00 and a
    // tick at 0x00000100 give 0x200, or 512 ms. The limit is tested first, so a lookup both late
    // and cancelled is reported as timed out.
    if (GetTickCount() - m_lookupStartTick >= LookupLimitMs) {
        Log.Printf("AsyncGetHost timed out");
        SetKind(HttpKind_Winsock, 10060);
    } else if (m_cancel != 0) {
        Log.Printf("AsyncGetHost canceled by user");
        SetKind(HttpKind_Cancelled, 0);
    } else {
        return;
    }
    CancelHostLookup();
    PostStep(HttpStep_Cancel);
}

// With no lookup running this only frees the buffer. The request is cancelled before the buffer
// goes, because Winsock may write into it until then.
void CHttpClient::CancelHostLookup()
{
    if (m_lookupHandle != NULL) {
        if (m_window != NULL)
            KillTimer(m_window, HttpClient_HostLookupTimer);
        WSACancelAsyncRequest(m_lookupHandle);
        m_lookupHandle = NULL;
        GatewayApp.Log().Printf("Canceled IP query");
    }
    FreeHostLookupBuffer();
}

void CHttpClient::FreeHostLookupBuffer()
{
    if (m_lookupBuffer == NULL)
        return;
    delete[] m_lookupBuffer;
    m_lookupBuffer = NULL;
    GatewayApp.Log().Printf("Freed hostent buffer");
}

// NULL means the error kind is already set, so OpenConnection just posts the failure. A plain
// socket gets its response store later, in OnConnect, unlike a secure one.
CHttpSocket* CHttpClient::CreatePlainSocket()
{
    BOOL Sync = GatewayApp.Options().IsOn(HttpOption_SyncSockets);
    GatewayApp.Log().Printf(Sync ? "Creating sync socket" : "Creating socket");
    CHttpSocket* Socket = Sync ? new (std::nothrow) CHttpSocketSync(m_settings, this, m_window)
                               : new (std::nothrow) CHttpSocket(m_settings, this, m_window);
    if (Socket == NULL)
        SetKind(HttpKind_OutOfMemory, 14);
    return Socket;
}

// The external TLS option wins over the sync option. A socket that is returned has been
// initialized; on failure it is deleted here and NULL comes back with the error set.
CHttpSocket* CHttpClient::CreateSecureSocket()
{
    if (GatewayApp.Options().IsOn(HttpOption_ExternalTls))
        return CreateExternalSecureSocket();
    BOOL Sync = GatewayApp.Options().IsOn(HttpOption_SyncSockets);
    GatewayApp.Log().Printf(Sync ? "Creating standard sync secure socket" : "Creating standard secure socket");
    CHttpSocket* Socket = NULL;
    int Ready = 0;
    if (Sync) {
        auto* Made = new (std::nothrow) CHttpSecureSocketSync(m_settings, this, m_window);
        Socket = Made;
        Ready = Made != NULL && Made->InitTls(m_request, m_authOptions);
    } else {
        auto* Made = new (std::nothrow) CHttpSecureSocket(m_settings, this, m_window);
        Socket = Made;
        Ready = Made != NULL && Made->InitTls(m_request, m_authOptions);
    }
    if (Socket == NULL) {
        SetKind(HttpKind_OutOfMemory, 14);
        return NULL;
    }
    if (!Ready) {
        GatewayApp.Log().Printf("Could not initialize secure socket. Error=%d", (int)Socket->m_lastError);
        // The error is copied out of the socket before the socket is deleted.
        SetKind(HttpKind_Winsock, (int)Socket->m_lastError);
        delete Socket;
        return NULL;
    }
    // The proxy's answer and the handshake come before the request is sent.
    Socket->SetResponse(m_response);
    return Socket;
}

CHttpSocket* CHttpClient::CreateExternalSecureSocket()
{
    GatewayApp.Log().Printf("Creating external secure socket");
    auto* Socket = new (std::nothrow) CHttpSecureSocketExternal(m_settings, this, m_window);
    if (Socket == NULL) {
        SetKind(HttpKind_OutOfMemory, 14);
        return NULL;
    }
    if (!Socket->InitExternal(m_request)) {
        GatewayApp.Log().Printf("Could not initialize external secure socket. Error=%d", (int)Socket->m_lastError);
        SetKind(HttpKind_Winsock, (int)Socket->m_lastError);
        delete Socket;
        return NULL;
    }
    Socket->SetResponse(m_response);
    return Socket;
}

// Tries the kept socket first and otherwise makes a new one. A Connect that starts well posts no
// step here; the exchange goes on in OnConnect.
void CHttpClient::OpenConnection()
{
    if (m_cancel != 0) {
        SetKind(HttpKind_Cancelled, m_code);
        PostStep(HttpStep_Cancel);
        return;
    }
    m_owner->OnStart(0);
    // On FALSE no step is posted here, so whatever comes next is up to the call itself.
    if (!RunLoginsBeforeConnect())
        return;
    GatewayLog& Log = GatewayApp.Log();
    // Any result but 0 leads to a new socket: 1 when no kept one could be used, E_FAIL when one
    // was taken and destroyed.
    if (ReuseKeptSocket() == 0) {
        if (Log.IsEnabled())
            Log.PrintfW(u"Re-using connection to server '%s:%d'", m_request->Address.GetText(), m_request->Port);
        // A reused socket gets no connect notification, so what OnConnect would do for the owner,
        // the response store and the send step is done here.
        m_owner->OnConnected();
        m_socket->SetResponse(m_response);
        PostStep(HttpStep_Send);
        return;
    }
    m_socket = m_request->Secure ? CreateSecureSocket() : CreatePlainSocket();
    if (m_socket == NULL) {
        PostStep(HttpStep_Fail);
        return;
    }
    if (!m_socket->Create()) {
        Log.Printf("Socket could not be created");
        SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
        PostStep(HttpStep_Fail);
        return;
    }
    Log.Printf("Created");
    if (Log.IsEnabled())
        Log.PrintfW(u"Connecting to server '%s:%d'", m_request->Address.GetText(), m_request->Port);
    if (!m_socket->Connect(m_request->Address.GetText(), (u_short)m_request->Port)) {
        SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
        PostStep(HttpStep_Fail);
    }
}

int CHttpClient::ReuseKeptSocket()
{
    GatewayThreadSocket* Kept = NULL;
    if (m_settings == NULL || m_settings->CanKeepAlive == 0 || GatewayApp.TakeThreadSocket(&Kept) != S_OK)
        return 1;
    CHttpSocket* Socket = static_cast<CHttpSocket*>(Kept);
    // Still another client's connection.
    if (Socket->GetClient() != NULL)
        return 1;
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Attach socket.");
    // Stored before the checks, so that DestroySocket can close and delete it when one of them
    // fails.
    m_socket = Socket;
    if (Socket->IsCloseNotified()) {
        Log.PrintfNoTime(" Failed. Closed by peer.");
        DestroySocket();
        return E_FAIL;
    }
    // Bytes left from the previous reply would otherwise be read as the start of the next one.
    int Stale = Socket->Drain();
    if (Stale > 0)
        Log.PrintfNoTime(" Flushed response buffer: %d bytes", Stale);
    // The socket gets this client and window before notifications are asked for again.
    Socket->Attach(m_settings, this, m_window);
    Socket->ResetForRequest();
    if (!Socket->AsyncSelect(0x23)) {
        Log.PrintfNoTime(" Failed. AsyncSelect failed.");
        DestroySocket();
        return E_FAIL;
    }
    Log.PrintfNoTime(" Done.");
    return 0;
}

// Returns 0 when the socket was handed over, 1 when keeping it is not allowed and an error
// otherwise. On 1 or an error m_socket stays set and this client still has to dispose of it.
int CHttpClient::DetachSocket()
{
    if (m_settings == NULL || m_settings->CanKeepAlive == 0)
        return 1;
    if (m_socket == NULL)
        return E_POINTER;
    // The socket offered itself to the cache when it was made; one the
    // cache did not take (the thread kept another) is not handed back.
    GatewayThreadSocket* Kept = NULL;
    if (GatewayApp.SetThreadSyncSocket(m_socket) != S_OK || GatewayApp.TakeThreadSocket(&Kept) != S_OK ||
        Kept != m_socket)
        return E_FAIL;
    int Stale = m_socket->Drain();
    if (Stale > 0)
        GatewayApp.Log().Printf("Flushed response buffer: %d bytes", Stale);
    m_socket->Detach();
    // Cleared without a delete, because the thread's cache holds the socket now and a later
    // DestroySocket must not reach it.
    m_socket = NULL;
    GatewayApp.Log().Printf("Socket detached.");
    return 0;
}

void CHttpClient::DestroySocket()
{
    CHttpSocket* Socket = m_socket;
    // Cleared before Close, so a notification that arrives while the socket closes finds none;
    // OnReceive, for one, returns at once.
    m_socket = NULL;
    if (Socket == NULL)
        return;
    Socket->Close();
    delete Socket;
}

void CHttpClient::CloseKeptSocket()
{
    if (GatewayApp.CloseThreadSocket(NULL, TRUE) == S_OK)
        GatewayApp.Log().Printf("IP address/port changed. Closed previous socket");
}
