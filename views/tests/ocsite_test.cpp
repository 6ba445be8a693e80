// The item views' control site hosting the test control in a window: the
// control made and active in place over its rectangle, moved, given
// keystrokes and destroyed (twice), the site's two faces, and the event
// sink's base.
#include "views/ocsite.h"

#include "tests/tools/plvtestctl.h"

#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

namespace {

// Hosts a test control in a site derived from OCSite and checks the control's window, the keys it
// takes and the interfaces that the site and the event sink answer. The fixture registers the
// control's DLL before each test, because CreateControl finds the control through COM by its class
// id. The first test needs its order: the control's window exists only between Create and Destroy.
// The second test never creates a control.
class TestSite : public OCSite {
public:
    TestSite() : OCSite(nullptr) {}
    HRESULT CreateControl(IOleControl** control) override
    {
        return CoCreateInstance(CLSID_PlvTestControl, NULL, CLSCTX_INPROC_SERVER, IID_IOleControl, (void**)control);
    }
    RECT Kept()
    {
        RECT Place = {}, Clip = {};
        OLEINPLACEFRAMEINFO Info = {};
        GetWindowContext(NULL, NULL, &Place, &Clip, &Info);
        return Place;
    }
};

class OCSiteTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a run which never reports an exit code fails the check below.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvTestCtl.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        Container = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
        ASSERT_NE(Container, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and then there may be no
        // window yet.
        if (Container != NULL)
            DestroyWindow(Container);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Gives a child window's rectangle in its parent's client coordinates, the form Create and
    // SetRects take. Only the top left corner is converted; the width and height are added to it,
    // so a corner at 10, 10 with a size of 100 by 50 gives 10, 10, 110, 60.
    static RECT PlaceOf(HWND window)
    {
        RECT R;
        GetWindowRect(window, &R);
        POINT Origin = {R.left, R.top};
        ScreenToClient(GetParent(window), &Origin);
        return {Origin.x, Origin.y, Origin.x + R.right - R.left, Origin.y + R.bottom - R.top};
    }
    HWND Container = NULL;
};

TEST_F(OCSiteTest, TheControlRunsInPlaceOverItsRectangleUntilDestroyed)
{
    LvComPtr<TestSite> Site;
    Site.Attach(new TestSite);
    MSG F5 = {Container, WM_KEYDOWN, VK_F5, 0};
    EXPECT_EQ(Site->TranslateAccelerator(&F5), S_FALSE) << "no control yet";
    RECT Place = {10, 10, 110, 60};
    ASSERT_EQ(Site->Create(Container, Place), S_OK);
    HWND Control = GetWindow(Container, GW_CHILD);
    ASSERT_NE(Control, nullptr);
    RECT Shown = PlaceOf(Control);
    EXPECT_EQ(Shown.left, 10);
    EXPECT_EQ(Shown.bottom, 60);
    RECT Moved = {0, 0, 50, 20};
    Site->SetRects(Moved);
    EXPECT_EQ(PlaceOf(Control).right, 50);
    // 110 is the right edge given to Create; SetRects moved the control's window to 50 without
    // changing what GetWindowContext reports.
    EXPECT_EQ(Site->Kept().right, 110) << "the site's own rectangle stays";
    EXPECT_EQ(Site->TranslateAccelerator(&F5), S_OK);
    MSG Other = {Container, WM_KEYDOWN, VK_RETURN, 0};
    // The control is active now, so this S_FALSE means it left the key alone, unlike the first
    // one, which came from having no control.
    EXPECT_EQ(Site->TranslateAccelerator(&Other), S_FALSE);
    Site->FocusControl();
    EXPECT_EQ(GetFocus(), Control);
    EXPECT_EQ(Site->Destroy(), S_OK);
    EXPECT_EQ(GetWindow(Container, GW_CHILD), nullptr);
    EXPECT_EQ(Site->Destroy(), S_OK) << "nothing left to destroy";
}

TEST_F(OCSiteTest, TheSiteAnswersItsTwoFacesAndTheSinkItsEvents)
{
    LvComPtr<TestSite> Site;
    Site.Attach(new TestSite);
    LvComPtr<IOleWindow> Window;
    LvComPtr<IOleInPlaceSite> InPlace;
    ASSERT_EQ(Site->QueryInterface(IID_IOleWindow, Window.PutVoid()), S_OK);
    ASSERT_EQ(Site->QueryInterface(IID_IOleInPlaceSite, InPlace.PutVoid()), S_OK);
    // IOleInPlaceSite derives from IOleWindow, so one pointer can serve both queries.
    EXPECT_EQ((void*)Window.Get(), (void*)InPlace.Get());
    LvComPtr<IDispatch> Other;
    EXPECT_EQ(Site->QueryInterface(IID_IDispatch, Other.PutVoid()), E_NOINTERFACE);
    SIZE Size = {100, 1};
    PixelToHimetric(&Size);
    // At 96 pixels and 2540 himetric units to the inch, 100 pixels are 2645.8 and 1 pixel is 26.5
    // before rounding to the nearest unit, 2646 and 26.
    EXPECT_EQ(Size.cx, 2646);
    EXPECT_EQ(Size.cy, 26);

    LvComPtr<OCEventSink> Sink;
    Sink.Attach(new OCEventSink(DIID_PlvTestControlEvents));
    LvComPtr<IDispatch> Events;
    // The sink answers to the event interface id its constructor was given, and the result is used
    // as an IDispatch, since events arrive through Invoke.
    EXPECT_EQ(Sink->QueryInterface(DIID_PlvTestControlEvents, Events.PutVoid()), S_OK);
    DISPPARAMS None = {NULL, NULL, 0, 0};
    EXPECT_EQ(Events->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), E_NOTIMPL);
    EXPECT_EQ(Sink->QueryInterface(IID_IOleWindow, Other.PutVoid()), E_NOINTERFACE);
}

}  // namespace
