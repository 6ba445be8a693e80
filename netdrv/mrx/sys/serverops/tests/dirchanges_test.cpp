// The changes between two listings of a watched folder, and what the
// not-found cache learns from them.
#include "dirchanges.h"

#include "dircachetest.h"

#include "entryrecord.h"

#include <string>
#include <vector>

namespace {

// A flattened PlvDirChange that owns its texts, so a result outlives the vectors Analyze deletes.
// The defaulted == compares all four members, handle and name exactly, which is how a difference
// in letter case alone shows up in a failed comparison.
struct Change {
    ULONG Filter;
    ULONG Action;
    std::u16string Handle;
    std::u16string Name;
    bool operator==(const Change&) const = default;
};

// gtest picks this up to print a Change when a comparison fails. Each UTF-16 unit is narrowed to
// one char, so the output is readable only for ASCII names such as the ones used here.
std::ostream& operator<<(std::ostream& Out, const Change& C)
{
    return Out << "{" << C.Filter << ", " << C.Action << ", " << std::string(C.Handle.begin(), C.Handle.end()) << ", "
               << std::string(C.Name.begin(), C.Name.end()) << "}";
}

// Builds one listing from rows, in the order given. The caller owns the vector; the tests hand it
// on to Analyze, which deletes it, so a listing serves for one call only.
PtrVector* Listing(std::initializer_list<RecordFields> Rows)
{
    PtrVector* Vector = PtrVector_New();
    for (const RecordFields& Row : Rows)
        PtrVector_Add(Vector, MakeRecord(Row), NULL);
    return Vector;
}

// Row is taken by value, so the caller's fields stay as they were. Owner has to fit a SHORT
// without turning negative, because the test loop widens it back to ULONG; the rows here use 7.
RecordFields Locked(RecordFields Row, ULONG Owner)
{
    // The test loop looks for this bit to decide which records get a lock owner.
    Row.Attributes |= PLV_ATTRIBUTE_LOCKED;
    Row.Version = (SHORT)Owner;  // carries the lock owner; the test loop moves it onto the record
    return Row;
}

constexpr ULONG File = FILE_NOTIFY_CHANGE_FILE_NAME, Dir = FILE_NOTIFY_CHANGE_DIR_NAME;

class DirChangesTest : public DirCacheTest {
protected:
    // Runs one comparison and returns the changes in the order reported. It consumes both
    // listings, so the caller must not touch them afterwards. Previous may be null, which stands
    // for no earlier listing and is not the same input as an empty one.
    std::vector<Change> Analyze(PtrVector* Previous, PtrVector* Current, BOOLEAN CanUpdate = TRUE)
    {
        PtrVector* Changes = nullptr;
        UNICODE_STRING Folder = TestView(u"Collection-1"), Path = TestView(u"\\Reports");
        EXPECT_EQ(STATUS_SUCCESS, PlvAnalyzeDirectoryChanges(S(), &Share.Session, &Share.NameView, &Folder, &Path,
                                                             CanUpdate, Previous, Current, &Changes));
        std::vector<Change> Out;
        // A Changes vector that is still null after the call counts as no changes and gives an
        // empty result.
        for (LONG I = 0; Changes != nullptr && I < Changes->Count; I++) {
            auto* C = (PlvDirChange*)Changes->Items[I];
            // Each change carries a whole directory entry of its own, so its layout is checked
            // against its own Size before the handle and name are read from it.
            EXPECT_TRUE(PlvDirEntry_IsWellFormed(&C->Entry, C->Entry.Size));
            Out.push_back({C->Filter, C->Action, TestText(&C->Entry, C->Entry.ObjectHandle),
                           TestText(&C->Entry, C->Entry.LongName)});
        }
        // Deleted only now, after the texts have been copied into Out.
        PtrVector_Delete(&Changes);
        PtrVector_Delete(&Previous);
        PtrVector_Delete(&Current);
        return Out;
    }
    // The not-found cache knows Name in the watched folder.
    bool NotFound(const std::u16string& Name)
    {
        UNICODE_STRING Folder = TestView(u"Collection-1"), View = TestView(Name);
        // Success of the lookup is a hit, meaning the name is recorded as missing. True therefore
        // says that the cache holds the name as not existing, not that the lookup failed.
        return PlvNFDircache_Lookup(S(), &Share.Rx, 0, &Folder, NULL, &View, NULL) == STATUS_SUCCESS;
    }
    // One share serves all Analyze and NotFound calls of a test, so what one comparison puts in
    // the not-found cache is seen by the next. gtest builds a new fixture for each test.
    TestShare Share{"ALICE", u"srv"};
};

}  // namespace

// The actions and filters of each kind of change, in the order the records
// come: removals in the old order, then per new entry rename, time, lock.
TEST_F(DirChangesTest, ActionsAndFiltersOfEachChange)
{
    // Five seconds to either side of TestEpoch. Only the later time is expected to count as a
    // write; a time that went backwards gives no change.
    const LONGLONG Later = TestEpoch + 5 * TestSecond, Earlier = TestEpoch - 5 * TestSecond;
    auto At = [](RecordFields Row, LONGLONG Time) {
        Row.LastWrite = Time;
        return Row;
    };
    // Want is compared as an ordered list, so the sequence of changes matters too. The arrays
    // behind the initializer_list members live as long as Cases because the braces initialize it
    // directly; a Case copied out of Cases must not outlive it.
    struct Case {
        const char* What;
        std::initializer_list<RecordFields> Previous, Current;
        std::vector<Change> Want;
        bool NoPrevious = false;
    } Cases[] = {
        {"no previous listing: all added", {}, {Doc(u"File-1", u"Collection-1", u"a.txt"), Folder(u"Collection-5", u"Collection-1", u"Sub")},
         {{File, FILE_ACTION_ADDED, u"File-1", u"a.txt"}, {Dir, FILE_ACTION_ADDED, u"Collection-5", u"Sub"}}, true},
        {"unchanged", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {Doc(u"File-1", u"Collection-1", u"a.txt")}, {}},
        {"removed and added by handle", {Doc(u"File-1", u"Collection-1", u"a.txt"), Folder(u"Collection-5", u"Collection-1", u"Sub")},
         {Doc(u"File-2", u"Collection-1", u"a.txt")},
         {{File, FILE_ACTION_REMOVED, u"File-1", u"a.txt"}, {Dir, FILE_ACTION_REMOVED, u"Collection-5", u"Sub"},
          {File, FILE_ACTION_ADDED, u"File-2", u"a.txt"}}},
        {"handles compared exactly", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {Doc(u"file-1", u"Collection-1", u"a.txt")},
         {{File, FILE_ACTION_REMOVED, u"File-1", u"a.txt"}, {File, FILE_ACTION_ADDED, u"file-1", u"a.txt"}}},
        {"letter case only: no rename", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {Doc(u"File-1", u"Collection-1", u"A.TXT")}, {}},
        {"renamed folder", {Folder(u"Collection-5", u"Collection-1", u"Sub")}, {Folder(u"Collection-5", u"Collection-1", u"Sub2")},
         {{Dir, FILE_ACTION_RENAMED_OLD_NAME, u"Collection-5", u"Sub"}, {Dir, FILE_ACTION_RENAMED_NEW_NAME, u"Collection-5", u"Sub2"}}},
        {"later write", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {At(Doc(u"File-1", u"Collection-1", u"a.txt"), Later)},
         {{PLV_CHANGE_FILTER_CONTENT, FILE_ACTION_MODIFIED, u"File-1", u"a.txt"}}},
        {"earlier write", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {At(Doc(u"File-1", u"Collection-1", u"a.txt"), Earlier)}, {}},
        {"locked, same time", {Doc(u"File-1", u"Collection-1", u"a.txt")}, {Locked(Doc(u"File-1", u"Collection-1", u"a.txt"), 7)},
         {{PLV_CHANGE_FILTER_LOCK, FILE_ACTION_MODIFIED, u"File-1", u"a.txt"}}},
        {"renamed, written and locked", {Doc(u"File-1", u"Collection-1", u"a.txt")},
         {Locked(At(Doc(u"File-1", u"Collection-1", u"b.txt"), Later), 7)},
         {{File, FILE_ACTION_RENAMED_OLD_NAME, u"File-1", u"a.txt"}, {File, FILE_ACTION_RENAMED_NEW_NAME, u"File-1", u"b.txt"},
          {PLV_CHANGE_FILTER_CONTENT, FILE_ACTION_MODIFIED, u"File-1", u"b.txt"},
          {PLV_CHANGE_FILTER_LOCK, FILE_ACTION_MODIFIED, u"File-1", u"b.txt"}}},
    };
    for (const Case& C : Cases) {
        // Names the case in every failure below, including those raised inside Analyze.
        SCOPED_TRACE(C.What);
        // NoPrevious passes a null pointer, where an empty Previous list would pass a vector
        // without records.
        PtrVector* Previous = C.NoPrevious ? nullptr : Listing(C.Previous);
        PtrVector* Current = Listing(C.Current);
        // Moves the owner to its real field before the comparison. Version keeps the value 7 as
        // well, and the expected lists show that this difference alone adds no change.
        for (LONG I = 0; I < Current->Count; I++) {
            auto* E = (PlvDirEntry*)Current->Items[I];
            if (E->Attributes & PLV_ATTRIBUTE_LOCKED)
                E->LockOwnerId = (ULONG)E->Version;
        }
        // In the last case File-1 is in both listings: a.txt to b.txt gives the old and new name
        // records, the later time a content record and the lock a lock record. That makes four,
        // and the last two already carry the new name.
        EXPECT_EQ(C.Want, Analyze(Previous, Current));
    }
}

// Removed and old names enter the folder's not-found cache, added and new
// names leave it; a poll that could only read the cache leaves it alone.
TEST_F(DirChangesTest, NotFoundCacheFollowsTheChangesWhenAllowed)
{
    // File-1 is gone from the second listing, so gone.txt enters the cache. File-2 is in both
    // under another name, so old.txt enters and new.txt does not.
    Analyze(Listing({Doc(u"File-1", u"Collection-1", u"gone.txt"), Doc(u"File-2", u"Collection-1", u"old.txt")}),
            Listing({Doc(u"File-2", u"Collection-1", u"new.txt")}));
    EXPECT_TRUE(NotFound(u"gone.txt"));
    EXPECT_TRUE(NotFound(u"old.txt"));
    EXPECT_FALSE(NotFound(u"new.txt"));

    // gone.txt is back in the folder, but CanUpdate is FALSE, so its entry from the first
    // comparison must survive. The steps of this test build on each other and cannot be reordered.
    Analyze(Listing({}), Listing({Doc(u"File-3", u"Collection-1", u"gone.txt")}), FALSE);
    EXPECT_TRUE(NotFound(u"gone.txt"));
    // The same rename backwards: the two names swap places in the cache.
    Analyze(Listing({Doc(u"File-2", u"Collection-1", u"new.txt")}), Listing({Doc(u"File-2", u"Collection-1", u"old.txt")}));
    EXPECT_FALSE(NotFound(u"old.txt"));
    EXPECT_TRUE(NotFound(u"new.txt"));
    // Without a previous listing every current entry counts as added, which is enough to take
    // gone.txt out at last.
    Analyze(nullptr, Listing({Doc(u"File-3", u"Collection-1", u"gone.txt")}));
    EXPECT_FALSE(NotFound(u"gone.txt"));
}
