// The editor check-out list: reports and their checks, the suspend counter,
// binding and matching opens, the upload's held-by-editor test, the
// listing's record layout and its size boundary, and an editor's exit.
#include "editorcheckout.h"

#include "checkininfo.h"

#include "dircachetest.h"
#include "settings.h"

#include "nt/nttest.h"

#include <string>
#include <vector>

namespace {

// Tests the list that ties documents to editor processes, by feeding it packed reports, opens and
// process exits and checking statuses and nodes. A ReportArgs value becomes bytes in MakeReport
// and enters the list through Report; OpenAs shapes the single Home open which the binding and
// matching calls read; Nodes exposes the result. A report has to come first: only then can an open
// bind or match its node, and a process exit hand the node on or turn it into a check-in job. The
// fixture's device state is also published in the global PlvDevice, so every test depends on SetUp
// and TearDown.
ULONGLONG KeyOf(const char16_t* Handle)
{
    PlvHandleNumber N;
    EXPECT_TRUE(HandleType_Lookup(Handle, &N));
    // The object number fills the low 32 bits and the type number the high 32. The cast binds
    // before the shift, so the type number is widened first; shifting a 32-bit value by 32 would
    // be undefined.
    return (ULONGLONG)N.ObjectNumber | (ULONGLONG)N.TypeNumber << 32;
}

// The defaults describe a plain add by process 7 for ALICE, so a test names only the fields that
// differ. Designated initializers must follow the declaration order, hence new fields belong where
// existing uses still compile. A null Handle is sent as object key 0.
struct ReportArgs {
    ULONG Command = PLV_CHANGE_ADD;
    ULONGLONG ProcessId = 7;
    ULONG MapHandle = 31;
    const char16_t* Handle = u"Document-5";
    const char* User = "ALICE";
    ULONG Kind = PLV_CHANGE_KIND_PLAIN;
    std::u16string Path = u"\\a.docx";
};

std::vector<UCHAR> MakeReport(const ReportArgs& A)
{
    // One extra character is reserved and zero-filled, which gives the path its NUL: the default
    // path has 7 characters and takes (7 + 1) * 2 = 16 bytes behind the fixed part.
    std::vector<UCHAR> Bytes(PLV_CHANGE_REPORT_FIXED + (A.Path.size() + 1) * 2, 0);
    if (Bytes.size() < PLV_CHANGE_REPORT_MIN)
        Bytes.resize(PLV_CHANGE_REPORT_MIN, 0);
    PlvChangeReport Head{};
    // Taken after the padding above, so the size field equals the input length that Report passes;
    // a report where the two differ is refused.
    Head.Size = (ULONG)Bytes.size();
    Head.Command = A.Command;
    Head.ProcessId = A.ProcessId;
    Head.MapHandle = A.MapHandle;
    Head.ObjectKey = A.Handle != nullptr ? KeyOf(A.Handle) : 0;
    Head.SysuserId = TestKey(A.User);
    Head.Kind = A.Kind;
    // Only the fixed part of the structure is copied, since the path starts right behind it and
    // must not be mixed with bytes of Head.
    memcpy(Bytes.data(), &Head, PLV_CHANGE_REPORT_FIXED);
    memcpy(Bytes.data() + PLV_CHANGE_REPORT_FIXED, A.Path.data(), A.Path.size() * 2);
    return Bytes;
}

class EditorCheckoutTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = std::make_unique<PlvDeviceState>();
        // Zeroing has to come before PlvDeviceState_Init; the other way round it would wipe what
        // the initialization set up, and the lists could not be walked.
        memset(State.get(), 0, sizeof(PlvDeviceState));
        PlvDeviceState_Init(State.get());
        PlvDevice = State.get();
    }
    void TearDown() override
    {
        // The lists are emptied while the state still exists and PlvDevice still points to it; the
        // state itself is freed only when the fixture is destroyed, after the global is reset.
        PlvEditorCheckoutList_Clear(S());
        PlvCheckinInfoList_Clear(S());
        PlvDevice = NULL;
        PlvRootTest::TearDown();
    }
    PlvDeviceState* S() { return State.get(); }
    // Passes no caller, so the user comes from the report alone. A test about a caller's rights
    // must call PlvEditorCheckoutList_Report itself, as the mark test does for Bob.
    NTSTATUS Report(const ReportArgs& A)
    {
        std::vector<UCHAR> Bytes = MakeReport(A);
        return PlvEditorCheckoutList_Report(S(), NULL, (const PlvChangeReport*)Bytes.data(), (ULONG)Bytes.size());
    }
    // Follows the links from the list head until they lead back to it, oldest report first. The
    // pointers are borrowed from the list, so fetch them again after a call that may remove nodes.
    std::vector<const PlvEditorCheckout*> Nodes()
    {
        std::vector<const PlvEditorCheckout*> Out;
        for (PLIST_ENTRY L = S()->EditorCheckouts.Flink; L != &S()->EditorCheckouts; L = L->Flink)
            Out.push_back(CONTAINING_RECORD(L, PlvEditorCheckout, Link));
        return Out;
    }
    // The open of the Home share by Process with the handle, name and image.
    void OpenAs(ULONGLONG Process, const std::u16string& Path, const std::u16string& Image = u"editor.exe",
                const std::u16string& Handle = u"Document-5")
    {
        Home.SetPath(Path);
        Home.Open.ProcessId = Process;
        TestSetSlot(Home.Open.ImageName, PLV_OPEN_IMAGE_CHARS, Image);
        TestSetSlot(Home.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, Handle);
    }
    // Text must be shorter than Chars, as nothing is checked here and the slot needs a NUL at its
    // end. Clearing the whole slot first keeps the tail of a longer earlier text from showing.
    static void TestSetSlot(WCHAR* Slot, ULONG Chars, const std::u16string& Text)
    {
        memset(Slot, 0, Chars * 2);
        memcpy(Slot, Text.data(), Text.size() * 2);
    }

    std::unique_ptr<PlvDeviceState> State;
    // The 31 is also the default MapHandle of ReportArgs; opens through this share meet the
    // reports because the two agree.
    TestShare Home{"ALICE", u"srv1", u"Home", 31};
};

// The counter runs 0, 0, 1, 2, 1, 0. Were the first lower to reach -1, the two raises and one
// lower after it would end at 0 and the list would no longer count as suspended.
TEST_F(EditorCheckoutTest, SuspendCounterNeverGoesBelowZero)
{
    ReportArgs Raise{.Command = PLV_CHANGE_SUSPEND_RAISE, .Kind = PLV_CHANGE_KIND_SUSPEND};
    ReportArgs Lower{.Command = PLV_CHANGE_SUSPEND_LOWER, .Kind = PLV_CHANGE_KIND_SUSPEND};
    EXPECT_EQ(Report(Lower), STATUS_SUCCESS);
    EXPECT_EQ(S()->CheckoutSuspendCount, 0);
    EXPECT_FALSE(PlvEditorCheckoutList_IsSuspended(S()));
    EXPECT_EQ(Report(Raise), STATUS_SUCCESS);
    EXPECT_EQ(Report(Raise), STATUS_SUCCESS);
    EXPECT_EQ(Report(Lower), STATUS_SUCCESS);
    EXPECT_TRUE(PlvEditorCheckoutList_IsSuspended(S()));
    EXPECT_EQ(Report(Lower), STATUS_SUCCESS);
    EXPECT_FALSE(PlvEditorCheckoutList_IsSuspended(S()));
    EXPECT_TRUE(Nodes().empty());
}

TEST_F(EditorCheckoutTest, AddRemoveAndRemoveUser)
{
    ASSERT_EQ(Report({}), STATUS_SUCCESS);
    // The same process, user and object with a path that differs in case only is the same
    // check-out: four reports give three nodes, and the first node takes the later spelling of the
    // path.
    ASSERT_EQ(Report({.Path = u"\\A.DOCX"}), STATUS_SUCCESS);
    ASSERT_EQ(Report({.User = "BOB"}), STATUS_SUCCESS);
    ASSERT_EQ(Report({.Handle = u"Document-6", .Path = u"\\b.docx"}), STATUS_SUCCESS);
    auto N = Nodes();
    ASSERT_EQ(N.size(), 3u);
    EXPECT_EQ(std::u16string(N[0]->Path), u"\\A.DOCX");
    EXPECT_EQ(N[0]->ProcessId, 7u);
    EXPECT_EQ(N[0]->Flags, PLV_CHANGE_ADD);
    EXPECT_EQ(N[0]->ObjectKey, KeyOf(u"Document-5"));
    // A remove that matches nothing leaves every node.
    EXPECT_EQ(Report({.Command = PLV_CHANGE_REMOVE, .ProcessId = 9, .Handle = u"Document-9", .User = "CAROL"}),
              STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Nodes().size(), 3u);
    // Takes ALICE's Document-5 only. BOB's node has the same process, object and path and stays,
    // so the user is part of the match; BOB moves up to the first place.
    EXPECT_EQ(Report({.Command = PLV_CHANGE_REMOVE}), STATUS_SUCCESS);
    N = Nodes();
    ASSERT_EQ(N.size(), 2u);
    EXPECT_EQ(std::string(N[0]->UserKey.Name), "BOB");
    // The report still names Document-5, yet ALICE's remaining node of Document-6 goes: this
    // command matches by user, not by object.
    EXPECT_EQ(Report({.Command = PLV_CHANGE_REMOVE_USER}), STATUS_SUCCESS);
    EXPECT_EQ(Report({.Command = PLV_CHANGE_REMOVE_USER}), STATUS_NO_SUCH_FILE);
    N = Nodes();
    ASSERT_EQ(N.size(), 1u);
    EXPECT_EQ(std::string(N[0]->UserKey.Name), "BOB");
}

TEST_F(EditorCheckoutTest, ReportsThatCannotBeReadAreRefused)
{
    // Bytes as sent, the size field and the input length.
    auto Sized = [](std::vector<UCHAR> Bytes, ULONG Field) {
        memcpy(Bytes.data(), &Field, 4);
        return Bytes;
    };
    std::vector<UCHAR> Good = MakeReport({});
    std::vector<UCHAR> Unterminated = MakeReport({.Path = std::u16string(8, u'x')});
    // Cuts the report to exactly eight characters, or 16 bytes, of path. The text stays whole but
    // its NUL is gone, which a reader that trusts the text to end would overrun.
    Unterminated.resize(PLV_CHANGE_REPORT_FIXED + 16);
    struct Row {
        const char* Case;
        std::vector<UCHAR> Bytes;
        ULONG Length;
    } Rows[] = {
        {"size field above the length", Sized(Good, (ULONG)Good.size()), (ULONG)Good.size() - 2},
        {"size field below the length", Sized(Good, (ULONG)Good.size() - 2), (ULONG)Good.size()},
        {"shorter than the fixed report", Sized(Good, PLV_CHANGE_REPORT_MIN - 2), PLV_CHANGE_REPORT_MIN - 2},
        {"path without NUL", Sized(Unterminated, (ULONG)Unterminated.size()), (ULONG)Unterminated.size()},
    };
    for (const Row& C : Rows)
        EXPECT_EQ(PlvEditorCheckoutList_Report(S(), NULL, (const PlvChangeReport*)C.Bytes.data(), C.Length),
                  STATUS_INVALID_PARAMETER)
            << C.Case;
    EXPECT_TRUE(Nodes().empty());
    // The shortest report: a one-character path and its NUL in 96 bytes.
    EXPECT_EQ(Report({.Path = u"*"}), STATUS_SUCCESS);
    // The option is global and outlives the test, so the bit has to be cleared again or later
    // tests would see their reports refused.
    PlvGeneralOptions |= PLV_GENERAL_NO_EDITOR_CHECKOUTS;
    EXPECT_EQ(Report({}), STATUS_INVALID_DEVICE_REQUEST);
    PlvGeneralOptions &= ~PLV_GENERAL_NO_EDITOR_CHECKOUTS;
    EXPECT_EQ(Report({}), STATUS_SUCCESS);
    // Both accepted reports have the same user, process and object; the paths "*" and "\a.docx"
    // keep them apart as two nodes.
    EXPECT_EQ(Nodes().size(), 2u);
}

TEST_F(EditorCheckoutTest, MarkNeedsTheDocumentOfTheReportsUser)
{
    ASSERT_EQ(Report({}), STATUS_SUCCESS);
    EXPECT_FALSE(PlvEditorCheckoutList_IsMarked(S(), 31, u"Document-5", 0));
    // The list holds Document-5 only. A mark needs an existing node and does not make one.
    EXPECT_EQ(Report({.Command = PLV_CHANGE_MARK, .Handle = u"Document-6"}), STATUS_INVALID_PARAMETER);
    std::vector<UCHAR> ByBob = MakeReport({.Command = PLV_CHANGE_MARK, .User = "BOB"});
    PlvCaller Bob{};
    Bob.Key = TestKey("BOB");
    // Bob is no registered user here: he may act for nobody.
    EXPECT_EQ(PlvEditorCheckoutList_Report(S(), &Bob, (const PlvChangeReport*)ByBob.data(), (ULONG)ByBob.size()),
              STATUS_ACCESS_DENIED);
    // Process 0 in the report reaches the node of process 7. The queries below use 0 the same way,
    // as any process, while 8 finds nothing.
    EXPECT_EQ(Report({.Command = PLV_CHANGE_MARK, .ProcessId = 0}), STATUS_SUCCESS);
    EXPECT_TRUE(PlvEditorCheckoutList_IsMarked(S(), 31, u"Document-5", 7));
    EXPECT_TRUE(PlvEditorCheckoutList_IsMarked(S(), 31, u"Document-5", 0));
    EXPECT_FALSE(PlvEditorCheckoutList_IsMarked(S(), 31, u"Document-5", 8));
    EXPECT_FALSE(PlvEditorCheckoutList_IsMarked(S(), 32, u"Document-5", 0));
    EXPECT_FALSE(PlvEditorCheckoutList_IsMarked(S(), 31, u"", 0));
}

TEST_F(EditorCheckoutTest, OpensBindMatchAndFindTheirCheckout)
{
    ASSERT_EQ(Report({.ProcessId = 0}), STATUS_SUCCESS);
    // With no handle the object key is 0, and the path field carries the name of an image instead
    // of a file.
    ASSERT_EQ(Report({.Command = PLV_CHANGE_ADD | PLV_CHANGE_APPLICATION, .ProcessId = 0, .Handle = nullptr,
                      .Path = u"viewer.exe"}),
              STATUS_SUCCESS);
    OpenAs(7, u"\\other.docx");
    EXPECT_EQ(PlvEditorCheckoutList_BindFileObject(&Home.Rx, &Home.Open, PLV_CHECKOUT_BOUND), STATUS_NO_SUCH_FILE);
    // The report says "\a.docx", so paths are compared without regard to case. Binding fills in
    // what the unbound report left open: the process and its image name.
    OpenAs(7, u"\\A.docx");
    EXPECT_EQ(PlvEditorCheckoutList_BindFileObject(&Home.Rx, &Home.Open, PLV_CHECKOUT_BOUND), STATUS_SUCCESS);
    auto N = Nodes();
    EXPECT_EQ(N[0]->ProcessId, 7u);
    EXPECT_EQ(N[0]->BindState, PLV_CHECKOUT_BOUND);
    EXPECT_EQ(std::u16string(N[0]->ImageName), u"editor.exe");
    ULONG Bind = 0;
    EXPECT_EQ(PlvEditorCheckoutList_FindForOpen(&Home.Rx, &Home.Open, &Bind), 0);
    EXPECT_EQ(Bind, PLV_CHECKOUT_BOUND);
    EXPECT_EQ(PlvEditorCheckoutList_IsHeldByEditor(&Home.Rx, &Home.Open, FALSE, NULL), 0);
    // A second process of the same image opens it: a match, not a binding.
    OpenAs(8, u"\\a.docx");
    // Sharing the image is not enough to be found here: the node is bound to process 7, and only
    // that process's open got 0 above. MatchOpen records the second process apart, in
    // OpenerProcessId.
    EXPECT_EQ(PlvEditorCheckoutList_FindForOpen(&Home.Rx, &Home.Open, NULL), -1);
    EXPECT_EQ(PlvEditorCheckoutList_IsHeldByEditor(&Home.Rx, &Home.Open, FALSE, NULL), -1);
    EXPECT_EQ(PlvEditorCheckoutList_MatchOpen(&Home.Rx, &Home.Open), STATUS_SUCCESS);
    EXPECT_EQ(Nodes()[0]->OpenerProcessId, 8u);
    OpenAs(9, u"\\a.docx", u"other.exe");
    EXPECT_EQ(PlvEditorCheckoutList_MatchOpen(&Home.Rx, &Home.Open), STATUS_NO_SUCH_FILE);
    // The application node holds any file its image opens.
    OpenAs(9, u"\\z.docx", u"VIEWER.EXE", u"Document-77");
    EXPECT_EQ(PlvEditorCheckoutList_IsHeldByEditor(&Home.Rx, &Home.Open, FALSE, NULL), 1);
}

TEST_F(EditorCheckoutTest, EditorExitHandsOverWithinAMinuteThenMakesAJob)
{
    ASSERT_EQ(Report({}), STATUS_SUCCESS);
    // An unbound report of the same document is dropped with the editor.
    ASSERT_EQ(Report({.ProcessId = 0, .User = "BOB"}), STATUS_SUCCESS);
    OpenAs(8, u"\\a.docx");
    ASSERT_EQ(PlvEditorCheckoutList_MatchOpen(&Home.Rx, &Home.Open), STATUS_SUCCESS);
    // The clock counts units of 100 ns, so 10000000 is one second: process 7 ends one second
    // before the match of process 8 becomes too old for a hand-over.
    NtTest_AdvanceClock(PLV_CHECKOUT_HANDOVER_TIME - 10000000);
    PlvCheckinInfo* Job = NULL;
    EXPECT_EQ(PlvEditorCheckoutList_OnProcessExit(S(), (HANDLE)7, u"editor.exe", &Job), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Job, nullptr);
    auto N = Nodes();
    ASSERT_EQ(N.size(), 2u);
    EXPECT_EQ(N[0]->ProcessId, 8u);
    EXPECT_EQ(N[0]->BindState, PLV_CHECKOUT_BOUND);

    // The match is older than a minute when process 8 ends.
    NtTest_AdvanceClock(PLV_CHECKOUT_HANDOVER_TIME);
    // The match is now twice the limit minus one second old and no opener can take over, so the
    // node leaves the list as a job. The caller owns that job and frees it.
    EXPECT_EQ(PlvEditorCheckoutList_OnProcessExit(S(), (HANDLE)8, u"editor.exe", &Job), STATUS_SUCCESS);
    ASSERT_NE(Job, nullptr);
    EXPECT_EQ(Job->ProcessId, 8u);
    // BOB's unbound report is dropped without a file in the job, which is why one item is here
    // while the list ends up empty.
    ASSERT_EQ(Job->Files->Count, 1);
    auto* R = (const PlvCheckinFileInfo*)Job->Files->Items[0];
    EXPECT_EQ(R->MapHandle, 31u);
    // The drive's own form of the handle text.
    EXPECT_EQ(std::u16string(R->ObjectHandle), u"File-5");
    EXPECT_EQ(std::u16string(R->Text), u"\\a.docx");
    EXPECT_EQ(R->AuthCookie.Length, 0u);
    EXPECT_EQ(R->UserObjectKey, 0u);
    PlvCheckinInfo_Free(Job);
    EXPECT_TRUE(Nodes().empty());
    Job = NULL;
    EXPECT_EQ(PlvEditorCheckoutList_OnProcessExit(S(), (HANDLE)8, u"editor.exe", &Job), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvEditorCheckoutList_OnProcessExit(S(), (HANDLE)0, u"editor.exe", &Job), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Job, nullptr);
}

TEST_F(EditorCheckoutTest, AddForCheckinBorrowsTheUserOfTheSameImage)
{
    UNICODE_STRING Path = TestView(u"\\new.docx");
    PlvCheckinFileInfo* R = PlvCheckinInfo_NewRecord(31, u"Document-9", &Path, NULL, NULL);
    ASSERT_NE(R, nullptr);
    // The record names no user, and with an empty list there is no node to take one from.
    EXPECT_EQ(PlvEditorCheckoutList_AddForCheckin(S(), (HANDLE)7, u"editor.exe", R), STATUS_NO_SUCH_FILE);
    ASSERT_EQ(Report({.ProcessId = 5, .User = "BOB"}), STATUS_SUCCESS);
    ASSERT_EQ(PlvEditorCheckoutList_SetImageName(S(), (HANDLE)5, u"editor.exe"), STATUS_SUCCESS);
    // Process 7 has no node of its own; process 5 runs the same image, so its user BOB is taken
    // for the new node.
    EXPECT_EQ(PlvEditorCheckoutList_AddForCheckin(S(), (HANDLE)7, u"editor.exe", R), STATUS_SUCCESS);
    auto N = Nodes();
    ASSERT_EQ(N.size(), 2u);
    EXPECT_EQ(std::string(N[1]->UserKey.Name), "BOB");
    EXPECT_EQ(N[1]->Flags, PLV_CHANGE_FROM_CHECKIN);
    EXPECT_EQ(N[1]->ObjectKey, KeyOf(u"Document-9"));
    EXPECT_EQ(std::u16string(N[1]->Path), u"\\new.docx");
    // The list does not take over the record: the caller frees it after success as well as after a
    // refusal.
    PlvCheckinInfo_FreeRecord(R);
    UNICODE_STRING None = TestView(u"\\x.docx");
    R = PlvCheckinInfo_NewRecord(31, u"", &None, NULL, NULL);
    EXPECT_EQ(PlvEditorCheckoutList_AddForCheckin(S(), (HANDLE)7, u"editor.exe", R), STATUS_INVALID_PARAMETER);
    PlvCheckinInfo_FreeRecord(R);
}

TEST_F(EditorCheckoutTest, ListingWritesEditRecordsAndStopsAtTheBoundary)
{
    const ULONG Listed = PLV_CHANGE_ADD | PLV_CHANGE_LISTED;
    ASSERT_EQ(Report({.Command = Listed | PLV_CHANGE_LIST_CHANGED, .Path = u"*"}), STATUS_SUCCESS);
    ASSERT_EQ(Report({.Command = Listed, .ProcessId = 8, .Handle = u"Document-6", .Path = u"\\dir\\b.docx"}),
              STATUS_SUCCESS);
    ASSERT_EQ(Report({.Handle = u"Document-7", .Path = u"\\unlisted.docx"}), STATUS_SUCCESS);
    // A record is 1368 bytes plus its path: "*" gives 1370 and the 11 characters of "\dir\b.docx"
    // give 1390. Four bytes must remain for the end of the list, hence 1374 as the smallest useful
    // buffer.
    struct Row {
        ULONG OutLength;
        NTSTATUS Status;
        ULONG Information;
    } Rows[] = {
        {1368, STATUS_BUFFER_TOO_SMALL, 0},
        {1373, STATUS_BUFFER_TOO_SMALL, 0},
        {1374, STATUS_SUCCESS, 1374},
        // The second record needs 4 bytes behind it: the list stops after the first.
        {1370 + 1390 + 3, STATUS_SUCCESS, 1374},
        {1370 + 1390 + 4, STATUS_SUCCESS, 1370 + 1390 + 4},
    };
    for (const Row& C : Rows) {
        std::vector<UCHAR> Out(C.OutLength, 0xCC);
        // Starts at a value no row expects, so the zero of the failing rows proves that the call
        // wrote it.
        ULONG Information = 7;
        EXPECT_EQ(PlvEditorCheckoutList_List(S(), NULL, 31, 0, Out.data(), C.OutLength, &Information), C.Status)
            << C.OutLength;
        EXPECT_EQ(Information, C.Information) << C.OutLength;
    }
    std::vector<UCHAR> Out(4096);
    ULONG Information = 0;
    ASSERT_EQ(PlvEditorCheckoutList_List(S(), NULL, 31, 1, Out.data(), (ULONG)Out.size(), &Information),
              STATUS_SUCCESS);
    ASSERT_EQ(Information, 1390u + 4);
    PlvEditRecord Rec;
    memcpy(&Rec, Out.data(), sizeof Rec);
    EXPECT_EQ(Rec.RecordSize, 1390u);
    EXPECT_EQ(Rec.Flags, PLV_EDIT_LOCKED);
    EXPECT_EQ(Rec.MapHandle, 31u);
    EXPECT_EQ(Rec.ProcessId, 8u);
    EXPECT_EQ(std::u16string(Rec.Handle), u"File-6");
    EXPECT_EQ(std::u16string(Rec.Name), u"b.docx");
    // Read straight from the output at the path's offset, because the path runs on behind the
    // fixed structure and Rec holds only its beginning.
    EXPECT_EQ(std::u16string((const char16_t*)(Out.data() + offsetof(PlvEditRecord, Path))), u"\\dir\\b.docx");
    ASSERT_EQ(Report({.Command = PLV_CHANGE_MARK, .Handle = u"Document-5"}), STATUS_SUCCESS);
    // A marked node is no longer listed: its Flags are the mark alone.
    ASSERT_EQ(PlvEditorCheckoutList_List(S(), NULL, 31, 0, Out.data(), (ULONG)Out.size(), &Information),
              STATUS_SUCCESS);
    // Only the second record is left, 1390 bytes and the end. Start counts listed nodes, so
    // starting at 1 now lies past the last one and finds nothing.
    EXPECT_EQ(Information, 1390u + 4);
    EXPECT_EQ(PlvEditorCheckoutList_List(S(), NULL, 31, 1, Out.data(), (ULONG)Out.size(), &Information),
              STATUS_NO_SUCH_FILE);
    EXPECT_EQ(PlvEditorCheckoutList_List(S(), NULL, 32, 0, Out.data(), (ULONG)Out.size(), &Information),
              STATUS_NO_SUCH_FILE);
}

}  // namespace
