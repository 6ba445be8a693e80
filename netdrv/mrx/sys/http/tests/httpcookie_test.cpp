/*
 * Exercises cookie parsing, formatting, expiry, copying and lookup with the system clock pinned
 * before each test. Text either becomes a jar, whose entries are read through At, or is passed as
 * a counted string from View straight to the lookup and header functions. Two tables pair input
 * with expected output, so most new behaviour fits in as a row. Expiry results depend on both the
 * pinned clock and the 100-second cookie time unit. Allocation failures are armed right before the
 * call under test.
 */
#include "plvhttpclient.h"
#include "pool.h"
#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// A fixed clock: 1994-11-06 08:49:37 lies well inside the cookie-time range.
constexpr LONGLONG NOW = 124285853770000000LL;

class HttpCookieTest : public PlvRootTest {
protected:
    // The clock is pinned again for each test, so ExpiryRules can move it forward without shifting
    // the expiry results of another test.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        NtTest_SetSystemTime(NOW);
    }
};

// Borrows the string's buffer, so S must outlive the result and stay unchanged. The casts to
// USHORT limit usable text to 65535 bytes.
ANSI_STRING View(const std::string& S)
{
    return ANSI_STRING{(USHORT)S.size(), (USHORT)S.size(), (PCHAR)S.data()};
}

HttpCookie* At(PtrVector* Jar, LONG I)
{
    PVOID Item = NULL;
    PtrVector_Get(Jar, I, &Item);
    return (HttpCookie*)Item;
}

struct JarCase {
    const char* Text;
    LONG Count;
    const char* Stored;  // CookieJar_FormatAll
};

TEST_F(HttpCookieTest, ParseAndStoreTable)
{
    // Attributes belong to the cookie before them, so the first row counts 2, not 4. Parts without
    // a name or without an equals sign are dropped, and comment is missing from the formatted
    // text. In "a=1; a=2" the jar keeps both entries, but formatting writes only the last one.
    const JarCase Cases[] = {
        {"a=1; path=/x; secure; b=2", 2, "a=1; path=/x; secure; b=2"},
        {"  a = 1 ;b=2  ", 2, "a = 1; b=2"},
        {"a=b=c", 1, "a=b=c"},
        {"a=", 1, "a="},
        {"=x; novalue; a=1", 1, "a=1"},
        {"a=1; $Path=/p; DOMAIN=.d; comment=hi; version=2; httponly", 1, "a=1; path=/p; domain=.d; HTTPOnly; version=2"},
        {"a=1; Secure", 2 - 1, "a=1"},
        {"a=1; a=2", 2, "a=2"},
        {"", 0, ""},
        {";;;", 0, ""},
    };
    for (const JarCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        PtrVector* Jar = CookieJar_NewFromText(C.Text);
        // Text without any cookie must still give a jar, with a count of 0. NULL is the result
        // when allocation fails, as OutOfMemory checks.
        ASSERT_NE(nullptr, Jar);
        EXPECT_EQ(C.Count, Jar->Count);
        AString Out{};
        CookieJar_FormatAll(&Out, Jar);
        EXPECT_EQ(C.Stored, Text(Out));
        AString_Free(&Out);
        CookieJar_Delete(Jar);
    }
}

TEST_F(HttpCookieTest, AttributesOfParsedCookies)
{
    PtrVector* Jar = CookieJar_NewFromText("a=1; path=/x; secure; b=2; HttpOnly; comment=c");
    ASSERT_EQ(2, Jar->Count);
    HttpCookie* A = At(Jar, 0);
    EXPECT_EQ("a", Text(A->Name));
    EXPECT_EQ("1", Text(A->Value));
    EXPECT_EQ("/x", Text(A->Path));
    EXPECT_EQ(1, A->Secure);
    HttpCookie* B = At(Jar, 1);
    EXPECT_EQ("b", Text(B->Name));
    EXPECT_EQ(1, B->HttpOnly);
    EXPECT_EQ("c", Text(B->Comment));
    // Position is both input and output: the search starts behind it, so -1 covers the whole jar.
    // The second call continues after index 1, finds no further b, and resets both outputs to -1
    // and NULL. Names match without regard to case.
    HttpCookie* Found = NULL;
    LONG Position = -1;
    EXPECT_TRUE(CookieJar_Find(Jar, "B", &Found, &Position));
    EXPECT_EQ(B, Found);
    EXPECT_EQ(1, Position);
    EXPECT_FALSE(CookieJar_Find(Jar, "B", &Found, &Position));
    EXPECT_EQ(-1, Position);
    EXPECT_EQ(NULL, Found);
    CookieJar_Delete(Jar);
}

// Count is the expected return value, the number of cookies written to the header. With Duplicates
// FALSE, repeated VelinUser cookies are all written, while a repeated ordinary name such as a
// still shrinks to its last value.
struct HeaderCase {
    const char* Text;
    const char* Path;
    BOOLEAN Duplicates;
    ULONG Count;
    const char* Header;
};

TEST_F(HttpCookieTest, HeaderForPathTable)
{
    // A cookie path matches as a prefix without regard to case, so /X covers /x/y but not /y, and
    // an empty request path lets the cookie through. A cookie that has expired is left out and not
    // counted.
    const HeaderCase Cases[] = {
        {"a=1; a=2", "/", FALSE, 1, "a=2"},
        {"a=1; path=/X; b=2", "/x/y", FALSE, 2, "a=1; $path=/X; b=2"},
        {"a=1; path=/X; b=2", "/y", FALSE, 1, "b=2"},
        {"a=1; path=/X", "", FALSE, 1, "a=1; $path=/X"},
        {"VelinUser=1; VelinUser=2", "/", FALSE, 2, "VelinUser=1; VelinUser=2"},
        {"velinuser=1; VELINUSER=2", "/", TRUE, 1, "VELINUSER=2"},
        {"a=1; version=1; domain=d", "/", FALSE, 1, "a=1; $version=1; $domain=d"},
        {"a=1; max-age=-500; b=2", "/", FALSE, 1, "b=2"},
        {"a=1; expires=Sat, 06 Nov 1993 08:49:37 GMT", "/", FALSE, 0, ""},
        {"a=1; expires=Sun, 06 Nov 1994 08:49:37 GMT", "/", FALSE, 1, "a=1"},  // same unit: not yet passed
        {"a=1; expires=Sun, 06 Nov 1995 08:49:37 GMT", "/", FALSE, 1, "a=1"},
        {"", "/", FALSE, 0, ""},
    };
    for (const HeaderCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        std::string Cookies = C.Text;
        ANSI_STRING V = View(Cookies);
        AString Out{};
        EXPECT_EQ(C.Count, CookieJar_HeaderForPath(&V, C.Path, &Out, C.Duplicates));
        EXPECT_EQ(C.Header, Text(Out));
        AString_Free(&Out);
    }
}

// Time is compared in units of 1000000000 system ticks, which is 100 seconds. A max-age of 0
// therefore expires only once the clock enters the next unit, and a max-age of 1 lasts a full unit
// and reads back as 100.
TEST_F(HttpCookieTest, ExpiryRules)
{
    HttpCookie C{};
    EXPECT_FALSE(Cookie_IsExpired(&C));
    Cookie_SetMaxAge(&C, 0);
    EXPECT_FALSE(Cookie_IsExpired(&C));
    NtTest_SetSystemTime(NOW + 1000000000LL);  // one cookie-time unit later
    EXPECT_TRUE(Cookie_IsExpired(&C));
    Cookie_SetMaxAge(&C, 1);  // rounded up to one unit
    EXPECT_FALSE(Cookie_IsExpired(&C));
    AString Left{};
    ASSERT_TRUE(Cookie_FormatMaxAge(&C, &Left));
    EXPECT_EQ("100", Text(Left));
    AString_Free(&Left);
    // The extreme values check that adding the age to the current time doesn't wrap: the largest
    // must stay positive and the smallest must lie in the past.
    Cookie_SetMaxAge(&C, MAXLONG);
    EXPECT_GT(C.MaxAgeExpiry, 0);
    Cookie_SetMaxAge(&C, -MAXLONG - 1);
    EXPECT_TRUE(Cookie_IsExpired(&C));

    HttpCookie E{};
    // A refused date leaves Expires at 0, which counts as having no expiry.
    EXPECT_FALSE(Cookie_SetExpires(&E, "Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_EQ(0, E.Expires);
    ASSERT_TRUE(Cookie_SetExpires(&E, "Tue, 07 Nov 1995 08:49:37 GMT"));
    EXPECT_FALSE(Cookie_IsExpired(&E));
    AString Date{};
    // The pinned time lies 77 seconds into its unit, and so does this date, 366 days later.
    // Dropping the 77 seconds turns 8:49:37 into 8:48:20.
    ASSERT_TRUE(Cookie_FormatExpires(&E, &Date));
    // Cookie times keep 100-second units.
    EXPECT_EQ("Tue, 7 Nov 1995 8:48:20 GMT", Text(Date));
    AString_Free(&Date);
    // max-age wins over expires.
    Cookie_SetMaxAge(&E, -1000);
    EXPECT_TRUE(Cookie_IsExpired(&E));
}

TEST_F(HttpCookieTest, PathNameAndCopy)
{
    PtrVector* Jar = CookieJar_NewFromText("Sid=v; path=/X; secure; HttpOnly; version=3; domain=d; comment=c");
    HttpCookie* C = At(Jar, 0);
    EXPECT_TRUE(Cookie_PathMatches(C, "/x/y"));
    EXPECT_FALSE(Cookie_PathMatches(C, "/y"));
    EXPECT_FALSE(Cookie_PathMatches(C, "/"));
    EXPECT_TRUE(Cookie_PathMatches(C, NULL));
    EXPECT_EQ(0, Cookie_CompareName(C, "SID"));
    EXPECT_NE(0, Cookie_CompareName(C, "Si"));
    HttpCookie Copy{};
    ASSERT_TRUE(Cookie_Copy(C, &Copy));
    EXPECT_EQ("v", Text(Copy.Value));
    EXPECT_EQ("/X", Text(Copy.Path));
    EXPECT_EQ("d", Text(Copy.Domain));
    EXPECT_EQ("c", Text(Copy.Comment));
    EXPECT_EQ(3u, Copy.Version);
    // Secure is carried over by the copy but HttpOnly is not, although the source cookie has both.
    EXPECT_EQ(1, Copy.Secure);
    EXPECT_EQ(0, Copy.HttpOnly);
    // Copy is cleared before the jar is deleted, so the jar's entry must have buffers of its own.
    // The jar accepts a second cookie of the same name.
    ASSERT_TRUE(CookieJar_AddCopy(Jar, &Copy));
    EXPECT_EQ(2, Jar->Count);
    Cookie_Clear(&Copy);
    EXPECT_EQ(NULL, Copy.Name.Buffer);
    HttpCookie Unnamed{};
    AString Out{};
    EXPECT_EQ(0u, Cookie_Format(&Unnamed, &Out, FALSE));
    CookieJar_Delete(Jar);
}

TEST_F(HttpCookieTest, GetValue)
{
    std::string Cookies = "a=1; VelinUser=abc; max-age=3600; old=x; max-age=-100";
    ANSI_STRING V = View(Cookies);
    AString Value{};
    // Starts as TRUE so that the FALSE expected below proves the call wrote it.
    BOOLEAN Expired = TRUE;
    EXPECT_EQ(&Value, CookieJar_GetValue(&V, "velinuser", &Value, &Expired));
    EXPECT_EQ("abc", Text(Value));
    EXPECT_FALSE(Expired);
    // An expired cookie still gives its value, with the flag set, whereas CookieJar_GetValueLength
    // reports 0 for it. A missing name leaves the earlier value in place.
    CookieJar_GetValue(&V, "old", &Value, &Expired);
    EXPECT_EQ("x", Text(Value));
    EXPECT_TRUE(Expired);
    CookieJar_GetValue(&V, "missing", &Value, NULL);
    EXPECT_EQ("x", Text(Value));
    AString_Free(&Value);
    EXPECT_EQ(3u, CookieJar_GetValueLength(&V, "VelinUser"));
    EXPECT_EQ(0u, CookieJar_GetValueLength(&V, "old"));
    EXPECT_EQ(0u, CookieJar_GetValueLength(&V, "missing"));
}

TEST_F(HttpCookieTest, OutOfMemory)
{
    NtTest_FailAllocations(1);
    EXPECT_EQ(nullptr, CookieJar_NewFromText("a=1"));
    NtTest_FailAllocations(0);
    // Created with failures switched off, so that only the adding of cookies fails below.
    PtrVector* Jar = PtrVector_New();
    ASSERT_NE(nullptr, Jar);
    NtTest_FailAllocations(1);
    EXPECT_EQ(0, CookieJar_AddFromText(Jar, "a=1; b=2"));
    NtTest_FailAllocations(0);
    std::string Cookies = "a=1";
    ANSI_STRING V = View(Cookies);
    AString Out{};
    NtTest_FailAllocations(1);
    EXPECT_EQ(0u, CookieJar_HeaderForPath(&V, "/", &Out, FALSE));
    NtTest_FailAllocations(0);
    EXPECT_EQ(NULL, Out.Buffer);
    HttpCookie C{};
    ASSERT_TRUE(AString_Assign(&C.Name, "n", -1));
    HttpCookie Copy{};
    NtTest_FailAllocations(1);
    EXPECT_FALSE(Cookie_Copy(&C, &Copy));
    NtTest_FailAllocations(1);
    EXPECT_FALSE(CookieJar_AddCopy(Jar, &C));
    NtTest_FailAllocations(0);
    // A failed copy must leave no buffer behind, which is why Copy is not cleared here.
    EXPECT_EQ(NULL, Copy.Name.Buffer);
    Cookie_Clear(&C);
    CookieJar_Delete(Jar);
}

}  // namespace
