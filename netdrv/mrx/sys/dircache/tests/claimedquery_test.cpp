// Folder-query claims on the test clock: one claimant at a time, the
// claim's grace after its end, its expiry, and refused arguments.
#include "claimedquery.h"

#include "dircachetest.h"

namespace {

// Fixture with one default share; its helpers place a claim and set the clock, so that a test
// reads as a timeline in seconds.
class ClaimedQueryTest : public DirCacheTest {
protected:
    void TearDown() override
    {
        // Claims a test leaves open still hang in the device state, so they go before the base
        // class takes that state down.
        PlvClaimedQueryList_Clear(S());
        DirCacheTest::TearDown();
    }
    NTSTATUS Claim(const char16_t* Folder, const char16_t* Path, PlvClaimedQuery** Record,
                   LONGLONG Interval = 30 * TestSecond, TestShare* On = NULL)
    {
        UNICODE_STRING FolderView = TestView(Folder), PathView = TestView(Path);
        return PlvDevClaimLVDirectoryQuery(S(), &(On != NULL ? *On : Share).Session, Interval, &FolderView,
                                           &PathView, Record);
    }
    // Counts from TestEpoch and not from the last call: At(20) after At(5) is 20 s into the test,
    // not 25.
    void At(LONGLONG Seconds) { NtTest_SetSystemTime(TestEpoch + Seconds * TestSecond); }

    TestShare Share{"alice", u"srv"};
};

}  // namespace

// A held claim turns others away; once ended, the folder is left to the
// cache for an interval, then claimed anew.
TEST_F(ClaimedQueryTest, OneClaimantPerInterval)
{
    PlvClaimedQuery* First = NULL;
    PlvClaimedQuery* Record = NULL;
    At(0);
    ASSERT_EQ(STATUS_SUCCESS, Claim(u"Collection-12", u"\\Reports", &First));
    ASSERT_NE(nullptr, First);
    // Equal folder, path and map meet the open claim; the next call shows that the case of the
    // path makes no difference.
    EXPECT_EQ(STATUS_RETRY, Claim(u"Collection-12", u"\\Reports", &Record));
    EXPECT_EQ(STATUS_RETRY, Claim(u"Collection-12", u"\\REPORTS", &Record));
    EXPECT_EQ(nullptr, Record);
    // The same folder and path on map handle 2 is a claim of its own, and so is another folder on
    // the first map, both while First is still held.
    TestShare OtherMap{"alice", u"srv", u"Home", 2};
    EXPECT_EQ(STATUS_SUCCESS, Claim(u"Collection-12", u"\\Reports", &Record, 30 * TestSecond, &OtherMap));
    EXPECT_EQ(STATUS_SUCCESS, Claim(u"Collection-13", u"\\Reports\\Drafts", &Record));

    At(5);
    EXPECT_EQ(STATUS_SUCCESS, PlvDevDismissLVDirectoryQuery(S(), First));
    At(20);
    EXPECT_EQ(STATUS_PENDING, Claim(u"Collection-12", u"\\Reports", &Record));
    // Record still held the claim on Collection-13, so NULL here shows that a refused call clears
    // its out pointer.
    EXPECT_EQ(nullptr, Record);
    At(36);
    // The claim ended at 5 s. At 20 s that is 15 s ago, within the interval of 30; at 36 s it is
    // 31 s ago and the folder is free.
    ASSERT_EQ(STATUS_SUCCESS, Claim(u"Collection-12", u"\\Reports", &Record));
    EXPECT_NE(nullptr, Record);
}

// A dismissed claim is removed after max(interval, 6 s); a claim held for
// more than 120 s counts as abandoned.
TEST_F(ClaimedQueryTest, ExpiryAndAbandonedClaims)
{
    PlvClaimedQuery* First = NULL;
    PlvClaimedQuery* Record = NULL;
    At(0);
    ASSERT_EQ(STATUS_SUCCESS, Claim(u"Collection-12", u"\\Reports", &First, 0));
    ASSERT_EQ(STATUS_SUCCESS, PlvDevDismissLVDirectoryQuery(S(), First));
    At(7);
    ASSERT_EQ(STATUS_SUCCESS, Claim(u"Collection-13", u"\\Drafts", &Record, 0));
    // With interval 0 the floor of 6 s counts. At 7 s the new claim finds the dismissed one
    // overdue, and one record remains.
    EXPECT_EQ(1u, List_Count(&S()->ClaimedQueries));
    EXPECT_EQ(STATUS_NOT_FOUND, PlvDevDismissLVDirectoryQuery(S(), First));

    At(100);
    EXPECT_EQ(STATUS_RETRY, Claim(u"Collection-13", u"\\Drafts", &First, 0));
    At(130);
    // This claim dates from 7 s: held for 93 s at 100, for 123 s at 130, which is past the limit
    // of 120.
    EXPECT_EQ(STATUS_SUCCESS, Claim(u"Collection-13", u"\\Drafts", &First, 0));
    EXPECT_EQ(1u, List_Count(&S()->ClaimedQueries));
}

// Each row breaks one argument; a refusal must return no record and leave no claim in the list.
TEST_F(ClaimedQueryTest, ArgumentsRefused)
{
    TestShare NoMap{"alice", u"srv", u"Home", 1, PlvNetRoot_Home, false};
    TestShare MapZero{"alice", u"srv", u"Home", 0};
    struct Row {
        const char* Case;
        TestShare* On;
        const char16_t* Folder;
        const char16_t* Path;
        NTSTATUS Expected;
    };
    const Row Rows[] = {
        {"no server map", &NoMap, u"Collection-12", u"\\Reports", STATUS_INVALID_PARAMETER},
        {"map handle 0", &MapZero, u"Collection-12", u"\\Reports", STATUS_INVALID_PARAMETER},
        {"empty folder", &Share, u"", u"\\Reports", STATUS_OBJECT_NAME_INVALID},
        {"folder without number", &Share, u"Collection-", u"\\Reports", STATUS_OBJECT_NAME_INVALID},
        {"empty path", &Share, u"Collection-12", u"", STATUS_OBJECT_NAME_INVALID},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        PlvClaimedQuery* Record = NULL;
        EXPECT_EQ(R.Expected, Claim(R.Folder, R.Path, &Record, 30 * TestSecond, R.On));
        EXPECT_EQ(nullptr, Record);
    }
    EXPECT_TRUE(IsListEmpty(&S()->ClaimedQueries));
}
