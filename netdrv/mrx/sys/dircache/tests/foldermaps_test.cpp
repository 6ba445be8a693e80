/*
 * Tests the lists of folder maps and file maps and how they join a directory listing. Tests build
 * raw records with MapBytes, hand them to the list calls through the AddFolder, AddFile and
 * RemoveFolder helpers, and read the lists back in order with Listed. Merging asks the server
 * about each place through the QueryObject hook, which answers from ServerObjects and
 * ServerFailures and logs each call in Queries. These three containers are globals, so the fixture
 * clears them before each test. A node is keyed by its owner, its server-map number and its object
 * handle, and the order of the nodes matters, because a changed name moves a node to the tail.
 */
#include "foldermaps.h"

#include "entryrecord.h"
#include "handlenames.h"
#include "pathutil.h"
#include "textutil.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A map record as user mode sends it: 208 bytes and the display name.
std::vector<UCHAR> MapBytes(ULONG MapHandle, const std::u16string& Handle, const std::u16string& Display,
                            ULONG Flags = 0, const char* Owner = "ALICE")
{
    // The name area starts at byte 204, so the fixed 208 bytes already hold two of its characters.
    // They stay zero behind the copied text and terminate it: "Pl" gives a record of 212 bytes
    // with room for four characters, two of them NULs.
    std::vector<UCHAR> Bytes(PLV_MAP_FIXED_SIZE + Display.size() * 2, 0);
    auto* Record = (PlvMapRecord*)Bytes.data();
    Record->Size = (ULONG)Bytes.size();
    Record->SysuserId = TestKey(Owner);
    Record->Flags = Flags;
    Record->MapHandle = MapHandle;
    // The handle must be shorter than PLV_MAP_HANDLE_CHARS; the zeroed rest of its slot is its
    // terminator.
    memcpy(Record->ObjectHandle, Handle.data(), Handle.size() * 2);
    memcpy(Bytes.data() + offsetof(PlvMapRecord, DisplayName), Display.data(), Display.size() * 2);
    return Bytes;
}

std::vector<UCHAR> Share(ULONG MapHandle, const std::u16string& Handle, const std::u16string& Display)
{
    // Only the flag makes the difference between the kinds: a record without it is a place.
    return MapBytes(MapHandle, Handle, Display, PLV_FOLDERMAP_SHARE);
}

std::u16string HandleText(const PlvMapRecord* Record)
{
    return Text(UniStr_SlotView(Record->ObjectHandle, PLV_MAP_HANDLE_CHARS));
}

std::u16string DisplayText(const PlvMapRecord* Record)
{
    // The name has no length field. Its room is what Size leaves behind the fixed fields, divided
    // by two to get characters.
    return Text(UniStr_SlotView(Record->DisplayName, (Record->Size - offsetof(PlvMapRecord, DisplayName)) / 2));
}

// The server's objects as the merge's query finds them; any other handle
// is unknown to the server.
std::map<std::u16string, RecordFields> ServerObjects;
// Looked up before ServerObjects, so a handle entered in both fails with the status given here.
std::map<std::u16string, NTSTATUS> ServerFailures;
// Handles and flags in the order of the calls, so tests can prove which objects were asked for and
// that none was asked for twice.
std::vector<std::pair<std::u16string, ULONG>> Queries;

// Answers the merge's object query from the maps above. The call is logged before anything is
// decided, so failed queries count too. On success the caller gets a newly made record of its own;
// on failure Entry is left as it was.
NTSTATUS QueryObject(PRX_CONTEXT, PCWSTR Handle, ULONG Flags, PlvDirEntry** Entry)
{
    std::u16string Key(Handle);
    Queries.emplace_back(Key, Flags);
    if (ServerFailures.count(Key) != 0)
        return ServerFailures[Key];
    if (ServerObjects.count(Key) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *Entry = MakeRecord(ServerObjects[Key]);
    return *Entry != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Fixture with two server maps: Map, number 1 of the default owner that MapBytes writes into its
// records, and Other, number 2 without an owner. The helpers check the status of a call themselves
// and return its reply, so a test can compare both in one line.
class FolderMapsTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // The containers outlive a test, so answers and logged queries of an earlier one would
        // otherwise carry over.
        ServerObjects.clear();
        ServerFailures.clear();
        Queries.clear();
        PlvMapListHooks.QueryObject = QueryObject;
        Other.Handle = 2;
    }
    // The reply of an add; Expected is its status.
    ULONG AddFolder(const std::vector<UCHAR>& Bytes, NTSTATUS Expected = STATUS_SUCCESS)
    {
        // 99 is no reply a list gives in these tests, so it shows when a refused call has not
        // written one.
        ULONG Reply = 99;
        EXPECT_EQ(PlvFolderMapList_Add(S(), (const PlvFolderMap*)Bytes.data(), (ULONG)Bytes.size(), &Reply), Expected);
        return Reply;
    }
    ULONG AddFile(const std::vector<UCHAR>& Bytes, NTSTATUS Expected = STATUS_SUCCESS)
    {
        ULONG Reply = 99;
        EXPECT_EQ(PlvFileMapList_Add(S(), (const PlvFileMap*)Bytes.data(), (ULONG)Bytes.size(), &Reply), Expected);
        return Reply;
    }
    ULONG RemoveFolder(const std::vector<UCHAR>& Bytes)
    {
        ULONG Reply = 99;
        // Removing a key that is not in the list still succeeds as a call; the reply tells whether
        // a node was removed.
        EXPECT_EQ(PlvFolderMapList_Remove(S(), (const PlvFolderMap*)Bytes.data(), (ULONG)Bytes.size(), &Reply),
                  STATUS_SUCCESS);
        return Reply;
    }
    // "handle=display" of the server map's folder maps of the kinds in the
    // mask (file maps with File), in enumeration order.
    std::vector<std::u16string> Listed(const PlvServerMap& Map, ULONG Mask, bool File = false)
    {
        std::vector<std::u16string> Result;
        // Asks for index 0, 1, 2 and so on until the list reports that there is no such position.
        // Any other status is a test failure and also ends the loop, so it cannot run on. Mask has
        // no effect when File is set.
        for (ULONG Index = 0;; Index++) {
            UCHAR Out[1024];
            ULONG Size = 0;
            NTSTATUS Status = File ? PlvFileMapList_Enumerate(S(), &Map, NULL, FALSE, Index, Out, sizeof Out, &Size)
                                   : PlvFolderMapList_Enumerate(S(), &Map, NULL, FALSE, Mask, Index, Out, sizeof Out,
                                                                &Size);
            if (Status != STATUS_SUCCESS) {
                EXPECT_EQ(Status, STATUS_OBJECT_NAME_NOT_FOUND);
                return Result;
            }
            const auto* Record = (const PlvMapRecord*)Out;
            // The size reported to the caller must agree with the Size inside the copied record,
            // which DisplayText relies on.
            EXPECT_EQ(Size, Record->Size);
            Result.push_back(HandleText(Record) + u"=" + DisplayText(Record));
        }
    }
    // "handle=long name" of each listed entry.
    static std::vector<std::u16string> Names(PtrVector* Listing)
    {
        std::vector<std::u16string> Result;
        for (LONG I = 0; I < Listing->Count; I++) {
            const auto* Entry = (const PlvDirEntry*)Listing->Items[I];
            Result.push_back(TestText(Entry, Entry->ObjectHandle) + u"=" + TestText(Entry, Entry->LongName));
        }
        return Result;
    }
    static const PlvDirEntry* At(PtrVector* Listing, LONG I) { return (const PlvDirEntry*)Listing->Items[I]; }

    TestShare Alice{"ALICE", u"srv"};
    // A reference into Alice, which therefore has to be declared, and so constructed, before it.
    PlvServerMap& Map = Alice.Map;  // Handle 1
    PlvServerMap Other{};
};

}  // namespace

// Adding a key twice keeps the node unless another non-empty display name
// comes (exactly compared): then it is replaced at the tail. The key is the
// server map and the handle, and each list keeps its own keys.
TEST_F(FolderMapsTest, AddRepliesAndTailMoves)
{
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"Plans")), PLV_MAPLIST_ADDED);
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-6", u"Specs")), PLV_MAPLIST_ADDED);
    // Neither the same name nor an empty one replaces a node, so both entries keep their
    // positions. An empty name counts as no new information, not as a request to clear the name.
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"Plans")), PLV_MAPLIST_UNCHANGED);
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"")), PLV_MAPLIST_UNCHANGED);
    EXPECT_EQ(Listed(Map, 3), (std::vector<std::u16string>{u"Collection-5=Plans", u"Collection-6=Specs"}));

    // The names differ only in case, which is enough for a replacement. The new node goes to the
    // tail, so Collection-6 now comes first.
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"plans")), PLV_MAPLIST_REPLACED);
    EXPECT_EQ(Listed(Map, 3), (std::vector<std::u16string>{u"Collection-6=Specs", u"Collection-5=plans"}));
    // Handles are compared exactly, and another server map is another key.
    EXPECT_EQ(AddFolder(MapBytes(1, u"collection-5", u"Lower")), PLV_MAPLIST_ADDED);
    EXPECT_EQ(AddFolder(MapBytes(2, u"Collection-5", u"Plans")), PLV_MAPLIST_ADDED);
    // Counts Collection-6, Collection-5 and the lower-case collection-5. The node of server map 2
    // is not among them.
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, 3), 3u);

    // The folder list already holds this handle, but the file list answers as for a new key.
    EXPECT_EQ(AddFile(MapBytes(1, u"Collection-5", u"Plans")), PLV_MAPLIST_ADDED);
    EXPECT_EQ(AddFile(MapBytes(1, u"Collection-5", u"Plans")), PLV_MAPLIST_UNCHANGED);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), 1u);
}

// A record is taken only whole: the fixed 208 bytes, Size equal to the
// input, both texts terminated inside it. Nothing of a refused one stays.
TEST_F(FolderMapsTest, RecordsThatAreNotWholeAreRefused)
{
    struct Case {
        const char* What;
        std::vector<UCHAR> Bytes;
        ULONG Length;  // given as the input length
        NTSTATUS Status;
    };
    // The Size field is set to 207 as well, so it agrees with the input and only the fixed minimum
    // of 208 can refuse the record.
    std::vector<UCHAR> Short = MapBytes(1, u"Collection-5", u"");
    Short.pop_back();
    ((PlvMapRecord*)Short.data())->Size = 207;
    std::vector<UCHAR> Larger = MapBytes(1, u"Collection-5", u"Pl"), Smaller = Larger;
    ((PlvMapRecord*)Larger.data())->Size = 213;
    ((PlvMapRecord*)Smaller.data())->Size = 211;
    // The slot is filled to its last character with digits behind "Collection-". The text keeps
    // the form of a valid handle, so the missing NUL is the only reason to refuse it.
    std::vector<UCHAR> NoHandleEnd = MapBytes(1, u"Collection-5", u"Pl");
    for (ULONG I = 0; I < PLV_MAP_HANDLE_CHARS; I++)
        ((PlvMapRecord*)NoHandleEnd.data())->ObjectHandle[I] = u'7';
    memcpy(((PlvMapRecord*)NoHandleEnd.data())->ObjectHandle, u"Collection-", 22);
    // "Plan" fills the four characters of a 212-byte record: no NUL.
    std::vector<UCHAR> NoNameEnd = MapBytes(1, u"Collection-5", u"Pl");
    memcpy(NoNameEnd.data() + offsetof(PlvMapRecord, DisplayName), u"Plan", 8);
    std::vector<UCHAR> Empty = MapBytes(1, u"Collection-5", u"");
    const Case Cases[] = {
        {"207 bytes", Short, 207, STATUS_INVALID_PARAMETER},
        {"Size one above the input", Larger, 212, STATUS_INVALID_PARAMETER},
        {"Size one below the input", Smaller, 212, STATUS_INVALID_PARAMETER},
        {"input one below Size", Larger, 211, STATUS_INVALID_PARAMETER},
        {"unterminated handle", NoHandleEnd, 212, STATUS_INVALID_PARAMETER},
        {"unterminated display name", NoNameEnd, 212, STATUS_INVALID_PARAMETER},
    };
    // Every record goes through both add calls and the folder remove, which must apply the same
    // checks. One Reply serves all three and must still be 99, since a refused call does not write
    // it.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ULONG Reply = 99;
        EXPECT_EQ(PlvFolderMapList_Add(S(), (const PlvFolderMap*)C.Bytes.data(), C.Length, &Reply), C.Status);
        EXPECT_EQ(PlvFileMapList_Add(S(), (const PlvFileMap*)C.Bytes.data(), C.Length, &Reply), C.Status);
        EXPECT_EQ(PlvFolderMapList_Remove(S(), (const PlvFolderMap*)C.Bytes.data(), C.Length, &Reply), C.Status);
        EXPECT_EQ(Reply, 99u);
    }
    // The counts are unsigned, and this sum stays small, so zero means that both lists are empty.
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, 3) + PlvFileMapList_Count(S(), &Map), 0u);
    // 208 bytes: an empty display name.
    EXPECT_EQ(AddFolder(Empty), PLV_MAPLIST_ADDED);
    EXPECT_EQ(Listed(Map, 3), std::vector<std::u16string>{u"Collection-5="});
}

// Handles are a class, a hyphen and a number; an added display name is a
// file name that cannot climb or name a drive or stream. Removing judges the
// handle only.
TEST_F(FolderMapsTest, BadHandlesAndNamesAreRefused)
{
    struct Case {
        const char16_t* Handle;
        const char16_t* Name;
        NTSTATUS Status;
    };
    // The handle is refused if the class or the number is missing, if anything follows the digits,
    // or if the class holds a further hyphen or a space. For names, two dots in a row are refused
    // anywhere, as in "a..b", while single dots as in "Q1.Report.docx" are fine. Each refused row
    // has one bad part, so the other part cannot be the cause.
    const Case Cases[] = {
        {u"Collection-12", u"Plans 2024", STATUS_SUCCESS},
        {u"Document-7", u"Q1.Report.docx", STATUS_SUCCESS},
        {u"Collection", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"-12", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-12a", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"Coll-ection-1", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"Collection 1-2", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"..\\Collection-1", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"", u"A", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"..", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"a..b", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"..\\..\\Users", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"a\\b", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"a/b", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"C:x", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"doc:stream", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"what?", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"a*b", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"a|b", STATUS_OBJECT_NAME_INVALID},
        {u"Collection-13", u"<tag>", STATUS_OBJECT_NAME_INVALID},
    };
    // The accepted rows use different handles, so each one adds a node to each list, and this
    // count is what both lists must hold at the end. A refused row that left a node behind would
    // raise the list's count above it.
    ULONG Added = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)) + " / " +
                     std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        std::vector<UCHAR> Bytes = MapBytes(1, C.Handle, C.Name);
        AddFolder(Bytes, C.Status);
        AddFile(Bytes, C.Status);
        if (C.Status == STATUS_SUCCESS)
            Added++;
    }
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, 3), Added);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), Added);
    // The name "what?" would be refused by an add, but a removal uses only the key and succeeds.
    EXPECT_EQ(RemoveFolder(MapBytes(1, u"Collection-12", u"what?")), PLV_MAPLIST_REMOVED);
    ULONG Reply = 99;
    // The handle is checked before the list is searched: the status is an invalid name, not a
    // reply that nothing was found.
    std::vector<UCHAR> Bad = MapBytes(1, u"../Collection-12", u"");
    EXPECT_EQ(PlvFolderMapList_Remove(S(), (const PlvFolderMap*)Bad.data(), (ULONG)Bad.size(), &Reply),
              STATUS_OBJECT_NAME_INVALID);
}

// Remove takes the first node of the key; RemoveAll every node of one
// server map, in each list on its own.
TEST_F(FolderMapsTest, RemoveAndRemoveAll)
{
    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    AddFolder(MapBytes(2, u"Collection-5", u"Plans"));
    AddFile(MapBytes(1, u"Document-45", u"Report.docx"));
    // The display name sent does not match the stored one and is ignored. The second removal finds
    // nothing, although server map 2 still has a node with the same handle.
    EXPECT_EQ(RemoveFolder(MapBytes(1, u"Collection-5", u"Whatever")), PLV_MAPLIST_REMOVED);
    EXPECT_EQ(RemoveFolder(MapBytes(1, u"Collection-5", u"Plans")), PLV_MAPLIST_NOT_FOUND);
    EXPECT_EQ(Listed(Other, 3), std::vector<std::u16string>{u"Collection-5=Plans"});

    // Leaves map 1 with one share and one place, so the clearing below has to take both kinds.
    AddFolder(MapBytes(1, u"Collection-6", u"Specs"));
    EXPECT_EQ(PlvFolderMapList_RemoveAll(S(), &Map), STATUS_SUCCESS);
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, 3), 0u);
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Other, 3), 1u);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), 1u);
    EXPECT_EQ(PlvFileMapList_RemoveAll(S(), &Map), STATUS_SUCCESS);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), 0u);
    // A null map is refused here, whereas the count call further below answers zero for one.
    EXPECT_EQ(PlvFolderMapList_RemoveAll(S(), NULL), STATUS_INVALID_PARAMETER);
}

// Shares answer kind mask 1, places 2; file maps have no kind.
TEST_F(FolderMapsTest, CountsByKindMask)
{
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    AddFolder(MapBytes(1, u"Collection-6", u"Specs"));
    AddFolder(MapBytes(2, u"Collection-7", u"Elsewhere"));
    AddFile(MapBytes(1, u"Document-45", u"Report.docx"));
    AddFile(MapBytes(1, u"Document-46", u"Notes.txt"));
    // The mask selects kinds by bit. 3 covers shares and places, 1 + 2 = 3 nodes; 0 selects no
    // kind, and 4 is a bit that neither kind has.
    const std::pair<ULONG, ULONG> Cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}};
    for (auto [Mask, Count] : Cases)
        EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, Mask), Count) << Mask;
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Other, 3), 1u);
    EXPECT_EQ(PlvFolderMapList_Count(S(), NULL, 3), 0u);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), 2u);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Other), 0u);
}

// Server-map numbers are each user's own: two users' maps of one number
// keep their records apart, on add, read and clear, while a machine-wide
// map (no owner) shares the records of every user.
TEST_F(FolderMapsTest, MapNumbersArePerUser)
{
    TestShare Bob{"BOB", u"srv"};  // Handle 1 too
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"Plans")), 1u);
    // Number and handle equal those of the record before, and only the owner differs. The reply is
    // that of a new key; without the owner in the key, the different name would have replaced the
    // first user's node.
    EXPECT_EQ(AddFolder(MapBytes(1, u"Collection-5", u"Planted", 0, "BOB")), 1u);
    EXPECT_EQ(AddFile(MapBytes(1, u"Document-45", u"Report.docx", 0, "BOB")), 1u);
    EXPECT_EQ(Listed(Map, 3), std::vector<std::u16string>{u"Collection-5=Plans"});
    EXPECT_EQ(Listed(Bob.Map, 3), std::vector<std::u16string>{u"Collection-5=Planted"});
    EXPECT_EQ(PlvFileMapList_Count(S(), &Map), 0u);
    EXPECT_EQ(PlvFileMapList_Count(S(), &Bob.Map), 1u);
    PlvFolderMap* Found = NULL;
    UNICODE_STRING Name = TestView(u"Planted");
    // A search by name is bound to the owner as well, so a name entered by one user cannot be
    // found through another user's map of the same number.
    EXPECT_EQ(PlvFolderMapList_FindByName(S(), &Map, &Name, 3, &Found), STATUS_OBJECT_NAME_NOT_FOUND);

    // Zero-initialised, so it has no owner. With number 1 it sees the folder records of both
    // users, hence the count of 2.
    PlvServerMap MachineWide{};
    MachineWide.Handle = 1;
    EXPECT_EQ(PlvFolderMapList_Count(S(), &MachineWide, 3), 2u);

    // Clearing one user's map must compare the owner too, or it would also empty the other user's
    // map of the same number.
    EXPECT_EQ(PlvFolderMapList_RemoveAll(S(), &Bob.Map), STATUS_SUCCESS);
    EXPECT_EQ(Listed(Map, 3), std::vector<std::u16string>{u"Collection-5=Plans"});
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Bob.Map, 3), 0u);
}

// Positions count only the nodes of the map and the mask; by name the
// first at or after the index with that handle answers. A record that does
// not fit is not copied at all.
TEST_F(FolderMapsTest, EnumerateByIndexAndByName)
{
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    AddFolder(MapBytes(1, u"Collection-5", u"Pl"));
    AddFolder(MapBytes(2, u"Collection-8", u"Far"));
    AddFolder(MapBytes(1, u"Collection-6", u"Specs"));
    // Among places, Collection-5 has position 0 and Collection-6 has position 1. The share in
    // front of them and the node of map 2 between them do not use up a position.
    EXPECT_EQ(Listed(Map, 2), (std::vector<std::u16string>{u"Collection-5=Pl", u"Collection-6=Specs"}));
    EXPECT_EQ(Listed(Map, 1), std::vector<std::u16string>{u"Collection-9=Reports"});
    EXPECT_EQ(Listed(Map, 0), std::vector<std::u16string>{});

    struct Case {
        ULONG Index;
        const char16_t* Name;
        NTSTATUS Status;
    };
    // The index is where the search by name starts. Collection-6 is at position 1, so it is found
    // from 0 and from 1 but not from 2. The mask still applies, which hides the share, and the
    // handle is compared with its case.
    const Case Cases[] = {
        {0, u"Collection-6", STATUS_SUCCESS},
        {1, u"Collection-6", STATUS_SUCCESS},
        {2, u"Collection-6", STATUS_OBJECT_NAME_NOT_FOUND},
        {0, u"Collection-9", STATUS_OBJECT_NAME_NOT_FOUND},  // a share
        {0, u"collection-6", STATUS_OBJECT_NAME_NOT_FOUND},
        {0, u"", STATUS_INVALID_PARAMETER},
    };
    for (const Case& C : Cases) {
        UCHAR Out[512];
        ULONG Size = 0;
        UNICODE_STRING Name = TestView(C.Name);
        EXPECT_EQ(PlvFolderMapList_Enumerate(S(), &Map, &Name, TRUE, 2, C.Index, Out, sizeof Out, &Size), C.Status)
            << C.Index;
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(HandleText((const PlvMapRecord*)Out), u"Collection-6");
        }
    }

    // "Pl" makes a record of 212 bytes.
    std::vector<UCHAR> Out(212 + 8, 0xAB);
    ULONG Size = 0;
    // 210 bytes are two too few. The whole buffer must keep its pattern: the call copies nothing
    // instead of a shortened record.
    EXPECT_EQ(PlvFolderMapList_Enumerate(S(), &Map, NULL, FALSE, 2, 0, Out.data(), 210, &Size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::count(Out.begin(), Out.end(), 0xAB), (long)Out.size());
    // A buffer of exactly the record's size is enough. The record comes back byte for byte as it
    // was sent, and the byte behind it is untouched.
    ASSERT_EQ(PlvFolderMapList_Enumerate(S(), &Map, NULL, FALSE, 2, 0, Out.data(), 212, &Size), STATUS_SUCCESS);
    EXPECT_EQ(Size, 212u);
    std::vector<UCHAR> Sent = MapBytes(1, u"Collection-5", u"Pl");
    EXPECT_EQ(memcmp(Out.data(), Sent.data(), 212), 0);
    EXPECT_EQ(Out[212], 0xAB);
    EXPECT_EQ(PlvFolderMapList_Enumerate(S(), NULL, NULL, FALSE, 2, 0, Out.data(), 212, &Size),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvFolderMapList_Enumerate(S(), &Map, NULL, FALSE, 2, 0, NULL, 212, &Size), STATUS_INVALID_PARAMETER);
}

// A listed name finds its map by the file-name comparison, within the kinds
// of the mask; a share's handle is what the share is rooted at.
TEST_F(FolderMapsTest, FindByNameAndShareHandle)
{
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    AddFile(MapBytes(1, u"Document-45", u"Report.docx"));
    struct Case {
        const char16_t* Name;
        ULONG Mask;
        NTSTATUS Status;
        const char16_t* Handle;
    };
    // Case is ignored, but the whole name has to match, so "Plan" does not find "Plans". The mask
    // hides a place from a search for shares. A file map is not found in the folder list under any
    // kind.
    const Case Cases[] = {
        {u"PLANS", 2, STATUS_SUCCESS, u"Collection-5"},
        {u"Plans", 1, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {u"reports", 1, STATUS_SUCCESS, u"Collection-9"},
        {u"reports", 3, STATUS_SUCCESS, u"Collection-9"},
        {u"Plan", 2, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {u"Report.docx", 3, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},  // a file map
        {u"", 3, STATUS_INVALID_PARAMETER, nullptr},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name = TestView(C.Name);
        PlvFolderMap* Copy = nullptr;
        // A hit is returned as a copy, which the test frees; the node itself stays in the list.
        EXPECT_EQ(PlvFolderMapList_FindByName(S(), &Map, &Name, C.Mask, &Copy), C.Status)
            << std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name));
        if (C.Handle != nullptr && Copy != nullptr) {
            EXPECT_EQ(HandleText(Copy), C.Handle);
        }
        Pool_Free(Copy);
    }
    UNICODE_STRING Name = TestView(u"report.DOCX");
    PlvFileMap* File = nullptr;
    ASSERT_EQ(PlvFileMapList_FindByName(S(), &Map, &Name, &File), STATUS_SUCCESS);
    EXPECT_EQ(HandleText(File), u"Document-45");
    Pool_Free(File);
    // The name exists in the file list, but under server map 1, so map 2 does not find it.
    EXPECT_EQ(PlvFileMapList_FindByName(S(), &Other, &Name, &File), STATUS_OBJECT_NAME_NOT_FOUND);

    OwnedU Path;
    Name = TestView(u"REPORTS");
    ASSERT_EQ(PlvFolderMapList_ShareHandle(S(), &Map, &Name, &Path.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(Path.S), u"Collection-9");
    OwnedU None;
    Name = TestView(u"Plans");
    // Only shares are searched, so the name of a place is not found and the output string stays
    // empty.
    EXPECT_EQ(PlvFolderMapList_ShareHandle(S(), &Map, &Name, &None.S), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(None.S.Length, 0);
}

// The entry of a map the server does not answer for, field by field.
TEST_F(FolderMapsTest, MapEntryToDirEntry)
{
    struct Case {
        const char16_t* Handle;
        const char16_t* Display;
        ULONG Attributes;
        const char16_t* LongName;
        USHORT Type;
    };
    // An empty display name falls back to the handle as the long name. The object type comes from
    // the class in front of the hyphen, and a class that is not known gives 0. The attributes are
    // the caller's and are taken over unchanged, as the "Binder-7" row shows.
    const Case Cases[] = {
        {u"Collection-5", u"Quarterly Plans", FILE_ATTRIBUTE_DIRECTORY, u"Quarterly Plans", PLV_OBJECT_TYPE_COLLECTION},
        {u"Document-45", u"", FILE_ATTRIBUTE_READONLY, u"Document-45", PLV_OBJECT_TYPE_DOCUMENT},
        {u"Binder-7", u"Mystery", FILE_ATTRIBUTE_DIRECTORY, u"Mystery", 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Handle, C.Handle + std::char_traits<char16_t>::length(C.Handle)));
        UNICODE_STRING Handle = TestView(C.Handle), Display = TestView(C.Display);
        PlvDirEntry* Entry = nullptr;
        ASSERT_EQ(PlvMapEntry_ToDirEntry(S(), &Alice.Session, &Handle, &Display, C.Attributes, &Entry), STATUS_SUCCESS);
        std::u16string Long = C.LongName;
        OwnedU Short;
        // The expected short name is computed with the same helper from the long name and the
        // handle, so this test ties the entry to that helper's result and not to a fixed spelling.
        ASSERT_TRUE(UString_MakeShortName(&Short.S, Long.data(), (ULONG)Long.size(), C.Handle, Handle.Length / 2));
        // Handle.Length is already in bytes, while the long name is counted in characters.
        // "Collection-5" with "Quarterly Plans" gives 176 + 24 + 30 = 230. There are no parents to
        // add, and the short name is not counted.
        EXPECT_EQ(Entry->Size, 176u + Handle.Length + Long.size() * 2);
        EXPECT_TRUE(PlvDirEntry_IsWellFormed(Entry, Entry->Size));
        EXPECT_EQ(Entry->Attributes, C.Attributes);
        EXPECT_EQ(Entry->ObjectType, C.Type);
        EXPECT_EQ(TestText(Entry, Entry->ObjectHandle), C.Handle);
        EXPECT_EQ(TestText(Entry, Entry->LongName), Long);
        EXPECT_EQ(TestText(Entry, Entry->ParentHandles), u"");
        EXPECT_EQ(TestText(Entry, Entry->ShortName), Text(Short.S));
        EXPECT_EQ(Entry->Title.Length, 0);
        // Everything but the names is zero.
        PlvDirEntry Zero{};
        // One comparison covers all the bytes from CreationTime up to Attributes, so it depends on
        // the order of the fields in PlvDirEntry.
        EXPECT_EQ(memcmp(&Entry->CreationTime, &Zero.CreationTime, offsetof(PlvDirEntry, Attributes) -
                                                                          offsetof(PlvDirEntry, CreationTime)),
                  0);
        EXPECT_EQ(Entry->OwnerId, 0u);
        EXPECT_EQ(Entry->ModifierId, 0u);
        EXPECT_EQ(Entry->LockOwnerId, 0u);
        EXPECT_EQ(Entry->Version, 0);
        EXPECT_EQ(Entry->ParentCount, 0);
        EXPECT_EQ(Entry->PathDepth, 0);
        EXPECT_EQ(Entry->CacheStamp, 0);
        Pool_Free(Entry);
    }
    UNICODE_STRING Empty = TestView(u""), Name = TestView(u"x");
    PlvDirEntry* Entry = nullptr;
    // Without a handle there is nothing to identify the object by, so the call is refused and the
    // output stays null.
    EXPECT_EQ(PlvMapEntry_ToDirEntry(S(), &Alice.Session, &Empty, &Name, 0, &Entry), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Entry, nullptr);
}

// The places of the map join a listing: under the server's name (made a
// valid file name, and taken into the map, whose node moves to the tail and
// is found by the listed name), or under the map's own name when the server
// does not know the object. Shares and other maps stay out.
TEST_F(FolderMapsTest, MergeListsPlacesUnderTheServersNames)
{
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    AddFolder(MapBytes(1, u"Collection-6", u"Old"));
    AddFolder(MapBytes(1, u"Collection-7", u"Specs"));
    AddFolder(MapBytes(2, u"Collection-8", u"Far"));
    // Three outcomes are set up: Collection-5 has a new name on the server, Collection-6 is
    // unknown there, and Collection-7 already has the server's name.
    ServerObjects[u"Collection-5"] = Folder(u"Collection-5", u"Collection-1", u"Plans?2024");
    ServerObjects[u"Collection-7"] = Folder(u"Collection-7", u"Collection-1", u"Specs");
    TestListing Listing({Doc(u"Document-1", u"Collection-2", u"readme.txt")});

    ASSERT_EQ(PlvFolderMapList_MergeIntoListing(S(), &Alice.Rx, &Map, PLV_FOLDERMAP_KIND_PLACE, Listing.Vector),
              STATUS_SUCCESS);
    // The entry already listed stays in front and the places follow in the order they had in the
    // map. In the listing the question mark, which a file name cannot hold, has become "^".
    EXPECT_EQ(Names(Listing.Vector), (std::vector<std::u16string>{u"Document-1=readme.txt",
                                                                  u"Collection-5=Plans^2024", u"Collection-6=Old",
                                                                  u"Collection-7=Specs"}));
    // Each place is queried once, in list order. Collection-5 moves to the tail during the merge
    // and must not be visited a second time there. The share and the node of map 2 cause no query.
    EXPECT_EQ(Queries, (std::vector<std::pair<std::u16string, ULONG>>{
                           {u"Collection-5", 16}, {u"Collection-6", 16}, {u"Collection-7", 16}}));
    // The entry made for the unknown object has only what the map can supply: a directory with no
    // size and no time. The entry next to it came from the server and therefore has its parents.
    const PlvDirEntry* Unknown = At(Listing.Vector, 2);
    EXPECT_EQ(Unknown->Attributes, (ULONG)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Unknown->EndOfFile, 0);
    EXPECT_EQ(Unknown->LastWriteTime.Year, 0);
    EXPECT_EQ(TestText(At(Listing.Vector, 1), At(Listing.Vector, 1)->ParentHandles), u"Collection-1");

    // The map keeps the server's name as it is, with the question mark. Only the node whose name
    // changed moved to the tail; Collection-7 already had the right name and kept its place before
    // it.
    EXPECT_EQ(Listed(Map, 2), (std::vector<std::u16string>{u"Collection-6=Old", u"Collection-7=Specs",
                                                            u"Collection-5=Plans?2024"}));
    // The listed form has to lead back to the node, so the search must treat the stored
    // "Plans?2024" and the shown "plans^2024" as equal, ignoring case as well.
    UNICODE_STRING Shown = TestView(u"plans^2024");
    PlvFolderMap* Found = nullptr;
    ASSERT_EQ(PlvFolderMapList_FindByName(S(), &Map, &Shown, PLV_FOLDERMAP_KIND_PLACE, &Found), STATUS_SUCCESS);
    EXPECT_EQ(HandleText(Found), u"Collection-5");
    Pool_Free(Found);
}

// File maps merge the same way and stay file maps when renamed; with
// generated desktop.ini files the further-places folder's comes first.
TEST_F(FolderMapsTest, MergeOfFileMapsAndTheDesktopIni)
{
    AddFile(MapBytes(1, u"Document-45", u"Old.docx"));
    AddFile(MapBytes(1, u"Document-46", u"Gone.txt"));
    ServerObjects[u"Document-45"] = Doc(u"Document-45", u"Collection-3", u"New.docx");
    TestListing Files({});
    ASSERT_EQ(PlvFileMapList_MergeIntoListing(S(), &Alice.Rx, &Map, Files.Vector), STATUS_SUCCESS);
    EXPECT_EQ(Names(Files.Vector),
              (std::vector<std::u16string>{u"Document-45=New.docx", u"Document-46=Gone.txt"}));
    // The document the server does not know is made from the map alone: a read-only file whose
    // type follows from its handle.
    EXPECT_EQ(At(Files.Vector, 1)->Attributes, (ULONG)FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(At(Files.Vector, 1)->ObjectType, PLV_OBJECT_TYPE_DOCUMENT);
    // The renamed map moved to the tail, as in the folder list. The folder list stays empty, so
    // the rename put the new node back into the list it came from.
    EXPECT_EQ(Listed(Map, 0, true),
              (std::vector<std::u16string>{u"Document-46=Gone.txt", u"Document-45=New.docx"}));
    EXPECT_EQ(PlvFolderMapList_Count(S(), &Map, 3), 0u);

    // Switched on only after the file maps were merged, so the first listing holds just the two
    // documents.
    PlvAutogenDesktopini = 1;
    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    TestListing Places({});
    ASSERT_EQ(PlvFolderMapList_MergeIntoListing(S(), &Alice.Rx, &Map, PLV_FOLDERMAP_KIND_PLACE, Places.Vector),
              STATUS_SUCCESS);
    ASSERT_EQ(Places.Vector->Count, 2);
    // The generated file takes position 0 and the place follows it, so callers cannot assume that
    // the first entry is a map.
    const PlvDirEntry* Ini = At(Places.Vector, 0);
    EXPECT_EQ(TestText(Ini, Ini->LongName), std::u16string(PlvDesktopIniFiles[PlvDesktopIni_Shortcuts].LongName));
    EXPECT_EQ(TestText(Ini, Ini->ParentHandles), u"Collection-2");
    EXPECT_EQ(Names(Places.Vector)[1], u"Collection-5=Plans");
}

// Without places nothing is queried or added; only exhaustion fails a
// merge, and what was appended before it stays.
TEST_F(FolderMapsTest, MergeWithoutPlacesAndOnExhaustion)
{
    AddFolder(Share(1, u"Collection-9", u"Reports"));
    TestListing Listing({});
    // The mask asks for shares as well, yet none is added or queried: a merge takes only places,
    // whatever the mask says.
    EXPECT_EQ(PlvFolderMapList_MergeIntoListing(S(), &Alice.Rx, &Map, 3, Listing.Vector), STATUS_SUCCESS);
    EXPECT_EQ(Listing.Vector->Count, 0);
    EXPECT_TRUE(Queries.empty());
    EXPECT_EQ(PlvFileMapList_MergeIntoListing(S(), &Alice.Rx, &Map, Listing.Vector), STATUS_SUCCESS);
    EXPECT_EQ(PlvFolderMapList_MergeIntoListing(S(), &Alice.Rx, &Map, 2, NULL), STATUS_INVALID_PARAMETER);

    AddFolder(MapBytes(1, u"Collection-5", u"Plans"));
    AddFolder(MapBytes(1, u"Collection-6", u"Specs"));
    AddFolder(MapBytes(1, u"Collection-7", u"Later"));
    // The two failures differ in effect. An expired session is treated like an unknown object, so
    // Collection-5 is listed under its map name and the merge goes on. Lack of memory at
    // Collection-6 ends the merge with that status.
    ServerFailures[u"Collection-5"] = STATUS_NETWORK_SESSION_EXPIRED;
    ServerFailures[u"Collection-6"] = STATUS_INSUFFICIENT_RESOURCES;
    EXPECT_EQ(PlvFolderMapList_MergeIntoListing(S(), &Alice.Rx, &Map, 2, Listing.Vector),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Names(Listing.Vector), std::vector<std::u16string>{u"Collection-5=Plans"});
    // Collection-7 is not queried, because the merge stops at the failure instead of trying the
    // remaining places.
    EXPECT_EQ(Queries.size(), 2u);
}

// A rename needs the key in the list; the new node keeps the record's
// fixed part and has the size of its new name.
TEST_F(FolderMapsTest, RemoveRenamed)
{
    std::vector<UCHAR> Plans = MapBytes(1, u"Collection-5", u"Plans");
    UNICODE_STRING New = TestView(u"Plans 2");
    // The list is still empty, so a rename does not add a node for a key it cannot find.
    EXPECT_EQ(PlvFolderMapList_RemoveRenamed(S(), (const PlvFolderMap*)Plans.data(), &New), STATUS_NO_SUCH_FILE);
    AddFolder(Plans);
    AddFolder(MapBytes(1, u"Collection-6", u"Specs"));
    // The record passed in serves as the key, and the new name comes separately. The renamed node
    // goes to the tail, like a node replaced by an add.
    ASSERT_EQ(PlvFolderMapList_RemoveRenamed(S(), (const PlvFolderMap*)Plans.data(), &New), STATUS_SUCCESS);
    EXPECT_EQ(Listed(Map, 2), (std::vector<std::u16string>{u"Collection-6=Specs", u"Collection-5=Plans 2"}));
    std::vector<UCHAR> Out(512);
    ULONG Size = 0;
    // Index 1 is the renamed node, now behind Collection-6.
    ASSERT_EQ(PlvFolderMapList_Enumerate(S(), &Map, NULL, FALSE, 2, 1, Out.data(), (ULONG)Out.size(), &Size),
              STATUS_SUCCESS);
    // The result must equal a record built afresh with the new name. "Plans 2" has 7 characters,
    // so the size is 208 + 14 = 222 where the old record had 218; a node that kept its old size
    // would fail here.
    std::vector<UCHAR> Expected = MapBytes(1, u"Collection-5", u"Plans 2");
    ASSERT_EQ(Size, Expected.size());
    EXPECT_EQ(memcmp(Out.data(), Expected.data(), Size), 0);
    // The file-map list has a key of its own.
    EXPECT_EQ(PlvFileMapList_RemoveRenamed(S(), (const PlvFileMap*)Plans.data(), &New), STATUS_NO_SUCH_FILE);
}
