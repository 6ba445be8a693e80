// The property-page sites' own rules: which event tells the sheet of a
// change and how the sheet's Apply reaches the control, for the
// permissions control (its outside double, on a real property sheet) and
// for events the sites do not know.
#include "outside.h"

#include "support/comptr.h"
#include "support/proppagesite.h"
#include "support/tests/sitepage.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class PropPageSiteTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the modules are registered within the test root it
        // prepares. Exit starts at -1, so a registration that never reports an exit code fails the
        // test too.
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        // Taking the failures here makes a message box that went wrong fail the test that raised
        // it. Libraries no longer in use are unloaded before the base takes its environment down.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The sheet with the permissions page; the person's steps run on it.
    static INT_PTR ShowPage(SitePage& page, std::function<void(Win32TestDialog&)> steps)
    {
        // The lambda spells out its return type because it must yield the base pointer, not the
        // derived one that new gives.
        page.MakeSite = [](HWND window) -> PLvProppageAxSiteImpl* { return new PLvProppageLvPermsSiteImpl(window); };
        page.Events = DIID__IPermissionsCtrlEvents;
        page.Control = CLSID_PermissionsCtrl;
        page.Fill = [](IOleControl* control) {
            LvComPtr<IPermissionsCtrl> Permissions;
            // The control is filled only if it offers the permissions interface. SetReadOnly(0) is
            // what puts "ReadOnly 0" at the head of the control's log.
            if (SUCCEEDED(control->QueryInterface(IID_IPermissionsCtrl, Permissions.PutVoid())))
                Permissions->SetReadOnly(0);
        };
        return SitePage_Show(page, u"Plan.txt", steps);
    }
    // The hosted control's window: the page's only child.
    static HWND ControlOf(Win32TestDialog& d) { return GetWindow(d.Page(), GW_CHILD); }
    std::string Log() const { return PlvTest_ReadFile(Root() + "/C/PermissionsCtrl.log"); }
};

TEST_F(PropPageSiteTest, AChangeInThePermissionsControlEnablesApplyAndApplyReachesIt)
{
    SitePage State;
    // Both start at the opposite of what is expected, so steps that never ran cannot pass the
    // checks.
    bool EnabledBefore = true, EnabledAfter = false;
    INT_PTR Result = ShowPage(State, [&](Win32TestDialog& D) {
        HWND Control = ControlOf(D);
        ASSERT_NE(Control, nullptr) << D.Dump();
        EnabledBefore = D.Enabled(IDD_PROPSHEET_APPLY);
        // The click makes the control double raise its change event. Settle lets the resulting
        // messages run before the button is looked at again.
        SendMessageW(Control, WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
        D.Settle();
        EnabledAfter = D.Enabled(IDD_PROPSHEET_APPLY);
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_FALSE(EnabledBefore);
    EXPECT_TRUE(EnabledAfter) << "event 2 reached the sheet as a change";
    // Exactly one Apply, and it succeeded; the log below shows that it reached the control after
    // the page was filled.
    EXPECT_EQ(State.Applied, std::vector<BOOL>{TRUE});
    EXPECT_EQ(Log(), "ReadOnly 0\r\nApply\r\n");
}

TEST_F(PropPageSiteTest, ARefusedApplyKeepsThePageOpen)
{
    // The presence of this file makes the control double refuse Apply. CREATE_NEW fails if it
    // already exists, so a leftover from elsewhere would be noticed, and closing the handle leaves
    // the file in place.
    HANDLE Refuse = CreateFileW(u"C:\\PermissionsCtrl.refuse", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(Refuse, INVALID_HANDLE_VALUE);
    CloseHandle(Refuse);
    SitePage State;
    bool OpenAfterOk = false;
    INT_PTR Result = ShowPage(State, [&](Win32TestDialog& D) {
        SendMessageW(ControlOf(D), WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
        D.Settle();
        D.Press(IDOK);
        OpenAfterOk = !D.Ended();
        // OK did not close the sheet, so Cancel has to end it or ShowPage would not return. Its
        // result is then 0 rather than 1.
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Result, 0);
    EXPECT_TRUE(OpenAfterOk);
    EXPECT_EQ(State.Applied, std::vector<BOOL>{FALSE});
}

TEST_F(PropPageSiteTest, EventsASiteDoesNotKnowAreNotFoundAndTellTheSheetNothing)
{
    // Plain windows take the place of sheet and page. The page is a child of the sheet, so a
    // change notice sent to its parent would arrive at Sheet, where the loop looks for it.
    HWND Sheet = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    HWND Page = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 100, 100, Sheet, NULL, NULL, NULL);
    LvComPtr<PLvProppageAxSiteImpl> Sites[3];
    Sites[0].Attach(new PLvProppageLvPropsSiteImpl(Page));
    Sites[1].Attach(new PLvProppageLvPermsSiteImpl(Page));
    Sites[2].Attach(new PLvProppageAxSiteImpl(Page));
    // The permissions site knows event 2, as the first test shows, so its neighbours 1 and 3 are
    // tried here. The base class is given 1 and 2 and must know neither.
    const struct {
        int Site;
        DISPID Event;
        HRESULT Answer;
    } Cases[] = {{0, 2, DISP_E_MEMBERNOTFOUND}, {0, 0, DISP_E_MEMBERNOTFOUND}, {1, 1, DISP_E_MEMBERNOTFOUND},
                 {1, 3, DISP_E_MEMBERNOTFOUND}, {2, 1, DISP_E_MEMBERNOTFOUND}, {2, 2, DISP_E_MEMBERNOTFOUND}};
    for (const auto& C : Cases) {
        DISPPARAMS None = {};
        IDispatch* Sink = static_cast<IDispatch*>(Sites[C.Site].Get());
        EXPECT_EQ(Sink->Invoke(C.Event, IID_NULL, 0x400, DISPATCH_METHOD, &None, NULL, NULL, NULL), C.Answer)
            << C.Site << " " << C.Event;
        MSG Message;
        // Both filter bounds are PSM_CHANGED, so other messages are passed over and cannot disturb
        // the check.
        EXPECT_FALSE(PeekMessageW(&Message, Sheet, PSM_CHANGED, PSM_CHANGED, PM_NOREMOVE));
    }
    for (auto& Site : Sites)
        EXPECT_TRUE(Site->Apply()) << "no control never blocks closing";
    DestroyWindow(Sheet);
}

}  // namespace
