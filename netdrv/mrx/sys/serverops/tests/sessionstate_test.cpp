// The operation's copies of the map and the session state the replies
// update: the default login domain, the work-file name limit, the cookie
// merge and the network-status flags.
#include "sessionstate.h"
#include "teststrings.h"

#include "devstate.h"
#include "driveconn.h"
#include "testing/plvtest.h"
#include "mappasswordtest.h"

#include <string>

namespace {

// Length counts bytes, so half of it is the number of UTF-16 units. The cast keeps just the low
// part of each unit, which is enough for the ASCII values compared here but would garble other
// text.
std::string Text(const UString& W)
{
    std::string Out;
    for (USHORT I = 0; I < W.Length / 2; I++)
        Out += (char)W.Buffer[I];
    return Out;
}

// Gives each test its own device state, map and session, wired together the way the calls under
// test expect: PlvDevice points at State and Session.ServerMap at Map. The strings assigned to
// Session are owned by the fixture and released in TearDown.
class SessionStateTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        std::u16string Url = u"http://127.0.0.1:1/", User = u"alice", Password = u"secret";
        // copy() writes no terminator. The text ends correctly because Map is value-initialised,
        // so the units after it are already zero; the user name on the next line relies on the
        // same.
        Url.copy(Map.ServerAddress, Url.size());
        User.copy(Map.UserName, User.size());
        MapPasswordTest_Set(Map, Password);
        Session.ServerMap = &Map;
        // The number after the dash is what the login test later expects as Op.UserId, 17.
        ASSERT_TRUE(AString_Assign(&Session.UserHandle, "User-17", -1));
        ASSERT_TRUE(AString_Assign(&Session.CookieText, "VelinUser=abc", -1));
    }
    void TearDown() override
    {
        // SchemaVersion and ErrorText are not set in SetUp, but calls under test can fill them, so
        // all four strings are released here.
        for (AString* S : {&Session.UserHandle, &Session.CookieText, &Session.SchemaVersion, &Session.ErrorText})
            AString_Free(S);
        // The login results stored in saved connection records.
        Connection_FreeAll(&State);
        // State is a member of the fixture and dies with it, so the global pointer must not
        // outlast the test. It is cleared after Connection_FreeAll, while State is still usable.
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

TEST_F(SessionStateTest, LoginOperationsCopyTheMapAndTheDefaultDomain)
{
    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_InitForLogin(PLVOP_LOGIN, &Op, &Session, u"File-12"));
    EXPECT_EQ("File-12", std::string(Op.Target));
    EXPECT_EQ(17, Op.UserId);
    EXPECT_EQ("alice", Text(Op.UserName));
    EXPECT_EQ("secret", Text(Op.Password));
    // Map.Domain is still all zero at this point, so the operation falls back to the default
    // domain.
    EXPECT_EQ("Lumavault", Text(Op.LoginDomain));
    EXPECT_EQ("VelinUser=abc", Text(Op.CookieText));
    std::u16string Domain = u"CORP";
    Domain.copy(Map.Domain, Domain.size());
    // The operation holds copies, so the domain written to the map after the init shows up once
    // the credentials are refreshed.
    ASSERT_TRUE(PlvServerOp_RefreshCredentials(&Op, &Session));
    EXPECT_EQ("CORP", Text(Op.LoginDomain));
    PlvServerOp_Free(&Op);
    // Freeing also clears the pointer, so the operation keeps no reference to the released
    // password.
    EXPECT_EQ(nullptr, Op.Password.Buffer);

    // ServerMap is null in this session, and the init must report failure instead of reading
    // through it.
    PlvMapSession NoMap{};
    PlvServerOp Other{};
    EXPECT_FALSE(PlvServerOp_Init(PLVOP_QUERYDIR, &Other, &NoMap, nullptr));
}

TEST_F(SessionStateTest, WorkFileNamesOfEightyCharactersAreRefused)
{
    MRX_NET_ROOT NetRoot{};
    MRX_V_NET_ROOT VNetRoot{};
    MRX_FCB Fcb{};
    MRX_SRV_OPEN SrvOpen{};
    RX_CONTEXT Rx{};
    // Builds the chain of redirector structures by which an open leads to its session: the context
    // names the SrvOpen, that its V_NET_ROOT, and the Context field there the session. Fcb and
    // V_NET_ROOT share one net root.
    VNetRoot.pNetRoot = &NetRoot;
    VNetRoot.Context = &Session;
    Fcb.pNetRoot = &NetRoot;
    SrvOpen.pFcb = &Fcb;
    SrvOpen.pVNetRoot = &VNetRoot;
    Rx.pFcb = &Fcb;
    Rx.pRelevantSrvOpen = &SrvOpen;
    // Both sides of the limit: 79 characters pass and 80 fail. This is one tighter than the plain
    // init, which accepts an 80-byte target in the next test.
    for (size_t Chars : {79u, 80u}) {
        std::u16string Name(Chars, u'a');
        // UNICODE_STRING lengths are in bytes, so 79 characters give 158. The view borrows Name's
        // storage, so Name has to outlive the call.
        UNICODE_STRING View{(USHORT)(Chars * 2), (USHORT)(Chars * 2), Name.data()};
        PlvServerOp Op{};
        EXPECT_EQ(Chars < 80, PlvServerOp_InitForWorkFile(PLVOP_UPLOAD, &Op, &Rx, &View)) << Chars;
        // The target holds at most 80 bytes of UTF-8.
        EXPECT_LE(strlen(Op.Target), 80u);
        // Runs for the refused name too, so a failed init must leave the operation in a state that
        // can be freed.
        PlvServerOp_Free(&Op);
    }
}

// A target whose UTF-8 form would be cut is refused instead of naming
// another object.
TEST_F(SessionStateTest, TargetsBeyondEightyBytesOfUtf8AreRefused)
{
    struct Case {
        std::u16string Target;
        bool Fits;
    } Cases[] = {
        {std::u16string(80, u'a'), true},
        {std::u16string(81, u'a'), false},
        {std::u16string(40, u'\u00e9'), true},   // 80 bytes
        {std::u16string(41, u'\u00e9'), false},  // 82 bytes
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Target.size());
        PlvServerOp Op{};
        EXPECT_EQ(C.Fits, (bool)PlvServerOp_Init(PLVOP_QUERYPROPS, &Op, &Session, C.Target.c_str()));
        // One byte is expected for each 'a' and two for each U+00E9, so 40 of the latter give 80.
        // A refused target must be left empty, not cut short, hence 0.
        EXPECT_EQ(C.Fits ? (C.Target[0] == u'a' ? C.Target.size() : 2 * C.Target.size()) : 0u, strlen(Op.Target));
        PlvServerOp_Free(&Op);
    }
}

TEST_F(SessionStateTest, CookieMergeKeepsTheLastOfANameAndOldOnesTheReplyLeavesAlone)
{
    AString Cookies{};
    ASSERT_TRUE(AString_Assign(&Cookies, "A=1; B=2", -1));
    ANSI_STRING New;
    RtlInitAnsiString(&New, "B=3; C=4; C=5");
    ASSERT_EQ(STATUS_SUCCESS, PlvCookies_ApplyToRequest(&Cookies, &New));
    // Merging gives A=1, B=3 and C=5: A is absent from the reply and stays, B is replaced, and the
    // later C wins. Searching for the pairs leaves their order in the merged text open.
    std::string Merged = Text(Cookies);
    EXPECT_NE(std::string::npos, Merged.find("A=1"));
    EXPECT_NE(std::string::npos, Merged.find("B=3"));
    EXPECT_NE(std::string::npos, Merged.find("C=5"));
    EXPECT_EQ(std::string::npos, Merged.find("B=2"));
    EXPECT_EQ(std::string::npos, Merged.find("C=4"));
    AString_Free(&Cookies);
}

TEST_F(SessionStateTest, FinalStatusesSetTheirNetworkFlags)
{
    // Access goes into the map's AccessFlags. It matters for the expired session, which sets 0x20
    // with the SiteMinder form flag and nothing without it.
    struct Case {
        NTSTATUS Status;
        ULONG Access;
        ULONG Flags;
    } Cases[] = {
        {STATUS_RECEIVE_PARTIAL, 0, 0x2},
        {STATUS_PASSWORD_EXPIRED, 0, 0x10},
        {STATUS_PASSWORD_MUST_CHANGE, 0, 0x10},
        {STATUS_IO_TIMEOUT, 0, 0x1},
        {STATUS_HOST_UNREACHABLE, 0, 0x1},
        {STATUS_REMOTE_DISCONNECT, 0, 0x4},
        {STATUS_NETWORK_SESSION_EXPIRED, 0, 0},
        {STATUS_NETWORK_SESSION_EXPIRED, SERVERMAP_ACCESS_SITEMINDER_FORM, 0x20},
        {STATUS_OBJECT_NAME_NOT_FOUND, 0, 0},
        {STATUS_SUCCESS, 0, 0},
    };
    for (const Case& C : Cases) {
        // The rows share one session, so flags and time are reset to keep one row's result out of
        // the next.
        Session.NetworkStatusFlags = 0;
        Session.Time = 0;
        Map.AccessFlags = C.Access;
        PlvServerOpResult Result{};
        Result.Status = C.Status;
        PlvServerOp_UpdateNetworkStatus(&Result, &Session, &State);
        EXPECT_EQ(C.Flags, Session.NetworkStatusFlags) << std::hex << C.Status;
        // The time is stamped exactly when a flag is raised, whereas LoginStatus is recorded for
        // each row, success included.
        EXPECT_EQ(C.Flags != 0, Session.Time != 0);
        EXPECT_EQ((ULONG)C.Status, Session.LoginStatus);
    }
    // A reply's new cookie text replaces the session's; the same text is dropped.
    PlvServerOpResult Result{};
    ASSERT_TRUE(AString_Assign(&Result.SetCookie, "VelinUser=new", -1));
    ASSERT_TRUE(AString_Assign(&Result.SchemaVersion, "12", -1));
    Map.AccessFlags = 0;
    PlvServerOp_UpdateNetworkStatus(&Result, &Session, &State);
    EXPECT_EQ("VelinUser=new", Text(Session.CookieText));
    EXPECT_EQ("12", Text(Session.SchemaVersion));
    // The update takes the strings out of the result, so nothing is left to free here; TearDown
    // releases the session's strings.
    EXPECT_EQ(nullptr, Result.SetCookie.Buffer);
    EXPECT_EQ(nullptr, Result.SchemaVersion.Buffer);
}

}
