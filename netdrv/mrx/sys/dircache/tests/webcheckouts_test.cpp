/*
 * Exercises the web check-outs pseudo folder and the list of check-out records behind it. The
 * server is a map of rows: the fixture points PlvMapListHooks.QueryObject at a routine that
 * answers from ServerObjects and logs every request in Queries, so a test can tell an answer from
 * the list from one that went to the server. Records reach the list either built by hand with
 * CheckoutBytes and Add, or through a query, resolve or refresh that asks the fake server. The
 * same document appears as Document-N in folder names and as File-N in the server rows and list
 * nodes, and many checks turn on that difference.
 */
#include "webcheckouts.h"

#include "astring.h"
#include "dirinfo.h"
#include "entryrecord.h"
#include "pathutil.h"
#include "pseudofolders.h"
#include "sysuser.h"
#include "textutil.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Cuts each UTF-16 unit down to one char, which is enough for the ASCII paths and names it puts
// into trace messages.
std::string Narrow(const char16_t* Text) { return std::string(Text, Text + std::char_traits<char16_t>::length(Text)); }

// The server's documents by File-N handle; a document has as many parents
// as its ParentHandles has pieces.
std::map<std::u16string, RecordFields> ServerObjects;
// Each request in order as handle and flags, failed ones included; its size is how the tests count
// trips to the server.
std::vector<std::pair<std::u16string, ULONG>> Queries;

// Answers in place of the server. The record comes from MakeRecord as a pool block that passes to
// the caller, and *Entry stays untouched when the handle is unknown.
NTSTATUS QueryObject(PRX_CONTEXT, PCWSTR Handle, ULONG Flags, PlvDirEntry** Entry)
{
    std::u16string Key(Handle);
    // Logged before the lookup, so a request for an unknown handle counts too.
    Queries.emplace_back(Key, Flags);
    // The check has to come before operator[], which would insert an empty row for an unknown
    // handle and make the next request for it succeed.
    if (ServerObjects.count(Key) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    const RecordFields& Row = ServerObjects[Key];
    *Entry = MakeRecord(Row);
    if (*Entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // One more than the number of commas: "Collection-40,Collection-77" has one comma and gives 2.
    // Without parents the count stays as MakeRecord left it.
    if (!Row.Parents.empty())
        (*Entry)->ParentCount = (USHORT)(1 + std::count(Row.Parents.begin(), Row.Parents.end(), u','));
    return STATUS_SUCCESS;
}

// The document most tests share: File-123, named Report.docx, last written one hour before
// TestEpoch, so that its time can be told from TestEpoch itself when an update sets that.
RecordFields Report(LONGLONG EndOfFile = 100, const std::u16string& Parents = u"Collection-40")
{
    RecordFields Row = Doc(u"File-123", Parents, u"Report.docx", EndOfFile);
    // Read-only is set on purpose: the refresh test expects it to be gone from the kept record,
    // and the update test expects given attributes to replace it.
    Row.Attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    Row.LastWrite = TestEpoch - 3600 * TestSecond;
    return Row;
}

// A record as Refresh builds it, of an owner and map number.
std::vector<UCHAR> CheckoutBytes(const RecordFields& Row, ULONG MapHandle = 1, const char* Owner = "ALICE")
{
    PlvDirEntry* Entry = MakeRecord(Row);
    // The entry is the variable tail of the record, so the block is the fixed part plus the
    // entry's own Size; the zero fill covers fields not set below.
    std::vector<UCHAR> Bytes(PLV_WEB_CHECKOUT_FIXED + Entry->Size, 0);
    auto* Record = (PlvWebCheckout*)Bytes.data();
    // Size has to equal the whole block, because the list refuses a record whose Size differs from
    // the length passed with it.
    Record->Size = (ULONG)Bytes.size();
    Record->SysuserId = TestKey(Owner);
    Record->MapHandle = MapHandle;
    // Copies by the entry's Size rather than by sizeof, since its texts lie behind the structure
    // in the same block.
    memcpy(&Record->Entry, Entry, Entry->Size);
    Pool_Free(Entry);
    return Bytes;
}

// Gives the expected 8.3 name by calling UString_MakeShortName directly. A comparison with it
// therefore checks which name and parent handle went into the short name, not the algorithm
// itself.
std::u16string ShortNameFor(const std::u16string& Name, const std::u16string& Handle)
{
    UString Short;
    AString_Init(&Short);
    EXPECT_TRUE(UString_MakeShortName(&Short, Name.data(), (ULONG)Name.size(), Handle.data(), (ULONG)Handle.size()));
    // Length counts bytes, so half of it is the number of characters.
    std::u16string Result(Short.Buffer, Short.Length / 2);
    AString_Free(&Short);
    return Result;
}

// Midnight on 20 January 2010 as a system time, the date the pseudo folders are expected to carry.
// The last field, the weekday, is ignored by the conversion.
LONGLONG FixedDate()
{
    TIME_FIELDS Fields = {2010, 1, 20, 0, 0, 0, 0, 0};
    LARGE_INTEGER Time;
    EXPECT_TRUE(RtlTimeFieldsToTime(&Fields, &Time));
    return Time.QuadPart;
}

// Common ground for the tests: Alice's share, an answer buffer, and short forms of the calls under
// test. QuerySingle and QueryEntry both write to Buffer, so Info, InfoName and InfoShortName
// describe the latest successful query and must be read before the next one.
class WebCheckoutsTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        // The rows and the log are globals that outlive a test, so they are emptied here to keep
        // one test's documents and counts out of the next.
        ServerObjects.clear();
        Queries.clear();
        PlvMapListHooks.QueryObject = QueryObject;
        // Adds the option bit without touching the others; a test that wants the folder off
        // overwrites PlvAdminOptions afterwards.
        PlvAdminOptions |= PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
    }
    // One folder entry of the web check-outs folder for the share's request.
    NTSTATUS QuerySingle(TestShare& Share, const std::u16string& Name, BOOLEAN Restart = FALSE)
    {
        UNICODE_STRING View = TestView(Name);
        // The 0xCC fill makes a field that the query leaves unwritten differ from the expected
        // zeros.
        memset(Buffer, 0xCC, sizeof Buffer);
        // The query receives this count by pointer, so it is set back to the full buffer before
        // every call.
        Remaining = sizeof Buffer;
        return PlvWebCheckout_QuerySingle(S(), &Share.Rx, &View, Restart, FileBothDirectoryInformation, Buffer,
                                          &Remaining);
    }
    NTSTATUS QueryEntry(const std::u16string& Folder, const std::u16string& Name, BOOLEAN Refresh = FALSE)
    {
        UNICODE_STRING FolderView = TestView(Folder), NameView = TestView(Name);
        memset(Buffer, 0xCC, sizeof Buffer);
        Remaining = sizeof Buffer;
        // Unlike QuerySingle this always asks as Alice; Refresh decides whether the server is
        // asked before the answer.
        return PlvWebCheckout_QueryEntry(S(), &Alice.Rx, &FolderView, &NameView, Refresh,
                                         FileBothDirectoryInformation, Buffer, &Remaining);
    }
    const FILE_BOTH_DIR_INFORMATION* Info() const { return (const FILE_BOTH_DIR_INFORMATION*)Buffer; }
    std::u16string InfoName() const { return std::u16string(Info()->FileName, Info()->FileNameLength / 2); }
    std::u16string InfoShortName() const { return std::u16string(Info()->ShortName, Info()->ShortNameLength / 2); }
    ULONG Add(const std::vector<UCHAR>& Bytes, ULONG Length, NTSTATUS Expected = STATUS_SUCCESS)
    {
        // 99 is a marker: a refused record must leave the reply alone, and the caller then gets 99
        // back.
        ULONG Reply = 99;
        EXPECT_EQ(PlvWebCheckoutList_Add(S(), (const PlvWebCheckout*)Bytes.data(), Length, &Reply), Expected);
        return Reply;
    }
    ULONG Add(const std::vector<UCHAR>& Bytes) { return Add(Bytes, (ULONG)Bytes.size()); }
    NTSTATUS Update(LONGLONG EndOfFile, ULONG Attributes = 0, const std::u16string& Handle = u"File-123")
    {
        UNICODE_STRING View = TestView(Handle);
        // Changes nothing but the size by default: no time, attributes 0 and the two KEEP values
        // leave the rest of the node as it is.
        return UpdateWebCheckout(S(), &Alice.Map, &View, NULL, Attributes, PLV_WEB_CHECKOUT_KEEP,
                                 PLV_WEB_CHECKOUT_KEEP, EndOfFile);
    }
    // The node of File-123 as FindByHandle copies it by its Document-N form.
    EntryCopy Held(const PlvServerMap& Map)
    {
        // The nodes are stored under File-123, so finding one by this text also shows that
        // FindByHandle translates the Document-N form.
        UNICODE_STRING View = TestView(u"Document-123");
        PlvWebCheckout* Copy = NULL;
        if (PlvWebCheckoutList_FindByHandle(S(), &Map, &View, &Copy) != STATUS_SUCCESS)
            return EntryCopy(NULL);
        // The entry lies inside the record copy, so it is copied out before that copy is freed.
        PlvDirEntry* Entry = PlvDirEntry_Copy(&Copy->Entry);
        Pool_Free(Copy);
        return EntryCopy(Entry);
    }

    TestShare Alice{"ALICE", u"srv"};
    UCHAR Buffer[512];
    LONG Remaining = 0;
};

}  // namespace

// With the folder off it is neither found, nor resolved, nor answered; the
// more-places folder is, by its long name in any case at the drive root.
TEST_F(WebCheckoutsTest, WebCheckoutsFolderOffLeavesTheMorePlacesFolder)
{
    // Runs with the folder on first and then off; the more-places checks expect the same result in
    // both passes.
    for (bool On : {true, false}) {
        SCOPED_TRACE(On ? "on" : "off");
        PlvAdminOptions = On ? PLV_ADMIN_WEB_CHECKOUTS_FOLDER : 0;
        UNICODE_STRING Web = TestView(u"\\(web-auschecken)"), Places = TestView(u"\\(MEHR Umgebungen)");
        // Two near misses: the right name one level too deep, and the right name without the
        // leading backslash.
        UNICODE_STRING Deep = TestView(u"\\a\\(Mehr Umgebungen)"), Bare = TestView(u"(Mehr Umgebungen)");
        EXPECT_EQ(PlvMRxIsWebCheckoutsPath(S(), &Web), On);
        EXPECT_TRUE(PlvMRxIsMorePlacesPath(S(), &Places));
        EXPECT_FALSE(PlvMRxIsMorePlacesPath(S(), &Deep));
        EXPECT_FALSE(PlvMRxIsMorePlacesPath(S(), &Bare));
        EXPECT_FALSE(PlvMRxIsMorePlacesPath(S(), &Web));

        PlvDirEntry* Copy = NULL;
        EXPECT_EQ(PlvSpecialRecord_GetWebCheckouts(S(), &Copy), On ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE);
        if (On) {
            EXPECT_EQ(TestText(Copy, Copy->ObjectHandle), u"Collection-3");
        }
        Pool_Free(Copy);
        ASSERT_EQ(PlvSpecialRecord_GetMorePlaces(S(), &Copy), STATUS_SUCCESS);
        // The caller gets its own block, equal byte for byte to the device's entry, and frees it
        // without touching the original.
        EXPECT_EQ(memcmp(Copy, S()->SpecialEntries[PlvSpecialEntry_FurtherPlaces], Copy->Size), 0);
        Pool_Free(Copy);

        FILE_BASIC_INFORMATION Basic{};
        EXPECT_EQ(PlvSpecialRecord_FillWebCheckoutsQuery(S(), &Basic, NULL), On ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE);
        EXPECT_EQ(PlvSpecialRecord_FillMorePlacesInfo(S(), &Basic, NULL), STATUS_SUCCESS);

        Alice.FcbExt.ParentHandle[0] = 0;
        // 26 bytes are the 12 characters of the handle and its terminator, two bytes each.
        memcpy(Alice.FcbExt.ParentHandle, u"Collection-3", 26);
        UNICODE_STRING Folder = TestView(u"\\(Web-Auschecken)\\Document-123"), Last{};
        EXPECT_EQ(PlvMRxIsWebCheckoutsFolder(S(), &Alice.Rx, &Folder, &Last), On);
        if (On) {
            EXPECT_EQ(Text(Last), u"Document-123");
        }
    }
}

// A check-out folder lies two levels down in a folder whose FCB names the
// web check-outs collection exactly.
TEST_F(WebCheckoutsTest, CheckoutFolderNeedsTwoLevelsAndTheCollection)
{
    struct Case {
        const char16_t* Path;
        const char16_t* Parent;
        bool Result;
    };
    // One path that fits, then one fault at a time: no level below the folder, a level too many,
    // the collection in another case, and another collection. The lower-case row shows that the
    // handle is compared exactly although folder names are not.
    const Case Cases[] = {
        {u"\\(Web-Auschecken)\\Document-5", u"Collection-3", true},
        {u"\\(Web-Auschecken)", u"Collection-3", false},
        {u"\\(Web-Auschecken)\\Document-5\\x", u"Collection-3", false},
        {u"\\(Web-Auschecken)\\Document-5", u"collection-3", false},
        {u"\\(Web-Auschecken)\\Document-5", u"Collection-2", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Path));
        // The copy below leaves out the terminator, so the zeroed array supplies it and no tail of
        // the previous case remains.
        memset(Alice.FcbExt.ParentHandle, 0, sizeof Alice.FcbExt.ParentHandle);
        memcpy(Alice.FcbExt.ParentHandle, C.Parent, std::char_traits<char16_t>::length(C.Parent) * 2);
        UNICODE_STRING Path = TestView(C.Path);
        EXPECT_EQ(PlvMRxIsWebCheckoutsFolder(S(), &Alice.Rx, &Path, NULL), C.Result);
    }
}

// The pseudo folders add system and directory with generated desktop.ini
// files; the root never does. Each is one directory of no size on the fixed
// date.
TEST_F(WebCheckoutsTest, FillAttributesFollowAutogenDesktopini)
{
    using Fill = NTSTATUS (*)(PlvDeviceState*, FILE_BASIC_INFORMATION*, FILE_STANDARD_INFORMATION*);
    struct Case {
        const char* What;
        Fill Routine;
        ULONG Off, On;
    };
    // With generated files on, the two pseudo folders gain 0x4, the system attribute: 0x11 becomes
    // 0x15 and 0x8000013 becomes 0x8000017. The root stays at 0x90.
    const Case Cases[] = {
        {"root", PlvSpecialRecord_FillRootInfo, 0x90, 0x90},
        {"more places", PlvSpecialRecord_FillMorePlacesInfo, 0x11, 0x15},
        {"web check-outs", PlvSpecialRecord_FillWebCheckoutsQuery, 0x8000013, 0x8000017},
    };
    for (const Case& C : Cases) {
        for (UCHAR Autogen : {0, 1}) {
            SCOPED_TRACE(std::string(C.What) + (Autogen ? " with" : " without") + " desktop.ini");
            PlvAutogenDesktopini = Autogen;
            FILE_BASIC_INFORMATION Basic;
            FILE_STANDARD_INFORMATION Standard;
            // Filled with 0xCC so that the zero sizes and the dates checked below must really have
            // been written.
            memset(&Basic, 0xCC, sizeof Basic);
            memset(&Standard, 0xCC, sizeof Standard);
            ASSERT_EQ(C.Routine(S(), &Basic, &Standard), STATUS_SUCCESS);
            EXPECT_EQ(Basic.FileAttributes, Autogen ? C.On : C.Off);
            for (const LARGE_INTEGER& Time : {Basic.CreationTime, Basic.LastAccessTime, Basic.LastWriteTime,
                                              Basic.ChangeTime})
                EXPECT_EQ(Time.QuadPart, FixedDate());
            EXPECT_EQ(Standard.AllocationSize.QuadPart, 0);
            EXPECT_EQ(Standard.EndOfFile.QuadPart, 0);
            EXPECT_EQ(Standard.NumberOfLinks, 1u);
            EXPECT_TRUE(Standard.Directory);
        }
    }
    // Without their records.
    for (PlvDirEntry*& Entry : S()->SpecialEntries) {
        // The pointers are cleared along with the blocks, so later calls see a missing record
        // instead of freed memory.
        Pool_Free(Entry);
        Entry = NULL;
    }
    FILE_BASIC_INFORMATION Basic;
    // A missing record is an internal error for the root and for more places. The web check-outs
    // folder answers as if it were switched off, though its option is still set.
    EXPECT_EQ(PlvSpecialRecord_FillRootInfo(S(), &Basic, NULL), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PlvSpecialRecord_FillMorePlacesInfo(S(), &Basic, NULL), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PlvSpecialRecord_FillWebCheckoutsQuery(S(), &Basic, NULL), STATUS_NO_SUCH_FILE);
    PlvDirEntry* Copy = NULL;
    EXPECT_EQ(PlvSpecialRecord_GetMorePlaces(S(), &Copy), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(PlvSpecialRecord_GetWebCheckouts(S(), &Copy), STATUS_NO_SUCH_FILE);
    UNICODE_STRING Web = TestView(u"\\(Web-Auschecken)");
    EXPECT_FALSE(PlvMRxIsWebCheckoutsPath(S(), &Web));
}

// The two pseudo folders have distinct 8.3 names.
TEST_F(WebCheckoutsTest, PseudoFoldersHaveDistinctShortNames)
{
    // Both entries come from the device state, where the fixture's set-up has already placed them.
    const PlvDirEntry* Places = S()->SpecialEntries[PlvSpecialEntry_FurtherPlaces];
    const PlvDirEntry* Web = S()->SpecialEntries[PlvSpecialEntry_WebCheckouts];
    EXPECT_EQ(TestText(Places, Places->ShortName), u"M~PLACES");
    EXPECT_NE(TestText(Web, Web->ShortName), TestText(Places, Places->ShortName));
}

// A record is taken whole only; a key (map, owner, handle) is taken once.
TEST_F(WebCheckoutsTest, AddRefusesRecordsThatAreNotWhole)
{
    std::vector<UCHAR> Good = CheckoutBytes(Report());
    ULONG Size = (ULONG)Good.size();
    // Each copy gets one wrong size field while the buffer keeps its true length, so a refusal can
    // be traced to that single field.
    std::vector<UCHAR> Larger = Good, SmallEntry = Good, LongEntry = Good;
    ((PlvWebCheckout*)Larger.data())->Size = Size + 2;
    ((PlvWebCheckout*)SmallEntry.data())->Entry.Size = 144;
    ((PlvWebCheckout*)LongEntry.data())->Entry.Size = Size;  // runs past the record
    struct Case {
        const char* What;
        const std::vector<UCHAR>& Bytes;
        ULONG Length;
    };
    // The first two rows pass the intact record with a wrong length; the other three pass the true
    // length with a wrong Size inside.
    const Case Cases[] = {
        {"shorter than the fixed part", Good, PLV_WEB_CHECKOUT_FIXED - 1},
        {"length other than Size", Good, Size - 2},
        {"Size other than the length", Larger, Size},
        {"entry of 144 bytes", SmallEntry, Size},
        {"entry beyond the record", LongEntry, Size},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Besides the error, the untouched marker 99 shows that no reply was written.
        EXPECT_EQ(Add(C.Bytes, C.Length, STATUS_INVALID_PARAMETER), 99u);
    }
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Alice.Map), 0u);

    EXPECT_EQ(Add(Good), PLV_MAPLIST_ADDED);
    // The same key again reports unchanged and makes no second node.
    EXPECT_EQ(Add(Good), PLV_MAPLIST_UNCHANGED);
    EXPECT_EQ(Add(CheckoutBytes(Report(), 2)), PLV_MAPLIST_ADDED);
    EXPECT_EQ(Add(CheckoutBytes(Report(), 1, "BOB")), PLV_MAPLIST_ADDED);
    // Three nodes are held by now, but the count covers one map of one owner: map 2 and BOB's map
    // 1 are left out.
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Alice.Map), 1u);
}

// Asking twice for a folder queries the server once; a restarted scan asks
// again. The folder entry is named by the handle, carries the document's
// times and the folder attributes, and resets the open's query index.
TEST_F(WebCheckoutsTest, QuerySingleAsksTheServerOnce)
{
    ServerObjects[u"File-123"] = Report();
    // A value other than 0, so that the reset checked below is visible.
    Alice.Open.QueryIndex = 7;
    ASSERT_EQ(QuerySingle(Alice, u"Document-123"), STATUS_SUCCESS);
    // The folder is asked for as Document-123, yet the server sees File-123.
    EXPECT_EQ(Queries, (std::vector<std::pair<std::u16string, ULONG>>{{u"File-123", 0x20020}}));
    EXPECT_EQ(Alice.Open.QueryIndex, 0);
    EXPECT_EQ(InfoName(), u"Document-123");
    EXPECT_EQ(InfoShortName(), ShortNameFor(u"Document-123", u"Collection-40"));
    // These are folder attributes; the archive bit of the document does not show through.
    EXPECT_EQ(Info()->FileAttributes, 0x8000011u);
    EXPECT_EQ(Info()->LastWriteTime.QuadPart, TestEpoch - 3600 * TestSecond);
    // The document has 100 bytes, but its folder is reported without size.
    EXPECT_EQ(Info()->EndOfFile.QuadPart, 0);
    EXPECT_EQ(Info()->AllocationSize.QuadPart, 0);

    ASSERT_EQ(QuerySingle(Alice, u"Document-123"), STATUS_SUCCESS);
    EXPECT_EQ(Queries.size(), 1u);
    EXPECT_EQ(InfoName(), u"Document-123");
    // Restart bypasses the held record and asks again, but the node is replaced or kept, not
    // doubled: the count stays 1.
    ASSERT_EQ(QuerySingle(Alice, u"Document-123", TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Queries.size(), 2u);
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Alice.Map), 1u);

    // The server's error comes back and nothing joins the list.
    EXPECT_EQ(QuerySingle(Alice, u"Document-999"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Alice.Map), 1u);
}

// A document with two parents gets the short name made with its
// ParentHandles cut at the last comma: the first parent.
TEST_F(WebCheckoutsTest, TwoParentsCutAtTheLastComma)
{
    // QueryObject reports two parents for this row, while the short name has to come out the same
    // as for a document that has Collection-40 alone.
    ServerObjects[u"File-123"] = Report(100, u"Collection-40,Collection-77");
    ASSERT_EQ(QuerySingle(Alice, u"Document-123"), STATUS_SUCCESS);
    EXPECT_EQ(InfoShortName(), ShortNameFor(u"Document-123", u"Collection-40"));
}

// The server's record is kept with read-only cleared and the web check-out
// bits set; a refresh of a known document makes the node follow the server.
TEST_F(WebCheckoutsTest, RefreshKeepsTheServersStateInTheNode)
{
    ServerObjects[u"File-123"] = Report(100);
    UNICODE_STRING Document = TestView(u"Document-123");
    PlvWebCheckout* Record = NULL;
    // Refresh hands back a copy that the caller frees; the node in the list is separate and is
    // read through Held below.
    ASSERT_EQ(PlvWebCheckout_Refresh(S(), &Alice.Rx, &Alice.Map, &Document, &Record), STATUS_SUCCESS);
    EXPECT_EQ(Record->Size, PLV_WEB_CHECKOUT_FIXED + Record->Entry.Size);
    EXPECT_EQ(Record->MapHandle, 1u);
    EXPECT_TRUE(UserKey_Equal(&Record->SysuserId, &Alice.Map.SysuserId));
    // The row came with archive and read-only, 0x21. Read-only is dropped and 0x8000080 is added,
    // which gives 0x80000A0.
    EXPECT_EQ(Record->Entry.Attributes, 0x8000080u | FILE_ATTRIBUTE_ARCHIVE);
    Pool_Free(Record);

    // The same document with a new size: the existing node must go from 100 to 5000 bytes without
    // a second one appearing.
    ServerObjects[u"File-123"] = Report(5000);
    ASSERT_EQ(PlvWebCheckout_Refresh(S(), &Alice.Rx, &Alice.Map, &Document, &Record), STATUS_SUCCESS);
    Pool_Free(Record);
    EntryCopy Node = Held(Alice.Map);
    ASSERT_TRUE(Node);
    EXPECT_EQ(Node->EndOfFile, 5000);
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Alice.Map), 1u);

    UNICODE_STRING Bad = TestView(u"Document-999");
    // Record still holds the pointer freed above, so the NULL checked next shows that a failed
    // refresh clears its output.
    EXPECT_EQ(PlvWebCheckout_Refresh(S(), &Alice.Rx, &Alice.Map, &Bad, &Record), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Record, nullptr);
}

// An update sets what it is given; the allocation follows the size.
TEST_F(WebCheckoutsTest, UpdateSetsSizesAndAllocation)
{
    ASSERT_EQ(Add(CheckoutBytes(Report())), PLV_MAPLIST_ADDED);
    struct Case {
        LONGLONG EndOfFile;
        LONGLONG Size, Allocation;
    };
    // The allocation is the next multiple of 4096 above the size, even when the size is already a
    // multiple: 4096 gives 8192, 0 gives 4096 and 4097 gives 8192. The rows work on one node in
    // turn, so the KEEP_SIZE row finds the 0 left by the row before it and must stay after it.
    const Case Cases[] = {{4096, 4096, 8192}, {0, 0, 4096}, {PLV_WEB_CHECKOUT_KEEP_SIZE, 0, 4096}, {4097, 4097, 8192}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.EndOfFile);
        ASSERT_EQ(Update(C.EndOfFile), STATUS_SUCCESS);
        EntryCopy Node = Held(Alice.Map);
        ASSERT_TRUE(Node);
        EXPECT_EQ(Node->EndOfFile, C.Size);
        EXPECT_EQ(Node->AllocationSize, C.Allocation);
    }
    LARGE_INTEGER Time;
    Time.QuadPart = TestEpoch;
    UNICODE_STRING Handle = TestView(u"File-123");
    ASSERT_EQ(UpdateWebCheckout(S(), &Alice.Map, &Handle, &Time, FILE_ATTRIBUTE_ARCHIVE, 7, 8,
                                PLV_WEB_CHECKOUT_KEEP_SIZE),
              STATUS_SUCCESS);
    EntryCopy Node = Held(Alice.Map);
    // Given attributes replace the old ones instead of being added: the hand-built record had
    // read-only as well, and it is gone.
    EXPECT_EQ(Node->Attributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(Node->LockOwnerId, 7u);
    EXPECT_EQ(Node->ModifierId, 8u);
    FILE_BASIC_INFORMATION Basic;
    PlvDirEntry_FillBasicInfo(Node.Entry, &Basic, NULL);
    EXPECT_EQ(Basic.LastWriteTime.QuadPart, TestEpoch);
    // Attributes 0 and lock owner -1 leave them.
    ASSERT_EQ(Update(PLV_WEB_CHECKOUT_KEEP_SIZE, 0), STATUS_SUCCESS);
    EXPECT_EQ(Held(Alice.Map)->LockOwnerId, 7u);
    EXPECT_EQ(Held(Alice.Map)->Attributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);

    // The list holds File-N: a Document-N text names no node here.
    EXPECT_EQ(Update(0, 0, u"Document-123"), STATUS_OBJECT_NAME_NOT_FOUND);
    // An empty handle or a missing map is a wrong parameter, unlike a well-formed handle that
    // matches no node.
    EXPECT_EQ(Update(0, 0, u""), STATUS_INVALID_PARAMETER);
    UNICODE_STRING File = TestView(u"File-123");
    EXPECT_EQ(UpdateWebCheckout(S(), NULL, &File, NULL, 0, 0, 0, 0), STATUS_INVALID_PARAMETER);
}

// The listing: nothing for a map without check-outs (no desktop.ini
// either); a folder per check-out named by its handle, the document's parent
// as its handle; desktop.ini last with generated files on.
TEST_F(WebCheckoutsTest, ListingOfTheWebCheckoutsFolder)
{
    for (UCHAR Autogen : {0, 1}) {
        SCOPED_TRACE(Autogen ? "with desktop.ini" : "without");
        PlvAutogenDesktopini = Autogen;
        // The second pass would otherwise start with the first pass's records, and the empty
        // listing could not be checked.
        PlvWebCheckoutList_Clear(S());
        TestListing Empty({});
        ASSERT_EQ(PlvWebCheckoutList_MergeIntoListing(S(), &Alice.Rx, &Alice.Map, Empty.Vector), STATUS_SUCCESS);
        EXPECT_EQ(Empty.Vector->Count, 0);

        ASSERT_EQ(Add(CheckoutBytes(Report())), PLV_MAPLIST_ADDED);
        RecordFields Other = Doc(u"File-9", u"Collection-41", u"Plan.xlsx");
        ASSERT_EQ(Add(CheckoutBytes(Other)), PLV_MAPLIST_ADDED);
        // BOB's record uses map number 1 as well, so its absence from the listing shows that the
        // owner is compared too.
        ASSERT_EQ(Add(CheckoutBytes(Doc(u"File-10", u"Collection-41", u"Bob.txt"), 1, "BOB")), PLV_MAPLIST_ADDED);
        TestListing Listing({});
        ASSERT_EQ(PlvWebCheckoutList_MergeIntoListing(S(), &Alice.Rx, &Alice.Map, Listing.Vector), STATUS_SUCCESS);
        ASSERT_EQ(Listing.Vector->Count, Autogen ? 3 : 2);
        // The folders are expected in the order their records were added, File-123 before File-9.
        const auto* First = (const PlvDirEntry*)Listing.Vector->Items[0];
        EXPECT_EQ(TestText(First, First->ObjectHandle), u"Collection-40");
        EXPECT_EQ(TestText(First, First->LongName), u"Document-123");
        EXPECT_EQ(First->Attributes, 0x8000011u);
        FILE_BASIC_INFORMATION Basic;
        PlvDirEntry_FillBasicInfo(First, &Basic, NULL);
        EXPECT_EQ(Basic.LastWriteTime.QuadPart, TestEpoch - 3600 * TestSecond);
        const auto* Second = (const PlvDirEntry*)Listing.Vector->Items[1];
        EXPECT_EQ(TestText(Second, Second->LongName), u"Document-9");
        if (Autogen) {
            const auto* Last = (const PlvDirEntry*)Listing.Vector->Items[2];
            EXPECT_EQ(TestText(Last, Last->LongName), u"desktop.ini");
        }
    }
    EXPECT_EQ(PlvWebCheckoutList_MergeIntoListing(S(), &Alice.Rx, &Alice.Map, NULL), STATUS_INVALID_PARAMETER);
}

// Inside a check-out folder only the document's long or short name (any
// case) is found; a refresh asks the server and the answer shows the new
// state.
TEST_F(WebCheckoutsTest, QueryEntryFindsTheDocumentInItsFolder)
{
    RecordFields Row = Report(100);
    // A short name given by the server has to be passed on as it is, so the row gets one
    // explicitly.
    Row.ShortName = u"REPORT~1.DOC";
    ServerObjects[u"File-123"] = Row;
    // Puts the document into the list; the lookups without refresh below rely on it.
    ASSERT_EQ(QuerySingle(Alice, u"Document-123"), STATUS_SUCCESS);
    for (const char16_t* Name : {u"Report.docx", u"REPORT.DOCX", u"report~1.doc"}) {
        SCOPED_TRACE(Narrow(Name));
        ASSERT_EQ(QueryEntry(u"Document-123", Name), STATUS_SUCCESS);
        EXPECT_EQ(InfoName(), u"Report.docx");
        EXPECT_EQ(InfoShortName(), u"REPORT~1.DOC");
        EXPECT_EQ(Info()->FileAttributes, 0x8000080u | FILE_ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(Info()->EndOfFile.QuadPart, 100);
    }
    // A wrong name in a known folder and the right name in an unlisted folder both fail without
    // asking the server, so the log still has one entry.
    EXPECT_EQ(QueryEntry(u"Document-123", u"Other.docx"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(QueryEntry(u"Document-5", u"Report.docx"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Queries.size(), 1u);

    // The list still says 100 bytes until the refresh. Afterwards 4096 is reported, with an
    // allocation of 8192.
    Row.EndOfFile = 4096;
    ServerObjects[u"File-123"] = Row;
    ASSERT_EQ(QueryEntry(u"Document-123", u"Report.docx", TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Queries.size(), 2u);
    EXPECT_EQ(Info()->EndOfFile.QuadPart, 4096);
    EXPECT_EQ(Info()->AllocationSize.QuadPart, 8192);
}

// Resolving a check-out folder reaches the document's parent under the
// handle's name; a name inside it resolves from the list only.
TEST_F(WebCheckoutsTest, ResolveFolderAndDocument)
{
    ServerObjects[u"File-123"] = Report();
    UNICODE_STRING Folder = TestView(u"Document-123"), Name = TestView(u"report.docx");
    UString Handle;
    AString_Init(&Handle);
    PlvDirEntry* Entry = NULL;
    // Nothing is in the list yet: the name lookup fails and, as the empty log shows, does not go
    // to the server to find out.
    EXPECT_EQ(PlvWebCheckout_ResolveByName(S(), &Alice.Rx, &Folder, &Name, &Handle, &Entry),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(Queries.empty());

    // Resolving the folder asks the server and leaves the document in the list, which is what lets
    // the name lookup below succeed.
    ASSERT_EQ(PlvWebCheckout_Resolve(S(), &Alice.Rx, &Folder, &Handle, &Entry), STATUS_SUCCESS);
    EXPECT_EQ(Text(Handle), u"Collection-40");
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Document-123");
    EXPECT_EQ(Entry->Attributes, 0x8000011u);
    // Both outputs belong to the caller and are released here because the next call fills the same
    // variables.
    Pool_Free(Entry);
    AString_Free(&Handle);

    ASSERT_EQ(PlvWebCheckout_ResolveByName(S(), &Alice.Rx, &Folder, &Name, &Handle, &Entry), STATUS_SUCCESS);
    // Inside the folder the handle is the document's own, while the folder itself resolved to the
    // parent's.
    EXPECT_EQ(Text(Handle), u"File-123");
    EXPECT_EQ(TestText(Entry, Entry->LongName), u"Report.docx");
    Pool_Free(Entry);
    AString_Free(&Handle);
    EXPECT_EQ(Queries.size(), 1u);
}

// Map numbers are each user's own: another user's map of the same number
// reaches none of the nodes, a map without owner reaches all of them.
// Removal by object and after an open's lock follow the same rule.
TEST_F(WebCheckoutsTest, NodesBelongToTheirOwnersMap)
{
    ASSERT_EQ(Add(CheckoutBytes(Report())), PLV_MAPLIST_ADDED);
    TestShare Bob{"BOB", u"srv"};
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Bob.Map), 0u);
    EXPECT_FALSE(Held(Bob.Map));
    UNICODE_STRING File = TestView(u"File-123");
    // Bob's session cannot remove Alice's node; her own removal at the end still finds it.
    EXPECT_EQ(PlvWebCheckoutList_RemoveByObject(S(), &Bob.Session, &File), STATUS_NO_SUCH_FILE);
    PlvServerMap Shared{};
    Shared.Handle = 1;
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Shared), 1u);

    // 18 bytes are the 8 characters of the handle and its terminator.
    memcpy(Alice.Open.ObjectHandle, u"File-123", 18);
    Alice.Open.StandardInfo.EndOfFile.QuadPart = 4096;
    Alice.Open.LockOwnerId = 12;
    Alice.Open.ModifierId = 13;
    Alice.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_LOCKED;
    Alice.Open.BasicInfo.LastWriteTime.QuadPart = TestEpoch;
    // The open is Alice's, but the request is Bob's: the request's session decides whose node is
    // looked for.
    EXPECT_EQ(PlvWebCheckout_UpdateOnOpen(S(), &Bob.Rx, &Alice.Open), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(PlvWebCheckout_UpdateOnOpen(S(), &Alice.Rx, &Alice.Open), STATUS_SUCCESS);
    EntryCopy Node = Held(Alice.Map);
    EXPECT_EQ(Node->LockOwnerId, 12u);
    EXPECT_EQ(Node->ModifierId, 13u);
    // The open's size of 4096 goes through the same rounding as an update and gives 8192.
    EXPECT_EQ(Node->AllocationSize, 8192);
    EXPECT_EQ(Node->Attributes, FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_LOCKED);

    EXPECT_EQ(PlvWebCheckoutList_RemoveByObject(S(), &Alice.Session, &File), STATUS_SUCCESS);
    // The first removal took the node, so repeating it reports that there is none.
    EXPECT_EQ(PlvWebCheckoutList_RemoveByObject(S(), &Alice.Session, &File), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvWebCheckoutList_Count(S(), &Shared), 0u);
}
