/*
 * Checks which handle-naming bits a folder gets and how the visibility-map list behind that
 * decision behaves. The fixture builds raw records, adds them to the shared device state, and asks
 * the decision functions or the list itself what they now see. The answer depends on the global
 * PlvFilenameOptions, the map owner's own switches, the mapped handles and the pending-rename
 * hook, so the tests set these in a fixed order and put the global options back to 0. The last
 * tests cover name building, bracket matching and small helpers, which need no map records.
 */
#include "handlenames.h"

#include "entryhelpers.h"
#include "textutil.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <vector>

namespace {

// A visibility-map record as user mode sends it: 208 bytes and the display name.
std::vector<UCHAR> VisMap(ULONG MapHandle, const std::u16string& Handle, const std::u16string& Display)
{
    // The zero fill matters: it ends the handle text inside its fixed slot and leaves the fields
    // not set below at 0. "Projects" gives 208 + 16 = 224 bytes, and no terminator is stored for
    // the display name.
    std::vector<UCHAR> Bytes(PLV_VISMAP_FIXED_SIZE + Display.size() * 2, 0);
    auto* Record = (PlvHandleVisMap*)Bytes.data();
    Record->Size = (ULONG)Bytes.size();
    // The user is ALICE whatever map is named, so a record belongs to the fixture's Share only
    // when MapHandle is 1.
    Record->SysuserId = TestKey("ALICE");
    Record->MapHandle = MapHandle;
    // The handle must fit the fixed ObjectHandle slot, because the length copied is that of the
    // text and not of the slot.
    memcpy(Record->ObjectHandle, Handle.data(), Handle.size() * 2);
    memcpy((UCHAR*)Record + offsetof(PlvHandleVisMap, DisplayName), Display.data(), Display.size() * 2);
    return Bytes;
}

// Holds one share of ALICE under server map 1 and short forms of the calls that add a record, read
// one by position and ask for the naming bits.
class HandleNamesTest : public DirCacheTest {
protected:
    ULONG Add(const std::vector<UCHAR>& Bytes, NTSTATUS Expected = STATUS_SUCCESS)
    {
        // A call that leaves the reply alone makes Add return 99, so a result is only meaningful
        // after a successful add.
        ULONG Reply = 99;
        EXPECT_EQ(PlvHandleVisMapList_Add(S(), (const PlvHandleVisMap*)Bytes.data(), (ULONG)Bytes.size(), &Reply),
                  Expected);
        return Reply;
    }
    // The handle of the map's node at Index, or "" when there is none.
    std::u16string At(ULONG Index)
    {
        UCHAR Out[512];
        ULONG Size = 0;
        // With no name and FALSE the index alone selects the node. The 512 byte buffer has room
        // for a display name of 152 characters after the 208 fixed bytes; a longer one would also
        // come back as "".
        if (PlvHandleVisMapList_Enumerate(S(), &Share.Map, NULL, FALSE, Index, Out, sizeof Out, &Size) != STATUS_SUCCESS)
            return u"";
        const auto* Record = (const PlvHandleVisMap*)Out;
        return Text(UniStr_SlotView(Record->ObjectHandle, PLV_VISMAP_HANDLE_CHARS));
    }
    ULONG Naming(const std::u16string& Handle)
    {
        UNICODE_STRING View = TestView(Handle);
        return PlvNotifyFilterForContext(S(), &Share.Rx, &View, PLV_NAMING_BIT_SETS);
    }
    TestShare Share{"ALICE", u"srv"};
};

// Stands in for the rename check: map 1 has a pending rename under Collection-5 only. A NULL
// parent asks about the whole map and is answered with yes. The comparison respects letter case,
// as handles do.
BOOLEAN PendingUnder(PlvDeviceState*, ULONG MapHandle, PCUNICODE_STRING Parent)
{
    UNICODE_STRING Busy = TestView(u"Collection-5");
    return MapHandle == 1 && (Parent == NULL || RtlEqualUnicodeString(Parent, &Busy, FALSE));
}

}  // namespace

// Runs one table through both bit sets. In the naming set 0x100 is there in all rows, a handle in
// use adds 0x200 and the folder option 0x400, giving 0x300 and 0x700. In the parser set the
// matching steps are 0x4000000, 0x10000000 and 0x8000000, but handles off leaves 0 there. The last
// row shows that off wins over always.
TEST_F(HandleNamesTest, DecisionsOfTheTwoBitSets)
{
    // Only Collection-5 is mapped, so the rows with options 0 differ through this record alone.
    Add(VisMap(1, u"Collection-5", u"Projects"));
    const struct {
        ULONG Options;
        const char16_t* Handle;
        ULONG Naming, Parser;
    } Cases[] = {
        // Off entirely: only the always-bits, also for a mapped handle.
        {PLV_FILENAME_HANDLES_OFF, u"Collection-5", 0x100, 0},
        {0, u"Collection-5", 0x300, 0x14000000},
        {PLV_FILENAME_FOLDER_BIT, u"Collection-5", 0x700, 0x1C000000},
        {0, u"Collection-6", 0x100, 0x4000000},
        // Another letter case is another handle.
        {0, u"collection-5", 0x100, 0x4000000},
        // On for every handle, without looking at the maps.
        {PLV_FILENAME_HANDLES_ALWAYS, u"Collection-6", 0x300, 0x14000000},
        {PLV_FILENAME_HANDLES_ALWAYS | PLV_FILENAME_HANDLES_OFF, u"Collection-5", 0x100, 0},
    };
    for (const auto& Case : Cases) {
        PlvFilenameOptions = Case.Options;
        UNICODE_STRING Handle = TestView(Case.Handle);
        EXPECT_EQ(PlvHandleNameBits_ForFolder(S(), &Share.Session, &Handle, PLV_NAMING_BIT_SETS), Case.Naming)
            << Case.Options;
        EXPECT_EQ(PlvHandleNameBits_ForFolder(S(), &Share.Session, &Handle, PLV_NAMEOPT_BIT_SETS), Case.Parser)
            << Case.Options;
        // The variant that takes a request and plain text must reach the same decision as the one
        // that takes the session and a counted string.
        EXPECT_EQ(PlvHandleNameBits_ForContextText(S(), &Share.Rx, Case.Handle, PLV_NAMING_BIT_SETS), Case.Naming);
    }
    PlvFilenameOptions = 0;
    UNICODE_STRING Mapped = TestView(u"Collection-5");
    // FromOptions does not consult the map list: Collection-5 is mapped and gave 0x300 above with
    // options 0, yet here it gets just 0x100.
    EXPECT_EQ(PlvHandleNameBits_FromOptions(S(), &Share.Session, &Mapped, PLV_NAMING_BIT_SETS), 0x100u);
    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    EXPECT_EQ(PlvHandleNameBits_FromOptions(S(), &Share.Session, &Mapped, PLV_NAMING_BIT_SETS), 0x300u);
    // Another server map's entries, and a session without server map, find nothing.
    PlvFilenameOptions = 0;
    // The same user and the same handle, but map 2, for which no record was added.
    TestShare Other("ALICE", u"other", u"Home", 2);
    EXPECT_EQ(PlvHandleNameBits_ForFolder(S(), &Other.Session, &Mapped, PLV_NAMING_BIT_SETS), 0x100u);
    TestShare NoMap("ALICE", u"srv", u"Home", 1, PlvNetRoot_Home, false);
    EXPECT_EQ(PlvHandleNameBits_ForFolder(S(), &NoMap.Session, &Mapped, PLV_NAMING_BIT_SETS), 0x100u);
    // Without a handle there is nothing to look up, so just the always-bit remains.
    EXPECT_EQ(PlvHandleNameBits_ForFolderText(S(), &Share.Session, NULL, PLV_NAMING_BIT_SETS), 0x100u);
}

// The handle switches (85, 108) are those of the map's owner: his own
// where he set them, the machine's otherwise; handles off stays the
// machine's for everyone.
TEST_F(HandleNamesTest, EachOwnersHandleSwitches)
{
    TestShare Bob("BOB", u"bobs", u"Home", 2);
    // Collection-6 is in no map in this test, so any bit beyond 0x100 must come from a switch.
    UNICODE_STRING Handle = TestView(u"Collection-6");
    auto Naming = [&](TestShare& T) { return PlvHandleNameBits_ForFolder(S(), &T.Session, &Handle, PLV_NAMING_BIT_SETS); };
    // Both switches are set for ALICE only: 0x100 + 0x200 + 0x400 = 0x700, while BOB falls back to
    // the machine's options, which are still 0 here.
    SetUserValue("ALICE", PlvUserParam_HandlesAlways, 1);
    SetUserValue("ALICE", PlvUserParam_FolderBit, 1);
    EXPECT_EQ(Naming(Share), 0x700u);
    EXPECT_EQ(Naming(Bob), 0x100u);
    EXPECT_EQ(PlvHandleNameBits_FromOptions(S(), &Share.Session, &Handle, PLV_NAMING_BIT_SETS), 0x700u);
    EXPECT_EQ(PlvHandleNameBits_FromOptions(S(), &Bob.Session, &Handle, PLV_NAMING_BIT_SETS), 0x100u);

    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    // A user value of 0 is a setting of its own and not the same as no value. ALICE loses the
    // folder bit and keeps her handles, so 0x700 becomes 0x300.
    SetUserValue("ALICE", PlvUserParam_FolderBit, 0);
    EXPECT_EQ(Naming(Share), 0x300u);
    EXPECT_EQ(Naming(Bob), 0x300u);
    // BOB's own 0 beats the machine's always, which gave him 0x300 just before.
    SetUserValue("BOB", PlvUserParam_HandlesAlways, 0);
    EXPECT_EQ(Naming(Bob), 0x100u);
    // ALICE still has her own always switch set, and the machine's off overrides it.
    PlvFilenameOptions = PLV_FILENAME_HANDLES_OFF;
    EXPECT_EQ(Naming(Share), 0x100u);
    PlvFilenameOptions = 0;
}

// While a rename is pending under a folder, its handle names are held back, even though the folder
// is mapped. Both folders are mapped so that the hook alone makes the difference between them.
TEST_F(HandleNamesTest, PendingRenameHoldsHandleNamesOff)
{
    Add(VisMap(1, u"Collection-5", u"Projects"));
    Add(VisMap(1, u"Collection-6", u"Other"));
    PlvHandleNameHooks.IsRenamePending = PendingUnder;
    // The naming set gives no computed bit, so the mode is computed again next time.
    EXPECT_EQ(Naming(u"Collection-5"), 0u);
    // The hook compares the parent, so a rename under Collection-5 leaves its neighbour in the
    // same map at the usual 0x300.
    EXPECT_EQ(Naming(u"Collection-6"), 0x300u);
    UNICODE_STRING Busy = TestView(u"Collection-5");
    // The parser set does not drop to 0 here: the URL handle bit stays during a pending rename,
    // and only handles off, tested next, removes it.
    EXPECT_EQ(PlvNotifyFilterForContext(S(), &Share.Rx, &Busy, PLV_NAMEOPT_BIT_SETS), (ULONG)PLV_NAMEOPT_URL_HANDLES);
    PlvFilenameOptions = PLV_FILENAME_HANDLES_OFF;
    EXPECT_EQ(PlvNotifyFilterForContext(S(), &Share.Rx, &Busy, PLV_NAMEOPT_BIT_SETS), 0u);
    // Without a handle any pending rename of the server map counts.
    PlvFilenameOptions = 0;
    // The hook gets a NULL parent and says yes for map 1, so even the 0x100 that a missing handle
    // normally yields is absent.
    EXPECT_EQ(PlvHandleNameBits_ForFolderText(S(), &Share.Session, NULL, PLV_NAMING_BIT_SETS), 0u);
}

// Follows the list through add, replace, enumerate, find and remove. Map and handle together are
// the key, and the display name is the value. Later steps rely on the order and on the nodes left
// by earlier ones, so a new step in the middle can shift the indexes checked below.
TEST_F(HandleNamesTest, VisibilityMapList)
{
    EXPECT_EQ(Add(VisMap(1, u"Collection-5", u"Projects")), PLV_MAPLIST_ADDED);
    EXPECT_EQ(Add(VisMap(1, u"Collection-6", u"Other")), PLV_MAPLIST_ADDED);
    // The same handle under another map is a new node. It stays to the end of the test, where it
    // proves that clearing map 1 spares map 2.
    EXPECT_EQ(Add(VisMap(2, u"Collection-5", u"Projects")), PLV_MAPLIST_ADDED);
    // The same key: the same or an empty name changes nothing; another name replaces and moves to the tail.
    EXPECT_EQ(Add(VisMap(1, u"Collection-5", u"Projects")), PLV_MAPLIST_UNCHANGED);
    EXPECT_EQ(Add(VisMap(1, u"Collection-5", u"")), PLV_MAPLIST_UNCHANGED);
    // The two unchanged adds did not move the node, so it is still first.
    EXPECT_EQ(At(0), u"Collection-5");
    EXPECT_EQ(Add(VisMap(1, u"Collection-5", u"Renamed")), PLV_MAPLIST_REPLACED);
    EXPECT_EQ(At(0), u"Collection-6");
    EXPECT_EQ(At(1), u"Collection-5");
    // Three nodes are stored, but the index counts those of the asked map only, and map 1 has two.
    EXPECT_EQ(At(2), u"");
    EXPECT_EQ(PlvHandleVisMapList_Count(S(), &Share.Map), 2u);

    // A record must be at least 208 bytes and its Size the input length.
    std::vector<UCHAR> Short = VisMap(1, u"Collection-7", u"");
    // The buffer really holds 208 bytes and its Size says so; the length of 207 passed here is
    // what gets it refused.
    EXPECT_EQ(PlvHandleVisMapList_Add(S(), (const PlvHandleVisMap*)Short.data(), 207, NULL), STATUS_INVALID_PARAMETER);
    ULONG Reply = 9;
    std::vector<UCHAR> Named = VisMap(1, u"Collection-7", u"Name");
    // The record is 208 + 8 = 216 bytes and 215 are passed. That is enough for the fixed part, so
    // this refusal comes from Size not matching the length.
    EXPECT_EQ(PlvHandleVisMapList_Add(S(), (const PlvHandleVisMap*)Named.data(), (ULONG)Named.size() - 1, &Reply),
              STATUS_INVALID_PARAMETER);
    // A refused record leaves the caller's reply as it was.
    EXPECT_EQ(Reply, 9u);

    // Get: by position, or by name from a position on; a small buffer gets nothing.
    UCHAR Out[512] = {};
    ULONG Size = 0;
    UNICODE_STRING Name = TestView(u"Collection-5");
    // The name asked for here is the handle, not the display name. The search starts at position 0
    // and goes on to the match at position 1.
    ASSERT_EQ(PlvHandleVisMapList_Enumerate(S(), &Share.Map, &Name, TRUE, 0, Out, sizeof Out, &Size), STATUS_SUCCESS);
    EXPECT_EQ(Size, 208u + 14);
    // Position 2 is past the only match at position 1, so the search does not wrap around.
    EXPECT_EQ(PlvHandleVisMapList_Enumerate(S(), &Share.Map, &Name, TRUE, 2, Out, sizeof Out, &Size),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The node at position 1 needs 208 + 14 = 222 bytes for "Renamed", two more than the 220
    // offered.
    EXPECT_EQ(PlvHandleVisMapList_Enumerate(S(), &Share.Map, NULL, FALSE, 1, Out, 220, &Size), STATUS_BUFFER_OVERFLOW);
    UNICODE_STRING Empty = {};
    EXPECT_EQ(PlvHandleVisMapList_Enumerate(S(), &Share.Map, &Empty, TRUE, 0, Out, sizeof Out, &Size),
              STATUS_INVALID_PARAMETER);

    // Find: by handle exactly, or by display name as a file name.
    PlvHandleVisMap* Copy = NULL;
    UNICODE_STRING Display = TestView(u"RENAMED"), Lower = TestView(u"collection-5");
    // Flags of 0 search the display names without regard to letter case. The result is a pool copy
    // that the caller must free; passing NULL, as below, only asks whether there is a match.
    ASSERT_EQ(PlvHandleVisMapList_Find(S(), &Share.Map, &Display, 0, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Text(UniStr_SlotView(Copy->ObjectHandle, PLV_VISMAP_HANDLE_CHARS)), u"Collection-5");
    Pool_Free(Copy);
    EXPECT_EQ(PlvHandleVisMapList_Find(S(), &Share.Map, &Lower, PLV_VISMAP_FIND_BY_HANDLE, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PlvHandleVisMapList_Find(S(), &Share.Map, &Empty, PLV_VISMAP_FIND_BY_HANDLE, NULL),
              STATUS_INVALID_PARAMETER);

    // Remove and clear per server map.
    std::vector<UCHAR> Gone = VisMap(1, u"Collection-6", u"");
    // The empty display name does not matter, because removal goes by map and handle. "Other" was
    // the stored name.
    ASSERT_EQ(PlvHandleVisMapList_Remove(S(), (const PlvHandleVisMap*)Gone.data(), (ULONG)Gone.size(), &Reply),
              STATUS_SUCCESS);
    EXPECT_EQ(Reply, PLV_MAPLIST_REMOVED);
    // Removing a missing record is still a success; only the reply tells the two outcomes apart.
    ASSERT_EQ(PlvHandleVisMapList_Remove(S(), (const PlvHandleVisMap*)Gone.data(), (ULONG)Gone.size(), &Reply),
              STATUS_SUCCESS);
    EXPECT_EQ(Reply, PLV_MAPLIST_NOT_FOUND);
    ASSERT_EQ(PlvHandleVisMapList_RemoveAll(S(), &Share.Map), STATUS_SUCCESS);
    EXPECT_EQ(PlvHandleVisMapList_Count(S(), &Share.Map), 0u);
    TestShare Second("ALICE", u"other", u"Home", 2);
    EXPECT_EQ(PlvHandleVisMapList_Count(S(), &Second.Map), 1u);
}

// A replace that fails for lack of memory must leave the old record in place, so the old node may
// not be given up before the new one has its memory.
TEST_F(HandleNamesTest, AddKeepsTheListWhenMemoryRunsOut)
{
    Add(VisMap(1, u"Collection-5", u"Projects"));
    std::vector<UCHAR> Renamed = VisMap(1, u"Collection-5", u"Renamed");
    NtTest_FailAllocationAt(1);
    Add(Renamed, STATUS_INSUFFICIENT_RESOURCES);
    // Switched off again before the check, so that the lookup itself does not run into a failing
    // allocation.
    NtTest_FailAllocationAt(0);
    UNICODE_STRING Old = TestView(u"Projects");
    EXPECT_EQ(PlvHandleVisMapList_Find(S(), &Share.Map, &Old, 0, NULL), STATUS_SUCCESS);
}

// Builds a name that carries the handle in brackets. For a file the bracket goes before the last
// dot only, or at the end when there is no dot. A folder's dot is no extension, so "Plans.2024"
// keeps it and gets the bracket at the end. Refused input leaves the result empty.
TEST_F(HandleNamesTest, UniqueNames)
{
    const struct {
        BOOLEAN Folder;
        const char16_t* Name;
        const char16_t* Handle;
        NTSTATUS Status;
        const char16_t* Result;
    } Cases[] = {
        {FALSE, u"Report.doc", u"Document-123", STATUS_SUCCESS, u"Report [Document-123].doc"},
        {FALSE, u"archive.tar.gz", u"File-4", STATUS_SUCCESS, u"archive.tar [File-4].gz"},
        {FALSE, u"README", u"File-4", STATUS_SUCCESS, u"README [File-4]"},
        {TRUE, u"Plans.2024", u"Collection-45", STATUS_SUCCESS, u"Plans.2024 [Collection-45]"},
        {TRUE, u"(Mehr Umgebungen)", u"Collection-2", STATUS_INVALID_PARAMETER, u""},
        {TRUE, u"(Web-Auschecken)", u"Collection-3", STATUS_INVALID_PARAMETER, u""},
        {FALSE, u"x", u"Collection-3", STATUS_SUCCESS, u"x [Collection-3]"},
        {FALSE, u"", u"File-4", STATUS_INVALID_PARAMETER, u""},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Name = TestView(Case.Name), Handle = TestView(Case.Handle);
        OwnedU Result;
        EXPECT_EQ(PlvItem_MakeUniqueName(Case.Folder, &Name, &Handle, &Result.S), Case.Status);
        EXPECT_EQ(Text(Result.S), Case.Result);
    }
    // 0x7FF8 is 32760 characters and " [File-4]" adds 9, which makes 32769 or 65538 bytes. The
    // USHORT length of a UNICODE_STRING ends at 65535, so this must be refused and not wrap.
    std::u16string Huge(0x7FF8, u'a');
    UNICODE_STRING Name = TestView(Huge), Handle = TestView(u"File-4");
    OwnedU Result;
    EXPECT_EQ(PlvItem_MakeUniqueName(FALSE, &Name, &Handle, &Result.S), STATUS_NAME_TOO_LONG);
}

// Compares a name with a listed one after leaving out the bracketed handle. The function says
// whether the rule applies at all, and only then is Result meaningful. Collections need the folder
// bit as well as the handle bit.
TEST_F(HandleNamesTest, BracketHandleMatching)
{
    const struct {
        USHORT Type;
        const char16_t* Listed;
        ULONG Mode;
        const char16_t* Name;
        bool Applies;
        LONG Result;
    } Cases[] = {
        {PLV_OBJECT_TYPE_DOCUMENT, u"Report [File-1].doc", PLV_NAMING_HANDLES, u"REPORT.DOC", true, 0},
        {PLV_OBJECT_TYPE_DOCUMENT, u"Report [File-1].doc", PLV_NAMING_HANDLES, u"Report.docx", true, 1},
        {PLV_OBJECT_TYPE_DOCUMENT, u"Report.doc", PLV_NAMING_HANDLES, u"Report.doc", false, 1},
        {PLV_OBJECT_TYPE_COLLECTION, u"Plans [Collection-2]", PLV_NAMING_HANDLES, u"Plans", false, 1},
        {PLV_OBJECT_TYPE_COLLECTION, u"Plans [Collection-2]", PLV_NAMING_HANDLES | PLV_NAMING_FOLDER_HANDLES, u"plans",
         true, 0},
    };
    for (const auto& Case : Cases) {
        RecordFields Row = Doc(u"File-1", u"", Case.Listed);
        // All rows share the handle File-1, also the collections listed with [Collection-2], so
        // the last row shows that the bracket need not name the record's own handle.
        Row.Type = Case.Type;
        PlvDirEntry* Entry = MakeRecord(Row);
        UNICODE_STRING Name = TestView(Case.Name);
        LONG Result = 1;
        EXPECT_EQ(PlvDirEntry_BracketHandleMatches(Case.Mode, &Name, Entry, &Result) != 0, Case.Applies);
        if (Case.Applies) {
            // Only equal or unequal is checked, since the table's 1 stands for any nonzero
            // comparison result.
            EXPECT_EQ(Result == 0, Case.Result == 0);
        }
        Pool_Free(Entry);
    }
}

TEST_F(HandleNamesTest, HelpersOfTheListingEngine)
{
    const struct {
        const char16_t* Upcased;
        const char16_t* Template;
        const char16_t* Name;
        bool Match;
    } Cases[] = {
        {u"*.DOC", u"*.doc", u"Report.DOC", true},
        {u"*.DOC", u"*.doc", u"report.doc", true},
        {u"", u"*.doc", u"Report.DOC", false},
        {u"", u"*.doc", u"report.doc", true},
        {u"", u"<.doc", u"a.b.doc", true},
    };
    for (const auto& Case : Cases) {
        UNICODE_STRING Upcased = TestView(Case.Upcased), Template = TestView(Case.Template), Name = TestView(Case.Name);
        // A filled upcased pattern makes the match ignore letter case. An empty one falls back to
        // the template, which is matched exactly, so "Report.DOC" fails against "*.doc". The "<"
        // is the NT wildcard that runs up to the last dot and so covers "a.b".
        EXPECT_EQ(PlvNameInExpression(&Upcased, &Template, &Name) != 0, Case.Match);
    }
    EXPECT_EQ(PlvMRxNotImplemented(&Share.Rx), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvMRxGetNetRootKind(&Share.Rx), (ULONG)PlvNetRoot_Home);
    // A second kind of net root shows that the answer is read from the request and is not a
    // constant.
    TestShare Offline("ALICE", u"srv", u"Offline Files", 1, PlvNetRoot_OfflineFiles);
    EXPECT_EQ(PlvMRxGetNetRootKind(&Offline.Rx), (ULONG)PlvNetRoot_OfflineFiles);
}
