// The login of map sessions against the emulated server: one login for
// concurrent logins of one user and server, guest maps, user mode not
// ready or refusing, the caps of an always-401 server, and the guards of
// the network state and the re-login on the test clock.
#include "login.h"
#include "netconn.h"
#include "relogin.h"
#include "savedconn.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "teststrings.h"
#include "userlogin.h"

#include "devstate.h"
#include "driveconn.h"
#include "k2u.h"
#include "pool.h"
#include "psock.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"

#include "nt/nttest.h"
#include "testing/badserver.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"
#include "mappasswordtest.h"

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// AddMap files the fixture's map under this handle and ServerMap_CopyByHandle reads it back by it.
// The handle one higher, 4, is never added, so a session that carries it has a map missing from
// the list.
constexpr ULONG MapHandle = 3;
// The one seeded account. A login that reaches the server with alice and pw must come back with
// the handle User-5, and AddMap with the password "wrong" gives the refused case.
const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}]})";

// A map session of its own net root, as a create builds it.
struct TestSession {
    PlvMapSession Session{};
    MRX_V_NET_ROOT VNetRoot{};
    RX_CONTEXT Rx{};
    // The session gets its own pool copy of the map, so what a login writes into it (flags,
    // credentials, state) reaches neither the fixture's Map nor the entry in the device's list.
    explicit TestSession(const PlvServerMap& Map)
    {
        Session.NodeTypeCode = PLV_NTC_MAP_SESSION;
        Session.NodeByteSize = sizeof Session;
        Session.ServerMap = static_cast<PlvServerMap*>(Pool_Alloc(sizeof Map, PLV_TAG_MISC));
        *Session.ServerMap = Map;
        // A notification event stays signalled until it is reset, so it can release several
        // waiters. It starts unsignalled.
        KeInitializeEvent(&Session.LoginEvent, NotificationEvent, FALSE);
        PlvSavedConnections_Init(&Session);
        Session.NetRootKind = PlvNetRoot_Home;
        // Rx points to VNetRoot and VNetRoot to Session, all inside this object. It must therefore
        // not be copied or moved once built, which is why the fixture keeps sessions behind
        // unique_ptr.
        VNetRoot.Context = &Session;
        Rx.MajorFunction = IRP_MJ_CREATE;
        Rx.Create.pVNetRoot = &VNetRoot;
    }
    ~TestSession()
    {
        // The saved connections go first, while the session's strings and its map are still
        // allocated.
        PlvSavedConnections_Reset(&Session, TRUE);
        for (AString* S : {&Session.UserHandle, &Session.CookieText, &Session.SchemaVersion, &Session.ErrorText})
            AString_Free(S);
        Pool_Free(Session.ServerMap);
    }
    // Runs the full login the way a create reaches it, with the request context and the session it
    // leads to.
    NTSTATUS Login() { return PlvNetDoUserLogin(&Rx, &Session); }
};

class UserLoginTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        PsockStartParams Params{};
        Params.ConnectTimeout = 50;
        Params.ReceiveTimeout = 100;
        Params.SendTimeout = 50;
        // PSOCK_Startup reports success as 1, not as an NTSTATUS of 0.
        ASSERT_EQ(1u, PSOCK_Startup(&Params));
        // Both are static and outlive a test object, so a count or a refusal left by the test
        // before must be reset here.
        Dialogs = 0;
        DialogAnswer = STATUS_SUCCESS;
    }
    void TearDown() override
    {
        // Sessions are destroyed before the lists of State are emptied, and while PlvDevice still
        // points to State, because their destructor resets saved connections. The server stops
        // after the driver side has let go of its connections.
        Sessions.clear();
        Connection_FreeAll(&State);
        ServerMap_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvDevice = nullptr;
        Server.Stop();
        PlvRootTest::TearDown();
    }

    // Writes the seed file below the test root and passes it after the caller's options. A server
    // that does not start is a failure in CI but a skip on other machines.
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
    // The map of the emulated server, or of the server at Url.
    void AddMap(const std::u16string& User, const std::u16string& Password, ULONG Access = 0, std::string Url = "")
    {
        SetField(Map.ServerName, u"srv");
        // Without a Url the address is built from the emulated server's port, so a test that means
        // to reach that server has to call StartServer before AddMap.
        if (Url.empty())
            Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        SetField(Map.ServerAddress, std::u16string(Url.begin(), Url.end()));
        SetField(Map.UserName, User);
        MapPasswordTest_Set(Map, Password);
        Map.AccessFlags = Access;
        // A map added with access flags also gets web credentials, equal to the product ones. With
        // 0 those fields stay empty, so a 401 challenge finds nothing to answer with unless the
        // dialog supplies it.
        if (Access != 0) {
            SetField(Map.WwwAuthRealm, u"Lumavault");
            SetField(Map.WwwAuthUserName, User);
            SetField(Map.WwwAuthPassword, Password);
        }
        Map.Handle = MapHandle;
        // alice owns the map. The machine map test has to remove the entry and add it again to get
        // one without an owner.
        UserKey_FromName(&Map.SysuserId, nullptr, u"alice");
        ULONG Result;
        ASSERT_EQ(ServerMap_Add(&State, FALSE, &Map, 0, &Result), STATUS_SUCCESS);
    }
    TestSession& NewSession()
    {
        // The session copies Map as it is now, so AddMap comes first and later changes to Map do
        // not reach it. The returned reference stays valid when the vector grows, since the vector
        // moves the pointers and not the sessions.
        Sessions.push_back(std::make_unique<TestSession>(Map));
        return *Sessions.back();
    }
    // The first login holds the map's gate (and waits for the slow server).
    bool AwaitLoginUnderWay()
    {
        // Polls under the lock that guards the gate list, because the login thread changes that
        // list at the same time. The result is false if no gate shows up before the wait ends.
        return PlvTest_WaitFor([this] {
            ExAcquireFastMutex(&State.PlvGlobalLock);
            bool Held = !IsListEmpty(&State.LoginGates);
            ExReleaseFastMutex(&State.PlvGlobalLock);
            return Held;
        });
    }
    size_t LoginCount()
    {
        size_t Count = 0;
        // Adds 1 for a log line that names the login request, whatever the server answered, so
        // refused logins count too. The log grows through the whole test; compare with an earlier
        // count to measure one step.
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("lvcgi/lv.py/Login") != std::string::npos;
        return Count;
    }

    // The login dialog: answers the web and product credentials, or refuses.
    static inline ULONG Dialogs;
    static inline NTSTATUS DialogAnswer;
    // Writes the answer into the session's own map, product and web credentials together, so one
    // answered prompt serves both kinds of login. A refusal leaves the map untouched but is still
    // counted.
    static NTSTATUS Dialog(PlvDeviceState*, PlvMapSession* Session)
    {
        Dialogs++;
        if (DialogAnswer == STATUS_SUCCESS) {
            SetField(Session->ServerMap->UserName, u"alice");
            MapPasswordTest_Set(*Session->ServerMap, u"pw");
            SetField(Session->ServerMap->WwwAuthUserName, u"alice");
            SetField(Session->ServerMap->WwwAuthPassword, u"pw");
        }
        return DialogAnswer;
    }
    void UseDialog()
    {
        // The hook, the switch and the two flags are set together so that a login finds a user
        // mode able to prompt. A test that wants it not ready clears PlvUserModeReady afterwards.
        PlvK2U.LoginDlg = Dialog;
        PlvK2U_PromptSwitch = TRUE;
        PlvReflectLogin = 1;
        PlvUserModeReady = 1;
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvEmulatedServer Server;
    // Declared last, so even without the clear in TearDown the sessions would be destroyed before
    // State and Server.
    std::vector<std::unique_ptr<TestSession>> Sessions;
};

TEST_F(UserLoginTest, ConcurrentLoginsOfOneUserToOneServerSendOneLogin)
{
    // The slow login keeps the first request open long enough for the other two threads to arrive
    // while it is still running.
    StartServer({"--switches", "slow-login=400"});
    AddMap(u"alice", u"pw");
    // Two shares of the server, and a second request on the first share.
    TestSession& First = NewSession();
    TestSession& Second = NewSession();
    // Starts at -1, which is not STATUS_SUCCESS (0), so a result that was never written cannot
    // pass as a success.
    NTSTATUS Results[3] = {-1, -1, -1};
    std::thread A([&] { Results[0] = First.Login(); });
    // B and C start after A holds the gate. Without this wait either of them could be the one that
    // sends the request, or A could still be on its way when they arrive.
    EXPECT_TRUE(AwaitLoginUnderWay());
    std::thread B([&] { Results[1] = Second.Login(); });
    std::thread C([&] { Results[2] = First.Login(); });
    A.join();
    B.join();
    C.join();
    for (NTSTATUS Status : Results)
        EXPECT_EQ(Status, STATUS_SUCCESS);
    // Three calls succeeded on one request: B waited through another session of the same user and
    // server, C through the session that was logging in.
    EXPECT_EQ(LoginCount(), 1u);
    // Second sent no login itself, yet it must end up with the user handle and the cookie of the
    // login that First made.
    for (TestSession* S : {&First, &Second}) {
        EXPECT_EQ(Text(S->Session.UserHandle), "User-5");
        EXPECT_NE(Text(S->Session.CookieText).find("VelinUser="), std::string::npos);
    }
}

// A user who asks for the server-query events hears of each login as one
// (kind 10, value 1, for the login's map); other users hear of none.
TEST_F(UserLoginTest, ALoginIsAnnouncedOnlyToAUserWhoAsksForQueryEvents)
{
    struct Posted {
        const PlvServerMap* Map;
        ULONG Kind, Value;
    };
    // Static because the lambda below becomes a plain function pointer and so cannot capture a
    // local. The events would pile up over the rows, hence the clear in the loop.
    static std::vector<Posted> Events;
    // The hook table is global, so the entry is put back at the end for the tests that follow.
    auto Saved = PlvServerOpHooks.ActivityPostForServerQuery;
    PlvServerOpHooks.ActivityPostForServerQuery = [](PlvDeviceState*, PlvMapSession* Session, PCUNICODE_STRING,
                                                     PCUNICODE_STRING, PCUNICODE_STRING, ULONG Kind, ULONG Value,
                                                     ULONGLONG, ULONGLONG) {
        Events.push_back({Session->ServerMap, Kind, Value});
    };
    StartServer({});
    AddMap(u"alice", u"pw");
    for (ULONG Flags : {0u, (ULONG)PLV_USER_SERVER_QUERY_EVENTS}) {
        SCOPED_TRACE(Flags);
        // Each row logs in anew: no stored connection to take over.
        Connection_FreeAll(&State);
        Events.clear();
        State.GlobalUserFlags = Flags;
        TestSession& S = NewSession();
        // The server's log covers both rows: the first goes from 0 to 1 login, the second from 1
        // to 2. Checking the difference proves that the row really logged in, so an empty event
        // list is not just a login that never happened.
        size_t Before = LoginCount();
        EXPECT_EQ(S.Login(), STATUS_SUCCESS);
        EXPECT_EQ(LoginCount(), Before + 1);
        if (Flags == 0) {
            EXPECT_TRUE(Events.empty());
            continue;
        }
        ASSERT_EQ(Events.size(), 1u);
        // Compares addresses, not contents: the event must come from this session's own copy of
        // the map.
        EXPECT_EQ(Events[0].Map, S.Session.ServerMap);
        EXPECT_EQ(Events[0].Kind, 10u);
        EXPECT_EQ(Events[0].Value, 1u);
    }
    PlvServerOpHooks.ActivityPostForServerQuery = Saved;
}

// Both calls use the same session. The second arrives while the first is being refused and must
// return that refusal rather than try the same password again, which would show as a second login
// in the log.
TEST_F(UserLoginTest, WaiterOfAFailedLoginTakesItsStatus)
{
    StartServer({"--switches", "slow-login=400"});
    AddMap(u"alice", u"wrong");
    TestSession& S = NewSession();
    NTSTATUS Results[2] = {-1, -1};
    std::thread A([&] { Results[0] = S.Login(); });
    EXPECT_TRUE(AwaitLoginUnderWay());
    std::thread B([&] { Results[1] = S.Login(); });
    A.join();
    B.join();
    EXPECT_EQ(Results[0], STATUS_LOGON_FAILURE);
    EXPECT_EQ(Results[1], STATUS_LOGON_FAILURE);
    EXPECT_EQ(LoginCount(), 1u);
}

// User-1 is not in the seed; it is the handle a guest session gets without asking. AddMap passed
// no access flags, so the guest flag found in the session's map was set by the login itself.
TEST_F(UserLoginTest, GuestMapWithoutConnectionSendsNothing)
{
    StartServer({"--guest"});
    AddMap(u"Guest", u"");
    TestSession& S = NewSession();
    EXPECT_EQ(S.Login(), STATUS_SUCCESS);
    EXPECT_EQ(Text(S.Session.UserHandle), "User-1");
    EXPECT_NE(S.Session.ServerMap->AccessFlags & PLV_SERVERMAP_ACCESS_GUEST, 0u);
    EXPECT_EQ(LoginCount(), 0u);
}

TEST_F(UserLoginTest, MissingCredentialsAskUserModeOnlyWhenItCanAnswer)
{
    StartServer({});
    AddMap(u"", u"");
    UseDialog();
    // Waiting for a user mode that is not ready fails at once...
    State.TransportSwitches[1] = TRUE;  // PLV_TRANSPORT_WAIT_FOR_USER_MODE
    PlvUserModeReady = 0;
    // Each step takes a new session copied from the fixture's Map, whose credentials stay empty.
    // Neither a failure nor a dialog's answer from one step can carry over into the next.
    EXPECT_EQ(NewSession().Login(), STATUS_LOGON_FAILURE);
    // ... or counts as success when the transport says so.
    State.TransportSwitches[0] = TRUE;  // PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE
    EXPECT_EQ(NewSession().Login(), STATUS_SUCCESS);
    // Covers both logins above: with user mode not ready the prompt is never called, whichever
    // status is returned.
    EXPECT_EQ(Dialogs, 0u);
    State.TransportSwitches[0] = State.TransportSwitches[1] = FALSE;
    PlvUserModeReady = 1;
    // A cancelled dialog aborts the connection; an answered one logs in.
    DialogAnswer = STATUS_CANCELLED;
    EXPECT_EQ(NewSession().Login(), STATUS_CONNECTION_ABORTED);
    DialogAnswer = STATUS_SUCCESS;
    TestSession& S = NewSession();
    EXPECT_EQ(S.Login(), STATUS_SUCCESS);
    // Two prompts, the cancelled and the answered one, but one login below: cancelling ends the
    // attempt before anything is sent to the server.
    EXPECT_EQ(Dialogs, 2u);
    EXPECT_EQ(Text(S.Session.UserHandle), "User-5");
    EXPECT_EQ(LoginCount(), 1u);
}

// Logins an always-401 server saw, under each login routine's cap.
struct CapCase {
    // Becomes the suffix of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char* What;
    bool Express;
    // The highest number of login requests allowed, not the exact number expected.
    size_t Cap;
};

class LoginCapTest : public UserLoginTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(LoginCapTest, AlwaysUnauthorizedServerSeesNoMoreThanTheCap)
{
    // The server refuses even correct credentials and the dialog keeps answering, so nothing but
    // the routine's own cap can end the loop.
    StartServer({"--logins", "basic", "--switches", "always-401=1"});
    AddMap(u"alice", u"pw", SERVERMAP_ACCESS_BASIC);
    UseDialog();
    TestSession& S = NewSession();
    NTSTATUS Status = GetParam().Express ? PlvNetNRExDoUserLoginExpress(PLVOP_LOGIN, &State, &S.Session) : S.Login();
    EXPECT_EQ(Status, STATUS_LOGON_FAILURE);
    // The lower bound shows that a retry took place; without it a routine that gave up at the
    // first 401 would pass as well.
    EXPECT_GE(LoginCount(), 2u);
    EXPECT_LE(LoginCount(), GetParam().Cap);
    // The first login uses the map's credentials and each later one follows a prompt, so 6 logins
    // mean 5 dialogs. After the last refusal the user is not asked again.
    EXPECT_EQ(Dialogs, LoginCount() - 1);
    // The full login records the failure in the session's network state.
    EXPECT_EQ((S.Session.NetworkStatusFlags & PLV_NETSTATUS_PASSWORD) != 0, !GetParam().Express);
}

INSTANTIATE_TEST_SUITE_P(Routines, LoginCapTest,
                         ::testing::Values(CapCase{"Full", false, 6}, CapCase{"Express", true, PLV_LOGIN_ATTEMPTS}),
                         [](const auto& Info) { return std::string(Info.param.What); });

// A login answered by a redirect (a front end's login page, say) is a
// failed login with the answer's status, never a connection.
TEST_F(UserLoginTest, ARedirectAnsweringTheLoginIsAFailedLogin)
{
    for (int Code : {302, 307}) {
        SCOPED_TRACE(Code);
        PlvBadServer Bad;
        // Takes the place of the emulated server, which this test never starts. Code is the status
        // line it answers the login with.
        ASSERT_TRUE(Bad.Start(Root(), "login-redirect", {"--status", std::to_string(Code)}));
        AddMap(u"alice", u"pw", 0, Bad.Url());
        TestSession& S = NewSession();
        EXPECT_FALSE(NT_SUCCESS(S.Login()));
        EXPECT_EQ(Text(S.Session.UserHandle), "");
        // The bad server ends with this round, so its map is dropped and the next round adds one
        // with the new server's address under the same handle.
        ServerMap_FreeAll(&State);
    }
}

// The map starts with no authentication flags and no web credentials. The challenge must both
// select NTLM in the session's map and raise the one prompt, whose answer then logs in.
TEST_F(UserLoginTest, NtlmChallengeSwitchesTheMapToNtlmAndLogsIn)
{
    StartServer({"--logins", "ntlm"});
    AddMap(u"alice", u"pw");
    UseDialog();
    TestSession& S = NewSession();
    EXPECT_EQ(S.Login(), STATUS_SUCCESS);
    EXPECT_EQ(S.Session.ServerMap->AccessFlags & SERVERMAP_ACCESS_AUTH_MASK, SERVERMAP_ACCESS_NTLM);
    EXPECT_EQ(Dialogs, 1u);
    EXPECT_EQ(Text(S.Session.UserHandle), "User-5");
    // The answered web credentials stay in the map for the next login.
    EXPECT_EQ(WStr_SlotLength(S.Session.ServerMap->WwwAuthUserName, 40), 5u);
}

// The map learns the scheme from the challenge even though the login fails, and keeps its product
// password. A count of 1 shows that no second request went out without an answer to send.
TEST_F(UserLoginTest, ChallengeWithoutCredentialsClearsNothingButAnswersNoMore)
{
    StartServer({"--logins", "basic"});
    AddMap(u"alice", u"pw");
    // No web credentials and no user mode: the challenge cannot be answered.
    TestSession& S = NewSession();
    EXPECT_EQ(S.Login(), STATUS_LOGON_FAILURE);
    EXPECT_EQ(LoginCount(), 1u);
    EXPECT_EQ(S.Session.ServerMap->AccessFlags & SERVERMAP_ACCESS_AUTH_MASK, SERVERMAP_ACCESS_BASIC);
    EXPECT_EQ(MapPasswordTest_Plain(*S.Session.ServerMap), u"pw");
}

// A machine map (no owner) is each user's through his session's copy,
// which names him. What one user types at the login prompt stays in his
// copy: the next user is asked, not logged in with the first one's login.
TEST_F(UserLoginTest, ALoginTypedForAMachineMapStaysWithItsUser)
{
    StartServer({"--logins", "basic"});
    AddMap(u"", u"");
    ULONG Result;
    // AddMap filed the map as alice's. It is taken out and added again with a zeroed owner, which
    // makes it a machine map.
    ASSERT_EQ(ServerMap_Remove(&State, &Map, &Result), STATUS_SUCCESS);
    Map.SysuserId = SysuserId{};
    ASSERT_EQ(ServerMap_Add(&State, FALSE, &Map, 0, &Result), STATUS_SUCCESS);
    UseDialog();
    // Copies the map from the device's list, unlike NewSession, which copies the fixture's. A
    // login that leaked into the list would therefore show up in the next user's session. The
    // check inside is an EXPECT because ASSERT needs a function that returns void.
    auto SessionOf = [&](const char16_t* User) -> TestSession& {
        PlvServerMap Copy{};
        EXPECT_EQ(ServerMap_CopyByHandle(&State, MapHandle, &Copy), STATUS_SUCCESS);
        UserKey_FromName(&Copy.SysuserId, nullptr, User);
        Sessions.push_back(std::make_unique<TestSession>(Copy));
        return *Sessions.back();
    };

    TestSession& Bob = SessionOf(u"bob");
    ASSERT_EQ(Bob.Login(), STATUS_SUCCESS);
    // Asked for the product login, then for the web login of the challenge.
    EXPECT_EQ(Dialogs, 2u);
    EXPECT_EQ(MapPasswordTest_Plain(*Bob.Session.ServerMap), u"pw");
    EXPECT_EQ(WStr_SlotLength(Bob.Session.ServerMap->WwwAuthPassword, 40), 2u);
    // Read back from the list after Bob's login: user, password and web credentials are still
    // empty and the owner's name too, so the map still belongs to nobody.
    PlvServerMap Stored{};
    ASSERT_EQ(ServerMap_CopyByHandle(&State, MapHandle, &Stored), STATUS_SUCCESS);
    EXPECT_EQ(WStr_SlotLength(Stored.UserName, 40), 0u);
    EXPECT_EQ(MapPasswordTest_Plain(Stored), u"");
    EXPECT_EQ(WStr_SlotLength(Stored.WwwAuthUserName, 40), 0u);
    EXPECT_EQ(WStr_SlotLength(Stored.WwwAuthPassword, 40), 0u);
    EXPECT_EQ(Stored.SysuserId.Name[0], 0);

    // Carol refuses the prompt: she is not logged in with Bob's login.
    DialogAnswer = STATUS_CANCELLED;
    TestSession& Carol = SessionOf(u"carol");
    EXPECT_NE(Carol.Login(), STATUS_SUCCESS);
    // Bob's two prompts and one for Carol. A count still at 2 would mean that she was not asked.
    EXPECT_EQ(Dialogs, 3u);
    EXPECT_EQ(Carol.Session.UserHandle.Length, 0u);
}

// ---- The guards on the test clock (no server) ----

TEST_F(UserLoginTest, RecentFailuresCountAsBrokenUntilTheirGuardPasses)
{
    // The map has to be in the list although nothing is sent, because a session whose map is not
    // listed counts as broken for that reason alone, as the last case shows.
    AddMap(u"alice", u"pw");
    struct {
        ULONG Flags;
        LONGLONG Guard;  // seconds
    } Cases[] = {{PLV_NETSTATUS_CONNECT_FAILED, PLV_DEFAULT_CONN_RETRY_WAIT},
                 {PLV_NETSTATUS_RELOGIN_CANCELLED, PLV_RELOGIN_GUARD_SECONDS},
                 {PLVNETWORKSTATUSFLAG_SESSION_EXPIRED, PLV_RELOGIN_GUARD_SECONDS}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Flags);
        TestSession& S = NewSession();
        S.Session.NetworkStatusFlags = Case.Flags;
        S.Session.Time = Time_Now();
        EXPECT_TRUE(PlvNetworkConnectionBrokeRecently(&S.Session));
        // The guard covers the time from the failure up to, but not including, Guard seconds:
        // still broken at Guard - 1, and one second later free again.
        NtTest_AdvanceClock((Case.Guard - 1) * PLV_TICKS_PER_SECOND);
        EXPECT_TRUE(PlvNetworkConnectionBrokeRecently(&S.Session));
        NtTest_AdvanceClock(PLV_TICKS_PER_SECOND);
        EXPECT_FALSE(PlvNetworkConnectionBrokeRecently(&S.Session));
    }
    // A map that left the list makes the session unavailable.
    TestSession& Gone = NewSession();
    // Handle and server name are both changed, so the listed map matches the session's by neither.
    // The check itself then sets the unavailable flag.
    Gone.Session.ServerMap->Handle = MapHandle + 1;
    SetField(Gone.Session.ServerMap->ServerName, u"gone");
    EXPECT_TRUE(PlvNetworkConnectionBrokeRecently(&Gone.Session));
    EXPECT_NE(Gone.Session.NetworkStatusFlags & PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL, 0u);
}

TEST_F(UserLoginTest, FailedLoginInTheMapWaitsAMinuteBeforeTheNextCheck)
{
    StartServer({});
    AddMap(u"alice", u"pw");
    TestSession& S = NewSession();
    // The failure is planted in the session's copy of the map, flag and time together, since the
    // guard is measured from StateTime.
    S.Session.ServerMap->StateFlags |= SERVERMAP_STATE_LOGIN_FAILED;
    S.Session.ServerMap->StateTime = Time_Now();
    EXPECT_EQ(PlvCheckNetworkConnection(&S.Rx), STATUS_RETRY);
    NtTest_AdvanceClock((PLV_LOGIN_FAILURE_GUARD_SECONDS - 1) * PLV_TICKS_PER_SECOND);
    EXPECT_EQ(PlvCheckNetworkConnection(&S.Rx), STATUS_RETRY);
    EXPECT_EQ(LoginCount(), 0u);
    NtTest_AdvanceClock(PLV_TICKS_PER_SECOND);
    // Once the guard has passed, the check does the login itself. The count of 0 above shows that
    // the two refused checks sent nothing.
    EXPECT_EQ(PlvCheckNetworkConnection(&S.Rx), STATUS_SUCCESS);
    EXPECT_EQ(LoginCount(), 1u);
    EXPECT_TRUE(PlvNetIsOnline(&S.Rx));
}

TEST_F(UserLoginTest, NoSecondReloginDialogWithinFiveSecondsOfAFailedOne)
{
    AddMap(u"alice", u"pw");
    UseDialog();
    State.TransportSwitches[2] = TRUE;  // PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG
    DialogAnswer = STATUS_CANCELLED;
    TestSession& S = NewSession();
    // The call returns success although the user cancelled; the cancellation is kept in the
    // session's flags, and that is what holds back the next prompt.
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &S.Session, STATUS_NETWORK_SESSION_EXPIRED,
                                                            PLV_RELOGIN_DIALOG),
              STATUS_SUCCESS);
    EXPECT_EQ(Dialogs, 1u);
    EXPECT_NE(S.Session.NetworkStatusFlags & PLV_NETSTATUS_RELOGIN_CANCELLED, 0u);
    // At 4 seconds the call is turned down with STATUS_CANCELLED and no prompt. One more second
    // makes 5, the guard is over and the dialog appears a second time.
    NtTest_AdvanceClock(4 * PLV_TICKS_PER_SECOND);
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &S.Session, STATUS_NETWORK_SESSION_EXPIRED,
                                                            PLV_RELOGIN_DIALOG),
              STATUS_CANCELLED);
    EXPECT_EQ(Dialogs, 1u);
    NtTest_AdvanceClock(PLV_TICKS_PER_SECOND);
    PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &S.Session, STATUS_NETWORK_SESSION_EXPIRED,
                                                  PLV_RELOGIN_DIALOG);
    EXPECT_EQ(Dialogs, 2u);
}

TEST_F(UserLoginTest, FailuresWithoutReloginAreRecordedInTheMap)
{
    AddMap(u"alice", u"pw");
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, nullptr, STATUS_LOGON_FAILURE, PLV_RELOGIN_DIALOG),
              STATUS_INTERNAL_ERROR);
    // A logon failure without a user handle to lose leaves the map alone.
    TestSession& Plain = NewSession();
    // Sessions here copy the fixture's Map, not the listed one, so marks that one case leaves on
    // the listed map do not disturb the next.
    ULONG Before = Plain.Session.ServerMap->StateFlags;
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &Plain.Session, STATUS_LOGON_FAILURE,
                                                            PLV_RELOGIN_DIALOG),
              STATUS_SUCCESS);
    EXPECT_EQ(Plain.Session.ServerMap->StateFlags, Before);
    EXPECT_NE(Plain.Session.NetworkStatusFlags & PLV_NETSTATUS_PASSWORD, 0u);
    // An expired password of a single-sign-on map without recovery.
    TestSession& Sso = NewSession();
    Sso.Session.ServerMap->AccessFlags |= SERVERMAP_ACCESS_SITEMINDER_FORM;
    SetField(Sso.Session.ServerMap->WwwAuthPassword, u"secret");
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &Sso.Session, STATUS_PASSWORD_EXPIRED,
                                                            PLV_RELOGIN_DIALOG),
              STATUS_SUCCESS);
    // Compared with the whole mask rather than with 0, because both bits have to be set; the same
    // goes for the three bits of the map's state below.
    EXPECT_EQ(Sso.Session.NetworkStatusFlags & 0x30, 0x30u);
    EXPECT_EQ(Sso.Session.ServerMap->StateFlags & 0x100110, 0x100110u);
    EXPECT_EQ(WStr_SlotLength(Sso.Session.ServerMap->WwwAuthPassword, 40), 0u);
    // An expired session without the dialog switch is marked on the map.
    TestSession& Expired = NewSession();
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &Expired.Session, STATUS_NETWORK_SESSION_EXPIRED,
                                                            PLV_RELOGIN_DIALOG),
              STATUS_SUCCESS);
    EXPECT_NE(Expired.Session.ServerMap->StateFlags & SERVERMAP_STATE_SESSION_EXPIRED, 0u);
    // Looks at the listed map rather than a session's copy, to show that the failure is recorded
    // where later sessions can find it.
    PlvServerMap Stored{};
    ASSERT_EQ(ServerMap_CopyByHandle(&State, MapHandle, &Stored), STATUS_SUCCESS);
    EXPECT_NE(Stored.StateFlags & SERVERMAP_STATE_LOGIN_FAILED, 0u);
}

TEST_F(UserLoginTest, LogonFailureWithoutSessionCookieLogsInAgainSilently)
{
    StartServer({});
    AddMap(u"alice", u"pw");
    SetField(Map.Domain, u"Lumavault");
    TestSession& S = NewSession();
    SetField(S.Session.ServerMap->Domain, u"Lumavault");
    // With a user handle but no cookie the session looks logged in. This is what sets it apart
    // from the plain session in the test above, where the same status led to no login.
    ASSERT_TRUE(AString_Assign(&S.Session.UserHandle, "User-5", -1));
    EXPECT_EQ(PlvDevUpdateServerMapAndReloginOnLogonFailure(&State, &S.Session, STATUS_LOGON_FAILURE, PLV_RELOGIN_SILENT),
              STATUS_RETRY);
    EXPECT_EQ(LoginCount(), 1u);
    EXPECT_NE(Text(S.Session.CookieText).find("VelinUser="), std::string::npos);
}

}  // namespace
