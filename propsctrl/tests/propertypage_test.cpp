// The properties control as a person uses it on a property page, against
// the emulated server: two documents of the map on one page hosted through
// the property-page site, their rows merged, a choice made and applied, a
// refused number, and a failed save that keeps the edits.
#include "propsserver.h"

#include "support/proppagesite.h"
#include "support/tests/sitepage.h"

#include "nls/nls.h"

#include <functional>

namespace {

// Drives the properties control inside a property sheet against the emulated server. ShowPage
// hands the control the logged-on server, a mode and two fresh items, then runs the steps a test
// gives it while the page is up. The steps press the sheet's buttons to close it and copy what the
// page shows into the test's locals. After ShowPage returns, the tests compare those locals, the
// message boxes, the request log and the stored values. The sheet's result tells how it ended: the
// tests expect 1 after OK and 0 after Cancel.
class PropertyPageTest : public PropsServerTest {
protected:
    // The property sheet with the page holding Plan.txt and Budget.csv in
    // the control's mode; the person's steps run on it while it is shown.
    INT_PTR ShowPage(std::function<void(Win32TestDialog&)> steps, LONG mode = ModeAll)
    {
        // The items live in the fixture, not in this call, so a test can still read them after the
        // page has closed; TearDown releases them before it logs the server off.
        m_items = {Item(u"File-20"), Item(u"File-21")};
        SitePage Page;
        Page.MakeSite = [](HWND window) -> PLvProppageAxSiteImpl* { return new PLvProppageLvPropsSiteImpl(window); };
        Page.Events = DIID__ILvPropsCtrlEvents;
        Page.Control = CLSID_LvPropsCtrl;
        Page.Fill = [&](IOleControl* control) {
            LvComPtr<ILvPropsCtrl> Props;
            // Returning here reports nothing: the control is left without server and items, and
            // the failure only shows in the checks of the steps.
            if (FAILED(control->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid())))
                return;
            // Server and mode go in before the first item, so the control already has both when an
            // item arrives.
            Props->put_Server(m_server.Get());
            Props->put_Mode(mode);
            for (auto& Object : m_items)
                Props->AddItemObject(Object.Get());
        };
        return SitePage_Show(Page, u"Plan.txt", steps);
    }
};

TEST_F(PropertyPageTest, TwoDocumentsShowMergedRowsAndADateAndAChoiceReachBothOnTheServer)
{
    // Local time is an hour ahead of GMT.
    NLS_TIME_ZONE Zone = {-60, 0, 0, {}, {}};
    // The bias counts minutes and is added to local time to get GMT: 14:30 typed on the page plus
    // -60 minutes is the 13:30 expected in the repository.
    ASSERT_TRUE(Nls_SetTimeZone(&Zone));
    std::vector<std::u16string> Rows, Shown;
    std::u16string DateShown, TimeShown;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        // An ASSERT inside the steps leaves only this lambda; the test itself goes on with the
        // checks after ShowPage.
        ASSERT_NE(Tree, nullptr) << D.Dump();
        Rows = D.Items(TreeId);
        // The tree's items give only the row labels; the values are read from the text the tree
        // paints.
        Shown = Values(Tree);
        // The start: a date picker and a time picker beside it.
        D.Choose(TreeId, u"Start");
        HWND Date = Editor(Tree);
        ASSERT_NE(Date, nullptr) << "the start row's date picker";
        // Editor returns the tree's first child, so the time picker is found as the sibling that
        // follows it.
        HWND Time = GetWindow(Date, GW_HWNDNEXT);
        ASSERT_NE(Time, nullptr) << "its time picker";
        D.Type(GetDlgCtrlID(Date), u"12/24/2026");
        D.Type(GetDlgCtrlID(Time), u"14:30:00");
        DateShown = D.Text(GetDlgCtrlID(Date));
        TimeShown = D.Text(GetDlgCtrlID(Time));
        // The returned texts are dropped: the call is made for the WM_PAINT it sends, so the tree
        // is drawn anew before its picture is compared.
        Values(Tree);
        EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/propsctrl-page-date.html"), "");
        // Leaving the start row must keep its typed date and time, as nothing is applied until
        // later. It also makes the status editor the tree's first child, which the next line
        // relies on.
        D.Choose(TreeId, u"Status");
        HWND Combo = Editor(Tree);
        ASSERT_NE(Combo, nullptr) << "the status row's editor";
        // The list shows the choice's text, while the server keeps its value: "archived" is
        // expected back as "2".
        D.Choose(GetDlgCtrlID(Combo), u"archived");
        D.Settle();
        EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_APPLY)) << "the change reached the sheet";
        Values(Tree);
        EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/propsctrl-page.html"), "");
        D.Press(IDD_PROPSHEET_APPLY);
        // OK after Apply has nothing new to save. Two properties changed on two documents, yet the
        // log must show a single PROPPATCH for each document.
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_NE(std::find(Rows.begin(), Rows.end(), u"Status"), Rows.end());
    EXPECT_NE(std::find(Shown.begin(), Shown.end(), u"(mehrere Werte)"), Shown.end()) << "the two statuses differ";
    EXPECT_EQ(DateShown, u"12/24/2026");
    EXPECT_EQ(TimeShown, u"14:30:00");
    EXPECT_EQ(Proppatches("File-20"), 1u);
    EXPECT_EQ(Proppatches("File-21"), 1u);
    // ServerValue loads the property through a new item, so it shows what the server answers and
    // not what the page's own items remember.
    EXPECT_EQ(ServerValue(u"File-20", u"status"), u"2");
    EXPECT_EQ(ServerValue(u"File-21", u"status"), u"2");
    // The date as typed in local time, kept in GMT, on both.
    EXPECT_EQ(StoredValue("File-20", "start"), "2026-12-24T13:30:00Z");
    EXPECT_EQ(StoredValue("File-21", "start"), "2026-12-24T13:30:00Z");
    EXPECT_EQ(ServerValue(u"File-20", u"reviewer"), u"bob") << "an untouched row is not written";
}

TEST_F(PropertyPageTest, ANumberOutsideItsLimitsIsRefusedWithItsLimitsAndNothingIsSent)
{
    const std::u16string Between = u"Eigenschaft 'Priority' muss einen Wert größer als oder gleich 1 und einen Wert "
                                   u"kleiner als oder gleich 10 haben.";
    // One answer for each Apply below: first 0, under the minimum of 1, then 12, over the maximum
    // of 10.
    Win32Test_AnswerMessageBox(IDOK, Between.c_str());
    Win32Test_AnswerMessageBox(IDOK, Between.c_str());
    std::u16string Kept;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        HWND Field = EditorOfRow(D, u"Priority");
        ASSERT_NE(Field, nullptr) << "the priority row's editor";
        int Id = GetDlgCtrlID(Field);
        D.Type(Id, u"0");
        D.Press(IDD_PROPSHEET_APPLY);
        // The same window handle proves that the refused editor was neither closed nor rebuilt,
        // and its text is still the refused one.
        EXPECT_EQ(Editor(Tree), Field) << "the editor stays open";
        EXPECT_EQ(D.Text(Id), u"0");
        // Letters do not go into a number; what is left is still too large.
        D.Type(Id, u"12abc");
        Kept = D.Text(Id);
        D.Press(IDD_PROPSHEET_APPLY);
        // Cancel closes the sheet without checking the number again; a third check would bring the
        // count of boxes to three instead of two.
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Kept, u"12");
    EXPECT_EQ(BoxesWith(Between), 2u);
    EXPECT_EQ(Proppatches("File-20") + Proppatches("File-21"), 0u) << "nothing was stored or sent";
}

TEST_F(PropertyPageTest, AFailedSaveKeepsTheEditsAndThePageOpenUntilASaveSucceeds)
{
    const std::u16string Failed = u"Fehler beim Ändern der benutzerdefinierten Eigenschaften";
    // The queue counts requests, not documents. The first OK sends File-20 three times, once and
    // after two Retry answers, and uses up the three refusals; Ignore then moves on to File-21,
    // whose request succeeds.
    FailNext("PROPPATCH", 500, 3);
    Win32Test_AnswerMessageBox(IDRETRY, Failed.c_str());
    Win32Test_AnswerMessageBox(IDRETRY, Failed.c_str());
    Win32Test_AnswerMessageBox(IDIGNORE, Failed.c_str());
    bool OpenAfterFailure = false;
    size_t AfterFailure = 0, BudgetAfterFailure = 0;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Combo = EditorOfRow(D, u"Status");
        ASSERT_NE(Combo, nullptr);
        D.Choose(GetDlgCtrlID(Combo), u"archived");
        D.Press(IDOK);
        // These three values must be taken between the two OKs: once the sheet has closed, the
        // state after the failure can no longer be told from the final one.
        OpenAfterFailure = !D.Ended();
        AfterFailure = Proppatches("File-20");
        BudgetAfterFailure = Proppatches("File-21");
        // The edit is still there: the next OK saves it.
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_TRUE(OpenAfterFailure) << "a failed save is not applied";
    EXPECT_EQ(AfterFailure, 3u) << "the first try, two retries";
    EXPECT_EQ(BudgetAfterFailure, 1u) << "Ignore goes on with the next document";
    EXPECT_EQ(BoxesWith(Failed), 3u);
    // Three refused requests from the first OK and the successful one from the second.
    EXPECT_EQ(Proppatches("File-20"), 4u);
    EXPECT_EQ(ServerValue(u"File-20", u"status"), u"2");
}

TEST_F(PropertyPageTest, ARowsHelpTextIsItsTipCutToTheTipsBuffer)
{
    std::u16string Whole, Cut;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        ASSERT_NE(EditorOfRow(D, u"Priority"), nullptr);
        HWND Tree = D.Control(TreeId);
        // EditorOfRow has just selected the Priority row, so the caret item is that row.
        auto Row = (HTREEITEM)SendMessageW(Tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
        // What the tree asks its parent for when a person hovers over the row.
        auto Tip = [&](int Characters) {
            // The filler makes an untouched buffer visible: if the control wrote nothing, the '#'
            // characters would come back instead of an empty text.
            std::u16string Buffer((size_t)Characters, u'#');
            NMTVGETINFOTIPW Ask = {};
            Ask.hdr.hwndFrom = Tree;
            Ask.hdr.idFrom = TreeId;
            Ask.hdr.code = (UINT)TVN_GETINFOTIPW;
            Ask.pszText = Buffer.data();
            Ask.cchTextMax = Characters;
            Ask.hItem = Row;
            SendMessageW(GetParent(Tree), WM_NOTIFY, TreeId, (LPARAM)&Ask);
            return std::u16string(Buffer.c_str());
        };
        Whole = Tip(80);
        // The size includes the terminating null, so 8 leaves room for seven characters: "From 1"
        // and the space after it.
        Cut = Tip(8);
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Whole, u"From 1 (low) to 10 & more") << "the schema's entities decoded";
    EXPECT_EQ(Cut, u"From 1 ");
}

TEST_F(PropertyPageTest, EntryModeStoresTheValuesIntoTheItemsAndSendsNothing)
{
    // This bit lies outside ModeAll (0x3F), so the page runs in this mode alone and not in
    // addition to the others.
    constexpr LONG EntryMode = 0x80;
    std::vector<std::u16string> Rows;
    INT_PTR Result = ShowPage(
        [&](Win32TestDialog& D) {
            Rows = D.Items(TreeId);
            // Two rows bear this label. The value read from m_items[0] below shows that the choice
            // lands on the first item's row.
            HWND Combo = EditorOfRow(D, u"Status");
            ASSERT_NE(Combo, nullptr);
            D.Choose(GetDlgCtrlID(Combo), u"archived");
            D.Press(IDD_PROPSHEET_APPLY);
            D.Press(IDOK);
        },
        EntryMode);
    EXPECT_EQ(Result, 1);
    // Only what must be entered, once per item, each starting empty.
    EXPECT_EQ(Rows, (std::vector<std::u16string>{u"Status", u"Status"}));
    EXPECT_EQ(Proppatches("File-20") + Proppatches("File-21"), 0u) << "the host saves the items itself";
    LvComPtr<IItemObj> Plan;
    // Asks the very object the page was given, since in this mode the edit exists only there; the
    // server must still answer "draft".
    ASSERT_EQ(m_items[0]->QueryInterface(IID_IItemObj, Plan.PutVoid()), S_OK);
    LvBstr Name(u"status");
    LvVariant Value;
    Plan->get_CustomProp(Name.Get(), 7, Value.Put());
    ASSERT_EQ(Value.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"2");
    EXPECT_EQ(ServerValue(u"File-20", u"status"), u"draft");
}

TEST_F(PropertyPageTest, TheSpinButtonCountsAnIntegerWithinItsLimits)
{
    std::u16string AfterSteps;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        HWND Field = EditorOfRow(D, u"Priority");
        ASSERT_NE(Field, nullptr);
        // The spin button is a child of the tree beside the field and carries the field's control
        // id plus one.
        HWND Spin = GetDlgItem(Tree, GetDlgCtrlID(Field) + 1);
        ASSERT_NE(Spin, nullptr) << "the number's spin button";
        RECT Box;
        // The client height gives a point one pixel above the bottom edge, inside the lower arrow,
        // which here counts upwards.
        GetClientRect(Spin, &Box);
        // The lower arrow twice from no value: the minimum, then one more.
        for (int Click = 0; Click < 2; Click++)
            SendMessageW(Spin, WM_LBUTTONDOWN, 0, MAKELPARAM(1, Box.bottom - 1));
        AfterSteps = D.Text(GetDlgCtrlID(Field));
        // No Apply comes first, so OK alone has to save the counted number.
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(AfterSteps, u"2");
    EXPECT_EQ(StoredValue("File-20", "priority"), "2");
    EXPECT_EQ(StoredValue("File-21", "priority"), "2");
}

TEST_F(PropertyPageTest, ALongTextEditedInItsDialogArrivesExactly)
{
    // Quotes, the ampersand and angle brackets have a meaning in XML, and the dash U+2013 lies
    // outside ASCII, so a lost or doubled encoding step would change the text.
    const std::u16string Notes = u"Survey: 3 days \u2013 \"bridge\" & <pier>";
    std::u16string Shown;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        HWND Combo = EditorOfRow(D, u"Notes");
        ASSERT_NE(Combo, nullptr);
        // A click on the value opens the dialog below it.
        SendMessageW(Combo, WM_LBUTTONDOWN, 0, 0);
        // The dialog is a top-level window owned by the tree, not a child of the page, so it is
        // looked up by owner and template and driven through a Win32TestDialog of its own.
        HWND Popup = PopupOf(Tree, 4694);
        ASSERT_NE(Popup, nullptr) << "the long-text dialog";
        Win32TestDialog Dialog(Popup);
        Dialog.Type(201, Notes);
        EXPECT_EQ(PlvTest_PictureFaults(Dialog, Root() + "/longtext.html"), "");
        Dialog.Press(IDOK);
        D.Settle();
        EXPECT_EQ(PopupOf(Tree, 4694), nullptr) << "the dialog is gone";
        Shown = D.Text(GetDlgCtrlID(Combo));
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Shown, Notes);
    // The three escaped bytes are U+2013 in UTF-8.
    const std::string Stored = "Survey: 3 days \xE2\x80\x93 \"bridge\" & <pier>";
    // Its characters outside ASCII go out as UTF-8 and are kept so, not
    // percent-encoded, and a fresh load reads the text back whole.
    EXPECT_EQ(StoredValue("File-20", "notes"), Stored);
    EXPECT_EQ(StoredValue("File-21", "notes"), Stored);
    EXPECT_EQ(ServerValue(u"File-21", u"notes", 2), Notes);
}

TEST_F(PropertyPageTest, TwoValuesAddedInTheMultiValueDialogArriveExactly)
{
    std::vector<std::u16string> Before, After;
    std::u16string Shown;
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        HWND Combo = EditorOfRow(D, u"Tags");
        ASSERT_NE(Combo, nullptr);
        SendMessageW(Combo, WM_LBUTTONDOWN, 0, 0);
        HWND Popup = PopupOf(Tree, 4696);
        ASSERT_NE(Popup, nullptr) << "the multi-value dialog";
        Win32TestDialog Dialog(Popup);
        HWND List = Dialog.Control(202);
        ASSERT_NE(List, nullptr);
        Before = Dialog.Items(202);
        // A click below the values opens an editor on the new-value slot;
        // Enter adds the value typed and opens the next slot.
        RECT Client;
        GetClientRect(List, &Client);
        SendMessageW(List, WM_LBUTTONDOWN, 0, MAKELPARAM(4, Client.bottom - 4));
        for (const std::u16string& Tag : {std::u16string(u"north"), std::u16string(u"s\u00fcd")}) {
            // The editor is looked up anew in each round, because Enter ends one slot and opens
            // the next. After the second value a slot is still open and empty; it must not add a
            // third value.
            HWND Editor = GetWindow(List, GW_CHILD);
            ASSERT_NE(Editor, nullptr) << "the list editor";
            Dialog.Type(GetDlgCtrlID(Editor), Tag);
            Dialog.Key(VK_RETURN);
        }
        After = Dialog.Items(202);
        EXPECT_EQ(PlvTest_PictureFaults(Dialog, Root() + "/multivalue.html"), "");
        Dialog.Press(IDOK);
        D.Settle();
        EXPECT_EQ(PopupOf(Tree, 4696), nullptr) << "the dialog is gone";
        Shown = D.Text(GetDlgCtrlID(Combo));
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Before, std::vector<std::u16string>{}) << "neither document has tags";
    EXPECT_EQ(After, (std::vector<std::u16string>{u"north", u"s\u00fcd"}));
    EXPECT_EQ(Shown, u"(mehrere Werte)") << "two values";
    // StoredValue prints the list as Python writes it, hence the brackets and single quotes. The
    // literal is split before "d" because d is a hex digit and would otherwise be read as part of
    // the escape \xBC.
    for (const char* Handle : {"File-20", "File-21"})
        EXPECT_EQ(StoredValue(Handle, "tags"), "['north', 's\xC3\xBC" "d']") << Handle;
}

TEST_F(PropertyPageTest, CancelInTheLongTextDialogChangesNothing)
{
    INT_PTR Result = ShowPage([&](Win32TestDialog& D) {
        HWND Tree = D.Control(TreeId);
        ASSERT_NE(Tree, nullptr);
        D.Choose(TreeId, u"Notes");
        SendMessageW(Editor(Tree), WM_LBUTTONDOWN, 0, 0);
        HWND Popup = PopupOf(Tree, 4694);
        ASSERT_NE(Popup, nullptr);
        Win32TestDialog Dialog(Popup);
        Dialog.Type(201, u"thrown away");
        // Only the dialog is cancelled. The sheet is then closed with OK, so text taken over by
        // mistake would be sent and counted.
        Dialog.Press(IDCANCEL);
        D.Settle();
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Proppatches("File-20") + Proppatches("File-21"), 0u);
}

}  // namespace
