/*
 * Drives the directory cache through its public calls on a test device state and a test clock.
 * Most tests fill the cache with Store, which replaces a collection's children by a listing, then
 * read it back by name, by handle, or as a list of children. The shares carry a user, a server and
 * a map, so that owner keys and folder names can be varied one at a time. Expiry tests move the
 * clock, and the last test makes chosen allocations fail. Order matters within a test, since a
 * later listing changes the counts, stamps and children that the earlier ones left.
 */
#include "plvdircache.h"

#include "dircache.h"
#include "entryrecord.h"
#include "textutil.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <vector>

namespace {

// The handles of a folder's children in the order GetChildren gives them.
std::vector<std::u16string> Children(PlvDeviceState* State, TestShare& Share, const std::u16string& Parent)
{
    std::vector<std::u16string> Handles;
    UNICODE_STRING View = TestView(Parent);
    PtrVector* Vector = NULL;
    // A failure and a collection without children both give an empty list here; in neither case is
    // there a vector to delete.
    if (PlvDirectoryCache_GetChildrenForContext(State, &Share.Rx, &View, &Vector) != STATUS_SUCCESS)
        return Handles;
    for (LONG I = 0; I < Vector->Count; I++) {
        const PlvDirEntry* Entry = (const PlvDirEntry*)Vector->Items[I];
        Handles.push_back(TestText(Entry, Entry->ObjectHandle));
    }
    // The handles were copied into strings of their own above, so the vector can go before they
    // are returned.
    PtrVector_Delete(&Vector);
    return Handles;
}

// Ignores the status, because a count of 0 is itself reported as a failure. The start value 99
// shows up in a test if the call leaves the count unwritten.
ULONG Count(PlvDeviceState* State, TestShare& Share, const std::u16string& Parent)
{
    UNICODE_STRING View = TestView(Parent);
    ULONG N = 99;
    PlvDirectoryCache_CountChildren(State, &Share.Rx, &View, &N);
    return N;
}

}  // namespace

// Both users have the same net-root name, which the first assertion makes sure of, so the owner
// key alone can keep their folders apart. Without that assertion the misses could come from
// different names.
TEST_F(DirCacheTest, TwoUsersWithSameNamedMapsNeverShareAHit)
{
    TestShare Alice("ALICE", u"srv"), Bob("BOB", u"srv");
    ASSERT_EQ(Alice.Name, Bob.Name);
    ASSERT_EQ(Store(Alice, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"alice.doc")}), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"alice.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    // A lookup by handle must miss as well; it takes another route than the lookup by name.
    EXPECT_FALSE(EntryCopy(Find(Bob, u"Document-10")));

    // Bob's own listing of the same collection goes to his own folder.
    ASSERT_EQ(Store(Bob, u"Collection-1", {Doc(u"Document-20", u"Collection-1", u"bob.doc")}), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"bob.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"bob.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_SUCCESS);
    EXPECT_EQ(Children(S(), Alice, u"Collection-1"), std::vector<std::u16string>{u"Document-10"});
    EXPECT_EQ(Children(S(), Bob, u"Collection-1"), std::vector<std::u16string>{u"Document-20"});

    // A folder cached for a session without server map has an empty key:
    // it answers no user, and no user's folder answers it.
    TestShare Anonymous("", u"srv", u"Home", 1, PlvNetRoot_Home, false);
    // The last argument of the share, false, leaves out the server map, and the owner key comes
    // from there. Storing still works, in a folder under the empty key.
    ASSERT_EQ(Store(Anonymous, u"Collection-1", {Doc(u"Document-30", u"Collection-1", u"none.doc")}), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Anonymous, u"Collection-1", u"none.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Anonymous, u"Collection-1", u"alice.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"none.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"none.doc"), STATUS_OBJECT_NAME_NOT_FOUND);

    // Removing a user through the users layer's hook drops that user's folders only.
    DirCache_SetHooks();
    // The three checks after the removal cover the removed key, another user's key and the empty
    // key: the first misses, the other two still hit.
    SysuserId Key = TestKey("ALICE");
    EXPECT_EQ(PlvDirectoryCache_RemoveUser(S(), &Key), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"bob.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Anonymous, u"Collection-1", u"none.doc"), STATUS_SUCCESS);
}

// The entry is stored before the level drops to 0, so each failure below comes from the level and
// not from an empty cache. The statuses differ by operation: some answer like a plain miss, others
// say that the operation is not implemented, and callers can tell these apart.
TEST_F(DirCacheTest, LookupsWithTheCacheOff)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    PlvDirectoryCacheLevel = 0;
    UNICODE_STRING Parent = TestView(u"Collection-1"), Handle = TestView(u"Document-10"), Name = TestView(u"a.doc");
    UNICODE_STRING Folder = TestView(Share.Name);
    PlvDirEntry* Copy = NULL;
    PtrVector* Vector = NULL;
    // Starts at 5 so that the 0 expected below must have been written by the failing call.
    ULONG N = 5;
    OwnedU Path;
    PlvEntryValues Values;
    PlvEntryTimes Times;
    PlvHandleNumber Number = {10, 3};
    EXPECT_EQ(PlvDirectoryCache_FindChildEntry(S(), &Share.Rx, 0, &Parent, &Name, 0, NULL, NULL), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirectoryCache_FindEntryForContext(S(), &Share.Rx, &Handle, FALSE, &Copy), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_FindEntryInFolder(S(), &Share.Session, &Folder, &Handle, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_FindEntryUnderParent(S(), &Share.Session, &Folder, &Parent, &Handle, FALSE, NULL),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirectoryCache_FindEntryUnderParentForContext(S(), &Share.Rx, &Parent, &Handle, FALSE, NULL),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirectoryCache_FindByHandle(S(), 1, &Share.Map.SysuserId, &Number, FALSE, NULL), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_GetEntryInfo(S(), &Share.Session, &Folder, &Handle, NULL, &Values), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_GetTimes(S(), &Share.Rx, &Handle, 0, &Times), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_GetChildren(S(), &Share.Session, &Folder, &Parent, &Vector), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_GetChildrenForContext(S(), &Share.Rx, &Parent, &Vector), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_CountChildren(S(), &Share.Rx, &Parent, &N), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(N, 0u);
    EXPECT_EQ(PlvDirectoryCache_BuildLocalPath(S(), &Share.Session, &Folder, &Parent, &Handle, FALSE, &Path.S),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvDirectoryCache_BuildLocalPathForContext(S(), &Share.Rx, &Parent, &Handle, FALSE, &Path.S),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_FALSE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &Handle, FALSE, 3600));
    // Stores do nothing.
    EXPECT_EQ(Store(Share, u"Collection-1", {}), STATUS_NOT_IMPLEMENTED);
    // The EA answer still comes from what is cached.
    PlvEntryInfo* Info = NULL;
    ASSERT_EQ(PlvDirectoryCache_GetEaInfo(S(), &Share.Rx, &Handle, &Info), STATUS_SUCCESS);
    // 100 is the size the Doc helper gave the record when it was stored; the level change did not
    // empty the cache.
    EXPECT_EQ(Info->EndOfFile, 100);
    Pool_Free(Info);
}

// Follows one collection through three listings: three records, then two of which one is new, then
// none. Its own entry sits in the root listing and has to follow each time.
TEST_F(DirCacheTest, ListingReplacesWhatTheCollectionHeld)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects", 5)}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc"),
                     Folder(u"Collection-12", u"Collection-1", u"Sub")}),
              STATUS_SUCCESS);
    // Oldest first, as listed; the collection counts its listing.
    EXPECT_EQ(Children(S(), Share, u"Collection-1"),
              (std::vector<std::u16string>{u"Document-10", u"Document-11", u"Collection-12"}));
    EntryCopy Own(Find(Share, u"Collection-1"));
    ASSERT_TRUE(Own);
    // For a directory AllocationSize holds the member count. The 3 records listed replace the 5
    // that the folder's own record brought along.
    EXPECT_EQ(Own->AllocationSize, 3);
    EntryCopy Stored(Find(Share, u"Document-10"));
    EXPECT_EQ(Stored->PathDepth, 0);  // the depth of "\a"

    // The same listing twice keeps one copy of each; what is not listed again goes.
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-13", u"Collection-1", u"c.doc")},
                    0, u"\\a\\b"),
              STATUS_SUCCESS);
    // Document-11 and Collection-12 are not in the second listing and go. New children enter at
    // the head and GetChildren reads from the oldest, so the answer has the order of the listing.
    EXPECT_EQ(Children(S(), Share, u"Collection-1"), (std::vector<std::u16string>{u"Document-10", u"Document-13"}));
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"b.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EntryCopy Deeper(Find(Share, u"Document-13"));
    // The depth follows the path given with the listing: "\a" gave 0 above, "\a\b" gives 1.
    EXPECT_EQ(Deeper->PathDepth, 1);

    // An empty listing empties the collection and counts 0.
    ASSERT_EQ(Store(Share, u"Collection-1", {}), STATUS_SUCCESS);
    EXPECT_TRUE(Children(S(), Share, u"Collection-1").empty());
    // The collection's entry lies in the root directory, not among its own children, so emptying
    // the collection leaves it in place with count 0.
    EntryCopy Empty(Find(Share, u"Collection-1"));
    EXPECT_EQ(Empty->AllocationSize, 0);
    EXPECT_EQ(Empty->CacheStamp, 0);
}

// Each case stores a record and lists it again with both times at 10 s after the epoch. In the
// first case the access time of 300 s is later than the write and survives; in the others the new
// 10 s stand.
TEST_F(DirCacheTest, ReListingKeepsALaterAccessTime)
{
    TestShare Share("ALICE", u"srv");
    const struct {
        const char16_t* Handle;
        const char* What;
        USHORT Type;
        LONGLONG Write, Access;
        bool Kept;
    } Cases[] = {
        {u"Document-10", "read after its last write", PLV_OBJECT_TYPE_DOCUMENT, TestEpoch, TestEpoch + 300 * TestSecond, true},
        {u"Document-11", "times equal", PLV_OBJECT_TYPE_DOCUMENT, TestEpoch, TestEpoch, false},
        {u"Document-12", "access before write", PLV_OBJECT_TYPE_DOCUMENT, TestEpoch, TestEpoch - 300 * TestSecond, false},
        {u"URL-13", "not a document", PLV_OBJECT_TYPE_URL, TestEpoch, TestEpoch + 300 * TestSecond, false},
    };
    for (const auto& Case : Cases) {
        RecordFields First = Doc(Case.Handle, u"Collection-1", u"a.doc");
        First.Type = Case.Type;
        First.LastWrite = Case.Write;
        First.LastAccess = Case.Access;
        ASSERT_EQ(Store(Share, u"Collection-1", {First}), STATUS_SUCCESS);
        RecordFields Again = First;
        // Both times of the new record are equal, so an access time of 300 s found afterwards can
        // only come from the old copy.
        Again.LastAccess = TestEpoch + 10 * TestSecond;
        Again.LastWrite = TestEpoch + 10 * TestSecond;
        ASSERT_EQ(Store(Share, u"Collection-1", {Again}), STATUS_SUCCESS);
        EntryCopy Entry(Find(Share, Case.Handle));
        ASSERT_TRUE(Entry);
        TIME_FIELDS Expected = TestFields(Case.Kept ? Case.Access : Again.LastAccess);
        EXPECT_EQ(memcmp(&Entry->LastAccessTime, &Expected, sizeof Expected), 0) << Case.What;
        // The write time comes from the new record even where the access time is kept.
        TIME_FIELDS Written = TestFields(Again.LastWrite);
        EXPECT_EQ(memcmp(&Entry->LastWriteTime, &Written, sizeof Written), 0) << Case.What;
        // The cases share one collection. Each first store clears out the entry of the case
        // before, so one child is left.
        EXPECT_EQ(Children(S(), Share, u"Collection-1").size(), 1u) << Case.What;
    }
}

// The two ways to ask for a parent differ: a lookup by name compares the whole ParentHandles text,
// while counting, listing and replacing go by membership of one handle in it.
TEST_F(DirCacheTest, MultiParentEntry)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1,Collection-2", u"shared.doc"),
                     Doc(u"Document-11", u"Collection-1", u"own.doc")}),
              STATUS_SUCCESS);
    // Found by its name in neither collection: the whole text is compared.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"shared.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-2", u"shared.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    // The joined text is what ParentHandles holds, so it is the folder text that finds the entry
    // by name.
    EXPECT_EQ(FindChild(Share, u"Collection-1,Collection-2", u"shared.doc"), STATUS_SUCCESS);
    // Counted and listed as a child of each: membership.
    EXPECT_EQ(Count(S(), Share, u"Collection-1"), 2u);
    // Document-10 counts for Collection-2 although no listing of Collection-2 was ever stored.
    EXPECT_EQ(Count(S(), Share, u"Collection-2"), 1u);
    EXPECT_EQ(Children(S(), Share, u"Collection-2"), std::vector<std::u16string>{u"Document-10"});
    // A re-listing of one parent takes the entry out, a member of it.
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-11", u"Collection-1", u"own.doc")}), STATUS_SUCCESS);
    // One record serves both parents, so taking it out for Collection-1 also takes it from
    // Collection-2, which was not listed again.
    EXPECT_EQ(Count(S(), Share, u"Collection-2"), 0u);
}

// Covers the limit of 12 characters for short names, the attribute mask and the handle returned as
// ANSI text. "QUARTE~1.DOC" has exactly 12 characters and is the longest form that still reaches
// the short name.
TEST_F(DirCacheTest, NamesAndShortNames)
{
    TestShare Share("ALICE", u"srv");
    RecordFields Twelve = Doc(u"Document-10", u"Collection-1", u"Quarterly report.docx");
    Twelve.ShortName = u"QUARTE~1.DOC";
    RecordFields Thirteen = Doc(u"Document-11", u"Collection-1", u"Budget plan 2024.xlsx");
    Thirteen.ShortName = u"BUDGETP~1.XLS";  // as a server may send it: 13 characters
    RecordFields Hidden = Doc(u"Document-12", u"Collection-1", u"Notes.txt");
    Hidden.Attributes = FILE_ATTRIBUTE_HIDDEN;
    ASSERT_EQ(Store(Share, u"Collection-1", {Twelve, Thirteen, Hidden}), STATUS_SUCCESS);
    std::u16string Handle;
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"quarte~1.doc", 0, &Handle), STATUS_SUCCESS);
    EXPECT_EQ(Handle, u"Document-10");
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"QUARTERLY REPORT.DOCX"), STATUS_SUCCESS);
    // A name of 13 characters is compared with the long name only.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"BUDGETP~1.XLS"), STATUS_OBJECT_NAME_NOT_FOUND);
    // The short name matches, but the entry has another parent, so the name alone is not enough.
    EXPECT_EQ(FindChild(Share, u"Collection-2", u"quarte~1.doc"), STATUS_OBJECT_NAME_NOT_FOUND);

    // The attribute mask and the ANSI handle.
    UNICODE_STRING Parent = TestView(u"Collection-1"), Name = TestView(u"notes.txt");
    OwnedA Ansi;
    // The entry has the hidden bit and no directory bit, so this mask shares nothing with it; the
    // hidden mask in the next call does. A mask of 0, as in the other tests, filters nothing.
    EXPECT_EQ(PlvDirectoryCache_FindChildEntry(S(), &Share.Rx, 0, &Parent, &Name, FILE_ATTRIBUTE_DIRECTORY, NULL, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PlvDirectoryCache_FindChildEntry(S(), &Share.Rx, 0, &Parent, &Name, FILE_ATTRIBUTE_HIDDEN, &Ansi.S, NULL),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(Ansi.S), "Document-12");
}

// The long name "Report [Document-10].doc" answers to "report.doc": the bracketed handle and the
// blank before it drop out and the extension stays. This needs the naming bits, so the first
// lookup without them misses.
TEST_F(DirCacheTest, BareNamesFindHandleBearingDocuments)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"Report [Document-10].doc"),
                     Folder(u"Collection-11", u"Collection-1", u"Plans [Collection-11]")}),
              STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"report.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"report.doc", PLV_NAMING_HANDLES), STATUS_SUCCESS);
    // Folder names only with the folder bit.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"Plans", PLV_NAMING_HANDLES), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"Plans", PLV_NAMING_HANDLES | PLV_NAMING_FOLDER_HANDLES),
              STATUS_SUCCESS);
    // A name that carries a handle itself is compared as it is.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"Report [Document-10].doc", PLV_NAMING_HANDLES), STATUS_SUCCESS);
    // The text outside the brackets is the same, but a name with a handle in it is not reduced to
    // its bare form, so a wrong handle is a miss.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"Report [Document-99].doc", PLV_NAMING_HANDLES),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// A stamp is expired when the limit is strictly less than its age. With an age of 9.999 s a limit
// of 10 s holds and one of 9 s does not; with 10.001 s the limit of 10 s is exceeded too.
TEST_F(DirCacheTest, ExpiryAtTheBoundarySecond)
{
    TestShare Share("ALICE", u"srv");
    // One millisecond in clock ticks, enough to land on either side of a whole second.
    const LONGLONG Ms = TestSecond / 1000;
    const struct {
        LONGLONG Age;
        ULONG Seconds;
        bool Expired;
    } Cases[] = {
        {10 * TestSecond - Ms, 10, false},
        {10 * TestSecond - Ms, 9, true},
        {10 * TestSecond + Ms, 10, true},
        {3600 * TestSecond - Ms, PLV_DEFAULT_DIR_SLOW_EXPIRY, false},
        {3600 * TestSecond + Ms, PLV_DEFAULT_DIR_SLOW_EXPIRY, true},
    };
    for (const auto& Case : Cases) {
        // Taken from the current time in each round, so the age is the one in the table.
        LONGLONG Stamp = Time_Now() - Case.Age;
        EXPECT_EQ(PlvDirectoryCache_StampExpired(Stamp, Case.Seconds) != 0, Case.Expired) << Case.Age << " " << Case.Seconds;
    }
    // A stamp of 0 never ages.
    EXPECT_EQ(PlvDirectoryCache_StampAge(0), 0);
    // With a limit of 0 s an old stamp would be expired at once; stamp 0 is exempt whatever the
    // limit.
    EXPECT_FALSE(PlvDirectoryCache_StampExpired(0, 0));

    // Sub-collections of a listing stored with the stamp flag start aging then;
    // without it they keep what the records carry.
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Folder(u"Collection-11", u"Collection-1", u"Sub"), Doc(u"Document-12", u"Collection-1", u"a.doc")},
                    PLV_DIRCACHE_STORE_STAMP_FOLDERS),
              STATUS_SUCCESS);
    UNICODE_STRING Sub = TestView(u"Collection-11"), DocHandle = TestView(u"Document-12");
    EXPECT_TRUE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &Sub, FALSE, PLV_DEFAULT_DIR_SLOW_EXPIRY));
    // The listing was stamped at the store. This brings its age to 3599.9 s, still within the
    // limit of 3600; the next step of 0.2 s brings it to 3600.1 s and over.
    NtTest_AdvanceClock(3600 * TestSecond - 100 * Ms);
    EXPECT_TRUE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &Sub, FALSE, PLV_DEFAULT_DIR_SLOW_EXPIRY));
    NtTest_AdvanceClock(200 * Ms);
    EXPECT_FALSE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &Sub, FALSE, PLV_DEFAULT_DIR_SLOW_EXPIRY));
    // The store flag stamps directories only. The document kept stamp 0 and does not expire with
    // the folder beside it.
    EXPECT_TRUE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &DocHandle, FALSE, PLV_DEFAULT_DIR_SLOW_EXPIRY));
    // The freshness tests answer from level 3 on.
    PlvDirectoryCacheLevel = 2;
    // The document was fresh a moment ago, so FALSE comes from the level. Callers read it as not
    // fresh and go on to the server.
    EXPECT_FALSE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &DocHandle, FALSE, PLV_DEFAULT_DIR_SLOW_EXPIRY));

    PlvDirectoryCacheLevel = 5;
    ASSERT_EQ(Store(Share, u"Collection-1", {Folder(u"Collection-11", u"Collection-1", u"Sub")}), STATUS_SUCCESS);
    // The new listing came without the flag and replaced the stamped copy. Its stamp is 0, so it
    // passes even a limit of 0 s.
    EXPECT_TRUE(PlvDirectoryCache_IsEntryFresh(S(), &Share.Rx, &Sub, FALSE, 0));
}

// A listing is complete when the folder's entry is fresh and its member count equals the number of
// cached children. The steps break these conditions one after another: no children, a wrong count,
// an expired entry.
TEST_F(DirCacheTest, ListingCompleteness)
{
    TestShare Share("ALICE", u"srv");
    UNICODE_STRING Handle = TestView(u"Collection-1");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects")}), STATUS_SUCCESS);
    // No cached child.
    EXPECT_FALSE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 10));
    // Storing the two records also sets the folder's member count to 2, which makes the count and
    // the children agree.
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc")}),
              STATUS_SUCCESS);
    EXPECT_TRUE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 10));

    // The member count of three with two cached children.
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects", 3)}), STATUS_SUCCESS);
    // Listing the root again replaced the entry of Collection-1 but not the children below it: the
    // count says 3, the cache holds 2.
    EXPECT_FALSE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 10));

    // Storing the listing again counts it; an aging folder entry expires.
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc")}),
              STATUS_SUCCESS);
    EXPECT_TRUE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 10));
    // The count of 2 is right this time, so only the age can decide. The stamp is 11 s old: too
    // old for a limit of 10 s, fresh for one of 12 s.
    RecordFields Aging = Folder(u"Collection-1", u"", u"Projects", 2);
    Aging.Stamp = Time_Now() - 11 * TestSecond;
    ASSERT_EQ(Store(Share, u"", {Aging}), STATUS_SUCCESS);
    EXPECT_FALSE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 10));
    EXPECT_TRUE(PlvDirectoryCache_IsListingComplete(S(), &Share.Rx, &Handle, 12));

    // A folder added on its own counts no members until it is listed.
    TestShare Other("BOB", u"srv");
    PlvDirEntry* Record = MakeRecord(Folder(u"Collection-5", u"", u"Single", 7));
    ASSERT_EQ(PlvDirectoryCache_AddEntry(S(), &Other.Rx, Record), STATUS_SUCCESS);
    // The cache took a copy and the record remains the test's to free; the lookup after this reads
    // the copy.
    Pool_Free(Record);
    EntryCopy Added(Find(Other, u"Collection-5"));
    ASSERT_TRUE(Added);
    // The 7 members in the record are dropped. Kept, they would claim a listing that was never
    // stored.
    EXPECT_EQ(Added->AllocationSize, 0);
    // 176 bytes of fixed part, then 12 characters for "Collection-5" and 6 for "Single" at 2 bytes
    // each: 212. The empty ParentHandles adds nothing.
    EXPECT_EQ(Added->Size, 176u + 2 * (12 + 6));
    UNICODE_STRING Single = TestView(u"Collection-5");
    EXPECT_FALSE(PlvDirectoryCache_IsListingComplete(S(), &Other.Rx, &Single, 10));
}

// Fills the fields that AddEntry drops and some that it keeps, so that the copy shows both.
TEST_F(DirCacheTest, SingleEntryCopy)
{
    TestShare Share("ALICE", u"srv");
    RecordFields Row = Doc(u"Document-10", u"Collection-1", u"a.doc", 4096);
    Row.Attributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_WEB_CHECKOUTS | PLV_ATTRIBUTE_LOCKED;
    Row.Title = u"The title";
    Row.ShortName = u"A.DOC";
    Row.Stamp = 99;
    PlvDirEntry* Record = MakeRecord(Row);
    // Not 0, as is the stamp of 99 above, so that the zeros found in the copy prove a reset.
    Record->ParentCount = 4;
    Record->LockOwnerId = 3;
    ASSERT_EQ(PlvDirectoryCache_AddEntry(S(), &Share.Rx, Record), STATUS_SUCCESS);
    EntryCopy Entry(Find(Share, u"Document-10"));
    ASSERT_TRUE(Entry);
    // 11 characters of handle, 12 of parent and 5 of long name make 28, so 176 + 56 = 232 bytes.
    // The title's 9 characters are gone, and the short name adds nothing because it lies in the
    // fixed part.
    EXPECT_EQ(Entry->Size, 176u + 2 * (11 + 12 + 5));
    EXPECT_EQ(Entry->Title.Length, 0);
    EXPECT_EQ(TestText(Entry.Entry, Entry->ShortName), u"A.DOC");
    // The web check-outs attribute is filtered out while the lock attribute next to it stays.
    EXPECT_EQ(Entry->Attributes, FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_LOCKED);
    // For a document this is a size and is kept; a directory would have had it set to 0 as its
    // member count.
    EXPECT_EQ(Entry->AllocationSize, 8192);
    EXPECT_EQ(Entry->ParentCount, 0);
    EXPECT_EQ(Entry->CacheStamp, 0);
    EXPECT_EQ(Entry->LockOwnerId, 3u);
    TIME_FIELDS Zero = {};
    EXPECT_EQ(memcmp(&Entry->LastAccessTime, &Zero, sizeof Zero), 0);
    // A short name beyond its room is refused rather than written past the record.
    Record->ShortName.Length = 26 * 2;
    // The length now says 52 bytes. It is the record's own field that is checked, before anything
    // is copied.
    EXPECT_EQ(PlvDirectoryCache_AddEntry(S(), &Share.Rx, Record), STATUS_INVALID_PARAMETER);
    Pool_Free(Record);
}

// One record is shorter than its cached child, one is longer and one child is not mentioned.
// Unlike a full listing, a merge leaves the unmentioned child in the cache.
TEST_F(DirCacheTest, MergeOverwritesInPlaceOrReplaces)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects", 9)}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"Document-10", u"Collection-1", u"long name.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc"),
                     Doc(u"Document-12", u"Collection-1", u"c.doc")}),
              STATUS_SUCCESS);
    // "short.doc" fits where "long name.doc" was; "a much longer name.doc" does not fit in the
    // room of "b.doc".
    TestListing Partial({Doc(u"Document-10", u"Collection-1", u"short.doc", 777),
                         Doc(u"Document-11", u"Collection-1", u"a much longer name.doc", 888)});
    UNICODE_STRING Parent = TestView(u"Collection-1"), Path = TestView(u"\\a");
    ASSERT_EQ(PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent, &Path, 0, Partial.Vector), STATUS_SUCCESS);
    // The record that fits took its child's place; the longer one went to the head.
    EXPECT_EQ(Children(S(), Share, u"Collection-1"),
              (std::vector<std::u16string>{u"Document-10", u"Document-12", u"Document-11"}));
    // Document-10 was overwritten in place and stays the oldest. Document-11 left its place and
    // came in again at the head, so it now follows Document-12.
    EntryCopy Fitted(Find(Share, u"Document-10")), Longer(Find(Share, u"Document-11"));
    EXPECT_EQ(TestText(Fitted.Entry, Fitted->LongName), u"short.doc");
    EXPECT_EQ(Fitted->EndOfFile, 777);
    EXPECT_EQ(TestText(Longer.Entry, Longer->LongName), u"a much longer name.doc");
    EXPECT_EQ(Longer->EndOfFile, 888);
    // The collection counts the records it had to insert.
    EntryCopy Own(Find(Share, u"Collection-1"));
    // The count was 3 after the full listing. One record was overwritten and one inserted, and the
    // merge sets the count to the inserted ones, here 1.
    EXPECT_EQ(Own->AllocationSize, 1);
    TestListing None({});
    EXPECT_EQ(PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent, &Path, 0, None.Vector), STATUS_SUCCESS);
}

// The first record of the listing is sound and the second is not. Storing one by one would take in
// Document-11 before the error shows, so the records must be checked before the first change.
TEST_F(DirCacheTest, MalformedRecordsChangeNothing)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    TestListing Listing({Doc(u"Document-11", u"Collection-1", u"b.doc"), Doc(u"Document-12", u"Collection-1", u"c.doc")});
    ((PlvDirEntry*)Listing.Vector->Items[1])->LongName.Offset = 500;  // beyond its Size
    UNICODE_STRING Parent = TestView(u"Collection-1"), Path = TestView(u"\\a");
    EXPECT_EQ(PlvDirectoryCache_StoreListingForContext(S(), &Share.Rx, &Parent, &Path, 0, Listing.Vector),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent, &Path, 0, Listing.Vector),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvDirectoryCache_AddEntry(S(), &Share.Rx, (PlvDirEntry*)Listing.Vector->Items[1]),
              STATUS_INVALID_PARAMETER);
    // Document-10 is still there, so the old children were not removed before the check either,
    // and Document-11 did not get in.
    EXPECT_EQ(Children(S(), Share, u"Collection-1"), std::vector<std::u16string>{u"Document-10"});
}

// Finds the longest net-root name that still gets a folder and shows how the two store calls treat
// one that is too long: a listing reports the error, a single entry does not.
TEST_F(DirCacheTest, NetRootNamesThatCannotGetAFolder)
{
    // "\PLV@srv\" and the share: 186 bytes fit the 188-byte field with its NUL, 188 do not.
    std::u16string Share84(84, u's'), Share85(85, u's');
    TestShare Fits("ALICE", u"srv", Share84), TooLong("ALICE", u"srv", Share85);
    // "\PLV@srv\" has 9 characters, so 84 more make 93, or 186 bytes and 188 with the NUL. One
    // character more needs 190.
    ASSERT_EQ(Fits.Name.size(), 93u);
    ASSERT_EQ(TooLong.Name.size(), 94u);
    EXPECT_EQ(Store(Fits, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    EXPECT_EQ(Store(TooLong, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_INTERNAL_ERROR);
    PlvDirEntry* Record = MakeRecord(Doc(u"Document-10", u"Collection-1", u"a.doc"));
    EXPECT_EQ(PlvDirectoryCache_AddEntry(S(), &TooLong.Rx, Record), STATUS_SUCCESS);
    Pool_Free(Record);
    // The success above does not mean that the entry was cached; a caller learns that from the
    // next lookup.
    EXPECT_FALSE(EntryCopy(Find(TooLong, u"Document-10")));
}

// Two net roots of the offline type with different names meet in one folder for listings and name
// lookups, while a home net root of the same user and server stays separate.
TEST_F(DirCacheTest, OfflineNetRootsShareTheirParentsFolder)
{
    TestShare First("ALICE", u"srv", u"Offline Files", 1, PlvNetRoot_OfflineFiles);
    TestShare Second("ALICE", u"srv", u"Offline Copy", 1, PlvNetRoot_OfflineFiles);
    TestShare Home("ALICE", u"srv");
    ASSERT_EQ(Store(First, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"a.doc")}), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Second, u"Collection-1", u"a.doc"), STATUS_SUCCESS);
    EXPECT_EQ(FindChild(Home, u"Collection-1", u"a.doc"), STATUS_OBJECT_NAME_NOT_FOUND);

    // The times of a sibling net root's folder.
    UNICODE_STRING Handle = TestView(u"Document-10");
    PlvEntryTimes Times;
    // With mode 0 the folder must belong to this very net root. The one in the cache was made for
    // the first name, so it takes the sibling bit to reach it.
    EXPECT_EQ(PlvDirectoryCache_GetTimes(S(), &Second.Rx, &Handle, 0, &Times), STATUS_NO_SUCH_FILE);
    ASSERT_EQ(PlvDirectoryCache_GetTimes(S(), &Second.Rx, &Handle, PLV_DIRCACHE_TIMES_SIBLING, &Times), STATUS_SUCCESS);
    EXPECT_EQ(Times.FileSize, 100);
    // The entry stores its times as TIME_FIELDS, and the call converts them back to system time.
    EXPECT_EQ(Times.LastWriteTime, TestEpoch);
    EXPECT_EQ(Times.Version, 1);
}

// An entry without handle, such as a new local file, can be found only by the request's name. Its
// LongName begins with a backslash, because the remaining name it is compared with does so too.
TEST_F(DirCacheTest, EntriesOfAContext)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"Collection-1",
                    {Doc(u"", u"Collection-1", u"\\new.doc"), Doc(u"Document-10", u"Collection-1", u"a.doc")}),
              STATUS_SUCCESS);
    // Length 0 selects the comparison by name.
    UNICODE_STRING Empty = {};
    PlvDirEntry* Copy = NULL;
    // Without a handle: the request's name against local entries.
    Share.SetPath(u"\\new.doc");
    ASSERT_EQ(PlvDirectoryCache_FindEntryForContext(S(), &Share.Rx, &Empty, FALSE, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(TestText(Copy, Copy->LongName), u"\\new.doc");
    Pool_Free(Copy);
    // Its parent is the root: the drive's root entry.
    ASSERT_EQ(PlvDirectoryCache_FindEntryForContext(S(), &Share.Rx, &Empty, TRUE, &Copy), STATUS_SUCCESS);
    // Cut before its last component, "\new.doc" leaves nothing, and an empty name stands for the
    // root. The copy comes from the device state's root record, not from a stored listing.
    EXPECT_EQ(TestText(Copy, Copy->LongName), u"Lumavault");
    Pool_Free(Copy);
    Share.SetPath(u"\\other.doc");
    EXPECT_EQ(PlvDirectoryCache_FindEntryForContext(S(), &Share.Rx, &Empty, FALSE, &Copy), STATUS_NO_SUCH_FILE);

    UNICODE_STRING Handle = TestView(u"Document-10");
    OwnedU Name;
    ASSERT_EQ(PlvDirectoryCache_GetNameForHandle(S(), &Share.Rx, &Handle, &Name.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Name.S), u"a.doc");
    // The EA answer carries the entry's position in the folder.
    PlvEntryInfo* Info = NULL;
    ASSERT_EQ(PlvDirectoryCache_GetEaInfo(S(), &Share.Rx, &Handle, &Info), STATUS_SUCCESS);
    // Document-10 was listed last and so went in at the head after the other record; positions
    // count from the head, which gives 0.
    EXPECT_EQ(Info->Index, 0);
    Pool_Free(Info);
}

// The walk goes from the object up to the top and the path reads the other way round. Collection-1
// has an empty ParentHandles and ends it; the test then tries several parents, an unknown object
// and a loop.
TEST_F(DirCacheTest, LocalPathFromCachedParents)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Top")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-1", {Folder(u"Collection-2", u"Collection-1", u"Middle")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-2",
                    {Doc(u"Document-3", u"Collection-2", u"leaf.doc"),
                     Doc(u"Document-4", u"Collection-2,Collection-1", u"both.doc")}),
              STATUS_SUCCESS);
    UNICODE_STRING FolderName = TestView(Share.Name), Leaf = TestView(u"Document-3"), Both = TestView(u"Document-4");
    UNICODE_STRING Middle = TestView(u"Collection-2"), Unknown = TestView(u"Document-99");
    OwnedU Path;
    ASSERT_EQ(PlvDirectoryCache_BuildLocalPath(S(), &Share.Session, &FolderName, NULL, &Leaf, FALSE, &Path.S), STATUS_SUCCESS);
    // Document-3 leads to Collection-2, that to Collection-1, and there it stops: leaf, Middle,
    // Top, put in front of each other.
    EXPECT_EQ(Text(Path.S), u"\\Top\\Middle\\leaf.doc");
    // The out string must be empty on entry, so it is freed between the calls.
    AString_Free(&Path.S);
    ASSERT_EQ(PlvDirectoryCache_BuildLocalPathForContext(S(), &Share.Rx, &Middle, &Leaf, FALSE, &Path.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Path.S), u"\\Top\\Middle\\leaf.doc");
    AString_Free(&Path.S);
    // Several parents name no single entry: the walk ends there.
    ASSERT_EQ(PlvDirectoryCache_BuildLocalPath(S(), &Share.Session, &FolderName, NULL, &Both, FALSE, &Path.S), STATUS_SUCCESS);
    // ParentHandles holds "Collection-2,Collection-1". It is looked up as one text and no entry
    // has such a handle, so the path has the document's own name and nothing above it.
    EXPECT_EQ(Text(Path.S), u"\\both.doc");
    AString_Free(&Path.S);
    // Not found: an empty path, and the context form says why.
    EXPECT_EQ(PlvDirectoryCache_BuildLocalPath(S(), &Share.Session, &FolderName, NULL, &Unknown, FALSE, &Path.S),
              STATUS_SUCCESS);
    EXPECT_EQ(Path.S.Length, 0);
    // The unknown object failed above with success and an empty path; the form for a request
    // passes on the status of its first lookup instead.
    EXPECT_EQ(PlvDirectoryCache_BuildLocalPathForContext(S(), &Share.Rx, NULL, &Unknown, FALSE, &Path.S),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Parents that name each other end the walk instead of going round.
    ASSERT_EQ(Store(Share, u"Collection-8", {Folder(u"Collection-7", u"Collection-8", u"Loop A")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-7", {Folder(u"Collection-8", u"Collection-7", u"Loop B")}), STATUS_SUCCESS);
    UNICODE_STRING LoopA = TestView(u"Collection-7");
    // Collection-7 and Collection-8 are each other's parent. Their handle texts of 24 bytes stay
    // below the limit of 160, so it is the limit of 16 entries that stops the walk.
    EXPECT_EQ(PlvDirectoryCache_BuildLocalPath(S(), &Share.Session, &FolderName, NULL, &LoopA, FALSE, &Path.S),
              STATUS_INTERNAL_ERROR);
    // The components gathered before the stop are thrown away, so no partial path gets out.
    EXPECT_EQ(Path.S.Length, 0);
}

// A handle number means something on one server only. The same "File-5" is stored on two servers
// under different parents, and the map index must decide which one answers.
TEST_F(DirCacheTest, ByHandleAndMapIndex)
{
    PlvServerMap First{}, Second{};
    // Copies three characters of 2 bytes; the NUL comes from the zeroed structure.
    memcpy(First.ServerName, u"srv", 6);
    First.SysuserId = TestKey("ALICE");
    First.Handle = 1;
    memcpy(Second.ServerName, u"other", 10);
    Second.SysuserId = TestKey("ALICE");
    Second.Handle = 2;
    ULONG Result;
    ASSERT_EQ(ServerMap_Add(S(), TRUE, &First, 0x1000000, &Result), STATUS_SUCCESS);
    ASSERT_EQ(ServerMap_Add(S(), TRUE, &Second, 0x1000000, &Result), STATUS_SUCCESS);
    TestShare OnFirst("ALICE", u"srv", u"Home", 1), OnSecond("ALICE", u"other", u"Home", 2);
    // The same handle on two servers with different parents; the drive
    // writes document handles as "File-".
    ASSERT_EQ(Store(OnSecond, u"Collection-9", {Doc(u"File-5", u"Collection-9", u"there.doc")}), STATUS_SUCCESS);
    // Stored second, so this folder stands at the head of the list. Index 2 therefore has to pass
    // over a folder with the same key and the same handle to reach its own.
    ASSERT_EQ(Store(OnFirst, u"Collection-1", {Doc(u"File-5", u"Collection-1", u"here.doc")}), STATUS_SUCCESS);
    SysuserId Alice = TestKey("ALICE"), Bob = TestKey("BOB");
    PlvHandleNumber Number = {5, 3};
    OwnedU Parents;
    ASSERT_EQ(PlvDirectoryCache_FindByHandle(S(), 2, &Alice, &Number, FALSE, &Parents.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Parents.S), u"Collection-9");
    // Parents must come in empty for the next lookup.
    AString_Free(&Parents.S);
    ASSERT_EQ(PlvDirectoryCache_FindByHandle(S(), 1, &Alice, &Number, FALSE, &Parents.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Parents.S), u"Collection-1");
    AString_Free(&Parents.S);
    // The map and the handle are right and the key is not: the owner key takes part here as well.
    EXPECT_EQ(PlvDirectoryCache_FindByHandle(S(), 1, &Bob, &Number, FALSE, &Parents.S), STATUS_NO_SUCH_FILE);
    // No map was added under index 0 or 3, so there is no server to look for.
    EXPECT_EQ(PlvDirectoryCache_FindByHandle(S(), 0, &Alice, &Number, FALSE, &Parents.S), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_FindByHandle(S(), 3, &Alice, &Number, FALSE, &Parents.S), STATUS_NO_SUCH_FILE);
    PlvHandleNumber NoType = {5, 999};
    // The number is the cached one, but with type 999 it does not lead to "File-5".
    EXPECT_EQ(PlvDirectoryCache_FindByHandle(S(), 1, &Alice, &NoType, FALSE, &Parents.S), STATUS_NO_SUCH_FILE);

    // The other lookups by handle.
    UNICODE_STRING Folder = TestView(OnFirst.Name), Handle = TestView(u"File-5"), Parent = TestView(u"Collection-1");
    PlvEntryValues Values = {};
    ASSERT_EQ(PlvDirectoryCache_GetEntryInfo(S(), &OnFirst.Session, &Folder, &Handle, &Parents.S, &Values),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(Parents.S), u"Collection-1");
    EXPECT_EQ(Values.EndOfFile, 100);
    EXPECT_EQ(PlvDirectoryCache_FindEntryUnderParent(S(), &OnFirst.Session, &Folder, &Parent, &Handle, FALSE, NULL),
              STATUS_SUCCESS);
    // Same call as before with Exclude set: the one entry with this handle has exactly this parent
    // and is now ruled out.
    EXPECT_EQ(PlvDirectoryCache_FindEntryUnderParent(S(), &OnFirst.Session, &Folder, &Parent, &Handle, TRUE, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND);
    TestShare NoMap("ALICE", u"srv", u"Home", 1, PlvNetRoot_Home, false);
    // The folder name and the handle would find the entry; the session without server map is
    // refused before any search.
    EXPECT_EQ(PlvDirectoryCache_FindEntryInFolder(S(), &NoMap.Session, &Folder, &Handle, NULL), STATUS_INVALID_PARAMETER);
    UNICODE_STRING Empty = {};
    EXPECT_EQ(PlvDirectoryCache_FindEntryInFolder(S(), &OnFirst.Session, &Folder, &Empty, NULL), STATUS_INVALID_PARAMETER);
}

// Runs a store again and again, with the first allocation failing, then the second and so on,
// until one run gets through. After each run the cache must hold whole entries or none.
TEST_F(DirCacheTest, StoresLeaveNoHalfBuiltStateWhenMemoryRunsOut)
{
    TestShare Share("ALICE", u"srv");
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects", 9)}), STATUS_SUCCESS);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        TestListing Listing({Doc(u"Document-10", u"Collection-1", u"a.doc"), Doc(u"Document-11", u"Collection-1", u"b.doc"),
                             Doc(u"Document-12", u"Collection-1", u"c.doc")});
        UNICODE_STRING Parent = TestView(u"Collection-1"), Path = TestView(u"\\a");
        // Armed after the listing is built and switched off right after the call, so that the
        // failure hits the cache's allocations and not those of the test helpers.
        NtTest_FailAllocationAt(K);
        Status = PlvDirectoryCache_StoreListingForContext(S(), &Share.Rx, &Parent, &Path, 0, Listing.Vector);
        NtTest_FailAllocationAt(0);
        std::vector<std::u16string> Cached = Children(S(), Share, u"Collection-1");
        if (Status == STATUS_SUCCESS) {
            EXPECT_EQ(Cached.size(), 3u);
            break;
        }
        // The records stored before the failure stay, each one whole.
        EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
        // The folder exists already, so each record costs one allocation: failure at the first
        // leaves 0 records, at the second 1, at the third 2. The fourth round stores all three.
        EXPECT_EQ(Cached.size(), K - 1);
        for (const std::u16string& Handle : Cached) {
            EntryCopy Entry(Find(Share, Handle));
            ASSERT_TRUE(Entry);
            // The size in the entry must agree with its texts, which a half-filled copy would not
            // satisfy.
            EXPECT_TRUE(PlvDirEntry_IsWellFormed(Entry.Entry, Entry->Size));
        }
    }
    // A new folder for another user, and the merge, under the same failures.
    TestShare Bob("BOB", u"srv");
    Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        PlvDirEntry* Record = MakeRecord(Doc(u"Document-20", u"Collection-1", u"bob.doc"));
        // Bob has no folder yet, so these rounds also cover failures while the folder is being
        // made.
        NtTest_FailAllocationAt(K);
        Status = PlvDirectoryCache_AddEntry(S(), &Bob.Rx, Record);
        NtTest_FailAllocationAt(0);
        Pool_Free(Record);
        // The entry can be found exactly when the call reported success; a failed call must not
        // leave one behind.
        EXPECT_EQ(EntryCopy(Find(Bob, u"Document-20")) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES, Status);
    }
    Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        // The name is too long for the room of "a.doc", so the merge cannot overwrite in place and
        // has to allocate.
        TestListing Partial({Doc(u"Document-10", u"Collection-1", u"a much longer name than before.doc")});
        UNICODE_STRING Parent = TestView(u"Collection-1"), Path = TestView(u"\\a");
        NtTest_FailAllocationAt(K);
        Status = PlvDirectoryCache_MergeListing(S(), &Share.Rx, &Parent, &Path, 0, Partial.Vector);
        NtTest_FailAllocationAt(0);
        // Failed rounds are checked for their status only; what the entry must look like is tested
        // after the round that succeeds.
        EXPECT_TRUE(Status == STATUS_SUCCESS || Status == STATUS_INSUFFICIENT_RESOURCES);
    }
    EntryCopy Merged(Find(Share, u"Document-10"));
    ASSERT_TRUE(Merged);
    EXPECT_EQ(TestText(Merged.Entry, Merged->LongName), u"a much longer name than before.doc");
}
