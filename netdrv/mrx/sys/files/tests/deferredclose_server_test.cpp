// Deferred close and deferred check-in against the emulated server: a
// document closed with changes keeps its work file in an edit session; the
// job that the close, the editor's exit or CHECKINWORK starts uploads that
// file as the document's next version, unlocks it when the user declines
// (deletes it when the close made it for the check-in), and a job stopped
// during its delay uploads nothing and keeps the file.
#include "deferredclose.h"

#include "checkininfo.h"
#include "dirnotify.h"
#include "dirwatch.h"
#include "editsession.h"
#include "editsessiontest.h"
#include "entryrecord.h"
#include "notifytest.h"
#include "nt/nttest.h"
#include "plvdircache.h"
#include "propfind.h"
#include "propparse.h"
#include "settings.h"
#include "serveropshooks.h"
#include "servertest.h"
#include "sysuser.h"
#include "testing/waitfor.h"
#include "workfiletest.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// The tests leave a changed work file through ChangedAndClosed, start a deferred job by a close, a
// process exit or a console check-in, and wait in ServerTest_JobsEnded before they judge the
// outcome. They read it from the version the server lists, the content in its repository, the work
// file on disk, the edit session and the posted events. The hooks RecordCheckin and Dialog are
// plain functions, so they share Events, DialogAnswer and Dialogs with the tests, and SetUp resets
// these for each test. Seed gives File-20 two versions: a listed 3 therefore means an upload, 2
// means none, and 0 that the document is gone.
const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-20", "name": "Q1",
               "versions": [{"document": "q1.txt", "content": "one"}, {"document": "q1.txt", "content": "two"}]}]}]})";

// One call of the check-in post hook. The handle is copied into a string of its own, so an entry
// stays readable after the job's UNICODE_STRING is gone.
struct Posted {
    ULONG Kind;
    ULONG Value1;
    std::u16string Handle;
};
// Filled from the job without a lock, so read it only after ServerTest_JobsEnded.
std::vector<Posted> Events;
// What the dialog hook returns to the job; a test that wants another answer sets it before it
// starts the job. STATUS_CANCELLED plays the user who declines.
NTSTATUS DialogAnswer;
int Dialogs;

NTSTATUS RecordCheckin(PlvDeviceState*, PlvMapSession*, PCUNICODE_STRING Handle, PCUNICODE_STRING, PCUNICODE_STRING,
                       PCUNICODE_STRING, ULONG Kind, ULONG Value1, ULONG, ULONGLONG)
{
    // Length counts bytes, the string counts UTF-16 units: File-20 has 14 bytes and 7 units.
    Events.push_back({Kind, Value1, std::u16string(Handle->Buffer, Handle->Length / 2)});
    return STATUS_SUCCESS;
}

NTSTATUS Dialog(PlvMapSession*, PlvFobxExtension* Open, PlvServerOp*)
{
    Dialogs++;
    // An open with another name gets an error that is neither consent nor refusal, so a job that
    // asks about the wrong document cannot pass as either.
    return std::string(Open->NameUtf8) == "q1.txt" ? DialogAnswer : STATUS_INTERNAL_ERROR;
}

class DeferredCloseServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // Returning here leaves the map, the hooks and Alice's open unset, which is why the tests
        // look at Started before they use them.
        if (!StartLoggedOn(Seed, {"--repository", Root() + "/repository"}))
            return;
        // The stored map the jobs copy: the server's, as alice's map 1 of srv1.
        PlvServerMap Stored = Map;
        // Eight bytes are the four UTF-16 units of srv1, without a terminator. The same server
        // name stands in the home path that HasSession looks up.
        memcpy(Stored.ServerName, u"srv1", 8);
        Stored.SysuserId = TestKey("ALICE");
        Stored.Handle = 1;
        ULONG Index;
        ASSERT_EQ(STATUS_SUCCESS, ServerMap_Add(&State, FALSE, &Stored, 0, &Index));
        // These are globals that outlive a test; without the reset, the counts would include the
        // jobs of the test before.
        Events.clear();
        Dialogs = 0;
        DialogAnswer = STATUS_SUCCESS;
        PlvServerOpHooks.ActivityPostForCheckin = RecordCheckin;
        PlvServerOpHooks.CheckinDlg = Dialog;
        Alice.SetFile(u"\\Reports\\q1.txt");
        TestSetSlot(Alice.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, u"File-20");
        Alice.SetObject(u"File-20");
        // The exit test takes the check-in records out again under this process id.
        Alice.Open.ProcessId = 7;
        TestSetSlot(Alice.Open.ImageName, PLV_OPEN_IMAGE_CHARS, u"WINWORD.EXE");
    }
    void TearDown() override
    {
        if (Started) {
            // Jobs end first, because they work on the edit sessions, work files and maps that the
            // next calls free.
            PlvDeferredClose_Cleanup(&State);
            PlvEditSessionList_Clear(&State);
            PlvWorkFileList_Clear(&State);
            ServerMap_FreeAll(&State);
        }
        ServerTest::TearDown();
    }

    // The document was changed and closed twice: its edit session keeps the
    // work file with Content.
    void ChangedAndClosed(const std::string& Content)
    {
        EditSessionTest_ChangedAndClosed(&State, Alice, Root(), Content, 2);
    }
    std::string WorkFile() const { return EditSessionTest_WorkDisk(Root()); }
    // Looks in any edit mode and passes NULL for the copy, since only the success of the lookup
    // counts.
    bool HasSession()
    {
        UNICODE_STRING Home = TestView(u"\\PLV@srv1\\Home"), Path = Alice.PathView();
        return PlvEditSessionList_CopyByPath(&State, &Home, &Path, PLV_EDIT_MODE_ANY, NULL) == STATUS_SUCCESS;
    }

    // V starts at 0, so a document missing from the listing of Collection-12 yields version 0; the
    // delete test depends on this.
    SHORT Version()
    {
        SHORT V = 0;
        LONGLONG Size = 0;
        ListedVersion(u"Collection-12", u"File-20", &V, &Size);
        return V;
    }
    bool Stored(const std::string& Content) { return ServerTest_Stored(Root() + "/repository", Content); }

    const std::u16string Work = EditSessionTest_Work;
    WorkShare Alice{"ALICE"};
};

TEST_F(DeferredCloseServerTest, ADelayedCloseUploadsTheWorkFileAsTheNextVersion)
{
    if (!Started)
        return;
    // 20 characters and 3000 more make 3020 bytes, a size that neither seeded version has.
    std::string Content = "saved by the editor " + std::string(3000, 'x');
    ChangedAndClosed(Content);
    UNICODE_STRING Path = Alice.PathView();
    // The last argument is the delay. With 1 the job uploads without asking; the declined tests
    // pass 0 and get the dialog.
    ASSERT_EQ(PlvDeferredClose_StartForClose(&Alice.Rx, &Alice.Open, NULL, &Path, 1), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    SHORT V = 0;
    LONGLONG Size = 0;
    ListedVersion(u"Collection-12", u"File-20", &V, &Size);
    EXPECT_EQ(V, 3);
    EXPECT_EQ(Size, (LONGLONG)Content.size());
    EXPECT_TRUE(Stored(Content));
    EXPECT_EQ(Dialogs, 0) << "nobody waits at a dialog after a delay";
    EXPECT_FALSE(std::filesystem::exists(WorkFile())) << "the uploaded work file goes";
    EXPECT_FALSE(HasSession());
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Kind, PLV_DEFERRED_NEW_VERSION | PLV_DEFERRED_OUTCOME_EVENT);
    EXPECT_EQ(Events[0].Value1, (ULONG)STATUS_SUCCESS);
    EXPECT_EQ(Events[0].Handle, u"File-20");
}

// The new version reaches the watcher of the folder that holds the
// document in the cache, through the watch of the job's server map.
TEST_F(DeferredCloseServerTest, ACheckedInVersionIsReportedToTheWatcherOfItsFolder)
{
    if (!Started)
        return;
    // Both settings are global, so their values are kept here and put back after the last check.
    ULONG Level = PlvDirectoryCacheLevel, Admin = PlvAdminOptions;
    PlvDirectoryCacheLevel = 5;
    PlvAdminOptions |= PLV_ADMIN_AUTO_REFRESH;
    // This local hides the fixture's Root() within the test; ChangedAndClosed is a method of its
    // own and still reaches the fixture's.
    UNICODE_STRING Root = TestView(u""), Reports = TestView(u"Collection-12"), Path = TestView(u"\\a");
    // Two cached levels link File-20 to Collection-12 and that folder to the root, so the
    // document's folder and name can be found from its handle.
    TestListing Top({Folder(u"Collection-12", u"", u"Reports")}), Children({Doc(u"File-20", u"Collection-12", u"q1.txt")});
    ASSERT_EQ(PlvDirectoryCache_StoreListingForContext(&State, &Alice.Rx, &Root, &Path, 0, Top.Vector), STATUS_SUCCESS);
    ASSERT_EQ(PlvDirectoryCache_StoreListingForContext(&State, &Alice.Rx, &Reports, &Path, 0, Children.Vector),
              STATUS_SUCCESS);
    WorkShare Watcher{"ALICE"};
    // Watcher has a session of its own; its notify state is set up before the watch and cleaned up
    // below while Watcher still exists.
    PlvNotify_InitSync(&Watcher.Session);
    Watcher.Fcb.Header.NodeTypeCode = RDBSS_NTC_FCB;
    Watcher.SetPath(u"\\Reports");
    Watcher.SetFolder(u"Collection-12");
    Watcher.FcbExt.FcbFlags = PLV_FCB_EXPLORER;
    TestNotifyRequest Request;
    Request.Into(&Watcher.Rx, FILE_NOTIFY_CHANGE_LAST_WRITE);
    // The request must be pending before the job starts, so that the new version finds a watch to
    // complete.
    ASSERT_EQ(PlvNotifyChangeDirectory(&State, &Watcher.Rx), STATUS_PENDING);

    ChangedAndClosed("saved by the editor");
    UNICODE_STRING Closed = Alice.PathView();
    ASSERT_EQ(PlvDeferredClose_StartForClose(&Alice.Rx, &Alice.Open, NULL, &Closed, 1), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Version(), 3);
    // The end of the job does not prove that the request has completed, so Status and Info are
    // read only after this wait.
    ASSERT_TRUE(Request.Wait());
    EXPECT_EQ(Request.Status, STATUS_SUCCESS);
    EXPECT_EQ(Request.Info()->Action, (ULONG)FILE_ACTION_MODIFIED);
    EXPECT_EQ(Request.Name(), u"q1.txt");

    PlvNotify_CleanupUser(&Watcher.Session);
    PlvDirectoryCache_Clear(&State);
    PlvDirectoryCacheLevel = Level;
    PlvAdminOptions = Admin;
}

TEST_F(DeferredCloseServerTest, StoppingDuringTheDelayUploadsNothingAndKeepsTheCheckinPending)
{
    if (!Started)
        return;
    ChangedAndClosed("not yet uploaded");
    UNICODE_STRING Path = Alice.PathView();
    // A delay of 30 outlasts the steps below, so the job is still waiting when the cleanup comes.
    ASSERT_EQ(PlvDeferredClose_StartForClose(&Alice.Rx, &Alice.Open, NULL, &Path, 30), STATUS_SUCCESS);
    // The job waits out its delay: past its start, on its stop event alone.
    ExAcquireFastMutex(&State.PlvGlobalLock);
    ASSERT_FALSE(IsListEmpty(&State.DeferredJobs));
    // The cast needs the list entry to be the first member of the job. The pointer is used after
    // the lock is released, which holds because the job cannot end before its delay does or the
    // cleanup stops it.
    auto* Job = reinterpret_cast<PlvDeferredJob*>(State.DeferredJobs.Flink);
    ExReleaseFastMutex(&State.PlvGlobalLock);
    EXPECT_TRUE(PlvTest_WaitFor(
        [Job] { return NtTest_WaitForWaiters(&Job->Kill, 1, 0) && !NtTest_WaitForWaiters(&Job->Start, 1, 0); }));
    auto Before = std::chrono::steady_clock::now();
    PlvDeferredClose_Cleanup(&State);
    // The bound lies well under the delay, so passing it shows that the cleanup woke the job
    // instead of sitting the delay out.
    EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(10));
    EXPECT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Version(), 2);
    EXPECT_FALSE(Stored("not yet uploaded"));
    EXPECT_TRUE(std::filesystem::exists(WorkFile()));
    EXPECT_TRUE(HasSession()) << "the check-in stays for later";
    EXPECT_TRUE(Events.empty());
}

TEST_F(DeferredCloseServerTest, AnEditorsExitHandsItsFilesToAJobThatAsksThenUploads)
{
    if (!Started)
        return;
    ChangedAndClosed("after the editor ended");
    UNICODE_STRING Path = Alice.PathView();
    // Files the closed document under the open's process id, 7, where the exit below finds it.
    ASSERT_TRUE(SetCheckinInfo(&State, &Alice.Rx, &Alice.Open, u"File-20", &Path));
    // An unsafe editor gets no job and keeps its records.
    PlvCheckinInfo* Holder = NULL;
    // Takes the records of process 7 out of the list; Holder now belongs to the test, which has to
    // free it.
    ASSERT_TRUE(RemoveCheckinInfo(&State, (HANDLE)(ULONG_PTR)7, &Holder));
    // U+202E is the right-to-left override: it makes the rest of the name display in reverse
    // order, so the user would not see the real image name.
    UNICODE_STRING Unsafe = TestView(u"WIN\u202EDROW.EXE"), Image = TestView(u"WINWORD.EXE");
    EXPECT_EQ(PlvDeferredClose_StartForProcessExit(&State, Holder, &Unsafe), STATUS_NETWORK_ACCESS_DENIED);
    ASSERT_NE(Holder->Files, nullptr);
    EXPECT_EQ(Holder->Files->Count, 1);
    // The refusal left the records in Holder, so the same Holder serves for the second try.
    EXPECT_EQ(PlvDeferredClose_StartForProcessExit(&State, Holder, &Image), STATUS_SUCCESS);
    EXPECT_EQ(Holder->Files, nullptr) << "the job owns the records";
    // Only the holder is freed here; its records went to the job, which may still be running.
    PlvCheckinInfo_Free(Holder);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(Version(), 3);
    EXPECT_TRUE(Stored("after the editor ended"));
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Kind, PLV_DEFERRED_NEW_VERSION | PLV_DEFERRED_OUTCOME_EVENT);
}

TEST_F(DeferredCloseServerTest, ADeclinedCheckinUnlocksTheDocumentAndUploadsNothing)
{
    if (!Started)
        return;
    ChangedAndClosed("declined");
    DialogAnswer = STATUS_CANCELLED;
    // Marks the end of the log, so that an Unlock line written before this job does not count.
    size_t From = Server.LogLines().size();
    UNICODE_STRING Path = Alice.PathView();
    ASSERT_EQ(PlvDeferredClose_StartForClose(&Alice.Rx, &Alice.Open, NULL, &Path, 0), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(Version(), 2);
    bool Unlocked = false;
    for (const std::string& Line : LogFrom(From))
        Unlocked = Unlocked || Line.find("Unlock") != std::string::npos;
    EXPECT_TRUE(Unlocked);
    // Declining drops the lock but not the user's changes: the work file stays on disk.
    EXPECT_TRUE(std::filesystem::exists(WorkFile()));
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Kind, PLV_DEFERRED_UNLOCKED | PLV_DEFERRED_OUTCOME_EVENT);
}

TEST_F(DeferredCloseServerTest, ADeclinedCheckinDeletesTheDocumentTheCloseMadeForIt)
{
    if (!Started)
        return;
    ChangedAndClosed("abandoned");
    // The close created the document for this check-in: its work-file
    // record says so.
    UNICODE_STRING Path = Alice.PathView();
    // The path goes into the open before the record is added, because the flag is then set on the
    // record found by that work path.
    TestSetSlot(Alice.Open.WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, Work);
    ASSERT_EQ(PlvWorkFileList_AddForOpen(&State, &Alice.SrvOpen, &Alice.Open, &Path), STATUS_SUCCESS);
    // This flag is what separates the test from the one before: the same refusal only unlocks
    // without it and deletes the document with it.
    ASSERT_EQ(PlvWorkFileList_SetFlagsByWorkPath(&State, &Alice.VNetRoot, &Alice.Open, PLV_WORK_DEFERRED_CLOSE),
              STATUS_SUCCESS);
    DialogAnswer = STATUS_CANCELLED;
    // Seeing version 2 first proves that the listing finds the document, so the 0 below can only
    // come from the deletion.
    ASSERT_EQ(Version(), 2);
    ASSERT_EQ(PlvDeferredClose_StartForClose(&Alice.Rx, &Alice.Open, NULL, &Path, 0), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Version(), 0) << "File-20 is no longer listed";
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_EQ(Events[0].Kind, PLV_DEFERRED_DELETED | PLV_DEFERRED_OUTCOME_EVENT);
}

TEST_F(DeferredCloseServerTest, CheckinWorkHandsTheSessionToACheckinJobThatUploadsIt)
{
    if (!Started)
        return;
    // Connects the edit session list to the deferred jobs: PlvEditSessionList_Checkin starts its
    // job through this hook.
    PlvEditSessionHooks.StartCheckin = PlvDeferredFileCheckin_Start;
    ChangedAndClosed("checked in from the console");
    PlvCaller System{};
    // As the system, the caller names no user and still lists and checks in alice's session.
    System.IsSystem = TRUE;
    std::vector<UCHAR> Out(4096);
    UNICODE_STRING ServerName = TestView(u"srv1");
    ULONG Bytes = 0;
    ASSERT_EQ(PlvEditSessionList_List(&State, &System, &ServerName, 0, Out.data(), (ULONG)Out.size(), &Bytes),
              STATUS_SUCCESS);
    PlvEditRecord* Record = NULL;
    // Builds a separate record from the listed bytes, as a console would send it back; the test
    // frees it once the check-in call returns.
    ASSERT_EQ(PlvEditRecord_Capture(Out.data(), Bytes, &Record), STATUS_SUCCESS);
    EXPECT_EQ(PlvEditSessionList_Checkin(&State, &System, Record), STATUS_SUCCESS);
    Pool_Free(Record);
    ASSERT_TRUE(ServerTest_JobsEnded(&State));
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(Version(), 3);
    EXPECT_TRUE(Stored("checked in from the console"));
    ASSERT_EQ(Events.size(), 1u);
    // Only the new-version bit is checked; the other bits of Kind are left open here.
    EXPECT_EQ(Events[0].Kind & PLV_DEFERRED_NEW_VERSION, PLV_DEFERRED_NEW_VERSION);
    UNICODE_STRING Home = TestView(u"\\PLV@srv1\\Home"), Path = Alice.PathView();
    // The session must not stay marked as in check-in after its job has ended.
    EXPECT_FALSE(PlvEditSessionList_IsInCheckin(&State, &Home, &Path, PLV_EDIT_MODE_ANY));
}

}  // namespace
