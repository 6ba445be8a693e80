/*
 * Exercises the driver's table of server maps in a PlvDeviceState: storing, merging, updating and
 * removing records, finding them by name, handle or connection, and keeping one user's maps from
 * another. A test usually builds a record with Map, stores it with Add and reads a copy back with
 * At, which goes by table position. The owner's key in a record decides who sees it, and an empty
 * key marks a shared map. The ServerMap functions take that key at its word; the PlvIoctl
 * functions are given a PlvCaller and refuse callers who name another owner.
 */
#include "devstate.h"
#include "pool.h"
#include "mapsession.h"
#include "servermap.h"
#include "sysuser.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace {

// Clears the whole field before copying, so nothing of an older text stays behind the new one. A
// text that fills the field is stored without a terminator, which Get allows for.
template <size_t N>
void Set(WCHAR (&Field)[N], const char16_t* Text)
{
    memset(Field, 0, sizeof(Field));
    for (size_t I = 0; Text[I] != 0 && I < N; I++)
        Field[I] = Text[I];
}

// Stops at the terminator or at the end of the field, so a field filled to its last character is
// still read within its bounds.
template <size_t N>
std::u16string Get(const WCHAR (&Field)[N])
{
    size_t Count = 0;
    while (Count < N && Field[Count] != 0)
        Count++;
    return std::u16string(Field, Count);
}

// The zeroed key and the limit of one less than the field keep the name terminated. An empty name
// gives the key of a map without owner.
SysuserId Key(const char* Name)
{
    SysuserId K{};
    strncpy(K.Name, Name, sizeof(K.Name) - 1);
    return K;
}

// A record starts with the same address, user jdoe and password secret, an empty domain and no
// flags. Two default records therefore differ only in name, owner and handle, and merging a
// default record also brings in a password.
PlvServerMap Map(const char16_t* Server, const char* Owner, ULONG Handle = 0)
{
    PlvServerMap M{};
    Set(M.ServerName, Server);
    Set(M.ServerAddress, u"https://lv.example.com/lv");
    Set(M.UserName, u"jdoe");
    Set(M.Password, u"secret");
    M.SysuserId = Key(Owner);
    M.Handle = Handle;
    return M;
}

// Points at Text without copying it, so the text has to outlive the result.
UNICODE_STRING View(const char16_t* Text)
{
    UNICODE_STRING S;
    RtlInitUnicodeString(&S, Text);
    return S;
}

// Length counts bytes, hence the division by two.
std::u16string Str(PCUNICODE_STRING S)
{
    return std::u16string(S->Buffer, S->Length / 2);
}

// Holds a fresh device state for each test. TearDown empties it of the maps and of the users that
// User announces, before the base class finishes.
class ServerMapTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        ServerMap_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // Returns the packed result of ServerMap_Add: the number of maps in the high word and the
    // position of the record in the low word. 0x20001 means two maps with the record at position
    // 1; a low word of 0xFFFF means that the record has no position.
    ULONG Add(const PlvServerMap& M, ULONG Flags = SERVERMAP_UPDATE_MERGE)
    {
        ULONG Result = 0;
        EXPECT_EQ(ServerMap_Add(&State, TRUE, &M, Flags, &Result), STATUS_SUCCESS);
        return Result;
    }
    // The empty user name lifts the owner filter, so Position counts through the whole table. The
    // result is a copy, so a test calls At again after each change.
    PlvServerMap At(ULONG Position)
    {
        PlvServerMap Out{};
        ULONG Bytes = 0;
        ServerMap_Enumerate(&State, Position, TRUE, "", &Out, sizeof(Out), &Bytes, TRUE);
        EXPECT_EQ(Bytes, sizeof(Out));
        return Out;
    }
    // A user who announced his own logon, and so holds his key.
    PlvCaller User(ULONG Uid, const char* Name)
    {
        // The identity is switched only for the capture and set back at once; from then on the
        // test acts for this user by passing the PlvCaller.
        NtTest_SetCallerIdentity(Uid, Name, 0);
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        NtTest_SetCallerSystem();
        PlvLogonUser L{};
        // Widening character by character suffices for the plain ASCII names used here, and the
        // zeroed record supplies the terminator.
        for (ULONG I = 0; Name[I] != 0; I++)
            L.UserName[I] = (WCHAR)Name[I];
        EXPECT_EQ(SysUser_AddLogonUser(&State, &L, &C), STATUS_SUCCESS);
        return C;
    }
    PlvDeviceState State{};
};

// Pins the byte layout, since these records pass through the ioctl functions as raw buffers and a
// moved field would be misread by a caller built with the old layout. Each text field gets its own
// letter, so a swap of two fields shows up as well.
TEST_F(ServerMapTest, RecordLayoutInBytes)
{
    PlvServerMap M{};
    Set(M.ServerName, u"S");
    Set(M.ProxyAddress, u"P");
    Set(M.ServerAddress, u"A");
    Set(M.Domain, u"D");
    Set(M.UserName, u"U");
    Set(M.Password, u"W");
    Set(M.WwwAuthRealm, u"r");
    Set(M.WwwAuthDomain, u"d");
    Set(M.WwwAuthUserName, u"u");
    Set(M.WwwAuthPassword, u"w");
    M.StateFlags = 0x11223344;
    M.AccessFlags = 0x55667788;
    M.Handle = 0x01020304;
    M.SpecialCollectionId = 0x0A0B0C0D;
    M.SysuserId = Key("ALICE");
    M.StateTime = 0x0102030405060708LL;
    M.ServerVersion = 0x60500;
    M.TlsVersion = 0x303;
    M.DriveLetter = u'X';
    const unsigned char* B = reinterpret_cast<const unsigned char*>(&M);
    // Numbers are little-endian: StateFlags 0x11223344 has 0x44 at 1184 and 0x11 at 1187.
    // ProxyAddress begins at 112, which leaves ServerName at most 56 characters. The zero at 1205
    // is the terminator behind the five letters of ALICE, whose key starts at 1200.
    struct Byte {
        size_t Offset;
        unsigned char Value;
    } Bytes[] = {
        {0, 'S'},     {1, 0},       {112, 'P'},   {368, 'A'},  {624, 'D'},   {704, 'U'},  {784, 'W'},
        {864, 'r'},   {944, 'd'},   {1024, 'u'},  {1104, 'w'}, {1184, 0x44}, {1187, 0x11}, {1188, 0x88},
        {1192, 0x04}, {1195, 0x01}, {1196, 0x0D}, {1200, 'A'}, {1204, 'E'},  {1205, 0},   {1232, 0x08},
        {1239, 0x01}, {1240, 0x00}, {1241, 0x05}, {1242, 0x06}, {1244, 0x03}, {1245, 0x03}, {1246, 'X'},
        {1247, 0},
    };
    for (const Byte& X : Bytes) {
        SCOPED_TRACE(X.Offset);
        EXPECT_EQ(B[X.Offset], X.Value);
    }
    // The fixed part of the selector is the key, the start position at 32, the flags at 36 and the
    // handle at 40. Name begins at 44 and may run on past the end of the structure, so its offset
    // matters to whoever sizes the buffer.
    PlvMapSelector S{};
    S.SysuserId = Key("BOB");
    S.StartPosition = 0x0102;
    S.LookupFlags = 0x11;
    S.Handle = 0x0A0B0C0D;
    S.Name[0] = u'n';
    const unsigned char* SB = reinterpret_cast<const unsigned char*>(&S);
    EXPECT_EQ(SB[0], 'B');
    EXPECT_EQ(SB[32], 0x02);
    EXPECT_EQ(SB[33], 0x01);
    EXPECT_EQ(SB[36], 0x11);
    EXPECT_EQ(SB[40], 0x0D);
    EXPECT_EQ(SB[44], 'n');
}

TEST_F(ServerMapTest, AddMergesTheSameMapOfTheSameOwner)
{
    // The first add gives count 1 at position 0, the second count 2 at position 1.
    EXPECT_EQ(Add(Map(u"srv", "ALICE", 1)), 0x10000u);
    EXPECT_EQ(Add(Map(u"other", "ALICE", 2)), 0x20001u);
    // Same name (any case) and owner: merged, same position, current count.
    EXPECT_EQ(Add(Map(u"SRV", "ALICE", 1)), 0x20000u);
    // Another user's map of the same name is a separate map.
    EXPECT_EQ(Add(Map(u"srv", "BOB", 1)), 0x30002u);
    EXPECT_EQ(ServerMap_Count(&State), 3u);
    // A stored map without owner matches the records of every user.
    EXPECT_EQ(Add(Map(u"shared", "")), 0x40003u);
    // The key CAROL does not make a new map: the shared one at position 3 takes the record, and
    // the count stays 4.
    EXPECT_EQ(Add(Map(u"shared", "CAROL")), 0x40003u);
    EXPECT_EQ(Add(Map(u"shared", "ALICE")), 0x40003u);
    EXPECT_EQ(ServerMap_Count(&State), 4u);

    // Update-only kinds never add.
    ULONG Result = 0;
    PlvServerMap Missing = Map(u"missing", "ALICE");
    ASSERT_EQ(ServerMap_Add(&State, TRUE, &Missing, SERVERMAP_UPDATE_STATE, &Result), STATUS_SUCCESS);
    // Count 4 with position 0xFFFF: no map matched and none was added, yet the call succeeds. A
    // caller has to look at the low word to notice.
    EXPECT_EQ(Result, 0x4FFFFu);
    ASSERT_EQ(ServerMap_Add(&State, TRUE, &Missing, SERVERMAP_UPDATE_TLS, &Result), STATUS_SUCCESS);
    EXPECT_EQ(Result, 0x4FFFFu);
    PlvServerMap Known = Map(u"other", "ALICE");
    ASSERT_EQ(ServerMap_Add(&State, TRUE, &Known, SERVERMAP_UPDATE_ACCESS, &Result), STATUS_SUCCESS);
    EXPECT_EQ(Result, 0x40001u);
    EXPECT_EQ(ServerMap_Count(&State), 4u);

    // New maps can lose their passwords.
    PlvServerMap New = Map(u"new", "ALICE");
    Set(New.WwwAuthPassword, u"web");
    // Bits 0x1 and 0x2 are those that keep the stored passwords in an update. A new map has no
    // stored ones to keep, so both fields end up empty although the record brought them.
    ASSERT_EQ(ServerMap_Add(&State, TRUE, &New, 0x3, &Result), STATUS_SUCCESS);
    EXPECT_EQ(Result, 0x50004u);
    EXPECT_EQ(Get(At(4).Password), u"");
    EXPECT_EQ(Get(At(4).WwwAuthPassword), u"");

    // With allocation made to fail, the add must leave the table as it was, so the count is still
    // 5 afterwards. The failure is switched off again before other calls need memory.
    NtTest_FailAllocations(1);
    PlvServerMap Fresh = Map(u"fresh", "ALICE");
    EXPECT_EQ(ServerMap_Add(&State, TRUE, &Fresh, SERVERMAP_UPDATE_MERGE, &Result), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(ServerMap_Count(&State), 5u);
    EXPECT_EQ(ServerMap_Add(&State, TRUE, NULL, 0, &Result), STATUS_INVALID_PARAMETER);
}

TEST_F(ServerMapTest, MergeTakesTheUserFieldsAndKeepsTheDriverBits)
{
    PlvServerMap Stored = Map(u"srv", "ALICE", 7);
    // Of these only 0x1 outlives the merge; 0x400, 0x2000 and 0x20000000 show that stored state
    // bits can be dropped by it.
    Stored.StateFlags = 0x1 | 0x400 | 0x2000 | 0x20000000;
    Stored.AccessFlags = 0x80000000 | 0x40000000 | 0x1000000 | 0x1;
    Stored.SpecialCollectionId = 11;
    Stored.DriveLetter = u'P';
    Add(Stored, 0);

    PlvServerMap R = Map(u"srv", "ALICE", 0);
    Set(R.ServerAddress, u"https://new/lv");
    Set(R.Domain, u"Corp");
    Set(R.WwwAuthRealm, u"realm");
    R.StateFlags = 0x8000 | 0x40;
    R.AccessFlags = 0x33FF | 0x1000000;
    // A zero here, like the zero handle above, does not overwrite anything, so the stored 11 and 7
    // remain.
    R.SpecialCollectionId = 0;
    Add(R);
    PlvServerMap M = At(0);
    // The two top bits come from the stored map and the low part from the record. Bit 0x1000000
    // was set on both sides and is still gone, so a merge takes it from neither.
    EXPECT_EQ(M.AccessFlags, 0xC0000000u | 0x33FF);
    // 0x1 is from the stored map and 0x8000 from the record, whose 0x40 is not taken. Neither side
    // had 0x10000000; the merge adds it.
    EXPECT_EQ(M.StateFlags, 0x1u | 0x8000 | 0x10000000);  // 0x100 in the access flags changed
    EXPECT_EQ(M.Handle, 7u);
    EXPECT_EQ(M.SpecialCollectionId, 11u);
    EXPECT_EQ(Get(M.ServerAddress), u"https://new/lv");
    EXPECT_EQ(Get(M.Domain), u"Corp");
    EXPECT_EQ(Get(M.WwwAuthRealm), u"realm");
    EXPECT_EQ(M.DriveLetter, u'P');

    // An empty password means keep the old one only while the user name stays exactly the same;
    // with another name the old password would belong to a different login and is dropped. The
    // server login and the web login follow the same rule, so each case fills both alike.
    struct PasswordCase {
        const char* Name;
        const char16_t* StoredUser;
        const char16_t* StoredPassword;
        const char16_t* User;
        const char16_t* Password;
        const char16_t* Result;
    } Cases[] = {
        {"same user, empty password keeps it", u"jdoe", u"old", u"jdoe", u"", u"old"},
        {"same user, new password", u"jdoe", u"old", u"jdoe", u"new", u"new"},
        {"other user takes even an empty one", u"jdoe", u"old", u"mary", u"", u""},
        {"user names compare by case", u"jdoe", u"old", u"JDOE", u"", u""},
    };
    for (const PasswordCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ServerMap_FreeAll(&State);
        PlvServerMap S = Map(u"srv", "ALICE");
        Set(S.UserName, C.StoredUser);
        Set(S.Password, C.StoredPassword);
        Set(S.WwwAuthUserName, C.StoredUser);
        Set(S.WwwAuthPassword, C.StoredPassword);
        // This add only creates the map; the rule is exercised by the merging add below.
        Add(S, 0);
        PlvServerMap In = Map(u"srv", "ALICE");
        Set(In.UserName, C.User);
        Set(In.Password, C.Password);
        Set(In.WwwAuthUserName, C.User);
        Set(In.WwwAuthPassword, C.Password);
        Add(In);
        EXPECT_EQ(Get(At(0).Password), C.Result);
        EXPECT_EQ(Get(At(0).WwwAuthPassword), C.Result);
        EXPECT_EQ(Get(At(0).UserName), C.User);
    }

    // A map logged in by token keeps no password, whatever the record has.
    ServerMap_FreeAll(&State);
    PlvServerMap T = Map(u"srv", "ALICE");
    T.StateFlags = SERVERMAP_STATE_TOKEN;
    Add(T, 0);
    PlvServerMap In = Map(u"srv", "ALICE");
    Set(In.Password, u"typed");
    In.StateTime = 1234;
    Add(In);
    // Both the password secret, which Map gave the stored record, and the typed one are gone,
    // while the state time is still taken from the record.
    EXPECT_EQ(Get(At(0).Password), u"");
    EXPECT_EQ(At(0).StateTime, 1234);
}

TEST_F(ServerMapTest, ProxyChangeIsTakenOverOnce)
{
    PlvServerMap S = Map(u"srv", "ALICE");
    Set(S.ProxyAddress, u"proxy:8080");
    S.AccessFlags = SERVERMAP_ACCESS_HTTP_PROXY;
    Add(S, 0);
    // Proxy addresses that differ only in case count as the same, so the changed bit must stay
    // clear.
    PlvServerMap Same = S;
    Set(Same.ProxyAddress, u"PROXY:8080");
    Add(Same);
    EXPECT_EQ(At(0).StateFlags & SERVERMAP_STATE_PROXY_CHANGED, 0u);

    PlvServerMap R = S;
    Set(R.ProxyAddress, u"other:3128");
    Add(R);
    EXPECT_NE(At(0).StateFlags & SERVERMAP_STATE_PROXY_CHANGED, 0u);
    EXPECT_EQ(Get(At(0).ProxyAddress), u"other:3128");
    // A later merge with the same proxy leaves the change pending.
    Add(R);
    EXPECT_NE(At(0).StateFlags & SERVERMAP_STATE_PROXY_CHANGED, 0u);

    // The copy starts with the changed bit set, so finding it clear afterwards shows that the call
    // wrote the flags.
    PlvServerMap Copy = Map(u"srv", "ALICE");
    Copy.StateFlags = SERVERMAP_STATE_PROXY_CHANGED;
    ASSERT_EQ(ServerMap_UpdateState(&State, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Get(Copy.ProxyAddress), u"other:3128");
    EXPECT_EQ(Copy.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY, SERVERMAP_ACCESS_HTTP_PROXY);
    EXPECT_EQ(Copy.StateFlags & SERVERMAP_STATE_PROXY_CHANGED, 0u);
    // The first call consumed the pending change. Asked again with nothing left to take over, the
    // function answers with another status, so a caller can tell the two outcomes apart.
    EXPECT_EQ(ServerMap_UpdateState(&State, &Copy), STATUS_RESOURCE_REQUIREMENTS_CHANGED);
    PlvServerMap Unknown = Map(u"unknown", "ALICE");
    EXPECT_EQ(ServerMap_UpdateState(&State, &Unknown), STATUS_INVALID_PARAMETER);

    // Without the HTTP-proxy bit the address is cleared in the copy.
    PlvServerMap NoProxy = R;
    // The record still carries the address other:3128; only the access bit is gone. That bit and
    // not the text decides whether the copy gets a proxy.
    NoProxy.AccessFlags = 0;
    Add(NoProxy);
    Set(Copy.ProxyAddress, u"stale");
    ASSERT_EQ(ServerMap_UpdateState(&State, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Get(Copy.ProxyAddress), u"");
}

// The stored flags replace those of the copy, whose own 0x8000 is lost. The stored map is logged
// in by token, and the password secret that the copy started with ends up empty.
TEST_F(ServerMapTest, UpdateStateMirrorsDriverBits)
{
    PlvServerMap S = Map(u"srv", "ALICE");
    S.StateFlags = SERVERMAP_STATE_TOKEN | 0x20000000 | 0x2000;
    S.AccessFlags = 0x3000000;
    Add(S, 0);
    PlvServerMap Copy = Map(u"srv", "ALICE");
    Copy.StateFlags = 0x8000;
    ServerMap_UpdateState(&State, &Copy);
    EXPECT_EQ(Copy.StateFlags, SERVERMAP_STATE_TOKEN | 0x20000000u | 0x2000);
    EXPECT_EQ(Copy.AccessFlags, 0x3000000u);
    EXPECT_EQ(Get(Copy.Password), u"");
}

// A set bit protects a stored field, and a clear bit lets the record's value in. Flag 0x001
// protects only the password, so the other columns of its row are 1; 0xFFF protects them all.
// Realm stands for both the web realm and the web domain, which share bit 0x100.
TEST_F(ServerMapTest, SelectiveUpdateKeepsTheFlaggedFields)
{
    struct Case {
        ULONG Flags;
        bool Address, Proxy, Domain, User, Password, Realm, WwwUser, WwwPassword, StateFlags, Access, Special;
    } Cases[] = {
        // true: the record's value was copied.
        {0x001, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1},
        {0x002, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1},
        {0x008, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
        {0x010, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {0x020, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {0x040, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1},
        {0x080, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1},
        {0x100, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1},
        {0x200, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1},
        {0x400, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
        {0x800, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1},
        {0xFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        ServerMap_FreeAll(&State);
        // The stored and the new record differ in each field that is checked, so a check can tell
        // which side won.
        PlvServerMap S = Map(u"srv", "ALICE", 5);
        Set(S.ServerAddress, u"old");
        Set(S.ProxyAddress, u"old");
        Set(S.Domain, u"old");
        Set(S.UserName, u"old");
        Set(S.Password, u"old");
        Set(S.WwwAuthRealm, u"old");
        Set(S.WwwAuthDomain, u"old");
        Set(S.WwwAuthUserName, u"old");
        Set(S.WwwAuthPassword, u"old");
        S.StateFlags = 1;
        S.AccessFlags = 1;
        S.SpecialCollectionId = 1;
        S.ServerVersion = 1;
        S.TlsVersion = 0x301;
        S.DriveLetter = u'Q';
        Add(S, 0);
        PlvServerMap R = Map(u"srv", "ALICE", 9);
        Set(R.ServerAddress, u"new");
        Set(R.ProxyAddress, u"new");
        Set(R.Domain, u"new");
        Set(R.UserName, u"new");
        Set(R.Password, u"new");
        Set(R.WwwAuthRealm, u"new");
        Set(R.WwwAuthDomain, u"new");
        Set(R.WwwAuthUserName, u"new");
        Set(R.WwwAuthPassword, u"new");
        R.StateFlags = 2;
        R.AccessFlags = 2;
        R.SpecialCollectionId = 2;
        R.ServerVersion = 2;
        R.TlsVersion = 0x303;
        R.DriveLetter = u'R';
        EXPECT_EQ(ServerMap_Update(&State, &R, C.Flags), 0);
        PlvServerMap M = At(0);
        // Turns a table entry into the expected text: new if the field was copied, old if it was
        // protected.
        auto Was = [](bool Copied) { return Copied ? std::u16string(u"new") : std::u16string(u"old"); };
        EXPECT_EQ(Get(M.ServerAddress), Was(C.Address));
        EXPECT_EQ(Get(M.ProxyAddress), Was(C.Proxy));
        EXPECT_EQ(Get(M.Domain), Was(C.Domain));
        EXPECT_EQ(Get(M.UserName), Was(C.User));
        EXPECT_EQ(Get(M.Password), Was(C.Password));
        EXPECT_EQ(Get(M.WwwAuthRealm), Was(C.Realm));
        EXPECT_EQ(Get(M.WwwAuthDomain), Was(C.Realm));
        EXPECT_EQ(Get(M.WwwAuthUserName), Was(C.WwwUser));
        EXPECT_EQ(Get(M.WwwAuthPassword), Was(C.WwwPassword));
        EXPECT_EQ(M.StateFlags, C.StateFlags ? 2u : 1u);
        EXPECT_EQ(M.AccessFlags, C.Access ? 2u : 1u);
        EXPECT_EQ(M.SpecialCollectionId, C.Special ? 2u : 1u);
        // Never copied.
        EXPECT_EQ(M.Handle, 5u);
        EXPECT_EQ(M.ServerVersion, 1u);
        EXPECT_EQ(M.TlsVersion, 0x301);
        EXPECT_EQ(M.DriveLetter, u'Q');
    }
}

TEST_F(ServerMapTest, SaveFlagsEndExpiredAndFailedLogins)
{
    // The starting state is 0xC1. With 0x10000 set, bit 0x40 goes, giving 0x81; bit 0x80 goes too
    // once a new password is let in by leaving out 0x001, giving 0x1. Without 0x10000 nothing
    // changes. Bit 0x400 protects the state flags in all three rows, so the cleared bits are due
    // to these rules and not to the record's own flags.
    struct Case {
        ULONG Flags;
        ULONG State;
        const char16_t* Password;
    } Cases[] = {
        {0x10FFF, 0x1 | 0x80, u"old"},
        {0x10FFE, 0x1, u"new"},
        {0x00FFF, 0x1 | 0x40 | 0x80, u"old"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        ServerMap_FreeAll(&State);
        PlvServerMap S = Map(u"srv", "ALICE");
        Set(S.Password, u"old");
        S.StateFlags = 0x1 | 0x40 | 0x80;
        Add(S, 0);
        PlvServerMap R = Map(u"srv", "ALICE");
        Set(R.Password, u"new");
        Add(R, C.Flags);
        EXPECT_EQ(At(0).StateFlags, C.State);
        EXPECT_EQ(Get(At(0).Password), C.Password);
    }
}

// A letter once assigned survives replacement and merging, even when the record brings a different
// one. What changes it here is a state update that has a letter and reports a connection.
TEST_F(ServerMapTest, DriveLetterIsKeptAcrossUpdates)
{
    PlvServerMap S = Map(u"srv", "ALICE", 3);
    S.DriveLetter = u'L';
    Add(S, 0);
    // Full replacement (save flags 0x10000 alone) keeps the letter.
    PlvServerMap R = Map(u"srv", "ALICE", 4);
    Set(R.ServerAddress, u"https://replaced/");
    R.DriveLetter = 0;
    Add(R, SERVERMAP_UPDATE_END_EXPIRED);
    EXPECT_EQ(At(0).DriveLetter, u'L');
    // Unlike the selective update, a full replacement does take over the handle.
    EXPECT_EQ(At(0).Handle, 4u);
    EXPECT_EQ(Get(At(0).ServerAddress), u"https://replaced/");
    R.DriveLetter = u'M';
    Add(R, 0);
    EXPECT_EQ(At(0).DriveLetter, u'L');
    // A merge keeps it too.
    Add(R);
    EXPECT_EQ(At(0).DriveLetter, u'L');
    // A state update takes a letter only for a connected state.
    R.StateFlags = 0x4;
    Add(R, SERVERMAP_UPDATE_STATE);
    EXPECT_EQ(At(0).DriveLetter, u'L');
    EXPECT_EQ(At(0).StateFlags, 0x4u);
    R.StateFlags = 0x1;
    // The state is connected now, but there is no letter, and zero does not erase L. The next
    // update, connected and with M, changes it.
    R.DriveLetter = 0;
    Add(R, SERVERMAP_UPDATE_STATE);
    EXPECT_EQ(At(0).DriveLetter, u'L');
    R.DriveLetter = u'M';
    Add(R, SERVERMAP_UPDATE_STATE);
    EXPECT_EQ(At(0).DriveLetter, u'M');
    R.TlsVersion = 0x303;
    Add(R, SERVERMAP_UPDATE_TLS);
    EXPECT_EQ(At(0).TlsVersion, 0x303);
    R.AccessFlags = 0x2000;
    Add(R, SERVERMAP_UPDATE_ACCESS);
    EXPECT_EQ(At(0).AccessFlags, 0x2000u);
}

TEST_F(ServerMapTest, ProtectedMapsCannotBeRemoved)
{
    PlvServerMap P = Map(u"locked", "ALICE", 1);
    P.AccessFlags = SERVERMAP_ACCESS_PROTECTED;
    Add(P, 0);
    Add(Map(u"free", "ALICE", 2), 0);
    ULONG Position = 0;
    // The protected bit stops removal by record and by name alike. A refusal reports 0xFFFF as
    // position, and the map stays in the table.
    EXPECT_EQ(ServerMap_Remove(&State, &P, &Position), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Position, 0xFFFFu);
    EXPECT_EQ(ServerMap_Count(&State), 2u);
    UNICODE_STRING Name = View(u"\\\\PLV@locked\\share");
    EXPECT_EQ(ServerMap_RemoveByName(&State, &Name, NULL, NULL, NULL, &Position), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ServerMap_Count(&State), 2u);

    // By handle, and only among the owner's maps.
    PlvServerMap ByHandle{};
    // A record with a handle and no name is looked up by handle. The owner still has to fit, so
    // BOB cannot remove ALICE's map with handle 2.
    ByHandle.Handle = 2;
    ByHandle.SysuserId = Key("BOB");
    EXPECT_EQ(ServerMap_Remove(&State, &ByHandle, &Position), STATUS_INVALID_PARAMETER);
    ByHandle.SysuserId = Key("ALICE");
    ASSERT_EQ(ServerMap_Remove(&State, &ByHandle, &Position), STATUS_SUCCESS);
    EXPECT_EQ(Position, 1u);
    // By name, domain and user name; an empty domain is the default one.
    PlvServerMap Named = Map(u"named", "ALICE", 0);
    // The handle is 0 this time, so name, domain and user have to identify the map. It was stored
    // with an empty domain and is found under lumavault.
    Add(Named, 0);
    Set(Named.Domain, u"lumavault");
    ASSERT_EQ(ServerMap_Remove(&State, &Named, &Position), STATUS_SUCCESS);
    EXPECT_EQ(Position, 1u);
    EXPECT_EQ(ServerMap_Remove(&State, &Named, &Position), STATUS_INVALID_PARAMETER);
}

TEST_F(ServerMapTest, RemoveByNameAndForUser)
{
    PlvServerMap A = Map(u"srv", "ALICE", 1);
    Set(A.Domain, u"Corp");
    Add(A, 0);
    Add(Map(u"two", "ALICE", 2), 0);
    Add(Map(u"three", "BOB", 3), 0);
    PlvServerMap Copy{};
    ULONG Position = 0;
    // Names are compared in full: two-long-name begins with the stored name two and still finds
    // nothing.
    UNICODE_STRING Plain = View(u"two-long-name");
    EXPECT_EQ(ServerMap_RemoveByName(&State, &Plain, NULL, NULL, NULL, &Position), STATUS_INVALID_PARAMETER);
    UNICODE_STRING Unc = View(u"\\\\plv@TWO\\share");
    // The UNC form names the map between the prefix and the share, in any case. Copy receives the
    // record that was removed.
    ASSERT_EQ(ServerMap_RemoveByName(&State, &Unc, NULL, NULL, &Copy, &Position), STATUS_SUCCESS);
    EXPECT_EQ(Position, 1u);
    EXPECT_EQ(Copy.Handle, 2u);
    UNICODE_STRING Srv = View(u"srv");
    UNICODE_STRING Wrong = View(u"Other");
    UNICODE_STRING Corp = View(u"corp");
    // A given domain narrows the search and is compared without case, so Other finds nothing while
    // corp finds Corp.
    EXPECT_EQ(ServerMap_RemoveByName(&State, &Srv, &Wrong, NULL, NULL, &Position), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(ServerMap_RemoveByName(&State, &Srv, &Corp, NULL, NULL, &Position), STATUS_SUCCESS);
    EXPECT_EQ(Position, 0u);

    Add(Map(u"four", "BOB", 4), 0);
    SysuserId Bob = Key("BOB");
    // Both maps left, three and four, belong to BOB, so one call empties the table. With nothing
    // to remove the second call fails.
    EXPECT_EQ(ServerMap_RemoveForUser(&State, &Bob), STATUS_SUCCESS);
    EXPECT_EQ(ServerMap_Count(&State), 0u);
    EXPECT_EQ(ServerMap_RemoveForUser(&State, &Bob), STATUS_INVALID_PARAMETER);
}

TEST_F(ServerMapTest, UncNamesParse)
{
    // The server part runs from the prefix to the last backslash, so \\PLV@server\share gives
    // server, but a further folder leaves server\share. The prefix matches in any case, and with
    // nothing behind it the result is empty but still valid.
    struct Case {
        const char16_t* Name;
        bool Ok;
        const char16_t* Server;
    } Cases[] = {
        {u"\\\\PLV@server\\share", true, u"server"},
        {u"\\\\plv@Server\\share", true, u"Server"},
        {u"\\\\PLV@server", true, u"server"},
        {u"\\\\PLV@server\\share\\folder", true, u"server\\share"},
        {u"\\\\PLV@", true, u""},
        {u"\\PLV@server\\share", false, u""},
        {u"\\\\XYZ@server\\share", false, u""},
        {u"", false, u""},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name = View(C.Name);
        UNICODE_STRING Server{};
        SCOPED_TRACE(std::string(C.Name, C.Name + Name.Length / 2));
        EXPECT_EQ(ServerMap_ParseUnc(&Name, &Server), C.Ok);
        if (C.Ok) {
            EXPECT_EQ(Str(&Server), C.Server);
        }
    }

    // A connection name may carry a letter and number part before the server. The upper-case X is
    // returned as it is, the lower-case x is reported as the character 0, and a name without that
    // part gives a zero letter. Rest is everything behind the server, folders included, unlike the
    // UNC form above.
    struct LocalCase {
        const char16_t* Name;
        bool Ok;
        const char16_t* Map;
        const char16_t* Rest;
        WCHAR Letter;
    } Locals[] = {
        {u"\\;X:0000000000003e7\\PLV@srv\\share", true, u"srv", u"share", u'X'},
        {u"\\;x:1\\PLV@srv\\share\\dir", true, u"srv", u"share\\dir", u'0'},
        {u"\\PLV@srv", true, u"srv", u"", 0},
        {u"\\;X:1\\server\\share", false, u"", u"", 0},
    };
    for (const LocalCase& C : Locals) {
        UNICODE_STRING Name = View(C.Name);
        UNICODE_STRING MapName{}, Rest{};
        // Starting at 1, which no case expects, shows that a zero letter was really written.
        WCHAR Letter = 1;
        EXPECT_EQ(Connection_ParseLocalName(&Name, &MapName, &Rest, &Letter), C.Ok);
        if (C.Ok) {
            EXPECT_EQ(Str(&MapName), C.Map);
            EXPECT_EQ(Str(&Rest), C.Rest);
            EXPECT_EQ(Letter, C.Letter);
        }
    }
    // The length is in bytes: \plv@s has six characters and so 12. The bare prefix, 10 bytes, is
    // not a name.
    EXPECT_TRUE(SrvCall_IsPlvName(u"\\plv@s", 12));
    EXPECT_FALSE(SrvCall_IsPlvName(u"\\PLV@", 10));
    EXPECT_FALSE(SrvCall_IsPlvName(u"\\XYZ@s", 12));
}

TEST_F(ServerMapTest, FindIndexBySelector)
{
    // The order matters: BOB's srv is at 0, ALICE's at 1, the shared one at 2 and web at 3, and a
    // lookup returns the first that fits.
    Add(Map(u"srv", "BOB", 1), 0);
    Add(Map(u"srv", "ALICE", 2), 0);
    Add(Map(u"srv", "", 3), 0);
    Add(Map(u"web", "ALICE", 4), 0);
    // A user finds his own maps and the shared one. CAROL, who has none, gets position 2, and
    // ALICE gets 1 because BOB's map is passed over. A handle too is found only for a fitting
    // owner, and without a lookup flag nothing is found. A start of 0 passes over nothing, which
    // is why BOB still finds position 0.
    struct Case {
        const char* Owner;
        ULONG Flags;
        ULONG Handle;
        USHORT Start;
        const char16_t* Name;
        LONG Position;
    } Cases[] = {
        {"ALICE", MAPSELECT_SERVER_NAME, 0, 0, u"SRV", 1},
        {"BOB", MAPSELECT_SERVER_NAME, 0, 0, u"srv", 0},
        {"CAROL", MAPSELECT_SERVER_NAME, 0, 0, u"srv", 2},
        {"ALICE", MAPSELECT_UNC, 0, 0, u"\\\\PLV@web\\share", 3},
        {"ALICE", MAPSELECT_UNC, 0, 0, u"\\\\other@web\\share", -1},
        {"ALICE", MAPSELECT_UNC | MAPSELECT_CONNECTION, 0, 0, u"\\;W:1\\PLV@web\\share", 3},
        {"ALICE", MAPSELECT_HANDLE, 4, 0, u"", 3},
        {"BOB", MAPSELECT_HANDLE, 4, 0, u"", -1},
        {"ALICE", 0, 4, 0, u"web", -1},
        // A start k passes over the map at position k.
        {"ALICE", MAPSELECT_SERVER_NAME, 0, 1, u"srv", 2},
        {"ALICE", MAPSELECT_SERVER_NAME, 0, 2, u"srv", -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Position);
        // Name is the open end of the selector, so the buffer has 128 zero bytes to spare. They
        // hold the text and also end it, as the copy below leaves out the terminator.
        std::vector<unsigned char> Buffer(sizeof(PlvMapSelector) + 128, 0);
        auto* S = reinterpret_cast<PlvMapSelector*>(Buffer.data());
        S->SysuserId = Key(C.Owner);
        S->LookupFlags = C.Flags;
        S->Handle = C.Handle;
        S->StartPosition = C.Start;
        memcpy(S->Name, C.Name, std::char_traits<char16_t>::length(C.Name) * 2);
        PlvServerMap Copy{};
        EXPECT_EQ(ServerMap_FindIndex(&State, S, &Copy), C.Position);
        if (C.Position >= 0) {
            EXPECT_EQ(Copy.Handle, At(C.Position).Handle);
        }
    }
    SysuserId Alice = Key("ALICE");
    // A length of -1 asks for a terminated string; otherwise the length is in bytes and zeros at
    // its end are ignored, as with the 10 bytes for web and two zeros. The result is the handle,
    // with 0 for no match.
    EXPECT_EQ(ServerMap_FindByWideName(&State, &Alice, u"web", -1), 4u);
    EXPECT_EQ(ServerMap_FindByWideName(&State, &Alice, u"web\0\0", 10), 4u);
    EXPECT_EQ(ServerMap_FindByWideName(&State, &Alice, u"", -1), 0u);
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(ServerMap_FindByWideName(&State, &Bob, u"web", -1), 0u);
    ULONG Handle = 0;
    UNICODE_STRING Srv = View(u"srv");
    // The next two calls run with the lock held, which keeps the table unchanged between them. It
    // is given up before ServerMap_CopyByHandle; a fast mutex cannot be taken twice by one thread.
    ExAcquireFastMutex(&State.PlvGlobalLock);
    EXPECT_TRUE(ServerMap_FindFolder(&State, &Srv, &Alice, &Handle, NULL));
    PlvServerMap Copy{};
    EXPECT_EQ(ServerMap_CopyByHandleUnlocked(&State, 3, &Copy), STATUS_SUCCESS);
    ExReleaseFastMutex(&State.PlvGlobalLock);
    EXPECT_EQ(Handle, 2u);
    EXPECT_EQ(ServerMap_CopyByHandle(&State, 4, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Get(Copy.ServerName), u"web");
    EXPECT_EQ(ServerMap_CopyByHandle(&State, 99, &Copy), STATUS_INVALID_PARAMETER);
}

TEST_F(ServerMapTest, CountAndEnumerateByUser)
{
    Add(Map(u"a", "ALICE", 1), 0);
    Add(Map(u"b", "BOB", 2), 0);
    Add(Map(u"c", "", 3), 0);
    Add(Map(u"d", "ALICE", 4), 0);
    // An empty user counts all maps. A user's count includes the shared map: ALICE has two of her
    // own and gets 3, also when asked in lower case.
    EXPECT_EQ(ServerMap_CountForUser(&State, ""), 4);
    EXPECT_EQ(ServerMap_CountForUser(&State, "alice"), 3);
    EXPECT_EQ(ServerMap_CountForUser(&State, "BOB"), 2);
    std::vector<PlvServerMap> Out(4);
    ULONG Bytes = 0;
    ServerMap_Enumerate(&State, 0, FALSE, "BOB", Out.data(), 4 * sizeof(PlvServerMap), &Bytes, TRUE);
    ASSERT_EQ(Bytes, 2 * sizeof(PlvServerMap));
    EXPECT_EQ(Out[0].Handle, 2u);
    EXPECT_EQ(Out[1].Handle, 3u);
    // The buffer is one byte short of two records, and only whole records are written, so one
    // comes back. With less than one record of room, as in the call after it, the byte count is 0.
    ServerMap_Enumerate(&State, 1, FALSE, "ALICE", Out.data(), 2 * sizeof(PlvServerMap) - 1, &Bytes, TRUE);
    ASSERT_EQ(Bytes, sizeof(PlvServerMap));
    EXPECT_EQ(Out[0].Handle, 3u);
    ServerMap_Enumerate(&State, 0, FALSE, "ALICE", Out.data(), sizeof(PlvServerMap) - 1, &Bytes, TRUE);
    EXPECT_EQ(Bytes, 0u);
}

TEST_F(ServerMapTest, LoginStateStaysWithTheOwnersMap)
{
    PlvServerMap A = Map(u"srv", "ALICE", 1);
    A.ServerVersion = 0x60500;
    Add(A, 0);
    PlvServerMap B = Map(u"srv", "BOB", 2);
    Add(B, 0);
    EXPECT_TRUE(ServerMap_HasCredentials(&B));
    EXPECT_TRUE(ServerMap_FindForLogin(&State, &B));

    // The login record names the map by server and owner and carries new credentials, which
    // ServerMap_SetState writes into that map. ALICE's map has the same server name and comes
    // first, so the unchanged fields at position 0 show that the owner is respected.
    PlvServerMap Login = Map(u"srv", "BOB");
    Set(Login.UserName, u"bob2");
    Set(Login.Password, u"bobpw");
    Set(Login.WwwAuthPassword, u"web");
    Login.ServerVersion = 0x60400;
    NtTest_SetSystemTime(0x01D0000000000000LL);
    ASSERT_TRUE(ServerMap_SetState(&State, 0, SERVERMAP_STATE_CONNECTED, &Login));
    // Bob's login changes Bob's map only.
    EXPECT_EQ(Get(At(0).UserName), u"jdoe");
    EXPECT_EQ(Get(At(0).Password), u"secret");
    EXPECT_EQ(At(0).StateFlags, 0u);
    EXPECT_EQ(Get(At(1).UserName), u"bob2");
    EXPECT_EQ(Get(At(1).Password), u"bobpw");
    EXPECT_EQ(Get(At(1).WwwAuthPassword), u"web");
    EXPECT_EQ(At(1).ServerVersion, 0x60400u);

    ULONG Flags = 0;
    LONGLONG Time = 0;
    EXPECT_EQ(ServerMap_GetState(&State, SERVERMAP_STATE_CONNECTED, &Flags, &Time, &Login), 1u);
    EXPECT_EQ(Flags, SERVERMAP_STATE_CONNECTED);
    // Not compared for equality, since the clock may move on between setting the time and storing
    // the state.
    EXPECT_GE(Time, 0x01D0000000000000LL);
    EXPECT_EQ(ServerMap_GetState(&State, 0, &Flags, &Time, &A), 1u);
    EXPECT_EQ(Flags, 0u);
    PlvServerMap None = Map(u"none", "BOB");
    EXPECT_EQ(ServerMap_GetState(&State, 0, &Flags, &Time, &None), 0u);
    EXPECT_FALSE(ServerMap_SetState(&State, 0, 1, &None));

    // Version only rises; a failed web login with 0x100000 drops the web password.
    Login.ServerVersion = 0x60300;
    // 0x60300 is below the stored 0x60400 and is not taken, though the call sets its state bit.
    ServerMap_SetState(&State, 0, SERVERMAP_STATE_VERSION, &Login);
    EXPECT_EQ(At(1).ServerVersion, 0x60400u);
    // The second argument holds the bits to clear and the third those to set: the connected bit
    // goes, 0x4 and 0x100000 come, and the version bit from the call before stays.
    ServerMap_SetState(&State, SERVERMAP_STATE_CONNECTED, SERVERMAP_STATE_LOGIN_FAILED | 0x100000, &Login);
    EXPECT_EQ(At(1).StateFlags, 0x4u | 0x100000 | SERVERMAP_STATE_VERSION);
    EXPECT_EQ(Get(At(1).WwwAuthPassword), u"");

    // The refresh finds BOB's map though the key is in lower case, the domain is spelled out where
    // the map has none, and the user name is empty. The domain Other, further down, does rule the
    // map out.
    PlvServerMap Refresh = Map(u"srv", "bob");
    Set(Refresh.Domain, u"Lumavault");
    memset(Refresh.UserName, 0, sizeof(Refresh.UserName));
    ASSERT_EQ(ServerMap_CopyForLogin(&State, &Refresh), STATUS_SUCCESS);
    EXPECT_EQ(Refresh.Handle, 2u);
    Set(Refresh.Domain, u"Other");
    EXPECT_EQ(ServerMap_CopyForLogin(&State, &Refresh), STATUS_INVALID_PARAMETER);
}

TEST_F(ServerMapTest, ConnectionNamesFindTheirMap)
{
    PlvServerMap A = Map(u"srv", "ALICE", 1);
    A.DriveLetter = u'X';
    Add(A, 0);
    PlvServerMap B = Map(u"srv", "BOB", 2);
    B.DriveLetter = u'Y';
    B.StateFlags = 0x1;
    Add(B, 0);
    // The letter picks between maps of the same name: without a user key, Y leads to BOB's map at
    // position 1.
    UNICODE_STRING Name = View(u"\\;Y:123\\PLV@srv\\share");
    PlvConnectionInfo Info{};
    EXPECT_EQ(Connection_Find(&State, &Name, NULL, &Info), 1);
    EXPECT_EQ(Info.DriveLetter, u'Y');
    EXPECT_EQ(Info.Handle, 2u);
    EXPECT_EQ(Info.StateFlags, 1u);
    // The offset counts characters and the length bytes: srv starts at character 12 of the name,
    // behind \;Y:123\PLV@, and its three characters take 6 bytes.
    EXPECT_EQ(Info.NameOffset, 12u);
    EXPECT_EQ(Info.NameLength, 6u);
    SysuserId Alice = Key("ALICE");
    // With a user key the owner decides, so ALICE gets her map at 0 although its letter is X.
    EXPECT_EQ(Connection_Find(&State, &Name, &Alice, &Info), 0);
    UNICODE_STRING NoLetter = View(u"\\PLV@srv\\share");
    EXPECT_EQ(Connection_Find(&State, &NoLetter, NULL, &Info), 0);
    // No map has the letter Z, so the name alone is not enough for a connection that states a
    // letter. Without a letter, as just before, the first map of that name is taken.
    UNICODE_STRING Other = View(u"\\;Z:1\\PLV@srv\\share");
    EXPECT_EQ(Connection_Find(&State, &Other, NULL, &Info), -1);

    // A letter is valid only if the drive table has an entry for it and a map uses it: C lacks the
    // map, Y lacks the entry, and X has both. The table is indexed by the distance from A.
    State.DriveTable['C' - 'A'] = 1;
    State.DriveTable['X' - 'A'] = 1;
    EXPECT_EQ(DriveLetter_IsValid(&State, u'C'), 0);
    EXPECT_EQ(DriveLetter_IsValid(&State, u'X'), 1);
    EXPECT_EQ(DriveLetter_IsValid(&State, u'Y'), 0);
    // Read also while the lock is held elsewhere.
    std::promise<void> Held, Done;
    // The two promises fix the order: Held makes sure the lock is taken before the check runs, and
    // Done keeps it taken until the check is over. If DriveLetter_IsValid waited for the lock, the
    // test would hang.
    std::thread Holder([&] {
        ExAcquireFastMutex(&State.PlvGlobalLock);
        Held.set_value();
        Done.get_future().wait();
        ExReleaseFastMutex(&State.PlvGlobalLock);
    });
    Held.get_future().wait();
    EXPECT_EQ(DriveLetter_IsValid(&State, u'X'), 1);
    // Has to come before the join, as the thread waits for it while holding the lock.
    Done.set_value();
    Holder.join();
}

TEST_F(ServerMapTest, UsersCannotReadOrChangeOtherUsersMaps)
{
    // These callers hold the keys ALICE and BOB, in upper case, which is what the records below
    // have to name.
    PlvCaller Alice = User(1000, "alice");
    PlvCaller Bob = User(1001, "bob");
    PlvCaller System{};
    System.IsSystem = TRUE;
    PlvServerMap M = Map(u"srv", "ALICE", 1);
    ULONG Result = 0;
    ULONG Info = 0;
    ASSERT_EQ(PlvIoctl_AddMap(&State, &Alice, &M, sizeof(M), &Result, sizeof(Result), &Info), STATUS_SUCCESS);
    // Info is the number of output bytes, 4 for the ULONG result; a refused call and one without
    // an output buffer report 0.
    EXPECT_EQ(Info, 4u);
    EXPECT_EQ(Result, 0x10000u);

    // Bob can neither add to nor merge into Alice's maps.
    PlvServerMap Forged = Map(u"srv", "ALICE", 1);
    Set(Forged.ServerAddress, u"https://evil/");
    EXPECT_EQ(PlvIoctl_AddMap(&State, &Bob, &Forged, sizeof(Forged), &Result, sizeof(Result), &Info),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Info, 0u);
    // A map without owner would be found by other users too, so BOB is refused here, while the
    // system account may add one below.
    PlvServerMap Ownerless = Map(u"srv", "");
    EXPECT_EQ(PlvIoctl_AddMap(&State, &Bob, &Ownerless, sizeof(Ownerless), NULL, 0, &Info), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Get(At(0).ServerAddress), u"https://lv.example.com/lv");
    EXPECT_EQ(ServerMap_Count(&State), 1u);
    // Bob's own map of the same name is his own.
    PlvServerMap BobsMap = Map(u"srv", "BOB", 1);
    ASSERT_EQ(PlvIoctl_AddMap(&State, &Bob, &BobsMap, sizeof(BobsMap), NULL, 0, &Info), STATUS_SUCCESS);
    EXPECT_EQ(Info, 0u);
    EXPECT_EQ(Get(At(0).ServerAddress), u"https://lv.example.com/lv");
    // The system account acts for anyone.
    PlvServerMap Shared = Map(u"shared", "");
    ASSERT_EQ(PlvIoctl_AddMap(&State, &System, &Shared, sizeof(Shared), NULL, 0, &Info), STATUS_SUCCESS);
    // The record has a fixed size, and a buffer one byte shorter or longer is refused.
    EXPECT_EQ(PlvIoctl_AddMap(&State, &Alice, &M, sizeof(M) - 1, NULL, 0, &Info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_AddMap(&State, &Alice, &M, sizeof(M) + 1, NULL, 0, &Info), STATUS_INVALID_PARAMETER);

    // The spare bytes behind the structure give the short names below room for their characters
    // and a terminator.
    std::vector<unsigned char> In(sizeof(PlvMapSelector) + 8, 0);
    auto* S = reinterpret_cast<PlvMapSelector*>(In.data());
    S->SysuserId = Key("ALICE");
    S->LookupFlags = MAPSELECT_SERVER_NAME;
    memcpy(S->Name, u"srv", 6);
    USHORT Index = 0xFFFF;
    // The name would match ALICE's map, but the key in the selector is not BOB's. That is refused
    // outright and not answered like a lookup without result, which gives STATUS_BAD_NETWORK_NAME
    // further down.
    EXPECT_EQ(PlvIoctl_FindMap(&State, &Bob, In.data(), (ULONG)In.size(), &Index, sizeof(Index), &Info),
              STATUS_ACCESS_DENIED);
    ASSERT_EQ(PlvIoctl_FindMap(&State, &Alice, In.data(), (ULONG)In.size(), &Index, sizeof(Index), &Info),
              STATUS_SUCCESS);
    EXPECT_EQ(Index, 0);
    EXPECT_EQ(Info, 2u);
    S->SysuserId = Key("BOB");
    ASSERT_EQ(PlvIoctl_FindMap(&State, &Bob, In.data(), (ULONG)In.size(), &Index, sizeof(Index), &Info),
              STATUS_SUCCESS);
    // The same name now gives 1: BOB's key leads past ALICE's map to his own.
    EXPECT_EQ(Index, 1);
    memcpy(S->Name, u"nope", 8);
    EXPECT_EQ(PlvIoctl_FindMap(&State, &Bob, In.data(), (ULONG)In.size(), &Index, sizeof(Index), &Info),
              STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(Info, 0u);
    // 47 bytes end before the selector does, and in the next call one byte of output cannot take
    // the index.
    EXPECT_EQ(PlvIoctl_FindMap(&State, &Bob, In.data(), 47, &Index, sizeof(Index), &Info), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_FindMap(&State, &Bob, In.data(), (ULONG)In.size(), &Index, 1, &Info), STATUS_INVALID_PARAMETER);
    // A name without terminator is ended at the input's end.
    std::vector<unsigned char> Exact(sizeof(PlvMapSelector) + 2, 0);
    auto* E = reinterpret_cast<PlvMapSelector*>(Exact.data());
    E->SysuserId = Key("BOB");
    E->LookupFlags = MAPSELECT_SERVER_NAME;
    // The name starts at offset 44 and its 6 bytes run to the end of the 50-byte input, leaving no
    // zero behind it.
    memcpy(E->Name, u"srv", 6);
    ASSERT_EQ(PlvIoctl_FindMap(&State, &Bob, Exact.data(), (ULONG)Exact.size(), &Index, sizeof(Index), &Info),
              STATUS_SUCCESS);
    EXPECT_EQ(Index, 1);
}

// One user cannot fill the host with maps: past the bound his new maps are
// refused while his existing ones still change and other users still add.
TEST_F(ServerMapTest, EachOwnerHasABoundedNumberOfMaps)
{
    ULONG Result = 0;
    for (ULONG I = 0; I < SERVERMAP_MAX_PER_OWNER; I++) {
        // Makes distinct names from a letter and a run of x: 0 gives sax, 25 gives szx and 26
        // gives saxx.
        std::u16string Name = u"s" + std::u16string(1, (char16_t)(u'a' + I % 26)) + std::u16string(I / 26 + 1, u'x');
        PlvServerMap M = Map(Name.c_str(), "ALICE", I + 1);
        ASSERT_EQ(ServerMap_Add(&State, TRUE, &M, SERVERMAP_UPDATE_MERGE, &Result), STATUS_SUCCESS) << I;
    }
    EXPECT_EQ(Result >> 16, SERVERMAP_MAX_PER_OWNER);
    PlvServerMap More = Map(u"one-more", "ALICE", 5000);
    EXPECT_EQ(ServerMap_Add(&State, TRUE, &More, SERVERMAP_UPDATE_MERGE, &Result), STATUS_QUOTA_EXCEEDED);
    // sax is the name made for index 0, so this record merges into position 0 and adds nothing,
    // which the bound permits.
    PlvServerMap Again = Map(u"sax", "ALICE", 1);
    Set(Again.ServerAddress, u"https://moved.example.com/lv");
    ASSERT_EQ(ServerMap_Add(&State, TRUE, &Again, SERVERMAP_UPDATE_MERGE, &Result), STATUS_SUCCESS);
    EXPECT_EQ(Result & 0xFFFF, 0u);
    EXPECT_EQ(Get(At(0).ServerAddress), u"https://moved.example.com/lv");
    PlvServerMap Bobs = Map(u"one-more", "BOB", 1);
    EXPECT_EQ(ServerMap_Add(&State, TRUE, &Bobs, SERVERMAP_UPDATE_MERGE, &Result), STATUS_SUCCESS);
    // There is no shared map here, so the user's count is exactly the number he owns.
    EXPECT_EQ(ServerMap_CountForUser(&State, "ALICE"), SERVERMAP_MAX_PER_OWNER);
    EXPECT_EQ(ServerMap_Count(&State), SERVERMAP_MAX_PER_OWNER + 1);
}

TEST_F(ServerMapTest, ServerCallNamesMatchThePrefix)
{
    // The bare prefix separates the two functions: ServerMap_MatchUnc accepts it with an empty
    // rest, while SrvCall_IsPlvName demands something behind it. A server call name has a single
    // leading backslash, so the UNC form with two does not match.
    struct Case {
        const char16_t* Name;
        BOOLEAN Matches;
        BOOLEAN IsPlv;
        const char16_t* Rest;
    } Cases[] = {
        {u"\\PLV@srv", TRUE, TRUE, u"srv"},
        {u"\\plv@Srv", TRUE, TRUE, u"Srv"},
        {u"\\PLV@", TRUE, FALSE, u""},
        {u"\\PLV", FALSE, FALSE, NULL},
        {u"\\\\PLV@srv", FALSE, FALSE, NULL},
        {u"\\OTHER", FALSE, FALSE, NULL},
    };
    for (const Case& C : Cases) {
        UNICODE_STRING Name = View(C.Name);
        SRV_CALL SrvCall{};
        SrvCall.pSrvCallName = &Name;
        UNICODE_STRING Rest{};
        SCOPED_TRACE(Name.Length);
        EXPECT_EQ(ServerMap_MatchUnc(&SrvCall, &Rest), C.Matches);
        EXPECT_EQ(SrvCall_IsPlvName(Name.Buffer, Name.Length), C.IsPlv);
        if (C.Matches) {
            EXPECT_TRUE(Str(&Rest) == C.Rest);
        }
    }
    UNICODE_STRING Rest{};
    // A null server call and one without a name are both answered with no match.
    EXPECT_FALSE(ServerMap_MatchUnc(NULL, &Rest));
    SRV_CALL NoName{};
    EXPECT_FALSE(ServerMap_MatchUnc(&NoName, &Rest));
}

TEST_F(ServerMapTest, NetRootFindsTheCallersOrASharedMap)
{
    PlvServerMap Shared = Map(u"shared", "", 1);
    PlvServerMap Bobs = Map(u"srv", "BOB", 2);
    PlvServerMap Alices = Map(u"srv", "ALICE", 3);
    // BOB's map is stored ahead of ALICE's, so a search that ignored owners would return handle 2.
    Add(Shared, 0);
    Add(Bobs, 0);
    Add(Alices, 0);

    UNICODE_STRING Name = View(u"\\PLV@SRV");
    SysuserId User = Key("ALICE");
    SRV_CALL SrvCall{};
    SrvCall.pSrvCallName = &Name;
    PlvServerMap* Copy = NULL;
    // On success the copy is allocated for the caller, who gives it back with Pool_Free.
    ASSERT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Copy->Handle, 3u);
    Pool_Free(Copy);

    // A map without owner is filled in with the caller in the copy only.
    UNICODE_STRING SharedName = View(u"\\PLV@shared");
    SrvCall.pSrvCallName = &SharedName;
    UNICODE_STRING Share = View(u"\\Home");
    ASSERT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, &Share, &Copy), STATUS_SUCCESS);
    EXPECT_STREQ(Copy->SysuserId.Name, "ALICE");
    Pool_Free(Copy);
    // The stored map must stay without owner; otherwise the first user to connect would take it
    // away from the others.
    EXPECT_EQ(At(0).SysuserId.Name[0], 0);

    User = Key("CAROL");
    SrvCall.pSrvCallName = &Name;
    // The maps named srv belong to others, so CAROL gets nothing. Copy still held the freed
    // pointer from above, and the failing call resets it to null.
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Copy, nullptr);

    UNICODE_STRING Empty = View(u"");
    UNICODE_STRING Bare = View(u"\\PLV@");
    UNICODE_STRING Foreign = View(u"\\OTHER@srv");
    // An empty share name is an error, whereas a null one was accepted above. The bare prefix and
    // a foreign prefix fail with the same status, distinct from the one for an unknown map.
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, &Empty, &Copy), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, NULL, &User, NULL, &Copy), STATUS_BAD_NETWORK_NAME);
    SrvCall.pSrvCallName = &Bare;
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_BAD_NETWORK_NAME);
    SrvCall.pSrvCallName = &Foreign;
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_BAD_NETWORK_NAME);

    // Without a user only maps without owner are found.
    User = SysuserId{};
    // The empty key is no wildcard here: both srv maps have owners and are not found, while the
    // shared one is.
    SrvCall.pSrvCallName = &Name;
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_INVALID_PARAMETER);
    SrvCall.pSrvCallName = &SharedName;
    ASSERT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_SUCCESS);
    Pool_Free(Copy);

    NtTest_FailAllocations(1);
    EXPECT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, &User, NULL, &Copy), STATUS_NO_MEMORY);
    NtTest_FailAllocations(0);
}

// A map only marked unavailable is usable again on the next net root; one
// whose login failed stays unavailable.
TEST_F(ServerMapTest, NetRootReconnectsAMapMarkedUnavailable)
{
    // The disconnected bit is cleared unless 0x4, 0x80, 0x100 or 0x200 is set beside it, and 0x4
    // does not hold it back when 0x1 is set too. The other bits are left alone: with 0x8 the
    // result is 0x8.
    struct Case {
        ULONG State;
        ULONG After;
    } Cases[] = {
        {PLV_SERVERMAP_STATE_DISCONNECTED, 0},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x1 | 0x4, 0x1 | 0x4},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x8, 0x8},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x4, PLV_SERVERMAP_STATE_DISCONNECTED | 0x4},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x80, PLV_SERVERMAP_STATE_DISCONNECTED | 0x80},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x100, PLV_SERVERMAP_STATE_DISCONNECTED | 0x100},
        {PLV_SERVERMAP_STATE_DISCONNECTED | 0x200, PLV_SERVERMAP_STATE_DISCONNECTED | 0x200},
        {0x80, 0x80},
    };
    UNICODE_STRING Name = View(u"\\PLV@srv");
    SRV_CALL SrvCall{};
    SrvCall.pSrvCallName = &Name;
    for (const Case& C : Cases) {
        PlvServerMap M = Map(u"srv", "", 1);
        M.StateFlags = C.State;
        Add(M, 0);
        PlvServerMap* Copy = NULL;
        ASSERT_EQ(ServerMap_FindForNetRoot(&State, &SrvCall, NULL, NULL, &Copy), STATUS_SUCCESS);
        EXPECT_EQ(Copy->StateFlags, C.After) << std::hex << C.State;
        // The stored map changes along with the copy, unlike the owner, which is filled in only in
        // the copy.
        EXPECT_EQ(At(0).StateFlags, C.After) << std::hex << C.State;
        Pool_Free(Copy);
        // Empties the table so that the next case starts from its own flags, again at position 0.
        ServerMap_FreeAll(&State);
    }
}

}  // namespace
