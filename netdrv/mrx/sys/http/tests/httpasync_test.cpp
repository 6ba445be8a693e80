// Asynchronous requests end to end: the step machine against the emulated
// document server and its fault switches, against raw loopback peers for
// replies that come while the request still goes out, and the saved sockets
// of a map session.
#include "httptest.h"

#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "settings.h"
#include "tracetest.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "wsk/wsktest.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the completion routines saw, in order.
struct Observed {
    std::vector<ULONG> BlockStates;
    std::vector<ULONGLONG> BlockTotals;
    ULONG Completions = 0;
    ULONG CompletedState = 0;
    NTSTATUS CompletedStatus = STATUS_PENDING;
};

Observed* Seen = nullptr;
// The bytes of the last reported block, for a peer thread that watches.
std::atomic<ULONGLONG> BlockTotal{0};

NTSTATUS RecordBlock(HttpAsyncState* State)
{
    Seen->BlockStates.push_back(PSOCK_ControlState(&State->Control));
    Seen->BlockTotals.push_back(State->Control.Transferred);
    BlockTotal = State->Control.Transferred;
    return STATUS_SUCCESS;
}

NTSTATUS RecordCompletion(HttpAsyncState* State)
{
    Seen->Completions++;
    Seen->CompletedState = PSOCK_ControlState(&State->Control);
    Seen->CompletedStatus = State->Control.Status;
    return State->Control.Status;
}

class HttpAsyncTest : public TraceFixture {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        PsockStartParams Params = {};
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = 50;
        Params.SendTimeout = 50;
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
        PlvSocketReceiveTimeout1 = 5 * PLV_TICKS_PER_SECOND;
        PlvSocketReceiveTimeout2 = 5 * PLV_TICKS_PER_SECOND;
        OpenAtStart = WskTest_OpenSockets();

        ExInitializeFastMutex(&Saved.Lock);
        for (volatile LONG64& Slot : Saved.AsyncSlots)
            Slot = (LONG64)INVALID_SOCKET;
        VNetRoot.Context = &Session;
        SrvOpen.pVNetRoot = &VNetRoot;
        Rx.pRelevantSrvOpen = &SrvOpen;
        Seen = &Record;
    }

    void TearDown() override
    {
        for (volatile LONG64& Slot : Saved.AsyncSlots)
            if (Slot != (LONG64)INVALID_SOCKET)
                HttpSocket_CloseHandle((SOCKET)Slot, TRUE);
        for (LONG Peer : Peers)
            WskTestPeer_Close(Peer, FALSE);
        if (Listener != nullptr)
            WskTestListener_Stop(Listener);
        Server.Stop();
        EXPECT_TRUE(WaitFor([&] { return WskTest_OpenSockets() == OpenAtStart; }));
        Seen = nullptr;
        TraceFixture::TearDown();
    }

    void StartServer()
    {
        HttpTest_StartEmulatedServer(&Server, Root() + "/server");
        if (IsSkipped() || HasFatalFailure())
            return;
        Document = HttpTest_RandomBytes(200000, 11);
        HttpTest_WriteFile(Server.Folder() + "/doc.bin", Document);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Server.Port()) + "/"; }

    void Reuse(BOOLEAN On) { State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] = On; }

    HttpAsyncState* NewState(HttpTestExchange& E, BOOLEAN WithContext)
    {
        HttpAsyncState* S = HttpAsyncState_New(WithContext ? &Rx : nullptr, 0, 0);
        EXPECT_NE(S, nullptr);
        if (S != nullptr) {
            S->Exchange = &E.X;
            S->OnComplete = RecordCompletion;
            S->OnBlock = RecordBlock;
        }
        return S;
    }

    // Starts the request and drives it to its end on this thread.
    NTSTATUS Run(HttpAsyncState* S)
    {
        HttpClient_InitiateSubmit(S);
        return AsyncComp(S);
    }

    void Listen()
    {
        Listener = WskTestListener_Start(FALSE);
        ASSERT_NE(Listener, nullptr);
    }
    std::string ListenerUrl() const
    {
        return "http://127.0.0.1:" + std::to_string(htons(WskTestListener_Port(Listener))) + "/";
    }
    RawPeer Accept()
    {
        RawPeer Peer;
        Peer.Fd = WskTestListener_Accept(Listener, 5000);
        EXPECT_GE(Peer.Fd, 0);
        if (Peer.Fd >= 0)
            Peers.push_back(Peer.Fd);
        return Peer;
    }

    ULONG SavedCount() const
    {
        ULONG Count = 0;
        for (LONG64 Slot : Saved.AsyncSlots)
            Count += Slot != (LONG64)INVALID_SOCKET;
        return Count;
    }

    PlvEmulatedServer Server;
    std::string Document;
    WskTestListener* Listener = nullptr;
    std::vector<LONG> Peers;
    PlvMapSession Session{};
    PlvSavedConnections& Saved = Session.SavedConnections;
    MRX_V_NET_ROOT VNetRoot{};
    MRX_SRV_OPEN SrvOpen{};
    RX_CONTEXT Rx{};
    Observed Record;
    ULONG OpenAtStart = 0;
};

// ---- The main road ----

TEST_F(HttpAsyncTest, RepliesInEveryFramingAreReadToTheirEnd)
{
    StartServer();
    struct {
        const char* Fault;
        const char* Method;
    } Cases[] = {
        {"", "GET"}, {"chunked=1000", "GET"}, {"split=7000;gap=1", "GET"}, {"length=none", "GET"}, {"close=1", "GET"},
        {"", "POST"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(std::string(c.Method) + " " + c.Fault);
        Record = Observed{};
        HttpTestExchange E(Url(), c.Method, "doc.bin");
        if (*c.Fault != 0)
            E.Fault(c.Fault);
        if (strcmp(c.Method, "POST") == 0)
            E.SetBody(Document);
        HttpAsyncState* S = NewState(E, FALSE);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(HTTP_ASYNC_NO_SAVED, S->Flags);
        EXPECT_EQ(STATUS_SUCCESS, Run(S));
        EXPECT_EQ(200, E.Status());
        EXPECT_TRUE(E.Body() == Document);
        // Every block is reported while receiving; the completion runs once, at the end.
        ASSERT_FALSE(Record.BlockStates.empty());
        for (size_t i = 0; i < Record.BlockStates.size(); i++) {
            EXPECT_EQ(HTTP_ASYNC_RECEIVING, Record.BlockStates[i]);
            if (i > 0) {
                EXPECT_GE(Record.BlockTotals[i], Record.BlockTotals[i - 1]);
            }
        }
        EXPECT_EQ(1u, Record.Completions);
        EXPECT_EQ(HTTP_ASYNC_FINISHED, Record.CompletedState);
        EXPECT_EQ(STATUS_SUCCESS, Record.CompletedStatus);
        EXPECT_EQ(INVALID_SOCKET, S->Connection.Socket);
        EXPECT_EQ(nullptr, S->Owner);
        HttpAsyncState_Free(S);
    }
    EXPECT_EQ(std::size(Cases), Server.LogLines().size());
}

// A reply framed by the close ends well when the transport tells of the
// disconnect before the receive that saw the end completes: the worker
// wakes for the disconnect and finds that receive's step already due.
TEST_F(HttpAsyncTest, CloseFramedReplyEndsWellWhenTheDisconnectIsToldFirst)
{
    Listen();
    WskTest_EndAfterDisconnect(TRUE);
    const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string Body = HttpTest_RandomBytes(3000, 7);
    BlockTotal = 0;
    HttpTestExchange E(ListenerUrl(), "GET", "doc");
    HttpAsyncState* S = NewState(E, FALSE);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));
    LONG Closed = -1;
    std::thread Server([&] {
        RawPeer Peer = Accept();
        if (Peer.ReadHeaders().empty() || !Peer.Send(Head + Body))
            return;
        // The end comes while the worker waits on the receive after the body.
        EXPECT_TRUE(WaitFor([&] { return BlockTotal == Head.size() + Body.size(); }));
        EXPECT_TRUE(NtTest_WaitForWaiters(&S->Control.StepDone, 1, 5000));
        EXPECT_TRUE(WskTest_WaitForReceive(PSOCK_Record(S->Connection.Socket)->WskSocket, TRUE, 5000));
        WskTestPeer_Close(Peer.Fd, FALSE);
        Closed = Peer.Fd;
    });
    NTSTATUS Result = AsyncComp(S);
    Server.join();
    std::erase(Peers, Closed);
    EXPECT_EQ(STATUS_SUCCESS, Result) << std::hex << Result;
    EXPECT_EQ(STATUS_SUCCESS, Record.CompletedStatus);
    EXPECT_EQ(1u, Record.Completions);
    EXPECT_EQ(200, E.Status());
    EXPECT_TRUE(E.Body() == Body);
    EXPECT_NE(std::string::npos, ReadLog().find("server disconnected"));
    HttpAsyncState_Free(S);
}

// The steps follow each other in the order of the protocol.
TEST_F(HttpAsyncTest, StepsRunInProtocolOrder)
{
    StartServer();
    HttpTestExchange E(Url(), "POST", "doc.bin");
    E.SetBody("payload");
    HttpAsyncState* S = NewState(E, FALSE);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(STATUS_SUCCESS, Run(S));
    std::string Log = ReadLog();
    size_t At = 0;
    for (const char* Text : {"HttpClient_InitiateSubmit", "HTTPSTATE_CONNECT", "SENDING CLIENT REQUEST", "SENDING DATA",
                             "RECEIVED SERVER RESPONSE"}) {
        size_t Next = Log.find(Text, At);
        ASSERT_NE(std::string::npos, Next) << Text;
        At = Next;
    }
    // The body is never written to the trace.
    EXPECT_EQ(std::string::npos, Log.find("payload"));
    HttpAsyncState_Free(S);
}

// A producer hands in the file of an upload piece by piece while the
// request runs on the worker, then asks for the closing part.
TEST_F(HttpAsyncTest, ProducerStreamsTheUploadBody)
{
    StartServer();
    const std::string Metadata = "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    const std::string Closing = "\r\n--B--\r\n";
    const std::string File = HttpTest_RandomBytes(300000, 5);
    HttpTestExchange E(Url(), "POST", "up.bin");
    E.SetBody(Metadata);
    auto* Upload = (HttpUploadBody*)Pool_Alloc(sizeof(HttpUploadBody), PLV_TAG_MISC);
    ASSERT_NE(Upload, nullptr);
    RtlZeroMemory(Upload, sizeof *Upload);
    ASSERT_TRUE(AString_Assign(&Upload->Metadata, Metadata.data(), (LONG)Metadata.size()));
    ASSERT_TRUE(AString_Assign(&Upload->Closing, Closing.data(), (LONG)Closing.size()));
    Upload->FileSize = (LONGLONG)File.size();
    Upload->TotalLength = Metadata.size() + File.size() + Closing.size();
    E.X.Request->UploadBody = Upload;
    HttpAsyncState* S = NewState(E, FALSE);
    ASSERT_NE(S, nullptr);
    // Nothing may be handed in before the metadata went out.
    EXPECT_EQ(STATUS_NETWORK_BUSY, HttpAsync_SendData(S, File.data(), 10));
    ASSERT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));
    NTSTATUS Result = STATUS_PENDING;
    std::thread Worker([&] { Result = AsyncComp(S); });

    auto Hand = [&](PCVOID Bytes, ULONG Length) {
        NTSTATUS Status;
        while ((Status = HttpAsync_SendData(S, Bytes, Length)) == STATUS_NETWORK_BUSY)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Status;
    };
    const size_t Piece = 70000;
    for (size_t At = 0; At < File.size(); At += Piece) {
        ULONG Length = (ULONG)std::min(Piece, File.size() - At);
        NTSTATUS Handed = Hand(File.data() + At, Length);
        EXPECT_EQ(STATUS_PENDING, Handed) << At;
        if (Handed != STATUS_PENDING)
            break;
        // The closing part waits until the whole file is in.
        if (At == 0) {
            EXPECT_EQ(STATUS_RETRY, Hand(nullptr, 0));
        }
    }
    EXPECT_EQ(STATUS_PENDING, Hand(nullptr, 0));
    Worker.join();
    EXPECT_EQ(STATUS_SUCCESS, Result);
    EXPECT_EQ(200, E.Status());
    EXPECT_EQ((LONGLONG)File.size(), Upload->FileSent);
    std::ifstream Stored(Server.Folder() + "/up.bin", std::ios::binary);
    std::string Body((std::istreambuf_iterator<char>(Stored)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Body == Metadata + File + Closing) << Body.size();
    // The request is over: nothing more is taken.
    EXPECT_EQ(STATUS_CANCELLED, HttpAsync_SendData(S, File.data(), 10));
    HttpAsyncState_Free(S);
}

// ---- Saved sockets ----

TEST_F(HttpAsyncTest, KeptAliveSocketsAreSavedAndTakenOver)
{
    StartServer();
    Reuse(TRUE);
    SOCKET First = INVALID_SOCKET;
    for (int Round = 0; Round < 3; Round++) {
        SCOPED_TRACE(Round);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        HttpAsyncState* S = NewState(E, TRUE);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(Round == 0 ? 0 : HTTP_ASYNC_FROM_SAVED, S->Flags);
        if (Round > 0) {
            EXPECT_EQ(First, S->Connection.Socket);
        }
        ASSERT_EQ(STATUS_SUCCESS, Run(S));
        EXPECT_TRUE(E.Body() == Document);
        EXPECT_EQ(HTTP_ASYNC_FINISHED, Record.CompletedState);
        EXPECT_EQ(INVALID_SOCKET, S->Connection.Socket);
        ASSERT_EQ(1u, SavedCount());
        First = (SOCKET)Saved.AsyncSlots[0];
        EXPECT_EQ(nullptr, PSOCK_Record(First)->ControlBlock);
        HttpAsyncState_Free(S);
    }
    EXPECT_EQ(3u, Server.LogLines().size());

    // A reply that closes the connection leaves nothing to save.
    HttpTestExchange E(Url(), "GET", "doc.bin");
    E.Fault("close=1");
    HttpAsyncState* S = NewState(E, TRUE);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(STATUS_SUCCESS, Run(S));
    EXPECT_EQ(0u, SavedCount());
    HttpAsyncState_Free(S);
}

TEST_F(HttpAsyncTest, SavedSocketsAreUsedOnlyWithAContextAndReuseOn)
{
    StartServer();
    struct {
        BOOLEAN Context;
        BOOLEAN ReuseOn;
        USHORT Flags;
        ULONG SavedAfter;
    } Cases[] = {{FALSE, TRUE, HTTP_ASYNC_NO_SAVED, 0}, {TRUE, FALSE, HTTP_ASYNC_NO_SAVED, 0}, {TRUE, TRUE, 0, 1}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << (int)c.Context << (int)c.ReuseOn);
        Reuse(c.ReuseOn);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        HttpAsyncState* S = NewState(E, c.Context);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(c.Flags, S->Flags);
        ASSERT_EQ(STATUS_SUCCESS, Run(S));
        EXPECT_EQ(c.SavedAfter, SavedCount());
        HttpAsyncState_Free(S);
    }
}

// A saved socket whose server closed it meanwhile is closed and the next
// slot tried; with all slots empty a new socket is made.
TEST_F(HttpAsyncTest, SavedSocketsTheServerClosedAreSkipped)
{
    Listen();
    Reuse(TRUE);
    // One request on a new connection whose socket is then taken out of the slots.
    auto ServeOne = [&](RawPeer* Peer) {
        HttpTestExchange E(ListenerUrl(), "GET", "x");
        HttpAsyncState* S = NewState(E, TRUE);
        EXPECT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));
        std::thread Server([&] {
            *Peer = Accept();
            EXPECT_FALSE(Peer->ReadHeaders().empty());
            EXPECT_TRUE(Peer->Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        });
        EXPECT_EQ(STATUS_SUCCESS, AsyncComp(S));
        Server.join();
        HttpAsyncState_Free(S);
        return (SOCKET)InterlockedExchange64(&Saved.AsyncSlots[0], (LONG64)INVALID_SOCKET);
    };
    RawPeer DeadPeer, LivePeer;
    SOCKET Dead = ServeOne(&DeadPeer);
    SOCKET Live = ServeOne(&LivePeer);
    ASSERT_NE(INVALID_SOCKET, Dead);
    ASSERT_NE(INVALID_SOCKET, Live);
    ASSERT_NE(Dead, Live);
    Saved.AsyncSlots[0] = (LONG64)Dead;
    Saved.AsyncSlots[2] = (LONG64)Live;
    WskTestPeer_Close(DeadPeer.Fd, FALSE);
    std::erase(Peers, DeadPeer.Fd);
    ASSERT_TRUE(WaitFor([&] { return !PSOCK_Connected(PSOCK_Record(Dead)); }));

    HttpTestExchange E(ListenerUrl(), "GET", "x");
    HttpAsyncState* S = NewState(E, TRUE);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(HTTP_ASYNC_FROM_SAVED, S->Flags);
    EXPECT_EQ(Live, S->Connection.Socket);
    EXPECT_EQ(&S->Control, PSOCK_Record(Live)->ControlBlock);
    EXPECT_EQ(0u, SavedCount());
    HttpAsyncState_Free(S);

    HttpAsyncState* Fresh = NewState(E, TRUE);
    ASSERT_NE(Fresh, nullptr);
    EXPECT_EQ(0, Fresh->Flags);
    EXPECT_EQ(INVALID_SOCKET, Fresh->Connection.Socket);
    HttpAsyncState_Free(Fresh);
}

// ---- Authentication ----

// A server that answers every attempt with 401 gets a bounded number of
// re-sends; then the request fails as a refused login (407: as a refused
// proxy login).
TEST_F(HttpAsyncTest, RepeatedChallengesAreAnsweredABoundedNumberOfTimes)
{
    StartServer();
    struct {
        const char* Fault;
        NTSTATUS Result;
    } Cases[] = {{"status=401", STATUS_LOGON_FAILURE}, {"status=407", STATUS_AUTHENTICATION_FIREWALL_FAILED}};
    size_t Before = 0;
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Fault);
        Record = Observed{};
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault(c.Fault);
        HttpAsyncState* S = NewState(E, FALSE);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(c.Result, Run(S));
        EXPECT_EQ(c.Result, Record.CompletedStatus);
        EXPECT_EQ(1u, Record.Completions);
        EXPECT_EQ(HTTP_ASYNC_RESEND_LIMIT, S->Resends);
        size_t Now = Server.LogLines().size();
        EXPECT_EQ(1u + HTTP_ASYNC_RESEND_LIMIT, Now - Before);
        Before = Now;
        HttpAsyncState_Free(S);
    }
}

// A 401 that comes while a large body is still going out stops the send;
// the reply is read, and the request goes out again with credentials on a
// new connection, since the old one still expects the rest of the body.
TEST_F(HttpAsyncTest, ChallengeInTheMiddleOfAnUploadStopsTheSend)
{
    Listen();
    const size_t BodySize = 40u << 20;
    std::string Body(BodySize, 'u');
    HttpTestExchange E(ListenerUrl(), "POST", "upload");
    E.SetBody(Body);
    E.SetBasicCredentials();
    HttpAsyncState* S = NewState(E, FALSE);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));

    std::atomic<size_t> FirstBodyBytes{0};
    std::string SecondHeaders;
    std::atomic<size_t> SecondBodyBytes{0};
    std::thread Server([&] {
        RawPeer First = Accept();
        if (First.ReadHeaders().empty())
            return;
        First.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"docs\"\r\nContent-Length: 0\r\n\r\n");
        FirstBodyBytes = First.Drain(BodySize, 1000);
        RawPeer Second = Accept();
        SecondHeaders = Second.ReadHeaders();
        SecondBodyBytes = Second.Drain(BodySize, 5000);
        Second.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
    });
    NTSTATUS Result = AsyncComp(S);
    Server.join();
    EXPECT_EQ(STATUS_SUCCESS, Result) << std::hex << Result;
    EXPECT_EQ(200, E.Status());
    EXPECT_EQ("done", E.Body());
    EXPECT_LT(FirstBodyBytes.load(), BodySize);
    EXPECT_EQ(BodySize, SecondBodyBytes.load());
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", HeaderValue(SecondHeaders, "Authorization"));
    EXPECT_EQ(1u, S->Resends);
    EXPECT_NE(std::string::npos, ReadLog().find("Detected 401/407 Unauthorized"));
    HttpAsyncState_Free(S);
}

// A complete 401 on a connection that stays open is answered on the same
// connection.
TEST_F(HttpAsyncTest, ChallengeIsAnsweredOnTheSameConnection)
{
    Listen();
    HttpTestExchange E(ListenerUrl(), "GET", "doc");
    E.SetBasicCredentials();
    HttpAsyncState* S = NewState(E, FALSE);
    ASSERT_NE(S, nullptr);
    ASSERT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));
    std::string Again;
    std::thread Server([&] {
        RawPeer Peer = Accept();
        if (Peer.ReadHeaders().empty())
            return;
        Peer.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"docs\"\r\nContent-Length: 3\r\n\r\nno!");
        Again = Peer.ReadHeaders();
        Peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    NTSTATUS Result = AsyncComp(S);
    Server.join();
    EXPECT_EQ(STATUS_SUCCESS, Result);
    EXPECT_EQ("ok", E.Body());
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", HeaderValue(Again, "Authorization"));
    HttpAsyncState_Free(S);
}

// ---- Failures ----

// A connection reset while the reply is awaited leads to exactly one new
// submission.
TEST_F(HttpAsyncTest, ResetWhileReceivingIsSubmittedAgainOnce)
{
    StartServer();
    size_t Before = 0;
    for (const char* Fault : {"reset=before-headers"}) {
        SCOPED_TRACE(Fault);
        Record = Observed{};
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault(Fault);
        HttpAsyncState* S = NewState(E, FALSE);
        ASSERT_NE(S, nullptr);
        NTSTATUS Result = Run(S);
        EXPECT_FALSE(NT_SUCCESS(Result)) << std::hex << Result;
        EXPECT_EQ(1u, Record.Completions);
        EXPECT_NE(0, S->Flags & HTTP_ASYNC_RESUBMITTED);
        size_t Now = Server.LogLines().size();
        EXPECT_EQ(2u, Now - Before);
        Before = Now;
        HttpAsyncState_Free(S);
    }
}

// A server that stays silent longer than the receive time-out ends the
// request instead of holding the worker for ever.
TEST_F(HttpAsyncTest, SilenceLongerThanTheReceiveTimeOutFails)
{
    StartServer();
    PlvSocketReceiveTimeout1 = PLV_TICKS_PER_SECOND / 2;
    PlvSocketReceiveTimeout2 = PLV_TICKS_PER_SECOND / 2;
    for (const char* Fault : {"stall=2000", "midstall=2000"}) {
        SCOPED_TRACE(Fault);
        HttpTestExchange E(Url(), "GET", "doc.bin");
        E.Fault(Fault);
        HttpAsyncState* S = NewState(E, FALSE);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(STATUS_IO_TIMEOUT, Run(S));
        HttpAsyncState_Free(S);
    }
}

// A reply that comes just as the receive times out completes that receive
// while the connection is being closed, before the close begins or after:
// either way the request waits for the close to complete before it lets the
// socket go, closes it once, and ends with the time-out.
TEST_F(HttpAsyncTest, ReceiveCompletingAsTheTimeOutClosesLeavesTheCloseToFinish)
{
    Listen();
    PlvSocketReceiveTimeout1 = PLV_TICKS_PER_SECOND / 5;
    WskTest_DelayCloses(200);
    const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* Name;
        BOOLEAN DisconnectAfterReceive;    // the reply completes the receive before the close begins
        ULONG ReplyDelayMs;                // after the client's end
    } Cases[] = {
        {"before the close", TRUE, 0},
        {"during the close", FALSE, 50},
    };
    for (const Case& C : Cases) {
        for (int Round = 0; Round < 2; Round++) {
            SCOPED_TRACE(C.Name);
            WskTest_DisconnectAfterReceive(C.DisconnectAfterReceive);
            Record.Completions = 0;
            HttpTestExchange E(ListenerUrl(), "GET", "doc");
            HttpAsyncState* S = NewState(E, FALSE);
            ASSERT_NE(S, nullptr);
            ASSERT_EQ(STATUS_PENDING, HttpClient_InitiateSubmit(S));
            std::thread Server([&] {
                RawPeer Peer = Accept();
                if (Peer.ReadHeaders().empty())
                    return;
                // The client's end comes once it gave up; the reply follows it.
                char Byte;
                EXPECT_EQ(0, WskTestPeer_Recv(Peer.Fd, &Byte, 1, 5000));
                std::this_thread::sleep_for(std::chrono::milliseconds(C.ReplyDelayMs));
                EXPECT_TRUE(Peer.Send(Reply));
            });
            NTSTATUS Result = AsyncComp(S);
            Server.join();
            EXPECT_EQ(STATUS_IO_TIMEOUT, Result) << std::hex << Result;
            EXPECT_EQ(1u, Record.Completions);
            EXPECT_NE(200, E.Status());
            HttpAsyncState_Free(S);
        }
    }
}

// A start that cannot pend leaves its status and the Failed event, so the
// worker ends the request the same way.
TEST_F(HttpAsyncTest, StartFailuresEndThroughTheWorker)
{
    int ClosedPort = PlvTest_FreePort();
    struct {
        std::string Url;
        BOOLEAN TransportOff;
        NTSTATUS Start;
        NTSTATUS Result;
    } Cases[] = {
        {"http://127.0.0.1:" + std::to_string(ClosedPort) + "/", TRUE, STATUS_NETWORK_ACCESS_DENIED,
         STATUS_NETWORK_ACCESS_DENIED},
        {"http://127.0.0.1:" + std::to_string(ClosedPort) + "/", FALSE, STATUS_PENDING, STATUS_CONNECTION_REFUSED},
        {"http://no-such-host.invalid/", FALSE, STATUS_ADDRESS_NOT_ASSOCIATED, STATUS_ADDRESS_NOT_ASSOCIATED},
        // The socket layer's asynchronous connect carries no TLS session.
        {"https://127.0.0.1:" + std::to_string(ClosedPort) + "/", FALSE, STATUS_NOT_IMPLEMENTED,
         STATUS_NOT_IMPLEMENTED},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Url);
        Record = Observed{};
        PlvTransportOff = c.TransportOff;
        HttpTestExchange E(c.Url, "GET", "doc.bin");
        HttpAsyncState* S = NewState(E, FALSE);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(c.Start, HttpClient_InitiateSubmit(S));
        EXPECT_EQ(c.Result, AsyncComp(S));
        EXPECT_EQ(1u, Record.Completions);
        EXPECT_EQ(c.Result, Record.CompletedStatus);
        EXPECT_EQ(INVALID_SOCKET, S->Connection.Socket);
        HttpAsyncState_Free(S);
    }
}

TEST_F(HttpAsyncTest, StateBlockHoldsTheCallersRecordAndRoom)
{
    struct {
        ULONG Extra;
        ULONG Offset;
    } Cases[] = {{0, 0}, {100, 0}, {0, 64}, {32, 128}};
    for (const auto& c : Cases) {
        HttpAsyncState* S = HttpAsyncState_New(nullptr, c.Extra, c.Offset);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ((PUCHAR)S->Block + c.Offset, (PUCHAR)S);
        EXPECT_EQ(INVALID_SOCKET, S->Connection.Socket);
        EXPECT_EQ(nullptr, S->RxContext);
        EXPECT_EQ(0u, PSOCK_ControlState(&S->Control));
        // The caller's room behind the state is zeroed and writable.
        PUCHAR Room = (PUCHAR)(S + 1);
        for (ULONG i = 0; i < c.Extra; i++)
            EXPECT_EQ(0, Room[i]);
        memset(Room, 0xAB, c.Extra);
        HttpAsyncState_Free(S);
    }
    NtTest_FailAllocations(1);
    EXPECT_EQ(nullptr, HttpAsyncState_New(nullptr, 0, 0));
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, PlvNotImplemented());
}

}
