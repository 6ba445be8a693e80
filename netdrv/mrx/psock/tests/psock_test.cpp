// The kernel sockets against loopback peers that the tests start, and the
// provider's fault switch for the failures a loopback peer cannot give.
#include "psock.h"
#include "psocktest.h"

#include "nt/nttest.h"
#include "registry/regstore.h"
#include "testing/plvtest.h"
#include "wsk/wsktest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs each test with the sockets started and, after Listen, a loopback listener. Connected
// supplies both ends of a connection, and Retime changes the time-outs while everything keeps
// running.
class PsockTest : public PsockFixture<PlvRootTest> {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartFixture(50, 50, 50);
    }

    void TearDown() override
    {
        // Stopped in the reverse order of SetUp, while the root that the base class set up still
        // exists.
        StopFixture();
        PlvRootTest::TearDown();
    }

    // Changes only the running configuration. The time-outs are in tenths of a second, so
    // Retime(5, 50, 50) gives a connect 500 ms and the transfers 5 seconds each.
    void Retime(USHORT Connect, USHORT Receive, USHORT Send)
    {
        PsockStartParams Params = {};
        Params.Flags = PSOCK_START_UPDATE_ONLY;
        Params.LogLevel = 1;
        Params.ConnectTimeout = Connect;
        Params.ReceiveTimeout = Receive;
        Params.SendTimeout = Send;
        ASSERT_EQ(PSOCK_Startup(&Params), 1u);
    }

    // The port is taken in network byte order, as WskTestListener_Port returns it, so it must not
    // go through htons again.
    SOCKADDR_IN Address(USHORT PortNetworkOrder)
    {
        SOCKADDR_IN In = {};
        In.sin_family = AF_INET;
        In.sin_port = PortNetworkOrder;
        In.sin_addr.s_addr = WskTest_LoopbackAddress();
        return In;
    }

    // A socket connected to the listener, and the peer's end.
    SOCKET Connected(LONG* Peer, int Type = SOCK_STREAM)
    {
        // Failures here are recorded with EXPECT, as a function that returns a value cannot use
        // ASSERT; the test carries on with whatever it was given.
        SOCKET s = socket(AF_INET, Type, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
        EXPECT_EQ(connect(s, (const sockaddr*)&In, sizeof In), 0) << PSOCK_WSAGetLastError();
        *Peer = WskTestListener_Accept(Listener, 2000);
        EXPECT_GE(*Peer, 0);
        // Peers lists the ends that are still open; ClosePeer takes an end out when a test closes
        // it itself.
        Peers.push_back(*Peer);
        return s;
    }

    void ClosePeer(LONG Peer, BOOLEAN Reset)
    {
        WskTestPeer_Close(Peer, Reset);
        std::erase(Peers, Peer);
    }

    // Polls until the condition holds or two seconds pass.
    template <typename Condition>
    static bool Eventually(Condition Check)
    {
        // 200 rounds of 10 ms make the two seconds. The check after the loop covers a change
        // during the last sleep.
        for (int i = 0; i < 200; i++) {
            if (Check())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Check();
    }
};

// Tenths of a second become milliseconds: 6000 gives 600000 and 20 gives 2000, while 0 stays 0 and
// means no limit. 600000 does not fit into 16 bits, so the product must be formed in a wider type
// than the USHORT parameter.
TEST_F(PsockTest, StartStoresTimeOutsInMilliseconds)
{
    Retime(0, 6000, 20);
    EXPECT_EQ(PsockConnectTimeoutMs, 0u);
    EXPECT_EQ(PsockReceiveTimeoutMs, 600000u);
    EXPECT_EQ(PsockSendTimeoutMs, 2000u);
}

TEST_F(PsockTest, FailedRegistrationLeavesSocketsUninitialised)
{
    // The fixture has already started the sockets, so they are shut down first; the fault then
    // meets the registration of the next start. PSOCK_Startup answers 0 for failure, where success
    // is 1.
    PSOCK_Cleanup();
    WskTest_FailNext(WskTestRegister, STATUS_INSUFFICIENT_RESOURCES);
    PsockStartParams Params = {};
    EXPECT_EQ(PSOCK_Startup(&Params), 0u);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(PsockTest, SocketAcceptsOnlyTcpStreams)
{
    struct Case {
        int Af, Type, Protocol;
        bool Ok;
    } Cases[] = {
        {AF_INET, SOCK_STREAM, IPPROTO_TCP, true}, {AF_INET, SOCK_STREAM, 0, true},
        {AF_INET, SOCK_STREAM | PSOCK_TYPE_ASYNC, 0, true}, {AF_INET, SOCK_DGRAM, 0, false},
        {23, SOCK_STREAM, 0, false}, {AF_INET, SOCK_STREAM, 17, false},
    };
    for (const Case& c : Cases) {
        // A marker value: a successful call must reset the last error to 0, and a refused one must
        // replace it with WSAEPROTOTYPE.
        PSOCK_WSASetLastError(99);
        SOCKET s = socket(c.Af, c.Type, c.Protocol);
        if (!c.Ok) {
            EXPECT_EQ(s, INVALID_SOCKET);
            EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEPROTOTYPE);
            continue;
        }
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(PSOCK_WSAGetLastError(), 0);
        PsockSocket* Record = PSOCK_Record(s);
        EXPECT_EQ(PSOCK_Handle(Record), s);
        // An unconnected socket has one reference, the handle's own. Connecting adds a second one
        // for the event callbacks.
        EXPECT_EQ(__atomic_load_n(&Record->RefCount, __ATOMIC_ACQUIRE), 1);
        EXPECT_EQ(Record->Asynchronous, (c.Type & PSOCK_TYPE_ASYNC) != 0);
        EXPECT_NE(Record->WskSocket, nullptr);
        EXPECT_EQ(PSOCK_BlockLength(Record), sizeof(PsockSocket));
        EXPECT_EQ(closesocket(s), 0);
    }
    // A bad handle is answered with an NTSTATUS and not with -1.
    EXPECT_EQ(closesocket(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(closesocket(INVALID_SOCKET), STATUS_INVALID_PARAMETER);
}

TEST_F(PsockTest, ExchangesDataWithLoopbackPeer)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer);
    PsockSocket* Record = PSOCK_Record(s);
    // The test never calls bind, so connect must have bound the socket itself before it went to
    // the transport.
    EXPECT_TRUE(Record->Bound);
    EXPECT_TRUE(PSOCK_Connected(Record));
    // One reference belongs to the handle and one to the event callbacks, taken in
    // EnableConnectionEvents.
    EXPECT_EQ(__atomic_load_n(&Record->RefCount, __ATOMIC_ACQUIRE), 2);
    EXPECT_EQ(Record->RemoteAddress.sin_port, WskTestListener_Port(Listener));
    EXPECT_NE(SocketLog.find("connect: PWSKConnect=0\r\n"), std::string::npos) << SocketLog;

    EXPECT_EQ(send(s, "hello", 5, 0), 5);
    char Buffer[64] = {};
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), 5);
    EXPECT_STREQ(Buffer, "hello");

    ASSERT_TRUE(WskTestPeer_Send(Peer, "world!", 6));
    memset(Buffer, 0, sizeof Buffer);
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), 6);
    EXPECT_STREQ(Buffer, "world!");

    // A second connect never reaches the transport.
    SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
    EXPECT_EQ(connect(s, (const sockaddr*)&In, sizeof In), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAECONNRESET);
    // No second connection turns up within 100 ms, which shows that the refused connect stayed
    // local.
    EXPECT_EQ(WskTestListener_Accept(Listener, 100), -1);

    EXPECT_EQ(closesocket(s), 0);
    // 0 is the end of the stream: an ordinary closesocket ends the connection in order and does
    // not reset it.
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), 0);
}

TEST_F(PsockTest, PeerCloseEndsStreamAndDropsEventReference)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer);
    PsockSocket* Record = PSOCK_Record(s);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "last", 4));
    ClosePeer(Peer, FALSE);
    // The data before the end of the stream stays readable.
    char Buffer[16] = {};
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), 4);
    // The flag is changed by the disconnect callback on another thread, so the test polls for it.
    EXPECT_TRUE(Eventually([&] { return !PSOCK_Connected(Record); }));
    // The disconnect callback drops its reference just after it marks the
    // socket disconnected.
    EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&Record->RefCount, __ATOMIC_ACQUIRE) == 1; }));
    // Once disconnected, both directions are refused with WSAENETUNREACH, where a failure from the
    // transport would be mapped by its own status.
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAENETUNREACH);
    EXPECT_EQ(send(s, "x", 1, 0), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAENETUNREACH);
    // Another marker: shutdown on a disconnected socket fails but leaves the last error alone.
    PSOCK_WSASetLastError(7);
    EXPECT_EQ(shutdown(s, 2), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), 7);
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, ConnectToClosedPortIsRefused)
{
    Listen();
    // The port is read while the listener runs and used after it has stopped, so the connect goes
    // to a port where nobody listens.
    USHORT Port = WskTestListener_Port(Listener);
    WskTestListener_Stop(Listener);
    Listener = NULL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN In = Address(Port);
    EXPECT_EQ(connect(s, (const sockaddr*)&In, sizeof In), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_FALSE(PSOCK_Connected(PSOCK_Record(s)));
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, RefusedConnectWithoutTimeOutReportsTransportStatus)
{
    // With all time-outs at 0 Finish waits without limit, and the refusal arrives as the
    // transport's own status.
    Retime(0, 0, 0);
    Listen();
    USHORT Port = WskTestListener_Port(Listener);
    WskTestListener_Stop(Listener);
    Listener = NULL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN In = Address(Port);
    PsockSocket* Record = PSOCK_Record(s);
    // Address 0 with port 0 lets the transport choose both. PWSKConnect is called directly here,
    // so the bind that connect would do has to be done by hand.
    SOCKADDR_IN Any = Address(0);
    Any.sin_addr.s_addr = 0;
    ASSERT_EQ(bind(s, (const sockaddr*)&Any, sizeof Any), 0);
    EXPECT_EQ(PWSKConnect(Record, (PSOCKADDR)&In), STATUS_CONNECTION_REFUSED);
    EXPECT_EQ(closesocket(s), 0);
}

// Each case lets one WSK connect fail with a chosen status and checks the Winsock error that comes
// out. STATUS_ACCESS_DENIED and STATUS_INVALID_DEVICE_STATE both come out as WSAECONNRESET.
TEST_F(PsockTest, ConnectStatusesMapToWinsockErrors)
{
    Listen();
    struct Case {
        NTSTATUS Status;
        int Error;
    } Cases[] = {
        {STATUS_HOST_UNREACHABLE, WSAEHOSTUNREACH}, {STATUS_NETWORK_UNREACHABLE, WSAENETUNREACH},
        {STATUS_PORT_UNREACHABLE, WSAEHOSTDOWN},    {STATUS_IO_TIMEOUT, WSAETIMEDOUT},
        {STATUS_CONNECTION_REFUSED, WSAECONNREFUSED}, {STATUS_CONNECTION_RESET, WSAECONNRESET},
        {STATUS_INVALID_DEVICE_STATE, WSAECONNRESET}, {STATUS_ACCESS_DENIED, WSAECONNRESET},
    };
    for (const Case& c : Cases) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        // The fault is used up by the next connect, so each round has to arm it again.
        WskTest_FailNext(WskTestConnect, c.Status);
        SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
        EXPECT_EQ(connect(s, (const sockaddr*)&In, sizeof In), -1);
        EXPECT_EQ(PSOCK_WSAGetLastError(), c.Error) << std::hex << c.Status;
        EXPECT_EQ(closesocket(s), 0);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(s, NULL, 16), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEDESTADDRREQ);
    SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
    // 8 bytes are less than the 16 of a SOCKADDR_IN, and a short address gets the same error as a
    // NULL one.
    EXPECT_EQ(connect(s, (const sockaddr*)&In, 8), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEDESTADDRREQ);
    EXPECT_EQ(closesocket(s), 0);
}

// Transfers have their own mapping: STATUS_HOST_UNREACHABLE gives WSAEACCES here but
// WSAEHOSTUNREACH for a connect. One connection serves all the cases, so a failed transfer must
// not mark the socket disconnected; the next case would then see WSAENETUNREACH.
TEST_F(PsockTest, TransferStatusesMapToWinsockErrors)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer);
    struct Case {
        NTSTATUS Status;
        int Error;
    } Cases[] = {
        {STATUS_HOST_UNREACHABLE, WSAEACCES},      {STATUS_NETWORK_UNREACHABLE, WSAEACCES},
        {STATUS_PORT_UNREACHABLE, WSAEACCES},      {STATUS_IO_TIMEOUT, WSAETIMEDOUT},
        {STATUS_CANCELLED, WSAEWOULDBLOCK},        {STATUS_CONNECTION_REFUSED, WSAEACCES},
        {STATUS_CONNECTION_RESET, WSAECONNRESET},  {STATUS_INVALID_DEVICE_STATE, WSAECONNABORTED},
        {STATUS_UNSUCCESSFUL, WSAEACCES},
    };
    char Buffer[8];
    for (const Case& c : Cases) {
        WskTest_FailNext(WskTestSend, c.Status);
        EXPECT_EQ(send(s, "x", 1, 0), -1);
        EXPECT_EQ(PSOCK_WSAGetLastError(), c.Error) << std::hex << c.Status;
        WskTest_FailNext(WskTestReceive, c.Status);
        EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), -1);
        EXPECT_EQ(PSOCK_WSAGetLastError(), c.Error) << std::hex << c.Status;
    }
    // The log shows the NTSTATUS in hexadecimal: C000023D is STATUS_HOST_UNREACHABLE and C000020D
    // is STATUS_CONNECTION_RESET.
    EXPECT_NE(SocketLog.find("send: WSK failed (C000023D)\r\n"), std::string::npos) << SocketLog;
    EXPECT_NE(SocketLog.find("recv: WSK failed (C000020D)\r\n"), std::string::npos) << SocketLog;
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, ConnectToStalledListenerTimesOut)
{
    Listen(TRUE);
    // 5 tenths give the connect 500 ms. The test asks for at least 450 to leave room for timer
    // granularity.
    Retime(5, 50, 50);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
    auto Started = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(s, (const sockaddr*)&In, sizeof In), -1);
    auto Elapsed = std::chrono::steady_clock::now() - Started;
    // Finish reports the cancelled connect as STATUS_CANCELLED, which connect turns into WSAEINTR;
    // for a transfer the same status means WSAEWOULDBLOCK.
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEINTR);
    EXPECT_GE(Elapsed, std::chrono::milliseconds(450));
    EXPECT_FALSE(PSOCK_Connected(PSOCK_Record(s)));
    // A cancelled connect never reached EnableConnectionEvents, so only the handle's reference is
    // there.
    EXPECT_EQ(__atomic_load_n(&PSOCK_Record(s)->RefCount, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, ReceiveTimeOutCancelsAndSwitchesReceiveEventOff)
{
    Listen();
    // The receive gets 300 ms. Nothing is sent before it expires, so the recv below must be
    // cancelled.
    Retime(50, 3, 50);
    LONG Peer;
    SOCKET s = Connected(&Peer, SOCK_STREAM | PSOCK_TYPE_ASYNC);
    PsockSocket* Record = PSOCK_Record(s);
    char Buffer[16];
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEWOULDBLOCK);

    // The receive event stays off, but the data still arrives.
    PsockControlBlock Control;
    InitControl(&Control, s);
    PSOCK_SetControlBlock(Record, &Control);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "late", 4));
    // The peer's data has been sent, but the callback was switched off after the time-out, so
    // DataArrived stays unsignalled for the whole wait.
    EXPECT_EQ(WaitForEvent(&Control.DataArrived, 300), STATUS_TIMEOUT);
    // Gives the next recv 5 seconds again; it must find the data although no event announced it.
    Retime(50, 50, 50);
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), 4);
    EXPECT_EQ(memcmp(Buffer, "late", 4), 0);
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, BoundedSendToPeerThatNeverReadsTimesOut)
{
    Listen();
    Retime(50, 50, 5);
    LONG Peer;
    SOCKET s = Connected(&Peer);
    WskTestPeer_SetReceiveBuffer(Peer, 4096);
    // 64 << 20 is 67,108,864 bytes, far more than the peer's 4096-byte receive buffer and the
    // transport's own buffering take, so the send cannot complete.
    const int Size = 64 << 20;
    char* Big = new char[Size]();
    // Applies to one send only and is cleared by it, as checked below. Without it the send would
    // wait without limit.
    PSOCK_Record(s)->BoundedNextSend = TRUE;
    auto Started = std::chrono::steady_clock::now();
    EXPECT_EQ(send(s, Big, Size, 0), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - Started, std::chrono::milliseconds(450));
    EXPECT_FALSE(PSOCK_Record(s)->BoundedNextSend);
    // Can be freed here because send returns only after the cancelled request has completed and
    // its pages are unlocked.
    delete[] Big;
    // A graceful close would still have data to deliver to a peer that does not read, so the
    // connection is reset.
    PSOCK_Record(s)->AbortiveClose = TRUE;
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, PeerResetFailsPendingReceive)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer);
    // The reset must hit a receive that is already waiting. The thread therefore holds it back
    // until WSK reports one on this socket, for 10 seconds at most.
    std::thread Resetter([&] {
        EXPECT_TRUE(WskTest_WaitForReceive(PSOCK_Record(s)->WskSocket, TRUE, 10000));
        ClosePeer(Peer, TRUE);
    });
    char Buffer[16];
    int Result = recv(s, Buffer, sizeof Buffer, 0);
    // Joined before the checks, as the thread uses locals of the test and changes Peers.
    Resetter.join();
    EXPECT_EQ(Result, -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(PsockTest, CloseIsGracefulUnlessAbortive)
{
    Listen();
    for (BOOLEAN Abortive : {FALSE, TRUE}) {
        LONG Peer;
        SOCKET s = Connected(&Peer);
        PSOCK_Record(s)->AbortiveClose = Abortive;
        EXPECT_EQ(closesocket(s), 0);
        char Buffer[8];
        // The peer sees the difference: 0 is an orderly end of the stream, -1 a reset.
        EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), Abortive ? -1 : 0) << (int)Abortive;
    }
}

TEST_F(PsockTest, ReceiveEventSniffsStatusAndLeavesDataInSocket)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer, SOCK_STREAM | PSOCK_TYPE_ASYNC);
    PsockControlBlock Control;
    InitControl(&Control, s);
    PSOCK_SetControlBlock(PSOCK_Record(s), &Control);
    const char Reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    // sizeof counts the terminating zero, which is not sent.
    ASSERT_TRUE(WskTestPeer_Send(Peer, Reply, sizeof Reply - 1));
    ASSERT_EQ(WaitForEvent(&Control.DataArrived, 2000), STATUS_SUCCESS);
    EXPECT_EQ(Control.SniffedStatus, 404);
    // BytesIndicated tells how much the callback was shown. The data is not taken out of the
    // socket, so recv below still returns the whole reply.
    EXPECT_EQ(Control.BytesIndicated, sizeof Reply - 1);
    char Buffer[128] = {};
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), (int)(sizeof Reply - 1));
    EXPECT_STREQ(Buffer, Reply);

    // Further data is indicated again; the first sniff stays.
    ASSERT_TRUE(WskTestPeer_Send(Peer, "HTTP/1.1 200 OK\r\n\r\n", 19));
    ASSERT_EQ(WaitForEvent(&Control.DataArrived, 2000), STATUS_SUCCESS);
    EXPECT_EQ(Control.SniffedStatus, 404);
    // The second reply has 19 bytes, and the field holds just these, not a total with the first
    // reply.
    EXPECT_EQ(Control.BytesIndicated, 19u);

    // The disconnect of an asynchronous socket signals its request.
    EXPECT_EQ(recv(s, Buffer, sizeof Buffer, 0), 19);
    ClosePeer(Peer, FALSE);
    EXPECT_EQ(WaitForEvent(&Control.Disconnected, 2000), STATUS_SUCCESS);
    EXPECT_FALSE(PSOCK_IsConnected(&Control));
    EXPECT_EQ(closesocket(s), 0);
}

// The version must match exactly, case included, and be followed by three digits. "HTTP/1.1 200"
// gives 0 because nothing follows the digits, while 999 passes, as the value itself is not checked
// for range.
TEST_F(PsockTest, SniffReadsOnlyHttp11StatusLines)
{
    struct Case {
        const char* Text;
        USHORT Status;
    } Cases[] = {
        {"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 200 OK\r\n", 0},
        {"HTTP/1.1 2x0 OK\r\n", 0},     {"HTTP/1.1 200", 0},          {"http/1.1 200 OK\r\n", 0},
        {"HTTP/1.1 999 ?\r\n", 999},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(PSOCK_SniffHttpStatus(c.Text, strlen(c.Text)), c.Status) << c.Text;
}

// The events are an extra: when they cannot be enabled the connection still stands, but
// EnableConnectionEvents takes its reference back and the count stays 1.
TEST_F(PsockTest, ConnectSucceedsWhenEventsCannotBeEnabled)
{
    Listen();
    WskTest_FailNext(WskTestEnableEvents, STATUS_INSUFFICIENT_RESOURCES);
    LONG Peer;
    SOCKET s = Connected(&Peer);
    EXPECT_TRUE(PSOCK_Connected(PSOCK_Record(s)));
    EXPECT_EQ(__atomic_load_n(&PSOCK_Record(s)->RefCount, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(closesocket(s), 0);
}

// Walks one request through connect, send, receive and close. Each step returns STATUS_PENDING,
// and its completion moves the state and signals StepDone, so the test waits for that before it
// checks anything or starts the next step.
TEST_F(PsockTest, AsynchronousRequestAdvancesControlBlock)
{
    Listen();
    SOCKET s = socket(AF_INET, SOCK_STREAM | PSOCK_TYPE_ASYNC, 0);
    PsockControlBlock Control;
    InitControl(&Control, s);
    SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
    EXPECT_EQ(PSOCK_ConnectAsync(s, (const sockaddr*)&In, sizeof In, &Control), STATUS_PENDING);
    EXPECT_EQ(PSOCK_WSAGetLastError(), 0);
    ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
    EXPECT_EQ(PSOCK_ControlState(&Control), PSOCK_STATE_CONNECTED);
    EXPECT_TRUE(PSOCK_IsConnected(&Control));
    // ConnectAsyncComplete enables the events before it signals the step, so the second reference
    // is already visible.
    EXPECT_EQ(__atomic_load_n(&PSOCK_Record(s)->RefCount, __ATOMIC_ACQUIRE), 2);
    LONG Peer = WskTestListener_Accept(Listener, 2000);
    ASSERT_GE(Peer, 0);
    Peers.push_back(Peer);

    char Out[] = "request";
    // 7 is the length of the text without its terminating zero; SendDone and LastSendLength must
    // both show it.
    EXPECT_EQ(PSOCK_SendAsync(s, Out, 7, 0, &Control), STATUS_PENDING);
    ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
    EXPECT_EQ(PSOCK_ControlState(&Control), PSOCK_STATE_SENT);
    EXPECT_EQ(Control.SendDone, 7u);
    EXPECT_EQ(Control.LastSendLength, 7u);
    char Buffer[16] = {};
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), 7);

    ASSERT_TRUE(WskTestPeer_Send(Peer, "reply", 5));
    EXPECT_EQ(PSOCK_RecvAsync(s, Buffer, sizeof Buffer, 0, &Control), STATUS_PENDING);
    ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
    EXPECT_EQ(PSOCK_ControlState(&Control), PSOCK_STATE_RECEIVED);
    EXPECT_EQ(Control.LastRecv, 5u);
    EXPECT_EQ(Control.Transferred, 5u);

    EXPECT_EQ(PSOCK_DisconnectAsync(s, &Control), STATUS_PENDING);
    ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
    EXPECT_EQ(PSOCK_ControlState(&Control), PSOCK_STATE_CLOSED);
    // StepDone is signalled before CloseAsyncComplete settles CloseIrp, so this abort may find the
    // close still pending or already done. It must succeed either way, and the record is freed
    // once.
    EXPECT_EQ(PSOCK_Abort(s), STATUS_SUCCESS);
    EXPECT_EQ(PSOCK_Abort(0), STATUS_INVALID_PARAMETER);
}

TEST_F(PsockTest, AsynchronousConnectFailureSignalsFailed)
{
    Listen();
    SOCKET s = socket(AF_INET, SOCK_STREAM | PSOCK_TYPE_ASYNC, 0);
    PsockControlBlock Control;
    InitControl(&Control, s);
    SOCKADDR_IN In = Address(WskTestListener_Port(Listener));
    WskTest_FailNext(WskTestConnect, STATUS_HOST_UNREACHABLE);
    // Even a connect that fails at once is answered with STATUS_PENDING; the failure reaches the
    // caller through the control block.
    EXPECT_EQ(PSOCK_ConnectAsync(s, (const sockaddr*)&In, sizeof In, &Control), STATUS_PENDING);
    ASSERT_EQ(WaitForEvent(&Control.Failed, 2000), STATUS_SUCCESS);
    // RecordAsync writes the status to both fields on a failure and signals Failed, not StepDone.
    EXPECT_EQ(Control.Status, STATUS_HOST_UNREACHABLE);
    EXPECT_EQ(Control.IoStatus, STATUS_HOST_UNREACHABLE);
    EXPECT_FALSE(PSOCK_IsConnected(&Control));
    // A socket that is not connected refuses the send directly, with no completion to wait for. In
    // only serves as four readable bytes.
    EXPECT_EQ(PSOCK_SendAsync(s, &In, 4, 0, &Control), STATUS_NETWORK_UNREACHABLE);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAENETUNREACH);
    // A socket that is bound but never connected is closed by the abort.
    EXPECT_EQ(PSOCK_Abort(s), STATUS_SUCCESS);
}

TEST_F(PsockTest, AbortOfConnectedSocketClosesIt)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer, SOCK_STREAM | PSOCK_TYPE_ASYNC);
    EXPECT_EQ(PSOCK_Abort(s), STATUS_SUCCESS);
    char Buffer[8];
    // Never disconnected, the connection is reset by the close.
    EXPECT_EQ(WskTestPeer_Recv(Peer, Buffer, sizeof Buffer, 2000), -1);
}

TEST_F(PsockTest, SocketOptions)
{
    Listen();
    LONG Peer;
    SOCKET s = Connected(&Peer);
    ULONG On = 1;
    ULONG Value = 0;
    // Length goes in as the buffer size, so it has to match the type read: 4 for a ULONG, and 8
    // for the ULONGLONG further down.
    int Length = 4;
    EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&On, 4), 0);
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, (char*)&Value, &Length), 0);
    EXPECT_EQ(Value, 1u);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, (const char*)&On, 4), 0);
    Value = 0;
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, (char*)&Value, &Length), 0);
    EXPECT_EQ(Value, 1u);
    // Two bytes are too short for this option, which gives WSAEFAULT.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, (const char*)&On, 2), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEFAULT);

    // Linger is always off.
    Value = 0xFFFF;
    EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, (char*)&Value, &Length), 0);
    EXPECT_EQ(Value, 0u);
    // Lingering for zero seconds is accepted, while a real linger time, here 5 seconds, is refused
    // with WSAEFAULT.
    linger Off = {1, 0};
    linger Timed = {1, 5};
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&Off, 4), 0);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&Timed, 4), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAEFAULT);

    ULONGLONG Zero = 0;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 5, (const char*)&Zero, 8), 0);
    ULONGLONG Backlog = 0;
    Length = 8;
    // With level 0 the option number is an I/O control code, so this query is no ordinary socket
    // option.
    EXPECT_EQ(getsockopt(s, 0, (int)SIO_WSK_QUERY_IDEAL_SEND_BACKLOG, (char*)&Backlog, &Length), 0);
    EXPECT_GT(Backlog, 0u);

    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x1234, (const char*)&On, 4), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAENOPROTOOPT);
    Length = 4;
    EXPECT_EQ(getsockopt(0, SOL_SOCKET, SO_KEEPALIVE, (char*)&Value, &Length), -1);
    EXPECT_EQ(PSOCK_WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(s), 0);
}

TEST(PsockText, InetAddr)
{
    struct Case {
        const char* Text;
        ULONG Value;
    } Cases[] = {
        {"127.1.2.3", 0x0302017F},  {"0x7F.1.2.3", 0x0302017F}, {"127.0.0.1", 0x0100007F},
        {"1.2.3", INADDR_NONE},     {"1.2.3.4.5", INADDR_NONE}, {"0.0.0.0", INADDR_NONE},
        {"1. 2. 3. 4", 0x04030201}, {"a.1.2.3.4", 0x04030201}, {"256.1.1.1", 0x01010100},
        {"", INADDR_NONE},          {"255.255.255.255", INADDR_NONE},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(inet_addr(c.Text), c.Value) << c.Text;
    // On a little-endian machine both functions reverse the bytes.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(htonl(0x12345678), 0x78563412u);
}

TEST(PsockText, RuntimeHelpers)
{
    EXPECT_EQ(PSOCK_strtoul("0x1F", NULL, 0), 31u);
    EXPECT_EQ(PSOCK_atoi("42"), 42);
    // The "0b" prefix selects binary, so 101 reads as 4 + 1 = 5.
    EXPECT_EQ(PSOCK_atoi("0b101"), 5);

    char* Block = (char*)PSOCK_malloc(10);
    ASSERT_NE(Block, nullptr);
    memcpy(Block, "0123456789", 10);
    // A smaller size keeps the first bytes, and the block then reports exactly the new length.
    char* Smaller = (char*)PSOCK_realloc(Block, 4);
    ASSERT_NE(Smaller, nullptr);
    EXPECT_EQ(PSOCK_BlockLength(Smaller), 4u);
    EXPECT_EQ(memcmp(Smaller, "0123", 4), 0);
    PSOCK_free(Smaller);

    Block = (char*)PSOCK_malloc(10);
    memcpy(Block, "0123456789", 10);
    char* Larger = (char*)PSOCK_realloc(Block, 20);
    ASSERT_NE(Larger, nullptr);
    EXPECT_EQ(PSOCK_BlockLength(Larger), 20u);
    // The ten old bytes are kept and the ten added ones are zero.
    EXPECT_EQ(memcmp(Larger, "0123456789\0\0\0\0\0\0\0\0\0\0", 20), 0);
    // A realloc that gets no memory returns NULL and leaves the old block valid with its old
    // length, so the caller still has to free it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(PSOCK_realloc(Larger, 30), nullptr);
    EXPECT_EQ(PSOCK_BlockLength(Larger), 20u);
    PSOCK_free(Larger);
    PSOCK_free(NULL);

    char Target[8];
    memset(Target, 'x', sizeof Target);
    // Copying exactly 3 characters of "abc" writes no terminator. A shorter text gets one but no
    // zero padding up to the count, unlike the standard strncpy; the x bytes show how far each
    // call wrote.
    PSOCK_strncpy(Target, "abc", 3);
    EXPECT_EQ(memcmp(Target, "abcxxxxx", 8), 0);
    PSOCK_strncpy(Target, "ab", 5);
    EXPECT_EQ(memcmp(Target, "ab\0xxxxx", 8), 0);
    PSOCK_strcat(Target, "cd");
    EXPECT_STREQ(Target, "abcd");
    char* Copy = PSOCK_strdup("text");
    EXPECT_STREQ(Copy, "text");
    // Four characters and the terminator.
    EXPECT_EQ(PSOCK_BlockLength(Copy), 5u);
    PSOCK_free(Copy);
}

// Compares instead of subtracting, as the difference of two ints can overflow.
int CompareInts(PCVOID A, PCVOID B)
{
    int x = *(const int*)A;
    int y = *(const int*)B;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Three-byte records ordered by their first byte, the other two tag them.
int CompareFirstByte(PCVOID A, PCVOID B) { return *(const UCHAR*)A - *(const UCHAR*)B; }

// Results are compared with std::sort over empty, tiny, large and reversed inputs and over ones
// full of duplicates, such as 5000 values between 0 and 2.
TEST(PsockText, QsortOrdersEveryShape)
{
    unsigned Seed = 12345;
    // A fixed seed makes each run the same. Only the upper 16 bits are used, so the numbers lie
    // between 0 and 65535 and the remainders below are never negative.
    auto Next = [&] { return Seed = Seed * 1103515245u + 12345u, (int)(Seed >> 16); };
    struct Case {
        size_t Count;
        int Range;
    } Cases[] = {{0, 10}, {1, 10}, {2, 10}, {8, 100}, {9, 100}, {100, 5}, {1000, 1000000}, {5000, 3}};
    for (const Case& c : Cases) {
        std::vector<int> Values(c.Count);
        for (int& v : Values)
            v = Next() % c.Range;
        std::vector<int> Expected = Values;
        std::sort(Expected.begin(), Expected.end());
        PSOCK_qsort(Values.data(), Values.size(), sizeof(int), CompareInts);
        EXPECT_EQ(Values, Expected) << c.Count;
    }
    std::vector<int> Sorted(300);
    for (int i = 0; i < 300; i++)
        Sorted[i] = i;
    std::vector<int> Reversed(Sorted.rbegin(), Sorted.rend());
    PSOCK_qsort(Reversed.data(), Reversed.size(), sizeof(int), CompareInts);
    EXPECT_EQ(Reversed, Sorted);

    // An element size of 3 shows that whole records are moved, not just word-sized values.
    UCHAR Records[50][3];
    for (int i = 0; i < 50; i++) {
        Records[i][0] = (UCHAR)(Next() % 7);
        Records[i][1] = (UCHAR)i;
        // The complement of the tag: record 5 holds 0x05 and 0xFA. A record put together from two
        // others would break this pair.
        Records[i][2] = (UCHAR)~i;
    }
    PSOCK_qsort(Records, 50, 3, CompareFirstByte);
    std::vector<bool> Present(50);
    for (int i = 0; i < 50; i++) {
        if (i > 0) {
            EXPECT_LE(Records[i - 1][0], Records[i][0]);
        }
        EXPECT_EQ(Records[i][2], (UCHAR)~Records[i][1]);
        // Fifty tags marked among fifty records mean that none was lost or duplicated. The order
        // among equal first bytes is not checked, since qsort does not promise one.
        Present[Records[i][1]] = true;
    }
    EXPECT_EQ(std::count(Present.begin(), Present.end(), true), 50);
}

TEST(PsockText, TimeFunctions)
{
    // The system time counts units of 100 ns since 1601; 11644473600 is the number of seconds from
    // there to 1970.
    NtTest_SetSystemTime((1700000000LL + 11644473600LL) * 10000000);
    LONGLONG Stored = 0;
    LONGLONG Now = PSOCK_time(&Stored);
    EXPECT_EQ(Now, Stored);
    // The clock runs on between setting and reading, hence the two seconds of tolerance.
    EXPECT_NEAR((double)Now, 1700000000.0, 2.0);
    // Later tests must get the real clock back.
    NtTest_SetClockOffset(0);

    LONGLONG Seconds = 1700000000;
    PsockTime* Time = PSOCK_gmtime(&Seconds);
    // 1700000000 is Tuesday, 14 November 2023, 22:13:20 UTC. Years count from 1900, months from 0
    // and weekdays from Sunday as 0, giving 123, 10 and 2.
    EXPECT_EQ(Time->Year, 123);
    EXPECT_EQ(Time->Month, 10);
    EXPECT_EQ(Time->Day, 14);
    EXPECT_EQ(Time->Hour, 22);
    EXPECT_EQ(Time->Minute, 13);
    EXPECT_EQ(Time->Second, 20);
    EXPECT_EQ(Time->Weekday, 2);
    EXPECT_EQ(Time->DayOfYear, 0);
    // Only the low 32 bits count.
    Seconds = 0x100000005LL;
    Time = PSOCK_gmtime(&Seconds);
    EXPECT_EQ(Time->Year, 70);
    EXPECT_EQ(Time->Second, 5);
    EXPECT_EQ(Time->Weekday, 4);
    // Another thread's call leaves this thread's record alone.
    std::thread([] {
        LONGLONG Other = 1700000000;
        PSOCK_gmtime(&Other);
    }).join();
    // Had the threads shared one record, Time would now show the other call's year, 123.
    EXPECT_EQ(Time->Year, 70);
}

TEST(PsockText, LastErrorIsPerThread)
{
    PSOCK_WSASetLastError(10054);
    int Other = -1;
    std::thread([&] { Other = PSOCK_WSAGetLastError(); }).join();
    // A new thread starts with a last error of 0, whatever the others have set.
    EXPECT_EQ(Other, 0);
    EXPECT_EQ(PSOCK_WSAGetLastError(), 10054);
}

class PsockHostsTest : public PlvRootTest {};

// Looks a name up and returns its address in network byte order, as inet_addr gives it, or 0 when
// the name is unknown. It also checks the shape of each entry: one IPv4 address, a NULL after it,
// and the name as it was asked for.
ULONG Resolve(const char* Name)
{
    hostent* Entry = gethostbyname(Name);
    if (Entry == NULL)
        return 0;
    EXPECT_EQ(Entry->h_addrtype, AF_INET);
    EXPECT_EQ(Entry->h_length, 4);
    EXPECT_EQ(Entry->h_addr_list[1], nullptr);
    EXPECT_STREQ(Entry->h_name, Name);
    ULONG Value;
    memcpy(&Value, Entry->h_addr_list[0], 4);
    return Value;
}

NTSTATUS Update(const char* Name, const char* Address)
{
    // The counted strings point into the caller's text without copying it, so the text must
    // outlive the call.
    ANSI_STRING N;
    ANSI_STRING A;
    RtlInitAnsiString(&N, Name);
    RtlInitAnsiString(&A, Address);
    return PSOCK_UpdateHostsTable(&N, &A);
}

// One test walks the table from empty to full.
TEST_F(PsockHostsTest, TableThenRegistryKey)
{
    // The values try the limits of the registry path: the longest dotted address, one that is a
    // character longer, a wrong type, and text that is no address.
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\hosts]\n"
                                  "\"both\"=\"127.9.9.9\"\n"
                                  "\"regonly\"=\"127.0.0.7\"\n"
                                  "\"widest\"=\"127.200.200.200\"\n"
                                  "\"full\"=\"255.255.255.254\"\n"
                                  "\"toolong\"=\"127.001.002.0003\"\n"
                                  "\"word\"=dword:5\n"
                                  "\"garbage\"=\"not an address\"\n",
                                  0),
              STATUS_SUCCESS);
    EXPECT_EQ(gethostbyname(NULL), nullptr);
    EXPECT_EQ(Resolve("regonly"), inet_addr("127.0.0.7"));
    // A full dotted address fits the value buffer.
    EXPECT_EQ(Resolve("widest"), inet_addr("127.200.200.200"));
    EXPECT_EQ(Resolve("full"), inet_addr("255.255.255.254"));
    // "127.001.002.0003" has 16 characters, one more than the longest ordinary address, and counts
    // as not found.
    EXPECT_EQ(gethostbyname("toolong"), nullptr);
    EXPECT_EQ(gethostbyname("word"), nullptr);
    EXPECT_EQ(gethostbyname("missing"), nullptr);
    // A value that exists but cannot be parsed still gives an entry, whose address is INADDR_NONE;
    // callers must tell this apart from a NULL result.
    EXPECT_EQ(Resolve("garbage"), INADDR_NONE);
    EXPECT_EQ(gethostbyname(std::string(81, 'n').c_str()), nullptr);

    EXPECT_EQ(Update("both", "127.1.1.1"), STATUS_SUCCESS);
    EXPECT_EQ(Resolve("both"), inet_addr("127.1.1.1"));
    // The table compares exactly; the registry ignores case.
    EXPECT_EQ(Resolve("BOTH"), inet_addr("127.9.9.9"));
    // Replacing keeps the row; a longer address overwrites a shorter one whole.
    EXPECT_EQ(Update("both", "127.100.100.100"), STATUS_SUCCESS);
    EXPECT_EQ(Resolve("both"), inet_addr("127.100.100.100"));
    EXPECT_EQ(Update("both", "127.2.2.2"), STATUS_SUCCESS);
    EXPECT_EQ(Resolve("both"), inet_addr("127.2.2.2"));

    // A name may have up to 79 characters and an address up to 39; one more is refused. The
    // address is only stored, not parsed, so 39 ones are accepted.
    EXPECT_EQ(Update(std::string(80, 'n').c_str(), "1.1.1.1"), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(Update("x", std::string(40, '1').c_str()), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(Update(std::string(79, 'n').c_str(), std::string(39, '1').c_str()), STATUS_SUCCESS);

    // Two rows are taken; the other fourteen fill, then the table is full.
    for (int i = 0; i < 14; i++) {
        std::string Name = "host" + std::to_string(i);
        EXPECT_EQ(Update(Name.c_str(), ("127.0.1." + std::to_string(i + 1)).c_str()), STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(Resolve("host13"), inet_addr("127.0.1.14"));
    // Starting with a TextLog callback sends the messages to SocketLog, so the refusal can be
    // checked by its text as well.
    PsockStartParams Params = {};
    Params.LogLevel = 1;
    Params.TextLog = CollectText;
    SocketLog.clear();
    ASSERT_EQ(PSOCK_Startup(&Params), 1u);
    EXPECT_EQ(Update("host14", "127.0.1.15"), STATUS_TOO_MANY_NAMES);
    EXPECT_EQ(SocketLog, "PSOCK_UpdateHostsTable failed: TOO_MANY_NAMES\r\n");
    SocketLog.clear();
    // These functions exist only in part: sscanf and getenv log the call and return 0 and NULL,
    // while strtoul logs the unsupported end pointer but still converts the number.
    EXPECT_EQ(PSOCK_sscanf("1", "%d", &Params), 0);
    EXPECT_EQ(PSOCK_getenv("HOME"), nullptr);
    EXPECT_EQ(PSOCK_strtoul("12", (char**)&Params, 10), 12u);
    EXPECT_EQ(SocketLog, "PSOCK_sscanf: NOT IMPLEMENTED\nPSOCK_getenv\nPSOCK_strtoul: END parameter not supported\n");
    // A full table still accepts a new address for a name it already has, as no new row is needed.
    EXPECT_EQ(Update("host3", "127.0.2.3"), STATUS_SUCCESS);
    EXPECT_EQ(Resolve("host3"), inet_addr("127.0.2.3"));
    EXPECT_EQ(Resolve("regonly"), inet_addr("127.0.0.7"));
}

TEST_F(PsockHostsTest, LookUpsNeverSeeHalfAnUpdate)
{
    // The lengths differ on purpose. The short text written over the long one without its
    // terminator would read "127.2.2.200.100", which matches neither address.
    const char* Addresses[] = {"127.100.100.100", "127.2.2.2"};
    // The row exists before the writer starts, so a look-up that finds nothing also counts as
    // torn.
    ASSERT_EQ(Update("both", Addresses[0]), STATUS_SUCCESS);
    std::atomic<bool> Stop = false;
    std::thread Writer([&] {
        for (int i = 0; !Stop; i++)
            Update("both", Addresses[i % 2]);
    });
    int Torn = 0;
    for (int i = 0; i < 20000; i++) {
        ULONG Value = Resolve("both");
        if (Value != inet_addr(Addresses[0]) && Value != inet_addr(Addresses[1]))
            Torn++;
    }
    // The writer uses Stop and Addresses by reference, so it has to be joined before the test
    // returns.
    Stop = true;
    Writer.join();
    EXPECT_EQ(Torn, 0);
}

TEST_F(PsockHostsTest, RegistryReaders)
{
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters]\n"
                                  "\"Level\"=dword:9\n"
                                  "\"Name\"=\"abc\"\n",
                                  0),
              STATUS_SUCCESS);
    UNICODE_STRING KeyName;
    RtlInitUnicodeString(&KeyName, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &KeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    HANDLE Key;
    ASSERT_EQ(ZwOpenKey(&Key, KEY_READ, &Attributes), STATUS_SUCCESS);
    ULONG Value = 0;
    EXPECT_EQ(PSOCK_RegQueryDword(Key, u"Level", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 9u);
    // Each reader insists on its own type: a string is refused as a DWORD, and a DWORD as a string
    // further down.
    EXPECT_EQ(PSOCK_RegQueryDword(Key, u"Name", &Value), STATUS_INVALID_PARAMETER);
    // Eight characters are 16 bytes. The sizes passed to PSOCK_RegQueryString are in bytes, not
    // characters.
    WCHAR Text[8];
    EXPECT_EQ(PSOCK_RegQueryString(Key, u"Name", Text, sizeof Text), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"abc");
    // Data of 8 bytes (with the terminator) needs a buffer larger than that.
    EXPECT_EQ(PSOCK_RegQueryString(Key, u"Name", Text, 8), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PSOCK_RegQueryString(Key, u"Level", Text, sizeof Text), STATUS_INVALID_PARAMETER);
    // A missing value keeps the registry's own status, so callers can tell it from one of the
    // wrong type or size.
    EXPECT_EQ(PSOCK_RegQueryString(Key, u"None", Text, sizeof Text), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(Key);
}

}
