// The Internet-settings library's cookie jar and options, kept for the
// user in his registry, and the calls that are not there yet.
#include "wininet/cookiejar.h"
#include "wininet/wininet.h"

#include "nt/nttest.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class WinInetTest : public PlvRootTest {
protected:
    // The cookie line of a URL, or "(none)" / "(error N)".
    static std::u16string Cookies(const WCHAR* Url, const WCHAR* Name = nullptr)
    {
        WCHAR Line[512];
        DWORD Size = 512;
        if (InternetGetCookieW(Url, Name, Line, &Size)) {
            EXPECT_EQ(Size, std::u16string(Line).size());
            return Line;
        }
        DWORD Error = GetLastError();
        if (Error == ERROR_NO_MORE_ITEMS)
            return u"(none)";
        std::string Text = "(error " + std::to_string(Error) + ")";
        return std::u16string(Text.begin(), Text.end());
    }
};

TEST_F(WinInetTest, CookiesByHostPathAndDomain)
{
    struct Set {
        const WCHAR* Url;
        const WCHAR* Name;
        const WCHAR* Data;
        BOOL Result;
    } Sets[] = {
        {u"http://lv.example.com/lv/app/page", u"VelinUser", u"42", TRUE},
        {u"http://lv.example.com/lv/app/page", NULL, u"Theme=dark; path=/", TRUE},
        {u"http://LV.example.com:8480/other", NULL, u"Lang=de; domain=example.com; path=/", TRUE},
        {u"http://lv.example.com/lv/app/x", NULL, u"VelinUser=43", TRUE},
        // A domain the host does not lie in, a bare top-level domain, no URL.
        {u"http://lv.example.com/", NULL, u"Evil=1; domain=other.com", FALSE},
        {u"http://lv.example.com/", NULL, u"Evil=1; domain=.com", FALSE},
        {u"lv.example.com/", NULL, u"Evil=1", FALSE},
        {u"http://lv.example.com/", NULL, u"=novalue", FALSE},
        // The URL's own host and folder: a host that is a domain, a folder
        // that would write a line of its own into the jar.
        {u"http://.com/", NULL, u"Evil=1", FALSE},
        {u"http://.example.com/", NULL, u"Evil=1", FALSE},
        {u"http://lv.example.com/a\n.example.com\tTRUE\t/\tFALSE\t0\tInjected\t1\n/b", NULL, u"Evil=1", FALSE},
        {u"http://lv.example.com/a\tb/c", NULL, u"Evil=1", FALSE},
    };
    for (const Set& S : Sets)
        EXPECT_EQ(InternetSetCookieW(S.Url, S.Name, S.Data), S.Result) << &S - Sets;
    struct Get {
        const WCHAR* Url;
        const WCHAR* Name;
        const char16_t* Line;
    } Gets[] = {
        // The path of the page's folder first, the later value of one name.
        {u"http://lv.example.com/lv/app/doc?x=1", NULL, u"VelinUser=43; Theme=dark; Lang=de"},
        {u"https://lv.example.com:443/lv/app", NULL, u"VelinUser=43; Theme=dark; Lang=de"},
        {u"http://lv.example.com/lv/apple", NULL, u"Theme=dark; Lang=de"},
        {u"http://www.example.com/", NULL, u"Lang=de"},
        {u"http://example.com/", NULL, u"Lang=de"},
        {u"http://badexample.com/", NULL, u"(none)"},
        {u"http://other.com/", NULL, u"(none)"},
        {u"http://lv.example.com/lv/app/doc", u"Theme", u"Theme=dark"},
        {u"nothing", NULL, u"(error 12005)"},
    };
    for (const Get& G : Gets)
        EXPECT_EQ(Cookies(G.Url, G.Name), G.Line) << &G - Gets;

    // Too small a buffer or none: the size that "Theme=dark; Lang=de" needs.
    WCHAR Short[4];
    DWORD Size = 4;
    EXPECT_FALSE(InternetGetCookieW(u"http://lv.example.com/", NULL, Short, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Size, 20u);
    Size = 0;
    EXPECT_FALSE(InternetGetCookieW(u"http://lv.example.com/", NULL, NULL, &Size));
    EXPECT_EQ(Size, 20u);
}

TEST_F(WinInetTest, ExpiryRemovesAndSessionCookiesStayWithTheirProcess)
{
    const WCHAR Url[] = u"http://lv.example.com/";
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Keep=1; expires=Fri, 31 Dec 2099 23:59:59 GMT"));
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Short=1; max-age=60"));
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Session=1"));
    EXPECT_EQ(Cookies(Url), u"Keep=1; Short=1; Session=1");
    // An expiry already past removes the cookie; so does max-age 0.
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Keep=2; expires=Thu, 01-Jan-70 00:00:01 GMT"));
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Session=0; max-age=0"));
    EXPECT_EQ(Cookies(Url), u"Short=1");
    NtTest_AdvanceClock(61LL * 10000000);
    EXPECT_EQ(Cookies(Url), u"(none)");
    // An age beyond what 64 bits add to now lasts instead of wrapping
    // into the past.
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Lasting=1; max-age=9223372036854775807"));
    NtTest_AdvanceClock(3600LL * 10000000);
    EXPECT_EQ(Cookies(Url), u"Lasting=1");
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Lasting=0; max-age=-9223372036854775808"));
    EXPECT_EQ(Cookies(Url), u"(none)");

    // Another process's session cookie is not this one's; its persistent
    // cookies are the user's. The jar is the user's alone.
    std::string Jar = CookieJar_Path();
    struct stat Info;
    ASSERT_EQ(stat(Jar.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    {
        std::ofstream Out(Jar, std::ios::app);
        Out << "lv.example.com\tFALSE\t/\tFALSE\t4102444800\tShared\ty\n";
        Out << "# Process " << getppid() << "\n";
        Out << "lv.example.com\tFALSE\t/\tFALSE\t0\tForeign\tx\n";
    }
    EXPECT_EQ(Cookies(Url), u"Shared=y");
    // A write keeps the other process's section while that process lives.
    EXPECT_TRUE(InternetSetCookieW(Url, NULL, u"Mine=1"));
    EXPECT_NE(PlvTest_ReadFile(Jar).find("\tForeign\tx\n"), std::string::npos);
    EXPECT_EQ(Cookies(Url), u"Shared=y; Mine=1");
}

TEST_F(WinInetTest, SecureCookiesOnlyOverHttpsAndTheJarAsCurlWritesIt)
{
    EXPECT_TRUE(InternetSetCookieW(u"https://lv.example.com/", NULL, u"Token=s; secure; path=/"));
    EXPECT_TRUE(InternetSetCookieW(u"https://lv.example.com/", NULL, u"Plain=p; httponly"));
    EXPECT_EQ(Cookies(u"http://lv.example.com/x"), u"Plain=p");
    EXPECT_EQ(Cookies(u"https://lv.example.com/x"), u"Token=s; Plain=p");
    // A value cannot carry a field of its own into the file.
    EXPECT_FALSE(InternetSetCookieW(u"https://lv.example.com/", u"Odd", u"a\tb"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Lines as curl writes them: a domain cookie by its flag alone, an
    // HttpOnly one with its prefix.
    {
        std::ofstream Out(CookieJar_Path(), std::ios::app);
        Out << "example.com\tTRUE\t/\tFALSE\t4102444800\tWide\tw\n";
        Out << "#HttpOnly_www.example.com\tFALSE\t/\tFALSE\t4102444800\tHidden\th\n";
    }
    EXPECT_EQ(Cookies(u"http://www.example.com/"), u"Wide=w; Hidden=h");
    std::u16string Line;
    EXPECT_EQ(CookieJar_Get(u"http://www.example.com/", u"", CookieJar_Caller::Document, Line),
              (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(Line, u"Wide=w");
    // A page can neither set nor replace an HttpOnly cookie.
    EXPECT_EQ(CookieJar_Set(u"http://www.example.com/", u"Hidden=x", CookieJar_Caller::Document),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CookieJar_Set(u"http://www.example.com/", u"New=1; httponly", CookieJar_Caller::Document),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Cookies(u"http://www.example.com/"), u"Wide=w; Hidden=h");
}

TEST_F(WinInetTest, OptionsOfTheUserAndTheCallsNotThereYet)
{
    DWORD Timeout = 30000;
    EXPECT_TRUE(InternetSetOptionW(NULL, 6, &Timeout, sizeof Timeout));
    DWORD Read = 0, Size = sizeof Read;
    EXPECT_TRUE(InternetQueryOptionW(NULL, 6, &Read, &Size));
    EXPECT_EQ(Read, 30000u);
    EXPECT_EQ(Size, 4u);
    BYTE Short[2];
    Size = 2;
    EXPECT_FALSE(InternetQueryOptionW(NULL, 6, Short, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Size, 4u);
    Size = 4;
    EXPECT_FALSE(InternetQueryOptionW(NULL, 7, &Read, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INVALID_OPTION);
    EXPECT_FALSE(InternetSetOptionW((HINTERNET)0x10, 6, &Timeout, sizeof Timeout));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    // The proxy option keeps its texts; unset, it says "direct".
    BYTE Proxy[256];
    Size = sizeof Proxy;
    ASSERT_TRUE(InternetQueryOptionW(NULL, INTERNET_OPTION_PROXY, Proxy, &Size));
    EXPECT_EQ(((INTERNET_PROXY_INFO*)Proxy)->dwAccessType, (DWORD)INTERNET_OPEN_TYPE_DIRECT);
    {
        WCHAR List[] = u"127.0.0.1:3128", Bypass[] = u"<local>";
        INTERNET_PROXY_INFO Set = {INTERNET_OPEN_TYPE_PROXY, List, Bypass};
        ASSERT_TRUE(InternetSetOptionW(NULL, INTERNET_OPTION_PROXY, &Set, sizeof Set));
        List[0] = u'X';
    }
    EXPECT_TRUE(InternetSetOptionW(NULL, INTERNET_OPTION_SETTINGS_CHANGED, NULL, 0));
    Size = sizeof(INTERNET_PROXY_INFO);
    EXPECT_FALSE(InternetQueryOptionW(NULL, INTERNET_OPTION_PROXY, Proxy, &Size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Size, sizeof(INTERNET_PROXY_INFO) + sizeof u"127.0.0.1:3128" + sizeof u"<local>");
    ASSERT_TRUE(InternetQueryOptionW(NULL, INTERNET_OPTION_PROXY, Proxy, &Size));
    const auto* Read38 = (const INTERNET_PROXY_INFO*)Proxy;
    EXPECT_EQ(Read38->dwAccessType, (DWORD)INTERNET_OPEN_TYPE_PROXY);
    EXPECT_EQ(std::u16string(Read38->lpszProxy), u"127.0.0.1:3128");
    EXPECT_EQ(std::u16string(Read38->lpszProxyBypass), u"<local>");

    SetLastError(0);
    EXPECT_EQ(InternetOpenW(u"agent", 0, NULL, NULL, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    SetLastError(0);
    EXPECT_FALSE(InternetAutodial(0, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
