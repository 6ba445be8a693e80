// The plain asynchronous HTTP socket against a loopback peer of the test,
// driven by a real window's socket notifications as the event window
// hands them on: host choice, the end of a response in its forms, a reply
// cut anywhere, the close rules, the send wait's ends, drain and abort.
#include "gateway/transport/httpsocket.h"
#include "gateway/transport/httpsocketsync.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/http/serverresponse.h"
#include "gateway/base/socketmodule.h"

#include "nt/nttest.h"
#include "support/bstring.h"
#include "support/regkey.h"
#include "testing/loopback.h"
#include "testing/messagewindow.h"
#include "testing/peers.h"
#include "support/comptr.h"
#include "testing/plvtest.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps each callback as a name and an error code, in the order they came, so a test can count
// events by name or check which one came last.
struct ClientDouble : HttpSocketClient {
    void OnConnect(int error) override { Events.push_back({"connect", error}); }
    void OnReceive(int error) override
    {
        Events.push_back({"receive", error});
        // Asked inside the callback, so each entry tells the state right after that receive. It is
        // stored before AtReceive runs, because that hook may act on the socket.
        CompleteAtReceive.push_back(Socket->IsCompleteAndReusable());
        if (AtReceive)
            AtReceive();
    }
    void OnClose(int error) override { Events.push_back({"close", error}); }
    void OnShutdown(int error) override { Events.push_back({"shutdown", error}); }
    int GetDeferredCloseCount() override { return DeferredCloses; }

    // Compares names only; a receive with an error counts like one without.
    int Count(const std::string& Name) const
    {
        int N = 0;
        for (auto& E : Events)
            N += E.first == Name;
        return N;
    }

    // Not owned. The fixture sets it after the socket is built, since the socket takes the client
    // in its constructor.
    CHttpSocket* Socket = nullptr;
    std::vector<std::pair<std::string, int>> Events;
    std::vector<BOOL> CompleteAtReceive;
    // Runs inside OnReceive, so a test can call the socket again while it is still reporting.
    std::function<void()> AtReceive;
    int DeferredCloses = 0;
};

// Carries the fixture's Action into whatever loop is pumping messages, including the one inside a
// blocked SendAll.
const UINT WM_TEST_ACTION = WM_USER + 1;

// One window and one settings object serve the whole test, while Make replaces the socket and
// empties the client and response. The tests of the synchronous socket derive from this fixture
// and change only New.
class HttpSocketTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Window.Create();
        // Adds a Winsock reference that TearDown gives back; the socket calls of the tests need
        // it.
        ASSERT_EQ(Winsock_Startup(), 1);
        Settings = LvComPtr_Make<CGatewaySettings>();
        Response = LvComPtr_Make<CServerResponse>();
        // The event window's rule: notifications go to the socket.
        Window.OnMessage = [this](const PlvMessageWindow::Seen& S) {
            // Messages can come before the first Make or after a test has cleared Socket, hence
            // the null check.
            if (S.Message == WM_SOCKET_NOTIFY && Socket != nullptr)
                Socket->DispatchNotification(S.WParam, S.LParam);
            if (S.Message == WM_TEST_ACTION && Action)
                Action();
        };
    }
    // The socket goes first: it was handed raw pointers to the settings, the response and the
    // client, and its handle has to be closed before WSACleanup.
    void TearDown() override
    {
        delete Socket;
        Response.Reset();
        Settings.Reset();
        WSACleanup();
        PlvRootTest::TearDown();
    }

    // Make and Open build their socket through this, so a derived fixture gets all the helpers for
    // its own socket type.
    virtual CHttpSocket* New() { return new CHttpSocket(Settings.Get(), &Client, Window.Handle()); }
    void Make()
    {
        // The old socket goes before the client is overwritten, so whatever it reports on its way
        // out is wiped with the old events.
        delete Socket;
        Client = ClientDouble();
        Socket = New();
        // The assignment above set this pointer to null, and dropped any AtReceive hook too.
        Client.Socket = Socket;
        Response->Reset();
        Socket->SetResponse(Response.Get());
    }
    // A new socket connected to the listener through Host; the peer's end.
    PlvLoopbackConnection Open(PlvLoopbackListener& Listener, const WCHAR* Host = u"127.0.0.1")
    {
        Make();
        EXPECT_EQ(Socket->Create(), 1);
        EXPECT_EQ(Socket->Connect(Host, (u_short)Listener.Port()), 1) << Socket->m_lastError;
        PlvLoopbackConnection Peer = Listener.Accept();
        EXPECT_TRUE(Peer.Valid());
        // A result of 1 from Connect is not the end of it: the notice has still to be pumped
        // through the window. After this wait the first event of the client is the connect, which
        // tests rely on as Events[0].
        EXPECT_TRUE(Until([&] { return Client.Count("connect") == 1; }));
        return Peer;
    }
    // Waiting has to pump messages, because the notifications that make the conditions true arrive
    // at a window of this very thread. A plain sleep would hold them up.
    bool Until(const std::function<bool()>& Done, double Seconds = 5)
    {
        return PlvMessageWindow::PumpUntil(Done, Seconds);
    }
    std::string Body()
    {
        LvBstr Text;
        std::string Out;
        // A failed GetText leaves the string empty, so it shows as a mismatch in the caller's
        // comparison. Each UTF-16 unit is cut to one char, which is exact only for the ASCII
        // bodies used here.
        if (SUCCEEDED(Response->EnsureBody()->GetText(Text.Put(), 0)))
            for (UINT i = 0; i < SysStringLen(Text.Get()); i++)
                Out += (char)Text.Get()[i];
        return Out;
    }

    PlvMessageWindow Window;
    LvComPtr<CGatewaySettings> Settings;
    LvComPtr<CServerResponse> Response;
    CHttpSocket* Socket = nullptr;
    ClientDouble Client;
    std::function<void()> Action;
};

const std::string Request = "GET /doc HTTP/1.1\r\nHost: test\r\n\r\n";
// The header takes 52 bytes and the body 11, together 63; the tests that cut the reply count on
// Content-Length matching the body.
const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Note: cut\r\n\r\nhello world";

TEST_F(HttpSocketTest, ExchangeOverADottedAddressThatIsNeverLookedUp)
{
    // Were the address looked up as a name, it would lead elsewhere.
    std::ofstream(Root() + "/hosts") << "10.255.255.1 127.0.0.1\n";
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    EXPECT_EQ(Client.Events[0], std::make_pair(std::string("connect"), 0));
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    EXPECT_EQ(Socket->SendCount(), 1);
    EXPECT_EQ(Peer.Receive(Request.size(), 5), Request);
    u_short Port = 0;
    char Address[16] = {};
    ASSERT_EQ(Socket->GetLocalAddress(&Port, Address), 1);
    EXPECT_STREQ(Address, "127.0.0.1");
    EXPECT_NE(Port, 0);

    // A notification for another socket is nobody's.
    Socket->DispatchNotification(Socket->m_hSocket + 4, FD_READ);
    EXPECT_EQ(Client.Count("receive"), 0);

    ASSERT_TRUE(Peer.Send(Reply));
    // Waits for a receive that finds the response complete, not just for the first one, since TCP
    // may deliver the reply in several pieces.
    ASSERT_TRUE(Until([&] { return !Client.CompleteAtReceive.empty() && Client.CompleteAtReceive.back(); }));
    EXPECT_EQ(Body(), "hello world");
    EXPECT_EQ(Response->EnsureContentData()->Status, 200u);
    EXPECT_TRUE(Socket->IsReusable());
    // With a length given and no Connection: close, the end of the body leaves the connection open
    // and fit for another request.
    EXPECT_EQ(Client.Count("close"), 0);
}

// Each row connects by name to a listener on the loopback address. The rows show the order,
// resolver first and hosts key second, and that an override has to be a dotted address:
// "localhost" fails, and a %variable% is expanded only when the value is REG_EXPAND_SZ.
TEST_F(HttpSocketTest, NamesGoToTheResolverAndThenToTheDriversHostsKey)
{
    std::ofstream(Root() + "/hosts") << "127.0.0.1 alpha.test\n";
    SetEnvironmentVariableW(u"PLV_TEST_HOST", u"127.0.0.1");
    struct Case {
        const WCHAR* Host;
        const WCHAR* Override;    // the hosts key's value, NULL for none
        DWORD Type;
        DWORD Error;              // 0: connects
    } Cases[] = {
        {u"alpha.test", nullptr, REG_SZ, 0},
        {u"nosuchhost.invalid", u"127.0.0.1", REG_SZ, 0},
        {u"nosuchhost.invalid", u"%PLV_TEST_HOST%", REG_EXPAND_SZ, 0},
        {u"nosuchhost.invalid", u"%PLV_TEST_HOST%", REG_SZ, WSAEINVAL},
        {u"nosuchhost.invalid", u"localhost", REG_SZ, WSAEINVAL},
        {u"nosuchhost.invalid", u"", REG_SZ, WSAEINVAL},
        {u"nosuchhost.invalid", nullptr, REG_SZ, WSAEINVAL},
    };
    for (const Case& C : Cases) {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hosts", 0, NULL, 0,
                                  KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        // Removes what the row before may have written, so that the rows without an override
        // really have none. The result is ignored because the value need not exist.
        RegDeleteValueW(Key, u"nosuchhost.invalid");
        if (C.Override != nullptr)
            RegSetValueExW(Key, u"nosuchhost.invalid", 0, C.Type, (const BYTE*)C.Override,
                           (DWORD)(std::u16string(C.Override).size() + 1) * 2);
        RegCloseKey(Key);
        PlvLoopbackListener Listener;
        Make();
        ASSERT_EQ(Socket->Create(), 1);
        int Connected = Socket->Connect(C.Host, (u_short)Listener.Port());
        if (C.Error == 0) {
            EXPECT_EQ(Connected, 1);
            EXPECT_TRUE(Listener.Accept().Valid());
        } else {
            EXPECT_EQ(Connected, 0);
            EXPECT_EQ(Socket->m_lastError, C.Error);
            // A failed lookup also gives up the handle that Create made, so the socket would need
            // a new Create before another try.
            EXPECT_EQ(Socket->m_hSocket, INVALID_SOCKET);
        }
    }
    // A null value removes the variable, which would otherwise stay set for the tests that follow
    // in this process.
    SetEnvironmentVariableW(u"PLV_TEST_HOST", nullptr);
}

TEST_F(HttpSocketTest, AReplyCutAnywhereCompletesExactlyOnce)
{
    PlvLoopbackListener Listener;
    // Position of the first body byte, 52 for this reply: the 4 steps over the blank line's own
    // characters.
    size_t HeaderEnd = Reply.find("\r\n\r\n") + 4;
    // Each cut inside the header and at its end, then a byte per send.
    std::vector<std::vector<size_t>> Splits;
    // Gives 52 exchanges with one cut each. The last cut falls between header and body, so the
    // header is complete while no body byte has come.
    for (size_t Cut = 1; Cut <= HeaderEnd; Cut++)
        Splits.push_back({Cut});
    std::vector<size_t> EveryByte;
    // Cuts at 1 to 62 make 63 sends of one byte. The cut at Reply.size() is left out, as it would
    // leave nothing for the last send.
    for (size_t Cut = 1; Cut < Reply.size(); Cut++)
        EveryByte.push_back(Cut);
    Splits.push_back(EveryByte);
    for (const auto& Cuts : Splits) {
        PlvLoopbackConnection Peer = Open(Listener);
        size_t At = 0;
        for (size_t Cut : Cuts) {
            // The next piece is held back until this one has been reported. Sent at once, the
            // pieces could merge in the receive buffer and the cut would not be tested.
            int Before = Client.Count("receive");
            ASSERT_TRUE(Peer.Send(Reply.substr(At, Cut - At)));
            At = Cut;
            ASSERT_TRUE(Until([&] { return Client.Count("receive") > Before; })) << Cut;
        }
        // What follows the last cut, which is what completes the response: the whole body after a
        // cut at 52, the single last byte in the byte by byte run.
        ASSERT_TRUE(Peer.Send(Reply.substr(At)));
        ASSERT_TRUE(Until([&] { return !Client.CompleteAtReceive.empty() && Client.CompleteAtReceive.back(); }))
            << Cuts.size() << " cuts from " << Cuts[0];
        // Leaves time for a second completion to turn up; without it the count below could be
        // taken too early to see one.
        PlvMessageWindow::PumpFor(0.02);
        int Completions = 0;
        for (BOOL Complete : Client.CompleteAtReceive)
            Completions += Complete != FALSE;
        EXPECT_EQ(Completions, 1) << Cuts.size() << " cuts from " << Cuts[0];
        EXPECT_EQ(Body(), "hello world");
    }
}

TEST_F(HttpSocketTest, WithoutLengthTheCloseEndsTheResponseAnd204EndsWithItsHeader)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    // Neither a Content-Length nor chunks, so only the end of the connection can tell where the
    // body ends.
    ASSERT_TRUE(Peer.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall until the close"));
    ASSERT_TRUE(Until([&] { return Client.Count("receive") > 0; }));
    // The body's bytes are in by now, and still the response must not pass for complete while the
    // peer holds the connection open.
    PlvMessageWindow::PumpFor(0.05);
    EXPECT_FALSE(Socket->IsResponseComplete());
    EXPECT_FALSE(Socket->IsReusable());
    Peer.Close();
    ASSERT_TRUE(Until([&] { return Client.Count("close") == 1; }));
    EXPECT_EQ(Client.Events.back(), std::make_pair(std::string("close"), 0));
    EXPECT_TRUE(Socket->IsResponseComplete());
    EXPECT_TRUE(Socket->IsCloseNotified());
    EXPECT_EQ(Body(), "all until the close");

    // Open makes a new socket and empties the client, so the close counted above does not carry
    // over to the count below.
    Peer = Open(Listener);
    // A 204 has no body by the HTTP standard, so its blank line completes the response although no
    // length is given, and the connection stays usable.
    ASSERT_TRUE(Peer.Send("HTTP/1.1 204 No Content\r\n\r\n"));
    ASSERT_TRUE(Until([&] { return !Client.CompleteAtReceive.empty() && Client.CompleteAtReceive.back(); }));
    EXPECT_EQ(Client.Count("close"), 0);
    EXPECT_TRUE(Socket->IsReusable());
}

TEST_F(HttpSocketTest, AResetMidBodyReachesTheClientAsItsError)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    ASSERT_TRUE(Peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part"));
    // The header and the first part must be read before the reset goes out, because a reset can
    // discard bytes the receiver has not read yet.
    ASSERT_TRUE(Until([&] { return Client.Count("receive") > 0; }));
    Peer.Reset();
    ASSERT_TRUE(Until([&] { return Client.Count("close") == 1; }));
    EXPECT_EQ(Client.Events.back(), std::make_pair(std::string("close"), (int)WSAECONNRESET));
    EXPECT_TRUE(Socket->IsShutDown());
    EXPECT_FALSE(Socket->IsReusable());
    // Only 11 of the 1000 announced bytes came, so no receive may have found the response
    // complete.
    EXPECT_FALSE(Client.CompleteAtReceive.back());
}

// Feeds ProcessData and OnClose by hand, without a connection, so the abort's error code and its
// moment are exact. The setting spares the client the error only once the header is complete; with
// half a header it is reported even so.
TEST_F(HttpSocketTest, ConnectionAbortAfterTheHeaderIsCleanOnlyWhenIgnored)
{
    struct Case {
        DWORD Ignore;
        bool HeaderDone;
        int Reported;
    } Cases[] = {{0, true, WSAECONNABORTED}, {1, true, 0}, {1, false, WSAECONNABORTED}};
    for (const Case& C : Cases) {
        // Written before Make, so the value is in place whenever the new socket looks for it.
        LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"IgnorePostRespCONNABORT", C.Ignore);
        Make();
        // The second form lacks the blank line, so the header is still open when the abort comes.
        std::string Head = C.HeaderDone ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" : "HTTP/1.1 200 OK\r\n";
        Socket->ProcessData(Head.data(), (DWORD)Head.size());
        Socket->OnClose(WSAECONNABORTED);
        // Just the close: data handed to ProcessData raises no receive event of its own.
        ASSERT_EQ(Client.Events.size(), 1u);
        EXPECT_EQ(Client.Events[0], std::make_pair(std::string("close"), C.Reported)) << C.Ignore << C.HeaderDone;
        // Holds in all three rows. Ignoring the abort changes what the client is told, not the
        // state of the socket.
        EXPECT_TRUE(Socket->IsShutDown());
        EXPECT_FALSE(Socket->IsReusable());
    }
}

TEST_F(HttpSocketTest, DrainThrowsAwayWhatWaits)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    // Turns the notifications off. With them on, the socket would read the bytes itself and leave
    // Drain nothing to count.
    ASSERT_EQ(Socket->AsyncSelect(0), 1);
    ASSERT_TRUE(Peer.Send(std::string(300, 'z')));
    u_long Pending = 0;
    // Asks for the number of waiting bytes until all 300 are there; draining sooner could return a
    // smaller number.
    ASSERT_TRUE(Until([&] { return Socket->IOCtl(FIONREAD, &Pending) && Pending == 300; }));
    EXPECT_EQ(Socket->Drain(), 300);
    EXPECT_EQ(Socket->Drain(), 0);
}

// The peer never reads, so SendAll runs into a full connection and has to wait. Each row ends that
// wait in another way, and each end leaves its own error code.
TEST_F(HttpSocketTest, BlockedSendEndsByItsLoopsRules)
{
    struct Case {
        const char* Name;
        std::function<void(CHttpSocket*)> During;    // run by a message pumped in the wait
        DWORD Error;
    } Cases[] = {
        // The clock moves 3 s at a time while the send retries: the time-out
        // counts from the first stall, not from each retry.
        {"time-out on the test clock", nullptr, WSAETIMEDOUT},
        {"shut down meanwhile", [](CHttpSocket* S) { S->MarkShutDown(); }, WSAECONNRESET},
        {"a close message", nullptr, WSAECONNABORTED},
    };
    // 32 MiB, enough that the send cannot finish into buffers while nobody reads.
    std::string Lots(32 << 20, 'q');
    for (const Case& C : Cases) {
        PlvLoopbackListener Listener(4096);
        PlvLoopbackConnection Peer = Open(Listener);
        EXPECT_EQ(Settings->TransmissionTimeOut, 10000u);
        std::atomic<bool> Done{false};
        std::atomic<int> Advances{0};
        std::thread Clock;
        if (C.Error == WSAETIMEDOUT) {
            // SendAll blocks this thread, so the test clock has to be moved from another one. Each
            // step is 30 ms of real time and 3 s of test time.
            Clock = std::thread([&] {
                // The bound keeps the thread from running on for ever: 50 steps are 150 s of test
                // time, far past the 10 s time-out.
                for (; !Done && Advances < 50; Advances++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    // The clock counts in units of 100 ns, so 10000000 of them make one second.
                    NtTest_AdvanceClock(3 * 10000000LL);
                }
            });
        } else if (C.During) {
            // Posted before the send starts, the message waits in the queue until SendAll pumps
            // it. The lambda refers to this row, which is why Action is cleared before the row
            // ends.
            Action = [&] { C.During(Socket); };
            PostMessageW(Window.Handle(), WM_TEST_ACTION, 0, 0);
        } else {
            // The wait takes WM_CLOSE as an order to stop. The check after the loop shows that the
            // window itself is not destroyed by it.
            PostMessageW(Window.Handle(), WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(Socket->SendAll(Lots.data(), (DWORD)Lots.size()), 0) << C.Name;
        // Set before the join, since the clock thread leaves its loop early only on this flag.
        Done = true;
        if (Clock.joinable()) {
            Clock.join();
            // Three steps make 9 s, still within the 10 s; the fourth makes 12 s. A count
            // restarted at each retry would let all 50 steps go by, which the upper bound catches.
            EXPECT_GE(Advances, 3);
            EXPECT_LT(Advances, 50);
        }
        EXPECT_EQ(Socket->m_lastError, C.Error) << C.Name;
        EXPECT_EQ(Socket->SendCount(), 0);
        // The mark of a pumping wait has to be taken back on each way out, the failing ones
        // included.
        EXPECT_FALSE(Socket->IsPumping());
        Action = nullptr;
    }
    EXPECT_TRUE(IsWindow(Window.Handle()));
}

TEST_F(HttpSocketTest, SocketTimeOutsAreSetOnlyWhenConfigured)
{
    struct Case {
        bool Configured;
        DWORD Value;
        DWORD OnSocket;
    } Cases[] = {{false, 0, 0}, {true, 5000, 5000}, {true, 0, 0}};
    for (const Case& C : Cases) {
        // The row without the values comes first, before this test has written either of them.
        LVClientRegistryKey Key(u"LvOstra\\Settings");
        if (C.Configured) {
            Key.SetDword(u"SO_RCVTIMEO", C.Value);
            // One more than the receive time-out, so that swapping the two options would show.
            Key.SetDword(u"SO_SNDTIMEO", C.Value + 1);
        }
        // Startup reads the time-outs, so it is run again after the values change. The WSACleanup
        // below only returns this extra reference; the one from SetUp stays.
        ASSERT_EQ(Winsock_Startup(), 1);
        WSACleanup();
        // -1 stands for a value that is not configured, which keeps it apart from a configured 0.
        EXPECT_EQ(Winsock_ReceiveTimeout(), C.Configured ? (LONG)C.Value : -1);
        PlvLoopbackListener Listener;
        PlvLoopbackConnection Peer = Open(Listener);
        // Starts at a value no row expects, so a getsockopt that wrote nothing would be noticed.
        DWORD Receive = 99, Send = 99;
        int Size = 4;
        ASSERT_EQ(getsockopt(Socket->m_hSocket, SOL_SOCKET, SO_RCVTIMEO, (char*)&Receive, &Size), 0);
        ASSERT_EQ(getsockopt(Socket->m_hSocket, SOL_SOCKET, SO_SNDTIMEO, (char*)&Send, &Size), 0);
        EXPECT_EQ(Receive, C.OnSocket);
        EXPECT_EQ(Send, C.Configured ? C.Value + 1 : 0);
    }
}

TEST_F(HttpSocketTest, AbortActsOnlyForItsOwnThread)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    int Error = 0;
    // Names some other thread, so this thread's check must find nothing and leave Error as it was.
    RequestSocketAbort(GetCurrentThreadId() + 1);
    EXPECT_FALSE(Socket->CheckAbort(&Error));
    EXPECT_EQ(Error, 0);
    EXPECT_FALSE(TakeSocketAbort(GetCurrentThreadId()));
    RequestSocketAbort(GetCurrentThreadId());
    EXPECT_TRUE(Socket->CheckAbort(&Error));
    EXPECT_EQ(Error, WSAECONNABORTED);
    EXPECT_TRUE(Socket->IsShutDown());
    // The abort reaches the connection too, not just the object's flags: the peer sees it end.
    EXPECT_EQ(Peer.WaitForEnd(5), "closed");
    // The request was taken; attaching anew clears the socket's own.
    EXPECT_FALSE(TakeSocketAbort(GetCurrentThreadId()));
    RequestSocketAbort(GetCurrentThreadId());
    Socket->Attach(Settings.Get(), &Client, Window.Handle());
    EXPECT_FALSE(TakeSocketAbort(GetCurrentThreadId()));
}

// The synchronous socket, whose worker can be told to wait less.
struct ShortWaitSocket : CHttpSocketSync {
    using CHttpSocketSync::CHttpSocketSync;
    // Stops the worker while the derived object is still whole; the base class destructor runs
    // only after this one.
    ~ShortWaitSocket() override { StopWorker(); }
    // Splits milliseconds into the seconds and microseconds of a timeval: 300 becomes {0, 300000}
    // and 1500 becomes {1, 500000}.
    void SetReceiveWait(LONG Ms) { m_receiveWait = {Ms / 1000, (Ms % 1000) * 1000}; }
    // What a worker's acknowledgement of an earlier command, come late, leaves.
    void LateAcknowledgement() { SetEvent(m_ack); }
};

class HttpSocketSyncTest : public HttpSocketTest {
protected:
    CHttpSocket* New() override { return new ShortWaitSocket(Settings.Get(), &Client, Window.Handle()); }
    // The cast holds because New above is the only source of Socket in this fixture.
    ShortWaitSocket* Sync() { return (ShortWaitSocket*)Socket; }
    // Looks at the latest receive only, and is false as long as there has been none.
    bool Completed()
    {
        return !Client.CompleteAtReceive.empty() && Client.CompleteAtReceive.back();
    }
};

TEST_F(HttpSocketSyncTest, WorkerCarriesTheExchangeAndClosesAfterIt)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    EXPECT_EQ(Sync()->GetWorkerState(), 1);
    EXPECT_EQ(Client.Events[0], std::make_pair(std::string("connect"), 0));
    Socket->BeginTransfer();
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    EXPECT_EQ(Peer.Receive(Request.size(), 5), Request);
    // The reply in two pieces: each is one receive command and one FD_READ.
    ASSERT_TRUE(Peer.Send(Reply.substr(0, 20)));
    ASSERT_TRUE(Until([&] { return Client.Count("receive") == 1; }));
    ASSERT_TRUE(Peer.Send(Reply.substr(20)));
    ASSERT_TRUE(Until([&] { return Client.Count("close") == 1; }));
    EXPECT_TRUE(Completed());
    EXPECT_EQ(Body(), "hello world");
    // The totals count header and body bytes alike, 63 received here over the two pieces.
    EXPECT_EQ(Sync()->TotalSent(), Request.size());
    EXPECT_EQ(Sync()->TotalReceived(), Reply.size());
    // A complete answer without a challenge closes the connection, hard.
    EXPECT_EQ(Client.Events.back(), std::make_pair(std::string("close"), 0));
    // A reset, where an aborted asynchronous socket shows its peer a plain close.
    EXPECT_EQ(Peer.WaitForEnd(5), "reset");
    // The same reply leaves the asynchronous socket reusable; here the worker has already closed
    // the connection.
    EXPECT_FALSE(Socket->IsReusable());
}

TEST_F(HttpSocketSyncTest, AReadNoticeWhileTheWorkerClosesIsLeftToItsClose)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    Socket->BeginTransfer();
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    EXPECT_EQ(Peer.Receive(Request.size(), 5), Request);
    // A client that selects reads again as the answer completes: the notice
    // arrives after the socket has handed the worker its close.
    bool Selected = false;
    // Runs within OnReceive, at the moment the answer is complete. Selected keeps it to a single
    // AsyncSelect.
    Client.AtReceive = [&] {
        if (!Selected && Socket->IsResponseComplete()) {
            Selected = true;
            Socket->AsyncSelect(FD_READ | FD_CLOSE);
        }
    };
    ASSERT_TRUE(Peer.Send(Reply));
    ASSERT_TRUE(Until([&] { return Client.Count("close") == 1; }));
    // Pumps a little longer, so that a read notice still in the queue would be dispatched and show
    // up as a second receive.
    PlvMessageWindow::PumpFor(0.05);
    EXPECT_TRUE(Selected);
    EXPECT_EQ(Client.Count("receive"), 1);
    EXPECT_EQ(Body(), "hello world");
}

TEST_F(HttpSocketSyncTest, AnAnswerDuringALongSendIsReadAheadAndDeliveredFirst)
{
    PlvLoopbackListener Listener(4096);
    PlvLoopbackConnection Peer = Open(Listener);
    // 4 << 20 is 4194304, the length the header announces. An upload of this size keeps the worker
    // sending while the answer arrives.
    std::string Upload = "PUT /doc HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n" + std::string(4 << 20, 'u');
    std::string Early = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly";
    std::string Taken;
    // The peer needs its own thread, because SendAll holds this one until the upload is through.
    // It answers after the first part and then reads the rest.
    std::thread Server([&] {
        Taken = Peer.Receive(1000, 10);
        Peer.Send(Early);
        Taken += Peer.Receive(Upload.size() - Taken.size(), 60);
        // Unread by then, the answer would be lost with the reset.
        Peer.Reset();
    });
    Socket->BeginTransfer();
    EXPECT_EQ(Socket->SendAll(Upload.data(), (DWORD)Upload.size()), 1);
    // The join comes before Taken is looked at, as the server thread writes to it. By then the
    // reset has gone out as well.
    Server.join();
    EXPECT_EQ(Taken.size(), Upload.size());
    EXPECT_EQ(Sync()->TotalSent(), Upload.size());
    // No message has been pumped since the upload began, so the answer can only come from what was
    // read ahead during the send.
    ASSERT_TRUE(Until([&] { return Completed(); }));
    EXPECT_EQ(Body(), "early");
}

TEST_F(HttpSocketSyncTest, ALateAcknowledgementDoesNotReleaseTheNextSend)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    // Leaves the event set before any send is given to the worker. A SendAll that merely waited
    // for it would return at once.
    Sync()->LateAcknowledgement();
    // A copy of its own, so that the bytes can be overwritten as soon as SendAll returns.
    std::string Data = Request;
    ASSERT_EQ(Socket->SendAll(Data.data(), (DWORD)Data.size()), 1);
    // Were it released early, the caller's bytes would be gone before the worker sent them.
    Data.assign(Data.size(), '#');
    EXPECT_EQ(Peer.Receive(Request.size(), 5), Request);
    EXPECT_EQ(Sync()->TotalSent(), Request.size());
}

TEST_F(HttpSocketSyncTest, AnAnswerOfExactlyOneReadStepEndsWhileTheServerStays)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    // This header is 42 bytes long, and 42 + 65494 = 65536, so the answer fills one read to the
    // last byte. The end must then be known from the length, since another read would wait on a
    // peer that sends nothing more.
    std::string Head = "HTTP/1.1 200 OK\r\nContent-Length: 65494\r\n\r\n";
    std::string Answer = Head + std::string(65536 - Head.size(), 'b');
    ASSERT_EQ(Answer.size(), 65536u);
    Socket->BeginTransfer();
    // The whole answer waits before the worker's first read, which takes 64 KiB.
    ASSERT_TRUE(Peer.Send(Answer));
    // Time for the bytes to arrive before the send below sets the worker going.
    PlvMessageWindow::PumpFor(0.05);
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    ASSERT_TRUE(Until([&] { return Client.Count("close") == 1; }));
    EXPECT_TRUE(Completed());
    EXPECT_EQ(Body().size(), 65494u);
}

TEST_F(HttpSocketSyncTest, NoDataWithinTheReceiveWaitIsAnErrorForTheClient)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    // Set before the transfer begins, so that the worker's first wait already uses it. The peer
    // takes the request and stays silent.
    Sync()->SetReceiveWait(300);
    Socket->BeginTransfer();
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    ASSERT_TRUE(Until([&] { return Client.Count("receive") == 1; }));
    // The time-out comes as a receive with an error, not as a close.
    EXPECT_EQ(Client.Events.back(), std::make_pair(std::string("receive"), (int)WSAETIMEDOUT));
}

TEST_F(HttpSocketSyncTest, WithoutLengthTheAnswerEnds2000MsAfterItsLastBytes)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    Socket->BeginTransfer();
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    ASSERT_TRUE(Peer.Send("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nno end in sight"));
    ASSERT_TRUE(Until([&] { return Client.Count("receive") == 1; }));
    EXPECT_FALSE(Socket->IsResponseComplete());
    // 10000 units of 100 ns are one millisecond. At 1900 ms the answer is still open, and 200 ms
    // more make 2100, past the limit of 2000. The peer keeps its end open throughout, so time
    // alone decides.
    NtTest_AdvanceClock(1900 * 10000LL);
    EXPECT_FALSE(Socket->IsResponseComplete());
    NtTest_AdvanceClock(200 * 10000LL);
    EXPECT_TRUE(Socket->IsResponseComplete());
    EXPECT_EQ(Body(), "no end in sight");
}

TEST_F(HttpSocketSyncTest, OnlyReadAndCloseSelectedMakeTheClientRead)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    struct Case {
        // A row is the selected set and the number of notices it must post. Only the exact pair
        // FD_READ | FD_CLOSE posts one; an added FD_WRITE or a missing FD_CLOSE posts none.
        LONG Events;
        size_t Posted;
    } Cases[] = {{FD_READ | FD_CLOSE, 1}, {FD_READ | FD_WRITE | FD_CLOSE, 0}, {FD_READ, 0}, {0, 0}};
    for (const Case& C : Cases) {
        // Forgets the notices of the connect and of earlier rows, so only this AsyncSelect is
        // counted.
        Window.Messages().clear();
        EXPECT_EQ(Socket->AsyncSelect(C.Events), 1);
        PlvMessageWindow::PumpFor(0.05);
        auto Posted = Window.Of(WM_SOCKET_NOTIFY);
        ASSERT_EQ(Posted.size(), C.Posted) << C.Events;
        if (C.Posted != 0) {
            // The posted message has the form of a real Winsock notice, handle in WParam, event
            // and error in LParam, so the window passes it on like any other.
            EXPECT_EQ(Posted[0].WParam, Socket->m_hSocket);
            EXPECT_EQ(Posted[0].LParam, WSAMAKESELECTREPLY(FD_READ, 0));
        }
    }
}

TEST_F(HttpSocketSyncTest, AbortOfTheOwnerThreadStopsAWorkerThatWaitsForData)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = Open(Listener);
    Socket->BeginTransfer();
    ASSERT_EQ(Socket->SendAll(Request.data(), (DWORD)Request.size()), 1);
    // The worker now waits for the answer, up to its 600 s.
    PlvMessageWindow::PumpFor(0.1);
    // Makes sure the worker really is in its receive; an abort that came before it would prove
    // nothing about a waiting worker.
    EXPECT_EQ(Sync()->GetCommand(), SyncCommand_Receive);
    RequestSocketAbort(GetCurrentThreadId());
    int Error = 0;
    EXPECT_TRUE(Socket->CheckAbort(&Error));
    EXPECT_EQ(Error, WSAECONNABORTED);
    auto Start = std::chrono::steady_clock::now();
    // Deleting the socket has to end its worker, and that is what is timed. Socket is then cleared
    // so that TearDown does not delete it again.
    delete Socket;
    Socket = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
}

// Real replies of the emulated server, in its framings, through both
// kinds of socket: the body is the file's bytes.
TEST_F(HttpSocketTest, EmulatedServersRepliesArriveWhole)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--repository", Root() + "/repository"}));
    std::string Document;
    // Makes 91890 bytes, more than the 64 KiB of one read step, so no row can get the document in
    // a single read.
    for (int i = 0; i < 3000; i++)
        Document += "line " + std::to_string(i) + " of the harbour plan\r\n";
    // Binary mode keeps the \r\n pairs as they are. The temporary stream closes the file at the
    // end of the statement, before the first request.
    std::ofstream(Server.Folder() + "/plan.txt", std::ios::binary) << Document;
    struct Case {
        bool Sync;
        const char* Faults;
    } Cases[] = {{false, ""}, {false, "chunked=7,4096"}, {false, "length=none"}, {true, ""}, {true, "chunked=7,4096"}};
    for (const Case& C : Cases) {
        // Repeats the steps of Make by hand, because New in this fixture builds only the
        // asynchronous socket and the rows need both kinds.
        delete Socket;
        Socket = nullptr;
        Client = ClientDouble();
        Socket = C.Sync ? new CHttpSocketSync(Settings.Get(), &Client, Window.Handle())
                        : new CHttpSocket(Settings.Get(), &Client, Window.Handle());
        Client.Socket = Socket;
        Response->Reset();
        Socket->SetResponse(Response.Get());
        ASSERT_EQ(Socket->Create(), 1);
        ASSERT_EQ(Socket->Connect(u"127.0.0.1", (u_short)Server.Port()), 1);
        ASSERT_TRUE(Until([&] { return Client.Count("connect") == 1; }));
        std::string Get = std::string("GET /plan.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Plv-Fault: ") +
                          C.Faults + "\r\n\r\n";
        Socket->BeginTransfer();
        ASSERT_EQ(Socket->SendAll(Get.data(), (DWORD)Get.size()), 1);
        // The socket's state is read only where its events arrive: a
        // synchronous socket's worker may be reading meanwhile.
        ASSERT_TRUE(Until([&] {
            // Either end will do: a body without a length is over only at the close, the others at
            // the receive that completes them.
            return Client.Count("close") > 0 || (!Client.CompleteAtReceive.empty() && Client.CompleteAtReceive.back());
        }, 20)) << C.Sync << C.Faults;
        EXPECT_EQ(Response->EnsureContentData()->Status, 200u);
        EXPECT_EQ(Body(), Document) << C.Sync << " " << C.Faults;
        EXPECT_EQ(Client.Count("shutdown"), 0);
    }
}

}  // namespace
