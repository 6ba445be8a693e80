/*
 * Collects an HTTP request from chunks of any size and reads a search page request out of its URI.
 * Feed stores the head line by line; the empty line that ends the head starts ParseHttpHeader, and
 * later bytes go to the body. Refusal then judges the parsed fields, and ParseHttpRequest takes
 * the query, start and count from RequestUri. Both depend on a complete head. Reset must come
 * before the next request, because Feed treats everything after a finished head as body.
 */
#include "console/searchrequest.h"

#include "console/urldecode.h"

#include <string.h>
#include <strings.h>

namespace {
// Changes ASCII letters only and keeps the length, so a position found in the lowered text is
// valid in the original too. ParseHttpHeader and LoggedHead rely on that.
std::string Lower(const std::string& text)
{
    std::string Out(text);
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return Out;
}

// The number at the text's start as atol reads it (blanks, a sign, digits),
// held to [-limit, limit] instead of overflowing.
long long ReadNumber(const char* text, long long limit)
{
    while (*text == ' ' || *text == '\t')
        text++;
    BOOL Negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    long long Value = 0;
    // The limit holds for good once reached, since ten times the limit is above it again. With
    // limit 65535, "70000" goes 7, 70, 700, 7000 and then 65535.
    for (; *text >= '0' && *text <= '9'; text++)
        Value = Value * 10 + (*text - '0') > limit ? limit : Value * 10 + (*text - '0');
    return Negative ? -Value : Value;
}

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

// The header lines the connector records, searched anywhere in a line in
// this order; the first that occurs decides the line.
struct RecordedHeader {
    const char* Name;
    std::string SearchHttpRequest::*Value;    // NULL: the content length
};
const RecordedHeader RecordedHeaders[] = {
    {"accept:", &SearchHttpRequest::Accept},
    {"content-length:", NULL},
    {"content-type:", &SearchHttpRequest::ContentType},
    {"connection:", &SearchHttpRequest::Connection},
    {"user-agent:", &SearchHttpRequest::UserAgent},
    {"accept-language:", &SearchHttpRequest::AcceptLanguage},
    {"cookie:", &SearchHttpRequest::Cookie},
};
}

void SearchHttpRequest::Feed(const char* chunk, DWORD length)
{
    if (HeadComplete) {
        Body.append(chunk, length);
        return;
    }
    for (DWORD I = 0; I < length && !HeadTooLarge; I++) {
        // Every byte counts, line ends too: a head of exactly 16384 bytes passes, and one more
        // sets HeadTooLarge. The loop condition then ignores all further bytes until Reset.
        if (++m_headBytes > SEARCH_HEAD_LIMIT) {
            // Nothing more of this head is kept; the connection is refused.
            HeadTooLarge = TRUE;
            m_line.clear();
            break;
        }
        char C = chunk[I];
        // CR is dropped wherever it stands and LF alone ends a line, so it makes no difference if
        // a chunk ends between the two.
        if (C == '\r')
            continue;
        if (C != '\n') {
            m_line += C;
            continue;
        }
        BOOL Empty = m_line.empty();
        // The empty line is stored as well. HeadLines[0] therefore exists when ParseHttpHeader
        // runs, even if the very first line was empty.
        HeadLines.push_back(m_line);
        LineCount++;
        m_line.clear();
        if (Empty) {
            HeadComplete = TRUE;
            ParseHttpHeader();
            // What follows the LF in this chunk already belongs to the body; it may be 0 bytes.
            Body.append(chunk + I + 1, length - I - 1);
            break;
        }
    }
    PartialLine = (DWORD)m_line.size();
}

// Assigning a fresh object also resets the private line buffer and byte count, so the next head
// gets the full limit. New fields are covered as long as they have an initializer.
void SearchHttpRequest::Reset()
{
    *this = SearchHttpRequest();
}

void SearchHttpRequest::ParseHttpHeader()
{
    const std::string& RequestLine = HeadLines[0];
    size_t First = RequestLine.find(' ');
    size_t Second = First == std::string::npos ? First : RequestLine.find(' ', First + 1);
    if (First != std::string::npos && Second != std::string::npos) {
        Method = RequestLine.substr(0, First);
        RequestUri = RequestLine.substr(First + 1, Second - First - 1);
        std::string Version = Lower(RequestLine.substr(Second + 1));
        size_t Dot = Version.find('.');
        // "HTTP/1.1" becomes 1 << 16 | 1, that is 0x10001. When the version is missing or
        // malformed, HttpVersion stays 0 and Refusal answers 405.
        if (Version.compare(0, 5, "http/") == 0 && Dot != std::string::npos)
            HttpVersion = (DWORD)ReadNumber(Version.c_str() + 5, 0xFFFF) << 16
                | (DWORD)ReadNumber(Version.c_str() + Dot + 1, 0xFFFF);
    } else if (First != std::string::npos) {
        Method = RequestLine.substr(0, First);
    }

    // The final empty line is not examined.
    for (DWORD Line = 0; Line + 1 < LineCount; Line++) {
        const std::string& Text = HeadLines[Line];
        std::string LowerText = Lower(Text);
        if (Line > 0) {
            // Who asks is judged by the header's own name, at the line's start.
            size_t Colon = LowerText.find(':');
            std::string Name = LowerText.substr(0, Colon);
            if (Colon != std::string::npos && Name == "host") {
                // Blanks on both sides are removed because Refusal compares the whole host text
                // exactly.
                Host = SkipBlanks(Text.c_str() + Colon + 1);
                while (!Host.empty() && (Host.back() == ' ' || Host.back() == '\t'))
                    Host.pop_back();
            } else if (Colon != std::string::npos
                && (Name == "origin" || Name == "referer" || Name == "sec-fetch-site")) {
                // The presence of one of these headers is enough; its value is not looked at.
                FromWebPage = TRUE;
            }
        }
        for (const RecordedHeader& Header : RecordedHeaders) {
            size_t At = LowerText.find(Header.Name);
            if (At == std::string::npos)
                continue;
            const char* Value = Text.c_str() + At + strlen(Header.Name);
            if (Header.Value == NULL)
                ContentLength = (DWORD)ReadNumber(*Value == ' ' ? Value + 1 : Value, 0xFFFFFFFF);
            else
                this->*Header.Value = SkipBlanks(Value);
            break;
        }
    }
}

// NULL also comes back while the head is unfinished, so the caller must check HeadComplete before
// it answers. The size test comes first because a head past the limit never becomes complete.
const char* SearchHttpRequest::Refusal(USHORT port) const
{
    if (HeadTooLarge)
        return "431 Request Header Fields Too Large";
    if (!HeadComplete)
        return NULL;
    // The major version sits in the high word, so a plain comparison orders versions: 1.0 is
    // 0x10000 and too low, 2.0 is 0x20000 and passes.
    if (strcasecmp(Method.c_str(), "GET") != 0 || HttpVersion < SEARCH_HTTP_1_1)
        return "405 Method Not Allowed";
    if (FromWebPage)
        return "403 Forbidden";
    std::string Port = ":" + std::to_string(port);
    std::string Asked = Lower(Host);
    // The port must be present: for port 8080, "LocalHost:8080" passes and "localhost" alone does
    // not.
    if (Asked != "localhost" + Port && Asked != "127.0.0.1" + Port)
        return "403 Forbidden";
    return NULL;
}

std::string SearchHttpRequest::LoggedHead() const
{
    std::string Out;
    for (const std::string& Line : HeadLines) {
        // Masked where the reader would record it as the cookie.
        size_t At = Lower(Line).find("cookie:");
        // The 7 is the length of "cookie:", so the name stays visible and the rest of the line is
        // replaced.
        Out += At == std::string::npos ? Line : Line.substr(0, At + 7) + " (not logged)";
        Out += "\r\n";
    }
    return Out;
}

void SearchPageRequest::MoveFrom(SearchPageRequest& other)
{
    QueryText = std::move(other.QueryText);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    other.QueryText.clear();
    Start = other.Start;
    Count = other.Count;
    Items = other.Items;
    // With an InstanceId of 0 in the other request, this one keeps the id and names it already
    // has.
    if (other.InstanceId != 0) {
        InstanceId = other.InstanceId;
        ServerName = other.ServerName;
        ShareName = other.ShareName;
    }
}

// Accepts "/plvdrive?..." and "/plvdrive/<server>/<text>?...". From
// "/plvdrive/m/x?query=plan&start=0&cnt=50" come ServerName "m", ShareName "Home", QueryText
// "plan", Start 0 and Count 50; the "x" is not used. A missing parameter still returns 1: reading
// stops there, and the fields not yet reached keep their values.
int ParseHttpRequest(const SearchHttpRequest& reader, SearchPageRequest& page)
{
    const std::string& Uri = reader.RequestUri;
    const size_t Prefix = sizeof "/plvdrive" - 1;
    if (Uri.compare(0, Prefix, "/plvdrive") != 0 || Uri.size() == Prefix)
        return 0;
    size_t Question;
    if (Uri[Prefix] == '/') {
        size_t Slash = Uri.find('/', Prefix + 1);
        if (Slash == std::string::npos)
            return 0;
        Question = Uri.find('?', Slash + 1);
        if (Question == std::string::npos)
            return 0;
        page.ServerName = Uri.substr(Prefix + 1, Slash - Prefix - 1);
        page.ShareName = "Home";
    } else if (Uri[Prefix] == '?') {
        Question = Prefix;
    } else {
        return 0;
    }

    size_t Query = Uri.find("query=", Question);
    if (Query == std::string::npos)
        return 1;
    Query += sizeof "query=" - 1;
    size_t Start = Uri.find("&start=", Query);
    if (Start == std::string::npos)
        return 1;
    std::string Encoded = Uri.substr(Query, Start - Query);
    // The buffer has one extra byte for the terminator; the second resize cuts the text to the
    // length UrlDecodeA returned.
    page.QueryText.assign(Encoded.size() + 1, 0);
    page.QueryText.resize((size_t)UrlDecodeA(Encoded.c_str(), page.QueryText.data(), (int)Encoded.size() + 1));
    Start += sizeof "&start=" - 1;
    size_t Count = Uri.find("&cnt=", Start);
    if (Count == std::string::npos)
        return 1;
    page.Start = (LONG)ReadNumber(Uri.substr(Start, Count - Start).c_str(), 0x7FFFFFFF);
    page.Count = (LONG)ReadNumber(Uri.c_str() + Count + sizeof "&cnt=" - 1, 0x7FFFFFFF);
    return 1;
}
