// The listing snapshot: records survive the growth of the block, are found
// in any order from the cursor, and hand their texts back as stored.
#include "querysnapshot.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

UNICODE_STRING View(const std::u16string& Text)
{
    return {(USHORT)(Text.size() * 2), (USHORT)(Text.size() * 2), (PWCH)Text.data()};
}
std::u16string Text(const UNICODE_STRING& S) { return std::u16string(S.Buffer, S.Length / 2); }

struct Row {
    std::u16string Long, Short, Handle, Title;
};

class QuerySnapshotTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        PlvQuerySnapshot_Free(Snapshot);
        PlvRootTest::TearDown();
    }
    void Add(const Row& R, LONGLONG Size)
    {
        PlvSnapshotFields F{};
        F.EndOfFile = Size;
        F.AllocationSize = Size * 2;
        F.Attributes = FILE_ATTRIBUTE_ARCHIVE | (R.Title.empty() ? 0 : PLV_SNAPSHOT_HAS_TITLE);
        F.CreationTime = Size + 1;
        F.LastAccessTime = Size + 2;
        F.LastWriteTime = Size + 3;
        F.ChangeTime = Size + 4;
        F.LongName = View(R.Long);
        F.ShortName = View(R.Short);
        F.ObjectHandle = View(R.Handle);
        F.Title = View(R.Title);
        ASSERT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_Append(&Snapshot, &F));
    }
    void ExpectRecord(LONG Index, const Row& R)
    {
        PlvSnapshotRecord* Record = PlvQuerySnapshot_Find(Snapshot, Index);
        ASSERT_NE(nullptr, Record);
        PlvDirInfoSource S;
        PlvSnapshotRecord_GetSource(Record, &S);
        EXPECT_EQ((ULONG)Index, S.Index);
        EXPECT_EQ(Index, S.EndOfFile);
        EXPECT_EQ(2 * Index, S.AllocationSize);
        EXPECT_EQ(Index + 3, S.LastWriteTime);
        EXPECT_EQ(Index + 4, S.ChangeTime);
        EXPECT_EQ(R.Long, Text(S.LongName)) << "record " << Index;
        EXPECT_EQ(R.Short, Text(S.ShortName));
        EXPECT_EQ(R.Handle, Text(S.ObjectHandle));
        EXPECT_EQ(R.Title, Text(S.Title));
        EXPECT_EQ(0u, Record->RecordSize % 8);
    }

    PlvQuerySnapshot* Snapshot = nullptr;
};

// Names of every length up to a long one, some with a Title, well past the
// first block: each record reads back as it went in, in paging order and
// when a restart or an index goes back.
TEST_F(QuerySnapshotTest, RecordsSurviveGrowthAndAreFoundInAnyOrder)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_New(&Snapshot));
    EXPECT_EQ(PLV_SNAPSHOT_INITIAL_CAPACITY, Snapshot->Capacity);
    std::vector<Row> Rows;
    for (int I = 0; I < 700; I++) {
        Row R{std::u16string(1 + I % 200, u'a' + I % 26), u"S" + std::u16string(I % 12, u'1'),
              u"File-" + std::u16string(I % 70, u'9'), I % 3 == 0 ? u"Title " + std::u16string(I % 50, u't') : u""};
        Rows.push_back(R);
        Add(R, I);
    }
    EXPECT_EQ(700, Snapshot->Count);
    EXPECT_GT(Snapshot->Capacity, PLV_SNAPSHOT_INITIAL_CAPACITY);
    EXPECT_EQ(0u, Snapshot->Capacity % PLV_SNAPSHOT_INITIAL_CAPACITY);
    for (LONG I = 0; I < 700; I++)
        ExpectRecord(I, Rows[I]);
    for (LONG I : {0, 699, 350, 349, 351, 1, 698})
        ExpectRecord(I, Rows[I]);
    EXPECT_EQ(nullptr, PlvQuerySnapshot_Find(Snapshot, 700));
    EXPECT_EQ(nullptr, PlvQuerySnapshot_Find(Snapshot, -1));
}

// Room reserved for records of names of every length, with and without a
// Title, takes them all without moving the block; room already there, or
// more than a snapshot may hold, leaves it as it was.
TEST_F(QuerySnapshotTest, ReservedRoomTakesTheRecordsInPlace)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_New(&Snapshot));
    std::vector<Row> Rows;
    ULONGLONG NameBytes = 0;
    for (int I = 0; I < 500; I++) {
        Row R{std::u16string(1 + I % 255, u'a' + I % 26), u"S", u"File-" + std::u16string(I % 9, u'7'),
              I % 2 == 0 ? std::u16string(1 + I % 37, u't') : u""};
        NameBytes += (R.Long.size() + R.Title.size()) * sizeof(WCHAR);
        Rows.push_back(R);
    }
    ASSERT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_Reserve(&Snapshot, (ULONG)Rows.size(), NameBytes));
    const PlvQuerySnapshot* Reserved = Snapshot;
    ULONG Capacity = Snapshot->Capacity;
    EXPECT_EQ(0u, Capacity % PLV_SNAPSHOT_INITIAL_CAPACITY);
    for (int I = 0; I < 500; I++)
        Add(Rows[I], I);
    EXPECT_EQ(Reserved, Snapshot);
    EXPECT_EQ(Capacity, Snapshot->Capacity);
    for (LONG I = 0; I < 500; I++)
        ExpectRecord(I, Rows[I]);

    EXPECT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_Reserve(&Snapshot, 0, Capacity - Snapshot->Used));
    EXPECT_EQ(Reserved, Snapshot);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, PlvQuerySnapshot_Reserve(&Snapshot, MAXULONG, 0));
    EXPECT_EQ(Reserved, Snapshot);
    EXPECT_EQ(Capacity, Snapshot->Capacity);
    EXPECT_EQ(500, Snapshot->Count);
}

// Texts longer than their fixed fields are cut to the field.
TEST_F(QuerySnapshotTest, LongHandleAndShortNameAreCutToTheirFields)
{
    ASSERT_EQ(STATUS_SUCCESS, PlvQuerySnapshot_New(&Snapshot));
    std::u16string Handle(100, u'h'), Short(20, u's');
    Add({u"name", Short, Handle, u""}, 0);
    PlvDirInfoSource S;
    PlvSnapshotRecord_GetSource(PlvQuerySnapshot_Find(Snapshot, 0), &S);
    EXPECT_EQ(Handle.substr(0, PLV_SNAPSHOT_HANDLE_CHARS), Text(S.ObjectHandle));
    EXPECT_EQ(Short.substr(0, PLV_SNAPSHOT_SHORT_CHARS), Text(S.ShortName));
    EXPECT_EQ(u"name", Text(S.LongName));
}

}  // namespace
