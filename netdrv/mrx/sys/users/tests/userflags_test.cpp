/*
 * Checks the per-user flag words and the refresh intervals of maps against a device state that is
 * built anew for each test. A user gets a record through AddUserConfig, the star key addresses the
 * global word, and reads then go by key, by map session or by request. Steps within a test depend
 * on their order, since later expectations rest on the flags and slots that earlier calls left.
 */
#include "userflags.h"
#include "userconfig.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// Zeroing first and copying at most sizeof K.Name - 1 characters keeps the name terminated and
// makes two keys of the same text equal in their unused bytes too.
SysuserId Key(const char* Text)
{
    SysuserId K;
    memset(&K, 0, sizeof K);
    strncpy(K.Name, Text, sizeof K.Name - 1);
    return K;
}

class UserFlagsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
    }
    void TearDown() override
    {
        // The records that a test added are freed before the base teardown runs.
        UserConfigList_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    PlvDeviceState State;
};

TEST_F(UserFlagsTest, UsersWithoutConfigurationReadTheGlobalWord)
{
    SysuserId Star = Key("*"), Bob = Key("BOB"), Ann = Key("ANN");
    // BOB has no record, so his reads follow the global word that this call changes.
    EXPECT_EQ(UpdateUserConfig_Wrap(&State, &Star, 0x4, TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(UserKey_HasFlag(&State, &Bob, 0x4));
    EXPECT_EQ(UserKey_GetFlags(&State, &Bob), 0x4u);

    // The logon name is in lower case while the key below is ANN, so the lookup has to match the
    // two.
    PlvLogonUser L;
    memset(&L, 0, sizeof L);
    L.UserName[0] = u'a', L.UserName[1] = u'n', L.UserName[2] = u'n';
    ASSERT_EQ(AddUserConfig(&State, &L), STATUS_SUCCESS);
    // The new record starts with a copy of the global 0x4. Clearing 0x4 and setting 0x10 leaves
    // 0x10 here, while the global word keeps 0x4.
    EXPECT_EQ(UpdateUserConfig_Wrap(&State, &Ann, 0x4, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(UpdateUserConfig_Wrap(&State, &Ann, 0x10, TRUE), STATUS_SUCCESS);
    EXPECT_FALSE(UserKey_HasFlag(&State, &Ann, 0x4));
    // The mask 0x14 is 0x10 and 0x4 together, and one set bit is enough.
    EXPECT_TRUE(UserKey_HasFlag(&State, &Ann, 0x14));

    EXPECT_EQ(UpdateUserConfig_Wrap(&State, &Star, 0x4, FALSE), STATUS_SUCCESS);
    EXPECT_FALSE(UserKey_HasFlag(&State, &Bob, 0x4));
    // Only reading falls back to the global word; a change needs a record.
    EXPECT_EQ(UpdateUserConfig_Wrap(&State, &Bob, 0x1, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(UserFlagsTest, FourMapSlotsAndTheDefaultInterval)
{
    SysuserId Bob = Key("BOB");
    State.DefaultRefreshInterval = 30;
    USHORT Value = 0;
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 1, 1, 5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(MapSlots_Get(&State, &Bob, 1, 1, &Value), STATUS_INVALID_PARAMETER);
    for (ULONG Handle = 1; Handle <= 4; Handle++)
        EXPECT_EQ(MapSlots_Set(&State, &Bob, Handle, 0, (USHORT)(Handle * 10)), STATUS_SUCCESS);
    // The fifth map finds no slot and keeps the default interval.
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 5, 0, 50), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(MapSlots_Get(&State, &Bob, 5, 0, &Value), STATUS_OBJECT_NAME_NOT_FOUND);
    // Both intervals are 30 for different reasons: handle 5 has no slot and gets the default,
    // handle 3 stored 3 * 10.
    EXPECT_EQ(MapSlots_GetIntervalForHandle(&State, NULL, 5), 30);
    EXPECT_EQ(MapSlots_GetIntervalForHandle(&State, NULL, 3), 30);
    EXPECT_EQ(MapSlots_Get(&State, &Bob, 3, 0, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 30);

    EXPECT_EQ(MapSlots_Set(&State, &Bob, 2, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_GetIntervalForHandle(&State, NULL, 2), 30);  // 0 means the default
    // On a map that has a slot this value releases the slot.
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 2, 0, PLV_MAP_SLOT_FREE), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_Get(&State, &Bob, 2, 0, &Value), STATUS_OBJECT_NAME_NOT_FOUND);
    // Without a slot, 0xFFFE takes the free one like any value.
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 6, 0, PLV_MAP_SLOT_FREE), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_Get(&State, &Bob, 6, 0, &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, PLV_MAP_SLOT_FREE);

    // Clearing works by handle, even where the stored value equals the free marker. The slot can
    // then take handle 5, which was refused while all four were in use.
    EXPECT_EQ(MapSlots_ClearIndex(&State, &Bob, 6), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_ClearIndex(&State, &Bob, 6), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 5, 0, 50), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_GetIntervalForHandle(&State, NULL, 5), 50);
    EXPECT_EQ(MapSlots_Set(&State, &Bob, 0, 0, 50), STATUS_INVALID_PARAMETER);
}

}  // namespace

// A request reaches its session through FCB, net root and the net root's
// Context; any missing link gives the global word.
TEST_F(UserFlagsTest, SessionAndRequestFlagsFollowTheMapOwner)
{
    SysuserId Star = Key("*");
    PlvLogonUser L;
    memset(&L, 0, sizeof L);
    L.UserName[0] = u'a', L.UserName[1] = u'n', L.UserName[2] = u'n';
    ASSERT_EQ(AddUserConfig(&State, &L), STATUS_SUCCESS);
    ASSERT_EQ(UpdateUserConfig_Wrap(&State, &Star, 0x1, TRUE), STATUS_SUCCESS);

    PlvServerMap Map;
    memset(&Map, 0, sizeof Map);
    Map.SysuserId = Key("ANN");
    Map.Handle = 7;
    PlvMapSession Session;
    memset(&Session, 0, sizeof Session);
    V_NET_ROOT VNetRoot{};
    SRV_OPEN SrvOpen{};
    RX_CONTEXT Rx{};
    Rx.pRelevantSrvOpen = &SrvOpen;

    // No V_NET_ROOT, then a V_NET_ROOT without session, then a session
    // without map.
    EXPECT_EQ(RxContext_GetUserFlags(&State, NULL), 0x1u);
    EXPECT_EQ(RxContext_GetUserFlags(&State, &Rx), 0x1u);
    SrvOpen.pVNetRoot = &VNetRoot;
    EXPECT_EQ(RxContext_GetUserFlags(&State, &Rx), 0x1u);
    VNetRoot.Context = &Session;
    EXPECT_EQ(RxContext_GetUserFlags(&State, &Rx), 0x1u);
    // Without a map there is no owner to change; the call succeeds and must leave the global word
    // alone.
    EXPECT_EQ(RxContext_UpdateUserFlags(&State, &Rx, 0x8, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(State.GlobalUserFlags, 0x1u);
    EXPECT_EQ(MapSlots_GetRefreshInterval(&State, &Session), 0);
    EXPECT_EQ(MapSlots_GetRefreshInterval(&State, NULL), 0);

    Session.ServerMap = &Map;
    EXPECT_EQ(RxContext_UpdateUserFlags(&State, &Rx, 0x8, TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(RxContext_HasUserFlag(&State, &Rx, 0x8));
    // The mask 0x9 shares only 0x8 with ANN's word.
    EXPECT_TRUE(MapSession_HasUserFlag(&State, &Session, 0x9));
    EXPECT_FALSE(MapSession_HasUserFlag(&State, NULL, 0x8));
    EXPECT_EQ(MapSession_GetUserFlags(&State, &Session), UserKey_GetFlags(&State, &Map.SysuserId));
    EXPECT_EQ(RxContext_UpdateUserFlags(&State, &Rx, 0x8, FALSE), STATUS_SUCCESS);
    EXPECT_FALSE(RxContext_HasUserFlag(&State, &Rx, 0x8));
    // An owner without configuration cannot be changed.
    Map.SysuserId = Key("BOB");
    EXPECT_EQ(RxContext_UpdateUserFlags(&State, &Rx, 0x8, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RxContext_GetUserFlags(&State, &Rx), 0x1u);

    State.DefaultRefreshInterval = 30;
    EXPECT_EQ(MapSlots_GetRefreshInterval(&State, &Session), 30);
    // The slot is stored under 7, the handle of the map, so the session finds 12 instead of the
    // default 30.
    ASSERT_EQ(MapSlots_Set(&State, &Map.SysuserId, 7, 0, 12), STATUS_SUCCESS);
    EXPECT_EQ(MapSlots_GetRefreshInterval(&State, &Session), 12);
}
