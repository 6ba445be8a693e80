// The date editors of a row as a person meets them in the tree: which
// pickers a date type gets, what they show of a value kept in GMT, how
// "no value" in one picker carries to the other, and the value read back.
#include "propsctrl/mytreeview.h"
#include "propsctrl/valueeditor.h"

#include "propstesting.h"

#include "nls/nls.h"
#include "win32/win32player.h"

#include <gtest/gtest.h>

namespace {

class DateEditorTest : public PropsTreeTest {
protected:
    void SetUp() override
    {
        PropsTreeTest::SetUp();
        // Local time is an hour ahead of GMT.
        NLS_TIME_ZONE Zone = {-60, 0, 0, {}, {}};
        ASSERT_TRUE(Nls_SetTimeZone(&Zone));
    }
    void Open(LONG typeNumber, DATE value)
    {
        LvVariant Value;
        PutDate(Value, value);
        OpenRow(typeNumber, Value.Value);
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
        {8, MakeDate(2026, 3, 2, 9, 0), u"3/2/2026", u"10:00:00", EditorDateGmt},
        // Type 15 is shown as it is kept.
        {15, MakeDate(2026, 3, 2), u"3/2/26", u"(none)", EditorDateLocal},
        // A date of type 16: local midnight, an hour before in GMT.
        {16, MakeDate(2026, 3, 1, 23, 0), u"3/2/26", u"(none)", EditorDateGmt},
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
    Open(8, MakeDate(2026, 3, 2, 9, 0));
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
    EXPECT_EQ(Read(), MakeDate(2026, 12, 24, 9, 0));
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
