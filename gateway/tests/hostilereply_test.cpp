// The HTTP client against a hostile server (tests/server/badserver.py), one
// mode per broken answer: header blocks without end, endless chunks or
// chunk extensions, a gzip body that expands without end, a reply cut
// short, one that trickles in, one that falls silent after its first
// chunk. Each ends with a clear error, soon and with bounded memory; a
// well-formed reply whose trailer never ends is still a success.
#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "nt/nttest.h"
#include "testing/badserver.h"

#include <memory>

namespace {

class HostileReplyTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        // Bounds small enough for the test to see them at work quickly.
        SavedMemory = HttpReplyMemoryBytesMax;
        SavedWindow = HttpReplyProgressMs;
        HttpReplyMemoryBytesMax = 1 << 20;
        HttpReplyProgressMs = 2000;
    }
    void TearDown() override
    {
        HttpReplyMemoryBytesMax = SavedMemory;
        HttpReplyProgressMs = SavedWindow;
        Bad.Stop();
        HttpClientTest::TearDown();
    }
    void UseSockets(DWORD kind)
    {
        GatewayApp.Options().SetWord((GatewayApp.Options().GetWord() & ~HttpOption_SyncSockets) | kind);
    }
    // A GET from the server in Mode, left running after Start.
    std::unique_ptr<CHttpClientGet> Begin(const std::string& mode, const std::vector<std::string>& options)
    {
        Owner.Completions = 0;
        EXPECT_TRUE(Bad.Start(Root(), mode, options));
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Bad.Url() + "Plan.txt"));
        EXPECT_EQ(Client->Start(), 0);
        return Client;
    }

    PlvBadServer Bad;
    ULONGLONG SavedMemory = 0;
    DWORD SavedWindow = 0;
};

TEST_F(HostileReplyTest, EachBrokenReplyEndsWithItsError)
{
    const int InvalidData = (int)HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const int TooLarge = (int)HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    struct Case {
        const char* Mode;
        std::vector<std::string> Options;
        int Kind;
        int Code;
    } Cases[] = {
        {"header-flood", {"--size", std::to_string(64 << 20)}, HttpKind_ResponseData, InvalidData},
        {"long-line", {"--size", std::to_string(64 << 20)}, HttpKind_ResponseData, InvalidData},
        {"endless-chunks", {"--size", std::to_string(256 << 20)}, HttpKind_ResponseData, TooLarge},
        {"endless-extension", {"--size", std::to_string(64 << 20)}, HttpKind_ResponseData, InvalidData},
        {"gzip-bomb", {"--size", std::to_string(16 << 20)}, HttpKind_ResponseData, InvalidData},
        {"cut-length", {}, HttpKind_Winsock, WSAECONNRESET},
        {"cut-chunked", {}, HttpKind_Winsock, WSAECONNRESET},
        {"trickle", {"--rate", "2"}, HttpKind_Winsock, 10060},
    };
    for (DWORD Kind : SocketKinds) {
        UseSockets(Kind);
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Mode) + (Kind != 0 ? " sync" : ""));
            auto Client = Begin(C.Mode, C.Options);
            Run(20000);
            Run(50);
            EXPECT_EQ(Owner.Completions, 1);
            EXPECT_EQ(Owner.Kind, C.Kind);
            EXPECT_EQ(Owner.Code, C.Code);
            EXPECT_LE(Client->GetResponse()->EnsureBody()->GetSize(), HttpReplyMemoryBytesMax);
        }
    }
}

// The trailer after the last chunk is never read: the body is whole.
TEST_F(HostileReplyTest, AnEndlessTrailerLeavesTheBodyWhole)
{
    for (DWORD Kind : SocketKinds) {
        SCOPED_TRACE(Kind);
        UseSockets(Kind);
        auto Client = Begin("endless-trailer", {"--size", std::to_string(64 << 20)});
        Run(20000);
        Run(50);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        EXPECT_EQ(BodyOf(Client.get()), "hello");
    }
}

// After the first chunk nothing comes: the request time-out still runs.
TEST_F(HostileReplyTest, SilenceAfterTheHeadersTimesOut)
{
    auto Client = Begin("chunk-then-silence", {"--max-seconds", "60"});
    for (int Wait = 0; Wait < 400 && Owner.Progress == 0; Wait++)
        Run(50);
    ASSERT_GT(Owner.Progress, 0);
    ASSERT_EQ(Owner.Completions, 0);
    NtTest_AdvanceClock(121LL * 10000000);
    Run();
    EXPECT_EQ(Owner.Completions, 1);
    EXPECT_EQ(Owner.Kind, HttpKind_Winsock);
    EXPECT_EQ(Owner.Code, 10060);
}

}  // namespace
