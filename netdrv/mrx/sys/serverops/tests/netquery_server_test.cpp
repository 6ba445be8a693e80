// Directory and object queries against the emulated document server: the
// listings with the map's connection state, the child and single-entry
// queries with their name rules, single objects, hidden children, lock
// owners, versions and version parameters.
#include "netquery.h"
#include "pathtoroot.h"

#include "servertest.h"
#include "eventtest.h"

#include "entryrecord.h"
#include "eventlog.h"
#include "propfind.h"
#include "propreplies.h"
#include "querystep.h"
#include "serveropshooks.h"
#include "userlogin.h"

#include <string>
#include <vector>

namespace {

// Runs the directory and object queries against a server seeded with one small document tree and
// compares the answers with that tree. A test calls a query through the fixture's request context,
// reads the returned entries, then checks what the query left in the session and map or what the
// server logged. The hook functions append activity events to one shared list, so a test installs
// its hook and clears the list before it queries. Tests that inspect requests note the log's
// length first and read only the lines added after it.
std::string HandleOf(const PlvDirEntry* E) { return ServerTest_Narrow(PlvDirEntry_Text(E, E->ObjectHandle)); }
std::string LongOf(const PlvDirEntry* E) { return ServerTest_Narrow(PlvDirEntry_Text(E, E->LongName)); }

// Keeps the listing's order, so comparisons also check the sequence; a null listing gives an empty
// vector.
std::vector<std::string> Handles(PtrVector* Listing)
{
    std::vector<std::string> Out;
    for (LONG I = 0; Listing != nullptr && I < Listing->Count; I++)
        Out.push_back(HandleOf((PlvDirEntry*)Listing->Items[I]));
    return Out;
}

// The expectations below depend on this tree. Collection-12 is the folder under test, and its
// children are expected in the order given here. File-20 has display name Q1 but is found as
// Q1.doc, is locked by bob (User-6, so owner 6) and has versions of 5 and 6 bytes. File-21 is the
// one hidden child. File-22 has a version maximum of 260, which does not fit in one byte.
const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"},"
    "{\"username\": \"bob\", \"password\": \"pw\", \"handle\": \"User-6\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", \"children\": ["
    "{\"kind\": \"Collection\", \"handle\": \"Collection-13\", \"name\": \"Drafts\", \"children\": []},"
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", \"locked_by\": \"bob\", \"versions\": ["
    "{\"document\": \"q1.doc\", \"content\": \"first\"}, {\"document\": \"q1.doc\", \"content\": \"second\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-21\", \"name\": \"Plans\", \"client_data\": \"W32FAHidden(1)\", "
    "\"versions\": [{\"document\": \"plans.txt\", \"content\": \"hello\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"properties\": {\"max_versions\": \"260\"}, "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"b\"}]}]}]}";

struct Posted {
    std::string Path;
    std::string Name;
    ULONG Kind;
    ULONG Value;
};
// Shared by both recorders and by all tests of this file, so it must be cleared before a test
// counts events.
std::vector<Posted> Events;

VOID RecordPostForPath(PRX_CONTEXT, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind, ULONG Value)
{
    Events.push_back({Path != nullptr ? ServerTest_Narrow(*Path) : "",
                      Name != nullptr ? ServerTest_Narrow(*Name) : "<none>", Kind, Value});
}

// Unlike the recorder for paths, this one reads Folder and Name without a null check, so both must
// be present; the last two values are dropped.
VOID RecordPostForOpen(PRX_CONTEXT, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind, ULONG Value, ULONG,
                       ULONG)
{
    Events.push_back({ServerTest_Narrow(*Folder), ServerTest_Narrow(*Name), Kind, Value});
}

// Gives each test a logged-on session on the seeded server and a request context for the Reports
// folder. The context takes the session's address at construction, before SetUp logs on.
class NetQueryServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartLoggedOn(Seed);
    }
    TestRxContext Context{&Session, u"\\Reports"};
};

}  // namespace

// A listing names the folder's children; the first success marks the map
// connected, records the server's version and clears the network bits.
TEST_F(NetQueryServerTest, ListingConnectsTheMap)
{
    // Every bit but the lowest is set, so the check below shows exactly which bits a first success
    // changes: bit 0 is set, the bits 0x1043FE are cleared and the rest, 0x400 among them,
    // survive.
    Map.StateFlags = 0xFFFFFFFE;
    // The low three bits must be cleared by the success, while 0x100 stands for an unrelated bit
    // that must stay.
    Session.NetworkStatusFlags = 0x7 | 0x100;
    PtrVector* Listing = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryDirectory(&Context.Rx, u"Collection-12", nullptr, &Listing));
    EXPECT_EQ((std::vector<std::string>{"Collection-13", "File-20", "File-21", "File-22"}), Handles(Listing));
    PlvHttp_FreeEntries(Listing);
    EXPECT_EQ(0xFFEFBC01u, Map.StateFlags);
    EXPECT_EQ(0x060500u, Map.ServerVersion);
    EXPECT_EQ(0x100u, Session.NetworkStatusFlags);
    EXPECT_EQ(STATUS_SUCCESS, Session.LastStatus);

    // A connected map keeps its flags.
    Map.StateFlags = SERVERMAP_STATE_CONNECTED | 0x400;
    // This entry point takes the state and session directly instead of a request context, and must
    // give the same four children.
    ASSERT_EQ(STATUS_SUCCESS, PlvNetNRExQueryDirectory(&State, &Session, u"prefix", u"Collection-12", u"\\Reports",
                                                       &Listing));
    EXPECT_EQ(4u, (ULONG)Listing->Count);
    PlvHttp_FreeEntries(Listing);
    EXPECT_EQ(SERVERMAP_STATE_CONNECTED | 0x400u, Map.StateFlags);
}

// A pattern restricts the listing by display name (wildcards in the server's
// form); with the user's query events an activity event names the folder.
TEST_F(NetQueryServerTest, PatternRestrictsAndWildcardsAreRewritten)
{
    PlvServerOpHooks.ActivityPostForPath = RecordPostForPath;
    Events.clear();
    State.GlobalUserFlags = PLV_USER_SERVER_QUERY_EVENTS;
    // Literal is the text expected in the request. In the last row the DOS wildcards are rewritten
    // one by one: < becomes *, the double quote becomes a dot and > becomes ?. The resulting *.?
    // fits none of the display names, so the query succeeds with an empty listing.
    struct Case {
        const char16_t* Pattern;
        std::vector<std::string> Handles;
        const char* Literal;
    } Cases[] = {
        {u"Budget.xls", {"File-22"}, "Budget.xls"},
        {u"DRAFTS", {"Collection-13"}, "DRAFTS"},
        {u"<\">", {}, "*.?"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Literal));
        // Taken before the query so that log lines of the logon and of earlier cases are not
        // searched.
        size_t Before = Server.LogLines().size();
        UNICODE_STRING Pattern;
        RtlInitUnicodeString(&Pattern, C.Pattern);
        PtrVector* Listing = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryDirectory(&Context.Rx, u"Collection-12", &Pattern, &Listing));
        // DRAFTS finds the folder Drafts, so case is ignored in the match although the literal is
        // sent as typed.
        EXPECT_EQ(C.Handles, Handles(Listing));
        PlvHttp_FreeEntries(Listing);
        std::vector<std::string> Log = LogFrom(Before);
        ASSERT_FALSE(Log.empty());
        EXPECT_NE(std::string::npos, ServerTest_LogField(Log.back(), "body").find(std::string("<literal><![CDATA[") + C.Literal + "]]>"));
    }
    // Three queries gave three events, so the one that matched nothing was reported as well.
    ASSERT_EQ(3u, Events.size());
    EXPECT_EQ("Collection-12", Events[0].Path);
    EXPECT_EQ(10u, Events[0].Kind);
    EXPECT_EQ(6u, Events[0].Value);
}

// Failures of the three network groups mark the session and the map; other
// failures leave both alone.
TEST_F(NetQueryServerTest, ConnectionStateOfFailedQueries)
{
    // The first three statuses mean the server was not reached and drop the connected bit. A
    // partial receive or a bad response sets its own network bit but leaves the map connected, and
    // the last two statuses are ordinary answers that set nothing.
    struct Case {
        NTSTATUS Status;
        ULONG NetworkFlags;
        BOOLEAN StaysConnected;
    } Cases[] = {
        {STATUS_CONNECTION_REFUSED, PLV_NETSTATUS_CONNECT_FAILED, FALSE},
        {STATUS_IO_TIMEOUT, PLV_NETSTATUS_CONNECT_FAILED, FALSE},
        {STATUS_NETWORK_ACCESS_DENIED, PLV_NETSTATUS_CONNECT_FAILED, FALSE},
        {STATUS_RECEIVE_PARTIAL, PLV_NETSTATUS_PARTIAL_RECEIVE, TRUE},
        {STATUS_UNEXPECTED_NETWORK_ERROR, PLV_NETSTATUS_PARTIAL_RECEIVE, TRUE},
        {STATUS_INVALID_NETWORK_RESPONSE, PLV_NETSTATUS_BAD_RESPONSE, TRUE},
        {STATUS_UNSUCCESSFUL, PLV_NETSTATUS_BAD_RESPONSE, TRUE},
        {STATUS_OBJECT_NAME_NOT_FOUND, 0, TRUE},
        {STATUS_ACCESS_DENIED, 0, TRUE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        // Both values are reset in each round, so a bit set by one status cannot satisfy the check
        // of the next.
        Map.StateFlags = SERVERMAP_STATE_CONNECTED | 0x400;
        Session.NetworkStatusFlags = 0;
        // Calls the routine directly with each status, since a running server would not produce
        // most of these failures on demand.
        PlvNetQuery_UpdateConnectionState(&State, &Session, C.Status, 0x070000);
        EXPECT_EQ(C.NetworkFlags, Session.NetworkStatusFlags);
        // The comparison is exact: 0x400 must survive in both outcomes, and only the connected bit
        // may go.
        EXPECT_EQ(C.StaysConnected ? SERVERMAP_STATE_CONNECTED | 0x400u : 0x400u, Map.StateFlags);
    }

    // A server that went away: the listing fails, the map counts as gone.
    Map.StateFlags = SERVERMAP_STATE_CONNECTED;
    Server.Stop();
    PtrVector* Listing = nullptr;
    NTSTATUS Status = PlvNetQueryDirectory(&Context.Rx, u"Collection-12", nullptr, &Listing);
    // Only failure is required here, because the exact status depends on how the connection
    // breaks; the session must hold the same status that the caller got.
    EXPECT_FALSE(NT_SUCCESS(Status));
    EXPECT_EQ(nullptr, Listing);
    EXPECT_EQ(Status, Session.LastStatus);
    EXPECT_EQ(0u, Map.StateFlags & SERVERMAP_STATE_CONNECTED);
    EXPECT_NE(0u, Session.NetworkStatusFlags & PLV_NETSTATUS_QUERY_BITS);
}

// The child query picks its entry out of the folder's listing: exact names
// first, then ignoring case; the folder itself never; the filter and the
// options as given. The server restricts by display name ignoring case.
TEST_F(NetQueryServerTest, ChildQueryNameRules)
{
    PlvServerOpHooks.ActivityPostForOpen = RecordPostForOpen;
    Events.clear();
    State.GlobalUserFlags = PLV_USER_SERVER_QUERY_EVENTS;
    // Handle and Long are null where no entry is expected. Q1 without its extension finds File-20,
    // whose long name is Q1.doc, while Drafts, which has no extension, is not found under the same
    // options. Reports is the queried folder itself and so is no child of its own listing.
    // Budget.xls exists but is a file, so the folders-only filter rejects it.
    struct Case {
        const char16_t* Name;
        ULONG Filter;
        ULONG Options;
        NTSTATUS Status;
        const char* Handle;
        const char* Long;
    } Cases[] = {
        {u"Q1.doc", 0, 0, STATUS_SUCCESS, "File-20", "Q1.doc"},
        {u"q1.DOC", 0, 0, STATUS_SUCCESS, "File-20", "Q1.doc"},
        {u"Drafts", PLV_ENTRY_FOLDERS_ONLY, 0, STATUS_SUCCESS, "Collection-13", "Drafts"},
        {u"Budget.xls", PLV_ENTRY_FOLDERS_ONLY, 0, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, nullptr},
        {u"Q1", 0, PLV_CHILD_WITHOUT_EXTENSION | PLV_CHILD_ALL_CHILDREN, STATUS_SUCCESS, "File-20", "Q1.doc"},
        {u"Drafts", 0, PLV_CHILD_WITHOUT_EXTENSION | PLV_CHILD_ALL_CHILDREN, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, nullptr},
        {u"Reports", 0, PLV_CHILD_ALL_CHILDREN, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, nullptr},
        {u"Missing.txt", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, nullptr},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, C.Name);
        SCOPED_TRACE(ServerTest_Narrow(Name));
        // Starts zeroed in each round, as it is freed below even when the query found nothing and
        // left it unfilled.
        AString Handle{};
        PlvDirEntry* Entry = nullptr;
        ASSERT_EQ(C.Status, PlvNetQueryChild(&Context.Rx, u"Collection-12", &Name, C.Filter, C.Options, &Handle, &Entry));
        if (C.Handle != nullptr) {
            ASSERT_NE(nullptr, Entry);
            // The handle text is read by its length, not up to a terminator, and must agree with
            // the handle inside the entry.
            EXPECT_EQ(C.Handle, std::string(Handle.Buffer, Handle.Length));
            EXPECT_EQ(C.Handle, HandleOf(Entry));
            EXPECT_EQ(C.Long, LongOf(Entry));
        } else {
            EXPECT_EQ(nullptr, Entry);
        }
        // The caller owns the entry and the handle text separately, so each is released on its
        // own.
        Pool_Free(Entry);
        AString_Free(&Handle);
    }
    // One event per case, so names that were not found are reported too, and the event carries the
    // name as it was asked for.
    ASSERT_EQ(std::size(Cases), Events.size());
    EXPECT_EQ("Collection-12", Events[0].Path);
    EXPECT_EQ("Q1.doc", Events[0].Name);
}

// The request a child query sends: its name restriction, the second
// literal without the extension, and the caret and back-quote forms.
TEST_F(NetQueryServerTest, ChildQueryRestrictionsAsSent)
{
    // Q1.doc is sent with a second literal, Q1, because the server compares display names and this
    // file's has no extension. The rows ending in </eq> prove that no second literal follows. The
    // caret becomes ? and the pair of back-quotes becomes an opening and a closing tag, each only
    // under its option.
    struct Case {
        const char16_t* Name;
        ULONG Options;
        const char* Body;  // the restriction's literals, or "" for none
    } Cases[] = {
        {u"Q1.doc", 0, "<literal><![CDATA[Q1.doc]]></literal>\r\n<literal><![CDATA[Q1]]></literal>"},
        {u"Drafts", 0, "<literal><![CDATA[Drafts]]></literal></eq>"},
        {u"a^b", PLV_CHILD_CARET_ANY, "<literal><![CDATA[a?b]]></literal></eq>"},
        {u"`Q1`", PLV_CHILD_BACKQUOTED, "<literal><![CDATA[<*>Q1</*>]]></literal></eq>"},
        {u"Q1.doc", PLV_CHILD_ALL_CHILDREN, ""},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, C.Name);
        SCOPED_TRACE(ServerTest_Narrow(Name));
        size_t Before = Server.LogLines().size();
        // The status is ignored and no handle or entry is requested, since only the text of the
        // request matters here.
        PlvNetQueryChild(&Context.Rx, u"Collection-12", &Name, 0, C.Options, nullptr, nullptr);
        std::vector<std::string> Log = LogFrom(Before);
        ASSERT_EQ(1u, Log.size());
        std::string Body = ServerTest_LogField(Log[0], "body");
        std::string Want = C.Body;
        for (size_t At; (At = Want.find("\\r\\n")) != std::string::npos;)
            Want.replace(At, 4, "\r\n");
        // With all children requested, the server must not narrow the listing, so the body holds
        // no restrictions at all.
        if (Want.empty())
            EXPECT_EQ(std::string::npos, Body.find("<restrictions>"));
        else
            EXPECT_NE(std::string::npos, Body.find(Want)) << Body;
    }
}

// The single-entry query: a name with a bracketed handle is asked by its
// handle, and a long name that differs in any character is not found
// without a child query; names not found as they are go again in their
// short, caret or back-quoted form.
TEST_F(NetQueryServerTest, SingleEntryByHandleAndRetries)
{
    // The number of targets is the number of requests expected. The bracketed name goes to File-20
    // itself, but .docx differs from the object's Q1.doc, so one request ends in not found. A
    // caret or back-quotes cause a second request to the folder; Missing.txt has neither and is
    // asked for once.
    struct Case {
        const char16_t* Name;
        ULONG Options;
        NTSTATUS Status;
        std::vector<std::string> Targets;  // the PROPFIND request lines' targets
    } Cases[] = {
        {u"Q1 [File-20].docx", PLV_CHILD_KEEP_OPTIONS | PLV_CHILD_BRACKET_HANDLES, STATUS_OBJECT_NAME_NOT_FOUND,
         {"File-20"}},
        {u"Budget.xls", PLV_CHILD_KEEP_OPTIONS, STATUS_SUCCESS, {"Collection-12"}},
        {u"a^b.txt", PLV_CHILD_KEEP_OPTIONS, STATUS_OBJECT_NAME_NOT_FOUND, {"Collection-12", "Collection-12"}},
        {u"`Plans`", PLV_CHILD_KEEP_OPTIONS, STATUS_OBJECT_NAME_NOT_FOUND, {"Collection-12", "Collection-12"}},
        {u"Missing.txt", PLV_CHILD_KEEP_OPTIONS, STATUS_OBJECT_NAME_NOT_FOUND, {"Collection-12"}},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, C.Name);
        SCOPED_TRACE(ServerTest_Narrow(Name));
        size_t Before = Server.LogLines().size();
        PlvDirEntry* Entry = nullptr;
        // Here the options come before the folder and the filter after the name, unlike in
        // PlvNetQueryChild.
        EXPECT_EQ(C.Status, PlvNetQuerySingleEntry(&Context.Rx, C.Options, u"Collection-12", &Name, 0, nullptr, &Entry));
        EXPECT_EQ(C.Status == STATUS_SUCCESS, Entry != nullptr);
        Pool_Free(Entry);
        std::vector<std::string> Log = LogFrom(Before, C.Targets.size());
        std::vector<std::string> Targets;
        for (const std::string& L : Log) {
            std::string Line = ServerTest_LogField(L, "request_line");
            // Skips the nine characters of "PROPFIND/" and takes the text up to the next blank, so
            // a line with "PROPFIND/File-20 HTTP/1.1" gives File-20. The slash keeps the search
            // from stopping at the method name, which a blank follows.
            size_t Start = Line.find("PROPFIND/") + 9;
            Targets.push_back(Line.substr(Start, Line.find(' ', Start) - Start));
        }
        EXPECT_EQ(C.Targets, Targets);
    }
}

// Single objects: by handle, the lock owner at close, the hidden children,
// the versions and the version parameters.
TEST_F(NetQueryServerTest, ObjectQueries)
{
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObject(&Context.Rx, u"File-22", 0, &Entry));
    EXPECT_EQ("File-22", HandleOf(Entry));
    EXPECT_EQ("Budget.xls", LongOf(Entry));
    Pool_Free(Entry);
    // Entry still holds the address freed above, so the null check shows that a failed query
    // clears the caller's pointer.
    EXPECT_NE(STATUS_SUCCESS, PlvNetQueryObject(&Context.Rx, u"File-99", 0, &Entry));
    EXPECT_EQ(nullptr, Entry);

    // Starts at a value no query should return, so an output left unwritten would be noticed.
    LONG LockOwner = -1;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-20", &LockOwner));
    EXPECT_EQ(6, LockOwner);
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &LockOwner));
    // An unlocked file must write 0 over the 6 left by the previous query.
    EXPECT_EQ(0, LockOwner);

    PtrVector* Hidden = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryHiddenChildrenOnce(&Context.Rx, u"Collection-12", &Hidden));
    EXPECT_EQ(std::vector<std::string>{"File-21"}, Handles(Hidden));
    PlvHttp_FreeEntries(Hidden);

    PtrVector* Versions = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersions(&Context.Rx, u"File-20", "Q1.doc", &Versions));
    ASSERT_EQ(2, Versions->Count);
    // Versions come oldest first, so index 1 is the one with the content "second", 6 bytes long.
    EXPECT_EQ(6u, ((PlvVersionRecord*)Versions->Items[1])->Size);
    PtrVector_Delete(&Versions);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvNetQueryVersions(&Context.Rx, u"Collection-13", "Drafts", &Versions));
    EXPECT_EQ(nullptr, Versions);

    // Both fields start at 7 to prove they are overwritten: two versions give a highest version of
    // 2, and a file without a max_versions property gives a maximum of 0.
    PlvVersionParams Params = {7, 7};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersionInfo(&Context.Rx, u"File-20", "Q1.doc", &Params));
    EXPECT_EQ(2u, Params.HighestVersion);
    EXPECT_EQ(0u, Params.MaxVersions);

    AString Name{};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetRename_QueryTarget(&Context.Rx, u"File-22", &Name));
    EXPECT_EQ("Budget.xls", std::string(Name.Buffer, Name.Length));
    AString_Free(&Name);

    // File-22 lies in one folder, so one parent is counted and the text holds just that handle.
    USHORT Count = 0;
    AString Parents{};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryDefaultProps(&State, &Session, u"File-22", &Count, &Parents));
    EXPECT_EQ(1, Count);
    EXPECT_EQ("Collection-12", std::string(Parents.Buffer, Parents.Length));
    AString_Free(&Parents);
}

// The version queries' usage events: the count of records (-1 without a
// list), the highest version and the maximum's low byte, with the handle and
// the caller's text; none while the trace level is 0.
TEST_F(NetQueryServerTest, VersionQueriesWriteTheirUsageEvents)
{
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    PlvTroubleshootOptions = 0;
    PtrVector* Versions = nullptr;
    PlvVersionParams Params{};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersions(&Context.Rx, u"File-20", "Q1.doc", &Versions));
    PtrVector_Delete(&Versions);
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersionInfo(&Context.Rx, u"File-20", "Q1.doc", &Params));
    EXPECT_TRUE(EventTest_EventsOf(PLVMSG_DEBUG_OUTPUT).empty());

    PlvTroubleshootOptions = 1;
    // The rows follow the order of the calls below, one event per call. Value is the record count
    // for LVVersions and the highest version for LVVersionInfo; -1 becomes the largest ULONG.
    struct Case {
        const char16_t* Routine;
        NTSTATUS Status;
        ULONG Value;
        UCHAR Low;  // the maximum's low byte
        std::string Text;
    } Cases[] = {
        {u"LVVersions", STATUS_SUCCESS, 2, 0, "File-20 'Q1.doc'"},
        // A folder's reply holds an empty version list, a missing object's none.
        {u"LVVersions", STATUS_OBJECT_NAME_NOT_FOUND, 0, 0, "Collection-13 'Drafts'"},
        {u"LVVersions", STATUS_OBJECT_NAME_NOT_FOUND, (ULONG)-1, 0, "File-99 'Gone'"},
        {u"LVVersionInfo", STATUS_SUCCESS, 2, 0, "File-20 'Q1.doc'"},
        {u"LVVersionInfo", STATUS_SUCCESS, 1, 260 & 0xFF, "File-22 'Budget.xls'"},
    };
    EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryVersions(&Context.Rx, u"File-20", "Q1.doc", &Versions));
    PtrVector_Delete(&Versions);
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvNetQueryVersions(&Context.Rx, u"Collection-13", "Drafts", &Versions));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, PlvNetQueryVersions(&Context.Rx, u"File-99", "Gone", &Versions));
    EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryVersionInfo(&Context.Rx, u"File-20", "Q1.doc", &Params));
    EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryVersionInfo(&Context.Rx, u"File-22", "Budget.xls", &Params));
    // The caller receives the whole maximum of 260, while the event has room for its low byte
    // only, 260 - 256 = 4.
    EXPECT_EQ(260u, Params.MaxVersions);
    std::vector<SeenEvent> Seen = EventTest_EventsOf(PLVMSG_DEBUG_OUTPUT);
    // The two queries made at trace level 0 must not appear late, so exactly the five later calls
    // are counted.
    ASSERT_EQ(std::size(Cases), Seen.size());
    for (size_t I = 0; I < Seen.size(); I++) {
        const Case& C = Cases[I];
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(std::u16string(C.Routine), Seen[I].Text);
        EXPECT_EQ(C.Status, Seen[I].Head.FinalStatus);
        EXPECT_EQ(C.Value, Seen[I].Head.UniqueErrorValue);
        EXPECT_EQ(C.Low, Seen[I].Head.MajorFunctionCode);
        // The dump data is cut at its first zero character, because the text ends there.
        EXPECT_EQ(C.Text, Seen[I].Dump.substr(0, Seen[I].Dump.find('\0')));
    }
}

// The path of a document up to the root, as the server lists it, with the
// document itself at its end.
TEST_F(NetQueryServerTest, PathToRootOfADocument)
{
    PtrVector* List = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryPathsToRoot(&Context.Rx, u"File-20", u"Collection-12", &List));
    std::vector<std::string> Handles;
    std::vector<USHORT> Positions;
    for (LONG I = 0; I < List->Count; I++) {
        auto* R = (PlvObjectRef*)List->Items[I];
        // The handle is stored as an offset and a length into the record's text area, so it is
        // copied by length.
        Handles.push_back(std::string(PlvObjectRef_Texts(R) + R->Handle.Offset, R->Handle.Length));
        Positions.push_back(R->Position);
    }
    EXPECT_EQ((std::vector<std::string>{"Collection-1", "Collection-12", "File-20"}), Handles);
    // Positions count from the root downwards, and the document takes the last one.
    EXPECT_EQ((std::vector<USHORT>{0, 1, 2}), Positions);
    PtrVector_Delete(&List);
    // Collection-13 is a sibling of File-20, not a folder above it, so no path leads through it.
    EXPECT_EQ(STATUS_NO_SUCH_FILE, PlvNetQueryPathsToRoot(&Context.Rx, u"File-20", u"Collection-13", &List));

    UString Path{};
    ASSERT_EQ(STATUS_SUCCESS, PlvNetGetPathToRoot(&Context.Rx, u"File-20", nullptr, &Path));
    // Length counts bytes, and a UTF-16 unit takes two.
    std::u16string Text(Path.Buffer, Path.Length / 2);
    // Whatever precedes the Reports folder is left out of the comparison. The path ends in the
    // display name Q1, not in the long name Q1.doc.
    EXPECT_EQ(u"\\Reports\\Q1", Text.substr(Text.find(u"\\Reports")));
    AString_Free(&Path);
}
