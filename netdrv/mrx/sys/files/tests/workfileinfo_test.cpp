/*
 * Checks how a work file on disk is measured against the server's copy, and how its times, sizes
 * and names reach callers. The fixture makes a real file through the driver for one user and
 * closes it; the tests then ask about it by name and parent handle. Freshness depends on the clock
 * the tests set, so the time is set before the file is made wherever it matters. Results land in
 * the fixture's shared open and FCB, which is why some tests plant values there first and look for
 * them afterwards.
 */
#include "workfileinfo.h"

#include "fshelp.h"
#include "workfile.h"
#include "entryrecord.h"
#include "workfiletest.h"

namespace {

// Fields other than these two times stay zero, so a test that needs a creation time sets it
// afterwards.
FILE_BASIC_INFORMATION Times(LONGLONG Write, LONGLONG Access)
{
    FILE_BASIC_INFORMATION Basic{};
    Basic.LastWriteTime.QuadPart = Write;
    Basic.LastAccessTime.QuadPart = Access;
    return Basic;
}

class WorkFileInfoTest : public WorkFileDiskTest {
protected:
    void SetUp() override
    {
        WorkFileDiskTest::SetUp();
        Parent = TestView(u"Collection-12");
    }
    // The work file of the request's name made through the driver, Size bytes.
    void MakeWork(ULONG Size)
    {
        UNICODE_STRING Name = Alice.PathView();
        // FILE_CREATE fails if the file is already there, so a test that calls this twice must
        // delete the file in between. A failed ASSERT returns from this helper alone; the calling
        // test goes on.
        ASSERT_EQ(PlvWorkFile_OpenEx(S(), &Alice.SrvOpen, &Name, &Alice.Open, GENERIC_READ | GENERIC_WRITE, FILE_CREATE,
                                     FILE_SYNCHRONOUS_IO_NONALERT, 0, 0, NULL),
                  STATUS_SUCCESS);
        std::string Data(Size, 'z');
        ULONG Written = 0;
        if (Size != 0) {
            ASSERT_TRUE(Filesys_Write(Alice.Open.WorkFileHandle, Data.data(), Size, &Written));
        }
        CloseWork(Alice.Open);
    }
    NTSTATUS Query(FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard)
    {
        UNICODE_STRING Name = Alice.PathView();
        return PlvWorkFile_QueryInfo(S(), &Alice.VNetRoot, &Name, &Parent, Basic, Standard);
    }
    UNICODE_STRING Parent;
};

TEST(WorkFileTimes, ThirtySecondsCountAsEqual)
{
    // The result is -1 when write and access both lie more than 30 seconds back, otherwise 0. A
    // write 31 seconds old is excused by an access 30 seconds old but not by one 31 seconds old. A
    // work file written 5 seconds after the server's copy gives 0 too, not a positive number.
    struct Row {
        LONGLONG WriteBefore, AccessBefore;  // seconds before the server's last write
        LONG Expected;
    } Rows[] = {
        {29, 100, 0}, {30, 100, 0}, {31, 100, -1}, {31, 30, 0}, {31, 31, -1}, {-5, 100, 0},
    };
    const LONGLONG Server = TestEpoch + 1000 * TestSecond;
    for (const Row& R : Rows) {
        FILE_BASIC_INFORMATION Work = Times(Server - R.WriteBefore * TestSecond,
                                                              Server - R.AccessBefore * TestSecond);
        FILE_BASIC_INFORMATION ServerInfo = Times(Server, Server);
        EXPECT_EQ(PlvWorkFile_CompareTimes(&ServerInfo, &Work), R.Expected) << R.WriteBefore << " " << R.AccessBefore;
    }
}

// The server's copy written 29, 30 and 31 seconds of test clock after the
// work file.
TEST_F(WorkFileInfoTest, FreshnessOnTheTestClock)
{
    // The clock is set before the file is made, so that the rows below count their seconds from
    // its write time.
    NtTest_SetSystemTime(TestEpoch);
    MakeWork(3);
    struct Row {
        LONGLONG Later;
        LONG Expected;
    } Rows[] = {{29, 0}, {30, 0}, {31, -1}};
    for (const Row& R : Rows) {
        NtTest_SetSystemTime(TestEpoch + R.Later * TestSecond);
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        FILE_BASIC_INFORMATION Server = Times(Now.QuadPart, Now.QuadPart);
        UNICODE_STRING Name = Alice.PathView();
        EXPECT_EQ(PlvWorkFile_IsOlderThanServer(S(), &Alice.Rx, &Name, &Parent, &Server), R.Expected) << R.Later;
    }
    // No work file: older by definition.
    UNICODE_STRING Missing = TestView(u"\\Reports\\missing.docx");
    FILE_BASIC_INFORMATION Server = Times(TestEpoch, TestEpoch);
    // The server time passed is the start of the test clock, so the -1 comes from the missing file
    // and not from a gap in time.
    EXPECT_EQ(PlvWorkFile_IsOlderThanServer(S(), &Alice.Rx, &Missing, &Parent, &Server), -1);
}

TEST_F(WorkFileInfoTest, SizesFollowTheAllocationRule)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    MakeWork(4096);
    ASSERT_EQ(Query(&Basic, &Standard), STATUS_SUCCESS);
    EXPECT_EQ(Standard.EndOfFile.QuadPart, 4096);
    // An exact multiple of the unit still gets one more: 4096 / 4096 + 1 = 2 units, or 8192 bytes.
    // The same sum gives an empty file 0 + 1 = 1 unit, the 4096 expected of the open below.
    EXPECT_EQ(Standard.AllocationSize.QuadPart, 8192);

    // An empty work file: the query keeps the file system's value, the open gets one unit.
    std::filesystem::remove(Disk("[Collection-12]report.docx"));
    MakeWork(0);
    ASSERT_EQ(Query(&Basic, &Standard), STATUS_SUCCESS);
    // This local hides the fixture's Disk() for the rest of the test, so paths from that helper
    // must be built above this line.
    FILE_STANDARD_INFORMATION Disk{};
    std::u16string Path = Work16(u"[Collection-12]report.docx");
    ASSERT_EQ(Filesys_QueryBasicInfo((PCWSTR)Path.c_str(), &Basic, &Disk), STATUS_SUCCESS);
    EXPECT_EQ(Standard.AllocationSize.QuadPart, Disk.AllocationSize.QuadPart);
    // Planted to tell kept fields from copied ones: the creation time must survive, while the last
    // write time comes from the file. The nonzero lock owner set next makes the copied attributes
    // carry the locked bit.
    Alice.Open.BasicInfo.CreationTime.QuadPart = 12345;
    Alice.Open.LockOwnerId = 7;
    UNICODE_STRING Name = Alice.PathView();
    ASSERT_EQ(PlvWorkFile_CopyInfoToOpen(S(), &Alice.Rx, &Name, &Parent, &Alice.Open), STATUS_SUCCESS);
    EXPECT_EQ(Alice.Open.StandardInfo.AllocationSize.QuadPart, 4096);
    // The copy updates the FCB header along with the open, so both show the same sizes.
    EXPECT_EQ(Alice.Fcb.Header.AllocationSize.QuadPart, 4096);
    EXPECT_EQ(Alice.Fcb.Header.FileSize.QuadPart, 0);
    EXPECT_EQ(Alice.Open.BasicInfo.CreationTime.QuadPart, 12345);
    EXPECT_EQ(Alice.Open.BasicInfo.LastWriteTime.QuadPart, Basic.LastWriteTime.QuadPart);
    EXPECT_TRUE(Alice.Open.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);

    // A failing query changes nothing.
    Alice.Open.LockOwnerId = 0;
    UNICODE_STRING Missing = TestView(u"\\Reports\\missing.docx");
    EXPECT_EQ(PlvWorkFile_CopyInfoToOpen(S(), &Alice.Rx, &Missing, &Parent, &Alice.Open),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The lock owner is zero by now, so a copy that went ahead would have dropped this bit. Its
    // presence shows that the attributes were not rewritten.
    EXPECT_TRUE(Alice.Open.BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
    // Nor can a name that leaves the folder be asked about.
    UNICODE_STRING Bad = TestView(u"\\..");
    EXPECT_EQ(PlvWorkFile_QueryInfo(S(), &Alice.VNetRoot, &Bad, &Parent, &Basic, NULL), STATUS_NO_MEMORY);
}

// A stat of every entry of a listing asks for its work file: before any
// was made, the question finds none and makes no folder on the way.
TEST_F(WorkFileInfoTest, AQueryMakesNoFolder)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    // An empty file name leaves a path ending in the folder, and parent_path() strips that empty
    // last part.
    std::filesystem::path Folder = Disk("").parent_path();
    ASSERT_FALSE(std::filesystem::exists(Folder));
    // This status stands for a missing folder. When the folder exists and just the file is
    // missing, the answer is STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(Query(&Basic, &Standard), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Folder));
    EXPECT_FALSE(std::filesystem::exists(Folder.parent_path()));

    // Once a work file was made there, the same query finds it.
    MakeWork(5);
    ASSERT_EQ(Query(&Basic, &Standard), STATUS_SUCCESS);
    EXPECT_EQ(Standard.EndOfFile.QuadPart, 5);
}

TEST_F(WorkFileInfoTest, TryOpenLeavesNothingOpen)
{
    MakeWork(1);
    // ShareAccess stays zero, so each probe asks for the file unshared and would collide with a
    // handle left by an earlier one.
    NT_CREATE_PARAMETERS Params{};
    // Synchronous I/O options require SYNCHRONIZE in the access mask, so it must stay in both
    // masks used here.
    Params.DesiredAccess = GENERIC_READ | SYNCHRONIZE;
    Params.Disposition = FILE_CREATE;
    Params.CreateOptions = FILE_SYNCHRONOUS_IO_NONALERT;
    UNICODE_STRING Name = Alice.PathView();
    EXPECT_EQ(PlvCreate_TryOpenWorkFile(S(), &Alice.VNetRoot, &Name, &Parent, &Params), STATUS_OBJECT_NAME_COLLISION);
    Params.Disposition = FILE_OPEN;
    EXPECT_EQ(PlvCreate_TryOpenWorkFile(S(), &Alice.VNetRoot, &Name, &Parent, &Params), STATUS_SUCCESS);
    // Unshared: succeeds only when no handle of the probes is left.
    Params.DesiredAccess = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE;
    EXPECT_EQ(PlvCreate_TryOpenWorkFile(S(), &Alice.VNetRoot, &Name, &Parent, &Params), STATUS_SUCCESS);
    // Repeated so that the read-write probe before it is also shown to have closed its handle.
    EXPECT_EQ(PlvCreate_TryOpenWorkFile(S(), &Alice.VNetRoot, &Name, &Parent, &Params), STATUS_SUCCESS);
}

TEST_F(WorkFileInfoTest, AnEntryFromAWorkFileIsLocalContent)
{
    MakeWork(10);
    UNICODE_STRING Name = Alice.PathView();
    PlvDirEntry* Raw = NULL;
    ASSERT_EQ(PlvCreate_EntryFromWorkFile(S(), &Alice.Rx, &Name, &Parent, &Raw), STATUS_SUCCESS);
    EntryCopy Entry(Raw);
    EXPECT_EQ(TestText(Raw, Raw->ObjectHandle), u"");
    EXPECT_EQ(TestText(Raw, Raw->ParentHandles), u"Collection-12");
    EXPECT_EQ(TestText(Raw, Raw->LongName), u"report.docx");
    EXPECT_FALSE(TestText(Raw, Raw->ShortName).empty());
    // Twelve characters is the longest 8.3 name: 8 + 1 + 3.
    EXPECT_LE(TestText(Raw, Raw->ShortName).size(), 12u);
    EXPECT_EQ(Entry->EndOfFile, 10);
    // The entry's allocation equals its 10 bytes; it is not rounded up to units as in the size
    // query.
    EXPECT_EQ(Entry->AllocationSize, 10);
    EXPECT_EQ(Entry->ObjectType, PLV_OBJECT_TYPE_DOCUMENT);
    EXPECT_EQ(Entry->PathDepth, 1);
    // The variable part is 2 bytes for each character of "Collection-12" (13) and "report.docx"
    // (11), 48 bytes in all. The empty object handle and the short name add nothing to this sum.
    EXPECT_EQ(Entry->Size, PLV_DIR_ENTRY_FOUR_STRING_SIZE + 2 * (13 + 11));
    UNICODE_STRING Missing = TestView(u"\\Reports\\missing.docx");
    // Raw still points at the first entry here, so the null check that follows shows that a
    // failing call clears its out pointer.
    EXPECT_EQ(PlvCreate_EntryFromWorkFile(S(), &Alice.Rx, &Missing, &Parent, &Raw), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Raw, nullptr);
}

TEST_F(WorkFileInfoTest, AReaderUsesAFreshWorkFileOnly)
{
    NtTest_SetSystemTime(TestEpoch);
    MakeWork(20);
    NT_CREATE_PARAMETERS Params{};
    Params.DesiredAccess = GENERIC_READ;
    Params.Disposition = FILE_OPEN;
    Params.ShareAccess = FILE_SHARE_READ;
    FILE_STANDARD_INFORMATION ServerStandard{};
    UNICODE_STRING Name = Alice.PathView();
    // A marker value: a refusal must leave it alone, so that a caller can tell "not used" from a
    // failed open.
    NTSTATUS OpenStatus = STATUS_PENDING;
    // The server's write is 31 seconds after the work file's, one past the limit; the fresh case
    // below uses 20.
    FILE_BASIC_INFORMATION Stale = Times(TestEpoch + 31 * TestSecond, 0);
    EXPECT_FALSE(PlvWorkFile_RefreshForReader(S(), &Alice.Rx, &Name, &Parent, &Params, &Stale, &ServerStandard,
                                              &Alice.Open, &OpenStatus));
    EXPECT_EQ(OpenStatus, STATUS_PENDING);
    FILE_BASIC_INFORMATION Fresh = Times(TestEpoch + 20 * TestSecond, 0);
    Fresh.CreationTime.QuadPart = 555;
    ASSERT_TRUE(PlvWorkFile_RefreshForReader(S(), &Alice.Rx, &Name, &Parent, &Params, &Fresh, &ServerStandard,
                                             &Alice.Open, &OpenStatus));
    EXPECT_EQ(OpenStatus, STATUS_SUCCESS);
    EXPECT_NE(Alice.Open.WorkFileHandle, nullptr);
    // The server sizes passed in are zero, so 20 can only have come from the work file itself.
    EXPECT_EQ(Alice.Open.StandardInfo.EndOfFile.QuadPart, 20);
    EXPECT_EQ(Alice.Fcb.Header.FileSize.QuadPart, 20);
    // The creation time is the server's, although the sizes are the work file's.
    EXPECT_EQ(Alice.Open.BasicInfo.CreationTime.QuadPart, 555);
}

}  // namespace
