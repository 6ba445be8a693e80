// The read-ahead block sizes, the complete temporary copy and the filling
// of a new work file from the fastest complete copy, the release of every
// local copy of a file, and the close accounting of range-map references.
#include "rangemaptest.h"

#include "rxcontexttest.h"
#include "tempread.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadAheadBlockTest, BlocksGrowWithTheFileUpToTheLimit)
{
    PlvDeviceState State{};
    struct Case {
        ULONG Limit64K;
        LONGLONG FileSize;
        BOOLEAN Plain;
        ULONGLONG Block;
    } Cases[] = {
        {0, 100LL << 20, FALSE, 65536},             // the default: always 64 KiB
        {64, 10LL << 20, FALSE, 1 << 20},           // a tenth of 10 MiB, rounded up
        {64, 100LL << 20, FALSE, 4 << 20},          // a tenth above the limit
        {64, 65536, FALSE, 65536},                  // small files
        {64, 600000, FALSE, 65536},                 // a tenth below 64 KiB
        {64, 700000, FALSE, 131072},                // a tenth just above
        {64, 10LL << 20, TRUE, 65536},              // a prefetch asked for plain blocks
        {64, 0x1000000000LL, FALSE, 4 << 20},       // a tenth beyond 32 bits
    };
    for (const Case& C : Cases) {
        State.ReadBlockSize = C.Limit64K * 65536;
        PlvReadAheadBlock B = PlvReadAhead_GetBlock(&State, C.FileSize, C.Plain);
        EXPECT_EQ(B.BlockSize, C.Block) << C.Limit64K << " " << C.FileSize;
        EXPECT_EQ(B.LowBits, C.Block - 1);
        EXPECT_EQ(B.AlignMask, -(LONGLONG)C.Block);
    }
}

class TempCopyTest : public RangeMapTest {
protected:
    void SetUp() override
    {
        RangeMapTest::SetUp();
        Alice.Open.StandardInfo.EndOfFile.QuadPart = Size;
    }
    // A complete temporary copy of alice's file with its record.
    PlvRangeMap* AddComplete(LONGLONG WriteTime = Time, const std::string& Bytes = std::string(Size, 'c'))
    {
        WriteFile(TempDisk("alice"), Bytes);
        PlvRangeMap* Map = AddMap(Alice, u"alice", {{0, (ULONG)Size}});
        Map->WriteTime = WriteTime;
        return Map;
    }
    // An empty work file opened for the open; its bytes after the call.
    void OpenEmptyWorkFile()
    {
        MakeFile(Disk("[Collection-12]report.docx"));
        Alice.Open.WorkFileHandle = Filesys_Open(Work16(u"[Collection-12]report.docx").c_str(), FSOPEN_READWRITE);
        ASSERT_NE(Alice.Open.WorkFileHandle, nullptr);
    }
    std::string WorkBytes()
    {
        std::ifstream In(Disk("[Collection-12]report.docx"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    static constexpr LONGLONG Size = 65537;
};

TEST_F(TempCopyTest, OnlyAWholeCurrentCopyIsComplete)
{
    UString Path{};
    EXPECT_EQ(PlvRangeMap_FindTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open, &Path, NULL), STATUS_NOT_FOUND);
    PlvRangeMap* Map = AddComplete();
    ASSERT_EQ(PlvRangeMap_FindTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open, &Path, NULL), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Path.Buffer), Temp16(u"alice"));
    AString_Free(&Path);
    EXPECT_EQ(PlvRangeMap_Touch(&Alice.Rx, &Alice.FcbExt, &Alice.Open), STATUS_NOT_FOUND);
    EXPECT_NE(Map->LastReadTime, 0);

    // An older version, or a copy that misses a byte, is not complete.
    Map->WriteTime = Time - 1;
    EXPECT_EQ(PlvRangeMap_FindTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open, &Path, NULL), STATUS_INCOMPATIBLE_FILE_MAP);
    Map->WriteTime = Time;
    Alice.Open.StandardInfo.EndOfFile.QuadPart = Size + 1;
    EXPECT_EQ(PlvRangeMap_FindTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open, &Path, NULL), STATUS_NOT_FOUND);
    EXPECT_EQ(Path.Buffer, nullptr);

    S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RAM_READ_CACHE)] = FALSE;
    EXPECT_EQ(PlvRangeMap_FindTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open, &Path, NULL), STATUS_NOT_IMPLEMENTED);
}

TEST_F(TempCopyTest, AWorkFileIsFilledFromTheCompleteCopy)
{
    std::string Bytes(Size, 'c');
    for (size_t i = 0; i < Bytes.size(); i++)
        Bytes[i] = (char)('a' + i % 23);
    AddComplete(Time, Bytes);
    OpenEmptyWorkFile();
    ASSERT_EQ(PlvRangeMap_FlushTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(WorkBytes(), Bytes);
    EXPECT_NE(FindFor(Alice)->LastReadTime, 0);
}

TEST_F(TempCopyTest, AShortCopyIsAnError)
{
    // The record promises the whole file, the file on disk holds less.
    AddComplete(Time, std::string(Size - 10, 'c'));
    OpenEmptyWorkFile();
    EXPECT_EQ(PlvRangeMap_FlushTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open), STATUS_INTERNAL_ERROR);
}

TEST_F(TempCopyTest, TheRamCacheIsTheFirstSource)
{
    AddComplete();
    OpenEmptyWorkFile();
    std::vector<UCHAR> Cached(Size, 'r');
    ASSERT_EQ(PlvFileReadRamCache_AddForContext(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, (ULONG)Size,
                                                Cached.data()),
              STATUS_SUCCESS);
    ASSERT_EQ(PlvRangeMap_FlushTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(WorkBytes(), std::string(Size, 'r'));
    // The entry was used up; the temporary file was not read.
    EXPECT_EQ(S()->ReadCacheBytes, 0u);
    EXPECT_EQ(FindFor(Alice)->LastReadTime, 0);
}

TEST_F(TempCopyTest, WithoutASourceTheSearchAnswers)
{
    OpenEmptyWorkFile();
    EXPECT_EQ(PlvRangeMap_FlushTempFile(&Alice.Rx, &Alice.FcbExt, &Alice.Open), STATUS_NOT_FOUND);
    EXPECT_EQ(WorkBytes(), "");
}

TEST_F(TempCopyTest, ReleasingAFileDropsEveryCopy)
{
    AddComplete();
    std::vector<UCHAR> Cached(4096, 'r');
    ASSERT_EQ(PlvFileReadRamCache_AddForContext(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open, 0, 4096,
                                                Cached.data()),
              STATUS_SUCCESS);
    // Bob's copy of his own same-named file stays.
    WriteFile(TempDisk("bob"), "b");
    AddMap(Bob, u"bob", {{0, 1}});

    EXPECT_EQ(PlvReadCache_ReleaseOnOpenClose(&Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(FindFor(Alice), nullptr);
    EXPECT_FALSE(fs::exists(TempDisk("alice")));
    EXPECT_EQ(S()->ReadCacheBytes, 0u);
    EXPECT_NE(FindFor(Bob), nullptr);
    EXPECT_TRUE(fs::exists(TempDisk("bob")));
    // Nothing left: not found.
    EXPECT_EQ(PlvReadCache_ReleaseForContext(&Alice.Rx, u"Document-5"), STATUS_NOT_FOUND);
    // A handle not of the class-number form.
    EXPECT_EQ(PlvReadCache_ReleaseForContext(&Alice.Rx, u"Document5"), STATUS_INVALID_PARAMETER);
}

TEST_F(TempCopyTest, FoldersAndOpensWithoutHandleReleaseNothing)
{
    AddComplete();
    Alice.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_EQ(PlvReadCache_ReleaseOnOpenClose(&Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    EXPECT_NE(FindFor(Alice), nullptr);
    Alice.Open.BasicInfo.FileAttributes = 0;
    Alice.SetObject(u"");
    EXPECT_EQ(PlvReadCache_ReleaseOnOpenClose(&Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    Alice.SetObject(u"Document-5");
    EXPECT_TRUE(fs::exists(TempDisk("alice")));
    S()->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RAM_READ_CACHE)] = FALSE;
    EXPECT_EQ(PlvReadCache_ReleaseOnOpenClose(&Alice.Rx, &Alice.Open), STATUS_NOT_IMPLEMENTED);
}

TEST_F(TempCopyTest, CloseGivesBackTheOpensReferences)
{
    PlvRangeMap* Map = AddComplete();
    Map->Prefetch.UseCount = 5;
    Alice.Open.RangeMapRefs = 3;
    EXPECT_EQ(PlvReadCache_AdjustForClose(S(), &Alice.Session, &Alice.FcbExt, &Alice.Open), STATUS_NOT_FOUND);
    EXPECT_EQ(Map->Prefetch.UseCount, 2u);
    EXPECT_EQ(Alice.Open.RangeMapRefs, 0);
}

}  // namespace
