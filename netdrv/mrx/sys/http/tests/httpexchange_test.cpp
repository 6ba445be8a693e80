// The synchronous exchange end to end: against the emulated document server
// with its fault switches and request log, and against Debian's nginx.
#include "httptest.h"

#include "devstate.h"
#include "fshelp.h"
#include "settings.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "wsk/wsktest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A connection record as the saved-connection sender keeps it.
struct SavedConnection {
    // A zeroed record would hold socket 0, which is not the same as having none, so the field is
    // set to INVALID_SOCKET explicitly.
    SavedConnection()
    {
        RtlZeroMemory(&C, sizeof C);
        C.Socket = INVALID_SOCKET;
        C.KeepAlive = 1;
    }
    // Runs at the end of the test body, before TearDown counts the open sockets. The exchange may
    // already have closed the socket, so closing has to cope with INVALID_SOCKET.
    ~SavedConnection()
    {
        HttpSocket_Close(&C);
        HttpClientSocket_Free(&C);
    }
    HttpClientSocket C;
};

// Socket layer started with short time-outs and the receive time-outs of the
// exchange set small.
class HttpExchangeTest : public PlvRootTest {
protected:
    // The receive bound of 50 units equals the 5 seconds given to both exchange time-outs. Tests
    // may change these values, since they are set again here each time. The socket count is taken
    // last, as the baseline for TearDown.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartSockets(50);
        PlvSocketReceiveTimeout1 = 5 * PLV_TICKS_PER_SECOND;
        PlvSocketReceiveTimeout2 = 5 * PLV_TICKS_PER_SECOND;
        OpenAtStart = WskTest_OpenSockets();
    }

    // Exchanges and saved connections are locals of the test body and are gone by now, so any
    // difference in the count is a leaked socket.
    void TearDown() override
    {
        EXPECT_EQ(OpenAtStart, WskTest_OpenSockets());
        PlvRootTest::TearDown();
    }

    // The socket layer's own receive bound, in units of 100 ms.
    static void StartSockets(USHORT ReceiveTimeout, ULONG Flags = 0)
    {
        PsockStartParams Params = {};
        Params.Flags = Flags;
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = ReceiveTimeout;
        Params.SendTimeout = 50;
        // A failed ASSERT leaves only this helper; a test that calls RetimeReceive would carry on
        // with the old bounds.
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
    }
    // Changes the bounds of the socket layer that is already running. For example, 3 means 300 ms
    // and 600 means 60 seconds; the connect and send bounds stay at 5 seconds.
    static void RetimeReceive(USHORT ReceiveTimeout) { StartSockets(ReceiveTimeout, PSOCK_START_UPDATE_ONLY); }

    ULONG OpenAtStart = 0;
};

class EmulatedServerExchangeTest : public HttpExchangeTest {
protected:
    // The document is kept in memory as well as in the server's folder, so that tests can compare
    // a received body with it byte for byte.
    void SetUp() override
    {
        HttpExchangeTest::SetUp();
        ASSERT_TRUE(Server.Start(Root()));
        Document = HttpTest_RandomBytes(100000, 7);
        HttpTest_WriteFile(Server.Folder() + "/doc.bin", Document);
    }
    // The server stops before the base class compares the socket counts.
    // DroppedSavedConnectionFailsAtOnce has already stopped it by then, so a second Stop must be
    // harmless.
    void TearDown() override
    {
        Server.Stop();
        HttpExchangeTest::TearDown();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Server.Port()) + "/"; }
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(Server.Port()); }

    PlvEmulatedServer Server;
    std::string Document;
};

// ---- Request lines and default headers, as the server received them ----

TEST_F(EmulatedServerExchangeTest, GetSendsTheRequestLineAndDefaultHeaders)
{
    HttpTestExchange E(Url(), "GET", "doc.bin");
    ASSERT_EQ(STATUS_SUCCESS, E.Run());
    EXPECT_EQ(200, E.Status());
    EXPECT_EQ(Document, E.Body());
    // The whole line up to the last space is compared, so an added, missing or reordered header
    // fails the test. Only the port is cut off, as it changes from run to run.
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_EQ(1u, Log.size());
    // The line ends with the client's port.
    EXPECT_EQ("{\"request_line\": \"GET /doc.bin HTTP/1.1\", \"headers\": [\"" + Host() +
                  "\", \"Lumavault-Version: 6.2\", \"User-Agent: LvOstra/4.2\", \"Accept: */*, text/xml\"], "
                  "\"body_length\": 0, \"peer_port\": ",
              Log[0].substr(0, Log[0].rfind(' ') + 1));
}

TEST_F(EmulatedServerExchangeTest, RequestTargetsFollowTheBaseUrlAndPrefixFlags)
{
    struct Case {
        const char* Base;
        ULONG Flags;
        const char* Command;
        const char* Line;
    };
    // The flag's prefix goes between the base path and the command, and a slash that starts the
    // command is not doubled: repo/ and /Get give /repo/lvcgi/lv.py/Get.
    const Case Cases[] = {
        {"", 0, "doc.bin", "GET /doc.bin HTTP/1.1"},
        {"", HTTP_CONNECT_LVCGI, "Login", "GET /lvcgi/lv.py/Login HTTP/1.1"},
        {"", HTTP_CONNECT_LVWEB, "Document-12", "GET /lvweb/Document-12 HTTP/1.1"},
        {"repo/", HTTP_CONNECT_LVCGI, "/Get", "GET /repo/lvcgi/lv.py/Get HTTP/1.1"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        HttpTestExchange E(Url() + C.Base, "GET", C.Command);
        E.X.ConnectParams->Flags = C.Flags;
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        // The log grows with each case, so the newest request is the last line. The closing quote
        // in the search text makes the match exact. The reply's HTTP status is not checked,
        // because only the target matters here.
        std::vector<std::string> Log = Server.LogLines();
        ASSERT_FALSE(Log.empty());
        EXPECT_NE(std::string::npos, Log.back().find(std::string("\"request_line\": \"") + C.Line + "\""));
    }
}

TEST_F(EmulatedServerExchangeTest, PostWithoutBodyRecordSendsNoLengthAndEmptyBodySendsZero)
{
    {
        HttpTestExchange E(Url(), "POST", "none.bin");
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
    }
    {
        HttpTestExchange E(Url(), "POST", "empty.bin");
        E.SetBody("");
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
    }
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_EQ(2u, Log.size());
    EXPECT_EQ(std::string::npos, Log[0].find("Content-Length"));
    EXPECT_NE(std::string::npos, Log[1].find("\"Content-Length: 0\""));
    EXPECT_EQ(std::string::npos, Log[1].find("Content-Type"));
}

// ---- Bodies and their framing ----

TEST_F(EmulatedServerExchangeTest, BodiesInEveryFramingAreReadToTheirEnd)
{
    // Fault is the server's switch text, where an empty string means a normal reply. Chunked is
    // the value expected in the parsed reply headers.
    struct Case {
        const char* Fault;
        LONG Status;
        bool Whole;  // the document, else no body
        UCHAR Chunked;
    };
    // The rows cover the ways a body can end: by chunks, by a stated length, by the closing of the
    // connection when there is no length, and by having no body at all. The rows with a gap or
    // midstall must succeed under the 5-second bounds; the same switches with 2000 fail in
    // SilenceLongerThanTheReceiveTimeOutFails.
    const Case Cases[] = {
        {"", 200, true, 0},
        {"chunked=1,2,3,7", 200, true, 1},
        {"chunked=70000", 200, true, 1},
        {"chunked=4096;split=1,5,3,1400", 200, true, 1},
        {"chunked=30000;gap=200", 200, true, 1},
        {"split=1,7,3000", 200, true, 0},
        {"midstall=300", 200, true, 0},
        {"length=none", 200, true, 0},
        {"length=none;split=5,4096;gap=50", 200, true, 0},
        {"empty=1", 200, false, 0},
        {"status=204", 204, false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fault);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        if (C.Fault[0] != 0)
            E.Fault(C.Fault);
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        EXPECT_EQ(C.Status, E.Status());
        EXPECT_EQ(C.Chunked, E.X.Response->Headers->Chunked);
        // Compared with == inside EXPECT_TRUE so that a mismatch prints the received size and not
        // 100000 random bytes.
        if (C.Whole)
            EXPECT_TRUE(E.Body() == Document) << E.Body().size();
        else
            EXPECT_EQ("", E.Body());
    }
}

TEST_F(EmulatedServerExchangeTest, BodyGoesToTheFileSink)
{
    HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\sink.bin", FSOPEN_REPLACE);
    ASSERT_NE(nullptr, File);
    {
        // The inner scope ends the exchange before the file is closed, so the sink handle stays
        // valid for as long as the response refers to it.
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault("chunked=9000");
        PlvHttpResponse_SetBodySink(E.X.Response, File);
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        ULONGLONG Length = 0;
        // The length counts decoded body bytes: 100000 for the document, without the chunk framing
        // that was sent around it.
        EXPECT_EQ(0, RequestBody_GetLength(E.X.Response->Body, &Length));
        EXPECT_EQ(Document.size(), Length);
    }
    Filesys_Close(File);
    EXPECT_TRUE(PlvTest_ReadFile(Root() + "/C/sink.bin") == Document);
}

// ---- Uploads ----

TEST_F(EmulatedServerExchangeTest, UploadsCarryTheirBody)
{
    std::string Payload = HttpTest_RandomBytes(5000, 11);
    // Expect adds the Expect header, and Stored says whether the server should end up with the
    // file.
    struct Case {
        const char* Name;
        bool Expect;
        const char* Fault;
        LONG Status;
        bool Stored;
    };
    const Case Cases[] = {
        {"plain", false, "", 200, true},
        {"100 Continue first", true, "", 200, true},
        {"417 refusal", true, "expect=417", 417, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Gives up/p.bin, up/e.bin and up/ef.bin. The refused upload needs a name of its own, or a
        // file stored by an earlier case would make the check for its absence fail.
        std::string Name = std::string("up/") + (C.Expect ? "e" : "p") + (C.Fault[0] ? "f" : "") + ".bin";
        HttpTestExchange E(Url(), "POST", Name);
        if (C.Expect)
            E.Add("Expect", "100-continue");
        if (C.Fault[0] != 0)
            E.Fault(C.Fault);
        E.SetBody(Payload);
        // A 417 reply is still a completed exchange, so the refusal shows in the HTTP status and
        // in Got417, not in the NTSTATUS.
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        EXPECT_EQ(C.Status, E.Status());
        EXPECT_EQ(C.Status == 417, E.X.Response->Headers->Got417 != 0);
        std::string Stored = PlvTest_ReadFile(Server.Folder() + "/" + Name);
        if (C.Stored) {
            EXPECT_TRUE(Stored == Payload);
            // The server sends the stored bytes back as its reply, so this checks the receive path
            // with the same payload.
            EXPECT_TRUE(E.Body() == Payload);
        } else {
            EXPECT_FALSE(std::filesystem::exists(Server.Folder() + "/" + Name));
        }
        std::string Line = Server.LogLines().back();
        // The headers announce all 5000 bytes even when the server refuses the upload before the
        // body is stored.
        EXPECT_NE(std::string::npos, Line.find("\"Content-Length: 5000\""));
        EXPECT_NE(std::string::npos, Line.find("\"Content-Type: application/octet-stream\""));
    }
}

// ---- Keep-alive ----

TEST_F(EmulatedServerExchangeTest, SavedConnectionIsReusedUntilTheServerClosesIt)
{
    SavedConnection Saved;
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        ASSERT_EQ(STATUS_SUCCESS, E.RunOn(&Saved.C));
        EXPECT_TRUE(E.Body() == Document);
    }
    // Kept to show that the second exchange runs on the same socket and does not quietly open a
    // new one.
    SOCKET First = Saved.C.Socket;
    ASSERT_NE(INVALID_SOCKET, First);
    // The exchange does not set this mark for the test; whoever keeps the record sets it before
    // the next request.
    Saved.C.Reused = 1;
    {
        // An NTLM-authenticated connection sends no new authorization.
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.X.ConnectParams->AuthParams = HttpAuthParams_New();
        E.X.ConnectParams->AuthParams->AuthMethod = HTTP_AUTH_NTLM;
        // A chunked reply on a kept connection has to be read through its final chunk, or what is
        // left of it would be taken for the start of the next reply.
        E.Fault("chunked=1000");
        ASSERT_EQ(STATUS_SUCCESS, E.RunOn(&Saved.C));
        EXPECT_TRUE(E.Body() == Document);
        EXPECT_NE(0u, E.X.Request->Flags & HTTP_REQUEST_AUTHENTICATED);
    }
    EXPECT_EQ(First, Saved.C.Socket);
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault("close=1");
        ASSERT_EQ(STATUS_SUCCESS, E.RunOn(&Saved.C));
        EXPECT_EQ("close", E.Field("Connection"));
    }
    // After a reply with Connection: close the exchange must close the socket and reset the
    // record, so that the next request can't go out on a dead connection.
    EXPECT_EQ(INVALID_SOCKET, Saved.C.Socket);
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_EQ(3u, Log.size());
    EXPECT_EQ(std::string::npos, Log[1].find("Authorization"));
}

// A saved connection that the server dropped while it was idle fails at
// once with a status that lets the caller retry on a fresh connection.
TEST_F(EmulatedServerExchangeTest, DroppedSavedConnectionFailsAtOnce)
{
    // Both bounds are raised to 60 seconds, so that the failure has to come from the dropped
    // connection. A time-out would give STATUS_IO_TIMEOUT, which is not accepted below.
    PlvSocketReceiveTimeout1 = 60 * PLV_TICKS_PER_SECOND;
    RetimeReceive(600);
    SavedConnection Saved;
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        ASSERT_EQ(STATUS_SUCCESS, E.RunOn(&Saved.C));
    }
    ASSERT_NE(INVALID_SOCKET, Saved.C.Socket);
    Server.Stop();
    Saved.C.Reused = 1;
    HttpTestExchange E(Url(), "GET", "doc.bin");
    NTSTATUS Status = E.RunOn(&Saved.C);
    // Which status appears depends on where the loss is noticed. As
    // SocketLayerFailuresMapToTheirStatus shows, a reset while sending gives
    // STATUS_UNEXPECTED_NETWORK_ERROR and one while receiving gives STATUS_REMOTE_DISCONNECT.
    EXPECT_TRUE(Status == STATUS_REMOTE_DISCONNECT || Status == STATUS_UNEXPECTED_NETWORK_ERROR) << std::hex << Status;
    EXPECT_EQ(INVALID_SOCKET, Saved.C.Socket);
}

// ---- Failures ----

TEST_F(EmulatedServerExchangeTest, ResetsAndTruncatedRepliesMapToRemoteDisconnect)
{
    // With 60-second bounds a short pause can't turn into a time-out and hide the reset that each
    // case is about.
    PlvSocketReceiveTimeout1 = 60 * PLV_TICKS_PER_SECOND;
    PlvSocketReceiveTimeout2 = 60 * PLV_TICKS_PER_SECOND;
    RetimeReceive(600);
    const char* Faults[] = {
        "reset=before-headers",
        "reset=after-headers",
        "reset=mid-body",
        "reset=mid-body;chunked=5000",
        "reset=mid-body;midat=10",
        // Without a length only the reset tells a cut body from a whole one.
        "reset=mid-body;length=none",
        "reset=mid-body;length=none;midat=10",
    };
    for (const char* Fault : Faults) {
        SCOPED_TRACE(Fault);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault(Fault);
        EXPECT_EQ(STATUS_REMOTE_DISCONNECT, E.Run());
    }
}

// The socket layer bounds each receive; its time-out is a time-out of the
// exchange, before the first byte, inside the body and between chunks.
TEST_F(EmulatedServerExchangeTest, SilenceLongerThanTheReceiveTimeOutFails)
{
    // The socket layer's 300 ms run out before the 500 ms of the exchange, and both are far below
    // the 2000 used in the faults.
    RetimeReceive(3);
    PlvSocketReceiveTimeout1 = PLV_TICKS_PER_SECOND / 2;
    PlvSocketReceiveTimeout2 = PLV_TICKS_PER_SECOND / 2;
    const char* Faults[] = {"stall=2000", "midstall=2000", "chunked=1000;gap=2000"};
    for (const char* Fault : Faults) {
        SCOPED_TRACE(Fault);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault(Fault);
        EXPECT_EQ(STATUS_IO_TIMEOUT, E.Run());
    }
}

TEST_F(EmulatedServerExchangeTest, TransportSwitchedOffCreatesNoSocket)
{
    // An armed socket fault shows whether a socket was asked for.
    WskTest_FailNext(WskTestSocket, STATUS_INSUFFICIENT_RESOURCES);
    // A global switch, so it has to be turned back on before the exchanges at the end of the test,
    // which need the network.
    PlvTransportOff = TRUE;
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        EXPECT_EQ(STATUS_NETWORK_ACCESS_DENIED, E.Run());
        SavedConnection Saved;
        EXPECT_EQ(STATUS_NETWORK_ACCESS_DENIED, E.RunOn(&Saved.C));
        EXPECT_EQ(INVALID_SOCKET, Saved.C.Socket);
        // No reply arrived, so there are no parsed headers. Code that handles a failed exchange
        // must not expect any.
        EXPECT_EQ(nullptr, E.X.Response->Headers);
    }
    EXPECT_TRUE(Server.LogLines().empty());
    PlvTransportOff = FALSE;
    HttpTestExchange E(Url(), "GET", "doc.bin");
    // The armed fault fires only now, which proves that neither exchange above asked for a socket.
    // Lack of resources is reported as STATUS_NETWORK_UNREACHABLE. The fault works once, so the
    // next exchange succeeds.
    EXPECT_EQ(STATUS_NETWORK_UNREACHABLE, E.Run());
    HttpTestExchange Again(Url(), "GET", "doc.bin");
    EXPECT_EQ(STATUS_SUCCESS, Again.Run());
}

// Too little stack stops the exchange before it touches the network,
// unless TransportOptions 0x100000 lets it go on.
TEST_F(EmulatedServerExchangeTest, LowStackStopsTheExchangeUnlessAllowed)
{
    PlvDeviceState State{};
    PlvDeviceState_Init(&State);
    PlvDevice = &State;
    // Its address stands for the current stack position. Setting the low limit 1024 bytes beneath
    // it makes the stack look almost used up, while the real stack keeps its full size.
    char Here = 0;
    NtTest_SetStackLow((ULONG_PTR)&Here - 1024);
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        EXPECT_EQ(STATUS_STACK_BUFFER_OVERRUN, E.Run());
    }
    EXPECT_TRUE(Server.LogLines().empty());
    // The limit stays low here, so success shows that the switch alone lets the exchange go on.
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_IGNORE_LOW_STACK)] = TRUE;
    {
        HttpTestExchange E(Url(), "GET", "doc.bin");
        EXPECT_EQ(STATUS_SUCCESS, E.Run());
        EXPECT_TRUE(E.Body() == Document);
    }
    // Takes the artificial limit away again, so that code running after this test sees the normal
    // stack.
    NtTest_SetStackLow(0);
}

TEST_F(EmulatedServerExchangeTest, SocketLayerFailuresMapToTheirStatus)
{
    struct Case {
        WSKTEST_OPERATION Operation;
        NTSTATUS Injected;
        NTSTATUS Expected;
    };
    // The same failure can map differently by operation: a reset during connect is passed on
    // unchanged, during send it becomes STATUS_UNEXPECTED_NETWORK_ERROR, and during receive
    // STATUS_REMOTE_DISCONNECT. A cancelled connect or receive counts as a time-out.
    const Case Cases[] = {
        {WskTestConnect, STATUS_CONNECTION_REFUSED, STATUS_CONNECTION_REFUSED},
        {WskTestConnect, STATUS_NETWORK_UNREACHABLE, STATUS_NETWORK_UNREACHABLE},
        {WskTestConnect, STATUS_HOST_UNREACHABLE, STATUS_HOST_UNREACHABLE},
        {WskTestConnect, STATUS_IO_TIMEOUT, STATUS_IO_TIMEOUT},
        {WskTestConnect, STATUS_CANCELLED, STATUS_IO_TIMEOUT},
        {WskTestConnect, STATUS_CONNECTION_RESET, STATUS_CONNECTION_RESET},
        {WskTestConnect, STATUS_PORT_UNREACHABLE, STATUS_NETWORK_ACCESS_DENIED},
        {WskTestSend, STATUS_CONNECTION_RESET, STATUS_UNEXPECTED_NETWORK_ERROR},
        {WskTestReceive, STATUS_IO_TIMEOUT, STATUS_IO_TIMEOUT},
        {WskTestReceive, STATUS_CANCELLED, STATUS_IO_TIMEOUT},
        {WskTestReceive, STATUS_CONNECTION_RESET, STATUS_REMOTE_DISCONNECT},
        {WskTestReceive, STATUS_INVALID_DEVICE_STATE, STATUS_CONNECTION_ABORTED},
        {WskTestReceive, STATUS_ACCESS_DENIED, STATUS_INVALID_NETWORK_RESPONSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Operation << " " << std::hex << C.Injected);
        WskTest_FailNext(C.Operation, C.Injected);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        EXPECT_EQ(C.Expected, E.Run());
        // Clears a fault that did not fire, so that it can't spoil the next case.
        WskTest_FailNext(C.Operation, STATUS_SUCCESS);
    }
}

TEST_F(HttpExchangeTest, UnreachablePeersMapToTheirStatus)
{
    // Nothing listens on this port, so connecting to it is refused at once.
    int Closed = PlvTest_FreePort();
    struct Case {
        std::string Url;
        NTSTATUS Expected;
    };
    const Case Cases[] = {
        {"http://127.0.0.1:" + std::to_string(Closed) + "/", STATUS_CONNECTION_REFUSED},
        // Names come from the hosts table only; this one is in none.
        {"http://no-such-host.invalid/", STATUS_HOST_UNREACHABLE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Url);
        HttpTestExchange E(C.Url, "GET", "x");
        EXPECT_EQ(C.Expected, E.Run());
    }
}

// Only 0x21 and 0x22 have names. The codes on either side and 0 must give a null pointer, so
// callers have to check the result before using it as a string.
TEST(HttpMethodName, UserModeMethodCodes)
{
    EXPECT_STREQ("GET", PlvHttp_MethodName(0x21));
    EXPECT_STREQ("POST", PlvHttp_MethodName(0x22));
    EXPECT_EQ(nullptr, PlvHttp_MethodName(0x20));
    EXPECT_EQ(nullptr, PlvHttp_MethodName(0x23));
    EXPECT_EQ(nullptr, PlvHttp_MethodName(0));
}

// ---- Against nginx ----

class NginxExchangeTest : public HttpExchangeTest {
protected:
    void SetUp() override
    {
        HttpExchangeTest::SetUp();
        // A missing nginx fails the test in CI, where it must be present, and skips it elsewhere.
        // Both macros return from SetUp, so Start is not reached.
        if (!PlvNginx::Installed()) {
            if (PlvTest_InCi())
                FAIL() << PlvNginx::Program << " is missing";
            GTEST_SKIP() << PlvNginx::Program << " is missing";
        }
        ASSERT_TRUE(Nginx.Start(Root()));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skip or a failed SetUp, so Stop must also work
        // when nginx was never started.
        Nginx.Stop();
        HttpExchangeTest::TearDown();
    }

    PlvNginx Nginx;
};

TEST_F(NginxExchangeTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    HttpTest_WriteFile(Nginx.Folder() + "/a.bin", HttpTest_RandomBytes(3000, 1));
    HttpTest_WriteFile(Nginx.Folder() + "/chunked/b.bin", std::string(50000, 'b'));
    SavedConnection Saved;
    // A chunked reply sits between two plain ones, so the third request works only if the chunked
    // body was read exactly to its end.
    const char* Paths[] = {"a.bin", "chunked/b.bin", "a.bin"};
    for (const char* Path : Paths) {
        SCOPED_TRACE(Path);
        HttpTestExchange E(Nginx.Url(), "GET", Path);
        ASSERT_EQ(STATUS_SUCCESS, E.RunOn(&Saved.C));
        EXPECT_EQ(200, E.Status());
        EXPECT_TRUE(E.Body() == PlvTest_ReadFile(Nginx.Folder() + "/" + Path));
        ASSERT_NE(INVALID_SOCKET, Saved.C.Socket);
        // Set after the first reply, so the second and third requests run as reuses of a kept
        // connection.
        Saved.C.Reused = 1;
    }
    // nginx logs a request after its reply has gone out.
    EXPECT_TRUE(HttpTest_WaitFor([&] { return Nginx.AccessLines().size() >= 3; }));
    std::vector<std::string> Log = Nginx.AccessLines();
    ASSERT_EQ(3u, Log.size());
    std::string Connection = Log[0].substr(0, Log[0].find(' '));
    // Each log line starts with the connection number and the request's number on that connection,
    // such as 7 1, 7 2 and 7 3. The added 3 covers two spaces and one digit, so this comparison
    // works for up to nine requests.
    for (size_t I = 0; I < Log.size(); I++)
        EXPECT_EQ(Connection + " " + std::to_string(I + 1) + " ", Log[I].substr(0, Connection.size() + 3));
}

TEST_F(NginxExchangeTest, ChunkedRepliesAreDecoded)
{
    // The numbered lines add up to 208890 bytes, and a lost, repeated or swapped chunk changes the
    // text.
    std::string Data;
    for (int I = 0; I < 20000; I++)
        Data += "line " + std::to_string(I) + "\n";
    HttpTest_WriteFile(Nginx.Folder() + "/chunked/lines.bin", Data);
    HttpTestExchange E(Nginx.Url(), "GET", "chunked/lines.bin");
    ASSERT_EQ(STATUS_SUCCESS, E.Run());
    EXPECT_EQ(200, E.Status());
    EXPECT_EQ(1, E.X.Response->Headers->Chunked);
    EXPECT_TRUE(E.Body() == Data) << E.Body().size();
}

TEST_F(NginxExchangeTest, SingleByteRanges)
{
    std::string Data = HttpTest_RandomBytes(200000, 3);
    HttpTest_WriteFile(Nginx.Folder() + "/r.bin", Data);
    struct Case {
        const char* Range;
        size_t First;
        size_t Last;
    };
    // Last is inclusive, so bytes=1000-66535 covers 65536 bytes. The suffix form -10 means the
    // final ten bytes, 199990 to 199999, and an open end runs to the last byte.
    const Case Cases[] = {{"bytes=0-0", 0, 0}, {"bytes=1000-66535", 1000, 66535}, {"bytes=-10", 199990, 199999},
                          {"bytes=199000-", 199000, 199999}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Range);
        HttpTestExchange E(Nginx.Url(), "GET", "r.bin");
        E.Add("Range", C.Range);
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        EXPECT_EQ(206, E.Status());
        EXPECT_EQ("bytes " + std::to_string(C.First) + "-" + std::to_string(C.Last) + "/200000",
                  E.Field("Content-Range"));
        // The + 1 turns the inclusive end into a length; for 0-0 exactly one byte is expected.
        EXPECT_TRUE(E.Body() == Data.substr(C.First, C.Last - C.First + 1));
    }
}

TEST_F(NginxExchangeTest, LargeStaticFileIntoAFileSink)
{
    // 24 << 20 is 25165824 bytes, so the body has to be written to the file over many receives.
    std::string Data = HttpTest_RandomBytes(24 << 20, 5);
    HttpTest_WriteFile(Nginx.Folder() + "/large.bin", Data);
    HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\large.out", FSOPEN_REPLACE);
    ASSERT_NE(nullptr, File);
    {
        HttpTestExchange E(Nginx.Url(), "GET", "large.bin");
        PlvHttpResponse_SetBodySink(E.X.Response, File);
        ASSERT_EQ(STATUS_SUCCESS, E.Run());
        EXPECT_EQ(200, E.Status());
        EXPECT_EQ(std::to_string(Data.size()), E.Field("Content-Length"));
    }
    // The file is closed before it is read back, and only after the exchange that wrote to it is
    // gone.
    Filesys_Close(File);
    EXPECT_TRUE(PlvTest_ReadFile(Root() + "/C/large.out") == Data);
}

}
