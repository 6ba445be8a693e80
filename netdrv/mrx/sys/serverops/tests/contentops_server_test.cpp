// Ranged reads and downloads against the emulated server (ranges, a server
// that ignores them, a 206 without Content-Range, declared lengths the body
// does not hold) and a ranged read of a 256 MiB file from nginx.
#include "contentops.h"

#include "servertest.h"
#include "eventtest.h"

#include "eventlog.h"
#include "fshelp.h"
#include "prefetch.h"
#include "wsk/wsktest.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Letters only, so the seed's JSON carries it as it is.
std::string Letters(size_t Size)
{
    std::string Text(Size, 'a');
    for (size_t I = 0; I < Size; I++)
        Text[I] = (char)('a' + (I * 7 + I / 26) % 26);
    return Text;
}

const std::string Content = Letters(3000);

std::string Seed()
{
    return R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
               "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
                 {"kind": "File", "handle": "File-20", "name": "Q1",
                  "versions": [{"document": "q1.txt", "content": "old"},
                               {"document": "q1.txt", "content": ")" + Content + R"("}]}]}]})";
}

constexpr UCHAR Untouched = 0xEE;

struct RangeRead {
    NTSTATUS Status;
    HttpRangeInfo Info;
    bool HasInfo;
    std::string Buffer;  // the whole buffer, Untouched where nothing was copied
    std::string ETag;    // the version the reply names
};

class ContentOpsTest : public ServerTest {
protected:
    // Without LogIn the commands run as the server's guest.
    void Start(std::vector<std::string> Options = {}, bool LogIn = true)
    {
        StartServer(Seed(), Options);
        if (Started && LogIn) {
            ASSERT_EQ(STATUS_SUCCESS, Login());
        }
    }

    RangeRead Read(PCWSTR Target, LONGLONG Offset, ULONG Length, ULONG BufferSize)
    {
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &Op, &Session, Target));
        std::string Buffer(BufferSize, (char)Untouched);
        PlvServerOp_SetRange(&Op, Offset, Length, Buffer.data());
        RangeRead R{PlvHttp_ReadFile(&Context.Rx, &Op), {}, Op.Results != nullptr, {}};
        EXPECT_EQ(R.Status, Op.Result.Status);
        if (R.HasInfo)
            R.Info = *(HttpRangeInfo*)Op.Results;
        Pool_Free(Op.Results);
        R.Buffer = Buffer;
        if (Op.Result.ETag.Buffer != nullptr)
            R.ETag.assign(Op.Result.ETag.Buffer, Op.Result.ETag.Length);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        return R;
    }

    static std::string Filled(const std::string& Data, size_t Size)
    {
        return Data + std::string(Size - Data.size(), (char)Untouched);
    }
};

TEST_F(ContentOpsTest, RangedReadsCopyTheirRangeAndAskForTheDocument)
{
    Start();
    if (!Started)
        return;
    struct Case {
        LONGLONG Offset;
        ULONG Length;
        size_t Expected;  // bytes the server has from Offset on, at most Length
    } Cases[] = {{0, 10, 10}, {100, 50, 50}, {2990, 100, 10}};
    size_t Next = Server.LogLines().size();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Offset);
        RangeRead R = Read(u"File-20", C.Offset, C.Length, C.Length + 16);
        EXPECT_EQ(STATUS_SUCCESS, R.Status);
        ASSERT_TRUE(R.HasInfo);
        EXPECT_EQ((ULONGLONG)C.Offset, R.Info.First);
        EXPECT_EQ((ULONGLONG)C.Offset + C.Expected - 1, R.Info.Last);
        EXPECT_EQ(C.Expected, R.Info.DataSize);
        EXPECT_EQ(Content.size(), R.Info.Total);
        EXPECT_EQ(Filled(Content.substr((size_t)C.Offset, C.Expected), C.Length + 16), R.Buffer);
        // The version the range comes from, which the read path pins.
        EXPECT_EQ(0u, R.ETag.find("\"v_Document-")) << R.ETag;
        std::vector<std::string> Log = LogFrom(Next++);
        ASSERT_FALSE(Log.empty());
        // A File- target is asked for as the document of that number.
        EXPECT_EQ("GET /lvcgi/lv.py/Get/Document-20 HTTP/1.1", ServerTest_LogField(Log[0], "request_line"));
        EXPECT_NE(Log[0].find("Range: bytes=" + std::to_string(C.Offset) + "-" +
                              std::to_string(C.Offset + C.Length - 1)),
                  std::string::npos);
    }
    EXPECT_EQ(STATUS_OBJECT_PATH_INVALID, Read(u"", 0, 10, 10).Status);
}

std::string PeerPort(const std::string& LogLine)
{
    size_t At = LogLine.find("\"peer_port\": ");
    return At == std::string::npos ? "<none>" : LogLine.substr(At + 13, LogLine.find_first_of(",}", At) - At - 13);
}

// Consecutive ranged reads share one kept connection while the reuse switch
// is on, and each takes a new one while it is off.
TEST_F(ContentOpsTest, ConsecutiveRangedReadsShareAKeptConnection)
{
    Start();
    if (!Started)
        return;
    for (BOOLEAN Reuse : {TRUE, FALSE}) {
        SCOPED_TRACE(Reuse ? "reuse on" : "reuse off");
        State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] = Reuse;
        size_t Next = Server.LogLines().size();
        for (LONGLONG Offset : {0, 1000, 2000}) {
            RangeRead R = Read(u"File-20", Offset, 1000, 1000);
            ASSERT_EQ(STATUS_SUCCESS, R.Status);
            EXPECT_EQ(Content.substr((size_t)Offset, 1000), R.Buffer);
        }
        std::vector<std::string> Log = LogFrom(Next, 3);
        ASSERT_EQ(Log.size(), 3u);
        EXPECT_EQ(PeerPort(Log[0]) == PeerPort(Log[1]), Reuse) << Log[0] << "\n" << Log[1];
        EXPECT_EQ(PeerPort(Log[1]) == PeerPort(Log[2]), Reuse) << Log[1] << "\n" << Log[2];
    }
}

// The server ends a kept connection in the middle of consecutive ranged
// reads. A reply that asks to close leaves the connection unsaved; a close
// before any byte of the reply sends the request again on a new connection;
// a close once the reply has begun is the read's failure, never a second
// request. The read after it works.
TEST_F(ContentOpsTest, AServerClosingAKeptConnection)
{
    struct Case {
        const char* Name;
        const char* Switches;  // for the second read
        bool SecondReads;
        size_t SecondRequests;  // the server's log lines of the second read
    } Cases[] = {
        {"reply asks to close", "close=1", true, 1},
        {"closed before the reply", "reset=before-headers", true, 2},
        // The pause lets the first half arrive before the abortive close,
        // which would otherwise drop it from the receive queue.
        {"closed inside the body", "midstall=300;reset=mid-body", false, 1},
    };
    std::string Queue = Root() + "/faults";
    Start({"--fault-queue", Queue});
    if (!Started)
        return;
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] = TRUE;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        size_t Next = Server.LogLines().size();
        ASSERT_EQ(STATUS_SUCCESS, Read(u"File-20", 0, 1000, 1000).Status);
        std::vector<std::string> First = LogFrom(Next);
        ASSERT_FALSE(First.empty());
        std::ofstream(Queue) << "Get " << C.Switches << "\n";
        RangeRead Second = Read(u"File-20", 1000, 1000, 1000);
        EXPECT_EQ(Second.Status == STATUS_SUCCESS, C.SecondReads) << std::hex << Second.Status;
        if (C.SecondReads) {
            EXPECT_EQ(Content.substr(1000, 1000), Second.Buffer);
        }
        RangeRead Third = Read(u"File-20", 2000, 1000, 1000);
        ASSERT_EQ(STATUS_SUCCESS, Third.Status);
        EXPECT_EQ(Content.substr(2000, 1000), Third.Buffer);
        std::vector<std::string> Log = LogFrom(Next, 2 + C.SecondRequests);
        ASSERT_EQ(Log.size(), 2 + C.SecondRequests);
        // The second read went out on the first read's kept connection (a
        // new connection may get the port of one the server reset, so only
        // equal ports tell).
        EXPECT_EQ(PeerPort(Log[0]), PeerPort(Log[1]));
        // A resent second read kept its new connection for the third.
        if (C.SecondRequests == 2) {
            EXPECT_EQ(PeerPort(Log[2]), PeerPort(Log[3]));
        }
    }
}

// A server that ignores the range answers 200: the first bytes of the file,
// no more than wanted, and the partial-receive status tells the caller.
TEST_F(ContentOpsTest, WholeReplyToARangeGivesTheFirstBytesAndPartialReceive)
{
    Start({"--switches", "range=ignore"});
    if (!Started)
        return;
    RangeRead R = Read(u"File-20", 1000, 500, 600);
    EXPECT_EQ(STATUS_RECEIVE_PARTIAL, R.Status);
    ASSERT_TRUE(R.HasInfo);
    EXPECT_EQ(0u, R.Info.First);
    EXPECT_EQ(499u, R.Info.Last);
    EXPECT_EQ(500u, R.Info.DataSize);
    EXPECT_EQ(Filled(Content.substr(0, 500), 600), R.Buffer);
    EXPECT_EQ(0u, R.ETag.find("\"v_Document-")) << R.ETag;
}

// A 206 without Content-Range whose body is longer than the range: only the
// wanted length reaches the buffer.
TEST_F(ContentOpsTest, PartialReplyWithoutContentRangeCopiesAtMostTheWantedLength)
{
    Start({"--switches", "range=ignore;status=206"});
    if (!Started)
        return;
    RangeRead R = Read(u"File-20", 0, 300, 400);
    EXPECT_EQ(STATUS_SUCCESS, R.Status);
    ASSERT_TRUE(R.HasInfo);
    EXPECT_EQ(300u, R.Info.DataSize);
    EXPECT_EQ(0u, R.Info.Total);
    EXPECT_EQ(Filled(Content.substr(0, 300), 400), R.Buffer);
}

// The asynchronous read: its start, the completion that evaluates the
// finished exchange, and the worker routine that completes the RX context.
// A refused session ends the read at once, sent once.
struct AsyncSeen {
    NTSTATUS Status;
    HttpRangeInfo Info;
    bool HasInfo;
};
AsyncSeen Seen;

NTSTATUS RecordAsyncRead(HttpAsyncState* S)
{
    NTSTATUS Status = PlvHttp_ExtractAsyncRangeData(S);
    EXPECT_EQ(nullptr, S->Exchange);
    Seen = {Status, {}, S->Operation.Results != nullptr};
    if (Seen.HasInfo)
        Seen.Info = *(HttpRangeInfo*)S->Operation.Results;
    Pool_Free(S->Operation.Results);
    PlvServerOp_FreeStrings(&S->Operation.Result);
    PlvServerOp_Free(&S->Operation);
    return Status;
}

TEST_F(ContentOpsTest, AsynchronousReadCompletesItsRequestContext)
{
    Start();
    if (!Started)
        return;
    struct Case {
        const char* Cookie;  // replaces the session's, or none
        NTSTATUS Status;
        size_t Copied;
        size_t Requests;  // a 401 is answered by the transport's bounded re-sends only
    } Cases[] = {{nullptr, STATUS_SUCCESS, 50, 1},
                 {"VelinUser=stale", STATUS_NETWORK_SESSION_EXPIRED, 0, 1 + HTTP_ASYNC_RESEND_LIMIT}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        if (C.Cookie != nullptr) {
            AString_Free(&Session.CookieText);
            ASSERT_TRUE(AString_Assign(&Session.CookieText, C.Cookie, -1));
        }
        size_t Next = Server.LogLines().size();
        TestRxContext Context(&Session);
        Context.Rx.ReferenceCount = 2;  // the test's own frame keeps it
        HttpAsyncState* S = HttpAsyncState_New(&Context.Rx, 0, 0);
        ASSERT_NE(nullptr, S);
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &S->Operation, &Session, u"File-20"));
        std::string Buffer(64, (char)Untouched);
        PlvServerOp_SetRange(&S->Operation, 100, 50, Buffer.data());
        S->OnComplete = RecordAsyncRead;
        Seen = {};
        ASSERT_EQ(STATUS_PENDING, PlvHttp_ReadFileAsync(S));
        HttpAsync_CompletionRoutine(S);
        EXPECT_EQ(C.Status, Seen.Status);
        EXPECT_EQ(C.Status, Context.Rx.StoreStatus);
        EXPECT_EQ(1u, Context.Rx.ReferenceCount);
        EXPECT_EQ(C.Copied != 0, Seen.HasInfo);
        EXPECT_EQ(C.Copied, Seen.Info.DataSize);
        EXPECT_EQ(Filled(Content.substr(100, C.Copied), 64), Buffer);
        EXPECT_EQ(C.Requests, LogFrom(Next, C.Requests).size());
    }

    HttpAsyncState* Empty = HttpAsyncState_New(nullptr, 0, 0);
    ASSERT_NE(nullptr, Empty);
    EXPECT_EQ(STATUS_OBJECT_PATH_INVALID, PlvHttp_ReadFileAsync(Empty));
    HttpAsyncState_Free(Empty);
}

// A single range sent back as a multipart reply: a whole part is copied as
// it is; a part shorter than its Content-Range still succeeds with what it
// holds, and the synchronous read reports the difference as an event (the
// part's counters and first offset, the target's length and text); the
// asynchronous one only traces it.
struct MultipartCase {
    const char* Mode;
    ULONG Copied;
    bool Event;
};

class MultipartRangeTest : public ContentOpsTest, public testing::WithParamInterface<MultipartCase> {};

TEST_P(MultipartRangeTest, PartShorterThanItsRangeIsReported)
{
    const MultipartCase& C = GetParam();
    Start({"--switches", std::string("range=") + C.Mode});
    if (!Started)
        return;
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    RangeRead R = Read(u"File-20", 100, 50, 64);
    EXPECT_EQ(STATUS_SUCCESS, R.Status);
    ASSERT_TRUE(R.HasInfo);
    EXPECT_EQ(50u, R.Info.Count);
    EXPECT_EQ(C.Copied, R.Info.DataSize);
    EXPECT_EQ(Filled(Content.substr(100, C.Copied), 64), R.Buffer);
    std::vector<SeenEvent> Events = EventTest_EventsOf(PLVMSG_RANGE_HEADER_INCONSISTENT);
    ASSERT_EQ(C.Event ? 1u : 0u, Events.size());
    if (C.Event) {
        const SeenEvent& E = Events[0];
        ULONG Dump[6];
        ASSERT_GE(E.Dump.size(), sizeof Dump);
        memcpy(Dump, E.Dump.data(), sizeof Dump);
        // Count, DataSize, the CR-LF and LF line ends seen, closed by CR-LF, First.
        EXPECT_EQ(50u, Dump[0]);
        EXPECT_EQ(49u, Dump[1]);
        EXPECT_EQ(2u, Dump[2]);
        EXPECT_EQ(0u, Dump[3]);
        EXPECT_EQ(1u, Dump[4]);
        EXPECT_EQ(100u, Dump[5]);
        EXPECT_EQ(7u, E.Head.UniqueErrorValue);
        EXPECT_EQ(u"File-20", E.Text);
    }

    TestRxContext Context(&Session);
    Context.Rx.ReferenceCount = 2;
    HttpAsyncState* S = HttpAsyncState_New(&Context.Rx, 0, 0);
    ASSERT_NE(nullptr, S);
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &S->Operation, &Session, u"File-20"));
    std::string Buffer(64, (char)Untouched);
    PlvServerOp_SetRange(&S->Operation, 100, 50, Buffer.data());
    S->OnComplete = RecordAsyncRead;
    Seen = {};
    ASSERT_EQ(STATUS_PENDING, PlvHttp_ReadFileAsync(S));
    HttpAsync_CompletionRoutine(S);
    EXPECT_EQ(STATUS_SUCCESS, Seen.Status);
    EXPECT_EQ(C.Copied, Seen.Info.DataSize);
    EXPECT_EQ(Filled(Content.substr(100, C.Copied), 64), Buffer);
    EXPECT_EQ(Events.size(), EventTest_EventsOf(PLVMSG_RANGE_HEADER_INCONSISTENT).size());
}

INSTANTIATE_TEST_SUITE_P(Parts, MultipartRangeTest,
                         testing::Values(MultipartCase{"multipart", 50, false}, MultipartCase{"short-part", 49, true}),
                         [](const auto& Info) { return std::string(Info.param.Event ? "Short" : "Whole"); });

class DownloadTest : public ContentOpsTest {
protected:
    struct Result {
        NTSTATUS Status;
        std::string File;
        ULONGLONG Declared;
        std::string Handle;
        std::string ETag;
    };
    Result Download(PCWSTR Target)
    {
        std::filesystem::create_directories(Root() + "/C/work");
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\download.bin", FSOPEN_REPLACE);
        EXPECT_NE(nullptr, File);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, Target));
        Op.ReplyFile = File;
        Result R{PlvHttp_DownloadFile(&Context.Rx, &Op), {}, (ULONGLONG)(ULONG_PTR)Op.Results,
                 Text(Op.Result.UserHandle), Text(Op.Result.ETag)};
        EXPECT_EQ(R.Status, Op.Result.Status);
        Filesys_Close(File);
        std::ifstream In(Root() + "/C/work/download.bin", std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        R.File = Bytes.str();
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        return R;
    }
    static std::string Text(const AString& A) { return A.Buffer != nullptr ? std::string(A.Buffer, A.Length) : ""; }
};

TEST_F(DownloadTest, WorkFileReceivesTheDocumentOfTheNamedHandle)
{
    Start();
    if (!Started)
        return;
    Result Named = Download(u"File-20");
    EXPECT_EQ(STATUS_SUCCESS, Named.Status);
    EXPECT_EQ(Content, Named.File);
    EXPECT_EQ(Content.size(), Named.Declared);
    EXPECT_EQ("File-20", Named.Handle);
    EXPECT_FALSE(Named.ETag.empty());

    // The downloads send the target unchanged; the reply names File-20.
    Result Other = Download(u"Document-20");
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Other.Status);
    EXPECT_EQ("File-20", Other.Handle);

    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, u"File-20"));
    TestRxContext Context(&Session);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvHttp_DownloadFile(&Context.Rx, &Op));
    PlvServerOp_Free(&Op);
}

// A body that ends before its declared length is not a document. The
// switch cuts every reply, the login's too: the guest downloads.
TEST_F(DownloadTest, TruncatedDownloadFails)
{
    Start({"--guest", "--switches", "length=" + std::to_string(Content.size() + 100)}, false);
    if (!Started)
        return;
    Result R = Download(u"File-20");
    EXPECT_FALSE(NT_SUCCESS(R.Status)) << std::hex << R.Status;
}

// The prefetch download fills a listed record and marks its states; a
// record the read cache dropped is not touched.
TEST_F(ContentOpsTest, PrefetchDownloadFillsAListedRecordOnly)
{
    Start();
    if (!Started)
        return;
    std::string Bytes(Content.size(), '\0');
    PlvPrefetchDownload Download{};
    KeInitializeEvent(&Download.StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&Download.ReaderEvent, SynchronizationEvent, FALSE);
    PlvPrefetch Listed{};
    Listed.Download = &Download;
    Listed.FileSize = (LONGLONG)Content.size();
    Listed.Buffer = (PUCHAR)Bytes.data();
    InsertTailList(&State.PrefetchList, &Listed.Link);
    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, u"File-20"));
    PlvServerOp_SetPrefetch(&Op, &Listed);
    EXPECT_EQ(STATUS_SUCCESS, PlvHttp_NRExDownloadFile(&State, &Session, &Op));
    EXPECT_TRUE(Content == Bytes);
    EXPECT_EQ(Content.size(), (size_t)(ULONG_PTR)Op.Results);
    EXPECT_EQ("File-20", std::string(Op.Result.UserHandle.Buffer, Op.Result.UserHandle.Length));
    // Finished, and the HTTP client's mark that the body streamed in stays.
    EXPECT_EQ(PREFETCH_STATE_FINISHED | PREFETCH_STATE_HTTP_STREAMED, Listed.StateFlags);
    RemoveEntryList(&Listed.Link);
    PtrVector_FreeItems(&Listed.Ranges);
    PlvServerOp_FreeStrings(&Op.Result);
    PlvServerOp_Free(&Op);

    PlvPrefetch Dropped{};
    Dropped.Download = &Download;
    Dropped.FileSize = (LONGLONG)Content.size();
    Dropped.Buffer = (PUCHAR)Bytes.data();
    Dropped.StateFlags = 0x5;
    Bytes.assign(Content.size(), '\0');
    PlvServerOp Late{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Late, &Session, u"File-20"));
    PlvServerOp_SetPrefetch(&Late, &Dropped);
    EXPECT_NE(STATUS_SUCCESS, PlvHttp_NRExDownloadFile(&State, &Session, &Late));
    EXPECT_EQ(0x5u, Dropped.StateFlags);
    EXPECT_TRUE(std::string(Content.size(), '\0') == Bytes);
    PlvServerOp_FreeStrings(&Late.Result);
    PlvServerOp_Free(&Late);
}

// ---- A raw peer for replies the emulated server never sends ----

class RawDownloadTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        PlvSavedConnections_Reset(&Session, TRUE);
        if (Listener != nullptr)
            WskTestListener_Stop(Listener);
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    WskTestListener* Listener = nullptr;
    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

// A chunked body whose length disagrees with the Content-Length sent beside
// it, longer or shorter, is not the document the header announced.
TEST_F(RawDownloadTest, ChunkedBodyOfAnotherLengthThanDeclaredFails)
{
    PsockStartParams Params{};
    Params.ConnectTimeout = 50;
    Params.ReceiveTimeout = 50;
    Params.SendTimeout = 50;
    ASSERT_EQ(1u, PSOCK_Startup(&Params));
    PlvDeviceState_Init(&State);
    PlvDevice = &State;
    Listener = WskTestListener_Start(FALSE);
    ASSERT_NE(nullptr, Listener);
    std::string Url = "http://127.0.0.1:" + std::to_string(htons(WskTestListener_Port(Listener))) + "/";
    std::u16string(Url.begin(), Url.end()).copy(Map.ServerAddress, Url.size());
    Session.ServerMap = &Map;
    PlvSavedConnections_Init(&Session);
    std::filesystem::create_directories(Root() + "/C/work");
    struct Case {
        int Declared;
        NTSTATUS Status;
    } Cases[] = {{11, STATUS_SUCCESS}, {5, STATUS_INVALID_NETWORK_RESPONSE}, {20, STATUS_INVALID_NETWORK_RESPONSE}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Declared);
        std::thread Peer([&] {
            RawPeer P;
            P.Fd = WskTestListener_Accept(Listener, 5000);
            ASSERT_GE(P.Fd, 0);
            EXPECT_FALSE(P.ReadHeaders().empty());
            EXPECT_TRUE(P.Send("HTTP/1.1 200 OK\r\nLumavault-Handle: File-20\r\nContent-Length: " +
                               std::to_string(C.Declared) +
                               "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                               "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n"));
            WskTestPeer_Close(P.Fd, FALSE);
        });
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\raw.bin", FSOPEN_REPLACE);
        ASSERT_NE(nullptr, File);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, u"File-20"));
        Op.ReplyFile = File;
        EXPECT_EQ(C.Status, PlvHttp_DownloadFile(&Context.Rx, &Op));
        Peer.join();
        Filesys_Close(File);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
}

// ---- nginx as the ranged peer of a large file ----

class LargeRangeTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        PlvSavedConnections_Reset(&Session, TRUE);
        Nginx.Stop();
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    PlvNginx Nginx;
    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

constexpr LONGLONG LargeSize = 256LL << 20;

// A pattern block at each probed offset of an otherwise sparse file.
std::string Pattern(LONGLONG Offset, size_t Size)
{
    std::string Block(Size, '\0');
    for (size_t I = 0; I < Size; I++)
        Block[I] = (char)((Offset + (LONGLONG)I) * 31 >> 3);
    return Block;
}

TEST_F(LargeRangeTest, RangesOfA256MiBFileReturnTheirBytes)
{
    if (!PlvNginx::Installed()) {
        if (PlvTest_InCi())
            FAIL() << PlvNginx::Program << " is missing";
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    }
    ASSERT_TRUE(Nginx.Start(Root()));
    PsockStartParams Params{};
    Params.ConnectTimeout = 50;
    Params.ReceiveTimeout = 50;
    Params.SendTimeout = 50;
    ASSERT_EQ(1u, PSOCK_Startup(&Params));
    PlvDeviceState_Init(&State);
    PlvDevice = &State;

    // The command path of a document under nginx's folder, sparse but for
    // the probed blocks.
    std::string Folder = Nginx.Folder() + "/lvcgi/lv.py/Get";
    std::filesystem::create_directories(Folder);
    int Fd = open((Folder + "/Document-7").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(0, ftruncate(Fd, LargeSize));
    const struct {
        LONGLONG Offset;
        ULONG Length;
    } Probes[] = {{0, 4096}, {(1 << 20) - 100, 65536}, {(128LL << 20) + 12345, 200000}, {LargeSize - 4096, 4096}};
    for (const auto& P : Probes)
        ASSERT_EQ((ssize_t)P.Length, pwrite(Fd, Pattern(P.Offset, P.Length).data(), P.Length, P.Offset));
    close(Fd);

    std::string Url = Nginx.Url();
    std::u16string(Url.begin(), Url.end()).copy(Map.ServerAddress, Url.size());
    Session.ServerMap = &Map;
    PlvSavedConnections_Init(&Session);

    struct Case {
        LONGLONG Offset;
        ULONG Length;
        std::string Expected;
    } Cases[] = {
        {0, 4096, Pattern(0, 4096)},
        {(1 << 20) - 100, 65536, Pattern((1 << 20) - 100, 65536)},
        {(128LL << 20) + 12345, 200000, Pattern((128LL << 20) + 12345, 200000)},
        // Inside the sparse part: zeros.
        {64LL << 20, 1000, std::string(1000, '\0')},
        // Across the end: only what the file holds.
        {LargeSize - 100, 4096, Pattern(LargeSize - 4096, 4096).substr(3996)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Offset);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &Op, &Session, u"File-7"));
        std::string Buffer(C.Length, (char)Untouched);
        PlvServerOp_SetRange(&Op, C.Offset, C.Length, Buffer.data());
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_ReadFile(&Context.Rx, &Op));
        auto* Info = (HttpRangeInfo*)Op.Results;
        ASSERT_NE(nullptr, Info);
        EXPECT_EQ((ULONGLONG)C.Offset, Info->First);
        EXPECT_EQ((ULONGLONG)LargeSize, Info->Total);
        EXPECT_EQ(C.Expected.size(), Info->DataSize);
        EXPECT_TRUE(Buffer.compare(0, C.Expected.size(), C.Expected) == 0);
        EXPECT_EQ(std::string(C.Length - C.Expected.size(), (char)Untouched), Buffer.substr(C.Expected.size()));
        Pool_Free(Op.Results);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
}

}  // namespace
