// The Internet-settings library's cookie jar and options, kept for the
// user in his registry, and the calls that are not there yet.
#include "wininet/wininet.h"

#include "nt/nttest.h"

#include "testing/plvtest.h"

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

    // Another process's session cookie is not this one's; its persistent
    // cookies are the user's.
    HKEY Jar;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cookies",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Jar, nullptr),
              ERROR_SUCCESS);
    std::string Other = "0\t" + std::to_string(GetCurrentProcessId() + 1) + "\tx";
    std::u16string OtherData(Other.begin(), Other.end());
    std::u16string Persistent = u"4102444800\t1\ty";
    RegSetValueExW(Jar, u"lv.example.com\t/\tForeign", 0, REG_SZ, (const BYTE*)OtherData.c_str(),
                   (DWORD)((OtherData.size() + 1) * 2));
    RegSetValueExW(Jar, u"lv.example.com\t/\tShared", 0, REG_SZ, (const BYTE*)Persistent.c_str(),
                   (DWORD)((Persistent.size() + 1) * 2));
    RegCloseKey(Jar);
    EXPECT_EQ(Cookies(Url), u"Shared=y");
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

    SetLastError(0);
    EXPECT_EQ(InternetOpenW(u"agent", 0, NULL, NULL, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    SetLastError(0);
    EXPECT_FALSE(InternetGetConnectedState(&Size, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    DWORD_PTR Connection = 0;
    EXPECT_EQ(InternetDialW(NULL, NULL, 0, &Connection, 0), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(InternetHangUp(0, 0), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
