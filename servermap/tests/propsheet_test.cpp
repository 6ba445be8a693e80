// The server-map library's property sheet and pages, driven as a person
// drives the map-server wizard: the page operations each notification
// calls, pages that refuse to show, buttons the wizard disables, the value
// a page sets for Run, the busy cursor, and two sheets opened at once on
// two threads.
#include "servermap/propsheet.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {
// The page numbers are also what the logs show: LoggingPage turns its template number into text,
// so 501 appears as "501 OnSetActive". The page of the two-thread test is the literal 504.
enum : WORD { PageFirst = 501, PageSecond = 502, PageThird = 503, IdField = 601, IdSync = 602 };

// Every template of the test program: three wizard pages, one with a
// control whose creation the two-thread test meets at.
struct Templates {
    WIN32_DIALOG_ITEM Field = {u"Edit", nullptr, IdField, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 0, 7,
                               7, 120, 12};
    // Created without WS_VISIBLE, as only the creation of the second control matters. The member
    // order counts here: Field must be initialised before this array, and both before Dialogs,
    // which points at them.
    WIN32_DIALOG_ITEM Meeting[2] = {Field, {u"PlvMeeting", nullptr, IdSync, WS_CHILD, 0, 0, 7, 30, 10, 10}};
    WIN32_DIALOG_TEMPLATE Dialogs[4] = {
        Page(PageFirst, u"Server", &Field, 1), Page(PageSecond, u"Anmeldung", &Field, 1),
        Page(PageThird, u"Fertig", &Field, 1), Page(504, u"Treffpunkt", Meeting, 2)};
    WIN32_MODULE_RESOURCES Tables = {};

    static WIN32_DIALOG_TEMPLATE Page(WORD Id, LPCWSTR Caption, const WIN32_DIALOG_ITEM* Items, UINT Count)
    {
        WIN32_DIALOG_TEMPLATE T = {};
        T.Id = Id;
        T.Style = WS_CHILD | WS_CAPTION | DS_SETFONT;
        T.Cx = 250;
        T.Cy = 140;
        T.Caption = Caption;
        T.FontName = u"MS Shell Dlg";
        T.FontSize = 8;
        T.Items = Items;
        T.ItemCount = Count;
        return T;
    }
    void Register()
    {
        Meeting[0] = Field;
        Tables.Dialogs = Dialogs;
        Tables.DialogCount = 4;
        // Hands over the address of Tables, which in turn points into this object. It must
        // therefore stay where it is while dialogs are opened; as a member of the fixture it lasts
        // for the whole test.
        Win32_SetModuleResources(GetModuleHandleW(nullptr), &Tables);
    }
};

// A page that writes down which of its operations ran.
class LoggingPage : public CPropPage {
public:
    // The log is held by reference and must outlive the page. Pages that share one log show the
    // order of their calls across the whole sheet.
    LoggingPage(UINT Id, std::vector<std::string>& Log) : CPropPage(Id), m_log(Log), m_name(std::to_string(Id)) {}

    int OnSetActive() override
    {
        m_log.push_back(m_name + " OnSetActive");
        CPropPage::OnSetActive();
        // 0 means that the page leaves the wizard's buttons alone.
        if (Buttons != 0)
            Sheet->SetWizardButtons(Buttons);
        // Show is returned in place of the base class's answer; 0 refuses the activation and the
        // wizard goes on to the following page.
        return Show;
    }
    int OnKillActive() override
    {
        m_log.push_back(m_name + " OnKillActive");
        return CPropPage::OnKillActive();
    }
    LRESULT OnWizardNext() override
    {
        m_log.push_back(m_name + " OnWizardNext");
        WCHAR Text[64];
        // The typed text is taken here, while the page's window exists; after Run it can only be
        // read from Typed.
        GetDlgItemTextW(Window, IdField, Text, 64);
        Typed = Text;
        return CPropPage::OnWizardNext();
    }
    int OnWizardFinish() override
    {
        m_log.push_back(m_name + " OnWizardFinish");
        // A Result other than 0 replaces the value that Run would return by itself.
        if (Result != 0) {
            Sheet->ResultSet = TRUE;
            Sheet->ResultValue = Result;
        }
        return CPropPage::OnWizardFinish();
    }
    int OnQueryCancel() override
    {
        m_log.push_back(m_name + " OnQueryCancel");
        return CPropPage::OnQueryCancel();
    }

    int Show = 1;
    DWORD Buttons = 0;
    INT_PTR Result = 0;
    std::u16string Typed;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

class PropSheetTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_templates.Register();
    }
    Templates m_templates;
    std::vector<std::string> m_log;
};

TEST_F(PropSheetTest, WizardSkipsAPageThatWillNotShowAndRunGivesThePagesValue)
{
    CPropSheet Sheet;
    Sheet.Caption = u"Server verbinden";
    Sheet.SetWizardMode();
    LoggingPage First(PageFirst, m_log), Second(PageSecond, m_log), Third(PageThird, m_log);
    First.Buttons = PSWIZB_NEXT;
    Second.Show = 0;
    Third.Buttons = PSWIZB_BACK | PSWIZB_FINISH;
    Third.Result = 42;
    for (CPropPage* Page : {(CPropPage*)&First, (CPropPage*)&Second, (CPropPage*)&Third})
        Sheet.AddPage(Page);
    // The steps are registered before Run because Run does not return until the sheet closes. The
    // lambda runs inside it, on the sheet with the given caption.
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), PageFirst);
            EXPECT_FALSE(D.Enabled(IDD_PROPSHEET_BACK));
            D.Type(IdField, u"dms.example");
            D.Press(IDD_PROPSHEET_NEXT);
            EXPECT_EQ(D.TemplateId(), PageThird);
            EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_FINISH));
            D.Press(IDD_PROPSHEET_FINISH);
        },
        u"Server verbinden");
    EXPECT_EQ(Sheet.Run(), 42);
    // The refusing page 502 gets OnSetActive but no OnKillActive, since it did not become active.
    // Finish calls OnWizardFinish without OnKillActive.
    EXPECT_EQ(m_log, (std::vector<std::string>{"501 OnSetActive", "501 OnWizardNext", "501 OnKillActive",
                                               "502 OnSetActive", "503 OnSetActive", "503 OnWizardFinish"}));
    EXPECT_EQ(First.Typed, u"dms.example");
    EXPECT_EQ(First.MoveDirection, 1);
    // Counted from 0 and including the skipped page: 501 is 0, 502 is 1, 503 is 2.
    EXPECT_EQ(Sheet.ActivePage, 2);
    EXPECT_FALSE(First.FirstActivation);
    // The sheet keeps its window handle after Run has returned, so a handle that is not null does
    // not mean that the window is still open.
    EXPECT_NE(Sheet.GetSheetWindow(), nullptr);
    EXPECT_EQ(First.SheetWindow, Sheet.GetSheetWindow());
    EXPECT_FALSE(Sheet.Cancelled);
}

TEST_F(PropSheetTest, DisabledNextCallsNoPageOperationAndCancelIsRecorded)
{
    CPropSheet Sheet;
    Sheet.Caption = u"Assistent";
    Sheet.SetWizardMode();
    LoggingPage First(PageFirst, m_log);
    First.Buttons = PSWIZB_BACK;    // Next disabled
    Sheet.AddPage(&First);
    // A value no handler is expected to return, so the 0 checked below must come from the messages
    // sent.
    LRESULT Disabled = -5;
    LRESULT Foreign = -5;
    Win32Test_Play([&](Win32TestDialog& D) {
        // The notification is built by hand and names the sheet as its sender, because pressing a
        // disabled button would not bring it to the page.
        PSHNOTIFY N = {};
        N.hdr.hwndFrom = D.Window();
        N.hdr.code = (UINT)PSN_WIZNEXT;
        Disabled = SendMessageW(D.Page(), WM_NOTIFY, 0, (LPARAM)&N);
        // The code is a valid one but the sender is a control, so the page has to judge by
        // hwndFrom as well as by the code.
        N.hdr.hwndFrom = D.Control(IdField);    // not from the page nor its sheet
        N.hdr.code = (UINT)PSN_QUERYCANCEL;
        Foreign = SendMessageW(D.Page(), WM_NOTIFY, 0, (LPARAM)&N);
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Sheet.Run(), 0);
    EXPECT_EQ(Disabled, 0);
    EXPECT_EQ(Foreign, 0);
    // The single OnQueryCancel comes from pressing Cancel; the one from the foreign sender would
    // have added a second entry.
    EXPECT_EQ(m_log, (std::vector<std::string>{"501 OnSetActive", "501 OnQueryCancel"}));
    EXPECT_TRUE(Sheet.Cancelled);
    EXPECT_EQ(First.MoveDirection, 0);
}

TEST_F(PropSheetTest, EighthPageIsIgnored)
{
    CPropSheet Sheet;
    Sheet.Caption = u"Eigenschaften";
    // The sheet keeps the address of each page, so the pages live in their own allocations and do
    // not move when the vector grows.
    std::vector<std::unique_ptr<LoggingPage>> Pages;
    for (int i = 0; i < 8; i++) {
        // Three templates serve eight pages in turn: 501, 502, 503, 501 and so on.
        Pages.push_back(std::make_unique<LoggingPage>(PageFirst + i % 3, m_log));
        Sheet.AddPage(Pages.back().get());
    }
    EXPECT_EQ(Sheet.PageCount, CPropSheet::MaxPages);
    EXPECT_EQ(Pages[6]->Index, 6);
    // A page that is turned away is left untouched: no index and no sheet. AddPage reports nothing
    // here, so these fields are how the refusal shows.
    EXPECT_EQ(Pages[7]->Index, -1);
    EXPECT_EQ(Pages[7]->Sheet, nullptr);
    size_t Tabs = 0;
    Win32Test_Play([&](Win32TestDialog& D) {
        Tabs = D.Items(IDD_PROPSHEET_TAB).size();
        D.Press(IDOK);
    });
    EXPECT_EQ(Sheet.Run(), 1);
    EXPECT_EQ(Tabs, 7u);
}

TEST_F(PropSheetTest, BusyCursorIsShownAndTheEarlierOneComesBack)
{
    LoggingPage Page(PageFirst, m_log);
    HCURSOR Earlier = LoadCursorW(nullptr, IDC_HAND);
    SetCursor(Earlier);
    EXPECT_EQ(Page.SetBusy(1), 0);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    // SetBusy returns the state that was in force before the call: 0, then 1, then 2 when it ends.
    EXPECT_EQ(Page.SetBusy(2), 1);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_APPSTARTING));
    // While busy the page keeps showing its cursor over whatever was set.
    SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
    EXPECT_EQ(Page.OnSetCursor(nullptr, 1, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_APPSTARTING));
    EXPECT_EQ(Page.SetBusy(0), 2);
    // The hand cursor returns although the state went through 1 and 2 and another cursor was set
    // meanwhile. The earlier cursor is thus kept when the page first becomes busy and not replaced
    // on later changes.
    EXPECT_EQ(GetCursor(), Earlier);
    // Without a cursor kept from before, the arrow.
    LoggingPage Fresh(PageFirst, m_log);
    SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
    EXPECT_EQ(Fresh.SetBusy(0), 0);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

// The two-thread test's pages meet while both are being created, after
// each sheet's page callback ran and before the pages' WM_INITDIALOG.
std::barrier<>* Meeting = nullptr;

// Holds the creating thread in WM_CREATE until the other one arrives. With a barrier of two,
// opening a single sheet with this control would wait without end.
LRESULT MeetingProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_CREATE)
        Meeting->arrive_and_wait();
    return DefWindowProcW(Window, Msg, WParam, LParam);
}

TEST_F(PropSheetTest, SheetsOpenedAtOnceOnTwoThreadsKeepTheirOwnPages)
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = MeetingProc;
    Class.lpszClassName = u"PlvMeeting";
    // The class has to exist before either thread opens template 504, which contains a control of
    // it.
    ASSERT_NE(RegisterClassExW(&Class), 0);
    std::barrier<> Both(2);
    Meeting = &Both;
    struct Run {
        std::u16string Caption;
        std::vector<std::string> Log;
        HWND SheetWindow = nullptr;
        HWND PageWindow = nullptr;
        HWND PageSheet = nullptr;
        INT_PTR Result = 0;
    } Runs[2];
    Runs[0].Caption = u"Erster";
    Runs[1].Caption = u"Zweiter";
    // The two captions tell the sheets apart, so each one gets its own press of OK.
    for (Run& R : Runs)
        Win32Test_Play([](Win32TestDialog& D) { D.Press(IDOK); }, R.Caption.c_str());
    auto Open = [](Run* R) {
        CPropSheet Sheet;
        Sheet.Caption = R->Caption;
        LoggingPage Page(504, R->Log);
        Sheet.AddPage(&Page);
        // Sheet and Page belong to this thread and end with the lambda, so the values to check are
        // copied into R after Run.
        R->Result = Sheet.Run();
        R->SheetWindow = Sheet.GetSheetWindow();
        R->PageWindow = Page.Window;
        R->PageSheet = Page.SheetWindow;
    };
    std::thread A(Open, &Runs[0]);
    std::thread B(Open, &Runs[1]);
    // Both threads must be finished before Meeting is cleared and before Both and Runs go out of
    // scope.
    A.join();
    B.join();
    Meeting = nullptr;
    for (Run& R : Runs) {
        SCOPED_TRACE(std::string(R.Caption.begin(), R.Caption.end()));
        EXPECT_EQ(R.Result, 1);
        EXPECT_NE(R.PageWindow, nullptr);
        EXPECT_NE(R.SheetWindow, nullptr);
        // The barrier makes the two creations overlap. If the sheets shared any state at that
        // moment, a page could end up with the other sheet's window.
        EXPECT_EQ(R.PageSheet, R.SheetWindow);
        // Closing with OK does call OnKillActive, unlike Finish in a wizard.
        EXPECT_EQ(R.Log, (std::vector<std::string>{"504 OnSetActive", "504 OnKillActive"}));
    }
    EXPECT_NE(Runs[0].SheetWindow, Runs[1].SheetWindow);
    EXPECT_NE(Runs[0].PageWindow, Runs[1].PageWindow);
}
}
