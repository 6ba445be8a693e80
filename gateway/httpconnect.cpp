// Host lookup and connecting: the address from the request, a dotted
// host, the hosts key or the remembered connection, else a lookup whose
// reply comes as WM_USER+125 under a 120-second watch; the choice of the
// socket class; reuse of the thread's kept connection.
#include "httpclient.h"

#include "gatewayapp.h"
#include "gatewaysettings.h"
#include "gatewaytext.h"
#include "serverresponse.h"

#include "winsock/winsock.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr DWORD LookupBufferSize = 1024;
constexpr DWORD LookupLimitMs = 120000;

// The remembered connection of the module.
struct Remembered {
    // Held by all four CachedConnection methods, because the entry is shared by the whole module
    // and its three values must change and be read together.
    std::mutex Lock;
    int Port = 0;
    std::u16string Host;
    // Dotted text; while it is empty, ApplyTo reports no match even when port and host agree.
    std::u16string Address;
} Connection;

// A dotted IPv4 address of four numbers up to 255 (network order);
// FALSE for any other text.
BOOL ParseDotted(const WCHAR* text, DWORD* out)
{
    if (text == NULL || *text == 0)
        return FALSE;
    DWORD Parts[4] = {};
    int Count = 0;
    const WCHAR* At = text;
    while (Count < 4) {
        // A part needs at least one digit, so "1..2.3" fails at its second dot and a host name
        // starting with a letter fails at once.
        if (*At < u'0' || *At > u'9')
            return FALSE;
        DWORD Value = 0;
        while (*At >= u'0' && *At <= u'9') {
            Value = Value * 10 + (DWORD)(*At - u'0');
            // Checked after each digit, so a long run of digits is refused before Value can
            // overflow: "256" fails at its third digit.
            if (Value > 255)
                return FALSE;
            At++;
        }
        Parts[Count++] = Value;
        if (*At == 0)
            break;
        if (*At != u'.')
            return FALSE;
        At++;
    }
    // Text that ends early lands here: "10.1" leaves the loop with Count 2 and is refused, so
    // short forms go on to a lookup as host names.
    if (Count != 4 || *At != 0)
        return FALSE;
    *out = Parts[0] | (Parts[1] << 8) | (Parts[2] << 16) | (Parts[3] << 24);
    return TRUE;
}

void DottedText(DWORD address, WString& out)
{
    out.Format(u"%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24);
}

// The lookup's reply laid out as Winsock lays it into the caller's buffer:
// the hostent, its address list and the first address.
struct LookupReply {
    // Must stay the first member, because OnHostResolved reads the start of the buffer as a
    // hostent.
    hostent Entry;
    char* Addresses[2];
    DWORD Address;
};
static_assert(sizeof(LookupReply) <= LookupBufferSize, "the reply fits the caller's buffer");

// Starts above zero because a NULL m_lookupHandle means that no lookup is pending.
LONG_PTR NextLookupHandle = 0x1000;

}  // namespace

// Replaces the single remembered entry, so an earlier host is forgotten. NULL texts are stored as
// empty ones.
void CachedConnection::Assign(int port, const WCHAR* host, const WCHAR* address)
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    Connection.Port = port;
    Connection.Host = host != NULL ? host : u"";
    Connection.Address = address != NULL ? address : u"";
}

BOOL CachedConnection::Matches(int port, const WCHAR* host)
{
    std::lock_guard<std::mutex> Hold(Connection.Lock);
    return Connection.Port == port && host != NULL && Connection.Host == host;
}

// Port and host must both match exactly, including letter case. After a lookup for port 443, the
// same host on port 80 is no match and address stays untouched.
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

// Returns 1 when m_request->Address is ready for use, 0 when the answer will come through
// OnHostResolved, and E_FAIL when the buffer cannot be allocated. The sources are tried from
// cheapest to dearest, and the first that yields an address ends the search.
int CHttpClient::StartHostLookup()
{
    DWORD Address = 0;
    if (ParseDotted(m_request->Address.GetText(), &Address))
        return 1;
    if (ParseDotted(m_request->Host.GetText(), &Address)) {
        m_request->Address.Assign(m_request->Host.GetText());
        return 1;
    }
    Address = LookupHostOverride(m_request->Host.GetText());
    // Both 0 and all ones count as no override, so the search goes on to the remembered
    // connection.
    if (Address != 0 && Address != 0xFFFFFFFF) {
        DottedText(Address, m_request->Address);
        if (!m_request->Address.IsEmpty())
            return 1;
    }
    if (CachedConnection::ApplyTo(m_request->Port, m_request->Host.GetText(), m_request->Address))
        return 1;
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Querying IP");
    m_lookupBuffer = new (std::nothrow) char[LookupBufferSize];
    if (m_lookupBuffer == NULL) {
        m_code = ERROR_NOT_ENOUGH_MEMORY;
        return E_FAIL;
    }
    // The stand-in resolves at once; its answer still arrives as the
    // window's WM_USER+125, as an asynchronous lookup's would.
    hostent* Found = gethostbyname(Ansi(WString_Text(m_request->Host)).c_str());
    HANDLE Handle = (HANDLE)NextLookupHandle++;
    DWORD Status = 0;
    if (Found == NULL || Found->h_addr_list == NULL || Found->h_addr_list[0] == NULL) {
        // The error travels in the high word, where OnHostResolved takes it out again: 11001
        // becomes 0x2AF90000, and shifting right by 16 gives 11001.
        Status = (DWORD)WSAGetLastError() << 16;
        // A failure without an error code still needs a nonzero status, since OnHostResolved takes
        // zero as success.
        if (Status == 0)
            Status = (DWORD)WSAHOST_NOT_FOUND << 16;
    } else {
        LookupReply* Reply = (LookupReply*)m_lookupBuffer;
        // The first address is copied, as the hostent belongs to Winsock and may be overwritten by
        // the thread's next call. Further addresses of the host are not used.
        memcpy(&Reply->Address, Found->h_addr_list[0], sizeof(DWORD));
        // These pointers lead back into the same buffer, so the reply is valid until
        // FreeHostLookupBuffer runs.
        Reply->Addresses[0] = (char*)&Reply->Address;
        Reply->Addresses[1] = NULL;
        Reply->Entry = {NULL, NULL, AF_INET, 4, Reply->Addresses};
    }
    Log.Printf("Obtained query handle: 0x%X", (DWORD)(ULONG_PTR)Handle);
    // Handle and start tick are set before the timer and the message, because the handlers of both
    // compare against them.
    m_lookupHandle = Handle;
    m_lookupStartTick = GetTickCount();
    SetTimer(m_window, HttpClient_HostLookupTimer, 250, TimerProc);
    PostMessageW(m_window, HttpClient_HostMessage, (WPARAM)Handle, (LPARAM)Status);
    return 0;
}

void CHttpClient::OnHostResolved(HANDLE handle, DWORD status)
{
    KillTimer(m_window, HttpClient_HostLookupTimer);
    GatewayLog& Log = GatewayApp.Log();
    int Error = (int)(status >> 16);
    // The buffer is read only for the lookup now pending; an answer with another handle must not
    // touch the request's address.
    if (Error == 0 && handle == m_lookupHandle && m_lookupBuffer != NULL) {
        const hostent* Entry = (const hostent*)m_lookupBuffer;
        DWORD Address = 0;
        memcpy(&Address, Entry->h_addr_list[0], sizeof Address);
        DottedText(Address, m_request->Address);
        Log.PrintfW(u"Obtained IP: %s", m_request->Address.GetText());
        // Remembered after a successful lookup, so the next request to this port and host is
        // answered by ApplyTo without a query.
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
    if (Log.IsEnabled())
        Log.Printf("Could not get IP - Winsock error %s", LvOstraStatusName(Error));
    PostStep(HttpStep_Cancel);
}

void CHttpClient::OnHostLookupTimer()
{
    GatewayLog& Log = GatewayApp.Log();
    // A tick can still be queued after the lookup has ended; it must not report a timeout.
    if (m_lookupHandle == NULL) {
        CancelHostLookup();
        return;
    }
    // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFF00 and a
    // present tick of 0x100 give 512 ms.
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

// May be called repeatedly: without a pending handle or a buffer it changes nothing.
void CHttpClient::CancelHostLookup()
{
    if (m_lookupHandle != NULL) {
        if (m_window != NULL)
            KillTimer(m_window, HttpClient_HostLookupTimer);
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

HttpClientSocket* CHttpClient::CreatePlainSocket()
{
    BOOL Sync = GatewayApp.Options().IsOn(HttpOption_SyncSockets);
    GatewayApp.Log().Printf(Sync ? "Creating sync socket" : "Creating socket");
    HttpClientSocket* Socket = HttpSocket_New(Sync ? HttpSocket_Sync : HttpSocket_Plain, m_settings, this, m_window);
    if (Socket == NULL)
        SetKind(HttpKind_OutOfMemory, 14);
    return Socket;
}

// The failure text is the noun phrase for the log lines. On NULL the kind has already been set, so
// callers just pass the NULL on.
HttpClientSocket* CHttpClient::InitSecureSocket(HttpSocketClass kind, const char* failure)
{
    HttpClientSocket* Socket = HttpSocket_New(kind, m_settings, this, m_window);
    if (Socket == NULL) {
        GatewayApp.Log().Printf("Could not create %s.", failure);
        SetKind(HttpKind_OutOfMemory, 14);
        return NULL;
    }
    if (!Socket->InitForRequest(m_request)) {
        // The error has to be fetched before the delete, as the socket holds it.
        SetKind(HttpKind_Failed, Socket->GetLastError());
        delete Socket;
        GatewayApp.Log().Printf("Could not initialize %s. Error=%d", failure, m_code);
        return NULL;
    }
    Socket->SetResponse(m_response);
    return Socket;
}

HttpClientSocket* CHttpClient::CreateSecureSocket()
{
    // The external option takes precedence, so the sync option has no effect on such sockets.
    if (GatewayApp.Options().IsOn(HttpOption_ExternalTls))
        return CreateExternalSecureSocket();
    BOOL Sync = GatewayApp.Options().IsOn(HttpOption_SyncSockets);
    GatewayApp.Log().Printf(Sync ? "Creating standard sync secure socket" : "Creating standard secure socket");
    return InitSecureSocket(Sync ? HttpSocket_SecureSync : HttpSocket_Secure, "secure socket");
}

HttpClientSocket* CHttpClient::CreateExternalSecureSocket()
{
    GatewayApp.Log().Printf("Creating external secure socket");
    return InitSecureSocket(HttpSocket_SecureExternal, "external secure socket");
}

void CHttpClient::OpenConnection()
{
    if (m_cancel != 0) {
        SetKind(HttpKind_Cancelled, m_code);
        PostStep(HttpStep_Cancel);
        return;
    }
    GatewayLog& Log = GatewayApp.Log();
    // Any nonzero result leads to a new socket. Where a kept one proved unusable, DestroySocket
    // has already cleared m_socket.
    if (ReuseKeptSocket() == 0) {
        if (Log.IsEnabled())
            Log.PrintfW(u"Re-using connection to server '%s:%d'", m_request->Address.GetText(), m_request->Port);
        // A reused connection goes through no connect, so the owner is told here and the send step
        // is posted directly.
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
        SetKind(HttpKind_Winsock, m_socket->GetLastError());
        PostStep(HttpStep_Fail);
        return;
    }
    Log.Printf("Created");
    if (Log.IsEnabled())
        Log.PrintfW(u"Connecting to server '%s:%d'", m_request->Address.GetText(), m_request->Port);
    // Success means that the connect has started. No step is posted for it here, since the outcome
    // arrives later as the socket's OnConnect.
    if (!m_socket->Connect(m_request->Address.GetText(), m_request->Port)) {
        SetKind(HttpKind_Winsock, m_socket->GetLastError());
        PostStep(HttpStep_Fail);
    }
}

// Returns 0 with m_socket ready for sending, 1 when there is no kept socket to use, and E_FAIL
// when one was taken but had to be destroyed.
int CHttpClient::ReuseKeptSocket()
{
    GatewayThreadSocket* Kept = NULL;
    if (m_settings == NULL || m_settings->CanKeepAlive == 0 || GatewayApp.TakeThreadSocket(&Kept) != S_OK)
        return 1;
    HttpClientSocket* Socket = static_cast<HttpClientSocket*>(Kept);
    // A socket that still reports to a client and has not handled its close is in use, so it is
    // left alone.
    if (!Socket->IsCloseHandled() && Socket->GetClient() != NULL)
        return 1;
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Attach socket.");
    // Set before the checks below so that DestroySocket can dispose of the socket when one fails.
    m_socket = Socket;
    if (Socket->IsCloseNotified()) {
        Log.PrintfNoTime(" Failed. Closed by peer.");
        DestroySocket();
        return E_FAIL;
    }
    // Leftover bytes of an earlier reply must be gone before the next request, or they would be
    // read as the start of its reply.
    int Stale = Socket->Drain();
    if (Stale > 0)
        Log.PrintfNoTime(" Flushed response buffer: %d bytes", Stale);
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

// Hands the connection to the thread's cache for a later ReuseKeptSocket. On any nonzero result
// m_socket is unchanged and still the client's to destroy.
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
    // Unbinding comes before the pointer is dropped, so the kept socket no longer reports to this
    // client and ReuseKeptSocket does not take it for one in use.
    m_socket->Detach();
    m_socket = NULL;
    GatewayApp.Log().Printf("Socket detached.");
    return 0;
}

void CHttpClient::DestroySocket()
{
    // The member is cleared first, so code reached from Close finds no socket and a nested call
    // returns at once.
    HttpClientSocket* Socket = m_socket;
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

// Returns the former value so that the caller can restore it. Zero turns off both ReuseKeptSocket
// and DetachSocket. Needs m_settings to be set, which those two check for themselves.
DWORD CHttpClient::SwapCanKeepAlive(DWORD value)
{
    DWORD Previous = m_settings->CanKeepAlive;
    m_settings->CanKeepAlive = value;
    return Previous;
}
