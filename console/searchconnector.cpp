// The search connector (searchconnector.h): the listener's start, the
// connections' requests and answers, and the workers' pages.
#include "console/searchconnector.h"

#include "support/productkeys.h"
#include "console/searchrss.h"
#include "console/serverhelpers.h"
#include "console/networkdrive.h"

#include "iphlpapi/iphlpapi.h"

#include "support/records/itemhandle.h"
#include "support/senderidentity.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <algorithm>
#include <cstdarg>

namespace {

// Answers search requests arriving on a loopback port with RSS pages made by background workers.
// Start opens the listener, and from then on window messages enter through OnSocketMessage. An
// accepted connection is checked for its owner, its request starts or resumes a worker, and the
// worker's posted message leads to PauseQuery, which sends the page. m_connections decides whether
// a client pointer still counts, while m_closing marks connections that just have an answer left
// to send. Removing a connection deletes it, so handlers return right after doing so.
const char* const Forbidden = "403 Forbidden";

// The process that holds the other end of a loopback connection: 0 when
// the TCP table does not list it.
DWORD PeerProcess(const sockaddr_in& ours, const sockaddr_in& theirs)
{
    DWORD Bytes = 0;
    std::vector<BYTE> Table;
    // Starting from this value lets the loop run its first try, which also serves to learn the
    // size needed.
    DWORD Result = ERROR_INSUFFICIENT_BUFFER;
    // On a busy machine the table grows by hundreds of rows between the size
    // asked and the copy made: each try leaves half again as much room.
    for (int Try = 0; Try < 8 && Result == ERROR_INSUFFICIENT_BUFFER; Try++) {
        // The first try has room for 64 rows, 1536 bytes at 24 bytes a row. If the call then asks
        // for 30000 bytes, the next try gets 30000 + 15000 + 1536 = 46536.
        Table.resize(Bytes + Bytes / 2 + 64 * sizeof(MIB_TCPROW_OWNER_PID));
        Bytes = (DWORD)Table.size();
        Result = GetExtendedTcpTable(Table.data(), &Bytes, FALSE, AF_INET_TABLE, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (Result != NO_ERROR)
        return 0;
    // A closed connection of the same two ports may still be listed (with
    // no process): only the live end counts.
    const MIB_TCPTABLE_OWNER_PID* Rows = (const MIB_TCPTABLE_OWNER_PID*)Table.data();
    for (DWORD i = 0; i < Rows->dwNumEntries; i++) {
        const MIB_TCPROW_OWNER_PID& Row = Rows->table[i];
        // The row wanted is the client's end, so its local side is compared with their address and
        // its remote side with ours. The row of our own socket has the two swapped and does not
        // match. Addresses and ports are in network byte order on both sides and need no
        // conversion.
        if (Row.dwLocalAddr == theirs.sin_addr.s_addr && Row.dwLocalPort == theirs.sin_port &&
            Row.dwRemoteAddr == ours.sin_addr.s_addr && Row.dwRemotePort == ours.sin_port && Row.dwOwningPid != 0)
            return Row.dwOwningPid;
    }
    return 0;
}

// Whether the other end of a loopback connection is a process of this
// user: the TCP table gives the process that holds the client's end.
BOOL PeerIsOwnUser(SOCKET socket)
{
    sockaddr_in Ours = {}, Theirs = {};
    int Size = sizeof Ours;
    if (getsockname(socket, (sockaddr*)&Ours, &Size) == SOCKET_ERROR)
        return FALSE;
    Size = sizeof Theirs;
    if (getpeername(socket, (sockaddr*)&Theirs, &Size) == SOCKET_ERROR)
        return FALSE;
    // The kernel's listing can pass over a connection while many others
    // come and go: it is read again before the peer counts as unknown.
    for (int Try = 0; Try < 5; Try++)
        if (DWORD Process = PeerProcess(Ours, Theirs))
            return SenderIdentity_IsOwnUser(Process);
    return FALSE;
}

}  // namespace

PlvSearchConnector::PlvSearchConnector(ProtoFrame* frame) : m_frame(frame) {}

PlvSearchConnector::~PlvSearchConnector()
{
    Stop();
    m_connections.DeleteAll();
    m_listener.Close();
}

void PlvSearchConnector::Log(const WCHAR* format, ...)
{
    va_list Arguments;
    va_start(Arguments, format);
    SearchLogV(m_frame, format, Arguments);
    va_end(Arguments);
}

void PlvSearchConnector::LogDump(const WCHAR* label, const std::string& text)
{
    m_frame->LogTextDump(SEARCH_LOG_EVENT, label, text.data(), (ULONG)text.size(), 0);
}

HWND PlvSearchConnector::GetNotifyWindow() { return m_frame->GetWindowHandle(); }

BOOL PlvSearchConnector::Start(USHORT port)
{
    // Winsock counts its startups, so the flag keeps one WSACleanup for one WSAStartup. It stays
    // set when the listener fails below, which lets a later Start go on without a second startup
    // and leaves the cleanup to Stop.
    if (!m_networkStarted) {
        WSADATA Data;
        if (WSAStartup(MAKEWORD(1, 1), &Data) != 0)
            return FALSE;
        if (Data.wVersion != MAKEWORD(1, 1)) {
            WSACleanup();
            return FALSE;
        }
        m_networkStarted = TRUE;
    }
    WCHAR Titles[256] = {};
    PreferencesKey Search(u"Search");
    Search.QueryStringOrEmpty(u"ExcludedHitsTitles", 256, Titles);
    // Whatever the query wrote, the text ends inside the array before it is copied to the
    // settings.
    Titles[255] = 0;
    m_settings.ExcludedHitsTitles = Titles;
    m_settings.ExcludedHitsFlags = Search.QueryDword(u"ExcludedHitsFlags", 0);
    // Kept for OnClientReceive, which checks each request against the port served.
    m_port = port;
    if (!m_listener.Create(this, port, "127.0.0.1")) {
        Log(u"SearchConnector: socket creation failed (error %d)", m_listener.LastError);
        return FALSE;
    }
    if (!m_listener.Listen()) {
        Log(u"SearchConnector: socket listen failed (error %d)", m_listener.LastError);
        m_listener.Close();
        return FALSE;
    }
    Log(u"SearchConnector initialized");
    return TRUE;
}

// Can be called again without harm to the Winsock count, since the flag is cleared with the
// cleanup. Open connections are left in the list; the destructor deletes them.
void PlvSearchConnector::Stop()
{
    m_listener.Close();
    if (m_networkStarted) {
        WSACleanup();
        m_networkStarted = FALSE;
    }
}

BOOL PlvSearchConnector::OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A worker's message carries its connection in lParam, and a wParam of 0 means the search has
    // ended. The connection may have gone while the message waited in the queue, so PauseQuery
    // looks the pointer up before using it.
    if (message == DRVUI_SEARCHPAGE) {
        Log(wParam != 0 ? u"QUERY-PAGE-RECEIVED" : u"QUERY-COMPLETED");
        PauseQuery((PlvClientSocket*)lParam, wParam == 0);
        return TRUE;
    }
    if (message == DRVUI_SEARCHLINEAGE) {
        // The top part of wParam is the item class and the low 24 bits are its number: 0x05000123
        // gives class 5 and number 291.
        LVXITEM_NumericHandleOfCustomClass Handle((int)(wParam >> 24), (DWORD)(wParam & 0xFFFFFF));
        Log(u"Querying lineage: %s-%d", Handle.GetClassName(), (int)(wParam & 0xFFFFFF));
        return TRUE;
    }
    if (m_listener.OnSocketMessage(message, wParam, lParam))
        return TRUE;
    // The search ends at the first connection that takes the message. This matters because the
    // handlers can remove entries from this same list.
    for (int i = 0; i < m_connections.GetCount(); i++) {
        PlvClientSocket* Client = NULL;
        if (m_connections.GetAt(i, &Client) == S_OK && Client->OnSocketMessage(message, wParam, lParam))
            return TRUE;
    }
    return FALSE;
}

// Compares the pointer without following it, so it can be asked about a connection that was
// already deleted.
int PlvSearchConnector::IndexOf(PlvClientSocket* client) const
{
    for (int i = 0; i < m_connections.GetCapacity(); i++) {
        PlvClientSocket* Entry = NULL;
        if (m_connections.GetAt(i, &Entry) == S_OK && Entry == client)
            return i;
    }
    return -1;
}

void PlvSearchConnector::RemoveConnection(PlvClientSocket* client)
{
    int Index = IndexOf(client);
    if (Index < 0)
        return;
    // The pointer must leave m_closing before the object goes, or later lookups there would hold a
    // dead address. All copies of it are erased.
    m_closing.erase(std::remove(m_closing.begin(), m_closing.end(), client), m_closing.end());
    client->Close();
    m_connections.RemoveAt(Index);
    // The loops that run up to GetCount rely on the remaining entries having no gaps between them.
    m_connections.Compact();
}

// The client may already be deleted when this returns, so callers must not touch it afterwards. If
// bytes are still waiting, OnClientSend does the removal later.
void PlvSearchConnector::RemoveAfterAnswer(PlvClientSocket* client)
{
    if (!client->SendPending()) {
        RemoveConnection(client);
        return;
    }
    // No more requests are read from it; its FD_WRITE sends the rest.
    client->Request.Reset();
    m_closing.push_back(client);
}

// Goes round the range from where the last call stopped, so a number just given out is not the
// first one tried next time. The offset goes to *n and the full message number is returned: with
// m_counter at 5, *n is 5 and the result DRVUI_SEARCHCLIENT0 + 5.
UINT PlvSearchConnector::FreeMessageNumber(int* n)
{
    for (int Tried = 0; Tried < (int)DRVUI_SEARCHCLIENTS; Tried++) {
        if (m_counter >= (int)DRVUI_SEARCHCLIENTS)
            m_counter = 0;
        int Candidate = m_counter++;
        UINT Number = DRVUI_SEARCHCLIENT0 + (UINT)Candidate;
        // The window's own messages in the range are never a connection's.
        if (Number == 1312 || Number == 1328 || Number == 1329)
            continue;
        BOOL Taken = FALSE;
        for (int i = 0; i < m_connections.GetCount() && !Taken; i++) {
            PlvClientSocket* Client = NULL;
            Taken = m_connections.GetAt(i, &Client) == S_OK && Client->MessageNumber == Number;
        }
        if (!Taken) {
            *n = Candidate;
            return Number;
        }
    }
    return 0;
}

void PlvSearchConnector::OnListnerAccept(int error)
{
    (void)error;
    Log(u"OnListnerAccept");
    int N = 0;
    if (FreeMessageNumber(&N) == 0) {
        // Every number is held: the waiting connection is taken and closed.
        SOCKET Refused = accept(m_listener.Socket, NULL, NULL);
        if (Refused != INVALID_SOCKET)
            closesocket(Refused);
        Log(u"SearchConnector: too many connections, one refused");
        return;
    }
    auto Client = std::make_unique<PlvClientSocket>(this, N);
    // On failure here or in Add below, the unique_ptr still owns the client and deletes it.
    // Ownership passes to the list once Add has succeeded.
    if (!m_listener.Accept(Client.get()))
        return;
    PlvClientSocket* Added = Client.get();
    if (FAILED(m_connections.Add(Client.get())))
        return;
    Client.release();
    // Another user's program may not search this user's servers: refused
    // before anything is read.
    if (!PeerIsOwnUser(Added->Socket)) {
        Log(u"SearchConnector: a connection of another user refused");
        SendHttpResponse(Added, Forbidden);
        RemoveAfterAnswer(Added);
    }
}

// The listener has work to do just when a connection arrives; its other events are logged and
// nothing more.
void PlvSearchConnector::OnListnerConnect(int) { Log(u"OnListnerConnect"); }
void PlvSearchConnector::OnListnerReceive(int) { Log(u"OnListnerReceive"); }
void PlvSearchConnector::OnListnerSend(int) { Log(u"OnListnerSend"); }
void PlvSearchConnector::OnListnerClose(int) { Log(u"OnListnerClose"); }
void PlvSearchConnector::OnListnerOutOfBandData(int) { Log(u"OnListnerOutOfBandData"); }

void PlvSearchConnector::OnClientSend(PlvClientSocket* client, int error)
{
    Log(u"OnClientSend");
    if (IndexOf(client) < 0)
        return;
    // A connection outside m_closing stays open after its data went out, because its worker may
    // have more pages to give. One that is closing goes when nothing is pending, or at once on an
    // error, as the rest cannot be sent.
    BOOL Closing = std::find(m_closing.begin(), m_closing.end(), client) != m_closing.end();
    if (Closing && (error != 0 || !client->SendPending()))
        RemoveConnection(client);
}

void PlvSearchConnector::OnClientClose(PlvClientSocket* client, int)
{
    Log(u"OnClientClose");
    RemoveConnection(client);
}

// Takes one request through its checks in order: complete head, refusal, parsing, then the worker.
// Each path that answers here also ends the connection. When a worker is started or resumed
// nothing is sent yet; the answer follows from PauseQuery.
void PlvSearchConnector::OnClientReceive(PlvClientSocket* client, int error)
{
    Log(u"OnClientReceive");
    if (error != 0 || std::find(m_closing.begin(), m_closing.end(), client) != m_closing.end())
        return;
    // The head can arrive in several pieces. Until it is complete or over its limit, the handler
    // returns and waits for the next receive.
    SearchHttpRequest& Request = client->Request;
    if (!Request.HeadComplete && !Request.HeadTooLarge)
        return;
    LogDump(u"HTTP-REQUEST", Request.LoggedHead());
    if (const char* Refusal = Request.Refusal(m_port)) {
        SendHttpResponse(client, Refusal);
        RemoveAfterAnswer(client);
        return;
    }
    SearchPageRequest Page;
    if (ParseHttpRequest(Request, Page) == 0) {
        SendHttpResponse(client, "404 Not Found");
        RemoveAfterAnswer(client);
        return;
    }
    // A connection that already has a worker is asking for the next page of the same search, so no
    // new search begins. If the worker cannot resume, it is stopped and destroyed before the 503
    // goes out.
    if (client->Worker) {
        if (SUCCEEDED(client->Worker->Resume(&Page))) {
            Log(u"QUERY-RESUMED");
            return;
        }
        client->Worker->Stop();
        client->Worker.reset();
        SendHttpResponse(client, "503 Service Unavailable");
        RemoveAfterAnswer(client);
        return;
    }
    LvComPtr<IServer> Server;
    if (FAILED(m_frame->FindServerMapByName(Page.ServerName.c_str(), Server.Put())) || !Server) {
        SendHttpResponse(client, "503 Service Unavailable");
        RemoveAfterAnswer(client);
        return;
    }
    // A request may leave out the server; the name of the map that was found then stands in for it
    // in the answer.
    if (Page.ServerName.empty())
        Page.ServerName = Wide_ToNarrow(GetServerMapName(Server.Get()), CP_ACP);
    if (Page.ShareName.empty())
        Page.ShareName = "Home";
    Page.InstanceId = GetServerInstanceId(Server.Get());
    Server.Reset();
    DWORD TestMode = PreferencesKey(u"Search").QueryDword(u"TestMode", 0);
    // With nothing to look for, the client gets a valid feed without hits instead of an error, and
    // no worker is made.
    if (Page.QueryText.empty() || Page.Count == 0 || Page.InstanceId == 0) {
        WriteRssResponse(client, Page, std::string());
        RemoveAfterAnswer(client);
        return;
    }
    // In test mode no worker runs: the query "*" yields one made-up item, any other query an empty
    // feed.
    if (TestMode != 0) {
        std::string Text;
        if (Page.QueryText == "*") {
            Text = FormatRssTestItem(Page);
            Page.Items = 1;
        }
        WriteRssResponse(client, Page, Text);
        RemoveAfterAnswer(client);
        return;
    }
    auto Worker = std::make_unique<SearchWorker>(&m_folderCache, m_frame, m_settings);
    HRESULT Started = Worker->Start(Page, client);
    if (SUCCEEDED(Started)) {
        // The connection owns the worker now.
        Worker.release();
        Log(u"QUERY-STARTED");
        return;
    }
    // LastError has to be read before the reset below destroys the worker.
    Log(u"QUERY-START-FAILED (error %d)", Worker->LastError());
    Worker.reset();
    SendHttpResponse(client, "500 Internal Server Error");
    RemoveAfterAnswer(client);
}

void PlvSearchConnector::PauseQuery(PlvClientSocket* client, BOOL completed)
{
    if (IndexOf(client) < 0)
        return;
    SearchWorker* Worker = client->Worker.get();
    // The page is sent before ResetPage clears the text it is built from. If there is no page or
    // sending fails, the connection is dropped without a further answer.
    if (Worker != NULL && Worker->PageReady() && WriteRssResponse(client, Worker->Request(), Worker->PageText())) {
        Worker->ResetPage();
        if (!completed) {
            // Clearing the old request makes room for the client's next GET, which OnClientReceive
            // hands to the waiting worker.
            client->Request.Reset();
            Log(u"QUERY-PAUSED");
            return;
        }
        RemoveAfterAnswer(client);
        return;
    }
    RemoveConnection(client);
}

// Sends a head with a content length of 0, so the status is the whole answer.
BOOL PlvSearchConnector::SendHttpResponse(PlvClientSocket* client, const char* status)
{
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    std::string Head = FormatHttpAnswerHead(status, "text/html;charset=UTF-8", 0, Now);
    LogDump(u"HTTP-RESPONSE", Head);
    return client->Send(Head);
}

BOOL PlvSearchConnector::WriteRssResponse(PlvClientSocket* client, const SearchPageRequest& request,
                                          const std::string& pageText)
{
    // The body is built first because the head must state its length in bytes.
    std::string Body = FormatRssDocument(request, pageText);
    SYSTEMTIME Now;
    GetSystemTime(&Now);
    std::string Head = FormatHttpAnswerHead("200 OK", "text/xml;charset=UTF-8", Body.size(), Now);
    LogDump(u"HTTP-RESPONSE", Head);
    if (!client->Send(Head))
        return FALSE;
    if (Body.empty())
        return TRUE;
    LogDump(u"QUERY-RESULT", Body);
    return client->Send(Body);
}
