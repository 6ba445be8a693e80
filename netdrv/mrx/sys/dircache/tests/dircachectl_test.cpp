/*
 * Tests the calls that list, age, change and remove the entries of a user's directory cache. The
 * tests fill the cache through the base fixture's Store, make a call, and check the packed output
 * bytes or the entry that Find returns. EntryList and PathList turn those bytes into Listed
 * records, and FsRecord builds the change records for the update, add and remove calls. The child
 * and path listings name a share by map index, so the fixture registers Alice's share first.
 * PlvDirectoryCacheLevel is state shared with the cache code, and tests set it before the calls
 * whose answer depends on it.
 */
#include "dircachectl.h"

#include "entryrecord.h"

#include "dircachetest.h"

#include <string>
#include <vector>

namespace {

// One record of an entry list or path list as the caller reads it.
struct Listed {
    USHORT Size;
    // Kept with its flag bits, so the tests compare it with a position OR-ed with
    // PLV_CACHECTL_INDEX_MORE or PLV_CACHECTL_INDEX_PARTIAL.
    USHORT Index;
    std::string Handle;  // entry lists: UTF-8 ObjectHandle
    std::u16string PathHandle, PathLong;
};

// Copies the two bytes because a record may start at an odd offset: after a first record of 129
// bytes the second one does. The caller must make sure that At + 2 lies within Out.
USHORT U16(const std::vector<UCHAR>& Out, size_t At)
{
    USHORT Value;
    memcpy(&Value, Out.data() + At, 2);
    return Value;
}

// Entry records up to the u16 0 that ends the list, the announcement of a
// record that did not fit included (its Size and Index only).
std::vector<Listed> EntryList(const std::vector<UCHAR>& Out, ULONG Information)
{
    std::vector<Listed> Records;
    size_t At = 0;
    // Size and Index take four bytes, so the walk ends when fewer are left of the Information
    // bytes the call reported. Behind them may be nothing but the caller's 0xCC filling.
    while (At + 4 <= Information) {
        Listed R{U16(Out, At), U16(Out, At + 2), "", u"", u""};
        if (R.Size == 0) {
            // The plain end mark, Size 0 and Index 0, is not returned, so a list of five entries
            // gives five records. An empty record with an Index is returned, because it carries an
            // answer of its own.
            if (R.Index != 0)
                Records.push_back(R);
            break;
        }
        Records.push_back(R);
        // The more bit marks an announcement only if the record also reaches past the output. With
        // Information 262 and a record of 129 announced at 258, 258 + 129 + 4 = 391 is too much,
        // so only its head exists and its Handle must not be read.
        if ((R.Index & PLV_CACHECTL_INDEX_MORE) != 0 && At + R.Size + 4 > Information)
            break;
        Records.back().Handle = (const char*)Out.data() + At + PLV_ENTRY_INFO_HEAD;
        At += R.Size;
    }
    return Records;
}

// Walks from element to element by Size and returns the closing element of Size 0 too, so a path
// of four objects gives five records. It takes no length to stop at, so it may only be used on the
// output of a call that succeeded.
std::vector<Listed> PathList(const std::vector<UCHAR>& Out)
{
    std::vector<Listed> Elements;
    for (size_t At = 0;; ) {
        PlvPathElement Head;
        // Copies a whole head even at the closing element, for which Information counts only four
        // bytes. The buffer therefore needs room for a full head behind the last object.
        memcpy(&Head, Out.data() + At, sizeof Head);
        Listed R{Head.Size, Head.Index, "", u"", u""};
        if (Head.Size != 0) {
            const char16_t* Area = (const char16_t*)(Out.data() + At + sizeof Head);
            // Offsets count characters from the end of the head, because Area is a char16_t
            // pointer, while Length counts bytes and is halved.
            R.PathHandle.assign(Area + Head.ObjectHandle.Offset, Head.ObjectHandle.Length / 2);
            R.PathLong.assign(Area + Head.LongName.Offset, Head.LongName.Length / 2);
        }
        Elements.push_back(R);
        if (Head.Size == 0)
            return Elements;
        At += Head.Size;
    }
}

// A CACHEFSPATH record as senders make it: zeroed, Size 424 + 2 x the long
// name's characters.
struct FsRecord {
    std::vector<UCHAR> Bytes;
    // Handle and Parents are copied into fixed fields without a length check, so they must be
    // short enough for them. The zeroed bytes behind the text end it. Values that a test does not
    // set stay 0.
    FsRecord(const std::u16string& Handle, const std::u16string& Parents, const std::u16string& Long, ULONG Flags,
             USHORT Type = PLV_OBJECT_TYPE_DOCUMENT, const char* Owner = "ALICE")
        : Bytes(sizeof(PlvCacheFsPathRecord) + Long.size() * 2, 0)
    {
        R()->Size = (ULONG)Bytes.size();
        // Added to whatever flags a test passes, so the tests name only the flags they are about.
        R()->Flags = Flags | PLV_FSPATH_SENDER;
        R()->SysuserId = TestKey(Owner);
        R()->ObjectType = Type;
        memcpy(R()->ParentHandles, Parents.data(), Parents.size() * 2);
        memcpy(R()->ObjectHandle, Handle.data(), Handle.size() * 2);
        memcpy(R()->LongName, Long.data(), Long.size() * 2);
    }
    // Works out the pointer from Bytes at each call, so it still fits after the record has been
    // copied.
    PlvCacheFsPathRecord* R() { return (PlvCacheFsPathRecord*)Bytes.data(); }
};

class DirCacheControlTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        // Must come first, since S() is handed to ServerMap_Add right after it. If adding the map
        // fails, the ASSERT ends SetUp and googletest does not run the test body.
        DirCacheTest::SetUp();
        ULONG Result;
        ASSERT_EQ(ServerMap_Add(S(), TRUE, &Share.Map, 0x1000000, &Result), STATUS_SUCCESS);
    }
    NTSTATUS ListChildren(const char16_t* Parent, SHORT Start, ULONG OutLength, std::vector<UCHAR>* Out,
                          ULONG* Information, ULONG MapIndex = 1)
    {
        // The buffer is eight bytes longer than the length the call is told. Filled with 0xCC,
        // those bytes show a write past OutLength, which ExpectGuard looks for.
        Out->assign(OutLength + 8, 0xCC);
        return PlvDirectoryCache_ListChildrenInfo(S(), &Alice, MapIndex, Parent, Start, FALSE, OutLength,
                                                  OutLength ? Out->data() : NULL, Information);
    }
    NTSTATUS ListPath(const char16_t* Handle, ULONG OutLength, std::vector<UCHAR>* Out, ULONG* Information)
    {
        Out->assign(OutLength + 8, 0xCC);
        return PlvDirectoryCache_ListPathElements(S(), &Alice, 1, Handle, FALSE, OutLength, Out->data(),
                                                  Information);
    }
    // Guard bytes behind the output are never written.
    static void ExpectGuard(const std::vector<UCHAR>& Out, ULONG OutLength)
    {
        for (size_t I = OutLength; I < Out.size(); I++)
            EXPECT_EQ(Out[I], 0xCC) << I;
    }

    TestShare Share{"ALICE", u"srv"};
    // The key that listings and expiry calls pass as the user. It is made from the same name as
    // the owner of Share, so they reach the entries stored there.
    SysuserId Alice = TestKey("ALICE");
    // Built from Share.Name, so Share has to stay declared above it: members are initialized in
    // the order of their declaration.
    UNICODE_STRING Home = TestView(Share.Name);
};

// The PlvEntryInfo size of the test documents: 101 + "Document-1N",
// "Collection-1" and "N.doc" in UTF-8.
constexpr ULONG DocInfoSize = 101 + 11 + 12 + 5;

}  // namespace

TEST_F(DirCacheControlTest, ChildrenListedPageByPage)
{
    // Both collections are stored as entries of their own, so Collection-2 is a known parent
    // without children, while Collection-9 below is not known at all and gives
    // STATUS_NO_SUCH_FILE.
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Full", 5), Folder(u"Collection-2", u"", u"Empty")}),
              STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"0.doc"), Doc(u"Document-11", u"Collection-1", u"1.doc"),
                     Doc(u"Document-12", u"Collection-1", u"2.doc"), Doc(u"Document-13", u"Collection-1", u"3.doc"),
                     Doc(u"Document-14", u"Collection-1", u"4.doc")}),
              STATUS_SUCCESS);
    std::vector<UCHAR> Out;
    ULONG Information = 99;
    // Everything fits: five records at their positions, then the u16 0.
    ASSERT_EQ(ListChildren(u"Collection-1", 0, 1024, &Out, &Information), STATUS_SUCCESS);
    std::vector<Listed> All = EntryList(Out, Information);
    ASSERT_EQ(All.size(), 5u);
    // Five records of 101 + 11 + 12 + 5 = 129 bytes and four for the end mark make 649.
    EXPECT_EQ(Information, 5 * DocInfoSize + 4);
    for (const Listed& R : All)
        EXPECT_EQ(R.Size, DocInfoSize);
    EXPECT_EQ(U16(Out, 5 * DocInfoSize), 0);

    // Room for two: the third announces its Size with the more bit, and the
    // first record says the list is partial.
    ULONG Two = 2 * DocInfoSize + 4;
    ASSERT_EQ(ListChildren(u"Collection-1", 0, Two, &Out, &Information), STATUS_SUCCESS);
    // 2 x 129 + 4 = 262: two whole records and the four bytes of the announcement fill the buffer
    // exactly.
    EXPECT_EQ(Information, Two);
    std::vector<Listed> Page = EntryList(Out, Information);
    ASSERT_EQ(Page.size(), 3u);
    EXPECT_EQ(Page[0].Handle, All[0].Handle);
    EXPECT_EQ(Page[0].Index, All[0].Index | PLV_CACHECTL_INDEX_PARTIAL);
    // Only the first record carries the partial bit; the second keeps its plain position.
    EXPECT_EQ(Page[1].Index, All[1].Index);
    EXPECT_EQ(Page[2].Size, DocInfoSize);
    EXPECT_EQ(Page[2].Index, All[2].Index | PLV_CACHECTL_INDEX_MORE);
    ExpectGuard(Out, Two);

    // The caller asks again from the announced position.
    ASSERT_EQ(ListChildren(u"Collection-1", (SHORT)All[2].Index, 1024, &Out, &Information), STATUS_SUCCESS);
    std::vector<Listed> Rest = EntryList(Out, Information);
    // The start position is that of the announced record itself, so nothing is skipped or sent
    // twice: positions 2, 3 and 4 come back.
    ASSERT_EQ(Rest.size(), 3u);
    EXPECT_EQ(Rest[0].Handle, All[2].Handle);
    EXPECT_EQ(Rest[2].Handle, All[4].Handle);

    // A cached parent without cached children: one empty record.
    ASSERT_EQ(ListChildren(u"Collection-2", 0, 64, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 4u);
    EXPECT_EQ(U16(Out, 0), 0);
    EXPECT_EQ(U16(Out, 2), PLV_CACHECTL_INDEX_MORE);

    struct Case {
        const char16_t* Parent;
        ULONG OutLength, MapIndex;
        NTSTATUS Status;
    } Cases[] = {
        {u"Collection-9", 64, 1, STATUS_NO_SUCH_FILE},
        {u"Collection-1", 3, 1, STATUS_INVALID_PARAMETER},
        {u"Collection-1", 64, 2, STATUS_INVALID_PARAMETER},
        // Not even the first record fits: it is announced alone.
        {u"Collection-1", 4, 1, STATUS_SUCCESS},
    };
    // The checks after the loop read what the last case left in Out, so the case with four bytes
    // of room has to stay last.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.OutLength);
        EXPECT_EQ(ListChildren(C.Parent, 0, C.OutLength, &Out, &Information, C.MapIndex), C.Status);
        ExpectGuard(Out, C.OutLength);
    }
    EXPECT_EQ(U16(Out, 0), DocInfoSize);
    // The announced record is also the first one, so it carries both the more and the partial bit.
    EXPECT_EQ(U16(Out, 2), All[0].Index | PLV_CACHECTL_INDEX_MORE | PLV_CACHECTL_INDEX_PARTIAL);
}

TEST_F(DirCacheControlTest, UserEntriesFromAStartPosition)
{
    std::vector<UCHAR> Out(512, 0xCC);
    ULONG Information = 99;
    EXPECT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Alice, 0, 500, Out.data(), &Information), STATUS_NO_SUCH_FILE);
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"0.doc"), Doc(u"Document-11", u"Collection-1", u"1.doc"),
                     Doc(u"Document-12", u"Collection-1", u"2.doc")}),
              STATUS_SUCCESS);
    // Start 1 leaves out the record at position 0, and the others keep their positions in the
    // whole list instead of being numbered anew.
    ASSERT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Alice, 1, 500, Out.data(), &Information), STATUS_SUCCESS);
    std::vector<Listed> Listing = EntryList(Out, Information);
    ASSERT_EQ(Listing.size(), 2u);
    EXPECT_EQ(Listing[0].Index, 1);
    EXPECT_EQ(Listing[1].Index, 2);
    // The record that does not fit is announced with Index 0xFFFF.
    ASSERT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Alice, 0, DocInfoSize + 4, Out.data(), &Information),
              STATUS_SUCCESS);
    // One record of 129 bytes and four for the announcement make 133. The announcement stands at
    // offset 129, where the next record would begin.
    EXPECT_EQ(Information, DocInfoSize + 4);
    EXPECT_EQ(U16(Out, DocInfoSize), DocInfoSize);
    EXPECT_EQ(U16(Out, DocInfoSize + 2), PLV_CACHECTL_INDEX_USER_MORE);
    // The three entries have positions 0 to 2, so start 3 is just past the end. It gets the same
    // status as a user without entries, not an empty list.
    EXPECT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Alice, 3, 500, Out.data(), &Information), STATUS_NO_SUCH_FILE);
    SysuserId Bob = TestKey("BOB");
    EXPECT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Bob, 0, 500, Out.data(), &Information), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheControlTest, PathOfAnObjectUpItsCachedCollections)
{
    // Stored from the leaf upwards, so that the first listing climbs to Collection-2 and finds its
    // parent Collection-1 missing.
    ASSERT_EQ(Store(Share, u"Collection-3", {Doc(u"Document-4", u"Collection-3", u"leaf.doc")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-2", {Folder(u"Collection-3", u"Collection-2", u"C")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1", {Folder(u"Collection-2", u"Collection-1", u"B")}), STATUS_SUCCESS);
    std::vector<UCHAR> Out;
    ULONG Information = 99;
    // The top collection is not cached yet: three elements, marked partial.
    ASSERT_EQ(ListPath(u"Document-4", 512, &Out, &Information), STATUS_SUCCESS);
    std::vector<Listed> Partial = PathList(Out);
    ASSERT_EQ(Partial.size(), 4u);
    EXPECT_EQ(Partial[0].Index, 0 | PLV_CACHECTL_INDEX_PARTIAL);
    EXPECT_EQ(Partial[2].PathHandle, u"Collection-2");
    // The closing element has Size 0 and counts on in Index, so its position is also the number of
    // elements before it, here 3.
    EXPECT_EQ(Partial[3].Index, 3 | PLV_CACHECTL_INDEX_MORE);

    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"A")}), STATUS_SUCCESS);
    ASSERT_EQ(ListPath(u"Document-4", 512, &Out, &Information), STATUS_SUCCESS);
    std::vector<Listed> Whole = PathList(Out);
    ASSERT_EQ(Whole.size(), 5u);
    const char16_t* Handles[] = {u"Document-4", u"Collection-3", u"Collection-2", u"Collection-1"};
    const char16_t* Names[] = {u"leaf.doc", u"C", u"B", u"A"};
    // Sums the sizes to check Information. The document takes 24 + 2 x 18 = 60 bytes and each
    // collection 24 + 2 x 13 = 50, so the sum is 210, and four bytes for the closing element make
    // 214.
    ULONG Bytes = 0;
    for (USHORT I = 0; I < 4; I++) {
        EXPECT_EQ(Whole[I].Index, I);
        EXPECT_EQ(Whole[I].PathHandle, Handles[I]);
        EXPECT_EQ(Whole[I].PathLong, Names[I]);
        Bytes += Whole[I].Size;
    }
    // Size = 24 + the three strings' bytes; the stored short names are empty.
    EXPECT_EQ(Whole[0].Size, 24u + 2 * (10 + 8));
    EXPECT_EQ(Whole[4].Size, 0);
    EXPECT_EQ(Whole[4].Index, 4 | PLV_CACHECTL_INDEX_MORE);
    EXPECT_EQ(Information, Bytes + 4);

    // An element that does not fit fails the call.
    EXPECT_EQ(ListPath(u"Document-4", Whole[0].Size + 3, &Out, &Information), STATUS_BUFFER_TOO_SMALL);
    // The 63 bytes offered hold the first element of 60 but not four more behind it. Unlike the
    // entry lists, a path is not cut short and announced: the call fails and sets Information to
    // 0.
    EXPECT_EQ(Information, 0u);
    ExpectGuard(Out, Whole[0].Size + 3);
    EXPECT_EQ(ListPath(u"Document-99", 512, &Out, &Information), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(ListPath(u"Document-4", 3, &Out, &Information), STATUS_INVALID_PARAMETER);

    // An object whose own parent is not cached names it by its text.
    ASSERT_EQ(Store(Share, u"Collection-9", {Doc(u"Document-50", u"Collection-9", u"x.doc")}), STATUS_SUCCESS);
    ASSERT_EQ(ListPath(u"Document-50", 512, &Out, &Information), STATUS_SUCCESS);
    std::vector<Listed> Orphan = PathList(Out);
    ASSERT_EQ(Orphan.size(), 3u);
    EXPECT_EQ(Orphan[0].Index, 0 | PLV_CACHECTL_INDEX_PARTIAL);
    EXPECT_EQ(Orphan[1].Index, 1);
    // Only the document's own parent is named in this way. In the first listing the missing
    // Collection-1 stood further up and got no element.
    EXPECT_EQ(Orphan[1].PathHandle, u"Collection-9");
    EXPECT_EQ(Orphan[1].PathLong, u"");
    // 24 + 2 x 12 = 48: only the handle takes room, since the names are unknown.
    EXPECT_EQ(Orphan[1].Size, 24u + 2 * 12);
    EXPECT_EQ(Orphan[2].Index, 2 | PLV_CACHECTL_INDEX_MORE);
}

TEST_F(DirCacheControlTest, ExpirePassDropsAgedChildrenAndAgesTheirFolder)
{
    PlvDirectoryCacheLevel = 3;
    RecordFields Old = Doc(u"Document-10", u"Collection-1", u"old.doc");
    // One second past the 7200 seconds after which a child is dropped. The entry of 60 seconds is
    // well inside that limit.
    Old.Stamp = TestEpoch - 7201 * TestSecond;
    RecordFields Young = Doc(u"Document-11", u"Collection-1", u"young.doc");
    Young.Stamp = TestEpoch - 60 * TestSecond;
    RecordFields Elsewhere = Doc(u"Document-20", u"Collection-2", u"other.doc");
    // As old as the entry that gets dropped, so it is the parent alone that saves it in the pass
    // over Collection-1.
    Elsewhere.Stamp = Old.Stamp;
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"A")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1", {Old, Young}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-2", {Elsewhere}), STATUS_SUCCESS);

    EXPECT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 2, u"Collection-1", FALSE), STATUS_INVALID_PARAMETER);
    PlvDirectoryCacheLevel = 4;
    EXPECT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 1, u"Collection-1", FALSE), STATUS_NO_MORE_ENTRIES);
    // The call at level 4 returned before dropping anything, so the aged child is still there for
    // the pass at level 3.
    EXPECT_TRUE(EntryCopy(Find(Share, u"Document-10")));
    PlvDirectoryCacheLevel = 3;
    ASSERT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 1, u"Collection-1", FALSE), STATUS_SUCCESS);
    EXPECT_FALSE(EntryCopy(Find(Share, u"Document-10")));
    EXPECT_TRUE(EntryCopy(Find(Share, u"Document-11")));
    EXPECT_TRUE(EntryCopy(Find(Share, u"Document-20")));  // another parent
    // The folder's own entry stays, but its stamp is set back to 7200 seconds before the present,
    // the edge of the limit. The check allows five seconds for the running clock.
    EntryCopy Parent(Find(Share, u"Collection-1"));
    ASSERT_TRUE(Parent);
    // The clock runs on from the epoch the fixture set.
    EXPECT_NEAR((double)Parent->CacheStamp, (double)(TestEpoch - 7200 * TestSecond), 5.0 * TestSecond);
    // The young child is still cached, so this status means that no child was old enough, not that
    // the parent is unknown.
    EXPECT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 1, u"Collection-1", FALSE), STATUS_NO_SUCH_FILE);
    // Without a map the key's first folder is meant.
    ASSERT_EQ(PlvDirectoryCache_ExpireUser(S(), &Alice, 0, u"Collection-2", FALSE), STATUS_SUCCESS);
    // Collection-2 was never stored as an entry itself, so a pass succeeds without a folder entry
    // to age.
    EXPECT_FALSE(EntryCopy(Find(Share, u"Document-20")));
    SysuserId Bob = TestKey("BOB");
    EXPECT_EQ(PlvDirectoryCache_ExpireUser(S(), &Bob, 0, u"Collection-1", FALSE), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheControlTest, FsPathAtLevelTwoOnlyRemoves)
{
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    PlvDirectoryCacheLevel = 2;
    // These flags would change the attributes at level 3, so the unchanged attributes below show
    // that the refused update did nothing.
    FsRecord Lock(u"Document-10", u"Collection-1", u"a.doc", PLV_FSPATH_ATTRIBUTES | PLV_FSPATH_LOCKED_BY_SENDER);
    EXPECT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Lock.R()), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirectoryCache_AddFromFsPath(S(), &Home, Lock.R()), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(EntryCopy(Find(Share, u"Document-10"))->Attributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(PlvDirectoryCache_RemoveFromFsPath(S(), &Home, Lock.R()), STATUS_SUCCESS);
    EXPECT_FALSE(EntryCopy(Find(Share, u"Document-10")));
    // Removing an entry that is already gone counts as success, so a change record may arrive
    // twice.
    EXPECT_EQ(PlvDirectoryCache_RemoveFromFsPath(S(), &Home, Lock.R()), STATUS_SUCCESS);
}

TEST_F(DirCacheControlTest, FsPathUpdatesWhatItsFlagsSay)
{
    PlvDirectoryCacheLevel = 3;
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc", 5000)}), STATUS_SUCCESS);
    EntryCopy Before(Find(Share, u"Document-10"));
    ASSERT_TRUE(Before);
    // The test clock goes on from the time set, so an update stamps that time or a little after it.
    const LONGLONG Later = TestEpoch + 60 * TestSecond;
    // Moves the clock a minute past the epoch, so that a time stamped by an update differs from
    // one taken when the entry was stored.
    NtTest_SetSystemTime(Later);
    // Each flag alone changes its field; the first of them decides.
    struct Case {
        const char* Name;
        ULONG Flags;
        ULONG Attributes, OwnerId, ModifierId;
        USHORT ParentCount;
        SHORT Version;
    } Cases[] = {
        {"lock", PLV_FSPATH_ATTRIBUTES | PLV_FSPATH_LOCKED_BY_SENDER, 0x1000080, 0, 0, 1, 1},
        {"hidden wins", PLV_FSPATH_ATTRIBUTES | PLV_FSPATH_LOCKED_BY_SENDER | PLV_FSPATH_HIDDEN, 0x4000002, 0, 0, 1,
         1},
        {"plain document", PLV_FSPATH_ATTRIBUTES, 0x1, 0, 0, 1, 1},
        {"owner first", PLV_FSPATH_OWNER | PLV_FSPATH_ATTRIBUTES, 0x1, 7, 0, 1, 1},
        {"modifier", PLV_FSPATH_MODIFIED_TOO, 0x1, 7, 8, 1, 1},
        {"parent count", PLV_FSPATH_PARENT_COUNT, 0x1, 7, 8, 3, 1},
        {"version none", PLV_FSPATH_VERSION, 0x1, 7, 8, 3, -1},
        {"version value", PLV_FSPATH_VERSION | PLV_FSPATH_VERSION_VALUE, 0x1, 7, 8, 3, 42},
    };
    // The cases build on each other and must keep their order: each changes the entry the one
    // before it left. OwnerId becomes 7 in "owner first" and is still expected as 7 in the later
    // rows.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FsRecord Change(u"Document-10", u"Collection-1", u"a.doc", C.Flags);
        // The same values go into each record, so it is the flags alone that decide which of them
        // reach the entry. EndOfFile 99 must not arrive in any case.
        Change.R()->OwnerId = 7;
        Change.R()->ModifierId = 8;
        Change.R()->ParentCount = 3;
        Change.R()->Version = 42;
        Change.R()->EndOfFile = 99;
        Change.R()->PathDepth = Before->PathDepth;
        ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Change.R()), STATUS_SUCCESS);
        EntryCopy After(Find(Share, u"Document-10"));
        EXPECT_EQ(After->Attributes, C.Attributes);
        EXPECT_EQ(After->OwnerId, C.OwnerId);
        EXPECT_EQ(After->ModifierId, C.ModifierId);
        EXPECT_EQ(After->ParentCount, C.ParentCount);
        EXPECT_EQ(After->Version, C.Version);
        // Only a full record brings the size.
        EXPECT_EQ(After->EndOfFile, 5000);
        EXPECT_EQ(After->Size, Before->Size);
        // An update clears CacheStamp and notes its time in LastAccessTime instead.
        EXPECT_EQ(After->CacheStamp, 0);
        TIME_FIELDS Accessed = After->LastAccessTime;
        LARGE_INTEGER Stamp = {};
        ASSERT_TRUE(RtlTimeFieldsToTime(&Accessed, &Stamp));
        // TIME_FIELDS keeps whole milliseconds, so Later must be a whole number of them, or a
        // stamp taken at once would convert back to less than Later.
        EXPECT_GE(Stamp.QuadPart, Later);
        EXPECT_LT(Stamp.QuadPart, Later + 60 * TestSecond);
    }
    // A full record sets every field; a folder type makes it a directory.
    FsRecord Full(u"Document-10", u"Collection-1", u"a.doc", PLV_FSPATH_FULL);
    Full.R()->EndOfFile = 4096;
    Full.R()->LockOwnerId = 12;
    Full.R()->CreationTime = TestEpoch - 100 * TestSecond;
    Full.R()->LastWriteTime = TestEpoch - 10 * TestSecond;
    ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Full.R()), STATUS_SUCCESS);
    EntryCopy Whole(Find(Share, u"Document-10"));
    EXPECT_EQ(Whole->EndOfFile, 4096);
    EXPECT_EQ(Whole->AllocationSize, 8192);
    EXPECT_EQ(Whole->LockOwnerId, 12u);
    // The 42 comes from the last case of the loop. The record holds 0 here, so a version copied
    // without its flag would show.
    EXPECT_EQ(Whole->Version, 42);  // unchanged without a version flag
    TIME_FIELDS Written = TestFields(TestEpoch - 10 * TestSecond), Created = TestFields(TestEpoch - 100 * TestSecond);
    // Comparing the bytes works because TIME_FIELDS is made of 16-bit fields without padding. The
    // weekday has to agree as well.
    EXPECT_EQ(memcmp(&Whole->LastWriteTime, &Written, sizeof Written), 0);
    EXPECT_EQ(memcmp(&Whole->CreationTime, &Created, sizeof Created), 0);

    FsRecord Missing(u"Document-77", u"Collection-1", u"b.doc", PLV_FSPATH_ATTRIBUTES);
    EXPECT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Missing.R()), STATUS_NO_SUCH_FILE);
    // The path is Alice's, but the record carries Bob's key. The user comes from the record, so
    // her entry is not found.
    FsRecord Bobs(u"Document-10", u"Collection-1", u"a.doc", PLV_FSPATH_ATTRIBUTES, PLV_OBJECT_TYPE_DOCUMENT, "BOB");
    EXPECT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Bobs.R()), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheControlTest, FsPathRenamesInPlaceOrRebuilds)
{
    PlvDirectoryCacheLevel = 3;
    RecordFields A = Doc(u"Document-10", u"Collection-1", u"a.doc"), B = Doc(u"Document-11", u"Collection-1", u"b.doc");
    A.ShortName = u"A.DOC";
    B.ShortName = u"B.DOC";
    ASSERT_EQ(Store(Share, u"Collection-1", {A, B}), STATUS_SUCCESS);
    std::vector<UCHAR> Out(1024);
    ULONG Information;
    // Returns the handles in list order, which shows whether an entry kept its place. It uses
    // EXPECT because the googletest ASSERT macros need a function that returns void.
    auto Order = [&]() {
        EXPECT_EQ(PlvDirectoryCache_ListUserEntries(S(), &Alice, 0, 1000, Out.data(), &Information), STATUS_SUCCESS);
        std::vector<std::string> Handles;
        for (const Listed& R : EntryList(Out, Information))
            Handles.push_back(R.Handle);
        return Handles;
    };
    std::vector<std::string> Start = Order();
    ASSERT_EQ(Start.size(), 2u);
    // Takes the entry at the end of the list, whichever it is, because a move to the head would
    // not show on one that is there already.
    std::string Tail = Start[1];
    // Widens byte by byte, which is right only for ASCII handles such as these.
    std::u16string TailHandle(Tail.begin(), Tail.end());
    EntryCopy Before(Find(Share, TailHandle));

    // The same length: written in place, the entry keeps its block and place.
    FsRecord Same(TailHandle, u"Collection-1", u"c.doc", PLV_FSPATH_ATTRIBUTES);
    ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Same.R()), STATUS_SUCCESS);
    EntryCopy InPlace(Find(Share, TailHandle));
    EXPECT_EQ(TestText(InPlace.Entry, InPlace->LongName), u"c.doc");
    // The short name is made anew from the long one, here by upper case, and is not left as the
    // stored A.DOC or B.DOC.
    EXPECT_EQ(TestText(InPlace.Entry, InPlace->ShortName), u"C.DOC");
    EXPECT_EQ(InPlace->Size, Before->Size);
    EXPECT_EQ(Order(), Start);

    // Another length: a new block at the head with the new names.
    FsRecord Longer(TailHandle, u"Collection-1", u"much longer.doc", PLV_FSPATH_ATTRIBUTES);
    ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Longer.R()), STATUS_SUCCESS);
    EntryCopy Rebuilt(Find(Share, TailHandle));
    EXPECT_EQ(TestText(Rebuilt.Entry, Rebuilt->LongName), u"much longer.doc");
    EXPECT_NE(TestText(Rebuilt.Entry, Rebuilt->ShortName), u"C.DOC");
    // "much longer.doc" has 15 characters and "c.doc" has 5, so the long name alone accounts for
    // the 20 bytes.
    EXPECT_EQ(Rebuilt->Size, Before->Size + 20);
    EXPECT_EQ(Rebuilt->Attributes, 0x1u);
    EXPECT_EQ(Order(), (std::vector<std::string>{Tail, Start[0]}));

    // A move to a parent of another length rebuilds; an empty parents text
    // in the record keeps the entry's.
    FsRecord Moved(TailHandle, u"Collection-100", u"much longer.doc", PLV_FSPATH_ATTRIBUTES);
    ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Moved.R()), STATUS_SUCCESS);
    FsRecord Kept(TailHandle, u"", u"much longer.doc", PLV_FSPATH_ATTRIBUTES);
    ASSERT_EQ(PlvDirectoryCache_UpdateFromFsPath(S(), &Home, Kept.R()), STATUS_SUCCESS);
    EntryCopy Moving(Find(Share, TailHandle));
    // Collection-100 came with the move before. The last record had no parents text and did not
    // clear it.
    EXPECT_EQ(TestText(Moving.Entry, Moving->ParentHandles), u"Collection-100");
}

TEST_F(DirCacheControlTest, FsPathAddsAndRemoves)
{
    PlvDirectoryCacheLevel = 3;
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"A", 1)}), STATUS_SUCCESS);
    // Added to the existing folder: a locked document, hidden does not count.
    FsRecord Doc(u"Document-10", u"Collection-1", u"new.doc",
                 PLV_FSPATH_ATTRIBUTES | PLV_FSPATH_LOCKED_BY_SENDER | PLV_FSPATH_HIDDEN);
    // The variable Doc hides the helper Doc from here to the end of this test, so further
    // documents must be built as FsRecord.
    Doc.R()->PathDepth = 1;
    ASSERT_EQ(PlvDirectoryCache_AddFromFsPath(S(), &Home, Doc.R()), STATUS_SUCCESS);
    EntryCopy Added(Find(Share, u"Document-10"));
    ASSERT_TRUE(Added);
    // The same three flags gave 0x4000002 in an update. When adding, the lock decides the
    // attributes.
    EXPECT_EQ(Added->Attributes, 0x1000080u);
    EXPECT_EQ(Added->PathDepth, 1);
    EXPECT_EQ(TestText(Added.Entry, Added->LongName), u"new.doc");
    EXPECT_EQ(TestText(Added.Entry, Added->ShortName), u"NEW.DOC");
    // A full record brings its values.
    FsRecord Full(u"Collection-20", u"Collection-1", u"Sub", PLV_FSPATH_FULL | PLV_FSPATH_VERSION_VALUE,
                  PLV_OBJECT_TYPE_COLLECTION);
    Full.R()->Version = 3;
    Full.R()->OwnerId = 9;
    ASSERT_EQ(PlvDirectoryCache_AddFromFsPath(S(), &Home, Full.R()), STATUS_SUCCESS);
    EntryCopy Sub(Find(Share, u"Collection-20"));
    // FILE_ATTRIBUTE_NORMAL 0x80 with FILE_ATTRIBUTE_DIRECTORY 0x10, which comes from the
    // collection type of the record.
    EXPECT_EQ(Sub->Attributes, 0x90u);
    EXPECT_EQ(Sub->OwnerId, 9u);
    EXPECT_EQ(Sub->Version, 3);

    // A folder that is not cached is made for the record's user.
    TestShare Other("ALICE", u"other");
    UNICODE_STRING OtherHome = TestView(Other.Name);
    ASSERT_EQ(PlvDirectoryCache_AddFromFsPath(S(), &OtherHome, Doc.R()), STATUS_SUCCESS);
    // The path gives only the share. The user is taken from the key in the record, so one record
    // can be used for both shares.
    EXPECT_TRUE(EntryCopy(Find(Other, u"Document-10")));
    // 5 + 90 + 5 = 100 characters. TooLong is made from this string, so it has to live until the
    // call is over.
    std::u16string Long = u"\\PLV@" + std::u16string(90, u's') + u"\\Home";
    UNICODE_STRING TooLong = TestView(Long);
    EXPECT_EQ(PlvDirectoryCache_AddFromFsPath(S(), &TooLong, Doc.R()), STATUS_BAD_NETWORK_NAME);

    // Removing counts one member less in the parent, never below 0.
    ASSERT_EQ(PlvDirectoryCache_RemoveFromFsPath(S(), &Home, Doc.R()), STATUS_SUCCESS);
    EXPECT_FALSE(EntryCopy(Find(Share, u"Document-10")));
    // The count started at 1, and the two adds did not raise it, or 2 would be left here instead
    // of 0.
    EXPECT_EQ(EntryCopy(Find(Share, u"Collection-1"))->AllocationSize, 0);
    ASSERT_EQ(PlvDirectoryCache_RemoveFromFsPath(S(), &Home, Full.R()), STATUS_SUCCESS);
    EXPECT_EQ(EntryCopy(Find(Share, u"Collection-1"))->AllocationSize, 0);
    EXPECT_TRUE(EntryCopy(Find(Other, u"Document-10")));
}

TEST_F(DirCacheControlTest, RemoveFoldersOfOneMapAndUser)
{
    // Each differs from Share in one point, the server name or the user, so the checks below show
    // that both must match for a folder to be removed.
    TestShare Other("ALICE", u"other"), Bobs("BOB", u"srv");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"A")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Other, u"", {Folder(u"Collection-1", u"", u"A")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Bobs, u"", {Folder(u"Collection-1", u"", u"A")}), STATUS_SUCCESS);
    // Share was made with the name "srv" in lower case, so this also checks that the path is
    // matched without regard to case.
    std::u16string Upper = u"\\PLV@SRV\\HOME";
    UNICODE_STRING Path = TestView(Upper);
    ASSERT_EQ(PlvDirectoryCache_RemoveFolders(S(), &Path, &Alice), STATUS_SUCCESS);
    EXPECT_FALSE(EntryCopy(Find(Share, u"Collection-1")));
    EXPECT_TRUE(EntryCopy(Find(Other, u"Collection-1")));
    EXPECT_TRUE(EntryCopy(Find(Bobs, u"Collection-1")));
}
