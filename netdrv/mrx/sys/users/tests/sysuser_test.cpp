/*
 * Checks how the driver keeps its users: logon records become nodes on a list in the device state,
 * found by a key made from the user name. Folder setup, registration, configuration, server maps
 * and connection SIDs then attach to that node or to its key. Most tests call the SysUser
 * functions directly, and a node must come from a logon before a setup or registration can
 * succeed. The later tests enter through the PlvIoctl functions with a captured caller and check
 * who may act for a key. The fixture gives each test a fresh device state and empties it
 * afterwards.
 */
#include "dircache.h"
#include "mapsession.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Clears the whole slot first, so a shorter text leaves no characters of a longer one behind and
// byte comparisons see zeros. A text of Chars or more characters fills the slot without a
// terminator. Text itself must end in NUL.
void SetSlot(WCHAR* Slot, ULONG Chars, const char16_t* Text)
{
    memset(Slot, 0, Chars * sizeof(WCHAR));
    for (ULONG i = 0; Text[i] != 0 && i < Chars; i++)
        Slot[i] = Text[i];
}

// Starts from zeroed memory, so UpdateOnly, the high half of the logon id and the padding are zero
// unless a test sets them. LogonLow 0 stands for a record that names no logon session.
PlvLogonUser Logon(ULONG Kind, const char16_t* Domain, const char16_t* User, const char16_t* Password, ULONG LogonLow = 0)
{
    PlvLogonUser R;
    memset(&R, 0, sizeof R);
    R.LogonKind = Kind;
    SetSlot(R.StationName, 40, u"PLVDRIVE");
    SetSlot(R.Domain, 40, Domain);
    SetSlot(R.UserName, 40, User);
    SetSlot(R.Password, 40, Password);
    R.LogonId.LowPart = LogonLow;
    return R;
}

// Copies the text as it is, without upper-casing, so callers pass the finished key form such as
// "BOB". Copying one byte less than the size keeps the last byte zero.
SysuserId Key(const char* Text)
{
    SysuserId K;
    memset(&K, 0, sizeof K);
    strncpy(K.Name, Text, sizeof K.Name - 1);
    return K;
}

// Stops at the first NUL or at the end of the slot, so a slot filled to its last character can be
// read without running past it.
std::u16string Slot(const WCHAR* S, ULONG Chars)
{
    std::u16string T;
    for (ULONG i = 0; i < Chars && S[i] != 0; i++)
        T += S[i];
    return T;
}

// S-1-5-21-0-0-0-<uid>, as the security stand-in gives it.
std::vector<UCHAR> UserSid(ULONG Uid)
{
    // 28 bytes: 8 of header and authority, then five 4-byte sub-authorities. The uid goes into the
    // last one at offset 24, low byte first, so 1000 is stored as E8 03 00 00.
    std::vector<UCHAR> S = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(&S[24], &Uid, 4);
    return S;
}

// Holds the device state and the setup blocks of one test. The blocks belong to Setups and are
// freed in the destructor, which runs after TearDown has emptied the state, so a test must not
// free them itself.
class SysUserTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Zeroing has to come before the init: an empty list head points to itself, and clearing
        // the state afterwards would wipe those links.
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // The lists are emptied before the base class takes its environment down, the reverse of
        // the order in SetUp.
        SysUser_FreeAll(&State);
        ServerMap_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // Walks Index links from the head. The head is not embedded in a node, so reaching it means
    // the list is too short and gives NULL instead of a bogus record; tests that use the result
    // directly need the node to exist.
    PlvSysUser* Node(ULONG Index)
    {
        PLIST_ENTRY E = State.SysUsers.Flink;
        for (ULONG i = 0; i < Index && E != &State.SysUsers; i++)
            E = E->Flink;
        return E == &State.SysUsers ? NULL : CONTAINING_RECORD(E, PlvSysUser, Links);
    }
    // The block is zeroed, so every folder is empty and SidLength is 0 until the test fills them.
    // The fixture keeps ownership.
    PlvUserSetup* NewSetup(const char16_t* User)
    {
        auto* S = (PlvUserSetup*)calloc(1, sizeof(PlvUserSetup));
        SetSlot(S->UserName, 40, User);
        Setups.push_back(S);
        return S;
    }
    // Takes on the given identity just long enough to capture it, then goes back to the system
    // account. The result is a snapshot, so several callers can exist side by side and be passed
    // to control codes in any order.
    PlvCaller Caller(ULONG Uid, const char* Name, ULONGLONG LogonId = 0)
    {
        NtTest_SetCallerIdentity(Uid, Name, LogonId);
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        NtTest_SetCallerSystem();
        return C;
    }
    // Captures whatever identity is current, so it depends on Caller having switched back to the
    // system account.
    PlvCaller System()
    {
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        return C;
    }

    PlvDeviceState State;
    std::vector<PlvUserSetup*> Setups;

public:
    ~SysUserTest() override
    {
        for (PlvUserSetup* S : Setups)
            free(S);
    }
};

// These records reach the control codes as raw buffers whose size is checked, so a moved field
// would break the senders. The test compares bytes at fixed offsets instead of reading members.
TEST_F(SysUserTest, RecordLayoutsAreByteExact)
{
    PlvRegUserRequest Reg;
    memset(&Reg, 0, sizeof Reg);
    Reg.Flags = 3;
    Reg.Key = Key("BOB");
    // 36 bytes are a 4-byte flag word, low byte first, and a 32-byte key. The elements not listed
    // are zero, so the comparison also covers the unused tail of the key.
    const UCHAR RegBytes[36] = {3, 0, 0, 0, 'B', 'O', 'B'};
    EXPECT_EQ(memcmp(&Reg, RegBytes, sizeof RegBytes), 0);

    PlvLogonUser L = Logon(2, u"D", u"u", u"p", 0x11223344);
    L.UpdateOnly = 1;
    L.LogonId.HighPart = 0x55;
    const UCHAR* B = (const UCHAR*)&L;
    struct Byte {
        ULONG Offset;
        UCHAR Value;
    };
    // Each 40-character slot takes 80 bytes, so the slots start at 6, 86, 166 and 246 and end at
    // 326. Two padding bytes bring the logon id to 328, where 0x11223344 puts 0x44 first and 0x11
    // at 331.
    const Byte LogonBytes[] = {{0, 2},   {4, 1},   {5, 0},   {6, 'P'},  {8, 'L'},  {86, 'D'}, {87, 0},
                               {166, 'u'}, {246, 'p'}, {326, 0}, {328, 0x44}, {331, 0x11}, {332, 0x55}, {335, 0}};
    for (const Byte& b : LogonBytes)
        EXPECT_EQ(B[b.Offset], b.Value) << "offset " << b.Offset;

    PlvUserSetup* S = NewSetup(u"alice");
    SetSlot(S->HomeFolder, 260, u"H");
    SetSlot(S->WorkFolder, 260, u"W");
    SetSlot(S->TempFolder, 260, u"T");
    S->NetDomainKind = 4;
    S->NtlmVersion[0] = 6;
    S->NtlmVersion[2] = 0x2328;
    SetSlot(S->ComputerName, 40, u"C");
    SetSlot(S->WksDomain, 40, u"K");
    SetSlot(S->NetDomain, 40, u"N");
    SetSlot(S->SamName, 80, u"S");
    S->SidLength = 12;
    S->Sid[0] = 1;
    const UCHAR* SB = (const UCHAR*)S;
    // Three folders of 260 characters take 520 bytes each and end at 1560. NtlmVersion has 2-byte
    // entries from 1564, so entry 2 lies at 1568 and 0x2328 shows as 0x28, 0x23. Four 80-byte
    // slots follow from 1572, then the 160-byte SamName at 1892, which puts SidLength at 2052 and
    // the SID at 2056.
    const Byte SetupBytes[] = {{0, 'H'},    {520, 'W'},  {1040, 'T'}, {1560, 4},    {1564, 6},   {1568, 0x28},
                               {1569, 0x23}, {1572, 'C'}, {1652, 'K'}, {1732, 'a'}, {1812, 'N'}, {1892, 'S'},
                               {2052, 12},   {2056, 1}};
    for (const Byte& b : SetupBytes)
        EXPECT_EQ(SB[b.Offset], b.Value) << "offset " << b.Offset;
}

// The domain has no part in the key, so one name in two domains collides. Later tests build on
// that.
TEST_F(SysUserTest, KeyIsTheOemUpperCaseNameAlone)
{
    struct Case {
        const char16_t* Name;
        const char* Key;
    };
    // A 31-character name just fits the 32-byte key with its NUL. One character more gives an
    // empty key rather than a cut one; cutting would make different long names share a key.
    const Case Cases[] = {
        {u"bob", "BOB"},
        {u"Bob.Smith", "BOB.SMITH"},
        {u"\u00e9mile", "\x90MILE"},  // code page 850
        {u"abcdefghijklmnopqrstuvwxyz01234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {u"abcdefghijklmnopqrstuvwxyz012345", ""},  // 32 bytes do not fit
        {u"", ""},
    };
    for (const Case& c : Cases) {
        // K is left uninitialized, so UserKey_FromName has to write the key itself, also where the
        // result is empty.
        SysuserId K, Expected = Key(c.Key);
        UserKey_FromName(&K, u"DOMAIN", c.Name);
        EXPECT_TRUE(UserKey_Equal(&K, &Expected)) << c.Key;
    }
    SysuserId A, B;
    UserKey_FromName(&A, u"ONE", u"bob");
    UserKey_FromName(&B, u"TWO", u"BOB");
    EXPECT_TRUE(UserKey_Equal(&A, &B));
    SysuserId Star = Key("*");
    EXPECT_TRUE(UserKey_IsGlobal(&Star));
    EXPECT_FALSE(UserKey_IsGlobal(&A));
}

// Registration only marks a user who has logged on: without a node it fails, and a second
// registration is reported without being counted again.
TEST_F(SysUserTest, RegisterAndUnregister)
{
    PlvRegUserRequest R = {1, Key("BOB")};
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_INVALID_PARAMETER);  // never logged on

    PlvLogonUser L = Logon(2, u"A", u"bob", u"pw");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUserNodes, 1);
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUsersRegistered, 1);
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_USER_EXISTS);
    EXPECT_EQ(State.SysUsersRegistered, 1);

    // Both bits: register wins, and the user's data is still dropped.
    R.Flags = 3;
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_USER_EXISTS);
    EXPECT_EQ(State.SysUsersRegistered, 1);
    EXPECT_EQ(State.SysUserNodes, 0);
    EXPECT_TRUE(IsListEmpty(&State.SysUsers));

    // The drop above removed the registered node, so this logon makes a new one that nobody has
    // registered. Unregistering therefore reports STATUS_NO_SUCH_USER, yet the node still goes.
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    R.Flags = 2;
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_NO_SUCH_USER);
    EXPECT_TRUE(IsListEmpty(&State.SysUsers));
}

// A user who unregisters leaves no configuration behind: the next user of
// a colliding key (the same name in other case) starts from the global
// flag word with no language, block or events of his.
TEST_F(SysUserTest, AnUnregisteredUsersConfigurationGoesWithHim)
{
    SysuserId Bob = Key("BOB"), Star = Key("*");
    // The global word is set before bob gets a configuration. 0x11 is what the second user must
    // start with, and bob's own 0x400 must not show up in it.
    ASSERT_EQ(UpdateUserConfig(&State, &Star, 0, 0x11), STATUS_SUCCESS);
    PlvLogonUser First = Logon(2, u"A", u"bob", u"pw");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &First, NULL), STATUS_SUCCESS);
    // A direct SysUser_AddLogonUser makes only the node, so the configuration needs its own call.
    // PlvIoctl_MsLogin does both.
    ASSERT_EQ(AddUserConfig(&State, &First), STATUS_SUCCESS);
    ASSERT_EQ(UpdateUserConfig(&State, &Bob, 0, 0x400), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_SetText(&State, &Bob, "de"), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_SetBlock(&State, &Bob, 7, 4, "A=1"), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 1, u"File-7", "a.doc", 0x1, NULL), STATUS_SUCCESS);
    PlvRegUserRequest R = {PLV_REGUSER_REGISTER, Bob};
    // Registered first so that the unregister that follows succeeds as a whole, instead of
    // reporting a user who was never registered.
    ASSERT_EQ(SysUser_Register(&State, &R), STATUS_SUCCESS);
    R.Flags = PLV_REGUSER_UNREGISTER;
    ASSERT_EQ(SysUser_Register(&State, &R), STATUS_SUCCESS);
    ULONG Word = 0;
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_OBJECT_NAME_NOT_FOUND);
    // The list is completely empty although the global word was set, so that word is not kept as
    // an entry of this list.
    EXPECT_TRUE(IsListEmpty(&State.UserConfigs));

    // Another domain and other case, but the same key BOB, so anything left under the key would be
    // handed to this user.
    PlvLogonUser Second = Logon(2, u"B", u"BOB", u"other");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &Second, NULL), STATUS_SUCCESS);
    ASSERT_EQ(AddUserConfig(&State, &Second), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x11u);
    AString Language{};
    ASSERT_EQ(UserConfig_GetAcceptLanguage(&State, &Bob, &Language), STATUS_SUCCESS);
    EXPECT_EQ(Language.Length, 0u);
    AString_Free(&Language);
    ULONG Length = 0;
    EXPECT_EQ(UserConfig_GetBlockValue(&State, &Bob, "A", NULL, NULL, &Length, NULL, 0), STATUS_OBJECT_NAME_NOT_FOUND);
    PlvFileEventData Data{};
    LONGLONG Time = 0;
    // The query repeats the arguments the event was stored with, so a miss can only mean that the
    // event itself is gone.
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 1, u"File-7", 0x1, &Data, &Time),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// SysUser_AddLogonUser takes the provider's record, which replaces the stored one, while
// SysUser_UpdateLogon takes the console's, which only completes it.
TEST_F(SysUserTest, LogonUpdatesFollowTheSender)
{
    PlvLogonUser Np = Logon(2, u"", u"bob", u"one", 77);
    EXPECT_EQ(SysUser_AddLogonUser(&State, &Np, NULL), STATUS_SUCCESS);

    // The console fills an empty domain and a new password, nothing else.
    PlvLogonUser Console = Logon(0, u"CORP", u"BOB", u"two", 99);
    SetSlot(Console.StationName, 40, u"OTHER");
    EXPECT_EQ(SysUser_UpdateLogon(&State, &Console), -1);  // domains differ, no setup yet
    PlvUserSetup* S = NewSetup(u"bob");
    SetSlot(S->WksDomain, 40, u"CORP");
    S->SidLength = 0;
    ASSERT_EQ(SysUser_SetFolders(&State, S), 0);
    EXPECT_EQ(Slot(Node(0)->Logon.Domain, 40), u"CORP");  // taken from the setup
    // Empties the domain by hand to return to the state of the first logon, except that the node
    // now has its setup. The same console record that was refused above is then accepted.
    SetSlot(Node(0)->Logon.Domain, 40, u"");
    Console = Logon(0, u"CORP", u"BOB", u"two", 99);
    EXPECT_EQ(SysUser_UpdateLogon(&State, &Console), 0);
    // This pointer is used again after the second provider logon, which rewrites the record inside
    // the same node and does not replace the node.
    PlvSysUser* N = Node(0);
    EXPECT_EQ(Slot(N->Logon.Domain, 40), u"CORP");
    EXPECT_EQ(Slot(N->Logon.Password, 40), u"two");
    EXPECT_EQ(Slot(N->Logon.UserName, 40), u"bob");
    EXPECT_EQ(Slot(N->Logon.StationName, 40), u"PLVDRIVE");
    // The console sent kind 0, logon id 99 and the name BOB; the stored kind 2, id 77 and "bob"
    // show that none of these were taken over.
    EXPECT_EQ(N->Logon.LogonKind, 2u);
    EXPECT_EQ(N->Logon.LogonId.LowPart, 77u);

    // A second provider logon replaces the record but keeps the first logon id.
    PlvLogonUser Again = Logon(2, u"CORP", u"bob", u"three", 88);
    EXPECT_EQ(SysUser_AddLogonUser(&State, &Again, NULL), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUserNodes, 1);
    EXPECT_EQ(Slot(N->Logon.Password, 40), u"three");
    // The record brought id 88, but 77 stays, so lookups by the first session go on working and a
    // lookup by 88 finds nobody.
    EXPECT_EQ(N->Logon.LogonId.LowPart, 77u);

    SysuserId Found;
    LUID Id = {77, 0};
    EXPECT_EQ(SysUser_FindByLogonId(&State, &Id, &Found), STATUS_SUCCESS);
    SysuserId Bob = Key("BOB");
    EXPECT_TRUE(UserKey_Equal(&Found, &Bob));
    Id.LowPart = 88;
    EXPECT_EQ(SysUser_FindByLogonId(&State, &Id, &Found), STATUS_INVALID_PARAMETER);

    PlvLogonUser Unknown = Logon(2, u"X", u"carol", u"", 0);
    // An update-only logon changes an existing node and never makes one, so a user without a node
    // is an error here.
    Unknown.UpdateOnly = 1;
    EXPECT_EQ(SysUser_AddLogonUser(&State, &Unknown, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(SysUser_AddLogonUser(&State, NULL, NULL), STATUS_INVALID_PARAMETER);
}

// Both nodes have the key BOB and differ only in the domain. SysUser_RemoveUserEntries takes away
// one node per call: A, which logged on second, goes and B stays.
TEST_F(SysUserTest, SameNameInTwoDomainsGivesTwoNodesAndTheLaterGoesFirst)
{
    PlvLogonUser B = Logon(2, u"B", u"bob", u"b");
    PlvLogonUser A = Logon(2, u"A", u"bob", u"a");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &B, NULL), STATUS_SUCCESS);
    ASSERT_EQ(SysUser_AddLogonUser(&State, &A, NULL), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUserNodes, 2);
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(SysUser_RemoveUserEntries(&State, &Bob), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUserNodes, 1);
    EXPECT_EQ(Slot(Node(0)->Logon.Domain, 40), u"B");
    SysuserId Nobody = Key("NOBODY");
    EXPECT_EQ(SysUser_RemoveUserEntries(&State, &Nobody), STATUS_INVALID_PARAMETER);
}

TEST_F(SysUserTest, FoldersGetTheirKernelForm)
{
    PlvLogonUser L = Logon(2, u".", u"alice", u"");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    PlvUserSetup* S = NewSetup(u"Alice");
    // With the 12-character prefix and a closing backslash this would be 213 characters, which
    // still fits the 260-character slot. The folder is nevertheless stored empty, while the call
    // succeeds and the other folders are kept.
    std::u16string Long(200, u'x');
    SetSlot(S->HomeFolder, 260, u"C:\\Users\\alice\\");
    SetSlot(S->WorkFolder, 260, Long.c_str());
    SetSlot(S->TempFolder, 260, u"C:\\Work");
    SetSlot(S->ComputerName, 40, u"PC1");
    EXPECT_EQ(SysUser_SetFolders(&State, S), 0);
    PlvSysUser* N = Node(0);
    // A backslash already at the end is not doubled, while C:\Work below gains one.
    EXPECT_EQ(Slot(N->Setup.HomeFolder, 260), u"\\DosDevices\\C:\\Users\\alice\\");
    EXPECT_EQ(Slot(N->Setup.WorkFolder, 260), u"");
    EXPECT_EQ(Slot(N->Setup.TempFolder, 260), u"\\DosDevices\\C:\\Work\\");
    EXPECT_EQ(Slot(N->Logon.Domain, 40), u"PC1");  // "." and no work-station domain

    SysuserId Alice = Key("ALICE");
    UString Path;
    AString_Init(&Path);
    EXPECT_EQ(SysUser_GetFolder(&State, &Alice, PlvUserFolder_Home, u"Cache\\Certs", &Path), 0);
    // Length counts bytes and the string is made from 2-byte characters, hence the division by 2.
    EXPECT_EQ(std::u16string(Path.Buffer, Path.Length / 2), u"\\DosDevices\\C:\\Users\\alice\\Cache\\Certs\\");
    // Path is used again without a new init, so freeing it has to leave it in a usable empty
    // state.
    AString_Free(&Path);
    EXPECT_EQ(SysUser_GetFolder(&State, &Alice, PlvUserFolder_Temp, NULL, &Path), 0);
    EXPECT_EQ(std::u16string(Path.Buffer, Path.Length / 2), u"\\DosDevices\\C:\\Work\\");
    // An unknown folder kind and a user without a node both give -1.
    EXPECT_EQ(SysUser_GetFolder(&State, &Alice, 3, NULL, &Path), -1);
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(SysUser_GetFolder(&State, &Bob, 0, NULL, &Path), -1);
    AString_Free(&Path);

    PlvUserSetup* Empty = NewSetup(u"alice");
    EXPECT_EQ(SysUser_SetFolders(&State, Empty), 0);
    // An empty folder becomes the bare prefix, unlike one that is too long, which becomes an empty
    // string. The earlier folders are overwritten, since each setup replaces the whole set.
    EXPECT_EQ(Slot(N->Setup.HomeFolder, 260), u"\\DosDevices\\");
    PlvUserSetup* Other = NewSetup(u"bob");
    EXPECT_EQ(SysUser_SetFolders(&State, Other), -1);
}

// A connection is matched by the SID that a setup put into a node. Until a setup brings one, no
// connection belongs to the user.
TEST_F(SysUserTest, ConnectionsAreMatchedByKnownSidsOnly)
{
    PlvLogonUser L = Logon(2, u"", u"alice", u"");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    std::vector<UCHAR> Alice = UserSid(1000), Stranger = UserSid(2000);
    SysuserId K;
    // A single logged-on user does not make an unknown SID hers.
    EXPECT_EQ(SysUser_GetForConnection(&State, Stranger.data(), (ULONG)Stranger.size(), &K), STATUS_INVALID_PARAMETER);

    PlvUserSetup* S = NewSetup(u"alice");
    S->SidLength = (ULONG)Alice.size();
    memcpy(S->Sid, Alice.data(), Alice.size());
    ASSERT_EQ(SysUser_SetFolders(&State, S), 0);
    EXPECT_EQ(SysUser_GetForConnection(&State, Alice.data(), (ULONG)Alice.size(), &K), STATUS_SUCCESS);
    SysuserId Expected = Key("ALICE");
    EXPECT_TRUE(UserKey_Equal(&K, &Expected));
    EXPECT_EQ(SysUser_GetForConnection(&State, Stranger.data(), (ULONG)Stranger.size(), &K), STATUS_INVALID_PARAMETER);
    // The same SID without its last sub-authority, 24 of 28 bytes. A matching beginning is not
    // enough; the lengths must agree too.
    EXPECT_EQ(SysUser_GetForConnection(&State, Alice.data(), (ULONG)Alice.size() - 4, &K), STATUS_INVALID_PARAMETER);
}

// What the directory cache was asked to drop, and what still stood then.
struct DirectoryCacheDrops {
    // The three vectors grow together, so one index describes one drop. The object outlives a test
    // and has to be reset before use.
    std::vector<std::string> Keys;
    std::vector<ULONG> MapsLeft;
    std::vector<bool> NodeLeft;
} Drops;

// Stands in for the directory cache and looks at the live state during the call. That is how the
// test can tell which steps of the unregistering have not happened yet.
NTSTATUS RecordDirectoryCacheDrop(PlvDeviceState* State, const SysuserId* Key)
{
    // Takes the full key including its zero bytes, so the expected value must be built with the
    // same full length.
    Drops.Keys.push_back(std::string(Key->Name, sizeof Key->Name));
    Drops.MapsLeft.push_back(ServerMap_Count(State));
    Drops.NodeLeft.push_back(!IsListEmpty(&State->SysUsers));
    return STATUS_SUCCESS;
}

// Unregistering drops, whatever its result, the directory cache, then the
// server maps, then the node of the user.
TEST_F(SysUserTest, UnregisterDropsTheUsersCacheAndServerMaps)
{
    Drops = {};
    // The hook table is shared by the whole program. It is cleared again at the end of the test,
    // or later tests would call this recorder too.
    PlvDirectoryCacheHooks.RemoveUser = RecordDirectoryCacheDrop;
    PlvLogonUser L = Logon(2, u"A", u"bob", u"pw");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    PlvServerMap* Map = (PlvServerMap*)calloc(1, sizeof(PlvServerMap));
    SetSlot(Map->ServerName, 56, u"srv");
    Map->SysuserId = Key("BOB");
    ULONG Result = 0;
    // The block stays with the test, which frees it at the end even though the added map has been
    // dropped by then.
    ASSERT_EQ(ServerMap_Add(&State, FALSE, Map, 0, &Result), STATUS_SUCCESS);
    ASSERT_EQ(ServerMap_Count(&State), 1u);
    PlvRegUserRequest R = {1, Key("BOB")};
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_SUCCESS);
    EXPECT_TRUE(Drops.Keys.empty());  // registering drops nothing
    R.Flags = 2;
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_SUCCESS);
    EXPECT_EQ(ServerMap_Count(&State), 0u);
    EXPECT_TRUE(IsListEmpty(&State.SysUsers));
    ASSERT_EQ(Drops.Keys.size(), 1u);
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(Drops.Keys[0], std::string(Bob.Name, sizeof Bob.Name));
    // One map and the node were still there when the cache was asked, so the cache comes first.
    // Dropping the node first would show as false in NodeLeft.
    EXPECT_EQ(Drops.MapsLeft[0], 1u);
    EXPECT_TRUE(Drops.NodeLeft[0]);
    // An unknown user is dropped all the same.
    EXPECT_EQ(SysUser_Register(&State, &R), STATUS_INVALID_PARAMETER);
    // The user has no node any more, which gives STATUS_INVALID_PARAMETER; a node that exists but
    // is not registered gives STATUS_NO_SUCH_USER. The cache is asked in this case too, hence the
    // second entry.
    EXPECT_EQ(Drops.Keys.size(), 2u);
    PlvDirectoryCacheHooks = {};
    // Without a cache there is nothing to drop.
    EXPECT_EQ(PlvDirectoryCache_RemoveUser(&State, &Bob), STATUS_SUCCESS);
    free(Map);
}

// SysUser_FindForMap finds the node for a map's web login and hands the map's password to it, but
// only while the node has none. Realm and user name match here although their case differs from
// the node's.
TEST_F(SysUserTest, MapLoginGivesTheNodeItsWebPassword)
{
    PlvLogonUser L = Logon(2, u"realm", u"bob", u"");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    PlvServerMap* Map = (PlvServerMap*)calloc(1, sizeof(PlvServerMap));
    Map->SysuserId = Key("BOB");
    SetSlot(Map->WwwAuthRealm, 40, u"REALM");
    SetSlot(Map->WwwAuthUserName, 40, u"Bob");
    SetSlot(Map->WwwAuthPassword, 40, u"web");
    EXPECT_EQ(SysUser_FindForMap(&State, Map), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Node(0)->Logon.Password, 40), u"web");
    SetSlot(Map->WwwAuthPassword, 40, u"other");
    EXPECT_EQ(SysUser_FindForMap(&State, Map), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Node(0)->Logon.Password, 40), u"web");  // has one already
    // Realm and user name still describe bob's node, so the changed key alone is what makes the
    // lookup fail.
    Map->SysuserId = Key("CAROL");
    EXPECT_EQ(SysUser_FindForMap(&State, Map), STATUS_NO_SUCH_FILE);
    free(Map);
}

// A refused logon writes an event just as a successful one does, and the two differ in the status
// and in the fields that go with it.
TEST_F(SysUserTest, LogonWritesItsIoControlEvent)
{
    PlvEventLogOptions = EVENTLOG_SYSTEM_LOG;
    // An arbitrary value that must come back in the UniqueErrorValue field of both events.
    PlvSequentialWriteOptions = 0x71;
    PlvLogonUser L = Logon(2, u"CORP", u"bob", u"pw");
    EXPECT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    PlvLogonUser U = Logon(2, u"CORP", u"carol", u"");
    U.UpdateOnly = 1;
    EXPECT_EQ(SysUser_AddLogonUser(&State, &U, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(NtTest_ErrorLogCount(), 2u);
    struct Expected {
        NTSTATUS Status;
        UCHAR Major, Retry;
        ULONG Sequence;
    };
    const Expected Events[] = {{STATUS_SUCCESS, 0, 1, 0}, {STATUS_OBJECT_NAME_NOT_FOUND, 4, 0xFF, 0xFFFFFFFF}};
    for (ULONG i = 0; i < 2; i++) {
        UCHAR Packet[256];
        // Packet is not initialized, so the length is asserted before any field is read from it.
        ASSERT_GT(NtTest_ErrorLogEntry(i, Packet, sizeof Packet), sizeof(IO_ERROR_LOG_PACKET) - 4);
        const IO_ERROR_LOG_PACKET* P = (const IO_ERROR_LOG_PACKET*)Packet;
        EXPECT_EQ(P->ErrorCode, (NTSTATUS)0x402A001B);
        EXPECT_EQ(P->UniqueErrorValue, 0x71u);
        EXPECT_EQ(P->FinalStatus, Events[i].Status);
        EXPECT_EQ(P->MajorFunctionCode, Events[i].Major);
        EXPECT_EQ(P->RetryCount, Events[i].Retry);
        EXPECT_EQ(P->SequenceNumber, Events[i].Sequence);
        EXPECT_EQ(P->IoControlCode, 0x14A370u);
        EXPECT_EQ(P->NumberOfStrings, 1);
    }
}

TEST_F(SysUserTest, DriveLetterBeforeTheColon)
{
    struct Case {
        const char16_t* Text;
        WCHAR Letter;
    };
    // Only the character directly before the colon counts, so "AB:" gives B. A lower-case letter
    // gives the character '0', which is not the same as the value 0 for a text with no colon or
    // with nothing before it.
    const Case Cases[] = {{u"X:\\dir", u'X'}, {u"x:\\dir", u'0'}, {u"\\dir", 0}, {u":\\dir", 0}, {u"AB:", u'B'}};
    for (const Case& c : Cases) {
        UNICODE_STRING U;
        // The string is not copied: U points into the table's literal, which lives long enough.
        RtlInitUnicodeString(&U, c.Text);
        EXPECT_EQ(UniStr_DriveLetterOf(&U), c.Letter);
    }
}

// The control codes add to the SysUser functions a check of the caller against the name, logon
// session and SID in the buffer, and a strict check of the buffer length.
TEST_F(SysUserTest, ControlCodesActForTheCallerOnly)
{
    PlvCaller Alice = Caller(1000, "alice", 0x500);
    PlvCaller Bob = Caller(1001, "bob", 0x600);
    PlvCaller Sys = System();
    SysuserId AliceKey = Key("ALICE");
    EXPECT_TRUE(UserKey_Equal(&Alice.Key, &AliceKey));
    EXPECT_FALSE(Alice.IsSystem);
    EXPECT_TRUE(Sys.IsSystem);

    PlvLogonUser L = Logon(0, u"", u"alice", u"pw", 0x500);
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Bob, &L, sizeof L), STATUS_ACCESS_DENIED);
    // One byte short is refused; the registration request further down is refused for one byte too
    // many. These records must have exactly their size.
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Alice, &L, sizeof L - 1), STATUS_INVALID_PARAMETER);
    L.LogonId.LowPart = 0x600;  // bob's logon session
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Alice, &L, sizeof L), STATUS_ACCESS_DENIED);
    L.LogonId.LowPart = 0x500;
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Alice, &L, sizeof L), STATUS_SUCCESS);
    PlvLogonUser B = Logon(0, u"", u"bob", u"", 0x600);
    // The system account may log on any user, so the caller's name and session are not compared
    // for it.
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Sys, &B, sizeof B), STATUS_SUCCESS);
    // Bob's own logon in that session takes over the node the system made.
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Bob, &B, sizeof B), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUserNodes, 2);
    ULONG Word;
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &AliceKey, &Word), STATUS_SUCCESS);  // configuration added

    // A slot without its NUL is cut at the slot.
    PlvLogonUser Full = Logon(0, u"", u"alice", u"", 0);
    // Fills all 40 characters and leaves no terminator. The stored password has 39, the last place
    // being kept for the NUL. The zero logon id of this record is accepted, unlike bob's id above.
    for (WCHAR& c : Full.Password)
        c = u'p';
    EXPECT_EQ(PlvIoctl_MsLogin(&State, &Alice, &Full, sizeof Full), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Node(0)->Logon.Password, 40), std::u16string(39, u'p'));

    PlvRegUserRequest R = {1, Key("ALICE")};
    EXPECT_EQ(PlvIoctl_RegUser(&State, &Bob, &R, sizeof R), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_RegUser(&State, &Alice, &R, sizeof R + 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_RegUser(&State, &Alice, &R, sizeof R), STATUS_SUCCESS);
    EXPECT_EQ(State.SysUsersRegistered, 1);

    // A setup block is the fixed part followed by only as many SID bytes as SidLength says, here
    // 28, so its size varies with the SID.
    std::vector<UCHAR> Block(PLV_USER_SETUP_FIXED + 28);
    PlvUserSetup* S = NewSetup(u"alice");
    SetSlot(S->HomeFolder, 260, u"C:\\A");
    S->SidLength = 28;
    memcpy(S->Sid, Alice.Sid, 28);
    memcpy(Block.data(), S, Block.size());
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Bob, Block.data(), (ULONG)Block.size()), STATUS_ACCESS_DENIED);
    // SidLength in the block says 28, so the fixed part alone and a block one byte short are both
    // refused: the stated SID must lie inside the buffer.
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Alice, Block.data(), PLV_USER_SETUP_FIXED), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Alice, Block.data(), (ULONG)Block.size() - 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Alice, Block.data(), (ULONG)Block.size()), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Node(0)->Setup.HomeFolder, 260), u"\\DosDevices\\C:\\A\\");

    // Bob cannot claim alice's SID for his own node, the system account can.
    PlvUserSetup* BobSetup = NewSetup(u"bob");
    BobSetup->SidLength = 28;
    memcpy(BobSetup->Sid, Alice.Sid, 28);
    memcpy(Block.data(), BobSetup, Block.size());
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Bob, Block.data(), (ULONG)Block.size()), STATUS_ACCESS_DENIED);
    memcpy(BobSetup->Sid, Bob.Sid, 28);
    memcpy(Block.data(), BobSetup, Block.size());
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Bob, Block.data(), (ULONG)Block.size()), STATUS_SUCCESS);
    PlvUserSetup* Carol = NewSetup(u"carol");
    memcpy(Block.data(), Carol, Block.size());
    // The system account passes the access check, so what remains is that carol never logged on
    // and has no node.
    EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Sys, Block.data(), (ULONG)Block.size()), STATUS_NOT_FOUND);

    SysuserId K;
    // The setup bob sent with his own SID is what lets his connection be found now.
    EXPECT_EQ(SysUser_GetForConnection(&State, Bob.Sid, Bob.SidLength, &K), STATUS_SUCCESS);
    EXPECT_TRUE(UserKey_Equal(&K, &Bob.Key));
}

// Names that differ only outside code page 850 give one key, and so does
// one name in two domains: the first to log on holds the key, and the other
// reaches none of its records, whether they live in the node or are keyed
// by the key alone.
TEST_F(SysUserTest, UsersWhoseNamesGiveOneKeyNeverReachEachOther)
{
    struct Case {
        const char* Name;
        const char* FirstUtf8;
        const char16_t* First;
        const char16_t* FirstDomain;
        const char* SecondUtf8;
        const char16_t* Second;
        const char16_t* SecondDomain;
    };
    // The two non-ASCII names differ only in a letter code page 850 does not have, so both give
    // the same key. The UTF-8 literals are split because a following b would be read as part of
    // the hex escape.
    const Case Cases[] = {
        {"names outside the code page", "b\xc5\xa1" "b", u"b\u0161b", u"HOME", "b\xc5\xbe" "b", u"b\u017eb", u"HOME"},
        {"one name in two domains", "bob", u"bob", u"ONE", "bob", u"bob", u"TWO"},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one device state, so whatever the previous case left must go before the
        // next first logon.
        SysUser_FreeAll(&State);
        ServerMap_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        // The declarators run from left to right, so the system identity is current again when
        // System captures it.
        PlvCaller First = Caller(1000, c.FirstUtf8, 0x500), Second = Caller(1001, c.SecondUtf8, 0x600), Sys = System();
        // Without equal keys the refusals below would prove nothing, so the case stops here.
        ASSERT_TRUE(UserKey_Equal(&First.Key, &Second.Key));
        PlvLogonUser A = Logon(0, c.FirstDomain, c.First, u"first-pw", 0x500);
        PlvLogonUser B = Logon(0, c.SecondDomain, c.Second, u"second-pw", 0x600);
        ASSERT_EQ(PlvIoctl_MsLogin(&State, &First, &A, sizeof A), STATUS_SUCCESS);

        // The second registration of the key is refused and changes nothing.
        EXPECT_EQ(PlvIoctl_MsLogin(&State, &Second, &B, sizeof B), STATUS_ACCESS_DENIED);
        EXPECT_EQ(State.SysUserNodes, 1);
        EXPECT_EQ(Slot(Node(0)->Logon.Password, 40), u"first-pw");
        PlvRegUserRequest R = {PLV_REGUSER_REGISTER, First.Key};
        // The key in the request equals the second caller's own key. He is still refused, because
        // the node behind it belongs to the first.
        EXPECT_EQ(PlvIoctl_RegUser(&State, &Second, &R, sizeof R), STATUS_ACCESS_DENIED);
        EXPECT_EQ(State.SysUsersRegistered, 0);
        EXPECT_EQ(PlvIoctl_RegUser(&State, &First, &R, sizeof R), STATUS_SUCCESS);

        // The second user's setup block, with his own SID, reaches the node
        // neither for its folders nor for the connections it would match.
        PlvUserSetup* S = NewSetup(c.Second);
        SetSlot(S->HomeFolder, 260, u"C:\\Second");
        S->SidLength = Second.SidLength;
        memcpy(S->Sid, Second.Sid, Second.SidLength);
        std::vector<UCHAR> Block(PLV_USER_SETUP_FIXED + Second.SidLength);
        memcpy(Block.data(), S, Block.size());
        EXPECT_EQ(PlvIoctl_SetUserSetup(&State, &Second, Block.data(), (ULONG)Block.size()), STATUS_ACCESS_DENIED);
        EXPECT_EQ(Slot(Node(0)->Setup.HomeFolder, 260), u"");
        SysuserId Found;
        // The SID in the refused block was not stored, so a connection from the second user finds
        // no node, not even the first user's.
        EXPECT_EQ(SysUser_GetForConnection(&State, Second.Sid, Second.SidLength, &Found), STATUS_INVALID_PARAMETER);

        // Records keyed by the key alone: server maps and the flag word.
        PlvServerMap Map;
        memset(&Map, 0, sizeof Map);
        SetSlot(Map.ServerName, 56, u"docs");
        SetSlot(Map.ServerAddress, 128, u"https://elsewhere.example/");
        Map.SysuserId = First.Key;
        ULONG Result = 0, Information = 0, Word = 0, Written = 0;
        EXPECT_EQ(PlvIoctl_AddMap(&State, &Second, &Map, sizeof Map, &Result, sizeof Result, &Information),
                  STATUS_ACCESS_DENIED);
        EXPECT_EQ(ServerMap_Count(&State), 0u);
        EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &Second, &First.Key, &Word, sizeof Word, &Written), STATUS_ACCESS_DENIED);
        // The very record that was refused for the second user is accepted for the first, so the
        // refusal was about the caller and not the contents.
        EXPECT_EQ(PlvIoctl_AddMap(&State, &First, &Map, sizeof Map, &Result, sizeof Result, &Information), STATUS_SUCCESS);
        EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &First, &First.Key, &Word, sizeof Word, &Written), STATUS_SUCCESS);

        // The system account still announces the second account; the key
        // then has two holders and neither user acts for it alone.
        EXPECT_TRUE(PlvCaller_MayActFor(&State, &Sys, &First.Key));
        // The record differs from the first node in name or domain, so it makes a second node
        // under the same key instead of changing the first.
        EXPECT_EQ(PlvIoctl_MsLogin(&State, &Sys, &B, sizeof B), STATUS_SUCCESS);
        EXPECT_EQ(State.SysUserNodes, 2);
        EXPECT_FALSE(PlvCaller_MayActFor(&State, &First, &First.Key));
        EXPECT_FALSE(PlvCaller_MayActFor(&State, &Second, &First.Key));
        // The announced node names his account and session, which would do if he were alone, but
        // the key now has another holder as well.
        EXPECT_EQ(PlvIoctl_MsLogin(&State, &Second, &B, sizeof B), STATUS_ACCESS_DENIED);
    }
}

// A node the system announced becomes a user's through his own logon: only
// the account it names takes it over, from its own logon session or when
// the system gave none.
TEST_F(SysUserTest, OwnLogonTakesOverWhatTheSystemAnnounced)
{
    struct Case {
        const char* Name;
        const char16_t* Announced;
        ULONG AnnouncedSession;
        const char* CallerUtf8;
        const char16_t* CallerName;
        const char16_t* Domain;
        ULONG CallerSession;
        NTSTATUS Status;
    };
    // Announced session 0 matches any session, so 0x700 is accepted in the second row, while 0x600
    // against 0x700 is refused in the third. The last row announces no session either, so only the
    // differing name can cause its refusal.
    const Case Cases[] = {
        {"the account in its session", u"bob", 0x600, "bob", u"bob", u"CORP", 0x600, STATUS_SUCCESS},
        {"the account, no session announced", u"bob", 0, "bob", u"bob", u"CORP", 0x700, STATUS_SUCCESS},
        {"the account from another session", u"bob", 0x600, "bob", u"bob", u"CORP", 0x700, STATUS_ACCESS_DENIED},
        {"the name in another domain", u"bob", 0x600, "bob", u"bob", u"HOME", 0x600, STATUS_ACCESS_DENIED},
        {"another name of the key", u"b\u017eb", 0, "b\xc5\xa1" "b", u"b\u0161b", u"CORP", 0x600, STATUS_ACCESS_DENIED},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        SysUser_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        PlvLogonUser Announced = Logon(2, u"CORP", c.Announced, u"pw", c.AnnouncedSession);
        // Goes past the control code with no caller, so the node has no owner SID yet.
        ASSERT_EQ(SysUser_AddLogonUser(&State, &Announced, NULL), STATUS_SUCCESS);
        PlvCaller User = Caller(1000, c.CallerUtf8, c.CallerSession);
        // The caller's key matches the node, but an announced node gives him no rights until his
        // own logon has claimed it.
        EXPECT_FALSE(PlvCaller_MayActFor(&State, &User, &User.Key));
        PlvLogonUser Own = Logon(0, c.Domain, c.CallerName, u"", c.CallerSession);
        EXPECT_EQ(PlvIoctl_MsLogin(&State, &User, &Own, sizeof Own), c.Status);
        // Taking over reuses the announced node, and a refused logon adds none, so the count is 1
        // either way.
        EXPECT_EQ(State.SysUserNodes, 1);
        EXPECT_EQ(PlvCaller_MayActFor(&State, &User, &User.Key) != FALSE, c.Status == STATUS_SUCCESS);
        // The owner SID is written only on success; after a refusal the node still has none and
        // can be claimed later.
        EXPECT_EQ(Node(0)->OwnerSidLength, c.Status == STATUS_SUCCESS ? User.SidLength : 0u);
    }
}

// The session's SID picks the node before the map's owner does.
TEST_F(SysUserTest, FolderOfAMapSessionBySidOrByOwner)
{
    // The two users get different work folders, and only alice's node gets a SID, so the path that
    // comes back tells which node was chosen.
    PlvLogonUser A = Logon(2, u".", u"alice", u"");
    PlvLogonUser B = Logon(2, u".", u"bob", u"");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &A, NULL), STATUS_SUCCESS);
    ASSERT_EQ(SysUser_AddLogonUser(&State, &B, NULL), STATUS_SUCCESS);
    PlvUserSetup* S = NewSetup(u"alice");
    SetSlot(S->WorkFolder, 260, u"C:\\A\\");
    S->SidLength = 12;
    // Not a well-formed SID, only a pattern of 12 equal bytes; matching depends on length and
    // content alone.
    memset(S->Sid, 0xA1, 12);
    ASSERT_GE(SysUser_SetFolders(&State, S), 0);
    S = NewSetup(u"bob");
    SetSlot(S->WorkFolder, 260, u"C:\\B\\");
    ASSERT_GE(SysUser_SetFolders(&State, S), 0);

    PlvServerMap Map;
    memset(&Map, 0, sizeof Map);
    Map.SysuserId = Key("BOB");
    PlvMapSession Session;
    memset(&Session, 0, sizeof Session);
    UString Path;
    AString_Init(&Path);
    // The session has neither a SID nor a map yet, so there is nothing to choose a node by. A
    // missing session gives -1 in the same way.
    EXPECT_EQ(SysUser_GetFolderForMap(&State, &Session, PlvUserFolder_Work, NULL, &Path), -1);
    EXPECT_EQ(SysUser_GetFolderForMap(&State, NULL, PlvUserFolder_Work, NULL, &Path), -1);
    Session.ServerMap = &Map;
    EXPECT_EQ(SysUser_GetFolderForMap(&State, &Session, 3, NULL, &Path), -1);
    // SidLength is still 0, so the map's owner BOB decides and the folder is bob's.
    ASSERT_GE(SysUser_GetFolderForMap(&State, &Session, PlvUserFolder_Work, u"WorkFiles", &Path), 0);
    EXPECT_EQ(std::u16string(Path.Buffer, Path.Length / 2), u"\\DosDevices\\C:\\B\\WorkFiles\\");
    AString_Free(&Path);

    // The map still belongs to BOB, but the session now carries alice's SID and gets alice's
    // folder.
    Session.SidLength = 12;
    memset(Session.Sid, 0xA1, 12);
    ASSERT_GE(SysUser_GetFolderForMap(&State, &Session, PlvUserFolder_Work, NULL, &Path), 0);
    EXPECT_EQ(std::u16string(Path.Buffer, Path.Length / 2), u"\\DosDevices\\C:\\A\\");
    AString_Free(&Path);
    // A SID nobody carries does not fall back to the owner.
    Session.Sid[11] = 0;
    EXPECT_EQ(SysUser_GetFolderForMap(&State, &Session, PlvUserFolder_Work, NULL, &Path), -1);
    // One byte more than the array can hold. Such a length gives -1, as a match over it would read
    // past the SID.
    Session.SidLength = sizeof Session.Sid + 1;
    EXPECT_EQ(SysUser_GetFolderForMap(&State, &Session, PlvUserFolder_Work, NULL, &Path), -1);
    AString_Free(&Path);
}

}  // namespace
