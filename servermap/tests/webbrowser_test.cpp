// The browser window's automation: starting it, a page fetched, form data
// posted with headers, the document and application objects, printing with
// and without the dialog, showing it and quitting it.
#include "servermap/webbrowser.h"

#include "browser.h"
#include "browserfixture.h"
#include "browsertest.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

namespace {

class WebBrowserTest : public BrowserServerTest {
protected:
    WebBrowserTest() : BrowserServerTest("<html><body><p id=\"t\">Hello</p></body></html>") {}
    // The server's log entries of requests for the path.
    std::vector<std::string> Requests(const std::string& path)
    {
        std::vector<std::string> Out;
        for (const std::string& Line : m_server.LogLines())
            if (Line.find(" " + path + " HTTP/1.1") != std::string::npos)
                Out.push_back(Line);
        return Out;
    }
};

TEST_F(WebBrowserTest, PagesArePostedFetchedPrintedShownAndQuit)
{
    CWebBrowser Browser;
    EXPECT_FALSE(Browser.Navigate((m_base + u"page.html").c_str(), u"", ""));
    EXPECT_EQ(Browser.LastResult(), E_UNEXPECTED);
    ASSERT_TRUE(Browser.Create());
    ASSERT_NE(Browser.Browser(), nullptr);

    // Post data goes as the body of a POST, with the headers given.
    EXPECT_TRUE(Browser.Navigate((m_base + u"posted.txt").c_str(), u"X-Origin: map\r\n", "a=1&b=two"));
    EXPECT_EQ(PlvTest_ReadFile(m_server.Folder() + "/posted.txt"), "a=1&b=two");
    std::vector<std::string> Posted = Requests("/posted.txt");
    ASSERT_EQ(Posted.size(), 1u);
    EXPECT_NE(Posted[0].find("\"POST /posted.txt"), std::string::npos) << Posted[0];
    EXPECT_NE(Posted[0].find("X-Origin: map"), std::string::npos) << Posted[0];

    // Empty post data sends no bytes: a GET.
    EXPECT_TRUE(Browser.Navigate((m_base + u"page.html").c_str(), nullptr, ""));
    std::vector<std::string> Fetched = Requests("/page.html");
    ASSERT_EQ(Fetched.size(), 1u);
    EXPECT_NE(Fetched[0].find("\"GET /page.html"), std::string::npos) << Fetched[0];
    LvComPtr<IDispatch> Document, Application;
    Document.Attach(Browser.GetDocument());
    Application.Attach(Browser.GetApplication());
    EXPECT_NE(Document.Get(), nullptr);
    EXPECT_NE(Application.Get(), nullptr);

    HMODULE Module = GetModuleHandleW(u"ieframe.dll");
    ASSERT_NE(Module, nullptr);
    auto Calls = (PlvBrowser_ExecWBCallsProc)(void*)GetProcAddress(Module, PLVBROWSER_EXECWBCALLS);
    ASSERT_NE(Calls, nullptr);
    ULONG Start = Calls(nullptr, 0);
    EXPECT_EQ(Browser.Print(TRUE), S_OK);
    EXPECT_EQ(Browser.Print(FALSE), S_OK);
    std::vector<LONG> Pairs(2 * (Start + 2));
    ASSERT_EQ(Calls(Pairs.data(), Start + 2), Start + 2);
    EXPECT_EQ(std::vector<LONG>(Pairs.begin() + 2 * Start, Pairs.end()), (std::vector<LONG>{6, 1, 6, 2}));

    LvComPtr<IWebBrowser2> Face;
    ASSERT_EQ(Browser.Browser()->QueryInterface(IID_IWebBrowser2, Face.PutVoid()), S_OK);
    VARIANT_BOOL Visible = VARIANT_TRUE;
    EXPECT_EQ(Face->get_Visible(&Visible), S_OK);
    EXPECT_EQ(Visible, VARIANT_FALSE);
    Browser.Show();
    EXPECT_EQ(Browser.LastResult(), S_OK);
    EXPECT_EQ(Face->get_Visible(&Visible), S_OK);
    EXPECT_NE(Visible, VARIANT_FALSE);

    Browser.Quit();
    EXPECT_EQ(Browser.LastResult(), S_OK);
    EXPECT_FALSE(Browser.Navigate((m_base + u"page.html").c_str(), nullptr, ""));
    EXPECT_TRUE(FAILED(Browser.LastResult()));
}

}  // namespace
