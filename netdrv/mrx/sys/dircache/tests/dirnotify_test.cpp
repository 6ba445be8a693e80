// Change notification of a map session: requests queued and refused, the
// driver's own changes reported to them, and the folder pollers on the test
// clock with a stand-in for the server's poll step.
#include "dirnotify.h"
#include "dirwatch.h"

#include "dirchange.h"
#include "dircachetest.h"
#include "notifytest.h"
#include "dirchangefile.h"
#include "k2u.h"
#include "localstoretest.h"
#include "sysuser.h"
#include "userflags.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr ULONG NameFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

// The server's poll step as the pollers see it: every call is counted and
// answers the changes queued for it.
struct FakePoll {
    std::mutex Lock;
    int Calls = 0;
    NTSTATUS Answer = STATUS_SUCCESS;
    std::vector<RecordFields> Removed;
    std::vector<std::u16string> Folders;
};
FakePoll* Poll;

NTSTATUS FakeQueryChanges(PlvDeviceState*, PlvMapSession*, PCUNICODE_STRING, PCWSTR, PCWSTR Folder, PCWSTR,
                          ULONG, LONGLONG, PtrVector** Previous, PtrVector** Changes)
{
    std::lock_guard<std::mutex> Guard(Poll->Lock);
    Poll->Calls++;
    Poll->Folders.push_back(Folder);
    PtrVector_Delete(Previous);
    *Changes = NULL;
    if (!NT_SUCCESS(Poll->Answer))
        return Poll->Answer;
    *Changes = PtrVector_New();
    for (const RecordFields& Row : Poll->Removed) {
        PlvDirEntry* Entry = MakeRecord(Row);
        auto* Change = (PlvDirChange*)Pool_Alloc(8 + Entry->Size, PLV_TAG_MISC);
        Change->Filter = FILE_NOTIFY_CHANGE_FILE_NAME;
        Change->Action = FILE_ACTION_REMOVED;
        memcpy(&Change->Entry, Entry, Entry->Size);
        Pool_Free(Entry);
        PtrVector_Add(*Changes, Change, NULL);
    }
    Poll->Removed.clear();
    return STATUS_SUCCESS;
}

bool Busy;
BOOLEAN FakeBusy(PlvDeviceState*) { return Busy; }

// The change-notification events posted to user mode.
struct PostedChange {
    std::u16string Collection, Name, Folder;
    ULONG Kind, SubCode, Flags;
    ULONGLONG ParentId, Value;
};
std::vector<PostedChange> Posted;
std::mutex PostedLock;

std::u16string Text(PCUNICODE_STRING S) { return std::u16string(S->Buffer, S->Length / sizeof(WCHAR)); }

NTSTATUS RecordPost(PlvDeviceState*, const PlvServerMap*, PCUNICODE_STRING Text1, PCUNICODE_STRING Text2,
                    PCUNICODE_STRING Text3, ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value3,
                    ULONGLONG Value4)
{
    std::lock_guard<std::mutex> Guard(PostedLock);
    Posted.push_back({Text(Text1), Text(Text2), Text(Text3), Kind, Value1, Value2, Value3, Value4});
    return STATUS_SUCCESS;
}

class ChangeNotifyTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        PlvAdminOptions = PLV_ADMIN_AUTO_REFRESH;
        S()->DefaultRefreshInterval = 30;
        Poll = &Fake;
        Busy = false;
        PlvDirWatchHooks.QueryChanges = FakeQueryChanges;
        PlvDirWatchHooks.AnyDirectoryQueryBusy = FakeBusy;
        PlvK2U.ChangeNotification = RecordPost;
        Posted.clear();
        Prepare(Share);
        Prepare(Second);
    }
    void TearDown() override
    {
        PlvNotify_CleanupUser(&Share.Session);
        PlvNotify_CleanupUser(&Second.Session);
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    static void Prepare(TestShare& T)
    {
        PlvNotify_InitSync(&T.Session);
        T.Fcb.Header.NodeTypeCode = RDBSS_NTC_FCB;
        T.SetPath(u"\\Reports");
        T.SetFolder(u"Collection-12");
        std::u16string(u"Collection-1").copy(T.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
        T.FcbExt.FcbFlags = PLV_FCB_EXPLORER;
    }
    NTSTATUS Watch(TestShare& T, TestNotifyRequest& Request, ULONG Filter = NameFilter, BOOLEAN Tree = FALSE)
    {
        Request.Into(&T.Rx, Filter, Tree);
        return PlvNotifyChangeDirectory(S(), &T.Rx);
    }
    ULONG Watches()
    {
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        ULONG Count = List_Count(&S()->DirWatches);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Count;
    }
    // A copy of the first watch's counters.
    PlvDirectoryChangeQuery FirstWatch()
    {
        PlvDirectoryChangeQuery Copy{};
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        if (!IsListEmpty(&S()->DirWatches))
            Copy = *CONTAINING_RECORD(S()->DirWatches.Flink, PlvDirectoryChangeQuery, Link);
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Copy;
    }
    std::u16string FirstCollection()
    {
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        std::u16string Text = IsListEmpty(&S()->DirWatches)
                                  ? u""
                                  : DirWatch_Collection(CONTAINING_RECORD(S()->DirWatches.Flink,
                                                                          PlvDirectoryChangeQuery, Link));
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        return Text;
    }
    // TRUE once the first watch has polled Count times (bounded real wait).
    // The poller reads the clock before it sets its timer: an advance made in
    // between would be missed, so a test advances only once it waits.
    void AdvanceWhenPollerWaits(LONGLONG Delta)
    {
        ExAcquireFastMutex(&S()->PlvGlobalLock);
        PKTIMER Timer = IsListEmpty(&S()->DirWatches)
                            ? NULL
                            : &CONTAINING_RECORD(S()->DirWatches.Flink, PlvDirectoryChangeQuery, Link)->PollTimer;
        ExReleaseFastMutex(&S()->PlvGlobalLock);
        ASSERT_NE(nullptr, Timer);
        ASSERT_TRUE(NtTest_WaitForWaiters(Timer, 1, 5000));
        NtTest_AdvanceClock(Delta);
    }
    bool WaitForPolls(USHORT Count)
    {
        for (int I = 0; I < 2000; I++) {
            if (FirstWatch().PollCount >= Count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // A poller sets its next due time only after its poll, from the clock it
    // reads then: an advance made before that is missed. So this advances by
    // one interval, and again whenever the poller has not answered in a while,
    // until Done holds (bounded real wait).
    template <class Predicate> bool AdvanceUntil(Predicate Done)
    {
        for (int Round = 0; Round < 200; Round++) {
            NtTest_AdvanceClock(30 * TestSecond);
            for (int I = 0; I < 50; I++) {
                if (Done())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return false;
    }
    bool AdvanceUntilPolls(USHORT Count)
    {
        return AdvanceUntil([this, Count] { return FirstWatch().PollCount >= Count; });
    }
    bool AdvanceUntilEnded()
    {
        return AdvanceUntil([this] { return (bool)FirstWatch().Ended; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        return Fake.Calls;
    }

    // Requests outlive the test body: the cleanup of TearDown ends them.
    TestNotifyRequest& NewRequest()
    {
        Requests.push_back(std::make_unique<TestNotifyRequest>());
        return *Requests.back();
    }

    std::vector<std::unique_ptr<TestNotifyRequest>> Requests;
    FakePoll Fake;
    TestShare Share{"ALICE", u"srv"};
    TestShare Second{"ALICE", u"srv"};
};

}  // namespace

// The driver's own change reaches a request of its folder with the action
// and the name relative to it; other folders and filters leave it pending,
// and the handle's cleanup then ends it.
TEST_F(ChangeNotifyTest, OwnChangeCompletesTheWatch)
{
    struct Row {
        const char* Case;
        const char16_t* Watched;
        const char16_t* Folder;
        const char16_t* Name;
        ULONG Filter;
        ULONG Action;
        bool Completes;
    };
    const Row Rows[] = {
        {"added in the folder", u"\\Reports", u"\\Reports", u"q1.doc", FILE_NOTIFY_CHANGE_FILE_NAME,
         FILE_ACTION_ADDED, true},
        {"folder named in other case", u"\\Reports", u"\\REPORTS", u"Plans.txt", FILE_NOTIFY_CHANGE_FILE_NAME,
         FILE_ACTION_REMOVED, true},
        {"at the share's root", u"", u"\\", u"Top.doc", FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED, true},
        {"filter not watched", u"\\Reports", u"\\Reports", u"q1.doc", FILE_NOTIFY_CHANGE_LAST_WRITE,
         FILE_ACTION_MODIFIED, false},
        {"a subfolder", u"\\Reports", u"\\Reports\\Drafts", u"a.doc", FILE_NOTIFY_CHANGE_FILE_NAME,
         FILE_ACTION_ADDED, false},
        {"a sibling with the folder as prefix", u"\\Reports", u"\\Reports2", u"a.doc",
         FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED, false},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        Share.SetPath(R.Watched);
        TestNotifyRequest& Request = NewRequest();
        ASSERT_EQ(STATUS_PENDING, Watch(Share, Request));
        UNICODE_STRING Folder = TestView(R.Folder), Name = TestView(R.Name);
        EXPECT_TRUE(PlvReportChange(&Share.Session, &Folder, &Name, R.Filter, R.Action));
        EXPECT_EQ(R.Completes, Request.Completed());
        if (R.Completes) {
            EXPECT_EQ(STATUS_SUCCESS, Request.Status);
            EXPECT_EQ(R.Action, Request.Info()->Action);
            EXPECT_EQ(std::u16string(R.Name), Request.Name());
        }
        PlvNotify_CleanupFobx(S(), &Share.Session, &Share.Fobx);
        ASSERT_TRUE(Request.Completed());
        if (!R.Completes) {
            EXPECT_EQ(STATUS_NOTIFY_CLEANUP, Request.Status);
        }
    }
    EXPECT_EQ(0u, Watches());
}

// A full path names its own parent; an empty name or a session without
// notify sync reports nothing.
TEST_F(ChangeNotifyTest, ReportForPathAndSkippedReports)
{
    TestNotifyRequest& Request = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Request));
    UNICODE_STRING Folder = TestView(u"\\Reports"), Empty = TestView(u"");
    EXPECT_FALSE(PlvReportChange(&Share.Session, &Folder, &Empty, NameFilter, FILE_ACTION_ADDED));
    EXPECT_FALSE(Request.Completed());
    UNICODE_STRING Path = TestView(u"\\Reports\\Budget.xls");
    PlvMapSession NoSync{};
    EXPECT_FALSE(PlvReportChangeForFcb(&NoSync, &Path, NameFilter, FILE_ACTION_RENAMED_NEW_NAME));
    EXPECT_TRUE(PlvReportChangeForFcb(&Share.Session, &Path, NameFilter, FILE_ACTION_RENAMED_NEW_NAME));
    ASSERT_TRUE(Request.Completed());
    EXPECT_EQ((ULONG)FILE_ACTION_RENAMED_NEW_NAME, Request.Info()->Action);
    EXPECT_EQ(u"Budget.xls", Request.Name());
}

// Refused requests are neither queued nor watched.
TEST_F(ChangeNotifyTest, RequestsRefused)
{
    struct Row {
        const char* Case;
        BOOLEAN Tree;
        bool NoSync;
        bool ForeignFcb;
        NTSTATUS Expected;
    };
    const Row Rows[] = {
        {"subtree watch", TRUE, false, false, STATUS_INVALID_PARAMETER},
        {"session without notify sync", FALSE, true, false, STATUS_ACCESS_DENIED},
        {"not a redirector FCB", FALSE, false, true, STATUS_INVALID_PARAMETER},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        if (R.NoSync)
            PlvNotify_CleanupUser(&Share.Session);
        Share.Fcb.Header.NodeTypeCode = R.ForeignFcb ? RDBSS_NTC_SRVOPEN : RDBSS_NTC_FCB;
        TestNotifyRequest& Request = NewRequest();
        EXPECT_EQ(R.Expected, Watch(Share, Request, NameFilter, R.Tree));
        EXPECT_FALSE(Request.Completed());
        EXPECT_TRUE(Share.Session.NotifySync == NULL || IsListEmpty(&Share.Session.NotifyList));
        EXPECT_EQ(0u, Watches());
        if (R.NoSync)
            PlvNotify_InitSync(&Share.Session);
    }
}

// Two requests of one handle share its watch; the handle's cleanup stops it
// and ends both. A folder explorer did not open is polled only when all are.
TEST_F(ChangeNotifyTest, WatchSharedByTheHandlesRequests)
{
    TestNotifyRequest& First = NewRequest();
    TestNotifyRequest& Again = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, First));
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Again));
    ASSERT_EQ(1u, Watches());
    EXPECT_EQ(2, FirstWatch().References);
    EXPECT_EQ(u"Collection-12", FirstCollection());
    PlvNotify_CleanupFobx(S(), &Share.Session, &Share.Fobx);
    EXPECT_EQ(0u, Watches());
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, First.Status);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, Again.Status);

    struct Row {
        const char* Case;
        ULONG Options;
        ULONG FcbFlags;
        NTSTATUS Expected;
    };
    const Row Rows[] = {
        {"polling not available", 0, PLV_FCB_EXPLORER, STATUS_NOT_SUPPORTED},
        {"not opened by explorer", PLV_ADMIN_AUTO_REFRESH, 0, STATUS_NOT_IMPLEMENTED},
        {"all folders polled", PLV_ADMIN_AUTO_REFRESH | PLV_ADMIN_POLL_ALL_FOLDERS, 0, STATUS_SUCCESS},
    };
    UNICODE_STRING Path = TestView(u"\\Reports");
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        PlvAdminOptions = R.Options;
        Second.FcbExt.FcbFlags = R.FcbFlags;
        EXPECT_EQ(R.Expected, PlvDirectoryChangeQuery_StartWorker(S(), &Second.Session, &Second.Fobx, NULL, &Path,
                                                                  NameFilter));
        EXPECT_EQ(R.Expected == STATUS_SUCCESS ? 1u : 0u, Watches());
    }
    EXPECT_EQ(STATUS_SUCCESS, PlvDirectoryChangeQuery_StopForFobx(S(), &Second.Session, &Second.Fobx));
    EXPECT_EQ(STATUS_NOT_FOUND, PlvDirectoryChangeQuery_StopForFobx(S(), &Second.Session, &Second.Fobx));
}

// The interval runs on the test clock: nothing before it is up, one poll
// each time it is.
TEST_F(ChangeNotifyTest, PollsFollowTheTestClock)
{
    TestNotifyRequest& Request = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Request));
    AdvanceWhenPollerWaits(29 * TestSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, Calls());
    NtTest_AdvanceClock(1 * TestSecond);
    ASSERT_TRUE(WaitForPolls(1));
    ASSERT_TRUE(AdvanceUntilPolls(2));
    EXPECT_EQ(2, Calls());
    EXPECT_NE(0, FirstWatch().LastPollTime);
    EXPECT_FALSE(Request.Completed());
}

// The map's refresh slot: a set value in seconds, 0 for 300 s, unset (0xFFFF)
// 60 s without polling.
TEST_F(ChangeNotifyTest, RefreshInterval)
{
    struct Row {
        USHORT Slot;
        LONGLONG Seconds;
        BOOLEAN Enabled;
    };
    for (const Row& R : {Row{30, 30, TRUE}, Row{0, 300, TRUE}, Row{0xFFFF, 60, FALSE}}) {
        SCOPED_TRACE(R.Slot);
        S()->DefaultRefreshInterval = R.Slot;
        BOOLEAN Enabled = !R.Enabled;
        EXPECT_EQ(-R.Seconds * TestSecond, PlvGetRefreshInterval(S(), &Share.Session, &Enabled));
        EXPECT_EQ(R.Enabled, Enabled);
    }

    // An unset map's poller keeps waiting but never asks.
    TestNotifyRequest& Request = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Request));
    for (int I = 0; I < 3; I++)
        NtTest_AdvanceClock(60 * TestSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, Calls());
    EXPECT_EQ(1u, Watches());
}

// Auto refresh (86) and the interval of maps without their own (95) are
// the map owner's: his where he set them, the machine's otherwise.
TEST_F(ChangeNotifyTest, AutoRefreshAndItsIntervalAreTheOwners)
{
    TestShare Bob("BOB", u"bobs", u"Home", 2);
    PlvAdminOptions = PLV_ADMIN_AUTO_REFRESH;
    S()->DefaultRefreshInterval = 30;
    SetUserValue("ALICE", PlvUserParam_AutoRefresh, 0);
    SetUserValue("ALICE", PlvUserParam_RefreshInterval, 120);
    EXPECT_FALSE(PlvAutoRefreshDirIsEngaged(S(), &Share.Session));
    EXPECT_TRUE(PlvAutoRefreshDirIsEngaged(S(), &Bob.Session));
    BOOLEAN Enabled;
    EXPECT_EQ(-120 * TestSecond, PlvGetRefreshInterval(S(), &Share.Session, &Enabled));
    EXPECT_EQ(-30 * TestSecond, PlvGetRefreshInterval(S(), &Bob.Session, &Enabled));
    // A map's own interval stands before its owner's.
    ASSERT_EQ(MapSlots_Set(S(), &Share.Map.SysuserId, Share.Map.Handle, 0, 45), STATUS_SUCCESS);
    EXPECT_EQ(-45 * TestSecond, PlvGetRefreshInterval(S(), &Share.Session, &Enabled));

    PlvAdminOptions = 0;
    SetUserValue("ALICE", PlvUserParam_AutoRefresh, 1);
    EXPECT_TRUE(PlvAutoRefreshDirIsEngaged(S(), &Share.Session));
    EXPECT_FALSE(PlvAutoRefreshDirIsEngaged(S(), &Bob.Session));
    Prepare(Bob);
    UNICODE_STRING Path = TestView(u"\\Reports");
    EXPECT_EQ(STATUS_NOT_SUPPORTED,
              PlvDirectoryChangeQuery_StartWorker(S(), &Bob.Session, &Bob.Fobx, NULL, &Path, NameFilter));
    EXPECT_EQ(0u, Watches());
    PlvNotify_CleanupUser(&Bob.Session);
}

// Polling runs only while available, not suspended and no session is in
// server work holding its directory-query lock.
TEST_F(ChangeNotifyTest, PollingEngaged)
{
    struct Row {
        const char* Case;
        ULONG Options;
        bool Busy;
        BOOLEAN Engaged;
    };
    const Row Rows[] = {
        {"engaged", PLV_ADMIN_AUTO_REFRESH, false, TRUE},
        {"not available", 0, false, FALSE},
        {"suspended", PLV_ADMIN_AUTO_REFRESH | PLV_ADMIN_POLLING_SUSPENDED, false, FALSE},
        {"a session holds the directory-query lock", PLV_ADMIN_AUTO_REFRESH, true, FALSE},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        PlvAdminOptions = R.Options;
        Busy = R.Busy;
        EXPECT_EQ(R.Engaged, PlvAutoRefreshDirIsEngaged(S(), NULL));
    }
}

// What a poll finds goes to the watchers of the folder; a failing server
// query ends the poller, and the handle's next request starts a new one.
TEST_F(ChangeNotifyTest, PollerReportsAndEndsOnFailure)
{
    TestNotifyRequest& Request = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Request));
    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        Fake.Removed.push_back(Doc(u"File-22", u"Collection-12", u"Budget.xls"));
    }
    AdvanceWhenPollerWaits(30 * TestSecond);
    ASSERT_TRUE(Request.Wait());
    EXPECT_EQ((ULONG)FILE_ACTION_REMOVED, Request.Info()->Action);
    EXPECT_EQ(u"Budget.xls", Request.Name());
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_EQ(1, FirstWatch().ChangeCount);

    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        Fake.Answer = STATUS_IO_TIMEOUT;
    }
    ASSERT_TRUE(AdvanceUntilEnded());
    EXPECT_EQ(STATUS_IO_TIMEOUT, FirstWatch().LastStatus);

    TestNotifyRequest& Next = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Next));
    ASSERT_EQ(1u, Watches());
    EXPECT_FALSE(FirstWatch().Ended);
    EXPECT_EQ(1, FirstWatch().References);
}

// Freeing the map session stops its pollers and ends its requests.
TEST_F(ChangeNotifyTest, SessionCleanupStopsItsWatches)
{
    TestNotifyRequest& Mine = NewRequest();
    TestNotifyRequest& Other = NewRequest();
    ASSERT_EQ(STATUS_PENDING, Watch(Share, Mine));
    // The net root initialised again keeps its pending request.
    PNOTIFY_SYNC Sync = Share.Session.NotifySync;
    PlvNotify_InitSync(&Share.Session);
    EXPECT_EQ(Sync, Share.Session.NotifySync);
    EXPECT_FALSE(IsListEmpty(&Share.Session.NotifyList));
    ASSERT_EQ(STATUS_PENDING, Watch(Second, Other));
    ASSERT_EQ(2u, Watches());
    PlvNotify_CleanupUser(&Share.Session);
    EXPECT_EQ(1u, Watches());
    EXPECT_EQ(NULL, Share.Session.NotifySync);
    EXPECT_EQ(STATUS_NOTIFY_CLEANUP, Mine.Status);
    EXPECT_FALSE(Other.Completed());
}

namespace {

std::vector<unsigned char> ReadDisk(const std::filesystem::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}
template <typename T> T At(const std::vector<unsigned char>& B, size_t Offset)
{
    T Value{};
    if (Offset + sizeof(T) <= B.size())
        memcpy(&Value, B.data() + Offset, sizeof(T));
    return Value;
}

}  // namespace

// A poll that finds three changes writes one .dirchg file of three records
// and announces it with that count; a quiet poll writes nothing.
TEST_F(ChangeNotifyTest, ChangeFileOfAPoll)
{
    AddTestUser(S(), Root(), u"alice");
    PlvAdminOptions |= PLV_ADMIN_CHANGE_FILES;
    std::filesystem::path File = TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv\\Collection-12.dirchg");
    Watch(Share, NewRequest());
    AdvanceWhenPollerWaits(30 * TestSecond);
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_FALSE(std::filesystem::exists(File));

    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        // 178 + 2 x 11 characters: an entry of 200 bytes.
        Fake.Removed = {Doc(u"File-1", u"C-12", u"a"), Doc(u"File-22", u"Collection-12", u"Budget.xls"),
                        Doc(u"File-23", u"Collection-12", u"Plans.txt")};
    }
    ASSERT_TRUE(AdvanceUntilPolls(2));
    std::vector<unsigned char> B = ReadDisk(File);
    ASSERT_GE(B.size(), 32u);
    EXPECT_EQ(0x0100, At<USHORT>(B, 0));
    EXPECT_EQ(152, At<USHORT>(B, 4));
    EXPECT_EQ(B.size(), At<ULONG>(B, 8));
    EXPECT_EQ(1u, At<ULONG>(B, 12));
    EXPECT_NE(0, At<LONGLONG>(B, 16));
    EXPECT_EQ(1, At<USHORT>(B, 24));
    EXPECT_EQ(3, At<USHORT>(B, 26));
    EXPECT_EQ(3, At<USHORT>(B, 28));
    std::string Key = "Collection-12@Collection-1", Where = "srv\\Home\\Reports";
    ASSERT_EQ(Key.size(), At<USHORT>(B, 32));
    EXPECT_EQ(Key, std::string(B.begin() + 34, B.begin() + 34 + Key.size()));
    size_t Next = 34 + Key.size() + 2;
    ASSERT_EQ(Where.size(), At<USHORT>(B, Next));
    EXPECT_EQ(Where, std::string(B.begin() + Next + 2, B.begin() + Next + 2 + Where.size()));
    size_t First = At<USHORT>(B, 2);
    EXPECT_EQ(Next + 2 + Where.size() + 2, First);
    EXPECT_EQ(208u, At<ULONG>(B, First));
    EXPECT_EQ((ULONG)FILE_ACTION_REMOVED, At<ULONG>(B, First + 8));
    EXPECT_EQ(0u, At<ULONG>(B, First + 4 + 208));
    EXPECT_EQ(0u, At<ULONG>(B, B.size() - 4));

    std::lock_guard<std::mutex> Guard(PostedLock);
    ASSERT_EQ(1u, Posted.size());
    EXPECT_EQ(u"Collection-12", Posted[0].Collection);
    EXPECT_EQ(u"Collection-12.dirchg", Posted[0].Name);
    EXPECT_EQ(0x2000000u, Posted[0].Kind);
    EXPECT_EQ(300u, Posted[0].SubCode);
    EXPECT_EQ(NameFilter, Posted[0].Flags);
    EXPECT_EQ(3ull << 32, Posted[0].Value);
}

// A collection handle that cannot name a file gets no file; a poller ended
// by a failing query tells user mode its status.
TEST_F(ChangeNotifyTest, ChangeFileRefusedAndFailurePosted)
{
    AddTestUser(S(), Root(), u"alice");
    PlvAdminOptions |= PLV_ADMIN_CHANGE_FILES;
    Share.SetFolder(u"..\\..\\Users");
    Watch(Share, NewRequest());
    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        Fake.Removed = {Doc(u"File-22", u"Collection-12", u"Budget.xls")};
    }
    AdvanceWhenPollerWaits(30 * TestSecond);
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_FALSE(std::filesystem::exists(TestDiskPath(Root(), "Users.dirchg")));
    EXPECT_FALSE(std::filesystem::exists(TestDiskPath(Root(), "Temp\\alice\\Users.dirchg")));
    {
        std::lock_guard<std::mutex> Guard(PostedLock);
        EXPECT_TRUE(Posted.empty());
    }

    {
        std::lock_guard<std::mutex> Guard(Fake.Lock);
        Fake.Answer = STATUS_IO_TIMEOUT;
    }
    ASSERT_TRUE(AdvanceUntilEnded());
    std::lock_guard<std::mutex> Guard(PostedLock);
    ASSERT_EQ(1u, Posted.size());
    EXPECT_EQ(u"Reports", Posted[0].Name);
    EXPECT_EQ(u"", Posted[0].Folder);
    EXPECT_EQ((ULONGLONG)(ULONG)STATUS_IO_TIMEOUT, Posted[0].Value);
}

// Each allocation of a start fails in turn: the start fails cleanly with no
// watch left, until it succeeds; the request stays with the notify package.
TEST_F(ChangeNotifyTest, StartFailsCleanlyWhenMemoryIsShort)
{
    TestNotifyRequest& Request = NewRequest();
    UNICODE_STRING Path = TestView(u"\\Reports");
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; K < 20 && Status == STATUS_INSUFFICIENT_RESOURCES; K++) {
        SCOPED_TRACE(K);
        NtTest_FailAllocationAt(K);
        Status = PlvDirectoryChangeQuery_StartWorker(S(), &Share.Session, &Share.Fobx, Request.Irp, &Path, NameFilter);
        NtTest_FailAllocationAt(0);
        EXPECT_EQ(Status == STATUS_SUCCESS ? 1u : 0u, Watches());
    }
    EXPECT_EQ(STATUS_SUCCESS, Status);

    PlvNotify_CleanupFobx(S(), &Share.Session, &Share.Fobx);
    NtTest_FailAllocations(1);
    EXPECT_EQ(STATUS_PENDING, Watch(Share, Request));
    NtTest_FailAllocations(0);
    EXPECT_EQ(0u, Watches());
    EXPECT_FALSE(Request.Completed());
}
