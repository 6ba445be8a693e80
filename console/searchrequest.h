// The request reader of a search connection and the page request read from
// its URI. Pure byte work: the connector decides what to answer from it.
#pragma once

#include "win32/win32.h"

#include <string>
#include <vector>

// A head that grows past this many bytes (line ends included) is refused
// with 431 and never parsed.
const DWORD SEARCH_HEAD_LIMIT = 16384;

// Version words: major in the high 16 bits, minor in the low 16.
const DWORD SEARCH_HTTP_1_1 = 0x10001;

class SearchHttpRequest {
public:
    // Hands a received chunk to the head reader, or to the body once the
    // head is complete. The chunk may end anywhere, between CR and LF too.
    void Feed(const char* chunk, DWORD length);
    // Forgets the current request so the next one on the connection can be
    // read.
    void Reset();

    // The status line text the request must be refused with, NULL when it
    // may be answered: 431 for a head past the limit (even unfinished),
    // 405 for a method other than GET or a version below 1.1, 403 for a
    // Host other than localhost:<port> or 127.0.0.1:<port> and for a
    // request a web page made (Origin, Referer or Sec-Fetch-Site), which
    // could otherwise start searches from a browser.
    const char* Refusal(USHORT port) const;

    // The stored head lines for the log, each ended by CR LF, with the
    // Cookie value masked.
    std::string LoggedHead() const;

    BOOL HeadComplete = FALSE;
    BOOL HeadTooLarge = FALSE;
    // Complete head lines stored without their line ends, the final empty
    // one included.
    DWORD LineCount = 0;
    std::vector<std::string> HeadLines;
    std::string Body;
    // As received.
    std::string Method;
    std::string RequestUri;
    std::string Accept;
    std::string AcceptLanguage;
    std::string ContentType;
    std::string Connection;
    std::string UserAgent;
    std::string Cookie;
    std::string Host;
    BOOL FromWebPage = FALSE;
    DWORD HttpVersion = 0;
    DWORD ContentLength = 0;
    // Bytes of an unfinished head line carried over from the last chunk.
    DWORD PartialLine = 0;

private:
    void ParseHttpHeader();

    std::string m_line;    // the unfinished head line
    DWORD m_headBytes = 0;
};

class SearchPageRequest {
public:
    // Takes over the other's query text (leaving it empty), start, count
    // and items, and its map's identity when the other names a map.
    void MoveFrom(SearchPageRequest& other);

    DWORD InstanceId = 0;
    std::string ServerName;
    std::string ShareName;
    // URL-decoded: the UTF-8 bytes the shell sent.
    std::string QueryText;
    LONG Start = 0;
    LONG Count = 0;
    DWORD Items = 0;
};

// Reads a "/plvdrive" search URI into the page request: 1 for a search
// request, 0 for any other URI (answered 404). The parameters come in the
// order query, start, cnt.
int ParseHttpRequest(const SearchHttpRequest& reader, SearchPageRequest& page);
