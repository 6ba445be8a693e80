// Session cookie texts as the browser object reads them: the attributes
// that follow a cookie, the comma rule, expiry by max-age before the date,
// and which hosts and paths a cookie belongs to.
#include "support/httpcookie.h"

#include <gtest/gtest.h>

namespace {

// A name that is an attribute belongs to the cookie before it and is not counted as a cookie. An
// empty path accepts any path asked for here, while "/lvweb" accepts what begins with it.
TEST(HttpCookieTest, AttributesFollowTheirCookieAndACommaValueTakesTheLastPart)
{
    HttpCookieList List("A=1; path=/lvweb; B=2");
    ASSERT_EQ(List.GetCount(), 2);
    HttpCookie* A = List.FindByName("A");
    HttpCookie* B = List.FindByName("B");
    ASSERT_TRUE(A != NULL && B != NULL);
    EXPECT_EQ(A->Path, "/lvweb");
    EXPECT_EQ(B->Path, "");
    EXPECT_TRUE(A->MatchesPath("/lvweb/View/x"));
    EXPECT_FALSE(A->MatchesPath("/other"));
    EXPECT_TRUE(B->MatchesPath("/other"));

    // After a comma value the following "path" is no longer taken as an attribute, so it becomes a
    // cookie of its own and A has no path.
    HttpCookieList Comma("A=1,2; path=/x");
    ASSERT_EQ(Comma.GetCount(), 2);
    ASSERT_TRUE(Comma.FindByName("A") != NULL);
    EXPECT_EQ(Comma.FindByName("A")->Value, "2");
    EXPECT_EQ(Comma.FindByName("A")->Path, "");
    ASSERT_TRUE(Comma.FindByName("path") != NULL);
    EXPECT_EQ(Comma.FindByName("path")->Value, "/x");
}

// In the second row the date is long past, but an hour of max-age keeps the cookie. A date that
// cannot be read does not expire it.
TEST(HttpCookieTest, MaxAgeDecidesBeforeTheDate)
{
    struct Case {
        const char* Text;
        bool Expired;
    };
    for (const Case& C : {Case{"A=1; max-age=-1", true},
                          Case{"A=1; expires=Thu, 01 Jan 1998 00:00:00 GMT; max-age=3600", false},
                          Case{"A=1; expires=Thu, 01 Jan 1998 00:00:00 GMT", true},
                          Case{"A=1; expires=not a date at all, really", false}, Case{"A=1", false}}) {
        HttpCookieList List(C.Text);
        ASSERT_EQ(List.GetCount(), 1) << C.Text;
        EXPECT_EQ(List.FindByName("A")->IsExpired() != FALSE, C.Expired) << C.Text;
    }
}

// The host must be longer than a plain domain: ".example.com" has 12 characters and "example.com"
// 11, so the bare host fails. A star stands for any run of characters, even an empty one, as
// "docs*" shows with "docs". Case is ignored, and a cookie without a domain fits the host asked
// for.
TEST(HttpCookieTest, DomainsMatchLongerHostsThatEndWithThem)
{
    struct Case {
        const char* Domain;
        const char* Host;
        bool Matches;
    };
    for (const Case& C : {Case{"", "any.host", true},
                          Case{".example.com", "docs.example.com", true},
                          Case{".example.com", "DOCS.Example.COM", true},
                          Case{".example.com", ".example.com", false},
                          Case{".example.com", "example.com", false},
                          Case{".example.com", "docs.example.org", false},
                          Case{"www*.example.com", "www2.example.com", true},
                          Case{"www*.example.com", "www.example.com", true},
                          Case{"www*.example.com", "ftp.example.com", false},
                          Case{"*", "anything", true},
                          Case{"docs*", "docs", true}}) {
        HttpCookie Cookie;
        Cookie.Domain = C.Domain;
        EXPECT_EQ(Cookie.MatchesDomain(C.Host) != FALSE, C.Matches) << C.Domain << " for " << C.Host;
    }
}

}  // namespace
