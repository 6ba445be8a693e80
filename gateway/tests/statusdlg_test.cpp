// The progress windows' gateway side against a recording status object
// handed in through the settings: what opening, feeding and closing put
// and call on it, with and without its richer progress face; and the two
// progress calculators.
#include "gateway/http/accessdata.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/objects/lvobject.h"
#include "gateway/ui/statusdlg.h"
#include "statustesting.h"

#include "support/comptr.h"
#include "support/comroot.h"
#include "win32/win32window.h"

#include "testing/plvtest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the status dialogs against a recorder that keeps each property put and method call as a
// line of text, so the tests compare whole sequences in order. The fixture supplies a window, an
// event source that reports it and the settings; Supply must hand the recorder to the settings
// before OpenDialog looks for it there. Take returns the lines gathered since the last Take, which
// is why tests call it to drop the opening lines. Closing a dialog, by Close or by its destructor,
// writes its own lines too. The calculator tests at the end need none of this and check
// percentages directly.
class WindowSource : public GatewayEventSource {
public:
    explicit WindowSource(HWND window) : m_window(window) {}
    // The counts are fixed and nothing is deleted on Release; the source lives as long as the
    // fixture's unique_ptr, so a dialog must not outlive the fixture.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HWND GetEventWindow() override { return m_window; }
    // The dialogs need just the window, so a request for the user record ends the test run at
    // once.
    CLvUser& GetUserRecord() override { std::abort(); }

private:
    HWND m_window;
};

class StatusDialogTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A message-only window gives the dialogs a real handle without showing anything on
        // screen.
        Window = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(Window, nullptr);
        Source = std::make_unique<WindowSource>(Window);
        Settings = LvComPtr_Make<CGatewaySettings>();
        ASSERT_EQ(GatewayApp.InitModule(GetModuleHandleW(NULL)), 1);
    }
    void TearDown() override
    {
        // The settings were handed a pointer to the recorder, so they go first, while the
        // fixture's own reference still keeps the recorder alive.
        Settings.Reset();
        DestroyWindow(Window);
        Status.Reset();
        PlvRootTest::TearDown();
    }
    // A status object handed in through the settings.
    RecordingStatus* Supply(bool extended, bool progress = true, bool ownThread = false)
    {
        Status = LvComPtr_Make<RecordingStatus>(extended);
        Status->Values = {{"IconPath", "C:\\Theirs.ico"},
                          {"CanReportNetworkStatus", "1"},
                          {"CanReportNetworkProgress", progress ? "1" : "0"},
                          {"CreateThread", ownThread ? "1" : "0"}};
        Settings->put_StatusObject(Status.Get());
        return Status.Get();
    }
    // The recorder shows the window as a signed 32-bit number, so the handle is cut to a LONG in
    // the same way before it is compared.
    std::string Handle() const { return std::to_string((LONG)(ULONG_PTR)Window); }

    HWND Window = NULL;
    std::unique_ptr<WindowSource> Source;
    LvComPtr<CGatewaySettings> Settings;
    LvComPtr<RecordingStatus> Status;
};

TEST_F(StatusDialogTest, OpeningConfiguresTheStatusObjectAndClosingGivesItBack)
{
    {
        // Without an event window or a status object there is no dialog
        // (the class StatusObj is not registered in this root).
        CStatusDlg NoWindow(Settings.Get());
        WindowSource None(NULL);
        EXPECT_EQ(NoWindow.OpenDialog(&None), 0);
        CStatusDlg NoObject(Settings.Get());
        EXPECT_EQ(NoObject.OpenDialog(Source.get()), 0);
        // A dialog that failed to open still has to accept calls and do nothing with them.
        NoObject.SetStatusText(u"ignored");
    }
    Supply(false);
    {
        CStatusDlg Dialog(Settings.Get());
        ASSERT_EQ(Dialog.OpenDialog(Source.get()), 1);
        EXPECT_EQ(Status->Take(), (std::vector<std::string>{"GatewayEventWindow=" + Handle(), "CancelCode=1148",
                                                              "TopMostDialog=1", "ShowDialog()"}));
        // An icon is put only when the direction changes: three calls, two of them alike, leave
        // two lines.
        Dialog.SetIconForDirection(TRUE);
        Dialog.SetIconForDirection(TRUE);
        Dialog.SetIconForDirection(FALSE);
        std::vector<std::string> Icons = Status->Take();
        ASSERT_EQ(Icons.size(), 2u);
        EXPECT_EQ(Icons[0].substr(Icons[0].size() - 9), "\\send.ico");
        EXPECT_EQ(Icons[1].substr(Icons[1].size() - 12), "\\receive.ico");
        Dialog.SetDialogTitle(u"Daten abrufen");
        EXPECT_EQ(Status->Take(), std::vector<std::string>{"text=Daten abrufen"});
    }
    // The dialog's destructor ran at the end of the block above. It clears the window and the
    // cancel code, then restores the icon path that Supply had set.
    EXPECT_EQ(Status->Take(), (std::vector<std::string>{"GatewayEventWindow=0", "CancelCode=0",
                                                          "IconPath=C:\\Theirs.ico"}));
}

TEST_F(StatusDialogTest, TheSendReceiveDialogShowsEachTextOnceAndThePercentage)
{
    Supply(false);
    CStatusDlg Dialog(Settings.Get());
    ASSERT_EQ(Dialog.OpenDialog(Source.get()), 1);
    Status->Take();
    Dialog.SetStatusText(u"Verbunden.");
    // The same text twice in a row is put once.
    Dialog.SetStatusText(u"Verbunden.");
    Dialog.SetStatusTextById(2419);
    Dialog.FormatStatusText(2428, 7);
    // The first total stands; the second line is only kept.
    Dialog.StartProgress(2000, 0);
    Dialog.StartProgress(10, 0);
    Dialog.SetSecondLine(u"Plan.txt");
    // With the total at 2000, 500 bytes are 25%. 510 bytes are 25.5%, cut to 25 again, so no line
    // is written for them.
    Dialog.ReportBytes(500);
    Dialog.ReportBytes(510);
    Dialog.ReportBytes(2000);
    EXPECT_EQ(Status->Take(), (std::vector<std::string>{"SubText=Verbunden.", "SubText=Vorbereitung ...",
                                                          "SubText=7% erledigt", "SubText=25% erledigt",
                                                          "SubText=100% erledigt"}));
    // Progress notices of the event window reach the dialog of their owner.
    LvComPtr<CGatewaySettings> Other = LvComPtr_Make<CGatewaySettings>();
    // The settings pointer tells whose notice it is, so the one for Other leaves no line. For the
    // dialog's own settings, 16 goes with a text id and 2 with a byte count: 1000 of 2000 gives
    // 50%, even though 100% was already shown. The notice with 64 writes nothing.
    Dialog.DispatchProgress(Other.Get(), 2419, 16);
    Dialog.DispatchProgress(Settings.Get(), 2419, 16);
    Dialog.DispatchProgress(Settings.Get(), 1000, 2);
    Dialog.DispatchProgress(Settings.Get(), 3, 64);
    Other.Reset();
    EXPECT_EQ(Status->Take(), (std::vector<std::string>{"SubText=Vorbereitung ...", "SubText=50% erledigt"}));
}

TEST_F(StatusDialogTest, TheProgressDialogCombinesItsLinesWithoutTheRicherFace)
{
    Supply(false);
    CProgDlg Dialog(Settings.Get());
    ASSERT_EQ(Dialog.OpenDialog(Source.get()), 1);
    EXPECT_EQ(Status->Take(), (std::vector<std::string>{"GatewayEventWindow=" + Handle(), "CancelCode=1148",
                                                          "TopMostDialog=1", "ShowDialog()", "ShowProgress()"}));
    Dialog.SetStatusText(u"Vorbereitung ...");
    // The second line alone writes nothing; it goes out joined to the next status text.
    Dialog.SetSecondLine(u"Plan.txt");
    Dialog.SetStatusText(u"Laden");
    Dialog.StartProgress(4096, 0);
    // The size joins the second line only with the next text after StartProgress: 4096 bytes
    // appear as 4 KB.
    Dialog.SetStatusText(u"Laden 2");
    Dialog.ReportBytes(1024);
    // 1024 of 4096 bytes is 25%, and 1030 is still 25% once cut, so Progress is put once.
    Dialog.ReportBytes(1030);
    // Caption lines belong to the richer face; without it this call leaves no line.
    Dialog.SetCaptionLine1(2390);
    EXPECT_EQ(Status->Take(), (std::vector<std::string>{"SubText=Vorbereitung ...", "SubText=Laden\nPlan.txt",
                                                          "Progress=0", "SubText=Laden 2\nPlan.txt (4 KB)",
                                                          "Progress=25"}));
}

TEST_F(StatusDialogTest, TheProgressDialogFeedsTheRicherFace)
{
    // The recorder has the richer face here and answers 1 for CreateThread, which brings the
    // OwnThread line between ShowDialog and ShowProgress.
    Supply(true, true, true);
    CProgDlg Dialog(Settings.Get());
    ASSERT_EQ(Dialog.OpenDialog(Source.get()), 1);
    EXPECT_EQ(Status->Take(),
              (std::vector<std::string>{"GatewayEventWindow=" + Handle(), "CancelCode=1148", "TopMostDialog=1",
                                        "ShowDialog()", "OwnThread=1", "ShowProgress()"}));
    Dialog.SetStatusText(u"Laden");
    Dialog.SetSecondLine(u"Plan.txt");
    // StartProgress resets the bar and sends the detail text again, now with the size. 1500 bytes
    // show as 2 KB, so the part beyond a whole kilobyte is not dropped.
    Dialog.StartProgress(1500, 0);
    Dialog.SetCaptionLine1(2390);
    Dialog.SetCaptionLine2(2391);
    Dialog.SetServerFolderTarget(u"srv:8443");
    Dialog.SetItemTarget(2392, 3, 145, u"srv:8443");
    std::vector<std::string> Lines = Status->Take();
    ASSERT_EQ(Lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 7),
              (std::vector<std::string>{"MainText=Laden", "DetailText=", "Progress=0", "DetailText=Plan.txt\n2 KB",
                                        "CaptionLine1=Diese Datei wird",
                                        "CaptionLine2=aus dieser Sammlung geladen",
                                        "TargetText=Serverordner von 'srv:8443'"}));
    // Only the label and the part with 145 and the server are compared; the wording in between is
    // left open.
    EXPECT_EQ(Lines[7].rfind("TargetText=", 0), 0u);
    EXPECT_NE(Lines[7].find("-145 in 'srv:8443'"), std::string::npos);
}

// A request's owner whose event source is the test's window.
class WindowOwner : public CAdviseSink {
public:
    // The source is borrowed, so it must outlive this owner; here the fixture holds it.
    explicit WindowOwner(GatewayEventSource* source) : m_source(source) {}
    void OnStart(LONG) override {}
    void OnConnected() override {}
    void OnTransfer(LONG, LONG, LONG*) override {}
    void OnProgress(LONG, LONG, LONG*) override {}
    void OnComplete(int, int) override {}
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override {}
    void OnClosed(int, int) override {}
    void OnStatusValues(LONG, LONG) override {}
    HRESULT GetEventSource(GatewayEventSource** out) override
    {
        *out = m_source;
        // The caller receives a reference of its own, as COM out parameters require.
        m_source->AddRef();
        return S_OK;
    }

private:
    GatewayEventSource* m_source;
};

TEST_F(StatusDialogTest, ARequestsStatusDialogIsASendReceiveDialogOnItsEventWindow)
{
    LvComPtr<CLVAccessData> Access = LvComPtr_Make<CLVAccessData>(FALSE);
    WindowOwner Owner(Source.get());
    CLvObjGet Request(Access.Get(), &Owner, Settings.Get());
    // It is the request base's dialog.
    EXPECT_EQ(RequestStatusDialog_Open, &StatusDlg_OpenForRequest);
    // Without a status object in the settings there is no dialog, and the caller gets a null
    // pointer rather than one that failed to open.
    EXPECT_EQ(StatusDlg_OpenForRequest(Settings.Get(), &Request), nullptr);
    Supply(false);
    RequestStatusDialog* Dialog = StatusDlg_OpenForRequest(Settings.Get(), &Request);
    ASSERT_NE(Dialog, nullptr);
    Status->Take();
    Dialog->SetTitle(u"Daten abrufen");
    Dialog->SetReceiving(FALSE);
    // Announcing the size writes no line by itself; the six lines below leave no room for one.
    Dialog->AnnounceSize(2048);
    Dialog->ShowText(u"Verbunden.");
    // Close writes the three closing lines but does not delete the object, so the caller still has
    // to. The delete must not write them again: three lines of use and three of closing make the
    // six expected.
    EXPECT_EQ(Dialog->Close(), 1);
    delete Dialog;
    std::vector<std::string> Lines = Status->Take();
    ASSERT_EQ(Lines.size(), 6u);
    EXPECT_EQ(Lines[0], "text=Daten abrufen");
    EXPECT_EQ(Lines[1].rfind("IconPath=", 0), 0u);
    EXPECT_EQ(Lines[2], "SubText=Verbunden.");
    EXPECT_EQ(Lines[3], "GatewayEventWindow=0");
}

TEST(ProgressLogTest, BytesAgainstATotal)
{
    CProgressLog Log;
    // Before an item starts there is no total, so bytes change nothing.
    EXPECT_EQ(Log.UpdateBytes(500), 0);
    // A size of -1 means unknown and leaves the total at 0.
    EXPECT_EQ(Log.StartItem(-1, 0), 1);
    EXPECT_EQ(Log.total, 0u);
    EXPECT_EQ(Log.StartItem(2000, 0), 1);
    struct Step {
        ULONGLONG Bytes;
        int Changed;
        int Percent;
    } Steps[] = {{0, 0, 0}, {19, 0, 0}, {20, 1, 1}, {1999, 1, 99}, {2000, 1, 100}};
    // UpdateBytes returns 1 only when the whole percentage moves. Of 2000 bytes, 19 are 0.95%, cut
    // to 0, while 20 reach 1; 1999 stay at 99, so 100 appears only at the full total.
    for (const Step& S : Steps) {
        EXPECT_EQ(Log.UpdateBytes(S.Bytes), S.Changed) << S.Bytes;
        EXPECT_EQ(Log.percent, S.Percent) << S.Bytes;
    }
    // A fixed scale: the total is 100 and the start reports it.
    EXPECT_EQ(Log.StartItem(5, 1), 0);
    EXPECT_EQ(Log.total, 100u);
}

// Each level divides the range of the level above by its count, with positions starting at 0.
// Position 2 of 4 is 50 to 75; position 1 of 5 within that is 55 to 60, the range the item's bytes
// then fill.
TEST(ProgressLogTest, AnItemsShareOfATreeWalk)
{
    CProgressLog2 Walk(1);
    Walk.SetLevelCount(0, 4);
    Walk.SetLevelPosition(0, 2);
    Walk.SetLevelCount(1, 5);
    Walk.SetLevelPosition(1, 1);
    // Levels past the table are ignored.
    Walk.SetLevelCount(40, 7);
    Walk.SetLevelPosition(40, 3);
    EXPECT_EQ(Walk.StartItem(1000, 1), 1);
    EXPECT_EQ(Walk.percent, 55);
    EXPECT_DOUBLE_EQ(Walk.low, 55.0);
    EXPECT_DOUBLE_EQ(Walk.high, 60.0);
    // Half of the 1000 bytes lies half way through 55 to 60, at 57.5, which is cut to 57.
    EXPECT_EQ(Walk.UpdateBytes(500), 1);
    EXPECT_EQ(Walk.percent, 57);
    // Finishing jumps to the end of the item's range, and with one step per item the counter
    // returns to 0.
    Walk.FinishStep(0);
    EXPECT_EQ(Walk.percent, 60);
    EXPECT_EQ(Walk.stepCounter, 0);

    // Two steps: the download ends mid-range, the upload at its end, with or
    // without a total.
    CProgressLog2 Copy(2);
    Copy.SetLevelCount(0, 2);
    Copy.SetLevelPosition(0, 1);
    // Position 1 of 2 starts at 50. With no total the bytes cannot move the percentage; only
    // FinishStep does.
    Copy.StartItem(-1, 0);
    EXPECT_EQ(Copy.percent, 50);
    EXPECT_EQ(Copy.UpdateBytes(10), 0);
    // The first of two steps owns the lower half of 50 to 100, so it ends at 75 and the counter
    // moves to 1.
    Copy.FinishStep(0);
    EXPECT_EQ(Copy.percent, 75);
    EXPECT_EQ(Copy.stepCounter, 1);
    EXPECT_EQ(Copy.total, 0u);
    Copy.StartItem(400, 0);
    // The second step runs from 75 to 100; 200 of 400 bytes is 87.5, cut to 87.
    Copy.UpdateBytes(200);
    EXPECT_EQ(Copy.percent, 87);
    Copy.FinishStep(0);
    EXPECT_EQ(Copy.percent, 100);
    EXPECT_EQ(Copy.stepCounter, 0);
    // A step finished with a flag only advances.
    Copy.FinishStep(1);
    EXPECT_EQ(Copy.percent, 100);
    EXPECT_EQ(Copy.stepCounter, 1);
}

}  // namespace
