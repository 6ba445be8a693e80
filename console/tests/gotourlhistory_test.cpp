// The go-to-URL history between the registry and a sorted combo box:
// entries split into title and address, titles shown from the name maps,
// the typed address saved first and once, MaxCount bounding what is kept,
// and a cleared history that is no longer shown.
#include "console/gotourlhistory.h"

#include "support/productkeys.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::u16string>;

// ParseGotoUrlEntry rewrites its text in place to the bare address and answers 1, or answers 0 and
// leaves both text and title as they were.
TEST(GotoUrlEntryTest, SplitsTitleAndAddress)
{
    const struct {
        const char16_t* Text;
        int Result;
        const char16_t* Address;
        const char16_t* Title;
    } Cases[] = {
        {u"'Jahresbericht' @https://harbour.example/lvweb/View/Collection-1", 1,
         u"https://harbour.example/lvweb/View/Collection-1", u"Jahresbericht"},
        {u"  https://harbour.example/lvweb/Get/Document-4/a.docx?x=1&y=2  ", 1,
         u"https://harbour.example/lvweb/Get/Document-4/a.docx", u""},
        {u"https://jo@harbour.example/", 1, u"harbour.example/", u"https://jo"},
        {u" ' Two words ' @ https://pier.example/?q", 1, u"https://pier.example/", u" Two words "},
        {u"harbour.example/lvweb/View/Collection-1", 0, u"harbour.example/lvweb/View/Collection-1", u"unchanged"},
        {u"", 0, u"", u"unchanged"},
    };
    for (const auto& C : Cases) {
        // The range constructor narrows char16_t to char one by one, which is enough because these
        // texts are plain ASCII.
        SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
        std::u16string Text = C.Text, Title = u"unchanged";
        EXPECT_EQ(ParseGotoUrlEntry(Text, &Title), C.Result);
        EXPECT_EQ(Text, C.Address);
        EXPECT_EQ(Title, C.Title);
        // The title pointer may be NULL; the result and the address must not depend on it.
        std::u16string Again = C.Text;
        EXPECT_EQ(ParseGotoUrlEntry(Again, NULL), C.Result);
        EXPECT_EQ(Again, C.Address);
    }
}

// Fixture that runs the history against a real combo box. Store and Stored reach the registry
// side, Items the list side, so a test can compare what is saved with what is shown.
class GotoUrlHistoryTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        NewCombo();
    }
    void TearDown() override
    {
        DestroyWindow(m_combo);
        PlvRootTest::TearDown();
    }
    // Load is meant to meet an empty list, so a test that loads again replaces the window; the
    // previous one is destroyed first so that it does not leak.
    void NewCombo()
    {
        if (m_combo != NULL)
            DestroyWindow(m_combo);
        // CBS_DROPDOWN supplies the edit field that stands for typed text, and CBS_SORT makes the
        // list order differ from the stored order.
        m_combo = CreateWindowExW(0, u"ComboBox", u"", WS_VISIBLE | CBS_DROPDOWN | CBS_SORT, 0, 0, 200, 100, NULL,
                                  NULL, NULL, NULL);
        ASSERT_NE(m_combo, nullptr);
    }
    // Count is what ends the history, so values left over from a longer one stay in the registry
    // but are not read by Stored.
    static void Store(const Texts& Addresses)
    {
        for (size_t N = 0; N < Addresses.size(); N++)
            PreferencesKey(u"GotoUrl").SetString(Addresses[N].c_str(), GotoUrlValueName((DWORD)N).c_str());
        PreferencesKey(u"GotoUrl").SetDword(u"Count", (DWORD)Addresses.size());
    }
    static Texts Stored()
    {
        Texts Out;
        DWORD Count = PreferencesKey(u"GotoUrl").QueryDword(u"Count", 0);
        for (DWORD N = 0; N < Count; N++)
            Out.push_back(GotoUrlAddress(N));
        return Out;
    }
    Texts Items() const
    {
        Texts Shown;
        LRESULT Count = SendMessageW(m_combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < Count; i++) {
            // CB_GETLBTEXT copies without knowing the buffer size, so a test's longest item and
            // its terminating zero must fit into 300 characters.
            WCHAR Text[300] = {};
            SendMessageW(m_combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)Text);
            Shown.emplace_back(Text);
        }
        return Shown;
    }
    std::u16string Edit() const
    {
        std::u16string Text;
        GetWindowTextString(m_combo, Text);
        return Text;
    }
    HWND m_combo = NULL;
};

TEST_F(GotoUrlHistoryTest, LoadShowsTitlesAndAddSavesBareAddresses)
{
    Store({u"https://pier.example/lvweb/View/Workspace-7", u"https://harbour.example/lvweb/View/Collection-1?tab=2",
           u"https://anchor.example/"});
    PreferencesKey(u"GotoUrl\\NameMaps").SetString(u"Jahresbericht", u"https://harbour.example/lvweb/View/Collection-1");
    EXPECT_EQ(GotoUrlHistory::Load(m_combo), 3);
    // The stored order was pier, harbour, anchor. The quote sorts ahead of the letters, so the
    // titled entry leads. Its title was found although the stored address had a query, because the
    // lookup uses the address without it.
    EXPECT_EQ(Items(), (Texts{u"'Jahresbericht' @https://harbour.example/lvweb/View/Collection-1",
                              u"https://anchor.example/", u"https://pier.example/lvweb/View/Workspace-7"}));

    // The typed address is saved first and once; the list follows in its sorted order.
    SetWindowTextW(m_combo, u"https://pier.example/lvweb/View/Workspace-7?x=1");
    // The typed pier address loses its query and then equals the last list item, which is skipped:
    // 1 typed plus 2 from the list gives 3.
    EXPECT_EQ(GotoUrlHistory::Add(m_combo), 3u);
    EXPECT_EQ(Stored(), (Texts{u"https://pier.example/lvweb/View/Workspace-7",
                               u"https://harbour.example/lvweb/View/Collection-1", u"https://anchor.example/"}));

    // Nothing typed: the list alone, from n = 0.
    SetWindowTextW(m_combo, u"");
    EXPECT_EQ(GotoUrlHistory::Add(m_combo), 3u);
    EXPECT_EQ(Stored(), (Texts{u"https://harbour.example/lvweb/View/Collection-1", u"https://anchor.example/",
                               u"https://pier.example/lvweb/View/Workspace-7"}));

    // Cleared: the next dialog shows nothing.
    GotoUrlHistory::Clear();
    // The old combo box still holds its items, so only a new one can show that Load adds none.
    NewCombo();
    EXPECT_EQ(GotoUrlHistory::Load(m_combo), 0);
    EXPECT_EQ(Items(), Texts{});
}

TEST_F(GotoUrlHistoryTest, MaxCountBoundsWhatIsKept)
{
    // The addresses run from a.example to j.example, already in sorted order, so the combo box
    // keeps it and the expected result is a plain prefix of Ten.
    Texts Ten;
    for (char16_t C = u'a'; C < u'a' + 10; C++)
        Ten.push_back(u"https://" + std::u16string(1, C) + u".example/");
    // The typed address counts towards the limit: MaxCount 3 keeps it with a and b, and 1 keeps it
    // alone. 0 does not limit, so all 11 remain, just as with 20.
    const struct {
        DWORD MaxCount;
        size_t Kept;
    } Cases[] = {{3, 3}, {0, 11}, {20, 11}, {1, 1}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.MaxCount);
        // The previous pass has saved a changed and perhaps shortened history, so the ten are
        // written afresh.
        Store(Ten);
        PreferencesKey(u"GotoUrl").SetDword(u"MaxCount", C.MaxCount);
        NewCombo();
        // MaxCount does not bound loading: all ten are shown even where only one will be kept.
        ASSERT_EQ(GotoUrlHistory::Load(m_combo), 10);
        SetWindowTextW(m_combo, u"https://typed.example/");
        EXPECT_EQ(GotoUrlHistory::Add(m_combo), (DWORD)C.Kept);
        Texts Wanted = {u"https://typed.example/"};
        Wanted.insert(Wanted.end(), Ten.begin(), Ten.begin() + (C.Kept - 1));
        EXPECT_EQ(Stored(), Wanted);
    }
}

}
