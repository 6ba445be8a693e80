#include "driverhooks.h"

#include "sysuser.h"

#include "dircachetest.h"

namespace {

class DriverHooksTest : public DirCacheTest {};

}  // namespace

// Unregistering a user reaches the directory cache only through the hook
// that driver entry sets: before it the user's folders stay, after it they
// go, and another user's folder of the same name stays.
TEST_F(DriverHooksTest, UnregisteringAUserDropsItsCachedFolders)
{
    TestShare Alice("ALICE", u"srv"), Bob("BOB", u"srv");
    ASSERT_EQ(Store(Alice, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"alice.doc")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Bob, u"Collection-1", {Doc(u"Document-20", u"Collection-1", u"bob.doc")}), STATUS_SUCCESS);
    PlvRegUserRequest Request = {PLV_REGUSER_UNREGISTER, TestKey("ALICE")};

    SysUser_Register(S(), &Request);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_SUCCESS);

    PlvDriver_SetHooks();
    SysUser_Register(S(), &Request);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"bob.doc"), STATUS_SUCCESS);
}
