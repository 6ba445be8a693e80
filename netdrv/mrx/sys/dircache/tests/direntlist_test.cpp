/*
 * Tests a per-user cache of directory records that lives in memory and, from level 2 of
 * PlvDirectoryCacheLevel, also in .dirent files on disk. A shared fixture starts each test at
 * level 2 with two users whose shares use the same server, and its helpers add a record, look it
 * up as raw bytes, or read and write the file behind it. Many tests prune the in-memory records
 * and look again, so that the second answer has to come from disk. Others use level 1 so that no
 * file can supply the result. The remaining cases cover malformed files, field updates, renames
 * and failed allocations.
 */
#include "direntlist.h"

#include "dircachetest.h"
#include "localpaths.h"
#include "localstoretest.h"
#include "sysuser.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Turns broken-down time into a single 64-bit count so that tests can compare it with a tolerance.
// Fields that cannot be converted give 0, which is far from the times expected here and so fails
// the comparison.
LONGLONG TimeOf(TIME_FIELDS Fields)
{
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Fields, &Time) ? Time.QuadPart : 0;
}

// GoogleTest builds a new fixture for each test. The share members are constructed before SetUp
// and destroyed after TearDown, so they outlive the records that TearDown clears.
class DirentListTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        AddTestUser(S(), Root(), u"alice");
        AddTestUser(S(), Root(), u"bob");
        // Tests change this global freely. Setting it here for each test keeps one test's level
        // from leaking into the next.
        PlvDirectoryCacheLevel = 2;
    }
    void TearDown() override
    {
        // Cached records and users go first, while PlvDevice is still set and the base fixture is
        // still up; the rest of SetUp is then undone in reverse order.
        PlvDirentList_Clear(S());
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }

    NTSTATUS Add(TestShare& Share, const RecordFields& Row)
    {
        // The source entry is a local of this call, so later lookups must not depend on it still
        // being there.
        EntryCopy Entry(MakeRecord(Row));
        return PlvDirentList_Add(S(), &Share.Rx, Entry.Entry);
    }
    // The record of Handle as Find gives it; empty when none.
    Bytes Find(TestShare& Share, const char16_t* Handle, NTSTATUS* Status = NULL)
    {
        PlvDirentRecord* Copy = NULL;
        // On success the caller owns the returned block and has to release it with Pool_Free.
        // Copying RecordSize bytes into a vector first lets the tests compare whole records and
        // spares them the cleanup.
        NTSTATUS Result = PlvDirentList_Find(S(), &Share.Rx, Handle, &Copy);
        if (Status != NULL)
            *Status = Result;
        Bytes Out;
        if (Result == STATUS_SUCCESS)
            Out.assign((unsigned char*)Copy, (unsigned char*)Copy + Copy->RecordSize);
        Pool_Free(Copy);
        return Out;
    }
    // The pointer looks into B's own storage, so B must outlive it. Passing a temporary works only
    // within the same full expression.
    static const PlvDirentRecord* Rec(const Bytes& B) { return (const PlvDirentRecord*)B.data(); }
    // String positions inside a record are relative to its entry, which is why the entry's address
    // is passed along with the packed string.
    static std::u16string Str(const Bytes& B, const PackedString& P) { return TestText(&Rec(B)->Entry, P); }
    std::u16string LongNameOf(TestShare& Share, const char16_t* Handle)
    {
        // Absence becomes an empty string here, so a missing record and an empty long name look
        // the same to the caller.
        Bytes B = Find(Share, Handle);
        return B.empty() ? std::u16string() : Str(B, Rec(B)->Entry.LongName);
    }

    // The path is made of user, server and handle, with the user folder in lower case although the
    // shares are opened with upper-case names. The net root's name is not part of it.
    std::filesystem::path DirentFile(const std::string& User, const std::string& Handle)
    {
        return TestDiskPath(Root(), "Temp\\" + User + "\\LVDrive\\srv1\\" + Handle + ".dirent");
    }
    Bytes ReadDisk(const std::filesystem::path& Path)
    {
        // A file that cannot be opened yields an empty vector, which the size check in the caller
        // then reports.
        std::ifstream In(Path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    void WriteDisk(const std::filesystem::path& Path, const Bytes& Image)
    {
        // The folder may not exist yet, because a test can place a file here without any earlier
        // Add. Truncating on open keeps bytes of a longer previous image from surviving behind a
        // shorter one.
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write((const char*)Image.data(), (std::streamsize)Image.size());
    }

    TestShare Alice{"ALICE", u"srv1"};
    TestShare Bob{"BOB", u"srv1"};
};

TEST_F(DirentListTest, FileRoundTripIsByteForByte)
{
    RecordFields Row = Doc(u"Document-7", u"Collection-3", u"Report.docx", 5000);
    Row.Title = u"Quarterly report";
    Row.ShortName = u"REPORT.DOC";
    ASSERT_EQ(Add(Alice, Row), STATUS_SUCCESS);
    Bytes InMemory = Find(Alice, u"Document-7");
    ASSERT_FALSE(InMemory.empty());
    // With no extra text, a record is a 40-byte header followed directly by the entry.
    EXPECT_EQ(Rec(InMemory)->RecordSize, 40 + Rec(InMemory)->Entry.Size);

    Bytes Disk = ReadDisk(DirentFile("alice", "Document-7"));
    // The file puts an 8-byte head before the record: four magic bytes, then the size of the whole
    // file including the head. The record itself is stored unchanged.
    ASSERT_EQ(Disk.size(), InMemory.size() + 8);
    EXPECT_EQ(std::string(Disk.begin(), Disk.begin() + 4), "PLV1");
    EXPECT_EQ(*(const ULONG*)(Disk.data() + 4), Disk.size());
    EXPECT_TRUE(std::equal(InMemory.begin(), InMemory.end(), Disk.begin() + 8));

    // Pruning drops the records in memory but leaves the files, so the next Find has to read from
    // disk and must return identical bytes.
    ASSERT_EQ(PlvDirentList_PruneLocalFolder(S(), &Alice.Rx), STATUS_SUCCESS);
    Bytes FromFile = Find(Alice, u"Document-7");
    EXPECT_EQ(FromFile, InMemory);
    // The file is not put back into memory: removing it leaves nothing.
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"Document-7", NULL), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(DirentFile("alice", "Document-7")));
    NTSTATUS Status;
    EXPECT_TRUE(Find(Alice, u"Document-7", &Status).empty());
    EXPECT_EQ(Status, STATUS_NO_SUCH_FILE);
}

TEST_F(DirentListTest, DirectoryCacheLevels)
{
    // One round per cache level: 0 refuses everything, 1 keeps records in memory alone, and 2 and
    // above also write files. Level 5 checks that the test is a threshold and not an exact match.
    struct Row {
        ULONG Level;
        NTSTATUS Add;
        bool File;              // written to disk
        bool FoundAfterPrune;   // read back from the file
    } Rows[] = {
        {0, STATUS_NOT_IMPLEMENTED, false, false},
        {1, STATUS_SUCCESS, false, false},
        {2, STATUS_SUCCESS, true, true},
        {5, STATUS_SUCCESS, true, true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Level);
        PlvDirectoryCacheLevel = R.Level;
        // Removes the file left by the previous level, so that the existence check below reflects
        // this round's Add.
        std::filesystem::remove(DirentFile("alice", "Document-7"));
        EXPECT_EQ(Add(Alice, Doc(u"Document-7", u"Collection-3", u"a.txt")), R.Add);
        EXPECT_EQ(std::filesystem::exists(DirentFile("alice", "Document-7")), R.File);
        EXPECT_EQ(Find(Alice, u"Document-7").empty(), R.Level == 0);
        // Also empties the memory for the next round, whose Find would otherwise see this round's
        // record.
        PlvDirentList_PruneLocalFolder(S(), &Alice.Rx);
        EXPECT_EQ(!Find(Alice, u"Document-7").empty(), R.FoundAfterPrune);
    }
    // At level 0 Update and Rename must refuse as well, even with arguments that are otherwise
    // well formed.
    PlvDirectoryCacheLevel = 0;
    EntryCopy Entry(MakeRecord(Doc(u"Document-7", u"", u"a.txt")));
    UNICODE_STRING Name = TestView(u"b.txt");
    EXPECT_EQ(PlvDirentList_Update(S(), &Alice.Rx, u"Document-7", PLV_DIRENT_UPDATE_SIZES, Entry.Entry),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirentList_Rename(S(), &Alice.Rx, u"Document-7", &Name), STATUS_NOT_IMPLEMENTED);
}

// A valid image of FileSize bytes: one entry filling the record, no strings.
Bytes ValidImage(ULONG FileSize)
{
    // Zero filling leaves all packed strings with offset and length 0, so a test row has to set
    // just the field it is about.
    Bytes Image(FileSize, 0);
    *(ULONG*)Image.data() = PLV_DIRENT_FILE_MAGIC;
    *(ULONG*)(Image.data() + 4) = FileSize;
    auto* Record = (PlvDirentRecord*)(Image.data() + 8);
    // The sizes nest: for a 400-byte file the record is 400 - 8 = 392 bytes and the entry 392 - 40
    // = 352. The rows of the next test place their limits around these two numbers.
    Record->RecordSize = FileSize - 8;
    Record->Entry.Size = FileSize - 8 - 40;
    return Image;
}

TEST_F(DirentListTest, CraftedFilesAreRefused)
{
    PlvDirectoryCacheLevel = 2;
    auto RecordOf = [](Bytes& Image) { return (PlvDirentRecord*)(Image.data() + 8); };
    // Each row starts from a valid image of FileSize bytes, and Change breaks or shifts one
    // property. Most limits are tested on both sides, so a check that is off by one fails in one
    // direction or the other.
    struct Row {
        const char* What;
        ULONG FileSize;
        std::function<void(Bytes&)> Change;
        bool Accepted;
    } Rows[] = {
        {"smallest accepted", 193, [](Bytes&) {}, true},
        {"largest accepted", 2791, [](Bytes&) {}, true},
        {"file of 192 bytes", 192, [](Bytes&) {}, false},
        {"file of 2792 bytes", 2792, [](Bytes&) {}, false},
        {"wrong magic", 400, [](Bytes& I) { I[3] = '2'; }, false},
        {"head claims more than the file", 400, [](Bytes& I) { *(ULONG*)(I.data() + 4) = 600; }, false},
        {"head claims less than the file", 400, [](Bytes& I) { *(ULONG*)(I.data() + 4) = 300; }, false},
        {"record larger than the file", 400, [&](Bytes& I) { RecordOf(I)->RecordSize = 393; }, false},
        {"record smaller than the file", 400, [&](Bytes& I) { RecordOf(I)->RecordSize = 391; }, false},
        {"entry one byte beyond the record", 400, [&](Bytes& I) { RecordOf(I)->Entry.Size = 353; }, false},
        {"entry shorter than its head", 400, [&](Bytes& I) { RecordOf(I)->Entry.Size = 139; }, false},
        {"entry just inside", 400, [&](Bytes& I) { RecordOf(I)->Entry.Size = 200; }, true},
        {"string past the entry", 400,
         [&](Bytes& I) {
             // Offsets count 2-byte characters from the end of the 140-byte entry head, while
             // lengths count bytes. The string would end at 140 + 200 + 20 = 360, past the
             // 352-byte entry.
             RecordOf(I)->Entry.LongName.Offset = 100;
             RecordOf(I)->Entry.LongName.Length = 20;
         },
         false},
        {"string ending at the entry's end", 400,
         [&](Bytes& I) {
             // Ends at 140 + 200 + 12 = 352, exactly the entry's size, which is still allowed.
             RecordOf(I)->Entry.LongName.Offset = 100;
             RecordOf(I)->Entry.LongName.Length = 12;
         },
         true},
        {"string offset far outside", 400, [&](Bytes& I) { RecordOf(I)->Entry.ObjectHandle.Offset = 0xFFFF; }, false},
        {"odd string length", 400, [&](Bytes& I) { RecordOf(I)->Entry.Title.Length = 3; }, false},
        {"extra text past the record", 400,
         [&](Bytes& I) {
             // Extra text lies behind the entry but uses the same offset base: 140 + 160 = 300 is
             // where this shortened entry ends. With 54 bytes it reaches 354, two more than the
             // 352 the record has after its header.
             RecordOf(I)->Entry.Size = 300;
             RecordOf(I)->Extra.Offset = 80;
             RecordOf(I)->Extra.Length = 54;
         },
         false},
        {"extra text inside the record", 400,
         [&](Bytes& I) {
             // The same start with 52 bytes ends at 352, the last byte of the record.
             RecordOf(I)->Entry.Size = 300;
             RecordOf(I)->Extra.Offset = 80;
             RecordOf(I)->Extra.Length = 52;
         },
         true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.What);
        Bytes Image = ValidImage(R.FileSize);
        R.Change(Image);
        // In memory: an exact-size block, so a read past it is caught.
        std::unique_ptr<unsigned char[]> Exact(new unsigned char[Image.size()]);
        memcpy(Exact.get(), Image.data(), Image.size());
        PlvDirentRecord* Copy = NULL;
        // A malformed image gives the same status as a missing file, so callers of Find need no
        // separate case for damaged cache files.
        EXPECT_EQ(PlvDirent_CopyRecord(Exact.get(), (ULONG)Image.size(), &Copy),
                  R.Accepted ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE);
        Pool_Free(Copy);
        // From the disk through Find, with nothing in memory.
        WriteDisk(DirentFile("alice", "Document-9"), Image);
        NTSTATUS Status;
        Bytes Found = Find(Alice, u"Document-9", &Status);
        EXPECT_EQ(Status, R.Accepted ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE);
        if (R.Accepted) {
            // What Find returns is the image without its 8-byte file head.
            EXPECT_TRUE(std::equal(Found.begin(), Found.end(), Image.begin() + 8));
        }
    }
    // A truncated file whose head is sound.
    Bytes Image = ValidImage(400);
    // The head still claims 400 bytes while 250 are on disk, so the claimed size has to be checked
    // against what was really read.
    Image.resize(250);
    WriteDisk(DirentFile("alice", "Document-9"), Image);
    EXPECT_TRUE(Find(Alice, u"Document-9").empty());
}

TEST_F(DirentListTest, HandlesThatCannotNameAFileAreNotWritten)
{
    // A parent reference, a handle with path separators and a handle without a number. The level
    // is 2 here, so it is the handle that prevents the file; the Add itself must still succeed in
    // memory.
    for (const char16_t* Handle : {u"..", u"Document-7\\..\\..\\x", u"Document"}) {
        SCOPED_TRACE(std::string(Handle, Handle + std::char_traits<char16_t>::length(Handle)).c_str());
        ASSERT_EQ(Add(Alice, Doc(Handle, u"", u"a.txt")), STATUS_SUCCESS);
        EXPECT_FALSE(Find(Alice, Handle).empty());  // in memory
        // With the memory emptied, a lookup could succeed only through a file, so an empty result
        // shows that none was usable.
        PlvDirentList_PruneLocalFolder(S(), &Alice.Rx);
        EXPECT_TRUE(Find(Alice, Handle).empty());
    }
    std::vector<std::string> Files;
    // Searches the whole root and not just the expected folder, because a handle such as ".."
    // could put a file somewhere else.
    for (auto& E : std::filesystem::recursive_directory_iterator(Root()))
        if (E.path().extension() == ".dirent")
            Files.push_back(E.path().string());
    // The streamed operand is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(Files.empty()) << Files.front();
}

TEST_F(DirentListTest, UsersAndNetRootsAreKeptApart)
{
    // Level 1 writes no files, so the separation seen in this part comes from the records in
    // memory.
    PlvDirectoryCacheLevel = 1;
    TestShare AliceOther("ALICE", u"srv1", u"Other");
    ASSERT_EQ(Add(Alice, Doc(u"Document-7", u"Collection-3", u"a.txt", 1)), STATUS_SUCCESS);
    ASSERT_EQ(Add(Bob, Doc(u"Document-7", u"Collection-3", u"b.txt", 2)), STATUS_SUCCESS);
    EXPECT_EQ(LongNameOf(Alice, u"Document-7"), u"a.txt");
    EXPECT_EQ(LongNameOf(Bob, u"Document-7"), u"b.txt");
    EXPECT_TRUE(Find(AliceOther, u"Document-7").empty());
    // Pruning a net root that has no records reports STATUS_NO_SUCH_FILE, and Alice's other root
    // must not count as a match.
    EXPECT_EQ(PlvDirentList_PruneLocalFolder(S(), &AliceOther.Rx), STATUS_NO_SUCH_FILE);

    // On disk too: each user's file lies in his own temporary folder.
    PlvDirectoryCacheLevel = 2;
    ASSERT_EQ(Add(Alice, Doc(u"Document-8", u"", u"a.txt")), STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(DirentFile("alice", "Document-8")));
    EXPECT_FALSE(std::filesystem::exists(DirentFile("bob", "Document-8")));
    EXPECT_TRUE(Find(Bob, u"Document-8").empty());

    // Removing a user takes that user's records from memory; Bob's record with the same handle
    // must survive.
    SysuserId AliceKey = TestKey("ALICE");
    EXPECT_EQ(PlvDirentList_RemoveUser(S(), &AliceKey), STATUS_SUCCESS);
    PlvDirectoryCacheLevel = 1;
    EXPECT_TRUE(Find(Alice, u"Document-7").empty());
    EXPECT_FALSE(Find(Bob, u"Document-7").empty());
}

TEST_F(DirentListTest, AddFindRemoveOrder)
{
    PlvDirectoryCacheLevel = 1;
    ASSERT_EQ(Add(Alice, Doc(u"Document-7", u"", u"a.txt", 1)), STATUS_SUCCESS);
    // A second Add with the same handle does not replace the first. Both records stay, and the
    // newer one hides the older until it is removed.
    ASSERT_EQ(Add(Alice, Doc(u"Document-7", u"", u"a.txt", 2)), STATUS_SUCCESS);
    ASSERT_EQ(Add(Alice, Doc(u"", u"", u"Local Only.txt", 3)), STATUS_SUCCESS);
    EXPECT_EQ(Rec(Find(Alice, u"Document-7"))->Entry.EndOfFile, 2);  // the later one
    EXPECT_TRUE(Find(Alice, u"").empty());                            // an empty handle finds nothing

    // Each Remove takes one record: the first uncovers the older one with size 1, the second takes
    // that, and the third finds nothing.
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"Document-7", NULL), STATUS_SUCCESS);
    EXPECT_EQ(Rec(Find(Alice, u"Document-7"))->Entry.EndOfFile, 1);
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"Document-7", NULL), STATUS_SUCCESS);
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"Document-7", NULL), STATUS_NO_SUCH_FILE);

    // A record without a handle can be removed by its long name, compared without regard to case:
    // "LOCAL ONLY.TXT" matches "Local Only.txt".
    UNICODE_STRING Wrong = TestView(u"other.txt"), Name = TestView(u"LOCAL ONLY.TXT");
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"", &Wrong), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"", &Name), STATUS_SUCCESS);
    EXPECT_EQ(PlvDirentList_Remove(S(), &Alice.Rx, u"", &Name), STATUS_NO_SUCH_FILE);

    // The file variants accept names of up to 79 characters. One of 80 is refused with
    // STATUS_INTERNAL_ERROR, while one of 79 goes on to the lookup and reports
    // STATUS_NO_SUCH_FILE.
    std::u16string Long(80, u'x'), Fits(79, u'x');
    UNICODE_STRING LongView = TestView(Long), FitsView = TestView(Fits);
    PlvDirentRecord* Copy = NULL;
    EXPECT_EQ(PlvDirentList_FindForFile(S(), &Alice.Rx, &LongView, &Copy), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PlvDirentList_RemoveForFile(S(), &Alice.Rx, &LongView, NULL), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PlvDirentList_UpdateForFile(S(), &Alice.Rx, &LongView, 0, NULL), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PlvDirentList_FindForFile(S(), &Alice.Rx, &FitsView, &Copy), STATUS_NO_SUCH_FILE);
    // The record is stored under Fits as its handle, and the lookup by file name then finds it, so
    // the name serves as the handle here.
    ASSERT_EQ(Add(Alice, Doc(Fits, u"", u"a.txt")), STATUS_SUCCESS);
    EXPECT_EQ(PlvDirentList_FindForFile(S(), &Alice.Rx, &FitsView, &Copy), STATUS_SUCCESS);
    Pool_Free(Copy);
}

TEST_F(DirentListTest, UpdateCopiesTheChosenFields)
{
    RecordFields Old = Doc(u"Document-7", u"Collection-3", u"a.txt", 10);
    Old.Title = u"Title";
    ASSERT_EQ(Add(Alice, Old), STATUS_SUCCESS);
    Bytes Before = Find(Alice, u"Document-7");
    // Every value differs from the old record, handle and name included, so a field copied without
    // its flag shows up. The handle argument picks the record to change, not the handle inside
    // this entry.
    RecordFields NewRow = Doc(u"Other-1", u"Collection-9", u"z.txt", 9000);
    NewRow.Attributes = FILE_ATTRIBUTE_READONLY;
    NewRow.Version = 5;
    NewRow.LastWrite = TestEpoch + 100 * TestSecond;
    EntryCopy New(MakeRecord(NewRow));
    New->OwnerId = 11;
    New->ModifierId = 12;
    New->LockOwnerId = 13;
    New->ParentCount = 2;
    // The clock stands at 500 seconds, away from the new entry's last write at 100, so a time
    // taken from the clock can be told from one copied out of the entry.
    NtTest_SetSystemTime(TestEpoch + 500 * TestSecond);
    ASSERT_EQ(PlvDirentList_Update(S(), &Alice.Rx, u"Document-7",
                                   PLV_DIRENT_UPDATE_ATTRIBUTES | PLV_DIRENT_UPDATE_SIZES | PLV_DIRENT_UPDATE_OWNER |
                                       PLV_DIRENT_UPDATE_UPDATE_TIME,
                                   New.Entry),
              STATUS_SUCCESS);
    Bytes After = Find(Alice, u"Document-7");
    const PlvDirEntry& E = Rec(After)->Entry;
    EXPECT_EQ(E.Attributes, (ULONG)FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(E.EndOfFile, 9000);
    // 9000 bytes rounded up to units of 4096 make 3 * 4096 = 12288.
    EXPECT_EQ(E.AllocationSize, 12288);
    EXPECT_EQ(E.OwnerId, 11u);
    // From here on the fields whose flags were not given must still hold the values of the Add.
    EXPECT_EQ(E.ModifierId, 0u);
    EXPECT_EQ(E.LockOwnerId, 0u);
    EXPECT_EQ(E.Version, 1);
    EXPECT_EQ(E.ParentCount, 1);
    EXPECT_EQ(memcmp(&E.LastWriteTime, &Rec(Before)->Entry.LastWriteTime, sizeof(TIME_FIELDS)), 0);
    // The update time comes from the system clock, hence the one-second tolerance; the record time
    // next to it must not move.
    EXPECT_NEAR(Rec(After)->UpdateTime, TestEpoch + 500 * TestSecond, TestSecond);
    EXPECT_EQ(memcmp(&Rec(After)->RecordTime, &Rec(Before)->RecordTime, sizeof(TIME_FIELDS)), 0);
    EXPECT_EQ(Str(After, E.ObjectHandle), u"Document-7");
    EXPECT_EQ(Str(After, E.LongName), u"a.txt");

    // The flags left out of the first call. Last write, version, parent count and the two ids are
    // copied from the entry, whereas the record time is again taken from the clock.
    ASSERT_EQ(PlvDirentList_Update(S(), &Alice.Rx, u"Document-7",
                                   PLV_DIRENT_UPDATE_LOCK_OWNER | PLV_DIRENT_UPDATE_MODIFIER |
                                       PLV_DIRENT_UPDATE_LAST_WRITE | PLV_DIRENT_UPDATE_VERSION |
                                       PLV_DIRENT_UPDATE_PARENT_COUNT | PLV_DIRENT_UPDATE_RECORD_TIME,
                                   New.Entry),
              STATUS_SUCCESS);
    After = Find(Alice, u"Document-7");
    EXPECT_EQ(Rec(After)->Entry.LockOwnerId, 13u);
    EXPECT_EQ(Rec(After)->Entry.ModifierId, 12u);
    EXPECT_EQ(Rec(After)->Entry.Version, 5);
    EXPECT_EQ(Rec(After)->Entry.ParentCount, 2);
    EXPECT_EQ(memcmp(&Rec(After)->Entry.LastWriteTime, &New->LastWriteTime, sizeof(TIME_FIELDS)), 0);
    EXPECT_NEAR(TimeOf(Rec(After)->RecordTime), TestEpoch + 500 * TestSecond, TestSecond);

    EXPECT_EQ(PlvDirentList_Update(S(), &Alice.Rx, u"Document-8", PLV_DIRENT_UPDATE_SIZES, New.Entry),
              STATUS_NO_SUCH_FILE);
    // The file keeps the content of the Add.
    PlvDirentList_PruneLocalFolder(S(), &Alice.Rx);
    // Update changed the record in memory without rewriting the file, so after pruning the lookup
    // returns the values from before both updates.
    EXPECT_EQ(Find(Alice, u"Document-7"), Before);
}

TEST_F(DirentListTest, RebuildKeepsFourStringsAndCarriesTheExtraText)
{
    RecordFields Row = Doc(u"Document-7", u"Collection-3", u"a.txt", 10);
    Row.Title = u"Title";
    Row.ShortName = u"A.TXT";
    ASSERT_EQ(Add(Alice, Row), STATUS_SUCCESS);
    Bytes Before = Find(Alice, u"Document-7");
    NtTest_SetSystemTime(TestEpoch + 60 * TestSecond);
    // The rebuild runs without a source entry, so the size flag has nothing to copy and the end of
    // file must stay 10.
    ASSERT_EQ(PlvDirentList_Update(S(), &Alice.Rx, u"Document-7", PLV_DIRENT_UPDATE_REBUILD | PLV_DIRENT_UPDATE_SIZES,
                                   NULL),
              STATUS_SUCCESS);
    Bytes After = Find(Alice, u"Document-7");
    const PlvDirEntry& E = Rec(After)->Entry;
    // The handle, parent handle and long name have 10 + 12 + 5 = 27 characters, or 54 bytes,
    // giving an entry of 176 + 54 = 230 and a record of 270. The title is not carried over.
    EXPECT_EQ(E.Size, 176u + 2 * (10 + 12 + 5));
    EXPECT_EQ(Rec(After)->RecordSize, 40 + E.Size);
    EXPECT_EQ(Str(After, E.ObjectHandle), u"Document-7");
    EXPECT_EQ(Str(After, E.ParentHandles), u"Collection-3");
    EXPECT_EQ(Str(After, E.LongName), u"a.txt");
    EXPECT_EQ(Str(After, E.ShortName), u"A.TXT");
    EXPECT_EQ(E.Title.Length, 0);
    EXPECT_EQ(E.EndOfFile, 10);
    EXPECT_EQ(memcmp(&E.LastWriteTime, &Rec(Before)->Entry.LastWriteTime, sizeof(TIME_FIELDS)), 0);
    EXPECT_NEAR(TimeOf(Rec(After)->RecordTime), TestEpoch + 60 * TestSecond, TestSecond);
    EXPECT_EQ(Rec(After)->Extra.Length, 0);

    // A record that came with an Extra text and a reserved word keeps both.
    Bytes Carrier(40 + Rec(Before)->Entry.Size + 6, 0);
    memcpy(Carrier.data(), Before.data(), Before.size());
    auto* Old = (PlvDirentRecord*)Carrier.data();
    Old->RecordSize = (ULONG)Carrier.size();
    Old->Reserved = 0x1234;
    // Converts the end of the entry into the offset's unit: bytes past the entry head, divided by
    // 2.
    Old->Extra.Offset = (USHORT)((Old->Entry.Size - PLV_DIR_ENTRY_HEAD) / 2);
    Old->Extra.Length = 6;
    memcpy(Carrier.data() + 40 + Old->Entry.Size, u"xyz", 6);
    PlvDirentNode* Node = NULL;
    // Old serves twice, as the source of the entry and as the record whose extra text and reserved
    // word are to be carried over. The new node belongs to the caller.
    ASSERT_EQ(PlvDirent_BuildFromEntry(&Old->Entry, Old, NULL, NULL, &Node), STATUS_SUCCESS);
    EXPECT_EQ(Node->Record.Reserved, 0x1234);
    EXPECT_EQ(Node->Record.RecordSize, 40 + Node->Record.Entry.Size + 6);
    EXPECT_EQ(TestText(&Node->Record.Entry, Node->Record.Extra), u"xyz");
    // The offset has to be worked out from the new entry's size. Copying the old one would point
    // to the wrong place whenever the rebuilt entry has a different length.
    EXPECT_EQ((ULONG)Node->Record.Extra.Offset * 2 + PLV_DIR_ENTRY_HEAD, Node->Record.Entry.Size);
    Pool_Free(Node);
}

TEST_F(DirentListTest, RenameStoresTheNewNames)
{
    RecordFields Row = Doc(u"Document-7", u"Collection-3", u"a.txt", 10);
    Row.ShortName = u"A.TXT";
    ASSERT_EQ(Add(Alice, Row), STATUS_SUCCESS);
    UNICODE_STRING Name = TestView(u"Quarterly Report 2024.docx");
    ASSERT_EQ(PlvDirentList_Rename(S(), &Alice.Rx, u"Document-7", &Name), STATUS_SUCCESS);
    Bytes After = Find(Alice, u"Document-7");
    const PlvDirEntry& E = Rec(After)->Entry;
    EXPECT_EQ(Str(After, E.LongName), u"Quarterly Report 2024.docx");
    std::u16string Short = Str(After, E.ShortName);
    // The short name is generated from the new long name in 8.3 form: at most 8 + 1 + 3 = 12
    // characters, with a tilde and the extension cut to three upper-case letters, so .docx becomes
    // .DOC.
    EXPECT_LE(Short.size(), 12u);
    EXPECT_NE(Short.find(u'~'), std::u16string::npos);
    EXPECT_EQ(Short.substr(Short.size() - 4), u".DOC");
    // The handles and the size must survive the rename.
    EXPECT_EQ(Str(After, E.ObjectHandle), u"Document-7");
    EXPECT_EQ(Str(After, E.ParentHandles), u"Collection-3");
    EXPECT_EQ(E.EndOfFile, 10);
    EXPECT_EQ(PlvDirentList_Rename(S(), &Alice.Rx, u"Document-8", &Name), STATUS_NO_SUCH_FILE);
}

TEST_F(DirentListTest, OfflineRootsShareTheirNodeByParentPath)
{
    PlvDirectoryCacheLevel = 1;
    // The two roots differ in name but are both of the offline type, so a record added through
    // First can be found through Second.
    TestShare First("ALICE", u"srv1", u"Offline Files", 1, PlvNetRoot_OfflineFiles);
    TestShare Second("ALICE", u"srv1", u"Offline Copy", 1, PlvNetRoot_OfflineFiles);
    ASSERT_EQ(Add(First, Doc(u"Document-7", u"", u"a.txt", 1)), STATUS_SUCCESS);
    EXPECT_FALSE(Find(Second, u"Document-7").empty());
    EntryCopy New(MakeRecord(Doc(u"Document-7", u"", u"a.txt", 77)));
    // Update matches in parent-path mode only with flag 0x1.
    EXPECT_EQ(PlvDirentList_Update(S(), &Second.Rx, u"Document-7", PLV_DIRENT_UPDATE_SIZES, New.Entry),
              STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirentList_Update(S(), &Second.Rx, u"Document-7",
                                   PLV_DIRENT_UPDATE_SIZES | PLV_DIRENT_UPDATE_PARENT_PATH, New.Entry),
              STATUS_SUCCESS);
    // Reading through First shows that the update made through Second changed the one shared
    // record and not a second copy.
    EXPECT_EQ(Rec(Find(First, u"Document-7"))->Entry.EndOfFile, 77);
}

TEST_F(DirentListTest, AddLeavesNothingBehindWhenMemoryRunsOut)
{
    EntryCopy Entry(MakeRecord(Doc(u"Document-7", u"", u"a.txt")));
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // Makes the Kth allocation fail, with K rising until Add needs fewer than K allocations and
    // succeeds. That covers each failure point without knowing their number; the limit of 50 stops
    // a loop that never succeeds.
    for (ULONG K = 1; Status == STATUS_INSUFFICIENT_RESOURCES && K < 50; K++) {
        PlvDirectoryCacheLevel = 1;
        NtTest_FailAllocationAt(K);
        Status = PlvDirentList_Add(S(), &Alice.Rx, Entry.Entry);
        // Turned off before the lookup, because Find allocates as well and its own failure would
        // look like an absent record.
        NtTest_FailAllocationAt(0);
        if (Status == STATUS_INSUFFICIENT_RESOURCES) {
            EXPECT_TRUE(Find(Alice, u"Document-7").empty()) << K;
        }
    }
    // Also fails if the loop ended at its limit or on some other error.
    EXPECT_EQ(Status, STATUS_SUCCESS);
    EXPECT_FALSE(Find(Alice, u"Document-7").empty());
}

}  // namespace
