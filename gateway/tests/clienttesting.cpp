#include "clienttesting.h"

#include "gatewayapp.h"
#include "httpclient.h"
#include "serverresponse.h"

#include "support/regkey.h"

namespace {

ScriptedPeer Peer;
DWORD AbortThread = 0;

constexpr LPARAM FdRead = 1, FdConnect = 16, FdClose = 32;

class ScriptedSocket : public HttpClientSocket {
public:
    ScriptedSocket(CGatewaySettings* settings, CHttpEventSink* client, HWND window) : m_decoder(NULL, NULL)
    {
        Attach(settings, client, window);
        if (GatewayApp.Options().IsOn(HttpOption_KeepConnections))
            GatewayApp.SetThreadSyncSocket(this);
    }
    ~ScriptedSocket() override
    {
        GatewayApp.ReleaseThreadSocket(this);
        SetResponse(NULL);
        Peer.Destroyed++;
    }

    void Shutdown() override
    {
        m_shutDown = TRUE;
        GatewayApp.ReleaseThreadSocket(this);
    }
    BOOL InitForRequest(CClientRequest*) override { return TRUE; }
    BOOL Create() override
    {
        m_connection = Peer.Connections++;
        Peer.Sent.emplace_back();
        return TRUE;
    }
    BOOL Connect(const WCHAR*, int) override { return Post(FdConnect | ((LPARAM)Peer.ConnectError << 16)); }
    BOOL SendAll(const void* data, DWORD length) override
    {
        if (m_shutDown) {
            m_error = 10054;
            return FALSE;
        }
        std::string& Sent = Peer.Sent[m_connection];
        size_t Before = Sent.size();
        Sent.append((const char*)data, length);
        size_t End = Sent.find("\r\n\r\n", m_requestStart);
        if (End == std::string::npos)
            return TRUE;
        if (!m_headerIn) {
            m_headerIn = TRUE;
            m_requestLength = End + 4 - m_requestStart + ContentLength(Sent.substr(m_requestStart, End - m_requestStart));
            Queue(Peer.AfterHeader);
        }
        if (Before < m_requestStart + m_requestLength && Sent.size() >= m_requestStart + m_requestLength) {
            m_requestStart += m_requestLength;
            m_headerIn = FALSE;
            Queue(Peer.AfterRequest);
        }
        return TRUE;
    }
    int Drain() override
    {
        int Count = 0;
        for (const std::string& Piece : m_pending)
            Count += (int)Piece.size();
        m_pending.clear();
        return Count;
    }
    void Attach(CGatewaySettings*, CHttpEventSink* client, HWND window) override
    {
        Detach();
        m_client = client;
        m_window = window;
        m_closeNotified = FALSE;
        AbortThread = 0;
    }
    void Detach() override
    {
        SetResponse(NULL);
        m_client = NULL;
        m_window = NULL;
        Init();
    }
    BOOL AsyncSelect(LONG) override { return m_window != NULL; }
    void Close() override
    {
        GatewayApp.ReleaseThreadSocket(this);
        m_shutDown = TRUE;
        m_window = NULL;
    }
    void MarkShutDown() override { m_shutDown = TRUE; }
    void SetResponse(CServerResponse* response) override
    {
        if (response != NULL)
            response->AddRef();
        if (m_response != NULL)
            m_response->Release();
        m_response = response;
        m_decoder.Header = response != NULL ? response->EnsureContentData() : NULL;
        m_decoder.Body = response != NULL ? response->EnsureBody() : NULL;
        if (m_decoder.Body != NULL)
            m_decoder.Body->Reset();
    }
    BOOL ResetForRequest() override
    {
        Init();
        if (m_decoder.Header != NULL)
            m_decoder.Header->Reset();
        if (m_decoder.Body != NULL)
            m_decoder.Body->Reset();
        return TRUE;
    }
    BOOL CheckAbort(int* error) override
    {
        if (AbortThread != 0 && AbortThread == GetCurrentThreadId()) {
            AbortThread = 0;
            m_abortRequested = TRUE;
            m_shutDown = TRUE;
        }
        if (m_abortRequested && error != NULL)
            *error = 10053;
        return m_abortRequested;
    }
    BOOL IsResponseComplete() override
    {
        if (m_decoder.ResponseComplete)
            return TRUE;
        if (!m_decoder.HeadersComplete)
            return FALSE;
        CHttpMessageHeader* Header = m_decoder.Header;
        if (Header->IsContentLengthKnown())
            return m_decoder.Body->IsComplete(NULL, 0);
        if (Header->Status == 204)
            return TRUE;
        if (Header->Chunked || !Header->CloseFlag)
            return m_closeNotified;
        return m_shutDown || m_closeNotified;
    }
    BOOL IsCompleteAndReusable() override { return m_reusable && IsResponseComplete() ? m_decoder.ResponseComplete : FALSE; }
    void AfterRequestSent() override {}
    void BeginTransfer() override {}
    BOOL GetLocalAddress(int* port, char* text, DWORD capacity) override
    {
        *port = 40000 + m_connection;
        snprintf(text, capacity, "127.0.0.1");
        return TRUE;
    }
    void DispatchNotification(WPARAM handle, LPARAM event) override
    {
        if (handle != (WPARAM)this)
            return;
        int Error = (int)(event >> 16);
        switch (event & 0xFFFF) {
        case FdConnect:
            if (m_client != NULL)
                m_client->OnConnect(Error);
            break;
        case FdRead:
            OnRead();
            break;
        case FdClose:
            OnPeerClose();
            break;
        }
    }
    void DispatchWorkerEvent(int, int) override {}

    int GetLastError() const override { return m_error; }
    int GetResponsePhase() const override { return m_phase >= 0 ? m_phase : m_decoder.ResponsePhase; }
    void SetResponsePhase(int phase) override { m_phase = phase; }
    BOOL IsShutDown() const override { return m_shutDown; }
    BOOL IsPumping() const override { return FALSE; }
    BOOL IsCloseNotified() const override { return m_closeNotified; }
    BOOL IsCloseHandled() const override { return m_closeHandled; }
    BOOL AreHeadersComplete() const override { return m_decoder.HeadersComplete; }
    CHttpEventSink* GetClient() const override { return m_client; }

private:
    static size_t ContentLength(const std::string& header)
    {
        size_t At = header.find("Content-Length: ");
        return At == std::string::npos ? 0 : strtoull(header.c_str() + At + 16, NULL, 10);
    }
    void Init()
    {
        m_reusable = TRUE;
        m_closeHandled = FALSE;
        m_phase = -1;
        m_shutDown = FALSE;
        m_error = 0;
        m_headerIn = FALSE;
        m_decoder.Init();
    }
    BOOL Post(LPARAM event) { return PostMessageW(m_window, HttpClient_SocketMessage, (WPARAM)this, event); }
    void Queue(const std::vector<std::string>& pieces)
    {
        for (const std::string& Piece : pieces) {
            m_pending.push_back(Piece);
            Post(FdRead);
        }
        if (Peer.CloseAfterReply && !pieces.empty())
            Post(FdClose);
    }
    void OnRead()
    {
        if (m_pending.empty())
            return;
        std::string Piece = m_pending.front();
        m_pending.erase(m_pending.begin());
        m_decoder.ProcessData(Piece.data(), (DWORD)Piece.size());
        if (m_decoder.Header != NULL && m_decoder.Header->CloseFlag)
            m_reusable = FALSE;
        if (m_client != NULL && !(GetResponsePhase() == HttpPhase_Continue && !m_decoder.ResponseComplete))
            m_client->OnReceive(0);
    }
    void OnPeerClose()
    {
        m_reusable = FALSE;
        m_closeNotified = TRUE;
        if (m_client == NULL) {
            GatewayApp.CloseThreadSocket(this, FALSE);
            return;
        }
        m_closeHandled = TRUE;
        m_client->OnClose(0);
    }

    HttpResponseDecoder m_decoder;
    CServerResponse* m_response = NULL;
    CHttpEventSink* m_client = NULL;
    HWND m_window = NULL;
    std::vector<std::string> m_pending;
    int m_connection = 0;
    int m_error = 0;
    int m_phase = -1;
    size_t m_requestStart = 0;
    size_t m_requestLength = 0;
    BOOL m_headerIn = FALSE;
    BOOL m_reusable = TRUE;
    BOOL m_shutDown = FALSE;
    BOOL m_closeNotified = FALSE;
    BOOL m_closeHandled = FALSE;
    BOOL m_abortRequested = FALSE;
};

}  // namespace

ScriptedPeer& ScriptedPeer_Get() { return Peer; }

void ScriptedPeer_Reset()
{
    Peer = ScriptedPeer();
    AbortThread = 0;
}

HttpClientSocket* HttpSocket_New(HttpSocketClass kind, CGatewaySettings* settings, CHttpEventSink* client, HWND window)
{
    Peer.Classes.push_back(kind);
    return new ScriptedSocket(settings, client, window);
}

void RequestSocketAbort(DWORD threadId) { AbortThread = threadId; }

DWORD LookupHostOverride(const WCHAR*) { return 0xFFFFFFFF; }

namespace {

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (CHttpClient::HandleWindowMessage(window, message, wParam, lParam))
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void HttpClientTest::SetUp()
{
    PlvRootTest::SetUp();
    // The thread record the socket cache lives in makes the thread's filters.
    for (const char* Module : {"msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll"}) {
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, Module}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    ScriptedPeer_Reset();
    CachedConnection::Reset();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
        .SetString(u"C:\\logs", u"LogFolder");
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"CanLog", 1);
    ASSERT_EQ(GatewayApp.InitModule(GetModuleHandleW(NULL)), 1);
    ASSERT_NE(GatewayApp.AttachThread(NULL), nullptr);
    // The module keeps its log's name across tests; each root has its own.
    ASSERT_EQ(GatewayApp.Log().Open(u"C:\\logs"), S_OK);
    GatewayApp.Log().Init(&GatewayApp.Options());
    SavedWord = GatewayApp.Options().GetWord();
    WNDCLASSW Class = {};
    Class.lpfnWndProc = TestWindowProc;
    Class.lpszClassName = u"PlvHttpClientTest";
    RegisterClassW(&Class);
    Owner.Window = CreateWindowExW(0, u"PlvHttpClientTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    ASSERT_NE(Owner.Window, nullptr);
    Settings = new CGatewaySettings(GatewayApp);
}

void HttpClientTest::TearDown()
{
    if (Settings != NULL)
        Settings->Release();
    DestroyWindow(Owner.Window);
    GatewayThreadSocket* Kept = NULL;
    if (GatewayApp.TakeThreadSocket(&Kept) == S_OK)
        GatewayApp.CloseThreadSocket(NULL, TRUE);
    GatewayApp.Options().SetWord(SavedWord);
    GatewayApp.DetachThread(NULL);
    CoFreeUnusedLibraries();
    PlvRootTest::TearDown();
}

void HttpClientTest::Run(DWORD limitMs)
{
    ULONGLONG Deadline = GetTickCount64() + limitMs;
    MSG Message;
    while (GetTickCount64() < Deadline) {
        if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&Message);
            continue;
        }
        if (Owner.Completions > 0)
            return;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

std::string HttpClientTest::LogText()
{
    WString Name;
    GatewayApp.Log().GetFileName(Name);
    HANDLE File = CreateFileW(Name.GetText(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                              NULL);
    if (File == INVALID_HANDLE_VALUE)
        return "";
    std::string Text;
    char Buffer[4096];
    DWORD Read = 0;
    while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read > 0)
        Text.append(Buffer, Read);
    CloseHandle(File);
    return Text;
}

std::string HttpClientTest::BodyOf(CHttpClient* client)
{
    CHttpContentData* Body = client->GetResponse()->EnsureBody();
    IStream* Stream = NULL;
    if (Body == NULL || FAILED(Body->CloneStream(&Stream)))
        return "";
    std::string Text;
    char Buffer[4096];
    ULONG Read = 0;
    while (SUCCEEDED(Stream->Read(Buffer, sizeof Buffer, &Read)) && Read > 0)
        Text.append(Buffer, Read);
    Stream->Release();
    return Text;
}
