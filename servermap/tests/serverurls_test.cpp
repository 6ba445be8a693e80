// CGI and web URLs of a map's address, with and without the path in it, and
// the BSTR helpers.
#include "servermap/serverurls.h"
#include "support/bstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The builders insert /lvcgi/lv.py or /lvweb only where the address lacks it. What follows an
// existing path is kept, so lv.py/x leads to lv.py/x/login, and a trailing slash is not doubled.
TEST(ServerUrls, CgiAndWebUrlsOfBareAndFullAddresses)
{
    struct Case {
        bool Web;
        const WCHAR* Base;
        const WCHAR* Tail;
        const WCHAR* Url;    // NULL: refused
    } Cases[] = {
        {false, u"http://srv", u"login", u"http://srv/lvcgi/lv.py/login"},
        {false, u"http://srv/", u"login", u"http://srv/lvcgi/lv.py/login"},
        {false, u"http://srv/lvcgi/lv.py", u"login", u"http://srv/lvcgi/lv.py/login"},
        {false, u"http://srv/lvcgi/lv.py/x", u"login", u"http://srv/lvcgi/lv.py/x/login"},
        {false, u"", u"login", NULL},
        {true, u"http://srv", u"View/1", u"http://srv/lvweb/View/1"},
        {true, u"http://srv/", u"View/1", u"http://srv/lvweb/View/1"},
        {true, u"http://srv/lvweb", u"View/1", u"http://srv/lvweb/View/1"},
    };
    for (const Case& C : Cases) {
        // Zeroed, so that a build that fails without writing still leaves a terminated string to
        // compare.
        WCHAR Url[128] = {};
        int Built = C.Web ? BuildWebUrl(C.Base, C.Tail, Url) : BuildCgiUrl(C.Base, C.Tail, Url, 128);
        EXPECT_EQ(Built, C.Url != NULL ? 1 : 0) << std::string(C.Base, C.Base + wcslen(C.Base));
        if (C.Url != NULL) {
            EXPECT_EQ(std::u16string(Url), C.Url);
        }
    }
    // The capacity holds the address, the path, the command and two more.
    std::u16string Base(100, u'a');
    WCHAR Url[200];
    // 100 characters, the 13 of /lvcgi/lv.py/ and 5 of the command make 118; two more reach
    // exactly 120. A sixth is refused although 119 characters and a terminator would fit.
    EXPECT_EQ(BuildCgiUrl(Base.c_str(), u"abcde", Url, 120), 1);
    EXPECT_EQ(BuildCgiUrl(Base.c_str(), u"abcdef", Url, 120), 0);
    std::u16string WebBase(114, u'b');
    // 114 + 7 for /lvweb/ + 6 is 127, or 128 with the terminator. One more is refused although
    // this buffer holds 200.
    EXPECT_EQ(BuildWebUrl(WebBase.c_str(), u"123456", Url), 1);
    EXPECT_EQ(BuildWebUrl(WebBase.c_str(), u"1234567", Url), 0);
}

TEST(ServerUrls, BstrHelpers)
{
    LvBstr Text(u"old");
    ASSERT_EQ(BStrFormat(&Text.Bstr, u"%s-%d", u"map", 42), 1);
    EXPECT_EQ(std::u16string(Text.Get()), u"map-42");
    EXPECT_EQ(SysStringLen(Text.Get()), 6u);
    EXPECT_TRUE(BStrPrepend(&Text.Bstr, u"the "));
    EXPECT_EQ(std::u16string(Text.Get()), u"the map-42");
    EXPECT_TRUE(BStrPrepend(&Text.Bstr, NULL));
    EXPECT_EQ(std::u16string(Text.Get()), u"the map-42");
    ASSERT_EQ(BStrAllocate(&Text.Bstr, 5), 1);
    // The length comes from the BSTR's prefix, not from a scan for the terminator, so it is 5
    // although the first character is zero.
    EXPECT_EQ(SysStringLen(Text.Get()), 5u);
    EXPECT_EQ(Text.Get()[0], 0);
    LvBstr None;
    // BStrOrEmpty takes the address because it puts an empty BSTR where there was none.
    EXPECT_EQ(std::u16string(BStrOrEmpty(None.Put())), u"");
    EXPECT_NE(None.Get(), (BSTR)NULL);
    EXPECT_EQ(IsEmptyText(NULL), 1);
    EXPECT_EQ(IsEmptyText(u""), 1);
    EXPECT_EQ(IsEmptyText(u"x"), 0);
    WString Target(u"ab");
    EXPECT_EQ(WStringAppendAnsi(Target, "cd"), 1);
    EXPECT_EQ(std::u16string(Target.GetText()), u"abcd");
}

}  // namespace
