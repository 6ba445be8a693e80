// Listings from a hostile server (tests/server/badserver.py): header blocks
// without end, one endless header line, a reply that trickles in, a body
// larger than a listing may be, a body cut short, a multistatus never
// closed. Each ends with an error status, soon, and caches nothing.
#include "propfind.h"

#include "badservertest.h"
#include "servertest.h"

#include "settings.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

class BadRepliesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Share.Session.ServerMap = &Share.Map;
    }
    void TearDown() override
    {
        PlvSavedConnections_Reset(&Share.Session, TRUE);
        Bad.Stop();
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    // A depth-1 listing of a folder from the server in Mode: its status, the
    // seconds it took and the entries listed (-1: none returned).
    NTSTATUS List(const std::string& Mode, const std::vector<std::string>& Options, double* Seconds, LONG* Count,
                  std::vector<std::u16string>* Names = nullptr)
    {
        *Count = -1;
        PlvSavedConnections_Reset(&Share.Session, TRUE);
        if (!Bad.Start(Root(), Mode, Options)) {
            ADD_FAILURE() << "the bad server did not start";
            return STATUS_UNSUCCESSFUL;
        }
        BadServerTest_Point(Bad, Share);
        return ListFromStarted(Seconds, Count, Names);
    }
    // The listing from the server started and pointed at; its long names
    // into Names when given.
    NTSTATUS ListFromStarted(double* Seconds, LONG* Count, std::vector<std::u16string>* Names = nullptr)
    {
        *Count = -1;
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Share.Session, u"Collection-12"));
        Op.RequestBits = 1;
        auto Start = std::chrono::steady_clock::now();
        NTSTATUS Status = PlvHttp_NRExPropfind(&State, &Share.Session, &Op);
        *Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        if (Op.Results != nullptr)
            *Count = ((PtrVector*)Op.Results)->Count;
        if (Names != nullptr && Op.Results != nullptr)
            for (LONG N = 0; N < *Count; N++) {
                auto* D = (PlvDirEntry*)((PtrVector*)Op.Results)->Items[N];
                UNICODE_STRING Long = PlvDirEntry_Text(D, D->LongName);
                Names->emplace_back(Long.Buffer, Long.Length / sizeof(WCHAR));
            }
        PlvHttp_FreeEntries((PtrVector*)Op.Results);
        Op.Results = nullptr;
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        Bad.Stop();
        return Status;
    }

    struct {
        PlvServerMap Map{};
        PlvMapSession Session{};
    } Share;
    PlvDeviceState State{};
    PlvBadServer Bad;
};

TEST_F(BadRepliesTest, EachBrokenListingEndsSoonWithAnError)
{
    // Bounds small enough for the test to see them at work quickly.
    PlvResponseProgressWindow = 2 * PLV_TICKS_PER_SECOND;
    PlvListingReplyBytesMax = 1 << 20;
    struct Case {
        const char* Mode;
        std::vector<std::string> Options;
        NTSTATUS Status;  // 0: any error
    } Cases[] = {
        {"header-flood", {"--size", std::to_string(64 << 20)}, STATUS_INVALID_NETWORK_RESPONSE},
        {"long-line", {"--size", std::to_string(64 << 20)}, STATUS_INVALID_NETWORK_RESPONSE},
        {"trickle", {"--rate", "2"}, STATUS_IO_TIMEOUT},
        {"huge-listing", {"--size", std::to_string(300 << 20)}, STATUS_INVALID_NETWORK_RESPONSE},
        {"cut-listing", {}, 0},
        {"unclosed-listing", {}, STATUS_INVALID_NETWORK_RESPONSE},
        {"endless-chunks", {"--size", std::to_string(300 << 20)}, STATUS_INVALID_NETWORK_RESPONSE},
        {"endless-extension", {"--size", std::to_string(300 << 20)}, STATUS_INVALID_NETWORK_RESPONSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Mode);
        double Seconds = 0;
        LONG Count = 0;
        NTSTATUS Status = List(C.Mode, C.Options, &Seconds, &Count);
        EXPECT_FALSE(NT_SUCCESS(Status)) << std::hex << Status;
        if (C.Status != 0) {
            EXPECT_EQ(C.Status, Status);
        }
        EXPECT_EQ(-1, Count);
        EXPECT_LT(Seconds, 20.0);
    }
}

// One chunk, then silence: the socket layer's own receive time-out (60 s
// here) is far longer than the exchange's, which still ends the reply.
TEST_F(BadRepliesTest, SilenceAfterTheFirstChunkEndsAtTheExchangesTimeOut)
{
    PlvSocketReceiveTimeout2 = 1 * PLV_TICKS_PER_SECOND;
    double Seconds = 0;
    LONG Count = 0;
    ASSERT_TRUE(Bad.Start(Root(), "chunk-then-silence", {"--max-seconds", "90"}));
    BadServerTest_Point(Bad, Share);
    PsockStartParams Params{};
    Params.Flags = PSOCK_START_UPDATE_ONLY;
    Params.ConnectTimeout = 50;
    Params.ReceiveTimeout = 600;
    Params.SendTimeout = 50;
    ASSERT_EQ(1u, PSOCK_Startup(&Params));
    EXPECT_EQ(STATUS_IO_TIMEOUT, ListFromStarted(&Seconds, &Count));
    EXPECT_EQ(-1, Count);
    EXPECT_LT(Seconds, 20.0);
}

// A reply that keeps pace with the progress window but would take longer
// than the bytes the request expects allow ends at its deadline.
TEST_F(BadRepliesTest, AWholeReplyHasItsDeadline)
{
    PlvResponseProgressWindow = 2 * PLV_TICKS_PER_SECOND;
    PlvSocketReceiveTimeout1 = 2 * PLV_TICKS_PER_SECOND;
    PlvListingReplyBytesMax = 200000;
    PlvReplyBytesPerSecondMin = 100000;
    double Seconds = 0;
    LONG Count = 0;
    // 100 kB at 5 kB a second: twenty seconds, and the deadline is five.
    EXPECT_EQ(STATUS_IO_TIMEOUT, List("trickle", {"--rate", "5000"}, &Seconds, &Count));
    EXPECT_EQ(-1, Count);
    EXPECT_LT(Seconds, 12.0);
}

// Control characters in a name are the name's own: "\x01\x1f.txt" is
// listed beside ".txt", never stripped into a second ".txt".
TEST_F(BadRepliesTest, ControlCharactersInNamesAreKept)
{
    double Seconds = 0;
    LONG Count = 0;
    std::vector<std::u16string> Names;
    EXPECT_EQ(STATUS_SUCCESS, List("control-names", {}, &Seconds, &Count, &Names));
    EXPECT_EQ((std::vector<std::u16string>{u"\x01\x1f.txt", u"&#x1;&#x1f;b.txt", u".txt"}), Names);
}

// Within the bounds a well-formed listing still succeeds.
TEST_F(BadRepliesTest, AWellFormedListingWithinTheBoundsIsListed)
{
    double Seconds = 0;
    LONG Count = 0;
    EXPECT_EQ(STATUS_SUCCESS, List("odd-names", {}, &Seconds, &Count));
    EXPECT_GE(Count, 2);
}

}  // namespace
