// The single-sign-on loop's page readers, without a driver: which hosts
// take the loop, the portal's validation page and the script page back,
// and the answers the token stages refuse before any SSPI call.
#include "netprovider/ssologin.h"

#include "netprovider/tests/nptest.h"

#include <memory>
#include <string>

namespace {

using UrlPtr = std::unique_ptr<PlvNpUrl, void (*)(PlvNpUrl*)>;

UrlPtr Url(const char* Text) { return {PlvNp_NewUrl(Text), PlvNp_FreeUrl}; }

struct Answer {
    ULONG Status;
    std::string Headers, Body;
    PlvNpAnswer Record() const
    {
        return {Status, (char*)Headers.data(), Headers.size(), (char*)Body.data(), Body.size()};
    }
};

class SsoLoginTest : public NpTest {};

TEST_F(SsoLoginTest, TheDomainsHostsTakeTheLoop)
{
    struct Case {
        const char* Url;
        BOOL Sso;
    } Cases[] = {
        {"http://docs.sso.pelam.net:8480/", TRUE}, {"https://DOCS.SSO.Pelam.Net/lv", TRUE},
        {"https://a.b.sso.pelam.net", TRUE},       {"https://sso.pelam.net/", FALSE},
        {"https://docs.plv.test/", FALSE},         {"https://docs.pelam.net/", FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlvNp_IsSsoHost(Url(C.Url).get()), C.Sso) << C.Url;
}

TEST_F(SsoLoginTest, TheValidationPageLeadsToTheSignInPage)
{
    const std::string Head = "<html><head><title>Pelam Sign-On</title>";
    const std::string Meta = "<meta name=\"target\" content=\"http://docs.sso.pelam.net:8/a b\">";
    struct Case {
        std::string Body;
        DWORD Result;
    } Cases[] = {
        {Head + Meta + "</head><body onload=\"redirect();\">x</body></html>", 1237},
        {Head + "<meta name=other content=x>" + Meta + "</head><body onload='REDIRECT();'></body>", 1237},
        // A page without a title passes; another title does not.
        {"<head>" + Meta + "</head><body onload=\"redirect();\"></body>", 1237},
        {"<head><title>Sign-On</title>" + Meta + "</head><body onload=\"redirect();\"></body>", 13},
        {Head + "</head><body onload=\"redirect();\"></body>", 13},
        {Head + Meta + "</head><body onload=\"redirect()\"></body>", 13},
        {Head + Meta + "</head><body></body>", 13},
        {Head + Meta + "</head>", 13},
    };
    auto Current = Url("http://portal.sso.pelam.net:8/sso/validate");
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << &C - Cases);
        Answer A{200, "HTTP/1.1 200 OK\r\n\r\n", C.Body};
        PlvNpAnswer Record = A.Record();
        PlvNpRequest Next = {};
        ASSERT_EQ(PlvNp_SsoPageStep(Current.get(), &Record, &Next), C.Result);
        if (C.Result == 1237) {
            EXPECT_STREQ(Next.Url->Text,
                         "http://portal.sso.pelam.net:8/sso/signin?target=http%3A%2F%2Fdocs.sso.pelam.net%3A8%2Fa%20b");
            EXPECT_STREQ(Next.Headers, "User-Agent: Mozilla/5.0\r\nAccept-Language: en\r\nAccept: */*, text/html\r\n\r\n");
            EXPECT_EQ(Next.Body, nullptr);
        } else {
            EXPECT_EQ(Next.Url, nullptr);
        }
        PlvNp_ClearRequest(&Next);
    }
}

TEST_F(SsoLoginTest, TheScriptPageMustSendBackToTheTarget)
{
    auto Script = [](const char* Resource) {
        return std::string("<html><head><title>Signed on</title><script>\nfunction redirectUser() {\n"
                           "    var protectedResource = '") +
               Resource + "';\n    window.location = protectedResource;\n}\n</script></head>";
    };
    const std::string Timer = "<body onload=\"setTimeout(redirectUser, 500);\">Signed on.</body></html>";
    struct Case {
        std::string Body;
        DWORD Result;
    } Cases[] = {
        {Script("http://docs.sso.pelam.net:8/") + Timer, 0},
        {Script("http://docs.sso.pelam.net:9/elsewhere") + Timer, 0},
        {Script("http://evil.sso.pelam.net:8/") + Timer, 1317},
        {Script("http://DOCS.sso.pelam.net:8/") + Timer, 1317},
        {Script("https://docs.sso.pelam.net:8/") + Timer, 1317},
        // The timer may also stand in the body's text.
        {Script("http://docs.sso.pelam.net:8/") + "<body><script>setTimeout(redirectUser, 500);</script></body>", 0},
        {Script("http://docs.sso.pelam.net:8/") + "<body onload=\"setTimeout(redirectUser, 900);\"></body>", 13},
        {"<head><script>var x = 1;</script></head>" + Timer, 13},
        {Script("http://docs.sso.pelam.net:8/"), 13},
    };
    auto Target = Url("http://docs.sso.pelam.net:8/");
    for (const Case& C : Cases) {
        Answer A{200, "HTTP/1.1 200 OK\r\n\r\n", C.Body};
        PlvNpAnswer Record = A.Record();
        EXPECT_EQ(PlvNp_ParseScriptRedirect(Target.get(), &Record), C.Result) << "case " << &C - Cases;
    }
}

// Answers the token stages refuse before they make or step a context.
TEST_F(SsoLoginTest, TokenAnswersWithoutNegotiate)
{
    PlvServerMap Map = {};
    auto Current = Url("http://portal.sso.pelam.net:8/sso/signin?target=x");
    for (const char* Headers : {"HTTP/1.1 401 Unauthorized\r\n\r\n",
                                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=x\r\n\r\n"}) {
        Answer A{401, Headers, ""};
        PlvNpAnswer Record = A.Record();
        PlvSspiState* State = nullptr;
        PlvNpRequest Next = {};
        EXPECT_EQ(PlvNp_NegotiateStep(&Map, Current.get(), &Record, &State, &Next), 87u) << Headers;
        EXPECT_EQ(State, nullptr);
        EXPECT_EQ(Next.Url, nullptr);
    }
    Answer Final{302, "HTTP/1.1 302 Found\r\nWWW-Authenticate: Negotiate oRQwEqADCgEAoQsGCSqGSIb3EgECAg==\r\n\r\n", ""};
    PlvNpAnswer Record = Final.Record();
    EXPECT_EQ(PlvNp_TakeFinalNegotiateToken(&Record, nullptr), 6u);
}

}
