// Winsock over POSIX sockets against a loopback peer of the test: the
// FD_* notifications of WSAAsyncSelect on a real window, each posted once
// until the call that consumes it; blocking calls with their time-outs;
// select, FIONREAD, shutdown, the hard close; WSAAsyncGetHostByName into
// the caller's buffer and its cancel.
#include "winsock/winsock.h"

#include "testing/loopback.h"
#include "testing/messagewindow.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Runs the Winsock calls against a loopback peer and checks their results, error numbers and
// window messages. A fixture holds one message window and one socket; messages gather in the
// window as it is pumped, and the helpers filter them into events, count them and wait for them.
// Counts run on from the start of a test until the gathered messages are cleared, so a wait names
// a total, not an increase. To show that nothing more comes, a test pumps on for a fixed time and
// compares the count again. The lookup tests build on the same fixture and add a hosts file and a
// second message number.
constexpr UINT WM_SOCKET = WM_USER + 100;
constexpr UINT WM_LOOKUP = WM_USER + 125;

// Pairs WSAStartup with WSACleanup around each test. A test that closes Socket itself must store a
// new handle there, because TearDown closes whatever Socket holds unless it is INVALID_SOCKET.
class WinsockTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Window.Create();
        WSADATA Data;
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &Data), 0);
    }
    void TearDown() override
    {
        // The socket has to go before WSACleanup, after which Winsock calls are no longer allowed.
        // Further sockets that a test opens are its own to close.
        if (Socket != INVALID_SOCKET)
            closesocket(Socket);
        WSACleanup();
        PlvRootTest::TearDown();
    }

    sockaddr_in Loopback(int Port)
    {
        sockaddr_in A = {};
        A.sin_family = AF_INET;
        // The port comes in host order and is swapped here. Port 0 is useful too: bound to it, a
        // listener gets a free port from the system.
        A.sin_port = htons((u_short)Port);
        A.sin_addr.s_addr = inet_addr("127.0.0.1");
        return A;
    }

    // The events posted for Socket so far, as (event, error) pairs.
    std::vector<std::pair<int, int>> Events()
    {
        // Looks at what was gathered without pumping, so a message still in the queue is missed
        // unless the caller pumps first.
        std::vector<std::pair<int, int>> Found;
        for (const auto& S : Window.Of(WM_SOCKET)) {
            // Every gathered message must belong to the current Socket. A test that moves on to a
            // second socket therefore clears the window's messages first.
            EXPECT_EQ(S.WParam, Socket);
            // The event is the low word of LParam and the error the high word: a refused connect,
            // FD_CONNECT (0x10) with WSAECONNREFUSED (10061, 0x274D), arrives as 0x274D0010.
            Found.push_back({WSAGETSELECTEVENT(S.LParam), WSAGETSELECTERROR(S.LParam)});
        }
        return Found;
    }
    int Count(int Event)
    {
        int N = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& E : Events())
            N += E.first == Event;
        return N;
    }
    bool WaitFor(int Event, int Times, double Seconds = 5)
    {
        // Satisfied by Times or more, so a surplus event does not fail here. Tests that need the
        // exact number pump on and check Count.
        return PlvMessageWindow::PumpUntil([&] { return Count(Event) >= Times; }, Seconds);
    }

    // An asynchronous socket connected to the listener, its FD_CONNECT
    // and FD_WRITE taken, and the peer's end.
    PlvLoopbackConnection ConnectAsync(PlvLoopbackListener& Listener, LONG Events = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE)
    {
        // The new handle goes into the fixture's Socket, so TearDown closes it even if a later
        // step fails. The checks are EXPECT because gtest's ASSERT macros need a function
        // returning void.
        Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(Socket, INVALID_SOCKET);
        // Selecting events makes the socket non-blocking. It has to come before the connect, which
        // then returns WSAEWOULDBLOCK at once and reports its outcome by FD_CONNECT.
        EXPECT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, Events), 0);
        sockaddr_in A = Loopback(Listener.Port());
        EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        PlvLoopbackConnection Peer = Listener.Accept();
        EXPECT_TRUE(Peer.Valid());
        // The wait ends at FD_CONNECT; a test that counts FD_WRITE waits for that itself. Both
        // stay in the gathered messages, so later counts include them.
        EXPECT_TRUE(WaitFor(FD_CONNECT, 1));
        return Peer;
    }

    PlvMessageWindow Window;
    // INVALID_SOCKET means that TearDown has nothing to close.
    SOCKET Socket = INVALID_SOCKET;
};

TEST_F(WinsockTest, ConnectReadAndCloseEachPostedOnceUntilConsumed)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    ASSERT_TRUE(WaitFor(FD_WRITE, 1));
    // The order matters as well as the number: the connection is reported before the room to send.
    EXPECT_EQ(Events()[0], std::make_pair(FD_CONNECT, 0));
    EXPECT_EQ(Events()[1], std::make_pair(FD_WRITE, 0));

    // Data that keeps arriving brings no second FD_READ before a recv.
    ASSERT_TRUE(Peer.Send("hello"));
    ASSERT_TRUE(WaitFor(FD_READ, 1));
    ASSERT_TRUE(Peer.Send(" world"));
    // Long enough for a wrong second FD_READ to show up; without the pumping it would sit unseen
    // in the queue.
    PlvMessageWindow::PumpFor(0.2);
    EXPECT_EQ(Count(FD_READ), 1);
    u_long Pending = 0;
    ASSERT_EQ(ioctlsocket(Socket, FIONREAD, &Pending), 0);
    // Both sends are waiting, 5 + 6 = 11 bytes. FIONREAD reports them without taking any.
    EXPECT_EQ(Pending, 11u);

    // A recv that leaves bytes behind re-enables FD_READ, and it comes.
    char Buffer[64] = {};
    ASSERT_EQ(recv(Socket, Buffer, 5, 0), 5);
    EXPECT_EQ(std::string(Buffer, 5), "hello");
    ASSERT_TRUE(WaitFor(FD_READ, 2));
    // Takes the remaining 6 bytes. With nothing left behind, this recv must not bring a third
    // FD_READ.
    ASSERT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), 6);
    EXPECT_EQ(std::string(Buffer, 6), " world");
    PlvMessageWindow::PumpFor(0.2);
    EXPECT_EQ(Count(FD_READ), 2);
    // An empty, non-blocking socket answers WSAEWOULDBLOCK while the peer is open; after the
    // peer's close the same call returns 0.
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // Nothing re-enables FD_WRITE but a send that would block.
    ASSERT_EQ(send(Socket, "ping", 4, 0), 4);
    EXPECT_EQ(Peer.Receive(4, 5), "ping");

    Peer.Close();
    ASSERT_TRUE(WaitFor(FD_CLOSE, 1));
    EXPECT_EQ(Events().back(), std::make_pair(FD_CLOSE, 0));
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), 0);
    PlvMessageWindow::PumpFor(0.2);
    // The recv that returned 0 must not bring FD_CLOSE a second time.
    EXPECT_EQ(Count(FD_CLOSE), 1);
    EXPECT_EQ(Count(FD_WRITE), 1);
    EXPECT_EQ(Count(FD_READ), 2);
}

TEST_F(WinsockTest, CloseWaitsForTheDataSentBeforeIt)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    ASSERT_TRUE(Peer.Send("last words"));
    Peer.Close();
    ASSERT_TRUE(WaitFor(FD_READ, 1));
    PlvMessageWindow::PumpFor(0.2);
    // The peer has closed already, but its 10 bytes are unread, so FD_CLOSE is held back. The recv
    // below empties the socket and lets it come.
    EXPECT_EQ(Count(FD_CLOSE), 0);
    char Buffer[64];
    ASSERT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), 10);
    ASSERT_TRUE(WaitFor(FD_CLOSE, 1));
    EXPECT_EQ(Events().back(), std::make_pair(FD_CLOSE, 0));
}

TEST_F(WinsockTest, PeerResetAndRefusedConnectCarryTheirErrors)
{
    {
        PlvLoopbackListener Listener;
        PlvLoopbackConnection Peer = ConnectAsync(Listener);
        Peer.Reset();
        ASSERT_TRUE(WaitFor(FD_CLOSE, 1));
        // A reset is told from an orderly close by the error in the same event: WSAECONNRESET
        // here, 0 there.
        EXPECT_EQ(Events().back(), std::make_pair(FD_CLOSE, (int)WSAECONNRESET));
        closesocket(Socket);
    }
    // Messages of the closed socket would fail the handle check in Events and spoil the full
    // comparison at the end.
    Window.Messages().clear();
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
    sockaddr_in A = Loopback(PlvTest_FreePort());
    EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(WaitFor(FD_CONNECT, 1));
    // Compares the whole list: a refused connect brings FD_CONNECT with its error, and no FD_WRITE
    // or FD_CLOSE beside it.
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{FD_CONNECT, (int)WSAECONNREFUSED}}));
}

TEST_F(WinsockTest, WriteIsReenabledOnlyBySendThatWouldBlock)
{
    PlvLoopbackListener Listener(4096);
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    ASSERT_TRUE(WaitFor(FD_WRITE, 1));
    std::string Block(65536, 'x');
    size_t Sent = 0;
    int Result;
    // A send may take less than the whole block, so the results are summed. The loop is meant to
    // end with the send that finds no room, which the next check confirms.
    while ((Result = send(Socket, Block.data(), (int)Block.size(), 0)) > 0)
        Sent += (size_t)Result;
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PlvMessageWindow::PumpFor(0.2);
    // The blocked send has re-enabled FD_WRITE, but the peer has read nothing, so there is no room
    // yet to report.
    EXPECT_EQ(Count(FD_WRITE), 1);
    // Reading all that was sent makes room again, and that brings the second FD_WRITE.
    EXPECT_EQ(Peer.Receive(Sent, 10).size(), Sent);
    ASSERT_TRUE(WaitFor(FD_WRITE, 2));
    PlvMessageWindow::PumpFor(0.2);
    EXPECT_EQ(Count(FD_WRITE), 2);
}

// A connected socket with room to send has its FD_WRITE queued by the
// time a selection for it returns, once, as Windows posts it in the call.
TEST_F(WinsockTest, ASelectionOfAWritableSocketPostsWriteBeforeItReturns)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    ASSERT_TRUE(WaitFor(FD_WRITE, 1));
    PlvMessageWindow::PumpFor(0.1);
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE), 0);
    // With a limit of 0 seconds there is no time to wait: the second FD_WRITE must be in the queue
    // already.
    EXPECT_TRUE(PlvMessageWindow::PumpUntil([&] { return Count(FD_WRITE) == 2; }, 0));
    PlvMessageWindow::PumpFor(0.2);
    // The equality above could be met just before a surplus message came; this check after more
    // pumping rules that out.
    EXPECT_EQ(Count(FD_WRITE), 2);
    // Without FD_WRITE in the selection, none.
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ | FD_CLOSE), 0);
    PlvMessageWindow::PumpFor(0.2);
    EXPECT_EQ(Count(FD_WRITE), 2);
    EXPECT_EQ(Count(FD_READ), 0);
}

TEST_F(WinsockTest, EventsEndWithAnEmptySelection)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    // An event mask of 0 ends the notifications for the socket.
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, 0), 0);
    // What was posted before the empty selection may still be queued.
    PlvMessageWindow::PumpFor(0.1);
    Window.Messages().clear();
    ASSERT_TRUE(Peer.Send("unheard"));
    Peer.Close();
    PlvMessageWindow::PumpFor(0.3);
    EXPECT_TRUE(Events().empty());
    // Still non-blocking, and the data is there.
    u_long Off = 0;
    // Allowed because no selection is active. With one, the same call fails with WSAEINVAL, as
    // MisuseGetsWinsockErrors checks.
    EXPECT_EQ(ioctlsocket(Socket, FIONBIO, &Off), 0);
    char Buffer[16];
    // The 7 bytes of "unheard" outlast both the missing notification and the peer's close.
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), 7);
}

// A selection after the socket was made blocking again makes it
// non-blocking once more: a recv with nothing to read does not wait.
TEST_F(WinsockTest, ASelectionAfterBlockingIsNonBlockingAgain)
{
    PlvLoopbackListener Listener;
    PlvLoopbackConnection Peer = ConnectAsync(Listener);
    // The empty selection comes first because FIONBIO cannot be switched off while events are
    // selected.
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, 0), 0);
    u_long Off = 0;
    ASSERT_EQ(ioctlsocket(Socket, FIONBIO, &Off), 0);
    // Were it still blocking, the recv would end by this time-out.
    DWORD Limit = 2000;
    ASSERT_EQ(setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&Limit, sizeof Limit), 0);
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ), 0);
    char Buffer[16];
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    // The error tells the two cases apart: a socket still blocking would give WSAETIMEDOUT after
    // two seconds.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(WinsockTest, BlockingCallsKeepTheirTimeOuts)
{
    PlvLoopbackListener Listener;
    Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in A = Loopback(Listener.Port());
    // The connect can finish before Accept is called, since the system completes the handshake for
    // a listening socket. Both ends can therefore run on one thread.
    ASSERT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), 0);
    PlvLoopbackConnection Peer = Listener.Accept();
    EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);

    DWORD Limit = 200;
    // Winsock takes this time-out as a DWORD of milliseconds, where POSIX uses a timeval; reading
    // it back must give the same 200.
    ASSERT_EQ(setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&Limit, sizeof Limit), 0);
    DWORD Read = 0;
    int Size = sizeof Read;
    ASSERT_EQ(getsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, (char*)&Read, &Size), 0);
    EXPECT_EQ(Read, 200u);
    char Buffer[16];
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // The lower bound is 150 rather than 200 to allow for coarse timers. It still shows that the
    // recv waited.
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(150));

    // select: nothing to read yet, then the peer's bytes; writable at once.
    fd_set Readable, Writable;
    FD_ZERO(&Readable);
    FD_SET(Socket, &Readable);
    timeval Zero = {0, 0};
    // Winsock ignores the first argument, and a zero timeval makes this a poll. The sets are
    // rewritten in place, so Readable comes back empty and can be filled again without FD_ZERO.
    EXPECT_EQ(select(0, &Readable, nullptr, nullptr, &Zero), 0);
    EXPECT_EQ(Readable.fd_count, 0u);
    ASSERT_TRUE(Peer.Send("abc"));
    FD_SET(Socket, &Readable);
    FD_ZERO(&Writable);
    FD_SET(Socket, &Writable);
    timeval Second = {1, 0};
    // The socket counts once for each set it is ready in, hence 2 for one socket.
    EXPECT_EQ(select(0, &Readable, &Writable, nullptr, &Second), 2);
    EXPECT_TRUE(FD_ISSET(Socket, &Readable));
    EXPECT_TRUE(FD_ISSET(Socket, &Writable));
    // MSG_PEEK leaves the bytes in place, so the plain recv after it gets the same 3.
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, MSG_PEEK), 3);
    EXPECT_EQ(recv(Socket, Buffer, sizeof Buffer, 0), 3);

    // After shutting its sending side the socket sends nothing; the peer
    // sees the end.
    ASSERT_EQ(shutdown(Socket, SD_SEND), 0);
    EXPECT_EQ(send(Socket, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    // "closed" is an orderly end; a hard close shows as "reset" in the linger test.
    EXPECT_EQ(Peer.WaitForEnd(5), "closed");
}

TEST_F(WinsockTest, LingerOffResetsAndLocalAddressIsTheBoundOne)
{
    PlvLoopbackListener Listener;
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Any = {};
    Any.sin_family = AF_INET;
    ASSERT_EQ(bind(Socket, (sockaddr*)&Any, sizeof Any), 0);
    sockaddr_in A = Loopback(Listener.Port());
    ASSERT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), 0);
    PlvLoopbackConnection Peer = Listener.Accept();
    sockaddr_in Local = {};
    int Size = sizeof Local;
    ASSERT_EQ(getsockname(Socket, (sockaddr*)&Local, &Size), 0);
    // The connect has replaced the wildcard address by the one facing the peer.
    EXPECT_STREQ(inet_ntoa(Local.sin_addr), "127.0.0.1");
    EXPECT_NE(ntohs(Local.sin_port), 0);
    sockaddr_in Remote = {};
    // The length is both input and output, so it is set anew before each call.
    Size = sizeof Remote;
    ASSERT_EQ(getpeername(Socket, (sockaddr*)&Remote, &Size), 0);
    EXPECT_EQ(ntohs(Remote.sin_port), Listener.Port());

    // On, with zero seconds: closesocket drops the connection with a reset instead of ending it in
    // order.
    linger Hard = {1, 0};
    ASSERT_EQ(setsockopt(Socket, SOL_SOCKET, SO_LINGER, (const char*)&Hard, sizeof Hard), 0);
    linger Read = {};
    Size = sizeof Read;
    ASSERT_EQ(getsockopt(Socket, SOL_SOCKET, SO_LINGER, (char*)&Read, &Size), 0);
    EXPECT_EQ(Read.l_onoff, 1);
    EXPECT_EQ(Read.l_linger, 0);
    ASSERT_EQ(closesocket(Socket), 0);
    EXPECT_EQ(Peer.WaitForEnd(5), "reset");
    // A closed socket's handle names nothing, and is not handed out again.
    char Buffer[4];
    EXPECT_EQ(recv(Socket, Buffer, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    SOCKET Next = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(Next, Socket);
    // Socket still held the closed handle; with the new one stored, TearDown closes the right
    // socket.
    Socket = Next;
}

TEST_F(WinsockTest, MisuseGetsWinsockErrors)
{
    PlvLoopbackListener Listener;
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    char Buffer[4];
    EXPECT_EQ(send(Socket, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // Non-blocking without notifications: the connect stays pending until
    // select sees it done.
    u_long On = 1;
    ASSERT_EQ(ioctlsocket(Socket, FIONBIO, &On), 0);
    sockaddr_in A = Loopback(Listener.Port());
    EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    fd_set Writable, Failed;
    FD_ZERO(&Writable);
    FD_SET(Socket, &Writable);
    FD_ZERO(&Failed);
    FD_SET(Socket, &Failed);
    timeval Limit = {5, 0};
    // A finished connect shows in the write set and a failed one in the except set, so one ready
    // entry is expected, the write one.
    EXPECT_EQ(select(0, nullptr, &Writable, &Failed, &Limit), 1);
    EXPECT_TRUE(FD_ISSET(Socket, &Writable));
    EXPECT_FALSE(FD_ISSET(Socket, &Failed));
    EXPECT_EQ(connect(Socket, (sockaddr*)&A, sizeof A), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);

    // Notifications keep it non-blocking.
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ), 0);
    u_long Off = 0;
    EXPECT_EQ(ioctlsocket(Socket, FIONBIO, &Off), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // A handle that names no window is refused when the events are selected.
    EXPECT_EQ(WSAAsyncSelect(Socket, (HWND)(UINT_PTR)0x7ff0, WM_SOCKET, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    EXPECT_EQ(recv((SOCKET)0x7fff0000, Buffer, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Just SOCK_STREAM is opened elsewhere in these tests; this other type must be refused.
    EXPECT_EQ(socket(AF_INET, 2, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
    sockaddr Short = {};
    // The socket is connected, so WSAEFAULT instead of WSAEISCONN shows that the length, 8 bytes
    // against the 16 of a sockaddr_in, is checked first.
    EXPECT_EQ(connect(Socket, &Short, 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// A listener on an ephemeral port reports each waiting connection as one
// FD_ACCEPT until accept takes it; the accepted socket is the client's
// other end.
TEST_F(WinsockTest, ListenerPostsAcceptOncePerWaitingConnection)
{
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A = Loopback(0);
    ASSERT_EQ(bind(Socket, (sockaddr*)&A, sizeof A), 0);
    int Size = sizeof A;
    // Writes the port the system chose back into A, which the clients then connect to.
    ASSERT_EQ(getsockname(Socket, (sockaddr*)&A, &Size), 0);
    ASSERT_EQ(WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, 0x3F), 0);
    // Before listen an accept is an error of use, WSAEINVAL; after it, with nobody waiting, it is
    // WSAEWOULDBLOCK.
    SOCKET Accepted = accept(Socket, nullptr, nullptr);
    EXPECT_EQ(Accepted, INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    ASSERT_EQ(listen(Socket, 5), 0);
    EXPECT_EQ(accept(Socket, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    SOCKET Clients[2];
    for (SOCKET& C : Clients) {
        C = socket(AF_INET, SOCK_STREAM, 0);
        // These blocking connects finish before any accept, because the listener's backlog holds
        // both connections.
        ASSERT_EQ(connect(C, (sockaddr*)&A, sizeof A), 0);
    }
    ASSERT_TRUE(WaitFor(FD_ACCEPT, 1));
    PlvMessageWindow::PumpFor(0.2);
    // Two connections wait, yet one message has come: the next needs an accept first.
    EXPECT_EQ(Count(FD_ACCEPT), 1);
    for (int i = 0; i < 2; i++) {
        // The total is 1 before the first accept and 2 before the second, since the first accept
        // re-enables FD_ACCEPT while a connection still waits.
        ASSERT_TRUE(WaitFor(FD_ACCEPT, i + 1));
        sockaddr_in Peer = {};
        int PeerSize = sizeof Peer;
        Accepted = accept(Socket, (sockaddr*)&Peer, &PeerSize);
        ASSERT_NE(Accepted, INVALID_SOCKET);
        sockaddr_in Client = {};
        int ClientSize = sizeof Client;
        ASSERT_EQ(getsockname(Clients[i], (sockaddr*)&Client, &ClientSize), 0);
        // The address from accept must be the client's own local one. This also shows that
        // connections are handed out in the order they were made.
        EXPECT_EQ(Peer.sin_port, Client.sin_port);
        EXPECT_EQ(Peer.sin_addr.s_addr, Client.sin_addr.s_addr);
        // The accepted end carries data both ways and is non-blocking.
        ASSERT_EQ(send(Clients[i], "hi", 2, 0), 2);
        char Buffer[8] = {};
        fd_set Readable;
        FD_ZERO(&Readable);
        FD_SET(Accepted, &Readable);
        timeval Limit = {5, 0};
        // The accepted socket does not block, so select waits for the bytes; a direct recv could
        // come too early.
        ASSERT_EQ(select(0, &Readable, nullptr, nullptr, &Limit), 1);
        EXPECT_EQ(recv(Accepted, Buffer, sizeof Buffer, 0), 2);
        EXPECT_EQ(recv(Accepted, Buffer, sizeof Buffer, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        closesocket(Accepted);
    }
    // The second came after the first accept; none waits now.
    PlvMessageWindow::PumpFor(0.2);
    EXPECT_EQ(Count(FD_ACCEPT), 2);
    // The accepted sockets received data and were closed, but none of that was posted to the
    // listener's window.
    EXPECT_EQ(Count(FD_READ) + Count(FD_WRITE) + Count(FD_CLOSE), 0);
    for (SOCKET C : Clients)
        closesocket(C);
}

TEST(WinsockAddressTest, InetAddrTakesDottedQuadsOnly)
{
    // Expected is in network order, as inet_addr returns it.
    struct Case {
        const char* Text;
        u_long Expected;
    } Cases[] = {
        {"127.0.0.1", htonl(0x7f000001)}, {"10.1.2.3", htonl(0x0a010203)}, {"255.255.255.254", htonl(0xfffffffe)},
        {"10.0.0.1 ", htonl(0x0a000001)}, {"1.2.3", INADDR_NONE},           {"256.1.1.1", INADDR_NONE},
        {"a.b.c.d", INADDR_NONE},         {"", INADDR_NONE},                {"1.2.3.4.5", INADDR_NONE},
        {"example.test", INADDR_NONE},    {"1..2.3", INADDR_NONE},
    };
    // One trailing space is accepted, while three parts, five parts, an empty part or a part above
    // 255 give INADDR_NONE.
    for (const Case& C : Cases)
        EXPECT_EQ(inet_addr(C.Text), C.Expected) << C.Text;
    in_addr A = {htonl(0xc0a80001)};
    // 0xc0a80001 splits into the bytes c0, a8, 00, 01, which are 192, 168, 0 and 1.
    EXPECT_STREQ(inet_ntoa(A), "192.168.0.1");
    EXPECT_EQ(ntohs(htons(0x1234)), 0x1234);
    // Looks at the byte in memory, so it holds whatever the machine's byte order: 127 comes first.
    EXPECT_EQ(((const BYTE*)&Cases[0].Expected)[0], 127);
}

class HostLookupTest : public WinsockTest {
protected:
    void SetUp() override
    {
        WinsockTest::SetUp();
        // Written after the base SetUp has prepared the root. The temporary stream closes at the
        // end of the statement, so the file is complete before a lookup reads it. alpha.test
        // stands on two lines and so has two addresses.
        std::ofstream(Root() + "/hosts") << "10.1.2.3 alpha.test\n10.1.2.4 alpha.test beta.test\n";
    }
    // The one reply to Task, waited for.
    PlvMessageWindow::Seen Reply(HANDLE Task)
    {
        EXPECT_TRUE(PlvMessageWindow::PumpUntil([&] { return !Window.Of(WM_LOOKUP).empty(); }, 10));
        auto Replies = Window.Of(WM_LOOKUP);
        // Exactly one reply may have been gathered, so a test with several lookups clears the
        // messages between them.
        EXPECT_EQ(Replies.size(), 1u);
        // WParam carries the handle that the request returned, which ties the reply to its task.
        EXPECT_EQ(Replies[0].WParam, (WPARAM)Task);
        return Replies[0];
    }
};

TEST_F(HostLookupTest, ReplyLiesWhollyInTheCallersBuffer)
{
    // The buffer is read as a hostent, which holds pointers, so it needs their alignment.
    alignas(8) char Buffer[MAXGETHOSTSTRUCT];
    // The fill pattern makes it visible later which bytes the lookup wrote.
    memset(Buffer, 0xCC, sizeof Buffer);
    HANDLE Task = WSAAsyncGetHostByName(Window.Handle(), WM_LOOKUP, "alpha.test", Buffer, sizeof Buffer);
    ASSERT_NE(Task, nullptr);
    auto R = Reply(Task);
    ASSERT_EQ(WSAGETASYNCERROR(R.LParam), 0);
    int Length = WSAGETASYNCBUFLEN(R.LParam);
    // The name, the lists and the addresses lie behind the structure, so the reply is longer than
    // the hostent alone.
    ASSERT_GT(Length, (int)sizeof(hostent));
    ASSERT_LE(Length, MAXGETHOSTSTRUCT);
    // Tests whether a pointer falls within the reply's Length bytes, not merely within the buffer.
    auto Inside = [&](const void* P) { return (const char*)P >= Buffer && (const char*)P < Buffer + Length; };
    const hostent* Entry = (const hostent*)Buffer;
    EXPECT_STREQ(Entry->h_name, "alpha.test");
    EXPECT_TRUE(Inside(Entry->h_name));
    EXPECT_TRUE(Inside(Entry->h_aliases));
    EXPECT_EQ(Entry->h_aliases[0], nullptr);
    EXPECT_EQ(Entry->h_addrtype, AF_INET);
    EXPECT_EQ(Entry->h_length, 4);
    ASSERT_TRUE(Inside(Entry->h_addr_list));
    std::vector<std::string> Addresses;
    for (int i = 0; Entry->h_addr_list[i] != nullptr; i++) {
        EXPECT_TRUE(Inside(Entry->h_addr_list[i]));
        in_addr A;
        memcpy(&A, Entry->h_addr_list[i], 4);
        // inet_ntoa reuses its result buffer, so the text is copied into a string before the next
        // call.
        Addresses.push_back(inet_ntoa(A));
    }
    EXPECT_EQ(Addresses, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
    // Nothing behind the reply was written.
    for (int i = Length; i < MAXGETHOSTSTRUCT; i++)
        ASSERT_EQ((BYTE)Buffer[i], 0xCC) << i;
    // A task that has already replied gives WSAEALREADY; a handle that was never issued gives
    // WSAEINVAL, as the cancel test checks.
    EXPECT_EQ(WSACancelAsyncRequest(Task), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
}

TEST_F(HostLookupTest, SmallBufferAndUnknownHostAreErrors)
{
    char Small[40];
    memset(Small, 0xCC, sizeof Small);
    HANDLE Task = WSAAsyncGetHostByName(Window.Handle(), WM_LOOKUP, "beta.test", Small, sizeof Small);
    auto R = Reply(Task);
    EXPECT_EQ(WSAGETASYNCERROR(R.LParam), WSAENOBUFS);
    // With WSAENOBUFS the length is the size needed, so a caller can try again with a larger
    // buffer.
    EXPECT_GT(WSAGETASYNCBUFLEN(R.LParam), (int)sizeof Small);
    for (char C : Small)
        EXPECT_EQ((BYTE)C, 0xCC);

    Window.Messages().clear();
    char Buffer[MAXGETHOSTSTRUCT];
    Task = WSAAsyncGetHostByName(Window.Handle(), WM_LOOKUP, "nosuchhost.invalid", Buffer, sizeof Buffer);
    R = Reply(Task);
    // The .invalid domain is reserved and has no hosts, so the result does not depend on the
    // network.
    EXPECT_EQ(WSAGETASYNCERROR(R.LParam), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGETASYNCBUFLEN(R.LParam), 0);
}

TEST_F(HostLookupTest, CancelledLookupNeitherRepliesNorWrites)
{
    EXPECT_EQ(WSACancelAsyncRequest((HANDLE)(UINT_PTR)0x7fffffff), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // The cancel races with the lookup and either may win. Repeating gives both outcomes a chance,
    // and each has its own checks.
    for (int Round = 0; Round < 20; Round++) {
        Window.Messages().clear();
        char Buffer[MAXGETHOSTSTRUCT];
        memset(Buffer, 0xCC, sizeof Buffer);
        HANDLE Task = WSAAsyncGetHostByName(Window.Handle(), WM_LOOKUP, "alpha.test", Buffer, sizeof Buffer);
        ASSERT_NE(Task, nullptr);
        if (WSACancelAsyncRequest(Task) == 0) {
            // Pumps while Buffer still exists, so a late reply or a late write would be caught by
            // the checks below.
            PlvMessageWindow::PumpFor(0.1);
            EXPECT_TRUE(Window.Of(WM_LOOKUP).empty());
            for (char C : Buffer)
                ASSERT_EQ((BYTE)C, 0xCC);
        } else {
            // The reply was faster than the cancel: it comes, whole.
            EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
            // Waiting for the reply also keeps Buffer alive until the lookup has finished with it.
            EXPECT_EQ(WSAGETASYNCERROR(Reply(Task).LParam), 0);
            EXPECT_STREQ(((hostent*)Buffer)->h_name, "alpha.test");
        }
    }
}

}  // namespace
