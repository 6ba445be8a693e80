// The socket operations of an HTTP connection against loopback peers of the
// WSK stand-in: name resolution, connect retries, bounded send pieces,
// receives, the closes of a held and of a kept socket, and the asynchronous
// twins.
#include "plvhttpclient.h"

#include "certcache.h"
#include "eventlog.h"
#include "settings.h"
#include "tlstest.h"
#include "tracetest.h"
#include "../../../psock/tests/psocktest.h"
#include "wsk/wsktest.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& Text, const std::string& Part)
{
    size_t N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
        N++;
    return N;
}

// A decoded copy of the packet fields the tests compare, so that no test has to handle the raw
// packet layout. Text holds the first insertion string and stays empty when the packet has none.
struct Event {
    NTSTATUS MessageId = 0;
    ULONG UniqueValue = 0;
    NTSTATUS FinalStatus = 0;
    ULONG RetryCount = 0;
    ULONG SequenceNumber = 0;
    std::u16string Text;
};

// The event-log packets from index First on.
std::vector<Event> Events(ULONG First = 0)
{
    std::vector<Event> All;
    for (ULONG i = First; i < NtTest_ErrorLogCount(); i++) {
        std::vector<UCHAR> Raw(256);
        ULONG Size = NtTest_ErrorLogEntry(i, Raw.data(), (ULONG)Raw.size());
        IO_ERROR_LOG_PACKET Head = {};
        // Copying at most Size bytes over a zeroed header leaves the fields of a short packet at 0
        // instead of reading past what was logged.
        memcpy(&Head, Raw.data(), std::min<size_t>(sizeof Head, Size));
        Event E{Head.ErrorCode, Head.UniqueErrorValue, Head.FinalStatus, Head.RetryCount, Head.SequenceNumber, {}};
        // StringOffset counts bytes from the start of the packet, hence the steps of 2. The walk
        // ends at the terminating null, or where fewer than two bytes remain, so an unterminated
        // string stops at the packet's end. Further strings are not read.
        if (Head.NumberOfStrings != 0)
            for (ULONG At = Head.StringOffset; At + 1 < Size; At += 2) {
                char16_t C;
                memcpy(&C, Raw.data() + At, 2);
                if (C == 0)
                    break;
                E.Text += C;
            }
        All.push_back(E);
    }
    return All;
}

// Each test drives the one Connection of this fixture. The usual order is Listen,
// HttpSocket_Reset, any options, then create and connect, and last Accept for the peer's end. A
// test that loops over cases resets Connection at the top of each round.
class HttpSocketTest : public PsockFixture<TraceFixture> {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        // The bit is added to whatever options are already set; the tests check failed connects
        // through the packets that Events reads.
        PlvEventLogOptions |= EVENTLOG_SYSTEM_LOG;
        StartFixture(3, 50, 50);
        // A zeroed structure is not a closed connection, because its Socket would be 0 and not
        // INVALID_SOCKET. The reset makes the close in TearDown valid even for a test that never
        // connects.
        HttpSocket_Reset(&Connection);
    }

    void TearDown() override
    {
        // The connection is closed while the fixture is still running, and the rest is taken down
        // in the reverse order of SetUp. Tests may already have closed it, since closing a closed
        // connection does nothing.
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
        StopFixture();
        TraceFixture::TearDown();
    }

    // The listener reports its port in network byte order, while HttpSocket_Connect takes it in
    // host order, as the literal 80 elsewhere shows. Swapping is its own inverse, so htons serves
    // here: 0x901F becomes 0x1F90, which is 8080.
    ULONG Port() const { return htons(WskTestListener_Port(Listener)); }

    // The wait is bounded, so a connection that never arrives fails the test instead of hanging
    // it. A negative result is returned but not recorded in Peers; callers that go on to use the
    // peer must check it.
    LONG Accept()
    {
        LONG Peer = WskTestListener_Accept(Listener, 2000);
        EXPECT_GE(Peer, 0);
        if (Peer >= 0)
            Peers.push_back(Peer);
        return Peer;
    }

    // A connection to the listener and the peer's end.
    LONG ConnectToListener()
    {
        // The checks are EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns LONG. Listen must have run before, since Port asks the listener.
        EXPECT_EQ(HttpSocket_Create(&Connection), 1u);
        EXPECT_NE(HttpSocket_Connect(&Connection, "127.0.0.1", Port()), 0u) << Connection.LastError;
        return Accept();
    }

    // For a test that closed the peer itself: the handle must leave Peers so that it is not
    // treated as still open.
    void ForgetPeer(LONG Peer) { std::erase(Peers, Peer); }

    HttpClientSocket Connection = {};
};

TEST_F(HttpSocketTest, ResetsAndTimeouts)
{
    // Junk in every byte before Buffer makes sure that the zeros checked below come from the reset
    // and not from the initializer. Buffer and what follows it are left alone.
    memset(&Connection, 0x5A, offsetof(HttpClientSocket, Buffer));
    HttpSocket_Reset(&Connection);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(Connection.LastError, 0u);
    EXPECT_EQ(Connection.SendCount, 0u);
    EXPECT_EQ(Connection.ConnectRetries, 0u);
    EXPECT_EQ(Connection.SockRetry, 0u);

    // Any value other than INVALID_SOCKET would do here. HttpSocket_ResetKeep has to drop the
    // socket but keep the error and the keep-alive flag.
    Connection.Socket = 0;
    Connection.LastError = 10054;
    Connection.KeepAlive = 1;
    HttpSocket_ResetKeep(&Connection);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(Connection.LastError, 10054u);
    EXPECT_EQ(Connection.KeepAlive, 1u);

    // The selector is a choice and not a bit mask: 1 sets the read time-out, 2 the write time-out,
    // and 3 sets neither of them, just like 0.
    struct {
        ULONG Which;
        HttpSocketTimeout Read;
        HttpSocketTimeout Write;
    } Cases[] = {{1, {7, 9}, {0, 0}}, {2, {0, 0}, {7, 9}}, {3, {0, 0}, {0, 0}}, {0, {0, 0}, {0, 0}}};
    for (const auto& c : Cases) {
        // Without this reset the read time-out of the first case would still stand in the second,
        // which expects zeros there.
        HttpSocket_Reset(&Connection);
        HttpSocket_SetTimeouts(&Connection, 7, 9, c.Which);
        EXPECT_EQ(Connection.ReadTimeout.Seconds, c.Read.Seconds) << c.Which;
        EXPECT_EQ(Connection.ReadTimeout.Microseconds, c.Read.Microseconds) << c.Which;
        EXPECT_EQ(Connection.WriteTimeout.Seconds, c.Write.Seconds) << c.Which;
        EXPECT_EQ(Connection.WriteTimeout.Microseconds, c.Write.Microseconds) << c.Which;
    }
    HttpSocket_Reset(&Connection);
    // With no socket and no time-outs set, the select reports a time-out at once through its
    // result 0 and LastError.
    EXPECT_EQ(HttpSocket_Select(&Connection, 3), 0u);
    EXPECT_EQ(Connection.LastError, (ULONG)WSAETIMEDOUT);
}

TEST_F(HttpSocketTest, ResolvesNamesButNeverLooksUpDottedAddresses)
{
    Listen();
    // Both entries would lead to a port where nobody listens.
    ANSI_STRING Dotted, Elsewhere, Name, Loopback, Empty;
    RtlInitAnsiString(&Dotted, "127.0.0.1");
    RtlInitAnsiString(&Elsewhere, "127.0.0.9");
    RtlInitAnsiString(&Name, "docserver");
    RtlInitAnsiString(&Loopback, "127.0.0.1");
    RtlInitAnsiString(&Empty, "");
    ASSERT_EQ(PSOCK_UpdateHostsTable(&Dotted, &Elsewhere), STATUS_SUCCESS);
    ASSERT_EQ(PSOCK_UpdateHostsTable(&Name, &Loopback), STATUS_SUCCESS);

    for (PCSTR Host : {"127.0.0.1", "docserver"}) {
        HttpSocket_Reset(&Connection);
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        EXPECT_NE(HttpSocket_Connect(&Connection, Host, Port()), 0u) << Host << " " << Connection.LastError;
        EXPECT_GE(Accept(), 0) << Host;
        HttpSocket_Close(&Connection);
    }
    EXPECT_EQ(NtTest_ErrorLogCount(), 0u);
    PSOCK_UpdateHostsTable(&Dotted, &Empty);
    PSOCK_UpdateHostsTable(&Name, &Empty);
}

// A NULL host fails without an error code or an event, while a name that cannot be resolved gives
// 10022 (WSAEINVAL) and one event.
TEST_F(HttpSocketTest, UnresolvedHostClosesAndReports)
{
    struct {
        PCSTR Host;
        ULONG Error;
        ULONG Events;
    } Cases[] = {{"", 0, 0}, {NULL, 0, 0}, {"no-such-host", 10022, 1}};
    for (const auto& c : Cases) {
        HttpSocket_Reset(&Connection);
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        // Stale values are planted so that the checks prove the connect overwrites LastError, even
        // with 0, and clears SendCount.
        Connection.LastError = 99;
        Connection.SendCount = 4;
        EXPECT_EQ(HttpSocket_Connect(&Connection, c.Host, 80), 0u);
        EXPECT_EQ(Connection.LastError, c.Error);
        EXPECT_EQ(Connection.SendCount, 0u);
        // The count runs over the whole test, which works because only the last case logs an
        // event.
        EXPECT_EQ(NtTest_ErrorLogCount(), c.Events);
        HttpSocket_Close(&Connection);
    }
    std::vector<Event> Logged = Events();
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].MessageId, PLVMSG_CONNECT_NO_ADDRESS);
    EXPECT_EQ(Logged[0].UniqueValue, 10022u);
    EXPECT_EQ(Logged[0].Text, u"no-such-host");
    // This looks at the last case only, and after its close, so the flag must survive
    // HttpSocket_Close.
    EXPECT_EQ(Connection.SkipLinger, 1u);
}

// A stalled listener lets every connect run into the socket layer's
// connect time-out (WSAEINTR); whether that is retried depends on SockRetry
// and on the configured SocketConnectTimeout.
TEST_F(HttpSocketTest, ConnectTimeoutRetriesOnlyShortTimeoutsOfRetryHosts)
{
    Listen(TRUE);
    // Only a setting of 2 together with SockRetry is retried; 150 is too long, and 0 does not
    // count as short. ConnectRetries also counts the last failed attempt, so three connects give 3
    // and not 2.
    struct {
        UCHAR SockRetry;
        USHORT Setting;
        size_t Connects;
        ULONG Retries;
    } Cases[] = {{1, 2, 3, 3}, {0, 2, 1, 0}, {1, 150, 1, 0}, {1, 0, 1, 0}};
    for (const auto& c : Cases) {
        // The socket log is emptied and the event index remembered, so that each case counts only
        // its own connects and events.
        SocketLog.clear();
        ULONG First = NtTest_ErrorLogCount();
        PlvSocketConnectTimeout = c.Setting;
        HttpSocket_Reset(&Connection);
        Connection.SockRetry = c.SockRetry;
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        EXPECT_EQ(HttpSocket_Connect(&Connection, "127.0.0.1", Port()), 0u);
        EXPECT_EQ(Connection.LastError, (ULONG)WSAEINTR);
        EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
        EXPECT_EQ(Connection.SkipLinger, 1u);
        EXPECT_EQ(Connection.ConnectRetries, c.Retries);
        // Every connect attempt leaves one such line in the socket log, which makes the line count
        // the number of attempts.
        EXPECT_EQ(Count(SocketLog, "connect: IsBound"), c.Connects) << c.Setting;
        char Line[96];
        snprintf(Line, sizeof Line, "error=10004, retries=%u)", c.Retries);
        EXPECT_NE(ReadLog().find(Line), std::string::npos) << Line;
        std::vector<Event> Logged = Events(First);
        ASSERT_EQ(Logged.size(), 1u);
        EXPECT_EQ(Logged[0].MessageId, PLVMSG_CONNECT_FAILED);
        EXPECT_EQ(Logged[0].UniqueValue, 10004u);
        EXPECT_EQ(Logged[0].RetryCount, c.Retries);
        EXPECT_EQ(Logged[0].Text, u"127.0.0.1");
        // The last three cases expect the same trace line with retries=0, so a line left from one
        // of them would satisfy the next.
        std::filesystem::remove(LogPath());
    }
}

TEST_F(HttpSocketTest, UnreachableNetworkIsRetriedForRetryHosts)
{
    Listen();
    // With this setting a timed-out connect would not be retried. An unreachable network is, so
    // here SockRetry alone decides.
    PlvSocketConnectTimeout = 150;
    for (UCHAR SockRetry : {1, 0}) {
        ULONG First = NtTest_ErrorLogCount();
        HttpSocket_Reset(&Connection);
        Connection.SockRetry = SockRetry;
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        // The fault hits one connect only. With SockRetry the second attempt reaches the listener;
        // without it the first failure is final.
        WskTest_FailNext(WskTestConnect, STATUS_NETWORK_UNREACHABLE);
        ULONG Connected = HttpSocket_Connect(&Connection, "127.0.0.1", Port());
        std::vector<Event> Logged = Events(First);
        // Either way there is exactly one event: a retry that succeeds logs PLVMSG_CONNECT_RETRIED
        // and no failure besides.
        ASSERT_EQ(Logged.size(), 1u);
        if (SockRetry) {
            EXPECT_NE(Connected, 0u);
            EXPECT_EQ(Connection.ConnectRetries, 1u);
            EXPECT_GE(Accept(), 0);
            EXPECT_EQ(Logged[0].MessageId, PLVMSG_CONNECT_RETRIED);
            EXPECT_EQ(Logged[0].UniqueValue, (ULONG)WSAENETUNREACH);
            EXPECT_EQ(Logged[0].RetryCount, 1u);
            // The event carries the configured connect time-out in its sequence number.
            EXPECT_EQ(Logged[0].SequenceNumber, 150u);
            EXPECT_EQ(Logged[0].Text, u"127.0.0.1");
        } else {
            EXPECT_EQ(Connected, 0u);
            EXPECT_EQ(Connection.LastError, (ULONG)WSAENETUNREACH);
            EXPECT_EQ(Logged[0].MessageId, PLVMSG_CONNECT_FAILED);
            EXPECT_EQ(Logged[0].RetryCount, 0u);
        }
        HttpSocket_Close(&Connection);
    }
}

TEST_F(HttpSocketTest, LargeSendsGoOutInPiecesOfSixteenMegabytes)
{
    Listen();
    // 40 MB goes out as 16 + 16 + 8, so three pieces. Exactly 16 MB is one piece with no empty one
    // after it, and a single byte more makes a second piece.
    struct {
        ULONG Length;
        USHORT Pieces;
        ULONG FirstPiece;
    } Cases[] = {{40 << 20, 3, 16 << 20}, {16 << 20, 1, 16 << 20}, {(16 << 20) + 1, 2, 16 << 20}, {5, 1, 5}};
    for (const auto& c : Cases) {
        HttpSocket_Reset(&Connection);
        LONG Peer = ConnectToListener();
        ASSERT_GE(Peer, 0);
        std::vector<UCHAR> Data(c.Length);
        for (ULONG i = 0; i < c.Length; i++)
            Data[i] = (UCHAR)(i * 7 + i / 65536);
        std::atomic<bool> Same{false};
        // The peer has to read while the send is running, because a send this large may wait until
        // the peer takes data. If bytes go missing, the bounded receive ends the loop and the
        // comparison fails.
        std::thread Reader([&] {
            std::vector<UCHAR> Got;
            std::vector<UCHAR> Chunk(1 << 20);
            while (Got.size() < c.Length) {
                LONG n = WskTestPeer_Recv(Peer, Chunk.data(), (ULONG)Chunk.size(), 5000);
                if (n <= 0)
                    break;
                Got.insert(Got.end(), Chunk.begin(), Chunk.begin() + n);
            }
            Same = Got == Data;
        });
        EXPECT_EQ(HttpSocket_Send(&Connection, Data.data(), c.Length), (LONG)c.Length);
        // Same is final only after the join.
        Reader.join();
        EXPECT_TRUE(Same) << c.Length;
        EXPECT_EQ(Connection.SendCount, c.Pieces) << c.Length;

        // A failing send names the piece it was sending.
        WskTest_FailNext(WskTestSend, STATUS_CONNECTION_RESET);
        EXPECT_EQ(HttpSocket_Send(&Connection, Data.data(), c.Length), -1);
        char Line[96];
        // SendCount goes on from the successful send and includes the failing piece. For 40 MB the
        // line therefore shows sendLen=16777216 and sendCount=4.
        snprintf(Line, sizeof Line, "SEND failed (sendLen=%u, sendCount=%u, error=%d)", c.FirstPiece, c.Pieces + 1,
                 WSAECONNRESET);
        EXPECT_NE(ReadLog().find(Line), std::string::npos) << Line;
        EXPECT_EQ(Connection.LastError, (ULONG)WSAECONNRESET);
        HttpSocket_Close(&Connection);
    }
}

// A send the transport completes only in part is logged as rewinding and
// continued from the first byte not sent; the peer gets every byte once and
// in order, and a piece after a cut is taken from what is left.
TEST_F(HttpSocketTest, PartialSendsRewindAndContinue)
{
    Listen();
    // Three cuts to 3000 of 10000 bytes leave 7000, 4000 and 1000, and a fourth send takes the
    // last 1000. A limit above the length cuts nothing. Rewinds give what is left of the piece,
    // not of the whole: a 16 MB piece cut at 1 MB logs 15 MB, and the next piece takes that and
    // the 100 bytes behind it.
    struct {
        ULONG Length;
        ULONG Cuts;
        ULONG MaxBytes;
        USHORT Pieces;
        std::vector<ULONG> Rewinds;
    } Cases[] = {
        {10000, 1, 4000, 2, {6000}},
        {10000, 3, 3000, 4, {7000, 4000, 1000}},
        {10000, 2, 20000, 1, {}},
        {(16 << 20) + 100, 1, 1 << 20, 2, {15 << 20}},
        {(32 << 20) + 10, 2, 1 << 20, 4, {15 << 20, 15 << 20}},
    };
    for (const auto& c : Cases) {
        // The rewinding lines are counted over the whole trace log, so it must start empty for
        // each case.
        std::filesystem::remove(LogPath());
        HttpSocket_Reset(&Connection);
        LONG Peer = ConnectToListener();
        ASSERT_GE(Peer, 0);
        std::vector<UCHAR> Data(c.Length);
        for (ULONG i = 0; i < c.Length; i++)
            Data[i] = (UCHAR)(i * 13 + i / 251);
        std::vector<UCHAR> Got;
        std::thread Reader([&] {
            std::vector<UCHAR> Chunk(1 << 20);
            // The loop does not stop at the expected length but reads until nothing more comes, so
            // bytes sent twice after a rewind would show up as well.
            for (;;) {
                LONG n = WskTestPeer_Recv(Peer, Chunk.data(), (ULONG)Chunk.size(), 300);
                if (n <= 0)
                    break;
                Got.insert(Got.end(), Chunk.begin(), Chunk.begin() + n);
            }
        });
        WskTest_ShortenSends(c.Cuts, c.MaxBytes);
        EXPECT_EQ(HttpSocket_Send(&Connection, Data.data(), c.Length), (LONG)c.Length) << c.Length;
        Reader.join();
        EXPECT_EQ(Got.size(), Data.size()) << c.Length;
        EXPECT_TRUE(Got == Data) << c.Length;
        EXPECT_EQ(Connection.SendCount, c.Pieces) << c.Length;
        EXPECT_EQ(Connection.LastError, 0u);
        std::string Log = ReadLog();
        EXPECT_EQ(Count(Log, "HttpSocket_Send rewinding"), c.Rewinds.size()) << c.Length;
        size_t At = 0;
        for (ULONG Rewind : c.Rewinds) {
            // Each search starts behind the previous hit, which checks the order and makes two
            // equal rewinds need two lines. The newline keeps 1000 from matching a longer number
            // such as 10000.
            At = Log.find("HttpSocket_Send rewinding " + std::to_string(Rewind) + "\n", At);
            EXPECT_NE(At, std::string::npos) << c.Length << " " << Rewind;
            if (At == std::string::npos)
                break;
            At++;
        }
        // Cuts that were not used up must not reach the sends of the next case.
        WskTest_ShortenSends(0, 0);
        HttpSocket_Close(&Connection);
    }
}

TEST_F(HttpSocketTest, ReceivesUntilThePeerCloses)
{
    Listen();
    LONG Peer = ConnectToListener();
    ASSERT_GE(Peer, 0);
    ASSERT_TRUE(WskTestPeer_Send(Peer, "hello", 5));
    char Buffer[16] = {};
    // The receive returns what has arrived and does not wait to fill the 16 bytes. The zeroed
    // buffer supplies the terminator for the string comparison.
    EXPECT_EQ(HttpSocket_Recv(&Connection, Buffer, sizeof Buffer, 0), 5);
    EXPECT_STREQ(Buffer, "hello");
    // A receive that waits when the peer closes ends with 0 bytes.
    std::thread Closer([&] {
        // The peer closes only once the receive is pending. If it closed earlier, the disconnect
        // could be noticed first and the receive would fail with -1 instead of ending with 0.
        EXPECT_TRUE(WskTest_WaitForReceive(PSOCK_Record(Connection.Socket)->WskSocket, TRUE, 10000));
        WskTestPeer_Close(Peer, FALSE);
    });
    EXPECT_EQ(HttpSocket_Recv(&Connection, Buffer, sizeof Buffer, 0), 0);
    Closer.join();
    ForgetPeer(Peer);
    // Once the disconnect is indicated the socket layer refuses to receive.
    PsockSocket* Record = PSOCK_Record(Connection.Socket);
    // The disconnect is indicated asynchronously, so it is polled for about two seconds at most.
    for (int i = 0; i < 200 && PSOCK_Connected(Record); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(PSOCK_Connected(Record));
    EXPECT_EQ(HttpSocket_Recv(&Connection, Buffer, sizeof Buffer, 0), -1);
    EXPECT_EQ(Connection.LastError, (ULONG)WSAENETUNREACH);
    // The counter covers every attempt: the one with 5 bytes, the one with 0 and the refused one.
    EXPECT_EQ(Connection.RecvCount, 3u);
    HttpSocket_Close(&Connection);

    HttpSocket_Reset(&Connection);
    Peer = ConnectToListener();
    ASSERT_GE(Peer, 0);
    WskTest_FailNext(WskTestReceive, STATUS_CONNECTION_RESET);
    EXPECT_EQ(HttpSocket_Recv(&Connection, Buffer, sizeof Buffer, 0), -1);
    EXPECT_EQ(Connection.LastError, (ULONG)WSAECONNRESET);
    EXPECT_NE(ReadLog().find("RECV failed (bufferLen=16, error=10054)"), std::string::npos);
}

TEST_F(HttpSocketTest, CloseOfAClosedConnectionDoesNothing)
{
    HttpSocket_Close(&Connection);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(HttpSocket_CloseTls(nullptr), 0u);
    // A connection without a TLS session counts as success; only a missing connection gives 0.
    EXPECT_EQ(HttpSocket_CloseTls(&Connection), 1u);
    // Both 0 and INVALID_SOCKET must be accepted as no socket. There is no result to check, so
    // returning is the test.
    HttpSocket_CloseHandle(0, TRUE);
    HttpSocket_CloseHandle(INVALID_SOCKET, FALSE);
}

// A kept connection's socket is closed from its handle alone: abortively
// the peer sees a reset, otherwise the end of the stream.
TEST_F(HttpSocketTest, KeptHandleClosesGracefullyOrAbortively)
{
    Listen();
    for (BOOLEAN Abortive : {TRUE, FALSE}) {
        HttpSocket_Reset(&Connection);
        LONG Peer = ConnectToListener();
        ASSERT_GE(Peer, 0);
        // The handle is moved out of Connection, which from then on must not close it;
        // HttpSocket_CloseHandle gets nothing but the handle.
        SOCKET Kept = Connection.Socket;
        Connection.Socket = INVALID_SOCKET;
        HttpSocket_CloseHandle(Kept, Abortive);
        char Byte;
        EXPECT_EQ(WskTestPeer_Recv(Peer, &Byte, 1, 2000), Abortive ? -1 : 0) << (int)Abortive;
    }
}

TEST_F(HttpSocketTest, AsynchronousTwins)
{
    PsockControlBlock Control;
    InitControl(&Control, INVALID_SOCKET);
    // Steps that cannot start return their error directly instead of STATUS_PENDING, so there is
    // no event to wait for.
    EXPECT_EQ(HttpSocket_ConnectAsync(&Connection, "", 80, &Control), STATUS_ADDRESS_NOT_ASSOCIATED);
    EXPECT_EQ(HttpSocket_DisconnectAsync(&Connection, &Control), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(HttpSocket_Abort(nullptr, &Control), STATUS_INVALID_PARAMETER);

    // The flag must be set before HttpSocket_Create, which makes the socket record asynchronous
    // because of it.
    Connection.AsyncSocket = 1;
    ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
    EXPECT_TRUE(PSOCK_Record(Connection.Socket)->Asynchronous);
    // A failed lookup also ends at once, and it closes the socket just created. The single event
    // below belongs to this call, as the first connect logged none.
    EXPECT_EQ(HttpSocket_ConnectAsync(&Connection, "no-such-host", 80, &Control), STATUS_ADDRESS_NOT_ASSOCIATED);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(Connection.LastError, 10022u);
    EXPECT_EQ(NtTest_ErrorLogCount(), 1u);

    // Of twenty megabytes one send takes at most 16, the next the rest. Each
    // piece goes out on a connection of its own: the socket layer releases a
    // finished send's buffer only after it signalled the step.
    Listen();
    const ULONG Total = 20 << 20;
    std::vector<UCHAR> Data(Total, 0x41);
    struct {
        ULONGLONG Done;
        ULONG Piece;
    } Cases[] = {{0, 16u << 20}, {16u << 20, 4u << 20}};
    for (const auto& c : Cases) {
        HttpSocket_Reset(&Connection);
        Connection.AsyncSocket = 1;
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        // The control block has to be bound to the new socket in each round, because the previous
        // round's socket was aborted.
        InitControl(&Control, Connection.Socket);
        // Every asynchronous step follows this pattern: the call returns STATUS_PENDING, and its
        // results may be read only after StepDone is signalled.
        ASSERT_EQ(HttpSocket_ConnectAsync(&Connection, "127.0.0.1", Port(), &Control), STATUS_PENDING);
        ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
        EXPECT_EQ(PSOCK_ControlState(&Control), PSOCK_STATE_CONNECTED);
        LONG Peer = Accept();
        ASSERT_GE(Peer, 0);
        std::atomic<ULONG> Received{0};
        std::thread Reader([&] {
            std::vector<UCHAR> Chunk(1 << 20);
            while (Received < c.Piece) {
                LONG n = WskTestPeer_Recv(Peer, Chunk.data(), (ULONG)Chunk.size(), 5000);
                if (n <= 0)
                    break;
                Received += (ULONG)n;
            }
        });
        // The pointer and the length describe the whole buffer in both rounds, and SendDone alone
        // says where to go on. With 16 MB done, 4 MB of the 20 are left and the send takes just
        // those.
        Control.SendPointer = Data.data();
        Control.SendLength = Total;
        Control.SendDone = c.Done;
        ASSERT_EQ(HttpSocket_SendAsync(&Connection, &Control), STATUS_PENDING);
        EXPECT_EQ(Control.LastSendLength, c.Piece);
        EXPECT_EQ(WaitForEvent(&Control.StepDone, 5000), STATUS_SUCCESS);
        Reader.join();
        EXPECT_EQ(Received, c.Piece);
        // Completion moves SendDone forward by the piece, so that a following send would start
        // right behind it.
        EXPECT_EQ(Control.SendDone, c.Done + c.Piece);
        EXPECT_EQ(Connection.SendCount, 1u);

        ASSERT_TRUE(WskTestPeer_Send(Peer, "reply", 5));
        char Buffer[16] = {};
        ASSERT_EQ(HttpSocket_RecvAsync(&Connection, Buffer, sizeof Buffer, 0, &Control), STATUS_PENDING);
        ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
        EXPECT_EQ(Control.LastRecv, 5u);
        EXPECT_EQ(Connection.RecvCount, 1u);

        // The disconnect ends the stream but leaves the socket to HttpSocket_Abort, after which
        // Connection holds none.
        ASSERT_EQ(HttpSocket_DisconnectAsync(&Connection, &Control), STATUS_PENDING);
        ASSERT_EQ(WaitForEvent(&Control.StepDone, 2000), STATUS_SUCCESS);
        EXPECT_EQ(HttpSocket_Abort(&Connection, &Control), STATUS_SUCCESS);
        EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    }
}

// An https connection: the connect runs the handshake, sends and receives
// go through the TLS session, and a kept connection's handle closes its TLS
// session with a close-notify only when the close is graceful. Whether a
// close-notify went out shows in the send fault it used up.
TEST_F(HttpSocketTest, HttpsConnectionAndItsKeptClose)
{
    const TlsTestPki* Pki = TlsTestPki::Get();
    if (!Pki->Ready()) {
        // On a build server a missing tool is a failure, since a skipped test could go unnoticed
        // there; elsewhere the test is only skipped.
        if (PlvTest_InCi())
            FAIL() << "the openssl tool is missing";
        GTEST_SKIP() << "the openssl tool is missing";
    }
    ASSERT_EQ(Tls_Startup(), 1u);
    std::string Der = Pki->Der("ca.pem");
    ASSERT_FALSE(Der.empty());
    ANSI_STRING Data, Subject, Name, Loopback, Empty;
    // The ANSI_STRING merely points into Der, so Der has to outlive the CertCache_Add call.
    Data.Buffer = Der.data();
    Data.Length = Data.MaximumLength = (USHORT)Der.size();
    RtlInitAnsiString(&Subject, "Plv Test CA");
    ASSERT_EQ(CertCache_Add(State, NULL, &Data, &Subject), STATUS_SUCCESS);
    RtlInitAnsiString(&Name, "localhost");
    RtlInitAnsiString(&Loopback, "127.0.0.1");
    RtlInitAnsiString(&Empty, "");
    ASSERT_EQ(PSOCK_UpdateHostsTable(&Name, &Loopback), STATUS_SUCCESS);
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    // The plain listener runs beside the TLS server and serves only the probe connections further
    // down.
    Listen();

    for (BOOLEAN Abortive : {TRUE, FALSE}) {
        TlsTestRequest Request(Server.Port());
        HttpSocket_Reset(&Connection);
        // 0x303 is TLS 1.2 in the protocol's own numbering. The version and the session must be in
        // place before the connect, because the handshake runs inside it.
        Connection.TlsVersion = 0x303;
        Connection.Tls = Request.NewSession(0x303);
        ASSERT_NE(Connection.Tls, nullptr);
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        ASSERT_NE(HttpSocket_Connect(&Connection, "localhost", (ULONG)Server.Port()), 0u) << Connection.LastError;
        // The request's record goes out in cut sends; the server answers only
        // when it arrived whole.
        const char Line[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // The first three sends pass at most 10 bytes each. HttpSocket_Send must still return the
        // length of the plain text, not that of the encrypted record.
        WskTest_ShortenSends(3, 10);
        EXPECT_EQ(HttpSocket_Send(&Connection, Line, sizeof Line - 1), (LONG)(sizeof Line - 1));
        WskTest_ShortenSends(0, 0);
        char Buffer[64] = {};
        LONG Received = 0;
        // A receive may return 0 before any response data is ready, so it is repeated up to 50
        // times. Data or an error ends the loop.
        for (int i = 0; i < 50 && Received == 0; i++)
            Received = HttpSocket_Recv(&Connection, Buffer, sizeof Buffer - 1, 0);
        EXPECT_EQ(std::string(Buffer).rfind("HTTP/1.0 200 ok", 0), 0u) << Buffer;

        PsockSocket* Record = PSOCK_Record(Connection.Socket);
        // The session passes from Connection to the socket record, where HttpSocket_CloseHandle
        // finds it. Both fields of Connection are cleared so that the session and the socket have
        // one owner.
        Record->KeptTlsSession = Connection.Tls;
        Connection.Tls = NULL;
        SOCKET Kept = Connection.Socket;
        Connection.Socket = INVALID_SOCKET;
        // The fault waits for the next send. A graceful close uses it up with its close-notify,
        // while an abortive close sends nothing and leaves it for the probe.
        WskTest_FailNext(WskTestSend, STATUS_CONNECTION_RESET);
        HttpSocket_CloseHandle(Kept, Abortive);

        // A plain probe send fails while the fault is still waiting.
        HttpSocket_Reset(&Connection);
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        ASSERT_NE(HttpSocket_Connect(&Connection, "127.0.0.1", Port()), 0u);
        EXPECT_GE(Accept(), 0);
        // After the abortive close the probe meets the waiting fault and gets -1; after the
        // graceful one its single byte goes through.
        EXPECT_EQ(HttpSocket_Send(&Connection, "x", 1), Abortive ? -1 : 1) << (int)Abortive;
        // No fault may remain for the close below or for the next round.
        WskTest_FailNext(WskTestSend, STATUS_SUCCESS);
        HttpSocket_Close(&Connection);
    }
    PSOCK_UpdateHostsTable(&Name, &Empty);
    CertCache_FreeAll(State);
    Tls_Shutdown();
}

}
