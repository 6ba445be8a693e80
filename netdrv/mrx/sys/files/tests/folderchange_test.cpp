// The change report of a cached folder: a worker's own copy of a session
// reaches the watcher of the folder that holds the object on the same
// server map, by the folder's path that the cached entries give.
#include "closehelpers.h"

#include "dirnotify.h"
#include "dirwatch.h"

#include "dircachetest.h"
#include "notifytest.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The watch asks for this filter and each report carries it, so a row that goes unreported can't
// be put down to a filter mismatch.
constexpr ULONG Modified = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// The poller of the watch finds nothing new on the server.
NTSTATUS NoChanges(PlvDeviceState*, PlvMapSession*, PCUNICODE_STRING, PCWSTR, PCWSTR, PCWSTR, ULONG, LONGLONG,
                   PtrVector** Previous, PtrVector** Changes)
{
    // The previous listing is disposed of here and no change list is returned, so a poll gives the
    // watch nothing to complete the request with; completion has to come from a report.
    PtrVector_Delete(Previous);
    *Changes = NULL;
    return STATUS_SUCCESS;
}

class FolderChangeTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        PlvAdminOptions = PLV_ADMIN_AUTO_REFRESH;
        S()->DefaultRefreshInterval = 3600;
        PlvDirWatchHooks.QueryChanges = NoChanges;
        // The three stores build the chain the path is worked out from: Document-3 lies in
        // Collection-2 (Middle), which lies in Collection-1 (Top), which lies in the root. That
        // gives \Top\Middle for the document's folder.
        ASSERT_EQ(Store(Watcher, u"", {Folder(u"Collection-1", u"", u"Top")}), STATUS_SUCCESS);
        ASSERT_EQ(Store(Watcher, u"Collection-1", {Folder(u"Collection-2", u"Collection-1", u"Middle")}),
                  STATUS_SUCCESS);
        ASSERT_EQ(Store(Watcher, u"Collection-2", {Doc(u"Document-3", u"Collection-2", u"leaf.doc")}),
                  STATUS_SUCCESS);
        PlvNotify_InitSync(&Watcher.Session);
        Watcher.Fcb.Header.NodeTypeCode = RDBSS_NTC_FCB;
        // This path must spell the same names as the cached folders above, or the last row of the
        // test would find no watcher.
        Watcher.SetPath(u"\\Top\\Middle");
        Watcher.SetFolder(u"Collection-2");
        Watcher.FcbExt.FcbFlags = PLV_FCB_EXPLORER;
        Request.Into(&Watcher.Rx, Modified);
        // The request has to stay pending here, since the rows tell a report from silence by
        // whether it has completed.
        ASSERT_EQ(PlvNotifyChangeDirectory(S(), &Watcher.Rx), STATUS_PENDING);
    }
    void TearDown() override
    {
        // The watcher's pending state is cleaned up while the device is still set and before the
        // base fixture is torn down.
        PlvNotify_CleanupUser(&Watcher.Session);
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }

    TestShare Watcher{"ALICE", u"srv"};
    TestNotifyRequest Request;
};

}  // namespace

TEST_F(FolderChangeTest, ReachesTheWatcherOfTheCachedFolderOnTheSameMap)
{
    struct Row {
        const char* Case;
        ULONG MapHandle;
        const char16_t* Parent;
        const char16_t* Object;
        NTSTATUS Status;
        bool Reported;
    };
    // All rows share one request, and once completed it stays so; the reported row must therefore
    // come last. In the third row the object is cached, but its folder is \Top, while the watch is
    // on \Top\Middle.
    const Row Rows[] = {
        {"another map's watcher hears nothing", 2, u"Collection-2", u"Document-3", STATUS_UNSUCCESSFUL, false},
        {"an object the cache does not hold", 1, u"Collection-2", u"Document-99", STATUS_UNSUCCESSFUL, false},
        {"a folder nobody watches", 1, u"Collection-1", u"Collection-2", STATUS_UNSUCCESSFUL, false},
        {"no parent handle", 1, u"", u"Document-3", STATUS_INVALID_PARAMETER, false},
        {"no object handle", 1, u"Collection-2", u"", STATUS_INVALID_PARAMETER, false},
        {"the worker's copy of the map", 1, u"Collection-2", u"Document-3", STATUS_SUCCESS, true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        // A deferred worker's session: its own copy of the map, no watchers.
        TestShare Worker("ALICE", u"srv", u"Home", R.MapHandle);
        UNICODE_STRING NetRoot = TestView(Watcher.Name), Parent = TestView(R.Parent), Object = TestView(R.Object);
        UNICODE_STRING Name = TestView(u"leaf.doc");
        EXPECT_EQ(PlvReportFolderChange(S(), &Worker.Session, &NetRoot, &Parent, &Object, &Name, Modified,
                                        FILE_ACTION_MODIFIED),
                  R.Status);
        ASSERT_EQ(R.Reported, Request.Completed());
    }
    // The request still holds the completion from the last row, the only one that reports.
    EXPECT_EQ(Request.Status, STATUS_SUCCESS);
    EXPECT_EQ(Request.Info()->Action, (ULONG)FILE_ACTION_MODIFIED);
    EXPECT_EQ(Request.Name(), u"leaf.doc");
}
