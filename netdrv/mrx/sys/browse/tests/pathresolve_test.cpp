// Path resolution against the emulated document server: each source of the
// lookup order answering in turn, paths over a seeded folder tree, handles
// in brackets, and how server failures come out.
#include "pathresolve.h"

#include "dircachetest.h"
#include "eventtest.h"
#include "servertest.h"

#include "entryrecord.h"
#include "eventlog.h"
#include "netquery.h"
#include "propparse.h"
#include "settings.h"

#include <string>
#include <vector>

namespace {

const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", \"children\": ["
    "{\"kind\": \"Collection\", \"handle\": \"Collection-13\", \"name\": \"Drafts\", \"children\": ["
    "{\"kind\": \"File\", \"handle\": \"File-30\", \"name\": \"Quarterly Summary\", "
    "\"versions\": [{\"document\": \"summary.doc\", \"content\": \"abcdef\"}]}]},"
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-50\", \"name\": \"Notes\", "
    "\"versions\": [{\"document\": \"notes.txt\", \"content\": \"n\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"bb\"}]}]}]}";

std::u16string Wide(const UNICODE_STRING& S) { return std::u16string(S.Buffer, S.Length / 2); }
std::u16string HandleOf(const PlvDirEntry* E) { return Wide(PlvDirEntry_Text(E, E->ObjectHandle)); }
std::u16string ParentsOf(const PlvDirEntry* E) { return Wide(PlvDirEntry_Text(E, E->ParentHandles)); }
std::u16string LongOf(const PlvDirEntry* E) { return Wide(PlvDirEntry_Text(E, E->LongName)); }

// A request on "\PLV@srv\Home" of alice's map.
struct Request : TestRxContext {
    explicit Request(PlvMapSession* Session) : TestRxContext(Session, u"\\x")
    {
        Name = TestView(NameText);
        NetRoot.pNetRootName = &Name;
    }
    std::u16string NameText = u"\\PLV@srv\\Home";
    UNICODE_STRING Name{};
};

// What one step found.
struct Found {
    NTSTATUS Status;
    std::string Handle;         // the handle text out
    std::u16string EntryHandle; // the entry's ObjectHandle
    std::u16string LongName;
};

class PathResolveTest : public ServerTest {
protected:
    virtual std::vector<std::string> Options() { return {}; }
    virtual bool LogsIn() { return true; }
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(Seed, Options());
        if (!Started)
            return;
        ASSERT_EQ(Config_BuildSpecialEntries(&State), STATUS_SUCCESS);
        strcpy(Map.SysuserId.Name, "ALICE");
        memcpy(Map.ServerName, u"srv", 6);
        Map.Handle = 1;
        PlvDirectoryCacheLevel = 5;
        if (LogsIn()) {
            ASSERT_EQ(STATUS_SUCCESS, Login());
        }
    }
    void TearDown() override
    {
        PlvDirectoryCache_Clear(&State);
        PlvNFDircache_Clear(&State);
        PlvFolderMapList_Clear(&State);
        PlvFileMapList_Clear(&State);
        PlvWebCheckoutList_Clear(&State);
        for (PlvDirEntry*& Entry : State.SpecialEntries) {
            Pool_Free(Entry);
            Entry = nullptr;
        }
        ServerTest::TearDown();
    }

    Found Step(PCWSTR Folder, const std::u16string& Name, BOOLEAN Server = TRUE, BOOLEAN Cache = TRUE, ULONG Mask = 0)
    {
        UNICODE_STRING View = TestView(Name);
        AString Handle{};
        PlvDirEntry* Entry = nullptr;
        Found F{PlvResolvePath(&R.Rx, Folder, &View, Server, Cache, Mask, &Handle, &Entry), "", u"", u""};
        if (Handle.Buffer != nullptr)
            F.Handle.assign(Handle.Buffer, Handle.Length);
        if (Entry != nullptr) {
            F.EntryHandle = HandleOf(Entry);
            F.LongName = LongOf(Entry);
        }
        EXPECT_EQ(NT_SUCCESS(F.Status), Entry != nullptr);
        AString_Free(&Handle);
        Pool_Free(Entry);
        return F;
    }
    // The request lines the server saw since the mark.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> Lines = Server.LogLines(), Result;
        for (size_t I = Mark; I < Lines.size(); I++)
            Result.push_back(ServerTest_LogField(Lines[I], "request_line") + " " + ServerTest_LogField(Lines[I], "body"));
        return Result;
    }
    void SetMark() { Mark = Server.LogLines().size(); }
    // A folder query restricted to a name, or a listing of all children.
    static bool AsksForName(const std::string& Line, const std::string& Name)
    {
        return Line.find("<literal><![CDATA[" + Name + "]]>") != std::string::npos;
    }
    static bool IsListing(const std::string& Line)
    {
        return Line.find("PROPFIND/") != std::string::npos && Line.find("<literal>") == std::string::npos;
    }
    // A cached child: a complete listing of Parent holding the rows.
    void Cache(const std::u16string& Parent, std::initializer_list<RecordFields> Rows)
    {
        TestListing Listing(Rows);
        UNICODE_STRING ParentView = TestView(Parent), NoPath{};
        ASSERT_EQ(STATUS_SUCCESS,
                  PlvDirectoryCache_StoreListingForContext(&State, &R.Rx, &ParentView, &NoPath, 0, Listing.Vector));
    }
    bool CacheHolds(const std::u16string& Folder, const std::u16string& Name)
    {
        UNICODE_STRING F = TestView(Folder), N = TestView(Name);
        AString Handle{};
        PlvDirEntry* Copy = nullptr;
        NTSTATUS Status = PlvDirectoryCache_FindChildEntry(&State, &R.Rx, 0, &F, &N, 0, &Handle, &Copy);
        AString_Free(&Handle);
        Pool_Free(Copy);
        return Status == STATUS_SUCCESS;
    }

    Request R{&Session};
    size_t Mark = 0;
};

// The drive root's pseudo folders answer by long name and by their own 8.3
// names, without a server request; the web check-outs folder only while it
// is switched on.
TEST_F(PathResolveTest, RootPseudoFoldersAnswerFirst)
{
    struct Case {
        const char16_t* Name;
        bool WebCheckoutsOn;
        NTSTATUS Status;
        const char* Handle;
    };
    const Case Cases[] = {
        {u"(Mehr Umgebungen)", false, STATUS_SUCCESS, "Collection-2"},
        {u"(mehr umgebungen)", false, STATUS_SUCCESS, "Collection-2"},
        {u"M~PLACES", false, STATUS_SUCCESS, "Collection-2"},
        {u"(Web-Auschecken)", true, STATUS_SUCCESS, "Collection-3"},
        {u"w~checks", true, STATUS_SUCCESS, "Collection-3"},
        {u"(Web-Auschecken)", false, STATUS_NO_SUCH_FILE, ""},
    };
    SetMark();
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        if (C.WebCheckoutsOn)
            PlvAdminOptions |= PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
        else
            PlvAdminOptions &= ~PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
        Found F = Step(u"", C.Name);
        EXPECT_EQ(C.Status, F.Status);
        EXPECT_EQ(C.Handle, F.Handle);
        EXPECT_EQ(std::u16string(C.Handle, C.Handle + strlen(C.Handle)), F.EntryHandle);
    }
    EXPECT_TRUE(Requests().empty());
}

// A place of the more-places folder is a folder map, else a file map; its
// entry is the server's object.
TEST_F(PathResolveTest, MappedPlacesResolveToTheirObjects)
{
    auto Add = [&](bool Folder, const std::u16string& Handle, const std::u16string& Display) {
        std::vector<UCHAR> Bytes(PLV_MAP_FIXED_SIZE + Display.size() * 2, 0);
        auto* Record = (PlvMapRecord*)Bytes.data();
        Record->Size = (ULONG)Bytes.size();
        Record->SysuserId = Map.SysuserId;
        Record->MapHandle = Map.Handle;
        memcpy(Record->ObjectHandle, Handle.data(), Handle.size() * 2);
        memcpy(Bytes.data() + offsetof(PlvMapRecord, DisplayName), Display.data(), Display.size() * 2);
        ULONG Reply = 0;
        ASSERT_EQ(STATUS_SUCCESS, Folder ? PlvFolderMapList_Add(&State, (PlvFolderMap*)Record, Record->Size, &Reply)
                                         : PlvFileMapList_Add(&State, (PlvFileMap*)Record, Record->Size, &Reply));
    };
    Add(true, u"Collection-12", u"Team Reports");
    Add(false, u"File-22", u"Budget Copy.xls");
    Found Place = Step(u"Collection-2", u"team reports");
    EXPECT_EQ(STATUS_SUCCESS, Place.Status);
    EXPECT_EQ("Collection-12", Place.Handle);
    EXPECT_EQ(u"Reports", Place.LongName);
    Found File = Step(u"Collection-2", u"Budget Copy.xls");
    EXPECT_EQ(STATUS_SUCCESS, File.Status);
    EXPECT_EQ("File-22", File.Handle);
    EXPECT_EQ(u"Budget.xls", File.LongName);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-2", u"Elsewhere").Status);
}

// A cached child answers without the server; a name the not-found cache
// holds is refused without the server; a name the server does not know is
// asked once and then remembered.
TEST_F(PathResolveTest, CachesAnswerWithoutTheServer)
{
    Cache(u"Collection-12", {Doc(u"File-77", u"Collection-12", u"Cached.doc")});
    SetMark();
    Found Hit = Step(u"Collection-12", u"CACHED.DOC");
    EXPECT_EQ(STATUS_SUCCESS, Hit.Status);
    EXPECT_EQ("File-77", Hit.Handle);
    EXPECT_TRUE(Requests().empty());

    UNICODE_STRING Folder = TestView(u"Collection-12"), Ghost = TestView(u"Ghost.doc");
    ASSERT_EQ(STATUS_SUCCESS, PlvNFDircache_AddFromContext(&State, &R.Rx, &Folder, &Ghost));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"ghost.doc").Status);
    EXPECT_TRUE(Requests().empty());

    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"Absent.doc").Status);
    EXPECT_EQ(1u, Requests().size());
    SetMark();
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"Absent.doc").Status);
    EXPECT_TRUE(Requests().empty());
    // Without the server a miss is only a miss.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"Other.doc", FALSE).Status);
    EXPECT_TRUE(Requests().empty());
}

// A name the caches do not hold is asked by name and the answer is
// cached. The cache never saw the folder either: that is logged, and the
// server is asked all the same.
TEST_F(PathResolveTest, SingleQueryAnswersAndFillsTheCache)
{
    PlvEventLogOptions |= EVENTLOG_SYSTEM_LOG;
    SetMark();
    Found F = Step(u"Collection-12", u"Q1.doc");
    EXPECT_EQ(STATUS_SUCCESS, F.Status);
    EXPECT_EQ("File-20", F.Handle);
    EXPECT_EQ(u"Q1.doc", F.LongName);
    std::vector<std::string> Seen = Requests();
    ASSERT_FALSE(Seen.empty());
    for (const std::string& Line : Seen)
        EXPECT_TRUE(AsksForName(Line, "Q1.doc")) << Line;
    std::vector<SeenEvent> Events = EventTest_EventsOf(PLVMSG_CACHE_QUERY_STATUS);
    ASSERT_EQ(1u, Events.size());
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Events[0].Head.FinalStatus);
    EXPECT_EQ(u"Q1.doc", Events[0].Text);
    EXPECT_NE(std::string::npos, Events[0].Dump.find("Collection-12"));
    EXPECT_TRUE(CacheHolds(u"Collection-12", u"Q1.doc"));
    // A folder-only step refuses a document.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"Q1.doc", TRUE, TRUE, PLV_RESOLVE_FOLDERS).Status);
}

// The server knows no 8.3 names: one is found through a listing of the
// folder by its ShortName, and the listing warms the cache. Without single
// queries a long name is found through the listing alone.
TEST_F(PathResolveTest, ListingFindsShortNamesAndServesWithoutSingleQueries)
{
    PtrVector* Listing = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryDirectory(&R.Rx, u"Collection-13", nullptr, &Listing));
    ASSERT_EQ(1, Listing->Count);
    std::u16string Short = Wide(PlvDirEntry_Text((PlvDirEntry*)Listing->Items[0], ((PlvDirEntry*)Listing->Items[0])->ShortName));
    PlvHttp_FreeEntries(Listing);
    ASSERT_NE(std::u16string::npos, Short.find(u'~'));

    SetMark();
    Found F = Step(u"Collection-13", Short);
    EXPECT_EQ(STATUS_SUCCESS, F.Status);
    EXPECT_EQ("File-30", F.Handle);
    EXPECT_EQ(u"Quarterly Summary.doc", F.LongName);
    std::vector<std::string> Seen = Requests();
    ASSERT_GE(Seen.size(), 2u);
    EXPECT_TRUE(AsksForName(Seen[0], std::string(Short.begin(), Short.end()))) << Seen[0];
    EXPECT_TRUE(IsListing(Seen.back())) << Seen.back();
    EXPECT_TRUE(CacheHolds(u"Collection-13", u"Quarterly Summary.doc"));

    PlvAdminOptions |= PLV_ADMIN_NO_SINGLE_QUERIES;
    SetMark();
    F = Step(u"Collection-12", u"budget.xls", TRUE, FALSE);
    EXPECT_EQ(STATUS_SUCCESS, F.Status);
    EXPECT_EQ("File-22", F.Handle);
    Seen = Requests();
    ASSERT_EQ(1u, Seen.size());
    EXPECT_TRUE(IsListing(Seen[0])) << Seen[0];
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Step(u"Collection-12", u"nothing.xls", TRUE, FALSE).Status);
}

// With handle names on, the listing names documents with their handles in
// brackets, and such a document is found by its bare name as well as by
// its listed name; without them the bracketed form names nothing.
TEST_F(PathResolveTest, BracketedHandlesMatchBareNames)
{
    PlvAdminOptions |= PLV_ADMIN_NO_SINGLE_QUERIES;
    struct Case {
        ULONG FilenameOptions;
        const char16_t* Name;
        NTSTATUS Status;
    };
    const Case Cases[] = {
        {PLV_FILENAME_HANDLES_ALWAYS, u"notes.txt", STATUS_SUCCESS},
        {PLV_FILENAME_HANDLES_ALWAYS, u"Notes [File-50].txt", STATUS_SUCCESS},
        {PLV_FILENAME_HANDLES_OFF, u"notes.txt", STATUS_SUCCESS},
        {PLV_FILENAME_HANDLES_OFF, u"Notes [File-50].txt", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
        PlvFilenameOptions = C.FilenameOptions;
        Found F = Step(u"Collection-12", C.Name, TRUE, FALSE);
        EXPECT_EQ(C.Status, F.Status);
        if (NT_SUCCESS(F.Status)) {
            EXPECT_EQ("File-50", F.Handle);
        }
    }
}

// Whole paths over the seeded tree: the entry of the last component as the
// repository holds it, the folder-only rule in front of it, and the path
// forms that are refused.
TEST_F(PathResolveTest, PathsWalkTheFolderTree)
{
    struct Case {
        const char16_t* Path;
        NTSTATUS Status;
        const char16_t* Handle;
        const char16_t* Parents;
        LONGLONG EndOfFile;
    };
    const Case Cases[] = {
        {u"\\Reports\\Drafts\\Quarterly Summary.doc", STATUS_SUCCESS, u"File-30", u"Collection-13", 6},
        {u"\\reports\\\\drafts", STATUS_SUCCESS, u"Collection-13", u"Collection-12", 0},
        {u"\\Reports\\Q1.doc", STATUS_SUCCESS, u"File-20", u"Collection-12", 5},
        {u"\\Reports\\Q1.doc\\x", STATUS_OBJECT_NAME_NOT_FOUND, u"", u"", 0},
        {u"\\Reports\\Missing\\x.doc", STATUS_OBJECT_NAME_NOT_FOUND, u"", u"", 0},
        {u"\\Reports\\", STATUS_INVALID_PARAMETER, u"", u"", 0},
        {u"", STATUS_INVALID_PARAMETER, u"", u"", 0},
    };
    for (const Case& C : Cases) {
        std::u16string Path = C.Path;
        SCOPED_TRACE(std::string(Path.begin(), Path.end()));
        UNICODE_STRING View = TestView(Path);
        PlvDirEntry* Entry = nullptr;
        EXPECT_EQ(C.Status, PlvResolveContextPath(&R.Rx, &View, nullptr, &Entry));
        if (Entry == nullptr) {
            EXPECT_FALSE(NT_SUCCESS(C.Status));
            continue;
        }
        EXPECT_EQ(C.Handle, HandleOf(Entry));
        EXPECT_EQ(C.Parents, ParentsOf(Entry));
        if (Entry->ObjectType == PLV_OBJECT_TYPE_DOCUMENT) {
            EXPECT_EQ(C.EndOfFile, Entry->EndOfFile);
        }
        Pool_Free(Entry);
    }
    // The same objects relative to a folder, and for a rename.
    UNICODE_STRING Relative = TestView(u"\\Drafts\\Quarterly Summary.doc");
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvResolveRelativePath(&R.Rx, u"Collection-12", &Relative, &Entry));
    EXPECT_EQ(u"File-30", HandleOf(Entry));
    Pool_Free(Entry);
    UNICODE_STRING Whole = TestView(u"\\Reports\\Budget.xls");
    UString Handle{};
    ASSERT_EQ(STATUS_SUCCESS, PlvResolvePathForRename(&R.Rx, &Whole, &Handle));
    EXPECT_EQ(u"File-22", Wide(Handle));
    AString_Free(&Handle);
}

// Below the web check-outs folder a check-out folder is named by its
// Document-N handle and the document inside by its name; a name the
// check-out lacks is looked up in the alternative folder.
TEST_F(PathResolveTest, WebCheckoutPathsResolveFromTheList)
{
    PlvAdminOptions |= PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
    RecordFields Row = Doc(u"File-20", u"Collection-12", u"Q1.doc", 5);
    PlvDirEntry* Document = MakeRecord(Row);
    std::vector<UCHAR> Bytes(PLV_WEB_CHECKOUT_FIXED + Document->Size, 0);
    auto* Record = (PlvWebCheckout*)Bytes.data();
    Record->Size = (ULONG)Bytes.size();
    Record->SysuserId = Map.SysuserId;
    Record->MapHandle = Map.Handle;
    memcpy(&Record->Entry, Document, Document->Size);
    Pool_Free(Document);
    ULONG Reply = 0;
    ASSERT_EQ(STATUS_SUCCESS, PlvWebCheckoutList_Add(&State, Record, Record->Size, &Reply));

    SetMark();
    UNICODE_STRING Path = TestView(u"\\(Web-Auschecken)\\Document-20\\q1.doc");
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvResolveContextPath(&R.Rx, &Path, nullptr, &Entry));
    EXPECT_EQ(u"File-20", HandleOf(Entry));
    Pool_Free(Entry);
    EXPECT_TRUE(Requests().empty());

    UNICODE_STRING Other = TestView(u"\\(Web-Auschecken)\\Document-20\\Budget.xls");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvResolveContextPath(&R.Rx, &Other, nullptr, &Entry));
    ASSERT_EQ(STATUS_SUCCESS, PlvResolveContextPath(&R.Rx, &Other, u"Collection-12", &Entry));
    EXPECT_EQ(u"File-22", HandleOf(Entry));
    Pool_Free(Entry);
}

// A step sets the resolution scratch on an FCB no open has filled and
// clears it again; a filled extension is never touched.
TEST_F(PathResolveTest, ResolveScratchOnlyOnUnfilledFcbs)
{
    UNICODE_STRING Folder = TestView(u"Collection-12");
    EXPECT_TRUE(PlvFcbExtension_SetResolveParent(&R.Rx, &Folder));
    EXPECT_EQ(PLV_NTC_FCB_RESOLVING, R.FcbExt.NodeTypeCode);
    EXPECT_EQ(sizeof(PlvFcbExtension), R.FcbExt.NodeByteSize);
    EXPECT_EQ(u"Collection-12", std::u16string(R.FcbExt.ParentHandle));
    EXPECT_TRUE(PlvFcbExtension_ClearResolveParent(&R.Rx));
    EXPECT_EQ(0, R.FcbExt.NodeTypeCode);
    EXPECT_EQ(u"", std::u16string(R.FcbExt.ParentHandle));
    EXPECT_FALSE(PlvFcbExtension_ClearResolveParent(&R.Rx));

    std::u16string Long(80, u'A');
    UNICODE_STRING TooLong = TestView(Long);
    EXPECT_FALSE(PlvFcbExtension_SetResolveParent(&R.Rx, &TooLong));
    R.FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
    memcpy(R.FcbExt.ParentHandle, u"Collection-9", 26);
    EXPECT_FALSE(PlvFcbExtension_SetResolveParent(&R.Rx, &Folder));
    EXPECT_FALSE(PlvFcbExtension_ClearResolveParent(&R.Rx));
    EXPECT_EQ(u"Collection-9", std::u16string(R.FcbExt.ParentHandle));

    // A step leaves an unfilled extension as it found it.
    R.FcbExt = PlvFcbExtension{};
    AString Handle{};
    UNICODE_STRING Q1 = TestView(u"Q1.doc");
    EXPECT_EQ(STATUS_SUCCESS, PlvResolvePathEx(&R.Rx, "Collection-12", &Q1, 0, &Handle, nullptr));
    EXPECT_EQ("File-20", std::string(Handle.Buffer, Handle.Length));
    AString_Free(&Handle);
    EXPECT_EQ(0, R.FcbExt.NodeTypeCode);
    EXPECT_EQ(u"", std::u16string(R.FcbExt.ParentHandle));
}

// Server failures: a failing single query is the answer (a long name the
// server does not know included), except an unexpected network error,
// after which the folder is listed and the listing's failure answers.
struct FailureCase {
    const char* Switch;
    NTSTATUS Status;
    size_t Requests;  // single query, then the listing when it follows
};

class PathResolveFailureTest : public PathResolveTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    std::vector<std::string> Options() override { return {"--switches", GetParam().Switch}; }
    bool LogsIn() override { return false; }
};

TEST_P(PathResolveFailureTest, FailuresMapAsTheLookupOrderSays)
{
    SetMark();
    EXPECT_EQ(GetParam().Status, Step(u"Collection-12", u"Q1.doc").Status);
    EXPECT_EQ(GetParam().Requests, Requests().size());
}

INSTANTIATE_TEST_SUITE_P(Switches, PathResolveFailureTest,
                         ::testing::Values(FailureCase{"status=500", STATUS_INVALID_NETWORK_RESPONSE, 1},
                                           FailureCase{"status=409", STATUS_UNEXPECTED_NETWORK_ERROR, 2},
                                           FailureCase{"status=404", STATUS_OBJECT_NAME_NOT_FOUND, 1},
                                           FailureCase{"reset=before-headers", STATUS_REMOTE_DISCONNECT, 1}));

// A server that went away: the failed connect is the answer, and no
// listing is tried.
TEST_F(PathResolveTest, LostServerFailsTheStep)
{
    Server.Stop();
    EXPECT_EQ(STATUS_CONNECTION_REFUSED, Step(u"Collection-12", u"Q1.doc").Status);
    EXPECT_FALSE(CacheHolds(u"Collection-12", u"Q1.doc"));
}

}  // namespace
