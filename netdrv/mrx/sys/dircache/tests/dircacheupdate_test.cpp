/*
 * Exercises the functions that change a directory cache in place of a fresh listing: closes,
 * check-ins, renames, moves, lock and count changes, cache stamps, removals and handles shown in
 * names. Each test starts from the small tree that the fixture stores, fills Share.Open or a
 * change structure with new values, calls one update function and reads the entry back through
 * Find. EntryCopy keeps what was read, so a test can compare an entry before and after an update.
 * Expected sizes are worked out from the string lengths, which shows whether an entry was
 * rewritten in place or rebuilt. The last test makes allocations fail one after another to check
 * that a failed update leaves the cache as it was.
 */
#include "dircacheupdate.h"

#include "entryrecord.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <vector>

namespace {

class DirCacheUpdateTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // The base class has to be set up before the first Store. The 2 is the member count of
        // Projects, which MemberCountsAndLockState later lowers to 1.
        ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-1", u"", u"Projects", 2)}), STATUS_SUCCESS);
        RecordFields Report = Doc(u"File-10", u"Collection-1", u"Report.doc", 300);
        Report.ShortName = u"REPORT.DOC";
        // No path is given here, so both entries get depth 0. StampsOfChildrenAndChains relies on
        // that for Collection-11.
        ASSERT_EQ(Store(Share, u"Collection-1", {Report, Folder(u"Collection-11", u"Collection-1", u"Sub")}),
                  STATUS_SUCCESS);
    }
    // The open of a file named Name in the folder Parent.
    void OpenIn(const std::u16string& Parent, const char* NameUtf8)
    {
        // Both buffers are cleared first because tests call this repeatedly with shorter values.
        // Writing Collection-1 over Collection-11 without the clearing would leave the last 1 in
        // place and still name the old folder.
        memset(Share.Open.ObjectHandle, 0, sizeof Share.Open.ObjectHandle);
        // The length counts char16_t units, hence the factor 2 for bytes. Neither copy checks the
        // room in its buffer, so handles and names passed in must fit.
        memcpy(Share.Open.ObjectHandle, Parent.data(), Parent.size() * 2);
        memset(Share.Open.NameUtf8, 0, sizeof Share.Open.NameUtf8);
        strcpy(Share.Open.NameUtf8, NameUtf8);
    }
    // Runs PlvDirectoryCache_UpdateEntry with the values now in Share.Open. Flags select which of
    // them are applied, so a test sets up Share.Open first, by OpenIn or directly.
    NTSTATUS Update(const std::u16string& Handle, const std::u16string& NameSource, ULONG Flags)
    {
        UNICODE_STRING H = TestView(Handle), N = TestView(NameSource);
        return PlvDirectoryCache_UpdateEntry(S(), &Share.Rx, &H, &N, &Share.Open, Flags);
    }
    // The user name matches TestKey("ALICE"), which the calls that take a user key need in order
    // to reach these entries.
    TestShare Share{"ALICE", u"srv"};
};

}  // namespace

TEST_F(DirCacheUpdateTest, CloseOfANewDocumentInAFolderThatShowsHandles)
{
    // The plain name was probed and not found before the document existed.
    UNICODE_STRING Parent = TestView(u"Collection-1"), Plain = TestView(u"Memo.doc");
    ASSERT_EQ(PlvNFDircache_AddFromContext(S(), &Share.Rx, &Parent, &Plain), STATUS_SUCCESS);
    // STATUS_SUCCESS means a hit in the not-found cache, so the name is known to be absent. The
    // same lookup after the close must miss.
    ASSERT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Parent, NULL, &Plain, NULL), STATUS_SUCCESS);

    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    OpenIn(u"Collection-1", "Memo.doc");
    Share.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch + 5 * TestSecond;
    // The second bit must not reach the entry: only FILE_ATTRIBUTE_ARCHIVE is expected back below.
    Share.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_WEB_CHECKOUTS;
    Share.Open.StandardInfo.EndOfFile.QuadPart = 4096;
    Share.Open.ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
    Share.Open.OwnerId = 7;
    UNICODE_STRING Handle = TestView(u"File-50"), Path = TestView(u"\\Projects\\Memo.doc");
    // The parent handle and the plain name come from Share.Open, the new handle from the argument.
    // The path supplies the depth: \Projects\Memo.doc has one folder above the name, so 1.
    ASSERT_EQ(PlvDirectoryCache_UpdateFromClose(S(), &Share.Rx, &Handle, &Path, &Share.Open), STATUS_SUCCESS);

    EntryCopy Entry(Find(Share, u"File-50"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(TestText(Entry.Entry, Entry->LongName), u"Memo [File-50].doc");
    EXPECT_EQ(TestText(Entry.Entry, Entry->ParentHandles), u"Collection-1");
    // The size is a fixed part of 178 bytes plus two bytes for each character of the handle (7),
    // the parent handle (12) and the long name with its handle (18), so 178 + 74 = 252. The short
    // name adds nothing to it.
    EXPECT_EQ(Entry->Size, 178u + 2 * (7 + 12 + 18));
    EXPECT_EQ(Entry->Attributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    // An end of file on an exact multiple of 4096 still gets a further 4096 bytes, so 4096 becomes
    // 8192.
    EXPECT_EQ(Entry->AllocationSize, 8192);
    EXPECT_EQ(Entry->Version, 1);
    EXPECT_EQ(Entry->PathDepth, 1);
    EXPECT_EQ(Entry->OwnerId, 7u);
    EXPECT_EQ(Entry->Title.Length, 0);
    TIME_FIELDS Written = TestFields(TestEpoch + 5 * TestSecond), Zero = {};
    EXPECT_EQ(memcmp(&Entry->LastWriteTime, &Written, sizeof Written), 0);
    // TimesGiven is not set in this test, and the last access time stays zero. The next test sets
    // it and expects the time back.
    EXPECT_EQ(memcmp(&Entry->LastAccessTime, &Zero, sizeof Zero), 0);
    // No short name was passed in, so the update has to make one itself.
    EXPECT_FALSE(TestText(Entry.Entry, Entry->ShortName).empty());
    // The plain name left the not-found cache.
    EXPECT_EQ(PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Parent, NULL, &Plain, NULL), STATUS_NO_SUCH_FILE);
    // The entry is stored as "Memo [File-50].doc", yet with PLV_NAMING_HANDLES the plain name
    // finds it, whatever the case of its letters.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"memo.doc", PLV_NAMING_HANDLES), STATUS_SUCCESS);

    // At level 0 the same call is refused with STATUS_NOT_IMPLEMENTED. The level is lowered last
    // so that the lookups above still run against a working cache.
    PlvDirectoryCacheLevel = 0;
    EXPECT_EQ(PlvDirectoryCache_UpdateFromClose(S(), &Share.Rx, &Handle, &Path, &Share.Open), STATUS_NOT_IMPLEMENTED);
}

// Times a program set on the new file before its close uploaded it stay
// with the entry, the last access among them.
TEST_F(DirCacheUpdateTest, CloseOfANewDocumentKeepsTheTimesAProgramGave)
{
    OpenIn(u"Collection-1", "Set.txt");
    Share.Open.ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
    Share.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch + 5 * TestSecond;
    Share.Open.BasicInfo.LastAccessTime.QuadPart = TestEpoch + 6 * TestSecond;
    // This flag is what separates the test from the one before: with it the last access time is
    // taken over as well.
    Share.Open.TimesGiven = 1;
    UNICODE_STRING Handle = TestView(u"File-52"), Path = TestView(u"\\Projects\\Set.txt");
    ASSERT_EQ(PlvDirectoryCache_UpdateFromClose(S(), &Share.Rx, &Handle, &Path, &Share.Open), STATUS_SUCCESS);
    EntryCopy Entry(Find(Share, u"File-52"));
    ASSERT_TRUE(Entry);
    TIME_FIELDS Written = TestFields(TestEpoch + 5 * TestSecond), Accessed = TestFields(TestEpoch + 6 * TestSecond);
    EXPECT_EQ(memcmp(&Entry->LastWriteTime, &Written, sizeof Written), 0);
    EXPECT_EQ(memcmp(&Entry->LastAccessTime, &Accessed, sizeof Accessed), 0);
}

TEST_F(DirCacheUpdateTest, CheckinAndDeferredCloseEntries)
{
    // A check-in takes the parent from the open but the name from its own argument, so the name in
    // the open can stay empty.
    OpenIn(u"Collection-11", "");
    Share.Open.StandardInfo.EndOfFile.QuadPart = 10;
    Share.Open.VersionNumber = 6;
    Share.Open.LockOwnerId = 7;
    UNICODE_STRING Root = TestView(Share.Name), Handle = TestView(u"File-60"), Name = TestView(u"In.txt");
    ASSERT_EQ(PlvDirectoryCache_UpdateFromCheckin(S(), &Share.Session, &Root, &Handle, &Name, &Share.Open),
              STATUS_SUCCESS);
    EntryCopy Checked(Find(Share, u"File-60"));
    ASSERT_TRUE(Checked);
    EXPECT_EQ(TestText(Checked.Entry, Checked->ParentHandles), u"Collection-11");
    EXPECT_EQ(Checked->Version, 6);
    EXPECT_EQ(Checked->LockOwnerId, 7u);
    // In.txt is a bare name with no folder in front of it, which gives depth 0.
    EXPECT_EQ(Checked->PathDepth, 0);

    UNICODE_STRING Parents = TestView(u"Collection-11"), FolderHandle = TestView(u"Collection-70"),
                   FolderName = TestView(u"New folder");
    // The fourth value, 4, comes back as the ModifierId of the new entry.
    PlvDeferredCloseValues Values = {-1, FILE_ATTRIBUTE_DIRECTORY, 3, 4, -1, NULL, NULL};
    ASSERT_EQ(PlvDirectoryCache_UpdateFromDeferredClose(S(), &Share.Session, &Root, &Parents, &FolderHandle,
                                                        &FolderName, &Values),
              STATUS_SUCCESS);
    EntryCopy Created(Find(Share, u"Collection-70"));
    ASSERT_TRUE(Created);
    EXPECT_EQ(Created->ObjectType, PLV_OBJECT_TYPE_COLLECTION);
    EXPECT_EQ(Created->AllocationSize, 0);  // a folder's member count
    EXPECT_EQ(Created->Version, 0);
    EXPECT_EQ(Created->ModifierId, 4u);

    // A net-root name that cannot get a folder.
    std::u16string Long(94, u'n');
    UNICODE_STRING TooLong = TestView(Long);
    EXPECT_EQ(PlvDirectoryCache_UpdateFromCheckin(S(), &Share.Session, &TooLong, &Handle, &Name, &Share.Open),
              STATUS_BAD_NETWORK_NAME);
}

TEST_F(DirCacheUpdateTest, RenameInPlaceAndByRebuild)
{
    // Shorter: both names are rewritten in place and read back exactly.
    OpenIn(u"", "Rep.doc");
    ASSERT_EQ(Update(u"File-10", u"Report.doc", PLV_DIRUPDATE_RENAME), STATUS_SUCCESS);
    EntryCopy Short(Find(Share, u"File-10"));
    ULONG Size = Short->Size;
    // The size still counts the 10 characters of Report.doc although Rep.doc has only 7. An entry
    // shortened in place keeps its room, so Size is an upper bound and not the exact sum of the
    // strings.
    EXPECT_EQ(Size, 178u + 2 * (7 + 12 + 10));
    EXPECT_EQ(TestText(Short.Entry, Short->LongName), u"Rep.doc");
    EXPECT_EQ(TestText(Short.Entry, Short->ShortName), u"REP.DOC");
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"rep.doc"), STATUS_SUCCESS);
    // The old name must stop matching at once, or an open by that name would still reach the
    // renamed document.
    EXPECT_EQ(FindChild(Share, u"Collection-1", u"report.doc"), STATUS_OBJECT_NAME_NOT_FOUND);

    // Longer: the entry is rebuilt and grows; UTF-8 names stay whole.
    OpenIn(u"", "Überarbeiteter Bericht.doc");
    ASSERT_EQ(Update(u"File-10", u"Rep.doc", PLV_DIRUPDATE_RENAME), STATUS_SUCCESS);
    EntryCopy Long(Find(Share, u"File-10"));
    EXPECT_EQ(TestText(Long.Entry, Long->LongName), u"Überarbeiteter Bericht.doc");
    // Ü is two bytes in UTF-8 but one character in the entry, so the name counts 26 characters and
    // the size is 178 + 90 = 268. Counting bytes would give 27.
    EXPECT_EQ(Long->Size, 178u + 2 * (7 + 12 + 26));
    EXPECT_GT(Long->Size, Size);
    // A rebuilt entry starts with stamp 0, the same value a confirmed entry has.
    EXPECT_EQ(Long->CacheStamp, 0);

    // A short name that grows is no in-place write: the Title behind it stays.
    RecordFields Titled = Doc(u"File-20", u"Collection-1", u"Abcdefgh.doc");
    // The long name shrinks from 12 to 11 characters, which alone would fit in place, but the
    // short name grows from A.DOC (5) to ABCDEFG.DOC (11). Both lengths have to be checked before
    // an in-place write is chosen.
    Titled.ShortName = u"A.DOC";
    Titled.Title = u"Kept title";
    ASSERT_EQ(Store(Share, u"Collection-2", {Titled}), STATUS_SUCCESS);
    OpenIn(u"", "Abcdefg.doc");
    ASSERT_EQ(Update(u"File-20", u"", PLV_DIRUPDATE_RENAME), STATUS_SUCCESS);
    EntryCopy Renamed(Find(Share, u"File-20"));
    EXPECT_EQ(TestText(Renamed.Entry, Renamed->LongName), u"Abcdefg.doc");
    EXPECT_EQ(TestText(Renamed.Entry, Renamed->ShortName), u"ABCDEFG.DOC");
    EXPECT_EQ(TestText(Renamed.Entry, Renamed->Title), u"Kept title");
    EXPECT_TRUE(PlvDirEntry_IsWellFormed(Renamed.Entry, Renamed->Size));

    EXPECT_EQ(Update(u"File-99", u"", PLV_DIRUPDATE_RENAME), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheUpdateTest, MoveToALongerParentRebuilds)
{
    EntryCopy Before(Find(Share, u"File-10"));
    OpenIn(u"Collection-11", "");
    ASSERT_EQ(Update(u"File-10", u"\\Projects\\Sub\\Report.doc", PLV_DIRUPDATE_MOVE), STATUS_SUCCESS);
    EntryCopy Moved(Find(Share, u"File-10"));
    EXPECT_EQ(TestText(Moved.Entry, Moved->ParentHandles), u"Collection-11");
    // Collection-11 is one character longer than Collection-1, which makes two bytes.
    EXPECT_EQ(Moved->Size, Before->Size + 2);
    EXPECT_EQ(Moved->PathDepth, 2);
    // A move changes where the document is and not its content, so the write time must survive the
    // rebuild.
    EXPECT_EQ(memcmp(&Moved->LastWriteTime, &Before->LastWriteTime, sizeof(TIME_FIELDS)), 0);
    EXPECT_EQ(FindChild(Share, u"Collection-11", u"Report.doc"), STATUS_SUCCESS);
    // Back to the shorter parent: written in place.
    OpenIn(u"Collection-1", "");
    ASSERT_EQ(Update(u"File-10", u"\\Projects\\Report.doc", PLV_DIRUPDATE_MOVE), STATUS_SUCCESS);
    EntryCopy Back(Find(Share, u"File-10"));
    EXPECT_EQ(TestText(Back.Entry, Back->ParentHandles), u"Collection-1");
    // The two bytes gained by the first move stay as spare room after the shorter handle is
    // written back.
    EXPECT_EQ(Back->Size, Moved->Size);
    EXPECT_EQ(Back->PathDepth, 1);
    // Rename and move at once.
    OpenIn(u"Collection-11", "A far longer report name.doc");
    // With both flags the new name comes from Share.Open and not from the last part of the path: x
    // only ends the path, whose two folders give depth 2.
    ASSERT_EQ(Update(u"File-10", u"\\Projects\\Sub\\x", PLV_DIRUPDATE_RENAME | PLV_DIRUPDATE_MOVE), STATUS_SUCCESS);
    EntryCopy Both(Find(Share, u"File-10"));
    EXPECT_EQ(TestText(Both.Entry, Both->ParentHandles), u"Collection-11");
    EXPECT_EQ(TestText(Both.Entry, Both->LongName), u"A far longer report name.doc");
    EXPECT_EQ(Both->PathDepth, 2);
}

TEST_F(DirCacheUpdateTest, ContentLocksAttributesAndHandles)
{
    Share.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    Share.Open.StandardInfo.EndOfFile.QuadPart = 8192;
    ASSERT_EQ(Update(u"File-10", u"", PLV_DIRUPDATE_CONTENT | PLV_DIRUPDATE_ATTRIBUTES | PLV_DIRUPDATE_LOCKED),
              STATUS_SUCCESS);
    EntryCopy Changed(Find(Share, u"File-10"));
    EXPECT_EQ(Changed->EndOfFile, 8192);
    // 8192 is again an exact multiple of 4096, so one more 4096 is added and the result is 12288.
    EXPECT_EQ(Changed->AllocationSize, 12288);
    EXPECT_EQ(Changed->Version, 2);
    EXPECT_EQ(Changed->ModifierId, 7u);  // the session's user, "User-7"
    EXPECT_EQ(Changed->LockOwnerId, 7u);
    EXPECT_EQ(Changed->Attributes, (ULONG)FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(Update(u"File-10", u"", PLV_DIRUPDATE_UNLOCKED), STATUS_SUCCESS);
    EntryCopy Unlocked(Find(Share, u"File-10"));
    EXPECT_EQ(Unlocked->LockOwnerId, 0u);

    // A local entry gets its server handle: found by name.
    ASSERT_EQ(Store(Share, u"Collection-11", {Doc(u"", u"Collection-11", u"Draft.doc")}), STATUS_SUCCESS);
    // The stored entry has an empty handle, so File-80 cannot find it and the name has to,
    // ignoring case. The entry keeps its own spelling Draft.doc and does not take over DRAFT.DOC
    // from the caller.
    ASSERT_EQ(Update(u"File-80", u"DRAFT.DOC", PLV_DIRUPDATE_HANDLE_RECEIVED), STATUS_SUCCESS);
    EntryCopy Received(Find(Share, u"File-80"));
    ASSERT_TRUE(Received);
    EXPECT_EQ(TestText(Received.Entry, Received->LongName), u"Draft.doc");
    EXPECT_EQ(TestText(Received.Entry, Received->ParentHandles), u"Collection-11");

    // By handle: the end of file also raises the version, except a missing one.
    const struct {
        // Version 3 goes up to 4, while PLV_VERSION_NONE must stay as it is: adding one to it
        // would turn a missing version into a number that looks real.
        SHORT Version, Expected;
    } Versions[] = {{3, 4}, {PLV_VERSION_NONE, PLV_VERSION_NONE}};
    for (const auto& Case : Versions) {
        RecordFields Row = Doc(u"File-30", u"Collection-11", u"v.doc");
        Row.Version = Case.Version;
        ASSERT_EQ(Store(Share, u"Collection-11", {Row}), STATUS_SUCCESS);
        UNICODE_STRING Root = TestView(Share.Name), Handle = TestView(u"File-30");
        // The first member is the new name and the second the end of file. NULL in the first place
        // means that no rename is asked for.
        PlvEntryChanges Changes = {NULL, 4096, 0, 0, -1, NULL};
        ASSERT_EQ(PlvDirectoryCache_UpdateByHandle(S(), &Share.Session, &Root, &Handle, &Changes), STATUS_SUCCESS);
        EntryCopy Entry(Find(Share, u"File-30"));
        EXPECT_EQ(Entry->AllocationSize, 8192);
        EXPECT_EQ(Entry->Version, Case.Expected);
    }
    UNICODE_STRING Handle = TestView(u"File-30"), NewName = TestView(u"renamed by handle.doc");
    // Here 9 ends up as ModifierId and 5 as LockOwnerId. The 21 characters of the new name do not
    // fit in the room of v.doc, so the change by handle has to cope with a growing entry too.
    PlvEntryChanges Rename = {&NewName, -1, 0, 9, 5, NULL};
    ASSERT_EQ(PlvDirectoryCache_UpdateByHandleForContext(S(), &Share.Rx, &Handle, &Rename), STATUS_SUCCESS);
    EntryCopy Renamed(Find(Share, u"File-30"));
    EXPECT_EQ(TestText(Renamed.Entry, Renamed->LongName), u"renamed by handle.doc");
    EXPECT_EQ(Renamed->ModifierId, 9u);
    EXPECT_EQ(Renamed->LockOwnerId, 5u);
    UNICODE_STRING Missing = TestView(u"File-99");
    EXPECT_EQ(PlvDirectoryCache_UpdateByHandleForContext(S(), &Share.Rx, &Missing, &Rename), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheUpdateTest, MemberCountsAndLockState)
{
    // A folder whose entries change shows the time of the change.
    const LONGLONG Changed = TestEpoch + 90 * TestSecond;
    // The clock is set to a known value so that the times written by the update can be compared
    // exactly.
    NtTest_SetSystemTime(Changed);
    const struct {
        std::u16string Handle;
        LONG Delta;
        NTSTATUS Status;
        // A value of -1 marks the rows in which the call fails and no entry is read back.
        LONGLONG Members;
    } Cases[] = {
        {u"Collection-11", -1, STATUS_SUCCESS, 0},  // never below 0
        {u"Collection-11", 3, STATUS_SUCCESS, 3},
        {u"Collection-1", -1, STATUS_SUCCESS, 1},
        {u"File-10", 1, STATUS_INVALID_PARAMETER, -1},
        {u"Collection-99", 1, STATUS_NO_SUCH_FILE, -1},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Handle = TestView(Case.Handle);
        EXPECT_EQ(PlvDirectoryCache_AdjustChildCountForContext(S(), &Share.Rx, &Handle, Case.Delta), Case.Status);
        if (Case.Members >= 0) {
            EntryCopy Entry(Find(Share, Case.Handle));
            EXPECT_EQ(Entry->AllocationSize, Case.Members);
            TIME_FIELDS Write = Entry->LastWriteTime, Change = Entry->ChangeTime;
            LARGE_INTEGER WriteTime{}, ChangeTime{};
            ASSERT_TRUE(RtlTimeFieldsToTime(&Write, &WriteTime) && RtlTimeFieldsToTime(&Change, &ChangeTime));
            EXPECT_EQ(WriteTime.QuadPart, Changed);
            EXPECT_EQ(ChangeTime.QuadPart, Changed);
        }
    }

    ULONG Result;
    // The map has to be added before the lock calls. After that the user key and the number must
    // both fit: Bob with 1 and Alice with 2 are turned down, Alice with 1 is accepted.
    ASSERT_EQ(ServerMap_Add(S(), TRUE, &Share.Map, 0x1000000, &Result), STATUS_SUCCESS);
    SysuserId Alice = TestKey("ALICE"), Bob = TestKey("BOB");
    UNICODE_STRING Handle = TestView(u"File-10"), Missing = TestView(u"File-99");
    EXPECT_EQ(PlvDirectoryCache_SetLockState(S(), &Alice, 1, &Missing, 0x1000080), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_SetLockState(S(), &Bob, 1, &Handle, 0x1000080), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvDirectoryCache_SetLockState(S(), &Alice, 2, &Handle, 0x1000080), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PlvDirectoryCache_SetLockState(S(), &Alice, 1, &Handle, 0x1000080), STATUS_SUCCESS);
    EntryCopy Locked(Find(Share, u"File-10"));
    // The value passed in replaces the attributes as a whole.
    EXPECT_EQ(Locked->Attributes, 0x1000080u);
}

TEST_F(DirCacheUpdateTest, StampsOfChildrenAndChains)
{
    // A chain four levels deep below the top.
    ASSERT_EQ(Store(Share, u"Collection-11", {Folder(u"Collection-12", u"Collection-11", u"Deeper")}, 0, u"\\a\\b"),
              STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-12", {Doc(u"File-13", u"Collection-12", u"leaf.doc")}, 0, u"\\a\\b\\c"),
              STATUS_SUCCESS);
    UNICODE_STRING Root = TestView(Share.Name), Top = TestView(u""), Leaf = TestView(u"File-13");
    // Age everything, then confirm the chain from the leaf up to the top.
    for (const char16_t* Parent : {u"", u"Collection-1", u"Collection-11", u"Collection-12"}) {
        UNICODE_STRING View = TestView(Parent);
        // A negative number sets the stamp back by that many seconds, so the entries look 30
        // seconds old without the test having to wait.
        ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &View, -30), STATUS_SUCCESS);
    }
    EntryCopy Aged(Find(Share, u"Collection-11"));
    // Real time passes between stamping and reading, so the age is compared with one second of
    // tolerance.
    EXPECT_NEAR((double)PlvDirectoryCache_StampAge(Aged->CacheStamp), 30.0 * TestSecond, 1.0 * TestSecond);
    ASSERT_EQ(PlvDirectoryCache_StampChainForContext(S(), &Share.Rx, &Leaf, PLV_STAMP_CONFIRMED), STATUS_SUCCESS);
    for (const char16_t* Handle : {u"File-13", u"Collection-12", u"Collection-11"}) {
        EntryCopy Entry(Find(Share, Handle));
        EXPECT_EQ(Entry->CacheStamp, 0) << std::u16string(Handle).size();
    }
    // Collection-11 was found at depth 0: the walk ended there.
    EntryCopy Above(Find(Share, u"Collection-1"));
    EXPECT_NE(Above->CacheStamp, 0);
    // Collection-1 still carries its set-back stamp. It is confirmed first, because mode 0 would
    // leave a running stamp alone and the next check would prove nothing.
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Top, PLV_STAMP_CONFIRMED), STATUS_SUCCESS);
    // Mode 0 starts aging only what is not aging yet.
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Top, 0), STATUS_SUCCESS);
    EntryCopy Started(Find(Share, u"Collection-1"));
    EXPECT_NE(Started->CacheStamp, 0);
    LONGLONG Stamp = Started->CacheStamp;
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Top, 0), STATUS_SUCCESS);
    EntryCopy Same(Find(Share, u"Collection-1"));
    // If mode 0 started the stamp again on each call, an entry that is asked for often would never
    // grow old.
    EXPECT_EQ(Same->CacheStamp, Stamp);
    UNICODE_STRING Nobody = TestView(u"Collection-77");
    EXPECT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Nobody, 0), STATUS_NO_SUCH_FILE);

    // The walk stops after 16 entries; a list of two parents names no single entry.
    for (int I = 0; I < 20; I++) {
        ASSERT_EQ(Store(Share, u"Collection-" + std::u16string(1, u'A' + I),
                        {Folder(u"Collection-" + std::u16string(1, u'A' + I + 1), u"Collection-" + std::u16string(1, u'A' + I),
                                u"Level")},
                        0, u"\\a\\b"),
                  STATUS_SUCCESS);
    }
    UNICODE_STRING Bottom = TestView(u"Collection-U");
    ASSERT_EQ(PlvDirectoryCache_StampChain(S(), &Share.Session, &Root, &Bottom, 60), STATUS_SUCCESS);
    for (int I = 0; I < 20; I++) {
        EntryCopy Entry(Find(Share, u"Collection-" + std::u16string(1, u'B' + I)));
        ASSERT_TRUE(Entry);
        // The walk starts at Collection-U (I = 19) and goes up. Sixteen entries reach down to I =
        // 4, Collection-F; B to E above it keep stamp 0.
        EXPECT_EQ(Entry->CacheStamp != 0, I >= 4) << I;
    }
    ASSERT_EQ(Store(Share, u"Collection-1", {Doc(u"File-14", u"Collection-1,Collection-11", u"two.doc")}, 0, u"\\a\\b"),
              STATUS_SUCCESS);
    UNICODE_STRING Two = TestView(u"File-14");
    EXPECT_EQ(PlvDirectoryCache_StampChain(S(), &Share.Session, &Root, &Two, -1), STATUS_NO_SUCH_FILE);
    // A handle of 81 characters is refused with a status of its own and is not reported as an
    // entry that was not found.
    std::u16string LongText(81, u'x');
    UNICODE_STRING TooLong = TestView(LongText);
    EXPECT_EQ(PlvDirectoryCache_StampChain(S(), &Share.Session, &Root, &TooLong, -1), STATUS_INTERNAL_ERROR);
    // An empty handle stands for the top, which has no entry to stamp, so this is a success and
    // not a missing file.
    EXPECT_EQ(PlvDirectoryCache_StampChain(S(), &Share.Session, &Root, &Top, -1), STATUS_SUCCESS);
}

TEST_F(DirCacheUpdateTest, Removing)
{
    UNICODE_STRING Root = TestView(Share.Name), Handle = TestView(u"File-10"), Empty = {},
                   Name = TestView(u"report.doc"), Parent = TestView(u"Collection-1"), Sub = TestView(u"SUB");
    ASSERT_EQ(Store(Share, u"Collection-11", {Doc(u"", u"Collection-11", u"Local.doc")}), STATUS_SUCCESS);
    UNICODE_STRING Local = TestView(u"LOCAL.DOC");
    // Report.doc is cached under the handle File-10, and with an empty handle and flags 0 its name
    // alone removes nothing. The removal by handle further down succeeds only because the entry is
    // still there.
    EXPECT_EQ(PlvDirectoryCache_RemoveEntry(S(), &Share.Session, 0, &Root, &Empty, &Name), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_RemoveEntryForContext(S(), &Share.Rx, PLV_NAMING_COMPUTED, &Empty, &Local),
              STATUS_SUCCESS);
    EXPECT_EQ(PlvDirectoryCache_RemoveEntry(S(), &Share.Session, 0, &Root, &Handle, &Empty), STATUS_SUCCESS);
    // The repeated call shows that the entry is really gone and that removing twice is reported,
    // not ignored.
    EXPECT_EQ(PlvDirectoryCache_RemoveEntry(S(), &Share.Session, 0, &Root, &Handle, &Empty), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_RemoveChildByName(S(), &Share.Rx, &Parent, &Sub), STATUS_SUCCESS);
    EXPECT_FALSE(EntryCopy(Find(Share, u"Collection-11")));
    EXPECT_EQ(PlvDirectoryCache_RemoveChildByName(S(), &Share.Rx, &Parent, &Sub), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheUpdateTest, ShowingAndHidingHandlesInNames)
{
    ASSERT_EQ(Store(Share, u"Collection-11",
                    {Doc(u"File-20", u"Collection-11", u"Plan.doc"), Doc(u"File-21", u"Collection-11", u"Notes"),
                     Folder(u"Collection-22", u"Collection-11", u"Keep")}),
              STATUS_SUCCESS);
    SysuserId Alice = TestKey("ALICE"), Bob = TestKey("BOB");
    UNICODE_STRING Root = TestView(Share.Name), Parent = TestView(u"Collection-11");
    ASSERT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Parent, PLV_VISMAP_SHOW), STATUS_SUCCESS);
    // Only documents get their handle shown; the folder Keep is passed over. The handle goes
    // before the extension, or to the end when there is none.
    EntryCopy Shown(Find(Share, u"File-20")), NoExtension(Find(Share, u"File-21")), Kept(Find(Share, u"Collection-22"));
    EXPECT_EQ(TestText(Shown.Entry, Shown->LongName), u"Plan [File-20].doc");
    EXPECT_EQ(TestText(NoExtension.Entry, NoExtension->LongName), u"Notes [File-21]");
    EXPECT_EQ(TestText(Kept.Entry, Kept->LongName), u"Keep");
    // Showing twice stops at the first document and changes nothing further.
    EXPECT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Parent, PLV_VISMAP_SHOW), STATUS_INVALID_PARAMETER);
    EntryCopy Again(Find(Share, u"File-20"));
    EXPECT_EQ(TestText(Again.Entry, Again->LongName), u"Plan [File-20].doc");
    // Hiding turns them back, in place; the short names stay.
    ASSERT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Parent, PLV_VISMAP_HIDE), STATUS_SUCCESS);
    EntryCopy Hidden(Find(Share, u"File-20"));
    EXPECT_EQ(TestText(Hidden.Entry, Hidden->LongName), u"Plan.doc");
    // Plan.doc is 10 characters shorter than "Plan [File-20].doc" and would need 20 bytes less,
    // but the size stays because the name was written over in place.
    EXPECT_EQ(Hidden->Size, Shown->Size);
    EXPECT_EQ(TestText(Hidden.Entry, Hidden->ShortName), TestText(Shown.Entry, Shown->ShortName));
    EXPECT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Parent, PLV_VISMAP_HIDE), STATUS_INVALID_PARAMETER);
    // Another user's folder, another kind, nothing cached.
    EXPECT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Bob, &Root, &Parent, PLV_VISMAP_SHOW), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Parent, 3), STATUS_INVALID_PARAMETER);
    UNICODE_STRING Nobody = TestView(u"Collection-77");
    EXPECT_EQ(PlvDirectoryCache_ApplyVisMap(S(), &Alice, &Root, &Nobody, PLV_VISMAP_SHOW), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheUpdateTest, RenamingChildrenAndChainsWithHandles)
{
    UNICODE_STRING Root = TestView(Share.Name), Parent = TestView(u"Collection-1");
    // The mode has to be given: 0 is refused before any child is renamed.
    EXPECT_EQ(PlvDirectoryCache_RenameChildrenWithHandles(S(), &Share.Session, &Root, &Parent, 0),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(PlvDirectoryCache_RenameChildrenWithHandles(S(), &Share.Session, &Root, &Parent, PLV_RENAME_CHILDREN),
              STATUS_SUCCESS);
    EntryCopy File(Find(Share, u"File-10")), Sub(Find(Share, u"Collection-11"));
    EXPECT_EQ(TestText(File.Entry, File->LongName), u"Report [File-10].doc");
    // Folders are renamed here as well, unlike in PlvDirectoryCache_ApplyVisMap, which leaves them
    // alone.
    EXPECT_EQ(TestText(Sub.Entry, Sub->LongName), u"Sub [Collection-11]");
    UNICODE_STRING Nobody = TestView(u"Collection-77");
    EXPECT_EQ(PlvDirectoryCache_RenameChildrenWithHandles(S(), &Share.Session, &Root, &Nobody, PLV_RENAME_CHILDREN),
              STATUS_NO_SUCH_FILE);

    // The chain: names below folders that show handles get them, up to the top.
    ASSERT_EQ(Store(Share, u"Collection-11", {Doc(u"File-30", u"Collection-11", u"Deep.doc")}, 0, u"\\a\\b"),
              STATUS_SUCCESS);
    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    // The number and the object type together name the entry: 30 as a document is File-30. Type 0
    // gives no handle to look for, so it is an invalid parameter, while 99 is a usable handle that
    // is not cached.
    PlvHandleNumber Deep = {30, PLV_OBJECT_TYPE_DOCUMENT};
    ASSERT_EQ(PlvDirectoryCache_RenameChainWithHandles(S(), &Share.Session, &Root, &Deep), STATUS_SUCCESS);
    EntryCopy Renamed(Find(Share, u"File-30"));
    EXPECT_EQ(TestText(Renamed.Entry, Renamed->LongName), u"Deep [File-30].doc");
    EntryCopy Top(Find(Share, u"Collection-1"));
    // This walk goes on past Collection-11 up to the topmost folder, whereas the stamp walk ended
    // there because of its depth 0.
    EXPECT_EQ(TestText(Top.Entry, Top->LongName), u"Projects [Collection-1]");
    PlvHandleNumber NoType = {30, 0};
    EXPECT_EQ(PlvDirectoryCache_RenameChainWithHandles(S(), &Share.Session, &Root, &NoType), STATUS_INVALID_PARAMETER);
    PlvHandleNumber Unknown = {99, PLV_OBJECT_TYPE_DOCUMENT};
    EXPECT_EQ(PlvDirectoryCache_RenameChainWithHandles(S(), &Share.Session, &Root, &Unknown), STATUS_NO_SUCH_FILE);
}

TEST_F(DirCacheUpdateTest, AFailedRebuildKeepsTheOldEntry)
{
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // Round K lets the allocation with that number fail, so each one the update makes is hit in
    // turn. The loop ends once K is past the last of them and the update succeeds.
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        OpenIn(u"Collection-11", "A much longer name of the report.doc");
        NtTest_FailAllocationAt(K);
        Status = Update(u"File-10", u"\\x\\y", PLV_DIRUPDATE_RENAME | PLV_DIRUPDATE_MOVE);
        // The failure is switched off before the entry is read back, or the check itself could run
        // into it.
        NtTest_FailAllocationAt(0);
        EntryCopy Entry(Find(Share, u"File-10"));
        ASSERT_TRUE(Entry);
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Status, STATUS_INSUFFICIENT_RESOURCES);
            // The old name and the old parent must both still be there. A new name with the old
            // parent would mean that the entry was changed before the rebuild was sure to succeed.
            EXPECT_EQ(TestText(Entry.Entry, Entry->LongName), u"Report.doc");
            EXPECT_EQ(TestText(Entry.Entry, Entry->ParentHandles), u"Collection-1");
        } else {
            EXPECT_EQ(TestText(Entry.Entry, Entry->LongName), u"A much longer name of the report.doc");
        }
    }
    // The first loop ended with STATUS_SUCCESS, so the status is set back or the second loop would
    // not run at all.
    Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status != STATUS_SUCCESS; K++) {
        OpenIn(u"Collection-1", "Memo.doc");
        UNICODE_STRING Handle = TestView(u"File-51"), Path = TestView(u"\\Projects\\Memo.doc");
        NtTest_FailAllocationAt(K);
        Status = PlvDirectoryCache_UpdateFromClose(S(), &Share.Rx, &Handle, &Path, &Share.Open);
        NtTest_FailAllocationAt(0);
        bool Found = (bool)EntryCopy(Find(Share, u"File-51"));
        // File-51 is new in this loop, so it may appear only in the round that succeeds. Finding
        // it after a failure would mean a partly finished insert was left behind.
        EXPECT_EQ(Found, Status == STATUS_SUCCESS);
        EXPECT_TRUE(Status == STATUS_SUCCESS || Status == STATUS_INSUFFICIENT_RESOURCES || Status == STATUS_INVALID_PARAMETER);
    }
}
