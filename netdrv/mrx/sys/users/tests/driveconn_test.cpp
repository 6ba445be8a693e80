/*
 * Checks the records of server logins: their byte layout, how saved texts are written, and which
 * record a map, a server name or a UNC name finds. Records hang on State.DriveConnections.
 * Credential records carry CONNECTION_CREDENTIALS, while saved ones are written by
 * Connection_AddSaved for a server map. Lookups hand out copies that the test frees, whereas Head
 * looks straight into the list. One test covers the state flags and drive letter of a stored
 * server map instead.
 */
#include "devstate.h"
#include "driveconn.h"
#include "mapsession.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// Fills a fixed-size field and zeroes the rest. A text of N or more characters fills the field
// completely and leaves no terminator.
template <size_t N>
void Set(WCHAR (&Field)[N], const char16_t* Text)
{
    memset(Field, 0, sizeof(Field));
    for (size_t I = 0; Text[I] != 0 && I < N; I++)
        Field[I] = Text[I];
}

// Keys are compared over their full 32 bytes, so the bytes behind the name must be zero. Copying
// one byte less than the field keeps the last one zero too.
SysuserId Key(const char* Name)
{
    SysuserId K{};
    strncpy(K.Name, Name, sizeof(K.Name) - 1);
    return K;
}

// A map with fixed credentials; server, owner and handle are what the lookups tell apart. The
// access flags are all ones, so a test can see which bits a record keeps.
PlvServerMap Map(const char16_t* Server, const char* Owner, ULONG Handle)
{
    PlvServerMap M{};
    Set(M.ServerName, Server);
    Set(M.Domain, u"Corp");
    Set(M.UserName, u"jdoe");
    Set(M.Password, u"pw");
    M.SysuserId = Key(Owner);
    M.Handle = Handle;
    M.AccessFlags = 0xFFFFFFFF;
    return M;
}

// A view that borrows the text and needs no free. The literal behind it must live as long as the
// view.
UNICODE_STRING View(const char16_t* Text)
{
    UNICODE_STRING S;
    RtlInitUnicodeString(&S, Text);
    return S;
}

// Cuts a slot out by its offset and length, not by its NUL, so a wrong length shows up in the
// comparison.
std::string Slot(const PlvConnectionCopy* C, ULONG I)
{
    return std::string(C->Texts + C->Offsets[I], C->Lengths[I]);
}

class DriveConnTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        Connection_FreeAll(&State);
        ServerMap_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // Valid only while the list has a record; on an empty list this would turn the list head
    // itself into a record pointer.
    PlvConnectionRecord* Head() { return CONTAINING_RECORD(State.DriveConnections.Flink, PlvConnectionRecord, Link); }
    PlvDeviceState State{};
};

TEST_F(DriveConnTest, RecordLayoutInBytes)
{
    SysuserId Owner = Key("ALICE");
    // An empty text and a NULL one are stored alike, as length 0 and a lone NUL.
    PCSTR Texts[ConnSlot_Count] = {"srv", "", "jdoe", NULL, "c=1", "U-9"};
    USHORT Lengths[ConnSlot_Count] = {3, 0, 4, 0, 3, 3};
    PlvConnectionRecord* R = Connection_New(&Owner, 7, 0x1, 0x33FF, Texts, Lengths);
    ASSERT_NE(R, nullptr);
    // The texts take 4 + 1 + 5 + 1 + 4 + 4 = 19 bytes, each with its NUL.
    EXPECT_EQ(R->RecordSize, CONNECTION_HEADER + 19);
    // Reads the body as raw bytes, so a moved or padded field is noticed: key at 0, handle, flags
    // and access from 32, six 16-bit lengths from 44, seven 32-bit offsets from 56, texts from 84.
    // The seventh offset, 19, marks the end of the texts.
    const unsigned char* B = reinterpret_cast<const unsigned char*>(&R->Body);
    EXPECT_EQ(memcmp(B, "ALICE", 6), 0);
    ULONG Words[3];
    memcpy(Words, B + 32, 12);
    EXPECT_EQ(Words[0], 7u);
    EXPECT_EQ(Words[1], 1u);
    EXPECT_EQ(Words[2], 0x33FFu);
    const USHORT ExpectedLengths[6] = {3, 0, 4, 0, 3, 3};
    EXPECT_EQ(memcmp(B + 44, ExpectedLengths, 12), 0);
    const ULONG ExpectedOffsets[7] = {0, 4, 5, 10, 11, 15, 19};
    EXPECT_EQ(memcmp(B + 56, ExpectedOffsets, 28), 0);
    EXPECT_EQ(memcmp(B + 84, "srv\0\0jdoe\0\0c=1\0U-9\0", 19), 0);
    // The record was never linked into State, so TearDown would not find it.
    Pool_Free(R);
}

TEST_F(DriveConnTest, LongerCookieRebuildsTheRecordAtTheHead)
{
    PlvServerMap M = Map(u"srv", "ALICE", 5);
    M.AccessFlags = 0x12345;
    // The low digit of the command picks the text slot: 4 is the cookie, 5 the user handle, 3 the
    // password. The top bit allows a missing record to be created. 0x100 leaves the record logged
    // in, 0x200 marks a network failure and 0x400 clears both; without these bits the flags stay
    // as they are.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "c=1", 3, 0x80000104), STATUS_SUCCESS);
    ASSERT_EQ(Connection_AddSaved(&State, &M, "U-1", 3, 5), STATUS_SUCCESS);
    SysuserId Bob = Key("BOB");
    ASSERT_EQ(Connection_Add(&State, &Bob, 0, CONNECTION_CREDENTIALS, 0, u"other", u"Lumavault", u"bob", u"x", NULL, NULL),
              STATUS_SUCCESS);
    // New records go in at the head, so Bob's pushed the saved one to the tail.
    PlvConnectionRecord* Saved = CONTAINING_RECORD(State.DriveConnections.Blink, PlvConnectionRecord, Link);
    EXPECT_EQ(Saved->Body.Handle, 5u);
    EXPECT_EQ(Saved->Body.Flags, CONNECTION_LOGGED_IN);
    // Only the bits of 0x33FF are kept: 0x12345 loses its top bit and becomes 0x2345.
    EXPECT_EQ(Saved->Body.Access, 0x2345u & 0x33FF);

    // A shorter text is written in place.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "c", 1, 0x80000004), STATUS_SUCCESS);
    EXPECT_EQ(CONTAINING_RECORD(State.DriveConnections.Blink, PlvConnectionRecord, Link), Saved);
    // A longer one rebuilds the record, which then stands first.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "session=abcdef; lang=en", 23, 0x80000204), STATUS_SUCCESS);
    // Still two records: the rebuilt one replaced the old one and did not join it.
    ASSERT_EQ(List_Count(&State.DriveConnections), 2u);
    PlvConnectionCopy* Copy = NULL;
    // The third argument chooses the kind of record: 1 for the saved login, 0 for typed
    // credentials. The copy shows that the rebuild carried the other slots over, among them the
    // user handle U-1 from the second call.
    ASSERT_EQ(Connection_GetUser(&State, &M, 1, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_ServerName), "srv");
    EXPECT_EQ(Slot(Copy, ConnSlot_Domain), "Corp");
    EXPECT_EQ(Slot(Copy, ConnSlot_UserName), "jdoe");
    EXPECT_EQ(Slot(Copy, ConnSlot_Password), "pw");
    EXPECT_EQ(Slot(Copy, ConnSlot_CookieText), "session=abcdef; lang=en");
    EXPECT_EQ(Slot(Copy, ConnSlot_UserHandle), "U-1");
    EXPECT_EQ(Copy->Flags, CONNECTION_NETWORK_FAILURE);
    EXPECT_EQ(Copy->Handle, 5u);
    Pool_Free(Copy);
    EXPECT_EQ(Head()->Body.Handle, 5u);
    EXPECT_EQ(Head()->Body.Lengths[ConnSlot_CookieText], 23);

    // Out of memory leaves the old record.
    NtTest_FailAllocations(1);
    // Neither the text nor the flags may change when the new record cannot be allocated.
    EXPECT_EQ(Connection_AddSaved(&State, &M, "a much longer session cookie text", 33, 4), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Head()->Body.Lengths[ConnSlot_CookieText], 23);
    EXPECT_EQ(Head()->Body.Flags, CONNECTION_NETWORK_FAILURE);

    // An empty text empties its slot, here the password, and 0x400 drops the network-failure flag
    // in the same call.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "", 0, 0x400 | 3), STATUS_SUCCESS);
    EXPECT_EQ(Head()->Body.Flags, 0u);
    EXPECT_EQ(Head()->Body.Lengths[ConnSlot_Password], 0);
}

// One user's maps of two servers, neither with a handle: each server's
// saved login stays its own, so one server's cookie never goes to the other.
TEST_F(DriveConnTest, MapsWithoutHandleKeepTheirServersSavedLoginsApart)
{
    // Owner and handle are the same for both maps, so only the server name can keep the records
    // apart.
    PlvServerMap One = Map(u"one", "ALICE", 0), Two = Map(u"two", "ALICE", 0);
    ASSERT_EQ(Connection_AddSaved(&State, &One, "c=one", 5, 0x80000104), STATUS_SUCCESS);
    PlvConnectionCopy* Copy = NULL;
    EXPECT_EQ(Connection_GetUser(&State, &Two, 1, &Copy), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Copy, nullptr);
    // The command lacks the create bit, so it must fail and not fall back to the record of server
    // one.
    EXPECT_EQ(Connection_AddSaved(&State, &Two, "x", 1, 4), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Connection_AddSaved(&State, &Two, "c=two", 5, 0x80000104), STATUS_SUCCESS);
    EXPECT_EQ(List_Count(&State.DriveConnections), 2u);
    // Clearing is bound to the server in the same way: the login of server one has to come through
    // whole.
    ASSERT_EQ(Connection_ClearForMap(&State, &Two), STATUS_SUCCESS);
    ASSERT_EQ(Connection_GetUser(&State, &One, 1, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_ServerName), "one");
    EXPECT_EQ(Slot(Copy, ConnSlot_CookieText), "c=one");
    EXPECT_EQ(Copy->Flags, CONNECTION_LOGGED_IN);
    Pool_Free(Copy);
}

TEST_F(DriveConnTest, SavedTextCommands)
{
    PlvServerMap M = Map(u"srv", "ALICE", 5);
    // Slot numbers end at 5. The create bit does not make 6 valid.
    EXPECT_EQ(Connection_AddSaved(&State, &M, "x", 1, 6), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Connection_AddSaved(&State, &M, "x", 1, 0x80000006), STATUS_INVALID_PARAMETER);
    // Without a record only a creating command makes one.
    EXPECT_EQ(Connection_AddSaved(&State, &M, "x", 1, 4), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(IsListEmpty(&State.DriveConnections));
    ASSERT_EQ(Connection_AddSaved(&State, &M, "U-3", 3, 0x80000005), STATUS_SUCCESS);
    EXPECT_EQ(Head()->Body.Flags, 0u);
    // A record without owner belongs to every owner's map of that handle.
    ServerMap_FreeAll(&State);
    Connection_FreeAll(&State);
    PlvServerMap Anyone = Map(u"srv", "", 8);
    ASSERT_EQ(Connection_AddSaved(&State, &Anyone, "c", 1, 0x80000104), STATUS_SUCCESS);
    PlvServerMap Carol = Map(u"srv", "CAROL", 8);
    PlvConnectionCopy* Copy = NULL;
    ASSERT_EQ(Connection_GetUser(&State, &Carol, 1, &Copy), STATUS_SUCCESS);
    Pool_Free(Copy);
    // The server name is the same, but it does not make up for a different handle.
    PlvServerMap OtherHandle = Map(u"srv", "CAROL", 9);
    EXPECT_EQ(Connection_GetUser(&State, &OtherHandle, 1, &Copy), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriveConnTest, CredentialRecordsAndLookups)
{
    SysuserId Alice = Key("ALICE");
    PlvServerMap M = Map(u"srv", "ALICE", 5);
    // A credential record of the same name is not a saved record.
    ASSERT_EQ(Connection_Add(&State, &Alice, 0, CONNECTION_CREDENTIALS, 0x10, u"SRV", u"Lumavault", u"typed", u"pw",
                             NULL, NULL),
              STATUS_SUCCESS);
    UNICODE_STRING Name = View(u"srv");
    ULONG Flags = 0;
    EXPECT_EQ(Connection_LookupByName(&State, &Alice, &Name, &Flags), STATUS_OBJECT_NAME_NOT_FOUND);
    PlvConnectionCopy* Copy = NULL;
    ASSERT_EQ(Connection_GetUser(&State, &M, 0, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_UserName), "typed");
    EXPECT_EQ(Copy->Access, 0x10u);
    Pool_Free(Copy);
    EXPECT_EQ(Connection_GetUser(&State, &M, 1, &Copy), STATUS_OBJECT_NAME_NOT_FOUND);

    // The login logic's saved record carries the map's handle.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "c=1", 3, 0x80000104), STATUS_SUCCESS);
    EXPECT_EQ(Head()->Body.Handle, 5u);
    ASSERT_EQ(Connection_LookupByName(&State, &Alice, &Name, &Flags), STATUS_SUCCESS);
    EXPECT_EQ(Flags, CONNECTION_LOGGED_IN);
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(Connection_LookupByName(&State, &Bob, &Name, &Flags), STATUS_OBJECT_NAME_NOT_FOUND);

    ULONG Old = 0;
    // The two numbers are the bits to clear and the bits to set, and Old receives the flags from
    // before the change. This call reports LOGGED_IN and clears it, so the next one reports 0 and
    // leaves 0x4.
    ASSERT_EQ(Connection_Lookup(&State, &Alice, &M, CONNECTION_LOGGED_IN, 0, &Old), STATUS_SUCCESS);
    EXPECT_EQ(Old, CONNECTION_LOGGED_IN);
    ASSERT_EQ(Connection_Lookup(&State, &Alice, NULL, 0, 0x4, &Old), STATUS_SUCCESS);
    EXPECT_EQ(Old, 0u);
    EXPECT_EQ(Head()->Body.Flags, 0x4u);
    PlvServerMap Other = Map(u"other", "ALICE", 6);
    EXPECT_EQ(Connection_Lookup(&State, &Alice, &Other, 0, 1, &Old), STATUS_OBJECT_NAME_NOT_FOUND);

    // Non-ASCII names compare in the records' own UTF-8.
    PlvServerMap Umlaut = Map(u"s\u00e4rver", "ALICE", 7);
    ASSERT_EQ(Connection_AddSaved(&State, &Umlaut, "c", 1, 0x80000004), STATUS_SUCCESS);
    ASSERT_EQ(Connection_Lookup(&State, &Alice, &Umlaut, 0, 1, &Old), STATUS_SUCCESS);

    // Removal: credential record by handle 0 and name, saved records by map.
    EXPECT_EQ(Connection_Remove(&State, &Alice, 0, &Name), STATUS_SUCCESS);
    EXPECT_EQ(Connection_Remove(&State, &Alice, 0, &Name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Connection_RemoveForMap(&State, &M), STATUS_SUCCESS);
    EXPECT_EQ(Connection_RemoveForMap(&State, &M), STATUS_OBJECT_NAME_NOT_FOUND);
    // Three records were added and two removed; the one for the non-ASCII server is left.
    EXPECT_EQ(List_Count(&State.DriveConnections), 1u);
    NtTest_FailAllocations(1);
    EXPECT_EQ(Connection_Add(&State, &Alice, 0, 0, 0, u"a", u"b", u"c", u"d", NULL, NULL), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(List_Count(&State.DriveConnections), 1u);
}

TEST_F(DriveConnTest, ClearForMapEmptiesTheRecord)
{
    PlvServerMap M = Map(u"srv", "ALICE", 5);
    EXPECT_EQ(Connection_ClearForMap(&State, &M), STATUS_OBJECT_NAME_NOT_FOUND);
    // A zeroed state has NULL links instead of a head that points to itself. The call must notice
    // this before it walks the list.
    PlvDeviceState Unset{};
    EXPECT_EQ(Connection_ClearForMap(&Unset, &M), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(Connection_AddSaved(&State, &M, "cookie", 6, 0x80000104), STATUS_SUCCESS);
    ASSERT_EQ(Connection_ClearForMap(&State, &M), STATUS_SUCCESS);
    PlvConnectionRecord* R = Head();
    EXPECT_EQ(R->Body.Flags, 0u);
    EXPECT_EQ(R->Body.Handle, 5u);
    // The handle and the access bits survive the clearing. The access is the map's all-ones value
    // cut down to 0x33FF.
    EXPECT_EQ(R->Body.Access, 0x33FFu);
    for (ULONG I = 0; I < ConnSlot_Count; I++)
        EXPECT_EQ(R->Body.Lengths[I], 0);
    EXPECT_EQ(R->Body.Offsets[ConnSlot_Count], 0u);
    // The whole text area is wiped, not just the lengths, so no password or cookie bytes linger in
    // the record. RecordSize still tells how much was allocated.
    for (ULONG I = 0; I < R->RecordSize - CONNECTION_HEADER; I++)
        EXPECT_EQ(R->Body.Texts[I], 0);
    // A cleared record takes texts again.
    ASSERT_EQ(Connection_AddSaved(&State, &M, "new", 3, 0x80000004), STATUS_SUCCESS);
    PlvConnectionCopy* Copy = NULL;
    ASSERT_EQ(Connection_GetUser(&State, &M, 1, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_CookieText), "new");
    Pool_Free(Copy);
}

TEST_F(DriveConnTest, ConnectionStateOnTheMap)
{
    PlvServerMap M = Map(u"srv", "ALICE", 5);
    ULONG Result;
    ASSERT_EQ(ServerMap_Add(&State, FALSE, &M, 0, &Result), STATUS_SUCCESS);
    // Points at the list's own node, because the calls below change that one and not the local M.
    PlvServerMap* Stored = &CONTAINING_RECORD(State.ServerMaps.Flink, PlvServerMapNode, Link)->Map;
    Stored->StateFlags = 0x20000208;
    SysuserId Alice = Key("ALICE");
    UNICODE_STRING Name = View(u"SRV");
    // The steps build on each other. New flags are the old ones without Clear, plus Set: the first
    // turns 0x20000208 into 0x8, the second adds 1 to give 0x9. The letter is stored, except that
    // setting 0x20000000 erases the map's letter if it is the same one and otherwise leaves it. A
    // letter of '0' is not stored.
    struct Step {
        ULONG Clear;
        ULONG Set;
        WCHAR Letter;
        ULONG State;
        WCHAR DriveLetter;
    } Steps[] = {
        {0x20000208, 0x8, u'K', 0x8, u'K'},
        {0x1, 0x1, u'L', 0x9, u'L'},
        {0x60000000, 0x40000000, u'L', 0x40000009, u'L'},
        // Another letter's removal keeps the map's letter.
        {0x60000000, 0x20000000, u'M', 0x20000009, u'L'},
        {0x60000000, 0x20000000, u'L', 0x20000009, 0},
        {0x1, 0x1, u'0', 0x20000009, 0},
        {0, 0x1, u'N', 0x20000009, u'N'},
    };
    for (const Step& S : Steps) {
        ASSERT_EQ(ServerMap_SetConnectionState(&State, &Alice, &Name, S.Clear, S.Set, S.Letter), STATUS_SUCCESS);
        EXPECT_EQ(Stored->StateFlags, S.State);
        EXPECT_EQ(Stored->DriveLetter, S.DriveLetter);
    }
    SysuserId Bob = Key("BOB");
    // Owner and server name must both fit. A miss is an invalid parameter here, not the "not
    // found" of the record lookups.
    EXPECT_EQ(ServerMap_SetConnectionState(&State, &Bob, &Name, 0, 1, u'X'), STATUS_INVALID_PARAMETER);
    UNICODE_STRING Other = View(u"other");
    EXPECT_EQ(ServerMap_SetConnectionState(&State, &Alice, &Other, 0, 1, u'X'), STATUS_INVALID_PARAMETER);
}

// Before the user is known only credential records answer; afterwards only
// the user's records.
TEST_F(DriveConnTest, UncNameFindsTheServerCallsRecord)
{
    SysuserId Alice = Key("ALICE"), Bob = Key("BOB");
    // Bob's saved record is for the very server asked about, so it would answer if the first
    // lookup did not skip saved records.
    ASSERT_EQ(Connection_Add(&State, &Bob, 0, 0, 0, u"srv", u"d", u"bob-saved", u"p", NULL, NULL), STATUS_SUCCESS);
    ASSERT_EQ(Connection_Add(&State, &Alice, 0, CONNECTION_CREDENTIALS, 0, u"SRV", u"d", u"alice", u"pw", NULL, NULL),
              STATUS_SUCCESS);
    ASSERT_EQ(Connection_Add(&State, &Bob, 0, CONNECTION_CREDENTIALS, 0, u"other", u"d", u"bob", u"p", NULL, NULL),
              STATUS_SUCCESS);

    // The server name is the part after "plv@", and it finds the record spelled SRV.
    UNICODE_STRING Name = View(u"\\plv@srv");
    SysuserId User{};
    SRV_CALL SrvCall{};
    SrvCall.pSrvCallName = &Name;
    PlvConnectionCopy* Copy = NULL;
    ASSERT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_UserName), "alice");
    EXPECT_EQ(Slot(Copy, ConnSlot_Password), "pw");
    Pool_Free(Copy);

    User = Bob;
    ASSERT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_UserName), "bob-saved");
    Pool_Free(Copy);
    // Carol has no record, and Alice's credentials must not be handed to her. Copy still holds the
    // address freed above, so the call has to set it to NULL on failure.
    User = Key("CAROL");
    EXPECT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Copy, nullptr);
    (void)Alice;

    // Without a user nobody is known yet.
    User = SysuserId{};
    ASSERT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_SUCCESS);
    EXPECT_EQ(Slot(Copy, ConnSlot_UserName), "alice");
    Pool_Free(Copy);

    // A name without the "plv@" part belongs to another provider's form and is refused as a bad
    // network name, as is a missing SRV_CALL.
    UNICODE_STRING Foreign = View(u"\\srv");
    SrvCall.pSrvCallName = &Foreign;
    EXPECT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_BAD_NETWORK_NAME);
    EXPECT_EQ(Connection_FindByUnc(&State, NULL, &User, &Copy), STATUS_BAD_NETWORK_NAME);
    // Puts the good name back, so that the next failure comes from the allocation alone.
    SrvCall.pSrvCallName = &Name;
    NtTest_FailAllocations(1);
    EXPECT_EQ(Connection_FindByUnc(&State, &SrvCall, &User, &Copy), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
}

}  // namespace
