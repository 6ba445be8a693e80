// Handleless renames: what the close path queues, the notifier threads that
// report the queued renames once the server map was quiet on the test
// clock, the folding of renames under a queued folder rename, and the end
// of the notifiers at unload.
#include "handlelessrename.h"
#include "usersessions.h"

#include "dircachetest.h"
#include "dirnotify.h"
#include "notifytest.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr ULONG NameFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

class HandlelessRenameTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        PlvAdminOptions = 0;
        PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS | PLV_FILENAME_FOLDER_BIT;
        PlvNotify_InitSync(&Share.Session);
        Share.Fcb.Header.NodeTypeCode = RDBSS_NTC_FCB;
        Share.SetPath(u"\\Reports");
        UNICODE_STRING Name = Share.NameView;
        ASSERT_EQ(PlvUserSessionList_Add(S(), &Share.Session, 7, &Name), STATUS_SUCCESS);
        Share.Open.AppClass = 1;
    }
    void TearDown() override
    {
        PlvHandlelessRenameList_StopAll(S());
        PlvHandlelessRenameList_Clear(S());
        PlvUserSessionList_Clear(S());
        PlvNotify_CleanupUser(&Share.Session);
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }

    // Requests waiting on the share's folder "\Reports", answered in order.
    std::vector<TestNotifyRequest*> Watch(int Count)
    {
        std::vector<TestNotifyRequest*> Out;
        for (int I = 0; I < Count; I++) {
            Requests.push_back(std::make_unique<TestNotifyRequest>());
            Requests.back()->Into(&Share.Rx, NameFilter);
            EXPECT_EQ(PlvNotifyChangeDirectory(S(), &Share.Rx), STATUS_PENDING);
            Out.push_back(Requests.back().get());
        }
        return Out;
    }
    NTSTATUS Add(const std::u16string& Parent, const std::u16string& Object, const std::u16string& OldName,
                 bool Folder = false)
    {
        Share.Open.StandardInfo.Directory = Folder;
        UNICODE_STRING P = TestView(Parent), O = TestView(Object), Path = TestView(u"\\Reports"),
                       Name = TestView(OldName);
        return PlvHandlelessRenameList_AddEntry(S(), &Share.Session, &Share.Open, &P, &O, &Path, &Name);
    }
    ULONG Queued() { return PlvHandlelessRenameList_Count(S(), 0, PLV_RENAME_ANY_PARENT); }
    // TRUE once the queue is empty (bounded real wait).
    bool WaitDrained()
    {
        for (int I = 0; I < 2000 && Queued() != 0; I++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Queued() == 0;
    }
    // A notifier that began its quiet period after the test's advance waits
    // for one more: the clock moves on a period at a time until it drains.
    bool AdvanceUntilDrained()
    {
        for (int Period = 0; Period < 20 && Queued() != 0; Period++) {
            NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
            for (int I = 0; I < 100 && Queued() != 0; I++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Queued() == 0;
    }
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

    std::vector<std::unique_ptr<TestNotifyRequest>> Requests;
    TestShare Share{"ALICE", u"srv"};
};

using Report = std::pair<ULONG, std::u16string>;

std::u16string Number(ULONG Value)
{
    std::string Digits = std::to_string(Value);
    return std::u16string(Digits.begin(), Digits.end());
}

Report Answer(TestNotifyRequest* R)
{
    EXPECT_TRUE(R->Wait());
    EXPECT_EQ(R->Status, STATUS_SUCCESS);
    return {R->Info()->Action, R->Name()};
}

}  // namespace

// A close queues a rename only for an application's open in a folder whose
// names carry handles; the queueing itself refuses incomplete requests.
TEST_F(HandlelessRenameTest, CloseQueuesOnlyWhereNamesCarryHandles)
{
    struct Row {
        const char* Case;
        bool NoSession;
        UCHAR AppClass, Silent;
        ULONG Options;
        bool Folder;
        NTSTATUS Expected;
    };
    const Row Rows[] = {
        {"no map session", true, 1, 0, PLV_FILENAME_HANDLES_ALWAYS, false, STATUS_NO_SUCH_USER},
        {"neither application nor silent check-in", false, 0, 0, PLV_FILENAME_HANDLES_ALWAYS, false,
         STATUS_ACCESS_DENIED},
        {"folder without handle names", false, 1, 0, 0, false, STATUS_REQUEST_ABORTED},
        {"handle names off", false, 1, 0, PLV_FILENAME_HANDLES_OFF | PLV_FILENAME_HANDLES_ALWAYS, false,
         STATUS_REQUEST_ABORTED},
        {"folder rename without folder handles", false, 1, 0, PLV_FILENAME_HANDLES_ALWAYS, true,
         STATUS_INVALID_INFO_CLASS},
        {"silent check-in queues", false, 0, 1, PLV_FILENAME_HANDLES_ALWAYS, false, STATUS_SUCCESS},
        {"folder with folder handles queues", false, 1, 0, PLV_FILENAME_HANDLES_ALWAYS | PLV_FILENAME_FOLDER_BIT,
         true, STATUS_SUCCESS},
    };
    ULONG Expected = 0;
    ULONG Object = 100;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Case);
        PlvFilenameOptions = R.Options;
        Share.Open.AppClass = R.AppClass;
        Share.Open.SilentCheckinApp = R.Silent;
        Share.Open.StandardInfo.Directory = R.Folder;
        Share.SetFolder(u"Document-" + Number(Object++));
        std::u16string(u"Collection-12").copy(Share.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
        UNICODE_STRING Path = TestView(u"\\Reports"), Name = TestView(u"Report.doc");
        RX_CONTEXT NoSession{};
        EXPECT_EQ(PlvHandlelessRename_OnClose(S(), R.NoSession ? &NoSession : &Share.Rx, &Share.FcbExt, &Share.Open,
                                              &Path, &Name),
                  R.Expected);
        Expected += R.Expected == STATUS_SUCCESS;
        EXPECT_EQ(Queued(), Expected);
    }

    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    EXPECT_EQ(Add(u"Collection-12", u"", u"a.doc"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Add(u"Collection-12", u"Document-9", u""), STATUS_OBJECT_NAME_INVALID);
    Share.Session.ServerMap = NULL;
    EXPECT_EQ(Add(u"Collection-12", u"Document-9", u"a.doc"), STATUS_UNRECOGNIZED_VOLUME);
    Share.Session.ServerMap = &Share.Map;
    EXPECT_EQ(Queued(), Expected);
}

// A queued rename is reported to the folder's watcher as the plain name
// renamed to the bracketed one, once the quiet period has passed on the
// test clock and not before; a second close of the same object waits with
// it. The cached entry takes the new name, and while the rename waits the
// handle-name code sees it pending under its parent.
TEST_F(HandlelessRenameTest, RenameIsReportedAfterTheQuietPeriod)
{
    ASSERT_EQ(Store(Share, u"Collection-12", {Doc(u"Document-123", u"Collection-12", u"Report.doc")}), STATUS_SUCCESS);
    std::vector<TestNotifyRequest*> Watchers = Watch(2);
    ASSERT_EQ(Add(u"Collection-12", u"Document-123", u"Report.doc"), STATUS_SUCCESS);
    EXPECT_EQ(Add(u"Collection-12", u"Document-123", u"Report.doc"), STATUS_PENDING);
    UNICODE_STRING Parent = TestView(u"Collection-12"), Other = TestView(u"Collection-13");
    EXPECT_EQ(PlvHandlelessRenameList_CountForFolder(S(), 1, &Parent), 1u);
    EXPECT_EQ(PlvHandlelessRenameList_CountForFolder(S(), 1, &Other), 0u);
    EXPECT_EQ(PlvHandlelessRenameList_CountForFolder(S(), 1, NULL), 1u);
    EXPECT_EQ(PlvHandlelessRenameList_CountForFolder(S(), 2, &Parent), 0u);
    EXPECT_EQ(PlvHandlelessRenameList_CountForSession(S(), &Share.Session), 1u);

    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD - TestSecond / 10);
    Settle();
    EXPECT_FALSE(Watchers[0]->Completed());
    EXPECT_EQ(Queued(), 1u);

    NtTest_AdvanceClock(TestSecond / 10);
    EXPECT_EQ(Answer(Watchers[0]), Report(FILE_ACTION_RENAMED_OLD_NAME, u"Report.doc"));
    EXPECT_EQ(Answer(Watchers[1]), Report(FILE_ACTION_RENAMED_NEW_NAME, u"Report [Document-123].doc"));
    EXPECT_TRUE(WaitDrained());
    EntryCopy Entry(Find(Share, u"Document-123"));
    ASSERT_TRUE(Entry);
    EXPECT_EQ(TestText(Entry.Entry, Entry->LongName), u"Report [Document-123].doc");
    EXPECT_EQ(PlvHandlelessRenameList_CountForFolder(S(), 1, &Parent), 0u);
}

// Renames queued from two threads at once are each reported, whichever
// notifier drains them; none is freed unannounced.
TEST_F(HandlelessRenameTest, RenamesOfTwoThreadsAreAllAnnounced)
{
    constexpr int PerThread = 4;
    std::vector<TestNotifyRequest*> Watchers = Watch(4 * PerThread);
    auto Queue = [&](int First) {
        for (int I = First; I < First + PerThread; I++) {
            std::u16string Handle = u"Document-" + Number(I);
            std::u16string Name = u"n" + Number(I) + u".doc";
            UNICODE_STRING P = TestView(u"Collection-12"), O = TestView(Handle), Path = TestView(u"\\Reports"),
                           N = TestView(Name);
            PlvFobxExtension Open{};
            EXPECT_EQ(PlvHandlelessRenameList_AddEntry(S(), &Share.Session, &Open, &P, &O, &Path, &N),
                      STATUS_SUCCESS);
        }
    };
    std::thread A(Queue, 0), B(Queue, PerThread);
    A.join();
    B.join();
    ASSERT_EQ(Queued(), 2u * PerThread);

    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    std::set<Report> Got;
    for (TestNotifyRequest* W : Watchers)
        Got.insert(Answer(W));
    std::set<Report> Expected;
    for (int I = 0; I < 2 * PerThread; I++) {
        std::u16string Digit = Number(I);
        Expected.insert({FILE_ACTION_RENAMED_OLD_NAME, u"n" + Digit + u".doc"});
        Expected.insert({FILE_ACTION_RENAMED_NEW_NAME, u"n" + Digit + u" [Document-" + Digit + u"].doc"});
    }
    EXPECT_EQ(Got, Expected);
    EXPECT_TRUE(WaitDrained());
}

// A rename whose notifier could not be started stays queued and is
// reported by the next notifier of the map; every other failure leaves
// nothing queued.
TEST_F(HandlelessRenameTest, RenameLeftByAFailedStartIsReportedLater)
{
    std::vector<std::u16string> Left;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG K = 1; Status == STATUS_INSUFFICIENT_RESOURCES; K++) {
        std::u16string Handle = u"Document-" + Number(K);
        ULONG Before = Queued();
        NtTest_FailAllocationAt(K);
        Status = Add(u"Collection-12", Handle, u"a" + Handle + u".doc");
        NtTest_FailAllocationAt(0);
        if (Queued() > Before)
            Left.push_back(Handle);
        if (Status == STATUS_INSUFFICIENT_RESOURCES)
            continue;
        ASSERT_EQ(Status, STATUS_SUCCESS);
    }
    ASSERT_GE(Left.size(), 2u);
    std::vector<TestNotifyRequest*> Watchers = Watch(2 * (int)Left.size());
    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    std::set<std::u16string> Renamed;
    for (TestNotifyRequest* W : Watchers) {
        Report R = Answer(W);
        if (R.first == FILE_ACTION_RENAMED_NEW_NAME)
            Renamed.insert(R.second);
    }
    std::set<std::u16string> Expected;
    for (const std::u16string& Handle : Left)
        Expected.insert(u"a" + Handle + u" [" + Handle + u"].doc");
    EXPECT_EQ(Renamed, Expected);
    EXPECT_TRUE(WaitDrained());
}

// A file saved in a folder whose own rename is queued is not queued; a
// folder there is queued under it. Only the parent folder's rename is
// reported, as a folder-name change.
TEST_F(HandlelessRenameTest, RenamesUnderAQueuedFolderAreFolded)
{
    std::vector<TestNotifyRequest*> Watchers = Watch(3);
    ASSERT_EQ(Add(u"Collection-1", u"Collection-20", u"Plans", true), STATUS_SUCCESS);
    EXPECT_EQ(Add(u"Collection-20", u"Document-5", u"q1.doc"), STATUS_SUCCESS);
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(Add(u"Collection-20", u"Collection-21", u"Drafts", true), STATUS_SUCCESS);
    EXPECT_EQ(Queued(), 2u);
    PlvHandlelessRename* Child = PlvHandlelessRenameList_TakeNewest(S(), 1);
    ASSERT_NE(Child, nullptr);
    EXPECT_EQ(Child->Flags, PLV_RENAME_FOLDER | PLV_RENAME_HAS_PARENT);
    EXPECT_EQ(Child->ParentId, (ULONGLONG)2 << 32 | 20);
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    InsertTailList(&S()->HandlelessRenames, &Child->Link);
    EXPECT_EQ(CONTAINING_RECORD(S()->HandlelessRenames.Flink, PlvHandlelessRename, Link)->Flags,
              PLV_RENAME_FOLDER | PLV_RENAME_HAS_CHILD);
    ExReleaseFastMutex(&S()->PlvGlobalLock);
    EXPECT_EQ(PlvHandlelessRenameList_TakeNewest(S(), 0), nullptr);

    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    EXPECT_EQ(Answer(Watchers[0]), Report(FILE_ACTION_RENAMED_OLD_NAME, u"Plans"));
    EXPECT_EQ(Answer(Watchers[1]), Report(FILE_ACTION_RENAMED_NEW_NAME, u"Plans [Collection-20]"));
    EXPECT_TRUE(WaitDrained());
    Settle();
    EXPECT_FALSE(Watchers[2]->Completed());
}

// While a session of the map holds its directory-query lock the notifier
// waits; it reports once the map was quiet for a whole period after the
// lock was released.
TEST_F(HandlelessRenameTest, BusySessionDelaysTheNotifier)
{
    std::vector<TestNotifyRequest*> Watchers = Watch(2);
    ASSERT_EQ(PlvDirectoryQueryLock_Acquire(S(), &Share.Rx), STATUS_SUCCESS);
    ASSERT_EQ(Add(u"Collection-12", u"Document-8", u"Budget.xls"), STATUS_SUCCESS);
    for (int Period = 0; Period < 3; Period++) {
        NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
        Settle();
    }
    EXPECT_FALSE(Watchers[0]->Completed());
    EXPECT_EQ(Queued(), 1u);

    ASSERT_EQ(PlvDirectoryQueryLock_Release(S(), &Share.Rx), STATUS_SUCCESS);
    // The period under way may have begun while the lock was held: only
    // the one after it counts.
    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    EXPECT_EQ(Answer(Watchers[0]), Report(FILE_ACTION_RENAMED_OLD_NAME, u"Budget.xls"));
    EXPECT_EQ(Answer(Watchers[1]), Report(FILE_ACTION_RENAMED_NEW_NAME, u"Budget [Document-8].xls"));
}

// A notifier whose map session is no longer listed reports nothing; its
// rename is gone all the same.
TEST_F(HandlelessRenameTest, NotifierWithoutListedSessionReportsNothing)
{
    std::vector<TestNotifyRequest*> Watchers = Watch(1);
    ASSERT_EQ(Add(u"Collection-12", u"Document-8", u"Budget.xls"), STATUS_SUCCESS);
    ASSERT_EQ(PlvUserSessionList_Remove(S(), &Share.Session, TRUE), STATUS_SUCCESS);
    EXPECT_TRUE(AdvanceUntilDrained());
    Settle();
    EXPECT_FALSE(Watchers[0]->Completed());
}

// The device's stop event ends a waiting notifier and unload stops the
// rest; their renames stay queued until the queue is cleared.
TEST_F(HandlelessRenameTest, StoppedNotifiersLeaveTheirRenamesQueued)
{
    std::vector<TestNotifyRequest*> Watchers = Watch(1);
    ASSERT_EQ(Add(u"Collection-12", u"Document-8", u"Budget.xls"), STATUS_SUCCESS);
    KeSetEvent(&S()->WakeEvent, IO_NO_INCREMENT, FALSE);
    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    Settle();
    EXPECT_EQ(Queued(), 1u);
    // The stop event stays set until the notifier has surely ended: one that
    // came to its wait only after a clear would find its quiet period over.
    PlvHandlelessRenameList_StopAll(S());
    KeClearEvent(&S()->WakeEvent);
    EXPECT_EQ(Queued(), 1u);

    ASSERT_EQ(Add(u"Collection-12", u"Document-9", u"Plan.doc"), STATUS_SUCCESS);
    ASSERT_EQ(Add(u"Collection-13", u"Document-10", u"Other.doc"), STATUS_SUCCESS);
    PlvHandlelessRenameList_StopAll(S());
    NtTest_AdvanceClock(PLV_RENAME_QUIET_PERIOD);
    Settle();
    EXPECT_FALSE(Watchers[0]->Completed());
    EXPECT_EQ(Queued(), 3u);
    PlvHandlelessRenameList_Clear(S());
    EXPECT_EQ(Queued(), 0u);
}
