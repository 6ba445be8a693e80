/*
 * Exercises the per-user credential store: its record layouts, the matching of URLs and realms,
 * the choice of the logon identity, and the control-call bodies that read, change and apply
 * credentials. Tests build a PlvDeviceState in which AddUser creates a user's node from a logon
 * and then a setup, and Store puts entries straight into that node's list. The bodies then run on
 * it for a PlvCaller captured beforehand, mostly the system account. The globals PlvGeneralOptions
 * and PlvAdminOptions steer the identity choice, so the tables that depend on them set them for
 * each case before the call.
 */
#include "credcache.h"

#include "buffers.h"
#include "digest.h"
#include "pathutil.h"
#include "authparams.h"
#include "pool.h"
#include "scramble.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"

#include "ntlm.h"
#include "ntlmtest.h"

#include "credslots.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The length is bounded by the slot size, so a slot filled to its last byte without a NUL is not
// read past its end.
std::string Narrow(const CHAR* S, ULONG Size) { return std::string(S, strnlen(S, Size)); }

// N is taken from the slot itself, so one helper serves the 128-byte Url and the 40-byte fields. A
// longer text is cut to N - 1 bytes and stays terminated.
template <ULONG N>
void Put(CHAR (&Slot)[N], const char* Text)
{
    memset(Slot, 0, N);
    strncpy(Slot, Text, N - 1);
}

// Domain, user and password default to empty, which the tested functions take as not given. An
// entry built from type, URL and realm alone therefore serves as a query.
PlvCredEntry Entry(ULONG Type, const char* Url, const char* Realm, const char* Domain = "", const char* User = "",
                   const char* Password = "")
{
    PlvCredEntry E;
    memset(&E, 0, sizeof E);
    E.Type = Type;
    Put(E.Url, Url);
    Put(E.Realm, Realm);
    Put(E.Domain, Domain);
    Put(E.User, User);
    Put(E.Password, Password);
    return E;
}

// One user's logon and setup as the console and the network provider send them.
struct UserSpec {
    const char16_t* LogonDomain;
    const char16_t* UserName;
    const char16_t* Password;
    // An empty WksDomain or NetDomain stands for a user who has none, and makes the identity
    // choice fall through to the next source.
    const char16_t* WksDomain;
    const char16_t* NetDomain;
    const char16_t* SamName;
    // The cases pair 4 with the name "workgroup" and 1 with the other names. The kind takes part
    // in deciding whether a NetDomain identity may carry the logon password.
    ULONG NetDomainKind;
};

// Holds one device state per test and the helpers that fill it and call the bodies. Nodes are
// addressed by their place in the user list, so the order of the AddUser calls in a test decides
// the indexes used later.
class CredCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
        // Table cases set this global and leave it set, so it is cleared before the next test
        // starts.
        PlvGeneralOptions = 0;
    }
    void TearDown() override
    {
        // A failed assertion can end a test under another identity, so the system caller is put
        // back before the lists are freed. They are emptied while the base fixture is still up.
        NtTest_SetCallerSystem();
        SysUser_FreeAll(&State);
        ServerMap_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        PlvRootTest::TearDown();
    }

    // The logon goes in with a NULL caller, as the system's announcement and not the user's own;
    // Register passes the caller instead. The assertions return only from this helper, so a test
    // goes on after a failure here.
    void AddUser(const UserSpec& U)
    {
        PlvLogonUser L;
        memset(&L, 0, sizeof L);
        SetSlot(L.StationName, 40, u"PLVDRIVE");
        SetSlot(L.Domain, 40, U.LogonDomain);
        SetSlot(L.UserName, 40, U.UserName);
        SetSlot(L.Password, 40, U.Password);
        L.UpdateOnly = 0;
        L.LogonKind = 2;
        ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
        std::vector<UCHAR> Block(sizeof(PlvUserSetup));
        auto* S = (PlvUserSetup*)Block.data();
        SetSlot(S->UserName, 40, U.UserName);
        SetSlot(S->WksDomain, 40, U.WksDomain);
        SetSlot(S->NetDomain, 40, U.NetDomain);
        SetSlot(S->SamName, 80, U.SamName);
        SetSlot(S->ComputerName, 40, u"WKS7");
        S->NetDomainKind = U.NetDomainKind;
        // This version comes back in the answers: the tests look for 6 in the first byte and for
        // the low byte of the build, 7601 & 0xFF = 0xB1, in the fifth.
        S->NtlmVersion[0] = 6;
        S->NtlmVersion[1] = 1;
        S->NtlmVersion[2] = 7601;
        // With these 4 bytes the setup is PLV_USER_SETUP_FIXED + 4 bytes long, the length expected
        // from a GETUSERCRED for 0x40.
        S->SidLength = 4;
        memcpy(S->Sid, "\x01\x02\x03\x04", 4);
        ASSERT_GE(SysUser_SetFolders(&State, S), 0);
    }
    void AddAlice()
    {
        AddUser({u"CORP", u"alice", u"Secret1", u"CORP", u"corpnet", u"CORPNET\\alice.s", 1});
    }
    void AddBob() { AddUser({u"HOME", u"bob", u"bobpw", u"", u"", u"", 1}); }
    // The user's own logon from the console, which makes the node the
    // system announced for him his.
    void Register(const PlvCaller& C, const char16_t* Domain, const char16_t* User)
    {
        PlvLogonUser L;
        memset(&L, 0, sizeof L);
        SetSlot(L.Domain, 40, Domain);
        SetSlot(L.UserName, 40, User);
        ASSERT_EQ(SysUser_AddLogonUser(&State, &L, &C), STATUS_SUCCESS);
    }

    PlvSysUser* Node(ULONG Index)
    {
        // The list is circular through State.SysUsers, so meeting the head again means the index
        // is past the end and gives NULL. New users stand behind older ones: after AddBob and
        // AddAlice, index 1 is alice.
        PLIST_ENTRY E = State.SysUsers.Flink;
        for (ULONG i = 0; i < Index && E != &State.SysUsers; i++)
            E = E->Flink;
        return E == &State.SysUsers ? NULL : CONTAINING_RECORD(E, PlvSysUser, Links);
    }
    // Puts a clone into the node's list without going through SETUSERCRED, so neither its checks
    // nor its overwriting apply and two equal entries would both be kept. The list is created on
    // first use.
    void Store(ULONG Index, const PlvCredEntry& E)
    {
        PlvSysUser* N = Node(Index);
        ASSERT_NE(N, nullptr);
        if (N->Credentials == NULL)
            N->Credentials = PtrVector_New();
        PlvCredEntry* Copy;
        ASSERT_EQ(CredEntry_Clone(&E, &Copy), S_OK);
        ASSERT_EQ(PtrVector_Add(N->Credentials, Copy, NULL), S_OK);
    }
    LONG EntryCount(ULONG Index)
    {
        PlvSysUser* N = Node(Index);
        // A node without a list counts as having no entries, as does an index without a node.
        return N == NULL || N->Credentials == NULL ? 0 : N->Credentials->Count;
    }

    // The identity is switched only while it is captured. The returned PlvCaller keeps it after
    // the system caller is back, so a test can hold several callers side by side.
    PlvCaller Caller(ULONG Uid, const char* Name)
    {
        NtTest_SetCallerIdentity(Uid, Name, 0);
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        NtTest_SetCallerSystem();
        return C;
    }
    PlvCaller System()
    {
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        return C;
    }

    // A GETUSERCRED or SETUSERCRED request for alice of CORP.
    std::vector<UCHAR> Request(ULONG Flags, const void* Data = NULL, ULONG DataLength = 0, ULONG Size = PLV_CRED_REPLY_MIN,
                               const char16_t* Domain = u"CORP", const char16_t* User = u"alice")
    {
        // The buffer starts zeroed, so Index is 0 unless a test sets it. Size is the length passed
        // as the input and DataLength only what the record claims; the size checks play one
        // against the other. Data has to fit behind the header within Size.
        std::vector<UCHAR> Buffer(Size);
        auto* R = (PlvCredReply*)Buffer.data();
        R->Flags = Flags;
        SetSlot(R->Domain, 40, Domain);
        SetSlot(R->UserName, 40, User);
        R->DataLength = DataLength;
        if (Data != NULL)
            memcpy(R->Data, Data, DataLength);
        return Buffer;
    }

    struct Answer {
        NTSTATUS Status;
        ULONG Information;
        std::vector<UCHAR> Out;
        const PlvCredReply* Reply() const { return (const PlvCredReply*)Out.data(); }
        // Only meaningful after a successful call. After a failure Out still holds its fill
        // pattern, and DataLength would read as 0xEEEEEEEE.
        std::vector<UCHAR> Data() const
        {
            return std::vector<UCHAR>(Reply()->Data, Reply()->Data + Reply()->DataLength);
        }
    };
    Answer Get(const PlvCaller& C, std::vector<UCHAR> In, ULONG OutSize = 1024)
    {
        Answer A;
        // Out and Information start with values the body would not leave by chance. Bytes still
        // 0xEE show what was not written, and an Information still 0xFFFF shows that the body did
        // not set it.
        A.Out.assign(OutSize, 0xEE);
        A.Information = 0xFFFF;
        A.Status = PlvIoctl_GetUserCred(&State, &C, In.data(), (ULONG)In.size(), A.Out.data(), OutSize, &A.Information);
        return A;
    }

    PlvDeviceState State;
};

// ---- Layouts ----

TEST_F(CredCacheTest, RecordLayoutsAreByteExact)
{
    // The type takes bytes 0 to 3, the URL 4 to 131, and the four 40-byte texts start at 132, 172,
    // 212 and 252, which makes 292 bytes. Offsets 131 and 291 are the last bytes of the URL and
    // the password and have to stay zero.
    PlvCredEntry E = Entry(0x10, "https://h:8443/p", "R", "D", "U", "P");
    const UCHAR* B = (const UCHAR*)&E;
    const struct {
        ULONG Offset;
        UCHAR Value;
    } EntryBytes[] = {{0, 0x10}, {1, 0}, {4, 'h'}, {12, 'h'}, {131, 0}, {132, 'R'}, {133, 0}, {172, 'D'}, {212, 'U'}, {252, 'P'}, {291, 0}};
    for (const auto& b : EntryBytes)
        EXPECT_EQ(B[b.Offset], b.Value) << "entry offset " << b.Offset;

    // The flags 0x8000FC00 are stored low byte first as 00 FC 00 80, and the Index 0x01020304
    // starts with 4 and ends with 1. The two 80-byte UTF-16 names follow at 8 and 88, the data
    // length at 168 and the data at 172.
    std::vector<UCHAR> Req = Request(0x80000000 | 0xFC00, "\xAB", 1);
    ((PlvCredReply*)Req.data())->Index = 0x01020304;
    const struct {
        ULONG Offset;
        UCHAR Value;
    } ReplyBytes[] = {{0, 0}, {1, 0xFC}, {3, 0x80}, {4, 4}, {7, 1}, {8, 'C'}, {9, 0}, {10, 'O'}, {88, 'a'}, {90, 'l'}, {168, 1}, {172, 0xAB}};
    for (const auto& b : ReplyBytes)
        EXPECT_EQ(Req[b.Offset], b.Value) << "reply offset " << b.Offset;

    // The 292-byte entry comes first, so the Windows names start at 292 and 372, the challenge
    // length at 452 and the challenge text at 456.
    std::vector<UCHAR> Chal(PLV_CHALLENGE_MIN);
    auto* C = (PlvChallengeRequest*)Chal.data();
    C->Entry = Entry(1, "u", "r");
    SetSlot(C->WindowsDomain, 40, u"W");
    SetSlot(C->WindowsUserName, 40, u"N");
    C->ChallengeLength = 0x0102;
    C->Challenge[0] = 'x';
    const struct {
        ULONG Offset;
        UCHAR Value;
    } ChalBytes[] = {{0, 1}, {4, 'u'}, {132, 'r'}, {292, 'W'}, {293, 0}, {372, 'N'}, {452, 2}, {453, 1}, {456, 'x'}};
    for (const auto& b : ChalBytes)
        EXPECT_EQ(Chal[b.Offset], b.Value) << "challenge offset " << b.Offset;

    // The embedded entry starts at 64 and ends at 356, where the two-byte target info length
    // follows. The 512 target info bytes run from 358 to 869, and the two bytes behind them stay
    // zero.
    PlvAuthRecord A;
    memset(&A, 0, sizeof A);
    A.TargetType = 2;
    A.NegotiateFlags = 0xA1B2C3D4;
    A.NtlmVersion[0] = 6;
    A.ServerChallenge[7] = 0x77;
    Put(A.Workstation, "WS");
    A.Entry = Entry(0x1000010, "x", "T");
    A.TargetInfoLength = 0x0203;
    A.TargetInfo[511] = 0x99;
    const UCHAR* AB = (const UCHAR*)&A;
    const struct {
        ULONG Offset;
        UCHAR Value;
    } AuthBytes[] = {{0, 2}, {4, 0xD4}, {7, 0xA1}, {8, 6}, {23, 0x77}, {24, 'W'}, {25, 'S'}, {64, 0x10}, {67, 1},
                     {68, 'x'}, {196, 'T'}, {356, 3}, {357, 2}, {869, 0x99}, {870, 0}, {871, 0}};
    for (const auto& b : AuthBytes)
        EXPECT_EQ(AB[b.Offset], b.Value) << "auth offset " << b.Offset;
}

// ---- URLs and entry selection ----

TEST_F(CredCacheTest, HostsCompareIgnoringCaseWithTheirPorts)
{
    struct Case {
        const char* Stored;
        const char* Query;
        ULONG Length;  // 0: the query's length
        bool Same;
    };
    // Only the host with its port decides. The scheme may differ, as https and http do in the
    // third case, and so may the path, while 443 and 8443 are different hosts. A stored text
    // without "://" never matches a query that has a scheme, not even for the same host name.
    const Case Cases[] = {
        {"https://Docs.Example:443/lv", "https://docs.example:443/other", 0, true},
        {"https://docs.example:443/lv", "https://docs.example:8443/lv", 0, false},
        {"https://docs.example/lv", "http://docs.example", 0, true},
        {"https://docs.example/lv", "https://docs.examplex/lv", 0, false},
        {"docs.example", "DOCS.EXAMPLE/x", 12, true},   // without "://": the first characters
        {"docs.example", "https://docs.example", 0, false},
        {"short", "shorter", 0, false},
    };
    for (const Case& c : Cases) {
        // The sixth case passes 12, the length of "DOCS.EXAMPLE", so the "/x" behind it is not
        // compared.
        ULONG Length = c.Length != 0 ? c.Length : (ULONG)strlen(c.Query);
        EXPECT_EQ(Url_SameHost(c.Stored, c.Query, Length) != FALSE, c.Same) << c.Stored << " / " << c.Query;
    }
    ANSI_STRING Host;
    // The host runs from behind "://" to the next slash or to the given length, and keeps its
    // port. A text without a scheme, or NULL, has no host.
    ASSERT_TRUE(Url_SplitHost("https://h:1/a/b", 15, &Host));
    EXPECT_EQ(std::string(Host.Buffer, Host.Length), "h:1");
    ASSERT_TRUE(Url_SplitHost("http://end", 10, &Host));
    EXPECT_EQ(std::string(Host.Buffer, Host.Length), "end");
    EXPECT_FALSE(Url_SplitHost("no-scheme/x", 11, &Host));
    EXPECT_FALSE(Url_SplitHost(NULL, 0, &Host));
}

TEST_F(CredCacheTest, EntriesAreSelectedBySchemeHostAndRealm)
{
    // Four entries that differ from each other in scheme bit, host or realm, so that each case can
    // show which part of the query decided.
    PtrVector* V = PtrVector_New();
    const PlvCredEntry Stored[] = {
        Entry(0x1, "https://a.example/lv", "Docs", "", "basic-docs"),
        Entry(0x10, "https://a.example/lv", "Docs", "", "ntlm-docs"),
        Entry(0x1 | 0x100, "https://a.example:8443/", "Other", "", "basic-8443"),
        Entry(0x10, "https://b.example/", "", "", "ntlm-b"),
    };
    for (const PlvCredEntry& E : Stored) {
        PlvCredEntry* Copy;
        ASSERT_EQ(CredEntry_Clone(&E, &Copy), S_OK);
        ASSERT_EQ(PtrVector_Add(V, Copy, NULL), S_OK);
    }
    struct Case {
        ULONG Type;
        const char* Url;
        const char* Realm;
        bool UseRealm;
        const char* User;  // NULL: none
    };
    // Types are compared by their bits 0x11 alone. The stored 0x101 answers a query for 0x1
    // because 0x101 & 0x11 is 1, and the query 0x50 finds the NTLM entry because 0x50 & 0x11 is
    // 0x10. With UseRealm an empty realm is compared like any other, so it finds the entry without
    // a realm, while "Any" does not.
    const Case Cases[] = {
        {0x1, "https://A.EXAMPLE/x", "docs", true, "basic-docs"},
        {0x10, "https://a.example/x", "DOCS", true, "ntlm-docs"},
        {0x10 | 0x40, "https://a.example/x", "Docs", true, "ntlm-docs"},  // only Basic/NTLM bits count
        {0x1, "https://a.example:8443/", "", false, "basic-8443"},
        {0x1, "https://a.example:8443/", "Docs", true, NULL},
        {0x1, "https://a.example:9999/", "", false, NULL},
        {0x10, "https://b.example/", "", true, "ntlm-b"},
        {0x10, "https://b.example/", "Any", true, NULL},
        {0x10, "https://b.example/", "Any", false, "ntlm-b"},
        {0, "https://b.example/", "", false, "ntlm-b"},  // type 0 matches all
        {0x1, "", "Other", true, "basic-8443"},           // no URL matches all
        {0x2, "https://a.example/", "", false, NULL},     // Digest has neither bit: only entries without them
    };
    for (const Case& c : Cases) {
        PlvCredEntry* Found = CredEntry_Find(V, c.Type, c.Url, (ULONG)strlen(c.Url), c.Realm, (ULONG)strlen(c.Realm), c.UseRealm);
        std::string Name = std::to_string(c.Type) + " " + c.Url + " " + c.Realm;
        if (c.User == NULL) {
            EXPECT_EQ(Found, nullptr) << Name;
        } else {
            ASSERT_NE(Found, nullptr) << Name;
            EXPECT_EQ(Narrow(Found->User, 40), c.User) << Name;
        }
    }
    // A user without a list is an ordinary state, so a NULL vector has to mean that nothing was
    // found.
    EXPECT_EQ(CredEntry_Find(NULL, 1, "x", 1, "", 0, FALSE), nullptr);
    PlvCredEntry* Clone;
    EXPECT_EQ(CredEntry_Clone(NULL, &Clone), E_POINTER);
    PtrVector_Delete(&V);
}

TEST_F(CredCacheTest, SchemeNames)
{
    // A name belongs to one exact type value. A combination such as 0x11 has no name of its own,
    // even though both of its bits have one.
    const struct {
        ULONG Type;
        const char* Name;
    } Names[] = {{1, "Basic"}, {2, "Digest"}, {0x10, "NTLM"}, {0x20, "Negotiate"}, {0x40, "Kerberos"},
                 {0x100, "SiteMinder"}, {0x10000, "Lumavault"}, {0x11, "(UNKNOWN)"}, {0, "(UNKNOWN)"}};
    for (const auto& n : Names)
        EXPECT_STREQ(CredEntry_SchemeName(n.Type), n.Name) << n.Type;
}

// ---- Snapshots and the identity choice ----

TEST_F(CredCacheTest, SnapshotsAreDeepCopies)
{
    // Bob goes in first so that alice is not at the head of the list and the search has to pass
    // over another user's node.
    AddBob();
    AddAlice();
    Store(1, Entry(1, "https://h/", "R", "D", "alice", "pw"));
    SysuserId Alice = {}, Nobody = {};
    strcpy(Alice.Name, "ALICE");
    strcpy(Nobody.Name, "NOBODY");
    PlvUserCredCache* Cache;
    // The result is the place of the node in the list, here 1 behind bob. It is -1 for an unknown
    // key and for a lack of memory alike, and Cache is NULL in both cases.
    ASSERT_EQ(PlvUsercredCache_Find(&State, &Alice, &Cache), 1);
    ASSERT_NE(Cache->Credentials, nullptr);
    // Different pointers alone would not prove a deep copy, so the stored user name is changed
    // next and the snapshot must still say "alice".
    EXPECT_NE(Cache->Credentials->Items[0], Node(1)->Credentials->Items[0]);
    ((PlvCredEntry*)Node(1)->Credentials->Items[0])->User[0] = 'X';
    PlvCredEntry Copy;
    ASSERT_TRUE(CredEntry_Lookup(Cache, 1, "https://h/x", "r", &Copy));
    EXPECT_EQ(Narrow(Copy.User, 40), "alice");
    // Without a realm only scheme and host count. This one fails because the stored entry is Basic
    // and the query asks for NTLM.
    EXPECT_FALSE(CredEntry_Lookup(Cache, 0x10, "https://h/x", NULL, &Copy));
    EXPECT_EQ(WideSlot(Cache->Setup.WksDomain, 40), u"CORP");
    UserCredCache_Delete(Cache);
    UserCredCache_Delete(NULL);
    EXPECT_EQ(PlvUsercredCache_Find(&State, &Nobody, &Cache), -1);
    EXPECT_EQ(Cache, nullptr);

    // A snapshot that cannot be completed must not be handed out in part.
    NtTest_FailAllocations(2);
    EXPECT_EQ(PlvUsercredCache_Find(&State, &Alice, &Cache), -1);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Cache, nullptr);
}

TEST_F(CredCacheTest, LogonDomainIsChosenFromTheUsersSetup)
{
    struct Case {
        const char* Name;
        UserSpec User;
        ULONG GeneralOptions;
        PlvCredEntry In;
        ULONG Result;
        const char *Domain, *UserName, *Password;
    };
    // Three setups: a user with both domains and a SAM name, one whose only domain is a workgroup,
    // and one whose only domain is an ordinary NetDomain. The choice depends on which of these
    // fields are empty.
    const UserSpec Wks = {u"CORP", u"alice", u"pw1", u"CORP", u"corpnet", u"CORPNET\\alice.s", 1};
    const UserSpec WorkGroup = {u"PC", u"alice", u"pw1", u"", u"workgroup", u"", 4};
    const UserSpec NetOnly = {u"PC", u"alice", u"pw1", u"", u"corpnet", u"", 1};
    // In these rows bit 0x1 of the result goes with an empty user that was filled in, 0x10 with
    // WksDomain, 0x20 with NetDomain, 0x100 with the SAM name and 0x1000 with the logon password
    // taken over. A NetDomain identity gets that password only for the workgroup and with the
    // option set. For carol the SAM name CORPNET\alice.s is split at its backslash and replaces
    // both domain and user.
    const Case Cases[] = {
        {"empty user takes the setup user and WksDomain", Wks, 0, Entry(1, "u", ""), 0x80001011, "CORP", "alice", "pw1"},
        {"NetDomain first", Wks, PLV_GENERAL_NET_DOMAIN_FIRST, Entry(1, "u", ""), 0x21, "corpnet", "alice", ""},
        {"NetDomain first, WORKGROUP gives the password", WorkGroup, PLV_GENERAL_NET_DOMAIN_FIRST, Entry(1, "u", ""), 0x80001021, "workgroup", "alice", "pw1"},
        {"WORKGROUP without the option", WorkGroup, 0, Entry(1, "u", ""), 0x21, "workgroup", "alice", ""},
        {"NetDomain when no WksDomain", NetOnly, 0, Entry(1, "u", ""), 0x21, "corpnet", "alice", ""},
        {"same user ignoring case keeps its password", Wks, 0, Entry(1, "u", "", "", "ALICE", "own"), 0x80000010, "CORP", "ALICE", "own"},
        {"another user takes the SAM name", Wks, 0, Entry(1, "u", "", "", "carol"), 0x80000100, "CORPNET", "alice.s", ""},
        {"a domain is kept", Wks, 0, Entry(1, "u", "", "X", ""), 0, "X", "", ""},
        {"type 0 is left alone", Wks, 0, Entry(0, "u", ""), 0, "", "", ""},
    };
    for (const Case& c : Cases) {
        // Each case needs its own setup for the same user, so the previous node has to go. Alice
        // is then alone in the list, which is why the search below returns 0.
        SysUser_FreeAll(&State);
        AddUser(c.User);
        PlvGeneralOptions = c.GeneralOptions;
        SysuserId Key = {};
        strcpy(Key.Name, "ALICE");
        PlvUserCredCache* Cache;
        ASSERT_EQ(PlvUsercredCache_Find(&State, &Key, &Cache), 0) << c.Name;
        // The function edits the entry in place, so it works on a copy and the table stays as
        // written.
        PlvCredEntry E = c.In;
        EXPECT_EQ(Cred_ChooseLogonDomain(&E, Cache), c.Result) << c.Name;
        EXPECT_EQ(Narrow(E.Domain, 40), c.Domain) << c.Name;
        EXPECT_EQ(Narrow(E.User, 40), c.UserName) << c.Name;
        EXPECT_EQ(Narrow(E.Password, 40), c.Password) << c.Name;
        UserCredCache_Delete(Cache);
    }
    EXPECT_EQ(Cred_ChooseLogonDomain(NULL, NULL), 0u);
}

TEST_F(CredCacheTest, RealmCredentialsOfAnHttpAuthentication)
{
    AddAlice();
    // This entry has no domain, so the first case shows a stored user and password completed by
    // the chosen WksDomain. The Portal entry has a domain of its own, which is kept.
    Store(0, Entry(0x10, "https://docs.example/lv", "Docs", "", "alice", "stored"));
    Store(0, Entry(0x1, "https://web.example/", "Portal", "PORTAL", "webuser", "webpw"));
    SysuserId Alice = {}, Nobody = {};
    strcpy(Alice.Name, "ALICE");
    strcpy(Nobody.Name, "NOBODY");
    struct Case {
        const char* Name;
        ULONG Method;
        ULONG RequestFlags;
        ULONG GeneralOptions;
        const char *Url, *Realm, *Domain;
        bool Result;
        const char *OutRealm, *OutDomain, *OutUser, *OutPassword, *OutWorkstation;
    };
    // A stored entry wins over the logon identity. With 0x10000 set and nothing stored, the user's
    // own WksDomain identity replaces the named domain OTHER, even with the NetDomain option on.
    // Without that flag a named domain is accepted only if it equals WksDomain ignoring case, so
    // "corp" gets the logon password and "ELSEWHERE" gets nothing.
    const Case Cases[] = {
        {"stored NTLM entry, domain chosen", 0x10, 0x10000, 0, "https://docs.example/x", "docs", NULL, true, "docs", "CORP", "alice", "stored", "WKS7"},
        {"stored entry fills an empty realm", 0x1, 0, 0, "https://web.example/", NULL, NULL, true, "Portal", "PORTAL", "webuser", "webpw", "WKS7"},
        {"nothing stored: WksDomain and logon", 0x1, 0, 0, "https://x.example/", "X", NULL, true, "X", "CORP", "alice", "Secret1", "WKS7"},
        {"nothing stored: NetDomain first, no password", 0x1, 0, PLV_GENERAL_NET_DOMAIN_FIRST, "https://x.example/", "X", NULL, true, "X", "corpnet", "alice", "", "WKS7"},
        {"own identity for a realm of the host", 0x1, 0x10000, PLV_GENERAL_NET_DOMAIN_FIRST, "https://corp.example/", "corp", "OTHER", true, "corp", "CORP", "alice", "Secret1", "WKS7"},
        {"own identity asked, realm is not the host", 0x10, 0x10000, 0, "https://x.example/", "Y", "OTHER", true, "Y", "CORP", "alice", "Secret1", "WKS7"},
        {"named domain equal to WksDomain", 0x10, 0, 0, "https://x.example/", "X", "corp", true, "X", "corp", "alice", "Secret1", "WKS7"},
        {"named other domain", 0x10, 0, 0, "https://x.example/", "X", "ELSEWHERE", false, "X", "ELSEWHERE", "", "", ""},
    };
    for (const Case& c : Cases) {
        PlvGeneralOptions = c.GeneralOptions;
        // Built anew for each case, because the call fills in its fields and the next case would
        // take them as given.
        Params P;
        P.P.AuthMethod = c.Method;
        P.P.RequestFlags = c.RequestFlags;
        Params::Set(&P.P.ServerUrl, c.Url);
        Params::Set(&P.P.Realm, c.Realm);
        Params::Set(&P.P.Domain, c.Domain);
        EXPECT_EQ(Cred_GetForRealm(&State, &Alice, &P.P) != FALSE, c.Result) << c.Name;
        EXPECT_EQ(Params::Get(P.P.Realm), c.OutRealm) << c.Name;
        EXPECT_EQ(Params::Get(P.P.Domain), c.OutDomain) << c.Name;
        EXPECT_EQ(Params::Get(P.P.User), c.OutUser) << c.Name;
        EXPECT_EQ(Params::Get(P.P.Password), c.OutPassword) << c.Name;
        EXPECT_EQ(Params::Get(P.P.Workstation), c.OutWorkstation) << c.Name;
        // A successful call uses the flag up and clears it; a refused one leaves the request's
        // flags as they were.
        EXPECT_EQ(P.P.RequestFlags & 0x10000, c.Result ? 0u : c.RequestFlags & 0x10000) << c.Name;
        if (c.Result) {
            EXPECT_EQ(P.P.Version[0], 6) << c.Name;
        }
    }
    Params P;
    P.P.AuthMethod = 1;
    EXPECT_FALSE(Cred_GetForRealm(&State, &Nobody, &P.P));

    Params M;
    Params::Set(&M.P.ServerUrl, "https://corp.example:443/x");
    // The realm only has to be a beginning of the host with its port: "corp.example:4" is one of
    // "corp.example:443". Unlike the host comparison, this one heeds case.
    Params::Set(&M.P.Realm, "corp.example:4");
    EXPECT_TRUE(Cred_RealmMatchesUrlHost(&M.P));
    Params::Set(&M.P.Realm, "Corp");
    EXPECT_FALSE(Cred_RealmMatchesUrlHost(&M.P));  // case-sensitive
    Params::Set(&M.P.Realm, NULL);
    EXPECT_FALSE(Cred_RealmMatchesUrlHost(&M.P));
}

// ---- GETUSERCRED ----

TEST_F(CredCacheTest, GetUserCredServesTheFirstRequestedKind)
{
    AddAlice();
    PlvCaller Sys = System();

    // With several kinds asked, one is served and the reply's Flags name it. "Secret1" is 7
    // characters, so the UTF-16 form takes 14 bytes and carries no terminator.
    Answer A = Get(Sys, Request(0x3));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(A.Reply()->Flags, 1u);
    EXPECT_EQ(A.Information, PLV_CRED_REPLY_HEADER + 14);
    EXPECT_EQ(std::u16string((const char16_t*)A.Reply()->Data, 7), u"Secret1");
    EXPECT_EQ(WideSlot(A.Reply()->Domain, 40), u"CORP");
    EXPECT_EQ(WideSlot(A.Reply()->UserName, 40), u"alice");
    EXPECT_EQ(A.Out[A.Information], 0xEE);  // nothing behind the answer

    A = Get(Sys, Request(0x2));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(std::string((const char*)A.Reply()->Data, A.Reply()->DataLength), "Secret1");

    A = Get(Sys, Request(0x4));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    ASSERT_EQ(A.Reply()->DataLength, 14u);
    WCHAR Plain[40];
    // The scrambled form is as long as the plain one, and 14 bytes plus two zero bytes fit well
    // into the 80 bytes of Plain.
    ASSERT_EQ(Cred_UnscrambleToBuffer(A.Reply()->Data, 14, Plain, sizeof Plain), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Plain), u"Secret1");

    // The NT hash of "Password" is a published value.
    SysUser_FreeAll(&State);
    AddUser({u"CORP", u"alice", u"Password", u"CORP", u"", u"", 1});
    A = Get(Sys, Request(0x10 | 0x20));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(A.Reply()->Flags, 0x10u);
    const UCHAR NtHash[16] = {0xa4, 0xf4, 0x9c, 0x40, 0x65, 0x10, 0xbd, 0xca, 0xb6, 0x82, 0x4e, 0xe7, 0xc3, 0x0f, 0xd8, 0x52};
    EXPECT_EQ(A.Data(), std::vector<UCHAR>(NtHash, NtHash + 16));
    A = Get(Sys, Request(0x20));
    UCHAR Md5[16];
    // The digest covers the UTF-16 text without its terminator: 8 characters, 16 bytes.
    Md5_Digest(Md5, u"Password", 16);
    EXPECT_EQ(A.Data(), std::vector<UCHAR>(Md5, Md5 + 16));

    // The order of the kinds is not numeric: 0x100 is served before 0x40, and 0x200 before 0x80.
    A = Get(Sys, Request(0x100 | 0x40));
    EXPECT_EQ(A.Reply()->Flags, 0x100u);
    EXPECT_EQ(std::string((const char*)A.Reply()->Data), "ALICE");
    // The key is sent as its whole 32-byte slot, not just up to the end of the name.
    EXPECT_EQ(A.Reply()->DataLength, 32u);

    A = Get(Sys, Request(0x200 | 0x80));
    EXPECT_EQ(A.Reply()->Flags, 0x200u);
    EXPECT_EQ(std::u16string((const char16_t*)A.Reply()->Data, A.Reply()->DataLength / 2), u"PLVDRIVE");

    A = Get(Sys, Request(0x80));
    EXPECT_EQ(A.Reply()->DataLength, 1u);
    EXPECT_EQ(A.Reply()->Data[0], 0);

    // The setup copy does not fit the smallest reply: nothing is written.
    A = Get(Sys, Request(0x40), PLV_CRED_REPLY_MIN);
    EXPECT_EQ(A.Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(A.Information, 0u);
    EXPECT_EQ(A.Out[0], 0xEE);
    // The smallest buffer that works, exactly header and setup with its 4 SID bytes, so the size
    // check must allow an exact fit.
    A = Get(Sys, Request(0x40), PLV_CRED_REPLY_HEADER + PLV_USER_SETUP_FIXED + 4);
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(A.Reply()->DataLength, PLV_USER_SETUP_FIXED + 4);
    const auto* Setup = (const PlvUserSetup*)A.Reply()->Data;
    EXPECT_EQ(WideSlot(Setup->ComputerName, 40), u"WKS7");

    // By key: the key must be the whole Data.
    SysuserId Key = {};
    strcpy(Key.Name, "ALICE");
    A = Get(Sys, Request(0x10000 | 0x100, &Key, 32, PLV_CRED_REPLY_MIN, u"", u""));
    EXPECT_EQ(A.Status, STATUS_SUCCESS);
    A = Get(Sys, Request(0x10000 | 0x100, &Key, 31, PLV_CRED_REPLY_MIN, u"", u""));
    EXPECT_EQ(A.Status, STATUS_INVALID_PARAMETER);
    A = Get(Sys, Request(0x100, NULL, 0, PLV_CRED_REPLY_MIN, u"CORP", u"carol"));
    EXPECT_EQ(A.Status, STATUS_INVALID_PARAMETER);
}

TEST_F(CredCacheTest, GetUserCredEntriesByIndexAndByQuery)
{
    AddAlice();
    PlvCaller Sys = System();
    Store(0, Entry(0x1, "https://docs.example/lv", "Docs", "CORP", "alice", "entrypw"));

    // With 0x80000000 the Index chooses the entry, and Request leaves it 0. The bit is missing
    // from the reply's Flags.
    std::vector<UCHAR> In = Request(0x80000000 | 0xFC00);
    Answer A = Get(Sys, In);
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(A.Reply()->Flags, 0xFC00u);
    ASSERT_EQ(A.Reply()->DataLength, 292u);
    EXPECT_EQ(Narrow(((const PlvCredEntry*)A.Reply()->Data)->Password, 40), "entrypw");

    // 0x7C00 is 0xFC00 without 0x8000, the password's bit. The entry keeps its full size, but its
    // password slot comes back empty.
    A = Get(Sys, Request(0x80000000 | 0x7C00));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    EXPECT_EQ(A.Reply()->Flags, 0x7C00u);
    EXPECT_EQ(Narrow(((const PlvCredEntry*)A.Reply()->Data)->User, 40), "alice");
    EXPECT_EQ(Narrow(((const PlvCredEntry*)A.Reply()->Data)->Password, 40), "");

    // There is one entry, so 1 is the first index past the end. A caller can count up from 0 until
    // it gets STATUS_NO_MORE_FILES, and a negative index must end the same way.
    for (LONG Index : {1, -1, 100}) {
        In = Request(0x80000000 | 0xFC00);
        ((PlvCredReply*)In.data())->Index = Index;
        EXPECT_EQ(Get(Sys, In).Status, STATUS_NO_MORE_FILES) << Index;
    }

    struct Case {
        const char* Name;
        ULONG Flags;
        PlvCredEntry Query;
        NTSTATUS Status;
        ULONG Kind;
        const char* Text;  // the field served, NULL for a whole entry
    };
    // When only some field bits are set, a single field is served, in the order scheme name,
    // realm, domain, user, password. The rows pair neighbours to show it: 0x1000 wins over 0x4000,
    // and 0x4000 over 0x8000. For a realm that is not stored, a query naming a user or a domain
    // gets STATUS_NO_SUCH_FILE, while one field asked without either gets
    // STATUS_INVALID_PARAMETER.
    const Case Cases[] = {
        {"whole entry", 0xFC00, Entry(1, "https://DOCS.example/", "docs"), STATUS_SUCCESS, 0xFC00, NULL},
        {"scheme name", 0x400 | 0x2000, Entry(1, "https://docs.example/", ""), STATUS_SUCCESS, 0x400, "Basic"},
        {"realm", 0x2000 | 0x1000, Entry(1, "https://docs.example/", ""), STATUS_SUCCESS, 0x2000, "Docs"},
        {"domain", 0x1000 | 0x4000, Entry(1, "https://docs.example/", ""), STATUS_SUCCESS, 0x1000, "CORP"},
        {"user", 0x4000 | 0x8000, Entry(1, "https://docs.example/", ""), STATUS_SUCCESS, 0x4000, "alice"},
        {"password", 0x8000, Entry(1, "https://docs.example/", ""), STATUS_SUCCESS, 0x8000, "entrypw"},
        {"0x800 alone serves nothing", 0x800, Entry(1, "https://docs.example/", ""), STATUS_INVALID_PARAMETER, 0, NULL},
        {"no URL in the query", 0xFC00, Entry(1, "", ""), STATUS_INVALID_PARAMETER, 0, NULL},
        {"unknown realm with a user", 0xFC00, Entry(1, "https://docs.example/", "Else", "", "x"), STATUS_NO_SUCH_FILE, 0, NULL},
        {"unknown realm with a domain", 0x4000, Entry(1, "https://docs.example/", "Else", "D"), STATUS_NO_SUCH_FILE, 0, NULL},
        {"unknown realm, one field", 0x4000, Entry(1, "https://docs.example/", "Else"), STATUS_INVALID_PARAMETER, 0, NULL},
    };
    for (const Case& c : Cases) {
        A = Get(Sys, Request(c.Flags, &c.Query, sizeof c.Query));
        EXPECT_EQ(A.Status, c.Status) << c.Name;
        if (c.Status != STATUS_SUCCESS) {
            EXPECT_EQ(A.Information, 0u) << c.Name;
            continue;
        }
        EXPECT_EQ(A.Reply()->Flags, c.Kind) << c.Name;
        if (c.Text != NULL) {
            EXPECT_EQ(std::string((const char*)A.Reply()->Data, A.Reply()->DataLength), c.Text) << c.Name;
        } else {
            EXPECT_EQ(A.Reply()->DataLength, 292u) << c.Name;
        }
    }
    // One byte less than the 292 of an entry must be refused, or the query would be read past its
    // data.
    PlvCredEntry Short = Entry(1, "https://docs.example/", "");
    EXPECT_EQ(Get(Sys, Request(0xFC00, &Short, 291)).Status, STATUS_INVALID_PARAMETER);

    // With 0x8 the password slot of a whole entry is transformed for user mode.
    PlvCredEntry Q = Entry(1, "https://docs.example/", "Docs");
    A = Get(Sys, Request(0xFC00 | 0x8, &Q, sizeof Q));
    ASSERT_EQ(A.Status, STATUS_SUCCESS);
    CHAR Expected[40] = "entrypw";
    // 39 of the 40 bytes are transformed, the zero bytes behind the text among them. The slot's
    // last byte is left out here and in the comparison.
    Buf_ScrambleBytes((PUCHAR)Expected, 39);
    EXPECT_EQ(memcmp(((const PlvCredEntry*)A.Reply()->Data)->Password, Expected, 39), 0);
}

TEST_F(CredCacheTest, GetUserCredBuildsAnEntryFromTheLogonIdentity)
{
    struct Case {
        const char* Name;
        UserSpec User;
        ULONG General, Admin, Type;
        const char *Domain, *Password;
    };
    // Nothing is stored, so a whole entry is built from the logon. WksDomain comes first and
    // LogonDomain stands in when it is empty; with the option NetDomain goes ahead of both. The
    // admin option empties the password for type 1 but not for 0x10. An ordinary NetDomain gives
    // none, while the workgroup, here in lower case, does.
    const Case Cases[] = {
        {"WksDomain with password", {u"CORP", u"alice", u"pw", u"WKS", u"net", u"", 1}, 0, 0, 1, "WKS", "pw"},
        {"LogonDomain when no WksDomain", {u"CORP", u"alice", u"pw", u"", u"net", u"", 1}, 0, 0, 1, "CORP", "pw"},
        {"admin withholds the Basic password", {u"CORP", u"alice", u"pw", u"WKS", u"", u"", 1}, 0, PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM, 1, "WKS", ""},
        {"admin keeps the NTLM password", {u"CORP", u"alice", u"pw", u"WKS", u"", u"", 1}, 0, PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM, 0x10, "WKS", "pw"},
        {"NetDomain workgroup in lower case", {u"CORP", u"alice", u"pw", u"WKS", u"workgroup", u"", 4}, PLV_GENERAL_NET_DOMAIN_FIRST, 0, 1, "workgroup", "pw"},
        {"NetDomain other", {u"CORP", u"alice", u"pw", u"WKS", u"corpnet", u"", 1}, PLV_GENERAL_NET_DOMAIN_FIRST, 0, 1, "corpnet", ""},
    };
    for (const Case& c : Cases) {
        SysUser_FreeAll(&State);
        AddUser(c.User);
        PlvGeneralOptions = c.General;
        PlvAdminOptions = c.Admin;
        PlvCredEntry Q = Entry(c.Type, "https://new.example/", "");
        Answer A = Get(System(), Request(0xFC00, &Q, sizeof Q));
        // A withheld password is not an error: the call succeeds and the field is just empty.
        ASSERT_EQ(A.Status, STATUS_SUCCESS) << c.Name;
        EXPECT_EQ(A.Reply()->Flags, 0xFC00u) << c.Name;
        ASSERT_EQ(A.Reply()->DataLength, 292u) << c.Name;
        const auto* E = (const PlvCredEntry*)A.Reply()->Data;
        EXPECT_EQ(E->Type, c.Type) << c.Name;
        EXPECT_EQ(Narrow(E->Url, 128), "https://new.example/") << c.Name;
        EXPECT_EQ(Narrow(E->Realm, 40), "") << c.Name;
        EXPECT_EQ(Narrow(E->User, 40), "alice") << c.Name;
        EXPECT_EQ(Narrow(E->Domain, 40), c.Domain) << c.Name;
        EXPECT_EQ(Narrow(E->Password, 40), c.Password) << c.Name;
    }
}

// ---- Size checks of the bodies ----

TEST_F(CredCacheTest, BodiesCheckTheirBufferSizes)
{
    AddAlice();
    PlvCaller Sys = System();
    ULONG Information = 7;
    std::vector<UCHAR> Out(2048);
    struct Case {
        const char* Name;
        std::vector<UCHAR> In;
        ULONG OutLength;
    };
    // The claimed data length is one byte more than the room behind the header, so an off-by-one
    // in the check would show.
    std::vector<UCHAR> TooLong = Request(0x100);
    ((PlvCredReply*)TooLong.data())->DataLength = PLV_CRED_REPLY_MIN - PLV_CRED_REPLY_HEADER + 1;
    const Case GetCases[] = {
        {"short input", Request(0x100, NULL, 0, PLV_CRED_REPLY_MIN - 1), 1024},
        {"short output", Request(0x100), PLV_CRED_REPLY_MIN - 1},
        {"data beyond the input", TooLong, 1024},
    };
    for (const Case& c : GetCases) {
        // Set to a nonzero value each time, because the body has to write 0 itself when it refuses
        // a request.
        Information = 7;
        EXPECT_EQ(PlvIoctl_GetUserCred(&State, &Sys, c.In.data(), (ULONG)c.In.size(), Out.data(), c.OutLength, &Information),
                  STATUS_INVALID_PARAMETER)
            << c.Name;
        EXPECT_EQ(Information, 0u) << c.Name;
    }
    EXPECT_EQ(PlvIoctl_GetUserCred(&State, &Sys, NULL, 1000, Out.data(), 1024, &Information), STATUS_INVALID_PARAMETER);

    // Input and output in one buffer, as a buffered control call has them.
    std::vector<UCHAR> Both = Request(0x1, NULL, 0, 1024);
    // The reply is written over the request, so the body must have taken what it needs from the
    // input before it writes. A change that reads In after filling Out would break this case.
    ASSERT_EQ(PlvIoctl_GetUserCred(&State, &Sys, Both.data(), 1024, Both.data(), 1024, &Information), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string((const char16_t*)((PlvCredReply*)Both.data())->Data, 7), u"Secret1");

    std::vector<UCHAR> Set = Request(0xFC00, NULL, 0, PLV_CRED_REPLY_MIN - 1);
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Sys, Set.data(), (ULONG)Set.size()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Sys, TooLong.data(), (ULONG)TooLong.size()), STATUS_INVALID_PARAMETER);

    // PLV_CHALLENGE_MIN already counts 4 challenge bytes, so 12 follow the header here and a
    // claimed length of 13 is one too many.
    std::vector<UCHAR> Chal(PLV_CHALLENGE_MIN + 8);
    auto* C = (PlvChallengeRequest*)Chal.data();
    C->Entry = Entry(1, "https://h/", "");
    SetSlot(C->WindowsUserName, 40, u"alice");
    C->ChallengeLength = 13;  // 4 + 8 bytes follow the header
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Sys, Chal.data(), (ULONG)Chal.size(), Out.data(), sizeof(PlvAuthRecord), &Information),
              STATUS_INVALID_PARAMETER);
    // A challenge of length 0 is valid, which leaves the buffer sizes as the only fault. Input and
    // output are each tried one byte short before the exact sizes succeed.
    C->ChallengeLength = 0;
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Sys, Chal.data(), PLV_CHALLENGE_MIN - 1, Out.data(), sizeof(PlvAuthRecord), &Information),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Sys, Chal.data(), (ULONG)Chal.size(), Out.data(), sizeof(PlvAuthRecord) - 1, &Information),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Sys, Chal.data(), (ULONG)Chal.size(), Out.data(), sizeof(PlvAuthRecord), &Information),
              STATUS_SUCCESS);
    EXPECT_EQ(Information, sizeof(PlvAuthRecord));

    NtTest_FailAllocations(1);
    // Both now holds the earlier answer. Its Flags of 1 and the names it carries make it a valid
    // request again, so only the lack of memory can fail this call.
    EXPECT_EQ(PlvIoctl_GetUserCred(&State, &Sys, Both.data(), 1024, Out.data(), 1024, &Information),
              STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
}

// ---- Who may read and change credentials ----

TEST_F(CredCacheTest, OneUserCannotReadOrChangeAnothersCredentials)
{
    AddAlice();
    AddBob();
    Store(0, Entry(0x1, "https://docs.example/", "Docs", "CORP", "alice", "entrypw"));
    // Both callers are captured up front and used in turn. Only alice is registered for her node,
    // so bob is an ordinary user asking about someone else.
    PlvCaller Bob = Caller(1001, "bob");
    PlvCaller Alice = Caller(1000, "alice");
    Register(Alice, u"CORP", u"alice");
    PlvCredEntry Q = Entry(1, "https://docs.example/", "Docs");
    struct Case {
        const char* Name;
        ULONG Flags;
        bool Query;
        bool Secret;
    };
    // What counts is whether the answer would carry a password or something made from it. In the
    // row with 0x4000 | 0x8000 the user name is the field served, so bob gets it although the
    // password bit is set. By index a whole entry is returned, so there 0x8000 alone makes the
    // request secret.
    const Case Cases[] = {
        {"password", 0x1, false, true},
        {"password as UTF-8", 0x2, false, true},
        {"scrambled password", 0x4, false, true},
        {"NT hash", 0x10, false, true},
        {"MD5 hash", 0x20, false, true},
        {"whole entry", 0xFC00, true, true},
        {"entry password", 0x8000, true, true},
        {"entry by index with password", 0x80000000 | 0x8000 | 0x400, false, true},
        {"entry by index without password", 0x80000000 | 0x7C00, false, false},
        {"entry user name", 0x4000 | 0x8000, true, false},
        {"user key", 0x100, false, false},
    };
    for (const Case& c : Cases) {
        std::vector<UCHAR> In = c.Query ? Request(c.Flags, &Q, sizeof Q) : Request(c.Flags);
        // Both callers send the same request bytes, so a difference in the answers can come only
        // from who is asking.
        Answer ByBob = Get(Bob, In);
        Answer ByAlice = Get(Alice, In);
        EXPECT_EQ(ByAlice.Status, STATUS_SUCCESS) << c.Name;
        if (c.Secret) {
            EXPECT_EQ(ByBob.Status, STATUS_ACCESS_DENIED) << c.Name;
            EXPECT_EQ(ByBob.Information, 0u) << c.Name;
        } else {
            EXPECT_EQ(ByBob.Status, STATUS_SUCCESS) << c.Name;
        }
    }

    // Changing alice's credentials.
    PlvCredEntry New = Entry(1, "https://docs.example/", "Docs", "X", "mallory", "evil");
    // The URL, scheme and realm equal those of the stored entry, so an accepted call would
    // overwrite it. The user name is read back afterwards to show that the refusal came before any
    // change.
    std::vector<UCHAR> Set = Request(0xFC00, &New, sizeof New);
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Bob, Set.data(), (ULONG)Set.size()), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Narrow(((PlvCredEntry*)Node(0)->Credentials->Items[0])->User, 40), "alice");

    // A challenge answered with alice's identity.
    std::vector<UCHAR> Chal(PLV_CHALLENGE_MIN);
    auto* C = (PlvChallengeRequest*)Chal.data();
    C->Entry = Entry(1, "https://docs.example/", "");
    SetSlot(C->WindowsUserName, 40, u"alice");
    std::vector<UCHAR> Out(sizeof(PlvAuthRecord));
    ULONG Information = 0;
    // The record built for a challenge carries the password, so this path needs the same check of
    // the caller as reading the password does.
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Bob, Chal.data(), (ULONG)Chal.size(), Out.data(), (ULONG)Out.size(), &Information),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Information, 0u);
    EXPECT_EQ(PlvIoctl_RespChal(&State, &Alice, Chal.data(), (ULONG)Chal.size(), Out.data(), (ULONG)Out.size(), &Information),
              STATUS_SUCCESS);
}

// ---- SETUSERCRED ----

TEST_F(CredCacheTest, SetUserCredStoresAndOverwritesEntries)
{
    AddAlice();
    PlvCaller Sys = System();
    // Sends one entry as the system account for alice, so the cases differ only in flags and
    // entry.
    auto StoreEntry = [&](ULONG Flags, const PlvCredEntry& E) {
        std::vector<UCHAR> In = Request(Flags, &E, sizeof E);
        return PlvIoctl_SetUserCred(&State, &Sys, In.data(), (ULONG)In.size());
    };
    EXPECT_EQ(StoreEntry(0xFC00, Entry(1, "https://docs.example/", "Docs", "D", "u1", "p1")), STATUS_SUCCESS);
    EXPECT_EQ(EntryCount(0), 1);
    // Scheme, host and realm are the same apart from case, and the path does not count, so the
    // entry is overwritten and the count stays 1. A different port or scheme below makes a new
    // entry each time.
    EXPECT_EQ(StoreEntry(0xFC00, Entry(1, "https://DOCS.example/other", "docs", "D", "u2", "p2")), STATUS_SUCCESS);
    EXPECT_EQ(EntryCount(0), 1);
    EXPECT_EQ(Narrow(((PlvCredEntry*)Node(0)->Credentials->Items[0])->User, 40), "u2");
    EXPECT_EQ(StoreEntry(0xFC00, Entry(1, "https://docs.example:8443/", "Docs", "D", "u3", "p3")), STATUS_SUCCESS);
    EXPECT_EQ(StoreEntry(0xFC00, Entry(0x10, "https://docs.example/", "Docs", "D", "u4", "p4")), STATUS_SUCCESS);
    EXPECT_EQ(EntryCount(0), 3);

    struct Case {
        const char* Name;
        ULONG Flags;
        PlvCredEntry E;
    };
    // 0x1000000 is a type without a scheme that can be stored, and 0x7C00 lacks the password bit.
    // An entry is accepted only with all of 0xFC00, since a partial one would store fields the
    // caller did not mean to set.
    const Case Refused[] = {
        {"no realm", 0xFC00, Entry(1, "https://docs.example/", "")},
        {"no URL", 0xFC00, Entry(1, "", "R")},
        {"no scheme", 0xFC00, Entry(0x1000000, "https://docs.example/", "R")},
        {"not all entry bits", 0x7C00, Entry(1, "https://docs.example/", "R")},
    };
    for (const Case& c : Refused)
        EXPECT_EQ(StoreEntry(c.Flags, c.E), STATUS_INVALID_PARAMETER) << c.Name;
    EXPECT_EQ(EntryCount(0), 3);

    // Unterminated texts from user mode are cut within their slots.
    PlvCredEntry Full;
    memset(&Full, 'A', sizeof Full);
    // The fill above also covers the type, so it has to be set again to name a scheme.
    Full.Type = 0x10;
    EXPECT_EQ(StoreEntry(0xFC00, Full), STATUS_SUCCESS);
    // Three entries were there before, so the new one has index 3. Its slots were full of 'A', and
    // one byte of each is given up for the terminator: 39 of 40 and 127 of 128 remain.
    const auto* Stored = (const PlvCredEntry*)Node(0)->Credentials->Items[3];
    EXPECT_EQ(Narrow(Stored->Password, 40).size(), 39u);
    EXPECT_EQ(Narrow(Stored->Url, 128).size(), 127u);

    // The logon password from its scrambled form.
    UCHAR Scrambled[64];
    ULONG Length = 0;
    ASSERT_EQ(Cred_ScrambleToBuffer(u"NewPass", 14, Scrambled, sizeof Scrambled, &Length), STATUS_SUCCESS);
    // Scrambling keeps the length, so the data is 14 bytes for the 7 characters of "NewPass". Only
    // this form changes the logon password: the plain kind 0x1 is refused below with
    // STATUS_UNSUCCESSFUL.
    std::vector<UCHAR> In = Request(0x4, Scrambled, Length);
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Sys, In.data(), (ULONG)In.size()), STATUS_SUCCESS);
    EXPECT_EQ(WideSlot(Node(0)->Logon.Password, 40), u"NewPass");
    In = Request(0x1, u"x", 2);
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Sys, In.data(), (ULONG)In.size()), STATUS_UNSUCCESSFUL);
    In = Request(0x4, Scrambled, Length, PLV_CRED_REPLY_MIN, u"CORP", u"carol");
    EXPECT_EQ(PlvIoctl_SetUserCred(&State, &Sys, In.data(), (ULONG)In.size()), STATUS_INVALID_PARAMETER);
}

TEST_F(CredCacheTest, LoginOfAMapStoresItsWebCredentials)
{
    AddAlice();
    PlvServerMap Map;
    memset(&Map, 0, sizeof Map);
    SetSlot(Map.ServerAddress, 128, u"https://docs.example/lv");
    SetSlot(Map.WwwAuthRealm, 40, u"Docs");
    SetSlot(Map.WwwAuthDomain, 40, u"CORP");
    SetSlot(Map.WwwAuthUserName, 40, u"alice");
    SetSlot(Map.WwwAuthPassword, 40, u"p\u00e4ss");
    strcpy(Map.SysuserId.Name, "ALICE");
    // AccessFlags is still 0 here, so the map names neither scheme and there is nothing to store
    // the entry under.
    EXPECT_EQ(Cred_StoreFromMap(&State, &Map), STATUS_INVALID_PARAMETER);
    // The map's flags are numbered differently from entry types: 0x10 here gives an entry of type
    // 1, and its bit 0x1 gives type 0x10.
    Map.AccessFlags = 0x10;
    ASSERT_EQ(Cred_StoreFromMap(&State, &Map), STATUS_SUCCESS);
    ASSERT_EQ(EntryCount(0), 1);
    const auto* E = (const PlvCredEntry*)Node(0)->Credentials->Items[0];
    EXPECT_EQ(E->Type, 1u);
    EXPECT_EQ(Narrow(E->Url, 128), "https://docs.example/lv");
    // The map holds UTF-16 and the entry UTF-8, so the one character U+00E4 becomes the two bytes
    // C3 A4.
    EXPECT_EQ(Narrow(E->Password, 40), "p\xc3\xa4ss");
    SetSlot(Map.WwwAuthPassword, 40, u"second");
    ASSERT_EQ(Cred_StoreFromMap(&State, &Map), STATUS_SUCCESS);
    EXPECT_EQ(EntryCount(0), 1);
    EXPECT_EQ(Narrow(((const PlvCredEntry*)Node(0)->Credentials->Items[0])->Password, 40), "second");
    // With both bits set a single entry is stored, the NTLM one. Its scheme differs from that of
    // the Basic entry, so it is added behind it and the count becomes 2.
    Map.AccessFlags = 0x11;  // NTLM wins
    ASSERT_EQ(Cred_StoreFromMap(&State, &Map), STATUS_SUCCESS);
    EXPECT_EQ(EntryCount(0), 2);
    EXPECT_EQ(((const PlvCredEntry*)Node(0)->Credentials->Items[1])->Type, 0x10u);
    strcpy(Map.SysuserId.Name, "CAROL");
    EXPECT_EQ(Cred_StoreFromMap(&State, &Map), STATUS_NO_SUCH_FILE);
}

// ---- RESPCHAL ----

TEST_F(CredCacheTest, ChallengeAnswersChooseTheIdentity)
{
    AddAlice();
    // The stored names and password differ from those of the logon, so each answer shows which
    // source it came from.
    Store(0, Entry(0x1, "https://docs.example/lv", "Docs", "SD", "storeduser", "storedpw"));
    PlvCaller Sys = System();
    const Bytes Nonce = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two NTLM challenges that differ in target and encoding: CORP in UTF-16 equals alice's
    // WksDomain, and OTHERDOM in single bytes does not. Both must come out as narrow realms in the
    // answer.
    const std::string NtlmCorp =
        Base64(ChallengeMessage(NTLM_NEGOTIATE_UNICODE | NTLM_NEGOTIATE_NTLM | NTLM_TARGET_TYPE_DOMAIN, Nonce, Utf16("CORP"), {}));
    const std::string NtlmOther =
        Base64(ChallengeMessage(NTLM_NEGOTIATE_OEM | NTLM_NEGOTIATE_NTLM, Nonce, Bytes{'O', 'T', 'H', 'E', 'R', 'D', 'O', 'M'}, {}));
    struct Case {
        const char* Name;
        PlvCredEntry Request;
        std::string Challenge;
        ULONG Admin;
        NTSTATUS Status;
        ULONG Type;
        const char *Realm, *Domain, *User, *Password;
    };
    // Without a challenge a complete entry of the caller is used first, then a stored one of any
    // realm, then the logon. With a challenge its realm or target name replaces the one asked for,
    // and the type gains 0x1000000. A foreign NTLM target gets the logon identity if no realm was
    // asked; with the realm "R" asked, domain and password stay empty.
    const Case Cases[] = {
        {"no challenge, the caller's entry", Entry(1, "https://x/", "", "RD", "ru", "rp"), "", 0, STATUS_SUCCESS, 1, "", "RD", "ru", "rp"},
        {"no challenge, a stored entry of any realm", Entry(1, "https://DOCS.example/a", "Else"), "", 0, STATUS_SUCCESS, 1, "Docs", "SD", "storeduser", "storedpw"},
        {"no challenge, WksDomain for NTLM", Entry(0x10, "https://docs.example/", ""), "", PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM, STATUS_SUCCESS, 0x10, "", "CORP", "alice", "Secret1"},
        {"no challenge, Basic password withheld", Entry(1, "https://y/", ""), "", PLV_ADMIN_LOGON_PASSWORD_ONLY_DIGEST_NTLM, STATUS_SUCCESS, 1, "", "CORP", "alice", ""},
        {"Basic challenge realm finds the stored entry", Entry(1, "https://docs.example/", ""), "Basic realm=\"Docs\"", 0, STATUS_SUCCESS, 0x1000001, "Docs", "SD", "storeduser", "storedpw"},
        {"Basic challenge, the caller's complete entry", Entry(1, "https://z/", "", "D", "u", "p"), "Basic realm=\"Portal\"", 0, STATUS_SUCCESS, 0x1000001, "Portal", "D", "u", "p"},
        {"Basic challenge without realm", Entry(1, "https://docs.example/", ""), "Basic charset=\"UTF-8\"", 0, STATUS_INVALID_PARAMETER, 0, "", "", "", ""},
        {"NTLM target equal to WksDomain", Entry(0x10, "https://n/", "R"), NtlmCorp, 0, STATUS_SUCCESS, 0x1000010, "CORP", "CORP", "alice", "Secret1"},
        {"NTLM other target, no realm asked", Entry(0x10, "https://n/", ""), NtlmOther, 0, STATUS_SUCCESS, 0x1000010, "OTHERDOM", "CORP", "alice", "Secret1"},
        {"NTLM other target, a realm asked", Entry(0x10, "https://n/", "R"), NtlmOther, 0, STATUS_SUCCESS, 0x1000010, "OTHERDOM", "", "alice", ""},
        {"NTLM challenge that does not decode", Entry(0x10, "https://n/", ""), "TlRMTVNTUAAC", 0, STATUS_INVALID_PARAMETER, 0, "", "", "", ""},
    };
    for (const Case& c : Cases) {
        PlvAdminOptions = c.Admin;
        // The 4 extra bytes bring the buffer up to PLV_CHALLENGE_MIN even when the challenge is
        // empty.
        std::vector<UCHAR> In(PLV_CHALLENGE_HEADER + c.Challenge.size() + 4);
        auto* R = (PlvChallengeRequest*)In.data();
        R->Entry = c.Request;
        SetSlot(R->WindowsUserName, 40, u"alice");
        R->ChallengeLength = (ULONG)c.Challenge.size();
        memcpy(R->Challenge, c.Challenge.data(), c.Challenge.size());
        std::vector<UCHAR> Out(sizeof(PlvAuthRecord), 0xEE);
        ULONG Information = 0;
        NTSTATUS Status = PlvIoctl_RespChal(&State, &Sys, In.data(), (ULONG)In.size(), Out.data(),
                                            (ULONG)Out.size(), &Information);
        EXPECT_EQ(Status, c.Status) << c.Name;
        if (Status != STATUS_SUCCESS) {
            EXPECT_EQ(Information, 0u) << c.Name;
            continue;
        }
        const auto* A = (const PlvAuthRecord*)Out.data();
        EXPECT_EQ(Information, sizeof(PlvAuthRecord)) << c.Name;
        EXPECT_EQ(A->Entry.Type, c.Type) << c.Name;
        // The answer repeats the URL as the caller wrote it, even when user and password come from
        // an entry stored under another path or spelling.
        EXPECT_EQ(Narrow(A->Entry.Url, 128), Narrow(c.Request.Url, 128)) << c.Name;
        EXPECT_EQ(Narrow(A->Entry.Realm, 40), c.Realm) << c.Name;
        EXPECT_EQ(Narrow(A->Entry.Domain, 40), c.Domain) << c.Name;
        EXPECT_EQ(Narrow(A->Entry.User, 40), c.User) << c.Name;
        EXPECT_EQ(Narrow(A->Entry.Password, 40), c.Password) << c.Name;
        EXPECT_EQ(Narrow(A->Workstation, 40), "WKS7") << c.Name;
        EXPECT_EQ(A->NtlmVersion[0], 6) << c.Name;
        EXPECT_EQ(A->NtlmVersion[4], 7601 & 0xFF) << c.Name;
    }

    std::vector<UCHAR> In(PLV_CHALLENGE_MIN);
    auto* R = (PlvChallengeRequest*)In.data();
    R->Entry = Entry(1, "https://x/", "");
    SetSlot(R->WindowsUserName, 40, u"carol");
    // A value that is not NULL, so the check below proves that the function clears the pointer
    // when it fails.
    PlvAuthRecord* Record = (PlvAuthRecord*)1;
    EXPECT_EQ(Cred_BuildAuthRecord(&State, R, &Record), STATUS_NOT_FOUND);
    EXPECT_EQ(Record, nullptr);
    NtTest_FailAllocations(1);
    // Record must stay NULL here too; the failing of allocations is switched off again before the
    // fixture is torn down.
    EXPECT_EQ(Cred_BuildAuthRecord(&State, R, &Record), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
}

}  // namespace
