// One element that the HTML link scanner finds in a page's bytes, with the
// attributes of its start tag: the tag name, the "type" attribute and the
// link attribute of its row of the scanner's tag table. The page is never
// copied; the element keeps pointers into it and the link value's position.
#pragma once

#include "support/narrowstring.h"
#include "support/bytebuffer.h"

// What a row of the scanner's tag table names for an element.
struct HtmlTagRow {
    const char* Tag;              // lower case
    const char* LinkAttribute;    // lower case
};

// What the attributes of one start tag give.
struct HtmlAttributeRecord {
    AString TagName;    // lower case
    AString Type;       // lower case
    AString Link;       // as written, the first character reference decoded
    ByteBuffer Replacement;    // the text the link collection puts in the link's place
    DWORD ReplacementLength = 0;
    DWORD LinkPosition = 0;    // of the value, counted from the tag text's start
    DWORD LinkLength = 0;      // of the value as written, in bytes
    const HtmlTagRow* Row = NULL;
};

class HtmlElement {
public:
    // The element at start (NULL: the page's start) of length bytes, whose
    // start tag's text runs from attributesStart (NULL: the element's start)
    // to attributesEnd (NULL: the element's end); the tag's attributes are
    // read for the row.
    HtmlElement(void* scanner, const HtmlTagRow* row, const char* page, const char* start,
                const char* attributesStart, const char* attributesEnd, DWORD length);
    HtmlElement(const HtmlElement&) = delete;
    HtmlElement& operator=(const HtmlElement&) = delete;
    virtual ~HtmlElement() = default;

    // Reads a tag's text (without its brackets) into the record, for the
    // record's row: the tag name before the first blank, and only when that
    // is the row's tag, the link attribute's value and the "type" value.
    // 1, or 0 without memory.
    static int ParseAttributes(const char* tag, DWORD length, HtmlAttributeRecord& record);

    // Where the link value lies in the page, from the page's start.
    DWORD LinkOffset() const { return (DWORD)(AttributesStart - Page) + Attributes.LinkPosition; }

    void* Scanner;
    HtmlAttributeRecord Attributes;
    DWORD Flags = 0;
    const char* Page;
    const char* Start;
    const char* AttributesStart;
    const char* AttributesEnd;
    DWORD Length;
};
