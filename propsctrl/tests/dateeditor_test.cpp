// The date editors of a row as a person meets them in the tree: which
// pickers a date type gets, what they show of a value kept in GMT, how
// "no value" in one picker carries to the other, and the value read back.
#include "propsctrl/mytreeview.h"
#include "propsctrl/valueeditor.h"

#include "propstesting.h"

#include "nls/nls.h"
#include "win32/win32player.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class DateEditorTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Local time is an hour ahead of GMT.
        NLS_TIME_ZONE Zone = {-60, 0, 0, {}, {}};
        ASSERT_TRUE(Nls_SetTimeZone(&Zone));
        m_window = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, NULL, NULL, NULL, NULL);
        m_tree.Attach(m_window, NULL, 0);
        m_tree.SetColumnWidth(0, 100);
        m_tree.SetColumnWidth(1, 200);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        PlvRootTest::TearDown();
    }
    // The row of the type holding the value, its editors open.
    void Open(LONG typeNumber, DATE value)
    {
        m_rows.push_back(std::make_unique<PropertyRow>());
        PropertyRow& Row = *m_rows.back();
        Row.TypeNumber = typeNumber;
        Row.Editable = TRUE;
        Row.SetColumnText(0, u"Start");
        LvVariant Value;
        PutDate(Value, value);
        Row.SetValues(&Value.Value);
        TVINSERTSTRUCTW Insert = {};
        Insert.hParent = TVI_ROOT;
        Insert.hInsertAfter = TVI_LAST;
        Insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        Insert.item.pszText = (LPWSTR)u"Start";
        Insert.item.lParam = (LPARAM)&Row;
        m_item = m_tree.InsertRow(&Insert);
        m_tree.OnSelectionChanged(m_item);
    }
    std::u16string Shown(HWND picker) const
    {
        if (picker == NULL)
            return u"(none)";
        Win32TestDialog D(m_window);
        return D.Checked(GetDlgCtrlID(picker)) == BST_CHECKED ? D.Text(GetDlgCtrlID(picker)) : u"(no value)";
    }
    DATE Read()
    {
        LvVariant Value;
        EXPECT_EQ(ReadEditorValue(&m_tree, *m_rows.back(), &Value.Value), 1);
        return Value.Value.vt == VT_DATE ? Value.Value.date : -1.0;
    }
    static DATE Date(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
    {
        SYSTEMTIME T = {year, month, 0, day, hour, minute, 0, 0};
        DATE D = 0;
        SystemTimeToVariantTime(&T, &D);
        return D;
    }

    HWND m_window = NULL;
    CMyTreeView m_tree;
    std::vector<std::unique_ptr<PropertyRow>> m_rows;
    HTREEITEM m_item = NULL;
};

TEST_F(DateEditorTest, EachDateTypeShowsItsValueInItsPickersAndReadsItBackUnchanged)
{
    const struct {
        LONG Type;
        DATE Value;
        const char16_t* Date;
        const char16_t* Time;
        EditorKind Kind;
    } Cases[] = {
        // Kept in GMT, shown in local time; the time beside the date.
        {8, Date(2026, 3, 2, 9, 0), u"3/2/2026", u"10:00:00", EditorDateGmt},
        // Type 15 is shown as it is kept.
        {15, Date(2026, 3, 2), u"3/2/26", u"(none)", EditorDateLocal},
        // A date of type 16: local midnight, an hour before in GMT.
        {16, Date(2026, 3, 1, 23, 0), u"3/2/26", u"(none)", EditorDateGmt},
        {8, 0.0, u"(no value)", u"(no value)", EditorDateGmt},
    };
    for (const auto& C : Cases) {
        Open(C.Type, C.Value);
        EXPECT_EQ(m_tree.Kind(), C.Kind) << C.Type;
        EXPECT_EQ(Shown(m_tree.EditorWindow()), C.Date) << C.Type;
        EXPECT_EQ(Shown(m_tree.SecondWindow()), C.Time) << C.Type;
        EXPECT_EQ(Read(), C.Value) << C.Type << " reads back as it was";
    }
}

TEST_F(DateEditorTest, NoValueInOnePickerCarriesToTheOtherAndBack)
{
    Open(8, Date(2026, 3, 2, 9, 0));
    Win32TestDialog D(m_window);
    int DateId = GetDlgCtrlID(m_tree.EditorWindow()), TimeId = GetDlgCtrlID(m_tree.SecondWindow());
    D.Check(TimeId, BST_UNCHECKED);
    EXPECT_EQ(Shown(m_tree.EditorWindow()), u"(no value)") << "the date follows the time";
    EXPECT_EQ(Read(), 0.0);
    // Checked again, the date comes back with the part it showed last.
    D.Check(DateId, BST_CHECKED);
    EXPECT_EQ(Shown(m_tree.EditorWindow()), u"3/2/2026");
    EXPECT_EQ(Shown(m_tree.SecondWindow()), u"10:00:00");
    D.Type(DateId, u"12/24/2026");
    EXPECT_EQ(Read(), Date(2026, 12, 24, 9, 0));
}

TEST_F(DateEditorTest, ADateWithoutValueTakesTheTimeOfNowWhenItsDateIsChecked)
{
    Open(8, 0.0);
    Win32TestDialog D(m_window);
    SYSTEMTIME Before;
    GetLocalTime(&Before);
    D.Check(GetDlgCtrlID(m_tree.EditorWindow()), BST_CHECKED);
    SYSTEMTIME Time = {};
    ASSERT_EQ(SendMessageW(m_tree.SecondWindow(), DTM_GETSYSTEMTIME, 0, (LPARAM)&Time), GDT_VALID);
    EXPECT_EQ(Time.wYear, Before.wYear) << "the time picker shows now";
    EXPECT_EQ(Time.wDay, Before.wDay);
}

}  // namespace
