// The upload auto-deferral over doubles of the later layers' services: the
// user's options, an editor holding the file, blank files, console and
// auto-defer applications, and the check-in dialog's answers.
#include "autodefer.h"

#include "rxcontexttest.h"
#include "serveropshooks.h"

#include "devstate.h"
#include "openfile.h"
#include "settings.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Shared by the hook functions below, which are plain functions without a context argument: a test
// sets the first three fields as inputs, and the hooks fill in the rest for it to check.
struct Doubles {
    bool Held;
    bool AutoApp;
    NTSTATUS Answer;
    int Dialogs;
    std::u16string DialogHandle;
    std::u16string DialogPath;
    std::string DialogName;
    LONGLONG DialogSize;
    ULONGLONG DialogProcess;
    UCHAR DialogShown;
    std::vector<ULONG> Activities;
};
Doubles D;

LONG IsHeld(PRX_CONTEXT, PlvFobxExtension*, BOOLEAN, PULONG)
{
    // The hook's answer is an index-like number, not a flag: 0 stands for a held file and -1 for
    // one that nobody holds.
    return D.Held ? 0 : -1;
}
NTSTATUS Dialog(PlvMapSession*, PlvFobxExtension* Open, PlvServerOp*)
{
    D.Dialogs++;
    // The texts are copied into strings of the double's own, so the checks after the call do not
    // depend on the record the dialog was given still existing.
    D.DialogHandle = Open->ObjectHandle;
    D.DialogPath = Open->WorkFilePath;
    D.DialogName = Open->NameUtf8;
    D.DialogSize = Open->StandardInfo.EndOfFile.QuadPart;
    D.DialogProcess = Open->ProcessId;
    // Taken while the dialog runs, so it shows whether the open was marked before the question was
    // put, not afterwards.
    D.DialogShown = Open->CheckinUiShown;
    return D.Answer;
}
void Activity(PRX_CONTEXT, PlvMapSession*, PlvFobxExtension*, ULONG Code) { D.Activities.push_back(Code); }
BOOLEAN AutoApp(PlvFobxExtension*) { return D.AutoApp; }

class AutoDeferTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        Session.ServerMap = &Map;
        // Filled by position, so the order has to match the hook structure's members.
        PlvServerOpHooks = {IsHeld, Dialog, Activity, AutoApp};
        D = Doubles{};
    }
    void TearDown() override
    {
        // The hooks, the admin options and the device pointer are globals that outlive the
        // fixture; left set, they would carry over into the next test, and PlvDevice would point
        // at a destroyed State.
        PlvServerOpHooks = {};
        PlvAdminOptions = 0;
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

constexpr ULONG Dlg = PLV_USER_CHECKIN_DIALOG;

// Each row is one closed file. Rows that expect no dialog leave Answer at 0, since it is never
// consulted there; rows that expect one also pin how its answer is translated: a missing listener
// lets the upload go ahead, a refusal becomes STATUS_ACCESS_DENIED, and a deferral stays
// STATUS_PENDING.
TEST_F(AutoDeferTest, ClosedFileIsUploadedDeferredOrShownTheDialog)
{
    struct Case {
        const char* Name;
        ULONG UserFlags;
        ULONG Admin;
        // FALSE stands for a new file and TRUE for a changed document. Together with an EndOfFile
        // of 0, FALSE makes the blank new file that may be put off without asking.
        BOOLEAN Update;
        LONGLONG EndOfFile;
        bool Held;
        UCHAR ConsoleApp;
        // The row that sets this also has the option to defer changed documents, yet expects the
        // dialog and no activity: an open already shown the dialog is asked again rather than
        // deferred silently.
        UCHAR Shown;
        // A rename during the save adds 0x800000 to the logged code, turning 0x80000 into
        // 0x880000.
        UCHAR Renamed;
        bool AutoApp;
        NTSTATUS Answer;
        NTSTATUS Expected;
        int Dialogs;
        // Only deferrals of a changed document log a code here; blank new files that are put off
        // expect an empty list.
        std::vector<ULONG> Activities;
    } Cases[] = {
        {"no dialog: blank new file, no editor", 0, 0, FALSE, 0, false, 0, 0, 0, false, 0, STATUS_SUCCESS, 0, {}},
        {"no dialog: blank new file an editor holds", 0, 0, FALSE, 0, true, 0, 0, 0, false, 0, STATUS_PENDING, 0, {}},
        {"no dialog: written new file an editor holds", 0, 0, FALSE, 9, true, 0, 0, 0, false, 0, STATUS_SUCCESS, 0, {}},
        {"dialog: no editor", Dlg, 0, TRUE, 9, false, 0, 0, 0, false, 0, STATUS_SUCCESS, 0, {}},
        {"dialog: blank new file of any application", Dlg, 0, FALSE, 0, true, 0, 0, 0, false, 0, STATUS_PENDING, 0, {}},
        {"dialog: blank new file, only auto-defer apps, one of them", Dlg | PLV_USER_DEFER_BLANK_FOR_APPS, 0, FALSE, 0,
         true, 0, 0, 0, true, 0, STATUS_PENDING, 0, {}},
        {"dialog: blank new file, only auto-defer apps, another", Dlg | PLV_USER_DEFER_BLANK_FOR_APPS, 0, FALSE, 0, true,
         0, 0, 0, false, 0, STATUS_SUCCESS, 1, {}},
        {"dialog: changed document deferred", Dlg | PLV_USER_DEFER_CHANGED, 0, TRUE, 9, true, 0, 0, 0, false, 0,
         STATUS_PENDING, 0, {0x80000}},
        {"dialog: changed document that replaced a file", Dlg | PLV_USER_DEFER_CHANGED, 0, TRUE, 9, true, 0, 0, 1,
         false, 0, STATUS_PENDING, 0, {0x880000}},
        {"dialog: console application is asked", Dlg | PLV_USER_DEFER_CHANGED, 0, TRUE, 9, true, 1, 0, 0, false, 0,
         STATUS_SUCCESS, 1, {}},
        {"dialog: always, without an editor", Dlg, PLV_ADMIN_CHECKIN_DIALOG_ALWAYS, TRUE, 9, false, 0, 0, 0, false, 0,
         STATUS_SUCCESS, 1, {}},
        {"dialog answer: user deferred", Dlg, 0, TRUE, 9, true, 0, 0, 0, false, STATUS_PENDING, STATUS_PENDING, 1,
         {0x80000}},
        {"dialog answer: no listener", Dlg, 0, TRUE, 9, true, 0, 0, 0, false, STATUS_NOT_FOUND, STATUS_SUCCESS, 1, {}},
        {"dialog answer: refused", Dlg, 0, TRUE, 9, true, 0, 0, 0, false, STATUS_REQUEST_ABORTED,
         STATUS_ACCESS_DENIED, 1, {}},
        {"dialog: already shown for the open", Dlg | PLV_USER_DEFER_CHANGED, 0, TRUE, 0, true, 0, 1, 0, false, 0,
         STATUS_SUCCESS, 1, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Dialog counts and activity codes accumulate in the double, so it starts afresh for each
        // row.
        D = Doubles{};
        D.Held = C.Held;
        D.AutoApp = C.AutoApp;
        D.Answer = C.Answer;
        State.GlobalUserFlags = C.UserFlags;
        PlvAdminOptions = C.Admin;
        // A new open for each row, because the call under test may record the writer's process in
        // it, and the last check relies on that field starting out unset.
        TestRxContext Context(&Session);
        Context.Open.StandardInfo.EndOfFile.QuadPart = C.EndOfFile;
        Context.Open.ConsoleApp = C.ConsoleApp;
        Context.Open.CheckinUiShown = C.Shown;
        Context.Open.SmartSaveRenamed = C.Renamed;
        PlvServerOp Op{};
        EXPECT_EQ(C.Expected, PlvNetUploadLVFile_CheckAutoDefer(&Context.Rx, &Context.Open, C.Update, &Op));
        EXPECT_EQ(C.Dialogs, D.Dialogs);
        EXPECT_EQ(C.Activities, D.Activities);
        // With the dialog option the writer is recorded.
        EXPECT_EQ((C.UserFlags & Dlg) != 0, Context.Open.ProcessId != 0);
    }
}

TEST_F(AutoDeferTest, WriterAlreadyRecordedIsKept)
{
    // The dialog option is what makes the call record a writer, so it has to be on for this test
    // to mean anything. No editor holds the file, hence success without a dialog.
    State.GlobalUserFlags = Dlg;
    TestRxContext Context(&Session);
    Context.Open.ProcessId = 4242;
    PlvServerOp Op{};
    EXPECT_EQ(STATUS_SUCCESS, PlvNetUploadLVFile_CheckAutoDefer(&Context.Rx, &Context.Open, TRUE, &Op));
    EXPECT_EQ(4242u, Context.Open.ProcessId);
}

// The version upload asks through a record of its own; a deferral it
// cannot honour refuses the upload.
TEST_F(AutoDeferTest, VersionUploadAsksForItsOwnRecordAndRefusesADeferral)
{
    AString Title{};
    ASSERT_TRUE(AString_Assign(&Title, "Report.docx", -1));
    PlvFobxExtension Source{};
    Source.ProcessId = 77;
    // The copy writes eleven characters and no terminator, relying on Source having been zeroed.
    std::u16string(u"WINWORD.EXE").copy(Source.ImageName, 11);
    // Unlike the table above, a deferral (STATUS_PENDING) is expected to come back as
    // STATUS_ACCESS_DENIED. A missing listener still lets the upload proceed, even when the admin
    // option forces the question.
    struct Case {
        bool Held;
        ULONG Admin;
        NTSTATUS Answer;
        NTSTATUS Expected;
        int Dialogs;
    } Cases[] = {
        {false, 0, 0, STATUS_SUCCESS, 0},
        {true, 0, STATUS_SUCCESS, STATUS_SUCCESS, 1},
        {false, PLV_ADMIN_CHECKIN_DIALOG_ALWAYS, STATUS_NOT_FOUND, STATUS_SUCCESS, 1},
        {true, 0, STATUS_PENDING, STATUS_ACCESS_DENIED, 1},
        {true, 0, STATUS_REQUEST_ABORTED, STATUS_ACCESS_DENIED, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Held << " " << std::hex << C.Answer);
        D = Doubles{};
        D.Held = C.Held;
        D.Answer = C.Answer;
        PlvAdminOptions = C.Admin;
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        EXPECT_EQ(C.Expected, PlvNetUploadLVFileVersion2_CheckAutoDefer(&Context.Rx, &Title, u"File-20",
                                                                          u"\\??\\C:\\work\\r.docx", 1234, &Source, &Op));
        EXPECT_EQ(C.Dialogs, D.Dialogs);
        // Holds for the STATUS_PENDING row too: a deferral that is refused must not be logged as
        // one.
        EXPECT_TRUE(D.Activities.empty());
        // Without a dialog the captured values are still the blank ones from the reset, so they
        // are compared only when it ran. The process comes from Source, the other values from the
        // call's own arguments.
        if (C.Dialogs != 0) {
            EXPECT_EQ(u"File-20", D.DialogHandle);
            EXPECT_EQ(u"\\??\\C:\\work\\r.docx", D.DialogPath);
            EXPECT_EQ("Report.docx", D.DialogName);
            EXPECT_EQ(1234, D.DialogSize);
            EXPECT_EQ(77u, D.DialogProcess);
            // The record built for the question is already marked as shown when the dialog
            // receives it.
            EXPECT_EQ(1, D.DialogShown);
        }
    }

    // Texts the record's fixed fields cannot hold fail before anything is asked.
    D = Doubles{};
    // With the file held, a call with fitting texts would reach the dialog, as the second row
    // shows. That is what gives the final count of 0 its meaning.
    D.Held = true;
    TestRxContext Context(&Session);
    PlvServerOp Op{};
    // Exactly as many characters as the field has places, which leaves none for the terminator:
    // the shortest handle that must fail. The title below is built to the same limit in bytes.
    std::u16string LongHandle(PLV_OPEN_HANDLE_CHARS, u'7');
    EXPECT_EQ(STATUS_NAME_TOO_LONG, PlvNetUploadLVFileVersion2_CheckAutoDefer(&Context.Rx, &Title, LongHandle.c_str(),
                                                                               u"p", 1, &Source, &Op));
    AString LongTitle{};
    ASSERT_TRUE(AString_Assign(&LongTitle, std::string(PLV_OPEN_NAME_UTF8_BYTES, 't').c_str(), -1));
    EXPECT_EQ(STATUS_NAME_TOO_LONG,
              PlvNetUploadLVFileVersion2_CheckAutoDefer(&Context.Rx, &LongTitle, u"File-20", u"p", 1, &Source, &Op));
    EXPECT_EQ(0, D.Dialogs);
    AString_Free(&Title);
    AString_Free(&LongTitle);
}

}  // namespace
