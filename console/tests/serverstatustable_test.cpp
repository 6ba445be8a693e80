// The console's table of server states over real Server objects: entries
// made by Update only, Set refusing an unknown handle, the password
// expiration flag for states 0 and 1, FindNext walking by flag.
#include "console/serverstatustable.h"

#include "console/tests/customprops.h"
#include "servermap/tests/serverfixture.h"

namespace {
class ServerStatusTableTest : public ServerFixture {
protected:
    // The map's "UserInfo" passwordExpiration as a date.
    static void SetExpiration(CServer* Server)
    {
        SaveCustomProp(Server, u"UserInfo", u"passwordExpiration", u"12/31/2026 23:59:58", CustomPropDate);
    }
    ServerStatusTable Table;
};

TEST_F(ServerStatusTableTest, SetChangesOnlyEntriesThatUpdateMade)
{
    ServerStatusEntry Entry{0x7201, 3, SERVERSTATUS_PASSWORDEXPIRED};
    EXPECT_EQ(Table.Set(Entry), -1);
    ServerStatusEntry Found{};
    EXPECT_EQ(Table.FindNext(-1, 0xFFFFFFFF, &Found), -1) << "Set added an entry";

    CServer* Plain = SavedServer(0x7201, 2, u"Plain");
    CServer* Expiring = SavedServer(0x7202, 3, u"Expiring");
    ASSERT_NO_FATAL_FAILURE(SetExpiration(Expiring));
    Table.Update(Plain, 1);
    Table.Update(Expiring, 2);
    // State 2 does not look for the expiration; state 0 does.
    EXPECT_EQ(Table.FindNext(-1, SERVERSTATUS_PASSWORDEXPIRES, &Found), -1);
    Table.Update(Expiring, 0);
    ASSERT_EQ(Table.FindNext(-1, SERVERSTATUS_PASSWORDEXPIRES, &Found), 1);
    EXPECT_EQ(Found.Handle, 0x7202u);
    EXPECT_EQ(Found.State, 0u);

    // Set overwrites state and flags of the entry of its handle.
    EXPECT_EQ(Table.Set(Entry), 0);
    ASSERT_EQ(Table.FindNext(-1, SERVERSTATUS_PASSWORDEXPIRED, &Found), 0);
    EXPECT_EQ(Found.State, 3u);
    EXPECT_EQ(Table.FindNext(0, SERVERSTATUS_PASSWORDEXPIRED, &Found), -1);
    // An update keeps the flags it found.
    Table.Update(Plain, 4);
    ASSERT_EQ(Table.FindNext(-1, SERVERSTATUS_PASSWORDEXPIRED, &Found), 0);
    EXPECT_EQ(Found.State, 4u);
    EXPECT_EQ(Found.Flags, (ULONG)SERVERSTATUS_PASSWORDEXPIRED);
}
}
