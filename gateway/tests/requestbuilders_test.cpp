// The request builders as the server sees them: each client's header
// lines in their order, the byte-range request without version and
// User-Agent lines, the XML POST's Depth and class-scope lines, and the
// bodies in Latin-1 or UTF-8.
#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include <memory>

namespace {

// Runs a client against the test server and checks the bytes that arrived, so the tests see the
// finished request and not the builders' own state.
class RequestBuilderTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        Serve("Plan.txt", "plan");
        Serve("x", "x");
    }
    // What the server received in one exchange: the header its log has,
    // then the body, which it stores and echoes for a POST.
    std::string Exchange(CHttpClient* client)
    {
        Owner.Completions = 0;
        // Every client sends the same known cookie, which must be set before Start, as the header
        // goes out from there on.
        client->GetRequest()->SetCookieText("LV.AuthoHandle=42");
        EXPECT_EQ(client->Start(), 0);
        Run();
        EXPECT_EQ(Owner.Kind, HttpKind_Success);
        std::string Sent = LastRequest();
        // rfind with position 0 can only match at the beginning, so this asks whether the request
        // starts with POST. Its echoed body is then appended, and a test can check header and body
        // in one string.
        return Sent.rfind("POST", 0) == 0 ? Sent + BodyOf(client) : Sent;
    }
    // Each line found after the one before it.
    static void ExpectInOrder(const std::string& sent, const std::vector<std::string>& lines)
    {
        // The search resumes behind each match, so other lines may stand between the expected
        // ones, but none of these may come earlier than its predecessor.
        size_t At = 0;
        for (const std::string& Line : lines) {
            size_t Found = sent.find(Line, At);
            ASSERT_NE(Found, std::string::npos) << Line << " in\n" << sent;
            At = Found + Line.size();
        }
    }
};

TEST_F(RequestBuilderTest, GetClientsWriteTheirLinesInOrder)
{
    {
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(Url("/Plan.txt")));
        std::string Sent = Exchange(Client.get());
        // The version line is matched without its number. The blank line after the cookie shows
        // that Cookie is the last header line.
        ExpectInOrder(Sent, {"GET /Plan.txt HTTP/1.1\r\n", "Host: 127.0.0.1:" + std::to_string(Server.Port()) + "\r\n", "Lumavault-Version: ",
                             "User-Agent: LvOstra/4.1\r\n", "Accept: */*, text/html\r\n",
                             "Cookie: LV.AuthoHandle=42\r\n\r\n"});
    }
    {
        std::unique_ptr<CHttpClientXmlGet> Client(Bind<CHttpClientXmlGet>(Url("/x")));
        Client->SetRequestHeaders(u"X-Extra: one");
        std::string Sent = Exchange(Client.get());
        ExpectInOrder(Sent, {"GET /x HTTP/1.1\r\n", "Accept: */*, text/xml\r\n", "X-Extra: one\r\n",
                             "Cookie: LV.AuthoHandle=42\r\n"});
    }
}

TEST_F(RequestBuilderTest, ByteRangeGetHasNoVersionNorUserAgentLine)
{
    for (const char* Accept : {"", "text/plain"}) {
        SCOPED_TRACE(Accept);
        std::unique_ptr<CHttpClientGetRange> Client(Bind<CHttpClientGetRange>(Url("/Plan.txt")));
        Client->Accept.Assign(Accept);
        Client->HeaderText.Assign(u"Range: bytes=0-9");
        std::string Sent = Exchange(Client.get());
        ExpectInOrder(Sent, {"GET /Plan.txt HTTP/1.1\r\n", std::string("Accept: ") + (*Accept ? Accept : "*/*") + "\r\n",
                             "Range: bytes=0-9\r\n", "Cookie: LV.AuthoHandle=42\r\n"});
        // ExpectInOrder passes over lines it was not asked about, so absence needs a check of its
        // own.
        EXPECT_EQ(Sent.find("Lumavault-Version:"), std::string::npos) << Sent;
        EXPECT_EQ(Sent.find("User-Agent:"), std::string::npos) << Sent;
    }
}

TEST_F(RequestBuilderTest, XmlPostDepthAndClassScopeLines)
{
    struct Case {
        // An index, not the depth itself: 0 writes no line, 1 to 7 mean depths 0 to 6, 8 is
        // infinity and 9 is root.
        DWORD Depth;
        // 1 asks for the scope line and 2 for the clones line as well, but neither is written when
        // the settings' class scope is empty or NULL.
        DWORD Scope;
        const WCHAR* ClassScope;
        const char* DepthLine;    // NULL: none
        BOOL ScopeLine;
        BOOL ClonesLine;
    } Cases[] = {
        {0, 0, u"Document", NULL, FALSE, FALSE},
        {1, 1, u"Document", "Depth: 0\r\n", TRUE, FALSE},
        {2, 0, u"Document", "Depth: 1\r\n", FALSE, FALSE},
        {8, 2, u"Document", "Depth: infinity\r\n", TRUE, TRUE},
        {9, 2, u"", "Depth: root\r\n", FALSE, FALSE},
        {7, 2, NULL, "Depth: 6\r\n", FALSE, FALSE},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Depth);
        // The settings own this string, so the old one is freed before it is replaced;
        // SysFreeString accepts NULL, which the last row leaves behind.
        SysFreeString(Settings->ClassScope);
        Settings->ClassScope = Each.ClassScope != NULL ? SysAllocString(Each.ClassScope) : NULL;
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/q.xml")));
        Client->DepthIndex = Each.Depth;
        Client->ClassScope = Each.Scope;
        ASSERT_EQ(Client->SetBody(u"<q/>"), 0);
        std::string Sent = Exchange(Client.get());
        // Cutting the body off keeps the absence checks to the header; the + 2 retains the line
        // break of the last header line.
        std::string Head = Sent.substr(0, Sent.find("\r\n\r\n") + 2);
        ExpectInOrder(Sent, {"POST /q.xml HTTP/1.1\r\n", "Accept: */*, text/xml\r\n"});
        if (Each.DepthLine != NULL)
            ExpectInOrder(Head, {"Accept: */*, text/xml\r\n", Each.DepthLine, "Cookie: "});
        else
            EXPECT_EQ(Head.find("Depth:"), std::string::npos) << Head;
        EXPECT_EQ(Head.find("LV-Class-Scope: Document\r\n") != std::string::npos, Each.ScopeLine) << Head;
        EXPECT_EQ(Head.find("LV-Exclude-Clones: 1\r\n") != std::string::npos, Each.ClonesLine) << Head;
        // "<q/>" is 4 bytes and the line break sent after it 2, which makes 6.
        ExpectInOrder(Sent, {"Cookie: LV.AuthoHandle=42\r\n", "Content-Length: 6\r\n", "Content-Type: text/xml\r\n",
                             "\r\n<q/>\r\n"});
    }
}

TEST_F(RequestBuilderTest, FormPostCarriesItsBodyAsFormData)
{
    std::unique_ptr<CHttpClientPost> Client(Bind<CHttpClientPost>(Url("/form")));
    ASSERT_EQ(Client->SetBody(u"a=b&c=d"), 0);
    std::string Sent = Exchange(Client.get());
    // The 7 characters of the form data and the line break after them make 9.
    ExpectInOrder(Sent, {"POST /form HTTP/1.1\r\n", "Accept: */*, text/html\r\n", "Cookie: LV.AuthoHandle=42\r\n",
                         "Content-Length: 9\r\n", "Content-Type: application/x-www-form-urlencoded\r\n",
                         "\r\na=b&c=d\r\n"});
}

TEST_F(RequestBuilderTest, XmlBodyIsLatin1UntilACharacterNeedsUtf8)
{
    struct Case {
        // U+00E9 fits in one Latin-1 byte, E9. U+20AC is above 0xFF, so the whole body switches to
        // UTF-8, and there the same U+00E9 takes two bytes, C3 A9.
        const WCHAR* Text;
        std::string Wire;
    } Cases[] = {
        {u"<n>caf\u00e9</n>", "<n>caf\xE9</n>\r\n"},
        {u"<n>\u00e9 \u20ac</n>", "<n>\xC3\xA9 \xE2\x82\xAC</n>\r\n"},
    };
    for (const Case& Each : Cases) {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/q")));
        ASSERT_EQ(Client->SetBody(Each.Text), 0);
        std::string Sent = Exchange(Client.get());
        EXPECT_EQ(Sent.substr(Sent.find("\r\n\r\n") + 4), Each.Wire);
    }
}

TEST(FormValueTextTest, ScansOnceForUtf8ThenForEightBit)
{
    struct Case {
        const WCHAR* Source;
        // The two flags exclude each other: once a character above 0xFF is found, EightBit stays 0
        // even if U+00E9 stands before it.
        DWORD EightBit;
        DWORD Utf8;
        // One literal below is split after "\xFC" because b and e are hexadecimal digits and would
        // be read as part of the escape.
        const char* Narrow;
    } Cases[] = {
        {u"plain", 0, 0, "plain"},
        {u"\u00fcber", 1, 0, "\xFC" "ber"},
        {u"\u00ff", 1, 0, "\xFF"},
        {u"\u0100", 0, 1, "\xC4\x80"},
        {u"\u00e9\u20ac", 0, 1, "\xC3\xA9\xE2\x82\xAC"},
        {u"", 0, 0, ""},
    };
    for (const Case& Each : Cases) {
        FormValueText Value(Each.Source);
        EXPECT_EQ(Value.HasEightBit, Each.EightBit) << Each.Narrow;
        EXPECT_EQ(Value.NeedsUtf8, Each.Utf8) << Each.Narrow;
        ASSERT_NE(Value.GetNarrow(), nullptr);
        EXPECT_STREQ(Value.GetNarrow(), Each.Narrow);
        // The copy is made once.
        EXPECT_EQ(Value.GetNarrow(), Value.GetNarrow());
    }
    // A null source gives a null result, unlike the empty string above, which gives "".
    FormValueText Null(NULL);
    EXPECT_EQ(Null.GetNarrow(), nullptr);
    char* Out = NULL;
    EXPECT_EQ(WideToUtf8(NULL, &Out), 0);
    // The returned length counts the terminator: 3 bytes for U+20AC and 1 for the zero. The buffer
    // is the caller's to delete.
    EXPECT_EQ(WideToUtf8(u"\u20ac", &Out), 4);
    EXPECT_STREQ(Out, "\xE2\x82\xAC");
    delete[] Out;
    EXPECT_STREQ(DepthText(0), nullptr);
    EXPECT_STREQ(DepthText(9), "root");
    // Past the last index there is no text, the same answer as for 0, which means no Depth line.
    EXPECT_STREQ(DepthText(10), nullptr);
}

}  // namespace
