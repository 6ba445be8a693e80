#include "plvhttpclient.h"
#include "pool.h"
#include "teststrings.h"

#include "tracetest.h"
#include "uploadjob.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

void AssignUrl(URLString* Url, const char* Text)
{
    URLString_Free(Url);
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    if (Text[0] != 0) {
        ASSERT_EQ(URLString_Assign(Url, &View), 1u);
    }
}

// A configuration for http://host/lv/, connection parameters as the
// request builder makes them and a request referencing both.
class HttpRequestTest : public TraceFixture {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        Config = HttpClientConfig_New();
        Params = HttpConnectParams_New();
        ASSERT_NE(Config, nullptr);
        ASSERT_NE(Params, nullptr);
        Params->HttpVersion = 0x10001;
        Params->ServerVersion = 0x60002;
        Params->Flags = HTTP_CONNECT_LVCGI;
        AssignUrl(&Config->Server, "http://host/lv/");
        Request = PlvHttpRequest_New(Config, Params);
        ASSERT_NE(Request, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(PlvHttpRequest_Release(Request), 0u);
        EXPECT_EQ(HttpConnectParams_Release(Params), 0u);
        EXPECT_EQ(HttpClientConfig_Release(Config), 0u);
        TraceFixture::TearDown();
    }
    void Command(const char* Method, const char* Name)
    {
        HttpRequestHeaderSet* Set = NULL;
        ASSERT_EQ(PlvHttpRequest_GetHeaders(Request, &Set), 0);
        AString_Free(&Set->Method);
        AString_Free(&Set->Command);
        ASSERT_TRUE(AString_Assign(&Set->Method, Method, -1));
        ASSERT_TRUE(AString_Assign(&Set->Command, Name, -1));
        RequestHeaders_Release(Set);
    }
    void Body(const char* Content)
    {
        HttpBody* B = NULL;
        ASSERT_EQ(PlvHttpRequest_GetBody(Request, &B), 0);
        RequestBody_Release(B);
        if (Content != NULL) {
            ASSERT_EQ(PlvHttpRequest_AppendBody(Request, Content), 0);
        }
    }
    std::string Build(HttpAuthParams* Connection = NULL, HRESULT Expected = 0)
    {
        AString Out{};
        EXPECT_EQ(PlvHttpRequest_BuildHeaders(Request, Connection, &Out), Expected);
        std::string Result = Text(Out);
        AString_Free(&Out);
        return Result;
    }
    Fields FieldsOf()
    {
        Fields Out;
        HttpHeaderSet* Set = Request->Headers;
        for (LONG I = 0; Set != NULL && I < Set->Fields.Count; I++) {
            auto* Pair = (NameValue*)Set->Fields.Items[I];
            Out.emplace_back(Text(Pair->Name), Text(Pair->Value));
        }
        return Out;
    }
    size_t Count(const std::string& Name)
    {
        size_t N = 0;
        for (auto& F : FieldsOf())
            N += F.first == Name;
        return N;
    }
    std::string Value(const std::string& Name)
    {
        for (auto& F : FieldsOf())
            if (F.first == Name)
                return F.second;
        return "<none>";
    }
    HttpAuthParams* Basic(const char* User, const char* Password, ULONG Extra = 0)
    {
        HttpAuthParams* P = HttpAuthParams_New();
        EXPECT_NE(P, nullptr);
        P->AuthMethod = HTTP_AUTH_BASIC | Extra;
        EXPECT_TRUE(AString_Assign(&P->User, User, -1));
        EXPECT_TRUE(AString_Assign(&P->Password, Password, -1));
        return P;
    }
    void Upload(ULONGLONG Total)
    {
        Request->UploadBody = (HttpUploadBody*)Pool_Alloc(sizeof(HttpUploadBody), PLV_TAG_MISC);
        ASSERT_NE(Request->UploadBody, nullptr);
        Request->UploadBody->TotalLength = Total;
    }

    HttpClientConfig* Config = nullptr;
    HttpConnectParams* Params = nullptr;
    PlvHttpRequest* Request = nullptr;
};

TEST_F(HttpRequestTest, RecordsCountTheirReferences)
{
    EXPECT_EQ(Config->ReferenceCount, 2u);
    EXPECT_EQ(Params->ReferenceCount, 2u);
    EXPECT_EQ(HttpObject_AddRef(Request), 2u);
    EXPECT_EQ(PlvHttpRequest_Release(Request), 1u);
    EXPECT_EQ(HttpObject_AddRef(NULL), 0u);
    for (ULONG Left : {HttpClientConfig_Release(NULL), HttpConnectParams_Release(NULL), PlvHttpRequest_Release(NULL),
                       PlvHttpResponse_Release(NULL), RequestHeaders_Release(NULL), ResponseHeaders_Release(NULL),
                       RequestBody_Release(NULL), ResponseBody_Release(NULL), RequestBody_ReleaseRef(NULL)})
        EXPECT_EQ(Left, 0u);

    // Parts are made once and handed out with a reference each time.
    HttpRequestHeaderSet* Set1 = NULL;
    HttpRequestHeaderSet* Set2 = NULL;
    ASSERT_EQ(PlvHttpRequest_GetHeaders(Request, &Set1), 0);
    ASSERT_EQ(PlvHttpRequest_GetHeaders(Request, &Set2), 0);
    EXPECT_EQ(Set1, Set2);
    EXPECT_EQ(Set1->ReferenceCount, 3u);
    HttpBody* Body = NULL;
    ASSERT_EQ(PlvHttpRequest_GetBody(Request, &Body), 0);
    EXPECT_EQ(Body->ReferenceCount, 2u);
    RequestHeaders_Release(Set2);

    // An exchange holds its own references and frees them all.
    HttpExchange Exchange{};
    Exchange.Config = Config;
    Exchange.ConnectParams = Params;
    Exchange.Request = Request;
    Exchange.Response = PlvHttpResponse_New();
    Exchange.RequestHeaders = Set1;
    Exchange.RequestBody = Body;
    HttpObject_AddRef(Config);
    HttpObject_AddRef(Params);
    HttpObject_AddRef(Request);
    HttpExchange_Free(&Exchange);
    EXPECT_EQ(Exchange.Request, nullptr);
    EXPECT_EQ(Exchange.Response, nullptr);
    EXPECT_EQ(Request->ReferenceCount, 1u);
    EXPECT_EQ(Request->Headers->ReferenceCount, 1u);
    EXPECT_EQ(Request->Body->ReferenceCount, 1u);
    EXPECT_EQ(Config->ReferenceCount, 2u);

    HttpBody* Ref = Request->Body;
    HttpObject_AddRef(Ref);
    EXPECT_EQ(RequestBody_ReleaseRef(&Ref), 1u);
    EXPECT_EQ(Ref, nullptr);

    NtTest_FailAllocations(1);
    EXPECT_EQ(PlvHttpRequest_New(Config, Params), nullptr);
    EXPECT_EQ(Config->ReferenceCount, 2u);
}

TEST_F(HttpRequestTest, RequestLines)
{
    struct Case {
        const char* Server;
        const char* Proxy;
        ULONG Flags;
        ULONG Version;
        const char* Method;
        const char* Command;
        const char* Line;
        const char* Target;
    };
    const Case Cases[] = {
        {"http://host/", "", HTTP_CONNECT_LVCGI, 0x10001, "POST", "Login", "POST /lvcgi/lv.py/Login HTTP/1.1",
         "/lvcgi/lv.py/"},
        {"http://host/", "http://proxy:3128", HTTP_CONNECT_LVCGI, 0x10001, "POST", "Login",
         "POST http://host/lvcgi/lv.py/Login HTTP/1.1", "http://host/lvcgi/lv.py/"},
        {"HTTP://host:81/lv/", "http://proxy:3128", HTTP_CONNECT_LVCGI, 0x10001, "GET", "/Get/File-5",
         "GET HTTP://host:81/lv/lvcgi/lv.py/Get/File-5 HTTP/1.1", "HTTP://host:81/lv/lvcgi/lv.py/"},
        {"https://host/lv/", "http://proxy:3128", HTTP_CONNECT_LVCGI, 0x10001, "GET", "Get",
         "GET /lv/lvcgi/lv.py/Get HTTP/1.1", "/lv/lvcgi/lv.py/"},
        {"https://host/lv/", "", HTTP_CONNECT_LVWEB, 0x10001, "GET", "//x", "GET /lv/lvweb//x HTTP/1.1",
         "/lv/lvweb/"},
        {"http://host/", "", HTTP_CONNECT_LVCGI | HTTP_CONNECT_LVWEB, 0x10000, "POST", "Login",
         "POST /lvcgi/lv.py/Login HTTP/1.0", "/lvcgi/lv.py/"},
        {"http://host/dir/", "", 0, 0x10001, "GET", "page.htm", "GET /dir/page.htm HTTP/1.1", "/dir/"},
        // A base URL without a path, or one without a closing "/", still
        // gives a valid target.
        {"http://host", "", HTTP_CONNECT_LVCGI, 0x10001, "POST", "Login", "POST /lvcgi/lv.py/Login HTTP/1.1",
         "/lvcgi/lv.py/"},
        {"http://host:8080", "http://proxy:3128", HTTP_CONNECT_LVCGI, 0x10001, "POST", "Login",
         "POST http://host:8080/lvcgi/lv.py/Login HTTP/1.1", "http://host:8080/lvcgi/lv.py/"},
        {"http://host/lv", "", HTTP_CONNECT_LVCGI, 0x10001, "POST", "Login", "POST /lv/lvcgi/lv.py/Login HTTP/1.1",
         "/lv/lvcgi/lv.py/"},
        {"http://host", "", 0, 0x10001, "GET", "", "GET / HTTP/1.1", "/"},
        {"http://host/lv", "", 0, 0x10001, "GET", "", "GET /lv HTTP/1.1", "/lv"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Server) + " " + C.Proxy + " " + C.Command);
        AssignUrl(&Config->Server, C.Server);
        AssignUrl(&Config->Proxy, C.Proxy);
        Params->Flags = C.Flags;
        Params->HttpVersion = C.Version;
        HttpRequestHeaderSet* Set = RequestHeaders_New();
        ASSERT_NE(Set, nullptr);
        ASSERT_TRUE(AString_Assign(&Set->Method, C.Method, -1));
        ASSERT_TRUE(AString_Assign(&Set->Command, C.Command, -1));
        ASSERT_EQ(PlvHttpRequest_FormatRequestLine(Set, Config, Params), 0);
        EXPECT_EQ(Text(Set->FirstLine), C.Line);
        EXPECT_EQ(Text(Set->Target), C.Target);
        EXPECT_EQ(Set->HttpVersion, C.Version);
        EXPECT_EQ(RequestHeaders_Release(Set), 0u);
    }
    EXPECT_EQ(PlvHttpRequest_FormatRequestLine(NULL, Config, Params), E_POINTER);
}

TEST_F(HttpRequestTest, DefaultFields)
{
    Command("GET", "Get/Document-1");
    ASSERT_TRUE(AString_Assign(&Request->AcceptLanguage, "de-DE, en", -1));
    ASSERT_TRUE(AString_Assign(&Request->ContentEncoding, "gzip", -1));
    RtlInitAnsiString(&Request->CookieText, "VelinUser=u1; path=/lv; other=2; path=/elsewhere");
    EXPECT_EQ(Build(), "GET /lv/lvcgi/lv.py/Get/Document-1 HTTP/1.1\r\n"
                       "Host: host:80\r\n"
                       "Lumavault-Version: 6.2\r\n"
                       "User-Agent: LvOstra/4.2\r\n"
                       "Accept-Language: de-DE, en\r\n"
                       "Accept: */*, text/xml\r\n"
                       "Cookie: VelinUser=u1; $path=/lv\r\n"
                       "Content-Encoding: gzip\r\n"
                       "\r\n");

    // Without a server version, language, cookie or encoding those fields
    // are left out; https gives port 443.
    Params->ServerVersion = 0;
    AssignUrl(&Config->Server, "https://host");
    AString_Free(&Request->AcceptLanguage);
    AString_Free(&Request->ContentEncoding);
    RtlInitAnsiString(&Request->CookieText, "");
    RequestHeaders_Reset(Request->Headers);
    Command("GET", "Get");
    EXPECT_EQ(Build(), "GET /lvcgi/lv.py/Get HTTP/1.1\r\nHost: host:443\r\nUser-Agent: LvOstra/4.2\r\n"
                       "Accept: */*, text/xml\r\n\r\n");
}

TEST_F(HttpRequestTest, CallerFieldsStandAndRebuildsAddNothing)
{
    Command("POST", "Login");
    ASSERT_EQ(HeaderSet_AddText(Request->Headers, "host", "other:1"), 0);
    ASSERT_EQ(HeaderSet_AddText(Request->Headers, "Accept", "text/plain"), 0);
    Body("<x/>");
    RtlInitAnsiString(&Request->CookieText, "a=1");
    std::string First = Build();
    Fields Before = FieldsOf();
    std::sort(Before.begin(), Before.end());
    EXPECT_EQ(Value("host"), "other:1");
    EXPECT_EQ(Count("Host"), 0u);
    EXPECT_EQ(Value("Accept"), "text/plain");
    // The length field is made anew, all others stay.
    std::string Second = Build();
    EXPECT_EQ(Second.size(), First.size());
    Fields After = FieldsOf();
    std::sort(After.begin(), After.end());
    EXPECT_EQ(After, Before);
    for (const char* Name : {"Lumavault-Version", "User-Agent", "Cookie", "Content-Length", "Content-Type"})
        EXPECT_EQ(Count(Name), 1u) << Name;
    // A request line already set is not formatted again.
    EXPECT_EQ(First.substr(0, First.find("\r\n")), "POST /lv/lvcgi/lv.py/Login HTTP/1.1");
}

TEST_F(HttpRequestTest, BodyFields)
{
    struct Case {
        const char* Name;
        const char* Method;
        BOOLEAN HasBody;
        const char* Content;
        const char* Type;
        const char* Charset;
        ULONG Flags;
        const char* Preset;  // a field the caller set
        std::string Length;
        std::string ContentType;
        ULONGLONG Carried;  // the content length of the request
    };
    const Case Cases[] = {
        {"no body record", "POST", FALSE, NULL, "", "", 0, NULL, "<none>", "<none>", 0},
        {"empty body", "POST", TRUE, NULL, "text/xml", "", 0, NULL, "0", "<none>", 0},
        {"untyped", "POST", TRUE, "abc", "", "", 0, NULL, "3", "application/octet-stream", 3},
        {"utf-8 flag", "POST", TRUE, "abc", "text/xml", "", HTTP_REQUEST_UTF8, NULL, "3", "text/xml; charset=UTF-8", 3},
        {"charset", "PROPFIND", TRUE, "abc", "text/xml", "ISO-8859-1", HTTP_REQUEST_UTF8, NULL, "3",
         "text/xml; charset=ISO-8859-1", 3},
        {"GET", "GET", TRUE, "abc", "text/xml", "", 0, NULL, "<none>", "<none>", 0},
        {"HEAD", "HEAD", TRUE, "abc", "text/xml", "", 0, NULL, "<none>", "<none>", 0},
        {"old length", "POST", TRUE, "abc", "", "", 0, "Content-Length", "3", "application/octet-stream", 3},
        {"own type", "POST", TRUE, "abc", "", "", 0, "Content-Type", "3", "mine", 3},
        {"chunked", "POST", TRUE, "abc", "", "", 0, "Transfer-Encoding", "<none>", "application/octet-stream", 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (Request->Headers != NULL)
            RequestHeaders_Reset(Request->Headers);
        RequestBody_ReleaseRef(&Request->Body);
        Request->Flags = C.Flags;
        Command(C.Method, "Put");
        if (C.HasBody) {
            Body(C.Content);
            ASSERT_TRUE(AString_Assign(&Request->Body->ContentType, C.Type, -1));
            ASSERT_TRUE(AString_Assign(&Request->Body->Charset, C.Charset, -1));
        }
        if (C.Preset != NULL) {
            std::string Name = C.Preset;
            PCSTR Preset = Name == "Transfer-Encoding" ? "chunked" : Name == "Content-Type" ? "mine" : "99";
            ASSERT_EQ(HeaderSet_SetText(Request->Headers, C.Preset, Preset), 0);
            ASSERT_EQ(HeaderSet_AddText(Request->Headers, "Content-Length", "98"), 0);
        }
        Build();
        EXPECT_EQ(Value("Content-Length"), C.Length);
        EXPECT_LE(Count("Content-Length"), 1u);
        EXPECT_EQ(Value("Content-Type"), C.ContentType);
        EXPECT_EQ(PlvHttpRequest_GetContentLength(Request), C.Carried);
    }
    // The body's own texts are not changed by the build.
    EXPECT_EQ(Request->Body->Charset.Length, 0);
}

TEST_F(HttpRequestTest, UserAgents)
{
    const std::pair<const char*, std::string> Cases[] = {
        {"", "LvOstra/4.2"}, {"[none]", "<none>"}, {"[None]", "[None]"}, {"[NONE]", "[NONE]"}, {"Agent/1", "Agent/1"}};
    for (const auto& [Agent, Expected] : Cases) {
        SCOPED_TRACE(Agent);
        if (Request->Headers != NULL)
            RequestHeaders_Reset(Request->Headers);
        Command("GET", "Get");
        AString_Free(&Request->UserAgent);
        ASSERT_TRUE(AString_Assign(&Request->UserAgent, Agent, -1));
        Build();
        EXPECT_EQ(Value("User-Agent"), Expected);
    }
}

TEST_F(HttpRequestTest, ConnectionFieldSetsKeepAlive)
{
    struct Case {
        const char* Field;
        ULONG Before;
        ULONG Flag;
    };
    const Case Cases[] = {{"keep-alive", 0, HTTP_REQUEST_KEEP_ALIVE},
                          {"CLOSE", HTTP_REQUEST_KEEP_ALIVE, 0},
                          {"upgrade", HTTP_REQUEST_KEEP_ALIVE, HTTP_REQUEST_KEEP_ALIVE},
                          {"upgrade", 0, 0}};
    for (const auto& [Field, Before, Flag] : Cases) {
        SCOPED_TRACE(Field);
        Request->Flags = Before;
        if (Request->Headers != NULL)
            RequestHeaders_Reset(Request->Headers);
        Command("GET", "Get");
        ASSERT_EQ(HeaderSet_AddText(Request->Headers, "Connection", Field), 0);
        Build();
        EXPECT_EQ(Request->Flags & HTTP_REQUEST_KEEP_ALIVE, Flag);
        EXPECT_EQ(Count("Connection"), 1u);
    }
}

TEST_F(HttpRequestTest, MissingPartsAreRefused)
{
    EXPECT_EQ(Build(NULL, E_UNEXPECTED), "");
    Command("GET", "Get");
    HttpConnectParams* Saved = Request->ConnectParams;
    Request->ConnectParams = NULL;
    EXPECT_EQ(Build(NULL, E_UNEXPECTED), "");
    Request->ConnectParams = Saved;
    EXPECT_EQ(PlvHttpRequest_BuildHeaders(Request, NULL, NULL), E_POINTER);
    NtTest_FailAllocations(1);
    AString Out{};
    EXPECT_EQ(PlvHttpRequest_BuildHeaders(Request, NULL, &Out), PLV_E_NO_MEMORY);
    EXPECT_EQ(Out.Buffer, nullptr);
}

// Text that came from a server (a cookie) or a caller must not add lines
// of its own to the request.
TEST_F(HttpRequestTest, ValuesWithControlBytesAreRefused)
{
    struct Case {
        const char* What;
        const char* Cookie;
        const char* Language;
        const char* Field;
    } Cases[] = {
        {"cookie with CR LF", "VelinUser=u1\r\nX-Evil: 1", "", ""},
        {"cookie with a control byte", "VelinUser=User-7\x12", "", ""},
        {"language with LF", "", "de\nX: 1", ""},
        {"caller field with DEL", "", "", "abc\x7F"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        RequestHeaders_Reset(Request->Headers);
        Command("GET", "Get");
        RtlInitAnsiString(&Request->CookieText, C.Cookie);
        AString_Free(&Request->AcceptLanguage);
        if (C.Language[0] != 0) {
            ASSERT_TRUE(AString_Assign(&Request->AcceptLanguage, C.Language, -1));
        }
        if (C.Field[0] != 0) {
            ASSERT_EQ(HeaderSet_AddText(Request->Headers, "X-Caller", C.Field), 0);
        }
        EXPECT_EQ(Build(NULL, E_INVALIDARG), "");
    }
    // The same request with clean values builds.
    AString_Free(&Request->AcceptLanguage);
    RtlInitAnsiString(&Request->CookieText, "VelinUser=u1");
    RequestHeaders_Reset(Request->Headers);
    Command("GET", "Get");
    EXPECT_NE(Build().find("Cookie: VelinUser=u1\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, PreparedCredentialsAreAnswered)
{
    struct Case {
        const char* Name;
        ULONG Extra;
        ULONG Flags;
        std::string Field;
        std::string Value;
    };
    const Case Cases[] = {
        {"server", 0, 0, "Authorization", "Basic dXNlcjpwYXNz"},
        {"proxy", HTTP_AUTH_FROM_PROXY, 0, "Proxy-Authorization", "Basic dXNlcjpwYXNz"},
        {"authenticated connection", 0, HTTP_REQUEST_AUTHENTICATED, "Authorization", "<none>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (Request->Headers != NULL)
            RequestHeaders_Reset(Request->Headers);
        HttpAuthParams_Release(Params->AuthParams);
        Params->AuthParams = Basic("user", "pass", C.Extra);
        Request->Flags = C.Flags;
        Command("GET", "Get");
        Build();
        Build();
        EXPECT_EQ(Value(C.Field), C.Value);
        EXPECT_LE(Count(C.Field), 1u);
    }
    // A field the caller set is not answered again.
    RequestHeaders_Reset(Request->Headers);
    Request->Flags = 0;
    Command("GET", "Get");
    ASSERT_EQ(HeaderSet_AddText(Request->Headers, "Proxy-Authorization", "Basic mine"), 0);
    Build();
    EXPECT_EQ(Value("Proxy-Authorization"), "Basic mine");
    // Credentials that give no answer give no field.
    RequestHeaders_Reset(Request->Headers);
    HttpAuthParams_Release(Params->AuthParams);
    Params->AuthParams = Basic("", "pass");
    Command("GET", "Get");
    Build();
    EXPECT_EQ(Count("Authorization"), 0u);
}

TEST_F(HttpRequestTest, ConnectionChallengeReplacesTheAnswer)
{
    Params->AuthParams = Basic("user", "pass");
    ASSERT_TRUE(AString_Assign(&Params->AuthParams->Domain, "dom", -1));
    Command("POST", "Login");
    Body("x");
    Build();
    EXPECT_EQ(Value("Authorization"), "Basic ZG9tXHVzZXI6cGFzcw==");
    ASSERT_EQ(HeaderSet_AddText(Request->Headers, "Proxy-Authorization", "stale"), 0);

    HttpAuthParams* Connection = HttpAuthParams_New();
    ASSERT_NE(Connection, nullptr);
    Connection->AuthMethod = HTTP_AUTH_BASIC | HTTP_AUTH_FROM_PROXY;
    Build(Connection);
    EXPECT_EQ(Count("Authorization"), 0u);
    EXPECT_EQ(Value("Proxy-Authorization"), "Basic ZG9tXHVzZXI6cGFzcw==");
    EXPECT_EQ(Text(Connection->User), "user");

    // The connection's challenge without prepared credentials removes both.
    HttpAuthParams_Release(Params->AuthParams);
    Params->AuthParams = NULL;
    Build(Connection);
    EXPECT_EQ(Count("Authorization") + Count("Proxy-Authorization"), 0u);
    HttpAuthParams_Release(Connection);
}

TEST_F(HttpRequestTest, NtlmUploadAnnouncesNoBodyFirst)
{
    Params->AuthParams = HttpAuthParams_New();
    ASSERT_NE(Params->AuthParams, nullptr);
    Params->AuthParams->AuthMethod = HTTP_AUTH_NTLM;
    ASSERT_TRUE(AString_Assign(&Params->AuthParams->Workstation, "WS", -1));
    ASSERT_TRUE(AString_Assign(&Params->AuthParams->Domain, "DOM", -1));
    Command("POST", "ApplyUpload");
    Body("--meta");
    Upload(1234);
    Build();
    ASSERT_EQ(Count("Authorization"), 1u);
    EXPECT_EQ(Value("Authorization").rfind("NTLM ", 0), 0u);
    EXPECT_EQ(Value("Content-Length"), "0");
    EXPECT_NE(Request->Flags & HTTP_REQUEST_EMPTY_CONTENT, 0u);
    // Built again with the answer in place, the real length goes out.
    Request->Flags &= ~HTTP_REQUEST_EMPTY_CONTENT;
    Build();
    EXPECT_EQ(Value("Content-Length"), "1234");
    EXPECT_EQ(Request->Flags & HTTP_REQUEST_EMPTY_CONTENT, 0u);
}

TEST_F(HttpRequestTest, PreparedRawText)
{
    EXPECT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "GET", "/x", NULL, Config, Params), E_INVALIDARG);
    ANSI_STRING Raw;
    RtlInitAnsiString(&Raw, "X-A: 1\r\nCookie: c=2\r\n\r\n");
    ASSERT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "GET", "/page", &Raw, Config, Params), 0);
    EXPECT_EQ(Request->Headers->PreparedText, 1);
    EXPECT_EQ(Request->Headers->RawTextMode, 0);
    EXPECT_EQ(Build(), "GET /lv/lvcgi/lv.py/page HTTP/1.1\r\nX-A: 1\r\nCookie: c=2\r\n\r\n");
    // Filled again: nothing of the first text is left.
    Params->Flags = 0;
    RtlInitAnsiString(&Raw, "Y: 2\r\n\r\n");
    ASSERT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "POST", "q", &Raw, Config, Params), 0);
    EXPECT_EQ(Build(), "POST /lv/q HTTP/1.1\r\nY: 2\r\n\r\n");
}

TEST_F(HttpRequestTest, PreparedTextIsParsed)
{
    Request->Flags = HTTP_REQUEST_USER_HEADERS;
    Params->Flags = 0;
    RtlInitAnsiString(&Request->CookieText, "s=1");
    struct Case {
        const char* Name;
        const char* Text;
        BOOLEAN WithBody;
        Fields Expected;
    };
    const Case Cases[] = {
        {"own fields",
         "X-A:  one \r\nno colon here\r\nHost: mine:1\r\nUser-Agent: a\r\nuser-agent: b\r\nZ:2\nCookie: c=1\r\n",
         FALSE,
         {{"X-A", "one"}, {"Z", "2"}, {"Host", "mine:1"}, {"User-Agent", "b"}, {"Cookie", "c=1"}}},
        {"supplied", "", TRUE,
         {{"Host", "host:80"}, {"User-Agent", "LvOstra/4.2"}, {"Content-Length", "4"}, {"Cookie", "s=1"}}},
        {"own length", "Content-Length: 9\r\n", TRUE,
         {{"Host", "host:80"}, {"User-Agent", "LvOstra/4.2"}, {"Content-Length", "9"}, {"Cookie", "s=1"}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RequestBody_ReleaseRef(&Request->Body);
        if (C.WithBody)
            Body("data");
        ANSI_STRING View;
        RtlInitAnsiString(&View, C.Text);
        ASSERT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "POST", "/a/b", &View, Config, Params), 0);
        EXPECT_EQ(Request->Headers->RawTextMode, 1);
        EXPECT_EQ(FieldsOf(), C.Expected);
        std::string Out = Build();
        EXPECT_EQ(Out.substr(0, Out.find("\r\n")), "POST /lv/a/b HTTP/1.1");
        EXPECT_EQ(FieldsOf(), C.Expected);
    }
}

TEST_F(HttpRequestTest, PreparedTextCredentials)
{
    Request->Flags = HTTP_REQUEST_USER_HEADERS;
    ANSI_STRING View;
    RtlInitAnsiString(&View, "Authorization: Basic old\r\nX: 1\r\n");
    Params->AuthParams = Basic("user", "pass", HTTP_AUTH_FROM_PROXY);
    ASSERT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "GET", "g", &View, Config, Params), 0);
    EXPECT_EQ(Value("Authorization"), "Basic old");
    EXPECT_EQ(Value("Proxy-Authorization"), "Basic dXNlcjpwYXNz");

    // A challenge of the connection replaces both with its own answer.
    HttpAuthParams* Connection = HttpAuthParams_New();
    ASSERT_NE(Connection, nullptr);
    Connection->AuthMethod = HTTP_AUTH_BASIC;
    Build(Connection);
    EXPECT_EQ(Count("Proxy-Authorization"), 0u);
    EXPECT_EQ(Value("Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(Value("X"), "1");

    // An authenticated NTLM connection sends neither.
    Params->AuthParams->AuthMethod = HTTP_AUTH_NTLM;
    Request->Flags |= HTTP_REQUEST_AUTHENTICATED;
    Build(Connection);
    Build(NULL);
    EXPECT_EQ(Count("Proxy-Authorization") + Count("Authorization"), 0u);
    HttpAuthParams_Release(Connection);

    // Credentials that give no answer fail the preparation.
    Request->Flags = HTTP_REQUEST_USER_HEADERS;
    HttpAuthParams_Release(Params->AuthParams);
    Params->AuthParams = Basic("", "");
    RtlInitAnsiString(&View, "X: 1\r\n");
    EXPECT_EQ(PlvHttpRequest_BuildPreparedHeaders(Request, "GET", "g", &View, Config, Params), E_FAIL);
}

TEST_F(HttpRequestTest, BodyTextAndLength)
{
    ULONGLONG Length = 99;
    EXPECT_EQ(RequestBody_GetLength(NULL, &Length), 0);
    EXPECT_EQ(Length, 0u);
    Body(NULL);
    EXPECT_EQ(RequestBody_GetText(Request->Body).Length, 0);
    ASSERT_EQ(RequestBody_Append(Request->Body, "ab\0cd", 5), 0);
    ANSI_STRING View = RequestBody_GetText(Request->Body);
    EXPECT_EQ(std::string(View.Buffer, View.Length), std::string("ab\0cd", 5));
    EXPECT_EQ(RequestBody_GetLength(Request->Body, &Length), 0);
    EXPECT_EQ(Length, 5u);
    Request->Body->IsText = 1;
    EXPECT_EQ(RequestBody_GetLength(Request->Body, &Length), 0);
    EXPECT_EQ(Length, 2u);
    EXPECT_EQ(RequestBody_Append(Request->Body, NULL, 1), E_POINTER);
    // A text longer than a counted string can hold has no view.
    std::string Big(70000, 'x');
    ASSERT_EQ(RequestBody_Append(Request->Body, Big.data(), (ULONG)Big.size()), 0);
    EXPECT_EQ(RequestBody_GetText(Request->Body).Buffer, nullptr);
}

TEST_F(HttpRequestTest, ResetForConnectionRetry)
{
    Command("POST", "ApplyUpload");
    EXPECT_EQ(PlvHttpRequest_ResetForConnectionRetry(Request), STATUS_SUCCESS);
    Body("old body");
    ASSERT_TRUE(AString_Assign(&Request->Body->ContentType, "multipart/form-data; boundary=B", -1));
    HttpBody* Old = Request->Body;
    HttpObject_AddRef(Old);
    EXPECT_EQ(PlvHttpRequest_ResetForConnectionRetry(Request), STATUS_SUCCESS);
    EXPECT_EQ(Request->Body, Old);

    Upload(100);
    HttpUploadBody* U = Request->UploadBody;
    U->FileSent = 40;
    U->TotalSent = 60;
    ASSERT_TRUE(AString_Assign(&U->Metadata, "--B\r\nmeta\r\n", -1));
    UPLOADTHREADPARAMS Job{};
    UploadJob_SetStatus(&Job, 7);
    Job.NtStatus = STATUS_NET_WRITE_FAULT;
    Job.BytesSent = 30;
    Job.BlocksWritten = 3;
    Job.BlocksSent = 2;
    Job.CurrentBlockNumber = 3;
    auto* File = (UString*)Pool_Alloc(sizeof(UString), PLV_TAG_MISC);
    ASSERT_NE(File, nullptr);
    ASSERT_TRUE(UString_Assign(File, u"\\DosDevices\\C:\\block1", -1));
    ASSERT_EQ(PtrVector_Add(&Job.BlockFiles, File, NULL), 0);
    U->Job = &Job;
    EXPECT_EQ(PlvHttpRequest_ResetForConnectionRetry(Request), STATUS_SUCCESS);
    EXPECT_EQ(U->FileSent, 0);
    EXPECT_EQ(U->TotalSent, 0u);
    ASSERT_NE(Request->Body, nullptr);
    EXPECT_NE(Request->Body, Old);
    ANSI_STRING View = RequestBody_GetText(Request->Body);
    EXPECT_EQ(std::string(View.Buffer, View.Length), "--B\r\nmeta\r\n");
    EXPECT_EQ(Text(Request->Body->ContentType), "multipart/form-data; boundary=B");
    EXPECT_EQ(UploadJob_Status(&Job), 3);
    EXPECT_EQ(Job.NtStatus, STATUS_SUCCESS);
    EXPECT_EQ(Job.BytesSent, 0);
    EXPECT_EQ(Job.BlocksWritten, 0);
    EXPECT_EQ(Job.BlocksSent, 0);
    EXPECT_EQ(Job.CurrentBlockNumber, 0u);
    EXPECT_EQ(Job.BlockFiles.Count, 0);
    EXPECT_EQ(RequestBody_Release(Old), 0u);
    std::string Log = ReadLog();
    for (const char* Line : {"PlvHttpRequest_ResetForConnectionRetry: resetting sent counts (FileSent=40, "
                             "m_cbTotalSent=60)",
                             "Resetting metadata (11 bytes)",
                             "Resetting UPLOADTHREADPARAMS (JobStatus=7, NtStatus=C00000D2, BytesSent=30)"})
        EXPECT_NE(Log.find(Line), std::string::npos) << Line;

    U->Job = NULL;
    PlvEventLogOptions = 0;
    NtTest_FailAllocations(1);
    EXPECT_EQ(PlvHttpRequest_ResetForConnectionRetry(Request), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    EXPECT_EQ(Request->Body, nullptr);
}

TEST_F(HttpRequestTest, SecretsAreMaskedInHeaderTexts)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"Authorization: Basic dXNlcjpwYXNz\r\n", "Authorization: Basic *******\r\n"},
        {"proxy-authorization:NTLM TlRMTVNTUAAB", "proxy-authorization:NTLM *******"},
        {"Authorization: token", "Authorization: *******"},
        {"Cookie: VelinUser=abc; other=1\r\nX: y\r\n", "Cookie: *******\r\nX: y\r\n"},
        {"Set-Cookie: s=1; path=/\n", "Set-Cookie: *******\n"},
        {"Set-Cookie : s=1\r\n folded\r\n\tmore\r\nNext: 1\r\n", "Set-Cookie : *******\r\nNext: 1\r\n"},
        {"X-Cookie: keep\r\nCookie2: keep\r\nCookies: keep\r\n", "X-Cookie: keep\r\nCookie2: keep\r\nCookies: keep\r\n"},
        {"Cookie:\r\nHost: h\r\n", "Cookie:\r\nHost: h\r\n"},
        {"GET / HTTP/1.1\r\n\r\nCookie: body\r\n", "GET / HTTP/1.1\r\n\r\nCookie: *******\r\n"},
    };
    for (const auto& [In, Out] : Cases) {
        SCOPED_TRACE(In);
        PCHAR Masked = NULL;
        ULONG Length = 0;
        ASSERT_TRUE(HttpLog_MaskHeaderText(In.data(), (ULONG)In.size(), &Masked, &Length));
        EXPECT_EQ(std::string(Masked, Length), Out);
        Pool_Free(Masked);
    }
    PCHAR Masked = (PCHAR)1;
    ULONG Length = 1;
    EXPECT_TRUE(HttpLog_MaskHeaderText(NULL, 0, &Masked, &Length));
    EXPECT_EQ(Masked, nullptr);
    EXPECT_EQ(Length, 0u);
    NtTest_FailAllocations(1);
    EXPECT_FALSE(HttpLog_MaskHeaderText("Cookie: a", 9, &Masked, &Length));
}

TEST_F(HttpRequestTest, DumpsShowNoSecrets)
{
    Command("POST", "Login");
    Params->AuthParams = Basic("user", "pass");
    RtlInitAnsiString(&Request->CookieText, "VelinUser=cookie1");
    std::string Block = Build();
    ASSERT_NE(Block.find("cookie1"), std::string::npos);
    Log_HttpHeaderText(2, "SENDING CLIENT REQUEST", Block.data(), (ULONG)Block.size());
    Log_HeaderSet(Request->Headers, "REQUEST SET");
    HttpHeaderSet Reply{};
    std::string Wire = "HTTP/1.1 200 OK\r\nSet-Cookie: VelinUser=cookie2; path=/\r\n\r\n";
    ULONG Consumed = 0;
    ASSERT_EQ(ResponseHeaders_Accumulate(&Reply, Wire.data(), (ULONG)Wire.size(), &Consumed), 0);
    Log_HeaderSet(&Reply, "RECEIVED SERVER RESPONSE");
    HeaderSet_Clear(&Reply);
    std::string Log = ReadLog();
    for (const char* Title : {"SENDING CLIENT REQUEST", "REQUEST SET", "RECEIVED SERVER RESPONSE"})
        EXPECT_NE(Log.find(Title), std::string::npos) << Title;
    std::string Dumped = DumpedBytes(Log);
    for (const char* Secret : {"cookie1", "cookie2", "dXNlcjpwYXNz", "VelinUser"})
        EXPECT_EQ(Dumped.find(Secret), std::string::npos) << Secret;
    for (const char* Shown : {"Authorization: Basic *******\r\n", "Cookie: *******\r\n", "Set-Cookie: *******\r\n",
                              "Host: host:80\r\n"})
        EXPECT_NE(Dumped.find(Shown), std::string::npos) << Shown;
}

}  // namespace
