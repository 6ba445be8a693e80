// The property-page sites' own rules: which event tells the sheet of a
// change and how the sheet's Apply reaches the control, for the
// permissions control (its outside double, on a real property sheet) and
// for events the sites do not know.
#include "outside.h"

#include "support/comptr.h"
#include "support/proppagesite.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <functional>
#include <string>

namespace {

constexpr UINT PageTemplate = 100;

// The shell extension's permissions page as far as the site goes.
struct PageState {
    PLvProppageLvPermsSiteImpl* Site = nullptr;
    int Created = 0;
    std::vector<BOOL> Applied;
};

INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* State = (PageState*)GetWindowLongPtrW(page, GWLP_USERDATA);
    switch (message) {
    case WM_INITDIALOG: {
        State = (PageState*)((PROPSHEETPAGEW*)lParam)->lParam;
        SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)State);
        State->Site = new PLvProppageLvPermsSiteImpl(page);
        State->Created = PLvProppageAxSiteImpl::CreateControl(DIID__IPermissionsCtrlEvents, CLSID_PermissionsCtrl,
                                                              State->Site, page);
        LvComPtr<IPermissionsCtrl> Permissions;
        if (State->Created &&
            SUCCEEDED(State->Site->Control()->QueryInterface(IID_IPermissionsCtrl, Permissions.PutVoid())))
            Permissions->SetReadOnly(0);
        return TRUE;
    }
    case WM_NOTIFY:
        if (((NMHDR*)lParam)->code == (UINT)PSN_APPLY) {
            BOOL Applied = State->Site->Apply();
            State->Applied.push_back(Applied);
            SetWindowLongPtrW(page, DWLP_MSGRESULT, Applied ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (State != nullptr && State->Site != nullptr) {
            PLvProppageAxSiteImpl::CloseControl(State->Site);
            State->Site->Release();
            State->Site = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}

class PropPageSiteTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The sheet with the permissions page; the person's steps run on it.
    INT_PTR ShowPage(PageState& state, std::function<void(Win32TestDialog&)> steps)
    {
        Win32Test_Play(steps, u"Plan.txt");
        PROPSHEETPAGEW Page = {sizeof Page};
        Page.hInstance = GetModuleHandleW(NULL);
        Page.pszTemplate = MAKEINTRESOURCEW(PageTemplate);
        Page.pfnDlgProc = PageProc;
        Page.lParam = (LPARAM)&state;
        PROPSHEETHEADERW Sheet = {sizeof Sheet};
        Sheet.dwFlags = PSH_PROPSHEETPAGE;
        Sheet.pszCaption = u"Plan.txt";
        Sheet.nPages = 1;
        Sheet.ppsp = &Page;
        INT_PTR Result = PropertySheetW(&Sheet);
        EXPECT_EQ(state.Created, 1) << "the control ran in place on the page";
        return Result;
    }
    // The hosted control's window: the page's only child.
    static HWND ControlOf(Win32TestDialog& d) { return GetWindow(d.Page(), GW_CHILD); }
    std::string Log() const { return PlvTest_ReadFile(Root() + "/C/PermissionsCtrl.log"); }
};

TEST_F(PropPageSiteTest, AChangeInThePermissionsControlEnablesApplyAndApplyReachesIt)
{
    PageState State;
    bool EnabledBefore = true, EnabledAfter = false;
    INT_PTR Result = ShowPage(State, [&](Win32TestDialog& D) {
        HWND Control = ControlOf(D);
        ASSERT_NE(Control, nullptr) << D.Dump();
        EnabledBefore = D.Enabled(IDD_PROPSHEET_APPLY);
        SendMessageW(Control, WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
        D.Settle();
        EnabledAfter = D.Enabled(IDD_PROPSHEET_APPLY);
        D.Press(IDOK);
    });
    EXPECT_EQ(Result, 1);
    EXPECT_FALSE(EnabledBefore);
    EXPECT_TRUE(EnabledAfter) << "event 2 reached the sheet as a change";
    EXPECT_EQ(State.Applied, std::vector<BOOL>{TRUE});
    EXPECT_EQ(Log(), "ReadOnly 0\r\nApply\r\n");
}

TEST_F(PropPageSiteTest, ARefusedApplyKeepsThePageOpen)
{
    HANDLE Refuse = CreateFileW(u"C:\\PermissionsCtrl.refuse", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(Refuse, INVALID_HANDLE_VALUE);
    CloseHandle(Refuse);
    PageState State;
    bool OpenAfterOk = false;
    INT_PTR Result = ShowPage(State, [&](Win32TestDialog& D) {
        SendMessageW(ControlOf(D), WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
        D.Settle();
        D.Press(IDOK);
        OpenAfterOk = !D.Ended();
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Result, 0);
    EXPECT_TRUE(OpenAfterOk);
    EXPECT_EQ(State.Applied, std::vector<BOOL>{FALSE});
}

TEST_F(PropPageSiteTest, EventsASiteDoesNotKnowAreNotFoundAndTellTheSheetNothing)
{
    HWND Sheet = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    HWND Page = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 100, 100, Sheet, NULL, NULL, NULL);
    LvComPtr<PLvProppageAxSiteImpl> Sites[3];
    Sites[0].Attach(new PLvProppageLvPropsSiteImpl(Page));
    Sites[1].Attach(new PLvProppageLvPermsSiteImpl(Page));
    Sites[2].Attach(new PLvProppageAxSiteImpl(Page));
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
        EXPECT_FALSE(PeekMessageW(&Message, Sheet, PSM_CHANGED, PSM_CHANGED, PM_NOREMOVE));
    }
    for (auto& Site : Sites)
        EXPECT_TRUE(Site->Apply()) << "no control never blocks closing";
    DestroyWindow(Sheet);
}

}  // namespace
