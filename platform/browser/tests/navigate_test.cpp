// The browser walks a redirect chain hop by hop, each hop with its events;
// cookies go back only to the host that set them (never a Secure one over
// http), in the one jar that curl reads too; a page's script never runs.
#include "browserfixture.h"

#include "wininet/cookiejar.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

class NavigateTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        if (!PlvNginx::Installed()) {
            if (PlvTest_InCi())
                FAIL() << "nginx is missing";
            GTEST_SKIP() << "nginx is missing";
        }
        m_foreignPort = PlvTest_FreePort();
        std::ostringstream Lines;
        Lines << "    location = /hop1 { return 302 /hop2; }\n"
              << "    location = /tofile { add_header Location \"file:///C:/Windows/win.ini\" always; return 302; }\n"
              << "    location ~ ^/loop([0-9]+)$ { return 302 /loop$1x; }\n"
              << "    location ~ ^/loop([0-9x]+)$ { return 302 /loop$1x; }\n"
              << "    location = /hop2 { return 302 /page.html; }\n"
              << "    location = /cookie { default_type text/html;\n"
              << "      add_header Set-Cookie \"Sess=abc; Path=/\";\n"
              << "      add_header Set-Cookie \"Keep=1; Path=/; Max-Age=3600\";\n"
              << "      add_header Set-Cookie \"Sec=s; Path=/; Secure\";\n"
              << "      add_header Set-Cookie \"Hidden=h; Path=/; HttpOnly\";\n"
              << "      return 200 \"<html><head><title>Cookies</title></head><body>set</body></html>\"; }\n"
              << EchoLocation()
              << "  }\n"
              // The foreign host: another address and port, its own block.
              << "  server {\n"
              << "    listen 127.0.0.2:" << m_foreignPort << ";\n"
              << EchoLocation();
        m_nginx.AddServerLines(Lines.str());
        ASSERT_TRUE(m_nginx.Start(Root() + "/nginx"));
        std::ofstream(m_nginx.Folder() + "/page.html")
            << "<html><head><title>End of the chain</title></head><body><p id=\"t\">arrived</p></body></html>";
        std::ofstream(m_nginx.Folder() + "/script.html")
            << "<html><head><title>Script</title><meta http-equiv=\"Set-Cookie\" content=\"Meta=1; path=/\">"
               "<script>document.cookie = \"Evil=1; path=/\";</script></head>"
               "<body onload=\"document.cookie='Load=1'\"><p id=\"t\">quiet</p></body></html>";
    }
    // A page that shows the Cookie line it was sent.
    static std::string EchoLocation()
    {
        return "    location = /echo { default_type text/html;\n"
               "      return 200 \"<html><body><p id=\\\"c\\\">[$http_cookie]</p></body></html>\"; }\n";
    }
    std::string Url(const std::string& Path) const { return m_nginx.Url() + Path; }
    std::string ForeignUrl(const std::string& Path) const
    {
        return "http://127.0.0.2:" + std::to_string(m_foreignPort) + "/" + Path;
    }
    // The requests nginx answered, as their request lines. nginx logs a
    // request after its answer went out, so the log is read again, for a
    // few seconds at most, until it holds the number expected.
    std::vector<std::string> Requested(size_t expected = 0) const
    {
        std::vector<std::string> Lines = m_nginx.AccessLines();
        for (int Tries = 0; Lines.size() < expected && Tries < 100; Tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Lines = m_nginx.AccessLines();
        }
        std::vector<std::string> Out;
        for (const std::string& Line : Lines) {
            size_t Start = Line.find('"'), End = Line.rfind('"');
            Out.push_back(Line.substr(Start + 1, End - Start - 1));
        }
        return Out;
    }

    PlvNginx m_nginx;
    int m_foreignPort = 0;
};

TEST_F(NavigateTest, RedirectChainFiresOneEventPairPerHopInOrder)
{
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents), 0u);
    ASSERT_EQ(Go(m_browser, Url("hop1")), S_OK);
    std::vector<std::string> Expected = {
        "250 " + Url("hop1"), "100 " + Url("hop1"), "252 " + Url("hop1"), "101 " + Url("hop1"),
        "250 " + Url("hop2"), "100 " + Url("hop2"), "252 " + Url("hop2"), "101 " + Url("hop2"),
        "250 " + Url("page.html"), "100 " + Url("page.html"), "252 " + Url("page.html"), "101 " + Url("page.html"),
        "259 " + Url("page.html"),
    };
    EXPECT_EQ(Sink.Events, Expected);
    BSTR Location = nullptr;
    ASSERT_EQ(m_browser->get_LocationURL(&Location), S_OK);
    EXPECT_EQ(Narrow(Location), Url("page.html"));
    SysFreeString(Location);
    LONG State = 0;
    VARIANT_BOOL Busy = VARIANT_TRUE;
    EXPECT_EQ(m_browser->get_ReadyState(&State), S_OK);
    EXPECT_EQ(State, READYSTATE_COMPLETE);
    EXPECT_EQ(m_browser->get_Busy(&Busy), S_OK);
    EXPECT_EQ(Busy, VARIANT_FALSE);
    EXPECT_EQ(TextOfId(m_browser, u"t"), "arrived");
    EXPECT_EQ(Requested(3), (std::vector<std::string>{"GET /hop1 HTTP/1.1", "GET /hop2 HTTP/1.1",
                                                       "GET /page.html HTTP/1.1"}));
}

TEST_F(NavigateTest, ACancelAtTheSecondHopStopsThere)
{
    ASSERT_EQ(Go(m_browser, Url("page.html")), S_OK);
    EventLog Sink;
    Sink.CancelBefore = [](int Count, const std::string&) { return Count == 2; };
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    ASSERT_EQ(Go(m_browser, Url("hop1")), S_OK);
    EXPECT_EQ(Sink.Events,
              (std::vector<std::string>{"250 " + Url("hop1"), "252 " + Url("hop1"), "250 " + Url("hop2")}));
    // The cancelled hop was never asked for, and the page shown stays.
    std::vector<std::string> Lines = Requested();
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "GET /hop2 HTTP/1.1"), 0);
    BSTR Location = nullptr;
    m_browser->get_LocationURL(&Location);
    EXPECT_EQ(Narrow(Location), Url("page.html"));
    SysFreeString(Location);
}

TEST_F(NavigateTest, CookiesGoBackToTheirHostAloneAndCurlReadsTheJar)
{
    ASSERT_EQ(Go(m_browser, Url("cookie")), S_OK);
    ASSERT_EQ(Go(m_browser, Url("echo")), S_OK);
    // Over http the Secure cookie stays home; the others come back.
    EXPECT_EQ(TextOfId(m_browser, u"c"), "[Keep=1; Sess=abc; Hidden=h]");
    // The page itself sees no HttpOnly cookie.
    IHTMLDocument2* Doc = DocumentOf(m_browser);
    ASSERT_NE(Doc, nullptr);
    BSTR Cookie = nullptr;
    ASSERT_EQ(Doc->get_cookie(&Cookie), S_OK);
    EXPECT_EQ(Narrow(Cookie), "Keep=1; Sess=abc");
    SysFreeString(Cookie);
    // What the page puts is its own origin's; another domain is refused.
    for (const WCHAR* Put : {u"Put=1; path=/", u"Elsewhere=1; domain=example.com; path=/", u"Hidden=overwritten"}) {
        BSTR Line = SysAllocString(Put);
        EXPECT_EQ(Doc->put_cookie(Line), S_OK);
        SysFreeString(Line);
    }
    Doc->Release();
    ASSERT_EQ(Go(m_browser, Url("echo")), S_OK);
    EXPECT_EQ(TextOfId(m_browser, u"c"), "[Keep=1; Sess=abc; Hidden=h; Put=1]");

    // Another host and port gets none of them.
    ASSERT_EQ(Go(m_browser, ForeignUrl("echo")), S_OK);
    EXPECT_EQ(TextOfId(m_browser, u"c"), "[]");

    // curl sends what the jar holds for the host (it counts loopback as a
    // secure origin, so the Secure one goes too).
    int Status = 0;
    std::string Page = PlvTest_RunProgram({"/usr/bin/curl", "-s", "-b", CookieJar_Path(), Url("echo")}, &Status);
    EXPECT_EQ(Status, 0);
    size_t Start = Page.find('['), End = Page.find(']');
    ASSERT_NE(Start, std::string::npos);
    std::string Sent = Page.substr(Start + 1, End - Start - 1);
    for (const char* Cookie : {"Keep=1", "Sess=abc", "Hidden=h", "Sec=s"})
        EXPECT_NE(Sent.find(Cookie), std::string::npos) << Sent;
    Page = PlvTest_RunProgram({"/usr/bin/curl", "-s", "-b", CookieJar_Path(), ForeignUrl("echo")}, &Status);
    EXPECT_NE(Page.find("[]"), std::string::npos) << Page;
}

TEST_F(NavigateTest, APageWhoseScriptWouldSetACookieLeavesTheJarUnchanged)
{
    ASSERT_EQ(Go(m_browser, Url("cookie")), S_OK);
    std::string Before = PlvTest_ReadFile(CookieJar_Path());
    ASSERT_EQ(Go(m_browser, Url("script.html")), S_OK);
    EXPECT_EQ(TextOfId(m_browser, u"t"), "quiet");
    EXPECT_EQ(PlvTest_ReadFile(CookieJar_Path()), Before);
    ASSERT_EQ(Go(m_browser, Url("echo")), S_OK);
    EXPECT_EQ(TextOfId(m_browser, u"c"), "[Keep=1; Sess=abc; Hidden=h]");
}

TEST_F(NavigateTest, UnreachableAndMissingPagesReportNavigateError)
{
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    ASSERT_EQ(Go(m_browser, Url("missing.html")), S_OK);
    ASSERT_EQ(Go(m_browser, "ftp://127.0.0.1/file"), S_OK);
    ASSERT_EQ(Go(m_browser, Url("tofile")), S_OK);
    const std::string Redirect = " status " + std::to_string((LONG)0x800C0014);
    EXPECT_EQ(Sink.Of(271), (std::vector<std::string>{"271 " + Url("missing.html") + " status 404",
                                                      "271 ftp://127.0.0.1/file status " +
                                                          std::to_string((LONG)0x800C000D),
                                                      "271 " + Url("tofile") + Redirect}));
    // Twenty hops are followed, the next one is not.
    Sink.Events.clear();
    ASSERT_EQ(Go(m_browser, Url("loop1")), S_OK);
    EXPECT_EQ(Sink.Of(250).size(), 21u);
    EXPECT_EQ(Sink.Of(252).size(), 20u);
    EXPECT_EQ(Sink.Of(271), (std::vector<std::string>{"271 " + Url("loop1" + std::string(20, 'x')) + Redirect}));
    EXPECT_EQ(Sink.Of(259).size(), 0u);
}

}  // namespace
