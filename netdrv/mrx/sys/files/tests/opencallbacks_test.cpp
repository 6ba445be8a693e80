// The callbacks around an open: no collapsing, no buffering-state changes
// or truncation, the clean-up of a handle's query snapshot, and the expiry
// a folder's FCB starts when RDBSS deallocates it.
#include "opencallbacks.h"

#include "dircacheupdate.h"
#include "plvdircache.h"
#include "querysnapshot.h"

#include "dircachetest.h"

namespace {

class OpenCallbacksTest : public DirCacheTest {};

TEST_F(OpenCallbacksTest, OpensStaySeparateAndTakeNoBufferingChanges)
{
    TestShare Share("ALICE", u"srv");
    ULONG State = 0;
    EXPECT_EQ(PlvMRxCollapseOpen(&Share.Rx), STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(PlvMRxComputeNewBufferingState(&Share.SrvOpen, NULL, &State), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvMRxCompleteBufferingStateChange(&Share.Rx, &Share.SrvOpen, NULL), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvMRxTruncate(&Share.Rx), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(PlvMRxForceClosed(&Share.SrvOpen), STATUS_SUCCESS);
}

TEST_F(OpenCallbacksTest, CleanupFreesTheQuerySnapshotOnce)
{
    TestShare Share("ALICE", u"srv");
    EXPECT_EQ(PlvMRxCleanupFobx(&Share.Rx), STATUS_SUCCESS);  // nothing to free
    PlvQuerySnapshot* Snapshot = NULL;
    ASSERT_EQ(PlvQuerySnapshot_New(&Snapshot), STATUS_SUCCESS);
    Share.Open.QueryBuffer = Snapshot;
    EXPECT_EQ(PlvMRxCleanupFobx(&Share.Rx), STATUS_SUCCESS);
    EXPECT_EQ(Share.Open.QueryBuffer, nullptr);
    EXPECT_EQ(PlvMRxCleanupFobx(&Share.Rx), STATUS_SUCCESS);
}

// A folder's children and its own entry start to age where they did not
// yet; entries that age already keep their stamp, and a document's FCB
// touches nothing.
TEST_F(OpenCallbacksTest, DeallocatingAFolderStartsTheExpiryOfItsEntries)
{
    TestShare Share("ALICE", u"srv");
    PlvDevice = S();
    ASSERT_EQ(Store(Share, u"", {Folder(u"Collection-12", u"", u"Reports")}, 0, u""), STATUS_SUCCESS);
    ASSERT_EQ(Store(Share, u"Collection-12",
                    {Doc(u"Document-20", u"Collection-12", u"q1.doc"), Doc(u"Document-21", u"Collection-12", u"q2.doc")},
                    0, u"\\Reports"),
              STATUS_SUCCESS);
    UNICODE_STRING Root = TestView(Share.Name), Parent = TestView(u"Collection-12");
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Parent, PLV_STAMP_CONFIRMED),
              STATUS_SUCCESS);
    UNICODE_STRING Aged = TestView(u"Document-21");
    ASSERT_EQ(PlvDirectoryCache_StampChain(S(), &Share.Session, &Root, &Aged, -30), STATUS_SUCCESS);
    LONGLONG Kept = EntryCopy(Find(Share, u"Document-21"))->CacheStamp;
    ASSERT_NE(Kept, 0);

    Share.FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
    Share.SetFolder(u"Document-20");
    EXPECT_EQ(PlvMRxDeallocateForFcb(&Share.Fcb), STATUS_SUCCESS);
    EXPECT_EQ(EntryCopy(Find(Share, u"Document-20"))->CacheStamp, 0);

    Share.SetFolder(u"Collection-12");
    EXPECT_EQ(PlvMRxDeallocateForFcb(&Share.Fcb), STATUS_SUCCESS);
    EXPECT_NE(EntryCopy(Find(Share, u"Document-20"))->CacheStamp, 0);
    EXPECT_EQ(EntryCopy(Find(Share, u"Document-21"))->CacheStamp, Kept);
    EXPECT_NE(EntryCopy(Find(Share, u"Collection-12"))->CacheStamp, 0);
    PlvDevice = NULL;
}

// An FCB no open filled is left alone.
TEST_F(OpenCallbacksTest, DeallocatingAnUnfilledFcbDoesNothing)
{
    TestShare Share("ALICE", u"srv");
    PlvDevice = S();
    ASSERT_EQ(Store(Share, u"", {Doc(u"Document-20", u"", u"q1.doc")}, 0, u""), STATUS_SUCCESS);
    UNICODE_STRING Root = TestView(Share.Name), Top = TestView(u"");
    ASSERT_EQ(PlvDirectoryCache_StampChildren(S(), &Share.Session, &Root, &Top, PLV_STAMP_CONFIRMED), STATUS_SUCCESS);
    Share.FcbExt.NodeTypeCode = 0;
    EXPECT_EQ(PlvMRxDeallocateForFcb(&Share.Fcb), STATUS_SUCCESS);
    EXPECT_EQ(EntryCopy(Find(Share, u"Document-20"))->CacheStamp, 0);
    PlvDevice = NULL;
}

}  // namespace
