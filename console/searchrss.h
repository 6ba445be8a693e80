// The texts of a search answer: the HTTP head, the RSS document of a page
// and its items. Every text taken from the server or the request is
// escaped where it stands, so no title or name can change the document.
#pragma once

#include "console/searchrequest.h"

#include <string>

// One hit as its item shows it; texts in UTF-8.
struct SearchRssHit {
    std::string Title;
    std::string Path;       // below the share
    std::string Summary;
    std::string Author;
    BOOL HasDate = FALSE;
    SYSTEMTIME Modified = {};    // UTC
    // A collection or workspace has no media lines.
    BOOL IsFolder = FALSE;
    std::string MediaBase;  // the server's address, ending in "/"
    std::string Handle;
    ULONGLONG Length = 0;
};

// A CDATA section of the text: "]]>" split across two sections, and every
// character XML forbids (and every byte that is not UTF-8) dropped.
std::string RssCdata(const std::string& text);
// The text escaped for an element's content or a double-quoted attribute,
// with the same characters dropped (any XML the console writes).
std::string RssEscaped(const std::string& text);
// "Sun, 06 Nov 1994 08:49:37 GMT" for any year from 1601 on.
std::string RssDate(const SYSTEMTIME& utc);

// The head of an answer, its empty line included; now is UTC.
std::string FormatHttpAnswerHead(const char* status, const char* contentType, size_t contentLength,
                                 const SYSTEMTIME& now);
// One item of the page text.
std::string FormatRssItem(const SearchPageRequest& request, const SearchRssHit& hit);
// The item that answers "*" when the connector runs in test mode.
std::string FormatRssTestItem(const SearchPageRequest& request);
// The RSS document of a page.
std::string FormatRssDocument(const SearchPageRequest& request, const std::string& pageText);
