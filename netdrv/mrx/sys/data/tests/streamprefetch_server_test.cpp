// The whole-file prefetch of a sparse 256 MiB file served by nginx: reads at
// random offsets from several threads, each answered from the prefetch
// buffer (or, below a smaller limit, the temporary file the window streams
// into), the RAM read cache after the hand-over, or a ranged server read
// when it runs far ahead; and a record removed while its download runs.
#include "nginxtest.h"
#include "rangemaptest.h"

#include "contentops.h"
#include "nt/nttest.h"
#include "rxcontexttest.h"
#include "savedconn.h"
#include "sessionstate.h"
#include "tempread.h"
#include "testing/waitfor.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr LONGLONG LargeSize = 256LL << 20;
constexpr LONGLONG Block = 1 << 20;
constexpr ULONG Marked = 65536;

// The first Marked bytes of every MiB hold a pattern; the rest is a hole.
UCHAR FileByte(LONGLONG Offset)
{
    return Offset % Block < Marked ? (UCHAR)((Offset * 31 >> 3) | 1) : 0;
}
std::vector<UCHAR> FileBytes(LONGLONG Offset, ULONG Count)
{
    std::vector<UCHAR> Out(Count);
    for (ULONG i = 0; i < Count; i++)
        Out[i] = FileByte(Offset + i);
    return Out;
}

class StreamPrefetchServerTest : public RangeMapTest {
protected:
    void TearDown() override
    {
        PlvFileReadSLSPrefetch_FreeAll(S());
        PlvSavedConnections_Reset(&Alice.Session, TRUE);
        Nginx.Stop();
        RangeMapTest::TearDown();
    }
    // nginx serves File-7 as the download command would; RateLimit slows
    // every reply down (nginx's "limit_rate").
    bool StartNginx(const std::string& RateLimit = "")
    {
        if (!NginxTest_Installed())
            return false;
        Nginx.AddServerLines("    location /lvcgi/lv.py/Get/ { add_header Lumavault-Handle File-7; " +
                             (RateLimit.empty() ? std::string() : "limit_rate " + RateLimit + "; ") + "}\n");
        EXPECT_TRUE(Nginx.Start(Root()));
        std::string Folder = NginxTest_GetFolder(Nginx);
        int Fd = open((Folder + "/Document-7").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(Fd, 0);
        EXPECT_EQ(0, ftruncate(Fd, LargeSize));
        for (LONGLONG At = 0; At < LargeSize; At += Block)
            EXPECT_EQ((ssize_t)Marked, pwrite(Fd, FileBytes(At, Marked).data(), Marked, At));
        close(Fd);
        // The download asks for the handle as given, a ranged read for the
        // document of its number: one file under both names.
        fs::create_hard_link(Folder + "/Document-7", Folder + "/File-7");

        NginxTest_Point(Nginx, Alice);
        S()->ReadCacheLimit = 512 << 20;
        return true;
    }

    // A reader's own open of File-7 on alice's session.
    struct Reader {
        explicit Reader(PlvMapSession* Session) : Rx(Session)
        {
            TestSetSlot(Rx.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"File-7");
            Rx.Open.BasicInfo.LastWriteTime.QuadPart = Time;
            Rx.Open.StandardInfo.EndOfFile.QuadPart = LargeSize;
            TestSetSlot(Rx.Open.ImageName, PLV_OPEN_IMAGE_CHARS, u"viewer.exe");
        }
        TestRxContext Rx;
    };

    // What the read path does with a read of the file: the prefetch, then
    // the caches; the server for a read far ahead or a prefetch that cannot
    // serve it. The bytes, or an empty vector.
    std::vector<UCHAR> ReadThrough(Reader& R, LONGLONG Offset, ULONG Count, NTSTATUS* Load)
    {
        std::vector<UCHAR> Out(Count);
        *Load = PlvFileReadSLSPrefetch_Load(&R.Rx.Rx, Offset, Count);
        if (*Load == STATUS_CONNECTION_ABORTED || *Load == STATUS_LOGON_FAILURE || *Load == STATUS_IO_TIMEOUT)
            return {};
        if (*Load != STATUS_SUCCESS && *Load != STATUS_PENDING && *Load != PLV_PREFETCH_RANGE_MAPPED) {
            PlvServerOp Op{};
            EXPECT_TRUE(PlvServerOp_Init(PLVOP_READFILE, &Op, &Alice.Session, u"File-7"));
            PlvServerOp_SetRange(&Op, Offset, Count, Out.data());
            NTSTATUS Status = PlvHttp_ReadFile(&R.Rx.Rx, &Op);
            Pool_Free(Op.Results);
            PlvServerOp_FreeStrings(&Op.Result);
            PlvServerOp_Free(&Op);
            if (Status != STATUS_SUCCESS)
                Out.clear();
            return Out;
        }
        if (PlvReadFromCaches(S(), &Alice.Session, &R.Rx.FcbExt, &R.Rx.Open, Offset, Count, Out.data()) ==
            STATUS_SUCCESS)
            return Out;
        return {};
    }

    // The file's download has ended (or was stopped), within a minute.
    bool WaitForDownloadEnd()
    {
        return PlvTest_WaitFor(
            [&] {
                ExAcquireFastMutex(&S()->PlvGlobalLock);
                bool Ended = true;
                for (PlvRangeMap* Map : Maps()) {
                    PlvPrefetchDownload* Download = Map->Prefetch.Download;
                    Ended = Ended && (Download == NULL || InterlockedCompareExchange(&Download->Done, 1, 1) == 1);
                }
                ExReleaseFastMutex(&S()->PlvGlobalLock);
                return Ended;
            },
            60);
    }

    PlvNginx Nginx;
};

// The prefetch limit: the file fits one buffer, or streams through a window.
class StreamPrefetchLimitTest : public StreamPrefetchServerTest, public testing::WithParamInterface<ULONG> {};

INSTANTIATE_TEST_SUITE_P(Limits, StreamPrefetchLimitTest, testing::Values((ULONG)LargeSize, 64u << 20),
                         [](const testing::TestParamInfo<ULONG>& Info) {
                             return Info.param == LargeSize ? std::string("WholeBuffer") : std::string("Window");
                         });

TEST_P(StreamPrefetchLimitTest, RandomReadsFromSeveralThreadsGetTheFilesBytes)
{
    if (!StartNginx())
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    const bool Windowed = GetParam() < LargeSize;
    S()->PrefetchSize = GetParam();
    // One read starts the prefetch; then the readers come together.
    Reader First(&Alice.Session);
    NTSTATUS Started;
    ASSERT_EQ(ReadThrough(First, 100, 4096, &Started), FileBytes(100, 4096));
    // Served by the prefetch, after a wait for the first bytes unless a busy
    // machine let the download bring them first.
    ASSERT_TRUE(Started == STATUS_PENDING || Started == STATUS_SUCCESS) << std::hex << Started;
    constexpr int Threads = 4;
    constexpr int Reads = 24;
    std::atomic<int> FromPrefetch{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; T++) {
        Workers.emplace_back([&, T] {
            Reader R(&Alice.Session);
            std::mt19937_64 Random(1234 + T);
            for (int i = 0; i < Reads; i++) {
                // The first thread follows the download; the others jump about.
                ULONG Count = 1 + (ULONG)(Random() % 65536);
                LONGLONG Offset = T == 0 ? i * 3 * Block + (LONGLONG)(Random() % Block)
                                         : (LONGLONG)(Random() % (ULONGLONG)(LargeSize - Count));
                NTSTATUS Load;
                std::vector<UCHAR> Bytes = ReadThrough(R, Offset, Count, &Load);
                ASSERT_EQ(Bytes, FileBytes(Offset, Count)) << "offset " << Offset << ", load status " << std::hex << Load;
                if (NT_SUCCESS(Load))
                    FromPrefetch++;
                // A window is all a large file ever holds of the memory.
                EXPECT_LE(S()->PrefetchBytes, GetParam());
            }
        });
    }
    for (std::thread& W : Workers)
        W.join();
    EXPECT_GT(FromPrefetch.load(), 0);

    // The file was fetched whole once, however many reads came; after the
    // download the end of the file comes from memory.
    ASSERT_TRUE(WaitForDownloadEnd());
    int Downloads = 0;
    PlvTest_WaitFor(
        [&] {
            Downloads = 0;
            for (const std::string& Line : Nginx.AccessLines())
                if (Line.find("Get/File-7") != std::string::npos && Line.find(" 200 ") != std::string::npos)
                    Downloads++;
            return Downloads != 0;
        },
        5);
    EXPECT_EQ(Downloads, 1);
    Reader Last(&Alice.Session);
    NTSTATUS Load;
    EXPECT_EQ(ReadThrough(Last, LargeSize - 4096, 4096, &Load), FileBytes(LargeSize - 4096, 4096));
    EXPECT_NE(Load, STATUS_IO_REISSUE_AS_CACHED);
    // Either way the temporary file is the whole file, recorded as such.
    ASSERT_EQ(Maps().size(), 1u);
    EXPECT_EQ(RangesOf(Maps()[0]), (RangeList{{0, (ULONG)LargeSize}}));
    std::string Temp = TempDisk("alice", "File-7");
    ASSERT_EQ(fs::file_size(Temp), (uintmax_t)LargeSize);
    int Fd = open(Temp.c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    std::vector<UCHAR> Piece(Marked);
    for (LONGLONG At : {(LONGLONG)0, 37 * Block, LargeSize - Block}) {
        EXPECT_EQ((ssize_t)Marked, pread(Fd, Piece.data(), Marked, At));
        EXPECT_EQ(Piece, FileBytes(At, Marked)) << "offset " << At;
    }
    close(Fd);
    if (Windowed) {
        EXPECT_EQ(S()->PrefetchBytes, 0u);
    }
}

TEST_F(StreamPrefetchServerTest, ARecordRemovedDuringItsDownloadIsFreedSafely)
{
    if (!StartNginx("8m"))
        GTEST_SKIP() << PlvNginx::Program << " is missing";
    Reader First(&Alice.Session);
    NTSTATUS Load;
    ASSERT_EQ(ReadThrough(First, 0, 4096, &Load), FileBytes(0, 4096));
    ASSERT_TRUE(Load == STATUS_PENDING || Load == STATUS_SUCCESS) << std::hex << Load;
    ASSERT_EQ(Maps().size(), 1u);
    ASSERT_NE(Maps()[0]->Prefetch.Download, nullptr);

    // A reader waits for bytes the slow download has not brought yet.
    std::thread Waiting([&] {
        Reader R(&Alice.Session);
        PlvFileReadSLSPrefetch_Load(&R.Rx.Rx, 3 * Block, 4096);
    });
    EXPECT_TRUE(NtTest_WaitForWaiters(&Maps()[0]->Prefetch.Download->ReaderEvent, 1, 10000));
    ASSERT_EQ(PlvRangeMap_DropForFile(S(), &Alice.Session, &First.Rx.FcbExt), STATUS_SUCCESS);
    // The reader comes back: woken by the end of the stopped download.
    Waiting.join();
    EXPECT_TRUE(Maps().empty());
    EXPECT_EQ(S()->PrefetchBytes, 0u);
    // The temporary file was never completed.
    EXPECT_FALSE(fs::exists(TempDisk("alice", "File-7")) && fs::file_size(TempDisk("alice", "File-7")) == LargeSize);
}

}  // namespace
