// The default browser of an address by the user's and the machine's
// associations, and the launcher against the emulated server in the
// platform's browser: the schemes it opens, the session cookie handed to
// the address's own page only, printing, and the wait's Escape and close.
#include "servermap/browserlaunch.h"

#include "browserfixture.h"
#include "browsertest.h"
#include "wininet/cookiejar.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

namespace {

void SetText(HKEY root, const std::u16string& key, const WCHAR* name, const std::u16string& value)
{
    HKEY Key = NULL;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(Key, name, 0, REG_SZ, (const BYTE*)value.c_str(),
                             (DWORD)((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(Key);
}

const std::u16string UserChoices = u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\";

class BrowserLaunchTest : public BrowserServerTest {
protected:
    BrowserLaunchTest() : BrowserServerTest("<html><body><p>Account</p></body></html>") {}
    // Requests whose request line holds the text.
    size_t Requested(const std::string& text)
    {
        size_t Count = 0;
        for (const std::string& Line : m_server.LogLines())
            if (Line.find(text) != std::string::npos)
                Count++;
        return Count;
    }
    static std::u16string Cookies(const std::u16string& url)
    {
        std::u16string Line;
        CookieJar_Get(url, u"", CookieJar_Caller::Http, Line);
        return Line;
    }
    static std::vector<LONG> ExecCalls()
    {
        auto Calls = (PlvBrowser_ExecWBCallsProc)(void*)GetProcAddress(GetModuleHandleW(u"ieframe.dll"),
                                                                       PLVBROWSER_EXECWBCALLS);
        if (Calls == nullptr)
            return {};
        std::vector<LONG> Pairs(2 * Calls(nullptr, 0));
        Calls(Pairs.data(), (ULONG)Pairs.size() / 2);
        return Pairs;
    }

};

TEST_F(BrowserLaunchTest, DefaultBrowserKindReadsTheSchemesAssociation)
{
    // No association at all: other.
    EXPECT_EQ(DefaultBrowserKind(u"http://lv.example.com/"), BrowserOther);
    const struct {
        const char16_t* ProgId;
        int Kind;
    } Cases[] = {
        {u"IE.HTTP", BrowserInternetExplorer},
        {u"ChromeHTML.IE", BrowserInternetExplorer},    // "IE" decides before "CHROME"
        {u"ChromeHTML", BrowserChrome},
        {u"FirefoxURL", BrowserFirefox},
        {u"SafariURL", BrowserSafari},
        {u"OperaStable", BrowserOpera},
        {u"SomeBrowser", BrowserOther},
        {u"C:\\Program Files\\Internet Explorer\\iexplore.exe", BrowserInternetExplorer},
        {u"C:\\Browsers\\chrome.exe", BrowserOther},
        {u"C:\\Browsers\\firefox.EXE -url", BrowserOther},
    };
    for (const auto& Case : Cases) {
        SetText(HKEY_CURRENT_USER, UserChoices + u"http\\UserChoice", u"ProgId", Case.ProgId);
        EXPECT_EQ(DefaultBrowserKind(u"http://lv.example.com/"), Case.Kind) << std::string(Case.ProgId, Case.ProgId + std::char_traits<char16_t>::length(Case.ProgId));
    }
    // "HTTPS" in capitals asks the https association; without a user's
    // choice the machine's open command answers.
    SetText(HKEY_CURRENT_USER, UserChoices + u"https\\UserChoice", u"ProgId", u"FirefoxURL");
    EXPECT_EQ(DefaultBrowserKind(u"HTTPS://lv.example.com/"), BrowserFirefox);
    EXPECT_EQ(DefaultBrowserKind(nullptr), BrowserOther);
    HKEY Choice = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (UserChoices + u"http\\UserChoice").c_str(), 0, KEY_ALL_ACCESS, &Choice),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(Choice, u"ProgId"), ERROR_SUCCESS);
    RegCloseKey(Choice);
    SetText(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command", NULL, u"\"C:\\IE\\IEXPLORE.EXE\" %1");
    EXPECT_EQ(DefaultBrowserKind(u"http://lv.example.com/"), BrowserInternetExplorer);
}

TEST_F(BrowserLaunchTest, OnlyWebAddressesAreOpened)
{
    for (const WCHAR* Url : {(const WCHAR*)nullptr, u"", u"file:///etc/passwd", u"javascript:alert(1)",
                             u"about:blank", u"httpx://127.0.0.1/"})
        EXPECT_EQ(OpenInInternetExplorer(Url, nullptr, nullptr, nullptr, nullptr, NULL, 0), E_INVALIDARG);
    // Without a cookie the page opens at once, with its post data.
    EXPECT_EQ(OpenInInternetExplorer((m_base + u"posted.txt").c_str(), nullptr, u"a=1", nullptr, nullptr, NULL, 0),
              S_OK);
    EXPECT_EQ(PlvTest_ReadFile(m_server.Folder() + "/posted.txt"), "a=1");
    EXPECT_EQ(OpenInInternetExplorer((u"HTTP://127.0.0.1:" + m_port + u"/page.html").c_str(), nullptr, nullptr,
                                     nullptr, nullptr, NULL, 0),
              S_OK);
    EXPECT_EQ(Requested("GET /page.html"), 1u);
}

TEST_F(BrowserLaunchTest, TheSessionCookieGoesToTheAddressesOwnPageWithItsAttributes)
{
    ULONG Before = (ULONG)ExecCalls().size();
    EXPECT_EQ(OpenInInternetExplorer((m_base + u"page.html").c_str(), m_base.c_str(), nullptr, nullptr,
                                     u"LVSession=s3cr3t; secure", NULL, LaunchPrint | LaunchPrintPrompt),
              S_OK);
    // Visited first, then the page.
    EXPECT_EQ(Requested("\"GET / HTTP/1.1"), 1u);
    EXPECT_EQ(Requested("GET /page.html"), 1u);
    // Kept Secure: an https request of the host gets it, a plain one not.
    EXPECT_EQ(Cookies(u"https://127.0.0.1/"), u"LVSession=s3cr3t");
    EXPECT_EQ(Cookies(m_base), u"");
    // Printed with the print dialog.
    std::vector<LONG> Calls = ExecCalls();
    ASSERT_EQ(Calls.size(), Before + 2);
    EXPECT_EQ(Calls[Before], 6);
    EXPECT_EQ(Calls[Before + 1], 1);
}

TEST_F(BrowserLaunchTest, AnAddressThatMerelyContainsTheServerGetsNoCookie)
{
    std::u16string Url = m_base + u"page.html?from=http://lv.example.com/";
    EXPECT_EQ(OpenInInternetExplorer(Url.c_str(), u"http://lv.example.com/", nullptr, nullptr, u"LVSession=x",
                                     NULL, 0),
              S_OK);
    EXPECT_EQ(Requested("GET /page.html"), 1u);
    EXPECT_EQ(Cookies(m_base), u"");
    EXPECT_EQ(Cookies(u"http://lv.example.com/"), u"");
}

TEST_F(BrowserLaunchTest, AnAddressSentOnToAnotherHostGetsNoCookie)
{
    // The address answers with a redirect to the same server under the
    // name localhost: another origin.
    std::u16string Other = u"http://localhost:" + m_port + u"/page.html";
    std::u16string Address = m_base + u"start?plv-fault=status=302;location=" + Other;
    ULONG Before = (ULONG)ExecCalls().size();
    EXPECT_EQ(OpenInInternetExplorer((Address + u"&open=1").c_str(), Address.c_str(), nullptr, nullptr,
                                     u"LVSession=s3cr3t", NULL, LaunchPrint),
              E_ACCESSDENIED);
    // The visit was made and followed; the page itself was not opened nor
    // printed, and no host has the cookie.
    EXPECT_EQ(Requested("GET /start?"), 1u);
    EXPECT_EQ(Requested("GET /page.html"), 1u);
    EXPECT_EQ(Requested("open=1"), 0u);
    EXPECT_EQ(ExecCalls().size(), Before);
    EXPECT_EQ(Cookies(m_base), u"");
    EXPECT_EQ(Cookies(Other), u"");
}

TEST(CIESinkTest, TheWaitEndsOnEscapeAndOnlyBeepsAtAClose)
{
    HWND Window = CreateWindowExW(0, u"STATIC", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    ASSERT_NE(Window, nullptr);
    CIESink* Sink = new CIESink(Window);
    EXPECT_EQ(Sink->State, CIESink::Created);
    // A navigation under way, as Advise leaves it.
    Sink->State = CIESink::Navigating;
    ULONG Beeps = Win32Test_Beeps();
    PostMessageW(Window, WM_CLOSE, 0, 0);
    PostMessageW(Window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(Window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(Sink->WaitForNavigation(), CIESink::Ended);
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 2);
    EXPECT_TRUE(IsWindow(Window));

    // The browser's events move the state.
    for (const auto& Event : {std::pair<DISPID, LONG>{100, CIESink::Navigating}, {101, CIESink::Completed},
                              {103, CIESink::Ended}}) {
        DISPPARAMS None = {};
        EXPECT_EQ(Sink->Invoke(Event.first, IID_NULL, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), S_OK);
        EXPECT_EQ(Sink->State, Event.second);
    }
    DISPPARAMS None = {};
    EXPECT_EQ(Sink->Invoke(102, IID_NULL, 0, DISPATCH_METHOD, &None, NULL, NULL, NULL), DISP_E_MEMBERNOTFOUND);
    Sink->Release();
    DestroyWindow(Window);
}

}  // namespace
