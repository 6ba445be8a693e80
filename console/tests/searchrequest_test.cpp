// The search connection's request reader: raw heads in, records out, fed
// whole, in every split in two and byte by byte.
#include "console/searchrequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// One way of delivering the same bytes; the name goes into the failure trace, so a bad split can
// be found again.
struct Fed {
    std::string Name;
    std::vector<std::string> Chunks;
};

// The head whole, then split once at every offset, then a byte at a time.
std::vector<Fed> Splits(const std::string& head)
{
    std::vector<Fed> Out{{"whole", {head}}};
    // Offsets run from 1 to size - 1, so neither half is empty. The 11 bytes of "GARBAGE\r\n\r\n"
    // give 10 splits, and 12 feeds with the whole head and the single bytes.
    for (size_t At = 1; At < head.size(); At++)
        Out.push_back({"split at " + std::to_string(At), {head.substr(0, At), head.substr(At)}});
    Fed Bytes{"byte by byte", {}};
    for (char C : head)
        Bytes.Chunks.push_back(std::string(1, C));
    Out.push_back(Bytes);
    return Out;
}

// The chunks go to one reader without a reset, so whatever a chunk leaves unfinished has to be
// carried into the next.
void FeedAll(SearchHttpRequest& reader, const Fed& fed)
{
    for (const std::string& Chunk : fed.Chunks)
        reader.Feed(Chunk.data(), (DWORD)Chunk.size());
}

TEST(SearchHttpRequest, ReadsTheHeadInEverySplit)
{
    // The major version sits in the upper 16 bits and the minor in the lower, so HTTP/1.1 is
    // 0x10001. Lines counts the request line and the closing empty line too: the first case has
    // one request line, four headers and the empty line, which makes 6. A Content-Length too large
    // for its field is held at 0xFFFFFFFF.
    struct Case {
        const char* Bytes;
        const char* Method;
        const char* Uri;
        DWORD Version;
        const char* Accept;
        const char* UserAgent;
        const char* Cookie;
        DWORD ContentLength;
        DWORD Lines;
        const char* Body;
    } Cases[] = {
        {"GET /plvdrive/demo/?query=a&start=0&cnt=2 HTTP/1.1\r\nHost: 127.0.0.1:8088\r\n"
         "Accept: */*\r\nUser-Agent:   curl/8\r\nCookie: sid=secret\r\n\r\n",
            "GET", "/plvdrive/demo/?query=a&start=0&cnt=2", 0x10001, "*/*", "curl/8", "sid=secret", 0, 6, ""},
        // Bare line feeds, the body behind the empty line, a later line
        // overwriting an earlier one.
        {"get /x HTTP/1.0\nContent-Length: 4\nACCEPT: a\nAccept: b\n\nbody",
            "get", "/x", 0x10000, "b", "", "", 4, 5, "body"},
        // Case is kept in the stored texts; the version name is read
        // ignoring it.
        {"Get /A http/2.0\r\n\r\n", "Get", "/A", 0x20000, "", "", "", 0, 2, ""},
        // Without a second blank there is no URI and no version; without a
        // version name's dot there is no version.
        {"GET /only\r\n\r\n", "GET", "", 0, "", "", "", 0, 2, ""},
        {"GET / HTTP/1\r\n\r\n", "GET", "/", 0, "", "", "", 0, 2, ""},
        {"GARBAGE\r\n\r\n", "", "", 0, "", "", "", 0, 2, ""},
        // Version numbers past 16 bits are held to them, not wrapped.
        {"GET / HTTP/99999999999999999999.99999999\r\n\r\n", "GET", "/", 0xFFFFFFFF, "", "", "", 0, 2, ""},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", "GET", "/", 0x10001, "", "", "", 0xFFFFFFFF, 3, ""},
    };
    for (const Case& C : Cases) {
        for (const Fed& F : Splits(C.Bytes)) {
            // Each feed gets a new reader, so a result cannot come from what an earlier split left
            // behind.
            SearchHttpRequest Reader;
            FeedAll(Reader, F);
            SCOPED_TRACE(std::string(C.Bytes) + " fed " + F.Name);
            ASSERT_TRUE(Reader.HeadComplete);
            EXPECT_EQ(Reader.Method, C.Method);
            EXPECT_EQ(Reader.RequestUri, C.Uri);
            EXPECT_EQ(Reader.HttpVersion, C.Version);
            EXPECT_EQ(Reader.Accept, C.Accept);
            EXPECT_EQ(Reader.UserAgent, C.UserAgent);
            EXPECT_EQ(Reader.Cookie, C.Cookie);
            EXPECT_EQ(Reader.ContentLength, C.ContentLength);
            EXPECT_EQ(Reader.LineCount, C.Lines);
            EXPECT_EQ(Reader.Body, C.Body);
        }
    }
}

TEST(SearchHttpRequest, WaitsForTheEmptyLine)
{
    // A chunk that ends between CR and LF, or inside a line, is not the
    // head's end; an empty remainder of a carried line is not either.
    for (const char* Part : {"GET / HTTP/1.1\r\n\r", "GET / HTTP/1.1\r\nHost", "GET / HTTP/1.1\r\n"}) {
        SearchHttpRequest Reader;
        Reader.Feed(Part, (DWORD)strlen(Part));
        EXPECT_FALSE(Reader.HeadComplete) << Part;
        // No refusal is given while the head is incomplete. A null result therefore means that the
        // request may be answered only once HeadComplete is set.
        EXPECT_EQ(Reader.Refusal(8088), nullptr) << Part;
    }
    SearchHttpRequest Reader;
    // The 17 bytes are the 16 of the request line with its line end plus the X, so one byte is
    // carried over. The line end that follows completes the line X and must not be taken for the
    // empty line that closes the head.
    Reader.Feed("GET / HTTP/1.1\r\nX", 17);
    EXPECT_EQ(Reader.PartialLine, 1u);
    Reader.Feed("\r\n", 2);
    EXPECT_FALSE(Reader.HeadComplete);
    EXPECT_EQ(Reader.HeadLines.back(), "X");
}

TEST(SearchHttpRequest, ResetReadsTheNextRequestAfresh)
{
    SearchHttpRequest Reader;
    const std::string First = "GET /first HTTP/1.1\r\nCookie: c\r\nAccept: a\r\n\r\ntail";
    Reader.Feed(First.data(), (DWORD)First.size());
    // Bytes behind the head are added to the body over several calls, here even without a
    // Content-Length header.
    Reader.Feed("more", 4);
    EXPECT_EQ(Reader.Body, "tailmore");
    // Without the reset these bytes would be taken as more body. The second request has no Cookie
    // or Accept header, so values kept from the first would show.
    Reader.Reset();
    const std::string Second = "GET /second HTTP/1.1\r\n\r\n";
    Reader.Feed(Second.data(), (DWORD)Second.size());
    EXPECT_EQ(Reader.RequestUri, "/second");
    EXPECT_EQ(Reader.LineCount, 2u);
    EXPECT_EQ(Reader.Cookie, "");
    EXPECT_EQ(Reader.Accept, "");
    EXPECT_EQ(Reader.Body, "");
}

// Each header in the text must bring its own line end, as only the empty line that closes the head
// is added here.
std::string Head(const std::string& requestLine, const std::string& headers)
{
    return requestLine + "\r\n" + headers + "\r\n";
}

TEST(SearchHttpRequest, RefusesWhoMayNotAsk)
{
    const std::string Search = "GET /plvdrive/demo/?query=a&start=0&cnt=2 HTTP/1.1";
    struct Case {
        std::string Bytes;
        const char* Refusal;
    } Cases[] = {
        {Head(Search, "Host: 127.0.0.1:8088\r\n"), nullptr},
        {Head(Search, "host:LocalHost:8088 \r\n"), nullptr},
        {Head(Search, "Host: 127.0.0.1:8089\r\n"), "403 Forbidden"},
        {Head(Search, "Host: attacker.example\r\n"), "403 Forbidden"},
        {Head(Search, "Host: localhost\r\n"), "403 Forbidden"},
        {Head(Search, ""), "403 Forbidden"},
        {Head(Search, "Host: 127.0.0.1:8088\r\nOrigin: http://example.test\r\n"), "403 Forbidden"},
        {Head(Search, "Host: 127.0.0.1:8088\r\nReferer: http://example.test/\r\n"), "403 Forbidden"},
        {Head(Search, "Host: 127.0.0.1:8088\r\nsec-fetch-site: cross-site\r\n"), "403 Forbidden"},
        // A name that only holds another's is not that header.
        {Head(Search, "Host: 127.0.0.1:8088\r\nX-Origin-Note: 1\r\n"), nullptr},
        {Head("GET /plvdrive/demo/?query=a&start=0&cnt=2 HTTP/1.0", "Host: 127.0.0.1:8088\r\n"), "405 Method Not Allowed"},
        {Head("POST /plvdrive/demo/?query=a&start=0&cnt=2 HTTP/1.1", "Host: 127.0.0.1:8088\r\n"), "405 Method Not Allowed"},
        {Head("get /plvdrive/demo/?query=a&start=0&cnt=2 HTTP/1.1", "Host: 127.0.0.1:8088\r\n"), nullptr},
        {Head("GET /plvdrive/demo/", "Host: 127.0.0.1:8088\r\n"), "405 Method Not Allowed"},
    };
    for (const Case& C : Cases) {
        SearchHttpRequest Reader;
        Reader.Feed(C.Bytes.data(), (DWORD)C.Bytes.size());
        ASSERT_TRUE(Reader.HeadComplete) << C.Bytes;
        const char* Got = Reader.Refusal(8088);
        // Null is turned into a word first, because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(std::string(Got ? Got : "(answered)"), std::string(C.Refusal ? C.Refusal : "(answered)")) << C.Bytes;
    }
}

TEST(SearchHttpRequest, RefusesAHeadPastItsBound)
{
    // Exactly at the bound the head is read; one byte more, in any split,
    // is refused and nothing further is kept.
    const std::string Start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nX: ";
    const std::string End = "\r\n\r\n";
    // The filler is whatever Start and End leave free, so the head is exactly SEARCH_HEAD_LIMIT
    // bytes long. The limit has to stay above the size of those two, or the unsigned subtraction
    // would wrap.
    std::string AtBound = Start + std::string(SEARCH_HEAD_LIMIT - Start.size() - End.size(), 'a') + End;
    SearchHttpRequest Fits;
    Fits.Feed(AtBound.data(), (DWORD)AtBound.size());
    EXPECT_TRUE(Fits.HeadComplete);
    EXPECT_EQ(Fits.Refusal(8088), nullptr);

    std::string Over = Start + std::string(SEARCH_HEAD_LIMIT - Start.size() - End.size() + 1, 'a') + End;
    // Over is one byte longer than the limit. Splitting it at the limit leaves just the last line
    // feed for the second call, so the refusal must come at the very byte that would have
    // completed the head.
    for (size_t At : {(size_t)1, Start.size(), (size_t)SEARCH_HEAD_LIMIT, Over.size() - 1}) {
        SearchHttpRequest Reader;
        Reader.Feed(Over.data(), (DWORD)At);
        Reader.Feed(Over.data() + At, (DWORD)(Over.size() - At));
        EXPECT_FALSE(Reader.HeadComplete) << At;
        EXPECT_STREQ(Reader.Refusal(8088), "431 Request Header Fields Too Large") << At;
    }
    // A head without any line end is bounded too.
    SearchHttpRequest Endless;
    // Eight blocks make 8 * 4096 = 32768 bytes, which must stay above SEARCH_HEAD_LIMIT for the
    // refusal to be expected. As no line ever ends, no head line may have been stored.
    std::string Block(4096, 'x');
    for (int I = 0; I < 8; I++)
        Endless.Feed(Block.data(), (DWORD)Block.size());
    EXPECT_STREQ(Endless.Refusal(8088), "431 Request Header Fields Too Large");
    EXPECT_TRUE(Endless.HeadLines.empty());
}

TEST(SearchHttpRequest, LogsNoCookieValue)
{
    // The cookie stays readable in its own field, and only the logged copy of the head replaces
    // its value. The header is found whatever its case, and its name is logged as it was sent.
    const std::string Bytes = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nCOOKIE: sid=secret; b=c\r\n\r\n";
    SearchHttpRequest Reader;
    Reader.Feed(Bytes.data(), (DWORD)Bytes.size());
    EXPECT_EQ(Reader.Cookie, "sid=secret; b=c");
    EXPECT_EQ(Reader.LoggedHead(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:8088\r\nCOOKIE: (not logged)\r\n\r\n");
}

TEST(ParseHttpRequest, ReadsSearchUris)
{
    // Result 1 means a search address, even if its parameters could not be read; with 0 the page
    // keeps its empty values. A named server must be followed by a slash before the question mark,
    // and the path is matched with its case. The parameters count only in the order query, start,
    // cnt: with start but no cnt the text is kept and both numbers stay 0. Numbers are read up to
    // the first other character, so 7z gives 7, and too large ones are held at plus or minus
    // 0x7FFFFFFF.
    struct Case {
        const char* Uri;
        int Result;
        const char* Server;
        const char* Share;
        const char* Query;
        LONG Start;
        LONG Count;
    } Cases[] = {
        {"/plvdrive/srv1/?query=abc&start=1&cnt=20", 1, "srv1", "Home", "abc", 1, 20},
        // No server: the first map, its share chosen later.
        {"/plvdrive?query=abc&start=1&cnt=20", 1, "", "", "abc", 1, 20},
        {"/plvdrive/srv1/ignored?query=a%20b+c&start=3&cnt=5&more=1", 1, "srv1", "Home", "a b c", 3, 5},
        {"/plvdrive/srv1/?query=%C3%A4&start=0&cnt=2", 1, "srv1", "Home", "\xC3\xA4", 0, 2},
        // The order is fixed: otherwise no query text.
        {"/plvdrive/srv1/?start=1&cnt=20&query=abc", 1, "srv1", "Home", "", 0, 0},
        {"/plvdrive/srv1/?query=abc", 1, "srv1", "Home", "", 0, 0},
        {"/plvdrive/srv1/?query=abc&start=4", 1, "srv1", "Home", "abc", 0, 0},
        {"/plvdrive/srv1/?x=1", 1, "srv1", "Home", "", 0, 0},
        {"/plvdrive/srv1/?query=a&start=x&cnt=7z", 1, "srv1", "Home", "a", 0, 7},
        {"/plvdrive/srv1/?query=a&start=99999999999&cnt=-99999999999", 1, "srv1", "Home", "a", 0x7FFFFFFF, -0x7FFFFFFF},
        {"/plvdrive/srv1?query=abc&start=1&cnt=20", 0, "", "", "", 0, 0},
        {"/plvdrive/srv1/", 0, "", "", "", 0, 0},
        {"/plvdrive", 0, "", "", "", 0, 0},
        {"/plvdrivex?query=a&start=1&cnt=2", 0, "", "", "", 0, 0},
        {"/PLVDRIVE?query=a&start=1&cnt=2", 0, "", "", "", 0, 0},
        {"/favicon.ico", 0, "", "", "", 0, 0},
        {"", 0, "", "", "", 0, 0},
    };
    for (const Case& C : Cases) {
        std::string Bytes = std::string("GET ") + C.Uri + " HTTP/1.1\r\n\r\n";
        SearchHttpRequest Reader;
        Reader.Feed(Bytes.data(), (DWORD)Bytes.size());
        // A new page for each case shows which fields the parser leaves alone.
        SearchPageRequest Page;
        EXPECT_EQ(ParseHttpRequest(Reader, Page), C.Result) << C.Uri;
        EXPECT_EQ(Page.ServerName, C.Server) << C.Uri;
        EXPECT_EQ(Page.ShareName, C.Share) << C.Uri;
        EXPECT_EQ(Page.QueryText, C.Query) << C.Uri;
        EXPECT_EQ(Page.Start, C.Start) << C.Uri;
        EXPECT_EQ(Page.Count, C.Count) << C.Uri;
    }
}

TEST(SearchPageRequest, MoveFromKeepsTheMapOfAnUnnamedRequest)
{
    SearchPageRequest Running;
    Running.InstanceId = 7;
    Running.ServerName = "demo";
    Running.ShareName = "Home";
    Running.QueryText = "old";
    Running.Items = 2;

    // Next names no server, so Running must keep its instance, server and share while it takes
    // over the new text and range.
    SearchPageRequest Next;
    Next.QueryText = "new";
    Next.Start = 2;
    Next.Count = 2;
    Running.MoveFrom(Next);
    EXPECT_EQ(Running.QueryText, "new");
    // The text is moved and not copied, so the source is left empty and must not be used for its
    // query afterwards.
    EXPECT_EQ(Next.QueryText, "");
    EXPECT_EQ(Running.Start, 2);
    EXPECT_EQ(Running.Count, 2);
    // The count of 2 belonged to the old query and starts again at 0 with the new one.
    EXPECT_EQ(Running.Items, 0u);
    EXPECT_EQ(Running.InstanceId, 7u);
    EXPECT_EQ(Running.ServerName, "demo");

    // With a server name the request brings its own map, so the instance and the server are
    // replaced together.
    SearchPageRequest Named;
    Named.InstanceId = 9;
    Named.ServerName = "other";
    Named.ShareName = "Home";
    Running.MoveFrom(Named);
    EXPECT_EQ(Running.InstanceId, 9u);
    EXPECT_EQ(Running.ServerName, "other");
}
}
