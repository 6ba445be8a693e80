// The read cache's part of CACHECONTROL through the control device, as two
// users: clearing and expiry, the statistics records and their layout, the
// list of files with cached data and the refusal of another user's key.
#include "ioctl.h"
#include "rangemap.h"
#include "readcache.h"
#include "settings.h"
#include "streamprefetch.h"

#include "cachecontrolrecord.h"
#include "localstoretest.h"
#include "loadeddriver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The object key of Document-N.
ULONGLONG DocKey(ULONG N)
{
    // Widening the decimal digits one by one is enough, since they are ASCII: N = 7 gives
    // "Document-7". The key comes from the driver's own function, so the tests compare against the
    // same mapping that the cache uses.
    std::u16string Text = u"Document-";
    for (char C : std::to_string(N))
        Text += (char16_t)C;
    ULONGLONG Key = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(PlvReadCache_ObjectKey(Text.c_str(), &Key));
    return Key;
}

// Copies the value out, since a reply is a plain byte buffer and a cast pointer would break the
// alignment and aliasing rules. Nothing checks the bounds: Offset + sizeof(T) must lie inside
// Bytes, so check the status or the length of the reply first.
template <typename T>
T At(const std::vector<UCHAR>& Bytes, size_t Offset)
{
    T Value;
    memcpy(&Value, Bytes.data() + Offset, sizeof Value);
    return Value;
}

// Tests fill the caches directly through AddRam and AddMap, then send a record through
// CacheControl and compare the reply with the state left in PlvDevice. Each test starts with alice
// as the caller and one map of hers, handle 5.
class ReadCacheControlTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        File = Open();
        // Bob logs on first so that alice is the current caller when SetUp ends. The identity is
        // global to the test environment and not tied to File, so a test can switch users in
        // mid-course and keep using the same file object.
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ASSERT_EQ(Logon(File, u"alice"), STATUS_SUCCESS);
        PlvServerMap M{};
        // Byte counts, not characters: 6 covers the three UTF-16 units of "srv" and 34 the
        // seventeen of the address. The terminators come from the zeroed M.
        memcpy(M.ServerName, u"srv", 6);
        memcpy(M.ServerAddress, u"http://127.0.0.1/", 34);
        strncpy(M.SysuserId.Name, "ALICE", sizeof M.SysuserId.Name);
        // The same 5 is the default map index of AddRam and Record; changing one means changing
        // all three.
        M.Handle = 5;
        ASSERT_EQ(Control(File, IOCTL_PLVMRX_ADDMAP, &M, sizeof M, 4), STATUS_SUCCESS);
        Alice = M.SysuserId;
        PlvDevice->ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
    }
    void TearDown() override
    {
        // A test may hang a download from its own stack into a range map, and that object is gone
        // by now. The pointers must be cleared before the base class tears the driver down.
        for (PLIST_ENTRY L = PlvDevice->PrefetchList.Flink; L != &PlvDevice->PrefetchList; L = L->Flink)
            PlvRangeMap_FromLink(L)->Prefetch.Download = NULL;
        PlvLoadedDriverTest::TearDown();
    }
    void AddRam(ULONG ObjectNumber, ULONG Length, ULONG MapIndex = 5)
    {
        // Puts the entry straight into the cache, owned by Alice whatever MapIndex says. Every
        // byte is 2, so the checksum to expect is twice the length: 200 for 100 bytes.
        PlvReadCacheKey Key{};
        Key.MapIndex = MapIndex;
        Key.Owner = Alice;
        Key.ObjectKey = DocKey(ObjectNumber);
        std::vector<UCHAR> Data(Length, 2);
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(PlvFileReadRamCache_Add(PlvDevice, &Key, 1, 100, 1 << 20, NULL, 0, Length, Data.data()), STATUS_SUCCESS);
    }
    PlvRangeMap* AddMap(const char16_t* Handle, std::initializer_list<std::pair<LONGLONG, ULONG>> Ranges,
                        const char16_t* TempPath = u"\\DosDevices\\C:\\Temp\\none.tmp")
    {
        // Builds a range map as arriving data would, one OnData call for each pair of offset and
        // length. The default TempPath names a file that no test creates, which is how unreadable
        // ranges are produced.
        PlvRangeMap* Map = PlvRangeMap_New(TempPath, &Alice, u"srv", Handle);
        EXPECT_NE(Map, nullptr);
        for (const auto& R : Ranges)
            EXPECT_EQ(PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, R.first, R.second), STATUS_SUCCESS);
        // From here the map is on the device's list, and a clear request may remove it; do not use
        // the returned pointer after one.
        PlvRangeMap_Append(PlvDevice, Map);
        return Map;
    }
    size_t MapCount()
    {
        // The list is circular with its head inside PlvDevice, so the walk ends on reaching the
        // head again, and an empty list counts 0. Maps of all users are counted.
        size_t N = 0;
        for (PLIST_ENTRY L = PlvDevice->PrefetchList.Flink; L != &PlvDevice->PrefetchList; L = L->Flink)
            N++;
        return N;
    }
    static PlvCacheControlRecord Record(const char* Owner, ULONG Flags, ULONG Value = 5,
                                         const std::u16string& Text = u"")
    {
        // Value is the map index in most requests, but the age limit when
        // PLV_CACHECTL_CLEAR_EXPIRE is set.
        return PlvTest_CacheControlRecord(Owner, Flags, Value, Text);
    }
    NTSTATUS CacheControl(const PlvCacheControlRecord& R, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                          ULONG_PTR* Information = nullptr)
    {
        return Control(File, IOCTL_PLVMRX_CACHECONTROL, &R, sizeof R, OutLength, Out, Information);
    }

    PFILE_OBJECT File = nullptr;
    // Taken from the map added in SetUp, so that the cache keys and range maps made by the helpers
    // carry the same owner as that map.
    SysuserId Alice{};
};

}  // namespace

// Needs no driver, as it checks only the memory layout of the reply records. Callers read these by
// byte offset, and the tests below do the same, so a moved or resized field must fail here.
TEST(ReadCacheControlRecords, GoldenBytes)
{
    PlvPrefetchRecordStats S{};
    S.Prefetch.BufferSize = 0x10;
    S.Prefetch.Downloaded = 0x0102;
    S.Prefetch.Flags = 0x10000;
    S.Prefetch.Checksum = 0xAABBCCDD;
    S.Prefetch.Opens = 3;
    S.Prefetch.HasDownload = 1;
    S.Download.Waiters = 2;
    S.Download.Status = STATUS_PENDING;
    const UCHAR* B = (const UCHAR*)&S;
    EXPECT_EQ(B[0], 0x10);
    EXPECT_EQ(B[24], 0x02);
    EXPECT_EQ(B[25], 0x01);
    // Twelve bytes from offset 72, little-endian: Flags 0x10000, the checksum with its low byte DD
    // first, then Opens and HasDownload as 16-bit values at 80 and 82.
    const UCHAR Tail[] = {0x00, 0x00, 0x01, 0x00, 0xDD, 0xCC, 0xBB, 0xAA, 3, 0, 1, 0};
    EXPECT_EQ(memcmp(B + 72, Tail, sizeof Tail), 0);
    EXPECT_EQ(B[104], 2);
    const UCHAR Pending[] = {0x03, 0x01, 0, 0};
    EXPECT_EQ(memcmp(B + 116, Pending, 4), 0);

    PlvRangeMapStats M{};
    M.Size = 0x50;
    M.Attributes = 0x20;
    M.PrefetchBytes = 88;
    M.RangeCount = 2;
    const UCHAR* MB = (const UCHAR*)&M;
    EXPECT_EQ(MB[0], 0x50);
    EXPECT_EQ(MB[32], 0x20);
    EXPECT_EQ(MB[40], 88);
    EXPECT_EQ(MB[42], 2);

    // The key is wider than 32 bits on purpose: 0x100000007 must appear as 7 followed by 1, which
    // shows that its upper half is kept.
    PlvCachedFileItem I{16, 16, 5, 0x100000007ull};
    const UCHAR Item[] = {16, 0, 16, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(memcmp(&I, Item, sizeof Item), 0);

    PlvFileStatsHead H{5, 0, 0x100000007ull, 56, 64};
    const UCHAR Head[] = {5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 56, 0, 0, 0, 64, 0, 0, 0};
    EXPECT_EQ(memcmp(&H, Head, sizeof Head), 0);
}

TEST_F(ReadCacheControlTest, ClearWithoutSelectorFreesTheMapsData)
{
    AddRam(7, 100);
    AddRam(8, 20, 6);
    AddMap(u"Document-7", {{0, 10}});
    ULONG Before = PlvDevice->ReadCacheBytes;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE), 4, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 4u);
    // Compared with the drop in ReadCacheBytes instead of the 100 bytes added, so the test does
    // not depend on what an entry is charged.
    EXPECT_EQ(At<ULONG>(Out, 0), Before - PlvDevice->ReadCacheBytes);
    EXPECT_GT(At<ULONG>(Out, 0), 0u);
    EXPECT_GT(PlvDevice->ReadCacheBytes, 0u);  // map 6 stays
    EXPECT_EQ(MapCount(), 0u);
    // An output too short for the count gets nothing, and is told so.
    for (ULONG Short : {0u, 3u}) {
        // The 99 shows that Information is really set to 0 and not just left alone.
        Information = 99;
        ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE), Short, &Out, &Information), STATUS_SUCCESS);
        EXPECT_EQ(Information, 0u) << Short;
    }
}

TEST_F(ReadCacheControlTest, ClearRefusals)
{
    // The same empty owner gives two answers: an ordinary caller is denied for not being that
    // user, while the system account passes that check and then fails on the name itself.
    EXPECT_EQ(CacheControl(Record("", PLV_CACHECTL_READ_CACHE)), STATUS_ACCESS_DENIED);
    NtTest_SetCallerSystem();
    EXPECT_EQ(CacheControl(Record("", PLV_CACHECTL_READ_CACHE)), STATUS_INVALID_PARAMETER);
    NtTest_SetCallerIdentity(1000, "alice", 7);
    // Every user's caches, and expiry, are the machine's.
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE, 0)), STATUS_ACCESS_DENIED);
    // Here 60 is an age, not a map index; the flag alone makes the request one for the machine.
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_EXPIRE, 60)),
              STATUS_ACCESS_DENIED);
    ULONG Saved = PlvFileBufferingOptions;
    // With this bit set, a clear that alice may otherwise make is aborted. The option is a global
    // that outlives the test, so it is put back below; the check between is an EXPECT so that a
    // failure still reaches that line.
    PlvFileBufferingOptions |= 0x100;
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE)), STATUS_REQUEST_ABORTED);
    PlvFileBufferingOptions = Saved;
}

TEST_F(ReadCacheControlTest, ExpiryTakesOnlyOldEntries)
{
    AddRam(7, 100);
    AddMap(u"Document-7", {{0, 10}});
    NtTest_SetCallerSystem();
    std::vector<UCHAR> Out;
    // The RAM entry was added a moment ago and is far younger than 3600, so no bytes are freed.
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_EXPIRE, 3600), 4, &Out),
              STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(Out, 0), 0u);
    EXPECT_GT(PlvDevice->ReadCacheBytes, 0u);
    EXPECT_EQ(MapCount(), 0u);  // a record without buffer or download goes whatever its age
    ULONG Bytes = PlvDevice->ReadCacheBytes;
    // An age limit of 0 takes even the entry just added, and the reply is everything the cache
    // still held.
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_EXPIRE, 0), 4, &Out),
              STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(Out, 0), Bytes);
    EXPECT_EQ(PlvDevice->ReadCacheBytes, 0u);
}

TEST_F(ReadCacheControlTest, SingleRecordOfARunningPrefetch)
{
    PlvRangeMap* Map = AddMap(u"Document-7", {{0, 10}});
    PlvPrefetchDownload Download{};
    Download.Status = STATUS_PENDING;
    Download.Waiters = 1;
    Map->Prefetch.Downloaded = 4096;
    Map->Prefetch.FileSize = 8192;
    Map->Prefetch.Opens = 2;
    // Download lives on this test's stack, and TearDown unhooks it.
    Map->Prefetch.Download = &Download;
    ULONG Flags = PLV_CACHECTL_STATISTICS | PLV_CACHECTL_SINGLE;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    // A 4-byte output asks for the size needed and succeeds with 128; any other length below that,
    // such as 127, is too small.
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 4, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 4u);
    EXPECT_EQ(At<ULONG>(Out, 0), 128u);
    EXPECT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 127), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 128, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 128u);
    EXPECT_EQ(At<LONGLONG>(Out, 8), 8192);
    EXPECT_EQ(At<LONGLONG>(Out, 24), 4096);
    EXPECT_EQ(At<USHORT>(Out, 80), 2);
    EXPECT_EQ(At<USHORT>(Out, 82), 1);
    EXPECT_EQ(At<LONG>(Out, 104), 1);
    EXPECT_EQ(At<LONG>(Out, 112), 0);
    EXPECT_EQ(At<NTSTATUS>(Out, 116), STATUS_PENDING);
    // The shift binds before the OR, so this puts 2 into the upper half of the flags, and the lone
    // record no longer matches.
    EXPECT_EQ(CacheControl(Record("ALICE", Flags | 2u << 16, 5, u"Document-7"), 128), STATUS_NOT_FOUND);
    // "Document" without a number is not an object handle, so it is refused before any lookup.
    EXPECT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document"), 128), STATUS_INVALID_PARAMETER);
}

TEST_F(ReadCacheControlTest, ListFormOfAFile)
{
    ULONG Flags = PLV_CACHECTL_STATISTICS;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    // A file with nothing cached is no error: the 24-byte head comes alone, with both part lengths
    // 0.
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 64, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 24u);
    EXPECT_EQ(At<ULONG>(Out, 16), 0u);
    EXPECT_EQ(At<ULONG>(Out, 20), 0u);

    AddRam(7, 100);
    AddRam(8, 100);
    AddMap(u"Document-7", {{0, 10}, {100, 20}});
    // Head 24, one RAM entry 56, one range map 48 and two ranges of 16 each make 160. The entry of
    // Document-8 must not add to it.
    ULONG Size = 24 + 56 + 48 + 2 * 16;
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 4, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(Out, 0), Size);
    EXPECT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), Size - 1), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(CacheControl(Record("ALICE", Flags | PLV_CACHECTL_SUM_RAM, 5, u"Document-7"), Size, &Out, &Information),
              STATUS_SUCCESS);
    EXPECT_EQ(Information, Size);
    EXPECT_EQ(At<ULONG>(Out, 0), 5u);
    EXPECT_EQ(At<ULONGLONG>(Out, 8), DocKey(7));
    EXPECT_EQ(At<ULONG>(Out, 16), 56u);
    // The range map part counts its ranges: 48 + 2 * 16 = 80.
    EXPECT_EQ(At<ULONG>(Out, 20), 80u);
    EXPECT_EQ(At<ULONG>(Out, 24 + 40), 100u);      // Length
    EXPECT_EQ(At<ULONG>(Out, 24 + 52), 200u);      // checksum of 100 bytes of 2
    size_t Map = 24 + 56;
    EXPECT_EQ(At<ULONG>(Out, Map), 80u);
    EXPECT_EQ(At<USHORT>(Out, Map + 40), 0);
    EXPECT_EQ(At<USHORT>(Out, Map + 42), 2);
    // Ranges start 48 bytes into the map part, 16 bytes each, so the second is at 64, with its
    // length at 72 and its checksum at 76.
    EXPECT_EQ(At<LONGLONG>(Out, Map + 64), 100);
    EXPECT_EQ(At<ULONG>(Out, Map + 72), 20u);
    EXPECT_EQ(At<ULONG>(Out, Map + 76), 0u);  // checksums not asked for
    // The temporary file is not there: its ranges cannot be summed.
    ASSERT_EQ(CacheControl(Record("ALICE", Flags | PLV_CACHECTL_SUM_RANGES, 5, u"Document-7"), Size, &Out),
              STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(Out, Map + 60), PLV_CACHECTL_SUM_UNREADABLE);
    EXPECT_EQ(At<ULONG>(Out, Map + 76), PLV_CACHECTL_SUM_UNREADABLE);
}

TEST_F(ReadCacheControlTest, FileListPaging)
{
    // Two entries of one file must give one item in the list. With Document-8 and the range map of
    // Document-9 that makes three items of 16 bytes, 48 in all.
    AddRam(7, 50);
    AddRam(7, 50);
    AddRam(8, 50);
    AddMap(u"Document-9", {{0, 10}});
    ULONG Flags = PLV_CACHECTL_LIST_FILES;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    EXPECT_EQ(CacheControl(Record("ALICE", Flags, 0), 3), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 0), 4, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 4u);
    EXPECT_EQ(At<ULONG>(Out, 0), 48u);
    EXPECT_EQ(CacheControl(Record("ALICE", Flags, 0), 47), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 0), 48, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 48u);
    // The first field leads to the next item and is 0 in the last one, at offset 32, which is how
    // a reader knows where to stop.
    EXPECT_EQ(At<USHORT>(Out, 0), 16);
    EXPECT_EQ(At<USHORT>(Out, 2), 16);
    EXPECT_EQ(At<ULONGLONG>(Out, 8), DocKey(7));
    EXPECT_EQ(At<ULONGLONG>(Out, 24), DocKey(8));
    EXPECT_EQ(At<ULONG>(Out, 36), 5u);  // the record's own map
    EXPECT_EQ(At<ULONGLONG>(Out, 40), DocKey(9));
    EXPECT_EQ(At<USHORT>(Out, 32), 0);

    NtTest_SetCallerIdentity(1001, "bob", 9);
    // Bob has nothing cached, so he gets success with no bytes; Alice's files do not show.
    ASSERT_EQ(CacheControl(Record("BOB", Flags, 0), 64, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 0u);
}

TEST_F(ReadCacheControlTest, AnotherUsersKeyIsRefused)
{
    AddRam(7, 100);
    NtTest_SetCallerIdentity(1001, "bob", 9);
    ULONG Operations[] = {PLV_CACHECTL_READ_CACHE, PLV_CACHECTL_STATISTICS, PLV_CACHECTL_LIST_FILES};
    for (ULONG Flags : Operations) {
        SCOPED_TRACE(Flags);
        // Document-7 is cached and 512 bytes are ample for each reply, so the refusal can come
        // neither from a missing file nor from a short buffer.
        EXPECT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), 512), STATUS_ACCESS_DENIED);
    }
    EXPECT_GT(PlvDevice->ReadCacheBytes, 0u);
}

// A temporary file of a range map on the disk, with the bytes I % 251.
std::filesystem::path WriteTempFile(const std::string& Root, const std::string& Name, size_t Length)
{
    // The driver's C:\Temp is mapped to a directory below Root. The stream closes on return, so
    // the bytes are on disk before a request reads them.
    std::filesystem::path Disk = TestDiskPath(Root, "Temp\\" + Name);
    std::filesystem::create_directories(Disk.parent_path());
    std::ofstream File(Disk, std::ios::binary);
    for (size_t I = 0; I < Length; I++)
        File.put((char)(I % 251));
    return Disk;
}

// Clearing the temporary files deletes them with their records; clearing
// only the range maps keeps the files.
TEST_F(ReadCacheControlTest, ClearingTemporaryFilesDeletesThem)
{
    std::filesystem::path Seven = WriteTempFile(Root(), "doc7.tmp", 64), Eight = WriteTempFile(Root(), "doc8.tmp", 64);
    AddMap(u"Document-7", {{0, 10}}, u"\\DosDevices\\C:\\Temp\\doc7.tmp");
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_RANGE_MAPS)), STATUS_SUCCESS);
    EXPECT_EQ(MapCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(Seven));

    // The first clear removed the record, so it has to be made again for the file that was left
    // behind.
    AddMap(u"Document-7", {{0, 10}}, u"\\DosDevices\\C:\\Temp\\doc7.tmp");
    AddMap(u"Document-8", {{0, 10}}, u"\\DosDevices\\C:\\Temp\\doc8.tmp");
    // The handle limits the clear to Document-7; the request without one further down takes the
    // rest.
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_TEMP_FILES, 5, u"Document-7")),
              STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Seven));
    EXPECT_TRUE(std::filesystem::exists(Eight));
    EXPECT_EQ(MapCount(), 1u);
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE | PLV_CACHECTL_CLEAR_TEMP_FILES)), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Eight));
    EXPECT_EQ(MapCount(), 0u);
}

// The range checksums are the byte sums of the temporary file's ranges; a
// range past its end cannot be summed.
TEST_F(ReadCacheControlTest, RangeChecksumsOfARealFile)
{
    WriteTempFile(Root(), "doc7.tmp", 5000);
    // The second range crosses offset 4096, six bytes after its start. The third ends at 5010, ten
    // bytes past the end of the file, and must be reported unreadable rather than summed in part.
    AddMap(u"Document-7", {{0, 10}, {4090, 300}, {4990, 20}}, u"\\DosDevices\\C:\\Temp\\doc7.tmp");
    // Works out the expected sums from the I % 251 pattern without reading the file; the first
    // range gives 0 + 1 + ... + 9 = 45.
    auto Sum = [](size_t Offset, size_t Length) {
        ULONG Total = 0;
        for (size_t I = Offset; I < Offset + Length; I++)
            Total += (ULONG)(I % 251);
        return Total;
    };
    ULONG Flags = PLV_CACHECTL_STATISTICS | PLV_CACHECTL_SUM_RANGES;
    // There is no RAM entry here, so the range map follows the head directly: 24 + 48 + 48 = 120.
    ULONG Size = 24 + 48 + 3 * 16;
    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    ASSERT_EQ(CacheControl(Record("ALICE", Flags, 5, u"Document-7"), Size, &Out, &Information), STATUS_SUCCESS);
    // Must stop the test on a mismatch, because the reads below reach up to the last of these
    // bytes.
    ASSERT_EQ(Information, Size);
    size_t Ranges = 24 + 48;
    std::vector<std::pair<LONGLONG, ULONG>> Seen;
    for (size_t I = 0; I < 3; I++)
        Seen.emplace_back(At<LONGLONG>(Out, Ranges + 16 * I), At<ULONG>(Out, Ranges + 16 * I + 12));
    // Sorted by offset so that the test does not rely on the order in which the driver lists the
    // ranges.
    std::sort(Seen.begin(), Seen.end());
    EXPECT_EQ(Seen[0], std::make_pair(LONGLONG(0), Sum(0, 10)));
    EXPECT_EQ(Seen[1], std::make_pair(LONGLONG(4090), Sum(4090, 300)));
    EXPECT_EQ(Seen[2], std::make_pair(LONGLONG(4990), ULONG(PLV_CACHECTL_SUM_UNREADABLE)));
}

// Map index 0 clears every user's RAM entries and range maps, for the
// machine only; the answer counts every byte freed.
TEST_F(ReadCacheControlTest, MachineClearsEveryUsersCacheWithMapIndexZero)
{
    AddRam(7, 100);
    AddRam(8, 40, 6);
    PlvReadCacheKey Key{};
    // Built by hand because AddRam makes Alice the owner. Bob's entry shares map index 5 with
    // hers, so the two differ in owner as well as file.
    Key.MapIndex = 5;
    strncpy(Key.Owner.Name, "BOB", sizeof Key.Owner.Name);
    Key.ObjectKey = DocKey(9);
    std::vector<UCHAR> Data(60, 3);
    ASSERT_EQ(PlvFileReadRamCache_Add(PlvDevice, &Key, 1, 100, 1 << 20, NULL, 0, 60, Data.data()), STATUS_SUCCESS);
    AddMap(u"Document-7", {{0, 10}});
    ULONG Before = PlvDevice->ReadCacheBytes;
    ASSERT_GT(Before, 0u);
    EXPECT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE, 0)), STATUS_ACCESS_DENIED);
    // The refused request must have freed nothing, or the count expected from the system's request
    // below would be wrong.
    EXPECT_EQ(PlvDevice->ReadCacheBytes, Before);
    NtTest_SetCallerSystem();
    std::vector<UCHAR> Out;
    ASSERT_EQ(CacheControl(Record("ALICE", PLV_CACHECTL_READ_CACHE, 0), 4, &Out), STATUS_SUCCESS);
    EXPECT_EQ(At<ULONG>(Out, 0), Before);
    EXPECT_EQ(PlvDevice->ReadCacheBytes, 0u);
    EXPECT_EQ(MapCount(), 0u);
}
