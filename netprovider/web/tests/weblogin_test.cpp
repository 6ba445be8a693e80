// The web-login engine's readers and steps, without a driver: URLs, header
// lines, the HTML reader, the SiteMinder steps and where a password may go.
#include "netprovider/weblogin.h"

#include "netprovider/tests/nptest.h"
#include "cred/credtest.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class WebLoginTest : public NpTest {
protected:
    static std::unique_ptr<PlvNpUrl, void (*)(PlvNpUrl*)> Url(const char* Text)
    {
        return {PlvNp_NewUrl(Text), PlvNp_FreeUrl};
    }
    // An answer record over texts of the test.
    struct Answer {
        std::string Headers, Body;
        PlvNpAnswer Record() const
        {
            return {200, (char*)Headers.data(), Headers.size(), (char*)Body.data(), Body.size()};
        }
    };
    static void SetSsoList(const std::u16string& Entries)
    {
        SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network",
                u"SingleSignOnHosts", Entries, REG_MULTI_SZ);
    }
};

TEST_F(WebLoginTest, UrlParts)
{
    struct Case {
        const char *Text, *Scheme, *Host;
        ULONG Port;
        BOOL Given;
        const char *Path, *Directory, *File, *Query, *Base;
    } Cases[] = {
        {"https://Login.Plv.Test:8443/siteminderagent/forms/login.fcc?TYPE=1", "https://", "Login.Plv.Test", 8443,
         TRUE, "/siteminderagent/forms/login.fcc?TYPE=1", "/siteminderagent/forms/", "login.fcc", "?TYPE=1",
         "https://Login.Plv.Test:8443/"},
        {"HTTPS://h/", "HTTPS://", "h", 443, FALSE, "/", "/", "", "", "HTTPS://h/"},
        {"http://h", "http://", "h", 80, FALSE, "", "", "", "", "http://h/"},
        {"http://h/a?x=/b/c", "http://", "h", 80, FALSE, "/a?x=/b/c", "/", "a", "?x=/b/c", "http://h/"},
        // The server's commands keep their folder whatever follows.
        {"https://h/base/lvcgi/lv.py/Login/more/x", "https://", "h", 443, FALSE, "/base/lvcgi/lv.py/Login/more/x",
         "/base/lvcgi/lv.py/", "Login/more/x", "", "https://h/"},
        // The provider's host rule: a ":" anywhere before the query ends the host.
        {"https://h/p:1/x", "https://", "h/p", 1, TRUE, "/x", "/", "x", "", "https://h/p:1/"},
        {"relative/page.html", "", "", 80, FALSE, "relative/page.html", "relative/", "page.html", "", "/"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        auto U = Url(C.Text);
        ASSERT_NE(U, nullptr);
        EXPECT_STREQ(U->Text, C.Text);
        EXPECT_STREQ(U->Scheme, C.Scheme);
        EXPECT_STREQ(U->Host, C.Host);
        EXPECT_EQ(U->Port, C.Port);
        EXPECT_EQ(U->PortGiven, C.Given);
        EXPECT_STREQ(U->Path, C.Path);
        EXPECT_STREQ(U->Directory, C.Directory);
        EXPECT_STREQ(U->File, C.File);
        EXPECT_STREQ(U->Query, C.Query);
        EXPECT_STREQ(U->Base, C.Base);
    }
}

TEST_F(WebLoginTest, RelativeTextsJoinAfterTheDirectory)
{
    struct Case {
        const char *Base, *Relative, *Joined;
    } Cases[] = {
        {"https://h:1/sm/forms/page.fcc?x", "login.fcc", "https://h:1/sm/forms/login.fcc"},
        {"https://h:1/sm/forms/page.fcc", "/login.fcc", "https://h:1/sm/forms/login.fcc"},
        {"https://h", "login.fcc", "https://h/login.fcc"},
        {"https://h/a/", "HTTPS://other/x", "HTTPS://other/x"},
    };
    for (const Case& C : Cases) {
        auto B = Url(C.Base);
        std::unique_ptr<PlvNpUrl, void (*)(PlvNpUrl*)> J(PlvNp_JoinUrl(B.get(), C.Relative), PlvNp_FreeUrl);
        ASSERT_NE(J, nullptr);
        EXPECT_STREQ(J->Text, C.Joined) << C.Base << " + " << C.Relative;
    }
    auto A = Url("https://Host/x"), B = Url("https://host/y"), C = Url("https://Host:2/z");
    EXPECT_FALSE(PlvNp_SameSite(A.get(), B.get()));
    EXPECT_TRUE(PlvNp_SameSite(A.get(), C.get()));
}

TEST_F(WebLoginTest, HeaderLinesAndTheSplitOfAPage)
{
    const std::string Headers = "HTTP/1.1 302 Found\r\nSet-Cookie2: no\r\nset-cookie:  FORMCRED=1; path=/\r\n"
                                "Location: https://h/\r\nSET-COOKIE:\tSMSESSION=2\r\nX-Cut: tail";
    SIZE_T Cursor = 0;
    const char* Value;
    std::vector<std::string> Cookies;
    for (LONG N; (N = PlvNp_GetHeader(Headers.data(), Headers.size(), "Set-Cookie", &Value, &Cursor)) >= 0;)
        Cookies.emplace_back(Value, (SIZE_T)N);
    EXPECT_EQ(Cookies, (std::vector<std::string>{"FORMCRED=1; path=/", "SMSESSION=2"}));
    Cursor = 0;
    EXPECT_EQ(PlvNp_GetHeader(Headers.data(), Headers.size(), "X-Cut", &Value, &Cursor), 4);
    EXPECT_EQ(std::string(Value, 4), "tail");
    Cursor = 0;
    EXPECT_EQ(PlvNp_GetHeader(Headers.data(), Headers.size(), "Content-Type", &Value, &Cursor), -1);

    const std::string Page("HTTP/1.1 200 OK\r\nA: b\r\n\r\n<html>\r\n\r\n</html>\0\0", 44);
    SIZE_T HeaderLength, BodyLength;
    const char* Body;
    ASSERT_TRUE(PlvNp_SplitResponse(Page.data(), Page.size(), &HeaderLength, &Body, &BodyLength));
    EXPECT_EQ(HeaderLength, 25u);
    EXPECT_EQ(std::string(Body, BodyLength), "<html>\r\n\r\n</html>");
    EXPECT_FALSE(PlvNp_SplitResponse(Page.data(), 24, &HeaderLength, &Body, &BodyLength));
}

const char LoginPage[] =
    "<html><HEAD><title> Sign In </title><meta name=\"target\" content=\"https://h/x\">"
    "<script>var a = 1;\nfunction redirectUser() {\n var protectedResource = 'https://h/back' ;\r\n}</script></HEAD>"
    "<body onload='redirect();'><form name=\"other\" action=\"/no\"><input type=text name=USER></form>"
    "<FORM NAME=\"login\" METHOD=post ACTION='login.fcc'>"
    "<input type=\"hidden\" name=\"TARGET\" value=\"https://h/?a=1&b\">"
    "<input type=\"hidden\" name=\"NOVALUE\">"
    "<input type=\"text\" name=\"USERNAME\" value=\"kept\">"
    "<input type=\"password\" name=\"PASSWORD\"/>"
    "<input type=\"radio\" name=\"R\" value=\"1\">"
    "<input type=\"checkbox\" name=\"C\" value=\"on\">"
    "<input type=\"submit\" name=\"GO\" value=\"Sign in\">"
    "</form></body></html>";

TEST_F(WebLoginTest, TheHtmlReaderTakesFormsInputsTitleAndScripts)
{
    PlvNpForm* Form = PlvNp_ParseFormElement("LOGIN", LoginPage, sizeof LoginPage - 1);
    ASSERT_NE(Form, nullptr);
    EXPECT_STREQ(Form->Action, "login.fcc");
    EXPECT_STREQ(Form->Method, "post");
    EXPECT_STREQ(Form->Enctype, "application/x-www-form-urlencoded");
    std::vector<std::pair<std::string, ULONG>> Kept;
    for (ULONG I = 0; I < Form->Count; I++)
        Kept.emplace_back(Form->Inputs[I].Element.Name, Form->Inputs[I].Kind);
    EXPECT_EQ(Kept, (std::vector<std::pair<std::string, ULONG>>{
                        {"TARGET", 1}, {"USERNAME", 2}, {"PASSWORD", 3}, {"C", 4}, {"GO", 5}}));
    EXPECT_FALSE(Form->Inputs[2].HasValue);
    ASSERT_TRUE(PlvNp_SetInputValue(&Form->Inputs[2], "p w&=\xc3\xa9"));
    char* Fields = PlvNp_JoinFields(Form);
    EXPECT_STREQ(Fields, "TARGET=https%3A%2F%2Fh%2F%3Fa%3D1%26b&USERNAME=kept&PASSWORD=p%20w%26%3D%C3%A9&C=on&GO=Sign%20in");
    PlvNp_FreeWiped(Fields, strlen(Fields) + 1);
    PlvNp_FreeHtmlForm(Form);
    EXPECT_EQ(PlvNp_ParseFormElement("missing", LoginPage, sizeof LoginPage - 1), nullptr);

    // Elements by id, attributes in every quoting, a tag name that only begins like the wanted one.
    const char Text[] = "<inputs id=a><input id = 'b' value=x/><input ID=\"c\" class=k value = \"q r\">";
    SIZE_T Cursor = 0;
    PlvNpElement E;
    ASSERT_TRUE(PlvNp_FindElement(&E, "input", nullptr, "C", Text, sizeof Text - 1, &Cursor));
    EXPECT_STREQ(E.Class, "k");
    EXPECT_TRUE(PlvNp_AttributeEquals(&E, "VALUE", "Q R"));
    PlvNp_FreeElement(&E);
    Cursor = 0;
    ASSERT_TRUE(PlvNp_FindElement(&E, "input", nullptr, nullptr, Text, sizeof Text - 1, &Cursor));
    EXPECT_STREQ(E.Id, "b");
    char* Value = PlvNp_GetAttribute(&E, "value");
    EXPECT_STREQ(Value, "x");
    PlvNp_Free(Value);
    PlvNp_FreeElement(&E);

    PlvNpPage* Page = PlvNp_ParsePage("sign in", LoginPage, sizeof LoginPage - 1);
    ASSERT_NE(Page, nullptr);
    EXPECT_STREQ(Page->Title, "Sign In");
    ASSERT_EQ(Page->MetaCount, 1u);
    EXPECT_STREQ(Page->Metas[0].Name, "target");
    EXPECT_TRUE(PlvNp_AttributeEquals(&Page->Body, "onload", "REDIRECT();"));
    char* Script = PlvNp_FindScriptValue(Page, "redirectUser()", "var protectedResource = ");
    EXPECT_STREQ(Script, "https://h/back");
    PlvNp_Free(Script);
    EXPECT_EQ(PlvNp_FindScriptValue(Page, "var protectedResource = ", "redirectUser()"), nullptr);
    PlvNp_FreePage(Page);
    EXPECT_EQ(PlvNp_ParsePage("Other", LoginPage, sizeof LoginPage - 1), nullptr);
    EXPECT_EQ(PlvNp_ParsePage(nullptr, "<title>x</title>", 16), nullptr);
    // A title without content is an empty one.
    const char Empty[] = "<title\r\n/><body></body>";
    EXPECT_EQ(PlvNp_ParsePage("x", Empty, sizeof Empty - 1), nullptr);
    Page = PlvNp_ParsePage(nullptr, Empty, sizeof Empty - 1);
    ASSERT_NE(Page, nullptr);
    EXPECT_STREQ(Page->Title, "");
    PlvNp_FreePage(Page);
}

// Every cut of a page, in a block exactly that long: the reader stays
// inside it (the sanitizer build would stop an overread).
TEST_F(WebLoginTest, TheReadersStayInsideThePage)
{
    const std::string Full = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: SMAUTHREASON=7\r\n\r\n") +
                             LoginPage;
    for (SIZE_T Length = 0; Length <= Full.size(); Length++) {
        std::unique_ptr<char[]> Block(new char[Length > 0 ? Length : 1]);
        memcpy(Block.get(), Full.data(), Length);
        const char* Text = Block.get();
        SIZE_T Cursor = 0;
        const char* Value;
        PlvNp_GetHeader(Text, Length, "Set-Cookie", &Value, &Cursor);
        PlvNp_GetSmAuthReason(Text, Length);
        SIZE_T HeaderLength, BodyLength;
        const char* Body;
        bool Split = PlvNp_SplitResponse(Text, Length, &HeaderLength, &Body, &BodyLength);
        EXPECT_EQ(Split, Length >= 72) << Length;
        PlvNp_FreeHtmlForm(PlvNp_ParseFormElement("login", Text, Length));
        PlvNpPage* Page = PlvNp_ParsePage("Sign In", Text, Length);
        if (Page != nullptr)
            PlvNp_Free(PlvNp_FindScriptValue(Page, "redirectUser()", "var protectedResource = "));
        PlvNp_FreePage(Page);
    }
}

TEST_F(WebLoginTest, ReasonCodes)
{
    struct Case {
        const char* Text;
        DWORD Error;
    } Cases[] = {
        {"https://h/login.fcc?SMAUTHREASON=6", 1317}, {"SMAUTHREASON=7&x", 1394}, {"SMAUTHREASON=19", 1330},
        {"a;SMAUTHREASON=24;b", 1909},                {"SMAUTHREASON=0", 1326},   {"SMAUTHREASON=", 1326},
        {"smauthreason=6", 1326},                     {"SMAUTHREASON=60", 1326},  {"", 1326},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlvNp_GetSmAuthReason(C.Text, strlen(C.Text)), C.Error) << C.Text;
    Answer Cookie{"HTTP/1.1 200 OK\r\nSet-Cookie: SMSESSION=x; SMAUTHREASON=24\r\n\r\n", "page"};
    PlvNpAnswer Record = Cookie.Record();
    EXPECT_EQ(PlvNp_CheckLoginCookie(NULL, &Record), 1909u);
    Answer None{"HTTP/1.1 200 OK\r\n\r\n", "page"};
    Record = None.Record();
    EXPECT_EQ(PlvNp_CheckLoginCookie(NULL, &Record), 1057u);
}

TEST_F(WebLoginTest, TheChallengePageGivesTheFirstRequest)
{
    const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const std::string Form = "<form NAME=\"AUTOSUBMIT\" METHOD=\"POST\" ACTION=\"https://login.h:9/sm/login.fcc\">"
                             "<input type=\"hidden\" NAME=\"SMPostPreserve\" VALUE=\"a b\"></form>";
    struct Case {
        std::string Page;
        ULONG Options;
        DWORD Result;
    } Cases[] = {
        {Head + Form, 0, 0},
        {Head + Form, 1, 0},
        {"HTTP/1.1 200 OK\r\n" + Form, 0, 11},
        {Head + "<form NAME=\"other\" ACTION=\"x\"><input type=hidden name=a value=b></form>", 0, 13},
        {Head + "<form NAME=\"AUTOSUBMIT\" ACTION=\"https://h/errors/erroract.jsp\">"
                "<input type=hidden name=a value=b></form>",
         0, 1317},
        {Head + "<form NAME=\"AUTOSUBMIT\" ACTION=\"x\"><input type=hidden name=a></form>", 0, 87},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << &C - Cases);
        PlvNpRequest Next = {};
        ASSERT_EQ(PlvNp_BuildChallengeRequest(C.Options, C.Page.data(), C.Page.size(), &Next), C.Result);
        if (C.Result == 0) {
            EXPECT_STREQ(Next.Url->Text, "https://login.h:9/sm/login.fcc");
            EXPECT_STREQ(Next.Body, "SMPostPreserve=a%20b");
            EXPECT_EQ(std::string(Next.Headers),
                      std::string(C.Options ? "User-Agent: Mozilla/5.0\r\n" : "") +
                          "Accept-Language: en\r\nAccept: */*, text/html\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
        } else {
            EXPECT_EQ(Next.Url, nullptr);
        }
        PlvNp_ClearRequest(&Next);
    }
}

// The password goes only over https to the target's host or a listed one,
// and only to the session's own site.
TEST_F(WebLoginTest, WhereAPasswordMayGo)
{
    struct Case {
        std::vector<std::u16string> List;
        const char *Session, *Action;
        BOOL Allowed;
    } Cases[] = {
        {{}, "https://docs.h:9/a", "https://DOCS.h:9/login.fcc", TRUE},
        {{}, "https://docs.h:9/a", "http://docs.h:9/login.fcc", FALSE},
        {{}, "http://docs.h:9/a", "http://docs.h:9/login.fcc", FALSE},
        {{}, "https://login.h:9/a", "https://login.h:9/login.fcc", FALSE},
        {{u"login.h"}, "https://login.h:9/a", "https://login.h:9/login.fcc", TRUE},
        {{u"other.h", u".plv.test"}, "https://sso.plv.test/a", "https://sso.plv.test/x", TRUE},
        {{u".plv.test"}, "https://plv.test/a", "https://plv.test/x", FALSE},
        {{u"login.h"}, "https://login.h:9/a", "https://login.h:10/login.fcc", FALSE},
        {{u"login.h"}, "https://docs.h:9/a", "https://login.h:9/login.fcc", FALSE},
        {{}, "https://docs.h@evil.h/a", "https://docs.h@evil.h/login.fcc", FALSE},
        {{}, "https://docs.h\\evil.h/a", "https://docs.h\\evil.h/x", FALSE},
    };
    auto Target = Url("https://docs.h:9/");
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << &C - Cases);
        std::u16string List;
        for (const std::u16string& Entry : C.List)
            List += Entry + u'\0';
        SetSsoList(List + u'\0');
        auto Session = Url(C.Session), Action = Url(C.Action);
        EXPECT_EQ(PlvNp_MayPostPassword(Target.get(), Session.get(), Action.get()), C.Allowed);
    }
}

TEST_F(WebLoginTest, TheLoginFormTakesTheAnswersOfThePrompt)
{
    PlvServerMap Map = {};
    auto Target = Url("https://docs.h:9/"), Site = Url("https://docs.h:9/sm/x"), Current = Url("https://docs.h:9/sm/x");
    const std::string Head = "HTTP/1.1 200 OK\r\n\r\n";
    Answer Page{Head, std::string("<form name=login action=\"login.fcc\">"
                                  "<input type=text name=USER><input type=password name=PASSWORD>"
                                  "<input type=hidden name=T value=1></form>")};
    PlvNpAnswer Record = Page.Record();
    PlvNpRequest Next = {};
    CredTest_Answer(u"alice", u"");
    CredTest_Answer(u"alice", u"s3cret");
    ASSERT_EQ(PlvNp_SubmitLoginForm(NULL, &Map, Target.get(), Site.get(), Current.get(), &Record, &Next), 1237u);
    EXPECT_STREQ(Next.Url->Text, "https://docs.h:9/sm/login.fcc");
    EXPECT_STREQ(Next.Body, "USER=alice&PASSWORD=s3cret&T=1");
    // An empty password asks again; the map keeps the user, not the password.
    auto Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 2u);
    EXPECT_EQ(Prompts[0].Target, u"Pelam J5");
    EXPECT_EQ(std::u16string(Map.WwwAuthUserName), u"alice");
    EXPECT_EQ(Map.WwwAuthPassword[0], 0);
    EXPECT_EQ(Map.StateFlags & 0x20, 0x20u);
    PlvNp_ClearRequest(&Next);

    // A form that sends the password elsewhere is refused before the prompt.
    Answer Elsewhere{Head, "<form name=login action=\"http://docs.h:9/sm/login.fcc\"><input type=password "
                           "name=PASSWORD></form>"};
    Record = Elsewhere.Record();
    EXPECT_EQ(PlvNp_SubmitLoginForm(NULL, &Map, Target.get(), Site.get(), Current.get(), &Record, &Next),
              0xFFFFFFFFu);
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    EXPECT_EQ(Next.Body, nullptr);

    // Stored credentials fill the form without a prompt; a user field with a value keeps it.
    PlvNp_CopyText(Map.WwwAuthUserName, 40, u"bob");
    PlvNp_CopyText(Map.WwwAuthPassword, 40, u"pw");
    Answer Kept{Head, "<form name=login action=\"/sm/f\"><input type=text name=USERNAME value=fixed>"
                      "<input type=password name=password></form>"};
    Record = Kept.Record();
    ASSERT_EQ(PlvNp_SubmitLoginForm(NULL, &Map, Target.get(), Site.get(), Current.get(), &Record, &Next), 1237u);
    EXPECT_STREQ(Next.Body, "USERNAME=fixed&password=pw");
    EXPECT_EQ(CredTest_Prompts().size(), 2u);
    PlvNp_ClearRequest(&Next);

    // A cancelled prompt ends the login.
    CredTest_Cancel();
    Record = Page.Record();
    EXPECT_EQ(PlvNp_SubmitLoginForm(NULL, &Map, Target.get(), Site.get(), Current.get(), &Record, &Next), 1223u);
}

TEST_F(WebLoginTest, TheSiteMinderAnswer)
{
    const std::string Fcc = "HTTP/1.1 302 Found\r\nContent-Type: magnus-internal/fcc\r\nSet-Cookie: FORMCRED=x\r\n";
    struct Case {
        std::string Headers;
        DWORD Result;
        const char* Next;
    } Cases[] = {
        {Fcc + "Location: https%3A%2F%2Fdocs.h:9%2Fback\r\n\r\n", 0, nullptr},
        // Another letter case of the host is not the target: that page is shown.
        {Fcc + "Location: https://DOCS.h:9/\r\n\r\n", 1237, "https://DOCS.h:9/"},
        {Fcc + "Location: errors/erroract\r\n\r\n", 1323, nullptr},
        {Fcc + "Location: https://login.h/login.fcc?SMAUTHREASON=6\r\n\r\n", 1317, nullptr},
        {Fcc + "Location: https://login.h/login.fcc?SMAUTHREASON=24\r\n\r\n", 1237,
         "https://login.h/login.fcc?SMAUTHREASON=24"},
        {"HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nSet-Cookie: FORMCRED=x\r\nLocation: /\r\n\r\n", 87, nullptr},
        {"HTTP/1.1 302 Found\r\nContent-Type: magnus-internal/fcc\r\nSet-Cookie: FORMCRED=x\r\n\r\n", 87, nullptr},
        {"HTTP/1.1 302 Found\r\nContent-Type: magnus-internal/fcc\r\nSet-Cookie: SMSESSION=x\r\nLocation: /\r\n\r\n",
         1057, nullptr},
    };
    auto Target = Url("https://docs.h:9/");
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "case " << &C - Cases);
        Answer A{C.Headers, ""};
        PlvNpAnswer Record = A.Record();
        PlvNpRequest Next = {};
        EXPECT_EQ(PlvNp_SiteMinderStep(Target.get(), &Record, &Next), C.Result);
        if (C.Next != nullptr && C.Result == 1237) {
            ASSERT_NE(Next.Url, nullptr);
            EXPECT_STREQ(Next.Url->Text, C.Next);
            EXPECT_STREQ(Next.Headers, "Accept-Language: en\r\nAccept: */*, text/html\r\n\r\n");
            EXPECT_EQ(Next.Body, nullptr);
        }
        PlvNp_ClearRequest(&Next);
    }
}

}
