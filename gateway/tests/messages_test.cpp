// Message headers, cookies, the growable buffer and the small name helpers.
#include "gateway/http/contentdata.h"
#include "gateway/base/growbuffer.h"
#include "support/httpcookie.h"
#include "gateway/http/httpheader.h"

#include "support/gatewayoptions.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// A response header fed line by line as the decoder does, then parsed.
void Feed(CHttpMessageHeaderBuffer& Header, const std::string& Text)
{
    // Each pass cuts one line without its CRLF and steps two past it. "A\r\nB\r\n" gives End 1 and
    // line A, then At 3, End 4 and line B, and At 6 equals the size and ends the loop. The text
    // must end in CRLF: otherwise find gives npos, and npos plus 2 wraps round to 1.
    size_t At = 0;
    while (At < Text.size()) {
        size_t End = Text.find("\r\n", At);
        std::string Line = Text.substr(At, End - At);
        // A refused line leaves Feed before Parse is reached, but the calling test goes on, since
        // a fatal assertion returns just from the function it stands in.
        ASSERT_EQ(Header.AppendLine(Line.data(), (DWORD)Line.size(), FALSE), S_OK);
        At = End + 2;
    }
    Header.Parse();
}

TEST(HttpHeaderTest, ResponseValuesOfTheServer)
{
    CHttpMessageHeaderBuffer Header;
    Feed(Header, "HTTP/1.0 401 Unauthorized\r\n"
                 "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                 "Content-Length: 3221225472\r\n"
                 "Content-Type: text/xml; charset=utf-8\r\n"
                 "Content-Encoding: gzip\r\n"
                 "Transfer-Encoding: Chunked\r\n"
                 "WWW-Authenticate: Negotiate\r\n"
                 "WWW-Authenticate: NTLM TlRMTVNTUAAB\r\n"
                 "Proxy-Authenticate: Basic realm=\"p\"\r\n"
                 "lumavault-handle: Collection-4711\r\n"
                 "lumavault-rendition-handle: Rendition-12\r\n"
                 "lumavault-version: 6.2.14b 1203\r\n"
                 "lumavault-error: Password is expired.\r\n"
                 "lumavault-user: jdoe\r\n"
                 "lumavault-domain: CORP\r\n"
                 "lumavault-schema-version: 41\r\n"
                 "lumavault-capabilities: 0x10\r\n"
                 "Set-Cookie: VelinUser=1;\r\n"
                 " path=/lv\r\n"
                 "Set-Cookie: other=2\r\n"
                 "Connection: close\r\n"
                 "Location: http://srv/next\r\n");
    EXPECT_EQ(Header.Status, 401u);
    // HTTP/1.0 has its major number in the high word and its minor number in the low one.
    EXPECT_EQ(Header.Version, 0x10000u);
    // 3221225472 is 0xC0000000, which a signed 32-bit length would turn negative.
    EXPECT_EQ(Header.ContentLength, 3221225472ull);
    EXPECT_EQ(Header.BodyKind, HttpBody_Xml);
    EXPECT_EQ(Header.Compression, HttpCompression_Compressed);
    EXPECT_EQ(Header.Chunked, 1);
    EXPECT_EQ(Header.TransferEncoding, "chunked");
    // Of the two WWW-Authenticate lines the NTLM one is kept, although Negotiate came first. Index
    // 0 below then speaks of NTLM and its challenge, index 1 of the proxy's Basic.
    EXPECT_EQ(Header.Texts[HttpText_WwwAuthenticate], "NTLM TlRMTVNTUAAB");
    EXPECT_EQ(Header.GetAuthScheme(0), 3);
    EXPECT_EQ(Header.GetAuthScheme(1), 2);
    std::string Challenge;
    EXPECT_EQ(Header.GetAuthChallenge(0, Challenge), 1);
    EXPECT_EQ(Challenge, "TlRMTVNTUAAB");
    EXPECT_EQ(Header.HandleNumber, 4711u);
    EXPECT_EQ(Header.RenditionHandleNumber, 12u);
    // From "6.2.14b 1203" the 6 goes into the high word and 14, which is 0xE, into the low one.
    // The middle 2, the letter and the 1203 leave no trace in it.
    EXPECT_EQ(Header.GetServerVersion(), 0x6000Eu);
    EXPECT_EQ(Header.LvSchemaVersion, "41");
    EXPECT_EQ(Header.LvCapabilities, "0x10");
    EXPECT_EQ(Header.LvDomain, "CORP");
    EXPECT_EQ(Header.GetLoginFailureKind(), 2);
    // The login message is put together from three headers: the failure kind 2 from the error
    // text, then the user, then the domain after a line feed.
    EXPECT_EQ(Header.Texts[HttpText_LoginMessage], " 2:jdoe\nCORP");
    // The folded " path=/lv" line joins its cookie with a single space, and the second Set-Cookie
    // line is added behind "; ". GetValue further down gives the first of the two cookies alone.
    EXPECT_EQ(Header.SetCookie, "VelinUser=1; path=/lv; other=2");
    EXPECT_EQ(Header.CloseFlag, 1);
    EXPECT_FALSE(Header.IsKeepAlive());
    EXPECT_EQ(Header.Texts[HttpText_Location], "http://srv/next");
    EXPECT_EQ(Header.ServerDate.wYear, 1994);
    EXPECT_EQ(Header.ServerDate.wHour, 8);
    std::string Value;
    EXPECT_EQ(Header.GetValue("set-cookie", Value), S_OK);
    EXPECT_EQ(Value, "VelinUser=1; path=/lv");
    EXPECT_EQ(Header.GetValue("x-missing", Value), E_INVALIDARG);
    char* Text = NULL;
    // The text arrives in an array that the caller must free with delete[].
    ASSERT_EQ(Header.GetTextA(&Text), S_OK);
    EXPECT_EQ(std::string(Text).rfind("HTTP/1.0 401 Unauthorized\r\nDate: ", 0), 0u);
    delete[] Text;
}

TEST(HttpHeaderTest, ContentLengthIsUnsignedSixtyFourBits)
{
    // 18446744073709551615 is the largest value of 64 bits, and one more must be refused, not
    // wrapped to 0. Blanks around the digits are allowed, while a sign is refused even in +5,
    // whose value would fit.
    struct Case {
        const char* Text;
        BOOL Parsed;
        ULONGLONG Value;
    } Cases[] = {
        {"0", TRUE, 0},
        {" 2147483648 ", TRUE, 2147483648ull},
        {"18446744073709551615", TRUE, ~0ull},
        {"18446744073709551616", FALSE, 0},
        {"-1", FALSE, 0},
        {"+5", FALSE, 0},
        {"12abc", FALSE, 0},
        {"", FALSE, 0},
    };
    for (const Case& C : Cases) {
        ULONGLONG Value = 0;
        EXPECT_EQ(HttpContentLength_Parse(C.Text, strlen(C.Text), &Value), C.Parsed) << C.Text;
        if (C.Parsed) {
            EXPECT_EQ(Value, C.Value) << C.Text;
        }
    }
    CHttpMessageHeaderBuffer Header;
    // The refused -5 leaves the length unknown instead of turning into a huge unsigned number.
    Feed(Header, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n");
    EXPECT_FALSE(Header.IsContentLengthKnown());
}

TEST(HttpHeaderTest, BrokenStatusLineTakesTheFirstNumber)
{
    CHttpMessageHeaderBuffer Header;
    Header.Version = 0;
    Feed(Header, "<html><title>404 Not Found</title>\r\n");
    EXPECT_EQ(Header.Status, 404u);
    CHttpMessageHeaderBuffer None;
    None.Version = 0;
    // Without a digit in the line there is no status to find, and Parse tells so with S_FALSE,
    // which is a success code and slips past a FAILED check.
    ASSERT_EQ(None.AppendLine("<html>", 6, FALSE), S_OK);
    EXPECT_EQ(None.Parse(), S_FALSE);
}

TEST(HttpHeaderTest, LocationFollowsTheOptionAndRequestHeaderNotesClose)
{
    GatewayOptions Options(0);
    CHttpMessageHeaderBuffer Header(&Options);
    Feed(Header, "HTTP/1.1 302 Found\r\nContent-Location: /x\r\nLocation: /y\r\n");
    EXPECT_EQ(Header.Texts[HttpText_Location], "");
    // With the option word at 0 the same two lines left the text empty. With 0x20 it becomes /y,
    // from Location and not from the Content-Location line before it.
    Options.SetWord(0x20);
    CHttpMessageHeaderBuffer Again(&Options);
    Feed(Again, "HTTP/1.1 302 Found\r\nContent-Location: /x\r\nLocation: /y\r\n");
    EXPECT_EQ(Again.Texts[HttpText_Location], "/y");

    CHttpMessageHeaderBufferContiguous Request;
    // The blank line after Host does not close the text for good: Connection is still taken in
    // before the single blank line at the end.
    for (const char* Line : {"GET / HTTP/1.1\r\n", "Host: srv\r\n", "\r\n", "Connection: Upgrade\r\n", "\r\n"})
        ASSERT_EQ(Request.AppendLine(Line, (DWORD)strlen(Line), FALSE), S_OK);
    char* Text = NULL;
    ASSERT_EQ(Request.GetTextA(&Text), S_OK);
    EXPECT_STREQ(Text, "GET / HTTP/1.1\r\nHost: srv\r\nConnection: Upgrade\r\n\r\n");
    delete[] Text;
    EXPECT_EQ(Request.CloseFlag, 1);
    // A locked text takes no lines.
    Request.LockText();
    EXPECT_EQ(Request.AppendLine("X: 1\r\n", 6, FALSE), E_FAIL);
    // The lock holds off Reset as well, so it has to be lifted before the header can be used
    // again.
    EXPECT_EQ(Request.Reset(), E_FAIL);
    Request.UnlockText();
    EXPECT_EQ(Request.Reset(), S_OK);
}

TEST(HttpHeaderTest, BodyKindOfTheContentType)
{
    struct Case {
        const char* Type;
        int Kind;
        BOOL Text;
    } Cases[] = {
        {"text/xml", HttpBody_Xml, TRUE},       {"application/xml", HttpBody_Xml, TRUE},
        {"text/html; charset=x", HttpBody_Html, TRUE}, {"application/x-www-form-urlencoded", HttpBody_Form, TRUE},
        {"multipart/x-byteranges; boundary=b", HttpBody_ByteRanges, FALSE}, {"TEXT/plain", HttpBody_Text, TRUE},
        {"application/octet-stream", HttpBody_Other, FALSE},
    };
    for (const Case& C : Cases) {
        CHttpMessageHeader Header;
        Header.ContentType = C.Type;
        // The return value says whether the type is textual, and the call also fills BodyKind, so
        // it has to come before the check of that field.
        EXPECT_EQ(Header.GetBodyKind(), C.Text) << C.Type;
        EXPECT_EQ(Header.BodyKind, C.Kind) << C.Type;
    }
}

TEST(HttpCookieTest, ParsingAttributesAndTheCookieHeader)
{
    // An attribute belongs to the cookie before it, so $Path goes to a and not to b. The capital
    // SECURE behind b is neither taken as its flag nor counted as a cookie, while the small one
    // behind c is taken.
    HttpCookieList List("a=1; $Path=/lv; b=2; SECURE; c=3; secure; version=1");
    ASSERT_EQ(List.GetCount(), 3);
    HttpCookie* A = NULL;
    HttpCookie* B = NULL;
    HttpCookie* C = NULL;
    List.GetAt(0, &A);
    List.GetAt(1, &B);
    List.GetAt(2, &C);
    EXPECT_EQ(A->Name, "a");
    EXPECT_EQ(A->Path, "/lv");
    EXPECT_EQ(B->Path, "");
    EXPECT_EQ(B->Secure, 0);
    EXPECT_EQ(C->Secure, 1);
    EXPECT_EQ(C->Version, 1);
    std::string Response;
    C->Write(Response, FALSE);
    EXPECT_EQ(Response, "c=3; secure; version=1");

    // A repeated VelinUser keeps its last value, but a repeated x is sent twice. A path of
    // /lv/docs does not cover /lv/other, /LV covers /lv/x in spite of its case, and cookies whose
    // time has run out are left out.
    struct Case {
        const char* Text;
        const char* Path;
        const char* Header;
    } Cases[] = {
        {"VelinUser=old; VelinUser=new; x=1; x=2", "/", "VelinUser=new; x=1; x=2"},
        {"a=1; path=/lv/docs; b=2", "/lv/other", "b=2"},
        {"a=1; path=/LV; b=2", "/lv/x", "a=1; $path=/LV; b=2"},
        {"old=1; expires=Sun, 06 Nov 1994 08:49:37 GMT; new=2; max-age=3600", "/", "new=2"},
        // Ages at the ends of 64 bits: one that lasts, one already gone.
        {"VelinUser=s; max-age=9223372036854775807; x=1; max-age=-9223372036854775808", "/", "VelinUser=s"},
        {"a=1; max-age=99999999999999999999; b=2; max-age=-99999999999999999999", "/", "a=1"},
        {"", "/", ""},
    };
    for (const Case& Entry : Cases) {
        HttpCookieString Text(Entry.Text);
        // The old content shows that the output is replaced, also in the last row, where the
        // result is empty.
        std::string Header = "stale";
        Text.BuildCookieHeader(Header, Entry.Path);
        EXPECT_EQ(Header, Entry.Header) << Entry.Text;
    }

    HttpCookieList Lasting("Long=1; max-age=9223372036854775807");
    HttpCookie* Long = NULL;
    ASSERT_EQ(Lasting.GetAt(0, &Long), S_OK);
    std::string Written;
    Long->Write(Written, FALSE);
    // Comparing just the leading digits leaves room for the written age to differ by some seconds.
    EXPECT_EQ(Written.rfind("Long=1; max-age=92233720", 0), 0u) << Written;
}

TEST(GrowBufferTest, GrowsInStepsWithOneToSpareAndStaysZeroBehind)
{
    GrowBuffer Buffer;
    Buffer.Init(2);
    ASSERT_NE(Buffer.Extend(1), nullptr);
    // Capacity grows in steps of 4096, and the 2 given to Init lie behind it, which is why index
    // 4097 can be read and is 0.
    EXPECT_EQ(Buffer.Capacity, 4096u);
    EXPECT_EQ(Buffer.Length, 1u);
    EXPECT_EQ(Buffer.FreeBytes, 4095u);
    EXPECT_EQ(Buffer.Data[4097], 0);
    ASSERT_NE(Buffer.Reserve(8192, FALSE), nullptr);
    // One byte is in use, so 8192 more need 8193, which takes three steps.
    EXPECT_EQ(Buffer.Capacity, 12288u);
    Buffer.Free();
    EXPECT_EQ(Buffer.ReserveBytes, 2u);
    // The made-up handle shows that a failing call sets the output to null.
    HGLOBAL Block = (HGLOBAL)1;
    EXPECT_EQ(Buffer.ToHGlobal(&Block), E_UNEXPECTED);
    EXPECT_EQ(Block, nullptr);
    ASSERT_EQ(Buffer.Append(4096, std::string(4096, 'x').data()), S_OK);
    // 4096 bytes would fill one step to the last byte. The one to spare asks for a second step.
    EXPECT_EQ(Buffer.Capacity, 8192u);
    ASSERT_NE(Buffer.ResetLarge(), nullptr);
    EXPECT_EQ(Buffer.Capacity, 69632u);
    EXPECT_EQ(Buffer.Length, 0u);
    Buffer.Free();
}

TEST(GatewayNamesTest, MimeTypesAndTrailingSeparators)
{
    // The text after the last dot decides, without regard to case, so archive.tar.jdf has a type
    // and file.jdf.bak has none. A miss and a NULL name give an empty text and not a null pointer.
    struct Mime {
        const WCHAR* Name;
        const WCHAR* Type;
    } Mimes[] = {
        {u"TICKET.WKR", u"application/x-vnd.pelam.wkr"}, {u"archive.tar.jdf", u"application/vnd.cip4-jdf+xml"},
        {u"file.jdf.bak", u""}, {u"name.", u""}, {u"C:\\a.qnv", u"application/x-vnd.pelam.zprm"},
        {u"noext", u""}, {NULL, u""},
    };
    for (const Mime& M : Mimes)
        EXPECT_EQ(std::u16string(MimeTypeForExtension(M.Name)), M.Type);

    // The separator stays where the path is a drive root or a bare server. Result is 1 just for
    // the rows in which the text is shortened.
    struct Strip {
        const WCHAR* Path;
        int Result;
        const WCHAR* After;
    } Strips[] = {
        {u"C:\\", 0, u"C:\\"},        {u"\\\\server\\", 0, u"\\\\server\\"}, {u"C:\\docs\\", 1, u"C:\\docs"},
        {u"\\\\srv\\share\\", 1, u"\\\\srv\\share"}, {u"C:\\docs", 0, u"C:\\docs"}, {u"", 0, u""},
    };
    for (const Strip& S : Strips) {
        WCHAR Text[64];
        wcscpy(Text, S.Path);
        // The function shortens the text in place, so it works on a writable copy; 64 is the size
        // of that buffer in characters.
        PathRecord Record = {Text, 64, u'\\'};
        EXPECT_EQ(Path_StripTrailingSeparator(Record), S.Result);
        EXPECT_EQ(std::u16string(Text), S.After);
    }
}

}  // namespace
