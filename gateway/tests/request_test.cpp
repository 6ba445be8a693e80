// The client request: its target parsed from the URL, the request line and
// header lines in the orders the transport sends them, the caller's own
// header, the Cookie line after a login, its properties and its stream
// record.
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"

#include "support/narrowstring.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// The transport client as the writers see it.
class FakeClient : public RequestTransportClient {
public:
    BOOL UsesContinueHandshake() override { return Continue; }
    // Works on the text in place. The search keeps a second call from adding the cookie again, and
    // the separator goes in only after existing text: "VelinUser=1" becomes "VelinUser=1;
    // SMCHALLENGE=YES".
    void UpdateSessionCookies(std::string& cookieText) override
    {
        if (Session && cookieText.find("SMCHALLENGE=YES") == std::string::npos)
            cookieText += cookieText.empty() ? "SMCHALLENGE=YES" : "; SMCHALLENGE=YES";
    }
    void SetKeepConnection(BOOL keep) override { Keep = keep; }

    BOOL Continue = FALSE;
    BOOL Session = FALSE;
    // -1 is neither TRUE nor FALSE, so a test can tell that SetKeepConnection was not called.
    int Keep = -1;
};

class ClientRequestTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Request = LvComPtr_Make<CClientRequest>();
    }
    void TearDown() override
    {
        // The request is released before the base tears down, the reverse of SetUp, so it does not
        // outlive what the base prepared.
        Request.Reset();
        PlvRootTest::TearDown();
    }

    std::string Built()
    {
        // GetTextA hands over an array that the caller must delete, so the text is copied out
        // first. A failure gives an empty string, which then fails the comparison with the
        // expected header.
        char* Text = NULL;
        if (FAILED(Request->Header()->GetTextA(&Text)))
            return "";
        std::string Out = Text;
        delete[] Text;
        return Out;
    }
    // A saved record of the request, rewound.
    LvComPtr<IStream> Saved(DWORD flags)
    {
        LvComPtr<IStream> Stream;
        // TRUE ties the memory block to the stream: it is freed with the last reference. Saving
        // leaves the position at the end, hence the rewind before the stream is handed to a
        // reader.
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        EXPECT_EQ(Request->SaveStream(Stream.Get(), flags), S_OK);
        Rewind(Stream.Get());
        return Stream;
    }
    static void Rewind(IStream* Stream)
    {
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    }
    static std::string StreamBytes(IStream* Stream)
    {
        // The size comes from Stat, asked without the name so that there is no string to free. The
        // bytes are read from the start whatever the position was, and the stream is left at its
        // end.
        STATSTG Stat = {};
        Stream->Stat(&Stat, STATFLAG_NONAME);
        std::string Bytes((size_t)Stat.cbSize.QuadPart, '\0');
        Rewind(Stream);
        ULONG Read = 0;
        Stream->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
        return Bytes;
    }
    static LvComPtr<IStream> StreamOf(const std::string& Bytes)
    {
        LvComPtr<IStream> Stream;
        CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
        Stream->Write(Bytes.data(), (ULONG)Bytes.size(), NULL);
        Rewind(Stream.Get());
        return Stream;
    }

    LvComPtr<CClientRequest> Request;
};

TEST_F(ClientRequestTest, TargetOfTheUrlDirectAndThroughAProxy)
{
    struct Case {
        const WCHAR* Proxy;
        const WCHAR* Url;
        // A URL or proxy without its scheme gives E_FAIL; an empty or too large port and a line
        // break give E_INVALIDARG.
        HRESULT Hr;
        const WCHAR* Scheme;
        const WCHAR* Host;
        LONG Port;
        const WCHAR* Path;
        BOOL Secure;
    } Cases[] = {
        {u"", u"http://srv/lv/x?a=1", S_OK, u"http://", u"srv", 80, u"/lv/x?a=1", FALSE},
        {u"", u"https://srv:8443/lv", S_OK, u"https://", u"srv", 8443, u"/lv", TRUE},
        {u"", u"HTTPS://Srv", S_OK, u"HTTPS://", u"Srv", 443, u"", TRUE},
        {u"http://proxy", u"http://srv/lv/x", S_OK, u"http://", u"proxy", 8000, u"http://srv/lv/x", FALSE},
        {u"http://proxy:3128", u"https://srv/lv", S_OK, u"http://", u"proxy", 3128, u"/lv", TRUE},
        {u"proxy:3128", u"http://srv/lv", E_FAIL, u"", u"", 0, u"", FALSE},
        {u"", u"srv/lv", E_FAIL, u"", u"", 0, u"", FALSE},
        {u"", u"http://srv:99999/lv", E_INVALIDARG, u"", u"", 0, u"", FALSE},
        {u"", u"http://srv:/lv", E_INVALIDARG, u"", u"", 0, u"", FALSE},
        // A line break would smuggle a header line into the request.
        {u"", u"http://srv/lv HTTP/1.1\r\nX-Evil: 1\r\n", E_INVALIDARG, u"", u"", 0, u"", FALSE},
        {u"http://proxy", u"http://srv/a\nb", E_INVALIDARG, u"", u"", 0, u"", FALSE},
    };
    for (const Case& C : Cases) {
        LvComPtr<CClientRequest> Fresh = LvComPtr_Make<CClientRequest>();
        // The proxy must be in place before SetUrl, which works out the target from both.
        Fresh->Proxy.Assign(C.Proxy);
        // The loop variable is a reference into the array, so the pointer difference printed on
        // failure is the index of the row.
        EXPECT_EQ(Fresh->SetUrl(C.Url), C.Hr) << &C - Cases;
        // The parts are compared only after success; the values in the refused rows are fillers.
        if (SUCCEEDED(C.Hr)) {
            EXPECT_EQ(Fresh->Scheme.Compare(C.Scheme), 0) << &C - Cases;
            EXPECT_EQ(Fresh->Host.Compare(C.Host), 0) << &C - Cases;
            EXPECT_EQ(Fresh->Port, C.Port) << &C - Cases;
            EXPECT_EQ(std::u16string(Fresh->Path.IsEmpty() ? u"" : Fresh->Path.GetText()), C.Path) << &C - Cases;
            EXPECT_EQ(Fresh->Secure, C.Secure) << &C - Cases;
        }
    }
    // Parts beyond their limits are refused.
    std::u16string LongHost = u"http://" + std::u16string(80, u'h') + u"/lv";
    EXPECT_EQ(Request->SetUrl((const WCHAR*)LongHost.c_str()), E_INVALIDARG);
    std::u16string LongPath = u"http://srv/" + std::u16string(4095, u'p');
    // The slash after the host belongs to the path, so this one has 1 + 4095 = 4096 characters.
    EXPECT_EQ(Request->SetUrl((const WCHAR*)LongPath.c_str()), E_INVALIDARG);
}

TEST_F(ClientRequestTest, StandardHeadersInTheirOrder)
{
    struct Case {
        const WCHAR* Proxy;
        const WCHAR* Url;
        // An empty agent gives the default User-Agent line, while "[none]" leaves the line out.
        const WCHAR* Agent;
        // The high word is the major and the low word the minor version: 0x50001 is written as
        // 5.1. Zero stands for the default 6.2, and 0xFFFFFFFF drops the line.
        DWORD Protocol;
        BOOL KeepAlive;
        BOOL Continue;
        BOOL AcceptCompressed;
        // An empty text writes no Cookie line at all.
        const char* Cookie;
        const char* Expected;
    } Cases[] = {
        {u"", u"http://srv:8480/lv/x?a=1", u"", 0, FALSE, FALSE, FALSE, "",
         "GET /lv/x?a=1 HTTP/1.1\r\nHost: srv:8480\r\nLumavault-Version: 6.2\r\nUser-Agent: LvOstra/4.1\r\n"
         "Accept-Language: de-DE\r\nAccept: */*\r\n\r\n"},
        {u"", u"https://srv/lv", u"[none]", 0xFFFFFFFF, TRUE, TRUE, TRUE, "VelinUser=7",
         "GET /lv HTTP/1.1\r\nHost: srv:443\r\nAccept-Language: de-DE\r\nConnection: Keep-Alive\r\n"
         "Expect: 100-Continue\r\nAccept: */*\r\nAccept-Encoding: gzip;q=1.0, identity;q=0.5, *;q=0\r\n"
         "Cookie: VelinUser=7\r\n\r\n"},
        // Through a proxy: no keep-alive line, the whole URL as target, the
        // Host line with the URL's own host and port.
        {u"http://proxy", u"http://srv/lv/x", u"Agent/2", 0x50001, TRUE, FALSE, FALSE, "",
         "GET http://srv/lv/x HTTP/1.1\r\nHost: srv:80\r\nLumavault-Version: 5.1\r\nUser-Agent: Agent/2\r\n"
         "Accept-Language: de-DE\r\nAccept: */*\r\n\r\n"},
    };
    for (const Case& C : Cases) {
        LvComPtr<CClientRequest> Fresh = LvComPtr_Make<CClientRequest>();
        Fresh->Proxy.Assign(C.Proxy);
        ASSERT_EQ(Fresh->SetUrl(C.Url), S_OK);
        Fresh->UserAgent.Assign(C.Agent);
        Fresh->ProtocolVersion = C.Protocol;
        Fresh->KeepAlive = C.KeepAlive;
        Fresh->AcceptCompressed = (BYTE)C.AcceptCompressed;
        Fresh->Language.Assign(u"de-DE");
        Fresh->Accept.Assign("*/*");
        Fresh->SetCookieText(C.Cookie);
        FakeClient Client;
        Client.Continue = C.Continue;
        // Each writer appends to the same header, so the order of these calls is the order of the
        // lines. A writer with nothing to send, such as the one for Accept-Encoding when
        // AcceptCompressed is off, still returns true and adds nothing.
        ASSERT_TRUE(Fresh->WriteStandardHeaders(&Client, "GET", NULL));
        ASSERT_TRUE(Fresh->WriteAcceptEncodingHeader());
        ASSERT_TRUE(Fresh->WriteExtraHeaders());
        ASSERT_TRUE(Fresh->WriteCookieHeader());
        ASSERT_TRUE(Fresh->TerminateHeader());
        char* Text = NULL;
        ASSERT_EQ(Fresh->Header()->GetTextA(&Text), S_OK);
        EXPECT_EQ(std::string(Text), C.Expected) << &C - Cases;
        delete[] Text;
    }
}

TEST_F(ClientRequestTest, BodyLinesExtraHeadersAndTheSessionCookie)
{
    ASSERT_EQ(Request->SetUrl(u"http://srv/lv/lv.py/upload"), S_OK);
    Request->Language.Assign(u"en");
    Request->SetCookieText("VelinUser=1");
    // Extra headers are given without a line break; the writer ends each one and keeps the order
    // in which they were added.
    Request->AddExtraHeader(u"Depth: 1");
    Request->AddExtraHeader(u"Overwrite: F");
    // Charset is what adds "; charset=UTF-8" to the Content-Type line; the packed request below
    // leaves it alone and gets the bare type.
    Request->Charset = TRUE;
    FakeClient Client;
    // The session cookie comes from the client, not from the request: WriteStandardHeaders is
    // given the client, and the Cookie line written later holds both cookies.
    Client.Session = TRUE;
    ASSERT_TRUE(Request->WriteStandardHeaders(&Client, "POST", "text/xml"));
    ASSERT_TRUE(Request->WriteExtraHeaders());
    ASSERT_TRUE(Request->WriteCookieHeader());
    // The body must be written before the content headers, which take their length from it. The
    // second argument adds a line break to the body: "<a/>" is 4 bytes, plus 2 makes the
    // Content-Length of 6.
    ASSERT_TRUE(Request->WriteBody("<a/>", TRUE, FALSE));
    ASSERT_TRUE(Request->WriteContentHeaders("text/xml"));
    ASSERT_TRUE(Request->TerminateHeader());
    // Ending the header a second time succeeds but adds nothing: the expected text has a single
    // blank line.
    ASSERT_TRUE(Request->TerminateHeader());
    EXPECT_EQ(Built(), "POST /lv/lv.py/upload HTTP/1.1\r\nHost: srv:80\r\nLumavault-Version: 6.2\r\n"
                       "User-Agent: LvOstra/4.1\r\nAccept-Language: en\r\nAccept: text/xml\r\nDepth: 1\r\n"
                       "Overwrite: F\r\nCookie: VelinUser=1; SMCHALLENGE=YES\r\nContent-Length: 6\r\n"
                       "Content-Type: text/xml; charset=UTF-8\r\n\r\n");

    // A compressed body is sent as gzip with its packed length.
    LvComPtr<CClientRequest> Packed = LvComPtr_Make<CClientRequest>();
    ASSERT_EQ(Packed->SetUrl(u"http://srv/lv"), S_OK);
    Packed->CompressBody = 1;
    std::string Plain(4000, 'a');
    ASSERT_TRUE(Packed->WriteBody(Plain.c_str(), FALSE, FALSE));
    ASSERT_TRUE(Packed->WriteContentHeaders("text/plain"));
    // The exact packed size depends on the compressor, so the test only asks that it be below 4000
    // and builds the expected length line from the reported number.
    ULONGLONG PackedLength = Packed->GetContentLength();
    EXPECT_LT(PackedLength, 4000u);
    char* Lines = NULL;
    ASSERT_EQ(Packed->Header()->GetTextA(&Lines), S_OK);
    EXPECT_EQ(std::string(Lines), "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(PackedLength) +
                                      "\r\nContent-Type: text/plain\r\n");
    delete[] Lines;
    // The no-compression flag clears the switch.
    ASSERT_TRUE(Packed->WriteBody("x", FALSE, TRUE));
    EXPECT_EQ(Packed->CompressBody, 0);
    // The new body replaces the packed one instead of following it, so the length is 1.
    EXPECT_EQ(Packed->GetContentLength(), 1u);
    Packed.Reset();

    // An empty body still announces its length, without a type.
    LvComPtr<CClientRequest> Empty = LvComPtr_Make<CClientRequest>();
    ASSERT_EQ(Empty->SetUrl(u"http://srv/lv"), S_OK);
    ASSERT_TRUE(Empty->WriteContentHeaders("text/plain"));
    char* Text = NULL;
    ASSERT_EQ(Empty->Header()->GetTextA(&Text), S_OK);
    EXPECT_STREQ(Text, "Content-Length: 0\r\n");
    delete[] Text;
    Empty.Reset();

    // The length line takes 64 bits: a body of 3 GiB is no negative number.
    AString Line;
    // 3 * 1073741824 = 3221225472 is above 2147483647, the largest signed 32-bit number; read as
    // one it would be -1073741824. The suffix makes the argument 64 bits wide, as the format reads
    // it.
    ASSERT_TRUE(Line.FormatResource(2523, 3221225472ull));
    EXPECT_STREQ(Line.GetText(), "Content-Length: 3221225472\r\n");
}

TEST_F(ClientRequestTest, CallerComposedRequest)
{
    struct Case {
        // The given lines come right after the request line, unchanged and in their order, and a
        // default line is added only where the caller gave none of that name. Names match without
        // regard to case: "CONTENT-TYPE" holds back the default Content-Type. The last row lacks
        // its final line break, which is supplied before the Host line.
        const WCHAR* Given;
        DWORD Protocol;
        BOOL Continue;
        // What the client must be told about the connection: FALSE for "close", TRUE for
        // "Keep-Alive" even after two spaces, and -1 for no call because no Connection line was
        // given.
        int Keep;
        const char* Expected;
    } Cases[] = {
        {u"", 0, TRUE, -1,
         "PUT /lv/doc HTTP/1.1\r\nHost: srv:80\r\nLumavault-Version: 6.2\r\nUser-Agent: LvOstra/4.1\r\n"
         "Accept-Language: en\r\nAccept: */*, text/xml\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n"
         "Content-Type: application/octet-stream\r\n\r\n"},
        {u"lumavault-version: 5.0\r\nCONTENT-TYPE: text/plain\r\nConnection: close\r\nHost: other:1\r\n", 0, FALSE,
         FALSE,
         "PUT /lv/doc HTTP/1.1\r\nlumavault-version: 5.0\r\nCONTENT-TYPE: text/plain\r\nConnection: close\r\n"
         "Host: other:1\r\nUser-Agent: LvOstra/4.1\r\nAccept-Language: en\r\nAccept: */*, text/xml\r\n"
         "Content-Length: 3\r\n\r\n"},
        {u"Connection:  Keep-Alive\r\nAccept: */*\r\nUser-Agent: me\r\nAccept-Language: fr\r\nContent-Length: 3",
         0xFFFFFFFF, FALSE, TRUE,
         "PUT /lv/doc HTTP/1.1\r\nConnection:  Keep-Alive\r\nAccept: */*\r\nUser-Agent: me\r\n"
         "Accept-Language: fr\r\nContent-Length: 3\r\nHost: srv:80\r\nContent-Type: application/octet-stream\r\n\r\n"},
    };
    for (const Case& C : Cases) {
        LvComPtr<CClientRequest> Fresh = LvComPtr_Make<CClientRequest>();
        ASSERT_EQ(Fresh->SetUrl(u"http://srv/lv/doc"), S_OK);
        Fresh->Method.Assign("PUT");
        Fresh->Language.Assign(u"en");
        Fresh->ProtocolVersion = C.Protocol;
        // The switch starts as the opposite of what the caller's Connection line asks for, so the
        // check at the end shows that the line changed it. For -1 it starts as FALSE, and no
        // Connection line is written.
        Fresh->KeepAlive = C.Keep == FALSE;
        LvBstr Given(C.Given);
        ASSERT_EQ(Fresh->put_MessageHeader(Given.Get()), S_OK);
        // The body comes first because the Content-Length line is made from it; "abc" gives 3.
        ASSERT_TRUE(Fresh->WriteBody("abc", FALSE, TRUE));
        FakeClient Client;
        Client.Continue = C.Continue;
        ASSERT_EQ(Fresh->WriteHeadersForRawRequest(&Client), S_OK);
        char* Text = NULL;
        ASSERT_EQ(Fresh->Header()->GetTextA(&Text), S_OK);
        EXPECT_EQ(std::string(Text), C.Expected) << &C - Cases;
        delete[] Text;
        EXPECT_EQ(Client.Keep, C.Keep) << &C - Cases;
        if (C.Keep != -1) {
            EXPECT_EQ(Fresh->KeepAlive, (BOOL)C.Keep) << &C - Cases;
        }
    }
}

TEST_F(ClientRequestTest, CookieLineReplacedAfterALogin)
{
    ASSERT_EQ(Request->SetUrl(u"http://srv/lv"), S_OK);
    Request->SetCookieText("old=1");
    // No method was assigned, so the request line starts with the space that would follow it.
    ASSERT_TRUE(Request->WriteRequestLine());
    ASSERT_TRUE(Request->WriteCookieHeader());
    // A line after the cookie shows that the replacement happens in place: the new Cookie line
    // must still stand ahead of Accept.
    ASSERT_TRUE(Request->AppendHeaderText("Accept: */*\r\n"));
    ASSERT_TRUE(Request->TerminateHeader());
    RequestAccessData Login;
    Login.AuthToken = "VelinUser=abc; other=2";
    // Works on a header that is already ended. The old cookie is dropped entirely, and the whole
    // token, including its second cookie, takes its place.
    ASSERT_EQ(Request->ReplaceCookieHeader(Login), S_OK);
    EXPECT_EQ(Built(), " /lv HTTP/1.1\r\nCookie: VelinUser=abc; other=2\r\nAccept: */*\r\n\r\n");

    // A header without a Cookie line gets one, still before its end.
    LvComPtr<CClientRequest> Plain = LvComPtr_Make<CClientRequest>();
    ASSERT_EQ(Plain->SetUrl(u"http://srv/lv"), S_OK);
    ASSERT_TRUE(Plain->WriteRequestLine());
    ASSERT_TRUE(Plain->TerminateHeader());
    Login.AuthToken = "VelinUser=abc";
    ASSERT_EQ(Plain->ReplaceCookieHeader(Login), S_OK);
    char* Text = NULL;
    ASSERT_EQ(Plain->Header()->GetTextA(&Text), S_OK);
    EXPECT_STREQ(Text, " /lv HTTP/1.1\r\nCookie: VelinUser=abc\r\n\r\n");
    delete[] Text;
}

TEST_F(ClientRequestTest, AccessDataAndSettingsApplied)
{
    LvComPtr<CGatewaySettings> Settings = LvComPtr_Make<CGatewaySettings>();
    // The settings only permit compression; the server's capability flags must allow it too. The
    // second half of the test uses the same settings with empty access data and gets none.
    Settings->CompressRequestData = 1;
    Settings->CompressResponseData = 1;
    Settings->CanKeepAlive = 1;
    Settings->LanguageTag.Assign(u"de");
    RequestAccessData Access;
    Access.AuthToken = "VelinUser=9";
    Access.ProxyAddress = u"http://proxy:81";
    // The bits from 0x100 up carry a number: 0x600 is 6 << 8, and 6 is the LoginKind expected
    // below.
    Access.CapabilityFlags = 0x80 | 0x40 | 0x600;
    Access.Utf8 = TRUE;
    // The server's locale wins over the settings' tag "de", and its underscore becomes a hyphen
    // for the header: "en_US" is sent as "en-US".
    Access.DefaultLocale = u"en_US";
    Request->ApplyAccessData(Access, Settings.Get());
    EXPECT_EQ(Request->Header()->SetCookie, "VelinUser=9");
    EXPECT_EQ(Request->Proxy.Compare(u"http://proxy:81"), 0);
    EXPECT_EQ(Request->CompressBody, 1);
    EXPECT_EQ(Request->AcceptCompressed, 1);
    EXPECT_TRUE(Request->LoginMode);
    EXPECT_EQ(Request->LoginKind, 6u);
    EXPECT_TRUE(Request->Charset);
    EXPECT_EQ(Request->Language.Compare(u"en-US"), 0);
    EXPECT_TRUE(Request->KeepAlive);
    EXPECT_STREQ(Request->Accept.GetText(), "*/*");

    // Without the compression capability nothing compresses; without a
    // server locale the settings' tag is the language.
    LvComPtr<CClientRequest> Other = LvComPtr_Make<CClientRequest>();
    RequestAccessData Plain;
    Other->ApplyAccessData(Plain, Settings.Get());
    EXPECT_EQ(Other->CompressBody, 0);
    EXPECT_EQ(Other->AcceptCompressed, 0);
    EXPECT_FALSE(Other->LoginMode);
    EXPECT_EQ(Other->Language.Compare(u"de"), 0);
}

TEST_F(ClientRequestTest, PropertiesOfTheInterface)
{
    LONG Value = 0;
    // A refused version leaves the old one alone: after both failures the version is still 1.1.
    EXPECT_EQ(Request->put_HTTPVersionMinor(2), E_FAIL);
    EXPECT_EQ(Request->put_HTTPVersionMajor(2), E_FAIL);
    ASSERT_EQ(Request->get_HTTPVersionMinor(&Value), S_OK);
    EXPECT_EQ(Value, 1);
    EXPECT_EQ(Request->put_HTTPVersionMinor(0), S_OK);
    ASSERT_EQ(Request->get_HTTPVersionMajor(&Value), S_OK);
    EXPECT_EQ(Value, 1);
    // Major version in the high word, minor in the low one: 1.0 is 0x10000.
    EXPECT_EQ(Request->Header()->Version, 0x10000u);

    ASSERT_EQ(Request->get_LvHttpProtocolVersion(&Value), S_OK);
    // The default version, 6 in the high word and 2 in the low one, matches the "6.2" that the
    // header writers send.
    EXPECT_EQ(Value, 0x60002);
    DATE When = 1;
    // S_FALSE says that the request has no dispatch time yet; it takes StampDispatchedTime to give
    // it one.
    EXPECT_EQ(Request->get_DispatchedTime(&When), S_FALSE);
    ASSERT_EQ(Request->StampDispatchedTime(), S_OK);
    EXPECT_EQ(Request->get_DispatchedTime(&When), S_OK);
    EXPECT_GT(When, 0);
    LvBstr Agent;
    ASSERT_EQ(Request->get_UserAgent(Agent.Put()), S_OK);
    EXPECT_EQ(std::u16string(Agent.Get()), u"LvOstra/4.1");
    VARIANT Broker;
    VariantInit(&Broker);
    EXPECT_EQ(Request->get_Broker(NULL), E_POINTER);
    EXPECT_EQ(Request->get_Broker(&Broker), E_NOTIMPL);
    EXPECT_EQ(Request->put_Broker(Broker), E_NOTIMPL);

    // put Header formats by type; get Header gives the whole line, lower-cased.
    struct Put {
        const WCHAR* Name;
        VARTYPE Type;
        // For Depth, in either spelling, both -1 and 65535 are written as "infinity", while
        // X-Count keeps its -1.
        LONG Number;
        HRESULT Hr;
    } Puts[] = {{u"Depth", VT_I2, -1, S_OK},        {u"depth", VT_I4, 65535, S_OK}, {u"Depth", VT_I4, 1, S_OK},
                {u"X-Count", VT_I2, -1, S_OK},      {u"X-Real", VT_R8, 1, E_INVALIDARG}};
    // Setting a name again appends a line and does not replace the earlier one, so three depth
    // lines are expected in the header.
    for (const Put& P : Puts) {
        VARIANT Number;
        VariantInit(&Number);
        // A VARIANT is a union, so the number must go into the member that its type names. 65535
        // does not fit a signed SHORT and therefore comes as VT_I4.
        Number.vt = P.Type;
        if (P.Type == VT_I2)
            Number.iVal = (SHORT)P.Number;
        else if (P.Type == VT_I4)
            Number.lVal = P.Number;
        else
            Number.dblVal = P.Number;
        LvBstr Name(P.Name);
        EXPECT_EQ(Request->put_Header(Name.Get(), Number), P.Hr);
    }
    LvVariant Smuggled;
    Smuggled.Value.vt = VT_BSTR;
    Smuggled.Value.bstrVal = SysAllocString(u"1\r\nAuthorization: x");
    LvBstr Plain(u"X-Value");
    // A string value with a line break is refused as a whole, since it would start a header line
    // of its own.
    EXPECT_EQ(Request->put_Header(Plain.Get(), Smuggled.Value), E_INVALIDARG);
    Smuggled.Reset();
    VARIANT Date;
    VariantInit(&Date);
    Date.vt = VT_DATE;
    // In SYSTEMTIME the day of the week comes third, before the day of the month.
    SYSTEMTIME Noon = {2026, 12, 3, 16, 12, 30, 5, 0};
    SystemTimeToVariantTime(&Noon, &Date.date);
    LvBstr Name(u"If-Modified-Since");
    ASSERT_EQ(Request->put_Header(Name.Get(), Date), S_OK);
    LvBstr Header;
    ASSERT_EQ(Request->get_MessageHeader(Header.Put()), S_OK);
    std::u16string Text(Header.Get());
    // The first 69 characters run from the first line into the date's name: 17 + 17 + 10 + 13 for
    // four lines and 12 for "If-Modified-". As these follow each other directly, the refused
    // X-Real and X-Value left nothing behind.
    EXPECT_EQ(Text.substr(0, 69), u"Depth: infinity\r\ndepth: infinity\r\nDepth: 1\r\nX-Count: -1\r\nIf-Modified-");
    // Only the month, the year and the closing GMT are checked, so the test does not pin the day
    // or the hour.
    EXPECT_NE(Text.find(u"Dec 2026"), std::u16string::npos);
    EXPECT_EQ(Text.substr(Text.size() - 6), u" GMT\r\n");

    LvBstr Wanted(u"X-COUNT");
    LvVariant Line;
    ASSERT_EQ(Request->get_Header(Wanted.Get(), Line.Get()), S_OK);
    EXPECT_EQ(std::u16string(Line.Value.bstrVal), u"x-count: -1");
    Line.Reset();
    Wanted.Assign(u"Accept");
    // Accept was not put into this header, and a name that is not found is an error, not an empty
    // result.
    EXPECT_EQ(Request->get_Header(Wanted.Get(), Line.Get()), E_INVALIDARG);
}

TEST_F(ClientRequestTest, StreamRecordRoundTripAndBounds)
{
    ASSERT_EQ(Request->SetUrl(u"https://srv:8443/lv/x"), S_OK);
    Request->Method.Assign("POST");
    Request->SetAction(13, u"upload");
    // These three values end up in Parameters, the number as eight hexadecimal digits: 0x1F
    // becomes "ID=0000001F".
    Request->SetTraceName(u"up", 0x1F, 2);
    Request->UserAgent.Assign(u"Agent/1");
    Request->ProtocolVersion = 0x50000;
    Request->KeepAlive = TRUE;
    Request->DumpFile.Assign(u"C:\\dump.txt");
    LvBstr Type(u"text/xml");
    Request->put_ContentType(Type.Get());
    ASSERT_TRUE(Request->WriteRequestLine());
    ASSERT_TRUE(Request->WriteBody("<body/>", FALSE, TRUE));

    // The flag decides whether the body goes into the record: with it the 7 bytes of "<body/>"
    // come back, with 0 the length is 0. The rest must load the same way in both runs.
    for (DWORD Flags : {0x04000000u, 0u}) {
        LvComPtr<IStream> Stream = Saved(Flags);
        LvComPtr<CClientRequest> Loaded = LvComPtr_Make<CClientRequest>();
        ASSERT_EQ(Loaded->LoadStream(Stream.Get()), S_OK);
        EXPECT_EQ(Loaded->Url.Compare(u"https://srv:8443/lv/x"), 0);
        EXPECT_EQ(Loaded->Host.Compare(u"srv"), 0);
        EXPECT_EQ(Loaded->Port, 8443);
        EXPECT_TRUE(Loaded->Secure);
        EXPECT_TRUE(Loaded->KeepAlive);
        EXPECT_EQ(Loaded->ActionId, 13);
        EXPECT_EQ(Loaded->Action.Compare(u"upload"), 0);
        EXPECT_EQ(Loaded->Parameters.Compare(u"ID=0000001F, RECONNECTS=2, NAME=up"), 0);
        EXPECT_EQ(Loaded->UserAgent.Compare(u"Agent/1"), 0);
        EXPECT_EQ(Loaded->DumpFile.Compare(u"C:\\dump.txt"), 0);
        EXPECT_EQ(Loaded->ProtocolVersion, 0x50000u);
        EXPECT_STREQ(Loaded->Method.GetText(), "POST");
        EXPECT_EQ(Loaded->Header()->ContentType, "text/xml");
        char* Text = NULL;
        ASSERT_EQ(Loaded->Header()->GetTextA(&Text), S_OK);
        // The header was not ended before saving, and loading does not end it either: the text
        // stops after the request line.
        EXPECT_STREQ(Text, "POST /lv/x HTTP/1.1\r\n");
        delete[] Text;
        EXPECT_EQ(Loaded->GetContentLength(), Flags != 0 ? 7u : 0u);
        Loaded.Reset();

        // Cut anywhere, the record is refused; so is another version.
        std::string Bytes = StreamBytes(Stream.Get());
        Stream.Reset();
        // The cuts are an empty stream, one on each side of byte 120, and the full record less its
        // last byte. Even that last one must fail, so the reader has to notice a short read at the
        // very end too.
        for (size_t Cut : {(size_t)0, (size_t)119, (size_t)120, Bytes.size() - 1}) {
            LvComPtr<IStream> Short = StreamOf(Bytes.substr(0, Cut));
            // Each attempt gets a new request, so nothing loaded earlier can influence the result.
            LvComPtr<CClientRequest> Refused = LvComPtr_Make<CClientRequest>();
            EXPECT_EQ(Refused->LoadStream(Short.Get()), E_FAIL) << Cut;
            Refused.Reset();
        }
        std::string Other = Bytes;
        // Byte 0 belongs to the record's version. An unknown version has its own result,
        // E_INVALIDARG, apart from the E_FAIL of a damaged record.
        Other[0] = 3;
        LvComPtr<IStream> Wrong = StreamOf(Other);
        LvComPtr<CClientRequest> Refused = LvComPtr_Make<CClientRequest>();
        EXPECT_EQ(Refused->LoadStream(Wrong.Get()), E_INVALIDARG);
        Refused.Reset();
    }

    // Counts far beyond the stream are refused before anything is made.
    for (DWORD Offset : {4u, 8u, 12u, 60u, 92u}) {
        LvComPtr<IStream> Stream = Saved(0);
        std::string Bytes = StreamBytes(Stream.Get());
        Stream.Reset();
        // Still positive as a signed number, so a check for negative counts alone would let it
        // through; doubled for two-byte characters it becomes -32 in 32 bits.
        DWORD Huge = 0x7FFFFFF0;
        memcpy(&Bytes[Offset], &Huge, 4);
        LvComPtr<IStream> Lying = StreamOf(Bytes);
        LvComPtr<CClientRequest> Refused = LvComPtr_Make<CClientRequest>();
        EXPECT_EQ(Refused->LoadStream(Lying.Get()), E_FAIL) << Offset;
        // The refusal must come before any field is filled, so the URL is still empty.
        EXPECT_EQ(Refused->Url.GetLength(), 0);
        Refused.Reset();
    }
}

}  // namespace
