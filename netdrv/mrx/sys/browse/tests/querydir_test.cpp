// Query directory over the emulated document server and over local folders:
// the dots, paging through the snapshot across calls and short buffers, the
// single-name sources, the Office shortcut, failures of the listing source
// and the classes that are refused.
#include "querydir.h"

#include "browsetest.h"
#include "dircachetest.h"
#include "servertest.h"

#include "desktopini.h"
#include "mapsession.h"
#include "nfcache.h"
#include "querylisting.h"
#include "querysnapshot.h"
#include "settings.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", "
    "\"created\": \"2013-05-07T10:11:12Z\", \"modified\": \"2014-01-02T03:04:05Z\", \"children\": ["
    "{\"kind\": \"Collection\", \"handle\": \"Collection-13\", \"name\": \"Drafts\", "
    "\"created\": \"2015-02-03T04:05:06Z\", \"modified\": \"2016-03-04T05:06:07Z\"},"
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"created\": \"2017-04-05T06:07:08Z\", \"modified\": \"2018-05-06T07:08:09Z\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"created\": \"2019-06-07T08:09:10Z\", \"modified\": \"2020-07-08T09:10:11Z\", \"client_data\": \"W32FAHidden(1)\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"0123456789\"}]}]}]}";

// The system time of an ISO time of the seed.
LONGLONG TimeOf(SHORT Year, SHORT Month, SHORT Day, SHORT Hour, SHORT Minute, SHORT Second)
{
    TIME_FIELDS F{Year, Month, Day, Hour, Minute, Second, 0, 0};
    LARGE_INTEGER T;
    EXPECT_TRUE(RtlTimeFieldsToTime(&F, &T));
    return T.QuadPart;
}

// One FILE_DIRECTORY_INFORMATION record of an answer.
struct Listed {
    ULONG Next;
    ULONG Index;
    LONGLONG Created, LastWrite;
    LONGLONG EndOfFile;
    ULONG Attributes;
    std::u16string Name;
};

template <typename T>
T Read(const UCHAR* P)
{
    T V;
    memcpy(&V, P, sizeof V);
    return V;
}

// The chained class 1 records of Used bytes.
std::vector<Listed> Parse(const UCHAR* Data, LONG Used)
{
    std::vector<Listed> Out;
    LONG At = 0;
    while (At < Used) {
        const UCHAR* P = Data + At;
        Listed L{Read<ULONG>(P), Read<ULONG>(P + 4), Read<LONGLONG>(P + 8), Read<LONGLONG>(P + 24),
                 Read<LONGLONG>(P + 40), Read<ULONG>(P + 56), u""};
        ULONG NameBytes = Read<ULONG>(P + 60);
        L.Name.resize(NameBytes / 2);
        memcpy(L.Name.data(), P + 64, NameBytes);
        Out.push_back(L);
        if (L.Next == 0)
            break;
        At += (LONG)L.Next;
    }
    return Out;
}

std::vector<std::u16string> Names(const std::vector<Listed>& Records)
{
    std::vector<std::u16string> Out;
    for (const Listed& L : Records)
        Out.push_back(L.Name);
    return Out;
}

// What one call answered.
struct Call {
    NTSTATUS Status;
    std::vector<Listed> Records;
    LONG Used;
};

// A request on "\PLV@srv\Home" with the folder Path open and the template
// the first query kept; the flags of the next query.
struct DirRequest : BrowseRequest {
    DirRequest(PlvMapSession* Session, const std::u16string& Path, const std::u16string& Handle = u"")
        : BrowseRequest(Session, Path)
    {
        SetNetRootName(u"\\PLV@srv\\Home");
        SetHandle(Handle);
        Open.QueryIndex = -1;
        Open.PathDepth = Path == u"\\" ? -1 : 0;
        SetTemplate(u"*");
        Rx.QueryDirectory.InitialQuery = TRUE;
        Rx.Flags = RX_CONTEXT_FLAG_WAIT;
    }
    ~DirRequest() { PlvQuerySnapshot_Free(static_cast<PlvQuerySnapshot*>(Open.QueryBuffer)); }
    void SetTemplate(const std::u16string& T)
    {
        Template = T;
        Fobx.UnicodeQueryTemplate = {(USHORT)(Template.size() * 2), (USHORT)(Template.size() * 2), Template.data()};
    }
    // One call of query directory with Length bytes; the next is a
    // continuation.
    Call Query(ULONG Length, int Class = FileDirectoryInformation)
    {
        std::vector<UCHAR> Buffer(Length + GuardBytes, Guard);
        Rx.Info.FileInformationClass = (FILE_INFORMATION_CLASS)Class;
        Rx.Info.Buffer = Buffer.data();
        Rx.Info.LengthRemaining = (LONG)Length;
        NTSTATUS Status = PlvMRxQueryDirectory(&Rx);
        for (size_t I = Length; I < Buffer.size(); I++)
            EXPECT_EQ(Guard, Buffer[I]) << "byte " << I << " behind a buffer of " << Length;
        LONG Used = (LONG)Length - Rx.Info.LengthRemaining;
        Rx.QueryDirectory.InitialQuery = FALSE;
        Rx.QueryDirectory.RestartScan = FALSE;
        Last = std::vector<UCHAR>(Buffer.begin(), Buffer.begin() + Length);
        return {Status, NT_SUCCESS(Status) && Class == FileDirectoryInformation ? Parse(Buffer.data(), Used)
                                                                                 : std::vector<Listed>(),
                Used};
    }
    // Every record until the listing ends, Length bytes per call.
    std::vector<Listed> ListAll(ULONG Length, size_t* Calls = nullptr)
    {
        std::vector<Listed> All;
        size_t N = 0;
        for (;;) {
            Call C = Query(Length);
            if (C.Status == STATUS_NO_MORE_FILES)
                break;
            EXPECT_EQ(STATUS_SUCCESS, C.Status);
            if (C.Status != STATUS_SUCCESS || C.Records.empty())
                break;
            N++;
            All.insert(All.end(), C.Records.begin(), C.Records.end());
        }
        if (Calls != nullptr)
            *Calls = N;
        return All;
    }

    std::u16string Template;
    std::vector<UCHAR> Last;
};

class QueryDirServerTest : public ServerTest {
protected:
    virtual std::string SeedText() { return Seed; }
    virtual std::vector<std::string> Options() { return {}; }
    virtual bool LogsIn() { return true; }
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(SeedText(), Options());
        if (!Started)
            return;
        ASSERT_EQ(Config_BuildSpecialEntries(&State), STATUS_SUCCESS);
        strcpy(Map.SysuserId.Name, "ALICE");
        memcpy(Map.ServerName, u"srv", 6);
        Map.Handle = 1;
        Session.NetRootKind = PlvNetRoot_Home;
        if (LogsIn()) {
            ASSERT_EQ(STATUS_SUCCESS, Login());
        }
    }
    void TearDown() override
    {
        PlvDirectoryCache_Clear(&State);
        PlvNFDircache_Clear(&State);
        for (PlvDirEntry*& Entry : State.SpecialEntries) {
            Pool_Free(Entry);
            Entry = nullptr;
        }
        ServerTest::TearDown();
    }
    size_t Requests() { return Server.LogLines().size() - Mark; }
    void SetMark() { Mark = Server.LogLines().size(); }
    std::u16string MorePlacesName()
    {
        const PlvDirEntry* E = State.SpecialEntries[PlvSpecialEntry_FurtherPlaces];
        return TestText(E, E->LongName);
    }

    size_t Mark = 0;
};

// The drive root lists "." but no "..", then the server's folders, then the
// more-places folder.
TEST_F(QueryDirServerTest, RootListsDotWithoutParentThenTheServerThenMorePlaces)
{
    DirRequest R(&Session, u"\\");
    std::vector<std::u16string> Expected = {u".", u"Reports", MorePlacesName()};
    EXPECT_EQ(Expected, Names(R.ListAll(4096)));
}

// Every entry of a folder with the attributes, sizes and times the
// repository holds; the dots carry the folder's own.
TEST_F(QueryDirServerTest, FolderListsEveryEntryWithTheRepositorysAttributesAndTimes)
{
    DirRequest R(&Session, u"\\Reports", u"Collection-12");
    R.FcbExt.ParentHandle[0] = 0;
    std::map<std::u16string, Listed> ByName;
    std::vector<Listed> All = R.ListAll(4096);
    for (const Listed& L : All)
        ByName[L.Name] = L;
    ASSERT_EQ(5u, All.size()) << "names: " << All.size();
    EXPECT_EQ(u".", All[0].Name);
    EXPECT_EQ(u"..", All[1].Name);
    for (ULONG I = 0; I < All.size(); I++)
        EXPECT_EQ(I, All[I].Index);

    struct Expect {
        std::u16string Name;
        ULONG Attributes;  // bits that must be set
        LONGLONG Created, LastWrite, EndOfFile;
    } Table[] = {
        {u"Drafts", FILE_ATTRIBUTE_DIRECTORY, TimeOf(2015, 2, 3, 4, 5, 6), TimeOf(2016, 3, 4, 5, 6, 7), 0},
        {u"Q1.doc", 0, TimeOf(2017, 4, 5, 6, 7, 8), TimeOf(2018, 5, 6, 7, 8, 9), 5},
        {u"Budget.xls", FILE_ATTRIBUTE_HIDDEN, TimeOf(2019, 6, 7, 8, 9, 10), TimeOf(2020, 7, 8, 9, 10, 11), 10},
    };
    for (const Expect& E : Table) {
        ASSERT_EQ(1u, ByName.count(E.Name)) << "missing " << std::string(E.Name.begin(), E.Name.end());
        const Listed& L = ByName[E.Name];
        EXPECT_EQ(E.Attributes, L.Attributes & E.Attributes);
        EXPECT_EQ((ULONG)0, L.Attributes & (E.Attributes == FILE_ATTRIBUTE_DIRECTORY ? 0 : FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_EQ(0u, L.Attributes & PLV_ATTRIBUTES_PRIVATE);
        EXPECT_EQ(E.Created, L.Created);
        EXPECT_EQ(E.LastWrite, L.LastWrite);
        EXPECT_EQ(E.EndOfFile, L.EndOfFile);
    }
    EXPECT_NE(0u, All[0].Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The work-file folder of a test double: the pattern it was asked for, one
// hidden work file and one that is not.
std::u16string AskedPattern;
NTSTATUS ListWorkFiles(PlvDeviceState*, PRX_CONTEXT, PCUNICODE_STRING, LONG Depth, PCUNICODE_STRING Pattern, BOOLEAN,
                       PtrVector** Entries)
{
    AskedPattern = Depth < 0 && Pattern != NULL ? std::u16string(Pattern->Buffer, Pattern->Length / 2) : u"?";
    *Entries = PtrVector_New();
    RecordFields Hidden = Doc(u"", u"", u"[Collection-12]~draft.tmp", 3), Plain = Doc(u"", u"", u"[Collection-12]x.doc");
    Hidden.Attributes |= FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(S_OK, PtrVector_Add(*Entries, MakeRecord(Plain), NULL));
    EXPECT_EQ(S_OK, PtrVector_Add(*Entries, MakeRecord(Hidden), NULL));
    return STATUS_SUCCESS;
}

// A folder's listing takes in the folder's hidden work files and nothing
// else of the work-file folder.
TEST_F(QueryDirServerTest, HiddenWorkFilesJoinTheFolderListing)
{
    PlvQueryListingHooks.ListLocalFolder = ListWorkFiles;
    AskedPattern.clear();
    DirRequest R(&Session, u"\\Reports", u"Collection-12");
    std::vector<std::u16string> Listed = Names(R.ListAll(4096));
    EXPECT_EQ(u"[Collection-12]*.*", AskedPattern);
    ASSERT_EQ(6u, Listed.size());
    EXPECT_EQ(u"[Collection-12]~draft.tmp", Listed.back());
    PlvQueryListingHooks = {};
}

// The template picks the entries and decides the dots. The templates that
// list everything are matched here over the full listing; other templates go
// to the server (which here matches names, not patterns), and what it
// answers is matched again.
TEST_F(QueryDirServerTest, TemplateDecidesTheEntriesAndTheDots)
{
    struct {
        std::u16string Template;
        std::vector<std::u16string> Names;
        bool AsksServer;  // the server was given the template
    } Table[] = {
        {u"*", {u".", u"..", u"Budget.xls", u"Drafts", u"Q1.doc"}, false},
        {u"*.*", {u".", u"..", u"Budget.xls", u"Q1.doc"}, false},
        {u"budget.XLS", {u"Budget.xls"}, true},
        {u"*.doc", {}, true},
    };
    for (const auto& Row : Table) {
        DirRequest R(&Session, u"\\Reports", u"Collection-12");
        R.SetTemplate(Row.Template);
        SetMark();
        std::vector<std::u16string> Listed = Names(R.ListAll(4096));
        std::sort(Listed.begin() + (Listed.size() > 2 && Listed[0] == u"." ? 2 : 0), Listed.end());
        std::string Text(Row.Template.begin(), Row.Template.end());
        EXPECT_EQ(Row.Names, Listed) << Text;
        bool Asked = false;
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = Mark; I < Lines.size(); I++)
            Asked |= Lines[I].find("<literal><![CDATA[" + Text + "]]>") != std::string::npos;
        EXPECT_EQ(Row.AsksServer, Asked) << Text;
    }
}

// A cached name answers a single-name query while its entry is young; an
// older one is taken back and the server answers.
TEST_F(QueryDirServerTest, CachedSingleNameAnswersWhileYoung)
{
    PlvDirectoryCacheLevel = 3;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    struct {
        LONGLONG Stamp;
        size_t Requests;
    } Table[] = {{0, 0}, {Now.QuadPart - (LONGLONG)(PlvDirEntriesCacheSlowExpirySeconds + 60) * 10000000, 1}};
    for (const auto& Row : Table) {
        PlvDirectoryCache_Clear(&State);
        DirRequest R(&Session, u"\\Reports", u"Collection-12");
        RecordFields Cached = Doc(u"File-20", u"Collection-12", u"Q1.doc", 77);
        Cached.Stamp = Row.Stamp;
        TestListing Listing({Cached});
        UNICODE_STRING Parent = TestView(u"Collection-12"), Path = TestView(u"\\Reports");
        ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_StoreListingForContext(&State, &R.Rx, &Parent, &Path, 0, Listing.Vector));
        R.Rx.QueryDirectory.ReturnSingleEntry = TRUE;
        R.SetTemplate(u"Q1.doc");
        SetMark();
        Call C = R.Query(4096);
        ASSERT_EQ(STATUS_SUCCESS, C.Status);
        ASSERT_EQ(1u, C.Records.size());
        EXPECT_EQ(Row.Requests, Requests()) << "stamp " << Row.Stamp;
        // The young cached entry keeps its size; the server's copy has the content's.
        EXPECT_EQ(Row.Requests == 0 ? 77 : 5, C.Records[0].EndOfFile);
        EXPECT_EQ(C.Used, (LONG)((64 + 12 + 7) & ~7));
    }
}

// A buffer with room for two records and part of a third: two records and
// success, the second ending the chain; the next call starts with the third.
TEST_F(QueryDirServerTest, RecordThatDoesNotFitComesFirstInTheNextCall)
{
    DirRequest R(&Session, u"\\Reports", u"Collection-12");
    Call First = R.Query(72 + 72 + 40);
    ASSERT_EQ(STATUS_SUCCESS, First.Status);
    EXPECT_EQ(144, First.Used);
    ASSERT_EQ(2u, First.Records.size());
    EXPECT_EQ(72u, First.Records[0].Next);
    EXPECT_EQ(0u, First.Records[1].Next);
    Call Second = R.Query(4096);
    ASSERT_EQ(STATUS_SUCCESS, Second.Status);
    ASSERT_EQ(3u, Second.Records.size());
    EXPECT_EQ(2u, Second.Records[0].Index);
    // Too small for any record: nothing is written.
    DirRequest Small(&Session, u"\\Reports", u"Collection-12");
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, Small.Query(40).Status);
}

// A single-entry query: a name the not-found cache knows is answered
// without the server; a name the server has comes back as asked.
TEST_F(QueryDirServerTest, SingleNamesFromTheNotFoundCacheAndTheServer)
{
    PlvDirectoryCacheLevel = 3;
    DirRequest R(&Session, u"\\Reports", u"Collection-12");
    R.Rx.QueryDirectory.ReturnSingleEntry = TRUE;
    R.SetTemplate(u"Missing.doc");
    UNICODE_STRING Name = TestView(u"Missing.doc");
    ASSERT_EQ(STATUS_SUCCESS, PlvNFDircache_AddForQuery(&State, &R.Rx, &Name));
    SetMark();
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, R.Query(4096).Status);
    EXPECT_EQ(0u, Requests());

    DirRequest Found(&Session, u"\\Reports", u"Collection-12");
    Found.Rx.QueryDirectory.ReturnSingleEntry = TRUE;
    Found.SetTemplate(u"q1.doc");
    Call C = Found.Query(4096);
    ASSERT_EQ(STATUS_SUCCESS, C.Status);
    ASSERT_EQ(1u, C.Records.size());
    EXPECT_EQ(u"q1.doc", C.Records[0].Name);
    EXPECT_EQ(0, Found.Open.QueryIndex);
    // The single answer ended the listing of this open.
    EXPECT_EQ(STATUS_NO_MORE_FILES, Found.Query(4096).Status);
}

// A folder of 300 entries: 256 records in the first call, the 257th opens
// the second.
class QueryDirManyTest : public QueryDirServerTest {
protected:
    static std::string Folder(const char* Handle, int Count)
    {
        std::string Items;
        for (int I = 0; I < Count; I++) {
            char Name[32];
            snprintf(Name, sizeof Name, "f%05d", I);
            Items += std::string(I ? "," : "") + "{\"kind\": \"File\", \"name\": \"" + Name +
                     "\", \"versions\": [{\"document\": \"" + Name + ".txt\", \"content\": \"x\"}]}";
        }
        return "{\"root\": \"Collection-1\", \"users\": ["
               "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
               "\"items\": [{\"kind\": \"Collection\", \"name\": \"Many\", \"handle\": \"" +
               std::string(Handle) + "\", \"children\": [" + Items + "]}]}";
    }
    std::string SeedText() override { return Folder("Collection-40", 300); }
};

TEST_F(QueryDirManyTest, RecordTwoHundredFiftySevenComesInTheSecondCall)
{
    DirRequest R(&Session, u"\\Many", u"Collection-40");
    Call First = R.Query(1 << 20);
    ASSERT_EQ(STATUS_SUCCESS, First.Status);
    ASSERT_EQ(PLV_QUERY_DIRECTORY_MAX_RECORDS, First.Records.size());
    EXPECT_EQ(0u, First.Records.back().Next);
    Call Second = R.Query(1 << 20);
    ASSERT_EQ(STATUS_SUCCESS, Second.Status);
    ASSERT_EQ(302u - 256u, Second.Records.size());
    EXPECT_EQ(256u, Second.Records[0].Index);
    EXPECT_EQ(STATUS_NO_MORE_FILES, R.Query(1 << 20).Status);
}

// Expects Count files f00000.txt ... listed once each behind the dots.
void ExpectEveryFileOnce(const std::vector<Listed>& All, int Count)
{
    ASSERT_EQ((size_t)Count + 2, All.size());
    std::map<std::u16string, int> Seen;
    for (size_t I = 2; I < All.size(); I++) {
        Seen[All[I].Name]++;
        EXPECT_EQ(I, All[I].Index);
    }
    EXPECT_EQ((size_t)Count, Seen.size());
    char Last[32];
    snprintf(Last, sizeof Last, "f%05d.txt", Count - 1);
    std::string LastText(Last);
    EXPECT_EQ(1, Seen[std::u16string(LastText.begin(), LastText.end())]);
}

class QueryDirLargeTest : public QueryDirManyTest {
protected:
    std::string SeedText() override { return Folder("Collection-41", 10000); }
};

// A server folder larger than the default reply limit lists completely,
// each entry once, once the administrator raises DirectoryMaxItems; at the
// default the reply (the folder, then its entries) is cut at the limit and
// what it kept is listed.
TEST_F(QueryDirLargeTest, LargeServerFolderListsCompletely)
{
    DirRequest Cut(&Session, u"\\Many", u"Collection-41");
    ExpectEveryFileOnce(Cut.ListAll(64 * 1024), 8192 - 1);
    PlvDirectoryMaxItems = 16384;
    DirRequest R(&Session, u"\\Many", u"Collection-41");
    ExpectEveryFileOnce(R.ListAll(64 * 1024), 10000);
}

// Ten thousand entries of a complete cached folder list completely, without
// asking the server.
TEST_F(QueryDirServerTest, TenThousandCachedEntriesListCompletely)
{
    PlvDirectoryCacheLevel = 3;
    DirRequest R(&Session, u"\\Many", u"Collection-41");
    UNICODE_STRING Root{}, Many = TestView(u"Collection-41"), Path = TestView(u"\\Many");
    TestListing Top({Folder(u"Collection-41", u"", u"Many", 10000)});
    ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_StoreListingForContext(&State, &R.Rx, &Root, &Root, 0, Top.Vector));
    TestListing Files({});
    for (int I = 0; I < 10000; I++) {
        char Name[32];
        snprintf(Name, sizeof Name, "f%05d.txt", I);
        std::string Text(Name);
        ASSERT_EQ(S_OK, PtrVector_Add(Files.Vector, MakeRecord(Doc(u"File-" + std::u16string(Text.begin(), Text.end() - 4),
                                                                   u"Collection-41", std::u16string(Text.begin(), Text.end()))),
                                      NULL));
    }
    ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_StoreListingForContext(&State, &R.Rx, &Many, &Path, 0, Files.Vector));
    SetMark();
    ExpectEveryFileOnce(R.ListAll(64 * 1024), 10000);
    EXPECT_EQ(0u, Requests());
}

// Failures of the server listing: mapped, the kind of failure and its time
// kept in the map session, the open left without a snapshot.
struct FailureCase {
    const char* Switch;  // nullptr: the server is gone
    NTSTATUS Status;
    ULONG Flag;
};

class QueryDirFailureTest : public QueryDirServerTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    std::vector<std::string> Options() override
    {
        return GetParam().Switch != nullptr ? std::vector<std::string>{"--switches", GetParam().Switch}
                                            : std::vector<std::string>{};
    }
    bool LogsIn() override { return false; }
};

TEST_P(QueryDirFailureTest, ListingFailuresAreMapped)
{
    if (GetParam().Switch == nullptr)
        Server.Stop();
    DirRequest R(&Session, u"\\Reports", u"Collection-12");
    Call C = R.Query(4096);
    EXPECT_EQ(GetParam().Status, C.Status);
    EXPECT_EQ(0, C.Used);
    EXPECT_EQ(nullptr, R.Open.QueryBuffer);
    EXPECT_EQ(GetParam().Flag, Session.NetworkStatusFlags & GetParam().Flag);
    EXPECT_NE(0, Session.Time);
}

INSTANTIATE_TEST_SUITE_P(Sources, QueryDirFailureTest,
                         ::testing::Values(FailureCase{nullptr, STATUS_LINK_FAILED, 1},
                                           FailureCase{"status=409", STATUS_UNEXPECTED_NETWORK_ERROR, 2},
                                           FailureCase{"status=500", STATUS_INVALID_NETWORK_RESPONSE, 4},
                                           FailureCase{"reset=before-headers", STATUS_INVALID_NETWORK_RESPONSE, 4}));

// ---- Without a server ----

// The local folder of a test double: 200 files.
NTSTATUS ListTwoHundred(PlvDeviceState*, PRX_CONTEXT, PCUNICODE_STRING, LONG, PCUNICODE_STRING, BOOLEAN,
                        PtrVector** Entries)
{
    *Entries = PtrVector_New();
    if (*Entries == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (int I = 0; I < 200; I++) {
        std::u16string Text = u"Sub\\local-file-number-";
        Text += (char16_t)(u'0' + I / 100);
        Text += (char16_t)(u'0' + I / 10 % 10);
        Text += (char16_t)(u'0' + I % 10);
        Text += u".txt";
        PlvDirEntry* Entry = MakeRecord(Doc(u"", u"", Text, I));
        if (Entry == NULL || PtrVector_Add(*Entries, Entry, NULL) != S_OK) {
            Pool_Free(Entry);
            PtrVector_FreeItems(*Entries);
            PtrVector_Delete(Entries);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

class QueryDirLocalTest : public BrowseTest {
protected:
    void TearDown() override
    {
        PlvQueryListingHooks = {};
        BrowseTest::TearDown();
    }
};

// Far more records than the first block holds: all of them are listed,
// below the root under their last path component.
TEST_F(QueryDirLocalTest, LocalFolderWithTwoHundredFilesListsAll)
{
    Session.NetRootKind = PlvNetRoot_OfflineFiles;
    PlvQueryListingHooks.ListLocalFolder = ListTwoHundred;
    DirRequest R(&Session, u"\\Sub");
    std::vector<Listed> All = R.ListAll(8192);
    ASSERT_EQ(202u, All.size());
    EXPECT_EQ(u".", All[0].Name);
    EXPECT_EQ(u"..", All[1].Name);
    EXPECT_EQ(u"local-file-number-000.txt", All[2].Name);
    EXPECT_EQ(u"local-file-number-199.txt", All[201].Name);
    EXPECT_EQ(199, All[201].EndOfFile);
}

// Every allocation of a listing may fail, the k-th for k = 1, 2, ... until
// everything is listed: the call then fails without a snapshot, or the
// listing that could not be read leaves the dots.
TEST_F(QueryDirLocalTest, EveryFailedAllocationLeavesNoHalfBuiltSnapshot)
{
    Session.NetRootKind = PlvNetRoot_OfflineFiles;
    PlvQueryListingHooks.ListLocalFolder = ListTwoHundred;
    for (ULONG K = 1;; K++) {
        DirRequest R(&Session, u"\\Sub");
        NtTest_FailAllocationAt(K);
        Call C = R.Query(64 * 1024);
        NtTest_FailAllocationAt(0);
        if (C.Status != STATUS_SUCCESS) {
            EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, C.Status) << "allocation " << K;
            EXPECT_EQ(nullptr, R.Open.QueryBuffer) << "allocation " << K;
            continue;
        }
        size_t Listed = C.Records.size();
        EXPECT_TRUE(Listed == 2 || Listed == 202) << "allocation " << K << ": " << Listed;
        if (Listed == 202)
            break;
    }
}

// The classes query directory answers write a record; any other is refused
// before anything is done.
TEST_F(QueryDirLocalTest, OnlyTheDirectoryClassesAreAnswered)
{
    Session.NetRootKind = PlvNetRoot_OfflineFiles;
    struct {
        int Class;
        NTSTATUS Status;
    } Table[] = {{FileDirectoryInformation, STATUS_SUCCESS},        {FileFullDirectoryInformation, STATUS_SUCCESS},
                 {FileBothDirectoryInformation, STATUS_SUCCESS},    {FileNamesInformation, STATUS_SUCCESS},
                 {FileIdBothDirectoryInformation, STATUS_SUCCESS},  {FileIdFullDirectoryInformation, STATUS_SUCCESS},
                 {FileBasicInformation, STATUS_INVALID_PARAMETER},  {FileStandardInformation, STATUS_INVALID_PARAMETER},
                 {FileObjectIdInformation, STATUS_INVALID_PARAMETER}, {0, STATUS_INVALID_PARAMETER}};
    for (const auto& Row : Table) {
        DirRequest R(&Session, u"\\Sub");
        Call C = R.Query(512, Row.Class);
        EXPECT_EQ(Row.Status, C.Status) << "class " << Row.Class;
        EXPECT_EQ(Row.Status == STATUS_SUCCESS, C.Used > 0) << "class " << Row.Class;
        EXPECT_EQ(Row.Status == STATUS_SUCCESS, R.Open.QueryBuffer != nullptr) << "class " << Row.Class;
    }
}

// An Office application's restarted "*" query of class 2 gets a zeroed
// buffer and the end of the listing; another process gets the listing.
TEST_F(QueryDirLocalTest, OfficeStarQueryGetsNoListing)
{
    Session.NetRootKind = PlvNetRoot_OfflineFiles;
    PlvQueryListingHooks.ListLocalFolder = ListTwoHundred;
    for (const char16_t* Image : {u"WINWORD.EXE", u"explorer.exe"}) {
        DirRequest R(&Session, u"\\Sub");
        R.SetImage(Image);
        R.Rx.QueryDirectory.RestartScan = TRUE;
        Call C = R.Query(1024, FileFullDirectoryInformation);
        bool Office = std::u16string(Image) == u"WINWORD.EXE";
        EXPECT_EQ(Office ? STATUS_NO_MORE_FILES : STATUS_SUCCESS, C.Status);
        EXPECT_EQ(Office, R.Open.QueryBuffer == nullptr);
        if (Office) {
            EXPECT_EQ(std::vector<UCHAR>(1024, 0), R.Last);
        }
    }
}

}  // namespace
