// The content streams: the block cache's lookups, a document read from the
// server by whole 4 KiB pages with re-reads from memory, seeks that never
// reach the server, and replies that do not match the range asked for.
#include "views/tests/transferserver.h"

#include "views/contentstreams.h"

namespace {

// The two blocks overlap: the first covers offsets 4096 to 8191, the second 6144 to 10239. The
// cases pin down that blocks are searched in the order they were added and that one lookup copies
// from a single block.
TEST(BlockCacheTest, ALookupTakesTheFirstBlockThatHoldsTheOffset)
{
    LvxCachedFileContentData Cache;
    BYTE Probe[8];
    EXPECT_EQ(Cache.Lookup(0, 4, Probe, NULL), E_FAIL) << "an empty cache";
    LvxCachedFileContentDataBlock* First = Cache.AddBlock(4096, 4096);
    LvxCachedFileContentDataBlock* Second = Cache.AddBlock(6144, 4096);
    ASSERT_TRUE(First != NULL && Second != NULL);
    memset(First->Data, 'a', First->Size);
    memset(Second->Data, 'b', Second->Size);
    struct Case {
        DWORD Offset, Count;
        HRESULT Answer;
        DWORD Copied;
        char Byte;
    };
    // For offset 8188 and 8 bytes the first block has 4 left (8192 - 8188), so the answer is 1
    // with 4 copied, although the second block holds all 8. Offset 8192 is past the first block,
    // and the second gives the full 8 with S_OK.
    const Case Cases[] = {
        {4096, 8, 0, 8, 'a'},     // wholly inside the first block
        {8188, 8, 1, 4, 'a'},     // its end: the first block's part alone
        {8192, 8, 0, 8, 'b'},     // past the first block, inside the second
        {10236, 8, 1, 4, 'b'},    // the second block's last bytes
        {10240, 8, E_FAIL, 0, 0}, // no block
        {4095, 8, E_FAIL, 0, 0},  // before every block
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Offset);
        memset(Probe, 0, sizeof Probe);
        // A start of 100 shows that Lookup adds to the caller's count: it ends at 108 after a full
        // copy, 104 after a partial one and 100 after a failure.
        ULONG Counted = 100;
        EXPECT_EQ(Cache.Lookup(C.Offset, C.Count, Probe, &Counted), C.Answer);
        EXPECT_EQ(Cache.LastCopied(), C.Copied);
        EXPECT_EQ(Counted, 100 + C.Copied);
        // Bytes beyond the copied part must keep the zero set above, so a partial answer leaves
        // the rest of the buffer alone.
        for (DWORD i = 0; i < sizeof Probe; i++)
            EXPECT_EQ(Probe[i], i < C.Copied ? (BYTE)C.Byte : 0) << i;
    }
}

class ContentStreamTest : public TransferServerTest {
protected:
    LvComPtr<LvxStreamOnFileSimple> OpenHandbook()
    {
        LvComPtr<LvxStreamOnFileSimple> Stream;
        Stream.Attach(new LvxStreamOnFileSimple(Gateway().Get()));
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_EQ(Stream->Open(u"File-20", 1), S_OK);
        return Stream;
    }
    // The position is handed out whatever the result, so callers must look at the HRESULT before
    // they trust it.
    static HRESULT SeekTo(IStream* stream, LONGLONG move, DWORD origin, ULONGLONG* at)
    {
        LARGE_INTEGER Move;
        Move.QuadPart = move;
        ULARGE_INTEGER New = {};
        HRESULT Hr = stream->Seek(Move, origin, &New);
        *at = New.QuadPart;
        return Hr;
    }
    // Seeks from the start, then reads once. The string is cut to the bytes delivered, so a short
    // read shows as a shorter string. With hr the caller judges the result; without it anything
    // but S_OK fails the test.
    static std::string ReadAt(IStream* stream, ULONGLONG offset, ULONG count, HRESULT* hr = nullptr)
    {
        ULONGLONG At = 0;
        EXPECT_EQ(SeekTo(stream, (LONGLONG)offset, STREAM_SEEK_SET, &At), S_OK);
        std::string Out(count, '\0');
        ULONG Got = 0;
        HRESULT Hr = stream->Read(Out.data(), count, &Got);
        if (hr != nullptr)
            *hr = Hr;
        else
            EXPECT_EQ(Hr, S_OK);
        Out.resize(Got);
        return Out;
    }
};

TEST_F(ContentStreamTest, ReadsFetchWholePagesOnceAndReReadsComeFromMemory)
{
    const std::string& Preferred = Versions[1];
    LvComPtr<LvxStreamOnFileSimple> Stream = OpenHandbook();
    STATSTG Stat = {};
    ASSERT_EQ(Stream->Stat(&Stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(Stat.cbSize.QuadPart, Preferred.size());
    EXPECT_EQ(std::u16string(Stat.pwcsName), u"Handbook.txt");
    CoTaskMemFree(Stat.pwcsName);
    // Counted after Open and Stat, so that only the reads' requests are compared below.
    size_t Before = Ranges().size();

    EXPECT_TRUE(ReadAt(Stream.Get(), 0, 100) == Preferred.substr(0, 100));
    EXPECT_TRUE(ReadAt(Stream.Get(), 5000, 3000) == Preferred.substr(5000, 3000));
    // Inside the first two pages: no request.
    EXPECT_TRUE(ReadAt(Stream.Get(), 50, 8000) == Preferred.substr(50, 8000));
    std::vector<std::pair<long, long>> Asked = Ranges();
    // Bytes 0 to 99 lie in page 0 to 4095 and bytes 5000 to 7999 in page 4096 to 8191, which makes
    // two requests. The third read ends at byte 8049, inside those pages.
    EXPECT_EQ(Asked.size() - Before, 2u);
    // The whole document in one read of more than 64 KiB.
    EXPECT_TRUE(ReadAt(Stream.Get(), 0, 80000) == Preferred);
    // A read that starts inside a page and rounds past 64 KiB is split.
    EXPECT_TRUE(ReadAt(Stream.Get(), 100, 65000) == Preferred.substr(100, 65000));
    Asked = Ranges();
    ASSERT_GT(Asked.size(), Before);
    // A range's second number is its last byte, hence the + 1: 4096 to 8191 is one page of 4096
    // bytes. Both ends must lie on page borders, and no request may exceed 64 KiB.
    for (size_t i = Before; i < Asked.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Asked[i].first % 4096, 0);
        EXPECT_EQ((Asked[i].second + 1) % 4096, 0);
        EXPECT_LE(Asked[i].second + 1 - Asked[i].first, 65536);
    }
    size_t AfterWhole = Asked.size();
    EXPECT_TRUE(ReadAt(Stream.Get(), 0, 80000) == Preferred) << "a re-read";
    EXPECT_EQ(Ranges().size(), AfterWhole) << "a re-read sends nothing";
    // One byte is left at this offset, so a request for 10 succeeds with a single byte.
    EXPECT_EQ(ReadAt(Stream.Get(), Preferred.size() - 1, 10), Preferred.substr(Preferred.size() - 1));
}

TEST_F(ContentStreamTest, SeeksStayInsideTheDocumentAndNeverReachTheServer)
{
    LvComPtr<LvxStreamOnFileSimple> Stream = OpenHandbook();
    const LONGLONG Size = (LONGLONG)Versions[1].size();
    size_t Before = m_peer.LogLines().size();
    struct Case {
        LONGLONG Move;
        DWORD Origin;
        HRESULT Answer;
        ULONGLONG At;
    };
    // The cases share one stream, so each starts where the one before left off and their order
    // matters. From Size - 10 a relative move of 20 reaches Size + 10, past the end, and is
    // accepted; -Size - 11 from there would give -1 and is refused, while -Size - 10 gives 0.
    const Case Cases[] = {
        {10, STREAM_SEEK_SET, S_OK, 10},
        {Size - 1, STREAM_SEEK_SET, S_OK, (ULONGLONG)Size - 1},
        {Size, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, (ULONGLONG)Size - 1},
        {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, (ULONGLONG)Size - 1},
        {-10, STREAM_SEEK_END, S_OK, (ULONGLONG)Size - 10},
        {1, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, (ULONGLONG)Size - 10},
        {20, STREAM_SEEK_CUR, S_OK, (ULONGLONG)Size + 10},
        {-Size - 11, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, (ULONGLONG)Size + 10},
        {-Size - 10, STREAM_SEEK_CUR, S_OK, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Move);
        ULONGLONG At = 99;
        EXPECT_EQ(SeekTo(Stream.Get(), C.Move, C.Origin, &At), C.Answer);
        if (C.Answer == S_OK) {
            EXPECT_EQ(At, C.At);
        }
        // A move of 0 from the current position reads the position back, which shows that a
        // refused seek has not moved it.
        EXPECT_EQ(SeekTo(Stream.Get(), 0, STREAM_SEEK_CUR, &At), S_OK);
        EXPECT_EQ(At, C.At);
    }
    EXPECT_EQ(m_peer.LogLines().size(), Before);
}

TEST_F(ContentStreamTest, ARangeReplyThatDoesNotMatchIsRefused)
{
    struct Case {
        const char* Fault;
        HRESULT Answer;
    };
    const Case Cases[] = {
        {"Get range=ignore", E_UNEXPECTED},
        {"Get range=short-part", E_UNEXPECTED},
        {"Get range=wrong-total", E_UNEXPECTED},
        {"Get range=short-range", E_UNEXPECTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fault);
        // A new stream for each fault, so that no page kept from an earlier case can answer the
        // read.
        LvComPtr<LvxStreamOnFileSimple> Stream = OpenHandbook();
        // Queued after the open, so that the fault is there for the read's range request.
        QueueFault(C.Fault);
        HRESULT Hr = S_OK;
        // Across the page's last byte, which the short part lacks.
        std::string Got = ReadAt(Stream.Get(), 4100, 4200, &Hr);
        EXPECT_EQ(Hr, C.Answer);
        EXPECT_TRUE(Got.empty()) << Got.size();
    }
}

TEST_F(ContentStreamTest, OnlyDocumentsOpenAndAStreamWithoutGatewayRefuses)
{
    LvComPtr<LvxStreamOnFileSimple> Bare;
    Bare.Attach(new LvxStreamOnFileSimple(nullptr));
    EXPECT_EQ(Bare->Open(u"File-20", 1), E_UNEXPECTED);
    // A collection, a file numbered 0, an empty handle and a handle with another prefix: each must
    // fail although the gateway is present.
    for (const WCHAR* Handle : {u"Collection-10", u"File-0", u"", u"v_Document-3"}) {
        LvComPtr<LvxStreamOnFileSimple> Stream;
        Stream.Attach(new LvxStreamOnFileSimple(Gateway().Get()));
        EXPECT_EQ(Stream->Open(Handle, 1), E_UNEXPECTED);
    }
}

}  // namespace
