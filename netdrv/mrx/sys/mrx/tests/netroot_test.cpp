// Creates through the RDBSS stand-in into the driver's server-call and
// net-root callbacks, against the emulated server: the login by Basic and
// by NTLM, every kind of share, guest maps, the login prompt answered by the
// test reflector over the control device, and the bounds of the create's
// names and extended attributes.
#include "k2u.h"
#include "logonrecord.h"
#include "mapsession.h"
#include "mrxentry.h"
#include "netroot.h"
#include "servermap.h"
#include "sessionhooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "sysuser.h"
#include "teststrings.h"
#include "textutil.h"

#include "nt/nttest.h"
#include "testing/peers.h"
#include "loadeddriver.h"
#include "reflector.h"
#include "servertest.h"
#include "mappasswordtest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr ULONG TestUid = 4711;
constexpr ULONGLONG TestLogonId = 0x4711;
constexpr ULONG MapHandle = 7;
const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},
                                   {"username": "bob", "password": "pw2", "handle": "User-6"}]})";

// The log lines of the server's Login requests.
std::vector<std::string> LoginLines(const PlvEmulatedServer& Server)
{
    std::vector<std::string> Out;
    for (const std::string& Line : Server.LogLines())
        if (Line.find("lvcgi/lv.py/Login") != std::string::npos)
            Out.push_back(Line);
    return Out;
}

// The server's Login requests, with the Authorization each one carried.
std::vector<std::string> Logins(const PlvEmulatedServer& Server)
{
    std::vector<std::string> Out;
    for (const std::string& Line : LoginLines(Server)) {
        size_t At = Line.find("Authorization: ");
        Out.push_back(At == std::string::npos ? "none" : Line.substr(At + 15, Line.find('"', At) - At - 15));
    }
    return Out;
}

// The user name of each Login body (sent as character data).
std::vector<std::string> LoginUsers(const PlvEmulatedServer& Server)
{
    const std::string Open = "<username><![CDATA[", Close = "]]></username>";
    std::vector<std::string> Out;
    for (const std::string& Line : LoginLines(Server)) {
        std::string Body = ServerTest_LogField(Line, "body");
        size_t From = Body.find(Open), To = Body.find(Close);
        Out.push_back(From == std::string::npos || To == std::string::npos
                          ? "<none>"
                          : Body.substr(From + Open.size(), To - From - Open.size()));
    }
    return Out;
}

class NetRootTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        std::u16string Name(CallerName.begin(), CallerName.end());
        PlvLogonUser Logon{};
        SetField(Logon.UserName, Name);
        Logon.LogonId.LowPart = (ULONG)TestLogonId;
        ASSERT_EQ(SysUser_AddLogonUser(PlvDevice, &Logon, nullptr), STATUS_SUCCESS);
        UserKey_FromName(&Key, nullptr, Name.c_str());
    }
    void TearDown() override
    {
        PlvLoadedDriverTest::TearDown();
        Server.Stop();
    }

    void StartServer(std::vector<std::string> Options)
    {
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile) << Seed;
        Options.insert(Options.end(), {"--seed", SeedFile});
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
    }

    // A map of the server for the caller (or for Owner, as map Handle):
    // Access is the authentication byte.
    void AddMap(ULONG Access, const std::u16string& User = u"alice", const std::u16string& Password = u"pw",
                ULONG StateFlags = 0, const SysuserId* Owner = nullptr, ULONG Handle = MapHandle)
    {
        PlvServerMap Map{};
        SetField(Map.ServerName, u"srv");
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        SetField(Map.ServerAddress, std::u16string(Url.begin(), Url.end()));
        SetField(Map.UserName, User);
        MapPasswordTest_Set(Map, Password);
        if (Access != 0) {
            SetField(Map.WwwAuthRealm, u"Lumavault");
            SetField(Map.WwwAuthDomain, u"Lumavault");
            SetField(Map.WwwAuthUserName, User);
            SetField(Map.WwwAuthPassword, Password);
        }
        Map.AccessFlags = Access;
        Map.StateFlags = StateFlags;
        Map.Handle = Handle;
        Map.SysuserId = Owner != nullptr ? *Owner : Key;
        ULONG Result;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Result), STATUS_SUCCESS);
    }

    // A create of Name as the caller (or as another logon), optionally with
    // an EA buffer; with Uid, as that user with his token in the create's
    // security context, as the file-system front end sends it.
    NTSTATUS Create(const std::u16string& Name, std::vector<UCHAR> Ea = {}, ULONGLONG LogonId = TestLogonId,
                    ULONG Uid = 0)
    {
        NtTest_SetCallerIdentity(Uid != 0 ? Uid : CallerUid, CallerName.c_str(), LogonId);
        UNICODE_STRING Text{(USHORT)(Name.size() * 2), (USHORT)(Name.size() * 2), (PWCH)Name.data()};
        PFILE_OBJECT File = IoHost_CreateFileObject(Device, &Text, FILE_GENERIC_READ);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_CREATE, 0);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.Create.Options = FILE_OPEN << 24;
        if (!Ea.empty()) {
            Irp->AssociatedIrp.SystemBuffer = Ea.data();
            Sp->Parameters.Create.EaLength = (ULONG)Ea.size();
        }
        ACCESS_STATE Access{};
        IO_SECURITY_CONTEXT Security{NULL, &Access, FILE_GENERIC_READ, 0};
        if (Uid != 0) {
            SeCaptureSubjectContext(&Access.SubjectSecurityContext);
            Sp->Parameters.Create.SecurityContext = &Security;
        }
        IO_STATUS_BLOCK Io;
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        if (Uid != 0)
            SeReleaseSubjectContext(&Access.SubjectSecurityContext);
        NtTest_SetCallerSystem();
        if (NT_SUCCESS(Status))
            Files.push_back(File);
        else
            IoHost_FreeFileObject(File);
        return Status;
    }

    // A tree-connect open of a connection name as the caller, optionally
    // with an EA buffer; NULL when it fails.
    PFILE_OBJECT TreeConnect(const std::u16string& Name, std::vector<UCHAR> Ea = {})
    {
        NtTest_SetCallerIdentity(CallerUid, CallerName.c_str(), TestLogonId);
        UNICODE_STRING Text{(USHORT)(Name.size() * 2), (USHORT)(Name.size() * 2), (PWCH)Name.data()};
        PFILE_OBJECT File = IoHost_CreateFileObject(Device, &Text, SYNCHRONIZE);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_CREATE, 0);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.Create.Options = FILE_OPEN_IF << 24 | FILE_CREATE_TREE_CONNECTION | FILE_SYNCHRONOUS_IO_NONALERT;
        if (!Ea.empty()) {
            Irp->AssociatedIrp.SystemBuffer = Ea.data();
            Sp->Parameters.Create.EaLength = (ULONG)Ea.size();
        }
        IO_STATUS_BLOCK Io;
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        NtTest_SetCallerSystem();
        if (!NT_SUCCESS(Status)) {
            IoHost_FreeFileObject(File);
            return nullptr;
        }
        Files.push_back(File);
        return File;
    }
    // The answer of an EA query for Name on File, as the I/O manager sends it.
    NTSTATUS QueryEa(PFILE_OBJECT File, const char* Name, ULONG Length, std::vector<UCHAR>* Out)
    {
        std::vector<UCHAR> List(5 + strlen(Name) + 1, 0);
        List[4] = (UCHAR)strlen(Name);
        memcpy(List.data() + 5, Name, strlen(Name));
        Out->assign(Length, 0);
        PIRP Irp = IoHost_AllocateRequest(File, IRP_MJ_QUERY_EA, 0);
        PIO_STACK_LOCATION Sp = IoGetNextIrpStackLocation(Irp);
        Sp->Parameters.QueryEa.Length = Length;
        Sp->Parameters.QueryEa.EaList = List.data();
        Sp->Parameters.QueryEa.EaListLength = (ULONG)List.size();
        Irp->UserBuffer = Out->data();
        IO_STATUS_BLOCK Io;
        NTSTATUS Status = IoHost_SendRequestAndWait(Irp, &Io);
        Out->resize(Io.Information);
        return Status;
    }

    // The session of the logon's V_NET_ROOT of the net root of that name,
    // NULL when RDBSS has none.
    PlvMapSession* Session(const std::u16string& NetRootName, ULONGLONG LogonId = TestLogonId)
    {
        PRDBSS_DEVICE_OBJECT Rx = PlvRxDeviceObject;
        for (PLIST_ENTRY E = Rx->VNetRootTable.Flink; E != &Rx->VNetRootTable; E = E->Flink) {
            auto V = (PV_NET_ROOT)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
            PCUNICODE_STRING Name = V->pNetRoot->pNetRootName;
            if (std::u16string(Name->Buffer, Name->Length / 2) == NetRootName && V->LogonId.LowPart == (ULONG)LogonId &&
                V->LogonId.HighPart == (LONG)(LogonId >> 32))
                return VNetRoot_GetMapSession(V);
        }
        return nullptr;
    }
    PMRX_SRV_CALL SrvCall(const std::u16string& Name)
    {
        PRDBSS_DEVICE_OBJECT Rx = PlvRxDeviceObject;
        for (PLIST_ENTRY E = Rx->SrvCallTable.Flink; E != &Rx->SrvCallTable; E = E->Flink) {
            auto S = (PSRV_CALL)CONTAINING_RECORD(E, RX_TABLE_ENTRY, Link)->Record;
            if (std::u16string(S->Name.Buffer, S->Name.Length / 2) == Name)
                return S;
        }
        return nullptr;
    }

    // The user who creates, and owns the maps; set before SetUp.
    ULONG CallerUid = TestUid;
    std::string CallerName = "alice";
    SysuserId Key{};
    PlvEmulatedServer Server;
};

// A create that gets past the net root reaches the open, which answers for
// a name that neither the server nor a local folder has.
constexpr NTSTATUS ReachedOpen = STATUS_NO_SUCH_FILE;
constexpr NTSTATUS ReachedLocalOpen = STATUS_OBJECT_NAME_NOT_FOUND;

struct LoginCase {
    const char* Logins;
    ULONG Access;
    const char* Authorization;  // of the Login that succeeded
};

class NetRootLoginTest : public NetRootTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(NetRootLoginTest, HomeLogsInAndBuildsServerCallNetRootAndSession)
{
    StartServer({"--logins", GetParam().Logins});
    AddMap(GetParam().Access);
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\report.doc"), ReachedOpen);

    PMRX_SRV_CALL Call = SrvCall(u"\\PLV@srv");
    ASSERT_NE(Call, nullptr);
    EXPECT_EQ(Call->Flags & 0xC, 0xCu);
    auto Context = SrvCall_GetContext(Call);
    ASSERT_NE(Context, nullptr);
    EXPECT_EQ(Context->RecordSize, PLV_SRVCALL_CONTEXT_SIZE);

    PlvMapSession* S = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(S, nullptr);
    EXPECT_TRUE(UserKey_Equal(&S->User, &Key));
    EXPECT_EQ(S->NodeTypeCode, PLV_NTC_MAP_SESSION);
    EXPECT_EQ(S->NetRootKind, (ULONG)PlvNetRoot_Home);
    ASSERT_NE(S->ServerMap, nullptr);
    EXPECT_EQ(S->ServerMap->Handle, MapHandle);
    // The open's lookup of the missing name was the session's last request.
    EXPECT_EQ(S->LastStatus, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Text(S->UserHandle), "User-5");
    EXPECT_NE(Text(S->CookieText).find("VelinUser="), std::string::npos);
    EXPECT_EQ(S->SavedConnections.Mode, 1);

    std::vector<std::string> Seen = Logins(Server);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), GetParam().Authorization);

    // A second create under the share reuses everything: no new login.
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\other.doc"), ReachedOpen);
    EXPECT_EQ(Logins(Server).size(), Seen.size());
}

INSTANTIATE_TEST_SUITE_P(Methods, NetRootLoginTest,
                         ::testing::Values(LoginCase{"basic", SERVERMAP_ACCESS_BASIC, "Basic [masked]"},
                                           LoginCase{"ntlm", SERVERMAP_ACCESS_NTLM, "NTLM [type 3, NTLMv2]"},
                                           LoginCase{"form", 0, "none"}),
                         [](const auto& Info) { return std::string(Info.param.Logins); });

// Share kinds: the kind a name gives, or the status that refuses it.
struct ShareCase {
    const char16_t* Share;
    NTSTATUS Status;
    ULONG Kind;  // of the session left behind; 0: no session stays
};

TEST_F(NetRootTest, EveryShareKind)
{
    StartServer({});
    AddMap(0);
    PlvSessionHooks.FolderMapPath = [](PlvDeviceState*, const PlvServerMap*, PCUNICODE_STRING Name, UString* Path) {
        if (UniStr_CompareWide(Name, u"Reports", -1, FALSE) != 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return UString_Assign(Path, u"/Collection-1/Reports", -1) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
    };
    // Net-root names are compared ignoring case, so "home" comes first: the
    // share "Home" is recognised only as written.
    const ShareCase Cases[] = {
        {u"home", STATUS_BAD_NETWORK_NAME, 0},
        {u"Home", ReachedOpen, PlvNetRoot_Home},
        // The map's folder is not in the seed: the open cannot walk to it.
        {u"Reports", STATUS_UNSUCCESSFUL, PlvNetRoot_FolderMap},
        // The user of the test has no storage folder for submission boxes.
        {u"Submission Boxes", STATUS_INVALID_PARAMETER, PlvNetRoot_SubmissionBoxes},
        {u"offline files", ReachedLocalOpen, PlvNetRoot_OfflineFiles},
        {u"IPC$", STATUS_BAD_NETWORK_NAME, 0},
        {u"x$", STATUS_MORE_PROCESSING_REQUIRED, 0},
        {u"Unknown", STATUS_BAD_NETWORK_NAME, 0},
        {u"H", STATUS_BAD_NETWORK_NAME, 0},
    };
    for (const ShareCase& Case : Cases) {
        std::u16string NetRoot = std::u16string(u"\\PLV@srv\\") + Case.Share;
        SCOPED_TRACE(std::string(NetRoot.begin(), NetRoot.end()));
        EXPECT_EQ(Create(NetRoot + u"\\f"), Case.Status);
        PlvMapSession* S = Session(NetRoot);
        if (Case.Kind == 0) {
            EXPECT_EQ(S, nullptr);
            continue;
        }
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->NetRootKind, Case.Kind);
        // The local folders need no server map and no login.
        EXPECT_EQ(S->ServerMap != nullptr, Case.Kind <= PlvNetRoot_FolderMap);
        if (Case.Kind == PlvNetRoot_FolderMap) {
            EXPECT_STREQ(S->HomePath, "/Collection-1/Reports");
        }
    }
    // One login served both server shares: the second took over the first's
    // stored session.
    EXPECT_EQ(Logins(Server).size(), 1u);
}

TEST_F(NetRootTest, GuestMapGetsTheGuestHandleWithoutAnyLogin)
{
    StartServer({"--guest"});
    AddMap(0, u"Guest", u"");
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f"), ReachedOpen);
    PlvMapSession* S = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(Text(S->UserHandle), "User-1");
    EXPECT_NE(S->ServerMap->AccessFlags & 0x10000000, 0u);
    EXPECT_TRUE(Logins(Server).empty());
}

// The login dialog of user mode, answering the same credentials each time.
ULONG Dialogs;
NTSTATUS AnswerDialog(PlvDeviceState*, PlvMapSession* Session)
{
    Dialogs++;
    SetField(Session->ServerMap->WwwAuthUserName, u"alice");
    SetField(Session->ServerMap->WwwAuthPassword, u"pw");
    return STATUS_SUCCESS;
}

TEST_F(NetRootTest, AlwaysUnauthorizedServerSeesNoMoreLoginsThanTheCaps)
{
    StartServer({"--logins", "basic", "--switches", "always-401=1"});
    AddMap(SERVERMAP_ACCESS_BASIC);
    Dialogs = 0;
    PlvK2U.LoginDlg = AnswerDialog;
    PlvK2U_PromptSwitch = TRUE;
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f"), STATUS_LOGON_FAILURE);
    EXPECT_EQ(Session(u"\\PLV@srv\\Home"), nullptr);
    std::vector<std::string> Seen = Logins(Server);
    // Retried while the challenge steps allow, never beyond six requests.
    EXPECT_GE(Seen.size(), 3u);
    EXPECT_LE(Seen.size(), 6u);
    EXPECT_EQ(Dialogs, Seen.size() - 1);
    // The web credentials failed, so the product password stays.
    PlvServerMap Stored{};
    ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, MapHandle, &Stored), STATUS_SUCCESS);
    EXPECT_EQ(Stored.StateFlags & 0x4004, 0x4004u);
}

// What a share's first create makes of each login outcome.
struct OutcomeCase {
    const char* Switch;
    NTSTATUS Status;
    bool SessionStays;
    ULONG StoredState;  // StateFlags bits the stored map gets
    size_t Logins = 1;  // a share left without user handle logs in again at the open
};

class NetRootOutcomeTest : public NetRootTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(NetRootOutcomeTest, LoginOutcomeDecidesTheShare)
{
    StartServer({"--switches", GetParam().Switch});
    AddMap(0);
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f"), GetParam().Status);
    PlvMapSession* S = Session(u"\\PLV@srv\\Home");
    EXPECT_EQ(S != nullptr, GetParam().SessionStays);
    // A login without user handle leaves a usable share that records it.
    if (S != nullptr) {
        EXPECT_NE(S->ServerMap->StateFlags & 0x4000, 0u);
        EXPECT_NE(S->NetworkStatusFlags & 0x10, 0u);
    }
    PlvServerMap Stored{};
    ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, MapHandle, &Stored), STATUS_SUCCESS);
    EXPECT_EQ(Stored.StateFlags & GetParam().StoredState, GetParam().StoredState);
    EXPECT_EQ(Logins(Server).size(), GetParam().Logins);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NetRootOutcomeTest,
    ::testing::Values(OutcomeCase{"nohandle=1", STATUS_INSUFFICIENT_LOGON_INFO, true, 0, 2},
                      OutcomeCase{"unavailable=1", STATUS_SERVER_DISABLED, false, SERVERMAP_STATE_LOGIN_FAILED},
                      OutcomeCase{"error=4", STATUS_PASSWORD_EXPIRED, false, SERVERMAP_STATE_LOGON_FAILURE},
                      OutcomeCase{"error=2", STATUS_LOGON_FAILURE, false, 0x4000 | SERVERMAP_STATE_LOGIN_FAILED}),
    [](const auto& Info) {
        std::string Name = Info.param.Switch;
        std::replace(Name.begin(), Name.end(), '=', '_');
        return Name;
    });

TEST_F(NetRootTest, AnotherLogonOnTheShareChecksTheSessionAgain)
{
    StartServer({});
    AddMap(0);
    ASSERT_EQ(Create(u"\\PLV@srv\\Home\\f"), ReachedOpen);
    PlvMapSession* S = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(S, nullptr);
    // Without user mode, a session whose password failed is expired.
    PlvUserModeReady = 0;
    S->NetworkStatusFlags |= 0x10;
    S->ServerMap->StateFlags |= SERVERMAP_STATE_LOGIN_FAILED;
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 1), STATUS_NETWORK_SESSION_EXPIRED);
    // With user mode the session serves the new logon as it is.
    PlvUserModeReady = 1;
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 2), ReachedOpen);
    EXPECT_EQ(Logins(Server).size(), 1u);
    // A session whose map lost its user connects afresh, and logs in again.
    S->NetworkStatusFlags = 0;
    SetField(S->ServerMap->UserName, u"");
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 3), ReachedOpen);
    EXPECT_EQ(S->NetRootKind, (ULONG)PlvNetRoot_Home);
    EXPECT_EQ(Text(S->UserHandle), "User-5");
}

// Every local user of a share has a session of his own, logged in with his
// own account: another user gets none of the first one's, without a map of
// his own the share is refused him, and with one under the same server name
// he logs in as himself while the first keeps his login.
TEST_F(NetRootTest, EachUserOfAShareHasASessionOfHisOwn)
{
    StartServer({});
    AddMap(0);
    ASSERT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId, TestUid), ReachedOpen);
    PlvMapSession* Alice = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(Alice, nullptr);
    ASSERT_NE(Alice->SidLength, 0u);
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 1, TestUid + 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Logins(Server).size(), 1u);
    EXPECT_EQ(Session(u"\\PLV@srv\\Home", TestLogonId + 1), nullptr);

    PlvLogonUser Logon{};
    SetField(Logon.UserName, u"bob");
    Logon.LogonId.LowPart = (ULONG)TestLogonId + 1;
    ASSERT_EQ(SysUser_AddLogonUser(PlvDevice, &Logon, nullptr), STATUS_SUCCESS);
    SysuserId Bob{};
    UserKey_FromName(&Bob, nullptr, u"bob");
    AddMap(0, u"bob", u"pw2", 0, &Bob, MapHandle + 1);
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 1, TestUid + 1), ReachedOpen);
    PlvMapSession* His = Session(u"\\PLV@srv\\Home", TestLogonId + 1);
    ASSERT_NE(His, nullptr);
    EXPECT_NE(His, Alice);
    EXPECT_TRUE(UserKey_Equal(&His->User, &Bob));
    ASSERT_NE(His->ServerMap, nullptr);
    EXPECT_EQ(His->ServerMap->Handle, MapHandle + 1);
    EXPECT_EQ(Text(His->UserHandle), "User-6");
    EXPECT_EQ(Text(Alice->UserHandle), "User-5");
    EXPECT_TRUE(UserKey_Equal(&Alice->User, &Key));
    EXPECT_EQ(LoginUsers(Server), (std::vector<std::string>{"alice", "bob"}));
    // Another logon of the first user is his, on his session.
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f", {}, TestLogonId + 2, TestUid), ReachedOpen);
    EXPECT_EQ(Session(u"\\PLV@srv\\Home", TestLogonId + 2), Alice);
    EXPECT_EQ(Logins(Server).size(), 2u);
}

TEST_F(NetRootTest, DisconnectedMapRefusesNewShares)
{
    StartServer({});
    AddMap(0, u"alice", u"pw", PLV_SERVERMAP_STATE_DISCONNECTED | SERVERMAP_STATE_LOGIN_FAILED);
    EXPECT_EQ(Create(u"\\PLV@srv\\Home\\f"), STATUS_ALREADY_DISCONNECTED);
    EXPECT_TRUE(Logins(Server).empty());
}

// ---- The login prompt answered by the test reflector ----

// What a create makes of the reflector's answer to its login prompt.
struct PromptCase {
    const char* Name;
    std::vector<std::string> Answer;  // plvk2utest's options for it
    NTSTATUS Status;
    const char* LoggedInAs;  // the user of the one Login sent, or none
    ULONG Outcome;           // the stored map's state of connected and failed
};
void PrintTo(const PromptCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Creates of the user running the tests on a map that a token logged in, so
// it keeps no password, for a user the server does not know: the login asks
// user mode, where plvk2utest, running as that user, parks a call over the
// control device.
class NetRootPromptTest : public NetRootTest, public ::testing::WithParamInterface<PromptCase> {
protected:
    NetRootPromptTest()
    {
        const passwd* Me = getpwuid(getuid());
        CallerUid = Me->pw_uid;
        CallerName = Me->pw_name;
    }
    void SetUp() override
    {
        NetRootTest::SetUp();
        // The user's logon session is the reflector's: announced by the
        // system first, then by the reflector itself, which binds the key.
        ASSERT_EQ(SysUser_RemoveUserEntries(PlvDevice, &Key), STATUS_SUCCESS);
        PlvLogonUser Logon{};
        SetField(Logon.UserName, std::u16string(CallerName.begin(), CallerName.end()));
        SetField(Logon.Domain, u"HOME");
        ULONGLONG Session = PsHost_LogonIdOfUid(CallerUid);
        Logon.LogonId.LowPart = (ULONG)Session;
        Logon.LogonId.HighPart = (LONG)(Session >> 32);
        ASSERT_EQ(SysUser_AddLogonUser(PlvDevice, &Logon, nullptr), STATUS_SUCCESS);
        ASSERT_EQ(IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr), STATUS_SUCCESS);
        // As user mode allows it (parameter 3) while its reflector runs.
        PlvReflectLogin = 1;
    }
    void TearDown() override
    {
        Reflectors.Clear();
        NetRootTest::TearDown();
    }

    PlvReflectors Reflectors;
};

TEST_P(NetRootPromptTest, TheReflectorsAnswerToTheLoginPromptDecidesTheCreate)
{
    const PromptCase& Case = GetParam();
    StartServer({});
    AddMap(0, u"anna", u"", SERVERMAP_STATE_TOKEN);
    std::string Me = PlvReflectors::KeyOf(getpwuid(getuid()));
    std::vector<std::string> Args = {"--key", Me, "--logon", CallerName, "--requests", "1"};
    Args.insert(Args.end(), Case.Answer.begin(), Case.Answer.end());
    size_t R = Reflectors.Start(Root(), Args);
    ASSERT_TRUE(PlvReflectors::AwaitParked(1));

    // A create from the reflector's logon session; one that fails without
    // asking leaves the reflector waiting, ended by the tear-down.
    NTSTATUS Status = Create(u"\\PLV@srv\\Home\\report.doc", {}, PsHost_LogonIdOfUid(CallerUid));
    ASSERT_EQ(Status, Case.Status);
    int Exit;
    std::string Out = Reflectors.Finish(R, &Exit);
    EXPECT_EQ(Exit, 0) << Out;
    EXPECT_NE(Out.find("login id=1 server=srv owner=" + Me + "\n"), std::string::npos) << Out;
    EXPECT_NE(Out.find("answered id=1 status=0x00000000"), std::string::npos) << Out;

    std::vector<std::string> Users = LoginUsers(Server);
    PlvServerMap Stored{};
    ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, MapHandle, &Stored), STATUS_SUCCESS);
    EXPECT_EQ(Stored.StateFlags & (SERVERMAP_STATE_CONNECTED | SERVERMAP_STATE_LOGIN_FAILED), Case.Outcome);
    PlvMapSession* S = Session(u"\\PLV@srv\\Home", PsHost_LogonIdOfUid(CallerUid));
    if (Case.LoggedInAs == nullptr) {
        EXPECT_TRUE(Users.empty());
        EXPECT_EQ(std::u16string(Stored.UserName), u"anna") << "a refused prompt stores nothing";
        EXPECT_EQ(S, nullptr);
        return;
    }
    EXPECT_EQ(Users, std::vector<std::string>{Case.LoggedInAs});
    std::string Answered(Case.LoggedInAs);
    EXPECT_EQ(std::u16string(Stored.UserName), std::u16string(Answered.begin(), Answered.end()));
    if (Case.Status != ReachedOpen) {
        EXPECT_EQ(S, nullptr);
        return;
    }
    // The answered map logged in: the session holds the server's user.
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->NetRootKind, (ULONG)PlvNetRoot_Home);
    // The open's lookup of the missing name was the session's last request.
    EXPECT_EQ(S->LastStatus, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Text(S->UserHandle), "User-5");
    EXPECT_NE(Text(S->CookieText).find("VelinUser="), std::string::npos);
    EXPECT_EQ(MapPasswordTest_Plain(*S->ServerMap), u"pw");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NetRootPromptTest,
    ::testing::Values(PromptCase{"credentials", {"--login-user", "alice", "--login-password", "pw"}, ReachedOpen,
                                 "alice", SERVERMAP_STATE_CONNECTED},
                      PromptCase{"wrongpassword", {"--login-user", "alice", "--login-password", "nope"},
                                 STATUS_LOGON_FAILURE, "alice", SERVERMAP_STATE_LOGIN_FAILED},
                      // A user's cancel is an aborted connection.
                      PromptCase{"cancelled", {"--login-status", "0xC0000120"}, STATUS_CONNECTION_ABORTED, nullptr, 0},
                      PromptCase{"disconnected", {"--login-status", "0xC000020C"}, STATUS_CONNECTION_DISCONNECTED,
                                 nullptr, SERVERMAP_STATE_LOGIN_FAILED}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Bounded names and extended attributes ----

std::vector<UCHAR> EaEntry(const std::string& Name, const std::string& Value, ULONG Next = 0)
{
    std::vector<UCHAR> Out(8);
    Out[0] = (UCHAR)Next;
    Out[1] = (UCHAR)(Next >> 8);
    Out[5] = (UCHAR)Name.size();
    Out[6] = (UCHAR)Value.size();
    Out[7] = (UCHAR)(Value.size() >> 8);
    Out.insert(Out.end(), Name.begin(), Name.end());
    Out.push_back(0);
    Out.insert(Out.end(), Value.begin(), Value.end());
    return Out;
}

TEST_F(NetRootTest, CreateNamesAreBoundedBeforeUse)
{
    StartServer({});
    AddMap(0);
    struct {
        std::u16string Name;
        NTSTATUS Status;
    } Cases[] = {
        {u"\\PLV@", STATUS_BAD_NETWORK_PATH},
        {u"\\PLV@\\Home", STATUS_BAD_NETWORK_PATH},
        {u"\\PLV@" + std::u16string(56, u's') + u"\\Home", STATUS_BAD_NETWORK_PATH},
        // The longest name a map can hold is the driver's; no map has it.
        {u"\\PLV@" + std::u16string(55, u's') + u"\\Home", STATUS_BAD_NETWORK_NAME},
        {u"\\PLV@srv\\" + std::u16string(256, u'a'), STATUS_OBJECT_NAME_INVALID},
        {u"\\other\\Home", STATUS_BAD_NETWORK_PATH},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Name.begin(), Case.Name.begin() + std::min<size_t>(Case.Name.size(), 20)));
        EXPECT_EQ(Create(Case.Name), Case.Status);
    }
    EXPECT_TRUE(Logins(Server).empty());
}

ULONGLONG SeenHandle;
NTSTATUS CookieOfHandle(PlvDeviceState*, ULONGLONG Handle, AString* Cookie)
{
    SeenHandle = Handle;
    return AString_Assign(Cookie, "SMSESSION=abc", -1) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

TEST_F(NetRootTest, AuthCookieAttributeIsTakenOnlyWhenWellFormed)
{
    PlvSessionHooks.UserHttpSessionCookie = CookieOfHandle;
    const std::string Handle("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    std::vector<UCHAR> Looping = EaEntry("LV.Other", "x", 4);  // points into its own header
    std::vector<UCHAR> Second = EaEntry("LV.AuthoHandle", Handle);
    std::vector<UCHAR> Chained = EaEntry("LV.Other", "x", 20);
    Chained.resize(20);
    Chained.insert(Chained.end(), Second.begin(), Second.end());
    std::vector<UCHAR> Beyond = EaEntry("LV.Other", "x", 400);
    Beyond.resize(40);
    struct {
        const char* What;
        std::vector<UCHAR> Ea;
        NTSTATUS Status;
        bool Taken;
    } Cases[] = {
        {"eight bytes", EaEntry("lv.authohandle", Handle), ReachedLocalOpen, true},
        {"second entry", Chained, ReachedLocalOpen, true},
        {"seven bytes", EaEntry("LV.AuthoHandle", Handle.substr(0, 7)), ReachedLocalOpen, false},
        {"nine bytes", EaEntry("LV.AuthoHandle", Handle + "9"), ReachedLocalOpen, false},
        {"offset into itself", Looping, STATUS_EA_LIST_INCONSISTENT, false},
        {"offset beyond the buffer", Beyond, STATUS_EA_LIST_INCONSISTENT, false},
        {"value beyond the buffer", [&] {
             auto E = EaEntry("LV.AuthoHandle", Handle);
             E.resize(E.size() - 1);
             return E;
         }(), STATUS_EA_LIST_INCONSISTENT, false},
    };
    // Each case on a fresh share of a local folder, which needs no map.
    int Index = 0;
    for (auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        SeenHandle = 0;
        std::u16string Name = u"\\PLV@s" + std::u16string(1, (char16_t)(u'a' + Index++)) + u"\\Offline Files\\f";
        EXPECT_EQ(Create(Name, Case.Ea), Case.Status);
        EXPECT_EQ(SeenHandle, Case.Taken ? 0x0807060504030201ull : 0ull);
    }
}

// The next connection attempt after a login the front end answered: the
// first connect's connection was given up, the net root kept its session,
// and the next one hands over the session of a web login or, tried again,
// none. It logs in afresh, with the web session's cookie when it has one:
// the kept session was taken as expired without user mode, and as logged
// in, without any login, with it.
struct NextAttempt {
    const char* Name;
    bool Handle;
    bool Reflector;
};

class NextAttemptTest : public NetRootTest, public testing::WithParamInterface<NextAttempt> {};

TEST_P(NextAttemptTest, LogsInAfresh)
{
    std::ofstream(Root() + "/faults") << "Login sso=3\n";
    ASSERT_NO_FATAL_FAILURE(StartServer({"--fault-queue", Root() + "/faults"}));
    AddMap(0);
    PFILE_OBJECT First = TreeConnect(u"\\PLV@srv\\Home");
    ASSERT_NE(First, nullptr);
    PlvMapSession* Refused = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(Refused, nullptr);
    EXPECT_NE(Refused->NetworkStatusFlags & PLV_NETSTATUS_PASSWORD, 0u);
    auto* V = (PMRX_V_NET_ROOT)First->FsContext2;
    ASSERT_EQ(RxFinalizeConnection(V->pNetRoot, V, TRUE), STATUS_SUCCESS);
    Close(First);
    ASSERT_EQ(LoginLines(Server).size(), 1u);

    PlvUserModeReady = GetParam().Reflector ? 1 : 0;
    PlvSessionHooks.UserHttpSessionCookie = CookieOfHandle;
    SeenHandle = 0;
    const std::string Handle("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    PFILE_OBJECT Second = TreeConnect(u"\\PLV@srv\\Home",
                                      GetParam().Handle ? EaEntry("LV.AuthoHandle", Handle) : std::vector<UCHAR>());
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(SeenHandle, GetParam().Handle ? 0x0807060504030201ull : 0ull);
    std::vector<UCHAR> Out;
    ASSERT_EQ(QueryEa(Second, PLV_LOGON_RESULT_EA, 64, &Out), STATUS_SUCCESS);
    ULONG Status = 1;
    memcpy(&Status, Out.data() + 23, 4);
    EXPECT_EQ(Status, 0u);
    std::vector<std::string> Lines = LoginLines(Server);
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1].find("SMSESSION=abc") != std::string::npos, GetParam().Handle) << Lines[1];
    EXPECT_EQ(LoginUsers(Server)[1], "alice");
}

INSTANTIATE_TEST_SUITE_P(Connections, NextAttemptTest,
                         testing::Values(NextAttempt{"WebLogin", true, false},
                                         NextAttempt{"WebLoginWithUserMode", true, true},
                                         NextAttempt{"Again", false, false},
                                         NextAttempt{"AgainWithUserMode", false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

// A connection's handle answers how its logon went: the status and the
// session's network status, with no text after a plain login. Handles of
// the control device and of files are not answered as connections.
TEST_F(NetRootTest, AConnectionsHandleAnswersItsLogon)
{
    StartServer({});
    AddMap(0);
    PFILE_OBJECT Connection = TreeConnect(u"\\PLV@srv\\Home");
    ASSERT_NE(Connection, nullptr);
    EXPECT_EQ(Logins(Server).size(), 1u);
    std::vector<UCHAR> Out;
    ASSERT_EQ(QueryEa(Connection, PLV_LOGON_RESULT_EA, 64, &Out), STATUS_SUCCESS);
    ASSERT_EQ(Out.size(), 33u);
    EXPECT_EQ(std::string((const char*)Out.data() + 8), PLV_LOGON_RESULT_EA);
    ULONG Status = 1, Flags = 1;
    USHORT Length = 1;
    memcpy(&Status, Out.data() + 23, 4);
    memcpy(&Flags, Out.data() + 27, 4);
    memcpy(&Length, Out.data() + 31, 2);
    EXPECT_EQ(Status, 0u);
    EXPECT_EQ(Flags, Session(u"\\PLV@srv\\Home")->NetworkStatusFlags);
    EXPECT_EQ(Length, 0u);
    ASSERT_EQ(QueryEa(Connection, PLV_LOGON_STATUS_EA, 31, &Out), STATUS_SUCCESS);
    EXPECT_EQ(Out.size(), 27u);
    EXPECT_EQ(QueryEa(Connection, PLV_LOGON_STATUS_EA, 30, &Out), STATUS_BUFFER_TOO_SMALL);

    UNICODE_STRING Empty = {};
    PFILE_OBJECT Control = IoHost_CreateFileObject(Device, &Empty, FILE_GENERIC_READ);
    ASSERT_EQ(Send(Control, IRP_MJ_CREATE), STATUS_SUCCESS);
    Files.push_back(Control);
    EXPECT_NE(QueryEa(Control, PLV_LOGON_STATUS_EA, 64, &Out), STATUS_SUCCESS);
    EXPECT_TRUE(Out.empty());
}

// A login that a single sign-on front end answers instead of the server
// keeps the connection: its handle answers the logon's status, which is not
// 0, and the session's network status.
TEST_F(NetRootTest, AConnectionBehindASignOnFrontEndAnswersItsLogonStatus)
{
    StartServer({"--switches", "sso=3"});
    AddMap(0);
    PFILE_OBJECT Connection = TreeConnect(u"\\PLV@srv\\Home");
    ASSERT_NE(Connection, nullptr);
    std::vector<UCHAR> Out;
    ASSERT_EQ(QueryEa(Connection, PLV_LOGON_RESULT_EA, 8192, &Out), STATUS_SUCCESS);
    ASSERT_GE(Out.size(), 33u);
    ULONG Status = 0, Flags = 0;
    memcpy(&Status, Out.data() + 23, 4);
    memcpy(&Flags, Out.data() + 27, 4);
    EXPECT_EQ(Status, (ULONG)STATUS_NETWORK_CREDENTIAL_CONFLICT);
    PlvMapSession* S = Session(u"\\PLV@srv\\Home");
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(Flags, S->NetworkStatusFlags);
    EXPECT_NE(Flags, 0u);
}
