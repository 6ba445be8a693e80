// The HTML element scanner of compound uploads: the raw bytes of a page
// (8-bit text, no tree) are searched for the elements that reference other
// files; each found element carries its link value and where that value
// stands in the page, so that the link collection can rewrite it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One tag the scanner looks for: its link attribute, the value its "type"
// attribute must have to make it a link (NULL: any), and flags (bit 0: the
// element has an end tag and spans up to it).
struct HtmlTagRow {
    const char* Tag;
    const char* Attribute;
    const char* RequiredType;
    unsigned Flags;
};
constexpr unsigned HtmlTagHasEndTag = 0x1;
extern const HtmlTagRow HtmlTagTable[9];

class HtmlElement {
public:
    virtual ~HtmlElement() = default;

    // The tag text (between "<" and ">", leading blanks dropped) at
    // tagOffset of the page: the lower-cased tag name; for the row's own
    // tag its link value (the first character reference decoded), where
    // that value stands in the page, and the "type" attribute.
    void ParseAttributes(const char* tagText, size_t length, size_t tagOffset);

    void* Owner = nullptr;                 // the upload helper the scan works for; borrowed
    const HtmlTagRow* Row = nullptr;       // none for the root element
    std::string TagName;
    std::string TypeValue;
    std::string LinkValue;
    std::string Replacement;
    bool Replaced = false;
    size_t LinkPosition = 0;               // in the page; LinkLength 0 without a value
    size_t LinkLength = 0;
    const char* PageStart = nullptr;
    size_t ElementStart = 0;
    size_t ElementLength = 0;
    size_t ElementPosition = 0;            // the sort key
    size_t ElementEnd = 0;
};

class HtmlElementCollection {
public:
    std::vector<std::unique_ptr<HtmlElement>> Elements;
    size_t Count() const { return Elements.size(); }
};

// The range of the page's "html" element (start tag to end tag), else the
// whole page.
std::unique_ptr<HtmlElement> HtmlRootElement(const char* page, size_t length);
// The elements of the table's tags within the root's range, in table order
// and each tag's in page order; every new element is offered to the
// matcher before it is appended. NULL when out of memory.
std::unique_ptr<HtmlElementCollection> HtmlScan(const HtmlElement& root,
                                                const std::function<void(HtmlElement&)>& matcher);
// A value with its first character reference decoded ("&amp;", "&lt;",
// "&gt;", "&nbsp;" as a blank, "&#...;" and "&#x...;"); unchanged when a
// blank stands before the reference's ";" or nothing is known.
std::string HtmlDecodeFirstReference(const std::string& value);
