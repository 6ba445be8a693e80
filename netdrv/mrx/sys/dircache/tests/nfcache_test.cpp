/*
 * Checks the cache of names remembered as absent, where a successful lookup means that the name is
 * known not to be there. Records are kept by user and net root and carry the folder text, so the
 * tests use several shares to show what is kept apart. Names enter through failed opens, queries
 * and reports of removed objects, and leave through removals, folder drops, user removal or a
 * listing that shows them. The fixture's calls all work on the one device state, so the records of
 * earlier steps are still there in later ones of the same test.
 */
#include "nfcache.h"

#include "dircachetest.h"

#include <vector>

namespace {

// Wraps the request-based calls so that a test can name the share, folder and file as plain text.
class NFCacheTest : public DirCacheTest {
protected:
    NTSTATUS Add(TestShare& On, const std::u16string& Folder, const std::u16string& Name)
    {
        UNICODE_STRING F = TestView(Folder), N = TestView(Name);
        return PlvNFDircache_AddFromContext(S(), &On.Rx, &F, &N);
    }
    // Asks by name alone, without a handle or a returned copy. NamingBits of 0 means that a
    // bracketed handle counts as part of the stored name.
    NTSTATUS Lookup(TestShare& On, const std::u16string& Folder, const std::u16string& Name, ULONG NamingBits = 0)
    {
        UNICODE_STRING F = TestView(Folder), N = TestView(Name);
        return PlvNFDircache_Lookup(S(), &On.Rx, NamingBits, &F, NULL, &N, NULL);
    }
    // Passes no folder, so a record from any folder of that net root can be the one removed.
    NTSTATUS Remove(TestShare& On, const std::u16string& Name)
    {
        UNICODE_STRING N = TestView(Name);
        return PlvNFDircache_RemoveFromContext(S(), &On.Rx, NULL, &N, NULL);
    }
    // Applies a listing of Count documents named "n0" ... to the request's folder.
    ULONG ApplyListing(TestShare& On, int Count)
    {
        TestListing Listing({});
        // The digit repeats after ten entries, so 100 entries carry just the names n0 to n9. The
        // threshold test needs the number of entries, not of different names. Names stay one digit
        // long for any Count.
        for (int I = 0; I < Count; I++)
            PtrVector_Add(Listing.Vector, MakeRecord(Doc(u"File-" + std::u16string(1, u'0' + I % 10), u"Collection-1",
                                                         u"n" + std::u16string(1, u'0' + I % 10))),
                          NULL);
        return PlvNFDircache_ApplyListing(S(), &On.Rx, Listing.Vector);
    }
    TestShare Share{"ALICE", u"srv"};
};

}  // namespace

// Follows a name through its whole life, then looks at a stored record. Names are compared without
// regard to letter case, and the folder has to match as well.
TEST_F(NFCacheTest, AddLookupAndRemove)
{
    ASSERT_EQ(Add(Share, u"Collection-1", u"desktop.ini"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"DESKTOP.INI"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-2", u"desktop.ini"), STATUS_NO_SUCH_FILE);
    // A name added twice is stored twice: one remove leaves it known.
    ASSERT_EQ(Add(Share, u"Collection-1", u"desktop.ini"), STATUS_SUCCESS);
    EXPECT_EQ(Remove(Share, u"desktop.ini"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"desktop.ini"), STATUS_SUCCESS);
    EXPECT_EQ(Remove(Share, u"desktop.ini"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"desktop.ini"), STATUS_NO_SUCH_FILE);
    // Both stored copies are used up by now, so a third remove has nothing to take.
    EXPECT_EQ(Remove(Share, u"desktop.ini"), STATUS_NO_SUCH_FILE);

    // A record keeps the request's depth and its time.
    Share.SetPath(u"\\Projects\\Sub\\x");
    ASSERT_EQ(Add(Share, u"Collection-1", u"x"), STATUS_SUCCESS);
    UNICODE_STRING Folder = TestView(u"Collection-1"), Name = TestView(u"x");
    PlvNFEntry* Copy = NULL;
    ASSERT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, NULL, &Name, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Copy->Depth, 2);
    EXPECT_EQ(Copy->ObjectType, 0);
    // The texts follow the 104 fixed bytes without terminators: 12 characters for "Collection-1"
    // and 1 for "x", so 104 + 26 = 130.
    EXPECT_EQ(Copy->Size, 104u + 2 * (12 + 1));
    TIME_FIELDS Added = TestFields(TestEpoch);
    EXPECT_EQ(Copy->AddedTime.Year, Added.Year);
    EXPECT_EQ(memcmp(&Copy->AddedTime, &Copy->AddedTimeCopy, sizeof(TIME_FIELDS)), 0);
    // The lookup handed out a pool copy, which belongs to the caller.
    Pool_Free(Copy);

    UNICODE_STRING Empty = {};
    // An empty handle and an empty name count as not given, and a lookup needs at least one of
    // them.
    EXPECT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, &Empty, &Empty, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvNFDircache_RemoveFromContext(S(), &Share.Rx, NULL, NULL, NULL), STATUS_INVALID_PARAMETER);
}

TEST_F(NFCacheTest, RemovedByNameAnywhereOrAsListedInItsFolder)
{
    ASSERT_EQ(Add(Share, u"Collection-1", u"a.txt"), STATUS_SUCCESS);
    ASSERT_EQ(Add(Share, u"Collection-2", u"a.txt"), STATUS_SUCCESS);
    // A remove by name takes the first record of that name, whatever its folder.
    EXPECT_EQ(Remove(Share, u"A.TXT"), STATUS_SUCCESS);
    // The Collection-2 record was added last and is the one that went, so newer records are met
    // before older ones.
    EXPECT_EQ(Lookup(Share, u"Collection-2", u"a.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"a.txt"), STATUS_SUCCESS);
    // A listed-name removal only takes records of the listed folder.
    UNICODE_STRING Other = TestView(u"Collection-3"), Own = TestView(u"Collection-1"), Name = TestView(u"a.txt");
    // The folder does not match, and the record stays for the next call to remove.
    EXPECT_EQ(PlvNFDircache_RemoveListed(S(), &Share.Rx, &Other, &Name), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvNFDircache_RemoveListed(S(), &Share.Rx, &Own, &Name), STATUS_SUCCESS);
    // The status differs from the mismatch above because the call before took the last record:
    // there is nothing left to search, not merely no match.
    EXPECT_EQ(PlvNFDircache_RemoveListed(S(), &Share.Rx, &Own, &Name), STATUS_NO_MORE_ENTRIES);

    // A Folder naming two collections matches either in the listed and
    // folder removals, only the whole text in lookups.
    ASSERT_EQ(Add(Share, u"Collection-1,Collection-2", u"b.txt"), STATUS_SUCCESS);
    UNICODE_STRING Second = TestView(u"Collection-2"), B = TestView(u"b.txt");
    EXPECT_EQ(Lookup(Share, u"Collection-2", u"b.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-1,Collection-2", u"b.txt"), STATUS_SUCCESS);
    // Collection-2 is only the second part of the stored folder text, and that is enough for a
    // listed removal.
    EXPECT_EQ(PlvNFDircache_RemoveListed(S(), &Share.Rx, &Second, &B), STATUS_SUCCESS);
    ASSERT_EQ(Add(Share, u"Collection-1,Collection-2", u"c.txt"), STATUS_SUCCESS);
    ASSERT_EQ(Add(Share, u"Collection-3", u"d.txt"), STATUS_SUCCESS);
    ULONG Count = 5;
    // Again the second part of the text is enough to drop c.txt. Count comes back as 0 although a
    // record went, so it does not tell how many were dropped.
    ASSERT_EQ(PlvNFDircache_DropFolder(S(), &Share.Rx, &Second, &Count), STATUS_SUCCESS);
    EXPECT_EQ(Count, 0u);
    EXPECT_EQ(Lookup(Share, u"Collection-1,Collection-2", u"c.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-3", u"d.txt"), STATUS_SUCCESS);
}

// Covers the other ways to reach a record: its short name, its handle, and its name without the
// bracketed handle.
TEST_F(NFCacheTest, ShortNamesAndHandles)
{
    UNICODE_STRING Folder = TestView(u"Collection-1"), Handle = TestView(u"File-9"), Long = TestView(u"Quarterly report.doc"),
                   Short = TestView(u"QUARTE~1.DOC");
    UNICODE_STRING Root = TestView(Share.Name);
    ASSERT_EQ(PlvNFDircache_Add(S(), &Share.Session, &Root, &Folder, &Handle, &Long, &Short, 1, 3), STATUS_SUCCESS);
    // A name of 12 characters finds the record by its short name, one of 13 does not.
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"quarte~1.doc"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"quarte~1.docx"), STATUS_NO_SUCH_FILE);
    // The handle alone is enough when no name is given.
    EXPECT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, &Handle, NULL, NULL), STATUS_SUCCESS);
    UNICODE_STRING Other = TestView(u"file-9");
    // Handles differ by letter case, unlike names.
    EXPECT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, &Other, NULL, NULL), STATUS_NO_SUCH_FILE);
    // A bare name finds a document recorded with its handle in brackets.
    UNICODE_STRING Bracketed = TestView(u"Memo [File-8].doc"), BracketHandle = TestView(u"File-8");
    ASSERT_EQ(PlvNFDircache_Add(S(), &Share.Session, &Root, &Folder, &BracketHandle, &Bracketed, NULL, 1, 3),
              STATUS_SUCCESS);
    // Without the naming bit the stored name is "Memo [File-8].doc" as a whole, so the bare name
    // misses; the same lookup with the bit finds it.
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"memo.doc"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"memo.doc", PLV_NAMING_HANDLES), STATUS_SUCCESS);
    // Removal by the short name.
    EXPECT_EQ(PlvNFDircache_Remove(S(), &Share.Session, &Root, NULL, &Bracketed, NULL), STATUS_SUCCESS);
    UNICODE_STRING ByShort = TestView(u"quarte~1.doc");
    EXPECT_EQ(PlvNFDircache_Remove(S(), &Share.Session, &Root, NULL, &ByShort, NULL), STATUS_SUCCESS);
    // Removal by the short name takes the whole record, so its long name is gone too.
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"Quarterly report.doc"), STATUS_NO_SUCH_FILE);
    // A short name beyond its room.
    UNICODE_STRING TooLong = TestView(u"ABCDEFGHIJKLM");
    EXPECT_EQ(PlvNFDircache_Add(S(), &Share.Session, &Root, &Folder, NULL, &Long, &TooLong, 1, 3),
              STATUS_INVALID_PARAMETER);
}

// A listing proves that its names exist, so they must leave the cache. Up to the threshold the
// listed names are removed one by one; above it the folder's records are dropped together, listed
// or not.
TEST_F(NFCacheTest, ListingsAtTheThreshold)
{
    // The listing is applied to the folder of the request, so this must be set before
    // ApplyListing.
    Share.SetFolder(u"Collection-1");
    // The two sizes used below, 100 and 101, lie on either side of this value. A changed default
    // fails here first.
    ASSERT_EQ(PlvNFDircacheThreshold, 100u);
    // 100 entries remove only the listed names.
    ASSERT_EQ(Add(Share, u"Collection-1", u"n3"), STATUS_SUCCESS);
    ASSERT_EQ(Add(Share, u"Collection-1", u"gone.txt"), STATUS_SUCCESS);
    // Of n0 to n9 only n3 is stored. It is listed ten times but can be removed once, hence 1.
    EXPECT_EQ(ApplyListing(Share, 100), 1u);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"n3"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"gone.txt"), STATUS_SUCCESS);
    // 101 drop every name of the folder.
    ASSERT_EQ(Add(Share, u"Collection-2", u"elsewhere.txt"), STATUS_SUCCESS);
    // The return value counts names removed singly, so it is 0 here even though gone.txt goes.
    EXPECT_EQ(ApplyListing(Share, 101), 0u);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"gone.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Share, u"Collection-2", u"elsewhere.txt"), STATUS_SUCCESS);
    // A listing of a node without records stops at once.
    TestShare Bob("BOB", u"srv");
    Bob.SetFolder(u"Collection-1");
    EXPECT_EQ(ApplyListing(Bob, 5), 0u);
}

// The same folder and name under another user or another net root is a separate record, for
// lookups as well as for removals.
TEST_F(NFCacheTest, UsersAndNetRootsKeepTheirOwnNames)
{
    TestShare Bob("BOB", u"srv"), AliceOther("ALICE", u"other");
    ASSERT_EQ(Add(Share, u"Collection-1", u"x.txt"), STATUS_SUCCESS);
    ASSERT_EQ(Add(AliceOther, u"Collection-1", u"x.txt"), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Bob, u"Collection-1", u"x.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Remove(Bob, u"x.txt"), STATUS_NO_SUCH_FILE);
    // Dropping a folder of one net root leaves the other net root's names.
    UNICODE_STRING Folder = TestView(u"Collection-1");
    ULONG Count;
    ASSERT_EQ(PlvNFDircache_DropFolder(S(), &Share.Rx, &Folder, &Count), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"x.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(AliceOther, u"Collection-1", u"x.txt"), STATUS_SUCCESS);
    TestShare NoMap("ALICE", u"srv", u"Home", 1, PlvNetRoot_Home, false);
    // Without a server map on the session the folder drop is refused, and no record is touched.
    EXPECT_EQ(PlvNFDircache_DropFolder(S(), &NoMap.Rx, &Folder, &Count), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(Add(Bob, u"Collection-1", u"y.txt"), STATUS_SUCCESS);
    SysuserId Alice = TestKey("ALICE");
    // Removing a user reaches all of that user's net roots: the record under AliceOther goes
    // although the folder drop on Share had spared it.
    ASSERT_EQ(PlvNFDircache_RemoveUser(S(), &Alice), STATUS_SUCCESS);
    EXPECT_EQ(Lookup(AliceOther, u"Collection-1", u"x.txt"), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Lookup(Bob, u"Collection-1", u"y.txt"), STATUS_SUCCESS);
}

// Queries take their folder from the request, change reports from the caller, and both end up in
// the same records. At the end the cache is turned off while it still holds one.
TEST_F(NFCacheTest, QueriesChangesAndTheCacheOff)
{
    Share.SetFolder(u"Collection-1");
    UNICODE_STRING Wild = TestView(u"*.txt"), Name = TestView(u"probe.txt");
    // A pattern is not a single name, so it can be neither remembered nor looked up.
    EXPECT_EQ(PlvNFDircache_AddForQuery(S(), &Share.Rx, &Wild), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvNFDircache_LookupForQuery(S(), &Share.Rx, &Wild, NULL), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PlvNFDircache_AddForQuery(S(), &Share.Rx, &Name), STATUS_SUCCESS);
    EXPECT_EQ(PlvNFDircache_LookupForQuery(S(), &Share.Rx, &Name, NULL), STATUS_SUCCESS);

    // A change report: the removed object is remembered with its handle and
    // one level below the folder's path; an appearing one leaves.
    RecordFields Removed = Doc(u"File-4", u"Collection-1", u"old.doc");
    Removed.ShortName = u"OLD.DOC";
    PlvDirEntry* Entry = MakeRecord(Removed);
    UNICODE_STRING Root = TestView(Share.Name), Folder = TestView(u"Collection-1"), Path = TestView(u"\\Projects\\x");
    // The report gives the path of the folder, "\Projects\x", which has one folder above it. The
    // object lies one level deeper, so its depth is 2.
    ASSERT_EQ(PlvNFDircache_AddFromChange(S(), &Share.Session, &Root, &Folder, &Path, Entry), STATUS_SUCCESS);
    UNICODE_STRING Handle = TestView(u"File-4");
    PlvNFEntry* Copy = NULL;
    ASSERT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, &Handle, NULL, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Copy->Depth, 2);
    // The type comes from the reported entry; records added from a request alone have type 0.
    EXPECT_EQ(Copy->ObjectType, PLV_OBJECT_TYPE_DOCUMENT);
    Pool_Free(Copy);
    // The same entry now reports the object as present, which takes back what the first report
    // stored.
    ASSERT_EQ(PlvNFDircache_RemoveFromChange(S(), &Share.Session, &Root, Entry), STATUS_SUCCESS);
    EXPECT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, &Handle, NULL, NULL), STATUS_NO_SUCH_FILE);
    Pool_Free(Entry);

    // A net-root name that cannot get a node.
    std::u16string Long(94, u'n');
    UNICODE_STRING TooLong = TestView(Long);
    EXPECT_EQ(PlvNFDircache_Add(S(), &Share.Session, &TooLong, &Folder, NULL, &Name, NULL, 0, 0),
              STATUS_BAD_NETWORK_NAME);

    // Level 0 turns the cache off. Adds say so with their status, while a lookup reports an
    // ordinary miss, although probe.txt was stored above and not removed.
    PlvDirectoryCacheLevel = 0;
    EXPECT_EQ(Add(Share, u"Collection-1", u"other.txt"), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvNFDircache_Add(S(), &Share.Session, &Root, &Folder, NULL, &Name, NULL, 0, 0), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Lookup(Share, u"Collection-1", u"probe.txt"), STATUS_NO_SUCH_FILE);
}

// Lets the first allocation fail, then the second and so on, until an add needs fewer than K and
// succeeds. This reaches each allocation in turn without the test knowing how many there are.
TEST_F(NFCacheTest, AddLeavesNothingWhenMemoryRunsOut)
{
    // BOB has no records yet, so the add starts from nothing and has to make all that it needs.
    TestShare Bob("BOB", u"srv");
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        NtTest_FailAllocationAt(K);
        Status = Add(Bob, u"Collection-1", u"a.txt");
        // Must come before the lookup, which would otherwise run with the failure still armed.
        NtTest_FailAllocationAt(0);
        // The name may be known only after a successful add; a failed one must not leave a
        // half-made record that a lookup can find.
        EXPECT_EQ(Lookup(Bob, u"Collection-1", u"a.txt") == STATUS_SUCCESS, Status == STATUS_SUCCESS);
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
        }
    }
}
