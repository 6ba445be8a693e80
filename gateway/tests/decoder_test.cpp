// The decoder of received bytes: every reply, written here or captured from
// the emulated server, decodes the same however it is split; chunked
// framing and its faults, the body stores with gzip, the end of bodies
// without a length, and the chunk trace.
#include "gateway/http/contentdata.h"
#include "gateway/http/responsedecoder.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Plain text is packed with the gateway's own codec. The expectation is non-fatal, so after a
// failed compression the test goes on with whatever Packed holds.
std::string Gzip(const std::string& Plain)
{
    std::string Packed;
    EXPECT_TRUE(GzipCodec_Compress(Plain, Packed));
    return Packed;
}

// What a reply decoded into.
struct Decoded {
    DWORD Status = 0;
    // Domain, capabilities, schema version and Set-Cookie, joined by '|'. The cookie comes last,
    // so the tests can cut it off behind the last '|'.
    std::string Values;
    // handle|version|error|user
    std::string Lumavault;
    std::string Body;
    int Compression = HttpCompression_Plain;
    // Both flags are read before the body is closed, so they tell what the received bytes alone
    // established.
    BOOL Complete = FALSE;
    BOOL Failed = FALSE;

    // Each field takes part, so a split that changes only the compression state or an error text
    // is caught as well.
    bool operator==(const Decoded& o) const
    {
        return Status == o.Status && Values == o.Values && Lumavault == o.Lumavault && Body == o.Body &&
               Compression == o.Compression && Complete == o.Complete && Failed == o.Failed;
    }
};

// Only the body's size is printed, and neither Lumavault nor Compression appears; two values that
// differ only there, or in equally long bodies, print alike.
std::ostream& operator<<(std::ostream& out, const Decoded& d)
{
    return out << d.Status << " [" << d.Values << "] body=" << d.Body.size() << " bytes complete=" << d.Complete
               << " failed=" << d.Failed;
}

// The reply fed in the pieces that the cut positions give; the body
// closed as the socket closes it.
Decoded Decode(const std::string& Reply, const std::vector<size_t>& Cuts)
{
    // The body and the decoder keep working with this header, so it is declared first and
    // destroyed last.
    CHttpMessageHeaderBuffer Header;
    CHttpContentDataStream Body(&Header, FALSE);
    HttpResponseDecoder Decoder(&Header, &Body);
    Decoder.Init();
    size_t At = 0;
    // The cuts must ascend and stay within the reply, because Cut - At is unsigned and would wrap.
    // A cut at 3 in a reply of 10 bytes feeds 3 bytes here and the other 7 after the loop; without
    // cuts the whole reply goes in at once.
    for (size_t Cut : Cuts) {
        Decoder.ProcessData(Reply.data() + At, (DWORD)(Cut - At));
        At = Cut;
    }
    Decoder.ProcessData(Reply.data() + At, (DWORD)(Reply.size() - At));
    Decoded Out;
    // These have to be read before Close. A gzip reply without a length shows the difference: it
    // is not complete here, yet its body expands at the close below.
    Out.Complete = Decoder.ResponseComplete;
    Out.Failed = Decoder.ResponseFailed;
    // The close expands a gzip body and changes Header.Compression, so both the compression state
    // and the text are taken only after it.
    Body.Close();
    Out.Status = Header.Status;
    Out.Values = Header.LvDomain + "|" + Header.LvCapabilities + "|" + Header.LvSchemaVersion + "|" + Header.SetCookie;
    Out.Lumavault = Header.LvHandle + "|" + Header.LvVersion + "|" + Header.LvError + "|" + Header.LvUser;
    Out.Compression = Header.Compression;
    LvBstr Text;
    if (SUCCEEDED(Body.GetText(Text.Put(), 0))) {
        // Each UTF-16 unit is narrowed to one char, which keeps the ASCII bodies of these tests
        // intact. The loop goes by the string's length, so a zero inside the text would not end it
        // early. When GetText fails, Body stays empty.
        for (UINT i = 0; i < SysStringLen(Text.Get()); i++)
            Out.Body += (char)Text.Get()[i];
    }
    return Out;
}

const std::string Listing = "<?xml version=\"1.0\"?>\r\n<D:multistatus xmlns:D=\"DAV:\"><D:response/></D:multistatus>";

// Text is the raw reply. Body is what must remain once the framing is removed and gzip expanded,
// and Complete is what the decoder must report before the close.
struct Reply {
    const char* Name;
    std::string Text;
    std::string Body;
    BOOL Complete;
};

// The order counts: the test below picks entries 0, 3, 7 and 8 by index for its further checks, so
// new replies belong at the end.
std::vector<Reply> Replies()
{
    std::string Packed = Gzip(Listing);
    // In the chunked reply 1A is hexadecimal for the 26 letters, and the extension behind the 3 is
    // ignored, so 26 + 3 = 29 bytes are stored. The replies "until close" have neither a length
    // nor chunks and are recognised as complete by the end marker in their body.
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nlumavault-domain: CORP\r\n\r\nhello", "hello", TRUE},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nlumavault-capabilities: 0x10\r\n\r\n"
         "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n3;ext=1\r\nxyz\r\n0\r\n\r\n",
         "abcdefghijklmnopqrstuvwxyzxyz", TRUE},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                     std::to_string(Packed.size()) + "\r\nlumavault-schema-version: 41\r\n\r\n" + Packed,
         Listing, TRUE},
        {"folded cookies",
         "HTTP/1.1 204 No Content\r\nSet-Cookie: VelinUser=abc;\r\n  path=/lv\r\nSet-Cookie: b=2\r\n\r\n", "", TRUE},
        {"html until close", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>x</body></HTML>\r\n",
         "<html><body>x</body></HTML>\r\n", TRUE},
        {"xml until close", "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n\r\n" + Listing, Listing, TRUE},
        {"byte ranges until close",
         "HTTP/1.1 206 Partial\r\nContent-Type: multipart/x-byteranges; boundary=BND\r\n\r\n--BND\r\n\r\nab\r\n--BND--\r\n",
         "--BND\r\n\r\nab\r\n--BND--\r\n", TRUE},
        {"continue first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nlumavault-domain: D2\r\n\r\nok", "ok",
         TRUE},
        {"broken status line", "HTTP/0.9 Oops\r\n<html><title>404 Not Found</title>\r\n\r\nrest", "rest", FALSE},
    };
}

// The reply decoded whole, after checking that it decodes the same cut
// in two at every byte and fed byte by byte.
Decoded DecodeHoweverSplit(const std::string& Text)
{
    // The uncut decoding is the reference for the others; whether it is right in itself is left to
    // the caller.
    Decoded Whole = Decode(Text, {});
    // The cut runs from 1 to size - 1, so neither piece is ever empty. The whole reply is decoded
    // once for each cut, so the work grows with the square of its length; keep the replies short.
    for (size_t Cut = 1; Cut < Text.size(); Cut++) {
        Decoded Part = Decode(Text, {Cut});
        EXPECT_EQ(Part, Whole) << "cut at " << Cut;
        // One bad cut is enough to report; without this return a single fault could repeat the
        // message for thousands of cuts.
        if (!(Part == Whole))
            return Whole;
    }
    // Cuts at 1 to size - 1 give pieces of exactly one byte, which makes the decoder keep its
    // state across every boundary at once rather than across a single one.
    std::vector<size_t> Bytes;
    for (size_t i = 1; i < Text.size(); i++)
        Bytes.push_back(i);
    EXPECT_EQ(Decode(Text, Bytes), Whole) << "byte by byte";
    return Whole;
}

TEST(ResponseDecoderTest, EveryReplyDecodesTheSameHoweverItIsSplit)
{
    for (const Reply& R : Replies()) {
        SCOPED_TRACE(R.Name);
        Decoded Whole = DecodeHoweverSplit(R.Text);
        EXPECT_EQ(Whole.Body, R.Body);
        EXPECT_EQ(Whole.Complete, R.Complete);
        // Not complete is not the same as failed: the reply with the broken status line ends
        // incomplete, yet without a failure.
        EXPECT_FALSE(Whole.Failed);
    }
    EXPECT_EQ(Decode(Replies()[0].Text, {}).Values, "CORP|||");
    // The line break and the blanks of the folded line shrink to one blank, and the second
    // Set-Cookie is appended behind "; " instead of replacing the first.
    EXPECT_EQ(Decode(Replies()[3].Text, {}).Values, "|||VelinUser=abc; path=/lv; b=2");
    // The interim 100 reply leaves no trace: the values come from the header block that follows
    // it.
    EXPECT_EQ(Decode(Replies()[7].Text, {}).Values, "D2|||");
    // With an unusable status line the status comes from the 404 in the HTML title.
    EXPECT_EQ(Decode(Replies()[8].Text, {}).Status, 404u);
}

// The bytes the server at Port answers to Request, read until it closes.
std::string Exchange(int Port, const std::string& Request)
{
    // A failed connection or a short send gives an empty string, which the caller checks. The
    // request has to ask for "Connection: close", because the loop below reads until the server
    // closes.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string Reply;
    // MSG_NOSIGNAL turns a connection already closed by the server into an error result; otherwise
    // SIGPIPE would end the whole test process.
    if (connect(s, (sockaddr*)&a, sizeof a) == 0 &&
        send(s, Request.data(), Request.size(), MSG_NOSIGNAL) == (ssize_t)Request.size()) {
        char Buffer[4096];
        ssize_t n;
        // Zero means the server closed and a negative result an error. Both end the loop, and what
        // came until then is returned.
        while ((n = recv(s, Buffer, sizeof Buffer, 0)) > 0)
            Reply.append(Buffer, (size_t)n);
    }
    close(s);
    return Reply;
}

// Faults becomes the value of the X-Plv-Fault header, with switches separated by ';'. Lines must
// be empty or consist of whole header lines that each end in CR LF, since Content-Length follows
// directly behind it.
std::string Command(const std::string& Path, const std::string& Faults, const std::string& Lines,
                    const std::string& Body)
{
    return "POST /lvcgi/lv.py/" + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Accept-Encoding: gzip\r\nContent-Type: text/xml\r\nX-Plv-Fault: " + Faults + "\r\n" + Lines +
           "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

const std::string LoginBody = "<?xml version=\"1.0\" ?>\r\n<authorization>\r\n\t<username><![CDATA[alice]]></username>"
                              "\r\n\t<password><![CDATA[alice-demo]]></password>\r\n\t<domain><![CDATA[Lumavault]]>"
                              "</domain>\r\n</authorization>\r\n";
const std::string ListingBody =
    "<?xml version=\"1.0\" ?>\r\n<propfind>\r\n<prop>\r\n\t<displayname/>\r\n</prop>\r\n</propfind>\r\n";

class CapturedReplyTest : public PlvRootTest {};

TEST_F(CapturedReplyTest, EveryReplyOfTheServerDecodesTheSameHoweverItIsSplit)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root(), {"--repository", Root() + "/repository", "--seed",
                                      PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    // The listings need a session, so a real login comes first. Its cookie is the last field of
    // Values; from "VelinUser=...; path=/" only the part before the ';' is sent back.
    std::string Session = Decode(Exchange(Server.Port(), Command("Login", "", "", LoginBody)), {}).Values;
    Session = Session.substr(Session.rfind('|') + 1);
    Session = Session.substr(0, Session.find(';'));
    // Without a session every listing below would fail for a misleading reason, so the test stops
    // here.
    ASSERT_NE(Session.find("VelinUser="), std::string::npos);
    const std::string Listing = "PROPFIND/Collection-11";
    const std::string ListingLines = "Depth: 1\r\nCookie: " + Session + "\r\n";
    const std::string Document = "<html><body>Harbour bridge</body></html>\r\n";
    {
        // The inner block closes the stream, so the page is fully written before the first request
        // for it. Binary mode keeps its CR LF as it stands, and the expected body and the size of
        // 42 bytes depend on that.
        std::ofstream Out(Server.Folder() + "/page.html", std::ios::binary);
        Out << Document;
    }
    // This ends in the middle of the X-Plv-Fault line: each case appends its switches, the line
    // end, further headers if needed and the blank line.
    const std::string Page = "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Accept-Encoding: gzip\r\nX-Plv-Fault: ";

    const std::string LoggedIn = "User-5|6.5.0||alice (User-5)";
    const std::string Versions = "|6.5.0||";
    // This is a regular expression, not a literal, because the 32 hexadecimal digits of the
    // session are not known in advance.
    const std::string Cookie = "VelinUser=[0-9a-f]{32}; path=/";
    const int Plain = HttpCompression_Plain, Expanded = HttpCompression_Expanded;
    // The body as it follows the header; or, for framed or packed bodies,
    // the body of the same request without switches.
    enum Reference { AsSent, AsUnswitched };
    struct Case {
        const char* Name;
        std::string Request;
        DWORD Status;
        std::string Lumavault;
        std::string Cookie;
        // Where the expected body comes from.
        Reference Body;
        // What the body holds.
        const char* Holds;
        int Compression;
        BOOL Complete;
        // Domain, capabilities and schema version, as Decoded::Values starts.
        const char* Values;
    } Cases[] = {
        {"login", Command("Login", "", "", LoginBody), 200, LoggedIn, Cookie, AsSent, "", Plain, TRUE, "||1|"},
        {"login with folded cookie", Command("Login", "fold-cookies=1;cookie-max-age=50", "", LoginBody), 200,
         LoggedIn, Cookie + "; max-age=50", AsSent, "", Plain, TRUE, "||1|"},
        {"login refused", Command("Login", "error=2", "", LoginBody), 401, "|6.5.0|Login failed 2|", "", AsSent, "",
         Plain, TRUE, "||1|"},
        {"login chunked", Command("Login", "chunked=5", "", LoginBody), 200, LoggedIn, Cookie, AsUnswitched, "",
         Plain, TRUE, "||1|"},
        {"listing", Command(Listing, "", ListingLines, ListingBody), 207, Versions, "", AsSent, "Plan.txt", Plain,
         TRUE, "||1|"},
        {"listing gzip", Command(Listing, "gzip=1", ListingLines, ListingBody), 207, Versions, "", AsUnswitched,
         "Plan.txt", Expanded, TRUE, "||1|"},
        {"listing chunked", Command(Listing, "chunked=1,13,64", ListingLines, ListingBody), 207, Versions, "",
         AsUnswitched, "Plan.txt", Plain, TRUE, "||1|"},
        {"listing gzip chunked", Command(Listing, "gzip=1;chunked=17", ListingLines, ListingBody), 207, Versions,
         "", AsUnswitched, "Plan.txt", Expanded, TRUE, "||1|"},
        {"listing until close", Command(Listing, "length=none", ListingLines, ListingBody), 207, Versions, "",
         AsSent, "Plan.txt", Plain, TRUE, "||1|"},
        // Packed bytes show no end of the XML: only the close ends them.
        {"listing gzip until close", Command(Listing, "gzip=1;length=none", ListingLines, ListingBody), 207,
         Versions, "", AsUnswitched, "Plan.txt", Expanded, FALSE, "||1|"},
        // No usable status line: the status is the first number after a
        // blank, the version's 6 and the length's 42 here, never a success.
        {"login broken status line", Command("Login", "status-line=broken", "", LoginBody), 6, LoggedIn, Cookie,
         AsSent, "", Plain, TRUE, "||1|"},
        {"page broken status line", Page + "status-line=broken\r\n\r\n", (DWORD)Document.size(), "|||", "",
         AsSent, "Harbour bridge", Plain, TRUE, "|||"},
        {"page until close", Page + "length=none\r\n\r\n", 200, "|||", "", AsSent, "Harbour bridge", Plain, TRUE,
         "|||"},
        {"byte ranges until close", Page + "length=none\r\nRange: bytes=0-5,10-20\r\n\r\n", 206, "|||", "",
         AsSent, "y>Harbour b\r\n--", Plain, TRUE, "|||"},
    };
    // Each reply is captured once and then decoded from memory for all its splits, so the server
    // is not asked again for each cut.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Captured = Exchange(Server.Port(), C.Request);
        ASSERT_FALSE(Captured.empty());
        Decoded Whole = DecodeHoweverSplit(Captured);
        EXPECT_EQ(Whole.Status, C.Status);
        EXPECT_EQ(Whole.Lumavault, C.Lumavault);
        // A search from the end limited to position 0 finds only a prefix. The cookie behind it
        // varies and is checked on its own below.
        EXPECT_EQ(Whole.Values.rfind(C.Values, 0), 0u) << Whole.Values;
        std::string SetCookie = Whole.Values.substr(Whole.Values.rfind('|') + 1);
        // The whole cookie has to match, so an attribute too many fails as surely as a missing
        // one.
        EXPECT_TRUE(std::regex_match(SetCookie, std::regex(C.Cookie))) << SetCookie;
        // The body starts behind the first blank line, whose CR LF CR LF takes the 4 bytes skipped
        // here.
        std::string Body = Captured.substr(Captured.find("\r\n\r\n") + 4);
        if (C.Body == AsUnswitched) {
            std::string Unswitched = C.Request;
            // "X-Plv-Fault: " is 13 characters long, so Faults points at the value. Erasing up to
            // the line end keeps the header line itself, and the request is otherwise unchanged.
            size_t Faults = Unswitched.find("X-Plv-Fault: ") + 13;
            Unswitched.erase(Faults, Unswitched.find("\r\n", Faults) - Faults);
            Body = Decode(Exchange(Server.Port(), Unswitched), {}).Body;
        }
        EXPECT_EQ(Whole.Body, Body);
        // For the byte ranges, offsets 10 to 20 of the page are "y>Harbour b": the last two
        // characters of the body tag and nine of the text.
        EXPECT_NE(Body.find(C.Holds), std::string::npos);
        EXPECT_EQ(Whole.Compression, C.Compression);
        EXPECT_EQ(Whole.Complete, C.Complete);
        EXPECT_FALSE(Whole.Failed);
    }
}

TEST(ResponseDecoderTest, ChunkFramingFaults)
{
    const std::string Head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* Name;
        std::string Body;
        // The bytes that reached the body before the fault: a bad size line stores nothing, while
        // a bad line end behind the data leaves the "ab" already taken.
        std::string Stored;
        BOOL Complete;
        BOOL Failed;
    } Cases[] = {
        {"ends at the zero chunk", "2\r\nab\r\n0\r\nwhatever follows", "ab", TRUE, FALSE},
        {"size line too long", "00000000000000002\r\nab\r\n0\r\n\r\n", "", FALSE, TRUE},
        {"no line end", "0000000000000002ab", "", FALSE, TRUE},
        {"missing LF after CR", "2\r\nab\rX0\r\n\r\n", "ab", FALSE, TRUE},
        {"missing CR LF after data", "2\r\nabX0\r\n\r\n", "ab", FALSE, TRUE},
        // An extension that outgrows the size line is no endless wait.
        {"long extension", "2;" + std::string(64, 'e') + "\r\nab\r\n0\r\n\r\n", "", FALSE, TRUE},
        {"a sign is no size", "-2\r\nab\r\n0\r\n\r\n", "", FALSE, TRUE},
        {"no digit", "zz\r\nab\r\n0\r\n\r\n", "", FALSE, TRUE},
        {"size beyond 64 bits", "10000000000000000\r\n", "", FALSE, TRUE},
        {"64-bit size is kept whole", "100000000\r\nab", "ab", FALSE, FALSE},
        {"overflow of 64 bits fails", "1FFFFFFFFFFFFFFFF\r\nab", "", FALSE, TRUE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Fed in one piece, since these cases are about the framing itself. The size 100000000 is
        // 2 to the power of 32: after "ab" that chunk is merely unfinished, neither complete nor
        // failed.
        Decoded Out = Decode(Head + C.Body, {});
        EXPECT_EQ(Out.Body, C.Stored);
        EXPECT_EQ(Out.Complete, C.Complete);
        EXPECT_EQ(Out.Failed, C.Failed);
    }
    // A size above 32 bits is not cut: the chunk stays outstanding.
    CHttpMessageHeaderBuffer Header;
    CHttpContentDataStream Body(&Header, FALSE);
    HttpResponseDecoder Decoder(&Header, &Body);
    std::string Reply = Head + "100000002\r\nab";
    Decoder.ProcessData(Reply.data(), (DWORD)Reply.size());
    // 0x100000002 less the two bytes received is 0x100000000. Held in 32 bits the size would be 2,
    // and the chunk would seem finished after "ab".
    EXPECT_EQ(Decoder.ChunkOutstanding, 0x100000000ull);

    // Sizes: unsigned hexadecimal in 64 bits.
    struct Size {
        const char* Line;
        BOOL Parsed;
        ULONGLONG Value;
    } Sizes[] = {{"1A", TRUE, 0x1A}, {" ff;x", TRUE, 0xFF}, {"FFFFFFFFFFFFFFFF", TRUE, ~0ull},
                 {"10000000000000000", FALSE, 0}, {"+1", FALSE, 0}, {"", FALSE, 0}};
    for (const Size& S : Sizes) {
        ULONGLONG Value = 0;
        EXPECT_EQ(ChunkSize_Parse(S.Line, &Value), S.Parsed) << S.Line;
        // The value counts only after a successful parse; what a refused line leaves in it is not
        // checked.
        if (S.Parsed) {
            EXPECT_EQ(Value, S.Value) << S.Line;
        }
    }
}

// A header block is bounded in bytes and lines, a body in memory by
// HttpReplyMemoryBytesMax (announced or received); a reply the close cuts
// before its length or last chunk is told from one that ended.
TEST(ResponseDecoderTest, BoundsAndCutReplies)
{
    // The bound is a global that other tests share, so it is put back at the end. Checks in
    // between must be EXPECT: a failing ASSERT would leave the function before the restore and
    // keep 1000 in force.
    ULONGLONG Saved = HttpReplyMemoryBytesMax;
    HttpReplyMemoryBytesMax = 1000;
    // The status line, Count lines and the length: HttpHeaderLinesMax lines
    // with the blank one for a Count three below it.
    auto Block = [](DWORD Count) {
        std::string Lines = "HTTP/1.1 200 OK\r\n";
        for (DWORD i = 0; i < Count; i++)
            Lines += "X-Line: " + std::to_string(i) + "\r\n";
        return Lines + "Content-Length: 2\r\n\r\nab";
    };
    const std::string Status = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* Name;
        std::string Reply;
        size_t Piece;  // fed in pieces of this size
        BOOL Failed;
        // What IsCut must say if the connection ended after the last piece. A failed reply counts
        // as cut too, while one that stops within its headers does not.
        BOOL Cut;
    } Cases[] = {
        {"lines up to the bound", Block(HttpHeaderLinesMax - 3), 4096, FALSE, FALSE},
        {"one line too many", Block(HttpHeaderLinesMax - 2), 4096, TRUE, TRUE},
        {"one endless line", Status + "X-Long: " + std::string(HttpHeaderBytesMax, 'l'), 65536, TRUE, TRUE},
        {"an endless line byte by byte", Status + "X-Long: " + std::string(HttpHeaderBytesMax, 'l'), 1, TRUE, TRUE},
        {"body within memory", Status + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), 100, FALSE, FALSE},
        {"body announced beyond memory", Status + "Content-Length: 1001\r\n\r\nb", 100, TRUE, TRUE},
        {"chunks beyond memory",
         Status + "Transfer-Encoding: chunked\r\n\r\n" + std::string("1F4\r\n") + std::string(500, 'c') + "\r\n" +
             "1F5\r\n" + std::string(501, 'c') + "\r\n0\r\n\r\n",
         64, TRUE, TRUE},
        {"length short at the close", Status + "Content-Length: 10\r\n\r\nabc", 100, FALSE, TRUE},
        {"no last chunk at the close", Status + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 100, FALSE, TRUE},
        {"a body without length ends at the close", Status + "Content-Type: text/plain\r\n\r\nabc", 100, FALSE,
         FALSE},
        {"headers cut", Status + "Content-Length: 10\r\n", 100, FALSE, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CHttpMessageHeaderBuffer Header;
        CHttpContentDataStream Body(&Header, FALSE);
        HttpResponseDecoder Decoder(&Header, &Body);
        Decoder.Init();
        // Feeding goes on after a failure, as a socket would still deliver data, and the bounds
        // below must hold even then. In "chunks beyond memory" 1F4 and 1F5 are 500 and 501 bytes:
        // each fits by itself, but their sum of 1001 passes the bound of 1000.
        for (size_t At = 0; At < C.Reply.size(); At += C.Piece)
            Decoder.ProcessData(C.Reply.data() + At, (DWORD)std::min(C.Piece, C.Reply.size() - At));
        EXPECT_EQ(Decoder.ResponseFailed, C.Failed);
        EXPECT_EQ(Decoder.IsCut(), C.Cut);
        // Checked for refused replies as well: a refusal must not come only after too much has
        // been stored.
        EXPECT_LE(Body.GetSize(), HttpReplyMemoryBytesMax);
        EXPECT_LE(Header.GetLength(), HttpHeaderBytesMax);
    }
    HttpReplyMemoryBytesMax = Saved;
}

// A gzip body that expands beyond the memory bound is refused.
TEST(ResponseDecoderTest, GzipExpansionIsBounded)
{
    ULONGLONG Saved = HttpReplyMemoryBytesMax;
    // The expander obeys the same bound as received bodies. A run of one letter packs into very
    // few bytes, so the packed size gives no hint of what it expands to.
    HttpReplyMemoryBytesMax = 1 << 20;
    std::string Out;
    // Exactly the bound is still allowed; one byte more, below, is refused.
    EXPECT_TRUE(GzipCodec_Expand(Gzip(std::string(1 << 20, 'z')), Out));
    EXPECT_EQ(Out.size(), 1u << 20);
    EXPECT_FALSE(GzipCodec_Expand(Gzip(std::string((1 << 20) + 1, 'z')), Out));
    // The refusal may come late, but by no more than 64 KiB of output beyond the bound.
    EXPECT_LE(Out.size(), (1u << 20) + 65536);
    HttpReplyMemoryBytesMax = Saved;
}

TEST(ResponseDecoderTest, SplitChunkTerminatorAndSizeLine)
{
    CHttpMessageHeaderBuffer Header;
    CHttpContentDataStream Body(&Header, FALSE);
    HttpResponseDecoder Decoder(&Header, &Body);
    // The first piece ends between CR and LF of the size line, the second between CR and LF behind
    // the chunk's data.
    for (const char* Piece : {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r", "\nabcdefghijklmnopqrstuvwxyz\r"}) {
        Decoder.ProcessData(Piece, (DWORD)strlen(Piece));
    }
    // All 26 bytes are stored and the CR has been seen, but the chunk's LF is still due; -1 marks
    // this state between two calls.
    EXPECT_EQ(Decoder.ChunkTerminator, -1);
    EXPECT_EQ(Body.GetSize(), 26u);
    // The LF settles the open line end, and the zero chunk completes the reply at once, without
    // waiting for the blank line behind it.
    Decoder.ProcessData("\n0\r\n", 4);
    EXPECT_EQ(Decoder.ChunkTerminator, 0);
    EXPECT_TRUE(Decoder.ResponseComplete);
}

TEST(ResponseDecoderTest, ContentLengthZeroAndNoContentEndAtTheBlankLine)
{
    for (const char* Text : {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}) {
        CHttpMessageHeaderBuffer Header;
        // No body store is given: these replies end with their headers, so there is no byte to
        // store.
        HttpResponseDecoder Decoder(&Header, NULL);
        Decoder.ProcessData(Text, (DWORD)strlen(Text));
        EXPECT_TRUE(Decoder.ResponseComplete) << Text;
    }
}

class BodyStoreTest : public PlvRootTest {};

TEST_F(BodyStoreTest, MemoryBodyWritesLengthsAndCompression)
{
    CHttpMessageHeader Owner;
    CHttpContentDataStream Body(&Owner, FALSE);
    // An empty write is no error, but S_FALSE tells it from one that stored something.
    EXPECT_EQ(Body.Write("x", 0), S_FALSE);
    Owner.ContentLength = 10;
    EXPECT_EQ(Body.Write("0123456789", 10), S_OK);
    EXPECT_TRUE(Body.IsComplete("0123456789", 10));
    EXPECT_EQ(Body.Close(), S_OK);
    // A closed body takes no more bytes. The 2 is not negative, so the FAILED macro would not
    // notice the refusal; compare with S_OK.
    EXPECT_EQ(Body.Write("x", 1), 2);

    CHttpMessageHeader Unknown;
    CHttpContentDataStream Open(&Unknown, FALSE);
    Open.Write("0123456789", 10);
    // The same ten bytes as above, but without an announced length nothing tells that they are
    // all.
    EXPECT_FALSE(Open.IsComplete("0123456789", 10));

    // A body marked compressed that is no gzip stays as received.
    CHttpMessageHeader Packed;
    Packed.Compression = HttpCompression_Compressed;
    CHttpContentDataStream Broken(&Packed, FALSE);
    Broken.Write("plain", 5);
    // The failed expansion is reported, yet the five received bytes stay available.
    EXPECT_TRUE(FAILED(Broken.Close()));
    EXPECT_EQ(Broken.GetSize(), 5u);

    // A gzip body expands and tells its owner.
    std::string Zipped = Gzip("expanded text");
    CHttpMessageHeader Zip;
    Zip.Compression = HttpCompression_Compressed;
    Zip.ContentLength = Zipped.size();
    CHttpContentDataStream Good(&Zip, FALSE);
    Good.Write(Zipped.data(), (DWORD)Zipped.size());
    EXPECT_EQ(Good.Close(), S_OK);
    EXPECT_EQ(Zip.Compression, HttpCompression_Expanded);
    // The length now describes the expanded text, 13 characters; the received size moves to
    // PackedContentLength.
    EXPECT_EQ(Zip.ContentLength, 13u);
    EXPECT_EQ(Zip.PackedContentLength, Zipped.size());
    HGLOBAL Block = NULL;
    ASSERT_EQ(Good.GetGlobalMemory(&Block), S_OK);
    // The comparison reads up to a terminating zero, so the block has to hold one behind the text.
    EXPECT_STREQ((const char*)GlobalLock(Block), "expanded text");
    GlobalUnlock(Block);
    // The block belongs to the caller, who has to free it.
    GlobalFree(Block);
    // The TRUE given at construction makes the difference here: such a stream cannot be opened on
    // its own.
    CHttpContentDataStream Attached(&Zip, TRUE);
    EXPECT_EQ(Attached.Open(), E_INVALIDARG);
}

// A memory body is sized ahead only for a moderate announced length; a
// server announcing gigabytes gets no allocation before its bytes come.
TEST_F(BodyStoreTest, AnnouncedLengthSizesTheMemoryBodyOnlyWhenModerate)
{
    // 8 MiB is the largest length that is sized ahead; one byte more starts from an empty stream,
    // just as an unknown length does.
    struct Case {
        ULONGLONG Announced;
        ULONGLONG SizeAtOpen;
    } Cases[] = {
        {100, 100},
        {8ull << 20, 8ull << 20},
        {(8ull << 20) + 1, 0},
        {2147418112ull, 0},
        {3221225472ull, 0},
        {HttpContentLength_Unset, 0},
    };
    for (const Case& C : Cases) {
        CHttpMessageHeader Owner;
        Owner.ContentLength = C.Announced;
        CHttpContentDataStream Body(&Owner, FALSE);
        ASSERT_EQ(Body.Open(), S_OK);
        STATSTG Stat = {};
        // The stream's own size shows the space made at Open, whereas GetSize counts the bytes
        // written: after announcing 8 MiB the first is 8388608 and the second, below, 4096.
        // STATFLAG_NONAME spares a name that the caller would have to free.
        ASSERT_EQ(Body.GetStreamPointer()->Stat(&Stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(Stat.cbSize.QuadPart, C.SizeAtOpen) << C.Announced;
        // The body still takes what comes, beyond any advance size.
        std::string Data(4096, 'x');
        ASSERT_EQ(Body.Write(Data.data(), (DWORD)Data.size()), S_OK);
        EXPECT_EQ(Body.GetSize(), 4096u);
    }
}

TEST_F(BodyStoreTest, EndOfBodiesWithoutALength)
{
    // HTML ends at its closing tag in either case. XML needs its declaration and a closed root
    // element: with root still open, or without the declaration, it goes on. Byte ranges end at
    // the boundary followed by "--". Plain text has no marker, so even "</html>" does not end it.
    struct Case {
        int Kind;
        const char* Type;
        const char* Data;
        BOOL Complete;
    } Cases[] = {
        {HttpBody_Html, "", "<html>x</HTML", FALSE},
        {HttpBody_Html, "", "<html>x</HTML>", TRUE},
        {HttpBody_Xml, "", "<?xml version=\"1.0\"?><root a=\"1\"/>", TRUE},
        {HttpBody_Xml, "", "<?xml version=\"1.0\"?><root><a/></root>", TRUE},
        {HttpBody_Xml, "", "<?xml version=\"1.0\"?><root><a/>", FALSE},
        {HttpBody_Xml, "", "<root></root>", FALSE},
        {HttpBody_ByteRanges, "multipart/x-byteranges; boundary=LONGBOUNDARY", "--LO", FALSE},
        {HttpBody_ByteRanges, "multipart/x-byteranges; boundary=B", "--B\r\nx\r\n--B--", TRUE},
        {HttpBody_Text, "", "</html>", FALSE},
    };
    for (const Case& C : Cases) {
        CHttpMessageHeader Owner;
        Owner.BodyKind = C.Kind;
        Owner.ContentType = C.Type;
        CHttpContentDataStream Body(&Owner, FALSE);
        // Nothing has been written: the answer rests on the bytes passed in and on the owner's
        // kind and type. The owner's length stays unset, as the markers would not count otherwise.
        EXPECT_EQ(Body.IsComplete(C.Data, (DWORD)strlen(C.Data)), C.Complete) << C.Data;
    }
    // With a length the markers do not count.
    CHttpMessageHeader Known;
    Known.BodyKind = HttpBody_Html;
    Known.ContentLength = 100;
    CHttpContentData Base(&Known, FALSE);
    EXPECT_FALSE(Base.IsComplete("<html></html>", 13));
}

TEST_F(BodyStoreTest, FileBodyMakesOneMissingFolderLevel)
{
    CHttpMessageHeader Owner;
    CHttpContentDataFile Body(&Owner, FALSE, u"C:\\new\\body.dat");
    // The file was not opened explicitly; the first write does that and creates the missing
    // folder.
    EXPECT_EQ(Body.Write("abc", 3), S_OK);
    EXPECT_EQ(Body.Close(), S_OK);
    // Drive C: appears as the folder C below the test root, so the result can be read past the
    // gateway's own file layer.
    std::ifstream In(Root() + "/C/new/body.dat");
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Text, "abc");

    CHttpContentDataFile Deep(&Owner, FALSE, u"C:\\a\\b\\body.dat");
    // Here both a and a\b are missing, and only one level is created.
    EXPECT_EQ(Deep.Open(), E_FAIL);
    EXPECT_EQ(Deep.LastError, (HRESULT)ERROR_PATH_NOT_FOUND);

    std::u16string Long(300, u'x');
    CHttpContentDataFile Cut(&Owner, FALSE, Long.c_str());
    // An overlong path is cut to 259 characters, which with the terminating zero fills MAX_PATH.
    EXPECT_EQ(std::u16string(Cut.GetPath()).size(), 259u);

    // A gzip file body expands in place.
    std::string Zipped = Gzip("file text");
    CHttpMessageHeader Zip;
    Zip.Compression = HttpCompression_Compressed;
    CHttpContentDataFile Packed(&Zip, FALSE, u"C:\\new\\packed.dat");
    Packed.Write(Zipped.data(), (DWORD)Zipped.size());
    EXPECT_EQ(Packed.Close(), S_OK);
    // The owner had no length set, so the 9 comes from the expanded text itself.
    EXPECT_EQ(Packed.GetSize(), 9u);
    HGLOBAL Block = NULL;
    ASSERT_EQ(Packed.GetGlobalMemory(&Block), S_OK);
    // Built from the block's size, so this also checks that the block is exactly as long as the
    // text.
    EXPECT_EQ(std::string((const char*)GlobalLock(Block), GlobalSize(Block)), "file text");
    GlobalUnlock(Block);
    GlobalFree(Block);
}

// A file body's content replaced through the stream GetStream gives (which
// the replacement closes); the body's size follows.
TEST_F(BodyStoreTest, FileBodyContentReplacedThroughItsOwnStream)
{
    CHttpMessageHeader Owner;
    CHttpContentDataFile Body(&Owner, FALSE, u"C:\\new\\replaced.dat");
    ASSERT_EQ(Body.Write("the first content", 17), S_OK);
    ASSERT_EQ(Body.Close(), S_OK);
    // From 17 bytes down to 5, up to 26 and down to none: the shorter ones show that no rest of
    // the former content stays behind.
    for (const std::string& Next : {std::string("short"), std::string("a longer content than before"), std::string()}) {
        LvComPtr<IStream> Stream;
        ASSERT_EQ(Body.GetStream(Stream.Put()), S_OK);
        EXPECT_EQ(Body.ReplaceContent(Stream.Get(), Next.data(), (DWORD)Next.size()), S_OK);
        // Drops the test's own reference before the file is read back.
        Stream.Reset();
        EXPECT_EQ(Body.GetSize(), Next.size());
        std::ifstream In(Root() + "/C/new/replaced.dat");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()), Next);
    }
    EXPECT_EQ(Body.ReplaceContent(NULL, "x", 1), E_INVALIDARG);
}

TEST(HexDumpTest, RowsFillersAndTheLimit)
{
    const char Data[] = "0123456789abcdef\x01\x02\x03\xff";
    std::string All;
    // A limit of 0 rows means no limit. The 20 leaves out the terminating zero of Data.
    HexDump(0, Data, 20, All);
    // Each byte takes three columns, so the 12 missing from the second row become 36 blanks and
    // the text column stays aligned. Bytes that cannot be printed show as dots.
    EXPECT_EQ(All, "00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
                   "00000010  01 02 03 FF " + std::string(36, ' ') + " ....\n");
    std::string One;
    HexDump(1, Data, 20, One);
    // One row shows 16 of the 20 bytes; the last line counts the remaining row and its 4 bytes.
    EXPECT_EQ(One.substr(One.find('\n') + 1), "(1 rows, 4 bytes not shown)\n");
    std::string CrLf;
    // The result is the number of rows: two for 20 bytes, none for no data.
    EXPECT_EQ(HexDumpCrLf(Data, 20, CrLf), 2);
    EXPECT_EQ(CrLf.substr(CrLf.size() - 2), "\r\n");
    EXPECT_EQ(HexDumpCrLf(Data, 0, CrLf), 0);
}

class ChunkTraceTest : public PlvRootTest {};

TEST_F(ChunkTraceTest, WrittenOnlyWhenCallTraceExists)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs", NULL));
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters")
        .SetString(u"C:\\logs", u"LogFolder");
    {
        // The log folder is set and exists, but without CallTrace in it the trace stays off. A new
        // object is made for each state of the folder.
        ChunkLog Off;
        EXPECT_FALSE(Off.IsOn());
    }
    HANDLE File = CreateFileW(u"C:\\logs\\CallTrace", GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // Opened with share mode 0, the file must be closed before it can be deleted below.
    CloseHandle(File);
    {
        // A plain file of that name does not switch the trace on; it has to be a folder.
        ChunkLog NotAFolder;
        EXPECT_FALSE(NotAFolder.IsOn());
    }
    ASSERT_TRUE(DeleteFileW(u"C:\\logs\\CallTrace"));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs\\CallTrace", NULL));
    CHttpMessageHeaderBuffer Header;
    CHttpContentDataStream Body(&Header, FALSE);
    // Created only now, because its trace must find the folder in place.
    HttpResponseDecoder Decoder(&Header, &Body);
    ASSERT_TRUE(Decoder.Trace.IsOn());
    std::string Reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    Decoder.ProcessData(Reply.data(), (DWORD)Reply.size());
    std::u16string Name = Decoder.Trace.GetFileName();
    // Dropping the three characters of "C:\" and turning the backslashes round gives the file's
    // place below the test root.
    std::string Path = Root() + "/C/" + std::string(Name.begin() + 3, Name.end());
    for (char& c : Path)
        if (c == '\\')
            c = '/';
    // The decoder still exists, so its records have to be in the file by now and not only after
    // its destruction.
    std::ifstream In(Path);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Text.find("***[Chunk-SetNextChunk: Size=3]***"), std::string::npos) << Path;
    EXPECT_NE(Text.find("ReachedEndOfChunkedData"), std::string::npos);
}

}  // namespace
