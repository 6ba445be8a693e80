// The tab sheet of the tabbed views in a window: pages made from their
// templates, one shown at a time, the keyboard moves between the tab strip
// and the page's controls, pages resized with the view, a destroyed page
// window taking its tab along, and the seventeenth page refused.
#include "views/mytabsheet.h"

#include "testing/plvtest.h"
#include "win32/win32comctl.h"
#include "win32/win32dialog.h"

#include <cstring>

namespace {

constexpr int Edit = 11, RadioOne = 12, RadioTwo = 13;
constexpr int Tabs = -1;    // the focus on the tab strip

// A page whose tab stops run from the edit field to the second radio button.
class FieldsPage : public MyTabPage {
public:
    int Selected = 0;
    void Init(int index, int first, int last, MyTabSheet* sheet) override
    {
        MyTabPage::Init(index, Edit, RadioTwo, sheet);
    }
    void OnSelect() override { Selected++; }
};

class MyTabSheetTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_view = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL, NULL, NULL);
        m_sheet.m_parent = m_view;
        m_sheet.m_tabControl = CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_view,
                                               (HMENU)7000, NULL, NULL);
        ASSERT_NE(m_sheet.m_tabControl, nullptr);
        m_fields = new FieldsPage;
        ASSERT_EQ(m_sheet.AddPage(100, u"Fields", m_fields), 1);
        ASSERT_EQ(m_sheet.AddPage(101, u"Empty", new FieldsPage), 1);
        m_sheet.SelectPage(0, TRUE);
    }
    void TearDown() override
    {
        DestroyWindow(m_view);
        PlvRootTest::TearDown();
    }
    static void Shift(bool down)
    {
        BYTE State[256] = {};
        State[VK_SHIFT] = down ? 0x80 : 0;
        SetKeyboardState(State);
    }
    HWND Control(int id) { return id == Tabs ? m_sheet.m_tabControl : GetDlgItem(m_fields->Window(), id); }

    HWND m_view = NULL;
    MyTabSheet m_sheet;
    FieldsPage* m_fields = NULL;
};

TEST_F(MyTabSheetTest, TheKeysMoveBetweenTheTabStripAndThePagesControls)
{
    const struct {
        int Page;
        int From;
        WPARAM Key;
        bool ShiftDown;
        int Handled;
        int To;
    } Moves[] = {
        {0, Tabs, VK_TAB, false, 1, Edit},          // into the page
        {0, Tabs, VK_TAB, true, 0, Tabs},           // backwards out of the control: the container's
        {0, Tabs, VK_DOWN, false, 1, Edit},
        {0, Tabs, VK_RIGHT, false, 0, Tabs},        // the tab strip's own
        {0, Edit, VK_TAB, false, 1, RadioOne},      // among the page's tab stops
        {0, RadioTwo, VK_TAB, false, 0, RadioTwo},  // past the last one: the container's
        {0, Edit, VK_TAB, true, 1, Tabs},           // back from the first one to the strip
        {0, RadioOne, VK_DOWN, false, 1, RadioTwo}, // within the radio group
        {0, RadioTwo, VK_UP, false, 1, RadioOne},
        {0, Edit, VK_DOWN, false, 0, Edit},         // not a button: the field's own
        {1, Tabs, VK_TAB, false, 0, Tabs},          // a page without controls
    };
    for (const auto& M : Moves) {
        SCOPED_TRACE(testing::Message() << "page " << M.Page << " from " << M.From << " key " << M.Key
                                        << (M.ShiftDown ? " with Shift" : ""));
        m_sheet.SelectPage(M.Page, TRUE);
        SetFocus(Control(M.From));
        Shift(M.ShiftDown);
        MSG Key = {GetFocus(), WM_KEYDOWN, M.Key, 0};
        HRESULT Result = E_FAIL;
        EXPECT_EQ(m_sheet.PreTranslateAccelerator(&Key, &Result), M.Handled);
        if (M.Handled) {
            EXPECT_EQ(Result, S_OK);
        }
        EXPECT_EQ(GetFocus(), Control(M.To));
        Shift(false);
    }
}

TEST_F(MyTabSheetTest, OnePageIsShownAtATimeAndEveryPageFollowsTheViewsSize)
{
    MyTabPage* Empty = m_sheet.GetPage(1);
    ASSERT_NE(Empty, nullptr);
    EXPECT_EQ(m_fields->Selected, 1);
    EXPECT_TRUE(IsWindowVisible(m_fields->Window()));
    EXPECT_FALSE(IsWindowVisible(Empty->Window()));
    // The strip's own switch: the view selects without moving the strip again.
    SetFocus(m_sheet.m_tabControl);
    SendMessageW(m_sheet.m_tabControl, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(SendMessageW(m_sheet.m_tabControl, TCM_GETCURSEL, 0, 0), 1);
    m_sheet.SelectPage((int)SendMessageW(m_sheet.m_tabControl, TCM_GETCURSEL, 0, 0), FALSE);
    EXPECT_FALSE(IsWindowVisible(m_fields->Window()));
    EXPECT_FALSE(IsWindowEnabled(m_fields->Window()));
    EXPECT_TRUE(IsWindowVisible(Empty->Window()));
    m_sheet.SelectPage(2, TRUE);
    EXPECT_EQ(m_sheet.m_currentPage, 1) << "an index past the pages changes nothing";

    // The pages sit in the strip's display area and shrink with the view.
    RECT Page = {};
    GetWindowRect(Empty->Window(), &Page);
    RECT Area = {0, 0, 400, 300};
    SendMessageW(m_sheet.m_tabControl, TCM_ADJUSTRECT, FALSE, (LPARAM)&Area);
    EXPECT_EQ(memcmp(&m_sheet.m_pageArea, &Area, sizeof Area), 0);
    m_sheet.OnSize({0, 0, 300, 250});
    RECT Strip = {}, Shrunk = {};
    GetClientRect(m_sheet.m_tabControl, &Strip);
    GetClientRect(Empty->Window(), &Shrunk);
    EXPECT_EQ(Strip.right, 300);
    EXPECT_EQ(Strip.bottom, 250);
    EXPECT_EQ(Shrunk.right, Area.right - Area.left - 100);
    EXPECT_EQ(Shrunk.bottom, Area.bottom - Area.top - 50);
}

TEST_F(MyTabSheetTest, ADestroyedPageTakesItsTabAlongAndTheSeventeenthPageIsRefused)
{
    DestroyWindow(m_sheet.GetPage(1)->Window());
    EXPECT_EQ(SendMessageW(m_sheet.m_tabControl, TCM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_NE(m_sheet.GetPage(1), nullptr) << "the page itself stays in the list";
    for (int I = 2; I < MaxSheetPages; I++)
        ASSERT_EQ(m_sheet.AddPage(101, u"More", new FieldsPage), 1);
    EXPECT_EQ(m_sheet.AddPage(101, u"One too many", new FieldsPage), 0);
    EXPECT_EQ(m_sheet.GetCount(), MaxSheetPages);
    m_sheet.RemoveAllPages(TRUE);
    EXPECT_EQ(m_sheet.GetCount(), 0);
    EXPECT_EQ(SendMessageW(m_sheet.m_tabControl, TCM_GETITEMCOUNT, 0, 0), 0);
}

}  // namespace
