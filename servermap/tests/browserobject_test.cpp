// The Browser object: item pages handed to the shell (its records show what
// was opened), the session cookies written into the user's cookie jar for
// the server's own origin only, and the proxy text kept only when applied.
#include "servermap/browserobject.h"

#include "shell/shellrecord.h"
#include "support/variantholder.h"
#include "wininet/wininet.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class BrowserObjectTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        m_browser.Attach(new CBrowser);
        m_browser->LumavaultAddress.Assign(u"http://127.0.0.1:8123/");
        m_browser->Version = 0x30000;
    }
    void TearDown() override
    {
        m_browser.Reset();
        PlvRootTest::TearDown();
    }
    // The targets the shell was asked to open or print since the last call.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> Lines = ShellRecord_Lines("executions"), Out;
        for (size_t i = m_seen; i < Lines.size(); i++) {
            size_t Tab = Lines[i].find('\t');
            size_t Next = Lines[i].find('\t', Tab + 1);
            Out.push_back(Lines[i].substr(0, Tab) + " " + Lines[i].substr(Tab + 1, Next - Tab - 1));
        }
        m_seen = Lines.size();
        return Out;
    }
    static std::string Jar(const WCHAR* url)
    {
        WCHAR Line[512];
        DWORD Size = 512;
        if (!InternetGetCookieW(url, NULL, Line, &Size))
            return "";
        return std::string(Line, Line + wcslen(Line));
    }
    LONG Update(const WCHAR* params, HRESULT expected)
    {
        LvVariant Params;
        if (params != NULL) {
            Params.Get()->vt = VT_BSTR;
            Params.Get()->bstrVal = SysAllocString(params);
        }
        LONG Result = -12345;
        EXPECT_EQ(m_browser->UpdateCookie(params != NULL ? Params.Get() : NULL, &Result), expected);
        return Result;
    }

    LvComPtr<CBrowser> m_browser;
    size_t m_seen = 0;
};

TEST_F(BrowserObjectTest, ItemPagesGoToTheShell)
{
    struct Case {
        const char* What;
        LONG Options, Version, Type, Handle;
        bool Props;
        LONG Status;
        HRESULT Hr;
        const char* Opened;    // "" for nothing
    };
    const std::vector<Case> Cases = {
        {"a document's content", 0, 0x30000, 3, 123, false, 0, S_OK, "open http://127.0.0.1:8123/lvweb/Get/Document-123/"},
        {"its PDF rendition", 0x20000, 0x30000, 3, 123, false, 0, S_OK,
         "open http://127.0.0.1:8123/lvweb/GetRendition/Document-123/pdf"},
        {"its view page", 0x20, 0x30000, 3, 5, false, 0, S_OK, "open http://127.0.0.1:8123/lvweb/View/Document-5"},
        {"printed", (LONG)0x80000000, 0x30000, 3, 123, false, 0, S_OK,
         "print http://127.0.0.1:8123/lvweb/Get/Document-123/"},
        {"a collection's properties, old server", 0, 0x20000, 2, 7, true, 0, S_OK,
         "open http://127.0.0.1:8123/lvcgi/lv.py/ViewProps/Collection-7"},
        // The root's shell has no browser for http: the home page reports
        // the shell's failure (no association), item pages do not.
        {"the home page", 0, 0x30000, 1, 0, false, SE_ERR_NOASSOC, S_OK, "open http://127.0.0.1:8123/lvweb/HomePage"},
        {"the old server's home page", 0, 0x20000, 1, 0, false, SE_ERR_NOASSOC, S_OK, "open http://127.0.0.1:8123/"},
        {"a version root has no page", 0, 0x30000, 4, 9, false, BrowserNoPage, S_FALSE, ""},
        {"a content element has none", 0, 0x30000, 18, 9, false, BrowserNoPage, S_FALSE, ""},
        {"no handle, no page", 0, 0x30000, 2, 0, false, BrowserNoPage, S_FALSE, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        m_browser->Options = C.Options;
        m_browser->Version = C.Version;
        LONG Status = -12345;
        HRESULT Hr = C.Props ? m_browser->ViewProps(C.Type, C.Handle, &Status) : m_browser->View(C.Type, C.Handle, &Status);
        EXPECT_EQ(Hr, C.Hr);
        EXPECT_EQ(Status, C.Status);
        std::vector<std::string> Expected;
        if (C.Opened[0] != 0)
            Expected.push_back(C.Opened);
        EXPECT_EQ(Opened(), Expected);
    }
    m_browser->LumavaultAddress.Reset();
    LONG Status = 0;
    EXPECT_EQ(m_browser->View(3, 1, &Status), S_FALSE);
    EXPECT_EQ(Status, BrowserNoAddress);
}

// The session's cookies go to the paths they name on the server's own
// origin; a target of another host, scheme or port gets none (the jar
// itself keeps cookies by host, so only the other host can be read back).
TEST_F(BrowserObjectTest, SessionCookiesGoOnlyToTheServersOrigin)
{
    m_browser->Cookie.Assign(u"A=1; path=/lvweb; B=2");
    EXPECT_EQ(Update(u"/lvweb/x", S_OK), 0);
    EXPECT_EQ(Jar(u"http://127.0.0.1:8123/lvweb/x"), "A=1; B=2");

    for (const WCHAR* Other : {u"http://other.example:8123/lvweb/", u"https://127.0.0.1:8123/lvweb/",
                               u"http://127.0.0.1:9999/lvweb/", u"http://127.0.0.1/lvweb/"}) {
        EXPECT_EQ(Update(Other, S_FALSE), BrowserOtherSite);
    }
    EXPECT_EQ(Update(u"lvweb/x", S_FALSE), BrowserNoPage);
    EXPECT_EQ(Jar(u"http://other.example:8123/lvweb/x"), "");

    m_browser->Cookie.Assign(u"");
    EXPECT_EQ(Update(NULL, S_FALSE), BrowserNoCookies);
    m_browser->Cookie.Assign(u"C=3");
    m_browser->LumavaultAddress.Assign(u"no address");
    EXPECT_EQ(Update(NULL, S_FALSE), BrowserNotFound);
}

// A Secure cookie keeps its attribute over https and is never written for
// an http address; expired ones are left out.
TEST_F(BrowserObjectTest, SecureCookiesStaySecure)
{
    m_browser->Cookie.Assign(u"S=secret; secure; P=plain; Old=1; max-age=-1");
    EXPECT_EQ(Update(NULL, S_OK), 0);
    EXPECT_EQ(Jar(u"http://127.0.0.1:8123/"), "P=plain");

    m_browser->LumavaultAddress.Assign(u"https://127.0.0.1:8443/");
    EXPECT_EQ(Update(NULL, S_OK), 0);
    EXPECT_EQ(Jar(u"https://127.0.0.1:8443/"), "S=secret; P=plain");
    EXPECT_EQ(Jar(u"http://127.0.0.1:8443/"), "P=plain");
}

// put_Cookie hands the cookies over at once unless the options say not to;
// the proxy text is kept only when it was applied.
TEST_F(BrowserObjectTest, CookieAndProxyProperties)
{
    LvBstr Cookie(u"K=7");
    m_browser->Options = BrowserNoCookieAtPut;
    EXPECT_EQ(m_browser->put_Cookie(Cookie.Get()), S_OK);
    EXPECT_EQ(Jar(u"http://127.0.0.1:8123/"), "");
    m_browser->Options = 0;
    EXPECT_EQ(m_browser->put_Cookie(Cookie.Get()), S_OK);
    EXPECT_EQ(Jar(u"http://127.0.0.1:8123/"), "K=7");

    LvBstr Proxy(u"proxy.example:3128"), Empty(u"");
    EXPECT_EQ(m_browser->put_ProxyAddress(Proxy.Get()), S_OK);
    EXPECT_EQ(m_browser->put_ProxyAddress(Empty.Get()), S_FALSE);
    LvBstr Kept;
    EXPECT_EQ(m_browser->get_ProxyAddress(Kept.Put()), S_OK);
    EXPECT_EQ(std::u16string(Kept.Get()), u"proxy.example:3128");

    LONG Status = 0;
    EXPECT_EQ(m_browser->put_OwnerHwnd(0x1234567), S_FALSE);
    EXPECT_EQ(m_browser->get_OwnerHwnd(&Status), S_OK);
    EXPECT_EQ(Status, 0);
}

}  // namespace
