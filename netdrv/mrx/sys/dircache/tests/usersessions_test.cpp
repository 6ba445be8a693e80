// The list of connected map sessions: adding and removing nodes, finding a
// session by net-root name and map, and the directory-query lock as the
// notifiers and pollers see it.
#include "usersessions.h"

#include "dircachetest.h"

namespace {

class UserSessionsTest : public DirCacheTest {
protected:
    void TearDown() override
    {
        PlvUserSessionList_Clear(S());
        DirCacheTest::TearDown();
    }
    ULONG Listed()
    {
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        ULONG Count = 0;
        for (PLIST_ENTRY L = S()->UserSessions.Flink; L != &S()->UserSessions; L = L->Flink)
            Count++;
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Count;
    }
    PlvMapSession* Find(const char16_t* Name, ULONG Handle)
    {
        UNICODE_STRING View = TestView(Name);
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        PlvMapSession* Found = PlvUserSessionList_Find(S(), &View, Handle);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Found;
    }

    TestShare Home{"ALICE", u"srv", u"Home", 1};
    TestShare Projects{"ALICE", u"srv", u"Projects", 1};
    TestShare Other{"BOB", u"other", u"Home", 2};
};

}  // namespace

// A session is listed once under its net root's name; bad arguments and a
// short pool list nothing; removal of an unlisted session is NOT_FOUND.
TEST_F(UserSessionsTest, AddFindAndRemove)
{
    UNICODE_STRING Empty = TestView(u"");
    EXPECT_EQ(PlvUserSessionList_Add(S(), NULL, 1, &Home.NameView), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, NULL), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, &Empty), STATUS_OBJECT_NAME_INVALID);
    NtTest_FailAllocations(1);
    EXPECT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, &Home.NameView), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Listed(), 0u);

    ASSERT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, &Home.NameView), STATUS_SUCCESS);
    ASSERT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, &Home.NameView), STATUS_SUCCESS);
    ASSERT_EQ(PlvUserSessionList_Add(S(), &Projects.Session, 1, &Projects.NameView), STATUS_SUCCESS);
    ASSERT_EQ(PlvUserSessionList_Add(S(), &Other.Session, 1, &Other.NameView), STATUS_SUCCESS);
    EXPECT_EQ(Listed(), 3u);
    EXPECT_EQ(Find(u"\\plv@SRV\\home", 1), &Home.Session);
    EXPECT_EQ(Find(u"\\PLV@srv\\Projects", 1), &Projects.Session);
    EXPECT_EQ(Find(u"\\PLV@srv\\Home", 2), nullptr);
    EXPECT_EQ(Find(u"\\PLV@other\\Home", 2), &Other.Session);

    EXPECT_EQ(PlvUserSessionList_Remove(S(), &Home.Session, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PlvUserSessionList_Remove(S(), &Home.Session, TRUE), STATUS_NOT_FOUND);
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    EXPECT_EQ(PlvUserSessionList_Remove(S(), &Projects.Session, FALSE), STATUS_SUCCESS);
    ExReleaseFastMutex(&S()->PlvGlobalLock);
    EXPECT_EQ(Find(u"\\PLV@srv\\Home", 1), nullptr);
    EXPECT_EQ(Listed(), 1u);
}

// The lock marks its request's session only; a map is busy while one of its
// listed sessions holds it, and any session counts for the pollers, also
// one that is not listed when it is the one asked about.
TEST_F(UserSessionsTest, DirectoryQueryLockMakesTheMapBusy)
{
    ASSERT_EQ(PlvUserSessionList_Add(S(), &Home.Session, 1, &Home.NameView), STATUS_SUCCESS);
    ASSERT_EQ(PlvUserSessionList_Add(S(), &Other.Session, 1, &Other.NameView), STATUS_SUCCESS);
    EXPECT_FALSE(PlvUserSessionList_MapIsBusy(S(), 1));
    EXPECT_FALSE(PlvUserSessionList_AnyBusy(S(), NULL));

    ASSERT_EQ(PlvDirectoryQueryLock_Acquire(S(), &Home.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Home.Session.QueryFlags, PLV_QUERY_FLAG_DIRECTORY_LOCK);
    EXPECT_EQ(Other.Session.QueryFlags, 0u);
    EXPECT_TRUE(PlvUserSessionList_MapIsBusy(S(), 1));
    EXPECT_FALSE(PlvUserSessionList_MapIsBusy(S(), 2));
    EXPECT_TRUE(PlvUserSessionList_AnyBusy(S(), NULL));
    EXPECT_TRUE(PlvUserSessionList_AnyBusy(S(), &Other.Session));
    ASSERT_EQ(PlvDirectoryQueryLock_Release(S(), &Home.Rx), STATUS_SUCCESS);
    EXPECT_FALSE(PlvUserSessionList_MapIsBusy(S(), 1));
    EXPECT_FALSE(PlvUserSessionList_AnyBusy(S(), NULL));

    // Unlisted: only seen when asked about.
    ASSERT_EQ(PlvDirectoryQueryLock_Acquire(S(), &Projects.Rx), STATUS_SUCCESS);
    EXPECT_FALSE(PlvUserSessionList_MapIsBusy(S(), 1));
    EXPECT_FALSE(PlvUserSessionList_AnyBusy(S(), NULL));
    EXPECT_TRUE(PlvUserSessionList_AnyBusy(S(), &Projects.Session));
    RX_CONTEXT NoSession{};
    EXPECT_EQ(PlvDirectoryQueryLock_Acquire(S(), &NoSession), STATUS_SUCCESS);
}
