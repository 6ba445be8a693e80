// HTTP-level helpers of the tests: a request record for an https server on
// loopback, an HTTP connection whose kernel socket is connected to a peer,
// a whole exchange as the request functions build it, and the peers' side:
// the emulated server started, test documents, and waiting for their logs.
#pragma once

#include "plvhttpclient.h"
#include "pool.h"
#include "tlstest.h"

#include "testing/peers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

// A request for https://localhost:<port>/ of the user TESTUSER.
struct HttpTestRequest {
    HttpClientConfig Config = {};
    PlvHttpRequest Request = {};
    explicit HttpTestRequest(int Port, const char* Host = "localhost")
    {
        std::string Url = std::string("https://") + Host + ":" + std::to_string(Port) + "/";
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        URLString_Assign(&Config.Server, &Text);
        Request.Config = &Config;
        std::snprintf(Request.UserKey.Name, sizeof Request.UserKey.Name, "TESTUSER");
    }
    ~HttpTestRequest()
    {
        URLString_Free(&Config.Server);
        URLString_Free(&Config.Proxy);
    }
    // Requests go through the proxy at Url.
    void SetProxy(const std::string& Url)
    {
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        URLString_Assign(&Config.Proxy, &Text);
    }
};

// A connection record whose kernel socket is connected to 127.0.0.1:Port.
inline bool HttpTest_Connect(HttpClientSocket* Connection, int Port)
{
    *Connection = HttpClientSocket{};
    Connection->Socket = TlsTest_ConnectSocket(Port);
    return Connection->Socket != INVALID_SOCKET;
}

// One exchange built the way the request functions build theirs: Method and
// Command below BaseUrl, with the configuration's time-outs in seconds.
class HttpTestExchange {
public:
    HttpTestExchange(const std::string& BaseUrl, const char* Method, const std::string& Command,
                     ULONG ReadTimeout = 120, ULONG WriteTimeout = 240)
    {
        X.Config = HttpClientConfig_New();
        ANSI_STRING Url;
        RtlInitAnsiString(&Url, BaseUrl.c_str());
        EXPECT_EQ(1u, URLString_Assign(&X.Config->Server, &Url));
        X.Config->ReadTimeout = ReadTimeout;
        X.Config->WriteTimeout = WriteTimeout;
        X.ConnectParams = HttpConnectParams_New();
        X.ConnectParams->HttpVersion = 0x10001;
        X.ConnectParams->ServerVersion = 0x60002;
        X.Request = PlvHttpRequest_New(X.Config, X.ConnectParams);
        X.Response = PlvHttpResponse_New();
        HttpRequestHeaderSet* Set = nullptr;
        EXPECT_EQ(0, PlvHttpRequest_GetHeaders(X.Request, &Set));
        X.RequestHeaders = Set;
        EXPECT_TRUE(AString_Assign(&Set->Method, Method, -1));
        EXPECT_TRUE(AString_Assign(&Set->Command, Command.data(), (LONG)Command.size()));
    }
    ~HttpTestExchange() { HttpExchange_Free(&X); }
    HttpTestExchange(const HttpTestExchange&) = delete;
    HttpTestExchange& operator=(const HttpTestExchange&) = delete;

    // The exchange goes through the proxy at Url.
    void SetProxy(const std::string& Url)
    {
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        EXPECT_EQ(1u, URLString_Assign(&X.Config->Proxy, &Text));
    }
    // The exchange is made for the user with this key (e.g. "TESTUSER").
    void SetUser(const char* Key)
    {
        std::snprintf(X.Request->UserKey.Name, sizeof X.Request->UserKey.Name, "%s", Key);
    }
    // Basic credentials of the user alice (password secret).
    void SetBasicCredentials()
    {
        HttpAuthParams* Auth = HttpAuthParams_New();
        Auth->AuthMethod = HTTP_AUTH_BASIC;
        ASSERT_TRUE(AString_Assign(&Auth->User, "alice", -1));
        ASSERT_TRUE(AString_Assign(&Auth->Password, "secret", -1));
        X.ConnectParams->AuthParams = Auth;
    }

    HttpRequestHeaderSet* Headers() { return X.Request->Headers; }
    void Add(const char* Name, const std::string& Value) { EXPECT_EQ(0, HeaderSet_AddText(Headers(), Name, Value.c_str())); }
    // Fault switches of the emulated server.
    void Fault(const std::string& Switches) { Add("X-Plv-Fault", Switches); }
    void SetBody(const std::string& Data)
    {
        HttpBody* Body = nullptr;
        ASSERT_EQ(0, PlvHttpRequest_GetBody(X.Request, &Body));
        ASSERT_EQ(0, RequestBody_Append(Body, Data.data(), (ULONG)Data.size()));
        X.RequestBody = Body;
    }

    NTSTATUS Run() { return HttpClient_Exchange(&X); }
    NTSTATUS RunOn(HttpClientSocket* Connection) { return HttpClientSocket_Connect(Connection, &X); }

    LONG Status() const { return X.Response->Headers == nullptr ? -1 : X.Response->Headers->StatusCode; }
    std::string Body() const
    {
        HttpBody* Body = X.Response->Body;
        if (Body == nullptr || Body->Stream == nullptr)
            return "";
        return std::string((const char*)Body->Stream->Buffer.Data, Body->Stream->Buffer.Used);
    }
    // A reply header's value, "<none>" when it is absent.
    std::string Field(const char* Name) const
    {
        const AString* Value = nullptr;
        if (X.Response->Headers == nullptr || HeaderSet_Get(X.Response->Headers, Name, &Value, nullptr) != 0)
            return "<none>";
        return Value->Buffer == nullptr ? std::string() : std::string(Value->Buffer, Value->Length);
    }

    HttpExchange X{};
};

// Size bytes of a fixed pseudo-random sequence.
inline std::string HttpTest_RandomBytes(size_t Size, unsigned Seed)
{
    std::mt19937 Generator(Seed);
    std::string Data(Size, '\0');
    for (char& C : Data)
        C = (char)(Generator() & 0xFF);
    return Data;
}

// Data as the file at Path, its folders made first.
inline void HttpTest_WriteFile(const std::string& Path, const std::string& Data)
{
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Data;
}

// Starts the emulated server with its folder and log under WorkDir; skips
// the test (fails it in CI) when it does not start.
inline void HttpTest_StartEmulatedServer(PlvEmulatedServer* Server, const std::string& WorkDir)
{
    if (!Server->Start(WorkDir)) {
        if (PlvTest_InCi())
            FAIL() << "the emulated server did not start";
        GTEST_SKIP() << "the emulated server did not start";
    }
}

// Waits up to Seconds for Done(). A peer writes its access log after its
// reply has gone out, so a test that reads the log waits for its lines.
template <typename Condition>
bool HttpTest_WaitFor(Condition Done, double Seconds = 10)
{
    auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Closes the TLS session and the socket and frees what the connection holds.
inline void HttpTest_Close(HttpClientSocket* Connection)
{
    HttpSocket_CloseTls(Connection);
    if (Connection->Socket != 0 && Connection->Socket != INVALID_SOCKET)
        closesocket(Connection->Socket);
    Connection->Socket = INVALID_SOCKET;
    HttpAuthParams_Release(Connection->AuthParams);
    Connection->AuthParams = NULL;
    Pool_Free(Connection->RecvBuffer);
    Connection->RecvBuffer = NULL;
}

// The far end of a raw connection, read with a time-out.
struct RawPeer {
    LONG Fd = -1;

    // Bytes up to and including the first empty line; empty on failure.
    std::string ReadHeaders()
    {
        std::string Text;
        char C;
        while (Text.size() < 65536 && Text.find("\r\n\r\n") == std::string::npos) {
            if (WskTestPeer_Recv(Fd, &C, 1, 5000) != 1)
                return "";
            Text += C;
        }
        return Text;
    }

    std::string ReadBytes(size_t Count)
    {
        std::string Text;
        std::vector<char> Chunk(65536);
        while (Text.size() < Count) {
            ULONG Want = (ULONG)std::min(Chunk.size(), Count - Text.size());
            LONG n = WskTestPeer_Recv(Fd, Chunk.data(), Want, 5000);
            if (n <= 0)
                break;
            Text.append(Chunk.data(), (size_t)n);
        }
        return Text;
    }

    // Count bytes, waiting up to five seconds for each piece, and whatever
    // else arrives within the next QuietMs.
    std::string ReadExpected(size_t Count, ULONG QuietMs)
    {
        std::string Text = ReadBytes(Count);
        std::vector<char> Chunk(65536);
        for (;;) {
            LONG n = WskTestPeer_Recv(Fd, Chunk.data(), (ULONG)Chunk.size(), QuietMs);
            if (n <= 0)
                break;
            Text.append(Chunk.data(), (size_t)n);
        }
        return Text;
    }

    // Up to Count bytes, until the connection ends or stays quiet for QuietMs.
    size_t Drain(size_t Count, ULONG QuietMs)
    {
        size_t Total = 0;
        std::vector<char> Chunk(1 << 20);
        while (Total < Count) {
            ULONG Want = (ULONG)std::min(Chunk.size(), Count - Total);
            LONG n = WskTestPeer_Recv(Fd, Chunk.data(), Want, QuietMs);
            if (n <= 0)
                break;
            Total += (size_t)n;
        }
        return Total;
    }

    bool Send(const std::string& Text) { return WskTestPeer_Send(Fd, Text.data(), (ULONG)Text.size()) != 0; }
};

// The value of the header field Name in a header block, "" without one.
inline std::string HeaderValue(const std::string& Headers, const std::string& Name)
{
    size_t At = Headers.find("\r\n" + Name + ": ");
    if (At == std::string::npos)
        return "";
    At += Name.size() + 4;
    return Headers.substr(At, Headers.find("\r\n", At) - At);
}
