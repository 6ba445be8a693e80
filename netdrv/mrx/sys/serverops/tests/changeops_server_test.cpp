// The changing commands against the emulated server: uploads against the
// version mode and read back by PROPFIND, folders, properties, moves,
// deletes, locks, and the re-login wrappers read back from the request log.
#include "changeops.h"

#include "reloginwrap.h"
#include "servertest.h"
#include "eventtest.h"

#include "entryrecord.h"
#include "eventlog.h"
#include "netconn.h"
#include "propfind.h"
#include "propparse.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},
                                  {"username": "bob", "password": "pw", "handle": "User-6"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-20", "name": "Q1",
               "versions": [{"document": "q1.txt", "content": "one"}, {"document": "q1.txt", "content": "two"}]},
              {"kind": "File", "handle": "File-22", "name": "Budget", "locked_by": "bob",
               "versions": [{"document": "budget.xls", "content": "b"}]}]},
            {"kind": "Collection", "name": "Archive", "handle": "Collection-13", "children": []}]})";

std::string Text(const AString& A) { return A.Buffer != nullptr ? std::string(A.Buffer, A.Length) : std::string(); }

class ChangeOpsTest : public ServerTest {
protected:
    void Start(std::vector<std::string> Options = {})
    {
        StartLoggedOn(Seed, Options);
    }

    // An operation of the session on Target; Done() frees it.
    PlvServerOp* NewOp(ULONG Kind, PCWSTR Target)
    {
        Ops.push_back(std::make_unique<PlvServerOp>());
        PlvServerOp* Op = Ops.back().get();
        *Op = PlvServerOp{};
        EXPECT_TRUE(PlvServerOp_Init(Kind, Op, &Session, Target));
        return Op;
    }
    void TearDown() override
    {
        for (auto& Op : Ops) {
            PtrVector_FreeItemsWith(&Op->PropertyList, NameValue_DeleteItem);
            PlvServerOp_FreeStrings(&Op->Result);
            PlvServerOp_Free(Op.get());
        }
        ServerTest::TearDown();
    }

    // A work file under the test root, as the upload reads it.
    const char16_t* WorkFile(const std::string& Content)
    {
        std::filesystem::create_directories(Root() + "/C/work");
        std::ofstream(Root() + "/C/work/upload.bin", std::ios::binary) << Content;
        return u"\\DosDevices\\C:\\work\\upload.bin";
    }

    NTSTATUS Upload(PCWSTR Target, LONG VersionMode, const std::string& Content, PCSTR Name, PlvServerOp** Out = nullptr)
    {
        PlvServerOp* Op = NewOp(PLVOP_UPLOAD, Target);
        Op->SourceText = WorkFile(Content);
        Op->UploadSize = ~0ULL;
        Op->NamePattern = Name;
        Op->VersionMode = VersionMode;
        if (Out != nullptr)
            *Out = Op;
        NTSTATUS Status = PlvHttp_UploadFile(&State, &Session, Op);
        EXPECT_EQ(Status, Op->Result.Status);
        return Status;
    }

    // The entries of a depth-1 PROPFIND of the folder.
    std::vector<std::string> Listing(PCWSTR Folder, std::vector<PlvDirEntry>* Heads = nullptr)
    {
        PlvServerOp* Op = NewOp(PLVOP_QUERYDIR, Folder);
        Op->RequestBits = 1;
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_NRExPropfind(&State, &Session, Op));
        std::vector<std::string> Names;
        auto* Entries = (PtrVector*)Op->Results;
        for (LONG I = 0; Entries != nullptr && I < Entries->Count; I++) {
            auto* D = (PlvDirEntry*)Entries->Items[I];
            Names.push_back(ServerTest_Narrow(PlvDirEntry_Text(D, D->ObjectHandle)) + " " +
                            ServerTest_Narrow(PlvDirEntry_Text(D, D->Title.Length != 0 ? D->Title : D->LongName)));
            if (Heads != nullptr)
                Heads->push_back(*D);
        }
        PlvHttp_FreeEntries(Entries);
        Op->Results = nullptr;
        return Names;
    }

    std::vector<std::string> RequestLines(size_t From)
    {
        std::vector<std::string> Lines;
        for (const std::string& L : Server.LogLines())
            Lines.push_back(ServerTest_LogField(L, "request_line"));
        return std::vector<std::string>(Lines.begin() + (LONG)std::min(From, Lines.size()), Lines.end());
    }

    std::vector<std::unique_ptr<PlvServerOp>> Ops;
};

// The Done-when check: after a new version goes up, PROPFIND shows it.
TEST_F(ChangeOpsTest, UploadedVersionShowsInTheNextPropfind)
{
    Start();
    if (!Started)
        return;
    std::string Content(70000, 'v');
    PlvServerOp* Op = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Upload(u"File-20", PLV_VERSION_MODE_REPLACE, Content, "q1.txt", &Op));
    EXPECT_EQ(200, Op->Result.HttpStatus);
    EXPECT_EQ("File-20", Text(Op->Result.UserHandle));
    std::vector<PlvDirEntry> Heads;
    std::vector<std::string> Names = Listing(u"Collection-12", &Heads);
    ASSERT_EQ(2u, Heads.size());
    EXPECT_EQ(3, Heads[0].Version);
    EXPECT_EQ((LONGLONG)Content.size(), Heads[0].EndOfFile);
}

// A new document: 201 with its handle; a quote, CR and LF in its file name
// reach the server as the name's own characters and leave the body intact.
TEST_F(ChangeOpsTest, NewDocumentKeepsAFileNameWithQuotesAndLineBreaks)
{
    Start();
    if (!Started)
        return;
    PlvServerOp* Op = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Upload(u"Collection-13", PLV_VERSION_MODE_NEW_OBJECT, "fresh", "say \"hi\"\r\nnow.txt", &Op));
    EXPECT_EQ(201, Op->Result.HttpStatus);
    std::string Handle = Text(Op->Result.UserHandle);
    ASSERT_EQ(0u, Handle.rfind("File-", 0)) << Handle;
    std::vector<PlvDirEntry> Heads;
    std::vector<std::string> Names = Listing(u"Collection-13", &Heads);
    ASSERT_EQ(1u, Names.size());
    EXPECT_EQ(Handle, Names[0].substr(0, Handle.size()));
    EXPECT_EQ(5, Heads[0].EndOfFile);
    EXPECT_EQ(Handle + " say \"hi\"\r\nnow.txt", Names[0]);
}

// Success is 201 for a new object and 200 for a new version, nothing else;
// a quota the upload would pass is its own status.
TEST_F(ChangeOpsTest, UploadStatusFollowsTheVersionMode)
{
    Start();
    if (!Started)
        return;
    struct Case {
        PCWSTR Target;
        LONG Mode;
        NTSTATUS Status;
        USHORT Http;
    } Cases[] = {
        {u"File-20", PLV_VERSION_MODE_REPLACE, STATUS_SUCCESS, 200},
        {u"Collection-12", PLV_VERSION_MODE_NEW_OBJECT, STATUS_SUCCESS, 201},
        {u"File-20", PLV_VERSION_MODE_NEW_OBJECT, STATUS_UNEXPECTED_NETWORK_ERROR, 200},
        {u"Collection-12", PLV_VERSION_MODE_REPLACE, STATUS_UNEXPECTED_NETWORK_ERROR, 201},
        // Locked by bob.
        {u"File-22", PLV_VERSION_MODE_REPLACE, STATUS_UNEXPECTED_NETWORK_ERROR, 409},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Http);
        PlvServerOp* Op = nullptr;
        EXPECT_EQ(C.Status, Upload(C.Target, C.Mode, "data", "d.txt", &Op));
        EXPECT_EQ(C.Http, Op->Result.HttpStatus);
    }
    PlvServerOp* Empty = NewOp(PLVOP_UPLOAD, u"");
    EXPECT_EQ(STATUS_OBJECT_PATH_INVALID, PlvHttp_UploadFile(&State, &Session, Empty));
}

// Over quota the server answers every client the one status its switch
// names; the driver reads 430 as the quota's and 403 as any refusal.
struct QuotaCase {
    const char* Name;
    const char* Switches;
    NTSTATUS Status;
    USHORT Http;
};

class UploadQuotaTest : public ChangeOpsTest, public testing::WithParamInterface<QuotaCase> {};

TEST_P(UploadQuotaTest, UploadBeyondTheQuotaIsRefused)
{
    Start({"--switches", GetParam().Switches});
    if (!Started)
        return;
    PlvServerOp* Op = nullptr;
    EXPECT_EQ(GetParam().Status, Upload(u"File-20", PLV_VERSION_MODE_REPLACE, std::string(100, 'q'), "q1.txt", &Op));
    EXPECT_EQ(GetParam().Http, Op->Result.HttpStatus);
}

INSTANTIATE_TEST_SUITE_P(Statuses, UploadQuotaTest,
                         testing::Values(QuotaCase{"Status430", "quota=10", STATUS_QUOTA_EXCEEDED, 430},
                                         QuotaCase{"Status403", "quota=10:403", STATUS_UNEXPECTED_NETWORK_ERROR, 403}),
                         [](const testing::TestParamInfo<QuotaCase>& Info) { return std::string(Info.param.Name); });

// An upload refused with 401 by a web front end: a challenge is answered
// with the map's web credentials and the body sent again whole; what no
// further step answers is "no privilege" on a connected map and a logon
// failure otherwise; a bare 401 refuses the object, not the login.
struct UploadAuthCase {
    const char* Name;
    const char* Switches;
    bool WebCredentials;
    bool Connected;
    NTSTATUS Status;
    size_t Sends;  // ApplyUpload requests the server saw
};

class UploadAuthTest : public ChangeOpsTest, public testing::WithParamInterface<UploadAuthCase> {};

TEST_P(UploadAuthTest, ChallengeIsAnsweredOnceWithTheWebCredentials)
{
    const UploadAuthCase& C = GetParam();
    Start({"--switches", C.Switches});
    if (!Started)
        return;
    if (C.WebCredentials) {
        std::u16string(u"alice").copy(Map.WwwAuthUserName, 5);
        std::u16string(u"pw").copy(Map.WwwAuthPassword, 2);
    }
    if (C.Connected)
        Map.StateFlags |= SERVERMAP_STATE_CONNECTED;
    size_t From = Server.LogLines().size();
    std::string Content(70000, 'u');
    EXPECT_EQ(C.Status, Upload(u"File-20", PLV_VERSION_MODE_REPLACE, Content, "q1.txt"));

    std::vector<size_t> Bodies;
    for (const std::string& Line : LogFrom(From, C.Sends)) {
        if (ServerTest_LogField(Line, "request_line").find("/ApplyUpload/") == std::string::npos)
            continue;
        size_t At = Line.find("\"body_length\": ");
        ASSERT_NE(std::string::npos, At);
        Bodies.push_back(std::stoul(Line.substr(At + 15)));
    }
    ASSERT_EQ(C.Sends, Bodies.size());
    // NTLM's negotiate goes without a body; the answered send carries all of it.
    EXPECT_GT(Bodies.front(), Content.size());
    EXPECT_EQ(Bodies.front(), Bodies.back());
    std::vector<PlvDirEntry> Heads;
    Listing(u"Collection-12", &Heads);
    ASSERT_EQ(2u, Heads.size());
    EXPECT_EQ(C.Status == STATUS_SUCCESS ? 3 : 2, Heads[0].Version);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UploadAuthTest,
    testing::Values(
        // The first send, then NTLM's negotiate and authenticate.
        UploadAuthCase{"Answered", "challenge=ApplyUpload:basic,ntlm", true, false, STATUS_SUCCESS, 3},
        // A front end of one scheme is answered in that scheme.
        UploadAuthCase{"NtlmOnly", "challenge=ApplyUpload:ntlm", true, false, STATUS_SUCCESS, 3},
        UploadAuthCase{"BasicOnly", "challenge=ApplyUpload:basic", true, false, STATUS_SUCCESS, 2},
        UploadAuthCase{"RefusedConnected", "challenge=ApplyUpload:basic,ntlm:refuse", true, true,
                       STATUS_PRIVILEGE_NOT_HELD, 3},
        UploadAuthCase{"Refused", "challenge=ApplyUpload:basic,ntlm:refuse", true, false, STATUS_LOGON_FAILURE, 3},
        UploadAuthCase{"NoWebCredentials", "challenge=ApplyUpload:basic,ntlm", false, false, STATUS_LOGON_FAILURE, 1},
        UploadAuthCase{"NoChallenge", "challenge=ApplyUpload:none", true, false, STATUS_PRIVILEGE_NOT_HELD, 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// MKCOL sends the display-name-only body without properties, and the
// display name, then one line per property between head and tail with them.
TEST_F(ChangeOpsTest, FoldersAreMadeWithTheirBodyAndHandle)
{
    Start();
    if (!Started)
        return;
    TestRxContext Context(&Session);
    struct Case {
        PCSTR Name;
        PCSTR Property;  // a plain property, or none
        std::string Body;
    } Cases[] = {
        {"Plain", nullptr,
         std::string(PlvXmlBody_Text(PLV_BODY_RENAME)).replace(std::string(PlvXmlBody_Text(PLV_BODY_RENAME)).find("%s"), 2,
                                                               "Plain")},
        {"With <prop>", "keywords",
         std::string(PlvXmlBody_Text(PLV_BODY_UPDATE_HEAD)) +
             "<displayname><![CDATA[With <prop>]]></displayname>\r\n<keywords>a &amp; b</keywords>\r\n" +
             PlvXmlBody_Text(PLV_BODY_UPDATE_TAIL)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        size_t Next = Server.LogLines().size();
        PlvServerOp* Op = NewOp(PLVOP_MKCOL, u"Collection-13");
        Op->NamePattern = C.Name;
        if (C.Property != nullptr) {
            NameValue* P = NameValue_New();
            ASSERT_NE(nullptr, P);
            ASSERT_TRUE(AString_Assign(&P->Name, C.Property, -1) && AString_Assign(&P->Value, "a & b", -1));
            ASSERT_EQ(0, PtrVector_Add(&Op->PropertyList, P, nullptr));
        }
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_MKCOL(&Context.Rx, Op));
        EXPECT_EQ(201, Op->Result.HttpStatus);
        EXPECT_EQ(0u, Text(Op->Result.UserHandle).rfind("Collection-", 0));
        std::vector<std::string> Log = LogFrom(Next);
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ("POST /lvcgi/lv.py/MKCOL/Collection-13 HTTP/1.1", ServerTest_LogField(Log[0], "request_line"));
        EXPECT_EQ(C.Body, ServerTest_LogField(Log[0], "body"));
    }
    std::vector<std::string> Names = Listing(u"Collection-13");
    ASSERT_EQ(2u, Names.size());
    EXPECT_NE(Names[0].find("Plain"), std::string::npos);
    EXPECT_NE(Names[1].find("With <prop>"), std::string::npos);
}

// PROPPATCH, MOVE and both deletes map their reply codes alike: the
// success code, 409 and 404 as unexpected replies.
TEST_F(ChangeOpsTest, PropertyMoveAndDeleteRequests)
{
    Start();
    if (!Started)
        return;
    TestRxContext Context(&Session);

    PlvServerOp* Prop = NewOp(PLVOP_SETPROPS, u"File-20");
    NameValue* P = NameValue_New();
    ASSERT_NE(nullptr, P);
    ASSERT_TRUE(AString_Assign(&P->Name, "comment", -1) && AString_Assign(&P->Value, "]]> kept", -1));
    P->Flags = PLV_PROPERTY_CDATA;
    ASSERT_EQ(0, PtrVector_Add(&Prop->PropertyList, P, nullptr));
    EXPECT_EQ(STATUS_SUCCESS, PlvHttp_PROPPATCH(&Context.Rx, Prop));
    EXPECT_EQ(207, Prop->Result.HttpStatus);

    struct Move {
        PCWSTR Target;
        PCSTR From;
        PCSTR To;
        NTSTATUS Status;
    } Moves[] = {
        {u"File-20", "Collection-13", "Collection-12", STATUS_UNEXPECTED_NETWORK_ERROR},  // 409: not its folder
        {u"File-20", "Collection-12", "Collection-13", STATUS_SUCCESS},
        {u"File-99", "Collection-12", "Collection-13", STATUS_UNEXPECTED_NETWORK_ERROR},  // 404
    };
    for (const Move& M : Moves) {
        PlvServerOp* Op = NewOp(PLVOP_MOVE, M.Target);
        PlvServerOp_SetSourceHandle(Op, M.From);
        Op->NamePattern = M.To;
        EXPECT_EQ(M.Status, PlvHttp_MOVE(&Context.Rx, Op)) << M.From;
    }
    EXPECT_EQ(1u, Listing(u"Collection-13").size());

    PlvServerOp* WrongFolder = NewOp(PLVOP_DELETE, u"File-20");
    PlvServerOp_SetSourceHandle(WrongFolder, "Collection-12");
    EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, PlvHttp_NRExDelete(&State, &Session, WrongFolder));
    PlvServerOp* Delete = NewOp(PLVOP_DELETE, u"File-20");
    PlvServerOp_SetSourceHandle(Delete, "Collection-13");
    EXPECT_EQ(STATUS_SUCCESS, PlvHttp_NRExDelete(&State, &Session, Delete));
    EXPECT_EQ(204, Delete->Result.HttpStatus);
    PlvServerOp* Folder = NewOp(PLVOP_DELETE, u"Collection-13");
    EXPECT_EQ(STATUS_SUCCESS, PlvHttp_DELETE(&Context.Rx, Folder));
    PlvServerOp* Gone = NewOp(PLVOP_DELETE, u"Collection-13");
    EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, PlvHttp_DELETE(&Context.Rx, Gone));
    EXPECT_EQ(404, Gone->Result.HttpStatus);
    EXPECT_EQ(1u, Listing(u"Collection-12").size());
}

TEST_F(ChangeOpsTest, LockAndUnlockReplies)
{
    Start();
    if (!Started)
        return;
    struct Case {
        PCWSTR Target;
        BOOLEAN Lock;
        NTSTATUS Status;
        USHORT Http;
        ULONG Owner;
    } Cases[] = {
        {u"File-20", TRUE, STATUS_SUCCESS, 200, 5},
        {u"File-22", TRUE, STATUS_PRIVILEGE_NOT_HELD, 409, 0},       // bob holds it
        {u"Collection-12", TRUE, STATUS_OBJECT_NAME_NOT_FOUND, 412, 0},  // no document
        {u"File-20", FALSE, STATUS_SUCCESS, 204, 0},
        {u"File-22", FALSE, STATUS_PRIVILEGE_NOT_HELD, 409, 0},
        {u"Collection-12", FALSE, STATUS_OBJECT_NAME_NOT_FOUND, 412, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << (C.Lock ? "Lock " : "Unlock ") << C.Http);
        PlvServerOp* Op = NewOp(C.Lock ? PLVOP_LOCK : PLVOP_UNLOCK, C.Target);
        PlvServerOp_SetNewLockState(Op, C.Lock);
        EXPECT_EQ(C.Status, PlvHttp_Lock(&State, &Session, Op));
        EXPECT_EQ(C.Status, Op->Result.Status);
        EXPECT_EQ(C.Http, Op->Result.HttpStatus);
        EXPECT_EQ(C.Owner, (ULONG)(ULONG_PTR)Op->Results);
    }

    // The adapters of a request whose V_NET_ROOT has no session refuse
    // before sending.
    TestRxContext Context(&Session);
    Context.VNetRoot.Context = nullptr;
    PlvServerOp* Op = NewOp(PLVOP_LOCK, u"File-20");
    PlvServerOp_SetNewLockState(Op, TRUE);
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvHttp_LockForContext(&Context.Rx, Op));
    EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvHttp_UploadFileForContext(&Context.Rx, Op));
    EXPECT_EQ(Before, Server.LogLines().size());
}

// A command refused for its session is sent again after exactly one
// re-login; one refused otherwise, or whose re-login fails, is not.
struct ReloginCase {
    const char* Switches;
    NTSTATUS Status;
    std::vector<std::string> Words;  // the commands the server saw, in order
};

class ReloginTest : public ChangeOpsTest, public testing::WithParamInterface<ReloginCase> {};

TEST_P(ReloginTest, RefusedSessionIsLoggedInAgainOnceAndTheCommandRepeated)
{
    const ReloginCase& C = GetParam();
    StartServer(Seed, {"--switches", C.Switches});
    if (!Started)
        return;
    std::u16string(u"Lumavault").copy(Map.Domain, 9);
    State.GlobalUserFlags |= PLV_USER_SILENT_RELOGIN;
    ASSERT_TRUE(AString_Assign(&Session.UserHandle, "User-5", -1));
    ASSERT_TRUE(AString_Assign(&Session.CookieText, "VelinUser=stale", -1));
    PlvServerOp* Op = NewOp(PLVOP_LOCK, u"File-20");
    PlvServerOp_SetNewLockState(Op, TRUE);
    EXPECT_EQ(C.Status, PlvHttp_LockWithRelogin(&State, &Session, Op));
    std::vector<std::string> Words;
    for (const std::string& Line : RequestLines(0)) {
        size_t At = Line.find("/lv.py/");
        Words.push_back(At == std::string::npos ? Line
                                                : Line.substr(At + 7, Line.find_first_of("/ ", At + 7) - At - 7));
    }
    EXPECT_EQ(C.Words, Words);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReloginTest,
    testing::Values(ReloginCase{"", STATUS_SUCCESS, {"Lock", "Login", "Lock"}},
                    ReloginCase{"unavailable=1", STATUS_ACCESS_DENIED, {"Lock"}},
                    // Every request refused for its session, the re-login's too.
                    ReloginCase{"error=3", STATUS_NETWORK_SESSION_EXPIRED, {"Lock", "Login"}}));

// The upload with re-login times each attempt: one event per send with the
// reply code, the status, the attempt, its milliseconds (every reply here is
// held back 300 ms), the new handle and the file's name; none without the
// post-processing events switch.
TEST_F(ChangeOpsTest, UploadWithReloginTimesEachAttempt)
{
    StartServer(Seed, {"--switches", "stall=300"});
    if (!Started)
        return;
    std::u16string(u"Lumavault").copy(Map.Domain, 9);
    State.GlobalUserFlags |= PLV_USER_SILENT_RELOGIN;
    ASSERT_TRUE(AString_Assign(&Session.UserHandle, "User-5", -1));
    ASSERT_TRUE(AString_Assign(&Session.CookieText, "VelinUser=stale", -1));
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    PlvServerOp* Quiet = NewOp(PLVOP_UPLOAD, u"Collection-13");
    Quiet->SourceText = WorkFile("quiet");
    Quiet->UploadSize = ~0ULL;
    Quiet->NamePattern = "quiet.txt";
    Quiet->VersionMode = PLV_VERSION_MODE_NEW_OBJECT;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_UploadFileWithReloginEx(&State, &Session, Quiet));
    EXPECT_TRUE(EventTest_EventsOf(PLVMSG_UPLOAD_COMPLETED).empty());

    // The first send meets the stale cookie, the second the restored session.
    AString_Free(&Session.CookieText);
    ASSERT_TRUE(AString_Assign(&Session.CookieText, "VelinUser=stale", -1));
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG | EVENTLOG_POSTPROCESS_EVENTS;
    PlvServerOp* Op = NewOp(PLVOP_UPLOAD, u"File-20");
    Op->SourceText = WorkFile("timed");
    Op->UploadSize = ~0ULL;
    Op->NamePattern = "q1.txt";
    Op->VersionMode = PLV_VERSION_MODE_REPLACE;
    ASSERT_EQ(STATUS_SUCCESS, PlvHttp_UploadFileWithReloginEx(&State, &Session, Op));
    std::vector<SeenEvent> Events = EventTest_EventsOf(PLVMSG_UPLOAD_COMPLETED);
    ASSERT_EQ(2u, Events.size());
    struct Expected {
        ULONG Http;
        NTSTATUS Status;
        std::string Handle;
    } Attempts[] = {{401, STATUS_NETWORK_SESSION_EXPIRED, ""}, {200, STATUS_SUCCESS, "File-20"}};
    for (size_t I = 0; I < Events.size(); I++) {
        SCOPED_TRACE(I);
        const IO_ERROR_LOG_PACKET& Head = Events[I].Head;
        EXPECT_EQ(Attempts[I].Http, Head.UniqueErrorValue);
        EXPECT_EQ(Attempts[I].Status, Head.FinalStatus);
        EXPECT_EQ(4, Head.MajorFunctionCode);
        EXPECT_EQ(I, Head.RetryCount);
        EXPECT_GE(Head.SequenceNumber, 300u);
        EXPECT_LT(Head.SequenceNumber, 30000u);
        EXPECT_EQ(0u, Head.IoControlCode);
        EXPECT_EQ(Attempts[I].Handle, Events[I].Dump.substr(0, Events[I].Dump.find('\0')));
        EXPECT_EQ(u"q1.txt", Events[I].Text);
    }
}

}  // namespace
