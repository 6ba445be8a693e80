// The browser object's form dialog over the emulated server: the server's
// address visited first with the session's cookies, then the routing page;
// what the user's cancel makes of a normal page and of the server's error
// page; Enter never ends it; the placement kept per server; the picture of
// the dialog with its page.
#include "servermap/formdlg.h"

#include "browsertest.h"
#include "itemcat.h"
#include "support/axhost.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <algorithm>
#include <string>

namespace {

class FormDlgTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ieframe.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(m_server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json",
                                                      "--guest"}));
        std::string Base = "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/";
        m_base.assign(Base.begin(), Base.end());
        m_browser.Attach(new CBrowser);
        m_browser->LumavaultAddress.Assign(m_base.c_str());
        m_browser->Cookie.Assign(u"PlvForm=7");
    }
    void TearDown() override
    {
        m_browser.Reset();
        m_server.Stop();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    std::u16string Routing(const WCHAR* documents)
    {
        return m_base + u"lvweb/routing/wizard_p1.jsp?documents=" + documents;
    }
    static LvComPtr<IWebBrowser2> BrowserOf(Win32TestDialog& D)
    {
        LvComPtr<IWebBrowser2> Browser;
        EXPECT_EQ(AxHost_QueryControl(D.Control(FormBrowserControl), IID_IWebBrowser2, Browser.PutVoid()), S_OK);
        return Browser;
    }
    static std::u16string Location(Win32TestDialog& D)
    {
        LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
        LvBstr Url;
        if (Browser)
            Browser->get_LocationURL(Url.Put());
        return Url.Get() != NULL ? Url.Get() : u"";
    }
    // The requests the server logged for the path, with their header lines.
    std::vector<std::string> Requests(const std::string& path)
    {
        std::vector<std::string> Out;
        for (const std::string& Line : m_server.LogLines())
            if (Line.find(" " + path) != std::string::npos)
                Out.push_back(Line);
        return Out;
    }

    PlvEmulatedServer m_server;
    std::u16string m_base;
    LvComPtr<CBrowser> m_browser;
};

// The server's address first, with the session's cookie written for it,
// then the page: cancelling a normal page gives -1. Enter does not end it.
TEST_F(FormDlgTest, TheServerIsVisitedBeforeThePageAndCancelEndsIt)
{
    std::u16string Page = Routing(u"Document-20%26Document-21");
    std::string Faults = "not shown";
    bool EndedByEnter = true;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            EXPECT_EQ(Location(D), Page);
            D.Key(VK_RETURN);
            EndedByEnter = D.Ended();
            Faults = PlvTest_PictureFaults(D, Root() + "/routing-form.html");
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            auto Write = (PlvBrowser_WriteSnapshotProc)(void*)GetProcAddress(GetModuleHandleW(u"ieframe.dll"),
                                                                             PLVBROWSER_WRITESNAPSHOT);
            ASSERT_NE(Write, nullptr);
            std::string Path = Root() + "/routing-page.html";
            std::u16string WidePath(Path.begin(), Path.end());
            EXPECT_EQ(Write(Browser.Get(), WidePath.c_str(), 640, 480), S_OK);
            int Status = -1;
            std::string Report =
                PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Path}, &Status);
            EXPECT_EQ(Status, 0) << Report;
            D.Close();
        },
        u"Lumavault Drive");
    LONG Status = 12345;
    EXPECT_EQ(m_browser->RunFormDialog(Page.c_str(), &Status), S_OK);
    EXPECT_EQ(Status, -1);
    EXPECT_FALSE(EndedByEnter);
    EXPECT_EQ(Faults, "");

    std::vector<std::string> Home = Requests("/ HTTP/1.1");
    ASSERT_EQ(Home.size(), 1u) << "the server's address, once";
    std::vector<std::string> Wizard = Requests("/lvweb/routing/wizard_p1.jsp");
    ASSERT_EQ(Wizard.size(), 1u);
    EXPECT_NE(Wizard[0].find("PlvForm=7"), std::string::npos) << Wizard[0];
}

// Cancelling the server's error page tells the caller the page failed (5).
TEST_F(FormDlgTest, CancellingTheServersErrorPageReportsIt)
{
    std::u16string Page = Routing(u"Document-999");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            EXPECT_EQ(Location(D), Page);
            D.Close();
        },
        u"Lumavault Drive");
    LONG Status = 12345;
    EXPECT_EQ(m_browser->RunFormDialog(Page.c_str(), &Status), S_OK);
    EXPECT_EQ(Status, CFormDlg::NavigationFailed);
}

// A page that closes its own window ends the dialog; the caller hears the
// page did not finish (5), and the browser stays (the close is cancelled).
TEST_F(FormDlgTest, APageThatClosesItsWindowEndsTheDialog)
{
    std::u16string Page = Routing(u"Document-20");
    bool Ended = false;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IWebBrowser2> Browser = BrowserOf(D);
            LvComPtr<IDispatch> Made;
            LvComPtr<IHTMLDocument2> Doc;
            LvComPtr<IDispatch> WindowDisp;
            LvComPtr<IHTMLWindow2> Window;
            ASSERT_EQ(Browser->get_Document(Made.Put()), S_OK);
            ASSERT_EQ(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid()), S_OK);
            ASSERT_EQ(Doc->get_parentWindow(WindowDisp.Put()), S_OK);
            ASSERT_EQ(WindowDisp->QueryInterface(IID_IHTMLWindow2, Window.PutVoid()), S_OK);
            EXPECT_EQ(Window->close(), S_OK);
            D.Settle();
            Ended = D.Ended();
            VARIANT_BOOL Busy = VARIANT_TRUE;
            EXPECT_EQ(Browser->get_Busy(&Busy), S_OK) << "the browser did not quit";
        },
        u"Lumavault Drive");
    LONG Status = 12345;
    EXPECT_EQ(m_browser->RunFormDialog(Page.c_str(), &Status), S_OK);
    EXPECT_TRUE(Ended);
    EXPECT_EQ(Status, CFormDlg::NavigationFailed);
}

// Routing pages of item objects run in the form dialog: one document's
// wizard link, several documents on one wizard page joined by "%26"; an
// item of another map is refused.
TEST_F(FormDlgTest, RoutingPagesOfItemObjects)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    m_browser->InstanceId = 7;
    auto NewDocument = [](LONG handle, LONG map) {
        LvComPtr<IItemObj> Item;
        EXPECT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        Item->put_TypeNum(3);
        Item->put_BaseTypeNum(3);
        Item->put_HandleNum(handle);
        Item->put_LVServerMapId(map);
        return Item;
    };
    auto Shown = [&](IDispatch* object, LONG* status) {
        std::u16string Page;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Settle();
                Page = Location(D);
                D.Close();
            },
            u"Lumavault Drive");
        EXPECT_EQ(m_browser->ViewLVObject(object, status), S_OK);
        return Page;
    };
    m_browser->Options = BrowserRoutingForm | 0x1000;
    LvComPtr<IItemObj> One = NewDocument(20, 0);
    LONG Status = 0;
    EXPECT_EQ(Shown(One.Get(), &Status), m_base + u"lvweb/routing/routing_wizard_link.jsp?documents=Document-20");
    EXPECT_EQ(Status, -1);

    LvComPtr<IEnumObj> List;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, List.PutVoid()), S_OK);
    for (LONG Handle : {20, 21}) {
        LvComPtr<IItemObj> Item = NewDocument(Handle, 7);
        VARIANT None;
        VariantInit(&None);
        LvComPtr<IDispatch> Attached;
        ASSERT_EQ(List->Attach2(Item.Get(), None, Attached.Put()), S_OK);
    }
    EXPECT_EQ(Shown(List.Get(), &Status), m_base + u"lvweb/routing/wizard_p1.jsp?documents=Document-20%26Document-21");

    LvComPtr<IEnumObj> Mixed;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Mixed.PutVoid()), S_OK);
    LvComPtr<IItemObj> Foreign = NewDocument(22, 8);
    VARIANT None;
    VariantInit(&None);
    LvComPtr<IDispatch> Attached;
    ASSERT_EQ(Mixed->Attach2(Foreign.Get(), None, Attached.Put()), S_OK);
    EXPECT_EQ(m_browser->ViewLVObject(Mixed.Get(), &Status), S_FALSE);
    EXPECT_EQ(Status, BrowserOtherMap);
}

// Without stored values the routing form opens at 40,40 and takes the
// screen's room up to 640 x 680 and a margin; what it had when it closed
// is stored for the next time, per server or for the routing form.
TEST_F(FormDlgTest, ThePlacementIsKept)
{
    m_browser->Options = BrowserRoutingForm;
    RECT Shown = {};
    Win32Test_Play([&](Win32TestDialog& D) {
        GetWindowRect(D.Window(), &Shown);
        D.Close();
    });
    LONG Status = 0;
    EXPECT_EQ(m_browser->RunFormDialog(Routing(u"Document-20").c_str(), &Status), S_OK);
    const LONG Right = std::min<LONG>(GetSystemMetrics(SM_CXSCREEN), 640) + 40;
    const LONG Bottom = std::min<LONG>(GetSystemMetrics(SM_CYSCREEN), 680) + 40;
    LVClientRegistryKey Stored(u"LvOstra\\User\\HTMLDlg\\RoutingForm");
    if (Right < GetSystemMetrics(SM_CXSCREEN) && Bottom < GetSystemMetrics(SM_CYSCREEN)) {
        EXPECT_EQ(Shown.left, 40);
        EXPECT_EQ(Shown.top, 40);
        EXPECT_EQ(Shown.right, Right);
        EXPECT_EQ(Shown.bottom, Bottom);
    }
    EXPECT_EQ((LONG)Stored.QueryDword(u"Left", 0), Shown.left);
    EXPECT_EQ((LONG)Stored.QueryDword(u"Right", 0), Shown.right);
    EXPECT_EQ((LONG)Stored.QueryDword(u"Top", 0), Shown.top);
    EXPECT_EQ((LONG)Stored.QueryDword(u"Bottom", 0), Shown.bottom);

    // A stored right edge beyond the screen moves the window to x = 20,
    // keeping its width.
    LVClientRegistryKey Writer(u"LvOstra\\User\\HTMLDlg\\RoutingForm");
    ASSERT_EQ(Writer.Create(), ERROR_SUCCESS);
    const LONG Screen = GetSystemMetrics(SM_CXSCREEN);
    Writer.SetDword(u"Left", (DWORD)(Screen - 100));
    Writer.SetDword(u"Right", (DWORD)(Screen + 200));
    Writer.SetDword(u"Top", 40);
    Writer.SetDword(u"Bottom", 340);
    Win32Test_Play([&](Win32TestDialog& D) {
        GetWindowRect(D.Window(), &Shown);
        D.Close();
    });
    EXPECT_EQ(m_browser->RunFormDialog(Routing(u"Document-20").c_str(), &Status), S_OK);
    EXPECT_EQ(Shown.left, 20);
    EXPECT_EQ(Shown.right, 320);
}

}  // namespace
