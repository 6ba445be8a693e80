// Folder pollers against the emulated document server: a change made on the
// server between two polls reaches the watchers of the folder, and two
// watches of one folder ask the server once per interval.
#include "dirpoll.h"

#include "servertest.h"
#include "notifytest.h"

#include "claimedquery.h"
#include "dirnotify.h"
#include "dirwatch.h"
#include "netquery.h"
#include "objectops.h"
#include "openfile.h"

#include "nt/nttest.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Clock values are in units of 100 nanoseconds, so ten million of them make a second.
constexpr LONGLONG OneSecond = 10000000;

// Two documents in the watched folder: the test deletes File-22, while File-21 stays and must not
// be reported.
const std::string Seed = ServerTest_ReportsSeed(
    "{\"kind\": \"File\", \"handle\": \"File-21\", \"name\": \"Plans\", "
    "\"versions\": [{\"document\": \"plans.txt\", \"content\": \"hello\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"b\"}]}");

// One open of the watched folder.
struct FolderOpen {
    explicit FolderOpen(PlvMapSession* Session, PUNICODE_STRING NetRootName) : Context(Session, u"\\Reports")
    {
        Context.Fcb.Header.NodeTypeCode = RDBSS_NTC_FCB;
        // Only the pointer is stored, so the string must outlive the open; the fixture keeps it as
        // a member for that reason.
        Context.NetRoot.pNetRootName = NetRootName;
        // copy writes no terminating null, so the rest of the array has to be zero already.
        // Collection-12 is also the handle that Propfinds looks for in the server log.
        std::u16string(u"Collection-12").copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        std::u16string(u"Collection-1").copy(Context.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
        Context.FcbExt.FcbFlags = PLV_FCB_EXPLORER;
    }
    TestRxContext Context;
    TestNotifyRequest Request;
};

class DirPollServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!StartLoggedOn(Seed))
            return;
        Map.Handle = 1;
        // In seconds; the test advances the clock by this same 30 to make a poll due.
        State.DefaultRefreshInterval = 30;
        PlvAdminOptions = PLV_ADMIN_AUTO_REFRESH;
        PlvDirectoryCacheLevel = 0;
        // The hooks must be set before the first Watch, since pollers start reading the folder
        // from then on.
        PlvDirWatchHooks.QueryChanges = PlvNetNRExQueryDirectoryChanges;
        PlvDirWatchHooks.QueryDirectory = PlvNetNRExQueryDirectory;
        PlvNotify_InitSync(&Session);
        RtlInitUnicodeString(&NetRootName, u"\\PLV@srv\\Home");
    }
    void TearDown() override
    {
        // The session's notifications are cleaned up before Opens is cleared, because requests
        // that are still pending live inside the FolderOpen objects.
        if (Started) {
            PlvNotify_CleanupUser(&Session);
            PlvClaimedQueryList_Clear(&State);
        }
        Opens.clear();
        ServerTest::TearDown();
    }
    // Starts one more watch on the same folder and expects its request to stay pending. The
    // returned reference stays valid when later calls grow Opens, since the vector holds pointers
    // and the objects do not move.
    FolderOpen& Watch()
    {
        Opens.push_back(std::make_unique<FolderOpen>(&Session, &NetRootName));
        FolderOpen& Open = *Opens.back();
        Open.Request.Into(&Open.Context.Rx, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
        EXPECT_EQ(STATUS_PENDING, PlvNotifyChangeDirectory(&State, &Open.Context.Rx));
        return Open;
    }
    // Counts the folder listings the server logged from line From on. The space after the handle
    // ends the path in the request line, so a longer handle such as Collection-123 would not
    // match.
    size_t Propfinds(size_t From = 0)
    {
        size_t Count = 0;
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = From; I < Lines.size(); I++)
            if (ServerTest_LogField(Lines[I], "request_line").find("/PROPFIND/Collection-12 ") != std::string::npos)
                Count++;
        return Count;
    }
    // A poller reads the clock before it sets its timer: an advance made in
    // between would be missed, so the clock moves only once every poller waits.
    void AdvanceWhenPollersWait(LONGLONG Delta)
    {
        // The timers are collected under the lock but waited for without it, so that a poller
        // needing the lock can still reach its timer. No watch may go away during the call, as the
        // pointers lead into the watches.
        std::vector<PKTIMER> Timers;
        ExAcquireFastMutex(&State.PlvGlobalLock);
        for (PLIST_ENTRY L = State.DirWatches.Flink; L != &State.DirWatches; L = L->Flink)
            Timers.push_back(&CONTAINING_RECORD(L, PlvDirectoryChangeQuery, Link)->PollTimer);
        ExReleaseFastMutex(&State.PlvGlobalLock);
        // A failed ASSERT here leaves only this helper: the clock is not advanced, and the test
        // body goes on.
        for (PKTIMER Timer : Timers)
            ASSERT_TRUE(NtTest_WaitForWaiters(Timer, 1, 10000));
        NtTest_AdvanceClock(Delta);
    }
    // Succeeds once every watch has polled Count times (bounded real wait);
    // a failure tells where each poller stands.
    testing::AssertionResult WaitForPolls(USHORT Count)
    {
        std::string Where;
        // At most 4000 rounds with a sleep of at least 1 ms of real time each; the test clock
        // plays no part in the limit.
        for (int I = 0; I < 4000; I++) {
            // Starts out true, so an empty watch list succeeds at once. The test therefore checks
            // the number of watches first.
            bool All = true;
            Where.clear();
            ExAcquireFastMutex(&State.PlvGlobalLock);
            for (PLIST_ENTRY L = State.DirWatches.Flink; L != &State.DirWatches; L = L->Flink) {
                const PlvDirectoryChangeQuery* W = CONTAINING_RECORD(L, PlvDirectoryChangeQuery, Link);
                All = All && W->PollCount >= Count;
                // Dividing by 10000 turns 100 nanosecond units into milliseconds; a negative
                // number means the poll is overdue.
                Where += " polls=" + std::to_string(W->PollCount) + " status=" + std::to_string(W->LastStatus) +
                         " ended=" + std::to_string(W->Ended) +
                         " due in " + std::to_string((W->NextPollDue - (LONGLONG)KeQueryInterruptTime()) / 10000) +
                         " ms;";
            }
            ExReleaseFastMutex(&State.PlvGlobalLock);
            if (All)
                return testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return testing::AssertionFailure() << "pollers:" << Where;
    }

    UNICODE_STRING NetRootName{};
    std::vector<std::unique_ptr<FolderOpen>> Opens;
};

}  // namespace

TEST_F(DirPollServerTest, ServerChangeReachesTheWatchersWithOneQueryPerInterval)
{
    FolderOpen& First = Watch();
    FolderOpen& Second = Watch();
    ASSERT_EQ(2u, List_Count(&State.DirWatches));
    // Each poller reads the folder once to have a base.
    for (int I = 0; I < 2000 && Propfinds() < 2; I++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Both base readings must be done before the delete. A base read after it would already lack
    // Budget.xls, and the next poll would find nothing removed.
    ASSERT_EQ(2u, Propfinds());

    // Another client deletes a document of the folder.
    TestRxContext Document(&Session, u"\\Reports\\Budget.xls");
    std::u16string(u"Collection-12").copy(Document.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"Budget.xls");
    ASSERT_EQ(STATUS_SUCCESS, PlvNetDeleteLVObject(&Document.Rx, &Document.Open, &Document.FcbExt, u"File-22", &Name));
    // Taken after the delete, so that Propfinds(Before) leaves out the two base readings and
    // counts only what the polls ask.
    size_t Before = Server.LogLines().size();

    AdvanceWhenPollersWait(30 * OneSecond);
    ASSERT_TRUE(First.Request.Wait());
    ASSERT_TRUE(Second.Request.Wait());
    for (FolderOpen* Open : {&First, &Second}) {
        EXPECT_EQ(STATUS_SUCCESS, Open->Request.Status);
        EXPECT_EQ((ULONG)FILE_ACTION_REMOVED, Open->Request.Info()->Action);
        EXPECT_EQ(u"Budget.xls", Open->Request.Name());
    }
    // The notifications can arrive before both pollers are through. Waiting for each to finish its
    // poll keeps a late second query from slipping past the count below.
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_EQ(1u, Propfinds(Before));

    // The next interval, a little late, asks once more.
    AdvanceWhenPollersWait(31 * OneSecond);
    ASSERT_TRUE(WaitForPolls(2));
    // Counted from the same Before, so this is the sum of both intervals: one query each, not two
    // in the second.
    EXPECT_EQ(2u, Propfinds(Before));
}
