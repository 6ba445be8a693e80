// "PLVEAINFO1" of an open in a local folder without a cached entry: the
// .dirent record answers while it is at most a minute old.
#include "eas.h"

#include "dircachetest.h"
#include "localstoretest.h"

#include "direntlist.h"
#include "objhandle.h"
#include "sysuser.h"

namespace {

// One .dirent record for Q1.doc is queried on both sides of the age limit by moving the test
// clock. SetUp gives the callback what it works from: the global device, the user alice, and an
// open of the local-folder kind whose handle matches the record. Query plays the caller, handing
// over a named buffer and returning the record written into it. TearDown empties the lists and
// resets the global before the base class goes.
class EaDirentTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        AddTestUser(S(), Root(), u"alice");
        PlvDirectoryCacheLevel = 2;
        Share.SetPath(u"\\Inbox\\Q1.doc");
        std::u16string(u"File-20").copy(Share.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        Share.Open.OpenKind = PlvOpenKind_LocalFolder;
    }
    void TearDown() override
    {
        PlvDirentList_Clear(S());
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    PlvEaInfo1 Query()
    {
        std::vector<UCHAR> Buffer(100, 0);
        // The name follows the 8-byte header and is copied without a terminator.
        memcpy(Buffer.data() + 8, "PLVEAINFO1", 10);
        Share.Rx.Info.Buffer = Buffer.data();
        Share.Rx.Info.LengthRemaining = (LONG)Buffer.size();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxQueryEaInfo(&Share.Rx));
        // The record takes 72 of the 100 bytes, which leaves 28.
        EXPECT_EQ(28, Share.Rx.Info.LengthRemaining);
        PlvEaInfo1 Record;
        memcpy(&Record, Buffer.data(), sizeof Record);
        return Record;
    }

    TestShare Share{"ALICE", u"srv", u"Submission Boxes", 1, PlvNetRoot_SubmissionBoxes};
};

}  // namespace

TEST_F(EaDirentTest, DirentRecordAnswersWhileFresh)
{
    RecordFields Row;
    Row.Handle = u"File-20";
    Row.LongName = u"Q1.doc";
    Row.Attributes = FILE_ATTRIBUTE_READONLY;
    Row.EndOfFile = 1234;
    Row.Version = 3;
    EntryCopy Entry(MakeRecord(Row));
    Entry.Entry->OwnerId = 9;
    Entry.Entry->LockOwnerId = 4;
    ASSERT_EQ(STATUS_SUCCESS, PlvDirentList_Add(S(), &Share.Rx, Entry.Entry));

    // 59 seconds is just inside the limit; the 2 added later make 61, just past it.
    NtTest_AdvanceClock(59 * TestSecond);
    PlvEaInfo1 Fresh = Query();
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_READONLY, Fresh.Attributes);
    EXPECT_EQ(1234, Fresh.FileSize);
    EXPECT_EQ(9u, Fresh.OwnerId);
    EXPECT_EQ(4u, Fresh.LockOwnerId);
    EXPECT_EQ(3, Fresh.Version);
    EXPECT_EQ(TestEpoch, Fresh.LastWriteTime);

    // Stale, and no server to ask: only the object key is answered.
    NtTest_AdvanceClock(2 * TestSecond);
    PlvEaInfo1 Stale = Query();
    PlvHandleNumber Key;
    // The key comes from the handle text alone, so it can be answered without any record.
    ASSERT_TRUE(HandleType_Lookup(u"File-20", &Key));
    EXPECT_EQ(Key.ObjectNumber, Stale.ObjectNumber);
    EXPECT_EQ(0u, Stale.Attributes);
    EXPECT_EQ(0, Stale.FileSize);
    EXPECT_EQ(0u, Stale.OwnerId);
}
