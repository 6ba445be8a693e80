// Property sheets as the Windows code runs them, PropertySheetW loaded from
// comctl32.dll: wizards moved through by a person, pages made when first
// shown, each answer of a page through DWLP_MSGRESULT, and normal sheets
// with their tabs and Apply.
#include "win32/win32.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testtemplate.h"
#include "testing/plvtest.h"

#include <map>
#include <string>
#include <vector>

namespace {
typedef INT_PTR (*PropertySheetRoutine)(LPCPROPSHEETHEADERW);

// What each page answers and what the pages and callbacks saw.
struct Script {
    // Notifications are logged page first, as in "1 APPLY 0"; callback and WM_INITDIALOG entries
    // begin with a word, as in "CREATE 1". Tests that keep just the notifications rely on this by
    // looking for a space at index 1, so page numbers must stay at one digit.
    std::vector<std::string> Log;
    // A key must match the logged page and the text from Name exactly, as in "2 SETACTIVE". A
    // missing key answers 0. The map is looked up at each notification, so a test can change an
    // answer while the sheet is open.
    std::map<std::string, LRESULT> Answers;    // "page code" -> message result
    std::map<std::string, DWORD> ButtonsOnShow;    // page -> PSM_SETWIZBUTTONS when shown
};

// A code outside the list comes back as its decimal number, so an unexpected notification still
// lands in the log and breaks the comparison instead of vanishing.
std::string Name(int Code)
{
    switch (Code) {
    case PSN_SETACTIVE:
        return "SETACTIVE";
    case PSN_KILLACTIVE:
        return "KILLACTIVE";
    case PSN_APPLY:
        return "APPLY";
    case PSN_RESET:
        return "RESET";
    case PSN_WIZBACK:
        return "WIZBACK";
    case PSN_WIZNEXT:
        return "WIZNEXT";
    case PSN_WIZFINISH:
        return "WIZFINISH";
    case PSN_QUERYCANCEL:
        return "QUERYCANCEL";
    case PSN_HELP:
        return "HELP";
    }
    return std::to_string(Code);
}

// The page procedure and the callbacks are plain functions with no argument for the test, so they
// reach its script through this pointer. They use it without a null check: pages have to be made,
// shown and released between SetUp and TearDown.
Script* Playing = nullptr;

// Logs what the sheet asks and gives the scripted answer. For WM_NOTIFY the TRUE returned just
// says the message was handled; the answer itself travels in DWLP_MSGRESULT.
INT_PTR PageProc(HWND Page, UINT Msg, WPARAM, LPARAM LParam)
{
    if (Msg == WM_INITDIALOG) {
        auto* P = (PROPSHEETPAGEW*)LParam;
        // WM_NOTIFY does not bring the PROPSHEETPAGEW, so the page number is kept with the window
        // for the later messages.
        SetWindowLongPtrW(Page, GWLP_USERDATA, P->lParam);
        Playing->Log.push_back("INIT " + std::to_string(P->lParam));
        return TRUE;
    }
    if (Msg != WM_NOTIFY)
        return FALSE;
    auto* N = (PSHNOTIFY*)LParam;
    std::string Page1 = std::to_string(GetWindowLongPtrW(Page, GWLP_USERDATA));
    std::string Code = Name((int)N->hdr.code);
    // For PSN_APPLY, lParam tells OK from Apply: "1 APPLY 1" is OK, "1 APPLY 0" the Apply button.
    Playing->Log.push_back(Page1 + " " + Code + (N->hdr.code == (UINT)PSN_APPLY ? " " + std::to_string(N->lParam) : ""));
    HWND Sheet = GetParent(Page);
    EXPECT_EQ(N->hdr.hwndFrom, Sheet);
    if (N->hdr.code == (UINT)PSN_SETACTIVE) {
        auto Buttons = Playing->ButtonsOnShow.find(Page1);
        // Posted, not sent, so the sheet handles it after this notification has returned.
        if (Buttons != Playing->ButtonsOnShow.end())
            PostMessageW(Sheet, PSM_SETWIZBUTTONS, 0, Buttons->second);
    }
    auto Answer = Playing->Answers.find(Page1 + " " + Code);
    // Zero is written even when nothing is scripted, so an earlier answer left in the slot cannot
    // count for this notification.
    SetWindowLongPtrW(Page, DWLP_MSGRESULT, Answer != Playing->Answers.end() ? Answer->second : 0);
    return TRUE;
}

// Msg indexes Names directly: PSPCB_ADDREF is 0, PSPCB_RELEASE 1 and PSPCB_CREATE 2. The result
// matters for PSPCB_CREATE, where 0 would stop the page from being made.
UINT PageCallback(HWND, UINT Msg, PROPSHEETPAGEW* Page)
{
    const char* Names[] = {"ADDREF", "RELEASE", "CREATE"};
    Playing->Log.push_back(std::string(Names[Msg]) + " " + std::to_string(Page->lParam));
    return 1;
}

int SheetCallback(HWND Sheet, UINT Msg, LPARAM)
{
    // The other sheet messages are left out of the log, so the expected lists hold one SHEET entry
    // at most per run.
    if (Msg == PSCB_INITIALIZED)
        Playing->Log.push_back(std::string("SHEET ") + (IsWindow(Sheet) ? "window" : "none"));
    return 0;
}

class PropertySheetTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Playing = &m_script;
        HMODULE Comctl = LoadLibraryW(u"comctl32.dll");
        ASSERT_NE(Comctl, nullptr);
        m_run = (PropertySheetRoutine)GetProcAddress(Comctl, "PropertySheetW");
        ASSERT_NE(m_run, nullptr);
        // Id 301 gives the caption "Seite 1" ('0' + 301 - 300) and an edit control numbered 1301.
        // No page sets a title of its own, so these captions are what the tabs show.
        for (WORD Id : {301, 302, 303}) {
            m_templates.emplace_back(Id, (u"Seite " + std::u16string(1, (char16_t)(u'0' + Id - 300))).c_str(), 200, 100,
                                     WS_CHILD | WS_CAPTION | DS_SETFONT);
            m_templates.back().Add(u"Edit", nullptr, 1000 + Id, WS_TABSTOP, 5, 5, 100, 12);
        }
    }
    void TearDown() override
    {
        Playing = nullptr;
        PlvRootTest::TearDown();
    }

    // Shows a sheet of the first Count pages, at most 3, and returns once it is closed; that is
    // why Pages and Header can live on the stack. PSH_PROPSHEETPAGE makes the sheet read ppsp as
    // an array of structures instead of handles. Page i gets lParam i + 1, the number used in the
    // log, and template 301 + i.
    INT_PTR Run(DWORD Flags, int Count = 3)
    {
        PROPSHEETPAGEW Pages[3] = {};
        for (int i = 0; i < Count; i++) {
            Pages[i].dwSize = sizeof(PROPSHEETPAGEW);
            Pages[i].dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
            Pages[i].pResource = m_templates[i].Record();
            Pages[i].pfnDlgProc = PageProc;
            Pages[i].pfnCallback = PageCallback;
            Pages[i].lParam = i + 1;
        }
        PROPSHEETHEADERW Header = {};
        Header.dwSize = sizeof Header;
        Header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK | Flags;
        Header.pszCaption = u"Laufwerk";
        Header.nPages = Count;
        Header.ppsp = Pages;
        Header.pfnCallback = SheetCallback;
        return m_run(&Header);
    }

    Script m_script;
    std::vector<TestTemplate> m_templates;
    PropertySheetRoutine m_run = nullptr;
};

TEST_F(PropertySheetTest, WizardSkipsARefusingPageAndFinishes)
{
    // To PSN_SETACTIVE, -1 means the page does not want to be shown and the wizard moves on to the
    // next one.
    m_script.Answers["2 SETACTIVE"] = -1;
    m_script.ButtonsOnShow["1"] = PSWIZB_NEXT;
    m_script.ButtonsOnShow["3"] = PSWIZB_BACK | PSWIZB_FINISH;
    std::vector<std::string> Seen;
    // The play is set up before Run because Run blocks until the sheet closes; the lambda works on
    // the sheet while it is open.
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), 301);
            EXPECT_FALSE(D.Enabled(IDD_PROPSHEET_BACK));
            EXPECT_FALSE(D.Visible(IDD_PROPSHEET_FINISH));
            D.Type(1301, u"erste");
            D.Press(IDD_PROPSHEET_NEXT);
            EXPECT_EQ(D.TemplateId(), 303);
            // Indexes count from 0 and include the skipped page, so page 3 is 2.
            EXPECT_EQ(SendMessageW(D.Window(), PSM_HWNDTOINDEX, (WPARAM)D.Page(), 0), 2);
            EXPECT_TRUE(D.Visible(IDD_PROPSHEET_FINISH));
            EXPECT_FALSE(D.Visible(IDD_PROPSHEET_NEXT));
            D.Press(IDD_PROPSHEET_FINISH);
        },
        u"Laufwerk");
    EXPECT_EQ(Run(PSH_WIZARD), 1);
    // All pages are added before the window exists, but each is created when its turn comes. Page
    // 2 gets no KILLACTIVE because it never became active, and Finish sends WIZFINISH without a
    // KILLACTIVE.
    std::vector<std::string> Expected = {
        "ADDREF 1", "ADDREF 2", "ADDREF 3", "SHEET window",
        "CREATE 1", "INIT 1", "1 SETACTIVE",
        "1 WIZNEXT", "1 KILLACTIVE",
        "CREATE 2", "INIT 2", "2 SETACTIVE",    // made to be asked, and passed by
        "CREATE 3", "INIT 3", "3 SETACTIVE",
        "3 WIZFINISH",
        "RELEASE 1", "RELEASE 2", "RELEASE 3"};
    EXPECT_EQ(m_script.Log, Expected);
}

TEST_F(PropertySheetTest, WizardAnswersStayJumpAndGoBack)
{
    m_script.Answers["1 WIZNEXT"] = 303;    // a template id
    m_script.Answers["3 WIZBACK"] = -1;     // stays
    m_script.Answers["3 QUERYCANCEL"] = 0;
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Press(IDD_PROPSHEET_NEXT);
        EXPECT_EQ(D.TemplateId(), 303);
        D.Press(IDD_PROPSHEET_BACK);
        EXPECT_EQ(D.TemplateId(), 303);
        // The first Back was refused with -1, the second goes through. This is why the log has two
        // WIZBACK entries in a row and one KILLACTIVE.
        m_script.Answers["3 WIZBACK"] = 0;
        D.Press(IDD_PROPSHEET_BACK);
        // Back follows page order, not the path taken: the jump went from 1 to 3, yet Back from 3
        // makes and shows page 2.
        EXPECT_EQ(D.TemplateId(), 302);
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Run(PSH_WIZARD), 0);
    std::vector<std::string> Moves;
    for (auto& Line : m_script.Log)
        if (Line.find(' ') == 1)
            Moves.push_back(Line);
    // RESET goes out in page order, 1, 2, 3, although page 3 was made before page 2.
    EXPECT_EQ(Moves, (std::vector<std::string>{"1 SETACTIVE", "1 WIZNEXT", "1 KILLACTIVE", "3 SETACTIVE",
                                               "3 WIZBACK", "3 WIZBACK", "3 KILLACTIVE", "2 SETACTIVE",
                                               "2 QUERYCANCEL", "1 RESET", "2 RESET", "3 RESET"}));
}

TEST_F(PropertySheetTest, NormalSheetAppliesMadePagesAndRefusesALeavingPage)
{
    m_script.Answers["1 QUERYCANCEL"] = TRUE;    // the first cancel is refused
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            // The word after the caption comes from PSH_PROPTITLE.
            EXPECT_EQ(D.Caption(), u"Laufwerk Properties");
            EXPECT_EQ(D.Items(IDD_PROPSHEET_TAB), (std::vector<std::u16string>{u"Seite 1", u"Seite 2", u"Seite 3"}));
            EXPECT_FALSE(D.Enabled(IDD_PROPSHEET_APPLY));
            // A page reports an edit with PSM_CHANGED; until then Apply is disabled, and applying
            // disables it again.
            SendMessageW(D.Window(), PSM_CHANGED, (WPARAM)D.Page(), 0);
            EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_APPLY));
            D.Press(IDD_PROPSHEET_APPLY);
            EXPECT_FALSE(D.Enabled(IDD_PROPSHEET_APPLY));
            D.Choose(IDD_PROPSHEET_TAB, u"Seite 3");
            EXPECT_EQ(D.TemplateId(), 303);
            // TRUE to PSN_KILLACTIVE keeps the page. The tab control must then go back to index 2,
            // or the selected tab and the visible page would disagree.
            m_script.Answers["3 KILLACTIVE"] = TRUE;
            D.Choose(IDD_PROPSHEET_TAB, u"Seite 1");
            EXPECT_EQ(D.TemplateId(), 303);
            EXPECT_EQ(D.Selected(IDD_PROPSHEET_TAB), 2);
            m_script.Answers["3 KILLACTIVE"] = 0;
            D.Choose(IDD_PROPSHEET_TAB, u"Seite 1");
            D.Press(IDCANCEL);
            EXPECT_TRUE(IsWindow(D.Window()));
            m_script.Answers["1 QUERYCANCEL"] = 0;
            // OK asks the active page to leave first, then sends APPLY with 1 to the pages made so
            // far, 1 and 3. It does not ask QUERYCANCEL, so the log holds just the one from the
            // refused cancel.
            D.Press(IDOK);
        },
        u"Laufwerk");
    EXPECT_EQ(Run(PSH_PROPTITLE), 1);
    std::vector<std::string> Moves;
    for (auto& Line : m_script.Log)
        if (Line.find(' ') == 1)
            Moves.push_back(Line);
    // Page 2 was never shown, so it is never made nor asked.
    EXPECT_EQ(Moves, (std::vector<std::string>{"1 SETACTIVE", "1 KILLACTIVE", "1 APPLY 0", "1 KILLACTIVE",
                                               "3 SETACTIVE", "3 KILLACTIVE", "3 KILLACTIVE", "1 SETACTIVE",
                                               "1 QUERYCANCEL", "1 KILLACTIVE", "1 APPLY 1", "3 APPLY 1"}));
}

TEST_F(PropertySheetTest, MadePagesAreHeldFromTheirMakingAndDestroyedWithTheSheet)
{
    // Page is gone when the lambda returns, so the handle cannot lean on it; the template it
    // points to lives on in m_templates.
    auto Make = [&](int i) {
        PROPSHEETPAGEW Page = {};
        Page.dwSize = sizeof Page;
        Page.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
        Page.pResource = m_templates[i].Record();
        Page.pfnDlgProc = PageProc;
        Page.pfnCallback = PageCallback;
        Page.lParam = i + 1;
        return CreatePropertySheetPageW(&Page);
    };
    HPROPSHEETPAGE Made[2] = {Make(0), Make(1)};
    ASSERT_NE(Made[0], nullptr);
    ASSERT_NE(Made[1], nullptr);
    EXPECT_EQ(m_script.Log, (std::vector<std::string>{"ADDREF 1", "ADDREF 2"}));
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.Items(IDD_PROPSHEET_TAB), (std::vector<std::u16string>{u"Seite 1", u"Seite 2"}));
            D.Choose(IDD_PROPSHEET_TAB, u"Seite 2");
            SendMessageW(D.Window(), PSM_CHANGED, (WPARAM)D.Page(), 0);
            D.Press(IDOK);
        },
        u"Laufwerk");
    // With dwFlags left at 0 the sheet reads phpage, and no sheet callback runs, so no SHEET entry
    // appears.
    PROPSHEETHEADERW Header = {};
    Header.dwSize = sizeof Header;
    Header.pszCaption = u"Laufwerk";
    Header.nPages = 2;
    Header.phpage = Made;
    // ADDREF was logged when the handles were made. Clearing here shows that the sheet does not
    // add a second one.
    m_script.Log.clear();
    EXPECT_EQ(m_run(&Header), 1);
    // The sheet releases the pages it was given, so the handles in Made must not be used or
    // destroyed after this run.
    EXPECT_EQ(m_script.Log, (std::vector<std::string>{"CREATE 1", "INIT 1", "1 SETACTIVE", "1 KILLACTIVE", "CREATE 2",
                                                      "INIT 2", "2 SETACTIVE", "2 KILLACTIVE", "1 APPLY 1",
                                                      "2 APPLY 1", "RELEASE 1", "RELEASE 2"}));

    // A page no sheet took is its maker's to destroy.
    HPROPSHEETPAGE Left = Make(2);
    m_script.Log.clear();
    EXPECT_TRUE(DestroyPropertySheetPage(Left));
    EXPECT_EQ(m_script.Log, (std::vector<std::string>{"RELEASE 3"}));
    PROPSHEETPAGEW Small = {};
    Small.dwSize = 8;
    EXPECT_EQ(CreatePropertySheetPageW(&Small), nullptr);
    // nPages is still 2, so a missing array is an error and not an empty sheet.
    Header.phpage = nullptr;
    EXPECT_EQ(m_run(&Header), -1);
}

TEST_F(PropertySheetTest, PagesByTemplateIdAndBadHeaders)
{
    // The page is found by id here: without PSP_DLGINDIRECT the sheet looks up pszTemplate in the
    // resources of hInstance, so the table has to be set before the run.
    WIN32_DIALOG_TEMPLATE Dialogs[] = {*m_templates[0].Record()};
    WIN32_MODULE_RESOURCES Tables = {};
    Tables.Dialogs = Dialogs;
    Tables.DialogCount = 1;
    HMODULE Module = GetModuleHandleW(nullptr);
    Win32_SetModuleResources(Module, &Tables);
    PROPSHEETPAGEW Page = {};
    Page.dwSize = PROPSHEETPAGEW_V1_SIZE;    // an old page layout is still taken
    Page.hInstance = Module;
    Page.pszTemplate = MAKEINTRESOURCEW(301);
    Page.pfnDlgProc = PageProc;
    Page.lParam = 7;
    PROPSHEETHEADERW Header = {};
    Header.dwSize = PROPSHEETHEADERW_V1_SIZE;
    Header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    Header.hInstance = Module;
    Header.pszCaption = u"Alt";
    Header.nPages = 1;
    Header.ppsp = &Page;
    Win32Test_Play([](Win32TestDialog& D) {
        EXPECT_TRUE(D.Has(1301));
        EXPECT_FALSE(D.Has(IDD_PROPSHEET_APPLY));
        D.Key(VK_RETURN);    // OK is the default button
    });
    EXPECT_EQ(m_run(&Header), 1);
    // Neither the page nor the header asks for callbacks, so INIT is the first entry.
    EXPECT_EQ(m_script.Log.front(), "INIT 7");

    Header.nPages = 0;
    EXPECT_EQ(m_run(&Header), -1);
    // The count is made valid again so that PSH_MODELESS is the one reason left for the failure.
    Header.nPages = 1;
    Header.dwFlags |= PSH_MODELESS;
    EXPECT_EQ(m_run(&Header), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}
}
