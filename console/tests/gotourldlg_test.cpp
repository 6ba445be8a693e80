// The go-to-URL dialog as a person uses it: the history shown with titles,
// a text that is no address and an address of no mapped server refused
// with their messages (the latter listing each server address once), a
// mapped address accepted without its query and saved first in the
// history with the selection-only choice, the dialog's position kept; the
// screenshot policy of machine and user, and with Shift held the
// "Associate screenshot" box and a Cancel that clears the history.
#include "console/gotourldlg.h"

#include "console/gotourlhistory.h"
#include "support/productkeys.h"
#include "console/tests/uiframe.h"
#include "console/tests/shiftkey.h"
#include "servermap/tests/storefixture.h"
#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

namespace {

// Fixture with a server store and an owner window for the dialog. A test that wants an address
// accepted must call AddMaps first, because the dialog checks typed addresses against the mapped
// servers; the tests that cancel do without it.
class GotoUrlDialogTest : public StoreFixture {
protected:
    void TearDown() override
    {
        // Released here and not at the end of a test, because a failed ASSERT leaves the test body
        // early and the held key would reach the next test.
        HoldShift(false);
        StoreFixture::TearDown();
    }
    // Two of the three maps share one address under different names, so the server list in the
    // refusal has a duplicate to drop. An ASSERT leaves only this helper, which is why the caller
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    void AddMaps()
    {
        LvComPtr<IStore> Store = LoadedStore();
        const TestMap Maps[] = {{u"harbour", u"harbour", u"https://harbour.example/", u"Work"},
                                {u"harbour2", u"harbour2", u"https://harbour.example/", u"Home"},
                                {u"pier", u"pier", u"https://pier.example/", u"Work"}};
        LONG Id = 0x41;
        for (const TestMap& M : Maps) {
            LvComPtr<IServer> Map = MapOf(M, Id++);
            LONG Status = -1;
            ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        }
        LONG Status = -1;
        ASSERT_EQ(Store->Save(&Status), S_OK);
    }
    static std::u16string Stored(DWORD N) { return GotoUrlAddress(N); }
    UiFrame Frame;
};

TEST_F(GotoUrlDialogTest, OnlyAnAddressOfAMappedServerIsAccepted)
{
    ASSERT_NO_FATAL_FAILURE(AddMaps());
    // SetString takes the data first and the value name second, the reverse of SetDword. Under
    // NameMaps the address is the value name and the title its data.
    PreferencesKey(u"GotoUrl").SetString(u"https://pier.example/lvweb/View/Workspace-7", u"URL-0");
    PreferencesKey(u"GotoUrl").SetDword(u"Count", 1);
    PreferencesKey(u"GotoUrl\\NameMaps").SetString(u"Hafenplan", u"https://pier.example/lvweb/View/Workspace-7");
    // The answers are queued before DoModal because the boxes open while the dialog is running, in
    // the order in which the script below provokes them.
    Win32Test_AnswerMessageBox(IDOK, u"Bitte eine Lumavault-Adresse (http) eingeben.");
    Win32Test_AnswerMessageBox(IDOK, u"Die URL gehört zu keinem der zugewiesenen Server.");
    GotoLVUrlDlg Dialog(&Frame, NULL);
    std::string File = Root() + "/gotourl2303.html";
    // The script is handed over first and runs once DoModal has opened the dialog. It captures by
    // reference, so the locals it uses must live until DoModal returns.
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.TemplateId(), (WORD)GotoUrlTemplate);
        EXPECT_EQ(D.Items(GotoUrlCombo),
                  (std::vector<std::u16string>{u"'Hafenplan' @https://pier.example/lvweb/View/Workspace-7"}));
        EXPECT_EQ(D.Text(GotoUrlCombo), u"");
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
        // The first text has no scheme, the second is an address without a map, and the third
        // matches harbour.example despite its longer path and query. A refusal leaves the dialog
        // open, so the script can type again.
        D.Type(GotoUrlCombo, u"harbour.example/lvweb/View/Collection-1");
        D.Press(IDOK);
        D.Type(GotoUrlCombo, u"https://elsewhere.example/lvweb/View/Collection-1");
        D.Press(IDOK);
        D.Type(GotoUrlCombo, u"https://harbour.example/lvweb/View/Collection-123?tab=2");
        D.Check(GotoUrlSelectionOnly);
        D.Press(IDOK);
    });
    ASSERT_EQ(Dialog.DoModal(), IDOK);
    EXPECT_EQ(Dialog.Url, u"https://harbour.example/lvweb/View/Collection-123");
    EXPECT_EQ(Dialog.SelectionOnly, 1u);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    // harbour.example has two maps but appears once, ahead of pier.example.
    EXPECT_EQ(Boxes[1].Text.substr(Boxes[1].Text.find(u"Präfixe:")),
              u"Präfixe:\n\nhttps://harbour.example/\nhttps://pier.example/\n");
    // The count grows from 1 to 2: the accepted address takes position 0 and the seeded one moves
    // to position 1.
    EXPECT_EQ(PreferencesKey(u"GotoUrl").QueryDword(u"Count", 0), 2u);
    EXPECT_EQ(Stored(0), u"https://harbour.example/lvweb/View/Collection-123");
    EXPECT_EQ(Stored(1), u"https://pier.example/lvweb/View/Workspace-7");
    EXPECT_EQ(PreferencesKey(u"GotoUrl").QueryDword(u"SelectionOnly", 0), 1u);
}

TEST_F(GotoUrlDialogTest, CancelWritesOnlyThePositionWhichTheNextRunTakes)
{
    PreferencesKey(u"GotoUrl").SetString(u"https://pier.example/", u"URL-0");
    PreferencesKey(u"GotoUrl").SetDword(u"Count", 1);
    RECT Centred = {};
    {
        GotoLVUrlDlg Dialog(&Frame, NULL);
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.Checked(GotoUrlSelectionOnly), (UINT)BST_UNCHECKED);
            GetWindowRect(D.Window(), &Centred);
            // SWP_NOSIZE makes the two zeros for width and height ignored; the window only moves
            // to 40, 30.
            SetWindowPos(D.Window(), NULL, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            D.Press(IDCANCEL);
        });
        ASSERT_EQ(Dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(Dialog.Url, u"");
    }
    // Guards the checks that follow: had the dialog opened at 40 by itself, finding 40 again would
    // prove nothing.
    EXPECT_NE(Centred.left, 40);
    EXPECT_EQ(PreferencesKey(u"GotoUrl\\Window").QueryDword(u"x", 0), 40u);
    EXPECT_EQ(PreferencesKey(u"GotoUrl\\Window").QueryDword(u"y", 0), 30u);
    EXPECT_EQ(PreferencesKey(u"GotoUrl").QueryDword(u"Count", 0), 1u);
    GotoLVUrlDlg Again(&Frame, NULL);
    Win32Test_Play([&](Win32TestDialog& D) {
        RECT Now = {};
        GetWindowRect(D.Window(), &Now);
        EXPECT_EQ(Now.left, 40);
        EXPECT_EQ(Now.top, 30);
        D.Press(IDCANCEL);
    });
    ASSERT_EQ(Again.DoModal(), IDCANCEL);
}

TEST_F(GotoUrlDialogTest, ScreenshotPolicyOfMachineAndUser)
{
    // A machine value other than 0 decides alone: 2 and 0x80000000 give 0 although the user has 1.
    // With machine 0 the user's value counts. The low bit switches the association on, and
    // 0x80000000 beside it keeps it on after a preview, so 1 gives 1 then 0, while 0x80000001
    // gives 1 both times.
    const struct {
        DWORD Machine, User;
        int Fresh, AfterPreview;
    } Cases[] = {
        {0, 0, 0, 0},           {0, 1, 1, 0},           {1, 0, 1, 0}, {0x80000001, 0, 1, 1},
        {0x80000000, 1, 0, 0},  {0, 0x80000001, 1, 1},  {2, 1, 0, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Machine << " " << C.User);
        CommonSettingsKey(u"GotoUrl").SetDword(u"AssociateScreen", C.Machine);
        PreferencesKey(u"GotoUrl").SetDword(u"AssociateScreen", C.User);
        GotoLVUrlDlg Dialog(&Frame, NULL);
        EXPECT_EQ(Dialog.ReadGotoUrlPolicy(), C.Fresh);
        // The same dialog object is asked twice, so the answer has to follow PreviewShown at the
        // time of the call.
        Dialog.PreviewShown = TRUE;
        EXPECT_EQ(Dialog.ReadGotoUrlPolicy(), C.AfterPreview);
    }
}

TEST_F(GotoUrlDialogTest, ShiftAddsTheScreenshotBoxAndCancelClearsTheHistory)
{
    PreferencesKey(u"GotoUrl").SetString(u"https://pier.example/", u"URL-0");
    PreferencesKey(u"GotoUrl").SetDword(u"Count", 1);
    PreferencesKey(u"GotoUrl").SetDword(u"AssociateScreen", 1);
    // Shift has to be down before the dialog opens, since the box is already expected when the
    // script starts.
    HoldShift(true);
    GotoLVUrlDlg Dialog(&Frame, NULL);
    std::string File = Root() + "/gotourl2303shift.html";
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(GotoUrlAssociate), u"Associate screenshot");
        EXPECT_EQ(D.Checked(GotoUrlAssociate), (UINT)BST_CHECKED);
        RECT Box = {}, Ok = {};
        GetWindowRect(GetDlgItem(D.Window(), GotoUrlAssociate), &Box);
        GetWindowRect(GetDlgItem(D.Window(), IDOK), &Ok);
        EXPECT_EQ(Box.right, Ok.left - 20);
        EXPECT_EQ(Box.top, Ok.top + 2);
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
        D.Check(GotoUrlAssociate, BST_UNCHECKED);
        D.Press(IDCANCEL);
    });
    ASSERT_EQ(Dialog.DoModal(), IDCANCEL);
    // The default of 7 tells a stored 0 from a missing value; here the 0 comes from the box
    // unchecked before Cancel.
    EXPECT_EQ(PreferencesKey(u"GotoUrl").QueryDword(u"AssociateScreen", 7), 0u);
    EXPECT_EQ(PreferencesKey(u"GotoUrl").QueryDword(u"Count", 7), 0u);
    // Clearing sets only the count to 0. The address value itself stays behind, so readers must
    // respect Count.
    EXPECT_EQ(GotoUrlAddress(0), u"https://pier.example/");
}

}
