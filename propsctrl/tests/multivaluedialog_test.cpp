// The multi-value dialog of a row of several texts as a person uses it:
// the values listed, one changed in place, one removed through its menu,
// and what OK and Cancel leave in the row.
#include "propsctrl/multivaluedialog.h"

#include "propstesting.h"

#include "win32/win32player.h"

#include <gtest/gtest.h>

namespace {

class MultiValueDialogTest : public PropsTreeTest {
protected:
    // The row of the texts, its dialog opened by a click on its combo box.
    HWND Open(std::initializer_list<const char16_t*> values)
    {
        LvVariant Values;
        PutTextArray(Values, values, true);
        OpenRow(1, Values.Value, true);
        EXPECT_EQ(m_tree.Kind(), EditorMultiValue);
        SendMessageW(m_tree.EditorWindow(), WM_LBUTTONDOWN, 0, 0);
        for (HWND W = FindWindowExW(NULL, NULL, u"#32770", NULL); W != NULL; W = FindWindowExW(NULL, W, u"#32770", NULL))
            if (GetWindow(W, GW_OWNER) == m_window)
                return W;
        return NULL;
    }
    // The row's values after the dialog closed.
    std::vector<std::u16string> RowValues()
    {
        std::vector<std::u16string> Out;
        for (int I = 0;; I++) {
            LvVariant Value;
            if (m_rows.back()->GetValueAt(I, &Value.Value) == 0)
                break;
            Out.push_back(Value.Value.vt == VT_BSTR ? Value.Value.bstrVal : u"(not a text)");
        }
        return Out;
    }
    static std::u16string ComboText(HWND combo)
    {
        WCHAR Text[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, 0, (LPARAM)Text);
        return Text;
    }
};

TEST_F(MultiValueDialogTest, AValueChangedInPlaceAndOneRemovedAreTheRowsAfterOk)
{
    HWND Popup = Open({u"alpha", u"beta", u"delta"});
    ASSERT_NE(Popup, nullptr) << "the multi-value dialog";
    Win32TestDialog Dialog(Popup);
    EXPECT_EQ(Dialog.Items(MultiValueList), (std::vector<std::u16string>{u"alpha", u"beta", u"delta"}));
    HWND List = Dialog.Control(MultiValueList);
    // A click on the second value edits it; Enter takes it and moves on.
    SendMessageW(List, WM_LBUTTONDOWN, 0, MAKELPARAM(4, ListViewLineHeight + 4));
    HWND Editor = GetWindow(List, GW_CHILD);
    ASSERT_NE(Editor, nullptr);
    EXPECT_EQ(Dialog.Text(GetDlgCtrlID(Editor)), u"beta");
    Dialog.Type(GetDlgCtrlID(Editor), u"gamma");
    Dialog.Key(VK_RETURN);
    EXPECT_FALSE(Dialog.Ended()) << "Enter in the list is no OK";
    // The first value goes through its menu.
    Win32Test_ChooseMenuItem(u"Wert entfernen");
    SendMessageW(List, WM_RBUTTONDOWN, 0, MAKELPARAM(4, 4));
    Dialog.Settle();
    EXPECT_EQ(Dialog.Items(MultiValueList), (std::vector<std::u16string>{u"gamma", u"delta"}));
    Dialog.Press(IDOK);
    Dialog.Settle();
    EXPECT_EQ(RowValues(), (std::vector<std::u16string>{u"gamma", u"delta"}));
    EXPECT_TRUE(m_rows.back()->Modified);
    EXPECT_FALSE(m_rows.back()->Editable) << "committed only through its dialog";
    EXPECT_EQ(ComboText(m_tree.EditorWindow()), u"(mehrere Werte)");
}

TEST_F(MultiValueDialogTest, WhatOkLeavesAndCancelKeeps)
{
    const struct {
        const char* Case;
        int Removed;    // the values removed before closing
        int Close;
        std::vector<std::u16string> Kept;
        const char16_t* Shown;
    } Cases[] = {
        {"the only value removed", 1, IDOK, {}, u""},
        {"one of two left", 1, IDOK, {u"two"}, u"two"},
        {"cancelled", 2, IDCANCEL, {u"one", u"two"}, u"(mehrere Werte)"},
    };
    for (const auto& C : Cases) {
        HWND Popup = C.Kept.size() == 1 || C.Close == IDCANCEL ? Open({u"one", u"two"}) : Open({u"one"});
        ASSERT_NE(Popup, nullptr) << C.Case;
        Win32TestDialog Dialog(Popup);
        for (int I = 0; I < C.Removed; I++) {
            Win32Test_ChooseMenuItem(u"Wert entfernen");
            SendMessageW(Dialog.Control(MultiValueList), WM_RBUTTONDOWN, 0, MAKELPARAM(4, 4));
            Dialog.Settle();
        }
        Dialog.Press(C.Close);
        Dialog.Settle();
        if (C.Close == IDOK)
            EXPECT_EQ(RowValues(), C.Kept) << C.Case;
        else
            EXPECT_FALSE(m_rows.back()->Modified) << C.Case;
        EXPECT_EQ(ComboText(m_tree.EditorWindow()), C.Shown) << C.Case;
    }
}

}  // namespace
