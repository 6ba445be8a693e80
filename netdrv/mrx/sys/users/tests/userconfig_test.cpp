/*
 * Exercises the configuration record that the driver keeps for each logged-on user: flag word,
 * language code, data block, file events and one pending create. The fixture owns a device state
 * whose UserConfigs list holds these records, and tests reach them by owner key, through a caller
 * identity, or through a simulated RDBSS request whose map session names the owner. A record has
 * to be added before anything can be stored for its user, and a pending create has to be begun
 * before it can be answered from, prepared from or ended. Ageing, allocation failures, process ids
 * and caller identity are driven by the NtTest_ helpers, so expiry is checked without waiting.
 */
#include "userconfig.h"

#include "buffers.h"
#include "objhandle.h"
#include "proclist.h"
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Clock steps are counted in 100-nanosecond units, as KeQuerySystemTime does, so 10000000 of them
// make one second.
constexpr LONGLONG Second = 10000000;

// Builds the look-up key by hand. The tests pass it in upper case because a logon as "bob" is
// found under "BOB": the driver folds the logon name when it makes the record's key.
SysuserId Key(const char* Text)
{
    SysuserId K;
    memset(&K, 0, sizeof K);
    // Copying one byte less than the field keeps the last zero from the memset, so a text that is
    // too long is cut but still terminated.
    strncpy(K.Name, Text, sizeof K.Name - 1);
    return K;
}

// Makes the logon input for AddUserConfig. The loop stops at the text's NUL and not at the end of
// UserName, so a name passed here has to be shorter than that array; the memset supplies the
// terminator.
PlvLogonUser Logon(const char16_t* User)
{
    PlvLogonUser R;
    memset(&R, 0, sizeof R);
    for (ULONG i = 0; User[i] != 0; i++)
        R.UserName[i] = User[i];
    return R;
}

// Gives each test its own device state, because googletest constructs a new fixture object for
// every TEST_F. Helpers that use ASSERT_ return void, as googletest requires; those that return a
// value use EXPECT_ instead.
class UserConfigTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        // The raw memset comes first and the initializer second: the list heads it sets up must
        // not be wiped again, since an initialized empty list points at itself.
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // The state's lists are emptied before the base fixture is torn down, while the simulated
        // kernel environment they were allocated in is still there.
        ProcessList_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // ASSERT_EQ leaves only this helper when it fails, not the test that called it, so a failed
    // add shows up again as a failing look-up later in the test.
    void AddUser(const char16_t* Name)
    {
        PlvLogonUser L = Logon(Name);
        ASSERT_EQ(AddUserConfig(&State, &L), STATUS_SUCCESS);
    }
    // Captures a caller under a chosen uid and then switches the simulated identity back to the
    // system account. Code after this call therefore runs as system, and a capture made directly
    // by a test yields a system caller.
    PlvCaller Caller(ULONG Uid, const char* Name)
    {
        NtTest_SetCallerIdentity(Uid, Name, 0);
        PlvCaller C;
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        NtTest_SetCallerSystem();
        return C;
    }
    // Looks up one value in the user's block and returns it as a string, checking the status on
    // the way. SubKey picks an item inside the value; NULL asks for the whole value.
    std::string Value(const SysuserId& K, const char* Name, const char* SubKey, NTSTATUS Expected)
    {
        char Buffer[64] = {};
        ULONG Length = 0;
        // The NULL checks in the message are needed because streaming a null char pointer is not
        // allowed, and SubKey is often NULL.
        EXPECT_EQ(UserConfig_GetBlockValue(&State, &K, Name, SubKey, NULL, &Length, Buffer, sizeof Buffer), Expected)
            << (Name ? Name : "") << "/" << (SubKey ? SubKey : "");
        if (Expected != STATUS_SUCCESS)
            return "";
        // The reported length counts the terminating NUL: "off" gives 4. The AString results of
        // the map-session look-ups count the text alone.
        EXPECT_EQ(Length, strlen(Buffer) + 1);
        return Buffer;
    }

    // Held by value and passed by address to the driver calls, so the embedded list heads keep a
    // fixed address for the whole test.
    PlvDeviceState State;
};

// The last two arguments of UpdateUserConfig are the bits to clear and the bits to set. The key
// "*" addresses the global word, which exists without any user record, while a named user without
// a record is refused.
TEST_F(UserConfigTest, FlagWordsOfUsersAndTheGlobalWord)
{
    SysuserId Star = Key("*"), Bob = Key("BOB");
    ULONG Word = 0;
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UpdateUserConfig(&State, &Star, 0, 0x11), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Star, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x11u);
    EXPECT_EQ(UpdateUserConfig(&State, &Bob, 0, 1), STATUS_OBJECT_NAME_NOT_FOUND);

    AddUser(u"bob");  // starts with a copy of the global word
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x11u);
    // Clearing 0x1 and setting 0x100 turns the inherited 0x11 into 0x110. The global word is read
    // again below to prove that the user's word is a copy and not a reference.
    EXPECT_EQ(UpdateUserConfig(&State, &Bob, 0x1, 0x100), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x110u);
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Star, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x11u);

    // A second logon adds a record; look-ups use the first.
    AddUser(u"BOB");
    // The second record starts from the global word, 0x11. Reading 0x110 here shows that the
    // earlier record answered.
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x110u);
}

// Codes of two and three letters are accepted from narrow and wide texts, and four letters are
// already too many. A refused text must leave the stored code usable for the next read.
TEST_F(UserConfigTest, LanguageCode)
{
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(UserConfig_SetText(&State, &Bob, "en"), STATUS_OBJECT_NAME_NOT_FOUND);
    AddUser(u"bob");
    EXPECT_EQ(UserConfig_SetText(&State, &Bob, "en"), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_SetText(&State, &Bob, "engl"), STATUS_INVALID_PARAMETER);
    AString Text;
    AString_Init(&Text);
    ASSERT_EQ(UserConfig_GetAcceptLanguage(&State, &Bob, &Text), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "en");
    // The getter hands out an allocated string, so it is released before the same variable
    // receives the next result.
    AString_Free(&Text);
    EXPECT_EQ(UserConfig_SetTextWide(&State, &Bob, u"deu"), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_GetAcceptLanguage(&State, &Bob, &Text), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "deu");
    EXPECT_EQ(UserConfig_SetTextWide(&State, &Bob, u"abcdefghijklmnopq"), STATUS_INVALID_PARAMETER);
    AString_Free(&Text);
}

// A block is a run of NAME=value entries separated by NUL bytes, and a value may itself be a run
// of key:text; items. Names and item keys are compared without regard to case.
TEST_F(UserConfigTest, DataBlockValuesAndItems)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    const char Block[] = "A=1\0DFC=srv1:on;srv2:off;\0";
    // One is taken off sizeof for the NUL that the compiler appends; the two written as \0 belong
    // to the block. That makes 4 bytes for the first entry and 22 for the second, 26 in all.
    ASSERT_EQ(UserConfig_SetBlock(&State, &Bob, 7, sizeof Block - 1, Block), STATUS_SUCCESS);
    EXPECT_EQ(Value(Bob, "DFC", "srv2", STATUS_SUCCESS), "off");
    EXPECT_EQ(Value(Bob, "dfc", "SRV1", STATUS_SUCCESS), "on");
    Value(Bob, "DFC", "srv3", STATUS_OBJECT_NAME_NOT_FOUND);
    // A sub-key has to match an item's whole key: "srv" is a prefix of both stored keys and must
    // still not be found.
    Value(Bob, "DFC", "srv", STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Value(Bob, "a", NULL, STATUS_SUCCESS), "1");
    EXPECT_EQ(Value(Bob, "DFC", NULL, STATUS_SUCCESS), "srv1:on;srv2:off;");
    Value(Bob, "B", NULL, STATUS_OBJECT_NAME_NOT_FOUND);

    USHORT Id = 0;
    ULONG Length = 0;
    char Small[4];
    // Without a name the call is for the whole block. Four bytes cannot hold 26, but the block's
    // id and its full length are reported all the same, so a caller can allocate and ask again.
    EXPECT_EQ(UserConfig_GetBlockValue(&State, &Bob, NULL, NULL, &Id, &Length, Small, sizeof Small), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Id, 7);
    EXPECT_EQ(Length, sizeof Block - 1);
    EXPECT_EQ(UserConfig_GetBlockValue(&State, &Bob, "DFC", "srv1", NULL, &Length, NULL, 0), STATUS_BUFFER_TOO_SMALL);
    // The needed size is reported even without a buffer: two characters of "on" plus the NUL.
    EXPECT_EQ(Length, 3u);

    // An item without its ";" and an entry without NUL at the block's end.
    const char Open[] = "X=k:v\0Y=y";
    ASSERT_EQ(UserConfig_SetBlock(&State, &Bob, 8, sizeof Open - 1, Open), STATUS_SUCCESS);
    // An item counts only when its ";" is there, so "k:v" running into the entry's NUL is not
    // found. The last entry is more lenient: "Y=y" ends where the 9-byte block ends.
    Value(Bob, "X", "k", STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Value(Bob, "Y", NULL, STATUS_SUCCESS), "y");
    SysuserId Carol = Key("CAROL");
    EXPECT_EQ(UserConfig_SetBlock(&State, &Carol, 1, 1, "x"), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The uploader asks by the session's map: its owner's block, the server
// name as a wide sub-key.
TEST_F(UserConfigTest, DataBlockValuesForAMapSession)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    const char Block[] = "A=1\0DFC=srv1:on;srv2:off;\0";
    ASSERT_EQ(UserConfig_SetBlock(&State, &Bob, 7, sizeof Block - 1, Block), STATUS_SUCCESS);
    PlvServerMap Map;
    memset(&Map, 0, sizeof Map);
    Map.SysuserId = Bob;
    PlvMapSession Session;
    memset(&Session, 0, sizeof Session);
    AString Text;
    AString_Init(&Text);
    // A session without server map, and no session at all, are refused before any look-up because
    // neither names an owner.
    EXPECT_EQ(UserConfig_GetBlockValueForMap(&State, &Session, "A", NULL, &Text), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(UserConfig_GetBlockValueForMapW(&State, NULL, "A", NULL, &Text), STATUS_INVALID_PARAMETER);
    Session.ServerMap = &Map;

    // A NULL Text marks a case that has to fail; for those the output string must stay without a
    // buffer.
    struct Case {
        const char* Name;
        const char16_t* SubKey;
        NTSTATUS Status;
        const char* Text;
    } Cases[] = {
        {"DFC", u"SRV2", STATUS_SUCCESS, "off"},
        {"dfc", NULL, STATUS_SUCCESS, "srv1:on;srv2:off;"},
        {"a", NULL, STATUS_SUCCESS, "1"},
        {"DFC", u"srv3", STATUS_OBJECT_NAME_NOT_FOUND, NULL},
        {"B", NULL, STATUS_OBJECT_NAME_NOT_FOUND, NULL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_EQ(UserConfig_GetBlockValueForMapW(&State, &Session, C.Name, C.SubKey, &Text), C.Status);
        if (C.Text != NULL) {
            EXPECT_EQ(std::string(Text.Buffer, Text.Length), C.Text);
            // The terminator sits just past Length, so the buffer can be read as a C string
            // although Length leaves the NUL out.
            EXPECT_EQ(Text.Buffer[Text.Length], 0);
        } else {
            EXPECT_EQ(Text.Buffer, nullptr);
        }
        AString_Free(&Text);
    }
    ASSERT_EQ(UserConfig_GetBlockValueForMap(&State, &Session, "DFC", "srv1", &Text), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "on");
    AString_Free(&Text);

    // Makes the allocation for the result fail although the value exists; setting 0 restores
    // normal allocation before the next look-up.
    NtTest_FailAllocations(1);
    EXPECT_EQ(UserConfig_GetBlockValueForMap(&State, &Session, "A", NULL, &Text), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    // The session points at this map, so changing the key here redirects the same session to an
    // owner without a record.
    Map.SysuserId = Key("CAROL");
    EXPECT_EQ(UserConfig_GetBlockValueForMap(&State, &Session, "A", NULL, &Text), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Setting a block changes the record's place in the list, which starts as bob, ann and ends as
// ann, bob. Code that keeps a position in UserConfigs across such a call cannot rely on it.
TEST_F(UserConfigTest, SetBlockKeepsFlagsAndEventsAndMovesTheRecordToTheTail)
{
    SysuserId Bob = Key("BOB"), Ann = Key("ANN");
    AddUser(u"bob");
    AddUser(u"ann");
    ASSERT_EQ(UpdateUserConfig(&State, &Bob, 0, 0x8), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-1", "a.doc", 1, NULL), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_SetBlock(&State, &Bob, 1, 3, "A=1"), STATUS_SUCCESS);
    // New and moved records go to the tail, so Blink reaches the latest one and Flink the oldest.
    PlvUserConfig* Last = CONTAINING_RECORD(State.UserConfigs.Blink, PlvUserConfig, Links);
    EXPECT_TRUE(UserKey_Equal(&Last->Key, &Bob));
    PlvUserConfig* First = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);
    EXPECT_TRUE(UserKey_Equal(&First->Key, &Ann));
    ULONG Word = 0;
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0x8u);
    // The flag word and the event were stored before the block was set; finding both afterwards
    // shows that they stay with the user.
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 1, NULL, NULL), STATUS_SUCCESS);
}

// Follows one event through merging, matching, expiry and removal. An event is identified by
// owner, map handle and handle text, and its bits say what it was recorded for.
TEST_F(UserConfigTest, FileEventsAgeAfterTenSeconds)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    SysuserId Nobody = Key("NOBODY");
    EXPECT_EQ(UserConfig_AddFileEventForOwner(&State, &Nobody, 5, u"Document-1", "a.doc", 1, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND);
    PlvFileEventData Data = {11, 0xABCDEF, 4242};
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-1", "a.doc", 0x1, &Data), STATUS_SUCCESS);
    // The same map handle and text do not make a second event. The bits are combined, 0x1 | 0x4 =
    // 0x5, and passing NULL data leaves the checksum and process id from the first call in place.
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-1", "a.doc", 0x4, NULL), STATUS_SUCCESS);
    PlvUserConfig* Config = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);
    ASSERT_NE(Config->Events, nullptr);
    EXPECT_EQ(Config->Events->Count, 1);
    const PlvFileEvent* Event = (const PlvFileEvent*)Config->Events->Items[0];
    EXPECT_EQ(Event->Bits, 0x5u);
    EXPECT_STREQ(Event->Title, "a.doc");

    PlvFileEventData Out = {};
    LONGLONG Time = 0;
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x4, &Out, &Time), STATUS_SUCCESS);
    EXPECT_EQ(Out.Checksum, 0xABCDEFu);
    EXPECT_EQ(Out.ProcessId, 4242u);
    EXPECT_NE(Time, 0);
    // Handle texts are case-sensitive; maps and bits must match.
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"document-1", 0x4, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 6, u"Document-1", 0x4, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x2, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);

    // With FALSE the call removes an event only when it is stale and answers STATUS_PENDING until
    // then. With TRUE, as in the last call of the test, it removes a fresh one as well.
    EXPECT_EQ(UserConfig_MarkFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, FALSE), STATUS_PENDING);
    // This step brings the event's age to 9.8 seconds, just inside the limit of ten. The half
    // second added below makes it 10.3, just outside.
    NtTest_AdvanceClock(10 * Second - Second / 5);
    EXPECT_EQ(UserConfig_MarkFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, FALSE), STATUS_PENDING);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, NULL, NULL), STATUS_SUCCESS);
    NtTest_AdvanceClock(Second / 2);
    // A query reports a stale event with its own status but does not delete it, which is why the
    // mark that follows still finds it.
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, NULL, NULL),
              STATUS_TRANSACTION_OBJECT_EXPIRED);
    // One matching bit is enough to remove the whole event: it carried 0x5, the call names 0x1,
    // and the list is empty afterwards.
    EXPECT_EQ(UserConfig_MarkFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Config->Events, nullptr);  // freed when empty
    EXPECT_EQ(UserConfig_MarkFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-2", "b.doc", 0x1, NULL), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_MarkFileEventForOwner(&State, &Bob, 5, u"Document-2", 0x1, TRUE), STATUS_SUCCESS);
}

TEST_F(UserConfigTest, RemovingAndDroppingEvents)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    PlvFileEventData P1 = {0, 0, 100}, P2 = {0, 0, 200};
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-1", "1", 0x1, &P1), STATUS_SUCCESS);
    // Makes Document-1 eleven seconds old while the three events added next are fresh, so the
    // removal by age has exactly one candidate.
    NtTest_AdvanceClock(11 * Second);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-2", "2", 0x1, &P2), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-3", "3", 0x2, &P1), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 6, u"Document-4", "4", 0x1, &P2), STATUS_SUCCESS);
    PlvUserConfig* Config = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);

    EXPECT_EQ(UserConfig_RemoveFileEventForOwner(&State, &Bob, 5, 0x1, FALSE), STATUS_SUCCESS);  // only the stale one
    EXPECT_EQ(Config->Events->Count, 3);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    // With TRUE the age no longer counts, but map and bits still do. Document-2 goes; Document-3
    // stays because its bit is 0x2, and Document-4 because it belongs to map 6.
    EXPECT_EQ(UserConfig_RemoveFileEventForOwner(&State, &Bob, 5, 0x1, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Config->Events->Count, 2);

    // The caller takes PlvGlobalLock around this call, whereas the other configuration calls in
    // these tests are made without holding it.
    ExAcquireFastMutex(&State.PlvGlobalLock);
    UserConfig_DropProcessEvents(&State, 200);
    ExReleaseFastMutex(&State.PlvGlobalLock);
    ASSERT_NE(Config->Events, nullptr);
    // Document-4 was recorded for process 200 and is dropped in spite of its different map.
    // Document-3 belongs to process 100 and is the one left.
    EXPECT_EQ(Config->Events->Count, 1);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-3", 0x2, NULL, NULL), STATUS_SUCCESS);

    std::u16string Long(80, u'x');
    // A handle text of 80 characters is refused outright and not cut, since a cut text could match
    // another document.
    EXPECT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, Long.c_str(), "l", 0x1, NULL), STATUS_INVALID_PARAMETER);
}

// The process list drops the mail client's file events through the hook
// that the user configurations set.
TEST_F(UserConfigTest, EndedMailClientLosesItsEvents)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    PlvFileEventData Mail = {0, 0, 100}, Editor = {0, 0, 101};
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-1", "mail", 0x1, &Mail), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEventForOwner(&State, &Bob, 5, u"Document-2", "edit", 0x1, &Editor), STATUS_SUCCESS);
    // The hook must be in place before a process is removed, because ProcessList_Remove is where
    // the events get dropped.
    UserConfig_SetHooks();
    for (ULONG_PTR Id : {100, 101})
        ASSERT_EQ(ProcessList_Add(&State, (HANDLE)1, (HANDLE)Id), STATUS_SUCCESS);
    // The image name decides the outcome. Both processes own an event and both end, but only the
    // one named outlook.exe takes its event along.
    ASSERT_EQ(UpdateProcessInfo(&State, (HANDLE)100, u"outlook.exe", 0), STATUS_SUCCESS);
    ASSERT_EQ(UpdateProcessInfo(&State, (HANDLE)101, u"notepad.exe", 0), STATUS_SUCCESS);

    EXPECT_EQ(ProcessList_Remove(&State, (HANDLE)101), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-2", 0x1, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(ProcessList_Remove(&State, (HANDLE)100), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x1, NULL, NULL),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-2", 0x1, NULL, NULL), STATUS_SUCCESS);
}

TEST_F(UserConfigTest, PendingCreateEnds)
{
    SysuserId Bob = Key("BOB");
    EXPECT_EQ(PendingCreate_EndForUser(&State, &Bob), STATUS_OBJECT_NAME_NOT_FOUND);
    AddUser(u"bob");
    PlvUserConfig* Config = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);
    Config->Pending.State = PLV_PENDING_ACTIVE | PLV_PENDING_BASIC;
    EXPECT_EQ(PendingCreate_EndForUser(&State, &Bob), STATUS_SUCCESS);
    // Ending clears the active bit and keeps the bits that tell which answers were stored, so
    // callers have to test PLV_PENDING_ACTIVE to know whether a create is pending.
    EXPECT_EQ(Config->Pending.State, PLV_PENDING_BASIC);
}

// A record whose create is still pending at its user's unregister outlives
// it hidden: no look-up finds it, a user of the same key gets a record of
// his own, and the end of that create frees it. Records without a pending
// create, or with a stale one, go at once.
TEST_F(UserConfigTest, AnUnregisteredRecordLastsAsLongAsItsPendingCreate)
{
    SysuserId Bob = Key("BOB"), Carol = Key("CAROL");
    // Walks the list links directly, because the look-up functions skip a hidden record and could
    // not show that it still exists.
    auto Records = [&] {
        std::vector<const PlvUserConfig*> Out;
        for (PLIST_ENTRY E = State.UserConfigs.Flink; E != &State.UserConfigs; E = E->Flink)
            Out.push_back(CONTAINING_RECORD(E, PlvUserConfig, Links));
        return Out;
    };
    AddUser(u"carol");
    AddUser(u"bob");
    // This bit tells the two records of bob apart later: the held one has 0x400, and a new one
    // starts from the global word, 0 here.
    ASSERT_EQ(UpdateUserConfig(&State, &Bob, 0, 0x400), STATUS_SUCCESS);
    PlvUserConfig* Held = CONTAINING_RECORD(State.UserConfigs.Blink, PlvUserConfig, Links);
    Held->Pending.State = PLV_PENDING_ACTIVE | PLV_PENDING_BASIC;
    // Without a current time the pending create would count as stale, and the unregister would
    // free the record at once.
    KeQuerySystemTime((PLARGE_INTEGER)&Held->Pending.StoredTime);
    UserConfig_RemoveForUser(&State, &Bob);
    // Two records remain, carol's and the hidden one, though the look-up below no longer finds
    // bob.
    ASSERT_EQ(Records().size(), 2u);
    ULONG Word = 0;
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UserConfig_GetFlagWord(&State, &Carol, &Word), STATUS_SUCCESS);

    AddUser(u"BOB");
    ASSERT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0u);
    // Two records now carry bob's key. The end has to reach the hidden one, which holds the
    // pending create, and leave the new one alone.
    EXPECT_EQ(PendingCreate_EndForUser(&State, &Bob), STATUS_SUCCESS);
    std::vector<const PlvUserConfig*> Left = Records();
    ASSERT_EQ(Left.size(), 2u);
    // Held may point to freed memory by now, so its address is compared and never followed.
    EXPECT_TRUE(std::find(Left.begin(), Left.end(), Held) == Left.end());
    ASSERT_EQ(UserConfig_GetFlagWord(&State, &Bob, &Word), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0u);

    // A pending create past its age holds nothing.
    PlvUserConfig* Stale = CONTAINING_RECORD(State.UserConfigs.Blink, PlvUserConfig, Links);
    // The create is active but its stored time is 0, far beyond the ten-second limit, so the
    // unregister frees the record immediately and leaves carol's alone in the list.
    Stale->Pending.State = PLV_PENDING_ACTIVE;
    Stale->Pending.StoredTime = 0;
    UserConfig_RemoveForUser(&State, &Bob);
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(PendingCreate_EndForUser(&State, &Bob), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A record as the create path leaves it: basic, internal and EA stored.
PlvPendingCreate* Begin(PlvDeviceState* State, const char16_t* Name, USHORT NameStart)
{
    PlvUserConfig* Config = CONTAINING_RECORD(State->UserConfigs.Flink, PlvUserConfig, Links);
    PlvPendingCreate* P = &Config->Pending;
    // Drops what an earlier use stored, including later answers and the answer time, and
    // terminates the copied name.
    memset(P, 0, sizeof *P);
    std::u16string N = Name;
    memcpy(P->Name, N.data(), N.size() * 2);
    P->NameStart = NameStart;
    // Both name fields count bytes. The path used by the tests has 20 characters, 40 bytes; with a
    // start of 30 the remaining 10 bytes are "a.doc".
    P->NameLength = (ULONG)(N.size() * 2 - NameStart);
    // The same state that PendingCreate_Begin leaves behind, as
    // PendingCreateBeginAnswersPreparesAndEnds checks. Standard information is not part of it and
    // has to be added separately.
    P->State = 0x8000000D;
    P->Basic.FileAttributes = 0x20;
    P->Internal[0] = 0x42;
    P->EaSize = 9;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    P->StoredTime = Now.QuadPart;
    return P;
}

// Checks the answers byte by byte against the Windows information structures, along with the
// buffer sizes at which they fail, shrink or succeed. The offsets below are those structures'
// layouts.
TEST_F(UserConfigTest, PendingCreateAnswersUntilTheyAreStale)
{
    SysuserId Bob = Key("BOB");
    AddUser(u"bob");
    PlvPendingCreate* P = Begin(&State, u"\\;X:\\srv\\share\\a.doc", 30);
    UNICODE_STRING Name, Upper, Other;
    RtlInitUnicodeString(&Name, u"\\;X:\\srv\\share\\a.doc");
    RtlInitUnicodeString(&Upper, u"\\;X:\\SRV\\SHARE\\A.DOC");
    RtlInitUnicodeString(&Other, u"\\;X:\\srv\\share\\b.doc");
    // These values belong to the open that asks and not to the stored record; the first, the
    // access mask, comes back at offset 76 of the all-information answer.
    PlvPendingOpenValues Current = {0x120089, 5, 0x20, 1};
    UCHAR Buffer[200];
    ULONG Written = 0, Mark = 0;

    // Standard information is not stored yet.
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_ALL, &Current, Buffer, sizeof Buffer, &Written, &Mark),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Mark, PLV_FCB_PENDING_NOT_STORED);
    FILE_STANDARD_INFORMATION Standard = {};
    Standard.EndOfFile.QuadPart = 1234;
    // Uses the upper-case spelling on purpose: the name is matched without regard to case. The
    // three calls after it fail for a wrong size, an unknown class and a different name.
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Upper, PLV_INFO_STANDARD, &Standard, sizeof Standard, NULL),
              STATUS_SUCCESS);
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Name, PLV_INFO_EA, Buffer, 5, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Name, 9, Buffer, 4, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Other, PLV_INFO_EA, Buffer, 4, NULL), STATUS_OBJECT_NAME_NOT_FOUND);

    // The least accepted size is 104, the size of FILE_ALL_INFORMATION with its padding, although
    // the fixed part ends at byte 100. So 103 fails with nothing written.
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_ALL, &Current, Buffer, 103, &Written, &Mark),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Written, 0u);
    // Fills the buffer with a pattern so that bytes left unwritten cannot pass for correct zeros.
    memset(Buffer, 0xEE, sizeof Buffer);
    ASSERT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_ALL, &Current, Buffer, sizeof Buffer, &Written, &Mark),
              STATUS_SUCCESS);
    EXPECT_EQ(Mark, PLV_FCB_PENDING_ANSWERED);
    // The parts follow each other: basic 40 bytes, standard 24, internal 8, EA 4, access 4,
    // position 8, mode 4, alignment 4 and name length 4, which makes 100. The name adds 10.
    EXPECT_EQ(Written, 100u + 10u);
    ULONG U32;
    LONGLONG I64;
    memcpy(&U32, Buffer + 32, 4);
    EXPECT_EQ(U32, 0x20u);  // attributes
    // End of file is the second field of the standard block, which starts at 40: 40 + 8 = 48.
    memcpy(&I64, Buffer + 48, 8);
    EXPECT_EQ(I64, 1234);  // end of file
    EXPECT_EQ(Buffer[64], 0x42);
    memcpy(&U32, Buffer + 72, 4);
    EXPECT_EQ(U32, 9u);
    memcpy(&U32, Buffer + 76, 4);
    EXPECT_EQ(U32, 0x120089u);
    memcpy(&U32, Buffer + 96, 4);
    EXPECT_EQ(U32, 10u);
    // The name returned is the part from NameStart on, without drive, server and share.
    EXPECT_EQ(memcmp(Buffer + 100, u"a.doc", 10), 0);
    EXPECT_NE(P->AnswerTime, 0);
    // Without room for the name only the fixed part is written.
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_ALL, &Current, Buffer, 104, &Written, &Mark),
              STATUS_SUCCESS);
    EXPECT_EQ(Written, 100u);

    // Single blocks, each needing its size.
    struct Case {
        ULONG Class;
        ULONG Size;
    };
    const Case Cases[] = {{PLV_INFO_BASIC, 40}, {PLV_INFO_STANDARD, 24}, {PLV_INFO_INTERNAL, 8}, {PLV_INFO_EA, 4}};
    // One byte below the block's size must fail and the exact size must succeed, which pins the
    // limit from both sides.
    for (const Case& c : Cases) {
        EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, c.Class, NULL, Buffer, c.Size - 1, &Written, &Mark),
                  STATUS_BUFFER_TOO_SMALL) << c.Class;
        EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, c.Class, NULL, Buffer, c.Size, &Written, &Mark),
                  STATUS_SUCCESS) << c.Class;
        EXPECT_EQ(Written, c.Size);
    }
    // The two refusals differ: network-open is refused as an invalid request even with a 56-byte
    // buffer, while class 9 is reported as not supported.
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_NETWORK_OPEN, NULL, Buffer, 56, &Written, &Mark),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, 9, NULL, Buffer, 56, &Written, &Mark), STATUS_NOT_SUPPORTED);

    // Volume information with its label.
    UCHAR Volume[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD};
    UNICODE_STRING Label;
    RtlInitUnicodeString(&Label, u"WORKDRIVE");
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Name, PLV_INFO_VOLUME, Volume, sizeof Volume, &Label), STATUS_SUCCESS);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_VOLUME, NULL, Buffer, 23, &Written, &Mark),
              STATUS_BUFFER_TOO_SMALL);
    // Thirty bytes hold the 24-byte structure but not the 36 that the label needs, so the call
    // reports an overflow and writes 24 bytes.
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_VOLUME, NULL, Buffer, 30, &Written, &Mark),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Written, 24u);
    ASSERT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_VOLUME, NULL, Buffer, sizeof Buffer, &Written, &Mark),
              STATUS_SUCCESS);
    // The label starts at offset 18, inside the structure's padded 24 bytes, so the total is 18 +
    // 18 and not 24 + 18.
    EXPECT_EQ(Written, 18u + 18u);
    memcpy(&U32, Buffer + 12, 4);
    EXPECT_EQ(U32, 18u);
    EXPECT_EQ(memcmp(Buffer + 18, u"WORKDRIVE", 18), 0);
    EXPECT_EQ(Buffer[8], 0xAA);

    // Ten seconds after it was stored the record answers nothing.
    NtTest_AdvanceClock(10 * Second - Second / 5);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_BASIC, NULL, Buffer, 40, &Written, &Mark), STATUS_SUCCESS);
    NtTest_AdvanceClock(Second / 2);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_BASIC, NULL, Buffer, 40, &Written, &Mark),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &Name, PLV_INFO_EA, Buffer, 4, NULL), STATUS_OBJECT_NAME_NOT_FOUND);

    // Names of 712 bytes or more are refused; an ended record answers nothing.
    std::u16string Long(356, u'n');
    UNICODE_STRING LongName = {(USHORT)(Long.size() * 2), (USHORT)(Long.size() * 2), Long.data()};
    EXPECT_EQ(PendingCreate_AddAnswerForOwner(&State, &Bob, &LongName, PLV_INFO_EA, Buffer, 4, NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &LongName, PLV_INFO_EA, NULL, Buffer, 4, &Written, &Mark),
              STATUS_INVALID_PARAMETER);
    // The earlier record has gone stale, so a fresh one is needed; otherwise the look-up at the
    // end would fail because of age and not because the create was ended.
    Begin(&State, u"\\;X:\\srv\\share\\a.doc", 30);
    EXPECT_EQ(PendingCreate_EndForUser(&State, &Bob), STATUS_SUCCESS);
    EXPECT_EQ(PendingCreate_AnswerForOwner(&State, &Bob, &Name, PLV_INFO_BASIC, NULL, Buffer, 40, &Written, &Mark),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// Checks the owner rule of the PlvIoctl_ entry points: a user may act on his own record, the
// system account on any record used here and on the global word.
TEST_F(UserConfigTest, OneUserCannotReadOrChangeAnothersRecords)
{
    AddUser(u"alice");
    AddUser(u"bob");
    PlvCaller Alice = Caller(1000, "alice"), Bob = Caller(1001, "bob");
    PlvLogonUser AliceLogon = Logon(u"alice");
    // Ties alice's logon to the caller with uid 1000. Bob has a configuration record too, but that
    // gives him no access to hers.
    ASSERT_EQ(SysUser_AddLogonUser(&State, &AliceLogon, &Alice), STATUS_SUCCESS);
    PlvCaller Sys;
    // Captured directly, after Caller has put the system identity back, so this is the system
    // account.
    ASSERT_EQ(PlvCaller_Capture(&Sys), STATUS_SUCCESS);
    SysuserId AliceKey = Key("ALICE"), Star = Key("*");
    // Written starts at 99 so that the 0 expected after a denied read proves that the call reset
    // it.
    ULONG Word = 0, Written = 99;
    USHORT Id = 0;
    char Buffer[16];

    EXPECT_EQ(PlvIoctl_SetUserFlags(&State, &Bob, &AliceKey, 0x1, TRUE), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &Bob, &AliceKey, &Word, sizeof Word, &Written), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(PlvIoctl_SetUserBlock(&State, &Bob, &AliceKey, 1, "A=1", 3), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_GetUserBlock(&State, &Bob, &AliceKey, &Id, Buffer, sizeof Buffer, &Written), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_SetUserLanguage(&State, &Bob, &AliceKey, u"en", 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_EndPendingCreate(&State, &Bob, &AliceKey), STATUS_ACCESS_DENIED);
    // The global word stands for every user: only the system account sets it.
    EXPECT_EQ(PlvIoctl_SetUserFlags(&State, &Alice, &Star, 0x1, TRUE), STATUS_ACCESS_DENIED);
    EXPECT_EQ(PlvIoctl_SetUserFlags(&State, &Sys, &Star, 0x2, TRUE), STATUS_SUCCESS);

    EXPECT_EQ(PlvIoctl_SetUserFlags(&State, &Alice, &AliceKey, 0x10, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &Alice, &AliceKey, &Word, 3, &Written), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &Alice, &AliceKey, &Word, sizeof Word, &Written), STATUS_SUCCESS);
    // The global word was set to 0x2 above, but alice's record was made before that, and the
    // global word is copied only when a record is added. Hence 0x10 and not 0x12.
    EXPECT_EQ(Word, 0x10u);
    EXPECT_EQ(Written, sizeof Word);
    EXPECT_EQ(PlvIoctl_SetUserFlags(&State, &Sys, &AliceKey, 0x10, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(PlvIoctl_GetUserFlags(&State, &Alice, &AliceKey, &Word, sizeof Word, &Written), STATUS_SUCCESS);
    EXPECT_EQ(Word, 0u);

    EXPECT_EQ(PlvIoctl_SetUserBlock(&State, &Alice, &AliceKey, 3, "A=12", 4), STATUS_SUCCESS);
    EXPECT_EQ(PlvIoctl_GetUserBlock(&State, &Alice, &AliceKey, &Id, Buffer, 3, &Written), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Written, 0u);
    EXPECT_EQ(PlvIoctl_GetUserBlock(&State, &Alice, &AliceKey, &Id, Buffer, sizeof Buffer, &Written), STATUS_SUCCESS);
    EXPECT_EQ(Written, 4u);
    EXPECT_EQ(Id, 3);
    EXPECT_EQ(memcmp(Buffer, "A=12", 4), 0);
    // 0x10000 is one more than a 16-bit length can hold. The data pointer is NULL, so the refusal
    // has to come before anything is read.
    EXPECT_EQ(PlvIoctl_SetUserBlock(&State, &Alice, &AliceKey, 3, NULL, 0x10000), STATUS_INVALID_PARAMETER);

    // A language text without NUL is read within the input only.
    const WCHAR Lang[2] = {u'f', u'r'};
    EXPECT_EQ(PlvIoctl_SetUserLanguage(&State, &Alice, &AliceKey, Lang, sizeof Lang), STATUS_SUCCESS);
    // Lengths are in bytes: 3 is no whole number of two-byte characters, and the nine characters
    // in the next call are more than a language code may have.
    EXPECT_EQ(PlvIoctl_SetUserLanguage(&State, &Alice, &AliceKey, Lang, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_SetUserLanguage(&State, &Alice, &AliceKey, u"abcdefghi", 18), STATUS_INVALID_PARAMETER);
    AString Text;
    AString_Init(&Text);
    ASSERT_EQ(UserConfig_GetAcceptLanguage(&State, &AliceKey, &Text), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "fr");
    AString_Free(&Text);
    // Ending through this call succeeds although no create was pending; having a record is enough.
    // PendingCreate_End on a request reports STATUS_OBJECT_NAME_NOT_FOUND in that case.
    EXPECT_EQ(PlvIoctl_EndPendingCreate(&State, &Alice, &AliceKey), STATUS_SUCCESS);
}

}  // namespace

namespace {

// One open file as RDBSS and the I/O manager hand it to the driver: the
// request context, its FCB, SRV_OPEN and FOBX with their extensions, the
// V_NET_ROOT with its map session and the net root, the server call with the device, and the file object.
struct Request {
    // Links the parts the way the driver walks them: the file object leads to FCB and FOBX, the
    // FOBX to SRV_OPEN and V_NET_ROOT, and that one's context to the map session, whose server map
    // names the owner. A test breaks one link to check one refusal.
    Request(const char* Owner, const char16_t* FullName, const char16_t* BelowNetRoot)
        : Name(FullName), Below(BelowNetRoot)
    {
        memset(&Map, 0, sizeof Map);
        Map.SysuserId = Key(Owner);
        memset(&Session, 0, sizeof Session);
        Session.ServerMap = &Map;
        // Reported back as the last fixed value before the name length in the all-information
        // answer.
        Device.AlignmentRequirement = 1;
        SrvCall.RxDeviceObject = &Device;
        NetRoot.pSrvCall = &SrvCall;
        VNetRoot.pNetRoot = &NetRoot;
        VNetRoot.Context = &Session;
        Fcb.Context = &FcbExt;
        Fcb.pNetRoot = &NetRoot;
        // Holds the path below the share; the file object further down gets the full name. A
        // pending create stores the full name and derives from the difference where the lower part
        // starts.
        SetName(Fcb.PrivateAlreadyPrefixedName, Below);
        SrvOpen.pFcb = &Fcb;
        SrvOpen.pVNetRoot = &VNetRoot;
        Fobx.pSrvOpen = &SrvOpen;
        Fobx.Context = &Open;
        File.FsContext = &Fcb;
        File.FsContext2 = &Fobx;
        SetName(File.FileName, Name);
        Sp.FileObject = &File;
        Irp.CurrentStackLocation = &Sp;
        Rx.pFcb = &Fcb;
        Rx.pRelevantSrvOpen = &SrvOpen;
        Rx.pFobx = &Fobx;
        Rx.RxDeviceObject = &Device;
        Rx.CurrentIrpSp = &Sp;
    }
    // The members point at one another, so a copy would still refer to the parts of the object it
    // was copied from.
    Request(const Request&) = delete;
    // Borrows the string's buffer without copying it. After the string is assigned a new text it
    // has to be called again, because both buffer and length may have changed.
    static void SetName(UNICODE_STRING& To, std::u16string& From)
    {
        To.Buffer = From.data();
        To.Length = To.MaximumLength = (USHORT)(From.size() * 2);
    }
    // A query of one class into Buffer as the top-level dispatch would pass it.
    NTSTATUS Query(PlvDeviceState* State, UCHAR Major, ULONG Class, PVOID Buffer, ULONG Length)
    {
        Sp.MajorFunction = Major;
        if (Major == IRP_MJ_QUERY_VOLUME_INFORMATION) {
            Sp.Parameters.QueryVolume.Length = Length;
            Sp.Parameters.QueryVolume.FsInformationClass = (FS_INFORMATION_CLASS)Class;
        } else {
            Sp.Parameters.QueryFile.Length = Length;
            Sp.Parameters.QueryFile.FileInformationClass = (FILE_INFORMATION_CLASS)Class;
        }
        Irp.AssociatedIrp.SystemBuffer = Buffer;
        // A marker that no answer here produces, so a test sees whether the driver set the byte
        // count itself, down to the 0 of a failed query.
        Irp.IoStatus.Information = 0xDEAD;
        return PendingCreate_AnswerQuery(State, &Irp, &Sp);
    }

    // The UNICODE_STRINGs in Fcb and File point into these two strings, so they must live as long
    // as the request does.
    std::u16string Name, Below;
    PlvServerMap Map;
    PlvMapSession Session;
    RDBSS_DEVICE_OBJECT Device{};
    SRV_CALL SrvCall{};
    NET_ROOT NetRoot{};
    V_NET_ROOT VNetRoot{};
    SRV_OPEN SrvOpen{};
    PlvFcbExtension FcbExt{};
    FCB Fcb{};
    PlvFobxExtension Open{};
    FOBX Fobx{};
    FILE_OBJECT File{};
    IO_STACK_LOCATION Sp{};
    IRP Irp{};
    RX_CONTEXT Rx{};
};

// What an open of a document leaves for a later create of the same file.
void FillOpen(Request& R)
{
    R.Open.BasicInfo.CreationTime.QuadPart = 111;
    R.Open.BasicInfo.LastWriteTime.QuadPart = 333;
    R.Open.BasicInfo.FileAttributes = 0x20;
    R.Open.StandardInfo.AllocationSize.QuadPart = 8192;
    R.Open.StandardInfo.EndOfFile.QuadPart = 5000;
    R.Open.StandardInfo.NumberOfLinks = 1;
    R.Open.DesiredAccess = 0x12019F;
    R.Open.FilePosition = 7;
    // FILE_SYNCHRONOUS_IO_NONALERT is mode information, FILE_NON_DIRECTORY_FILE is not.
    R.Open.CreateOptions = 0x20 | 0x40;
    // Copies 11 characters, 22 bytes, without their NUL; the extension was zero-initialized, so
    // the text is terminated anyway. The image name below works the same way with 35 characters,
    // 70 bytes.
    memcpy(R.Open.ObjectHandle, u"Document-77", 22);
    memcpy(R.Open.ImageName, u"\\Device\\HarddiskVolume1\\winword.exe", 70);
    R.Open.OwnerId = 11;
    R.Open.ModifierId = 12;
    R.Open.LockOwnerId = 13;
    R.Open.VersionNumber = 4;
    R.Open.ObjectType = 3;
    R.Open.PathDepth = 9;
    memcpy(R.FcbExt.ObjectHandle, u"Document-77", 22);
}

// The outputs of Create_PrepareUserAndPaths, freed when done.
struct Prepared {
    Prepared()
    {
        AString_Init(&Handle);
        Path.Buffer = PathBuffer;
        Path.Length = 0;
        // Counted in bytes, as in any UNICODE_STRING. Tests lower it to make the path buffer too
        // small.
        Path.MaximumLength = sizeof PathBuffer;
    }
    ~Prepared()
    {
        AString_Free(&Handle);
        // Both pointers are still NULL after a failed run, and the destructor passes them on
        // regardless.
        Pool_Free(Entry);
        Pool_Free(Process);
    }
    NTSTATUS Run(PlvDeviceState* State, Request& R)
    {
        return Create_PrepareUserAndPaths(State, &R.Rx, &Basic, &Standard, &Value, &Path, &Handle, &Entry, &Process);
    }
    WCHAR PathBuffer[100] = {};
    UNICODE_STRING Path;
    UString Handle;
    FILE_BASIC_INFORMATION Basic{};
    FILE_STANDARD_INFORMATION Standard{};
    USHORT Value = 0;
    PlvPreparedEntry* Entry = NULL;
    PlvPendingProcess* Process = NULL;
};

// Length counts bytes and the string counts characters, hence the division by two.
std::u16string Text(PCUNICODE_STRING S) { return std::u16string(S->Buffer, S->Length / 2); }

TEST_F(UserConfigTest, PendingCreateBeginAnswersPreparesAndEnds)
{
    AddUser(u"bob");
    Request R("BOB", u"\\;X:\\PLV@srv\\share\\dir\\a.doc", u"\\dir\\a.doc");
    FillOpen(R);
    // Fixes the process id that the begin stores and the prepare compares with; the record can be
    // prepared from only while this id is current.
    NtTest_SetCurrentIds(500, 1);
    ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);

    PlvUserConfig* Config = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);
    const PlvPendingCreate& P = Config->Pending;
    EXPECT_EQ(P.State, 0x8000000Du);
    // The full name has 28 characters and the part below the share 10, so the start is (28 - 10) *
    // 2 = 36 bytes and the length 20.
    EXPECT_EQ(P.NameStart, (R.Name.size() - R.Below.size()) * 2);
    EXPECT_EQ(P.NameLength, R.Below.size() * 2);
    EXPECT_EQ(P.ProcessId, 500u);  // the open had none: the current process
    EXPECT_EQ(P.Alignment, 1u);
    PlvHandleNumber Number;
    ASSERT_TRUE(HandleType_Lookup(u"Document-77", &Number));
    EXPECT_EQ(Number.ObjectNumber, 77u);
    // The file's internal number is the parsed handle text itself: the 8 bytes of the
    // PlvHandleNumber for "Document-77".
    EXPECT_EQ(memcmp(P.Internal, &Number, 8), 0);
    EXPECT_NE(P.StoredTime, 0);

    // Standard information is stored by a later answer only.
    UCHAR Buffer[200];
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_ALL, Buffer, sizeof Buffer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(R.FcbExt.FcbFlags, PLV_FCB_PENDING_NOT_STORED);
    FILE_STANDARD_INFORMATION Standard = R.Open.StandardInfo;
    // Differs from the 5000 of the open, so the 6000 seen below can only come from the answer
    // added here.
    Standard.EndOfFile.QuadPart = 6000;
    ASSERT_EQ(PendingCreate_AddAnswer(&State, &R.Rx, PLV_INFO_STANDARD, &Standard, sizeof Standard, NULL), STATUS_SUCCESS);

    // The all-information answer carries the current open's values.
    R.Open.DesiredAccess = 0x120089;
    R.Open.FilePosition = 42;
    ASSERT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_ALL, Buffer, sizeof Buffer), STATUS_SUCCESS);
    // The flags add up on the FCB: the earlier failed query's mark stays when the successful one
    // sets its own.
    EXPECT_EQ(R.FcbExt.FcbFlags, PLV_FCB_PENDING_NOT_STORED | PLV_FCB_PENDING_ANSWERED);
    ULONG Written = 100 + (ULONG)R.Below.size() * 2;
    EXPECT_EQ(R.Irp.IoStatus.Information, Written);
    // The stack location's length ends up as the room left: 200 - 120 = 80.
    EXPECT_EQ(R.Sp.Parameters.QueryFile.Length, sizeof Buffer - Written);
    ULONG U32;
    LONGLONG I64;
    memcpy(&U32, Buffer + 32, 4);
    EXPECT_EQ(U32, 0x20u);
    memcpy(&I64, Buffer + 48, 8);
    EXPECT_EQ(I64, 6000);
    memcpy(&U32, Buffer + 76, 4);
    EXPECT_EQ(U32, 0x120089u);
    memcpy(&I64, Buffer + 80, 8);
    EXPECT_EQ(I64, 42);
    memcpy(&U32, Buffer + 88, 4);
    EXPECT_EQ(U32, 0x20u);  // the mode information of the create options
    memcpy(&U32, Buffer + 92, 4);
    EXPECT_EQ(U32, 1u);  // the device's alignment
    EXPECT_EQ(memcmp(Buffer + 100, R.Below.data(), R.Below.size() * 2), 0);

    Prepared Out;
    ASSERT_EQ(Out.Run(&State, R), STATUS_SUCCESS);
    EXPECT_EQ(Text(&Out.Path), u"Document-77");
    EXPECT_EQ(Text(&Out.Handle), u"Document-77");
    ASSERT_NE(Out.Entry, nullptr);
    EXPECT_EQ(Out.Entry->Size, 144u);
    EXPECT_EQ(Out.Entry->EndOfFile, 6000);
    EXPECT_EQ(Out.Entry->AllocationSize, 8192);
    EXPECT_EQ(Out.Entry->OwnerId, 11u);
    EXPECT_EQ(Out.Entry->ModifierId, 12u);
    EXPECT_EQ(Out.Entry->LockOwnerId, 13u);
    EXPECT_EQ(Out.Entry->Version, 4);
    EXPECT_EQ(Out.Entry->ObjectType, 3);
    // Value receives the PathDepth of the open that began the create.
    EXPECT_EQ(Out.Value, 9);
    ASSERT_NE(Out.Process, nullptr);
    EXPECT_EQ(Out.Process->ProcessId, 500u);
    // Compares the full array and not just the text, so the zeros behind the name have to be
    // carried over too.
    EXPECT_EQ(memcmp(Out.Process->ImageName, R.Open.ImageName, sizeof R.Open.ImageName), 0);
    EXPECT_EQ(Out.Basic.LastWriteTime.QuadPart, 333);
    EXPECT_EQ(Out.Basic.FileAttributes, 0x20u);
    EXPECT_EQ(Out.Standard.EndOfFile.QuadPart, 6000);

    // Ending leaves nothing to prepare from or to answer with.
    EXPECT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_SUCCESS);
    // The second end finds no active create. The prepare and the query after it fail for the same
    // reason, although the name still matches.
    EXPECT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_OBJECT_NAME_NOT_FOUND);
    Prepared After;
    EXPECT_EQ(After.Run(&State, R), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The file recorded for the user uses up the prepared open and leaves the
// rest of the record; a request without server map is refused.
TEST_F(UserConfigTest, RecordUserFileUsesUpThePreparedOpen)
{
    AddUser(u"bob");
    Request R("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    FillOpen(R);
    NtTest_SetCurrentIds(500, 1);
    ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);
    PlvUserConfig* Config = CONTAINING_RECORD(State.UserConfigs.Flink, PlvUserConfig, Links);
    // The expected state after recording: the active bit gone and the bits for stored answers
    // unchanged.
    ULONG Stored = Config->Pending.State & ~PLV_PENDING_ACTIVE;

    EXPECT_EQ(Create_RecordUserFile(&State, &R.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Config->Pending.State, Stored);
    Prepared Out;
    EXPECT_EQ(Out.Run(&State, R), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_OBJECT_NAME_NOT_FOUND);

    // The two failures differ: without a server map there is no owner to ask for, which is an
    // internal error, while CAROL is a proper owner who has no record.
    R.Session.ServerMap = NULL;
    EXPECT_EQ(Create_RecordUserFile(&State, &R.Rx), STATUS_INTERNAL_ERROR);
    R.Session.ServerMap = &R.Map;
    R.Map.SysuserId = Key("CAROL");
    EXPECT_EQ(Create_RecordUserFile(&State, &R.Rx), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(UserConfigTest, PendingCreateRequestErrors)
{
    AddUser(u"bob");
    Request R("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    FillOpen(R);
    NtTest_SetCurrentIds(500, 1);
    UCHAR Buffer[200];

    // Without server map.
    R.Session.ServerMap = NULL;
    EXPECT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(PendingCreate_AddAnswer(&State, &R.Rx, PLV_INFO_EA, Buffer, 4, NULL), STATUS_INTERNAL_ERROR);
    {
        Prepared Out;
        EXPECT_EQ(Out.Run(&State, R), STATUS_INTERNAL_ERROR);
    }
    // The query path reports a request without server map as an invalid parameter, unlike the four
    // calls above, which report an internal error.
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_INVALID_PARAMETER);
    R.Session.ServerMap = &R.Map;

    // An owner without configuration.
    R.Map.SysuserId = Key("CAROL");
    EXPECT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_OBJECT_NAME_NOT_FOUND);
    R.Map.SysuserId = Key("BOB");

    // Names of 712 bytes or more; 710 bytes are taken.
    std::u16string Saved = R.Name;
    R.Name.assign(356, u'n');
    // The assignment gave the string a new text and perhaps a new buffer, so the file object's
    // name has to be set again before the next call.
    Request::SetName(R.File.FileName, R.Name);
    EXPECT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_INVALID_PARAMETER);
    {
        Prepared Out;
        EXPECT_EQ(Out.Run(&State, R), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_INVALID_PARAMETER);
    R.Name.assign(355, u'n');
    Request::SetName(R.File.FileName, R.Name);
    // 355 characters make 710 bytes, the longest name accepted, which fixes the limit together
    // with the 712 refused above.
    EXPECT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);
    R.Name = Saved;
    Request::SetName(R.File.FileName, R.Name);
    // A second begin replaces the user's pending create. From here on the record carries the
    // normal name again, which the following checks need.
    ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);

    // Only the process that made the record prepares from it.
    NtTest_SetCurrentIds(501, 1);
    {
        Prepared Out;
        EXPECT_EQ(Out.Run(&State, R), STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(Out.Entry, nullptr);
    }
    NtTest_SetCurrentIds(500, 1);

    // A path buffer too small for the object path; nothing is handed out.
    {
        Prepared Out;
        // "Document-77" needs 22 bytes, so 20 is just too small. The same object is run again
        // afterwards because the failure left it nothing to free.
        Out.Path.MaximumLength = 20;
        EXPECT_EQ(Out.Run(&State, R), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(Out.Entry, nullptr);
        EXPECT_EQ(Out.Process, nullptr);
        EXPECT_EQ(Out.Handle.Buffer, nullptr);
        Out.Path.MaximumLength = 22;  // the text fits without terminator
        EXPECT_EQ(Out.Run(&State, R), STATUS_SUCCESS);
        EXPECT_EQ(Text(&Out.Path), u"Document-77");
    }

    // Exhausted memory frees what was made and hands out nothing.
    for (ULONG Fail : {1u, 2u}) {
        Prepared Out;
        NtTest_FailAllocations(Fail);
        EXPECT_EQ(Out.Run(&State, R), STATUS_INSUFFICIENT_RESOURCES) << Fail;
        NtTest_FailAllocations(0);
        EXPECT_EQ(Out.Entry, nullptr);
        EXPECT_EQ(Out.Process, nullptr);
    }

    // Ten seconds after it was stored the record prepares nothing.
    NtTest_AdvanceClock(10 * Second + Second / 2);
    {
        Prepared Out;
        EXPECT_EQ(Out.Run(&State, R), STATUS_OBJECT_NAME_NOT_FOUND);
    }
}

// Covers the query path from the IRP: which classes pass, how the byte counts are reported, and
// what happens when a link from the file object to the user is gone.
TEST_F(UserConfigTest, PendingCreateQueriesOfARequest)
{
    AddUser(u"bob");
    Request R("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    FillOpen(R);
    ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);
    UCHAR Buffer[200];

    // Only the handled classes of the two query requests are answered.
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, 9, Buffer, 40), STATUS_NOT_SUPPORTED);
    // A class is accepted only with its own kind of request: the volume class fails in a file
    // query, and basic information fails in a volume query.
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_VOLUME, Buffer, 40), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_VOLUME_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION + 1, PLV_INFO_BASIC, Buffer, 40), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(R.FcbExt.FcbFlags, 0u);

    ASSERT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 50), STATUS_SUCCESS);
    EXPECT_EQ(R.Irp.IoStatus.Information, 40u);
    // Basic information takes 40 of the 50 bytes offered and leaves 10.
    EXPECT_EQ(R.Sp.Parameters.QueryFile.Length, 10u);
    EXPECT_EQ(memcmp(Buffer, &R.Open.BasicInfo, 40), 0);
    EXPECT_EQ(R.FcbExt.FcbFlags, PLV_FCB_PENDING_ANSWERED);
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 39), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(R.Irp.IoStatus.Information, 0u);

    // The volume answer with its label, cut by a short buffer.
    UCHAR Volume[24] = {1, 2, 3, 4, 5, 6, 7, 8};
    UNICODE_STRING Label;
    RtlInitUnicodeString(&Label, u"LUMA");
    ASSERT_EQ(PendingCreate_AddAnswer(&State, &R.Rx, PLV_INFO_VOLUME, Volume, sizeof Volume, &Label), STATUS_SUCCESS);
    EXPECT_EQ(R.Query(&State, IRP_MJ_QUERY_VOLUME_INFORMATION, PLV_INFO_VOLUME, Buffer, 24), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(R.Irp.IoStatus.Information, 24u);
    EXPECT_EQ(R.Sp.Parameters.QueryVolume.Length, 24u);
    ASSERT_EQ(R.Query(&State, IRP_MJ_QUERY_VOLUME_INFORMATION, PLV_INFO_VOLUME, Buffer, sizeof Buffer), STATUS_SUCCESS);
    // The label starts at 18 and adds 8 bytes, which makes 26. For a volume query the stack
    // location's length ends up as the bytes written, while a file query leaves the remaining room
    // there.
    EXPECT_EQ(R.Irp.IoStatus.Information, 26u);
    EXPECT_EQ(R.Sp.Parameters.QueryVolume.Length, 26u);
    EXPECT_EQ(memcmp(Buffer + 18, u"LUMA", 8), 0);

    // A file object without the driver's records is passed on.
    struct Case {
        const char* What;
        void (*Break)(Request&);
    } Cases[] = {
        {"no FCB", [](Request& Q) { Q.File.FsContext = NULL; }},
        {"no FCB extension", [](Request& Q) { Q.Fcb.Context = NULL; }},
        {"no net root", [](Request& Q) { Q.Fcb.pNetRoot = NULL; }},
        {"no map session", [](Request& Q) { Q.VNetRoot.Context = NULL; }},
        {"no FOBX", [](Request& Q) { Q.File.FsContext2 = NULL; }},
        {"no open", [](Request& Q) { Q.Fobx.Context = NULL; }},
    };
    for (const Case& C : Cases) {
        Request B("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
        C.Break(B);
        EXPECT_EQ(B.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_INVALID_PARAMETER) << C.What;
    }
    Request NoFile("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    NoFile.Sp.FileObject = NULL;
    EXPECT_EQ(NoFile.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_INVALID_PARAMETER);
}

// Each user's pending create lives in his own configuration: another user
// opening the same name through his own session finds nothing of it.
TEST_F(UserConfigTest, OneUserCannotSeeAnothersPendingCreate)
{
    AddUser(u"alice");
    AddUser(u"bob");
    NtTest_SetCurrentIds(500, 1);
    Request A("ALICE", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    FillOpen(A);
    ASSERT_EQ(PendingCreate_Begin(&State, &A.Rx, &A.Open), STATUS_SUCCESS);

    Request B("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    FillOpen(B);
    UCHAR Buffer[200];
    // The name, share and process id are the same as in Alice's request; only the owner in the map
    // differs, and that alone decides which record is searched.
    EXPECT_EQ(B.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(B.FcbExt.FcbFlags, 0u);
    EXPECT_EQ(PendingCreate_AddAnswer(&State, &B.Rx, PLV_INFO_EA, Buffer, 4, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    {
        Prepared Out;
        EXPECT_EQ(Out.Run(&State, B), STATUS_OBJECT_NAME_NOT_FOUND);  // even from the same process
    }
    EXPECT_EQ(PendingCreate_End(&State, &B.Rx), STATUS_OBJECT_NAME_NOT_FOUND);

    // Bob's failed end and added answer must not have touched Alice's record: it still answers and
    // can still be prepared from.
    EXPECT_EQ(A.Query(&State, IRP_MJ_QUERY_INFORMATION, PLV_INFO_BASIC, Buffer, 40), STATUS_SUCCESS);
    Prepared Out;
    EXPECT_EQ(Out.Run(&State, A), STATUS_SUCCESS);
}

// File events of a request go to its map's owner under the map's Handle.
TEST_F(UserConfigTest, FileEventsOfARequestAndItsMapSession)
{
    AddUser(u"alice");
    AddUser(u"bob");
    Request R("BOB", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    // The map's handle is what the ForOwner functions take as their number, so 5 has to appear
    // again in the direct query below.
    R.Map.Handle = 5;
    PlvFileEventData Data = {1, 0x5EED, 700};
    ASSERT_EQ(UserConfig_AddFileEvent(&State, &R.Rx, u"Document-1", "a.doc", 0x1, &Data), STATUS_SUCCESS);
    // One event is recorded through the request and one through the session, with the same map and
    // text. They merge, so the query for 0x4 returns the checksum that came with 0x1.
    ASSERT_EQ(PlvUserConfigList_AddFileToEventList(&State, &R.Session, u"Document-1", "a.doc", 0x4, NULL), STATUS_SUCCESS);

    SysuserId Bob = Key("BOB");
    PlvFileEventData Out = {};
    EXPECT_EQ(UserConfig_QueryFileEventForOwner(&State, &Bob, 5, u"Document-1", 0x4, &Out, NULL), STATUS_SUCCESS);
    EXPECT_EQ(Out.Checksum, 0x5EEDu);
    LONGLONG Time = 0;
    EXPECT_EQ(UserConfig_QueryFileEvent(&State, &R.Rx, u"Document-1", 0x1, &Out, &Time), STATUS_SUCCESS);
    EXPECT_NE(Time, 0);
    EXPECT_EQ(UserConfig_QueryFileEventForSession(&State, &R.Session, u"Document-1", 0x1, NULL, NULL), STATUS_SUCCESS);

    // Another user's session with the same map handle sees none of it.
    Request A("ALICE", u"\\;X:\\PLV@srv\\share\\a.doc", u"\\a.doc");
    A.Map.Handle = 5;
    EXPECT_EQ(UserConfig_QueryFileEvent(&State, &A.Rx, u"Document-1", 0x1, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(UserConfig_MarkFileEvent(&State, &A.Rx, u"Document-1", 0x1, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);

    EXPECT_EQ(UserConfig_MarkFileEvent(&State, &R.Rx, u"Document-1", 0x1, FALSE), STATUS_PENDING);
    // Removes the event whole, including the bit 0x4 that this call does not name.
    EXPECT_EQ(UserConfig_MarkFileEventForSession(&State, &R.Session, u"Document-1", 0x1, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(UserConfig_AddFileEvent(&State, &R.Rx, u"Document-2", "b.doc", 0x2, NULL), STATUS_SUCCESS);
    // Removing reports success even when nothing was old enough to go, so the status does not tell
    // whether an event was removed.
    EXPECT_EQ(UserConfig_RemoveFileEvent(&State, &R.Rx, 0x2, FALSE), STATUS_SUCCESS);  // still fresh
    EXPECT_EQ(UserConfig_QueryFileEvent(&State, &R.Rx, u"Document-2", 0x2, NULL, NULL), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_RemoveFileEventForSession(&State, &R.Session, 0x2, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(UserConfig_QueryFileEvent(&State, &R.Rx, u"Document-2", 0x2, NULL, NULL), STATUS_OBJECT_NAME_NOT_FOUND);

    // Without server map, and a request without FCB.
    R.Session.ServerMap = NULL;
    // Zero-initialized and never linked to anything, so the walk to the map session has no FCB to
    // start from. Both requests must be refused alike by the four event calls.
    RX_CONTEXT NoFcb{};
    for (PRX_CONTEXT Rx : {&R.Rx, &NoFcb}) {
        EXPECT_EQ(UserConfig_AddFileEvent(&State, Rx, u"Document-3", "c", 0x1, NULL), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(UserConfig_MarkFileEvent(&State, Rx, u"Document-3", 0x1, TRUE), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(UserConfig_QueryFileEvent(&State, Rx, u"Document-3", 0x1, NULL, NULL), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(UserConfig_RemoveFileEvent(&State, Rx, 0x1, TRUE), STATUS_INVALID_PARAMETER);
    }
}

}  // namespace
